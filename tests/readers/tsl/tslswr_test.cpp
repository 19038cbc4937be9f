// The switcher reader framework with a protocol of the test's own: a custom connection gets the
// slot table, set-up with the address check, the hand-over of addresses, the set-up clear on
// its task, creation events, and removal that ends the task and gives back what it holds.
#include <atomic>

#include "readers/tsl/tslswr_env.h"

using namespace zeb_test;

namespace {

struct TestState {
    std::atomic<int> passes{0}, clears{0}, releases{0};
    std::atomic<DWORD> address1{0};
};
TestState test_state[2];

void *state_of(WORD slot) {
    return &test_state[slot];
}
void setup_clear(TSLSWR_SLOT *slot) {
    static_cast<TestState *>(slot->proto)->clears++;
}
void receive(TSLSWR_SLOT *, const BYTE *, WORD, BOOL) {}
void process(TSLSWR_SLOT *) {}
void custom_pass(TSLSWR_SLOT *slot) {
    TestState *st = static_cast<TestState *>(slot->proto);
    tslswr_init_fnc_check(slot);
    // The addresses handed over by set-up, taken as a custom connection would.
    EnterCriticalSection(&slot->link.cs_port);
    if (slot->link.new_ip[0]) {
        st->address1 = slot->link.new_ip[0];
        slot->link.new_ip[0] = slot->link.new_ip[1] = 0;
    }
    LeaveCriticalSection(&slot->link.cs_port);
    st->passes++;
    tslswr_wait_stop(slot, 20);
}
void custom_release(TSLSWR_SLOT *slot) {
    static_cast<TestState *>(slot->proto)->releases++;
}

const TSLSWR_PROTOCOL custom_protocol = {
    .prefix = "TSLTEST",
    .model = RM_TSL5SWRU,
    .connection = TSLSWR_CONNECTION::CUSTOM,
    .slot_count = 2,
    .default_port = 60531,
    .apply_on_standby = FALSE,
    .link_per_frame = FALSE,
    .state = state_of,
    .state_clear = nullptr,
    .setup_clear = setup_clear,
    .receive = receive,
    .process = process,
    .ring_reset = nullptr,
    .connection_restart = nullptr,
    .normal_pass = nullptr,
    .task_start = nullptr,
    .accept_callback = nullptr,
    .custom_pass = custom_pass,
    .custom_release = custom_release,
};
TSLSWR_SLOT custom_slots[2];
WORD custom_free[2];
TSLSWR_READER custom_reader = {
    &custom_protocol, custom_slots, custom_free, 0, {}, nullptr, 0, FALSE, 0, FALSE};

class TslSwrFramework : public TslSwrEnv {};

TEST_F(TslSwrFramework, CustomConnectionGetsSlotsSetUpEventsAndRemoval) {
    ASSERT_TRUE(tslswr_reader_init(&custom_reader));
    EXPECT_FALSE(tslswr_reader_setup(&custom_reader, 0xFFFFFFFF, 0, "", sw_));
    EXPECT_EQ(router_info_get(sw_, TSLSWR_RINFO_PORT, nullptr), 0);

    ASSERT_TRUE(tslswr_reader_setup(&custom_reader, 0x7F000001, 0, ":6001", sw_));
    TSLSWR_SLOT *slot = tslswr_slot_of_router(&custom_reader, sw_);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(tslswr_slot_number(slot), 0);
    EXPECT_EQ(slot->link.ip_port[0], 6001u);
    EXPECT_EQ(slot->link.ip_port[1], 60531u);
    TestState &st = test_state[0];
    ASSERT_TRUE(wait_until([&] { return st.passes > 2 && st.address1 == 0x7F000001; }));
    EXPECT_EQ(st.clears, 1);
    // A second set-up hands the new address over and asks for the clear once more.
    ASSERT_TRUE(tslswr_reader_setup(&custom_reader, 0x7F000002, 0, "", sw_));
    ASSERT_TRUE(wait_until([&] { return st.address1 == 0x7F000002 && st.clears == 2; }));
    EXPECT_EQ(tslswr_slot_of_router(&custom_reader, sw_), slot);

    EXPECT_TRUE(tslswr_reader_init_fnc(&custom_reader, 0, sw_, 3, OUTEVT_CREATE));
    EXPECT_FALSE(tslswr_reader_init_fnc(&custom_reader, 0, sw_, 3, OUTEVT_CREATE + 1));

    ASSERT_TRUE(tslswr_reader_remove(&custom_reader, sw_));
    EXPECT_EQ(st.releases, 1);
    EXPECT_EQ(router_info_get(sw_, TSLSWR_RINFO_PORT, nullptr), 0);
    EXPECT_EQ(custom_reader.free_top, 2);
    EXPECT_EQ(slot->link.ip_port[0], 60531u);
}

} // namespace
