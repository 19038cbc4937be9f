// Status-device evaluation: the one place a status device's expression is evaluated for output,
// compared with its last result, posted to its driver and reported to everyone who shows device
// states; and the refresh task that sends the serial console its status reports one by one,
// giving way to the display drivers while they are busy sending.
#pragma once

#include "exec/task.h"
#include "port/wintypes.h"
#include "statdev/statdev.h"
#include "tally/exp.h"

// Evaluates the device with the unit table (null: the status-device table) and returns the
// change bits (TLYCHG_*; 0 when nothing changed or the index is invalid). Changed results go to
// the driver's change post; changes and console requests are reported to the console (through
// the refresh task), the peer units, the TCP console link, the web clients and Redis.
DWORD __tally_single(SDVIDX statdev_index, const UNIT_SDV *unit_info, const char *file, int line);
#define tally_single(i) __tally_single(i, nullptr, __FILE__, __LINE__)
#define _tally_single(i, u) __tally_single(i, u, __FILE__, __LINE__)

// An evaluation result longer than a stored text: logged to the debug file, then a fatal report
// (the interpreter never writes one, so it is the program's own fault).
void tally_parse_overflow_log(const char *source, const char *parsed);

// The refresh task's locks, list and semaphores; tally_init calls it. TRUE.
BOOL SDRwait_init();
// Before each console report: while any display driver (or the console link) is busy sending,
// waits for the drivers' "finished" release for at most 500 ms.
void SDRwait_check();
// Called by a driver task when it has finished sending: wakes a waiting refresh task when no
// sender of the release column is busy.
void SDRwait_release();

// The refresh task's body (created by tally_setup, at the lowest priority class).
DWORD refresh_task(USER_PTR user_ptr);
// Assigns the refresh task's number and creates it; tally_setup calls it.
void refresh_task_start();
// One drain of the report list: each queued device's report is sent once (the task runs it
// after every wake); the number of reports sent.
WORD refresh_list_send();
// The devices waiting for their console report (tests and the debug pages).
WORD refresh_list_count();

// Counters for the debug pages: [0] SDRwait_check waits, [1] their time-outs, [2] releases.
extern BYTE SDRwaitEvent[32];
