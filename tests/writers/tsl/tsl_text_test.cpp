// Console text of TSL 3.1 serial displays, and hostile evaluated texts through every renderer
// and encoder (the sanitizer build reports any stray read or write).
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "writers/tsl/tsl_hostile.h"
#include "writers/tsl/tslfmt.h"

namespace {

struct CopyCase {
    const char *src;
    WORD size;
    const char *want;
};

TEST(TslTextCopy, ConvertsColourTokensAndDropsLayoutTokens) {
    const CopyCase cases[] = {
        {"AC(0)CAM 1", 100, "AC(2)CAM 1"},
        {"AC(1)", 100, "AC(1)"},
        {"AC(2)", 100, "AC(3)"},
        {"AC(3)", 100, "AC(2)"},
        {"AC(6)", 100, "AC(3)"},
        {"ac(1)x", 100, "AC(1)x"},
        {"AJ(1)AF(2)AG(3)AT(4)GC(5)SP(6)LIN(7)CAM", 100, "CAM"},
        {"DUR(5)CAM", 100, "DUR(5)CAM"},
        {"ACTIVE", 100, "ACTIVE"},
        {"SPORT", 100, "SPORT"},
        {"LINE", 100, "LINE"},
        {"GCSE", 100, "GCSE"},
        {"AC (2)X", 100, "AC(3)X"},
        {"AC(300)X", 100, "X"},
        {"AC()", 100, "AC()"},
        {"AC( 1 )X", 100, " AC(1)X"},
        {"AC(65537)X", 100, "AC(1)X"}, // the value wraps at 16 bits
        {"CAM AC(1", 100, "CAM AC(1"},
        {"CAM AF(16", 100, "CAM AF(16"},
        {"", 100, ""},
        {"ABCDEFGH", 5, "ABCD"},
        {"XYZAC(1)", 8, "XYZAC(1"},
        {"XYAC(12)", 5, "XY"},
        {"AB", 1, ""},
        // An unfinished token whose scan already wrote some of it: each character once.
        {"AC( 1", 100, " AC(1"},
        {"AC( 1 ", 100, " AC(1 "},
        {"XAC(1x", 100, "XxAC(1"},
    };
    for (const CopyCase &c : cases) {
        char dst[128];
        std::memset(dst, '#', sizeof dst);
        WORD n = tsl_text_copy(0, dst, c.src, c.size);
        EXPECT_STREQ(dst, c.want) << c.src << " in " << c.size;
        EXPECT_EQ(n, std::strlen(c.want)) << c.src;
        EXPECT_EQ(dst[c.size], '#') << c.src << ": wrote past the destination";
    }
}

TEST(TslHostileText, EveryRendererAndEncoderStaysInsideItsBuffers) {
    const TslLayout layouts[] = {TslLayout::serial31, TslLayout::tsl34, TslLayout::tsl5_udp,
                                 TslLayout::tsl5_tcp};
    std::vector<std::string> texts = zeb_test::tsl_hostile_texts();
    for (const std::string &text : texts) {
        ASSERT_LT(text.size(), TSL_RENDER_TEXT_SIZE);
        for (TslLayout layout : layouts) {
            for (int paired = 0; paired < 2; paired++) {
                for (WORD section : {0, 1, 2, 0xFFFF}) {
                    TSL_RENDER r;
                    tsl_render(layout, text.c_str(), section, paired ? texts[0].c_str() : nullptr,
                               2, &r);
                    size_t length = strnlen(r.text, sizeof r.text);
                    ASSERT_LT(length, sizeof r.text);
                    if (layout == TslLayout::tsl34) {
                        EXPECT_EQ(length, TSL_TEXT_SIZE);
                    }
                    EXPECT_LE(length, layout == TslLayout::tsl5_tcp ? 64u : 299u);
                    EXPECT_EQ(r.colour[0] & 0xC0, 0);
                    EXPECT_EQ(r.colour[1] & 0xC0, 0);

                    char frame[TSL_RENDER_TEXT_SIZE];
                    const auto encode_all = [&](auto encode) {
                        std::memcpy(frame, r.text, sizeof frame);
                        WORD n = encode(frame);
                        EXPECT_LE(n, TSL5_WRAPPED_MAX);
                        return n;
                    };
                    WORD n = encode_all([&](char *f) {
                        return tsl_form_cmd3(5, f, r.tally_bits, r.colour[0], r.colour[1],
                                             r.justify, 4);
                    });
                    for (WORD i = 2; i < 18; i++) {
                        BYTE b = static_cast<BYTE>(frame[i]);
                        EXPECT_TRUE(b >= 0x20 && b <= 0x7E) << "byte " << i;
                    }
                    EXPECT_EQ(n, 22);
                    encode_all([&](char *f) { return tsl_frame31(5, f, r.tally_bits, r.justify); });
                    encode_all([&](char *f) { return tsl5_form_cmd3(7, f, 0, r.colour[0], 0); });
                    encode_all([&](char *f) {
                        return tsl5c_form_cmd3(0xFEFE, f, 0, r.colour[0], 0, TSL5_USE_WRAPPER);
                    });
                }
            }
        }
        for (WORD size : {1, 2, 5, 16, 64, 300}) {
            std::vector<char> dst(size + 1, '#');
            WORD n = tsl_text_copy(0, dst.data(), text.c_str(), size);
            EXPECT_LT(n, size);
            EXPECT_EQ(dst[n], '\0');
            EXPECT_EQ(dst[size], '#');
        }
        for (size_t at = 0; at < text.size(); at++)
            for (const char *name : {"AC", "AF", "AJ", "LIN", "ACTIVE", ""})
                check_function_text(text.c_str() + at, name, at % 2 == 0);
    }
}

} // namespace
