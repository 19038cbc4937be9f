// The unit network's shared services: the settings behind its system variables, the node fields
// as text, the traffic log.
#include <string>

#include "hashtbl/hobject.h"
#include "log/debugflags.h"
#include "memory/object.h"
#include "net/bind.h"
#include "net/links.h"
#include "net/net_env.h"
#include "net/txbuffer.h"
#include "queue/queue.h"
#include "support/fake_tick.h"
#include "tally/exp.h"
#include "var/named.h"
#include "var/sysvar.h"

using namespace zeb_test;

namespace {

std::string readback(const char *name) {
    char value[64] = "";
    get_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, name, value, sizeof value);
    return value;
}

TEST(ZebnetSettings, SystemVariables) {
    rws_module_init();
    start_cfg();
    ASSERT_TRUE(variable_record_size_register());
    ASSERT_TRUE(pgm_mem_record_size_register("exp", sizeof(EXP)));
    ASSERT_TRUE(pgm_memory_init());
    object_init();
    hobject_init();
    ASSERT_TRUE(variable_init());
    ASSERT_TRUE(variable_setup());
    net_bind();

    std::string out = output_of([] { system_variable_execute("_SYSVAR_ZEBNET_TXRATE", "999"); });
    EXPECT_NE(out.find("Bad ZEBNET txrate (ignored)"), std::string::npos) << out;
    EXPECT_EQ(zebnet_txrate, 4000);
    system_variable_execute("_SYSVAR_ZEBNET_TXRATE", "1000");
    EXPECT_EQ(zebnet_txrate, 1000);
    EXPECT_EQ(readback("_READVAR_ZEBNET_TXRATE"), "1000");

    system_variable_execute("_SYSVAR_ZEBNET_TRANSFER", "ON");
    EXPECT_EQ(cfg_transfer_enable, 7u);
    set_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, "_READVAR_ZEBNET_TXFR", "x");
    out = output_of([] { system_variable_execute("_SYSVAR_ZEBNET_TRANSFER", "sideways"); });
    EXPECT_EQ(cfg_transfer_enable, 7u); // unknown word: kept, yet read back and logged
    EXPECT_EQ(readback("_READVAR_ZEBNET_TXFR"), "7");
    EXPECT_NE(out.find("cfg transfer enable state 7 "), std::string::npos) << out;
    system_variable_execute("_SYSVAR_ZEBNET_VAR_TX", "expansion");
    EXPECT_EQ(cfg_transfer_variable_enable, 2u);

    system_variable_execute("_SYSVAR_ZEBNET_PARAMETER", "allowbogusid");
    EXPECT_FALSE(zebnet_bogus_interface_id_allowed);
    system_variable_execute("_SYSVAR_ZEBNET_PARAMETER", "AllowBogusID");
    EXPECT_TRUE(zebnet_bogus_interface_id_allowed);
    EXPECT_EQ(readback("_READVAR_ZEBNET_BOGUSID"), "Allowed");
}

TEST(ZebnetText, NodeFieldsAndWalk) {
    start_net();
    set_own_address(ip4(10, 1, 2, 1));
    zebnet_node_assign(7, ip4(10, 1, 2, 3), 0);
    WORD node = zebnet_node_find(ip4(10, 1, 2, 3));
    char buffer[32];
    struct {
        int format;
        WORD size;
        const char *text;
    } cases[] = {
        {0, 5, "07:"}, {0, 4, ""},   {1, 10, "0a010203 "},         {2, 17, "010.001.002.003 "},
        {2, 16, ""},   {3, 3, "07"}, {4, 18, "70a01020300000000"}, {5, 32, ""}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.format * 100 + c.size);
        buffer[0] = 0;
        WORD n = zebnet_node_dump_output(buffer, c.size, node, c.format);
        EXPECT_EQ(std::string(buffer, n), c.text);
    }

    for (DWORD i = 4; i < 7; i++)
        zebnet_node_assign(static_cast<WORD>(i), ip4(10, 1, 2, i), 0);
    std::string walk;
    WORD at = MAX_ZEB_NODE, next = 0;
    int visits = 0;
    do {
        WORD n = zebnet_node_dump2(buffer, 30, &at, &next, 1, 4);
        walk += std::string(buffer, n) + " ";
        at = next;
        visits++;
    } while (next != MAX_ZEB_NODE && visits < 10);
    EXPECT_EQ(visits, 4);
    EXPECT_EQ(walk, "70a01020300000000 40a01020400000000 50a01020500000000 60a01020600000000 ");
}

TEST(ZebnetTraffic, LogKeepsTheLastFourSeconds) {
    start_net();
    zebnet_traffic_log_init();
    zebnet_traffic_log_update2();
    zebnet_traffic_log_update2();
    EXPECT_EQ(zebnet_traffic_log_status(), 2); // one slot in use
    zebnet_traffic_log_advance();
    zebnet_traffic_log_advance();
    EXPECT_EQ(zebnet_traffic_log_used, 3);
    zebnet_traffic_log_update2();
    EXPECT_EQ(zebnet_traffic_log_status(), 1); // (2 + 0 + 1) / 3
    for (int s = 0; s < 8; s++)
        zebnet_traffic_log_advance();
    EXPECT_EQ(zebnet_traffic_log_used, 4);
    EXPECT_EQ(zebnet_traffic_log_status(), 0);
}

} // namespace

namespace {

void drop_head(WORD, WORD *start, WORD *end) {
    unqueue(nullptr, *start, start, end);
}

// Entries added one at a time, each followed by the check, as the update queues do.
struct Queue {
    WORD start = 0xFFFF, end = 0xFFFF, count = 0;
    WORD next = 0;
    void add(WORD node) {
        ASSERT_TRUE(queue_after(next++, end, &start, &end));
        count++;
        zebnet_queue_check("msg update", node, &start, &end, &count, drop_head);
    }
    WORD oldest() const {
        WORD object = 0xFFFF;
        queue_forward(&object, start);
        return object;
    }
};

TEST(ZebnetQueueCheck, LongAndOfflineQueuesDropTheirOldest) {
    use_fake_clock();
    set_tick(1000);
    start_net();
    WORD node = zebnet_node_create(56);
    zebnet_node[node].state = NDS_RUN;
    Queue q;
    for (int i = 0; i < 1023; i++)
        q.add(node);
    EXPECT_EQ(q.count, 1023);
    EXPECT_EQ(q.oldest(), 0);
    q.add(node); // the 1024th drops the oldest
    EXPECT_EQ(q.count, 1023);
    EXPECT_EQ(q.oldest(), 1);

    // Out of the running state: 15 minutes of checks, then every added entry drops the oldest.
    Queue off;
    zebnet_node[node].state = NDS_START;
    off.add(node);
    set_tick(1000 + 900001);
    off.add(node);
    EXPECT_EQ(off.count, 2);
    off.add(node);
    off.add(node);
    EXPECT_EQ(off.count, 2);
    EXPECT_EQ(off.oldest(), 2);
    zebnet_node[node].state = NDS_RUN;
    off.add(node);
    EXPECT_EQ(zebnet_node[node].offline_timer, 0);
    EXPECT_EQ(off.count, 3);
}

} // namespace

namespace {

// Traces show messages as they travel, but never the body of a password or private record.
TEST(ZebnetTrace, SecretRecordsAreNotWritten) {
    start_net();
    debug_flag[11] = TRUE; // "B - Inter-ZEB traffic"
    const std::string np("NPuser\0s3cret\0\x03", 15), vc("VCSpeed\0"
                                                         "12\0\x03",
                                                         12);
    std::string out = output_of([&] {
        dbg_print_message("FROM", 3, ip4(10, 1, 2, 3), np.data(), static_cast<WORD>(np.size()));
        zebnet_message_dump("BUFOVR", np.data(), 15, 15);
        dbg_print_message("FROM", 3, ip4(10, 1, 2, 3), vc.data(), static_cast<WORD>(vc.size()));
    });
    EXPECT_EQ(out.find("s3cret"), std::string::npos) << out;
    EXPECT_NE(out.find("FROM 03:0a010203 NP<...>"), std::string::npos) << out;
    EXPECT_NE(out.find("VCSpeed<0>12<0><EOM>"), std::string::npos) << out;
}

} // namespace
