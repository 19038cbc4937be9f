// The router model in the real binary: the unit learns its own number from its identity file
// and sets up the devices of its own routers only; a non-volatile router's stored crosspoints
// are read back once the records have loaded, and survive a stop and a start.
#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/unit.h"
#include "port/wintypes.h"

using zeb_test::cfgtool;
using zeb_test::count;
using zeb_test::LOAD_DONE;
using zeb_test::Unit;
using zeb_test::UNIT_STATE_MS;

namespace {

// A "DR" slot for cfgtool: unit digit, port 0, address1 10.0.0.1, address2 0, the model's two
// hex digits, 16 inputs and outputs, the name and an empty format.
std::string dr_slot(const std::string &unit, const std::string &model, const std::string &name) {
    return "'u:" + unit + "00a00000100000000" + model + "010010" + name + "\\0\\0'";
}

std::string file_bytes(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

WORD crc16_arc(const std::string &data) {
    WORD crc = 0;
    for (unsigned char byte : data) {
        crc ^= byte;
        for (int i = 0; i < 8; i++)
            crc = (crc & 1) ? static_cast<WORD>((crc >> 1) ^ 0xA001) : static_cast<WORD>(crc >> 1);
    }
    return crc;
}

std::string le16(WORD v) {
    return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}

// A stored-crosspoint file as an outside writer makes it: the 24-byte object-file header, then
// one record per selected input: the name "<output>:<position>" in 85 bytes, the input's name
// in 82, and the CRC-16 of both.
std::string xpt_file(const std::vector<std::pair<std::string, std::string>> &records) {
    std::string head = std::string("OBJECT\0\0", 8) + le16(1) + le16(0x10) + le16(82) + le16(85) +
                       le16(1) + le16(0) + le16(static_cast<WORD>(records.size()));
    std::string file = head + le16(crc16_arc(head));
    for (const auto &[name, input] : records) {
        std::string body = name + std::string(85 - name.size(), '\0') + input +
                           std::string(82 - input.size(), '\0');
        file += body + le16(crc16_arc(body));
    }
    return file;
}

} // namespace

// Two networked routers on rows that have no driver yet, one of unit 1 and one of unit 5: only
// the router of the unit's own number (1 without an identity file, else the file's) reaches
// device set-up, which then says its model has no driver.
TEST(RouterUnit, OnlyTheRoutersOfThisUnitsNumberAreSetUp) {
    struct {
        const char *id; // the identity record; null: no identity file
        const char *set_up, *left;
    } cases[] = {{nullptr, "SMS7NDXE", "SMS7000E"}, {"ID5", "SMS7000E", "SMS7NDXE"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id ? c.id : "no identity");
        Unit unit;
        cfgtool("write '" + unit.record_path("DR.CFG") + "' DR " + dr_slot("1", "3e", "NDX1") +
                " " + dr_slot("5", "02", "SMS1"));
        if (c.id)
            cfgtool("write '" + unit.root + "/root/ZEBSYS/ZEB.ID' AI 'u:" + c.id + "'");
        unit.start();
        ASSERT_TRUE(unit.wait_for(LOAD_DONE, 1, UNIT_STATE_MS)) << unit.output();
        std::string out = unit.output();
        EXPECT_EQ(count(out, std::string("Model ") + c.set_up + " has no driver yet"), 1u) << out;
        EXPECT_EQ(count(out, std::string("Model ") + c.left + " has no driver yet"), 0u) << out;
    }
}

// A non-volatile router of this unit with its crosspoint file: the file is read once the
// records have loaded and before the load is done, and is kept as it was across a stop and a
// start.
TEST(RouterStore, NonVolatileCrosspointsAreReadAfterTheRecordsAndKept) {
    Unit unit;
    cfgtool("write '" + unit.record_path("DR.CFG") + "' DR " + dr_slot("1", "00", "R"));
    cfgtool("write '" + unit.record_path("PRR.CFG") + "' PRR 'u:20R\\x0000001'");
    const std::string xpt = xpt_file({{"O1:0", "I1"}, {"O1:1", "I2"}});
    ASSERT_EQ(xpt.size(), 362u);
    std::ofstream(unit.record_path("R.XPT"), std::ios::binary) << xpt;
    for (int run = 0; run < 2; run++) {
        SCOPED_TRACE(run ? "started again" : "first start");
        // With the store's trace on (flag 0x89), each crosspoint applied is told.
        unit.start({"debug_flag=137,on", "debug_verbosity=1"});
        ASSERT_TRUE(unit.wait_for(LOAD_DONE, 1, UNIT_STATE_MS)) << unit.output();
        std::string out = unit.output();
        // Log lines carry their prefix after the newline.
        const std::string reading = "reading in non-volatile crosspoints ...";
        const std::string done = "non-volatile crosspoint read done ";
        EXPECT_EQ(count(out, reading), 1u) << out;
        EXPECT_EQ(count(out, done), 1u) << out;
        size_t router_loaded = out.find("Router create 100a0000010000000000010010R");
        ASSERT_NE(router_loaded, std::string::npos) << out;
        EXPECT_LT(router_loaded, out.find(reading)) << out;
        EXPECT_LT(out.find(reading), out.find(done)) << out;
        EXPECT_LT(out.find(done), out.find(LOAD_DONE)) << out;
        EXPECT_EQ(count(out, "xpt retrieve O1 <- I1"), 1u) << out;
        EXPECT_EQ(count(out, "xpt retrieve O1 <- I2"), 1u) << out;
        EXPECT_EQ(file_bytes(unit.record_path("R.XPT")), xpt);

        kill(unit.pid, SIGTERM);
        int status = unit.wait_exit(UNIT_STATE_MS);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(file_bytes(unit.record_path("R.XPT")), xpt);
    }
}
