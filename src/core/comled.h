// The link activity monitor: every driver registers each link it keeps, reports its traffic
// with a time-out, and hears through a callback when the link goes online or offline. The
// monitor owns the registration table, the port LEDs' link sets and the multi-port watch.
#pragma once

#include <atomic>

#include "core/leds.h"
#include "port/wintypes.h"

typedef WORD COMLEDH;
// Every router a reader runs registers its link: 256 TSL server routers beside the unit's own
// consoles, peers, ports and devices.
constexpr WORD MAX_COMLED = 512;
constexpr COMLEDH NULL_COMLED_HANDLE = 0xFFFF;
constexpr DWORD COMLED_NULL_DEVIDX = 0xFFFFFFFF;
constexpr WORD COMLED_NULL_SOCKET = 0xFFFF;
constexpr int32_t COMLED_DEFAULT_TIMEOUT = 4000;

constexpr WORD COMLED_EVENT_ONLINE_GREEN = 0;  // came online, every link of its LED online
constexpr WORD COMLED_EVENT_ONLINE_AMBER = 1;  // came online, some link of its LED offline
constexpr WORD COMLED_EVENT_OFFLINE_AMBER = 2; // timed out, another link of its LED online
constexpr WORD COMLED_EVENT_OFFLINE_RED = 3;   // timed out, no link of its LED online

// Front-panel event types the monitor sends.
constexpr WORD UIPDEVT_COMLED_CHANGE = 4;
constexpr WORD UIPDEVT_TIMER_PREVAL = 25;

typedef void (*COMLED_CALLBACK)(WORD lport, WORD event);

// What the monitor asks of the device-model table, registered by the device ports. Until then
// there are no models, so every registration is a contract fault.
struct COMLED_MODELS {
    WORD max_device_model;                             // number of model rows
    WORD (*comm_device_max_logical)(WORD model);       // logical ports of the model
    WORD (*comm_led_no)(WORD model, WORD lport);       // 0xFFFF: the port has no LED
    BOOL (*comm_hardware_serial)(WORD model);          // serial port hardware
    WORD (*comm_device_iptype)(WORD model);            // IP transport type
    const char *(*comm_short_device_name)(WORD model); // null for none
    // Writes the logical port's LED; null writes comm_led_no's LED through led_write.
    void (*comm_led_set)(WORD model, WORD lport, WORD mask, WORD colour);
    const BYTE *comm_async_port_error; // 21 bytes, bit 0: the port's baud rate was refused
};
// Installs the table (copied); null removes it.
void comled_models_register(const COMLED_MODELS *models);

// What the monitor tells and asks of later subsystems; a null slot is "nothing there": no
// event, no web entry (0xFFFF), the unit active and not standby, no wait for the configuration.
// The front-panel, web and LED calls are made after the table lock is left but in the monitor's
// order, so they must not call back into the monitor.
struct COMLED_HOOKS {
    void (*uip_data_event)(WORD port, WORD type, int line, const char *text1, const char *text2,
                           WORD count, const DWORD *values);
    WORD (*webcomm_get_handle)(const char *name, WORD model, DWORD device_index, WORD lport);
    void (*webcomm_set_comled_hdl)(WORD entry, COMLEDH handle);
    void (*webcomm_status_channel_update)(WORD entry, WORD status, WORD code, WORD msg_flags,
                                          WORD status_flags);
    BOOL (*xover_local_active)(WORD node);
    BOOL (*xover_local_mode)();
    void (*router_oc_reset)(BOOL online, BOOL offline);
    void (*tally_calc_post)(WORD origin, const char *file, int line);
    void (*tally_evaluate_all_request)(BOOL request, const char *file, int line);
    void (*cfg_setup_wait)(); // returns once the changeover decided and the configuration loaded
};
// Installs the table's non-null slots (the others keep what is installed, so that several
// owners can fill it); null restores every default.
void comled_hooks_register(const COMLED_HOOKS *hooks);
// Posts an event to the front panel through the installed uip_data_event (nothing without one).
void comled_uip_data_event(WORD port, WORD type, int line, const char *text1, const char *text2,
                           WORD count, const DWORD *values);

// Set for good once an expression reads a port's link state: by whichever task evaluates it,
// read by the link timer's pass.
extern std::atomic<BOOL> comled_using_HST;
extern BOOL comled_fail_test; // while set, _comled_update ignores every call

// Table, sets, free stack, locks, mailbox and the "comled_wait" event, without the task.
void comled_state_init();
// comled_state_init and the monitor task.
void comled_init();
// One monitor pass after elapsed ms; returns how long the task may wait before the next one.
int32_t comled_pass(int32_t elapsed);

// Registration: the handle 0-255, or NULL_COMLED_HANDLE with a warning when all 256 are taken.
// A time-out below 500 other than 1, a model or logical port out of range or a port without an
// LED is a fatal contract fault. Time-out 0 means 4000 except in the forms noted.
COMLEDH _comled_register2(WORD model, WORD lport, WORD port_idx, int32_t timeout, DWORD id1,
                          DWORD id2, const char *name, DWORD device_index, BOOL server_mode,
                          WORD socket, const char *cfile, int line); // no default time-out
COMLEDH _comled_register(WORD model, WORD lport, int32_t timeout, const char *cfile, int line);
COMLEDH _comled_register3(WORD model, WORD lport, int32_t timeout, DWORD id1, DWORD id2,
                          const char *name, const char *cfile, int line);
COMLEDH _comled_register4(WORD model, WORD lport, int32_t timeout, DWORD id1, DWORD id2,
                          DWORD device_index, const char *cfile, int line);
COMLEDH _comled_register5(WORD model, WORD lport, int32_t timeout, DWORD id1, DWORD id2,
                          const char *name, const char *cfile, int line);
COMLEDH _comled_register6(WORD model, WORD lport, int32_t timeout, DWORD id1, DWORD id2,
                          DWORD device_index, const char *name, const char *cfile, int line);
COMLEDH _comled_register_uip(WORD model, WORD lport, int32_t timeout, DWORD id1, DWORD id2,
                             DWORD device_index, WORD socket, const char *cfile,
                             int line); // no default time-out

#define comled_register(m, lp, t) _comled_register(m, lp, t, __FILE__, __LINE__)
#define comled_register2(m, lp, pi, t, i1, i2, n, di, sm, s)                                       \
    _comled_register2(m, lp, pi, t, i1, i2, n, di, sm, s, __FILE__, __LINE__)
#define comled_register3(m, lp, t, i1, i2, n)                                                      \
    _comled_register3(m, lp, t, i1, i2, n, __FILE__, __LINE__)
#define comled_register3b(m, lp, pi, t, i1, i2, n)                                                 \
    _comled_register2(m, lp, pi, (t) ? (t) : COMLED_DEFAULT_TIMEOUT, i1, i2, n,                    \
                      COMLED_NULL_DEVIDX, FALSE, COMLED_NULL_SOCKET, __FILE__, __LINE__)
#define comled_register4(m, lp, t, i1, i2, di)                                                     \
    _comled_register4(m, lp, t, i1, i2, di, __FILE__, __LINE__)
#define comled_register4b(m, lp, pi, t, i1, i2, di)                                                \
    _comled_register2(m, lp, pi, (t) ? (t) : COMLED_DEFAULT_TIMEOUT, i1, i2, nullptr, di, FALSE,   \
                      COMLED_NULL_SOCKET, __FILE__, __LINE__)
#define comled_register5(m, lp, t, i1, i2, n)                                                      \
    _comled_register5(m, lp, t, i1, i2, n, __FILE__, __LINE__)
#define comled_register6(m, lp, t, i1, i2, di, n)                                                  \
    _comled_register6(m, lp, t, i1, i2, di, n, __FILE__, __LINE__)
#define comled_register_uip(m, lp, t, i1, i2, di, s)                                               \
    _comled_register_uip(m, lp, t, i1, i2, di, s, __FILE__, __LINE__)

// The link had traffic: it stays online for timeout ms (at least 500, or 1 to go offline at
// the next pass). A free slot and NULL_COMLED_HANDLE are ignored.
void _comled_update(COMLEDH handle, int32_t timeout, const char *cfile, int line);
// As _comled_update, and wakes the monitor at once.
void _comled_update2(COMLEDH handle, int32_t timeout, const char *cfile, int line);
// Announces a longer time-out of a socket link to the front panel, then _comled_update.
void _comled_update_uip(COMLEDH handle, int32_t timeout, WORD socket, const char *cfile, int line);
#define comled_update(h, t) _comled_update(h, t, __FILE__, __LINE__)
#define comled_update2(h, t) _comled_update2(h, t, __FILE__, __LINE__)
#define comled_update_uip(h, t, s) _comled_update_uip(h, t, s, __FILE__, __LINE__)

// Removes the link and frees its handle; its LED shows the links that remain at once.
void comled_unregister(COMLEDH handle);
// Sets (or with null clears) the link's callback.
void comled_callback_register(COMLEDH handle, COMLED_CALLBACK fnc);
// Every LED but ENET and CPU off: the unit is the standby unit.
void comled_cancel();

BOOL comled_wait_init();
void comled_wait(); // returns once the monitor's start-up LED test is over
void comled_wait_start();
void comled_wait_end();

// 0 without a link on the port; else bit 0: its first link online, bit 1: every link of its
// LED online.
DWORD comled_port_status(WORD lport);
// 255 when the handle is not registered on its LED, 1 online, 0 offline.
WORD comled_get_runmode(COMLEDH handle);
BOOL comled_device_status(WORD lport); // FALSE
int32_t comled_debug_get_timer(COMLEDH handle);
// Mode 0: one slot's line (index 0-255); mode 1: one LED's sets (index 0-15). Returns the length.
int comled_dump(WORD mode, WORD index, char *buffer, WORD buffer_length);
void comled_dump_all();
