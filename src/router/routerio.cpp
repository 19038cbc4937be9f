// Router inputs and outputs: their creation (the one operation every path ends in), the find
// families by identity name, the upkeep of the routers' name indexes, the "RI" and "RO"
// records, the offer of outputs to the driver, and the readers and markers on one record.
// Inputs and outputs are twins; one template serves both, told apart by io<OUTPUT>.
#include "router/routerio.h"

#include <cstdlib>
#include <cstring>

#include "cfg/cfgfile.h"
#include "cfg/cfgsave.h"
#include "cfg/recrun.h"
#include "comm/devsetup.h"
#include "exec/report.h"
#include "exec/tick.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "memory/pgmmem.h"
#include "queue/queuevalue.h"
#include "router/ionames.h"
#include "router/lists.h"
#include "router/names.h"
#include "router/xpt.h"
#include "util/parse.h"
#include "util/snprintf.h"
#include "util/strings.h"

namespace {

constexpr int FLAG_MESSAGE_PROCESS = 1;
constexpr WORD LOCAL_NAME_SLOTS = 8;     // the most tally areas that can have local names
constexpr WORD LIST_WALK_LIMIT = 0xFFFF; // more steps than a router's list can have

template <bool OUTPUT> struct io;

template <> struct io<false> {
    typedef ROUTER_INPUT record;
    static constexpr const char *too_many = "Too many router inputs defined";
    static constexpr WORD max_index = MAX_INPUT_INDEX;
    static constexpr BYTE tally_type = TIOBJ_RIN;
    static MEMHDL pool() { return atp_router_input; }
    static record *get(MEMIDX i) { return router_input_record(i); }
    static HASH_HDL *names(ROUTER *r) { return r->input_names; }
    static QUEUE_START &list(ROUTER *r) { return r->input_list; }
    static MEMIDX &list_loc(record *x) { return x->input_list_loc; }
    static BOOL find(HASH_HDL h, const char *name, WORD *value) {
        return hash_iname_get_index(h, name, value);
    }
    static BOOL insert(HASH_HDL h, const char *name, WORD value, NAME_LOC *loc) {
        return hash_iname_insert(h, name, value, loc);
    }
    static void erase(HASH_HDL h, NAME_LOC *loc) { hash_iname_delete_by_index(h, loc); }
    static BOOL rename(HASH_HDL h, const char *name, WORD value, NAME_LOC *loc) {
        return hash_iname_rename(h, name, value, loc);
    }
    static void erase_by_name(HASH_HDL h, const char *name) { hash_iname_delete(h, name); }
    static WORD name_of(HASH_HDL h, char *buffer, WORD size, NAME_LOC loc) {
        return hash_iname_get_name(h, buffer, static_cast<WORD>(size - 1), loc);
    }
    static BOOL valid(HASH_HDL h, NAME_LOC loc) { return hash_iname_valid(h, loc); }
    static void list_update(MEMIDX router, MEMIDX index) {
        router_input_list_update(router, index);
    }
};

template <> struct io<true> {
    typedef ROUTER_OUTPUT record;
    static constexpr const char *too_many = "Too many router outputs defined";
    static constexpr WORD max_index = MAX_OUTPUT_INDEX;
    static constexpr BYTE tally_type = TIOBJ_ROP;
    static MEMHDL pool() { return atp_router_output; }
    static record *get(MEMIDX i) { return router_output_record(i); }
    static HASH_HDL *names(ROUTER *r) { return r->output_names; }
    static QUEUE_START &list(ROUTER *r) { return r->output_list; }
    static MEMIDX &list_loc(record *x) { return x->output_list_loc; }
    static BOOL find(HASH_HDL h, const char *name, WORD *value) {
        return hash_oname_get_index(h, name, value);
    }
    static BOOL insert(HASH_HDL h, const char *name, WORD value, NAME_LOC *loc) {
        return hash_oname_insert(h, name, value, loc);
    }
    static void erase(HASH_HDL h, NAME_LOC *loc) { hash_oname_delete_by_index(h, loc); }
    static BOOL rename(HASH_HDL h, const char *name, WORD value, NAME_LOC *loc) {
        return hash_oname_rename(h, name, value, loc);
    }
    static void erase_by_name(HASH_HDL h, const char *name) { hash_oname_delete(h, name); }
    static WORD name_of(HASH_HDL h, char *buffer, WORD size, NAME_LOC loc) {
        return hash_oname_get_name(h, buffer, static_cast<WORD>(size - 1), loc);
    }
    static BOOL valid(HASH_HDL h, NAME_LOC loc) { return hash_oname_valid(h, loc); }
    static void list_update(MEMIDX router, MEMIDX index) {
        router_output_list_update(router, index);
    }
};

bool name_fits(const char *name) {
    return _strnlen(name, IO_NAME_SIZE) < IO_NAME_SIZE;
}

void name_too_long(const char *name) {
    char text[120];
    MySnprintf(text, sizeof text, "Router I/O name too long: %.40s...", name);
    report_error(ERR_WARNING, text);
}

bool tally_object_given(DWORD tooidx, WORD tootype) {
    return tooidx != NULL_MEMIDX && tooidx != 0xFFFFFFFF && (tootype & 0xFF) != 0;
}

template <bool OUTPUT> void dependency_record(MEMIDX index, DWORD tooidx, WORD tootype) {
    if (index != NULL_MEMIDX && tally_object_given(tooidx, tootype))
        router_hooks.tally_object_insert(1, index, io<OUTPUT>::tally_type, tooidx,
                                         static_cast<BYTE>(tootype & 0xFF), __FILE__, __LINE__);
}

// The record that a name of the type leads to in the router's index; NULL_MEMIDX when none.
template <bool OUTPUT> MEMIDX lookup(MEMIDX router, const char *name, WORD name_type) {
    ROUTER *r = router_record(router);
    if (!r || name_type > NT_SECONDARY || !name || !name[0] || !name_fits(name))
        return NULL_MEMIDX;
    HASH_HDL h = io<OUTPUT>::names(r)[name_type];
    WORD value = NULL_MEMIDX;
    if (h == NULL_HASH_HDL || !io<OUTPUT>::find(h, name, &value))
        return NULL_MEMIDX;
    typename io<OUTPUT>::record *x = io<OUTPUT>::get(value);
    return x && x->router == router ? value : NULL_MEMIDX;
}

// Whether the entry at loc in the index leads to index.
template <bool OUTPUT> bool entry_owned(HASH_HDL h, NAME_LOC loc, MEMIDX index) {
    if (h == NULL_HASH_HDL || loc == NULL_NAME_LOC || !io<OUTPUT>::valid(h, loc))
        return false;
    char name[IO_NAME_SIZE];
    WORD value = NULL_MEMIDX;
    io<OUTPUT>::name_of(h, name, sizeof name, loc);
    return io<OUTPUT>::find(h, name, &value) && value == index;
}

template <bool OUTPUT> BOOL name_delete(MEMIDX router, MEMIDX index, WORD name_type) {
    router_lock lock;
    ROUTER *r = router_record(router);
    typename io<OUTPUT>::record *x = io<OUTPUT>::get(index);
    if (!r || !x || name_type > NT_SECONDARY || x->router != router) {
        report_error(ERR_SOFTWARE, "");
        return FALSE;
    }
    if (x->name_loc[name_type] == NULL_NAME_LOC)
        return FALSE;
    HASH_HDL h = io<OUTPUT>::names(r)[name_type];
    if (entry_owned<OUTPUT>(h, x->name_loc[name_type], index))
        io<OUTPUT>::erase(h, &x->name_loc[name_type]);
    x->name_loc[name_type] = NULL_NAME_LOC;
    return TRUE;
}

// Enters the name for the record. A name another record of the router held moves to this one,
// and that record no longer counts it as its own; a name this record held before goes.
template <bool OUTPUT>
BOOL name_insert(MEMIDX router, MEMIDX index, const char *name, WORD name_type) {
    if (!name || !name[0])
        return FALSE;
    if (!name_fits(name)) {
        name_too_long(name);
        return FALSE;
    }
    router_lock lock;
    ROUTER *r = router_record(router);
    typename io<OUTPUT>::record *x = io<OUTPUT>::get(index);
    if (!r || !x || name_type > NT_SECONDARY || x->router != router) {
        report_error(ERR_SOFTWARE, "");
        return FALSE;
    }
    HASH_HDL h = io<OUTPUT>::names(r)[name_type];
    if (h == NULL_HASH_HDL)
        return FALSE;
    WORD holder = NULL_MEMIDX;
    if (io<OUTPUT>::find(h, name, &holder)) {
        if (holder == index)
            return TRUE;
        if (typename io<OUTPUT>::record *other = io<OUTPUT>::get(holder))
            other->name_loc[name_type] = NULL_NAME_LOC;
    }
    if (x->name_loc[name_type] != NULL_NAME_LOC) {
        if (entry_owned<OUTPUT>(h, x->name_loc[name_type], index))
            io<OUTPUT>::erase(h, &x->name_loc[name_type]);
        x->name_loc[name_type] = NULL_NAME_LOC;
    }
    NAME_LOC loc = NULL_NAME_LOC;
    BOOL ok = io<OUTPUT>::insert(h, name, index, &loc);
    x = io<OUTPUT>::get(index);
    x->name_loc[name_type] = ok ? loc : NULL_NAME_LOC;
    return ok;
}

template <bool OUTPUT>
BOOL name_rename(MEMIDX router, MEMIDX index, const char *name, WORD name_type) {
    router_lock lock;
    typename io<OUTPUT>::record *x = io<OUTPUT>::get(index);
    if (!x || name_type > NT_SECONDARY)
        return FALSE;
    if (x->name_loc[name_type] == NULL_NAME_LOC) {
        if (name && name[0])
            name_insert<OUTPUT>(router, index, name, name_type);
        return FALSE;
    }
    if (!name || !name[0]) {
        name_delete<OUTPUT>(router, index, name_type);
        return TRUE;
    }
    ROUTER *r = router_record(router);
    if (!r || x->router != router || !name_fits(name)) {
        name_insert<OUTPUT>(router, index, name, name_type); // reports what is wrong
        return TRUE;
    }
    // The entry is renamed where it stands; a record that held the new name loses it.
    HASH_HDL h = io<OUTPUT>::names(r)[name_type];
    WORD holder = NULL_MEMIDX;
    if (io<OUTPUT>::find(h, name, &holder)) {
        if (holder == index)
            return TRUE;
        typename io<OUTPUT>::record *other = io<OUTPUT>::get(holder);
        if (other && entry_owned<OUTPUT>(h, other->name_loc[name_type], holder)) {
            io<OUTPUT>::erase(h, &other->name_loc[name_type]);
            other->name_loc[name_type] = NULL_NAME_LOC;
        } else {
            io<OUTPUT>::erase_by_name(h, name);
        }
    }
    if (entry_owned<OUTPUT>(h, x->name_loc[name_type], index) &&
        io<OUTPUT>::rename(h, name, index, &x->name_loc[name_type]))
        return TRUE;
    x->name_loc[name_type] = NULL_NAME_LOC;
    name_insert<OUTPUT>(router, index, name, name_type);
    return TRUE;
}

// A new element of the pool, its index below the pool's limit; NULL_MEMIDX (reported) else.
template <bool OUTPUT> MEMIDX element_new() {
    if (array_info[io<OUTPUT>::pool()].element_size < sizeof(typename io<OUTPUT>::record)) {
        report_error(ERR_SOFTWARE, "Router record size not registered");
        return NULL_MEMIDX;
    }
    MEMIDX index = array_element_assign(io<OUTPUT>::pool());
    if (index == NULL_MEMIDX)
        return NULL_MEMIDX;
    if (index >= io<OUTPUT>::max_index) {
        array_element_delete(io<OUTPUT>::pool(), index);
        report_error(ERR_WARNING, io<OUTPUT>::too_many);
        return NULL_MEMIDX;
    }
    return index;
}

MEMIDX *local_slots_new() {
    MEMIDX *slots = new MEMIDX[LOCAL_NAME_SLOTS];
    for (WORD k = 0; k < LOCAL_NAME_SLOTS; k++)
        slots[k] = NULL_MEMIDX;
    return slots;
}

// Puts a new, cleared record on the router's list with a number; FALSE (the element given
// back, nothing left behind) when the list or the number cannot be had.
template <bool OUTPUT> bool element_attach(MEMIDX router, MEMIDX index) {
    ROUTER *r = router_record(router);
    typename io<OUTPUT>::record *x = io<OUTPUT>::get(index);
    QUEUE_START &list = io<OUTPUT>::list(r);
    if (!queue_after(index, list.end, &list.start, &list.end)) {
        array_element_delete(io<OUTPUT>::pool(), index);
        report_error(ERR_SOFTWARE, "");
        return false;
    }
    io<OUTPUT>::list_loc(x) = list.end;
    WORD number;
    if constexpr (OUTPUT)
        number = router_output_assign(router);
    else
        number = router_input_assign(router);
    WORD size = OUTPUT ? router_output_size(router) : router_input_size(router);
    if (number >= size) {
        report_error(ERR_SOFTWARE, "Router io index overflow");
        r = router_record(router);
        x = io<OUTPUT>::get(index);
        unqueue(nullptr, io<OUTPUT>::list_loc(x), &io<OUTPUT>::list(r).start,
                &io<OUTPUT>::list(r).end);
        array_element_delete(io<OUTPUT>::pool(), index);
        return false;
    }
    if constexpr (OUTPUT)
        x->output_no = number;
    else
        x->input_no = number;
    // One count for inputs and outputs; it comes round again only after 2^32 - 1 records.
    static DWORD serials = 0;
    do
        x->serial = ++serials;
    while (x->serial == 0);
    if (!x->local_name)
        x->local_name = local_slots_new();
    return true;
}

// What the router's driver hears of a record just found (found) or made (made); under the gate.
// The driver hears of an output it has not accepted yet on every creation or look-up by name,
// so that one it lost is offered again.
template <bool OUTPUT> void driver_offer(MEMIDX router, MEMIDX result, bool found, bool made) {
    if constexpr (OUTPUT) {
        const ROUTER *r = router_record(router);
        if (r && r->init_fnc) {
            // The record is fetched again after each call: the driver may create records.
            auto unregistered = [result] {
                const ROUTER_OUTPUT *o = router_output_record(result);
                return o && !(o->flags & RO_FLAG_REGISTERED);
            };
            auto registered = [result] {
                if (ROUTER_OUTPUT *o = router_output_record(result))
                    o->flags |= RO_FLAG_REGISTERED;
            };
            if (found && unregistered() && router_event(router, result, OUTEVT_RECREATE))
                registered();
            if (unregistered() && router_event(router, result, OUTEVT_CREATE))
                registered();
            if (made && !router_locally_defined(router) && !router_on_network(router))
                router_hooks.gblnet_event(GBLEVT_OUTPUT_CREATE, router, result);
        }
    } else if (const ROUTER *r = router_record(router); made && r && r->init_fnc) {
        router_event(router, result, INPEVT_CREATE);
    }
}

// The creation operation of inputs and outputs. *is_new tells whether a record was made.
template <bool OUTPUT>
MEMIDX create(MEMIDX router, const char *name, WORD name_type, OUTPUT_TYPE output_type,
              CONTROL_TYPE control_type, WORD mode, MEMIDX existing, BOOL ignore_fixed,
              DWORD tooidx, WORD tootype, BOOL *is_new) {
    if (is_new)
        *is_new = FALSE;
    if (!name || !name[0])
        return NULL_MEMIDX;
    if (!name_fits(name)) {
        name_too_long(name);
        return NULL_MEMIDX;
    }
    if (name_type > NT_SECONDARY) {
        report_error(ERR_SOFTWARE, "");
        return NULL_MEMIDX;
    }
    // Inputs of a fixed-input router that this unit did not define are only ever found.
    if (!OUTPUT && !ignore_fixed && router_is_fixed_input(router) &&
        !router_locally_defined(router))
        mode = CM_CREATE_NONE;
    bool salvo = OUTPUT && strncmp(name, "~SALVO", 6) == 0;

    MEMIDX result = NULL_MEMIDX;
    bool found = false, made = false;
    {
        router_lock lock;
        if (!router_record(router)) {
            report_error(ERR_SOFTWARE, "");
            return NULL_MEMIDX;
        }
        result = lookup<OUTPUT>(router, name, name_type);
        found = result != NULL_MEMIDX;
        if (!found && mode == CM_CREATE_NONE)
            return NULL_MEMIDX;
        if (!found) {
            if (mode == CM_CREATE_NEW) {
                result = element_new<OUTPUT>();
                if (result != NULL_MEMIDX) {
                    typename io<OUTPUT>::record *x = io<OUTPUT>::get(result);
                    if constexpr (OUTPUT)
                        clear_router_output(x);
                    else
                        clear_router_input(x);
                    made = element_attach<OUTPUT>(router, result);
                }
                if (!made)
                    return NULL_MEMIDX; // reported where it failed
            } else {
                typename io<OUTPUT>::record *x = io<OUTPUT>::get(existing);
                // A further name only for a record of this router (or one not yet placed).
                if (mode != CM_CREATE_EXISTING || !x ||
                    (x->router != router && x->router != NULL_MEMIDX)) {
                    report_error(ERR_SOFTWARE, "");
                    return NULL_MEMIDX;
                }
                result = existing;
            }
            typename io<OUTPUT>::record *x = io<OUTPUT>::get(result);
            x->router = router;
            if constexpr (OUTPUT) {
                x->output_type = output_type;
                x->control_type = control_type;
                if (salvo)
                    x->flags |= IO_FLAG_SALVO;
                if (made)
                    router_hooks.zebnet_output_request(result);
            }
            if (!name_insert<OUTPUT>(router, result, name, name_type)) {
                ROUTER *r = router_record(router);
                dbfile_printf("\n%s-%d handle %d name_type %d router_index %d io_index %d ",
                              extract_filename(__FILE__), __LINE__,
                              r ? io<OUTPUT>::names(r)[name_type] : NULL_HASH_HDL, name_type,
                              router, result);
                report_error(ERR_WARNING, "");
            }
        }
        if (is_new)
            *is_new = made;
        driver_offer<OUTPUT>(router, result, found, made);
    }
    dependency_record<OUTPUT>(result, tooidx, tootype);
    return result;
}

// Finds by the secondary name, then the primary name; creates under the secondary name.
template <bool OUTPUT>
MEMIDX find(MEMIDX router, const char *name, BOOL ignore_fixed, BOOL create_it, BOOL subscribe,
            BOOL *created, DWORD tooidx, WORD tootype) {
    if (created)
        *created = FALSE;
    if (!name || !name[0])
        return NULL_MEMIDX;
    if (!name_fits(name)) {
        name_too_long(name);
        return NULL_MEMIDX;
    }
    router_lock lock;
    // A record that exists is found in one pass over both indexes, with what a creation
    // operation that finds it does (the driver's offer, the dependant); only a name that finds
    // nothing goes through the creation operation, which reports what is wrong or makes it.
    MEMIDX result = lookup<OUTPUT>(router, name, NT_SECONDARY);
    if (result == NULL_MEMIDX)
        result = lookup<OUTPUT>(router, name, NT_PRIMARY);
    if (result != NULL_MEMIDX) {
        driver_offer<OUTPUT>(router, result, true, false);
        dependency_record<OUTPUT>(result, tooidx, tootype);
    } else {
        for (WORD type : {NT_SECONDARY, NT_PRIMARY}) {
            result = create<OUTPUT>(router, name, type, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NONE,
                                    NULL_MEMIDX, ignore_fixed, tooidx, tootype, nullptr);
            if (result != NULL_MEMIDX)
                break;
        }
    }
    if (result == NULL_MEMIDX && create_it) {
        BOOL made = FALSE;
        result = create<OUTPUT>(router, name, NT_SECONDARY, OPT_SWITCH, CT_PREDEFINED,
                                CM_CREATE_NEW, NULL_MEMIDX, ignore_fixed, tooidx, tootype, &made);
        if (created && made)
            *created = TRUE;
    }
    if constexpr (OUTPUT) {
        if (result != NULL_MEMIDX)
            router_output_set_status_required(result, subscribe);
    }
    return result;
}

template <bool OUTPUT>
MEMIDX index_of(MEMIDX router, const char *name, WORD name_type, WORD tootype, DWORD tooidx) {
    MEMIDX result;
    {
        router_lock lock;
        result = lookup<OUTPUT>(router, name, name_type);
    }
    if constexpr (OUTPUT) {
        if (result != NULL_MEMIDX)
            router_output_event_set(result);
    }
    dependency_record<OUTPUT>(result, tooidx, tootype);
    return result;
}

template <bool OUTPUT> void record_destroy(MEMIDX router, MEMIDX index) {
    if constexpr (OUTPUT)
        router_output_destroy(router, index);
    else
        router_input_destroy(router, index);
}

// One record carries both names; records that held either name otherwise are destroyed.
template <bool OUTPUT>
BOOL dual_named(MEMIDX router, const char *primary, const char *secondary, DWORD tooidx,
                WORD tootype) {
    router_lock lock;
    MEMIDX found[4] = {
        lookup<OUTPUT>(router, primary, NT_PRIMARY),
        lookup<OUTPUT>(router, secondary, NT_PRIMARY),
        lookup<OUTPUT>(router, primary, NT_SECONDARY),
        lookup<OUTPUT>(router, secondary, NT_SECONDARY),
    };
    MEMIDX keep = NULL_MEMIDX;
    for (MEMIDX f : found)
        if (keep == NULL_MEMIDX)
            keep = f;
    if (keep != NULL_MEMIDX) {
        for (MEMIDX f : found)
            if (f != NULL_MEMIDX && f != keep && io<OUTPUT>::get(f))
                record_destroy<OUTPUT>(router, f);
        name_rename<OUTPUT>(router, keep, primary, NT_PRIMARY);
        name_rename<OUTPUT>(router, keep, secondary, NT_SECONDARY);
        return TRUE;
    }
    if constexpr (OUTPUT) {
        if (debug_output_verbosity)
            dbg_printf("\nsonyCDNO failed");
        return FALSE;
    } else {
        bool by_primary = primary && primary[0];
        MEMIDX made = create<false>(router, by_primary ? primary : secondary,
                                    by_primary ? NT_PRIMARY : NT_SECONDARY, OPT_NULL, CT_NULL,
                                    CM_CREATE_NEW, NULL_MEMIDX, FALSE, tooidx, tootype, nullptr);
        if (made != NULL_MEMIDX)
            name_insert<false>(router, made, by_primary ? secondary : primary,
                               by_primary ? NT_SECONDARY : NT_PRIMARY);
        return TRUE;
    }
}

template <bool OUTPUT>
BOOL primary_named(MEMIDX router, const char *primary, DWORD tooidx, WORD tootype) {
    router_lock lock;
    MEMIDX first = lookup<OUTPUT>(router, primary, NT_PRIMARY);
    MEMIDX second = lookup<OUTPUT>(router, primary, NT_SECONDARY);
    if (first == NULL_MEMIDX && second == NULL_MEMIDX) {
        create<OUTPUT>(router, primary, NT_PRIMARY, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW,
                       NULL_MEMIDX, FALSE, tooidx, tootype, nullptr);
        return TRUE;
    }
    MEMIDX keep = first != NULL_MEMIDX ? first : second;
    if (first != NULL_MEMIDX && second != NULL_MEMIDX && first != second)
        record_destroy<OUTPUT>(router, second);
    name_rename<OUTPUT>(router, keep, primary, NT_PRIMARY);
    return TRUE;
}

// ---- "RI" and "RO" records ----

// Reads one NUL-terminated field at *pos within the content length into out (at most limit
// characters). FALSE when the body ends before the terminator; *too_long when it is longer.
bool field_read(const char *body, WORD content_length, WORD *pos, char *out, WORD limit,
                bool *too_long) {
    *too_long = false;
    out[0] = 0;
    if (*pos >= content_length)
        return false;
    size_t room = content_length - *pos;
    WORD n = strlen_d(body + *pos, 0, room);
    if (n >= room)
        return false;
    if (n > limit) {
        *too_long = true;
    } else {
        memcpy(out, body + *pos, n);
        out[n] = 0;
    }
    *pos = static_cast<WORD>(*pos + n + 1);
    return true;
}

struct io_record {
    char router[ROUTER_NAME_SIZE];
    char primary[IO_NAME_SIZE];
    char secondary[IO_NAME_SIZE];
    OUTPUT_TYPE output_type = OPT_NULL;
    CONTROL_TYPE control_type = CT_NULL;
    WORD length = 0;
};

bool code_output_type(char c, OUTPUT_TYPE *type) {
    switch (c) {
    case '0':
        *type = OPT_SIGPROC;
        return true;
    case '1':
        *type = OPT_SWITCH;
        return true;
    case '2':
        *type = OPT_MIXER;
        return true;
    default:
        return false;
    }
}

bool code_control_type(char c, CONTROL_TYPE *type) {
    switch (c) {
    case '0':
        *type = CT_PREDEFINED;
        return true;
    case '1':
        *type = CT_DISCRETE;
        return true;
    case '2':
        *type = CT_ENCODED;
        return true;
    case '3':
        *type = CT_FOLLOW;
        return true;
    default:
        return false;
    }
}

// Walks an "RI" or "RO" body within its content length; FALSE (the record refused) when it is
// refused.
bool io_record_parse(const char *body, WORD content_length, bool output, io_record *rec) {
    const char *code = output ? "RO" : "RI";
    char text[96];
    if (!body) {
        MySnprintf(text, sizeof text, "%s record empty", code);
        return cfg_record_refuse(text);
    }
    WORD pos = 0;
    bool long_router, long_primary, long_secondary;
    if (!field_read(body, content_length, &pos, rec->router, ROUTER_NAME_SIZE - 1, &long_router) ||
        !field_read(body, content_length, &pos, rec->primary, IO_NAME_SIZE - 1, &long_primary) ||
        !field_read(body, content_length, &pos, rec->secondary, IO_NAME_SIZE - 1,
                    &long_secondary) ||
        (output && pos + 2 > content_length)) {
        MySnprintf(text, sizeof text, "%s record ends early", code);
        return cfg_record_refuse(text);
    }
    const char *refusal = nullptr;
    if (long_router)
        refusal = "router name too long";
    else if (!rec->router[0])
        refusal = "router name empty";
    else if (long_primary)
        refusal = "primary name too long";
    else if (long_secondary)
        refusal = "secondary name too long";
    else if (!rec->primary[0])
        refusal = "primary name empty";
    else if (ionames::holds_control_byte(rec->router) ||
             ionames::holds_control_byte(rec->primary) ||
             ionames::holds_control_byte(rec->secondary))
        refusal = "name holds a control byte";
    else if (output && (!code_output_type(body[pos], &rec->output_type) ||
                        !code_control_type(body[pos + 1], &rec->control_type)))
        refusal = "output or control type unknown";
    if (refusal) {
        MySnprintf(text, sizeof text, "%s record %s", code, refusal);
        return cfg_record_refuse(text);
    }
    rec->length = static_cast<WORD>(output ? pos + 2 : pos);
    return true;
}

template <bool OUTPUT>
BOOL io_record_create(char *message, WORD *length, WORD content_length, WORD source) {
    io_record rec;
    if (!io_record_parse(message, content_length, OUTPUT, &rec))
        return FALSE;
    if (length)
        *length = rec.length;
    if (!debug_flag[FLAG_MESSAGE_PROCESS])
        return TRUE;
    MEMIDX router = NULL_MEMIDX;
    router_lock lock;
    const char *why = "";
    if (router_index_get(rec.router, &router, &why) == RETVAL_FAIL)
        return cfg_record_refuse(why);
    MEMIDX known = lookup<OUTPUT>(router, rec.primary, NT_PRIMARY);
    if (known == NULL_MEMIDX) {
        known = lookup<OUTPUT>(router, rec.secondary, NT_SECONDARY);
        // An entry a driver or an expression made under the record's secondary name (an input
        // the router reported, an output a display named) takes the record's primary name, so
        // that the record names the entry the router fills rather than a new one beside it.
        const typename io<OUTPUT>::record *x = io<OUTPUT>::get(known);
        if (x && !(x->flags & IO_FLAG_CFGD) && x->name_loc[NT_PRIMARY] == NULL_NAME_LOC)
            name_insert<OUTPUT>(router, known, rec.primary, NT_PRIMARY);
    }
    if (known != NULL_MEMIDX) {
        // A second entry a look-up made under the record's primary name, as a secondary name
        // (displays named the output by both its names before the record came), goes: a look-up
        // tries the secondary name first, and would go on finding it instead of the record's.
        MEMIDX other = lookup<OUTPUT>(router, rec.primary, NT_SECONDARY);
        const typename io<OUTPUT>::record *o = io<OUTPUT>::get(other);
        if (o && other != known && !(o->flags & IO_FLAG_CFGD) &&
            o->name_loc[NT_PRIMARY] == NULL_NAME_LOC)
            record_destroy<OUTPUT>(router, other);
    }
    // Only a record makes an entry configured: one made by a look-up is not yet stored.
    const typename io<OUTPUT>::record *entry = io<OUTPUT>::get(known);
    bool store = known == NULL_MEMIDX || (entry && !(entry->flags & IO_FLAG_CFGD));
    if (known == NULL_MEMIDX) {
        // An expression that named the router before this record came (a display of a router
        // deleted and made again) made the entry under the record's primary name, as a lookup
        // does, as a secondary name. The record takes that entry over, or the display would go
        // on reading an entry no reader fills while the record's own stays unread.
        MEMIDX looked_up = lookup<OUTPUT>(router, rec.primary, NT_SECONDARY);
        const typename io<OUTPUT>::record *x = io<OUTPUT>::get(looked_up);
        if (x && !(x->flags & IO_FLAG_CFGD) && x->name_loc[NT_PRIMARY] == NULL_NAME_LOC) {
            name_delete<OUTPUT>(router, looked_up, NT_SECONDARY);
            name_insert<OUTPUT>(router, looked_up, rec.primary, NT_PRIMARY);
        }
    }
    if constexpr (OUTPUT) {
        if (!store) {
            const ROUTER_OUTPUT *o = io<true>::get(known);
            store = o->output_type != rec.output_type || o->control_type != rec.control_type;
        }
    }
    const char *not_made = OUTPUT ? "the output could not be made" : "the input could not be made";
    MEMIDX index = create<OUTPUT>(router, rec.primary, NT_PRIMARY, OPT_NULL, CT_NULL, CM_CREATE_NEW,
                                  NULL_MEMIDX, FALSE, NULL_MEMIDX, 0, nullptr);
    if (index == NULL_MEMIDX)
        return cfg_record_refuse(not_made);
    if (rec.secondary[0]) {
        index = create<OUTPUT>(router, rec.secondary, NT_SECONDARY, OPT_NULL, CT_NULL,
                               CM_CREATE_EXISTING, index, FALSE, NULL_MEMIDX, 0, nullptr);
        if (index == NULL_MEMIDX)
            return cfg_record_refuse(not_made);
    }
    // Fetched again after the driver heard of the record: it may have been taken away.
    typename io<OUTPUT>::record *x = io<OUTPUT>::get(index);
    if (!x)
        return cfg_record_refuse(OUTPUT ? "the output was deleted meanwhile"
                                        : "the input was deleted meanwhile");
    x->flags |= IO_FLAG_CFGD;
    x->router = router;
    if constexpr (OUTPUT) {
        x->output_type = rec.output_type;
        x->control_type = rec.control_type;
    }
    // Stored once the record took effect: a refused record leaves nothing behind.
    if (store)
        cfg_store(OUTPUT ? MSGTYPE_RO : MSGTYPE_RI, message, rec.length, source);
    return TRUE;
}

// Walks one of a router's lists of records (its outputs, its inputs) and calls fn(index) for
// each, with the list's guard.
template <class F> void list_walk(MEMIDX router, QUEUE_START ROUTER::*list, F fn) {
    ROUTER *r = router_record(router);
    if (!r)
        return;
    WORD pos = (r->*list).start;
    for (WORD guard = 0; pos != NULL_MEMIDX && guard < LIST_WALK_LIMIT; guard++) {
        WORD index = NULL_MEMIDX;
        WORD next = queue_forward(&index, pos);
        if (next == pos) {
            report_error(ERR_FATAL, ""); // a list linked to itself: the queue pool is corrupt
            return;
        }
        fn(index);
        pos = next;
    }
}

template <class F> void outputs_walk(MEMIDX router, F fn) {
    list_walk(router, &ROUTER::output_list, fn);
}

// Takes every entry of a plain queue off it.
void queue_empty(QUEUE_START &q) {
    for (WORD guard = 0; q.start != NULL_MEMIDX && guard < LIST_WALK_LIMIT; guard++)
        unqueue(nullptr, q.start, &q.start, &q.end);
}

void tally_lists_empty(QUEUE_START (&lists)[2]) {
    for (QUEUE_START &q : lists)
        for (WORD guard = 0; q.start != NULL_MEMIDX && guard < LIST_WALK_LIMIT; guard++)
            unqueueTally(nullptr, q.start, &q.start, &q.end);
}

} // namespace

// ---- Clearing ----

namespace {

// Zeroes a record but for its local-name slots, and sets the defaults inputs and outputs share.
template <class IO> void clear_io(IO *x) {
    MEMIDX *slots = x->local_name;
    memset(static_cast<void *>(x), 0, sizeof *x);
    x->styleA = DS_LONG;
    x->styleB = DS_STYLEA;
    x->router = NULL_MEMIDX;
    x->name_loc[0] = x->name_loc[1] = NULL_NAME_LOC;
    x->reference = {NULL_MEMIDX, NULL_MEMIDX};
    x->local_name = slots;
    x->tally_queue[0] = x->tally_queue[1] = {NULL_MEMIDX, NULL_MEMIDX};
}

} // namespace

void clear_router_input(ROUTER_INPUT *input) {
    if (!input)
        return;
    clear_io(input);
    input->input_list_loc = NULL_MEMIDX;
    input->source = NULL_MEMIDX;
    input->input_no = IO_NUMBER_NONE_INPUT;
    input->tally_queue_change_list_loc = NULL_MEMIDX;
}

void clear_router_output(ROUTER_OUTPUT *output) {
    if (!output)
        return;
    clear_io(output);
    output->vrouter_info = NULL_MEMIDX;
    output->control_type = CT_NULL;
    output->output_type = OPT_NULL;
    output->zebnet_orq_loc = NULL_MEMIDX;
    output->output_list_loc = NULL_MEMIDX;
    output->ctrl_output_list_loc = NULL_MEMIDX;
    router_hooks.onair_destination_init(output);
    output->inputs = nullptr;
    output->status = {NULL_MEMIDX, NULL_MEMIDX};
    output->output_no = IO_NUMBER_NONE_OUTPUT;
    router_output_gblnet_init(output);
}

void router_output_gblnet_init(ROUTER_OUTPUT *output) {
    if (!output)
        return;
    OUTPUT_GBLNET_INFO &g = output->gblnet_info;
    g.host_node_index = NO_GBLNET_NODE;
    // The bitmap lives in the record, which moves when the pool grows: the list keeps no
    // pointer to it, and every call on the list passes the record's bitmap.
    queueBMX_setup(&g.subscribed_node_list, nullptr, NO_GBLNET_NODE);
    memset(g.subscribed_node_list_bitmap, 0, sizeof g.subscribed_node_list_bitmap);
    for (MEMIDX &q : g.qloc)
        q = NULL_MEMIDX;
}

namespace {

// Gives back a record's local names (elements of the area pools) and its slot array.
void local_names_release(MEMIDX *&slots, bool output) {
    static MEMHDL *const input_pools[LOCAL_NAME_SLOTS] = {
        &atp_local_iname_0, &atp_local_iname_1, &atp_local_iname_2, &atp_local_iname_3,
        &atp_local_iname_4, &atp_local_iname_5, &atp_local_iname_6, &atp_local_iname_7};
    static MEMHDL *const output_pools[LOCAL_NAME_SLOTS] = {
        &atp_local_oname_0, &atp_local_oname_1, &atp_local_oname_2, &atp_local_oname_3,
        &atp_local_oname_4, &atp_local_oname_5, &atp_local_oname_6, &atp_local_oname_7};
    if (!slots)
        return;
    for (WORD k = 0; k < LOCAL_NAME_SLOTS; k++)
        if (slots[k] != NULL_MEMIDX)
            array_element_delete(*(output ? output_pools : input_pools)[k], slots[k]);
    delete[] slots;
    slots = nullptr;
}

} // namespace

void router_output_record_release(ROUTER_OUTPUT *output) {
    if (!output)
        return;
    QUEUEBMX_START &nodes = output->gblnet_info.subscribed_node_list;
    for (WORD guard = 0; nodes.start != NULL_MEMIDX && guard < LIST_WALK_LIMIT; guard++)
        unqueueBMX(&nodes, output->gblnet_info.subscribed_node_list_bitmap, nullptr, nodes.start,
                   &nodes.start, &nodes.end);
    tally_lists_empty(output->tally_queue);
    local_names_release(output->local_name, true);
}

void router_input_record_release(ROUTER_INPUT *input) {
    if (!input)
        return;
    tally_lists_empty(input->tally_queue);
    local_names_release(input->local_name, false);
}

// ---- Creation and lookup ----

MEMIDX create_router_input4(MEMIDX router, const char *name, WORD name_type, WORD mode,
                            MEMIDX existing, BOOL ignore_fixed, DWORD tooidx, WORD tootype) {
    return create<false>(router, name, name_type, OPT_NULL, CT_NULL, mode, existing, ignore_fixed,
                         tooidx, tootype, nullptr);
}

MEMIDX create_router_output4(MEMIDX router, const char *name, WORD name_type,
                             OUTPUT_TYPE output_type, CONTROL_TYPE control_type, WORD mode,
                             MEMIDX existing, BOOL ignore_fixed, DWORD tooidx, WORD tootype) {
    return create<true>(router, name, name_type, output_type, control_type, mode, existing,
                        ignore_fixed, tooidx, tootype, nullptr);
}

MEMIDX create_router_input2(MEMIDX router, const char *name, WORD name_type, WORD mode,
                            MEMIDX existing, DWORD tooidx, WORD tootype) {
    return create_router_input4(router, name, name_type, mode, existing, FALSE, tooidx, tootype);
}

MEMIDX create_router_output2(MEMIDX router, const char *name, WORD name_type,
                             OUTPUT_TYPE output_type, CONTROL_TYPE control_type, WORD mode,
                             MEMIDX existing, DWORD tooidx, WORD tootype) {
    return create_router_output4(router, name, name_type, output_type, control_type, mode, existing,
                                 FALSE, tooidx, tootype);
}

MEMIDX create_router_input(MEMIDX router, const char *name, WORD name_type, WORD mode,
                           MEMIDX existing) {
    return create_router_input2(router, name, name_type, mode, existing, NULL_MEMIDX, 0);
}

MEMIDX create_router_output(MEMIDX router, const char *name, WORD name_type,
                            OUTPUT_TYPE output_type, CONTROL_TYPE control_type, WORD mode,
                            MEMIDX existing) {
    return create_router_output2(router, name, name_type, output_type, control_type, mode, existing,
                                 NULL_MEMIDX, 0);
}

MEMIDX find_router_input5(MEMIDX router, const char *name, BOOL ignore_fixed, BOOL create,
                          BOOL subscribe, BOOL *created, DWORD tooidx, WORD tootype) {
    return find<false>(router, name, ignore_fixed, create, subscribe, created, tooidx, tootype);
}

MEMIDX find_router_output5(MEMIDX router, const char *name, BOOL ignore_fixed, BOOL create,
                           BOOL subscribe, BOOL *created, DWORD tooidx, WORD tootype) {
    return find<true>(router, name, ignore_fixed, create, subscribe, created, tooidx, tootype);
}

MEMIDX find_router_input4(MEMIDX router, const char *name, BOOL ignore_fixed, BOOL create,
                          BOOL subscribe, DWORD tooidx, WORD tootype) {
    return find<false>(router, name, ignore_fixed, create, subscribe, nullptr, tooidx, tootype);
}

MEMIDX find_router_output4(MEMIDX router, const char *name, BOOL ignore_fixed, BOOL create,
                           BOOL subscribe, DWORD tooidx, WORD tootype) {
    return find<true>(router, name, ignore_fixed, create, subscribe, nullptr, tooidx, tootype);
}

MEMIDX find_router_input3(MEMIDX router, const char *name, BOOL ignore_fixed, BOOL create,
                          BOOL subscribe) {
    return find<false>(router, name, ignore_fixed, create, subscribe, nullptr, NULL_MEMIDX, 0);
}

MEMIDX find_router_output3(MEMIDX router, const char *name, BOOL ignore_fixed, BOOL create,
                           BOOL subscribe) {
    return find<true>(router, name, ignore_fixed, create, subscribe, nullptr, NULL_MEMIDX, 0);
}

MEMIDX find_router_input2(MEMIDX router, const char *name, BOOL create, BOOL subscribe,
                          DWORD tooidx, WORD tootype) {
    return find<false>(router, name, FALSE, create, subscribe, nullptr, tooidx, tootype);
}

MEMIDX find_router_output2(MEMIDX router, const char *name, BOOL create, BOOL subscribe,
                           DWORD tooidx, WORD tootype) {
    return find<true>(router, name, FALSE, create, subscribe, nullptr, tooidx, tootype);
}

MEMIDX find_router_input(MEMIDX router, const char *name, BOOL create, BOOL subscribe) {
    return find<false>(router, name, FALSE, create, subscribe, nullptr, NULL_MEMIDX, 0);
}

MEMIDX find_router_output(MEMIDX router, const char *name, BOOL create, BOOL subscribe) {
    return find<true>(router, name, FALSE, create, subscribe, nullptr, NULL_MEMIDX, 0);
}

MEMIDX find_router_input6(MEMIDX router, const char *name, BOOL *created) {
    return find<false>(router, name, FALSE, TRUE, FALSE, created, NULL_MEMIDX, 0);
}

MEMIDX find_router_output6(MEMIDX router, const char *name, BOOL *created) {
    return find<true>(router, name, FALSE, TRUE, FALSE, created, NULL_MEMIDX, 0);
}

MEMIDX get_router_input_index2(MEMIDX router, const char *name, WORD name_type, WORD tootype,
                               DWORD tooidx) {
    return index_of<false>(router, name, name_type, tootype, tooidx);
}

MEMIDX get_router_output_index2(MEMIDX router, const char *name, WORD name_type, WORD tootype,
                                DWORD tooidx) {
    return index_of<true>(router, name, name_type, tootype, tooidx);
}

MEMIDX get_router_input_index(MEMIDX router, const char *name, WORD name_type) {
    return index_of<false>(router, name, name_type, 0, NULL_MEMIDX);
}

MEMIDX get_router_output_index(MEMIDX router, const char *name, WORD name_type) {
    return index_of<true>(router, name, name_type, 0, NULL_MEMIDX);
}

// The same look-up for a holder of gate_router: no second take, no event, no dependency.
MEMIDX router_input_index_held(MEMIDX router, const char *name, WORD name_type) {
    return lookup<false>(router, name, name_type);
}

MEMIDX router_output_index_held(MEMIDX router, const char *name, WORD name_type) {
    return lookup<true>(router, name, name_type);
}

// ---- Name index upkeep ----

BOOL router_input_insert(MEMIDX router, MEMIDX input, const char *name, WORD name_type) {
    return name_insert<false>(router, input, name, name_type);
}

BOOL router_output_insert(MEMIDX router, MEMIDX output, const char *name, WORD name_type) {
    return name_insert<true>(router, output, name, name_type);
}

BOOL router_input_rename(MEMIDX router, MEMIDX input, const char *name, WORD name_type) {
    return name_rename<false>(router, input, name, name_type);
}

BOOL router_output_rename(MEMIDX router, MEMIDX output, const char *name, WORD name_type) {
    BOOL result = name_rename<true>(router, output, name, name_type);
    if (name && strncmp(name, "~SALVO", 6) == 0) {
        router_lock lock;
        if (ROUTER_OUTPUT *o = router_output_record(output))
            o->flags |= IO_FLAG_SALVO;
    }
    return result;
}

BOOL delete_router_input_name(MEMIDX router, MEMIDX input, WORD name_type) {
    return name_delete<false>(router, input, name_type);
}

BOOL delete_router_output_name(MEMIDX router, MEMIDX output, WORD name_type) {
    return name_delete<true>(router, output, name_type);
}

BOOL create_dual_named_input(MEMIDX router, const char *primary, const char *secondary,
                             DWORD tooidx, WORD tootype) {
    return dual_named<false>(router, primary, secondary, tooidx, tootype);
}

BOOL create_dual_named_output(MEMIDX router, const char *primary, const char *secondary) {
    return dual_named<true>(router, primary, secondary, NULL_MEMIDX, 0);
}

BOOL create_primary_named_input(MEMIDX router, const char *primary, DWORD tooidx, WORD tootype) {
    return primary_named<false>(router, primary, tooidx, tootype);
}

BOOL create_primary_named_output(MEMIDX router, const char *primary, DWORD tooidx, WORD tootype) {
    return primary_named<true>(router, primary, tooidx, tootype);
}

// ---- Records ----

BOOL router_input_create(char *message, WORD *length, WORD content_length, WORD source, WORD) {
    return io_record_create<false>(message, length, content_length, source);
}

BOOL router_output_create(char *message, WORD *length, WORD content_length, WORD source, WORD) {
    return io_record_create<true>(message, length, content_length, source);
}

// ---- Drivers and changeover ----

void router_outputs_init(MEMIDX router) {
    router_lock lock;
    const ROUTER *r = router_record(router);
    if (!r || !r->init_fnc)
        return;
    outputs_walk(router, [router](MEMIDX output) {
        if (router_event(router, output, OUTEVT_CREATE))
            if (ROUTER_OUTPUT *o = router_output_record(output))
                o->flags |= RO_FLAG_REGISTERED;
    });
}

void router_outputs_reset(MEMIDX router) {
    router_lock lock;
    const ROUTER *r = router_record(router);
    if (!r || !r->init_fnc)
        return;
    outputs_walk(router, [](MEMIDX output) {
        if (ROUTER_OUTPUT *o = router_output_record(output))
            o->flags &= ~RO_FLAG_REGISTERED;
    });
}

void router_outputs_clear(MEMIDX router) {
    router_lock lock;
    outputs_walk(router, [](MEMIDX output) {
        ROUTER_OUTPUT *o = router_output_record(output);
        if (!o)
            return;
        queue_empty(o->status);
        if (o->inputs)
            memset(o->inputs, 0, XPT_MAP_SIZE);
    });
}

// Each driver gives the words its own meaning (a decoder's slot, a cached number, a "waiting"
// mark): a device set up on the router starts from none, whatever was set up there before.
void router_io_words_clear(MEMIDX router) {
    router_lock lock;
    list_walk(router, &ROUTER::output_list, [](MEMIDX output) {
        if (ROUTER_OUTPUT *o = router_output_record(output))
            memset(o->info, 0, sizeof o->info);
    });
    list_walk(router, &ROUTER::input_list, [](MEMIDX input) {
        if (ROUTER_INPUT *i = router_input_record(input))
            memset(i->info, 0, sizeof i->info);
    });
}

// ---- Readers and markers ----

namespace {
template <bool OUTPUT, class F, class R> R with_io(MEMIDX index, F f, R none) {
    router_lock lock;
    const typename io<OUTPUT>::record *x = io<OUTPUT>::get(index);
    return x ? f(x) : none;
}
} // namespace

MEMIDX router_input_host(MEMIDX input) {
    return with_io<false>(
        input, [](const ROUTER_INPUT *x) { return x->router; }, NULL_MEMIDX);
}

MEMIDX router_output_host(MEMIDX output) {
    return with_io<true>(
        output, [](const ROUTER_OUTPUT *x) { return x->router; }, NULL_MEMIDX);
}

DWORD router_input_serial(MEMIDX input) {
    return with_io<false>(
        input, [](const ROUTER_INPUT *x) { return x->serial; }, DWORD(0));
}

DWORD router_output_serial(MEMIDX output) {
    return with_io<true>(
        output, [](const ROUTER_OUTPUT *x) { return x->serial; }, DWORD(0));
}

WORD router_input_host_model(MEMIDX input) {
    return router_model(router_input_host(input));
}

WORD router_output_host_model(MEMIDX output) {
    return router_model(router_output_host(output));
}

PPORT router_input_host_pport(MEMIDX input) {
    return router_physical_port(router_input_host(input));
}

PPORT router_output_host_pport(MEMIDX output) {
    return router_physical_port(router_output_host(output));
}

BOOL router_output_is_salvo(MEMIDX output) {
    return with_io<true>(
        output, [](const ROUTER_OUTPUT *x) -> BOOL { return (x->flags & IO_FLAG_SALVO) != 0; },
        FALSE);
}

BOOL router_input_is_salvo(MEMIDX input) {
    return with_io<false>(
        input, [](const ROUTER_INPUT *x) -> BOOL { return (x->flags & IO_FLAG_SALVO) != 0; },
        FALSE);
}

BOOL router_output_is_roc(MEMIDX output) {
    return with_io<true>(
        output, [](const ROUTER_OUTPUT *x) -> BOOL { return x->vrouter_info != NULL_MEMIDX; },
        FALSE);
}

BOOL router_output_status_required(MEMIDX output) {
    return with_io<true>(
        output, [](const ROUTER_OUTPUT *x) -> BOOL { return (x->flags & RO_FLAG_STATUSREQ) != 0; },
        FALSE);
}

void router_output_set_status_required(MEMIDX output, BOOL set) {
    if (!set)
        return;
    router_lock lock;
    ROUTER_OUTPUT *o = router_output_record(output);
    if (!o)
        return;
    bool first = !(o->flags & RO_FLAG_STATUSREQ);
    o->flags |= RO_FLAG_STATUSREQ;
    MEMIDX router = o->router;
    if (first && !router_locally_defined(router) && !router_on_network(router))
        router_hooks.gblnet_event(GBLEVT_OUTPUT_STSREQ, router, output);
}

BOOL router_input_status_required(MEMIDX input) {
    return with_io<false>(
        input, [](const ROUTER_INPUT *x) -> BOOL { return (x->flags & RI_FLAG_REGISTERED) != 0; },
        FALSE);
}

void router_input_set_status_required(MEMIDX input, BOOL set) {
    if (!set)
        return;
    router_lock lock;
    if (ROUTER_INPUT *i = router_input_record(input))
        i->flags |= RI_FLAG_REGISTERED;
}

MEMIDX router_input_signal(MEMIDX input) {
    return with_io<false>(
        input, [](const ROUTER_INPUT *x) { return x->source; }, NULL_MEMIDX);
}

BOOL router_input_reentry(MEMIDX input, BOOL write, WORD value, BOOL *change) {
    if (change)
        *change = FALSE;
    router_lock lock;
    ROUTER_INPUT *i = router_input_record(input);
    if (!i)
        return FALSE;
    BOOL was = (i->flags & RI_FLAG_REENTRY) ? TRUE : FALSE;
    if (write) {
        DWORD flags = value ? (i->flags | RI_FLAG_REENTRY) : (i->flags & ~RI_FLAG_REENTRY);
        if (change)
            *change = flags != i->flags;
        i->flags = flags;
        dbg_printf("\nrouter_input_reentry ipidx=%d flgs=0x%02x", input,
                   static_cast<unsigned>(flags));
    }
    return was;
}

WORD router_keysource(MEMIDX input, WORD mask, WORD value) {
    router_lock lock;
    ROUTER_INPUT *i = router_input_record(input);
    if (!i)
        return 0;
    WORD was = static_cast<WORD>(i->flags & (RI_FLAG_KEYSRC1 | RI_FLAG_KEYSRC2));
    i->flags = (i->flags & ~static_cast<DWORD>(mask)) | value;
    return was;
}

namespace {
template <bool OUTPUT> void dump_records() {
    router_lock lock;
    dbg_printf(OUTPUT ? "\n\ndumping router Outputs" : "\n\ndumping router Inputs");
    for (MEMIDX i = 0; i < array_info[io<OUTPUT>::pool()].num_element; i++) {
        const typename io<OUTPUT>::record *x = io<OUTPUT>::get(i);
        if (!x)
            continue;
        char router_name[ROUTER_NAME_SIZE] = "";
        char name[IO_NAME_SIZE] = "";
        if (x->router == NULL_MEMIDX ||
            !get_router_name(router_name, sizeof router_name, x->router))
            MySnprintf(router_name, sizeof router_name, "<ROUTER?>");
        ROUTER *r = router_record(x->router);
        if (!r || x->name_loc[NT_PRIMARY] == NULL_NAME_LOC ||
            !io<OUTPUT>::name_of(io<OUTPUT>::names(r)[NT_PRIMARY], name, sizeof name,
                                 x->name_loc[NT_PRIMARY]))
            MySnprintf(name, sizeof name, "<IO?>");
        dbg_printf("\n%03d: I/O %s::", i, router_name);
        dbg_printf("%s ", name);
        dbg_printf("pri%d ", x->priority);
        if constexpr (!OUTPUT) {
            if (x->source == NULL_MEMIDX) {
                dbg_printf("NO SIGNAL ");
            } else {
                char signal[SIGNAL_NAME_SIZE] = "";
                if (!router_hooks.get_signal_name(signal, sizeof signal, x->source))
                    MySnprintf(signal, sizeof signal, "<SIGNAL?>");
                dbg_printf("signal %s ", signal);
            }
        }
    }
}
} // namespace

void dump_router_inputs() {
    dump_records<false>();
}

void dump_router_outputs() {
    dump_records<true>();
}

// ---- Cursor repair of the driver lists ----

namespace {
void cursors_repair(MEMIDX *cursors, MEMIDX position) {
    if (position == NULL_MEMIDX) {
        report_error(ERR_SOFTWARE, "");
        return;
    }
    WORD next = queue_forward(nullptr, position);
    for (WORD u = 0; u < NUM_LIST_USERS; u++)
        if (cursors[u] == position)
            cursors[u] = next;
}
} // namespace

void router_output_list_update(MEMIDX router, MEMIDX output) {
    router_lock lock;
    ROUTER *r = router_record(router);
    const ROUTER_OUTPUT *o = router_output_record(output);
    if (r && o)
        cursors_repair(r->next_output, o->output_list_loc);
}

void router_input_list_update(MEMIDX router, MEMIDX input) {
    router_lock lock;
    ROUTER *r = router_record(router);
    const ROUTER_INPUT *i = router_input_record(input);
    if (r && i)
        cursors_repair(r->next_input, i->input_list_loc);
}

void router_ctrl_output_list_update(MEMIDX router, MEMIDX output) {
    router_lock lock;
    ROUTER *r = router_record(router);
    const ROUTER_OUTPUT *o = router_output_record(output);
    if (r && o)
        cursors_repair(r->ctrl_next_output, o->ctrl_output_list_loc);
}

void router_output_event_set(MEMIDX output) {
    router_lock lock;
    if (ROUTER_OUTPUT *o = router_output_record(output))
        o->event_timer = static_cast<int32_t>(read_timer_tick());
}

BOOL router_on_network(MEMIDX router) {
    WORD model = router_model(router);
    if (model >= NUM_DEVICE_MODEL)
        return FALSE;
    return comm_network_connected_router(model, nullptr, router, TRUE, router_is_local(router));
}
