// The Zandar driver: a window's command from its text and colours, the colour names, the reply
// parser on a pseudo-terminal against answers written from the protocol's layout (a line break
// and ">" accepts, a line beginning "F" refuses), and the console report line.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "comm/serial/async.h"
#include "writers/multiviewers/zandar.h"
#include "writers/units/koq_env.h"

namespace zeb_test {
namespace {

std::string zndr_command_of(const char *text, WORD id = 2, const char *cmdvar = nullptr,
                            WORD size = 60) {
    BYTE fg = ZNDR_FG_DEFAULT, bg = ZNDR_BG_DEFAULT;
    zandar_colours(cmdvar, &fg, &bg);
    char out[200];
    WORD n = zandar_window_command(text, id, size, fg, bg, out, sizeof out);
    return std::string(out, n);
}

TEST(ZandarCommand, WindowCommandsTable) {
    struct Case {
        const char *text;
        const char *cmdvar;
        const char *command;
    };
    const Case cases[] = {
        {"AC(55)CAM 1", nullptr, "PIP_TXT_SET 3 'CAM 1' 0x37 0xf8\r"},
        {"AC(55)VTR2", nullptr, "PIP_TXT_SET 3 VTR2 0x37 0xf8\r"},
        {"ABCDEFG IJKLMNO", nullptr, "PIP_TXT_SET 3 'ABCDEFG IJKLMN' 0x0f 0xf8\r"},
        {"ABCDEFGHIJKLMNOPQRST", nullptr, "PIP_TXT_SET 3 ABCDEFGHIJKLMNOP 0x0f 0xf8\r"},
        {"", nullptr, "PIP_TEXT_OFF 3\r"},
        {"!!", nullptr, "PIP_TXT_SET 3  0x0f 0xf8\r"},
        {"AC(84)TALLY", nullptr, "PIP_TXT_SET 3 TALLY 0x54 0xf8\r"},
        {"AC(300)X", nullptr, "PIP_TXT_SET 3 X 0x2c 0xf8\r"},
        {"AJ(1)CAM", nullptr, "PIP_TXT_SET 3 CAM 0x0f 0xf8\r"},
        {"BACKUP", nullptr, "PIP_TXT_SET 3 BACKUP 0x0f 0xf8\r"},
        {"AC(x)", nullptr, "PIP_TXT_SET 3 ACx 0x0f 0xf8\r"},
        {"CAM", "r;b", "PIP_TXT_SET 3 CAM 0x54 0x62\r"},
        {"CAM", "X;H16", "PIP_TXT_SET 3 CAM 0x0f 0xff\r"},
        {"CAM", "G01;H1", "PIP_TXT_SET 3 CAM 0x00 0xf0\r"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(zndr_command_of(c.text, 2, c.cmdvar), c.command) << c.text;
    }
    // A parsed text of 299 characters is a parse error: nothing to send.
    EXPECT_EQ(zndr_command_of(std::string(299, 'y').c_str()), "");
}

TEST(ZandarCommand, ColourNamesTable) {
    struct Case {
        const char *name;
        WORD value;
    };
    const Case cases[] = {
        {"G1", 0},
        {"g9", 8},
        {"G01", 0},
        {"G16", 15},
        {"Y", 27},
        {"c", 41},
        {"G", 55},
        {"M", 69},
        {"R", 84},
        {"B", 98},
        {"O", 119},
        {"H1", 240},
        {"H9", 248},
        {"H01", 240},
        {"H16", 255},
        {"", ZNDR_COLOUR_NONE},
        {"G0", ZNDR_COLOUR_NONE},
        {"G17", ZNDR_COLOUR_NONE},
        {"G001", ZNDR_COLOUR_NONE},
        {"X", ZNDR_COLOUR_NONE},
        {"G-1", ZNDR_COLOUR_NONE},
    };
    for (const Case &c : cases)
        EXPECT_EQ(zandar_colour_lookup(c.name), c.value) << c.name;
}

TEST(ZandarConsole, ReportLineTable) {
    struct Case {
        const char *text;
        WORD room;
        const char *line;
    };
    const Case cases[] = {
        {"CAM", 40, "AC(2)CAM"},         {"AC(27)CAM", 40, "AC(2)AC(3)CAM"},
        {"AG(1)CAM", 40, "AC(2)CAM"},    {"SP(3)CAM", 40, "AC(2)CAM"},
        {"LIN(2)DUR(5)X", 40, "AC(2)X"}, {"AC(x)", 40, "AC(2)AC(x"},
        {"CAM!", 40, "AC(2)CAM"},        {"CAM", 10, "CAM"},
    };
    for (const Case &c : cases) {
        char out[64];
        zandar_text_copy(0, out, c.text, c.room, NULL_SDVIDX);
        EXPECT_STREQ(out, c.line) << c.text;
    }
    char token[16];
    EXPECT_EQ(set_console_text_colour(token, 16, 84, 248), 5);
    EXPECT_EQ(std::string(token, 5), "AC(1)");
    EXPECT_EQ(set_console_text_colour(token, 16, 15, 119), 5);
    EXPECT_EQ(std::string(token, 5), "AC(3)");
    EXPECT_EQ(set_console_text_colour(token, 9, 84, 248), 0);
}

class ZandarLink : public KoqLineEnv {
protected:
    void SetUp() override {
        KoqLineEnv::SetUp();
        zandar_bind();
        ASSERT_TRUE(zndr_init());
        ASSERT_TRUE(AsyncInstall(3, PS_STD, "9600/8/n/1", zndr_intpt, nullptr));
        AsyncEnableInterrupt(3, ASYNC_ENABLE_RX | ASYNC_ENABLE_TX, ASYNC_ENABLE_RX);
    }
    void TearDown() override {
        AsyncUninstall(3);
        KoqLineEnv::TearDown();
    }
    // Sends ECHO_OFF, answers it with the given bytes, and gives the result.
    DWORD exchange(const std::string &answer, DWORD timeout = 1000) {
        std::atomic<DWORD> r{0xFFFF};
        std::thread t([&] { r = zndr_buffer_write(3, "ECHO_OFF\r", 9, timeout, ZTXS_SEND_EO); });
        std::string sent = read_bytes(line, 9, 2000);
        EXPECT_EQ(sent, "ECHO_OFF\r");
        if (!answer.empty())
            line.write(answer);
        t.join();
        return r.load();
    }
};

TEST_F(ZandarLink, RepliesAcceptRefuseOrAreIgnored) {
    EXPECT_EQ(exchange("\r\n>"), static_cast<DWORD>(COMERR_OK));
    EXPECT_EQ(exchange("F1 bad\r\n>"), static_cast<DWORD>(COMERR_TIMEOUT));
    EXPECT_EQ(zndr_link[3]._tx_state.load(), ZTXS_NAKD);
    // A prompt without a line break is ignored: the command times out.
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(exchange(">"), static_cast<DWORD>(COMERR_TIMEOUT));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(900));
    // Bytes with no command in flight are dropped.
    zndr_link[3]._tx_state = ZTXS_ACKD;
    line.write("\r\n>");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(zndr_link[3]._tx_state.load(), ZTXS_ACKD);
    EXPECT_EQ(zndr_link[3]._rx_state.load(), ZRXS_IDLE);
    // Too long a command goes nowhere.
    std::string big(128, 'x');
    EXPECT_EQ(zndr_buffer_write(3, big.c_str(), 128, 1000, ZTXS_SEND_UD),
              static_cast<DWORD>(COMERR_GENERAL));
    EXPECT_NE(out().find("zndr tx string too long"), std::string::npos);
    EXPECT_EQ(line.read(1, 200), "");
}

// The reply parser byte by byte, in each transmit state.
TEST_F(ZandarLink, ParserStatesTable) {
    struct Case {
        WORD tx_state;
        const char *bytes;
        WORD after;
    };
    const Case cases[] = {
        {ZTXS_SEND_UD, "\r\n>", ZTXS_ACKD},   {ZTXS_SEND_LO, "junk\n>", ZTXS_ACKD},
        {ZTXS_SEND_UD, "F1\r\n>", ZTXS_NAKD}, {ZTXS_SEND_EO, "\r\nX", ZTXS_NAKD},
        {ZTXS_SEND_UD, ">", ZTXS_SEND_UD},    {ZTXS_IDLE, "\r\n>", ZTXS_IDLE},
        {ZTXS_NAKD, "\r\n>", ZTXS_NAKD},
    };
    for (const Case &c : cases) {
        zndr_link_reset(9);
        zndr_link[9]._tx_state = c.tx_state;
        for (const char *b = c.bytes; *b; b++)
            zndr_rx_byte(9, static_cast<BYTE>(*b));
        EXPECT_EQ(zndr_link[9]._tx_state.load(), c.after) << c.bytes;
    }
}

} // namespace
} // namespace zeb_test
