// The debug file: open modes, writes that reach the disk at once, the automatic opens of a run,
// its states, reading through the exclusive bracket, a failed reopen, and the mode texts it
// refuses.
#include <functional>

#include "exec/report.h"
#include "log/debugfile.h"
#include "log/log_env.h"

using namespace zeb_test;

namespace {

using DebugFile = LogTest;

TEST_F(DebugFile, WriteEmptiesAppendAppends) {
    write_file(debug_txt(), "old\n");
    ASSERT_NE(debug_file_open("a+"), nullptr);
    dbf_printf2("one\n");
    debug_file_close();
    EXPECT_EQ(read_file(debug_txt()), "old\none\n");

    ASSERT_NE(debug_file_open("W"), nullptr); // the mode is compared without regard to case
    dbf_printf2("two\n");
    debug_file_close();
    EXPECT_EQ(read_file(debug_txt()), "two\n");

    dbfile_printf2("three\n"); // an automatic open appends
    EXPECT_EQ(read_file(debug_txt()), "two\nthree\n");
}

TEST_F(DebugFile, EveryWriteIsOnDiskAtOnce) {
    // Nothing waits in a buffer of the program: what a writer wrote is in the file while it is
    // still open, so a kill or a crash loses none of it.
    struct {
        const char *what;
        std::function<void()> write;
        const char *line;
    } cases[] = {
        {"dbg_printf", [] { dbg_printf("\nline %d", 1); }, "line 1"},
        {"dbf_printf", [] { dbf_printf("\nline %d", 2); }, "line 2"},
        {"dbf_printf2", [] { dbf_printf2("line %d", 3); }, "line 3"},
        {"dbg_puts", [] { dbg_puts("\nline 4"); }, "line 4"},
        {"a report", [] { report_error(ERR_WARNING, "line 5"); }, "line 5"},
    };
    for (const char *mode : {"w", "a", "a+"}) {
        ASSERT_NE(debug_file_open(mode), nullptr);
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(mode) + " " + c.what);
            c.write();
            EXPECT_NE(read_file(debug_txt()).find(c.line), std::string::npos);
        }
        debug_file_close();
    }
}

TEST_F(DebugFile, AutomaticOpensEraseOnlyOncePerRun) {
    // "w" as the automatic mode starts the run with an empty file; after the first open for
    // writing the automatic opens append, so that a dump or the fatal path never erases the
    // lines this run wrote before it.
    struct {
        const char *what;
        const char *mode;
        bool opened_before; // a writer opened the file for writing earlier in the run
        const char *file;
    } cases[] = {
        {"append mode", "a+", false, "previous run\ndump\n"},
        {"write mode, first open", "w", false, "dump\n"},
        {"write mode, after the run's first open", "w", true, "previous run\nearlier\ndump\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EXIT(
            {
                write_file(debug_txt(), "previous run\n");
                debug_file_open_mode = c.mode;
                if (c.opened_before)
                    dbfile_printf2("earlier\n");
                debug_file_open_auto();
                dbf_printf2("dump\n");
                debug_file_close();
                exit(read_file(debug_txt()) == c.file ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
    // A second automatic open of the same run appends, whatever the mode.
    write_file(debug_txt(), "previous run\n");
    debug_file_open_mode = "w";
    for (const char *line : {"one\n", "two\n"}) {
        ASSERT_NE(debug_file_open_auto(), nullptr);
        dbf_printf2("%s", line);
        debug_file_close();
    }
    EXPECT_EQ(read_file(debug_txt()), "one\ntwo\n");
}

TEST_F(DebugFile, IdleAndWriteableFollowTheState) {
    EXPECT_TRUE(debug_file_idle());
    EXPECT_EQ(debug_file_writeable(), nullptr);
    FILE *fp = debug_file_open("a");
    ASSERT_NE(fp, nullptr);
    EXPECT_FALSE(debug_file_idle());
    EXPECT_EQ(debug_file_writeable(), fp);

    debug_file_lockw();
    EXPECT_EQ(debug_file_state, DFS_SUSPEND);
    EXPECT_FALSE(debug_file_idle());
    EXPECT_EQ(debug_file_writeable(), nullptr);
    debug_file_unlockw();
    EXPECT_EQ(debug_file_state, DFS_OPEN);
    EXPECT_NE(debug_file_writeable(), nullptr);

    debug_file_close();
    EXPECT_TRUE(debug_file_idle());

    ASSERT_NE(debug_file_open("r"), nullptr);
    EXPECT_FALSE(debug_file_idle());
    EXPECT_EQ(debug_file_writeable(), nullptr);
    debug_file_close();
}

TEST_F(DebugFile, ReadingResumesAtTheSameLineAfterTheBracket) {
    write_file(debug_txt(), "first\nsecond\nthird\n");
    ASSERT_NE(debug_file_open("r"), nullptr);
    char line[32];
    ASSERT_NE(debug_file_fgets(line, sizeof line), nullptr);
    EXPECT_STREQ(line, "first\n");
    debug_file_lockw();
    debug_file_unlockw();
    ASSERT_NE(debug_file_fgets(line, sizeof line), nullptr);
    EXPECT_STREQ(line, "second\n");
    debug_file_close();
}

TEST_F(DebugFile, WritingAfterTheBracketAppends) {
    ASSERT_NE(debug_file_open("w"), nullptr);
    dbf_printf2("before ");
    debug_file_lockw();
    debug_file_unlockw();
    dbf_printf2("after");
    debug_file_close();
    EXPECT_EQ(read_file(debug_txt()), "before after");
}

TEST_F(DebugFile, FailedReopenLeavesTheFileClosedAndSkipped) {
    ASSERT_NE(debug_file_open("a+"), nullptr);
    dbf_printf2("kept");
    debug_file_lockw();
    std::filesystem::rename(dir + "/home/ZEBLOG", dir + "/home/ZEBLOG.away");
    debug_file_unlockw();
    EXPECT_EQ(debug_file_state, DFS_CLOSED);
    EXPECT_EQ(debug_file_mode, DFM_CLOSED);
    EXPECT_TRUE(debug_file_idle());
    EXPECT_EQ(debug_file_writeable(), nullptr);
    std::filesystem::rename(dir + "/home/ZEBLOG.away", dir + "/home/ZEBLOG");
    dbg_printf("\nlost");
    dbf_printf("\nlost");
    EXPECT_EQ(read_file(debug_txt()), "kept");
}

TEST_F(DebugFile, MisuseIsReported) {
    stdout_capture cap(out_path());
    debug_file_close(); // nothing open
    char line[8];
    EXPECT_EQ(debug_file_fgets(line, sizeof line), nullptr);
    ASSERT_NE(debug_file_open("w"), nullptr);
    EXPECT_EQ(debug_file_fgets(line, sizeof line), nullptr); // open for writing
    debug_file_close();
    std::string screen = cap.stop();
    // Three reports through the raw reporter: the screen line and the file line of each.
    EXPECT_EQ(count_of(screen, "SOFTWARE: debugfile.cpp-"), 3);
    EXPECT_EQ(count_of(screen, " : V2.0.2.130.45 debugfile.cpp-"), 3);
    EXPECT_TRUE(debug_file_idle());
}

TEST_F(DebugFile, UnknownModeIsAFatalReport) {
    EXPECT_EXIT(debug_file_open("x"), ::testing::ExitedWithCode(2), "");
}

} // namespace
