// Port numbering and names, port ids shared by name, out-of-table lock requests, the status
// request relay of expressions, and the unit's IP address change.
#include "comm/ports.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>

#include "comm/devsetup.h"
#include "core/fileuser.h"
#include "exec/task.h"
#include "memory/pgmmem.h"
#include "port/dos.h"
#include "support/runtime.h"

using namespace zeb_test;

namespace {

class Ports : public ::testing::Test {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        root = start_runtime();
        exec_init1();
        ASSERT_TRUE(pgm_memory_init());
        ASSERT_TRUE(comm_init());
        ASSERT_TRUE(comm_setup());
    }
    std::string root;
};

TEST_F(Ports, SerialPortNames) {
    struct {
        WORD port;
        const char *logical;
        const char *physical;
    } cases[] = {{0, "COM02", "COM02"},  {1, "COM01", "COM01"}, {2, "COM03", "COM03"},
                 {12, "COM13", "COM13"}, {13, "", "DEBUG~"},    {14, "", "?"}};
    for (const auto &c : cases) {
        EXPECT_STREQ(get_comm_port_name(c.port), c.logical) << c.port;
        char buffer[8];
        EXPECT_STREQ(comm_serial_pport_name(buffer, sizeof buffer, c.port), c.physical) << c.port;
    }
}

TEST_F(Ports, NumberingByFamily) {
    EXPECT_FALSE(physical_port_valid(1, RM_SWP08E));
    EXPECT_TRUE(physical_port_valid(0, RM_SWP08E));
    EXPECT_EQ(comm_device_port_translate(5, RM_SWP08E, "R1"), 0);
    EXPECT_EQ(comm_device_port_translate(5, RM_SMS7000A, "R1"), 5);
    EXPECT_EQ(_get_logical_port(RM_XVS7000E, 5, FALSE), 0xFFFF);
    EXPECT_EQ(_get_logical_port(RM_XVS7000E, 13, FALSE), 13);
    EXPECT_FALSE(valid_physical_port(RM_XVS7000E, 12));
    EXPECT_TRUE(valid_physical_port(RM_XVS7000E, 13));
    EXPECT_EQ(_get_logical_port(RM_QRK7R, 3, FALSE), 9);
    struct {
        WORD model;
        LPORT lport;
        WORD led;
    } leds[] = {{RM_KOQHDLR, 0, 0},  {RM_KOQHDLR, 8, 1}, {RM_KOQHDLR, 12, 0xFFFF},
                {RM_ZEBCONA, 3, 15}, {RM_SWP08E, 0, 11}, {200, 0, 0xFFFF}};
    for (const auto &c : leds)
        EXPECT_EQ(comm_led_no(c.model, c.lport), c.led) << c.model << "/" << c.lport;
}

TEST_F(Ports, NetworkedGpiModelsShareOnePortId) {
    WORD first = comm_port_id_retrieve(RM_DEV5911T, 0, 0);
    ASSERT_LT(first, MAX_COMPORT_ID);
    for (WORD m : {RM_DEV5911E, RM_DIO5911T, RM_DIO5911E, RM_VGPIDEV, RM_VGPIOUT})
        EXPECT_EQ(comm_port_id_retrieve(m, 0, 0), first) << m;
}

BOOL studio_port(SDVIDX, char *, WORD, char *port_name, WORD size, const char *) {
    snprintf(port_name, size, "STUDIO");
    return TRUE;
}

TEST_F(Ports, StatusDevicesWithOnePortNameShareARecord) {
    COMM_HANDLERS h = {};
    h.portname = studio_port;
    ASSERT_TRUE(comm_model_driver_register(RM_KOQ_TSL5U, h));
    DEVIDX a = SDVALLOC_MARKER | (1u << 16) | 1, b = SDVALLOC_MARKER | (1u << 16) | 2;
    COMCTRL *ra = get_physical_port_info(RM_KOQ_TSL5U, 0, a);
    ASSERT_NE(ra, nullptr);
    EXPECT_EQ(get_physical_port_info(RM_KOQ_TSL5U, 0, b), ra);
    EXPECT_EQ(ra->hardware, HDW_TCPIP0);
}

// A status-device row whose driver gives no port-name rule (and whose type has no default
// port name): the device gets no port, with a warning naming the model, and the unit goes on.
TEST_F(Ports, AStatusDeviceRowWithoutAPortNameRuleIsRefusedWithAWarning) {
    COMM_HANDLERS h = {};
    ASSERT_TRUE(comm_model_driver_register(RM_KOQ_TSL5U, h));
    DEVIDX a = SDVALLOC_MARKER | (1u << 16) | 1;
    COMCTRL *port = reinterpret_cast<COMCTRL *>(1);
    std::string out = output_of([&] { port = get_physical_port_info(RM_KOQ_TSL5U, 0, a); });
    EXPECT_EQ(port, nullptr);
    EXPECT_NE(out.find("WARNING"), std::string::npos) << out;
    EXPECT_NE(out.find("has no port name rule"), std::string::npos) << out;
    EXPECT_EQ(out.find("FATAL"), std::string::npos) << out;
}

TEST_F(Ports, LockOutsideTheTableIsReportedAndNotTaken) {
    fflush(stdout);
    testing::internal::CaptureStdout();
    lock_logical_port(RM_SWP08E, 5);
    unlock_logical_port(RM_SWP08E, 5);
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    size_t first = out.find("Logical port lock index out of range");
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(out.find("Logical port lock index out of range", first + 1), std::string::npos);
}

struct Report {
    PPORT pport;
    DWORD id, location, length;
    WORD format;
} seen;
int reports;
void record_report(PPORT pport, DWORD id, char *, WORD, DWORD location, DWORD length, WORD format) {
    seen = {pport, id, location, length, format};
    reports++;
}

TEST_F(Ports, StatusRequestReachesTheRoutersDriver) {
    COMM_HANDLERS h = {};
    h.report = record_report;
    ASSERT_TRUE(comm_model_driver_register(RM_SMS7000A, h));
    COMM_SETUP_HOOKS r = {};
    r.get_router_index = [](const char *name) { return MEMIDX(strcmp(name, "R1") ? 0xFFFF : 7); };
    r.router_model = [](MEMIDX) { return WORD(RM_SMS7000A); };
    r.router_port = [](MEMIDX) { return PPORT(2); };
    comm_setup_hooks_register(&r);
    char dst[32] = "";
    EXPECT_TRUE(comm_device_status_report("R1::0x12", dst, sizeof dst, "0x10", "0x4", "X"));
    ASSERT_EQ(reports, 1);
    EXPECT_EQ(seen.pport, 2);
    EXPECT_EQ(seen.id, 18u);
    EXPECT_EQ(seen.location, 16u);
    EXPECT_EQ(seen.length, 4u);
    EXPECT_EQ(seen.format, 1);
    // Unknown router, no location, missing parts: nothing reaches the driver.
    EXPECT_TRUE(comm_device_status_report("R2::0x12", dst, sizeof dst, "0x10", "4", "X"));
    EXPECT_TRUE(comm_device_status_report("R1::12", dst, sizeof dst, "x", "4", "d"));
    EXPECT_FALSE(comm_device_status_report("R1", dst, sizeof dst, "1", "4", "d"));
    EXPECT_FALSE(comm_device_status_report("R1::12", dst, sizeof dst, "", "4", "d"));
    EXPECT_EQ(reports, 1);
}

TEST_F(Ports, AddressChangeWritesTheFileAndRestarts) {
    fileuser_init();
    std::string file = root + "/root/ZEBSYS/MYIP.ID";
    auto start = std::chrono::steady_clock::now();
    EXPECT_EXIT(comm_change_IP_address_execute(0xC0A80114), ::testing::ExitedWithCode(0), "");
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - start)
                  .count();
    EXPECT_GE(ms, 200);
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, std::string("\x14\x01\xa8\xc0", 4));
    EXPECT_FALSE(std::ifstream(file + ".new").good());
    // The network settings delete it by the same name, so no stale address survives them.
    EXPECT_TRUE(DeleteFile("MYIP.ID"));
    EXPECT_FALSE(std::ifstream(file).good());
}

// The file is replaced whole: a write that cannot finish leaves the old address in place.
TEST_F(Ports, AddressChangeThatCannotWriteKeepsTheOldFile) {
    fileuser_init();
    std::string file = root + "/root/ZEBSYS/MYIP.ID";
    std::ofstream(file, std::ios::binary) << "old!";
    mkdir((file + ".new").c_str(), 0755); // the death test's child runs this again
    EXPECT_EXIT(comm_change_IP_address_execute(0xC0A80114), ::testing::ExitedWithCode(0), "");
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, "old!");
    rmdir((file + ".new").c_str());
    unlink(file.c_str());
}

} // namespace
