// The master's side of a remote panel bus line, run byte by byte in the serial port's handler:
// the link states, escapes, polls and group reads, the time-outs and retries, the memory-transfer
// frames and the address assignment's writes. Owns the 8 line records and the user-change lock.
#include "gpi/panelbus/rpp.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "comm/serial/async.h"
#include "core/settings.h"
#include "exec/message.h"
#include "exec/tick.h"
#include "gpi/panelbus/qrrpp.h"
#include "util/snprintf.h"

RPP_PORT_CTRL rpp_port_ctrl[MAX_RPP_PORT];
BYTE rpp_event[MAX_RPP_PORT][MAX_RPP_EVENT];
BYTE rpp_rx_state[MAX_RPP_PORT][MAX_RPP_STATE], rpp_tx_state[MAX_RPP_PORT][MAX_RPP_STATE],
    rpp_er_state[MAX_RPP_PORT][MAX_RPP_STATE];

namespace {

std::mutex user_change;
std::recursive_mutex link_locks[MAX_RPP_PORT];

// The groups read of a device whose state is not known: all but the memory data.
constexpr BYTE ALL_GROUPS = 0xBF;

void count_state(BYTE (&table)[MAX_RPP_PORT][MAX_RPP_STATE], WORD idx, BYTE state) {
    if (state < MAX_RPP_STATE)
        table[idx][state]++;
}

void enable_rx_tx(LPORT lp) {
    AsyncEnableInterrupt(lp, ASYNC_ENABLE_RX | ASYNC_ENABLE_TX, ASYNC_ENABLE_RX | ASYNC_ENABLE_TX);
}

void restart_timer(RPP_PORT_CTRL *p, int32_t ms) {
    p->tx_timer_gtick = read_timer_tick();
    p->tx_timer = ms;
}

bool transfer_runs(const RPP_PORT_CTRL *p) {
    return p->mt_mode == MM_RD || p->mt_mode == MM_WR;
}

void mark_offline(RPP_PORT_CTRL *p, BYTE device) {
    if (device >= MAX_RPP_DEVICE)
        return;
    p->device_offline[device] = TRUE;
    p->device_id_assign_flag[device] = FALSE;
}

// Takes the next frame of the output ring into out_data; false when the ring is empty.
bool load_output_frame(RPP_PORT_CTRL *p) {
    if (p->output_tx_get == p->output_tx_put2)
        return false;
    WORD get = static_cast<WORD>((p->output_tx_get + 1) % RPP_MAX_OUTPUT_BUFFER);
    const BYTE *slot = p->output_buffer[get].output_data;
    WORD n = slot[0];
    if (n > RPP_OUTPUT_BUFFER_LENGTH - 1)
        n = RPP_OUTPUT_BUFFER_LENGTH - 1;
    memcpy(p->out_data, slot + 1, n);
    p->out_index = 0;
    p->out_count = n;
    p->output_tx_get = get;
    return true;
}

BYTE popcount8(BYTE v) {
    BYTE n = 0;
    for (; v; v &= static_cast<BYTE>(v - 1))
        n++;
    return n;
}

// A receive error, or a failed read while an answer is awaited.
void receive_failed(LPORT lp, RPP_PORT_CTRL *p) {
    if (p->address >= MAX_RPP_DEVICE)
        return; // no device is being asked: nothing to retry
    if (p->q_attempt < 2) {
        if (rpp_output_pending(p)) {
            p->cstate = CS_DAT;
        } else {
            p->cstate = CS_QIC;
            p->q_attempt++;
        }
        return;
    }
    p->cstate = CS_DAT;
    mark_offline(p, p->address);
    if (transfer_runs(p))
        p->mt_start = TRUE;
    rpp_port_task_wake(lp);
}

void receive(LPORT lp, WORD idx, RPP_PORT_CTRL *p, BYTE b) {
    restart_timer(p, PC_TX_TIMER_ANSWER);
    if (p->cstate == CS_QIC2) {
        p->n_count = 0;
        BYTE d = p->address;
        BYTE flag = 1;
        if (d < MAX_RPP_DEVICE) {
            if (!p->device_active[d])
                p->device_online[d] = TRUE;
            // A device new on the line, or reset, has every group read; the request stands
            // until such a read completes (a read that times out is followed by a plain poll,
            // whose answer names only the groups changed since).
            if (p->device_reset[d])
                b = ALL_GROUPS;
        }
        if (b != 0) {
            if (!transfer_runs(p)) {
                b &= static_cast<BYTE>(~0x40);
            } else if (p->mt_mode == MM_WR && p->mt_device == d && !p->mt_start &&
                       !p->qic_in_tx_mt_flag && !rpp_output_pending(p) && (b & 0x40)) {
                b &= static_cast<BYTE>(~0x40);
                p->mt_next_write = TRUE;
                flag = 5;
            }
        }
        if (b != 0) {
            p->groups = b;
            p->in_count = popcount8(b);
            p->in_index = 0;
            p->cstate = CS_QIG;
        } else {
            next_cstate(lp, p, flag);
        }
        enable_rx_tx(lp);
    } else if (p->cstate == CS_QIG3) {
        p->n_count = 0;
        if (p->in_index < sizeof p->in_data)
            p->in_data[p->in_index++] = b;
        if (p->in_count)
            p->in_count--;
        if (p->in_count == 0) {
            rpp_groups_apply(lp, idx, p->address, p->groups, p->in_data);
            if (p->address < MAX_RPP_DEVICE && (p->groups & ALL_GROUPS) == ALL_GROUPS)
                p->device_reset[p->address] = FALSE;
            next_cstate(lp, p, 2);
            enable_rx_tx(lp);
            rpp_port_task_wake(lp);
        }
    }
}

void send(LPORT lp, BYTE b) {
    AsyncSendChar(lp, b);
}

void transmit(LPORT lp, RPP_PORT_CTRL *p) {
    p->t_count++;
    bool pending = rpp_output_pending(p);
    if (p->n_count > 14 || (p->cstate == CS_DAT && !pending)) {
        p->n_count = 0;
        if (p->cstate == CS_QIC2 || p->cstate == CS_QIG3) {
            if (p->q_attempt != 0) {
                mark_offline(p, p->address);
                if (transfer_runs(p) && p->mt_device == p->address)
                    p->mt_mode = MM_NOP;
                next_cstate(lp, p, 3);
                rpp_port_task_wake(lp);
            } else {
                p->cstate = pending ? CS_DAT : CS_QIC;
                p->q_attempt = 1;
            }
        } else {
            next_cstate(lp, p, 4);
        }
    }
    switch (p->cstate) {
    case CS_DAT:
    case CS_QIC2:
    case CS_QIG3:
        if (rpp_output_pending(p)) {
            BYTE b = p->out_data[p->out_index % MAX_MT_OUT_DATA];
            p->out_index++;
            p->out_count--;
            p->n_count = 0;
            p->tx_timer = PC_TX_TIMER_IDLE;
            send(lp, b);
            if (p->out_count == 0) {
                p->tx_mt_device_id = NULL_DEVICE_ADDRESS;
                if (p->mt_mode == MM_WR) {
                    if (p->mt_length == 1)
                        after_write_end(lp, p);
                    else if (p->device_assign_state == RPP_ASSIGN_SERIAL_ID ||
                             p->device_assign_state == RPP_ASSIGN_DEVICE_NO)
                        p->mt_next_write = TRUE;
                }
                if (!load_output_frame(p))
                    rpp_port_task_wake(lp);
            }
        } else {
            load_output_frame(p);
            p->n_count++;
            restart_timer(p, PC_TX_TIMER_ANSWER);
            AsyncEnableInterrupt(lp, ASYNC_ENABLE_TX, 0);
        }
        break;
    case CS_QIC:
        p->qic_in_tx_mt_flag = p->tx_mt_device_id == p->address;
        p->cstate = CS_QIC1;
        p->n_count = 0;
        p->tx_timer = PC_TX_TIMER_IDLE;
        send(lp, QIC);
        break;
    case CS_QIC1:
        p->cstate = CS_QIC2;
        p->q_time0 = p->t_count;
        if (p->address < MAX_RPP_DEVICE)
            p->q_time[p->address] = p->t_count;
        p->last_address = p->address;
        p->tx_timer = PC_TX_TIMER_IDLE;
        send(lp, p->address);
        break;
    case CS_QIG:
        p->cstate = p->groups >= 0xF0 ? CS_QIG1 : CS_QIG2;
        p->n_count = 0;
        p->tx_timer = PC_TX_TIMER_IDLE;
        send(lp, QIG);
        break;
    case CS_QIG1:
        p->cstate = CS_QIG2;
        p->tx_timer = PC_TX_TIMER_IDLE;
        send(lp, ESC);
        break;
    case CS_QIG2:
        p->cstate = CS_QIG3;
        p->tx_timer = PC_TX_TIMER_IDLE;
        send(lp, p->groups >= 0xF0 ? static_cast<BYTE>(p->groups & 0x7F) : p->groups);
        break;
    case CS_DSO:
        p->cstate = CS_DSO1;
        p->tx_mt_device_id = p->mt_device;
        p->tx_timer = PC_TX_TIMER_IDLE;
        send(lp, DSO);
        break;
    case CS_DSO1:
        p->cstate = CS_SOG;
        p->tx_timer = PC_TX_TIMER_IDLE;
        send(lp, p->mt_device);
        break;
    case CS_SOG:
        p->cstate = CS_SOG1;
        p->tx_timer = PC_TX_TIMER_IDLE;
        send(lp, SOG);
        break;
    case CS_SOG1: {
        BYTE d = p->mt_data && p->mt_index < p->mt_length ? p->mt_data[p->mt_index] : 0;
        p->cstate = d >= 0xF0 ? CS_SOG2 : CS_SOG3;
        p->tx_timer = PC_TX_TIMER_IDLE;
        send(lp, 1 << OG_MTDO);
        break;
    }
    case CS_SOG2:
        p->cstate = CS_SOG3;
        p->tx_timer = PC_TX_TIMER_IDLE;
        send(lp, ESC);
        break;
    case CS_SOG3: {
        BYTE d = p->mt_data && p->mt_index < p->mt_length ? p->mt_data[p->mt_index] : 0;
        p->tx_timer = PC_TX_TIMER_IDLE;
        send(lp, d >= 0xF0 ? static_cast<BYTE>(d & 0x7F) : d);
        p->mt_index++;
        p->tx_mt_device_id = NULL_DEVICE_ADDRESS;
        if (p->mt_index >= p->mt_length) {
            after_write_end(lp, p);
            rpp_port_task_wake(lp);
        } else if (p->device_assign_state == RPP_ASSIGN_SERIAL_ID) {
            p->mt_next_write = TRUE;
        }
        next_cstate(lp, p, 5);
        break;
    }
    default:
        p->cstate = CS_DAT;
        break;
    }
}

} // namespace

std::recursive_mutex &rpp_link_lock(WORD port_idx) {
    return link_locks[port_idx % MAX_RPP_PORT];
}

WORD rpp_port_index(LPORT logical_port) {
    if (logical_port >= QRRPP_LOGICAL_PORTS)
        return 0xFFFF;
    return qrrpp_lport[logical_port].port_idx;
}

void rpp_port_task_wake(LPORT logical_port) {
    if (logical_port >= QRRPP_LOGICAL_PORTS)
        return;
    WORD task = qrrpp_lport[logical_port].main_task_no;
    if (task < 512)
        exec_message_wake(task);
}

void rpp_interrupt(WORD logical_port, WORD interrupt_type, void *) {
    WORD idx = rpp_port_index(logical_port);
    if (idx >= MAX_RPP_PORT)
        return;
    std::lock_guard<std::recursive_mutex> hold(link_locks[idx]);
    RPP_PORT_CTRL *p = &rpp_port_ctrl[idx];
    switch (interrupt_type) {
    case ASYNC_INT_TX:
        count_state(rpp_tx_state, idx, p->cstate);
        transmit(logical_port, p);
        break;
    case ASYNC_INT_RX: {
        count_state(rpp_rx_state, idx, p->cstate);
        BYTE b = 0;
        if (AsyncReceiveChar(logical_port, &b) != 0) {
            if (p->cstate == CS_QIC2 || p->cstate == CS_QIG3)
                receive_failed(logical_port, p);
        } else {
            receive(logical_port, idx, p, b);
        }
        break;
    }
    case ASYNC_INT_RXERROR: {
        count_state(rpp_er_state, idx, p->cstate);
        BYTE dropped;
        AsyncReceiveChar(logical_port, &dropped);
        receive_failed(logical_port, p);
        break;
    }
    default:
        break;
    }
}

void rpp_link_receive(LPORT logical_port, BYTE byte) {
    WORD idx = rpp_port_index(logical_port);
    if (idx >= MAX_RPP_PORT)
        return;
    std::lock_guard<std::recursive_mutex> hold(link_locks[idx]);
    receive(logical_port, idx, &rpp_port_ctrl[idx], byte);
}

void next_cstate(LPORT logical_port, RPP_PORT_CTRL *p, BYTE flag) {
    // The assignment pass: one device on the line that has no address yet is chosen, and the
    // port task writes its serial number and number.
    if (p->q_count >= 10 && p->device_id_assign == NULL_DEVICE_ADDRESS &&
        p->device_assign_state == RPP_ASSIGN_NONE) {
        for (int n = 0; n < MAX_RPP_DEVICE; n++) {
            BYTE d = static_cast<BYTE>((p->next_assign_device_no + n) % MAX_RPP_DEVICE);
            if (p->device_on_port[d] && !p->device_id_assign_flag[d]) {
                p->device_id_assign = d;
                p->next_assign_device_no = static_cast<BYTE>((d + 1) % MAX_RPP_DEVICE);
                rpp_port_task_wake(logical_port);
                flag = 2;
                break;
            }
        }
    }
    // A write whose next byte may go now keeps the line: the bytes of a write to the unassigned
    // address follow each other without a poll in between, or the devices would see a cut text.
    bool write_waits = p->mt_mode == MM_WR && (p->mt_next_write || p->mt_start);
    if ((flag == 1 || flag == 3 || flag == 4) && !rpp_output_pending(p) && !write_waits) {
        for (int n = 0; n < MAX_RPP_DEVICE; n++) {
            WORD d = static_cast<WORD>((p->next_device_no + n) % MAX_RPP_DEVICE);
            if (p->device_on_port[d] && p->device_id_assign_flag[d]) {
                p->next_device_no = static_cast<WORD>((d + 1) % MAX_RPP_DEVICE);
                p->address = static_cast<BYTE>(d);
                p->cstate = CS_QIC;
                p->q_attempt = 0;
                p->q_count++;
                return;
            }
        }
        p->address = NULL_DEVICE_ADDRESS;
        p->cstate = CS_DAT;
        p->q_count = 10;
    }
    if (p->mt_start) {
        p->cstate = CS_DAT;
        return;
    }
    if (p->mt_mode == MM_WR && !rpp_output_pending(p)) {
        if (p->mt_next_write) {
            p->mt_next_write = FALSE;
            p->cstate = CS_DSO;
        } else if (p->cstate == CS_QIC2 || p->cstate == CS_SOG3) {
            p->cstate = CS_QIC;
            p->address = p->mt_device;
            p->q_attempt = 0;
        } else {
            p->cstate = CS_DAT;
        }
        return;
    }
    if (p->mt_mode == MM_RD && !rpp_output_pending(p) && p->cstate == CS_QIG3) {
        p->cstate = CS_QIC;
        p->address = p->mt_device;
        p->q_attempt = 0;
        return;
    }
    p->cstate = CS_DAT;
}

void after_write_end(LPORT, RPP_PORT_CTRL *p) {
    p->check_rw_timeout_flag = 0;
    p->mt_mode = MM_NOP;
    if (p->device_assign_state == RPP_ASSIGN_DEVICE_NO) {
        BYTE d = p->device_id_assign;
        if (d < MAX_RPP_DEVICE) {
            p->device_id_assign_flag[d] = TRUE;
            p->device_online[d] = FALSE;
            p->device_active[d] = FALSE;
        }
        p->device_assign_state = RPP_ASSIGN_NONE;
        p->device_id_assign = NULL_DEVICE_ADDRESS;
        p->q_count = 0;
    }
}

void rpp_port_init() {
    std::lock_guard<std::mutex> hold(user_change);
    memset(rpp_port_ctrl, 0, sizeof rpp_port_ctrl);
    memset(rpp_event, 0, sizeof rpp_event);
    memset(rpp_rx_state, 0, sizeof rpp_rx_state);
    memset(rpp_tx_state, 0, sizeof rpp_tx_state);
    memset(rpp_er_state, 0, sizeof rpp_er_state);
    for (RPP_PORT_CTRL &p : rpp_port_ctrl) {
        p.cstate = CS_DAT;
        p.address = p.last_address = p.out_select = p.tx_mt_device_id = NULL_DEVICE_ADDRESS;
        p.mt_data = nullptr;
        p.req_msg_end_no = -1;
        p.device_id_assign = NULL_DEVICE_ADDRESS;
        p.device_assign_state = RPP_ASSIGN_NONE;
        p.tx_timer_gtick = read_timer_tick();
        p.tx_timer = PC_TX_TIMER_IDLE;
    }
}

void rpp_lock_user_change() {
    user_change.lock();
}

void rpp_unlock_user_change() {
    user_change.unlock();
}

WORD translate_out_data(RPP_PORT_CTRL *, WORD start, WORD end, BYTE *buffer) {
    if (end > MAX_MT_OUT_DATA)
        end = MAX_MT_OUT_DATA;
    for (WORD i = start; i < end; i++) {
        if (buffer[i] < 0xF0)
            continue;
        if (end + 1 > MAX_MT_OUT_DATA)
            return i; // no room for the pair: the frame ends before it
        memmove(buffer + i + 1, buffer + i, end - i);
        buffer[i] = ESC;
        buffer[i + 1] &= 0x7F;
        i++;
        end++;
    }
    return end;
}

WORD set_out_data(RPP_PORT_CTRL *p, BYTE device) {
    BYTE *o = p->out_data;
    BYTE flags = p->mt_nvm ? MF_NVM : 0;
    if (p->mt_length > 1)
        flags |= MF_ADV | MF_REP;
    bool write = p->mt_mode == MM_WR;
    WORD n = 0;
    o[n++] = DSO;
    o[n++] = device;
    o[n++] = SOG;
    o[n++] = 1 << OG_MTF;
    o[n++] = static_cast<BYTE>(flags & ~MF_REP);
    n = translate_out_data(p, 3, n, o);
    WORD second = n;
    o[n++] = SOG;
    BYTE bitmap = write ? 0x4F : 0x47;
    if (flags & MF_REP)
        bitmap |= 1 << OG_MTF;
    o[n++] = bitmap;
    o[n++] = static_cast<BYTE>(p->mt_address);
    o[n++] = static_cast<BYTE>(p->mt_address >> 8);
    o[n++] = static_cast<BYTE>(p->mt_address >> 16);
    p->mt_index = 0;
    if (write) {
        o[n++] = p->mt_data && p->mt_length ? p->mt_data[0] : 0;
        p->mt_index = 1;
    }
    if (flags & MF_REP)
        o[n++] = flags;
    o[n++] = write ? DF_MWR : DF_MRD;
    n = translate_out_data(p, static_cast<WORD>(second + 1), n, o);
    p->out_select = device;
    return n;
}

void rpp_dump(char *buffer, WORD buffer_size, WORD port_idx, WORD device, WORD index,
              WORD data_type) {
    if (!buffer || !buffer_size)
        return;
    buffer[0] = 0;
    if (port_idx >= MAX_RPP_PORT || device >= MAX_RPP_DEVICE || index >= 8 || data_type > 4)
        return;
    // A copy under the user-change lock, so a row never mixes two answers.
    rpp_lock_user_change();
    const RPP_DEVICE_CTRL d = rpp_port_ctrl[port_idx].device_ctrl[device];
    rpp_unlock_user_change();
    const BYTE *row = nullptr;
    switch (data_type) {
    case 0:
        row = d.input_state;
        break;
    case 1:
        row = d.input_trncnt[0][index];
        break;
    case 2:
        row = d.input_trncnt[1][index];
        break;
    case 3:
        row = d.input_change_user_flag[0][index];
        break;
    default:
        row = d.input_change_user_flag[1][index];
        break;
    }
    size_t used = 0;
    for (int i = 0; i < 8; i++)
        used += MySnprintf(buffer + used, buffer_size - used, "%02x ", row[i]);
}

namespace {

// The bounded writer of a dump: appends while there is room and keeps the text terminated.
struct DumpText {
    char *buffer;
    WORD size;
    WORD used = 0;

    template <typename... Args> void add(const char *format, Args... args) {
        if (used + 1 >= size)
            return;
        int n = MySnprintf(buffer + used, static_cast<size_t>(size - used), format, args...);
        if (n > 0)
            used = static_cast<WORD>(std::min<int>(used + n, size - 1));
    }
    void field(const char *name, DWORD value) {
        add("\n%25s: %04x", name, static_cast<unsigned>(value));
    }
    template <typename T> void array(const char *name, const T *values, size_t count) {
        for (size_t i = 0; i < count; i++) {
            if (i % 8 == 0)
                add(i == 0 ? "\n%25s: " : "\n%25s  ", i == 0 ? name : "");
            add("%04x ", static_cast<unsigned>(values[i]));
        }
    }
};

// The line whose record the port dump shows, MAX_RPP_PORT when none.
WORD dumped_port() {
    if (debug_channel_now() < MAX_RPP_PORT)
        return debug_channel_now();
    if (debug_index >= 0 && debug_index < MAX_RPP_PORT)
        return static_cast<WORD>(debug_index);
    return MAX_RPP_PORT;
}

// Line n (from 0) of a text whose lines each begin with '\n'; false past its last line.
bool text_line(const char *text, WORD n, char *buffer, WORD size) {
    const char *at = text;
    for (WORD i = 0; i <= n; i++) {
        at = strchr(at, '\n');
        if (!at)
            return false;
        at++;
    }
    // A line wider than the screen's buffer is cut there, as the screen would cut it.
    size_t length = std::min<size_t>(strcspn(at, "\n"), size - 1);
    memcpy(buffer, at, length);
    buffer[length] = 0;
    return true;
}

} // namespace

WORD rpp_port_dump(char *buffer, WORD buffer_size) {
    if (!buffer || !buffer_size)
        return 0;
    buffer[0] = 0;
    WORD idx = dumped_port();
    if (idx >= MAX_RPP_PORT)
        return 0;
    // A copy under the line's lock, printed after it is let go.
    auto p = std::make_unique<RPP_PORT_CTRL>();
    {
        std::lock_guard<std::recursive_mutex> hold(link_locks[idx]);
        *p = rpp_port_ctrl[idx];
    }
    DumpText t{buffer, buffer_size};
    t.field("port", idx);
    t.field("cstate", p->cstate);
    t.field("t_count", p->t_count);
    t.field("q_time0", p->q_time0);
    t.array("q_time", p->q_time, MAX_RPP_DEVICE);
    t.field("q_count", p->q_count);
    t.field("q_attempt", p->q_attempt);
    t.field("ndr", static_cast<DWORD>(p->ndr));
    t.field("n_count", p->n_count);
    t.field("groups", p->groups);
    t.field("in_index", p->in_index);
    t.field("in_count", p->in_count);
    t.array("in_data", p->in_data, sizeof p->in_data);
    t.field("rx_valid_message", static_cast<DWORD>(p->rx_valid_message));
    t.field("req_msg_start_no", static_cast<DWORD>(p->req_msg_start_no));
    t.field("req_msg_end_no", static_cast<DWORD>(p->req_msg_end_no));
    t.field("current_msg_no", static_cast<DWORD>(p->current_msg_no));
    t.field("mt_mode", p->mt_mode);
    t.field("mt_flag", p->mt_flag);
    t.field("mt_start", static_cast<DWORD>(p->mt_start));
    t.field("mt_device", p->mt_device);
    t.field("mt_nvm", p->mt_nvm);
    t.field("mt_next_write", static_cast<DWORD>(p->mt_next_write));
    t.field("mt_address", p->mt_address);
    t.field("mt_length", p->mt_length);
    t.field("mt_index", p->mt_index);
    t.array("mt_write_data", p->mt_write_data, sizeof p->mt_write_data);
    t.field("mt_total_length", p->mt_total_length);
    t.field("mt_left_length", p->mt_left_length);
    t.array("read_buffer", p->read_buffer, sizeof p->read_buffer);
    t.field("address", p->address);
    t.field("last_address", p->last_address);
    t.field("next_device_no", p->next_device_no);
    t.array("device_id_assign_flag", p->device_id_assign_flag, MAX_RPP_DEVICE);
    t.field("device_id_assign", p->device_id_assign);
    t.array("device_serial_id", p->device_serial_id, sizeof p->device_serial_id);
    t.field("device_assign_state", p->device_assign_state);
    t.field("next_assign_device_no", p->next_assign_device_no);
    t.field("received_char_flag", p->received_char_flag);
    t.field("rw_message_time_count", p->rw_message_time_count);
    t.field("check_rw_timeout_flag", p->check_rw_timeout_flag);
    t.field("tx_mt_device_id", p->tx_mt_device_id);
    t.field("qic_in_tx_mt_flag", p->qic_in_tx_mt_flag);
    t.field("out_index", p->out_index);
    t.field("out_count", p->out_count);
    t.array("out_data", p->out_data, sizeof p->out_data);
    t.field("out_select", p->out_select);
    t.field("memory_tx_get", p->memory_tx_get);
    t.field("memory_tx_put1", p->memory_tx_put1);
    t.field("memory_tx_put2", p->memory_tx_put2);
    t.field("output_tx_get", p->output_tx_get);
    t.field("output_tx_put1", p->output_tx_put1);
    t.field("output_tx_put2", p->output_tx_put2);
    t.field("tx_timer", static_cast<DWORD>(p->tx_timer));
    t.field("tx_timer_gtick", p->tx_timer_gtick);
    t.add("\ndevices: act res onl ofl onPort");
    for (WORD d = 0; d < MAX_RPP_DEVICE; d++)
        t.add("\n%03d: %d   %d   %d   %d   %d", d, p->device_active[d] ? 1 : 0,
              p->device_reset[d] ? 1 : 0, p->device_online[d] ? 1 : 0, p->device_offline[d] ? 1 : 0,
              p->device_on_port[d] ? 1 : 0);
    return t.used;
}

BOOL rpp_debug_line(WORD mode, WORD page, WORD line, char *buffer, WORD size) {
    if (!buffer || !size)
        return FALSE;
    buffer[0] = 0;
    constexpr WORD LINES_A_PAGE = 20;
    if (page >= MAX_RPP_DEVICE) {
        std::vector<char> text(8192);
        rpp_port_dump(text.data(), static_cast<WORD>(text.size()));
        WORD n = static_cast<WORD>((page - MAX_RPP_DEVICE) * LINES_A_PAGE + line);
        return text_line(text.data(), n, buffer, size) ? TRUE : FALSE;
    }
    WORD idx = dumped_port();
    if (idx >= MAX_RPP_PORT || mode > 4)
        return FALSE;
    WORD device = page;
    char row[64];
    if (line == 0) {
        BYTE type, id;
        WORD status;
        {
            std::lock_guard<std::recursive_mutex> hold(link_locks[idx]);
            const RPP_DEVICE_CTRL &d = rpp_port_ctrl[idx].device_ctrl[device];
            type = d.device_type;
            id = d.device_id;
            status = d.device_status;
        }
        MySnprintf(buffer, size, "port %d dev %02d: type=%02x id=%02x status=%04x", idx, device,
                   type, id, status);
        return TRUE;
    }
    if (mode == 0) {
        if (line != 1)
            return FALSE;
        rpp_dump(row, sizeof row, idx, device, 0, 0);
        MySnprintf(buffer, size, "states: %s", row);
        return TRUE;
    }
    if (line > 8)
        return FALSE;
    rpp_dump(row, sizeof row, idx, device, static_cast<WORD>(line - 1), mode);
    MySnprintf(buffer, size, "grp %d: %s", line - 1, row);
    return TRUE;
}
