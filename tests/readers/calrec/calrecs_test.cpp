// The Calrec reader over SW-P-08: its framing and parser in-process (escapes, byte counts and
// checksums, crosspoint messages, tally dumps, source names), and against a console end on
// loopback: acknowledgements, the interrogate of a new output, the options and the takes.
#include <string>
#include <vector>

#include "log/debugflags.h"
#include "peers/fake_peer.h"
#include "readers/switcher_env.h"

using namespace zeb_test;
using namespace std::string_literals;

namespace {

constexpr int SIMULATE_NETWORK = 0x2F;

class Calrecs : public CalrecsEnv {};

// The parser alone, on a slot bound to SWR without a task and sending nothing.
class CalrecsParser : public Calrecs {
protected:
    CALRECS_PORT *bind() {
        CALRECS_PORT *p = &calrecs_port_ctrl[0];
        p->link.router_index = swr_;
        router_info_set(swr_, CALRECS_RINFO_PORT, 1);
        debug_flag[SIMULATE_NETWORK] = TRUE;
        return p;
    }
    void TearDown() override {
        debug_flag[SIMULATE_NETWORK] = FALSE;
        router_info_set(swr_, CALRECS_RINFO_PORT, 0);
        Calrecs::TearDown();
    }
    // Bytes through the framing; the number of message ends seen.
    static int feed(CALRECS_PORT *p, const std::string &hex) {
        int ends = 0;
        for (char c : switcher_hex(hex))
            ends += calrecs_framing_process(p, static_cast<BYTE>(c)) ? 1 : 0;
        return ends;
    }
};

TEST_F(CalrecsParser, MessagesIntoTheModel) {
    for (const char *o :
         {"005[1]", "016[1]", "010[0]", "011[0]", "012[0]", "013[0]", "014[0]", "015[0]", "300[2]"})
        out(o);
    in("001[1]");
    in("002[1]");
    CALRECS_PORT *p = bind();
    struct Case {
        const char *what, *hex;
        std::vector<std::pair<const char *, const char *>> carries;
    };
    const std::vector<Case> cases = {
        {"connected", "10 02 04 01 00 05 07 05 EA 10 03", {{"005[1]", "007[1]"}}},
        {"wrong checksum changes nothing",
         "10 02 04 01 00 05 08 05 EA 10 03",
         {{"005[1]", "007[1]"}}},
        {"an escaped DLE counts once",
         "10 02 04 01 00 10 10 07 05 DF 10 03",
         {{"016[1]", "007[1]"}}},
        {"byte tally dump",
         "10 02 16 00 03 0A 03 04 05 07 CA 10 03",
         {{"010[0]", "003[0]"}, {"011[0]", "004[0]"}, {"012[0]", "005[0]"}}},
        {"word tally dump",
         "10 02 17 00 03 00 0D 00 06 00 07 00 08 0B B9 10 03",
         {{"013[0]", "006[0]"}, {"014[0]", "007[0]"}, {"015[0]", "008[0]"}}},
        {"multiplier bits of a 10-bit destination and source",
         "10 02 04 02 21 2C 01 05 A7 10 03",
         {{"300[2]", "129[2]"}}},
        {"extended connected", "10 02 84 00 01 00 05 00 09 00 08 65 10 03", {{"005[1]", "009[1]"}}},
    };
    for (const Case &c : cases) {
        feed(p, c.hex);
        for (const auto &[output, input] : c.carries)
            EXPECT_EQ(carries(output), input) << c.what << ": " << output;
    }
    EXPECT_TRUE(said("Bad checksum"));
    // A byte count that does not match is refused as well.
    feed(p, "10 02 04 01 00 05 03 04 EE 10 03");
    EXPECT_TRUE(said("Bad bytecount"));
    EXPECT_EQ(carries("005[1]"), "009[1]");
    // Source names: CAM1 and "MIC " on level 1 from source 1, short labels by default.
    feed(p, "10 02 6A 01 00 00 01 02 43 41 4D 31 4D 49 43 20 0E 89 10 03");
    EXPECT_EQ(label("001[1]"), "CAM1/");
    EXPECT_EQ(label("002[1]"), "MIC/");
    // Outputs are never made by a message; a crosspoint on a missing one is let go.
    feed(p, "10 02 04 01 00 06 07 05 E9 10 03");
    EXPECT_EQ(carries("006[1]"), "?");
    // An acknowledgement ends whatever was in progress.
    EXPECT_EQ(feed(p, "10 02 04 01 10 06"), 1);
}

// A message longer than the message ring is dropped whole; the next one is read.
TEST_F(CalrecsParser, OverLongMessageIsDropped) {
    out("005[1]");
    CALRECS_PORT *p = bind();
    std::string hex = "10 02 04";
    for (int i = 0; i < 600; i++)
        hex += " 01";
    feed(p, hex + " 10 03");
    feed(p, "10 02 04 01 00 05 07 05 EA 10 03");
    EXPECT_EQ(carries("005[1]"), "007[1]");
}

// A message cut short is dropped at the next DLE STX, and the message that starts there is read.
TEST_F(CalrecsParser, AMessageCutShortLeavesTheNextWhole) {
    out("005[1]");
    CALRECS_PORT *p = bind();
    std::string cut = "10 02";
    for (int i = 0; i < 100; i++)
        cut += " 01";
    feed(p, cut + " 10 02 04 01 00 05 07 05 EA 10 03");
    EXPECT_EQ(carries("005[1]"), "007[1]");
}

TEST_F(Calrecs, ConsoleOnLoopback) {
    Listener l;
    int fd = connect_reader(l);
    ASSERT_GE(fd, 0);
    out("005[1]");
    // A new output is interrogated, extended by default.
    EXPECT_EQ(heard(fd, 11, 5000), switcher_hex("10 02 81 00 01 00 05 05 74 10 03"));
    say(fd, switcher_hex("10 02 04 01 00 05 07 05 EA 10 03"));
    EXPECT_EQ(heard(fd, 2), switcher_hex("10 06"));
    ASSERT_TRUE(wait_until([&] { return carries("005[1]") == "007[1]"; }));
    say(fd, switcher_hex("10 02 04 01 00 05 07 05 EB 10 03"));
    EXPECT_EQ(heard(fd, 2), switcher_hex("10 15"));
    // The options, read at the refresh, are echoed; with ioBits16 off a take is a connect.
    set_variable(0, VARTYPE_PUBLIC, "TxOpt_SWR", "ioBits16=off;");
    ASSERT_TRUE(wait_until([&] {
        char value[16] = "";
        get_variable(0, VARTYPE_PUBLIC, "SWR_ioBits16", value, sizeof value);
        return std::string(value) == "off";
    }));
    out("300[2]");
    in("129[2]");
    in("128[2]");
    say(fd, switcher_hex("10 02 04 02 21 2C 00 05 A8 10 03"));
    ASSERT_TRUE(wait_until([&] { return carries("300[2]") == "128[2]"; }));
    ASSERT_TRUE(router_control_setup("SWR", "300[2]", "sv(*RE,ROC_TAKE)128[2]"));
    evaluated("300[2]");
    usleep(600000);
    ASSERT_TRUE(router_control_setup("SWR", "300[2]", "sv(*RE,ROC_TAKE)129[2]"));
    evaluated("300[2]");
    std::string want = switcher_hex("10 02 02 02 21 2C 01 05 A9 10 03");
    ASSERT_TRUE(wait_until([&] {
        pending_ += read_n(fd, 64, 50);
        return pending_.find(want) != std::string::npos;
    }));
}

// An output a display looked up by its primary name before the output's record came has no
// number or level in that name; once the record gives it its name, its level's tally dump is
// asked for as a new level's is. The look-up is worked off first: the level of the output queued
// after it is dumped.
TEST_F(Calrecs, AnOutputGivenItsNameAfterALookUpHasItsLevelDumped) {
    set_variable(0, VARTYPE_PUBLIC, "TxOpt_SWR", "stXptList=on;");
    Listener l;
    int fd = connect_reader(l);
    ASSERT_GE(fd, 0);
    // Every message is acknowledged, so the reader never resets for want of an answer.
    std::string sent;
    auto asked = [&](const char *message) {
        std::string wanted = switcher_hex(message);
        for (int64_t end = now_ms() + 15000;
             sent.find(wanted) == std::string::npos && now_ms() < end;) {
            std::string more = read_n(fd, 256, 50);
            if (!more.empty())
                say(fd, switcher_hex("10 06"));
            sent += more;
        }
        return sent.find(wanted) != std::string::npos;
    };
    ASSERT_TRUE(wait_until([&] {
        char value[16] = "";
        get_variable(0, VARTYPE_PUBLIC, "SWR_stXptList", value, sizeof value);
        return std::string(value) == "on";
    }));
    out("MON1");
    out("006[1]");
    ASSERT_TRUE(asked("10 02 15 01 02 E8 10 03"));
    ASSERT_TRUE(run(router_output_create, "SWR\0MON1\0"s + "007[2]\0"s + "10"));
    EXPECT_TRUE(asked("10 02 15 02 02 E7 10 03"));
}

#ifdef ZEB_FAKE_SWP08
// With the list options on, a new level asks the fake console for its tally dump and its source
// names: both reach the model.
TEST_F(Calrecs, TallyDumpAndNamesFromTheFakeConsole) {
    char log[] = "/tmp/zeb_fake_swp08.XXXXXX";
    int log_fd = mkstemp(log);
    ASSERT_GE(log_fd, 0);
    close(log_fd);
    FakePeer fake(ZEB_FAKE_SWP08, {"0", "5=7,6=8"}, log);
    ASSERT_GT(fake.port, 0) << fake.seen;
    fake.say("name 1 CAM1");
    set_variable(0, VARTYPE_PUBLIC, "TxOpt_SWR", "stXptList=on;stSrcNameList=on;ioBits16=off;");
    ASSERT_TRUE(setup(swr_, 0x7F000001, 0, ":" + std::to_string(fake.port)));
    ASSERT_TRUE(wait_until([&] {
        char value[16] = "";
        get_variable(0, VARTYPE_PUBLIC, "SWR_stSrcNameList", value, sizeof value);
        return std::string(value) == "on";
    }));
    in("001[0]");
    out("006[0]");
    out("005[0]");
    EXPECT_TRUE(wait_until([&] { return carries("006[0]") == "008[0]"; }));
    EXPECT_TRUE(wait_until([&] { return carries("005[0]") == "007[0]"; }));
    EXPECT_TRUE(wait_until([&] { return label("001[0]") == "CAM1/"; })) << label("001[0]");
    EXPECT_GE(fake.count("rx 15 00"), 1u) << fake.seen;
    EXPECT_GE(fake.count("rx 64 00"), 1u) << fake.seen;
    unlink(log);
}
#endif

TEST_F(Calrecs, SetupBeyondTheSlotsAndRemoval) {
    Listener l;
    std::vector<MEMIDX> routers;
    for (int n = 0; n < 17; n++) {
        MEMIDX r = make_router(("CAL" + std::to_string(n)).c_str());
        routers.push_back(r);
        EXPECT_TRUE(setup(r, 0x7F000001, 0, ":" + std::to_string(l.port())));
    }
    EXPECT_NE(router_info_get(routers[15], CALRECS_RINFO_PORT, nullptr), 0);
    EXPECT_EQ(router_info_get(routers[16], CALRECS_RINFO_PORT, nullptr), 0);
    EXPECT_TRUE(said("CALRECS: no slot free for router CAL16"));
    EXPECT_TRUE(calrecs_remove(0, routers[0], TRUE));
    EXPECT_EQ(router_info_get(routers[0], CALRECS_RINFO_PORT, nullptr), 0);
    EXPECT_TRUE(calrecs_remove(0, routers[0], TRUE));
    EXPECT_TRUE(said("CALRECS: removal for router CAL0, which has no slot"));
    MEMIDX input = in("001[1]");
    calrecs_take_event(0, 0, routers[0], out("001[1]", routers[0]), 1, &input, __FILE__, __LINE__);
    EXPECT_TRUE(said("CALRECS: a take for router CAL0, which has no slot"));
    // A removal during the start wait ends the task.
    ResetEvent(cfg_setup_wait_ctrl[1]);
    MEMIDX late = make_router("LATE");
    EXPECT_TRUE(setup(late, 0x7F000001, 0, ":" + std::to_string(l.port())));
    EXPECT_TRUE(calrecs_remove(0, late, TRUE));
    EXPECT_EQ(router_info_get(late, CALRECS_RINFO_PORT, nullptr), 0);
    SetEvent(cfg_setup_wait_ctrl[1]);
}

} // namespace
