// TSL 3.1/4.0 over UDP (row 132 "KOQTSLU"), and the UDP transport both UDP drivers share:
// named ports of one socket each, every display sent to its own address and port. Owns
// koqtslu_ctrl and the driver's table; the engine runs its port tasks.
#include <cstring>

#include "comm/commvar.h"
#include "comm/ip/tcpip.h"
#include "comm/ip/udp2.h"
#include "comm/ports.h"
#include "exec/report.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "statdev/names.h"
#include "statdev/statdev.h"
#include "util/snprintf.h"
#include "writers/tsl/tslfmt.h"
#include "writers/tsl/tsludp.h"

namespace {

constexpr int DEBUG_FLAG_SIMULATE_NETWORK = 47;
constexpr int DEBUG_FLAG_KOQTSLU = 149;

BOOL simulate_network() {
    return debug_flag[DEBUG_FLAG_SIMULATE_NETWORK];
}

// The front panel files a socket by its IP type (these ports' sockets are UDP3 handles), the
// handle, the address and the port; an event without the type is dropped there.
void socket_event(WORD event, WORD handle, const TSL_PORT &p) {
    DWORD values[4] = {COMHDL_UDP3, handle, p.ipaddress, p.ipport};
    tcpip_uip_event(event, __LINE__, 4, values);
}

TSL_DRIVER_STATE koqtslu_state;

// A TSL 5.0 port's round: the display messages of one destination gathered into one packet.
// Displays of a port may go to many multiviewers; past TSL5_ROUND_DESTINATIONS at once the
// packets gathered are sent and the round goes on with empty ones.
constexpr int TSL5_ROUND_DESTINATIONS = 8;
constexpr WORD TSL5_SEND_TIMEOUT = 250; // the send step's, as a display sent alone
struct TSL5_GATHERED {
    DWORD address;
    WORD ipport;
    WORD length; // 0: nothing gathered
    BYTE bytes[TSL5_PACKET_LIMIT];
};
struct TSL5_ROUND {
    BOOL open;
    int count;
    TSL5_GATHERED packets[TSL5_ROUND_DESTINATIONS];
};
TSL5_ROUND tsl5_rounds[MAX_KOQTSL5UPORT]; // under the port's cs_tx

COMERR packet_send(const TSL_DRIVER &drv, TSL_PORT &p, DWORD address, WORD ipport,
                   const BYTE *bytes, WORD length, WORD timeout) {
    WORD handle = p.udp_handle;
    if (handle == 0xFFFF)
        return COMERR_GENERAL;
    COMERR result = UDP3SendBuffer(handle, address, ipport, bytes, length, timeout);
    if (result == COMERR_OK) {
        comudp3_uip_report(handle, UIPDEVT_UDPTX, COMHDL_UDP3, address, ipport, __LINE__);
    } else if (debug_flag[DEBUG_FLAG_KOQTSLU]) {
        dbg_printf("\n%s(%d,%d): ipa=0x%08lx TxErr=0x%02x ", drv.name, p.index, handle,
                   static_cast<unsigned long>(address), static_cast<unsigned>(result & 0xFF));
    }
    return result;
}

// Sends the round's packets and empties them; cs_tx held.
void round_send(const TSL_DRIVER &drv, TSL_PORT &p, TSL5_ROUND &round) {
    for (int n = 0; n < round.count; n++) {
        TSL5_GATHERED &g = round.packets[n];
        if (g.length > 0)
            packet_send(drv, p, g.address, g.ipport, g.bytes, g.length, TSL5_SEND_TIMEOUT);
        g.length = 0;
    }
    round.count = 0;
}

// TRUE when the transmit buffer holds one packet of one display message.
bool one_message_packet(const TSL_PORT &p) {
    if (p._tx_put < TSL5_HEADER_SIZE || p._tx_put > TSL5_PACKAGE_MAX)
        return false;
    const BYTE *b = p.txbuffer;
    WORD pbc = static_cast<WORD>(b[0] | b[1] << 8);
    WORD text = static_cast<WORD>(b[10] | b[11] << 8);
    return pbc == p._tx_put - 2 && text == p._tx_put - TSL5_HEADER_SIZE;
}

// Adds the one-message packet in the transmit buffer to its destination's packet: the first
// message of a packet is taken whole, a later one without the packet header, and the byte
// count grows by it. cs_tx held.
void round_gather(const TSL_DRIVER &drv, TSL_PORT &p, TSL5_ROUND &round, DWORD address,
                  WORD ipport) {
    WORD length = static_cast<WORD>(p._tx_put);
    TSL5_GATHERED *g = nullptr;
    for (int n = 0; n < round.count && g == nullptr; n++)
        if (round.packets[n].address == address && round.packets[n].ipport == ipport)
            g = &round.packets[n];
    if (g == nullptr) {
        if (round.count == TSL5_ROUND_DESTINATIONS)
            round_send(drv, p, round);
        g = &round.packets[round.count++];
        g->address = address;
        g->ipport = ipport;
        g->length = 0;
    }
    WORD message = static_cast<WORD>(length - TSL5_PACKET_HEADER);
    if (g->length > 0 && g->length + message > TSL5_PACKET_LIMIT) {
        packet_send(drv, p, g->address, g->ipport, g->bytes, g->length, TSL5_SEND_TIMEOUT);
        g->length = 0;
    }
    if (g->length == 0) {
        memcpy(g->bytes, p.txbuffer, length);
        g->length = length;
    } else {
        memcpy(g->bytes + g->length, p.txbuffer + TSL5_PACKET_HEADER, message);
        g->length = static_cast<WORD>(g->length + message);
    }
    WORD pbc = static_cast<WORD>(g->length - 2);
    g->bytes[0] = static_cast<BYTE>(pbc & 0xFF);
    g->bytes[1] = static_cast<BYTE>(pbc >> 8);
}

TSL5_ROUND *round_of(const TSL_DRIVER &drv, WORD port) {
    if (drv.kind != tsl_kind::udp5 || port >= MAX_KOQTSL5UPORT)
        return nullptr;
    return &tsl5_rounds[port];
}

} // namespace

TSL_PORT koqtslu_ctrl[MAX_KOQTSLUPORT];
const char koqtslu_default_port_name[] = "KOQTSLU~";

const TSL_DRIVER koqtslu_driver = {
    .kind = tsl_kind::udp,
    .prefix = "koqtslu",
    .name = "KOQTSLU",
    .model = RM_KOQ_TSLU,
    .sdtype = SD_KOQ_TSLU,
    .signature = TSLU_SIGNATURE,
    .port_count = MAX_KOQTSLUPORT,
    .ports = koqtslu_ctrl,
    .state = &koqtslu_state,
    .default_port_name = koqtslu_default_port_name,
    .port_lock_name = "tsluprt",
    .port_lock_level = 16,
    .remove_full_text = "Too many KOQs removed",
    .ports_full_text = "Too many KOQTSLU ports Installed ",
    .idle_wait = KOQTSLU_REFRESH_TIME,
    .startup_step = KOQTSLU_REFRESH_TIME,
    .identity = tsl_identity::five,
    .options_each_round = TRUE,
    .follows_changeover = TRUE,
    .evaluation = tsl_evaluation::flag,
    .direct_text_holds_window = TRUE,
    .refresh_on_window_alone = FALSE,
    .serial = FALSE,
    .check_store_port = TRUE,
    .blank_frame_spaces = 0,
    .port_setup = koqtslu::port_setup,
    .port_standby = koqtslu::remove_udp_port,
    .port_remove = koqtslu::port_remove,
    .buffer_write = nullptr,
    .port_lock = nullptr,
    .port_unlock = nullptr,
    .logical_port = nullptr,
    .admit_clients = nullptr,
    .client_timer = nullptr,
    .identity_hook = nullptr,
};

// ---- The shared UDP transport ----

BOOL tsludp_setup(const TSL_DRIVER &drv, DWORD device_address1, DEVIDX device_index) {
    if (device_address1 == 0 || device_address1 == 0xFFFFFFFF) {
        report_error(ERR_WARNING, "Invalid IP address - setup ignored");
        return FALSE;
    }
    SDVIDX statdev_index = device_index;
    char socket_name[TSL_PORT_NAME_SIZE + 1] = {};
    char port_name[TSL_PORT_NAME_SIZE + 1] = {};
    statdev_name_extract(statdev_index, socket_name, TSL_PORT_NAME_SIZE, port_name,
                         TSL_PORT_NAME_SIZE, drv.default_port_name);

    // A port released by its task between the look-up and the lock is taken afresh.
    for (int attempt = 0; attempt < 4; attempt++) {
        BOOL created = FALSE;
        WORD port = tsl_port_take(drv, port_name, &created);
        if (port >= drv.port_count) {
            char text[96];
            MySnprintf(text, sizeof text, "%s(%s)", drv.ports_full_text, port_name);
            report_error(ERR_WARNING, text);
            return FALSE;
        }
        TSL_PORT &p = drv.ports[port];
        tsl_port_lock(drv, port);
        if (p.port_objidx == 0xFFFF) {
            tsl_port_unlock(drv, port);
            continue;
        }
        if (created) {
            DWORD address = 0;
            WORD ipport = 0;
            statdev_get_netinfo(statdev_index, &address, &ipport);
            p.ipaddress = device_address1;
            if (ipport == 0 && drv.kind == tsl_kind::udp5)
                ipport = koqtsl5u_get_ipport(port_name);
            p.ipport = ipport ? ipport : comm_device_default_ipport(drv.model);
            SDVALLOC_SET_NULL(p.sdvalloc_port);
        }
        tsl_queue_users_alloc(drv, port);
        BOOL bound = tsl_display_bind(drv, port, statdev_index);
        tsl_port_unlock(drv, port);
        if (!bound)
            return FALSE;
        tsl_new_post(drv, statdev_index);
        return TRUE;
    }
    report_error(ERR_WARNING, "");
    return FALSE;
}

BOOL tsludp_port_setup(const TSL_DRIVER &drv, WORD port, COMM_CHANGE_HDLR change_fnc) {
    if (port >= drv.port_count) {
        report_error(ERR_SOFTWARE, "");
        return FALSE;
    }
    TSL_PORT &p = drv.ports[port];
    tsl_port_lock(drv, port);
    if (p.port_objidx == 0xFFFF) {
        tsl_port_unlock(drv, port);
        report_error(ERR_WARNING, "");
        return FALSE;
    }
    WORD handle = 0xFFFF;
    if (!simulate_network()) {
        COMERR error = UDP3Install(0, 0, 0, TRUE, &handle);
        if (error != COMERR_OK) {
            tsl_port_unlock(drv, port);
            report_error(ERR_WARNING, "");
            return FALSE;
        }
    }
    char name[TSL_PORT_NAME_SIZE + 1] = {};
    if (object_name_get(drv.state->obt_port_name, p.port_objidx, name, TSL_PORT_NAME_SIZE) == 0) {
        if (handle != 0xFFFF)
            UDP3Uninstall(handle);
        tsl_port_unlock(drv, port);
        report_error(ERR_WARNING, "");
        return FALSE;
    }
    if (p.comled_handle == NULL_COMLED_HANDLE)
        p.comled_handle = comled_register3(drv.model, 0, 30000, 0, 0, name);
    else
        report_error(ERR_SOFTWARE, "");
    comm_change_register2(drv.model, port, change_fnc);
    p.udp_handle = handle;
    if (handle != 0xFFFF)
        socket_event(UIPDEVT_NEW_SOCKET, handle, p);
    tsl_port_unlock(drv, port);
    return TRUE;
}

// Standby: the port's waiting work is dropped and its socket closed; its displays stay bound.
BOOL tsludp_port_close(const TSL_DRIVER &drv, WORD port, COMM_CHANGE_HDLR change_fnc) {
    if (port >= drv.port_count)
        return FALSE;
    TSL_PORT &p = drv.ports[port];
    tsl_port_lock(drv, port);
    tsl_port_queues_drop(drv, port);
    if (p.udp_handle != 0xFFFF) {
        WORD handle = p.udp_handle;
        UDP3Uninstall(handle);
        socket_event(UIPDEVT_DEL_SOCKET, handle, p);
        p.udp_handle = 0xFFFF;
    }
    comm_change_unregister2(drv.model, port, change_fnc);
    if (p.comled_handle != NULL_COMLED_HANDLE) {
        comled_unregister(p.comled_handle);
        p.comled_handle = NULL_COMLED_HANDLE;
    }
    EnterCriticalSection(&p.cs_tx);
    p._tx_put = 0;
    if (TSL5_ROUND *round = round_of(drv, port)) {
        // A closed port sends nothing it gathered.
        round->open = FALSE;
        round->count = 0;
    }
    LeaveCriticalSection(&p.cs_tx);
    tsl_port_unlock(drv, port);
    return TRUE;
}

// The port's last display is gone: closed as on standby, its name deleted and its slot freed.
BOOL tsludp_port_remove(const TSL_DRIVER &drv, WORD port, COMM_CHANGE_HDLR change_fnc) {
    if (!tsludp_port_close(drv, port, change_fnc))
        return FALSE;
    TSL_PORT &p = drv.ports[port];
    tsl_port_lock(drv, port);
    SDVALLOC_SET_NULL(p.sdvalloc_port);
    p.ipaddress = 0xFFFFFFFF;
    p.ipport = 0;
    tsl_port_release(drv, port);
    tsl_port_unlock(drv, port);
    return TRUE;
}

WORD tsludp_buffer_write(const TSL_DRIVER &drv, WORD port, const char *buffer, WORD length) {
    if (port >= drv.port_count)
        return 0;
    if (simulate_network())
        return length;
    TSL_PORT &p = drv.ports[port];
    EnterCriticalSection(&p.cs_tx);
    if (p._tx_put + length >= TSL_TXBUFFER_SIZE) {
        LeaveCriticalSection(&p.cs_tx);
        char text[48];
        MySnprintf(text, sizeof text, "%s tx buffer overflow !", drv.name);
        report_error(ERR_SOFTWARE, text);
        return 0;
    }
    if (length == 0 || buffer == nullptr) {
        LeaveCriticalSection(&p.cs_tx);
        return 0;
    }
    memcpy(p.txbuffer + p._tx_put, buffer, length);
    p._tx_put += length;
    LeaveCriticalSection(&p.cs_tx);
    return length;
}

COMERR tsludp_send(const TSL_DRIVER &drv, WORD port, SDVIDX statdev_index, WORD timeout) {
    if (port >= drv.port_count)
        return COMERR_GENERAL;
    TSL_PORT &p = drv.ports[port];
    EnterCriticalSection(&p.cs_tx);
    COMERR result = COMERR_OK;
    DWORD address = 0;
    WORD ipport = 0;
    if (p._tx_put > 0 && !simulate_network())
        statdev_get_netinfo(statdev_index, &address, &ipport);
    if (p._tx_put > 0 && address != 0 && address != 0xFFFFFFFF && ipport != 0) {
        TSL5_ROUND *round = round_of(drv, port);
        if (round != nullptr && round->open && one_message_packet(p)) {
            if (p.udp_handle == 0xFFFF)
                result = COMERR_GENERAL;
            else
                round_gather(drv, p, *round, address, ipport);
        } else {
            result = packet_send(drv, p, address, ipport, p.txbuffer, static_cast<WORD>(p._tx_put),
                                 timeout);
        }
    }
    // Every send ends with the buffer empty: a frame never travels with the next display's.
    p._tx_put = 0;
    LeaveCriticalSection(&p.cs_tx);
    return result;
}

void tsludp_round_open(const TSL_DRIVER &drv, WORD port) {
    TSL5_ROUND *round = round_of(drv, port);
    if (round == nullptr)
        return;
    TSL_PORT &p = drv.ports[port];
    EnterCriticalSection(&p.cs_tx);
    round->open = TRUE;
    LeaveCriticalSection(&p.cs_tx);
}

void tsludp_round_close(const TSL_DRIVER &drv, WORD port) {
    TSL5_ROUND *round = round_of(drv, port);
    if (round == nullptr)
        return;
    TSL_PORT &p = drv.ports[port];
    EnterCriticalSection(&p.cs_tx);
    round_send(drv, p, *round);
    round->open = FALSE;
    LeaveCriticalSection(&p.cs_tx);
}
