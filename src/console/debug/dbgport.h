// Debug pages of ports, networks, GPI boards, tally areas and queues, panels, threads and
// variables; and the services around the pages: enabling page types by name, the debug-flag and
// debug-channel system variables, the label of a debug flag, printing pages into the debug
// file, the network address editor of the system page, the debug file viewer and the name
// dumps. Owns the state of these pages and the dump slots of subsystems drawn through them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "console/debug/dbgpage.h"
#include "port/wintypes.h"

struct DATA_DISPLAY;

// Page functions: the argument is ignored; each draws until the page type changes, then 0.
int dump_zebnet_info(int);
int dump_5910c_info(int);
int dump_5911c_info(int);
int dump_5911_info(int);
int dump_comm_ports(int);
int dump_tally_areas(int);
int dump_comled(int);
int dump_global_variable(int);
int dump_kldk2_devices(int);
int dump_qrm60(int);
int dump_sonynames(int);
int dump_rpp_info(int);
int dump_qrrpp(int);
int dump_gblnet(int);
int test_cpu_slack(int);
int dump_umd_speed(int);
int ping_network(int);
int dump_uip_pport(int);
int dump_qem(int);
int dump_tally_status(int);
int dump_clock_timer_info(int);
int dump_thread_activity(int);
int dump_tally_queues(int);

// Page types by a prefix of their title (case-sensitive, the first match in type order).
// set: enable or disable; pages 0 or more also sets the page count. FALSE when none matches
// (an empty name matches none).
BOOL _dbg_page_type_enable(const char *name, BOOL set);
BOOL dbg_page_type_setup(const char *name, int pages);
BOOL dbg_page_type_enable_pages(const char *name, BOOL set, int pages);
// Registers the handlers of the debug-flag and debug-channel system variables (console_bind).
void dbgport_bind();
// FALSE when index is not a page type.
BOOL dbg_page_type_enable_by_index(int index, BOOL set);
// The page type whose title begins with name, or -1.
int dbg_page_type_find(const char *name);

// The handler of "_SYSVAR_DEBUG_FLAG" (pairs "flag,value": flags 0-175 set, others ignored,
// stops at the first text that is not a pair) and "_SYSVAR_DEBUG_CHANNEL" (empty or "disable":
// none; a number 0-15; a larger number is ignored, a text that is no number refused).
void debug_variable_hdlr(int32_t type, const char *text);
// The label of the index-th flag offered by name on the debug flags page, copied into name
// (at most size - 1 characters, always terminated). FALSE past the last such flag or for a
// buffer of no room.
BOOL debug_flag_name(int index, char *name, size_t size);

// The page print step: copies a newly shown page into the debug file while printing is on.
void debug_page_print();
// The same, only while the home page (standard output) is shown.
void debug_page_print_page0();

// The network address editor of the system page, one key (keyboard task).
void setup_ip_address(int key);
const DATA_DISPLAY *find_first_ip_address_screen_item();
const DATA_DISPLAY *find_next_ip_address_screen_item();
// The interface number kept by the editor for F4; 56 when none is kept.
extern WORD dbg_kept_interface_no;

// Shows the debug file on the console, 23 lines a screen.
void dump_debug_file();
// The status-device names into the debug log.
void dump_status_device_names();
// "\nDBGEVT=%s" (or the code) when debug flag 40 is set.
void dbg_print_timed_event(int event);
// Display-speed hooks: the event hook records nothing; the tick counts the timer down.
enum US_EVENT : int32_t { USE_XPT = 0, USE_CHG = 1, USE_START = 2, USE_TXD = 3 };
void debug_usl_event(US_EVENT event, DWORD statdev_index);
void debug_usl_tick();
int usl_tallymsg();
void check_sony_tables();
BOOL check_sony_tables2();

// State the keys of the ping and CPU slack pages set.
extern WORD debug_device;               // socket entry of the ping page; 0xFFFF none
extern LONG debug_interval;             // ms between pings
extern LONG debug_timeout;              // ping time-out, ms
extern DWORD cpu_slack_test_interation; // page passes per measurement of the CPU slack page
constexpr size_t DEBUG_HOSTNAME_SIZE = 16;
extern char debug_hostname[DEBUG_HOSTNAME_SIZE]; // the address the ping page pings

// The display-speed log: per status device (index & 0xFFF) a state and an elapsed time in ms.
struct UMD_SPEED {
    BYTE state;
    DWORD elapsed;
};
constexpr size_t UMD_SPEED_LOG_SIZE = 4096;
extern UMD_SPEED debug_umd_speed_log[UMD_SPEED_LOG_SIZE];
extern LONG usl_in_progress_timer;
extern LONG usl_in_progress_gtick;
extern BOOL usl_newpage;
void debug_umd_speed_log_clear();

// Dumps of subsystems that fill their own slot when they exist (GPI boards, remote panels,
// Sony, QRM60, Kaleido, front-panel ports, control panels, the unit network's counters). A
// page over such a subsystem draws its frame and asks its slot for each line (0 for screen
// row 3): FALSE, the default, is no line there.
typedef BOOL (*DBG_LINE_DUMP)(WORD mode, WORD page, WORD line, char *buffer, WORD size);
extern DBG_LINE_DUMP dbg_page_line_dump[DBG_SCREEN_MAX];
// The tally queues of GPI inputs (0-10239): the entry at position (0xFFFF: the head) into
// buffer and the position of the next, 0xFFFF at the end. Default: no entries.
struct DBGPORT_GPI_DUMPS {
    WORD (*tally_iterate_dump)(WORD input, WORD position, char *buffer, WORD size);
    WORD (*tally_update_dump)(WORD input, WORD position, char *buffer, WORD size);
};
extern DBGPORT_GPI_DUMPS dbgport_gpi_dumps;
constexpr WORD DBG_GPI_INPUTS = 10240;

// ---- The pass loop the page functions share ----
struct dbg_pass {
    WORD page;
    PAGETYPE type;
    BOOL init;
};
// The snapshot of page, type and redraw request a pass starts with (redraws when asked).
dbg_pass dbg_pass_begin();
// The high-priority step and the end-of-pass check; TRUE when the page type changed.
BOOL dbg_pass_end();
// After an item of a long list: yield and take the high-priority step.
void dbg_item_step();
// The end-of-pass check taken after an item of a long list: TRUE when the page type changed,
// and the page function returns at once.
BOOL dbg_page_type_changed();
// The page function of the pages drawn from dbg_page_line_dump.
int dbg_line_slot_page(int);

// ---- One pass of a page, for the page functions and for tests ----
// Each draws the page `page` as the page function does in one pass; `init` asks for the
// fixed texts. Page-local state lives in the struct the caller keeps for the visit.

struct dbg_rows {
    WORD end[25]; // column where the previous pass ended on each screen line
    void reset(WORD value) {
        for (WORD &e : end)
            e = value;
    }
    // Writes text at line from column 1 and blanks what a longer text left before.
    void put(int line, const char *text);
};

void dump_comm_ports_pass(WORD page);
void dump_tally_areas_pass(WORD page, WORD mode);
void dump_global_variable_pass(dbg_rows &rows, WORD page, WORD offset);
// FALSE when the page type changed while it drew.
BOOL dump_thread_activity_pass(WORD page, WORD mode);
void dump_tally_status_pass(WORD page);

struct tally_queue_view {
    WORD last_mode = 0xFFFF, last_submode = 0xFFFF;
    WORD rows_used = 3; // first row not written by the previous pass
};
// Draws the queue of input object `page` of kind mode (0-3), queue submode, from line offset.
void dump_tally_queues_pass(tally_queue_view &view, WORD page, WORD mode, WORD submode,
                            WORD line_offset);
void dump_tally_queue_screen_header(PAGETYPE type);
void dump_tally_queue_new_screen(PAGETYPE type);

struct ping_view {
    struct entry {
        char hostname[16];
        WORD ping;
        WORD success;
    } sock[32] = {};
    WORD socks = 0;
    DWORD pings = 0, successes = 0;
    int last_entry_mode = 0;
    DWORD timer = 0;
};
// Entry into the ping page: socket list of the TCP handles with a remote address.
void ping_network_enter(ping_view &view);
// One pass: draws, chooses the target and pings when the interval has passed.
void ping_network_pass(ping_view &view);

void dump_umd_speed_pass(WORD page);
