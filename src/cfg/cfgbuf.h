// The configuration buffer task: executes records in the caller's task, queues store and
// delete requests and writes them after one quiet second (under steady traffic at the latest
// 1.5 s after they came, and before the process ends), loads the configuration at start,
// tracks configuration activity (tally refreshes wait for it), holds a busy console, and runs
// work other tasks hand over through its ring buffer. Calls into later tiers go through
// cfgbuf_hooks, whose defaults do nothing.
#pragma once

#include <atomic>

#include "exec/task.h"
#include "port/wintypes.h"

// Where a record came from; passed to the dispatcher, the handlers and the store.
enum : WORD {
    MSRC_UNKNOWN = 0,
    MSRC_FILE = 1,
    MSRC_CONSOLE = 2,
    MSRC_ZEBNET = 3,
    MSRC_INTERNAL = 4,
    MSRC_EXTERNAL = 5,
    MSRC_GCF = 6,
    MSRC_HTTP = 7,
    MSRC_ZEBTM_PERM = 8,
    MSRC_ZEBTM_TEMP = 9,
    MSRC_RTR_PERM = 10,
    MSRC_RTR_TEMP = 11,
    MSRC_VC_PERM = 12,
    MSRC_WEBSOCK = 13,
    MSRC_MAX = 14
};
typedef WORD ZEBMSGSRC;

// Storage queue actions (low byte of `action`; the high byte is the folder index).
constexpr WORD CFGMSG_STORE = 0;
constexpr WORD CFGMSG_DELMSG = 1;
constexpr WORD CFGMSG_DELIDX = 2;

enum CFGBUF_STATE { CFGS_IDLE = 0, CFGS_INPROGRESS = 1, CFGS_ERROR = 2, CFGS_DONE = 3 };

constexpr WORD CFGBUF_MSG_POST = 31;      // wake up
constexpr WORD CFGBUF_MSG_XPT_STORE = 32; // one WORD: a router output whose crosspoints to store
constexpr int CFGBUF_TASK_TIME = 1000;
constexpr LONG CFGBUF_ACTIVITY_TIME = 5000;
constexpr LONG CFGBUF_CLOSE_TIME = 10000;
constexpr DWORD CFGBUF_RB_LENGTH = 65536;
constexpr WORD CFGBUF_RB_HEADER = 18; // length, handler index, its copy (8 bytes each)

// A record's create handler: body, whole record length (code included; may be overwritten
// with the bytes consumed), body length, source, priority.
typedef BOOL (*CFG_CREATE_HANDLER)(char *message_buffer, WORD *message_length,
                                   WORD message_content_length, WORD message_source,
                                   WORD message_priority);
// A remove handler: writes into buffer the body of the record that clears `name`.
typedef void (*CFG_REMOVE_HANDLER)(const char *name, char *message_buffer,
                                   WORD message_buffer_length);

// Calls the buffer task and the store make into other subsystems. Every default answers
// "nothing there"; start-up registers the real ones and tests their recorders.
struct cfgbuf_hook_table {
    // The vocabulary: the type and handler of a record's code (3 letters, then 2), and the
    // handlers of a known type.
    CFG_CREATE_HANDLER (*lookup)(const char *record, WORD length, WORD *mtype);
    CFG_CREATE_HANDLER (*create_handler)(WORD mtype);
    CFG_REMOVE_HANDLER (*remove_handler)(WORD mtype);
    // Tally engine.
    void (*tally_calc_post2)(int reason);
    void (*tally_evaluate_request)(int exp, int device, BOOL force);
    void (*tally_setup)();
    // Variables: configuration changed; a quiet second (counts the read-back of the
    // non-volatile values down and runs it when due).
    void (*variable_refresh_event)();
    void (*variable_refresh)();
    // GPI ports: TRUE while there is more to configure.
    BOOL (*gpiport_configure)();
    // Network settings saves: TRUE asks for a restart; the second tells through ip_changed
    // whether an interface's address changed (the unit's address files are then deleted).
    BOOL (*network_info_save)();
    BOOL (*network_info_save2)(BOOL *ip_changed);
    // External port and web configuration requests: TRUE while there is more to do.
    BOOL (*ext_cfg_request)(int which, BOOL first);
    // Serial configuration console online.
    BOOL (*console_online)();
    // Changeover: the master event of every quiet second, 3 while the serial configuration
    // console is online and 0 otherwise. TRUE when the master side changed.
    BOOL (*xover_master_event)(int event);
    // Unit network: the web user definitions waiting for the partner units, sent at the top of
    // every pass.
    void (*zebnet_wapi_user_refresh_execute)();
    // Router model: store an output's crosspoints.
    void (*router_xpt_store_execute)(WORD output);
    // Redis mirror: configuration kept in Redis (FALSE: files only).
    BOOL (*redis_allowed)();
    // Redis mirror of a store or delete in the main folder (key as the type's first key rule
    // builds it), called before the file is touched. *redis_only comes back TRUE when Redis
    // took the change (or refused it, reported) and the record's file is to stay as it is;
    // FALSE: write the file as without Redis. The result is the server's count or negative.
    int (*redis_store_record)(WORD mtype, const char *key, WORD key_length, const char *body,
                              WORD body_length, BOOL *redis_only);
    int (*redis_delete_record)(WORD mtype, const char *key, WORD key_length, BOOL *redis_only);
    // A record read from a file at start-up while Redis holds the configuration (text without
    // its code): mirrored into Redis.
    int (*flash_to_redis)(WORD mtype, const char *key, WORD key_length, const char *body,
                          WORD body_length);
    // Top of every pass of the buffer task: Redis subscription messages and pending changes.
    void (*redis_pubsub_loop)();
    // Web accounts: default record information of a type; set-up from the loaded records;
    // the default user; a web account updated from a replayed NP record.
    void (*web_set_default_info)(WORD mtype, void *info);
    void (*web_account_init)();
    void (*wapi_user_default_setup)();
    void (*web_update_user)(WORD user_idx, const char *message, WORD length);
    // The unit restart after new network settings (the watchdog's request).
    void (*restart)();
};
extern cfgbuf_hook_table cfgbuf_hooks;

// The steps of other subsystems that the task runs by name around the load and in its quiet
// seconds ("zebstate_retrieve", "comm_device_setup", "comm_interface_no_change",
// "cfgsave_file_check", "redis_flash_setup", "jb2file_blank_config_setup", "redis_cfg_execute",
// "router_xpt_refresh", "comm_post_cfg_init", "xover_watchdog_start", "statdev_intensity_init",
// "xover_check_activate", "watchdog_reboot_check", "clocktime_refresh",
// "delete_configuration_files2", "cfgbuf_net_rules_modify", "delete_ipid_files",
// "cfg_ipid_files_delete", and on every quiet second "zebstate_save" and
// "pswd_output_serial_number"). A step nobody registered logs "stand-in" and its name. FALSE when
// the table is full.
constexpr int CFGBUF_STEPS = 24;
BOOL cfgbuf_step_register(const char *name, void (*step)());
void cfgbuf_step_run(const char *name);

extern WORD cfgbuf_task_no;
extern int cfgbuf_task_time;
extern std::atomic<LONG> cfgbuf_activity_elapsed;
extern LONG cfgbuf_close_timeout_elapsed;
extern BOOL cfgbuf_new_message;
extern DWORD cfgbuf_qlength;
extern BOOL cfgbuf_wait;
extern BOOL cfgbuf_startup;
extern std::atomic<BOOL> cfgbuf_intial_wait; // read by the task check from every task
extern CFGBUF_STATE cfgbuf_state;
extern BOOL cfgbuf_full_refresh_request;
extern std::atomic<BOOL> cfgbuf_full_upload_state;
extern BOOL cfgbuf_files_delete, cfgbuf_net_rules_restart, cfgbuf_ipidfiles_delete,
    cfgbuf_filecheck_required;
extern WORD waq_message_default_priority;

// Clears the queues and the hold, makes cs_cfgbuf, resets "configuration loaded". TRUE.
BOOL cfgbuf_init();
// Creates the task (fatal report when no task number is free).
void cfgbuf_setup();
DWORD cfgbuf_task(USER_PTR user_ptr);

// Executes one record (code and body) now in the caller's task, as configuration activity: its
// outcome (cfg/recrun.h); *consumed (when given) the record bytes its handler took.
enum class CFG_OUTCOME : BYTE;
CFG_OUTCOME cfgbuf_message_run(const char *message, WORD length, WORD source, WORD priority,
                               WORD *consumed);
void cfgbuf_message_execute(const char *message, WORD length, WORD source, WORD priority);
void cfgbuf_message_queue(const char *message, WORD length, WORD source, WORD priority);
// Appends a record to the execute queue for the buffer task; takes the oldest off and runs it.
void cfgbuf_message_queue_1(const char *message, WORD length, WORD source, WORD priority);
BOOL cfgbuf_message_unqueue_1();
// Queues a store (0), delete (1) or delete by key (2) of a record in folder sub_index.
void _cfgbuf_message_store(BYTE sub_index, WORD mtype, const char *message, WORD length,
                           WORD source, WORD action, const char *cfile, int line);
// One queued request carried out; TRUE while there is more to do.
BOOL cfgbuf_storage_execute();
// For a process about to end, from any thread: has every store and delete queued so far
// written now, by the buffer task (asked and waited for at most wait_ms), or by the caller
// itself when it is that task and between operations. TRUE when they were written.
BOOL cfgbuf_storage_drain(DWORD wait_ms);
void cfgbuf_post();
void cfgbuf_task_messge_send(WORD msgtype, WORD count, const WORD *message);

BOOL cfgbuf_activity();
BOOL cfgbuf_busy();
BOOL cfgbuf_busy2();
BOOL cfgbuf_hold_console(DWORD delay);
BOOL cfgbuf_full_upload_status();

// The task's start-up after the executive started it (the load and what follows), and one
// pass of its loop given the message that woke it (type 0 and timed_out when the wait ran
// out). Split out so that tests drive the task on a test clock.
void cfgbuf_task_startup();
void cfgbuf_task_pass(WORD type, const void *message, BOOL timed_out);

// ---- Ring buffer: work handed to the buffer task ----

// Handlers by index into a fixed table; an entry names one by its index.
typedef void (*CFGBUF_RINGBUF_HDLR)(const BYTE *ringbuffer, DWORD rb_pos, DWORD rb_length);
constexpr WORD CFGBUF_RB_HANDLERS = 8;
// Puts handler into the table; its index, or 0xFFFF when the table is full.
WORD cfgbuf_ringbuffer_handler_register(CFGBUF_RINGBUF_HDLR handler);
void cfgbuf_lock_enter();
void cfgbuf_lock_exit();
// Appends length bytes at the put index (the caller holds the lock); length, or 0 with a
// warning when they do not fit in the free space (nothing written).
DWORD cfgbuf_ringbuffer_data_put_nolock(const void *buffer, DWORD length);
// Writes one whole entry for handler index with its data under the lock and posts the task.
// FALSE (warning) when it does not fit or the index is not registered.
BOOL cfgbuf_ringbuffer_entry_put(WORD handler, const void *data, WORD length);
// Runs the oldest entry, if any (buffer task only).
void cfgbuf_ringbuffer_data_get();
// Free bytes of the ring (one byte always stays free).
DWORD cfgbuf_ringbuffer_free();
