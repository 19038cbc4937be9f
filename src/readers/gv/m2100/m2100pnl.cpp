// The M-2100 panel-assignment reader (row 14): asks a control panel with FC 20 whenever it has
// been silent for 2 s, takes its 12-byte answer (FE, nine name bytes, the active-frame byte, DC)
// in the byte handler into a ring of six slots, and shows the assigned frame on the router's
// output "SWR": the input of the frame's name, or "~NO_SWR~" while no frame is active.
#include <cstring>

#include "comm/ports.h"
#include "comm/serial/async.h"
#include "comm/serial/serstop.h"
#include "exec/report.h"
#include "log/logger.h"
#include "readers/gv/m2100/m2100a.h"
#include "readers/handlers.h"
#include "router/routerio.h"
#include "router/xpt.h"
#include "tally/tally.h"
#include "util/snprintf.h"

M21PNLA_CTRL m21pnla_swr_ctrl[M2100A_LPORTS];

namespace {

constexpr BYTE RX_SYNC1 = 0xFE;
constexpr BYTE RX_SYNC2 = 0xDC;
constexpr BYTE REQUEST[2] = {0xFC, 0x20};
constexpr WORD NAME_LEN = 8;
constexpr DWORD WAIT_MS = 2000;

BOOL mailboxes_made = FALSE;

M21PNLA_CTRL *record_of(LPORT lport) {
    return lport < M2100A_LPORTS ? &m21pnla_swr_ctrl[lport] : nullptr;
}

void interrupt(WORD logical_port, WORD type, void *) {
    m2100_serial_interrupt(logical_port, type, record_of, m21pnla_receiver);
}

BOOL select(M21PNLA_CTRL *s, const char *input) {
    return router_update(s->device_index, M21PNLA_OUTPUT_NAME, NT_SECONDARY, TRUE, FALSE, 1, input);
}

// A frame name becomes a router input: printable characters only.
BOOL printable(const char *name) {
    if (!name[0])
        return FALSE;
    for (const char *c = name; *c; c++)
        if (static_cast<unsigned char>(*c) < 0x20 || static_cast<unsigned char>(*c) > 0x7E)
            return FALSE;
    return TRUE;
}

void show(M21PNLA_CTRL *s) {
    BOOL changed = FALSE;
    if (s->active_frame == 0) {
        changed = select(s, M21PNLA_NO_SWR_NAME);
    } else if (!printable(s->current_frame)) {
        report_error(ERR_WARNING, "M2100 panel: frame name with control bytes dropped");
        return;
    } else if (create_router_input(s->device_index, s->current_frame, NT_SECONDARY, CM_CREATE_NEW,
                                   NULL_MEMIDX) != NULL_MEMIDX) {
        changed = select(s, s->current_frame);
    }
    if (changed)
        tally_calc_post();
}

DWORD msg_task(USER_PTR arg) {
    M21PNLA_CTRL *s = arg >= 0 && arg < M2100A_LPORTS ? &m21pnla_swr_ctrl[arg] : nullptr;
    if (!s)
        return 0;
    m21pnla_task_start(s);
    // Until the panel answers, each pass asks it again.
    m2100_task_run(s, WAIT_MS, nullptr, [](M21PNLA_CTRL *c) {
        if (!m21pnla_answers_take(c))
            AsyncSendChar2(c->logical_port, REQUEST, sizeof REQUEST);
    });
}

} // namespace

void m21pnla_receiver(M21PNLA_CTRL *s, BYTE byte, int error) {
    if (error) {
        s->rx_state = M21_WAIT_FOR_SYNC1;
        return;
    }
    M21PNLA_RCV_MSG &slot = s->rcv[s->put];
    switch (s->rx_state) {
    case M21_WAIT_FOR_SYNC1:
        if (byte == RX_SYNC1 && !__atomic_load_n(&slot.full, __ATOMIC_ACQUIRE)) {
            s->rx_count = 9;
            s->rx_at = 0;
            s->rx_state = M21_GET_NAME;
        }
        return;
    case M21_GET_NAME:
        slot.buf[s->rx_at++] = byte;
        if (--s->rx_count == 0)
            s->rx_state = M21_GET_ACTIVEFRAME;
        return;
    case M21_GET_ACTIVEFRAME:
        slot.buf[s->rx_at++] = byte;
        s->rx_state = M21_GET_SYNC2;
        return;
    case M21_GET_SYNC2:
        s->rx_state = M21_WAIT_FOR_SYNC1;
        if (byte != RX_SYNC2)
            return;
        slot.len = 10;
        __atomic_store_n(&slot.full, TRUE, __ATOMIC_RELEASE);
        s->put = static_cast<WORD>((s->put + 1) % M21PNLA_NUM_RCV_BUF);
        {
            MAILBOX_DATA datum = {};
            exec_mailbox_post(&datum, &s->signal);
        }
        return;
    }
}

BOOL m21pnla_answers_take(M21PNLA_CTRL *s) {
    BOOL received = FALSE, changed = FALSE;
    while (__atomic_load_n(&s->rcv[s->get].full, __ATOMIC_ACQUIRE)) {
        received = TRUE;
        for (;;) {
            WORD next = static_cast<WORD>((s->get + 1) % M21PNLA_NUM_RCV_BUF);
            if (!__atomic_load_n(&s->rcv[next].full, __ATOMIC_ACQUIRE))
                break;
            __atomic_store_n(&s->rcv[s->get].full, FALSE, __ATOMIC_RELEASE);
            s->get = next;
        }
        const M21PNLA_RCV_MSG &m = s->rcv[s->get];
        char name[NAME_LEN + 1];
        memcpy(name, m.buf, NAME_LEN);
        name[NAME_LEN] = 0;
        if (strncmp(name, s->current_frame, NAME_LEN) != 0 || m.buf[9] != s->active_frame) {
            memcpy(s->current_frame, name, sizeof s->current_frame);
            s->active_frame = m.buf[9];
            changed = TRUE;
        }
        __atomic_store_n(&s->rcv[s->get].full, FALSE, __ATOMIC_RELEASE);
        s->get = static_cast<WORD>((s->get + 1) % M21PNLA_NUM_RCV_BUF);
    }
    // The link is alive while the panel answers, not while the unit asks.
    if (received)
        comled_update(s->comled_handle, 4000);
    if (changed)
        show(s);
    return received;
}

BOOL m21pnla_task_start(M21PNLA_CTRL *s) {
    memset(s->current_frame, 0, sizeof s->current_frame);
    s->active_frame = 0;
    BOOL ok = create_router_output(s->device_index, M21PNLA_OUTPUT_NAME, NT_SECONDARY, OPT_SWITCH,
                                   CT_PREDEFINED, CM_CREATE_NEW, NULL_MEMIDX) != NULL_MEMIDX;
    ok &= create_router_input(s->device_index, M21PNLA_NO_SWR_NAME, NT_SECONDARY, CM_CREATE_NEW,
                              NULL_MEMIDX) != NULL_MEMIDX;
    if (!ok)
        report_error(ERR_WARNING, "M2100 panel: SWR output or ~NO_SWR~ input not made");
    else if (select(s, M21PNLA_NO_SWR_NAME))
        tally_calc_post();
    EnterCriticalSection(&s->cs_rx);
    for (M21PNLA_RCV_MSG &m : s->rcv)
        __atomic_store_n(&m.full, FALSE, __ATOMIC_RELEASE);
    s->get = s->put = 0;
    s->rx_state = M21_WAIT_FOR_SYNC1;
    LeaveCriticalSection(&s->cs_rx);
    return ok;
}

BOOL m21pnla_init() {
    for (WORD i = 0; i < M2100A_LPORTS; i++) {
        M21PNLA_CTRL &s = m21pnla_swr_ctrl[i];
        m2100_record_init(s, i, mailboxes_made);
    }
    mailboxes_made = TRUE;
    return TRUE;
}

BOOL m21pnla_setup(LPORT logical_port, DWORD, DWORD, WORD, WORD, const char *, WORD,
                   DEVIDX device_index, BOOL first_device) {
    M21PNLA_CTRL *s = record_of(logical_port);
    MEMIDX router = static_cast<MEMIDX>(device_index);
    BOOL result;
    if (!m2100_setup_goes_on(s, logical_port, router, first_device, "M2100 panel", "panel",
                             &result))
        return result;
    s->device_index = router;
    if (s->comled_handle == NULL_COMLED_HANDLE)
        s->comled_handle = comled_register4(RM_GVM21PNLA, logical_port, 4000, 0, 0, router);
    if (!AsyncInstallWaiting(logical_port, PS_STD, M21PNLA_LINE, interrupt, nullptr)) {
        dbg_printf("\nM2100 panel serial install failure");
        s->device_index = NULL_MEMIDX;
        return FALSE;
    }
    m2100_task_start(s, msg_task, logical_port);
    return TRUE;
}

BOOL m21pnla_remove(LPORT logical_port, DEVIDX device_index, BOOL) {
    M21PNLA_CTRL *s = record_of(logical_port);
    if (!s || s->device_index != static_cast<MEMIDX>(device_index))
        return TRUE;
    dbg_printf("\nremoving m21pnla");
    m2100_record_remove(s, RM_GVM21PNLA, logical_port);
    s->device_index = NULL_MEMIDX;
    return TRUE;
}

BOOL m21pnla_register() {
    COMM_HANDLERS h = reader_handlers(m21pnla_init, m21pnla_setup, m21pnla_remove, nullptr);
    // No changeover handler: the row takes no change slot.
    h.change = nullptr;
    return comm_model_driver_register(RM_GVM21PNLA, h);
}
