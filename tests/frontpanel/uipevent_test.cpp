// The data event queue: what fits in an event, the length and age limits, the executor's view
// of an event and the lower layers' slots reaching the queue.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/comled.h"
#include "core/settings.h"
#include "frontpanel/bind.h"
#include "frontpanel/uipevent.h"
#include "statdev/record.h"
#include "support/fake_tick.h"
#include "support/runtime.h"

using namespace zeb_test;

namespace {

struct seen_event {
    WORD kind;
    std::string name1, name2;
    std::vector<DWORD> values;
};
std::vector<seen_event> seen;

BOOL record(WORD, WORD kind, WORD, const char *name1, const char *name2, WORD count,
            const DWORD *values) {
    seen.push_back({kind, name1, name2, std::vector<DWORD>(values, values + count)});
    return TRUE;
}

class UipEvent : public testing::Test {
protected:
    void SetUp() override {
        start_runtime();
        use_fake_clock();
        set_tick(1000);
        seen.clear();
        uip_data_event_queue_clear(0);
        uip_data_event_executor_register(record);
    }
    // Takes every queued event through the executor.
    void drain() {
        while (uip_data_event_retrieve(0, nullptr)) {
        }
    }
};

TEST_F(UipEvent, ValuesAndTextsMustFitTheBuffer) {
    const std::string text30(30, 'a'), text31(31, 'a');
    struct {
        int count;
        const std::string *name1, *name2;
        bool queued;
    } cases[] = {
        {8, &text30, nullptr, true},  // 32 + 31 bytes
        {8, &text31, nullptr, false}, // 32 + 32 bytes: no byte spare
        {0, &text31, &text30, true},
        {0, &text31, &text31, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " values");
        DWORD values[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        BOOL queued = uip_data_event_values(0, UIPDEVT_USER_MESSAGE, __LINE__,
                                            c.name1 ? c.name1->c_str() : nullptr,
                                            c.name2 ? c.name2->c_str() : nullptr, c.count, values);
        EXPECT_EQ(queued, c.queued);
    }
    EXPECT_EQ(uip_data_event_queue_length(0), 2);
}

TEST_F(UipEvent, TheExecutorGetsKindTextsAndValuesInOrder) {
    ASSERT_TRUE(uip_data_event(0, UIPDEVT_NEW_SOCKET, __LINE__, nullptr, nullptr, 4, 0u, 7u,
                               0x7F000001u, 10014u));
    ASSERT_TRUE(uip_data_event(0, UIPDEVT_NEW_IPPORT, __LINE__, "TSL", "second", 1, 40u));
    WORD kind = 0xFFFF;
    EXPECT_TRUE(uip_data_event_retrieve(0, &kind));
    EXPECT_EQ(kind, UIPDEVT_NEW_SOCKET);
    drain();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].name1, "");
    EXPECT_EQ(seen[0].values, (std::vector<DWORD>{0, 7, 0x7F000001, 10014}));
    EXPECT_EQ(seen[1].kind, UIPDEVT_NEW_IPPORT);
    EXPECT_EQ(seen[1].name1, "TSL");
    EXPECT_EQ(seen[1].name2, "second");
    EXPECT_EQ(seen[1].values, std::vector<DWORD>{40});
    EXPECT_FALSE(uip_data_event_retrieve(0, &kind));
}

TEST_F(UipEvent, BeyondTheLimitTheOldestGoes) {
    ASSERT_EQ(event_queue_limit, 8000);
    for (DWORD i = 0; i < 8001; i++)
        ASSERT_TRUE(uip_data_event(0, UIPDEVT_IPRX, __LINE__, nullptr, nullptr, 1, i));
    EXPECT_EQ(uip_data_event_queue_length(0), 8000);
    ASSERT_TRUE(uip_data_event_retrieve(0, nullptr));
    EXPECT_EQ(seen[0].values[0], 1u);

    // With no limit the pool still bounds the queue.
    int32_t keep = event_queue_limit;
    event_queue_limit = 0;
    for (DWORD i = 0; i < UIP_EVENT_QUEUE_POOL + 5; i++)
        uip_data_event(0, UIPDEVT_IPRX, __LINE__, nullptr, nullptr, 1, i);
    event_queue_limit = keep;
    EXPECT_EQ(uip_data_event_queue_length(0), UIP_EVENT_QUEUE_POOL);
}

TEST_F(UipEvent, AStaleHeadGoesWhenTheNextEventArrives) {
    ASSERT_EQ(event_queue_timeout, 30000);
    uip_data_event(0, UIPDEVT_IPRX, __LINE__, nullptr, nullptr, 1, 1u);
    set_tick(1000 + 30000);
    uip_data_event(0, UIPDEVT_IPRX, __LINE__, nullptr, nullptr, 1, 2u);
    EXPECT_EQ(uip_data_event_queue_length(0), 2); // 30000 ms old: not yet stale
    set_tick(1000 + 40000);
    EXPECT_EQ(uip_data_event_queue_length(0), 2); // time alone drops nothing
    uip_data_event(0, UIPDEVT_IPRX, __LINE__, nullptr, nullptr, 1, 3u);
    EXPECT_EQ(uip_data_event_queue_length(0), 2); // one dropped per new event
    drain();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].values[0], 2u);
}

// While the panel is away its queue ages and overflows, but the registrations of ports and
// sockets are kept for its return: the limits take the oldest activity instead.
TEST_F(UipEvent, RegistrationsOutliveTheLimitsThatDropActivity) {
    ASSERT_TRUE(uip_data_event(0, UIPDEVT_NEW_IPPORT, __LINE__, "TSL", "a", 1, 40u));
    uip_data_event(0, UIPDEVT_IPRX, __LINE__, nullptr, nullptr, 1, 1u);
    set_tick(1000 + 40000);
    uip_data_event(0, UIPDEVT_IPRX, __LINE__, nullptr, nullptr, 1, 2u);
    uip_data_event(0, UIPDEVT_IPRX, __LINE__, nullptr, nullptr, 1, 3u);
    EXPECT_EQ(uip_data_event_queue_length(0), 3); // the stale activity went, not the port
    ASSERT_TRUE(uip_data_event(0, UIPDEVT_NEW_SOCKET, __LINE__, nullptr, nullptr, 4, 0u, 7u,
                               0x7F000001u, 10014u));
    for (DWORD i = 0; i < 8000; i++)
        uip_data_event(0, UIPDEVT_IPRX, __LINE__, nullptr, nullptr, 1, 100 + i);
    EXPECT_EQ(uip_data_event_queue_length(0), 8000);
    drain();
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen[0].kind, UIPDEVT_NEW_IPPORT);
    EXPECT_EQ(seen[0].name1, "TSL");
    EXPECT_EQ(seen[1].kind, UIPDEVT_NEW_SOCKET);
    EXPECT_EQ(seen[1].values, (std::vector<DWORD>{0, 7, 0x7F000001, 10014}));
    // Then the newest activity, the oldest of it gone.
    EXPECT_EQ(seen[2].kind, UIPDEVT_IPRX);
    EXPECT_EQ(seen.back().values[0], 100u + 7999u);
    EXPECT_EQ(seen.size(), 8000u);
}

// Any thread may report: the events of two reporter threads and of the test's own thread are
// all queued, in the order they came.
TEST_F(UipEvent, EveryThreadsEventsAreQueuedInTheirOrder) {
    BOOL first_queued = FALSE, second_queued = FALSE;
    std::thread first(
        [&] { first_queued = uip_data_event(0, UIPDEVT_IPRX, __LINE__, nullptr, nullptr, 1, 1u); });
    first.join();
    std::thread second([&] {
        second_queued = uip_data_event(0, UIPDEVT_IPRX, __LINE__, nullptr, nullptr, 1, 2u);
    });
    second.join();
    EXPECT_TRUE(uip_data_event(0, UIPDEVT_IPRX, __LINE__, nullptr, nullptr, 1, 3u));
    EXPECT_TRUE(first_queued);
    EXPECT_TRUE(second_queued);
    drain();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].values[0], 1u);
    EXPECT_EQ(seen[1].values[0], 2u);
    EXPECT_EQ(seen[2].values[0], 3u);
}

TEST_F(UipEvent, EveryHolderOfTheSlotReachesTheQueue) {
    frontpanel_bind();
    uip_data_event_executor_register(record);
    DWORD values[2] = {3, 4};
    comled_uip_data_event(0, UIPDEVT_LED_CHANGE, __LINE__, nullptr, nullptr, 2, values);
    statdev_record_hooks.uip_data_event(0, UIPDEVT_NEW_IPPORT, __LINE__, "SD", nullptr, 2, values);
    tcpip_uip_event_hook(UIPDEVT_IPTX, __LINE__, 2, values);
    tcpip_uip_data_event_hook(0, UIPDEVT_NEW_SRVPORT, __LINE__, "SRV", nullptr, 2, values);
    uip_tcpip_rx_event(9, 500);
    drain();
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[0].kind, UIPDEVT_LED_CHANGE);
    EXPECT_EQ(seen[1].name1, "SD");
    EXPECT_EQ(seen[2].kind, UIPDEVT_IPTX);
    EXPECT_EQ(seen[3].name1, "SRV");
    EXPECT_EQ(seen[4].values, (std::vector<DWORD>{0, 9, 500}));
}

} // namespace
