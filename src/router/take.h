// Takes on real routers. Readers whose model has no take handler meet output control in one
// call, router_control_output_update, which applies a reported crosspoint, reads what the
// control wants and drives a per-output take timer. For models with a take handler output
// control sends the takes itself: requests go to the output-control timer task, which retries
// them until the router confirms or gives up. Also the start-up hold-off task and the shutdown
// and restart of both tasks at changeover.
#pragma once

#include "exec/task.h"
#include "router/roc.h"

struct ROUTER_KEPT; // router/xpt.h

// ---- Driver take protocol ----
// Control bits a driver passes with each call.
constexpr WORD ROCC_NORMAL = 0;
constexpr WORD ROCC_MIXER = 1;      // reported inputs are added to the selection
constexpr WORD ROCC_OFF = 2;        // reported inputs are switched off
constexpr WORD ROCC_HOLDPOST = 4;   // the driver posts the tally calculation itself
constexpr WORD ROCC_RETAKE = 8;     // a changed control takes again while the timer runs
constexpr WORD ROCC_CLRTIMER = 16;  // reported inputs stop the take timer first
constexpr WORD ROCC_NO_TIMER = 32;  // takes never start the take timer
constexpr WORD ROCC_USE_EVENT = 64; // CTE_END when the router agrees while the timer runs
constexpr WORD ROCC_RETRY = 128;    // CTE_RETRY when the take timer runs out

constexpr WORD ROC_REPORTED_MAX = 10; // inputs reported, and taken, per call

// Result bits of router_control_output_update.
constexpr DWORD ROC_RESULT_APPLIED = 1; // the reported inputs changed the crosspoint
constexpr DWORD ROC_RESULT_TAKE = 2;    // the control asked for a take

// The driver's take-event function: event (COMTAKE_EVENT), logical port, router, output, the
// inputs to take, and the caller's source file and line. While it runs, the router's readers of
// names and driver words give nothing for the output or an input when the record at its index is
// no longer the one the take was checked for (router_take_record_kept): the function sends only
// what it could read, so a take it could not read whole must send nothing.
typedef void (*ROC_TAKE_EVENT_PARAM)(WORD event, WORD lport, MEMIDX router, MEMIDX output,
                                     WORD count, const MEMIDX *inputs, const char *file, int line);

// For the readers of an output's (output TRUE) or an input's names and words, under the model's
// hold, with serial the record's there now: FALSE when a take event runs on this thread, was
// handed that index and was checked for another record; the event is then refused, and the take
// protocol gives its one warning once the event returns. TRUE otherwise.
BOOL router_take_record_kept(BOOL output, MEMIDX index, DWORD serial);
// TRUE once the take event running on this thread was refused (router_take_record_kept): for a
// take-event function that sends per input, to send nothing of a take it could not read whole.
BOOL router_take_refused();

// One call of a reader for an output: count reported input names (0-10, one NUL-terminated
// name after the other; 0 when only checking for work), the driver's control bits, the take
// time-out in ms (-1 none) and its take-event function (may be null). Returns the result bits.
// Takes no output-control lock while calling take_event.
DWORD _router_control_output_update(LPORT lport, MEMIDX router, MEMIDX output, WORD count,
                                    const char *names, WORD ctrlbits, LONG timeout,
                                    ROC_TAKE_EVENT_PARAM take_event, const char *file, int line);
// The same for an output the reader kept (router_output_kept; serial 0 is not checked): the
// crosspoint, the take timer, the control's status and every take event are for that record
// only. Each step checks, under its own hold, that the index is still the record kept; once it
// is not, the call stops, warns once and returns 0, leaving the record made at the index alone.
DWORD _router_control_output_update(LPORT lport, MEMIDX router, ROUTER_KEPT output, WORD count,
                                    const char *names, WORD ctrlbits, LONG timeout,
                                    ROC_TAKE_EVENT_PARAM take_event, const char *file, int line);
#define router_control_output_update(lp, r, o, c, n, b, t, f)                                      \
    _router_control_output_update(lp, r, o, c, n, b, t, f, __FILE__, __LINE__)

// What the control wants of an output: a pending panel take, else the expression. Writes at
// most size inputs to list and returns their number (0 without a control record); *changed
// tells whether that differs from what was last acted on.
WORD router_control_nonvirtual_status(MEMIDX router, MEMIDX output, MEMIDX *list, WORD size,
                                      BOOL *changed);
// The two halves, on a record the caller holds locked (router_control_queue_lock).
WORD router_control_nonvirtual_status_from_indices(MEMIDX vrouter_info, MEMIDX *list, WORD size,
                                                   BOOL *changed);
WORD router_control_nonvirtual_status_from_string(MEMIDX vrouter_info, MEMIDX *list, WORD size,
                                                  BOOL *changed);
// A local control panel's take on an output of a real router: the driver collects it at its
// next call for the output, ahead of the expression.
void router_control_nonvirtual_take(MEMIDX router, MEMIDX output, const MEMIDX *list, WORD count);

// ---- Take requests and the output-control tasks ----
constexpr WORD EXECMSG_ROC_REQUEST = 12;
constexpr WORD EXECMSG_ROC_STATUS = 13;
constexpr WORD EXECMSG_DEVICE_SHUTDOWN = 16;
constexpr DWORD ROC_TIMER_IDLE = 2147483647; // roc_timer with nothing queued
// Both tasks' stack: drivers' take handlers run on the timer task's.
constexpr DWORD ROC_TASK_STACK = 32768;

// Task numbers (NULL_TASK when the task does not exist) and the note that a timer task was
// shut down and must come back at restart; under router_control_task_rws.
extern TASKHDL router_control_timer_task_no;
extern TASKHDL router_control_startup_task_no;
extern BOOL router_control_task_required;
// The timer task's next wait in ms; touched by the timer task only.
extern DWORD roc_timer;

// Executed in the timer task (messages 12 and 13), only for routers with a take handler.
void router_control_request_execute(MEMIDX router, MEMIDX output, WORD count, const MEMIDX *list);
void router_control_status_execute(MEMIDX router, MEMIDX output, BOOL changed);
// One step of a queued record's retry counters for elapsed ms.
NVCTRL_CODE router_control_counter_update(VROUTER_INFO *info, DWORD elapsed);
// The timer task's walk of the request queue after a wait of elapsed ms: retries and
// abandonments, then roc_timer set to the next count-down.
void router_control_queue_walk(DWORD elapsed);

DWORD router_control_timer_task(USER_PTR task_no);
DWORD router_control_startup_task(USER_PTR task_no);
// Standby: the timer task is stopped (returns once it has ended); queued records stay. Call it
// without gate_router: the task may need that lock to reach its end.
void router_control_task_shutdown();
// Active again: the hold-off starts over and the tasks come back.
void router_control_task_restart();

// For tests: an observer called with every crosspoint status update that reaches the take side
// (null: none).
extern void (*roc_status_update_observer)(MEMIDX router, MEMIDX output, BOOL changed);
