// The TCP router readers' slot registrations, their links' ports and the warning for a router
// without a slot.
#include "readers/tcpslot.h"

#include <cstdlib>

#include "core/comled.h"
#include "exec/report.h"
#include "router/router.h"
#include "util/snprintf.h"
#include "var/named.h"

void _tcpslot_register(TCPLINK *link, WORD model, const TCPSLOT_LISTS &lists, const char *cfile,
                       int line) {
    MEMIDX router = link->router_index;
    if (link->comled_handle == TCPLINK_NULL)
        link->comled_handle =
            _comled_register4(model, 0, 6000, link->ip_addr1, link->ip_addr2, router, cfile, line);
    if (lists.ctrl_oplist && *lists.ctrl_oplist == lists.none)
        *lists.ctrl_oplist = router_ctrl_output_list_register(router);
    if (lists.oplist && *lists.oplist == lists.none)
        *lists.oplist = router_output_list_register(router);
    for (WORD *user : {lists.iplist, lists.iplist2})
        if (user && *user == lists.none)
            *user = router_input_list_register(router);
}

void tcpslot_unregister(TCPLINK *link, const TCPSLOT_LISTS &lists) {
    MEMIDX router = link->router_index;
    if (router != NULL_MEMIDX) {
        for (WORD *user : {lists.iplist, lists.iplist2})
            if (user && *user != lists.none)
                router_input_list_unregister(*user, router);
        if (lists.oplist && *lists.oplist != lists.none)
            router_output_list_unregister(*lists.oplist, router);
        if (lists.ctrl_oplist && *lists.ctrl_oplist != lists.none)
            router_ctrl_output_list_unregister(*lists.ctrl_oplist, router);
    }
    if (link->comled_handle != TCPLINK_NULL)
        comled_unregister(link->comled_handle);
    tcplink_release(link);
}

void tcpslot_ports_of(TCPLINK *link, const char *format, const char *router_name,
                      const char *const variables[2], BOOL unnamed_none) {
    BOOL digits = FALSE;
    for (const char *c = format ? format : ""; *c; c++)
        digits |= *c >= '0' && *c <= '9';
    if (digits) {
        tcplink_format_ports(link, format);
        return;
    }
    if (unnamed_none && !router_name[0])
        return;
    for (int i = 0; i < 2; i++) {
        char name[48], value[16] = "";
        MySnprintf(name, sizeof name, variables[i], router_name);
        if (!(get_variable(0, VARTYPE_PUBLIC, name, value, sizeof value) & 0xFFFF))
            continue;
        long port = atol(value);
        if (port >= 1 && port <= 0xFFFF)
            link->ip_port[i] = static_cast<DWORD>(port);
    }
}

void tcpslot_no_slot_report(const char *tag, MEMIDX router, const char *what) {
    char name[21] = "";
    get_router_name(name, sizeof name, router);
    char text[96];
    MySnprintf(text, sizeof text, "%s: %s for router %s, which has no slot", tag, what, name);
    report_error(ERR_WARNING, text);
}
