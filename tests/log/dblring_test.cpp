// The debug-log ring: requested dumps and their layout, the full ring and its one report, the
// string-copy log's bound, and the thread registry's limit.
#include <gtest/gtest.h>

#include <string>

#include "log/debugflags.h"
#include "log/log_env.h"

using namespace zeb_test;

namespace {

class Ring : public LogTest {
protected:
    void SetUp() override {
        LogTest::SetUp();
        dbg_printf_timestamp = FALSE;
    }
};

TEST_F(Ring, RequestedDumpWritesFourWordsALineThenStartsAgain) {
    for (LOGWORD w = 1; w <= 6; w++)
        dbl_append(w);
    dbl_dump_request();
    dbl_dump_execute(); // 812 ms since start-up: not yet
    EXPECT_FALSE(std::filesystem::exists(debug_txt()));
    set_tick(1500);
    stdout_capture cap(out_path());
    dbl_dump_execute();
    std::string screen = cap.stop();
    EXPECT_NE(screen.find("Dumping debug log (!full) "), std::string::npos) << screen;
    std::string file = read_file(debug_txt());
    EXPECT_NE(file.find("\n00000001\t00000002\t00000003\t00000004\t\n00000005\t00000006\t"),
              std::string::npos)
        << file;
    EXPECT_NE(file.find("\n6 debug log records dumped - see DEBUG.TXT "), std::string::npos)
        << file;
    EXPECT_EQ(dbl_put.load(), 0u);
    dbl_append(0xAB);
    EXPECT_EQ(debug_log[0], 0xABu);
}

TEST_F(Ring, LayoutByColumnsAndBreakWord) {
    struct {
        int col;
        LOGWORD breakchar;
        const char *layout; // one character per word: '|' a new line before it, '.' none
    } cases[] = {
        {0, 0, "|...............|..."},
        {4, 0, "|...|...|...|...|..."},
        {16, 7, "|.....|.........|..."},
    };
    for (LOGWORD w = 1; w <= 20; w++)
        dbl_append(w);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.col);
        std::filesystem::remove(debug_txt());
        dbl_dump(c.col, 0, c.breakchar);
        std::string file = read_file(debug_txt());
        std::string layout;
        for (LOGWORD w = 1; w <= 20; w++) {
            char word[16];
            snprintf(word, sizeof word, "%08x", w);
            size_t at = file.find(word);
            ASSERT_NE(at, std::string::npos);
            layout += file[at - 1] == '\n' ? '|' : '.';
        }
        EXPECT_EQ(layout, c.layout);
    }
}

TEST_F(Ring, FullRingDropsAndReportsOncePerClear) {
    for (DWORD i = 0; i < MAX_DEBUG_LOG; i++)
        dbl_append_locked(i + 1);
    dbl_append(0xDEAD);
    EXPECT_EQ(dbl_put.load(), MAX_DEBUG_LOG);
    EXPECT_EQ(debug_log[MAX_DEBUG_LOG - 1], MAX_DEBUG_LOG);
    stdout_capture cap(out_path());
    dbl_check();
    dbl_check();
    EXPECT_EQ(count_of(cap.stop(), "Debug log full"), 1);

    dbl_clear();
    EXPECT_EQ(dbl_put.load(), 0u);
    EXPECT_EQ(debug_log[5], 0u);
    for (DWORD i = 0; i < MAX_DEBUG_LOG; i++)
        dbl_append_locked(1);
    stdout_capture again(out_path());
    dbl_check();
    EXPECT_EQ(count_of(again.stop(), "Debug log full"), 1);
}

TEST_F(Ring, StringCopyLogAndThreadRegistry) {
    dbg_strcpy_log("/src/util/strings.cpp", 20000);
    stdout_capture cap(out_path());
    dbg_strcpy_log_dump();
    EXPECT_NE(cap.stop().find("no strcpy errors found "), std::string::npos);
    dbg_strcpy_log("/src/util/strings.cpp", 19999);
    stdout_capture marked(out_path());
    dbg_strcpy_log_dump();
    EXPECT_NE(marked.stop().find("strcpy error found at strings.cpp-19999 "), std::string::npos);

    for (DWORD t = 1; t <= 20; t++)
        dbg_thread_register1(t);
    EXPECT_EQ(thread_list_put, MAX_THREAD_LIST);
    EXPECT_EQ(thread_list[15], 16u);
}

} // namespace
