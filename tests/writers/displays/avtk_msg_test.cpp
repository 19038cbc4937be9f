// The Avitek commands of one display: the first output of a label display, tokens read into
// colours, tallies and font, what a change sends, the clock element's commands, the background
// cycles, the clear command, labels that would break a command, and the console rendering.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "statdev/statdev_env.h"
#include "writers/displays/avitek.h"

using namespace zeb_test;

namespace {

class AvtkMsg : public SdvEnv {
protected:
    SDVIDX display(DWORD serial) {
        std::string name = "AV::D" + std::to_string(++made_);
        char key[32];
        snprintf(key, sizeof key, "00%06dP1", made_);
        return make_device(name.c_str(), key, SD_KOQ_AVTK, 0, 1, serial);
    }
    // The evaluated text as the tally engine leaves it, then one output.
    std::string output(SDVIDX index, const std::string &text, BOOL init = FALSE,
                       BOOL background = FALSE, BOOL *next = nullptr) {
        KOQ_DISPLAY_CTRL_TAG disp;
        char content[AVTK_CONTENT_SIZE];
        char buffer[AVTK_TXBUF_SIZE];
        DWORD serial;
        {
            statdev_lockw sd(index);
            snprintf(sd->text[1], STATDEV_TEXT_SIZE, "%s", text.c_str());
            serial = sd->ipaddress;
        }
        avtk_display_parameter_read(serial, 0, text.c_str(), &disp, content, sizeof content);
        WORD n =
            avtk_build_display_parameter(background, index, &disp, content, text.c_str(),
                                         last_[index & 0xFF], buffer, sizeof buffer, init, next);
        return std::string(buffer, n);
    }
    int made_ = 0;
    char last_[256][AVTK_CONTENT_SIZE] = {};
};

const std::string first_studio = "ZC 011203 label 000000000\r"
                                 "ZC 011203 border 190190190\r"
                                 "ZT 011203 1 0\r"
                                 "ZT 011203 2 0\r"
                                 "ZT 011203 3 0\r"
                                 "ZX 011203 \"STUDIO\" 3\r"
                                 "ZL 011203 0 255255255 000000000 \"STUDIO\"\r";

TEST_F(AvtkMsg, FirstOutputOfALabelDisplay) {
    SDVIDX d = display(11203);
    EXPECT_EQ(output(d, "STUDIO", TRUE), first_studio);
    // The same text again changes nothing.
    EXPECT_EQ(output(d, "STUDIO"), "");
}

TEST_F(AvtkMsg, TokensBecomeParameters) {
    struct Case {
        const char *text;
        const char *colour, *label, *border, *clock;
        int t1, t2, t3, font;
        const char *content;
    } cases[] = {
        {"RGB(16711680)X", "255000000", "000000000", "190190190", "255255255", 0, 0, 0, 3, "X"},
        {"RGB(33554687)", "255255255", "000000000", "000000255", "255255255", 0, 0, 0, 3, " "},
        {"RGB(16777471)", "255255255", "000000255", "190190190", "255255255", 0, 0, 0, 3, " "},
        {"RGB(50528256)", "255255255", "000000000", "190190190", "003000000", 0, 0, 0, 3, " "},
        {"RGB(67108864)", "255255255", "000000000", "190190190", "255255255", 0, 0, 0, 3, " "},
        {"AC(6)", "255255255", "000000000", "190190190", "255255255", 0, 0, 1, 3, " "},
        {"AC(7)", "255255255", "000000000", "190190190", "255255255", 0, 0, 1, 3, " "},
        {"AC(7)AC(3)", "255255255", "000000000", "190190190", "255255255", 0, 0, 0, 3, " "},
        {"AC(4)AC(5)", "255255255", "000000000", "190190190", "255255255", 1, 1, 0, 3, " "},
        {"AF(12)A", "255255255", "000000000", "190190190", "255255255", 0, 0, 0, 12, "A"},
        {"ac(4)", "255255255", "000000000", "190190190", "255255255", 0, 0, 0, 3, "ac(4)"},
        {"AC(x)", "255255255", "000000000", "190190190", "255255255", 0, 0, 0, 3, "AC(x)"},
        {"AC()", "255255255", "000000000", "190190190", "255255255", 0, 0, 0, 3, "AC()"},
        {"AC(4", "255255255", "000000000", "190190190", "255255255", 0, 0, 0, 3, "AC(4"},
        {"", "255255255", "000000000", "190190190", "255255255", 0, 0, 0, 3, " "},
    };
    for (const Case &c : cases) {
        KOQ_DISPLAY_CTRL_TAG d;
        char content[AVTK_CONTENT_SIZE];
        avtk_display_parameter_read(11203, 7, c.text, &d, content, sizeof content);
        SCOPED_TRACE(c.text);
        EXPECT_STREQ(d.text_color, c.colour);
        EXPECT_STREQ(d.bkgd_label, c.label);
        EXPECT_STREQ(d.bkgd_border, c.border);
        EXPECT_STREQ(d.bkgd_clock, c.clock);
        EXPECT_EQ(d.tally_enable[0], c.t1);
        EXPECT_EQ(d.tally_enable[1], c.t2);
        EXPECT_EQ(d.tally_enable[2], c.t3);
        EXPECT_EQ(d.font_size, c.font);
        EXPECT_EQ(d.text_trans, 7);
        EXPECT_STREQ(content, c.content);
    }
}

TEST_F(AvtkMsg, ChangesSendOnlyWhatChanged) {
    SDVIDX d = display(11203);
    output(d, "AC(5)STUDIO", TRUE);
    // The content compares with the full text the engine stored, tokens included.
    EXPECT_EQ(output(d, "AC(1)STUDIO"), "ZT 011203 2 0\r"
                                        "ZX 011203 \"STUDIO\" 3\r"
                                        "ZL 011203 0 255255255 000000000 \"STUDIO\"\r");
    output(d, "NEWS");
    EXPECT_EQ(output(d, "NEWS"), "");
    EXPECT_EQ(output(d, "RGB(16711680)NEWS"),
              "ZX 011203 \"NEWS\" 3\rZL 011203 0 255000000 000000000 \"NEWS\"\r");
    // A text that holds tokens always counts as new content.
    std::string border = output(d, "RGB(33554687)RGB(16711680)NEWS");
    EXPECT_EQ(border.substr(0, 27), "ZC 011203 border 000000255\r");
    EXPECT_EQ(output(d, "AF(5)"), "ZC 011203 border 190190190\r"
                                  "ZX 011203 \" \" 5\r"
                                  "ZL 011203 0 255255255 000000000 \" \"\r");
}

TEST_F(AvtkMsg, AClockElementNeverGetsLabelCommands) {
    SDVIDX c = display(11299);
    EXPECT_EQ(output(c, "RGB(50528256)TIME", TRUE), "ZC 011299 clk 003000000\r"
                                                    "ZT 011299 1 0\r"
                                                    "ZT 011299 2 0\r"
                                                    "ZT 011299 3 0\r"
                                                    "ZL 011299 0 255255255 000000000 \"TIME\"\r");
    std::string cycle;
    BOOL next = FALSE;
    int calls = 0;
    do {
        cycle += output(c, "TIME", FALSE, TRUE, &next);
        calls++;
    } while (!next && calls < 20);
    EXPECT_EQ(calls, 5);
    EXPECT_EQ(cycle, "ZC 011299 clk 255255255\rZT 011299 1 0\rZT 011299 2 0\rZT 011299 3 0\r"
                     "ZL 011299 0 255255255 000000000 \"TIME\"\r");
}

TEST_F(AvtkMsg, BackgroundCycleOfALabelDisplay) {
    SDVIDX d = display(11203);
    output(d, "STUDIO", TRUE);
    std::string cycle;
    for (int call = 1; call <= 7; call++) {
        BOOL next = TRUE;
        std::string one = output(d, "STUDIO", FALSE, TRUE, &next);
        EXPECT_EQ(std::count(one.begin(), one.end(), '\r'), 1) << call;
        EXPECT_EQ(next, call == 7 ? TRUE : FALSE) << call;
        cycle += one;
    }
    EXPECT_EQ(cycle, first_studio);
    // The cycle left the remembered values alone.
    EXPECT_EQ(output(d, "STUDIO"), "");
}

TEST_F(AvtkMsg, ClearCommand) {
    char out[64];
    WORD n = avtk_clear_command(11203, out, sizeof out);
    EXPECT_EQ(std::string(out, n), "ZL 011203 0 255000000 000000255 \" \"\r");
}

// A quote or a control character would end the command early and send the rest to the line
// as a command of its own.
TEST_F(AvtkMsg, LabelsCannotBreakOutOfTheirCommand) {
    SDVIDX d = display(11203);
    std::string out = output(d, "A\"B\rZX 000001 \"X\" 3\x7F\x01", TRUE);
    EXPECT_NE(out.find("ZX 011203 \"A?B?ZX 000001 ?X? 3??\" 3\r"), std::string::npos) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\r'), 7);
    EXPECT_EQ(std::count(out.begin(), out.end(), '"'), 4);
}

TEST_F(AvtkMsg, ConsoleRendering) {
    struct Case {
        const char *text, *want;
    } cases[] = {
        {"RGB(255) ON AIR", "AC(1) ON AIR"},
        {"RGB(65280)", "AC(3)"},
        {"RGB(16711680)", "AC(1)"},
        {"RGB(8421504)", "AC(2)"},
        {"RGB(2 )", "AC(2)"},
        {"RGB(1 )", "AC(1)"},
        {"RGB(33554687)X", "X"},
        {"AF(12)AIR", "AIR"},
        {"ac(4)AIR", "AIR"},
        {"AC(x)", "AC(x)"},
        {"PLAIN", "PLAIN"},
    };
    for (const Case &c : cases) {
        char out[64];
        WORD n = avtk_text_copy(0, out, c.text, sizeof out);
        EXPECT_EQ(std::string(out, n), c.want) << c.text;
        EXPECT_EQ(strlen(out), n);
    }
    // A short destination ends terminated at its last position.
    char small[4];
    EXPECT_EQ(avtk_text_copy(0, small, "ABCDEFG", sizeof small), 3);
    EXPECT_STREQ(small, "ABC");
}

} // namespace
