// The 5911 UDP link: slots, the link state of each board, the transmit ring with its retries
// and resets, and the processing of each received datagram. Runs in the 5911 task; only the
// activity bits are read from another task, under their own lock.
#include "gpi/boards/dio5911udp.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "comm/devmodel.h"
#include "comm/ip/tcpip.h" // the front panel's socket events
#include "comm/ip/udp.h"
#include "comm/ip/udp2.h"
#include "core/comled.h"
#include "exec/report.h"
#include "exec/tick.h"
#include "log/logger.h"

DIO5911UDP_PORT dio5911udp_port[MAX_5911_PORT];
BYTE dio5911_event[DIO5911_EVENTS];
BYTE dio5911_device_event[MAX_5911_DEVICE_PER_PORT][DIO5911_DEVICE_EVENTS];
DWORD dio5911_device_address[MAX_5911_DEVICE_PER_PORT];
DWORD dio5911_pend_time_log[2][5];

namespace {

int32_t retry_time[2] = {TXRETRY_PERIOD, TXRETRY_VIRTUAL_PERIOD};
DWORD start_tick;
std::mutex event_flag_lock;
// The slots: the port's task runs the links while the configuration sets boards up.
std::recursive_mutex link_lock;

int32_t now_ms() {
    return static_cast<int32_t>(read_timer_tick() - start_tick);
}

constexpr int32_t LINK_TIMEOUT = 4000, LINK_RX_TIMEOUT = 6000;
constexpr int32_t UIP_REPORT_PERIOD = 1000;

// A board's socket entry on the front panel: the model's IP type, the board, its address and
// the model's port.
void uip_socket(WORD event, WORD slot, const DIO5911UDP_DEVICE &d) {
    DWORD values[4] = {comm_device_iptype(d.model), dio5911_device_handle(0, slot), d.ipaddress,
                       comm_device_default_ipport(d.model)};
    comled_uip_data_event(0, event, __LINE__, nullptr, nullptr, 4, values);
}

// Traffic of a board for the front panel, at most once a second each way.
void uip_report(WORD event, WORD slot, DIO5911UDP_DEVICE &d, WORD ipport) {
    int32_t &stamp = event == UIPDEVT_UDPRX ? d.uip_rx_report_gtick : d.uip_tx_report_gtick;
    if (stamp != 0 && dio5911_elapsed_check(stamp) < UIP_REPORT_PERIOD)
        return;
    DWORD values[5] = {comm_device_iptype(d.model), dio5911_device_handle(0, slot), d.ipaddress,
                       ipport, 0};
    comled_uip_data_event(0, event, __LINE__, nullptr, nullptr, 5, values);
    stamp = dio5911_elapsed_timer_print();
    if (stamp == 0)
        stamp = 1; // 0 is "never"
}

void comled_start(DIO5911UDP_DEVICE &d) {
    if (d.comled_handle != NULL_COMLED_HANDLE)
        return;
    d.comled_handle = comled_register3(d.model, 0, LINK_TIMEOUT, d.ipaddress, 0, d.device_name);
    if (d.comled_handle != NULL_COMLED_HANDLE)
        comled_update(d.comled_handle, LINK_TIMEOUT);
}

void comled_stop(DIO5911UDP_DEVICE &d) {
    if (d.comled_handle != NULL_COMLED_HANDLE)
        comled_unregister(d.comled_handle);
    d.comled_handle = NULL_COMLED_HANDLE;
}

void flag(DIO5911UDP_DEVICE &d, DWORD bit) {
    std::lock_guard<std::mutex> hold(event_flag_lock);
    d.event_flag |= bit;
}

void notify(WORD port, WORD slot, WORD event, int line) {
    DIO5911_NOTIFY n = dio5911udp_port[port].notify;
    if (n)
        n(port, slot, DEVT_UDP, event, line);
}

void trace(WORD slot, const DIO5911UDP_DEVICE &d, const char *text) {
    dbg_printf("\n5911UDP(%02d): %08lx: %s", slot, static_cast<unsigned long>(d.ipaddress), text);
}

void link_reset(DIO5911UDP_DEVICE &d) {
    d.sequence_in_expected = 1;
    d.sequence_in_received = 0;
    d.sequence_in_acknowledged = 0;
    d.sequence_out = 1;
    d.sequence_out_acknowledged = TRUE;
    d.tx_put = d.tx_get = 0;
    d.tx_retry = 0;
    d.tx_timer = 0;
    d.tx_timer_gtick = d.tx_timestamp = now_ms();
}

bool ring_empty(const DIO5911UDP_DEVICE &d) {
    return d.tx_put == d.tx_get;
}

bool ring_full(const DIO5911UDP_DEVICE &d) {
    return (d.tx_put + 1) % TXBUFFER_COUNT == d.tx_get;
}

DIO5911UDP_BUFCTRL &head(DIO5911UDP_DEVICE &d) {
    return d.tx_buffer[(d.tx_get + 1) % TXBUFFER_COUNT];
}

void send(WORD port, WORD slot, BYTE *bytes, WORD length) {
    DIO5911UDP_PORT &p = dio5911udp_port[port];
    DIO5911UDP_DEVICE &d = p.device_ctrl[slot];
    if (p.socket >= DIO5911UDP_NO_SOCKET)
        return;
    if (_UDPSendBuffer(p.socket, d.ipaddress, STD_5911_UDP_PORT, bytes, length, 0, FALSE) ==
        COMERR_OK) {
        flag(d, 0x10);
        uip_report(UIPDEVT_UDPTX, slot, d, STD_5911_UDP_PORT);
    }
}

void send_command(WORD port, WORD slot, BYTE cmd, WORD aseq) {
    DIO5911UDP_DEVICE &d = dio5911udp_port[port].device_ctrl[slot];
    BYTE b[DIO5911UDP_HEADER_SIZE];
    dio5911udp_header_write(b, cmd, 0, aseq, static_cast<WORD>(slot + 1), d.remote_device_index, 0);
    send(port, slot, b, sizeof b);
}

void send_reset(WORD port, WORD slot) {
    dio5911_device_count(slot, DIO5911DEV_LINK_RESET);
    send_command(port, slot, CB_RESET, 0);
}

// One acknowledgement at a time: 0 when everything taken was acknowledged.
WORD acknowledge(DIO5911UDP_DEVICE &d) {
    if (d.sequence_in_received == d.sequence_in_acknowledged)
        return 0;
    d.sequence_in_acknowledged = NEXT_SEQNO(d.sequence_in_acknowledged);
    return d.sequence_in_acknowledged;
}

bool send_pending_ack(WORD port, WORD slot) {
    WORD a = acknowledge(dio5911udp_port[port].device_ctrl[slot]);
    if (!a)
        return false;
    send_command(port, slot, CB_DATA_ACK, a);
    dio5911_device_count(slot, DIO5911DEV_TX_ACK);
    return true;
}

void transmit_head(WORD port, WORD slot) {
    DIO5911UDP_DEVICE &d = dio5911udp_port[port].device_ctrl[slot];
    DIO5911UDP_BUFCTRL &b = head(d);
    BYTE *raw = reinterpret_cast<BYTE *>(&b.message);
    WORD a = acknowledge(d);
    if (a) {
        raw[8] |= CB_DATA_ACK;
        raw[11] = static_cast<BYTE>(a);
        raw[12] = static_cast<BYTE>(a >> 8);
    }
    raw[9] = static_cast<BYTE>(d.sequence_out);
    raw[10] = static_cast<BYTE>(d.sequence_out >> 8);
    WORD length = static_cast<WORD>(raw[17] | raw[18] << 8);
    dio5911_device_count(slot, d.tx_retry > 1 ? DIO5911DEV_TX_RETRY : DIO5911DEV_TX_MESSAGE);
    send(port, slot, raw, static_cast<WORD>(DIO5911UDP_HEADER_SIZE + length));
}

// The slot of a received datagram: by the index the board echoes, else by its address.
WORD extract(WORD port, const DIO5911UDP_HEADER &h, DWORD source) {
    DIO5911UDP_PORT &p = dio5911udp_port[port];
    if (h.sidx >= 1 && h.sidx <= MAX_5911_DEVICE_PER_PORT) {
        const DIO5911UDP_DEVICE &d = p.device_ctrl[h.sidx - 1];
        if (d.in_use && d.ipaddress == source)
            return static_cast<WORD>(h.sidx - 1);
        report_error(ERR_WARNING, "5911 IP address / device index mismatch");
    } else if (h.sidx > MAX_5911_DEVICE_PER_PORT) {
        report_error(ERR_WARNING, "Invalid device index recived from 5911 device");
    }
    WORD slot = dio5911udp_device_find(port, source);
    if (slot == NULL_5911_DEVICE && !(h.cmd & CB_BROADCAST)) {
        char text[64];
        snprintf(text, sizeof text, "Message from unknown 5911 device IP=%08lx ",
                 static_cast<unsigned long>(source));
        report_error(ERR_WARNING, text);
    }
    return slot;
}

// The link part of a datagram; true when its data goes to the message layer.
bool transport_process(WORD port, WORD slot, const DIO5911UDP_HEADER &h) {
    DIO5911UDP_DEVICE &d = dio5911udp_port[port].device_ctrl[slot];
    if (d.comled_handle != NULL_COMLED_HANDLE)
        comled_update(d.comled_handle, LINK_RX_TIMEOUT);
    bool illegal = h.cmd & CB_ILLEGAL;
    if (!illegal)
        d.remote_device_index = h.didx;
    if (illegal) {
        trace(slot, d, "sending reset (illegal header)");
        send_reset(port, slot);
        notify(port, slot, DIO5911EVT_RESET, __LINE__);
    } else if (h.cmd & (CB_RESET | CB_RESET_ACK)) {
        link_reset(d);
        if (h.cmd & CB_RESET) {
            send_command(port, slot, CB_RESET_ACK, 0);
            d.tx_offline_timer = TXRESET_PERIOD;
            d.tx_offline_gtick = now_ms();
            notify(port, slot, DIO5911EVT_RESETDONE, __LINE__);
        } else {
            d.tx_reset_timer = 0;
            d.tx_reset_counter = 0;
            d.tx_reset_timer_gtick = now_ms();
            notify(port, slot, DIO5911EVT_RESETDONE, __LINE__);
        }
    } else if ((h.cmd & CB_DATA_ACK) && h.aseq == d.sequence_out) {
        if (ring_empty(d)) {
            char text[96];
            snprintf(text, sizeof text, "Unexpected ACK dev=%d ipa=%08lx cmd=0x%x seq=0x%x,0x%x ",
                     slot, static_cast<unsigned long>(d.ipaddress), h.cmd, h.aseq, d.sequence_out);
            report_error(ERR_WARNING, text);
        } else {
            dio5911_device_count(slot, DIO5911DEV_RX_ACK);
            d.sequence_out = NEXT_SEQNO(d.sequence_out);
            d.tx_get = static_cast<WORD>((d.tx_get + 1) % TXBUFFER_COUNT);
            d.sequence_out_acknowledged = TRUE;
            d.tx_timer = 0;
            d.tx_retry = 0;
            d.tx_timer_gtick = now_ms();
            if (ring_empty(d)) {
                d.tx_timestamp = now_ms();
            } else {
                d.tx_timestamp = head(d).timestamp;
                notify(port, slot, DIO5911EVT_TXMSG, __LINE__);
            }
        }
    }
    if (!(h.cmd & CB_DATA))
        return false;
    if (h.mseq == 0) {
        trace(slot, d, "sequence number zero received");
        send_reset(port, slot);
        notify(port, slot, DIO5911EVT_RESET, __LINE__);
        return false;
    }
    if (NEXT_SEQNO(h.mseq) == d.sequence_in_expected) {
        trace(slot, d, "Message received multiple times.");
        send_command(port, slot, CB_DATA_ACK, h.mseq);
        return false;
    }
    return !illegal;
}

void receive_close(WORD port, WORD slot, const DIO5911UDP_HEADER &h) {
    DIO5911UDP_DEVICE &d = dio5911udp_port[port].device_ctrl[slot];
    if (h.mseq == d.sequence_in_expected) {
        d.sequence_in_expected = NEXT_SEQNO(h.mseq);
        d.sequence_in_received = h.mseq;
        notify(port, slot, DIO5911EVT_TXMSG, __LINE__);
    } else if (NEXT_SEQNO(h.mseq) != d.sequence_in_expected) {
        char text[80];
        snprintf(text, sizeof text, "sending reset (illegal sequence number rcvd=%d exp=%d )",
                 h.mseq, d.sequence_in_expected);
        trace(slot, d, text);
        send_reset(port, slot);
        notify(port, slot, DIO5911EVT_RESET, __LINE__);
    }
}

void slot_clear(DIO5911UDP_DEVICE &d) {
    comled_stop(d);
    memset(&d, 0, sizeof d);
    d.comled_handle = NULL_COMLED_HANDLE;
    d.tx_retry_timeout = TXRETRY_PERIOD;
    d.sequence_in_expected = 1;
    d.sequence_out = 1;
    d.sequence_out_acknowledged = TRUE;
}

} // namespace

void dio5911_count(WORD which) {
    if (which < DIO5911_EVENTS)
        __atomic_fetch_add(&dio5911_event[which], 1, __ATOMIC_RELAXED);
}

void dio5911_device_count(WORD board, WORD which) {
    if (board < MAX_5911_DEVICE_PER_PORT && which < DIO5911_DEVICE_EVENTS)
        __atomic_fetch_add(&dio5911_device_event[board][which], 1, __ATOMIC_RELAXED);
}

void dio5911_pend_log_init() {
    for (auto &row : dio5911_pend_time_log)
        for (DWORD &c : row)
            __atomic_store_n(&c, 0, __ATOMIC_RELAXED);
}

void dio5911_pend_log(int event, int32_t *stamp) {
    int32_t ms = dio5911_elapsed_time(stamp);
    if (event != 0 && event != 1)
        return;
    int column = 0;
    for (int32_t bound : {10, 100, 1000, 10000}) {
        if (ms < bound)
            break;
        column++;
    }
    __atomic_fetch_add(&dio5911_pend_time_log[event][column], 1, __ATOMIC_RELAXED);
}

std::recursive_mutex &dio5911udp_lock() {
    return link_lock;
}

void dio5911_elapsed_init() {
    start_tick = read_timer_tick();
}

int32_t dio5911_elapsed_time(int32_t *stamp) {
    int32_t now = now_ms();
    int32_t elapsed = static_cast<int32_t>(static_cast<DWORD>(now) - static_cast<DWORD>(*stamp));
    *stamp = now;
    return elapsed;
}

int32_t dio5911_elapsed_check(int32_t stamp) {
    return dio5911_elapsed_time(&stamp);
}

int32_t dio5911_elapsed_timer_print() {
    return now_ms();
}

void dio5911udp_init() {
    static bool once = false;
    for (DIO5911UDP_PORT &p : dio5911udp_port) {
        for (DIO5911UDP_DEVICE &d : p.device_ctrl) {
            if (!once)
                d.comled_handle = NULL_COMLED_HANDLE; // a table never used holds no entries
            slot_clear(d);
        }
        p.socket = DIO5911UDP_NO_SOCKET;
        p.notify = nullptr;
    }
    once = true;
}

BOOL dio5911udp_port_setup(WORD port, DIO5911_NOTIFY notify_fn) {
    if (port >= MAX_5911_PORT)
        return FALSE;
    DIO5911UDP_PORT &p = dio5911udp_port[port];
    if (p.socket >= DIO5911UDP_NO_SOCKET) {
        WORD handle = DIO5911UDP_NO_SOCKET;
        if (UDPInstall(0, STD_5911_UDP_PORT, TRUE, &handle, UDPPACKETID) != COMERR_OK) {
            report_error(ERR_WARNING, "5911 UDP port 10016 could not be installed");
            return FALSE;
        }
        p.socket = handle;
    }
    if (notify_fn)
        p.notify = notify_fn;
    return TRUE;
}

void dio5911udp_port_remove(WORD port) {
    if (port >= MAX_5911_PORT)
        return;
    DIO5911UDP_PORT &p = dio5911udp_port[port];
    if (p.socket < DIO5911UDP_NO_SOCKET)
        UDPUninstall(p.socket);
    p.socket = DIO5911UDP_NO_SOCKET;
}

WORD dio5911udp_device_find(WORD port, DWORD ipaddress) {
    std::lock_guard<std::recursive_mutex> hold(link_lock);
    if (port >= MAX_5911_PORT)
        return NULL_5911_DEVICE;
    for (WORD s = 0; s < MAX_5911_DEVICE_PER_PORT; s++) {
        const DIO5911UDP_DEVICE &d = dio5911udp_port[port].device_ctrl[s];
        if (d.in_use && d.ipaddress == ipaddress)
            return s;
    }
    return NULL_5911_DEVICE;
}

BOOL dio5911udp_device_is_virtual(WORD port, WORD slot) {
    std::lock_guard<std::recursive_mutex> hold(link_lock);
    return port < MAX_5911_PORT && slot < MAX_5911_DEVICE_PER_PORT &&
           dio5911udp_port[port].device_ctrl[slot].is_virtual;
}

WORD dio5911udp_device_setup(WORD model, WORD port, WORD slot, const char *name, DWORD ipaddress) {
    std::lock_guard<std::recursive_mutex> hold(link_lock);
    if (port >= MAX_5911_PORT || slot >= MAX_5911_DEVICE_PER_PORT)
        return NULL_5911_DEVICE;
    WORD previous = dio5911udp_device_find(port, ipaddress);
    if (previous == slot)
        return slot;
    if (previous != NULL_5911_DEVICE)
        dio5911udp_port[port].device_ctrl[previous].in_use = FALSE;
    DIO5911UDP_DEVICE &d = dio5911udp_port[port].device_ctrl[slot];
    d.in_use = TRUE;
    d.tx_timer = d.tx_timer_gtick = d.tx_offline_gtick = 0;
    d.remote_device_index = 0;
    snprintf(d.device_name, sizeof d.device_name, "%s", name ? name : "");
    d.ipaddress = ipaddress;
    d.sequence_in_expected = 1;
    d.sequence_in_received = d.sequence_in_acknowledged = 0;
    d.sequence_out = 1;
    d.sequence_out_acknowledged = TRUE;
    d.is_virtual = model == RM_VGPIDEV;
    d.model = model;
    d.tx_retry_timeout = retry_time[d.is_virtual ? 1 : 0];
    d.uip_tx_report_gtick = d.uip_rx_report_gtick = 0;
    dio5911_device_address[slot] = ipaddress;
    comled_start(d);
    if (model == RM_DEV5911E || model == RM_VGPIDEV)
        uip_socket(UIPDEVT_NEW_SOCKET, slot, d);
    return previous;
}

void dio5911udp_device_update(WORD port, WORD slot, DWORD ipaddress) {
    std::lock_guard<std::recursive_mutex> hold(link_lock);
    if (port >= MAX_5911_PORT || slot >= MAX_5911_DEVICE_PER_PORT)
        return;
    WORD other = dio5911udp_device_find(port, ipaddress);
    if (other != NULL_5911_DEVICE && other != slot)
        dio5911udp_port[port].device_ctrl[other].in_use = FALSE;
    dio5911udp_port[port].device_ctrl[slot].ipaddress = ipaddress;
    dio5911udp_port[port].device_ctrl[slot].in_use = TRUE;
    dio5911_device_address[slot] = ipaddress;
}

void dio5911udp_device_remove(WORD port, WORD slot) {
    std::lock_guard<std::recursive_mutex> hold(link_lock);
    if (port >= MAX_5911_PORT || slot >= MAX_5911_DEVICE_PER_PORT)
        return;
    DIO5911UDP_DEVICE &d = dio5911udp_port[port].device_ctrl[slot];
    comled_stop(d);
    uip_socket(UIPDEVT_DEL_SOCKET, slot, d);
}

void dio5911udp_device_free(WORD port, WORD slot) {
    std::lock_guard<std::recursive_mutex> hold(link_lock);
    if (port >= MAX_5911_PORT || slot >= MAX_5911_DEVICE_PER_PORT)
        return;
    DIO5911UDP_DEVICE &d = dio5911udp_port[port].device_ctrl[slot];
    if (d.in_use)
        dio5911udp_device_remove(port, slot);
    slot_clear(d);
    dio5911_device_address[slot] = 0;
}

void dio5911udp_device_shutdown(WORD port, WORD slot) {
    std::lock_guard<std::recursive_mutex> hold(link_lock);
    if (port >= MAX_5911_PORT || slot >= MAX_5911_DEVICE_PER_PORT)
        return;
    dio5911udp_device_remove(port, slot);
    DIO5911UDP_DEVICE &d = dio5911udp_port[port].device_ctrl[slot];
    d.uip_tx_report_gtick = d.uip_rx_report_gtick = 0;
}

void dio5911udp_device_restart(WORD port, WORD slot) {
    std::lock_guard<std::recursive_mutex> hold(link_lock);
    if (port >= MAX_5911_PORT || slot >= MAX_5911_DEVICE_PER_PORT)
        return;
    DIO5911UDP_DEVICE &d = dio5911udp_port[port].device_ctrl[slot];
    if (!d.in_use)
        return;
    d.uip_tx_report_gtick = d.uip_rx_report_gtick = 0;
    comled_start(d);
    uip_socket(UIPDEVT_NEW_SOCKET, slot, d);
}

WORD dio5911udp_datagram_process(WORD port, const BYTE *datagram, size_t received, DWORD source,
                                 WORD source_port, DIO5911UDP_DELIVER deliver, void *context) {
    std::lock_guard<std::recursive_mutex> hold(link_lock);
    if (port >= MAX_5911_PORT)
        return NULL_5911_DEVICE;
    DIO5911UDP_HEADER h;
    DIO5911UDP_CHECK check = dio5911udp_header_check(datagram, received, &h);
    if (check == DIO5911UDP_CHECK::bad_id)
        return NULL_5911_DEVICE;
    if (check != DIO5911UDP_CHECK::ok) {
        // Taken whole or not at all: a header that claims more than arrived is not a packet.
        char text[80];
        snprintf(text, sizeof text, "5911 datagram from %08lx dropped: length %u of %u bytes",
                 static_cast<unsigned long>(source),
                 check == DIO5911UDP_CHECK::bad_length ? unsigned(h.length) : 0u,
                 static_cast<unsigned>(received));
        report_error(ERR_WARNING, text);
        return NULL_5911_DEVICE;
    }
    WORD slot = extract(port, h, source);
    if (slot == NULL_5911_DEVICE) {
        if (!(h.cmd & CB_BROADCAST))
            report_error(ERR_WARNING, "Message received from unknown device");
        return NULL_5911_DEVICE;
    }
    DIO5911UDP_DEVICE &d = dio5911udp_port[port].device_ctrl[slot];
    if (source_port != STD_5911_UDP_PORT && !d.is_virtual) {
        dbg_printf("\n5911UDP(%02d): packet from illegal address %08lx:%u", slot,
                   static_cast<unsigned long>(source), source_port);
        return NULL_5911_DEVICE;
    }
    flag(d, 0x08);
    dio5911_device_count(slot, DIO5911DEV_RX_PACKET);
    uip_report(UIPDEVT_UDPRX, slot, d,
               source_port == STD_5911_UDP_PORT ? source_port
                                                : comm_device_default_ipport(d.model));
    if (!transport_process(port, slot, h))
        return slot;
    if (deliver && h.length) {
        dio5911_device_count(slot, DIO5911DEV_RX_MESSAGE);
        deliver(context, slot, datagram + DIO5911UDP_HEADER_SIZE, h.length);
    }
    receive_close(port, slot, h);
    return slot;
}

int dio5911udp_receive_all(WORD port, DWORD timeout, DIO5911UDP_DELIVER deliver, void *context) {
    if (port >= MAX_5911_PORT || dio5911udp_port[port].socket >= DIO5911UDP_NO_SOCKET)
        return 0;
    WORD socket = dio5911udp_port[port].socket;
    int n = 0;
    for (;;) {
        BYTE buf[sizeof(DIO5911UDP_MESSAGE) + 1];
        WORD length = sizeof buf;
        DWORD source = 0;
        WORD source_port = 0;
        COMERR r = n == 0 ? _UDPReceiveBuffer(socket, &source, &source_port, buf, &length, timeout)
                          : _UDPReceiveBuffer(socket, &source, &source_port, buf, &length, 0);
        if (r != COMERR_OK)
            return n;
        n++;
        dio5911udp_datagram_process(port, buf, length, source, source_port, deliver, context);
    }
}

COMERR dio5911udp_send_open(WORD port, WORD slot, BYTE **data, WORD *length) {
    std::lock_guard<std::recursive_mutex> hold(link_lock);
    if (port >= MAX_5911_PORT || slot >= MAX_5911_DEVICE_PER_PORT)
        return COMERR_NOHANDLE;
    DIO5911UDP_DEVICE &d = dio5911udp_port[port].device_ctrl[slot];
    if (d.tx_reset_timer > 0) {
        trace(slot, d, "udpSndOpen: Busy on reset");
        return COMERR_BUSY;
    }
    if (ring_full(d)) {
        trace(slot, d, "udpSndOpen: No TX buffers");
        return COMERR_BUFFER;
    }
    *data = d.tx_buffer[(d.tx_put + 1) % TXBUFFER_COUNT].message.data;
    *length = DIO5911UDP_BUFLEN;
    return COMERR_OK;
}

void dio5911udp_send_close(WORD port, WORD slot, WORD length) {
    std::lock_guard<std::recursive_mutex> hold(link_lock);
    if (port >= MAX_5911_PORT || slot >= MAX_5911_DEVICE_PER_PORT || length > DIO5911UDP_BUFLEN)
        return;
    DIO5911UDP_DEVICE &d = dio5911udp_port[port].device_ctrl[slot];
    if (ring_full(d) || d.tx_reset_timer > 0)
        return;
    WORD at = static_cast<WORD>((d.tx_put + 1) % TXBUFFER_COUNT);
    DIO5911UDP_BUFCTRL &b = d.tx_buffer[at];
    dio5911udp_header_write(reinterpret_cast<BYTE *>(&b.message), CB_DATA, 0, 0,
                            static_cast<WORD>(slot + 1), d.remote_device_index, length);
    b.ipaddress = d.ipaddress;
    b.timestamp = now_ms();
    bool was_empty = ring_empty(d);
    d.tx_put = at;
    if (was_empty)
        d.tx_timestamp = b.timestamp;
    if (!ring_full(d))
        notify(port, slot, DIO5911EVT_TXMSG, __LINE__);
}

BOOL dio5911udp_transmit(WORD port, WORD slot) {
    std::lock_guard<std::recursive_mutex> hold(link_lock);
    if (port >= MAX_5911_PORT || slot >= MAX_5911_DEVICE_PER_PORT)
        return FALSE;
    DIO5911UDP_DEVICE &d = dio5911udp_port[port].device_ctrl[slot];
    if (!d.in_use)
        return FALSE;
    bool sent = false;
    if (d.tx_offline_timer > 0) {
        d.tx_offline_timer -= dio5911_elapsed_time(&d.tx_offline_gtick);
        if (d.tx_offline_timer < 0)
            d.tx_offline_timer = 0;
    }
    if (d.tx_reset_timer < 1) {
        if (ring_empty(d)) {
            sent = send_pending_ack(port, slot);
        } else if (d.tx_retry > 0 && d.tx_retry > 4) {
            trace(slot, d, "sending reset (no acknowledgement)");
            dio5911_device_count(slot, DIO5911DEV_RETRY_EXIT);
            link_reset(d);
            d.tx_reset_counter = 0;
            d.tx_reset_timer = TXRESET_PERIOD;
            d.tx_reset_timer_gtick = now_ms();
            d.tx_offline_timer = TXRESET_PERIOD;
            d.tx_offline_gtick = now_ms();
            notify(port, slot, DIO5911EVT_RESET, __LINE__);
            send_reset(port, slot);
            return TRUE;
        } else if (d.tx_retry > 0) {
            d.tx_timer -= dio5911_elapsed_time(&d.tx_timer_gtick);
            if (d.tx_timer > 0) {
                sent = send_pending_ack(port, slot);
            } else {
                d.tx_retry++;
                d.tx_timer = d.tx_retry_timeout;
                d.tx_timer_gtick = now_ms();
                transmit_head(port, slot);
                sent = true;
            }
        } else if (d.sequence_out_acknowledged) {
            d.tx_retry++;
            d.tx_timer = d.tx_retry_timeout;
            d.tx_timer_gtick = now_ms();
            d.sequence_out_acknowledged = FALSE;
            transmit_head(port, slot);
            sent = true;
        } else {
            sent = send_pending_ack(port, slot);
        }
    } else {
        d.tx_reset_timer -= dio5911_elapsed_time(&d.tx_reset_timer_gtick);
        if (d.tx_reset_timer <= 0) {
            d.tx_reset_counter++;
            if (d.tx_reset_counter >= TXRESET_ABANDON) {
                trace(slot, d, "reset abort - return to normal operation");
                d.tx_reset_timer = 0;
                d.tx_reset_counter = 0;
                d.tx_reset_timer_gtick = now_ms();
                notify(port, slot, DIO5911EVT_RESETDONE, __LINE__);
            } else {
                trace(slot, d, "sending reset (previous reset unanswered)");
                d.tx_reset_timer = TXRESET_PERIOD;
                d.tx_offline_timer = TXRESET_PERIOD;
                d.tx_offline_gtick = now_ms();
                send_reset(port, slot);
                sent = true;
            }
        }
    }
    if (ring_empty(d)) {
        d.tx_timestamp = now_ms();
    } else if (d.tx_reset_timer < 1 &&
               dio5911_elapsed_check(d.tx_timestamp) >= TRANSMITTER_RESET_TIMEOUT) {
        char text[64];
        snprintf(text, sizeof text, "sending reset (transmit buffer timeout %d) ",
                 dio5911_elapsed_check(d.tx_timestamp));
        trace(slot, d, text);
        link_reset(d);
        d.tx_reset_timer = TXRESET_PERIOD;
        d.tx_reset_timer_gtick = now_ms();
        d.tx_offline_timer = TXRESET_PERIOD;
        d.tx_offline_gtick = now_ms();
        send_reset(port, slot);
        notify(port, slot, DIO5911EVT_RESET, __LINE__);
        return TRUE;
    }
    return sent;
}

BOOL dio5911dp_device_ready(WORD port, WORD slot) {
    std::lock_guard<std::recursive_mutex> hold(link_lock);
    if (port >= MAX_5911_PORT || slot >= MAX_5911_DEVICE_PER_PORT)
        return FALSE;
    const DIO5911UDP_DEVICE &d = dio5911udp_port[port].device_ctrl[slot];
    return !ring_full(d) && d.tx_offline_timer == 0;
}

DWORD dio5911udp_parameter_set(WORD type, DWORD value) {
    std::lock_guard<std::recursive_mutex> hold(link_lock);
    if (type != 1 && type != 2)
        return 0xFFFF;
    retry_time[type - 1] = static_cast<int32_t>(value);
    return value;
}

UINT comudpWUK_event_flag(WORD handle) {
    WORD port = handle / 80, slot = handle % 80;
    if (port >= MAX_5911_PORT || slot >= MAX_5911_DEVICE_PER_PORT)
        return 0;
    std::lock_guard<std::mutex> hold(event_flag_lock);
    UINT f = dio5911udp_port[port].device_ctrl[slot].event_flag;
    dio5911udp_port[port].device_ctrl[slot].event_flag = 0;
    return f;
}
