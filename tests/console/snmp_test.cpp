// The SNMP MIB's handlers, called in-process as an agent would: the unit's name and interface
// number, the network table inside a private network namespace (network device 0: eth1
// 10.0.0.5/8 with the default route; device 1: eth0 192.168.1.20/24), saving and discarding
// changes, the table walk, sets that are tested before they are committed, and the enterprise arc
// of the identifiers.
#include "console/snmp.h"

#include <arpa/inet.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "comm/devsetup.h"
#include "comm/ip/netset.h"
#include "comm/ip/tcpip.h"
#include "core/settings.h"
#include "core/zebarg.h"
#include "exec/task.h"
#include "support/netns.h"
#include "support/runtime.h"

using namespace zeb_test;

namespace {

DWORD host(const char *dotted) {
    return ntohl(inet_addr(dotted));
}

SnValue integer(uint32_t i) {
    SnValue v{};
    v.i = i;
    return v;
}

SnValue text(const char *s) {
    SnValue v{};
    v.s.addr = const_cast<char *>(s);
    v.s.len = static_cast<int>(strlen(s));
    return v;
}

class Snmp : public ::testing::Test {
protected:
    void SetUp() override {
        root = start_runtime();
        exec_init1();
        exec_init2();
        comm_net_register();
        comm_tcpip_init();
    }
    std::string root;
};

class SnmpNetwork : public Snmp {
protected:
    void SetUp() override {
        Snmp::SetUp();
        ZEB_NETNS_OR_SKIP(net);
        ASSERT_TRUE(net.link("eth1", "10.0.0.5/8", "p1", "10.0.0.1/8"));
        ASSERT_TRUE(net.link("eth0", "192.168.1.20/24", "p0", "192.168.1.1/24"));
        ASSERT_TRUE(net.default_route("10.0.0.1"));
        ASSERT_TRUE(net.enter());
        ASSERT_TRUE(comm_tcpip_setup());
        ASSERT_EQ(comtcpip_number_network_devices, 2);
        ASSERT_EQ(comtcpip_local_network_info[0][NETINFO_IPADDRESS], host("10.0.0.5"));
        snmp_init();
    }
    // Chooses network device n for the table's columns.
    void choose(SnSubid n) {
        SnSubid instance = n;
        int length = 1;
        ASSERT_EQ(snmp_instance(1, SnGet, &instance, &length, nullptr), SnErrNoError);
    }
    SnErr set(int id, SnValue v) { return snmp_request(id, &v, SnSetCommit); }
    uint32_t get(int id) {
        SnValue v{};
        EXPECT_EQ(snmp_request(id, &v, SnGet), SnErrNoError);
        return v.i;
    }
    DWORD gateway(int device) { return comtcpip_local_network_info[device][NETINFO_GATEWAY]; }
    TestNet net;
};

TEST_F(SnmpNetwork, ScalarsReadAndWrite) {
    SnValue v{};
    EXPECT_EQ(f_zebName(&v), SnErrNoError);
    EXPECT_EQ(std::string(v.s.addr, v.s.len), "ZEB10.0.0.5");

    my_interface_no = 0;
    EXPECT_EQ(get(SNMP_REQ_INTERFACE_NUMBER), 1u);
    const struct {
        uint32_t value;
        SnErr result;
        WORD stored;
    } numbers[] = {{0, SnErrWrongValue, 0}, {57, SnErrWrongValue, 0}, {56, SnErrNoError, 55}};
    for (const auto &c : numbers) {
        EXPECT_EQ(set(SNMP_REQ_INTERFACE_NUMBER, integer(c.value)), c.result) << c.value;
        EXPECT_EQ(my_interface_no, c.stored) << c.value;
    }

    const std::string longest(32, 'N');
    EXPECT_EQ(set(SNMP_REQ_NAME, text((longest + "X").c_str())), SnErrWrongValue);
    EXPECT_EQ(set(SNMP_REQ_NAME, text(longest.c_str())), SnErrNoError);
    EXPECT_STREQ(zebname, longest.c_str());

    for (int id : {SNMP_REQ_MODEL, SNMP_REQ_FIRMWARE_VERSION, SNMP_REQ_SERIAL_NUMBER}) {
        v = SnValue{};
        EXPECT_EQ(snmp_request(id, &v, SnGet), SnErrNoError);
        ASSERT_NE(v.s.addr, nullptr) << id;
        EXPECT_LE(v.s.len, 32) << id;
    }
    v = SnValue{};
    EXPECT_EQ(f_zebFirmwareVersion(&v), SnErrNoError);
    EXPECT_EQ(std::string(v.s.addr, v.s.len), ZEB_short_version);

    v = SnValue{};
    EXPECT_EQ(f_zebComErrorDesc(&v), SnErrNoError);
    EXPECT_EQ(v.s.addr, nullptr) << "no value";
    EXPECT_EQ(v.s.len, 0);
}

TEST_F(SnmpNetwork, AnAddressOutsideItsSubnetClearsEveryGateway) {
    EXPECT_EQ(get(SNMP_REQ_GATEWAY), host("10.0.0.1"));
    choose(1);
    EXPECT_EQ(set(SNMP_REQ_GATEWAY, integer(host("192.168.1.1"))), SnErrNoError);
    EXPECT_EQ(gateway(0), 0u);
    EXPECT_EQ(gateway(1), host("192.168.1.1"));
    EXPECT_EQ(set(SNMP_REQ_GATEWAY, integer(host("172.16.0.1"))), SnErrWrongValue);
    EXPECT_EQ(gateway(1), host("192.168.1.1")) << "a refused gateway changes nothing";

    EXPECT_EQ(set(SNMP_REQ_IP_ADDRESS, integer(host("192.168.1.30"))), SnErrNoError);
    EXPECT_EQ(comtcpip_local_network_info[1][NETINFO_IPADDRESS], host("192.168.1.30"));
    EXPECT_EQ(gateway(1), host("192.168.1.1")) << "same subnet keeps the gateway";
    EXPECT_EQ(get(SNMP_REQ_GATEWAY), host("192.168.1.1"));
    EXPECT_EQ(set(SNMP_REQ_IP_ADDRESS, integer(host("192.168.2.30"))), SnErrNoError);
    EXPECT_EQ(gateway(0) | gateway(1), 0u);
    EXPECT_EQ(get(SNMP_REQ_GATEWAY), 0u);

    // A mask change that leaves the address's network as it was keeps the gateway; one that
    // moves it into a different network clears it.
    EXPECT_EQ(set(SNMP_REQ_GATEWAY, integer(host("192.168.2.1"))), SnErrNoError);
    EXPECT_EQ(set(SNMP_REQ_SUBNET, integer(host("255.255.255.128"))), SnErrNoError);
    EXPECT_EQ(gateway(1), host("192.168.2.1"));
    EXPECT_EQ(set(SNMP_REQ_SUBNET, integer(host("255.255.0.0"))), SnErrNoError);
    EXPECT_EQ(gateway(1), 0u);
    EXPECT_EQ(get(SNMP_REQ_SUBNET), host("255.255.0.0"));
}

TEST_F(SnmpNetwork, SaveAndDiscardNeedAPendingChange) {
    std::filesystem::create_directories(root + "/etc/network");
    EXPECT_EQ(set(SNMP_REQ_SETUP_SAVE, integer(1)), SnErrWrongValue);
    EXPECT_EQ(set(SNMP_REQ_SETUP_DISCARD, integer(1)), SnErrWrongValue);
    EXPECT_EQ(set(SNMP_REQ_SETUP_SAVE, integer(0)), SnErrNoError) << "other values do nothing";
    BOOL ip_flag = FALSE;
    EXPECT_FALSE(comtcpip_local_network_info_save2(&ip_flag)) << "no save was asked for";

    // A change discarded: the system's settings come back.
    EXPECT_EQ(set(SNMP_REQ_IP_ADDRESS, integer(host("10.0.0.77"))), SnErrNoError);
    EXPECT_TRUE(netsetup_change);
    EXPECT_EQ(set(SNMP_REQ_SETUP_DISCARD, integer(1)), SnErrNoError);
    EXPECT_FALSE(netsetup_change);
    EXPECT_EQ(comtcpip_local_network_info[0][NETINFO_IPADDRESS], host("10.0.0.5"));
    EXPECT_EQ(get(SNMP_REQ_GATEWAY), host("10.0.0.1"));

    // A change saved: the interfaces file is asked for and holds the new address.
    EXPECT_EQ(set(SNMP_REQ_IP_ADDRESS, integer(host("10.0.0.9"))), SnErrNoError);
    EXPECT_EQ(set(SNMP_REQ_SETUP_SAVE, integer(1)), SnErrNoError);
    EXPECT_FALSE(netsetup_change || netsetup_save || netsetup_discard);
    EXPECT_EQ(set(SNMP_REQ_SETUP_SAVE, integer(1)), SnErrWrongValue) << "nothing pending again";
    ASSERT_TRUE(comtcpip_local_network_info_save2(&ip_flag));
    EXPECT_TRUE(ip_flag);
    std::ifstream in(root + NETSET_INTERFACES_FILE);
    std::stringstream file;
    file << in.rdbuf();
    EXPECT_NE(file.str().find("\taddress 10.0.0.9\n"), std::string::npos) << file.str();
}

TEST_F(SnmpNetwork, WalkOfTheNetworkTable) {
    SnSubid instance = 7;
    int length = 0;
    std::vector<int> walk;
    SnErr err;
    while ((err = snmp_instance(1, SnGetNext, &instance, &length, nullptr)) == SnErrNoError) {
        walk.push_back(instance);
        EXPECT_EQ(get(SNMP_REQ_CARDS_INDEX), instance);
        ASSERT_LT(walk.size(), 5u);
    }
    EXPECT_EQ(walk, (std::vector<int>{0, 1}));
    EXPECT_EQ(err, SnErrNoSuchInstance);
    EXPECT_EQ(instance, 0);
    EXPECT_EQ(length, 1);
    EXPECT_EQ(current_network_instance, 0);
    EXPECT_EQ(get(SNMP_REQ_IP_ADDRESS), host("10.0.0.5"));
    instance = 3;
    EXPECT_EQ(snmp_instance(2, SnGet, &instance, &length, nullptr), SnErrNoError);
    EXPECT_EQ(instance, 3) << "an unknown table is left alone";
}

// Every write the commit refuses is refused by the test too, and a test changes nothing.
TEST_F(SnmpNetwork, SetTestAnswersAsTheCommitWould) {
    const std::string too_long(33, 'N');
    const struct {
        int id;
        SnValue value;
    } writes[] = {
        {SNMP_REQ_NAME, text(too_long.c_str())},
        {SNMP_REQ_NAME, text("unit7")},
        {SNMP_REQ_INTERFACE_NUMBER, integer(0)},
        {SNMP_REQ_INTERFACE_NUMBER, integer(57)},
        {SNMP_REQ_INTERFACE_NUMBER, integer(9)},
        {SNMP_REQ_SETUP_SAVE, integer(1)},
        {SNMP_REQ_SETUP_DISCARD, integer(1)},
        {SNMP_REQ_GATEWAY, integer(host("172.16.0.1"))},
        {SNMP_REQ_GATEWAY, integer(host("10.0.0.1"))},
        {SNMP_REQ_IP_ADDRESS, integer(host("10.0.0.8"))},
        {SNMP_REQ_SUBNET, integer(host("255.255.0.0"))},
        {SNMP_REQ_MODEL, text("X")},
    };
    DWORD table[MAX_NETWORK_DEVICES][5];
    memcpy(table, comtcpip_local_network_info, sizeof table);
    const std::string name = zebname;
    my_interface_no = 4;
    SnErr tested[std::size(writes)];
    for (size_t k = 0; k < std::size(writes); k++) {
        SnValue v = writes[k].value;
        tested[k] = snmp_request(writes[k].id, &v, SnSetTest);
    }
    EXPECT_EQ(memcmp(table, comtcpip_local_network_info, sizeof table), 0);
    EXPECT_EQ(zebname, name);
    EXPECT_EQ(my_interface_no, 4);
    EXPECT_FALSE(netsetup_change);
    for (size_t k = 0; k < std::size(writes); k++) {
        SnValue v = writes[k].value;
        EXPECT_EQ(snmp_request(writes[k].id, &v, SnSetCommit), tested[k]) << k;
        if (writes[k].id == SNMP_REQ_IP_ADDRESS || writes[k].id == SNMP_REQ_SUBNET) {
            memcpy(comtcpip_local_network_info, table, sizeof table);
            netsetup_change = FALSE;
        }
    }
    EXPECT_EQ(tested[0], SnErrWrongValue);
    EXPECT_EQ(tested[7], SnErrWrongValue);
    EXPECT_EQ(tested[8], SnErrNoError);
}

TEST_F(Snmp, IdentifiersCarryTheEnterpriseSetting) {
    EXPECT_EQ(snmp_enterprise, 32473);
    snmp_init();
    EXPECT_EQ(O_zebName[SNMP_ENTERPRISE_ARC], 32473);
    output_of([] {
        EXPECT_TRUE(zebarg_process("snmp_enterprise=70000"));
        EXPECT_TRUE(zebarg_process("snmp_enterprise=0"));
    });
    EXPECT_EQ(snmp_enterprise, 32473) << "an arc that does not fit is refused";
    EXPECT_TRUE(zebarg_process("snmp_enterprise=4242"));
    snmp_init();
    for (const snObjDef &row : subTable) {
        ASSERT_GE(row.nSubids, 11);
        EXPECT_EQ(row.baseName[SNMP_ENTERPRISE_ARC], 4242);
        EXPECT_EQ(row.baseName[5], 1);
        EXPECT_EQ(row.viewMask, 0xDDDDDDDDu);
    }
    const SnSubid gateway[] = {1, 3, 6, 1, 4, 1, 4242, 1, 1, 1, 6, 1, 4};
    EXPECT_EQ(memcmp(O_zebNetworkGateway, gateway, sizeof gateway), 0);
    EXPECT_EQ(subTable[11].nSubids, 13);
}

TEST_F(Snmp, TrapCarriesTheNameAndTheText) {
    snmp_init();
    EXPECT_EQ(trap_zebComErrorTrap("router link down"), 0);
    EXPECT_STREQ(trap_msg, "router link down");
    SnVar vars[2] = {};
    EXPECT_EQ(snmp_trap(SNMP_REQ_COM_ERROR_TRAP, vars, 1, "x"), 1);
    EXPECT_EQ(snmp_trap(5, vars, 2, "x"), 0);
    EXPECT_STREQ(trap_msg, "router link down") << "another trap number changes nothing";
    const std::string long_text(400, 'e');
    EXPECT_EQ(snmp_trap(SNMP_REQ_COM_ERROR_TRAP, vars, 2, long_text.c_str()), 0);
    EXPECT_EQ(vars[1].data.s.len, 255);
    EXPECT_EQ(strlen(trap_msg), 255u);
}

} // namespace
