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
        WORD handle = p.udp_handle;
        if (handle == 0xFFFF) {
            result = COMERR_GENERAL;
        } else {
            result = UDP3SendBuffer(handle, address, ipport, p.txbuffer,
                                    static_cast<WORD>(p._tx_put), timeout);
            if (result == COMERR_OK) {
                comudp3_uip_report(handle, UIPDEVT_UDPTX, COMHDL_UDP3, address, ipport, __LINE__);
            } else if (debug_flag[DEBUG_FLAG_KOQTSLU]) {
                dbg_printf("\n%s(%d,%d): ipa=0x%08lx TxErr=0x%02x ", drv.name, port, handle,
                           static_cast<unsigned long>(address),
                           static_cast<unsigned>(result & 0xFF));
            }
        }
    }
    // Every send ends with the buffer empty: a frame never travels with the next display's.
    p._tx_put = 0;
    LeaveCriticalSection(&p.cs_tx);
    return result;
}
