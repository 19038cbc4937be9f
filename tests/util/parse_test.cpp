// The parsers: resource and level names, file names and paths, IP addresses and port
// suffixes, bit lists and their round trip, fields and tokens, date and time texts, and the
// bounded scanner with its reports.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>

#include "log/logger.h"
#include "port/win32.h"
#include "support/runtime.h"
#include "util/parse.h"

namespace {

using namespace std::string_literals;

using zeb_test::output_of;
using zeb_test::start_runtime;

bool contains(const std::string &text, const char *part) {
    return text.find(part) != std::string::npos;
}

TEST(Parse, ResourceNames) {
    struct Case {
        const char *src;
        int16_t size;
        WORD device_result;
        const char *device;
        WORD io_result;
        const char *io;
        WORD names_result;
    } cases[] = {
        {"CAM:A::IN1", 16, 6, "CAM:A", 3, "IN1", 11},
        {"CAM:A", 16, 0, "CAM:A", 0, "", 0},         // no pair of colons
        {"RTR::", 16, 4, "RTR", 0, "", 6},           // empty item
        {"R:::X", 16, 2, "R", 2, ":X", 6},           // the first pair separates
        {"ROUTER::INPUT", 4, 0, "ROU", 4, "INP", 0}, // device does not fit
        {"RTR::INPUT", 4, 4, "RTR", 4, "INP", 9},    // item cut: stopped at 8
    };
    for (const Case &c : cases) {
        char dev[32], io[32];
        EXPECT_EQ(_extract_resource_device(dev, c.src, c.size), c.device_result) << c.src;
        EXPECT_STREQ(dev, c.device);
        EXPECT_EQ(extract_resource_device(dev, c.src, c.size), c.device_result != 0);
        memset(io, '#', sizeof io);
        EXPECT_EQ(extract_resource_IO(io, c.src, c.size), c.io_result) << c.src;
        EXPECT_STREQ(io, c.io);
        EXPECT_EQ(extract_resource_names(dev, c.size, io, c.size, c.src), c.names_result) << c.src;
    }
    char untouched[4] = "xyz";
    EXPECT_EQ(_extract_resource_device(untouched, "A::B", 0), 0);
    EXPECT_EQ(extract_resource_names(untouched, 4, untouched, 0, "A::B"), 0);
    EXPECT_STREQ(untouched, "xyz");
}

TEST(Parse, LevelNames) {
    struct StripCase {
        const char *text;
        WORD result;
        const char *after;
    } strips[] = {
        {"SDI1 [VIDEO]", 5, "SDI1 "},       {"SDI1 [ ]", 8, "SDI1 [ ]"}, // only a blank inside
        {"SDI1[A]\t\r\n", 4, "SDI1"},       {"SDI1 VIDEO]", 11, "SDI1 VIDEO]"},
        {"SDI1 [VIDEO", 11, "SDI1 [VIDEO"}, {"", 0, ""},
    };
    for (const StripCase &c : strips) {
        char buf[32];
        strncopy2(buf, c.text, sizeof buf - 1);
        EXPECT_EQ(strip_levelname(buf, static_cast<int16_t>(strlen(buf))), c.result) << c.text;
        EXPECT_STREQ(buf, c.after);
    }

    struct LevelCase {
        const char *text;
        BOOL result;
        const char *io;
        const char *level;
    } levels[] = {
        {"  SDI1  [ VIDEO ]", TRUE, "SDI1", "VIDEO"}, {"SDI1", FALSE, "SDI1", ""},
        {" SDI1 [ ] ", FALSE, "SDI1 [ ]", ""},        {"SDI1 [VIDEO", FALSE, "SDI1 [VIDEO", ""},
        {"SDI1[AES 1]", TRUE, "SDI1", "AES 1"},
    };
    for (const LevelCase &c : levels) {
        char io[32], level[32] = "old";
        EXPECT_EQ(extract_levelname(io, sizeof io, level, sizeof level, c.text), c.result)
            << c.text;
        EXPECT_STREQ(io, c.io);
        EXPECT_STREQ(level, c.level);
    }
    char io[5], level[3];
    EXPECT_TRUE(extract_levelname(io, sizeof io, level, sizeof level, "CAMERA1 [VIDEO]"));
    EXPECT_STREQ(io, "CAME");
    EXPECT_STREQ(level, "VI");
    EXPECT_FALSE(extract_levelname(io, sizeof io, nullptr, 0, " A1 [B]"));
    EXPECT_STREQ(io, "A1");
    EXPECT_TRUE(extract_levelname(nullptr, 0, level, sizeof level, "A1 [B]"));
    EXPECT_STREQ(level, "B");

    char name[8];
    EXPECT_EQ(extract_ioname(name, sizeof name, "SDI1[VIDEO]"), 4);
    EXPECT_STREQ(name, "SDI1");
}

TEST(Parse, FileNamesAndPaths) {
    struct Case {
        const char *path;
        const char *filename;
        const char *base;
        const char *folder;
    } cases[] = {
        {"../lib/core/names.txt", "names.txt", "names", "../lib/core/"},
        {"/names.txt", "/names.txt", "names", ""},
        {"names.txt", "names.txt", "names", ""},
        {"C:names.txt", "names.txt", "C:names", "C:"},
        {"C:\\x\\names.txt", "names.txt", "C:\\x\\names", "C:\\x\\"},
        {".profile", ".profile", "profile", ""},
        {"a/b.c/d", "d", "d", "a/b.c/"},
    };
    for (const Case &c : cases) {
        char buf[32];
        EXPECT_STREQ(extract_filename(c.path), c.filename) << c.path;
        EXPECT_STREQ(extract_filename2(buf, sizeof buf, c.path), c.base) << c.path;
        EXPECT_STREQ(extract_path(buf, sizeof buf, c.path), c.folder) << c.path;
    }
    char small[4];
    EXPECT_STREQ(extract_filename2(small, sizeof small, "/x/names.txt"), "nam");
    EXPECT_STREQ(extract_path(small, sizeof small, "/abc/d"), "/ab");
}

TEST(Parse, IpAddressesAndPorts) {
    struct Case {
        const char *text;
        DWORD address;
    } cases[] = {
        {"192.168.1.20", 0xC0A80114}, {"192.168.1.256", 0xFFFFFFFF},
        {"10.1", 0x0A010000},         {"", 0},
        {"1.2.3.4.99x", 0x01020304},  {"1.2.3.4x", 0xFFFFFFFF},
        {"1.2.3.-4", 0xFFFFFFFF},     {"99999999999", 0xFFFFFFFF},
    };
    for (const Case &c : cases)
        EXPECT_EQ(get_dword_ip_address(c.text), c.address) << c.text;

    char buf[16];
    EXPECT_STREQ(show_ip_address(buf, sizeof buf, 0xC0A80114), "192.168.1.20");
    EXPECT_EQ(show_ip_address2(buf, sizeof buf, 0xFFFFFFFF), 15);
    EXPECT_STREQ(buf, "255.255.255.255");

    const std::string long_suffix = ":1:" + std::string(19, '0') + "9x";
    struct PortCase {
        const char *text;
        WORD result;
        DWORD port1, port2;
    } ports[] = {
        {":5000:5001", 3, 5000, 5001},
        {"::5001", 2, 1, 5001}, // port1 keeps its default
        {":50a", 0, 50, 2},     // ports read so far stay written
        {"5000", 0, 1, 2},
        {":", 0, 1, 2},
        {":80::90", 5, 80, 90},         // a third colon goes to port2 again
        {long_suffix.c_str(), 3, 1, 9}, // 22 characters after the colon are read, no more
    };
    for (const PortCase &c : ports) {
        DWORD p1 = 1, p2 = 2;
        EXPECT_EQ(extract_ip_port(c.text, &p1, &p2), c.result) << c.text;
        EXPECT_EQ(p1, c.port1) << c.text;
        EXPECT_EQ(p2, c.port2) << c.text;
    }
    DWORD p2 = 2;
    EXPECT_EQ(extract_ip_port(":80:90", nullptr, &p2), 2);
    EXPECT_EQ(p2, 90u);
}

TEST(Parse, BitLists) {
    char buf[256];
    EXPECT_EQ(list_to_bitmap("1,3,5", 1), 0x15u);
    EXPECT_EQ(bitmap_to_list(buf, sizeof buf, 0x15, 1), 5);
    EXPECT_STREQ(buf, "1,3,5");
    EXPECT_EQ(list_to_bitmap("1 3;;5", 1), 0x15u);
    EXPECT_EQ(bitmap_to_list(buf, sizeof buf, 0, 1), 0);
    EXPECT_STREQ(buf, "");

    // Every bit, the top one included, comes back from its text.
    const DDWORD patterns[] = {~DDWORD{0}, DDWORD{1} << 63, 0x8000000000000001ull, 1};
    for (DWORD offset : {0u, 1u, 100u})
        for (DDWORD bits : patterns) {
            bitmap_to_list(buf, sizeof buf, bits, offset);
            EXPECT_EQ(list_to_bitmap(buf, offset), bits) << offset << " " << buf;
        }

    // Numbers outside offset..offset+63 are skipped with a warning; the rest still count.
    DDWORD got = 0;
    std::string out =
        output_of([&] { got = list_to_bitmap("0,2,65,99999999999999999999999,3", 1); });
    EXPECT_EQ(got, 0x6u);
    EXPECT_TRUE(contains(out, "list_to_bitmap")) << out;

    char small[6];
    memset(small, '#', sizeof small);
    out = output_of([&] { EXPECT_EQ(bitmap_to_list(small, sizeof small, 0x15, 10), 5); });
    EXPECT_STREQ(small, "10,12");
}

TEST(Parse, FieldsAndTokens) {
    struct SplitCase {
        const char *src;
        WORD n;
        WORD dstlen;
        const char *field;
    } splits[] = {
        {"a,b,c", 2, 8, "c"}, {"a,b,c", 3, 8, ""},   {"a,,c", 1, 8, ""},
        {"a,b,c", 0, 8, "a"}, {"abc,d", 0, 3, "ab"}, {"a,b", 1, 1, ""},
    };
    for (const SplitCase &c : splits) {
        char buf[8] = "old";
        EXPECT_STREQ(splitstr(c.src, buf, c.dstlen, ',', c.n), c.field) << c.src << c.n;
    }

    struct TokenCase {
        const char *src;
        LGBUFSZ dstlen;
        WORD consumed;
        const char *token;
    } tokens[] = {
        {"  abc def", 16, 5, "abc"}, {"abc", 16, 3, "abc"},
        {"abcdef gh", 4, 4, "abc"},  // cut; the next call starts after the first 4
        {"abc gh", 4, 3, "abc"},     // exactly fits: the separator is not consumed
        {"  \r\nabc", 16, 2, "old"}, // line end before a token: dst unchanged
        {"ab\rcd", 16, 2, "ab"},     {"", 16, 0, ""},
    };
    for (const TokenCase &c : tokens) {
        char buf[16] = "old";
        EXPECT_EQ(strok_parse(buf, c.dstlen, c.src, " ", " "), c.consumed) << c.src;
        EXPECT_STREQ(buf, c.token) << c.src;
    }
    EXPECT_EQ(strok_parse(nullptr, 0, ",,skip,next", ",", ","), 6);
    char buf[16];
    EXPECT_EQ(strok_parse(buf, sizeof buf, ",a;b", ",", ";"), 2);
    EXPECT_STREQ(buf, "a");
}

TEST(ParseDeathTest, TokenIntoNoRoomIsFatal) {
    // The fatal stop writes its report under the unit's folders: keep them temporary.
    char root[] = "/tmp/zebtest.XXXXXX";
    ASSERT_NE(mkdtemp(root), nullptr);
    setenv("ZEB_ROOT", root, 1);
    char buf[4];
    EXPECT_EXIT(
        {
            for (const char *sub : {"/root/ZEBSYS", "/root/ZEBRUN", "/home/ZEBLOG", "/home/ZEBCFG"})
                std::filesystem::create_directories(std::string(root) + sub);
            start_runtime();
            strok_parse(buf, 0, "abc", " ", " ");
        },
        testing::ExitedWithCode(2), "");
    std::filesystem::remove_all(root);
}

TEST(Parse, DatesAndTimes) {
    // The result is wall-clock arithmetic: the machine's zone must not enter it.
    setenv("TZ", "America/New_York", 1);
    tzset();
    struct Case {
        const char *text;
        BOOL ok;
        time_t seconds;
        WORD fields;
    } cases[] = {
        {"2020/02/29 12:00:00", TRUE, 1582977600, 0x3F},
        {"2020/03/01 00:00:00", TRUE, 1583020800, 0x3F},
        {"2019/08/12 00:00:00", TRUE, 1565568000, 0x3F},
        {"2019/03/01 00:00:00", TRUE, 1551398400, 0x3F}, // no leap day
        {"2000/03/01 00:00:00", TRUE, 951868800, 0x3F},  // 2000 is a leap year
        {"1970/01/01 00:00:00", TRUE, 0, 0x3F},
        {"12:30", TRUE, 45000, 0x06},
        {"*:*:15", TRUE, 15, 0x01},
        {"7", TRUE, 7 * 3600, 0x04},
        {"*/3/*:0:0:0", TRUE, 59 * 86400, 0x17},
        {"12:30\r\n", TRUE, 45000, 0x06},
        {"25:61:61", TRUE, 25 * 3600 + 61 * 60 + 61, 0x07}, // no range limits on times
        {"1969/01/01 00:00:00", FALSE, 0, 0},
        {"202/01/01 00:00:00", FALSE, 0, 0},
        {"2020/13/01 00:00:00", FALSE, 0, 0},
        {"2020/00/01 00:00:00", FALSE, 0, 0},
        {"2020/01/01 00:00", FALSE, 0, 0},       // five fields
        {"01/01 00:00", FALSE, 0, 0},            // four fields
        {"2020/01/01 00:00:00:00", FALSE, 0, 0}, // seven fields
        {"12:3a", FALSE, 0, 0},
        {"", FALSE, 0, 0},
        {"\r\n", FALSE, 0, 0},
        {"     2020/01/01 00:00:00     ", TRUE, 1577836800, 0x3F}, // 29 characters
        {"      2020/01/01 00:00:00     ", FALSE, 0, 0},           // 30 characters
    };
    for (const Case &c : cases) {
        time_t seconds = 99;
        WORD fields = 99;
        EXPECT_EQ(parse_date(c.text, &seconds, &fields), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(seconds, c.seconds) << c.text;
        }
        EXPECT_EQ(fields, c.fields) << c.text;
    }
}

TEST(Parse, BoundedScanner) {
    int number = -1;
    EXPECT_EQ(my_sscanf("Diagnostic=5", "Diagnostic=%d", &number), 1u);
    EXPECT_EQ(number, 5);

    char key[100], value[100];
    EXPECT_EQ(my_sscanf("key = value", "%100s=%100s", key, value), 2u);
    EXPECT_STREQ(key, "key ");
    EXPECT_STREQ(value, "value");

    DWORD hex = 0;
    EXPECT_EQ(my_sscanf("0000001A", "%08x", &hex), 1u);
    EXPECT_EQ(hex, 26u);
    DWORD a = 0, b = 0;
    EXPECT_EQ(my_sscanf("0000001A:00ffrest", "%08x:%04x%100s", &a, &b, value), 3u);
    EXPECT_EQ(b, 0xFFu);
    EXPECT_STREQ(value, "rest");

    int ip[4] = {};
    EXPECT_EQ(my_sscanf("10.0.1.200", "%d.%d.%d.%d", &ip[0], &ip[1], &ip[2], &ip[3]), 4u);
    EXPECT_EQ(ip[3], 200);
    EXPECT_EQ(my_sscanf("10.x.1.2", "%d.%d.%d.%d", &ip[0], &ip[1], &ip[2], &ip[3]), 1u);

    // A name whose buffer size is an argument; a longer text is cut and ends the scan.
    char name[4];
    number = -1;
    EXPECT_EQ(my_sscanf("AB=7", "%*s=%d", 4, name, &number), 2u);
    EXPECT_STREQ(name, "AB");
    EXPECT_EQ(number, 7);
    EXPECT_EQ(my_sscanf("ABCDE=7", "%*s=%d", 4, name, &number), 1u);
    EXPECT_STREQ(name, "ABC");

    int consumed = -1, crc = -1;
    EXPECT_EQ(my_sscanf("ThisFileCRC=1234", "ThisFileCRC=%n%d", &consumed, &crc), 2u);
    EXPECT_EQ(consumed, 12);
    EXPECT_EQ(crc, 1234);

    char c = 0;
    EXPECT_EQ(my_sscanf(" \tx", "%c", &c), 1u); // tabs are not skipped
    EXPECT_EQ(c, '\t');
    EXPECT_EQ(my_sscanf("5h", "%hd", &number), 0u); // h is an ordinary character
    EXPECT_EQ(my_sscanf("12", "%1d%d", &number, &crc), 2u);
    EXPECT_EQ(number, 1);
    EXPECT_EQ(crc, 2);
    EXPECT_EQ(my_sscanf("line\r\nnext", "%100s", value), 1u);
    EXPECT_STREQ(value, "line");
    EXPECT_EQ(my_sscanf("abc", "%100s", nullptr), 1u);

    // At the end of the source the conversions are passed over; %n still gets its own
    // pointer.
    number = crc = consumed = -1;
    EXPECT_EQ(my_sscanf("7", "%d%d%n", &number, &crc, &consumed), 2u);
    EXPECT_EQ(crc, -1);
    EXPECT_EQ(consumed, 1);

    std::string out = output_of([&] { EXPECT_EQ(my_sscanf("abc", "%s", value), 1u); });
    EXPECT_TRUE(contains(out, "my_sscanf: %s missing length")) << out;
    out = output_of([&] { EXPECT_EQ(my_sscanf("abc", "%0s", value), 1u); });
    EXPECT_TRUE(contains(out, "my_sscanf: string buffer too short")) << out;
}

// Every number from outside is read whole: a sign, junk, overflow or a value out of range is
// refused with a warning that names the setting, and the old value stays.
TEST(Parse, CheckedNumbers) {
    struct Case {
        const char *text;
        int base;
        int64_t min, max;
        bool ok;
        int64_t value;
    } cases[] = {
        {"60000", 10, 1, INT32_MAX, true, 60000},
        {" 42 \r\n", 10, 0, 100, true, 42},
        {"+7", 10, 0, 10, true, 7},
        {"-5", 10, -10, 10, true, -5},
        {"-1", 10, 1, INT32_MAX, false, 0},
        {"0", 10, 1, INT32_MAX, false, 0},
        {"2147483648", 10, 1, INT32_MAX, false, 0},
        {"2147483647", 10, 1, INT32_MAX, true, INT32_MAX},
        {"99999999999999999999999", 10, INT64_MIN, INT64_MAX, false, 0},
        {"9223372036854775807", 10, INT64_MIN, INT64_MAX, true, INT64_MAX},
        {"-9223372036854775808", 10, INT64_MIN, INT64_MAX, true, INT64_MIN},
        {"-9223372036854775809", 10, INT64_MIN, INT64_MAX, false, 0},
        {"12abc", 10, 0, 1000, false, 0},
        {"12 3", 10, 0, 1000, false, 0},
        {"1.5", 10, 0, 1000, false, 0},
        {"", 10, 0, 1000, false, 0},
        {"   ", 10, 0, 1000, false, 0},
        {"-", 10, -5, 5, false, 0},
        {"0x1F", 16, 0, 0xFFFF, true, 0x1F},
        {"ff", 16, 0, 0xFFFF, true, 0xFF},
        {"10000", 16, 0, 0xFFFF, false, 0},
        {"-1", 16, 0, 0xFFFF, false, 0},
        {"0x", 16, 0, 0xFFFF, false, 0},
        {"0x1G", 16, 0, 0xFFFF, false, 0},
        {"FFFFFFFFFFFFFFFFF", 16, 0, INT64_MAX, false, 0},
        {"0x12", 10, 0, 1000, false, 0},
    };
    for (const Case &c : cases) {
        int64_t value = -99;
        std::string out = output_of([&] {
            EXPECT_EQ(parse_number(c.text, c.base, c.min, c.max, &value, "reboot_time"), c.ok)
                << c.text;
        });
        EXPECT_EQ(value, c.ok ? c.value : -99) << c.text;
        EXPECT_EQ(contains(out, "reboot_time: number refused"), !c.ok) << c.text << out;
    }
    // Without a name the refusal is silent; a narrower type keeps its old value too.
    int64_t value = -99;
    EXPECT_EQ(output_of([&] { EXPECT_FALSE(parse_number("x", 10, 0, 9, &value, nullptr)); }), "");
    EXPECT_FALSE(parse_number(nullptr, 10, 0, 9, &value, nullptr));
    int16_t small = 3;
    EXPECT_FALSE(parse_number_as<int16_t>("40000", 10, INT16_MIN, INT16_MAX, &small, nullptr));
    EXPECT_EQ(small, 3);
    EXPECT_TRUE(parse_number_as<int16_t>("-300", 10, INT16_MIN, INT16_MAX, &small, nullptr));
    EXPECT_EQ(small, -300);
}

} // namespace
