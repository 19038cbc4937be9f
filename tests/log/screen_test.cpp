// Screen output: which characters reach standard output and the remote terminal, the line
// feed as CR LF, and the screen switch.
#include "log/debugflags.h"
#include "log/log_env.h"
#include "log/screen.h"

using namespace zeb_test;

namespace {

using Screen = LogTest;

std::string remote;

TEST_F(Screen, CharactersAsTheConsoleShowsThem) {
    scr_init(13); // the remote terminal's copy starts here
    remterm.putc = [](int ch) { remote += static_cast<char>(ch); };
    struct {
        int ch;
        const char *shown;
    } cases[] = {
        {'a', "a"},   {'\t', "\t"},
        {'\r', "\r"}, {'\n', "\r\n"},
        {1, "."},     {static_cast<char>(0xE9), "."}, // a text byte from 0x80 up arrives negative
        {0xE9, ""},   {128, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ch);
        remote.clear();
        stdout_capture cap(out_path());
        scr_putc(c.ch);
        EXPECT_EQ(cap.stop(), c.shown);
        EXPECT_EQ(remote, c.shown);
    }

    // A whole text gives the same bytes as its characters one by one.
    const char text[] = "x\ty\n\x01\xE9z\r";
    remote.clear();
    stdout_capture cap(out_path());
    scr_write(text, sizeof text - 1);
    EXPECT_EQ(cap.stop(), "x\ty\r\n..z\r");
    EXPECT_EQ(remote, "x\ty\r\n..z\r");
}

TEST_F(Screen, NothingWhileTheScreenIsOff) {
    screen_enable = FALSE;
    stdout_capture cap(out_path());
    scr_putc('a');
    scr_printf("b");
    scr_printf_at(2, 3, "c");
    zeb_printf("d");
    EXPECT_EQ(cap.stop(), "");
}

TEST_F(Screen, PrintAtPlacesTheCursorFirst) {
    terminal_capture cap;
    scr_printf_at(30, 5, "%s", "row");
    EXPECT_EQ(cap.stop(), "\x1b[025;005frow");
}

// Standard output that is a file (a log, a service's journal) gets the text and none of the
// screen's control: no clear, cursor or colour sequence.
TEST_F(Screen, ALogFileGetsTheTextWithoutTheScreensControl) {
    scr_init(13);
    stdout_capture cap(out_path());
    scr_clear_screen();
    scr_printf_at(2, 5, "%s", "row");
    scr_set_color(0x102030, 0x405060);
    scr_set_color(0x102030, 0);
    scr_putc('x');
    EXPECT_EQ(cap.stop(), "rowx");
}

} // namespace

namespace {

std::string web;

class ScreenImage : public LogTest {
protected:
    void SetUp() override {
        LogTest::SetUp();
        web.clear();
        remote.clear();
        remterm.putc = [](int ch) { remote += static_cast<char>(ch); };
        wapi_debug_buffer_put = [](int ch, PAGETYPE) { web += static_cast<char>(ch); };
    }
    static std::string image_row(int row) {
        char text[VIDEO_COLS];
        video_read(text, nullptr, row, 0, VIDEO_COLS);
        return std::string(text, VIDEO_COLS);
    }
};

// A line logged before scr_init still reaches standard output; the image and the mirrors start
// with scr_init.
TEST_F(ScreenImage, StandardOutputFromTheStartMirrorsAfterInit) {
    stdout_capture early(out_path());
    zeb_printf("early");
    EXPECT_EQ(early.stop(), "early");
    EXPECT_EQ(remote, "");
    EXPECT_EQ(web, "");
    terminal_capture cap;
    scr_init(13);
    scr_clear_screen();
    scr_putc('x');
    EXPECT_EQ(cap.stop(), "\x1b[2J\x1b[0;37;40m\x1b[2J\x1b[0;37;40mx");
    EXPECT_EQ(remote, "x");
    EXPECT_EQ(web, "\n\x1b[2Jx");
    EXPECT_EQ(image_row(0).substr(0, 2), "x ");
}

TEST_F(ScreenImage, ConsoleSequences) {
    scr_init(13);
    struct {
        const char *what;
        void (*run)();
        const char *out;
    } cases[] = {
        {"clear", [] { scr_clear_screen(); }, "\x1b[2J\x1b[0;37;40m"},
        {"cursor", [] { scr_set_cursor(2, 5); }, "\x1b[002;005f"},
        {"reverse", [] { scr_set_color(0x102030, 0x405060); }, "\x1b[7m"},
        {"plain", [] { scr_set_color(0x102030, 0); }, "\x1b[0m"},
        {"true colour",
         [] {
             debug_flag[0x86] = TRUE;
             scr_set_color(0x102030, 0x405060);
             debug_flag[0x86] = FALSE;
         },
         "\x1b[38;2;016;032;048m\x1b[48;2;064;080;096m"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        terminal_capture cap;
        c.run();
        EXPECT_EQ(cap.stop(), c.out);
    }
    EXPECT_EQ(videocolor, 0x405060u);
    EXPECT_EQ(video_max_row(), 25);
    EXPECT_EQ(video_max_col(), 80);
}

TEST_F(ScreenImage, TextStopsAtColumnSeventyNineAndTheImageKeepsIt) {
    scr_init(13);
    terminal_capture cap;
    EXPECT_EQ(scr_puts(1, 75, "ABCDEFGH"), 5);
    EXPECT_EQ(scr_clear_line(3, 71), 10);
    scr_set_cursor(2, 1);
    scr_putc(0xE9 - 256); // a text byte from 0x80 up
    scr_putc('\t');
    EXPECT_EQ(cap.stop(), "\x1b[001;075fABCDE\x1b[003;071f         \x1b[002;001f.\t");
    EXPECT_EQ(image_row(0).substr(74), "ABCDE ");
    EXPECT_EQ(image_row(1).substr(0, 3), ".\t ");
    EXPECT_NE(web.find("\n\x1b[1;75fABCDE"), std::string::npos);
    // A full image drops characters and counts them; standard output still gets them.
    scr_set_cursor(25, 80);
    stdout_capture end(out_path());
    scr_putc('y');
    scr_putc('z');
    EXPECT_EQ(end.stop(), "yz");
    EXPECT_EQ(image_row(24).substr(79), "y");
    EXPECT_EQ(video_overflow_count, 1u);
}

TEST_F(ScreenImage, VgaOutputOffKeepsTheImageAndMirrors) {
    scr_init(13);
    vga_output = FALSE;
    terminal_capture cap;
    scr_clear_screen();
    scr_puts(1, 1, "hi");
    scr_set_color(1, 2);
    EXPECT_EQ(cap.stop(), "");
    vga_output = TRUE;
    EXPECT_EQ(image_row(0).substr(0, 3), "hi ");
    EXPECT_EQ(remote, "hi");
    EXPECT_NE(web.find("hi"), std::string::npos);
}

} // namespace
