// The node table: the free stack and the list order, assignment and re-addressing, partners,
// the unit list and the write queue that turns unit additions and deletions into DI records.
#include <string>
#include <vector>

#include "comm/devsetup.h"
#include "log/debugflags.h"
#include "net/links.h"
#include "net/net_env.h"
#include "support/fake_tick.h"

using namespace zeb_test;

namespace {

TEST(Nodes, FreeStackAndListOrder) {
    start_net();
    for (WORD expect = 0; expect < 5; expect++)
        EXPECT_EQ(zebnet_node_create(56), expect);
    zebnet_node_delete(2);
    zebnet_node_delete(2); // a second delete of the same node must not free it twice
    EXPECT_EQ(node_list(), "0 1 3 4");
    EXPECT_EQ(zebnet_node_create(56), 2);
    EXPECT_EQ(node_list(), "0 1 3 4 2");
    EXPECT_EQ(zebnet_node_create(56), 5);

    // Full: the 57th unit is refused and nothing moves.
    set_own_address(0);
    for (DWORD i = 6; i < MAX_ZEB_NODE; i++)
        ASSERT_EQ(zebnet_node_assign(1, ip4(10, 0, 0, i), 0), MAX_ZEB_ID);
    std::string before = node_list();
    std::string out;
    WORD got = 0;
    out = output_of([&] { got = zebnet_node_assign(9, ip4(10, 0, 1, 1), 0); });
    EXPECT_EQ(got, MAX_ZEB_ID);
    EXPECT_NE(out.find("Out of nodes"), std::string::npos) << out;
    EXPECT_EQ(node_list(), before);
    EXPECT_EQ(zebnet_node_find(ip4(10, 0, 1, 1)), MAX_ZEB_NODE);
}

TEST(Nodes, AssignRenameAndIds) {
    start_net();
    set_own_address(ip4(10, 77, 0, 1));
    const DWORD a = ip4(10, 77, 0, 5), b = ip4(10, 77, 0, 6);

    EXPECT_EQ(zebnet_node_assign(5, a, 0), MAX_ZEB_ID); // new: created
    WORD node = zebnet_node_find(a);
    ASSERT_LT(node, MAX_ZEB_NODE);
    EXPECT_EQ(zebnet_node_assign(6, a, 0), 5); // same address: only the ID changes
    EXPECT_EQ(zebnet_node_find(a), node);
    EXPECT_EQ(zebnet_node_id_find(a), 6);
    EXPECT_EQ(node_list(), std::to_string(node));

    // An ID out of range stays out, with the caller's place on the debug output.
    WORD old = 0;
    std::string out = output_of([&] { old = zebnet_node_id_set(node, 60); });
    EXPECT_EQ(old, 6);
    EXPECT_EQ(zebnet_node[node].id, 6);
    EXPECT_NE(out.find("ZEB id out of range "), std::string::npos) << out;
    EXPECT_NE(out.find("nodes_test.cpp-"), std::string::npos) << out;

    // Re-addressing to an unlisted address restarts both link tasks and remembers the old one.
    zebnet_node_rename(6, b, a);
    EXPECT_EQ(zebnet_node_find(b), node);
    EXPECT_EQ(zebnet_node_find(a), MAX_ZEB_NODE);
    EXPECT_EQ(zebnet_node[node].request_flag & (ZRQ_RXR | ZRQ_TXR), ZRQ_RXR | ZRQ_TXR);
    EXPECT_EQ(zebnet_node_find_with_old_ip_address(a), node);
    EXPECT_EQ(zebnet_node_find_with_old_ip_address(b), MAX_ZEB_NODE);

    // Removal of an address nobody has (a record's) is a warning and changes nothing.
    out = output_of([&] { zebnet_node_remove(a); });
    EXPECT_NE(out.find("WARNING: nodes.cpp"), std::string::npos) << out;
    EXPECT_NE(out.find("ip address not found for removal"), std::string::npos) << out;
    EXPECT_EQ(node_list(), std::to_string(node));
    zebnet_node_remove(b);
    EXPECT_EQ(node_list(), "");
}

TEST(Nodes, EmptyTableAnswersNone) {
    start_net();
    set_own_address(ip4(10, 77, 0, 1));
    UIP_IDIP list[MAX_ZEB_NODE];
    WORD id = 1, next = 1;
    DWORD ip = 1;
    EXPECT_EQ(zebnet_node_find(ip4(10, 77, 0, 1)), MAX_ZEB_NODE);
    EXPECT_EQ(zebnet_node_getlist(list, FALSE), 0);
    EXPECT_FALSE(zebnet_node_info(&id, &ip, MAX_ZEB_NODE, &next));
    EXPECT_FALSE(zebnet_partner(MAX_ZEB_NODE));
}

// Partners pair by equal unit IDs; a unit whose ID is not yet known pairs with nobody.
TEST(Nodes, PartnersShareAKnownId) {
    start_net();
    const DWORD own = ip4(10, 77, 0, 1);
    set_own_address(own);
    struct {
        WORD own_id, peer_id, other_id;
        bool partners;
    } cases[] = {{7, 7, 3, true}, {7, 3, 4, false}, {56, 56, 56, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.own_id * 100 + c.peer_id);
        zebnet_node_table_init();
        zebnet_bogus_interface_id_allowed = TRUE; // lets a test give a node ID 56
        zebnet_node_assign(c.own_id, own, 0);
        zebnet_node_assign(c.peer_id, ip4(10, 77, 0, 2), 0);
        zebnet_node_assign(c.other_id, ip4(10, 77, 0, 3), 0);
        zebnet_bogus_interface_id_allowed = FALSE;
        zebnet_local_node = zebnet_node_find(own);
        WORD peer = zebnet_node_find(ip4(10, 77, 0, 2));
        zebnet_partner_list_refresh();
        EXPECT_EQ(zebnet_partner_check(MAX_ZEB_NODE, MAX_ZEB_NODE), c.partners);
        EXPECT_EQ(zebnet_partner_check(zebnet_local_node, peer), c.partners);
        EXPECT_EQ(zebnet_partner_check(peer, MAX_ZEB_NODE), c.partners);
        EXPECT_EQ(zebnet_partner(peer), c.partners);
        EXPECT_EQ(zebnet_partner(MAX_ZEB_NODE), c.partners);
        EXPECT_EQ(zebnet_partner_retrieve2(zebnet_local_node), c.partners ? peer : MAX_ZEB_NODE);
    }
}

// A unit set up without a network address has no partner and no local node: a normal start,
// not a software fault (the device set-up asks this for every port, the console's included).
TEST(Nodes, NoAddressMeansNoPartnerWithoutAFault) {
    start_net();
    set_own_address(0);
    zebnet_local_node = MAX_ZEB_NODE;
    BOOL got = TRUE;
    std::string out = output_of([&] { got = zebnet_partner(MAX_ZEB_NODE); });
    EXPECT_FALSE(got);
    EXPECT_NE(out.find("no IP address defined"), std::string::npos) << out;
    EXPECT_EQ(out.find("Local node not defined"), std::string::npos) << out;
}

TEST(Nodes, UnitListLeavesOutTheOwnEntryOnRequest) {
    start_net();
    set_own_address(ip4(10, 77, 0, 2));
    zebnet_node_assign(3, ip4(10, 77, 0, 3), 0);
    zebnet_node_assign(1, ip4(10, 77, 0, 2), 0);
    zebnet_node_assign(1, ip4(10, 77, 0, 1), 0);
    zebnet_node[zebnet_node_find(ip4(10, 77, 0, 1))].state = NDS_RUN;
    UIP_IDIP list[MAX_ZEB_NODE];
    ASSERT_EQ(zebnet_node_getlist(list, FALSE), 3);
    ASSERT_EQ(zebnet_node_getlist(list, TRUE), 2);
    EXPECT_EQ(list[0].id, 3);
    EXPECT_EQ(list[0].ipa, ip4(10, 77, 0, 3));
    EXPECT_EQ(list[1].id, 1);
    EXPECT_EQ(list[1].ipa, ip4(10, 77, 0, 1));
    EXPECT_EQ(list[1].state, NDS_RUN);
    EXPECT_EQ(list[2].ipa, 0u);
}

std::vector<std::string> di_records;

TEST(Nodes, WriteQueueBecomesDiRecordsInOrder) {
    start_net();
    ASSERT_TRUE(ZEBM_register(
        15,
        [](char *body, WORD *length, WORD content, WORD source, WORD) {
            di_records.push_back(std::string(body, content) + "/" + std::to_string(source));
            if (length)
                *length = 17;
            return TRUE;
        },
        nullptr));
    zebnet_node_write_queue(7, ip4(10, 77, 0, 7), FALSE);
    zebnet_node_write_queue(7, ip4(10, 77, 0, 7), TRUE);
    EXPECT_TRUE(di_records.empty()); // queued only
    zebnet_node_write_execute();
    EXPECT_EQ(di_records, (std::vector<std::string>{"70a4d000700000000/2", "7000000000a4d0007/2"}));
    zebnet_node_write_execute(); // executed once
    EXPECT_EQ(di_records.size(), 2u);
}

// A guest's node on the test clock: it has the client-kick time to finish a handshake and keeps
// its node while its link runs; once the link has ended the node is given up at once, whatever
// its age. A configured unit's node never expires. A given-up guest that comes back gets a new
// node and a new handshake time; the nodes kept for configured units are never a guest's.
TEST(Nodes, AGuestKeepsItsNodeOnlyWhileItLinksUpOrRuns) {
    start_net();
    set_own_address(ip4(10, 77, 0, 1));
    use_fake_clock();
    const DWORD guest_ip = ip4(10, 77, 0, 9);
    struct {
        const char *name;
        bool configured, linked;
        ZEBNET_NODE_STATE state;
        uint64_t age_ms;
        bool expired;
    } cases[] = {
        {"linking, 10 s", false, false, NDS_START, 10000, false},
        {"linking, at the kick time", false, false, NDS_START, 14999, false},
        {"no link after the kick time", false, false, NDS_START, 15000, true},
        {"running for an hour", false, true, NDS_RUN, 3600000, false},
        {"link ended 1 s after it was made", false, true, NDS_START, 1000, true},
        {"link resetting", false, true, NDS_RESET, 1000, true},
        {"configured, never linked", true, false, NDS_START, 3600000, false},
        {"configured, link ended", true, true, NDS_START, 3600000, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        zebnet_node_table_init();
        set_tick(1000000);
        WORD node = c.configured ? (zebnet_node_assign(4, guest_ip, 0), zebnet_node_find(guest_ip))
                                 : zebnet_guest_node_create(guest_ip);
        ASSERT_LT(node, MAX_ZEB_NODE);
        zebnet_node[node].linked = c.linked;
        zebnet_node[node].state = c.state;
        set_tick(1000000 + c.age_ms);
        EXPECT_EQ(zebnet_guest_expired(node), c.expired);
        EXPECT_EQ((zebnet_request_flags(node) & ZRQ_ERS) != 0, c.expired);
    }

    // Given up and deleted, the guest that comes back is a new node with a new handshake time.
    zebnet_node_table_init();
    set_tick(2000000);
    WORD first = zebnet_guest_node_create(guest_ip);
    ASSERT_LT(first, MAX_ZEB_NODE);
    zebnet_node[first].linked = TRUE;
    zebnet_node[first].state = NDS_START;
    ASSERT_TRUE(zebnet_guest_expired(first));
    zebnet_node_delete(first);
    set_tick(2000000 + 60000);
    WORD again = zebnet_guest_node_create(guest_ip);
    ASSERT_LT(again, MAX_ZEB_NODE);
    EXPECT_FALSE(zebnet_node[again].linked);
    EXPECT_EQ(zebnet_request_flags(again) & ZRQ_ERS, 0u);
    set_tick(2000000 + 60000 + 14000);
    EXPECT_FALSE(zebnet_guest_expired(again));

    // Guests fill the table up to the kept nodes, no further; a configured unit still gets one.
    WORD guests = 1;
    for (DWORD i = 10; zebnet_guest_node_create(ip4(10, 77, 1, i)) < MAX_ZEB_NODE; i++)
        guests++;
    EXPECT_EQ(zebnet_nodetop, ZEBNET_GUEST_RESERVE);
    EXPECT_EQ(guests, MAX_ZEB_NODE - ZEBNET_GUEST_RESERVE);
    zebnet_node_assign(5, ip4(10, 77, 2, 1), 0);
    EXPECT_LT(zebnet_node_find(ip4(10, 77, 2, 1)), MAX_ZEB_NODE);
    tick_clock_hook = nullptr;
}

} // namespace
