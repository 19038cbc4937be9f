// The Kaleido serial driver: frames and checksums, the link's answers on a pseudo-terminal
// against a multiviewer played from the frame layout (STX, text, two hexadecimal checksum
// characters, 0x04; ACK 0x06, NAK 0x15, SYN 0x16), a window's commands, the console rendering,
// the layout tables, and a window sent by the real port task.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "comm/serial/async.h"
#include "writers/kaleido/kaleido.h"
#include "writers/units/koq_env.h"

namespace zeb_test {
namespace {

std::string kldo_frame_of(const std::string &text) {
    BYTE out[KLDO_TXBUF_SIZE + 8];
    WORD n = kldo_frame_build(reinterpret_cast<const BYTE *>(text.data()),
                              static_cast<WORD>(text.size()), out);
    return std::string(reinterpret_cast<char *>(out), n);
}

// A frame written out by hand: STX, text, the given checksum characters, 0x04.
std::string kldo_raw_frame(const std::string &text, const std::string &checksum) {
    return std::string("\x02") + text + checksum + "\x04";
}

TEST(KaleidoFrame, TextsAreFramedWithTheirChecksum) {
    EXPECT_EQ(kldo_frame_of("AB"), std::string("\x02"
                                               "AB7D\x04"));
    // 0x80 + 0x80 is 0 modulo 256.
    EXPECT_EQ(kldo_frame_of("\x80\x80"), std::string("\x02\x80\x80"
                                                     "00\x04"));
    EXPECT_EQ(kldo_frame_of(std::string(124, 'x')).size(), 128u);
    EXPECT_EQ(kldo_frame_of(std::string(125, 'x')), "");
    EXPECT_EQ(kldo_frame_of(""), "");
}

// What one window's text sends, command by command.
TEST(KaleidoWindow, CommandsOfATextTable) {
    struct Case {
        const char *text;
        WORD id;
        BOOL background;
        std::vector<std::string> commands;
    };
    const Case cases[] = {
        {"AC(35)HELLO", 2, FALSE, {"TCW3 15 ", "TBW3 13 ", "SXW3 \"HELLO\" "}},
        {"AC(35)HELLO", 2, TRUE, {"WTW3 0 ", "IXW3 S ", "TCW3 15 ", "TBW3 13 ", "SXW3 \"HELLO\" "}},
        {"AC(300)ON AIR", 0, FALSE, {"TCW1 13 ", "TBW1 1 ", "SXW1 \"ON AIR\" "}},
        {"AC(300)ON AIR",
         0,
         TRUE,
         {"WTW1 1 ", "IXW1 S ", "ITW1 G ", "TCW1 13 ", "TBW1 1 ", "SXW1 \"ON AIR\" "}},
        {"AC", 0, FALSE, {"TCW1 13 ", "TBW1 1 ", "SXW1 \"AC\" "}},
        {"ACX", 0, FALSE, {"TCW1 13 ", "TBW1 1 ", "SXW1 \"ACX\" "}},
        {"AC()", 0, FALSE, {"TCW1 13 ", "TBW1 1 ", "SXW1 \"AC()\" "}},
        {"AJ(2)NEWS", 0, FALSE, {"TCW1 13 ", "TBW1 1 ", "SXW1 \"NEWS\" "}},
        {"CAM", 17, FALSE, {"TCI2 13 ", "TBI2 1 ", "SXI2 \"CAM\" "}},
        {"CAM", 16, FALSE, {"TCI1 13 ", "TBI1 1 ", "SXI1 \"CAM\" "}},
        // Bytes the multiviewer would read as answers or frame bytes go out as "?".
        {"A\x06"
         "B\x15"
         "C\"D\x02\x04\x7F",
         0,
         FALSE,
         {"TCW1 13 ", "TBW1 1 ", "SXW1 \"A?B?C?D???\" "}},
    };
    for (const Case &c : cases) {
        KLDO_COMMANDS out;
        ASSERT_TRUE(kaleido_window_commands(c.text, c.id, 60, c.background, &out)) << c.text;
        std::vector<std::string> got;
        for (WORD i = 0; i < out.count; i++)
            got.emplace_back(out.text[i], out.length[i]);
        EXPECT_EQ(got, c.commands) << c.text;
    }
    // A text longer than the window is cut to its size.
    KLDO_COMMANDS out;
    ASSERT_TRUE(kaleido_window_commands("ABCDEFGH", 0, 5, FALSE, &out));
    EXPECT_EQ(std::string(out.text[2], out.length[2]), "SXW1 \"ABCDE\" ");
    // Too long an SX keeps its whole length, for the link to refuse.
    ASSERT_TRUE(kaleido_window_commands(std::string(200, 'x').c_str(), 9, 200, FALSE, &out));
    EXPECT_GT(out.length[2], KLDO_TEXT_MAX);
    // A parsed text of 299 characters is a parse error: nothing to send.
    EXPECT_FALSE(kaleido_window_commands(std::string(299, 'y').c_str(), 0, 60, FALSE, &out));
}

TEST(KaleidoConsole, RenderingTable) {
    struct Case {
        const char *text;
        WORD room;
        const char *rendered;
    };
    const Case cases[] = {
        {"AC(16)STUDIO", 64, "AJ(1)AC(1)STUDIO"},
        {"AC(300)GC(1)STUDIO", 64, "AJ(1)STUDIO"},
        {"AC(35)X", 64, "AJ(1)AC(3)X"},
        {"LIN(2)DUR(5)A", 64, "AJ(1)A"},
        {"AC(x", 64, "AJ(1)AC(x"},
        // Too small for the colour token: cut, and still terminated.
        {"AC(16)STUDIO", 8, "AJ(1)"},
        {"HELLO", 4, "AJ("},
    };
    for (const Case &c : cases) {
        char out[80];
        memset(out, '#', sizeof out);
        WORD n = kaleido_text_copy(0, out, c.text, c.room);
        EXPECT_STREQ(out, c.rendered) << c.text;
        EXPECT_EQ(n, strlen(c.rendered)) << c.text;
        EXPECT_LT(strlen(out), c.room) << c.text;
    }
}

// The link on logical port 3's pseudo-terminal, installed with the driver's callback.
class KaleidoLink : public KoqLineEnv {
protected:
    void SetUp() override {
        KoqLineEnv::SetUp();
        kaleido_bind();
        ASSERT_TRUE(kldo_init());
        ASSERT_TRUE(AsyncInstall(3, 0, "38400/8/n/1", kldo_intpt, nullptr));
        AsyncEnableInterrupt(3, ASYNC_ENABLE_RX | ASYNC_ENABLE_TX, ASYNC_ENABLE_RX);
        // The line is open at both ends once a sync has had its answer.
        std::atomic<DWORD> r{0xFFFF};
        std::thread s([&] { r = kldo_sync_write(3); });
        EXPECT_EQ(next_sent(3000), "\x16");
        line.write("\x06");
        s.join();
        ASSERT_EQ(r.load(), static_cast<DWORD>(COMERR_OK));
    }
    void TearDown() override {
        AsyncUninstall(3);
        KoqLineEnv::TearDown();
    }
    // Reads one frame (or single byte) the unit sent.
    std::string next_sent(int ms = 2000) {
        std::string got;
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < until) {
            std::string b = line.read(1, 50);
            if (b.empty())
                continue;
            got += b;
            if (got.size() == 1 && (got[0] == '\x16' || got[0] == '\x06' || got[0] == '\x15'))
                return got;
            if (got.back() == '\x04')
                return got;
        }
        return got;
    }
    bool kldo_said(const std::string &s) { return out().find(s) != std::string::npos; }
};

TEST_F(KaleidoLink, ExchangesEndByTheirAnswer) {
    // ACK: accepted.
    std::atomic<DWORD> r{0xFFFF};
    std::thread t([&] { r = kldo_buffer_write(3, "AB", 2); });
    EXPECT_EQ(next_sent(), std::string("\x02"
                                       "AB7D\x04"));
    line.write("\x06");
    t.join();
    EXPECT_EQ(r.load(), static_cast<DWORD>(COMERR_OK));

    // NAK: refused at once, well before the time-out.
    auto t0 = std::chrono::steady_clock::now();
    std::thread n([&] { r = kldo_buffer_write(3, "CD", 2); });
    next_sent();
    line.write("\x15");
    n.join();
    EXPECT_EQ(r.load(), static_cast<DWORD>(COMERR_TIMEOUT));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(700));

    // Silence: the time-out; a late answer leaves the error state until the next exchange.
    t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(kldo_buffer_write(3, "EF", 2), static_cast<DWORD>(COMERR_TIMEOUT));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(900));
    next_sent();
    line.write("\x06");
    EXPECT_TRUE(eventually([] { return kldo_link[3]._tx_state.load() == KTXS_RXERR; }, 2000));

    // SYN alone, answered by ACK.
    std::thread s([&] { r = kldo_sync_write(3); });
    EXPECT_EQ(next_sent(), "\x16");
    line.write("\x06");
    s.join();
    EXPECT_EQ(r.load(), static_cast<DWORD>(COMERR_OK));

    // 124 characters go out; 125 are refused before anything is sent.
    std::thread l([&] { r = kldo_buffer_write(3, std::string(124, 'z').c_str(), 124); });
    EXPECT_EQ(next_sent().size(), 128u);
    line.write("\x06");
    l.join();
    EXPECT_EQ(r.load(), static_cast<DWORD>(COMERR_OK));
    EXPECT_EQ(kldo_buffer_write(3, std::string(125, 'z').c_str(), 125),
              static_cast<DWORD>(COMERR_GENERAL));
    EXPECT_TRUE(kldo_said("kldo tx string too long"));
    EXPECT_EQ(line.read(1, 200), "");
}

TEST_F(KaleidoLink, ReceivedFramesAreTestedAnsweredAndKept) {
    struct Case {
        std::string frame;
        const char *answer;
    };
    const Case cases[] = {
        {kldo_raw_frame("AB", "7D"), "\x06"},
        {kldo_raw_frame("AB", "7d"), "\x06"}, // lower-case digits
        {kldo_raw_frame("AB", "7E"), "\x15"},
        {kldo_raw_frame("AB", "7G"), "\x15"}, // not a digit: counts as 0xFF
        // Two non-digits count 0xFF each: (0xFF * 16 + 0xFF) mod 256 is 0xEF, and a text
        // summing to 0x11 (0x88 + 0x89) then sums to 0 by chance.
        {kldo_raw_frame("\x88\x89", "Z}"), "\x06"},
    };
    for (const Case &c : cases) {
        line.write(c.frame);
        EXPECT_EQ(line.read(1, 3000), c.answer) << c.frame;
    }
    char text[128];
    WORD n = 0;
    ASSERT_TRUE(kldo_rx_take(3, text, sizeof text, &n));
    EXPECT_STREQ(text, "AB");
    while (kldo_rx_take(3, text, sizeof text, &n)) {
    }
    // Fifteen unread frames fill the ring; the sixteenth gets no answer.
    for (int i = 0; i < 15; i++) {
        line.write(kldo_raw_frame("AB", "7D"));
        EXPECT_EQ(line.read(1, 3000), "\x06") << i;
    }
    line.write(kldo_raw_frame("AB", "7D"));
    EXPECT_EQ(line.read(1, 400), "");
    int taken = 0;
    while (kldo_rx_take(3, text, sizeof text, &n))
        taken++;
    EXPECT_EQ(taken, 15);
}

// A frame that completes while a frame of ours is going out is answered between two of our
// bytes: the answer waits in the substate for the next transmit call.
TEST_F(KaleidoLink, AnswerWaitsForTheGapInOurFrame) {
    KLDO_LINK &k = kldo_link[3];
    AsyncEnableInterrupt(3, ASYNC_ENABLE_TX, 0);
    k._tx_put = 10;
    k._tx_get = 4;
    k._tx_state = KTXS_SENDING;
    for (char c : kldo_raw_frame("AB", "7D"))
        kldo_rx_byte(3, static_cast<BYTE>(c));
    EXPECT_EQ(k._tx_substate.load(), KTXSS_ACK_REQD);
    EXPECT_EQ(line.read(1, 200), "");
    kldo_intpt(3, ASYNC_INT_TX, nullptr);
    EXPECT_EQ(line.read(1, 3000), "\x06");
    EXPECT_EQ(k._tx_substate.load(), KTXSS_IDLE);
    EXPECT_EQ(k._tx_get.load(), 4); // our frame goes on where it stood
    kldo_link_reset(3);
}

// A late answer of an earlier frame that comes while one of ours is still going out is not its
// answer: our frame goes out whole and waits for its own.
TEST_F(KaleidoLink, ALateAnswerNeverCutsTheFrameGoingOut) {
    KLDO_LINK &k = kldo_link[3];
    AsyncEnableInterrupt(3, ASYNC_ENABLE_TX, 0);
    k._tx_put = 10;
    k._tx_get = 2;
    k._tx_state = KTXS_SENDING;
    kldo_rx_byte(3, KLDO_ACK);
    EXPECT_EQ(k._tx_state.load(), KTXS_SENDING);
    kldo_rx_byte(3, KLDO_NAK);
    EXPECT_EQ(k._tx_state.load(), KTXS_SENDING);
    // Once all of it has left, the answer counts.
    k._tx_state = KTXS_WAITING;
    kldo_rx_byte(3, KLDO_ACK);
    EXPECT_EQ(k._tx_state.load(), KTXS_ACKD);
    kldo_link_reset(3);
}

// An exchange answered twice keeps its first answer: the second is the multiviewer's (answers
// to frames a stalled line let through together), never an error of the link, and the sync
// answered by two ACKs at once ends well without a software-level report.
TEST_F(KaleidoLink, ASecondAnswerLeavesTheFirstStanding) {
    KLDO_LINK &k = kldo_link[3];
    struct Case {
        BYTE first, second;
        WORD state;
    };
    const Case cases[] = {{KLDO_ACK, KLDO_ACK, KTXS_ACKD},
                          {KLDO_ACK, KLDO_NAK, KTXS_ACKD},
                          {KLDO_NAK, KLDO_ACK, KTXS_NAKD},
                          {KLDO_NAK, KLDO_NAK, KTXS_NAKD}};
    for (const Case &c : cases) {
        k._tx_state = KTXS_WAITING;
        kldo_rx_byte(3, c.first);
        kldo_rx_byte(3, c.second);
        EXPECT_EQ(k._tx_state.load(), c.state) << int(c.first) << " " << int(c.second);
        kldo_link_reset(3);
    }
    forget_output();
    std::atomic<DWORD> r{0xFFFF};
    std::thread s([&] { r = kldo_sync_write(3); });
    EXPECT_EQ(next_sent(), "\x16");
    line.write("\x06\x06");
    s.join();
    EXPECT_EQ(r.load(), static_cast<DWORD>(COMERR_OK));
    EXPECT_FALSE(kldo_said("SOFTWARE")) << out();
}

} // namespace
} // namespace zeb_test
