// The text and number routines: bounded copies (what lands in the buffer and that nothing
// beyond it is touched), change-reporting copies, delimiter-terminated names, wildcard
// matching, checks (the constant-time equality among them), keyword tables and number readers.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "log/logger.h"
#include "port/win32.h"
#include "support/runtime.h"
#include "util/strings.h"

namespace {

using namespace std::string_literals;

using zeb_test::output_of;
using zeb_test::start_runtime;

// The guard byte that every buffer starts filled with: bytes past what a routine may write
// must still hold it afterwards.
constexpr char GUARD = '#';
constexpr size_t BUFFER = 16;

struct CopyCase {
    const char *what;
    std::function<long(char *dst)> copy;
    long result;
    std::string written; // the buffer's first bytes afterwards; the rest must be guards
};

TEST(Strings, CopiesWriteExactlyTheirConvention) {
    WORD sum = 0;
    const CopyCase cases[] = {
        {"strncopy cuts", [](char *d) { return strncopy(d, "abcdef", 3); }, 3, "abc\0"s},
        {"strncopy fits", [](char *d) { return strncopy(d, "abc", 3); }, 3, "abc\0"s},
        {"strncopy2 cuts", [](char *d) { return strncopy2(d, "abcdef", 4); }, 4, "abcd\0"s},
        {"strncopy2 zero", [](char *d) { return strncopy2(d, "abc", 0); }, 0, "\0"s},
        {"strncopy_d stops at delimiter",
         [](char *d) { return strncopy_d(d, "ab\4cd", 10, STREOT, 6); }, 2, "ab\4"s},
        {"strncopy_d passes zero bytes",
         [](char *d) { return strncopy_d(d, "a\0b\4", 10, STREOT, 5); }, 3, "a\0b\4"s},
        {"strncopy_d cuts at count", [](char *d) { return strncopy_d(d, "abcd\4", 2, STREOT, 6); },
         2, "ab\4"s},
        {"strncopy_d zero", [](char *d) { return strncopy_d(d, "ab\4", 0, STREOT, 4); }, 0, "\4"s},
        {"strncopy_d2 stops at delimiter", [](char *d) { return strncopy_d2(d, "ab,cd", 10, ','); },
         2, "ab\0"s},
        {"strncopy_d2 stops at terminator", [](char *d) { return strncopy_d2(d, "ab", 10, ','); },
         2, "ab\0"s},
        {"strcpy_fill pads", [](char *d) { return strcpy_fill(d, "ab", 5); }, 2, "ab  \0"s},
        {"strcpy_fill cuts", [](char *d) { return strcpy_fill(d, "abcdef", 5); }, 4, "abcd\0"s},
        {"strcpy_fill zero", [](char *d) { return strcpy_fill(d, "ab", 0); }, 0, ""s},
        {"strn_copy_pad pads", [](char *d) { return strn_copy_pad(d, "ab", 5); }, 2, "ab\0\0\0"s},
        {"strn_copy_pad cuts", [](char *d) { return strn_copy_pad(d, "abcdef", 5); }, 4, "abcd\0"s},
        {"strn_copy_pad one", [](char *d) { return strn_copy_pad(d, "ab", 1); }, 0, "\0"s},
        {"strncopy_strip", [](char *d) { return strncopy_strip(d, "a b  ", 10); }, 3, "a b\0"s},
        {"strncopy_strip counts source", [](char *d) { return strncopy_strip(d, "a   bc", 4); }, 1,
         "a\0"s},
        {"strncopy_strip2", [](char *d) { return strncopy_strip2(d, "ab  ", 10); }, 4, "ab\0 "s},
        {"strncopy_strip2 full", [](char *d) { return strncopy_strip2(d, "abcdef", 4); }, 4,
         "abc\0"s},
        {"strncopy_strip2 full spaces", [](char *d) { return strncopy_strip2(d, "ab  cd", 4); }, 4,
         "ab\0 "s},
        {"memcopy_z", [](char *d) { return memcopy_z(d, "a\0b", 3); }, 3, "a\0b\0"s},
        {"strn_checksum_copy", [&sum](char *d) { return strn_checksum_copy(d, "a\xff", 5, &sum); },
         2, "a\xff\0"s},
    };
    for (const CopyCase &c : cases) {
        char buf[BUFFER];
        memset(buf, GUARD, sizeof buf);
        EXPECT_EQ(c.copy(buf), c.result) << c.what;
        std::string expect = c.written + std::string(BUFFER - c.written.size(), GUARD);
        EXPECT_EQ(std::string(buf, BUFFER), expect) << c.what;
    }
    EXPECT_EQ(sum, 'a' - 1); // 0xFF counts as -1
    EXPECT_EQ(strncount_strip("a b  ", 10), 3);
}

TEST(Strings, CopyGuardsWriteNothing) {
    char buf[BUFFER];
    memset(buf, GUARD, sizeof buf);
    std::string out = output_of([&] {
        EXPECT_EQ(strncopy(buf, "abc", 0), 0);
        EXPECT_EQ(strncopy(buf, "abc", 0x8000), 0); // read as negative
    });
    EXPECT_NE(out.find("strncopy: zero-length destination buffer"), std::string::npos) << out;
    EXPECT_EQ(std::string(buf, BUFFER), std::string(BUFFER, GUARD));

    out = output_of([&] { EXPECT_EQ(strncopy(nullptr, "abc", 3), 0); });
    EXPECT_NE(out.find("strncopy: null destination buffer"), std::string::npos) << out;

    out = output_of([&] { EXPECT_EQ(strncopy2(buf, "abc", -1), 0); });
    EXPECT_NE(out.find("strncopy: zero-length destination buffer"), std::string::npos) << out;
    EXPECT_EQ(std::string(buf, BUFFER), std::string(BUFFER, GUARD));
}

TEST(Strings, EscapedCopyDoublesTheEscapeAndKeepsToItsRoom) {
    const BYTE src[] = {0x01, 0xFE, 0x02};
    struct Case {
        LONG dst_size;
        LONG result;
        std::string written;
    } cases[] = {
        {16, 4, "\x01\xfe\xfe\x02"s},
        {4, 4, "\x01\xfe\xfe\x02"s}, // exactly fits
        {3, 0, ""s},                 // the doubled byte would not fit: nothing written
    };
    for (const Case &c : cases) {
        BYTE buf[BUFFER];
        memset(buf, GUARD, sizeof buf);
        std::string out =
            output_of([&] { EXPECT_EQ(memcopy_escaped(buf, src, 3, 0xFE, c.dst_size), c.result); });
        std::string expect = c.written + std::string(BUFFER - c.written.size(), GUARD);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), BUFFER), expect) << c.dst_size;
        EXPECT_EQ(out.find("destination too short") != std::string::npos, c.result == 0) << out;
    }
    BYTE zero = 0x55;
    const BYTE zeros[] = {0, 0};
    EXPECT_EQ(memcopy_escaped(&zero, zeros, 0, 0, 0), 0);
    BYTE two[4];
    EXPECT_EQ(memcopy_escaped(two, zeros, 2, 0, 4), 4); // escape value 0 works like any other
}

TEST(Strings, ChangeCopiesTellWhetherTheTextChanged) {
    struct Case {
        const char *old_text;
        const char *src;
        WORD length;
        BOOL changed;
    } cases[] = {
        {"abc", "abc", 10, FALSE},  {"abc", "ab", 10, TRUE}, // the old text was longer
        {"ab", "abc", 10, TRUE},    {"abc", "abd", 10, TRUE},
        {"abc", "abcdef", 3, TRUE}, // the stored text now stands for a longer source
    };
    for (const Case &c : cases) {
        char buf[BUFFER] = {};
        strncopy2(buf, c.old_text, BUFFER - 1);
        EXPECT_EQ(strn_cmp_copy(buf, c.src, c.length), c.changed) << c.old_text << c.src;
        EXPECT_EQ(std::string(buf), std::string(c.src).substr(0, c.length));

        strncopy2(buf, c.old_text, BUFFER - 1);
        WORD length = c.length;
        strn_cmp_copy2(buf, c.src, &length);
        EXPECT_EQ(length, std::string(buf).size());
    }

    struct WordCase {
        const char *old_text;
        const char *src;
        WORD change;
    } word_cases[] = {{"abc", "abc", 0}, {"abc", "ab", 0xFFFF}, {"abc", "abx", 0xFFFF}};
    for (const WordCase &c : word_cases) {
        char buf[BUFFER] = {};
        strncopy2(buf, c.old_text, BUFFER - 1);
        WORD change = 1;
        EXPECT_EQ(strncmpcpy(buf, c.src, 10, &change), strlen(c.src));
        EXPECT_EQ(change, c.change) << c.src;
        EXPECT_STREQ(buf, c.src);
    }

    BYTE mem[3] = {1, 2, 3};
    const BYTE same[3] = {1, 2, 3}, other[3] = {1, 2, 4};
    EXPECT_FALSE(mem_cmp_copy(mem, same, 3));
    EXPECT_TRUE(mem_cmp_copy(mem, other, 3));
    EXPECT_EQ(mem[2], 4);
}

// Exactly sized heap copies, so a read past the buffer shows under the address sanitizer.
std::unique_ptr<char[]> exact(const std::string &bytes) {
    auto p = std::make_unique<char[]>(bytes.size());
    memcpy(p.get(), bytes.data(), bytes.size());
    return p;
}

TEST(Strings, DelimitedNamesCompareWholeWithinTheirBuffers) {
    struct Case {
        std::string a, b;
        int sign;
    } cases[] = {
        {"CAM\4", "CAM\4", 0},
        {"CAM\4", "CAM10\4", -1}, // a beginning is not the whole name: shorter first
        {"CAM10\4", "CAM\4", 1},
        {"CAM1\4", "CAM2\4", -1},
        {"cam\4", "CAM\4", 1}, // bytes compare unsigned and with case
        {"\xe9\4", "a\4", 1},
        {"A\0B\4"s, "A\0C\4"s, -1}, // a zero byte is an ordinary byte
        {"CAM", "CAM\4", 0},        // a name that fills its buffer ends there
        {"CAM", "CAM1", -1},
        {"\4", "\4", 0},
    };
    for (const Case &c : cases) {
        auto a = exact(c.a), b = exact(c.b);
        int r = strcmp_d(a.get(), b.get(), STREOT, c.a.size(), c.b.size());
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
    }
    EXPECT_EQ(strcmp_d("CAM\4", "CBM\4", STREOT, 4, 4), 'A' - 'B');

    auto name = exact("CAMERA");
    EXPECT_EQ(strlen_d(name.get(), STREOT, 6), 6);
    EXPECT_EQ(strlen_d("a\0b\4c", STREOT, 5), 3);
    char buf[BUFFER];
    EXPECT_EQ(strncopy_d(buf, name.get(), BUFFER - 1, STREOT, 6), 6);
    EXPECT_EQ(std::string(buf, 7), "CAMERA\4");
}

TEST(Strings, WildcardCompare) {
    struct Case {
        const char *name;
        const char *pattern;
        UINT length;
        int result; // 0 match, else the sign
    } cases[] = {
        {"CAM12", "CAM##", 5, 0},
        {"CAMX2", "CAM##", 5, -1},
        {"CAMERA", "CAM*", 4, 0},
        {"cam12", "CAM##", 5, 0},
        {"CAB12", "CA?##", 5, 0},
        {"CAN12", "CAM##", 5, 1},
        {"CAL12", "CAM##", 5, -1},
        {"CA", "CAM##", 5, -1}, // the name ends while the pattern asks for more
        {"", "CAM##", 5, -1},
        {"CA", "CA*", 3, 0},
        {"CA", "CA", 5, 0},
        {"CAMX", "CAMY", 3, 0}, // only length characters count
        {"", "", 5, 0},
    };
    for (const Case &c : cases) {
        int r = strni_wild_compare(c.name, c.pattern, c.length);
        EXPECT_EQ((r > 0) - (r < 0), c.result) << c.name << " vs " << c.pattern;
    }
    EXPECT_EQ(strni_wild_compare("CAMX2", "CAM##", 5), -1);
    EXPECT_EQ(strni_wild_compare("CAN", "CAM", 3), 'N' - 'M');
}

TEST(Strings, MeasuresAndChecks) {
    struct Case {
        const char *what;
        long got, want;
    } cases[] = {
        {"_strnlen", _strnlen("abcdef", 4), 4},
        {"_strnlen short", _strnlen("ab", 4), 2},
        {"str_match", str_match("CamEra", "camel"), 4},
        {"strnstr all", strnstr("abcdef", "fa", 2), TRUE},
        {"strnstr missing", strnstr("abcdef", "fz", 2), FALSE},
        {"strnstr terminator", strnstr("abc", "a", 5), TRUE},
        {"printable empty", strn_printable("", 5), TRUE},
        {"printable", strn_printable("a ~", 5), TRUE},
        {"printable control", strn_printable("a\tb", 5), FALSE},
        {"printable past len", strn_printable("ab\x7f", 2), TRUE},
        {"printable high", strn_printable("\x80", 2), FALSE},
        {"numeric empty", str_numeric(""), FALSE},
        {"numeric", str_numeric("0123"), TRUE},
        {"numeric sign", str_numeric("-1"), FALSE},
        {"hex empty", str_hex(""), FALSE},
        {"hex", str_hex("09afAF"), TRUE},
        {"hex g", str_hex("12g"), FALSE},
        {"strn_hex past length", strn_hex("12g", 2), TRUE},
        {"equal", equal_constant_time("s3cr3t", "s3cr3t"), true},
        {"equal empty", equal_constant_time("", ""), true},
        {"equal given empty", equal_constant_time("", "s3cr3t"), false},
        {"equal secret empty", equal_constant_time("s3cr3t", ""), false},
        {"equal given a beginning", equal_constant_time("s3cr", "s3cr3t"), false},
        {"equal secret a beginning", equal_constant_time("s3cr3t", "s3cr"), false},
        {"equal secret repeated", equal_constant_time("abab", "ab"), false},
        {"equal last differs", equal_constant_time("s3cr3t", "s3cr3T"), false},
        {"equal high bit", equal_constant_time("a\xff", "a\x7f"), false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.got, c.want) << c.what;

    struct QuoteCase {
        const char *text;
        const char *after;
    } quotes[] = {{"\"ab\"", "ab"}, {"\"\"", ""}, {"\"", "\""}, {"\"ab", "\"ab"}, {"ab", "ab"}};
    for (const QuoteCase &q : quotes) {
        char buf[BUFFER];
        strncopy2(buf, q.text, BUFFER - 1);
        EXPECT_EQ(strip_quotes(buf, static_cast<WORD>(strlen(buf))), strlen(q.after));
        EXPECT_STREQ(buf, q.after);
    }

    struct CenterCase {
        const char *src;
        LONG dstlen;
        std::string written;
    } centres[] = {
        {"ABCD", 10, "   ABCD  \0"s},
        {"ABCDEFGHIJKL", 5, "ABCD\0"s},
        {"AB", 1, "\0"s},
        {"", 4, "   \0"s},
        {"AB", 0, ""s},
    };
    for (const CenterCase &c : centres) {
        char buf[BUFFER];
        memset(buf, GUARD, sizeof buf);
        EXPECT_EQ(str_center_justify(buf, c.src, c.dstlen), c.dstlen ? c.dstlen - 1 : 0);
        std::string expect = c.written + std::string(BUFFER - c.written.size(), GUARD);
        EXPECT_EQ(std::string(buf, BUFFER), expect) << c.src;
    }
}

TEST(Strings, KeywordTables) {
    const ENUM_STR table[] = {{"ROUTER", 1}, {"router2", 2}, {"PANEL", 0x10003}, {nullptr, 0}};
    EXPECT_EQ(n_find_str("router", 6, table), 1);
    EXPECT_EQ(n_find_str("ROUTER2", 7, table), 2);
    EXPECT_EQ(n_find_str("ROU", 3, table), 1); // a shorter length matches a prefix
    EXPECT_EQ(n_find_str("ROUTERX", 7, table), 0xFFFF);
    EXPECT_EQ(n_find_str("PAN", 5, table), 0xFFFF);
    EXPECT_STREQ(find_cmd(3, table), "PANEL"); // low 16 bits
    EXPECT_EQ(find_cmd(4, table), nullptr);
    EXPECT_TRUE(isoneof(5, 3, 1, 5, 9));
    EXPECT_FALSE(isoneof(4, 3, 1, 5, 9));
    EXPECT_FALSE(isoneof(1, 0));
    do_nothing();
}

TEST(Strings, NumbersInText) {
    struct Case {
        const char *what;
        long long got, want;
    } cases[] = {
        {"n_atoi", n_atoi("123x", 10), 123},
        {"n_atoi length", n_atoi("12345", 3), 123},
        {"n_atoi wraps", n_atoi("65537", 10), 1},
        {"n_atoi no digit", n_atoi("-12", 10), 0},
        {"n_atol", n_atol("4294967297", 10), 1},
        {"hex", ascii_hex_to_long("1aF", 10), 0x1AF},
        {"hex stops", ascii_hex_to_long("12G4", 10), 0x12},
        {"hex length", ascii_hex_to_long("1234", 2), 0x12},
        {"hex int wraps", ascii_hex_to_int("12345", 5), 0x2345},
        {"faux", ascii_faux_hex_to_int("1z", 2), 1 * 56 + 55},
        {"faux a-f", ascii_faux_hex_to_int("af", 2), 10 * 56 + 15},
        {"faux G", ascii_faux_hex_to_int("G", 1), 16},
        {"faux stops", ascii_faux_hex_to_int("1-2", 3), 1},
        {"faux char", get_faux_hex_char(36), 'g'},
        {"faux char top", get_faux_hex_char(55), 'z'},
        {"faux char over", get_faux_hex_char(56), 0},
        {"hexchar", int_to_hexchar(0x1B), 'B'},
        {"boolean", strn_boolean("4", 5, 3), TRUE},
        {"boolean low bits", strn_boolean("4", 5, 2), FALSE},
        {"boolean 16", strn_boolean("32768", 5, 16), TRUE},
        {"boolean over 32", strn_boolean("1", 5, 33), FALSE},
        {"roundup 5", binary_roundup(5), 8},
        {"roundup 0", binary_roundup(0), 1},
        {"roundup 8", binary_roundup(8), 8},
        {"roundup 2^31", binary_roundup(0x80000000u), 0x80000000u},
        {"roundup over", binary_roundup(0x80000001u), 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.got, c.want) << c.what;

    for (WORD v = 0; v < 56; v++) {
        char digit = get_faux_hex_char(v);
        EXPECT_EQ(ascii_faux_hex_to_int(&digit, 1), v);
    }

    DWORD value = 0;
    EXPECT_FALSE(ascii_hex_to_long2("12G", 3, &value));
    EXPECT_EQ(value, 0x12u);
    EXPECT_TRUE(ascii_hex_to_long2("12G", 2, &value));
    EXPECT_TRUE(ascii_hex_to_long2("", 3, &value));

    EXPECT_STREQ(strip_lzero("0042", 81), "42");
    EXPECT_STREQ(strip_lzero("000", 81), "0");
    EXPECT_STREQ(strip_lzero("0042", 2), "042");
}

} // namespace
