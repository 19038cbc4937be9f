// Error reports: the screen and file lines by level, raw form and page; the base file name;
// unknown threads; and the fatal stops with their exit status, core dump and output order.
#include "exec/report.h"

#include <latch>
#include <thread>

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
        stdout_capture cap(out_path());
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
