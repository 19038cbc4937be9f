// Name migration: the labels of a tie-line input on a listed router go back to the origins
// behind the feeding output, by style, by the origin's router kind and by name priority.
#include <cstring>

#include "core/settings.h"
#include "tally/trace_env.h"

namespace zeb_test {
namespace {

class Migrate : public TraceEnv {
protected:
    void SetUp() override {
        TraceEnv::SetUp();
        trace_option_bitmap = TOBM_NM_VIRTUAL;
        m = router("M");
        r = router("R");
        // M::I1 is fed by R::O1, which selects R::A.
        ASSERT_TRUE(ds("TIE", '0', "R", "O1", {{"M", "I1"}}));
        i1 = input(m, "I1");
        a = input(r, "A");
        xpt(r, output(r, "O1"), {a});
        labels(i1, "SN", "LN", 5);
    }
    void labels(MEMIDX index, const char *short_label, const char *long_label, WORD priority) {
        router_lock lock;
        ROUTER_INPUT *in = router_input_record(index);
        ASSERT_NE(in, nullptr);
        strncopy2(in->short_name, short_label, IO_NAME_SIZE - 1);
        strncopy2(in->long_name, long_label, IO_NAME_SIZE - 1);
        in->priority = priority;
    }
    // Lists M for migration with these styles, as its record does.
    void styles(WORD short_style, WORD long_style) {
        {
            router_lock lock;
            ROUTER *rec = router_record(m);
            rec->migrate[0] = short_style;
            rec->migrate[1] = long_style;
        }
        router_hooks.trace_and_migrate_event(m, short_style || long_style ? 1 : 2);
    }
    std::string short_of(MEMIDX index) { return in(index).short_name; }
    std::string long_of(MEMIDX index) { return in(index).long_name; }
    MEMIDX m = NULL_MEMIDX, r = NULL_MEMIDX, i1 = NULL_MEMIDX, a = NULL_MEMIDX;
};

TEST_F(Migrate, ListFollowsTheStylesOfTheRecord) {
    styles(3, 0);
    styles(3, 4);
    MEMIDX listed[4];
    EXPECT_EQ(trace_and_migrate_routers(listed, 4), 2);
    styles(0, 0);
    ASSERT_EQ(trace_and_migrate_routers(listed, 4), 1);
    EXPECT_EQ(listed[0], m);
}

TEST_F(Migrate, ShortStyleAloneMigratesShortLabelsToAVirtualOrigin) {
    styles(3, 0);
    trace_and_migrate_names();
    EXPECT_EQ(short_of(a), "SN");
    EXPECT_EQ(long_of(a), "");
    EXPECT_EQ(in(a).priority, 5);
}

TEST_F(Migrate, TheOptionDecidesWhichOriginsReceive) {
    // R::O1 also selects R::T2, fed by Q::O1 selecting Q::B: an origin on another router.
    MEMIDX q = router("Q");
    ASSERT_TRUE(ds("TIE2", '0', "Q", "O1", {{"R", "T2"}}));
    MEMIDX t2 = input(r, "T2"), b = input(q, "B");
    xpt(q, output(q, "O1"), {b});
    xpt(r, output(r, "O1"), {a, t2});
    styles(3, 4);
    struct {
        DWORD option;
        bool r_real;
        const char *a_gets, *b_gets;
    } cases[] = {
        {TOBM_NM_VIRTUAL, false, "SN", "SN"},
        {TOBM_NM_VIRTUAL, true, "", "SN"},
        // Extern added to the default: the origin on the feeding output's own router gets
        // nothing, whatever its kind.
        {TOBM_NM_VIRTUAL | TOBM_NM_EXTERN, false, "", "SN"},
        {TOBM_NM_EXTERN, false, "", "SN"},
        {TOBM_NONE, true, "SN", "SN"},
    };
    for (auto c : cases) {
        labels(a, "", "", 0);
        labels(b, "", "", 0);
        {
            router_lock lock;
            router_record(r)->model = c.r_real ? RM_ENCOREA : 0;
        }
        trace_option_bitmap = c.option;
        trace_and_migrate_names();
        EXPECT_EQ(short_of(a), c.a_gets) << c.option << " " << c.r_real;
        EXPECT_EQ(short_of(b), c.b_gets) << c.option << " " << c.r_real;
        EXPECT_EQ(long_of(b), "LN") << c.option;
    }
}

TEST_F(Migrate, PriorityAndConfiguredLabelsDecide) {
    styles(3, 4);
    labels(a, "OLD", "OLDL", 2);
    trace_and_migrate_names(); // 5 against 2: stays
    EXPECT_EQ(short_of(a), "OLD");
    labels(i1, "SN", "LN", 1);
    trace_and_migrate_names(); // 1 against 2: gives way
    EXPECT_EQ(short_of(a), "SN");
    EXPECT_EQ(long_of(a), "LN");
    {
        router_lock lock;
        router_input_record(a)->flags |= IO_FLAG_SNAME_CFGD;
    }
    labels(i1, "NEW", "NEWL", 1);
    trace_and_migrate_names();
    EXPECT_EQ(short_of(a), "SN");
    EXPECT_EQ(long_of(a), "NEWL");
}

} // namespace
} // namespace zeb_test
