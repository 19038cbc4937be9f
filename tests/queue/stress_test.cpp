// Many threads queuing and taking on shared and private queues of several kinds at once: the
// queue lock keeps every queue whole, so the dump finds no node twice and every count adds up.
#include <atomic>
#include <thread>
#include <vector>

#include "queue/queue_env.h"
#include "queue/queuebm.h"
#include "queue/queuemsg.h"
#include "queue/queuevalue.h"

using namespace zeb_test;

namespace {

class QueueStress : public QueueEnv {};

constexpr int THREADS = 8;
constexpr int ROUNDS = 1500;

struct shared_queues {
    QUEUE_START plain{NONE, NONE};
    QUEUE_START msg{NONE, NONE};
    QUEUEBM_START bm;
    std::atomic<int> plain_in{0}, plain_out{0}, msg_in{0}, msg_out{0};
};

WORD length(WORD start) {
    WORD n = 0;
    for (WORD at = start; at != NONE; at = queue_forward(nullptr, at))
        n++;
    return n;
}

TEST_F(QueueStress, ThreadsKeepEveryQueueWholeAndCounted) {
    auto shared = std::make_unique<shared_queues>();
    queueBM_setup(&shared->bm);
    std::vector<QUEUE_START> own(THREADS, QUEUE_START{NONE, NONE});
    std::vector<QUEUE_START> own_dw(THREADS, QUEUE_START{NONE, NONE});
    std::vector<int> own_expected(THREADS, 0);

    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; t++) {
        threads.emplace_back([&, t] {
            shared_queues &q = *shared;
            QUEUE_START &mine = own[t];
            for (int r = 0; r < ROUNDS; r++) {
                WORD value = static_cast<WORD>(t * ROUNDS + r);
                // Shared queues: the end (or front) is read under the write lock together
                // with the operation, as every caller sharing a queue must.
                queue_lockw();
                if (queue_after(value, q.plain.end, &q.plain.start, &q.plain.end))
                    q.plain_in++;
                if (queueMSG_after(static_cast<WORD>(t), &value, sizeof value, q.msg.end,
                                   &q.msg.start, &q.msg.end))
                    q.msg_in++;
                queueBM_after(&q.bm, static_cast<WORD>(value % 512), 0xFFFF, q.bm.end, &q.bm.start,
                              &q.bm.end);
                queue_unlockw();
                // Private queues: only this thread changes them.
                queue_after(value, mine.end, &mine.start, &mine.end);
                own_expected[t]++;
                queueDW_after(value, own_dw[t].end, &own_dw[t].start, &own_dw[t].end);

                // Takes: from the front of the shared queues, every other round.
                if (r % 2) {
                    queue_lockw();
                    if (unqueue(nullptr, q.plain.start, &q.plain.start, &q.plain.end))
                        q.plain_out++;
                    if (unqueueMSG(nullptr, nullptr, 0, q.msg.start, &q.msg.start, &q.msg.end))
                        q.msg_out++;
                    unqueueBM(&q.bm, nullptr, q.bm.start, &q.bm.start, &q.bm.end);
                    queue_unlockw();
                }
                if (r % 3 == 0) {
                    unqueue(nullptr, mine.start, &mine.start, &mine.end);
                    own_expected[t]--;
                    unqueueDW(nullptr, own_dw[t].start, &own_dw[t].start, &own_dw[t].end);
                }
            }
        });
    }
    for (auto &th : threads)
        th.join();

    shared_queues &q = *shared;
    EXPECT_EQ(length(q.plain.start), q.plain_in - q.plain_out);
    WORD msgs = 0;
    for (WORD at = q.msg.start; at != NONE; at = queueMSG_forward(nullptr, nullptr, 0, at))
        msgs++;
    EXPECT_EQ(msgs, q.msg_in - q.msg_out);
    EXPECT_EQ(array_used(atp_queueMSG), msgs);
    WORD own_total = 0;
    for (int t = 0; t < THREADS; t++) {
        EXPECT_EQ(length(own[t].start), own_expected[t]) << t;
        own_total += length(own[t].start);
    }
    WORD bm_members = length(q.bm.start);
    EXPECT_EQ(queueBM_count(&q.bm), bm_members);
    int bits = 0;
    for (BYTE byte : q.bm.bitmap)
        bits += __builtin_popcount(byte);
    EXPECT_EQ(bits, bm_members);
    EXPECT_EQ(array_used(atp_queue), length(q.plain.start) + own_total + bm_members);

    std::string text = debug_file_text([] {
        EXPECT_FALSE(queue_dump("Stress", FALSE));
        EXPECT_FALSE(queueMSG_dump("Stress", FALSE));
        EXPECT_FALSE(queueDW_dump("Stress", FALSE));
    });
    EXPECT_EQ(text.find("dup"), std::string::npos);
    // Every node of the plain pool is in exactly one of the queues the dump lists.
    int listed = 0;
    for (size_t at = text.find(" has "); at != std::string::npos; at = text.find(" has ", at + 1))
        if (text.compare(text.rfind('\n', at), 7, "\nqueue:") == 0)
            listed += std::stoi(text.substr(at + 5));
    EXPECT_EQ(listed, array_used(atp_queue));
}

} // namespace
