// The configuration console link over TCP: the two servers (10005 for peer units, 10015 for
// Vexo) with one receive task each, the client slots that relay this unit's console records to
// other units' 10005 with a transmit task each, the target list and the activity countdowns.
// Owns the 64 connection slots; the report queues it drains are console/links/waqumd and waqipr.
#include "console/links/waqnet.h"

#include <cstring>
#include <string>
#include <vector>

#include "cfg/cfgbuf.h"
#include "cfg/recrun.h"
#include "comm/ip/tcpip.h"
#include "comm/ip/txchan.h"
#include "console/conlink.h"
#include "console/extport.h"
#include "console/links/waqipr.h"
#include "console/links/waqumd.h"
#include "console/links/zebcona.h"
#include "core/settings.h"
#include "exec/report.h"
#include "exec/task.h"
#include "exec/tick.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "net/access.h"
#include "net/net.h"
#include "tally/exp.h"
#include "tally/tally.h"
#include "util/parse.h"
#include "util/snprintf.h"
#include "var/sysvar.h"

std::atomic<BOOL> waqnet_enabled{FALSE};
std::atomic<BOOL> ZEBcona_local_console_ignore{FALSE};

namespace {

constexpr int WAQNET_DEBUG_FLAG = 33;
constexpr WORD NO_SLOT = MAX_WAQNSOCKET;
constexpr WORD CLIENT_USER = 0xFFFF; // a slot that relays to another unit
constexpr WORD RX_BLOCK = 1000;
constexpr DWORD CONSOLE_ON_INTERVAL_MS = 2000;
constexpr size_t TX_QUEUE_MAX = 512; // records waiting for one peer
const BYTE console_on[] = {'Z', 'C', 'O', 'N', 'S', 'O', 'L', '1', WAQNEOM};

struct WAQNETCTRL {
    WORD socket;     // under cs_slots
    WORD new_socket; // under cs_slots
    std::atomic<BOOL> running;
    std::atomic<BOOL> enabled;
    DWORD ip_address; // under cs_slots; 0 none
    TASKHDL task_handle;
    HANDLE tx_rdy; // wakes the slot's task
    // Under cs_slots. Made at init and never destroyed: tasks may still relay while the
    // process exits.
    std::vector<std::string> *tx_queue;
    std::atomic<LONG> timer;
    WORD user; // 0 or 1: the server a receive slot serves; CLIENT_USER a client slot
    BOOL tx_full_said;
};

CRITICAL_SECTION cs_waqnet, cs_slots, cs_waqnetPrintf;
BOOL made;
WAQNETCTRL slots[MAX_WAQNSOCKET];
WORD freelist[MAX_WAQNSOCKET];
WORD freetop; // entries on the free stack
WORD receiver_slot[WAQNET_SERVERS];
WORD server_socket[WAQNET_SERVERS];
const char *const server_address[WAQNET_SERVERS] = {"0.0.0.0:10005", "0.0.0.0:10015"};

// A countdown runs while running is set and 4000 ms have not passed since start.
std::atomic<BOOL> active_running[WAQNET_SERVERS];
std::atomic<DWORD> active_start[WAQNET_SERVERS];

BOOL debug_on() {
    return debug_flag[WAQNET_DEBUG_FLAG];
}

void active_restart(int user) {
    active_start[user] = read_timer_tick();
    active_running[user] = TRUE;
}

WORD slot_pop() {
    return freetop ? freelist[--freetop] : NO_SLOT;
}

void close_connection(WORD handle) {
    if (handle != NULL_SOCKET)
        TCPIPUninstall(handle);
}

// Closes the slot's connection, if it still is handle.
void slot_close(WORD s, WORD handle) {
    if (s >= MAX_WAQNSOCKET || handle == NULL_SOCKET)
        return;
    EnterCriticalSection(&cs_slots);
    BOOL same = slots[s].socket == handle;
    if (same)
        slots[s].socket = NULL_SOCKET;
    LeaveCriticalSection(&cs_slots);
    if (same)
        close_connection(handle);
}

// A control message on the task's buffered channel, or straight out when the task got none.
COMERR control_send(WORD txu, WORD socket, const BYTE *message, WORD length) {
    if (txu < MAX_TCPTX_USER)
        return tcptx_send_message(txu, socket, message, length, 1000, TRUE);
    return waqnet_ipr_send(socket, message, length, 1000);
}

void channel_print(char *label, BYTE *message, WORD length) {
    waqnet_print_message(label, reinterpret_cast<const char *>(message), length);
}

// A buffered channel for a task; none free is reported once for the program, and the task
// then sends unbuffered.
WORD channel_register() {
    static char label[] = "TX";
    WORD txu = tcptx_register(channel_print, label);
    static std::atomic<BOOL> said{FALSE};
    if (txu >= MAX_TCPTX_USER && !said.exchange(TRUE))
        report_error(ERR_WARNING, "WAQNET: no buffered TCP channel free, sending unbuffered");
    return txu;
}

using conlink::starts;

using ASSEMBLY = CONLINK_ASSEMBLY<WAQNET_RX_SIZE>;

// ---- Receive side (servers 0 and 1) ----

struct RX_STATE {
    WORD slot, user, txu, socket;
    BOOL refresh_sdr, refresh_gpi;
    DWORD idle_start, console_on_tick;
    WORD rx_timeout;
    ASSEMBLY assembly;
};

// A record runs as the serial console's records do, as console input; an unknown code is
// warned about there and dropped.
void rx_execute(RX_STATE &rx, const BYTE *m, WORD length) {
    cfg_door_scope door("console link", TCPIPgetIPaddr(rx.socket));
    if (ZEBcona_record_execute(reinterpret_cast<const char *>(m), length, MSRC_CONSOLE))
        active_restart(rx.user);
}

void rx_message(RX_STATE &rx, const BYTE *m, WORD length) {
    if (debug_on() && (debug_output_verbosity & 1))
        dbg_printf("(EOM) ");
    if (length == 4 && starts(m, length, "ZEND")) {
        if (debug_on())
            dbg_printf("(stop-req) ");
    } else if (length == 8 && starts(m, length, "ZCONSOL1")) {
        active_restart(rx.user);
    } else if (length == 8 && starts(m, length, "ZCONSOL0")) {
        if (rx.socket != NULL_SOCKET && waqnet_close(rx.socket, 1000) == COMERR_OK)
            Sleep(1000); // the peer reads "ZCLOSE" before the close
        dbg_printf("\nWAQN(%d): socket %d: closed by request ", rx.user, rx.socket);
        slot_close(rx.slot, rx.socket);
        rx.socket = NULL_SOCKET;
    } else {
        rx_execute(rx, m, length);
    }
}

// Takes over a connection handed to the slot; the older one is closed.
void rx_take_new(RX_STATE &rx) {
    EnterCriticalSection(&cs_slots);
    WAQNETCTRL &c = slots[rx.slot];
    WORD fresh = c.new_socket;
    WORD old = NULL_SOCKET;
    if (fresh != NULL_SOCKET) {
        old = c.socket;
        c.socket = fresh;
        c.new_socket = NULL_SOCKET;
    }
    LeaveCriticalSection(&cs_slots);
    if (fresh == NULL_SOCKET)
        return;
    if (debug_on())
        dbg_printf("\nWAQN(%d): New socket found ", rx.user);
    if (old != NULL_SOCKET && old != fresh) {
        close_connection(old);
        if (debug_on())
            dbg_printf("\nWAQN(%d): Old socket uninstalled ", rx.user);
    }
    rx.socket = fresh;
    rx.idle_start = read_timer_tick();
    rx.refresh_sdr = rx.refresh_gpi = TRUE;
    rx.assembly.length = 0;
    rx.assembly.discarding = FALSE;
    waqnet_gpi_update_event();
}

// A send error closes the connection; the queues keep their other entries.
BOOL rx_send_failed(RX_STATE &rx, COMERR code, const char *what, int number) {
    if (code == COMERR_OK)
        return FALSE;
    dbg_printf("\nWAQNST %s message send error ", what);
    if (debug_on())
        dbg_printf("\nWAQN socket %d: closing (%d) ", rx.socket, number);
    slot_close(rx.slot, rx.socket);
    rx.socket = NULL_SOCKET;
    return TRUE;
}

void rx_reports(RX_STATE &rx) {
    rx.rx_timeout = 100;
    COMERR code;
    BOOL more = _waqnet_sdr_update_transmit(rx.txu, rx.socket, rx.user, &code);
    if (more)
        rx.rx_timeout = 20;
    if (rx_send_failed(rx, code, "SDR", 1))
        return;
    if (waqnet_gpi_update_enable) {
        if (waqnet_gpi_update_transmit(rx.txu, rx.socket, rx.user, &code))
            rx.rx_timeout = 20;
        if (rx_send_failed(rx, code, "GR", 2))
            return;
    }
    rx_send_failed(rx, _waqnet_ipr_update_transmit(rx.txu, rx.socket, rx.user), "IPR", 3);
}

DWORD waqnet_receive_task(USER_PTR user_ptr) {
    RX_STATE rx = {};
    rx.slot = static_cast<WORD>(user_ptr);
    EnterCriticalSection(&cs_slots);
    rx.user = slots[rx.slot].user;
    TASKHDL task = slots[rx.slot].task_handle;
    LeaveCriticalSection(&cs_slots);
    rx.socket = NULL_SOCKET;
    rx.assembly.size = WAQNET_RX_SIZE;
    rx.rx_timeout = 100;
    rx.txu = channel_register();
    active_running[rx.user] = FALSE;
    rx.refresh_sdr = rx.refresh_gpi = TRUE;
    rx.idle_start = rx.console_on_tick = read_timer_tick();
    if (debug_on() && (debug_output_verbosity & 1))
        dbg_printf("\nWAQN(%d): Receive task started sockidx=%d ", rx.user, rx.slot);
    BYTE block[RX_BLOCK];
    for (;;) {
        rx_take_new(rx);
        waqnet_client_active_check(1);
        if (rx.socket == NULL_SOCKET) {
            WaitForSingleObject(slots[rx.slot].tx_rdy, 1000);
            exec_task_return(task);
            continue;
        }
        if (rx.user == 1 && waqnet_client_active_check(1)) {
            if (rx.refresh_sdr) {
                waqnet_sdr_update_refresh(1);
                rx.refresh_sdr = FALSE;
            } else if (rx.refresh_gpi) {
                waqnet_gpi_update_refresh();
                rx.refresh_gpi = FALSE;
            }
        }
        waqnet_gpi_update_check();
        WORD handle = rx.socket;
        COMERR waited = TCPReceiveWaitMultiple(&handle, 1, nullptr, 0, rx.rx_timeout);
        WORD size = sizeof block;
        COMERR r =
            TCPIPReceiveBuffer(handle, block, &size, waited == COMERR_OK ? rx.rx_timeout : 0);
        DWORD now = read_timer_tick();
        if (r == COMERR_OK && size > 0) {
            if (debug_on()) {
                waqnet_print_message("RX", reinterpret_cast<const char *>(block), size);
                if (debug_output_verbosity & 1)
                    dbg_printf("\nWAQN(%d): RX1 length=%d ", rx.user, size);
            }
            rx.assembly.feed(block, size, [&](const BYTE *m, WORD n) { rx_message(rx, m, n); });
            if (rx.socket != NULL_SOCKET && now - rx.console_on_tick >= CONSOLE_ON_INTERVAL_MS) {
                rx.console_on_tick = now;
                if (tally_hooks.ZEBcona_online() && slots[rx.slot].enabled)
                    control_send(rx.txu, rx.socket, console_on, sizeof console_on);
            }
            rx.idle_start = now;
        } else if (r == COMERR_CONNCLOSED) {
            if (debug_on())
                dbg_printf("\nWAQN socket %d: closed by the peer ", rx.socket);
            slot_close(rx.slot, rx.socket);
            rx.socket = NULL_SOCKET;
        } else {
            if (!ExtPortTrafficBusy(1)) {
                DWORD before = waqnet_sdr_queue_length(rx.user) + waqnet_gpi_queue_length(rx.user) +
                               waqnet_ipr_queue_length(rx.user);
                rx_reports(rx);
                DWORD after = waqnet_sdr_queue_length(rx.user) + waqnet_gpi_queue_length(rx.user) +
                              waqnet_ipr_queue_length(rx.user);
                if (rx.socket != NULL_SOCKET && after < before) {
                    active_restart(rx.user);
                    rx.idle_start = now;
                }
            }
            if (rx.socket != NULL_SOCKET && now - rx.idle_start >= WAQNET_IDLE_CLOSE_MS) {
                if (debug_on())
                    dbg_printf("\nWAQN socket %d: closing (3) ", rx.socket);
                slot_close(rx.slot, rx.socket);
                rx.socket = NULL_SOCKET;
                rx.idle_start = now;
            }
        }
        exec_task_return(task);
    }
    return 0;
}

BOOL task_start(WORD s, TASK_FUNCTION body) {
    TASKHDL t = exec_task_assign();
    if (t == NULL_TASK)
        return FALSE;
    EnterCriticalSection(&cs_slots);
    slots[s].task_handle = t;
    LeaveCriticalSection(&cs_slots);
    DWORD stack = 32768 + static_cast<DWORD>(expression_handler_stack) * expression_complexity;
    if (_exec_task_create_ex(t, body, stack, 0, 0, 0, s, s, TRUE, __FILE__, __LINE__) != 0) {
        EnterCriticalSection(&cs_slots);
        slots[s].task_handle = NULL_TASK;
        LeaveCriticalSection(&cs_slots);
        exec_task_unassign(t);
        report_error(ERR_WARNING, "WAQNET: task not started");
        return FALSE;
    }
    return TRUE;
}

// Whether the address is one the node-definition file names as a console client.
BOOL client_defined(DWORD address) {
    BOOL found = FALSE;
    EnterCriticalSection(&cs_slots);
    for (const WAQNETCTRL &c : slots)
        if (c.user == CLIENT_USER && c.ip_address == address)
            found = TRUE;
    LeaveCriticalSection(&cs_slots);
    return found;
}

void waqnet_callback(int user, WORD handle, WORD event) {
    if (debug_on())
        dbg_printf("\nWAQN(%d): callback code %d ", user, event);
    if (event != SERVER_CONNECT_REQ || !TCPIP_installed)
        return;
    DWORD address = TCPIPgetIPaddr(handle);
    if (address == 0 || address == 0xFFFFFFFF) {
        report_error(ERR_WARNING, "server_callback: ip address unknown");
        close_connection(handle);
        return;
    }
    // Server 0 executes and stores what it receives: only the units named as console clients
    // may use it. Server 1 serves the console program: loopback and the console clients of the
    // arguments file.
    if (user == 0 && !client_defined(address)) {
        access_refusal_report(WAQNET_SERVER_PORT0, "Console link", address,
                              "no console client of GNDF.TXT");
        close_connection(handle);
        return;
    }
    if (user == 1 && !access_console_accept(WAQNET_SERVER_PORT1, "Console link", handle)) {
        close_connection(handle);
        return;
    }
    EnterCriticalSection(&cs_slots);
    WORD s = receiver_slot[user];
    if (s == NO_SLOT) {
        s = slot_pop();
        if (s != NO_SLOT) {
            receiver_slot[user] = s;
            slots[s].user = static_cast<WORD>(user);
        }
    }
    if (s == NO_SLOT) {
        LeaveCriticalSection(&cs_slots);
        report_error(ERR_WARNING, "WAQNET: no slot free, connection refused");
        close_connection(handle);
        return;
    }
    WAQNETCTRL &c = slots[s];
    WORD superseded = c.new_socket != handle ? c.new_socket : NULL_SOCKET;
    c.new_socket = handle;
    BOOL need_task = c.task_handle == NULL_TASK;
    LeaveCriticalSection(&cs_slots);
    close_connection(superseded);
    SetEvent(c.tx_rdy);
    if (need_task && !task_start(s, waqnet_receive_task)) {
        EnterCriticalSection(&cs_slots);
        WORD h = c.new_socket;
        c.new_socket = NULL_SOCKET;
        LeaveCriticalSection(&cs_slots);
        close_connection(h);
    }
}

void waqnet_callback1(WORD handle, WORD event) {
    waqnet_callback(0, handle, event);
}

void waqnet_callback2(WORD handle, WORD event) {
    waqnet_callback(1, handle, event);
}

// ---- Client side ----

// Reads what the peer sent back: its status-device reports go on to the serial console.
void tx_peer_messages(WORD socket, ASSEMBLY &assembly) {
    BYTE block[RX_BLOCK];
    for (;;) {
        WORD size = sizeof block;
        COMERR r = TCPIPReceiveBuffer(socket, block, &size, 30);
        if (r != COMERR_OK || size == 0)
            return;
        if (debug_on() && (debug_output_verbosity & 1))
            waqnet_print_message("RX", reinterpret_cast<const char *>(block), size);
        assembly.feed(block, size, [](const BYTE *m, WORD n) {
            if (starts(m, n, "SR"))
                rdevice_sdr_process(reinterpret_cast<const char *>(m), n);
        });
        if (memchr(block, WAQNEOM, size))
            return;
    }
}

DWORD waqnet_transmit_task(USER_PTR user_ptr) {
    WORD s = static_cast<WORD>(user_ptr);
    WAQNETCTRL &c = slots[s];
    EnterCriticalSection(&cs_slots);
    TASKHDL task = c.task_handle;
    WORD socket = c.socket;
    LeaveCriticalSection(&cs_slots);
    c.timer = 30000;
    if (debug_on() && (debug_output_verbosity & 1))
        dbg_printf("\nWAQNET Transmit task started ");
    c.running = TRUE;
    WORD txu = channel_register();
    if (tally_hooks.ZEBcona_online())
        control_send(txu, socket, console_on, sizeof console_on);
    static ASSEMBLY assemblies[MAX_WAQNSOCKET];
    ASSEMBLY &assembly = assemblies[s];
    assembly.size = WAQNET_TX_SIZE;
    assembly.length = 0;
    DWORD last = read_timer_tick(), last_append = last, console_on_tick = last;
    BOOL unflushed = FALSE;
    std::vector<std::string> records;
    for (;;) {
        WaitForSingleObject(c.tx_rdy, 100);
        records.clear();
        EnterCriticalSection(&cs_slots);
        records.swap(*c.tx_queue);
        c.tx_full_said = FALSE;
        LeaveCriticalSection(&cs_slots);
        DWORD now = read_timer_tick();
        for (std::string &r : records) {
            if (r.size() > WAQNET_TX_SIZE - 2) {
                if (debug_on())
                    dbg_printf("\nWAQNET record of %u bytes dropped ",
                               static_cast<unsigned>(r.size()));
                continue;
            }
            r.push_back(static_cast<char>(WAQNEOM));
            COMERR e =
                txu < MAX_TCPTX_USER
                    ? tcptx_send_message(txu, socket, reinterpret_cast<const BYTE *>(r.data()),
                                         static_cast<WORD>(r.size()), 1000, FALSE)
                    : waqnet_ipr_send(socket, reinterpret_cast<const BYTE *>(r.data()),
                                      static_cast<WORD>(r.size()), 1000);
            (void)e;
            unflushed = txu < MAX_TCPTX_USER;
            last_append = console_on_tick = now;
        }
        if (unflushed && now - last_append > 99) {
            tcptx_send_message(txu, socket, nullptr, 0, 1000, FALSE);
            unflushed = FALSE;
        }
        BOOL online = tally_hooks.ZEBcona_online() && c.enabled;
        if (now - console_on_tick >= CONSOLE_ON_INTERVAL_MS) {
            console_on_tick = now;
            if (online)
                control_send(txu, socket, console_on, sizeof console_on);
        }
        c.timer -= static_cast<LONG>(now - last);
        last = now;
        if (online)
            tx_peer_messages(socket, assembly);
        exec_task_return(task);
    }
    return 0;
}

} // namespace

// ---- Public operations ----

void waqnet_init() {
    if (!made) {
        InitializeCriticalSection(&cs_waqnet, 0);
        InitializeCriticalSection(&cs_slots, 0);
        InitializeCriticalSection(&cs_waqnetPrintf, 0);
        for (WAQNETCTRL &c : slots)
            c.tx_rdy = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    }
    made = TRUE;
    EnterCriticalSection(&cs_slots);
    for (WORD u = 0; u < WAQNET_SERVERS; u++) {
        receiver_slot[u] = NO_SLOT;
        server_socket[u] = NULL_SOCKET;
        active_running[u] = FALSE;
    }
    freetop = 0;
    for (int s = MAX_WAQNSOCKET - 1; s >= 0; s--) {
        WAQNETCTRL &c = slots[s];
        c.socket = c.new_socket = NULL_SOCKET;
        c.running = FALSE;
        c.enabled = TRUE;
        c.ip_address = 0;
        c.task_handle = NULL_TASK;
        if (!c.tx_queue)
            c.tx_queue = new std::vector<std::string>;
        c.tx_queue->clear();
        c.timer = 0;
        c.user = CLIENT_USER;
        c.tx_full_said = FALSE;
        freelist[freetop++] = static_cast<WORD>(s); // slot 0 ends on top
    }
    LeaveCriticalSection(&cs_slots);
    waqnet_enabled = FALSE;
    ZEBcona_local_console_ignore = FALSE;
    waqnet_sdr_init();
    waqnet_ipr_init();
    waqnet_console_active = waqnet_any_client_active;
    waqnet_server_active = waqnet_client_active_check;
}

void waqnet_server_setup2(int user) {
    if (user < 0 || user >= WAQNET_SERVERS) {
        report_error(ERR_SOFTWARE, "WAQNET server setup: user unknown");
        dbg_printf("\nWAQN(%d): server setup: user unknown ", user);
        return;
    }
    if (!made)
        return;
    EnterCriticalSection(&cs_waqnet);
    if (server_socket[user] == NULL_SOCKET) {
        dbg_printf("\nWAQN(%d): server setup2 ", user);
        WORD handle = NULL_SOCKET;
        COMERR r = TCPIPInstall(0, server_address[user], user ? waqnet_callback2 : waqnet_callback1,
                                1000, SERVER_MODE, &handle);
        if (r != COMERR_OK)
            dbg_printf("Server setup error %d", static_cast<int>(r));
        else
            server_socket[user] = handle;
    } else {
        dbg_printf("\nWAQN(%d): server setup ", user);
    }
    LeaveCriticalSection(&cs_waqnet);
}

void waqnet_server_setup() {
    waqnet_server_setup2(0);
}

void waqnet_client_define(WORD, char *, char *, DWORD p1, DWORD, DWORD) {
    if (!made)
        return;
    waqnet_server_setup2(0);
    if (p1 == 0 || p1 == 0xFFFFFFFF || p1 == zebnet_own_ip_address())
        return;
    EnterCriticalSection(&cs_slots);
    // The supervisor reads the node-definition file again on changes: an address already
    // held keeps its one slot, so records never go twice and slots do not run out.
    for (const WAQNETCTRL &c : slots) {
        if (c.user == CLIENT_USER && c.ip_address == p1) {
            LeaveCriticalSection(&cs_slots);
            return;
        }
    }
    WORD s = slot_pop();
    if (s != NO_SLOT)
        slots[s].ip_address = p1;
    LeaveCriticalSection(&cs_slots);
    if (s == NO_SLOT)
        report_error(ERR_WARNING, "WAQNET: no slot free for a console client");
}

void waqnet_autosetup_fnc(WORD code, char *, char *, DWORD p1, DWORD, DWORD) {
    if (code != 10)
        return;
    waqnet_autosetup = p1 ? TRUE : FALSE;
    dbg_printf("\nWaqnetAutoSetup=%d ", static_cast<int>(waqnet_autosetup));
}

void waqnet_client_setup(BOOL) {
    if (!made)
        return;
    waqnet_enabled = TRUE;
    if (debug_on() && (debug_output_verbosity & 4))
        dbg_printf("\nWAQNET client setup ");
    EnterCriticalSection(&cs_waqnet);
    for (WORD s = 0; s < MAX_WAQNSOCKET; s++) {
        EnterCriticalSection(&cs_slots);
        WAQNETCTRL &c = slots[s];
        DWORD address = c.user == CLIENT_USER ? c.ip_address : 0;
        WORD socket = c.socket;
        BOOL has_task = c.task_handle != NULL_TASK;
        LeaveCriticalSection(&cs_slots);
        if (address == 0 || address == 0xFFFFFFFF)
            continue;
        if (socket == NULL_SOCKET) {
            char text[32];
            MySnprintf(text, sizeof text, "%lu.%lu.%lu.%lu:%u",
                       static_cast<unsigned long>(address >> 24),
                       static_cast<unsigned long>((address >> 16) & 0xFF),
                       static_cast<unsigned long>((address >> 8) & 0xFF),
                       static_cast<unsigned long>(address & 0xFF),
                       static_cast<unsigned>(WAQNET_SERVER_PORT0));
            WORD handle = NULL_SOCKET;
            if (TCPIPInstall(0, text, nullptr, 1000, CLIENT_MODE, &handle) != COMERR_OK)
                continue;
            EnterCriticalSection(&cs_slots);
            c.socket = handle;
            LeaveCriticalSection(&cs_slots);
        }
        if (!has_task)
            task_start(s, waqnet_transmit_task);
    }
    LeaveCriticalSection(&cs_waqnet);
}

void waqnet_client_remove(BOOL manual) {
    for (WAQNETCTRL &c : slots)
        c.running = FALSE;
    if (manual)
        dbg_printf("\nWAQNET client removed ");
}

void waqnet_message_output(const char *message, WORD length) {
    if (!made || !message)
        return;
    if (debug_on())
        waqnet_print_message("TX", message, length);
    if (waqnet_autosetup)
        waqnet_client_setup(FALSE);
    if (!waqnet_enabled)
        return;
    for (WAQNETCTRL &c : slots) {
        EnterCriticalSection(&cs_slots);
        BOOL target =
            c.user == CLIENT_USER && c.ip_address != 0 && c.socket != NULL_SOCKET && c.enabled;
        BOOL full = target && c.tx_queue->size() >= TX_QUEUE_MAX;
        if (target && !full)
            c.tx_queue->emplace_back(message, length);
        BOOL say_full = full && !c.tx_full_said;
        if (full)
            c.tx_full_said = TRUE;
        LeaveCriticalSection(&cs_slots);
        if (say_full)
            report_error(ERR_WARNING, "WAQNET: relay queue full, records dropped");
        if (target && !full) {
            c.timer = 30000;
            SetEvent(c.tx_rdy);
        }
    }
}

namespace {

void all_slots_enable(BOOL on) {
    for (WAQNETCTRL &c : slots)
        c.enabled = on;
}

} // namespace

void waqnet_variable_hdlr(int32_t type, const char *info) {
    if (type != SV_WAQNET_TARGET || !info)
        return;
    dbg_printf("\nwaqnet target %s: ", info);
    if (!info[0])
        return;
    if (waqnet_target_required == 2) {
        all_slots_enable(FALSE);
        ZEBcona_local_console_ignore = FALSE;
        dbg_printf("(local) \nwaqnet target: local console now included (0)");
        return;
    }
    if (strcasecmp(info, "all") == 0) {
        all_slots_enable(TRUE);
        ZEBcona_local_console_ignore = FALSE;
        dbg_printf("(all) \nwaqnet target: local console now included (1)");
        return;
    }
    if (strcasecmp(info, "local") == 0 || strcasecmp(info, "console") == 0) {
        all_slots_enable(FALSE);
        ZEBcona_local_console_ignore = FALSE;
        dbg_printf("(local) \nwaqnet target: local console now included (2)");
        return;
    }
    all_slots_enable(FALSE);
    BOOL one = waqnet_target_required == 1;
    ZEBcona_local_console_ignore = one;
    DWORD own = zebnet_own_ip_address();
    const char *at = info;
    for (;;) {
        const char *end = strchr(at, ';');
        size_t n = end ? static_cast<size_t>(end - at) : strlen(at);
        char text[32] = {};
        DWORD address = 0xFFFFFFFF;
        if (n > 0 && n < sizeof text) {
            memcpy(text, at, n);
            address = get_dword_ip_address(text);
        }
        if (address == 0xFFFFFFFF || address == 0) {
            if (address == 0)
                dbg_printf("\nwaqnet target cleared by request ");
            else
                dbg_printf("\nwaqnet invalid target string %s: targetting cleared ", info);
            if (!one)
                all_slots_enable(TRUE);
            ZEBcona_local_console_ignore = one;
            break;
        }
        if (address == own) {
            ZEBcona_local_console_ignore = FALSE;
            dbg_printf("\nwaqnet target: local console now included (3)");
        } else {
            ZEBcona_local_console_ignore = TRUE;
            EnterCriticalSection(&cs_slots);
            for (WAQNETCTRL &c : slots)
                if (c.user == CLIENT_USER && c.ip_address == address)
                    c.enabled = TRUE;
            LeaveCriticalSection(&cs_slots);
        }
        if (!end)
            break;
        at = end + 1;
    }
    if (waqnet_autosetup)
        dbg_printf(ZEBcona_local_console_ignore
                       ? "\nwaqnet target: local console now excluded "
                       : "\nwaqnet target: local console now included (5)");
}

BOOL waqnet_client_active_check(int user) {
    if (user < 0 || user >= WAQNET_SERVERS || !active_running[user])
        return FALSE;
    if (read_timer_tick() - active_start[user] >= WAQNET_ACTIVE_MS) {
        active_running[user] = FALSE;
        return FALSE;
    }
    return TRUE;
}

BOOL waqnet_any_client_active() {
    BOOL zero = waqnet_client_active_check(0);
    BOOL one = waqnet_client_active_check(1);
    return zero || one;
}

BOOL waqnet_server_connected(int user) {
    if (!made || user < 0 || user >= WAQNET_SERVERS)
        return FALSE;
    EnterCriticalSection(&cs_slots);
    WORD s = receiver_slot[user];
    BOOL connected = s != NO_SLOT && slots[s].socket != NULL_SOCKET;
    LeaveCriticalSection(&cs_slots);
    return connected;
}

void waqnet_print_message(const char *label, const char *message, WORD length) {
    if (!debug_on() || !made)
        return;
    EnterCriticalSection(&cs_waqnetPrintf);
    dbg_printf("\nWAQN: %s(%02d): ", label, length);
    for (WORD i = 0; i < length; i++) {
        BYTE c = static_cast<BYTE>(message[i]);
        if ((c >= 0x20 && c < 0x7F) || c == WAQNEOM)
            dbg_printf("%c", c);
        else
            dbg_printf("<%02x>", c);
    }
    LeaveCriticalSection(&cs_waqnetPrintf);
}

BOOL waqnet_client_enabled(DWORD ip_address) {
    if (!made)
        return FALSE;
    BOOL on = FALSE;
    EnterCriticalSection(&cs_slots);
    for (const WAQNETCTRL &c : slots)
        if (c.user == CLIENT_USER && c.ip_address == ip_address && ip_address != 0)
            on = c.enabled;
    LeaveCriticalSection(&cs_slots);
    return on;
}

void waqnet_receive_block(int user, const BYTE *block, WORD size, BOOL fresh) {
    if (!made || user < 0 || user >= WAQNET_SERVERS)
        return;
    static RX_STATE test_rx[WAQNET_SERVERS];
    RX_STATE &rx = test_rx[user];
    if (fresh) {
        rx = RX_STATE{};
        rx.slot = NO_SLOT;
        rx.user = static_cast<WORD>(user);
        rx.txu = MAX_TCPTX_USER;
        rx.socket = NULL_SOCKET;
        rx.assembly.size = WAQNET_RX_SIZE;
    }
    rx.assembly.feed(block, size, [&](const BYTE *m, WORD n) { rx_message(rx, m, n); });
}
