// The device list: one record per call for the first marked entry (the unit network's nodes,
// then the serial ports, the IP port groups and the control panels), with the grace rule that
// shows a faulty device as still connecting after a changeover.
#include <cctype>
#include <cstring>

#include "comm/devmodel.h"
#include "comm/ports.h"
#include "comm/serial/async.h"
#include "frontpanel/uipmodels.h"
#include "frontpanel/uippanels.h"
#include "frontpanel/uipports.h"
#include "frontpanel/uiprec.h"
#include "frontpanel/uiptask.h"
#include "net/changeover/xover.h"
#include "net/global/gblnodes.h"

BOOL (*uip_rpp_device)(int port, int slot, UIP_RPP_DEVICE *device) = nullptr;

namespace {

WORD gblnet_node_walk(BOOL client, WORD index, DWORD *ip, WORD *flags, WORD *count) {
    return client ? gblnet_get_node_client_uip(index, ip, flags, count)
                  : gblnet_get_node_server_uip(index, ip, flags, count);
}

} // namespace

UIP_GBLNET_NODE uip_gblnet_node = gblnet_node_walk;

namespace {

const char *const class_name[2] = {"Router", "Switcher"};

// The grace rule: a faulty entry during the grace period shows as connecting. TRUE when it
// rewound the record.
BOOL grace_rule(WORD port_no, uip_record &r, int rewind, unsigned fault, unsigned capability) {
    add_grace_fault(port_no, fault != 0);
    if (fault && is_grace_period(port_no)) {
        r.fill = rewind;
        r.field(".n.Connecting . . .");
        r.field(".g.%u", 0u);
        r.field(".f.%u", 0u);
        return TRUE;
    }
    r.field(".g.%u", fault);
    r.field(".f.%u", capability);
    return FALSE;
}

void not_connected_summary(uip_record &r, unsigned faults, unsigned count) {
    if (count == 1)
        r.field(".n.%cDevice not connected", UIP_TEXT_YELLOW);
    else
        r.field(".n.%c\x19%u\x10 of \x19%u\x10 not connected", UIP_TEXT_YELLOW, faults, count);
}

BOOL node_record(WORD port_no, uip_record &r) {
    gblnet_change = FALSE;
    unsigned total[2] = {}, active[2] = {}, items[2] = {}, fault = 0;
    for (int kind = 0; kind < 2; kind++) {
        WORD index = 0xFFFF;
        for (int guard = 0; guard < 4096; guard++) {
            DWORD ip;
            WORD flags, count;
            WORD next = uip_gblnet_node(kind == 0, index, &ip, &flags, &count);
            if (!(flags & 1))
                break;
            total[kind]++;
            if (flags & 2) {
                active[kind]++;
                if (flags & 8)
                    items[kind] += count;
            } else {
                fault |= 1u << kind;
            }
            if (next == 0xFFFF)
                break;
            index = next;
        }
    }
    if (total[0] == 0 && total[1] == 0)
        return FALSE;
    r.field("<|A.a.%s", ZEBGN_DEVICE_NAME);
    r.field(".b.1");
    r.field(".c.%u", static_cast<unsigned>(DEVCLS_ZEB));
    r.field(".d.%s", "ZEB-8800 Nodes");
    r.field(".e.%s", "1");
    r.field(".h.%u", 35u);
    int rewind = r.fill;
    r.field(".i.Port %u", 10004u);
    if (grace_rule(port_no, r, rewind, fault, 3))
        return TRUE;
    r.field(".j.\x01            ACTIVE TOTAL  ITEMS");
    for (int kind = 0; kind < 2; kind++) {
        unsigned t = total[kind] > 999 ? 999 : total[kind];
        unsigned a = total[kind] > 999 && active[kind] > 999 ? 999 : active[kind];
        unsigned n = items[kind] > 999 ? 999 : items[kind];
        r.field(".%c.\x01\x07\x03%c%s\x03 %c\x07%3u\x03 %c\x07%3u\x03 %c\x07%3u\x03 ",
                kind == 0 ? 'k' : 'l', active[kind] == total[kind] ? 10 : 11,
                kind == 0 ? "Client\x01  " : "Server",
                total[kind] && active[kind] != total[kind] ? 9 : 8, a, 8, t,
                total[kind] && items[kind] == 0 ? 9 : 8, n);
    }
    return TRUE;
}

BOOL serial_entry(WORD port_no, uip_record &r, int sdevice) {
    int lport = -1;
    for (int i = 0; i < UIP_COMPORTS; i++) {
        const auto &c = uip_comport_ctrl[i];
        if (!c.info.tcr && uip_named(c.status.name) && (c.info.change || i == sdevice)) {
            lport = i;
            break;
        }
    }
    if (lport < 0)
        return FALSE;
    auto &c = uip_comport_ctrl[lport];
    c.info.change = FALSE;
    WORD model = c.status.model;
    const char *port_text = get_comm_port_name(static_cast<LPORT>(lport));
    r.field("<|A.a.%s_%s", c.status.name, port_text);
    r.field(".b.2");
    int cls = uip_device_class(model, FALSE);
    r.field(".c.%u", static_cast<unsigned>(cls < 0 ? 0 : cls));
    if (cls < 0)
        return TRUE;
    if (cls <= DEVCLS_SWR)
        r.field(".d.%s - %s", class_name[cls], c.status.name);
    else
        r.field(".d.%s", c.status.name);
    r.field(".e.%s", dev_manufacturer[model]);
    r.field(".h.%u", 35u);
    if (uip_model_description(model))
        r.field(".i.%s", uip_model_description(model));
    r.field(".j.%s %s", port_text, lport < COMM_ASYNC_FORMAT_SLOTS ? comm_async_format[lport] : "");
    int rewind = r.fill;
    unsigned fault = 0;
    if (model == 32) {
        unsigned listed = 0, count = 0, faults = 0;
        for (int port = 0; port < 8 && uip_rpp_device; port++)
            for (int slot = 0; slot < 64; slot++) {
                UIP_RPP_DEVICE d;
                if (!uip_rpp_device(port, slot, &d) || d.lport != lport)
                    continue;
                if (!d.active)
                    faults++;
                if (listed < 3) {
                    r.field(".%c.%c%u (%u)", 'k' + listed,
                            d.active ? UIP_TEXT_WHITE : UIP_TEXT_YELLOW,
                            static_cast<unsigned>(d.serial), static_cast<unsigned>(d.base));
                    listed++;
                    count++;
                }
            }
        if (faults) {
            if (count == 1)
                r.field(".n.%cDevice not connected", UIP_TEXT_YELLOW);
            else if (count == 2)
                r.field(".n.%c\x19%u\x10 of \x19%u\x10 not connected", UIP_TEXT_YELLOW, faults,
                        count);
            else
                r.end_field();
            fault = count && faults >= count ? 0x20 : 8;
        }
    } else if (c.status.status == 2) {
        r.field(".n.%cDevice not connected", UIP_TEXT_YELLOW);
        fault |= 2;
    }
    unsigned capability = (comm_device_should_tx(model) ? 1 : 0) +
                          (comm_device_should_rx(model) ? 6 : 0) + (model == 32 ? 0x28 : 0);
    grace_rule(port_no, r, rewind, fault, capability);
    return TRUE;
}

// What an IP group's walk counts and writes.
struct group_state {
    int header_lines = 0;
    int lines = 0;
    unsigned addresses = 0, faults = 0, fault_word = 0;
    BOOL area = FALSE;
    int cls = 0;
};

void address_lines(group_state &g, uip_record &r, const tag_uip_ipport_ctrl &e, int pass) {
    const auto &s = e.status;
    for (int i = 0; i < s.socket_list_length; i++) {
        const tag_socket_info &slot = s.socket[i];
        if (slot.ipaddress == UIP_NO_IPADDRESS)
            continue;
        unsigned fault = uip_slot_fault(e, slot);
        if (pass == 0) {
            g.addresses++;
            if (fault) {
                g.faults++;
                g.fault_word |= fault;
            }
        }
        if (g.area)
            continue;
        BOOL wanted = pass == 0 ? fault != 0 : fault == 0;
        if (!wanted)
            continue;
        BOOL room = g.lines < 5 - g.header_lines ||
                    (pass == 1 && g.addresses <= static_cast<unsigned>(6 - g.header_lines));
        if (!room)
            continue;
        DWORD a = slot.ipaddress;
        r.part(".%c.%c%03u.%03u.%03u.%03u", 'i' + g.header_lines + g.lines,
               fault ? UIP_TEXT_YELLOW : UIP_TEXT_WHITE, (a >> 24) & 0xFF, (a >> 16) & 0xFF,
               (a >> 8) & 0xFF, a & 0xFF);
        if (g.cls == DEVCLS_UMD)
            r.part(" %s", s.name);
        r.end_field();
        g.lines++;
    }
}

BOOL ip_group(WORD port_no, uip_record &r, int ndevice) {
    for (WORD sel = 0; sel < uip_ipport_put; sel++) {
        auto &selected = uip_ipport_ctrl[sel];
        if (!uip_named(selected.status.name) || !(selected.info.change || sel == ndevice))
            continue;
        WORD model = selected.status.model;
        group_state g;
        g.cls = uip_device_class(model, TRUE);
        if (g.cls < 0) {
            selected.info.change = FALSE; // not a device the list shows
            continue;
        }
        char area[32] = "";
        if (model == 34) {
            size_t n = 0;
            const char *name = selected.status.name;
            while (name[n] && (isalnum(static_cast<unsigned char>(name[n])) || name[n] == ' ' ||
                               name[n] == '_'))
                n++;
            if (name[n]) {
                memcpy(area, name, n);
                area[n] = 0;
                g.area = TRUE;
            }
        }
        BOOL header = FALSE, server = FALSE;
        WORD iptype = 0;
        int rewind = 0;
        BOOL ended_early = FALSE;
        for (int pass = 0; pass < 2; pass++) {
            if (pass == 1 && !ended_early)
                break;
            for (WORD i = 0; i < uip_ipport_put; i++) {
                auto &e = uip_ipport_ctrl[i];
                if (!e.status.name[0] || e.status.model != model)
                    continue;
                BOOL statdev = model < UIP_MODEL_ROWS && comm_device_type_statdev(model);
                if (i == sel || statdev) {
                    e.info.change = FALSE;
                    if (!header) {
                        header = TRUE;
                        const char *item = nullptr;
                        if (g.cls == DEVCLS_RTR && g.area)
                            item = area;
                        else if (g.cls == DEVCLS_UMD)
                            item = uip_model_description(model);
                        else if (g.cls == DEVCLS_ZEB)
                            item = "\xFF"
                                   "ZEBC";
                        else
                            item = selected.status.name;
                        if (!item)
                            item = e.status.name;
                        r.field("<|A.a.%s", item);
                        r.field(".b.1");
                        r.field(".c.%u", static_cast<unsigned>(g.cls));
                        if (g.cls == DEVCLS_GPI || g.cls == DEVCLS_UMD) {
                            if (uip_model_description(model))
                                r.field(".d.%s", uip_model_description(model));
                        } else if (g.cls == DEVCLS_ZEB) {
                            r.field(".d.%s", "ZEB-8800 Cluster");
                        } else {
                            r.field(".d.%s - %s", class_name[g.cls], item);
                        }
                        r.field(".h.%u", 35u);
                        if (g.cls != DEVCLS_ZEB) {
                            if (model < UIP_MODEL_ROWS) {
                                r.field(".e.%s", dev_manufacturer[model]);
                                iptype = comm_device_iptype(model);
                            }
                            if (g.cls <= DEVCLS_SWR && uip_model_description(model)) {
                                r.part(".i.%s", uip_model_description(model));
                                if (g.area)
                                    r.part(" Port %u", static_cast<unsigned>(e.status.tcpip_port));
                                r.end_field();
                            }
                            server = e.status.srvflag;
                            if (!g.area) {
                                r.part(".j.Port %u", static_cast<unsigned>(e.status.tcpip_port));
                                if (server)
                                    r.part(" (server)");
                                else if (model < UIP_MODEL_ROWS && comm_device_type_udp(model))
                                    r.part(" (UDP)");
                                r.end_field();
                                g.header_lines = 2;
                            } else {
                                g.header_lines = 3;
                            }
                        }
                        rewind = r.fill;
                    }
                    if (pass == 1 && g.addresses == 0)
                        break;
                    address_lines(g, r, e, pass);
                    if (!statdev && !g.area) {
                        ended_early = TRUE;
                        break;
                    }
                } else if (g.area && strncmp(e.status.name, area, strlen(area)) == 0) {
                    e.info.change = FALSE;
                }
            }
        }
        if (!header)
            continue;
        if (!g.area) {
            if (g.faults) {
                not_connected_summary(r, g.faults, g.addresses);
            } else if (g.addresses < static_cast<unsigned>(6 - g.header_lines)) {
                r.field(".n.\x1A%u\x10 device%s connected", g.addresses,
                        g.addresses == 1 ? "" : "s");
            } else {
                r.field(".n.\x1A%u\x10 devices connected", g.addresses);
            }
        } else if (g.faults < g.addresses) {
            r.field(".n.%cDevice connected", UIP_TEXT_WHITE);
        } else {
            r.field(".n.%cDevice not connected", UIP_TEXT_YELLOW);
        }
        if (g.addresses && g.faults == g.addresses)
            g.fault_word |= server || iptype == 4 ? 0x20 : 0x10;
        else if (g.faults && !g.area)
            g.fault_word |= 8;
        unsigned capability = 0;
        if (model < UIP_MODEL_ROWS) {
            capability += comm_device_should_tx(model) ? 1 : 0;
            capability += comm_device_should_rx(model) ? 2 : 0;
        }
        if (iptype == 0 || iptype == 4 || iptype == 5 || iptype == 6)
            capability += 8;
        capability += server || iptype == 4 ? 0x20 : 0x10;
        grace_rule(port_no, r, rewind, g.fault_word, capability);
        return TRUE;
    }
    return FALSE;
}

BOOL panel_entry(WORD port_no, uip_record &r) {
    if (qem_device_change(-1, FALSE) <= 0)
        return FALSE;
    r.field("<|A.a.%s", "QEM");
    r.field(".b.1");
    r.field(".c.%u", static_cast<unsigned>(DEVCLS_UMD));
    r.field(".h.%u", 35u);
    int rewind = r.fill;
    unsigned panels = 0, faults = 0;
    int lines = 0, last_model = -1, last_ipport = -1;
    int socket = -1;
    for (int guard = 0; guard < 1024; guard++) {
        socket = qem_next_device(socket, 0);
        if (socket < 0)
            break;
        BYTE s[QEM_DEVICE_STATUS_SIZE];
        if (qem_device_status(socket, s) != QEM_DEVICE_STATUS_SIZE)
            continue;
        if (s[10] != last_model) {
            last_model = s[10];
            r.field(".d.%s-%d", "QEM", s[10]);
            r.field(".e.%s", "1");
            rewind = r.fill;
        }
        BOOL good = s[0] != 0;
        if (!good)
            faults++;
        if (lines < 4) {
            int ipport = s[5] | s[6] << 8;
            if (ipport != last_ipport) {
                last_ipport = ipport;
                r.field(".%c.Port %u", 'i' + lines, static_cast<unsigned>(ipport));
                lines++;
            }
            char port_name[32] = "";
            qem_get_name(port_name, sizeof port_name, s[7]);
            r.part(".%c.%c%u.%u.%u.%u", 'i' + lines, good ? UIP_TEXT_WHITE : UIP_TEXT_YELLOW, s[4],
                   s[3], s[2], s[1]);
            if (s[9] == 1)
                r.part(" %s", port_name);
            else
                r.part(" %s.%d", port_name, s[8] + 1);
            r.end_field();
            lines++;
        }
        panels++;
    }
    if (faults)
        not_connected_summary(r, faults, panels);
    else if (panels)
        r.field(".n.\x1A%u\x10 device%s connected", panels, panels == 1 ? "" : "s");
    unsigned fault = panels && faults == panels ? 0x10 : faults ? 8 : 0;
    grace_rule(port_no, r, rewind, fault, 27);
    return TRUE;
}

} // namespace

BOOL uip_device_update(WORD port_no, int sdevice, int ndevice, int cdevice) {
    uip_device_update_event_count(UDE_UPDATE);
    uip_record r;
    unsigned point = UDE_NOTHING;
    {
        uip_tables_guard hold;
        if (gblnet_change && node_record(port_no, r)) {
            point = UDE_NODE_RECORD;
        } else if (!xover_local_active(0)) {
            // A unit that is not the active one lists nothing, also while its changeover unit
            // has not reported yet (a starting unit) or reports a fault: asked only while one
            // is present, a starting standby unit would list devices it does not drive.
            uip_device_update_event_count(UDE_STANDBY);
            return FALSE;
        } else if (serial_entry(port_no, r, sdevice)) {
            point = UDE_SERIAL_ENTRY;
        } else if (ip_group(port_no, r, ndevice)) {
            point = UDE_IP_GROUP;
        }
    }
    if (point == UDE_NOTHING && cdevice >= -1 && panel_entry(port_no, r))
        point = UDE_PANEL_ENTRY;
    uip_device_update_event_count(point);
    if (point == UDE_NOTHING)
        return FALSE;
    r.send(port_no, __LINE__);
    return TRUE;
}
