// The clocks of the escape-code displays: recording from evaluated texts, the port lists, the
// set-clock, reset and mapping escapes, and the digit tokens.
#include <atomic>
#include <thread>

#include "statdev/clock_env.h"

namespace zeb_test {
namespace {

constexpr PPORT PORT = 2; // the display handler's logical port of physical port 2

class ClockDisplay : public ClockEnv {
protected:
    // An escape-code display (type 1, device model 100) with its display id.
    SDVIDX display(const char *name, WORD id, PPORT pport = PORT) {
        std::string key = std::string("0") + static_cast<char>('0' + pport) + name;
        SDVIDX index = make_device(name, key.c_str(), SD_KOQ_3COLOUR, pport);
        statdev_lockw sdv(index);
        if (sdv)
            sdv->id = id;
        return index;
    }
    std::string refresh(WORD *count = nullptr, WORD port = PORT, WORD length = 200) {
        std::vector<char> buffer(length, 'x');
        WORD n = clock_refresh(port, buffer.data(), length, count, nullptr);
        return std::string(buffer.data(), n);
    }
    std::string mapping(SDVIDX index, BOOL force = FALSE) {
        char buffer[200];
        WORD n = clock_system_parameter_refresh(index, buffer, sizeof buffer, force);
        return std::string(buffer, n);
    }
    std::string sp(SDVIDX index, WORD digit) {
        char buffer[4] = {};
        WORD n = clock_SP_token_process(PORT, index, buffer, sizeof buffer, digit);
        return std::string(buffer, n);
    }
};

TEST_F(ClockDisplay, OneClockRefreshedThroughVariableOne) {
    ASSERT_TRUE(clock24("CLK1"));
    SDVIDX d = display("CAM1", 1);
    clock_text_scan(d, "AT(CLK1)");
    EXPECT_TRUE(clocks_on_port(PORT));
    EXPECT_EQ(get_clock_count(PORT), 1);
    EXPECT_EQ(get_clock_assignment_count(PORT), 1);

    WORD count = 3;
    EXPECT_EQ(refresh(&count), "%1D%1V1015300024900");
    EXPECT_EQ(count, 2);
    // Each call serves the clock again, passing over the variables no display uses.
    clock_env_wallclock_at(10, 15, 31, 400);
    EXPECT_EQ(refresh(&count), "%1D%1V1015311024900");
    // Always following a missing time code, the clocks hold at the caller's time.
    ASSERT_TRUE(record(clock_time_set, "3 015300024"));
    const RTIME freeze = {9, 8, 7, 600};
    char buffer[64];
    WORD n = clock_refresh(PORT, buffer, sizeof buffer, &count, &freeze);
    EXPECT_EQ(std::string(buffer, n), "%1D%1V0908071524000");
    EXPECT_EQ(refresh(nullptr, PORT + 1), "");
    EXPECT_TRUE(warnings().empty());
}

TEST_F(ClockDisplay, FifthClockGetsNoVariable) {
    for (int i = 1; i <= 5; i++)
        ASSERT_TRUE(clock24("C" + std::to_string(i), i));
    SDVIDX d = display("CAM1", 7);
    clock_text_scan(d, "AT(C1)AT(C2)AT(C3)AT(C4)AT(C5)");
    EXPECT_EQ(device(d).clk.variable[clock_index("C5")], NULL_VARIABLE);
    // The adjustment's hours tell the clocks apart: clock n shows 10 + n o'clock.
    std::vector<std::string> escapes;
    for (int i = 0; i < 6; i++)
        escapes.push_back(refresh());
    EXPECT_EQ(escapes, (std::vector<std::string>{"%7D%1V1115300024900", "%7D%2V1215300024900",
                                                 "%7D%3V1315300024900", "%7D%4V1415300024900",
                                                 "%7D%1V1115300024900", "%7D%2V1215300024900"}));

    // With the four clocks that have a variable deleted, the fifth is on the port but shown
    // through none: a refresh ends with nothing written.
    for (int i = 1; i <= 4; i++)
        ASSERT_TRUE(cs("C" + std::to_string(i), "000000000000000"));
    EXPECT_EQ(get_clock_count(PORT), 1);
    EXPECT_EQ(refresh(), "");
}

TEST_F(ClockDisplay, DisplaysLeaveClocksTheyNoLongerShow) {
    ASSERT_TRUE(clock24("CLK1"));
    SDVIDX a = display("CAM1", 1);
    SDVIDX b = display("CAM2", 2);
    clock_text_scan(a, "AT(CLK1)");
    clock_text_scan(b, "AT(CLK1) again AT(CLK1)");
    EXPECT_EQ(refresh(), "%1D%-2D%1V1015300024900");
    EXPECT_EQ(get_clock_assignment_count(PORT), 2);

    // One display stops naming the clock: the other keeps it running.
    clock_text_scan(a, "CAM 1");
    EXPECT_EQ(get_clock_assignment_count(PORT), 1);
    EXPECT_EQ(refresh(), "%2D%1V1015300024900");
    // The last display deleted: the port has no clock left.
    clock_koq_delete(b);
    EXPECT_EQ(get_clock_assignment_count(PORT), 0);
    EXPECT_FALSE(clocks_on_port(PORT));
    EXPECT_EQ(refresh(), "");

    // A deleted clock leaves its displays at once.
    clock_text_scan(a, "AT(CLK1)");
    ASSERT_TRUE(cs("CLK1", "000000000000000"));
    EXPECT_FALSE(clocks_on_port(PORT));
    EXPECT_EQ(device(a).clk.assignment, 0u);
    EXPECT_EQ(device(a).clk.primary, 0xFFFF);
    EXPECT_TRUE(warnings().empty());
}

TEST_F(ClockDisplay, TextsThatNameNoClockOrAnotherModel) {
    ASSERT_TRUE(clock24("CLK1"));
    SDVIDX d = display("CAM1", 1);
    clock_text_scan(d, "AT(NOPE)SP(5)AT(CLK1)SP(0)SP(20)");
    std::vector<std::string> r = warnings();
    EXPECT_EQ(r, (std::vector<std::string>{"WARNING Unknown clock NOPE", "WARNING Bad sp(digit)",
                                           "WARNING Bad sp(digit)"}));
    EXPECT_EQ(get_clock_count(PORT), 1);

    // Nine clock fields: the ninth is refused and the rest of the text goes on.
    clock_text_scan(d, "AT(CLK1)AT(CLK1)AT(CLK1)AT(CLK1)AT(CLK1)AT(CLK1)AT(CLK1)AT(CLK1)AT(CLK1)");
    EXPECT_EQ(warnings(), std::vector<std::string>{"WARNING Too many clock fields in KOQ"});
    EXPECT_EQ(refresh(), "%1D%1V1015300024900");

    // A TSL display's text is not read for clocks.
    SDVIDX tsl = make_device("TSL1", "03TSL1", SD_KOQ_TSL, 3);
    clock_text_scan(tsl, "AT(CLK1)");
    EXPECT_EQ(device(tsl).clk.assignment, 0u);
    EXPECT_EQ(get_clock_assignment_count(PORT), 1);
}

TEST_F(ClockDisplay, MappingAndDigitTokens) {
    ASSERT_TRUE(clock24("CLK1"));
    ASSERT_TRUE(clock24("CLK2"));
    SDVIDX d = display("CAM1", 4);
    clock_text_scan(d, "AT(CLK1)SP(5)SP(6)SP(5) AT(CLK2)SP(1)SP(16)");
    // The 12-hour digit makes CLK2 the primary clock (variable 0), so CLK1 takes variable 1:
    // its codes 5 and 6 are parameters 17 and 18, CLK2's codes 1 and 16 parameters 1 and 9.
    EXPECT_EQ(mapping(d), "%4D%8Q11120109");
    EXPECT_EQ(mapping(d), ""); // nothing changed since
    EXPECT_EQ(mapping(d, TRUE), "%4D%8Q11120109");

    clock_token_process_setup(PORT);
    EXPECT_EQ(sp(d, 5), ""); // no clock named yet in this message
    clock_AT_token_process(PORT, d, static_cast<BYTE>(clock_index("CLK1")));
    EXPECT_EQ(sp(d, 5), "\x01");
    EXPECT_EQ(sp(d, 6), "\x02");
    clock_AT_token_process(PORT, d, static_cast<BYTE>(clock_index("CLK2")));
    EXPECT_EQ(sp(d, 1), "\x03");
    EXPECT_EQ(sp(d, 16), "\x04");
    EXPECT_TRUE(warnings().empty());
    EXPECT_EQ(sp(d, 7), "");
    EXPECT_EQ(sp(d, 20), "");
    EXPECT_EQ(warnings(),
              (std::vector<std::string>{"WARNING Too many clock digits configured for one display",
                                        "WARNING Bad sp(digit)"}));

    // The digits change: the mapping follows unasked.
    clock_text_scan(d, "AT(CLK1)SP(8)");
    EXPECT_EQ(mapping(d), "%4D%2Q08");
    // Too small a buffer writes nothing and loses nothing.
    clock_text_scan(d, "AT(CLK1)SP(1)");
    char small[8];
    EXPECT_EQ(clock_system_parameter_refresh(d, small, sizeof small, FALSE), 0);
    EXPECT_EQ(mapping(d), "%4D%2Q01");
}

TEST_F(ClockDisplay, ResetClearsTheVariablesNotInUse) {
    ASSERT_TRUE(clock24("CLK1"));
    SDVIDX d = display("CAM1", 3);
    clock_text_scan(d, "AT(CLK1)");
    char buffer[80];
    WORD n = clock_reset(PORT, d, buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, n), "%3D%2V0000000000000%3V0000000000000%4V0000000000000");
}

TEST_F(ClockDisplay, ModeWithoutEscapeWritesNothing) {
    ASSERT_TRUE(clock24("CLK1"));
    SDVIDX d = display("CAM1", 1);
    clock_text_scan(d, "AT(CLK1)");
    {
        clock_pool_lock pool;
        pool.clock(clock_index("CLK1"))->mode = 7;
    }
    EXPECT_EQ(refresh(), "");
    // Counters and 100-hour clocks count up or down.
    ASSERT_TRUE(cs("CLK1", "310002400000000"));
    EXPECT_EQ(refresh(), "%1D%1V1015300024402");
    ASSERT_TRUE(cs("CLK1", "200002400000000"));
    EXPECT_EQ(refresh(), "%1D%1V1015300024300");
}

// Evaluations, refreshes, tokens and clock changes at once: one lock order everywhere, so
// none of them waits on another for ever.
TEST_F(ClockDisplay, ConcurrentUseEnds) {
    ASSERT_TRUE(clock24("CLK1"));
    ASSERT_TRUE(clock24("CLK2"));
    SDVIDX a = display("CAM1", 1);
    SDVIDX b = display("CAM2", 2);
    std::atomic<bool> stop{false};
    std::thread evaluate([&] {
        for (int i = 0; i < 300; i++) {
            clock_text_scan(a, i % 2 ? "AT(CLK1)SP(5)" : "AT(CLK2)AT(CLK1)SP(6)");
            clock_text_scan(b, "AT(CLK2)SP(7)");
        }
        stop = true;
    });
    std::thread driver([&] {
        while (!stop) {
            refresh();
            mapping(a, TRUE);
            clock_AT_token_process(PORT, a, static_cast<BYTE>(clock_index("CLK1")));
            char digit[2];
            clock_SP_token_process(PORT, a, digit, sizeof digit, 5);
        }
    });
    for (int i = 0; i < 100; i++)
        ASSERT_TRUE(cs("CLK2", i % 2 ? "100002400000000" : "110002400000000"));
    evaluate.join();
    driver.join();
    clock_text_scan(a, "");
    clock_text_scan(b, "");
    EXPECT_EQ(get_clock_assignment_count(PORT), 0);
    EXPECT_FALSE(clocks_on_port(PORT));
}

} // namespace
} // namespace zeb_test
