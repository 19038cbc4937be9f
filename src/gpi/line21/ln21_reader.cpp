// The line-21 reader: the bus link's second instance on a decoder line. It polls every decoder
// in turn, reads its input groups, waits for answers with filler bytes (15 without an answer is
// a time-out), and reads the decoder's memory message by message into the memory image.
#include <cstring>

#include "comm/serial/async.h"
#include "gpi/line21/qrl21.h"
#include "tally/tally.h"
#include "var/varhooks.h"

RPP_PORT_CTRL ln21_port_ctrl[MAX_QRL21_PORT];
LN21_DEVICE_CTRL ln21_device_ctrl[MAX_QRL21_PORT][MAX_QRL21_DEVC_PER_PORT];

namespace {

std::recursive_mutex link_locks[MAX_QRL21_PORT];

WORD port_of(LPORT lp) {
    if (lp >= 13)
        return MAX_QRL21_PORT;
    WORD idx = qrl21_port_by_logical_port[lp];
    return idx < MAX_QRL21_PORT ? idx : MAX_QRL21_PORT;
}

bool reading(const RPP_PORT_CTRL *p) {
    return p->mt_mode == MM_RD;
}

WORD slot_of(WORD idx, BYTE id) {
    return id >= 1 && id <= MAX_DEVC_ID ? qrl21_slot_of(idx, id) : MAX_QRL21_DEVC_PER_PORT;
}

void mark_offline(RPP_PORT_CTRL *p, WORD slot) {
    if (slot < MAX_QRL21_DEVC_PER_PORT)
        p->device_offline[slot] = TRUE;
}

void clear_image(WORD idx, WORD slot) {
    memset(&ln21_device_ctrl[idx][slot], 0, sizeof(LN21_DEVICE_CTRL));
}

// An ended read's frame, when it has not gone out yet, stays unsent.
void end_read_from(RPP_PORT_CTRL *p, BYTE id) {
    if (reading(p) && p->mt_device == id) {
        p->mt_mode = MM_NOP;
        p->mt_start = FALSE;
    }
}

void reader_next_cstate(WORD idx, RPP_PORT_CTRL *p, BYTE flag) {
    // A frame that has begun goes out whole before the next poll: a poll's command byte in the
    // middle of it would end it at the decoder.
    if ((flag == 1 || flag == 3 || flag == 4) && rpp_output_pending(p)) {
        p->cstate = CS_DAT;
        return;
    }
    if (flag == 1 || flag == 3 || flag == 4) {
        for (int n = 0; n < MAX_QRL21_DEVC_PER_PORT; n++) {
            WORD s = static_cast<WORD>((p->next_device_no + n) % MAX_QRL21_DEVC_PER_PORT);
            if (!p->device_on_port[s])
                continue;
            p->next_device_no = static_cast<WORD>((s + 1) % MAX_QRL21_DEVC_PER_PORT);
            p->address = static_cast<BYTE>(qrl21_id_of(idx, s));
            p->cstate = CS_QIC;
            p->q_attempt = 0;
            p->q_count++;
            return;
        }
        p->address = NULL_DEVICE_ADDRESS;
        p->cstate = CS_DAT;
        return;
    }
    if (p->mt_start) {
        p->cstate = CS_DAT;
    } else if (reading(p) && !rpp_output_pending(p) && p->cstate == CS_QIG3) {
        p->cstate = CS_QIC;
        p->address = p->mt_device;
        p->q_attempt = 0;
    } else {
        p->cstate = CS_DAT;
    }
}

void groups_apply(WORD idx, RPP_PORT_CTRL *p, WORD slot) {
    if (slot >= MAX_QRL21_DEVC_PER_PORT)
        return;
    LN21_DEVICE_CTRL &d = ln21_device_ctrl[idx][slot];
    int k = 0;
    for (int g = 0; g < 8 && k < 8; g++) {
        if (!(p->groups & (1 << g)))
            continue;
        BYTE v = p->in_data[k++];
        if (g != IG_MTDI) {
            d.input_change[g] |= static_cast<BYTE>(d.input_state[g] ^ v);
            d.input_state[g] = v;
            continue;
        }
        if (reading(p) && p->mt_device == p->address && !p->qic_in_tx_mt_flag &&
            !rpp_output_pending(p) && p->mt_data) {
            if (p->mt_index < p->mt_data_size)
                p->mt_data[p->mt_index] = v;
            if (p->mt_index == 0 && p->current_msg_no > 13) {
                WORD n = static_cast<WORD>(v + 1);
                p->mt_length = n > p->mt_data_size ? p->mt_data_size : n;
            }
            p->mt_index++;
            if (p->mt_index >= p->mt_length)
                p->mt_mode = MM_RDY;
        }
    }
}

void receive_failed(LPORT lp, WORD idx, RPP_PORT_CTRL *p) {
    p->q_attempt++;
    if (p->q_attempt < 2) {
        p->cstate = CS_QIC;
        return;
    }
    p->cstate = CS_DAT;
    mark_offline(p, slot_of(idx, p->address));
    if (reading(p))
        p->mt_start = TRUE;
    qrl21_task_wake(lp);
}

void receive(LPORT lp, WORD idx, RPP_PORT_CTRL *p, BYTE b) {
    if (p->address == NULL_DEVICE_ADDRESS)
        return;
    WORD slot = slot_of(idx, p->address);
    if (p->cstate == CS_QIC2) {
        p->n_count = 0;
        if (slot < MAX_QRL21_DEVC_PER_PORT) {
            if (!p->device_active[slot])
                p->device_online[slot] = TRUE;
            if (p->device_reset[slot]) {
                p->device_reset[slot] = FALSE;
                b = 0xBF;
            }
        }
        if (!reading(p))
            b &= static_cast<BYTE>(~0x40);
        if (b) {
            p->groups = b;
            p->in_count = 0;
            for (BYTE g = b; g; g &= static_cast<BYTE>(g - 1))
                p->in_count++;
            p->in_index = 0;
            p->cstate = CS_QIG;
        } else {
            reader_next_cstate(idx, p, 1);
        }
    } else if (p->cstate == CS_QIG3) {
        p->n_count = 0;
        if (p->in_index < sizeof p->in_data)
            p->in_data[p->in_index++] = b;
        if (p->in_count)
            p->in_count--;
        if (p->in_count == 0) {
            groups_apply(idx, p, slot);
            reader_next_cstate(idx, p, 2);
            qrl21_task_wake(lp);
        }
    }
}

void transmit(LPORT lp, WORD idx, RPP_PORT_CTRL *p) {
    p->t_count++;
    bool waiting = p->cstate == CS_QIC2 || p->cstate == CS_QIG3;
    if (p->n_count > 14) {
        p->n_count = 0;
        if (waiting) {
            p->q_attempt++;
            if (p->q_attempt < 2) {
                p->cstate = CS_QIC;
            } else {
                WORD slot = slot_of(idx, p->address);
                mark_offline(p, slot);
                end_read_from(p, p->address);
                reader_next_cstate(idx, p, 3);
                qrl21_task_wake(lp);
            }
        } else {
            reader_next_cstate(idx, p, 4);
        }
    } else if (p->cstate == CS_DAT && !rpp_output_pending(p)) {
        reader_next_cstate(idx, p, 4);
    }
    BYTE out;
    switch (p->cstate) {
    case CS_DAT:
    case CS_QIC2:
    case CS_QIG3:
        if (rpp_output_pending(p)) {
            out = p->out_data[p->out_index % MAX_MT_OUT_DATA];
            p->out_index++;
            p->out_count--;
            p->n_count = 0;
            if (p->out_count == 0) {
                p->tx_mt_device_id = NULL_DEVICE_ADDRESS;
                qrl21_task_wake(lp);
            }
        } else {
            out = LN21_FILLER;
            p->n_count++;
        }
        break;
    case CS_QIC:
        p->qic_in_tx_mt_flag = p->tx_mt_device_id == p->address;
        p->cstate = CS_QIC1;
        p->n_count = 0;
        out = QIC;
        break;
    case CS_QIC1:
        p->cstate = CS_QIC2;
        p->q_time0 = p->t_count;
        p->last_address = p->address;
        out = p->address;
        break;
    case CS_QIG:
        p->cstate = p->groups >= 0xF0 ? CS_QIG1 : CS_QIG2;
        p->n_count = 0;
        out = QIG;
        break;
    case CS_QIG1:
        p->cstate = CS_QIG2;
        out = ESC;
        break;
    case CS_QIG2:
        p->cstate = CS_QIG3;
        out = p->groups >= 0xF0 ? static_cast<BYTE>(p->groups & 0x7F) : p->groups;
        break;
    default:
        p->cstate = CS_DAT;
        return;
    }
    AsyncSendChar(lp, out);
}

// Reads the message current_msg_no of the request into the read buffer.
void read_message(RPP_PORT_CTRL *p, BYTE id) {
    const START_LOC_MESSAGE_TAG &m = start_message_location[p->current_msg_no];
    BYTE previous = p->mt_device;
    WORD length = m.length > MAX_MT_READ_DATA ? MAX_MT_READ_DATA : m.length;
    read_device_memory(id, p, 0, m.start, p->read_buffer, length);
    p->tx_mt_device_id = previous;
    p->rw_message_time_count = p->t_count;
    p->req_msg_start_no++;
}

bool get_next_req_msg(RPP_PORT_CTRL *p, BYTE id) {
    if (p->req_msg_start_no > p->req_msg_end_no || p->req_msg_start_no >= TOTAL_MESSAGE_NUM)
        return false;
    p->current_msg_no = p->req_msg_start_no;
    read_message(p, id);
    return true;
}

} // namespace

std::recursive_mutex &ln21rdr_link_lock(WORD port_idx) {
    return link_locks[port_idx % MAX_QRL21_PORT];
}

void ln21rdr_init() {
    for (WORD i = 0; i < MAX_QRL21_PORT; i++) {
        std::lock_guard<std::recursive_mutex> hold(link_locks[i]);
        RPP_PORT_CTRL &p = ln21_port_ctrl[i];
        memset(&p, 0, sizeof p);
        p.cstate = CS_DAT;
        p.address = p.last_address = p.out_select = p.tx_mt_device_id = NULL_DEVICE_ADDRESS;
        p.mt_data = nullptr;
        p.req_msg_end_no = -1;
        memset(ln21_device_ctrl[i], 0, sizeof ln21_device_ctrl[i]);
    }
}

void ln21rdr_interrupt(WORD logical_port, WORD interrupt_type, void *) {
    WORD idx = port_of(logical_port);
    if (idx >= MAX_QRL21_PORT)
        return;
    std::lock_guard<std::recursive_mutex> hold(link_locks[idx]);
    RPP_PORT_CTRL *p = &ln21_port_ctrl[idx];
    if (p->address == NULL_DEVICE_ADDRESS) {
        if (interrupt_type != ASYNC_INT_TX) {
            BYTE dropped;
            AsyncReceiveChar(logical_port, &dropped);
        }
        return;
    }
    switch (interrupt_type) {
    case ASYNC_INT_TX:
        transmit(logical_port, idx, p);
        break;
    case ASYNC_INT_RX: {
        BYTE b = 0;
        if (AsyncReceiveChar(logical_port, &b) != 0) {
            if (p->cstate == CS_QIC2 || p->cstate == CS_QIG3)
                receive_failed(logical_port, idx, p);
        } else {
            receive(logical_port, idx, p, b);
        }
        break;
    }
    case ASYNC_INT_RXERROR: {
        BYTE dropped;
        AsyncReceiveChar(logical_port, &dropped);
        if (p->cstate == CS_QIC2 || p->cstate == CS_QIG3)
            receive_failed(logical_port, idx, p);
        break;
    }
    default:
        break;
    }
}

void ln21rdr_receive(LPORT logical_port, BYTE byte) {
    WORD idx = port_of(logical_port);
    if (idx >= MAX_QRL21_PORT)
        return;
    std::lock_guard<std::recursive_mutex> hold(link_locks[idx]);
    receive(logical_port, idx, &ln21_port_ctrl[idx], byte);
}

void ln21rdr_device_setup(LPORT logical_port, WORD slot) {
    WORD idx = port_of(logical_port);
    if (idx >= MAX_QRL21_PORT || slot >= MAX_QRL21_DEVC_PER_PORT)
        return;
    std::lock_guard<std::recursive_mutex> hold(link_locks[idx]);
    RPP_PORT_CTRL &p = ln21_port_ctrl[idx];
    bool alone = true;
    for (WORD s = 0; s < MAX_QRL21_DEVC_PER_PORT; s++)
        if (s != slot && p.device_on_port[s])
            alone = false;
    p.device_online[slot] = TRUE;
    p.device_active[slot] = TRUE;
    p.device_on_port[slot] = TRUE;
    if (alone) {
        p.cstate = CS_DAT;
        p.address = static_cast<BYTE>(qrl21_id_of(idx, slot));
        AsyncEnableInterrupt(logical_port, ASYNC_ENABLE_TX, ASYNC_ENABLE_TX);
    }
}

void ln21rdr_device_remove(LPORT logical_port, WORD slot) {
    WORD idx = port_of(logical_port);
    if (idx >= MAX_QRL21_PORT || slot >= MAX_QRL21_DEVC_PER_PORT)
        return;
    std::lock_guard<std::recursive_mutex> hold(link_locks[idx]);
    RPP_PORT_CTRL &p = ln21_port_ctrl[idx];
    p.device_offline[slot] = TRUE;
    p.device_online[slot] = p.device_reset[slot] = p.device_active[slot] = FALSE;
    p.device_on_port[slot] = FALSE;
    clear_image(idx, slot);
    end_read_from(&p, static_cast<BYTE>(qrl21_id_of(idx, slot)));
    for (BOOL on : p.device_on_port)
        if (on)
            return;
    p.address = NULL_DEVICE_ADDRESS;
    p.cstate = CS_DAT;
    AsyncEnableInterrupt(logical_port, ASYNC_ENABLE_TX, 0);
}

BOOL ln21rdr_isr(LPORT logical_port) {
    WORD idx = port_of(logical_port);
    if (idx >= MAX_QRL21_PORT)
        return FALSE;
    std::lock_guard<std::recursive_mutex> hold(link_locks[idx]);
    BOOL v = ln21_port_ctrl[idx].rx_valid_message;
    ln21_port_ctrl[idx].rx_valid_message = FALSE;
    return v;
}

BOOL process_rx_data(LPORT, WORD port_idx, WORD slot) {
    if (port_idx >= MAX_QRL21_PORT || slot >= MAX_QRL21_DEVC_PER_PORT)
        return FALSE;
    const RPP_PORT_CTRL &p = ln21_port_ctrl[port_idx];
    WORD length = p.mt_length > MAX_MT_READ_DATA ? MAX_MT_READ_DATA : p.mt_length;
    return ln21_store_message(&ln21_device_ctrl[port_idx][slot], p.mt_address, length, p.mt_nvm,
                              p.read_buffer);
}

void ln21rdr_process(LPORT logical_port) {
    WORD idx = port_of(logical_port);
    if (idx >= MAX_QRL21_PORT)
        return;
    bool post = false, next_request = false;
    {
        std::lock_guard<std::recursive_mutex> hold(link_locks[idx]);
        RPP_PORT_CTRL *p = &ln21_port_ctrl[idx];
        if (p->address == NULL_DEVICE_ADDRESS)
            return;
        for (WORD s = 0; s < MAX_QRL21_DEVC_PER_PORT; s++) {
            LN21_DEVICE_CTRL &d = ln21_device_ctrl[idx][s];
            BYTE id = static_cast<BYTE>(qrl21_id_of(idx, s));
            d.video_channel_status[0] = d.input_state[3];
            d.video_channel_status[1] = d.input_state[4];
            d.device_type = d.input_state[IG_DHT];
            d.device_status = d.input_state[IG_DST];
            if (d.device_status & DS_RST) {
                p->device_reset[s] = TRUE;
                clear_image(idx, s);
                end_read_from(p, id);
            }
            if (p->device_offline[s]) {
                p->device_offline[s] = p->device_active[s] = p->device_reset[s] = FALSE;
                clear_image(idx, s);
                end_read_from(p, id);
            }
            if (p->device_online[s]) {
                p->device_online[s] = FALSE;
                p->device_active[s] = p->device_reset[s] = TRUE;
            }
            if (!p->device_active[s] || d.device_type != LN21RDR_DEVICE_TYPE ||
                rpp_output_pending(p))
                continue;
            if (reading(p) && p->t_count - p->rw_message_time_count >= LN21_MAX_RX_MESSAGE_TIME) {
                p->mt_mode = MM_NOP;
                p->mt_start = FALSE;
                p->rw_message_time_count = p->t_count;
            }
            if (p->mt_mode == MM_RDY) {
                p->rx_valid_message = TRUE;
                if (process_rx_data(logical_port, idx, slot_of(idx, p->mt_device)))
                    post = true;
                p->mt_mode = MM_NOP;
            }
            if (p->mt_mode == MM_NOP && !get_next_req_msg(p, id))
                next_request = true;
            if (p->mt_start) {
                p->mt_start = FALSE;
                WORD n = set_out_data(p, p->mt_device);
                p->out_index = 0;
                p->out_count = n;
            }
        }
    }
    if (post)
        tally_task_calls.calc_post(TEO_STATUS_CHANGE, __FILE__, __LINE__);
    if (next_request)
        qrl21_request_check(logical_port);
}

BOOL ln21rdr_read_memory_data(LPORT logical_port, WORD device_id, DWORD location, WORD length) {
    WORD idx = port_of(logical_port);
    if (idx >= MAX_QRL21_PORT || device_id < 1 || device_id > MAX_DEVC_ID || length == 0)
        return FALSE;
    std::lock_guard<std::recursive_mutex> hold(link_locks[idx]);
    RPP_PORT_CTRL *p = &ln21_port_ctrl[idx];
    WORD slot = qrl21_slot_of(idx, device_id);
    if (slot >= MAX_QRL21_DEVC_PER_PORT || !p->device_active[slot])
        return FALSE;
    int32_t start, end, s2, e2;
    set_msg_no(location, &start, &end);
    set_msg_no(location + length - 1, &s2, &e2);
    if (e2 < start || start >= TOTAL_MESSAGE_NUM)
        return FALSE;
    p->req_msg_start_no = start;
    p->req_msg_end_no = e2;
    p->current_msg_no = start;
    read_message(p, static_cast<BYTE>(device_id));
    return TRUE;
}
