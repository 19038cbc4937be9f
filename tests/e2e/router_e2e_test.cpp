// The router model in the real binary: the unit learns its own number from its identity file
// and sets up the devices of its own routers only; a non-volatile router's stored crosspoints
// are read back once the records have loaded, and survive a stop and a start.
#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "e2e/unit.h"

using zeb_test::count;
using zeb_test::LOAD_DONE;
using zeb_test::Unit;
using zeb_test::UNIT_STATE_MS;

namespace {

// Runs cfgtool.py with args; its output.
std::string cfgtool(const std::string &args) {
    std::string command = ZEB_PYTHON " '" ZEB_TEST_SOURCE_DIR "/cfg/cfgtool.py' " + args + " 2>&1";
    FILE *p = popen(command.c_str(), "r");
    std::string out;
    char buffer[4096];
    for (size_t n; p && (n = fread(buffer, 1, sizeof buffer, p)) > 0;)
        out.append(buffer, n);
    if (p)
        pclose(p);
    return out;
}

// A "DR" slot for cfgtool: unit digit, port 0, address1 10.0.0.1, address2 0, the model's two
// hex digits, 16 inputs and outputs, the name and an empty format.
std::string dr_slot(const std::string &unit, const std::string &model, const std::string &name) {
    return "'u:" + unit + "00a00000100000000" + model + "010010" + name + "\\0\\0'";
}

std::string file_bytes(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

} // namespace

// Two networked routers on rows that have no driver yet, one of unit 1 and one of unit 5: only
// the router of the unit's own number (1 without an identity file, else the file's) reaches
// device set-up, which then says its model has no driver.
TEST(RouterUnit, OnlyTheRoutersOfThisUnitsNumberAreSetUp) {
    struct {
        const char *id; // the identity record; null: no identity file
        const char *set_up, *left;
    } cases[] = {{nullptr, "PESAE", "SMS7000E"}, {"ID5", "SMS7000E", "PESAE"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id ? c.id : "no identity");
        Unit unit;
        cfgtool("write '" + unit.record_path("DR.CFG") + "' DR " + dr_slot("1", "29", "PESA1") +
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
