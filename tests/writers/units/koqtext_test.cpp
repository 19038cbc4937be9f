// Console renderings of display texts: the lamp form's tokens, line-16 flags, cuts and the
// networked members' binding check; the two-colour form's tally blocks and sections.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "console/links/zebcona.h"
#include "statdev/info.h"
#include "statdev/statdev_env.h"
#include "writers/units/koqtext.h"

using namespace zeb_test;

namespace {

const std::string lamp_on = "AF(16)AC(1)CHR(219)", lamp_off = "AF(16)AC(0)CHR(219)";

std::string lamp(const char *text, WORD length = 400) {
    char out[512];
    memset(out, 'x', sizeof out);
    WORD n = evertz_text_copy(0, out, text, length);
    EXPECT_EQ(n, strlen(out)) << text;
    return out;
}

std::string two(const char *text, BOOL dual = FALSE, WORD section = 1, WORD length = 400) {
    char out[512];
    WORD n = koq8378_text_copy(0, out, text, length, dual, section);
    EXPECT_EQ(n, strlen(out)) << text;
    return out;
}

std::string framed(const std::string &text) {
    return "AJ(0)AC(2)AJ(1)" + text + "AJ(2)";
}

TEST(KoqText, LampForm) {
    const std::string nine = "LIN(16)1=1 2=0 3=1 4=1 5=0 6=1 7=1 8=0 9=1";
    struct Case {
        const char *what;
        std::string text, want;
    } cases[] = {
        {"empty", "", framed("")},
        {"colour mapped", "AC(0)CAM", framed("AC(2)CAM")},
        {"colour above 255 dropped", "AC(300)CAM", framed("CAM")},
        {"empty and odd parameters pass", "AC()AC x", framed("AC()AC x")},
        {"attributes dropped", "AF(3)GC(1)SP(2)AT(CLK)AJ(1)X", framed("X")},
        {"DUR is text", "DUR(5)X", framed("DUR(5)X")},
        {"cut token is text", "CAM AC(1", framed("CAM AC(1")},
        {"space before the bracket", "AC(1 )X", framed("AC(1)X")},
        {"three flags", "LIN(16)1=1 2=0 3=1LIN(1)STUDIO 1",
         "AJ(0)" + lamp_on + "AF(0) " + lamp_on + "AC(2)AJ(1)STUDIO 1AJ(2)" + lamp_off},
        {"nine items: eight lamps, four a side", nine,
         "AJ(0)" + lamp_on + "AF(0) " + lamp_on + "AF(0) " + lamp_off + "AF(0) " + lamp_on +
             "AC(2)AJ(1)AJ(2)" + lamp_off + "AF(0) " + lamp_on + "AF(0) " + lamp_on + "AF(0) " +
             lamp_off},
        {"LIN(16 ) is LIN(16)", "LIN(16 )1=1", "AJ(0)" + lamp_on + "AC(2)AJ(1)AJ(2)"},
        {"a colour token before a flag item stops reading", "LIN(16)1=1AC(1)2=1X",
         "AJ(0)" + lamp_on + "AC(2)AJ(1)AC(1)AJ(2)"},
        {"an item cut off shows from its token on", "LIN(16)1=", framed("LIN(16)1=")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(lamp(c.text.c_str()), c.want) << c.what;

    std::string long_text(300, 'W');
    EXPECT_EQ(lamp(long_text.c_str()), framed(std::string(255, 'W')));
    // A report too short for the pieces gets an empty field.
    EXPECT_EQ(lamp(nine.c_str(), 100), "");
    EXPECT_EQ(lamp("CAM", 23), framed("CAM"));
    EXPECT_EQ(lamp("CAM", 22), "");
}

TEST(KoqText, TwoColourForm) {
    const std::string left1 = "AJ(0)AC(1)AF(16) AC(2)AF(0)", right0 = "AJ(2)AC(0)AF(16) AC(2)AF(0)";
    struct Case {
        const char *what;
        const char *text;
        BOOL dual;
        WORD section;
        std::string want;
    } cases[] = {
        {"empty", "", FALSE, 1, ""},
        {"colours unmapped, justify kept", "AC(0)AJ(1)CAM", FALSE, 1, "AC(0)AJ(1)CAM"},
        {"LIN, DUR and attributes dropped", "LIN(2)DUR(5)AF(3)GC(1)X", FALSE, 1, "X"},
        {"left block", "AC(257)NEWS", FALSE, 1, left1 + "NEWS"},
        {"AC(300): right colour 0", "AC(300)NEWS", FALSE, 1, "NEWS" + right0},
        {"dual section 2: no left block", "AC(257)NEWS", TRUE, 2, "NEWS"},
        {"dual section 2 keeps its right block", "AC(257)AC(260)NEWS", TRUE, 2, "NEWS" + right0},
        {"dual section 1 keeps its left block only", "AC(257)AC(260)NEWS", TRUE, 1, left1 + "NEWS"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(two(c.text, c.dual, c.section), c.want) << c.what;
    std::string long_text(300, 'W');
    EXPECT_EQ(two(long_text.c_str()), std::string(127, 'W'));
    EXPECT_EQ(two("AC(257)NEWS", FALSE, 1, 20), "");
}

class KoqTextNet : public SdvEnv {};

TEST_F(KoqTextNet, NetworkedMembersNeedTheirDriversBinding) {
    SDVIDX net = make_device("NET::U1", "0N1", SD_KOQ_3590NET);
    SDVIDX mv = make_device("MV::U1", "0M1", SD_KOQ_VIPNET);
    char out[256];
    EXPECT_EQ(koq3590e_text_copy(0, out, "AC(0)X", 200, net), 0);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(vipnet_text_copy(0, out, "AC(0)X", 200, mv), 0);

    statdev_info_set(net, 0, 0xAAAA);
    statdev_info_set(net, 2, 3);
    statdev_info_set(mv, 0, 0xABCD);
    statdev_info_set(mv, 1, 128); // past the multiviewer's ports
    EXPECT_EQ(vipnet_text_copy(0, out, "AC(0)X", 200, mv), 0);
    statdev_info_set(mv, 1, 127);

    ZEBcona_standin_online = TRUE;
    koq3590e_text_copy(0, out, "AC(0)X", 200, net);
    EXPECT_EQ(std::string(out), framed("AC(2)X"));
    vipnet_text_copy(0, out, "AC(0)X", 200, mv);
    EXPECT_EQ(std::string(out), framed("AC(02)X"));
    ZEBcona_standin_online = FALSE;
    koq3590e_text_copy(0, out, "AC(0)X", 200, net);
    EXPECT_EQ(std::string(out), framed("AC(0)X"));
    vipnet_text_copy(0, out, "AC(0)X", 200, mv);
    EXPECT_EQ(std::string(out), framed("AC(00)X"));
}

} // namespace
