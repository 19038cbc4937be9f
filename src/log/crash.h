// Crash handling and the engineer's tools: the core-dump tool "zebcoredump" and the firmware
// switch "zebfirmwareswitch" (both found on PATH and run with fixed argument vectors), the
// burst detector of repeated errors and the system snapshot.
#pragma once

#include "port/wintypes.h"

extern BOOL coredump_create;    // ask the tool for a core file ("-c")
extern BOOL coredump_backtrace; // ask the tool for a backtrace ("-b")
extern BOOL restart_log_enable; // restart and changeover reports are written

// Runs a host tool found on PATH with the argument vector argv (argv[0] its name, null at the
// end) and waits for it. FALSE when it could not be started; its own result is not examined.
BOOL tool_run(const char *const argv[]);

// Runs the tool and waits for it: option 0 plain, 1 with the switches' flags (reason FATAL),
// 2 test dump, 3 front panel, others unknown. The tool's failure does not stop the caller.
void system_coredump(int withoption);

// Runs "zebfirmwareswitch <type> -e <start name>" between its two log lines.
void zebfirmware_switch(const char *type);

// The burst detector of user (0-31): an event counts while the accumulated time since the last
// reset stays below mintime; more than maxcount of them is reported at ERR_SYSTEM as "Timed
// fatal error", the count starts again and the answer is TRUE (the caller reopens its port).
// Event 0 resets the count. FALSE otherwise.
BOOL timed_fatal_error(WORD user, WORD event, WORD maxcount, int32_t mintime, const char *cfile,
                       int line);

// Counters that components may fill for the snapshot: per thread number and per serial
// logical port, the first five named TCP_TX, TCP_RX, SER_TX, SER_RX, THD_REP.
constexpr int NUM_SYSTEM_EVENTS = 256;
extern WORD debug_system_event_log[2048][NUM_SYSTEM_EVENTS];
extern WORD debug_system_serial_log[13][NUM_SYSTEM_EVENTS];

// What the snapshot asks of later subsystems; every slot does nothing (or names nothing) until
// its owner binds it.
struct crash_hooks_t {
    const char *(*serial_port_name)(WORD logical_port); // display name of a serial port
    void (*kframe_event_clear)();
    void (*kframe_event_dump)();
    void (*kframe_info_dump)();
    void (*vipnet_socket_dump)();
};
extern crash_hooks_t crash_hooks;

// The snapshot: zeroes the counters, with wait TRUE lets them fill for 15 s, then logs them per
// thread and per serial port, and the readers' own dumps.
void debug_system_dump(BOOL wait);

// A place for the keyboard command that tests the platform's stack protection; harmless.
void debug_simulate_stack_smash();
