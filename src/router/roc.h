// Router output control: a router output put under a tally expression follows the expression's
// result. Each controlled output has one control record (VROUTER_INFO) in the vrouter_info
// pool, which shares gate_router with the other router pools. This header owns the record, its
// states and counters, the settings of output control as a whole, and the calls both halves of
// output control make of each other: records, evaluation and queries on one side, the driver
// take protocol, take requests, retries and the output-control tasks (router/take.h) on the
// other.
#pragma once

#include <atomic>

#include "comm/devmodel.h"
#include "exec/rws.h"
#include "router/router.h"
#include "tally/exp.h"

// ---- Limits and texts ----
constexpr WORD ROC_TEXT_SIZE = 300;          // expression and control-string text, 299 chars
constexpr WORD ROC_TAKE_LIST_SIZE = 16384;   // inputs of one evaluation's take list
constexpr WORD ROC_REQUEST_MAX_INPUTS = 117; // inputs of one queued take request
constexpr WORD ROC_INFO_LIST_SIZE = 120;     // bytes of an information reply's list
constexpr DWORD ROC_STARTUP_DELAY = 60000;   // default take hold-off, milliseconds
constexpr DWORD ROC_STARTUP_DELAY_LATER = 30000;
constexpr DWORD ROC_RETRY_TIME = 500; // set-up retry period before the model's row
constexpr DWORD ROC_RETRY_COUNT = 3;
constexpr DWORD ROC_REFUSED_RESTART = 10000; // restart delay after a refused request
constexpr WORD ROC_MAX_PASSES = 10;
extern const char roc_take_prefix[];      // "sv(*RE,ROC_TAKE)"
extern const char roc_take_prefix_unit[]; // "sv(*RE,ROC_TAKE;%d)%n"

// ---- The control record ----
// A count-down and the value it is reloaded from, in milliseconds or retries.
struct COUNTER {
    DWORD counter;
    DWORD topcount;
};

enum NVCONTROL_MODE : WORD { NVC_DISABLE = 0, NVC_ENABLE = 1, NVC_ONREPORT = 2 };
// The verdict of one step of a queued record's counters.
enum NVCTRL_CODE : WORD { NVC_WAIT = 0, NVC_RETRY = 1, NVC_ABORT = 2 };

// Take-retry counters and request-queue position. retry: count-down to the next retry and the
// retry period; restart: count-down to a new series and the restart delay (0 none); failure:
// retries made in this series and the retries allowed per series.
struct NVCONTROL {
    COUNTER retry;
    COUNTER restart;
    COUNTER failure;
    MEMIDX request_loc; // node in roc_queue; NULL_MEMIDX when not queued
    NVCONTROL_MODE mode;
};

// ROCS_LOADED: expression set, not yet evaluated by the status path; ROCS_EVALUATED: evaluated
// at least once there (only then does a status read report a change).
enum ROC_STATE : WORD { ROCS_IDLE = 0, ROCS_LOADED = 1, ROCS_EVALUATED = 2 };

// Where a record stands in a chain of changes that control records make in one another: an
// output that reads another changes after it, and may change it back. An evaluation that follows
// a change (made since its own last evaluation) of an output its record reads continues that
// change's chain; any other evaluation starts a new chain. Under gate_router.
struct ROC_CHAIN {
    DWORD id;       // the chain of the record's last evaluation; 0 none
    WORD changes;   // changes of its output within that chain
    BOOL told;      // a loop it took part in has been reported
    uint64_t seen;  // the evaluation clock at its last evaluation; 0 never evaluated
    uint64_t stamp; // the evaluation clock at the last change its evaluation made
    DWORD stamp_id; // the chain of that change
};

struct VROUTER_INFO {
    MEMIDX router;
    MEMIDX output;
    HASH_HDL variable_handle; // the record's own variables; NULL_HASH_HDL when none
    NVCONTROL control;
    char text[ROC_TEXT_SIZE];     // the control expression (take prefix dropped)
    char old_text[ROC_TEXT_SIZE]; // control-string text last acted on
    BYTE *inputs;                 // XPT_MAP_SIZE bytes, switcher-class routers only
    MEMIDX input_index;           // routers without bitmaps: input last evaluated or taken
    int indexed_take_event;       // the router's eventfds, copied at set-up
    MEMIDX vrouter_info;          // own pool index
    BYTE *inputs2;                // panel take not yet acted on (switcher class only)
    MEMIDX input_index2;          // single panel input not yet acted on; NULL_MEMIDX none
    BOOL cteflg;                  // CTE_START sent, CTE_END owed
    WORD input_count;             // inputs of the last full evaluation
    BYTE eval_count;
    QUEUE_START _tally_queue; // information list: tally input objects the expression reads
    BOOL change;              // version-2 drivers: the output is to be collected
    BOOL tqd_set;
    BYTE event[4]; // [0] full-pass evaluations, [1] status-path ones, [2] refresh overflows
    ROC_STATE state;
    int roc_take_event;
    ROC_CHAIN chain;
    // The take prefix the text came with on a real router shared over the network: the
    // numbered form for take_unit, else the plain one. Rebuilt texts carry the same.
    BOOL take_numbered;
    DWORD take_unit;
    // Tells the record from one made later at its index (and its output's): a take request
    // queued for the timer task carries it, so that it reaches only the record it was made for.
    WORD serial;
};

// Registers the record's size with the memory table; before pgm_memory_init.
BOOL roc_record_size_register();

// The record in use at an index, or null; under gate_router (router_control_queue_lock). The
// pointer moves with the pool: fetch it again after anything that may create a pool element
// or calls a driver or hook.
VROUTER_INFO *vrouter_info_record(MEMIDX vrouter_info);
// The output's record index, NULL_MEMIDX when the output has none.
MEMIDX router_output_vrouter_info(MEMIDX output_index);

// ---- Settings ----
// Set by the record thread and the start-up task, read by the tasks that evaluate and take:
// atomic, so that none of them reads one half-written. Takes on real routers allowed (TRUE;
// "_SYSVAR_ROUTEROC_TAKE"); the hold-off after start-up or becoming active; non-zero while the
// hold-off lasts.
extern std::atomic<BOOL> router_control_takes_enabled;
extern std::atomic<DWORD> router_control_startup_delay;
extern std::atomic<DWORD> router_control_takes_startup;

// ---- Locks ----
// router_control_rws ("RouterOC", 0x04): set-up against the full pass. router_control_task_rws
// ("RouterOCtask", 0x98): the timer and start-up tasks' numbers against the posts to them.
extern RW_SEMAPHORE router_control_rws;
extern RW_SEMAPHORE router_control_task_rws;
void router_control_lock(); // empty, for the callers that bracket with it
void router_control_unlock();
void router_control_lock2(); // router_control_rws for writing
void router_control_unlock2();
// The control-record pool for writing: gate_router. Also guards roc_queue.
void router_control_queue_lock();
void router_control_queue_unlock();

// ---- Records ----
BOOL router_control(char *buffer, WORD *length, WORD content_length, WORD source, WORD priority);
BOOL router_control_setup(const char *router_name, const char *output_name, const char *text);
BOOL router_control_setup_indexed(MEMIDX router_index, MEMIDX output_index);
// Removes the output's record: unqueued, CTE_END when a take sequence is open, released with
// its bitmaps and information list. Under gate_router.
void router_control_delete(MEMIDX output_index);
// A panel take of the output still waiting for its driver forgets input (number input_no of the
// output's router), which is going: the pool and the router give both to the next input made.
// Under gate_router.
void router_control_input_forget(MEMIDX output_index, MEMIDX input, WORD input_no);
void router_control_gpiport_setup(const char *router_name, const char *output_name,
                                  const char *text, BOOL create);
void router_control_init();
void router_control_variable_hdlr(int32_t type, const char *value);
BOOL roc_variable_write(const char *full_name, const char *variable, const char *value);
WORD roc_get_name(char *buffer, WORD length, MEMIDX vrouter_info);
WORD roc_get_pport(MEMIDX vrouter_info);
HASH_HDL roc_get_variable_handle(MEMIDX vrouter_info);
WORD router_full_roc_name2(MEMIDX vrouter_info, char *buffer, WORD length, BOOL best);
BOOL roc_is_tally_area_destination(MEMIDX vrouter_info);
BOOL roc_is_programmed(MEMIDX vrouter_info);
extern const UNIT_ROC roc_unit;

// ---- Evaluation ----
typedef int (*ROC_EVALUATOR)(char *result, WORD result_length, const char *source, MEMIDX index,
                             const UNIT_ROC *unit, WORD *parsed, BOOL parse_all, BOOL create,
                             TALLY_OBJECT_TYPE tootype, const char *file, int line);
// The interpreter output control evaluates with; only tests point it elsewhere.
extern ROC_EVALUATOR roc_evaluator;

// One evaluation of a record's whole expression, piece by piece: each result split at commas,
// trailing spaces cut for the lookup, inputs found by secondary, then primary name, else
// created under the secondary name. The names joined as they stood (with their separators)
// go to control_text (ROC_TEXT_SIZE bytes, may be null), at most 299 characters. Real routers:
// the inputs are appended to list while it has room (list may be null with size 0); the
// result is the number of inputs found. Virtual routers (virtual_xpt TRUE): each input is added
// to the output's crosspoint and to the record's information list instead; *first_ever (may be
// null) tells whether the last crosspoint update was the output's first. event_slot is the
// debug counter to count in (0 full pass, 1 status path). Under gate_router and the evaluation
// locks; the record pointer must be fetched again afterwards.
WORD roc_expression_evaluate(MEMIDX vrouter_info, BOOL virtual_xpt, MEMIDX *list, WORD size,
                             char *control_text, BYTE event_slot, BOOL *first_ever);

// The full pass: every record in slot order, again while any changed, at most 10 passes. The
// passes are one chain, so that what they leave changing goes on counting there.
void router_control_update(BOOL all);
// Evaluates one record and acts on it; TRUE when a virtual output's crosspoint changed (not
// by its first crosspoint ever).
BOOL router_control_update_single(MEMIDX vrouter_info, BOOL all);
// The tally engine's evaluation of a record whose dependencies changed. Bounded like the full
// pass: a record that has changed 10 times in one chain keeps its last state for the rest of
// the chain (its dependencies are still refreshed), and "ROC infinite loop" is reported once.
void roc_evaluate_single(MEMIDX vrouter_info);
BOOL roc_non_virtual_change_request(MEMIDX vrouter_info, BOOL update, BOOL value);
BOOL roc_output_change_flag(MEMIDX output_index, BOOL update, BOOL value);
void roc_forced_update_set(DWORD ms);
// TRUE while the window is open; each call counts it down first, so that it closes when its
// time is up.
BOOL roc_forced_update_in_progress();
void roc_single_update(MEMIDX vrouter_info);
void roc_tally_all_update();
void roc_tally_all_evaluate();
extern WORD router_control_passcount;
// Milliseconds left of the forced-update window (0 none), as last counted.
extern DWORD roc_forced_update_timer;

// ---- Queries and messages ----
struct ROC_SCAN_CTRL {
    MEMIDX vrouter_info;
    BOOL done;
};
enum ROC_QUERY_STATE : WORD { ROC_IDLE = 0, ROC_PENDING = 1, ROC_RUNNING = 2 };
enum ROC_QUERY_EVENT : WORD { ROCQE_IDLE = 0, ROCQE_START = 1, ROCQE_RUN = 2, ROCQE_END = 3 };
constexpr WORD ROC_QUERY_CONNECTIONS = 8;

void roc_query_tallyque_update(DWORD vrouter_info, DWORD tioindex, BYTE tiotype);
// Output control's half of the tally engine's reference hook (TALLY_HOOKS): a tally-area input
// is listed by its area.
void roc_query_reference_update(DWORD tooindex, BYTE tootype, DWORD tioindex, BYTE tiotype,
                                WORD tally_area, WORD tally_type);
void roc_query_reply_send(WORD connection, MEMIDX vrouter_info);
BOOL roc_query_reply(ROC_QUERY_EVENT event, MEMIDX vrouter_info);
BOOL roc_update_refresh_next_2(ROC_SCAN_CTRL *cursor, BOOL start);
BOOL roc_update_refresh_next(MEMIDX *index);
BOOL roc_evaluation_refresh_next(MEMIDX *index);
void roc_query_request(BYTE connection, const char *request_class, BOOL immediate);
void roc_tallyque_init();
// The "OC" record of a control record as it is sent: a real router's text carries the take
// prefix again, so that the record is accepted when it comes back. 2 (only "OC") when a name is
// missing or the record does not fit whole.
WORD build_router_output_control_message_2(MEMIDX vrouter_info, char *buffer, WORD size);
WORD build_router_output_control_message(MEMIDX output_index, char *buffer, WORD size);
const char *roc_query_state_name(WORD state);

// ---- Take requests (router/take.h holds the rest of that side) ----
// The records with an open take request, in request order; under router_control_queue_lock.
extern QUEUE_START roc_queue;
// Takes the record off roc_queue when it is queued; its request_loc becomes NULL_MEMIDX.
void roc_queue_unlink(VROUTER_INFO *info);

// Defined by the take side: queue a take request (for the output's control record of the
// router: nothing when it has none), report a crosspoint update to the timer task, create the
// timer task (nothing when it exists), create the start-up task (TRUE when created), and
// register that side's slots.
void router_control_request_update(MEMIDX router_index, MEMIDX output_index, WORD count,
                                   const MEMIDX *list);
void router_control_status_update(MEMIDX router_index, MEMIDX output_index, BOOL changed);
void router_control_task_setup();
BOOL router_control_startup_task_start();
void roc_take_bind();
