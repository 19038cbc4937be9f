// The unit network's links: start, connect, the accept callback, the per-peer transmit tasks in
// their client and server roles, the receive task with its framing and link-level control
// messages, hello probes, reset and shutdown. Owns the listener and the link settings.
#include "net/links.h"

#include <arpa/inet.h>

#include <atomic>
#include <cctype>
#include <cstring>

#include "cfg/cfgstore.h"
#include "comm/devmodel.h"
#include "comm/devsetup.h"
#include "comm/ip/netset.h"
#include "comm/ip/tcpip.h"
#include "core/comled.h"
#include "core/settings.h"
#include "exec/mailbox.h"
#include "exec/report.h"
#include "exec/tick.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "net/access.h"
#include "net/gate.h"
#include "net/net.h"
#include "net/nodes.h"
#include "net/txbuffer.h"
#include "util/snprintf.h"
#include "util/strings.h"

WORD zebnet_server_socket = 0xFFFF;
LONG zebnet_txrate = 4000;
char local_ip_address[16] = "?";
char zebnet_last_tx[56][5];

namespace {

constexpr int DEBUG_INTER_ZEB = 11; // "B - Inter-ZEB traffic"
constexpr int DEBUG_ZEBNET = 13;    // "D - ZEBNET debug"
constexpr WORD NONE = 0xFFFF;
constexpr WORD HANDSHAKE_READ = 128;
constexpr DWORD RECEIVE_TASK_STACK = 262144 + 4096;
constexpr DWORD TRANSMIT_TASK_STACK = 262144;
// Silence of a client before the server kicks it, and the time a guest has to finish its
// handshake before its node is given up.
constexpr LONG CLIENT_KICK_MS = 14999;
// Keys of the once-a-minute warnings about a peer's claims and messages.
constexpr WORD CLAIM_WARNING = 1;
constexpr WORD ERASE_WARNING = 3;
constexpr WORD SELF_ERASE_WARNING = 4;

bool debug_on() {
    return debug_flag[DEBUG_ZEBNET] || debug_flag[DEBUG_INTER_ZEB];
}

struct node_hold {
    explicit node_hold(WORD node) : n(zebnet_node[node]) { EnterCriticalSection(&n.cs); }
    ~node_hold() { LeaveCriticalSection(&n.cs); }
    ZEBNET_NODE &n;
};

ZEBNET_NODE_STATE state_of(WORD node) {
    node_hold hold(node);
    return hold.n.state;
}

// Restarts the client-kick timer: the client was heard.
void ck_reset(WORD node) {
    node_hold hold(node);
    hold.n.ck_elapsed = 0;
    hold.n.ck_gtick = static_cast<LONG>(read_timer_tick());
}

void wake(WORD node) {
    MAILBOX_DATA d = {};
    exec_mailbox_post(&d, &zebnet_node[node].update_wait);
}

void wait_update(WORD node, DWORD ms) {
    exec_mailbox_pend(nullptr, &zebnet_node[node].update_wait, ms);
}

char own_id_char() {
    return get_faux_hex_char(my_interface_no);
}

// The dotted text of a host-order address.
void address_text(char *text, size_t size, DWORD ip) {
    MySnprintf(text, size, "%lu.%lu.%lu.%lu", static_cast<unsigned long>(ip >> 24),
               static_cast<unsigned long>((ip >> 16) & 255),
               static_cast<unsigned long>((ip >> 8) & 255), static_cast<unsigned long>(ip & 255));
}

// A handshake's claim of the peer's unit ID. A configured unit keeps the ID its configuration
// gives it (a different claim is reported and ignored). A guest's claim names its link only:
// a guest is never a partner (only configured units pair), and no claim ever reaches the
// address file, which records and this unit's own configuration alone change.
void id_claim(WORD node, char digit) {
    ZEBNET_NODE &n = zebnet_node[node];
    WORD claimed = ascii_faux_hex_to_int(&digit, 1);
    if (claimed >= MAX_ZEB_ID)
        return;
    if (n.configured && n.id < MAX_ZEB_ID) {
        if (claimed != n.id) {
            char ip[16], text[160];
            address_text(ip, sizeof ip, n.cur_ip_address);
            MySnprintf(text, sizeof text,
                       "Unit network: unit %s claims ID %c, its configuration gives %c: claim "
                       "ignored",
                       ip, get_faux_hex_char(claimed), get_faux_hex_char(n.id));
            access_warning(CLAIM_WARNING, n.cur_ip_address, text);
        }
        return;
    }
    if (!n.configured && claimed == my_interface_no) {
        char ip[16], text[160];
        address_text(ip, sizeof ip, n.cur_ip_address);
        MySnprintf(text, sizeof text,
                   "Unit network: %s, no configured unit, claims this unit's ID %c: it is no "
                   "partner",
                   ip, get_faux_hex_char(claimed));
        access_warning(CLAIM_WARNING, n.cur_ip_address, text);
    }
    zebnet_node_id_set(node, claimed);
}

// Sends a short control text with its ETX.
COMERR send_text(WORD socket, WORD node, const char *text, DWORD timeout) {
    char message[32];
    int n = MySnprintf(message, sizeof message, "%s%c", text, ZEBNET_ETX);
    return zebnet_send_message(socket, node, message, static_cast<WORD>(n), timeout);
}

// Reads from socket until an ETX arrived, the buffer is full, ms have passed or the peer closed
// the connection; the bytes read into buffer, their count into *length. COMERR_OK when an ETX
// came, COMERR_CONNCLOSED when the peer closed first. Each read waits for bytes and takes what
// is there, so that a peer's close ends the read: a receive that waits on a connection the
// peer closed calls the peer again at once, over and over while the peer closes each call.
COMERR read_reply(WORD socket, char *buffer, WORD room, DWORD ms, WORD *length) {
    *length = 0;
    DWORD start = read_timer_tick();
    for (;;) {
        DWORD spent = read_timer_tick() - start;
        if (spent >= ms)
            return COMERR_RCVTIMEOUT;
        WORD size = static_cast<WORD>(room - *length);
        if (size == 0)
            return COMERR_BUFFER;
        COMERR r = TCPReceiveWait(socket, ms - spent);
        if (r != COMERR_OK)
            return r;
        r = TCPIPReadBuffer(socket, reinterpret_cast<BYTE *>(buffer + *length), &size, 0);
        if (r != COMERR_OK)
            return r;
        *length = static_cast<WORD>(*length + size);
        if (memchr(buffer, ZEBNET_ETX, *length))
            return COMERR_OK;
        if (!(TCPIPgetState(socket) & 1))
            return COMERR_CONNCLOSED;
    }
}

// Closes the node's transmit connection and resets the link; under the node lock.
void tx_drop_locked(WORD node) {
    ZEBNET_NODE &n = zebnet_node[node];
    if (n.txhdlr.socket != NONE)
        zebnet_socket_remove(n.txhdlr.socket);
    n.txhdlr.socket = NONE;
    n.state = NDS_RESET;
}

// The link-state step both transmit roles make at the start of a pass. A reset closes the
// transmit connection under the node lock, then waits zebnet_txrate + 3000 ms without it, so
// that the accept callback and the receive task are never held up by the wait.
void transmit_state_step(WORD node, const char *role, BOOL active) {
    ZEBNET_NODE &n = zebnet_node[node];
    bool user_refresh = false, reset_wait = false;
    {
        node_hold hold(node);
        switch (n.state) {
        case NDS_START:
            if (n.txhdlr.socket != NONE && n.rxhdlr.socket != NONE) {
                n.state = NDS_RUN;
                n.linked = TRUE;
                user_refresh = active;
            }
            break;
        case NDS_RUN:
            if (n.txhdlr.socket == NONE) {
                n.state = NDS_RESET;
                if (debug_on())
                    dbg_printf("\n%08lx: %s: node state RUN->RESET",
                               static_cast<unsigned long>(n.cur_ip_address), role);
            }
            break;
        case NDS_RESET:
            if (n.txhdlr.socket != NONE) {
                zebnet_socket_remove(n.txhdlr.socket);
                n.txhdlr.socket = NONE;
                reset_wait = true;
            }
            break;
        default:
            break;
        }
    }
    if (user_refresh)
        zebnet_wapi_user_refresh_request();
    if (reset_wait) {
        if (debug_on())
            dbg_printf("\n%08lx: RMVSOCKDLY ", static_cast<unsigned long>(n.cur_ip_address));
        Sleep(static_cast<DWORD>(zebnet_txrate + 3000));
    }
    WORD probe = NONE;
    {
        node_hold hold(node);
        if (n.state == NDS_RESET && n.txhdlr.socket == NONE) {
            if (n.rxhdlr.socket == NONE)
                n.state = NDS_START;
            else
                probe = n.rxhdlr.socket;
        }
    }
    if (probe != NONE)
        send_text(probe, node, "ZNULL", ZEBNET_PROBE_TIMEOUT);
}

// The end of a transmit task when one of its end flags is set: FALSE to go on.
bool transmit_task_end(WORD node, const char *report, const char *kil_line, const char *ded_line) {
    ZEBNET_NODE &n = zebnet_node[node];
    DWORD f = zebnet_request_flags(node);
    if (f & ZRQ_KIL) {
        WORD tx;
        {
            node_hold hold(node);
            tx = n.txhdlr.socket;
        }
        if (tx != NONE)
            send_text(tx, node, "ZGONE", ZEBNET_SEND_TIMEOUT);
        Sleep(500);
        if (kil_line)
            dbg_printf("%s", kil_line);
    } else if (f & (ZRQ_DED | ZRQ_TXR | ZRQ_ERS)) {
        dbg_printf("%s", ded_line);
    } else {
        return false;
    }
    node_hold hold(node);
    n.state = NDS_SHUTDOWN;
    report_error(ERR_DEBUG, report);
    if (n.txhdlr.socket != NONE)
        zebnet_socket_remove(n.txhdlr.socket);
    n.txhdlr.socket = NONE;
    if (n.new_socket != NONE)
        zebnet_socket_remove(n.new_socket);
    n.new_socket = NONE;
    n.txhdlr.task_no = ZEBNET_NO_TASK;
    return true;
}

// Splits bytes at each ETX and calls handle(message, length) for each whole message.
template <class Handle> void for_each_message(const char *bytes, WORD length, Handle handle) {
    WORD start = 0;
    for (WORD i = 0; i < length; i++) {
        if (static_cast<BYTE>(bytes[i]) != ZEBNET_ETX)
            continue;
        if (i > start && !handle(bytes + start, static_cast<WORD>(i - start)))
            return;
        start = static_cast<WORD>(i + 1);
    }
}

WORD task_node(USER_PTR arg) {
    if (arg < 0 || arg >= MAX_ZEB_NODE)
        report_error(ERR_FATAL, "");
    return static_cast<WORD>(arg);
}

// The client role's handling of a connection the peer opened to it: a "ZCLNTCFG?" asks this
// unit to reconnect.
void client_kick_answer(WORD node, WORD socket) {
    ZEBNET_NODE &n = zebnet_node[node];
    char buffer[HANDSHAKE_READ];
    WORD length = 0;
    COMERR r = read_reply(socket, buffer, sizeof buffer, 3000, &length);
    if (r != COMERR_OK && r != COMERR_RCVTIMEOUT) {
        dbg_printf("\nclient txtask sockcheck rx error ");
        return;
    }
    for_each_message(buffer, length, [&](const char *m, WORD len) {
        if (len < 10 || memcmp(m, "ZCLNTCFG?", 9) != 0)
            return true;
        id_claim(node, m[9]);
        char reply[16];
        MySnprintf(reply, sizeof reply, "ZCLNTCFG!%c", get_faux_hex_char(n.id));
        send_text(socket, node, reply, ZEBNET_SEND_TIMEOUT);
        node_hold hold(node);
        if (n.txhdlr.socket != NONE)
            zebnet_socket_remove(n.txhdlr.socket);
        n.txhdlr.socket = NONE;
        if (n.state == NDS_RUN) {
            n.state = NDS_RESET;
            if (debug_on())
                dbg_printf("\nclientcfg rx'd during RUN state (going to RESET)");
        }
        return false;
    });
}

// The pause before the client calls again after a call the peer took and closed unanswered (a
// unit still loading closes every caller): as long as after a call it could not place, and not
// cut short by messages queued for the link meanwhile, or the client would call again at once,
// thousands of times a second, for as long as the peer loads.
void redial_pause() {
    Sleep(1000);
}

// The client role's handshake: one new connection, asking for the transmit connection first
// and the receive connection once that is held.
void client_handshake(WORD node) {
    ZEBNET_NODE &n = zebnet_node[node];
    WORD socket = NONE;
    if (zebnet_socket_setup(n.cur_ip_address, 0, &socket) != COMERR_OK) {
        wait_update(node, 1000);
        return;
    }
    bool have_tx;
    {
        node_hold hold(node);
        have_tx = n.txhdlr.socket != NONE;
    }
    char ask[24];
    MySnprintf(ask, sizeof ask, "%s%c", have_tx ? "ZSOCK?SERVERTX" : "ZSOCK?CLIENTTX",
               own_id_char());
    if (send_text(socket, node, ask, ZEBNET_SEND_TIMEOUT) != COMERR_OK) {
        dbg_printf("\nclient startup tx error ");
        zebnet_socket_remove(socket);
        redial_pause();
        return;
    }
    char buffer[HANDSHAKE_READ];
    WORD length = 0;
    COMERR r = read_reply(socket, buffer, sizeof buffer, 2000, &length);
    if (r == COMERR_RCVTIMEOUT) {
        {
            node_hold hold(node);
            if (n.txhdlr.socket != NONE)
                zebnet_socket_remove(n.txhdlr.socket);
            n.txhdlr.socket = NONE;
        }
        zebnet_socket_remove(socket);
        Sleep(static_cast<DWORD>(zebnet_txrate + 3000));
        return;
    }
    if (r != COMERR_OK) {
        zebnet_socket_remove(socket);
        redial_pause();
        return;
    }
    bool kept = false;
    if (length >= 14 &&
        (memcmp(buffer, "ZSOCK!CLIENTTX", 14) == 0 || memcmp(buffer, "ZSOCK!SERVERTX", 14) == 0)) {
        ZEBNET_HDLR &h = buffer[6] == 'C' ? n.txhdlr : n.rxhdlr;
        node_hold hold(node);
        if (h.socket != NONE)
            zebnet_socket_remove(h.socket);
        h.socket = socket;
        kept = true;
    } else if (debug_on()) {
        dbg_printf("\nZEBNET ClientTX: Unexpected message in NDS_START mode ");
    }
    if (!kept)
        zebnet_socket_remove(socket);
}

// The server role's kick of a silent client: a connection to its port 10000 carrying
// "ZCLNTCFG?" and this unit's ID; the client reconnects.
void server_client_kick(WORD node) {
    ZEBNET_NODE &n = zebnet_node[node];
    DWORD ip = n.cur_ip_address;
    if (debug_on())
        dbg_printf(
            "\n%08lx: client-kick to %lu.%lu.%lu.%lu", static_cast<unsigned long>(ip),
            static_cast<unsigned long>(ip >> 24), static_cast<unsigned long>((ip >> 16) & 255),
            static_cast<unsigned long>((ip >> 8) & 255), static_cast<unsigned long>(ip & 255));
    WORD socket = NONE;
    if (zebnet_socket_setup(ip, 0, &socket) != COMERR_OK) {
        report_error(ERR_WARNING, "client kick socket setup failed");
    } else {
        MAILBOX_DATA d = {};
        exec_mailbox_post(&d, &n.kick_reply_wait);
        exec_mailbox_pend(nullptr, &n.kick_reply_wait, 100);
        char kick[16];
        MySnprintf(kick, sizeof kick, "ZCLNTCFG?%c", own_id_char());
        send_text(socket, node, kick, ZEBNET_SEND_TIMEOUT);
        exec_mailbox_pend(nullptr, &n.kick_reply_wait, static_cast<DWORD>(zebnet_txrate + 4000));
        zebnet_socket_remove(socket);
    }
    ck_reset(node);
}

// The server role's answer to a connection the client opened: "ZSOCK?CLIENTTX" gives the
// receive connection, "ZSOCK?SERVERTX" the transmit connection.
void server_handshake(WORD node, WORD socket) {
    ZEBNET_NODE &n = zebnet_node[node];
    char buffer[HANDSHAKE_READ];
    WORD length = 0;
    COMERR r = read_reply(socket, buffer, sizeof buffer, 2000, &length);
    bool kept = false;
    if (r == COMERR_OK) {
        for_each_message(buffer, length, [&](const char *m, WORD len) {
            bool client_tx = len >= 14 && memcmp(m, "ZSOCK?CLIENTTX", 14) == 0;
            bool server_tx = len >= 14 && memcmp(m, "ZSOCK?SERVERTX", 14) == 0;
            if (!client_tx && !server_tx)
                return true;
            if (send_text(socket, node, client_tx ? "ZSOCK!CLIENTTX" : "ZSOCK!SERVERTX",
                          ZEBNET_SEND_TIMEOUT) != COMERR_OK) {
                dbg_printf("\nserver tx error ");
                return false;
            }
            {
                node_hold hold(node);
                ZEBNET_HDLR &h = client_tx ? n.rxhdlr : n.txhdlr;
                if (h.socket != NONE && h.socket != socket)
                    zebnet_socket_remove(h.socket);
                h.socket = socket;
                kept = true;
            }
            if (len > 14)
                id_claim(node, m[14]);
            ck_reset(node);
            return false;
        });
    }
    if (!kept)
        zebnet_socket_remove(socket);
}

// Takes a connection the accept callback left for the transmit task.
WORD take_new_socket(WORD node) {
    node_hold hold(node);
    WORD s = hold.n.new_socket;
    hold.n.new_socket = NONE;
    return s;
}

// Parses a dotted IPv4 text; FALSE for anything else.
bool parse_ip(const char *text, DWORD *ip) {
    DWORD value = 0;
    int parts = 0;
    const char *p = text;
    while (parts < 4) {
        if (!isdigit(static_cast<unsigned char>(*p)))
            return false;
        DWORD part = 0;
        int digits = 0;
        while (isdigit(static_cast<unsigned char>(*p))) {
            part = part * 10 + static_cast<DWORD>(*p++ - '0');
            if (++digits > 3 || part > 255)
                return false;
        }
        value = (value << 8) | part;
        parts++;
        if (parts < 4 && *p++ != '.')
            return false;
    }
    if (*p)
        return false;
    *ip = value;
    return true;
}

// The receive task's handling of one whole message (ETX at message[length]); TRUE when it was
// recognised. The gate decides first, by what the message may change and who sent it; a
// message it refuses is dropped whole (and still counts as a sign of the link's life).
bool receive_message(WORD node, char *message, WORD length) {
    ZEBNET_NODE &n = zebnet_node[node];
    ZEBNET_VERDICT verdict = zebnet_gate(node, message, length);
    if (verdict == ZEBNET_VERDICT::refuse)
        return true;
    if (length == 5 && memcmp(message, "ZKILL", 5) == 0) {
        dbg_printf("\nkill message received ");
        if (verdict == ZEBNET_VERDICT::take) {
            zebnet_local_netdevice_shutdown();
        } else {
            // The sender ends its own link; the others are no business of its.
            zebnet_request_set(node, ZRQ_KIL);
            wake(node);
        }
        node_hold hold(node);
        n.state = NDS_SHUTDOWN;
        return true;
    }
    if (length == 5 && memcmp(message, "ZGONE", 5) == 0) {
        dbg_printf("\ndead message received ");
        zebnet_request_set(node, ZRQ_DED);
        {
            node_hold hold(node);
            n.state = NDS_SHUTDOWN;
        }
        wake(node);
        return true;
    }
    if (length >= 14 && memcmp(message, "ZERASE", 6) == 0 && strn_hex(message + 6, 8)) {
        DWORD ip = 0;
        ascii_hex_to_long2(message + 6, 8, &ip);
        WORD other = zebnet_node_find(ip);
        // Erasing is for a peer that is not running: this unit is no peer of its own, and a
        // node whose link runs here (a running link has had a sign of life within its
        // time-out) stays.
        BOOL local = FALSE;
        zebnet_ip_address_properties(ip, &local, nullptr);
        const char *why = nullptr;
        if (local)
            why = "that is this unit";
        else if (verdict == ZEBNET_VERDICT::own_link && other < MAX_ZEB_NODE &&
                 state_of(other) == NDS_RUN)
            why = "that unit is linked here";
        if (why) {
            char what[40], named[16];
            address_text(named, sizeof named, ip);
            MySnprintf(what, sizeof what, "ZERASE of %s", named);
            zebnet_gate_warning(node, local ? SELF_ERASE_WARNING : ERASE_WARNING, what, why);
            return true;
        }
        dbg_printf("\nerase message received ");
        if (other < MAX_ZEB_NODE) {
            zebnet_request_set(other, ZRQ_ERS);
            wake(other);
        }
        return true;
    }
    if (length >= 9 && memcmp(message, "ZCLNTCFG?", 9) == 0) {
        report_error(ERR_WARNING, "unexpected client config request");
        return false;
    }
    return zebnet_receive_process(node, message, length) != 0;
}

} // namespace

bool zebnet_guest_expired(WORD node) {
    if (node >= MAX_ZEB_NODE)
        return false;
    ZEBNET_NODE &n = zebnet_node[node];
    bool ended;
    {
        node_hold hold(node);
        if (n.configured)
            return false;
        // A guest keeps its node only while it links up or runs: once its link has ended the
        // node goes, so that guests that come and go cannot keep the table full.
        ended = n.linked && n.state != NDS_RUN;
        if (!ended &&
            (n.linked || static_cast<LONG>(read_timer_tick()) - n.guest_gtick <= CLIENT_KICK_MS))
            return false;
    }
    if (debug_on())
        dbg_printf(ended ? "\n%08lx: guest's link ended: node given up"
                         : "\n%08lx: guest made no link: node given up",
                   static_cast<unsigned long>(n.cur_ip_address));
    zebnet_request_set(node, ZRQ_ERS);
    return true;
}

// ---- Start and connect ----

BOOL zebnet_init() {
    zebnet_traffic_log_init();
    zebnet_node_table_init();
    for (WORD i = 0; i < MAX_ZEB_NODE; i++)
        memset(zebnet_last_tx[i], 0, sizeof zebnet_last_tx[i]);
    DWORD own = zebnet_own_ip_address();
    if (own)
        MySnprintf(
            local_ip_address, sizeof local_ip_address, "%lu.%lu.%lu.%lu",
            static_cast<unsigned long>(own >> 24), static_cast<unsigned long>((own >> 16) & 255),
            static_cast<unsigned long>((own >> 8) & 255), static_cast<unsigned long>(own & 255));
    else
        MySnprintf(local_ip_address, sizeof local_ip_address, "?");
    zebnet_server_socket = NONE;
    return TRUE;
}

BOOL _zebnet_connect(const char *file, int line) {
    if (debug_on())
        dbg_printf("\nzebnet_connect %s-%d ", file ? file : "", line);
    if (!TCPIP_installed) {
        dbg_printf("\nzebnet_connect (no TCPIP) ");
        return TRUE;
    }
    DWORD own = zebnet_own_ip_address();
    if (own == 0) {
        dbg_printf("\nzebnet_connect (no local IP) ");
        return TRUE;
    }
    WORD own_node = zebnet_local_node < MAX_ZEB_NODE ? zebnet_local_node : zebnet_node_find(own);
    if (own_node >= MAX_ZEB_NODE) {
        dbg_printf("\nzebnet_connect (no local node) ");
        return TRUE;
    }
    // The handshake carries this unit's ID: without one no link is made.
    if (my_interface_no >= MAX_ZEB_ID) {
        dbg_printf("\nzebnet_connect (no local id) ");
        return TRUE;
    }
    if (zebnet_server_socket == NONE) {
        WORD handle = NONE;
        char address[24];
        MySnprintf(address, sizeof address, "0.0.0.0:%u", static_cast<unsigned>(ZEBNET_PORT));
        COMERR r = TCPIPInstall3(0, address, zebnet_server_callback, 0, SERVER_MODE, &handle, 250);
        if (r != COMERR_OK) {
            char text[48];
            MySnprintf(text, sizeof text, "Server setup error %lu", static_cast<unsigned long>(r));
            report_error(ERR_SOFTWARE, text);
        } else {
            zebnet_server_socket = handle;
        }
    }
    rws_lockw(&rws_iplist_lock);
    for (WORD n = zebnet_ip_list.start; n < MAX_ZEB_NODE; n = zebnet_node[n].ip_list.next) {
        if (n == own_node)
            continue;
        if (zebnet_request_flags(n) & (ZRQ_RXR | ZRQ_TXR | ZRQ_ERS | ZRQ_KIL | ZRQ_DED))
            report_error(ERR_WARNING, "shutdown in progress - zebnet task not setup");
        else if (!zebnet_task_setup(n, own))
            zebnet_node_delete(n); // the list walk goes on from the node's own links
    }
    rws_unlockw(&rws_iplist_lock);
    return TRUE;
}

BOOL zebnet_task_setup(WORD node, DWORD own_ip) {
    if (node >= MAX_ZEB_NODE)
        return TRUE;
    ZEBNET_NODE &n = zebnet_node[node];
    if (n.cur_ip_address == ZEBNET_NO_ADDRESS || n.cur_ip_address == 0)
        return TRUE;
    node_hold hold(node);
    // The lower address is the link's client. A peer on loopback shares this host, so its port
    // is this unit's own: the unit always serves it, or it would link to itself.
    n.client = own_ip < n.cur_ip_address && !access_loopback(n.cur_ip_address);
    bool need_rx = n.rxhdlr.task_no == ZEBNET_NO_TASK;
    bool need_tx = n.txhdlr.task_no == ZEBNET_NO_TASK;
    if (!need_rx && !need_tx)
        return TRUE;
    TASKHDL rx = need_rx ? exec_task_assign() : ZEBNET_NO_TASK;
    TASKHDL tx = need_tx ? exec_task_assign() : ZEBNET_NO_TASK;
    // No task for the peer: the link cannot be served, so it is given up (its connection
    // closed, the node deleted or left to the task it still has to end) and the unit runs on.
    if ((need_rx && rx == NULL_TASK) || (need_tx && tx == NULL_TASK)) {
        if (need_rx && rx != NULL_TASK)
            exec_task_unassign(rx);
        if (need_tx && tx != NULL_TASK)
            exec_task_unassign(tx);
        report_error(ERR_WARNING, "No free task for a unit network link: link dropped");
        if (n.new_socket != NONE)
            zebnet_socket_remove(n.new_socket);
        n.new_socket = NONE;
        if (n.rxhdlr.task_no == ZEBNET_NO_TASK && n.txhdlr.task_no == ZEBNET_NO_TASK)
            return FALSE;
        zebnet_request_set(node, ZRQ_ERS);
        wake(node);
        return TRUE;
    }
    n.state = NDS_START;
    // Both numbers are in place before either task starts: a receive task that found no
    // transmit task would end its link at once.
    if (need_rx)
        n.rxhdlr.task_no = rx;
    if (need_tx)
        n.txhdlr.task_no = tx;
    if (need_rx) {
        if (debug_on())
            dbg_printf("\nZEBNET creating receive task ");
        if (_exec_task_create_ex(rx, zebnet_receive_task, RECEIVE_TASK_STACK, 1, 0, 0, node, node,
                                 TRUE, __FILE__, __LINE__) != 0) {
            exec_task_unassign(rx);
            n.rxhdlr.task_no = ZEBNET_NO_TASK;
            report_error(ERR_WARNING, "Unit network receive task not started");
        }
    }
    if (need_tx) {
        if (debug_on())
            dbg_printf("\nZEBNET creating transmit task ");
        TASK_FUNCTION body = n.client ? zebnet_client_transmit_task : zebnet_server_transmit_task;
        if (_exec_task_create_ex(tx, body, TRANSMIT_TASK_STACK, 1, 0, 0, node, node, TRUE, __FILE__,
                                 __LINE__) != 0) {
            exec_task_unassign(tx);
            n.txhdlr.task_no = ZEBNET_NO_TASK;
            report_error(ERR_WARNING, "Unit network transmit task not started");
        }
    }
    return TRUE;
}

// ---- Connections ----

COMERR zebnet_socket_setup(DWORD ip, WORD, WORD *socket) {
    char address[32];
    MySnprintf(address, sizeof address, "%lu.%lu.%lu.%lu:%u", static_cast<unsigned long>(ip >> 24),
               static_cast<unsigned long>((ip >> 16) & 255),
               static_cast<unsigned long>((ip >> 8) & 255), static_cast<unsigned long>(ip & 255),
               static_cast<unsigned>(ZEBNET_PORT));
    WORD handle = NONE;
    COMERR r = TCPIPInstall3(0, address, nullptr, 0, CLIENT_MODE, &handle, 250);
    *socket = r == COMERR_OK ? handle : NONE;
    return r;
}

void _zebnet_socket_remove(WORD socket, const char *file, int line) {
    if (socket == NONE)
        return;
    if (debug_on())
        dbg_printf("\n%08lx: %s-%d %s ", static_cast<unsigned long>(TCPIPgetIPaddr(socket)),
                   file ? file : "", line, "socket removed");
    _TCPIPUninstall(socket, file, line);
}

COMERR _zebnet_send_message(WORD socket, WORD node, const char *message, WORD length, DWORD timeout,
                            const char *file, int line) {
    if (!TCPIP_installed)
        return COMERR_OK;
    if (socket == NONE) {
        char text[96];
        MySnprintf(text, sizeof text, "tx with null socket %s-%d", file ? file : "", line);
        report_error(ERR_SOFTWARE, text);
        return COMERR_OK;
    }
    bool garbage = false;
    for (WORD i = 0; i < length; i++) {
        BYTE b = static_cast<BYTE>(message[i]);
        if (!(b >= 0x20 && b < 0x7F) && b != ZEBNET_ETX && b != 0)
            garbage = true;
    }
    WORD id = node < MAX_ZEB_NODE ? zebnet_node[node].id : MAX_ZEB_ID;
    DWORD ip = node < MAX_ZEB_NODE ? zebnet_node[node].cur_ip_address : 0;
    dbg_print_message("TO  ", id, ip, message, length);
    if (garbage) {
        report_error(ERR_SOFTWARE, "zebnet garbage message sent");
        zebnet_message_dump("GARBAGE", message, length, length);
    }
    if (node < MAX_ZEB_NODE) {
        memset(zebnet_last_tx[node], 0, sizeof zebnet_last_tx[node]);
        memcpy(zebnet_last_tx[node], message, length < 4 ? length : 4);
    }
    WORD sent = length;
    COMERR r = TCPIPSendBuffer(socket, reinterpret_cast<const BYTE *>(message), &sent,
                               static_cast<WORD>(timeout));
    WORD total = sent;
    while (r == COMERR_OK && total < length) {
        sent = static_cast<WORD>(length - total);
        r = TCPIPSendBuffer(socket, reinterpret_cast<const BYTE *>(message + total), &sent,
                            static_cast<WORD>(timeout));
        if (sent == 0 && r == COMERR_OK)
            break;
        total = static_cast<WORD>(total + sent);
    }
    if (r != COMERR_OK && debug_on())
        dbg_printf(
            "\n%08lx: txsend err %ld-%s",
            static_cast<unsigned long>(node < MAX_ZEB_NODE ? zebnet_node[node].cur_ip_address : 0),
            static_cast<long>(r), file ? file : "");
    return r;
}

// ---- Accepting ----

void zebnet_server_callback(WORD socket, WORD event) {
    if (!TCPIP_installed)
        return;
    if (event != SERVER_CONNECT_REQ) {
        if (event <= SERVER_SHUTDOWN_ERR)
            report_error(ERR_WARNING, "socket callback: (start/run/shutdown error)");
        return;
    }
    const char *host = TCPIPgetHostname(socket);
    if (!host || !host[0]) {
        report_error(ERR_WARNING, "server_callback - socket: ip address unknown");
        zebnet_socket_remove(socket);
        return;
    }
    DWORD ip = 0;
    if (!parse_ip(host, &ip)) {
        report_error(ERR_WARNING, "server_callback - bad ip address");
        zebnet_socket_remove(socket);
        return;
    }
    DWORD own = zebnet_own_ip_address();
    if (ip != 0 && check_virtual_ip(0, ip)) {
        WORD own_node =
            zebnet_local_node < MAX_ZEB_NODE ? zebnet_local_node : zebnet_node_find(own);
        WORD partner = zebnet_partner_retrieve2(own_node);
        DWORD partner_ip = partner < MAX_ZEB_NODE ? zebnet_node[partner].cur_ip_address : 0;
        if (partner >= MAX_ZEB_NODE || partner_ip == 0 || partner_ip == ZEBNET_NO_ADDRESS) {
            dbg_printf("\nzebnet server_callback virtual IP %08lx remote node not found ",
                       static_cast<unsigned long>(ip));
            zebnet_socket_remove(socket);
            return;
        }
        ip = partner_ip;
    } else {
        BOOL local = FALSE, zebnet = FALSE;
        zebnet_ip_address_properties(ip, &local, &zebnet);
        if (local) {
            dbg_printf("\nzebnet server_callback %08lx ignored %s", static_cast<unsigned long>(ip),
                       zebnet ? "because it's a local IP " : "because it's on the wrong NIC ");
            zebnet_socket_remove(socket);
            return;
        }
    }
    WORD old = zebnet_node_find_with_old_ip_address(ip);
    if (old < MAX_ZEB_NODE) {
        dbg_printf("\nserver_callback old ipaddress %s callback ignored on node %d ", host, old);
        zebnet_socket_remove(socket);
        return;
    }
    // Only the units the configuration names, loopback and (with "zebnet_open") any other
    // address are taken; a guest's node is made here and given up when it does not link.
    WORD node = zebnet_node_find(ip);
    if (node >= MAX_ZEB_NODE || !zebnet_node[node].configured) {
        // The setting may be set again while the port listens: read whole.
        if (!__atomic_load_n(&zebnet_open, __ATOMIC_RELAXED) && !access_loopback(ip)) {
            // Until its configuration has loaded the unit does not know the units it names yet:
            // the caller is closed unanswered (it calls again), never told of a refusal that the
            // address file may contradict a moment later.
            if (cfg_file_startup) {
                // The caller calls again at once: said once a process.
                static std::atomic<BOOL> said{FALSE};
                if (!said.exchange(TRUE))
                    dbg_printf("\nzebnet server_callback %08lx closed: the configuration is "
                               "loading ",
                               static_cast<unsigned long>(ip));
                zebnet_socket_remove(socket);
                return;
            }
            access_refusal_report(ZEBNET_PORT, "Unit network", ip,
                                  "not a configured unit (zebnet_open=on takes any)");
            zebnet_socket_remove(socket);
            return;
        }
        if (node >= MAX_ZEB_NODE)
            node = zebnet_guest_node_create(ip);
        if (node >= MAX_ZEB_NODE) {
            access_refusal_report(ZEBNET_PORT, "Unit network", ip,
                                  "the free nodes are kept for configured units");
            zebnet_socket_remove(socket);
            return;
        }
    }
    ZEBNET_NODE &n = zebnet_node[node];
    bool taken = false, served = true;
    {
        node_hold hold(node);
        ck_reset(node);
        if (n.new_socket != NONE)
            zebnet_socket_remove(n.new_socket);
        n.new_socket = NONE;
        if (n.state == NDS_IDLE)
            n.state = NDS_START;
        if (n.state == NDS_START) {
            if (zebnet_request_flags(node) & (ZRQ_ERS | ZRQ_KIL | ZRQ_DED)) {
                report_error(ERR_WARNING, "shutdown in progress - socket callback ignored");
            } else {
                n.new_socket = socket;
                taken = true;
                wake(node);
                MAILBOX_DATA d = {};
                exec_mailbox_post(&d, &n.kick_reply_wait);
                served = zebnet_task_setup(node, own);
            }
        } else if (n.state == NDS_RUN) {
            // The peer opened a fresh connection: its side restarted, so this side resets.
            n.state = NDS_RESET;
        }
    }
    if (!taken) {
        if (debug_on())
            dbg_printf("\nserver callback remove unused socket");
        zebnet_socket_remove(socket);
    }
    if (!served)
        zebnet_node_delete(node);
}

// ---- Transmit tasks ----

DWORD zebnet_client_transmit_task(USER_PTR arg) {
    WORD node = task_node(arg);
    ZEBNET_NODE &n = zebnet_node[node];
    TASKHDL me = n.txhdlr.task_no;
    TX_WORKSPACE workspace = {};
    CFGTFR_HOOK hook = {};
    zebnet_transmit_process_restart(node, &hook, &workspace);
    zebnet_txmsg_pace_init(node);
    bool restarted = true;
    LONG period = 1000;
    for (;;) {
        BOOL active = xover_local_active(node);
        transmit_state_step(node, "clntxtask", active);
        WORD taken = take_new_socket(node);
        if (taken != NONE) {
            client_kick_answer(node, taken);
            zebnet_socket_remove(taken);
        }
        ZEBNET_NODE_STATE state;
        {
            node_hold hold(node);
            state = n.state;
        }
        if (state == NDS_START) {
            restarted = false;
            if (!zebnet_guest_expired(node))
                client_handshake(node);
            period = 1000;
        } else if (state == NDS_RUN) {
            if (!restarted) {
                zebnet_transmit_process_restart(node, &hook, &workspace);
                restarted = true;
            }
            wait_update(node, static_cast<DWORD>(period));
            if (state_of(node) == NDS_RUN)
                zebnet_transmit_process(node, &hook, &workspace, &period);
        } else {
            wait_update(node, 1000);
        }
        if (transmit_task_end(node, "CLNTTX task exit", nullptr,
                              "\nClient transmit task exiting on .ded flag "))
            break;
        exec_task_return(me);
    }
    exec_task_terminate(me);
}

DWORD zebnet_server_transmit_task(USER_PTR arg) {
    WORD node = task_node(arg);
    ZEBNET_NODE &n = zebnet_node[node];
    TASKHDL me = n.txhdlr.task_no;
    TX_WORKSPACE workspace = {};
    CFGTFR_HOOK hook = {};
    ck_reset(node);
    zebnet_transmit_process_restart(node, &hook, &workspace);
    zebnet_txmsg_pace_init(node);
    bool restarted = true;
    LONG period = 1000;
    for (;;) {
        BOOL active = xover_local_active(node);
        transmit_state_step(node, "svrtxtask", active);
        ZEBNET_NODE_STATE state;
        {
            node_hold hold(node);
            state = n.state;
        }
        if (state == NDS_START) {
            restarted = false;
            wait_update(node, 1000);
            LONG silent;
            {
                node_hold hold(node);
                LONG now = static_cast<LONG>(read_timer_tick());
                n.ck_elapsed += now - n.ck_gtick;
                n.ck_gtick = now;
                silent = n.ck_elapsed;
            }
            if (zebnet_guest_expired(node)) {
                // the end flags below end the task
            } else if (silent > CLIENT_KICK_MS) {
                server_client_kick(node);
            } else {
                WORD taken = take_new_socket(node);
                if (taken != NONE)
                    server_handshake(node, taken);
            }
        } else if (state == NDS_RUN) {
            if (!restarted) {
                zebnet_transmit_process_restart(node, &hook, &workspace);
                restarted = true;
            }
            zebnet_transmit_process(node, &hook, &workspace, &period);
            ck_reset(node);
            wait_update(node, static_cast<DWORD>(period));
        } else {
            wait_update(node, 1000);
        }
        if (transmit_task_end(node, "SRVRTX task exit",
                              "\nserver transmit task exiting on .kil flag ",
                              "\nserver transmit task exiting on .ded flag "))
            break;
        exec_task_return(me);
    }
    exec_task_terminate(me);
}

void zebnet_hello_probe(WORD node) {
    ZEBNET_NODE &n = zebnet_node[node];
    for (;;) {
        WORD tx;
        {
            node_hold hold(node);
            if (n.reply_request <= 0)
                return;
            tx = n.txhdlr.socket;
        }
        if (tx == NONE)
            return;
        if (send_text(tx, node, "ZHELLO?", ZEBNET_SEND_TIMEOUT) != COMERR_OK) {
            zebnet_tx_fail(node);
            return;
        }
        Sleep(500);
        node_hold hold(node);
        if (n.reply_request < 0) {
            n.reply_request = 0;
            return;
        }
        if (n.reply_request > 0 && --n.reply_request == 0) {
            dbg_printf("\n%08lx: timeout on reply request: %s",
                       static_cast<unsigned long>(n.cur_ip_address),
                       n.client ? "clntxtask:rpyreqtmo state:RUN->RESET"
                                : "svrtxtask:rpyreqtmo state:RUN->RESET");
            tx_drop_locked(node);
            return;
        }
    }
}

void _zebnet_tx_fail(WORD node, int line) {
    if (node >= MAX_ZEB_NODE)
        return;
    node_hold hold(node);
    dbg_printf("\n%08lx: txfail line-%d - removing txsocket",
               static_cast<unsigned long>(hold.n.cur_ip_address), line);
    tx_drop_locked(node);
}

// ---- Receive task ----

void zebnet_rx_framing_feed(ZEBNET_RX_FRAMING *framing, WORD node, const BYTE *block, WORD size,
                            ZEBNET_RX_DELIVER deliver) {
    for (WORD i = 0; i < size; i++) {
        BYTE b = block[i];
        if (framing->discarding) {
            framing->discarding = b != ZEBNET_ETX;
            continue;
        }
        if (b != ZEBNET_ETX) {
            if (framing->have >= ZEBNET_MAX_MESSAGE) {
                report_error(ERR_WARNING, "local tcpip buffer overrun");
                zebnet_message_dump("BUFOVR", reinterpret_cast<const char *>(block), size, size);
                framing->have = 0;
                framing->discarding = true;
                continue;
            }
            framing->message[framing->have++] = static_cast<char>(b);
            continue;
        }
        WORD length = framing->have;
        framing->have = 0;
        if (length == 0)
            continue;
        framing->message[length] = static_cast<char>(ZEBNET_ETX);
        deliver(node, framing->message, length);
    }
}

namespace {
// The tick of each node's last sign of life on its receive connection (0: none yet).
std::atomic<DWORD> last_heard[MAX_ZEB_NODE];

void heard(WORD node) {
    DWORD now = read_timer_tick();
    last_heard[node].store(now ? now : 1, std::memory_order_relaxed);
}

// One whole message of the receive connection: handled, and a sign of life when recognised.
void rx_deliver(WORD node, char *message, WORD length) {
    ZEBNET_NODE &n = zebnet_node[node];
    heard(node);
    dbg_print_message("FROM", n.id, n.cur_ip_address, message, static_cast<WORD>(length + 1));
    if (receive_message(node, message, length)) {
        node_hold hold(node);
        n.reply_request = -1;
    } else if (message[0] == 'Z') {
        // Any other message not recognised was refused as a record, with its warning.
        bool secret = zebnet_message_secret(message, length);
        WORD shown = secret ? 2 : length > 64 ? 64 : length;
        char text[64 * 4 + 1];
        dbg_printf("\n%08lx: unknown message rx'd leng=%d [%s%s]",
                   static_cast<unsigned long>(n.cur_ip_address), length,
                   log_outside_text(text, sizeof text, message, shown), secret ? "<...>" : "");
    }
    comled_update(n.comled_handle, zebnet_txrate + 2000);
}
} // namespace

DWORD zebnet_receive_task(USER_PTR arg) {
    WORD node = task_node(arg);
    ZEBNET_NODE &n = zebnet_node[node];
    TASKHDL me = n.rxhdlr.task_no;
    n.comled_handle = comled_register3(RM_ZEBNODE, 0, 4000, n.cur_ip_address, node, "ZEBNET1");
    comled_update(n.comled_handle, 4000);

    ZEBNET_NODE_OLD_IP_ADDRESS &old = zebnet_node_old_ip_address[node];
    if (old.ip_address != ZEBNET_NO_ADDRESS) {
        LONG now = static_cast<LONG>(read_timer_tick());
        old.opia_elapsed += now - old.opia_gtick;
        old.opia_gtick = now;
        if (old.opia_elapsed > 30000) {
            old.ip_address = ZEBNET_NO_ADDRESS;
            old.opia_elapsed = old.opia_gtick = 0;
            if (number_zebnet_node_old_ip_address > 0)
                number_zebnet_node_old_ip_address--;
        }
    }

    // One receive task per node: its buffers are the node's, kept out of the task's stack and
    // out of the thread-local block every thread of the program carries on its stack.
    static ZEBNET_RX_FRAMING framings[MAX_ZEB_NODE];
    static BYTE blocks[MAX_ZEB_NODE][ZEBNET_MAX_MESSAGE];
    ZEBNET_RX_FRAMING &framing = framings[node];
    BYTE *block = blocks[node];
    framing.have = 0;
    framing.discarding = false;
    for (;;) {
        bool tx_ended;
        {
            // The transmit task marks its end under the node's lock.
            node_hold hold(node);
            tx_ended = n.txhdlr.task_no == ZEBNET_NO_TASK;
        }
        if (tx_ended) {
            dbg_printf("\ntx task removed - removing rx task");
            {
                node_hold hold(node);
                if (n.rxhdlr.socket != NONE)
                    zebnet_socket_remove(n.rxhdlr.socket);
                n.rxhdlr.socket = NONE;
            }
            dbg_printf("\nRX task exit");
            if (n.comled_handle == NULL_COMLED_HANDLE)
                report_error(ERR_FATAL, "");
            comled_unregister(n.comled_handle);
            n.comled_handle = NULL_COMLED_HANDLE;
            n.rxhdlr.task_no = ZEBNET_NO_TASK;
            zebnet_node_delete(node);
            break;
        }
        ZEBNET_NODE_STATE state;
        WORD rx;
        {
            node_hold hold(node);
            if (zebnet_request_flags(node) & ZRQ_RXR) {
                n.state = NDS_RESET;
                zebnet_request_clear(node, ZRQ_RXR);
            }
            if (n.state == NDS_RUN && n.rxhdlr.socket == NONE) {
                n.state = NDS_RESET;
                if (debug_on())
                    dbg_printf("\n%08lx: rxtask: node state RUN->RESET",
                               static_cast<unsigned long>(n.cur_ip_address));
            }
            if (n.state == NDS_RESET) {
                if (n.rxhdlr.socket != NONE)
                    zebnet_socket_remove(n.rxhdlr.socket);
                n.rxhdlr.socket = NONE;
                if (n.txhdlr.socket == NONE)
                    n.state = NDS_START;
            }
            state = n.state;
            rx = n.rxhdlr.socket;
        }
        if (state != NDS_RUN) {
            framing.have = 0;
            framing.discarding = false;
            Sleep(1000);
            exec_task_return(me);
            continue;
        }
        WORD size = ZEBNET_MAX_MESSAGE;
        COMERR r = TCPIPReceiveBuffer(rx, block, &size, static_cast<WORD>(zebnet_txrate + 2000));
        if (r == COMERR_RCVTIMEOUT) {
            node_hold hold(node);
            if (n.reply_request < 1)
                n.reply_request = 10;
        } else if (r != COMERR_OK) {
            dbg_printf("\n%08lx: rxtask rxerror: (rxerr %lu-%s)",
                       static_cast<unsigned long>(n.cur_ip_address), static_cast<unsigned long>(r),
                       r == COMERR_CONNCLOSED ? "closed" : "error");
            // A peer whose process ends closes its connection: its link ran until then.
            if (r == COMERR_CONNCLOSED)
                heard(node);
            node_hold hold(node);
            if (n.rxhdlr.socket != NONE)
                zebnet_socket_remove(n.rxhdlr.socket);
            n.rxhdlr.socket = NONE;
            n.state = NDS_RESET;
        } else {
            zebnet_rx_framing_feed(&framing, node, block, size, rx_deliver);
        }
        exec_task_return(me);
    }
    exec_task_terminate(me);
}

BOOL zebnet_partner_heard(DWORD tick, DWORD within) {
    for (WORD node = 0; node < MAX_ZEB_NODE; node++) {
        DWORD at = last_heard[node].load(std::memory_order_relaxed);
        // Heard after the tick counts too: the link still ran then.
        if (at && static_cast<int32_t>(tick - at) <= static_cast<int32_t>(within) &&
            zebnet_node[node].configured && zebnet_partner(node))
            return TRUE;
    }
    return FALSE;
}

// ---- Shutdown ----

void zebnet_remote_netdevice_shutdown(DWORD ip) {
    WORD node = zebnet_node_find(ip);
    if (node >= MAX_ZEB_NODE) {
        report_error(ERR_DEBUG, "Remote kill failed (ip address not found)");
        return;
    }
    if (state_of(node) == NDS_RUN) {
        char kill[8];
        int len = MySnprintf(kill, sizeof kill, "ZKILL%c", ZEBNET_ETX);
        zebnet_dimsg_update_queue(node, kill, static_cast<WORD>(len));
        return;
    }
    zebnet_send_erase_messages(ip);
    Sleep(500);
    zebnet_request_set(node, ZRQ_DED);
    wake(node);
}

void zebnet_send_erase_messages(DWORD ip) {
    char erase[24];
    int len = MySnprintf(erase, sizeof erase, "ZERASE%08lx%c", static_cast<unsigned long>(ip),
                         ZEBNET_ETX);
    WORD own = zebnet_local_node;
    rws_lockw(&rws_iplist_lock);
    for (WORD n = zebnet_ip_list.start; n < MAX_ZEB_NODE; n = zebnet_node[n].ip_list.next) {
        DWORD addr = zebnet_node[n].cur_ip_address;
        if (n == own || addr == ip || addr == 0 || addr == ZEBNET_NO_ADDRESS)
            continue;
        BOOL local = FALSE;
        zebnet_ip_address_properties(addr, &local, nullptr);
        if (local)
            continue;
        WORD tx;
        {
            node_hold hold(n);
            tx = zebnet_node[n].txhdlr.socket;
        }
        if (tx != NONE)
            zebnet_send_message(tx, n, erase, static_cast<WORD>(len), ZEBNET_SEND_TIMEOUT);
    }
    rws_unlockw(&rws_iplist_lock);
}

void zebnet_local_netdevice_shutdown() {
    DWORD own = zebnet_own_ip_address();
    rws_lockw(&rws_iplist_lock);
    for (WORD n = zebnet_ip_list.start; n < MAX_ZEB_NODE; n = zebnet_node[n].ip_list.next) {
        if (n == zebnet_local_node || (own != 0 && zebnet_node[n].cur_ip_address == own))
            continue;
        zebnet_request_set(n, ZRQ_KIL);
        wake(n);
    }
    rws_unlockw(&rws_iplist_lock);
}

void zebnet_netdevice_interface_shutdown(DWORD ip) {
    WORD node = zebnet_node_find(ip);
    if (node >= MAX_ZEB_NODE) {
        report_error(ERR_DEBUG, "interface shutdown error (ip address not found)");
        return;
    }
    zebnet_remote_netdevice_shutdown(ip);
    zebnet_request_set(node, ZRQ_KIL);
    wake(node);
    WORD rx;
    {
        node_hold hold(node);
        rx = zebnet_node[node].rxhdlr.socket;
    }
    if (rx != NONE)
        send_text(rx, node, "ZNULL", ZEBNET_PROBE_TIMEOUT);
}
