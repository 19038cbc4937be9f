// TMV layout control in the real binary: the road's SW-P-08 router through the console port,
// and a device of port "TMVCTRL~" whose text names monitor 1 and the router's output, on a fake
// multiviewer (tests/peers/fake_tmv.py) at 127.0.0.1 and a free port. Discovery reads the root
// and configuration documents once the 10 s start-up wait has run; the device's layout goes
// out as the exact POST, and a crosspoint change posts the new layout within a second.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/reader_road.h"

using namespace zeb_test;

namespace {

std::string tmv_hex(const std::string &text) {
    std::string s = "rx";
    char b[4];
    for (unsigned char c : text) {
        snprintf(b, sizeof b, " %02X", c);
        s += b;
    }
    return s + "\n";
}

std::string tmv_post(char uid) {
    return tmv_hex(std::string("POST http://127.0.0.1/mv/monitors/1 HTTP/1.1\r\n"
                               "Content-Length: 14\r\nContent-Type: application/xml\r\n\r\n"
                               "ActiveLayout=") +
                   uid);
}

TEST(TmvE2e, LayoutsFollowTheRouter) {
    Unit unit;
    FakePeer router(ZEB_FAKE_SWP08, {"0", "5=7"}, unit.root + "/router.txt");
    ASSERT_TRUE(router.ready()) << router.seen;
    const std::string root = unit.root + "/root.xml", configuration = unit.root + "/conf.xml";
    std::ofstream(root) << "<multiviewer><path>/</path><info><time_stamp>2026-12-19 10:00"
                           "</time_stamp><link uri=\"http://127.0.0.1/mv/configuration\">"
                           "configuration</link></info></multiviewer>";
    std::string layouts;
    for (char uid : {'7', '9'})
        layouts += std::string("<info><uid>") + uid +
                   "</uid><link uri=\"http://127.0.0.1/mv/monitors/1/layout/" + uid +
                   "\">VID::CAM" + uid + "</link></info>";
    std::ofstream(configuration)
        << "<configuration><path>/configuration</path><info><monitors><path>m</path><info>"
           "<layouts><path>/walls/1/monitors/1</path>"
        << layouts << "</layouts></info></monitors></info></configuration>";
    FakePeer mv(ZEB_PYTHON,
                {ZEB_TEST_SOURCE_DIR "/peers/fake_tmv.py", "127.0.0.1", "/multiviewer=" + root,
                 "/mv/configuration=" + configuration},
                unit.root + "/mv.txt");
    ASSERT_TRUE(mv.ready()) << mv.seen;

    unit.start();
    ASSERT_TRUE(unit.wait_for(EXTPORT_STARTED, 1, UNIT_STATE_MS)) << unit.output();
    const std::string address = "127.0.0.1:" + std::to_string(mv.port) + ",11";
    char prefix[16];
    snprintf(prefix, sizeof prefix, "7F000001:%04X", mv.port);
    ASSERT_TRUE(ConsoleClient().send({
        swp08_router_record("VID", router.port),
        input_record("VID", "CAM7", "007[0]"),
        input_record("VID", "CAM9", "009[0]"),
        output_record("VID", "MON1", "005[0]", "10"),
        "SD10" + address + '\0' + "/0010" + prefix + "TMVCTRL~::M1" + '\0' + "31",
        "SC10" + address + '\0' + "\"MONITOR1=\"XPT(VID::MON1)" + '\0' + "FFFFFFFF",
    }));

    // Discovery first, after the start-up wait; then the device's layout.
    const std::string get_root = tmv_hex("GET http://127.0.0.1/multiviewer HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(mv.wait_for(get_root, 1, 20000)) << mv.seen << unit.output();
    EXPECT_TRUE(mv.wait_for(tmv_hex("GET http://127.0.0.1/mv/configuration HTTP/1.1\r\n\r\n"), 1,
                            5000))
        << mv.seen;
    ASSERT_TRUE(mv.wait_for(tmv_post('7'), 1, 5000)) << mv.seen << unit.output();
    EXPECT_EQ(mv.seen.find(tmv_post('7')) > mv.seen.find(get_root), true);
    // The connection check follows the POST.
    EXPECT_TRUE(mv.wait_for(get_root, 2, 3000)) << mv.seen;

    // A crosspoint change once the check's answer is in (an answer ends only after a second of
    // silence): the new layout, once.
    // The unit's configuration start-up holds evaluations until it is done.
    ASSERT_TRUE(unit.wait_for("cfgbuf_startup done", 1, 20000)) << unit.output();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    size_t mark = mv.mark();
    router.say("set 5 9");
    EXPECT_TRUE(mv.wait_for(tmv_post('9'), 1, 5000, mark)) << mv.seen;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(mv.count("41 63 74 69 76 65", mark), 1u) << mv.seen; // "Active"

    EXPECT_EQ(faults(unit.output()), 0u) << unit.output();
}

} // namespace
