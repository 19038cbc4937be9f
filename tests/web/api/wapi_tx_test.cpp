// The transmit rings: an element's bytes and counts, the fullest ring that still takes a
// message and the refusal one byte past it, elements that wrap at the buffer's end, the
// order of takes, clearing with and without a report, and the type of the last put.
#include "web/api/wapi_tx.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "exec/report.h"
#include "support/runtime.h"

using namespace zeb_test;

namespace {

std::vector<std::string> taken; // payloads the transmit function was handed, in order

BOOL record_take(WORD, const BYTE *ring, int length, int *pos, int size, BOOL) {
    std::string payload;
    for (int i = 0; i < length; i++) {
        payload += static_cast<char>(ring[*pos]);
        *pos = (*pos + 1) % size;
    }
    taken.push_back(payload);
    return TRUE;
}

class Rings : public testing::Test {
protected:
    void SetUp() override {
        start_runtime();
        wapi_ringbuffer_init();
        taken.clear();
        for (WORD r = 0; r < WAPI_RB_COUNT; r++)
            output_of([r] { wapi_ringbuffer_clear(r); });
    }
    const WAPI_RB &ring(WORD r = WAPI_RBUSER_TX) { return wapi_ringbuffer_ctrl[r]; }
};

size_t count(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

std::string message(size_t n, char fill = 'm') {
    std::string m(n, fill);
    m[0] = 'W';
    m[n - 1] = '\x03';
    return m;
}

} // namespace

TEST_F(Rings, OneElementCountsItsHeaderAndTakesOutWhole) {
    std::string m = message(100);
    wapi_ringbuffer_buffer_put(WAPI_RBUSER_TX, m.data(), m.size());
    EXPECT_EQ(ring().count, 104);
    EXPECT_EQ(ring().put, 104u);
    EXPECT_TRUE(wapi_ringbuffer_data_get(WAPI_RBUSER_TX, record_take, FALSE));
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0], m);
    EXPECT_EQ(ring().get, 104u);
    EXPECT_EQ(ring().count, 0);
    EXPECT_FALSE(wapi_ringbuffer_data_get(WAPI_RBUSER_TX, record_take, FALSE));
}

// Into an empty ring, 65531 bytes (65535 with the header) fit; one more is refused and the
// ring keeps what it held.
TEST_F(Rings, TheFullestMessageFitsAndOneByteMoreIsRefusedWithTheRingUnchanged) {
    struct Case {
        size_t length;
        bool fits;
    };
    for (Case c : {Case{65531, true}, Case{65532, false}, Case{70000, false}}) {
        SCOPED_TRACE(c.length);
        output_of([] { wapi_ringbuffer_clear(WAPI_RBUSER_TX); });
        std::string m = message(c.length);
        std::string out =
            output_of([&] { wapi_ringbuffer_buffer_put(WAPI_RBUSER_TX, m.data(), m.size()); });
        EXPECT_EQ(out.find("WAPI_TX overrun (1) ") != std::string::npos, !c.fits) << out;
        EXPECT_EQ(ring().count, c.fits ? static_cast<int32_t>(c.length + 4) : 0);
        EXPECT_EQ(ring().put, c.fits ? static_cast<DWORD>(c.length + 4) : 0u);
    }
    // A refused put leaves the elements already there.
    output_of([] { wapi_ringbuffer_clear(WAPI_RBUSER_TX); });
    std::string small = message(10), big = message(65530);
    wapi_ringbuffer_buffer_put(WAPI_RBUSER_TX, small.data(), small.size());
    output_of([&] { wapi_ringbuffer_buffer_put(WAPI_RBUSER_TX, big.data(), big.size()); });
    EXPECT_EQ(ring().count, 14);
    EXPECT_TRUE(wapi_ringbuffer_data_get(WAPI_RBUSER_TX, record_take, FALSE));
    EXPECT_EQ(taken, std::vector<std::string>{small});
}

// Elements whose header, or payload, crosses the buffer's end come back whole and in order.
TEST_F(Rings, ElementsThatWrapComeBackWholeInOrder) {
    for (DWORD header_offset : {65534u, 65536u - 4u, 65536u - 40u}) {
        SCOPED_TRACE(header_offset);
        output_of([] { wapi_ringbuffer_clear(WAPI_RBUSER_LV); });
        taken.clear();
        // Move the positions near the end with one element put and taken.
        std::string filler = message(header_offset - 4);
        wapi_ringbuffer_buffer_put(WAPI_RBUSER_LV, filler.data(), filler.size());
        ASSERT_TRUE(wapi_ringbuffer_data_get(WAPI_RBUSER_LV, record_take, FALSE));
        std::string a = message(100, 'a'), b = message(7, 'b');
        wapi_ringbuffer_buffer_put2(1, WAPI_RBUSER_LV, a.data(), a.size());
        wapi_ringbuffer_buffer_put2(1, WAPI_RBUSER_LV, b.data(), b.size());
        ASSERT_TRUE(wapi_ringbuffer_data_get(WAPI_RBUSER_LV, record_take, FALSE));
        ASSERT_TRUE(wapi_ringbuffer_data_get(WAPI_RBUSER_LV, record_take, FALSE));
        EXPECT_FALSE(wapi_ringbuffer_data_get(WAPI_RBUSER_LV, record_take, FALSE));
        EXPECT_EQ(taken, (std::vector<std::string>{filler, a, b}));
        EXPECT_EQ(ring(WAPI_RBUSER_LV).count, 0);
        EXPECT_EQ(ring(WAPI_RBUSER_LV).get, (header_offset + 104 + 11) % WAPI_RB_LENGTH);
    }
}

TEST_F(Rings, ClearingReportsOnlyARingThatHeldSomething) {
    EXPECT_EQ(output_of([] { wapi_ringbuffer_clear(WAPI_RBUSER_TX); }).find("ringbuffer reset"),
              std::string::npos);
    std::string m = message(20);
    wapi_ringbuffer_buffer_put(WAPI_RBUSER_TX, m.data(), m.size());
    std::string out = output_of([] { wapi_ringbuffer_clear(WAPI_RBUSER_TX); });
    EXPECT_NE(out.find("ringbuffer reset "), std::string::npos) << out;
    EXPECT_EQ(ring().count, 0);
    EXPECT_EQ(ring().put, 0u);
    EXPECT_EQ(ring().get, 0u);
}

TEST_F(Rings, ALivePutGivesItsRingTypeOne) {
    std::string m = message(12);
    wapi_ringbuffer_buffer_put2(1, WAPI_RBUSER_LV, m.data(), m.size());
    EXPECT_EQ(wapi_ringbuffer_get_type(WAPI_RBUSER_LV), 1);
    EXPECT_EQ(wapi_ringbuffer_get_type(WAPI_RBUSER_TX), 0);
}

// The raw take: every pending byte, bit-7 bytes as '.', the ring then empty.
TEST_F(Rings, TakingEverythingGivesTheRawBytesWithHighBytesAsDots) {
    std::string raw = "ab\xe9z";
    EXPECT_EQ(wapi_ringbuffer_data_put(WAPI_RBUSER_RX, raw.data(), raw.size()), 4u);
    char out[8] = {};
    DWORD length = 0;
    EXPECT_EQ(wapi_ringbuffer_data_get2(WAPI_RBUSER_RX, out, sizeof out, &length), 4u);
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(std::string(out, 4), "ab.z");
    EXPECT_EQ(ring(WAPI_RBUSER_RX).count, 0);
}

// A page whose messages fill the ring: past half full it is refused, with one warning, while
// another page's messages and the unit's own still go in; once the ring has room below half
// again, the first page's messages are taken again.
TEST_F(Rings, OnePageHoldsABoundedShareOfAFillingRing) {
    std::string m = message(500, 'a'), other = message(300, 'b'), unit = message(200, 'u');
    const int half = static_cast<int>(WAPI_RB_LENGTH / 2 / 504); // of the page's elements
    std::string out = output_of([&] {
        int put = 0;
        for (int i = 0; i < 200; i++)
            put += wapi_ringbuffer_sender_put(3, WAPI_RBUSER_TX, m.data(), m.size());
        // It filled half the ring, far more than its share already.
        EXPECT_EQ(put, half);
        EXPECT_TRUE(wapi_ringbuffer_sender_put(5, WAPI_RBUSER_TX, other.data(), other.size()));
        wapi_ringbuffer_buffer_put(WAPI_RBUSER_TX, unit.data(), unit.size());
    });
    EXPECT_EQ(count(out, "Web: messages of page 3 refused while the web's ring is past half full"),
              1u)
        << out;
    EXPECT_EQ(out.find("overrun"), std::string::npos) << out;
    EXPECT_EQ(ring().count, half * 504 + 304 + 204);
    while (static_cast<DWORD>(ring().count) + 504 > WAPI_RB_LENGTH / 2)
        ASSERT_TRUE(wapi_ringbuffer_data_get(WAPI_RBUSER_TX, record_take, FALSE));
    EXPECT_TRUE(wapi_ringbuffer_sender_put(3, WAPI_RBUSER_TX, m.data(), m.size()));
    // Everything comes out in order, the other page's and the unit's messages among it.
    while (wapi_ringbuffer_data_get(WAPI_RBUSER_TX, record_take, FALSE)) {
    }
    EXPECT_EQ(ring().count, 0);
    EXPECT_EQ(std::count(taken.begin(), taken.end(), other), 1);
    EXPECT_EQ(std::count(taken.begin(), taken.end(), unit), 1);
    EXPECT_EQ(taken.size(), static_cast<size_t>(half + 3));
}

// A full ring is what clients cause: its report is a warning, and a flood of refused messages
// writes its counts line once per report interval, not once per message.
TEST_F(Rings, AFullRingWarnsAndItsCountsLineKeepsToTheReports) {
    std::string big = message(60000), m = message(6000);
    wapi_ringbuffer_buffer_put(WAPI_RBUSER_TX, big.data(), big.size());
    DWORD interval = error_repeat_interval;
    error_repeat_interval = 60000; // the whole flood falls in one interval
    std::string out = output_of([&] {
        for (int i = 0; i < 500; i++)
            wapi_ringbuffer_buffer_put(WAPI_RBUSER_TX, m.data(), m.size());
    });
    error_repeat_interval = interval;
    EXPECT_NE(out.find("WARNING: wapi_tx.cpp-"), std::string::npos) << out;
    EXPECT_EQ(out.find("SOFTWARE"), std::string::npos) << out;
    EXPECT_EQ(count(out, "cnt=60004 len=6004"), 1u) << out;
}
