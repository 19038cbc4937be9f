// What the master knows of each device on a remote panel bus line: input groups, edge counts
// and per-user change flags, status, and the output and memory rings; and the port task's pass
// over the line (rpp_process) that turns the link's hand-over flags into device state, drives
// the address assignment and starts transfer frames.
#include <cstring>

#include "comm/serial/async.h"
#include "exec/tick.h"
#include "gpi/panelbus/qrrpp.h"
#include "gpi/panelbus/rpp.h"
#include "tally/tally.h"
#include "util/snprintf.h"
#include "var/varhooks.h"

namespace {

bool valid(WORD port_idx, WORD device) {
    return port_idx < MAX_RPP_PORT && device < MAX_RPP_DEVICE;
}

bool transfer_runs(const RPP_PORT_CTRL *p) {
    return p->mt_mode == MM_RD || p->mt_mode == MM_WR;
}

bool standard_type(BYTE type) {
    return type == RPP_DEVICE_TYPE_GPI || type == RPP_DEVICE_TYPE_XUN16;
}

// The device exists and has standard inputs, and input is one of them.
bool input_exists(WORD port_idx, WORD device, WORD input) {
    return valid(port_idx, device) && input < RPP_STANDARD_INPUTS &&
           standard_type(rpp_port_ctrl[port_idx].device_ctrl[device].device_type);
}

void end_transfer_with(RPP_PORT_CTRL *p, WORD device) {
    if (transfer_runs(p) && p->mt_device == device) {
        p->mt_mode = MM_NOP;
        p->mt_start = FALSE;
        p->check_rw_timeout_flag = 0;
    }
}

LPORT line_of(WORD port_idx) {
    return qrrpp_port_ctrl[port_idx].logical_port;
}

// Takes the next memory request; on this bus only an active line-21 device is served.
void next_memory_request(WORD port_idx, RPP_PORT_CTRL *p) {
    while (p->memory_tx_get != p->memory_tx_put2) {
        p->memory_tx_get = static_cast<WORD>((p->memory_tx_get + 1) % RPP_MAX_MEMORY_BUFFER);
        const RPP_MEM_BUFFER_TAG &m = p->memory_buffer[p->memory_tx_get];
        if (m.device_no < MAX_RPP_DEVICE && p->device_active[m.device_no] &&
            p->device_ctrl[m.device_no].device_type == RPP_DEVICE_TYPE_LN21) {
            WORD length = m.length > MAX_MT_READ_DATA ? MAX_MT_READ_DATA : m.length;
            read_device_memory(m.device_no, p, 0, m.location, p->read_buffer, length);
            (void)port_idx;
            return;
        }
    }
}

} // namespace

void rpp_device_init() {
    rpp_lock_user_change();
    for (RPP_PORT_CTRL &p : rpp_port_ctrl)
        for (RPP_DEVICE_CTRL &d : p.device_ctrl) {
            memset(&d, 0, sizeof d);
            d.device_type = RPP_DEVICE_TYPE_NULL;
        }
    rpp_unlock_user_change();
}

void rpp_init() {
    rpp_port_init();
    rpp_device_init();
}

void clear_device_data(RPP_PORT_CTRL *p, WORD device) {
    if (device >= MAX_RPP_DEVICE)
        return;
    rpp_lock_user_change();
    RPP_DEVICE_CTRL &d = p->device_ctrl[device];
    BYTE saved[5] = {};
    if (standard_type(d.device_type))
        memcpy(saved, d.input_state, sizeof saved);
    memset(&d, 0, sizeof d);
    memcpy(d.input_change, saved, sizeof saved);
    d.device_id = 0xFF;
    rpp_unlock_user_change();
}

void rpp_device_setup(WORD port_idx, WORD device) {
    if (!valid(port_idx, device))
        return;
    std::lock_guard<std::recursive_mutex> link(rpp_link_lock(port_idx));
    RPP_PORT_CTRL *p = &rpp_port_ctrl[port_idx];
    bool alone = true;
    for (WORD d = 0; d < MAX_RPP_DEVICE; d++)
        if (d != device && p->device_on_port[d])
            alone = false;
    p->device_ctrl[device].device_id = static_cast<BYTE>(device);
    p->device_active[device] = FALSE;
    p->device_online[device] = FALSE;
    p->device_on_port[device] = TRUE;
    if (alone) {
        LPORT lp = line_of(port_idx);
        p->cstate = CS_DAT;
        AsyncSendChar(lp, 0x00); // starts the transmitter
        AsyncEnableInterrupt(lp, ASYNC_ENABLE_TX, ASYNC_ENABLE_TX);
        rpp_port_task_wake(lp);
    }
}

void rpp_device_remove(WORD port_idx, WORD device) {
    if (!valid(port_idx, device))
        return;
    std::lock_guard<std::recursive_mutex> link(rpp_link_lock(port_idx));
    RPP_PORT_CTRL *p = &rpp_port_ctrl[port_idx];
    p->device_offline[device] = TRUE;
    p->device_online[device] = FALSE;
    p->device_reset[device] = FALSE;
    p->device_active[device] = FALSE;
    p->device_id_assign_flag[device] = FALSE;
    p->device_on_port[device] = FALSE;
    clear_device_data(p, device);
    end_transfer_with(p, device);
    for (WORD d = 0; d < MAX_RPP_DEVICE; d++)
        if (p->device_on_port[d])
            return;
    p->address = NULL_DEVICE_ADDRESS;
    p->cstate = CS_DAT;
    AsyncEnableInterrupt(line_of(port_idx), ASYNC_ENABLE_TX, 0);
}

void read_device_memory(BYTE device, RPP_PORT_CTRL *p, BYTE nvm, DWORD address, BYTE *buffer,
                        WORD length) {
    p->mt_device = device;
    p->mt_nvm = nvm;
    p->mt_address = address;
    p->mt_length = length;
    p->mt_data = buffer;
    p->mt_data_size = length;
    p->mt_index = 0;
    p->mt_mode = MM_RD;
    p->mt_start = TRUE;
}

void write_device_memory(BYTE device, RPP_PORT_CTRL *p, BYTE nvm, DWORD address, BYTE *buffer,
                         WORD length) {
    p->mt_device = device;
    p->mt_nvm = nvm;
    p->mt_address = address;
    p->mt_length = length;
    p->mt_data = buffer;
    p->mt_data_size = length;
    p->mt_index = 0;
    p->mt_next_write = FALSE;
    p->mt_mode = MM_WR;
    p->mt_start = TRUE;
}

void check_and_send_out_data(RPP_PORT_CTRL *p, LPORT logical_port) {
    if (!p->mt_start || !transfer_runs(p) || rpp_output_pending(p))
        return;
    p->mt_start = FALSE;
    WORD n = set_out_data(p, p->mt_device);
    p->rw_message_time_count = p->t_count;
    p->check_rw_timeout_flag = 1;
    p->tx_mt_device_id = p->mt_device;
    p->out_index = 0;
    p->out_count = n;
    // The frame goes out at the next transmit-ready event rather than the next timer run.
    AsyncEnableInterrupt(logical_port, ASYNC_ENABLE_TX, ASYNC_ENABLE_TX);
}

void rpp_groups_apply(LPORT logical_port, WORD port_idx, BYTE device, BYTE groups,
                      const BYTE *data) {
    if (!valid(port_idx, device))
        return;
    RPP_PORT_CTRL *p = &rpp_port_ctrl[port_idx];
    RPP_DEVICE_CTRL &dc = p->device_ctrl[device];
    struct Change {
        BYTE input;
        BOOL state;
    } changes[RPP_STANDARD_INPUTS];
    int nchanges = 0;
    int k = 0;
    rpp_lock_user_change();
    for (int g = 0; g < 8 && k < 8; g++) {
        if (!(groups & (1 << g)))
            continue;
        BYTE v = data[k++];
        BYTE o = dc.input_state[g];
        if (g != IG_MTDI)
            dc.input_change[g] |= static_cast<BYTE>(o ^ v);
        if (g < 5) {
            for (int u = 0; u < RPP_USERS; u++) {
                dc.input_change_user_flag[0][g][u] |= static_cast<BYTE>(v & dc.input_change[g]);
                dc.input_change_user_flag[1][g][u] |= static_cast<BYTE>(~v & dc.input_change[g]);
            }
            for (int b = 0; b < 8; b++) {
                BYTE bit = static_cast<BYTE>(1 << b);
                if (!((o ^ v) & bit))
                    continue;
                if (v & bit)
                    dc.input_trncnt[0][g][b]++;
                else
                    dc.input_trncnt[1][g][b]++;
                changes[nchanges++] = {static_cast<BYTE>(g * 8 + b), (v & bit) ? TRUE : FALSE};
            }
        }
        if (g == IG_MTDI) {
            if (p->mt_mode == MM_RD && p->mt_device == device && !p->qic_in_tx_mt_flag &&
                !rpp_output_pending(p) && p->mt_data) {
                if (p->mt_index < p->mt_data_size)
                    p->mt_data[p->mt_index] = v;
                if (p->mt_index == 0 && dc.device_type == RPP_DEVICE_TYPE_LN21 &&
                    p->current_msg_no > 14) {
                    WORD n = static_cast<WORD>(v + 1);
                    p->mt_length = n > p->mt_data_size ? p->mt_data_size : n;
                }
                p->mt_index++;
                if (p->mt_index >= p->mt_length) {
                    p->current_msg_no = 0;
                    p->mt_mode = MM_RDY;
                }
            }
        } else {
            dc.input_state[g] = g == IG_DHT ? RPP_DEVICE_TYPE_GPI : v;
        }
    }
    rpp_unlock_user_change();
    for (int i = 0; i < nchanges; i++)
        qrrpp_gpi_input_report(logical_port, device, changes[i].input, changes[i].state);
}

void rpp_process(WORD port_idx) {
    if (port_idx >= MAX_RPP_PORT)
        return;
    std::lock_guard<std::recursive_mutex> link(rpp_link_lock(port_idx));
    RPP_PORT_CTRL *p = &rpp_port_ctrl[port_idx];
    LPORT lp = line_of(port_idx);
    if (transfer_runs(p) && p->check_rw_timeout_flag &&
        p->t_count - p->rw_message_time_count >= MAX_RX_MESSAGE_TIME) {
        p->check_rw_timeout_flag = 0;
        p->mt_mode = MM_NOP;
    }
    if (p->mt_mode == MM_RDY) {
        p->check_rw_timeout_flag = 0;
        p->rx_valid_message = TRUE;
        p->mt_mode = MM_NOP;
    }
    // Address assignment: the serial number as decimal text to 0x80, then the number to 0x90,
    // both at the unassigned address.
    if (p->device_id_assign != NULL_DEVICE_ADDRESS && !transfer_runs(p) && !rpp_output_pending(p)) {
        BYTE d = p->device_id_assign;
        if (p->device_assign_state == RPP_ASSIGN_NONE) {
            p->device_assign_state = RPP_ASSIGN_SERIAL_ID;
            memset(p->device_serial_id, 0, sizeof p->device_serial_id);
            BYTE *text = p->device_ctrl[d % MAX_RPP_DEVICE].serial_id;
            memset(text, 0, 17);
            MySnprintf(reinterpret_cast<char *>(text), 17, "%lu",
                       static_cast<unsigned long>(qrrpp_serial_no(port_idx, d)));
            memcpy(p->device_serial_id, text, 17);
            WORD length = static_cast<WORD>(strlen(reinterpret_cast<char *>(text)));
            length = static_cast<WORD>((length + 1) & ~1);
            if (length > 16)
                length = 16;
            write_device_memory(RPP_UNASSIGNED_ADDRESS, p, 0, 0x80, p->device_serial_id, length);
        } else if (p->device_assign_state == RPP_ASSIGN_SERIAL_ID) {
            p->device_assign_state = RPP_ASSIGN_DEVICE_NO;
            p->mt_write_data[0] = d;
            write_device_memory(RPP_UNASSIGNED_ADDRESS, p, 0, 0x90, p->mt_write_data, 1);
        }
    }
    if (p->mt_start && transfer_runs(p) && !rpp_output_pending(p))
        check_and_send_out_data(p, lp);
    bool post = false;
    for (WORD d = 0; d < MAX_RPP_DEVICE; d++) {
        RPP_DEVICE_CTRL &dc = p->device_ctrl[d];
        rpp_lock_user_change();
        dc.device_status = dc.input_state[IG_DST];
        if (p->device_active[d])
            dc.device_type = RPP_DEVICE_TYPE_GPI;
        if (standard_type(dc.device_type)) {
            bool changed = false;
            for (int g = 0; g < 5; g++)
                changed = changed || dc.input_change[g];
            if (changed) {
                memset(dc.input_change, 0, sizeof dc.input_change);
                post = true;
            }
        }
        WORD status = dc.device_status;
        rpp_unlock_user_change();
        if (status & DS_RST) {
            p->device_reset[d] = TRUE;
            clear_device_data(p, d);
            end_transfer_with(p, d);
        }
        if (p->device_offline[d]) {
            p->device_offline[d] = FALSE;
            p->device_active[d] = FALSE;
            p->device_reset[d] = FALSE;
            clear_device_data(p, d);
            end_transfer_with(p, d);
        }
        if (p->device_online[d]) {
            p->device_online[d] = FALSE;
            p->device_active[d] = TRUE;
            p->device_reset[d] = TRUE;
            dc.device_id = static_cast<BYTE>(d);
        }
        BYTE type = dc.device_type;
        if (p->device_active[d] && (standard_type(type) || type == RPP_DEVICE_TYPE_LN21) &&
            !rpp_output_pending(p)) {
            if (!transfer_runs(p))
                next_memory_request(port_idx, p);
            check_and_send_out_data(p, lp);
        }
    }
    if (post)
        tally_task_calls.calc_post(TEO_STATUS_CHANGE, __FILE__, __LINE__);
    // The link's watchdog: a line whose events stopped is woken, and an awaited answer that
    // did not come within its window times out at the next transmit-ready event.
    DWORD now = read_timer_tick();
    p->tx_timer -= static_cast<int32_t>(now - p->tx_timer_gtick);
    p->tx_timer_gtick = now;
    if (p->tx_timer <= 0) {
        p->tx_timer = PC_TX_TIMER_IDLE;
        p->n_count = 15;
        p->t_count += 15;
        AsyncEnableInterrupt(lp, ASYNC_ENABLE_RX | ASYNC_ENABLE_TX,
                             ASYNC_ENABLE_RX | ASYNC_ENABLE_TX);
        if (p->cstate == CS_DAT && !rpp_output_pending(p))
            check_and_send_out_data(p, lp);
    }
}

WORD rpp_isr(WORD port_idx) {
    if (port_idx >= MAX_RPP_PORT)
        return 0;
    std::lock_guard<std::recursive_mutex> link(rpp_link_lock(port_idx));
    WORD n = 0;
    for (BOOL a : rpp_port_ctrl[port_idx].device_active)
        n += a ? 1 : 0;
    return n;
}

BOOL rpp_tx_ready(WORD port_idx, DWORD kind) {
    if (port_idx >= MAX_RPP_PORT)
        return FALSE;
    std::lock_guard<std::recursive_mutex> link(rpp_link_lock(port_idx));
    const RPP_PORT_CTRL &p = rpp_port_ctrl[port_idx];
    if (kind == RPPRQ_STDOUT)
        return (p.output_tx_put1 + 1) % RPP_MAX_OUTPUT_BUFFER != p.output_tx_get;
    if (kind == RPPRQ_MEM)
        return (p.memory_tx_put1 + 1) % RPP_MAX_MEMORY_BUFFER != p.memory_tx_get;
    return FALSE;
}

BOOL rpp_standard_input_read(WORD port_idx, WORD device, WORD input) {
    if (!input_exists(port_idx, device, input))
        return FALSE;
    rpp_lock_user_change();
    BOOL on =
        (rpp_port_ctrl[port_idx].device_ctrl[device].input_state[input / 8] >> (input % 8)) & 1;
    rpp_unlock_user_change();
    return on;
}

WORD rpp_standard_input_toggle_read(WORD port_idx, WORD device, WORD input, WORD edges,
                                    WORD modulus) {
    if (!input_exists(port_idx, device, input) || modulus == 0)
        return 0;
    const RPP_DEVICE_CTRL &d = rpp_port_ctrl[port_idx].device_ctrl[device];
    WORD g = input / 8, b = input % 8, n = 0;
    rpp_lock_user_change();
    if ((edges & 3) == 3)
        n = static_cast<WORD>((d.input_trncnt[0][g][b] + d.input_trncnt[1][g][b]) % 256 % modulus);
    else if (edges & 1)
        n = static_cast<WORD>(d.input_trncnt[0][g][b] % modulus);
    else if (edges & 2)
        n = static_cast<WORD>(d.input_trncnt[1][g][b] % modulus);
    rpp_unlock_user_change();
    return n;
}

BOOL rpp_standard_input_change_flag_read(WORD port_idx, WORD device, WORD input, WORD edges,
                                         WORD user) {
    if (user >= RPP_USERS || !input_exists(port_idx, device, input))
        return FALSE;
    RPP_DEVICE_CTRL &d = rpp_port_ctrl[port_idx].device_ctrl[device];
    WORD g = input / 8;
    BYTE bit = static_cast<BYTE>(1 << (input % 8));
    BOOL set = FALSE;
    rpp_lock_user_change();
    if (edges & 3) {
        for (int e = 0; e < 2; e++) {
            if (!(edges & (1 << e)))
                continue;
            BYTE &flags = d.input_change_user_flag[e][g][user];
            if (flags & bit)
                set = TRUE;
            flags &= static_cast<BYTE>(~bit);
        }
    } else {
        d.input_change_user_flag[0][g][user] &= static_cast<BYTE>(~bit);
        d.input_change_user_flag[1][g][user] &= static_cast<BYTE>(~bit);
    }
    rpp_unlock_user_change();
    return set;
}

void rpp_standard_input_status_reset(WORD port_idx, WORD device, WORD input) {
    if (!valid(port_idx, device) || input >= RPP_STANDARD_INPUTS)
        return;
    RPP_DEVICE_CTRL &d = rpp_port_ctrl[port_idx].device_ctrl[device];
    if (d.device_type != RPP_DEVICE_TYPE_GPI)
        return;
    WORD g = input / 8;
    BYTE bit = static_cast<BYTE>(1 << (input % 8));
    rpp_lock_user_change();
    memset(d.input_trncnt[0][g], 0, 8);
    memset(d.input_trncnt[1][g], 0, 8);
    for (int u = 0; u < RPP_USERS; u++) {
        d.input_change_user_flag[0][g][u] &= static_cast<BYTE>(~bit);
        d.input_change_user_flag[1][g][u] &= static_cast<BYTE>(~bit);
    }
    rpp_unlock_user_change();
}

BOOL rpp_standard_output_write(WORD port_idx, WORD device, BYTE preset, BYTE mask,
                               const BYTE *data) {
    if (!valid(port_idx, device))
        return FALSE;
    std::lock_guard<std::recursive_mutex> link(rpp_link_lock(port_idx));
    RPP_PORT_CTRL *p = &rpp_port_ctrl[port_idx];
    if (!p->device_active[device] || !standard_type(p->device_ctrl[device].device_type))
        return FALSE;
    WORD put = static_cast<WORD>((p->output_tx_put1 + 1) % RPP_MAX_OUTPUT_BUFFER);
    if (put == p->output_tx_get)
        return FALSE;
    BYTE frame[MAX_MT_OUT_DATA];
    WORD n = 0;
    frame[n++] = DSO;
    frame[n++] = static_cast<BYTE>(device);
    frame[n++] = SIP;
    frame[n++] = preset;
    frame[n++] = mask;
    for (int g = 0; g < 5; g++)
        if (mask & (1 << g))
            frame[n++] = data ? data[g] : 0;
    n = translate_out_data(p, 3, n, frame);
    BYTE *slot = p->output_buffer[put].output_data;
    slot[0] = static_cast<BYTE>(n);
    memcpy(slot + 1, frame, n);
    p->output_tx_put1 = put;
    p->output_tx_put2 = put;
    return TRUE;
}

void rpp_memory_read(WORD port_idx, WORD device, char *buffer, WORD buffer_length, DWORD, WORD,
                     WORD) {
    if (buffer && buffer_length)
        buffer[0] = 0;
    (void)port_idx;
    (void)device;
}

BOOL rpp_refresh_memory_read(WORD port_idx, WORD device, DWORD location, WORD length) {
    if (!valid(port_idx, device))
        return FALSE;
    std::lock_guard<std::recursive_mutex> link(rpp_link_lock(port_idx));
    RPP_PORT_CTRL *p = &rpp_port_ctrl[port_idx];
    if (!p->device_active[device] || p->device_ctrl[device].device_type != RPP_DEVICE_TYPE_LN21 ||
        !rpp_tx_ready(port_idx, 1))
        return FALSE;
    WORD put = static_cast<WORD>((p->memory_tx_put1 + 1) % RPP_MAX_MEMORY_BUFFER);
    RPP_MEM_BUFFER_TAG &m = p->memory_buffer[put];
    memset(&m, 0, sizeof m);
    m.r_w = 1;
    m.device_no = static_cast<BYTE>(device);
    m.location = location;
    m.length = length;
    p->memory_tx_put1 = put;
    p->memory_tx_put2 = put;
    return TRUE;
}
