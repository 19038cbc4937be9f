// The DYVI reader: its line parser in-process on the ring, fed whole and byte by byte (maps,
// resets, line ends of every form, cut and over-long entries), and against a switcher end on
// loopback: tally lines into the model, takes as "I;" lines, set-up refusals and removal.
#include <chrono>
#include <string>
#include <vector>

#include "readers/switcher_env.h"

using namespace zeb_test;

namespace {

class Dyvi : public DyviEnv {};

// The parser alone, on a slot bound to SWR without a task.
class DyviParser : public Dyvi {
protected:
    EVSSWRC_PORT *bind() {
        EVSSWRC_PORT *p = &evsswrc_port_ctrl[0];
        p->link.router_index = swr_;
        router_info_set(swr_, EVSSWRC_RINFO_PORT, 1);
        return p;
    }
    void TearDown() override {
        router_info_set(swr_, EVSSWRC_RINFO_PORT, 0);
        Dyvi::TearDown();
    }
    static void feed(EVSSWRC_PORT *p, const std::string &bytes, bool byte_by_byte) {
        size_t at = 0;
        for (int rounds = 0; rounds < 100000; rounds++) {
            size_t n = byte_by_byte ? 1 : std::min<size_t>(bytes.size() - at, 700);
            at += tcplink_ring_store(&p->link, reinterpret_cast<const BYTE *>(bytes.data()) + at,
                                     static_cast<WORD>(std::min(n, bytes.size() - at)));
            DWORD bits = tcplink_examine(&p->link, __LINE__);
            if (at >= bytes.size() && !(bits & TCPLINK_RX_REMAINING))
                break;
        }
    }
};

struct LineCase {
    const char *what;
    std::string bytes;
    std::vector<std::pair<std::string, std::string>> on_air; // source, outputs it is on
};

const std::string NAME80(80, 'N');

// Applied in order on one router: each case sees what the ones before it left.
const std::vector<LineCase> LINE_CASES = {
    {"a map puts a new source on its outputs", "I;CAM1:5\r", {{"CAM1", "1 3"}}},
    {"D takes it off all", "D;CAM1:7\r", {{"CAM1", ""}}},
    {"entries of one line", "I;A:1;B:2\n", {{"A", "1"}, {"B", "2"}}},
    {"a map replaces the source's outputs", "I;A:6\r\n", {{"A", "2 3"}, {"B", "2"}}},
    {"R clears once before its entries (LF)",
     "R;C:1;D:8\n",
     {{"A", ""}, {"B", ""}, {"C", "1"}, {"D", "4"}}},
    {"R ended by CR LF keeps its reset", "I;A:1\nR;E:2\r\n", {{"A", ""}, {"C", ""}, {"E", "2"}}},
    {"R ended by CR", "I;A:1\rR;F:16\r", {{"A", ""}, {"E", ""}, {"F", "5"}}},
    {"N takes off, then sets", "N;F:1\n", {{"F", "1"}}},
    {"a value ended by a letter completes", "I;G:12x\n", {{"G", "3 4"}}},
    {"low 32 bits of a longer value", "I;H:4294967297\n", {{"H", "1"}}},
    {"beyond 64 bits: all on",
     "I;J:99999999999999999999999\n",
     {{"J", "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 29 30 "
            "31 32"}}},
    {"a cut entry is let go, never joined to the next", "I;K\rI;L:1\n", {{"L", "1"}}},
    {"an 80-character name", "I;" + NAME80 + ":2\n", {{NAME80, "2"}}},
    {"P lines change nothing", "P;L:2\n", {{"L", "1"}}},
    {"blank lines between", "\r\n\n\rI;M:1\r\n\r\n", {{"M", "1"}}},
    // A control byte in a name is a parse error: the entry goes, never a cut name on air.
    {"a NUL in a name drops the entry", std::string("I;CA\0M7:1\rI;T:2\r", 16), {{"T", "2"}}},
    {"a control byte at a name's start", "I;\x01U:1\rI;V:4\r", {{"V", "3"}}},
};

class DyviLines : public DyviParser, public ::testing::WithParamInterface<bool> {};

TEST_P(DyviLines, TableOfLines) {
    outputs();
    EVSSWRC_PORT *p = bind();
    for (const LineCase &c : LINE_CASES) {
        feed(p, c.bytes, GetParam());
        for (const auto &[source, outputs] : c.on_air) {
            EXPECT_TRUE(has_input(source)) << c.what << ": " << source;
            EXPECT_EQ(on_air(source), outputs) << c.what << ": " << source;
        }
    }
    EXPECT_FALSE(has_input("K"));
    EXPECT_FALSE(has_input("P"));
    EXPECT_FALSE(has_input("CA"));
    EXPECT_FALSE(has_input("U"));
    // 81 characters: the entry is dropped, and no input made of any part of it.
    feed(p, "I;" + NAME80 + "Z:1\n", GetParam());
    EXPECT_FALSE(has_input(NAME80 + "Z"));
    EXPECT_EQ(on_air(NAME80), "2");
    // A run that never ends a line is let go; the parser starts again after it.
    feed(p, "I;Q:" + std::string(20000, '1'), GetParam());
    feed(p, "\nI;S:1\n", GetParam());
    EXPECT_EQ(on_air("S"), "1");
    EXPECT_FALSE(has_input("Q"));
}

INSTANTIATE_TEST_SUITE_P(Feeding, DyviLines, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "ByteByByte" : "Whole"; });

// Outputs other than the 32 are left alone, and a router without the 32 takes no update.
TEST_F(DyviParser, OnlyTheThirtyTwoOutputsAreTouched) {
    out("PGM02");
    out("PGM33");
    EVSSWRC_PORT *p = bind();
    feed(p, "I;CAM1:3\n", false);
    EXPECT_EQ(carries("PGM02"), "CAM1");
    EXPECT_EQ(carries("PGM33"), "");
    EXPECT_EQ(carries("PGM01"), "?");
}

TEST_F(Dyvi, TallyLinesAndTakesOnLoopback) {
    outputs();
    in("CAM2");
    Listener l;
    int fd = connect_reader(l);
    ASSERT_GE(fd, 0);
    say(fd, "I;CAM1:5\r");
    ASSERT_TRUE(wait_until([&] { return on_air("CAM1") == "1 3"; }));
    say(fd, "I;CAM1:1;CAM2:2\r\n");
    ASSERT_TRUE(wait_until([&] { return on_air("CAM2") == "2"; }));
    EXPECT_EQ(on_air("CAM1"), "1");
    // A take: the line goes out and the output holds the input at once.
    // Control set first to what the output carries and read once, so that the next is a change.
    ASSERT_TRUE(router_control_setup("SWR", "PGM01", "sv(*RE,ROC_TAKE)CAM1"));
    evaluated("PGM01");
    usleep(600000);
    ASSERT_TRUE(router_control_setup("SWR", "PGM01", "sv(*RE,ROC_TAKE)CAM2"));
    evaluated("PGM01");
    EXPECT_EQ(next_message(fd, "\n", 5000), "I;PGM01:CAM2\n");
    EXPECT_EQ(carries("PGM01"), "CAM2");
    EXPECT_EQ(carries("PGM02"), "CAM2");
}

// Names of the longest kind: the take line is whole, never cut at a buffer's end.
TEST_F(Dyvi, LongTakeLineIsSentWhole) {
    std::string output(80, 'O'), input(80, 'I');
    out(output);
    in(input);
    Listener l;
    int fd = connect_reader(l);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(router_control_setup("SWR", output.c_str(), "sv(*RE,ROC_TAKE)CAM1"));
    evaluated(output);
    usleep(600000);
    ASSERT_TRUE(router_control_setup("SWR", output.c_str(), ("sv(*RE,ROC_TAKE)" + input).c_str()));
    evaluated(output);
    EXPECT_EQ(next_message(fd, "\n", 5000), "I;" + output + ":" + input + "\n");
}

TEST_F(Dyvi, SetupRefusalsAndRemoval) {
    // Address 0: refused, no slot.
    EXPECT_FALSE(setup(swr_, 0, 0, ":6669"));
    EXPECT_TRUE(said("Invalid IP address - setup ignored"));
    EXPECT_EQ(router_info_get(swr_, EVSSWRC_RINFO_PORT, nullptr), 0);
    EXPECT_FALSE(setup(swr_, 0xFFFFFFFF, 0, ":6669"));
    // Four switchers have slots; a fifth is refused with a warning naming it, and answered TRUE.
    Listener l;
    std::vector<MEMIDX> routers;
    for (int n = 0; n < 5; n++) {
        MEMIDX r = make_router(("DYVI" + std::to_string(n)).c_str());
        routers.push_back(r);
        EXPECT_TRUE(setup(r, 0x7F000001, 0, ":" + std::to_string(l.port())));
    }
    for (int n = 0; n < 4; n++)
        EXPECT_NE(router_info_get(routers[n], EVSSWRC_RINFO_PORT, nullptr), 0) << n;
    EXPECT_EQ(router_info_get(routers[4], EVSSWRC_RINFO_PORT, nullptr), 0);
    EXPECT_TRUE(said("EVSSWRC: no slot free for router DYVI4"));
    // Removal frees the slot for the fifth.
    EXPECT_TRUE(evsswrc_remove(0, routers[0], TRUE));
    EXPECT_EQ(router_info_get(routers[0], EVSSWRC_RINFO_PORT, nullptr), 0);
    EXPECT_TRUE(setup(routers[4], 0x7F000001, 0, ":" + std::to_string(l.port())));
    EXPECT_NE(router_info_get(routers[4], EVSSWRC_RINFO_PORT, nullptr), 0);
    // A removal or a take for a router without a slot is a warning.
    EXPECT_TRUE(evsswrc_remove(0, routers[0], TRUE));
    EXPECT_TRUE(said("EVSSWRC: removal for router DYVI0, which has no slot"));
    MEMIDX input = in("CAM1");
    evsswrc_take_event(0, 0, routers[0], out("PGM01", routers[0]), 1, &input, __FILE__, __LINE__);
    EXPECT_TRUE(said("EVSSWRC: a take for router DYVI0, which has no slot"));
}

// With no digit in the format the ports come from the router's port variables, found by the
// whole of the longest router name.
TEST_F(Dyvi, PortsComeFromThePortVariablesOfALongRouterName) {
    MEMIDX r = make_router("DYVILONGROUTERNAME20");
    set_variable(0, VARTYPE_PUBLIC, "_EVSSWRP1:DYVILONGROUTERNAME20", "4100");
    set_variable(0, VARTYPE_PUBLIC, "_EVSSWRP2:DYVILONGROUTERNAME20", "4101");
    ASSERT_TRUE(setup(r, 0x7F000001, 0, ""));
    WORD word = router_info_get(r, EVSSWRC_RINFO_PORT, nullptr);
    ASSERT_NE(word, 0);
    EXPECT_EQ(evsswrc_port_ctrl[word - 1].link.ip_port[0], 4100u);
    EXPECT_EQ(evsswrc_port_ctrl[word - 1].link.ip_port[1], 4101u);
    EXPECT_TRUE(evsswrc_remove(0, r, TRUE));
}

// A removal while the task still waits for the unit to be active and configured ends it.
TEST_F(Dyvi, RemovalDuringTheStartWaitEndsTheTask) {
    ResetEvent(cfg_setup_wait_ctrl[1]);
    Listener l;
    ASSERT_TRUE(setup(swr_, 0x7F000001, 0, ":" + std::to_string(l.port())));
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(evsswrc_remove(0, swr_, TRUE));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(router_info_get(swr_, EVSSWRC_RINFO_PORT, nullptr), 0);
    SetEvent(cfg_setup_wait_ctrl[1]);
}

} // namespace
