// The NVISION serial reader on a pty: destination status requests, status-change polls and
// their answers, error replies, checksums, takes, the serial format, routers sharing a port by
// device id (and the removal of one of them), and ports beyond the records.
#include <chrono>
#include <string>
#include <vector>

#include "readers/nvision/nvision_env.h"

using namespace zeb_test;
using namespace std::string_literals;

namespace {

class Nvision : public NvisionEnv {};

constexpr const char *REQ_300 = "FF 0C 02 F0 01 03 51 01 2C 80 ";
constexpr const char *REQ_301 = "FF 0C 02 F0 01 03 51 01 2D 81 ";
constexpr const char *POLL_L2 = "FF 0C 02 F0 01 01 5A 5A ";

// Each destination is asked for once, then the level is polled for changes; a change frame
// sets every entry and starts the next poll; a take goes out at once.
TEST_F(Nvision, DestinationsThenStatusChangePollsAndTakes) {
    MEMIDX nv = make_router("NV3512 MCR");
    out(nv, "300[2]");
    out(nv, "301[2]");
    ASSERT_TRUE(setup(nv));
    ASSERT_TRUE(hear(REQ_300));
    say(nvision_frame(12, 2, {0xD0, 0, 5, 0x01, 0x2C}));
    ASSERT_TRUE(hear(REQ_301));
    EXPECT_TRUE(wait_until([&] { return carried(nv, "300[2]") == "5[2]"; }));
    say(nvision_frame(12, 2, {0xD0, 0, 6, 0x01, 0x2D}));
    ASSERT_TRUE(hear(POLL_L2));
    size_t at = mark();
    say(nvision_frame(12, 2, {0xDA, 0, 2, 0x00, 0x07, 0x01, 0x2C, 0x00, 0x08, 0x01, 0x2D}));
    // The two entries reach the router model one after the other.
    EXPECT_TRUE(wait_until(
        [&] { return carried(nv, "300[2]") == "7[2]" && carried(nv, "301[2]") == "8[2]"; }));
    EXPECT_TRUE(hear(POLL_L2, 3000, at));
    // A take of source 7 to destination 300 on level 2.
    MEMIDX o = get_router_output_index(nv, "300[2]", NT_SECONDARY);
    MEMIDX i = get_router_input_index(nv, "7[2]", NT_SECONDARY);
    at = mark();
    lockw_logical_port(RM_NVISION, PORT);
    nvision_take_event(0, PORT, nv, o, 1, &i, __FILE__, __LINE__);
    unlockw_logical_port(RM_NVISION, PORT);
    EXPECT_TRUE(hear("FF 0C 02 F0 01 05 50 00 07 01 2C 88 ", 3000, at));
    // "Command not supported" while polling changes: single destinations from then on.
    say(nvision_frame(12, 2, {0xDA, 0, 0}));
    ASSERT_TRUE(hear(POLL_L2, 3000, mark()));
    at = mark();
    say(nvision_frame(12, 2, {0x80, 9}));
    EXPECT_TRUE(hear("FF 0C 02 F0 01 03 51 01 2", 3000, at));
}

// Outputs from stored records are made under their primary name and only then given the
// "300[2]" name: each registers its level all the same, so after one round of destination
// requests the reader polls the level for changes.
TEST_F(Nvision, OutputsFromStoredRecordsRegisterTheirLevels) {
    MEMIDX nv = make_router("NV3512");
    ASSERT_TRUE(setup(nv));
    forget_output();
    ASSERT_TRUE(run(router_output_create, "NV3512\0O0300\0"s + "300[2]\0"s + "10"));
    ASSERT_TRUE(run(router_output_create, "NV3512\0O0301\0"s + "301[2]\0"s + "10"));
    ASSERT_TRUE(hear(REQ_300));
    say(nvision_frame(12, 2, {0xD0, 0, 5, 0x01, 0x2C}));
    ASSERT_TRUE(hear(REQ_301));
    say(nvision_frame(12, 2, {0xD0, 0, 6, 0x01, 0x2D}));
    EXPECT_TRUE(hear(POLL_L2));
    EXPECT_TRUE(wait_until([&] { return carried(nv, "301[2]") == "6[2]"; }));
    EXPECT_FALSE(said("non-numeric or missing level"));
}

// An output a display looked up by its primary name before the output's record came has no
// destination in that name; once the record gives it one, its level is polled for changes.
TEST_F(Nvision, AnOutputGivenItsDestinationAfterALookUpHasItsLevelPolled) {
    MEMIDX nv = make_router("NV3512");
    ASSERT_TRUE(setup(nv));
    out(nv, "MON1");
    ASSERT_TRUE(run(router_output_create, "NV3512\0MON1\0"s + "300[2]\0"s + "10"));
    ASSERT_TRUE(hear(REQ_300));
    say(nvision_frame(12, 2, {0xD0, 0, 5, 0x01, 0x2C}));
    EXPECT_TRUE(hear(POLL_L2));
    EXPECT_TRUE(wait_until([&] { return carried(nv, "300[2]") == "5[2]"; }));
}

// A frame whose checksum is off by one is dropped: the request is asked again 250 ms later.
TEST_F(Nvision, BadChecksumIsDroppedAndTheRequestTimesOut) {
    MEMIDX nv = make_router("NV3512");
    out(nv, "300[2]");
    ASSERT_TRUE(setup(nv));
    ASSERT_TRUE(hear(REQ_300));
    size_t at = mark();
    auto sent = std::chrono::steady_clock::now();
    say(nvision_frame(12, 2, {0xD0, 0, 5, 0x01, 0x2C}, 1));
    ASSERT_TRUE(hear(REQ_300, 3000, at));
    auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - sent)
                   .count();
    EXPECT_GE(gap, 150);
    EXPECT_EQ(carried(nv, "300[2]"), "");
}

TEST_F(Nvision, SerialFormatKeepsOnlyTheBaudRate) {
    struct Case {
        const char *given, *used;
    } cases[] = {{"", "38400/8/n/1"},
                 {"9600/8/e/1", "38400/8/n/1"},
                 {"9600", "38400/8/n/1"},
                 {"9600/8/n/1", "9600/8/n/1"}};
    for (const Case &c : cases) {
        char line[40];
        nvision_line_format(c.given, line, sizeof line);
        EXPECT_STREQ(line, c.used) << c.given;
    }
}

// Routers of a port by device id: a global router alone, one router per model; removing one
// router leaves the others read.
TEST_F(Nvision, RoutersShareAPortByDeviceIdAndRemovalKeepsTheOthers) {
    MEMIDX main = make_router("Main");
    out(main, "1[1]");
    ASSERT_TRUE(setup(main));
    EXPECT_TRUE(hear("FF FE 01 F0 01 03 51 00 01 "));
    MEMIDX aux = make_router("Aux");
    EXPECT_TRUE(setup(aux));
    EXPECT_TRUE(said("More than one global Nvision routers on one port (bad router name ?)"));
    // Another port: two NV3512 are one too many; an NV3128 beside them is read.
    const LPORT P2 = 5;
    MEMIDX a = make_router("NV3512 A", P2), b = make_router("NV3512 B", P2),
           c = make_router("NV3128", P2);
    out(a, "1[1]");
    out(c, "2[1]");
    ASSERT_TRUE(setup(a, P2));
    forget_output();
    ASSERT_TRUE(setup(b, P2));
    EXPECT_TRUE(said("Nvision router type assigned to port more than once"));
    ASSERT_TRUE(setup(c, P2));
    ASSERT_TRUE(hear("FF 1C 01 F0 01 03 51 00 02 ", 5000, 0, P2));
    ASSERT_TRUE(nvision_remove(P2, a, TRUE));
    size_t at = mark(P2);
    EXPECT_TRUE(hear("FF 1C 01 F0 01 03 51 00 02 ", 5000, at, P2));
    EXPECT_NE(nvision_port_of(P2), nullptr);
}

// A fifth port has no record: refused with a warning naming the router, the record kept.
TEST_F(Nvision, FifthPortIsRefusedWithAWarning) {
    for (LPORT port = PORT; port < PORT + 4; port++) {
        std::string name = "NV3512 " + std::to_string(port);
        ASSERT_TRUE(setup(make_router(name.c_str(), port), port));
    }
    forget_output();
    EXPECT_TRUE(setup(make_router("NV3064 LAST", PORT + 4), PORT + 4));
    EXPECT_TRUE(said("no port record free for router NV3064 LAST"));
    EXPECT_EQ(nvision_port_of(PORT + 4), nullptr);
}

} // namespace
