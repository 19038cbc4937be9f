// The Barco driver's records and tasks: 8 walls of 16 modules of 64 sources, the set-up and
// removal of wall and source devices (rows 114 and 115, types 18 and 19), and one task per
// wall that reads its module list, keeps every connection alive with 20 s heartbeats, sends a
// source's name and tallies to its module (one packet in flight per module and one to the wall,
// so none waits on another) and loads layouts when the wall device's text changes. Only the
// wall's task uses its connections and receive store.
#include <cctype>
#include <cstring>

#include "comm/comerr.h"
#include "comm/devmodel.h"
#include "comm/ip/tcpip.h"
#include "core/comled.h"
#include "exec/message.h"
#include "exec/report.h"
#include "exec/task.h"
#include "exec/tick.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "net/changeover/xover.h"
#include "port/win32.h"
#include "statdev/address.h"
#include "statdev/dispatch.h"
#include "statdev/info.h"
#include "statdev/names.h"
#include "statdev/statdev.h"
#include "tally/sdvtally.h"
#include "util/snprintf.h"
#include "writers/multiviewers/barco.h"
#include "writers/multiviewers/barco2.h"
#include "writers/multiviewers/mvbind.h"
#include "writers/rowhandlers.h"
#include "writers/ticklap.h"

namespace {

constexpr WORD BARCO_NO_SOCKET = 0xFFFF;
constexpr COMLEDH NO_COMLED = 0xFFFF;
constexpr LONG BACKGROUND_TIME = 20000;
constexpr LONG BARCO_COMLED_TIME = 30000;
constexpr LONG BARCO_ONLINE_TIME = 30000;
constexpr WORD SEND_TIMEOUT = 1000;
constexpr WORD REPLY_TIMEOUT = 5000;
constexpr int32_t NORMAL_MAIN_TASK_TIMEOUT = 250;
constexpr int32_t ANSWER_POLL_TIME = 10; // the message wait while a module's answer is awaited
constexpr LONG QUICK_ANSWER_TIME = 20;   // the wait for answers right after sending
constexpr WORD TX_SIZE = 2000;
// A far end whose connection is down is dialled again by the next read or send of it, and a
// dial refused pauses the caller (the connection layer's pause between dials): the wall's task
// dials a far end gone at most this often, so that it costs the far ends still there little.
constexpr LONG REDIAL_TIME = 1000;

struct BARCOSOURCE {
    SDVIDX device_index;
};

struct BARCOMODULE {
    char name[MODULE_IDSIZE];
    char layout_name[LAYOUT_NAMESIZE];
    char address[20];
    DWORD ipaddress; // 0 while the module has no connection
    WORD socket;
    COMLEDH comled_handle;
    BARCOSOURCE source[MAX_SOURCE];
    BYTE order[MAX_SOURCE]; // bound sources in order of set-up, rotated by the heartbeat
    WORD bound;
    DWORD gtick1;
    LONG elapsed1;
    BOOL listed;        // the wall's module list names it
    BOOL unlisted_said; // its sources were said to wait for the list to name it
    // One packet at a time: the wall's task sends the next once the module has answered, and
    // reads the answer between its other work, so a module that is slow or silent never holds
    // back its wall's other modules.
    BOOL waiting; // a packet went out at sent_tick, its answer not yet in
    DWORD sent_tick;
    BOOL offline;      // no answer within one wait: only its heartbeat goes until it answers
    DWORD dial_tick;   // when its connection, down, was last dialled
    uint64_t stale;    // its sources whose latest state has not been sent
    BOOL overrun_said; // its answers overran the receive store, said once this outage
};

struct BARCOWALL {
    char name[WALL_IDSIZE];
    BOOL in_use;
    BARCOMODULE module[MAX_BARCO_MODULE];
    WORD socket;
    DWORD ipaddress;
    COMLEDH comled_handle;
    SDVIDX device_index;
    TASKHDL main_task_no;
    BOOL listed;       // its module list has been read
    BOOL overrun_said; // its answers overran the receive store, said once this connection
};

BARCOWALL barco_wall[MAX_BARCO_WALL];
WORD barco_wall_default = MAX_BARCO_WALL;
WORD barco_wall_count = 0;
// Guards the tables: set-ups and removals in the configuration task, the wall tasks' walks.
// Never held across a send or a receive.
CRITICAL_SECTION barco_lock;
bool barco_lock_ready = false;

struct BarcoMessage {
    WORD wall_no;
    WORD pad;
    DWORD statdev_index;
};

enum : WORD {
    BARCOMSG_EVALUATE = 1,
    BARCOMSG_EVALSNG = 2,
    BARCOMSG_EXIT = 15,
    BARCOMSG_REMOVE = 21,
};

void module_clear(BARCOMODULE &m) {
    memset(&m, 0, sizeof m);
    m.socket = BARCO_NO_SOCKET;
    m.comled_handle = NO_COMLED;
    for (BARCOSOURCE &s : m.source) {
        s.device_index = NULL_SDVIDX;
    }
}

void wall_clear(WORD wall_no) {
    BARCOWALL &w = barco_wall[wall_no];
    memset(w.name, 0, sizeof w.name);
    w.in_use = FALSE;
    w.socket = BARCO_NO_SOCKET;
    w.ipaddress = 0;
    w.comled_handle = NO_COMLED;
    w.device_index = NULL_SDVIDX;
    w.main_task_no = NULL_TASK;
    w.listed = FALSE;
    w.overrun_said = FALSE;
    for (BARCOMODULE &m : w.module) {
        module_clear(m);
    }
}

void info_unbind(SDVIDX device) {
    statdev_info_set(device, BARCOINFO_WALL, MAX_BARCO_WALL);
    statdev_info_set(device, BARCOINFO_MODULE, MAX_BARCO_MODULE);
    statdev_info_set(device, BARCOINFO_SOURCE, MAX_SOURCE);
}

WORD wall_find(const char *name) {
    for (WORD i = 0; i < MAX_BARCO_WALL; ++i) {
        if (barco_wall[i].in_use && strcmp(barco_wall[i].name, name) == 0) {
            return i;
        }
    }
    return MAX_BARCO_WALL;
}

WORD wall_take() {
    for (WORD i = 0; i < MAX_BARCO_WALL; ++i) {
        if (!barco_wall[i].in_use) {
            wall_clear(i);
            barco_wall[i].in_use = TRUE;
            return i;
        }
    }
    return MAX_BARCO_WALL;
}

WORD module_find(BARCOWALL &w, const char *name) {
    for (WORD i = 0; i < MAX_BARCO_MODULE; ++i) {
        if (w.module[i].name[0] != '\0' && strcmp(w.module[i].name, name) == 0) {
            return i;
        }
    }
    return MAX_BARCO_MODULE;
}

WORD module_take(BARCOWALL &w, const char *name) {
    for (WORD i = 0; i < MAX_BARCO_MODULE; ++i) {
        if (w.module[i].name[0] == '\0') {
            module_clear(w.module[i]);
            strncpy(w.module[i].name, name, MODULE_IDSIZE - 1);
            return i;
        }
    }
    return MAX_BARCO_MODULE;
}

BOOL task_message_send(WORD wall_no, WORD type, DWORD statdev_index) {
    TASKHDL task = NULL_TASK;
    {
        CsHold hold(&barco_lock);
        if (wall_no < MAX_BARCO_WALL) {
            task = barco_wall[wall_no].main_task_no;
        }
    }
    if (task == NULL_TASK) {
        return FALSE;
    }
    BarcoMessage m = {wall_no, 0, statdev_index};
    exec_message_send(task, type, &m, sizeof m);
    return TRUE;
}

// A source on a module its wall does not list is never asked: said once per module, naming the
// source and the modules the wall lists. The source stays on the module, and is asked once a
// list of the wall names it. Under barco_lock.
void unlisted_say(const BARCOWALL &w, BARCOMODULE &m, SDVIDX device) {
    if (!w.listed || m.listed || m.unlisted_said) {
        return;
    }
    m.unlisted_said = TRUE;
    char list[MAX_BARCO_MODULE * (MODULE_IDSIZE + 1) + 1] = "";
    size_t at = 0;
    for (const BARCOMODULE &other : w.module) {
        if (other.listed && at + strlen(other.name) + 2 < sizeof list) {
            at += static_cast<size_t>(
                MySnprintf(list + at, sizeof list - at, "%s%s", at ? "," : "", other.name));
        }
    }
    char name[STATDEV_NAME_READ] = "";
    statdev_get_name(name, sizeof name, device);
    char text[200];
    MySnprintf(text, sizeof text, "Barco source %.40s waits: wall %s lists %s, not %s", name,
               w.name, at ? list : "no module", m.name);
    for (char *c = text; *c; c++) {
        if (!isprint(static_cast<unsigned char>(*c))) {
            *c = '?';
        }
    }
    report_error(ERR_WARNING, text);
}

// Takes a source off its module and marks its device unbound; under barco_lock.
BOOL source_unbind(SDVIDX device) {
    WORD wall_no = statdev_info_get(device, BARCOINFO_WALL, nullptr);
    WORD module_no = statdev_info_get(device, BARCOINFO_MODULE, nullptr);
    WORD source_no = statdev_info_get(device, BARCOINFO_SOURCE, nullptr);
    if (wall_no >= MAX_BARCO_WALL || module_no >= MAX_BARCO_MODULE || source_no >= MAX_SOURCE) {
        return FALSE;
    }
    BARCOMODULE &m = barco_wall[wall_no].module[module_no];
    if (m.source[source_no].device_index != device) {
        return FALSE;
    }
    m.source[source_no].device_index = NULL_SDVIDX;
    for (WORD i = 0; i < m.bound; ++i) {
        if (m.order[i] == source_no) {
            memmove(&m.order[i], &m.order[i + 1], m.bound - i - 1u);
            --m.bound;
            break;
        }
    }
    info_unbind(device);
    return TRUE;
}

// ---- Receiving and sending ----

void print_message(const char *str, WORD socket, const char *message, WORD length) {
    if (!debug_flag[19] || !(debug_output_verbosity & 1)) {
        return;
    }
    dbg_printf("\n%s(%02d): ", str, socket);
    for (WORD i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(message[i]);
        if (c >= 0x20 && c < 0x7F) {
            dbg_printf("%c", c);
        } else {
            dbg_printf("<%02x>", c);
        }
    }
}

COMERR send_message(WORD socket, const char *message, WORD length) {
    if (socket == BARCO_NO_SOCKET) {
        report_error(ERR_SOFTWARE, "tx with null socket");
        return COMERR_OK;
    }
    print_message("BARCO TX", socket, message, length);
    if (!TCPIP_installed) {
        return COMERR_OK;
    }
    WORD sent_total = 0;
    while (sent_total < length) {
        WORD n = static_cast<WORD>(length - sent_total);
        COMERR e = TCPIPSendBuffer(socket, reinterpret_cast<const BYTE *>(message + sent_total), &n,
                                   SEND_TIMEOUT);
        if (e != COMERR_OK) {
            if (debug_flag[19]) {
                dbg_printf("\nBARCO: txerr 0x%x ", static_cast<unsigned>(e));
            }
            return e;
        }
        sent_total = static_cast<WORD>(sent_total + n);
        if (n == 0) {
            Sleep(10);
        }
    }
    return COMERR_OK;
}

// Answers that overran the receive store are the device's doing: a warning naming it, once
// while *said stands (its connection and outage), and the store read on from the next message.
void overrun_say(const BARCO_RX *rx, const char *wall, const char *module, BOOL *said) {
    if (!rx->overrun || *said) {
        return;
    }
    *said = TRUE;
    char text[200];
    if (module) {
        MySnprintf(text, sizeof text, "Barco module %.40s of wall %.20s: %s", module, wall,
                   "answers overran the receive store, those that did not fit dropped");
    } else {
        MySnprintf(text, sizeof text, "Barco wall %.20s: %s", wall,
                   "answers overran the receive store, those that did not fit dropped");
    }
    for (char *c = text; *c; c++) {
        if (!isprint(static_cast<unsigned char>(*c))) {
            *c = '?';
        }
    }
    report_error(ERR_WARNING, text);
}

// Receives one reply on socket into the store: TRUE when a complete message arrived. With
// poll, only what has arrived is read, without waiting for more.
BOOL receiver(BARCO_RX *rx, WORD socket, WORD timeout, bool poll = false) {
    barco_rx_clear(rx);
    if (socket == BARCO_NO_SOCKET) {
        return FALSE;
    }
    BYTE buffer[1024];
    for (;;) {
        WORD n = sizeof buffer;
        COMERR e = poll ? TCPIPReadBuffer(socket, buffer, &n, timeout)
                        : TCPIPReceiveBuffer(socket, buffer, &n, timeout);
        if (e != COMERR_OK || n == 0) {
            break;
        }
        print_message("BARCO RX", socket, reinterpret_cast<const char *>(buffer), n);
        barco_rx_feed(rx, buffer, n);
        if (!rx->partial && !poll) {
            break;
        }
    }
    return rx->count > 0;
}

// ---- The task ----

struct Task {
    WORD wall_no;
    TASKHDL self;
    BOOL running = FALSE;
    LONG online_timer = BARCO_ONLINE_TIME;
    DWORD online_tick = 0;
    BOOL offline_said = FALSE;
    DWORD gtick2 = 0;
    LONG elapsed2 = 0;
    WORD retry = 0;
    // The wall's heartbeat or layout in flight: its answer is read between the task's other
    // work, as a module's is.
    BOOL wall_waiting = FALSE;
    DWORD wall_sent_tick = 0;
    DWORD wall_dial_tick = 0;
    BARCO_RX rx;
    char tx[TX_SIZE];
};

void online_refresh(Task &t) {
    t.online_timer = BARCO_ONLINE_TIME;
    t.online_tick = read_timer_tick();
    t.offline_said = FALSE;
}

BOOL online(const Task &t) {
    return t.online_timer > 0;
}

WORD wall_socket(WORD wall_no) {
    CsHold hold(&barco_lock);
    return barco_wall[wall_no].socket;
}

// Whether the far end on socket may be read or sent to now: it is connected, or its connection
// is down and its last dial (at *dialled) was a REDIAL_TIME ago, when this call counts as the
// next dial.
bool dial_due(WORD socket, DWORD *dialled) {
    if (TCPIPgetState(socket) & 1) {
        return true;
    }
    DWORD now = read_timer_tick();
    if (static_cast<LONG>(now - *dialled) < REDIAL_TIME) {
        return false;
    }
    *dialled = now;
    return true;
}

// The wall's answer: waited for (start-up) or, with poll, only what has arrived.
BOOL wall_receiver(Task &t, WORD socket, bool poll = false) {
    BOOL got = receiver(&t.rx, socket, poll ? 0 : REPLY_TIMEOUT, poll);
    if (t.rx.overrun) {
        CsHold hold(&barco_lock);
        BARCOWALL &w = barco_wall[t.wall_no];
        overrun_say(&t.rx, w.name, nullptr, &w.overrun_said);
    }
    return got;
}

// One start-up attempt: connect, getwall, read the module list and open the modules.
void startup_attempt(Task &t) {
    Sleep(250);
    BOOL need_connection;
    DWORD ip;
    {
        CsHold hold(&barco_lock);
        need_connection = barco_wall[t.wall_no].socket == BARCO_NO_SOCKET || t.retry > 9;
        ip = barco_wall[t.wall_no].ipaddress;
    }
    if (need_connection) {
        WORD old = wall_socket(t.wall_no);
        if (old != BARCO_NO_SOCKET) {
            TCPIPUninstall(old);
        }
        char address[32];
        MySnprintf(address, sizeof address, "%u.%u.%u.%u:%u", (ip >> 24) & 0xFF, (ip >> 16) & 0xFF,
                   (ip >> 8) & 0xFF, ip & 0xFF, BARCO_TCPIP_PORT);
        WORD socket = BARCO_NO_SOCKET;
        COMERR e = TCPIPInstall(0, address, nullptr, 0, 0, &socket);
        ++t.retry;
        {
            CsHold hold(&barco_lock);
            barco_wall[t.wall_no].socket = e == COMERR_OK ? socket : BARCO_NO_SOCKET;
            barco_wall[t.wall_no].overrun_said = FALSE;
        }
        if (e != COMERR_OK) {
            Sleep(barco_startup_wait);
            return;
        }
    }
    WORD socket = wall_socket(t.wall_no);
    WORD n = barco_command_packet_format("getwall", t.tx, sizeof t.tx);
    if (send_message(socket, t.tx, n) != COMERR_OK) {
        Sleep(barco_startup_wait);
        return;
    }
    if (!wall_receiver(t, socket)) {
        Sleep(barco_startup_wait);
        return;
    }
    for (WORD i = 0; i < t.rx.count; ++i) {
        if (barco_setup_module(t.wall_no, barco_rx_message(&t.rx, i), t.rx.length[i])) {
            CsHold hold(&barco_lock);
            for (BARCOMODULE &m : barco_wall[t.wall_no].module) {
                if (m.socket != BARCO_NO_SOCKET && m.ipaddress != 0) {
                    if (m.comled_handle != NO_COMLED) {
                        comled_update(m.comled_handle, BARCO_COMLED_TIME);
                    }
                    m.gtick1 = read_timer_tick();
                    m.elapsed1 = 0;
                }
            }
            t.running = TRUE;
            t.gtick2 = read_timer_tick();
            t.elapsed2 = 0;
            return;
        }
        dbg_printf("\nBarco: Module setup failure ");
    }
    Sleep(barco_startup_wait);
}

// Sends t.tx's packet of n bytes to the wall without waiting for its answer, which
// wall_answers_read reads.
void wall_send(Task &t, WORD socket, WORD n) {
    if (send_message(socket, t.tx, n) == COMERR_OK) {
        t.wall_waiting = TRUE;
        t.wall_sent_tick = read_timer_tick();
    }
}

// The heartbeat goes once no packet is in flight to the wall, over a connection that is up:
// one that is down is dialled by wall_answers_read.
void wall_heartbeat(Task &t) {
    t.elapsed2 += tick_lap(&t.gtick2);
    WORD socket = wall_socket(t.wall_no);
    if (t.elapsed2 < BACKGROUND_TIME || t.wall_waiting || !(TCPIPgetState(socket) & 1)) {
        return;
    }
    t.elapsed2 = 0;
    WORD n = barco_command_packet_format("getversion", t.tx, sizeof t.tx);
    wall_send(t, socket, n);
}

// Reads the wall's answer that has come in: the wall is online, its heartbeat counted from now.
// An answer not in within the reply wait is given up. A wall whose connection is down is dialled
// by the read, at most once a REDIAL_TIME.
void wall_answers_read(Task &t) {
    WORD socket = wall_socket(t.wall_no);
    bool connected = TCPIPgetState(socket) & 1;
    if ((t.wall_waiting || !connected) && dial_due(socket, &t.wall_dial_tick) &&
        wall_receiver(t, socket, true)) {
        t.wall_waiting = FALSE;
        COMLEDH h;
        {
            CsHold hold(&barco_lock);
            h = barco_wall[t.wall_no].comled_handle;
        }
        if (h != NO_COMLED) {
            comled_update(h, BARCO_COMLED_TIME);
        }
        online_refresh(t);
        t.gtick2 = read_timer_tick();
        t.elapsed2 = 0;
        return;
    }
    if (t.wall_waiting &&
        static_cast<LONG>(read_timer_tick() - t.wall_sent_tick) >= REPLY_TIMEOUT) {
        t.wall_waiting = FALSE;
    }
}

// The source packet of a bound source with its present name and tallies into t.tx; its length,
// 0 when it has none. Under barco_lock.
WORD source_packet(Task &t, const BARCOMODULE &m, WORD source_no) {
    SDVIDX device = m.source[source_no].device_index;
    if (device == NULL_SDVIDX) {
        return 0;
    }
    char text[STATDEV_TEXT_SIZE] = "";
    char source_name[40] = "";
    statdev_get_text(1, text, sizeof text, device);
    if (!barco_source_name(device, source_name, sizeof source_name)) {
        return 0;
    }
    return barco_source_packet_format(m.name, source_name, text, statdev_get_size(device), t.tx,
                                      sizeof t.tx);
}

// A module found without an answer or a connection: only its heartbeat goes until it answers.
// A new outage: what its return brings is said again. Under barco_lock.
void module_offline(BARCOMODULE &m, const char *why) {
    if (m.offline) {
        return;
    }
    m.offline = TRUE;
    m.overrun_said = FALSE;
    if (debug_flag[19] && (debug_output_verbosity & 2)) {
        dbg_printf("\nBARCO module %s offline (%s) ", m.name, why);
    }
}

// Sends t.tx's packet of n bytes to the module without waiting for its answer, which
// module_answers reads. A send that fails counts as a module without an answer.
void module_send(Task &t, WORD module_no, WORD socket, WORD n) {
    COMERR e = send_message(socket, t.tx, n);
    CsHold hold(&barco_lock);
    BARCOMODULE &m = barco_wall[t.wall_no].module[module_no];
    if (m.socket != socket) {
        return; // its connection was made again meanwhile
    }
    m.waiting = e == COMERR_OK;
    m.sent_tick = read_timer_tick();
    if (e != COMERR_OK) {
        module_offline(m, "send failed");
    }
}

BOOL any_waiting(const Task &t) {
    if (t.wall_waiting) {
        return TRUE;
    }
    CsHold hold(&barco_lock);
    for (const BARCOMODULE &m : barco_wall[t.wall_no].module) {
        if (m.waiting) {
            return TRUE;
        }
    }
    return FALSE;
}

// Reads the answers that have come in: a module that answers is online again, and one back
// from an outage has each of its sources sent with its latest state; one without an answer
// within the reply wait is offline and gets only its heartbeats until it answers (any answer:
// one of a packet it took during a stall shows it reads again). Every module is read, so that
// a connection the module closed is seen before the next packet would go into it: a module
// whose connection is down is offline, sent nothing, and dialled by the read at most once a
// REDIAL_TIME; connected again, it is sent its heartbeat at once.
void module_answers_read(Task &t) {
    for (WORD module_no = 0; module_no < MAX_BARCO_MODULE; ++module_no) {
        WORD socket;
        COMLEDH comled;
        bool connected = true;
        bool read = true;
        {
            CsHold hold(&barco_lock);
            BARCOMODULE &m = barco_wall[t.wall_no].module[module_no];
            // An offline module is read too: an answer of its, however late, is its return.
            if (m.socket == BARCO_NO_SOCKET) {
                continue;
            }
            socket = m.socket;
            comled = m.comled_handle;
            connected = TCPIPgetState(socket) & 1;
            read = dial_due(socket, &m.dial_tick);
        }
        BOOL answered = read && receiver(&t.rx, socket, 0, true);
        CsHold hold(&barco_lock);
        BARCOMODULE &m = barco_wall[t.wall_no].module[module_no];
        if (m.socket != socket) {
            continue;
        }
        if (read && !(TCPIPgetState(socket) & 1)) {
            // Gone: a packet in flight is not answered over it, and its return brings every
            // source again.
            m.waiting = FALSE;
            module_offline(m, "connection down");
        } else if (!connected && m.offline && (TCPIPgetState(socket) & 1)) {
            m.elapsed1 = BACKGROUND_TIME;
        }
        overrun_say(&t.rx, barco_wall[t.wall_no].name, m.name, &m.overrun_said);
        if (answered) {
            m.waiting = FALSE;
            m.gtick1 = read_timer_tick();
            m.elapsed1 = 0;
            if (comled != NO_COMLED) {
                comled_update(comled, BARCO_COMLED_TIME);
            }
            online_refresh(t);
            if (m.offline) {
                m.offline = FALSE;
                for (WORD i = 0; i < m.bound; ++i) {
                    m.stale |= uint64_t{1} << m.order[i];
                }
                if (debug_flag[19] && (debug_output_verbosity & 2)) {
                    dbg_printf("\nBARCO module %s online ", m.name);
                }
            }
        } else if (m.waiting &&
                   static_cast<LONG>(read_timer_tick() - m.sent_tick) >= REPLY_TIMEOUT) {
            m.waiting = FALSE;
            module_offline(m, "no answer");
        }
    }
}

// Sends each online module that waits for nothing the next of its sources whose state is not
// sent, then waits a moment for their answers; TRUE when one was sent.
BOOL module_stale_send(Task &t) {
    if (!online(t) || !xover_local_active(56)) {
        return FALSE;
    }
    WORD sent[MAX_BARCO_MODULE];
    WORD count = 0;
    for (WORD module_no = 0; module_no < MAX_BARCO_MODULE; ++module_no) {
        WORD socket;
        WORD n = 0;
        {
            CsHold hold(&barco_lock);
            BARCOMODULE &m = barco_wall[t.wall_no].module[module_no];
            if (m.waiting || m.offline || m.stale == 0 || m.socket == BARCO_NO_SOCKET ||
                m.ipaddress == 0 || !(TCPIPgetState(m.socket) & 1)) {
                continue;
            }
            // In the order the sources were set up.
            for (WORD i = 0; i < m.bound && n == 0; ++i) {
                uint64_t bit = uint64_t{1} << m.order[i];
                if (m.stale & bit) {
                    m.stale &= ~bit;
                    n = source_packet(t, m, m.order[i]);
                }
            }
            if (n == 0) {
                m.stale = 0; // only sources no longer bound were left
                continue;
            }
            socket = m.socket;
        }
        module_send(t, module_no, socket, n);
        sent[count++] = socket;
    }
    DWORD start = read_timer_tick();
    for (WORD i = 0; i < count; ++i) {
        LONG left = QUICK_ANSWER_TIME - static_cast<LONG>(read_timer_tick() - start);
        if (left <= 0) {
            break;
        }
        TCPReceiveWait(sent[i], static_cast<DWORD>(left));
    }
    return count > 0;
}

// Reads the answers and sends the states not yet sent, on and on while modules answer at once,
// so a module's sources that changed together leave back to back; a module slower than a
// moment is read again at the task's next pass.
void module_answers(Task &t) {
    for (WORD round = 0; round <= MAX_SOURCE; ++round) {
        module_answers_read(t);
        if (!module_stale_send(t)) {
            return;
        }
    }
}

void module_heartbeats(Task &t) {
    for (WORD module_no = 0; module_no < MAX_BARCO_MODULE; ++module_no) {
        WORD socket;
        WORD n = 0;
        {
            CsHold hold(&barco_lock);
            BARCOMODULE &m = barco_wall[t.wall_no].module[module_no];
            if (m.socket == BARCO_NO_SOCKET || m.ipaddress == 0) {
                continue;
            }
            m.elapsed1 += tick_lap(&m.gtick1);
            if (m.elapsed1 < BACKGROUND_TIME || m.waiting) {
                continue; // a packet in flight stands for the heartbeat
            }
            if (!(TCPIPgetState(m.socket) & 1)) {
                continue; // not connected: module_answers_read dials it
            }
            m.elapsed1 = 0;
            socket = m.socket;
            // Sources take turns; the standby unit only asks for the module.
            if (m.bound > 0 && xover_local_active(56) && online(t)) {
                BYTE first = m.order[0];
                memmove(&m.order[0], &m.order[1], m.bound - 1u);
                m.order[m.bound - 1] = first;
                n = source_packet(t, m, first);
            }
            if (n == 0) {
                n = barco_command_packet_format("getmodule", t.tx, sizeof t.tx);
            }
        }
        module_send(t, module_no, socket, n);
    }
}

void single_evaluation(Task &t, SDVIDX device) {
    if (!online(t) || !xover_local_active(56)) {
        return;
    }
    SDVIDX wall_device;
    {
        CsHold hold(&barco_lock);
        wall_device = barco_wall[t.wall_no].device_index;
    }
    WORD cursor = 0;
    statdev_get_info(device, SDINFO_CURSOR, &cursor);
    if (cursor != 0xFFFF) {
        return; // being edited
    }
    DWORD change = __tally_single(device, nullptr, __FILE__, __LINE__);
    if ((change & 0x17) == 0) {
        return;
    }
    if (device != wall_device) {
        // A source's state goes to its module as soon as the module takes a packet: at once
        // when it waits for nothing, else after its answer or its return.
        WORD module_no = statdev_info_get(device, BARCOINFO_MODULE, nullptr);
        WORD source_no = statdev_info_get(device, BARCOINFO_SOURCE, nullptr);
        if (module_no >= MAX_BARCO_MODULE || source_no >= MAX_SOURCE) {
            return;
        }
        {
            CsHold hold(&barco_lock);
            BARCOMODULE &m = barco_wall[t.wall_no].module[module_no];
            if (m.ipaddress == 0 || m.source[source_no].device_index != device) {
                return;
            }
            m.stale |= uint64_t{1} << source_no;
        }
        module_answers(t);
        return;
    }
    char text[STATDEV_TEXT_SIZE] = "";
    statdev_get_text(1, text, sizeof text, device);
    WORD socket = BARCO_NO_SOCKET;
    WORD n = 0;
    {
        CsHold hold(&barco_lock);
        BARCOWALL &w = barco_wall[t.wall_no];
        BARCO_LAYOUT_TABLE table = {};
        for (WORD i = 0; i < MAX_BARCO_MODULE; ++i) {
            table.name[i] = w.module[i].name;
            table.layout_name[i] = w.module[i].layout_name;
        }
        n = barco_layout_packet_format(text, &table, t.tx, sizeof t.tx);
        socket = w.socket;
        if (n > 0 && debug_flag[23]) {
            dbg_printf("\n******************\nLayout message %*.*s\n**********************", n, n,
                       t.tx);
            return;
        }
    }
    if (n == 0) {
        return;
    }
    wall_send(t, socket, n);
}

void wall_remove_execute(WORD wall_no) {
    WORD sockets[MAX_BARCO_MODULE + 1];
    COMLEDH comleds[MAX_BARCO_MODULE + 1];
    WORD count = 0;
    {
        CsHold hold(&barco_lock);
        BARCOWALL &w = barco_wall[wall_no];
        for (BARCOMODULE &m : w.module) {
            for (BARCOSOURCE &s : m.source) {
                if (s.device_index != NULL_SDVIDX) {
                    info_unbind(s.device_index);
                }
            }
            if (m.socket != BARCO_NO_SOCKET || m.comled_handle != NO_COMLED) {
                sockets[count] = m.socket;
                comleds[count++] = m.comled_handle;
            }
        }
        sockets[count] = w.socket;
        comleds[count++] = w.comled_handle;
        if (w.device_index != NULL_SDVIDX) {
            statdev_info_set(w.device_index, BARCOINFO_WALL, MAX_BARCO_WALL);
        }
        // The wall is forgotten whole: by name, as the default wall, and its number is free.
        if (barco_wall_default == wall_no) {
            barco_wall_default = MAX_BARCO_WALL;
        }
        if (barco_wall_count > 0 && w.ipaddress != 0) {
            --barco_wall_count;
        }
        wall_clear(wall_no);
    }
    for (WORD i = 0; i < count; ++i) {
        if (sockets[i] != BARCO_NO_SOCKET) {
            TCPIPUninstall(sockets[i]);
        }
        if (comleds[i] != NO_COMLED) {
            comled_unregister(comleds[i]);
        }
    }
}

// Handles the waiting messages; FALSE when the wall was removed.
BOOL messages(Task &t) {
    for (int i = 0; i < 100; ++i) {
        WORD type = 0;
        BarcoMessage m = {};
        // While a module's answer is awaited the task comes back soon to read it.
        int32_t wait = any_waiting(t) ? ANSWER_POLL_TIME : NORMAL_MAIN_TASK_TIMEOUT;
        RET_CODE r = exec_message_pend(t.self, &type, &m, sizeof m, i == 0 ? wait : -1, nullptr);
        if (r != EXEC_RET_MAILBOX_FULL) {
            return TRUE;
        }
        switch (type) {
        case BARCOMSG_EVALSNG:
            if (t.running) {
                single_evaluation(t, m.statdev_index);
            }
            break;
        case BARCOMSG_REMOVE: {
            CsHold hold(&barco_lock);
            source_unbind(m.statdev_index);
            break;
        }
        case BARCOMSG_EXIT:
            wall_remove_execute(t.wall_no);
            return FALSE;
        default:
            break; // general evaluations: the tally engine's queues run every device
        }
    }
    return TRUE;
}

DWORD barco_main_task(USER_PTR ptr) {
    Task t;
    t.wall_no = static_cast<WORD>(ptr);
    {
        CsHold hold(&barco_lock);
        t.self = barco_wall[t.wall_no].main_task_no;
        dbg_printf("\nbarco_main_task starting wall=%d,%s ipa=%08lx", t.wall_no,
                   barco_wall[t.wall_no].name,
                   static_cast<unsigned long>(barco_wall[t.wall_no].ipaddress));
    }
    t.online_tick = read_timer_tick();
    for (;;) {
        if (exec_task_return(t.self)) {
            break;
        }
        if (!messages(t)) {
            break;
        }
        if (!t.running) {
            startup_attempt(t);
            continue;
        }
        wall_heartbeat(t);
        wall_answers_read(t);
        module_answers(t);
        module_heartbeats(t);
        if (t.online_timer > 0) {
            t.online_timer -= tick_lap(&t.online_tick);
        }
        if (t.online_timer <= 0 && !t.offline_said) {
            t.offline_said = TRUE;
            if (debug_flag[19]) {
                dbg_printf("\nBARCO offline (not restarting)");
            }
        }
    }
    exec_message_setup_ex(t.self, FALSE, TRUE);
    exec_task_terminate(t.self);
}

} // namespace

LONG barco_startup_wait = 1000;

// ---- Receive store ----

void barco_rx_clear(BARCO_RX *rx) {
    rx->used = 0;
    rx->count = 0;
    rx->partial = FALSE;
    rx->skipping = FALSE;
    rx->overrun = FALSE;
    memset(rx->tail, 0, sizeof rx->tail);
    rx->start[0] = 0;
}

BOOL barco_rx_feed(BARCO_RX *rx, const BYTE *data, size_t length) {
    static const char end_tag[] = "</XML>";
    BOOL whole = TRUE;
    for (size_t i = 0; i < length; ++i) {
        char c = static_cast<char>(data[i]);
        if (c == '\r' || c == '\n') {
            continue;
        }
        memmove(rx->tail, rx->tail + 1, sizeof rx->tail - 1);
        rx->tail[sizeof rx->tail - 1] = c;
        if (rx->skipping) {
            // The rest of a message that did not fit: dropped up to its end.
            if (strncasecmp(rx->tail, end_tag, 6) == 0) {
                rx->skipping = FALSE;
                rx->partial = FALSE;
            }
            continue;
        }
        if (!rx->partial) {
            rx->partial = TRUE;
            if (rx->count >= BARCO_RX_MESSAGES) {
                rx->skipping = rx->overrun = TRUE; // a message is at least "</XML>"
                whole = FALSE;
                continue;
            }
            rx->start[rx->count] = rx->used;
        }
        // Room for the byte and, should it end the message, the message's NUL.
        if (rx->used + 2 > BARCO_RX_SIZE) {
            rx->used = rx->start[rx->count];
            rx->overrun = TRUE;
            whole = FALSE;
            // Dropped up to its end, which may be this byte.
            rx->skipping = strncasecmp(rx->tail, end_tag, 6) != 0;
            rx->partial = rx->skipping;
            continue;
        }
        rx->store[rx->used++] = c;
        // A message ends at "</XML>" in any case; the end is stored in upper case.
        WORD held = static_cast<WORD>(rx->used - rx->start[rx->count]);
        if (held >= 6 && strncasecmp(&rx->store[rx->used - 6], end_tag, 6) == 0) {
            memcpy(&rx->store[rx->used - 6], end_tag, 6);
            rx->store[rx->used++] = '\0';
            rx->length[rx->count] = held;
            ++rx->count;
            rx->partial = FALSE;
        }
    }
    return whole;
}

const char *barco_rx_message(const BARCO_RX *rx, WORD i) {
    return &rx->store[rx->start[i]];
}

// ---- Set-up and removal ----

BOOL barco_init() {
    if (!barco_lock_ready) {
        InitializeCriticalSection(&barco_lock, 0);
        barco_lock_ready = true;
    }
    CsHold hold(&barco_lock);
    for (WORD i = 0; i < MAX_BARCO_WALL; ++i) {
        wall_clear(i);
    }
    barco_wall_default = MAX_BARCO_WALL;
    barco_wall_count = 0;
    return TRUE;
}

namespace {

// The source's wall, module and source from its device's name. The framework names the
// device after its record with the section added (".1"): a record "WALL1::MOD1.5" names
// source 5 of MOD1, one "WALL1::MOD1" (no source of its own) source 1, the section's.
BOOL source_name_split(SDVIDX statdev_index, char *wall, char *module, char *source, WORD length) {
    char device_name[STATDEV_NAME_READ];
    if (statdev_get_name(device_name, sizeof device_name, statdev_index) == 0) {
        return FALSE;
    }
    size_t n = strlen(device_name);
    if (n > 2 && device_name[n - 2] == '.' &&
        isdigit(static_cast<unsigned char>(device_name[n - 1]))) {
        char record_name[STATDEV_NAME_READ];
        memcpy(record_name, device_name, n - 2);
        record_name[n - 2] = '\0';
        if (barco_name_split(record_name, wall, module, source, length)) {
            return TRUE;
        }
    }
    return barco_name_split(device_name, wall, module, source, length);
}

} // namespace

BOOL barco_source_name(SDVIDX statdev_index, char *name, WORD name_length) {
    char wall[40], module[40], source[40];
    if (!source_name_split(statdev_index, wall, module, source, sizeof wall)) {
        return FALSE;
    }
    if (strlen(source) >= name_length) {
        return FALSE;
    }
    strcpy(name, source);
    return TRUE;
}

BOOL barcowall_setup(LPORT, DWORD device_address1, DWORD, WORD, WORD, const char *, WORD,
                     DEVIDX status_device_index, BOOL) {
    if (debug_flag[24]) {
        return TRUE;
    }
    // A new device's words read wall 0: a failed set-up must not leave it naming that wall.
    statdev_info_set(status_device_index, BARCOINFO_WALL, MAX_BARCO_WALL);
    char name[STATDEV_NAME_READ];
    if (!TCPIP_installed || statdev_get_name(name, sizeof name, status_device_index) == 0) {
        return FALSE;
    }
    if (strlen(name) >= WALL_IDSIZE) {
        report_error(ERR_WARNING, "Barco wall name too long - setup ignored");
        return FALSE;
    }
    if (device_address1 == 0) {
        report_error(ERR_WARNING, "Invalid IP address - setup ignored");
        return FALSE;
    }
    WORD wall_no;
    TASKHDL task = NULL_TASK;
    {
        CsHold hold(&barco_lock);
        wall_no = wall_find(name);
        if (wall_no == MAX_BARCO_WALL && barco_wall_default < MAX_BARCO_WALL &&
            barco_wall[barco_wall_default].ipaddress == 0 &&
            barco_wall[barco_wall_default].name[0] == '\0') {
            wall_no = barco_wall_default; // the default wall that sources made
        }
        if (wall_no == MAX_BARCO_WALL) {
            wall_no = wall_take();
        }
        if (wall_no == MAX_BARCO_WALL) {
            report_error(ERR_WARNING, "Too many Barco walls");
            return FALSE;
        }
        if (barco_wall_default == MAX_BARCO_WALL) {
            barco_wall_default = wall_no;
        }
        BARCOWALL &w = barco_wall[wall_no];
        if (w.ipaddress == 0) {
            ++barco_wall_count;
        }
        w.ipaddress = device_address1;
        strcpy(w.name, name);
        w.device_index = status_device_index;
        if (w.comled_handle == NO_COMLED) {
            w.comled_handle = comled_register4(RM_BARCONET, 0, 4000, 0, 0, status_device_index);
        }
        if (w.comled_handle != NO_COMLED) {
            comled_update(w.comled_handle, BARCO_COMLED_TIME);
        }
        statdev_info_set(status_device_index, BARCOINFO_WALL, wall_no);
        if (w.main_task_no != NULL_TASK) {
            return TRUE;
        }
        task = exec_task_assign();
        if (task == NULL_TASK) {
            return FALSE;
        }
        // No expiry: a removal waiting behind a slow exchange must never be dropped.
        exec_message_setup_ex2(task, TRUE, TRUE, 0);
        w.main_task_no = task;
    }
    if (exec_task_create_ex(task, barco_main_task, EXPRESSION_TASK_STACK + 4000, 1, 0, 0, wall_no,
                            0) != RET_OK) {
        CsHold hold(&barco_lock);
        barco_wall[wall_no].main_task_no = NULL_TASK;
        exec_message_setup(task, FALSE);
        exec_task_unassign(task);
        return FALSE;
    }
    return TRUE;
}

namespace {

// A source is set up now when its wall is there (or it names none: the default wall) with room
// for it, waits while its wall is not there, and is refused when its name gives no source or
// the wall or module is full.
STATDEV_ADMIT barcosrce_admit(SDVIDX device, char *reason, WORD size) {
    if (debug_flag[24]) {
        return STATDEV_ADMIT::now;
    }
    char wall[40], module[40], source[40];
    if (!source_name_split(device, wall, module, source, sizeof wall)) {
        MySnprintf(reason, size, "Barco source name cannot be split");
        return STATDEV_ADMIT::refused;
    }
    if (strlen(module) >= MODULE_IDSIZE) {
        MySnprintf(reason, size, "Barco module name longer than %u characters",
                   static_cast<unsigned>(MODULE_IDSIZE - 1));
        return STATDEV_ADMIT::refused;
    }
    if (wall[0] == '\0') {
        return STATDEV_ADMIT::now;
    }
    CsHold hold(&barco_lock);
    WORD wall_no = wall_find(wall);
    if (wall_no >= MAX_BARCO_WALL) {
        return STATDEV_ADMIT::no_owner;
    }
    BARCOWALL &w = barco_wall[wall_no];
    WORD module_no = module_find(w, module);
    if (module_no == MAX_BARCO_MODULE) {
        for (const BARCOMODULE &m : w.module) {
            if (m.name[0] == '\0') {
                return STATDEV_ADMIT::now;
            }
        }
        MySnprintf(reason, size, "the wall %.16s holds %u modules, all it takes", wall,
                   static_cast<unsigned>(MAX_BARCO_MODULE));
        return STATDEV_ADMIT::refused;
    }
    for (const BARCOSOURCE &src : w.module[module_no].source) {
        if (src.device_index == NULL_SDVIDX || src.device_index == device) {
            return STATDEV_ADMIT::now;
        }
    }
    MySnprintf(reason, size, "the module %.16s holds %u sources, all it takes", module,
               static_cast<unsigned>(MAX_SOURCE));
    return STATDEV_ADMIT::refused;
}

} // namespace

BOOL barcosrce_setup(LPORT, DWORD, DWORD, WORD, WORD, const char *, WORD,
                     DEVIDX status_device_index, BOOL) {
    if (debug_flag[24]) {
        return TRUE;
    }
    info_unbind(status_device_index);
    char name[STATDEV_NAME_READ];
    if (statdev_get_name(name, sizeof name, status_device_index) == 0) {
        return FALSE;
    }
    char wall[40], module[40], source[40];
    if (!source_name_split(status_device_index, wall, module, source, sizeof wall)) {
        report_error(ERR_WARNING, "Barco source name cannot be split");
        return FALSE;
    }
    if (strlen(module) >= MODULE_IDSIZE) {
        return FALSE;
    }
    CsHold hold(&barco_lock);
    WORD wall_no;
    if (wall[0] != '\0') {
        wall_no = wall_find(wall);
    } else {
        wall_no = barco_wall_default;
        if (wall_no == MAX_BARCO_WALL) {
            wall_no = wall_take();
            barco_wall_default = wall_no;
        }
    }
    if (wall_no >= MAX_BARCO_WALL) {
        char text[96];
        MySnprintf(text, sizeof text, "Wall spec'd in module %s not found", name);
        report_error(ERR_WARNING, text);
        return FALSE;
    }
    BARCOWALL &w = barco_wall[wall_no];
    WORD module_no = module_find(w, module);
    if (module_no == MAX_BARCO_MODULE) {
        module_no = module_take(w, module);
    }
    if (module_no == MAX_BARCO_MODULE) {
        report_error(ERR_WARNING, "Too many Barco modules on the wall - source not bound");
        return FALSE;
    }
    BARCOMODULE &m = w.module[module_no];
    WORD source_no = MAX_SOURCE;
    for (WORD i = 0; i < MAX_SOURCE; ++i) {
        if (m.source[i].device_index == NULL_SDVIDX) {
            source_no = i;
            break;
        }
    }
    if (source_no == MAX_SOURCE) {
        report_error(ERR_WARNING, "Too many Barco sources on the module - source not bound");
        return FALSE;
    }
    m.source[source_no].device_index = status_device_index;
    m.order[m.bound++] = static_cast<BYTE>(source_no);
    statdev_info_set(status_device_index, BARCOINFO_WALL, wall_no);
    statdev_info_set(status_device_index, BARCOINFO_MODULE, module_no);
    statdev_info_set(status_device_index, BARCOINFO_SOURCE, source_no);
    unlisted_say(w, m, status_device_index);
    return TRUE;
}

BOOL barcowall_remove(LPORT, DEVIDX status_device_index, BOOL) {
    WORD wall_no = statdev_info_get(status_device_index, BARCOINFO_WALL, nullptr);
    BOOL owner;
    {
        CsHold hold(&barco_lock);
        owner = wall_no < MAX_BARCO_WALL && barco_wall[wall_no].in_use &&
                barco_wall[wall_no].device_index == status_device_index;
    }
    if (!owner) {
        report_error(ERR_WARNING, "Barco wall removed that was never bound");
        return FALSE;
    }
    {
        // The wall leaves its name and its sources at once, before its task has ended: a wall
        // of the same name set up meanwhile is a new wall, and a source bound again meanwhile
        // stays bound.
        CsHold hold(&barco_lock);
        BARCOWALL &w = barco_wall[wall_no];
        for (BARCOMODULE &m : w.module) {
            for (BARCOSOURCE &src : m.source) {
                if (src.device_index != NULL_SDVIDX) {
                    info_unbind(src.device_index);
                }
                src.device_index = NULL_SDVIDX;
            }
            m.bound = 0;
        }
        memset(w.name, 0, sizeof w.name);
        w.device_index = NULL_SDVIDX;
        statdev_info_set(status_device_index, BARCOINFO_WALL, MAX_BARCO_WALL);
        if (barco_wall_default == wall_no) {
            barco_wall_default = MAX_BARCO_WALL;
        }
    }
    if (!task_message_send(wall_no, BARCOMSG_EXIT, status_device_index)) {
        wall_remove_execute(wall_no); // a wall without a task is removed at once
    }
    return TRUE;
}

BOOL barcosrce_remove(LPORT, DEVIDX status_device_index, BOOL) {
    WORD wall_no = statdev_info_get(status_device_index, BARCOINFO_WALL, nullptr);
    if (wall_no >= MAX_BARCO_WALL) {
        // Its wall let go of it already (the wall is going or gone), or it was never bound:
        // nothing to give back, and nothing to say of it.
        return FALSE;
    }
    // Unbound at once, not by the wall's task later: by then the device may be bound again, or
    // be another device.
    CsHold hold(&barco_lock);
    source_unbind(status_device_index);
    return TRUE;
}

BOOL barco_setup_module(WORD wall_no, const char *reply, size_t length) {
    BARCO_MODULE_ENTRY entries[MAX_BARCO_MODULE];
    WORD count = 0, listed = 0;
    if (!barco_module_list_read(reply, length, entries, MAX_BARCO_MODULE, &count, &listed)) {
        return FALSE;
    }
    {
        CsHold hold(&barco_lock);
        for (BARCOMODULE &m : barco_wall[wall_no].module) {
            m.listed = FALSE;
        }
    }
    BOOL any = FALSE;
    for (WORD i = 0; i < listed; ++i) {
        if (i >= count) {
            report_error(ERR_WARNING, "Too many Barco modules ");
            break;
        }
        BARCO_MODULE_ENTRY &e = entries[i];
        WORD module_no;
        WORD old_socket = BARCO_NO_SOCKET;
        {
            CsHold hold(&barco_lock);
            BARCOWALL &w = barco_wall[wall_no];
            module_no = module_find(w, e.id);
            if (module_no == MAX_BARCO_MODULE) {
                module_no = module_take(w, e.id);
            }
            if (module_no == MAX_BARCO_MODULE) {
                report_error(ERR_WARNING, "Too many Barco modules ");
                continue;
            }
            BARCOMODULE &m = w.module[module_no];
            m.listed = TRUE;
            m.unlisted_said = FALSE;
            if (m.ipaddress != 0 && m.socket != BARCO_NO_SOCKET &&
                strcmp(m.address, e.address) == 0) {
                any = TRUE;
                continue;
            }
            old_socket = m.socket;
            m.socket = BARCO_NO_SOCKET;
            m.ipaddress = 0;
        }
        if (old_socket != BARCO_NO_SOCKET) {
            TCPIPUninstall(old_socket);
        }
        char address[40];
        MySnprintf(address, sizeof address, "%s:%u", e.address, BARCO_TCPIP_PORT);
        WORD socket = BARCO_NO_SOCKET;
        COMERR r = TCPIPInstall(0, address, nullptr, 0, 0, &socket);
        CsHold hold(&barco_lock);
        BARCOMODULE &m = barco_wall[wall_no].module[module_no];
        if (r == COMERR_OK) {
            m.socket = socket;
            m.ipaddress = e.ipaddress;
            strcpy(m.address, e.address);
            m.waiting = m.offline = m.overrun_said = FALSE;
            m.dial_tick = read_timer_tick() - REDIAL_TIME; // dialled by the task's next read
            any = TRUE;
        }
        if (m.comled_handle == NO_COMLED) {
            m.comled_handle = comled_register4(RM_BARCONET, 0, 4000, e.ipaddress, 0,
                                               barco_wall[wall_no].device_index);
        }
    }
    CsHold hold(&barco_lock);
    BARCOWALL &w = barco_wall[wall_no];
    w.listed = TRUE;
    for (BARCOMODULE &m : w.module) {
        for (WORD i = 0; m.name[0] != '\0' && i < m.bound; ++i) {
            unlisted_say(w, m, m.source[m.order[i]].device_index);
        }
    }
    return any;
}

BOOL barco_evaluation_request(SDVIDX statdev_index) {
    WORD wall_no = statdev_info_get(statdev_index, BARCOINFO_WALL, nullptr);
    if (wall_no >= MAX_BARCO_WALL) {
        return TRUE; // not bound: nothing to show
    }
    task_message_send(wall_no, BARCOMSG_EVALSNG, statdev_index);
    return TRUE;
}

// ---- For tests and the debug pages ----

BOOL barco_source_binding(SDVIDX device, WORD *wall_no, WORD *module_no, WORD *source_no) {
    *wall_no = statdev_info_get(device, BARCOINFO_WALL, nullptr);
    *module_no = statdev_info_get(device, BARCOINFO_MODULE, nullptr);
    *source_no = statdev_info_get(device, BARCOINFO_SOURCE, nullptr);
    return *wall_no < MAX_BARCO_WALL && *module_no < MAX_BARCO_MODULE && *source_no < MAX_SOURCE;
}

WORD barco_wall_number(const char *name) {
    CsHold hold(&barco_lock);
    return wall_find(name);
}

WORD barco_default_wall() {
    CsHold hold(&barco_lock);
    return barco_wall_default;
}

BOOL barco_module_connected(WORD wall_no, const char *module) {
    CsHold hold(&barco_lock);
    if (wall_no >= MAX_BARCO_WALL) {
        return FALSE;
    }
    WORD m = module_find(barco_wall[wall_no], module);
    return m < MAX_BARCO_MODULE && barco_wall[wall_no].module[m].socket != BARCO_NO_SOCKET;
}

void barco_bind() {
    // A wall's port is named by the whole device name.
    COMM_HANDLERS wall =
        net_row_handlers(barco_init, barcowall_setup, barcowall_remove, whole_name_port);
    comm_model_driver_register(RM_BARCONET, wall);
    COMM_HANDLERS source = wall;
    source.init = null_init;
    source.setup = barcosrce_setup;
    source.remove = barcosrce_remove;
    source.portname = statdev_name_extract;
    comm_model_driver_register(RM_BARCOSRC, source);
    mv_task_entries_register<barco_evaluation_request>({SD_KOQ_BARCONET, SD_KOQ_BARCOSRC});
    STATDEV_TYPE_ENTRIES sources = statdev_type_entries(SD_KOQ_BARCOSRC);
    sources.admit = barcosrce_admit;
    statdev_type_entries_register(SD_KOQ_BARCOSRC, &sources);
    // The framework makes a source's address from the wall of its name. It reads the record's
    // name, which gets its section (".1") only as the device's name: "WALL1::MOD1" names
    // source 1 of MOD1 and splits once the section is on.
    STATDEV_ADDRESS_HOOKS address = {};
    address.barco_name_split = [](const char *name, char *wall, char *module, char *source,
                                  WORD length) -> BOOL {
        if (barco_name_split(name, wall, module, source, length)) {
            return TRUE;
        }
        char device_name[STATDEV_NAME_READ + 3];
        if (name == nullptr || strlen(name) + 2 >= sizeof device_name) {
            return FALSE;
        }
        MySnprintf(device_name, sizeof device_name, "%s.1", name);
        return barco_name_split(device_name, wall, module, source, length);
    };
    statdev_address_hooks_register(&address);
}
