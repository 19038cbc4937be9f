// TSL over TCP connections the unit opens itself: the 3.1/4.0 client (rows 130 "KOQTSLC" and
// 140 "KOQPRD2") and the 5.0 client (row 155 "KOQTSL5C", DLE/STX wrapped by default). One
// design built for both: named ports, one socket per peer address shared by the displays that
// name it, and a port task running a four-state connection machine over the engine's queues and
// change window. Owns both drivers' port tables, socket stores, task and transmit paths.
#include <strings.h>

#include "cfg/cfgstore.h"
#include "comm/commvar.h"
#include "comm/devsetup.h"
#include "comm/ip/tcpip.h"
#include "comm/ports.h"
#include "exec/message.h"
#include "exec/report.h"
#include "exec/tick.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "net/changeover/changeover.h"
#include "net/net.h"
#include "statdev/dispatch.h"
#include "statdev/info.h"
#include "statdev/names.h"
#include "statdev/portreg.h"
#include "statdev/sdvqueue.h"
#include "statdev/statdev.h"
#include "tally/sdvtally.h"
#include "tally/tally.h"
#include "tally/task.h"
#include "util/bytetrace.h"
#include "util/snprintf.h"
#include "util/strings.h"
#include "var/named.h"
#include "var/optvar.h"
#include "writers/devlist.h"
#include "writers/koqnet_param.h"
#include "writers/objwalk.h"
#include "writers/rowhandlers.h"
#include "writers/tsl/tslfmt.h"
#include "writers/tsl/tsltcp.h"
#include "writers/xoverhold.h"

namespace {

constexpr int DEBUG_SIMULATE_NETWORK = 47;
constexpr int DEBUG_KOQNET = 19;
constexpr int DEBUG_VIP = 65;
constexpr int DEBUG_KOQTSLC = 147;
constexpr DWORD TSLC_LINK_TIMEOUT = 15000; // a new socket's link-monitor time-out
constexpr WORD TSLC_DEFAULT_COMLED = 3000;

// What differs between the two clients beyond the engine's table.
struct TSLC_CLIENT {
    const TSL_DRIVER *drv;
    BOOL v5;
    const char *tag;   // "KOQTSLC": messages and debug lines
    const char *lower; // "koqtslc"
    RW_SEMAPHORE *rws;
    OBJIDX *refresh_socket; // per port: the blank refresh's round-robin place
    BOOL *initialised;
    COMM_CHANGE_HDLR change_fnc; // the change slot registered for each port
};

TSL_DRIVER_STATE koqtslc_state, koqtsl5c_state;
RW_SEMAPHORE koqtslc_rws, koqtsl5c_rws;
OBJIDX koqtslc_refresh_socket[MAX_KOQTSLCPORT], koqtsl5c_refresh_socket[MAX_KOQTSL5CPORT];
BOOL koqtslc_initialised, koqtsl5c_initialised;

extern const TSLC_CLIENT tslc_client, tsl5c_client;

BOOL simulating() {
    return debug_flag[DEBUG_SIMULATE_NETWORK];
}

BOOL tslc_debug(const TSLC_CLIENT &c, WORD port) {
    if (c.v5)
        return debug_flag[DEBUG_KOQNET] || debug_flag[DEBUG_VIP];
    return debug_flag[DEBUG_KOQTSLC] &&
           (debug_index == -1 || debug_index == static_cast<int32_t>(port));
}

void print_message(const TSLC_CLIENT &c, WORD port, const char *text, const BYTE *buffer,
                   int length) {
    if (!tslc_debug(c, port))
        return;
    if (c.v5) {
        dbg_printf("\nKOQTSL5C[%d,%d] %s:", port, length, text);
        int header = length > 1 && buffer[0] == TSL5_DLE ? 14 : 12;
        for (int i = 0; i < length; i++) {
            if (i < header)
                dbg_printf("[%02X]", buffer[i]);
            else
                dbg_printf("%c", buffer[i] == ' ' ? '_' : buffer[i]);
        }
        return;
    }
    dbg_printf("\nKOQTSLC[%d] %s:", port, text);
    bytes_trace(buffer, length, [](int i, BYTE) { return i < 2 || i >= 18; });
}

void warn(const TSLC_CLIENT &c, const char *what) {
    char text[120];
    MySnprintf(text, sizeof text, "%s: %s", c.tag, what);
    report_error(ERR_WARNING, text);
}

BOOL socket_read(TSL_PORT *p, OBJIDX index, KOQTSLC_SOCKET *s) {
    if (p->obt_socket_name == 0xFFFF || index == 0xFFFF || !object_valid(p->obt_socket_name, index))
        return FALSE;
    object_read(p->obt_socket_name, index, s, sizeof *s, FALSE);
    return TRUE;
}

void socket_write(TSL_PORT *p, OBJIDX index, const KOQTSLC_SOCKET *s) {
    if (p->obt_socket_name == 0xFFFF || index == 0xFFFF) {
        report_error(ERR_SOFTWARE, "");
        return;
    }
    object_write(p->obt_socket_name, index, s, sizeof *s, FALSE);
}

// Calls fn(index, socket) for every socket of the port in creation order; fn returns FALSE to
// stop the walk. The socket is written back when fn returns with *write set.
template <typename F> void socket_walk(TSL_PORT *p, F fn) {
    objwalk_records<KOQTSLC_SOCKET>(
        p->obt_socket_name, fn,
        [&](OBJIDX index, const KOQTSLC_SOCKET &s) { socket_write(p, index, &s); });
}

int socket_count(TSL_PORT *p) {
    return p->obt_socket_name == 0xFFFF ? 0 : object_count(p->obt_socket_name);
}

BOOL sockets_in_use(TSL_PORT *p) {
    BOOL used = FALSE;
    socket_walk(p, [&](OBJIDX, KOQTSLC_SOCKET &s, BOOL &) {
        used = s.usage > 0;
        return !used;
    });
    return used;
}

// The link-monitor time-out of QRTL ports: longer with more ports, since groups refresh in turn.
DWORD qrtl_timeout() {
    return static_cast<DWORD>(koqtslc_port_count / 5) * 1000 + 4000;
}

BOOL is_qrtl(const TSLC_CLIENT &c, const TSL_PORT *p) {
    return !c.v5 && p->subtype == TSLCST_QRTL;
}

void port_lockw(const TSLC_CLIENT &c, WORD port) {
    rws_lockw(&c.drv->ports[port].port_rws);
}
void port_unlockw(const TSLC_CLIENT &c, WORD port) {
    rws_unlockw(&c.drv->ports[port].port_rws);
}

BOOL valid_address(DWORD address) {
    return address != 0 && address != 0xFFFFFFFF;
}

// ---- Sockets ----

BOOL client_install(const TSLC_CLIENT &c, WORD port, KOQTSLC_SOCKET *s) {
    if (simulating()) {
        s->socket = 2;
        return TRUE;
    }
    TSL_PORT *p = &c.drv->ports[port];
    char address[40];
    MySnprintf(address, sizeof address, "%d.%d.%d.%d:%d", (s->ip_address >> 24) & 0xFF,
               (s->ip_address >> 16) & 0xFF, (s->ip_address >> 8) & 0xFF, s->ip_address & 0xFF,
               p->ip_port);
    WORD handle = NULL_SOCKET;
    COMERR result =
        _TCPIPInstall(0, address, nullptr, 0, CLIENT_MODE, &handle, 250, TRUE, __FILE__, __LINE__);
    s->socket = result == COMERR_OK ? handle : NULL_SOCKET;
    return result == COMERR_OK;
}

BOOL client_uninstall(const TSLC_CLIENT &, WORD, KOQTSLC_SOCKET *s) {
    if (!simulating() && s->socket != NULL_SOCKET)
        _TCPIPUninstall(s->socket, __FILE__, __LINE__);
    s->socket = NULL_SOCKET;
    return TRUE;
}

// ---- Transmit ----

WORD client_buffer_write(const TSLC_CLIENT &c, WORD port, const char *buffer, WORD length) {
    if (port >= c.drv->port_count)
        return 0;
    if (simulating())
        return length;
    TSL_PORT *p = &c.drv->ports[port];
    if (length == 0 || buffer == nullptr)
        return 0;
    EnterCriticalSection(&p->cs_tx);
    if (p->_tx_put + length >= TSL_TXBUFFER_SIZE) {
        LeaveCriticalSection(&p->cs_tx);
        char text[60];
        MySnprintf(text, sizeof text, "%s tx buffer overflow !", c.tag);
        report_error(ERR_SOFTWARE, text);
        return 0;
    }
    memcpy(p->txbuffer + p->_tx_put, buffer, length);
    p->_tx_put += length;
    LeaveCriticalSection(&p->cs_tx);
    return length;
}

void buffer_empty(TSL_PORT *p) {
    EnterCriticalSection(&p->cs_tx);
    p->_tx_put = 0;
    LeaveCriticalSection(&p->cs_tx);
}

// Writes what is buffered to one socket, leaving the buffer empty.
COMERR client_send3(const TSLC_CLIENT &c, WORD port, WORD socket, WORD timeout) {
    TSL_PORT *p = &c.drv->ports[port];
    EnterCriticalSection(&p->cs_tx);
    COMERR result = COMERR_OK;
    if (simulating()) {
        print_message(c, port, "TX!", p->txbuffer, p->_tx_put);
    } else if (p->_tx_put > 0 && socket != NULL_SOCKET) {
        print_message(c, port, "TX", p->txbuffer, p->_tx_put);
        WORD total = static_cast<WORD>(p->_tx_put), done = 0;
        while (done < total) {
            WORD n = static_cast<WORD>(total - done);
            result = TCPIPSendBuffer(socket, p->txbuffer + done, &n, timeout);
            if (result == COMERR_OK && n == 0)
                result = COMERR_GENERAL;
            if (result != COMERR_OK) {
                if (tslc_debug(c, port))
                    dbg_printf("\n%s(%d,%d): ipa=0x%08lx TxErr=0x%02x ", c.tag, port, socket,
                               static_cast<unsigned long>(TCPIPgetIPaddr(socket)),
                               static_cast<unsigned>(result));
                break;
            }
            done = static_cast<WORD>(done + n);
        }
    }
    p->_tx_put = 0;
    LeaveCriticalSection(&p->cs_tx);
    return result;
}

// A failed socket is taken offline: its link drops at once and the port's offline countdown
// starts; a good one renews its link.
void send_result(const TSLC_CLIENT &c, WORD port, OBJIDX index, KOQTSLC_SOCKET &s, COMERR result,
                 int place) {
    TSL_PORT *p = &c.drv->ports[port];
    if (result != COMERR_OK) {
        s.offline = TRUE;
        if (s.comled_handle != NULL_COMLED_HANDLE)
            comled_update(s.comled_handle, 1);
        if (tslc_debug(c, port))
            dbg_printf("\n%s(%d): %s offline (%d) ", c.tag, port,
                       TCPIPgetHostname(s.socket) ? TCPIPgetHostname(s.socket) : "", place);
        // Only the flag goes back: s was read before the send, and a display bound meanwhile
        // has changed the socket's count.
        port_lockw(c, port);
        KOQTSLC_SOCKET now;
        if (socket_read(p, index, &now)) {
            now.offline = TRUE;
            socket_write(p, index, &now);
        }
        port_unlockw(c, port);
        if (p->offline == 0) {
            p->offline = TSLC_OFFLINE_TIME;
            exec_elapsed_time(&p->offline_gtick);
        }
    } else if (s.comled_handle != NULL_COMLED_HANDLE && p->comled_timeout >= 500) {
        comled_update(s.comled_handle, static_cast<int32_t>(p->comled_timeout));
    }
}

// Every socket of the port gets the same buffered bytes (offline ones skipped on request).
COMERR client_send2(const TSLC_CLIENT &c, WORD port, WORD timeout, BOOL check_offline) {
    TSL_PORT *p = &c.drv->ports[port];
    EnterCriticalSection(&p->cs_tx);
    int count = p->_tx_put;
    LeaveCriticalSection(&p->cs_tx);
    socket_walk(p, [&](OBJIDX index, KOQTSLC_SOCKET &s, BOOL &) {
        if (check_offline && s.offline)
            return TRUE;
        if (s.socket == NULL_SOCKET) {
            if (tslc_debug(c, port))
                dbg_printf("\n%s(%d) NULL socket (1) ", c.tag, port);
            return TRUE;
        }
        EnterCriticalSection(&p->cs_tx);
        p->_tx_put = count;
        LeaveCriticalSection(&p->cs_tx);
        send_result(c, port, index, s, client_send3(c, port, s.socket, timeout), 2);
        return TRUE;
    });
    buffer_empty(p);
    return COMERR_OK;
}

COMERR client_send1(const TSLC_CLIENT &c, WORD port, SDVIDX statdev_index, WORD timeout,
                    BOOL check_offline) {
    TSL_PORT *p = &c.drv->ports[port];
    EnterCriticalSection(&p->cs_tx);
    int count = p->_tx_put;
    LeaveCriticalSection(&p->cs_tx);
    if (count == 0 && !simulating())
        return COMERR_OK;
    if (statdev_index == NULL_SDVIDX)
        return client_send2(c, port, timeout, check_offline);
    if (statdev_info_get(statdev_index, KOQTSLCINFO_VALID, nullptr) == TSLC_SIGNATURE) {
        OBJIDX index = statdev_info_get(statdev_index, KOQTSLCINFO_SOCK, nullptr);
        KOQTSLC_SOCKET s;
        if (socket_read(p, index, &s) && !s.offline) {
            if (s.socket == NULL_SOCKET) {
                if (tslc_debug(c, port))
                    dbg_printf("\n%s(%d) sdv=%d NULL socket (2)", c.tag, port, statdev_index);
            } else {
                send_result(c, port, index, s, client_send3(c, port, s.socket, timeout), 3);
            }
        }
    }
    buffer_empty(p);
    return COMERR_OK;
}

COMERR client_send(const TSLC_CLIENT &c, WORD port, SDVIDX statdev_index, WORD timeout,
                   BOOL check_offline) {
    if (port >= c.drv->port_count)
        return COMERR_OK;
    if (statdev_index == NULL_SDVIDX || SDVALLOC_GET_DEVICE(statdev_index) == SDVALLOC_DEVICE_MASK)
        return client_send2(c, port, timeout, check_offline);
    return client_send1(c, port, statdev_index, timeout, check_offline);
}

COMERR client_send4(const TSLC_CLIENT &c, WORD port, OBJIDX index, WORD timeout) {
    if (port >= c.drv->port_count)
        return 0x20000;
    TSL_PORT *p = &c.drv->ports[port];
    KOQTSLC_SOCKET s;
    if (!socket_read(p, index, &s) || s.offline || s.socket == NULL_SOCKET) {
        buffer_empty(p);
        return 0x20000;
    }
    send_result(c, port, index, s, client_send3(c, port, s.socket, timeout), 1);
    buffer_empty(p);
    return COMERR_OK;
}

// The reset frame (address 127, no tallies, empty text) or a blank frame for one display.
WORD reset_frame(const TSLC_CLIENT &c, const TSL_PORT *p, char *buffer) {
    buffer[0] = '\0';
    return c.v5 ? tsl5c_form_cmd3(127, buffer, 0, 0, 0, p->option)
                : tsl_form_cmd3(127, buffer, 0, 0, 0, 0, p->version);
}

WORD blank_frame(const TSLC_CLIENT &c, const TSL_PORT *p, SDVIDX statdev_index, char *buffer) {
    buffer[0] = '\0';
    return c.v5 ? tsl5c_form_cmd2(statdev_index, buffer, 0, 0, 0, p->option)
                : tsl_form_cmd2(statdev_index, buffer, 0, 0, 0, 0, p->version);
}

// ---- Ports ----

void port_record_reset(const TSLC_CLIENT &c, TSL_PORT *p) {
    p->_task_state = TASK_INACTIVE;
    p->port_intensity = 255;
    p->obt_socket_name = 0xFFFF;
    p->comled_timeout = 0;
    p->_watchdog_handle = 0xFFFF;
    p->offline = 0;
    p->ip_port = 0;
    p->buddy_logic_enable = FALSE;
    p->version = 4;
    p->port_name[0] = '\0';
    p->device_model = NUM_DEVICE_MODEL;
    SDVALLOC_SET_NULL(p->sdvalloc_port);
    p->subtype = TSLCST_NONE;
    p->wrapper = FALSE;
    p->option = c.v5 ? TSL5_USE_WRAPPER : 0;
    p->round.last_group = 0xFFFF;
    p->round.refresh_cycle = 0;
    p->round.last_device = NULL_SDVIDX;
}

BOOL client_init(const TSLC_CLIENT &c) {
    // Rows 130 and 140 share the 3.1/4.0 client; the second row's init finds it ready.
    if (*c.initialised)
        return TRUE;
    rws_init(c.rws, c.lower, 32);
    if (!tsl_engine_init(*c.drv))
        return FALSE;
    for (WORD i = 0; i < c.drv->port_count; i++) {
        port_record_reset(c, &c.drv->ports[i]);
        c.refresh_socket[i] = 0xFFFF;
    }
    if (!c.v5) {
        koqtslc_port_count = 0;
        koqtslc_global_tx_count = 0;
    }
    koqtslc_background_refresh = TSLC_DEFAULT_REFRESH_TIME;
    *c.initialised = TRUE;
    return TRUE;
}

// Opens every socket of the port; registers the changeover watchdog entry.
void client_port_setup(const TSLC_CLIENT &c, WORD port) {
    TSL_PORT *p = &c.drv->ports[port];
    port_lockw(c, port);
    socket_walk(p, [&](OBJIDX, KOQTSLC_SOCKET &s, BOOL &write) {
        client_install(c, port, &s);
        write = TRUE;
        return TRUE;
    });
    if (p->_watchdog_handle == 0xFFFF)
        p->_watchdog_handle = xover_watchdog_register(c.v5 ? "KOQTSL5C" : "KOQTSLC");
    port_unlockw(c, port);
}

// Releases a port whose last display and socket are gone: queues, sockets, socket store,
// watchdog entry, queue users and name, so that its slot is handed out once and a later port
// of the name starts afresh. The caller holds the status-device port lock.
void client_port_remove(const TSLC_CLIENT &c, WORD port) {
    TSL_PORT *p = &c.drv->ports[port];
    port_lockw(c, port);
    tsl_port_queues_drop(*c.drv, port);
    socket_walk(p, [&](OBJIDX, KOQTSLC_SOCKET &s, BOOL &write) {
        s.usage = 0;
        if (s.comled_handle != NULL_COMLED_HANDLE)
            comled_unregister(s.comled_handle);
        s.comled_handle = NULL_COMLED_HANDLE;
        client_uninstall(c, port, &s);
        write = TRUE;
        return TRUE;
    });
    if (p->_watchdog_handle != 0xFFFF)
        xover_watchdog_unregister(p->_watchdog_handle);
    if (p->obt_socket_name != 0xFFFF)
        object_type_delete2(p->obt_socket_name);
    comm_change_unregister2(p->device_model, port, c.change_fnc);
    tsl_queue_users_free(*c.drv, port);
    port_record_reset(c, p);
    c.refresh_socket[port] = 0xFFFF;
    tsl_port_release(*c.drv, port);
    port_unlockw(c, port);
}

// ---- Binding ----

// One more use of a socket of the port's store. Under the port's lock: the port task writes
// its sockets back whole, and would otherwise put back the count it read before.
void usage_add(const TSLC_CLIENT &c, WORD port, OBJIDX socket) {
    TSL_PORT *p = &c.drv->ports[port];
    KOQTSLC_SOCKET s;
    port_lockw(c, port);
    if (socket_read(p, socket, &s)) {
        if (++s.usage > TSLC_MAX_SOCKET_USAGE)
            report_error(ERR_SOFTWARE, "socket usage error");
        socket_write(p, socket, &s);
    }
    port_unlockw(c, port);
}

// Moves one use from socket `from` of from_port to socket `to` of to_port.
void usage_move(const TSLC_CLIENT &c, WORD from_port, OBJIDX from, WORD to_port, OBJIDX to) {
    TSL_PORT *p = &c.drv->ports[from_port];
    KOQTSLC_SOCKET s;
    port_lockw(c, from_port);
    if (socket_read(p, from, &s)) {
        if (s.usage <= 0)
            report_error(ERR_SOFTWARE, "socket usage error");
        else if (--s.usage == 0)
            s.change = TRUE;
        socket_write(p, from, &s);
    }
    port_unlockw(c, from_port);
    usage_add(c, to_port, to);
}

// Pairs a 5.0 display with the first other display of the port that has its identity.
void pair(const TSLC_CLIENT &c, WORD port, SDVIDX sdv) {
    TSL_PORT *p = &c.drv->ports[port];
    statdev_info_dw_set(sdv, KOQTSLCINFO_DW_BUDDY, NULL_SDVIDX);
    WORD id = statdev_get_id(sdv);
    devlist_walk(p->sdv_queue_user[SDVQ_USER_DEVL], p->device_list, [&](SDVIDX other) {
        if (other == sdv || statdev_get_id(other) != id)
            return TRUE;
        statdev_info_dw_set(sdv, KOQTSLCINFO_DW_BUDDY, other);
        statdev_info_dw_set(other, KOQTSLCINFO_DW_BUDDY, sdv);
        return FALSE;
    });
}

BOOL start_task(const TSLC_CLIENT &c, WORD port);

BOOL client_setup(const TSLC_CLIENT &c, DWORD address, WORD device_model, SDVIDX sdv) {
    const TSL_DRIVER &drv = *c.drv;
    if (!valid_address(address)) {
        report_error(ERR_WARNING, "Invalid IP address - setup ignored");
        return FALSE;
    }
    char socket_name[TSL_PORT_NAME_SIZE + 1] = {};
    char port_name[TSL_PORT_NAME_SIZE + 1] = {};
    if (!statdev_name_extract(sdv, socket_name, TSL_PORT_NAME_SIZE, port_name, TSL_PORT_NAME_SIZE,
                              drv.default_port_name))
        return FALSE;

    rws_lockw(c.rws);
    // Rebinding: the words of a bound display must name a port, element and socket. Checked
    // before a port is taken, so that a refused display leaves no port behind.
    BOOL bound = statdev_info_get(sdv, KOQTSLCINFO_VALID, nullptr) == TSLC_SIGNATURE;
    WORD old_port = statdev_info_get(sdv, KOQTSLCINFO_PORT, nullptr);
    MEMIDX old_element = statdev_info_get(sdv, KOQTSLCINFO_DQLOC, nullptr);
    OBJIDX old_socket = statdev_info_get(sdv, KOQTSLCINFO_SOCK, nullptr);
    if (bound && (old_port >= drv.port_count || old_element == 0xFFFF || old_socket == 0xFFFF)) {
        rws_unlockw(c.rws);
        char text[100];
        MySnprintf(text, sizeof text, "unexpected binding words %d,%d,%d", old_port, old_element,
                   old_socket);
        warn(c, text);
        return FALSE;
    }
    BOOL created = FALSE;
    WORD port = tsl_port_take(drv, port_name, &created);
    if (port >= drv.port_count) {
        rws_unlockw(c.rws);
        char text[100];
        MySnprintf(text, sizeof text, "Too many %s ports Installed (%s)", c.tag, port_name);
        report_error(ERR_WARNING, text);
        return FALSE;
    }
    TSL_PORT *p = &drv.ports[port];
    if (created) {
        port_lockw(c, port);
        p->obt_socket_name =
            object_type_create(4, sizeof(KOQTSLC_SOCKET), TSL_PORT_NAME_SIZE, TRUE);
        DWORD own_address = 0;
        WORD own_port = 0;
        statdev_get_netinfo(sdv, &own_address, &own_port);
        p->ip_port = own_port != 0 ? own_port : comm_get_device_ipport(device_model, sdv);
        strncopy(p->port_name, port_name, TSL_PORT_NAME_SIZE - 1);
        if (!c.v5)
            koqtslc_port_count++;
        tsl_queue_users_alloc(drv, port);
        port_unlockw(c, port);
    }
    if (p->obt_socket_name == 0xFFFF) {
        rws_unlockw(c.rws);
        warn(c, "port without a socket store");
        return FALSE;
    }
    // The displays of one port come from one store port.
    if (!SDVIDX_IS_NULL_PORT(p->sdvalloc_port) &&
        SDVALLOC_GET_PORT(p->sdvalloc_port) != SDVALLOC_GET_PORT(sdv)) {
        rws_unlockw(c.rws);
        warn(c, "Invalid sdvalloc port");
        return FALSE;
    }
    p->sdvalloc_port = (sdv & ~SDVALLOC_DEVICE_MASK) | NULL_SDVIDX_DEVICE;
    p->buddy_logic_enable = FALSE;
    p->device_model = device_model;
    statdev_port_idx_register(sdv, port);
    if (c.v5) {
        p->option = TSL5_USE_WRAPPER;
        tsl_option_check(&p->version, &p->buddy_logic_enable, &p->option, p->port_name);
    } else {
        koqtslc_subtype(port, p->port_name);
    }

    OBJIDX socket = object_find(p->obt_socket_name, socket_name);
    if (socket == 0xFFFF) {
        if (tslc_debug(c, port))
            dbg_printf("(new socket) ");
        KOQTSLC_SOCKET s = {};
        s.socket = NULL_SOCKET;
        s.change = TRUE;
        s.ip_address = address;
        s.usage = 0;
        s.offline = FALSE;
        s.device_index = sdv;
        s.comled_handle = comled_register4(device_model, 0, TSLC_LINK_TIMEOUT, address, 0, sdv);
        socket = object_create2(p->obt_socket_name, socket_name, &s);
        if (socket == 0xFFFF) {
            if (s.comled_handle != NULL_COMLED_HANDLE)
                comled_unregister(s.comled_handle);
            rws_unlockw(c.rws);
            warn(c, "socket store full");
            return FALSE;
        }
    }

    WORD user = p->sdv_queue_user[SDVQ_USER_DEVL];
    if (!bound) {
        usage_add(c, port, socket);
        port_lockw(c, port);
        queueSDV_after(user, sdv, p->device_list.end, &p->device_list);
        statdev_info_set(sdv, KOQTSLCINFO_DQLOC, p->device_list.end);
        port_unlockw(c, port);
    } else if (old_port != port || old_socket != socket) {
        TSL_PORT *op = &drv.ports[old_port];
        usage_move(c, old_port, old_socket, port, socket);
        if (old_port != port) {
            port_lockw(c, old_port);
            unqueueSDV(op->sdv_queue_user[SDVQ_USER_DEVL], nullptr, old_element, &op->device_list);
            port_unlockw(c, old_port);
            port_lockw(c, port);
            queueSDV_after(user, sdv, p->device_list.end, &p->device_list);
            statdev_info_set(sdv, KOQTSLCINFO_DQLOC, p->device_list.end);
            port_unlockw(c, port);
        }
    }
    statdev_info_dw_set(sdv, KOQTSLCINFO_DW_BUDDY, NULL_SDVIDX);
    if (c.v5 && p->buddy_logic_enable) {
        port_lockw(c, port);
        pair(c, port, sdv);
        port_unlockw(c, port);
    }
    statdev_info_set(sdv, KOQTSLCINFO_VALID, TSLC_SIGNATURE);
    statdev_info_set(sdv, KOQTSLCINFO_SOCK, socket);
    statdev_info_set(sdv, KOQTSLCINFO_PORT, port);

    if (p->task_no == NULL_TASK) {
        if (tslc_debug(c, port))
            dbg_printf("(new task)");
        comm_change_register2(device_model, port, c.change_fnc);
        p->_watchdog_handle = 0xFFFF;
        start_task(c, port);
    }
    rws_unlockw(c.rws);
    tsl_new_post(drv, sdv);
    return TRUE;
}

BOOL client_remove(const TSLC_CLIENT &c, SDVIDX sdv) {
    const TSL_DRIVER &drv = *c.drv;
    rws_lockw(c.rws);
    WORD valid = statdev_info_get(sdv, KOQTSLCINFO_VALID, nullptr);
    WORD port = statdev_info_get(sdv, KOQTSLCINFO_PORT, nullptr);
    MEMIDX element = statdev_info_get(sdv, KOQTSLCINFO_DQLOC, nullptr);
    OBJIDX socket = statdev_info_get(sdv, KOQTSLCINFO_SOCK, nullptr);
    if (valid != TSLC_SIGNATURE || port >= drv.port_count || element == 0xFFFF ||
        socket == 0xFFFF) {
        rws_unlockw(c.rws);
        warn(c, "removal of a display that is not bound ignored");
        return TRUE;
    }
    TSL_PORT *p = &drv.ports[port];
    port_lockw(c, port);
    WORD user = p->sdv_queue_user[SDVQ_USER_DEVL];
    unqueueSDV(user, nullptr, element, &p->device_list);
    devlist_walk(user, p->device_list, [&](SDVIDX other) {
        if (statdev_info_dw_get(other, KOQTSLCINFO_DW_BUDDY, nullptr) != sdv)
            return TRUE;
        statdev_info_dw_set(other, KOQTSLCINFO_DW_BUDDY, NULL_SDVIDX);
        return FALSE;
    });
    KOQTSLC_SOCKET s;
    if (socket_read(p, socket, &s)) {
        if (s.usage <= 0)
            report_error(ERR_SOFTWARE, "socket usage error");
        else
            s.usage--;
        s.change = TRUE;
        if (s.usage <= 0) {
            if (s.comled_handle != NULL_COMLED_HANDLE)
                comled_unregister(s.comled_handle);
            s.comled_handle = NULL_COMLED_HANDLE;
            client_uninstall(c, port, &s);
            socket_write(p, socket, &s);
            object_delete_by_index(p->obt_socket_name, socket);
            if (c.refresh_socket[port] == socket)
                c.refresh_socket[port] = 0xFFFF;
        } else {
            socket_write(p, socket, &s);
        }
    }
    port_unlockw(c, port);
    statdev_info_set(sdv, KOQTSLCINFO_PORT, NULL_KOQTSLC_PORT);
    statdev_info_set(sdv, KOQTSLCINFO_DQLOC, 0xFFFF);
    statdev_info_set(sdv, KOQTSLCINFO_SOCK, 0xFFFF);
    statdev_info_set(sdv, KOQTSLCINFO_VALID, 0);
    rws_unlockw(c.rws);
    return TRUE;
}

// ---- Evaluation ----

void single_evaluate(const TSLC_CLIENT &c, WORD port, SDVIDX sdv) {
    if ((__tally_single(sdv, nullptr, __FILE__, __LINE__) & 0xFFFF) != 0) {
        tsl_change_post(*c.drv, sdv);
        tally_sdr_update_request(sdv);
    }
    (void)port;
}

void client_evaluate(const TSLC_CLIENT &c, WORD port) {
    TSL_PORT *p = &c.drv->ports[port];
    EnterCriticalSection(&p->cs_evaluate);
    BOOL request = p->evaluation_request;
    p->evaluation_request = FALSE;
    LeaveCriticalSection(&p->cs_evaluate);
    if (!request || tally_queue_logic_enable)
        return;
    port_lockw(c, port);
    devlist_walk(p->sdv_queue_user[SDVQ_USER_DEVL], p->device_list, [&](SDVIDX sdv) {
        single_evaluate(c, port, sdv);
        return TRUE;
    });
    port_unlockw(c, port);
}

// Queues a display once on the port's evaluation list, worked off at the end of the next reset.
void evaluation_list_add(TSL_PORT *p, SDVIDX sdv) {
    EnterCriticalSection(&p->cs_evaluate);
    WORD user = p->sdv_queue_user[SDVQ_USER_EVAL_KOQ];
    if (user != TSL_NO_QUEUE_USER) {
        queueSDV_lockw(user);
        queueSDV_after(user, sdv, p->evaluation_list.end, &p->evaluation_list);
        queueSDV_unlockw(user);
    }
    LeaveCriticalSection(&p->cs_evaluate);
}

BOOL client_evaluation_request(const TSLC_CLIENT &c, SDVIDX sdv) {
    WORD port = tsl_get_port(*c.drv, sdv);
    if (port >= c.drv->port_count) {
        if (!c.v5 && tslc_debug(c, 0))
            dbg_printf("(port range error %d,%d) ", port, sdv);
        return TRUE;
    }
    TSL_PORT *p = &c.drv->ports[port];
    if (p->task_no == NULL_TASK)
        return TRUE;
    if (SDVALLOC_GET_PORT(sdv) != SDVALLOC_GET_PORT(p->sdvalloc_port)) {
        warn(c, "evaluation request of a display from another store port ignored");
        return TRUE;
    }
    if (p->_task_state != TASK_NORMAL) {
        // Kept for the end of the port's reset, which evaluates it before the port's full
        // send: refused, it would come back only with the tally engine's next retry, and the
        // display would show an empty text for as long.
        if (tslc_debug(c, port))
            dbg_printf("\n%s-%d evaluation queued %s ", __FILE__, __LINE__,
                       "task_state != TASK_NORMAL");
        evaluation_list_add(p, sdv);
        return TRUE;
    }
    DWORD datum = sdv;
    exec_message_send(p->task_no, EXECMSG_DEVICE_UPDATE, &datum, sizeof datum);
    MAILBOX_DATA none = {};
    exec_mailbox_post(&none, &p->rdy);
    return TRUE;
}

// ---- The port task ----

void output(const TSLC_CLIENT &c, WORD port, SDVIDX sdv) {
    c.drv->ports[port].round.last_device = sdv;
    if (writer_send_held(sdv))
        return;
    tsl_output(*c.drv, port, sdv);
}

void state_inactive(const TSLC_CLIENT &c, WORD port, BOOL active, BOOL &remembered) {
    TSL_PORT *p = &c.drv->ports[port];
    port_lockw(c, port);
    if (!active) {
        socket_walk(p, [&](OBJIDX, KOQTSLC_SOCKET &s, BOOL &write) {
            if (s.usage <= 0)
                return TRUE;
            if (s.comled_handle != NULL_COMLED_HANDLE)
                comled_unregister(s.comled_handle);
            s.comled_handle = NULL_COMLED_HANDLE;
            if (s.socket != NULL_SOCKET)
                client_uninstall(c, port, &s);
            write = TRUE;
            tsl_sleep(500);
            return TRUE;
        });
    } else {
        BOOL all_opened = TRUE;
        DWORD timeout = p->comled_timeout != 0 ? p->comled_timeout
                        : is_qrtl(c, p)        ? qrtl_timeout()
                                               : TSLC_DEFAULT_COMLED;
        socket_walk(p, [&](OBJIDX, KOQTSLC_SOCKET &s, BOOL &write) {
            if (s.socket != NULL_SOCKET) {
                client_uninstall(c, port, &s);
                tsl_sleep(500);
            }
            if (!client_install(c, port, &s)) {
                s.socket = NULL_SOCKET;
                all_opened = FALSE;
            } else if (s.comled_handle == NULL_COMLED_HANDLE) {
                s.comled_handle =
                    comled_register4(p->device_model, 0, timeout, s.ip_address, 0, s.device_index);
            }
            write = TRUE;
            return TRUE;
        });
        if (all_opened)
            p->_task_state = TASK_RESET;
        // Changes were only queued while standby: every display is evaluated again before the
        // reset's full send, which then holds each one that reads a router still silent.
        devlist_walk(p->sdv_queue_user[SDVQ_USER_DEVL], p->device_list, [&](SDVIDX sdv) {
            evaluation_list_add(p, sdv);
            return TRUE;
        });
    }
    remembered = active;
    port_unlockw(c, port);
    if (!active)
        tsl_sleep(250);
}

// TRUE when the round goes on in TASK_RESET.
BOOL state_restart(const TSLC_CLIENT &c, WORD port) {
    TSL_PORT *p = &c.drv->ports[port];
    p->comled_timeout = is_qrtl(c, p) ? qrtl_timeout() : koqtslc_background_refresh + 2000;
    BOOL all_opened = TRUE;
    port_lockw(c, port);
    socket_walk(p, [&](OBJIDX, KOQTSLC_SOCKET &s, BOOL &write) {
        if (!s.change)
            return TRUE;
        if (s.socket != NULL_SOCKET) {
            client_uninstall(c, port, &s);
            tsl_sleep(500);
        }
        if (s.usage > 0) {
            if (client_install(c, port, &s)) {
                s.change = FALSE;
            } else {
                s.socket = NULL_SOCKET;
                all_opened = FALSE;
            }
        } else {
            if (tslc_debug(c, port))
                dbg_printf("\n%s(%d,%d): unused socket removed ", c.tag, port, s.socket);
            s.socket = NULL_SOCKET;
            s.offline = FALSE;
            s.change = FALSE;
        }
        write = TRUE;
        return TRUE;
    });
    port_unlockw(c, port);
    if (!all_opened) {
        tsl_sleep(1000);
        return FALSE;
    }
    p->_task_state = TASK_RESET;
    return TRUE;
}

// Requests sent to the task while the port still ran normally wait in its message queue: they
// join the evaluation list, which is then worked off, each display of the port evaluated once.
void pending_evaluations_run(const TSLC_CLIENT &c, WORD port) {
    TSL_PORT *p = &c.drv->ports[port];
    for (;;) {
        WORD type = 0;
        DWORD body = 0;
        if (exec_message_pend2(p->task_no, &type, &body, sizeof body, -1, nullptr, 0, nullptr) !=
            EXEC_RET_MAILBOX_FULL)
            break;
        if (type == EXECMSG_DEVICE_UPDATE)
            evaluation_list_add(p, static_cast<SDVIDX>(body));
    }
    for (;;) {
        SDVIDX sdv = NULL_SDVIDX;
        EnterCriticalSection(&p->cs_evaluate);
        WORD user = p->sdv_queue_user[SDVQ_USER_EVAL_KOQ];
        BOOL taken = FALSE;
        if (user != TSL_NO_QUEUE_USER) {
            queueSDV_lockw(user);
            taken = p->evaluation_list.start != NULL_QINDEX &&
                    unqueueSDV(user, &sdv, p->evaluation_list.start, &p->evaluation_list);
            queueSDV_unlockw(user);
        }
        LeaveCriticalSection(&p->cs_evaluate);
        if (!taken)
            return;
        // A display unbound or moved to another port meanwhile is not this port's to evaluate.
        if (tsl_get_port(*c.drv, sdv) == port)
            single_evaluate(c, port, sdv);
    }
}

// Empties the changed and new queues: the port's full send carries their displays.
void sent_queues_drop(TSL_PORT *p) {
    EnterCriticalSection(&p->cs_direct_text);
    EnterCriticalSection(&p->cs_changed_koq);
    WORD user = p->sdv_queue_user[SDVQ_USER_CHGD_KOQ];
    while (user != TSL_NO_QUEUE_USER && p->changed_koq.start != NULL_QINDEX &&
           unqueueSDV(user, nullptr, p->changed_koq.start, &p->changed_koq)) {
    }
    LeaveCriticalSection(&p->cs_changed_koq);
    LeaveCriticalSection(&p->cs_direct_text);
    EnterCriticalSection(&p->cs_new_koq);
    user = p->sdv_queue_user[SDVQ_USER_NEW_KOQ];
    while (user != TSL_NO_QUEUE_USER && p->new_koq.start != NULL_QINDEX &&
           unqueueSDV(user, nullptr, p->new_koq.start, &p->new_koq)) {
    }
    LeaveCriticalSection(&p->cs_new_koq);
}

void state_reset(const TSLC_CLIENT &c, WORD port) {
    TSL_PORT *p = &c.drv->ports[port];
    p->comled_timeout = 10000;
    if (tslc_debug(c, port))
        dbg_printf("\n%s reset TCPIP port %d !", c.lower, port);
    if (p->device_list.start == NULL_QINDEX) {
        tsl_sleep(1000);
        return;
    }
    port_lockw(c, port);
    socket_walk(p, [&](OBJIDX, KOQTSLC_SOCKET &s, BOOL &write) {
        if (s.change) {
            p->_task_state = TASK_RESTART;
            return FALSE;
        }
        if (s.usage > 0 && s.socket == NULL_SOCKET && valid_address(s.ip_address)) {
            p->_task_state = TASK_RESTART;
            s.change = TRUE;
        } else {
            s.offline = FALSE;
        }
        write = TRUE;
        return TRUE;
    });
    port_unlockw(c, port);
    if (p->_task_state != TASK_RESET) {
        tsl_sleep(100);
        return;
    }
    port_lockw(c, port);
    if (!simulating())
        socket_walk(p, [&](OBJIDX, KOQTSLC_SOCKET &s, BOOL &) {
            if (s.socket != NULL_SOCKET)
                TCPIPReset(s.socket);
            return TRUE;
        });
    port_unlockw(c, port);
    for (WORD timeout : {500, 1000}) {
        char frame[TSL_FRAME_BUFFER_SIZE];
        WORD length = reset_frame(c, p, frame);
        client_buffer_write(c, port, frame, length);
        client_send2(c, port, timeout, FALSE);
    }
    // What was asked while the port could not send is evaluated now, so that the full send
    // below carries every text; the single sends waiting for the port are superseded by it.
    pending_evaluations_run(c, port);
    port_lockw(c, port);
    sent_queues_drop(p);
    devlist_walk(p->sdv_queue_user[SDVQ_USER_DEVL], p->device_list, [&](SDVIDX sdv) {
        output(c, port, sdv);
        return TRUE;
    });
    BOOL empty = p->device_list.start == NULL_QINDEX;
    port_unlockw(c, port);
    if (empty) {
        tsl_sleep(100);
        return;
    }
    if (tslc_debug(c, port))
        dbg_printf("\n%s init done ", c.lower);
    tsl_window_restart(p);
    p->round.wait = TSLC_ROUND_WAIT;
    p->_task_state = TASK_NORMAL;
}

BOOL refresh_due(const TSLC_CLIENT &c, WORD port) {
    TSL_PORT *p = &c.drv->ports[port];
    LONG elapsed = tsl_window_update(p);
    if (!is_qrtl(c, p)) {
        if (p->holdoff_time == 0 && elapsed >= koqtslc_background_refresh) {
            tsl_window_restart(p);
            return TRUE;
        }
        return FALSE;
    }
    WORD groups = koqtslc_refresh_groups();
    if (koqtslc_qrtl_leader(port)) {
        if (p->holdoff_time == 0 && elapsed >= koqtslc_background_refresh) {
            koqtslc_global_tx_count = static_cast<WORD>((koqtslc_global_tx_count + 1) % groups);
            tsl_window_restart(p);
        }
    } else {
        tsl_window_restart(p);
    }
    WORD counter = koqtslc_global_tx_count;
    if (counter == p->round.last_group)
        return FALSE;
    p->round.last_group = counter;
    return counter == port / 5;
}

void background_refresh(const TSLC_CLIENT &c, WORD port) {
    TSL_PORT *p = &c.drv->ports[port];
    p->round.wait = TSLC_ROUND_WAIT;
    port_lockw(c, port);
    if (!c.v5 && tslc_debug(c, port))
        dbg_printf("\nKOQTSLC(%d): subt=%d holdoff=%d mc=%d elp=%03d pc=%03d txc=%d ", port,
                   p->subtype, p->holdoff_time, 0, static_cast<int>(p->round.window_elapsed),
                   koqtslc_port_count, koqtslc_global_tx_count);
    BOOL due = refresh_due(c, port);
    if (!c.v5 && tslc_debug(c, port))
        dbg_printf("dotx=%d ", due);
    if (due) {
        BOOL blank = FALSE;
        if (koq3590e_null_refresh)
            p->round.refresh_cycle = 1;
        if (p->buddy_logic_enable) {
            WORD before = p->round.refresh_cycle++;
            if (before & 1) {
                blank = TRUE;
                OBJIDX &place = c.refresh_socket[port];
                KOQTSLC_SOCKET s;
                if (p->obt_socket_name != 0xFFFF && object_next1(p->obt_socket_name, &place, &s)) {
                    char frame[TSL_FRAME_BUFFER_SIZE];
                    WORD length = blank_frame(c, p, p->round.last_device, frame);
                    if (client_buffer_write(c, port, frame, length))
                        client_send4(c, port, place, 100);
                }
            }
        }
        if (!blank && p->device_list.start != NULL_QINDEX) {
            WORD user = p->sdv_queue_user[SDVQ_USER_DEVL];
            MEMIDX head = p->device_list.start;
            SDVIDX sdv = NULL_SDVIDX;
            if (head != p->device_list.end) {
                queueSDV_unlink(user, &sdv, head, &p->device_list);
                queueSDV_link_after(user, head, p->device_list.end, &p->device_list);
            } else {
                queueSDV_forward(user, &sdv, head);
            }
            output(c, port, sdv);
        }
    }
    port_unlockw(c, port);
}

// New displays: one per round, output at once.
BOOL round_new(const TSLC_CLIENT &c, WORD port) {
    TSL_PORT *p = &c.drv->ports[port];
    BOOL busy = FALSE;
    port_lockw(c, port);
    EnterCriticalSection(&p->cs_new_koq);
    if (p->new_koq.start != NULL_QINDEX) {
        SDVIDX sdv = NULL_SDVIDX;
        unqueueSDV(p->sdv_queue_user[SDVQ_USER_NEW_KOQ], &sdv, p->new_koq.start, &p->new_koq);
        if (tslc_debug(c, port))
            dbg_printf("\nfound new %s ", c.tag);
        tsl_evaluate_before_output(*c.drv, port, sdv);
        tally_sdr_update_request(sdv);
        output(c, port, sdv);
        p->round.wait = TSL_NEW_DEVICE_WAIT;
        busy = TRUE;
    }
    LeaveCriticalSection(&p->cs_new_koq);
    port_unlockw(c, port);
    return busy;
}

// TRUE when the task ends (the port was released).
BOOL end_check(const TSLC_CLIENT &c, WORD port) {
    TSL_PORT *p = &c.drv->ports[port];
    statdev_port_prelock(TRUE);
    port_lockw(c, port);
    BOOL release = p->device_list.start == NULL_QINDEX && !sockets_in_use(p);
    if (release) {
        client_port_remove(c, port);
        p->task_no = NULL_TASK;
    }
    port_unlockw(c, port);
    statdev_port_prelock(FALSE);
    return release;
}

// One round of TASK_NORMAL; TRUE when the task ends.
BOOL state_normal(const TSLC_CLIENT &c, WORD port, TASKHDL task) {
    TSL_PORT *p = &c.drv->ports[port];
    int sockets = socket_count(p);
    p->comled_timeout = is_qrtl(c, p) ? qrtl_timeout()
                                      : static_cast<DWORD>(koqtslc_background_refresh) *
                                            static_cast<DWORD>(sockets) * 3;
    exec_task_return(task);

    BOOL marked = FALSE;
    port_lockw(c, port);
    socket_walk(p, [&](OBJIDX, KOQTSLC_SOCKET &s, BOOL &write) {
        if (!s.change)
            return TRUE;
        s.change = FALSE;
        write = TRUE;
        marked = TRUE;
        return FALSE;
    });
    if (marked) {
        p->_task_state = TASK_RESTART;
        port_unlockw(c, port);
        return FALSE;
    }
    if (p->offline > 0) {
        p->offline -= exec_elapsed_time(&p->offline_gtick);
        if (p->offline <= 0) {
            p->offline = 0;
            BOOL good = FALSE;
            socket_walk(p, [&](OBJIDX, KOQTSLC_SOCKET &s, BOOL &write) {
                if (!s.offline) {
                    good = TRUE;
                } else if (s.socket != NULL_SOCKET) {
                    client_uninstall(c, port, &s);
                    p->offline = TSLC_OFFLINE_TIME;
                    write = TRUE;
                } else if (s.usage > 0) {
                    if (client_install(c, port, &s))
                        s.offline = FALSE;
                    else
                        p->offline = TSLC_OFFLINE_TIME;
                    write = TRUE;
                }
                exec_elapsed_time(&p->offline_gtick);
                return TRUE;
            });
            if (!good)
                p->_task_state = TASK_RESET;
        }
    }
    port_unlockw(c, port);
    if (p->_task_state == TASK_RESET)
        return FALSE;

    tsl_wait(&p->rdy, p->round.wait);
    for (;;) {
        WORD type = 0;
        DWORD body = 0;
        if (exec_message_pend2(task, &type, &body, sizeof body, -1, nullptr, 0, nullptr) !=
            EXEC_RET_MAILBOX_FULL)
            break;
        if (type == EXECMSG_DEVICE_UPDATE)
            single_evaluate(c, port, body);
    }
    tsl_round_holdoff(*c.drv, port);
    client_evaluate(c, port);
    if (tsl_round_changed(*c.drv, port))
        return FALSE;
    if (round_new(c, port))
        return FALSE;
    background_refresh(c, port);
    if (queueSDV_waiting(&p->cs_changed_koq, p->changed_koq)) {
        MAILBOX_DATA none = {};
        exec_mailbox_post(&none, &p->rdy);
    }
    return end_check(c, port);
}

void client_task(const TSLC_CLIENT &c, WORD port) {
    if (port >= c.drv->port_count) {
        report_error(ERR_FATAL, "");
        return;
    }
    TSL_PORT *p = &c.drv->ports[port];
    TASKHDL task = p->task_no;
    // The configuration, not the unit's activation: a standby opens its connections and counts
    // its start-up down as well, so that a takeover costs no start-up; its state holds the sends.
    // The start-up ends once the unit has taken its first decision, which says whether it sends.
    cfg_setup_wait_ex(1);
    comm_wait(-1);
    client_port_setup(c, port);
    p->_task_state = TASK_RESET;
    for (;;) {
        tsl_wait(&p->startup, TSLC_STARTUP_STEP);
        BOOL done;
        EnterCriticalSection(&p->cs_startup);
        if (p->startup_time < 1) {
            done = TRUE;
        } else {
            p->startup_time = static_cast<int16_t>(p->startup_time - TSLC_STARTUP_STEP);
            done = p->startup_time < 1;
        }
        LeaveCriticalSection(&p->cs_startup);
        exec_task_return(task);
        if (done && !xover_first_decision_pending())
            break;
    }
    if (tslc_debug(c, port))
        dbg_printf("\n%s startup done ! ", c.lower);
    BOOL remembered = TRUE;
    p->round.wait = TSLC_ROUND_WAIT;
    tsl_window_restart(p);
    for (;;) {
        exec_task_return(task);
        BOOL active = writer_port_active();
        if (active != remembered)
            p->_task_state = TASK_INACTIVE;
        tsl_option_check(&p->version, &p->buddy_logic_enable, c.v5 ? &p->option : nullptr,
                         p->port_name);
        switch (p->_task_state) {
        case TASK_INACTIVE:
            state_inactive(c, port, active, remembered);
            break;
        case TASK_RESTART:
            if (state_restart(c, port))
                state_reset(c, port);
            break;
        case TASK_RESET:
            state_reset(c, port);
            break;
        case TASK_NORMAL:
            if (state_normal(c, port, task))
                exec_task_terminate(task);
            break;
        }
    }
}

DWORD koqtslc_task(USER_PTR arg) {
    client_task(tslc_client, static_cast<WORD>(arg));
    return 0;
}

DWORD koqtsl5c_task(USER_PTR arg) {
    client_task(tsl5c_client, static_cast<WORD>(arg));
    return 0;
}

BOOL start_task(const TSLC_CLIENT &c, WORD port) {
    TSL_PORT *p = &c.drv->ports[port];
    MAILBOX_DATA datum = {};
    exec_mailbox_post(&datum, &p->rdy);
    exec_mailbox_pend(&datum, &p->rdy, 20);
    exec_mailbox_post(&datum, &p->startup);
    exec_mailbox_pend(&datum, &p->startup, 20);
    EnterCriticalSection(&p->cs_startup);
    p->startup_time = KOQ_INITIAL_STARTUP_TIME;
    LeaveCriticalSection(&p->cs_startup);
    p->_task_state = TASK_INACTIVE;
    TASKHDL task = exec_task_assign();
    if (task == NULL_TASK)
        return FALSE; // a later setup finds the port without a task and tries again
    exec_message_setup(task, TRUE);
    p->task_no = task;
    RET_CODE result =
        _exec_task_create_ex(task, c.v5 ? koqtsl5c_task : koqtslc_task, EXPRESSION_TASK_STACK, 0, 0,
                             0, static_cast<USER_PTR>(port), 0, FALSE, __FILE__, __LINE__);
    if (result != RET_OK) {
        p->task_no = NULL_TASK;
        exec_task_unassign(task);
        return FALSE;
    }
    return TRUE;
}

const TSLC_CLIENT tslc_client = {&koqtslc_driver,
                                 FALSE,
                                 "KOQTSLC",
                                 "koqtslc",
                                 &koqtslc_rws,
                                 koqtslc_refresh_socket,
                                 &koqtslc_initialised,
                                 koqtslc::change_fnc};
const TSLC_CLIENT tsl5c_client = {&koqtsl5c_driver,
                                  TRUE,
                                  "KOQTSL5C",
                                  "koqtsl5c",
                                  &koqtsl5c_rws,
                                  koqtsl5c_refresh_socket,
                                  &koqtsl5c_initialised,
                                  koqtsl5c::change_fnc};

} // namespace

TSL_PORT koqtslc_ctrl[MAX_KOQTSLCPORT];
TSL_PORT koqtsl5c_ctrl[MAX_KOQTSL5CPORT];
WORD koqtslc_port_count;
WORD koqtslc_global_tx_count;
LONG koqtslc_background_refresh = TSLC_DEFAULT_REFRESH_TIME;

#define TSLC_DRIVER_TABLE(KIND, PREFIX, NAME, MODEL, SDTYPE_, PORTS, STATE, DEFAULT, LOCK)         \
    {                                                                                              \
        .kind = KIND, .prefix = PREFIX, .name = NAME, .model = MODEL, .sdtype = SDTYPE_,           \
        .signature = TSLC_SIGNATURE, .port_count = MAX_KOQTSLCPORT, .ports = PORTS,                \
        .state = STATE, .default_port_name = DEFAULT, .port_lock_name = LOCK,                      \
        .port_lock_level = 37, .remove_full_text = "Too many KOQs removed",                        \
        .ports_full_text = nullptr, .idle_wait = TSLC_ROUND_WAIT,                                  \
        .startup_step = TSLC_STARTUP_STEP, .identity = tsl_identity::none,                         \
        .options_each_round = TRUE, .follows_changeover = TRUE,                                    \
        .evaluation = tsl_evaluation::flag, .direct_text_holds_window = TRUE,                      \
        .refresh_on_window_alone = FALSE, .serial = FALSE, .check_store_port = FALSE,              \
        .blank_frame_spaces = 0, .port_setup = nullptr, .port_standby = nullptr,                   \
        .port_remove = nullptr, .buffer_write = nullptr, .port_lock = nullptr,                     \
        .port_unlock = nullptr, .logical_port = nullptr, .admit_clients = nullptr,                 \
        .client_timer = nullptr, .identity_hook = nullptr,                                         \
    }

const TSL_DRIVER koqtslc_driver =
    TSLC_DRIVER_TABLE(tsl_kind::tcp_client, "koqtslc", "KOQTSLC", RM_KOQ_TSLC, SD_KOQ_TSLC,
                      koqtslc_ctrl, &koqtslc_state, "KOQTSLC~", "koqtslc-");
const TSL_DRIVER koqtsl5c_driver =
    TSLC_DRIVER_TABLE(tsl_kind::tcp5_client, "koqtsl5c", "KOQTSL5C", RM_KOQ_TSL5C, SD_KOQ_TSL5C,
                      koqtsl5c_ctrl, &koqtsl5c_state, "KOQTSL5C~", "koqtsl5cport");

namespace {

const TSLC_CLIENT &client_of(const TSL_DRIVER &drv) {
    return &drv == &koqtsl5c_driver ? tsl5c_client : tslc_client;
}

} // namespace

BOOL tslc_init(const TSL_DRIVER &drv) {
    return client_init(client_of(drv));
}
BOOL tslc_setup(const TSL_DRIVER &drv, DWORD device_address1, WORD device_model,
                DEVIDX device_index) {
    return client_setup(client_of(drv), device_address1, device_model, device_index);
}
BOOL tslc_remove(const TSL_DRIVER &drv, DEVIDX device_index) {
    return client_remove(client_of(drv), device_index);
}
BOOL tslc_evaluation_request(const TSL_DRIVER &drv, SDVIDX statdev_index) {
    return client_evaluation_request(client_of(drv), statdev_index);
}

WORD koqtslc_refresh_groups() {
    // Groups of five, the last one possibly short; never none, so that the counter can turn.
    WORD groups = static_cast<WORD>((koqtslc_port_count + 4) / 5);
    return groups == 0 ? 1 : groups;
}

BOOL koqtslc_qrtl_leader(WORD port) {
    // Not port 0 alone: while port 0 is no QRTL port or has no task the others still turn.
    for (WORD i = 0; i < port && i < MAX_KOQTSLCPORT; i++)
        if (koqtslc_ctrl[i].task_no != NULL_TASK && koqtslc_ctrl[i].subtype == TSLCST_QRTL)
            return FALSE;
    return TRUE;
}

BOOL koqtslc_subtype(WORD port, const char *port_name) {
    if (port >= MAX_KOQTSLCPORT)
        return FALSE;
    TSL_PORT *p = &koqtslc_ctrl[port];
    char value[512];
    // "SubType_" with the port name cut to 17 characters is the short form still honoured.
    if (!optvar_get("SubType_", port_name, 17, value, sizeof value))
        return FALSE;
    BOOL result = FALSE;
    if (strcasecmp(value, "TSL") == 0) {
        p->subtype = TSLCST_TSL;
        result = TRUE;
    } else if (strcasecmp(value, "QRTL") == 0) {
        p->subtype = TSLCST_QRTL;
        result = TRUE;
    }
    char name[16 + TSL_PORT_NAME_SIZE];
    MySnprintf(name, sizeof name, "_READVAR_TSLCT_%s", port_name);
    glbvar_printf(name, "%d", static_cast<int>(p->subtype));
    return result;
}

BOOL tslc_install(const TSL_DRIVER &drv, WORD port, KOQTSLC_SOCKET *socket) {
    return client_install(client_of(drv), port, socket);
}
BOOL tslc_uninstall(const TSL_DRIVER &drv, WORD port, KOQTSLC_SOCKET *socket) {
    return client_uninstall(client_of(drv), port, socket);
}

void tslc_lockw(const TSL_DRIVER &drv) {
    rws_lockw(client_of(drv).rws);
}
void tslc_unlockw(const TSL_DRIVER &drv) {
    rws_unlockw(client_of(drv).rws);
}
void tslc_port_lockw(const TSL_DRIVER &drv, WORD port) {
    port_lockw(client_of(drv), port);
}
void tslc_port_unlockw(const TSL_DRIVER &drv, WORD port) {
    port_unlockw(client_of(drv), port);
}

WORD tslc_buffer_write(const TSL_DRIVER &drv, WORD port, const char *buffer, WORD length) {
    return client_buffer_write(client_of(drv), port, buffer, length);
}
COMERR tslc_send(const TSL_DRIVER &drv, WORD port, SDVIDX statdev_index, WORD timeout,
                 BOOL check_offline) {
    return client_send(client_of(drv), port, statdev_index, timeout, check_offline);
}
COMERR tslc_send4(const TSL_DRIVER &drv, WORD port, OBJIDX object_index, WORD timeout) {
    return client_send4(client_of(drv), port, object_index, timeout);
}

COMM_HANDLERS tslc_handlers(COMM_INIT_HDLR init, COMM_SETUP_HDLR setup, COMM_REMOVE_HDLR remove,
                            COMM_CHANGE_HDLR change) {
    return device_row_handlers(init, setup, remove, change);
}
