// The 5911 TCP link: connections, frame reassembly and dispatch, sends, polls and the receive
// timer. Frames are read in the port's task through the socket event wait; sends come from the
// same task.
#include "gpi/boards/dio5911tcp.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "comm/devmodel.h"
#include "comm/ip/sockwait.h"
#include "comm/ip/tcpip.h"
#include "core/comled.h"
#include "core/settings.h" // tcp5911_wait_msec
#include "exec/report.h"
#include "gpi/boards/dio5911.h"
#include "log/logger.h"

DIO5911TCP_DEVICE dio5911tcp_device[MAX_5911_DEVICE_PER_PORT];

namespace {

// Read by whichever task changes an output while it holds the groups' lock, so kept apart from
// the link lock: which boards are TCP boards, and which of them may be sent changes.
std::atomic<bool> tcp_board[MAX_5911_DEVICE_PER_PORT];
std::atomic<bool> tcp_online[MAX_5911_DEVICE_PER_PORT];

// Called under the link lock whenever the state below changes.
void online_update(WORD board) {
    const DIO5911TCP_DEVICE &d = dio5911tcp_device[board];
    tcp_online[board] =
        d.in_use && d.socket != 0xFFFF && (TCPIPgetState(d.socket) & 1) && d.rx_timer_tcp > 0;
}

void notify(WORD board, WORD event) {
    DIO5911_NOTIFY n = dio5911udp_port[0].notify;
    if (n)
        n(0, board, DEVT_TCP, event, __LINE__);
    else
        dio5911_event_notify(0, board, DEVT_TCP, event, __LINE__);
}

constexpr int32_t LINK_TIMEOUT = 4000, LINK_RX_TIMEOUT = 6000;
constexpr int32_t UIP_REPORT_PERIOD = 1000;

// A valid frame of a board for the front panel, at most once a second.
void uip_rx_report(WORD board, DIO5911TCP_DEVICE &d) {
    if (d.uip_rx_report_gtick != 0 &&
        dio5911_elapsed_check(d.uip_rx_report_gtick) < UIP_REPORT_PERIOD)
        return;
    DWORD values[4] = {comm_device_iptype(RM_DEV5911T), dio5911_device_handle(0, board),
                       d.ipaddress, comm_device_default_ipport(RM_DEV5911T)};
    comled_uip_data_event(0, UIPDEVT_IPRX, __LINE__, nullptr, nullptr, 4, values);
    d.uip_rx_report_gtick = dio5911_elapsed_timer_print();
    if (d.uip_rx_report_gtick == 0)
        d.uip_rx_report_gtick = 1; // 0 is "never"
}

struct Frames {
    WORD board;
};

void deliver(void *context, DIO5911TCP_FRAME kind, const BYTE *message, WORD length) {
    WORD board = static_cast<Frames *>(context)->board;
    DIO5911TCP_DEVICE &d = dio5911tcp_device[board];
    if (kind != DIO5911TCP_FRAME::data) {
        // A reset from the board, or a frame that cannot be trusted: its changes are void.
        notify(board, DIO5911EVT_RESET);
        return;
    }
    d.rx_timer_tcp = RECEIVE_TIMER;
    d.rx_timer_gtick = dio5911_elapsed_timer_print();
    online_update(board);
    dio5911_device_count(board, DIO5911DEV_RX_MESSAGE);
    if (d.tcp_comled_handle != NULL_COMLED_HANDLE)
        comled_update(d.tcp_comled_handle, LINK_RX_TIMEOUT);
    uip_rx_report(board, d);
    if (d.back_online) {
        d.back_online = FALSE;
        notify(board, DIO5911EVT_RESETDONE);
    }
    dio5911com_message_process(0, board, message, length);
}

bool link_up(const DIO5911TCP_DEVICE &d) {
    return d.socket != 0xFFFF && (TCPIPgetState(d.socket) & 1);
}

} // namespace

void dio5911tcp_init() {
    static bool once = false;
    for (WORD b = 0; b < MAX_5911_DEVICE_PER_PORT; b++)
        tcp_board[b] = tcp_online[b] = false;
    for (DIO5911TCP_DEVICE &d : dio5911tcp_device) {
        if (once && d.tcp_comled_handle != NULL_COMLED_HANDLE)
            comled_unregister(d.tcp_comled_handle);
        d = {};
        d.socket = 0xFFFF;
        d.back_online = TRUE;
        d.tcp_comled_handle = NULL_COMLED_HANDLE;
    }
    once = true;
}

void dio5911tcp_remove_all() {
    for (DIO5911TCP_DEVICE &d : dio5911tcp_device) {
        if (d.in_use && d.socket != 0xFFFF)
            TCPIPUninstall(d.socket);
        if (d.in_use && d.tcp_comled_handle != NULL_COMLED_HANDLE)
            comled_unregister(d.tcp_comled_handle);
        d.tcp_comled_handle = NULL_COMLED_HANDLE;
        d.socket = 0xFFFF;
        d.in_use = FALSE;
    }
    for (WORD b = 0; b < MAX_5911_DEVICE_PER_PORT; b++)
        tcp_board[b] = tcp_online[b] = false;
}

void dio5911tcp_device_remove(WORD board) {
    std::lock_guard<std::recursive_mutex> hold(dio5911udp_lock());
    if (board >= MAX_5911_DEVICE_PER_PORT)
        return;
    DIO5911TCP_DEVICE &d = dio5911tcp_device[board];
    if (d.in_use && d.socket != 0xFFFF) {
        if (d.registered)
            comEventWait_socket_unregister(d.com_event_user, d.socket, TRUE);
        TCPIPUninstall(d.socket);
    }
    if (d.tcp_comled_handle != NULL_COMLED_HANDLE)
        comled_unregister(d.tcp_comled_handle);
    d = {};
    d.socket = 0xFFFF;
    d.back_online = TRUE;
    d.tcp_comled_handle = NULL_COMLED_HANDLE;
    tcp_board[board] = tcp_online[board] = false;
}

BOOL dio5911tcp_is_tcp(WORD board) {
    return board < MAX_5911_DEVICE_PER_PORT && tcp_board[board].load();
}

BOOL dio5911tcp_device_setup(WORD board, DWORD ipaddress, WORD com_event_user, WORD model,
                             const char *name) {
    std::lock_guard<std::recursive_mutex> hold(dio5911udp_lock());
    if (board >= MAX_5911_DEVICE_PER_PORT)
        return FALSE;
    DIO5911TCP_DEVICE &d = dio5911tcp_device[board];
    if (!d.in_use) {
        WORD count = 0;
        for (const DIO5911TCP_DEVICE &o : dio5911tcp_device)
            count = static_cast<WORD>(count + (o.in_use ? 1 : 0));
        if (count >= MAX_TCP_5911_DEVICE_PER_PORT) {
            report_error(ERR_WARNING, "Too many 5911 devices configured");
            return FALSE;
        }
        WORD handle = d.tcp_comled_handle;
        d = {};
        d.socket = 0xFFFF;
        d.in_use = TRUE;
        d.back_online = TRUE;
        d.rx_timer_tcp = RECEIVE_TIMER;
        d.tx_background_timer = TRANSMIT_BACKGROUND_TIMER;
        d.tcp_comled_handle = handle;
    }
    d.ipaddress = ipaddress;
    d.model = model;
    if (d.tcp_comled_handle == NULL_COMLED_HANDLE) {
        d.tcp_comled_handle = comled_register3(model, 0, LINK_TIMEOUT, ipaddress, 0, name);
        if (d.tcp_comled_handle != NULL_COMLED_HANDLE)
            comled_update(d.tcp_comled_handle, LINK_TIMEOUT);
    }
    if (ipaddress != 0xFFFFFFFF && d.socket == 0xFFFF) {
        char text[32];
        snprintf(text, sizeof text, "%u.%u.%u.%u:%u", ipaddress >> 24, (ipaddress >> 16) & 0xFF,
                 (ipaddress >> 8) & 0xFF, ipaddress & 0xFF, STD_5911_TCP_PORT);
        WORD handle = 0xFFFF;
        if (TCPIPInstall(0, text, nullptr, 0, CLIENT_MODE, &handle) == COMERR_OK) {
            // The port's task registers it with its wait, between two waits.
            d.socket = handle;
            d.registered = FALSE;
            d.com_event_user = com_event_user;
        } else {
            report_error(ERR_WARNING, "5911 TCP board connection could not be installed");
        }
    }
    tcp_board[board] = true;
    online_update(board);
    return TRUE;
}

COMERR dio5911tcp_receive(WORD, WORD board, DWORD) {
    std::lock_guard<std::recursive_mutex> hold(dio5911udp_lock());
    if (!dio5911tcp_is_tcp(board))
        return COMERR_NOHANDLE;
    DIO5911TCP_DEVICE &d = dio5911tcp_device[board];
    BYTE buf[DIO5911TCP_RXBUF];
    WORD size = sizeof buf;
    COMERR r = _TCPIPReadBuffer(d.socket, buf, &size, 0, TRUE, __FILE__, __LINE__);
    if (r != COMERR_OK || size == 0) {
        dbg_printf("\n5911TCP[%d] RX:dev=%d code=0x%02x ", d.socket, board,
                   static_cast<unsigned>(r));
        // The connection is gone: it is made again by the event wait, and the board's first
        // frame then counts as coming back.
        d.connected = FALSE;
        d.back_online = TRUE;
        d.rx.used = 0;
        if (r == COMERR_OK)
            TCPIPReset(d.socket);
        online_update(board);
        return r == COMERR_OK ? COMERR_CONNCLOSED : r;
    }
    d.connected = TRUE;
    dio5911_device_count(board, DIO5911DEV_RX_PACKET);
    Frames f{board};
    r = dio5911tcp_reassemble(&d.rx, buf, size, deliver, &f);
    if (r == COMERR_BUFFER) {
        report_error(ERR_WARNING, "5911 TCP frame longer than a frame can be: connection reset");
        TCPIPReset(d.socket);
        d.connected = FALSE;
        d.back_online = TRUE;
        notify(board, DIO5911EVT_RESET);
    }
    online_update(board);
    return r;
}

BOOL dio5911tcp_send(WORD board, const BYTE *message, WORD length) {
    std::lock_guard<std::recursive_mutex> hold(dio5911udp_lock());
    if (!dio5911tcp_is_tcp(board))
        return FALSE;
    DIO5911TCP_DEVICE &d = dio5911tcp_device[board];
    if (d.socket == 0xFFFF)
        return FALSE;
    BYTE frame[DIO5911TCP_FRAME_MAX];
    WORD n = dio5911tcp_frame_write(frame, sizeof frame, TCP_DATA, message, length);
    if (n == 0)
        return FALSE;
    WORD sent = n;
    COMERR r = TCPIPSendBuffer_raw(d.socket, frame, &sent, static_cast<WORD>(tcp5911_wait_msec));
    if (r != COMERR_OK) {
        if (r == COMERR_SNDTIMEOUT)
            d.connected = FALSE;
        online_update(board);
        return FALSE;
    }
    return TRUE;
}

void dio5911tcp_register_pending() {
    std::lock_guard<std::recursive_mutex> hold(dio5911udp_lock());
    for (WORD b = 0; b < MAX_5911_DEVICE_PER_PORT; b++) {
        DIO5911TCP_DEVICE &d = dio5911tcp_device[b];
        if (d.in_use && d.socket != 0xFFFF && !d.registered) {
            TCPIPSocketEventRegister(d.com_event_user, 0, b, d.socket, dio5911tcp_receive);
            d.registered = TRUE;
        }
    }
}

BOOL dio5911tcp_online(WORD board) {
    return board < MAX_5911_DEVICE_PER_PORT && tcp_board[board].load() && tcp_online[board].load();
}

BOOL dio5911tcp_transmit() {
    std::lock_guard<std::recursive_mutex> hold(dio5911udp_lock());
    BOOL sent = FALSE;
    for (WORD b = 0; b < MAX_5911_DEVICE_PER_PORT; b++) {
        DIO5911TCP_DEVICE &d = dio5911tcp_device[b];
        if (!d.in_use)
            continue;
        if (d.rx_timer_tcp > 0) {
            d.rx_timer_tcp -= dio5911_elapsed_time(&d.rx_timer_gtick);
            if (d.rx_timer_tcp <= 0) {
                d.rx_timer_tcp = 0;
                d.back_online = TRUE;
                dbg_printf("\n5911TCP(%02d): Rx timeout on device %lx ", b,
                           static_cast<unsigned long>(d.ipaddress));
            }
        }
        online_update(b);
        if (!link_up(d))
            continue;
        if (d.tx_background_timer <= 0) {
            d.tx_background_timer = TRANSMIT_BACKGROUND_TIMER;
            d.tx_background_gtick = dio5911_elapsed_timer_print();
            continue;
        }
        d.tx_background_timer -= dio5911_elapsed_time(&d.tx_background_gtick);
        if (d.tx_background_timer <= 0) {
            BYTE q[8];
            dio5911tcp_send(b, q, dio5911msg_input_query(q, sizeof q));
            d.tx_background_timer = TRANSMIT_BACKGROUND_TIMER;
            sent = TRUE;
        }
    }
    return sent;
}
