// The MPK panel bus of the DD35 and Kayak readers: polls, ACK and NAK, byte counts, breaks,
// poll-number assignment and its time-outs, parallel-input answers and the reply ring's limit;
// then the lamp bytes and display texts on the router, the Kayak table, the options and the
// deletion of unreferenced buses.
#include <atomic>

#include "readers/bts/mpk_env.h"

using namespace zeb_test;
using namespace std::string_literals;

namespace {

class MpkBus : public MpkEnv {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(MpkEnv::SetUp());
        sw_ = switcher(RM_PHILDD35, {"A100"});
        ASSERT_TRUE(wait_until([] { return device_count() == 3; }));
    }
    // The bus device A100 on poll number 0x10, its MainIsBack collected.
    void online() {
        ASSERT_TRUE(claim(0xA100, 0x10));
        ASSERT_EQ(poll_answer(0x10), mpk_reply(0x10, {PFX_MAIN_IS_BACK}));
    }
    std::string carries(const char *output) { return carries_sorted(sw_, output); }
    // Whether the task has taken every message in the ring. A message is there once sent; read
    // under the port lock, the pass that took it has ended, its lamp bytes' calls made.
    static bool taken() {
        return locked(
            [] { return mpkDD35_port_of(PORT)->_rx_get == mpkDD35_port_of(PORT)->_rx_put2; });
    }
    MEMIDX sw_ = NULL_MEMIDX;
};

TEST_F(MpkBus, PollsOfHeldNumbersAreAnsweredAndOthersOnlyStamped) {
    ASSERT_TRUE(claim(0xA100, 0x10));
    // A device made or reset announces itself: STX, poll, 2, 5, -(poll + 7).
    Bytes mib = poll_answer(0x10);
    EXPECT_EQ(mib, (Bytes{MPK_STX, 0x10, 2, 5, static_cast<BYTE>(-(0x10 + 7))}));
    EXPECT_EQ(poll_answer(0x10), Bytes{MPK_ACK});
    LONG before = locked([] { return mpkDD35_port_of(PORT)->poll_time[0x33]; });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    poll(0x33);
    EXPECT_TRUE(silent());
    EXPECT_NE(locked([] { return mpkDD35_port_of(PORT)->poll_time[0x33]; }), before);
}

TEST_F(MpkBus, MessagesAreAcknowledgedRefusedOrIgnored) {
    ASSERT_NO_FATAL_FAILURE(online());
    const Bytes lamp = {PFX_PARALLEL_OUT, 0, 0};
    struct Case {
        BYTE poll;
        int bad;
        Bytes answer;
    } cases[] = {
        {0x10, 0, {MPK_ACK}}, // one of ours, good
        {0xFF, 0, {}},        // broadcast: handled, never answered
        {0x10, 1, {MPK_NAK}}, // bad checksum
        {0x77, 1, {MPK_NAK}}, // bad checksum, whoever it was for
        {0x77, 0, {}},        // someone else's
    };
    for (const Case &c : cases) {
        send(c.poll, lamp, c.bad);
        if (c.answer.empty())
            EXPECT_TRUE(silent()) << int{c.poll};
        else
            EXPECT_EQ(reply(1), c.answer) << int{c.poll} << " bad " << c.bad;
    }
    // Counts outside 2-32 end the message unanswered, whatever follows.
    for (BYTE count : {0, 1, 33, 200, 254}) {
        brk();
        inject({0x10, count, PFX_PARALLEL_OUT, 0, 0, 0});
        EXPECT_TRUE(silent(150)) << int{count};
    }
}

TEST_F(MpkBus, ABreakInsideAMessageDiscardsIt) {
    ASSERT_NO_FATAL_FAILURE(online());
    brk();
    inject({0x10, 4, PFX_PARALLEL_OUT, 2}); // cut off before its value and checksum
    send(0x10, {PFX_PARALLEL_OUT, 2, 0x08});
    EXPECT_EQ(reply(1), Bytes{MPK_ACK});
    EXPECT_TRUE(silent(150));
    ASSERT_TRUE(wait_until([&] { return carries("A100") == "20"; })) << carries("A100");
}

TEST_F(MpkBus, DefinePollsClaimAndTakeOverPollNumbers) {
    ASSERT_NO_FATAL_FAILURE(online());
    // A long poll number of no device of ours (and no input-name display) makes nothing.
    send(0xFF, mpk_define_poll(0xB000, 0x20));
    send(0xFF, mpk_define_poll(0x1002, 0x21)); // an input-name display: made on demand
    ASSERT_TRUE(wait_until([] { return device_count() == 4; }));
    EXPECT_EQ(poll_of(0xB000), -1);
    EXPECT_EQ(poll_answer(0x21), mpk_reply(0x21, {PFX_MAIN_IS_BACK}));
    // 0x10 goes to A101: A100 loses it and announces itself when it gets a number again.
    ASSERT_TRUE(claim(0xA101, 0x10));
    EXPECT_EQ(poll_of(0xA100), 0xFF);
    EXPECT_EQ(poll_answer(0x10), mpk_reply(0x10, {PFX_MAIN_IS_BACK}));
    ASSERT_TRUE(claim(0xA100, 0x11));
    EXPECT_EQ(poll_answer(0x11), mpk_reply(0x11, {PFX_MAIN_IS_BACK}));
}

TEST_F(MpkBus, APollNumberNotPolledForThePollTimeoutIsGivenUp) {
    mpkdd35_paramset_fnc(PORT, "DD35PT:300");
    ASSERT_NO_FATAL_FAILURE(online());
    ASSERT_TRUE(claim(0xA101, 0x11));
    // Only 0x11 is polled: 0x10 times out, 0x11 stays.
    auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(1500)) {
        poll(0x11);
        reply(20, 40);
    }
    EXPECT_EQ(poll_of(0xA100), 0xFF);
    EXPECT_EQ(poll_of(0xA101), 0x11);
}

TEST_F(MpkBus, ThreeSecondsWithoutAnyPollClearEveryPollNumber) {
    ASSERT_NO_FATAL_FAILURE(online());
    ASSERT_TRUE(claim(0xA102, 0x12));
    ASSERT_TRUE(
        wait_until([] { return poll_of(0xA100) == 0xFF && poll_of(0xA102) == 0xFF; }, 20000));
    ASSERT_TRUE(claim(0xA100, 0x10));
    EXPECT_EQ(poll_answer(0x10), mpk_reply(0x10, {PFX_MAIN_IS_BACK}));
}

TEST_F(MpkBus, ParallelInputRequestsAreAnsweredFromTheConfiguredBytes) {
    mpkdd35_paramset_fnc(PORT, "DD35PI:A100:0102030405:");
    ASSERT_NO_FATAL_FAILURE(online());
    for (BYTE b : {0, 2, 4, 5, 9}) {
        send(0x10, {PFX_PARALLEL_IN, b});
        ASSERT_EQ(reply(1), Bytes{MPK_ACK});
        BYTE v = b < 5 ? static_cast<BYTE>(b + 1) : 0;
        Bytes answer;
        ASSERT_TRUE(wait_until([&] {
            answer = poll_answer(0x10);
            return answer.size() > 1;
        })) << int{b};
        EXPECT_EQ(answer, mpk_reply(0x10, {PFX_PARALLEL_IN, b, v})) << int{b};
    }
}

TEST_F(MpkBus, TheSixteenthReplyWhileFifteenWaitIsRefused) {
    ASSERT_NO_FATAL_FAILURE(online());
    forget_output();
    BOOL last = locked([] {
        MPKDD35_PORT *p = mpkDD35_port_of(PORT);
        for (int i = 0; i < 15; i++)
            if (!mpkDD35_send_main_is_back(p, 0x10))
                return TRUE;
        return mpkDD35_send_main_is_back(p, 0x10);
    });
    EXPECT_FALSE(last);
    EXPECT_NE(out().find("tx buffer full"), std::string::npos);
    for (int i = 0; i < 15; i++)
        ASSERT_EQ(poll_answer(0x10), mpk_reply(0x10, {PFX_MAIN_IS_BACK})) << i;
    EXPECT_EQ(poll_answer(0x10), Bytes{MPK_ACK});
}

TEST_F(MpkBus, AFullReceiveRingDropsNewMessagesAndKeepsTheQueuedOnes) {
    ASSERT_NO_FATAL_FAILURE(online());
    // The task is held at the port lock while 40 lamp messages come: 31 fit the ring.
    lockw_logical_port(RM_PHILDD35, PORT);
    int acks = 0;
    for (int i = 0; i < 40; i++) {
        send(0x10,
             {PFX_PARALLEL_OUT, static_cast<BYTE>(i % 20), static_cast<BYTE>(i < 20 ? 1 : 2)});
        acks += reply(1, i < 31 ? 2000 : 100) == Bytes{MPK_ACK};
    }
    unlockw_logical_port(RM_PHILDD35, PORT);
    EXPECT_EQ(acks, 31);
    // Bytes 0-19 got 1, then 0-10 got 2; what did not fit (11-19 again) kept its 1.
    ASSERT_TRUE(wait_until([] {
        return locked([] {
            const MPKDD35_DEVICE &d = mpkDD35_device_ctrl[mpkDD35_port_of(PORT)->devices[0]];
            const MPKDD35_BUS &b = mpkDD35_bus_ctrl[d.bus_idx];
            return b.status[0][10] == 2 && b.status[0][11] == 1 && b.status[0][19] == 1;
        });
    }));
}

TEST_F(MpkBus, TheNineteenthBusIsRefusedAndTheReaderGoesOn) {
    for (int i = 1; i < 18; i++) {
        char name[8];
        snprintf(name, sizeof name, "B%03X", i * 4);
        bus_output(sw_, name);
    }
    ASSERT_TRUE(wait_until([] { return device_count() == 54; }));
    forget_output();
    bus_output(sw_, "C000");
    ASSERT_TRUE(wait_until([&] { return out().find("too many buses") != std::string::npos; }));
    EXPECT_EQ(device_count(), 54);
    ASSERT_NO_FATAL_FAILURE(online());
}

// ---- Lamp bytes, display texts and options ----

TEST_F(MpkBus, LampBitsNameTheTableEntriesOfTheirDeviceAndByte) {
    MPKDD35_PORT *p = mpkDD35_port_of(PORT);
    struct Case {
        WORD dno, byte;
        BYTE bits;
        std::vector<std::string> names;
    } cases[] = {
        {0, 2, 0x09, {"17", "20"}},
        {1, 2, 0x09, {"AUX1", "AUX4"}},
        {0, 7, 0xFF, {"AUX1", "AUX2", "AUX3", "AUX4", "AUX5", "AUX6", "AUX7", "AUX8"}},
        {0, 6, 0x80, {"48"}},
        {0, 8, 0x80, {""}}, // an empty entry names an empty input
        {2, 5, 0x01, {}},   // row 3 does not exist
        {0, 4, 0x01, {"MAIN"}},
    };
    for (const Case &c : cases) {
        char list[500];
        WORD n = mpkDD35_input_list(p, c.dno, c.byte, c.bits, list, sizeof list);
        std::vector<std::string> got;
        for (const char *s = list; got.size() < n; s += strlen(s) + 1)
            got.push_back(s);
        EXPECT_EQ(got, c.names) << c.dno << "/" << c.byte;
    }
}

TEST_F(MpkBus, LampsGoingOffLeaveTheOutputBeforeTheLampsOnAreSet) {
    ASSERT_NO_FATAL_FAILURE(online());
    send(0x10, {PFX_PARALLEL_OUT, 2, 0x09});
    ASSERT_EQ(reply(1), Bytes{MPK_ACK});
    ASSERT_TRUE(wait_until([&] { return carries("A100") == "17 20"; })) << carries("A100");
    send(0x10, {PFX_PARALLEL_OUT, 2, 0x08});
    ASSERT_EQ(reply(1), Bytes{MPK_ACK});
    ASSERT_TRUE(wait_until([&] { return carries("A100") == "20"; })) << carries("A100");
    // Device 1 (A101) on its own poll number: row 1 of the table.
    ASSERT_TRUE(claim(0xA101, 0x11));
    send(0x11, {PFX_PARALLEL_OUT, 2, 0x01});
    ASSERT_TRUE(wait_until([&] { return carries("A100") == "20 AUX1"; })) << carries("A100");
}

// The bus's output deleted while the port runs, a record of another name made in its place
// (taking its index) and the output made again: the lamps go to the output of the bus's name,
// which keeps its bus and devices, never to the record that took the index.
TEST_F(MpkBus, ABusOutputMadeAgainTakesTheLampsAndItsOldIndexIsLeftAlone) {
    ASSERT_NO_FATAL_FAILURE(online());
    send(0x10, {PFX_PARALLEL_OUT, 2, 0x01});
    ASSERT_EQ(reply(1), Bytes{MPK_ACK});
    ASSERT_TRUE(wait_until([&] { return carries("A100") == "17"; })) << carries("A100");
    const MEMIDX old = get_router_output_index(sw_, "A100", NT_SECONDARY);
    router_output_destroy(sw_, old);
    ASSERT_EQ(bus_output(sw_, "TAKER"), old) << "the freed place is given out first";
    bus_output(sw_, "A100");
    send(0x10, {PFX_PARALLEL_OUT, 2, 0x09});
    ASSERT_EQ(reply(1), Bytes{MPK_ACK});
    EXPECT_TRUE(wait_until([&] { return carries("A100") == "17 20"; })) << carries("A100");
    EXPECT_EQ(carries("TAKER"), "");
    EXPECT_EQ(device_count(), 3);
}

// The bus's output destroyed while a lamp's input is made (the router's input event, under the
// model's hold, between the pass's look-up of the output and the take), and an output of the same
// switcher made at its index: that record gets none of the lamps, and the bus's output made again
// takes the next byte.
TEST_F(MpkBus, ABusOutputDestroyedWhileALampsInputIsMadeLeavesTheRecordMadeAtItsIndexAlone) {
    ASSERT_NO_FATAL_FAILURE(online());
    send(0x10, {PFX_PARALLEL_OUT, 2, 0x01});
    ASSERT_EQ(reply(1), Bytes{MPK_ACK});
    ASSERT_TRUE(wait_until([&] { return carries("A100") == "17"; })) << carries("A100");
    ASSERT_EQ(get_router_input_index(sw_, "20", NT_SECONDARY), NULL_MEMIDX)
        << "the next byte makes its input";
    static struct {
        MEMIDX router, bus, taker;
        COMM_INIT_FNC reader;
        std::atomic<bool> armed;
    } cut;
    cut.router = sw_;
    cut.bus = get_router_output_index(sw_, "A100", NT_SECONDARY);
    cut.taker = NULL_MEMIDX;
    {
        router_lock lock;
        ROUTER *rec = router_record(sw_);
        cut.reader = rec->init_fnc;
        rec->init_fnc = [](PPORT port, MEMIDX router, MEMIDX index, WORD event) -> BOOL {
            if (event == INPEVT_CREATE && cut.armed.exchange(false)) {
                router_output_destroy(cut.router, cut.bus);
                cut.taker = create_router_output(cut.router, "TAKER", NT_SECONDARY, OPT_MIXER,
                                                 CT_PREDEFINED, CM_CREATE_NEW, NULL_MEMIDX);
            }
            return cut.reader(port, router, index, event);
        };
    }
    cut.armed = true;
    send(0x10, {PFX_PARALLEL_OUT, 2, 0x09});
    ASSERT_EQ(reply(1), Bytes{MPK_ACK});
    ASSERT_TRUE(wait_until([] { return !cut.armed && taken(); }));
    {
        router_lock lock;
        router_record(sw_)->init_fnc = cut.reader;
    }
    ASSERT_EQ(cut.taker, cut.bus) << "the freed place is given out first";
    EXPECT_EQ(carries("TAKER"), "");

    bus_output(sw_, "A100");
    send(0x10, {PFX_PARALLEL_OUT, 2, 0x0B});
    ASSERT_EQ(reply(1), Bytes{MPK_ACK});
    EXPECT_TRUE(wait_until([&] { return carries("A100") == "17 18 20"; })) << carries("A100");
    EXPECT_EQ(carries("TAKER"), "");
}

TEST_F(MpkBus, AnUnchangedLampByteMakesNoCall) {
    ASSERT_NO_FATAL_FAILURE(online());
    auto status_notes = [] {
        std::lock_guard<std::mutex> g(router_calls_mutex);
        size_t n = 0;
        for (const std::string &c : router_calls)
            n += c.rfind("roc_status", 0) == 0;
        return n;
    };
    send(0x10, {PFX_PARALLEL_OUT, 2, 0x01});
    ASSERT_EQ(reply(1), Bytes{MPK_ACK});
    // The crosspoint shows before output control is told of it: the whole pass is waited for.
    ASSERT_TRUE(wait_until(taken));
    ASSERT_EQ(carries("A100"), "17");
    size_t before = status_notes();
    ASSERT_GT(before, 0u);
    send(0x10, {PFX_PARALLEL_OUT, 2, 0x01});
    ASSERT_EQ(reply(1), Bytes{MPK_ACK});
    send(0x10, {PFX_PARALLEL_OUTS, 18, 5, 0, 0, 0, 0, 0}); // zeros where zeros were
    ASSERT_EQ(reply(1), Bytes{MPK_ACK});
    ASSERT_TRUE(wait_until(taken));
    EXPECT_EQ(status_notes(), before);
}

TEST_F(MpkBus, ALampRunStopsAtTheTwentiethByte) {
    ASSERT_NO_FATAL_FAILURE(online());
    send(0x10, {PFX_PARALLEL_OUTS, 18, 5, 0x11, 0x22, 0x33, 0x44, 0x55});
    ASSERT_EQ(reply(1), Bytes{MPK_ACK});
    ASSERT_TRUE(wait_until([] {
        return locked([] {
            const MPKDD35_DEVICE &d = mpkDD35_device_ctrl[mpkDD35_port_of(PORT)->devices[0]];
            const MPKDD35_BUS &b = mpkDD35_bus_ctrl[d.bus_idx];
            return b.status[0][18] == 0x11 && b.status[0][19] == 0x22;
        });
    }));
    EXPECT_EQ(locked([] {
                  const MPKDD35_DEVICE &d = mpkDD35_device_ctrl[mpkDD35_port_of(PORT)->devices[0]];
                  const MPKDD35_BUS &b = mpkDD35_bus_ctrl[d.bus_idx];
                  return b.status[1][0] | b.status[1][1] | b.status[0][17];
              }),
              0);
}

TEST_F(MpkBus, ADisplayTextNamesItsInput) {
    ASSERT_TRUE(claim(0x1002, 0x20));
    ASSERT_EQ(poll_answer(0x20), mpk_reply(0x20, {PFX_MAIN_IS_BACK}));
    const std::string text = "  CAM 1  ";
    Bytes body = {PFX_DISPLAY_SET, 1, 0, 0, static_cast<BYTE>(text.size())};
    body.insert(body.end(), text.begin(), text.end());
    send(0x20, body);
    ASSERT_EQ(reply(1), Bytes{MPK_ACK});
    ASSERT_TRUE(wait_until([&] { return long_name(sw_, "5") == "CAM 1"; }));
    EXPECT_EQ(short_name(sw_, "5"), "CAM 1");
    // A length beyond the message reads only what the message holds.
    Bytes cut = {PFX_DISPLAY_SET, 2, 0, 0, 200, 'X', 'Y'};
    send(0x20, cut);
    ASSERT_TRUE(wait_until([&] { return long_name(sw_, "6") == "XY"; }));
}

TEST_F(MpkBus, InputNameDisplayNumbers) {
    struct Case {
        DWORD lpoll;
        WORD position, input;
    } cases[] = {{0x1001, 0, 1},  {0x1002, 1, 5}, {0x1021, 2, 63 > 62 ? 0 : 63},
                 {0x1020, 2, 60}, {0x100A, 0, 0}, {0x1000, 0, 0},
                 {0x1022, 0, 0},  {0x2001, 0, 0}, {0x1001, 3, 0}};
    for (const Case &c : cases)
        EXPECT_EQ(lpoll_ipnum(c.lpoll, c.position), c.input) << std::hex << c.lpoll;
}

TEST_F(MpkBus, ParameterTexts) {
    struct Case {
        const char *text;
        const char *warning; // null: none
        long timeout;
    } cases[] = {
        {"DD35PT:10", "invalid poll timeout", 5000},
        {"DD35:250", nullptr, 250},
        {"DD35DD:On", nullptr, 250},
        {"DD35XY", "invalid poll timeout", 250},
        {"XY", "invalid paramset command", 250},
        {"DD35PT:1200", nullptr, 1200},
    };
    for (const Case &c : cases) {
        forget_output();
        mpkdd35_paramset_fnc(PORT, c.text);
        std::string text = out();
        if (c.warning)
            EXPECT_NE(text.find(c.warning), std::string::npos) << c.text;
        else
            EXPECT_EQ(text.find("invalid"), std::string::npos) << c.text << text;
        EXPECT_EQ(locked([] { return mpkDD35_port_of(PORT)->poll_timeout; }), c.timeout) << c.text;
    }
    EXPECT_TRUE(locked([] { return mpkDD35_port_of(PORT)->device_delete; }));
    char value[VARLENGTH + 1] = "";
    get_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, "MPKDD35_POLL_TIMEOUT(3)", value, sizeof value);
    EXPECT_STREQ(value, "1200");
}

TEST_F(MpkBus, AnOutputNameThatIsNoAddressMakesNoBus) {
    forget_output();
    bus_output(sw_, "PGM");
    EXPECT_NE(out().find("Invalid (non-hex) output name "), std::string::npos);
    // A pass runs the bus requests before it takes the messages: once a broadcast is taken,
    // a bus asked for has been made.
    send(MPK_NULL_POLL_NO, {PFX_PARALLEL_OUT, 0, 0});
    ASSERT_TRUE(wait_until(taken));
    EXPECT_EQ(device_count(), 3);
    bus_output(sw_, "0B00");
    ASSERT_TRUE(wait_until([] { return device_count() == 6; }));
    EXPECT_NE(poll_of(0xB02), 0xFE); // the three new devices are 0xB00-0xB02
    EXPECT_EQ(poll_of(0xB02), 0xFF);
}

// An output a display looked up by its primary name before the output's record came has no
// address in that name; once the record gives it one, its bus is made.
TEST_F(MpkBus, AnOutputGivenItsAddressAfterALookUpBecomesABus) {
    bus_output(sw_, "PGM");
    ASSERT_TRUE(run(router_output_create, "SW1\0PGM\0"s + "0B00\0"s + "10"));
    send(MPK_NULL_POLL_NO, {PFX_PARALLEL_OUT, 0, 0});
    EXPECT_TRUE(wait_until([] { return device_count() == 6; }));
}

TEST_F(MpkBus, AnUnreferencedBusIsDeletedAndComesBackWithItsOutput) {
    mpkdd35_paramset_fnc(PORT, "DD35DD:enable");
    MEMIDX o = get_router_output_index(sw_, "A100", NT_SECONDARY);
    ASSERT_NE(o, NULL_MEMIDX);
    {
        router_lock lock;
        router_output_record(o)->event_timer = static_cast<LONG>(read_timer_tick() - 61000);
    }
    mpkDD35_change(PORT, UNIT_TYPE{}, 0);
    ASSERT_TRUE(wait_until([] { return device_count() == 0; }));
    router_event(sw_, o, OUTEVT_CREATE);
    ASSERT_TRUE(wait_until([] { return device_count() == 3; }));
    EXPECT_EQ(poll_of(0xA102), 0xFF);
}

TEST_F(MpkEnv, TheKayakRowReadsTheKayakTable) {
    switcher(RM_KAYAK, {"A100"});
    MPKDD35_PORT *p = mpkDD35_port_of(PORT);
    ASSERT_NE(p, nullptr);
    char list[500];
    ASSERT_EQ(mpkDD35_input_list(p, 0, 0, 0x01, list, sizeof list), 1);
    EXPECT_STREQ(list, "1");
    ASSERT_EQ(mpkDD35_input_list(p, 2, 4, 0x80, list, sizeof list), 1);
    EXPECT_STREQ(list, "120");
    ASSERT_EQ(mpkDD35_input_list(p, 1, 0, 0x01, list, sizeof list), 1);
    EXPECT_STREQ(list, "41");
}

TEST_F(MpkEnv, ASecondSwitcherOnAPortIsRefusedAndASeventhFindsNoRecord) {
    MEMIDX a = make_router("SW1", RM_PHILDD35);
    ASSERT_TRUE(setup(RM_PHILDD35, a));
    forget_output();
    EXPECT_TRUE(mpkDD35_setup(PORT, 0, 0, 0, 0, "", RM_PHILDD35, a, FALSE));
    EXPECT_NE(out().find("attempt to assign multiple MPKDD35's on one port"), std::string::npos);
    EXPECT_FALSE(mpkDD35_setup(13, 0, 0, 0, 0, "", RM_PHILDD35, a, TRUE));
}

} // namespace
