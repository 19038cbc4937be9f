// The unit's network settings inside a private network: interface names that count, the
// numbering of the network devices, the default route, the interfaces file and the refusal
// of a gateway outside every subnet, and the restart requests the configuration task sees.
#include "comm/ip/netset.h"

#include <arpa/inet.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "comm/ip/tcpip.h"
#include "comm/ip/udp.h"
#include "exec/task.h"
#include "port/files.h"
#include "support/netns.h"
#include "support/runtime.h"
#include "util/crc.h"

using namespace zeb_test;

namespace {

DWORD host(const char *dotted) {
    return ntohl(inet_addr(dotted));
}

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class NetSet : public ::testing::Test {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        root = start_runtime();
        exec_init1();
        exec_init2();
        comm_net_register();
        comm_tcpip_init();
    }
    std::string interfaces_path() const { return root + "/etc/network/interfaces.new"; }
    std::string root;
};

TEST(NetSetNames, OnlyEth0ToEth3AndTheirAliasesCount) {
    const struct {
        const char *name;
        int index, alias;
    } cases[] = {
        {"eth0", 0, -1},   {"eth3", 3, -1},     {"eth1:1", 1, 1},  {"eth4", -1, -1},
        {"wlan0", -1, -1}, {"docker0", -1, -1}, {"eth10", -1, -1}, {"eth1:2", -1, -1},
        {"veth1", -1, -1}, {"eth", -1, -1},     {"", -1, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(getEthIndex(c.name), c.index);
        EXPECT_EQ(getEthIndexVirtual(c.name), c.alias);
    }
}

// eth1 192.168.1.20/24 with the default route through 192.168.1.1 and eth0 10.0.0.5/8, plus
// an interface of another kind beside them.
class NetSetTwoDevices : public NetSet {
protected:
    void SetUp() override {
        NetSet::SetUp();
        ZEB_NETNS_OR_SKIP(net);
        ASSERT_TRUE(net.link("eth1", "192.168.1.20/24", "p1", "192.168.1.1/24"));
        ASSERT_TRUE(net.link("eth0", "10.0.0.5/8", "p0", "10.0.0.1/8"));
        ASSERT_TRUE(net.link("wlan0", "172.16.0.5/16", "pw", "172.16.0.1/16"));
        ASSERT_TRUE(net.default_route("192.168.1.1"));
        ASSERT_TRUE(net.enter());
        ASSERT_TRUE(comm_tcpip_setup());
        ASSERT_EQ(comtcpip_number_network_devices, 2);
    }
    TestNet net;
};

TEST_F(NetSetTwoDevices, DevicesAndRecords) {
    in_addr_t gw = 0;
    char defname[16] = {};
    ASSERT_TRUE(TCPIP_getGatewayIP(&gw, defname, sizeof defname));
    EXPECT_EQ(gw, 0x0101A8C0u);
    EXPECT_STREQ(defname, "eth1");

    // wlan0 would have been read as interface 0 by its digit; it must leave eth0's record be.
    EXPECT_STREQ(ifinfo[0].name, "eth0");
    EXPECT_EQ(ifinfo[0].ip_addr, inet_addr("10.0.0.5"));
    EXPECT_STREQ(ifinfo[1].name, "eth1");
    EXPECT_TRUE(ifinfo[1].default_net);
    EXPECT_FALSE(ifinfo[0].default_net);

    char name[16] = {};
    EXPECT_EQ(comm_tcpip_get_ethname(1, name, sizeof name), 1);
    EXPECT_STREQ(name, "eth1");
    EXPECT_EQ(comm_tcpip_get_ethname(2, name, sizeof name), 0);
    EXPECT_STREQ(name, "eth0");
    EXPECT_EQ(comm_tcpip_get_ethname(3, name, sizeof name), -1);
    EXPECT_EQ(comm_tcpip_get_ethname(0, name, sizeof name), -1);

    const DWORD expected[2][5] = {
        {host("192.168.1.20"), host("255.255.255.0"), host("192.168.1.1"), 0, 0},
        {host("10.0.0.5"), host("255.0.0.0"), 0, 0, 0},
    };
    for (int i = 0; i < 2; i++)
        for (int k = 0; k < 5; k++)
            EXPECT_EQ(comtcpip_local_network_info[i][k], expected[i][k]) << i << "," << k;
    EXPECT_EQ(comudp_tx_adapter[0].ip_address, host("192.168.1.20"));
    EXPECT_EQ(comudp_tx_adapter[1].ip_address, host("10.0.0.5"));

    DWORD ip = 0, mask = 0, gateway = 0;
    EXPECT_EQ(
        comtcpip_local_network_info_get(nullptr, &ip, &mask, &gateway, nullptr, nullptr, nullptr),
        0u);
    EXPECT_EQ(ip, host("192.168.1.20"));
    EXPECT_EQ(gateway, host("192.168.1.1"));
    char text[40];
    comtcpip_get_local_IP("ether1", text, sizeof text);
    EXPECT_STREQ(text, "10.0.0.5 255.0.0.0");
}

TEST_F(NetSetTwoDevices, InterfacesFileIsTheUsualTwoDeviceFile) {
    std::filesystem::create_directories(root + "/etc/network");
    DWORD ip = host("192.168.1.20"), mask = host("255.255.255.0"), gw = host("192.168.1.1");
    comtcpip_local_network_info_queue(0, &ip, &mask, &gw, nullptr, "", FALSE);
    EXPECT_FALSE(comtcpip_local_network_info_save());
    BOOL ip_flag = TRUE;
    EXPECT_TRUE(comtcpip_local_network_info_save2(&ip_flag));
    EXPECT_FALSE(ip_flag);
    EXPECT_EQ(read_file(interfaces_path()), "auto lo\n"
                                            "iface lo inet loopback\n"
                                            "auto eth1\n"
                                            "iface eth1 inet static\n"
                                            "\taddress 192.168.1.20\n"
                                            "\tnetmask 255.255.255.0\n"
                                            "\tgateway 192.168.1.1\n"
                                            "auto eth0\n"
                                            "iface eth0 inet static\n"
                                            "\taddress 10.0.0.5\n"
                                            "\tnetmask 255.0.0.0\n");
    // Written once; the same settings again ask for nothing.
    EXPECT_FALSE(comtcpip_local_network_info_save2(&ip_flag));
    comtcpip_local_network_info_queue(0, &ip, &mask, &gw, nullptr, "", FALSE);
    EXPECT_FALSE(comtcpip_local_network_info_save());
    EXPECT_FALSE(comtcpip_local_network_info_save2(&ip_flag));
}

TEST_F(NetSetTwoDevices, NewAddressSetsTheAddressFlag) {
    std::filesystem::create_directories(root + "/etc/network");
    DWORD ip = host("10.0.0.9"), mask = host("255.0.0.0"), gw = 0;
    comtcpip_local_network_info_queue(1, &ip, &mask, &gw, nullptr, "", FALSE);
    EXPECT_FALSE(comtcpip_local_network_info_save());
    BOOL ip_flag = FALSE;
    EXPECT_TRUE(comtcpip_local_network_info_save2(&ip_flag));
    EXPECT_TRUE(ip_flag);
    EXPECT_NE(read_file(interfaces_path()).find("\taddress 10.0.0.9\n"), std::string::npos);
}

TEST_F(NetSetTwoDevices, GatewayOutsideEverySubnetChangesNothing) {
    std::filesystem::create_directories(root + "/etc/network");
    std::filesystem::remove(interfaces_path());
    DWORD before[4][5];
    memcpy(before, comtcpip_local_network_info, sizeof before);
    DWORD ip = host("192.168.1.30"), mask = host("255.255.255.0"), gw = host("172.20.0.1");
    testing::internal::CaptureStdout();
    comtcpip_local_network_info_queue(0, &ip, &mask, &gw, nullptr, "", FALSE);
    EXPECT_FALSE(comtcpip_local_network_info_save());
    BOOL ip_flag = FALSE;
    EXPECT_FALSE(comtcpip_local_network_info_save2(&ip_flag));
    EXPECT_FALSE(comtcpip_local_network_info_save()); // no restart follows either
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("\n commtcpip save: NET1 validation error!"), std::string::npos);
    EXPECT_EQ(memcmp(before, comtcpip_local_network_info, sizeof before), 0);
    EXPECT_FALSE(std::filesystem::exists(interfaces_path()));
}

TEST_F(NetSetTwoDevices, UnwritableFileIsReportedAndAsksNoRestart) {
    // No "/etc/network" folder under the root: the file cannot be written.
    std::filesystem::remove_all(root + "/etc/network");
    DWORD ip = host("10.0.0.7"), mask = host("255.0.0.0"), gw = 0;
    comtcpip_local_network_info_queue(1, &ip, &mask, &gw, nullptr, "", FALSE);
    EXPECT_FALSE(comtcpip_local_network_info_save());
    testing::internal::CaptureStdout();
    BOOL ip_flag = FALSE;
    EXPECT_FALSE(comtcpip_local_network_info_save2(&ip_flag));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Write interface.new failed"),
              std::string::npos);
    EXPECT_FALSE(comtcpip_local_network_info_save());
}

TEST_F(NetSetTwoDevices, RestartOnlyWhenTheSetupServiceAsks) {
    DWORD ip = host("192.168.1.20"), mask = host("255.255.255.0"), gw = host("192.168.1.1");
    comtcpip_local_network_info_queue(0, &ip, &mask, &gw, nullptr, "", FALSE);
    EXPECT_FALSE(comtcpip_local_network_info_save()); // applies them
    comtcpip_local_network_info_queue(0, &ip, &mask, &gw, nullptr, "", FALSE);
    EXPECT_FALSE(comtcpip_local_network_info_save()); // unchanged, no restart asked
    comtcpip_local_network_info_queue(0, &ip, &mask, &gw, nullptr, "", TRUE);
    EXPECT_TRUE(comtcpip_local_network_info_save());
    EXPECT_FALSE(comtcpip_local_network_info_save()); // asked once, answered once
}

TEST_F(NetSetTwoDevices, GatewayValidationPicksTheSubnetThatHoldsIt) {
    comtcpip_local_network_info[1][NETINFO_GATEWAY] = host("10.0.0.1");
    comtcpip_local_network_info[0][NETINFO_GATEWAY] = 0;
    EXPECT_EQ(commtcpip_local_network_gateway_validate(1), 1);
    comtcpip_local_network_info[0][NETINFO_GATEWAY] = host("10.0.0.1");
    EXPECT_EQ(commtcpip_local_network_gateway_validate(0), 1); // moved to the device that holds it
    EXPECT_EQ(comtcpip_local_network_info[0][NETINFO_GATEWAY], 0u);
    EXPECT_EQ(comtcpip_local_network_info[1][NETINFO_GATEWAY], host("10.0.0.1"));
    comtcpip_local_network_info[0][NETINFO_GATEWAY] = host("8.8.8.8");
    EXPECT_EQ(commtcpip_local_network_gateway_validate(0), -1);
    EXPECT_EQ(comtcpip_get_system_gateway_local(comtcpip_local_network_info, host("192.168.1.1")),
              0);
    EXPECT_EQ(comtcpip_get_system_gateway_local(comtcpip_local_network_info, host("8.8.8.8")), 4);
}

TEST_F(NetSetTwoDevices, SettingsFileTakesTheDefaultDevicesValues) {
    ZEBNETINFO rec = {};
    rec.ipaddress = host("1.2.3.4");
    rec.vipaddress = host("192.168.1.99");
    snprintf(rec.hostname, sizeof rec.hostname, "old");
    BYTE file[2 + sizeof rec];
    memcpy(file + 2, &rec, sizeof rec);
    WORD crc = calculate_array_CRC(file + 2, sizeof rec);
    file[0] = static_cast<BYTE>(crc);
    file[1] = static_cast<BYTE>(crc >> 8);
    char path[1024];
    fileuser_path_translate(path, sizeof path, "NETINFO.BIN");
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<char *>(file), sizeof file);
    }
    DWORD ip = 0, gw = 0;
    char name[64] = "x";
    EXPECT_TRUE(comtcpip_network_info_retrieve(&ip, nullptr, &gw, nullptr, name));
    EXPECT_EQ(ip, host("192.168.1.20"));
    EXPECT_EQ(gw, host("192.168.1.1"));
    EXPECT_STREQ(name, "");
    EXPECT_EQ(zeb_netinfo.vipaddress, host("192.168.1.99")); // kept from the file

    file[5] ^= 1; // one bit off
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<char *>(file), sizeof file);
    }
    testing::internal::CaptureStdout();
    EXPECT_FALSE(comtcpip_network_info_retrieve(&ip, nullptr, nullptr, nullptr, nullptr));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("WARNING"), std::string::npos);
}

TEST_F(NetSet, Eth0AloneIsNet1) {
    TestNet net;
    ZEB_NETNS_OR_SKIP(net);
    ASSERT_TRUE(net.link("eth0", "10.0.0.5/8", "p0", "10.0.0.1/8"));
    ASSERT_TRUE(net.enter());
    ASSERT_TRUE(comm_tcpip_setup());
    ASSERT_EQ(comtcpip_number_network_devices, 1);
    char name[16] = {};
    EXPECT_EQ(comm_tcpip_get_ethname(1, name, sizeof name), 0);
    EXPECT_STREQ(name, "eth0");
    EXPECT_EQ(comtcpip_local_network_info[0][NETINFO_IPADDRESS], host("10.0.0.5"));
    // No default route: eth1 would be the default interface, and it is absent.
    EXPECT_FALSE(ifinfo[0].default_net);
}

TEST_F(NetSet, NoEthernetLeavesEmptyTablesWithAWarning) {
    TestNet net;
    ZEB_NETNS_OR_SKIP(net);
    ASSERT_TRUE(net.link("wlan0", "172.16.0.5/16", "pw", "172.16.0.1/16"));
    ASSERT_TRUE(net.enter());
    // TCP/IP is still installed, for loopback and every other interface.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(comm_tcpip_setup());
    EXPECT_NE(testing::internal::GetCapturedStdout().find("WARNING"), std::string::npos);
    EXPECT_TRUE(TCPIP_installed);
    EXPECT_EQ(comtcpip_number_network_devices, 0);
    char name[16] = "x";
    EXPECT_EQ(comm_tcpip_get_ethname(1, name, sizeof name), -1);
    EXPECT_STREQ(name, "x");
    for (int k = 0; k < 5; k++)
        EXPECT_EQ(comtcpip_local_network_info[0][k], 0u);
}

TEST_F(NetSet, SetIpChangesTheInterfaceInsideTheNamespace) {
    TestNet net;
    ZEB_NETNS_OR_SKIP(net);
    ASSERT_TRUE(net.link("eth1", "192.168.1.20/24", "p1", "192.168.1.1/24"));
    ASSERT_TRUE(net.enter());
    ASSERT_TRUE(comm_tcpip_setup());
    ASSERT_EQ(comtcpip_number_network_devices, 1);
    EXPECT_TRUE(ifinfo[1].default_net); // no default route: eth1 is taken as the default
    EXPECT_EQ(ifinfo[1].gateway, 0u);
    EXPECT_EQ(TCPIP_SetIP("eth1", "192.168.1.21", "255.255.255.0", "192.168.1.1"), 0);
    EXPECT_EQ(ifinfo[1].ip_addr, inet_addr("192.168.1.21"));
    EXPECT_EQ(TCPIP_SetVirtualIP("eth1", "192.168.1.50", "255.255.255.0"), 0);
    comm_tcpip_set_local_network_info();
    EXPECT_EQ(comtcpip_local_network_info[0][NETINFO_VIPADDRESS], host("192.168.1.50"));
    EXPECT_TRUE(check_virtual_ip(0, host("192.168.1.50")));
    EXPECT_TRUE(check_virtual_ip(9, host("192.168.1.50")));
    EXPECT_FALSE(check_virtual_ip(0, host("192.168.1.21")));
    EXPECT_EQ(TCPIP_GetStatus("eth1"), 0);
    EXPECT_EQ(TCPIP_GetStatus("nothere"), 1);
}

// The virtual address is the alias's when the interface has one, else the one the interfaces
// file the unit wrote gives its alias: a unit started without its alias still knows what to
// raise at a takeover.
TEST_F(NetSet, TheVirtualAddressComesFromTheAliasElseTheInterfacesFile) {
    TestNet net;
    ZEB_NETNS_OR_SKIP(net);
    ASSERT_TRUE(net.link("eth1", "192.168.1.20/24", "p1", "192.168.1.1/24"));
    ASSERT_TRUE(net.enter());
    ASSERT_TRUE(comm_tcpip_setup());
    ASSERT_EQ(comtcpip_number_network_devices, 1);
    std::filesystem::create_directories(root + "/etc/network");
    const std::string eth1_alias = "auto eth1\niface eth1 inet static\n\taddress 192.168.1.20\n"
                                   "\tnetmask 255.255.255.0\nauto eth1:1\niface eth1:1 inet "
                                   "static\n\taddress 192.168.1.60\n\tnetmask 255.255.255.0\n";
    const struct {
        const char *name;
        bool alias;       // eth1:1 192.168.1.50 on the interface
        const char *file; // the interfaces file, null for none
        const char *vip;
        const char *vmask;
    } rows[] = {
        {"no alias, no file", false, nullptr, "0.0.0.0", "0.0.0.0"},
        {"no alias, the file's", false, eth1_alias.c_str(), "192.168.1.60", "255.255.255.0"},
        {"no alias, another interface's in the file", false,
         "auto eth0:1\niface eth0:1 inet static\n\taddress 10.0.0.60\n\tnetmask 255.0.0.0\n",
         "0.0.0.0", "0.0.0.0"},
        {"no alias, no mask in the file", false,
         "auto eth1:1\niface eth1:1 inet static\n\taddress 192.168.1.60\n", "0.0.0.0", "0.0.0.0"},
        {"no alias, a bad address in the file", false,
         "iface eth1:1 inet static\n\taddress 192.168.1.600\n\tnetmask 255.255.255.0\n", "0.0.0.0",
         "0.0.0.0"},
        {"the alias over the file", true, eth1_alias.c_str(), "192.168.1.50", "255.255.255.0"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove(interfaces_path());
        if (row.file)
            std::ofstream(interfaces_path()) << row.file;
        if (row.alias) {
            ASSERT_EQ(TCPIP_SetVirtualIP("eth1", "192.168.1.50", "255.255.255.0"), 0);
        }
        comm_tcpip_set_local_network_info();
        EXPECT_EQ(comtcpip_local_network_info[0][NETINFO_VIPADDRESS], host(row.vip));
        EXPECT_EQ(comtcpip_local_network_info[0][NETINFO_VMASK], host(row.vmask));
        EXPECT_EQ(comtcpip_local_network_info[0][NETINFO_IPADDRESS], host("192.168.1.20"));
    }
}

// Two devices set straight into the tables: 192.168.1.20/24 with gateway 192.168.1.1 and
// 10.0.0.5/8 with a gateway only the first device's subnet holds.
class NetSetTables : public NetSet {
protected:
    void SetUp() override {
        NetSet::SetUp();
        TCPIP_installed = TRUE;
        comtcpip_number_network_devices = 2;
        const DWORD rows[2][5] = {
            {host("192.168.1.20"), host("255.255.255.0"), host("192.168.1.1"), 0, 0},
            {host("10.0.0.5"), host("255.0.0.0"), host("192.168.1.254"), 0, 0},
        };
        memcpy(comtcpip_local_network_info, rows, sizeof rows);
    }
};

TEST_F(NetSetTables, DeviceNameLookUps) {
    const struct {
        const char *name;
        DWORD gateway;
        WORD gateway_device;
        bool found;
    } cases[] = {
        {"ether0", host("192.168.1.1"), 0, true},
        {"ether1", host("192.168.1.254"), 0, true},
        {"ether2", 0, 4, false}, // only two devices
        {COMTCPIP_LAYER_DEVICE_NAME, 0, 4, false},
        {nullptr, 0, 4, false}, // the layer's own device
        {"ether", 0, 4, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        testing::internal::CaptureStdout();
        EXPECT_EQ(comtcpip_get_system_gateway(c.name), c.gateway);
        EXPECT_EQ(comtcpip_get_system_gateway_device(c.name), c.gateway_device);
        comtcpip_dump_device_info(c.name);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.find("Null TCP handle") != std::string::npos, !c.found) << out;
        EXPECT_EQ(out.find("Subnet:") != std::string::npos, c.found) << out;
    }
}

TEST_F(NetSetTables, DumpPrintsZeroPaddedOctets) {
    testing::internal::CaptureStdout();
    comtcpip_dump_device_info("ether1");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Subnet:255.000.000.000"), std::string::npos) << out;
    EXPECT_NE(out.find("Gateway:192.168.001.254"), std::string::npos) << out;
    EXPECT_NE(out.find("DNS:000.000.000.000"), std::string::npos) << out;
}

TEST_F(NetSetTables, SetWritesOnlyTheNamedDevicesGivenEntries) {
    DWORD before[4][5];
    memcpy(before, comtcpip_local_network_info, sizeof before);
    DWORD ip = host("10.0.0.9"), gw = host("10.0.0.1");
    EXPECT_EQ(comtcpip_local_network_info_set("ether1", &ip, nullptr, &gw), 0u);
    before[1][NETINFO_IPADDRESS] = ip;
    before[1][NETINFO_GATEWAY] = gw;
    EXPECT_EQ(memcmp(before, comtcpip_local_network_info, sizeof before), 0);

    testing::internal::CaptureStdout();
    EXPECT_EQ(comtcpip_local_network_info_set(nullptr, &ip, &ip, &ip), 0xFFFFFFFFu);
    EXPECT_EQ(comtcpip_local_network_info_set("ether3", &ip, &ip, &ip), 0xFFFFFFFFu);
    EXPECT_FALSE(SetupTCPIPStackAndDevice());
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Null TCP handle"), std::string::npos);
    EXPECT_EQ(memcmp(before, comtcpip_local_network_info, sizeof before), 0);

    TCPIP_installed = FALSE;
    EXPECT_EQ(comtcpip_local_network_info_set("ether0", &ip, &ip, &ip), 0xFFFFFFFFu);
    EXPECT_EQ(memcmp(before, comtcpip_local_network_info, sizeof before), 0);
}

TEST(NetSetConfigEntries, AppendInOrderAndCopyTheTexts) {
    CONFIGENTRY *list = nullptr;
    char name[8] = "first";
    ASSERT_TRUE(CreateConfigEntry(&list, name, "1"));
    ASSERT_TRUE(CreateConfigEntry(&list, "second", nullptr));
    ASSERT_TRUE(CreateConfigEntry(&list, "third", "3"));
    name[0] = 'X'; // the entry keeps its own copy
    const char *expected[][2] = {{"first", "1"}, {"second", ""}, {"third", "3"}};
    CONFIGENTRY *e = list;
    for (const auto &x : expected) {
        ASSERT_NE(e, nullptr);
        EXPECT_STREQ(e->name, x[0]);
        EXPECT_STREQ(e->info, x[1]);
        e = e->next;
    }
    EXPECT_EQ(e, nullptr);
    EXPECT_FALSE(CreateConfigEntry(nullptr, "x", "y"));
    FreeConfigEntries(&list);
    EXPECT_EQ(list, nullptr);
}

TEST_F(NetSet, SetupMessageNamesTheDevice) {
    testing::internal::CaptureStdout();
    comm_setup_message("ether0");
    TCPIPAdressChange();
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Network device ether0 installed "),
              std::string::npos);
}

} // namespace
