// The Encore reader's settings and naming rules: the options of _SYSVAR_ENCORE_PARAMETER with
// the area aliases, how a router's name gives its device and area, how full names are built
// and split, and the take path (crosspoints into output control, the output-control check and
// the "TA"/"TS" takes). Names compare whole: an over-long name is refused, never cut.
#include <cctype>
#include <cstring>

#include "exec/report.h"
#include "log/logger.h"
#include "readers/gv/encore/encore.h"
#include "readers/readtake.h"
#include "router/forms.h"
#include "router/lists.h"
#include "router/names.h"
#include "router/routerio.h"
#include "router/take.h"
#include "router/xpt.h"
#include "util/parse.h"
#include "util/snprintf.h"
#include "var/named.h"
#include "var/sysvar.h"

WORD encore_sb_delay = 10;
BOOL encore_unique_sources = FALSE;
BOOL encore_qd_all_flag = FALSE;
BOOL encore_subscribe_background = FALSE;
BOOL encore_take_msg_TS = FALSE;
char encore_router_delimiter = '&';
char encore_area_translate[2][ENCORE_ALIASES][ENCORE_ALIAS_SIZE];
WORD encore_area_count = 0;

namespace {

// 1 on, 0 off, -1 neither.
int on_off(const char *value) {
    if (strcasecmp(value, "on") == 0 || strcasecmp(value, "enable") == 0)
        return 1;
    if (strcasecmp(value, "off") == 0 || strcasecmp(value, "disable") == 0)
        return 0;
    return -1;
}

BOOL named(const char *name, const char *a, const char *b) {
    return strcasecmp(name, a) == 0 || strcasecmp(name, b) == 0;
}

void set_flag(BOOL *flag, const char *value, const char *readback, const char *on,
              const char *off) {
    int v = on_off(value);
    if (v < 0)
        return;
    __atomic_store_n(flag, v ? TRUE : FALSE, __ATOMIC_RELEASE);
    glbvar_printf(readback, "%s", v ? on : off);
}

// "a>b|c>d|": every pair closed by '|' is counted; a name over 15 characters is refused.
void read_aliases(const char *list) {
    WORD count = 0;
    const char *c = list;
    while (count < ENCORE_ALIASES) {
        char from[33] = "", to[33] = "";
        UINT used = 0;
        if (my_sscanf(c, "%32s>%32s|%n", from, to, &used) < 2 || used == 0 || c[used - 1] != '|')
            break;
        if (strlen(from) >= ENCORE_ALIAS_SIZE || strlen(to) >= ENCORE_ALIAS_SIZE) {
            report_error(ERR_WARNING, "ENCORE: alias area name too long");
        } else {
            memcpy(encore_area_translate[0][count], from, strlen(from) + 1);
            memcpy(encore_area_translate[1][count], to, strlen(to) + 1);
            dbg_printf("\nEncore alias area name %s>%s ", from, to);
            count++;
        }
        c += used;
    }
    encore_area_count = count;
    dbg_printf("\n%d Encore alias area names found ", count);
}

} // namespace

void encore_variable_hdlr(int32_t type, const char *text) {
    if (type != SV_ENCORE_PARM || !text || !text[0])
        return;
    const char *c = text;
    for (;;) {
        char name[101] = "", value[101] = "";
        UINT used = 0;
        UINT got = my_sscanf(c, "%100s=%100s;%n", name, value, &used);
        if (got < 2)
            break;
        if (strcasecmp(name, "area") == 0) {
            read_aliases(value);
        } else if (named(name, "unique_source", "UniqueSource")) {
            set_flag(&encore_unique_sources, value, "_READVAR_ENCORE_SOURCE", "combined", "unique");
        } else if (named(name, "query_all_dest", "QueryAllDest")) {
            set_flag(&encore_qd_all_flag, value, "_READVAR_ENCORE_AUTOQUERY", "yes", "no");
        } else if (named(name, "subscribe_background", "SubscribeBackground")) {
            set_flag(&encore_subscribe_background, value, "_READVAR_ENCORE_SUBBKGD", "yes", "no");
        } else if (named(name, "use_salvos", "UseSalvos")) {
            set_flag(&encore_take_msg_TS, value, "_READVAR_ENCORE_SALVO", "yes", "no");
        } else if (named(name, "subscribe_delay", "SubscribeDelay")) {
            long v = atol(value);
            if (v > 0 && v <= 0xFFFF)
                __atomic_store_n(&encore_sb_delay, static_cast<WORD>(v), __ATOMIC_RELEASE);
            glbvar_printf("_READVAR_ENCORE_QUERYTIME", "%ld mS", v);
        } else if (named(name, "connect_delay", "ConnectDelay")) {
            long v = atol(value);
            if (v < 0 || v > 1800) {
                v = 0;
                report_error(ERR_WARNING, "Encore:Connect delay too long");
            }
            for (ENCORE_DEVICE &d : encore_device)
                d.connect_delay = static_cast<WORD>(v);
            glbvar_printf("_READVAR_ENCORE_CONDELAY", "%d mS", encore_device[0].connect_delay);
        }
        // The list ends after an item without its ';'.
        if (used == 0 || used > strlen(c) || c[used - 1] != ';')
            break;
        c += used;
    }
}

void rcl_set_router_delimiter(char c) {
    encore_router_delimiter = c;
}

const char *encore_get_router_area_name(const char *area_name) {
    for (WORD i = 0; i < encore_area_count && i < ENCORE_ALIASES; i++)
        if (strcmp(encore_area_translate[0][i], area_name) == 0)
            return encore_area_translate[1][i];
    return area_name;
}

BOOL rcl_get_port_area_name_from_router_name(const char *router_name, char *port_name,
                                             char *area_name, WORD length) {
    port_name[0] = area_name[0] = 0;
    const char *delimiter = strchr(router_name, encore_router_delimiter);
    size_t port_length =
        delimiter ? static_cast<size_t>(delimiter - router_name) : strlen(router_name);
    const char *area = delimiter ? delimiter + 1 : "";
    if (port_length >= length || strlen(area) >= length)
        return FALSE;
    memcpy(port_name, router_name, port_length);
    port_name[port_length] = 0;
    const char *alias = area[0] ? encore_get_router_area_name(area) : ENCORE_DEF_AREA;
    if (!alias[0])
        alias = ENCORE_DEF_AREA;
    MySnprintf(area_name, length, "%s", alias);
    return TRUE;
}

BOOL rcl_get_area_name(char *full_name, char *area_name, WORD bound) {
    const char *colon = strchr(full_name, ':');
    area_name[0] = 0;
    if (!colon)
        return TRUE; // no area
    size_t area_length = static_cast<size_t>(colon - full_name);
    if (area_length > AREA_NAME_SIZE) {
        memcpy(area_name, full_name, AREA_NAME_SIZE);
        area_name[AREA_NAME_SIZE] = 0;
        full_name[0] = 0;
        return FALSE;
    }
    memcpy(area_name, full_name, area_length);
    area_name[area_length] = 0;
    size_t rest = strlen(colon + 1);
    if (bound && rest >= bound)
        rest = bound - 1;
    memmove(full_name, colon + 1, rest);
    full_name[rest] = 0;
    return TRUE;
}

BOOL encore_full_name(const char *area, const char *name, char *out, WORD size) {
    BOOL default_area = !area[0] || strcmp(area, ENCORE_DEF_AREA) == 0;
    size_t n = (default_area ? 0 : strlen(area)) + 1 + strlen(name);
    if (n > MAX_SD_FULL_NAME || n >= size) {
        out[0] = 0;
        return FALSE;
    }
    if (default_area)
        MySnprintf(out, size, ":%s", name);
    else
        MySnprintf(out, size, "%s:%s", area, name);
    return TRUE;
}

void encore_status_update(LPORT lport, MEMIDX router, const char *output_name,
                          const char *input_name) {
    ROUTER_KEPT output = reader_output_kept(router, output_name, NT_SECONDARY);
    if (output.index == NULL_MEMIDX)
        return;
    router_control_output_update(lport, router, output, 1, input_name, ROCC_NORMAL,
                                 ENCORE_TAKE_TIMEOUT, encore_take_event);
}

DWORD encore_output_ctrl_check(LPORT lport, MEMIDX router) {
    WORD user = router_ctrl_output_list_register(router);
    if (user >= 8)
        return 0;
    DWORD result = 0;
    for (ROUTER_KEPT o = reader_ctrl_output_next(user, router, TRUE); o.index != NULL_MEMIDX;
         o = reader_ctrl_output_next(user, router, FALSE))
        result = router_control_output_update(lport, router, o, 0, nullptr, ROCC_RETAKE,
                                              ENCORE_TAKE_TIMEOUT, encore_take_event);
    router_ctrl_output_list_unregister(user, router);
    return result;
}

void encore_take_event(WORD, WORD, MEMIDX router, MEMIDX output, WORD count, const MEMIDX *inputs,
                       const char *, int) {
    WORD device = ENCORE_NO_SLOT;
    ROUTER_AREA area = {};
    if (!encore_router_area(router, &device, &area)) {
        report_error(ERR_WARNING, "ENCORE: take for a router without a device - not sent");
        return;
    }
    ENCORE_DEVICE &d = encore_device[device];
    if (__atomic_load_n(&d.task_no, __ATOMIC_ACQUIRE) == NULL_TASK)
        return;
    // The salvo mark chooses the message's form, so it must be the output's that the names come
    // from: read first, it is vouched for by the name read after it, which gives nothing once the
    // index holds a record made since output control checked the take (and a record destroyed
    // never comes back).
    const BOOL salvo = router_output_is_salvo(output);
    char dest[ENCORE_NAME_SIZE] = "", source[ENCORE_NAME_SIZE] = "";
    WORD level = 0xFFFF, source_level = 0xFFFF;
    if (!get_router_output_name_and_numeric_level(router, output, dest, sizeof dest, NT_SECONDARY,
                                                  &level)) {
        dbg_printf("\n(fail3): check [level] in output control bus or control string ");
        return;
    }
    if (level == 0xFFFF) {
        dbg_printf("\n(fail2): check check [level] in output control bus or control string ");
        return;
    }
    if (count == 0 || !inputs ||
        !get_router_input_name_and_numeric_level(router, inputs[0], source, sizeof source,
                                                 NT_SECONDARY, &source_level)) {
        dbg_printf("\n(fail1): check [level] in output control bus or control string ");
        return;
    }
    char text[128];
    if (__atomic_load_n(&encore_take_msg_TS, __ATOMIC_ACQUIRE) || salvo) {
        MySnprintf(text, sizeof text, "TS\t\t%s\t", source);
    } else {
        char full_dest[MAX_SD_FULL_NAME + 1], full_source[MAX_SD_FULL_NAME + 1];
        if (!encore_full_name(area.name, dest, full_dest, sizeof full_dest)) {
            report_error(ERR_WARNING, "ENCORE: dest name too long");
            return;
        }
        if (!encore_full_name(area.name, source, full_source, sizeof full_source)) {
            report_error(ERR_WARNING, "ENCORE: src name too long");
            return;
        }
        MySnprintf(text, sizeof text, "TA\t\t%s\t1\t%s\t%08x\t", full_dest, full_source,
                   1u << ((level - 1u) % 32u));
    }
    encore_send_message(*d.build, device, text, 1000);
}
