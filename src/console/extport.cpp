// The external interface port's connections: the port table and its TCP servers, the client
// slots, the registration of clients on 10012 and 10014 (read on a task of its own, so that a
// silent connection never stops the port accepting others), the receive task of each slot
// with its message decoder, the handling of each message, and the escaped send.
#include "console/extport.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "cfg/cfgbuf.h"
#include "cfg/cfgfile.h"
#include "cfg/cfgstore.h"
#include "cfg/recrun.h"
#include "cfg/vocab.h"
#include "comm/devmodel.h"
#include "comm/ip/tcpip.h"
#include "console/conlink.h"
#include "console/links/waqsdr.h"
#include "console/reports.h"
#include "core/comled.h"
#include "core/settings.h"
#include "exec/mailbox.h"
#include "exec/report.h"
#include "exec/task.h"
#include "exec/tick.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "net/access.h"
#include "net/net.h"
#include "tally/exp.h"
#include "tally/task.h"
#include "util/snprintf.h"
#include "util/strings.h"

WORD ZB2200_console2_message_version;
DWORD ZB2200_console2_message_capability;
EXTPORTET ExtPortCtrl[EXTPORT_SLOTS];

namespace {

struct EXTPORT_INFO {
    DWORD PortNumber;
    void (*ExtPortCallbackFnc)(WORD handle, WORD event);
    WORD timeout;
};

constexpr WORD RECEIVE_TIMEOUT = 30000;
const EXTPORT_INFO ExtPortInfo[EXTPORT_SLOTS] = {
    {10002, ExtPortCallback, RECEIVE_TIMEOUT},   {10003, ExtPortCallback, RECEIVE_TIMEOUT},
    {10006, ExtPortCallback, RECEIVE_TIMEOUT},   {10007, ExtPortCallback, RECEIVE_TIMEOUT},
    {10008, ExtPortCallback, RECEIVE_TIMEOUT},   {10009, ExtPortCallback, RECEIVE_TIMEOUT},
    {10010, ExtPortCallback, RECEIVE_TIMEOUT},   {10011, ExtPortCallback, RECEIVE_TIMEOUT},
    {10012, ExtPortCallbackEx, RECEIVE_TIMEOUT}, {10014, ExtPortCallbackEx, RECEIVE_TIMEOUT},
    {0, ExtPortCallbackEx, RECEIVE_TIMEOUT},     {0, ExtPortCallbackEx, RECEIVE_TIMEOUT},
    {0, ExtPortCallbackEx, RECEIVE_TIMEOUT},     {0, ExtPortCallbackEx, RECEIVE_TIMEOUT},
    {0, ExtPortCallbackEx, RECEIVE_TIMEOUT},     {0, ExtPortCallbackEx, RECEIVE_TIMEOUT},
};

constexpr int32_t LINK_TIMEOUT = 4000;
// A receive task reads in slices this long, so that it sees a handed-over connection, a stop
// and the silence time-out (measured on the tick) without waiting for a whole time-out.
constexpr WORD READ_SLICE = 200;

CRITICAL_SECTION cs_ExtPortPrintf, cs_ExtPort;
WORD ExtPortServerSocket[EXTPORT_SLOTS];
HANDLE slot_wake[EXTPORT_SLOTS]; // set when a connection is handed to the slot

using conlink::starts;

BOOL debug_on() {
    return debug_flag[EXTPORT_DEBUG_FLAG];
}

void close_connection(WORD handle) {
    if (handle != NULL_SOCKET)
        TCPIPUninstall(handle);
}

// ---- Message decoding: "\hh" escapes, ETX ends a message ----

// One slot's receive state; an escape split across reads is carried into the next one, and a
// message too long for the buffer is discarded up to its ETX.
struct DECODER {
    BYTE message[EXTPORT_MESSAGE_SIZE];
    WORD length;
    BYTE escape; // 0 none, 1 after the backslash, 2 after its first digit
    BYTE first_digit;
    BOOL discarding;
};

void decoder_reset(DECODER *d) {
    d->length = 0;
    d->escape = 0;
    d->discarding = FALSE;
}

void decoder_store(DECODER *d, BYTE c) {
    if (d->discarding)
        return;
    if (d->length >= EXTPORT_MESSAGE_SIZE) {
        report_error(ERR_WARNING, "tcpip buffer overrun");
        d->length = 0;
        d->discarding = TRUE;
        return;
    }
    d->message[d->length++] = c;
}

// Feeds a block; on_message gets every complete message (without its ETX).
template <class F> void decoder_feed(DECODER *d, const BYTE *data, WORD length, F on_message) {
    for (WORD i = 0; i < length; i++) {
        BYTE c = data[i];
        if (d->escape == 1) {
            if (hex_value(c) >= 0) {
                d->first_digit = c;
                d->escape = 2;
                continue;
            }
            d->escape = 0;
            decoder_store(d, '\\'); // not an escape: the backslash stands as it is
        } else if (d->escape == 2) {
            d->escape = 0;
            if (hex_value(c) >= 0) {
                decoder_store(d, static_cast<BYTE>(hex_value(d->first_digit) * 16 + hex_value(c)));
                continue;
            }
            decoder_store(d, '\\');
            decoder_store(d, d->first_digit);
        }
        if (c == '\\') {
            d->escape = 1;
        } else if (c == EXTPORT_ETX) {
            if (!d->discarding)
                on_message(d->message, d->length);
            d->length = 0;
            d->discarding = FALSE;
        } else {
            decoder_store(d, c);
        }
    }
}

// "ZZREG1"/"ZZREG0" client number: value * 10 + (character - '0') for every character.
DWORD client_number(const BYTE *message, WORD length) {
    DWORD n = 0;
    for (WORD i = 6; i < length; i++)
        n = n * 10 + static_cast<DWORD>(message[i] - '0');
    return n;
}

// ---- Slots ----

// Connections handed over to a slot while another still waited to be taken up: a client that
// connects again in quick succession. Each is taken up in turn, so that the records it sent on
// every connection are read; cs_ExtPort guards them.
struct HANDOVER {
    WORD handle;
    WORD first_length;
    BYTE first[EXTPORT_MESSAGE_SIZE];
};
constexpr WORD HANDOVER_MAX = 4;
HANDOVER handover[EXTPORT_SLOTS][HANDOVER_MAX];
WORD handover_count[EXTPORT_SLOTS];

void slot_clear(WORD s) {
    EXTPORTET &e = ExtPortCtrl[s];
    e.socket = NULL_SOCKET;
    e.new_socket = NULL_SOCKET;
    e.taskHandle = NULL_TASK;
    e.running = FALSE;
    e.PortNumber = ExtPortInfo[s].PortNumber;
    e.ClientID = 0;
    e.comled_handle = NULL_COMLED_HANDLE;
    e.first_length = 0;
    handover_count[s] = 0;
}

void ExtPortClear() {
    for (WORD s = 0; s < EXTPORT_SLOTS; s++) {
        slot_clear(s);
        ExtPortServerSocket[s] = NULL_SOCKET;
    }
}

WORD slot_of_port(DWORD port) {
    for (WORD s = 0; s < EXTPORT_SLOTS; s++)
        if (ExtPortInfo[s].PortNumber != 0 && ExtPortInfo[s].PortNumber == port)
            return s;
    return EXTPORT_NO_SLOT;
}

void handover_set(EXTPORTET &e, WORD handle, const BYTE *first, WORD first_length) {
    e.new_socket = handle;
    e.first_length = std::min<WORD>(first_length, EXTPORT_MESSAGE_SIZE);
    if (e.first_length)
        memcpy(e.first_data, first, e.first_length);
}

// Hands a connection (and bytes already read from it) to a slot; the caller holds cs_ExtPort.
// A connection handed over earlier and not yet taken up is taken up first; only past a few
// such is the oldest of them closed.
void slot_hand_over(WORD s, WORD handle, const BYTE *first, WORD first_length) {
    EXTPORTET &e = ExtPortCtrl[s];
    if (e.new_socket == NULL_SOCKET || e.new_socket == handle) {
        handover_set(e, handle, first, first_length);
    } else {
        WORD &n = handover_count[s];
        if (n == HANDOVER_MAX) {
            report_error(ERR_WARNING, "ExtPort: a client connected again too often before its "
                                      "connections were taken up, the oldest closed");
            close_connection(handover[s][0].handle);
            std::move(&handover[s][1], &handover[s][HANDOVER_MAX], &handover[s][0]);
            n--;
        }
        HANDOVER &h = handover[s][n++];
        h.handle = handle;
        h.first_length = std::min<WORD>(first_length, EXTPORT_MESSAGE_SIZE);
        if (h.first_length)
            memcpy(h.first, first, h.first_length);
    }
    if (slot_wake[s])
        SetEvent(slot_wake[s]);
}

void slot_link_monitor(WORD s) {
    EXTPORTET &e = ExtPortCtrl[s];
    if (e.comled_handle == NULL_COMLED_HANDLE) {
        if (debug_on() && (debug_output_verbosity & 1))
            dbg_printf("(reg new comledhdl) ");
        e.comled_handle = comled_register3(RM_ZEBNODE, 0, LINK_TIMEOUT, s, e.ClientID, "EXTPORT");
    } else {
        if (debug_on() && (debug_output_verbosity & 1))
            dbg_printf("(comledhdl update) ");
        comled_update(e.comled_handle, LINK_TIMEOUT);
    }
}

void slot_link_monitor_remove(WORD s) {
    EXTPORTET &e = ExtPortCtrl[s];
    if (e.comled_handle != NULL_COMLED_HANDLE)
        comled_unregister(e.comled_handle);
    e.comled_handle = NULL_COMLED_HANDLE;
}

// ---- Registration (ports 10012 and 10014) ----

// A connection waiting for its registration message.
struct PENDING {
    BOOL used;
    WORD handle;
    DWORD accepted;   // the count of connections taken before it: their order
    int32_t since;    // tick of its acceptance
    int32_t active;   // tick of its acceptance or of its last bytes toward a registration
    int32_t close_at; // tick after which it is closed (a refused "ZZOPEN"), 0 none
    BOOL ignored;     // its first message began "WE": read and dropped until the time-out
    WORD length;
    BYTE message[EXTPORT_MESSAGE_SIZE];
};
constexpr WORD PENDING_MAX = 16;
PENDING pending[PENDING_MAX];
CRITICAL_SECTION cs_pending;
int registration_wake = -1;
std::atomic<DWORD> registration_bytes_taken{0};
DWORD pending_accepted; // connections taken so far; cs_pending guards it
WORD registration_task = NULL_TASK;

void pending_drop(PENDING &p, const char *why) {
    if (why && debug_on())
        dbg_printf("%s", why);
    close_connection(p.handle);
    p.used = FALSE;
}

// With every place taken, the place whose connection has gone longest without bringing a
// registration nearer: connections that only hold a place (silent ones, refused ones waiting
// for their close, "WE" ones) must not keep a real client out. The caller holds cs_pending.
WORD pending_longest_idle() {
    DWORD now = read_timer_tick();
    auto idle = [now](WORD i) { return now - static_cast<DWORD>(pending[i].active); };
    WORD oldest = 0;
    for (WORD i = 1; i < PENDING_MAX; i++)
        if (idle(i) > idle(oldest))
            oldest = i;
    return oldest;
}

enum class reg_result { more, handed, closed, wait_close, ignored };

// Handles one registration message; `rest` are the bytes after it in the same read.
reg_result registration_message(PENDING &p, const BYTE *m, WORD length, const BYTE *rest,
                                WORD rest_length) {
    if (debug_on())
        PrintMessage(p.handle, "RX", m, length);
    if (starts(m, length, "ZZOPEN")) {
        if (debug_on() && (debug_output_verbosity & 1))
            dbg_printf("\nFound ZZOPEN ");
        extport_lock();
        WORD s = 0;
        while (s < EXTPORT_SLOTS &&
               (ExtPortCtrl[s].socket != NULL_SOCKET || ExtPortCtrl[s].new_socket != NULL_SOCKET))
            s++;
        if (s == EXTPORT_SLOTS) {
            extport_unlock();
            static const BYTE refused[] = {'Z', 'Z', 'E', 'R', 'R', 'O', 'R', '1', 0x00, 0x03};
            ExtPortSendMessage(p.handle, refused, sizeof refused, 1000);
            return reg_result::wait_close;
        }
        // The answer goes out before the slot's task may read the connection.
        static const BYTE accepted[] = {'Z', 'Z', 'E', 'R', 'R', 'O', 'R', '0', 0x00, 0x03};
        ExtPortSendMessage(p.handle, accepted, sizeof accepted, 1000);
        slot_link_monitor(s);
        slot_hand_over(s, p.handle, rest, rest_length);
        extport_unlock();
        ExtPortTaskCreate(s, 0, FALSE);
        return reg_result::handed;
    }
    if (starts(m, length, "ZZREG1")) {
        DWORD id = client_number(m, length);
        if (id == 0) {
            if (debug_on())
                dbg_printf("\nExtport: Bad client ID received (zero not allowed) ");
            return reg_result::closed;
        }
        extport_lock();
        WORD s = 0;
        while (s < EXTPORT_SLOTS && ExtPortCtrl[s].ClientID != id)
            s++;
        if (s == EXTPORT_SLOTS) {
            s = 0;
            while (s < EXTPORT_SLOTS && ExtPortCtrl[s].ClientID != 0)
                s++;
            if (s == EXTPORT_SLOTS) {
                extport_unlock();
                if (debug_on())
                    dbg_printf("\nExtport: Out of sockets ");
                return reg_result::closed;
            }
            ExtPortCtrl[s].ClientID = id;
        } else if (debug_on() && (debug_output_verbosity & 1)) {
            dbg_printf("(found client) ");
        }
        slot_link_monitor(s);
        slot_hand_over(s, p.handle, rest, rest_length);
        extport_unlock();
        ExtPortTaskCreate(s, 0, FALSE);
        return reg_result::handed;
    }
    if (starts(m, length, "ZZREG0")) {
        DWORD id = client_number(m, length);
        extport_lock();
        for (WORD s = 0; s < EXTPORT_SLOTS; s++) {
            if (id != 0 && ExtPortCtrl[s].ClientID == id) {
                if (ExtPortCtrl[s].comled_handle == NULL_COMLED_HANDLE)
                    report_error(ERR_WARNING, "ExtPort: client without a link monitor");
                slot_link_monitor_remove(s);
                ExtPortCtrl[s].ClientID = 0;
                if (debug_on())
                    dbg_printf("\nEXTP(%d): closed by request ", s);
            }
        }
        extport_unlock();
        return reg_result::closed;
    }
    if (starts(m, length, "WE"))
        return reg_result::ignored;
    if (debug_on())
        dbg_printf("\nEXTP(?): Message other than ZZREG received, socket closed ");
    return reg_result::closed;
}

// Handles bytes read from a waiting connection; FALSE when it is finished with (handed or
// closed). The caller holds cs_pending.
BOOL registration_feed(PENDING &p, const BYTE *block, WORD size) {
    registration_bytes_taken += size;
    if (p.close_at != 0 || p.ignored)
        return TRUE; // read and dropped
    if (size > 0)
        p.active = static_cast<int32_t>(read_timer_tick());
    for (WORD i = 0; i < size; i++) {
        if (block[i] != EXTPORT_ETX) {
            if (p.length >= EXTPORT_MESSAGE_SIZE) {
                pending_drop(p, "\nEXTP(?): Message other than ZZREG received, socket closed ");
                return FALSE;
            }
            p.message[p.length++] = block[i];
            continue;
        }
        reg_result r2 = registration_message(p, p.message, p.length, block + i + 1,
                                             static_cast<WORD>(size - i - 1));
        p.length = 0;
        switch (r2) {
        case reg_result::handed:
            p.used = FALSE;
            return FALSE;
        case reg_result::closed:
            pending_drop(p, nullptr);
            return FALSE;
        case reg_result::wait_close:
            p.close_at = static_cast<int32_t>(read_timer_tick() + 1000) | 1;
            return TRUE;
        case reg_result::ignored:
            p.ignored = TRUE;
            return TRUE;
        case reg_result::more:
            break;
        }
    }
    return TRUE;
}

// Reads what a pending connection has; FALSE when it is finished with (handed or closed).
BOOL registration_read(PENDING &p) {
    BYTE block[EXTPORT_MESSAGE_SIZE];
    WORD size = sizeof block;
    COMERR r = TCPIPReadBuffer(p.handle, block, &size, 0);
    if (r != COMERR_OK) {
        pending_drop(p, "\nEXTP(?): No ZZREG received, socket closed ");
        return FALSE;
    }
    return registration_feed(p, block, size);
}

// A place for a connection just accepted: a free one, or the longest idle one's (TRUE in
// *evicted, that connection closed). The caller holds cs_pending.
PENDING &pending_take(WORD handle, BOOL *evicted) {
    WORD i = 0;
    while (i < PENDING_MAX && pending[i].used)
        i++;
    *evicted = i == PENDING_MAX;
    if (*evicted) {
        i = pending_longest_idle();
        pending_drop(pending[i], nullptr);
    }
    PENDING &p = pending[i];
    p.used = TRUE;
    p.handle = handle;
    p.accepted = pending_accepted++;
    p.since = static_cast<int32_t>(read_timer_tick());
    p.active = p.since;
    p.close_at = 0;
    p.ignored = FALSE;
    p.length = 0;
    return p;
}

void pending_evicted_report() {
    report_error(ERR_WARNING,
                 "ExtPort: too many registrations waiting, the longest idle one closed");
}

DWORD registration_task_body(USER_PTR) {
    for (;;) {
        conlink_registration_round(
            pending, &cs_pending, registration_wake,
            [](PENDING &p, BOOL readable, DWORD now) {
                if (readable)
                    registration_read(p);
                if (p.used && p.close_at != 0 && static_cast<int32_t>(now - p.close_at) >= 0) {
                    pending_drop(p, nullptr);
                } else if (p.used && static_cast<int32_t>(now - static_cast<DWORD>(p.since)) >=
                                         RECEIVE_TIMEOUT) {
                    pending_drop(p, "\nEXTP(?): No ZZREG received, socket closed ");
                }
            },
            __FILE__, __LINE__);
    }
    return 0;
}

// ---- Receive task ----

struct SLOT_RX {
    DECODER decoder;
    WORD source;
    BOOL console; // the connection came in on the console port
    DWORD last_rx;
};
SLOT_RX slot_rx[EXTPORT_SLOTS];

void slot_close(WORD s, const char *why) {
    EXTPORTET &e = ExtPortCtrl[s];
    extport_lock();
    slot_link_monitor_remove(s);
    WORD handle = e.socket;
    e.socket = NULL_SOCKET;
    extport_unlock();
    if (debug_on() && why)
        dbg_printf("\nEXTP(%d): socket %d %s: closing ", s, handle, why);
    close_connection(handle);
}

void send_text(WORD handle, const char *text, WORD length) {
    ExtPortSendMessage(handle, reinterpret_cast<const BYTE *>(text), length, 1000);
}

void version_check(WORD handle, const BYTE *m, WORD length) {
    WORD at = 6;
    DWORD version = 0;
    while (at < length && m[at] >= '0' && m[at] <= '9')
        version = version * 10 + static_cast<DWORD>(m[at++] - '0');
    at++; // the separator
    DWORD capability = 0, weight = 1;
    for (; at < length && hex_value(m[at]) >= 0 && weight != 0; at++, weight <<= 4)
        capability += static_cast<DWORD>(hex_value(m[at])) * weight;
    ZB2200_console2_message_version = static_cast<WORD>(version);
    ZB2200_console2_message_capability = capability;
    char reply[40];
    DWORD c = ZB2200_message_capability;
    int n =
        MySnprintf(reply, sizeof reply - 1, "ZZEBV:%d;%X%X%X%X", ZB2200_message_version,
                   static_cast<unsigned>(c & 0xF), static_cast<unsigned>((c >> 4) & 0xF),
                   static_cast<unsigned>((c >> 8) & 0xF), static_cast<unsigned>((c >> 16) & 0xF));
    reply[n++] = EXTPORT_ETX;
    send_text(handle, reply, static_cast<WORD>(n));
}

// A configuration record (len counts the whole record): run, then passed on to the peer units
// unless it was refused. The external interface runs its records as their handlers take them,
// the console as configuration activity.
void record(WORD s, WORD handle, const BYTE *m, WORD length, ZEBM_CREATE fnc) {
    SLOT_RX &rx = slot_rx[s];
    tally_name_migrate_time_holdoff();
    const char *text = reinterpret_cast<const char *>(m);
    cfg_door_scope door(rx.console ? "console port" : "external port", TCPIPgetIPaddr(handle));
    CFG_OUTCOME outcome;
    if (rx.console) {
        ExtPortTrafficEvent();
        outcome =
            cfgbuf_message_run(text, length, MSRC_CONSOLE, waq_message_default_priority, nullptr);
    } else {
        outcome = cfg_record_run(text, length, rx.source, 255, nullptr, !ExtPortCfgSave);
    }
    if (outcome != CFG_OUTCOME::refused)
        zebnet_cfg_update_request(text, length, MSRC_CONSOLE, fnc);
    zebnet_traffic_log_update2();
}

void handle_message(WORD s, WORD handle, const BYTE *m, WORD length) {
    if (debug_on() && !(debug_output_verbosity & 0x40))
        PrintMessage(handle, "RX", m, length);
    if (starts(m, length, "ZEXIT"))
        return;
    if (starts(m, length, "ZCMD:")) {
        if (starts(m, length, "ZCMD:TLY0"))
            tally_hold(TRUE);
        else if (starts(m, length, "ZCMD:TLY1"))
            tally_hold(FALSE);
        return;
    }
    if (starts(m, length, "ZCONV:")) {
        version_check(handle, m, length);
        return;
    }
    if (starts(m, length, "ZPING")) {
        if (starts(m, length, "ZPING1")) {
            static const char pong[] = {'Z', 'P', 'I', 'N', 'G', EXTPORT_ETX};
            send_text(handle, pong, sizeof pong);
        }
        return;
    }
    if (starts(m, length, "ZZREG0")) {
        extport_lock();
        if (ExtPortCtrl[s].comled_handle == NULL_COMLED_HANDLE)
            report_error(ERR_WARNING, "ExtPort: client without a link monitor");
        ExtPortCtrl[s].ClientID = 0;
        extport_unlock();
        if (debug_on())
            dbg_printf("\nEXTP(%d): socket %d: closed by request ", s, handle);
        slot_close(s, nullptr);
        return;
    }
    if (starts(m, length, "ZSRQ")) {
        char text[EXTPORT_MESSAGE_SIZE + 1];
        WORD n = static_cast<WORD>(length - 4);
        memcpy(text, m + 4, n);
        text[n] = 0;
        waqnet_sdr_update_request2(text);
        return;
    }
    if (starts(m, length, "DO")) {
        // Its refusals name the door, as a record's do.
        cfg_door_scope door(slot_rx[s].console ? "console port" : "external port",
                            TCPIPgetIPaddr(handle));
        routput_rx_process(reinterpret_cast<const char *>(m), length, 0);
        return;
    }
    if (starts(m, length, "ZZCFGRQ")) {
        if (length < 9 || hex_value(m[7]) < 0 || hex_value(m[8]) < 0) {
            report_error(ERR_WARNING, "ZZCFGRQ without its count of names");
            return;
        }
        WORD count = static_cast<WORD>(hex_value(m[7]) * 16 + hex_value(m[8]));
        ExtPortCfgRequest(s, count, reinterpret_cast<const char *>(m + 9),
                          static_cast<WORD>(length - 9));
        return;
    }
    if (debug_flag[EXTPORT_NO_PROCESS_FLAG])
        return;
    if (starts(m, length, "QRUDP001")) {
        SetupZEB_rx_process(0, handle, TCPIPgetIPaddr(handle), TCPIPgetHostPort(handle),
                            reinterpret_cast<const char *>(m), length);
        return;
    }
    // A control message of the port's own that it does not know is passed over; anything else
    // is a record, refused with a warning when it has no known code.
    if (length == 0 || m[0] == 'Z') {
        if (debug_on())
            dbg_printf("\nEXTP(%d): unknown message of %d bytes ", s, length);
        return;
    }
    ZEBM_CREATE fnc = nullptr;
    ZEBM_record_type(reinterpret_cast<const char *>(m), length, nullptr, &fnc);
    record(s, handle, m, length, fnc);
}

void handle_block(WORD s, const BYTE *block, WORD size) {
    WORD handle = ExtPortCtrl[s].socket;
    if (debug_on() && (debug_output_verbosity & 0x40))
        PrintMessage(handle, "rx", block, size);
    decoder_feed(&slot_rx[s].decoder, block, size, [&](const BYTE *m, WORD length) {
        handle_message(s, handle, m, length);
        extport_lock();
        if (ExtPortCtrl[s].comled_handle != NULL_COMLED_HANDLE)
            comled_update(ExtPortCtrl[s].comled_handle, LINK_TIMEOUT);
        extport_unlock();
    });
    // The message may have closed the connection (a "ZZREG0"): reports go to the next one.
    ExtPortExecuteTimeReport(s);
    ExtPortExecuteDateReport(s);
}

} // namespace

DWORD ExtPortRegistrationBytesTaken() {
    return registration_bytes_taken;
}

void ExtPortReceiveBlock(WORD slot, const BYTE *block, WORD size, BOOL console, BOOL fresh) {
    if (slot >= EXTPORT_SLOTS)
        return;
    SLOT_RX &rx = slot_rx[slot];
    if (fresh) {
        decoder_reset(&rx.decoder);
        rx.console = console;
        rx.source = ExtPortCfgSave || console ? MSRC_CONSOLE : MSRC_EXTERNAL;
        rx.last_rx = read_timer_tick();
    }
    handle_block(slot, block, size);
}

namespace {

// Runs what the slot's connection has already brought, without waiting for more.
void drain(WORD s, WORD handle) {
    BYTE block[EXTPORT_MESSAGE_SIZE];
    for (;;) {
        WORD size = sizeof block;
        if (TCPIPReceiveBuffer(handle, block, &size, 0) != COMERR_OK || size == 0)
            return;
        handle_block(s, block, size);
        if (ExtPortCtrl[s].socket != handle)
            return; // a "ZZREG0" among them closed it
    }
}

// Takes up a handed-over connection; its first data is handled at once.
void take_new_connection(WORD s) {
    EXTPORTET &e = ExtPortCtrl[s];
    BYTE first[EXTPORT_MESSAGE_SIZE];
    WORD first_length = 0;
    WORD old = NULL_SOCKET;
    extport_lock();
    WORD handle = e.new_socket;
    if (handle == NULL_SOCKET) {
        extport_unlock();
        return;
    }
    if (debug_on())
        dbg_printf("\nEXTP(%d): New socket found ", s);
    if (e.socket != NULL_SOCKET && e.socket != handle) {
        old = e.socket;
        if (debug_on())
            dbg_printf("\nEXTP(%d): Old socket replaced ", s);
    }
    extport_unlock();
    // The records the client sent on the old connection before it connected again are run
    // before it is closed, answers on it still.
    if (old != NULL_SOCKET)
        drain(s, old);
    extport_lock();
    if (e.socket != old)
        old = NULL_SOCKET; // closed among its records
    e.socket = handle;
    first_length = e.first_length;
    memcpy(first, e.first_data, first_length);
    e.first_length = 0;
    e.new_socket = NULL_SOCKET;
    if (handover_count[s] > 0) {
        HANDOVER &next = handover[s][0];
        handover_set(e, next.handle, next.first, next.first_length);
        std::move(&handover[s][1], &handover[s][handover_count[s]], &handover[s][0]);
        handover_count[s]--;
    }
    extport_unlock();
    close_connection(old);
    SLOT_RX &rx = slot_rx[s];
    decoder_reset(&rx.decoder);
    rx.console = TCPIPgetHostPort(handle) == EXTPORT_CONSOLE_PORT;
    rx.source = ExtPortCfgSave || rx.console ? MSRC_CONSOLE : MSRC_EXTERNAL;
    rx.last_rx = read_timer_tick();
    if (first_length)
        handle_block(s, first, first_length);
}

DWORD ExtPortReceiveTask(USER_PTR user) {
    WORD s = static_cast<WORD>(user);
    if (s >= EXTPORT_SLOTS) {
        report_error(ERR_FATAL, "ExtPortReceiveTask: slot out of range");
        return 0;
    }
    cfg_setup_wait_ex(1);
    EXTPORTET &e = ExtPortCtrl[s];
    e.running = TRUE;
    BYTE block[EXTPORT_MESSAGE_SIZE];
    while (e.running) {
        take_new_connection(s);
        WORD handle = e.socket;
        if (handle == NULL_SOCKET) {
            WaitForSingleObject(slot_wake[s], 1000);
        } else {
            // The wait holds no lock of the connection, so that other tasks (the replies to
            // record requests) can send on it meanwhile; the read then finds what is there.
            COMERR waited = TCPReceiveWaitMultiple(&handle, 1, nullptr, 0, READ_SLICE);
            WORD size = sizeof block;
            COMERR r =
                TCPIPReceiveBuffer(handle, block, &size, waited == COMERR_OK ? READ_SLICE : 0);
            if (r == COMERR_OK && size > 0) {
                slot_rx[s].last_rx = read_timer_tick();
                handle_block(s, block, size);
            } else if (r == COMERR_RCVTIMEOUT) {
                DWORD silent = read_timer_tick() - slot_rx[s].last_rx;
                if (!ExtPortHoldOpen && silent >= ExtPortInfo[s].timeout)
                    slot_close(s, "Timeout");
            } else if (r == COMERR_CONNCLOSED) {
                slot_close(s, "ConnClosed");
            } else if (r != COMERR_OK) {
                if (debug_on())
                    dbg_printf("\nEXTP(%d): messageBuffer errcode=0x%x", s, r);
                Sleep(READ_SLICE); // a failing read is not retried at full speed
            }
        }
        exec_task_return(e.taskHandle);
    }
    if (debug_on())
        dbg_printf("\nEXTP(%d): Close socket ", s);
    slot_close(s, nullptr);
    if (debug_on())
        dbg_printf("\nEXTP(%d): Receive task exiting sockidx=%d sockhdl=%d ", s, s, e.socket);
    exec_task_terminate(e.taskHandle);
}

void registration_task_start() {
    if (registration_task != NULL_TASK)
        return;
    TASKHDL t = exec_task_assign();
    if (t == NULL_TASK)
        return;
    registration_task = t;
    if (exec_task_create_ex(t, registration_task_body, 32768, 0, 0, 0, 0, 0) != 0) {
        exec_task_unassign(t);
        registration_task = NULL_TASK;
    }
}

} // namespace

void extport_lock() {
    EnterCriticalSection(&cs_ExtPort);
}

void extport_unlock() {
    LeaveCriticalSection(&cs_ExtPort);
}

void ExtPortInit() {
    InitializeCriticalSection(&cs_ExtPortPrintf, 0);
    InitializeCriticalSection(&cs_ExtPort, 0);
    InitializeCriticalSection(&cs_pending, 0);
    for (WORD s = 0; s < EXTPORT_SLOTS; s++)
        if (!slot_wake[s])
            slot_wake[s] = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    if (registration_wake < 0)
        registration_wake = eventfd(0, EFD_NONBLOCK);
    ExtPortClear();
    extport_requests_init();
    ExtPortCfgRequestInit();
}

void ExtPortStart() {
    if (!extport_enable)
        return;
    extport_lock();
    ExtPortClear();
    for (WORD s = 0; s < EXTPORT_SLOTS; s++) {
        if (ExtPortInfo[s].PortNumber == 0)
            continue;
        char address[32];
        MySnprintf(address, sizeof address, "0.0.0.0:%u",
                   static_cast<unsigned>(ExtPortInfo[s].PortNumber));
        WORD handle = NULL_SOCKET;
        COMERR r = TCPIPInstall(0, address, ExtPortInfo[s].ExtPortCallbackFnc,
                                ExtPortInfo[s].timeout, SERVER_MODE, &handle);
        if (r != COMERR_OK) {
            dbg_printf("\nEXTP(%d): Server setup error %d ", s, r);
            ExtPortServerSocket[s] = NULL_SOCKET;
        } else {
            ExtPortServerSocket[s] = handle;
        }
    }
    extport_unlock();
    dbg_printf("\nQuorvel External Interface Port Started ");
}

void ExtPortStop() {
    if (!extport_enable)
        return;
    extport_lock();
    for (int s = EXTPORT_SLOTS - 1; s >= 0; s--) {
        ExtPortCtrl[s].running = FALSE;
        slot_link_monitor_remove(static_cast<WORD>(s));
        if (ExtPortServerSocket[s] != NULL_SOCKET)
            TCPIPUninstall2(ExtPortServerSocket[s]);
    }
    ExtPortClear();
    extport_unlock();
}

void ExtPortTaskCreate(WORD slot, DWORD port, BOOL set_priority) {
    if (slot >= EXTPORT_SLOTS)
        return;
    extport_lock();
    if (ExtPortCtrl[slot].taskHandle != NULL_TASK) {
        extport_unlock();
        return;
    }
    TASKHDL t = exec_task_assign();
    if (t == NULL_TASK) {
        extport_unlock();
        return;
    }
    int priority = 0;
    if (set_priority && port == EXTPORT_CONSOLE_PORT) {
        static const int levels[4] = {1, 0, 1, 2};
        priority = levels[console2_comm_priority >= 0 && console2_comm_priority <= 3
                              ? console2_comm_priority
                              : 0];
    }
    ExtPortCtrl[slot].taskHandle = t;
    extport_unlock();
    DWORD stack = 32768 + static_cast<DWORD>(expression_handler_stack) * expression_complexity;
    if (_exec_task_create_ex(t, ExtPortReceiveTask, stack, priority, 0, 0, slot, slot, TRUE,
                             __FILE__, __LINE__) != 0) {
        extport_lock();
        ExtPortCtrl[slot].taskHandle = NULL_TASK;
        extport_unlock();
        exec_task_unassign(t);
    }
}

void ExtPortCallback(WORD handle, WORD event) {
    if (event != SERVER_CONNECT_REQ)
        return;
    if (!access_console_accept(TCPIPgetHostPort(handle), "External port", handle)) {
        close_connection(handle);
        return;
    }
    WORD s = slot_of_port(TCPIPgetHostPort(handle));
    if (s == EXTPORT_NO_SLOT) {
        close_connection(handle);
        return;
    }
    extport_lock();
    slot_hand_over(s, handle, nullptr, 0);
    extport_unlock();
    ExtPortTaskCreate(s, TCPIPgetHostPort(handle), TRUE);
}

void ExtPortCallbackEx(WORD handle, WORD event) {
    if (event != SERVER_CONNECT_REQ)
        return;
    // The console port takes records and the system commands that delete and restart: only
    // the console clients may connect, as on every port of the external interface.
    if (!access_console_accept(TCPIPgetHostPort(handle), "External port", handle)) {
        close_connection(handle);
        return;
    }
    registration_task_start();
    EnterCriticalSection(&cs_pending);
    BOOL evicted;
    pending_take(handle, &evicted);
    LeaveCriticalSection(&cs_pending);
    if (evicted)
        pending_evicted_report();
    uint64_t one = 1;
    if (write(registration_wake, &one, sizeof one) < 0)
        report_error(ERR_WARNING, "ExtPort: registration task not woken");
}

BOOL ExtPortRegistrationReceive(WORD handle, const BYTE *block, WORD size, BOOL fresh) {
    EnterCriticalSection(&cs_pending);
    PENDING *p = nullptr;
    for (PENDING &q : pending)
        if (q.used && q.handle == handle)
            p = &q;
    BOOL evicted = FALSE;
    if (fresh || !p) {
        if (p)
            p->used = FALSE;
        p = &pending_take(handle, &evicted);
    }
    BOOL waiting = registration_feed(*p, block, size);
    LeaveCriticalSection(&cs_pending);
    if (evicted)
        pending_evicted_report();
    return waiting;
}

COMERR ExtPortSendMessage(WORD handle, const BYTE *message, WORD length, WORD timeout) {
    if (handle == NULL_SOCKET)
        return COMERR_OK;
    if (length > EXTPORT_MESSAGE_SIZE) {
        report_error(ERR_WARNING, "ExtPortSendMessage: message too long, not sent");
        return COMERR_BUFFER;
    }
    // Every byte may become three.
    BYTE escaped[3 * EXTPORT_MESSAGE_SIZE] = {};
    WORD n = conlink_escape(message, length, escaped);
    if (debug_on())
        PrintMessage(handle, "TX", escaped, n);
    return conlink_send_all(handle, escaped, n, timeout);
}

void PrintMessage(WORD handle, const char *direction, const BYTE *message, WORD length) {
    EnterCriticalSection(&cs_ExtPortPrintf);
    dbg_printf("\nEXTP(%d): %s(%03d): ", handle, direction, length);
    for (WORD i = 0; i < length; i++) {
        BYTE c = message[i];
        if (c == EXTPORT_ETX)
            dbg_printf("<EOM>");
        else if (c >= 0x20 && c < 0x7F)
            dbg_printf("%c", c);
        else
            dbg_printf("<%02x>", c);
    }
    LeaveCriticalSection(&cs_ExtPortPrintf);
}

void dump_extport() {
    for (WORD s = 0; s < EXTPORT_SLOTS; s++) {
        const EXTPORTET &e = ExtPortCtrl[s];
        dbg_printf("\nExtp(%02d): skt=%05d,%05d tsk=%05d run=%d port=%05d ID=%02d led=%d", s,
                   e.socket, e.new_socket, e.taskHandle, e.running, static_cast<int>(e.PortNumber),
                   static_cast<int>(e.ClientID), e.comled_handle);
    }
}
