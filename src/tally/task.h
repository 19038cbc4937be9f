// The tally task: the one thread that turns reported changes into evaluations. Other threads
// post to it (a status change, one object to evaluate, a refresh of everything, an on-air
// trace); it executes the tally change list, runs the traces, walks the status devices and
// controlled outputs in slow background scans and in requested refreshes, and holds off while
// a console sends configuration traffic.
#pragma once

#include <atomic>

#include "comm/devmodel.h"
#include "exec/task.h"
#include "port/wintypes.h"
#include "tally/tally.h"

// Messages of the tally task. Those with a payload carry two DWORDs: display type, index.
constexpr WORD EXECMSG_SINGLE_EVALUATION_REQUEST = 2;
constexpr WORD EXECMSG_EVALUATE_NONSTATIC = 4;
constexpr WORD EXECMSG_UPDATE_T00BJ = 5;
constexpr WORD EXECMSG_EVALUATE_T00BJ = 6;
constexpr WORD EXECMSG_UPDATE_T00BJ_TEST = 7;
constexpr WORD EXECMSG_EVALUATE_T00BJ_TEST = 8;
constexpr WORD EXECMSG_EVALUATE_ONAIR_TRACE = 9;

constexpr int NUM_TALLY_MESSAGE_EVENT = 58;

extern TASKHDL tally_task_no;   // NULL_TASK until tally_task_init
extern TASKHDL refresh_task_no; // NULL_TASK until the refresh task is made
extern DWORD tally_task_thread_id;
// Posts are ignored until the task has started; readers post from their own tasks.
extern std::atomic<BOOL> tally_task_running;
// Entry 4: status-change posts not yet consumed by a status-change pass (under cs_tally_event).
extern DWORD tally_message_event[NUM_TALLY_MESSAGE_EVENT];
extern int32_t tally_single_time; // period of the forced periodic step (ms)

// The task's locks, event, update list, task number and its no-duplicate message queue; the
// task itself is started by tally_setup. TRUE.
BOOL tally_task_init();
// Creates the tally task (called once the configuration is loaded).
void tally_setup();

// Posting to the task, from any thread (_tally_calc_post, tally_pending_set,
// tally_evaluate_request and _tally_single_evaluation_request are declared in tally/tally.h).
// _tally_calc_post once the task number is assigned.
void _tally_calc_post2(WORD origin, const char *file, int line);
// Holds the calling thread's status-change posts back while it applies a batch of changes (a
// reader taking the datagrams already waiting): they are counted as they come, and the task is
// woken once when the outermost hold ends, where the posts would have woken it. Holds nest; every
// begin is matched by an end (the guard below does it on every way out of a scope).
// A hold begun with execute_here asks that the task's status-change pass (the change list, then
// the on-air and tally-area traces) be run on the calling thread when the outermost hold ends,
// in place of waking the task: one hand-over less between a reader's datagram and the displays'
// requests. Only a thread that holds no lock at that end may ask it (a reader's task at the end
// of its batch); where the task is in a pass, a hold-off runs or the thread holds a checked
// lock, the task is woken for the pass as for any post.
// A driver that the pass run so asks for work (a display port's evaluations) may have it run on
// the same thread once the pass is over, in place of waking its own task (tally_pass_then).
void tally_post_hold_begin(BOOL execute_here = FALSE);
void tally_post_hold_end();
struct tally_post_hold {
    explicit tally_post_hold(BOOL execute_here = FALSE) { tally_post_hold_begin(execute_here); }
    ~tally_post_hold() { tally_post_hold_end(); }
    tally_post_hold(const tally_post_hold &) = delete;
    tally_post_hold &operator=(const tally_post_hold &) = delete;
};
// EXP_NULL with 0xFFFF asks for an update refresh. Sent at once when force is TRUE or no
// configuration activity is going on; otherwise kept (once) and sent by the task when the
// activity is over.
void tally_update_queue_refresh_request(WORD display_type, DWORD device_index, BOOL force);
// tally_evaluate_request: EXP_NULL asks for an evaluation refresh; a device index of another
// type must be well formed (a malformed one is the program's own fault). Sent, or kept until
// the activity is over, in the same way.
void tally_update_queue_refresh_test_request();
void tally_evaluate_test_request();
// Not forced while the configuration files are busy (cfgbuf_busy2), the trace is kept and sent
// by the task once they are not.
void tally_onair_trace_request(BOOL force);
// Arms one evaluation refresh (and its repeats) tally_evaluate_all_timer_value ms from now; a
// request before then starts the wait again. Nothing when request is FALSE or the debug switch
// "9 - TlyQ ReComm off" is on.
void _tally_evaluate_all_request(BOOL request, const char *file, int line);
#define tally_evaluate_all_request(r) _tally_evaluate_all_request(r, __FILE__, __LINE__)
// TRUE starts a hold-off of tally_holdoff_time ms; FALSE ends it at once and posts a status
// change. While it runs the task takes no message.
void tally_hold(BOOL hold);
void tally_name_migrate_time_holdoff();
// Asks the task to rebuild the object's dependencies at the head of its next loop.
void _tally_refresh_request(DWORD tooidx, BYTE tootype, const char *file, int line);
#define tally_refresh_request(i, t) _tally_refresh_request(i, t, __FILE__, __LINE__)
void tally_sdr_update_request(SDVIDX statdev_index);

// One thread at a time executes the tally's changes: the task over each pass of its loop, or a
// thread standing in for it between passes (tally_post_hold above). Recursive; taken holding
// no other lock.
struct tally_pass_hold {
    tally_pass_hold();
    ~tally_pass_hold();
    tally_pass_hold(const tally_pass_hold &) = delete;
    tally_pass_hold &operator=(const tally_pass_hold &) = delete;
};

// While a thread runs the task's pass for it (a hold begun with execute_here), work that the pass
// asks of a driver may be run on that thread once the pass is over: run(arg) is called there
// after the pass lock is let go, holding no lock, once for each call that returned TRUE, in the
// order asked. FALSE where the calling thread runs no pass for the task or has no room left: the
// caller wakes its own task as always.
BOOL tally_pass_then(void (*run)(void *), void *arg);

// Queries and operations.
// TRUE on the task's own threads and on a thread while it runs a pass for the task.
BOOL is_tally_task();
BOOL in_tally_task(char *thread_name, DWORD thread_name_length);
void tally_index_clear();
void tally_wait();
void tally_wait_start();
void tally_wait_end();
void tally_single_update(WORD display_type, DWORD device_index);
void tally_single_evaluate(WORD display_type, DWORD device_index);
void tally_general(BOOL all);
// Drains the update list; the first call brackets its work with two screen lines.
void tally_refresh_execute();

// The task's body in parts, so that a test can drive it on the fake clock without its thread.
// The start: scan positions, start time, timers, the general evaluation (no waits).
void tally_task_start();
// One pass of the loop. wait_ms: how long the message wait may last, -1 not at all (an empty
// queue then counts as a time-out, and a hold-off is counted without pausing).
void tally_task_loop_once(int32_t wait_ms);
// Refresh states (0 idle, 1 started, 2 running), for tests and the debug pages.
int tally_update_refresh_state();
int tally_evaluation_refresh_state();
