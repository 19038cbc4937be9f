// The TSL port engine as a port's displays see it: identity phase and round-robin refresh, a
// change sent at once whenever it comes, new displays paced one per short round, the start-up
// countdown raised by a new router device, a port ended with its last display and started afresh,
// the removal table's limit and the token check. The 5.0 UDP driver carries it here, with the
// recording renderer of tsl_env.h in place of its frames.
#include <map>
#include <thread>

#include "comm/devsetup.h"
#include "writers/tsl/tsl_env.h"

namespace zeb_test {
namespace {

class TslEngine : public TslEnv {
protected:
    void SetUp() override {
        TslEnv::SetUp();
        tsl_message_output_register(koqtsl5u_driver, record_output);
    }
    // Displays STUDIO::CAM0 .. CAMn-1 on one port, evaluated first when asked, then bound.
    std::vector<SDVIDX> displays(int count, bool evaluated = true) {
        std::vector<SDVIDX> made;
        for (int n = 0; n < count; n++) {
            std::string name = "STUDIO::CAM" + std::to_string(n);
            std::string key = "K" + std::to_string(n);
            std::string text = "CAM " + std::to_string(n);
            SDVIDX d = display(name.c_str(), key.c_str(), SD_KOQ_TSL5U, static_cast<WORD>(n + 1),
                               LOOPBACK, 9, text.c_str());
            if (evaluated)
                tally_single(d);
            EXPECT_TRUE(bind(d, RM_KOQ_TSL5U, LOOPBACK, 9));
            made.push_back(d);
        }
        return made;
    }
};

TEST_F(TslEngine, SevenDisplaysGoOutOnceEachAtStartAndTheRefreshGoesOnWithTheSixth) {
    // Evaluated before binding: the identity phase sends the first five, the short rounds
    // after it the other two, each once.
    std::vector<SDVIDX> d = displays(7);
    ASSERT_TRUE(identity_done());
    std::vector<long> first5 = {dev(d[0]), dev(d[1]), dev(d[2]), dev(d[3]), dev(d[4])};
    std::vector<long> sent = output_devices();
    sent.resize(5);
    EXPECT_EQ(sent, first5);
    ASSERT_TRUE(outputs_reach(7, 1000));
    std::vector<long> all7 = first5;
    all7.push_back(dev(d[5]));
    all7.push_back(dev(d[6]));
    EXPECT_EQ(output_devices(), all7);
    // Then one display per refresh, about every 1200 ms, on from the sixth.
    ASSERT_TRUE(outputs_reach(10, 4000));
    EXPECT_EQ(output_devices(7), (std::vector<long>{dev(d[5]), dev(d[6]), dev(d[0])}));
    std::vector<TslOutput> o = outputs();
    EXPECT_NEAR(static_cast<double>(o[8].tick - o[7].tick), 1200, 200);
    EXPECT_NEAR(static_cast<double>(o[9].tick - o[8].tick), 1200, 200);
}

// Once the countdown is over every display of the port goes out with its evaluated text, at
// the short rounds' pace, whatever came before it: the refresh, one display every 1200 ms,
// would leave most of a port of thirty blank for half a minute.
TEST_F(TslEngine, EveryDisplayGoesOutWithItsTextOnceTheCountdownEndsWhateverCameBefore) {
    enum class Before { evaluated_unbound, queues_dropped, evaluated_counting };
    struct Case {
        const char *name;
        Before before;
    } cases[] = {
        // Evaluated before the display was bound: the change went to no port.
        {"evaluated before binding", Before::evaluated_unbound},
        // The port's queues dropped while it counts down, as a changeover's close drops them.
        {"queues dropped", Before::queues_dropped},
        // Evaluated while the port counts down: the changes wait on the port.
        {"evaluated while counting", Before::evaluated_counting},
    };
    constexpr int COUNT = 30;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string port_name = "ROW" + std::to_string(&c - cases);
        std::vector<SDVIDX> d;
        for (int n = 0; n < COUNT; n++) {
            std::string name = port_name + "::CAM" + std::to_string(n);
            std::string key = port_name + "K" + std::to_string(n);
            std::string text = "CAM " + std::to_string(n);
            SDVIDX x = display(name.c_str(), key.c_str(), SD_KOQ_TSL5U, static_cast<WORD>(n + 1),
                               LOOPBACK, 9, text.c_str());
            ASSERT_NE(x, NULL_SDVIDX);
            if (c.before == Before::evaluated_unbound)
                tally_single(x);
            ASSERT_TRUE(bind(x, RM_KOQ_TSL5U, LOOPBACK, 9));
            d.push_back(x);
        }
        WORD port = tsl_port_find(koqtsl5u_driver, port_name.c_str());
        ASSERT_LT(port, MAX_KOQTSL5UPORT);
        if (c.before == Before::queues_dropped)
            tsl_port_queues_drop(koqtsl5u_driver, port);
        if (c.before == Before::evaluated_counting)
            for (SDVIDX x : d)
                tally_single(x);
        // The first text each display of the row's port was sent with (the ports of the rows
        // before it go on refreshing meanwhile).
        auto first_texts = [&] {
            std::map<long, std::string> first;
            for (const TslOutput &o : outputs())
                if (o.port == port)
                    first.emplace(dev(o.device), o.text);
            return first;
        };
        // The countdown with its last step, then 25 short rounds of 20 ms; the refresh would
        // send five more displays in the 6000 ms the bound leaves after the countdown.
        EXPECT_TRUE(advance_until([&] { return first_texts().size() == COUNT; },
                                  KOQTSL5U_INITIAL_STARTUP_TIME + KOQTSL5U_REFRESH_TIME + 6000))
            << first_texts().size() << " of " << COUNT << " displays sent";
        std::map<long, std::string> first = first_texts();
        for (int n = 0; n < COUNT; n++)
            EXPECT_EQ(first[dev(d[static_cast<size_t>(n)])], "CAM " + std::to_string(n)) << n;
        std::lock_guard<std::mutex> hold(tsl_outputs_mutex);
        tsl_outputs.clear();
    }
}

TEST_F(TslEngine, NewDisplaysGoOutOnePerShortRound) {
    // Not evaluated before binding: the identity phase evaluates the five it sends, the others
    // go out, evaluated, one per short round.
    std::vector<SDVIDX> d = displays(12, false);
    ASSERT_TRUE(identity_done());
    ASSERT_TRUE(outputs_reach(12, 7 * KOQTSL5U_REFRESH_TIME));
    std::vector<TslOutput> o = outputs();
    std::vector<long> changed;
    for (size_t n = 5; n < 12; n++) {
        changed.push_back(dev(o[n].device));
        // Paced by the short round's wait, and each well before a refresh round would send it.
        // The tick moves on while the port task is not scheduled, so only the bounds are sure.
        if (n > 5) {
            EXPECT_GE(o[n].tick - o[n - 1].tick, TSL_NEW_DEVICE_WAIT) << n;
            EXPECT_LT(o[n].tick - o[n - 1].tick, KOQTSL5U_REFRESH_TIME) << n;
        }
    }
    std::vector<long> later;
    for (size_t n = 5; n < 12; n++)
        later.push_back(dev(d[n]));
    EXPECT_EQ(changed, later);
}

TEST_F(TslEngine, EveryDisplaySentAtStartIsEvaluatedFirst) {
    // Bound before their first evaluation, as at a start: the identity sends (one display
    // sent five times, or five displays once each) and the sends after them carry the texts.
    for (int count : {1, 7}) {
        SCOPED_TRACE(count);
        std::vector<SDVIDX> d = displays(count, false);
        ASSERT_TRUE(identity_done());
        ASSERT_TRUE(outputs_reach(count == 1 ? 5 : 7, 1000));
        for (const TslOutput &o : outputs())
            EXPECT_EQ(o.text, "CAM " + std::to_string(dev(o.device) - dev(d[0])));
        for (SDVIDX x : d)
            koqtsl5u::remove(0, x, FALSE);
        ASSERT_TRUE(advance_until([] { return port_ended(koqtsl5u_driver, 0); }, 5000));
        std::lock_guard<std::mutex> hold(tsl_outputs_mutex);
        tsl_outputs.clear();
    }
}

// A network display takes a change whenever it comes: one posted while the window after a
// refresh is open and one posted after it closed each go out in the round the post wakes,
// with no refresh frame before them.
TEST_F(TslEngine, AChangeGoesOutAtOnceWhereverItFallsBetweenRefreshes) {
    struct Case {
        uint64_t after_refresh; // ms after the last refresh the change is posted
        int refreshes_first;    // refresh frames before the changed display
    } cases[] = {{400, 0}, {1100, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.after_refresh);
        {
            std::lock_guard<std::mutex> hold(tsl_outputs_mutex);
            tsl_outputs.clear();
        }
        static int round = 0;
        std::string a_name = "R" + std::to_string(round) + "::A";
        std::string b_name = "R" + std::to_string(round) + "::B";
        std::string a_key = "A" + std::to_string(round);
        std::string b_key = "B" + std::to_string(round++);
        SDVIDX a = display(a_name.c_str(), a_key.c_str(), SD_KOQ_TSL5U, 1, LOOPBACK, 9, "A");
        SDVIDX b = display(b_name.c_str(), b_key.c_str(), SD_KOQ_TSL5U, 2, LOOPBACK, 9, "B");
        tally_single(a);
        tally_single(b);
        ASSERT_TRUE(bind(a, RM_KOQ_TSL5U, LOOPBACK, 9));
        ASSERT_TRUE(bind(b, RM_KOQ_TSL5U, LOOPBACK, 9));
        // Five identity outputs, then wait for a refresh and measure from it.
        ASSERT_TRUE(outputs_reach(6, 14000));
        settle();
        size_t before = output_count();
        uint64_t refresh_tick = outputs().back().tick;
        ASSERT_LT(tsl_tick.load(), refresh_tick + c.after_refresh);
        advance(refresh_tick + c.after_refresh - tsl_tick);
        ASSERT_EQ(output_count(), before) << "no refresh before the change";
        set_expression(a, "A NEW");
        tally_single(a);
        ASSERT_TRUE(outputs_reach(before + 1 + c.refreshes_first, 300));
        std::vector<long> after = output_devices(before);
        ASSERT_EQ(after.size(), static_cast<size_t>(1 + c.refreshes_first));
        EXPECT_EQ(after.back(), dev(a));
        // Tidy up: the port ends with its displays.
        koqtsl5u::remove(0, a, FALSE);
        koqtsl5u::remove(0, b, FALSE);
        WORD slot = tsl_port_find(koqtsl5u_driver, a_name.substr(0, a_name.find(':')).c_str());
        ASSERT_LT(slot, MAX_KOQTSL5UPORT);
        ASSERT_TRUE(advance_until([&] { return port_ended(koqtsl5u_driver, slot); }, 3000));
    }
}

// The countdown's step is 1.2 s: the raise comes once the port task itself has stepped under
// 2 s (a busy machine lets the task lag behind the test's clock), and the identity sends wait
// for at least the three whole steps of the raised 4 s after it.
TEST_F(TslEngine, ANewRouterDeviceRaisesAShortCountdown) {
    std::vector<SDVIDX> d = displays(1);
    TSL_PORT &p = koqtsl5u_ctrl[koqtsl5u::get_port(d[0])];
    auto left = [&p] {
        EnterCriticalSection(&p.cs_startup);
        int16_t time = p.startup_time;
        LeaveCriticalSection(&p.cs_startup);
        return time;
    };
    ASSERT_TRUE(advance_until([&] { return left() < KOQTSL5U_STARTUP_TIME; }, 12000));
    ASSERT_GT(left(), 0);
    uint64_t raised = tsl_tick;
    comm_new_device(0, 0, TRUE);
    advance(2500);
    EXPECT_EQ(output_count(), 0u);
    ASSERT_TRUE(identity_done(5, 3000));
    EXPECT_GE(tsl_tick - raised, 3600u);
}

TEST_F(TslEngine, ThePortEndsWithItsLastDisplayAndAReturningNameGetsAFreshPort) {
    SDVIDX cam1 = display("STUDIO::CAM1", "K1", SD_KOQ_TSL5U, 1, LOOPBACK, 9, "CAM 1");
    ASSERT_TRUE(bind(cam1, RM_KOQ_TSL5U, LOOPBACK, 9));
    ASSERT_EQ(koqtsl5u::get_port(cam1), 0);
    ASSERT_TRUE(identity_done());
    ASSERT_TRUE(koqtsl5u::remove(0, cam1, FALSE));
    ASSERT_TRUE(advance_until([] { return port_ended(koqtsl5u_driver, 0); }, 3000));
    for (WORD user : koqtsl5u_ctrl[0].sdv_queue_user)
        EXPECT_EQ(user, TSL_NO_QUEUE_USER);

    // The freed slot goes to the next new name; the old name takes a slot of its own.
    SDVIDX other = display("OTHER::CAM1", "K2", SD_KOQ_TSL5U, 1, LOOPBACK, 9, "OTHER");
    SDVIDX cam2 = display("STUDIO::CAM2", "K3", SD_KOQ_TSL5U, 2, LOOPBACK, 9, "CAM 2");
    ASSERT_TRUE(bind(other, RM_KOQ_TSL5U, LOOPBACK, 9));
    ASSERT_TRUE(bind(cam2, RM_KOQ_TSL5U, LOOPBACK, 9));
    WORD p_other = koqtsl5u::get_port(other), p_cam2 = koqtsl5u::get_port(cam2);
    EXPECT_EQ(p_other, 0);
    EXPECT_EQ(p_cam2, 1);
    for (WORD p : {p_other, p_cam2}) {
        ASSERT_LT(p, MAX_KOQTSL5UPORT);
        EXPECT_NE(koqtsl5u_ctrl[p].task_no, NULL_TASK);
        EXPECT_EQ(koqtsl5u_ctrl[p].startup_time, 10000);
        for (WORD user : koqtsl5u_ctrl[p].sdv_queue_user)
            EXPECT_NE(user, TSL_NO_QUEUE_USER);
    }
    EXPECT_NE(koqtsl5u_ctrl[0].sdv_queue_user[0], koqtsl5u_ctrl[1].sdv_queue_user[0]);
    // Both run to their identity phase on their own.
    ASSERT_TRUE(advance_until([&] { return output_count() >= 10; }, 12000));
}

TEST_F(TslEngine, AnEvaluationRequestIsEvaluatedByThePortTaskAndAChangeSentAtOnce) {
    std::vector<SDVIDX> d = displays(2);
    ASSERT_TRUE(identity_done());
    ASSERT_TRUE(outputs_reach(6, 1800)); // a refresh: the window is open again
    size_t before = output_count();
    set_expression(d[1], "CAM 1 ON AIR");
    ASSERT_TRUE(statdev_evaluation_request(EXP_STATDEV, SD_KOQ_TSL5U, 0, 0, d[1]));
    ASSERT_TRUE(outputs_reach(before + 1, 200));
    EXPECT_EQ(output_devices(before), std::vector<long>{dev(d[1])});
    EXPECT_EQ(evaluated_text(d[1]), "CAM 1 ON AIR");
    // Another display kind, or a type of another driver, is not this driver's.
    EXPECT_TRUE(koqtsl5u::evaluation_request(EXP_ROPC, SD_KOQ_TSL5U, 0, d[0]));
    EXPECT_TRUE(koqtsl5u::evaluation_request(EXP_STATDEV, SD_KOQ_TSLU, 0, d[0]));
    EXPECT_EQ(koqtsl5u_ctrl[0].evaluation_list.start, 0xFFFF);
}

// A new display's send empties the task's wake-up (its own evaluation posted it); an evaluation
// request that came meanwhile still wakes the task, not the end of the short round. The rounds
// are driven from here while the port's task counts its start down.
TEST_F(TslEngine, ARequestThatComesWhileANewDisplayIsSentStillWakesTheTask) {
    std::vector<SDVIDX> d = displays(2);
    WORD port = koqtsl5u::get_port(d[0]);
    TSL_PORT &p = koqtsl5u_ctrl[port];
    while (exec_mailbox_pend(nullptr, &p.rdy, 1) == RET_OK) {
    }
    ASSERT_TRUE(koqtsl5u::evaluation_request(EXP_STATDEV, SD_KOQ_TSL5U, 0, d[1]));
    ASSERT_TRUE(tsl_round_new(koqtsl5u_driver, port));
    EXPECT_EQ(output_devices(), std::vector<long>{dev(d[0])});
    EXPECT_EQ(exec_mailbox_pend(nullptr, &p.rdy, 1000), RET_OK);
}

TEST_F(TslEngine, TheOptionsOfA31UdpPortAreReadEveryRoundUnderItsName) {
    static std::atomic<int> reads{0};
    static std::string seen_name;
    tsl_option_check_register(koqtslu_driver, [](TSL_PORT *port, const char *name) {
        if (reads++ == 0)
            seen_name = name;
        // Stored whole: the test reads it while the port's task goes on checking.
        __atomic_store_n(&port->version, WORD{3}, __ATOMIC_RELAXED);
    });
    SDVIDX cam = display("GALLERY::CAM1", "G1", SD_KOQ_TSLU, 1, LOOPBACK, 9, "CAM 1");
    ASSERT_TRUE(bind(cam, RM_KOQ_TSLU, LOOPBACK));
    ASSERT_TRUE(advance_until([] { return reads >= 3; }, 14000));
    EXPECT_EQ(seen_name, "GALLERY");
    EXPECT_EQ(__atomic_load_n(&koqtslu_ctrl[koqtslu::get_port(cam)].version, __ATOMIC_RELAXED), 3);
}

TEST_F(TslEngine, RemovalRequestsBeyondTheTableAreRefusedWithAWarning) {
    std::vector<SDVIDX> d = displays(1);
    // The port task is still counting down: requests stay pending. Binding the display again
    // (setup is also the update slot) lets it be removed once more.
    for (int n = 0; n < 256; n++) {
        ASSERT_TRUE(tsl_remove_request(koqtsl5u_driver, d[0])) << n;
        ASSERT_TRUE(bind(d[0], RM_KOQ_TSL5U, LOOPBACK, 9));
    }
    forget_output();
    EXPECT_FALSE(tsl_remove_request(koqtsl5u_driver, d[0]));
    EXPECT_EQ(warnings(), std::vector<std::string>{"WARNING Too many KOQs removed"});
}

TEST_F(TslEngine, PairedDisplaysAreLinkedAtBindingAndUnlinkedAtRemoval) {
    SDVIDX a = display("PAIR::A", "PA", SD_KOQ_TSLU, 5, LOOPBACK, 9, "A", 1);
    SDVIDX b = display("PAIR::B", "PB", SD_KOQ_TSLU, 5, LOOPBACK, 9, "B", 2);
    SDVIDX c = display("PAIR::C", "PC", SD_KOQ_TSLU, 6, LOOPBACK, 9, "C", 1);
    ASSERT_TRUE(bind(a, RM_KOQ_TSLU, LOOPBACK));
    WORD port = koqtslu::get_port(a);
    ASSERT_LT(port, MAX_KOQTSLUPORT);
    koqtslu_ctrl[port].buddy_logic_enable = TRUE; // as the port's pairing option sets it
    ASSERT_TRUE(bind(b, RM_KOQ_TSLU, LOOPBACK));
    ASSERT_TRUE(bind(c, RM_KOQ_TSLU, LOOPBACK));
    EXPECT_EQ(statdev_info_dw_get(a, TSLINFO_DW_BUDDY, nullptr), b);
    EXPECT_EQ(statdev_info_dw_get(b, TSLINFO_DW_BUDDY, nullptr), a);
    EXPECT_EQ(statdev_info_dw_get(c, TSLINFO_DW_BUDDY, nullptr), TSL_NO_DEVICE);
    ASSERT_TRUE(koqtslu::remove(0, b, FALSE));
    EXPECT_EQ(statdev_info_dw_get(a, TSLINFO_DW_BUDDY, nullptr), TSL_NO_DEVICE);
}

TEST_F(TslEngine, ADisplayOfAnotherStorePortIsRefusedWithAWarning) {
    // The store keeps the displays of one port name in one store port; a display from another
    // store port reaching that port (a broken record, not a program fault) is refused.
    SDVIDX a = display("MIXED::A", "MA", SD_KOQ_TSLU, 1, LOOPBACK, 9, "A");
    SDVIDX b = display("OTHER::B", "OB", SD_KOQ_TSLU, 2, LOOPBACK, 9, "B");
    ASSERT_NE(SDVALLOC_GET_PORT(a), SDVALLOC_GET_PORT(b));
    ASSERT_TRUE(bind(a, RM_KOQ_TSLU, LOOPBACK));
    WORD port = koqtslu::get_port(a);
    ASSERT_LT(port, MAX_KOQTSLUPORT);
    // The port's task opens the port first (with a console line of its own when it is the
    // first to register a change callback); only the refusals below are to be reported.
    ASSERT_TRUE(advance_until([&] { return port_opened(koqtslu_driver, port); }, 5000));
    forget_output();
    EXPECT_FALSE(tsl_display_bind(koqtslu_driver, port, b));
    EXPECT_EQ(warnings(), std::vector<std::string>{"WARNING Invalid sdvalloc port"});
    EXPECT_EQ(koqtslu::get_port(b), MAX_KOQTSLUPORT);
    // An evaluation request naming it for that port is dropped the same way.
    statdev_info_set(b, TSLINFO_VALID, TSLU_SIGNATURE);
    statdev_info_set(b, TSLINFO_PORT, port);
    forget_output();
    EXPECT_TRUE(koqtslu::evaluation_request(EXP_STATDEV, SD_KOQ_TSLU, 0, b));
    EXPECT_EQ(warnings(), std::vector<std::string>{"WARNING Invalid sdvalloc port"});
    EXPECT_EQ(koqtslu_ctrl[port].evaluation_list.start, 0xFFFF);
}

// An evaluation request that comes while the port task has read its request flag and not yet
// cleared it waits for the clearing: set in between, it would be cleared unseen and the display
// left unevaluated until some later request.
TEST_F(TslEngine, AnEvaluationRequestIsNeverLostToTheTasksClearing) {
    std::vector<SDVIDX> d = displays(1); // its task stays in the start-up countdown
    WORD port = koqtsl5u::get_port(d[0]);
    ASSERT_LT(port, MAX_KOQTSL5UPORT);
    TSL_PORT &p = koqtsl5u_ctrl[port];
    EnterCriticalSection(&p.cs_evaluate); // as the task does between reading and clearing
    std::atomic<bool> done{false};
    std::thread request([&] {
        koqtsl5u::evaluation_request(EXP_STATDEV, SD_KOQ_TSL5U, 0, d[0]);
        done = true;
    });
    // A request that does not wait is through at once; one that waits never gets through here.
    for (int n = 0; n < 100 && !done; n++)
        usleep(5000);
    EXPECT_FALSE(done);
    p.evaluation_request = FALSE;
    LeaveCriticalSection(&p.cs_evaluate);
    request.join();
    EnterCriticalSection(&p.cs_evaluate);
    EXPECT_TRUE(p.evaluation_request);
    LeaveCriticalSection(&p.cs_evaluate);
    EXPECT_NE(p.evaluation_list.start, 0xFFFF);
}

// A serial driver's table with only what the direct text needs: one port per physical port.
TSL_PORT serial_ports[MAX_KOQ_SERIAL_PORT];
TSL_DRIVER_STATE serial_state;
const TSL_DRIVER serial_driver = {
    .kind = tsl_kind::serial31,
    .prefix = "tsltest",
    .name = "TSLTEST",
    .model = RM_TSLHDLR,
    .sdtype = SD_KOQ_TSL,
    .signature = DEVICE_SIGNATURE,
    .port_count = MAX_KOQ_SERIAL_PORT,
    .ports = serial_ports,
    .state = &serial_state,
    .remove_full_text = "TSL:Too many KOQs removed",
    .idle_wait = KOQ_REFRESH_TIME,
    .startup_step = KOQ_REFRESH_TIME,
    .identity = tsl_identity::mark,
    .evaluation = tsl_evaluation::list_in_lock,
    .direct_text_holds_window = TRUE,
    .refresh_on_window_alone = TRUE,
    .serial = TRUE,
    .check_store_port = TRUE,
    .blank_frame_spaces = 16,
    .logical_port = [](PPORT pport) -> WORD { return pport; },
};

TEST_F(TslEngine, DirectTextKeepsFortyNineCharactersAndTheNameSwitchReachesEveryDevice) {
    ASSERT_TRUE(tsl_engine_init(serial_driver));
    SDVIDX a = display("CAM1", "S1", SD_KOQ_TSL, 1, 0, 0, "A");
    SDVIDX b = display("CAM2", "S2", SD_KOQ_TSL, 2, 0, 0, "B");
    std::string sixty(60, 'x');
    for (int n = 0; n < 60; n++)
        sixty[n] = static_cast<char>('A' + n % 26);
    tsl_direct_text_write(serial_driver, a, 3, sixty.c_str());
    const DIRECT_TEXT_CTL &dt = serial_ports[3].direct_text;
    EXPECT_TRUE(dt.start);
    EXPECT_EQ(dt.device, a);
    EXPECT_EQ(dt.put, 49);
    EXPECT_EQ(std::string(dt.text), sixty.substr(0, 49));
    tsl_direct_text_write(serial_driver, a, 3, "");
    EXPECT_TRUE(dt.stop);

    tsl_direct_text_write(serial_driver, a, 3, "***SSN1");
    EXPECT_TRUE(device(a).flags & SDF_CONSOLE_SHOWSN);
    EXPECT_TRUE(device(b).flags & SDF_CONSOLE_SHOWSN);
    EXPECT_EQ(dt.put, 49) << "a switch is not text";
    tsl_direct_text_write(serial_driver, b, 3, "***SSN0");
    EXPECT_FALSE(device(a).flags & SDF_CONSOLE_SHOWSN);
    EXPECT_FALSE(device(b).flags & SDF_CONSOLE_SHOWSN);
}

TEST(TslToken, NameThenBracketAndAClosingOneWithinThirtyCharacters) {
    struct Case {
        const char *text;
        const char *name;
        BOOL numeric;
        BOOL expected;
    } cases[] = {
        {"AC(1)CAM", "AC", TRUE, TRUE},
        {"AC()CAM", "AC", TRUE, TRUE},
        {"AC(-1)", "AC", TRUE, FALSE},
        {"AC( 2)", "AC", TRUE, FALSE},
        {"AC( 2)", "AC", FALSE, TRUE},
        {"AC (2)", "AC", TRUE, FALSE},
        {"AC(", "AC", FALSE, FALSE},
        {"AC(123456789012345678901234567890)", "AC", TRUE, FALSE},
        {"AC(12345678901234567890123456789)", "AC", TRUE, TRUE},
        {"LINE(1)", "LINE", TRUE, FALSE},
        {"LIN(7)", "LIN", TRUE, TRUE},
        {"AF(16)", "AC", TRUE, FALSE},
    };
    for (const Case &c : cases)
        EXPECT_EQ(check_function_text(c.text, c.name, c.numeric), c.expected)
            << c.text << " " << c.name;
}

} // namespace
} // namespace zeb_test
