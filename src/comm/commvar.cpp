// Port parameters and format overrides, the change registry, the button relays, private-data
// records, the comm-wait registry and the comm system-variable handlers.
#include "comm/commvar.h"

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "cfg/recrun.h"
#include "cfg/vocab.h"
#include "comm/devsetup.h"
#include "comm/ports.h"
#include "exec/report.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "port/win32.h"
#include "util/hooktable.h"
#include "util/parse.h"
#include "util/snprintf.h"

DWORD comm_wait_timeout = 120000;
WORD comm_change_registered;

namespace {

struct PARAMETER {
    char info[PORT_PARAMETER_SIZE];
    WORD change;
};
PARAMETER logical_port_parameter[NUM_PARAM_PORT];
COMM_PARAMSET_FNC comm_paramset_fnc[NUM_PARAM_PORT];
CRITICAL_SECTION cs_paramset;
char logical_port_format[NUM_FORMAT_PORT][PORT_FORMAT_SIZE];
char async_format_record[NUM_FORMAT_PORT][PORT_FORMAT_SIZE];

struct CHANGE_SLOT {
    COMM_CHANGE_HDLR fnc;
    LPORT logical_port;
    WORD model; // NUM_DEVICE_MODEL when free
};
CHANGE_SLOT comm_change_ctrl[NUM_CHANGE_SLOTS];
CRITICAL_SECTION cs_change;
std::atomic<bool> change_printed; // port tasks register from their own threads

HANDLE comm_wait_event[NUM_COMM_WAITERS];
WORD comm_wait_free[NUM_COMM_WAITERS]; // stack, lowest slot on top
WORD comm_wait_top;

constexpr int FLAG_CHANGE_TRACE = 0x10;
constexpr int FLAG_REGISTRY_TRACE = 0x51;

void no_glbvar(const char *, const char *) {}
void no_clear() {}
BOOL no_router_set(const char *) {
    return FALSE;
}
MEMIDX no_router(const char *) {
    return 0xFFFF;
}
void no_oc_time(MEMIDX, DWORD) {}
WORD no_host_model(MEMIDX) {
    return 0xFFFF;
}
PPORT no_host_pport(MEMIDX) {
    return 0xFFFF;
}
MEMIDX no_host(MEMIDX) {
    return 0xFFFF;
}
WORD no_port_idx(MEMIDX) {
    return 0xFFFF;
}
void record_format(LPORT lport, const char *format) {
    if (lport < NUM_FORMAT_PORT)
        MySnprintf(async_format_record[lport], PORT_FORMAT_SIZE, "%s", format ? format : "");
}
BOOL no_web_user(const char *, const char *, char *, WORD, WORD) {
    return FALSE;
}
BOOL no_xover(const char *, const char *, const char *) {
    return FALSE;
}
BOOL no_address_change(WORD) {
    return FALSE;
}
void no_reboot(DWORD) {}
BOOL no_setting() {
    return FALSE;
}

constexpr COMM_VAR_HOOKS default_hooks = {
    no_glbvar,         no_clear,  no_router_set, no_router,     no_oc_time,  no_host_model,
    no_host_pport,     no_host,   no_port_idx,   record_format, no_web_user, no_xover,
    no_address_change, no_reboot, no_setting,    no_setting};
COMM_VAR_HOOKS hooks = default_hooks;

void glbvar(const char *name_format, const char *text, const char *suffix = nullptr, int n = 0) {
    char name[96];
    if (suffix)
        MySnprintf(name, sizeof name, name_format, suffix, n);
    else
        MySnprintf(name, sizeof name, name_format, n);
    hooks.glbvar_set(name, text);
}

const char *skip_space(const char *p) {
    while (*p && isspace(static_cast<unsigned char>(*p)))
        p++;
    return p;
}

// A signed decimal number of at most 5 digits into *value; null when there is none.
const char *scan_short(const char *p, int *value) {
    bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        p++;
    if (!isdigit(static_cast<unsigned char>(*p)))
        return nullptr;
    int v = 0;
    for (int digits = 0; isdigit(static_cast<unsigned char>(*p)); p++, digits++) {
        if (digits >= 5)
            return nullptr;
        v = v * 10 + (*p - '0');
    }
    *value = negative ? -v : v;
    return p;
}

// "port,word": the word ends at white space. Sets *word_length; null when the item does not
// read as port and word.
const char *scan_item(const char *p, int *port, const char **word, size_t *word_length) {
    p = scan_short(p, port);
    if (!p || *p != ',')
        return nullptr;
    p++;
    const char *start = p;
    while (*p && !isspace(static_cast<unsigned char>(*p)))
        p++;
    if (p == start)
        return nullptr;
    *word = start;
    *word_length = static_cast<size_t>(p - start);
    return p;
}

// The "X" forms: a unit number, one separator, then the items; null when the unit is not
// this one.
const char *unit_prefixed(const char *value) {
    int unit = 0;
    const char *p = scan_short(value, &unit);
    if (!p || unit != my_interface_no || !*p)
        return nullptr;
    return p + 1;
}

bool suffix_is_mine(const char *suffix) {
    if (!suffix || !isdigit(static_cast<unsigned char>(suffix[0])))
        return false;
    int64_t n;
    return parse_number(suffix, 10, 0, INT32_MAX, &n, "unit number suffix") && n == my_interface_no;
}

void parameters_apply(const char *value) {
    const char *p = skip_space(value);
    while (*p) {
        int port = 0;
        const char *word = nullptr;
        size_t length = 0;
        const char *next = scan_item(p, &port, &word, &length);
        if (!next || length >= PORT_PARAMETER_SIZE)
            break;
        if (port >= 0 && port < NUM_FORMAT_PORT) {
            PARAMETER &rec = logical_port_parameter[port];
            char text[PORT_PARAMETER_SIZE];
            memcpy(text, word, length);
            text[length] = '\0';
            EnterCriticalSection(&cs_paramset);
            rec.change = strcmp(rec.info, text) != 0;
            memcpy(rec.info, text, length + 1);
            COMM_PARAMSET_FNC fnc = comm_paramset_fnc[port];
            LeaveCriticalSection(&cs_paramset);
            if (fnc)
                fnc(static_cast<LPORT>(port), text);
        }
        p = skip_space(next);
    }
}

void formats_apply(const char *value) {
    for (auto &f : logical_port_format)
        f[0] = '\0';
    const char *p = value;
    for (;;) {
        while (*p && !isdigit(static_cast<unsigned char>(*p)))
            p++;
        if (!*p)
            break;
        int port = 0;
        const char *word = nullptr;
        size_t length = 0;
        const char *next = scan_item(p, &port, &word, &length);
        if (!next)
            break;
        if (length >= PORT_FORMAT_SIZE) {
            report_error(ERR_WARNING, "Port format too long");
        } else if (port >= 0 && port < NUM_FORMAT_PORT) {
            memcpy(logical_port_format[port], word, length);
            logical_port_format[port][length] = '\0';
            glbvar("_READVAR_COMM%d_FORMAT", logical_port_format[port], nullptr, port);
            hooks.AsyncPortFormat(static_cast<LPORT>(port), logical_port_format[port]);
        }
        p = next;
    }
}

// Names separated by sep (each up to 40 characters); the list ends at the first name not
// followed by sep. publish_format, when given, names the variable each name is published as.
void router_list_apply(const char *p, char sep, const char *suffix, const char *publish_format) {
    hooks.router_netrouter_clear_all();
    for (int place = 1;; place++) {
        p = skip_space(p);
        const char *end = strchr(p, sep);
        if (!end || end == p || end - p > 40)
            break;
        char name[41];
        memcpy(name, p, static_cast<size_t>(end - p));
        name[end - p] = '\0';
        if (publish_format)
            glbvar(publish_format, name, suffix, place);
        hooks.router_netrouter_set(name);
        p = end + 1;
    }
}

void netrouter_apply(const char *value, const char *suffix) {
    if (strcasecmp(value, "enable") == 0) {
        comm_netrouter_enable = TRUE;
        hooks.glbvar_set("_READVAR_COMM_NETROUTER", "enabled");
    } else if (strcasecmp(value, "disable") == 0) {
        comm_netrouter_enable = FALSE;
        hooks.glbvar_set("_READVAR_COMM_NETROUTER", "disabled");
    } else {
        router_list_apply(value, ';', suffix, suffix ? "_READVAR_COMM_NETROUTER%s,%d" : nullptr);
    }
}

// Items "name=value;" (names up to 40, values up to 80); the list ends after an item not
// followed by ';'. Calls item for each and returns when the list ends.
template <class F> void assignments(const char *p, char name_end, F item) {
    for (;;) {
        p = skip_space(p);
        const char *eq = strchr(p, name_end);
        if (!eq || eq == p || eq - p > 40)
            return;
        const char *semi = strchr(eq + 1, ';');
        const char *end = semi ? semi : eq + 1 + strlen(eq + 1);
        if (end - (eq + 1) > 80)
            return;
        char name[41], value[81];
        memcpy(name, p, static_cast<size_t>(eq - p));
        name[eq - p] = '\0';
        memcpy(value, eq + 1, static_cast<size_t>(end - (eq + 1)));
        value[end - (eq + 1)] = '\0';
        item(name, value);
        if (!semi)
            return;
        p = semi + 1;
    }
}

void setup_apply(const char *value) {
    assignments(value, '=', [](const char *name, const char *text) {
        if (strcmp(name, "CommWaitTime") == 0 || strcmp(name, "comm_wait_time") == 0) {
            DWORD ms;
            if (parse_number_as<DWORD>(text, 10, 0, UINT32_MAX, &ms, name) && ms > 100) {
                comm_wait_timeout = ms;
                std_printf("\nCommWaitTime=%lu ", static_cast<unsigned long>(ms));
            }
        } else {
            std_printf("\nSV_COMM_SETUP parameter %s unknown %s ", name, text);
        }
    });
}

void roctime_apply(const char *value) {
    assignments(value, '=', [](const char *name, const char *text) {
        const char *slash = strchr(name, '/');
        if (!slash)
            return;
        char model_name[41];
        MySnprintf(model_name, sizeof model_name, "%.*s", static_cast<int>(slash - name), name);
        if (comm_find_model_by_name(model_name) >= max_device_model)
            return;
        MEMIDX router = hooks.get_router_index(slash + 1);
        if (router == 0xFFFF)
            return;
        DWORD seconds;
        if (parse_number_as<DWORD>(text, 10, 0, UINT32_MAX / 1000, &seconds, name))
            hooks.router_oc_enable_time(router, seconds * 1000);
    });
}

void baserouter_apply(const char *value, const char *suffix) {
    const char *p = value;
    if (isdigit(static_cast<unsigned char>(*p))) {
        int unit = 0;
        p = scan_short(p, &unit);
        if (!p || unit != my_interface_no)
            return;
    } else {
        while (isalpha(static_cast<unsigned char>(*p)))
            p++;
    }
    if (*p)
        p++;
    router_list_apply(p, ',', suffix, "_READVAR_BASEROUTER%s,%d");
}

void change_trace(const char *what, WORD model, LPORT lport, int slot, COMM_CHANGE_HDLR fnc) {
    if (debug_flag[FLAG_REGISTRY_TRACE])
        dbg_printf("\n%s md=%d lp=%d slot=%d fnc=%p ", what, model, lport, slot,
                   reinterpret_cast<void *>(fnc));
}

// First free slot takes the callback; a full registry is reported.
void change_take_slot(WORD model, LPORT lport, COMM_CHANGE_HDLR fnc, bool once_per_model) {
    comm_change_print();
    EnterCriticalSection(&cs_change);
    int free_slot = -1;
    bool held = false;
    for (int i = 0; i < NUM_CHANGE_SLOTS; i++) {
        if (comm_change_ctrl[i].model == NUM_DEVICE_MODEL) {
            if (free_slot < 0)
                free_slot = i;
        } else if (comm_change_ctrl[i].model == model) {
            held = true;
        }
    }
    if (once_per_model && held) {
        LeaveCriticalSection(&cs_change);
        return;
    }
    if (free_slot >= 0) {
        comm_change_ctrl[free_slot] = {fnc, lport, model};
        if (free_slot > comm_change_registered)
            comm_change_registered = static_cast<WORD>(free_slot);
    }
    LeaveCriticalSection(&cs_change);
    if (free_slot < 0)
        report_error(ERR_WARNING, "Change registry full: change callback not registered");
    change_trace("comm_change_register", model, lport, free_slot, fnc);
}

// Frees the first slot with fnc (and lport when match_port).
void change_free_slot(WORD model, LPORT lport, COMM_CHANGE_HDLR fnc, bool match_port) {
    comm_change_print();
    EnterCriticalSection(&cs_change);
    int slot = -1;
    for (int i = 0; i < NUM_CHANGE_SLOTS && slot < 0; i++) {
        const CHANGE_SLOT &s = comm_change_ctrl[i];
        if (s.model != NUM_DEVICE_MODEL && s.fnc == fnc && (!match_port || s.logical_port == lport))
            slot = i;
    }
    if (slot >= 0)
        comm_change_ctrl[slot] = {nullptr, 0xFFFF, NUM_DEVICE_MODEL};
    LeaveCriticalSection(&cs_change);
    change_trace("comm_change_unregister", model, lport, slot, fnc);
}

BOOL private_store(char *message_buffer, WORD *length, WORD content_length, WORD message_source,
                   WORD msgtype) {
    // Three NUL-terminated texts and a 64-byte info field, all inside the record.
    const char *texts[3];
    size_t at = 0;
    for (const char *&t : texts) {
        const void *nul =
            at < content_length ? memchr(message_buffer + at, '\0', content_length - at) : nullptr;
        if (!nul)
            return cfg_record_refuse("its three texts do not end inside the record");
        t = message_buffer + at;
        at = static_cast<size_t>(static_cast<const char *>(nul) - message_buffer) + 1;
    }
    if (at + 64 > content_length)
        return cfg_record_refuse("the record ends before its 64-byte information field");
    char info[65];
    memcpy(info, message_buffer + at, 64);
    info[64] = '\0';
    if (length)
        *length = static_cast<WORD>(at + 64);
    const char *target = texts[0], *device = texts[1], *record = texts[2];
    if (strcmp(target, WEB_CONSOLE_OWNER) == 0) {
        if (length) {
            // What the web side does not take it refuses, or it is refused here.
            if (!hooks.wapi_user_console_store(device, record, info, message_source, msgtype))
                return cfg_record_refused() ? FALSE
                                            : cfg_record_refuse("the web console does not take it");
            // The web side may have blanked a secret of the info block: whatever passes the
            // record on after this handler sees it so.
            memcpy(message_buffer + at, info, 64);
        }
        return TRUE;
    }
    if (strcmp(target, CHANGEOVER_OWNER) == 0 && strcmp(device, CHANGEOVER_OWNER) == 0 &&
        hooks.xover_configured()) {
        hooks.xover_saved_status_read(device, record, info);
        return TRUE;
    }
    for (const COM_MODEL &row : comm_models)
        if (strcmp(row.name, target) == 0 && row.hdlr.storage) {
            row.hdlr.storage(device, record, info);
            break;
        }
    return TRUE;
}

} // namespace

void comm_var_hooks_register(const COMM_VAR_HOOKS *h) {
    // Several owners fill one table: each sets its own slots and keeps the others'.
    if (!h) {
        hooks = default_hooks;
        return;
    }
    hook_table_take(hooks, *h);
}

const char *comm_async_port_format_recorded(LPORT lport) {
    return lport < NUM_FORMAT_PORT ? async_format_record[lport] : "";
}

// ---- Start-up ----

void commvar_init() {
    for (auto &f : logical_port_format)
        f[0] = '\0';
    for (PARAMETER &p : logical_port_parameter) {
        p.info[0] = '\0';
        p.change = 0;
    }
    comm_wait_top = 0;
    for (int i = NUM_COMM_WAITERS - 1; i >= 0; i--) {
        char name[16];
        MySnprintf(name, sizeof name, "comm_wait%02d", i);
        comm_wait_event[i] = CreateEvent(nullptr, TRUE, TRUE, name);
        comm_wait_free[comm_wait_top++] = static_cast<WORD>(i);
    }
}

void comm_change_init() {
    InitializeCriticalSection(&cs_change, 0);
    for (CHANGE_SLOT &s : comm_change_ctrl)
        s = {nullptr, 0xFFFF, NUM_DEVICE_MODEL};
    comm_change_registered = 0;
}

void comm_paramset_init() {
    InitializeCriticalSection(&cs_paramset, 0);
}

// ---- Parameters and formats ----

void comm_paramset_register(LPORT logical_port, COMM_PARAMSET_FNC fnc) {
    if (logical_port >= NUM_PARAM_PORT) {
        report_error(ERR_FATAL, "");
        return;
    }
    EnterCriticalSection(&cs_paramset);
    comm_paramset_fnc[logical_port] = fnc;
    LeaveCriticalSection(&cs_paramset);
}

void comm_paramset_unregister(LPORT logical_port) {
    comm_paramset_register(logical_port, nullptr);
}

const char *comm_paramset_request(LPORT logical_port) {
    if (logical_port >= NUM_PARAM_PORT) {
        report_error(ERR_FATAL, "");
        return nullptr;
    }
    return logical_port_parameter[logical_port].info;
}

const char *comm_paramset_request2(LPORT logical_port, BOOL *change) {
    const char *text = comm_paramset_request(logical_port);
    if (text) {
        // Read and cleared as one: a setting that lands between the two is not lost.
        EnterCriticalSection(&cs_paramset);
        if (change)
            *change = logical_port_parameter[logical_port].change != 0;
        logical_port_parameter[logical_port].change = 0;
        LeaveCriticalSection(&cs_paramset);
    }
    return text;
}

const char *comm_paramset_request3(LPORT logical_port) {
    BOOL change = FALSE;
    const char *text = comm_paramset_request2(logical_port, &change);
    return change ? text : nullptr;
}

const char *comm_logical_port_format(LPORT logical_port) {
    if (logical_port >= NUM_FORMAT_PORT || !logical_port_format[logical_port][0])
        return nullptr;
    return logical_port_format[logical_port];
}

void comm_port_format(LPORT logical_port, WORD model, const char *format) {
    if (logical_port == 0xFFFF) {
        report_error(ERR_WARNING, "Port format on no port");
        return;
    }
    if (comm_hardware_serial(model)) {
        const char *override = comm_logical_port_format(logical_port);
        hooks.AsyncPortFormat(logical_port, override ? override : format);
        return;
    }
    dbg_printf("\nPort format on non-serial port port=%d model=%d format=%s ", logical_port, model,
               format ? format : "");
    report_error(ERR_WARNING, "Port format on non-serial port");
}

// ---- Change registry ----

void comm_change_register(WORD model, LPORT logical_port) {
    if (model < max_device_model && comm_models[model].hdlr.change)
        change_take_slot(model, logical_port, comm_models[model].hdlr.change, false);
}

void comm_change_unregister(WORD model, LPORT logical_port) {
    if (model < max_device_model && comm_models[model].hdlr.change)
        change_free_slot(model, logical_port, comm_models[model].hdlr.change, true);
}

void comm_change_register2(WORD model, LPORT logical_port, COMM_CHANGE_HDLR fnc) {
    change_take_slot(model, logical_port, fnc, false);
}

void comm_change_unregister2(WORD model, LPORT logical_port, COMM_CHANGE_HDLR fnc) {
    change_free_slot(model, logical_port, fnc, false);
}

void comm_change_register3(WORD model, LPORT logical_port, COMM_CHANGE_HDLR fnc) {
    change_take_slot(model, logical_port, fnc, true);
}

void comm_change_unregister3(WORD model, LPORT logical_port, COMM_CHANGE_HDLR fnc) {
    change_free_slot(model, logical_port, fnc, false);
}

void comm_change_update(UNIT_TYPE type, MEMIDX index) {
    if (type == EXP_BUTTON) {
        report_error(ERR_INFO, "Button change goes through the button relay");
        return;
    }
    EnterCriticalSection(&cs_change);
    for (int i = 0; i <= comm_change_registered && i < NUM_CHANGE_SLOTS; i++) {
        const CHANGE_SLOT &s = comm_change_ctrl[i];
        if (!s.fnc || s.model == NUM_DEVICE_MODEL)
            continue;
        if (debug_flag[FLAG_CHANGE_TRACE])
            dbg_printf("\nCommChangeUpdate lport=%d", s.logical_port);
        s.fnc(s.logical_port, type, index);
    }
    LeaveCriticalSection(&cs_change);
}

void comm_change_print() {
    if (change_printed.exchange(true))
        return;
    dbg_printf("CommChgCtrl: 0x%08lx ",
               static_cast<unsigned long>(reinterpret_cast<uintptr_t>(comm_change_ctrl)));
}

WORD comm_change_slots_used() {
    WORD n = 0;
    for (const CHANGE_SLOT &s : comm_change_ctrl)
        n += s.model != NUM_DEVICE_MODEL;
    return n;
}

// ---- Buttons ----

void comm_button_change_evaluation_request(UNIT_TYPE type, MEMIDX router_input_index) {
    if (type != EXP_BUTTON) {
        report_error(ERR_INFO, "Button relay given another unit type");
        return;
    }
    WORD model = hooks.router_input_host_model(router_input_index);
    PPORT pport = 0xFFFF;
    LPORT lport = 0xFFFF;
    bool called = false;
    COMM_CHANGE_HDLR change = model < max_device_model ? comm_models[model].hdlr.change : nullptr;
    if (model < max_device_model && comm_hardware_serial(model)) {
        pport = hooks.router_input_host_pport(router_input_index);
        if (pport <= 13) {
            lport = _get_logical_port(model, pport, FALSE);
            if (lport <= 12 && change) {
                change(lport, EXP_BUTTON, router_input_index);
                called = true;
            }
        }
    } else if (model < max_device_model && comm_hardware_tcpip(model)) {
        MEMIDX host = hooks.router_input_host(router_input_index);
        if (host != 0xFFFF) {
            lport = hooks.router_port_idx_retrieve(host);
            if (lport != 0xFFFF && change) {
                change(lport, EXP_BUTTON, router_input_index);
                called = true;
            }
        }
    }
    if (!called)
        dbf_printf("\n%s not done pt=%d md=%d lp=%d fnc= %s",
                   "comm_button_change_evaluation_request", pport, model, lport,
                   change ? "" : "(chg fnc is null) ");
}

void comm_single_button_evaluate(MEMIDX router_input_index) {
    MEMIDX host = hooks.router_input_host(router_input_index);
    WORD model = hooks.router_input_host_model(router_input_index);
    if (host == 0xFFFF || model == 0xFFFF)
        return;
    if (model >= max_device_model) {
        report_error(ERR_FATAL, "");
        return;
    }
    if (comm_models[model].hdlr.btn_evaluate)
        comm_models[model].hdlr.btn_evaluate(hooks.router_port_idx_retrieve(host),
                                             router_input_index);
}

// ---- Private data ----

BOOL private_data_store(char *message_buffer, WORD *length, WORD content_length,
                        WORD message_source, WORD) {
    return private_store(message_buffer, length, content_length, message_source, 49);
}

BOOL webconsole_info_store(char *message_buffer, WORD *length, WORD content_length,
                           WORD message_source, WORD) {
    return private_store(message_buffer, length, content_length, message_source, 38);
}

void private_data_remove(const char *, char *, WORD) {}
void webconsole_info_remove(const char *, char *, WORD) {}

void comm_record_handlers_register(
    BOOL (*handler_register)(WORD mtype, BOOL (*create)(char *, WORD *, WORD, WORD, WORD),
                             void (*remove)(const char *, char *, WORD))) {
    handler_register(49, private_data_store, private_data_remove);
    handler_register(38, webconsole_info_store, webconsole_info_remove);
}

// ---- Comm waits ----

void comm_wait_start(WORD *comm_wait_user) {
    EnterCriticalSection(&cs_address_files);
    WORD slot = comm_wait_top ? comm_wait_free[--comm_wait_top] : NULL_COMM_WAIT;
    LeaveCriticalSection(&cs_address_files);
    *comm_wait_user = slot;
    if (slot == NULL_COMM_WAIT) {
        report_error(ERR_WARNING, "No comm wait slot left: reader goes on without one");
        return;
    }
    ResetEvent(comm_wait_event[slot]);
}

void comm_wait_end(WORD comm_wait_user) {
    if (comm_wait_user >= NUM_COMM_WAITERS) {
        report_error(ERR_WARNING, "comm_wait_end: no such slot");
        return;
    }
    SetEvent(comm_wait_event[comm_wait_user]);
    EnterCriticalSection(&cs_address_files);
    if (comm_wait_top < NUM_COMM_WAITERS)
        comm_wait_free[comm_wait_top++] = comm_wait_user;
    LeaveCriticalSection(&cs_address_files);
}

void comm_wait(int32_t timeout) {
    DWORD ms = timeout < 0 ? comm_wait_timeout : (timeout == 0 ? INFINITE : DWORD(timeout));
    for (HANDLE event : comm_wait_event) {
        if (WaitForSingleObject(event, ms) != WAIT_OBJECT_0) {
            char text[96];
            char thread[32] = "?";
            pthread_getname_np(pthread_self(), thread, sizeof thread);
            MySnprintf(text, sizeof text, "thread %s: comm_wait() timeout", thread);
            report_error(ERR_WARNING, text);
            return;
        }
    }
}

// ---- System variables ----

void comm_variable_hdlr(int32_t type, const char *value) {
    if (!value)
        return;
    switch (type) {
    case SV_COMM_FORMAT:
        formats_apply(value);
        break;
    case SV_COMM_PARAMETER:
        parameters_apply(value);
        break;
    case SV_COMM_NETROUTER:
        netrouter_apply(value, nullptr);
        break;
    case SV_COMM_SETUP:
        setup_apply(value);
        break;
    case SV_COMM_ROCTIME:
        roctime_apply(value);
        break;
    case SV_COMM_PARAMETERX:
        if (const char *items = unit_prefixed(value))
            parameters_apply(items);
        break;
    case SV_COMM_FORMATX:
        if (const char *items = unit_prefixed(value))
            formats_apply(items);
        break;
    }
}

void comm_variable_hdlr2(int32_t type, const char *vname_suffix, const char *value) {
    if (!value)
        return;
    if (type == _SV_COMM_BASEROUTER) {
        baserouter_apply(value, vname_suffix ? vname_suffix : "");
        return;
    }
    if (!suffix_is_mine(vname_suffix))
        return;
    switch (type) {
    case SV_COMM_FORMATN:
        formats_apply(value);
        break;
    case SV_COMM_PARAMETERN:
        parameters_apply(value);
        break;
    case _SV_COMM_NETROUTERN:
        netrouter_apply(value, vname_suffix);
        break;
    }
}

void comm_ID_change(WORD new_id) {
    my_interface_no = new_id;
    if (hooks.comm_update_local_address_files(new_id))
        hooks.watchdog_timed_reboot(hooks.cfg_file_fast_save() ? 30000 : 15000);
}

void comm_variables_register(BOOL (*handler_register)(int32_t, SYSVAR_HDLR1, SYSVAR_HDLR2)) {
    for (int32_t code : {SV_COMM_FORMAT, SV_COMM_PARAMETER, SV_COMM_NETROUTER, SV_COMM_SETUP,
                         SV_COMM_ROCTIME, SV_COMM_PARAMETERX, SV_COMM_FORMATX})
        handler_register(code, comm_variable_hdlr, nullptr);
    for (int32_t code :
         {SV_COMM_FORMATN, SV_COMM_PARAMETERN, _SV_COMM_NETROUTERN, _SV_COMM_BASEROUTER})
        handler_register(code, nullptr, comm_variable_hdlr2);
}
