// The tally engine's shared surface: tally object types and names, the dependency queues of
// input objects (who reads what), the tally change list and its execution, and the two slot
// tables through which the engine reaches later subsystems (web clients, panels, GPI
// channels). The tally task's posts are declared here too; the task defines them.
#pragma once

#include <vector>

#include "comm/devmodel.h"
#include "memory/array.h"
#include "port/wintypes.h"
#include "queue/queue.h"
#include "router/router.h"
#include "var/named.h"
#include "var/varhooks.h"

// ---- Tally objects ----
// Input types (TIOBJ_) and output types (TOOBJ_) share one numbering; the constants live with
// the router model (router.h) and the variables (varhooks.h).
constexpr DWORD NULL_TOOBJ_INDEX = 0xFFFFFFFF; // an output object that is none (NULL_SDVIDX)
constexpr WORD NULL_TIOBJ_INDEX = 0xFFFF;      // an input object that is none
constexpr WORD NUM_GPI_INPUT = 10240;          // GPI input channels 0 to 10239

// Which objects along a traced path register the evaluating output object.
typedef WORD TQC_MODE;
constexpr TQC_MODE TQC_IP_ITM = 1;
constexpr TQC_MODE TQC_IP_ORG = 2;
constexpr TQC_MODE TQC_OP_ITM = 4;
constexpr TQC_MODE TQC_OP_ORG = 8;
constexpr TQC_MODE TQC_NULL = 0;
constexpr TQC_MODE TQC_IP_ALL = 3;
constexpr TQC_MODE TQC_OP_ALL = 12;
constexpr TQC_MODE TQC_IP_NONE = 12;
constexpr TQC_MODE TQC_OP_NONE = 3;
constexpr TQC_MODE TQC_OP_AND_ORG = 14;
constexpr TQC_MODE TQC_ALL = 15;
#define TQC_INTERMEDIATE(m) (((m)&TQC_IP_ITM) != 0)
#define TQC_ORIGIN(m) (((m)&TQC_IP_ORG) != 0)

// Dependency queue of an input object: [TQ_ITERATE] walked at its change, [TQ_UPDATE] filled
// by evaluations since (the constants are the variables', named.h).

// Debug switches read by the engine.
constexpr int DEBUG_TALLY_QUEUE = 71;      // "7 - TlyQ Debug"
constexpr int DEBUG_TALLY_QUEUE2 = 74;     // "A - TlyQ Debug 2"
constexpr int DEBUG_NO_QUEUE_LIMIT = 86;   // "6 - disable queue limit"
constexpr int DEBUG_NO_TALLY_SEARCH = 113; // "1 - No TlyQue search"
// Either tally-queue debug switch is on.
BOOL tally_debug();

// Read by drivers of other subsystems; TRUE and never changed.
extern BOOL tally_queue_logic_enable;
// -1 at start; the router model sets 0 when a router asks for a control enable time, and the
// tally task stamps the time it starts there.
extern int32_t tally_start_time;

// ---- Slots to later subsystems ----
// Each owner sets its own slots (directly, or through tally_hooks_register); a slot nobody set
// keeps its default, "nothing there".
struct TALLY_PORT_WALK {
    BOOL (*lock)(WORD *lport, WORD *current, WORD *next);
    BOOL (*unlock)(WORD lport, WORD *current, WORD *next);
};

struct TALLY_HOOKS {
    // Tells the web tally-queue query of a new dependency. The default hands it to the
    // handler registered for the output type (tally_reference_update_register).
    void (*wapi_ir_tally_reference_update)(DWORD tooindex, BYTE tootype, DWORD tioindex,
                                           BYTE tiotype, WORD tally_area, WORD tally_type);
    // Local control panels: flag a panel port for a display update; the port's name.
    void (*qem_port_update)(WORD port);
    WORD (*qem_get_name)(char *buffer, WORD size, WORD port);
    // Configuration traffic from a console on the port is in progress (port 0: any). Default
    // FALSE.
    BOOL (*ExtPortTrafficBusy)(WORD port);
    // The serial configuration console was heard from recently. Default FALSE.
    BOOL (*ZEBcona_online)();
    // Changeover: this unit is the active one of its pair on the network (zebnode 56: the
    // unit-to-unit network). Default TRUE: a unit without a partner is always active.
    BOOL (*xover_local_active)(WORD zebnode);
    // Changeover: sends a changed global variable to the partner units. Default nothing.
    void (*zebnet_variable_update_request)(const char *name);
    // Steps the web clients' tally-queue queries (clients 8: all); TRUE when none is pending.
    // Default TRUE (no web client).
    BOOL (*wapi_ir_request_execute)(WORD clients, BOOL first);
    // The general evaluation's calls into the drivers. Sony switcher readers: refresh the
    // destination and source names they send. Display drivers: re-post their displays after a
    // change of the global intensity. Default nothing.
    void (*sonyname_output_trace)();
    void (*sonyname_input_trace)();
    void (*koq_msg_intensity_update)();
    void (*tsl_msg_intensity_update)();
    void (*koq3590e_msg_intensity_update)();
    // The port walks of the display families the tally task evaluates itself (9050, Kaleido,
    // Zandar): lock starts (*lport 0xFFFF) or continues a walk and answers TRUE with the next
    // port read-locked; unlock releases that port and answers FALSE after the last. Default:
    // no port.
    TALLY_PORT_WALK koq9050_ports, kldo_ports, zndr_ports;
    // A status device's state changed or was asked for: the serial console's report (sent by
    // the refresh task), the peer units, the TCP console link, the web clients' live update and
    // the Redis live state. Default nothing.
    void (*send_status_device_report)(SDVIDX statdev_index);
    void (*zebnet_sdr_update_request)(SDVIDX statdev_index);
    void (*waqnet_sdr_update_request)(SDVIDX statdev_index);
    void (*wapi_statdev_report_request)(SDVIDX statdev_index);
    void (*redis_live_SR)(SDVIDX statdev_index);
    // Senders the console's report task gives way to: TRUE while the serial console's transmit
    // buffers are more than half used, or while a display driver still has changed devices to
    // send. Default FALSE.
    BOOL (*ZEBcona_tx_busy)();
    BOOL (*koq_msg_busy)();
    BOOL (*kldo_busy)();
    BOOL (*tsl_msg_busy)();
    BOOL (*koq3590e_msg_busy)();
    BOOL (*zndr_busy)();
    BOOL (*koq_acos_busy)();
    BOOL (*avenue_busy)();
    // Changeover: this unit is the B unit of its pair. Default FALSE (the A unit).
    BOOL (*xover_local_B)();
    // Alarm-controller reader: the status and the names of the alarm devices, channels,
    // signals and conditions the texts select, written into buffer; the length written.
    // Default: nothing written.
    WORD(*qralma_get_alarm_status)
    (char *buffer, WORD size, const char *detector, const char *channel, const char *signal,
     const char *condition, const char *mask, const char *style, const char *length,
     const char *quantity, const char *index, BOOL create, UNIT_TYPE type);
    WORD(*qralma_get_alarm_name)
    (char *buffer, WORD size, const char *detector, const char *channel, const char *signal,
     const char *condition, const char *style, BOOL create, UNIT_TYPE type);
    // Web application: a "TA" record's text for its tally-area objects. Default nothing.
    void (*wapi_tally_area_retrieve)(const char *record);
};
// Sets the non-null slots of hooks one by one: the slots other owners set stay as they are.
void tally_hooks_register(const TALLY_HOOKS *hooks);
// Every slot back to its default (tests that install their own recorders in turn).
void tally_hooks_defaults();
extern TALLY_HOOKS tally_hooks;

// The dependency queues of the 10240 GPI input channels and their state, kept by the GPI
// ports. Defaults: nothing is queued, every walk is empty, every channel reads FALSE.
struct TALLY_GPI_HOOKS {
    MEMIDX (*tally_queue)(WORD channel, DWORD tooindex, BYTE tootype);
    BOOL (*tally_object_queued)(WORD channel, DWORD tooindex, BYTE tootype);
    void (*tally_queue_shift)(WORD channel);
    BOOL(*tally_iterate_next)
    (WORD channel, MEMIDX qindex, MEMIDX *next, DWORD *tooindex, BYTE *tootype);
    BOOL(*tally_update_next)
    (WORD channel, MEMIDX qindex, MEMIDX *next, DWORD *tooindex, BYTE *tootype);
    BOOL (*input_read)(WORD channel, DWORD tooindex, BYTE tootype);
    // The reads of the GPI keywords; each records the dependency on the channels it reads.
    // Toggle count of a channel modulo `modulus`, counting transitions in one direction.
    WORD(*input_toggle_read)
    (WORD channel, WORD hi_to_low, WORD modulus, DWORD tooindex, BYTE tootype);
    // Change flags of `length` (at most 64) channels from `channel`: bit i for channel + i.
    uint64_t (*input_change_flag_read)(WORD channel, WORD length, WORD hi_to_low, WORD user_bit,
                                       DWORD tooindex, BYTE tootype);
    // Resets change flags and counts of `length` channels from `channel`.
    void (*input_status_reset)(WORD channel, WORD length, DWORD tooindex, BYTE tootype);
    // The selection a group of channels represents, written into dst (cascade null: unchanged
    // since the last call); the length written.
    WORD(*input_select_group_read)
    (char *dst, WORD size, WORD channel, WORD length, WORD hi_to_low, WORD offset, WORD user_bit,
     const char *cascade, DWORD tooindex, BYTE tootype);
    WORD(*input_mixer_group_read)
    (char *dst, WORD size, WORD channel, WORD length, WORD hi_to_low, WORD offset,
     const char *cascade, DWORD tooindex, BYTE tootype);
};
void tally_gpi_hooks_register(const TALLY_GPI_HOOKS *hooks);
extern TALLY_GPI_HOOKS tally_gpi_hooks;

// Handlers of the default web dispatch, by output type: TOOBJ_ROC (output control; told only
// of router, GPI, variable and tally-area inputs) and the status devices (TOOBJ_UMD or
// TOOBJ_GPO: one handler serves both). Null removes it; another type is refused (FALSE).
typedef void (*TALLY_REFERENCE_HANDLER)(DWORD tooindex, BYTE tootype, DWORD tioindex, BYTE tiotype,
                                        WORD tally_area, WORD tally_type);
BOOL tally_reference_update_register(BYTE tootype, TALLY_REFERENCE_HANDLER handler);
// The default of the slot.
void tally_reference_update_dispatch(DWORD tooindex, BYTE tootype, DWORD tioindex, BYTE tiotype,
                                     WORD tally_area, WORD tally_type);

// ---- Start-up ----
// The engine's start-up step: the change list, then the tally task's own parts.
BOOL tally_init();
// Creates the change list's lock; called by tally_init.
void tally_queue_init();

// ---- The tally task's posts (defined with the task) ----
void _tally_calc_post(WORD origin, const char *file, int line);
#define tally_calc_post() _tally_calc_post(TEO_STATUS_CHANGE, __FILE__, __LINE__)
// Pending timer: the change list is executed once more 15000 ms from now.
void tally_pending_set();
// exp EXP_NULL with device 0xFFFFFFFF starts an evaluation refresh of every output object.
void tally_evaluate_request(int exp, int device, BOOL force);
// Asks the tally task to evaluate one status device (EXP_STATDEV) or controlled output
// (EXP_ROPC) now.
void _tally_single_evaluation_request(WORD display_type, DWORD device_index, const char *file,
                                      int line);
#define tally_single_evaluation_request(t, i)                                                      \
    _tally_single_evaluation_request(t, i, __FILE__, __LINE__)
// For the refresh scans: TOOBJ_UMD, TOOBJ_GPO and TOOBJ_ROC become single-evaluation requests,
// buttons and panels nothing; another type is a program error.
void tally_queue_evaluation_request(BYTE tootype, DWORD device_index);

// What the change list asks of the tally task, through pointers so that a test can watch it.
// They start at the functions above.
struct TALLY_TASK_CALLS {
    void (*calc_post)(WORD origin, const char *file, int line);
    void (*pending_set)();
    void (*evaluation_refresh)(); // starts one evaluation refresh
    // A controlled output's evaluation is asked of the tally task, which evaluates it.
    void (*single_evaluation)(WORD display_type, DWORD device_index, const char *file, int line);
};
extern TALLY_TASK_CALLS tally_task_calls;

// ---- Dependency registration ----
// Records that output object tally_output_object (tootype) reads input object
// tally_input_object (tiotype); for GPI inputs, length channels from tally_input_object. A null
// index or type 0 registers nothing; a wrong type, a length other than 1 for a router input or
// output, or an invalid output index is a program error (fatal).
void _tally_queue_object_insert(WORD length, WORD tally_input_object, BYTE tiotype,
                                DWORD tally_output_object, BYTE tootype, const char *file,
                                int line);
#define tally_queue_object_insert(len, tio, tiot, too, toot)                                       \
    _tally_queue_object_insert(len, tio, tiot, too, toot, __FILE__, __LINE__)
// Held around one evaluation of a status device in its thread: a router input or output the
// expression reads more than once is registered the first time only. Given the device whose
// shown result the evaluation makes, it also keeps what the device's result took from each
// router output it read only for whether one input is on it (see tally_queue_member_read),
// so that a crosspoint change of such an output asks again only the devices whose answer it
// changed. Without a device (an evaluation that only registers) nothing is kept, and every
// registration forgets what was kept for its pair.
struct tally_evaluation_registrations {
    tally_evaluation_registrations();
    tally_evaluation_registrations(DWORD device, BYTE tootype);
    ~tally_evaluation_registrations();
    tally_evaluation_registrations(const tally_evaluation_registrations &) = delete;
    tally_evaluation_registrations &operator=(const tally_evaluation_registrations &) = delete;

private:
    bool owned = false;
};
// What the router-output registrations made while one is held stand for: the output's name
// only (its look-up; a crosspoint change does not alter it), whether one input is on the
// output (the walk of an input's test), or anything of the output (the default).
enum class tally_read_kind : BYTE { anything, name, member };
struct tally_read_scope {
    explicit tally_read_scope(tally_read_kind kind);
    ~tally_read_scope();
    tally_read_scope(const tally_read_scope &) = delete;
    tally_read_scope &operator=(const tally_read_scope &) = delete;

private:
    tally_read_kind before;
};
// The evaluation of tooindex read of output only whether input is on it, and answered on;
// direct: none of the output's selected inputs is fed by a signal (the walk met no output but
// this one). Called under the router model's lock that the read was made under. Kept for the
// device when its evaluation ends, unless the same evaluation read the output otherwise.
void tally_queue_member_read(MEMIDX output, MEMIDX input, BOOL on, BOOL direct, DWORD tooindex,
                             BYTE tootype);
// An output object a change asks to evaluate again.
struct tally_output_object {
    BYTE type;
    DWORD index;
};
// Whether the device's last finished evaluation read of output only whether one input is on it
// and that read is kept: the change of the output asks it through
// tally_queue_member_changed, not through its registration in the output's queue.
BOOL tally_queue_member_indexed(MEMIDX output, DWORD tooindex, BYTE tootype);
// Appends to ask every entry of an output's queue whose device is not asked through the index
// (tally_queue_member_indexed for each, under one hold of the index's lock).
void tally_queue_members_unindexed(MEMIDX output, const std::vector<TALLY_QUEUE> &entries,
                                   std::vector<tally_output_object> *ask);
// A change of output is executed: appends to ask the devices whose kept answer of it moved.
// selected: the output's present selection (its XPT_MAP_SIZE-byte bitmap by input number)
// when the change was of its crosspoints alone and no signal feeds what it selects; null
// otherwise, and then every device kept for the output is asked and kept no longer. The caller
// holds the router model's lock. The devices looked at are the readers of the inputs that went
// on or off since the previous execution, and the reads made since then, never the others.
void tally_queue_member_changed(MEMIDX output, const BYTE *selected,
                                std::vector<tally_output_object> *ask);
// How many devices' reads of output are kept, and how many of them wait to be compared with
// the output's selection at its next change (the rest stand under their inputs).
WORD tally_queue_member_count(MEMIDX output);
WORD tally_queue_member_unsettled_count(MEMIDX output);
void _tally_queue_statdev_object_insert(WORD length, WORD tally_input_object, BYTE tiotype,
                                        DWORD statdev_index, const char *file, int line);
#define tally_queue_statdev_object_insert(len, tio, tiot, sdv)                                     \
    _tally_queue_statdev_object_insert(len, tio, tiot, sdv, __FILE__, __LINE__)
// TOOBJ_GPO for a status device of a GPI output type, else TOOBJ_UMD.
BYTE tally_queue_status_device_object_type(DWORD statdev_index);

// Makes the update queue of the input object its iteration queue (the old one is freed).
void tally_queue_shift(WORD tally_input_object, BYTE tiotype);
// The same for a change being executed: the old iteration queue of a router input or output
// (and the set of its keys) is kept until tally_queue_retired_release, which the change calls
// once its dependants were asked, holding no lock.
void tally_queue_shift_retire(WORD tally_input_object, BYTE tiotype);
void tally_queue_retired_release();
// Every entry of a router input's or output's iteration queue, read under one hold of the
// router model's lock; FALSE, entries empty, for another kind of input object or one not in use.
BOOL tally_queue_current_read(WORD tally_input_object, BYTE tiotype,
                              std::vector<TALLY_QUEUE> *entries);
// Reads one entry of the input object's iteration queue (qindex NULL_MEMIDX: the first);
// FALSE when there is none.
BOOL tally_queue_iterate_next(WORD tally_input_object, BYTE tiotype, MEMIDX qindex, MEMIDX *next,
                              DWORD *tooindex, BYTE *tootype);
BOOL tally_queue_update_next(WORD tally_input_object, BYTE tiotype, MEMIDX qindex, MEMIDX *next,
                             DWORD *tooindex, BYTE *tootype);

// ---- Validation and names ----
BOOL tallyqueue_output_object_index_is_valid(DWORD tally_output_object, BYTE tootype, BOOL fatal);
BOOL _tally_output_object_validate(BYTE tootype, const char *file, int line);
#define tally_output_object_validate(t) _tally_output_object_validate(t, __FILE__, __LINE__)
// "TLI:RIN" and the rest; "" for a type above 10.
const char *tally_queue_type_name(int type);
// The name without its prefix ("RIN", "_NULL" for 0), cut to buflen - 1; the length copied
// plus one, or 0 for a type above 10.
WORD tally_queue_type_name2(int type, char *buffer, WORD buflen);
char *_tally_output_object_name(DWORD tooindex, BYTE tootype, char *name_buffer,
                                WORD name_buffer_length, const char *file, int line);
#define tally_output_object_name(i, t, b, l)                                                       \
    _tally_output_object_name(i, t, b, l, __FILE__, __LINE__)
char *_tally_input_object_name(WORD tioindex, BYTE tiotype, char *name_buffer,
                               WORD name_buffer_length, const char *file, int line);
#define tally_input_object_name(i, t, b, l) _tally_input_object_name(i, t, b, l, __FILE__, __LINE__)
// Router and object name as two NUL-terminated fields; the length counts both NULs. GPI
// channels and tally areas are named "GPI" and "TA" with the number as "%03d"; variables 0.
WORD tally_input_object_name2(WORD tioindex, BYTE tiotype, char *name_buffer,
                              WORD name_buffer_length, BOOL best);

// ---- Change list ----
// Appends the changed input object and posts a status change. Beyond the limit (2000) the
// oldest entry is dropped, else an oldest entry over the time-out (30000 ms); one per append.
void _tally_queue_change_list_update(WORD tioindex, BYTE tiotype, const char *file, int line);
#define tally_queue_change_list_update(i, t)                                                       \
    _tally_queue_change_list_update(i, t, __FILE__, __LINE__)
void _tally_queue_change_list_update2(WORD tioindex, BYTE tiotype, const char *file, int line);
// Executes the list in the tally task: every entry's dependants are asked to evaluate. Output
// objects whose request was refused are kept on a retry list and asked again at the next
// execution. An execution that saw entries dropped starts one evaluation refresh.
void _tally_queue_change_list_execute(const char *file, int line);
#define tally_queue_change_list_execute() _tally_queue_change_list_execute(__FILE__, __LINE__)
BOOL _tally_queue_execute(WORD tiobj, BYTE tiotype, const char *file, int line);
// As _tally_queue_execute; selection: the change was one of a router output's selection only
// (crosspoints), so that devices that read only whether one input is on it, and whose answer
// stayed, are not asked again but stay registered.
BOOL _tally_queue_execute_change(WORD tiobj, BYTE tiotype, BOOL selection, const char *file,
                                 int line);
// Appends a change of a router output's selection (crosspoints), as
// _tally_queue_change_list_update does for any change of it.
void _tally_queue_change_list_selection_update(WORD output, const char *file, int line);
// Asks the owner of the output object to evaluate it; FALSE when the request was not placed.
BOOL _tally_queue_output_object_request_evaluate(DWORD tooindex, BYTE tootype, const char *file,
                                                 int line);
#define tally_queue_output_object_request_evaluate(i, t)                                           \
    _tally_queue_output_object_request_evaluate(i, t, __FILE__, __LINE__)
BYTE tally_queue_output_object_type(WORD unit_type, DWORD device_index);

// For tests and the debug pages: counted entries, the whole list (type, index) oldest first,
// and the output objects waiting to be asked again.
DWORD tally_queue_change_list_count_get();
WORD tally_queue_change_list_entries(TALLY_QUEUE *entries, WORD size);
WORD tally_queue_retry_count();
// Empties the change list and the retry list (tests).
void tally_queue_change_list_clear();
