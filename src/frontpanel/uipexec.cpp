// The data event executor: each event updates the port activity tables and marks the device
// list entries it touches. An event whose values or the tables do not agree is dropped with a
// software error; the tables stay as they were before the failing step.
#include "frontpanel/uipexec.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "comm/devmodel.h"
#include "comm/devsetup.h"
#include "comm/ip/tcpip.h"
#include "comm/serial/async.h"
#include "exec/report.h"
#include "exec/tick.h"
#include "frontpanel/uipevent.h"
#include "frontpanel/uipports.h"
#include "frontpanel/uiptask.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "router/router.h"
#include "util/snprintf.h"

namespace {

constexpr int FLAG_UIP_DEBUG = 0x40;
constexpr int32_t DEFAULT_ONLINE = 8000;

BOOL address_none(DWORD a) {
    return a == 0 || a == 0xFFFFFFFF;
}

WORD model_iptype(WORD model) {
    // The networked GPI boards over TCP count as TCP here.
    return model == 148 ? 0 : comm_device_iptype(model);
}

BOOL socket_valid(WORD iptype, WORD socket) {
    return iptype < UIP_IPTYPES && socket < UIP_SOCKETS && comm_comhdl_type_valid(iptype, socket);
}

void mark(WORD port_no, WORD entry) {
    _uip_set_device_update(port_no, -1, entry, -1, __FILE__, __LINE__);
}

void software_error(const char *text) {
    report_error(ERR_SOFTWARE, text);
}

// Slot from the entry's free stack; MAX_IPPORT_IPA when none.
WORD slot_take(tag_uip_ipport_ctrl &e) {
    auto &s = e.status;
    if (s.socklisttop == 0)
        return MAX_IPPORT_IPA;
    WORD slot = s.socklistfreelist[--s.socklisttop];
    if (slot >= MAX_IPPORT_IPA) {
        software_error("Front panel table: bad free slot");
        return MAX_IPPORT_IPA;
    }
    return slot;
}

void slot_listed(tag_uip_ipport_ctrl &e, WORD slot) {
    e.status.socket_list_length =
        std::max<WORD>(e.status.socket_list_length, static_cast<WORD>(slot + 1));
}

void comled_change(WORD port_no, const DWORD *v, const char *name1) {
    WORD model = static_cast<WORD>(v[0]);
    DEVIDX device_index = v[1];
    DWORD lport = v[2], led = v[3];
    WORD status = static_cast<WORD>(v[6]);
    if ((model >= 125 && model <= 126) || (model >= 136 && model <= 137) ||
        (model >= 148 && model <= 149) || model >= UIP_NO_MODEL)
        return;
    if (comm_device_type_server(model) || led == 9 || comm_hardware_tcpip(model) ||
        comm_hardware_vcomm(model))
        return;
    if (lport > 13) {
        software_error("Front panel COMLED event for a port beyond the serial ports");
        return;
    }
    (void)name1;
    uip_tables_guard hold;
    auto &c = uip_comport_ctrl[lport];
    uip_comport_status before = c.status;
    if (comm_device_type_statdev(model)) {
        if (device_index != NULL_DEVIDX)
            c.info.device_index = device_index;
        c.status.model = model;
        c.status.status = status;
        const char *short_name = comm_short_device_name(model);
        MySnprintf(c.status.name, sizeof c.status.name, "%.31s", short_name ? short_name : "");
    } else if (comm_device_type_router(model)) {
        char name[32] = "";
        if (get_router_name(name, 21, device_index) == 0 || !name[0])
            return;
        MySnprintf(c.status.name, sizeof c.status.name, "%s", name);
        if (device_index != NULL_DEVIDX)
            c.info.device_index = device_index;
        c.status.model = model;
        c.status.status = status;
    } else {
        return;
    }
    c.info.change = memcmp(&before, &c.status, sizeof before) != 0;
    if (c.info.change)
        uip_data_comled_change_process(port_no, model, 0);
}

// Gives the entry's address slot its socket, offline until traffic; FALSE (reported) when the
// socket does not fit the entry.
BOOL socket_attach(WORD port_no, WORD entry, WORD slot, WORD iptype, WORD sock, WORD ipport) {
    auto &e = uip_ipport_ctrl[entry];
    if (e.status.iptype >= UIP_IPTYPES || !socket_valid(e.status.iptype, sock) ||
        e.status.iptype != iptype) {
        software_error("Front panel new socket: bad IP type or socket");
        return FALSE;
    }
    if (uip_ipport_count_exact_socket(entry, e.status.socket[slot].ipaddress, sock) > 0) {
        software_error("Duplicate socket ignored");
        return FALSE;
    }
    e.status.socket[slot].tcpip_port = ipport;
    e.status.socket[slot].socket = sock;
    auto &k = uip_socket_ctrl[iptype][sock];
    k.timer = 0;
    k.gtick = read_timer_tick();
    k.ipport_ctrl_idx = entry;
    k.waiting_ipport = 0;
    mark(port_no, entry);
    return TRUE;
}

// A socket opened for the address before its registration came goes to the address's slot.
void waiting_socket_attach(WORD port_no, WORD entry, DWORD address) {
    const auto &s = uip_ipport_ctrl[entry].status;
    WORD iptype = s.iptype;
    if (iptype >= UIP_IPTYPES)
        return;
    for (WORD slot = 0; slot < s.socket_list_length; slot++) {
        if (s.socket[slot].ipaddress != address || s.socket[slot].socket < UIP_NO_SOCKET)
            continue;
        for (WORD sock = 0; sock < UIP_SOCKETS; sock++) {
            const auto &k = uip_socket_ctrl[iptype][sock];
            if (k.waiting_ipport != 0 && k.waiting_ipport == s.tcpip_port &&
                k.waiting_ipaddress == address) {
                socket_attach(port_no, entry, slot, iptype, sock, s.tcpip_port);
                return;
            }
        }
        return;
    }
}

void new_ipport(WORD port_no, const DWORD *v, const char *name1) {
    WORD model = static_cast<WORD>(v[0]);
    DEVIDX device_index = v[1];
    WORD ipport = static_cast<WORD>(v[4]);
    DWORD addresses[2] = {v[2], model == 40 ? 0u : v[3]};
    uip_tables_guard hold;
    for (DWORD address : addresses) {
        if (address_none(address) || ipport == 0)
            return;
        if (model == 157 && device_index != NULL_DEVIDX) {
            software_error("Front panel new IP port: a device index without a model");
            return;
        }
        if (model < UIP_NO_MODEL && device_index != NULL_DEVIDX &&
            !comm_device_index_is_valid(device_index, model, FALSE)) {
            software_error("Invalid device index");
            return;
        }
        if (model < UIP_NO_MODEL && comm_hardware_serial(model))
            return;
        WORD entry;
        if (uip_ipport_get(name1, TRUE, &entry) == UIP_RETVAL_FAIL)
            continue;
        auto &e = uip_ipport_ctrl[entry];
        if (model < UIP_NO_MODEL) {
            WORD iptype = model_iptype(model);
            if (iptype >= UIP_IPTYPES) {
                software_error("Front panel new IP port: bad IP type");
                return;
            }
            e.status.model = model;
            e.status.iptype = iptype;
        }
        if (device_index != NULL_DEVIDX)
            e.info.device_index = device_index;
        if (uip_ipport_count_ipaddress(entry, address) == 0) {
            WORD slot = slot_take(e);
            if (slot >= MAX_IPPORT_IPA) {
                software_error("UIP new IP port registration error");
            } else {
                e.status.socket[slot].ipaddress = address;
                e.status.socket[slot].tcpip_port = ipport;
                slot_listed(e, slot);
            }
        }
        e.status.tcpip_port = ipport;
        e.info.change = TRUE;
        waiting_socket_attach(port_no, entry, address);
        uip_socket_sort(entry);
    }
}

void srvport(WORD port_no, BOOL add, const DWORD *v, const char *name1) {
    WORD model = static_cast<WORD>(v[0]);
    DEVIDX device_index = v[1];
    DWORD address = v[2];
    WORD ipport = static_cast<WORD>(v[3]);
    WORD iptype = static_cast<WORD>(v[4]);
    DWORD socket = v[5];
    uip_tables_guard hold;
    if (address_none(address) && ipport == 0 && name1[0]) {
        // The listening port itself.
        WORD entry;
        RETVAL r = uip_ipport_get(name1, add, &entry);
        if (r == UIP_RETVAL_FAIL)
            return;
        auto &e = uip_ipport_ctrl[entry];
        if (!add) {
            e.status.srvflag = FALSE;
            mark(port_no, entry);
            return;
        }
        if (r == UIP_RETVAL_CREATED) {
            if (iptype >= UIP_IPTYPES ||
                (socket < UIP_SOCKETS && !socket_valid(iptype, static_cast<WORD>(socket)))) {
                software_error("Front panel server port: bad IP type or socket");
                return;
            }
            if (model < UIP_NO_MODEL) {
                e.status.model = model;
                e.status.iptype = model_iptype(model) < UIP_IPTYPES ? model_iptype(model) : iptype;
            }
            if (device_index != NULL_DEVIDX)
                e.info.device_index = device_index;
            if (socket < UIP_SOCKETS)
                e.status.srvflag = TRUE;
            e.info.change = TRUE;
            return;
        }
        if (socket < UIP_SOCKETS)
            e.status.srvflag = TRUE;
        mark(port_no, entry);
        return;
    }
    if (socket >= UIP_SOCKETS || address_none(address) || ipport == 0)
        return;
    WORD sock = static_cast<WORD>(socket);
    if (add) {
        WORD entry;
        if (uip_ipport_get(name1, TRUE, &entry) == UIP_RETVAL_FAIL)
            return;
        auto &e = uip_ipport_ctrl[entry];
        WORD etype = e.status.iptype;
        if (etype >= UIP_IPTYPES || !socket_valid(etype, sock)) {
            software_error("Front panel server client: bad IP type or socket");
            return;
        }
        e.status.srvflag = TRUE;
        WORD slot = uip_ipport_find_srvport_socket(entry, address, ipport, UIP_NO_SOCKET);
        BOOL fresh = FALSE;
        if (slot >= MAX_IPPORT_IPA)
            slot = uip_ipport_find_srvport_socket(entry, UIP_NO_IPADDRESS, 0, UIP_NO_SOCKET);
        if (slot >= MAX_IPPORT_IPA) {
            slot = slot_take(e);
            fresh = TRUE;
        }
        if (slot >= MAX_IPPORT_IPA) {
            software_error("Front panel server client: no free slot");
            return;
        }
        auto &k = uip_socket_ctrl[etype][sock];
        k.timer = DEFAULT_ONLINE;
        k.gtick = read_timer_tick();
        k.ipport_ctrl_idx = entry;
        e.status.tcpip_port = ipport;
        e.status.socket[slot] = {address, ipport, sock};
        if (fresh)
            slot_listed(e, slot);
        e.info.change = TRUE;
        mark(port_no, entry);
        uip_socket_sort(entry);
        return;
    }
    WORD entry;
    if (uip_ipport_get(name1, FALSE, &entry) == UIP_RETVAL_FAIL)
        return;
    auto &e = uip_ipport_ctrl[entry];
    WORD etype = e.status.iptype;
    if (etype >= UIP_IPTYPES || !socket_valid(etype, sock)) {
        software_error("Front panel server client gone: bad IP type or socket");
        return;
    }
    if (etype != iptype)
        software_error("Front panel server client gone: another IP type");
    WORD slot = uip_ipport_find_srvport_socket(entry, address, ipport, sock);
    if (slot >= MAX_IPPORT_IPA)
        return;
    uip_socket_ctrl[etype][sock].ipport_ctrl_idx = UIP_NO_IPPORT;
    e.status.socket[slot].socket = UIP_NO_SOCKET;
    if (e.status.socklisttop < MAX_IPPORT_IPA)
        e.status.socklistfreelist[e.status.socklisttop++] = slot;
    e.info.change = TRUE;
    mark(port_no, entry);
    uip_socket_sort(entry);
}

void new_socket(WORD port_no, const DWORD *v) {
    WORD iptype = static_cast<WORD>(v[0]);
    DWORD socket = v[1], address = v[2];
    WORD ipport = static_cast<WORD>(v[3]);
    if (socket >= UIP_SOCKETS || address_none(address) || ipport == 0)
        return;
    WORD sock = static_cast<WORD>(socket);
    uip_tables_guard hold;
    WORD slot = 0;
    WORD entry =
        uip_ipport_find_socket_by_ipaddrandport(iptype, UIP_NO_SOCKET, address, ipport, &slot);
    if (entry >= UIP_NO_IPPORT) {
        // The driver's task may open its socket before the record that registers the port
        // has been read: the registration takes it then.
        if (socket_valid(iptype, sock)) {
            auto &k = uip_socket_ctrl[iptype][sock];
            k.waiting_ipaddress = address;
            k.waiting_ipport = ipport;
        }
        if (debug_flag[FLAG_UIP_DEBUG])
            dbg_printf("\nUIPDEVT_NEW_SOCKET: port not registered yet: sock=%d ipa=%X ipp=%d ",
                       sock, address, ipport);
        return;
    }
    socket_attach(port_no, entry, slot, iptype, sock, ipport);
}

void del_socket(WORD port_no, const DWORD *v) {
    WORD iptype = static_cast<WORD>(v[0]);
    DWORD socket = v[1], address = v[2];
    WORD ipport = static_cast<WORD>(v[3]);
    if (socket >= UIP_SOCKETS || address_none(address) || ipport == 0)
        return;
    WORD sock = static_cast<WORD>(socket);
    uip_tables_guard hold;
    if (socket_valid(iptype, sock)) {
        auto &k = uip_socket_ctrl[iptype][sock];
        if (k.waiting_ipport == ipport && k.waiting_ipaddress == address)
            k.waiting_ipport = 0;
    }
    for (WORD entry = 0; entry < uip_ipport_put; entry++) {
        auto &e = uip_ipport_ctrl[entry];
        if (e.status.tcpip_port != ipport || e.status.iptype != iptype)
            continue;
        for (int i = 0; i < e.status.socket_list_length; i++) {
            auto &slot = e.status.socket[i];
            if (slot.ipaddress != address || slot.socket != sock)
                continue;
            if (socket_valid(iptype, sock)) {
                auto &k = uip_socket_ctrl[iptype][sock];
                k.ipport_ctrl_idx = UIP_NO_IPPORT;
                k.timer = 0;
                k.gtick = read_timer_tick();
            } else {
                software_error("Front panel socket gone: bad IP type or socket");
            }
            slot.socket = UIP_NO_SOCKET;
            e.info.change = TRUE;
            mark(port_no, entry);
            return;
        }
    }
}

int32_t effective_timeout(const tag_uip_socket_ctrl &k, DWORD timeout) {
    int32_t t = std::max<int32_t>(static_cast<int32_t>(timeout), k.timer_preval);
    return t == 0 ? DEFAULT_ONLINE : t;
}

// The socket comes online or stays online; an entry that lists it is marked when it came.
void traffic(WORD port_no, WORD iptype, WORD sock, DWORD address, WORD ipport, DWORD timeout,
             BOOL any_socket) {
    auto &k = uip_socket_ctrl[iptype][sock];
    int32_t t = effective_timeout(k, timeout);
    BOOL was_online = k.timer != 0;
    k.timer = t;
    k.gtick = read_timer_tick();
    if (was_online || address_none(address))
        return;
    WORD entry = any_socket ? uip_ipport_find_by_ipaddrandport(iptype, address, ipport)
                            : uip_ipport_find_socket_by_ipaddrandport(iptype, sock, address, ipport,
                                                                      nullptr);
    if (entry < UIP_NO_IPPORT)
        mark(port_no, entry);
    else if (debug_flag[FLAG_UIP_DEBUG])
        dbg_printf(" sock=%d ipa=%X ipp=%d NOT FOUND!", sock, address, ipport);
}

void tcp_traffic(WORD port_no, const DWORD *v) {
    WORD iptype = static_cast<WORD>(v[0]);
    DWORD socket = v[1];
    if (iptype >= UIP_IPTYPES || socket >= UIP_SOCKETS)
        return;
    DWORD address;
    WORD ipport;
    if (!uip_get_device_address(iptype, static_cast<WORD>(socket), &address, &ipport))
        return;
    uip_tables_guard hold;
    traffic(port_no, iptype, static_cast<WORD>(socket), address, ipport, v[2], FALSE);
}

void udp_traffic(WORD port_no, WORD kind, const DWORD *v) {
    WORD iptype = static_cast<WORD>(v[0]);
    DWORD socket = v[1], address = v[2];
    WORD ipport = static_cast<WORD>(v[3]);
    if (iptype >= UIP_IPTYPES) {
        software_error("Bad IP type ");
        return;
    }
    if (socket >= UIP_SOCKETS)
        return;
    uip_tables_guard hold;
    if (kind == UIPDEVT_UDPRX &&
        (address_none(address) || ipport == 0 ||
         uip_ipport_find_by_ipaddrandport(iptype, address, ipport) >= UIP_NO_IPPORT))
        return;
    traffic(port_no, iptype, static_cast<WORD>(socket), address, ipport, v[4], TRUE);
}

} // namespace

BOOL uip_get_device_address(WORD iptype, WORD socket, DWORD *address, WORD *port) {
    if (iptype == COMHDL_COMTCPIP) {
        *address = TCPIPgetIPaddr(socket);
        *port = TCPIPgetHostPort(socket);
        return TRUE;
    }
    if (iptype == COMHDL_VCOMM)
        return AsyncVirtualGetAddress(static_cast<LPORT>(socket), address, port);
    return FALSE;
}

BOOL uip_data_comled_change_process(WORD port_no, WORD model, DWORD) {
    if (model >= UIP_NO_MODEL || !comm_hardware_serial(model) ||
        !(comm_device_type_statdev(model) || comm_device_type_router(model)))
        return FALSE;
    BOOL any = FALSE;
    uip_tables_guard hold;
    for (int i = 0; i < UIP_COMPORTS; i++)
        if (uip_comport_ctrl[i].info.change) {
            _uip_set_device_update(port_no, i, -1, -1, __FILE__, __LINE__);
            any = TRUE;
        }
    return any;
}

void uip_program_message(const char *text, DWORD timeout) {
    uip_data_event(0, UIPDEVT_USER_MESSAGE, __LINE__, text, nullptr, 1, timeout);
}

BOOL uip_data_event_execute1(WORD port_no, WORD kind, WORD, const char *name1, const char *,
                             WORD count, const DWORD *values) {
    // Each kind needs its values; an event that carries fewer is dropped.
    static const BYTE needed[MAX_UIP_DATA_EVENT] = {0, 0, 0, 0, 7, 5, 0, 6, 6, 4, 4, 3, 3, 5, 5,
                                                    3, 3, 5, 5, 0, 3, 1, 0, 0, 0, 3, 0, 4, 4, 2};
    if (kind >= MAX_UIP_DATA_EVENT || count < needed[kind]) {
        software_error("Front panel data event with too few values");
        return FALSE;
    }
    const DWORD *v = values;
    switch (kind) {
    case UIPDEVT_COMLED_CHANGE:
        comled_change(port_no, v, name1);
        break;
    case UIPDEVT_NEW_IPPORT:
        new_ipport(port_no, v, name1);
        break;
    case UIPDEVT_NEW_SRVPORT:
        srvport(port_no, TRUE, v, name1);
        break;
    case UIPDEVT_DEL_SRVPORT:
        srvport(port_no, FALSE, v, name1);
        break;
    case UIPDEVT_NEW_SOCKET:
        new_socket(port_no, v);
        break;
    case UIPDEVT_DEL_SOCKET:
        del_socket(port_no, v);
        break;
    case UIPDEVT_IPTX:
    case UIPDEVT_IPRX:
    case UIPDEVT_VCTX:
    case UIPDEVT_VCRX:
        tcp_traffic(port_no, v);
        break;
    case UIPDEVT_UDPTX:
    case UIPDEVT_UDPRX:
    case UIPDEVT_WSCTX:
    case UIPDEVT_WSCRX:
        udp_traffic(port_no, kind, v);
        break;
    case UIPDEVT_IPPORT_TIMEOUT: {
        DWORD entry = v[0], iptype = v[1], socket = v[2];
        if (entry >= MAX_IPPORT || socket >= UIP_SOCKETS || iptype >= UIP_IPTYPES)
            break;
        uip_tables_guard hold;
        if (uip_socket_ctrl[iptype][socket].timer == 0)
            mark(port_no, static_cast<WORD>(entry));
        break;
    }
    case UIPDEVT_USER_MESSAGE:
        uip_set_panel_override_update(port_no, 0, 0, std::min<DWORD>(v[0], 65535), name1);
        break;
    case UIPDEVT_TIMER_PREVAL: {
        DWORD iptype = v[0], socket = v[1];
        if (socket >= UIP_SOCKETS)
            break;
        if (iptype >= UIP_IPTYPES) {
            software_error("Front panel timer preset: bad IP type");
            break;
        }
        uip_tables_guard hold;
        int32_t preset = static_cast<int32_t>(v[2]);
        uip_socket_ctrl[iptype][socket].timer_preval = preset < 1 ? DEFAULT_ONLINE : preset;
        break;
    }
    case UIPDEVT_GPI_OUTPUT_CHANGE:
    case UIPDEVT_GPI_INPUT_CHANGE:
        uip_set_gpio_update(port_no, static_cast<WORD>(v[0]), static_cast<WORD>(v[1]),
                            static_cast<WORD>(v[2]), static_cast<WORD>(v[3]),
                            kind == UIPDEVT_GPI_OUTPUT_CHANGE);
        break;
    case UIPDEVT_LED_CHANGE:
        uip_set_panel_override_update(port_no, 0xFFFF, static_cast<WORD>(v[0]), v[1], nullptr);
        break;
    default:
        break;
    }
    return FALSE;
}
