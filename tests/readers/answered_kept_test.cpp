// A PESA reader's status reply for an output waiting for its first query takes the output out of
// the queue by clearing its mark. The reply's output is kept as the record found; while the
// reply is applied (its input made) the output may be destroyed and its index given to a record
// of another router, marked there by its own reader. That record's mark is its own: the reply
// leaves it.
#include <functional>
#include <string>

#include "readers/pesa/pesa_env.h"
#include "readers/pesa/pesaser.h"
#include "router/xpt.h"

using namespace zeb_test;

namespace {

// The router's event function: the reader's, and churn once when an input is made.
COMM_INIT_FNC reader_event = nullptr;
std::function<void()> on_input_made;
BOOL churning_event(PPORT port, MEMIDX router, MEMIDX index, WORD event) {
    BOOL done = reader_event(port, router, index, event);
    if (event == INPEVT_CREATE && on_input_made) {
        std::function<void()> run = std::move(on_input_made);
        on_input_made = nullptr;
        run();
    }
    return done;
}

class AnsweredKept : public PesaEnv {
protected:
    void TearDown() override {
        on_input_made = nullptr;
        PesaEnv::TearDown();
    }
};

TEST_F(AnsweredKept, AReplyForAnOutputDestroyedMeanwhileLeavesTheMarkOfTheRecordMadeThere) {
    setup_with({"005[1]", "006[1]"});
    const MEMIDX o = get_router_output_index(r_, "005[1]", NT_SECONDARY);
    ASSERT_NE(o, NULL_MEMIDX);
    reader_event = init_fnc_of_row();
    router_register(get_device_physical_port(r_), r_, TRUE, churning_event);
    const MEMIDX other = router("OTHER");
    MEMIDX taker = NULL_MEMIDX;
    on_input_made = [&] {
        router_output_destroy(r_, o);
        taker = create_router_output(other, "TAKER", NT_SECONDARY, OPT_SWITCH, CT_PREDEFINED,
                                     CM_CREATE_NEW, NULL_MEMIDX);
        router_output_info_set(taker, PESA_INFO_QUEUED, 1);
    };
    // The second reply shows that the first was handled whole.
    ASSERT_TRUE(say(frame("005X012") + frame("006X013")));
    ASSERT_TRUE(wait_until([&] { return carries("006[1]") == "013[1]"; }));
    ASSERT_EQ(taker, o) << "the freed place is given out first";
    EXPECT_EQ(reader_output_word(taker, PESA_INFO_QUEUED), 1) << "the other record's own mark";
    EXPECT_EQ(carried(other, "TAKER"), "");
    EXPECT_TRUE(
        said("Router output " + std::to_string(o) + " of another router: deleted meanwhile"));
}

} // namespace
