// TSL 3.1/4.0 as a TCP server (row 131 "KOQTSLS"): displays are grouped into named ports; each
// port listens on its TCP port, takes the connections the accept task hands over into places
// kept by address, and offers every frame to every connected client without waiting on any.
// Owns the 8 port records, the driver lock, the new-connection queues and the transmit path;
// the port task is the engine's.
#include <cstring>

#include "comm/commvar.h"
#include "comm/devsetup.h"
#include "comm/ip/srvplaces.h"
#include "comm/ip/tcpip.h"
#include "comm/ports.h"
#include "exec/report.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "net/access.h"
#include "queue/queue.h"
#include "statdev/info.h"
#include "statdev/names.h"
#include "statdev/sdvqueue.h"
#include "statdev/statdev.h"
#include "util/bytetrace.h"
#include "util/snprintf.h"
#include "util/strings.h"
#include "writers/devlist.h"
#include "writers/rowhandlers.h"
#include "writers/tsl/tslfmt.h"
#include "writers/tsl/tsltcp.h"

namespace {

constexpr int DEBUG_SIMULATE_NETWORK = 47;
constexpr int DEBUG_TSL = 121;
constexpr int DEBUG_KOQTSLS = 148;
constexpr WORD KOQTSLSINFO_IPPORT = 4; // info word: the TCP port the display asked for

TSL_DRIVER_STATE koqtsls_state;
RW_SEMAPHORE koqtsls_rws;
BOOL koqtsls_filter[2]; // the address filter's switches; nothing sets them

// Connections the accept task took for a port, waiting for the port task. `accepting` and
// `ip_port` are the port's answer to the accept task, kept here under the queue's own section
// so that the accept task never waits for the port lock (a port's release waits for the
// accept task to end).
struct NEW_CLIENT {
    QUEUE_START socket;
    CRITICAL_SECTION cs_socket;
    BOOL accepting;
    WORD ip_port;
};
NEW_CLIENT new_client[MAX_KOQTSLSPORT];
BOOL listener_simulated[MAX_KOQTSLSPORT]; // the listening handle was never opened

BOOL koqtsls_debug() {
    return debug_flag[DEBUG_KOQTSLS] || debug_flag[DEBUG_TSL];
}

void print_message(WORD port, SDVIDX statdev_index, const char *text, const BYTE *buffer,
                   int length) {
    if (!koqtsls_debug())
        return;
    dbg_printf("\nKOQTSLS[%x] %x: %s:", port, statdev_index, text);
    bytes_trace(buffer, length, [](int i, BYTE) { return i < 2 || i >= 18; });
}

void srvport_event(WORD event, WORD port, SDVIDX statdev_index, DWORD address, WORD socket) {
    auto hook = tcpip_uip_data_event_hook; // read once: it may be taken away meanwhile
    if (!hook)
        return;
    const DWORD values[6] = {RM_KOQ_TSLS, statdev_index, address, koqtsls_ctrl[port].ip_port,
                             0,           socket};
    hook(0, event, __LINE__, koqtsls_ctrl[port].port_name, nullptr, 6, values);
}

// The port's listening socket to the front panel: its entry is made here, with the row's IP
// type, before any client of the port is told.
void listener_event(WORD event, WORD port, WORD socket) {
    auto hook = tcpip_uip_data_event_hook;
    if (!hook)
        return;
    const DWORD values[6] = {RM_KOQ_TSLS, NULL_SDVIDX, 0xFFFFFFFF, 0, 0, socket};
    hook(0, event, __LINE__, koqtsls_ctrl[port].port_name, nullptr, 6, values);
}

// A place for the client from address among the port's clients, under the port lock: TRUE
// when it was given one (a client it pushed out is closed); FALSE when it is refused, reported
// and closed. A display only receives, so the places are kept by address.
BOOL place_take(WORD port, WORD *handle, DWORD address) {
    TSL_PORT *p = &koqtsls_ctrl[port];
    SERVER_PLACE_TAKEN taken = server_place_take(&p->socket_list, &p->cs_socket_list, address);
    if (taken.refused) {
        access_refusal_report(ACCESS_ANY_PORT, "TSL display server", address,
                              "every client place is held");
        koqtsls_uninstall(handle);
        return FALSE;
    }
    if (taken.pushed != NULL_SOCKET) {
        if (taken.pushed_address != address) {
            char text[120];
            server_place_pushed_text(text, sizeof text, "TSL display server", taken.pushed_address);
            access_warning(ACCESS_ANY_PORT, taken.pushed_address, text);
        }
        if (koqtsls_debug())
            dbg_printf("\nkoqtsls[%d]: socket %d closed for a newcomer", port, taken.pushed);
        srvport_event(UIPDEVT_DEL_SRVPORT, port, p->round.last_device, taken.pushed_address,
                      taken.pushed);
        koqtsls_uninstall(&taken.pushed);
    }
    return TRUE;
}

// Closes every connection still waiting for the port and stops taking new ones.
void new_client_close_all(WORD port) {
    NEW_CLIENT &nc = new_client[port];
    EnterCriticalSection(&nc.cs_socket);
    nc.accepting = FALSE;
    nc.ip_port = 0;
    while (nc.socket.start != NULL_QINDEX) {
        WORD handle = NULL_SOCKET;
        unqueue(&handle, nc.socket.start, &nc.socket.start, &nc.socket.end);
        koqtsls_uninstall(&handle);
    }
    LeaveCriticalSection(&nc.cs_socket);
}

// Round step 12: admits the connections the accept task queued, each into a place.
void koqtsls_admit_clients(WORD port) {
    TSL_PORT *p = &koqtsls_ctrl[port];
    NEW_CLIENT &nc = new_client[port];
    koqtsls_port_lock(port);
    for (;;) {
        WORD handle = NULL_SOCKET;
        EnterCriticalSection(&nc.cs_socket);
        if (nc.socket.start != NULL_QINDEX)
            unqueue(&handle, nc.socket.start, &nc.socket.start, &nc.socket.end);
        LeaveCriticalSection(&nc.cs_socket);
        if (handle == NULL_SOCKET)
            break;
        DWORD address = TCPIPgetIPaddr(handle);
        if ((address == 0 || address == 0xFFFFFFFF) && koqtsls_debug())
            dbg_printf("\nError!");
        if (koqtsls_checkIP(port, handle, address, p->ip_port)) {
            srvport_event(UIPDEVT_DEL_SRVPORT, port, p->round.last_device, address, handle);
            koqtsls_uninstall(&handle);
            continue;
        }
        if (!place_take(port, &handle, address))
            continue;
        server_place_admit(handle);
        if (koqtsls_debug())
            dbg_printf("\nkoqtsls[%d]:ADDED Client IP= %X, Portname = %s socket = %d ", port,
                       address, p->port_name, handle);
        srvport_event(UIPDEVT_NEW_SRVPORT, port, p->round.last_device, address, handle);
        EnterCriticalSection(&p->cs_socket_list);
        queue_after(handle, p->socket_list.end, &p->socket_list.start, &p->socket_list.end);
        LeaveCriticalSection(&p->cs_socket_list);
        if (koqtsls_debug())
            dbg_printf("\nkoqtsls_PortCallback: Added socket %d to the Port:%d", handle, port);
        exec_elapsed_time(&p->gtick);
        p->koqtsls_socket_timeout = KOQTSLS_BLOCKIPTIMEOUT;
        p->round.found_new_client = TRUE;
    }
    koqtsls_port_unlock(port);
}

// Round step 14: every expiry of the client timer after a client was admitted sends every
// display again, so that the new client holds the whole picture.
void koqtsls_client_timer(WORD port) {
    TSL_PORT *p = &koqtsls_ctrl[port];
    TSL_ROUND &r = p->round;
    if (r.client_timer > 0) {
        r.client_timer -= exec_elapsed_time(&r.client_gtick);
        if (r.client_timer < 1) {
            r.client_timer = KOQTSLS_CLIENT_TIME;
            if (r.found_new_client) {
                r.found_new_client = FALSE;
                r.update_clients = TRUE;
                if (koqtsls_debug())
                    dbg_printf("\nKOQTSLS[%d]: clients_no=%d ", port, p->clients_no);
            }
        }
    }
    koqtsls_port_lock(port);
    if (r.update_clients) {
        r.update_clients = FALSE;
        devlist_walk(p->sdv_queue_user[SDVQ_USER_DEVL], p->device_list, [](SDVIDX sdv) {
            koqtsls_change_post(sdv);
            return TRUE;
        });
    }
    koqtsls_port_unlock(port);
}

// The identity phase of a server port sends nothing: a console line, the name read for the
// debug lines, and the client timer's first period.
void koqtsls_identity(WORD port) {
    TSL_PORT *p = &koqtsls_ctrl[port];
    std_printf("\nkoqtsls_ startup done, sending IDs... ");
    char name[TSL_PORT_NAME_SIZE + 1] = {};
    if (p->port_objidx != 0xFFFF &&
        object_name_get(koqtsls_state.obt_port_name, p->port_objidx, name, sizeof name) == 0)
        report_error(ERR_WARNING, "KOQTSLS port without a name");
    p->round.client_timer = KOQTSLS_CLIENT_FIRST_TIME;
    exec_elapsed_time(&p->round.client_gtick);
    p->round.found_new_client = FALSE;
    p->round.update_clients = FALSE;
}

} // namespace

TSL_PORT koqtsls_ctrl[MAX_KOQTSLSPORT];
const char koqtsls_default_port_name[] = "KOQTSLS~";

const TSL_DRIVER koqtsls_driver = {
    .kind = tsl_kind::tcp_server,
    .prefix = "koqtsls",
    .name = "KOQTSLS",
    .model = RM_KOQ_TSLS,
    .sdtype = SD_KOQ_TSLS,
    .signature = TSLS_SIGNATURE,
    .port_count = MAX_KOQTSLSPORT,
    .ports = koqtsls_ctrl,
    .state = &koqtsls_state,
    .default_port_name = koqtsls_default_port_name,
    .port_lock_name = "koqtslsport",
    .port_lock_level = 37,
    .remove_full_text = "Too many KOQs removed",
    .ports_full_text = "Too many KOQTSLS ports Installed ",
    .idle_wait = KOQTSLS_REFRESH_TIME,
    .startup_step = KOQTSLS_REFRESH_TIME,
    .identity = tsl_identity::none,
    .options_each_round = TRUE,
    .follows_changeover = TRUE,
    .evaluation = tsl_evaluation::flag,
    .direct_text_holds_window = TRUE,
    .refresh_on_window_alone = FALSE,
    .serial = FALSE,
    .check_store_port = TRUE,
    .blank_frame_spaces = 0,
    .port_setup = koqtsls_port_setup,
    .port_standby = nullptr,
    .port_remove = koqtsls_port_remove,
    .buffer_write = koqtsls_buffer_write,
    .port_lock = nullptr,
    .port_unlock = nullptr,
    .logical_port = nullptr,
    .admit_clients = koqtsls_admit_clients,
    .client_timer = koqtsls_client_timer,
    .identity_hook = koqtsls_identity,
};

void koqtsls_options_init() {
    koqtsls_filter[0] = FALSE;
    koqtsls_filter[1] = FALSE;
}

BOOL koqtsls_init() {
    rws_init(&koqtsls_rws, "koqtsls", 37);
    koqtsls_options_init();
    for (WORD i = 0; i < MAX_KOQTSLSPORT; i++) {
        NEW_CLIENT &nc = new_client[i];
        nc.socket.start = nc.socket.end = NULL_QINDEX;
        InitializeCriticalSection(&nc.cs_socket, 0);
        nc.accepting = FALSE;
        nc.ip_port = 0;
        listener_simulated[i] = FALSE;
    }
    return tsl_engine_init(koqtsls_driver);
}

void koqtsls_lockw() {
    rws_lockw(&koqtsls_rws);
}
void koqtsls_unlockw() {
    rws_unlockw(&koqtsls_rws);
}
void koqtsls_port_lock(WORD port) {
    rws_lockw(&koqtsls_ctrl[port].port_rws);
}
void koqtsls_port_unlock(WORD port) {
    rws_unlockw(&koqtsls_ctrl[port].port_rws);
}
void koqtsls_port_lockw(WORD port) {
    rws_lockw(&koqtsls_ctrl[port].port_rws);
}
void koqtsls_port_unlockw(WORD port) {
    rws_unlockw(&koqtsls_ctrl[port].port_rws);
}

WORD koqtsls_get_port(SDVIDX statdev_index) {
    WORD port = NULL_KOQTSLS_PORT;
    if (statdev_info_get(statdev_index, TSLINFO_VALID, nullptr) == TSLS_SIGNATURE)
        port = statdev_info_get(statdev_index, TSLINFO_PORT, nullptr);
    return port < MAX_KOQTSLSPORT ? port : NULL_KOQTSLS_PORT;
}

BOOL koqtsls_setup(LPORT, DWORD, DWORD, WORD, WORD, const char *, WORD device_model,
                   DEVIDX device_index, BOOL) {
    SDVIDX sdv = device_index;
    char socket_name[TSL_PORT_NAME_SIZE + 1] = {};
    char port_name[TSL_PORT_NAME_SIZE + 1] = {};
    if (!statdev_name_extract(sdv, socket_name, TSL_PORT_NAME_SIZE, port_name, TSL_PORT_NAME_SIZE,
                              koqtsls_default_port_name))
        return FALSE;
    // A display shows frames of its own address only: one the protocol cannot carry would be
    // taken and never shown.
    WORD id = statdev_get_id(sdv);
    if (id > MAX_KOQ_TSL_ID) {
        char text[120];
        MySnprintf(
            text, sizeof text,
            "KOQTSLS display %s::%s: address %d is beyond the TSL addresses 0-%d, not set up",
            port_name, socket_name, id, MAX_KOQ_TSL_ID);
        report_error(ERR_WARNING, text);
        if (koqtsls_get_port(sdv) != NULL_KOQTSLS_PORT)
            tsl_remove_request(koqtsls_driver, sdv);
        return FALSE;
    }
    DWORD address = 0;
    WORD ip_port = 0;
    statdev_get_netinfo(sdv, &address, &ip_port);
    if (ip_port == 0)
        ip_port = comm_get_device_ipport(device_model, sdv);
    if (ip_port == 0)
        ip_port = KOQTSLS_TCPIP_PORT;

    koqtsls_lockw();
    BOOL created = FALSE;
    WORD port = tsl_port_take(koqtsls_driver, port_name, &created);
    if (port >= MAX_KOQTSLSPORT) {
        koqtsls_unlockw();
        char text[80];
        MySnprintf(text, sizeof text, "Too many KOQTSLS ports Installed (%s)", port_name);
        report_error(ERR_WARNING, text);
        return FALSE;
    }
    TSL_PORT *p = &koqtsls_ctrl[port];
    if (created) {
        koqtsls_port_lockw(port);
        p->ip_port = ip_port;
        p->clients_no = 0;
        tsl_queue_users_alloc(koqtsls_driver, port);
        EnterCriticalSection(&new_client[port].cs_socket);
        new_client[port].ip_port = ip_port;
        new_client[port].accepting = FALSE;
        LeaveCriticalSection(&new_client[port].cs_socket);
        koqtsls_port_unlockw(port);
    }
    BOOL bound = tsl_display_bind(koqtsls_driver, port, sdv);
    if (bound)
        statdev_info_set(sdv, KOQTSLSINFO_IPPORT, ip_port);
    koqtsls_unlockw();
    if (bound)
        koqtsls_new_post(sdv);
    return bound;
}

BOOL koqtsls_remove(LPORT, DEVIDX device_index, BOOL) {
    tsl_remove_request(koqtsls_driver, device_index);
    return TRUE;
}

void koqtsls_change_fnc(LPORT logical_port, UNIT_TYPE, MEMIDX) {
    tsl_change_fnc(koqtsls_driver, logical_port);
}

void koqtsls_change_post(SDVIDX statdev_index) {
    tsl_change_post(koqtsls_driver, statdev_index);
}

void koqtsls_new_post(SDVIDX statdev_index) {
    tsl_new_post(koqtsls_driver, statdev_index);
}

BOOL koqtsls_evaluation_request(UNIT_TYPE display_type, WORD sd_type, WORD pport,
                                SDVIDX statdev_index) {
    return tsl_evaluation_request(koqtsls_driver, display_type, static_cast<SDTYPE>(sd_type), pport,
                                  statdev_index);
}

COMERR koqtsls_install(WORD port, WORD ip_port, WORD *handle) {
    if (ip_port == 0 || ip_port == 0xFFFF)
        ip_port = KOQTSLS_TCPIP_PORT;
    if (debug_flag[DEBUG_SIMULATE_NETWORK]) {
        listener_simulated[port] = TRUE;
        *handle = 2;
        return COMERR_OK;
    }
    listener_simulated[port] = FALSE;
    char address[32];
    MySnprintf(address, sizeof address, "0.0.0.0:%d", ip_port);
    COMERR result = _TCPIPInstall(0, address, koqtsls_PortCallback, 0, SERVER_MODE, handle, 0, TRUE,
                                  __FILE__, __LINE__);
    if (result != COMERR_OK && koqtsls_debug())
        dbg_printf("Server setup error %d", static_cast<int>(result));
    return result;
}

BOOL koqtsls_uninstall(WORD *socket) {
    if (*socket != NULL_SOCKET)
        _TCPIPUninstall2(*socket, __FILE__, __LINE__);
    *socket = NULL_SOCKET;
    return TRUE;
}

BOOL koqtsls_port_setup(WORD port) {
    if (port >= MAX_KOQTSLSPORT) {
        report_error(ERR_FATAL, "");
        return FALSE;
    }
    TSL_PORT *p = &koqtsls_ctrl[port];
    koqtsls_lockw();
    if (p->port_objidx == 0xFFFF) {
        koqtsls_unlockw();
        report_error(ERR_WARNING, "KOQTSLS port without a port name");
        return FALSE;
    }
    WORD handle = NULL_SOCKET;
    COMERR result = koqtsls_install(port, p->ip_port, &handle);
    if (result != COMERR_OK) {
        koqtsls_unlockw();
        char text[80];
        MySnprintf(text, sizeof text, "KOQTSLS server on port %d not installed (0x%x)", p->ip_port,
                   static_cast<unsigned>(result));
        report_error(ERR_WARNING, text);
        return FALSE;
    }
    char name[TSL_PORT_NAME_SIZE + 1] = {};
    if (object_name_get(koqtsls_state.obt_port_name, p->port_objidx, name, sizeof name) == 0) {
        if (!listener_simulated[port])
            koqtsls_uninstall(&handle);
        koqtsls_unlockw();
        report_error(ERR_WARNING, "KOQTSLS port name not found");
        return FALSE;
    }
    comm_change_register2(RM_KOQ_TSLS, port, koqtsls_change_fnc);
    p->server_handle = handle;
    listener_event(UIPDEVT_NEW_SRVPORT, port, handle);
    EnterCriticalSection(&new_client[port].cs_socket);
    new_client[port].ip_port =
        p->ip_port == 0 || p->ip_port == 0xFFFF ? KOQTSLS_TCPIP_PORT : p->ip_port;
    new_client[port].accepting = TRUE;
    LeaveCriticalSection(&new_client[port].cs_socket);
    koqtsls_unlockw();
    return TRUE;
}

void koqtsls_PortCallback(WORD handle, WORD event) {
    if (event != SERVER_CONNECT_REQ) {
        if (koqtsls_debug())
            dbg_printf("\nkoqtsls_PortCallback code %d ", event);
        return;
    }
    WORD host_port = TCPIPgetHostPort(handle);
    for (WORD port = 0; port < MAX_KOQTSLSPORT; port++) {
        NEW_CLIENT &nc = new_client[port];
        EnterCriticalSection(&nc.cs_socket);
        BOOL match = nc.accepting && nc.ip_port == host_port;
        if (match)
            match = queue_after(handle, nc.socket.end, &nc.socket.start, &nc.socket.end);
        LeaveCriticalSection(&nc.cs_socket);
        if (match)
            return;
    }
    WORD h = handle;
    koqtsls_uninstall(&h);
}

BOOL koqtsls_checkIP(WORD, WORD, DWORD, WORD) {
    // Nothing turns the filter's switches on, and with them off every connection is accepted.
    return FALSE;
}

BOOL koqtsls_port_remove(WORD port) {
    if (port >= MAX_KOQTSLSPORT) {
        report_error(ERR_FATAL, "");
        return FALSE;
    }
    TSL_PORT *p = &koqtsls_ctrl[port];
    koqtsls_port_lockw(port);
    tsl_port_queues_drop(koqtsls_driver, port);
    comm_change_unregister2(RM_KOQ_TSLS, port, koqtsls_change_fnc);
    new_client_close_all(port);
    EnterCriticalSection(&p->cs_socket_list);
    while (p->socket_list.start != NULL_QINDEX) {
        WORD handle = NULL_SOCKET;
        unqueue(&handle, p->socket_list.start, &p->socket_list.start, &p->socket_list.end);
        koqtsls_uninstall(&handle);
    }
    LeaveCriticalSection(&p->cs_socket_list);
    p->clients_no = 0;
    WORD listener = p->server_handle;
    if (listener != NULL_SOCKET) {
        if (listener_simulated[port])
            p->server_handle = NULL_SOCKET;
        else
            koqtsls_uninstall(&p->server_handle);
        listener_event(UIPDEVT_DEL_SRVPORT, port, listener);
        if (koqtsls_debug())
            dbg_printf("\nkoqtsls: Server[%d] uninstalled. socket=%d", port, listener);
    }
    listener_simulated[port] = FALSE;
    // The slot starts afresh for whichever name takes it next.
    p->ip_port = 0;
    SDVALLOC_SET_NULL(p->sdvalloc_port);
    p->version = 4;
    p->buddy_logic_enable = FALSE;
    tsl_port_release(koqtsls_driver, port);
    koqtsls_port_unlockw(port);
    return TRUE;
}

WORD koqtsls_buffer_write(WORD port, const char *buffer, WORD length) {
    if (port >= MAX_KOQTSLSPORT)
        return 0;
    if (debug_flag[DEBUG_SIMULATE_NETWORK])
        return length;
    TSL_PORT *p = &koqtsls_ctrl[port];
    if (length == 0 || buffer == nullptr)
        return 0;
    EnterCriticalSection(&p->cs_tx);
    if (p->_tx_put + length >= TSL_TXBUFFER_SIZE) {
        LeaveCriticalSection(&p->cs_tx);
        report_error(ERR_SOFTWARE, "KOQTSLS tx buffer overflow !");
        return 0;
    }
    memcpy(p->txbuffer + p->_tx_put, buffer, length);
    p->_tx_put += length;
    LeaveCriticalSection(&p->cs_tx);
    return length;
}

COMERR koqtsls_send1(WORD port, WORD socket, SDVIDX statdev_index, WORD) {
    TSL_PORT *p = &koqtsls_ctrl[port];
    if (debug_flag[DEBUG_SIMULATE_NETWORK]) {
        EnterCriticalSection(&p->cs_tx);
        print_message(port, statdev_index, "TX!", p->txbuffer, p->_tx_put);
        p->_tx_put = 0;
        LeaveCriticalSection(&p->cs_tx);
        return COMERR_OK;
    }
    EnterCriticalSection(&p->cs_tx);
    COMERR result = COMERR_OK;
    if (socket == NULL_SOCKET) {
        p->_tx_put = 0;
    } else {
        print_message(port, statdev_index, "TX", p->txbuffer, p->_tx_put);
        // Every client of the port is sent the frame in turn: one whose socket does not take
        // it at once is closed rather than waited for.
        result = server_send_whole(socket, p->txbuffer, static_cast<WORD>(p->_tx_put));
        if (result != COMERR_OK && koqtsls_debug())
            dbg_printf("\nKOQTSLS(%d,%d): ipa=0x%08lx TxErr=0x%02x ", port, socket,
                       static_cast<unsigned long>(TCPIPgetIPaddr(socket)),
                       static_cast<unsigned>(result));
        if (result == COMERR_OK)
            p->_tx_put = 0;
    }
    LeaveCriticalSection(&p->cs_tx);
    return result;
}

COMERR koqtsls_send(WORD port, SDVIDX statdev_index, WORD) {
    if (port >= MAX_KOQTSLSPORT)
        return COMERR_OK;
    TSL_PORT *p = &koqtsls_ctrl[port];
    koqtsls_port_lockw(port);
    EnterCriticalSection(&p->cs_tx);
    int count = p->_tx_put;
    LeaveCriticalSection(&p->cs_tx);
    if (count == 0) {
        koqtsls_port_unlockw(port);
        return COMERR_OK;
    }
    p->clients_no = 0;
    BOOL delivered = FALSE, offered = FALSE;
    COMERR last = COMERR_OK;
    EnterCriticalSection(&p->cs_socket_list);
    MEMIDX element = p->socket_list.start;
    LeaveCriticalSection(&p->cs_socket_list);
    while (element != NULL_QINDEX) {
        WORD socket = NULL_SOCKET;
        EnterCriticalSection(&p->cs_socket_list);
        MEMIDX next = queue_forward(&socket, element);
        LeaveCriticalSection(&p->cs_socket_list);
        p->clients_no++;
        offered = TRUE;
        EnterCriticalSection(&p->cs_tx);
        p->_tx_put = count; // every client gets the same bytes
        LeaveCriticalSection(&p->cs_tx);
        COMERR result = koqtsls_send1(port, socket, statdev_index, KOQTSLS_SEND_TIMEOUT);
        if (result == COMERR_OK) {
            delivered = TRUE;
        } else {
            last = result;
            DWORD address = TCPIPgetIPaddr(socket);
            if (koqtsls_debug())
                dbg_printf("\nkoqtsls_task[%d]: Removing socket:%d", port, socket);
            srvport_event(UIPDEVT_DEL_SRVPORT, port, statdev_index, address, socket);
            EnterCriticalSection(&p->cs_socket_list);
            unqueue(nullptr, element, &p->socket_list.start, &p->socket_list.end);
            LeaveCriticalSection(&p->cs_socket_list);
            koqtsls_uninstall(&socket);
            p->clients_no--;
        }
        element = next;
    }
    // A frame that reached nobody must not travel with the next display's frame.
    EnterCriticalSection(&p->cs_tx);
    p->_tx_put = 0;
    LeaveCriticalSection(&p->cs_tx);
    if (delivered && p->comled_handle != NULL_COMLED_HANDLE)
        comled_update(p->comled_handle, 4000);
    koqtsls_port_unlockw(port);
    return delivered || !offered ? COMERR_OK : last;
}

COMM_HANDLERS koqtsls_handlers() {
    return device_row_handlers(koqtsls_init, koqtsls_setup, koqtsls_remove, koqtsls_change_fnc);
}
