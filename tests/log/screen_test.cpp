// Screen output: which characters reach standard output and the remote terminal, the line
// feed as CR LF, and the screen switch.
#include "log/log_env.h"
#include "log/screen.h"

using namespace zeb_test;

namespace {

using Screen = LogTest;

std::string remote;

TEST_F(Screen, CharactersAsTheConsoleShowsThem) {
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
    stdout_capture cap(out_path());
    scr_printf_at(30, 5, "%s", "row");
    EXPECT_EQ(cap.stop(), "\x1b[025;005frow");
}

} // namespace
