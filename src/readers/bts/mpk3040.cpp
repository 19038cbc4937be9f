// The Saturn reader on the MPK bus: its own byte handler (messages only for the unit's poll
// numbers or broadcast, polls answered with ACK or the queued reply after an STX), the port task
// that claims poll numbers, answers define-polls and collects lamp bytes until the main has been
// quiet for the settling time, and the lamp bits applied to "PGM", "PST" and "BP".
#include "readers/bts/mpk3040.h"

#include <cstring>

#include "comm/ports.h"
#include "comm/serial/async.h"
#include "comm/serial/serstop.h"
#include "core/settings.h"
#include "core/zebarg.h"
#include "exec/report.h"
#include "exec/tick.h"
#include "log/logger.h"
#include "readers/handlers.h"
#include "router/names.h"
#include "router/routerio.h"
#include "router/xpt.h"
#include "tally/task.h"
#include "util/snprintf.h"

MPK3040_PORT mpk3040_port_ctrl[MAX_MPK3040_PORT];
MPK3040_DEVICE mpk3040_device_ctrl[MAX_MPK3040_DEVICE];
BYTE mpk3040a_event[MAX_MPK3040A_EVENT];

namespace {

constexpr WORD NO_PORT = MAX_MPK3040_PORT;
constexpr WORD NO_DEVICE = MAX_MPK3040_DEVICE;
constexpr WORD FREE_DEVICE = 0xFFFF;
constexpr BYTE NONE = 255;
enum TALLY_KIND : BYTE { NTLY = 0, PGTLY = 1, PSTLY = 2, BPTLY = 3 };
constexpr WORD EV_POLL = 3, EV_ACK = 4, EV_NAK = 5, EV_BREAK = 2, EV_OVERRUN = 7;

struct VirtualInput {
    BOOL preset;
    const char *name;
};
constexpr VirtualInput mpk3040_inputs[MAX_VIRTUAL_INPUT] = {
    {TRUE, "A"}, {TRUE, "B"}, {FALSE, "K1"}, {FALSE, "K2"}, {FALSE, "BP"}, {FALSE, "PGM"}};
constexpr const char *mpk3040_pgmout_name = "PGM";
constexpr const char *mpk3040_pstout_name = "PST";
constexpr const char *mpk3040_bypass_name = "BP";
// Input per lamp byte and bit, and what the bit means.
constexpr BYTE mpk3040_tallies[2][8] = {{0, 1, NONE, NONE, NONE, NONE, 2, 3},
                                        {2, 3, NONE, NONE, NONE, NONE, NONE, NONE}};
constexpr BYTE mpk3040_tally_info[2][8] = {{PGTLY, PGTLY, NTLY, BPTLY, NTLY, NTLY, PGTLY, PGTLY},
                                           {PSTLY, PSTLY, NTLY, NTLY, NTLY, NTLY, NTLY, NTLY}};

WORD mpk3040prtfreelist[MAX_MPK3040_PORT];
WORD mpk3040prttop = 0;
WORD mpk3040devfreelist[MAX_MPK3040_DEVICE];
WORD mpk3040devtop = 0;
WORD mpk3040_port_by_logical_port[MPK_LPORTS];
BOOL mpk3040_main_is_back_sent = FALSE; // atomic
BOOL mailboxes_made = FALSE;

template <typename T> T load(const T *v) {
    return __atomic_load_n(v, __ATOMIC_ACQUIRE);
}
template <typename T> void store(T *v, T x) {
    __atomic_store_n(v, x, __ATOMIC_RELEASE);
}

void count_event(WORD lport, WORD event) {
    if (debug_channel_now() == lport || debug_channel_now() == 0xFF)
        __atomic_fetch_add(&mpk3040a_event[event], 1, __ATOMIC_RELAXED);
}

MPK3040_PORT *port_of(LPORT lport) {
    if (lport >= MPK_LPORTS)
        return nullptr;
    WORD idx = load(&mpk3040_port_by_logical_port[lport]);
    return idx < MAX_MPK3040_PORT ? &mpk3040_port_ctrl[idx] : nullptr;
}

void rx_post(MPK3040_PORT *p) {
    MAILBOX_DATA datum = {};
    exec_mailbox_post(&datum, &p->rx_rdy);
}

void rx_rollback(MPK3040_PORT *p) {
    p->_rx_put1 = p->_rx_put2;
    p->_rx_state = MPK_RXS_IDLE;
}

void tx_abort_partial(MPK3040_PORT *p) {
    WORD dev = load(&p->_tx_device);
    if (dev >= MAX_MPK3040_DEVICE)
        return;
    MPK3040_DEVICE &d = mpk3040_device_ctrl[dev];
    // Only a reply cut off part way drops its device's queue; a finished one is only closed.
    if (load(&p->_tx_state) == MPK_TXS_SEND && load(&d._tx_buffer[load(&d._tx_get)].bytecount) > 0)
        store(&d._tx_get, load(&d._tx_put2));
    store(&p->_tx_state, static_cast<WORD>(MPK_TXS_IDLE));
    AsyncEnableInterrupt(p->logical_port, ASYNC_ENABLE_TX, 0);
    store(&p->_tx_device, static_cast<WORD>(MPK_NULL_DEVICE));
}

void rx_poll(MPK3040_PORT *p, BYTE poll) {
    count_event(p->logical_port, EV_POLL);
    WORD dev = load(&p->device_by_poll[poll]);
    if (dev < MAX_MPK3040_DEVICE) {
        tx_abort_partial(p);
        store(&p->_tx_device, dev);
        MPK3040_DEVICE &d = mpk3040_device_ctrl[dev];
        if (load(&d._tx_get) == load(&d._tx_put2)) {
            AsyncSendSingleChar(p->logical_port, MPK_ACK);
            count_event(p->logical_port, EV_ACK);
            store(&p->_tx_device, static_cast<WORD>(MPK_NULL_DEVICE));
        } else {
            store(&p->_tx_state, static_cast<WORD>(MPK_TXS_IDLE));
            AsyncSendChar(p->logical_port, MPK_STX);
            AsyncEnableInterrupt(p->logical_port, ASYNC_ENABLE_TX, ASYNC_ENABLE_TX);
        }
        rx_post(p);
    }
    rx_rollback(p);
}

// Only messages for the port's own poll numbers, or for every device, are read: another
// panel's are dropped at their byte count.
const MPK_RX_RULES<MPK3040_PORT> rx_rules = {
    .poll = rx_poll,
    .held = [](MPK3040_PORT *p, BYTE poll) -> BOOL {
        return load(&p->device_by_poll[poll]) < MAX_MPK3040_DEVICE;
    },
    .answer =
        [](MPK3040_PORT *p, BYTE b) {
            AsyncSendSingleChar(p->logical_port, b);
            count_event(p->logical_port, b == MPK_ACK ? EV_ACK : EV_NAK);
        },
    .post = rx_post,
    .foreign_dropped_at_count = TRUE,
    .bad_count = nullptr,
};

void rx_byte(MPK3040_PORT *p, BYTE b) {
    mpk_rx_byte(p, b, rx_rules);
}

void rx_break(MPK3040_PORT *p) {
    count_event(p->logical_port, EV_BREAK);
    tx_abort_partial(p);
    p->_rx_checksum = 0;
    p->_rx_put1 = p->_rx_put2;
    WORD next = static_cast<WORD>((p->_rx_put1 + 1) % MPK_RX_SLOTS);
    // A full ring drops the new message rather than write over one the task may be reading.
    if (next == load(&p->_rx_get)) {
        count_event(p->logical_port, EV_OVERRUN);
        p->_rx_state = MPK_RXS_IDLE;
        return;
    }
    p->_rx_put1 = next;
    p->_rx_state = MPK_RXS_GET_POLL_NO;
}

void tx_ready(MPK3040_PORT *p) {
    WORD dev = load(&p->_tx_device);
    if (dev >= MAX_MPK3040_DEVICE) {
        AsyncEnableInterrupt(p->logical_port, ASYNC_ENABLE_TX, 0);
        store(&p->_tx_state, static_cast<WORD>(MPK_TXS_IDLE));
        return;
    }
    MPK3040_DEVICE &d = mpk3040_device_ctrl[dev];
    if (load(&p->_tx_state) == MPK_TXS_IDLE) {
        WORD get = load(&d._tx_get);
        if (get == load(&d._tx_put2)) {
            AsyncEnableInterrupt(p->logical_port, ASYNC_ENABLE_TX, 0);
            return;
        }
        get = static_cast<WORD>((get + 1) % MPK_TX_SLOTS);
        store(&d._tx_get, get);
        MPK_TXBUFFER &t = d._tx_buffer[get];
        store(&t.sent, WORD{1});
        AsyncSendChar(p->logical_port, t.buffer[1]);
        WORD whole = load(&t.bytecount);
        store(&t.bytecount, static_cast<WORD>(whole > 2 ? whole - 2 : 0));
        store(&p->_tx_state, static_cast<WORD>(MPK_TXS_SEND));
        return;
    }
    MPK_TXBUFFER &t = d._tx_buffer[load(&d._tx_get)];
    WORD left = load(&t.bytecount), sent = load(&t.sent);
    if (left > 0 && sent + 1 < MPK_MSG_SIZE) {
        store(&t.bytecount, static_cast<WORD>(left - 1));
        store(&t.sent, static_cast<WORD>(sent + 1));
        AsyncSendChar(p->logical_port, t.buffer[sent + 1]);
        return;
    }
    AsyncEnableInterrupt(p->logical_port, ASYNC_ENABLE_TX, 0);
    store(&p->_tx_state, static_cast<WORD>(MPK_TXS_IDLE));
    store(&p->_tx_device, static_cast<WORD>(MPK_NULL_DEVICE));
}

BOOL tx_queue(MPK3040_PORT *p, BYTE poll, const BYTE *frame, WORD length) {
    WORD dev = p->device_by_poll[poll];
    if (dev >= MAX_MPK3040_DEVICE)
        return FALSE;
    return mpk_tx_ring_put(mpk3040_device_ctrl[dev], frame, length);
}

void device_lose_poll(MPK3040_PORT *p, WORD dev) {
    MPK3040_DEVICE &d = mpk3040_device_ctrl[dev];
    if (d.poll_no != MPK_NULL_POLL_NO && load(&p->device_by_poll[d.poll_no]) == dev)
        store(&p->device_by_poll[d.poll_no], static_cast<WORD>(MPK_NULL_DEVICE));
    d.poll_no = MPK_NULL_POLL_NO;
    d.reset = TRUE;
}

BOOL pgm_or_pst_update(MEMIDX router, const char *output, const char *input, BOOL on) {
    return router_update(router, output, NT_SECONDARY, on, SX_MIXER, 1, input);
}

void port_clear(MPK3040_PORT *p) {
    store(&p->task_no, static_cast<TASKHDL>(NULL_TASK));
    store(&p->run, FALSE);
    p->logical_port = 0xFFFF;
    p->_rx_bytecount = 0;
    p->_rx_checksum = 0;
    p->_rx_state = MPK_RXS_IDLE;
    store(&p->_rx_get, static_cast<WORD>(0));
    p->_rx_put1 = 0;
    store(&p->_rx_put2, static_cast<WORD>(0));
    p->device_count = 0;
    for (WORD &d : p->device_by_poll)
        store(&d, static_cast<WORD>(MPK_NULL_DEVICE));
    store(&p->reset, static_cast<WORD>(0));
    store(&p->_tx_state, static_cast<WORD>(MPK_TXS_IDLE));
    store(&p->_tx_device, static_cast<WORD>(MPK_NULL_DEVICE));
    p->comled_handle = NULL_COMLED_HANDLE;
    for (PARALLEL_BYTE_CTRL &c : p->parallel_byte_ctrl)
        c = {0, TRUE};
    p->pbyte_message_timer = 0;
    p->pbyte_message_device_no = NO_DEVICE;
    p->pbyte_message_count = 0;
    p->transition = FALSE;
    p->rx_check_time = MPK3040_RX_CHECK_TIME;
}

void device_clear(MPK3040_DEVICE &d) {
    d.poll_no = MPK_NULL_POLL_NO;
    d.long_poll_no = 0;
    d.device_index = FREE_DEVICE;
    d.reset = TRUE;
    memset(d._tx_buffer, 0, sizeof d._tx_buffer);
    store(&d._tx_get, static_cast<WORD>(0));
    d._tx_put1 = 0;
    store(&d._tx_put2, static_cast<WORD>(0));
}

DWORD mpk3040_task(USER_PTR arg) {
    MPK3040_PORT *p = arg >= 0 && arg < MPK_LPORTS ? port_of(static_cast<LPORT>(arg)) : nullptr;
    if (!p) {
        report_error(ERR_SOFTWARE, "mpk3040_task: port without a record");
        return 0;
    }
    LPORT lport = p->logical_port;
    while (load(&p->run)) {
        MAILBOX_DATA datum;
        int32_t elapsed = 0;
        RET_CODE r = exec_mailbox_pend2(&datum, &p->rx_rdy, p->rx_check_time, &elapsed);
        if (!load(&p->run))
            break;
        if (elapsed < 0)
            elapsed = 0;
        lockw_logical_port(RM_BTSMPKA, lport);
        if (load(&p->run))
            mpk3040_task_pass(p, r != RET_OK, elapsed);
        unlockw_logical_port(RM_BTSMPKA, lport);
        if (exec_task_return(load(&p->task_no)))
            break;
    }
    TASKHDL task = load(&p->task_no);
    store(&p->task_no, static_cast<TASKHDL>(NULL_TASK));
    exec_task_terminate(task);
}

} // namespace

MPK3040_PORT *mpk3040_port_of(LPORT lport) {
    return port_of(lport);
}

void mpk3040_interrupt(WORD port, WORD interrupt_type, void *) {
    // A line error that is not a break asks the task for a reset.
    static constexpr MPK_BYTE_HANDLER<MPK3040_PORT> handler = {
        .rx_byte = rx_byte,
        .rx_break = rx_break,
        .rx_fault = [](MPK3040_PORT *p) { store(&p->reset, static_cast<WORD>(1)); },
        .tx_ready = tx_ready,
        .trace = nullptr,
    };
    mpk_interrupt(port, interrupt_type, port_of(port), handler);
}

void mpk3040_rx_byte(MPK3040_PORT *p, BYTE b, BOOL brk) {
    if (brk)
        rx_break(p);
    else
        rx_byte(p, b);
}

BOOL mpk3040_send_main_is_back(MPK3040_PORT *p, BYTE poll_no) {
    __atomic_store_n(&mpk3040_main_is_back_sent, TRUE, __ATOMIC_RELEASE);
    BYTE frame[5] = {MPK_STX, poll_no, 2, PFX_MAIN_IS_BACK, static_cast<BYTE>(-(poll_no + 7))};
    BOOL ok = tx_queue(p, poll_no, frame, sizeof frame);
    if (debug_channel_now() == p->logical_port)
        dbg_printf("\nDD35(%d): tx MainIsBack sp:%d dbp:%d %s", p->logical_port, poll_no,
                   p->device_by_poll[poll_no], ok ? "(sent)" : "(not sent)");
    return ok;
}

BOOL mpk3040_send_byte_in(MPK3040_PORT *p, BYTE poll_no, BYTE byte_no) {
    BYTE frame[7] = {MPK_STX, poll_no, 4, PFX_PARALLEL_IN, byte_no, 0, 0};
    frame[6] = static_cast<BYTE>(-(poll_no + 4 + PFX_PARALLEL_IN + byte_no));
    return tx_queue(p, poll_no, frame, sizeof frame);
}

void mpk3040_reset(MPK3040_PORT *p, BYTE poll_no) {
    if (poll_no == MPK_NULL_POLL_NO) {
        for (WORD i = 0; i < p->device_count; i++)
            if (mpk3040_device_ctrl[p->devices[i]].poll_no != MPK_NULL_POLL_NO)
                device_lose_poll(p, p->devices[i]);
        if (debug_channel_now() == p->logical_port) {
            char text[60];
            MySnprintf(text, sizeof text, "mpk3040 port %d timeout reset", p->logical_port);
            report_error(ERR_DEBUG, text);
        }
        return;
    }
    WORD dev = p->device_by_poll[poll_no];
    if (dev < MAX_MPK3040_DEVICE)
        device_lose_poll(p, dev);
    char text[60];
    MySnprintf(text, sizeof text, "mpk3040 port %d reset received", p->logical_port);
    report_error(ERR_DEBUG, text);
}

void mpk3040_status_process_start(MPK3040_PORT *p) {
    if (p->rx_check_time != MPK3040_RX_CHECK_TIME)
        return;
    p->rx_check_time = SWITCH_CHECK_TIME;
    for (PARALLEL_BYTE_CTRL &c : p->parallel_byte_ctrl)
        c.first = TRUE;
    p->pbyte_message_count = 0;
}

LONG get_pbyte_interval(MPK3040_PORT *p) {
    LONG interval = 20;
    if (p->transition)
        interval = p->pbyte_message_count == 0   ? 2000
                   : p->pbyte_message_count == 1 ? 500
                                                 : SWITCH_MSG_INTERVAL;
    p->pbyte_message_count++;
    return interval;
}

void mpk3040_process_status_bits(MPK3040_PORT *p, WORD device_no, WORD pbyte, BYTE pvalue,
                                 int32_t elapsed) {
    if (pbyte >= MAX_TALLY_BYTES)
        return;
    PARALLEL_BYTE_CTRL &c = p->parallel_byte_ctrl[pbyte];
    if (c.first) {
        if (pbyte == 0)
            p->transition = (pvalue & 4) != 0;
        c.pvalue = pvalue;
        c.first = FALSE;
        p->pbyte_message_timer = elapsed + get_pbyte_interval(p);
    } else {
        c.pvalue = pvalue;
        p->pbyte_message_timer = get_pbyte_interval(p);
    }
    p->pbyte_message_device_no = device_no;
}

void mpk3040_settle(MPK3040_PORT *p, int32_t elapsed) {
    if (p->pbyte_message_timer <= 0)
        return;
    p->pbyte_message_timer -= elapsed;
    if (p->pbyte_message_timer > 0)
        return;
    p->pbyte_message_timer = 0;
    WORD dev = p->pbyte_message_device_no;
    if (dev >= MAX_MPK3040_DEVICE) {
        report_error(ERR_SOFTWARE, "mpk3040: lamp bytes without a device");
    } else {
        for (WORD b = 0; b < MAX_TALLY_BYTES; b++) {
            mpk3040_router_update(mpk3040_device_ctrl[dev].device_index, b,
                                  p->parallel_byte_ctrl[b].pvalue);
            p->parallel_byte_ctrl[b].first = TRUE;
        }
    }
    p->transition = FALSE;
    p->pbyte_message_device_no = NO_DEVICE;
    p->rx_check_time = MPK3040_RX_CHECK_TIME;
}

void mpk3040_router_update(MEMIDX router, WORD parallel_port, BYTE parallel_data) {
    if (router == FREE_DEVICE || parallel_port > 1 || (parallel_port == 0 && parallel_data == 0))
        return;
    BOOL change = FALSE;
    BYTE first = NONE;
    BOOL first_on = FALSE;
    for (WORD bit = 0; bit < 8; bit++) {
        BOOL on = (parallel_data >> bit) & 1;
        BYTE input = mpk3040_tallies[parallel_port][bit];
        BYTE kind = mpk3040_tally_info[parallel_port][bit];
        if (kind == BPTLY)
            change |= router_update(router, mpk3040_bypass_name, NT_SECONDARY, SX_ON, SX_SWITCH, 1,
                                    on ? "BP" : "PGM");
        if (input == NONE)
            continue;
        const char *name = mpk3040_inputs[input].name;
        if (kind == PGTLY)
            change |= pgm_or_pst_update(router, mpk3040_pgmout_name, name, on);
        if (mpk3040_inputs[input].preset) {
            if (first == NONE) {
                first = input;
                first_on = on;
            } else if (!first_on && on) {
                change |= pgm_or_pst_update(router, mpk3040_pstout_name, name, FALSE);
                change |= pgm_or_pst_update(router, mpk3040_pstout_name, mpk3040_inputs[first].name,
                                            TRUE);
            } else if (first_on && !on) {
                change |= pgm_or_pst_update(router, mpk3040_pstout_name, mpk3040_inputs[first].name,
                                            FALSE);
                change |= pgm_or_pst_update(router, mpk3040_pstout_name, name, TRUE);
            }
        }
        if (kind == PSTLY)
            change |= pgm_or_pst_update(router, mpk3040_pstout_name, name, on);
    }
    if (change)
        tally_calc_post();
}

void mpk3040_message_process(MPK3040_PORT *p, const MPK_RXBUFFER &m, int32_t elapsed) {
    if (m.bytecount == 0)
        return;
    const BYTE *b = m.buffer;
    BYTE poll = m.poll_no;
    WORD dev = poll != MPK_NULL_POLL_NO ? p->device_by_poll[poll] : MPK_NULL_DEVICE;
    switch (b[0]) {
    case PFX_MAIN_DEF_POLL: {
        if (m.bytecount < 6)
            return;
        DWORD lpoll = (DWORD{b[1]} << 24) | (DWORD{b[2]} << 16) | (DWORD{b[3]} << 8) | b[4];
        BYTE spoll = b[5];
        if (spoll == MPK_NULL_POLL_NO)
            return;
        BOOL matched = FALSE;
        for (WORD i = 0; i < p->device_count; i++) {
            WORD d = p->devices[i];
            MPK3040_DEVICE &dv = mpk3040_device_ctrl[d];
            if (dv.long_poll_no != lpoll)
                continue;
            matched = TRUE;
            WORD holder = p->device_by_poll[spoll];
            if (holder != d) {
                if (holder < MAX_MPK3040_DEVICE)
                    device_lose_poll(p, holder);
                if (dv.poll_no != MPK_NULL_POLL_NO && p->device_by_poll[dv.poll_no] == d)
                    store(&p->device_by_poll[dv.poll_no], static_cast<WORD>(MPK_NULL_DEVICE));
                dv.poll_no = spoll;
                store(&p->device_by_poll[spoll], d);
            }
        }
        if (!matched)
            return;
        AsyncSendSingleChar(p->logical_port, MPK_ACK);
        WORD d = p->device_by_poll[spoll];
        if (d < MAX_MPK3040_DEVICE && mpk3040_device_ctrl[d].reset &&
            mpk3040_send_main_is_back(p, spoll))
            mpk3040_device_ctrl[d].reset = FALSE;
        return;
    }
    case PFX_MAIN_RESET:
        if (poll != MPK_NULL_POLL_NO)
            mpk3040_reset(p, poll);
        return;
    case PFX_PARALLEL_IN:
        if (poll != MPK_NULL_POLL_NO && m.bytecount >= 2)
            mpk3040_send_byte_in(p, poll, b[1]);
        return;
    case PFX_PARALLEL_OUT:
        if (dev < MAX_MPK3040_DEVICE && m.bytecount >= 3 && b[1] < MAX_TALLY_BYTES) {
            mpk3040_status_process_start(p);
            mpk3040_process_status_bits(p, dev, b[1], b[2], elapsed);
        }
        return;
    case PFX_PARALLEL_OUTS:
        if (dev < MAX_MPK3040_DEVICE && m.bytecount >= 3 && b[1] + b[2] <= MAX_TALLY_BYTES &&
            3u + b[2] <= m.bytecount) {
            mpk3040_status_process_start(p);
            for (WORD i = 0; i < b[2]; i++)
                mpk3040_process_status_bits(p, dev, static_cast<WORD>(b[1] + i), b[3 + i], elapsed);
        }
        return;
    default:
        return;
    }
}

void mpk3040_task_pass(MPK3040_PORT *p, BOOL timed_out, int32_t elapsed) {
    if (timed_out) {
        if (p->rx_check_time == MPK3040_RX_CHECK_TIME)
            mpk3040_reset(p, MPK_NULL_POLL_NO);
    } else {
        comled_update(p->comled_handle, MPK_LINK_MS);
    }
    if (__atomic_exchange_n(&mpk3040_main_is_back_sent, FALSE, __ATOMIC_ACQ_REL))
        report_error(ERR_INFO, "mkp3040 main_is_back sent");
    if (__atomic_exchange_n(&p->reset, static_cast<WORD>(0), __ATOMIC_ACQ_REL) == 1) {
        for (WORD i = 0; i < p->device_count; i++)
            mpk3040_device_ctrl[p->devices[i]].reset = TRUE;
        report_error(ERR_INFO, "mkp3040 port reset");
    }
    const WORD end = load(&p->_rx_put2);
    while (p->_rx_get != end) {
        WORD get = static_cast<WORD>((p->_rx_get + 1) % MPK_RX_SLOTS);
        MPK_RXBUFFER m = p->_rx_buffer[get];
        store(&p->_rx_get, get);
        if (m.bytecount <= MPK_MSG_SIZE)
            mpk3040_message_process(p, m, elapsed);
    }
    mpk3040_settle(p, elapsed);
}

BOOL mpk3040_init() {
    if (!mailboxes_made) {
        for (MPK3040_PORT &p : mpk3040_port_ctrl)
            exec_mailbox_setup(&p.rx_rdy);
        mailboxes_made = TRUE;
    }
    mpk3040prttop = MAX_MPK3040_PORT;
    for (WORD i = 0; i < MAX_MPK3040_PORT; i++) {
        mpk3040prtfreelist[i] = static_cast<WORD>(MAX_MPK3040_PORT - 1 - i);
        port_clear(&mpk3040_port_ctrl[i]);
        mpk3040_port_ctrl[i].ready = TRUE;
    }
    mpk3040devtop = MAX_MPK3040_DEVICE;
    for (WORD i = 0; i < MAX_MPK3040_DEVICE; i++) {
        mpk3040devfreelist[i] = static_cast<WORD>(MAX_MPK3040_DEVICE - 1 - i);
        device_clear(mpk3040_device_ctrl[i]);
    }
    for (WORD &w : mpk3040_port_by_logical_port)
        store(&w, NO_PORT);
    return TRUE;
}

BOOL mpk3040_setup(LPORT port, DWORD device_address1, DWORD, WORD, WORD, const char *, WORD,
                   DEVIDX device_index, BOOL) {
    if (port >= MPK_LPORTS) {
        report_error(ERR_WARNING, "MPK3040: logical port out of range");
        return FALSE;
    }
    MEMIDX router = static_cast<MEMIDX>(device_index);
    lockw_logical_port(RM_BTSMPKA, port);
    dbg_page_type_enable("MPK3040 devices");
    MPK3040_PORT *p = port_of(port);
    if (!p) {
        if (mpk3040prttop == 0) {
            unlockw_logical_port(RM_BTSMPKA, port);
            report_error(ERR_WARNING, "MPK3040: no port record free");
            return FALSE;
        }
        WORD pi = mpk3040prtfreelist[--mpk3040prttop];
        p = &mpk3040_port_ctrl[pi];
        port_clear(p);
        p->logical_port = port;
        store(&mpk3040_port_by_logical_port[port], pi);
        // A device missing now is opened by the port's task when it appears.
        if (!AsyncInstallEx2(port, PS_RS485, "38400/8/e/2", mpk3040_interrupt, nullptr,
                             ASYNC_INSTALL_OPTION_BRK | ASYNC_INSTALL_OPTION_WAIT))
            report_error(ERR_WARNING, "MPK3040: serial port not installed");
        AsyncEnableInterrupt(port, ASYNC_ENABLE_RX | ASYNC_ENABLE_TX, ASYNC_ENABLE_RX);
    }
    if (p->comled_handle == NULL_COMLED_HANDLE)
        p->comled_handle = comled_register4(RM_BTSMPKA, port, MPK_LINK_MS, 0, 0, router);
    if (mpk3040devtop == 0 || p->device_count >= MAX_MPK3040_DEVICE) {
        report_error(ERR_WARNING, "MPK3040: no device record free");
    } else {
        WORD d = mpk3040devfreelist[--mpk3040devtop];
        device_clear(mpk3040_device_ctrl[d]);
        mpk3040_device_ctrl[d].device_index = router;
        mpk3040_device_ctrl[d].long_poll_no = device_address1;
        p->devices[p->device_count++] = d;
        comm_device_port_register(router, port);
        if (create_router_output(router, mpk3040_pgmout_name, NT_SECONDARY, OPT_MIXER,
                                 CT_PREDEFINED, CM_CREATE_NEW, NULL_MEMIDX) == NULL_MEMIDX ||
            create_router_output(router, mpk3040_pstout_name, NT_SECONDARY, OPT_SWITCH,
                                 CT_PREDEFINED, CM_CREATE_NEW, NULL_MEMIDX) == NULL_MEMIDX ||
            create_router_output(router, mpk3040_bypass_name, NT_SECONDARY, OPT_SWITCH,
                                 CT_PREDEFINED, CM_CREATE_NEW, NULL_MEMIDX) == NULL_MEMIDX)
            report_error(ERR_SOFTWARE, "MPK3040: outputs not made");
        for (const VirtualInput &in : mpk3040_inputs)
            create_router_input(router, in.name, NT_SECONDARY, CM_CREATE_NEW, NULL_MEMIDX);
    }
    if (load(&p->task_no) == NULL_TASK) {
        TASKHDL task = exec_task_assign();
        if (task != NULL_TASK) {
            store(&p->task_no, task);
            store(&p->run, TRUE);
            if (exec_task_create_ex(task, mpk3040_task, 4000, 1, 0, 0, port, port) != RET_OK) {
                exec_task_unassign(task);
                store(&p->task_no, static_cast<TASKHDL>(NULL_TASK));
                store(&p->run, FALSE);
            }
        }
    }
    unlockw_logical_port(RM_BTSMPKA, port);
    dbg_printf("\nMPK3040 Version \"F\" installed ");
    return TRUE;
}

BOOL mpk3040_remove(LPORT lport, DEVIDX device_index, BOOL) {
    if (lport >= MPK_LPORTS)
        return TRUE;
    lockw_logical_port(RM_BTSMPKA, lport);
    MPK3040_PORT *p = port_of(lport);
    if (!p) {
        unlockw_logical_port(RM_BTSMPKA, lport);
        return TRUE;
    }
    WORD found = NO_DEVICE, at = 0;
    for (WORD i = 0; i < p->device_count; i++)
        if (mpk3040_device_ctrl[p->devices[i]].device_index == static_cast<MEMIDX>(device_index)) {
            found = p->devices[i];
            at = i;
        }
    if (p->device_count <= 1 || found == NO_DEVICE) {
        // The port's last Saturn: the handler's calls stop before its records go.
        serial_reader_task_stop(RM_BTSMPKA, lport, &p->task_no, &p->run, &p->rx_rdy);
        AsyncUninstall(lport);
        if (p->comled_handle != NULL_COMLED_HANDLE)
            comled_unregister(p->comled_handle);
        else
            report_error(ERR_WARNING, "MPK3040: port without a link monitor");
    }
    if (found != NO_DEVICE) {
        device_lose_poll(p, found);
        memmove(&p->devices[at], &p->devices[at + 1],
                (p->device_count - at - 1) * sizeof p->devices[0]);
        p->device_count--;
        device_clear(mpk3040_device_ctrl[found]);
        if (mpk3040devtop < MAX_MPK3040_DEVICE)
            mpk3040devfreelist[mpk3040devtop++] = found;
    }
    if (load(&p->task_no) == NULL_TASK && p->device_count == 0) {
        WORD pi = static_cast<WORD>(p - mpk3040_port_ctrl);
        store(&mpk3040_port_by_logical_port[lport], NO_PORT);
        port_clear(p);
        if (mpk3040prttop < MAX_MPK3040_PORT)
            mpk3040prtfreelist[mpk3040prttop++] = pi;
    }
    unlockw_logical_port(RM_BTSMPKA, lport);
    return TRUE;
}

WORD mpk3040_device_dump(char *buffer, WORD length, WORD *device_no) {
    for (WORD d = *device_no; d < MAX_MPK3040_DEVICE; d++) {
        const MPK3040_DEVICE &dv = mpk3040_device_ctrl[d];
        if (dv.device_index == FREE_DEVICE)
            continue;
        char name[21] = "";
        if (get_router_name(name, sizeof name, dv.device_index) == 0)
            MySnprintf(name, sizeof name, "<name?>");
        int n = MySnprintf(buffer, length, "\n%s:%s spoll 0x%04x lpoll 0x%08lx", name, "Not found",
                           dv.poll_no, static_cast<unsigned long>(dv.long_poll_no));
        *device_no = d;
        return static_cast<WORD>(n > 0 ? n : 0);
    }
    return 0;
}

BOOL mpk3040_register() {
    COMM_HANDLERS h = reader_handlers(mpk3040_init, mpk3040_setup, mpk3040_remove, null_init_fnc);
    // No changeover handler: the row takes no change slot.
    h.change = nullptr;
    return comm_model_driver_register(RM_BTSMPKA, h);
}
