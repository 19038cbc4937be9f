// Take timers and events, the output-control start-up delay, preference texts, net routers,
// the IP ports of a networked router, the global-network fields and the signal predicates.
#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

#include "router/lists.h"
#include "router/xpt.h"
#include "router_env.h"
#include "var/named.h"
#include "var/sysvar.h"

namespace zeb_test {
namespace {

class ServicesTest : public RouterEnv {
protected:
    void SetUp() override {
        // The IP-port look-up reads global variables.
        ASSERT_TRUE(variable_record_size_register());
        RouterEnv::SetUp();
        ASSERT_TRUE(variable_init());
        ASSERT_TRUE(variable_setup());
        forget_output();
    }
    LONG timer_of(MEMIDX o) {
        router_lock lock;
        return router_output_record(o)->timer;
    }
    size_t count_of(const std::string &s) {
        std::string text = out();
        capture();
        size_t n = 0;
        for (size_t at = text.find(s); at != std::string::npos; at = text.find(s, at + 1))
            n++;
        return n;
    }
};

TEST_F(ServicesTest, TakeTimerCountsDownOnTheTick) {
    MEMIDX o = output(router("R1"), "O1");
    EXPECT_EQ(router_output_timer(o, 500), 0);
    set_tick(1200);
    EXPECT_EQ(router_output_timer(o, 0), 500);
    EXPECT_EQ(timer_of(o), 300);
    set_tick(1600);
    EXPECT_EQ(router_output_timer(o, 0), -1);
    EXPECT_EQ(timer_of(o), -1);
    EXPECT_EQ(router_output_timer(o, 0), -1);
    EXPECT_EQ(router_output_timer(o, -1), -1);
    EXPECT_EQ(timer_of(o), 0);
    set_tick(5000);
    EXPECT_EQ(router_output_timer(o, 0), 0); // a stopped timer stays stopped
    EXPECT_EQ(router_output_timer(NULL_MEMIDX, 0), 0);
    // An output destroyed by a record while a reader's task still holds its index.
    router_output_destroy(router("R1"), o);
    EXPECT_EQ(router_output_timer(o, 500), 0);
    EXPECT_FALSE(said("SOFTWARE"));
}

TEST_F(ServicesTest, StatusRequestStampExpiresAndUnregistersTheOutput) {
    MEMIDX o = output(router("R1"), "O1");
    {
        router_lock lock;
        router_output_record(o)->flags |= RO_FLAG_REGISTERED;
    }
    router_output_event_set(o);
    set_tick(1999);
    EXPECT_FALSE(router_output_event_check(o, 1000));
    set_tick(2000);
    EXPECT_TRUE(router_output_event_check(o, 1000));
    router_lock lock;
    EXPECT_FALSE(router_output_record(o)->flags & RO_FLAG_REGISTERED);
}

TEST_F(ServicesTest, TakeEventsAreNonBlockingCountersReleasedWithTheRouter) {
    MEMIDX r = router("R1");
    int roc = router_take_event(r, FALSE);
    int indexed = router_indexed_take_event(r, FALSE);
    ASSERT_GE(roc, 0);
    ASSERT_GE(indexed, 0);
    EXPECT_NE(roc, indexed);
    uint64_t count = 0;
    EXPECT_EQ(read(roc, &count, sizeof count), -1); // nothing yet, and no wait
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_EQ(router_take_event(r, TRUE), roc);
    EXPECT_EQ(router_take_event(r, TRUE), roc);
    EXPECT_EQ(router_indexed_take_event(r, TRUE), indexed);
    ASSERT_EQ(read(roc, &count, sizeof count), static_cast<ssize_t>(sizeof count));
    EXPECT_EQ(count, 2u);
    ASSERT_EQ(read(indexed, &count, sizeof count), static_cast<ssize_t>(sizeof count));
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(router_take_event(NULL_MEMIDX, TRUE), -1);

    router_destroy(r);
    EXPECT_EQ(fcntl(roc, F_GETFD), -1);
    EXPECT_EQ(fcntl(indexed, F_GETFD), -1);
}

TEST_F(ServicesTest, WithoutDelaysEveryRouterIsReady) {
    MEMIDX r = router("R1");
    for (uint64_t t : {1000u, 50000u, 10000000u}) {
        set_tick(t);
        router_oc_reset(TRUE, FALSE);
        EXPECT_TRUE(router_oc_ready(r));
    }
    EXPECT_EQ(env_tally_start_time, -1);
}

TEST_F(ServicesTest, DelayedRouterBecomesReadyOnceItsDelayHasPassedSinceTheTallyStart) {
    MEMIDX r = router("R1");
    MEMIDX plain = router("R2");
    router_oc_enable_time(r, 20000);
    EXPECT_EQ(env_tally_start_time, 0);
    EXPECT_FALSE(router_oc_ready(r)); // the tally task has not started
    EXPECT_TRUE(router_oc_ready(plain));

    set_tick(3000);
    env_tally_start_time = router_oc_tick_stamp();
    set_tick(22000);
    EXPECT_FALSE(router_oc_ready(r));
    set_tick(23000);
    EXPECT_TRUE(router_oc_ready(r));
    set_tick(24000);
    EXPECT_TRUE(router_oc_ready(r));
    char line[64];
    snprintf(line, sizeof line, "Roc forced update rtridx %d ready ", r);
    EXPECT_EQ(count_of(line), 1u);
}

// A stamp taken after the tick's top bit is set still reads as a start, not as "no delay".
TEST_F(ServicesTest, TallyStartStampStaysAStartLateInTheUnitsLife) {
    MEMIDX r = router("R1");
    router_oc_enable_time(r, 20000);
    const uint64_t late = 0x50000000ull; // ms: the doubled tick has its top bit set
    set_tick(late);
    env_tally_start_time = router_oc_tick_stamp();
    EXPECT_GT(env_tally_start_time, 0);
    set_tick(late + 19999);
    EXPECT_FALSE(router_oc_ready(r));
    set_tick(late + 20000);
    EXPECT_TRUE(router_oc_ready(r));
}

TEST_F(ServicesTest, DeviceOnlineAfterTheStartUpWindowReArmsEveryDelay) {
    MEMIDX r1 = router("R1"), r2 = router("R2");
    router_oc_enable_time(r1, 20000);
    router_oc_enable_time(r2, 30000);
    env_tally_start_time = router_oc_tick_stamp(); // tick 1000
    router_oc_reset(FALSE, FALSE);                 // the window opens
    set_tick(11000);
    router_oc_reset(TRUE, FALSE);
    EXPECT_FALSE(said("device online detected"));
    set_tick(41000);
    EXPECT_TRUE(router_oc_ready(r1));
    EXPECT_TRUE(router_oc_ready(r2));
    router_oc_reset(FALSE, FALSE); // the window is over
    EXPECT_EQ(roc_forced_update_timer, 0u);

    set_tick(61000);
    router_oc_reset(TRUE, FALSE);
    EXPECT_TRUE(said("router_oc: device online detected "));
    EXPECT_FALSE(router_oc_ready(r1));
    EXPECT_FALSE(router_oc_ready(r2));
    EXPECT_EQ(roc_forced_update_timer, 20000u);
    set_tick(81000);
    EXPECT_TRUE(router_oc_ready(r1));
    EXPECT_FALSE(router_oc_ready(r2));
}

TEST_F(ServicesTest, ADeviceGoingOfflineHoldsTheWindowOpenFifteenSeconds) {
    MEMIDX r = router("R1");
    router_oc_enable_time(r, 3000);
    env_tally_start_time = router_oc_tick_stamp();
    router_oc_reset(FALSE, FALSE); // 30 s from tick 1000
    set_tick(11000);
    router_oc_reset(FALSE, FALSE); // 20 s left
    set_tick(21000);
    router_oc_reset(FALSE, TRUE); // 15 s, less the 10 s since the last pass
    set_tick(25000);
    router_oc_reset(TRUE, FALSE); // 1 s left: still the start-up
    EXPECT_EQ(roc_forced_update_timer, 0u);
    set_tick(26000);
    router_oc_reset(FALSE, FALSE);
    router_oc_reset(TRUE, FALSE);
    EXPECT_EQ(roc_forced_update_timer, 2000u);
    EXPECT_FALSE(router_oc_ready(r));
}

TEST_F(ServicesTest, PreferenceSentBeforeItsRouterExistsIsAppliedAtCreation) {
    router_prefs_save(SV_ROUTER_PREFS, "R1", "baud=9600");
    MEMIDX r = router("R1");
    char text[ROUTER_PREFS_SIZE];
    router_prefs_retrieve(r, text, sizeof text);
    EXPECT_STREQ(text, ""); // applied by the definition record, not by a name
    router_prefs_store("R1");
    router_prefs_retrieve(r, text, sizeof text);
    EXPECT_STREQ(text, "baud=9600");
    EXPECT_TRUE(router_events.empty()); // no driver yet

    attach_driver(r, 2);
    router_prefs_save(SV_ROUTER_PREFS, "R1", "baud=38400");
    EXPECT_EQ(router_events, (std::vector<RouterEvent>{{2, r, NULL_MEMIDX, VAREVT_RTRPREF}}));
    router_prefs_retrieve(r, text, 5);
    EXPECT_STREQ(text, "baud");

    // A longer text keeps its first 127 characters.
    std::string long_text(200, 'x');
    router_prefs_save(SV_ROUTER_PREFS, "R1", long_text.c_str());
    router_prefs_retrieve(r, text, sizeof text);
    EXPECT_EQ(std::string(text), long_text.substr(0, ROUTER_PREFS_SIZE - 1));
}

TEST_F(ServicesTest, PreferenceNamesCompareWholeAndAFullTableWarns) {
    const std::string twenty(20, 'N');
    router_prefs_save(SV_ROUTER_PREFS, twenty.c_str(), "kept");
    router_prefs_save(SV_ROUTER_PREFS, (twenty + "X").c_str(), "longer");
    EXPECT_TRUE(said("WARNING"));
    router_prefs_save(SV_ROUTER_PREFS, "", "nameless");
    EXPECT_TRUE(said("Router preferences without a router name"));
    MEMIDX r = router(twenty.c_str());
    router_prefs_store(twenty.c_str());
    char text[ROUTER_PREFS_SIZE];
    router_prefs_retrieve(r, text, sizeof text);
    EXPECT_STREQ(text, "kept");

    for (int i = 1; i < 32; i++)
        router_prefs_save(SV_ROUTER_PREFS, ("P" + std::to_string(i)).c_str(), "p");
    forget_output();
    router_prefs_save(SV_ROUTER_PREFS, "P32", "dropped");
    EXPECT_TRUE(said("Router preference table full: text dropped"));
    MEMIDX p32 = router("P32");
    router_prefs_store("P32");
    router_prefs_retrieve(p32, text, sizeof text);
    EXPECT_STREQ(text, "");
    // A full table still takes new texts for names it holds.
    router_prefs_save(SV_ROUTER_PREFS, twenty.c_str(), "again");
    router_prefs_retrieve(r, text, sizeof text);
    EXPECT_STREQ(text, "again");
}

TEST_F(ServicesTest, NetRoutersAreMarkedByNameAndCreatedOnDemand) {
    EXPECT_TRUE(router_netrouter_set("N1"));
    MEMIDX n1 = NULL_MEMIDX;
    ASSERT_TRUE(find_router_index("N1", &n1));
    EXPECT_TRUE(router_netrouter_get(n1));
    EXPECT_TRUE(router_netrouter_get2("N1"));
    EXPECT_FALSE(router_netrouter_get2("N2"));
    EXPECT_FALSE(router_netrouter_set(""));
    EXPECT_FALSE(router_netrouter_set(std::string(21, 'L').c_str()));
    EXPECT_FALSE(router_netrouter_get2(std::string(20, 'L').c_str()));

    router_netrouter_clear(n1);
    EXPECT_FALSE(router_netrouter_get(n1));
    EXPECT_FALSE(router_netrouter_get2("N1"));

    EXPECT_TRUE(router_netrouter_set("N1"));
    EXPECT_TRUE(router_netrouter_set("N2"));
    router_netrouter_clear_all();
    MEMIDX n2 = router("N2");
    EXPECT_FALSE(router_netrouter_get(n1));
    EXPECT_FALSE(router_netrouter_get(n2));
    EXPECT_FALSE(router_netrouter_get2("N1"));
    EXPECT_FALSE(router_netrouter_get2("N2"));
}

TEST_F(ServicesTest, IpPortsOfANetworkedRouter) {
    MEMIDX r = router("R1");
    struct Case {
        const char *format;
        const char *ipport1_var, *ipport2_var; // null: no variable
        WORD port1, port2;
    };
    const Case cases[] = {
        {":5000", nullptr, nullptr, 5000, 5000},
        {":5000:5001", nullptr, nullptr, 5000, 5001},
        {"", nullptr, "6000", 6000, 6000},
        {"", "7000", "6000", 7000, 6000},
        {":5000", nullptr, "6000", 5000, 6000},
        {"", nullptr, nullptr, 4843, 4843},
        {"9600,8,N,1", nullptr, nullptr, 4843, 4843},
        {"", "x", nullptr, 4843, 4843},
        // An empty port is absent: the variable, the other port or the default stands in.
        {"::5001", "7000", nullptr, 7000, 5001},
        {":5000:", nullptr, nullptr, 5000, 5000},
        {":", nullptr, nullptr, 4843, 4843},
        {":1:65535", nullptr, nullptr, 1, 65535},
        {":5000:5001:x", nullptr, nullptr, 5000, 5001}, // no third port
        // A variable beyond 16 bits is no port: refused, never cut into another one.
        {"", "70000", "6000", 6000, 6000},
        {"", "4294972296", nullptr, 4843, 4843}, // 2^32 + 5000
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.format) + " " + (c.ipport1_var ? c.ipport1_var : "-") + " " +
                     (c.ipport2_var ? c.ipport2_var : "-"));
        destroy_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, "IPPORT1_R1", "");
        destroy_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, "IPPORT2_R1", "");
        if (c.ipport1_var)
            set_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, "IPPORT1_R1", c.ipport1_var);
        if (c.ipport2_var)
            set_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, "IPPORT2_R1", c.ipport2_var);
        WORD p1 = 1, p2 = 1;
        EXPECT_TRUE(router_get_ipport(RM_SWP08E, r, c.format, &p1, &p2));
        EXPECT_EQ(p1, c.port1);
        EXPECT_EQ(p2, c.port2);
    }
    for (const char *refused :
         {"IPPORT1_R1: number refused \"x\"", "IPPORT1_R1: number refused \"70000\"",
          "IPPORT1_R1: number refused \"4294972296\""})
        EXPECT_TRUE(said(refused)) << refused;
    WORD p1 = 1, p2 = 1;
    EXPECT_FALSE(router_get_ipport(RM_ENCOREA, r, ":5000", &p1, &p2));
    EXPECT_EQ(p1, 0);
    EXPECT_EQ(p2, 0);
}

// A port given that is not one (1 to 65535 in decimal digits) gives no port at all, never the
// default or a variable in its place, and the text of the first bad one is named.
TEST_F(ServicesTest, ABadPortGivesNoPort) {
    MEMIDX r = router("R1");
    set_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, "IPPORT1_R1", "7000");
    const struct {
        const char *format, *bad;
    } cases[] = {
        {":99999", "99999"}, {":70000", "70000"}, {":abc", "abc"},
        {":0", "0"},         {":-5", "-5"},       {":65536", "65536"},
        {":12x", "12x"},     {":5000:0", "0"},    {":5000:99999", "99999"},
        {"::abc", "abc"},    {":00000", "00000"}, {":123456", "123456"},
        {": 5000", " 5000"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.format);
        router_format_ports given = router_format_ports_read(c.format);
        EXPECT_FALSE(given.valid);
        EXPECT_STREQ(given.bad, c.bad);
        WORD p1 = 1, p2 = 1;
        EXPECT_FALSE(router_get_ipport(RM_SWP08E, r, c.format, &p1, &p2));
        EXPECT_EQ(p1, 0);
        EXPECT_EQ(p2, 0);
    }
    // Leading zeros within five digits are a number like any other.
    router_format_ports given = router_format_ports_read(":08080");
    EXPECT_TRUE(given.valid);
    EXPECT_EQ(given.port1, 8080);
}

TEST_F(ServicesTest, GlobalNetworkFields) {
    MEMIDX r = router("R1");
    MEMIDX o = output(r, "O1");
    EXPECT_EQ(router_host_index(r, 3, TRUE), NO_GBLNET_NODE);
    EXPECT_EQ(router_host_index(r, 0, FALSE), 3);
    EXPECT_EQ(router_queue_location(2, r, 40, TRUE), NULL_MEMIDX);
    EXPECT_EQ(router_queue_location(2, r, 0, FALSE), 40);
    EXPECT_EQ(router_output_queue_location(1, o, 41, TRUE), NULL_MEMIDX);
    EXPECT_EQ(router_output_queue_location(1, o, 0, FALSE), 41);
    EXPECT_TRUE(router_output_subscription_pending_query(o, 3));
    EXPECT_FALSE(said("Router host ID error"));
    forget_output();
    EXPECT_TRUE(router_output_subscription_pending_query(o, 9)); // reported, still answered
    EXPECT_TRUE(said("Router host ID error"));

    forget_output();
    EXPECT_EQ(router_output_host_index(o, 3, TRUE), NO_GBLNET_NODE);
    EXPECT_FALSE(said("GLBNET"));
    EXPECT_EQ(router_output_host_index(o, 7, TRUE), 3);
    EXPECT_TRUE(said("hostnode=7 != rtr=3"));
    EXPECT_EQ(router_output_host_index(o, 0, FALSE), 7); // written though reported
    router_host_index(r, NO_GBLNET_NODE, TRUE);
    router_output_host_index(o, 0, FALSE);
    EXPECT_TRUE(said("host node unknown ???"));
}

std::vector<WORD> scanned_nodes;

TEST_F(ServicesTest, SubscribedNodesListedOnceInOrder) {
    MEMIDX o = output(router("R1"), "O1");
    auto scan = [&] {
        scanned_nodes.clear();
        router_output_gblnet_list_scan(o, [](MEMIDX, WORD node) { scanned_nodes.push_back(node); });
        return scanned_nodes;
    };
    WORD first = router_output_gblnet_node_insert(o, 3);
    router_output_gblnet_node_insert(o, 5);
    WORD last = router_output_gblnet_node_insert(o, 3);
    EXPECT_EQ(scan(), (std::vector<WORD>{3, 5}));
    EXPECT_NE(first, last);
    router_output_gblnet_node_delete(o, first);
    EXPECT_EQ(scan(), (std::vector<WORD>{5}));
    router_output_gblnet_node_insert(o, 3);
    EXPECT_EQ(scan(), (std::vector<WORD>{5, 3}));

    // A node number from a peer beyond the 64 nodes is refused, the list unchanged.
    forget_output();
    router_output_gblnet_node_insert(o, NO_GBLNET_NODE);
    EXPECT_TRUE(said("Global network node out of range"));
    EXPECT_EQ(scan(), (std::vector<WORD>{5, 3}));

    // The record moves when its pool grows; the list still finds its nodes.
    MEMIDX r2 = router("R2");
    for (int i = 0; i < 100; i++)
        output(r2, ("X" + std::to_string(i)).c_str());
    router_output_gblnet_node_insert(o, 63);
    EXPECT_EQ(scan(), (std::vector<WORD>{5, 3, 63}));
}

TEST_F(ServicesTest, SignalAndRouterPredicates) {
    MEMIDX virt = router("V1"); // model 0: virtual
    MEMIDX real = router("R1");
    {
        router_lock lock;
        router_record(real)->model = RM_ENCOREA;
    }
    MEMIDX vo = output(virt, "VO"), ro = output(real, "RO");
    MEMIDX i1 = input(real, "I1"), i2 = input(real, "I2"), i3 = input(real, "I3");
    input_signals[i1] = vo;
    input_signals[i2] = ro;
    EXPECT_EQ(router_input_signal_state(i1), 1);
    EXPECT_EQ(router_input_signal_state(i2), 2);
    EXPECT_EQ(router_input_signal_state(i3), 0);

    {
        router_lock lock;
        router_input_record(i1)->source = 17;
    }
    EXPECT_TRUE(router_input_signal_referenced(17, i1));
    EXPECT_FALSE(router_input_signal_referenced(17, i2));

    MEMIDX stat = router("*S");
    EXPECT_TRUE(router_output_is_static(output(stat, "O")));
    EXPECT_FALSE(router_output_is_static(ro));
    EXPECT_FALSE(router_output_is_nonvolatile(ro));

    {
        router_lock lock;
        router_record(real)->model = RM_QRALMA;
    }
    EXPECT_EQ(router_alarm_device("R1"), real);
    EXPECT_EQ(router_alarm_device("V1"), NULL_MEMIDX);
    EXPECT_EQ(router_alarm_device("NEW"), NULL_MEMIDX);
    MEMIDX none = NULL_MEMIDX;
    EXPECT_FALSE(find_router_index("NEW", &none)); // asking never creates
}

} // namespace
} // namespace zeb_test
