// Reference lists of routers and signals: append, and the walk that takes entries off.
#include "router/reference.h"

#include "exec/report.h"
#include "exec/rws.h"
#include "memory/pgmmem.h"

namespace {

constexpr WORD REFERENCE_WALK_LIMIT = 0xFFFF; // more steps than a reference list can have

} // namespace

BOOL reference_list_append(REFERENCE_HEAD head, MEMIDX owner, MEMIDX index, REFERENCE_TYPE type) {
    if (!head(owner))
        return FALSE;
    MEMIDX element = array_element_assign(atp_reference);
    if (element == NULL_MEMIDX)
        return FALSE;
    rws_lockw(&gate_reference);
    REFERENCE *ref = reference_record(element);
    if (ref) {
        ref->type = type;
        ref->index = index;
    }
    rws_unlockw(&gate_reference);
    QUEUE_START *list = head(owner);
    if (!ref || !list || !queue_after(element, list->end, &list->start, &list->end)) {
        array_element_delete(atp_reference, element);
        return FALSE;
    }
    return TRUE;
}

void reference_list_drop(REFERENCE_HEAD head, MEMIDX owner,
                         BOOL (*drop)(const REFERENCE &ref, void *context), void *context) {
    QUEUE_START *list = head(owner);
    WORD pos = list ? list->start : NULL_MEMIDX;
    for (WORD guard = 0; pos != NULL_MEMIDX && guard < REFERENCE_WALK_LIMIT; guard++) {
        WORD element = NULL_MEMIDX;
        WORD next = queue_forward(&element, pos);
        if (next == pos) {
            report_error(ERR_FATAL, ""); // a list linked to itself: the queue pool is corrupt
            return;
        }
        REFERENCE ref{REF_NULL, NULL_MEMIDX};
        rws_lockw(&gate_reference);
        if (const REFERENCE *r = reference_record(element))
            ref = *r;
        rws_unlockw(&gate_reference);
        if (drop(ref, context)) {
            rws_lockw(&gate_reference);
            if (reference_record(element))
                array_element_delete(atp_reference, element);
            rws_unlockw(&gate_reference);
            if ((list = head(owner)) == nullptr)
                return;
            unqueue(nullptr, pos, &list->start, &list->end);
        }
        pos = next;
    }
}

void reference_list_walk(const QUEUE_START &list,
                         BOOL (*visit)(const REFERENCE &ref, void *context), void *context) {
    WORD pos = list.start;
    for (WORD guard = 0; pos != NULL_MEMIDX && guard < REFERENCE_WALK_LIMIT; guard++) {
        WORD element = NULL_MEMIDX;
        WORD next = queue_forward(&element, pos);
        REFERENCE ref{REF_NULL, NULL_MEMIDX};
        rws_lockw(&gate_reference);
        if (const REFERENCE *r = reference_record(element))
            ref = *r;
        rws_unlockw(&gate_reference);
        if (!visit(ref, context) || next == pos)
            return;
        pos = next;
    }
}
