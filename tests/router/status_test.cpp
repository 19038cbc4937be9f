// Router status scans and router events: the status texts in their four forms with whole
// entries only, resources refused whole, outputs that yield nothing, bitmap entries pruned at
// the scan start, and which drivers hear the output offer and the signal events.
#include "router/router_env.h"
#include "router/xpt.h"

using namespace zeb_test;
using namespace std::string_literals;

namespace {

class Status : public RouterEnv {
protected:
    void SetUp() override {
        RouterEnv::SetUp();
        r = router("R1");
        i1 = input(r, "I1");
        i2 = input(r, "I2");
        o = output(r, "O");
    }
    void select(MEMIDX output_index, std::initializer_list<MEMIDX> inputs) {
        std::vector<MEMIDX> list(inputs);
        router_updateA(r, output_index, static_cast<WORD>(list.size()), list.data());
    }
    std::string status(const char *resource, WORD type, WORD size = 200, BOOL create = FALSE,
                       WORD *length = nullptr) {
        char text[200] = "unchanged";
        WORD n = get_router_status(resource, text, size, create, FALSE, type, 0, 0);
        if (length)
            *length = n;
        return text;
    }
    bool router_known(const char *name) {
        MEMIDX index = NULL_MEMIDX;
        return find_router_index(name, &index);
    }

    MEMIDX r = NULL_MEMIDX, i1 = NULL_MEMIDX, i2 = NULL_MEMIDX, o = NULL_MEMIDX;
};

TEST_F(Status, TextFormsOfTheSelectedInputs) {
    select(o, {i1, i2});
    WORD length = 0;
    EXPECT_EQ(status("R1::O", 1, 200, FALSE, &length), "R1::I1 R1::I2");
    EXPECT_EQ(length, 13);
    EXPECT_EQ(status("R1::O", 0, 200, FALSE, &length), "I1,I2");
    EXPECT_EQ(length, 5);
    // Only whole entries: a cut name could be taken for another source.
    EXPECT_EQ(status("R1::O", 1, 13, FALSE, &length), "R1::I1");
    EXPECT_EQ(length, 6);

    char text[64];
    EXPECT_EQ(get_router_status2("R1::O", text, sizeof text, ","), 13);
    EXPECT_EQ(std::string(text), "R1::I1,R1::I2");

    // The primary name goes before the secondary one.
    MEMIDX both = NULL_MEMIDX;
    ASSERT_TRUE(create_dual_named_input(r, "Prime", "Second", 0, 0));
    both = find_router_input(r, "Second", FALSE, FALSE);
    select(o, {both});
    EXPECT_EQ(status("R1::O", 0), "Prime");

    select(o, {});
    EXPECT_EQ(status("R1::O", 1, 200, FALSE, &length), "");
    EXPECT_EQ(length, 0);
}

TEST_F(Status, ResourcesFindCreateOrAreRefusedWhole) {
    WORD length = 7;
    EXPECT_EQ(status("R2::O2", 1, 200, TRUE, &length), "");
    EXPECT_EQ(length, 0);
    MEMIDX r2 = NULL_MEMIDX;
    ASSERT_TRUE(find_router_index("R2", &r2));
    EXPECT_NE(find_router_output(r2, "O2", FALSE, FALSE), NULL_MEMIDX);

    EXPECT_EQ(status("R3::O", 1), "");
    EXPECT_FALSE(router_known("R3"));

    std::string long_router(21, 'R');
    forget_output();
    EXPECT_EQ(status((long_router + "::O").c_str(), 1, 200, TRUE, &length), "");
    EXPECT_EQ(length, 0);
    EXPECT_FALSE(router_known(long_router.c_str()));
    EXPECT_FALSE(router_known(long_router.substr(0, 20).c_str()));
    EXPECT_TRUE(said("WARNING"));

    for (const char *bad : {"R1", "::O", "R1::", ""}) {
        EXPECT_EQ(status(bad, 1, 200, TRUE, &length), "") << bad;
        EXPECT_EQ(length, 0) << bad;
    }
    EXPECT_EQ(get_router_status(nullptr, nullptr, 0, FALSE, FALSE, 1, 0, 0), 0);
}

TEST_F(Status, NameListAndIndexList) {
    MEMIDX a = input(r, "a");
    MEMIDX bb = input(r, "bb");
    MEMIDX c = input(r, "c");
    select(o, {a, bb});
    char buffer[16];
    memset(buffer, 'x', sizeof buffer);
    WORD count = 0;
    EXPECT_EQ(get_router_status4(r, o, &count, buffer, sizeof buffer), 5);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(std::string(buffer, 6), "a\0bb\0\0"s);
    // Room for "a" and the list's end only.
    EXPECT_EQ(get_router_status4(r, o, &count, buffer, 4), 2);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(get_router_status4(r, NULL_MEMIDX, &count, buffer, sizeof buffer), 0);
    EXPECT_EQ(count, 0);

    select(o, {a, bb, c});
    MEMIDX list[3] = {};
    EXPECT_EQ(get_router_status5(o, list, 2), 2);
    EXPECT_EQ(list[0], a);
    EXPECT_EQ(list[1], bb);
    EXPECT_EQ(get_router_status5(NULL_MEMIDX, list, 3), 0);
}

TEST_F(Status, NullOutputYieldsNothingAndClearedBitsLeaveAtTheScanStart) {
    select(o, {i1, i2});
    router_lock lock;
    ROUTER_OUTPUT *out = router_output_record(o);
    ASSERT_NE(out->inputs, nullptr);
    out->output_type = OPT_NULL;
    MEMIDX input = NULL_MEMIDX;
    MEMIDX position = router_status_start(out);
    EXPECT_NE(position, NULL_MEMIDX);
    EXPECT_FALSE(router_status(out, &input, &position));

    // I1's bit cleared behind the queue: its entry goes when the next scan starts.
    out->output_type = OPT_SWITCH;
    out->inputs[0] &= static_cast<BYTE>(~0x01);
    position = router_status_start(out);
    std::vector<MEMIDX> seen;
    while (router_status(out, &input, &position))
        seen.push_back(input);
    EXPECT_EQ(seen, std::vector<MEMIDX>{i2});
    WORD first = NULL_MEMIDX;
    EXPECT_EQ(queue_forward(&first, out->status.start), NULL_MEMIDX);
    EXPECT_EQ(first, i2);
}

// The one-hold read answers as the scan does: nothing for a null output, and a cleared bit's
// entry leaves the queue as the read passes it.
TEST_F(Status, TheOneHoldReadAnswersAsTheScanDoes) {
    select(o, {i1, i2});
    router_lock lock;
    ROUTER_OUTPUT *out = router_output_record(o);
    ASSERT_NE(out->inputs, nullptr);
    MEMIDX read[4] = {};
    EXPECT_EQ(router_status_inputs(out, read, 4), 2);
    EXPECT_EQ(std::vector<MEMIDX>(read, read + 2), (std::vector<MEMIDX>{i1, i2}));
    EXPECT_EQ(router_status_inputs(out, read, 1), 1);
    EXPECT_EQ(read[0], i1);
    out->output_type = OPT_NULL;
    EXPECT_EQ(router_status_inputs(out, read, 4), 0);
    out->output_type = OPT_SWITCH;
    out->inputs[0] &= static_cast<BYTE>(~0x01);
    EXPECT_EQ(router_status_inputs(out, read, 4), 1);
    EXPECT_EQ(read[0], i2);
    WORD first = NULL_MEMIDX;
    EXPECT_EQ(queue_forward(&first, out->status.start), NULL_MEMIDX);
    EXPECT_EQ(first, i2);
    EXPECT_EQ(router_status_inputs(nullptr, read, 4), 0);
}

TEST_F(Status, EventsReachRoutersWithACallbackOnly) {
    MEMIDX o2 = output(r, "O2");
    MEMIDX r2 = router("R2");
    output(r2, "X");
    MEMIDX silent = router("R3");
    output(silent, "Y");
    attach_driver(r, 2);
    attach_driver(r2, 3);
    router_events.clear();

    router_output_init(r);
    router_output_init(silent);
    EXPECT_EQ(router_events,
              (std::vector<RouterEvent>{{2, r, o, OUTEVT_CREATE}, {2, r, o2, OUTEVT_CREATE}}));

    router_events.clear();
    router_signal_process_start();
    router_signal_process_end();
    router_signal_process_error();
    router_signal_process_delete(9);
    router_signal_process_create(r2, 4);
    router_signal_process_create(silent, 4);
    std::vector<RouterEvent> expected;
    for (auto [item, code] : {std::pair<MEMIDX, WORD>{NULL_MEMIDX, SIGEVT_OPEN},
                              {NULL_MEMIDX, SIGEVT_CLOSE_OK},
                              {NULL_MEMIDX, SIGEVT_CLOSE_ERR},
                              {9, SIGEVT_DELETE}}) {
        expected.push_back({2, r, item, code});
        expected.push_back({3, r2, item, code});
    }
    expected.push_back({3, r2, 4, SIGEVT_CREATE});
    EXPECT_EQ(router_events, expected);
}

} // namespace
