// CRC-16/ARC over arrays, pieces and single bytes, and the ring-buffer copies and comparison
// across the wrap, with their refusals of bad positions and lengths.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/crc.h"
#include "util/ring.h"

using namespace std::string_literals;

namespace {

struct CrcCase {
    std::string data;
    WORD crc;
};

TEST(Crc, ArcValueInOneCallInPiecesAndByteByByte) {
    const CrcCase cases[] = {
        {"123456789", 0xBB3D},
        {"", 0},
        {"A", 0x30C0},
        {"\xFF\xFF\xFF\xFF", 0x9401},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.data);
        auto *bytes = reinterpret_cast<const BYTE *>(c.data.data());
        auto length = static_cast<int32_t>(c.data.size());
        EXPECT_EQ(calculate_array_CRC(bytes, length), c.crc);
        for (int32_t split = 0; split <= length; split++) {
            WORD crc = calculate_array_CRC2(bytes, split, 0);
            EXPECT_EQ(calculate_array_CRC2(bytes + split, length - split, crc), c.crc) << split;
        }
        WORD crc = 0;
        for (BYTE b : c.data)
            crc = calculate_CRC(b, crc);
        EXPECT_EQ(crc, c.crc);
    }
}

TEST(Crc, NegativeLengthIsReportedAndLeavesTheCrc) {
    const BYTE data[] = {1, 2, 3};
    testing::internal::CaptureStdout();
    EXPECT_EQ(calculate_array_CRC2(data, -1, 0x1234), 0x1234);
    EXPECT_EQ(calculate_array_CRC(data, -5), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("CRC of negative length -1"), std::string::npos) << out;
    EXPECT_NE(out.find("CRC of negative length -5"), std::string::npos) << out;
}

enum class RingOp { Write, Read, ReadChecked, ReadText, Compare };

constexpr int RING_SIZE = 16;
constexpr int GUARD = 4;
const std::string OUT_OF_RING = "\nrb_memcpy: ring buffer memory area - out of ring buffer!";

struct RingCase {
    const char *name;
    RingOp op;
    std::string ring; // the 16 bytes before the call
    int pos;          // *pos, or the compared area's offset in the ring
    std::string data; // bytes written, or the array compared
    int length;
    int result;
    std::string out; // the ring after a write, the bytes or text read
    int pos_after;
    std::string printed;
};

TEST(Ring, CopiesTextsAndComparisonsAcrossTheWrap) {
    const std::string blank(RING_SIZE, '-');
    const RingCase cases[] = {
        {"write wraps", RingOp::Write, blank, RING_SIZE - 4, "0123456789", 10, 10,
         "456789------0123", 6, ""},
        {"read checked", RingOp::ReadChecked, "\xFF\x42------------\x41\x80"s, 14, "", 4, 4, "A..B",
         2, ""},
        {"read raw", RingOp::Read, "\xFF\x42------------\x41\x80"s, 14, "", 4, 4,
         "\x41\x80\xFF\x42", 2, ""},
        {"read to last byte", RingOp::Read, "abcdefghijklmnop", 0, "", 16, 16, "abcdefghijklmnop",
         0, ""},
        {"text wraps", RingOp::ReadText, "LLO\0----------HE"s, 14, "", 10, 5, "HELLO", 4, ""},
        {"text cut", RingOp::ReadText, "LLO\0----------HE"s, 14, "", 3, 3, "HEL", 2, ""},
        {"compare differs", RingOp::Compare, "C-------------AB", 14, "ABD", 3, -1, "", 0, ""},
        {"compare equal", RingOp::Compare, "C-------------AB", 14, "ABD", 2, 0, "", 0, ""},
        {"compare signed", RingOp::Compare, "\x80---------------"s, 0, "\x01", 1, -129, "", 0, ""},
        {"write before ring", RingOp::Write, blank, -1, "xy", 2, -1, blank, -1, OUT_OF_RING},
        {"read past ring", RingOp::Read, blank, RING_SIZE, "", 2, -1, "", RING_SIZE, OUT_OF_RING},
        {"read nothing", RingOp::Read, blank, 3, "", 0, 0, "", 3, ""},
        {"text no room", RingOp::ReadText, blank, 3, "", 0, 0, "", 3,
         "\nrb_strncopy: zero-length destination buffer"},
        {"text past ring", RingOp::ReadText, blank, RING_SIZE, "", 4, 0, "", RING_SIZE,
         "\nrb_strncopy: ring buffer memory area - out of ring buffer!"},
        {"compare before ring", RingOp::Compare, blank, -1, "--", 2, -1, "", 0,
         "\nrb_memcmp: ring buffer memory area - out of ring buffer!"},
        {"compare nothing", RingOp::Compare, blank, 0, "--", 0, 0, "", 0, "\nrb_memcmp: 0 length!"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.ring.size(), size_t{RING_SIZE});
        // Guard bytes on both sides catch a step off either end of the ring.
        std::string storage = std::string(GUARD, '#') + c.ring + std::string(GUARD, '#');
        char *ring = storage.data() + GUARD;
        std::vector<char> out(c.length > 0 ? c.length + 1 : 1, '?');
        int pos = c.pos;
        int result = 0;
        testing::internal::CaptureStdout();
        switch (c.op) {
        case RingOp::Write:
            result = rb_dst_memcpy(c.data.data(), c.length, ring, &pos, RING_SIZE);
            break;
        case RingOp::Read:
        case RingOp::ReadChecked:
            result = rb_src_memcpy(out.data(), c.length, ring, &pos, RING_SIZE,
                                   c.op == RingOp::ReadChecked);
            break;
        case RingOp::ReadText:
            result = rb_src_strncopy(out.data(), c.length, ring, &pos, RING_SIZE);
            break;
        case RingOp::Compare:
            result = rb_memcmp(ring + c.pos, c.data.data(), c.length, ring, RING_SIZE);
            break;
        }
        // The plain print ends every message with a newline of its own.
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  c.printed.empty() ? "" : c.printed + "\n");
        EXPECT_EQ(result, c.result);
        if (c.op != RingOp::Compare) {
            EXPECT_EQ(pos, c.pos_after);
        }
        EXPECT_EQ(storage.substr(GUARD, RING_SIZE), c.op == RingOp::Write ? c.out : c.ring);
        EXPECT_EQ(storage.substr(0, GUARD) + storage.substr(GUARD + RING_SIZE), "########");
        if (c.op == RingOp::ReadText && result > 0) {
            EXPECT_STREQ(out.data(), c.out.c_str());
        } else if (c.op == RingOp::Read || c.op == RingOp::ReadChecked) {
            EXPECT_EQ(std::string(out.data(), result > 0 ? result : 0), c.out);
        }
    }
}

TEST(Ring, TextIntoNullDestinationIsRefused) {
    const char ring[RING_SIZE] = "abc";
    int pos = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(rb_src_strncopy(nullptr, 4, ring, &pos, RING_SIZE), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nrb_strncopy: null destination buffer\n");
    EXPECT_EQ(pos, 0);
}

// A record written in pieces through one position reads back whole through another,
// wherever the wrap falls.
TEST(Ring, RecordInPiecesSurvivesEveryWrapPoint) {
    const char header[4] = {'H', 'D', 'R', 0};
    const char body[] = "body text";
    for (int start = 0; start < RING_SIZE; start++) {
        char ring[RING_SIZE] = {};
        int wpos = start, rpos = start;
        rb_dst_memcpy(header, 4, ring, &wpos, RING_SIZE);
        rb_dst_memcpy(body, sizeof body, ring, &wpos, RING_SIZE);
        char hdr[4], text[32];
        EXPECT_EQ(rb_src_memcpy(hdr, 4, ring, &rpos, RING_SIZE, FALSE), 4);
        EXPECT_EQ(rb_src_strncopy(text, 31, ring, &rpos, RING_SIZE), 9);
        EXPECT_EQ(std::string(hdr, 4), std::string(header, 4)) << start;
        EXPECT_STREQ(text, body);
        EXPECT_EQ(rpos, wpos) << start;
    }
}

} // namespace
