// The TCP client link of the router readers: address hand-over, socket install and reset, the
// main/backup alternation, the receive ring and the send of whole messages.
#include "readers/tcplink.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstring>

#include "comm/ip/tcpip.h"
#include "core/comled.h"
#include "exec/mailbox.h"
#include "exec/report.h"
#include "exec/tick.h"
#include "frontpanel/uipevent.h"
#include "log/logger.h"
#include "util/parse.h"
#include "util/snprintf.h"

void tcplink_init(TCPLINK *link) {
    InitializeCriticalSection(&link->cs_port, 0);
}

void tcplink_clear(TCPLINK *link, const char *label, BYTE *buffer, WORD size, WORD default_port) {
    link->label = label;
    link->install_label = nullptr;
    link->task_state = TSKS_IDLE;
    link->router_index = NULL_MEMIDX;
    link->ip_addr1 = link->ip_addr2 = 0;
    link->sock_main = link->sock_backup = link->sock_current = TCPLINK_NULL;
    link->new_ip[0] = link->new_ip[1] = 0;
    link->ip_port[0] = link->ip_port[1] = default_port;
    link->port = 0;
    link->comled_handle = TCPLINK_NULL;
    link->reset_timer = link->reset_timer_gtick = 0;
    link->rx = {buffer, size, 0, 0, 0, 0, 0};
    link->rx_socket = TCPLINK_NULL;
    link->rx_connection = 0;
    link->answering = FALSE;
    link->restart_fnc = nullptr;
    link->take_event = -1;
}

void tcplink_format_ports(TCPLINK *link, const char *format) {
    if (!format || !format[0])
        return;
    BOOL digits = FALSE;
    for (const char *c = format; *c; c++)
        digits |= *c >= '0' && *c <= '9';
    if (!digits)
        return;
    DWORD p1 = link->ip_port[0], p2 = link->ip_port[1];
    extract_ip_port(format, &p1, &p2);
    // A port outside the TCP range would be refused at install; keep the default instead.
    if (p1 >= 1 && p1 <= 0xFFFF)
        link->ip_port[0] = p1;
    if (p2 >= 1 && p2 <= 0xFFFF)
        link->ip_port[1] = p2;
}

void tcplink_hand_over(TCPLINK *link, DWORD address1, DWORD address2) {
    EnterCriticalSection(&link->cs_port);
    link->new_ip[0] = address1;
    link->new_ip[1] = address2;
    LeaveCriticalSection(&link->cs_port);
}

static void address_text(char *buffer, size_t size, DWORD address, DWORD port) {
    MySnprintf(buffer, size, "%u.%u.%u.%u:%u", (address >> 24) & 0xFF, (address >> 16) & 0xFF,
               (address >> 8) & 0xFF, address & 0xFF, port);
}

static BOOL install(TCPLINK *link, DWORD address, DWORD port, WORD *handle, const char *which) {
    char text[32];
    address_text(text, sizeof text, address, port);
    *handle = TCPLINK_NULL;
    COMERR r = TCPIPInstall(0, text, nullptr, 0, CLIENT_MODE, handle);
    const char *prefix = link->install_label ? link->install_label : link->label;
    const char *colon = link->install_label ? "" : "e:";
    if (r != COMERR_OK) {
        *handle = TCPLINK_NULL;
        dbg_printf("\n%s%s can't create SOCKET for IP address %s ", prefix, colon, text);
        return FALSE;
    }
    dbg_printf("\n%s%s %s port installed at %s ", prefix, colon, which, text);
    return TRUE;
}

void tcplink_connection_gone(TCPLINK *link) {
    tcplink_reset_ring(link);
    link->rx_socket = TCPLINK_NULL;
    if (link->restart_fnc)
        link->restart_fnc(link->context);
}

static void uninstall_sockets(TCPLINK *link) {
    if (link->sock_main != TCPLINK_NULL)
        TCPIPUninstall(link->sock_main);
    if (link->sock_backup != TCPLINK_NULL && link->sock_backup != link->sock_main)
        TCPIPUninstall(link->sock_backup);
    link->sock_main = link->sock_backup = link->sock_current = TCPLINK_NULL;
}

BOOL tcplink_moved_check(TCPLINK *link) {
    EnterCriticalSection(&link->cs_port);
    BOOL moved = link->new_ip[0] || link->new_ip[1];
    LeaveCriticalSection(&link->cs_port);
    tcplink_new_socket_check(link);
    return moved;
}

BOOL tcplink_new_socket_check(TCPLINK *link) {
    BOOL ok = TRUE;
    BOOL moved = FALSE;
    EnterCriticalSection(&link->cs_port);
    if (link->new_ip[0] || link->new_ip[1]) {
        moved = TRUE;
        uninstall_sockets(link);
        link->ip_addr1 = link->new_ip[0];
        link->ip_addr2 = link->new_ip[1];
        link->new_ip[0] = link->new_ip[1] = 0;
        if (link->ip_addr1 == 0 && link->ip_addr2 != 0)
            link->ip_addr1 = link->ip_addr2;
        if (link->ip_addr1 != 0)
            ok = install(link, link->ip_addr1, link->ip_port[0], &link->sock_main, "main");
        link->sock_backup = link->sock_main;
        if (ok && link->ip_addr2 != 0 && link->ip_addr2 != link->ip_addr1)
            ok = install(link, link->ip_addr2, link->ip_port[1], &link->sock_backup, "bckp");
        link->sock_current = link->sock_backup;
        if (!ok)
            uninstall_sockets(link);
    }
    LeaveCriticalSection(&link->cs_port);
    // A new socket may reuse the old one's handle: the change is told here, not left to the
    // receive pass to notice.
    if (moved)
        tcplink_connection_gone(link);
    return ok;
}

BOOL tcplink_idle_step(TCPLINK *link) {
    EnterCriticalSection(&link->cs_port);
    if (link->new_ip[0] || link->new_ip[1] || link->sock_main != TCPLINK_NULL ||
        link->sock_backup != TCPLINK_NULL)
        link->task_state = TSKS_RESET;
    LeaveCriticalSection(&link->cs_port);
    BOOL go = link->task_state == TSKS_RESET;
    if (!go)
        Sleep(TCPLINK_IDLE_SLEEP_MS);
    link->reset_timer = 0;
    exec_elapsed_time(&link->reset_timer_gtick);
    return go;
}

BOOL tcplink_reset_step(TCPLINK *link) {
    EnterCriticalSection(&link->cs_port);
    if (link->sock_main == TCPLINK_NULL) {
        LeaveCriticalSection(&link->cs_port);
        link->task_state = TSKS_IDLE;
        return FALSE;
    }
    // The ring is kept unless the connection changes: bytes of the connection in use are
    // still to be framed.
    BOOL changed = FALSE;
    link->reset_timer += exec_elapsed_time(&link->reset_timer_gtick);
    if (link->reset_timer > static_cast<int32_t>(TCPLINK_RESET_MS)) {
        link->reset_timer = 0;
        if (link->sock_backup != link->sock_main)
            TCPIPReset(link->sock_backup);
        TCPIPReset(link->sock_main);
        changed = TRUE;
    }
    if (link->sock_backup != link->sock_main) {
        link->sock_current =
            link->sock_current != link->sock_main ? link->sock_main : link->sock_backup;
        changed = TRUE;
    }
    LeaveCriticalSection(&link->cs_port);
    if (changed)
        tcplink_connection_gone(link);
    return TRUE;
}

void tcplink_reset_ring(TCPLINK *link) {
    TCPLINK_RXBUF &r = link->rx;
    r.put = r.get1 = r.get2 = r.bytes_in_buffer = 0;
    r.message_length = 0;
}

namespace {

// Whether the connection the held bytes came from is still the open one on socket.
bool held_connection_open(const TCPLINK *link, WORD socket) {
    return link->rx_socket == socket && (TCPIPgetState(socket) & 1) &&
           TCPIPgetConnections(socket) == link->rx_connection;
}

// Whether an answer to the held bytes can reach the peer that sent them: their connection is
// open and the peer has not closed its side (its close may still wait behind them).
bool answer_reaches_sender(const TCPLINK *link, WORD socket) {
    if (!held_connection_open(link, socket))
        return false;
    DWORD fd = TCPIPgetSocket(socket);
    if (fd == 0xFFFFFFFF || static_cast<int>(fd) < 0)
        return false;
    struct pollfd p = {static_cast<int>(fd), POLLRDHUP, 0};
    return poll(&p, 1, 0) == 0;
}

void ring_error(TCPLINK *link, int line) {
    tcplink_reset_ring(link);
    char text[64];
    MySnprintf(text, sizeof text, "%s Rx buffer error line %d", link->label, line);
    report_error(ERR_SOFTWARE, text);
}

// Hands held bytes to the byte handler until it ends one message. *error: the ring's counts
// did not add up (reported, ring emptied).
DWORD examine(TCPLINK *link, int line, BOOL *error) {
    TCPLINK_RXBUF &r = link->rx;
    const WORD mask = static_cast<WORD>(r.size - 1);
    DWORD bits = 0;
    *error = FALSE;
    while (r.get2 < r.bytes_in_buffer) {
        r.message_length++;
        if (r.message_length > r.size) {
            ring_error(link, line);
            *error = TRUE;
            return bits;
        }
        BYTE ch = r.buffer[(r.get1 + r.get2) & mask];
        link->answering = TRUE;
        BOOL ended = link->byte_fnc(link->context, ch);
        link->answering = FALSE;
        if (ended) {
            bits |= TCPLINK_RX_MESSAGE;
            if (r.bytes_in_buffer < r.message_length) {
                ring_error(link, line);
                *error = TRUE;
                return bits;
            }
            r.get1 = static_cast<WORD>((r.get1 + r.message_length) & mask);
            r.bytes_in_buffer = static_cast<WORD>(r.bytes_in_buffer - r.message_length);
            r.get2 = 0;
            r.message_length = 0;
            comled_update(link->comled_handle, 4000);
            break;
        }
        r.get2++;
    }
    if (r.get2 < r.bytes_in_buffer)
        bits |= TCPLINK_RX_REMAINING;
    return bits;
}

// Examined bytes that ended no message stay for a reader that reads its message in place, but
// only while a whole message more still fits: then they are dropped, the handler has seen them.
void make_room(TCPLINK *link) {
    TCPLINK_RXBUF &r = link->rx;
    if (r.get2 == 0 || r.get2 < r.bytes_in_buffer ||
        r.size - r.bytes_in_buffer >= TCPLINK_MESSAGE_MAX)
        return;
    dbg_printf("\n%s[%02d] %d bytes without a message end dropped ", link->label, link->port,
               r.get2);
    r.get1 = static_cast<WORD>((r.get1 + r.get2) & (r.size - 1));
    r.bytes_in_buffer = static_cast<WORD>(r.bytes_in_buffer - r.get2);
    r.get2 = 0;
    r.message_length = 0;
}

// A router whose stack holds a small write back until its last one is acknowledged (Nagle)
// would keep a crosspoint change waiting for the acknowledgement the unit delays (up to 40 ms
// on Linux): segments are acknowledged at once instead. For the same reason the unit's own
// small writes (an ACK, then a connect) go out at once. Quick acknowledgement lapses by
// itself, so it is asked for again before every wait.
void tune_connection(WORD socket) {
    DWORD fd = TCPIPgetSocket(socket);
    if (fd == 0xFFFFFFFF || static_cast<int>(fd) < 0)
        return;
    int one = 1;
    setsockopt(static_cast<int>(fd), IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
    setsockopt(static_cast<int>(fd), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

} // namespace

DWORD tcplink_examine(TCPLINK *link, int line) {
    BOOL error;
    return examine(link, line, &error);
}

WORD tcplink_ring_store(TCPLINK *link, const BYTE *bytes, WORD count) {
    TCPLINK_RXBUF &r = link->rx;
    make_room(link);
    WORD stored = 0;
    while (stored < count && r.bytes_in_buffer < r.size) {
        WORD room = static_cast<WORD>(r.size - r.put);
        WORD free_space = static_cast<WORD>(r.size - r.bytes_in_buffer);
        WORD n = static_cast<WORD>(count - stored);
        n = n < room ? n : room;
        n = n < free_space ? n : free_space;
        memcpy(r.buffer + r.put, bytes + stored, n);
        r.put = static_cast<WORD>((r.put + n) & (r.size - 1));
        r.bytes_in_buffer = static_cast<WORD>(r.bytes_in_buffer + n);
        stored = static_cast<WORD>(stored + n);
    }
    return stored;
}

DWORD tcplink_receive(TCPLINK *link, WORD window, int line) {
    TCPLINK_RXBUF &r = link->rx;
    const WORD mask = static_cast<WORD>(r.size - 1);
    DWORD bits = 0;
    DWORD start = read_timer_tick();
    BOOL error = FALSE;
    for (;;) {
        // What the ring holds is worked off first, without waiting: one message per pass, so
        // that the task interleaves polls and takes with a busy device.
        bits |= examine(link, line, &error);
        if (error || (bits & TCPLINK_RX_ENDED))
            break;
        DWORD spent = read_timer_tick() - start;
        if (spent >= window)
            break;
        DWORD left = window - spent;
        WORD sock_current = link->sock_current;
        if (sock_current == TCPLINK_NULL) {
            Sleep(left < 20 ? left : 20);
            continue;
        }
        if (link->rx_socket != TCPLINK_NULL && !held_connection_open(link, sock_current))
            tcplink_connection_gone(link);
        make_room(link);
        if (TCPIPgetState(sock_current) & 1)
            tune_connection(sock_current);
        // Every held byte has been examined: wait for more, never past the window.
        int events[1] = {link->take_event};
        COMERR waited = TCPReceiveWaitMultiple(
            &sock_current, 1, events, link->take_event >= 0 ? 1 : 0, left < 250 ? left : 250);
        WORD room = static_cast<WORD>(r.size - r.put);
        WORD free_space = static_cast<WORD>(r.size - r.bytes_in_buffer);
        if (room > free_space)
            room = free_space;
        WORD count = room;
        COMERR got = room ? TCPIPReadBuffer(sock_current, r.buffer + r.put, &count, 0) : COMERR_OK;
        if (got != COMERR_OK || count > room)
            count = 0;
        if (count) {
            r.put = static_cast<WORD>((r.put + count) & mask);
            r.bytes_in_buffer = static_cast<WORD>(r.bytes_in_buffer + count);
            link->rx_socket = sock_current;
            link->rx_connection = TCPIPgetConnections(sock_current);
            bits |= TCPLINK_RX_READ;
            bits |= examine(link, line, &error);
            if (error)
                break;
        } else {
            // A peer that closed leaves at most a message part way through: dropped now, before
            // the next wait connects again.
            if (link->rx_socket != TCPLINK_NULL && !held_connection_open(link, sock_current))
                tcplink_connection_gone(link);
            if (waited != COMERR_OK && waited != COMERR_RCVTIMEOUT) {
                DWORD now_spent = read_timer_tick() - start;
                if (now_spent < window)
                    Sleep(window - now_spent < 20 ? window - now_spent : 20);
            }
        }
        if (waited == COMERR_OK || (bits & TCPLINK_RX_ENDED))
            break;
    }
    bits &= ~TCPLINK_RX_REMAINING;
    if (r.get2 < r.bytes_in_buffer)
        bits |= TCPLINK_RX_REMAINING;
    if (read_timer_tick() - start >= window)
        bits |= TCPLINK_RX_WINDOW;
    return bits;
}

void tcplink_drain(TCPLINK *link, WORD window) {
    while (tcplink_receive(link, window, __LINE__) & TCPLINK_RX_ENDED) {
    }
}

COMERR tcplink_send(TCPLINK *link, WORD socket, const BYTE *message, WORD length) {
    if (socket == TCPLINK_NULL) {
        report_error(ERR_SOFTWARE, "tx with null socket");
        return COMERR_OK;
    }
    // An answer to held bytes (an acknowledgement, the next request) belongs to the connection
    // they came from. With that one gone, a send would connect again for it, each costing up
    // to its time-out while a closed router's last burst is worked off, and answer on a
    // connection that never asked: dropped instead.
    if (link->answering && link->rx_socket != TCPLINK_NULL && !answer_reaches_sender(link, socket))
        return COMERR_NOCONNECT;
    WORD sent = length;
    COMERR r = TCPIPSendBuffer(socket, message, &sent, TCPLINK_SEND_TIMEOUT_MS);
    while (r == COMERR_OK && sent < length) {
        WORD more = length;
        r = TCPIPSendBuffer(socket, nullptr, &more, TCPLINK_SEND_TIMEOUT_MS);
        if (more <= sent)
            break;
        sent = more;
    }
    if (r != COMERR_OK)
        dbg_printf("\n%se_message_send[%02d]: TXERR:%x on %08x ", link->label, link->port,
                   static_cast<unsigned>(r), static_cast<unsigned>(TCPIPgetIPaddr(socket)));
    return r;
}

void tcplink_release(TCPLINK *link) {
    EnterCriticalSection(&link->cs_port);
    uninstall_sockets(link);
    LeaveCriticalSection(&link->cs_port);
}

BYTE rb_byte(const TCPLINK_RXBUF *ring, DWORD position) {
    return ring->buffer[position & (ring->size - 1u)];
}

int rb_memcmp(const TCPLINK_RXBUF *ring, DWORD position, const BYTE *bytes, WORD length) {
    for (WORD i = 0; i < length; i++) {
        BYTE b = rb_byte(ring, position + i);
        if (b != bytes[i])
            return (bytes[i] - b) & 0xFF;
    }
    return 0;
}

void update_rxptr(TCPLINK_RXBUF *ring, WORD increment, int line) {
    if (ring->bytes_in_buffer < increment) {
        char text[64];
        MySnprintf(text, sizeof text, "buffer increment error line %d bytes=%d inc=%d", line,
                   ring->bytes_in_buffer, increment);
        report_error(ERR_SOFTWARE, text);
    } else {
        ring->get1 = static_cast<WORD>((ring->get1 + increment) & (ring->size - 1u));
        ring->bytes_in_buffer = static_cast<WORD>(ring->bytes_in_buffer - increment);
    }
    ring->get2 = 0;
    ring->message_length = 0;
}

void tcplink_connected_mark(TCPLINK *link) {
    if (link->sock_current != TCPLINK_NULL && comtcpip_socket_connected(link->sock_current)) {
        comled_update(link->comled_handle, 4000);
        uip_tcpip_tx_event(link->sock_current, 4000);
    }
}
