// The kernel service layer: debug names, the device look-ups and gateway handling of the
// TCP/IP set-up over the interface table, the host version, and the calls that only report.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "exec/ets.h"
#include "exec/netif.h"
#include "exec/tick.h"
#include "log/logger.h"
#include "port/win32.h"
#include "support/runtime.h"

namespace {

using zeb_test::start_runtime;

std::string write_file(const std::string &name, const std::string &text) {
    std::string path = start_runtime() + "/" + name;
    std::ofstream(path) << text;
    return path;
}

// A fresh interface table holding the names given, and no set-up recorded.
void name_interfaces(std::initializer_list<const char *> names) {
    memset(ifinfo, 0, sizeof ifinfo);
    tcpip_configure_count = 0;
    int i = 0;
    for (const char *name : names)
        snprintf(ifinfo[i++].name, sizeof ifinfo[0].name, "%s", name);
}

TEST(Ets, DebugNamesAreKeptInTheHandleRecord) {
    start_runtime();
    HANDLE self = GetCurrentThreadId();
    char name[300];

    std::string long_name(250, 'n');
    EXPECT_EQ(EtsSetDebugName(self, long_name.c_str()), static_cast<DWORD>(TRUE));
    EXPECT_EQ(EtsGetDebugName(self, name, sizeof name), 0u);
    EXPECT_EQ(std::string(name), long_name.substr(0, 199));

    EXPECT_EQ(EtsGetDebugName(self, name, 5), 0u); // bounded by the caller's buffer
    EXPECT_STREQ(name, "nnnn");

    CRITICAL_SECTION as_section = self;
    exec_set_cs_debug_name(&as_section, "lib/comtcpip.c", 3816);
    EtsGetDebugName(self, name, sizeof name);
    EXPECT_STREQ(name, "lib/comtcpip.c-3816");

    std::string long_file(220, 'f');
    exec_set_cs_debug_name(&as_section, long_file.c_str(), 7);
    EtsGetDebugName(self, name, sizeof name);
    EXPECT_EQ(std::string(name), long_file.substr(0, 190) + "-7");

    EXPECT_EQ(EtsGetThreadId(self), static_cast<DWORD>(self));
}

TEST(Ets, DeviceHandleFromTrailingNumber) {
    name_interfaces({"eth0", "eth1", "eth2", "eth3"});
    struct Case {
        std::string name;
        IFINFO *expected;
    } cases[] = {
        {"NET1", &ifinfo[1]},
        {"NET0", &ifinfo[0]},
        {"ether3", &ifinfo[3]},
        {"NET", nullptr},
        {"NET1a", nullptr}, // the number must end the name
        {"NET12", nullptr}, // interfaces are 0 to 3 only
        {"NET4", nullptr},
        {"NET99999999999999999999", nullptr},
        {std::string(49, 'N') + "1", &ifinfo[1]},
        {std::string(50, 'N') + "1", nullptr}, // 51 characters
    };
    for (const Case &c : cases)
        EXPECT_EQ(EtsTCPGetDeviceHandle(c.name.c_str()), c.expected) << c.name;

    ifinfo[1].name[0] = 0; // absent interface
    EXPECT_EQ(EtsTCPGetDeviceHandle("NET1"), nullptr);
}

TEST(Ets, PciFindDeviceAsksTheInterfaceTable) {
    name_interfaces({"eth0"});
    EXPECT_TRUE(EtsPCIFindDevice(0, 0x8086, 0, nullptr));
    EXPECT_FALSE(EtsPCIFindDevice(1, 0x8086, 0, nullptr)); // no name
    EXPECT_FALSE(EtsPCIFindDevice(0, 0x8086, 1, nullptr));
    EXPECT_FALSE(EtsPCIFindDevice(4, 0x8086, 0, nullptr));
}

TEST(Ets, ConfigureDeviceOnlyWhenAddressChanges) {
    name_interfaces({"eth0", "eth1"});
    ifinfo[1].ip_addr = inet_addr("192.168.1.20");
    ifinfo[1].net_mask = inet_addr("255.255.255.0");
    DEVHANDLE dev = EtsTCPGetDeviceHandle("NET1");
    ASSERT_EQ(dev, &ifinfo[1]);

    EK_TCPIPCFG_ex cfg = *EtsTCPGetDeviceCfg(dev);
    EXPECT_EQ(cfg.nwIPAddress, ifinfo[1].ip_addr);
    EXPECT_EQ(cfg.nwSubnetMask, ifinfo[1].net_mask);
    EXPECT_EQ(EtsTCPGetDeviceCfg(nullptr), nullptr);

    EXPECT_EQ(EtsTCPConfigureDevice(dev, &cfg, nullptr), 0);
    EXPECT_EQ(tcpip_configure_count, 0);

    cfg.nwIPAddress = inet_addr("192.168.1.21");
    EXPECT_EQ(EtsTCPConfigureDevice(dev, &cfg, nullptr), 0);
    EXPECT_EQ(tcpip_configure_count, 1);
    EXPECT_EQ(ifinfo[1].ip_addr, cfg.nwIPAddress);
    EXPECT_STREQ(tcpip_configure_last.name, "eth1");
}

TEST(Ets, StackGatewayFromRoutingTable) {
    std::string route = write_file("route", "Iface\tDestination\tGateway \tFlags\n"
                                            "eth0\t0000A8C0\t00000000\t0001\n"
                                            "eth9\t00000000\t00000000\t0001\n"
                                            "eth1\t00000000\t0101A8C0\t0003\n"
                                            "eth0\t00000000\t0100000A\t0003\n");
    tcpip_route_path = route.c_str();
    in_addr_t gw = 0;
    char defname[8];
    ASSERT_TRUE(TCPIP_getGatewayIP(&gw, defname, sizeof defname));
    EXPECT_EQ(gw, inet_addr("192.168.1.1"));
    EXPECT_STREQ(defname, "eth1");

    EK_TCPGATEWAYCFG_ex gwcfg = {};
    EtsTCPGetStackCfg(nullptr, nullptr, &gwcfg);
    EXPECT_EQ(gwcfg.nwGatewayIPAddress, inet_addr("192.168.1.1"));

    std::string no_route = write_file("noroute", "Iface\tDestination\tGateway\n");
    tcpip_route_path = no_route.c_str();
    gw = 77;
    EXPECT_FALSE(TCPIP_getGatewayIP(&gw, nullptr, 0));
    EXPECT_EQ(gw, 77u);
    tcpip_route_path = "/nonexistent/route";
    EXPECT_FALSE(TCPIP_getGatewayIP(&gw, nullptr, 0));
}

TEST(Ets, SetStackGatewayReconfiguresOnlyOnChange) {
    name_interfaces({"eth0", "eth1"});
    ifinfo[1].default_net = TRUE;
    ifinfo[1].gateway = ntohl(inet_addr("192.168.1.1"));

    EK_TCPGATEWAYCFG_ex gwcfg = {inet_addr("192.168.1.1"), nullptr};
    EtsTCPSetStackCfg(nullptr, nullptr, &gwcfg); // already in place
    EXPECT_EQ(tcpip_configure_count, 0);

    gwcfg.nwGatewayIPAddress = 0; // no gateway: nothing changes
    EtsTCPSetStackCfg(nullptr, nullptr, &gwcfg);
    EXPECT_EQ(tcpip_configure_count, 0);

    gwcfg.nwGatewayIPAddress = inet_addr("192.168.1.254");
    EtsTCPSetStackCfg(nullptr, nullptr, &gwcfg);
    EXPECT_EQ(tcpip_configure_count, 1);
    EXPECT_EQ(ifinfo[1].gateway, ntohl(inet_addr("192.168.1.254")));
    EXPECT_STREQ(tcpip_configure_last.name, "eth1");

    ifinfo[1].default_net = FALSE; // no default network: the first record takes it
    EtsTCPSetStackCfg(nullptr, nullptr, &gwcfg);
    EXPECT_EQ(tcpip_configure_count, 2);
    EXPECT_STREQ(tcpip_configure_last.name, "eth0");
}

TEST(Ets, OsVersionFromIssueFile) {
    struct Case {
        const char *text; // null: no file
        BOOL result;
        int version;
    } cases[] = {
        {"Ubuntu 16.04 LTS \\n \\l\n", TRUE, 1},
        {"Ubuntu 12.04.5 LTS\n", TRUE, 0},
        {"Debian GNU/Linux 12 \\n \\l\n", TRUE, -1},
        {"Ubuntu 16.0", TRUE, -1}, // shorter than the compared text
        {nullptr, FALSE, -1},
    };
    for (const Case &c : cases) {
        current_os_version = 5;
        std::string path = c.text ? write_file("issue", c.text) : start_runtime() + "/missing";
        os_issue_path = path.c_str();
        EXPECT_EQ(get_os_version(), c.result) << path;
        EXPECT_EQ(current_os_version, c.version) << (c.text ? c.text : "none");
    }
}

TEST(Ets, FtpServerIsNotThere) {
    start_runtime();
    testing::internal::CaptureStdout();
    EXPECT_FALSE(FtpStartServer(nullptr));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Undefined function executed"), std::string::npos) << out;
    EXPECT_NE(out.find("FtpStartServer"), std::string::npos) << out;
}

TEST(Ets, MemoryStatsFillTotalAndAvailable) {
    ETSMEMORYSTATS stats = {};
    stats.dwHeapAvail = 123;
    EtsGetMemoryStats(&stats);
    EXPECT_GT(stats.dwTotal, 0u);
    EXPECT_GT(stats.dwAvailable, 0u);
    EXPECT_EQ(stats.dwHeapAvail, 123u);
}

TEST(EtsDeathTest, UnknownCallbackActionIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    start_runtime();
    EXPECT_EXIT(EtsRegisterCallback(ETS_CB_TIMER, fast_clk, 0, 7), testing::ExitedWithCode(2), "");
}

} // namespace
