// The debug console's page framework: the table of 43 page types, the page state the page
// functions read and the keys change, the debug page task that runs one page function at a
// time, the page header, the high-priority window, the page-read gate in front of records of
// other subsystems, the per-page keys and the debug-flag and verbosity operations.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/keyboard.h" // debug_page_print_active
#include "core/settings.h" // page_no, enable_page_type, debug_channel, debug_index, ...
#include "exec/mailbox.h"
#include "log/debugflags.h"
#include "log/screen.h" // PAGETYPE, page_type
#include "port/win32.h"
#include "port/wintypes.h"

struct DATA_DISPLAY;

// ---- Page types ----

enum : PAGETYPE {
    DBG_SCREEN_NULL = 0,
    DBG_SCREEN_DISPLAY_HELP = 1,
    DBG_SCREEN_DISPLAY_DEBUG_FLAGS = 2,
    DBG_SCREEN_DISPLAY_SYSTEM_EVENT = 3,
    DBG_SCREEN_DISPLAY_CONSOLE_EVENT = 4,
    DBG_SCREEN_DISPLAY_MESSAGE_TYPES = 5,
    DBG_SCREEN_DUMP_ZEBNET_INFO = 6,
    DBG_SCREEN_DUMP_5910C_INFO = 7,
    DBG_SCREEN_DUMP_5911C_INFO = 8,
    DBG_SCREEN_DUMP_5911_DEVICE = 9,
    DBG_SCREEN_DUMP_5911_ADDRESS = 10,
    DBG_SCREEN_DUMP_COMM_PORTS = 11,
    DBG_SCREEN_DUMP_MEMORY = 12,
    DBG_SCREEN_DUMP_STATUS_DEVICES = 13,
    DBG_SCREEN_DUMP_ROUTERS = 14,
    DBG_SCREEN_DUMP_ROUTER_OUTP = 15,
    DBG_SCREEN_DUMP_ROUTER_INP = 16,
    DBG_SCREEN_DUMP_SIGNAL_ARRAY = 17,
    DBG_SCREEN_DUMP_TALLY_AREAS = 18,
    DBG_SCREEN_DUMP_COMLED = 19,
    DBG_SCREEN_DUMP_GLOBAL_VARIABLE = 20,
    DBG_SCREEN_DUMP_MPK3040_DEVICES = 21,
    DBG_SCREEN_DUMP_MPKDD35_DEVICES = 22,
    DBG_SCREEN_DUMP_KALYPSO_DEVICES = 23,
    DBG_SCREEN_DUMP_KLDK2_DEVICES = 24,
    DBG_SCREEN_DUMP_CLOCKS = 25,
    DBG_SCREEN_DUMP_CLOCK_LIST = 26,
    DBG_SCREEN_DUMP_QRALM_DEVICES = 27,
    DBG_SCREEN_DUMP_QRM60 = 28,
    DBG_SCREEN_DUMP_SONYNAMES = 29,
    DBG_SCREEN_DUMP_RPP_INFO = 30,
    DBG_SCREEN_DUMP_QRRPP = 31,
    DBG_SCREEN_DUMP_GBLNET = 32,
    DBG_SCREEN_DISPLAY_GBLNET_DATA = 33,
    DBG_SCREEN_TEST_CPU_SLACK = 34,
    DBG_SCREEN_DUMP_UMD_SPEED = 35,
    DBG_SCREEN_PING_NETWORK = 36,
    DBG_SCREEN_DUMP_UIP_PPORT = 37,
    DBG_SCREEN_DUMP_QEM = 38,
    DBG_DUMP_TALLY_STATUS = 39,
    DBG_SCREEN_DUMP_CLOCKTIMER_INFO = 40,
    DBG_SCREEN_DUMP_THREAD_ACTIVITY = 41,
    DBG_SCREEN_DUMP_TALLY_QUEUES = 42,
    DBG_SCREEN_MAX = 43,
};
static_assert(DBG_SCREEN_MAX == NUM_DEBUG_PAGE_TYPES);

// A page function: called by the debug page task with 0, draws pass after pass and returns 0
// once the page type has changed.
typedef int (*DBG_PAGE_FUNCTION)(int);

constexpr int DBG_PAGE_MODE_NAMES = 12; // display modes 0-11 may have a name

// The page table, one row per page type. The page-enable services may change the page counts;
// the rest is constant.
typedef std::array<const char *, DBG_PAGE_MODE_NAMES> DBG_PAGE_MODE_ROW;
extern const std::array<DBG_PAGE_FUNCTION, DBG_SCREEN_MAX> debug_tasks;
extern const std::array<const DATA_DISPLAY *, DBG_SCREEN_MAX> page_types;
extern const std::array<const char *, DBG_SCREEN_MAX> page_type_name;
extern const std::array<const char *, DBG_SCREEN_MAX> page_type_number;
extern const std::array<DBG_PAGE_MODE_ROW, DBG_SCREEN_MAX> page_mode_name;
extern std::array<WORD, DBG_SCREEN_MAX> max_pages;
// enable_page_type[DBG_SCREEN_MAX] lives with the settings (core/settings.h).

// TRUE when type names a row of the page table (0-42).
inline bool dbg_page_type_valid(PAGETYPE type) {
    return type >= 0 && type < DBG_SCREEN_MAX;
}

// ---- Page state ----
// Guarded by cs_page_change unless a line says otherwise; page functions take a snapshot under
// the lock at the start of each pass and read the other selectors without it.

extern CRITICAL_SECTION cs_page_change; // lock order 0
extern CRITICAL_SECTION cs_memory_ptr;  // the memory page's position, lock order 0
extern CRITICAL_SECTION cs_umd_speed;   // the display-speed log, lock order 0
extern MAILBOX page_type_rdy;           // wakes the debug page task; the last post wins

// page_type (log/screen.h) and page_no (core/settings.h) are the current type and page.
extern PAGETYPE old_page_type; // the type seen at the last end-of-pass check
extern BOOL page_init;         // redraw request: clear, header and fixed texts at the next pass
extern WORD page_speed;        // step of page changes: 1, 10, 100 or 1000
constexpr WORD DBG_ENTRY_CLOSED = 0xFFFF;
extern WORD page_no_edit;   // number typed after P, DBG_ENTRY_CLOSED when no entry is open
extern WORD page_type_edit; // number typed after T, likewise

extern WORD display_mode;        // page-specific display mode (its name shows in the header)
extern WORD display_submode;     // and sub-mode
extern WORD display_offset;      // horizontal offset of the router-output status text, 0-255
extern WORD display_text_offset; // horizontal offset into long texts, 0-275 in steps of 5
extern WORD display_sub_index;   // status-device port of the status-device page
extern WORD display_sub_index1;  // page-specific selectors
extern WORD display_sub_index2;
extern WORD display_line_offset;        // line offset of the tally queue page
extern WORD status_device_text_display; // text mode of the status-device page, 0-6

// 0 when no number entry is open, else the key that opened it (F1 1059 to F5 1063).
extern int entry_mode;
extern DWORD entry_value; // number being typed on pages that take numbers

// The debug address being typed (most significant octet first) and the octet being typed.
extern DWORD debug_ipaddress_edit;
extern DWORD debug_ipaddress_octet;

extern WORD debug_dump_port; // port chosen with + and - on the remote-panel page

// The memory page: position (from 0x100000) and the report view; its bytes a line are
// memory_columns (log/debugflags.h). The position and the columns under cs_memory_ptr, the
// report view under cs_page_change.
extern uintptr_t memory_ptr;
extern BOOL memory_info_display;

extern WORD qem_debug_display_mode;   // layout of the control panel page, 0-2
extern WORD qem_debug_display_button; // selected button, 0 none, 1-16

// debug_page_print_active (core/keyboard.h, set by the keyboard's Ctrl+P): pages are copied
// into the debug file as they are shown.

// The high-priority window: 0 (off) or its end in half-millisecond ticks (tick times two).
extern std::atomic<DWORD> high_priority_debug;
extern DWORD high_priority_delay_count; // steps counted inside the window

extern WORD dbg_data_task_no; // task number of the debug page task, NULL_TASK when none

// The line buffer shared by the page functions (all run in the debug page task).
constexpr size_t DBG_OUTPUT_BUFFER_SIZE = 256;
extern char output_buffer[DBG_OUTPUT_BUFFER_SIZE];

// The network address editor's text (29 characters and a terminator) and its write position.
constexpr size_t DBG_EDIT_BUFFER_SIZE = 30;
extern char edit_buffer[DBG_EDIT_BUFFER_SIZE];
extern WORD edit_buffer_put;

// The saved set of debug flags of debug_flags_off.
extern BOOL debug_flag_copy[NUM_DEBUG_FLAG];

// ---- Start-up and task ----

// Sets the slots the debug pages fill: the keyboard task's page keys and commands, the task
// check's question about the thread page, the arguments file's page-type switch.
void dbgpage_bind();

// Creates the locks and the mailbox, checks "debug_page=" (a type outside the table is refused
// with a warning and the home page shown), starts the debug page task and posts the mailbox
// once. TRUE. The task ends as any task does: exec_task_delete, with page_type_rdy posted once
// the deleter is registered (exec_task_end_asked), ends it at its loop check after the page
// function it runs has left at its own.
BOOL display_page_init();

// ---- Page changes (the keyboard task) ----

// Steps to the next (TRUE) or previous enabled page type, at most 43 tries; page 0, speed 1.
void change_page_type(BOOL next);
// Home page (type 0, page 0).
void home_page_type();
// Next or previous page of the type, by page_speed, wrapping; nothing on a type with no pages.
void change_page(BOOL next);
// Page 0 of a type with pages.
void home_page();
// page_speed times 10, back to 1 at 1000 or past the page count; does not post the mailbox.
void change_page_speed();
BOOL is_home_page();
WORD get_page_no();

// ---- Inside page functions (the debug page task) ----

// The end-of-pass check: TRUE when the page type changed since the last check, or the task is
// asked to end. Also reports task activity and runs the page print step.
BOOL check_page_type();
// Clears the screen and draws the header of type.
void new_screen(PAGETYPE type);
// Draws line 1: titles, mode name and "page n of m".
void screen_header(PAGETYPE type);
// The step page functions take after each item and each pass: inside the high-priority window
// every 100th step sleeps 10 ms; a window that has ended is closed with a warning.
void debug_page_priority_step();
// Before a page reads a record of another subsystem: outside the high-priority window waits
// (at most 1000 ms) until no evaluation holds dbgpage_rwlock.
void debug_page_read_gate();
// The pause at the end of a page pass: a page is redrawn about 50 times a second, not as
// fast as the processor allows.
void debug_page_pass_pause();
// TRUE while the current page type is the thread activity page.
BOOL debug_page_type_thread_activity();

// ---- Keys ----

// What the keys of some pages ask of other subsystems. Each owner sets its own slots from its
// bind; a null slot is "nothing there". The calls are made once the page lock is left.
struct DBG_KEY_HOOKS {
    // Stores a test event (1-4, 6) for the Barco driver.
    void (*barco_test_event)(int event);
    // A GPI output test key for the 5910 port record port_idx (0-11), or the 5911 port.
    void (*dio5910_page_test)(WORD port_idx, int key);
    void (*dio5911_test)(WORD port_idx, int key);
    // Presses front-panel button 1-5 (rotary 0) or turns the knob by -1 or +1 (button 0).
    void (*uip_button_change)(int button, int rotary);
    // Presses button 0-15 and plays knob event 0-2 (-1: none) on panel portpanel (port * 5 +
    // panel); sends a panel command to it.
    void (*qem_button_change)(WORD portpanel, int button, int rotary);
    void (*qem_send_command)(WORD portpanel, int command);
};
extern DBG_KEY_HOOKS dbg_key_hooks;

// TRUE when the debug pages took the key. The keyboard task calls it first with first_pass
// TRUE, and again with FALSE for keys neither pass took.
BOOL debug_key_handler(int key, BOOL first_pass);
BOOL set_page_no(int key);
BOOL set_page_type(int key);
void set_debug_flag(int key);
BOOL set_debug_ipaddress(int key);
BOOL set_debug_thread(int key);
void set_display_mode(int key, WORD modes, WORD submodes);
void set_sub_index1(int key, WORD limit);
void set_sub_index2(int key, WORD limit);
void set_verbosity(WORD mask);

// ---- Debug flags and counters ----

void debug_flags_off();
void debug_flags_restore();
// Extends a running high-priority window (every key).
void dbg_data_priority_debug();
// Zeroes the registered counters of every module and logs "\nCounters cleared".
void clear_counters();
