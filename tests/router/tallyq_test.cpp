// Tally dependency lists of inputs and outputs (queue, shift, walk, dump) and the tally-area
// assignments of outputs. The walk is driven as the tally engine drives it: shift, then walk
// the current list, each evaluated object recording its dependency again.
#include "router/tallyq.h"

#include <cstring>
#include <string>
#include <vector>

#include "router/router_env.h"
#include "util/snprintf.h"

using namespace zeb_test;

namespace {

constexpr BYTE UMD = TOOBJ_UMD;

// The operations of one kind, so that each case runs on inputs and outputs alike.
struct kind {
    const char *name;
    MEMIDX (*queue)(MEMIDX, DWORD, BYTE);
    BOOL (*queued)(MEMIDX, DWORD, BYTE);
    MEMIDX (*shift)(MEMIDX);
    BOOL (*iterate)(MEMIDX, MEMIDX, MEMIDX *, DWORD *, BYTE *);
    BOOL (*update)(MEMIDX, MEMIDX, MEMIDX *, DWORD *, BYTE *);
    void (*unqueue_current)(MEMIDX, MEMIDX);
    MEMIDX (*dump)(MEMIDX, MEMIDX, char *, WORD);
};
const kind kinds[] = {
    {"input", router_input_tally_queue, router_input_tally_object_queued,
     router_input_tally_queue_shift, router_input_tally_iterate_next,
     router_input_tally_update_next, router_input_tally_unqueue, router_input_tally_iterate_dump},
    {"output", router_output_tally_queue, router_output_tally_object_queued,
     router_output_tally_queue_shift, router_output_tally_iterate_next,
     router_output_tally_update_next, router_output_tally_unqueue,
     router_output_tally_iterate_dump},
};

class TallyLists : public RouterEnv {
protected:
    MEMIDX r = NULL_MEMIDX, in = NULL_MEMIDX, out = NULL_MEMIDX;
    void SetUp() override {
        RouterEnv::SetUp();
        r = router("R");
        in = input(r, "I1");
        out = output(r, "O1");
    }
    MEMIDX of(const kind &k) { return k.name[0] == 'i' ? in : out; }

    // The object indexes of one list, first to last.
    static std::vector<DWORD> list(const kind &k, MEMIDX x, bool current) {
        std::vector<DWORD> seen;
        MEMIDX at = NULL_MEMIDX;
        for (int guard = 0; guard < 100; guard++) {
            MEMIDX next = 0;
            DWORD index = 0;
            BYTE type = 0;
            if (!(current ? k.iterate : k.update)(x, at, &next, &index, &type))
                break;
            seen.push_back(index);
            if (next == NULL_MEMIDX)
                break;
            at = next;
        }
        return seen;
    }
    using objects = std::vector<DWORD>;
};

// A change walks what was recorded before it; what is recorded during the walk waits for the
// next change, and a dependency no longer recorded is dropped one change later.
TEST_F(TallyLists, WalkAfterAShift) {
    for (const kind &k : kinds) {
        SCOPED_TRACE(k.name);
        MEMIDX x = of(k);
        const DWORD D1 = 11, D2 = 12, D3 = 13;
        k.queue(x, D1, UMD);
        MEMIDX first = k.queue(x, D2, UMD);
        EXPECT_NE(first, NULL_MEMIDX);
        EXPECT_TRUE(k.queued(x, D2, UMD));
        EXPECT_FALSE(k.queued(x, D2, TOOBJ_GPO));
        EXPECT_EQ(list(k, x, true), objects{});

        // First change: D1 and D2 are evaluated; D1 reads the input again, D2 no longer does,
        // and D3 starts reading it during the walk.
        EXPECT_EQ(k.shift(x), x);
        EXPECT_FALSE(k.queued(x, D1, UMD));
        objects walked;
        MEMIDX at = NULL_MEMIDX;
        for (int guard = 0; guard < 10; guard++) {
            MEMIDX next;
            DWORD index;
            BYTE type;
            if (!k.iterate(x, at, &next, &index, &type))
                break;
            EXPECT_EQ(type, UMD);
            walked.push_back(index);
            if (index == D1)
                k.queue(x, D1, UMD);
            if (index == D2)
                k.queue(x, D3, UMD);
            if (next == NULL_MEMIDX)
                break;
            at = next;
        }
        EXPECT_EQ(walked, (objects{D1, D2}));
        EXPECT_EQ(list(k, x, false), (objects{D1, D3}));

        // Second change: D1 and D3; D2 is gone.
        k.shift(x);
        EXPECT_EQ(list(k, x, true), (objects{D1, D3}));
        EXPECT_EQ(list(k, x, false), objects{});

        // A shift with an empty update list leaves both lists empty.
        k.shift(x);
        EXPECT_EQ(list(k, x, true), objects{});
        MEMIDX next = 0;
        DWORD index = 0;
        BYTE type = 9;
        EXPECT_FALSE(k.iterate(x, NULL_MEMIDX, &next, &index, &type));
        EXPECT_EQ(next, NULL_MEMIDX);
        EXPECT_EQ(index, 0xFFFFu);
        EXPECT_EQ(type, 0);
    }
    // Every node the shifts freed went back to the pool.
    EXPECT_EQ(array_used(atp_queueTally), 0);
}

TEST_F(TallyLists, UnqueueAndTheNeutralAnswers) {
    for (const kind &k : kinds) {
        SCOPED_TRACE(k.name);
        MEMIDX x = of(k);
        for (DWORD d : {1, 2, 3})
            k.queue(x, d, UMD);
        k.shift(x);
        MEMIDX second = NULL_MEMIDX;
        DWORD index;
        BYTE type;
        ASSERT_TRUE(k.iterate(x, NULL_MEMIDX, &second, &index, &type));
        k.unqueue_current(x, second);
        EXPECT_EQ(list(k, x, true), (objects{1, 3}));
        k.unqueue_current(x, NULL_MEMIDX);
        EXPECT_EQ(list(k, x, true), (objects{1, 3}));
    }
    // An index of no record: nothing to walk, nothing queued.
    MEMIDX next = 0;
    DWORD index = 0;
    BYTE type = 0;
    EXPECT_FALSE(router_input_tally_iterate_next(0x7FFF, NULL_MEMIDX, &next, &index, &type));
    EXPECT_EQ(router_input_tally_queue(0x7FFF, 1, UMD), NULL_MEMIDX);
    EXPECT_FALSE(router_output_tally_object_queued(0x7FFF, 1, UMD));
    EXPECT_FALSE(router_IO_tally_next(2, out, NULL_MEMIDX, &next, &index, &type));
}

TEST_F(TallyLists, DumpLines) {
    ROUTER_HOOKS names = {};
    names.tally_queue_type_name = [](BYTE type) { return type == UMD ? "TLO:UMD" : "TLO:?"; };
    names.tally_output_object_name = [](DWORD index, BYTE, char *buffer, WORD size) {
        return static_cast<WORD>(
            MySnprintf(buffer, size, "dev%lu", static_cast<unsigned long>(index)));
    };
    router_hooks_register(&names);
    for (const kind &k : kinds) {
        SCOPED_TRACE(k.name);
        MEMIDX x = of(k);
        k.queue(x, 7, UMD);
        k.queue(x, 300, 11);
        k.shift(x);
        char line[40];
        MEMIDX at = k.dump(x, NULL_MEMIDX, line, sizeof line);
        EXPECT_STREQ(line, "TLO:UMD:dev7");
        ASSERT_NE(at, NULL_MEMIDX);
        EXPECT_EQ(k.dump(x, at, line, sizeof line), NULL_MEMIDX);
        EXPECT_STREQ(line, "11:300");
    }
    // The update list of the output, and a record not in use.
    char line[40] = "stale";
    router_output_tally_queue(out, 5, UMD);
    EXPECT_EQ(router_output_tally_update_dump(out, NULL_MEMIDX, line, sizeof line), NULL_MEMIDX);
    EXPECT_STREQ(line, "TLO:UMD:dev5");
    EXPECT_EQ(router_input_tally_update_dump(in, NULL_MEMIDX, line, sizeof line), NULL_MEMIDX);
    EXPECT_STREQ(line, "");
    EXPECT_EQ(router_IO_tally_dump(0, 0x7FFF, NULL_MEMIDX, line, sizeof line), NULL_MEMIDX);
}

// ---- Tally areas ----

class TallyAreas : public TallyLists {
protected:
    struct snapshot {
        BYTE assignment[NUM_TALLY_AREA];
        WORD count;
        DWORD flags;
        bool operator==(const snapshot &o) const {
            return memcmp(assignment, o.assignment, sizeof assignment) == 0 && count == o.count &&
                   flags == o.flags;
        }
    };
    snapshot now() {
        router_lock lock;
        const ROUTER_OUTPUT *o = router_output_record(out);
        snapshot s;
        memcpy(s.assignment, o->tally_type_assignment, sizeof s.assignment);
        s.count = o->tally_type_count;
        s.flags = o->flags;
        return s;
    }
};

TEST_F(TallyAreas, SetClearAndCount) {
    EXPECT_FALSE(router_output_tally_area_check(out));
    EXPECT_TRUE(router_output_tally_area_set(out, 3, 1));
    EXPECT_FALSE(router_output_tally_area_set(out, 3, 1));
    EXPECT_EQ(now().count, 1);
    EXPECT_EQ(now().assignment[3], 2);
    EXPECT_TRUE(now().flags & RO_FLAG_TLYA_DEST);
    EXPECT_TRUE(router_output_tally_area_get(out, 3, 1));
    EXPECT_FALSE(router_output_tally_area_get(out, 3, 0));
    EXPECT_TRUE(router_output_tally_area_check(out));

    EXPECT_TRUE(router_output_tally_area_clear(out, 3, 1));
    EXPECT_EQ(now().count, 0);
    EXPECT_FALSE(now().flags & RO_FLAG_TLYA_DEST);
    EXPECT_FALSE(router_output_tally_area_clear(out, 3, 1));
    EXPECT_FALSE(router_output_tally_area_check(out));

    // Every area and type: 384, and no report on the way.
    forget_output();
    for (WORD area = 0; area < NUM_TALLY_AREA; area++)
        for (WORD type = 0; type < NUM_TALLY_TYPE_PER_AREA; type++)
            EXPECT_TRUE(router_output_tally_area_set(out, area, type));
    EXPECT_EQ(now().count, 384);
    EXPECT_TRUE(router_output_tally_area_check(out));
    EXPECT_FALSE(said("Tally area"));
    EXPECT_FALSE(said("WARNING"));
}

TEST_F(TallyAreas, OutOfRangeIsRefusedAndWritesNothing) {
    router_output_tally_area_set(out, 47, 7);
    snapshot before = now();
    struct {
        WORD area, type;
    } cases[] = {{48, 0}, {0, 8}, {0xFFFF, 0}, {3, 0xFFFF}};
    for (auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.area) + "/" + std::to_string(c.type));
        forget_output();
        EXPECT_FALSE(router_output_tally_area_set(out, c.area, c.type));
        EXPECT_FALSE(router_output_tally_area_get(out, c.area, c.type));
        EXPECT_FALSE(router_output_tally_area_clear(out, c.area, c.type));
        EXPECT_TRUE(said("WARNING"));
        EXPECT_EQ(now(), before);
    }
    EXPECT_FALSE(router_output_tally_area_set(0x7FFF, 1, 1));
}

// A flag that disagrees with the count is reported by every operation that meets it, and the
// operation still goes on.
TEST_F(TallyAreas, InconsistencyIsReported) {
    {
        router_lock lock;
        router_output_record(out)->flags |= RO_FLAG_TLYA_DEST;
    }
    forget_output();
    EXPECT_FALSE(router_output_tally_area_check(out));
    EXPECT_TRUE(said("Tally area check error"));
    EXPECT_TRUE(router_output_tally_area_set(out, 0, 0));
    EXPECT_TRUE(said("Tally area asssignment error"));
    {
        router_lock lock;
        router_output_record(out)->tally_type_count = 0;
    }
    EXPECT_TRUE(router_output_tally_area_clear(out, 0, 0));
    EXPECT_TRUE(said("Tally area de-asssignment error"));
    EXPECT_FALSE(router_output_tally_area_get(out, 0, 0));
}

} // namespace
