// The line-21 decoder's memory image: the message windows of requests, storing completed
// messages (fixed ones and XDS packets), the bytes by address and the request texts.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gpi/line21/ln21.h"

namespace {

struct Ln21Image : ::testing::Test {
    LN21_DEVICE_CTRL image = {};
    BOOL store(DWORD address, std::vector<BYTE> data) {
        return ln21_store_message(&image, address, static_cast<WORD>(data.size()), FALSE,
                                  data.data());
    }
    std::string text(DWORD location, WORD length, WORD format, WORD size = 64) {
        char buffer[128];
        memset(buffer, 'x', sizeof buffer);
        ln21rdr_get_request_data(&image, buffer, size, location, length, format);
        return buffer;
    }
};

TEST_F(Ln21Image, RequestWindowsSkipTheGaps) {
    struct Case {
        DWORD location;
        WORD length;
        int32_t start, end;
    } cases[] = {
        {0x2E, 18, 7, 8},       // 0x2E-0x36 is no message's: messages 7 and 8
        {0x2E, 8, 7, 6},        // wholly in that gap: empty
        {0x40, 0x10, 9, 8},     // wholly in the gap before the name: empty
        {0x1000, 0x40, 14, 15}, // channel 0, class 0, types 0 and 1
        {0x00, 1, 0, 0},        {0x4400, 0x100, 166, 173},
    };
    for (const Case &c : cases) {
        int32_t s0, e0, s1, e1;
        set_msg_no(c.location, &s0, &e0);
        set_msg_no(c.location + c.length - 1, &s1, &e1);
        EXPECT_EQ(s0, c.start) << std::hex << c.location;
        EXPECT_EQ(e1, c.end) << std::hex << c.location;
    }
    EXPECT_EQ(start_message_location[XDS_START_MSG_NO + 40 + 8 + 1].start, 0x2120u);
}

TEST_F(Ln21Image, PacketsAreStoredOnceAndRefusedWhenBad) {
    // Class 0 type 4 at 0x1080: two data bytes stored, one refused.
    EXPECT_TRUE(store(0x1080, {2, 0x41, 0x42}));
    EXPECT_FALSE(store(0x1080, {2, 0x41, 0x42})); // unchanged: no evaluation
    EXPECT_FALSE(store(0x1080, {1, 0x41}));
    EXPECT_EQ(image.xds_data[0].packet[0][4][0], 2);
    EXPECT_TRUE(store(0x1060, {3, 1, 2, 3}));
    EXPECT_TRUE(store(0x1060, {2, 1, 2})); // a changed length always changes
    EXPECT_EQ(image.xds_data[0].packet[0][3][3], 0);
    EXPECT_FALSE(store(0x2700, {1, 9})); // no XDS address
    EXPECT_FALSE(store(0x1060, std::vector<BYTE>(33, 1)));
    EXPECT_FALSE(ln21_store_message(&image, 0x80, 4, TRUE, reinterpret_cast<const BYTE *>("ABCD")));
    // A fixed message never writes past its field.
    EXPECT_TRUE(store(0x2C, {7, 8, 9, 10}));
    EXPECT_EQ(image.number_input, 7);
    EXPECT_EQ(image.device_error, 0);
}

TEST_F(Ln21Image, RequestTexts) {
    EXPECT_EQ(text(0x80, 16, 2), ""); // never read
    store(0x80, {'S', 'T', 'U', 'D', 'I', 'O', ' ', '1', 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(text(0x80, 8, 2), "STUDIO 1");
    EXPECT_EQ(text(0x80, 9, 2), "STUDIO 1.");
    EXPECT_EQ(text(0x80, 2, 1), "5354");
    EXPECT_EQ(text(0x80, 2, 0, 7), "083084");
    EXPECT_EQ(text(0x80, 2, 0, 6), "083");
    EXPECT_EQ(text(0x80, 2, 3), "");
    EXPECT_EQ(text(0x80, 8, 2, 4), "STU");
    // A packet never read answers nothing though another of the device was.
    store(0x1080, {2, 0x41, 0x42});
    EXPECT_EQ(text(0x1080, 2, 1), "4142");
    EXPECT_EQ(text(0x10A0, 2, 1), "");
    BYTE received = 1;
    EXPECT_EQ(get_one_byte_data(&received, &image, 0x2700), 0);
    EXPECT_EQ(received, 1); // no message: the flag is left
}

} // namespace
