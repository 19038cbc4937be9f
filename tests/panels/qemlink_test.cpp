// What the unit sends to a panel, byte for byte: run-coded images, colours in both depths,
// frames and their length field, the invitation datagram.
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "panels/qem.h"

namespace {

std::vector<BYTE> encode(const BYTE *image) {
    BYTE out[600];
    size_t n = qem_encode_image(image, out, sizeof out);
    return std::vector<BYTE>(out, out + n);
}

TEST(QemLink, ImageRuns) {
    BYTE blank[256] = {};
    std::vector<BYTE> b = encode(blank);
    ASSERT_EQ(b.size(), 1u + 64 * 6);
    EXPECT_EQ(b[0], 0xC0);
    for (int r = 0; r < 64; r++) {
        const BYTE *run = b.data() + 1 + r * 6;
        EXPECT_EQ(run[0], r * 4);
        EXPECT_EQ(run[1], 3);
        EXPECT_EQ(run[5], 0); // end of run
    }
    BYTE one[256] = {};
    one[100] = 0xFF;
    b = encode(one);
    EXPECT_EQ(b[0], 0xC0);
    // 25 runs of three zeros (0 to 96), then the run at 100.
    const BYTE *run = b.data() + 1 + 25 * 6;
    const BYTE expect[] = {100, 4, 0xFF, 0, 0, 0, 0};
    EXPECT_EQ(memcmp(run, expect, sizeof expect), 0);
    EXPECT_EQ(run[7], 105);
    BYTE full[256];
    memset(full, 0xFF, sizeof full);
    b = encode(full);
    ASSERT_EQ(b.size(), 1u + 276);
    EXPECT_EQ(b[0], 0x81);
    int chunks = 0;
    for (size_t i = 2; b[i] != 0; i += 1 + b[i])
        chunks++;
    EXPECT_EQ(chunks, 18);
}

TEST(QemLink, ColourDepths) {
    struct {
        BYTE depth;
        BYTE r, g, b;
    } cases[] = {{255, 0xFF, 0x80, 0x00}, {0, 0x7F, 0x40, 0x00}, {127, 0x7F, 0x40, 0x00}};
    for (auto c : cases) {
        BYTE out[3];
        qem_color_bytes(0xFF8000, c.depth, out);
        EXPECT_EQ(out[0], c.r);
        EXPECT_EQ(out[1], c.g);
        EXPECT_EQ(out[2], c.b);
    }
}

TEST(QemLink, MessagesNeverPassTheFrame) {
    auto lp = std::make_unique<QEM_PORT>();
    memset(lp.get(), 0, sizeof(QEM_PORT));
    lp->txlength[0] = QEM_TX_SIZE - 100;
    BYTE blank[256] = {};
    // A blank image takes 390 bytes: refused whole, nothing written.
    EXPECT_FALSE(qem_msg_image(lp.get(), 0, 0, 0, blank));
    EXPECT_EQ(lp->txlength[0], QEM_TX_SIZE - 100);
    lp->txlength[0] = QEM_TX_SIZE - 9;
    EXPECT_FALSE(qem_msg_color(lp.get(), 0, 0, 0, 0, 0xFFFFFF));
    lp->txlength[0] = QEM_TX_HEADER;
    lp->sync_timer = 1000;
    EXPECT_TRUE(qem_msg_color(lp.get(), 0, 3, 20, 0x102, 0xFF8000));
    const BYTE expect[] = {0x83, 3, 0xFC, 0x03, 1, 0x02, 0x01, 0x7F, 0x40, 0x00};
    EXPECT_EQ(memcmp(lp->txbuffer[0] + 5, expect, sizeof expect), 0);
    EXPECT_EQ(lp->txlength[0], 15);
}

TEST(QemLink, InvitationDatagram) {
    BYTE image[256] = {};
    BYTE d[1000];
    size_t n = qem_build_invitation(d, sizeof d, 7, 0x0A000205, image);
    ASSERT_EQ(n, 2u + 16 + 10 + 5 + 1 + 64 * 6);
    EXPECT_EQ(d[0] | (d[1] << 8), static_cast<int>(n - 2));
    const BYTE net[] = {0xA2, 7, 0, 0, 10, 0, 2, 5, 255, 255, 255, 0, 10, 0, 2, 1};
    EXPECT_EQ(memcmp(d + 2, net, sizeof net), 0);
    const BYTE colour[] = {0x83, 7, 0, 0, 1, 0, 0, 127, 127, 127};
    EXPECT_EQ(memcmp(d + 18, colour, sizeof colour), 0);
    EXPECT_EQ(d[28], 0x82);
    EXPECT_EQ(d[29], 7);
    EXPECT_EQ(d[33], 0xC0);
    EXPECT_LE(n, 419u);
}

} // namespace
