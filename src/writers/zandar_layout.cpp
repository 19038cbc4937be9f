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
#include "writers/serwalk.h"
#include "writers/zandar.h"

MEMIDX zndr_router_index = 0xFFFF;

namespace {

constexpr WORD ZNDR_LAYOUT_OUTPUTS = 13; // one output per logical port, COM01 to COM13

ZNDR_CTRL *record(WORD port) {
    return port < MAX_ZNDRPORT ? &zndr_ctrl[port] : nullptr;
}

WORD queue_user(const ZNDR_CTRL *p) {
    return p->sdv_queue_user[SDVQ_USER_DEVL];
}

WORD slot_take(ZNDR_CTRL *p) {
    if (p->layouttop == 0) {
        report_error(ERR_WARNING, "Too many Zandar layouts");
        return ZNDR_NO_LAYOUT;
    }
    return p->layoutfreelist[--p->layouttop];
}

void slot_give(ZNDR_CTRL *p, WORD slot) {
    ZNDR_LAYOUT &l = p->layout[slot];
    if (p->sdv_queue_user[0] != MAX_SDV_QUEUE)
        serwalk_queue_empty(queue_user(p), &l.queue);
    l.queue = {0xFFFF, 0xFFFF};
    l.named = false;
    l.name[0] = '\0';
    if (p->layouttop < MAX_ZANDAR_LAYOUT)
        p->layoutfreelist[p->layouttop++] = slot;
}

WORD lport_record(LPORT lport) {
    return zndr_port_record(lport);
}

class PortWrite {
public:
    explicit PortWrite(LPORT lport) : lport_(lport) { lockw_logical_port(RM_ZANDHDLR, lport_); }
    ~PortWrite() { unlockw_logical_port(RM_ZANDHDLR, lport_); }

private:
    LPORT lport_;
};

} // namespace

void zndr_layout_reset(WORD port) {
    ZNDR_CTRL *p = record(port);
    if (!p)
        return;
    p->layouttop = 0;
    for (WORD i = MAX_ZANDAR_LAYOUT; i > 0; i--) {
        ZNDR_LAYOUT &l = p->layout[i - 1];
        l.queue = {0xFFFF, 0xFFFF};
        l.named = false;
        l.name[0] = '\0';
        p->layoutfreelist[p->layouttop++] = static_cast<WORD>(i - 1);
    }
    p->default_layout = p->current_layout = p->switched_layout = ZNDR_NO_LAYOUT;
    p->layout_status[0] = '\0';
    p->back_online = false;
    p->router_output = NULL_MEMIDX;
}

BOOL zndr_layout_name_insert(WORD port, const char *name, WORD *slot) {
    *slot = ZNDR_NO_LAYOUT;
    ZNDR_CTRL *p = record(port);
    if (!p || !name || !name[0])
        return FALSE;
    if (_strnlen(name, LAYOUT_NAME_SIZE) >= LAYOUT_NAME_SIZE) {
        report_error(ERR_WARNING, "Zandar layout name too long");
        return FALSE;
    }
    for (WORD i = 0; i < MAX_ZANDAR_LAYOUT; i++) {
        if (p->layout[i].named && strcmp(p->layout[i].name, name) == 0) {
            *slot = i;
            return TRUE;
        }
    }
    WORD s = slot_take(p);
    if (s == ZNDR_NO_LAYOUT)
        return FALSE;
    p->layout[s].named = true;
    strncopy2(p->layout[s].name, name, LAYOUT_NAME_SIZE - 1);
    *slot = s;
    return TRUE;
}

void zndr_layout_name_delete(WORD port, WORD slot) {
    ZNDR_CTRL *p = record(port);
    if (!p || slot >= MAX_ZANDAR_LAYOUT || !p->layout[slot].named)
        return;
    slot_give(p, slot);
}

void zndr_layout_name(WORD port, WORD slot, char *name, WORD size) {
    if (size == 0)
        return;
    name[0] = '\0';
    ZNDR_CTRL *p = record(port);
    if (p && slot < MAX_ZANDAR_LAYOUT && p->layout[slot].named)
        strncopy2(name, p->layout[slot].name, static_cast<WORD>(size - 1));
}

WORD zndr_layout_queue(WORD port, WORD slot, SDVIDX statdev_index) {
    ZNDR_CTRL *p = record(port);
    if (!p || slot >= MAX_ZANDAR_LAYOUT || p->sdv_queue_user[0] == MAX_SDV_QUEUE)
        return ZNDR_NO_ELEMENT;
    QUEUE_START &q = p->layout[slot].queue;
    if (!queueSDV_after(queue_user(p), statdev_index, q.end, &q))
        return ZNDR_NO_ELEMENT;
    return q.end;
}

WORD zndr_layout_unqueue(WORD port, WORD slot, WORD element) {
    ZNDR_CTRL *p = record(port);
    if (!p || slot >= MAX_ZANDAR_LAYOUT || p->sdv_queue_user[0] == MAX_SDV_QUEUE)
        return ZNDR_NO_ELEMENT;
    QUEUE_START &q = p->layout[slot].queue;
    unqueueSDV(queue_user(p), nullptr, element, &q);
    return q.end;
}

BOOL zndr_default_display_insert(WORD port, SDVIDX statdev_index, WORD *slot, WORD *element) {
    *slot = ZNDR_NO_LAYOUT;
    *element = ZNDR_NO_ELEMENT;
    ZNDR_CTRL *p = record(port);
    if (!p)
        return FALSE;
    if (p->default_layout >= ZNDR_NO_LAYOUT) {
        WORD s = slot_take(p);
        if (s == ZNDR_NO_LAYOUT)
            return FALSE;
        p->default_layout = s;
    }
    WORD e = zndr_layout_queue(port, p->default_layout, statdev_index);
    if (e == ZNDR_NO_ELEMENT) {
        if (p->layout[p->default_layout].queue.start == 0xFFFF) {
            slot_give(p, p->default_layout);
            p->default_layout = ZNDR_NO_LAYOUT;
        }
        return FALSE;
    }
    *slot = p->default_layout;
    *element = e;
    return TRUE;
}

void zndr_default_display_delete(WORD port, WORD element) {
    ZNDR_CTRL *p = record(port);
    if (!p)
        return;
    if (p->default_layout >= ZNDR_NO_LAYOUT) {
        report_error(ERR_WARNING, "");
        return;
    }
    if (zndr_layout_unqueue(port, p->default_layout, element) == ZNDR_NO_ELEMENT) {
        slot_give(p, p->default_layout);
        p->default_layout = ZNDR_NO_LAYOUT;
    }
}

void zandar_router_create() {
    // Thirteen outputs: the COM names of the logical ports run to COM13, and a router held to
    // eight would never switch the layouts of the ports beyond. A stored router of another size
    // is redefined.
    char unit = get_faux_hex_char(my_interface_no);
    char c = get_faux_hex_char(static_cast<WORD>(my_interface_no + 1));
    char record_text[80];
    int n = MySnprintf(record_text, sizeof record_text,
                       "%c0"
                       "0000000000000000"
                       "00"
                       "100"
                       "%03X"
                       "ZANDAR%c%c",
                       unit ? unit : '0', ZNDR_LAYOUT_OUTPUTS, c, 0);
    WORD length = 0;
    router_create(record_text, &length, static_cast<WORD>(n + 1), 2, 255);
    char name[16];
    MySnprintf(name, sizeof name, "ZANDAR%c", c);
    MEMIDX router = NULL_MEMIDX;
    zndr_router_index = find_router_index(name, &router) ? router : 0xFFFF;
}

void zandar_router_output_create(LPORT lport) {
    if (zndr_router_index == 0xFFFF) {
        report_error(ERR_SOFTWARE, "ZNDR router not created ");
        return;
    }
    WORD idx = lport_record(lport);
    if (idx >= MAX_ZNDRPORT) {
        report_error(ERR_WARNING, "ZNDR port invalid ");
        return;
    }
    const char *com = get_comm_port_name(lport);
    zndr_ctrl[idx].router_output =
        com ? find_router_output(zndr_router_index, com, TRUE, FALSE) : NULL_MEMIDX;
}

BOOL zandar_current_layout_check(LPORT lport) {
    PortWrite hold(lport);
    WORD idx = lport_record(lport);
    if (idx >= MAX_ZNDRPORT) {
        report_error(ERR_WARNING, "ZNDR port invalid ");
        return FALSE;
    }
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
    zndr_change_cancel(lport);
}

BOOL zandar_layout_switch_check(LPORT lport) {
    PortWrite hold(lport);
    WORD idx = lport_record(lport);
    if (idx >= MAX_ZNDRPORT) {
        report_error(ERR_WARNING, "ZNDR port invalid ");
        return FALSE;
    }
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
