// Named display clocks, the time and date settings, clock.dat, and the clock assignment of the
// escape-code displays with their set-clock and mapping escapes.
//
// Locks: the clock pool's lock (atp_clock) guards the clocks, the per-port tables and the
// membership of the clocks' device lists; a display's CLOCK_CTRL is guarded by its record's
// write lock. Wherever both are needed the pool's lock is taken first, so no caller may hold a
// status device's lock (read or write) when it calls in here.
#pragma once

#include "statdev/statdev.h"
#include "util/timedate.h"

// ---- Clocks ----
constexpr int NUM_CLOCK_PORTS = 13; // logical ports of the escape-code display handler
constexpr WORD CLOCK_RECORD_NAME_MAX = 26;

enum : BYTE { CLKMODE_DELETE = 0, CLKMODE_24HR = 1, CLKMODE_100HR = 2, CLKMODE_COUNTER = 3 };
enum : BYTE { CLKDIR_UP = 0, CLKDIR_DOWN = 1 };
enum : BYTE { CLKREF_FREE = 0, CLKREF_LOCK = 1, CLKREF_EXT = 2 };
enum : BYTE { CLKOVR_STOP = 0, CLKOVR_ROLL = 1 };
enum : BYTE { CLKADJ_PLUS = 0, CLKADJ_MINUS = 1 };

// One named clock, an element of the clock pool addressed by its index 0 to 63.
struct KOQ_CLOCK {
    WORD name_loc; // entry in the clock name index
    BYTE mode;
    BYTE direction;
    BYTE reference; // kept, not otherwise used
    BYTE ovr_ctrl;  // kept, not otherwise used
    BYTE adj_ctrl;
    RTIME adjustment; // the fraction counts frames
    BYTE fps;
    char clk_ctrl, rst_ctrl;
    // Per display port: the displays on it that show this clock (shared queue user).
    QUEUE_START statdev_list[NUM_CLOCK_PORTS];
    RTIME freeze_time;
};

// The clock pool's lock for the guard's life; clock() is null for an index that is no clock.
class clock_pool_lock {
public:
    clock_pool_lock();
    ~clock_pool_lock();
    clock_pool_lock(const clock_pool_lock &) = delete;
    clock_pool_lock &operator=(const clock_pool_lock &) = delete;
    KOQ_CLOCK *clock(WORD index) const;
};

// ---- Unit-wide settings, kept in clock.dat as three 32-bit little-endian integers in this
// order: time sync, date sync, frame advance ----
enum CLKTS : int32_t { CTS_INT = 0, CTS_EXT = 1, CTS_AUTO = 2 };
enum CLKDS : int32_t { CDS_INT = 0, CDS_LEITCH = 1, CDS_SMPTE = 2 };
extern CLKTS clock_time_sync;
extern CLKDS clock_date_sync;
extern BOOL clock_frame_advance;
extern BOOL clock_type_displayed; // the time-code type has been printed

// ---- Calls upward (consoles, external port, display handler); each does nothing until set ----
struct CLOCK_HOOKS {
    void (*send_time_report)();
    void (*send_date_report)();
    void (*ExtPortRequestTimeReport)();
    void (*ExtPortRequestDateReport)();
    void (*koq_msg_clock_update_request)();
};
extern CLOCK_HOOKS clock_hooks;
// Installs the non-null slots of hooks; null puts every default back.
void clock_hooks_register(const CLOCK_HOOKS *hooks);

// Registers the clock records, the frame-advance system variable and the clock record size
// with the lower layers; before pgm_memory_init.
void statdev_clock_bind();

// Start-up: the clock name index, the port tables and the settings of clock.dat. FALSE when the
// name index cannot be made.
BOOL clock_init();

// Record handlers: "CS", "TS", "YS", "QT", "QY". TRUE when handled, FALSE (with a warning,
// nothing changed or stored) when refused.
BOOL clock_create(char *message, WORD *length, WORD content_length, WORD source, WORD priority);
BOOL clock_time_set(char *message, WORD *length, WORD content_length, WORD source, WORD priority);
BOOL clock_date_set(char *message, WORD *length, WORD content_length, WORD source, WORD priority);
BOOL clock_time_request(char *message, WORD *length, WORD content_length, WORD source,
                        WORD priority);
BOOL clock_date_request(char *message, WORD *length, WORD content_length, WORD source,
                        WORD priority);

// ---- Names ----
// TRUE and the clock's index when name is a clock.
BOOL get_clock_index(const char *name, MEMIDX *index);
BOOL get_clock_index_byte(const char *name, BYTE *index);
// The clock's name into buffer; its length, 0 for an index that is no clock.
WORD get_clock_name(char *buffer, WORD length, MEMIDX index);
BOOL clock_name_insert(const char *name, MEMIDX index);
BOOL clock_delete_by_index(MEMIDX index);
BOOL clock_delete_by_name(const char *name);
// Takes the clock off every port and every display.
void clock_delete(MEMIDX index);

// ---- Time code and settings ----
BOOL clock_reference_present();
WORD clock_reference_fps();
char clock_time_synched(); // the status reports' character; 0 for a setting it does not know
CLKDS clock_date_synched();
BOOL clock_on_hold(); // the clocks hold: always external, and no time code
BOOL clock_freeze();
void clock_variable_hdlr(int32_t type, const char *cmd);
// Time arithmetic in place at fps frames per second; hours wrap at 24.
void time_add(RTIME *time, const RTIME *adjustment, WORD fps);
void time_sub(RTIME *time, const RTIME *adjustment, WORD fps);

// ---- Display assignment (the evaluating task) ----
// Takes a display that is being deleted off every clock's device list.
void clock_koq_delete(SDVIDX statdev_index);
void clock_assignment_setup(SDVIDX statdev_index);
// Records an AT(name) of the evaluation.
void clock_display_start(SDVIDX statdev_index, const char *clock_name);
// Records an SP(digit_code) of the evaluation.
void clock_display(SDVIDX statdev_index, WORD digit_code);
// An SP that implies the clock variable instead.
void clock_display2(SDVIDX statdev_index, WORD digit_code);
void clock_assignment_check(SDVIDX statdev_index);
// After each evaluation of an escape-code display: records the clocks its new text names
// (setup, each "AT(name)" and "SP(n)" in order, then the check). Other models are left alone.
void clock_text_scan(SDVIDX statdev_index, const char *text);

// ---- Display driver services (the display handler's port task; port 0 to 12). Texts go into
// the caller's buffer; each returns the length written. ----
WORD clock_refresh(WORD port, char *buffer, WORD length, WORD *refresh_count,
                   const RTIME *freeze_time);
WORD clock_reset(WORD port, SDVIDX statdev_index, char *buffer, WORD length);
WORD clock_system_parameter_refresh(SDVIDX statdev_index, char *buffer, WORD length, BOOL force);
void clock_token_process_setup(WORD port);
void clock_AT_token_process(WORD port, SDVIDX statdev_index, BYTE clock_index);
WORD clock_SP_token_process(WORD port, SDVIDX statdev_index, char *buffer, WORD length,
                            WORD digit_code);
BOOL clocks_on_port(WORD port);
WORD get_clock_count(WORD port);
WORD get_clock_assignment_count(WORD port);
