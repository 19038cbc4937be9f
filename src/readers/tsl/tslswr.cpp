// The switcher tally readers' framework: slot tables, set-up and removal, the creation-event
// queue, the port task, and the TCP client (main/backup, silence switch) and TCP server (one
// adopted client, the newest wins) connections. The protocols live in their own files.
#include "readers/tsl/tslswr.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "cfg/cfgstore.h"
#include "cfg/recrun.h"
#include "core/comled.h"
#include "core/zebarg.h"
#include "exec/mailbox.h"
#include "exec/report.h"
#include "exec/tick.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "net/access.h"
#include "net/net.h"
#include "readers/handlers.h"
#include "router/lists.h"
#include "router/names.h"
#include "tally/exp.h"
#include "tally/task.h"
#include "util/parse.h"
#include "util/snprintf.h"
#include "var/named.h"

namespace {

constexpr WORD MAX_READERS = 16;
constexpr USER_PTR READER_STRIDE = 1024;
TSLSWR_READER *readers[MAX_READERS];
WORD reader_count = 0;

BOOL running(const TSLSWR_SLOT *s) {
    return __atomic_load_n(&s->run, __ATOMIC_ACQUIRE);
}

TASKHDL task_of(const TSLSWR_SLOT *s) {
    return __atomic_load_n(&s->task_no, __ATOMIC_ACQUIRE);
}

const TSLSWR_PROTOCOL *proto_of(const TSLSWR_SLOT *s) {
    return s->reader->protocol;
}

BOOL is_server(const TSLSWR_SLOT *s) {
    return proto_of(s)->connection == TSLSWR_CONNECTION::TCP_SERVER;
}

long real_ms() {
    using namespace std::chrono;
    return static_cast<long>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// TRUE when the connection has bytes waiting to be read.
BOOL bytes_waiting(WORD socket) {
    DWORD fd = socket == TSLSWR_NULL ? 0xFFFFFFFF : TCPIPgetSocket(socket);
    char c;
    return fd != 0xFFFFFFFF && recv(static_cast<int>(fd), &c, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

// The adopted and the waiting connection as the place rule sees them (under the table lock).
TSLSWR_HELD held_current(const TSLSWR_SLOT &s) {
    return {s.current_socket, s.current_address, s.current_since,
            __atomic_load_n(&s.frame_ms, __ATOMIC_ACQUIRE),
            __atomic_load_n(&s.current_bytes, __ATOMIC_ACQUIRE) || bytes_waiting(s.current_socket)};
}
TSLSWR_HELD held_new(const TSLSWR_SLOT &s) {
    return {s.new_socket, s.new_address, s.new_since, 0, bytes_waiting(s.new_socket)};
}

// Waits up to ms (real time) for the slot's stop request; TRUE when it came.
BOOL wait_stop(TSLSWR_SLOT *s, int ms) {
    if (!running(s))
        return TRUE;
    pollfd p = {s->stop_event, POLLIN, 0};
    poll(&p, 1, ms);
    return !running(s);
}

void drain_stop(TSLSWR_SLOT *s) {
    uint64_t value;
    while (read(s->stop_event, &value, sizeof value) == static_cast<ssize_t>(sizeof value)) {
    }
}

void link_restart(void *context) {
    TSLSWR_SLOT *s = static_cast<TSLSWR_SLOT *>(context);
    if (proto_of(s)->connection_restart)
        proto_of(s)->connection_restart(s);
}

// The slot as new: no router, no sockets, the row's default ports, an empty queue. Locks stay.
void slot_clear(TSLSWR_SLOT *s, WORD index) {
    const TSLSWR_PROTOCOL *pr = proto_of(s);
    tcplink_clear(&s->link, pr->prefix, s->link_ring, sizeof s->link_ring, pr->default_port);
    MySnprintf(s->install_label, sizeof s->install_label, "%s:", pr->prefix);
    s->link.install_label = s->install_label;
    s->link.byte_fnc = nullptr;
    s->link.restart_fnc = link_restart;
    s->link.context = s;
    s->link.port = index;
    s->server_socket = s->current_socket = s->new_socket = s->closed_socket = TSLSWR_NULL;
    s->iplist_handle = s->oplist_handle = s->ctrl_oplist_handle = TSLSWR_NULL_USER;
    __atomic_store_n(&s->run, FALSE, __ATOMIC_RELEASE);
    __atomic_store_n(&s->task_no, NULL_TASK, __ATOMIC_RELEASE);
    __atomic_store_n(&s->clear_requested, FALSE, __ATOMIC_RELEASE);
    s->queue_full_said = FALSE;
    s->rx_timer = s->rx_timer_gtick = 0;
    memset(s->router_name, 0, sizeof s->router_name);
    s->queue_head = s->queue_count = 0;
    if (pr->state_clear)
        pr->state_clear(s);
}

// Ports from the record's format, else from the port variables named after the router; a port
// given by neither keeps the row's default. The whole variable name is read first; a name cut
// to 25 characters, as configurations of routers with long names were written, comes next.
// The router's record has had its ports checked where it came.
void read_ports(TSLSWR_SLOT *s, const char *format) {
    DWORD p1 = s->link.ip_port[0], p2 = s->link.ip_port[1];
    WORD given = format ? extract_ip_port(format, &p1, &p2) : 0;
    if (given) {
        if ((given & 1) && p1 <= 0xFFFF)
            s->link.ip_port[0] = p1;
        if ((given & 2) && p2 <= 0xFFFF)
            s->link.ip_port[1] = p2;
        return;
    }
    if (!s->router_name[0])
        return;
    for (int which = 0; which < 2; which++) {
        char name[64];
        char value[32] = "";
        MySnprintf(name, sizeof name, "_TSLSWRP%d:%s", which + 1, s->router_name);
        WORD got = get_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, name, value, sizeof value);
        if (got == 0 && strlen(name) > 25) {
            name[25] = 0;
            got = get_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, name, value, sizeof value);
        }
        DWORD number = 0;
        if (got && parse_number_as<DWORD>(value, 10, 0, 0xFFFF, &number, nullptr))
            s->link.ip_port[which] = number;
    }
}

void uip_srvport(const TSLSWR_SLOT *s, WORD event, DWORD address, DWORD port, WORD socket) {
    if (!tcpip_uip_data_event_hook)
        return;
    const DWORD values[6] = {proto_of(s)->model, s->link.router_index, address, port, 0, socket};
    tcpip_uip_data_event_hook(0, event, __LINE__, s->router_name, nullptr, 6, values);
}

// ---- Per-pass set-up ----

// The server row's listener at the slot's port: TRUE when it listens. Installed once, at
// set-up, so that a router whose listener cannot start (no thread for its accept task, its port
// taken by another program) is refused when its record comes, with the reason, instead of
// being taken while nothing listens. A handle that was installed is published in
// server_socket even when it does not listen: the caller releases it outside the table lock.
BOOL server_install(TSLSWR_SLOT *s, char *reason, size_t size) {
    const TSLSWR_PROTOCOL *pr = proto_of(s);
    DWORD port = s->link.ip_port[0] ? s->link.ip_port[0] : s->link.ip_port[1];
    if (!port)
        return TRUE; // nothing to listen at: the slot reads nothing, as before
    char text[32];
    MySnprintf(text, sizeof text, "0.0.0.0:%u", static_cast<unsigned>(port));
    WORD handle = TSLSWR_NULL;
    COMERR r = _TCPIPInstall(0, text, pr->accept_callback, 0, SERVER_MODE, &handle, 0, TRUE,
                             __FILE__, __LINE__);
    if (r != COMERR_OK) {
        if (tslswr_debug())
            dbg_printf("\n%s: NOT installed at %s:%u (code=%x) ", pr->prefix, "0.0.0.0",
                       static_cast<unsigned>(port), static_cast<unsigned>(r));
        MySnprintf(reason, size, "%s: no listener started for router %s", pr->prefix,
                   s->router_name);
        return FALSE;
    }
    // The callback searches under the table lock: the handle is published there.
    EnterCriticalSection(&const_cast<TSLSWR_READER *>(s->reader)->cs_table);
    s->server_socket = handle;
    LeaveCriticalSection(&const_cast<TSLSWR_READER *>(s->reader)->cs_table);
    int err = 0;
    r = TCPIPServerOpened(handle, TSLSWR_LISTEN_WAIT_MS, &err);
    if (r != COMERR_OK) {
        if (tslswr_debug())
            dbg_printf("\n%s: NOT installed at %s:%u (code=%x) ", pr->prefix, "0.0.0.0",
                       static_cast<unsigned>(port), static_cast<unsigned>(r));
        if (r == COMERR_SOCKETBIND)
            MySnprintf(reason, size, "%s: cannot listen on port %u for router %s (%s)", pr->prefix,
                       static_cast<unsigned>(port), s->router_name, strerror(err));
        else
            MySnprintf(reason, size, "%s: no listener started for router %s", pr->prefix,
                       s->router_name);
        return FALSE;
    }
    if (tslswr_debug())
        dbg_printf("\n%s: installed at %s:%u ", pr->prefix, "0.0.0.0", static_cast<unsigned>(port));
    return TRUE;
}

void port_setup(TSLSWR_SLOT *s) {
    const TSLSWR_PROTOCOL *pr = proto_of(s);
    MEMIDX router = s->link.router_index;
    if (s->link.comled_handle == TSLSWR_NULL)
        s->link.comled_handle = comled_register4(pr->model, 0, TSLSWR_LINK_REGISTER_MS,
                                                 s->link.ip_addr1, s->link.ip_addr2, router);
    // A list that refuses a user is a full router model, not a broken program: the slot goes
    // on without it and asks again next pass.
    if (s->ctrl_oplist_handle == TSLSWR_NULL_USER)
        s->ctrl_oplist_handle = router_ctrl_output_list_register(router);
    if (s->oplist_handle == TSLSWR_NULL_USER)
        s->oplist_handle = router_output_list_register(router);
    if (s->iplist_handle == TSLSWR_NULL_USER)
        s->iplist_handle = router_input_list_register(router);
}

// ---- Creation events ----

void init_fnc_check(TSLSWR_SLOT *s) {
    EnterCriticalSection(&s->cs_new_bus);
    if (s->queue_count) {
        // The event is taken off; the protocols of this framework react to none: holding the
        // lock is where one would (the queue is the task's, not the router model's thread's).
        s->queue_head = static_cast<WORD>((s->queue_head + 1) % TSLSWR_EVENT_QUEUE_SIZE);
        s->queue_count--;
    }
    LeaveCriticalSection(&s->cs_new_bus);
}

// ---- Receive step ----

// Applies the frames the ring still holds as one batch, its tally pass run here at the end.
void apply_held(TSLSWR_SLOT *s) {
    tally_post_hold hold(TRUE);
    proto_of(s)->process(s);
}

DWORD receive_step(TSLSWR_SLOT *s, WORD socket, BOOL apply) {
    const TSLSWR_PROTOCOL *pr = proto_of(s);
    tslswr_count(s, TSLSWR_EVT_RECEIVE);
    long start = real_ms();
    DWORD result = 0;
    COMERR last = COMERR_OK;
    while (running(s)) {
        long spent = real_ms() - start;
        if (spent >= TSLSWR_RECEIVE_MS)
            break;
        DWORD left = static_cast<DWORD>(TSLSWR_RECEIVE_MS - spent);
        if (socket == TSLSWR_NULL) {
            wait_stop(s, static_cast<int>(left));
            continue;
        }
        WORD sockets[1] = {socket};
        int events[1] = {s->stop_event};
        COMERR waited = TCPReceiveWaitMultiple(sockets, 1, events, 1, left);
        if (!running(s))
            break;
        WORD count = TSLSWR_RXBUF_SIZE;
        last = TCPIPReadBuffer(socket, s->rx_ctrl, &count, 0);
        if (last == COMERR_OK && count > 0 && count <= TSLSWR_RXBUF_SIZE) {
            tslswr_count(s, TSLSWR_EVT_READ);
            for (WORD i = 0; i < count; i++)
                tslswr_count(s, TSLSWR_EVT_BYTES);
            if (tslswr_debug())
                print_ring_buffer(s, "RX", s->rx_ctrl, count);
            if (!is_server(s))
                s->rx_timer = TSLSWR_SILENCE_MS;
            s->link.rx_socket = socket;
            if (is_server(s))
                __atomic_store_n(&s->current_bytes, TRUE, __ATOMIC_RELEASE);
            // The frames of one read are one batch: the tally task's pass for their changes
            // runs here at its end (this task holds no lock there), so a change reaches the
            // displays without waking the tally task for it.
            {
                tally_post_hold hold(TRUE);
                pr->receive(s, s->rx_ctrl, count, apply);
            }
            if (!apply && tslswr_debug())
                dbg_printf("\n%s inactive: message discarded ", pr->prefix);
            result |= TSLSWR_RX_READ;
            break;
        }
        // A peer that closed leaves at most a frame part way through: forgotten before the
        // next connection's bytes.
        if (s->link.rx_socket == socket && !(TCPIPgetState(socket) & 1))
            tcplink_connection_gone(&s->link);
        // A wait that failed at once (no connection yet) must not spin.
        if (waited != COMERR_OK && waited != COMERR_RCVTIMEOUT) {
            long now = real_ms() - start;
            if (now < TSLSWR_RECEIVE_MS)
                wait_stop(s, static_cast<int>(TSLSWR_RECEIVE_MS - now < 20 ? TSLSWR_RECEIVE_MS - now
                                                                           : 20));
        }
    }
    if (!(result & TSLSWR_RX_READ)) {
        result |= TSLSWR_RX_TIMEOUT;
        if (tslswr_debug() && (debug_output_verbosity & 4))
            dbg_printf("\n%s rx timeout t=%ld,%d rxcode=0x%02x:%s retcode=%u bufbytes=%d ",
                       pr->prefix, real_ms() - start, TSLSWR_RECEIVE_MS,
                       static_cast<unsigned>(last), rx_comerr_name(last),
                       static_cast<unsigned>(result), 0);
    } else if (tslswr_debug() && (debug_output_verbosity & 4)) {
        dbg_printf("\n%s rx retcode=%u ", pr->prefix, static_cast<unsigned>(result));
    }
    return result;
}

// ---- Client passes ----

BOOL client_idle_pass(TSLSWR_SLOT *s) {
    TCPLINK &l = s->link;
    EnterCriticalSection(&l.cs_port);
    BOOL go =
        l.new_ip[0] || l.new_ip[1] || l.sock_main != TSLSWR_NULL || l.sock_backup != TSLSWR_NULL;
    LeaveCriticalSection(&l.cs_port);
    l.reset_timer = 0;
    exec_elapsed_time(&l.reset_timer_gtick);
    if (go)
        l.task_state = TSKS_RESET;
    else
        wait_stop(s, TSLSWR_IDLE_MS);
    return go;
}

void client_pass(TSLSWR_SLOT *s) {
    const TSLSWR_PROTOCOL *pr = proto_of(s);
    TCPLINK &l = s->link;
    switch (l.task_state) {
    case TSKS_IDLE:
    case TSKS_INACTIVE:
        if (tslswr_debug())
            dbg_printf("\n%s task idle ", pr->prefix);
        if (pr->ring_reset)
            pr->ring_reset(s);
        client_idle_pass(s);
        break;
    case TSKS_RESET:
        if (tslswr_debug())
            dbg_printf("\n%s task reset ", pr->prefix);
        tslswr_count(s, TSLSWR_EVT_RESET);
        if (pr->ring_reset)
            pr->ring_reset(s);
        if (tcplink_reset_step(&l)) {
            tslswr_count(s, TSLSWR_EVT_SWITCH);
            // The silence timer is left as it is: after a silence it is spent, so every receive
            // step without data switches again until the reset timer closes both connections.
            l.task_state = TSKS_NORMAL;
            exec_elapsed_time(&s->rx_timer_gtick);
        }
        break;
    case TSKS_NORMAL: {
        if (pr->normal_pass)
            pr->normal_pass(s);
        init_fnc_check(s);
        apply_held(s);
        EnterCriticalSection(&l.cs_port);
        WORD socket = l.sock_current;
        LeaveCriticalSection(&l.cs_port);
        receive_step(s, socket, TRUE);
        s->rx_timer -= exec_elapsed_time(&s->rx_timer_gtick);
        if (s->rx_timer < 0) {
            s->rx_timer = 0;
            l.task_state = TSKS_RESET;
        }
        break;
    }
    }
}

// ---- Server passes ----

// Adopts a connection the callback accepted and drops one it saw closed. Handles are closed
// after the table lock is released: the accept thread takes that lock in its callback.
BOOL server_socket_check(TSLSWR_SLOT *s) {
    TSLSWR_READER *reader = const_cast<TSLSWR_READER *>(s->reader);
    if (!s->router_name[0])
        return FALSE;
    WORD close_list[3] = {TSLSWR_NULL, TSLSWR_NULL, TSLSWR_NULL};
    BOOL dropped = FALSE;
    EnterCriticalSection(&reader->cs_table);
    // A switcher's connection that became whole after the newer one was accepted stays.
    if (s->new_socket != TSLSWR_NULL &&
        tslswr_server_keeps(held_current(*s), s->new_address, real_ms())) {
        close_list[2] = s->new_socket;
        s->new_socket = TSLSWR_NULL;
    }
    if (s->new_socket != TSLSWR_NULL) {
        WORD fresh = s->new_socket;
        uip_srvport(s, UIPDEVT_NEW_SRVPORT, 0xFFFFFFFF, 0, s->server_socket);
        if (s->current_socket != TSLSWR_NULL && s->current_socket != fresh) {
            uip_srvport(s, UIPDEVT_DEL_SRVPORT, TCPIPgetIPaddr(s->current_socket),
                        TCPIPgetHostPort(s->current_socket), s->current_socket);
            close_list[0] = s->current_socket;
            dropped = TRUE;
        }
        if (s->current_socket != fresh)
            uip_srvport(s, UIPDEVT_NEW_SRVPORT, TCPIPgetIPaddr(fresh), TCPIPgetHostPort(fresh),
                        fresh);
        if (tslswr_debug())
            dbg_printf("\nTMPORT(%d): New socket found ", tslswr_slot_number(s));
        s->current_socket = fresh;
        s->current_address = s->new_address;
        s->current_since = s->new_since;
        __atomic_store_n(&s->frame_ms, 0, __ATOMIC_RELEASE);
        __atomic_store_n(&s->current_bytes, FALSE, __ATOMIC_RELEASE);
        s->new_socket = TSLSWR_NULL;
        // A close is reported only from a read of the adopted connection, so any mark made
        // before this adoption names an earlier connection: kept, it would drop the new one
        // should the layer have given it the same handle.
        s->closed_socket = TSLSWR_NULL;
    }
    if (s->closed_socket != TSLSWR_NULL) {
        if (s->closed_socket == s->current_socket) {
            uip_srvport(s, UIPDEVT_DEL_SRVPORT, TCPIPgetIPaddr(s->current_socket),
                        TCPIPgetHostPort(s->current_socket), s->current_socket);
            close_list[1] = s->current_socket;
            s->current_socket = TSLSWR_NULL;
            dropped = TRUE;
        }
        // A stale mark (not the current client) is cleared at once.
        s->closed_socket = TSLSWR_NULL;
    }
    LeaveCriticalSection(&reader->cs_table);
    for (WORD h : close_list)
        if (h != TSLSWR_NULL)
            TCPIPUninstall(h);
    if (dropped)
        tcplink_connection_gone(&s->link);
    return TRUE;
}

void server_pass(TSLSWR_SLOT *s) {
    const TSLSWR_PROTOCOL *pr = proto_of(s);
    TCPLINK &l = s->link;
    WORD current = s->current_socket;
    if (current == TSLSWR_NULL) {
        l.task_state = TSKS_IDLE;
        wait_stop(s, TSLSWR_IDLE_MS);
        return;
    }
    if (l.task_state != TSKS_NORMAL) {
        l.task_state = TSKS_NORMAL;
        return;
    }
    if (pr->normal_pass)
        pr->normal_pass(s);
    init_fnc_check(s);
    // Asked as a reader: during a takeover the unit waits for its readers' first reads before it
    // drives, so a reader held back with the status-write drivers would never read and the
    // takeover never end.
    BOOL active = pr->apply_on_standby || xover_local_active2(TSLSWR_XOVER_THIS_UNIT, FALSE);
    // Frames held while the unit was standby are applied before anything newer.
    if (active)
        apply_held(s);
    receive_step(s, current, active);
    if (s->current_socket != TSLSWR_NULL) {
        if (tcpip_uip_event_hook) {
            const DWORD values[3] = {0, s->current_socket, 0};
            tcpip_uip_event_hook(UIPDEVT_IPRX, __LINE__, 3, values);
        }
        comled_update(l.comled_handle, TSLSWR_LINK_MS);
    }
}

// ---- Release ----

// Run by the task as it ends (or by removal when the slot never had one): every registration
// given back, the slot free again with the row's defaults.
void port_remove(TSLSWR_SLOT *s) {
    TSLSWR_READER *reader = const_cast<TSLSWR_READER *>(s->reader);
    MEMIDX router = s->link.router_index;
    if (proto_of(s)->custom_release)
        proto_of(s)->custom_release(s);
    if (is_server(s)) {
        EnterCriticalSection(&reader->cs_table);
        WORD current = s->current_socket, listener = s->server_socket, fresh = s->new_socket;
        s->current_socket = s->server_socket = s->new_socket = s->closed_socket = TSLSWR_NULL;
        LeaveCriticalSection(&reader->cs_table);
        if (s->router_name[0]) {
            if (current != TSLSWR_NULL)
                uip_srvport(s, UIPDEVT_DEL_SRVPORT, TCPIPgetIPaddr(current),
                            TCPIPgetHostPort(current), current);
            if (listener != TSLSWR_NULL)
                uip_srvport(s, UIPDEVT_DEL_SRVPORT, 0xFFFFFFFF, 0, listener);
        }
        for (WORD h : {current, fresh, listener})
            if (h != TSLSWR_NULL)
                TCPIPUninstall(h);
    }
    if (s->link.comled_handle != TSLSWR_NULL)
        comled_unregister(s->link.comled_handle);
    tcplink_release(&s->link);
    if (router != NULL_MEMIDX) {
        if (s->iplist_handle != TSLSWR_NULL_USER)
            router_input_list_unregister(s->iplist_handle, router);
        if (s->oplist_handle != TSLSWR_NULL_USER)
            router_output_list_unregister(s->oplist_handle, router);
        if (s->ctrl_oplist_handle != TSLSWR_NULL_USER)
            router_ctrl_output_list_unregister(s->ctrl_oplist_handle, router);
    }
    drain_stop(s);
    WORD index = s->link.port;
    EnterCriticalSection(&reader->cs_table);
    if (router != NULL_MEMIDX &&
        router_info_get(router, TSLSWR_RINFO_PORT, nullptr) == static_cast<WORD>(index + 1))
        router_info_set(router, TSLSWR_RINFO_PORT, 0);
    EnterCriticalSection(&s->cs_new_bus);
    slot_clear(s, index); // task_no none: the waiting removal returns
    LeaveCriticalSection(&s->cs_new_bus);
    if (reader->free_top < reader->protocol->slot_count)
        reader->free_list[reader->free_top++] = index;
    LeaveCriticalSection(&reader->cs_table);
}

// The unit active and the configuration loaded, or the stop request: whichever comes first.
BOOL startup_wait(TSLSWR_SLOT *s) {
    for (HANDLE h : cfg_setup_wait_ctrl) {
        for (;;) {
            if (!running(s))
                return FALSE;
            if (WaitForSingleObject(h, 50) == WAIT_OBJECT_0)
                break;
        }
    }
    return running(s);
}

} // namespace

// ---- Shared helpers ----

BOOL tslswr_running(const TSLSWR_SLOT *slot) {
    return running(slot);
}

BOOL tslswr_wait_stop(TSLSWR_SLOT *slot, int ms) {
    return wait_stop(slot, ms);
}

void tslswr_init_fnc_check(TSLSWR_SLOT *slot) {
    init_fnc_check(slot);
}

void tslswr_count(const TSLSWR_SLOT *slot, WORD counter) {
    const TSLSWR_READER *r = slot->reader;
    if (r->events && counter < r->event_count)
        __atomic_fetch_add(&r->events[counter], 1, __ATOMIC_RELAXED);
}

// The debug page sets the flag while the reader tasks run.
BOOL tslswr_debug() {
    return __atomic_load_n(&debug_flag[TSLSWR_DEBUG_FLAG], __ATOMIC_RELAXED);
}

void tslswr_frame_applied(TSLSWR_SLOT *slot) {
    tslswr_count(slot, TSLSWR_EVT_FRAME);
    if (is_server(slot))
        __atomic_store_n(&slot->frame_ms, real_ms(), __ATOMIC_RELEASE);
    if (proto_of(slot)->link_per_frame)
        comled_update(slot->link.comled_handle, TSLSWR_LINK_MS);
}

void print_ring_buffer(const TSLSWR_SLOT *slot, const char *str, const BYTE *buffer, WORD length) {
    dbg_printf("\n%s[%02d]%s:", proto_of(slot)->prefix, tslswr_slot_number(slot), str);
    for (WORD i = 0; i < length; i++) {
        BYTE c = buffer[i];
        if (c >= 0x20 && c < 0x7F)
            dbg_printf("%c", c);
        else
            dbg_printf("[%02X]", c);
    }
}

BOOL tslswr_register_row(WORD model, COMM_INIT_HDLR init, COMM_SETUP_HDLR setup,
                         COMM_REMOVE_HDLR remove, COMM_INIT_FNC init_fnc) {
    COMM_HANDLERS h = reader_handlers(init, setup, remove, init_fnc);
    return comm_model_driver_register(model, h);
}

TSLSWR_SLOT *tslswr_slot_of_router(const TSLSWR_READER *reader, MEMIDX router) {
    if (router == NULL_MEMIDX)
        return nullptr;
    WORD word = router_info_get(router, TSLSWR_RINFO_PORT, nullptr);
    if (word == 0 || word > reader->protocol->slot_count)
        return nullptr;
    TSLSWR_SLOT *s = &reader->slots[word - 1];
    return s->link.router_index == router ? s : nullptr;
}

// ---- Row slots ----

BOOL tslswr_reader_init(TSLSWR_READER *reader) {
    const TSLSWR_PROTOCOL *pr = reader->protocol;
    if (!reader->made) {
        InitializeCriticalSection(&reader->cs_table, 0);
        for (WORD i = 0; i < pr->slot_count; i++) {
            TSLSWR_SLOT &s = reader->slots[i];
            tcplink_init(&s.link);
            InitializeCriticalSection(&s.cs_new_bus, 0);
            s.stop_event = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        }
        if (reader_count >= MAX_READERS) {
            report_error(ERR_FATAL, "tslswr: reader list full");
            return FALSE;
        }
        reader->id = reader_count;
        readers[reader_count++] = reader;
        reader->made = TRUE;
    }
    reader->free_top = pr->slot_count;
    for (WORD i = 0; i < pr->slot_count; i++) {
        reader->free_list[i] = static_cast<WORD>(pr->slot_count - 1 - i);
        TSLSWR_SLOT &s = reader->slots[i];
        s.reader = reader;
        s.proto = pr->state(i);
        drain_stop(&s);
        slot_clear(&s, i);
    }
    if (reader->events)
        memset(reader->events, 0, reader->event_count);
    __atomic_store_n(&reader->event_refused_said, FALSE, __ATOMIC_RELAXED);
    return TRUE;
}

BOOL tslswr_reader_setup(TSLSWR_READER *reader, DWORD address1, DWORD address2, const char *format,
                         DEVIDX device_index) {
    const TSLSWR_PROTOCOL *pr = reader->protocol;
    MEMIDX router = static_cast<MEMIDX>(device_index);
    // The client and custom rows take addresses; the server takes none.
    BOOL client = pr->connection != TSLSWR_CONNECTION::TCP_SERVER;
    if (tslswr_debug())
        dbg_printf("\n%s setup ", pr->prefix);
    if (client && (address1 == 0 || address1 == 0xFFFFFFFF))
        return cfg_record_refuse("Invalid IP address - setup ignored");
    char reason[128] = "";
    EnterCriticalSection(&reader->cs_table);
    TSLSWR_SLOT *s = nullptr;
    for (WORD i = 0; i < pr->slot_count && !s; i++)
        if (reader->slots[i].link.router_index == router && running(&reader->slots[i]))
            s = &reader->slots[i];
    if (s) {
        // A second set-up of a router that is read: the same slot, task and listener.
        if (client)
            tcplink_hand_over(&s->link, address1, address2);
        __atomic_store_n(&s->clear_requested, TRUE, __ATOMIC_RELEASE);
        LeaveCriticalSection(&reader->cs_table);
        return TRUE;
    }
    if (reader->free_top == 0) {
        // A capacity: refused when the record comes, nothing kept of it.
        char name[21] = "";
        get_router_name(name, sizeof name, router);
        LeaveCriticalSection(&reader->cs_table);
        MySnprintf(reason, sizeof reason, "%s: no port slot free for router %s", pr->prefix, name);
        return cfg_record_refuse(reason);
    }
    WORD index = reader->free_list[--reader->free_top];
    s = &reader->slots[index];
    s->link.router_index = router;
    s->link.port = index;
    get_router_name(s->router_name, sizeof s->router_name, router);
    read_ports(s, format);
    router_info_set(router, TSLSWR_RINFO_PORT, static_cast<WORD>(index + 1));
    if (client)
        tcplink_hand_over(&s->link, address1, address2);
    __atomic_store_n(&s->clear_requested, TRUE, __ATOMIC_RELEASE);
    // A router is read by its own task and, on a server row, its listener's accept thread:
    // one that cannot have both is refused, its slot free again.
    if (is_server(s))
        server_install(s, reason, sizeof reason);
    TASKHDL task = reason[0] ? NULL_TASK : exec_task_assign();
    if (!reason[0] && task == NULL_TASK)
        MySnprintf(reason, sizeof reason, "%s: no task free for router %s", pr->prefix,
                   s->router_name);
    if (task != NULL_TASK) {
        __atomic_store_n(&s->task_no, task, __ATOMIC_RELEASE);
        __atomic_store_n(&s->run, TRUE, __ATOMIC_RELEASE);
        DWORD stack = static_cast<DWORD>(expression_handler_stack) * expression_complexity + 10000;
        USER_PTR arg = reader->id * READER_STRIDE + s->link.port;
        if (exec_task_create_ex(task, tslswr_slot_task, stack, 1, 0, 0, arg, s->link.port) !=
            RET_OK) {
            exec_task_unassign(task);
            __atomic_store_n(&s->task_no, NULL_TASK, __ATOMIC_RELEASE);
            __atomic_store_n(&s->run, FALSE, __ATOMIC_RELEASE);
            MySnprintf(reason, sizeof reason, "%s: no thread free for router %s", pr->prefix,
                       s->router_name);
        }
    }
    if (!reason[0]) {
        LeaveCriticalSection(&reader->cs_table);
        return TRUE;
    }
    // Given back as a task gives it back when it ends; the listener's accept thread is waited
    // for outside the table lock, which its callback takes.
    WORD listener = s->server_socket;
    s->server_socket = TSLSWR_NULL;
    LeaveCriticalSection(&reader->cs_table);
    if (listener != TSLSWR_NULL)
        TCPIPUninstall(listener);
    port_remove(s);
    return cfg_record_refuse(reason);
}

BOOL tslswr_reader_remove(TSLSWR_READER *reader, DEVIDX device_index) {
    MEMIDX router = static_cast<MEMIDX>(device_index);
    EnterCriticalSection(&reader->cs_table);
    TSLSWR_SLOT *s = tslswr_slot_of_router(reader, router);
    if (!s) {
        LeaveCriticalSection(&reader->cs_table);
        report_error(ERR_SOFTWARE, "");
        return TRUE;
    }
    __atomic_store_n(&s->run, FALSE, __ATOMIC_RELEASE);
    uint64_t one = 1;
    if (write(s->stop_event, &one, sizeof one) < 0) {
        // The counter cannot overflow from one write; the task also polls run.
    }
    BOOL no_task = task_of(s) == NULL_TASK;
    LeaveCriticalSection(&reader->cs_table);
    if (no_task) {
        port_remove(s);
        return TRUE;
    }
    while (task_of(s) != NULL_TASK)
        Sleep(10);
    return TRUE;
}

BOOL tslswr_reader_init_fnc(TSLSWR_READER *reader, PPORT physical_port, MEMIDX router,
                            MEMIDX io_index, WORD event) {
    TSLSWR_SLOT *s = tslswr_slot_of_router(reader, router);
    if (!s) {
        // A router refused a slot still has its driver registered: once is enough to say so.
        if (!__atomic_exchange_n(&reader->event_refused_said, TRUE, __ATOMIC_RELAXED)) {
            char text[64];
            MySnprintf(text, sizeof text, "%s: router event without a port slot",
                       reader->protocol->prefix);
            report_error(ERR_WARNING, text);
        }
        return FALSE;
    }
    if (event != OUTEVT_CREATE && event != INPEVT_CREATE)
        return FALSE;
    EnterCriticalSection(&s->cs_new_bus);
    BOOL queued = s->queue_count < TSLSWR_EVENT_QUEUE_SIZE;
    BOOL say = FALSE;
    if (queued) {
        s->init_fnc_queue[(s->queue_head + s->queue_count) % TSLSWR_EVENT_QUEUE_SIZE] = {
            {physical_port, router, io_index, event}};
        s->queue_count++;
    } else if (!s->queue_full_said) {
        s->queue_full_said = say = TRUE;
    }
    LeaveCriticalSection(&s->cs_new_bus);
    if (say) {
        char text[64];
        MySnprintf(text, sizeof text, "%s: router event queue full", reader->protocol->prefix);
        report_error(ERR_WARNING, text);
    }
    return TRUE;
}

BOOL tslswr_server_keeps(const TSLSWR_HELD &held, DWORD address, long now_ms) {
    if (held.socket == TSLSWR_NULL || held.address == address)
        return FALSE;
    if (held.frame_ms && now_ms - held.frame_ms < TSLSWR_SERVER_KEEP_MS)
        return TRUE;
    return held.bytes && now_ms - held.since_ms < TSLSWR_SERVER_WHOLE_MS;
}

void tslswr_server_callback(TSLSWR_READER *reader, WORD socket, WORD event) {
    const TSLSWR_PROTOCOL *pr = reader->protocol;
    if (tslswr_debug())
        dbg_printf("\n%s_Callback code %d ", pr->prefix, event);
    if (event != SERVER_CONNECT_REQ && event != SERVER_CLIENT_CLOSE)
        return;
    WORD host_port = TCPIPgetHostPort(socket);
    if (event == SERVER_CONNECT_REQ && tslswr_debug())
        dbg_printf("\n%s_Callback ip=0x%lx ipport=%d ", pr->prefix,
                   static_cast<unsigned long>(TCPIPgetIPaddr(socket)), host_port);
    BOOL taken = FALSE;
    const DWORD from = TCPIPgetIPaddr(socket);
    const long now = real_ms();
    EnterCriticalSection(&reader->cs_table);
    for (WORD i = 0; i < pr->slot_count && !taken; i++) {
        TSLSWR_SLOT &s = reader->slots[i];
        if (s.link.router_index == NULL_MEMIDX ||
            (s.link.ip_port[0] != host_port && s.link.ip_port[1] != host_port))
            continue;
        if (event == SERVER_CONNECT_REQ) {
            if (tslswr_debug())
                dbg_printf("\n%s port %d found ", pr->prefix, host_port);
            // The switcher's connection, or one bringing its first frame, is not given up to a
            // host that merely connects: one connection is served, and any host could connect.
            if (tslswr_server_keeps(held_current(s), from, now) ||
                tslswr_server_keeps(held_new(s), from, now)) {
                LeaveCriticalSection(&reader->cs_table);
                TCPIPUninstall(socket);
                access_refusal_report(ACCESS_ANY_PORT, pr->prefix, from,
                                      "the switcher's connection is in use");
                return;
            }
            // A connection accepted but never adopted is replaced by the newer one.
            WORD older = s.new_socket != socket ? s.new_socket : TSLSWR_NULL;
            s.new_socket = socket;
            s.new_address = from;
            s.new_since = now;
            if (older != TSLSWR_NULL) {
                LeaveCriticalSection(&reader->cs_table);
                TCPIPUninstall(older);
                return;
            }
        } else {
            if (tslswr_debug())
                dbg_printf("\n%s port %d found for close ", pr->prefix, host_port);
            s.closed_socket = socket;
        }
        taken = TRUE;
    }
    LeaveCriticalSection(&reader->cs_table);
    // A connection no slot takes would hold a handle for ever.
    if (!taken && event == SERVER_CONNECT_REQ)
        TCPIPUninstall(socket);
}

// ---- The port task ----

DWORD tslswr_slot_task(USER_PTR arg) {
    USER_PTR id = arg / READER_STRIDE, index = arg % READER_STRIDE;
    if (arg < 0 || id >= reader_count || index >= readers[id]->protocol->slot_count) {
        report_error(ERR_FATAL, "tslswr_task: slot out of range");
        return 0;
    }
    TSLSWR_READER *reader = readers[id];
    const TSLSWR_PROTOCOL *pr = reader->protocol;
    TSLSWR_SLOT *s = &reader->slots[index];
    if (startup_wait(s)) {
        s->link.task_state = TSKS_IDLE;
        s->rx_timer = 0;
        exec_elapsed_time(&s->rx_timer_gtick);
        if (pr->task_start)
            pr->task_start(s);
    }
    while (running(s)) {
        tslswr_count(s, TSLSWR_EVT_PASS);
        if (__atomic_exchange_n(&s->clear_requested, FALSE, __ATOMIC_ACQ_REL) && pr->setup_clear)
            pr->setup_clear(s);
        port_setup(s);
        if (pr->connection == TSLSWR_CONNECTION::CUSTOM) {
            if (pr->custom_pass)
                pr->custom_pass(s);
            else
                wait_stop(s, TSLSWR_IDLE_MS);
        } else if (is_server(s)) {
            server_socket_check(s);
            server_pass(s);
        } else {
            tcplink_new_socket_check(&s->link);
            client_pass(s);
        }
        if (exec_task_return(task_of(s)))
            break;
    }
    TASKHDL task = task_of(s);
    // Releasing the slot sets task_no to none, which the remover waits for; from then on the
    // slot may serve a new set-up, so nothing of it is touched afterwards.
    port_remove(s);
    exec_task_terminate(task);
}
