// The Avitek driver on a pseudo-terminal through the SD and XD records and its real tasks: the
// hold-off and first output, a change, the removal's clear command and the port's end, pacing
// and options, direct texts, and bytes from the far end.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "support/fake_tick.h"
#include "var/named.h"
#include "writers/displays/avitek.h"
#include "writers/units/koq_env.h"

namespace zeb_test {
namespace {

const std::string first_output = "ZC 011203 label 000000000\r"
                                 "ZC 011203 border 190190190\r"
                                 "ZT 011203 1 0\r"
                                 "ZT 011203 2 0\r"
                                 "ZT 011203 3 0\r"
                                 "ZX 011203 \" \" 3\r"
                                 "ZL 011203 0 255255255 000000000 \" \"\r";

class AvtkLine : public KoqLineEnv {
protected:
    void SetUp() override {
        KoqLineEnv::SetUp();
        avtk_bind();
        ASSERT_TRUE(avtk_msg_init());
        // The tick stands still unless the test moves it: no background command comes between.
        struct timespec now = {};
        clock_gettime(CLOCK_MONOTONIC_RAW, &now);
        fake_clock = now;
        use_fake_clock();
    }
    void TearDown() override {
        tick_clock_hook = nullptr;
        KoqLineEnv::TearDown();
    }
    void advance(int ms) {
        struct timespec t = fake_clock.load();
        int64_t ns = static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec +
                     static_cast<int64_t>(ms) * 1000000;
        fake_clock = {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    }
    SDVIDX display(const std::string &address, char port = '3') { return unit(address, 'P', port); }
    // Ends the hold-off: the tick moves past it until the port task has said so once more.
    void hold_off_ends() {
        size_t before = starts();
        EXPECT_TRUE(eventually(
            [&] {
                advance(10500);
                return starts() > before;
            },
            3000));
    }
    // out() holds everything printed since SetUp.
    size_t starts() {
        const std::string printed = out();
        size_t n = 0;
        for (size_t at = printed.find(started); at != std::string::npos;
             at = printed.find(started, at + 1))
            n++;
        return n;
    }
    bool said(const std::string &s) { return out().find(s) != std::string::npos; }
    const std::string started = "AVTK: startup done, init all koqs... ";
};

TEST_F(AvtkLine, FromHoldOffToRemoval) {
    SDVIDX d = display("1231");
    ASSERT_NE(d, NULL_SDVIDX);
    EXPECT_EQ(device(d).ipaddress, 11203u);
    // Nothing before the hold-off ends.
    EXPECT_FALSE(frame_arrives("Z", 1500));
    hold_off_ends();
    ASSERT_TRUE(frame_arrives(first_output)) << testing::PrintToString(rest());

    evaluated(d, "NEWS");
    ASSERT_TRUE(
        frame_arrives("ZX 011203 \"NEWS\" 3\rZL 011203 0 255255255 000000000 \"NEWS\"\r", 1000))
        << testing::PrintToString(rest());
    // Nothing else: the background waits a second after a change.
    EXPECT_FALSE(frame_arrives("Z", 600)) << testing::PrintToString(rest());

    // Bytes from the far end change nothing.
    avtk_msg_paramset_fnc(3, "AVTK:background=0;");
    ASSERT_TRUE(line.write("ZX 000000 \"X\" 3\r\xFF\x00junk"));
    EXPECT_FALSE(frame_arrives("Z", 500));

    ASSERT_TRUE(record_run(statdev_create, koq_sd("1231", 'P', "00")));
    EXPECT_TRUE(frame_arrives("ZL 011203 0 255000000 000000255 \" \"\r", 3000))
        << testing::PrintToString(rest());
    EXPECT_TRUE(eventually([] { return !avtk_port_running(3); }, 8000));

    // The port starts again for a new display.
    SDVIDX again = display("1231");
    ASSERT_NE(again, NULL_SDVIDX);
    EXPECT_TRUE(avtk_port_running(3));
    hold_off_ends();
    EXPECT_TRUE(frame_arrives(first_output)) << testing::PrintToString(rest());
}

TEST_F(AvtkLine, PacingAndOptions) {
    SDVIDX d = display("1231");
    ASSERT_NE(d, NULL_SDVIDX);
    hold_off_ends();
    ASSERT_TRUE(frame_arrives(first_output));
    drain(600);

    avtk_msg_paramset_fnc(3, "AVTK:txcount=5;txdelay=100;");
    evaluated(d, "ABCDEFGHIJ");
    Timed t = read_timed(line, 400);
    ASSERT_EQ(t.bytes.substr(0, 26), "ZX 011203 \"ABCDEFGHIJ\" 3\rZ") << t.bytes;
    EXPECT_EQ(t.bytes.substr(25), "ZL 011203 0 255255255 000000000 \"ABCDEFGHIJ\"\r");
    // Every pause is the unit's 100 ms, timed from a burst's first byte to the next one's: the
    // transmit task sends each first byte itself once its pause is over, so a byte between them
    // sent late cannot shorten it. Runs that a late byte split are one burst while together they
    // hold no more than its 5 bytes.
    std::vector<long> starts;
    size_t held = 0, at = 0;
    for (size_t run : bursts(t, 60, nullptr)) {
        EXPECT_LE(run, 5u);
        if (starts.empty() || held + run > 5) {
            starts.push_back(t.at[at]);
            held = 0;
        }
        held += run;
        at += run;
    }
    ASSERT_GE(starts.size(), 6u) << testing::PrintToString(t.at);
    for (size_t k = 1; k < starts.size(); k++)
        EXPECT_GE(starts[k] - starts[k - 1], 90) << testing::PrintToString(starts);

    char read[32] = "";
    get_variable(NULL_HASH_HDL, 2, "_READVAR_AVTKTXDELAY-03", read, sizeof read);
    EXPECT_STREQ(read, "100");
    avtk_msg_paramset_fnc(3, "AVTK:txdelay=0;txdelay=161;txcount=0;");
    EXPECT_TRUE(said("txchar_delay=100 for port 3 (new value 0 ignored) "));
    EXPECT_TRUE(said("txchar_delay=100 for port 3 (new value 161 ignored) "));
    EXPECT_TRUE(said("txchar_count=5 for port 3 (new value 0 ignored) "));
    avtk_msg_paramset_fnc(3, "AVTK:TXDELAY=20;background=0");
    get_variable(NULL_HASH_HDL, 2, "_READVAR_AVTKTXDELAY-03", read, sizeof read);
    EXPECT_STREQ(read, "20");
    get_variable(NULL_HASH_HDL, 2, "_READVAR_AVTKBGND-03", read, sizeof read);
    EXPECT_STREQ(read, "0");
    // Other drivers' texts are no business of this one.
    avtk_msg_paramset_fnc(3, "KOQ:txdelay=50;");
    get_variable(NULL_HASH_HDL, 2, "_READVAR_AVTKTXDELAY-03", read, sizeof read);
    EXPECT_STREQ(read, "20");
}

TEST_F(AvtkLine, DirectTextHoldsThePort) {
    SDVIDX a = display("1231"), b = display("1241");
    ASSERT_NE(a, NULL_SDVIDX);
    ASSERT_NE(b, NULL_SDVIDX);
    hold_off_ends();
    ASSERT_TRUE(frame_arrives("ZL 011203 0 255255255 000000000 \" \"\r"));
    ASSERT_TRUE(frame_arrives("ZL 011204 0 255255255 000000000 \" \"\r"));
    drain(600);

    ASSERT_TRUE(record_run(sdvtext_output, xd3("1231", "***SSN1")));
    EXPECT_FALSE(frame_arrives("SSN", 800)) << testing::PrintToString(rest());
    ASSERT_TRUE(record_run(sdvtext_output, xd3("1231", "***SSN0")));
    drain(600);

    // The first character of a direct text is its mark; the rest reaches the line as it is.
    ASSERT_TRUE(record_run(sdvtext_output, xd3("1231", "#HELLO\r")));
    EXPECT_TRUE(frame_arrives("HELLO\r", 3000)) << testing::PrintToString(rest());
    evaluated(b, "OTHER");
    EXPECT_FALSE(frame_arrives("OTHER", 1500)) << testing::PrintToString(rest());
    ASSERT_TRUE(record_run(sdvtext_output, xd3("1231", "")));
    // The change of the other display was consumed; a new one goes out after the mode ends.
    evaluated(b, "AFTER");
    EXPECT_TRUE(frame_arrives("ZX 011204 \"AFTER\" 3\r", 3000)) << testing::PrintToString(rest());
    EXPECT_EQ(stream.find("OTHER"), std::string::npos);
}

// One display is deleted and made again while the other's texts stream: every clear command
// and every text goes out whole, and the port ends cleanly with its last display.
TEST_F(AvtkLine, DisplaysChurnWhileTextsFlow) {
    SDVIDX a = display("1231");
    ASSERT_NE(a, NULL_SDVIDX);
    ASSERT_NE(display("1241"), NULL_SDVIDX);
    hold_off_ends();
    ASSERT_TRUE(frame_arrives("ZL 011204 0 255255255 000000000 \" \"\r"));
    std::atomic<bool> done{false};
    std::thread texts([&] {
        for (int n = 0; !done && n < 400; n++) {
            evaluated(a, ("T" + std::to_string(n)).c_str());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    for (int round = 0; round < 15; round++) {
        ASSERT_TRUE(record_run(statdev_create, koq_sd("1241", 'P', "00")));
        ASSERT_NE(display("1241"), NULL_SDVIDX);
    }
    done = true;
    texts.join();
    ASSERT_TRUE(record_run(statdev_create, koq_sd("1241", 'P', "00")));
    ASSERT_TRUE(record_run(statdev_create, koq_sd("1231", 'P', "00")));
    EXPECT_TRUE(eventually([] { return !avtk_port_running(3); }, 10000));
    stream += line.read(100000, 500);
    // Every command on the line is whole: it starts with its name and ends with its CR.
    size_t at = 0;
    while (at < stream.size()) {
        size_t end = stream.find('\r', at);
        ASSERT_NE(end, std::string::npos) << stream.substr(at);
        std::string command = stream.substr(at, end - at);
        EXPECT_TRUE(command.rfind("ZC ", 0) == 0 || command.rfind("ZT ", 0) == 0 ||
                    command.rfind("ZX ", 0) == 0 || command.rfind("ZL ", 0) == 0)
            << command;
        at = end + 1;
    }
    EXPECT_NE(stream.find("ZL 011204 0 255000000 000000255 \" \"\r"), std::string::npos);
}

// The line hangs up under a display's commands: their rest never reaches the line opened again
// at the same path, where the first byte starts a whole command, and nothing is reported at
// software level (a line that takes nothing is outside the program).
TEST_F(AvtkLine, CommandsCutByAHangUpAreDroppedWhole) {
    SDVIDX d = display("1231");
    ASSERT_NE(d, NULL_SDVIDX);
    hold_off_ends();
    ASSERT_TRUE(frame_arrives(first_output));
    line.close_master();
    evaluated(d, "LOST");
    ASSERT_TRUE(
        eventually([&] { return said("Serial port write failed, message dropped"); }, 5000));
    ASSERT_TRUE(line.open_at(root, port_name[3]));
    // The port opens its line again about once a second: a change goes out once it has.
    std::string first;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    for (int i = 0; first.empty() && std::chrono::steady_clock::now() < until; i++) {
        evaluated(d, ("BACK" + std::to_string(i)).c_str());
        // Until the port has the line open again, its master reads nothing at once.
        first = line.read(1, 200);
        if (first.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_FALSE(first.empty());
    std::string got = first + line.read(100000, 700);
    EXPECT_EQ(got.rfind("Z", 0), 0u) << testing::PrintToString(got);
    EXPECT_EQ(got.find("LOST"), std::string::npos) << testing::PrintToString(got);
    EXPECT_FALSE(said("SOFTWARE")) << out();
}

} // namespace
} // namespace zeb_test
