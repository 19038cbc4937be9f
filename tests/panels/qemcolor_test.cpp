// Colour arithmetic of the panels, the colour words of the configuration text, colour classes
// and the numbering of button capture files.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "panels/qem.h"
#include "port/files.h"
#include "support/runtime.h"

namespace {

TEST(QemColor, Arithmetic) {
    EXPECT_EQ(low_color(0xFFFFFF, 10), 0x191919u);
    EXPECT_EQ(low_color(0x123456, 0), 0u);
    EXPECT_EQ(high_color(0x000080), 0x3F3FFFu);
    struct {
        DWORD rgb;
        int h, s, l;
    } hsl[] = {{0xFF0000, 0, 100, 100}, {0x00FF00, 120, 100, 100}, {0x808080, 0, 0, 50}};
    for (auto c : hsl) {
        int h, s, l;
        RGBtoHSL(c.rgb, &h, &s, &l);
        EXPECT_EQ(h, c.h);
        EXPECT_EQ(s, c.s);
        EXPECT_EQ(l, c.l);
    }
    EXPECT_EQ(HSLtoRGB(360, 100, 100), 0xFF0000u);
    EXPECT_EQ(HSLtoRGB(-60, 50, 50), 0u);
}

TEST(QemColor, Classes) {
    auto cls = [](const char *name) {
        for (const auto &c : ColorSpec)
            if (std::string(c.name) == name) {
                int h, s, l;
                RGBtoHSL(c.rgb, &h, &s, &l);
                return colorClass(h, s, l);
            }
        return -1;
    };
    EXPECT_EQ(cls("white"), 8);
    EXPECT_EQ(cls("snow"), 8);
    EXPECT_EQ(cls("gray"), 1);
    EXPECT_EQ(cls("gold"), 3);
    EXPECT_EQ(cls("crimson"), 2);
    qem_sort_colors();
    for (int i = 1; i < QEM_LIBRARY_COLORS; i++)
        EXPECT_LE(sortColor(sorted_colors[1][i - 1], sorted_colors[1][i]), 0);
}

TEST(QemColor, ColourWords) {
    struct {
        const char *word;
        BOOL ok;
        DWORD color, high;
    } cases[] = {
        {"255-0-0", TRUE, 0xFF0001, 0},
        {"ff0000", TRUE, 0xFF0001, 0},
        {"Red", TRUE, 0xFF0001, 0},
        // The form the profile editor writes an item's colour in reads back as that colour.
        {"#00ff00", TRUE, 0x00FF01, 0},
        {"USER3", TRUE, 0x3000001, 0x3000001},
        {"0", TRUE, 0, 0},
        {"USER11", FALSE, 0, 0},
        {"256-0-0", FALSE, 0, 0},
        {"nocolour", FALSE, 0, 0},
    };
    for (auto c : cases) {
        OPTION o{};
        EXPECT_EQ(decodeColor(&o, c.word), c.ok) << c.word;
        EXPECT_EQ(o.color, c.color) << c.word;
        if (c.high) {
            EXPECT_EQ(o.color_high, c.high) << c.word;
        }
    }
    OPTION o{};
    decodeColor(&o, "ff0000");
    EXPECT_EQ(o.color_high, high_color(0xFF0000) + 1);
}

TEST(QemColor, CaptureFileNumbers) {
    zeb_test::start_runtime();
    char path[300];
    for (unsigned n = 1; n <= 9; n++) {
        char name[40];
        snprintf(name, sizeof name, "button_capture_%03u.bmp", n);
        fileuser_path_translate(path, sizeof path, name);
        FILE *f = fopen(path, "wb");
        ASSERT_NE(f, nullptr) << path;
        fclose(f);
    }
    EXPECT_EQ(qem_capture_next_number(path, sizeof path), 10u);
    EXPECT_NE(std::string(path).find("button_capture_010.bmp"), std::string::npos);
}

} // namespace
