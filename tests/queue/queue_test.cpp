// The queue template over every kind: linking at either end and in the middle, removal from
// an empty queue, the nodup forms, ordered insertion, append, sort, unlink and link, the head
// checks with their "queue invalid" report, the long-queue monitor, a pool that cannot grow,
// and the dump of detached nodes and corrupt queues.
#include "queue/queue.h"

#include <regex>
#include <string>
#include <vector>

#include "exec/report.h"
#include "log/debugflags.h"
#include "queue/queue_env.h"
#include "queue/queuebm.h"
#include "queue/queuemsg.h"
#include "queue/queuevalue.h"

using namespace zeb_test;

namespace {

class Queue : public QueueEnv {};

QUEUEBM_START bm_head;
QUEUEDB_START db_head;
QUEUEBMX_START bmx_head;
BYTE bmx_bits[128];

// One kind through a common form: values are small ints carried in the kind's element.
struct kind {
    const char *name;
    MEMHDL *pool;
    bool nodup_compares; // the nodup forms refuse an element equal to the one at current
    bool bitmap;         // the kind refuses an object already queued
    BOOL (*put)(int how, int v, WORD c, WORD *s, WORD *e); // 0 before, 1 after, 2/3 nodup forms
    BOOL (*take)(int *v, WORD c, WORD *s, WORD *e);
    WORD (*next)(int *v, WORD c);
    WORD (*back)(WORD c);
};

#define PUTS(S, INS, HEAD, PREP, ...)                                                              \
    [](int how, int v, WORD c, WORD *s, WORD *e) -> BOOL {                                         \
        PREP;                                                                                      \
        switch (how) {                                                                             \
        case 0:                                                                                    \
            return INS##S##_before(HEAD __VA_ARGS__, c, s, e, __FILE__, __LINE__);                 \
        case 1:                                                                                    \
            return INS##S##_after(HEAD __VA_ARGS__, c, s, e, __FILE__, __LINE__);                  \
        case 2:                                                                                    \
            return INS##S##_before_nodup(HEAD __VA_ARGS__, c, s, e, __FILE__, __LINE__);           \
        default:                                                                                   \
            return INS##S##_after_nodup(HEAD __VA_ARGS__, c, s, e, __FILE__, __LINE__);            \
        }                                                                                          \
    }
#define NO_HEAD
#define BM_HEAD &bm_head,
#define DB_HEAD &db_head,
#define BMX_HEAD &bmx_head, nullptr,

const kind kinds[] = {
    {"queue", &atp_queue, true, false, PUTS(, _queue, NO_HEAD, (void)0, static_cast<WORD>(v)),
     [](int *v, WORD c, WORD *s, WORD *e) {
         WORD o = 0;
         BOOL r = _unqueue(&o, c, s, e, __FILE__, __LINE__);
         *v = o;
         return r;
     },
     [](int *v, WORD c) {
         WORD o = 0;
         WORD n = queue_forward(&o, c);
         *v = o;
         return n;
     },
     [](WORD c) { return queue_reverse(nullptr, c); }},
    {"queueMSG", &atp_queueMSG, true, false,
     PUTS(MSG, _queue, NO_HEAD, (void)0, static_cast<WORD>(v), &v, static_cast<WORD>(sizeof v)),
     [](int *v, WORD c, WORD *s, WORD *e) {
         WORD t = 0;
         BOOL r = _unqueueMSG(&t, nullptr, 0, c, s, e, __FILE__, __LINE__);
         *v = t;
         return r;
     },
     [](int *v, WORD c) {
         WORD t = 0;
         WORD n = queueMSG_forward(&t, nullptr, 0, c);
         *v = t;
         return n;
     },
     [](WORD c) { return queueMSG_reverse(nullptr, nullptr, 0, c); }},
    {"queueBuf", &atp_queueMSG, true, false,
     PUTS(Buf, _queue, NO_HEAD, (void)0, static_cast<WORD>(v), &v, static_cast<WORD>(sizeof v)),
     [](int *v, WORD c, WORD *s, WORD *e) {
         WORD t = 0;
         BOOL r = _unqueueBuf(&t, nullptr, 0, c, s, e, __FILE__, __LINE__);
         *v = t;
         return r;
     },
     [](int *v, WORD c) {
         WORD t = 0;
         WORD n = queueBuf_forward(&t, nullptr, 0, c);
         *v = t;
         return n;
     },
     [](WORD c) { return queueBuf_reverse(nullptr, nullptr, 0, c); }},
    {"queueEvent", &atp_queueEvent, true, false,
     PUTS(Event, _queue, NO_HEAD, (void)0, static_cast<WORD>(v), &v, static_cast<WORD>(sizeof v)),
     [](int *v, WORD c, WORD *s, WORD *e) {
         WORD t = 0;
         BOOL r = _unqueueEvent(&t, nullptr, 0, c, s, e, __FILE__, __LINE__);
         *v = t;
         return r;
     },
     [](int *v, WORD c) {
         WORD t = 0;
         WORD n = queueEvent_forward(&t, nullptr, 0, c);
         *v = t;
         return n;
     },
     [](WORD c) { return queueEvent_reverse(nullptr, nullptr, 0, c); }},
    {"queueCFGBUF", &atp_queueCFGBUF, false, false,
     PUTS(CFGBUF, _queue, NO_HEAD, (void)0, static_cast<WORD>(v), "r", 1, 0, 0),
     [](int *v, WORD c, WORD *s, WORD *e) {
         WORD t = 0;
         BOOL r =
             _unqueueCFGBUF(&t, nullptr, 0, nullptr, nullptr, nullptr, c, s, e, __FILE__, __LINE__);
         *v = t;
         return r;
     },
     [](int *v, WORD c) {
         WORD t = 0;
         WORD n = queueCFGBUF_forward(&t, nullptr, 0, nullptr, nullptr, nullptr, c);
         *v = t;
         return n;
     },
     [](WORD c) { return queueCFGBUF_reverse(nullptr, nullptr, 0, nullptr, nullptr, nullptr, c); }},
    {"queuePRMBUF", &atp_queuePRMBUF, false, false,
     PUTS(PRMBUF, _queue, NO_HEAD, DWORD w = static_cast<DWORD>(v), &w, 4),
     [](int *v, WORD c, WORD *s, WORD *e) {
         DWORD w = 0;
         BOOL r = _unqueuePRMBUF(&w, 4, c, s, e, __FILE__, __LINE__);
         *v = static_cast<int>(w);
         return r;
     },
     [](int *v, WORD c) {
         DWORD w = 0;
         WORD n = queuePRMBUF_forward(&w, 4, c);
         *v = static_cast<int>(w);
         return n;
     },
     [](WORD c) { return queuePRMBUF_reverse(nullptr, 0, c); }},
    {"queueDW", &atp_queueDW, true, false,
     PUTS(DW, _queue, NO_HEAD, (void)0, static_cast<DWORD>(v)),
     [](int *v, WORD c, WORD *s, WORD *e) {
         DWORD o = 0;
         BOOL r = _unqueueDW(&o, c, s, e, __FILE__, __LINE__);
         *v = static_cast<int>(o);
         return r;
     },
     [](int *v, WORD c) {
         DWORD o = 0;
         WORD n = queueDW_forward(&o, c);
         *v = static_cast<int>(o);
         return n;
     },
     [](WORD c) { return queueDW_reverse(nullptr, c); }},
    {"queueDD", &atp_queueDD, true, false,
     PUTS(DD, _queue, NO_HEAD, (void)0, static_cast<uint64_t>(v) << 32),
     [](int *v, WORD c, WORD *s, WORD *e) {
         uint64_t o = 0;
         BOOL r = _unqueueDD(&o, c, s, e, __FILE__, __LINE__);
         *v = static_cast<int>(o >> 32);
         return r;
     },
     [](int *v, WORD c) {
         uint64_t o = 0;
         WORD n = queueDD_forward(&o, c);
         *v = static_cast<int>(o >> 32);
         return n;
     },
     [](WORD c) { return queueDD_reverse(nullptr, c); }},
    {"queueTally", &atp_queueTally, false, false,
     PUTS(Tally, _queue, NO_HEAD, TALLY_QUEUE t{}; t.index = static_cast<DWORD>(v), &t),
     [](int *v, WORD c, WORD *s, WORD *e) {
         TALLY_QUEUE t{};
         BOOL r = _unqueueTally(&t, c, s, e, __FILE__, __LINE__);
         *v = static_cast<int>(t.index);
         return r;
     },
     [](int *v, WORD c) {
         TALLY_QUEUE t{};
         WORD n = queueTally_forward(&t, c);
         *v = static_cast<int>(t.index);
         return n;
     },
     [](WORD c) { return queueTally_reverse(nullptr, c); }},
    {"queueBM", &atp_queue, false, true, PUTS(BM, __queue, BM_HEAD, (void)0, static_cast<WORD>(v)),
     [](int *v, WORD c, WORD *s, WORD *e) {
         WORD o = 0;
         BOOL r = __unqueueBM(&bm_head, &o, c, s, e, __FILE__, __LINE__);
         *v = o;
         return r;
     },
     [](int *v, WORD c) {
         WORD o = 0;
         WORD n = queueBM_forward(&o, c);
         *v = o;
         return n;
     },
     [](WORD c) { return queueBM_reverse(nullptr, c); }},
    {"queueDB", &atp_queue, false, true, PUTS(DB, __queue, DB_HEAD, (void)0, static_cast<DWORD>(v)),
     [](int *v, WORD c, WORD *s, WORD *e) {
         DWORD o = 0;
         BOOL r = __unqueueDB(&db_head, &o, c, s, e, __FILE__, __LINE__);
         *v = static_cast<int>(o);
         return r;
     },
     [](int *v, WORD c) {
         DWORD o = 0;
         WORD n = queueDB_forward(&o, c);
         *v = static_cast<int>(o);
         return n;
     },
     [](WORD c) { return queueDB_reverse(nullptr, c); }},
    {"queueBMX", &atp_queue, true, true, PUTS(BMX, _queue, BMX_HEAD, (void)0, static_cast<WORD>(v)),
     [](int *v, WORD c, WORD *s, WORD *e) {
         WORD o = 0;
         BOOL r = _unqueueBMX(&bmx_head, nullptr, &o, c, s, e, __FILE__, __LINE__);
         *v = o;
         return r;
     },
     [](int *v, WORD c) {
         WORD o = 0;
         WORD n = queueBMX_forward(&o, c);
         *v = o;
         return n;
     },
     [](WORD c) { return queueBMX_reverse(nullptr, c); }},
};

void setup_heads() {
    queueBM_setup(&bm_head);
    queueDB_setup(&db_head);
    queueBMX_setup(&bmx_head, bmx_bits, 1000);
}

// The values of a queue front to end, checked against its back links from end.
std::string values(const kind &k, WORD start, WORD end) {
    std::vector<int> forward, backward;
    for (WORD at = start; at != NONE;) {
        int v = 0;
        at = k.next(&v, at);
        forward.push_back(v);
    }
    for (WORD at = end; at != NONE; at = k.back(at)) {
        int v = 0;
        k.next(&v, at);
        backward.insert(backward.begin(), v);
    }
    EXPECT_EQ(forward, backward) << "forward and back links disagree";
    std::string out;
    for (int v : forward)
        out += std::to_string(v) + " ";
    return out;
}

TEST_F(Queue, EveryKindLinksAtBothEndsAndInTheMiddle) {
    for (const kind &k : kinds) {
        SCOPED_TRACE(k.name);
        setup_heads();
        WORD used = array_used(*k.pool);
        WORD s = NONE, e = NONE;
        int v = 0;
        // Taking the first of an empty queue: nothing, and no lock left behind.
        EXPECT_FALSE(k.take(&v, s, &s, &e));
        EXPECT_EQ(array_info[*k.pool].lock_count, 0);

        // Into an empty queue with any current: one node, both links 0xFFFF.
        ASSERT_TRUE(k.put(0, 5, 77, &s, &e));
        EXPECT_EQ(s, e);
        EXPECT_EQ(values(k, s, e), "5 ");
        ASSERT_TRUE(k.put(0, 3, s, &s, &e)); // before the first moves start
        ASSERT_TRUE(k.put(1, 9, e, &s, &e)); // after the last moves end
        WORD first = s, last = e;
        ASSERT_TRUE(k.put(1, 4, s, &s, &e)); // in the middle neither moves
        ASSERT_TRUE(k.put(0, 8, e, &s, &e));
        EXPECT_EQ(s, first);
        EXPECT_EQ(e, last);
        EXPECT_EQ(values(k, s, e), "3 4 5 8 9 ");
        EXPECT_EQ(array_used(*k.pool), used + 5);

        // Removal from the middle, the front and the end, then the last one.
        WORD middle = k.next(&v, k.next(&v, s));
        ASSERT_TRUE(k.take(&v, middle, &s, &e));
        EXPECT_EQ(v, 5);
        ASSERT_TRUE(k.take(&v, s, &s, &e));
        EXPECT_EQ(v, 3);
        ASSERT_TRUE(k.take(&v, e, &s, &e));
        EXPECT_EQ(v, 9);
        EXPECT_EQ(values(k, s, e), "4 8 ");
        while (s != NONE)
            ASSERT_TRUE(k.take(&v, s, &s, &e));
        EXPECT_EQ(e, NONE);
        EXPECT_EQ(array_used(*k.pool), used);
        EXPECT_EQ(array_info[*k.pool].lock_count, 0);
        EXPECT_FALSE(rws_locked(&gate_queue));
    }
}

TEST_F(Queue, NodupRefusesOnlyAnElementEqualToTheOneAtCurrent) {
    for (const kind &k : kinds) {
        if (k.bitmap && !k.nodup_compares)
            continue; // their bitmap refuses any repeat; the bitmap tests cover them
        SCOPED_TRACE(k.name);
        setup_heads();
        WORD s = NONE, e = NONE;
        ASSERT_TRUE(k.put(3, 1, e, &s, &e));
        ASSERT_TRUE(k.put(3, 2, e, &s, &e));
        // Equal to the element at current: refused by the kinds that compare.
        EXPECT_EQ(k.put(3, 2, e, &s, &e), k.nodup_compares ? FALSE : TRUE);
        EXPECT_EQ(k.put(2, 1, s, &s, &e), k.nodup_compares ? FALSE : TRUE);
        if (!k.bitmap) {
            // Equal to an element elsewhere in the queue: queued.
            EXPECT_TRUE(k.put(3, 1, e, &s, &e));
            EXPECT_TRUE(k.put(2, 2, s, &s, &e));
        }
        EXPECT_EQ(values(k, s, e), k.bitmap           ? "1 2 "
                                   : k.nodup_compares ? "2 1 2 1 "
                                                      : "2 1 1 2 2 1 ");
        EXPECT_EQ(array_info[*k.pool].lock_count, 0);
    }
}

TEST_F(Queue, CurrentMissingOnAQueueThatIsNotEmptyIsFatal) {
    for (const kind &k : kinds) {
        SCOPED_TRACE(k.name);
        setup_heads();
        WORD s = NONE, e = NONE;
        ASSERT_TRUE(k.put(1, 1, NONE, &s, &e));
        EXPECT_EXIT(
            {
                stdout_to_stderr();
                k.put(1, 2, NONE, &s, &e);
            },
            testing::ExitedWithCode(2), "FATAL");
    }
}

int by_value(const void *a, const void *b) {
    return *static_cast<const WORD *>(a) - *static_cast<const WORD *>(b);
}

TEST_F(Queue, OrderedInsertGoesBeforeEqualsAndAppendsPastTheEnd) {
    WORD s = NONE, e = NONE;
    for (WORD v : {3, 5, 7})
        ASSERT_EQ(queue_insert(v, &s, &e, by_value), NONE);
    WORD old_five = queue_forward(nullptr, s);
    EXPECT_EQ(queue_insert(5, &s, &e, by_value), old_five);
    EXPECT_EQ(objects(s), "3 5 5 7 ");
    EXPECT_EQ(queue_forward(nullptr, queue_forward(nullptr, s)), old_five); // new 5 first
    EXPECT_EQ(queue_insert(9, &s, &e, by_value), NONE);
    EXPECT_EQ(objects(s), "3 5 5 7 9 ");
    WORD object = 0;
    queue_forward(&object, e);
    EXPECT_EQ(object, 9);
}

// One hold walks the whole queue: refused nodes leave it, the others are copied in order up
// to the room given, and the queue keeps what stayed, linked at both ends.
TEST_F(Queue, FilterTakesOutTheRefusedAndCopiesTheRestInOrder) {
    WORD s = NONE, e = NONE;
    for (WORD v : {1, 2, 3, 4, 5, 6})
        ASSERT_TRUE(queue_after(v, e, &s, &e));
    auto odd = [](WORD object, const void *) { return (object & 1) != 0; };
    WORD out[8] = {};
    EXPECT_EQ(queue_filter(&s, &e, odd, nullptr, out, 8), 3);
    EXPECT_EQ(std::vector<WORD>(out, out + 3), (std::vector<WORD>{1, 3, 5}));
    EXPECT_EQ(objects(s), "1 3 5 ");
    WORD last = 0;
    queue_forward(&last, e);
    EXPECT_EQ(last, 5);
    // Without a test every node stays; the copy stops at the room given.
    EXPECT_EQ(queue_filter(&s, &e, nullptr, nullptr, out, 2), 2);
    EXPECT_EQ(std::vector<WORD>(out, out + 2), (std::vector<WORD>{1, 3}));
    EXPECT_EQ(objects(s), "1 3 5 ");
    auto none = [](WORD, const void *) { return false; };
    EXPECT_EQ(queue_filter(&s, &e, none, nullptr, out, 8), 0);
    EXPECT_EQ(s, NONE);
    EXPECT_EQ(e, NONE);
}

TEST_F(Queue, AppendMovesTheSourceTail) {
    struct {
        const char *what;
        std::vector<WORD> dst, src;
        int dst_item; // position in dst, -1 for none (empty destination)
        int src_item; // position in src
        const char *dst_after, *src_after;
    } cases[] = {
        {"from the first node", {1, 2}, {7, 8}, 1, 0, "1 2 7 8 ", ""},
        {"from the middle", {1, 2}, {7, 8, 9}, 1, 1, "1 2 8 9 ", "7 "},
        {"behind an inner node", {1, 2}, {7, 8}, 0, 0, "1 7 8 2 ", ""},
        {"into an empty destination", {}, {7, 8, 9}, -1, 1, "8 9 ", "7 "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        WORD ds = NONE, de = NONE, ss = NONE, se = NONE;
        for (WORD v : c.dst)
            queue_after(v, de, &ds, &de);
        for (WORD v : c.src)
            queue_after(v, se, &ss, &se);
        auto node_at = [](WORD start, int pos) {
            WORD at = start;
            for (int i = 0; i < pos; i++)
                at = queue_forward(nullptr, at);
            return pos < 0 ? NONE : at;
        };
        ASSERT_TRUE(queue_append_after(node_at(ds, c.dst_item), node_at(ss, c.src_item), &ds, &de,
                                       &ss, &se));
        EXPECT_EQ(objects(ds), c.dst_after);
        EXPECT_EQ(objects(ss), c.src_after);
        EXPECT_EQ(objects_back(de), c.dst_after);
        EXPECT_EQ(objects_back(se), c.src_after);
    }
    WORD ds = NONE, de = NONE, ss = NONE, se = NONE;
    EXPECT_FALSE(queue_append_after(NONE, NONE, &ds, &de, &ss, &se));
    EXPECT_FALSE(queue_append_after(NONE, 0, &ds, &de, &ss, &se)); // empty source
}

TEST_F(Queue, SortOrdersTheNodesOrRefusesAQueueTooLong) {
    WORD s = NONE, e = NONE;
    for (WORD v : {4, 1, 3, 2})
        queue_after(v, e, &s, &e);
    auto by_object = [](const void *a, const void *b) {
        auto *nodes = static_cast<QUEUE *>(array_info[atp_queue].memory);
        return nodes[*static_cast<const WORD *>(a)].object -
               nodes[*static_cast<const WORD *>(b)].object;
    };
    ASSERT_TRUE(queue_sort(&s, &e, by_object));
    EXPECT_EQ(objects(s), "1 2 3 4 ");

    // pct_queue nodes: refused, the queue as it was, both locks free.
    while (s != NONE)
        unqueue(nullptr, s, &s, &e);
    for (WORD v = 0; array_used(atp_queue) < pct_queue; v++)
        queue_after(static_cast<WORD>(pct_queue - v), e, &s, &e);
    std::string before = objects(s);
    EXPECT_FALSE(queue_sort(&s, &e, by_object));
    EXPECT_EQ(objects(s), before);
    EXPECT_EQ(array_info[atp_queue].lock_count, 0);
    EXPECT_EQ(array_info[atp_qsort_array].lock_count, 0);
    EXPECT_FALSE(rws_locked(&gate_queue));
    // One node fewer sorts.
    unqueue(nullptr, s, &s, &e);
    EXPECT_TRUE(queue_sort(&s, &e, by_object));
}

TEST_F(Queue, UnlinkedNodeLinksIntoAnotherQueueAndSearchFindsIt) {
    WORD as = NONE, ae = NONE, bs = NONE, be = NONE;
    for (WORD v : {1, 2, 3})
        queue_after(v, ae, &as, &ae);
    queue_after(9, be, &bs, &be);
    WORD two = queue_forward(nullptr, as);
    WORD object = 0;
    ASSERT_TRUE(queue_unlink(&object, two, &as, &ae));
    EXPECT_EQ(object, 2);
    EXPECT_EQ(objects(as), "1 3 ");
    EXPECT_FALSE(queue_search(2, as));
    ASSERT_TRUE(queue_link_before(two, bs, &bs, &be));
    EXPECT_EQ(objects(bs), "2 9 ");
    EXPECT_TRUE(queue_search(9, bs));
    EXPECT_TRUE(queue_search(2, bs)); // the node at current itself
    EXPECT_FALSE(queue_search(2, be));
    EXPECT_FALSE(queue_search(2, NONE));
    ASSERT_TRUE(queue_unlink(nullptr, two, &bs, &be));
    WORD es = NONE, ee = NONE;
    ASSERT_TRUE(queue_link_after(two, NONE, &es, &ee));
    EXPECT_EQ(objects(es), "2 ");
    ASSERT_TRUE(queue_unlink(nullptr, two, &es, &ee));
    EXPECT_FALSE(queue_unlink(nullptr, NONE, &es, &ee));
    capture();
    EXPECT_FALSE(queue_unlink(nullptr, two, &es, &ee));
    EXPECT_NE(captured().find("Attempt to unlink from empty queue"), std::string::npos);
    WORD used = array_used(atp_queue);
    queue_release(two);
    EXPECT_EQ(array_used(atp_queue), used - 1);
}

// Each operation given a head with start 0xFFFF and end set: its check number and position.
TEST_F(Queue, BrokenHeadIsAppendedToTheDebugFileThenStops) {
    struct {
        const char *what;
        void (*run)(WORD *s, WORD *e);
        const char *line;
    } cases[] = {
        {"before nodup", [](WORD *s, WORD *e) { queue_before_nodup(1, 0, s, e); },
         "queue invalid \\(1\\) queue_test.cpp-[0-9]+ "},
        {"after nodup", [](WORD *s, WORD *e) { queue_after_nodup(1, 0, s, e); },
         "queue invalid \\(2\\) queue_test.cpp-[0-9]+ "},
        {"before", [](WORD *s, WORD *e) { queue_before(1, 0, s, e); },
         "queue invalid \\(3\\) queue_test.cpp-[0-9]+ "},
        {"after", [](WORD *s, WORD *e) { queue_after(1, 0, s, e); },
         "queue invalid \\(4\\) queue_test.cpp-[0-9]+ "},
        {"message after", [](WORD *s, WORD *e) { queueMSG_after(1, "a", 2, 0, s, e); },
         "queue invalid \\(4\\) queue_test.cpp-[0-9]+ "},
        {"unqueue", [](WORD *s, WORD *e) { unqueue(nullptr, 0, s, e); },
         "queue invalid \\(5\\) queue_test.cpp-[0-9]+ "},
        {"link", [](WORD *s, WORD *e) { queue_link_after(0, 0, s, e); },
         "queue invalid \\(1\\) queue_template.h-[0-9]+ "},
        {"append", [](WORD *s, WORD *e) { queue_append_after(0, 0, s, e, s, e); },
         "queue invalid \\(0\\) queue_template.h-[0-9]+ "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(debug_txt()) << "earlier lines";
        WORD s = NONE, e = NONE;
        queue_after(7, e, &s, &e); // a node for the dump to show
        s = NONE;
        EXPECT_EXIT(
            {
                stdout_to_stderr();
                c.run(&s, &e);
            },
            testing::ExitedWithCode(2), c.line);
        std::string text = read_file(debug_txt());
        EXPECT_EQ(text.rfind("earlier lines", 0), 0u) << text;
        EXPECT_TRUE(std::regex_search(text, std::regex(c.line))) << text;
        EXPECT_NE(text.find(" alloc=128 used=1 "), std::string::npos) << text;
        EXPECT_NE(text.find("FATAL"), std::string::npos) << text;
        s = e;
        unqueue(nullptr, s, &s, &e);
    }
}

TEST_F(Queue, LongQueueMonitorReportsAndStillAppends) {
    debug_flag[0x7C] = TRUE;
    queue_length_test = 10;
    WORD s = NONE, e = NONE;
    capture();
    for (WORD v = 0; v < 11; v++)
        queue_after(v, e, &s, &e);
    std::string quiet = captured();
    EXPECT_EQ(quiet.find("Long queue"), std::string::npos) << quiet;
    capture();
    int line = __LINE__ + 1;
    EXPECT_TRUE(queue_after(11, e, &s, &e));
    std::string out = captured();
    EXPECT_NE(
        out.find("Long queue found type=queue len=011 queue_test.cpp-" + std::to_string(line)),
        std::string::npos)
        << out;
    EXPECT_EQ(objects(s), "0 1 2 3 4 5 6 7 8 9 10 11 ");

    // Links that disagree both ways are corrupt.
    auto *pool = static_cast<QUEUE *>(array_lock(atp_queue));
    pool[s].next = e; // the forward walk now counts 2, the backward one 12
    array_unlock(atp_queue);
    EXPECT_EXIT(
        {
            stdout_to_stderr();
            queue_after(12, e, &s, &e);
        },
        testing::ExitedWithCode(2), "queue linked list corrupted");
    // A cycle reads as corrupt too, never as an endless count.
    pool = static_cast<QUEUE *>(array_lock(atp_queue));
    pool[e].next = s;
    array_unlock(atp_queue);
    EXPECT_EXIT(
        {
            stdout_to_stderr();
            queue_after(12, e, &s, &e);
        },
        testing::ExitedWithCode(2), "queue linked list corrupted");
}

TEST_F(Queue, NodePoolThatCannotGrowRefusesWithAWarning) {
    // Fill the plain pool to the most the memory table allows.
    WORD s = NONE, e = NONE;
    capture();
    BOOL queued = TRUE;
    while (queued)
        queued = queue_after(1, e, &s, &e);
    std::string out = captured();
    EXPECT_EQ(array_used(atp_queue), array_allocated(atp_queue));
    EXPECT_GT(array_allocated(atp_queue), 30000);
    EXPECT_NE(out.find("WARNING"), std::string::npos);
    EXPECT_EQ(array_info[atp_queue].lock_count, 0);
    EXPECT_FALSE(rws_locked(&gate_queue));
    // The queue is whole and still works.
    WORD used = array_used(atp_queue);
    EXPECT_TRUE(unqueue(nullptr, s, &s, &e));
    EXPECT_TRUE(queue_after(2, e, &s, &e));
    EXPECT_EQ(array_used(atp_queue), used);
}

TEST_F(Queue, DumpShowsEveryQueueAndDetachedNodeAndEndsACycle) {
    WORD as = NONE, ae = NONE, bs = NONE, be = NONE;
    for (WORD v : {1, 2, 3})
        queue_after(v, ae, &as, &ae);
    queue_after(4, be, &bs, &be);
    queue_before(5, bs, &bs, &be); // node 4 leads, node 3 is reached backwards
    WORD detached = queue_forward(nullptr, as);
    queue_unlink(nullptr, detached, &as, &ae);
    BOOL dup = TRUE;
    std::string text = debug_file_text([&] { dup = queue_dump("Title", FALSE); });
    EXPECT_FALSE(dup);
    EXPECT_EQ(text, "\n\nTitle alloc=128 used=5 "
                    "\n0:fwd 0 2 \nqueue: #000 at qidx 0 has 2 element(s) "
                    "\n1:fwd 1 \nqueue: #001 at qidx 1 has 1 element(s) "
                    "\n3:fwd 3 rev 4 \nqueue: #002 at qidx 4 has 2 element(s) ");

    auto *pool = static_cast<QUEUE *>(array_lock(atp_queue));
    pool[ae].next = as; // a cycle 0 -> 2 -> 0
    array_unlock(atp_queue);
    text = debug_file_text([&] { dup = queue_dump("Title", FALSE); });
    EXPECT_TRUE(dup);
    EXPECT_NE(text.find("\n0:fwd 0 2 (dup 0) \nqueue: #000 at qidx 0 dup element found "),
              std::string::npos)
        << text;

    text = debug_file_text([] { queue_dump_all(FALSE); });
    EXPECT_EQ(text.rfind("\n\nStandard queue dump alloc=", 0), 0u) << text;
}

TEST_F(Queue, TracesNameThePoolAndTheCaller) {
    debug_flag[0x30] = TRUE;
    WORD s = NONE, e = NONE;
    int line = 0;
    std::string text = debug_file_text([&] {
        line = __LINE__ + 1;
        queue_after(1, e, &s, &e);
        unqueue(nullptr, s, &s, &e);
        unqueue(nullptr, s, &s, &e); // an empty queue: no trace
    });
    std::string at = std::to_string(line);
    EXPECT_TRUE(std::regex_search(
        text, std::regex("^\nqueue  \\[0000\\] +queue +queue_test.cpp: *" + at +
                         "thrd:[^\n]* \nunqueue\\[0000\\] +queue +queue_test.cpp: *[0-9]+ "
                         "thrd:[^\n]* $")))
        << text;
}

} // namespace
