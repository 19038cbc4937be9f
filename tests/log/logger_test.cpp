// The log writers: the line prefix, which outputs each writer reaches, cuts, muting, the
// remote hand-off, lines of concurrent threads, message and hex dumps, information buffers.
#include <algorithm>
#include <latch>
#include <thread>
#include <vector>

#include "log/debugfile.h"
#include "log/debugflags.h"
#include "log/log_env.h"
#include "log/rmtlog.h"
#include "log/screen.h"

using namespace zeb_test;

namespace {

std::string with_thread(std::string text, const std::string &tid) {
    for (size_t at = text.find("{T}"); at != std::string::npos; at = text.find("{T}"))
        text.replace(at, 3, tid);
    return text;
}

void set_marks(bool on) {
    if (on) {
        log_marks.xover_zeb_a_or_b_text = [] { return "A"; };
        log_marks.xover_zeb_active_text = [] { return "1:"; };
        log_marks.redis_state_text = [] { return "R "; };
    } else {
        auto none = [] { return ""; };
        log_marks = {none, none, none};
    }
}

class Logger : public LogTest {
protected:
    // Runs write with the debug file fresh ("w") or closed; gives what reached file and screen.
    std::pair<std::string, std::string> run(bool file_open, const std::function<void()> &write) {
        if (!debug_file_idle())
            debug_file_close();
        std::filesystem::remove(debug_txt());
        if (file_open) {
            EXPECT_NE(debug_file_open("w"), nullptr);
        }
        stdout_capture cap(out_path());
        write();
        std::string screen = cap.stop();
        if (!debug_file_idle())
            debug_file_close();
        return {read_file(debug_txt()), screen};
    }
};

TEST_F(Logger, PrefixOfALogLine) {
    struct {
        const char *what;
        bool marks, file_open, realtime, curthread, timestamp;
        const char *format, *file, *screen;
    } cases[] = {
        {"marks, file open", true, true, false, true, true, "\nX", "\nA1:R 812 {T} X",
         "\r\nA1:R 812* {T} X"},
        {"marks, file closed", true, false, false, true, true, "\nX", "", "\r\nA1:R 812 {T} X"},
        {"no marks", false, true, false, true, true, "\nX", "\n812 {T} X", "\r\n812* {T} X"},
        {"time of day", false, true, true, true, true, "\nX", "\n14:03:27.45 {T} X",
         "\r\n14:03:27.45* {T} X"},
        {"no thread", false, true, false, false, true, "\nX", "\n812 X", "\r\n812* X"},
        {"continuation", true, true, false, true, true, "X", "X", "X"},
        {"time stamps off", true, true, false, true, false, "\nX", "\nX", "\r\nX"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        set_marks(c.marks);
        dbg_printf_realtime = c.realtime;
        dbg_printf_curthread = c.curthread;
        dbg_printf_timestamp = c.timestamp;
        auto [file, screen] = run(c.file_open, [&] { dbg_printf(c.format, ""); });
        EXPECT_EQ(file, with_thread(c.file, tid3()));
        EXPECT_EQ(screen, with_thread(c.screen, tid3()));
    }
}

TEST_F(Logger, TickInThePrefixWrapsAfter31Bits) {
    set_tick((1ull << 31) + 5);
    auto [file, screen] = run(true, [] { dbg_printf("\nX"); });
    EXPECT_EQ(file, with_thread("\n5 {T} X", tid3()));
}

TEST_F(Logger, ScreenCopyIsCutFileCopyIsWhole) {
    std::string text(300, 'y');
    auto [file, screen] = run(true, [&] { dbg_printf("\n%s", text.c_str()); });
    EXPECT_EQ(file, "\n812 " + tid3() + " " + text);
    ASSERT_EQ(screen.substr(0, 2), "\r\n");
    EXPECT_EQ(screen.size() - 1, 198u); // the CR is the screen's, not the line's
    EXPECT_EQ(screen.substr(2, 9), "812* " + tid3() + " ");
}

TEST_F(LogEnv, DbgPrintfBeforeInitIsAFatalReport) {
    EXPECT_EXIT(dbg_printf("\nX"), ::testing::ExitedWithCode(2), "");
}

TEST_F(Logger, EachWriterHasItsOwnPrefix) {
    set_marks(true);
    struct {
        const char *what;
        std::function<void()> write;
        const char *file, *screen;
    } cases[] = {
        {"dbg_printf", [] { dbg_printf("\nX"); }, "\nA1:R 812 {T} X", "\r\nA1:R 812* {T} X"},
        {"std_printf", [] { std_printf("\nX"); }, "\nA1:R 812 {T} X", "\r\nA1:R 812* {T} X"},
        {"dbg_printf_ex 2", [] { dbg_printf_ex(2, "\nX"); }, "\nA1:R 812 {T} X",
         "\r\nA1:R 812* {T} X"},
        {"dbg_printf_ex 1", [] { dbg_printf_ex(1, "\nX"); }, "\nX", "\r\nX"},
        {"std_printf_raw", [] { std_printf_raw("\nX"); }, "", "\n812 X"},
        {"dbg_puts", [] { dbg_puts("\nX"); }, "\n812 X", "\r\n812 X"},
        {"dbf_printf", [] { dbf_printf("\nX"); }, "\n812 X", ""},
        {"dbf_printf2", [] { dbf_printf2("\nX"); }, "\nX", ""},
        {"dbfile_printf", [] { dbfile_printf("\nX"); }, "\n812 X", "\r\nX"},
        {"dbfile_printf2", [] { dbfile_printf2("\nX"); }, "\nX", ""},
        {"dbfile_printf3", [] { dbfile_printf3("\nX"); }, "\nA1:812 {T} X", ""},
        {"dbfile_printf4", [] { dbfile_printf4("\nX"); }, "\nA1:812 {T} X", "\r\nA1:812 {T} X"},
        {"dbfile_printf_raw", [] { dbfile_printf_raw("\nX"); }, "\n812 X", ""},
        {"dbg_printf_raw", [] { dbg_printf_raw("\nX"); }, "", "\nX"},
        {"dbg_printf_raw2", [] { dbg_printf_raw2(3, 4, "\nX"); }, "", "\nX"},
        {"plain_printf", [] { plain_printf("\nX"); }, "", "\nX\n"},
        {"zeb_printf", [] { zeb_printf("\nX"); }, "", "\r\nX"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto [file, screen] = run(true, c.write);
        EXPECT_EQ(file, with_thread(c.file, tid3()));
        EXPECT_EQ(screen, with_thread(c.screen, tid3()));
    }
}

TEST_F(Logger, EachWriterReachesOnlyItsOutputs) {
    using writer_fn = void (*)(const char *);
    struct {
        const char *what;
        writer_fn write;
        bool file_open, file_closed, screen, screen_on_page, silenced_by_dump;
    } writers[] = {
        {"dbg_printf", [](const char *m) { dbg_printf("%s", m); }, true, false, true, false, true},
        {"dbg_printf_ex", [](const char *m) { dbg_printf_ex(0, "%s", m); }, true, false, true,
         false, true},
        {"std_printf", [](const char *m) { std_printf("%s", m); }, true, false, true, false, true},
        {"std_printf_raw", [](const char *m) { std_printf_raw("%s", m); }, false, false, true,
         false, false},
        {"dbg_puts", [](const char *m) { dbg_puts(m); }, true, false, true, false, false},
        {"dbf_printf", [](const char *m) { dbf_printf("%s", m); }, true, false, false, false,
         false},
        {"dbf_printf2", [](const char *m) { dbf_printf2("%s", m); }, true, false, false, false,
         false},
        {"dbfile_printf", [](const char *m) { dbfile_printf("%s", m); }, true, true, true, false,
         false},
        {"dbfile_printf2", [](const char *m) { dbfile_printf2("%s", m); }, true, true, false, false,
         false},
        {"dbfile_printf3", [](const char *m) { dbfile_printf3("%s", m); }, true, true, false, false,
         false},
        {"dbfile_printf4", [](const char *m) { dbfile_printf4("%s", m); }, true, true, true, false,
         false},
        {"dbfile_printf_raw", [](const char *m) { dbfile_printf_raw("%s", m); }, true, true, false,
         false, false},
        {"zeb_printf", [](const char *m) { zeb_printf("%s", m); }, false, false, true, true, false},
        {"dbg_printf_raw", [](const char *m) { dbg_printf_raw("%s", m); }, false, false, true,
         false, false},
        {"dbg_printf_raw2", [](const char *m) { dbg_printf_raw2(1, 1, "%s", m); }, false, false,
         true, false, false},
        {"plain_printf", [](const char *m) { plain_printf("%s", m); }, false, false, true, false,
         false},
    };
    for (const auto &w : writers)
        for (bool open : {true, false})
            for (bool page : {false, true})
                for (bool dumping : {false, true}) {
                    std::string marker = std::string("\nM-") + w.what + (open ? "-open" : "") +
                                         (page ? "-page" : "") + (dumping ? "-dump" : "") + ".";
                    SCOPED_TRACE(marker.substr(1));
                    page_type = page ? 7 : STDOUT_PAGE;
                    dbl_dump_in_progress = dumping;
                    auto [file, screen] = run(open, [&] { w.write(marker.c_str()); });
                    page_type = STDOUT_PAGE;
                    dbl_dump_in_progress = FALSE;
                    bool silent = dumping && w.silenced_by_dump;
                    bool to_file = !silent && (open ? w.file_open : w.file_closed);
                    bool to_screen = !silent && (page ? w.screen_on_page : w.screen);
                    EXPECT_EQ(file.find(marker.substr(1)) != std::string::npos, to_file);
                    EXPECT_EQ(screen.find(marker.substr(1)) != std::string::npos, to_screen);
                }
}

TEST_F(Logger, LinesOfConcurrentThreadsDoNotInterleave) {
    constexpr int threads = 8, lines = 200;
    ASSERT_NE(debug_file_open("w"), nullptr);
    stdout_capture cap(out_path());
    std::latch ready(threads);
    std::vector<std::thread> pool;
    for (int k = 0; k < threads; k++)
        pool.emplace_back([&, k] {
            GetCurrentThreadId();
            ready.arrive_and_wait();
            for (int i = 0; i < lines; i++)
                dbg_printf("\nLOGT %d line %03d %s", k, i, "abcdefghijklmnopqrstuvwxyz0123456789");
        });
    for (auto &t : pool)
        t.join();
    std::string screen = cap.stop();
    debug_file_close();

    const char *body = "### LOGT # line ### abcdefghijklmnopqrstuvwxyz0123456789";
    for (const auto &[text, whole] : {std::pair{read_file(debug_txt()), "812 " + std::string(body)},
                                      std::pair{screen, "812* " + std::string(body)}}) {
        SCOPED_TRACE(whole);
        std::istringstream in(text);
        int found = 0;
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (line.find("LOGT") == std::string::npos)
                continue;
            found++;
            EXPECT_TRUE(like(line, whole)) << line;
        }
        EXPECT_EQ(found, threads * lines);
    }
}

TEST_F(Logger, MutedThreadLosesOnlyDbgPrintf) {
    dbg_printf_enable = thread;
    auto [file, screen] = run(true, [] {
        dbg_printf("\nmuted");
        dbg_printf_ex(0, "\nex");
        std_printf("\nstd");
    });
    EXPECT_EQ(file.find("muted"), std::string::npos);
    EXPECT_NE(file.find("ex"), std::string::npos);
    EXPECT_NE(file.find("std"), std::string::npos);
}

TEST_F(Logger, StdPrintfIsGatedByStandardOutputEnable) {
    standard_output_enable = FALSE;
    auto [file, screen] = run(true, [] { std_printf("\nstd"); });
    EXPECT_EQ(file, "");
    EXPECT_EQ(screen, "");
}

TEST_F(Logger, RemoteHandOff) {
    static std::vector<std::string> remote;
    rmtlog_data_hook = [](const void *data, WORD count) {
        remote.emplace_back(static_cast<const char *>(data), count);
    };
    rmtlog_enable = 3;
    auto [file, screen] = run(true, [] { dbg_printf("\nR%d", 1); });
    ASSERT_EQ(remote.size(), 1u);
    EXPECT_EQ(remote[0], "\nR1");
    EXPECT_NE(file.find("R1"), std::string::npos);

    page_type = 3; // a debug page is shown: no remote copy
    run(true, [] { dbg_printf("\nR2"); });
    page_type = STDOUT_PAGE;
    EXPECT_EQ(remote.size(), 1u);

    std::string longer(300, 'z');
    run(true, [&] { dbg_printf("%s", longer.c_str()); });
    ASSERT_EQ(remote.size(), 2u);
    EXPECT_EQ(remote[1], longer.substr(0, 198));

    rmtlog_enable = 4; // screen output off: the line goes only to the remote logger
    debug_output_enable = FALSE;
    std::tie(file, screen) = run(true, [] { dbg_printf("\nR3"); });
    ASSERT_EQ(remote.size(), 3u);
    EXPECT_EQ(remote[2], "\nR3");
    EXPECT_EQ(file, "");
}

// Log lines carry text, never terminal control: what a writer formats reaches the debug file,
// the screen copy and the remote logger with every control character but the newline and tab
// shown escaped, and an error report, always one line, shows a newline escaped as well.
TEST_F(Logger, ControlCharactersOfTheTextAreShownEscaped) {
    static std::vector<std::string> remote;
    rmtlog_data_hook = [](const void *data, WORD count) {
        remote.emplace_back(static_cast<const char *>(data), count);
    };
    rmtlog_enable = 3;
    const char *text = "a\rb\x1b[2Jc\td\x7f";
    const std::string shown = "a\\rb\\x1b[2Jc\td\\x7f";
    struct {
        const char *what;
        std::function<void()> write;
        bool file, screen;
    } cases[] = {
        {"dbg_printf", [&] { dbg_printf("\n%s", text); }, true, true},
        {"dbf_printf", [&] { dbf_printf("\n%s", text); }, true, false},
        {"dbfile_printf", [&] { dbfile_printf("\n%s", text); }, true, true},
        {"dbfile_printf2", [&] { dbfile_printf2("\n%s", text); }, true, false},
        {"dbfile_printf4", [&] { dbfile_printf4("\n%s", text); }, true, true},
        {"dbfile_printf_raw", [&] { dbfile_printf_raw("\n%s", text); }, true, false},
        {"dbg_puts", [&] { dbg_puts(text); }, true, true},
        {"std_printf_raw", [&] { std_printf_raw("\n%s", text); }, false, true},
        {"plain_printf", [&] { plain_printf("\n%s", text); }, false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto [file, screen] = run(true, c.write);
        for (const std::string *out : {&file, &screen}) {
            EXPECT_EQ(out->find('\x1b'), std::string::npos) << *out;
            EXPECT_EQ(out->find('\x7f'), std::string::npos) << *out;
            EXPECT_EQ(out->find("a\r"), std::string::npos) << *out;
        }
        EXPECT_EQ(file.find(shown) != std::string::npos, c.file) << file;
        EXPECT_EQ(screen.find(shown) != std::string::npos, c.screen) << screen;
    }
    ASSERT_FALSE(remote.empty());
    EXPECT_EQ(remote[0], "\n" + shown);

    // A report's text: its newline too, so that it cannot begin a line of its own.
    auto [file, screen] = run(true, [] { report_error(ERR_WARNING, "name x\r\n999 WARNING: y"); });
    EXPECT_NE(file.find("name x\\r\\n999 WARNING: y"), std::string::npos) << file;
    EXPECT_EQ(file.find("\n999"), std::string::npos) << file;
    EXPECT_EQ(screen.find("\n999"), std::string::npos) << screen;

    char out[16];
    EXPECT_EQ(log_text_escape(out, sizeof out,
                              "ab\x01"
                              "cd",
                              5, TRUE),
              8u);
    EXPECT_STREQ(out, "ab\\x01cd");
    EXPECT_EQ(log_text_escape(out, 6,
                              "ab\x01"
                              "cd",
                              5, TRUE),
              2u); // an escape that does not fit
    EXPECT_STREQ(out, "ab");
    EXPECT_EQ(log_text_escape(out, sizeof out, "a\nb", 3, FALSE), 4u);
    EXPECT_STREQ(out, "a\\nb");
    // The debug file keeps a tab and bytes from 0x80 up; a line for another machine shows them.
    EXPECT_EQ(log_text_escape(out, sizeof out, "a\t\xc3\xa9\n", 5, TRUE), 5u);
    EXPECT_STREQ(out, "a\t\xc3\xa9\n");
    char ascii[32];
    EXPECT_EQ(log_text_escape_ascii(ascii, sizeof ascii, "a\t\xc3\xa9\n~", 6), 14u);
    EXPECT_STREQ(ascii, "a\\t\\xc3\\xa9\\n~");
}

// Outside bytes put into a log line through log_outside_text stay on that line whatever they
// hold: the newline, CR, ESC and NUL are shown escaped, the format's own newline starts the
// line as before, and a cut never leaves half an escape.
TEST_F(Logger, OutsideTextNeverStartsALineOfItsOwn) {
    using namespace std::string_literals;
    struct {
        const char *what;
        std::string bytes;
        size_t room;
        std::string shown;
    } cases[] = {
        {"plain text", "Zabc", 64, "Zabc"},
        {"a line feed and a forged line", "Zabc\n999 WARNING: forgedA"s, 64,
         "Zabc\\n999 WARNING: forgedA"},
        {"CR and a terminal sequence", "A\r\x1b[2J"s, 64, "A\\r\\x1b[2J"},
        {"NUL inside, and what follows it", "NP\0user\0"s, 64, "NP\\x00user\\x00"},
        {"tab and DEL", "a\tb\x7f"s, 64, "a\tb\\x7f"},
        {"cut before an escape that does not fit", "ab\ncd"s, 4, "ab"},
        {"empty", ""s, 64, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<char> out(c.room);
        EXPECT_EQ(log_outside_text(out.data(), out.size(), c.bytes.data(), c.bytes.size()),
                  c.shown);
        auto [file, screen] = run(true, [&] {
            char shown[256];
            dbg_printf("\nrx'd [%s]\nnext",
                       log_outside_text(shown, sizeof shown, c.bytes.data(), c.bytes.size()));
        });
        for (const std::string &text : {file, screen}) {
            EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
            EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
            for (size_t cr = text.find('\r'); cr != std::string::npos; cr = text.find('\r', cr + 1))
                EXPECT_EQ(text.compare(cr, 2, "\r\n"), 0) << text; // only a line end's
            EXPECT_EQ(text.find('\0'), std::string::npos) << text;
        }
    }
}

TEST_F(Logger, ConsoleMessageAndHexDump) {
    const BYTE message[] = {0x41, 0x00, 0x0D, 0x80};
    auto [file, screen] =
        run(true, [&] { print_console_message("rx", "lib/comm/serial.c", 42, message, 4); });
    EXPECT_EQ(file, with_thread("\n812 {T} rx: len=04: serial.c-42 A<0><0d><80>", tid3()));

    const BYTE words[] = {1, 2, 3, 4, 5, 6};
    std::tie(file, screen) = run(true, [&] { dump("cap", words, 3, 2); });
    EXPECT_EQ(file, "\n812 cap\n\n812 000: 01 02 \n812 002: 03 04 \n812 004: 05 06 ");
    EXPECT_EQ(screen, "");
}

TEST_F(Logger, FullInformationBufferIsCutAndWarnedOnce) {
    std::string part(1990, 'i');
    stdout_capture cap(out_path());
    dbi_printf("%s", part.c_str());
    dbi_printf("%s", "0123456789abcdef");
    dbi_printf("%s", "more");
    dbm_printf("%s", part.c_str());
    dbm_printf("%s", "0123456789abcdef");
    std::string screen = cap.stop();

    EXPECT_EQ(debug_info_buffer_length, 2000);
    EXPECT_EQ(std::string(debug_info_buffer), part + "0123456789");
    EXPECT_EQ(memory_info_buffer_length, 2000);
    EXPECT_EQ(count_of(screen, "WARNING:"), 2);
    EXPECT_EQ(count_of(screen, "WARNING: logger.cpp"), 2);
    EXPECT_EQ(count_of(screen, "Memory info buffer full"), 1);
}

} // namespace
