// The VD6464 reader against the far end of a pty: crosspoint messages into the router model,
// takes in the crosspoint layout, the level polling (start-up, the minute's request, the
// prompt request for a new destination, the silence restart) driven step by step with the
// port task held at its start, the background option, refused routers, and the fake router.
#include <string>
#include <vector>

#include "readers/routers/ncp6464_env.h"

using namespace zeb_test;

namespace {

class Ncp : public NcpEnv {
protected:
    // Set-up with the port task held at its start for good: the test is the task, feeding the
    // receiver and running the request check with the time it says has passed.
    NCP_PORT *held_setup(const std::vector<const char *> &outputs) {
        ResetEvent(cfg_setup_wait_ctrl[1]);
        EXPECT_TRUE(setup(ne_));
        for (const char *o : outputs)
            out(o);
        return ncp_port_of(PORT);
    }
    static void feed(NCP_PORT *p, const std::vector<BYTE> &bytes) {
        for (BYTE b : bytes)
            ncp_rx_byte(p, b);
        ncp_rx_message_process(p);
    }
    // The request check after ms; what it sent, in hex.
    std::string check(NCP_PORT *p, int32_t ms) {
        size_t before = heard(0).size();
        ncp_tx_request_check(p, ms);
        return heard(100).substr(before);
    }
};

// Each crosspoint message sets the outputs its level's names give, audio as [A<n>], video as
// [<n>] and [V<n>]; a number with bit 7 set changes nothing but still counts as traffic, and
// bytes between messages and other message types are dropped.
TEST_F(Ncp, CrosspointMessagesSetTheOutputsTheirLevelNames) {
    setup_with({"006[A3]", "001[1]", "001[V1]", "002[A1]"});
    struct Case {
        const char *bytes, *output, *carries;
    } cases[] = {
        {"92 05 0A", "006[A3]", "011[A3]"},
        {"A0 00 07", "001[1]", "008[1]"},
        {"A0 00 07", "001[V1]", "008[V1]"},
        {"05 7F 90 01 02", "002[A1]", "003[A1]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytes);
        ASSERT_TRUE(say(c.bytes));
        EXPECT_TRUE(wait_until([&] { return carries(c.output) == c.carries; }))
            << carries(c.output);
    }
    int xpts = events(NCP_EV_XPT);
    ASSERT_TRUE(say("92 85 0A B0 01 02"));
    ASSERT_TRUE(wait_until([&] { return events(NCP_EV_XPT) == xpts + 1; }));
    EXPECT_TRUE(wait_until([&] { return events(NCP_EV_OTHER) == 1; }));
    EXPECT_EQ(carries("006[A3]"), "011[A3]");
    // A source of a level no output uses makes no input either.
    EXPECT_EQ(get_router_input_index(ne_, "011[A4]", NT_SECONDARY), NULL_MEMIDX);
}

// On the port's debug trace a received message reads as its three bytes in hex.
TEST_F(Ncp, ADebuggedMessageIsTracedInHex) {
    setup_with({"006[A3]"});
    WORD channel = __atomic_exchange_n(&debug_channel, PORT, __ATOMIC_RELAXED);
    ASSERT_TRUE(say("92 05 0A"));
    EXPECT_TRUE(wait_until([&] { return said("NCP[3] RX: {92}{05}{0a}"); })) << RouterEnv::out();
    __atomic_store_n(&debug_channel, channel, __ATOMIC_RELAXED);
}

// A take goes out in the crosspoint layout; names the router cannot carry send nothing.
TEST_F(Ncp, TakesAreSentInTheCrosspointLayoutAndRefusedOutsideTheRouter) {
    ResetEvent(cfg_setup_wait_ctrl[1]); // no polls on the line meanwhile
    ASSERT_TRUE(setup(ne_));
    struct Case {
        const char *output, *input, *sent; // sent empty: nothing
    } cases[] = {
        {"004[A2]", "010[A2]", "91 03 09 "},
        {"004[3]", "010[3]", "A2 03 09 "},
        {"004[V2]", "010[V2]", "A1 03 09 "},
        {"128[A16]", "128[A16]", "9F 7F 7F "},
        {"004[A17]", "010[A17]", ""},
        {"129[A2]", "010[A2]", ""},
        {"004[A2]", "000[A2]", ""},
        {"004[X2]", "010[X2]", ""},
        {"004[A]", "010[A]", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.output);
        MEMIDX o = out(c.output), i = in(c.input);
        size_t before = heard(0).size();
        ncp_take_event(CTE_REQUEST, PORT, ne_, o, 1, &i, __FILE__, __LINE__);
        EXPECT_EQ(heard(150).substr(before), c.sent);
    }
    EXPECT_EQ(events(NCP_EV_TAKE_REFUSED), 5);
}

// Levels A1 and V5: A1 is asked for at once, V5 5 s later; once both have reported (a level no
// output uses reported as well must not hold start-up polling), the next request comes a
// minute after the last crosspoint, and again a minute later.
TEST_F(Ncp, StartUpPollingAsksEachLevelThenOnceAMinute) {
    NCP_PORT *p = held_setup({"001[A1]", "001[V5]"});
    EXPECT_EQ(check(p, 0), "C0 00 ");
    feed(p, {0x90, 0x00, 0x01, 0x97, 0x00, 0x00});
    EXPECT_EQ(check(p, 4999), "");
    EXPECT_EQ(check(p, 1), "C4 00 ");
    EXPECT_TRUE(p->startup_request);
    feed(p, {0xA4, 0x00, 0x02});
    EXPECT_FALSE(p->startup_request);
    EXPECT_EQ(carries("001[V5]"), "003[V5]");
    EXPECT_EQ(check(p, 59000), "");
    feed(p, {0xA4, 0x00, 0x03}); // a crosspoint starts the minute again
    EXPECT_EQ(check(p, 59999), "");
    EXPECT_EQ(check(p, 1), "C0 00 ");
    feed(p, {0x90, 0x00, 0x04});
    EXPECT_EQ(check(p, 60000), "C4 00 ");
    EXPECT_EQ(events(NCP_EV_SILENCE), 0);
}

// With the background request off, start-up polling still runs, and after it nothing is asked.
TEST_F(Ncp, BackgroundRequestOffStopsTheMinutesRequest) {
    ncp_variable_hdlr(SV_NCP_PARM, "BackgroundRequest=off");
    char value[VARLENGTH + 1] = "";
    get_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, "_READVAR_NCP_BACKGROUND", value, sizeof value);
    EXPECT_STREQ(value, "off");
    EXPECT_FALSE(ncp_background_request);
    NCP_PORT *p = held_setup({"001[A1]"});
    EXPECT_EQ(check(p, 0), "C0 00 ");
    feed(p, {0x90, 0x00, 0x01});
    EXPECT_EQ(check(p, 60000), "");
    EXPECT_EQ(check(p, 60000), "");
    // The other spellings and values; what the option does not know changes nothing.
    for (const char *text : {"background_request=ENABLE", "BackgroundRequest=maybe", "Other=off",
                             "BackgroundRequest", ""})
        ncp_variable_hdlr(SV_NCP_PARM, text);
    EXPECT_TRUE(ncp_background_request);
    ncp_variable_hdlr(SV_NCP_PARM, "BACKGROUNDREQUEST=disable");
    EXPECT_FALSE(ncp_background_request);
}

// A request met by 3 s of silence starts start-up polling again, the first level asked for at
// most 5 s later; any byte after the request ends the watch instead.
TEST_F(Ncp, SilenceAfterARequestStartsPollingAgain) {
    NCP_PORT *p = held_setup({"001[A1]", "001[A2]"});
    EXPECT_EQ(check(p, 0), "C0 00 ");
    feed(p, {0x90, 0x00, 0x01});
    EXPECT_EQ(check(p, 5000), "C1 00 ");
    EXPECT_EQ(check(p, 2999), "");
    EXPECT_EQ(events(NCP_EV_SILENCE), 0);
    EXPECT_EQ(check(p, 1), "");
    EXPECT_EQ(events(NCP_EV_SILENCE), 1);
    EXPECT_TRUE(p->startup_request);
    EXPECT_EQ(p->level_report, 0);
    EXPECT_EQ(check(p, 5000), "C0 00 ");
    ncp_rx_byte(p, 0x00); // a stray byte: the router is there
    EXPECT_EQ(check(p, 3000), "");
    EXPECT_EQ(events(NCP_EV_SILENCE), 1);
}

// A new destination on a level already reported has its level asked for within 5 s.
TEST_F(Ncp, NewOutputOnAReportedLevelIsAskedForSoon) {
    NCP_PORT *p = held_setup({"001[A1]"});
    EXPECT_EQ(check(p, 0), "C0 00 ");
    feed(p, {0x90, 0x00, 0x01});
    EXPECT_FALSE(p->startup_request);
    out("002[A1]");
    out("003[A1]"); // the level is queued once
    EXPECT_EQ(check(p, 0), "");
    EXPECT_EQ(check(p, 4999), "");
    EXPECT_EQ(check(p, 1), "C0 00 ");
    EXPECT_EQ(p->request_timer, 60000);
}

// An output made by its primary name has no level yet: the reader does not take it, so that the
// router model tells it again once the secondary name is there; a level no VD6464 has is taken
// and never polled.
TEST_F(Ncp, OutputWithoutASecondaryNameIsLeftToBeToldAgain) {
    NCP_PORT *p = held_setup({});
    MEMIDX unnamed = create_router_output(ne_, "MON1", NT_PRIMARY, OPT_SWITCH, CT_PREDEFINED,
                                          CM_CREATE_NEW, NULL_MEMIDX);
    ASSERT_NE(unnamed, NULL_MEMIDX);
    EXPECT_FALSE(ncp_init_fnc(0, ne_, unnamed, OUTEVT_CREATE));
    EXPECT_TRUE(ncp_init_fnc(0, ne_, out("004[X2]"), OUTEVT_CREATE));
    EXPECT_EQ(p->level_request, 0);
    EXPECT_TRUE(ncp_init_fnc(0, ne_, out("004[A2]"), OUTEVT_CREATE));
    EXPECT_EQ(p->level_request, 0x2);
}

// A second router on the port, and a fifth port, are refused with a warning naming the router;
// the first goes on working.
TEST_F(Ncp, SecondRouterOnAPortAndAFifthPortAreRefused) {
    setup_with({"006[A3]"});
    MEMIDX second = make_router("NE2");
    EXPECT_TRUE(setup(second, PORT, FALSE));
    EXPECT_TRUE(said("attempt to assign multiple NCP's on one port (NE2)"));
    PtyPair lines[3];
    for (LPORT port : {4, 5, 6}) {
        char path[256] = "";
        ASSERT_TRUE(comasync_port_path(port, path, sizeof path));
        ASSERT_TRUE(lines[port - 4].open_at("", path));
        std::string name = "NE" + std::to_string(port);
        ASSERT_TRUE(setup(make_router(name.c_str(), port), port));
        EXPECT_NE(ncp_port_of(port), nullptr);
    }
    MEMIDX fifth = make_router("NE9", 9);
    EXPECT_TRUE(setup(fifth, 9));
    EXPECT_TRUE(said("VD6464: no port record free for router NE9"));
    EXPECT_EQ(ncp_port_of(9), nullptr);
    // Its removal finds nothing of its own and leaves the others alone.
    EXPECT_TRUE(ncp_remove(9, fifth, TRUE));
    EXPECT_NE(ncp_port_of(6), nullptr);
    ASSERT_TRUE(say("92 05 0A"));
    EXPECT_TRUE(wait_until([&] { return carries("006[A3]") == "011[A3]"; }));
    EXPECT_FALSE(said("FATAL"));
}

// Against the fake router on the real line: its map answers the polls, a change there reaches
// the output, and output control's take changes its map and comes back as its crosspoint.
TEST_F(Ncp, FollowsTheFakeRouterAndTakesOnIt) {
    pty_.close_master();
    char path[256] = "";
    ASSERT_TRUE(comasync_port_path(PORT, path, sizeof path));
    FakePeer fake(ZEB_FAKE_VD6464, {path, "A1:5=9,V2:6=3"},
                  std::string(getenv("ZEB_ROOT") ? getenv("ZEB_ROOT") : "/tmp") +
                      "/fake_vd6464.log");
    ASSERT_TRUE(fake.ready());
    setup_with({"005[A1]", "006[2]"});
    // Each wait is bounded by its event, with room for a loaded machine.
    ASSERT_TRUE(wait_until([&] { return carries("005[A1]") == "009[A1]"; }, 20000));
    EXPECT_TRUE(wait_until([&] { return carries("006[2]") == "003[2]"; }, 20000));
    fake.say("set A1 5 20");
    ASSERT_TRUE(wait_until([&] { return carries("005[A1]") == "020[A1]"; }, 20000));
    MEMIDX input = in("012[A1]");
    ncp_take_event(CTE_REQUEST, PORT, ne_, get_router_output_index(ne_, "005[A1]", NT_SECONDARY), 1,
                   &input, __FILE__, __LINE__);
    EXPECT_TRUE(fake.wait_for("rx 90 04 0B", 1, 15000));
    EXPECT_TRUE(wait_until([&] { return carries("005[A1]") == "012[A1]"; }, 3000));
}

} // namespace
