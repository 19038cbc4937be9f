// The display-unit escape protocol's builder: the display messages of evaluated texts for each
// display class, the size gate, the port intensity, the glyph download, the serial-number
// display, identities, their removal, the port reset and a direct text, read from the port's
// transmit buffer as the transmit task would take them.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "statdev/clock.h"
#include "statdev/statdev_env.h"
#include "writers/units/koq_msge.h"
#include "writers/units/koqesc.h"

using namespace zeb_test;

namespace {

std::string esc10() {
    return std::string(10, '\x1B');
}

class KoqEsc : public SdvEnv {
protected:
    void SetUp() override {
        SdvEnv::SetUp();
        ASSERT_TRUE(clock_init());
        koq_msg_tx_init();
    }

    // A unit on logical port 0 with its evaluated text as the tally task left it.
    SDVIDX unit(WORD type, WORD id, const std::string &text, WORD flags = 0,
                const char *address = nullptr) {
        std::string name = "KOQ::U" + std::to_string(++made_);
        char key[32];
        snprintf(key, sizeof key, "00%06d1", made_);
        SDVIDX index = make_device(name.c_str(), address ? address : key, type);
        statdev_lockw sd(index);
        sd->id = id;
        sd->flags = flags;
        strncpy(sd->text[1], text.c_str(), STATDEV_TEXT_SIZE - 1);
        return index;
    }

    // The message the builder left in the port's buffer; the buffer is then free again, as
    // after the transmit task sent it.
    std::string take(LPORT lport = 0) {
        KOQ_MSG_CTRL &p = koq_msg_ctrl[lport];
        std::string sent;
        if (p._tx_state == TXS_RDY)
            sent.assign(reinterpret_cast<const char *>(koq_msg_txbuffer[lport]), p._tx_put);
        p._tx_state = TXS_IDLE;
        p._tx_put = 0;
        MAILBOX_DATA token = {};
        exec_mailbox_post(&token, &p.tx_open);
        return sent;
    }

    std::string output(SDVIDX index, BOOL sync = FALSE) {
        WORD n = koq_message_output(0, index, FALSE, sync);
        std::string sent = take();
        EXPECT_EQ(n, sent.size());
        return sent;
    }

    int made_ = 0;
};

TEST_F(KoqEsc, EvaluatedTextsBecomeDisplayMessages) {
    const std::string right0 = "%0C%18A %19A %19A %0C";
    struct Case {
        const char *what;
        WORD type, flags;
        std::string text, want;
    } cases[] = {
        {"left tally", SD_KOQ_3COLOUR, 0, "CAM 1AC(256)",
         "%5D%0I%1S%0F%0C%16A %0A%2CCAM 1%6S%0F %0S%Z"},
        {"empty", SD_KOQ_3COLOUR, 0, "", "%5D%0I%7S%0F %0S%Z"},
        {"empty, Evertz: five lines", SD_KOQ_3590, SDF_EVERTZ, "", "%5D%0I%31S%0F %0S%Z"},
        {"line 2 only", SD_KOQ_2COLOUR, 0, "LIN(2)TWO", "%5D%0I%2S%0FTWO%5S%0F %0S%Z"},
        {"percent doubled", SD_KOQ_3COLOUR, 0, "50%", "%5D%0I%1S%0F50%%%6S%0F %0S%Z"},
        {"extended character", SD_KOQ_3COLOUR, 0, "\xE9", "%5D%0I%1S%0F%105E%6S%0F %0S%Z"},
        {"special character", SD_KOQ_3COLOUR, 0, "CH(5)", "%5D%0I%1S%0F\x85%6S%0F %0S%Z"},
        {"glyph code", SD_KOQ_3COLOUR, 0, "GC(1)", "%5D%0I%1S%0F\x1E%6S%0F %0S%Z"},
        {"colour: full byte", SD_KOQ_1COLOUR, 0, "AC(18)X", "%5D%0I%1S%0F%18CX%6S%0F %0S%Z"},
        {"colour: low bits on a 3590", SD_KOQ_3590, 0, "AC(18)X", "%5D%0I%1S%0F%2CX%6S%0F %0S%Z"},
        {"colour: low bits on a Centrio", SD_KOQ_CENTRIO, 0, "AC(18)X",
         "%5D%0I%1S%0F%2CX%6S%0F %0S%Z"},
        {"line mode", SD_KOQ_3COLOUR, 0, "DUR(8)X", "%5D%0I%1S%8FX%6S%0F %0S%Z"},
        {"right tally after AJ(2): no second %2J", SD_KOQ_3COLOUR, 0, "AJ(2)XAC(260)",
         "%5D%0I%1S%0F%2JX" + right0 + "%6S%0F %0S%Z"},
        {"right tally after AJ(1)", SD_KOQ_3COLOUR, 0, "AJ(1)XAC(261)",
         "%5D%0I%1S%0F%1JX%2J%1C%18A %19A %19A %0C%6S%0F %0S%Z"},
        {"two lines, tally on the first", SD_KOQ_3COLOUR, 0, "LIN(3)ABAC(260)",
         "%5D%0I%1S%0FAB%2J" + right0 + "%2S%0FAB%4S%0F %0S%Z"},
        {"not tokens", SD_KOQ_3COLOUR, 0, "LIN()AC(x)", "%5D%0I%1S%0FLIN()AC(x)%6S%0F %0S%Z"},
        {"font", SD_KOQ_3COLOUR, 0, "AF(3)Y", "%5D%0I%1S%0F%3AY%6S%0F %0S%Z"},
        {"no such clock", SD_KOQ_3COLOUR, 0, "AT(NOCLOCK)X", "%5D%0I%1S%0FX%6S%0F %0S%Z"},
        {"clock name too long is text", SD_KOQ_3COLOUR, 0, "AT(" + std::string(27, 'N') + ")",
         "%5D%0I%1S%0FAT(" + std::string(27, 'N') + ")%6S%0F %0S%Z"},
        {"serial number shown", SD_KOQ_3COLOUR, SDF_CONSOLE_SHOWSN, "CAM 1",
         "%5D%0I%1S123456%6S%0F %0S%Z"},
        // A tally on a line without text lights on its own line, which keeps its tally.
        {"right tally alone", SD_KOQ_3COLOUR, 0, "AC(260)", "%5D%0I%1S%0F%2J" + right0 +
                                                                "%6S%0F %0S%Z"},
        {"left tally alone", SD_KOQ_3COLOUR, 0, "LIN(2)AC(257)",
         "%5D%0I%2S%0F%1C%16A %0A%2C%5S%0F %0S%Z"},
        // Bytes that would fall among the line codes are text.
        {"CH above 68", SD_KOQ_3COLOUR, 0, "CH(69)", "%5D%0I%1S%0FCH(69)%6S%0F %0S%Z"},
        {"GC above 31", SD_KOQ_3COLOUR, 0, "GC(40)", "%5D%0I%1S%0FGC(40)%6S%0F %0S%Z"},
    };
    for (const Case &c : cases) {
        const char *address = (c.flags & SDF_CONSOLE_SHOWSN) ? "1A1234562" : nullptr;
        SDVIDX u = unit(c.type, 5, c.text, c.flags, address);
        EXPECT_EQ(output(u), c.want) << c.what;
    }
}

TEST_F(KoqEsc, SizeGateIntensityGlyphsAndTestModeDelete) {
    // Twice the code bytes of lines 1 to 3: 1022 is sent, 1024 is not.
    std::string fits = "LIN(7)" + std::string(170, 'A') + "LIN(1)B";
    EXPECT_FALSE(output(unit(SD_KOQ_3COLOUR, 1, fits)).empty());
    SDVIDX big = unit(SD_KOQ_3COLOUR, 1, fits + "B");
    EXPECT_EQ(koq_message_output(0, big, FALSE, FALSE), 0);
    EXPECT_EQ(koq_msg_ctrl[0]._tx_state, TXS_IDLE);

    SDVIDX u = unit(SD_KOQ_3COLOUR, 5, "X");
    koq_msg_ctrl[0].port_intensity1 = 5;
    EXPECT_EQ(output(u), "%D%5I");
    EXPECT_EQ(output(u), "%5D%5I%1S%0FX%6S%0F %0S%Z");

    const std::string glyphs = "%D%Y%36L034924120249240149057F7F7F7F7F017FC5";
    EXPECT_EQ(output(unit(SD_KOQ_STATIC, 2, "X"), TRUE), glyphs);
    EXPECT_EQ(output(unit(SD_KOQ_3590, 2, "X"), TRUE), "%2D%5I%1S%0FX%6S%0F %0S%Z");

    koq_msg_testmode_delete = TRUE;
    EXPECT_EQ(output(u), "%5D%5I%1S%0FX%6S%0F %0S%Z%D%0x%3x");
}

TEST_F(KoqEsc, IdentitiesRemovalsAndThePortReset) {
    SDVIDX u = unit(SD_KOQ_3COLOUR, 7, "", 0, "0A1234562");
    const std::string id7 = "%0S%6U123456\xFE%7N%-7N%112W%-112W";
    EXPECT_TRUE(koq_id_output(0, u, FALSE));
    EXPECT_EQ(take(), id7);
    EXPECT_TRUE(koq_id_output(0, u, TRUE));
    EXPECT_EQ(take(), id7 + "\xFD");
    EXPECT_TRUE(koq_id_output(0, unit(SD_KOQ_XUN4, 8, "", 0, "0A7777771"), FALSE));
    EXPECT_EQ(take(), "%0S%6U777777\xFE%8N%-8N%111W%-111W");
    // True 3590 units and Centrio units take no identity; nor an address without a section.
    EXPECT_FALSE(koq_id_output(0, unit(SD_KOQ_3590, 9, ""), FALSE));
    EXPECT_FALSE(koq_id_output(0, unit(SD_KOQ_CENTRIO, 9, ""), FALSE));
    EXPECT_FALSE(koq_id_output(0, unit(SD_KOQ_3COLOUR, 9, "", 0, "0A12345X"), FALSE));
    EXPECT_EQ(take(), "");

    char selection[32];
    EXPECT_EQ(format_koq_address(selection, sizeof selection, "1A1234562"), 12);
    EXPECT_STREQ(selection, "%0S%6U123456");
    EXPECT_EQ(format_koq_address(selection, sizeof selection, "1A2"), 0);

    EXPECT_EQ(koq_zero_id_output("001234562"), 0);
    EXPECT_EQ(take(), "%0S%6U123456%0N%-0N%112W%-112W");
    EXPECT_EQ(koq_zero_id_output("0Z1234562"), KOQ_NO_PORT);
    koq_msg_ctrl[0].koq_3590_count = 1;
    EXPECT_EQ(koq_zero_id_output("001234562"), 0);
    EXPECT_EQ(take(), "");

    EXPECT_GT(koq_port_reset_output(0), 0);
    EXPECT_EQ(take(), "%D%0N%-0N%111W%-111W%0N%-0N%112W%-112W%0N%-0N%113W%-113W"
                      "%0N%-0N%113W%-114W");
}

TEST_F(KoqEsc, ADirectTextGoesToItsUnitWhileTheOthersWait) {
    SDVIDX owner = unit(SD_KOQ_3COLOUR, 3, "CAM 3", 0, "0A3333331");
    SDVIDX other = unit(SD_KOQ_3COLOUR, 4, "CAM 4", 0, "0A4444441");
    DIRECT_TEXT_CTL &dt = koq_msg_ctrl[0].koq_direct_text;
    strcpy(dt.text, "HELLO");
    dt.put = 5;
    dt.start = TRUE;
    dt.device = owner;
    // Before the owner has entered direct-text mode, nothing of the text may reach the line.
    EXPECT_EQ(output(other), "");
    EXPECT_EQ(output(owner), esc10() + "%3D%2XHELLO");
    EXPECT_EQ(output(other), "");
    EXPECT_FALSE(koq_id_output(0, other, FALSE));
    take();
    dt.stop = TRUE; // the empty XD
    EXPECT_EQ(output(other), esc10());
    EXPECT_TRUE(direct_text_idle(dt));
    EXPECT_EQ(output(other), "%4D%0I%1S%0FCAM 4%6S%0F %0S%Z");
}

} // namespace
