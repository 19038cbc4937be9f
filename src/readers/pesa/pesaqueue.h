// The new-output queue of the PESA readers: outputs waiting for their first status request,
// each marked in one of its driver words while it waits.
#pragma once

#include "port/win32.h"
#include "readers/readtask.h"
#include "router/router.h"

// The port records have cs_new_bus (held over the queue, never over a call into the router
// model, which calls the readers' init_fnc under a lock of its own), new_bus, new_bus_head and
// new_bus_count by these names; word is the driver word that marks a waiting output.

// Queues output and marks it: FALSE when the queue is full (then it is not marked).
template <typename PORT> BOOL pesa_new_bus_put(PORT *p, MEMIDX output, WORD word) {
    BOOL queued = reader_event_put(&p->cs_new_bus, p->new_bus, &p->new_bus_head, &p->new_bus_count,
                                   output, nullptr);
    if (queued)
        reader_output_word_set(output, word, 1);
    return queued;
}

// The oldest queued output, taken from the queue; NULL_MEMIDX when none waits.
template <typename PORT> MEMIDX pesa_new_bus_pop(PORT *p) {
    MEMIDX o = NULL_MEMIDX;
    reader_event_get(&p->cs_new_bus, p->new_bus, &p->new_bus_head, &p->new_bus_count, &o);
    return o;
}

// The first queued output still marked, its mark cleared; outputs answered while they waited
// (their mark cleared) are passed over. NULL_MEMIDX when none is left.
template <typename PORT> MEMIDX pesa_new_bus_take(PORT *p, WORD word) {
    for (MEMIDX o; (o = pesa_new_bus_pop(p)) != NULL_MEMIDX;)
        if (reader_output_word(o, word)) {
            reader_output_word_set(o, word, 0);
            return o;
        }
    return NULL_MEMIDX;
}

// An output answered: its mark cleared, so that the queue passes it over when it comes to the
// front.
inline void pesa_new_bus_forget(MEMIDX output, WORD word) {
    if (reader_output_word(output, word))
        reader_output_word_set(output, word, 0);
}

// Whether any output waits in the queue.
template <typename PORT> BOOL pesa_new_bus_waiting(PORT *p) {
    EnterCriticalSection(&p->cs_new_bus);
    BOOL waiting = p->new_bus_count != 0;
    LeaveCriticalSection(&p->cs_new_bus);
    return waiting;
}
