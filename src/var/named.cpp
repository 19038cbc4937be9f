// Named variables: the pool of VAR records, find-or-create in the global or a private name
// space, reads and writes by name and by index with change detection, the "VC"/"VS" record
// handlers, the non-volatile store with its one-time read-back after the configuration load,
// the dependant queues of "$" variables and glbvar_printf.
#include "var/named.h"

#include <cstdarg>
#include <cstring>

#include "core/zebarg.h"
#include "exec/mailbox.h"
#include "exec/report.h"
#include "exec/tick.h"
#include "hashtbl/hobject.h"
#include "log/debugflags.h"
#include "memory/object.h"
#include "memory/pgmmem.h"
#include "port/win32.h"
#include "queue/queuevalue.h"
#include "util/strings.h"
#include "var/sysvar.h"
#include "var/tvar.h"
#include "var/varhooks.h"

variable_hooks var_hooks = {};

namespace {

HASH_HDL ht_variable[MAX_VARTYPE] = {NULL_HASH_HDL, NULL_HASH_HDL, NULL_HASH_HDL};
BOOL glbvar_printf_feedback_enable = FALSE;

HASHSCAN_WKSPC *global_scan = nullptr;
HASHSCAN_WKSPC *static_scan = nullptr;

struct hash_ops {
    HASH_DELETE_BY_INDEX_FNC delete_by_index;
    HASH_GET_INDEX_FNC get_index;
    HASH_INSERT_FNC insert;
    HASH_GET_NAME_FNC get_name;
};
constexpr hash_ops hash_fnc[MAX_VARTYPE] = {
    {hash_vas_delete_by_index, hash_vas_get_index, hash_vas_insert, hash_vas_get_name},
    {hash_vas_delete_by_index, hash_vas_get_index, hash_vas_insert, hash_vas_get_name},
    {hash_vap_delete_by_index, hash_vap_get_index, hash_vap_insert, hash_vap_get_name},
};

// The pool's lock: every field of every element. Taken in its non-counting form so that a
// holder may still take a new element.
struct pool_guard {
    pool_guard() { array_lockw(atp_var); }
    ~pool_guard() { array_unlockw(atp_var); }
    pool_guard(const pool_guard &) = delete;
    pool_guard &operator=(const pool_guard &) = delete;
};

VAR *var_at(MEMIDX index) {
    const ARRAY &a = array_info[atp_var];
    if (index >= a.num_element || !a.status || a.status[index] || !a.memory)
        return nullptr;
    return static_cast<VAR *>(a.memory) + index;
}

HASH_HDL name_space(HASH_HDL handle, WORD type) {
    return type == VARTYPE_PUBLIC ? ht_variable[VARTYPE_PUBLIC] : handle;
}

bool name_fits(const char *name) {
    if (!name)
        return false;
    if (strnlen(name, VAR_NAME_MAX + 1) > VAR_NAME_MAX) {
        report_error(ERR_WARNING, "Variable name too long");
        return false;
    }
    return true;
}

// Flags are part of the name: "$" tallies on change, "#" is kept, "$#"/"#$" both.
void name_flags(const char *name, BOOL *tally, BOOL *nonvolatile) {
    *tally = *nonvolatile = FALSE;
    if (!name || strlen(name) < 2)
        return;
    if ((name[0] == '$' && name[1] == '#') || (name[0] == '#' && name[1] == '$')) {
        *tally = *nonvolatile = TRUE;
    } else if (name[0] == '$') {
        *tally = TRUE;
    } else if (name[0] == '#') {
        *nonvolatile = TRUE;
    }
}

void clear_variable(VAR *v) {
    BYTE eval_count = v->eval_count;
    MEMIDX change_list = v->tally_queue_change_list_loc;
    memset(v, 0, sizeof *v);
    v->eval_count = eval_count;
    v->tally_queue_change_list_loc = change_list;
    v->name_loc = NULL_NAME_LOC;
    v->tvar_loc = NULL_MEMIDX;
    v->pport = 0xFFFF;
    v->port_idx = 0xFFFF;
    v->display_index = 0xFFFFFFFF;
    for (QUEUE_START &q : v->tally_queue)
        q.start = q.end = NULL_QINDEX;
}

BOOL file_loading() {
    return var_hooks.file_loading ? var_hooks.file_loading() : FALSE;
}

void tally_post(int origin) {
    if (var_hooks.tally_calc_post2)
        var_hooks.tally_calc_post2(origin);
}

} // namespace

BOOL variable_record_size_register() {
    return pgm_mem_record_size_register("var", sizeof(VAR));
}

BOOL variable_init() {
    // A pool made before the record size was registered holds smaller elements than a VAR.
    if (atp_var == NULL_ARRAY_TYPE || array_info[atp_var].element_size < sizeof(VAR)) {
        report_error(ERR_SOFTWARE, "variable pool made without the VAR size");
        return FALSE;
    }
    // Names of the global space are kept whole up to VAR_NAME_MAX characters.
    HASH_HDL h = hobject_type_create(16, sizeof(WORD), VAR_NAME_MAX + 1, TRUE);
    if (h == NULL_HASH_HDL)
        return FALSE;
    ht_variable[VARTYPE_PUBLIC] = h;
    variable_refresh_init();
    if (!variable_records_register())
        return FALSE;
    // The arguments files publish and run system variables through these.
    zebarg_commands.glbvar_printf = [](const char *name, const char *text) {
        glbvar_printf(name, "%s", text);
    };
    zebarg_commands.system_variable_execute = system_variable_execute;
    return TRUE;
}

BOOL variable_setup() {
    glbvar_printf_feedback_enable = TRUE;
    return TRUE;
}

HASH_HDL variable_global_handle() {
    return ht_variable[VARTYPE_PUBLIC];
}

RETVAL get_variable_index(HASH_HDL static_handle, WORD type, const char *variable_name,
                          MEMIDX *variable_index) {
    if (type >= MAX_VARTYPE) {
        report_error(ERR_FATAL, "");
        return RETVAL_FAIL;
    }
    if (!name_fits(variable_name))
        return RETVAL_FAIL;
    // Read-backs may be published before the variables exist: nothing to write then.
    if (type == VARTYPE_PUBLIC && ht_variable[VARTYPE_PUBLIC] == NULL_HASH_HDL)
        return RETVAL_FAIL;
    pool_guard lock;
    HASH_HDL h = name_space(static_handle, type);
    WORD found = 0;
    if (hash_fnc[type].get_index(h, variable_name, &found)) {
        if (variable_index)
            *variable_index = found;
        return RETVAL_FOUND;
    }
    // Any record source can invent names: a full pool refuses the name, it never stops.
    MEMIDX index = array_element_assign(atp_var);
    VAR *v = index == NULL_MEMIDX ? nullptr : var_at(index);
    if (!v) {
        report_error(ERR_WARNING, "No variable free");
        return RETVAL_FAIL;
    }
    clear_variable(v);
    NAME_LOC loc = NULL_NAME_LOC;
    if (!hash_fnc[type].insert(h, variable_name, index, &loc)) {
        array_element_delete(atp_var, index);
        report_error(ERR_WARNING, "Variable name not entered");
        return RETVAL_FAIL;
    }
    v = var_at(index);
    v->name_loc = loc;
    if (type == VARTYPE_PUBLIC)
        name_flags(variable_name, &v->tally_on_change, &v->nonvolatile);
    if (variable_index)
        *variable_index = index;
    return RETVAL_CREATED;
}

RETVAL find_variable_index(HASH_HDL static_handle, WORD type, const char *variable_name,
                           MEMIDX *variable_index) {
    if (type >= MAX_VARTYPE) {
        report_error(ERR_FATAL, "");
        return RETVAL_FAIL;
    }
    if (!variable_name || strnlen(variable_name, VAR_NAME_MAX + 1) > VAR_NAME_MAX)
        return RETVAL_FAIL;
    if (type == VARTYPE_PUBLIC && ht_variable[VARTYPE_PUBLIC] == NULL_HASH_HDL)
        return RETVAL_FAIL;
    WORD found = 0;
    if (!hash_fnc[type].get_index(name_space(static_handle, type), variable_name, &found))
        return RETVAL_FAIL;
    if (variable_index)
        *variable_index = found;
    return RETVAL_FOUND;
}

WORD set_variable_by_index2(MEMIDX variable_index, const char *value, WORD type, WORD *change) {
    if (change)
        *change = 0;
    if (!value)
        value = "";
    char name[VAR_NAME_MAX + 1] = "";
    char kept[VARLENGTH + 1] = "";
    bool store = false;
    bool post = false;
    WORD taken = 0;
    {
        pool_guard lock;
        VAR *v = var_at(variable_index);
        if (!v)
            return 0;
        bool differs = false;
        while (taken < VARLENGTH && value[taken]) {
            if (v->value[taken] != value[taken])
                differs = true;
            v->value[taken] = value[taken];
            taken++;
        }
        if (v->value[taken] != 0)
            differs = true;
        v->value[taken] = 0;
        v->change = differs ? 0xFFFF : 0;
        if (differs) {
            if (change)
                *change |= 2;
            if (v->tally_on_change) {
                if (change)
                    *change |= 1;
                if (debug_flag[128])
                    dbg_printf("\nvariable %d change %.100s %s ", variable_index, v->value,
                               v->value);
                if (!file_loading()) {
                    v->eval_count++;
                    post = true;
                }
            }
            if (v->nonvolatile && type == VARTYPE_PUBLIC) {
                hash_vap_get_name(ht_variable[VARTYPE_PUBLIC], name, VAR_NAME_MAX, v->name_loc);
                memcpy(kept, v->value, static_cast<size_t>(taken) + 1);
                store = true;
            }
        }
    }
    if (post)
        tally_post(TEO_STATUS_CHANGE);
    if (store)
        variable_nonvolatile_store(name, kept);
    return taken;
}

WORD set_variable_by_index(MEMIDX variable_index, const char *value, WORD type) {
    return set_variable_by_index2(variable_index, value, type, nullptr);
}

WORD set_variable2(HASH_HDL static_handle, WORD type, const char *name, const char *value,
                   WORD *chg, DWORD tooidx, WORD tootype) {
    if (chg)
        *chg = 0;
    if (type >= MAX_VARTYPE) {
        report_error(ERR_SOFTWARE, "");
        return 0;
    }
    MEMIDX index = NULL_MEMIDX;
    if (get_variable_index(static_handle, type, name, &index) == RETVAL_FAIL)
        return 0;
    if (type != VARTYPE_PUBLIC)
        return set_variable_by_index(index, value, type);
    if (debug_flag[84])
        dbg_printf("\nset_variable2: %s=%s tqObjInsert1 ", name, value ? value : "");
    BOOL tally = variable_tallies_on_change(index);
    if (tally && var_hooks.tally_queue_object_insert)
        var_hooks.tally_queue_object_insert(index, TIOBJ_VAR, tooidx, tootype, __FILE__, __LINE__);
    WORD change = 0;
    WORD written = set_variable_by_index2(index, value, type, &change);
    if (chg)
        *chg = (change & 2) ? 1 : 0;
    if (tally && (change & 1) && var_hooks.tally_queue_change_list_update)
        var_hooks.tally_queue_change_list_update(index, TIOBJ_VAR);
    return written;
}

WORD set_variable(HASH_HDL static_handle, WORD type, const char *name, const char *value) {
    if (type == VARTYPE_STATIC && static_handle == NULL_HASH_HDL) {
        report_error(ERR_FATAL, "");
        return 0;
    }
    return set_variable2(static_handle, type, name, value, nullptr, 0xFFFFFFFF, 0);
}

WORD get_variable_by_index2(MEMIDX variable_index, char *value, WORD value_length, BYTE *evt) {
    if (!value || value_length == 0)
        return 0;
    value[0] = 0;
    pool_guard lock;
    VAR *v = var_at(variable_index);
    if (!v)
        return 0;
    size_t n = strnlen(v->value, static_cast<size_t>(value_length) - 1);
    memcpy(value, v->value, n);
    value[n] = 0;
    if (evt)
        *evt = v->eval_count;
    return static_cast<WORD>(n);
}

WORD get_variable_by_index(MEMIDX variable_index, char *value, WORD value_length) {
    return get_variable_by_index2(variable_index, value, value_length, nullptr);
}

WORD _get_variable3(HASH_HDL handle, WORD type, const char *name, char *value, WORD value_length,
                    DWORD tooidx, WORD tootype, const char *cfile, int line) {
    if (value && value_length)
        value[0] = 0;
    if (type >= MAX_VARTYPE) {
        report_error(ERR_SOFTWARE, "");
        return 0;
    }
    MEMIDX index = NULL_MEMIDX;
    if (find_variable_index(handle, type, name, &index) != RETVAL_FOUND)
        return 0;
    bool names_object = type == VARTYPE_PUBLIC && (tootype & 0xFF) != 0;
    if (names_object && variable_tallies_on_change(index) && var_hooks.tally_queue_object_insert)
        var_hooks.tally_queue_object_insert(index, TIOBJ_VAR, tooidx, tootype, cfile, line);
    WORD n = get_variable_by_index(index, value, value_length);
    if (names_object && debug_flag[84])
        dbg_printf("\nget_variable3: %s=%s tqObjInsert ", name, value ? value : "");
    return n;
}

WORD get_variable2(HASH_HDL static_handle, WORD type, const char *name, char *value,
                   WORD value_length, BYTE *evt) {
    if (value && value_length)
        value[0] = 0;
    if (type >= MAX_VARTYPE) {
        report_error(ERR_SOFTWARE, "");
        return 0;
    }
    MEMIDX index = NULL_MEMIDX;
    if (find_variable_index(static_handle, type, name, &index) != RETVAL_FOUND)
        return 0;
    return get_variable_by_index2(index, value, value_length, evt);
}

BOOL destroy_variable(HASH_HDL static_handle, WORD type, const char *name, const char *) {
    if (type >= MAX_VARTYPE) {
        report_error(ERR_SOFTWARE, "");
        return 0;
    }
    MEMIDX index = NULL_MEMIDX;
    if (find_variable_index(static_handle, type, name, &index) != RETVAL_FOUND)
        return 0;
    // The countdown lock comes before the pool's.
    tvar_lock();
    BOOL result = 0;
    {
        pool_guard lock;
        VAR *v = var_at(index);
        if (v) {
            result = hash_fnc[type].delete_by_index(name_space(static_handle, type), &v->name_loc);
            tvar_delete(v->tvar_loc);
            v = var_at(index);
            v->tvar_loc = NULL_MEMIDX;
            array_element_delete(atp_var, index);
        }
    }
    tvar_unlock();
    return result;
}

void destroy_variables_in_namespace(HASH_HDL static_handle, WORD type) {
    if (type != VARTYPE_STATIC && type != VARTYPE_AUTO) {
        report_error(ERR_FATAL, "");
        return;
    }
    // Deleting while scanning would move the scan's place: take the names first, one by one.
    for (;;) {
        HASHSCAN_WKSPC wkspc{};
        char name[VAR_NAME_MAX + 1];
        WORD index = 0;
        if (!hash_vas_scan2(static_handle, &wkspc, name, VAR_NAME_MAX, &index))
            return;
        tvar_lock();
        {
            pool_guard lock;
            VAR *v = var_at(index);
            NAME_LOC loc = v ? v->name_loc : wkspc.current;
            hash_vas_delete_by_index(static_handle, &loc);
            if (v) {
                tvar_delete(v->tvar_loc);
                array_element_delete(atp_var, index);
            }
        }
        tvar_unlock();
    }
}

HASH_HDL variable_name_space_create() {
    // Checked and made under the store's section: with the type table full, making one would
    // stop the program.
    EnterCriticalSection(&cs_object);
    HASH_HDL handle = NULL_HASH_HDL;
    if (hobject_store.type_used < MAX_OBJECT_TYPE)
        handle = hash_vas_setup();
    LeaveCriticalSection(&cs_object);
    return handle;
}

void variable_name_space_remove(HASH_HDL handle) {
    if (handle == NULL_HASH_HDL)
        return;
    destroy_variables_in_namespace(handle, VARTYPE_STATIC);
    hash_vas_remove(handle);
}

WORD variable_get_name(HASH_HDL handle, WORD type, char *name, WORD name_length,
                       MEMIDX variable_index) {
    if (type >= MAX_VARTYPE) {
        report_error(ERR_FATAL, "");
        return 0;
    }
    if (!name || name_length == 0)
        return 0;
    name[0] = 0;
    NAME_LOC loc;
    {
        pool_guard lock;
        VAR *v = var_at(variable_index);
        if (!v)
            return 0;
        loc = v->name_loc;
    }
    return hash_fnc[type].get_name(name_space(handle, type), name, name_length, loc);
}

void clear_variable_by_index(MEMIDX variable_index) {
    pool_guard lock;
    if (VAR *v = var_at(variable_index))
        v->value[0] = 0;
}

BOOL variable_tallies_on_change(MEMIDX variable_index) {
    pool_guard lock;
    VAR *v = var_at(variable_index);
    return v ? v->tally_on_change : FALSE;
}

BOOL variable_change(MEMIDX variable_index, WORD change_flag_bit) {
    pool_guard lock;
    VAR *v = var_at(variable_index);
    if (!v || change_flag_bit > 15)
        return FALSE;
    WORD bit = static_cast<WORD>(1u << change_flag_bit);
    BOOL set = (v->change & bit) != 0;
    v->change = static_cast<WORD>(v->change & ~bit);
    return set;
}

BOOL variable_nonvolatile(const char *name, WORD type) {
    if (type != VARTYPE_PUBLIC)
        return FALSE;
    BOOL tally, nonvolatile;
    name_flags(name, &tally, &nonvolatile);
    return nonvolatile;
}

WORD variable_tally_queue(MEMIDX variable_index, DWORD tally_output_object_index, WORD totype,
                          const char *cfile, int line) {
    pool_guard lock;
    VAR *v = var_at(variable_index);
    if (!v)
        return NULL_QINDEX;
    TALLY_QUEUE entry{};
    entry.type = static_cast<BYTE>(totype);
    entry.index = tally_output_object_index;
    entry.memidx = variable_index;
    QUEUE_START &q = v->tally_queue[TQ_UPDATE];
    _queueTally_after(&entry, q.end, &q.start, &q.end, cfile, line);
    return q.end;
}

BOOL variable_tally_object_queued(MEMIDX variable_index, DWORD tooindex, WORD tootype) {
    pool_guard lock;
    VAR *v = var_at(variable_index);
    if (!v || v->tally_queue[TQ_UPDATE].start == NULL_QINDEX)
        return FALSE;
    TALLY_QUEUE entry{};
    entry.type = static_cast<BYTE>(tootype);
    entry.index = tooindex;
    return queueTally_search(&entry, v->tally_queue[TQ_UPDATE].start);
}

void variable_tally_queue_shift(MEMIDX variable_index) {
    pool_guard lock;
    VAR *v = var_at(variable_index);
    if (!v)
        return;
    queueTally_lockw();
    QUEUE_START &it = v->tally_queue[TQ_ITERATE];
    while (it.start != NULL_QINDEX)
        unqueueTally(nullptr, it.start, &it.start, &it.end);
    it = v->tally_queue[TQ_UPDATE];
    v->tally_queue[TQ_UPDATE].start = v->tally_queue[TQ_UPDATE].end = NULL_QINDEX;
    v->tq_state = TRUE;
    queueTally_unlockw();
}

BOOL variable_tally_next(WORD queue, MEMIDX variable_index, WORD qindex, WORD *next,
                         DWORD *tooindex, WORD *tootype) {
    WORD succ = NULL_QINDEX;
    DWORD index = 0xFFFFFFFF;
    WORD type = 0;
    BOOL result = FALSE;
    {
        pool_guard lock;
        VAR *v = var_at(variable_index);
        WORD at = qindex;
        if (v && queue < 2 && at == NULL_QINDEX)
            at = v->tally_queue[queue].start;
        if (v && queue < 2 && at != NULL_QINDEX) {
            TALLY_QUEUE entry{};
            succ = queueTally_forward(&entry, at);
            index = entry.index;
            type = entry.type;
            result = TRUE;
        }
    }
    if (next)
        *next = succ;
    if (tooindex)
        *tooindex = index;
    if (tootype)
        *tootype = type;
    if (result && succ == qindex && qindex != NULL_QINDEX)
        report_error(ERR_FATAL, "Dependant linked to itself");
    return result;
}

BOOL variable_tally_iterate_next(MEMIDX variable_index, WORD qindex, WORD *next, DWORD *tooindex,
                                 WORD *tootype) {
    return variable_tally_next(TQ_ITERATE, variable_index, qindex, next, tooindex, tootype);
}

BOOL variable_tally_update_next(MEMIDX variable_index, WORD qindex, WORD *next, DWORD *tooindex,
                                WORD *tootype) {
    return variable_tally_next(TQ_UPDATE, variable_index, qindex, next, tooindex, tootype);
}

WORD variable_tally_dump(WORD queue, MEMIDX variable_index, WORD qindex, char *buffer,
                         WORD buflen) {
    if (buffer && buflen)
        buffer[0] = 0;
    WORD next = NULL_QINDEX;
    DWORD index = 0;
    WORD type = 0;
    if (!variable_tally_next(queue, variable_index, qindex, &next, &index, &type) || !buffer ||
        buflen == 0)
        return next;
    if (type <= 10 && var_hooks.tally_queue_type_name && var_hooks.tally_output_object_name) {
        char object[101] = "";
        var_hooks.tally_output_object_name(index, type, object, sizeof object);
        snprintf(buffer, buflen, "%s:%s", var_hooks.tally_queue_type_name(type), object);
    } else {
        snprintf(buffer, buflen, "%d:%d", type, static_cast<int>(index));
    }
    return next;
}

WORD variable_tally_iterate_dump(MEMIDX variable_index, WORD qindex, char *buffer, WORD buflen) {
    return variable_tally_dump(TQ_ITERATE, variable_index, qindex, buffer, buflen);
}

WORD variable_tally_update_dump(MEMIDX variable_index, WORD qindex, char *buffer, WORD buflen) {
    return variable_tally_dump(TQ_UPDATE, variable_index, qindex, buffer, buflen);
}

WORD variable_global_dump(HASHSCAN_WKSPC *wkspc, char *name, WORD name_length, WORD *user_index) {
    if (wkspc) {
        global_scan = wkspc;
        return hash_vap_scan2(ht_variable[VARTYPE_PUBLIC], wkspc, name,
                              static_cast<WORD>(name_length - 1), user_index);
    }
    if (!global_scan)
        return FALSE;
    return hash_vap_scan2(NULL_HASH_HDL, global_scan, name, static_cast<WORD>(name_length - 1),
                          user_index);
}

WORD variable_static_dump(HASH_HDL variable_handle, HASHSCAN_WKSPC *wkspc, char *name,
                          WORD name_length, WORD *user_index) {
    if (wkspc) {
        static_scan = wkspc;
        return hash_vas_scan2(variable_handle, wkspc, name, static_cast<WORD>(name_length - 1),
                              user_index);
    }
    if (!static_scan)
        return FALSE;
    return hash_vas_scan2(NULL_HASH_HDL, static_scan, name, static_cast<WORD>(name_length - 1),
                          user_index);
}

void variable_lock() {
    array_lockw(atp_var);
}

void variable_unlock() {
    array_unlockw(atp_var);
}

VAR *variable_record(MEMIDX variable_index) {
    return var_at(variable_index);
}

void glbvar_printf(const char *varname, const char *format, ...) {
    char text[120];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    check_heap(__FILE__, __LINE__);
    if (glbvar_printf_feedback_enable)
        set_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, varname, text);
}
