// The second serial display family's messages: texts, hash mode and fonts, the global
// intensity, the serial-number display, identities with and without the display region of the
// "DE" variable, removals, the port reset and a direct text.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "hashtbl/hashtbl.h"
#include "statdev/clock.h"
#include "statdev/info.h"
#include "statdev/record.h"
#include "statdev/statdev_env.h"
#include "var/named.h"
#include "writers/units/koq9050msg.h"

using namespace zeb_test;

namespace {

class Koq9050Msg : public SdvEnv {
protected:
    void SetUp() override {
        SdvEnv::SetUp();
        ASSERT_TRUE(clock_init());
        InitializeCriticalSection(&cs, 0);
        dt = DIRECT_TEXT_CTL{};
        dt.device = DIRECT_TEXT_NO_DEVICE;
        koq_global_intensity = 0;
        sent = 0;
    }

    SDVIDX unit(const std::string &text, const char *address = nullptr, WORD flags = 0) {
        std::string name = "Q9::U" + std::to_string(++made_);
        char key[32];
        snprintf(key, sizeof key, "00%06dA1", made_);
        SDVIDX index = make_device(name.c_str(), address ? address : key, SD_KOQ_9050);
        statdev_lockw sd(index);
        sd->id = 5;
        sd->flags = flags;
        strncpy(sd->text[1], text.c_str(), STATDEV_TEXT_SIZE - 1);
        return index;
    }

    std::string message(SDVIDX index, BOOL sync = FALSE, BOOL clocks = FALSE) {
        KOQ9050_BUILD_PORT port{0, &sent, clocks, &dt, &cs};
        BYTE out[1024];
        WORD n = koq9050_message_build(&port, index, sync, out, sizeof out);
        return std::string(reinterpret_cast<char *>(out), n);
    }
    std::string identity(SDVIDX index) {
        KOQ9050_BUILD_PORT port{0, &sent, FALSE, &dt, &cs};
        BYTE out[256];
        WORD n = koq9050_id_build(&port, index, out, sizeof out);
        return std::string(reinterpret_cast<char *>(out), n);
    }

    CRITICAL_SECTION cs;
    DIRECT_TEXT_CTL dt;
    WORD sent = 0;
    int made_ = 0;
};

TEST_F(Koq9050Msg, TextsBecomeOneLineMessages) {
    struct Case {
        const char *what;
        std::string text, want;
    } cases[] = {
        {"plain", "CAM 1", "%5D%0I%1S%170CCAM 1%Z"},
        {"coloured", "AC(2)CAM 1", "%5D%0I%1S%2CCAM 1%Z"},
        {"empty", "", "%5D%0I%Z"},
        {"line 2 stores nothing", "LIN(2)TWO", "%5D%0I%Z"},
        {"hash mode", "AF(40)AB", "%5D%0I%1S%170C%-2A#A#B%Z"},
        {"negative font", "AF(-3)X", "%5D%0I%1S%170C%-3AX%Z"},
        {"percent", "50%", "%5D%0I%1S%170C50%%%Z"},
        {"colour from 256 is a colour", "AC(300)X", "%5D%0I%1S%44CX%Z"},
        {"line mode never sent", "DUR(8)X", "%5D%0I%1S%170CX%Z"},
        {"SP is its byte", "SP(3)", "%5D%0I%1S%170C\x03%Z"},
        {"CH, GC, extended", "CH(5)GC(1)\xE9", "%5D%0I%1S%170C\x85\x1E%105E%Z"},
        {"not a token", "AC(5-3)", "%5D%0I%1S%170CAC(5-3)%Z"},
        {"CH and GC out of range are text", "CH(69)GC(40)", "%5D%0I%1S%170CCH(69)GC(40)%Z"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(message(unit(c.text)), c.want) << c.what;

    EXPECT_EQ(message(unit("X"), FALSE, TRUE), "%5D%0I%1S%170CX%Z\xFD");
    EXPECT_EQ(message(unit("X"), TRUE), "%D%Y%36L034924120249240149057F7F7F7F7F017FC5");
    koq_global_intensity = 12;
    SDVIDX u = unit("X");
    EXPECT_EQ(message(u), "%D%12I");
    EXPECT_EQ(message(u), "%5D%12I%1S%170CX%Z");
    koq_global_intensity = 0;
    message(u);
    EXPECT_EQ(message(unit("CAM", "13123456A2", SDF_CONSOLE_SHOWSN)), "%5D%0I%1S%170C123456A%Z");
}

TEST_F(Koq9050Msg, IdentitiesRegionsRemovalsAndReset) {
    SDVIDX u = unit("X", "13123456A2");
    {
        statdev_lockw sd(u);
        sd->id = 7;
    }
    EXPECT_EQ(identity(u), "%6U123456%7N%-7N%112W%-112W");
    // The second console's address form ends in the section digit alone: the serial number
    // keeps all its digits.
    SDVIDX second = unit("X", "131234562");
    EXPECT_EQ(identity(second), "%6U123456%5N%-5N%112W%-112W");

    BYTE out[128];
    WORD n = koq9050_zero_id_build("13123456A2", out, sizeof out);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), n), "%6U123456%0N%-0N%112W%-112W");
    n = koq9050_port_reset_build(out, sizeof out);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), n),
              "%D%0N%-0N%111W%-111W%0N%-0N%112W%-112W%0N%-0N%113W%-113W");

    // The expression set "DE" to B 3 4 in its last evaluation.
    ASSERT_TRUE(variable_init());
    ASSERT_TRUE(variable_setup());
    statdev_info_bind();
    {
        statdev_lockw sd(u);
        sd->variable_handle = hash_vas_setup();
    }
    ASSERT_TRUE(statdev_variable_write("Q9::U1", nullptr, "DE", "B 3 4"));
    statdev_cmdvar_event(u, CMDVAR_OPEN);
    statdev_cmdvar_event(u, CMDVAR_WRITE);
    statdev_cmdvar_event(u, CMDVAR_CLOSE);
    message(u);
    EXPECT_EQ(identity(u),
              "%6U123456%8N%-8N%241W%-241W0230070208050FFF%21N%-21N%242W%-242W");
    EXPECT_EQ(identity(u), "%6U123456%7N%-7N%112W%-112W");
}

TEST_F(Koq9050Msg, ADirectTextGoesOutAloneInItsOwnersMessage) {
    SDVIDX owner = unit("A");
    SDVIDX other = unit("B");
    strcpy(dt.text, "HELLO");
    dt.put = 5;
    dt.start = TRUE;
    dt.device = owner;
    EXPECT_EQ(message(other), "");
    EXPECT_EQ(message(owner), "HELLO");
    EXPECT_EQ(identity(other), "");
    dt.stop = TRUE;
    EXPECT_EQ(message(owner), "");
    EXPECT_TRUE(direct_text_idle(dt));
    EXPECT_EQ(message(other), "%5D%0I%1S%170CB%Z");
}

} // namespace
