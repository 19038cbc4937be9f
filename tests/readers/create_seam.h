// The seams of the kept-update and kept-label tests: the router's event callback, passed through
// to the reader's own, that once, when an input of a given name is made (or a record's label
// changes), destroys a record and makes one of the same kind and router, which takes the freed
// index.
#pragma once

#include <arpa/inet.h>

#include <cstdio>
#include <string>
#include <vector>

#include "comm/ip/netset.h"
#include "comm/ip/tcpip.h"
#include "net/nodes.h"
#include "net/queues.h"
#include "router/names.h"
#include "router/routerio.h"
#include "router/xpt.h"

namespace zeb_test {

// Destroys the router's output (or input) at index and makes "TAKER" of the same kind, which
// takes the freed index; the taker's index.
inline MEMIDX seam_remake(MEMIDX router, MEMIDX index, bool output) {
    if (output) {
        router_output_destroy(router, index);
        return create_router_output(router, "TAKER", NT_SECONDARY, OPT_SWITCH, CT_PREDEFINED,
                                    CM_CREATE_NEW, NULL_MEMIDX);
    }
    router_input_destroy(router, index);
    return create_router_input(router, "TAKER", NT_SECONDARY, CM_CREATE_NEW, NULL_MEMIDX);
}

// Puts seam on the router's callback, keeping the reader's own in *reader, and gives it back.
inline void seam_hook(MEMIDX router, COMM_INIT_FNC *reader, COMM_INIT_FNC seam) {
    router_lock lock;
    ROUTER *r = router_record(router);
    *reader = r->init_fnc;
    r->init_fnc = seam;
}
inline void seam_unhook(MEMIDX router, COMM_INIT_FNC reader) {
    router_lock lock;
    router_record(router)->init_fnc = reader;
}

struct CreateSeam {
    COMM_INIT_FNC reader = nullptr; // the reader's callback, called first (may be null)
    std::string input;              // the input whose make is the seam
    MEMIDX output = NULL_MEMIDX;    // destroyed when victim is NULL_MEMIDX
    MEMIDX victim = NULL_MEMIDX;    // an input destroyed instead
    MEMIDX destroyed = NULL_MEMIDX;
    MEMIDX taker = NULL_MEMIDX; // "TAKER", made at the destroyed record's index
    bool armed = false;
};
inline CreateSeam create_seam;

inline BOOL create_seam_init(PPORT port, MEMIDX router, MEMIDX index, WORD event) {
    BOOL result = create_seam.reader ? create_seam.reader(port, router, index, event) : FALSE;
    if (event != INPEVT_CREATE || !create_seam.armed)
        return result;
    char name[IO_NAME_SIZE] = "";
    if (!get_router_input_name(router, name, sizeof name, NT_SECONDARY, index) ||
        create_seam.input != name)
        return result;
    create_seam.armed = false;
    bool output = create_seam.victim == NULL_MEMIDX;
    create_seam.destroyed = output ? create_seam.output : create_seam.victim;
    create_seam.taker = seam_remake(router, create_seam.destroyed, output);
    return result;
}

// Puts the seam on router's callback (armed for the make of input) and takes it off again.
inline void create_seam_arm(MEMIDX router, const char *input, MEMIDX output, MEMIDX victim) {
    create_seam = {};
    create_seam.input = input;
    create_seam.output = output;
    create_seam.victim = victim;
    // Armed before the callback is on: the hook's lock then publishes it with the callback.
    create_seam.armed = true;
    seam_hook(router, &create_seam.reader, create_seam_init);
}
inline void create_seam_disarm(MEMIDX router) {
    seam_unhook(router, create_seam.reader);
}

// The seam of the kept-label tests: the same callback, that once, when the label of an input (or
// output) of a given name changes (the event the label write raises), destroys that record and
// makes "TAKER" of the same kind and router at its index, before the reader tells the peers.
struct NameSeam {
    COMM_INIT_FNC reader = nullptr;
    std::string name;
    bool output = false;
    MEMIDX destroyed = NULL_MEMIDX;
    MEMIDX taker = NULL_MEMIDX;
    bool armed = false;
};
inline NameSeam name_seam;

inline BOOL name_seam_init(PPORT port, MEMIDX router, MEMIDX index, WORD event) {
    BOOL result = name_seam.reader ? name_seam.reader(port, router, index, event) : FALSE;
    if (!name_seam.armed || event != (name_seam.output ? ONAME_CHANGE : INAME_CHANGE))
        return result;
    char name[IO_NAME_SIZE] = "";
    if (!(name_seam.output
              ? get_router_output_name(router, name, sizeof name, NT_SECONDARY, index)
              : get_router_input_name(router, name, sizeof name, NT_SECONDARY, index)) ||
        name_seam.name != name)
        return result;
    name_seam.armed = false;
    name_seam.destroyed = index;
    name_seam.taker = seam_remake(router, index, name_seam.output);
    return result;
}

inline void name_seam_arm(MEMIDX router, const char *name, bool output) {
    name_seam = {};
    name_seam.name = name;
    name_seam.output = output;
    // Armed before the callback is on: the hook's lock then publishes it with the callback.
    name_seam.armed = true;
    seam_hook(router, &name_seam.reader, name_seam_init);
}
inline void name_seam_disarm(MEMIDX router) {
    seam_unhook(router, name_seam.reader);
}

// One running peer unit in the node table, so that the name records ("IN", "ON") a reader tells
// the peers can be read back; never addressed on a network. The tcpip_buffer pool must be
// registered (zebnet_queues_record_size_register) before the memory table is made.
struct PeerUnit {
    WORD node = MAX_ZEB_NODE;
    bool start() {
        constexpr DWORD own_ip = 0x0A4D0001, peer_ip = 0x0A4D0002; // 10.77.0.1, 10.77.0.2
        zebnet_node_table_init();
        TCPIP_installed = TRUE;
        comtcpip_number_network_devices = 1;
        comtcpip_network_device[COMTCPIP_EPORT_ZEBNET] = 0;
        snprintf(ifinfo[0].name, sizeof ifinfo[0].name, "%s", "eth0");
        ifinfo[0].ip_addr = htonl(own_ip);
        if (zebnet_local_node_assign(1, own_ip) != MAX_ZEB_ID)
            return false;
        zebnet_local_node = zebnet_node_find(own_ip);
        zebnet_node_assign(2, peer_ip, 0);
        node = zebnet_node_find(peer_ip);
        if (node >= MAX_ZEB_NODE)
            return false;
        zebnet_node[node].state = NDS_RUN;
        return true;
    }
    // The messages queued for the peer since the last call.
    std::vector<std::string> told() {
        std::vector<std::string> out;
        char buffer[1100];
        for (WORD n; (n = zebnet_msg_update_execute(node, buffer, sizeof buffer)) != 0;)
            out.emplace_back(buffer, n);
        return out;
    }
};

} // namespace zeb_test
