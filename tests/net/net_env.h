// Test surroundings of the unit network: the runtime, the memory table and the record
// vocabulary made, a fresh node table, and this unit's address on its unit-network device set
// in the interface table the way the network settings fill it.
#pragma once

#include <arpa/inet.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "cfg/cfg_env.h"
#include "comm/ip/netset.h"
#include "comm/ip/tcpip.h"
#include "exec/rws.h"
#include "memory/pgmmem.h"
#include "net/nodes.h"
#include "support/runtime.h"

namespace zeb_test {

// a.b.c.d as the unit network keeps addresses: first octet in the top byte.
constexpr DWORD ip4(DWORD a, DWORD b, DWORD c, DWORD d) {
    return (a << 24) | (b << 16) | (c << 8) | d;
}

// This unit's address on its unit-network device (eth0); 0 leaves it without one.
inline void set_own_address(DWORD ip) {
    TCPIP_installed = TRUE;
    comtcpip_number_network_devices = 1;
    comtcpip_network_device[COMTCPIP_EPORT_ZEBNET] = 0;
    snprintf(ifinfo[0].name, sizeof ifinfo[0].name, "%s", "eth0");
    ifinfo[0].ip_addr = htonl(ip);
}

inline void start_net() {
    rws_module_init();
    start_cfg();
    ASSERT_TRUE(pgm_memory_init());
    ASSERT_TRUE(cfg_record_index_build());
    zebnet_node_table_init();
}

// The node list from its start, as node numbers.
inline std::string node_list() {
    std::string out;
    for (WORD n = zebnet_ip_list.start; n < MAX_ZEB_NODE; n = zebnet_node[n].ip_list.next)
        out += (out.empty() ? "" : " ") + std::to_string(n);
    return out;
}

} // namespace zeb_test
