// The link activity monitor on a few fake model rows, with the LED writer's record, recording
// hooks and passes given their elapsed time directly: start-up LED test, online and offline
// transitions, LED colours, port errors, evaluation requests, the multi-port watch, a full
// table and callbacks that take a lock held by a thread reporting traffic.
#include "core/comled.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/core_env.h"
#include "core/settings.h"
#include "exec/task.h"
#include "memory/pgmmem.h"
#include "port/win32.h"

using namespace zeb_test;

namespace {

// Model 0: a serial reader with four logical ports on LEDs COM1, COM9, COM2 and none.
// Model 1: a network device with two logical ports on the ENET LED.
constexpr WORD SERIAL = 0;
constexpr WORD NETWORK = 1;
BYTE port_errors[21];

const COMLED_MODELS fake_models = {
    2,
    [](WORD model) -> WORD { return model == SERIAL ? 4 : 2; },
    [](WORD model, WORD lport) -> WORD {
        if (model == NETWORK)
            return LED_ENET;
        constexpr WORD leds[] = {LED_COM1, LED_COM9, LED_COM2, 0xFFFF};
        return leds[lport];
    },
    [](WORD model) -> BOOL { return model == SERIAL; },
    [](WORD) -> WORD { return 1; },
    [](WORD model) -> const char * { return model == SERIAL ? "SERA" : "NET"; },
    nullptr,
    port_errors,
};

std::mutex seen_mutex;
std::vector<std::pair<WORD, WORD>> callbacks_seen; // (logical port, event)
int evaluate_all_requests;

void record_callback(WORD lport, WORD event) {
    std::lock_guard<std::mutex> guard(seen_mutex);
    callbacks_seen.emplace_back(lport, event);
}

class Comled : public ::testing::Test {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        start_core();
        exec_init1();
        exec_init2();
        comled_models_register(&fake_models);
        comled_hooks_register(nullptr); // slots a test installed stay otherwise
        COMLED_HOOKS hooks{};
        hooks.tally_evaluate_all_request = [](BOOL request, const char *, int) {
            evaluate_all_requests += request ? 1 : 0;
        };
        comled_hooks_register(&hooks);
        comled_state_init();
        take_callbacks();
    }

    // Registers a serial link with the recording callback.
    static COMLEDH link(WORD lport, int32_t timeout, const char *name = "RTR") {
        COMLEDH h = comled_register3(SERIAL, lport, timeout, 0, 0, name);
        comled_callback_register(h, record_callback);
        return h;
    }

    static std::vector<std::pair<WORD, WORD>> take_callbacks() {
        std::lock_guard<std::mutex> guard(seen_mutex);
        return std::exchange(callbacks_seen, {});
    }
};

TEST_F(Comled, StartupLedTestThenWaitForConfiguration) {
    static std::atomic<bool> cfg_waiting{false}, cfg_loaded{false}, passed{false};
    COMLED_HOOKS hooks{};
    hooks.cfg_setup_wait = [] {
        cfg_waiting = true;
        while (!cfg_loaded)
            Sleep(5);
    };
    hooks.xover_local_active = [](WORD) -> BOOL {
        passed = true;
        return TRUE;
    };
    comled_hooks_register(&hooks);
    capture();
    comled_init();
    exec_task_thread_execute();
    comled_wait();

    LED_WRITE writes[200];
    WORD n = led_write_log(writes, 200);
    ASSERT_EQ(n, 96);
    const WORD pattern[] = {LED_RED, LED_OFF, LED_GREEN, LED_OFF, LED_AMBER, LED_OFF};
    for (WORD i = 0; i < n; i++) {
        EXPECT_EQ(writes[i].led_no, i % 16) << i;
        EXPECT_EQ(writes[i].mask, 3) << i;
        EXPECT_EQ(writes[i].value, pattern[i / 16]) << i;
    }
    for (WORD step = 1; step < 6; step++)
        EXPECT_GE(writes[step * 16].tick - writes[step * 16 - 1].tick, 450u) << step;

    for (int i = 0; i < 500 && !cfg_waiting; i++)
        Sleep(10);
    Sleep(50);
    EXPECT_FALSE(passed) << "passes before the configuration was loaded";
    cfg_loaded = true;
    for (int i = 0; i < 500 && !passed; i++)
        Sleep(10);
    std::string out = captured();
    EXPECT_TRUE(passed);
    auto wait_at = out.find("\nCOMLED task comled wait ...");
    auto run_at = out.find("\nCOMLED task running ...");
    ASSERT_NE(wait_at, std::string::npos) << out;
    ASSERT_NE(run_at, std::string::npos) << out;
    EXPECT_LT(wait_at, run_at);
}

TEST_F(Comled, LinkComesOnlineAtFirstPassAndTimesOutAfterItsTimeout) {
    COMLEDH h = comled_register3(SERIAL, 0, 4000, 0x0A000001, 2, "ROUTER1");
    comled_callback_register(h, record_callback);
    capture();
    comled_pass(500);
    std::string out = captured();
    EXPECT_NE(out.find("\nCOMLED(00) : Device ROUTER1 mod=00:SERA lp=00 id=0a000001,00000002 "
                       "newly online "),
              std::string::npos)
        << out;
    EXPECT_EQ(take_callbacks(),
              (std::vector<std::pair<WORD, WORD>>{{0, COMLED_EVENT_ONLINE_GREEN}}));
    EXPECT_EQ(led_state(LED_COM1), LED_GREEN);

    for (int i = 0; i < 6; i++)
        comled_pass(500); // 3500 ms since registering
    EXPECT_TRUE(take_callbacks().empty());
    EXPECT_EQ(comled_get_runmode(h), 1);
    comled_pass(500); // 4000 ms
    EXPECT_EQ(take_callbacks(),
              (std::vector<std::pair<WORD, WORD>>{{0, COMLED_EVENT_OFFLINE_RED}}));
    EXPECT_EQ(comled_get_runmode(h), 0);
    EXPECT_EQ(led_state(LED_COM1), LED_RED);
}

TEST_F(Comled, UpdateTimeouts) {
    COMLEDH h = link(0, 4000);
    comled_pass(100);
    take_callbacks();
    comled_update(h, 1);
    comled_pass(10);
    EXPECT_EQ(take_callbacks(),
              (std::vector<std::pair<WORD, WORD>>{{0, COMLED_EVENT_OFFLINE_RED}}));

    comled_update(h, 500);
    comled_pass(499);
    EXPECT_EQ(comled_get_runmode(h), 1);
    EXPECT_EQ(comled_debug_get_timer(h), 1);

    COMLEDH d = comled_register(SERIAL, 1, 0);
    EXPECT_EQ(comled_debug_get_timer(d), 4000);

    EXPECT_EXIT(comled_update(h, 499), testing::ExitedWithCode(2), "");
    EXPECT_EXIT(comled_register(SERIAL, 1, 499), testing::ExitedWithCode(2), "");
    EXPECT_EXIT(comled_register_uip(NETWORK, 0, 0, 0, 0, 0, 3), testing::ExitedWithCode(2), "");
    EXPECT_EXIT(comled_register(SERIAL, 3, 4000), testing::ExitedWithCode(2), ""); // no LED
    EXPECT_EXIT(comled_register(SERIAL, 4, 4000), testing::ExitedWithCode(2), "");
}

TEST_F(Comled, HandlesComeInOrderAndAFreedOneIsNextOut) {
    EXPECT_EQ(link(0, 4000), 0);
    EXPECT_EQ(link(0, 4000), 1);
    EXPECT_EQ(link(0, 4000), 2);
    comled_unregister(1);
    EXPECT_EQ(comled_get_runmode(1), 255);
    EXPECT_EQ(link(1, 4000), 1);
    EXPECT_EQ(link(1, 4000), 3);
}

TEST_F(Comled, LedShowsItsLinks) {
    COMLEDH a = link(0, 4000);
    link(0, 1000);
    comled_pass(500);
    EXPECT_EQ(led_state(LED_COM1), LED_GREEN);
    take_callbacks();

    comled_pass(600); // the second link times out, the first is still online
    EXPECT_EQ(take_callbacks(),
              (std::vector<std::pair<WORD, WORD>>{{0, COMLED_EVENT_OFFLINE_AMBER}}));
    EXPECT_EQ(led_state(LED_COM1), LED_AMBER);
    EXPECT_EQ(comled_port_status(0), 1u);

    comled_pass(3000);
    EXPECT_EQ(take_callbacks(),
              (std::vector<std::pair<WORD, WORD>>{{0, COMLED_EVENT_OFFLINE_RED}}));
    EXPECT_EQ(led_state(LED_COM1), LED_RED);

    // Back online, then unregistering the only online link turns the LED off at once.
    comled_update(a, 4000);
    comled_pass(100);
    EXPECT_EQ(led_state(LED_COM1), LED_AMBER);
    comled_unregister(a);
    EXPECT_EQ(led_state(LED_COM1), LED_OFF);
}

TEST_F(Comled, RefusedBaudRateBlinksRedAndHoldsLinksOffline) {
    COMLEDH h = link(0, 4000);
    comled_pass(100);
    take_callbacks();
    port_errors[0] = 1;
    std::vector<WORD> shown;
    for (int i = 0; i < 4; i++) {
        comled_update(h, 4000);
        comled_pass(250);
        shown.push_back(led_state(LED_COM1));
        EXPECT_EQ(comled_get_runmode(h), 0);
    }
    EXPECT_EQ(shown, (std::vector<WORD>{LED_RED, LED_OFF, LED_RED, LED_OFF}));
    EXPECT_TRUE(take_callbacks().empty());

    port_errors[0] = 0;
    comled_pass(250);
    EXPECT_EQ(led_state(LED_COM1), LED_RED);
    EXPECT_EQ(comled_get_runmode(h), 0);
    comled_update(h, 4000);
    comled_pass(250);
    EXPECT_EQ(comled_get_runmode(h), 1);
    EXPECT_EQ(led_state(LED_COM1), LED_GREEN);
}

TEST_F(Comled, LinkComingOnlineAsksForAnAllDeviceEvaluation) {
    struct {
        const char *name;
        WORD lport;
        int requests;
    } cases[] = {
        {"EXTPORT", 0, 0},
        {"ROUTER", 0, 1},
        {"CONSOLE", 1, 0}, // the configuration console's port
        {"ROUTER", 2, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        evaluate_all_requests = 0;
        COMLEDH h = link(c.lport, 4000, c.name);
        comled_pass(100);
        EXPECT_EQ(evaluate_all_requests, c.requests);
        comled_unregister(h);
    }
    // Both in one pass: the external port does not cancel the router's request.
    evaluate_all_requests = 0;
    link(0, 4000, "ROUTER");
    link(2, 4000, "EXTPORT");
    comled_pass(100);
    EXPECT_EQ(evaluate_all_requests, 1);
}

// Two owners fill the table: the second one's registration keeps the first one's slot.
TEST_F(Comled, EachOwnerKeepsTheOthersSlots) {
    static int resets;
    resets = 0;
    COMLED_HOOKS other{};
    other.router_oc_reset = [](BOOL online, BOOL) { resets += online ? 1 : 0; };
    comled_hooks_register(&other);
    evaluate_all_requests = 0;
    link(0, 4000, "ROUTER");
    comled_pass(100);
    EXPECT_EQ(resets, 1);
    EXPECT_EQ(evaluate_all_requests, 1);
}

// The three serial links drop and stay down for 10000 ms in 500 ms passes, with a mark on the
// output at 9500 ms and at 10000 ms; the child ends there unless the watch stopped it first.
[[noreturn]] void three_offline_for_10000_ms(const COMLEDH (&serial)[3], COMLEDH enet) {
    for (COMLEDH h : serial)
        comled_update(h, 1);
    for (int i = 0; i < 19; i++) {
        comled_update(enet, 4000);
        comled_pass(500);
    }
    std_printf("still running after 9500 ms ");
    comled_pass(500);
    std_printf("still running after 10000 ms ");
    exit(0);
}

// Four links, the ENET one not counted: all green for 10500 ms, then three serial links drop.
void multiport_failure(BOOL fatal) {
    dup2(STDERR_FILENO, STDOUT_FILENO);
    pgm_memory_init(); // the fatal stop dumps the queues
    comled_multiport_failure_check = 1;
    comled_multiport_failure_fatal = fatal;
    COMLEDH serial[3] = {comled_register(SERIAL, 0, 4000), comled_register(SERIAL, 1, 4000),
                         comled_register(SERIAL, 2, 4000)};
    COMLEDH enet = comled_register(NETWORK, 0, 4000);
    for (int i = 0; i < 15; i++) { // 10500 ms all green
        for (COMLEDH h : serial)
            comled_update(h, 4000);
        comled_update(enet, 4000);
        comled_pass(700);
    }
    three_offline_for_10000_ms(serial, enet);
}

TEST_F(Comled, MultiplePortsOfflineStopTheProgram) {
    EXPECT_EXIT(
        multiport_failure(TRUE), testing::ExitedWithCode(2),
        "Port comms monitor is now running.*still running after 9500 ms.*FATAL: comled.cpp");
    EXPECT_EXIT(multiport_failure(FALSE), testing::ExitedWithCode(2),
                "still running after 9500 ms .*Multiple ports offline");
}

// Every pass takes exactly 500 ms: 10000 ms all green arm the watch, 10000 ms with three links
// offline stop the program; two links offline for a pass first do not disarm it.
void multiport_failure_in_500_ms_passes(bool two_offline_first) {
    dup2(STDERR_FILENO, STDOUT_FILENO);
    comled_multiport_failure_check = 1;
    comled_multiport_failure_fatal = FALSE;
    COMLEDH serial[3] = {comled_register(SERIAL, 0, 4000), comled_register(SERIAL, 1, 4000),
                         comled_register(SERIAL, 2, 4000)};
    COMLEDH enet = comled_register(NETWORK, 0, 4000);
    for (int i = 0; i < 20; i++) {
        for (COMLEDH h : serial)
            comled_update(h, 4000);
        comled_update(enet, 4000);
        comled_pass(500);
    }
    if (two_offline_first) {
        comled_update(serial[0], 1);
        comled_update(serial[1], 1);
        comled_pass(500);
    }
    three_offline_for_10000_ms(serial, enet);
}

TEST_F(Comled, WatchFiresWhenEveryPassTakesExactly500Ms) {
    for (bool two_offline_first : {false, true}) {
        SCOPED_TRACE(two_offline_first);
        EXPECT_EXIT(multiport_failure_in_500_ms_passes(two_offline_first),
                    testing::ExitedWithCode(2),
                    "Port comms monitor is now running.*still running after 9500 ms "
                    ".*Multiple ports offline");
    }
}

TEST_F(Comled, TwoOfflinePortsOrAPassiveUnitDoNotStopTheProgram) {
    comled_multiport_failure_check = 1;
    static BOOL active = TRUE;
    COMLED_HOOKS hooks{};
    hooks.xover_local_active = [](WORD) { return active; };
    comled_hooks_register(&hooks);
    COMLEDH h[4] = {comled_register(SERIAL, 0, 4000), comled_register(SERIAL, 1, 4000),
                    comled_register(SERIAL, 2, 4000), comled_register(NETWORK, 0, 4000)};
    for (int i = 0; i < 15; i++) {
        for (COMLEDH x : h)
            comled_update(x, 4000);
        comled_pass(700);
    }
    comled_update(h[0], 1);
    comled_update(h[1], 1);
    for (int i = 0; i < 40; i++) {
        comled_update(h[2], 4000);
        comled_pass(500);
    }
    active = FALSE;
    comled_update(h[2], 1);
    for (int i = 0; i < 40; i++)
        comled_pass(500);
    SUCCEED(); // still running
}

TEST_F(Comled, FullTableRefusesWithAWarningAndNullHandleDoesNothing) {
    for (int i = 0; i < MAX_COMLED; i++)
        ASSERT_EQ(comled_register(NETWORK, 0, 4000), i);
    capture();
    COMLEDH h = comled_register(NETWORK, 1, 4000);
    std::string out = captured();
    EXPECT_EQ(h, NULL_COMLED_HANDLE);
    EXPECT_NE(out.find("Link monitor full"), std::string::npos) << out;

    comled_update(h, 4000);
    comled_update2(h, 4000);
    comled_update_uip(h, 4000, 3);
    comled_callback_register(h, record_callback);
    comled_unregister(h);
    EXPECT_EQ(comled_get_runmode(h), 255);
    EXPECT_EQ(comled_debug_get_timer(h), 0);
    comled_pass(100);
    EXPECT_TRUE(take_callbacks().empty());
    EXPECT_EQ(comled_get_runmode(255), 1);
}

// A driver thread holds its port lock while it reports traffic; the driver's callback, called
// by the monitor pass, takes the same lock.
std::mutex port_lock;
std::atomic<bool> callback_entered{false};

void locking_callback(WORD, WORD) {
    callback_entered = true;
    std::lock_guard<std::mutex> guard(port_lock);
}

TEST_F(Comled, CallbackMayTakeALockHeldByAThreadUpdating) {
    COMLEDH h = comled_register(SERIAL, 0, 4000);
    comled_callback_register(h, locking_callback);
    std::unique_lock<std::mutex> held(port_lock);
    auto pass = std::async(std::launch::async, [] { comled_pass(100); });
    for (int i = 0; i < 500 && !callback_entered; i++)
        Sleep(5);
    ASSERT_TRUE(callback_entered);
    auto update = std::async(std::launch::async, [h] { comled_update(h, 4000); });
    if (update.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        ADD_FAILURE() << "comled_update blocked behind the callback";
        _exit(1);
    }
    held.unlock();
    if (pass.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        ADD_FAILURE() << "pass did not end";
        _exit(1);
    }
}

} // namespace
