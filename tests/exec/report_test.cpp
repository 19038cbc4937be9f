// Error reports: the screen and file lines by level, raw form and page; the base file name;
// unknown threads; repeated reports held back and counted; and the fatal stops with their exit
// status, core dump and output order.
#include "exec/report.h"

#include <latch>
#include <thread>
#include <vector>

#include "exec/ets.h"
#include "log/debugfile.h"
#include "log/debugflags.h"
#include "log/log_env.h"
#include "log/screen.h"

using namespace zeb_test;

namespace {

class Report : public LogTest {
protected:
    void SetUp() override {
        LogTest::SetUp();
        char name[81] = {};
        EtsGetDebugName_ex(thread, name, sizeof name);
        thread_name = name;
    }
    // Fills in {T} (thread, three digits), {t} (thread), {N} (thread name), {D} (date, time)
    // of a pattern for like().
    std::string pattern(std::string re) const {
        const std::pair<const char *, std::string> fields[] = {
            {"{T}", tid3()},
            {"{t}", std::to_string(thread)},
            {"{N}", thread_name},
            {"{D}", "####-##-## ##:##:## "},
        };
        for (const auto &[key, value] : fields)
            for (size_t at = re.find(key); at != std::string::npos; at = re.find(key))
                re.replace(at, strlen(key), value);
        return re;
    }
    std::string thread_name;
};

TEST_F(Report, LinesByLevelFormAndPage) {
    struct {
        const char *what;
        WORD level;
        BOOL raw, logfile;
        bool page, file_open, timestamp;
        const char *comment, *screen, *file;
    } cases[] = {
        {"info is silent", ERR_INFO, FALSE, FALSE, false, true, true, "t", "", ""},
        {"warning", ERR_WARNING, FALSE, FALSE, false, true, true, "t",
         "\r\n812 {T} WARNING: c.c-77 t",
         "\n812 WARNING: {D}: V2.0.2.130.45 c.c-77 thread-{t}-{N} t"},
        {"warning, file closed", ERR_WARNING, FALSE, FALSE, false, false, true, "t",
         "\r\n812 {T} WARNING: c.c-77 t", ""},
        {"debug, empty comment", ERR_DEBUG, FALSE, FALSE, false, true, true, "",
         "\r\n812 {T} DEBUG: c.c-77 ", "\n812 DEBUG: {D}: V2.0.2.130.45 c.c-77 thread-{t}-{N} "},
        {"time stamps off", ERR_SYSTEM, FALSE, FALSE, false, true, false, "t",
         "\r\n{T} SYSTEM: c.c-77 t", "\nSYSTEM: {D}: V2.0.2.130.45 c.c-77 thread-{t}-{N} t"},
        {"raw: both lines on standard output", ERR_SOFTWARE, TRUE, FALSE, false, true, true, "t",
         "\n812 {T} SOFTWARE: c.c-77 t"
         "\nSOFTWARE: {D}: V2.0.2.130.45 c.c-77 thread-{t}-{N} t\n",
         ""},
        {"page shown", ERR_WARNING, FALSE, FALSE, true, true, true, "t",
         "\x1b[025;001f {D}: WARNING: c.c-77 t                   ",
         "\n812 WARNING: {D}: V2.0.2.130.45 c.c-77 thread-{t}-{N} t"},
        {"page shown, raw", ERR_WARNING, TRUE, FALSE, true, true, true, "t", "", ""},
        {"log_error opens the file", ERR_WARNING, FALSE, TRUE, false, false, true, "t",
         "\r\n812 {T} WARNING: c.c-77 t", "\nWARNING: {D}: V2.0.2.130.45 c.c-77 thread-{t}-{N} t"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(debug_txt());
        if (c.file_open) {
            ASSERT_NE(debug_file_open("w"), nullptr);
        }
        page_type = c.page ? 9 : STDOUT_PAGE;
        dbg_printf_timestamp = c.timestamp;
        terminal_capture cap; // the console's view: a page shown places its line
        EXPECT_FALSE(_report_error(c.level, c.comment, "lib/core/c.c", 77, c.logfile, c.raw));
        std::string screen = cap.stop();
        page_type = STDOUT_PAGE;
        dbg_printf_timestamp = TRUE;
        if (!debug_file_idle())
            debug_file_close();
        EXPECT_TRUE(like(screen, pattern(c.screen))) << screen;
        std::string file = read_file(debug_txt());
        EXPECT_TRUE(like(file, pattern(c.file))) << file;
    }
}

TEST_F(Report, BaseNameOfTheSourceFile) {
    struct {
        const char *file, *shown;
    } cases[] = {
        {"a/b/c.c", " c.c-5 "},
        {"C:x.c", " x.c-5 "},
        {"plain.c", " plain.c-5 "},
    };
    for (const auto &c : cases) {
        stdout_capture cap(out_path());
        _report_error(ERR_WARNING, "", c.file, 5, FALSE, FALSE);
        EXPECT_NE(cap.stop().find(c.shown), std::string::npos) << c.file;
    }
}

TEST_F(Report, ThreadUnknownToThePortLayer) {
    ASSERT_NE(debug_file_open("w"), nullptr);
    std::thread([] { _report_error(ERR_WARNING, "who", "x.c", 5, FALSE, FALSE); }).join();
    debug_file_close();
    std::string file = read_file(debug_txt());
    EXPECT_TRUE(like(file, "~thread-####~-(THREAD NAME UNKNOWN) who")) << file;
    size_t at = file.find("thread-");
    ASSERT_NE(at, std::string::npos);
    EXPECT_GE(std::stoul(file.substr(at + 7)), MAX_THREAD_ID);
}

// ---- Captured warnings ----

// The screen's report lines of a stretch, without the thread number: "WARNING: c.c-7 x".
std::vector<std::string> report_lines(const std::string &out) {
    std::vector<std::string> lines;
    for (size_t at = out.find("\r\n"); at != std::string::npos;) {
        size_t next = out.find("\r\n", at + 2);
        std::string line = out.substr(at + 2, next == std::string::npos ? next : next - at - 2);
        line = line.substr(0, line.find("GetCurrentThreadId:"));
        lines.push_back(line.substr(line.find(' ') + 1));
        at = next;
    }
    return lines;
}

TEST_F(Report, CaptureHoldsTheThreadsWarningsUntilItEnds) {
    using V = std::vector<std::string>;
    dbg_printf_timestamp = FALSE;
    {
        SCOPED_TRACE("dropped: they went into a refusal, nothing is written");
        stdout_capture cap(out_path());
        DWORD counted = report_error_count_thread();
        {
            report_capture said;
            _report_error(ERR_WARNING, "Port conflict  ", "a/d.c", 4, FALSE, FALSE);
            _report_error(ERR_WARNING, "second", "a/d.c", 5, FALSE, FALSE);
            EXPECT_EQ(said.count(), 2u);
            EXPECT_STREQ(said.first(), "Port conflict");
            EXPECT_EQ(report_error_count_thread(), counted + 2);
            said.drop();
            EXPECT_STREQ(said.first(), "");
        }
        EXPECT_EQ(report_lines(cap.stop()), V{});
        EXPECT_EQ(report_error_count_thread(), counted + 2);
    }
    {
        SCOPED_TRACE("kept: written when the capture ends, where they were reported");
        stdout_capture cap(out_path());
        DWORD counted = report_error_count_thread();
        {
            report_capture said;
            _report_error(ERR_WARNING, "held", "a/d.c", 6, FALSE, FALSE);
            _report_error(ERR_SYSTEM, "not a warning", "a/d.c", 7, FALSE, FALSE);
            _report_error_uncaptured(ERR_WARNING, "the refusal", "a/d.c", 9);
            std::thread([] {
                _report_error(ERR_WARNING, "other thread", "a/d.c", 10, FALSE, FALSE);
            }).join();
            EXPECT_EQ(said.count(), 1u);
        }
        V lines = report_lines(cap.stop());
        ASSERT_EQ(lines.size(), 4u);
        EXPECT_EQ(lines[0], "SYSTEM: d.c-7 not a warning");
        EXPECT_EQ(lines[1], "WARNING: d.c-9 the refusal");
        EXPECT_EQ(lines[2], "WARNING: d.c-10 other thread");
        EXPECT_EQ(lines[3], "WARNING: d.c-6 held");
        EXPECT_EQ(report_error_count_thread(), counted + 3); // each counted once
    }
    {
        SCOPED_TRACE("raw: the lock machinery's own reports are never held");
        stdout_capture cap(out_path());
        {
            report_capture said;
            _report_error(ERR_WARNING, "raw", "a/d.c", 8, FALSE, TRUE);
            EXPECT_EQ(said.count(), 0u);
        }
        EXPECT_NE(cap.stop().find("WARNING: d.c-8 raw"), std::string::npos);
    }
    {
        SCOPED_TRACE("nested: the innermost holds; what it keeps goes to the outer one");
        stdout_capture cap(out_path());
        {
            report_capture outer;
            _report_error(ERR_WARNING, "outer's", "a/d.c", 11, FALSE, FALSE);
            {
                report_capture inner;
                _report_error(ERR_WARNING, "inner's", "a/d.c", 12, FALSE, FALSE);
                EXPECT_EQ(outer.count(), 1u);
                EXPECT_STREQ(inner.first(), "inner's");
            }
            EXPECT_EQ(outer.count(), 2u);
            EXPECT_EQ(report_lines(cap.stop()), V{});
            outer.drop();
        }
    }
    {
        SCOPED_TRACE("full: a further warning is written at once, none is lost");
        stdout_capture cap(out_path());
        {
            report_capture said;
            for (int i = 0; i < 6; i++) {
                char text[16];
                snprintf(text, sizeof text, "w%d", i);
                _report_error(ERR_WARNING, text, "a/d.c", 20 + i, FALSE, FALSE);
            }
        }
        EXPECT_EQ(report_lines(cap.stop()),
                  (V{"WARNING: d.c-24 w4", "WARNING: d.c-25 w5", "WARNING: d.c-20 w0",
                     "WARNING: d.c-21 w1", "WARNING: d.c-22 w2", "WARNING: d.c-23 w3"}));
    }
    {
        SCOPED_TRACE("no capture: written at once, as ever");
        stdout_capture cap(out_path());
        _report_error(ERR_WARNING, "plain", "a/d.c", 30, FALSE, FALSE);
        EXPECT_EQ(report_lines(cap.stop()), V{"WARNING: d.c-30 plain"});
    }
    dbg_printf_timestamp = TRUE;
}

// ---- Repeated reports ----

// The repeat summary at its one-second interval (the shared test runtime switches it off).
class Repeats : public Report {
protected:
    void SetUp() override {
        Report::SetUp();
        error_repeat_interval = 1000;
    }
};

// One step of a sequence: a report at a tick (ms from the sequence's start), made by another
// thread when the text begins with "thread ", or a flush of the counts that are due ("flush")
// or of every count, as at the end of the program ("end").
struct Step {
    uint64_t tick;
    const char *text;
    WORD level = ERR_WARNING;
    int line = 7;
    const char *file = "a/c.c";
};

// The screen lines a sequence writes, without the thread number: "WARNING: c.c-7 x".
std::vector<std::string> lines_of(const std::vector<Step> &steps, const std::string &out_path) {
    // Each sequence starts well after the previous one, as the clock only goes forward.
    static uint64_t start = 0;
    start += 100000;
    dbg_printf_timestamp = FALSE;
    stdout_capture cap(out_path);
    for (const Step &s : steps) {
        set_tick(start + s.tick);
        std::string text = s.text;
        if (text == "flush" || text == "end") {
            report_repeats_flush(text == "end");
        } else if (text.rfind("thread ", 0) == 0) {
            std::thread([&] {
                _report_error(s.level, s.text + 7, s.file, s.line, FALSE, FALSE);
            }).join();
        } else {
            _report_error(s.level, s.text, s.file, s.line, FALSE, FALSE);
        }
    }
    std::string out = cap.stop();
    dbg_printf_timestamp = TRUE;
    std::vector<std::string> lines;
    for (size_t at = out.find("\r\n"); at != std::string::npos;) {
        size_t next = out.find("\r\n", at + 2);
        std::string line = out.substr(at + 2, next == std::string::npos ? next : next - at - 2);
        // A thread the port layer does not know makes it print a note: not a report.
        line = line.substr(0, line.find("GetCurrentThreadId:"));
        lines.push_back(line.substr(line.find(' ') + 1)); // the thread number goes
        at = next;
    }
    return lines;
}

TEST_F(Repeats, OfOneSourceAreCountedOncePerSecond) {
    using V = std::vector<std::string>;
    const std::string a = "WARNING: c.c-7 a";
    struct {
        const char *what;
        std::vector<Step> steps;
        V lines;
    } cases[] = {
        {"repeats within a second are counted; the count waits for the second to end",
         {{1000, "a "},
          {1100, "a "},
          {1200, "a "},
          {1999, "flush"},
          {2000, "flush"},
          {2500, "flush"}},
         {a + " ", a + " ... repeated 2 times"}},
        {"a flood writes its count once a second and the rest at the end",
         {{0, "a"},
          {300, "a"},
          {600, "a"},
          {1000, "a"},
          {1300, "a"},
          {2000, "a"},
          {2100, "a"},
          {2200, "end"}},
         {a, a + " ... repeated 3 times", a + " ... repeated 2 times",
          a + " ... repeated 1 times"}},
        {"a report after a quiet second is written again",
         {{0, "a"}, {1000, "a"}, {2500, "a"}, {2600, "end"}},
         {a, a, a}},
        {"another text, line, file, level or thread is another fault",
         {{0, "a"},
          {10, "b"},
          {20, "a", ERR_WARNING, 8},
          {30, "a", ERR_WARNING, 7, "x/d.c"},
          {40, "a", ERR_SYSTEM},
          {50, "thread a"},
          {60, "a"},
          {70, "end"}},
         {a, "WARNING: c.c-7 b", "WARNING: c.c-8 a", "WARNING: d.c-7 a", "SYSTEM: c.c-7 a", a,
          a + " ... repeated 1 times"}},
        {"two sources that alternate are both held back",
         {{0, "a"}, {1, "b"}, {2, "a"}, {3, "b"}, {4, "a"}, {5, "b"}, {1001, "flush"}},
         {a, "WARNING: c.c-7 b", a + " ... repeated 2 times",
          "WARNING: c.c-7 b ... repeated 2 times"}},
        {"an empty text is counted too",
         {{0, ""}, {1, ""}, {2, "end"}},
         {"WARNING: c.c-7 ", "WARNING: c.c-7 ... repeated 1 times"}},
        {"information below the report level is neither written nor counted",
         {{0, "a", ERR_INFO}, {1, "a", ERR_INFO}, {2, "end"}},
         {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(lines_of(c.steps, out_path()), c.lines);
    }
}

TEST_F(Repeats, MoreSourcesThanTrackedLoseNoCount) {
    // Eight sources each repeat once, within the same second; a ninth needs room, so the
    // oldest count is written before the newcomer's line.
    std::vector<Step> steps;
    std::vector<std::string> expected;
    const char *texts[] = {"s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7", "s8"};
    for (int i = 0; i < 8; i++) {
        steps.push_back({static_cast<uint64_t>(i), texts[i]});
        steps.push_back({static_cast<uint64_t>(i), texts[i]});
        expected.push_back(std::string("WARNING: c.c-7 ") + texts[i]);
    }
    steps.push_back({10, texts[8]});
    steps.push_back({11, "end"});
    expected.push_back("WARNING: c.c-7 s0 ... repeated 1 times");
    expected.push_back("WARNING: c.c-7 s8");
    for (int i = 1; i < 8; i++)
        expected.push_back(std::string("WARNING: c.c-7 ") + texts[i] + " ... repeated 1 times");
    EXPECT_EQ(lines_of(steps, out_path()), expected);
}

TEST_F(Repeats, OfManyThreadsAreAllCounted) {
    // Four threads report the same fault at once: every report is either written or counted.
    constexpr int per_thread = 500;
    stdout_capture cap(out_path());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([] {
            for (int i = 0; i < per_thread; i++)
                report_error(ERR_WARNING, "same");
        });
    for (std::thread &t : threads)
        t.join();
    report_repeats_flush(TRUE);
    std::string out = cap.stop();
    int written = 0, counted = 0;
    for (size_t at = out.find("same"); at != std::string::npos; at = out.find("same", at + 1)) {
        written++;
        if (out.compare(at, 17, "same ... repeated") == 0)
            counted += std::stoi(out.substr(at + 18));
    }
    EXPECT_LE(written, 8) << out; // a first line and a count per thread
    EXPECT_EQ(written + counted - count_of(out, "repeated"), 4 * per_thread) << out;
}

TEST_F(Repeats, FatalIsNeverHeldAndCountsComeBeforeIt) {
    EXPECT_EXIT(
        {
            stdout_to_file();
            debug_file_open("w");
            for (int i = 0; i < 3; i++)
                _report_error(ERR_WARNING, "flood", "c.c", 9, FALSE, FALSE);
            _report_error(ERR_FATAL, "flood", "c.c", 9, FALSE, FALSE);
        },
        ::testing::ExitedWithCode(2), "");
    std::string file = read_file(debug_txt());
    EXPECT_TRUE(like(file, "\n812 WARNING: ~ c.c-9 thread-~ flood"
                           "\n812 WARNING: ~ c.c-9 thread-~ flood ... repeated 2 times"
                           "\nFATAL: ~ c.c-9 thread-~ flood"))
        << file;
}

TEST_F(Report, FatalStop) {
    EXPECT_EXIT(
        {
            stdout_to_file();
            debug_file_open("w");
            dbg_printf("\nbefore");
            report_error(ERR_FATAL, "boom");
        },
        ::testing::ExitedWithCode(2), "");

    std::string out = read_file(out_path());
    size_t report = out.find(pattern("\r\nFATAL: report_test.cpp-"));
    size_t command = out.find("zebcoredump -cb -e ZEB88V1 -v V2.0.2.130.45 -d FATAL");
    size_t started = out.find("Coredump Started! option=1");
    size_t finished = out.find("Coredump Finished!");
    ASSERT_NE(report, std::string::npos) << out;
    EXPECT_LT(report, command);
    EXPECT_LT(command, started);
    EXPECT_LT(started, finished);
    EXPECT_NE(finished, std::string::npos);
    const std::string banner = "\n\nFATAL ERROR !!!!! STOPPING ZEB-8800 PROGRAM\n";
    ASSERT_GE(out.size(), banner.size());
    EXPECT_EQ(out.substr(out.size() - banner.size()), banner);
    EXPECT_TRUE(like(out, pattern("~\r\nFATAL: report_test.cpp-~ thread-{t}-{N} boom\r\n~")))
        << out;

    // The tool ran once, after the debug file was closed.
    EXPECT_EQ(coredump_log(), "7 -cb -e ZEB88V1 -v V2.0.2.130.45 -d FATAL open=0\n");
    std::string file = read_file(debug_txt());
    // The file ends with the fatal line.
    EXPECT_TRUE(like(file, pattern("~before\nFATAL: ####-##-##: V2.0.2.130.45 "
                                   "report_test.cpp-~ thread-{t}-{N} boom")))
        << file;
}

// The optional dumps of the fatal stop; the first one raises a second fatal report.
void dump_queues() {
    dbf_printf("\nqueues");
    report_error(ERR_FATAL, "second");
    report_error(ERR_WARNING, "after");
}
int memory_pages = 0;
BOOL dump_memory(BOOL first) {
    if (first)
        memory_pages = 0;
    dbf_printf("\npage%d", memory_pages);
    return ++memory_pages < 3;
}
void dump_size() {
    dbf_printf("\nsize");
}

TEST_F(Report, FatalStopWithDumpsKeepsTheFileAndRunsOnce) {
    EXPECT_EXIT(
        {
            stdout_to_file();
            dbfile_printf2("earlier");
            debug_flag[0x83] = TRUE;
            queue_dump_all_hook = dump_queues;
            dump_pgm_memory_usage_hook = dump_memory;
            dump_memory_size_hook = dump_size;
            report_error(ERR_FATAL, "first");
        },
        ::testing::ExitedWithCode(2), "");

    std::string file = read_file(debug_txt());
    EXPECT_TRUE(like(file, "earlier\nFATAL: ~ first\n812 queues\n812 page0\n"
                           "812 page1\n812 page2\n812 size"))
        << file;
    std::string out = read_file(out_path());
    EXPECT_EQ(out.find("second"), std::string::npos);
    EXPECT_EQ(out.find("after"), std::string::npos);
    EXPECT_EQ(count_of(out, "STOPPING ZEB-8800"), 1);
    EXPECT_EQ(count_of(coredump_log(), "\n"), 1);
}

TEST_F(Report, FatalStopInWriteModeKeepsTheLinesOfTheRun) {
    // "w" as the automatic open mode empties the file at the run's first open only: the open
    // for the fatal dumps must not erase what the run wrote before.
    EXPECT_EXIT(
        {
            stdout_to_file();
            write_file(debug_txt(), "previous run");
            debug_file_open_mode = "w";
            dbfile_printf2(" earlier");
            debug_flag[0x83] = TRUE;
            report_error(ERR_FATAL, "first");
        },
        ::testing::ExitedWithCode(2), "");
    std::string file = read_file(debug_txt());
    EXPECT_TRUE(like(file, "previous run earlier\nFATAL: ~ first")) << file;
}

void race_two_fatal_reports() {
    std::latch ready(2);
    auto racer = [&] {
        GetCurrentThreadId();
        ready.arrive_and_wait();
        report_error(ERR_FATAL, "racer");
    };
    std::thread a(racer);
    std::thread b(racer);
    a.join();
    b.join();
    Sleep(5000); // the winner ends the process long before this
}

TEST_F(Report, FatalReportsOfTwoThreadsRunOneStop) {
    EXPECT_EXIT(
        {
            stdout_to_file();
            race_two_fatal_reports();
        },
        ::testing::ExitedWithCode(2), "");

    std::string out = read_file(out_path());
    EXPECT_EQ(count_of(out, "racer"), 1) << out;
    EXPECT_EQ(count_of(out, "STOPPING ZEB-8800"), 1);
    EXPECT_EQ(count_of(coredump_log(), "\n"), 1);
}

TEST_F(Report, BareFatalStop) {
    EXPECT_EXIT(
        {
            stdout_to_file();
            throw_a_fatal("lib/win32/c.c", 12);
        },
        ::testing::ExitedWithCode(1), "");
    std::string out = read_file(out_path());
    EXPECT_NE(out.find("\n\nFATAL ERROR !!!!! STOPPING ZEB2200 PROGRAM \nc.c-12\n\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(coredump_log(), "7 -cb -e ZEB88V1 -v V2.0.2.130.45 -d FATAL open=0\n");
}

TEST_F(Report, ProgramExit) {
    EXPECT_EXIT(exec_program_exit(0), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(coredump_log(), "");
    EXPECT_EXIT(exec_program_exit(3), ::testing::ExitedWithCode(3), "");
    EXPECT_EQ(coredump_log(), "7 -cb -e ZEB88V1 -v V2.0.2.130.45 -d FATAL open=0\n");
}

} // namespace

TEST(ReportScreen, ReportsOfManyThreadsLeaveTheSharedScreenSwitchAlone) {
    // Each report turns the screen off for its own lines (debug output off); threads reporting
    // at once must never leave that state behind for everyone else.
    BOOL saved_output = debug_output_enable;
    debug_output_enable = FALSE;
    screen_enable = TRUE;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([t] {
            for (int i = 0; i < 300; i++) {
                char text[32];
                snprintf(text, sizeof text, "w%d-%d", t, i);
                report_error(ERR_WARNING, text);
                EXPECT_EQ(screen_enable_thread, -1);
            }
        });
    for (std::thread &t : threads)
        t.join();
    EXPECT_TRUE(screen_enable);
    EXPECT_TRUE(screen_on());
    debug_output_enable = saved_output;
}
