// The TCP router readers' slot registrations and the warning for a router without a slot.
#include "readers/tcpslot.h"

#include "core/comled.h"
#include "exec/report.h"
#include "router/router.h"
#include "util/snprintf.h"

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

void tcpslot_no_slot_report(const char *tag, MEMIDX router, const char *what) {
    char name[21] = "";
    get_router_name(name, sizeof name, router);
    char text[96];
    MySnprintf(text, sizeof text, "%s: %s for router %s, which has no slot", tag, what, name);
    report_error(ERR_WARNING, text);
}
