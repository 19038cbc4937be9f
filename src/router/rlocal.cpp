// Redirected names and local names of router inputs and outputs: the "PRI"/"PRO" records that
// point a display name at an input or output of another router (and mark re-entry sources),
// the resolution that copies the target's names, the "LSN"/"LDN" records, and the store of one
// local name per tally area in the local-name pools.
#include <cstring>

#include "cfg/cfgfile.h"
#include "cfg/cfgsave.h"
#include "cfg/recrun.h"
#include "exec/report.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "memory/pgmmem.h"
#include "memory/tally_pools.h"
#include "router/ionames.h"
#include "router/names.h"
#include "router/routerio.h"
#include "util/snprintf.h"
#include "util/strings.h"

namespace {

using ionames::display_name_copy;
using ionames::IO_NAME_MAX;
using ionames::ROUTER_NAME_MAX;

constexpr WORD MAX_LOCAL_AREAS = 8;
constexpr size_t LOCAL_BODY_MAX = 185;

// The local-name pools by area; read at each use, since the handles exist only once the memory
// table has made the pools.
MEMHDL *const atp_src_local_name[MAX_LOCAL_AREAS] = {
    &atp_local_iname_0, &atp_local_iname_1, &atp_local_iname_2, &atp_local_iname_3,
    &atp_local_iname_4, &atp_local_iname_5, &atp_local_iname_6, &atp_local_iname_7};
MEMHDL *const atp_dst_local_name[MAX_LOCAL_AREAS] = {
    &atp_local_oname_0, &atp_local_oname_1, &atp_local_oname_2, &atp_local_oname_3,
    &atp_local_oname_4, &atp_local_oname_5, &atp_local_oname_6, &atp_local_oname_7};

// Areas with local names: the configured count, never more than there are pools.
WORD local_area_count() {
    return name_tally_area_count < MAX_LOCAL_AREAS ? name_tally_area_count : MAX_LOCAL_AREAS;
}

// The slot of an area in a record's local-name array; null when there is none.
MEMIDX *local_slot(WORD kind, WORD area, MEMIDX index) {
    MEMIDX *slots = nullptr;
    if (kind == 0) {
        if (ROUTER_INPUT *input = router_input_record(index))
            slots = input->local_name;
    } else if (ROUTER_OUTPUT *output = router_output_record(index)) {
        slots = output->local_name;
    }
    return slots ? &slots[area] : nullptr;
}

char *local_element(void *base, MEMIDX element) {
    return static_cast<char *>(base) + size_t(element) * LOCALNAME_LENGTH;
}

struct input_kind : ionames::input_traits {
    static constexpr bool reentry = true;
    static constexpr WORD migrate_type = MSGTYPE_PRI;
    static constexpr WORD local_type = MSGTYPE_LSN;
    static constexpr const char *local_code = "LSN";
    static MEMIDX find(MEMIDX router, const char *name, BOOL subscribe) {
        return find_router_input(router, name, TRUE, subscribe);
    }
    // A redirection's target: by primary name, then by secondary name.
    static MEMIDX target(MEMIDX router, const char *name) {
        MEMIDX index = get_router_input_index(router, name, NT_PRIMARY);
        return index != NULL_MEMIDX ? index : get_router_input_index(router, name, NT_SECONDARY);
    }
    static void redirect(MEMIDX router, MEMIDX index) { router_input_name_redirect(router, index); }
    static WORD accept(MEMIDX router, MEMIDX index, const char *priority) {
        return router_input_local_name_accept(router, index, priority);
    }
    static void name_update(MEMIDX r, MEMIDX i) { router_input_name_update(r, i); }
    static void name_delete(MEMIDX r, MEMIDX i) { router_input_name_delete(r, i); }
    static void name_change(MEMIDX r, MEMIDX i) { router_input_name_change(r, i); }
    static void override_change(MEMIDX r, MEMIDX i) { router_input_override_change(r, i); }
    static void name_refresh(MEMIDX r, MEMIDX i) { router_input_name_refresh(r, i); }
};

struct output_kind : ionames::output_traits {
    static constexpr bool reentry = false; // only inputs are re-entry sources
    static constexpr WORD migrate_type = MSGTYPE_PRO;
    static constexpr WORD local_type = MSGTYPE_LDN;
    static constexpr const char *local_code = "LDN";
    static MEMIDX find(MEMIDX router, const char *name, BOOL subscribe) {
        return find_router_output(router, name, TRUE, subscribe);
    }
    static MEMIDX target(MEMIDX router, const char *name) {
        MEMIDX index = get_router_output_index(router, name, NT_PRIMARY);
        return index != NULL_MEMIDX ? index : get_router_output_index(router, name, NT_SECONDARY);
    }
    static void redirect(MEMIDX router, MEMIDX index) {
        router_output_name_redirect(router, index);
    }
    static WORD accept(MEMIDX router, MEMIDX index, const char *priority) {
        return router_output_local_name_accept(router, index, priority);
    }
    static void name_update(MEMIDX r, MEMIDX i) { router_output_name_update(r, i); }
    static void name_delete(MEMIDX r, MEMIDX i) { router_output_name_delete(r, i); }
    static void name_change(MEMIDX r, MEMIDX i) { router_output_name_change(r, i); }
    static void override_change(MEMIDX r, MEMIDX i) { router_output_override_change(r, i); }
    static void name_refresh(MEMIDX r, MEMIDX i) { router_output_name_refresh(r, i); }
};

// The router part of a redirection ("router::name") fits a router name: 1 to 20 characters.
// FALSE for a text without "::", which redirects nothing.
bool redirect_split(const char *text, char *router_name, const char **io_name) {
    const char *separator = strstr(text, "::");
    if (!separator)
        return false;
    size_t length = size_t(separator - text);
    if (length == 0 || length > ROUTER_NAME_MAX)
        return false;
    memcpy(router_name, text, length);
    router_name[length] = 0;
    *io_name = separator + 2;
    return true;
}

// ---- "PRI" / "PRO" ----

template <class K>
BOOL migrate_record(char *message, WORD *length, WORD content_length, WORD source) {
    record_walk walk(message, content_length);
    const char *options = nullptr, *spare = nullptr, *router_name = nullptr, *io_name = nullptr;
    const char *redirects[2] = {nullptr, nullptr}, *styles = nullptr, *reentry = nullptr;
    record_walk::result r = walk.fixed(1, &options);
    if (r == record_walk::FIELD_OK)
        r = walk.fixed(1, &spare);
    if (r == record_walk::FIELD_OK)
        r = walk.text(ROUTER_NAME_MAX, &router_name);
    if (r == record_walk::FIELD_OK)
        r = walk.text(IO_NAME_MAX, &io_name);
    for (const char *&text : redirects)
        if (r == record_walk::FIELD_OK)
            r = walk.text(IO_NAME_MAX, &text);
    if (r == record_walk::FIELD_OK)
        r = walk.fixed(2, &styles);
    if (r == record_walk::FIELD_OK)
        r = walk.fixed(1, &reentry);
    if (record_walk::refused(r, "PRIO"))
        return FALSE;
    // A redirection names its router whole: one longer than a router name is refused, never
    // cut into another router's name.
    for (const char *text : redirects) {
        const char *separator = strstr(text, "::");
        if (separator && separator - text > ROUTER_NAME_MAX)
            return cfg_record_refuse("PRIO redirection router name too long");
    }
    if (length)
        *length = static_cast<WORD>(walk.at);
    if (!debug_flag[1])
        return TRUE;

    WORD option = ascii_hex_to_int(options, 1);
    WORD reentry_value = ascii_hex_to_int(reentry, 1);
    // Checked before anything changes: a bad style must not wipe the redirections in place.
    if ((option & 0x1) &&
        (styles[0] < '0' || styles[0] > '4' || styles[1] < '0' || styles[1] > '4'))
        return cfg_record_refuse("PRIO redirection style not 0 to 4");
    if (!io_name[0])
        return cfg_record_refuse("PRIO record without an input or output name");
    MEMIDX router = NULL_MEMIDX;
    const char *why = "";
    if (router_index_get(router_name, &router, &why) == RETVAL_FAIL)
        return cfg_record_refuse(why);
    bool changed = false;
    {
        router_lock lock;
        MEMIDX index = K::find(router, io_name, FALSE);
        if (index == NULL_MEMIDX)
            return cfg_record_refuse(K::output ? "the output could not be made"
                                               : "the input could not be made");
        if ((option & 0x2) && K::reentry) {
            BOOL reentry_changed = FALSE;
            router_input_reentry(index, TRUE, reentry_value != 0, &reentry_changed);
            changed = changed || reentry_changed;
        }
        typename K::record_t *rec = K::record(index);
        if ((option & 0x1) && rec) {
            const DWORD old_flags = rec->flags;
            char old_redirect[2][IO_NAME_SIZE];
            memcpy(old_redirect[0], rec->short_redirect, IO_NAME_SIZE);
            memcpy(old_redirect[1], rec->long_redirect, IO_NAME_SIZE);
            const WORD old_style[2] = {rec->redirect_style[0], rec->redirect_style[1]};

            char *fields[2] = {rec->short_redirect, rec->long_redirect};
            const DWORD bits[2] = {IO_FLAG_SNAME_REDIRECT, IO_FLAG_LNAME_REDIRECT};
            rec->flags &= ~(IO_FLAG_SNAME_REDIRECT | IO_FLAG_LNAME_REDIRECT);
            for (int k = 0; k < 2; k++) {
                fields[k][0] = 0;
                rec->redirect_style[k] = 0;
            }
            for (int k = 0; k < 2; k++) {
                if (styles[k] == '0')
                    continue;
                display_name_copy(fields[k], redirects[k]);
                if (strstr(fields[k], "::")) {
                    rec->flags |= bits[k];
                    rec->redirect_style[k] = WORD(styles[k] - '0');
                }
            }
            // A new target is a change as much as a new redirection: the record must be
            // kept, or the old target returns at the next start.
            if (rec->flags != old_flags || strcmp(old_redirect[0], rec->short_redirect) ||
                strcmp(old_redirect[1], rec->long_redirect) ||
                old_style[0] != rec->redirect_style[0] || old_style[1] != rec->redirect_style[1])
                changed = true;
            K::redirect(router, index);
        }
    }
    if (changed && length)
        cfg_store(K::migrate_type, message, *length, source);
    return TRUE;
}

// Copies the names of each redirection's target into the redirected names.
template <class K> void name_redirect(MEMIDX, MEMIDX index) {
    router_lock lock;
    for (int k = 0; k < 2; k++) {
        typename K::record_t *rec = K::record(index);
        if (!rec)
            return;
        if (!(rec->flags & (k == 0 ? IO_FLAG_SNAME_REDIRECT : IO_FLAG_LNAME_REDIRECT)))
            continue;
        char text[IO_NAME_SIZE];
        strncopy(text, k == 0 ? rec->short_redirect : rec->long_redirect, IO_NAME_MAX);
        char router_name[ROUTER_NAME_SIZE];
        const char *io_name = nullptr;
        if (!redirect_split(text, router_name, &io_name))
            continue;
        MEMIDX target_router = NULL_MEMIDX;
        if (get_router_index(router_name, &target_router) == RETVAL_FAIL)
            continue;
        MEMIDX target = K::target(target_router, io_name);
        typename K::record_t *t = K::record(target);
        if (target == NULL_MEMIDX || !t)
            continue;
        char name[IO_NAME_SIZE];
        if (k == 0)
            strncopy(name, t->short_name[0] ? t->short_name : io_name, IO_NAME_MAX);
        else
            strncopy(name,
                     t->long_name[0]    ? t->long_name
                     : t->short_name[0] ? t->short_name
                                        : io_name,
                     IO_NAME_MAX);
        if (!(rec = K::record(index)))
            return;
        bool changed = display_name_copy(k == 0 ? rec->short_name : rec->long_name, name);
        if (changed && !K::output)
            router_change_list_update(index, K::tiobj);
    }
}

// ---- "LSN" / "LDN" ----

// Whether the record keeps a local name in any area.
bool any_local_name(WORD kind, MEMIDX index) {
    char text[LOCALNAME_LENGTH];
    for (WORD area = 0; area < local_area_count(); area++)
        if (rlocal_get(kind, area, index, text, sizeof text))
            return true;
    return false;
}

template <class K>
BOOL apply_local(const char *router_name, const char *io_name, const char *area_text,
                 const char *local_name, const char *local_priority, BOOL *change, BOOL *del) {
    if (change)
        *change = FALSE;
    if (del)
        *del = FALSE;
    char text[160];
    WORD area = area_text ? ascii_hex_to_int(area_text, 2) : 0;
    if (area == 0 || area > local_area_count()) {
        MySnprintf(text, sizeof text, "%s tally area %d not 1 to %d", K::local_code, area,
                   local_area_count());
        return cfg_record_refuse(text);
    }
    if (!debug_flag[1])
        return TRUE;
    if (!router_name || !io_name || !local_name)
        return cfg_record_refuse("local name record without its names");
    if (!ionames::name_fields_fit(K::local_code, router_name, {io_name, local_name}))
        return FALSE;
    MEMIDX router = NULL_MEMIDX;
    const char *why = "";
    if (router_index_get(router_name, &router, &why) == RETVAL_FAIL)
        return cfg_record_refuse(why);
    const char *not_made =
        K::output ? "the output could not be made" : "the input could not be made";
    const char *gone =
        K::output ? "the output was deleted meanwhile" : "the input was deleted meanwhile";

    MEMIDX index = NULL_MEMIDX;
    bool local_changed = false, cfgd_changed = false;
    {
        router_lock lock;
        index = K::find(router, io_name, TRUE);
        if (index == NULL_MEMIDX)
            return cfg_record_refuse(not_made);
        K::accept(router, index, local_priority);
        typename K::record_t *rec = K::record(index);
        if (!rec)
            return cfg_record_refuse(gone);
        const DWORD old_flags = rec->flags;
        const bool given = local_name[0] != 0;
        local_changed = rlocal_set(K::kind, WORD(area - 1), index, local_name);
        bool changed = local_changed;
        // The mark says the record has a local name in some area: clearing one area leaves it
        // while another still holds one.
        bool any = any_local_name(K::kind, index);
        if (!(rec = K::record(index)))
            return cfg_record_refuse(gone);
        if (any)
            rec->flags |= IO_FLAG_LOCALNAME_CFGD;
        else
            rec->flags &= ~IO_FLAG_LOCALNAME_CFGD;
        if (given)
            rec->flags &= ~IO_FLAG_LOCALNAME_RTR;
        const DWORD new_flags = rec->flags;
        cfgd_changed = ((new_flags ^ old_flags) & IO_FLAG_LOCALNAME_CFGD) != 0;

        if (given) {
            if (rec->router != router) {
                rec->router = router;
                changed = true;
            }
            K::name_update(router, index);
        } else if (!rec->short_name[0] && !rec->long_name[0]) {
            rec->styleA = DS_LONG;
            rec->styleB = DS_STYLEA;
            rec->priority = 0;
            changed = true;
            if (del)
                *del = TRUE;
            K::name_delete(router, index);
        }
        if ((new_flags ^ old_flags) & IO_FLAG_NAME) {
            K::name_change(router, index);
            router_tally_calc_post(1);
        } else if (changed) {
            router_tally_calc_post(1);
        }
        if (changed && change)
            *change = TRUE;
    }
    if (local_changed)
        K::override_change(router, index);
    if (local_changed || cfgd_changed) {
        router_change_list_update(index, K::tiobj);
        K::name_refresh(router, index);
    }
    return TRUE;
}

template <class K>
BOOL local_record(char *message, WORD *length, WORD content_length, WORD source) {
    record_walk walk(message, content_length);
    const char *router_name = nullptr, *io_name = nullptr, *area = nullptr, *local = nullptr;
    record_walk::result r = walk.text(ROUTER_NAME_MAX, &router_name);
    if (r == record_walk::FIELD_OK)
        r = walk.text(IO_NAME_MAX, &io_name);
    if (r == record_walk::FIELD_OK)
        r = walk.fixed(2, &area);
    if (r == record_walk::FIELD_OK)
        r = walk.text(IO_NAME_MAX, &local);
    if (r == record_walk::FIELD_OK && walk.at > LOCAL_BODY_MAX)
        r = record_walk::FIELD_TOO_LONG;
    if (record_walk::refused(r, K::local_code))
        return FALSE;
    if (length)
        *length = static_cast<WORD>(walk.at);
    // A local name that only repeats the name clears the area's local name.
    const char *local_name = strcmp(local, io_name) == 0 ? "" : local;
    BOOL change = FALSE, del = FALSE;
    BOOL result = apply_local<K>(router_name, io_name, area, local_name, nullptr, &change, &del);
    if (change && length)
        cfg_store(K::local_type, message, *length, source);
    return result;
}

template <class K> WORD local_accept(const char *operation, MEMIDX index, const char *priority) {
    dbg_printf("\n%s iodx=%d newp=0x%x oldp=0x%x accept=0x%x ", operation, index,
               priority ? ascii_hex_to_int(priority, 2) : 0, 0, 1);
    return 1;
}

} // namespace

// ---- Records ----

BOOL router_input_name_migrate(char *message, WORD *length, WORD content_length, WORD source,
                               WORD) {
    return migrate_record<input_kind>(message, length, content_length, source);
}

BOOL router_output_name_migrate(char *message, WORD *length, WORD content_length, WORD source,
                                WORD) {
    return migrate_record<output_kind>(message, length, content_length, source);
}

BOOL router_input_local_name(char *message, WORD *length, WORD content_length, WORD source, WORD) {
    return local_record<input_kind>(message, length, content_length, source);
}

BOOL router_output_local_name(char *message, WORD *length, WORD content_length, WORD source, WORD) {
    return local_record<output_kind>(message, length, content_length, source);
}

BOOL _router_input_local_name(const char *router_name, const char *input_name, const char *area,
                              const char *local_name, const char *local_priority, BOOL *change,
                              BOOL *del) {
    return apply_local<input_kind>(router_name, input_name, area, local_name, local_priority,
                                   change, del);
}

BOOL _router_output_local_name(const char *router_name, const char *output_name, const char *area,
                               const char *local_name, const char *local_priority, BOOL *change,
                               BOOL *del) {
    return apply_local<output_kind>(router_name, output_name, area, local_name, local_priority,
                                    change, del);
}

WORD router_input_local_name_accept(MEMIDX, MEMIDX input, const char *priority) {
    return local_accept<input_kind>("router_input_local_name_accept", input, priority);
}

WORD router_output_local_name_accept(MEMIDX, MEMIDX output, const char *priority) {
    return local_accept<output_kind>("router_output_local_name_accept", output, priority);
}

// ---- Resolution ----

void router_input_name_redirect(MEMIDX router, MEMIDX input) {
    name_redirect<input_kind>(router, input);
}

void router_output_name_redirect(MEMIDX router, MEMIDX output) {
    name_redirect<output_kind>(router, output);
}

// ---- The local-name store ----

void rlocal_init() {}

BOOL rlocal_set(WORD kind, WORD area, MEMIDX index, const char *name) {
    if (area >= local_area_count() || !name)
        return FALSE;
    router_lock lock;
    MEMIDX *slot = local_slot(kind, area, index);
    if (!slot)
        return FALSE;
    MEMHDL pool = kind == 0 ? *atp_src_local_name[area] : *atp_dst_local_name[area];
    if (*slot == NULL_MEMIDX) {
        if (!name[0])
            return FALSE; // nothing to clear where nothing was ever stored
        MEMIDX element = array_element_assign(pool);
        if (element == NULL_MEMIDX) {
            report_error(ERR_WARNING, "No room for another local name in this tally area");
            return FALSE;
        }
        if (!(slot = local_slot(kind, area, index))) {
            array_element_delete(pool, element);
            return FALSE;
        }
        *slot = element;
    }
    void *base = array_lock(pool);
    bool changed = display_name_copy(local_element(base, *slot), name);
    array_unlock(pool);
    return changed;
}

WORD rlocal_get(WORD kind, WORD area, MEMIDX index, char *buffer, WORD size) {
    if (!buffer || size == 0)
        return 0;
    buffer[0] = 0;
    if (area >= local_area_count())
        return 0;
    router_lock lock;
    MEMIDX *slot = local_slot(kind, area, index);
    if (!slot || *slot == NULL_MEMIDX)
        return 0;
    MEMHDL pool = kind == 0 ? *atp_src_local_name[area] : *atp_dst_local_name[area];
    void *base = array_lock(pool);
    WORD n = _strnlen(local_element(base, *slot), WORD(size - 1));
    memcpy(buffer, local_element(base, *slot), n);
    buffer[n] = 0;
    array_unlock(pool);
    return n;
}
