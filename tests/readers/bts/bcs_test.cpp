// The BCS Z-command reader against the far end of a pty: the start sequence of each row, the
// order of its polls, status replies into the router model, refusals, time-outs and offline
// buses, re-announcements, takes, XON/XOFF, and set-ups and outputs it refuses.
#include <chrono>
#include <string>
#include <vector>

#include "core/settings.h"
#include "exec/task.h"
#include "readers/bts/bcs_env.h"
#include "router/routerio.h"

using namespace zeb_test;
using namespace std::string_literals;

namespace {

using clock_type = std::chrono::steady_clock;

class Bcs : public BcsEnv {
protected:
    // The settings a test changed go back once its tasks have ended.
    void TearDown() override {
        BcsEnv::TearDown();
        if (debug_channel != saved_channel_)
            debug_channel = saved_channel_;
        if (debug_output_verbosity != saved_verbosity_)
            debug_output_verbosity = saved_verbosity_;
    }
    // Reads lines until one equals want; false when none does within ms.
    bool expect_line(const std::string &want, int ms = 10000) {
        auto until = clock_type::now() + std::chrono::milliseconds(ms);
        while (clock_type::now() < until)
            if (next_line(200) == want)
                return true;
        return false;
    }
    // What the last router sent is not for the next.
    void drain() {
        pending_.clear();
        while (!pty_.read(4096, 100).empty()) {
        }
    }
    WORD saved_verbosity_ = debug_output_verbosity;
    WORD saved_channel_ = debug_channel;
};

// After start the first bytes are a link test; the BCS-3000 then asks for the re-announcement
// and, with no "ZX" within 2000 ticks, starts again; the Mars polls at once, or with no bus
// sends another link test and says why on the debug channel.
TEST_F(Bcs, StartSequenceOfEachRow) {
    make_router(RM_BCS3000A);
    setup_with({"001"});
    ASSERT_EQ(next_line(), "ZA\r");
    ASSERT_TRUE(say("ZA\r"));
    ASSERT_EQ(next_line(), "ZZ\r");
    // 2000 ticks are 1000 ms: nothing yet after 300, the link test once the ticks have passed.
    EXPECT_EQ(next_line(300), "");
    pass_ticks(1100);
    EXPECT_EQ(next_line(1500), "ZA\r");
    ASSERT_TRUE(say("ZA\r"));
    ASSERT_EQ(next_line(), "ZZ\r");
    ASSERT_TRUE(say("ZX\r"));
    EXPECT_EQ(next_line(), "ZW001\r");
    ASSERT_TRUE(remove());
    drain();

    make_router(RM_MARS, "MARS");
    setup_with({"001"});
    ASSERT_EQ(next_line(), "ZA\r");
    ASSERT_TRUE(say("ZA\r"));
    EXPECT_EQ(next_line(), "ZW001\r");
    ASSERT_TRUE(remove());
    drain();

    make_router(RM_MARS, "MARS2");
    debug_channel = PORT;
    setup_with({});
    ASSERT_EQ(next_line(), "ZA\r");
    ASSERT_TRUE(say("ZA\r"));
    EXPECT_EQ(next_line(), "ZA\r");
    EXPECT_TRUE(
        wait_until([&] { return out().find("SendZW: no buses defined") != std::string::npos; }));
}

// Buses created before the start ends are polled in the order they came, then in rotation with
// a pause of 1000 ticks after each completed poll.
TEST_F(Bcs, NewBusesArePolledInOrderThenInRotationWithAPause) {
    make_router(RM_MARS);
    setup_with({"001", "002"});
    std::vector<clock_type::time_point> when;
    auto answer = [&](const std::string &l) -> std::string {
        when.push_back(clock_type::now());
        if (l.rfind("ZW", 0) == 0)
            return "ZY\rZR" + l.substr(2, 3) + "0051\r";
        return bcs_answer_all(l);
    };
    std::vector<std::string> lines = converse(answer, [](const auto &l) { return l.size() >= 5; });
    ASSERT_EQ(joined(lines), "ZA ZW001 ZW002 ZW001 ZW002 ");
    auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(when[3] - when[2]).count();
    EXPECT_GE(gap, 450);
    EXPECT_EQ(carries("001"), "005");
    EXPECT_EQ(carries("002"), "005");
}

// Status replies by their level digits: per-level outputs for each level named, the whole-bus
// output only for a single digit; replies that are malformed, cut short or too long change
// nothing and the next reply is read.
TEST_F(Bcs, StatusRepliesApplyByTheirLevelDigits) {
    make_router(RM_MARS);
    setup_with({"001", "001[1]", "001[2]", "001[3]", "002"}, false);
    // The line starts mid-message: what comes before the first CR is dropped.
    ASSERT_TRUE(say("ZR0010991\rZR0020001\r"));
    ASSERT_TRUE(wait_until([&] { return carries("002") == "000"; }));
    EXPECT_EQ(get_router_input_index(r_, "099", NT_SECONDARY), NULL_MEMIDX);
    struct Case {
        std::string reply;
        const char *output, *carried;
    };
    const Case cases[] = {
        {"ZR00101212\r", "001[1]", "012[1]"},
        {"ZR00101212\r", "001[2]", "012[2]"},
        {"ZR00101212\r", "001", ""},
        {"ZR0010123\r", "001", "012"},
        {"ZR0010123\r", "001[3]", "012[3]"},
        {"ZR001013A\r", "001", "012"},    // a letter among the level digits
        {"ZR 001 014 1\r", "001", "014"}, // spaces never reach the ring
        {"ZR 001 014 1\r", "001[1]", "014[1]"},
        {"ZR00101\r", "001", "014"},            // cut before the source ends
        {"ZR001\r", "001", "014"},              // cut before the source
        {"ZR0010159\r", "001", "015"},          // 9 names no level but is the one digit
        {"ZR0010161234567890\r", "001", "015"}, // more than eight level digits
        // Longer than the 30-byte message: dropped up to its CR, its tail no reply of its own.
        {"ZQQQQQQQQQQQQQQQQQQQQQQQQQQQQQZR0010981\r", "001", "015"},
        // Longer than the ring: dropped whole.
        {"ZR001017" + std::string(320, '1') + "\r", "001[1]", "014[1]"},
    };
    int sentinel = 100;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reply.substr(0, 40));
        char mark[16];
        snprintf(mark, sizeof mark, "ZR002%03d1\r", ++sentinel);
        ASSERT_TRUE(say(c.reply + std::string(mark)));
        ASSERT_TRUE(wait_until([&] { return carries("002") == std::string(mark + 5, 3); }));
        EXPECT_EQ(carries(c.output), c.carried);
    }
    EXPECT_EQ(get_router_input_index(r_, "098", NT_SECONDARY), NULL_MEMIDX);
    EXPECT_EQ(get_router_input_index(r_, "017[1]", NT_SECONDARY), NULL_MEMIDX);
    EXPECT_TRUE(said("BCS reply too long (dropped)"));
}

// Three refusals of a poll make the fourth command a link test.
TEST_F(Bcs, ThreeRefusalsMakeTheFourthCommandALinkTest) {
    make_router(RM_MARS);
    setup_with({"001"});
    auto answer = [](const std::string &l) -> std::string {
        return l.rfind("ZW", 0) == 0 ? "ZN\r" : bcs_answer_all(l);
    };
    std::vector<std::string> lines = converse(answer, [](const auto &l) { return l.size() >= 5; });
    EXPECT_EQ(joined(lines), "ZA ZW001 ZW001 ZW001 ZA ");
}

// Status time-outs take buses offline; with the next two both offline the rotation sends a link
// test in place of a poll. A reply for a bus, asked or not, brings it back.
TEST_F(Bcs, TwoOfflineBusesInARowGiveALinkTestInPlaceOfAPoll) {
    make_router(RM_MARS);
    setup_with({"001", "002"});
    bool bus1_back = false;
    auto answer = [&](const std::string &l) -> std::string {
        if (l.rfind("ZW", 0) == 0 && !(bus1_back && l == "ZW001\r")) {
            // Accepted, never answered: the status time-out passes on the tick.
            say("ZY\r");
            usleep(150000);
            pass_ticks(1600);
            return "";
        }
        return bcs_answer_all(l);
    };
    auto polls = [](const std::vector<std::string> &l) {
        return std::count_if(l.begin(), l.end(),
                             [](const std::string &x) { return x.rfind("ZW", 0) == 0; });
    };
    // Each bus times out three times; then only link tests follow.
    std::vector<std::string> lines = converse(answer, [&](const auto &l) {
        return polls(l) >= 6 && l.size() >= 4 &&
               std::all_of(l.end() - 4, l.end(), [](const std::string &x) { return x == "ZA\r"; });
    });
    ASSERT_GE(polls(lines), 6) << joined(lines);
    EXPECT_EQ(polls(lines), 6) << joined(lines);
    bus1_back = true;
    ASSERT_TRUE(say("ZR0010051\r"));
    lines = converse(answer, [](const auto &l) { return !l.empty() && l.back() == "ZW001\r"; });
    EXPECT_EQ(lines.back(), "ZW001\r") << joined(lines);
    EXPECT_EQ(carries("001"), "005");
}

// A "ZX" during polling sends every defined bus back to be announced again, in order.
TEST_F(Bcs, ZxDuringPollingPollsEveryDefinedBusAsNew) {
    make_router(RM_MARS);
    setup_with({"001", "002", "003"});
    int seen2 = 0;
    auto answer = [&](const std::string &l) -> std::string {
        if (l.rfind("ZW", 0) != 0)
            return bcs_answer_all(l);
        std::string reply = "ZY\rZR" + l.substr(2, 3) + "0051\r";
        // At the second poll of 002 the rotation's next would be 003.
        if (l == "ZW002\r" && ++seen2 == 2)
            reply += "ZX\r";
        return reply;
    };
    std::vector<std::string> lines = converse(answer, [](const auto &l) { return l.size() >= 9; });
    EXPECT_EQ(joined(lines), "ZA ZW001 ZW002 ZW003 ZW001 ZW002 ZW001 ZW002 ZW003 ");
}

// Takes go out as "ZS" for a level or the whole bus; after "ZY" the task waits until the
// replies since the take named every level seen on the bus, or 3000 ticks.
TEST_F(Bcs, TakesAreSentAndWaitForEveryLevelSeen) {
    make_router(RM_MARS);
    setup_with({"005", "005[1]", "005[2]"});
    in("017[2]");
    in("018");
    // The router's crosspoints of bus 005 by level; a poll reports one reply per level.
    std::string source[3] = {"", "010", "010"};
    auto answer = [&](const std::string &l) -> std::string {
        if (l.rfind("ZW", 0) == 0)
            return "ZY\rZR005" + source[1] + "1\rZR005" + source[2] + "2\r";
        return l.rfind("ZS", 0) == 0 ? "" : bcs_answer_all(l); // takes answered below
    };
    auto take_sent = [](const std::vector<std::string> &l) {
        return !l.empty() && l.back().rfind("ZS", 0) == 0;
    };
    // Two polls: the first one's reply has been handled when the second is sent.
    auto two_polls = [](const std::vector<std::string> &l) {
        return std::count(l.begin(), l.end(), "ZW005\r") >= 2;
    };
    // Output control first agrees with the router's 010, then wants 017; the next poll's
    // reply starts the take.
    ASSERT_TRUE(router_control_setup("BC", "005[2]", "sv(*RE,ROC_TAKE)010[2]"));
    converse(answer, two_polls);
    ASSERT_EQ(carries("005[2]"), "010[2]");
    ASSERT_TRUE(router_control_setup("BC", "005[2]", "sv(*RE,ROC_TAKE)017[2]"));
    std::vector<std::string> lines = converse(answer, take_sent);
    ASSERT_FALSE(lines.empty());
    ASSERT_EQ(lines.back(), "ZS0050172\r") << joined(lines);
    source[2] = "017";
    // Level 2 only, and level 1 was seen too: the status wait runs out into a link test.
    ASSERT_TRUE(say("ZY\rZR0050172\r"));
    EXPECT_TRUE(wait_until([&] { return carries("005[2]") == "017[2]"; }));
    usleep(200000);
    pass_ticks(1600);
    EXPECT_EQ(next_line(), "ZA\r");
    ASSERT_TRUE(say("ZA\r"));

    ASSERT_TRUE(router_control_setup("BC", "005", "sv(*RE,ROC_TAKE)017"));
    converse(answer, two_polls);
    ASSERT_TRUE(router_control_setup("BC", "005", "sv(*RE,ROC_TAKE)018"));
    lines = converse(answer, take_sent);
    ASSERT_FALSE(lines.empty());
    ASSERT_EQ(lines.back(), "ZS005018\r") << joined(lines);
    source[1] = source[2] = "018";
    // Both levels: complete, and the rotation goes on with a poll after the pause.
    ASSERT_TRUE(say("ZY\rZR0050181\rZR0050182\r"));
    EXPECT_EQ(next_line(), "ZW005\r");
    EXPECT_EQ(carries("005"), "018");
    EXPECT_EQ(carries("005[1]"), "018[1]");
}

// A take for a bus not yet polled (not defined) is dropped. The link test goes out again while
// the test waits on a loaded machine: those link tests may come before the poll.
TEST_F(Bcs, ATakeForABusNotYetDefinedIsDropped) {
    constexpr int STATE_MS = 30000;
    make_router(RM_MARS);
    debug_channel = PORT;
    debug_output_verbosity |= 2;
    setup_with({"005[2]", "006"});
    in("017[2]");
    ASSERT_EQ(next_line(), "ZA\r");
    // Still waiting for the link test's answer: bus 005 is new, not defined. Output control
    // wants 017 and an unasked reply says 010: the take event comes and is dropped.
    ASSERT_TRUE(router_control_setup("BC", "005[2]", "sv(*RE,ROC_TAKE)010[2]"));
    ASSERT_TRUE(say("ZR0050102\r"));
    ASSERT_TRUE(wait_until([&] { return carries("005[2]") == "010[2]"; }, STATE_MS)) << out();
    ASSERT_TRUE(router_control_setup("BC", "005[2]", "sv(*RE,ROC_TAKE)017[2]"));
    ASSERT_TRUE(say("ZR0050102\r"));
    ASSERT_TRUE(
        wait_until([&] { return out().find("take_exc : ") != std::string::npos; }, STATE_MS))
        << out();
    EXPECT_EQ(out().find("op-def'd "), std::string::npos);
    ASSERT_TRUE(say("ZA\r"));
    std::string line = next_line(STATE_MS);
    while (line == "ZA\r")
        line = next_line(STATE_MS);
    EXPECT_EQ(line, "ZW005\r");
}

// XOFF while a command goes out stops it after the byte in flight; XON resumes it with the next
// byte, and without XON the task resumes it after 1000 ticks.
TEST_F(Bcs, XoffHoldsACommandUntilXonOrItsTimeOut) {
    // 100 ms a byte: room to stop a command in its middle. Set before the port's serial task
    // exists, and left so (that task reads it for good; each test has a process of its own).
    serial_tx_delay = 100000;
    make_router(RM_MARS);
    setup_with({"001"});
    ASSERT_EQ(next_line(8000), "ZA\r");
    for (bool xon : {true, false}) {
        SCOPED_TRACE(xon ? "XON" : "time-out");
        // The poll, or after a refusal the poll again.
        ASSERT_TRUE(say(xon ? "ZA\r" : "ZN\r"));
        std::string got = pty_.read(1, 8000);
        ASSERT_EQ(got, "Z");
        ASSERT_TRUE(say("\x13"));
        auto xoff_sent = clock_type::now();
        // At most the byte already in flight follows; then nothing for a while.
        std::string held = pty_.read(6, 300);
        EXPECT_LE(held.size(), 1u) << held;
        got += held;
        ASSERT_LT(got.size(), 6u);
        if (xon) {
            ASSERT_TRUE(say("\x11"));
        }
        std::string rest = pty_.read(1, 8000);
        auto resumed = clock_type::now();
        rest += pty_.read(6 - got.size() - rest.size(), 8000);
        EXPECT_EQ(got + rest, "ZW001\r");
        if (!xon) {
            EXPECT_GE(
                std::chrono::duration_cast<std::chrono::milliseconds>(resumed - xoff_sent).count(),
                450);
        }
    }
}

// As at the unit's start, the task made by set-up waits to be started, and the router's
// outputs are offered meanwhile: the one made before set-up when the device framework offers
// them all, then one a record makes. Both are the task's first polls, in that order.
TEST_F(Bcs, OutputsOfferedBeforeTheTaskRunsAreItsFirstPolls) {
    make_router(RM_BCS3000A);
    out("001");
    ResetEvent(cfg_setup_wait_ctrl[1]);
    main_task_thread = GetCurrentThreadId(); // tasks made on this thread wait to be started
    ASSERT_TRUE(setup());
    router_outputs_init(r_);
    out("002[1]");
    main_task_thread = 0;
    exec_task_thread_execute();
    ASSERT_TRUE(task_ready());
    ASSERT_TRUE(say("\r"));
    ASSERT_TRUE(wait_until(
        [&] { return __atomic_load_n(&record()->rx.bcs_rx_state, __ATOMIC_ACQUIRE) != 0; }));
    SetEvent(cfg_setup_wait_ctrl[1]);
    auto answer = [](const std::string &l) -> std::string {
        if (l.rfind("ZW", 0) == 0)
            return "ZY\rZR" + l.substr(2, 3) + "0071\r";
        return bcs_answer_all(l);
    };
    std::vector<std::string> lines = converse(answer, [](const auto &l) { return l.size() >= 4; });
    EXPECT_EQ(joined(lines), "ZA ZZ ZW001 ZW002 ");
    EXPECT_TRUE(wait_until([&] { return carries("002[1]") == "007[1]"; }));
    EXPECT_EQ(carries("001"), "007");
}

// A display that read BC::MON1 before the output's record came made the output under that name:
// the router offers it first as "MON1", then, once the record names it, as bus 001.
TEST_F(Bcs, AnOutputGivenItsBusNumberByItsRecordIsPolled) {
    make_router(RM_MARS);
    setup_with({});
    out("MON1");
    ASSERT_TRUE(RouterEnv::record(router_output_create, "BC\0MON1\0"
                                                        "001\0"
                                                        "10"s));
    auto answer = [](const std::string &l) -> std::string {
        return l == "ZW001\r" ? "ZY\rZR0010071\r" : bcs_answer_all(l);
    };
    std::vector<std::string> lines = converse(answer, [](const auto &l) { return l.size() >= 2; });
    EXPECT_EQ(joined(lines), "ZA ZW001 ");
    EXPECT_TRUE(wait_until([&] { return carries("001") == "007"; }));
}

// Set-up refuses a router whose controlled-output list has no user slot left; before set-up
// the router callback refuses outputs (offered again later), and with the task running an
// output that is no bus name is refused too (offered again once named) and makes no bus.
TEST_F(Bcs, RefusedSetUpsAndOutputsThatAreNoBuses) {
    make_router(RM_MARS);
    MEMIDX ab1 = out("AB1");
    PPORT pport = get_physical_port(RM_MARS, PORT);
    EXPECT_FALSE(bcsmars_init_fnc(pport, r_, ab1, OUTEVT_CREATE));
    EXPECT_TRUE(said("Jupiter I/O init discarded (task not ready) "));
    std::vector<WORD> users;
    for (WORD u; (u = router_ctrl_output_list_register(r_)) < BCS_NULL_USER;)
        users.push_back(u);
    EXPECT_FALSE(bcsmars_setup(PORT, 0, 0, 0, 0, "", RM_MARS, r_, TRUE));
    EXPECT_TRUE(said("router has no free controlled-output user"));
    for (WORD u : users)
        router_ctrl_output_list_unregister(u, r_);
    setup_with({});
    EXPECT_FALSE(bcsmars_init_fnc(pport, r_, ab1, OUTEVT_CREATE));
    EXPECT_FALSE(bcsmars_init_fnc(pport, r_, ab1, OUTEVT_CREATE + 1));
    EXPECT_EQ(record()->new_bus_first, BCS_LIST_END);
    // A second router on the port is refused while the first runs.
    EXPECT_FALSE(bcsmars_setup(PORT, 0, 0, 0, 0, "", RM_MARS, r_, FALSE));
    ASSERT_EQ(next_line(), "ZA\r");
    ASSERT_TRUE(say("ZA\r"));
    EXPECT_EQ(next_line(), "ZA\r"); // no bus to poll
}

} // namespace

namespace {

// Bytes after a receive error are stored from the end of the last whole message: the part of
// the message the error cut short never becomes the head of the next one.
TEST_F(Bcs, AMessageCutByAReceiveErrorLeavesNothingBehind) {
    make_router(RM_MARS);
    out("001");
    BCS_SWR_CTRL *p = &bcsmars_swr_ctrl[5]; // a record of no port in use: fed in-process
    bcs_tables_clear(p);
    p->device_index = r_;
    p->bus[1].any_level = TRUE;
    __atomic_store_n(&p->tables_ready, TRUE, __ATOMIC_RELEASE);
    auto feed = [&](const std::string &bytes, WORD error = 0) {
        for (char c : bytes)
            bcs3000ServiceReceiver(p, static_cast<BYTE>(c), error);
        bcs_rx_messages(bcsmars_model, p);
    };
    feed("\rZR0010051\r");
    ASSERT_EQ(carries("001"), "005");
    feed("ZR00100");
    feed("7", 1); // the error: the message is abandoned up to the next CR
    feed("\r71\r");
    EXPECT_EQ(carries("001"), "005");
    feed("ZR0010091\r");
    EXPECT_EQ(carries("001"), "009");
    __atomic_store_n(&p->tables_ready, FALSE, __ATOMIC_RELEASE);
}

} // namespace
