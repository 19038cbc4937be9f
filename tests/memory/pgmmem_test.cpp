// The program memory table: the pools made at start, growth of related pools together,
// refusals that leave every count and pool as it was, lock order, the usage report and the
// memory sizes.
#include "memory/pgmmem.h"

#include <cstring>
#include <regex>
#include <vector>

#include "exec/ets.h"
#include "exec/msgstore.h"
#include "exec/report.h"
#include "log/logger.h"
#include "memory/mem_env.h"
#include "memory/tally_pools.h"
#include "queue/queuemsg.h"

using namespace zeb_test;

namespace {

class MemTable : public MemEnv {};

// Every row's count, size and pool as they are now.
struct table_state {
    std::vector<WORD> count, allocated;
    std::vector<DWORD> size, element_size;
    bool operator==(const table_state &) const = default;
};

#define SNAPSHOT_ROW(name)                                                                         \
    s.count.push_back(pct_##name);                                                                 \
    s.size.push_back(psz_##name);                                                                  \
    s.allocated.push_back(array_allocated(atp_##name));                                            \
    s.element_size.push_back(array_info[atp_##name].element_size);
table_state snapshot() {
    table_state s;
    PGM_MEM_ROWS(SNAPSHOT_ROW)
    return s;
}
#undef SNAPSHOT_ROW

void assign_until_used(MEMHDL pool, int used) {
    while (array_used(pool) < used)
        ASSERT_NE(array_element_assign(pool), NULL_MEMIDX);
}

TEST_F(MemTable, StartMakesEveryRowInOrderWithItsGate) {
    EXPECT_EQ(atp_router, 0);
    EXPECT_EQ(atp_local_oname_7, 78);
    EXPECT_EQ(pct_router_input, 80);
    EXPECT_EQ(array_allocated(atp_router_input), 80);
    EXPECT_EQ(array_info[atp_router_input].element_size, psz_router_input);
    EXPECT_EQ(psz_queueMSG, sizeof(QUEUE_MSG));
    EXPECT_EQ(array_used(atp_onair_array), 640);
    EXPECT_EQ(static_cast<BYTE *>(array_info[atp_iname_hashtable].memory)[0], 0xFF);

    struct {
        MEMHDL pool;
        GATE *gate;
        const char *name;
        BYTE level;
    } gates[] = {
        {atp_router, &gate_router, "local_oname_7", 0x50},
        {atp_clock, &gate_status_device, "clock", 0x30},
        {atp_iname_hashnode, &gate_hashtable, "alm_port_hashnode", 0x94},
        {atp_queueMSG, &gate_queue, "qsortDDarray", 0xB0},
        {atp_alm_chnl, &gate_alm, "alm_port", 0x48},
        {atp_var, &gate_var, "var", 0x7A},
        {atp_sdc_hashtable, nullptr, "", 0},
        {atp_program_stack, nullptr, "", 0},
    };
    for (const auto &g : gates) {
        SCOPED_TRACE(g.name);
        EXPECT_EQ(array_info[g.pool].task_gate, g.gate);
        if (!g.gate)
            continue;
        EXPECT_EQ(g.gate->lock_level, g.level);
        char name[64] = {};
        EtsGetDebugName(g.gate->semaphore, name, sizeof name);
        EXPECT_STREQ(name, g.name);
    }
}

TEST_F(MemTable, StartRegistersTheMessageStoreAndTheFatalDumps) {
    EXPECT_EQ(exec_msg_store.after, &_queueMSG_after);
    EXPECT_EQ(exec_msg_store.expire, &queueMSG_expire);
    EXPECT_EQ(exec_msg_store.used(), 0u);
    EXPECT_EQ(dump_pgm_memory_usage_hook, &dump_pgm_memory_usage);
    EXPECT_NE(dump_memory_size_hook, nullptr);
    EXPECT_NE(queue_dump_all_hook, nullptr);
}

class RegisteredSizes : public MemEnv {
    void register_sizes() override {
        EXPECT_TRUE(pgm_mem_record_size_register("router_input", 200));
        EXPECT_FALSE(pgm_mem_record_size_register("router_inputs", 200));
        EXPECT_FALSE(pgm_mem_record_size_register("iname_hashnode", 200)) << "not a record row";
        EXPECT_FALSE(pgm_mem_record_size_register("statdev", 1));
    }
};

TEST_F(RegisteredSizes, RecordSizesAreRegisteredBeforeThePoolsAreMade) {
    EXPECT_EQ(psz_router_input, 200u);
    EXPECT_EQ(array_info[atp_router_input].element_size, 200u);
    EXPECT_FALSE(pgm_mem_record_size_register("router", 100)) << "too late";
}

TEST_F(MemTable, FullPoolGrowsItsGroup) {
    struct expect {
        MEMHDL *pool;
        WORD allocated;
        DWORD element_size; // 0: unchanged
    };
    struct {
        const char *what;
        MEMHDL pool;
        int assign;
        std::vector<expect> after;
    } cases[] = {
        {"third router",
         atp_router,
         3,
         {{&atp_router, 4, 0},
          {&atp_router_hashtable, 1, 16},
          {&atp_raddr_hashtable, 1, 16},
          {&atp_router_hashnode, 4, 0},
          {&atp_iname_hashtable, 16, 0},
          {&atp_oname_hashtable, 16, 0}}},
        {"17th output",
         atp_router_output,
         17,
         {{&atp_router_output, 32, 0}, {&atp_oname_hashnode, 128, 0}}},
        {"81st input",
         atp_router_input,
         81,
         {{&atp_router_input, 160, 0}, {&atp_iname_hashnode, 640, 0}, {&atp_onair_array, 640, 1}}},
        {"161st input",
         atp_router_input,
         161,
         {{&atp_router_input, 240, 0}, {&atp_onair_array, 960, 1}}},
        {"129th queue element", atp_queue, 129, {{&atp_queue, 256, 0}, {&atp_qsort_array, 512, 1}}},
        {"65th signal",
         atp_signal,
         65,
         {{&atp_signal, 128, 0},
          {&atp_signal_hashnode, 128, 0},
          {&atp_signal_hashtable, 1, 512},
          {&atp_onair_lookup, 128, 1}}},
        {"third status device",
         atp_statdev,
         3,
         {{&atp_statdev, 4, 0}, {&atp_sname_hashtable, 1, 16}, {&atp_vas_hashtable, 4, 32}}},
        {"513th variable",
         atp_var,
         513,
         {{&atp_var, 1024, 0}, {&atp_vap_hashtable, 1, 16}, {&atp_vaa_hashnode, 16, 0}}},
        {"local input names of area 3", atp_local_iname_3, 81, {{&atp_local_iname_3, 160, 0}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        assign_until_used(c.pool, c.assign);
        for (const expect &e : c.after) {
            EXPECT_EQ(array_allocated(*e.pool), e.allocated) << pgm_mem_names[*e.pool];
            if (e.element_size) {
                EXPECT_EQ(array_info[*e.pool].element_size, e.element_size)
                    << pgm_mem_names[*e.pool];
            }
        }
    }
    EXPECT_EQ(pct_router, 4);
    EXPECT_EQ(psz_router_hashtable, 16u);
    EXPECT_EQ(pct_iname_hashtable, 16);
    EXPECT_EQ(pct_qsort_array, 2 * pct_queue);
}

TEST_F(MemTable, GrownMemoryIsPreparedByTheRowsInitialiser) {
    assign_until_used(atp_signal, 65);
    const BYTE *lookup = static_cast<const BYTE *>(array_info[atp_onair_lookup].memory);
    EXPECT_EQ(lookup[63], 0);
    for (int i = 64; i < 128; i++)
        ASSERT_EQ(lookup[i], 255) << i;

    name_tally_area_count = 8;
    assign_until_used(atp_local_oname_7, 17);
    const BYTE *names = static_cast<const BYTE *>(array_info[atp_local_oname_7].memory);
    for (size_t i = 16 * LOCALNAME_LENGTH; i < 32 * LOCALNAME_LENGTH; i++)
        ASSERT_EQ(names[i], 0) << i;

    EXPECT_EXIT(
        {
            stdout_to_stderr();
            pgm_mem_clear(array_info[atp_local_oname_0].memory, 16, 81, 32, 82);
        },
        testing::ExitedWithCode(2), "FATAL");
}

TEST_F(MemTable, LocalNamesOfAnAreaNotInUseAreRefusedWithoutStopping) {
    name_tally_area_count = 4;
    assign_until_used(atp_local_oname_5, 16);
    table_state before = snapshot();
    capture();
    EXPECT_EQ(array_element_assign(atp_local_oname_5), NULL_MEMIDX);
    std::string out = captured();
    EXPECT_NE(out.find("out of array elements type 76"), std::string::npos) << out;
    EXPECT_NE(out.find("WARNING"), std::string::npos) << out;
    EXPECT_EQ(snapshot(), before);
}

class Capacity : public MemEnv {
    // Small records keep the pools of tens of thousands of elements cheap to grow.
    void register_sizes() override {
        for (const char *row : {"router", "router_output", "router_input"})
            pgm_mem_record_size_register(row, 4);
    }
};

TEST_F(Capacity, GrowthPastALimitIsRefusedWholeAndTheProgramRunsOn) {
    struct {
        const char *what;
        MEMHDL pool;
        int full; // elements in use when the refused growth is asked for
        std::string line, report;
    } cases[] = {
        {"inputs to 16400", atp_router_input, 16320, "array_type 3 overrun pgmmem_test.cpp-",
         "Array overrun"},
        {"outputs to 16384", atp_router_output, 16368, "array_type 2 overrun pgmmem_test.cpp-",
         "Array overrun"},
        {"routers from 408 to 410", atp_router, 408, "array_type 0 overrun pgmmem_test.cpp-",
         "Array overrun"},
        {"name nodes past 65535", atp_iname_hashnode, 65280,
         "array size overflow (1) on type 5,iname_hashnode record 5 size 65280,86 ", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        assign_until_used(c.pool, c.full);
        ASSERT_EQ(array_available(c.pool), 0);
        table_state before = snapshot();
        capture();
        EXPECT_EQ(array_element_assign(c.pool), NULL_MEMIDX);
        std::string out = captured();
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
        EXPECT_NE(out.find("WARNING: "), std::string::npos) << out;
        EXPECT_NE(out.find(c.report), std::string::npos) << out;
        EXPECT_EQ(out.find("FATAL"), std::string::npos) << out;
        EXPECT_EQ(snapshot(), before);
    }
}

TEST_F(MemTable, AssigningARouterInputInsideTheQueueGateStops) {
    EXPECT_EXIT(
        {
            stdout_to_stderr();
            rws_lock(&gate_queue);
            array_element_assign(atp_router_input);
        },
        testing::ExitedWithCode(2), "locklvl cur=0xb0 new=0x50");
}

TEST_F(MemTable, UsageReportPagesOfTwentyLines) {
    assign_until_used(atp_router, 3);
    debug_output_verbosity = 1; // every pool, used or not
    std::vector<std::string> pages;
    for (BOOL more = TRUE, first = TRUE; more; first = FALSE) {
        capture();
        more = dump_pgm_memory_usage(first);
        pages.push_back(captured());
        ASSERT_LT(pages.size(), 10u);
    }
    ASSERT_EQ(pages.size(), 4u);
    std::regex line("\n(\\d\\d): (\\S+) +(\\d{4}) of (\\d{4}) used \\((\\d{3})%\\) sz:(\\d{4,}) "
                    "lc:(\\d+) tot:(\\d+)");
    long total = 0;
    for (size_t p = 0; p < pages.size(); p++) {
        SCOPED_TRACE(p);
        EXPECT_EQ(pages[p].rfind("\n\nMemory usage", 0), 0u);
        auto n = std::distance(std::sregex_iterator(pages[p].begin(), pages[p].end(), line),
                               std::sregex_iterator());
        EXPECT_EQ(n, p < 3 ? 20 : 19);
    }
    for (WORD h = 0; h < PGM_MEM_ROW_COUNT; h++)
        total += static_cast<long>(array_allocated(h)) * array_info[h].element_size;
    EXPECT_NE(pages[0].find("\n00: router            0003 of 0004 used (075%) sz:"),
              std::string::npos)
        << pages[0];
    const std::string &last = pages.back();
    EXPECT_NE(last.find("\ntotal dynamic memory " + std::to_string(total) + " bytes"),
              std::string::npos)
        << last;
    for (const char *mem : {"\nInstalled memory:", "\nInital memory:", "\nAvailable virtmem:",
                            "\nLargest available virtmemblock:"})
        EXPECT_NE(last.find(mem), std::string::npos) << mem;
    EXPECT_EQ(pages[1].find("total dynamic memory"), std::string::npos);
}

TEST_F(MemTable, UsageReportShowsOnlyPoolsInUseByDefault) {
    debug_output_verbosity = 0;
    capture();
    while (dump_pgm_memory_usage(FALSE)) {
    }
    std::string out = captured();
    EXPECT_NE(out.find(": onair_array       0640 of 0640 used (100%)"), std::string::npos) << out;
    EXPECT_EQ(out.find(": router "), std::string::npos) << out;
}

TEST_F(MemTable, MemorySizes) {
    EXPECT_GT(get_memory_size(), 0u);
    WORD before = debug_info_buffer_length;
    dump_memory_size(TRUE);
    std::string info(debug_info_buffer + before, debug_info_buffer + debug_info_buffer_length);
    EXPECT_EQ(info.rfind("\nMemory found on startup\nInstalled memory:               ", 0), 0u)
        << info;
    EXPECT_NE(info.find("\nInital memory:                          0"), std::string::npos) << info;
}

} // namespace
