// TSL frames checked against the published layouts, byte by byte.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "writers/tsl/tslfmt.h"

namespace {

using Bytes = std::vector<BYTE>;

Bytes spaces(size_t n) {
    return Bytes(n, 0x20);
}
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The frame an encoder wrote over a fresh buffer holding text.
template <typename Encode> Bytes frame_of(const std::string &text, Encode encode) {
    char buffer[TSL_RENDER_TEXT_SIZE] = {};
    std::memcpy(buffer, text.data(), std::min(text.size(), sizeof buffer - 1));
    WORD length = encode(buffer);
    return Bytes(buffer, buffer + length);
}

struct FrameCase {
    const char *what;
    Bytes got;
    Bytes want;
};

TEST(TslFrame, FramesMatchThePublishedLayouts) {
    const Bytes cam1 = {0x43, 0x41, 0x4D, 0x20, 0x31};
    auto form3 = [](BYTE id, BYTE tb, BYTE tb1, BYTE tb2, WORD justify, WORD version) {
        return [=](char *t) { return tsl_form_cmd3(id, t, tb, tb1, tb2, justify, version); };
    };
    const FrameCase cases[] = {
        {"4.0 address 5", frame_of("CAM 1", form3(5, 0, 0, 0, 0, 4)),
         cat({{0x85, 0x30}, cam1, spaces(11), {0x49, 0x02, 0x00, 0x00}})},
        {"3.1 is the first 18 bytes", frame_of("CAM 1", form3(5, 0, 0, 0, 0, 3)),
         cat({{0x85, 0x30}, cam1, spaces(11)})},
        {"colour byte in xdata1, checksum unchanged", frame_of("CAM 1", form3(5, 0, 0x27, 0, 0, 4)),
         cat({{0x85, 0x30}, cam1, spaces(11), {0x49, 0x02, 0x27, 0x00}})},
        {"tally nibble in control", frame_of("", form3(1, 0x35, 0, 0, 0, 3)),
         cat({{0x81, 0x35}, spaces(16)})},
        {"centred: 5 leading spaces", frame_of("CAM 1", form3(5, 0, 0, 0, 2, 3)),
         cat({{0x85, 0x30}, spaces(5), cam1, spaces(6)})},
        {"centred 3.1 serial: 6 leading spaces",
         frame_of("CAM 1", [](char *t) { return tsl_frame31(5, t, 0, 2); }),
         cat({{0x85, 0x30}, spaces(6), cam1, spaces(5)})},
        {"centring ignores trailing spaces", frame_of("AB  ", form3(0, 0, 0, 0, 2, 3)),
         cat({{0x80, 0x30}, spaces(7), {0x41, 0x42}, spaces(7)})},
        {"centred 16 characters keep 15", frame_of("ABCDEFGHIJKLMNOP", form3(0, 0, 0, 0, 2, 3)),
         cat({{0x80, 0x30},
              Bytes{'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O'},
              spaces(1)})},
        {"long text keeps 16", frame_of("ABCDEFGHIJKLMNOPQRS", form3(0, 0, 0, 0, 0, 3)),
         cat({{0x80, 0x30},
              Bytes{'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O',
                    'P'}})},
        {"bytes outside 0x20-0x7E go out as ?",
         frame_of("\xC3\xA9\x01\x7F"
                  "A",
                  form3(2, 0, 0, 0, 0, 3)),
         cat({{0x82, 0x30}, {'?', '?', '?', '?', 'A'}, spaces(11)})},
        {"explicit address 127", frame_of("", form3(127, 0, 0, 0, 0, 4)),
         cat({{0xFF, 0x30}, spaces(16), {0x51, 0x02, 0x00, 0x00}})},
        {"5.0 index 5 colour 0x27",
         frame_of("CAM 1", [](char *t) { return tsl5_form_cmd3(5, t, 0, 0x27, 0); }),
         cat({{0x0F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x00, 0xE7, 0x00, 0x05, 0x00}, cam1})},
        {"5.0 index 300",
         frame_of("", [](char *t) { return tsl5_form_cmd3(300, t, 0, 0, 0); }),
         {0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2C, 0x01, 0xC0, 0x00, 0x00, 0x00}},
        {"5.0 keeps its bytes",
         frame_of("\xC3\xA9", [](char *t) { return tsl5_form_cmd3(1, t, 0, 0, 0); }),
         {0x0C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0xC0, 0x00, 0x02, 0x00, 0xC3, 0xA9}},
        {"5.0 wrapped, DLE doubled",
         frame_of("A", [](char *t) { return tsl5c_form_cmd3(254, t, 0, 0, 0, TSL5_USE_WRAPPER); }),
         {0xFE, 0x02, 0x0B, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFE, 0xFE, 0x00, 0xC0, 0x00, 0x01, 0x00,
          0x41}},
        {"5.0 reset packet",
         frame_of("", [](char *t) { return tsl5c_form_cmd3(127, t, 0, 0, 0, 0); }),
         {0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x7F, 0x00, 0xC0, 0x00, 0x00, 0x00}},
    };
    for (const FrameCase &c : cases)
        EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(TslFrame, ChecksumMakesTheHeaderAndTextAMultipleOf128) {
    for (const char *text : {"", "CAM 1", "~~~~~~~~~~~~~~~~", "Studio 4 Camera"}) {
        for (BYTE id : {0, 5, 126}) {
            char buffer[TSL_FRAME_BUFFER_SIZE] = {};
            std::strncpy(buffer, text, sizeof buffer - 1);
            ASSERT_EQ(tsl_form_cmd3(id, buffer, 0x0F, 0, 0, 0, 4), 22);
            unsigned sum = 0;
            for (int i = 0; i < 19; i++)
                sum += static_cast<BYTE>(buffer[i]);
            EXPECT_EQ(sum % 128, 0u) << text << " id " << int(id);
        }
    }
}

TEST(TslFrame, LimitsOfTextAndAddress) {
    std::string seventy(70, 'x');
    Bytes packet = frame_of(seventy, [](char *t) { return tsl5_form_cmd3(9, t, 0, 0, 0); });
    ASSERT_EQ(packet.size(), 12u + 64u);
    EXPECT_EQ(packet[0], 74);
    EXPECT_EQ(packet[10], 64);

    char buffer[TSL_FRAME_BUFFER_SIZE] = "CAM";
    EXPECT_EQ(tsl5_form_cmd3(0xFFFF, buffer, 0, 0, 0), 0);
    EXPECT_EQ(buffer[0], '\0');
    std::strcpy(buffer, "CAM");
    EXPECT_EQ(tsl_form_cmd3(128, buffer, 0, 0, 0, 0, 4), 0);
    EXPECT_EQ(buffer[0], '\0');
    std::strcpy(buffer, "CAM");
    EXPECT_EQ(tsl_frame31(127, buffer, 0, 0), 0);
    EXPECT_EQ(buffer[0], '\0');

    // A wrapped packet whose every byte is a DLE still fits the documented room.
    std::string dles(64, '\xFE');
    Bytes wrapped = frame_of(
        dles, [](char *t) { return tsl5c_form_cmd3(0xFEFE, t, 0, 0x3E, 0, TSL5_USE_WRAPPER); });
    EXPECT_LE(wrapped.size(), TSL5_WRAPPED_MAX);
    EXPECT_EQ(wrapped.size(), 2u + 12u + 64u + 2u + 1u + 64u); // index, control, text doubled
}

} // namespace
