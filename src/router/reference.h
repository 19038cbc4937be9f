// Reference lists: the typed back-references (REFERENCE elements of the reference pool) that
// routers and signals keep in a queue of their own. One walk serves every owner; the owner's
// head is asked for again after each change, since the owner's pool may move meanwhile.
#pragma once

#include "router/router.h"

// The reference element in use, or null; the caller holds gate_reference.
REFERENCE *reference_record(MEMIDX element);
// The list head of an owner, or null when the owner is gone.
typedef QUEUE_START *(*REFERENCE_HEAD)(MEMIDX owner);
// Appends a reference of type to index at the end of the owner's list; FALSE when no element
// or queue node can be had (nothing is left behind). The caller holds the model's lock.
BOOL reference_list_append(REFERENCE_HEAD head, MEMIDX owner, MEMIDX index, REFERENCE_TYPE type);
// Takes off the owner's list, and frees, every entry for which drop answers TRUE. A list
// linked to itself is a fatal report (the queue pool is corrupt). The caller holds the model's
// lock.
void reference_list_drop(REFERENCE_HEAD head, MEMIDX owner,
                         BOOL (*drop)(const REFERENCE &ref, void *context), void *context);
// The same with any callable.
template <class F> void reference_list_drop(REFERENCE_HEAD head, MEMIDX owner, F drop) {
    reference_list_drop(
        head, owner,
        [](const REFERENCE &ref, void *context) -> BOOL {
            return (*static_cast<F *>(context))(ref) ? TRUE : FALSE;
        },
        &drop);
}
// Calls visit with a copy of each entry of the list, in its order, until visit answers FALSE or
// the list ends; a list linked to itself ends the walk. The caller holds the model's lock.
void reference_list_walk(const QUEUE_START &list,
                         BOOL (*visit)(const REFERENCE &ref, void *context), void *context);
// The same with any callable.
template <class F> void reference_list_walk(const QUEUE_START &list, F visit) {
    reference_list_walk(
        list,
        [](const REFERENCE &ref, void *context) -> BOOL {
            return (*static_cast<F *>(context))(ref) ? TRUE : FALSE;
        },
        &visit);
}
