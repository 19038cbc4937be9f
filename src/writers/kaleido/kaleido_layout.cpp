// Kaleido layouts: each line keeps up to 64 layouts, each a queue of window devices, and one
// default layout shown whatever layout is on. The layout to show is the name of the input
// routed to the line's output on the unit's layout router; a change sends the layout command
// and every window of the new and the default layout.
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
#include "writers/kaleido/kaleido.h"
#include "writers/mv_layout.h"
#include "writers/serwalk.h"

MEMIDX kldo_router_index = 0xFFFF;

namespace {

constexpr WORD KLDO_LAYOUT_OUTPUTS = 13; // one output per logical port, COM01 to COM13

KLDO_CTRL *record(WORD port) {
    return port < MAX_KLDOPORT ? &kldo_ctrl[port] : nullptr;
}

constexpr MV_LAYOUT_KIND LAYOUT_KIND = {KLDO_NO_LAYOUT, KLDO_NO_ELEMENT, "Too many Kaleido layouts",
                                        "Kaleido layout name too long"};

using mv_layout::queue_user;

WORD lport_record(LPORT lport) {
    return kldo_port_record(lport);
}

// The port's record number; one at or over MAX_KLDOPORT, warned at the caller's file and line,
// when the port has none.
#define lport_record_checked(lport)                                                                \
    mv_record_checked(lport_record(lport), MAX_KLDOPORT, "KLDO port invalid ")

bool all_digits(const char *s) {
    if (!*s)
        return false;
    for (; *s; s++)
        if (!isdigit(static_cast<unsigned char>(*s)))
            return false;
    return true;
}

struct PortWrite : mv_layout::PortWrite {
    explicit PortWrite(LPORT lport) : mv_layout::PortWrite(RM_KLDOHDLR, lport) {}
};

} // namespace

void kldo_layout_reset(WORD port) {
    KLDO_CTRL *p = record(port);
    if (!p)
        return;
    mv_layout::slots_reset(p);
    p->default_layout = p->current_layout = p->previous_layout = KLDO_NO_LAYOUT;
    p->router_output = NULL_MEMIDX;
}

BOOL kldo_layout_name_insert(WORD port, const char *name, WORD *slot) {
    return mv_layout::name_insert(record(port), name, slot, LAYOUT_KIND);
}

void kldo_layout_name_delete(WORD port, WORD slot) {
    mv_layout::name_delete(record(port), slot);
}

void kldo_layout_name(WORD port, WORD slot, char *name, WORD size) {
    mv_layout::name_copy(record(port), slot, name, size);
}

WORD kldo_layout_queue(WORD port, WORD slot, SDVIDX statdev_index) {
    return mv_layout::slot_queue(record(port), slot, statdev_index, LAYOUT_KIND);
}

WORD kldo_layout_unqueue(WORD port, WORD slot, WORD element) {
    return mv_layout::slot_unqueue(record(port), slot, element, LAYOUT_KIND);
}

BOOL kldo_default_display_insert(WORD port, SDVIDX statdev_index, WORD *slot, WORD *element) {
    return mv_layout::default_display_insert(record(port), statdev_index, slot, element,
                                             LAYOUT_KIND);
}

void kldo_default_display_delete(WORD port, WORD element) {
    mv_layout::default_display_delete(record(port), element, LAYOUT_KIND);
}

void kaleido_router_create() {
    // Thirteen outputs, one per logical port: a router held to eight would never switch the
    // layouts of the lines beyond the eighth. A stored router of another size is redefined.
    kldo_router_index = mv_layout_router_create("KALEIDO", KLDO_LAYOUT_OUTPUTS);
}

void kaleido_router_output_create(LPORT lport) {
    if (kldo_router_index == 0xFFFF)
        return;
    WORD idx = lport_record_checked(lport);
    if (idx >= MAX_KLDOPORT)
        return;
    char c = get_faux_hex_char(static_cast<WORD>(my_interface_no + 1));
    char record_text[48];
    char com[8];
    MySnprintf(com, sizeof com, "COM%02d", lport + 1);
    int n =
        MySnprintf(record_text, sizeof record_text, "KALEIDO%c%c%s%c%s%c00", c, 0, com, 0, com, 0);
    WORD length = 0;
    router_output_create(record_text, &length, static_cast<WORD>(n + 1), 2, 255);
    MEMIDX output = get_router_output_index(kldo_router_index, com, 1);
    if (output == NULL_MEMIDX)
        output = find_router_output(kldo_router_index, com, TRUE, FALSE);
    kldo_ctrl[idx].router_output = output;
}

BOOL kaleido_current_layout_check(LPORT lport) {
    PortWrite hold(lport);
    WORD idx = lport_record_checked(lport);
    if (idx >= MAX_KLDOPORT)
        return TRUE;
    KLDO_CTRL *p = &kldo_ctrl[idx];
    if (kldo_router_index == 0xFFFF || p->router_output == NULL_MEMIDX)
        return TRUE;
    char names[81];
    WORD count = 0;
    get_router_status4(kldo_router_index, p->router_output, &count, names, sizeof names);
    if (count == 0 || names[0] == '\0')
        return TRUE;
    for (WORD i = 0; i < MAX_KALEIDO_LAYOUT; i++) {
        if (p->layout[i].named && strcmp(p->layout[i].name, names) == 0) {
            p->current_layout = i;
            return TRUE;
        }
    }
    WORD slot = KLDO_NO_LAYOUT;
    if (kldo_layout_name_insert(idx, names, &slot)) {
        dbg_printf("\nKLDO(%d): new layout %s ", lport, names);
        p->current_layout = slot;
    }
    return TRUE;
}

// Sends every window of the current and then the default layout; FALSE at the first failure.
static BOOL layout_windows_send(LPORT lport, KLDO_CTRL *p) {
    for (WORD slot : {p->current_layout.load(), p->default_layout.load()}) {
        if (slot >= KLDO_NO_LAYOUT)
            continue;
        WORD user = queue_user(p);
        for (MEMIDX at = p->layout[slot].queue.start; at != 0xFFFF;) {
            SDVIDX dev = NULL_SDVIDX;
            MEMIDX next = queueSDV_forward(user, &dev, at);
            if (!kldo_dspy_message_output(lport, dev, 1, FALSE))
                return FALSE;
            at = next;
        }
    }
    return TRUE;
}

void kaleido_layout_switch_check(LPORT lport) {
    PortWrite hold(lport);
    WORD idx = lport_record_checked(lport);
    if (idx >= MAX_KLDOPORT)
        return;
    KLDO_CTRL *p = &kldo_ctrl[idx];
    WORD expected = KLDO_OLS_WENT_ONLINE;
    bool went_online = p->online_state.compare_exchange_strong(expected, KLDO_OLS_ONLINE);
    if (p->current_layout >= KLDO_NO_LAYOUT)
        return;
    if (p->current_layout != p->previous_layout || went_online) {
        char name[LAYOUT_NAME_SIZE];
        kldo_layout_name(idx, p->current_layout, name, sizeof name);
        bool sent = false;
        for (int attempt = 0; attempt < 3 && name[0] && !sent; attempt++) {
            dbg_printf("\nKLDO(%d): layout change %d->%d", lport, p->previous_layout,
                       p->current_layout.load());
            char command[KLDO_TXBUF_SIZE];
            int n = all_digits(name)
                        ? MySnprintf(command, sizeof command, "LY%s ", name)
                        : MySnprintf(command, sizeof command, "LN%c%s%c%c ", '"', name, 0, '"');
            sent = kldo_buffer_write(lport, command, static_cast<WORD>(n)) == COMERR_OK;
        }
        if (sent) {
            // The walk sends every window with its text of now, so what is queued is dropped
            // first; a change posted while the walk runs stays queued and follows it, rather
            // than waiting for the window's next turn of the background rotation.
            kldo_change_cancel(lport);
            layout_windows_send(lport, p);
        }
    }
    p->previous_layout = p->current_layout;
}

DWORD kaleido_sync_check(LPORT lport) {
    PortWrite hold(lport);
    WORD idx = lport_record(lport);
    if (idx >= MAX_KLDOPORT) {
        report_error(ERR_WARNING, "KLDO port not set up ");
        return COMERR_OK;
    }
    KLDO_CTRL *p = &kldo_ctrl[idx];
    bool shown = false;
    for (WORD slot : {p->current_layout.load(), p->default_layout.load()})
        if (slot < KLDO_NO_LAYOUT && p->layout[slot].queue.start != 0xFFFF)
            shown = true;
    return shown ? COMERR_OK : kldo_sync_write(lport);
}
