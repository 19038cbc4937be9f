// Button images: the text renderer's layout (fonts chosen, one line or two, placement, cursor,
// flashing), single characters, boxes, the paging bar and what setButton queues, checked
// against small images drawn by hand; and a button's image as the fake panel receives it.
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "panels/qem_env.h"
#include "panels/qemimage.h"

using namespace zeb_test;

namespace {

struct Image {
    BYTE b[QEM_IMAGE_BYTES] = {};
    bool at(int x, int y) const { return b[y * 8 + x / 8] & (0x80 >> (x % 8)); }
    void set(int x, int y) { b[y * 8 + x / 8] |= static_cast<BYTE>(0x80 >> (x % 8)); }
    // Draws a picture ('#' ink) with its top left corner at (x, y).
    Image &picture(int x, int y, std::initializer_list<const char *> rows) {
        for (const char *r : rows) {
            for (int i = 0; r[i]; i++)
                if (r[i] == '#')
                    set(x + i, y);
            y++;
        }
        return *this;
    }
    Image &fill(int left, int top, int right, int bottom) {
        for (int y = top; y < bottom; y++)
            for (int x = left; x < right; x++)
                set(x, y);
        return *this;
    }
    bool operator==(const Image &o) const { return memcmp(b, o.b, sizeof b) == 0; }
    // The rows that hold ink, as "first-last" bands: "6-14,16-24".
    std::string bands() const {
        std::string s;
        for (int y = 0; y < 32; y++) {
            bool ink = false;
            for (int x = 0; x < 64; x++)
                ink = ink || at(x, y);
            if (!ink)
                continue;
            int last = y;
            for (;;) {
                bool more = false;
                for (int x = 0; x < 64 && last + 1 < 32; x++)
                    more = more || at(x, last + 1);
                if (!more)
                    break;
                last++;
            }
            s += (s.empty() ? "" : ",") + std::to_string(y) + "-" + std::to_string(last);
            y = last;
        }
        return s;
    }
    // The leftmost and rightmost inked columns of rows top to bottom - 1.
    std::pair<int, int> columns(int top, int bottom) const {
        int l = 64, r = -1;
        for (int y = top; y < bottom; y++)
            for (int x = 0; x < 64; x++)
                if (at(x, y)) {
                    l = std::min(l, x);
                    r = std::max(r, x);
                }
        return {l, r};
    }
    std::string hex() const {
        std::string s;
        char h[3];
        for (BYTE v : b) {
            snprintf(h, sizeof h, "%02X", v);
            s += h;
        }
        return s;
    }
    std::string show() const {
        std::string s = "\n";
        for (int y = 0; y < 32; y++) {
            for (int x = 0; x < 64; x++)
                s += at(x, y) ? '#' : '.';
            s += '\n';
        }
        return s;
    }
};

// The "E" of the largest font.
Image big_e(int x, int y) {
    return Image().picture(
        x, y,
        {"###########", "###", "###", "###", "##########", "###", "###", "###", "###########"});
}

int draw(Image &img, const char *text, int top = 0, int bottom = 32, int max_font = 0, int push = 0,
         BOOL *flash = nullptr) {
    return setButtonTextDirect(img.b, 0, 0, top, bottom, max_font, push, FALSE, flash, text);
}
int measure(const char *text, int top = 0, int bottom = 32) {
    return setButtonTextDirect(nullptr, 0, 0, top, bottom, 0, 0, FALSE, nullptr, text);
}

TEST(QemImage, EscapesOfATextAreReadOneCharacterAtATime) {
    struct {
        const char *text;
        BYTE first;
        int next;
    } cases[] = {{"A", 'A', 1}, {"\\4x", 4, 2}, {"\\\\", '\\', 2}, {"\\A", 'A', 2},
                 {"\\", 0, 1},  {"", 0, 0},     {"\x80", 0x80, 1}};
    for (auto c : cases) {
        int pos = 0;
        EXPECT_EQ(getCh(c.text, &pos), c.first) << c.text;
        EXPECT_EQ(pos, c.next) << c.text;
    }
}

TEST(QemImage, OneLineIsCentredInItsAreaWhichIsClearedFirst) {
    Image img;
    EXPECT_EQ(draw(img, "E"), 11);
    EXPECT_EQ(img, big_e(26, 11)) << img.show();
    // Left and right justification; a narrower area moves the line with it.
    Image left;
    draw(left, "\\1E");
    EXPECT_EQ(left, big_e(0, 11)) << left.show();
    Image right;
    draw(right,
         "\x02"
         "E",
         4, 20);
    EXPECT_EQ(right, big_e(53, 7)) << right.show();

    // Only the area is cleared, also for no text.
    Image full;
    memset(full.b, 0xFF, sizeof full.b);
    EXPECT_EQ(draw(full, nullptr, 8, 16), 0);
    Image expect;
    expect.fill(0, 0, 64, 8).fill(0, 16, 64, 32);
    EXPECT_EQ(full, expect) << full.show();
}

TEST(QemImage, TwoLinesOnlyWhenTheyOverflowLessOrFitALargerFont) {
    // Split at the space nearest the middle (index 6, not 3): "ABC DE" fills the width of the
    // largest font exactly, "FGHI" is centred under it; one line would need the smallest.
    Image img;
    EXPECT_EQ(draw(img, "ABC DE FGHI"), 64);
    EXPECT_EQ(img.bands(), "6-14,16-24") << img.show();
    EXPECT_EQ(img.columns(6, 15), std::make_pair(0, 63));
    EXPECT_EQ(img.columns(16, 25), std::make_pair(11, 52));
    // What fits the largest font in one line stays one line.
    Image one;
    draw(one, "AB CD");
    EXPECT_EQ(one.bands(), "11-19");
    // Two lines that do not fit the area in the one-line font are not used: the text is cut.
    Image low;
    draw(low, "ABC DE FGHI", 20, 32);
    EXPECT_EQ(low.bands(), "22-28") << low.show();
    // Without a space nothing is split: the least overflow, from column 0, cut at 63.
    Image wide;
    EXPECT_EQ(draw(wide, "ABCDEFGH12"), 84);
    EXPECT_EQ(wide.bands(), "12-18") << wide.show();
    EXPECT_EQ(wide.columns(0, 32), std::make_pair(0, 63));
}

TEST(QemImage, TheSmallestFontsNeedControlCodeFour) {
    struct {
        const char *text;
        int width;
    } cases[] = {
        // Without code 4 the search stops at ss7, even when it overflows.
        {"ABCDEFGHJK", 87},
        // \4\4 allows ss5.
        {"\\4\\4ABCDEFGHJK", 59},
        // An address: ss7 at most, ss5 with \4\4, which is taken when it fits.
        {"192.168.100.200", 89},
        {"\\4\\4192.168.100.200", 62},
        {"\\4\\5192.168.100.200", 62},
        // The narrow font only with \4\5, and only for digits, dots and "A" to "F".
        {"144.144.144.144", 96},
        {"\\4\\4144.144.144.144", 69},
        {"\\4\\5144.144.144.144", 57},
        {"\\4\\5144.144.144.14x", 68},
    };
    for (auto c : cases)
        EXPECT_EQ(measure(c.text), c.width) << c.text;
    Image small;
    draw(small, "\\4\\4ABCDEFGHJK");
    EXPECT_EQ(small.bands(), "13-17");
    // A size limit skips the larger fonts; a tall font does not fit a low area.
    EXPECT_EQ(measure("E"), 11);
    Image limited;
    EXPECT_EQ(draw(limited, "E", 0, 32, 8), 9);
    EXPECT_EQ(draw(limited, "E", 0, 7), 8);
}

TEST(QemImage, PushMovesTheTextOffInkAboveTheArea) {
    // Ink in the row above the area costs the text one row: ss8 no longer fits 8 rows.
    Image img;
    img.fill(0, 23, 1, 24);
    draw(img, "E", 24, 32, 0, 1);
    EXPECT_EQ(img.bands(), "23-23,25-31") << img.show();
    EXPECT_EQ(img.columns(24, 32).second - img.columns(24, 32).first + 1, 8); // ss7 "E"
    Image clear;
    draw(clear, "E", 24, 32, 0, 1);
    EXPECT_EQ(clear.bands(), "24-31") << clear.show();
}

TEST(QemImage, HighlightedTextIsCutOutOfALitBar) {
    Image plain;
    EXPECT_EQ(draw(plain, "AB"), 23);
    Image lit;
    EXPECT_EQ(draw(lit, "\\3\\5AB"), 27);
    // The bar: columns 18 to 44 over rows 10 to 20; the letters at their plain places, dark.
    Image expect;
    expect.fill(18, 10, 45, 21);
    for (int i = 0; i < QEM_IMAGE_BYTES; i++)
        expect.b[i] ^= plain.b[i];
    EXPECT_EQ(lit, expect) << lit.show();
    // An underline under the whole line.
    Image under;
    draw(under, "\\3\\3AB");
    EXPECT_EQ(under.columns(20, 21), std::make_pair(20, 42)) << under.show();
    EXPECT_EQ(under.bands(), "10-18,20-20");
}

TEST(QemImage, FlashingSectionsAreLeftOutWhileThePhaseIsOn) {
    Image plain;
    draw(plain, "AB");
    BOOL flash = TRUE;
    Image off;
    draw(off, "\\6AB\\6", 0, 32, 0, 0, &flash);
    EXPECT_EQ(off, Image());
    EXPECT_TRUE(flash);
    flash = FALSE;
    Image on;
    draw(on, "\\6AB\\6", 0, 32, 0, 0, &flash);
    EXPECT_EQ(on, plain);
    EXPECT_TRUE(flash);
    draw(on, "AB", 0, 32, 0, 0, &flash);
    EXPECT_FALSE(flash);
}

TEST(QemImage, LinesOfAMultiLineTextFollowEachOther) {
    Image img;
    EXPECT_EQ(draw(img, "E\nE"), 11);
    EXPECT_EQ(img, big_e(26, 1).picture(26, 11,
                                        {"###########", "###", "###", "###", "##########", "###",
                                         "###", "###", "###########"}))
        << img.show();
}

TEST(QemImage, OneCharacterPaintsItsWholeBox) {
    // The largest font's "1" (8 wide, 9 high) centred in a box of 24 x 12 at (20, 19).
    Image img;
    memset(img.b, 0xFF, sizeof img.b);
    EXPECT_EQ(setButtonCharacterDirect(img.b, 19, 20, 12, 24, 0, FALSE, FALSE, '1'), 8);
    Image box;
    memset(box.b, 0xFF, sizeof box.b);
    for (int y = 19; y < 31; y++)
        for (int x = 20; x < 44; x++)
            box.b[y * 8 + x / 8] &= static_cast<BYTE>(~(0x80 >> (x % 8)));
    box.picture(28, 20,
                {"...###", "..####", "..####", "######", "...###", "...###", "...###", "...###",
                 "########"});
    EXPECT_EQ(img, box) << img.show();
    // Reversed: the box lit, the glyph dark.
    Image rev;
    setButtonCharacterDirect(rev.b, 19, 20, 12, 24, 0, FALSE, TRUE, '1');
    for (int i = 0; i < QEM_IMAGE_BYTES; i++)
        rev.b[i] ^= 0xFF;
    EXPECT_EQ(rev, box);
    // No font is that small; no such character.
    EXPECT_EQ(setButtonCharacterDirect(img.b, 0, 0, 8, 8, 3, FALSE, FALSE, '1'), 0);
    EXPECT_EQ(setButtonCharacterDirect(img.b, 0, 0, 8, 8, 0, FALSE, FALSE, 200), 0);
}

// ---- A port's drawing operations ------------------------------------------------------------

class QemButtons : public ::testing::Test {
protected:
    std::unique_ptr<QEM_PORT> lp = std::make_unique<QEM_PORT>();
    void SetUp() override {
        memset(lp.get(), 0, sizeof(QEM_PORT));
        lp->port = 2;
        for (WORD &s : lp->sock)
            s = QEM_NO_SOCKET;
        lp->panels_per_port = 1;
        for (int b = 1; b < BUTTONS_PER_PANEL; b++) // the first button is reserved
            lp->buttons_on_panel[b] = 1;
        lp->buttons_per_port = 15;
        lp->txlength[0] = QEM_TX_HEADER;
        lp->dim_timer.ms = lp->off_timer.ms = 60000;
        lp->norm_level = 100;
        lp->dim_level = 10;
        memset(lp->button_image, 0xFF, sizeof lp->button_image);
        for (DWORD &c : lp->button_color)
            c = 0xFFFFFFFF;
        memset(qem_debug_data_text_button, ' ', sizeof qem_debug_data_text_button);
        memset(qem_debug_data_text_report, 0, sizeof qem_debug_data_text_report);
        lp->qem_update = 1;
        colors[0][BCI_DIM] = 0x101010;
    }
    Image bimg() const {
        Image i;
        memcpy(i.b, lp->bimg, sizeof i.b);
        return i;
    }
    WORD queued() const { return static_cast<WORD>(lp->txlength[0] - QEM_TX_HEADER); }
    void box(int l, int t, int r, int b, BOOL fill) { setButtonBox(lp.get(), 0, l, t, r, b, fill); }
};

TEST_F(QemButtons, ABlankButtonIsSentOnceAndOnlyWhenItsPanelIsDrawn) {
    // Virtual button 0 is the panel's button 1.
    EXPECT_EQ(setButton(lp.get(), 0, 0, 32, 0, 0, nullptr, 0, 0, 0), 0);
    // A colour (10 bytes) and a blank image (5 + 1 + 64 runs of 6).
    EXPECT_EQ(queued(), 10 + 5 + 1 + 64 * 6);
    EXPECT_EQ(lp->txbuffer[0][QEM_TX_HEADER], 0x83);
    EXPECT_EQ(lp->txbuffer[0][QEM_TX_HEADER + 1], 1);
    EXPECT_EQ(lp->button_color[0], 0u);
    WORD before = queued();
    setButton(lp.get(), 0, 0, 32, 0, 0, nullptr, 0, 0, 0);
    EXPECT_EQ(queued(), before);
    // Not this panel's pass, a button that does not exist: nothing.
    lp->qem_update = 0x0002;
    EXPECT_EQ(setButton(lp.get(), 1, 0, 32, 0, 0, "E", 0xFF0000, 0, 0), 0);
    lp->qem_update = 0x0001;
    EXPECT_EQ(setButton(lp.get(), 15, 0, 32, 0, 0, "E", 0xFF0000, 0, 0), 0);
    EXPECT_EQ(setButtonText(lp.get(), -1, 0, 32, 0, 0, "E"), 0);
    EXPECT_EQ(queued(), before);
    // The monitor bit draws every panel.
    lp->qem_update = QEM_UPDATE_MONITOR;
    EXPECT_EQ(setButton(lp.get(), 1, 0, 32, 0, 0, "E", 0xFF0000, 0, 0), 11);
    EXPECT_EQ(bimg(), big_e(26, 11));
    EXPECT_EQ(lp->button_width[1], 11);
}

TEST_F(QemButtons, TheLightFollowsTheDimAndOffTimers) {
    struct {
        int dim, off;
        DWORD want;
    } cases[] = {{60000, 60000, 0xC80000}, {0, 60000, low_color(0xC80000, 10)}, {0, 0, 0}};
    for (auto c : cases) {
        lp->dim_timer.ms = c.dim;
        lp->off_timer.ms = c.off;
        setButton(lp.get(), 3, 0, 32, 0, 0, "X", 0xC80000, 0, 0);
        EXPECT_EQ(lp->button_color[3], c.want);
        EXPECT_EQ(qem_debug_data_color[2][0][4], c.want);
    }
    EXPECT_EQ(qem_debug_data_text_report[2][0][4], 0x0F);
    EXPECT_NE(qem_debug_change.load() & 0x04, 0);
}

TEST_F(QemButtons, TheDebugMirrorHoldsTheTextOfEachEighthRow) {
    setButtonText(lp.get(), 2, 8, 32, 0, 0, "\x80 BACK\\1");
    const char(&lines)[4][19] = qem_debug_data_text_button[2][0][3];
    EXPECT_EQ(std::string(lines[0], 19), std::string(19, ' '));
    EXPECT_EQ(std::string(lines[1], 19), "~ BACK" + std::string(13, ' '));
    EXPECT_EQ(std::string(lines[2], 19), std::string(19, ' '));
    EXPECT_EQ(qem_debug_data_text_report[2][0][3], 0x02); // only the line that changed
    // Text longer than a line keeps its first 19 characters.
    setQEMDebugButtonText(2, 3, 0, 8, "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    EXPECT_EQ(std::string(lines[0], 19), "ABCDEFGHIJKLMNOPQRS");
}

TEST_F(QemButtons, BoxesFramesAndFills) {
    memset(lp->bimg, 0, sizeof lp->bimg);
    box(0, 20, 64, 32, FALSE);
    Image frame;
    frame.fill(0, 20, 64, 21).fill(0, 31, 64, 32).fill(0, 21, 2, 31).fill(62, 21, 64, 31);
    EXPECT_EQ(bimg(), frame) << bimg().show();
    // A side whose pair already holds ink is left as it is.
    memset(lp->bimg, 0, sizeof lp->bimg);
    lp->bimg[5 * 8] = 0x40; // (1, 5)
    box(0, 4, 8, 8, FALSE);
    Image side;
    side.fill(0, 4, 8, 5).fill(0, 7, 8, 8).fill(6, 5, 8, 7).fill(0, 6, 2, 7).set(1, 5);
    EXPECT_EQ(bimg(), side) << bimg().show();
    // A fill inverts; coordinates outside the image are clamped.
    memset(lp->bimg, 0, sizeof lp->bimg);
    box(60, 30, 70, 40, TRUE);
    box(62, 31, 64, 32, TRUE);
    Image inv;
    inv.fill(60, 30, 64, 32);
    inv.b[31 * 8 + 7] &= 0xFC;
    EXPECT_EQ(bimg(), inv) << bimg().show();
}

TEST_F(QemButtons, ALongListPutsThePagingBarOnTheLastButton) {
    lp->page_total = 23;
    lp->page_window = 12;
    lp->page_current = 0;
    setButton(lp.get(), 14, 0, 32, 0, 0, nullptr, 0, 0, 0);
    Image bar;
    bar.fill(0, 29, 33, 30).fill(0, 30, 64, 31).fill(0, 31, 33, 32);
    EXPECT_EQ(bimg(), bar) << bimg().show();
    EXPECT_EQ(lp->button_color[14], 0x101010u); // unused, it is lit dimly
    // The last page: the bar runs to the end; a lit button shows it once the page timer runs.
    lp->page_current = 12;
    lp->page_timer.ms = 2000;
    setButton(lp.get(), 14, 0, 32, 0, 0, nullptr, 0xFF, 0, 0);
    Image last;
    last.fill(33, 29, 64, 30).fill(0, 30, 64, 31).fill(33, 31, 64, 32);
    EXPECT_EQ(bimg(), last) << bimg().show();
    lp->page_timer.ms = 0;
    setButton(lp.get(), 14, 0, 32, 0, 0, nullptr, 0xFF, 0, 0);
    EXPECT_EQ(bimg(), Image());
    // Other buttons never carry it.
    setButton(lp.get(), 13, 0, 32, 0, 0, nullptr, 0, 0, 0);
    EXPECT_EQ(lp->button_color[13], 0u);
}

TEST_F(QemButtons, AScrollingTextMovesLeftBetweenItsRests) {
    // A text 40 pixels too wide scrolls over a period with rests of 1600 ms at both ends.
    lp->button_width[0] = 104;
    lp->more_range = 40;
    lp->more_period = 3200 + 4000;
    struct {
        int timer;
        int shift;
    } cases[] = {{7200, 0}, {5600, 0}, {3600, 20}, {1600, 40}, {100, 40}};
    Image start;
    lp->more_timer.ms = 7200;
    setButtonText(lp.get(), 0, 0, 32, 0, 0, "ABCDEFGHJK");
    start = bimg();
    for (auto c : cases) {
        lp->more_timer.ms = c.timer;
        setButtonText(lp.get(), 0, 0, 32, 0, 0, "ABCDEFGHJK");
        Image shifted;
        for (int y = 0; y < 32; y++)
            for (int x = c.shift; x < 64; x++)
                if (start.at(x, y))
                    shifted.set(x - c.shift, y);
        // Columns that come into view on the right are not compared.
        Image got = bimg();
        for (int y = 0; y < 32; y++)
            for (int x = 64 - c.shift; x < 64; x++)
                got.b[y * 8 + x / 8] &= static_cast<BYTE>(~(0x80 >> (x % 8)));
        EXPECT_EQ(got, shifted) << c.timer << got.show();
    }
    // While scrolling the recorded widths stay as they are.
    EXPECT_EQ(lp->button_width[0], 104);
}

// ---- On the wire --------------------------------------------------------------------------

class QemImageWire : public QemPortEnv {};

TEST_F(QemImageWire, TheFakePanelReceivesTheDrawnImage) {
    FakePanel fake(log_path("fake"));
    ASSERT_TRUE(fake.ready());
    ASSERT_EQ(start(fake), 1);
    ASSERT_TRUE(fake.wait_for("accepted", 1, 5000));
    fake.say("status 0");
    ASSERT_TRUE(eventually([] { return online(); }));
    size_t at = fake.mark();
    QEM_PORT *lp = &qem_port_ctrl[0];
    qem_lock(0);
    WORD update = lp->qem_update;
    lp->qem_update = 1;
    lp->off_timer.ms = lp->dim_timer.ms = 60000;
    lp->norm_level = 100;
    setButton(lp, 4, 0, 32, 0, 0, "E", 0xFF0000, 0, 0);
    qem_send(lp, 0, TRUE);
    lp->qem_update = update;
    qem_unlock(0);
    ASSERT_TRUE(fake.wait_for("image 4 " + big_e(26, 11).hex(), 1, 5000, at)) << fake.seen;
    EXPECT_TRUE(fake.wait_for("color 4 127 0 0 0", 1, 5000, at)); // a panel of 7-bit colours
}

} // namespace
