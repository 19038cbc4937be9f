// Status-device queues: user numbers, at most one element per device for a user with a
// bitmap, the shared user, unlink and link keeping membership, and the refusals.
#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "statdev/sdvqueue.h"
#include "tally/tally_env.h"

namespace zeb_test {
namespace {

class SdvQueue : public TallyEnv {
protected:
    void SetUp() override {
        TallyEnv::SetUp();
        queueSDV_init();
    }
    // The devices of a queue from its start, by forward links, checked against the reverse walk.
    std::vector<SDVIDX> members(WORD user, const QUEUE_START &q) {
        std::vector<SDVIDX> forward, backward;
        for (MEMIDX at = q.start; at != 0xFFFF;) {
            SDVIDX value = 0;
            at = queueSDV_forward(user, &value, at);
            forward.push_back(value);
        }
        for (MEMIDX at = q.end; at != 0xFFFF;) {
            SDVIDX value = 0;
            at = queueSDV_reverse(user, &value, at);
            backward.insert(backward.begin(), value);
        }
        EXPECT_EQ(forward, backward);
        return forward;
    }
    // The reports written since the last look, as "LEVEL text".
    std::vector<std::string> errors() {
        std::vector<std::string> all = reports(), found;
        for (size_t i = seen_; i < all.size(); i++) {
            std::string r = all[i];
            std::erase(r, '\r');
            while (!r.empty() && r.back() == ' ')
                r.pop_back();
            found.push_back(r);
        }
        seen_ = all.size();
        return found;
    }
    size_t seen_ = 0;
    QUEUE_START q{0xFFFF, 0xFFFF};
};

TEST_F(SdvQueue, APortTakesUsersFromZeroAndGivesThemBack) {
    WORD first[NUM_SDV_USER], second[NUM_SDV_USER];
    SDVQ_USER_SETUP(first);
    EXPECT_EQ(std::vector<WORD>(first, first + 4), (std::vector<WORD>{0, 1, 2, 3}));
    SDVQ_USER_SETUP(second);
    EXPECT_EQ(second[SDVQ_USER_NEW_KOQ], 4);
    SDVQ_USER_REMOVE(first);
    for (WORD user : first)
        EXPECT_EQ(user, MAX_SDV_QUEUE);
    EXPECT_TRUE(errors().empty());
    // Given back, the numbers are handed out again, and a freed user has no bitmap left.
    EXPECT_FALSE(queueSDV_after(0, sdv(1), q.end, &q));
    EXPECT_EQ(errors(), std::vector<std::string>{"SOFTWARE null bitmap found"});
    WORD again = queueSDV_user_alloc();
    EXPECT_LE(again, 3);
    EXPECT_TRUE(queueSDV_after(again, sdv(1), q.end, &q));
}

TEST_F(SdvQueue, FreeingAnEmptySlotOrAFreeUserIsReportedAndFreesNothing) {
    WORD users[NUM_SDV_USER];
    SDVQ_USER_SETUP(users);
    SDVQ_USER_REMOVE(users);
    errors();                // what the set-up and removal said
    SDVQ_USER_REMOVE(users); // every slot holds MAX_SDV_QUEUE now
    EXPECT_EQ(errors(), std::vector<std::string>(4, "SOFTWARE attempt to free unallocated sdvq"));
    // A user freed twice would go on the stack twice and serve two ports at once.
    WORD user = queueSDV_user_alloc();
    queueSDV_user_free(user);
    queueSDV_user_free(user);
    EXPECT_EQ(errors(), std::vector<std::string>{"SOFTWARE attempt to free unallocated sdvq"});
    WORD a = queueSDV_user_alloc(), b = queueSDV_user_alloc();
    EXPECT_NE(a, b);
}

TEST_F(SdvQueue, ADeviceStandsOnceUntilItIsUnqueued) {
    WORD user = queueSDV_user_alloc();
    EXPECT_TRUE(queueSDV_after(user, sdv(7), q.end, &q));
    EXPECT_FALSE(queueSDV_after(user, sdv(7), q.end, &q));
    EXPECT_FALSE(queueSDV_before(user, sdv(7), q.start, &q));
    // Membership goes by device number: the same slot on another store port is the same bit.
    EXPECT_FALSE(queueSDV_after(user, sdv(7) | (3u << 16), q.end, &q));
    EXPECT_TRUE(queueSDV_before(user, sdv(9), q.start, &q));
    EXPECT_EQ(members(user, q), (std::vector<SDVIDX>{sdv(9), sdv(7)}));
    // Another user keeps its own bitmap.
    QUEUE_START other{0xFFFF, 0xFFFF};
    EXPECT_TRUE(queueSDV_after(queueSDV_user_alloc(), sdv(7), other.end, &other));

    SDVIDX removed = 0;
    EXPECT_TRUE(unqueueSDV(user, &removed, q.end, &q));
    EXPECT_EQ(removed, sdv(7));
    EXPECT_TRUE(queueSDV_after(user, sdv(7), q.end, &q));
    EXPECT_EQ(members(user, q), (std::vector<SDVIDX>{sdv(9), sdv(7)}));
    EXPECT_TRUE(unqueueSDV(user, nullptr, q.start, &q));
    EXPECT_TRUE(unqueueSDV(user, nullptr, q.start, &q));
    EXPECT_EQ(q.start, 0xFFFF);
    EXPECT_FALSE(unqueueSDV(user, nullptr, 0xFFFF, &q));
    EXPECT_TRUE(errors().empty());
}

TEST_F(SdvQueue, TheSharedUserTakesADeviceTwice) {
    EXPECT_TRUE(queueSDV_after(MAX_SDV_QUEUE, sdv(4), q.end, &q));
    EXPECT_TRUE(queueSDV_after(MAX_SDV_QUEUE, sdv(4), q.end, &q));
    EXPECT_EQ(members(MAX_SDV_QUEUE, q), (std::vector<SDVIDX>{sdv(4), sdv(4)}));
    SDVIDX removed = 0;
    EXPECT_TRUE(unqueueSDV(MAX_SDV_QUEUE, &removed, q.start, &q));
    EXPECT_EQ(removed, sdv(4));
    EXPECT_EQ(members(MAX_SDV_QUEUE, q).size(), 1u);
}

TEST_F(SdvQueue, AFreeUserChangesNothing) {
    WORD user = queueSDV_user_alloc();
    EXPECT_TRUE(queueSDV_after(user, sdv(2), q.end, &q));
    queueSDV_user_free(user);
    QUEUE_START before = q;
    EXPECT_FALSE(queueSDV_after(user, sdv(3), q.end, &q));
    EXPECT_FALSE(unqueueSDV(user, nullptr, q.start, &q));
    EXPECT_FALSE(queueSDV_after(MAX_SDV_QUEUE + 5, sdv(3), q.end, &q));
    EXPECT_EQ(errors(), std::vector<std::string>(3, "SOFTWARE null bitmap found"));
    EXPECT_EQ(q.start, before.start);
    EXPECT_EQ(members(MAX_SDV_QUEUE, q), std::vector<SDVIDX>{sdv(2)});
}

TEST_F(SdvQueue, AnUnlinkedElementStillCountsAsQueued) {
    WORD user = queueSDV_user_alloc();
    ASSERT_TRUE(queueSDV_after(user, sdv(1), q.end, &q));
    ASSERT_TRUE(queueSDV_after(user, sdv(2), q.end, &q));
    MEMIDX first = q.start;
    SDVIDX value = 0;
    ASSERT_TRUE(queueSDV_unlink(user, &value, first, &q));
    EXPECT_EQ(value, sdv(1));
    EXPECT_EQ(members(user, q), std::vector<SDVIDX>{sdv(2)});
    EXPECT_FALSE(queueSDV_after(user, sdv(1), q.end, &q));
    ASSERT_TRUE(queueSDV_link_after(user, first, q.end, &q));
    EXPECT_EQ(members(user, q), (std::vector<SDVIDX>{sdv(2), sdv(1)}));
    ASSERT_TRUE(queueSDV_unlink(user, nullptr, first, &q));
    ASSERT_TRUE(queueSDV_link_before(user, first, q.start, &q));
    EXPECT_EQ(members(user, q), (std::vector<SDVIDX>{sdv(1), sdv(2)}));
    ASSERT_TRUE(unqueueSDV(user, nullptr, first, &q));
    EXPECT_TRUE(queueSDV_after(user, sdv(1), q.end, &q));
}

TEST_F(SdvQueue, PostsFromManyThreadsLeaveOneElementPerDevice) {
    WORD user = queueSDV_user_alloc();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([&] {
            for (int round = 0; round < 20; round++)
                for (DWORD d = 0; d < 50; d++) {
                    queueSDV_lockw(user); // the driver's form: the end is read under the lock
                    queueSDV_after(user, sdv(d), q.end, &q);
                    queueSDV_unlockw(user);
                }
        });
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(members(user, q).size(), 50u);
}

// Threads that fill and empty one queue under no other common lock (the tally engine and the
// record handlers asking, a port task working the list off): every device asked for comes out
// once, in order, and the queue ends whole and empty.
TEST_F(SdvQueue, AppendAndTakeFirstFromSeveralThreadsKeepTheQueueWhole) {
    WORD user = MAX_SDV_QUEUE;         // the shared user: every append is an element
    constexpr DWORD PER_THREAD = 1000; // 3000 devices: within one store port
    std::vector<std::thread> producers;
    for (DWORD t = 0; t < 3; t++)
        producers.emplace_back([&, t] {
            for (DWORD n = 0; n < PER_THREAD; n++)
                ASSERT_TRUE(queueSDV_append(user, sdv(t * PER_THREAD + n), &q));
        });
    std::vector<std::vector<SDVIDX>> taken(2);
    std::atomic<bool> filling{true};
    std::vector<std::thread> consumers;
    for (size_t c = 0; c < taken.size(); c++)
        consumers.emplace_back([&, c] {
            SDVIDX device = NULL_SDVIDX;
            for (;;) {
                bool last_look = !filling;
                if (queueSDV_take_first(user, &device, &q))
                    taken[c].push_back(device);
                else if (last_look)
                    break;
            }
        });
    for (std::thread &t : producers)
        t.join();
    filling = false;
    for (std::thread &t : consumers)
        t.join();
    std::vector<SDVIDX> all;
    for (const std::vector<SDVIDX> &one : taken) {
        // Each thread's devices come out in the order they went in.
        std::vector<DWORD> last(3, 0);
        for (SDVIDX d : one) {
            DWORD n = d & 0xFFF, t = n / PER_THREAD;
            EXPECT_GE(n % PER_THREAD + 1, last[t]);
            last[t] = n % PER_THREAD + 1;
        }
        all.insert(all.end(), one.begin(), one.end());
    }
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), 3 * PER_THREAD);
    for (DWORD n = 0; n < 3 * PER_THREAD; n++)
        EXPECT_EQ(all[n], sdv(n));
    EXPECT_EQ(q.start, 0xFFFF);
    EXPECT_EQ(q.end, 0xFFFF);
    SDVIDX none = NULL_SDVIDX;
    EXPECT_FALSE(queueSDV_take_first(user, &none, &q));
}

TEST_F(SdvQueue, AMalformedDeviceIndexIsFatal) {
    WORD user = queueSDV_user_alloc();
    EXPECT_EXIT(queueSDV_after(user, 0x00000005, q.end, &q), testing::ExitedWithCode(2), "");
}

} // namespace
} // namespace zeb_test
