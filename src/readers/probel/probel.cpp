// The Pro-Bel serial readers: the shared link (rings, message writer, byte handler with the
// receive state machines and acknowledgements, retransmission), the two port tasks (the main
// task reading frames, sending interrogates and takes; the 100 ms timer task retransmitting and
// picking the next output to poll), the status updates into the router model, the takes and
// the option strings. Two drivers share this code, each with its own four records.
#include "readers/probel/probel.h"

#include <cctype>
#include <chrono>
#include <cstring>
#include <strings.h>

#include "cfg/cfgstore.h"
#include "comm/commvar.h"
#include "comm/ports.h"
#include "comm/serial/async.h"
#include "exec/ets.h"
#include "exec/report.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "readers/handlers.h"
#include "readers/readtake.h"
#include "readers/readtask.h"
#include "readers/serline.h"
#include "router/forms.h"
#include "router/lists.h"
#include "router/names.h"
#include "router/routerio.h"
#include "router/take.h"
#include "router/xpt.h"
#include "tally/exp.h"
#include "util/freelist.h"
#include "util/parse.h"
#include "util/snprintf.h"
#include "var/named.h"
#include "var/varhooks.h"

PROBEL_DRIVER probelGRP_driver = {PROBEL_GRP, "PROBEL GRP", {}, {}, 0, {}, {}, FALSE};
PROBEL_DRIVER probelGSP_driver = {PROBEL_GSP, "PROBEL GSP", {}, {}, 0, {}, {}, FALSE};

namespace {

constexpr BYTE DLE = 0x10;
constexpr BYTE STX = 0x02;
constexpr BYTE ETX = 0x03;
constexpr BYTE ACK = 0x06;
constexpr BYTE NAK = 0x15;
constexpr BYTE GSP_SOM = 0xFF;
constexpr BYTE CMD_INTERROGATE = 0x01;
constexpr BYTE CMD_CONNECT = 0x02;
constexpr BYTE CMD_TALLY = 0x03;
constexpr BYTE CMD_CONNECTED = 0x04;
const BYTE probel_message_lengths[5] = {0, 2, 3, 3, 3};

// GRP receive states; GSP uses SOM 0, CMD 1, DATA 2.
constexpr int RXS_IDLE = 0, RXS_SOM = 1, RXS_DATA = 2;
constexpr int GSP_RXS_SOM = 0, GSP_RXS_CMD = 1, GSP_RXS_DATA = 2;

// Acknowledgement states of the GRP transmitter.
constexpr int8_t ACK_NONE = 0, ACK_DUE = 22, NAK_DUE = 37, ACK_NEXT = 6, NAK_NEXT = 21,
                 ACK_SENT = 43;

constexpr WORD NO_RECORD = 0xFFFF;
constexpr WORD NULL_USER = 8;
constexpr int32_t REFRESH_FAST = 250, REFRESH_TIME = 500;
constexpr int32_t TAKE_HOLD_MS = 1000;
constexpr WORD probel_take_mode = ROCC_RETAKE;
constexpr WORD probel_take_timeout = 3000;
constexpr int32_t LINK_MS = 4000;
constexpr int TX_SENDS = 5;
constexpr const char *DEFAULT_FORMAT = "9600/8/n/1";

void count(PROBEL_DRIVER *d, BYTE event) {
    __atomic_fetch_add(&d->probela_event[event], 1, __ATOMIC_RELAXED);
}

int next(int position, int size) {
    return (position + 1) % size;
}

int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

BOOL running(const PROBEL_PORT *p) {
    return __atomic_load_n(&p->run, __ATOMIC_ACQUIRE);
}

BOOL debug_on(const PROBEL_PORT *p) {
    return debug_channel_now() == p->logical_port;
}

void debug_bytes(const PROBEL_PORT *p, const char *what, const BYTE *bytes, int n, int size) {
    if (!debug_on(p))
        return;
    dbg_printf("\nPRB[%02d] %s: ", p->logical_port, what);
    for (int i = 0; i < n; i++)
        dbg_printf("%02X ", bytes[i % size]);
}

struct port_lock {
    explicit port_lock(PROBEL_PORT *p) : p_(p) { EnterCriticalSection(&p_->cs); }
    ~port_lock() { LeaveCriticalSection(&p_->cs); }
    port_lock(const port_lock &) = delete;
    port_lock &operator=(const port_lock &) = delete;
    PROBEL_PORT *p_;
};

// ---- Transmit side ----

// One message as a complete frame of the dialect into the transmit ring; a ring too full for
// the whole frame drops it and leaves the ring as it was. Under the port lock.
BOOL tx_write(PROBEL_DRIVER *d, PROBEL_PORT *p, const BYTE *message, int bytecount) {
    int saved_put1 = p->tx_put1, saved_put2 = p->tx_put2;
    int put = p->tx_put1;
    BOOL fits = TRUE;
    auto put_byte = [&](BYTE b) {
        if (!fits)
            return;
        int n = next(put, MAX_TX);
        if (n == p->tx_get1) {
            fits = FALSE;
            return;
        }
        put = n;
        p->tx_buf[put] = b;
    };
    p->tx_put2 = next(put, MAX_TX);
    BYTE sum = 0;
    if (d->dialect == PROBEL_GRP) {
        put_byte(DLE);
        put_byte(STX);
        for (int i = 0; i < bytecount; i++) {
            put_byte(message[i]);
            if (message[i] == DLE)
                put_byte(DLE);
            sum = static_cast<BYTE>(sum + message[i]);
        }
        BYTE btc = static_cast<BYTE>(bytecount);
        sum = static_cast<BYTE>(sum + btc);
        BYTE checksum = static_cast<BYTE>(-sum);
        put_byte(btc);
        if (btc == DLE)
            put_byte(DLE);
        put_byte(checksum);
        if (checksum == DLE)
            put_byte(DLE);
        put_byte(DLE);
        put_byte(ETX);
    } else {
        put_byte(GSP_SOM);
        for (int i = 0; i < bytecount; i++) {
            put_byte(message[i]);
            sum = static_cast<BYTE>(sum + message[i]);
        }
        put_byte(static_cast<BYTE>(-sum & 0x7F));
    }
    if (!fits) {
        p->tx_put1 = saved_put1;
        p->tx_put2 = saved_put2;
        count(d, EV_TX_FULL);
        return FALSE;
    }
    p->tx_put1 = put;
    return TRUE;
}

// Writes one message and starts its transmission: five sends at most, one a second. Under the
// port lock; the callers send only with nothing awaited, so the ring starts empty.
BOOL send_message(PROBEL_DRIVER *d, PROBEL_PORT *p, const BYTE *message, int bytecount) {
    if (!tx_write(d, p, message, bytecount))
        return FALSE;
    if (debug_on(p)) {
        int n = (p->tx_put1 - p->tx_put2 + MAX_TX) % MAX_TX + 1;
        int first = p->tx_put2;
        dbg_printf("\nPRB[%02d] TX: ", p->logical_port);
        for (int i = 0; i < n; i++)
            dbg_printf("%02X ", p->tx_buf[(first + i) % MAX_TX]);
    }
    p->tx_retry = TX_SENDS;
    p->tx_timer = TX_TIME;
    p->tx_get1 = next(p->tx_get1, MAX_TX);
    AsyncSendChar(p->logical_port, p->tx_buf[p->tx_get1]);
    AsyncEnableInterrupt(p->logical_port, ASYNC_ENABLE_TX, ASYNC_ENABLE_TX);
    return TRUE;
}

// DLE ACK or DLE NAK: at once when the ring is empty, else once it has drained. Under the lock.
void send_acknowledge(PROBEL_PORT *p, BOOL good) {
    if (p->tx_get1 == p->tx_put1) {
        AsyncSendChar(p->logical_port, DLE);
        AsyncEnableInterrupt(p->logical_port, ASYNC_ENABLE_TX, ASYNC_ENABLE_TX);
        p->tx_ack = good ? ACK_NEXT : NAK_NEXT;
    } else {
        p->tx_ack = good ? ACK_DUE : NAK_DUE;
    }
}

// Transmitter ready: the next ring byte, else the acknowledgement sequence.
void tx_ready(PROBEL_DRIVER *d, PROBEL_PORT *p, LPORT lp) {
    port_lock lock(p);
    if (p->tx_get1 != p->tx_put1) {
        p->tx_get1 = next(p->tx_get1, MAX_TX);
        AsyncSendChar(lp, p->tx_buf[p->tx_get1]);
        return;
    }
    if (d->dialect == PROBEL_GSP) {
        AsyncEnableInterrupt(lp, ASYNC_ENABLE_TX, 0);
        return;
    }
    switch (p->tx_ack) {
    case ACK_DUE:
        AsyncSendChar(lp, DLE);
        p->tx_ack = ACK_NEXT;
        break;
    case NAK_DUE:
        AsyncSendChar(lp, DLE);
        p->tx_ack = NAK_NEXT;
        break;
    case ACK_NEXT:
        AsyncSendChar(lp, ACK);
        p->tx_ack = ACK_SENT;
        break;
    case NAK_NEXT:
        AsyncSendChar(lp, NAK);
        p->tx_ack = ACK_SENT;
        break;
    case ACK_SENT:
        AsyncEnableInterrupt(lp, ASYNC_ENABLE_TX, 0);
        p->tx_ack = ACK_NONE;
        break;
    default:
        AsyncEnableInterrupt(lp, ASYNC_ENABLE_TX, 0);
        break;
    }
}

// One 100 ms tick of the GRP retransmission. Under the port lock.
void retransmit_step(PROBEL_DRIVER *d, PROBEL_PORT *p) {
    if (p->tx_timer <= 0)
        return;
    p->tx_timer -= PROBEL_TIMER;
    if (p->tx_timer > 0)
        return;
    p->tx_timer = 0;
    if (--p->tx_retry > 0) {
        count(d, EV_RETRY);
        p->tx_timer = TX_TIME;
        p->tx_get1 = p->tx_put2;
        AsyncSendChar(p->logical_port, p->tx_buf[p->tx_get1]);
        AsyncEnableInterrupt(p->logical_port, ASYNC_ENABLE_TX, ASYNC_ENABLE_TX);
        return;
    }
    count(d, EV_ABANDONED);
    p->tx_put2 = p->tx_get1 = p->tx_put1;
    // A connect given up on is never reported: its pending take must not block the port.
    p->take_abandoned = TRUE;
}

// ---- Receive side (the byte handler's thread only, but for the acknowledgements) ----

void discard_frame(PROBEL_DRIVER *d, PROBEL_PORT *p) {
    p->rx_put1 = p->rx_old_put;
    p->rx_state = d->dialect == PROBEL_GRP ? RXS_SOM : GSP_RXS_SOM;
}

void start_frame(PROBEL_PORT *p) {
    p->rx_old_put = p->rx_put1;
    p->rx_checksum = 0;
    p->rx_upcount = 0;
    p->rx_put1 = next(p->rx_put1, MAX_RX);
    p->rx_bcpos = p->rx_put1;
}

// FALSE when the ring is full: the frame in progress is then discarded.
BOOL store(PROBEL_DRIVER *d, PROBEL_PORT *p, BYTE b) {
    int n = next(p->rx_put1, MAX_RX);
    if (n == __atomic_load_n(&p->rx_get, __ATOMIC_ACQUIRE) || n == p->rx_bcpos) {
        count(d, EV_RX_FULL);
        discard_frame(d, p);
        return FALSE;
    }
    p->rx_put1 = n;
    p->rx_buf[n] = b;
    p->rx_checksum = static_cast<BYTE>(p->rx_checksum + b);
    p->rx_upcount++;
    return TRUE;
}

void commit(PROBEL_PORT *p, BYTE frame_count) {
    p->rx_buf[p->rx_bcpos] = frame_count;
    __atomic_store_n(&p->rx_put2, p->rx_put1, __ATOMIC_RELEASE);
}

void acknowledgement_received(PROBEL_DRIVER *d, PROBEL_PORT *p, BYTE b) {
    port_lock lock(p);
    count(d, b == ACK ? EV_ACK : EV_NAK);
    if (p->tx_timer != 0) {
        if (b == ACK)
            p->tx_timer = 0;
        return;
    }
    if (p->rx_state == RXS_DATA)
        discard_frame(d, p);
    p->rx_state = RXS_SOM;
}

// DLE ETX: the frame checked, committed and acknowledged, or discarded and refused.
BOOL end_frame(PROBEL_DRIVER *d, PROBEL_PORT *p) {
    int btc_pos = (p->rx_put1 - 1 + MAX_RX) % MAX_RX;
    int btc = p->rx_upcount >= 2 ? p->rx_buf[btc_pos] : -1;
    BOOL good = FALSE;
    if (btc < 1 || p->rx_upcount - 2 != btc)
        count(d, EV_BAD_COUNT);
    else if (p->rx_checksum != 0)
        count(d, EV_BAD_CHECKSUM);
    else
        good = TRUE;
    if (good) {
        p->rx_put1 = (p->rx_put1 - 2 + MAX_RX) % MAX_RX;
        commit(p, static_cast<BYTE>(btc));
        p->rx_state = RXS_SOM;
        count(d, EV_RX_GOOD);
    } else {
        discard_frame(d, p);
    }
    port_lock lock(p);
    send_acknowledge(p, good);
    return good;
}

BOOL grp_rx_byte(PROBEL_DRIVER *d, PROBEL_PORT *p, BYTE b) {
    BOOL after_dle = p->rx_prev == DLE;
    BOOL committed = FALSE;
    switch (p->rx_state) {
    case RXS_SOM:
        if (after_dle) {
            if (b == STX) {
                start_frame(p);
                p->rx_state = RXS_DATA;
            } else if (b == ACK || b == NAK) {
                acknowledgement_received(d, p, b);
            }
        }
        break;
    case RXS_DATA:
        if (after_dle) {
            if (b == DLE)
                store(d, p, DLE);
            else if (b == ETX)
                committed = end_frame(d, p);
            else if (b == ACK || b == NAK)
                acknowledgement_received(d, p, b);
            else {
                count(d, EV_MISPLACED);
                discard_frame(d, p);
            }
        } else if (b != DLE) {
            store(d, p, b);
        }
        break;
    default: // idle after set-up: the first byte only wakes the receiver
        p->rx_state = RXS_SOM;
        break;
    }
    p->rx_prev = after_dle && b == DLE ? 0 : b;
    return committed;
}

BOOL gsp_rx_byte(PROBEL_DRIVER *d, PROBEL_PORT *p, BYTE b) {
    switch (p->rx_state) {
    case GSP_RXS_CMD:
        if (b >= CMD_INTERROGATE && b <= CMD_CONNECTED) {
            p->rx_dncount = probel_message_lengths[b];
            if (store(d, p, b))
                p->rx_state = GSP_RXS_DATA;
        } else {
            count(d, EV_BAD_COMMAND);
            discard_frame(d, p);
        }
        return FALSE;
    case GSP_RXS_DATA:
        if (p->rx_dncount > 0) {
            if (store(d, p, b))
                p->rx_dncount--;
            return FALSE;
        }
        p->rx_state = GSP_RXS_SOM;
        if ((p->rx_checksum + b) & 0x7F) {
            count(d, EV_BAD_CHECKSUM);
            discard_frame(d, p);
            return FALSE;
        }
        count(d, EV_RX_GOOD);
        commit(p, static_cast<BYTE>(p->rx_upcount));
        return TRUE;
    default:
        if (b == GSP_SOM) {
            start_frame(p);
            p->rx_state = GSP_RXS_CMD;
        }
        return FALSE;
    }
}

void rx_restart_check(PROBEL_DRIVER *d, PROBEL_PORT *p) {
    if (!__atomic_exchange_n(&p->rx_restart, FALSE, __ATOMIC_ACQ_REL))
        return;
    p->rx_state = d->dialect == PROBEL_GRP ? RXS_IDLE : GSP_RXS_SOM;
    p->rx_prev = 0;
    p->rx_upcount = p->rx_dncount = 0;
    p->rx_checksum = 0;
    p->rx_put1 = p->rx_old_put = p->rx_bcpos = __atomic_load_n(&p->rx_put2, __ATOMIC_ACQUIRE);
}

void line_error(PROBEL_DRIVER *d, PROBEL_PORT *p) {
    rx_restart_check(d, p);
    count(d, EV_LINE_ERROR);
    if (p->rx_state != RXS_IDLE || d->dialect == PROBEL_GSP)
        discard_frame(d, p);
    p->rx_prev = 0;
}

void probel_interrupt(PROBEL_DRIVER *d, WORD logical_port, WORD type) {
    PROBEL_PORT *p = probel_port_of(d, logical_port);
    switch (type) {
    case ASYNC_INT_MODEM:
        AsyncGetPortStatus(logical_port, PSR_FLOW);
        return;
    case ASYNC_INT_RXERROR: {
        BYTE b = 0;
        AsyncReceiveChar(logical_port, &b);
        return;
    }
    case ASYNC_INT_TX:
        if (!p) {
            AsyncEnableInterrupt(logical_port, ASYNC_ENABLE_TX, 0);
            return;
        }
        tx_ready(d, p, logical_port);
        return;
    case ASYNC_INT_RX: {
        BYTE b = 0;
        int error = AsyncReceiveChar(logical_port, &b);
        // A byte can still come in while the port's record is being removed: it goes.
        if (!p) {
            dbg_printf("\n%s: interrupt on unused port %d ", "probel_interrupt", logical_port);
            return;
        }
        if (error != 0) {
            line_error(d, p);
            return;
        }
        if (probel_rx_byte(d, p, b)) {
            MAILBOX_DATA datum = {};
            exec_mailbox_post(&datum, &p->rx_rdy);
        }
        return;
    }
    default:
        report_error(ERR_FATAL, "");
        return;
    }
}

// ---- Router model ----

BOOL is_number(const char *text, int *value) {
    if (!text[0])
        return FALSE;
    long v = 0;
    for (const char *c = text; *c; c++) {
        if (!isdigit(static_cast<unsigned char>(*c)))
            return FALSE;
        v = v * 10 + (*c - '0');
        if (v > 0xFFFF)
            return FALSE;
    }
    *value = static_cast<int>(v);
    return TRUE;
}

void take_remove_at(PROBEL_PORT *p, WORD i) {
    p->takes[i] = p->takes[--p->take_count];
}

void take_confirm(PROBEL_PORT *p, int8_t level, int32_t output) {
    port_lock lock(p);
    for (WORD i = 0; i < p->take_count; i++)
        if (p->takes[i].level == level && p->takes[i].output == output) {
            take_remove_at(p, i);
            return;
        }
}

// One report under one pair of names: the output's crosspoint written, the input made when new.
void apply_report(PROBEL_PORT *p, const char *output_name, const char *input_name, int8_t key_level,
                  int32_t destination) {
    MEMIDX router = static_cast<MEMIDX>(p->device_index);
    // Kept as found: making the input raises the router's events, and a record made at the
    // output's index meanwhile is not written.
    const ROUTER_KEPT output = reader_output_kept(router, output_name, NT_SECONDARY);
    if (output.index == NULL_MEMIDX) {
        if (debug_on(p) && (debug_output_verbosity & 2))
            dbg_printf("\nprobel stsupd: %s not configured ", output_name);
        return;
    }
    take_confirm(p, key_level, destination);
    create_router_input(router, input_name, NT_SECONDARY, CM_CREATE_NEW, NULL_MEMIDX);
    if (router_update2(router, output, NT_SECONDARY, TRUE, FALSE, 1, input_name))
        router_tally_calc_post(TEO_STATUS_CHANGE);
    if (debug_on(p) && (debug_output_verbosity & 2))
        dbg_printf("\nprobel stsupd: %s %s ", output_name, input_name);
}

void probel_status_update(PROBEL_PORT *p, int destination, int source, int matrix, int level) {
    int8_t m = static_cast<int8_t>(matrix + p->mtx_offset);
    int8_t l = static_cast<int8_t>(level + p->lvl_offset);
    int32_t dst = destination + p->io_offset, src = source + p->io_offset;
    char output_name[32], input_name[32];
    int8_t key = 0;
    if (matrix < 0 || level < 0 || static_cast<BYTE>(m) == 0xFF || static_cast<BYTE>(l) == 0xFF) {
        MySnprintf(output_name, sizeof output_name, "%03d", dst);
        MySnprintf(input_name, sizeof input_name, "%03d", src);
    } else {
        int tag = m * 16 + l;
        key = static_cast<int8_t>(tag);
        MySnprintf(output_name, sizeof output_name, "%03d[%d]", dst, tag);
        MySnprintf(input_name, sizeof input_name, "%03d[%d]", src, tag);
    }
    apply_report(p, output_name, input_name, key, dst);
}

void probel_status_update2(PROBEL_PORT *p, int destination, int source, BOOL use_level) {
    int32_t dst = destination + p->io_offset, src = source + p->io_offset;
    char output_name[32], input_name[32];
    MySnprintf(output_name, sizeof output_name, use_level ? "%03d[1]" : "%03d", dst);
    MySnprintf(input_name, sizeof input_name, use_level ? "%03d[1]" : "%03d", src);
    apply_report(p, output_name, input_name, use_level ? 1 : 0, dst);
}

// The next output to poll: its number and tag as named, offsets included. An output whose name
// is no number, or whose number falls outside the wire's range after the offsets, is skipped.
BOOL get_next_refresh_bus(PROBEL_DRIVER *d, PROBEL_PORT *p, int *destination, int8_t *matrix,
                          int8_t *level) {
    MEMIDX router = static_cast<MEMIDX>(p->device_index);
    MEMIDX output = router_output_next(p->oplist_handle, router);
    if (output == NULL_MEMIDX)
        return FALSE;
    char name[81] = "";
    if (!get_router_output_name(router, name, sizeof name, NT_SECONDARY, output))
        return FALSE;
    char number[81] = "", tag_text[81] = "";
    BOOL tagged = extract_levelname(number, sizeof number, tag_text, sizeof tag_text, name);
    int bus = 0, tag = 0;
    if (!is_number(number, &bus) || (tagged && !is_number(tag_text, &tag))) {
        count(d, EV_RANGE);
        return FALSE;
    }
    int wire = bus - p->io_offset;
    if (wire < 0 || wire >= MAX_PROBEL_BUS) {
        count(d, EV_RANGE);
        return FALSE;
    }
    *destination = bus;
    *matrix = static_cast<int8_t>(tagged ? tag / 16 : 0);
    *level = static_cast<int8_t>(tagged ? tag % 16 : 0);
    return TRUE;
}

// ---- Takes ----

void probel_take_execute(PROBEL_DRIVER *d, WORD lport, MEMIDX router, MEMIDX output, WORD count_in,
                         const MEMIDX *inputs) {
    PROBEL_PORT *p = probel_port_of(d, lport);
    if (!p) {
        std_printf("\nPBL[%d] take execute failed: port not set up", lport);
        return;
    }
    if (count_in == 0 || !inputs)
        return;
    WORD out_number = 0, tag = 0, in_number = 0;
    if (!get_router_numeric_output_and_level(router, output, NT_SECONDARY, &out_number, &tag) ||
        !get_router_numeric_input_and_level(router, inputs[0], NT_SECONDARY, &in_number, nullptr))
        return;
    port_lock lock(p);
    int destination = out_number ? out_number - p->io_offset : 0;
    int source = in_number ? in_number - p->io_offset : 0;
    if (destination < 0 || destination >= MAX_PROBEL_BUS || source < 0 ||
        source >= MAX_PROBEL_BUS || tag > 0xFF) {
        char text[96];
        MySnprintf(text, sizeof text, "%s: take of %d to %d[%d] outside the router's numbers",
                   d->name, in_number, out_number, tag);
        report_error(ERR_WARNING, text);
        return;
    }
    // Sent only on a quiet link, so that the connect is the message awaited.
    if (p->tx_timer != 0 || p->tx_ack != 0 || p->tx_get1 != p->tx_put1 ||
        p->take_count >= PROBEL_TAKES) {
        if (debug_on(p))
            dbg_printf("\nprbl take deferred: link busy ");
        return;
    }
    p->takes[p->take_count++] = {static_cast<int8_t>(tag), static_cast<int32_t>(out_number),
                                 now_ms()};
    if (debug_on(p) && (debug_output_verbosity & 4))
        dbg_printf("\ntakeobj %d[%d] created ", out_number, tag);
    BYTE ml = static_cast<BYTE>(((tag / 16 - p->mtx_offset) * 16 + (tag % 16 - p->lvl_offset)));
    BYTE multiplier = static_cast<BYTE>(((destination / 128) << 4) | (source / 128));
    BYTE message[5];
    int n = 0;
    message[n++] = CMD_CONNECT;
    if (d->dialect == PROBEL_GRP)
        message[n++] = ml;
    message[n++] = multiplier;
    message[n++] = static_cast<BYTE>(destination % 128);
    message[n++] = static_cast<BYTE>(source % 128);
    p->tx_take_timer = TAKE_HOLD_MS;
    send_message(d, p, message, n);
}

// Whether a take is pending; one ended by the take time-out or given up on by the link goes.
BOOL take_pending(PROBEL_DRIVER *d, PROBEL_PORT *p) {
    port_lock lock(p);
    int64_t now = now_ms();
    BOOL abandoned = p->take_abandoned;
    p->take_abandoned = FALSE;
    for (WORD i = 0; i < p->take_count;)
        if (abandoned || now - p->takes[i].made_ms >= probel_take_timeout) {
            count(d, EV_TAKE_ENDED);
            take_remove_at(p, i);
        } else {
            i++;
        }
    return p->take_count > 0;
}

BOOL probel_take_check(PROBEL_DRIVER *d, PROBEL_PORT *p, int32_t elapsed,
                       ROC_TAKE_EVENT_PARAM take_event) {
    {
        port_lock lock(p);
        if (p->tx_timer > 0 || p->tx_ack != 0) {
            if (debug_on(p) && (debug_output_verbosity & 4))
                dbg_printf(p->tx_timer > 0 ? "\nprobel_take_check exit1 "
                                           : "\nprobel_take_check exit2 ");
            return FALSE;
        }
        p->tx_take_timer = p->tx_take_timer > elapsed ? p->tx_take_timer - elapsed : 0;
    }
    MEMIDX router = static_cast<MEMIDX>(p->device_index);
    if (p->ctrl_oplist_handle == NULL_USER || take_pending(d, p))
        return TRUE;
    reader_take_walk(p->logical_port, router, p->ctrl_oplist_handle, probel_take_mode,
                     probel_take_timeout, take_event, [d, p] { return take_pending(d, p); });
    return TRUE;
}

// ---- Services of the main task ----

void probel_tx_service(PROBEL_DRIVER *d, PROBEL_PORT *p, int32_t elapsed) {
    if (p->tx_bgnd > 0) {
        p->tx_bgnd = p->tx_bgnd > elapsed ? p->tx_bgnd - elapsed : 0;
        if (p->tx_bgnd > 0)
            return;
    }
    p->tx_bgnd = 500;
    port_lock lock(p);
    if (p->tx_take_timer != 0 || p->tx_timer != 0 || p->tx_ack != 0 || p->refresh_bus < 0)
        return;
    int destination = p->refresh_bus - p->io_offset;
    BYTE message[4];
    int n = 0;
    message[n++] = CMD_INTERROGATE;
    if (d->dialect == PROBEL_GRP)
        message[n++] = static_cast<BYTE>((p->refresh_matrix - p->mtx_offset) * 16 +
                                         (p->refresh_level - p->lvl_offset));
    message[n++] = static_cast<BYTE>((destination / 128) << 4);
    message[n++] = static_cast<BYTE>(destination % 128);
    if (debug_on(p))
        dbg_printf("\nPRB[%02d] interrogate %d (%d) ", p->logical_port, p->refresh_bus,
                   destination);
    p->refresh_bus = -1;
    send_message(d, p, message, n);
}

// ---- Tasks ----

BOOL setup_wait(PROBEL_PORT *p) {
    BOOL started = TRUE;
    for (HANDLE h : cfg_setup_wait_ctrl)
        while (started && running(p) && WaitForSingleObject(h, 50) != WAIT_OBJECT_0)
            started = running(p);
    return started && running(p);
}

PROBEL_PORT *task_port(PROBEL_DRIVER *d, USER_PTR arg) {
    PROBEL_PORT *p =
        arg >= 0 && arg < PROBEL_LPORTS ? probel_port_of(d, static_cast<LPORT>(arg)) : nullptr;
    if (!p)
        report_error(ERR_FATAL, "");
    return p;
}

DWORD probel_task(PROBEL_DRIVER *d, USER_PTR arg, ROC_TAKE_EVENT_PARAM take_event) {
    PROBEL_PORT *p = task_port(d, arg);
    if (!p)
        return 0;
    if (setup_wait(p)) {
        int32_t t = 0;
        while (running(p)) {
            MAILBOX_DATA datum;
            int32_t waited = 0;
            RET_CODE r = exec_mailbox_pend2(&datum, &p->rx_rdy, 100, &waited);
            if (!running(p))
                break;
            if (waited < 0)
                waited = 0;
            if (r == EXEC_RET_TIMEOUT) {
                probel_take_check(d, p, t, take_event);
                probel_tx_service(d, p, t);
                t += waited;
            } else {
                t += waited;
                probel_rx_service(d, p);
                probel_take_check(d, p, t, take_event);
                t = 0;
            }
            if (exec_task_return(__atomic_load_n(&p->main_task_no, __ATOMIC_ACQUIRE)))
                break;
        }
    }
    reader_task_finish(&p->main_task_no);
}

void poll_step(PROBEL_DRIVER *d, PROBEL_PORT *p) {
    int destination = -1;
    int8_t matrix = -1, level = -1;
    if (get_next_refresh_bus(d, p, &destination, &matrix, &level)) {
        port_lock lock(p);
        // A message may have gone out since the timer task found the link quiet: a poll queued
        // now would wait behind it and go after its last retry or its giving up, for an output
        // that may be gone by then. This output is asked in the next cycle instead.
        if (p->tx_take_timer != 0 || p->tx_timer != 0) {
            p->refresh_timer = p->tx_period;
            return;
        }
        p->refresh_bus = destination;
        p->refresh_matrix = matrix;
        p->refresh_level = level;
        int32_t code = ((matrix - p->mtx_offset) * 16 + (level - p->lvl_offset)) * 1024 +
                       (destination - p->io_offset);
        if (p->request_count == -1)
            p->request_count = code;
        else if (p->request_count == code)
            p->tx_period = REFRESH_TIME;
        MAILBOX_DATA datum = {};
        exec_mailbox_post(&datum, &p->rx_rdy);
    }
    p->refresh_timer = p->tx_period;
}

DWORD probel_timer_task(PROBEL_DRIVER *d, USER_PTR arg, COMM_PARAMSET_FNC options) {
    PROBEL_PORT *p = task_port(d, arg);
    if (!p)
        return 0;
    if (setup_wait(p)) {
        while (running(p)) {
            MAILBOX_DATA datum;
            exec_mailbox_pend(&datum, &p->tm_rdy, PROBEL_TIMER);
            if (!running(p))
                break;
            BOOL held;
            {
                port_lock lock(p);
                if (d->dialect == PROBEL_GRP)
                    retransmit_step(d, p);
                else
                    p->tx_timer = p->tx_ack = 0;
                held = p->tx_take_timer != 0 || p->tx_timer != 0;
            }
            if (held) {
                p->refresh_timer = p->tx_period;
            } else if (p->refresh_timer > 0) {
                p->refresh_timer -= PROBEL_TIMER;
                if (p->refresh_timer <= 0) {
                    poll_step(d, p);
                    const char *text = comm_paramset_request3(p->logical_port);
                    if (text)
                        options(p->logical_port, text);
                }
            }
            if (exec_task_return(__atomic_load_n(&p->tx_task_no, __ATOMIC_ACQUIRE)))
                break;
        }
    }
    TASKHDL task = __atomic_load_n(&p->tx_task_no, __ATOMIC_ACQUIRE);
    __atomic_store_n(&p->tx_task_no, NULL_TASK, __ATOMIC_RELEASE);
    exec_task_terminate(task);
    return 0;
}

DWORD probelGRP_task(USER_PTR arg) {
    return probel_task(&probelGRP_driver, arg, probelGRP_take_event);
}
DWORD probelGSP_task(USER_PTR arg) {
    return probel_task(&probelGSP_driver, arg, probelGSP_take_event);
}
DWORD probelGRP_timer_task(USER_PTR arg) {
    return probel_timer_task(&probelGRP_driver, arg, probelGRP_paramset_fnc);
}
DWORD probelGSP_timer_task(USER_PTR arg) {
    return probel_timer_task(&probelGSP_driver, arg, probelGSP_paramset_fnc);
}

// ---- Options ----

void probel_paramset(PROBEL_DRIVER *d, LPORT logical_port, const char *text) {
    PROBEL_PORT *p = probel_port_of(d, logical_port);
    if (!p || !text || strncasecmp(text, "PRBL", 4) != 0)
        return;
    port_lock lock(p);
    p->offset_override = TRUE;
    if (!text[4])
        return;
    const char *c = text + 5;
    static const char *const keys[3] = {"io_offset", "lvl_offset", "mtx_offset"};
    static const char *const vars[3] = {"PRBL_IOOFFSET(%d)", "PRBL_LVLOFFSET(%d)",
                                        "PRBL_MTXOFFSET(%d)"};
    while (*c) {
        int key = -1;
        for (int k = 0; k < 3 && key < 0; k++)
            if (strncasecmp(c, keys[k], strlen(keys[k])) == 0)
                key = k;
        if (key >= 0) {
            c += strlen(keys[key]);
            while (*c == ' ' || *c == '=')
                c++;
            int sign = 1;
            if (*c == '+' || *c == '-')
                sign = *c++ == '-' ? -1 : 1;
            long value = 0;
            while (isdigit(static_cast<unsigned char>(*c))) {
                if (value < 0x7FFFFFF)
                    value = value * 10 + (*c - '0');
                c++;
            }
            long offset = sign * value;
            if (key == 0)
                p->io_offset = static_cast<int32_t>(offset);
            else if (key == 1)
                p->lvl_offset = static_cast<int8_t>(offset);
            else
                p->mtx_offset = static_cast<int8_t>(offset);
            long shown = key == 0 ? p->io_offset : key == 1 ? p->lvl_offset : p->mtx_offset;
            char name[32];
            MySnprintf(name, sizeof name, vars[key], logical_port);
            glbvar_printf(name, "%ld", shown);
        } else {
            c++; // a key not known: passed over letter by letter
        }
        while (*c && !isalpha(static_cast<unsigned char>(*c)))
            c++;
    }
}

// ---- Slots ----

void record_clear(PROBEL_PORT *p) {
    __atomic_store_n(&p->main_task_no, NULL_TASK, __ATOMIC_RELEASE);
    __atomic_store_n(&p->tx_task_no, NULL_TASK, __ATOMIC_RELEASE);
    __atomic_store_n(&p->run, FALSE, __ATOMIC_RELEASE);
    // The byte handler reads the port under the port lock while it acknowledges a frame.
    port_lock lock(p);
    p->comled_handle = NULL_COMLED_HANDLE;
    p->oplist_handle = p->ctrl_oplist_handle = NULL_USER;
    p->device_index = NULL_MEMIDX;
    p->logical_port = 0xFFFF;
    p->take_count = 0;
    p->take_abandoned = FALSE;
}

BOOL probel_init(PROBEL_DRIVER *d) {
    if (!d->made) {
        for (PROBEL_PORT &p : d->probel_port_ctrl) {
            exec_mailbox_setup(&p.rx_rdy);
            exec_mailbox_setup(&p.tm_rdy);
            InitializeCriticalSection(&p.cs, 0);
            exec_set_cs_debug_name(&p.cs, __FILE__, __LINE__);
            p.ready = TRUE;
        }
        d->made = TRUE;
    }
    free_list_reset(d->probelprtfreelist, d->probelprttop);
    for (WORD i = 0; i < MAX_PROBEL_PORT; i++) {
        PROBEL_PORT &p = d->probel_port_ctrl[i];
        record_clear(&p);
        p.io_offset = 1;
        p.lvl_offset = 1;
        p.mtx_offset = 0;
        p.offset_override = FALSE;
    }
    for (WORD &record : d->probel_port_by_logical_port)
        __atomic_store_n(&record, NO_RECORD, __ATOMIC_RELEASE);
    return TRUE;
}

struct ROW_OFFSETS {
    WORD row;
    int32_t io;
    int8_t lvl, mtx;
};
const ROW_OFFSETS row_offsets[] = {{RM_PROBSYS3A, 1, 1, 0},
                                   {RM_PROBSYS2, 1, 0, -1},
                                   {RM_PROBAUR, 1, 1, 0},
                                   {RM_PROBFRW, 1, 1, 0},
                                   {RM_PROBKX, 1, 0, 0}};

BOOL probel_setup(PROBEL_DRIVER *d, WORD row, LPORT logical_port, const char *format,
                  DEVIDX device_index, BOOL first_device) {
    if (logical_port >= PROBEL_LPORTS) {
        report_error(ERR_FATAL, "");
        return FALSE;
    }
    MEMIDX router = static_cast<MEMIDX>(device_index);
    char router_name[21] = "";
    get_router_name(router_name, sizeof router_name, router);
    char text[96];
    if (!first_device || probel_port_of(d, logical_port)) {
        MySnprintf(text, sizeof text, "%s: one router per port, %s not read", d->name, router_name);
        report_error(ERR_WARNING, text);
        return TRUE;
    }
    lockw_logical_port(row, logical_port);
    if (d->probelprttop == 0) {
        // Refused, not deleted: the stored record stays and the port is left alone.
        unlockw_logical_port(row, logical_port);
        MySnprintf(text, sizeof text, "%s: no port record free for router %s", d->name,
                   router_name);
        report_error(ERR_WARNING, text);
        return TRUE;
    }
    const char *line = reader_own_line(logical_port, reader_line_feedback);
    if (!line)
        line = format && format[0] ? format : DEFAULT_FORMAT;
    WORD record = d->probelprtfreelist[--d->probelprttop];
    PROBEL_PORT *p = &d->probel_port_ctrl[record];
    record_clear(p);
    p->logical_port = logical_port;
    if (d->dialect == PROBEL_GRP && !p->offset_override)
        for (const ROW_OFFSETS &o : row_offsets)
            if (o.row == row) {
                p->io_offset = o.io;
                p->lvl_offset = o.lvl;
                p->mtx_offset = o.mtx;
            }
    probel_link_reset(d, p);
    for (BYTE &counter : d->probela_event)
        __atomic_store_n(&counter, 0, __ATOMIC_RELAXED);
    p->ctrl_oplist_handle = router_ctrl_output_list_register(router);
    p->oplist_handle = router_output_list_register(router);
    if (p->oplist_handle == NULL_USER || p->ctrl_oplist_handle == NULL_USER) {
        MySnprintf(text, sizeof text, "%s: router %s lists refused a user", d->name, router_name);
        report_error(ERR_WARNING, text);
    }
    p->device_index = device_index;
    __atomic_store_n(&d->probel_port_by_logical_port[logical_port], record, __ATOMIC_RELEASE);
    SERIAL_INTPT_HDLR handler =
        d->dialect == PROBEL_GRP ? probelGRP_interrupt : probelGSP_interrupt;
    if (AsyncInstallWaiting(logical_port, d->dialect == PROBEL_GRP ? PS_STD : PS_RS485, line,
                            handler, nullptr)) {
        p->comled_handle = comled_register4(row, logical_port, LINK_MS, 0, 0, device_index);
        comm_paramset_register(logical_port, d->dialect == PROBEL_GRP ? probelGRP_paramset_fnc
                                                                      : probelGSP_paramset_fnc);
        __atomic_store_n(&p->run, TRUE, __ATOMIC_RELEASE);
        DWORD stack = static_cast<DWORD>(expression_handler_stack) * expression_complexity;
        TASKHDL task = exec_task_assign();
        if (task != NULL_TASK) {
            __atomic_store_n(&p->main_task_no, task, __ATOMIC_RELEASE);
            if (exec_task_create_ex(task,
                                    d->dialect == PROBEL_GRP ? probelGRP_task : probelGSP_task,
                                    stack + 4000, 1, 0, 0, logical_port, logical_port) != RET_OK) {
                exec_task_unassign(task);
                __atomic_store_n(&p->main_task_no, NULL_TASK, __ATOMIC_RELEASE);
            }
        }
        task = exec_task_assign();
        if (task != NULL_TASK) {
            __atomic_store_n(&p->tx_task_no, task, __ATOMIC_RELEASE);
            if (exec_task_create_ex(
                    task, d->dialect == PROBEL_GRP ? probelGRP_timer_task : probelGSP_timer_task,
                    4000, 0, 0, 0, logical_port, logical_port) != RET_OK) {
                exec_task_unassign(task);
                __atomic_store_n(&p->tx_task_no, NULL_TASK, __ATOMIC_RELEASE);
            }
        }
    }
    AsyncEnableInterrupt(logical_port, ASYNC_ENABLE_RX | ASYNC_ENABLE_TX, ASYNC_ENABLE_RX);
    unlockw_logical_port(row, logical_port);
    return TRUE;
}

void wait_task_end(PROBEL_PORT *p, TASKHDL *task_no) {
    while (__atomic_load_n(task_no, __ATOMIC_ACQUIRE) != NULL_TASK) {
        MAILBOX_DATA datum = {};
        exec_mailbox_post(&datum, &p->rx_rdy);
        Sleep(10);
    }
}

BOOL probel_remove(PROBEL_DRIVER *d, WORD row, LPORT logical_port, DEVIDX device_index) {
    if (logical_port >= PROBEL_LPORTS)
        return TRUE;
    lockw_logical_port(row, logical_port);
    PROBEL_PORT *p = probel_port_of(d, logical_port);
    // A router refused on this port (a second one, or beyond the records) owns nothing.
    if (!p || p->device_index != device_index) {
        unlockw_logical_port(row, logical_port);
        return TRUE;
    }
    __atomic_store_n(&p->run, FALSE, __ATOMIC_RELEASE);
    unlockw_logical_port(row, logical_port);
    wait_task_end(p, &p->main_task_no);
    wait_task_end(p, &p->tx_task_no);
    lockw_logical_port(row, logical_port);
    // No task is left, but the byte handler may still run until the port is uninstalled.
    AsyncUninstall(logical_port);
    __atomic_store_n(&d->probel_port_by_logical_port[logical_port], NO_RECORD, __ATOMIC_RELEASE);
    comm_paramset_unregister(logical_port);
    if (p->comled_handle != NULL_COMLED_HANDLE)
        comled_unregister(p->comled_handle);
    MEMIDX router = static_cast<MEMIDX>(device_index);
    if (p->oplist_handle != NULL_USER)
        router_output_list_unregister(p->oplist_handle, router);
    if (p->ctrl_oplist_handle != NULL_USER)
        router_ctrl_output_list_unregister(p->ctrl_oplist_handle, router);
    WORD record = static_cast<WORD>(p - d->probel_port_ctrl);
    record_clear(p);
    if (d->probelprttop < MAX_PROBEL_PORT)
        d->probelprtfreelist[d->probelprttop++] = record;
    unlockw_logical_port(row, logical_port);
    return TRUE;
}

COMM_HANDLERS probel_handlers(COMM_INIT_HDLR init, COMM_SETUP_HDLR setup, COMM_REMOVE_HDLR remove) {
    COMM_HANDLERS h = reader_handlers(init, setup, remove, null_init_fnc);
    // No change handler.
    h.change = nullptr;
    return h;
}

} // namespace

PROBEL_PORT *probel_port_of(PROBEL_DRIVER *d, LPORT logical_port) {
    if (logical_port >= PROBEL_LPORTS)
        return nullptr;
    WORD record = __atomic_load_n(&d->probel_port_by_logical_port[logical_port], __ATOMIC_ACQUIRE);
    return record < MAX_PROBEL_PORT ? &d->probel_port_ctrl[record] : nullptr;
}

void probel_link_reset(PROBEL_DRIVER *, PROBEL_PORT *p) {
    // A frame cut short under an earlier router must not prefix this one's first: the byte
    // handler starts its side afresh (only it writes that side), and what is unread goes.
    __atomic_store_n(&p->rx_get, __atomic_load_n(&p->rx_put2, __ATOMIC_ACQUIRE), __ATOMIC_RELEASE);
    __atomic_store_n(&p->rx_restart, TRUE, __ATOMIC_RELEASE);
    port_lock lock(p);
    p->tx_get1 = p->tx_put1 = p->tx_put2 = 0;
    p->tx_ack = 0;
    p->tx_timer = 0;
    p->tx_retry = 0;
    p->refresh_timer = p->tx_period = REFRESH_FAST;
    p->request_count = -1;
    p->refresh_bus = -1;
    p->refresh_level = p->refresh_matrix = -1;
    p->tx_bgnd = 0;
    p->tx_take_timer = 0;
    p->take_count = 0;
    p->take_abandoned = FALSE;
}

BOOL probel_rx_byte(PROBEL_DRIVER *d, PROBEL_PORT *p, BYTE b) {
    rx_restart_check(d, p);
    return d->dialect == PROBEL_GRP ? grp_rx_byte(d, p, b) : gsp_rx_byte(d, p, b);
}

void probel_rx_service(PROBEL_DRIVER *d, PROBEL_PORT *p) {
    // The frames that have come by now: a router that never stops sending must not hold the
    // main task here, away from its takes and from its end at removal.
    int end = __atomic_load_n(&p->rx_put2, __ATOMIC_ACQUIRE);
    for (;;) {
        {
            port_lock lock(p);
            if (p->tx_timer != 0)
                return; // frames wait in the ring until the message is acknowledged
        }
        int get = __atomic_load_n(&p->rx_get, __ATOMIC_ACQUIRE);
        if (get == end)
            return;
        // A frame: its count, then that many bytes, the command first.
        int at = next(get, MAX_RX);
        int n = p->rx_buf[at];
        BYTE frame[256];
        for (int i = 0; i < n; i++) {
            at = next(at, MAX_RX);
            frame[i] = p->rx_buf[at];
        }
        debug_bytes(p, "RX", frame, n, 256);
        // The bytes go back only once the frame is copied out.
        __atomic_store_n(&p->rx_get, at, __ATOMIC_RELEASE);
        if (p->comled_handle != NULL_COMLED_HANDLE)
            comled_update(p->comled_handle, LINK_MS);
        if (n < 1 || (frame[0] != CMD_TALLY && frame[0] != CMD_CONNECTED))
            continue;
        int base = d->dialect == PROBEL_GRP ? 2 : 1;
        if (n < base + 3)
            continue;
        BYTE multiplier = frame[base];
        int destination = frame[base + 1] + 128 * ((multiplier >> 4) & 7);
        int source = frame[base + 2] + 128 * (multiplier & 7);
        if (destination >= MAX_PROBEL_BUS || source >= MAX_PROBEL_BUS) {
            count(d, EV_RANGE);
            continue;
        }
        if (d->dialect == PROBEL_GRP) {
            probel_status_update(p, destination, source, frame[1] >> 4, frame[1] & 0x0F);
            probel_status_update(p, destination, source, -1, -1);
        } else {
            probel_status_update2(p, destination, source, TRUE);
            probel_status_update2(p, destination, source, FALSE);
        }
    }
}

BOOL probelGRP_init() {
    return probel_init(&probelGRP_driver);
}
BOOL probelGSP_init() {
    return probel_init(&probelGSP_driver);
}

BOOL probelGRP_setup(LPORT lp, DWORD, DWORD, WORD, WORD, const char *format, WORD, DEVIDX di,
                     BOOL first) {
    return probel_setup(&probelGRP_driver, RM_PROBSYS3A, lp, format, di, first);
}
BOOL probel_system2_setup(LPORT lp, DWORD, DWORD, WORD, WORD, const char *format, WORD, DEVIDX di,
                          BOOL first) {
    return probel_setup(&probelGRP_driver, RM_PROBSYS2, lp, format, di, first);
}
BOOL probel_aurora_setup(LPORT lp, DWORD, DWORD, WORD, WORD, const char *format, WORD, DEVIDX di,
                         BOOL first) {
    return probel_setup(&probelGRP_driver, RM_PROBAUR, lp, format, di, first);
}
BOOL probel_freeway_setup(LPORT lp, DWORD, DWORD, WORD, WORD, const char *format, WORD, DEVIDX di,
                          BOOL first) {
    return probel_setup(&probelGRP_driver, RM_PROBFRW, lp, format, di, first);
}
BOOL probel_miranda_setup(LPORT lp, DWORD, DWORD, WORD, WORD, const char *format, WORD, DEVIDX di,
                          BOOL first) {
    return probel_setup(&probelGRP_driver, RM_PROBKX, lp, format, di, first);
}
BOOL probelGSP_setup(LPORT lp, DWORD, DWORD, WORD, WORD, const char *format, WORD, DEVIDX di,
                     BOOL first) {
    return probel_setup(&probelGSP_driver, RM_PROBELGSP, lp, format, di, first);
}

BOOL probelGRP_remove(LPORT lp, DEVIDX di, BOOL) {
    return probel_remove(&probelGRP_driver, RM_PROBSYS3A, lp, di);
}
BOOL probelGSP_remove(LPORT lp, DEVIDX di, BOOL) {
    return probel_remove(&probelGSP_driver, RM_PROBELGSP, lp, di);
}

void probelGRP_paramset_fnc(LPORT lp, const char *text) {
    probel_paramset(&probelGRP_driver, lp, text);
}
void probelGSP_paramset_fnc(LPORT lp, const char *text) {
    probel_paramset(&probelGSP_driver, lp, text);
}

void probelGRP_interrupt(WORD lp, WORD type, void *) {
    probel_interrupt(&probelGRP_driver, lp, type);
}
void probelGSP_interrupt(WORD lp, WORD type, void *) {
    probel_interrupt(&probelGSP_driver, lp, type);
}

namespace {

// A take the router's output control asks of a port of driver d.
void driver_take_event(PROBEL_DRIVER *d, WORD event, WORD lport, MEMIDX router, MEMIDX output,
                       WORD count_in, const MEMIDX *inputs) {
    PROBEL_PORT *p = probel_port_of(d, lport);
    if (p && debug_on(p) && (debug_output_verbosity & 4))
        dbg_printf("\nprbl take event evt=%d lp=%d rtr=%d opx=%d #in=%d ", event, lport, router,
                   output, count_in);
    probel_take_execute(d, lport, router, output, count_in, inputs);
}

} // namespace

void probelGRP_take_event(WORD event, WORD lport, MEMIDX router, MEMIDX output, WORD count_in,
                          const MEMIDX *inputs, const char *, int) {
    driver_take_event(&probelGRP_driver, event, lport, router, output, count_in, inputs);
}
void probelGSP_take_event(WORD event, WORD lport, MEMIDX router, MEMIDX output, WORD count_in,
                          const MEMIDX *inputs, const char *, int) {
    driver_take_event(&probelGSP_driver, event, lport, router, output, count_in, inputs);
}

BOOL probelGRP_register() {
    BOOL ok = TRUE;
    for (WORD row : {RM_PROBSYS3A, RM_PROBSYS2, RM_PROBAUR, RM_PROBFRW, RM_PROBKX}) {
        COMM_SETUP_HDLR setup = row == RM_PROBSYS3A  ? probelGRP_setup
                                : row == RM_PROBSYS2 ? probel_system2_setup
                                : row == RM_PROBAUR  ? probel_aurora_setup
                                : row == RM_PROBFRW  ? probel_freeway_setup
                                                     : probel_miranda_setup;
        ok = comm_model_driver_register(row,
                                        probel_handlers(probelGRP_init, setup, probelGRP_remove)) &&
             ok;
    }
    return ok;
}

BOOL probelGSP_register() {
    COMM_HANDLERS h = probel_handlers(probelGSP_init, probelGSP_setup, probelGSP_remove);
    h.change = null_change_fnc;
    return comm_model_driver_register(RM_PROBELGSP, h);
}
