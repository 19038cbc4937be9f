// The XUN-16 parameter protocol: frame messages from evaluated texts with the chassis's
// parameter names, command-variable messages, the chassis and heartbeat messages, the framer
// of the chassis's answers and the console copy of a frame's text.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "router/router_env.h"
#include "writers/multiviewers/xun16.h"

using namespace zeb_test;

namespace {

class QrmvMsg : public RouterEnv {};

// Fields written as text, NUL as '|' and ETX as '$', so a case reads as one line.
std::string qrmv_shown(const BYTE *m, WORD n) {
    std::string s;
    for (WORD i = 0; i < n; ++i)
        s += m[i] == 0 ? '|' : m[i] == QRMV_ETX ? '$' : static_cast<char>(m[i]);
    return s;
}

std::string qrmv_frame(const std::string &text, const QRMV_PARM_NAMES *names = nullptr,
                       WORD size = 60, WORD frame = 3, const char *id = "binding.Tally07",
                       WORD buffer = QRMV_MESSAGE_SIZE) {
    BYTE out[QRMV_MESSAGE_SIZE];
    WORD n = qrmv_frame_message_build(frame, id, names, text.c_str(), size, out, buffer);
    EXPECT_LE(n, buffer);
    return qrmv_shown(out, n);
}

const std::string head = "02|0003|SP|binding.Tally07|";

TEST_F(QrmvMsg, FrameMessageIsExact) {
    BYTE out[QRMV_MESSAGE_SIZE];
    WORD n = qrmv_frame_message_build(3, "binding.Tally07", nullptr, "CAM 1AC(2)AJ(1)", 60, out,
                                      sizeof out);
    const char expected[] = "02\0"
                            "0003\0"
                            "SP\0"
                            "binding.Tally07\0"
                            "4\0"
                            "parameter.message\0"
                            "perm=0 value=CAM 1\0"
                            "parameter.tallystate0\0"
                            "perm=0 value=1\0"
                            "parameter.tallystate1\0"
                            "perm=0 value=0\0"
                            "parameter.justify\0"
                            "perm=0 value=center\0"
                            "\x03";
    ASSERT_EQ(n, sizeof expected - 1);
    EXPECT_EQ(memcmp(out, expected, n), 0) << qrmv_shown(out, n);

    BYTE hb[QRMV_SHORT_SIZE];
    n = qrmv_heartbeat_build(hb, sizeof hb);
    ASSERT_EQ(n, 10);
    EXPECT_EQ(memcmp(hb, "05\0HBREQ\0\x03", 10), 0);
}

TEST_F(QrmvMsg, FrameParametersFromTokens) {
    struct Case {
        const char *text;
        std::string expected; // "" for no message
    } cases[] = {
        {"CAM 1", head + "1|parameter.message|perm=0 value=CAM 1|$"},
        {"AC(1)", ""},
        {"X AC(5)", head + "2|parameter.message|perm=0 value=X |parameter.tally|perm=0 value=5|$"},
        {"XAC(0)", head + "3|parameter.message|perm=0 value=X|parameter.tallystate0|perm=0 "
                          "value=1|parameter.tallystate1|perm=0 value=1|$"},
        {"XAC(3)", head + "3|parameter.message|perm=0 value=X|parameter.tallystate0|perm=0 "
                          "value=0|parameter.tallystate1|perm=0 value=0|$"},
        {"XRGB(16711680)",
         head + "2|parameter.message|perm=0 value=X|parameter.txcolor|perm=0 value=RGB 255 0 0|$"},
        {"XRGB(50396928)", // slot 3: 0x0300FF00
         head + "2|parameter.message|perm=0 value=X|parameter.tallycolor1|perm=0 value=RGB 0 255 "
                "0|$"},
        {"XAJ(6)", head + "2|parameter.message|perm=0 value=X|parameter.justify|perm=0 "
                          "value=right|$"},
        {"XAF(3)",
         head + "2|parameter.message|perm=0 value=X|parameter.font|perm=0 value=italic|$"},
        {"ACME", head + "1|parameter.message|perm=0 value=ACME|$"},
        {"Afternoon", head + "1|parameter.message|perm=0 value=Afternoon|$"},
        {"AJ(12)", head + "1|parameter.message|perm=0 value=AJ(12)|$"},
        {"AC( 1)", head + "3|parameter.message|perm=0 value= |parameter.tallystate0|perm=0 "
                          "value=0|parameter.tallystate1|perm=0 value=1|$"},
        // Control bytes cannot end a field or the message early.
        {"A\x03"
         "B\x01",
         head + "1|parameter.message|perm=0 value=A?B?|$"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(qrmv_frame(c.text), c.expected);
    }
    // A text longer than the device's size goes out cut to it.
    EXPECT_EQ(qrmv_frame("ABCDEFGH", nullptr, 4), head + "1|parameter.message|perm=0 value=ABCD|$");
}

TEST_F(QrmvMsg, ChassisNamesGivePermFlags) {
    QRMV_PARM_NAMES names;
    qrmv_parameter_names_parse("t:text;P:onair;p:just;font;extra1;extra2;ignored", &names);
    EXPECT_STREQ(names.name[PARMINFO_COLOUR], "P:onair");
    EXPECT_STREQ(names.name[5], "extra2");
    EXPECT_EQ(qrmv_frame("XAC(3)AJ(1)AF(0)", &names),
              head + "4|parameter.text|perm=0 value=X|parameter.onair|perm=1 value=3|"
                     "parameter.just|perm=0 value=center|parameter.font|perm=0 value=bold|$");
}

TEST_F(QrmvMsg, FullMessageEndsBeforeTheBlockThatDoesNotFit) {
    std::string text = std::string(50, 'T') + "RGB(1)RGB(16777216)RGB(33554432)AJ(1)";
    std::string whole = qrmv_frame(text);
    EXPECT_NE(whole.find("|5|parameter.message"), std::string::npos) << whole;
    // Room for the text block and one colour block only.
    std::string cut = qrmv_frame(text, nullptr, 60, 3, "binding.Tally07", 160);
    EXPECT_EQ(cut, head + "2|parameter.message|perm=0 value=" + std::string(50, 'T') +
                       "|parameter.txcolor|perm=0 value=RGB 0 0 1|$");
    bool warned = false;
    for (const std::string &r : reports())
        warned |= r.find("WARNING XUN frame message full") != std::string::npos;
    EXPECT_TRUE(warned);
}

TEST_F(QrmvMsg, FrameIds) {
    struct Case {
        const char *name, *id;
    } cases[] = {{"7", "binding.Tally07"},
                 {"12", "binding.Tally12"},
                 {"123", "binding.Tally123"},
                 {"CAM1", "frame.CAM1"},
                 {"Cam 2", "frame.Cam 2"}};
    for (const Case &c : cases) {
        char id[QRMV_FRAME_IDSIZE];
        ASSERT_TRUE(qrmv_frame_id(c.name, id, sizeof id));
        EXPECT_STREQ(id, c.id);
    }
    char small[8];
    EXPECT_FALSE(qrmv_frame_id("LONGNAME", small, sizeof small));
}

struct QrmvSent {
    std::vector<std::string> messages;
    static void take(const BYTE *m, WORD n, void *self) {
        static_cast<QrmvSent *>(self)->messages.push_back(qrmv_shown(m, n));
    }
};

TEST_F(QrmvMsg, CommandVariableMessages) {
    QrmvSent sent;
    EXPECT_EQ(qrmv_cmdvar_messages(3, "binding.Tally07", "P:label=Studio A;T:border=2",
                                   QrmvSent::take, &sent),
              1);
    ASSERT_EQ(sent.messages.size(), 1u);
    EXPECT_EQ(sent.messages[0], "01|0003|SP|binding.Tally07|02|parameter.label|perm=1 "
                                "value=Studio A|parameter.border|perm=0 value=2|$");
    sent.messages.clear();
    qrmv_cmdvar_messages(3, "f", "p:label=x;odd", QrmvSent::take, &sent);
    ASSERT_EQ(sent.messages.size(), 1u);
    EXPECT_EQ(sent.messages[0], "01|0003|SP|f|01|parameter.label|perm=0 value=x|$");
    sent.messages.clear();
    EXPECT_EQ(qrmv_cmdvar_messages(3, "f", "alone", QrmvSent::take, &sent), 0);
    EXPECT_EQ(qrmv_cmdvar_messages(3, "f", "", QrmvSent::take, &sent), 0);
    // Many pairs: each message stops after passing 900 bytes and counts its own blocks.
    std::string many;
    for (int i = 0; i < 20; ++i)
        many += "P:name" + std::to_string(i) + "=" + std::string(30, 'v') + ";";
    EXPECT_EQ(qrmv_cmdvar_messages(0, "f", many.c_str(), QrmvSent::take, &sent), 2);
    ASSERT_EQ(sent.messages.size(), 2u);
    int blocks = 0;
    for (const std::string &m : sent.messages) {
        EXPECT_LT(m.size(), 1000u);
        int n = std::stoi(m.substr(strlen("01|0000|SP|f|"), 2));
        size_t found = 0;
        for (size_t at = m.find("parameter."); at != std::string::npos;
             at = m.find("parameter.", at + 1))
            ++found;
        EXPECT_EQ(n, static_cast<int>(found));
        blocks += n;
    }
    EXPECT_EQ(blocks, 20);
}

TEST_F(QrmvMsg, ChassisMessageAndTheFramer) {
    BYTE out[QRMV_SHORT_SIZE];
    WORD n = qrmv_chassis_message_build("MV1", "7", out, sizeof out);
    EXPECT_EQ(qrmv_shown(out, n), "03|0000|SP|device.MV1|1|currentframe|7|$");
    EXPECT_EQ(qrmv_chassis_message_build("MV1", std::string(90, 'x').c_str(), out, sizeof out), 0);

    BOOL overrun = FALSE;
    const BYTE two[] = {'0', '6', 0, 3, '0', '6', 0, 3};
    EXPECT_EQ(qrmv_rx_frame(two, sizeof two, &overrun), 2);
    EXPECT_FALSE(overrun);
    std::vector<BYTE> junk(200, 'x');
    EXPECT_EQ(qrmv_rx_frame(junk.data(), junk.size(), &overrun), 0);
    EXPECT_TRUE(overrun);
    junk.push_back(3); // the rest of an overrun read is dropped with it
    EXPECT_EQ(qrmv_rx_frame(junk.data(), junk.size(), &overrun), 0);
}

TEST_F(QrmvMsg, ConsoleCopyOfAFrameText) {
    struct Case {
        const char *src, *shown;
    } cases[] = {
        {"CAM 1 AC(1)", "CAM 1 AC(1)"},
        {"CAM 1 AC(2)", "CAM 1 AC(3)"},
        {"AC(0)", "AC(2)"},
        {"AC(3)", "AC(1)"},
        {"RGB(16711680)", "AC(1)"},
        {"RGB(255)", "AC(3)"},
        {"RGB(65280)", "AC(2)"},
        {"RGB(8421504)", "AC(2)"},
        {"HSB(0)", "AC(1)"},
        {"HSB(13107200)", "AC(1)"},
        {"HSB(5242880)", "AC(2)"},
        {"HSB(10485760)", "AC(3)"},
        {"HSB(15728640)", "AC(1)"},
        {"A RGB(16777471) B", "A  B"},
        {"AJ(1)X AF(1)", "X "},
        {"ACME", "ACME"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.src);
        char out[64];
        WORD n = qrmvfrm_text_copy(0, out, c.src, sizeof out);
        EXPECT_STREQ(out, c.shown);
        EXPECT_EQ(n, strlen(c.shown));
    }
    char out[8];
    memset(out, '#', sizeof out);
    EXPECT_EQ(qrmvfrm_text_copy(0, out, "A LONG TEXT", sizeof out), 0);
    EXPECT_EQ(out[7], '\0');
    EXPECT_EQ(std::string(out), "A LONG ");
}

} // namespace
