// The first UDP port layer: handle table, install and release, receives that check the packet
// id, sends routed by the network devices' subnets, the device send sockets, the tie of a
// receive socket to one interface, and the datagram trace. Waits use poll, so descriptors of
// any number work on a unit with many connections.
#include "comm/ip/udp.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "comm/ip/commtrace.h"
#include "comm/ip/netset.h"
#include "comm/ip/sockwait.h"
#include "comm/ip/tcpip.h"
#include "exec/report.h"
#include "exec/taskcheck.h"
#include "exec/tick.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "port/dos.h"
#include "port/win32.h"

COMUDP_CTRL comudp_ctrl[MAX_UDP_PORT];
COMUDP_NETWORK_ADAPTER comudp_tx_adapter[NUMBER_NETWORK_ADAPERS];
comm_udp_hook_table comm_udp_hooks;

static WORD comudpfreelist[MAX_UDP_PORT];
static WORD comudptop;
static bool comudp_in_use[MAX_UDP_PORT];
static std::mutex comudp_free_lock;
static CRITICAL_SECTION comudp_cs_debug;
static CRITICAL_SECTION comudp_cs_event_flag;
static bool comudp_sections_made;

constexpr DWORD LIMITED_BROADCAST = 0xFFFFFFFF;

using comm_trace::udp_trace;

int comudp_socket_wait(SOCKET s, BOOL for_write, DWORD timeout) {
    if (s < 0)
        return -1;
    // Every wait is a sign of life, whether it ends on a datagram or on the time-out; a wait
    // longer than the activity check's period is idle on purpose.
    exec_task_report();
    exec_task_wait_mark idle(timeout);
    DWORD start = read_timer_tick();
    for (;;) {
        DWORD spent = read_timer_tick() - start;
        DWORD left = spent >= timeout ? 0 : timeout - spent;
        struct pollfd p = {s, static_cast<short>(for_write ? POLLOUT : POLLIN), 0};
        int n = poll(&p, 1, left > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(left));
        if (n > 0)
            return (p.revents & POLLNVAL) ? -1 : 1;
        if (n == 0)
            return 0;
        // The clock signal interrupts waits; only a real failure ends this one.
        if (errno != EINTR)
            return -1;
    }
}

static void set_event_bit(UINT *flags, UINT bit) {
    EnterCriticalSection(&comudp_cs_event_flag);
    *flags |= bit;
    LeaveCriticalSection(&comudp_cs_event_flag);
}

static struct sockaddr_in ipv4(DWORD address, WORD port) {
    struct sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(address);
    sa.sin_port = htons(port);
    return sa;
}

static BOOL valid_installed(WORD handle) {
    return handle < MAX_UDP_PORT && comudp_ctrl[handle].hsock[RXSOCK] >= 0;
}

void UDPInit() {
    if (!comudp_sections_made) {
        InitializeCriticalSection(&comudp_cs_debug, 0);
        InitializeCriticalSection(&comudp_cs_event_flag, 0);
        comudp_sections_made = true;
    }
    std::lock_guard<std::mutex> guard(comudp_free_lock);
    for (WORD i = 0; i < MAX_UDP_PORT; i++) {
        comudpfreelist[i] = static_cast<WORD>(MAX_UDP_PORT - 1 - i);
        COMUDP_CTRL &c = comudp_ctrl[i];
        c.hsock[RXSOCK] = c.hsock[TXSOCK] = -1;
        c.blocking = FALSE;
        c.event_flag = 0;
        c.ip_port = 0;
        c.packetid[0] = 0;
        c.wait_event_user = 0;
        comudp_in_use[i] = false;
    }
    comudptop = MAX_UDP_PORT;
}

void UDPInit2() {
    for (COMUDP_NETWORK_ADAPTER &a : comudp_tx_adapter)
        a = COMUDP_NETWORK_ADAPTER{};
}

static void release_handle(WORD handle) {
    std::lock_guard<std::mutex> guard(comudp_free_lock);
    if (handle < MAX_UDP_PORT && comudp_in_use[handle] && comudptop < MAX_UDP_PORT) {
        comudp_in_use[handle] = false;
        comudpfreelist[comudptop++] = handle;
    }
}

COMERR _UDPInstall(WORD, WORD ip_port, BOOL blocking, WORD *handle, const char *packetid) {
    WORD h;
    {
        std::lock_guard<std::mutex> guard(comudp_free_lock);
        if (comudptop == 0) {
            if (udp_trace(1))
                dbg_printf("\nCOMUDP: Can't create local handle");
            return COMERR_NOHANDLE;
        }
        h = comudpfreelist[--comudptop];
        comudp_in_use[h] = true;
    }
    COMUDP_CTRL &c = comudp_ctrl[h];
    COMERR result = COMERR_OK;
    for (int i = 0; i < NUMSOCK && result == COMERR_OK; i++) {
        c.hsock[i] = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        c.blocking = blocking;
        c.ip_port = ip_port;
        snprintf(c.packetid, sizeof c.packetid, "%.8s", packetid ? packetid : "");
        if (c.hsock[i] < 0) {
            if (udp_trace(1))
                dbg_printf("\nCOMUDP: Can't create socket");
            result = COMERR_SOCKETCREATE;
            break;
        }
        if (i != RXSOCK)
            continue;
        unsigned long nonblocking = !blocking;
        if (ioctlsocket(c.hsock[i], FIONBIO, &nonblocking) != 0) {
            if (udp_trace(1))
                dbg_printf("\nCOMUDP: Can't put socket in non-blocking mode");
            result = COMERR_SOCKETPOLL;
            break;
        }
        struct sockaddr_in sa = ipv4(INADDR_ANY, ip_port);
        if (bind(c.hsock[i], reinterpret_cast<struct sockaddr *>(&sa), sizeof sa) != 0) {
            if (udp_trace(1))
                dbg_printf("\nCOMUDP: Can't assign local port number %d", ip_port);
            result = COMERR_SOCKETBIND;
        }
    }
    if (result != COMERR_OK) {
        for (SOCKET &s : c.hsock) {
            if (s >= 0)
                closesocket(s);
            s = -1;
        }
        release_handle(h);
    }
    *handle = h;
    return result;
}

COMERR UDPUninstall(WORD handle) {
    if (handle >= MAX_UDP_PORT)
        return COMERR_OK;
    for (SOCKET &s : comudp_ctrl[handle].hsock) {
        if (s >= 0)
            closesocket(s);
        s = -1;
    }
    release_handle(handle);
    return COMERR_OK;
}

void UDPEventRegister(WORD port_idx, WORD handle, WORD com_event_user, COMEVENT_RXFNC rxfnc) {
    if (handle >= MAX_UDP_PORT)
        return;
    comEventWait_socket_register(com_event_user, port_idx, NULL_COMWAIT_DEVICE,
                                 comudp_ctrl[handle].hsock[RXSOCK], FALSE, rxfnc);
    comudp_ctrl[handle].wait_event_user = com_event_user;
}

void comudp_wait_set_event(WORD handle, WORD msgType, const void *message_buffer,
                           WORD message_buffer_length) {
    if (handle >= MAX_UDP_PORT)
        return;
    comEventWaitSetEvent(comudp_ctrl[handle].wait_event_user, msgType, message_buffer,
                         message_buffer_length);
}

// Steps common to every first-layer read: one datagram of at most *length - 1 bytes.
static COMERR read_datagram(WORD handle, struct sockaddr_in *from, BYTE *RecvBuf, WORD length,
                            int *got, const char *error_text) {
    socklen_t fromlen = sizeof *from;
    size_t room = length > 0 ? length - 1u : 0u;
    ssize_t n = recvfrom(comudp_ctrl[handle].hsock[RXSOCK], RecvBuf, room, MSG_DONTWAIT,
                         reinterpret_cast<struct sockaddr *>(from), &fromlen);
    if (n < 0) {
        if (udp_trace(1))
            dbg_printf("%s", error_text);
        return COMERR_SOCKERR;
    }
    *got = static_cast<int>(n);
    return COMERR_OK;
}

// Checks the packet id and hands a read datagram to the caller (steps 5 to 8).
static COMERR deliver(WORD handle, const char *who, const struct sockaddr_in &from, BYTE *RecvBuf,
                      int got, DWORD *ipaddress, WORD *port, WORD *length) {
    COMUDP_CTRL &c = comudp_ctrl[handle];
    DWORD sender = ntohl(from.sin_addr.s_addr);
    WORD sender_port = ntohs(from.sin_port);
    size_t idlen = strlen(c.packetid);
    if (idlen && (static_cast<size_t>(got) < idlen || memcmp(RecvBuf, c.packetid, idlen) != 0)) {
        comudp_print_message("RXER", sender, sender_port, RecvBuf, got);
        return COMERR_IDNOTFOUND;
    }
    if (ipaddress)
        *ipaddress = sender;
    if (port)
        *port = sender_port;
    if (length)
        *length = static_cast<WORD>(got);
    if (udp_trace(1))
        dbg_printf("\n%s RX: remoteIP=0x%x,0x%x RemPort=%x ", who, from.sin_addr.s_addr, sender,
                   sender_port);
    comudp_print_message("RX", sender, sender_port, RecvBuf, got);
    set_event_bit(&c.event_flag, COMM_EVENT_RX);
    return COMERR_OK;
}

COMERR UDPReceiveWait(WORD handle, DWORD timeout) {
    if (!valid_installed(handle))
        return COMERR_SOCKERR;
    int w = comudp_socket_wait(comudp_ctrl[handle].hsock[RXSOCK], FALSE, timeout);
    if (w == 0) {
        exec_task_report();
        if (udp_trace(8))
            dbg_printf("\nCOMUDP: Timeout receiving datagram on port %d",
                       comudp_ctrl[handle].ip_port);
        return COMERR_RCVTIMEOUT;
    }
    if (w < 0) {
        if (udp_trace(1))
            dbg_printf("\nCOMUDP: Error %d calling select() for receiving", WSAGetLastError_ex());
        return COMERR_SOCKERR;
    }
    return COMERR_OK;
}

COMERR _UDPReceiveBuffer(WORD handle, DWORD *ipaddress, WORD *port, BYTE *RecvBuf, WORD *length,
                         DWORD timeout) {
    COMERR r = UDPReceiveWait(handle, timeout);
    if (r != COMERR_OK)
        return r;
    struct sockaddr_in from;
    int got = 0;
    r = read_datagram(handle, &from, RecvBuf, *length, &got,
                      "\nCOMUDP: Sockerr receiving datagram");
    if (r != COMERR_OK)
        return r;
    return deliver(handle, "_UDPReceiveBuffer", from, RecvBuf, got, ipaddress, port, length);
}

COMERR UDPReceivePacket(WORD handle, DWORD *ipaddress, WORD *port, BYTE *RecvBuf, WORD *length) {
    if (!valid_installed(handle))
        return COMERR_SOCKERR;
    struct sockaddr_in from;
    int got = 0;
    COMERR r = read_datagram(handle, &from, RecvBuf, *length, &got,
                             "\nCOMUDP: Sockerr receiving datagram");
    if (r != COMERR_OK)
        return r;
    return deliver(handle, "UDPReceivePacket", from, RecvBuf, got, ipaddress, port, length);
}

COMERR UDPReceiveBuffer3(WORD handle, DWORD *ipaddress, WORD *port, BYTE *RecvBuf, WORD *length,
                         DWORD timeout) {
    if (!valid_installed(handle))
        return COMERR_SOCKERR;
    COMUDP_CTRL &c = comudp_ctrl[handle];
    int w = comudp_socket_wait(c.hsock[RXSOCK], FALSE, timeout);
    if (w == 0) {
        exec_task_report();
        if (udp_trace(2))
            dbg_printf("\nCOMUDP: Receive timeout on port %d", c.ip_port);
        return COMERR_RCVTIMEOUT;
    }
    if (w < 0) {
        if (udp_trace(1))
            dbg_printf("\nCOMUDP: Receive error %d from select() ", WSAGetLastError_ex());
        return COMERR_SOCKERR;
    }
    struct sockaddr_in from;
    int got = 0;
    COMERR r = read_datagram(handle, &from, RecvBuf, *length, &got,
                             "\nCOMUDP: UDPRxBuffer3 - Sockerr receiving datagram");
    if (r != COMERR_OK)
        return r;
    WORD sender_port = ntohs(from.sin_port);
    if (sender_port != c.ip_port) {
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
    comudp_print_message("RX", sender, sender_port, RecvBuf, got);
    set_event_bit(&c.event_flag, COMM_EVENT_RX);
    return COMERR_OK;
}

static BOOL set_broadcast(SOCKET s, BOOL on) {
    int value = on ? 1 : 0;
    return setsockopt(s, SOL_SOCKET, SO_BROADCAST, &value, sizeof value) == 0;
}

// Waits for the socket to take a datagram; the failure texts differ by path.
static COMERR wait_writable(SOCKET s, DWORD timeout, const char *fail_format) {
    int w = comudp_socket_wait(s, TRUE, timeout);
    if (w == 0) {
        exec_task_report();
        if (udp_trace(1))
            dbg_printf("\nCOMUDP: Timeout sending datagram");
        return COMERR_SNDTIMEOUT;
    }
    if (w < 0) {
        if (udp_trace(1))
            dbg_printf(fail_format, WSAGetLastError_ex());
        return COMERR_SOCKERR;
    }
    return COMERR_OK;
}

static COMERR send_to(SOCKET s, const BYTE *buffer, WORD length, DWORD address, WORD port) {
    struct sockaddr_in sa = ipv4(address, port);
    if (sendto(s, buffer, length, MSG_NOSIGNAL, reinterpret_cast<struct sockaddr *>(&sa),
               sizeof sa) < 0) {
        if (udp_trace(1))
            dbg_printf("\nCOMUDP: Error %d calling sendto()", WSAGetLastError_ex());
        return COMERR_SENDERR;
    }
    return COMERR_OK;
}

// A device socket's broadcast option could not be changed: warned, the send ends.
static COMERR broadcast_option_failed() {
    report_error(ERR_WARNING, strerror(errno));
    if (udp_trace(1))
        dbg_printf("Error in setting Broadcast option");
    return COMERR_SOCKERR;
}

static COMERR send_single(COMUDP_CTRL &c, DWORD ipaddress, WORD port, const BYTE *buffer,
                          WORD length, DWORD timeout, BOOL broadcast_allowed) {
    SOCKET s = c.hsock[TXSOCK];
    COMERR r = wait_writable(s, timeout, "\nCOMUDP: Error %d calling select() for sending (1) ");
    if (r != COMERR_OK)
        return r;
    if (broadcast_allowed && comudp_broadcast_message(ipaddress)) {
        if (!set_broadcast(s, TRUE)) {
            if (udp_trace(1))
                dbg_printf("Error in setting Broadcast option");
            return COMERR_SOCKERR;
        }
        ipaddress = LIMITED_BROADCAST;
    }
    return send_to(s, buffer, length, ipaddress, port);
}

COMERR _UDPSendBuffer2(WORD handle, DWORD ipaddress, WORD port, BYTE *buffer, WORD length,
                       DWORD timeout, BOOL broadcast_allowed, BOOL broadcast_disallowed,
                       BOOL override) {
    if (!valid_installed(handle))
        return COMERR_SOCKERR;
    COMUDP_CTRL &c = comudp_ctrl[handle];
    size_t idlen = strlen(c.packetid);
    memcpy(buffer, c.packetid, idlen < length ? idlen : length);
    _comudp_print_message("TX", ipaddress, c.ip_port, buffer, length, override);
    if (port == 0)
        port = c.ip_port;

    int devices = comtcpip_number_network_devices;
    if (devices > NUMBER_NETWORK_ADAPERS)
        devices = NUMBER_NETWORK_ADAPERS;
    COMERR r = COMERR_OK;
    if (devices < 2 || broadcast_disallowed) {
        r = send_single(c, ipaddress, port, buffer, length, timeout, broadcast_allowed);
    } else if (comudp_broadcast_message(ipaddress)) {
        DWORD to = broadcast_allowed ? LIMITED_BROADCAST : ipaddress;
        for (int n = 0; n < devices && r == COMERR_OK; n++) {
            SOCKET s = comudp_tx_adapter[n].hsock;
            if (s <= 0) // the device sockets were never opened
                return COMERR_SENDERR;
            r = wait_writable(s, timeout, "\nCOMUDP: Error %d calling select() for sending (2) ");
            if (r == COMERR_OK && !set_broadcast(s, TRUE))
                r = broadcast_option_failed();
            if (r == COMERR_OK)
                r = send_to(s, buffer, length, to, port);
        }
    } else {
        int dev = -1;
        for (int n = 0; n < devices && dev < 0; n++) {
            const COMUDP_NETWORK_ADAPTER &a = comudp_tx_adapter[n];
            if (a.ip_address && ((ipaddress ^ a.ip_address) & a.subnetmask) == 0)
                dev = n;
        }
        if (dev < 0) {
            // Loopback and other local hosts outside the devices' subnets.
            r = send_single(c, ipaddress, port, buffer, length, timeout, FALSE);
        } else {
            SOCKET s = comudp_tx_adapter[dev].hsock;
            if (s <= 0)
                return COMERR_SENDERR;
            r = wait_writable(s, timeout, "\nCOMUDP: Error %d calling select() for sending (3) ");
            if (r == COMERR_OK && !set_broadcast(s, FALSE))
                r = broadcast_option_failed();
            if (r == COMERR_OK)
                r = send_to(s, buffer, length, ipaddress, port);
        }
    }
    if (r == COMERR_OK)
        set_event_bit(&c.event_flag, COMM_EVENT_TX);
    return r;
}

COMERR _UDPSendBuffer(WORD handle, DWORD ipaddress, WORD port, BYTE *buffer, WORD length,
                      DWORD timeout, BOOL broadcast_allowed) {
    return _UDPSendBuffer2(handle, ipaddress, port, buffer, length, timeout, broadcast_allowed,
                           FALSE, FALSE);
}

COMERR UDPSendBufferRX(WORD handle, DWORD ipaddress, WORD port, BYTE *buffer, WORD length,
                       DWORD timeout) {
    if (!valid_installed(handle))
        return COMERR_SOCKERR;
    COMUDP_CTRL &c = comudp_ctrl[handle];
    size_t idlen = strlen(c.packetid);
    memcpy(buffer, c.packetid, idlen < length ? idlen : length);
    comudp_print_message("TX", ipaddress, c.ip_port, buffer, length);
    SOCKET s = c.hsock[RXSOCK];
    COMERR r = wait_writable(s, timeout, "\nCOMUDP: Error %d calling select() for sending (1) ");
    if (r != COMERR_OK)
        return r;
    if (!set_broadcast(s, TRUE)) {
        if (udp_trace(1))
            dbg_printf("Error in setting Broadcast option");
        return COMERR_SOCKERR;
    }
    r = send_to(s, buffer, length, LIMITED_BROADCAST, port ? port : c.ip_port);
    if (r == COMERR_OK)
        set_event_bit(&c.event_flag, COMM_EVENT_TX);
    return r;
}

BOOL UDPBind(WORD handle, WORD index) {
    if (!valid_installed(handle))
        return TRUE;
    char ifr[40] = {};
    char name[64] = {};
    // Device 0 is NET1: its interface is the one the network settings give that slot.
    if (index < comtcpip_number_network_devices && comm_tcpip_get_ethname(index + 1, name, 64) >= 0)
        memcpy(ifr, name, strnlen(name, IFNAMSIZ - 1)); // an interface name fits IFNAMSIZ
    socklen_t len = ifr[0] ? static_cast<socklen_t>(strlen(ifr) + 1) : 0;
    return setsockopt(comudp_ctrl[handle].hsock[RXSOCK], SOL_SOCKET, SO_BINDTODEVICE, ifr, len) != 0
               ? TRUE
               : FALSE;
}

BOOL comudp_set_tx_network_adapter(WORD ip_port) {
    int devices = comtcpip_number_network_devices;
    for (int n = 0; n < devices && n < NUMBER_NETWORK_ADAPERS; n++) {
        COMUDP_NETWORK_ADAPTER &a = comudp_tx_adapter[n];
        if (a.hsock > 0)
            closesocket(a.hsock);
        a.hsock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (a.hsock < 0 || !set_broadcast(a.hsock, TRUE)) {
            if (udp_trace(1))
                dbg_printf("Error in receiving Broadcast option");
            return FALSE;
        }
        struct sockaddr_in sa = ipv4(a.ip_address, ip_port);
        if (bind(a.hsock, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa) != 0) {
            if (udp_trace(1))
                dbg_printf("\nCOMUDP: Can't assign local port number");
            return FALSE;
        }
    }
    return TRUE;
}

BOOL comudp_broadcast_message(DWORD remote_ipaddress) {
    // Loopback is a local network: never turned into a broadcast.
    if ((remote_ipaddress >> 24) == 127)
        return FALSE;
    for (const COMUDP_NETWORK_ADAPTER &a : comudp_tx_adapter) {
        if (a.ip_address == 0 || a.ip_address == LIMITED_BROADCAST)
            continue;
        if (((remote_ipaddress ^ a.ip_address) & a.subnetmask) != 0)
            continue;
        DWORD host = remote_ipaddress & ~a.subnetmask;
        if (host != 0 && host != (~a.subnetmask))
            return FALSE;
    }
    return TRUE;
}

UINT comudp_event_flag(WORD handle) {
    if (!TCPIP_installed || handle >= MAX_UDP_PORT) {
        report_error(ERR_FATAL, "");
        return 0;
    }
    EnterCriticalSection(&comudp_cs_event_flag);
    UINT flags = comudp_ctrl[handle].event_flag;
    comudp_ctrl[handle].event_flag = 0;
    LeaveCriticalSection(&comudp_cs_event_flag);
    return flags;
}

BOOL comudp_packet_validate(WORD handle, const BYTE *buffer) {
    if (handle >= MAX_UDP_PORT)
        return FALSE;
    size_t idlen = strlen(comudp_ctrl[handle].packetid);
    return memcmp(buffer, comudp_ctrl[handle].packetid, idlen) == 0;
}

static void appendf(std::string &out, const char *format, ...) ZEB_PRINTF(2, 3);
static void appendf(std::string &out, const char *format, ...) {
    char chunk[64];
    va_list args;
    va_start(args, format);
    vsnprintf(chunk, sizeof chunk, format, args);
    va_end(args);
    out += chunk;
}

void _comudp_print_message(const char *str, DWORD ipa, WORD port, const BYTE *message,
                           int message_length, BOOL) {
    if (!debug_flag[DEBUG_FLAG_COMUDP])
        return;
    std::string line;
    appendf(line, "comudp(%08lx:%04x):%-3s: ", static_cast<unsigned long>(ipa), port, str);
    auto word = [&](int at) { return message[at] | (message[at + 1] << 8); };
    for (int i = 8; i < message_length; i++) {
        switch (i) {
        case 8: {
            static const struct {
                BYTE bit;
                const char *name;
            } bits[] = {{0x01, "DA"}, {0x02, "DK"}, {0x04, "RS"}, {0x08, "RK"}, {0x40, "BR"}};
            std::string names;
            for (const auto &b : bits)
                if (message[8] & b.bit)
                    names += (names.empty() ? "" : " ") + std::string(b.name);
            appendf(line, "cm=%02x:(", message[8]);
            appendf(line, "%-5s) ", names.c_str());
            break;
        }
        case 10:
            appendf(line, "ms=%03x ", word(9));
            break;
        case 12:
            appendf(line, "as=%03x ", word(11));
            break;
        case 14:
            appendf(line, "di=%03x ", word(13));
            break;
        case 16:
            appendf(line, "si=%03x ", word(15));
            break;
        case 18:
            appendf(line, "ln=%03x ", word(17));
            break;
        case 19:
            if (port == 10016 && comm_udp_hooks.function_code_name)
                appendf(line, "fc=%s ", comm_udp_hooks.function_code_name(message[19]));
            else
                appendf(line, "fc=%02x ", message[19]);
            break;
        case 20:
            if (port == 10016 && comm_udp_hooks.message_class_name)
                appendf(line, "cl=%s ", comm_udp_hooks.message_class_name(message[20]));
            else
                appendf(line, "cl=%02x ", message[20]);
            break;
        case 21:
            appendf(line, "fl=%02x ", message[21]);
            break;
        case 23:
            appendf(line, "ln=%02x ", word(22));
            break;
        default:
            if (i >= 24) {
                if (port == 10021)
                    appendf(line, "%c", message[i]);
                else
                    appendf(line, "%02x ", message[i]);
            }
            break;
        }
    }
    EnterCriticalSection(&comudp_cs_debug);
    dbg_printf("\n%s", line.c_str());
    LeaveCriticalSection(&comudp_cs_debug);
}

static void plain_print(const char *str, DWORD ipa, WORD port, const BYTE *message,
                        int message_length, bool separators) {
    if (!udp_trace(1))
        return;
    std::string line;
    appendf(line, "comudp(%08lx:%04x):%s: ", static_cast<unsigned long>(ipa), port, str);
    for (int i = 8; i < message_length; i++) {
        BYTE b = message[i];
        if (b >= 0x20 && b < 0x7F)
            line += static_cast<char>(b);
        else
            appendf(line, "<%02x>", b);
        if (separators && i + 1 < message_length) {
            if (i == 8 || i == 10 || i == 12 || i == 14 || i == 16 || i == 21)
                line += '-';
            else if (i == 18 || i == 23)
                line += ' ';
        }
    }
    EnterCriticalSection(&comudp_cs_debug);
    dbg_printf("\n%s", line.c_str());
    LeaveCriticalSection(&comudp_cs_debug);
}

void x_comudp_print_message(const char *str, DWORD ipa, WORD port, const BYTE *message,
                            int message_length) {
    plain_print(str, ipa, port, message, message_length, true);
}

void old_comudp_print_message(const char *str, DWORD ipa, WORD port, const BYTE *message,
                              int message_length) {
    constexpr int NO_5911_UDP = 0x60, NO_SETUP_QUERY_UDP = 0x61;
    if (port >= 10016 && port <= 10019 && debug_flag[NO_5911_UDP])
        return;
    if ((port == 10020 || port == 10021) && debug_flag[NO_SETUP_QUERY_UDP])
        return;
    plain_print(str, ipa, port, message, message_length, false);
}
