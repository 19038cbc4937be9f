// Tally dependency lists of router inputs and outputs, and the tally-area assignments of
// router outputs. Each input and output keeps two lists of tally output objects: the current
// list, which the tally engine walks after a change, and the update list, which collects the
// dependencies recorded since; a shift makes the update list current, so a walk never meets
// what is queued during it. The lists' nodes come from the tally queue pool.
#include "router/tallyq.h"

#include "comm/commvar.h"
#include "exec/report.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "queue/queuevalue.h"
#include "util/snprintf.h"

namespace {

constexpr WORD LIST_CURRENT = 0;
constexpr WORD LIST_UPDATE = 1;
constexpr int DEBUG_FLAG_TALLY_QUEUE_CHECKS = 0x6F; // "F - Tally Queue Checks"
constexpr DWORD NO_OBJECT = 0xFFFF;
constexpr WORD MAX_TALLY_TYPE_COUNT = NUM_TALLY_AREA * NUM_TALLY_TYPE_PER_AREA;
constexpr BYTE router_tta_bitlookup[NUM_TALLY_TYPE_PER_AREA] = {1, 2, 4, 8, 16, 32, 64, 128};

// The lists of an input or output; null when it is not in use. The caller holds the lock.
QUEUE_START *lists_of(bool output, MEMIDX index) {
    if (output) {
        ROUTER_OUTPUT *r = router_output_record(index);
        return r ? r->tally_queue : nullptr;
    }
    ROUTER_INPUT *r = router_input_record(index);
    return r ? r->tally_queue : nullptr;
}

MEMIDX queue_append(bool output, MEMIDX index, DWORD object, BYTE type) {
    router_lock lock;
    QUEUE_START *lists = lists_of(output, index);
    if (!lists)
        return NULL_MEMIDX;
    QUEUE_START &update = lists[LIST_UPDATE];
    TALLY_QUEUE entry = {};
    entry.type = type;
    entry.index = object;
    entry.memidx = NULL_MEMIDX;
    queueTally_after(&entry, update.end, &update.start, &update.end);
    if (debug_flag[DEBUG_FLAG_TALLY_QUEUE_CHECKS] && !queueTally_search(&entry, update.start)) {
        if (debug_output_verbosity & 1)
            report_error(ERR_FATAL, "");
        else
            report_error(ERR_SOFTWARE, "Item missing from tally queue");
    }
    return update.start;
}

BOOL queued(bool output, MEMIDX index, DWORD object, BYTE type) {
    router_lock lock;
    QUEUE_START *lists = lists_of(output, index);
    if (!lists)
        return FALSE;
    TALLY_QUEUE entry = {};
    entry.type = type;
    entry.index = object;
    return queueTally_search(&entry, lists[LIST_UPDATE].start);
}

// Unlinks and frees every entry of one list.
void list_free(QUEUE_START &list) {
    while (list.start != NULL_MEMIDX)
        if (!unqueueTally(nullptr, list.start, &list.start, &list.end))
            break;
}

// The update list becomes the current one; the current list is handed back unlinked from the
// input or output, for the caller to free. Freeing it here, under the router model's lock,
// held that lock for a walk of every entry: after a start-up, the first changes of a
// programme output freed one entry for every display that reads it, while the readers and the
// evaluating ports waited for the lock.
void shift_out(bool output, MEMIDX index, QUEUE_START *retired) {
    retired->start = retired->end = NULL_MEMIDX;
    router_lock lock;
    QUEUE_START *lists = lists_of(output, index);
    if (!lists)
        return;
    // Exclusively for the whole swap, so that no entry is appended to a list half moved.
    queueTally_lockw();
    *retired = lists[LIST_CURRENT];
    lists[LIST_CURRENT] = lists[LIST_UPDATE];
    lists[LIST_UPDATE].start = lists[LIST_UPDATE].end = NULL_MEMIDX;
    if (output)
        router_output_record(index)->tq_state = TRUE;
    else
        router_input_record(index)->tq_state = TRUE;
    queueTally_unlockw();
}

MEMIDX shift(bool output, MEMIDX index) {
    QUEUE_START retired;
    shift_out(output, index, &retired);
    router_tally_list_release(&retired);
    return index;
}

// Copies every entry of the current list to entries, under one hold of the model and of the
// node pool. FALSE when the input or output is not in use.
BOOL current_read(bool output, MEMIDX index, std::vector<TALLY_QUEUE> *entries) {
    entries->clear();
    router_lock lock;
    QUEUE_START *lists = lists_of(output, index);
    if (!lists)
        return FALSE;
    // Corrupt links: a walk would never end.
    if (!queueTally_read_all(lists[LIST_CURRENT].start, entries))
        report_error(ERR_FATAL, "");
    return TRUE;
}

// Reads one entry of a list: the first with position NULL_MEMIDX, else the one at position.
// FALSE, with the neutral values written, when there is no entry to read.
BOOL next(bool output, WORD list, MEMIDX index, MEMIDX position, MEMIDX *following, DWORD *object,
          BYTE *type) {
    router_lock lock;
    MEMIDX at = NULL_MEMIDX;
    if (list <= LIST_UPDATE) {
        if (QUEUE_START *lists = lists_of(output, index))
            at = position == NULL_MEMIDX ? lists[list].start : position;
    }
    if (at == NULL_MEMIDX) {
        if (following)
            *following = NULL_MEMIDX;
        if (object)
            *object = NO_OBJECT;
        if (type)
            *type = 0;
        return FALSE;
    }
    TALLY_QUEUE entry = {};
    MEMIDX after = queueTally_forward(&entry, at);
    if (after == at) {
        // An entry linked to itself: the list is corrupt, and a walk would never end.
        report_error(ERR_FATAL, "");
        after = NULL_MEMIDX;
    }
    if (following)
        *following = after;
    if (object)
        *object = entry.index;
    if (type)
        *type = entry.type;
    return TRUE;
}

void unqueue_current(bool output, MEMIDX index, MEMIDX position) {
    if (position == NULL_MEMIDX)
        return;
    router_lock lock;
    QUEUE_START *lists = lists_of(output, index);
    if (!lists || lists[LIST_CURRENT].start == NULL_MEMIDX)
        return;
    QUEUE_START &current = lists[LIST_CURRENT];
    unqueueTally(nullptr, position, &current.start, &current.end);
}

MEMIDX dump(bool output, WORD list, MEMIDX index, MEMIDX position, char *buffer, WORD size) {
    if (buffer && size)
        buffer[0] = 0;
    {
        router_lock lock;
        if (!lists_of(output, index))
            return NULL_MEMIDX;
    }
    MEMIDX following = NULL_MEMIDX;
    DWORD object = 0;
    BYTE type = 0;
    if (!next(output, list, index, position, &following, &object, &type) || !buffer || size == 0)
        return following;
    if (type < NUM_TALLY_OBJECT_TYPE) {
        const char *type_name =
            router_hooks.tally_queue_type_name ? router_hooks.tally_queue_type_name(type) : nullptr;
        char object_name[IO_NAME_SIZE * 2] = {};
        if (router_hooks.tally_output_object_name)
            router_hooks.tally_output_object_name(object, type, object_name, sizeof object_name);
        object_name[sizeof object_name - 1] = 0;
        MySnprintf(buffer, size, "%s:%s", type_name ? type_name : "", object_name);
    } else {
        MySnprintf(buffer, size, "%d:%lu", type, static_cast<unsigned long>(object));
    }
    return following;
}

// The tally-area record of an output, or null (reported) for an area, type or output that
// does not exist. The caller holds the lock.
ROUTER_OUTPUT *area_output(MEMIDX output, WORD tally_area, WORD tally_type) {
    if (tally_area >= NUM_TALLY_AREA || tally_type >= NUM_TALLY_TYPE_PER_AREA) {
        dbg_printf("\ntally area %u type %u refused (opidx=%d) ", tally_area, tally_type, output);
        report_error(ERR_WARNING, "Tally area or type out of range");
        return nullptr;
    }
    ROUTER_OUTPUT *r = router_output_record(output);
    if (!r)
        report_error(ERR_WARNING, "Tally area of an unknown router output");
    return r;
}

// The flag must be set exactly while the count is not 0.
void area_consistency(const ROUTER_OUTPUT *r, const char *text) {
    bool flagged = (r->flags & RO_FLAG_TLYA_DEST) != 0;
    if (flagged != (r->tally_type_count != 0))
        report_error(ERR_WARNING, text);
}

} // namespace

// ---- Dependency lists ----

MEMIDX router_input_tally_queue(MEMIDX input, DWORD index, BYTE type) {
    return queue_append(false, input, index, type);
}
MEMIDX router_output_tally_queue(MEMIDX output, DWORD index, BYTE type) {
    return queue_append(true, output, index, type);
}

BOOL router_input_tally_object_queued(MEMIDX input, DWORD index, BYTE type) {
    return queued(false, input, index, type);
}
BOOL router_output_tally_object_queued(MEMIDX output, DWORD index, BYTE type) {
    return queued(true, output, index, type);
}

MEMIDX router_input_tally_queue_shift(MEMIDX input) {
    return shift(false, input);
}
MEMIDX router_output_tally_queue_shift(MEMIDX output) {
    return shift(true, output);
}

void router_input_tally_queue_shift_out(MEMIDX input, QUEUE_START *retired) {
    shift_out(false, input, retired);
}
void router_output_tally_queue_shift_out(MEMIDX output, QUEUE_START *retired) {
    shift_out(true, output, retired);
}

void router_tally_list_release(QUEUE_START *list) {
    // Unlinked from its owner, the list is no one else's: each node is freed under the pool's
    // own lock alone, so that a registration meanwhile waits for one node, not the list.
    while (list->start != NULL_MEMIDX)
        if (!unqueueTally(nullptr, list->start, &list->start, &list->end))
            break;
    list->start = list->end = NULL_MEMIDX;
}

BOOL router_input_tally_current_read(MEMIDX input, std::vector<TALLY_QUEUE> *entries) {
    return current_read(false, input, entries);
}
BOOL router_output_tally_current_read(MEMIDX output, std::vector<TALLY_QUEUE> *entries) {
    return current_read(true, output, entries);
}

BOOL router_input_tally_next(WORD list, MEMIDX input, MEMIDX position, MEMIDX *following,
                             DWORD *index, BYTE *type) {
    return next(false, list, input, position, following, index, type);
}
BOOL router_IO_tally_next(WORD list, MEMIDX output, MEMIDX position, MEMIDX *following,
                          DWORD *index, BYTE *type) {
    return next(true, list, output, position, following, index, type);
}

BOOL router_input_tally_iterate_next(MEMIDX input, MEMIDX position, MEMIDX *following, DWORD *index,
                                     BYTE *type) {
    return next(false, LIST_CURRENT, input, position, following, index, type);
}
BOOL router_output_tally_iterate_next(MEMIDX output, MEMIDX position, MEMIDX *following,
                                      DWORD *index, BYTE *type) {
    return next(true, LIST_CURRENT, output, position, following, index, type);
}
BOOL router_input_tally_update_next(MEMIDX input, MEMIDX position, MEMIDX *following, DWORD *index,
                                    BYTE *type) {
    return next(false, LIST_UPDATE, input, position, following, index, type);
}
BOOL router_output_tally_update_next(MEMIDX output, MEMIDX position, MEMIDX *following,
                                     DWORD *index, BYTE *type) {
    return next(true, LIST_UPDATE, output, position, following, index, type);
}

void router_input_tally_unqueue(MEMIDX input, MEMIDX position) {
    unqueue_current(false, input, position);
}
void router_output_tally_unqueue(MEMIDX output, MEMIDX position) {
    unqueue_current(true, output, position);
}

MEMIDX router_IO_tally_dump(WORD list, MEMIDX input, MEMIDX position, char *buffer, WORD size) {
    return dump(false, list, input, position, buffer, size);
}
MEMIDX router_output_tally_dump(WORD list, MEMIDX output, MEMIDX position, char *buffer,
                                WORD size) {
    return dump(true, list, output, position, buffer, size);
}
MEMIDX router_input_tally_iterate_dump(MEMIDX input, MEMIDX position, char *buffer, WORD size) {
    return dump(false, LIST_CURRENT, input, position, buffer, size);
}
MEMIDX router_input_tally_update_dump(MEMIDX input, MEMIDX position, char *buffer, WORD size) {
    return dump(false, LIST_UPDATE, input, position, buffer, size);
}
MEMIDX router_output_tally_iterate_dump(MEMIDX output, MEMIDX position, char *buffer, WORD size) {
    return dump(true, LIST_CURRENT, output, position, buffer, size);
}
MEMIDX router_output_tally_update_dump(MEMIDX output, MEMIDX position, char *buffer, WORD size) {
    return dump(true, LIST_UPDATE, output, position, buffer, size);
}

void router_input_tally_queue_button_evaluate(MEMIDX input) {
    comm_single_button_evaluate(input);
}

void router_io_tally_queues_release(QUEUE_START *lists) {
    if (!lists)
        return;
    queueTally_lockw();
    list_free(lists[LIST_CURRENT]);
    list_free(lists[LIST_UPDATE]);
    queueTally_unlockw();
}

// ---- Tally areas ----

BOOL router_output_tally_area_set(MEMIDX output, WORD tally_area, WORD tally_type) {
    router_lock lock;
    ROUTER_OUTPUT *r = area_output(output, tally_area, tally_type);
    if (!r)
        return FALSE;
    area_consistency(r, "Tally area asssignment error");
    BYTE bit = router_tta_bitlookup[tally_type];
    if (r->tally_type_assignment[tally_area] & bit)
        return FALSE;
    r->tally_type_assignment[tally_area] |= bit;
    if (++r->tally_type_count > MAX_TALLY_TYPE_COUNT)
        report_error(ERR_WARNING, "Tally area asssignment error");
    r->flags |= RO_FLAG_TLYA_DEST;
    return TRUE;
}

BOOL router_output_tally_area_get(MEMIDX output, WORD tally_area, WORD tally_type) {
    router_lock lock;
    ROUTER_OUTPUT *r = area_output(output, tally_area, tally_type);
    return r && (r->tally_type_assignment[tally_area] & router_tta_bitlookup[tally_type]) ? TRUE
                                                                                          : FALSE;
}

BOOL router_output_tally_area_clear(MEMIDX output, WORD tally_area, WORD tally_type) {
    router_lock lock;
    ROUTER_OUTPUT *r = area_output(output, tally_area, tally_type);
    if (!r)
        return FALSE;
    area_consistency(r, "Tally area de-asssignment error");
    BYTE bit = router_tta_bitlookup[tally_type];
    if (!(r->tally_type_assignment[tally_area] & bit))
        return FALSE;
    r->tally_type_assignment[tally_area] &= static_cast<BYTE>(~bit);
    if (r->tally_type_count) {
        if (--r->tally_type_count == 0)
            r->flags &= ~RO_FLAG_TLYA_DEST;
    } else {
        report_error(ERR_WARNING, "Tally area de-asssignment error");
    }
    return TRUE;
}

BOOL router_output_tally_area_check(MEMIDX output) {
    router_lock lock;
    const ROUTER_OUTPUT *r = router_output_record(output);
    if (!r)
        return FALSE;
    area_consistency(r, "Tally area check error");
    return r->tally_type_count != 0;
}
