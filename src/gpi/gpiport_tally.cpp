// The two dependency lists of every GPI channel: the output objects found to read the channel
// up to its last change (iteration list) and those recorded since (update list), kept in the
// tally engine's queue pool; and the text dumps of the tally-queue debug page.
#include <cstdio>

#include "exec/report.h"
#include "gpi/gpiport.h"
#include "log/logger.h"
#include "queue/queuevalue.h"
#include "tally/tally.h"
#include "util/snprintf.h"

namespace {

// [channel][TQ_ITERATE], [channel][TQ_UPDATE]; changed under the queue pool's locks.
QUEUE_START tally_queue[MAX_GPI_IO][2];

// Both ends of a list are none together or valid together.
void check(WORD channel) {
    for (const QUEUE_START &q : tally_queue[channel])
        if ((q.start == NULL_QINDEX) != (q.end == NULL_QINDEX))
            report_error(ERR_FATAL, "GPI tally queue corrupt");
}

} // namespace

void gpiport_tally_queues_clear() {
    for (auto &lists : tally_queue)
        lists[0] = lists[1] = {NULL_QINDEX, NULL_QINDEX};
}

MEMIDX gpiport_gpi_input_tally_queue(WORD channel, DWORD tooindex, BYTE tootype) {
    if (!tally_output_object_validate(tootype))
        return NULL_QINDEX;
    if (channel >= MAX_GPI_IO) {
        report_error(ERR_SOFTWARE, "GPI input value out of range");
        return NULL_QINDEX;
    }
    queueTally_lockw();
    check(channel);
    QUEUE_START &update = tally_queue[channel][TQ_UPDATE];
    TALLY_QUEUE entry = {};
    entry.type = tootype;
    entry.index = tooindex;
    entry.memidx = NULL_MEMIDX;
    queueTally_after(&entry, update.end, &update.start, &update.end);
    check(channel);
    MEMIDX at = update.end;
    queueTally_unlockw();
    return at;
}

BOOL gpiport_gpi_input_tally_object_queued(WORD channel, DWORD tooindex, BYTE tootype) {
    if (channel >= MAX_GPI_IO) {
        report_error(ERR_SOFTWARE, "GPI input value out of range");
        return FALSE;
    }
    TALLY_QUEUE entry = {};
    entry.type = tootype;
    entry.index = tooindex;
    queueTally_lockw();
    BOOL found = queueTally_search(&entry, tally_queue[channel][TQ_UPDATE].start);
    queueTally_unlockw();
    return found;
}

void gpiport_gpi_input_tally_queue_shift(WORD channel) {
    if (channel >= MAX_GPI_IO) {
        report_error(ERR_SOFTWARE, "GPI input value out of range");
        return;
    }
    queueTally_lockw();
    check(channel);
    QUEUE_START &current = tally_queue[channel][TQ_ITERATE];
    while (current.start != NULL_QINDEX)
        if (!unqueueTally(nullptr, current.start, &current.start, &current.end))
            break;
    current = tally_queue[channel][TQ_UPDATE];
    tally_queue[channel][TQ_UPDATE] = {NULL_QINDEX, NULL_QINDEX};
    check(channel);
    queueTally_unlockw();
}

BOOL gpiport_gpi_input_tally_next(WORD list, WORD channel, MEMIDX qindex, MEMIDX *next,
                                  DWORD *tooindex, BYTE *tootype) {
    if (next)
        *next = NULL_QINDEX;
    if (tootype)
        *tootype = 0;
    if (tooindex)
        *tooindex = 0xFFFFFFFF;
    if (channel >= MAX_GPI_IO || list > 1) {
        report_error(ERR_SOFTWARE, "GPI input value out of range");
        return FALSE;
    }
    queueTally_lockw();
    MEMIDX at = qindex == NULL_QINDEX ? tally_queue[channel][list].start : qindex;
    if (at == NULL_QINDEX) {
        queueTally_unlockw();
        return FALSE;
    }
    TALLY_QUEUE entry = {};
    MEMIDX after = queueTally_forward(&entry, at);
    queueTally_unlockw();
    if (after == at) {
        report_error(ERR_FATAL, "GPI tally queue loops");
        after = NULL_QINDEX;
    }
    if (next)
        *next = after;
    if (tooindex)
        *tooindex = entry.index;
    if (tootype)
        *tootype = entry.type;
    return TRUE;
}

BOOL gpiport_gpi_input_tally_iterate_next(WORD channel, MEMIDX qindex, MEMIDX *next,
                                          DWORD *tooindex, BYTE *tootype) {
    return gpiport_gpi_input_tally_next(TQ_ITERATE, channel, qindex, next, tooindex, tootype);
}

BOOL gpiport_gpi_input_tally_update_next(WORD channel, MEMIDX qindex, MEMIDX *next, DWORD *tooindex,
                                         BYTE *tootype) {
    return gpiport_gpi_input_tally_next(TQ_UPDATE, channel, qindex, next, tooindex, tootype);
}

MEMIDX gpiport_tally_dump(WORD list, WORD channel, MEMIDX qindex, char *text, WORD length) {
    MEMIDX next = NULL_QINDEX;
    DWORD index = 0;
    BYTE type = 0;
    if (!gpiport_gpi_input_tally_next(list, channel, qindex, &next, &index, &type))
        return next;
    if (!text || length == 0)
        return next;
    if (type > 10) {
        MySnprintf(text, length, "%d:%d", type, static_cast<int>(index));
    } else {
        char name[100] = {};
        tally_output_object_name(index, type, name, sizeof name);
        MySnprintf(text, length, "%s:%s", tally_queue_type_name(type), name);
    }
    return next;
}

MEMIDX gpiport_tally_iterate_dump(WORD channel, MEMIDX qindex, char *text, WORD length) {
    return gpiport_tally_dump(TQ_ITERATE, channel, qindex, text, length);
}

MEMIDX gpiport_tally_update_dump(WORD channel, MEMIDX qindex, char *text, WORD length) {
    return gpiport_tally_dump(TQ_UPDATE, channel, qindex, text, length);
}

void gpiport_tally_queue_test(const char *text, WORD channel, int line) {
    if (channel >= MAX_GPI_IO) {
        dbg_printf("\n%s GPI channel %d out of range (line %d) ", text ? text : "", channel, line);
        report_error(ERR_SOFTWARE, "GPI input value out of range");
        return;
    }
    queueTally_lockw();
    check(channel);
    queueTally_unlockw();
}

void gpiport_tally_bind() {
    gpiport_tally_queues_clear();
    TALLY_GPI_HOOKS hooks = {};
    hooks.tally_queue = gpiport_gpi_input_tally_queue;
    hooks.tally_object_queued = gpiport_gpi_input_tally_object_queued;
    hooks.tally_queue_shift = gpiport_gpi_input_tally_queue_shift;
    hooks.tally_iterate_next = gpiport_gpi_input_tally_iterate_next;
    hooks.tally_update_next = gpiport_gpi_input_tally_update_next;
    hooks.input_read = gpiport_input_read;
    hooks.input_toggle_read = gpiport_input_toggle_read;
    hooks.input_change_flag_read = gpiport_input_change_flag_read;
    hooks.input_status_reset = gpiport_input_status_reset;
    hooks.input_select_group_read = gpiport_input_select_group_read;
    hooks.input_mixer_group_read = gpiport_input_mixer_group_read;
    tally_gpi_hooks_register(&hooks);
}
