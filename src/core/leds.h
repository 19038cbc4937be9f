// The unit's 16 two-colour LEDs: the writer that keeps each LED's green and red element (and a
// record of the writes for tests), and the status LEDs (CPU and clock) that several users share,
// each user with a pair of colours it shows while its condition is bad.
#pragma once

#include "port/wintypes.h"

constexpr WORD NUM_LED = 16;
constexpr WORD LED_COM1 = 0;
constexpr WORD LED_COM9 = 1;
constexpr WORD LED_COM2 = 2;
constexpr WORD LED_COM10 = 3;
constexpr WORD LED_COM3 = 4;
constexpr WORD LED_COM11 = 5;
constexpr WORD LED_COM4 = 6;
constexpr WORD LED_COM12 = 7;
constexpr WORD LED_COM5 = 8;
constexpr WORD LED_CLOCK = 9;
constexpr WORD LED_COM6 = 10;
constexpr WORD LED_ENET = 11;
constexpr WORD LED_COM7 = 12;
constexpr WORD LED_CPU = 13;
constexpr WORD LED_COM8 = 14;
constexpr WORD LED_CONSOLE = 15;

// Colour values: bit 0 the green element, bit 1 the red one.
constexpr WORD LED_OFF = 0;
constexpr WORD LED_GREEN = 1;
constexpr WORD LED_RED = 2;
constexpr WORD LED_AMBER = 3;

// --- LED writer ---

// Sets the green element (mask bit 0) from value bit 0 and the red element (mask bit 1) from
// value bit 1 of LED led_no; other LED numbers are ignored. Safe from any thread.
void led_write(WORD led_no, WORD mask, WORD value);
// The colour value an LED shows now (0 for a number above 15).
WORD led_state(WORD led_no);
// Receives every accepted write after the state is kept: the lamp driver registers here.
extern void (*led_write_hook)(WORD led_no, WORD mask, WORD value);

// The most recent writes, oldest first, for tests and the debug pages.
struct LED_WRITE {
    WORD led_no;
    WORD mask;
    WORD value;
    DWORD tick; // read_timer_tick at the write
};
constexpr WORD LED_WRITE_LOG_SIZE = 1024;
// Copies up to max recorded writes into out; returns how many were copied.
WORD led_write_log(LED_WRITE *out, WORD max);
void led_write_log_clear();

// --- Status LEDs ---

constexpr WORD MAX_CPULED_USER = 32;
constexpr DWORD CPULED_TIMER = 50; // ms per drawing pass

constexpr WORD CPULED_SYSTEM = 1;
constexpr WORD CPULED_CFGFILE = 3;
constexpr WORD CPULED_SYSCHK = 5;

// Called with the user whose bad condition the LED is showing, once per pass.
typedef void (*STSLED_CALLBACK)(WORD user);

// Set while the set-up console has selected this unit for identification, and the heartbeat
// blink; the set-up service sets and clears both, a finished identification flash clears both.
extern BOOL SetupZEB_unit_selected_in_WUK_Setup_Console;

// Whether the system check found an error; the system checks install it, FALSE until then.
extern BOOL (*syschk_error_status_hook)();

// Tables, flash state, lock and mailbox; cpuled_init also creates the drawing task.
void cpuled_state_init();
void cpuled_init();
// One drawing pass over every status LED; select is the pass counter (0, 1, 2, ...).
void cpuled_pass(DWORD select);

// A user of an LED (0-31 of 0-15) with the colours its bad condition alternates; a first
// registration counts as bad until updated. A 17th distinct LED is fatal.
void stsled_register(WORD led_no, WORD user, WORD colour1, WORD colour2);
void stsled_update(WORD led_no, WORD user, BOOL flag); // flag TRUE: the condition is good
void stsled_unregister(WORD led_no, WORD user);        // the LED goes off at once
void stsled_event(WORD led_no, WORD colour);           // flicker colour and green for ~1 s
void slsled_callback_register(WORD led_no, STSLED_CALLBACK fnc);

void cpuled_register(WORD user, WORD colour1, WORD colour2);
void cpuled_unregister(WORD user);
void cpuled_update(WORD user, BOOL flag);
void cpuled_event(WORD colour);
void cpuled_callback_register(STSLED_CALLBACK fnc);
void clkled_register(WORD user, WORD colour1, WORD colour2);
void clkled_unregister(WORD user);
void clkled_update(WORD user, BOOL flag);
void clkled_event(WORD colour);
void clkled_callback_register(STSLED_CALLBACK fnc);
