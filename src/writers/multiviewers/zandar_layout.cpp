// Zandar layouts: each port keeps up to 64 layouts, each a queue of window devices, and one
// default layout sent whatever layout is shown. The layout to show is the name of the input
// selected on the port's output of the unit's layout router; a change sends "DISPLAY" with the
// name and then the windows of the layout now shown and of the default layout.
#include <cctype>
#include <cstring>

#include "comm/devsetup.h"
#include "comm/ports.h"
#include "exec/report.h"
#include "log/logger.h"
#include "router/rdef.h"
#include "router/router.h"
#include "router/routerio.h"
#include "router/xpt.h"
#include "util/snprintf.h"
#include "util/strings.h"
#include "writers/multiviewers/zandar.h"
#include "writers/mv_layout.h"
#include "writers/serwalk.h"

MEMIDX zndr_router_index = 0xFFFF;

namespace {

constexpr WORD ZNDR_LAYOUT_OUTPUTS = 13; // one output per logical port, COM01 to COM13

ZNDR_CTRL *record(WORD port) {
    return port < MAX_ZNDRPORT ? &zndr_ctrl[port] : nullptr;
}

constexpr MV_LAYOUT_KIND LAYOUT_KIND = {ZNDR_NO_LAYOUT, ZNDR_NO_ELEMENT, "Too many Zandar layouts",
                                        "Zandar layout name too long"};

using mv_layout::queue_user;

WORD lport_record(LPORT lport) {
    return zndr_port_record(lport);
}

// The port's record number; one at or over MAX_ZNDRPORT, warned at the caller's file and line,
// when the port has none.
#define lport_record_checked(lport)                                                                \
    mv_record_checked(lport_record(lport), MAX_ZNDRPORT, "ZNDR port invalid ")

struct PortWrite : mv_layout::PortWrite {
    explicit PortWrite(LPORT lport) : mv_layout::PortWrite(RM_ZANDHDLR, lport) {}
};

} // namespace

void zndr_layout_reset(WORD port) {
    ZNDR_CTRL *p = record(port);
    if (!p)
        return;
    mv_layout::slots_reset(p);
    p->default_layout = p->current_layout = p->switched_layout = ZNDR_NO_LAYOUT;
    p->layout_status[0] = '\0';
    p->back_online = false;
    p->router_output = NULL_MEMIDX;
}

BOOL zndr_layout_name_insert(WORD port, const char *name, WORD *slot) {
    return mv_layout::name_insert(record(port), name, slot, LAYOUT_KIND);
}

void zndr_layout_name_delete(WORD port, WORD slot) {
    mv_layout::name_delete(record(port), slot);
}

void zndr_layout_name(WORD port, WORD slot, char *name, WORD size) {
    mv_layout::name_copy(record(port), slot, name, size);
}

WORD zndr_layout_queue(WORD port, WORD slot, SDVIDX statdev_index) {
    return mv_layout::slot_queue(record(port), slot, statdev_index, LAYOUT_KIND);
}

WORD zndr_layout_unqueue(WORD port, WORD slot, WORD element) {
    return mv_layout::slot_unqueue(record(port), slot, element, LAYOUT_KIND);
}

BOOL zndr_default_display_insert(WORD port, SDVIDX statdev_index, WORD *slot, WORD *element) {
    return mv_layout::default_display_insert(record(port), statdev_index, slot, element,
                                             LAYOUT_KIND);
}

void zndr_default_display_delete(WORD port, WORD element) {
    mv_layout::default_display_delete(record(port), element, LAYOUT_KIND);
}

void zandar_router_create() {
    // Thirteen outputs: the COM names of the logical ports run to COM13, and a router held to
    // eight would never switch the layouts of the ports beyond. A stored router of another size
    // is redefined.
    zndr_router_index = mv_layout_router_create("ZANDAR", ZNDR_LAYOUT_OUTPUTS);
}

void zandar_router_output_create(LPORT lport) {
    if (zndr_router_index == 0xFFFF) {
        report_error(ERR_SOFTWARE, "ZNDR router not created ");
        return;
    }
    WORD idx = lport_record_checked(lport);
    if (idx >= MAX_ZNDRPORT)
        return;
    const char *com = get_comm_port_name(lport);
    zndr_ctrl[idx].router_output =
        com ? find_router_output(zndr_router_index, com, TRUE, FALSE) : NULL_MEMIDX;
}

BOOL zandar_current_layout_check(LPORT lport) {
    PortWrite hold(lport);
    WORD idx = lport_record_checked(lport);
    if (idx >= MAX_ZNDRPORT)
        return FALSE;
    ZNDR_CTRL *p = &zndr_ctrl[idx];
    WORD expected = ZNDR_OLS_WENT_ONLINE;
    p->back_online = p->online_state.compare_exchange_strong(expected, ZNDR_OLS_ONLINE);
    if (zndr_router_index == 0xFFFF || p->router_output == NULL_MEMIDX)
        return FALSE;
    char names[81];
    WORD count = 0;
    get_router_status4(zndr_router_index, p->router_output, &count, names, sizeof names);
    if (count == 0 || names[0] == '\0')
        return FALSE;
    if (strncmp(names, p->layout_status, sizeof p->layout_status - 1) == 0 && !p->back_online)
        return FALSE;
    BOOL switched = FALSE;
    for (WORD i = 0; i < MAX_ZANDAR_LAYOUT; i++) {
        if (p->layout[i].named && strcmp(p->layout[i].name, names) == 0) {
            p->switched_layout = i;
            switched = TRUE;
            break;
        }
    }
    strncopy2(p->layout_status, names, sizeof p->layout_status - 1);
    return switched;
}

void zandar_display_refresh(LPORT lport) {
    WORD idx = lport_record(lport);
    if (idx >= MAX_ZNDRPORT)
        return;
    ZNDR_CTRL *p = &zndr_ctrl[idx];
    // The walk sends every window with its text of now, so what is queued is dropped first; a
    // change posted while the walk runs stays queued, or it would be lost with the rest.
    zndr_change_cancel(lport);
    bool ok = true;
    for (WORD slot : {p->current_layout.load(), p->default_layout.load()}) {
        if (!ok || slot >= ZNDR_NO_LAYOUT)
            continue;
        WORD user = queue_user(p);
        for (MEMIDX at = p->layout[slot].queue.start; at != 0xFFFF && ok;) {
            SDVIDX dev = NULL_SDVIDX;
            MEMIDX next = queueSDV_forward(user, &dev, at);
            ok = zndr_dspy_message_output(lport, dev, 1);
            at = next;
        }
    }
}

BOOL zandar_layout_switch_check(LPORT lport) {
    PortWrite hold(lport);
    WORD idx = lport_record_checked(lport);
    if (idx >= MAX_ZNDRPORT)
        return FALSE;
    ZNDR_CTRL *p = &zndr_ctrl[idx];
    if (p->switched_layout >= ZNDR_NO_LAYOUT ||
        (p->switched_layout == p->current_layout && !p->back_online))
        return FALSE;
    p->back_online = false;
    char name[LAYOUT_NAME_SIZE];
    zndr_layout_name(idx, p->switched_layout, name, sizeof name);
    // The name comes from the configuration: only the characters a window text may carry go
    // out, and a name left empty sends nothing.
    zandar_text_filter(name);
    bool accepted = false;
    for (int attempt = 0; attempt < 3 && name[0] && !accepted; attempt++) {
        char command[ZNDR_TXBUF_SIZE];
        int n = MySnprintf(command, sizeof command, "DISPLAY %s\r", name);
        accepted = zndr_buffer_write(lport, command, static_cast<WORD>(n), ZNDR_LAYOUT_TIMEOUT,
                                     ZTXS_SEND_LO) == COMERR_OK;
    }
    p->current_layout = p->switched_layout;
    if (accepted)
        zandar_display_refresh(lport);
    return TRUE;
}
