// Membership-bitmap queues: one membership per object, the bit and the count following every
// insertion, removal, unlink and link, set-up clearing, the caller's bitmap of queueBMX and
// the bounds that are checked before any bit is touched.
#include "queue/queuebm.h"

#include <cstring>
#include <memory>

#include "queue/queue_env.h"

using namespace zeb_test;

namespace {

class QueueBM : public QueueEnv {
protected:
    void SetUp() override {
        QueueEnv::SetUp();
        a = std::make_unique<QUEUEBM_START>();
        b = std::make_unique<QUEUEBM_START>();
        queueBM_setup(a.get());
        queueBM_setup(b.get());
    }
    std::unique_ptr<QUEUEBM_START> a, b;
};

bool bit(const BYTE *bitmap, int object) {
    return (bitmap[object / 8] >> (object % 8)) & 1;
}

int ascending(const void *x, const void *y) {
    return *static_cast<const WORD *>(x) - *static_cast<const WORD *>(y);
}

TEST_F(QueueBM, AnObjectIsQueuedOnceAndItsBitFollowsIt) {
    QUEUEBM_START &h = *a;
    EXPECT_TRUE(queueBM_after(&h, 7, 0xFFFF, h.end, &h.start, &h.end));
    WORD used = array_used(atp_queue);
    EXPECT_FALSE(queueBM_after(&h, 7, 0xFFFF, h.end, &h.start, &h.end));
    EXPECT_FALSE(__queueBM_before_nodup(&h, 7, h.start, &h.start, &h.end, __FILE__, __LINE__));
    EXPECT_EQ(array_used(atp_queue), used);
    EXPECT_EQ(queueBM_count(&h), 1u);
    EXPECT_TRUE(queueBM_queued(&h, 7));
    EXPECT_TRUE(bit(h.bitmap, 7));
    EXPECT_EQ(h.start, h.end);

    // Ordered insertion goes through the bitmap too.
    EXPECT_EQ(queueBM_insert(&h, 3, &h.start, &h.end, ascending, __FILE__, __LINE__), NONE);
    WORD seven = h.end;
    EXPECT_EQ(queueBM_insert(&h, 7, &h.start, &h.end, ascending, __FILE__, __LINE__), seven);
    EXPECT_EQ(queueBM_count(&h), 2u);
    EXPECT_EQ(objects(h.start), "3 7 ");

    WORD object = 0;
    ASSERT_TRUE(unqueueBM(&h, &object, seven, &h.start, &h.end));
    EXPECT_EQ(object, 7);
    EXPECT_EQ(queueBM_count(&h), 1u);
    EXPECT_FALSE(queueBM_queued(&h, 7));
    ASSERT_TRUE(unqueueBM(&h, nullptr, h.start, &h.start, &h.end));
    EXPECT_EQ(queueBM_count(&h), 0u);
    EXPECT_FALSE(bit(h.bitmap, 3));
}

TEST_F(QueueBM, UnlinkAndLinkMoveTheMembershipBetweenHeads) {
    QUEUEBM_START &x = *a, &y = *b;
    queueBM_after(&x, 100, 0xFFFF, x.end, &x.start, &x.end);
    queueBM_after(&y, 200, 0xFFFF, y.end, &y.start, &y.end);
    WORD node = x.start;
    ASSERT_TRUE(queueBM_unlink(&x, nullptr, node, &x.start, &x.end));
    EXPECT_FALSE(queueBM_queued(&x, 100));
    EXPECT_EQ(queueBM_count(&x), 0u);
    ASSERT_TRUE(queueBM_link_after(&y, node, y.start, &y.start, &y.end));
    EXPECT_TRUE(queueBM_queued(&y, 100));
    EXPECT_EQ(queueBM_count(&y), 2u);
    EXPECT_EQ(objects(y.start), "200 100 ");

    // Set-up forgets everything the head held.
    memset(y.bitmap, 0xFF, sizeof y.bitmap);
    queueBM_setup(&y);
    EXPECT_EQ(y.start, NONE);
    EXPECT_EQ(y.end, NONE);
    EXPECT_EQ(queueBM_count(&y), 0u);
    for (BYTE byte : y.bitmap)
        ASSERT_EQ(byte, 0);
}

TEST_F(QueueBM, CallersBitmapOfQueueBMX) {
    QUEUEBMX_START h{};
    BYTE bits[8] = {};
    queueBMX_setup(&h, nullptr, 64);
    ASSERT_TRUE(queueBMX_after(&h, bits, 5, h.end, &h.start, &h.end));
    EXPECT_EQ(bits[0], 1 << 5);
    EXPECT_TRUE(queueBMX_queued(&h, bits, 5));
    EXPECT_FALSE(queueBMX_after(&h, bits, 5, h.end, &h.start, &h.end));
    ASSERT_TRUE(queueBMX_after(&h, bits, 6, h.end, &h.start, &h.end));
    WORD object = 0;
    ASSERT_TRUE(unqueueBMX(&h, bits, &object, h.start, &h.start, &h.end));
    EXPECT_EQ(object, 5);
    EXPECT_EQ(bits[0], 1 << 6);
    EXPECT_TRUE(queueBMX_after(&h, bits, 5, h.end, &h.start, &h.end));

    struct {
        const char *what;
        void (*run)(QUEUEBMX_START *h, BYTE *bits);
    } fatal[] = {
        {"index 64", [](QUEUEBMX_START *h, BYTE *bits) { queueBMX_queued(h, bits, 64); }},
        {"no bitmap at all", [](QUEUEBMX_START *h, BYTE *) { queueBMX_queued(h, nullptr, 5); }},
        {"queuing index 64",
         [](QUEUEBMX_START *h, BYTE *bits) {
             queueBMX_after(h, bits, 64, h->end, &h->start, &h->end);
         }},
    };
    for (const auto &f : fatal) {
        SCOPED_TRACE(f.what);
        EXPECT_EXIT(
            {
                stdout_to_stderr();
                f.run(&h, bits);
            },
            testing::ExitedWithCode(2), "FATAL");
    }
}

TEST_F(QueueBM, BMXSetupClearsWholeBytesOnly) {
    BYTE bits[9];
    memset(bits, 0xEE, sizeof bits);
    QUEUEBMX_START h{};
    h.start = h.end = 3;
    queueBMX_setup(&h, bits, 60);
    for (int i = 0; i < 7; i++)
        EXPECT_EQ(bits[i], 0) << i;
    EXPECT_EQ(bits[7], 0xEE);
    EXPECT_EQ(h.start, NONE);
    EXPECT_EQ(h.end, NONE);
    EXPECT_EQ(h.bitmap, bits);
    EXPECT_EQ(h.max_index, 60u);
}

TEST_F(QueueBM, DBIndexOutsideTheBitmapStopsBeforeTouchingIt) {
    auto h = std::make_unique<QUEUEDB_START>();
    queueDB_setup(h.get());
    ASSERT_TRUE(queueDB_after(h.get(), 65535u, 0xFFFF, h->end, &h->start, &h->end));
    DWORD object = 0;
    queueDB_forward(&object, h->start);
    EXPECT_EQ(object, 65535u);
    EXPECT_EQ(queueDB_count(h.get()), 1u);
    struct {
        const char *what;
        void (*run)(QUEUEDB_START *h);
    } cases[] = {
        {"queuing 65536",
         [](QUEUEDB_START *h) { queueDB_after(h, 65536u, 0xFFFF, h->end, &h->start, &h->end); }},
        {"asking about 65536", [](QUEUEDB_START *h) { queueDB_queued(h, 65536u); }},
        {"searching for 70000", [](QUEUEDB_START *h) { queueDB_search(h, 70000u, h->start); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EXIT(
            {
                stdout_to_stderr();
                c.run(h.get());
            },
            testing::ExitedWithCode(2), "FATAL.*queue object index out of range");
    }
    EXPECT_EQ(h->count, 1u);
}

} // namespace
