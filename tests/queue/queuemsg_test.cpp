// Message queues over the message pool: linking order, removal from any place, duplicates,
// expiry by the tick, in-place update, growth of the pool, the head checks and the
// registration as the executive's message store.
#include "queue/queuemsg.h"

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exec/msgstore.h"
#include "exec/report.h"
#include "exec/rws.h"
#include "exec/tick.h"
#include "memory/pgmmem.h"
#include "support/runtime.h"

namespace {

struct timespec fake_clock;

void set_tick(uint64_t ms) {
    fake_clock.tv_sec = static_cast<time_t>(ms / 1000);
    fake_clock.tv_nsec = static_cast<long>(ms % 1000) * 1000000;
}

constexpr WORD NONE = 0xFFFF;

class QueueMsg : public ::testing::Test {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        tick_clock_hook = [](struct timespec *now) { *now = fake_clock; };
        set_tick(0);
        rws_module_init();
        zeb_test::start_runtime();
        ASSERT_TRUE(pgm_memory_init());
        used_at_start = array_used(atp_queueMSG);
    }

    // Queues text at the end, with its terminator.
    void push(WORD type, const std::string &text) {
        ASSERT_TRUE(queueMSG_after(type, text.c_str(), static_cast<WORD>(text.size() + 1), end,
                                   &start, &end));
    }
    // The queue front to end as "type:text" items.
    std::vector<std::string> walk() const {
        std::vector<std::string> items;
        for (WORD at = start; at != NONE;) {
            WORD type = 0;
            char body[MAX_MESSAGE_LENGTH + 1] = {};
            at = queueMSG_forward(&type, body, MAX_MESSAGE_LENGTH, at);
            items.push_back(std::to_string(type) + ":" + body);
        }
        return items;
    }

    WORD start = NONE, end = NONE;
    WORD used_at_start = 0;
};

using items = std::vector<std::string>;

void stdout_to_stderr() {
    fflush(stdout);
    dup2(STDERR_FILENO, STDOUT_FILENO);
}

TEST_F(QueueMsg, LinksAfterCurrentAndUnlinksFromAnyPlace) {
    push(1, "a");
    push(2, "b");
    push(3, "c");
    EXPECT_EQ(walk(), (items{"1:a", "2:b", "3:c"}));

    // After the front: between it and its successor.
    ASSERT_TRUE(queueMSG_after(9, "x", 2, start, &start, &end));
    EXPECT_EQ(walk(), (items{"1:a", "9:x", "2:b", "3:c"}));

    struct {
        const char *what;
        int position; // 0 front, -1 end, else that many steps from the front
        const char *taken;
        items left;
    } cases[] = {
        {"middle", 1, "9:x", {"1:a", "2:b", "3:c"}},
        {"front", 0, "1:a", {"2:b", "3:c"}},
        {"end", -1, "3:c", {"2:b"}},
        {"last one", 0, "2:b", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        WORD at = c.position < 0 ? end : start;
        for (int i = 0; i < c.position; i++)
            at = queueMSG_forward(nullptr, nullptr, 0, at);
        WORD type = 0;
        char body[8] = {};
        ASSERT_TRUE(unqueueMSG(&type, body, sizeof body, at, &start, &end));
        EXPECT_EQ(std::to_string(type) + ":" + body, c.taken);
        EXPECT_EQ(walk(), c.left);
    }
    EXPECT_EQ(start, NONE);
    EXPECT_EQ(end, NONE);
    EXPECT_FALSE(unqueueMSG(nullptr, nullptr, 0, NONE, &start, &end));
    EXPECT_EQ(array_used(atp_queueMSG), used_at_start);
}

TEST_F(QueueMsg, BodyIsCutAt240AndItsLengthKept) {
    std::vector<BYTE> big(300, 0x5A);
    ASSERT_TRUE(queueMSG_after(7, big.data(), 300, end, &start, &end));
    ASSERT_TRUE(queueMSG_after(8, nullptr, 0, end, &start, &end));
    auto *pool = static_cast<QUEUE_MSG *>(array_lock(atp_queueMSG));
    EXPECT_EQ(pool[start].message_length, 240);
    EXPECT_EQ(pool[start].message[239], 0x5A);
    EXPECT_EQ(pool[end].type, 8);
    EXPECT_EQ(pool[end].message_length, 0);
    array_unlock(atp_queueMSG);
}

TEST_F(QueueMsg, NoDuplicateComparesTypeAndBodyWithCurrent) {
    struct {
        WORD type;
        const char *text;
        BOOL queued;
    } sends[] = {
        {1, "A", TRUE}, {1, "A", FALSE}, {2, "A", TRUE}, {2, "B", TRUE}, {2, "A", TRUE},
    };
    for (const auto &s : sends) {
        SCOPED_TRACE(std::to_string(s.type) + s.text);
        EXPECT_EQ(queueMSG_after_nodup(s.type, s.text, 2, end, &start, &end), s.queued);
    }
    EXPECT_EQ(walk(), (items{"1:A", "2:A", "2:B", "2:A"}));
}

TEST_F(QueueMsg, ExpiresOnlyWhenStrictlyOlderThanTheTimeout) {
    set_tick(5000);
    push(4, "old");
    push(5, "new");
    WORD front = start;
    set_tick(35000);
    EXPECT_FALSE(queueMSG_expire(nullptr, nullptr, 0, front, &start, &end, 30000));
    EXPECT_EQ(walk().size(), 2u);
    set_tick(35001);
    WORD type = 0;
    char body[8] = {};
    EXPECT_TRUE(queueMSG_expire(&type, body, sizeof body, front, &start, &end, 30000));
    EXPECT_EQ(type, 4);
    EXPECT_STREQ(body, "old");
    EXPECT_EQ(walk(), (items{"5:new"}));
    EXPECT_EQ(array_used(atp_queueMSG), used_at_start + 1);
}

TEST_F(QueueMsg, ExpiryFollowsTheTickAcrossItsTopBit) {
    set_tick(0x80000000ull - 10);
    push(1, "x");
    set_tick(0x80000000ull + 5);
    EXPECT_FALSE(queueMSG_expire(nullptr, nullptr, 0, start, &start, &end, 15));
    set_tick(0x80000000ull + 6);
    EXPECT_TRUE(queueMSG_expire(nullptr, nullptr, 0, start, &start, &end, 15));
}

TEST_F(QueueMsg, ItemUpdateReplacesInPlace) {
    push(1, "a");
    push(2, "b");
    WORD second = end;
    queueMSG_item_update(6, "zz", 3, second);
    EXPECT_EQ(walk(), (items{"1:a", "6:zz"}));
    EXPECT_EQ(end, second);
}

TEST_F(QueueMsg, PoolGrowsAndEveryMessageKeepsItsPlace) {
    WORD allocated = array_allocated(atp_queueMSG);
    int count = allocated + 5;
    for (int i = 0; i < count; i++)
        push(static_cast<WORD>(i), std::to_string(i));
    EXPECT_GT(array_allocated(atp_queueMSG), allocated);
    items got = walk();
    ASSERT_EQ(static_cast<int>(got.size()), count);
    for (int i = 0; i < count; i++)
        EXPECT_EQ(got[i], std::to_string(i) + ":" + std::to_string(i));
    while (start != NONE)
        ASSERT_TRUE(unqueueMSG(nullptr, nullptr, 0, start, &start, &end));
    EXPECT_EQ(array_used(atp_queueMSG), used_at_start);
}

TEST_F(QueueMsg, BrokenHeadsStopWithTheQueueInvalidLine) {
    struct {
        const char *what;
        void (*run)(WORD *start, WORD *end);
        const char *line;
    } cases[] = {
        {"after, end missing",
         [](WORD *s, WORD *e) {
             *s = 0;
             queueMSG_after(1, "a", 2, 0, s, e);
         },
         "queue invalid \\(4\\) queuemsg_test.cpp-"},
        {"nodup, front missing",
         [](WORD *, WORD *e) {
             WORD s = NONE;
             *e = 0;
             queueMSG_after_nodup(1, "a", 2, 0, &s, e);
         },
         "queue invalid \\(2\\) queuemsg_test.cpp-"},
        {"unqueue on an empty queue",
         [](WORD *s, WORD *e) { unqueueMSG(nullptr, nullptr, 0, 0, s, e); },
         "queue invalid \\(5\\) queuemsg_test.cpp-"},
        {"after with no current on a queue that is not empty",
         [](WORD *s, WORD *e) {
             queueMSG_after(1, "a", 2, NONE, s, e);
             queueMSG_after(1, "b", 2, NONE, s, e);
         },
         "queue invalid \\(4\\)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EXIT(
            {
                stdout_to_stderr();
                c.run(&start, &end);
            },
            testing::ExitedWithCode(2), c.line);
    }
}

TEST_F(QueueMsg, RegisteredAsTheExecutivesMessageStore) {
    EXPECT_EQ(exec_msg_store.after, &_queueMSG_after);
    EXPECT_EQ(exec_msg_store.unqueue, &_unqueueMSG);
    DWORD before = exec_msg_store.used();
    ASSERT_TRUE(exec_msg_store.after(3, "m", 2, end, &start, &end, __FILE__, __LINE__));
    EXPECT_EQ(exec_msg_store.used(), before + 1);
    EXPECT_EQ(exec_msg_store.forward(nullptr, nullptr, 0, start), NONE);
    EXPECT_NE(queue_dump_all_hook, nullptr);
}

TEST_F(QueueMsg, DumpListsEveryQueuedElement) {
    push(3, "a");
    push(4, "b");
    fflush(stdout);
    testing::internal::CaptureStdout();
    queue_dump_all(FALSE);
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Standard queue dump"), std::string::npos) << out;
    EXPECT_NE(out.find("type=3 len=2"), std::string::npos) << out;
    EXPECT_NE(out.find("type=4 len=2"), std::string::npos) << out;
}

} // namespace
