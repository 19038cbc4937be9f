// What surrounds the K-Frame reader's main road: the options of "_SYSVAR_KFRAME_PARAMETER", the
// push of source names from the router model to the switcher (the menu and panel names of its
// logical sources, as ECP LSet messages), the change callback that schedules such pushes, and the
// event counters and information lines the debug pages print.
#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "exec/report.h"
#include "log/logger.h"
#include "readers/gv/kframe/kframe.h"
#include "router/lists.h"
#include "router/names.h"
#include "router/routerio.h"
#include "tally/signal.h"
#include "tally/tally.h"
#include "tally/tnames.h"
#include "util/parse.h"
#include "util/snprintf.h"
#include "var/named.h"
#include "var/sysvar.h"

int32_t kframe_rx_timeout = 4000;
int32_t kframe_tx_delay = 50;
int32_t all_no_create = 0;
int32_t all_suite_force = 0;
int32_t source_name_push_style = 0;

namespace {

constexpr WORD MAX_SOURCE_NAME_PUSH_ATTEMPT = 3;
constexpr WORD TRACE_NAME_MAX = 80;

void store(int32_t *where, int32_t value) {
    __atomic_store_n(where, value, __ATOMIC_RELEASE);
}

// The suite set named by the decimal digits 1 to 4 of a number.
int32_t suite_set(const char *digits) {
    int32_t set = 0;
    for (const char *c = digits; *c >= '0' && *c <= '9'; c++)
        if (*c >= '1' && *c <= '4')
            set |= 1 << (*c - '1');
    return set;
}

// The port of a router named in a per-router item; the router is looked up, never made.
KFRM_PORT *named_port(const char *router_name, BOOL *named) {
    MEMIDX router = NULL_MEMIDX;
    *named = TRUE;
    if (!find_router_index(router_name, &router) || router == NULL_MEMIDX)
        return nullptr;
    KFRM_PORT *p = nullptr;
    {
        router_lock lock;
        ROUTER *r = router_record(router);
        if (r && r->model == RM_KFRAME)
            p = kframe_port_of_router(router);
    }
    return p;
}

// Items "key=value;": the per-router form "router:number" applies to that router's port; a
// router the model does not know, or one without a K-Frame port, is reported and changes nothing.
void option_item(const char *key, const char *value) {
    char router[101] = "", number[101] = "";
    UINT used = 0;
    BOOL per_router = my_sscanf(value, "%100s:%100s%n", router, number, &used) >= 2;
    KFRM_PORT *p = nullptr;
    if (per_router) {
        BOOL named = FALSE;
        p = named_port(router, &named);
        if (!p) {
            char text[160];
            MySnprintf(text, sizeof text, "K-Frame option %s: %s is no K-Frame switcher", key,
                       router);
            report_error(ERR_WARNING, text);
            return;
        }
    }
    const char *digits = per_router ? number : value;
    long v = strtol(digits, nullptr, 10);
    char readback[64];
    if (!strcasecmp(key, "rx_time") || !strcasecmp(key, "RxTime")) {
        if (!per_router && v > 99 && v <= 0x7FFFFFFF)
            store(&kframe_rx_timeout, static_cast<int32_t>(v));
        glbvar_printf("_READVAR_KFRAME_RXTMO", "%d",
                      __atomic_load_n(&kframe_rx_timeout, __ATOMIC_ACQUIRE));
    } else if (!strcasecmp(key, "tx_delay") || !strcasecmp(key, "TxDelay")) {
        store(&kframe_tx_delay, static_cast<int32_t>(v));
        glbvar_printf("_READVAR_KFRAME_TXDEL", "%d", static_cast<int>(v));
    } else if (!strcasecmp(key, "no_create") || !strcasecmp(key, "NoCreate")) {
        if (p) {
            store(&p->no_create, static_cast<int32_t>(v));
            MySnprintf(readback, sizeof readback, "_READVAR_KFNC_%s", p->router_name);
        } else {
            store(&all_no_create, static_cast<int32_t>(v));
            MySnprintf(readback, sizeof readback, "%s", "_READVAR_KFRAME_NOCREATE");
        }
        glbvar_printf(readback, "%s", digits);
    } else if (!strcasecmp(key, "suite_force") || !strcasecmp(key, "SuiteForce")) {
        if (p) {
            store(&p->suite_force, suite_set(digits));
            MySnprintf(readback, sizeof readback, "_READVAR_KFSF_%s", p->router_name);
        } else {
            store(&all_suite_force, suite_set(digits));
            MySnprintf(readback, sizeof readback, "%s", "_READVAR_KFRAME_SUITEFORCE");
        }
        glbvar_printf(readback, "%s", digits);
    } else if (!strcasecmp(key, "source_push") || !strcasecmp(key, "SourcePush")) {
        if (p) {
            __atomic_store_n(&p->source_name_push_style, static_cast<WORD>(v), __ATOMIC_RELEASE);
            MySnprintf(readback, sizeof readback, "_READVAR_KFSP_%s", p->router_name);
        } else {
            if (v >= 0 && v <= 5)
                store(&source_name_push_style, static_cast<int32_t>(v));
            MySnprintf(readback, sizeof readback, "%s", "_READVAR_KFRAME_SOURCEPUSH");
        }
        glbvar_printf(readback, "%s", digits);
    }
}

BOOL push_on(const KFRM_PORT *p) {
    WORD own = __atomic_load_n(&p->source_name_push_style, __ATOMIC_ACQUIRE);
    if (own > 5)
        return __atomic_load_n(&source_name_push_style, __ATOMIC_ACQUIRE) != 0;
    return own != 0;
}

// A name written into the switcher's XML: the characters its scanner decodes as entities.
void escape(char *out, size_t size, const char *in) {
    size_t n = 0;
    for (const char *c = in; *c && n + 1 < size; c++) {
        const char *e = nullptr;
        switch (*c) {
        case '<':
            e = "&lt;";
            break;
        case '>':
            e = "&gt;";
            break;
        case '&':
            e = "&amp;";
            break;
        case '"':
            e = "&quot;";
            break;
        case '\'':
            e = "&apos;";
            break;
        default:
            break;
        }
        if (!e) {
            out[n++] = *c;
            continue;
        }
        size_t l = strlen(e);
        if (n + l + 1 > size)
            break;
        memcpy(out + n, e, l);
        n += l;
    }
    out[n] = 0;
}

} // namespace

void kframe_options_clear() {
    store(&kframe_rx_timeout, 4000);
    store(&kframe_tx_delay, 50);
    store(&all_no_create, 0);
    store(&all_suite_force, 0);
    store(&source_name_push_style, 0);
}

void kframe_variable_hdlr(int32_t type, const char *text) {
    if (type != SV_KFRAME_PARM || !text || !text[0])
        return;
    const char *c = text;
    for (;;) {
        char key[101] = "", value[101] = "";
        UINT used = 0;
        UINT got = my_sscanf(c, "%100s=%100s;%n", key, value, &used);
        if (got < 2)
            break;
        option_item(key, value);
        if (used == 0 || used > strlen(c))
            break;
        c += used;
        if (*c == ';')
            c++;
        while (*c == ' ')
            c++;
        if (!*c)
            break;
    }
}

void kframe_change_fnc(LPORT, UNIT_TYPE, MEMIDX index) {
    MEMIDX router = router_input_host(index);
    KFRM_PORT *p = kframe_port_of_router(router);
    if (!p)
        return;
    char name[IO_NAME_SIZE] = "";
    if (!get_router_input_name(router, name, sizeof name, NT_SECONDARY, index))
        return;
    char *end = nullptr;
    long n = strtol(name, &end, 10);
    if (end == name || *end || n < 1 || n > 511)
        return;
    EnterCriticalSection(&p->cs_source_name_push);
    if (p->source_name_push_first == 0 || p->source_name_push_first > n)
        p->source_name_push_first = static_cast<WORD>(n);
    if (p->source_name_push_last < n)
        p->source_name_push_last = static_cast<WORD>(n);
    LeaveCriticalSection(&p->cs_source_name_push);
}

WORD kframe_send_source_names(KFRM_PORT *p, WORD *first, WORD last, char *buffer, WORD length) {
    if (p->tally_changes_inprogress || !push_on(p) || length < 2)
        return 0;
    MEMIDX router = p->link.router_index;
    if (router == NULL_MEMIDX)
        return 0;
    static const char closing_format[] = "</%s>\n</%s>\n";
    char closing[32];
    MySnprintf(closing, sizeof closing, closing_format, "LSet", "ECP");
    size_t closing_length = strlen(closing);
    size_t used = 0;
    WORD placed = 0;
    WORD N = *first;
    for (; N >= 1 && N <= last && N <= KF_MAXLOGSRC; N++) {
        char number[8];
        MySnprintf(number, sizeof number, "%u", N);
        MEMIDX input = NULL_MEMIDX, output = NULL_MEMIDX;
        {
            router_lock lock;
            input = get_router_input_index(router, number, NT_SECONDARY);
            if (input != NULL_MEMIDX && router_input_signal_state(input) == 2)
                output = signal_source(input);
        }
        if (output == NULL_MEMIDX)
            continue;
        tally_queue_object_insert(1, output, TIOBJ_ROP, input, TOOBJ_BTN);
        char long_name[TRACE_NAME_MAX + 1] = "", short_name[TRACE_NAME_MAX + 1] = "";
        trace_router_output(output, DS_LONG, long_name, sizeof long_name);
        trace_router_output(output, DS_SHORT, short_name, sizeof short_name);
        if (!long_name[0] || !short_name[0])
            continue;
        const WORD *ls = p->LogSrc[0][N - 1];
        BOOL menu = !ls[ILS_Menu] || strcmp(kframe_pool_text(p, ls[ILS_Menu]), long_name) != 0;
        BOOL panel = !ls[ILS_Panel] || strcmp(kframe_pool_text(p, ls[ILS_Panel]), short_name) != 0;
        if (!menu && !panel)
            continue;
        char entry[600], escaped[6 * TRACE_NAME_MAX + 1];
        size_t e = 0;
        MySnprintf(entry, sizeof entry, "<%s ID=\"%u\">", "LSrc", N);
        e = strlen(entry);
        if (menu) {
            escape(escaped, sizeof escaped, long_name);
            MySnprintf(entry + e, sizeof entry - e, "<M>%s</M>", escaped);
            e += strlen(entry + e);
        }
        if (panel) {
            escape(escaped, sizeof escaped, short_name);
            MySnprintf(entry + e, sizeof entry - e, "<P>%s</P>", escaped);
            e += strlen(entry + e);
        }
        MySnprintf(entry + e, sizeof entry - e, "</%s>\n", "LSrc");
        e += strlen(entry + e);
        char head[48] = "";
        if (placed == 0)
            MySnprintf(head, sizeof head, "<%s><%s %s=\"%d\">", "ECP", "LSet", "Suite", 1);
        size_t head_length = strlen(head);
        if (used + head_length + e + closing_length > static_cast<size_t>(length - 1)) {
            if (placed == 0)
                continue; // cannot fit even alone: passed over
            break;        // starts the next message
        }
        memcpy(buffer + used, head, head_length);
        used += head_length;
        memcpy(buffer + used, entry, e);
        used += e;
        placed++;
        if (p->source_name_push_attempt < MAX_SOURCE_NAME_PUSH_ATTEMPT)
            p->source_name_push_attempt++;
        if (debug_channel_now() == p->link.port)
            dbg_printf("\n%sSet source %u names %s/%s", p->dbg_prefix, N, long_name, short_name);
    }
    *first = N > last ? 0 : N;
    if (placed == 0) {
        p->source_name_push_attempt = 0;
        if (debug_channel_now() == p->link.port)
            dbg_printf("\n%sNo source name changes", p->dbg_prefix);
        *first = 0;
        return 0;
    }
    memcpy(buffer + used, closing, closing_length);
    used += closing_length;
    buffer[used] = 0;
    return static_cast<WORD>(used);
}

void kframe_event_clear() {
    memset(kframe_event, 0, sizeof kframe_event);
}

void kframe_event_dump() {
    dbg_printf("\nKframe events (non-zero) ");
    int shown = 0;
    for (WORD i = 0; i < MAX_KFRAME_EVENT; i++) {
        if (!__atomic_load_n(&kframe_event[i], __ATOMIC_RELAXED))
            continue;
        if (shown++ % 16 == 0)
            dbg_printf("\n");
        dbg_printf("0x%02x ", i);
    }
}

void kframe_info_dump() {
    dbg_printf("\nKframe events (non-zero) ");
    for (WORD i = 0; i < MAX_KFRAME_INFO; i++)
        if (kframe_info[i][0])
            dbg_printf("\n%02d: %s ", i, kframe_info[i]);
}
