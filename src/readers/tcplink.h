// The TCP client link the router readers share: one link per configured router, with a main and
// a backup address, the hand-over of new addresses from set-up to the port task, the idle and
// reset steps that choose and reset the connection, a receive ring read in place, and the send
// of whole messages. A reader embeds a TCPLINK in its port record, gives it its ring and its
// byte handler, and drives the steps from its port task.
#pragma once

#include "comm/ip/tcpip.h"
#include "memory/array.h"
#include "port/win32.h"
#include "port/wintypes.h"

constexpr WORD TCPLINK_NULL = 0xFFFF;    // socket, link monitor, router: none
constexpr DWORD TCPLINK_RESET_MS = 5000; // accumulated reset time before both links reset
constexpr DWORD TCPLINK_IDLE_SLEEP_MS = 500;
constexpr DWORD TCPLINK_SEND_TIMEOUT_MS = 1000;
constexpr WORD TCPLINK_MESSAGE_MAX = 512; // room kept free in the ring for one message

// The port task's states.
enum TASK_STATE : int32_t { TSKS_IDLE = 0, TSKS_RESET = 1, TSKS_INACTIVE = 2, TSKS_NORMAL = 3 };

// Result bits of a receive pass.
constexpr DWORD TCPLINK_RX_READ = 0x01;       // bytes were read
constexpr DWORD TCPLINK_RX_MESSAGE = 0x02;    // the byte handler ended a message
constexpr DWORD TCPLINK_RX_ENDED = 0x7E;      // any message bit
constexpr DWORD TCPLINK_RX_REMAINING = 0x100; // the ring holds bytes not yet examined
constexpr DWORD TCPLINK_RX_WINDOW = 0x200;    // the whole window passed

// The receive ring: a power-of-two buffer owned by the reader's record, read in place.
struct TCPLINK_RXBUF {
    BYTE *buffer;
    WORD size; // a power of two
    WORD put;  // where the next read is stored
    WORD get1; // first byte not yet consumed
    WORD get2; // offset from get1 of the next byte to examine
    WORD bytes_in_buffer;
    DWORD message_length; // bytes examined since the last consumed message
};

// The byte handler of a reader: TRUE when the byte ended a message (good or bad).
typedef BOOL (*TCPLINK_BYTE_FNC)(void *context, BYTE ch);
// Told when the connection the held bytes came from is gone: the reader forgets the message
// it was part way through, so that nothing of it is joined to the next connection's bytes.
typedef void (*TCPLINK_RESTART_FNC)(void *context);

struct TCPLINK {
    const char *label; // reader's name in log lines, such as "SWP08"
    // The install lines' prefix ("TSLSWRC:"); null: the label and "e:", as "SWP08e:".
    const char *install_label;
    TASK_STATE task_state;
    MEMIDX router_index;
    DWORD ip_addr1, ip_addr2; // in use, most significant byte first; 0 none
    WORD sock_main, sock_backup, sock_current;
    CRITICAL_SECTION cs_port; // guards new_ip and the socket handles
    DWORD new_ip[2];          // handed over by set-up, not yet taken; 0 nothing pending
    DWORD ip_port[2];
    WORD port; // the record's own index, for log lines
    WORD comled_handle;
    int32_t reset_timer, reset_timer_gtick;
    TCPLINK_RXBUF rx;
    WORD rx_socket; // the connection the ring's bytes came from; TCPLINK_NULL none
    // The connections rx_socket had made when they were read: a handle that connected again
    // since holds another connection's bytes.
    DWORD rx_connection;
    BOOL answering; // the byte handler runs: what it sends answers the held bytes
    TCPLINK_BYTE_FNC byte_fnc;
    TCPLINK_RESTART_FNC restart_fnc; // may be null
    void *context;
    int take_event; // an eventfd that wakes a waiting receive pass; -1 none
};

// Once, when the record is made: the lock. tcplink_clear does not touch it.
void tcplink_init(TCPLINK *link);
// Initial state: no sockets, no addresses, both ports default_port, empty ring on buffer.
void tcplink_clear(TCPLINK *link, const char *label, BYTE *buffer, WORD size, WORD default_port);
// Ports from a format text ":main[:backup]"; a port the text does not give stays as it is.
void tcplink_format_ports(TCPLINK *link, const char *format);
// Set-up's hand-over; the task takes the addresses in its next new-address check.
void tcplink_hand_over(TCPLINK *link, DWORD address1, DWORD address2);
// Takes pending addresses: uninstalls the old sockets and installs the new ones. FALSE only
// when installing failed (then no socket is left).
BOOL tcplink_new_socket_check(TCPLINK *link);
// TRUE when new addresses were pending as the check began; takes them as
// tcplink_new_socket_check does, whatever it returns.
BOOL tcplink_moved_check(TCPLINK *link);
// The idle step: TRUE when there is something to connect to (the state becomes TSKS_RESET);
// otherwise sleeps. Restarts the reset timer either way.
BOOL tcplink_idle_step(TCPLINK *link);
// The reset step: resets both connections after TCPLINK_RESET_MS of accumulated trouble and
// switches between the main and the backup socket. FALSE when there is no socket (the state
// becomes TSKS_IDLE); the caller then drains and goes on.
BOOL tcplink_reset_step(TCPLINK *link);
// One receive pass of at most window ms: hands the bytes the ring holds to the byte handler
// until it ends a message; only when every held byte has been examined does it wait on the
// socket and read more. Bytes not yet examined stay in the ring for the next pass; the ring is
// emptied only when the connection they came from is gone. Returns the TCPLINK_RX_ bits.
// One call ends at most one message: a caller that bounds its calls by a count must count only
// the calls that ended none, or a burst of complete messages is cut off at the count.
DWORD tcplink_receive(TCPLINK *link, WORD window, int line);
// The last look before a reader calls its request overdue: the answer may have come while the
// task was kept from running after its last pass, and wait in the socket unread. Receive
// passes of 20 ms while each ends a message, at most 16, until waiting() turns false (the
// answer was read) or the task is told to stop. TRUE when the answer was read.
template <class Waiting, class Running>
BOOL tcplink_answer_found(TCPLINK *link, Waiting waiting, Running running, int line) {
    for (int looks = 0; looks < 16 && running() && waiting(); looks++)
        if (!(tcplink_receive(link, 20, line) & TCPLINK_RX_ENDED))
            break;
    return !waiting();
}
// Drains: passes of window ms while each ends a message.
void tcplink_drain(TCPLINK *link, WORD window);
// Empties the ring.
void tcplink_reset_ring(TCPLINK *link);
// The connection the held bytes came from is gone: the ring is emptied and the reader told to
// drop its message in progress, so that nothing of it is joined to the next connection's bytes.
void tcplink_connection_gone(TCPLINK *link);
// Appends bytes to the ring as a read would, as far as it has room; returns how many. For
// feeding the ring without a socket (the fuzz target).
WORD tcplink_ring_store(TCPLINK *link, const BYTE *bytes, WORD count);
// Hands held bytes to the byte handler until it ends a message (one message); returns the
// TCPLINK_RX_MESSAGE bit when it did, and TCPLINK_RX_REMAINING while bytes are left unexamined.
DWORD tcplink_examine(TCPLINK *link, int line);
// Sends one whole message; COMERR_OK or the transport's first error. A null socket is reported
// and nothing is sent.
COMERR tcplink_send(TCPLINK *link, WORD socket, const BYTE *message, WORD length);
// Uninstalls both sockets.
void tcplink_release(TCPLINK *link);
// While the link's socket is connected: its LED kept lit and the socket's send event raised, each
// for the next 4 s.
void tcplink_connected_mark(TCPLINK *link);

// Ring helpers shared by the readers.
BYTE rb_byte(const TCPLINK_RXBUF *ring, DWORD position);
// 0 when length ring bytes from position equal bytes, else (given byte - ring byte) & 0xFF at
// the first difference.
int rb_memcmp(const TCPLINK_RXBUF *ring, DWORD position, const BYTE *bytes, WORD length);
// Consumes increment bytes; more than the ring holds is reported and consumes nothing.
void update_rxptr(TCPLINK_RXBUF *ring, WORD increment, int line);
