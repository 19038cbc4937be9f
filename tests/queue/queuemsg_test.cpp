// The element kinds: task messages (linking order, removal from any place, the 240-byte cut,
// duplicates, expiry by the tick, in-place update, pool growth, the executive's message
// store), configuration records, parameter blocks, tally entries and the 32-bit index search.
#include "queue/queuemsg.h"

#include <cstring>
#include <string>
#include <vector>

#include "exec/msgstore.h"
#include "exec/report.h"
#include "log/debugflags.h"
#include "queue/queue_env.h"
#include "queue/queuevalue.h"

using namespace zeb_test;

namespace {

class QueueMsg : public QueueEnv {
protected:
    void SetUp() override {
        QueueEnv::SetUp();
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

TEST_F(QueueMsg, ItemUpdateKeepsStampAndPlace) {
    set_tick(1000);
    push(1, "a");
    push(2, "b");
    WORD second = end;
    set_tick(20000);
    queueMSG_item_update(6, "zz", 3, second);
    EXPECT_EQ(walk(), (items{"1:a", "6:zz"}));
    EXPECT_EQ(end, second);
    // Still as old as the message it replaced.
    set_tick(31001);
    EXPECT_TRUE(queueMSG_expire(nullptr, nullptr, 0, second, &start, &end, 30000));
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
        {"unqueue of a node from an empty queue",
         [](WORD *s, WORD *e) { unqueueMSG(nullptr, nullptr, 0, 0, s, e); }, "FATAL"},
        {"after with no current on a queue that is not empty",
         [](WORD *s, WORD *e) {
             queueMSG_after(1, "a", 2, NONE, s, e);
             queueMSG_after(1, "b", 2, NONE, s, e);
         },
         "FATAL"},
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

TEST_F(QueueMsg, CopyOutGivesTheCallersCountAndSearchComparesBody) {
    push(3, "abc");
    char body[MAX_MESSAGE_LENGTH] = {};
    memset(body, 'x', sizeof body);
    queueMSG_forward(nullptr, body, 6, start);
    EXPECT_EQ(std::string(body, 7), std::string("abc\0\0\0x", 7)); // 6 bytes, not the 4 stored
    EXPECT_TRUE(queueMSG_search(3, "abc", 3, start));
    EXPECT_FALSE(queueMSG_search(4, "abc", 3, start));
    EXPECT_FALSE(queueMSG_search(3, nullptr, 0, start));
    // Without the time stamp, the copy stops at the stored length.
    WORD bs = NONE, be = NONE;
    ASSERT_TRUE(queueBuf_after(3, "abc", 4, be, &bs, &be));
    memset(body, 'x', sizeof body);
    queueBuf_forward(nullptr, body, 6, bs);
    EXPECT_EQ(std::string(body, 6), std::string("abc\0xx", 6));
}

// Configuration records: the text comes back when it fits the buffer, the other fields always.
TEST_F(QueueMsg, RecordsComeOutWholeOrNotAtAll) {
    std::string full(MAX_CFGBUF_LENGTH, 'R');
    full.back() = 'Z';
    struct {
        const char *what;
        std::string text;
        WORD buffer;
        WORD copied;
    } cases[] = {
        {"10 bytes into 420", "0123456789", 420, 10},
        {"10 bytes into 5", "0123456789", 5, 0},
        {"a full 320-byte record", full, 320, 320},
        {"a longer text keeps the whole field", full + "over", 420, 320},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        WORD s = NONE, e = NONE;
        ASSERT_TRUE(queueCFGBUF_after(7, c.text.c_str(), static_cast<WORD>(c.text.size()), 11, 13,
                                      e, &s, &e));
        std::vector<char> out(c.buffer + 1, '-');
        WORD mtype = 0, copied = 99, source = 0, action = 0;
        ASSERT_TRUE(
            unqueueCFGBUF(&mtype, out.data(), c.buffer, &copied, &source, &action, s, &s, &e));
        EXPECT_EQ(copied, c.copied);
        EXPECT_EQ(std::string(out.data(), copied), c.text.substr(0, copied));
        EXPECT_EQ(out[copied], '-');
        EXPECT_EQ(mtype, 7);
        EXPECT_EQ(source, 11);
        EXPECT_EQ(action, 13);
        EXPECT_EQ(s, NONE);
    }
}

TEST_F(QueueMsg, ParameterBlockTooBigForTheBufferIsDroppedUncopied) {
    DWORD block[4] = {1, 2, 3, 4};
    WORD s = NONE, e = NONE;
    ASSERT_TRUE(queuePRMBUF_after(block, 16, e, &s, &e));
    ASSERT_TRUE(queuePRMBUF_after(block, 16, e, &s, &e));
    DWORD out[4] = {};
    WORD used = array_used(atp_queuePRMBUF);
    ASSERT_TRUE(unqueuePRMBUF(out, 12, s, &s, &e));
    EXPECT_EQ(out[0], 0u);
    EXPECT_EQ(array_used(atp_queuePRMBUF), used - 1);
    EXPECT_TRUE(unqueuePRMBUF(nullptr, 0, s, &s, &e)); // discards the first block
    EXPECT_EQ(s, NONE);
    // A count above the field keeps and gives back the field only.
    DWORD big[10] = {5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
    ASSERT_TRUE(queuePRMBUF_after(big, 40, e, &s, &e));
    DWORD back[10] = {};
    ASSERT_TRUE(unqueuePRMBUF(back, 40, s, &s, &e));
    EXPECT_EQ(back[7], 12u);
    EXPECT_EQ(back[8], 0u);
}

TEST_F(QueueMsg, TallySearchMatchesTypeAndIndexOnly) {
    WORD s = NONE, e = NONE;
    TALLY_QUEUE a{1, 0x100, 5, 1000}, b{2, 0x100, 6, 2000};
    ASSERT_TRUE(queueTally_after(&a, e, &s, &e));
    ASSERT_TRUE(queueTally_after(&b, e, &s, &e));
    struct {
        TALLY_QUEUE probe;
        BOOL found;
    } cases[] = {
        {{1, 0x100, 99, 7}, TRUE},
        {{2, 0x100, 0, 0}, TRUE},
        {{3, 0x100, 5, 1000}, FALSE},
        {{1, 0x101, 5, 1000}, FALSE},
    };
    for (const auto &c : cases)
        EXPECT_EQ(queueTally_search(&c.probe, s), c.found)
            << int(c.probe.type) << " " << c.probe.index;
    TALLY_QUEUE out{};
    queueTally_forward(&out, e);
    EXPECT_EQ(memcmp(&out, &b, sizeof out), 0);
}

TEST_F(QueueMsg, LongTallySearchIsReportedUnderItsCheckFlag) {
    WORD s = NONE, e = NONE;
    for (DWORD i = 0; i < 1001; i++) {
        TALLY_QUEUE t{1, i, 0, 0};
        ASSERT_TRUE(queueTally_after(&t, e, &s, &e));
    }
    TALLY_QUEUE last{1, 1000, 0, 0}, missing{2, 0, 0, 0};
    for (BOOL flag : {FALSE, TRUE}) {
        debug_flag[0x6F] = flag;
        capture();
        EXPECT_TRUE(queueTally_search(&last, s));     // 1000 passed over
        EXPECT_FALSE(queueTally_search(&missing, e)); // none passed over
        std::string out = captured();
        EXPECT_EQ(out.find("queue search too long") != std::string::npos, flag == TRUE) << out;
    }
}

TEST_F(QueueMsg, IndexSearchFindsOnlyItsOwnQueuesNodes) {
    WORD as = NONE, ae = NONE, bs = NONE, be = NONE;
    for (DWORD v : {10u, 20u, 30u})
        queueDW_after(v, ae, &as, &ae);
    queueDW_after(40u, be, &bs, &be);
    WORD middle = queueDW_forward(nullptr, as);
    EXPECT_TRUE(queueDW_index_search("a", middle, &as, &ae));
    EXPECT_TRUE(queueDW_index_search("a", ae, &as, &ae));
    EXPECT_FALSE(queueDW_index_search("a", bs, &as, &ae));
    capture();
    queueDW_test1("a", &as, &ae);
    std::string out = captured();
    EXPECT_NE(out.find("a:forward 65535>00>01 00>01>02 01>02>65535 "), std::string::npos) << out;
    EXPECT_NE(out.find("a:reverse 01<02<65535 00<01<02 65535<00<01 "), std::string::npos) << out;
}

TEST_F(QueueMsg, DumpWritesThePlainPoolUnderItsTitle) {
    push(3, "a");
    std::string text = debug_file_text([] { queue_dump_all(FALSE); });
    EXPECT_EQ(text, "\n\nStandard queue dump alloc=128 used=0 ");
    text = debug_file_text([] { queueMSG_dump("Messages", FALSE); });
    EXPECT_EQ(text, "\n\nMessages alloc=128 used=1 \n0:fwd 0 \nqueueMSG: #000 at qidx 0 has 1 "
                    "element(s) ");
}

} // namespace
