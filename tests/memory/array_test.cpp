// Element pools: the order elements are handed out in, deletion errors, locks and hold
// counts, growth, byte pools, zeroed elements, per-thread walks and the out-of-memory stop.
#include "memory/array.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "log/debugflags.h"
#include "memory/mem_env.h"

// Huge requests come back empty instead of stopping the sanitised build.
extern "C" const char *__asan_default_options() {
    return "allocator_may_return_null=1";
}
extern "C" const char *__tsan_default_options() {
    return "allocator_may_return_null=1";
}

using namespace zeb_test;

namespace {

class Pool : public MemEnv {
protected:
    MEMHDL make(WORD count, DWORD size = 8, BYTE fill = 0) {
        MEMHDL h = array_type_create(count, size, fill, nullptr);
        EXPECT_NE(h, NULL_ARRAY_TYPE);
        return h;
    }
    std::vector<MEMIDX> assign(MEMHDL h, int n) {
        std::vector<MEMIDX> got;
        for (int i = 0; i < n; i++)
            got.push_back(array_element_assign(h));
        return got;
    }
};

using indexes = std::vector<MEMIDX>;

int count_of(const std::string &text, const std::string &needle) {
    int count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        count++;
    return count;
}

TEST_F(Pool, TableRowsComeFirstThenNewPoolsInOrder) {
    EXPECT_EQ(make(4), PGM_MEM_ROW_COUNT);
    EXPECT_EQ(make(4), PGM_MEM_ROW_COUNT + 1);
}

TEST_F(Pool, OrderOfHandingOut) {
    struct {
        const char *what;
        void (*prepare)(MEMHDL h);
        indexes next;
    } cases[] = {
        {"fresh pool", [](MEMHDL) {}, {0, 1, 2, 3}},
        {"last freed first",
         [](MEMHDL h) {
             for (int i = 0; i < 4; i++)
                 array_element_assign(h);
             array_element_delete(h, 2);
             array_element_delete(h, 0);
         },
         {0, 2}},
        {"free before growth, then the new ones",
         [](MEMHDL h) {
             for (int i = 0; i < 4; i++)
                 array_element_assign(h);
             array_element_delete(h, 2);
             EXPECT_TRUE(array_realloc(h, 6, 8, nullptr, nullptr));
         },
         {2, 4, 5}},
        {"sorted stack gives the lowest first",
         [](MEMHDL h) {
             for (int i = 0; i < 4; i++)
                 array_element_assign(h);
             for (WORD i : {3, 1, 2})
                 array_element_delete(h, i);
             array_stack_sort(h);
         },
         {1, 2, 3}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        MEMHDL h = make(4);
        c.prepare(h);
        EXPECT_EQ(assign(h, static_cast<int>(c.next.size())), c.next);
    }
}

TEST_F(Pool, FullPoolOutsideTheTableIsRefusedWithAWarning) {
    MEMHDL h = make(2);
    assign(h, 2);
    capture();
    EXPECT_EQ(array_element_assign(h), NULL_MEMIDX);
    std::string out = captured();
    EXPECT_NE(out.find("out of array elements type " + std::to_string(h)), std::string::npos);
    EXPECT_NE(out.find("WARNING"), std::string::npos) << out;
    EXPECT_EQ(array_allocated(h), 2);
}

TEST_F(Pool, BadDeletesAreRefusedAndChangeNothing) {
    MEMHDL h = make(4);
    assign(h, 2);
    array_element_delete(h, 1);
    WORD free_before = array_available(h);
    struct {
        const char *what;
        WORD index;
        const char *printed;
    } cases[] = {
        {"index num_element", 4, "invalid array element"},
        {"already free", 1, "already deleted array_type "},
        {"never used", 3, "Element already deleted"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        capture();
        EXPECT_FALSE(array_element_delete(h, c.index));
        std::string out = captured();
        EXPECT_NE(out.find(c.printed), std::string::npos) << out;
        EXPECT_EQ(array_available(h), free_before);
    }
}

TEST_F(Pool, LockingAFreeElementGivesNothingAndKeepsTheCount) {
    MEMHDL h = make(4);
    assign(h, 1);
    EXPECT_EQ(array_lock_element(h, 1), nullptr);
    EXPECT_EQ(array_lock_element(h, 4), nullptr);
    EXPECT_EQ(array_info[h].lock_count, 0);
    void *element = array_lock_element(h, 0);
    EXPECT_EQ(element, array_info[h].memory);
    EXPECT_EQ(array_info[h].lock_count, 1);
    array_unlock_element(h);
    EXPECT_EQ(array_info[h].lock_count, 0);
}

TEST_F(Pool, MisuseOfLocksStops) {
    MEMHDL h = make(4);
    EXPECT_EXIT(
        {
            stdout_to_stderr();
            array_unlock(h);
        },
        testing::ExitedWithCode(2), "unlock of unlocked array attempted");
    EXPECT_EXIT(
        {
            stdout_to_stderr();
            array_lock(h);
            array_element_assign(h);
        },
        testing::ExitedWithCode(2), "Array assignment while locked");
    EXPECT_EXIT(
        {
            stdout_to_stderr();
            array_lock(h);
            check_lock_count(h, 0, __FILE__, __LINE__);
        },
        testing::ExitedWithCode(2), "Array assignment while locked");
}

TEST_F(Pool, ReallocNeverShrinks) {
    MEMHDL h = make(4);
    EXPECT_FALSE(array_realloc(h, 4, 8, nullptr, nullptr));
    EXPECT_TRUE(array_realloc(h, 2, 16, nullptr, nullptr));
    EXPECT_EQ(array_allocated(h), 4);
    EXPECT_EQ(array_info[h].element_size, 16u);
    EXPECT_EQ(array_available(h), 4);
}

// Memory the creator gave stays where it is, the creator's: the pool refuses to grow.
TEST_F(Pool, PoolOnItsCreatorsMemoryDoesNotGrow) {
    static BYTE given[4 * 8];
    MEMHDL h = array_type_create(4, 8, 0, given);
    ASSERT_NE(h, NULL_ARRAY_TYPE);
    EXPECT_EQ(assign(h, 4), (indexes{0, 1, 2, 3}));
    capture();
    EXPECT_FALSE(array_realloc(h, 8, 8, nullptr, nullptr));
    EXPECT_FALSE(array_realloc(h, 4, 16, nullptr, nullptr));
    EXPECT_EQ(array_element_assign(h), NULL_MEMIDX);
    std::string out = captured();
    EXPECT_EQ(count_of(out, "memory given by its creator: not grown array_test.cpp-"), 2) << out;
    EXPECT_NE(out.find("WARNING: array.cpp-"), std::string::npos) << out;
    EXPECT_NE(out.find("Pool with its creator's memory cannot grow"), std::string::npos) << out;
    EXPECT_NE(out.find("out of array elements type " + std::to_string(h)), std::string::npos);
    EXPECT_EQ(array_info[h].memory, given);
    EXPECT_EQ(array_allocated(h), 4);
    EXPECT_EQ(array_info[h].element_size, 8u);
}

TEST_F(Pool, ByteAndIndexOnlyPools) {
    MEMHDL bytes = make(100, 1, 0x11);
    EXPECT_EQ(array_used(bytes), 100);
    EXPECT_EQ(array_available(bytes), 0);
    EXPECT_EQ(static_cast<BYTE *>(array_info[bytes].memory)[99], 0x11);
    EXPECT_EQ(array_element_assign(bytes), NULL_MEMIDX);

    MEMHDL numbers = make(3, 0);
    EXPECT_EQ(array_info[numbers].memory, nullptr);
    EXPECT_EQ(assign(numbers, 3), (indexes{0, 1, 2}));
    EXPECT_EQ(array_element_assign(numbers), NULL_MEMIDX) << "index-only pools grow by their owner";
}

TEST_F(Pool, EveryElementHandedOutReadsZero) {
    auto zero = [](MEMHDL h, MEMIDX i) {
        const BYTE *e = static_cast<const BYTE *>(array_info[h].memory) +
                        static_cast<size_t>(i) * array_info[h].element_size;
        for (DWORD b = 0; b < array_info[h].element_size; b++)
            if (e[b])
                return false;
        return true;
    };
    auto scribble = [](MEMHDL h, MEMIDX i) {
        BYTE *e = static_cast<BYTE *>(array_lock_element(h, i));
        memset(e, 0xA5, array_info[h].element_size);
        array_unlock_element(h);
    };
    MEMHDL fresh = make(2, 32, 0xCD);
    MEMIDX first = array_element_assign(fresh);
    EXPECT_TRUE(zero(fresh, first)) << "created memory filled with 0xCD";

    scribble(fresh, first);
    array_element_delete(fresh, first);
    EXPECT_EQ(array_element_assign(fresh), first);
    EXPECT_TRUE(zero(fresh, first)) << "reused after a delete";

    // A table pool that grows: the added elements read zero too.
    WORD outputs = pct_router_output;
    for (WORD i = 0; i < outputs; i++)
        scribble(atp_router_output, array_element_assign(atp_router_output));
    MEMIDX grown = array_element_assign(atp_router_output);
    EXPECT_EQ(grown, outputs);
    EXPECT_TRUE(zero(atp_router_output, grown));
}

TEST_F(Pool, ScanWalksElementsInUse) {
    MEMHDL h = make(6);
    assign(h, 5);
    array_element_delete(h, 1);
    array_element_delete(h, 3);
    WORD i = 0;
    indexes seen;
    for (MEMHDL start = h; array_scan(start, &i); start = NULL_ARRAY_TYPE)
        seen.push_back(i);
    EXPECT_EQ(seen, (indexes{0, 2, 4}));
    EXPECT_FALSE(array_scan(NULL_ARRAY_TYPE, &i));
    EXPECT_TRUE(array_scan(h, &i)) << "a handle starts over";
    EXPECT_EQ(i, 0);

    WORD at = 1;
    EXPECT_TRUE(array_scan2(h, &at));
    EXPECT_EQ(at, 2);
    at = 5;
    EXPECT_FALSE(array_scan2(h, &at));
}

TEST_F(Pool, TwoThreadsWalkWithoutDisturbingEachOther) {
    MEMHDL a = make(4), b = make(4);
    assign(a, 4);
    assign(b, 4);
    array_element_delete(b, 0);
    WORD i = 0;
    ASSERT_TRUE(array_scan(a, &i));
    ASSERT_EQ(i, 0);
    std::thread other([&] {
        WORD j = 0;
        EXPECT_TRUE(array_scan(b, &j));
        EXPECT_EQ(j, 1);
        EXPECT_TRUE(array_scan(NULL_ARRAY_TYPE, &j));
        EXPECT_EQ(j, 2);
    });
    other.join();
    ASSERT_TRUE(array_scan(NULL_ARRAY_TYPE, &i));
    EXPECT_EQ(i, 1) << "the other thread's walk moved this one";
}

TEST_F(Pool, GrowthCallbacksSeeOldAndNewCounts) {
    static std::vector<std::string> calls;
    MEMHDL h = make(2);
    array_realloc(
        h, 5, 8,
        [](WORD index, BOOL is_new) -> WORD {
            calls.push_back((is_new ? "new " : "old ") + std::to_string(index));
            return is_new ? 2 : 1;
        },
        [](void *, WORD oc, DWORD os, WORD nc, DWORD ns) {
            calls.push_back("init " + std::to_string(oc) + "," + std::to_string(os) + " " +
                            std::to_string(nc) + "," + std::to_string(ns));
        });
    EXPECT_EQ(calls,
              (std::vector<std::string>{"init 2,8 5,8", "new 2", "new 4", "old 0", "old 1"}));
}

TEST_F(Pool, OutOfMemoryAppendsItsDumpToTheDebugFile) {
    std::string debug_txt = std::string(getenv("ZEB_ROOT")) + "/home/ZEBLOG/debug.txt";
    std::ofstream(debug_txt) << "earlier lines";
    MEMHDL h = make(2);
    EXPECT_EXIT(
        {
            stdout_to_stderr();
            debug_flag[0x58] = TRUE;
            array_realloc(h, 65535, 0x7FFFFFFF, nullptr, nullptr);
        },
        testing::ExitedWithCode(2), "malloc fail: request=");
    std::stringstream text;
    text << std::ifstream(debug_txt).rdbuf();
    EXPECT_EQ(text.str().rfind("earlier lines", 0), 0u);
    EXPECT_NE(text.str().find("Standard queue dump"), std::string::npos);
    EXPECT_NE(text.str().find("Memory usage"), std::string::npos);
    std::filesystem::remove(debug_txt);
}

} // namespace
