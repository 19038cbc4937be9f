// The LED writer's element rule and record, and the status LEDs drawn pass by pass (one pass
// stands for 50 ms): bad users' colours, events, the identification flash and unregistering.
#include "core/leds.h"

#include <string>
#include <vector>

#include "core/core_env.h"
#include "core/settings.h"
#include "exec/task.h"

using namespace zeb_test;

namespace {

class Leds : public ::testing::Test {
protected:
    void SetUp() override {
        start_core();
        exec_init1();
        cpuled_state_init();
        led_write_log_clear();
    }

    // Runs passes select_from .. select_from + count - 1 and gives the LED's colour after each.
    static std::vector<WORD> draw(WORD led, DWORD select_from, int count) {
        std::vector<WORD> shown;
        for (int i = 0; i < count; i++) {
            cpuled_pass(select_from + static_cast<DWORD>(i));
            shown.push_back(led_state(led));
        }
        return shown;
    }

    static std::vector<WORD> repeat(std::initializer_list<std::pair<WORD, int>> runs) {
        std::vector<WORD> out;
        for (auto [colour, n] : runs)
            out.insert(out.end(), static_cast<size_t>(n), colour);
        return out;
    }
};

TEST_F(Leds, WriterKeepsGreenAndRedElementsByMask) {
    struct {
        WORD led, mask, value, expect;
    } steps[] = {
        {4, 1, 1, LED_GREEN}, {4, 2, 3, LED_AMBER}, {4, 1, 0, LED_RED},
        {4, 3, 0, LED_OFF},   {4, 0, 3, LED_OFF},   {15, 3, 3, LED_AMBER},
    };
    for (const auto &s : steps) {
        led_write(s.led, s.mask, s.value);
        EXPECT_EQ(led_state(s.led), s.expect) << s.led << " " << s.mask << " " << s.value;
    }
    led_write(16, 3, 3); // no such LED
    LED_WRITE log[10];
    ASSERT_EQ(led_write_log(log, 10), 6);
    EXPECT_EQ(log[1].led_no, 4);
    EXPECT_EQ(log[1].mask, 2);
    EXPECT_EQ(log[5].led_no, 15);
}

TEST_F(Leds, BadUserAlternatesItsColoursAndTheLowestBadUserWins) {
    cpuled_register(CPULED_SYSTEM, LED_AMBER, LED_RED);
    EXPECT_EQ(draw(LED_CPU, 0, 20),
              repeat({{LED_AMBER, 5}, {LED_RED, 5}, {LED_AMBER, 5}, {LED_RED, 5}}));

    static std::vector<WORD> called;
    cpuled_callback_register([](WORD user) { called.push_back(user); });
    cpuled_update(CPULED_SYSTEM, TRUE);
    cpuled_register(CPULED_SYSCHK, LED_RED, LED_OFF);
    cpuled_register(CPULED_CFGFILE, LED_AMBER, LED_OFF);
    EXPECT_EQ(draw(LED_CPU, 0, 10), repeat({{LED_AMBER, 5}, {LED_OFF, 5}}));
    EXPECT_EQ(called, std::vector<WORD>(10, CPULED_CFGFILE));

    cpuled_update(CPULED_CFGFILE, TRUE);
    cpuled_update(CPULED_SYSCHK, TRUE);
    EXPECT_EQ(draw(LED_CPU, 0, 2), repeat({{LED_GREEN, 2}}));
}

TEST_F(Leds, EventFlickersForAboutASecondThenGreen) {
    cpuled_register(CPULED_CFGFILE, LED_AMBER, LED_OFF);
    cpuled_update(CPULED_CFGFILE, TRUE);
    cpuled_event(LED_AMBER);
    led_write_log_clear();
    std::vector<WORD> shown = draw(LED_CPU, 0, 19);
    EXPECT_EQ(shown, repeat({{LED_AMBER, 2},
                             {LED_GREEN, 3},
                             {LED_AMBER, 2},
                             {LED_GREEN, 3},
                             {LED_AMBER, 2},
                             {LED_GREEN, 3},
                             {LED_AMBER, 2},
                             {LED_GREEN, 2}}));
    LED_WRITE log[40];
    EXPECT_EQ(led_write_log(log, 40), 19);
    cpuled_pass(19); // the event's end draws nothing
    EXPECT_EQ(led_write_log(log, 40), 19);
    EXPECT_EQ(draw(LED_CPU, 20, 3), repeat({{LED_GREEN, 3}}));
}

TEST_F(Leds, SelectionFlashesElevenTimesThenGreen) {
    cpuled_register(CPULED_CFGFILE, LED_AMBER, LED_OFF);
    cpuled_update(CPULED_CFGFILE, TRUE);
    DWORD select = 0;
    for (int selection = 0; selection < 2; selection++) {
        SCOPED_TRACE(selection);
        SetupZEB_unit_selected_in_WUK_Setup_Console = TRUE;
        cpuled_activity_blink = TRUE;
        std::vector<WORD> shown;
        while (SetupZEB_unit_selected_in_WUK_Setup_Console && shown.size() < 1000) {
            cpuled_pass(select++);
            shown.push_back(led_state(LED_CPU));
        }
        // Amber runs of 15 passes (750 ms), each followed by off for 5 passes (250 ms).
        int amber_runs = 0;
        for (size_t i = 0; i < shown.size(); i++) {
            if (shown[i] == LED_AMBER && (i == 0 || shown[i - 1] != LED_AMBER)) {
                amber_runs++;
                ASSERT_LE(i + 15, shown.size());
                EXPECT_EQ(std::vector<WORD>(shown.begin() + static_cast<long>(i),
                                            shown.begin() + static_cast<long>(i) + 15),
                          std::vector<WORD>(15, LED_AMBER));
                EXPECT_EQ(shown[i + 15], LED_OFF);
            }
        }
        EXPECT_EQ(amber_runs, 11);
        EXPECT_FALSE(SetupZEB_unit_selected_in_WUK_Setup_Console);
        EXPECT_FALSE(cpuled_activity_blink);
        cpuled_pass(select++);
        EXPECT_EQ(led_state(LED_CPU), LED_GREEN);
    }
}

TEST_F(Leds, ClockLedOffWhenBothUsersUnregistered) {
    clkled_register(2, LED_RED, LED_OFF);
    clkled_register(3, LED_RED, LED_RED);
    clkled_update(2, TRUE);
    clkled_update(3, TRUE);
    EXPECT_EQ(draw(LED_CLOCK, 0, 1), repeat({{LED_GREEN, 1}}));
    clkled_unregister(2);
    clkled_unregister(3);
    EXPECT_EQ(led_state(LED_CLOCK), LED_OFF);
    EXPECT_EQ(draw(LED_CLOCK, 1, 10), repeat({{LED_OFF, 10}}));
}

} // namespace
