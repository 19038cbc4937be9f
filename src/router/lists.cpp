// The driver lists of a router (its outputs, its inputs, its outputs under control), each with
// eight cursors lent to drivers by user number so that one reader's walk never disturbs
// another's; the driver information words of routers, outputs and inputs; the small accessors
// of a router's flags, port index, class, addresses and owning unit.
#include "router/lists.h"

#include "exec/report.h"
#include "memory/pgmmem.h"
#include "router/rdef.h"
#include "router/take.h"

namespace {

// One of a router's three lists as the walks see it: the queue, its cursors and the stack of
// free user numbers. Built from the record under the lock, so its pointers are fresh.
struct driver_list {
    QUEUE_START *queue;
    MEMIDX *cursor;   // NUM_LIST_USERS entries
    WORD *free_users; // NUM_LIST_USERS entries
    WORD *free_count;
};

enum class list_kind { output, input, ctrl_output };

driver_list list_of(ROUTER *r, list_kind kind) {
    switch (kind) {
    case list_kind::input:
        return {&r->input_list, r->next_input, r->iplistfreelist, &r->iplisttop};
    case list_kind::ctrl_output:
        return {&r->ctrl_output_list, r->ctrl_next_output, r->ctrloplistfreelist,
                &r->ctrloplisttop};
    case list_kind::output:
        break;
    }
    return {&r->output_list, r->next_output, r->oplistfreelist, &r->oplisttop};
}

// A free user number (the last one given back comes out first), NUM_LIST_USERS when none.
WORD list_register(MEMIDX router, list_kind kind) {
    router_lock lock;
    ROUTER *r = router_record(router);
    if (!r)
        return NUM_LIST_USERS;
    driver_list list = list_of(r, kind);
    if (*list.free_count == 0 || *list.free_count > NUM_LIST_USERS)
        return NUM_LIST_USERS;
    --*list.free_count;
    return list.free_users[*list.free_count];
}

// Gives the user number back; its cursor stays where it stood. A number that is out of range
// or already free is refused, so one number is never lent to two walkers.
void list_unregister(WORD user, MEMIDX router, list_kind kind) {
    if (user >= NUM_LIST_USERS) {
        report_error(ERR_SOFTWARE, "");
        return;
    }
    router_lock lock;
    ROUTER *r = router_record(router);
    if (!r)
        return;
    driver_list list = list_of(r, kind);
    if (*list.free_count >= NUM_LIST_USERS)
        return;
    for (WORD i = 0; i < *list.free_count; i++) {
        if (list.free_users[i] == user) {
            report_error(ERR_SOFTWARE, "Router list user released twice");
            return;
        }
    }
    list.free_users[*list.free_count] = user;
    ++*list.free_count;
}

// A walk with a user number no registration handed out has no cursor: reported, and it gets
// no element (never index 0, which is some other router's output).
bool user_valid(WORD user) {
    if (user < NUM_LIST_USERS)
        return true;
    report_error(ERR_SOFTWARE, "Router list user out of range");
    return false;
}

// Circular walk: the element at the cursor (the head for a cursor that stands nowhere); the
// cursor moves to the next element, back to the head after the last.
MEMIDX list_next(WORD user, MEMIDX router, list_kind kind) {
    if (!user_valid(user))
        return NULL_MEMIDX;
    router_lock lock;
    ROUTER *r = router_record(router);
    if (!r)
        return NULL_MEMIDX;
    driver_list list = list_of(r, kind);
    if (list.queue->start == NULL_QINDEX)
        return NULL_MEMIDX;
    WORD at = list.cursor[user] == NULL_MEMIDX ? list.queue->start : list.cursor[user];
    WORD element = NULL_MEMIDX;
    WORD next = queue_forward(&element, at);
    list.cursor[user] = next == NULL_QINDEX ? list.queue->start : next;
    return element;
}

// What list_next would return, without moving the cursor.
MEMIDX list_current(WORD user, MEMIDX router, list_kind kind) {
    if (!user_valid(user))
        return NULL_MEMIDX;
    router_lock lock;
    ROUTER *r = router_record(router);
    if (!r)
        return NULL_MEMIDX;
    driver_list list = list_of(r, kind);
    if (list.queue->start == NULL_QINDEX)
        return NULL_MEMIDX;
    WORD at = list.cursor[user] == NULL_MEMIDX ? list.queue->start : list.cursor[user];
    WORD element = NULL_MEMIDX;
    queue_forward(&element, at);
    return element;
}

// Single pass; with check_changed only the outputs whose control changed (their change flag
// is cleared as they are handed out).
MEMIDX list_scan(WORD user, MEMIDX router, BOOL firstcall, list_kind kind, bool check_changed) {
    if (!user_valid(user))
        return NULL_MEMIDX;
    router_lock lock;
    ROUTER *r = router_record(router);
    if (!r)
        return NULL_MEMIDX;
    driver_list list = list_of(r, kind);
    if (list.queue->start == NULL_QINDEX)
        return NULL_MEMIDX;
    WORD at = firstcall ? list.queue->start : list.cursor[user];
    while (at != NULL_QINDEX) {
        WORD element = NULL_MEMIDX;
        list.cursor[user] = queue_forward(&element, at);
        if (!check_changed)
            return element;
        if (roc_output_change_flag(element, FALSE, FALSE)) {
            roc_output_change_flag(element, TRUE, FALSE);
            return element;
        }
        // Output control ran under the lock: fetch the record again.
        r = router_record(router);
        if (!r)
            return NULL_MEMIDX;
        list = list_of(r, kind);
        at = list.cursor[user];
    }
    return NULL_MEMIDX;
}

// Whether the list has any entry.
BOOL list_present(MEMIDX router, list_kind kind) {
    router_lock lock;
    ROUTER *r = router_record(router);
    return r && list_of(r, kind).queue->start != NULL_QINDEX ? TRUE : FALSE;
}

} // namespace

// ---- Output list ----

WORD router_output_list_register(MEMIDX router) {
    return list_register(router, list_kind::output);
}

void router_output_list_unregister(WORD user, MEMIDX router) {
    list_unregister(user, router, list_kind::output);
}

MEMIDX router_output_next(WORD user, MEMIDX router) {
    return list_next(user, router, list_kind::output);
}

MEMIDX router_output_current(WORD user, MEMIDX router) {
    return list_current(user, router, list_kind::output);
}

MEMIDX router_output_list_scan(WORD user, MEMIDX router, BOOL firstcall) {
    return list_scan(user, router, firstcall, list_kind::output, false);
}

BOOL router_output_list_present(WORD, MEMIDX router) {
    return list_present(router, list_kind::output);
}

// ---- Input list ----

WORD router_input_list_register(MEMIDX router) {
    return list_register(router, list_kind::input);
}

void router_input_list_unregister(WORD user, MEMIDX router) {
    list_unregister(user, router, list_kind::input);
}

MEMIDX router_input_next(WORD user, MEMIDX router) {
    return list_next(user, router, list_kind::input);
}

MEMIDX router_input_current(WORD user, MEMIDX router) {
    return list_current(user, router, list_kind::input);
}

MEMIDX router_input_list_scan(WORD user, MEMIDX router, BOOL firstcall) {
    return list_scan(user, router, firstcall, list_kind::input, false);
}

BOOL router_input_list_present(WORD, MEMIDX router) {
    return list_present(router, list_kind::input);
}

// ---- Controlled-output list ----

WORD router_ctrl_output_list_register(MEMIDX router) {
    return list_register(router, list_kind::ctrl_output);
}

void router_ctrl_output_list_unregister(WORD user, MEMIDX router) {
    list_unregister(user, router, list_kind::ctrl_output);
}

MEMIDX router_ctrl_output_next2(WORD user, MEMIDX router, BOOL firstcall, BOOL check_all) {
    return list_scan(user, router, firstcall, list_kind::ctrl_output, !check_all);
}

MEMIDX router_ctrl_output_next(WORD user, MEMIDX router, BOOL firstcall) {
    return router_ctrl_output_next2(user, router, firstcall, FALSE);
}

void router_ctrl_output_insert(MEMIDX router, MEMIDX output) {
    router_lock lock;
    ROUTER *r = router_record(router);
    ROUTER_OUTPUT *o = router_output_record(output);
    if (!r || !o || o->router != router) {
        router_report_gone("Router output", output);
        return;
    }
    // A list holds each output once.
    if (o->ctrl_output_list_loc != NULL_MEMIDX)
        return;
    if (!queue_after(output, r->ctrl_output_list.end, &r->ctrl_output_list.start,
                     &r->ctrl_output_list.end))
        return;
    // The queue's node pool is its own; the router and output records have not moved.
    o->ctrl_output_list_loc = r->ctrl_output_list.end;
}

// ---- Information words ----

void router_info_set(MEMIDX router, WORD info_index, WORD info) {
    router_lock lock;
    ROUTER *r = router_record(router);
    if (!r) {
        router_report_gone("Router", router);
        return;
    }
    if (info_index < NUM_ROUTER_INFO)
        r->info[info_index] = info;
}

WORD router_info_get(MEMIDX router, WORD info_index, WORD *info) {
    router_lock lock;
    ROUTER *r = router_record(router);
    if (!r) {
        router_report_gone("Router", router);
        return 0;
    }
    if (info_index >= NUM_ROUTER_INFO)
        return 0;
    if (info)
        *info = r->info[info_index];
    return r->info[info_index];
}

namespace {

// The information words of an output or an input, null (reported) when it is not in use.
WORD *io_info(MEMIDX index, bool output) {
    WORD *words = nullptr;
    if (output) {
        if (ROUTER_OUTPUT *o = router_output_record(index))
            words = o->info;
    } else if (ROUTER_INPUT *i = router_input_record(index)) {
        words = i->info;
    }
    if (!words)
        router_report_gone(output ? "Router output" : "Router input", index);
    return words;
}

// A running take event neither reads nor writes the words of a record made at its output's or
// input's index since it was checked.
bool take_record_kept(MEMIDX index, bool output) {
    DWORD serial = 0;
    if (output)
        serial = router_output_record(index)->serial;
    else
        serial = router_input_record(index)->serial;
    return router_take_record_kept(output, index, serial);
}

void io_info_set(MEMIDX index, WORD info_index, WORD info, bool output) {
    router_lock lock;
    WORD *words = io_info(index, output);
    if (!words || !take_record_kept(index, output))
        return;
    if (info_index >= NUM_IO_INFO) {
        report_error(ERR_SOFTWARE, "");
        return;
    }
    words[info_index] = info;
}

WORD io_info_get(MEMIDX index, WORD info_index, WORD *info, bool output) {
    router_lock lock;
    WORD *words = io_info(index, output);
    if (!words || info_index >= NUM_IO_INFO || !take_record_kept(index, output))
        return 0;
    if (info)
        *info = words[info_index];
    return words[info_index];
}

} // namespace

void router_output_info_set(MEMIDX output, WORD info_index, WORD info) {
    io_info_set(output, info_index, info, true);
}

void router_input_info_set(MEMIDX input, WORD info_index, WORD info) {
    io_info_set(input, info_index, info, false);
}

WORD router_output_info_get(MEMIDX output, WORD info_index, WORD *info) {
    return io_info_get(output, info_index, info, true);
}

WORD router_input_info_get(MEMIDX input, WORD info_index, WORD *info) {
    return io_info_get(input, info_index, info, false);
}

// word := (word AND NOT mask) OR value; value is not masked.
void router_output_info_bitset(MEMIDX output, WORD info_index, WORD mask, WORD value) {
    router_lock lock;
    WORD *words = io_info(output, true);
    if (!words)
        return;
    if (info_index >= NUM_IO_INFO) {
        report_error(ERR_SOFTWARE, "");
        return;
    }
    words[info_index] = static_cast<WORD>((words[info_index] & ~mask) | value);
}

void router_input_info_bitset(MEMIDX input, WORD info_index, WORD mask, WORD value) {
    router_lock lock;
    WORD *words = io_info(input, false);
    if (!words || info_index >= NUM_IO_INFO)
        return;
    words[info_index] = static_cast<WORD>((words[info_index] & ~mask) | value);
}

// ---- Flags and small accessors ----

void router_flag_set(MEMIDX router, WORD mask, WORD value) {
    router_lock lock;
    ROUTER *r = router_record(router);
    if (!r) {
        router_report_gone("Router", router);
        return;
    }
    r->flags = (r->flags & ~static_cast<DWORD>(mask)) | value;
}

BOOL router_flag_get(MEMIDX router, WORD mask, BOOL all) {
    router_lock lock;
    ROUTER *r = router_record(router);
    if (!r) {
        router_report_gone("Router", router);
        return FALSE;
    }
    DWORD set = r->flags & mask;
    return (all ? set == mask : set != 0) ? TRUE : FALSE;
}

void router_port_idx_register(MEMIDX router, WORD port_idx) {
    router_lock lock;
    if (ROUTER *r = router_record(router))
        r->port_idx = port_idx;
}

void router_port_idx_unregister(MEMIDX router) {
    router_lock lock;
    if (ROUTER *r = router_record(router))
        r->port_idx = NULL_MEMIDX;
}

WORD router_port_idx_retrieve(MEMIDX router) {
    router_lock lock;
    ROUTER *r = router_record(router);
    return r ? r->port_idx : NULL_MEMIDX;
}

BOOL router_switcher(MEMIDX router) {
    router_lock lock;
    ROUTER *r = router_record(router);
    return r && r->router_class == RC_SWITCHER ? TRUE : FALSE;
}

BOOL router_interface_change(MEMIDX router, WORD interface_no) {
    router_lock lock;
    ROUTER *r = router_record(router);
    return r && r->interface_no != interface_no ? TRUE : FALSE;
}

BOOL router_input_valid(MEMIDX router, MEMIDX input) {
    router_lock lock;
    ROUTER_INPUT *i = router_input_record(input);
    return i && router != NULL_MEMIDX && i->router == router ? TRUE : FALSE;
}

BOOL router_output_valid(MEMIDX router, MEMIDX output) {
    router_lock lock;
    ROUTER_OUTPUT *o = router_output_record(output);
    return o && router != NULL_MEMIDX && o->router == router ? TRUE : FALSE;
}

BOOL router_get_device_address(MEMIDX router, DWORD *address1, DWORD *address2) {
    return router_get_device_address2(router, address1, address2, nullptr, nullptr);
}

BOOL router_get_device_address2(MEMIDX router, DWORD *address1, DWORD *address2, WORD *ipport1,
                                WORD *ipport2) {
    router_lock lock;
    ROUTER *r = router_record(router);
    if (!r)
        return FALSE;
    if (address1)
        *address1 = r->address1;
    if (address2)
        *address2 = r->address2;
    if (ipport1)
        *ipport1 = r->ipport1;
    if (ipport2)
        *ipport2 = r->ipport2;
    return TRUE;
}
