// The alarm bus link layer as a slave station plays it: the byte callback that cuts escaped,
// CRC-checked frames out of the line, answers name polls and polls in the unit's slots, learns
// addresses from name answers and hands application frames to the port task; the transmit
// ring the task fills; the poll watch. The callback and the task meet under the port's
// link_cs, so the task's resets never interleave with the callback's index writes.
#include <cstring>

#include "comm/serial/async.h"
#include "core/settings.h"
#include "exec/message.h"
#include "exec/report.h"
#include "exec/tick.h"
#include "log/logger.h"
#include "readers/serring.h"
#include "readers/zeb/qralma/qralma.h"
#include "util/crc.h"

namespace {

enum : BYTE {
    EV_CALLBACK = 0,
    EV_RX_BYTE = 1,
    EV_TX_BYTE = 2,
    EV_LINE_ERROR = 3,
    EV_STRAY = 4,
    EV_RING_FULL = 5,
    EV_OVERSIZE = 6,
    EV_CRC = 7,
    EV_OTHER_TARGET = 8,
    EV_ECHO = 9,
    EV_DNA = 10,
    EV_DNP = 11,
    EV_POL = 12,
    EV_MSG = 13,
    EV_ABT = 14,
    EV_TX_FULL = 15,
    EV_TIMEOUT = 16
};

// Frame lengths from the prefix to the end byte, by prefix less the name query's.
constexpr BYTE message_length[5] = {15, 17, 5, 15, 4};

constexpr BYTE rand_table[64] = {1, 7, 4, 0, 9, 4, 8, 8, 2, 4, 5, 5, 1, 7, 1, 1, 5, 2, 7, 6, 1, 4,
                                 2, 3, 2, 2, 1, 6, 8, 5, 7, 6, 1, 8, 9, 2, 7, 9, 5, 4, 3, 1, 2, 3,
                                 3, 4, 1, 1, 3, 8, 7, 4, 2, 7, 7, 9, 3, 1, 9, 8, 6, 5, 0, 7};

void count(BYTE what) {
    __atomic_fetch_add(&qralma_event[what], 1, __ATOMIC_RELAXED);
}

BOOL valid_line(BYTE b) {
    return b >= 129 && b <= 239;
}
BOOL valid_addr(BYTE b) {
    return b >= 1 && b <= 127;
}

void tx_off(QRALMA_COMCTRL *p) {
    AsyncEnableInterrupt(p->logical_port, ASYNC_ENABLE_TX, 0);
}

QRALMA_DEVCTRL *local_device(QRALMA_COMCTRL *p) {
    return p->local_device_index < MAXDEVICE ? &qralma_devctrl[p->local_device_index] : nullptr;
}

BOOL equal_target(BYTE line1, BYTE addr1, BYTE line2, BYTE addr2) {
    return addr1 == addr2 && (line1 == 0xFF || line2 == 0xFF || line1 == line2);
}
BOOL target(const QRALMA_DEVCTRL &d, BYTE line, BYTE addr) {
    if (addr == ALM_GLOBAL_ADDR)
        return TRUE;
    return addr == d.addr.addr && (line == 0xFF || line == d.addr.line);
}
BOOL specific_target(const QRALMA_DEVCTRL &d, BYTE line, BYTE addr) {
    return addr == d.addr.addr && (line == 0xFF || line == d.addr.line);
}

void start_sending(QRALMA_COMCTRL *p, WORD buffer) {
    p->_tx_upcount = 0;
    p->_tx_checksum = 0;
    p->_tx_byte = 0;
    p->_rx_character_echo = FALSE;
    p->_tx_dncount = p->_tx_buf[buffer].bytecount - 1;
    count(EV_TX_BYTE);
    AsyncSendChar(p->logical_port, ALM_SOT);
    p->_tx_upcount = 1;
    AsyncEnableInterrupt(p->logical_port, ASYNC_ENABLE_TX, ASYNC_ENABLE_TX);
}

// Builds a frame of the link layer's own in the poll buffer: to the master, from the unit
// (origin line and address as given), the prefix and its data.
void poll_frame(QRALMA_COMCTRL *p, BYTE oline, BYTE oaddr, BYTE prefix, const char *name) {
    QRALMA_TXBUFFER &t = p->_tx_buf[ALM_TX_POLL_BUFFER];
    WORD n = 0;
    t.buffer[n++] = ALM_SOT;
    if (p->mst_addr.line != 0xFF)
        t.buffer[n++] = p->mst_addr.line;
    t.buffer[n++] = p->mst_addr.addr;
    if (oline != 0xFF)
        t.buffer[n++] = oline;
    t.buffer[n++] = oaddr;
    t.buffer[n++] = prefix;
    if (name) {
        memcpy(&t.buffer[n], name, DEVICENAMESIZE);
        n += DEVICENAMESIZE;
    }
    t.bytecount = static_cast<WORD>(n + 3);
}

void use_poll_buffer(QRALMA_COMCTRL *p, int32_t state) {
    p->_tx_state = state;
    p->_tx_get2 = p->_tx_get1;
    p->_tx_get1 = ALM_TX_POLL_BUFFER;
}

void send_pol_answer(QRALMA_COMCTRL *p, const QRALMA_DEVCTRL &local) {
    use_poll_buffer(p, ALM_TXS_TXPOL);
    poll_frame(p, local.addr.line, local.addr.addr, ALM_POL, nullptr);
    start_sending(p, ALM_TX_POLL_BUFFER);
}

void tx_complete(QRALMA_COMCTRL *p) {
    QRALMA_DEVCTRL *local = local_device(p);
    if (!local)
        return;
    switch (p->_tx_state) {
    case ALM_TXS_IDLE:
        return;
    case ALM_TXS_RXPOL:
        if (p->_tx_get2 != 0xFFFF) {
            p->_tx_get1 = p->_tx_get2;
            p->_tx_get2 = 0xFFFF;
        }
        if (p->_tx_get1 != p->_tx_put) {
            p->_tx_old_get = p->_tx_get1;
            p->_tx_get1 = (p->_tx_get1 + 1) % QRALMA_TX_BUFFERS;
            start_sending(p, static_cast<WORD>(p->_tx_get1));
        } else {
            send_pol_answer(p, *local);
        }
        return;
    default:
        if (p->_tx_get2 != 0xFFFF) {
            p->_tx_get1 = p->_tx_get2;
            p->_tx_get2 = 0xFFFF;
        }
        p->_tx_state = ALM_TXS_IDLE;
        p->_tx_dncount = -1;
        p->_tx_upcount = 0;
        p->_tx_old_get = 0xFFFF;
        tx_off(p);
        return;
    }
}

// A line error, or a byte outside a frame: nothing is sent any more, and of the frames the
// task has not taken only the latest stays.
void line_fault(QRALMA_COMCTRL *p) {
    qralma_tx_reset(p);
    p->_rx_state = ALM_RXS_IDLE;
    if (p->_rx_put2 == p->_rx_get) {
        p->_rx_get = p->_rx_put1 = p->_rx_put2 = p->_rx_old_put = 0;
    } else {
        p->_rx_put1 = p->_rx_put2;
        p->_rx_get = (p->_rx_put2 + QRALMA_RX_BUFFERS - 1) % QRALMA_RX_BUFFERS;
    }
    tx_off(p);
}

void drop_frame(QRALMA_COMCTRL *p) {
    p->_rx_put1 = p->_rx_old_put;
    p->_rx_state = ALM_RXS_IDLE;
}

void wake_task(QRALMA_COMCTRL *p) {
    TASKHDL task = __atomic_load_n(&p->main_task_no, __ATOMIC_ACQUIRE);
    if (task != NULL_TASK)
        exec_message_wake(task);
}

void draw_dnp_level(QRALMA_COMCTRL *p) {
    DWORD tick = read_timer_tick();
    p->dnp_level = rand_table[(tick * 2 + p->dnp_rand_ctr) % 64];
    p->dnp_rand_ctr++;
}

void handle_dna(QRALMA_COMCTRL *p, const QRALMA_RXBUFFER &r) {
    count(EV_DNA);
    if (p->new_device >= MAXDEVICE)
        return;
    QRALMA_DEVCTRL &d = qralma_devctrl[p->new_device];
    BYTE line = r.buffer[1], addr = r.buffer[2];
    if (qralma_device_name_compare(reinterpret_cast<const char *>(&r.buffer[3]), DEVICENAMESIZE,
                                   p->new_device)) {
        if (line != 0 && addr != 0) {
            if (d.addr.line == 0xFF || d.addr.addr == 0xFF)
                d.addr = {line, addr};
            else if (d.addr.line != line || d.addr.addr != addr)
                d.addr = {ALM_NULL_LINE, ALM_NULL_ADDR};
        } else {
            d.addr = {ALM_NULL_LINE, ALM_NULL_ADDR};
        }
        p->new_device = QRALMA_NO_DEVICE;
    } else if (d.addr.line == line || d.addr.addr == addr) {
        d.addr = {ALM_NULL_LINE, ALM_NULL_ADDR};
    }
    wake_task(p);
}

void handle_dnp(QRALMA_COMCTRL *p, const QRALMA_RXBUFFER &r, QRALMA_DEVCTRL &local) {
    count(EV_DNP);
    p->mst_addr = {r.oline, r.oaddr};
    if (local.addr.addr != 0xFF) {
        p->dnp_level = ALM_MAX_DNP_LEVEL;
        return;
    }
    BYTE level = r.buffer[1];
    if (level != 0 && level != p->dnp_level) {
        p->dnp_level = ALM_MAX_DNP_LEVEL;
        return;
    }
    if (p->_tx_get2 != 0xFFFF) {
        qralma_tx_reset(p);
        tx_off(p);
        return;
    }
    use_poll_buffer(p, ALM_TXS_TXDNR);
    p->new_device = p->local_device_index;
    char name[DEVICENAMESIZE];
    qralma_device_name_copy(p->local_device_index, name, DEVICENAMESIZE);
    poll_frame(p, p->mst_addr.line, 0, ALM_DNR, name);
    start_sending(p, ALM_TX_POLL_BUFFER);
}

void handle_pol(QRALMA_COMCTRL *p, const QRALMA_RXBUFFER &r, QRALMA_DEVCTRL &local) {
    count(EV_POL);
    if (p->_tx_dncount >= 0) {
        qralma_tx_reset(p);
        tx_off(p);
        return;
    }
    p->dnp_level = ALM_MAX_DNP_LEVEL;
    p->mst_addr = {r.oline, r.oaddr};
    if (!target(local, r.tline, r.taddr))
        return;
    p->_rx_timer = ALM_RX_TIMEOUT;
    if (p->_tx_get1 == ALM_TX_POLL_BUFFER) {
        qralma_tx_reset(p);
        tx_off(p);
    } else if (p->_tx_get1 != p->_tx_put) {
        p->_tx_state = ALM_TXS_RXPOL;
        p->_tx_old_get = p->_tx_get1;
        p->_tx_get1 = (p->_tx_get1 + 1) % QRALMA_TX_BUFFERS;
        start_sending(p, static_cast<WORD>(p->_tx_get1));
    } else if (p->new_device >= MAXDEVICE) {
        if (specific_target(local, r.tline, r.taddr) && p->_tx_get2 == 0xFFFF)
            send_pol_answer(p, local);
    } else {
        use_poll_buffer(p, ALM_TXS_TXDNQ);
        char name[DEVICENAMESIZE];
        qralma_device_name_copy(p->new_device, name, DEVICENAMESIZE);
        poll_frame(p, local.addr.line, local.addr.addr, ALM_DNQ, name);
        start_sending(p, ALM_TX_POLL_BUFFER);
    }
}

void rx_handler(QRALMA_COMCTRL *p) {
    QRALMA_RXBUFFER &r = p->_rx_buf[p->_rx_put1];
    p->_rx_state = ALM_RXS_IDLE;
    QRALMA_DEVCTRL *local = local_device(p);
    if (!local) {
        drop_frame(p);
        return;
    }
    if ((r.oline == 0xFF && r.oaddr == local->addr.addr) ||
        (r.oline == local->addr.line && r.oaddr == local->addr.addr)) {
        count(EV_ECHO);
        tx_complete(p);
        drop_frame(p);
        return;
    }
    if (p->_rx_checksum != 0) {
        count(EV_CRC);
        drop_frame(p);
        return;
    }
    if (!target(*local, r.tline, r.taddr)) {
        count(EV_OTHER_TARGET);
        drop_frame(p);
        return;
    }
    switch (r.buffer[0]) {
    case ALM_DNA:
        handle_dna(p, r);
        break;
    case ALM_DNP:
        handle_dnp(p, r, *local);
        break;
    case ALM_POL:
        handle_pol(p, r, *local);
        break;
    case ALM_MSG:
        count(EV_MSG);
        r.bytecount = static_cast<WORD>(p->_rx_upcount);
        p->_rx_put2 = p->_rx_put1;
        wake_task(p);
        return;
    default:
        break;
    }
    drop_frame(p);
}

void complete(QRALMA_COMCTRL *p, BOOL need_origin) {
    const QRALMA_RXBUFFER &r = p->_rx_buf[p->_rx_put1];
    if (r.taddr == 0xFF || (need_origin && r.oaddr == 0xFF && p->_tx_state != ALM_TXS_TXDNR) ||
        (!need_origin && r.oaddr == 0xFF)) {
        drop_frame(p);
        return;
    }
    rx_handler(p);
}

void store_byte(QRALMA_COMCTRL *p, BYTE c) {
    p->_rx_checksum = calculate_CRC(c, p->_rx_checksum);
    if (p->_rx_upcount >= QRALMA_MAX_RX_BYTE) {
        count(EV_OVERSIZE);
        drop_frame(p);
        p->_rx_discard = TRUE;
        return;
    }
    p->_rx_buf[p->_rx_put1].buffer[p->_rx_upcount++] = c;
}

void frame_start(QRALMA_COMCTRL *p) {
    if (p->_tx_state != ALM_TXS_IDLE) {
        if (p->_tx_dncount > 3)
            p->_rx_character_echo = TRUE;
        else
            tx_complete(p);
    }
    p->_rx_upcount = 0;
    p->_rx_checksum = 0;
    p->_rx_mask = 0;
    p->_rx_skip_eot = FALSE;
    int32_t next = (p->_rx_put1 + 1) % QRALMA_RX_BUFFERS;
    if (next == p->_rx_get) {
        // Every buffer waits for the task: this frame is passed over up to the next start, and
        // the waiting frames stay.
        count(EV_RING_FULL);
        p->_rx_state = ALM_RXS_IDLE;
        p->_rx_discard = TRUE;
        return;
    }
    p->_rx_discard = FALSE;
    p->_rx_old_put = p->_rx_put1;
    p->_rx_put1 = next;
    p->_rx_state = ALM_RXS_TARGET;
    QRALMA_RXBUFFER &r = p->_rx_buf[next];
    r.tline = r.taddr = r.oline = r.oaddr = 0xFF;
}

} // namespace

BOOL qralma_address_known(ADDRESS a) {
    return a.line != 0xFF && a.addr != 0xFF && a.line != 0 && a.addr != 0;
}

void qralma_tx_reset(QRALMA_COMCTRL *p) {
    p->_tx_dncount = -1;
    p->_tx_upcount = 0;
    p->_tx_get1 = 0;
    p->_tx_put = 0;
    p->_tx_get2 = p->_tx_old_get = 0xFFFF;
    p->_tx_state = ALM_TXS_IDLE;
    p->new_device = QRALMA_NO_DEVICE;
}

void qralma_rx_byte(QRALMA_COMCTRL *p, BYTE raw, BOOL line_error) {
    count(EV_RX_BYTE);
    if (line_error) {
        count(EV_LINE_ERROR);
        line_fault(p);
        p->new_device = QRALMA_NO_DEVICE;
        return;
    }
    if (raw == ALM_SOT) {
        frame_start(p);
        return;
    }
    if (raw == ALM_ABT) {
        count(EV_ABT);
        if (p->_tx_old_get != 0xFFFF)
            p->_tx_get1 = p->_tx_old_get;
        draw_dnp_level(p);
        p->_tx_upcount = 0;
        p->_tx_dncount = -1;
        p->_tx_state = ALM_TXS_IDLE;
        tx_off(p);
        return;
    }
    if (raw == ALM_ESC) {
        p->_rx_mask = 0x80;
        return;
    }
    BYTE c = static_cast<BYTE>(raw | p->_rx_mask);
    p->_rx_mask = 0;
    QRALMA_RXBUFFER &r = p->_rx_buf[p->_rx_put1];
    switch (p->_rx_state) {
    case ALM_RXS_IDLE:
        if (p->_rx_discard)
            return;
        // The end byte of a poll taken as complete at its last checksum byte belongs to it.
        if (p->_rx_skip_eot && raw == ALM_EOT) {
            p->_rx_skip_eot = FALSE;
            return;
        }
        count(EV_STRAY);
        line_fault(p);
        p->new_device = QRALMA_NO_DEVICE;
        return;
    case ALM_RXS_TARGET:
        if (valid_line(c)) {
            r.tline = c;
        } else if (valid_addr(c)) {
            r.taddr = c;
            p->_rx_state = ALM_RXS_ORIGIN;
        } else {
            drop_frame(p);
            return;
        }
        p->_rx_checksum = calculate_CRC(c, p->_rx_checksum);
        return;
    case ALM_RXS_ORIGIN:
        if (valid_line(c)) {
            r.oline = c;
        } else if (valid_addr(c)) {
            r.oaddr = c;
            p->_rx_state = ALM_RXS_PFX;
        } else if (c == 0) {
            p->_rx_state = ALM_RXS_PFX;
        } else {
            drop_frame(p);
            return;
        }
        p->_rx_checksum = calculate_CRC(c, p->_rx_checksum);
        return;
    case ALM_RXS_PFX:
        if (c >= ALM_DNQ && c <= ALM_POL) {
            p->_rx_state = ALM_RXS_DEVMSG;
            p->_rx_dncount = message_length[c - ALM_DNQ];
            store_byte(p, c);
            p->_rx_dncount--;
        } else if (c == ALM_MSG) {
            p->_rx_state = ALM_RXS_APLMSG;
            store_byte(p, c);
            p->_rx_dncount = -1;
        }
        return;
    case ALM_RXS_DEVMSG:
        p->_rx_dncount--;
        if (p->_rx_dncount > 1) {
            store_byte(p, c);
        } else if (p->_rx_dncount == 1) {
            store_byte(p, c);
            if (p->_rx_state == ALM_RXS_DEVMSG && r.buffer[0] == ALM_POL &&
                (p->_tx_state != ALM_TXS_IDLE ||
                 equal_target(r.tline, r.taddr, p->mst_addr.line, p->mst_addr.addr))) {
                p->_rx_skip_eot = TRUE;
                complete(p, TRUE);
            }
        } else {
            complete(p, TRUE);
        }
        return;
    case ALM_RXS_APLMSG:
        if (raw == ALM_EOT && c == ALM_EOT) {
            complete(p, FALSE);
            return;
        }
        store_byte(p, c);
        return;
    default:
        p->_rx_state = ALM_RXS_IDLE;
        return;
    }
}

void qralma_tx_ready(QRALMA_COMCTRL *p) {
    if (p->_tx_dncount < 0 || p->_tx_get1 > ALM_TX_POLL_BUFFER) {
        tx_off(p);
        return;
    }
    const QRALMA_TXBUFFER &t = p->_tx_buf[p->_tx_get1];
    BYTE plain = 0;
    switch (p->_tx_dncount) {
    case 0:
        if (p->_rx_character_echo)
            tx_off(p);
        else
            tx_complete(p);
        return;
    case 1:
        p->_tx_dncount = 0;
        p->_tx_upcount++;
        count(EV_TX_BYTE);
        AsyncSendChar(p->logical_port, ALM_EOT);
        return;
    case 2:
        plain = static_cast<BYTE>(p->_tx_checksum >> 8);
        break;
    case 3:
        plain = static_cast<BYTE>(p->_tx_checksum & 0xFF);
        break;
    default:
        plain = t.buffer[p->_tx_upcount];
        break;
    }
    BYTE out = plain;
    int used = 1;
    if (plain >= ALM_ESC) {
        if (!p->_tx_byte) {
            out = ALM_ESC;
            used = 0;
            p->_tx_byte = 1;
        } else {
            out = static_cast<BYTE>(plain & 0x7F);
            p->_tx_byte = 0;
        }
    }
    if (used && p->_tx_dncount > 3)
        p->_tx_checksum = calculate_CRC(plain, p->_tx_checksum);
    p->_tx_dncount -= used;
    p->_tx_upcount += used;
    count(EV_TX_BYTE);
    AsyncSendChar(p->logical_port, out);
}

void qralma_interrupt(WORD logical_port, WORD type, void *) {
    count(EV_CALLBACK);
    QRALMA_COMCTRL *p = qralma_port_of(logical_port);
    serial_interrupt(
        logical_port, type,
        [p](WORD lport) {
            if (!p) {
                serial_tx_off(lport);
                return;
            }
            EnterCriticalSection(&p->link_cs);
            qralma_tx_ready(p);
            LeaveCriticalSection(&p->link_cs);
        },
        [p](WORD lport) {
            // A damaged byte goes to the frame cutter too: it counts it and drops the frame.
            BYTE b = 0;
            int code = AsyncReceiveChar(lport, &b);
            if (!p)
                return;
            EnterCriticalSection(&p->link_cs);
            qralma_rx_byte(p, b, (code & (1 | 2 | 4)) != 0);
            LeaveCriticalSection(&p->link_cs);
        },
        [] { report_error(ERR_WARNING, "QRALM: unknown serial event"); });
}

BOOL tx_write(QRALMA_COMCTRL *p, WORD device, WORD to, WORD n, const BYTE *message) {
    if (n == 0)
        return TRUE;
    if (n > QRALMA_MAX_TX_BYTE - 12) {
        report_error(ERR_WARNING, "QRALM: message over the frame size, not sent");
        return FALSE;
    }
    QRALMA_DEVCTRL *local = local_device(p);
    if (!local) {
        std_printf("\nALM[%d] tx_write failed: local device not set up", p->logical_port);
        return TRUE;
    }
    ADDRESS dest = p->mst_addr;
    if (to == 1) {
        if (device >= MAXDEVICE)
            return FALSE;
        dest = qralma_devctrl[device].addr;
    } else if (to != 0) {
        report_error(ERR_WARNING, "QRALM: unknown message target");
        return FALSE;
    }
    if (!qralma_address_known(dest)) {
        dbg_printf("\nALM[%d] attempt to contact unknown device", p->logical_port);
        return FALSE;
    }
    if (!qralma_address_known(local->addr)) {
        dbg_printf("\nALM[%d] port not assigned ", p->logical_port);
        return FALSE;
    }
    int32_t position = p->_tx_get2 != 0xFFFF ? p->_tx_get2 : p->_tx_get1;
    int32_t next = (p->_tx_put + 1) % QRALMA_TX_BUFFERS;
    if (next == position) {
        count(EV_TX_FULL);
        qralma_tx_reset(p);
        p->_rx_state = ALM_RXS_IDLE;
        tx_off(p);
        dbg_printf("\nALM[%d] no tx buffers", p->logical_port);
        return TRUE;
    }
    QRALMA_TXBUFFER &t = p->_tx_buf[next];
    WORD k = 0;
    t.buffer[k++] = ALM_SOT;
    if (valid_line(dest.line))
        t.buffer[k++] = dest.line;
    t.buffer[k++] = dest.addr;
    if (valid_line(local->addr.line))
        t.buffer[k++] = local->addr.line;
    t.buffer[k++] = local->addr.addr;
    t.buffer[k++] = ALM_MSG;
    memcpy(&t.buffer[k], message, n);
    k = static_cast<WORD>(k + n);
    t.bytecount = static_cast<WORD>(k + 3);
    p->_tx_put = next;
    if (debug_channel_now() == p->logical_port) {
        dbg_printf("\nALM[%d] TX: ", p->logical_port);
        for (WORD i = 0; i < k; i++)
            dbg_printf("%02x ", t.buffer[i]);
        dbg_printf("(CS1,CS2,SOM) ");
    }
    return TRUE;
}

void qralma_timeout_process(QRALMA_COMCTRL *p, int32_t elapsed) {
    if (p->_rx_timer <= 0)
        return;
    p->_rx_timer -= elapsed;
    if (p->_rx_timer > 0)
        return;
    count(EV_TIMEOUT);
    rws_lockw(&qralma_model_rws);
    BOOL forgotten = FALSE;
    for (WORD i = 0; i < p->device_count; i++) {
        QRALMA_DEVCTRL &d = qralma_devctrl[p->device_list[i]];
        d.addr = {ALM_NULL_LINE, ALM_NULL_ADDR};
        forgotten = forgotten || d.store;
        qralma_device_reset(p->device_list[i]);
    }
    p->change_count = 0;
    for (WORD i = 0; i < p->device_count; i++)
        qralma_devctrl[p->device_list[i]].on_change_list = FALSE;
    rws_unlockw(&qralma_model_rws);
    // The texts of a forgotten controller show nothing now, not its last statuses.
    if (forgotten)
        qralma_texts_changed();
    if (debug_channel_now() == p->logical_port)
        dbg_printf("\nqralma RX timeout");
    p->_rx_timer = 0;
    qralma_tx_reset(p);
    p->_rx_state = ALM_RXS_IDLE;
    p->_rx_get = p->_rx_put1 = p->_rx_put2 = p->_rx_old_put = 0;
    p->new_device = QRALMA_NO_DEVICE;
    tx_off(p);
}
