// The second and third UDP port layers: their handle tables, install and release, receive and
// send with the handle and socket checks, activity bits, the once-a-second front-panel
// reports and the datagram traces.
#include "comm/ip/udp2.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "comm/ip/commtrace.h"
#include "comm/ip/netset.h"
#include "comm/ip/tcpip.h"
#include "exec/mailbox.h"
#include "exec/report.h"
#include "exec/taskcheck.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "port/dos.h"
#include "port/win32.h"

COMUDP2_CTRL comudp2_ctrl[MAX_UDP_PORT];
COMUDP3_CTRL comudp3_ctrl[MAX_UDP_PORT];

namespace {

// A free-list stack handing out 0, 1, 2, ...; a freed handle is the next one handed out.
struct HandleStack {
    WORD list[MAX_UDP_PORT];
    WORD top = 0;
    bool in_use[MAX_UDP_PORT] = {};
    std::mutex lock;

    void fill() {
        std::lock_guard<std::mutex> guard(lock);
        for (WORD i = 0; i < MAX_UDP_PORT; i++) {
            list[i] = static_cast<WORD>(MAX_UDP_PORT - 1 - i);
            in_use[i] = false;
        }
        top = MAX_UDP_PORT;
    }
    WORD pop() {
        std::lock_guard<std::mutex> guard(lock);
        if (top == 0)
            return MAX_UDP_PORT;
        WORD h = list[--top];
        in_use[h] = true;
        return h;
    }
    void push(WORD h) {
        std::lock_guard<std::mutex> guard(lock);
        if (h < MAX_UDP_PORT && in_use[h] && top < MAX_UDP_PORT) {
            in_use[h] = false;
            list[top++] = h;
        }
    }
};

struct Layer {
    HandleStack handles;
    CRITICAL_SECTION cs_debug;
    CRITICAL_SECTION cs_event_flag;
    bool sections_made = false;

    void init() {
        if (!sections_made) {
            InitializeCriticalSection(&cs_debug, 0);
            InitializeCriticalSection(&cs_event_flag, 0);
            sections_made = true;
        }
        handles.fill();
    }
};

Layer layer2, layer3;

using comm_trace::udp_trace;

struct sockaddr_in ipv4(DWORD address, WORD port) {
    struct sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(address == 0xFFFFFFFF ? INADDR_ANY : address);
    sa.sin_port = htons(port);
    return sa;
}

void set_event_bit(Layer &layer, UINT *flags, UINT bit) {
    EnterCriticalSection(&layer.cs_event_flag);
    *flags |= bit;
    LeaveCriticalSection(&layer.cs_event_flag);
}

UINT take_event_bits(Layer &layer, UINT *flags) {
    EnterCriticalSection(&layer.cs_event_flag);
    UINT value = *flags;
    *flags = 0;
    LeaveCriticalSection(&layer.cs_event_flag);
    return value;
}

// The handle and socket tests of every receive and send; COMERR_OK or COMERR_GENERAL.
COMERR check_handle(WORD handle, SOCKET (*socket_of)(WORD)) {
    if (handle >= MAX_UDP_PORT) {
        report_error(ERR_SOFTWARE, "udp port index error");
        return COMERR_GENERAL;
    }
    if (socket_of(handle) < 0) {
        report_error(ERR_SOFTWARE, "udp socket error");
        return COMERR_GENERAL;
    }
    return COMERR_OK;
}

SOCKET socket2(WORD handle) {
    return comudp2_ctrl[handle].hsock[0];
}
SOCKET socket3(WORD handle) {
    return comudp3_ctrl[handle].hsock;
}

// Creates, sets the mode of and binds one socket; the result of the last failing step wins.
// A creation failure ends the sequence unless keep_going (the third layer's habit).
COMERR open_socket(SOCKET *s, BOOL blocking, DWORD address, WORD port, const char *prefix,
                   bool keep_going, WORD handle) {
    COMERR result = COMERR_OK;
    *s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (*s < 0) {
        if (udp_trace(1))
            dbg_printf("\n%s: Can't create socket", prefix);
        if (!keep_going)
            return COMERR_SOCKETCREATE;
        result = COMERR_SOCKETCREATE;
    }
    unsigned long nonblocking = !blocking;
    if (*s < 0 || ioctlsocket(*s, FIONBIO, &nonblocking) != 0) {
        if (udp_trace(1))
            dbg_printf("\n%s: Can't put socket in non-blocking mode", prefix);
        if (keep_going)
            comudp3_get_last_error(handle, __LINE__);
        result = COMERR_SOCKETPOLL;
    }
    struct sockaddr_in sa = ipv4(address, port);
    if (*s < 0 || bind(*s, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa) != 0) {
        if (udp_trace(1))
            dbg_printf("\n%s: Can't assign local port number", prefix);
        if (keep_going)
            comudp3_get_last_error(handle, __LINE__);
        result = COMERR_SOCKETBIND;
    }
    if (result != COMERR_OK && *s >= 0) {
        closesocket(*s);
        *s = -1;
    }
    return result;
}

// Whether a call on a socket failed only for want of a datagram or of room, so that a wait
// for it is what comes next.
static bool would_block(SOCKET s, ssize_t n) {
    return s < 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
}

// One datagram of at most *length - 1 bytes after a wait of at most timeout ms. A look with no
// wait (a reader taking what is waiting) is the read alone: a poll would ask the same again.
COMERR wait_and_read(SOCKET s, DWORD timeout, BYTE *RecvBuf, WORD length, struct sockaddr_in *from,
                     int *got, bool third, WORD handle, WORD ip_port) {
    socklen_t fromlen = sizeof *from;
    size_t room = length > 0 ? length - 1u : 0u;
    auto read = [&] {
        fromlen = sizeof *from;
        return recvfrom(s, RecvBuf, room, MSG_DONTWAIT, reinterpret_cast<struct sockaddr *>(from),
                        &fromlen);
    };
    const bool look = s >= 0 && timeout == 0;
    ssize_t n = -1;
    int w;
    if (look) {
        n = read();
        w = would_block(s, n) ? 0 : 1;
        if (w == 1)
            exec_task_report(); // the wait's sign of life, so that a flood never reads as a hang
    } else {
        w = comudp_socket_wait(s, FALSE, timeout);
    }
    if (w == 0) {
        exec_task_report();
        if (udp_trace(2)) {
            if (third)
                dbg_printf("\nCOMUDP3: Receive timeout ");
            else
                dbg_printf("\nCOMUDP: Receive timeout on port %d", ip_port);
        }
        return COMERR_RCVTIMEOUT;
    }
    if (w < 0) {
        int error = third ? comudp3_get_last_error(handle, __LINE__) : WSAGetLastError_ex();
        if (udp_trace(1))
            dbg_printf(third ? "\nCOMUDP3: Receive error %d from select()"
                             : "\nCOMUDP: Receive error %d from select()",
                       error);
        return COMERR_SOCKERR;
    }
    if (!look)
        n = read();
    if (n < 0) {
        if (third)
            comudp3_get_last_error(handle, __LINE__);
        if (udp_trace(1))
            dbg_printf(third ? "\nCOMUDP3: UDPRxBuffer3 - Sockerr receiving datagram"
                             : "\nCOMUDP: UDPRxBuffer3 - Sockerr receiving datagram");
        return COMERR_SOCKERR;
    }
    *got = static_cast<int>(n);
    return COMERR_OK;
}

void uip_report(int32_t *tick, WORD layer_no, WORD handle, WORD event, DWORD ipaddress, WORD ipport,
                int line) {
    if (*tick == 0 || exec_elapsed_check(*tick) > 1000) {
        if (tcpip_uip_event_hook) {
            const DWORD values[5] = {layer_no, handle, ipaddress, ipport, 0};
            tcpip_uip_event_hook(event, line, 5, values);
        }
        exec_elapsed_time(tick);
        // A stamp of 0 reads as "never reported".
        if (*tick == 0)
            *tick = 1;
    }
}

void print_bytes(Layer &layer, const char *str, DWORD ipa, WORD port, const BYTE *message,
                 int message_length, int from, bool separators) {
    if (!udp_trace(1))
        return;
    std::string line;
    char chunk[48];
    snprintf(chunk, sizeof chunk, "comudp(%08lx:%04x):%s: ", static_cast<unsigned long>(ipa), port,
             str);
    line += chunk;
    for (int i = from; i < message_length; i++) {
        BYTE b = message[i];
        if (b >= 0x20 && b < 0x7F) {
            line += static_cast<char>(b);
        } else {
            snprintf(chunk, sizeof chunk, "<%02x>", b);
            line += chunk;
        }
        if (separators && i + 1 < message_length) {
            if (i == 8 || i == 10 || i == 12 || i == 14 || i == 16 || i == 21)
                line += '-';
            else if (i == 18 || i == 23)
                line += ' ';
        }
    }
    EnterCriticalSection(&layer.cs_debug);
    dbg_printf("\n%s", line.c_str());
    LeaveCriticalSection(&layer.cs_debug);
}

// Dotted text of a sender's address (inet_ntoa shares one buffer between threads).
std::string sender_text(const struct sockaddr_in &from) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    return text;
}

void event_flag_check(WORD handle) {
    if (!TCPIP_installed || handle >= MAX_UDP_PORT)
        report_error(ERR_FATAL, "");
}

} // namespace

void UDP2Init() {
    layer2.init();
    for (COMUDP2_CTRL &c : comudp2_ctrl)
        c = COMUDP2_CTRL{{-1, -1}, FALSE, 0, 0, 0, 0};
}

void UDP3Init() {
    layer3.init();
    for (COMUDP3_CTRL &c : comudp3_ctrl)
        c = COMUDP3_CTRL{-1, FALSE, 0, 0, 0};
}

COMERR UDP2Install(WORD hardware_port, WORD ip_port, BOOL blocking, WORD *handle) {
    return UDP2Install2(hardware_port, 0, ip_port, 0, blocking, handle);
}

COMERR UDP2Install2(WORD, DWORD ip_addr, WORD ip_port, WORD source_port, BOOL blocking,
                    WORD *handle) {
    WORD h = layer2.handles.pop();
    if (h == MAX_UDP_PORT) {
        if (udp_trace(1))
            dbg_printf("\nCOMUDP: Can't create local handle");
        return COMERR_NOHANDLE;
    }
    COMUDP2_CTRL &c = comudp2_ctrl[h];
    c.blocking = blocking;
    c.ip_port = ip_port;
    COMERR result = open_socket(&c.hsock[0], blocking, ip_addr, source_port, "COMUDP", false, h);
    if (result == COMERR_SOCKETCREATE) {
        layer2.handles.push(h);
        return result;
    }
    if (result != COMERR_OK)
        layer2.handles.push(h);
    c.uip_tx_report_gtick = c.uip_rx_report_gtick = 0;
    *handle = h;
    return result;
}

COMERR UDP3Install(WORD, DWORD local_ip_addr, WORD source_port, BOOL blocking, WORD *handle) {
    WORD h = layer3.handles.pop();
    if (h == MAX_UDP_PORT) {
        if (udp_trace(1))
            dbg_printf("\nCOMUDP3: Can't create local handle");
        return COMERR_NOHANDLE;
    }
    COMUDP3_CTRL &c = comudp3_ctrl[h];
    c.blocking = blocking;
    COMERR result = open_socket(&c.hsock, blocking, local_ip_addr, source_port, "COMUDP3", true, h);
    if (result != COMERR_OK)
        layer3.handles.push(h);
    c.uip_tx_report_gtick = c.uip_rx_report_gtick = 0;
    *handle = h;
    return result;
}

COMERR UDP2Uninstall(WORD handle) {
    if (handle >= MAX_UDP_PORT)
        return COMERR_OK;
    COMUDP2_CTRL &c = comudp2_ctrl[handle];
    if (c.hsock[0] >= 0)
        closesocket(c.hsock[0]);
    c.hsock[0] = -1;
    c.uip_tx_report_gtick = c.uip_rx_report_gtick = 0;
    layer2.handles.push(handle);
    return COMERR_OK;
}

COMERR UDP3Uninstall(WORD handle) {
    if (handle >= MAX_UDP_PORT)
        return COMERR_OK;
    COMUDP3_CTRL &c = comudp3_ctrl[handle];
    if (c.hsock >= 0)
        closesocket(c.hsock);
    c.hsock = -1;
    c.uip_tx_report_gtick = c.uip_rx_report_gtick = 0;
    layer3.handles.push(handle);
    return COMERR_OK;
}

COMERR UDP2ReceiveBuffer(WORD handle, DWORD *ipaddress, WORD *port, BYTE *RecvBuf, WORD *length,
                         DWORD timeout) {
    COMERR r = check_handle(handle, socket2);
    if (r != COMERR_OK)
        return r;
    COMUDP2_CTRL &c = comudp2_ctrl[handle];
    struct sockaddr_in from;
    int got = 0;
    r = wait_and_read(c.hsock[0], timeout, RecvBuf, *length, &from, &got, false, handle, c.ip_port);
    if (r != COMERR_OK)
        return r;
    WORD sender_port = ntohs(from.sin_port);
    if (c.ip_port != 0 && sender_port != c.ip_port) {
        if (udp_trace(1))
            dbg_printf("\nCOMUDP: UDPRxBuffer3 - datagram received on unknown port %d ",
                       sender_port);
        return COMERR_RCVPORT;
    }
    DWORD sender = ntohl(from.sin_addr.s_addr);
    if (ipaddress)
        *ipaddress = sender;
    if (port)
        *port = sender_port;
    *length = static_cast<WORD>(got);
    if (udp_trace(1))
        dbg_printf("\ncomudp2:Recvd From : %s %u", sender_text(from).c_str(), sender_port);
    comudp2_print_message("RX", sender, sender_port, RecvBuf, got);
    set_event_bit(layer2, &c.event_flag, COMM_EVENT_RX);
    return COMERR_OK;
}

COMERR UDP3ReceiveBuffer(WORD handle, DWORD *ipaddress, WORD *port, BYTE *RecvBuf, WORD *length,
                         DWORD timeout) {
    COMERR r = check_handle(handle, socket3);
    if (r != COMERR_OK)
        return r;
    COMUDP3_CTRL &c = comudp3_ctrl[handle];
    struct sockaddr_in from;
    int got = 0;
    r = wait_and_read(c.hsock, timeout, RecvBuf, *length, &from, &got, true, handle, 0);
    if (r != COMERR_OK)
        return r;
    DWORD sender = ntohl(from.sin_addr.s_addr);
    WORD sender_port = ntohs(from.sin_port);
    if (ipaddress)
        *ipaddress = sender;
    if (port)
        *port = sender_port;
    *length = static_cast<WORD>(got);
    // One line per datagram is far too much for a display link; traced only when asked.
    if (debug_flag[DEBUG_FLAG_COMUDP])
        dbg_printf("\ncomudp3:Recvd From : %s %u", sender_text(from).c_str(), sender_port);
    comudp3_print_message("RX", sender, sender_port, RecvBuf, got);
    set_event_bit(layer3, &c.event_flag, COMM_EVENT_RX);
    return COMERR_OK;
}

// A datagram socket nearly always has room: the send is tried first, and the wait for room (its
// poll and its clock) comes only when the send would block.
static COMERR send_common(Layer &layer, UINT *flags, SOCKET s, DWORD ipaddress, WORD port,
                          const BYTE *buffer, WORD length, DWORD timeout, bool third, WORD handle) {
    struct sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(ipaddress);
    sa.sin_port = htons(port);
    auto send = [&](int more) {
        return sendto(s, buffer, length, MSG_NOSIGNAL | more,
                      reinterpret_cast<struct sockaddr *>(&sa), sizeof sa);
    };
    ssize_t n = s >= 0 ? send(MSG_DONTWAIT) : -1;
    if (!would_block(s, n)) {
        exec_task_report();
    } else {
        int w = comudp_socket_wait(s, TRUE, timeout);
        if (w == 0) {
            exec_task_report();
            if (udp_trace(1))
                dbg_printf(third ? "\nCOMUDP3: Timeout sending datagram"
                                 : "\nCOMUDP: Timeout sending datagram");
            return COMERR_SNDTIMEOUT;
        }
        if (w < 0) {
            int error = third ? comudp3_get_last_error(handle, __LINE__) : WSAGetLastError_ex();
            if (udp_trace(1))
                dbg_printf(third ? "\nCOMUDP3: Error %d calling select() for sending"
                                 : "\nCOMUDP: Error %d calling select() for sending",
                           error);
            return COMERR_SOCKERR;
        }
        n = send(0);
    }
    if (n < 0) {
        if (third) {
            int error = comudp3_get_last_error(handle, __LINE__);
            if (udp_trace(1))
                dbg_printf("\nCOMUDP3: Error %d calling sendto() for sending", error);
        }
        return COMERR_SENDERR;
    }
    set_event_bit(layer, flags, COMM_EVENT_TX);
    return COMERR_OK;
}

COMERR UDP2SendBuffer(WORD handle, DWORD ipaddress, WORD port, const BYTE *buffer, WORD length,
                      DWORD timeout, BOOL) {
    COMERR r = check_handle(handle, socket2);
    if (r != COMERR_OK)
        return r;
    COMUDP2_CTRL &c = comudp2_ctrl[handle];
    comudp2_print_message("TX", ipaddress, c.ip_port, buffer, length);
    return send_common(layer2, &c.event_flag, c.hsock[0], ipaddress, port ? port : c.ip_port,
                       buffer, length, timeout, false, handle);
}

COMERR UDP3SendBuffer(WORD handle, DWORD ipaddress, WORD port, const BYTE *buffer, WORD length,
                      DWORD timeout) {
    COMERR r = check_handle(handle, socket3);
    if (r != COMERR_OK)
        return r;
    COMUDP3_CTRL &c = comudp3_ctrl[handle];
    comudp3_print_message("TX", ipaddress, port, buffer, length);
    return send_common(layer3, &c.event_flag, c.hsock, ipaddress, port, buffer, length, timeout,
                       true, handle);
}

UINT comudp2_event_flag(WORD handle) {
    event_flag_check(handle);
    if (handle >= MAX_UDP_PORT)
        return 0;
    return take_event_bits(layer2, &comudp2_ctrl[handle].event_flag);
}

UINT comudp3_event_flag(WORD handle) {
    event_flag_check(handle);
    if (handle >= MAX_UDP_PORT)
        return 0;
    return take_event_bits(layer3, &comudp3_ctrl[handle].event_flag);
}

static int32_t *report_tick(int32_t *tx, int32_t *rx, WORD event) {
    if (event == UIPDEVT_UDPTX)
        return tx;
    if (event == UIPDEVT_UDPRX)
        return rx;
    report_error(ERR_FATAL, "");
    return nullptr;
}

void comudp2_uip_report(WORD handle, WORD event, WORD, DWORD ipaddress, WORD ipport, int) {
    if (handle >= MAX_UDP_PORT)
        return;
    COMUDP2_CTRL &c = comudp2_ctrl[handle];
    if (int32_t *tick = report_tick(&c.uip_tx_report_gtick, &c.uip_rx_report_gtick, event))
        uip_report(tick, 2, handle, event, ipaddress, ipport, 557);
}

void comudp3_uip_report(WORD handle, WORD event, WORD, DWORD ipaddress, WORD ipport, int) {
    if (handle >= MAX_UDP_PORT)
        return;
    COMUDP3_CTRL &c = comudp3_ctrl[handle];
    if (int32_t *tick = report_tick(&c.uip_tx_report_gtick, &c.uip_rx_report_gtick, event))
        uip_report(tick, 3, handle, event, ipaddress, ipport, 386);
}

void comudp2_print_message(const char *str, DWORD ipa, WORD port, const BYTE *message,
                           int message_length) {
    print_bytes(layer2, str, ipa, port, message, message_length, 8, true);
}

void comudp3_print_message(const char *str, DWORD ipa, WORD port, const BYTE *message,
                           int message_length) {
    print_bytes(layer3, str, ipa, port, message, message_length, 0, false);
}

int comudp3_get_last_error(WORD n, int line) {
    int error = WSAGetLastError_ex();
    if (udp_trace(1))
        dbg_printf("\nCOMUDP3 port %02d  line %04d error %05d: %s ", n, line, error,
                   strerror(error));
    return error;
}
