// The new-output queue of the PESA readers: outputs waiting for their first status request,
// each marked in one of its driver words while it waits.
#pragma once

#include "port/win32.h"
#include "readers/readtask.h"
#include "router/router.h"
#include "router/xpt.h"

// The port records have cs_new_bus (held over the queue, never over a call into the router
// model, which calls the readers' init_fnc under a lock of its own), new_bus (of READER_KEPT),
// new_bus_head and new_bus_count by these names; router is the port's router and word the driver
// word that marks a waiting output. An entry is the record it was queued for, never the index
// alone: an output destroyed while it waits gives its index to the next record made, of this
// router or another, whose own word is left alone.

// Queues output of router and marks it: FALSE when the queue is full (then it is not marked).
// An index that is not one of router's outputs (any more) is dropped: TRUE, nothing queued.
template <typename PORT> BOOL pesa_new_bus_put(PORT *p, MEMIDX router, MEMIDX output, WORD word) {
    READER_KEPT kept = reader_output_keep(router, output);
    if (kept.serial == 0)
        return TRUE;
    BOOL queued = reader_event_put(&p->cs_new_bus, p->new_bus, &p->new_bus_head, &p->new_bus_count,
                                   kept, nullptr);
    if (queued)
        reader_output_kept_word_set(kept, word, 1);
    return queued;
}

// The oldest queued entry, taken from the queue; index NULL_MEMIDX when none waits.
template <typename PORT> READER_KEPT pesa_new_bus_pop(PORT *p) {
    READER_KEPT kept = {NULL_MEMIDX, 0};
    reader_event_get(&p->cs_new_bus, p->new_bus, &p->new_bus_head, &p->new_bus_count, &kept);
    return kept;
}

// The first queued output still the record it was queued for and still marked, its mark
// cleared; outputs answered while they waited (their mark cleared) and outputs destroyed are
// passed over. NULL_MEMIDX when none is left.
template <typename PORT> MEMIDX pesa_new_bus_take(PORT *p, WORD word) {
    for (READER_KEPT k; (k = pesa_new_bus_pop(p)).index != NULL_MEMIDX;)
        if (WORD mark = 0; reader_output_kept_word_take(k, word, &mark) && mark)
            return k.index;
    return NULL_MEMIDX;
}

// An output answered: its mark cleared, so that the queue passes it over when it comes to the
// front. Only while the index is still the record answered, in the hold that clears it: a record
// made at the index since keeps its own mark.
inline void pesa_new_bus_forget(const ROUTER_KEPT &output, WORD word) {
    WORD mark = 0;
    reader_output_kept_word_take(READER_KEPT{output.index, output.serial}, word, &mark);
}

// The queue emptied, the marks of the records still its own cleared: a reader of the router set
// up later (of this model or another that reads the word) finds no output marked as waiting.
template <typename PORT> void pesa_new_bus_empty(PORT *p, WORD word) {
    for (READER_KEPT k; (k = pesa_new_bus_pop(p)).index != NULL_MEMIDX;)
        reader_output_kept_word_set(k, word, 0);
}

// Whether any output waits in the queue.
template <typename PORT> BOOL pesa_new_bus_waiting(PORT *p) {
    EnterCriticalSection(&p->cs_new_bus);
    BOOL waiting = p->new_bus_count != 0;
    LeaveCriticalSection(&p->cs_new_bus);
    return waiting;
}
