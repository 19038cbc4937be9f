// The tally change list: input objects that changed, appended from any thread, executed by the
// tally task (or by a reader running the task's pass for it between the task's own, one at a
// time under the task's pass lock). Executing an entry shifts the input object's dependency queues
// and asks every output object that read it since its previous change to evaluate again. A request
// its owner refuses is kept on a retry list and asked again at the next execution (the pending
// timer brings one), so a refused object is never dropped unasked. The list is bounded by count and
// age; an execution that saw entries dropped asks for one evaluation of everything, since a
// dropped change would otherwise leave its lamps wrong until something else changed.
#include <algorithm>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "comm/commvar.h"
#include "core/settings.h"
#include "exec/mailbox.h"
#include "exec/report.h"
#include "exec/rws.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "port/locklevel.h"
#include "queue/queuevalue.h"
#include "router/router.h"
#include "router/take.h"
#include "statdev/dispatch.h"
#include "statdev/names.h"
#include "tally/tally.h"
#include "tally/task.h"
#include "tally/trace.h"
#include "util/snprintf.h"

namespace {

constexpr DWORD ROC_BAD_BITS = 0xF7FF0000;
constexpr int MAX_CYCLES = 2000; // cycles of one execution
constexpr int BUSY_CYCLES = 99;  // beyond this changes arrive faster than they are executed
// An entry's memidx: the change was a router output's selection only (crosspoints).
constexpr WORD SELECTION_ONLY = 0xFFFE;

RW_SEMAPHORE tq_chg_lst_rws;
std::once_flag lock_made;
QUEUE_START change_list = {NULL_QINDEX, NULL_QINDEX};
DWORD change_list_count = 0;
DWORD dropped_since_execute = 0;

// Output objects whose evaluation request was refused, oldest first; only the tally task
// touches it, tests from their own thread, hence the mutex.
struct Refused {
    BYTE type;
    DWORD index;
    bool operator==(const Refused &) const = default;
};
std::mutex retry_mutex;
std::vector<Refused> retry_list;

void list_lock_init() {
    std::call_once(lock_made, [] {
        rws_init(&tq_chg_lst_rws, "tlyq_chq_lock", RLL_RWS_TALLY_QUEUE_CHANGE_LIST);
    });
}

struct list_hold {
    list_hold() {
        list_lock_init();
        rws_lockw(&tq_chg_lst_rws);
    }
    ~list_hold() { rws_unlockw(&tq_chg_lst_rws); }
    list_hold(const list_hold &) = delete;
    list_hold &operator=(const list_hold &) = delete;
};

// Drops the oldest entry; the caller holds the lock.
void drop_oldest() {
    unqueueTally(nullptr, change_list.start, &change_list.start, &change_list.end);
    change_list_count--;
    dropped_since_execute++;
}

void retry_note(BYTE type, DWORD index, BOOL placed) {
    std::lock_guard<std::mutex> hold(retry_mutex);
    Refused item = {type, index};
    auto it = std::find(retry_list.begin(), retry_list.end(), item);
    if (placed) {
        if (it != retry_list.end())
            retry_list.erase(it);
    } else if (it == retry_list.end()) {
        retry_list.push_back(item);
    }
}

// Asks again every output object that was refused before; those refused again stay.
void retry_refused(const char *file, int line) {
    std::vector<Refused> asking;
    {
        std::lock_guard<std::mutex> hold(retry_mutex);
        asking = retry_list;
    }
    for (const Refused &r : asking)
        _tally_queue_output_object_request_evaluate(r.index, r.type, file, line);
}

void change_list_dump(const char *str, int line) {
    if (!debug_flag[DEBUG_TALLY_QUEUE] || (debug_output_verbosity & 0x48) != 0x48)
        return;
    dbg_printf("\nTQCL:%04d:%-15s:", line, str);
    // Named outside the list's lock: naming takes the router model's lock, which comes first.
    std::vector<TALLY_QUEUE> entries(tally_queue_change_list_entries(nullptr, 0));
    WORD listed =
        tally_queue_change_list_entries(entries.data(), static_cast<WORD>(entries.size()));
    entries.resize(std::min<size_t>(listed, entries.size()));
    for (const TALLY_QUEUE &entry : entries) {
        char name[128];
        _tally_input_object_name(static_cast<WORD>(entry.index), entry.type, name, sizeof name,
                                 __FILE__, __LINE__);
        dbg_printf("%s#0x%x:%s ", tally_queue_type_name(entry.type),
                   static_cast<unsigned>(entry.index), name);
    }
}

} // namespace

void tally_queue_init() {
    list_lock_init();
}

namespace {

void change_list_append(WORD tio, BYTE tiotype, WORD cause, const char *file, int line) {
    {
        list_hold hold;
        TALLY_QUEUE entry = {};
        entry.type = tiotype;
        entry.index = tio;
        entry.memidx = cause;
        exec_elapsed_time(&entry.gtick);
        queueTally_after(&entry, change_list.end, &change_list.start, &change_list.end);
        DWORD n = change_list_count++;
        if (!debug_flag[DEBUG_NO_QUEUE_LIMIT]) {
            DWORD limit = static_cast<DWORD>(std::max(tally_queue_change_list_limit, 0));
            if (limit && n + 1 > limit) {
                drop_oldest();
                if (tally_debug() && (debug_output_verbosity & 0x80))
                    dbg_printf("\nTQ_ChgInsert(%s-%d):TX change event dropped from queue "
                               "(quecnt=%d) ",
                               file, line, static_cast<int>(change_list_count));
            } else if (tally_queue_change_list_timeout > 0) {
                TALLY_QUEUE oldest = {};
                queueTally_forward(&oldest, change_list.start);
                LONG age = exec_elapsed_time_int(&oldest.gtick);
                if (age > tally_queue_change_list_timeout) {
                    drop_oldest();
                    if (tally_debug() && (debug_output_verbosity & 0x80))
                        dbg_printf("\nTQ_ChgInsert(%s-%d):TX change event dropped from queue "
                                   "(age=%d) ",
                                   file, line, static_cast<int>(age));
                }
            }
        }
    }
    change_list_dump("update", line);
    tally_task_calls.calc_post(TEO_STATUS_CHANGE, file, line);
}

} // namespace

void _tally_queue_change_list_update(WORD tio, BYTE tiotype, const char *file, int line) {
    change_list_append(tio, tiotype, NULL_MEMIDX, file, line);
}

void _tally_queue_change_list_selection_update(WORD output, const char *file, int line) {
    change_list_append(output, TIOBJ_ROP, SELECTION_ONLY, file, line);
}

void _tally_queue_change_list_update2(WORD tio, BYTE tiotype, const char *file, int line) {
    _tally_queue_change_list_update(tio, tiotype, file, line);
}

namespace {

// One object's changes of a batch taken from the list.
struct PendingChange {
    DWORD index;
    BYTE type;
    bool selection; // every change of it was of its selection alone
};

} // namespace

void _tally_queue_change_list_execute(const char *file, int line) {
    tally_pass_hold pass;
    retry_refused(file, line);
    int cycles = 0;
    BOOL busy_warned = FALSE;
    for (;;) {
        QUEUE_START taken;
        {
            list_hold hold;
            taken = change_list;
            change_list.start = change_list.end = NULL_QINDEX;
            change_list_count = 0;
        }
        if (taken.start == NULL_QINDEX)
            break;
        if (++cycles > BUSY_CYCLES && !busy_warned) {
            busy_warned = TRUE;
            report_error(ERR_WARNING, "tally changes arrive faster than they are executed");
        }
        // Every entry leaves the list once executed: refused requests are kept on their own.
        // The entries of one object taken together are one execution, at its first place: it
        // reads the object as it is now, after every change they stand for, so the later ones
        // would only ask again what it asked (a burst of one output costs one walk). It is a
        // change of the selection alone only when each of them was.
        thread_local std::vector<PendingChange> batch;
        thread_local std::unordered_map<uint64_t, size_t> placed; // object -> its place in batch
        batch.clear();
        placed.clear();
        while (taken.start != NULL_QINDEX) {
            TALLY_QUEUE entry = {};
            MEMIDX at = taken.start;
            if (queueTally_forward(&entry, at) == at) {
                report_error(ERR_FATAL, "");
                break;
            }
            unqueueTally(nullptr, at, &taken.start, &taken.end);
            bool selection = entry.memidx == SELECTION_ONLY;
            auto [at_place, fresh] = placed.try_emplace(
                static_cast<uint64_t>(entry.type) << 32 | entry.index, batch.size());
            if (fresh)
                batch.push_back({entry.index, entry.type, selection});
            else
                batch[at_place->second].selection = batch[at_place->second].selection && selection;
        }
        for (const PendingChange &c : batch)
            _tally_queue_execute_change(static_cast<WORD>(c.index), c.type, c.selection, file,
                                        line);
        if (cycles >= MAX_CYCLES) {
            // What is left waits for the next execution, which this post brings.
            tally_task_calls.calc_post(TEO_STATUS_CHANGE, file, line);
            break;
        }
    }
    if (tally_queue_retry_count())
        tally_task_calls.pending_set();
    DWORD dropped;
    {
        list_hold hold;
        dropped = dropped_since_execute;
        dropped_since_execute = 0;
    }
    if (dropped) {
        char text[120];
        MySnprintf(text, sizeof text,
                   "tally change list overflowed: %u changes dropped, evaluating everything",
                   static_cast<unsigned>(dropped));
        report_error(ERR_WARNING, text);
        tally_task_calls.evaluation_refresh();
    }
}

BOOL _tally_queue_execute(WORD tiobj, BYTE tiotype, const char *file, int line) {
    return _tally_queue_execute_change(tiobj, tiotype, FALSE, file, line);
}

BOOL _tally_queue_execute_change(WORD tiobj, BYTE tiotype, BOOL selection, const char *file,
                                 int line) {
    // What the shift retires is freed once the dependants were asked: after a start-up the
    // first changes of a programme output would otherwise free an entry for every display that
    // reads it before asking the one whose answer moved.
    tally_queue_shift_retire(tiobj, tiotype);
    if (tiotype != TIOBJ_RIN && tiotype != TIOBJ_ROP && tiotype != TIOBJ_GPI &&
        tiotype != TIOBJ_VAR) {
        tally_queue_retired_release();
        return TRUE;
    }
    // The dependants are read first, then asked: a router input's or output's queue is read
    // under one hold of the router model's lock, which the evaluating tasks need meanwhile, and
    // the requests take the locks of the status devices and their drivers' queues.
    std::vector<tally_output_object> dependants;
    {
        std::unique_ptr<router_lock> hold;
        if (tiotype == TIOBJ_RIN || tiotype == TIOBJ_ROP)
            hold = std::make_unique<router_lock>();
        // A device that read of the output only whether one input is on it stands in the
        // output's index under that input: a change of the output's selection alone, with no
        // signal feeding what it selects now, asks only the devices whose answer it moved, and
        // the others stay as they are. Its registration in the queue is the index's to answer.
        // On the heap: a thread-local block this size would eat into every thread's small stack.
        thread_local std::vector<BYTE> selected(XPT_MAP_SIZE);
        bool direct =
            selection && tiotype == TIOBJ_ROP && trace_selection_direct(tiobj, selected.data());
        if (tiotype == TIOBJ_RIN || tiotype == TIOBJ_ROP) {
            // A router queue is read whole under the hold above, and its entries checked
            // against the index under one hold of its lock: after a start-up it holds an entry
            // for every display that reads the output, and a walk entry by entry took both
            // locks for each of them.
            thread_local std::vector<TALLY_QUEUE> entries;
            tally_queue_current_read(tiobj, tiotype, &entries);
            if (tiotype == TIOBJ_ROP) {
                tally_queue_members_unindexed(tiobj, entries, &dependants);
            } else {
                for (const TALLY_QUEUE &e : entries)
                    dependants.push_back({e.type, e.index});
            }
        } else {
            MEMIDX at = NULL_MEMIDX;
            DWORD too = 0;
            BYTE tootype = 0;
            MEMIDX next = NULL_MEMIDX;
            while (tally_queue_iterate_next(tiobj, tiotype, at, &next, &too, &tootype)) {
                dependants.push_back({tootype, too});
                if (next == NULL_MEMIDX)
                    break;
                at = next;
            }
        }
        if (tiotype == TIOBJ_ROP)
            tally_queue_member_changed(tiobj, direct ? selected.data() : nullptr, &dependants);
    }
    BOOL all_placed = TRUE;
    for (const tally_output_object &d : dependants)
        if (!_tally_queue_output_object_request_evaluate(d.index, d.type, file, line))
            all_placed = FALSE;
    tally_queue_retired_release();
    return all_placed;
}

BOOL _tally_queue_output_object_request_evaluate(DWORD too, BYTE tootype, const char *file,
                                                 int line) {
    BOOL placed = TRUE;
    switch (tootype) {
    case TOOBJ_UMD:
    case TOOBJ_GPO: {
        DWORD type = 0;
        PPORT pport = 0;
        WORD port_idx = 0xFFFF;
        statdev_evaluation_info(too, &type, &pport, &port_idx);
        placed = _statdev_evaluation_request(EXP_STATDEV, type, pport, port_idx, too, file, line);
        break;
    }
    case TOOBJ_ROC:
        if (too & ROC_BAD_BITS) {
            _report_error(ERR_FATAL, "", file, line, FALSE, FALSE);
            return FALSE;
        }
        tally_task_calls.single_evaluation(EXP_ROPC, too & 0xFFFF, file, line);
        break;
    case TOOBJ_BTN:
        comm_button_change_evaluation_request(EXP_BUTTON, static_cast<MEMIDX>(too));
        break;
    case TOOBJ_QEM:
        tally_hooks.qem_port_update(static_cast<WORD>(too));
        break;
    default:
        return TRUE;
    }
    retry_note(tootype, too, placed);
    return placed;
}

void tally_queue_evaluation_request(BYTE tootype, DWORD device_index) {
    switch (tootype) {
    case TOOBJ_UMD:
    case TOOBJ_GPO:
        tally_single_evaluation_request(EXP_STATDEV, device_index);
        break;
    case TOOBJ_ROC:
        tally_single_evaluation_request(EXP_ROPC, device_index);
        break;
    case TOOBJ_BTN:
    case TOOBJ_QEM:
        break;
    default:
        report_error(ERR_FATAL, "");
        break;
    }
}

BYTE tally_queue_output_object_type(WORD unit_type, DWORD device_index) {
    switch (unit_type) {
    case EXP_STATDEV:
        return tally_queue_status_device_object_type(device_index);
    case EXP_ROPC:
        return TOOBJ_ROC;
    case EXP_NULL:
    case EXP_ZEBTM:
    case EXP_RESOURCE:
        return TOOBJ_NULL;
    default:
        report_error(ERR_FATAL, "");
        return TOOBJ_NULL;
    }
}

DWORD tally_queue_change_list_count_get() {
    list_hold hold;
    return change_list_count;
}

WORD tally_queue_change_list_entries(TALLY_QUEUE *entries, WORD size) {
    list_hold hold;
    WORD n = 0;
    for (MEMIDX at = change_list.start; at != NULL_QINDEX;) {
        TALLY_QUEUE entry = {};
        MEMIDX next = queueTally_forward(&entry, at);
        if (entries && n < size)
            entries[n] = entry;
        n++;
        if (next == at)
            break;
        at = next;
    }
    return n;
}

WORD tally_queue_retry_count() {
    std::lock_guard<std::mutex> hold(retry_mutex);
    return static_cast<WORD>(retry_list.size());
}

void tally_queue_change_list_clear() {
    {
        list_hold hold;
        while (change_list.start != NULL_QINDEX)
            unqueueTally(nullptr, change_list.start, &change_list.start, &change_list.end);
        change_list_count = 0;
        dropped_since_execute = 0;
    }
    std::lock_guard<std::mutex> hold(retry_mutex);
    retry_list.clear();
}
