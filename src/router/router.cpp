// The router table: router records in their pool, the router name and address indexes, the
// life of a router (clear, set up, destroy), routers created on demand by name, the reference
// list, device registration in the record, the model's hook table and its one lock, and the
// small accessors and predicates the rest of the system asks of a router.
#include "router/router.h"

#include <cstdlib>
#include <cstring>

#include "comm/devsetup.h"
#include "comm/ports.h"
#include "exec/report.h"
#include "log/logger.h"
#include "memory/pgmmem.h"
#include "router/forms.h"
#include "router/lists.h"
#include "router/reference.h"
#include "router/routerio.h"
#include "router/take.h"
#include "router/xpt.h"
#include "util/hooktable.h"
#include "util/snprintf.h"
#include "util/strings.h"

const char default_router_name[] = "_PREDEF";
MEMIDX default_router_index = NULL_MEMIDX;
HASH_HDL ht_router_names = NULL_HASH_HDL;
HASH_HDL ht_raddr = NULL_HASH_HDL;

namespace {

constexpr WORD REFERENCE_WALK_LIMIT = 0xFFFF; // more steps than a reference list can have

// ---- Default hooks: nothing there ----
int32_t no_tally_start_time = -1;

void no_calc_post(WORD, const char *, int) {}
void no_change_list(MEMIDX, BYTE, const char *, int) {}
void no_object_insert(WORD, DWORD, BYTE, DWORD, BYTE, const char *, int) {}
void no_migrate(MEMIDX, WORD) {}
void default_onair_destination_init(ROUTER_OUTPUT *output) {
    if (!output)
        return;
    memset(output->tally_type_assignment, 0, sizeof output->tally_type_assignment);
    output->tally_type_count = 0;
    output->flags &= ~RO_FLAG_TLYA_DEST;
}
MEMIDX no_signal_source(MEMIDX) {
    return NULL_MEMIDX;
}
void no_destination_disconnect(MEMIDX, MEMIDX) {}
void no_source_disconnect(MEMIDX) {}
WORD no_signal_name(char *buffer, WORD size, MEMIDX) {
    if (buffer && size > 0)
        buffer[0] = 0;
    return 0;
}
const char *no_type_name(BYTE) {
    return "";
}
WORD no_object_name(DWORD, BYTE, char *buffer, WORD size) {
    if (buffer && size > 0)
        buffer[0] = 0;
    return 0;
}
void no_output_notice(MEMIDX) {}
void no_gblnet_event(WORD, MEMIDX, MEMIDX) {}
void no_gblnet_status(MEMIDX, MEMIDX, BOOL, const char *, int) {}
void no_gpiport_event(WORD, BOOL, DWORD, DWORD, DWORD, DWORD) {}
void no_uip_event(WORD, WORD, int, const char *, const char *, WORD, const DWORD *) {}
void no_qem_update(MEMIDX, WORD) {}
BOOL no_evaluate_request(DWORD, BYTE, const char *, int) {
    return FALSE;
}
void no_refresh_request(DWORD, BYTE, const char *, int) {}
void no_evaluation_request(BYTE, DWORD) {}
void no_trace_request(BOOL) {}
void no_update_queue_refresh(WORD, DWORD, BOOL) {}
void no_information_reply(WORD, const char *, const char *, WORD, const char *, WORD) {}

// A tally object type's web name, "RIN" and the rest, with its NUL; 0 for an unknown type.
WORD default_type_name2(int type, char *buffer, WORD size) {
    static const char *const names[NUM_TALLY_OBJECT_TYPE] = {
        "_NULL", "RIN", "ROP", "GPI", "VAR", "UMD", "GPO", "ROC", "BTN", "TA", "QEM"};
    if (type < 0 || type >= NUM_TALLY_OBJECT_TYPE || !buffer || size == 0)
        return 0;
    int n = MySnprintf(buffer, size, "%s", names[type]);
    return n < 0 || n >= size ? 0 : static_cast<WORD>(n + 1);
}

// An input object's web name strings: router and input or output name, "GPI" or "TA" and
// the three-digit number; nothing for a variable or an unknown type.
WORD default_input_object_name2(WORD tio, BYTE type, char *buffer, WORD size, BOOL best) {
    if (!buffer || size == 0)
        return 0;
    buffer[0] = 0;
    switch (type) {
    case TIOBJ_RIN:
        return router_full_input_name3(tio, buffer, size, best);
    case TIOBJ_ROP:
        return router_full_output_name3(tio, buffer, size, best);
    case TIOBJ_GPI:
    case TIOBJ_TA: {
        int n = MySnprintf(buffer, size, type == TIOBJ_GPI ? "GPI%c%03d%c" : "TA%c%03d%c", 0,
                           static_cast<int>(tio), 0);
        if (n < 0 || n >= size) {
            buffer[0] = 0;
            return 0;
        }
        return static_cast<WORD>(n);
    }
    default:
        return 0;
    }
}

const ROUTER_HOOKS default_hooks = {
    no_calc_post,
    no_change_list,
    no_object_insert,
    no_migrate,
    default_onair_destination_init,
    no_signal_source,
    no_destination_disconnect,
    no_source_disconnect,
    no_signal_name,
    no_type_name,
    no_object_name,
    &no_tally_start_time,
    no_output_notice,
    no_output_notice,
    no_gblnet_event,
    no_gblnet_status,
    no_gpiport_event,
    no_uip_event,
    no_qem_update,
    no_evaluate_request,
    no_refresh_request,
    no_evaluation_request,
    no_trace_request,
    no_update_queue_refresh,
    default_type_name2,
    default_input_object_name2,
    no_information_reply,
    no_output_notice,
};

// The element of a pool in use, or null: out of range, free, or a pool whose elements are
// smaller than the record (record sizes not registered before the pools were made).
template <class T> T *pool_record(MEMHDL pool, MEMIDX index) {
    if (pool >= MAX_ARRAY_TYPES || index == NULL_MEMIDX)
        return nullptr;
    const ARRAY &a = array_info[pool];
    if (index >= a.num_element || !a.status || a.status[index] || !a.memory ||
        a.element_size < sizeof(T))
        return nullptr;
    return reinterpret_cast<T *>(static_cast<BYTE *>(a.memory) +
                                 static_cast<size_t>(index) * a.element_size);
}

ROUTER *record_or_report(MEMIDX router_index) {
    ROUTER *r = router_record(router_index);
    if (!r)
        report_error(ERR_SOFTWARE, "");
    return r;
}

// Copies a text field of the record into a caller's buffer: the length copied.
WORD copy_out(char *buffer, WORD size, const char *text) {
    if (!buffer || size == 0)
        return 0;
    return static_cast<WORD>(strncopy2(buffer, text, size - 1));
}

void freelists_fill(ROUTER *r) {
    for (WORD i = 0; i < MAX_ROUTER_INPUTS; i++)
        r->input_freelist[i] = static_cast<WORD>(MAX_ROUTER_INPUTS - 1 - i);
    r->input_freelist_top = MAX_ROUTER_INPUTS;
    for (WORD i = 0; i < OUTPUT_FREELIST_SIZE; i++)
        r->output_freelist[i] = static_cast<WORD>(OUTPUT_FREELIST_SIZE - 1 - i);
    r->output_freelist_top = OUTPUT_FREELIST_SIZE;
}

void cursor_list_clear(QUEUE_START &list, MEMIDX *cursors, WORD *freelist, WORD &top) {
    list = {NULL_MEMIDX, NULL_MEMIDX};
    for (WORD i = 0; i < NUM_LIST_USERS; i++) {
        cursors[i] = NULL_MEMIDX;
        freelist[i] = static_cast<WORD>(NUM_LIST_USERS - 1 - i);
    }
    top = NUM_LIST_USERS;
}

// After the router left the address index, another router of the same address takes the
// entry over, so that the address still leads to a router that has it.
void raddr_reassign(HASH_HDL handle, const char *address) {
    if (!address[0])
        return;
    for (MEMIDX i = 0; i < array_info[atp_router].num_element; i++) {
        ROUTER *other = router_record(i);
        if (other && other->addr_loc == NULL_NAME_LOC && strcmp(other->address, address) == 0) {
            hash_raddr_insert(handle, address, i, &other->addr_loc);
            return;
        }
    }
}

// Takes every entry off a reference list; signals sourced on the router lose their source.
void references_release(MEMIDX router_index) {
    for (WORD guard = 0; guard < REFERENCE_WALK_LIMIT; guard++) {
        ROUTER *r = router_record(router_index);
        if (!r || r->reference.start == NULL_MEMIDX)
            return;
        WORD element = NULL_MEMIDX;
        unqueue(&element, r->reference.start, &r->reference.start, &r->reference.end);
        REFERENCE ref{REF_NULL, NULL_MEMIDX};
        rws_lockw(&gate_reference);
        if (REFERENCE *p = reference_record(element)) {
            ref = *p;
            array_element_delete(atp_reference, element);
        }
        rws_unlockw(&gate_reference);
        // Taken off the list first: a disconnect that deletes its reference finds none.
        if (ref.type == REF_SIGNAL)
            router_hooks.signal_source_disconnect(ref.index);
    }
}

} // namespace

ROUTER_HOOKS router_hooks = default_hooks;

void router_hooks_register(const ROUTER_HOOKS *hooks) {
    if (!hooks) {
        router_hooks = default_hooks;
        return;
    }
    hook_table_take(router_hooks, *hooks);
}

BOOL router_record_size_register() {
    BOOL ok = pgm_mem_record_size_register("router", sizeof(ROUTER));
    ok &= pgm_mem_record_size_register("router_output", sizeof(ROUTER_OUTPUT));
    ok &= pgm_mem_record_size_register("router_input", sizeof(ROUTER_INPUT));
    ok &= pgm_mem_record_size_register("reference", sizeof(REFERENCE));
    return ok;
}

// ---- Lock and records ----

namespace {
// How deep the calling thread is in holds of the model. A hold inside one the thread has
// already changes nothing the gate guards: it skips the gate's own entry (the mutex, its handle
// and the task report), which the outermost hold alone pays. It still enters the gate's level
// in the thread's lock-level record, as a full entry does, so the order check of whatever the
// thread takes next answers exactly as before. An evaluation's look-ups and walks nest a dozen
// holds inside the one it took first.
thread_local unsigned router_lock_depth = 0;
} // namespace

router_lock::router_lock() {
    if (router_lock_depth++ == 0)
        rws_lockw(&gate_router);
    else if (gate_router.lock_level != NULL_LOCK_LEVEL)
        _rws_lock_check_ex(gate_router.lock_level, "locklvl cur=0x%02x new=0x%02x", __FILE__,
                           __LINE__);
}

router_lock::~router_lock() {
    if (--router_lock_depth == 0)
        rws_unlockw(&gate_router);
    else if (gate_router.lock_level != NULL_LOCK_LEVEL)
        _rws_lock_uncheck(gate_router.lock_level, __FILE__, __LINE__);
}

ROUTER *router_record(MEMIDX router_index) {
    return pool_record<ROUTER>(atp_router, router_index);
}

ROUTER_OUTPUT *router_output_record(MEMIDX output_index) {
    return pool_record<ROUTER_OUTPUT>(atp_router_output, output_index);
}

ROUTER_INPUT *router_input_record(MEMIDX input_index) {
    return pool_record<ROUTER_INPUT>(atp_router_input, input_index);
}

REFERENCE *reference_record(MEMIDX element) {
    return pool_record<REFERENCE>(atp_reference, element);
}

BOOL router_in_use(MEMIDX router_index) {
    router_lock lock;
    return router_record(router_index) != nullptr;
}

BOOL router_output_in_use(MEMIDX output_index) {
    router_lock lock;
    return router_output_record(output_index) != nullptr;
}

BOOL router_input_in_use(MEMIDX input_index) {
    router_lock lock;
    return router_input_record(input_index) != nullptr;
}

// ---- The table ----

BOOL router_init() {
    if (ht_router_names == NULL_HASH_HDL)
        ht_router_names = hash_router_setup();
    if (ht_raddr == NULL_HASH_HDL)
        ht_raddr = hash_raddr_setup();
    if (ht_router_names == NULL_HASH_HDL || ht_raddr == NULL_HASH_HDL)
        return FALSE;
    // A record size the memory table was not told of would put records over each other.
    if (array_info[atp_router].element_size < sizeof(ROUTER) ||
        array_info[atp_router_output].element_size < sizeof(ROUTER_OUTPUT) ||
        array_info[atp_router_input].element_size < sizeof(ROUTER_INPUT))
        report_error(ERR_SOFTWARE, "Router record sizes not registered: no router can be made");
    router_control_init();
    router_prefs_init();
    netrouter_init();
    return TRUE;
}

void clear_router(MEMIDX router_index) {
    router_lock lock;
    ROUTER *r = record_or_report(router_index);
    if (!r)
        return;
    r->gblnet_cfginfo = {0, 0};
    for (int t = 0; t < 2; t++) {
        r->output_names[t] = NULL_HASH_HDL;
        r->input_names[t] = NULL_HASH_HDL;
    }
    r->reference = {NULL_MEMIDX, NULL_MEMIDX};
    r->num_output = 0;
    r->num_input = 0;
    freelists_fill(r);
    r->name_loc = NULL_NAME_LOC;
    r->addr_loc = NULL_NAME_LOC;
    r->handle = NULL_MEMIDX;
    r->storage_hdl = NULL_MEMIDX;
    r->port_idx = NULL_MEMIDX;
    r->flags = 0;
    r->model = 0;
    r->port = NO_ROUTER_PORT;
    r->init_fnc = nullptr;
    memset(r->info, 0, sizeof r->info);
    r->prefs[0] = 0;
    cursor_list_clear(r->output_list, r->next_output, r->oplistfreelist, r->oplisttop);
    cursor_list_clear(r->input_list, r->next_input, r->iplistfreelist, r->iplisttop);
    cursor_list_clear(r->ctrl_output_list, r->ctrl_next_output, r->ctrloplistfreelist,
                      r->ctrloplisttop);
    r->interface_no = NO_INTERFACE;
    r->gblnet_host_node_index = NO_GBLNET_NODE;
    for (MEMIDX &q : r->gblnet_qloc)
        q = NULL_MEMIDX;
    r->gblnet_zrrl_cnt = 0;
    r->oc_enable_time = -1;
    r->oc_ready = FALSE;
    r->router_class = RC_NULL;
    r->migrate[0] = r->migrate[1] = 0;
    r->indexed_take_event = -1;
    r->roc_take_event = -1;
    r->address[0] = 0;
    r->name[0] = 0;
}

BOOL router_setup(MEMIDX router_index, WORD num_output, WORD num_input, ROUTER_TYPE type,
                  WORD interface_no, PPORT port, DWORD address1, DWORD address2, BOOL remote_router,
                  BOOL static_router, BOOL fixed_input, BOOL explicit_setup, const char *format) {
    router_lock lock;
    if (num_output > router_output_size(router_index)) {
        num_output = router_output_size(router_index);
        report_error(ERR_WARNING, "Created router size too large - truncated");
    }
    if (num_input > router_input_size(router_index)) {
        num_input = router_input_size(router_index);
        report_error(ERR_WARNING, "Created router size too large - truncated");
    }
    ROUTER *r = record_or_report(router_index);
    if (!r)
        return FALSE;
    r->num_output = num_output;
    r->num_input = num_input;
    r->model = type;
    r->port = port;
    r->interface_no = interface_no;
    r->router_class = type < NUM_DEVICE_MODEL && comm_switcher(type) ? RC_SWITCHER : RC_ROUTER;
    r->address1 = address1;
    r->address2 = address2;
    // A second set-up of a router keeps what it already has: new name indexes or refilled
    // number lists would cut its inputs and outputs off their names and hand their numbers out
    // again.
    if (r->indexed_take_event < 0 && r->roc_take_event < 0)
        router_take_events_create(r);
    for (int t = 0; t < 2; t++) {
        if (r->output_names[t] == NULL_HASH_HDL)
            r->output_names[t] = hash_oname_setup();
        if (r->input_names[t] == NULL_HASH_HDL)
            r->input_names[t] = hash_iname_setup();
    }
    if (r->input_list.start == NULL_MEMIDX && r->output_list.start == NULL_MEMIDX)
        freelists_fill(r);
    r->format[0] = 0;
    if (format && format[0])
        strncopy(r->format, format, ROUTER_FORMAT_SIZE - 1);
    r->flags = (r->flags & ~(RF_REMOTE | RF_STATIC | RF_FIXED_XIN)) |
               (remote_router ? RF_REMOTE : 0) | (static_router ? RF_STATIC : 0) |
               (fixed_input ? RF_FIXED_XIN : 0);
    if (explicit_setup)
        r->flags = (r->flags & ~RF_IMPLICIT) | RF_EXPLICIT;
    else if (!(r->flags & RF_EXPLICIT))
        r->flags |= RF_IMPLICIT;
    if (remote_router)
        router_hooks.gblnet_event(GBLEVT_ROUTER_CREATE, router_index, NULL_MEMIDX);
    return TRUE;
}

void _router_report_gone(const char *what, unsigned index, const char *file, int line) {
    char text[64];
    MySnprintf(text, sizeof text, "%s %u not in use: deleted meanwhile", what, index);
    _report_error(ERR_WARNING, text, file, line, FALSE, FALSE);
}

void router_destroy(WORD router_index) {
    router_lock lock;
    ROUTER *r = router_record(router_index);
    if (!r) {
        report_error(ERR_SOFTWARE, "");
        return;
    }
    dbg_printf("\nRouter destroy index %d", router_index);
    if (r->flags & RF_REMOTE)
        router_hooks.gblnet_event(GBLEVT_ROUTER_DELETE, router_index, NULL_MEMIDX);

    // The outputs, then the inputs: nothing selects an input any more when it goes.
    for (MEMIDX o = 0; o < array_info[atp_router_output].num_element; o++) {
        ROUTER_OUTPUT *out = router_output_record(o);
        if (!out || out->router != router_index)
            continue;
        r = router_record(router_index);
        if (out->output_list_loc != NULL_MEMIDX) {
            router_output_list_update(router_index, o);
            unqueue(nullptr, out->output_list_loc, &r->output_list.start, &r->output_list.end);
            out->output_list_loc = NULL_MEMIDX;
        } else {
            report_error(ERR_SOFTWARE, "No outputs defined on router");
        }
        if (out->ctrl_output_list_loc != NULL_MEMIDX) {
            router_ctrl_output_list_update(router_index, o);
            unqueue(nullptr, out->ctrl_output_list_loc, &r->ctrl_output_list.start,
                    &r->ctrl_output_list.end);
            out->ctrl_output_list_loc = NULL_MEMIDX;
        }
        router_control_delete(o);
        if ((out = router_output_record(o)) != nullptr) {
            router_output_selection_release(out);
            router_output_record_release(out);
            array_element_delete(atp_router_output, o);
        }
    }
    for (MEMIDX i = 0; i < array_info[atp_router_input].num_element; i++) {
        ROUTER_INPUT *in = router_input_record(i);
        if (!in || in->router != router_index)
            continue;
        if (in->source != NULL_MEMIDX)
            router_hooks.signal_destination_disconnect(in->source, i);
        if ((in = router_input_record(i)) == nullptr)
            continue;
        r = router_record(router_index);
        if (in->input_list_loc != NULL_MEMIDX) {
            router_input_list_update(router_index, i);
            unqueue(nullptr, in->input_list_loc, &r->input_list.start, &r->input_list.end);
            in->input_list_loc = NULL_MEMIDX;
        } else {
            report_error(ERR_SOFTWARE, "No inputs defined on router");
        }
        router_input_record_release(in);
        array_element_delete(atp_router_input, i);
    }

    r = router_record(router_index);
    for (int t = 0; t < 2; t++) {
        if (r->output_names[t] != NULL_HASH_HDL)
            hash_oname_remove(r->output_names[t]);
        if (r->input_names[t] != NULL_HASH_HDL)
            hash_iname_remove(r->input_names[t]);
        r->output_names[t] = r->input_names[t] = NULL_HASH_HDL;
    }
    references_release(router_index);
    r = router_record(router_index);
    router_take_events_release(r);
    rname_delete_by_index(ht_router_names, router_index);
    raddr_delete_by_index(ht_raddr, router_index);
    array_element_delete(atp_router, router_index);
    if (default_router_index == router_index)
        default_router_index = NULL_MEMIDX;
}

BOOL router_name_ok(const char *name, BOOL report) {
    if (!name || !name[0])
        return FALSE;
    if (_strnlen(name, ROUTER_NAME_SIZE) >= ROUTER_NAME_SIZE) {
        if (report) {
            char text[80];
            MySnprintf(text, sizeof text, "Router name too long: %.20s...", name);
            report_error(ERR_WARNING, text);
        }
        return FALSE;
    }
    return TRUE;
}

void router_implicit_address(const char *name, char *address, WORD size) {
    if (!address || size == 0)
        return;
    char digit = get_faux_hex_char(my_interface_no);
    MySnprintf(address, size, "%c0%.16s", digit ? digit : '?', name ? name : "");
}

namespace {
// The router of the name in the index; under the gate.
bool router_index_find(const char *router_name, MEMIDX *router_index) {
    WORD index = NULL_MEMIDX;
    if (!hash_router_get_index(ht_router_names, router_name, &index) || !router_record(index))
        return false;
    if (router_index)
        *router_index = index;
    return true;
}
} // namespace

BOOL find_router_index(const char *router_name, MEMIDX *router_index) {
    if (ht_router_names == NULL_HASH_HDL || !router_name_ok(router_name, FALSE))
        return FALSE;
    router_lock lock;
    return router_index_find(router_name, router_index);
}

RETVAL router_index_get(const char *router_name, MEMIDX *router_index, const char **why) {
    const char *reason = nullptr;
    if (!why)
        why = &reason;
    *why = "";
    if (!router_name || !router_name[0]) {
        *why = "no router name";
        return RETVAL_FAIL;
    }
    if (!router_name_ok(router_name, FALSE)) {
        *why = "Router name too long: more than 20 characters";
        return RETVAL_FAIL;
    }
    // Looking up and creating are one step: two tasks naming a new router get the same one.
    router_lock lock;
    MEMIDX index = NULL_MEMIDX;
    if (ht_router_names != NULL_HASH_HDL && router_index_find(router_name, &index)) {
        if (router_index)
            *router_index = index;
        return RETVAL_FOUND;
    }
    if (array_info[atp_router].element_size < sizeof(ROUTER)) {
        report_error(ERR_SOFTWARE, "Router record size not registered");
        *why = "the router pool is not set up";
        return RETVAL_FAIL;
    }
    index = array_element_assign(atp_router);
    if (index == NULL_MEMIDX) {
        *why = "no router slot left";
        return RETVAL_FAIL;
    }
    clear_router(index);
    router_setup(index, MAX_ROUTER_OUTPUTS, MAX_ROUTER_INPUTS, RM_USERDEF, NO_INTERFACE,
                 NO_ROUTER_PORT, 0xFFFFFFFF, 0xFFFFFFFF, FALSE, router_name[0] == '*',
                 router_name[0] == '$', FALSE, "");
    char address[ROUTER_ADDR_SIZE];
    router_implicit_address(router_name, address, sizeof address);
    if (!raddr_insert(ht_raddr, address, index) ||
        !rname_insert(ht_router_names, router_name, index)) {
        router_destroy(index);
        *why = "the router index is full";
        return RETVAL_FAIL;
    }
    if (router_index)
        *router_index = index;
    return RETVAL_CREATED;
}

RETVAL get_router_index(const char *router_name, MEMIDX *router_index) {
    if (!router_name_ok(router_name, TRUE))
        return RETVAL_FAIL;
    const char *why = "";
    RETVAL result = router_index_get(router_name, router_index, &why);
    if (result == RETVAL_FAIL) {
        char text[96];
        MySnprintf(text, sizeof text, "Router %.20s not made: %s", router_name, why);
        report_error(ERR_WARNING, text);
    }
    return result;
}

BOOL rname_insert(HASH_HDL handle, const char *name, MEMIDX router_index) {
    router_lock lock;
    ROUTER *r = record_or_report(router_index);
    if (!r || !router_name_ok(name, TRUE))
        return FALSE;
    NAME_LOC loc = NULL_NAME_LOC;
    if (!hash_router_insert(handle, name, router_index, &loc))
        return FALSE;
    r->name_loc = loc;
    strncopy(r->name, name, ROUTER_NAME_SIZE - 1);
    return TRUE;
}

BOOL raddr_insert(HASH_HDL handle, const char *address, MEMIDX router_index) {
    router_lock lock;
    ROUTER *r = record_or_report(router_index);
    if (!r || !address || !address[0])
        return FALSE;
    if (_strnlen(address, ROUTER_ADDR_SIZE) >= ROUTER_ADDR_SIZE) {
        report_error(ERR_WARNING, "Router address too long");
        return FALSE;
    }
    NAME_LOC loc = NULL_NAME_LOC;
    if (!hash_raddr_insert(handle, address, router_index, &loc))
        return FALSE;
    // Another router of this address keeps its text; the entry now leads here.
    for (MEMIDX i = 0; i < array_info[atp_router].num_element; i++)
        if (ROUTER *other = router_record(i); other && i != router_index && other->addr_loc == loc)
            other->addr_loc = NULL_NAME_LOC;
    r->addr_loc = loc;
    strncopy(r->address, address, ROUTER_ADDR_SIZE - 1);
    return TRUE;
}

void rname_delete_by_index(HASH_HDL handle, MEMIDX router_index) {
    router_lock lock;
    ROUTER *r = router_record(router_index);
    if (!r || r->name_loc == NULL_NAME_LOC)
        return;
    WORD owner = NULL_MEMIDX;
    if (hash_router_get_index(handle, r->name, &owner) && owner == router_index)
        hash_router_delete_by_index(handle, &r->name_loc);
    r->name_loc = NULL_NAME_LOC;
}

void raddr_delete_by_index(HASH_HDL handle, MEMIDX router_index) {
    router_lock lock;
    ROUTER *r = router_record(router_index);
    if (!r || r->addr_loc == NULL_NAME_LOC)
        return;
    // The entry is removed only while it leads to this router.
    WORD owner = NULL_MEMIDX;
    bool owned = hash_raddr_get_index(handle, r->address, &owner) && owner == router_index;
    if (owned)
        hash_raddr_delete_by_index(handle, &r->addr_loc);
    r->addr_loc = NULL_NAME_LOC;
    if (owned)
        raddr_reassign(handle, r->address);
}

void raddr_delete(HASH_HDL handle, const char *key) {
    if (!key || !key[0])
        return;
    router_lock lock;
    WORD owner = NULL_MEMIDX;
    if (!hash_raddr_get_index(handle, key, &owner))
        return;
    if (ROUTER *r = router_record(owner))
        r->addr_loc = NULL_NAME_LOC;
    hash_raddr_delete(handle, key);
}

// ---- Accessors ----

WORD get_router_name(char *name, WORD name_length, MEMIDX router_index) {
    if (name && name_length > 0)
        name[0] = 0;
    if (router_index == NULL_MEMIDX) {
        report_error(ERR_SOFTWARE, "");
        return 0;
    }
    router_lock lock;
    const ROUTER *r = router_record(router_index);
    return r ? copy_out(name, name_length, r->name) : 0;
}

WORD get_router_address(char *address, WORD length, MEMIDX router_index) {
    if (address && length > 0)
        address[0] = 0;
    if (router_index == NULL_MEMIDX) {
        report_error(ERR_SOFTWARE, "");
        return 0;
    }
    router_lock lock;
    const ROUTER *r = router_record(router_index);
    return r ? copy_out(address, length, r->address) : 0;
}

WORD get_router_comm_format(MEMIDX router_index, char *format, WORD length) {
    if (format && length > 0)
        format[0] = 0;
    router_lock lock;
    const ROUTER *r = router_record(router_index);
    return r ? copy_out(format, length, r->format) : 0;
}

BOOL get_router_migration_style(MEMIDX router_index, WORD *short_style, WORD *long_style) {
    router_lock lock;
    const ROUTER *r = router_record(router_index);
    if (!r)
        return FALSE;
    if (short_style)
        *short_style = r->migrate[0];
    if (long_style)
        *long_style = r->migrate[1];
    return r->migrate[0] != 0 || r->migrate[1] != 0;
}

BOOL set_router_name(const char *, MEMIDX) {
    return TRUE;
}

void router_info(MEMIDX router_index, WORD *model, PPORT *port) {
    router_lock lock;
    const ROUTER *r = router_record(router_index);
    if (!r)
        return;
    if (model)
        *model = r->model;
    if (port)
        *port = r->port;
}

BOOL router_info_by_name(const char *router_name, WORD *model, PPORT *port) {
    router_lock lock;
    MEMIDX index = NULL_MEMIDX;
    if (!find_router_index(router_name, &index))
        return FALSE;
    router_info(index, model, port);
    return TRUE;
}

namespace {

QUEUE_START *router_references(MEMIDX router_index) {
    ROUTER *r = router_record(router_index);
    return r ? &r->reference : nullptr;
}

} // namespace

BOOL router_reference_insert(MEMIDX router_index, MEMIDX index, REFERENCE_TYPE type) {
    router_lock lock;
    if (!record_or_report(router_index))
        return FALSE;
    return reference_list_append(router_references, router_index, index, type);
}

void router_reference_delete(MEMIDX router_index, MEMIDX index, REFERENCE_TYPE type) {
    router_lock lock;
    reference_list_drop(router_references, router_index, [&](const REFERENCE &ref) {
        return ref.index == index && ref.type == type;
    });
}

// ---- Predicates ----

namespace {
template <class F> auto with_router(MEMIDX router_index, F f, decltype(f(nullptr)) none) {
    router_lock lock;
    const ROUTER *r = router_record(router_index);
    return r ? f(r) : none;
}
BOOL flag_set(MEMIDX router_index, DWORD flag) {
    return with_router(
        router_index, [flag](const ROUTER *r) -> BOOL { return (r->flags & flag) ? TRUE : FALSE; },
        FALSE);
}
} // namespace

BOOL router_is_remote(MEMIDX router_index) {
    return flag_set(router_index, RF_REMOTE);
}

BOOL router_is_local(MEMIDX router_index) {
    return with_router(
        router_index, [](const ROUTER *r) -> BOOL { return (r->flags & RF_REMOTE) ? FALSE : TRUE; },
        FALSE);
}

BOOL router_locally_defined(MEMIDX router_index) {
    if (my_interface_no > 55)
        return FALSE;
    return with_router(
        router_index,
        [](const ROUTER *r) -> BOOL {
            return r->interface_no == my_interface_no && (r->flags & RF_EXPLICIT);
        },
        FALSE);
}

BOOL router_is_static(MEMIDX router_index) {
    return flag_set(router_index, RF_STATIC);
}

BOOL router_is_fixed_input(MEMIDX router_index) {
    return flag_set(router_index, RF_FIXED_XIN);
}

BOOL router_is_implicit(MEMIDX router_index) {
    return flag_set(router_index, RF_IMPLICIT);
}

BOOL router_is_explicit(MEMIDX router_index) {
    return with_router(
        router_index,
        [](const ROUTER *r) -> BOOL { return (r->flags & RF_IMPLICIT) ? FALSE : TRUE; }, FALSE);
}

BOOL router_is_nonvolatile(MEMIDX router_index) {
    return flag_set(router_index, RF_STORE_XPT);
}

BOOL router_input_always_created(MEMIDX router_index) {
    return flag_set(router_index, RF_CREATE_I);
}

BOOL router_output_always_created(MEMIDX router_index) {
    return flag_set(router_index, RF_CREATE_O);
}

BOOL router_is_virtual(MEMIDX router_index) {
    WORD model = router_model(router_index);
    return model == RM_USERDEF || model == RM_DEFAULT || model == RM_QRRPP;
}

WORD router_model(MEMIDX router_index) {
    return with_router(
        router_index, [](const ROUTER *r) -> WORD { return r->model; }, static_cast<WORD>(0xFFFF));
}

PPORT router_physical_port(MEMIDX router_index) {
    return with_router(
        router_index, [](const ROUTER *r) -> PPORT { return r->port; },
        static_cast<PPORT>(NO_ROUTER_PORT));
}

LPORT router_logical_port(WORD type, MEMIDX router_index) {
    return get_logical_port(type, router_physical_port(router_index));
}

WORD router_input_size(MEMIDX) {
    return MAX_ROUTER_INPUTS;
}

WORD router_output_size(MEMIDX) {
    return MAX_ROUTER_OUTPUTS;
}

// ---- Device registration ----

void router_register(PPORT physical_port, WORD device_index, BOOL reg, COMM_INIT_FNC init_fnc) {
    router_lock lock;
    ROUTER *r = record_or_report(device_index);
    if (!r)
        return;
    r->port = reg ? physical_port : static_cast<PPORT>(0xFFFF);
    r->init_fnc = reg ? init_fnc : nullptr;
}

WORD get_device_physical_port(WORD router_index) {
    return with_router(
        router_index, [](const ROUTER *r) -> WORD { return r->port; }, static_cast<WORD>(0xFFFF));
}

void comm_device_port_register(MEMIDX router_index, WORD logical_port) {
    router_lock lock;
    if (ROUTER *r = record_or_report(router_index))
        r->handle = logical_port;
}

WORD get_device_logical_port(DEVIDX stsread_device_index) {
    if (stsread_device_index >= NULL_MEMIDX)
        return NULL_MEMIDX;
    return with_router(
        static_cast<MEMIDX>(stsread_device_index),
        [](const ROUTER *r) -> WORD { return r->handle; }, static_cast<WORD>(NULL_MEMIDX));
}

// ---- Router events ----

BOOL router_event(MEMIDX router_index, MEMIDX index, WORD event) {
    router_lock lock;
    const ROUTER *r = router_record(router_index);
    if (!r || !r->init_fnc)
        return FALSE;
    COMM_INIT_FNC fnc = r->init_fnc;
    PPORT port = r->port;
    return fnc(port, router_index, index, event);
}
