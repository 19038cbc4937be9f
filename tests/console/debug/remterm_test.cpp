// The remote terminal: its VT100 sequences, the key decoder and key ring, the repaint of the
// screen image, and terminals on 10001 (reset, log stream, erase, data pages, the ninth
// terminal, who may connect).
#include <arpa/inet.h>
#include <crypt.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "console/debug/vt100.h"
#include "console/remterm_env.h"
#include "core/comled.h"
#include "core/settings.h"
#include "core/zebarg.h"

using namespace zeb_test;
using namespace std::string_literals;

namespace {

std::string seq(int (*f)(char *, int)) {
    char b[64];
    int n = f(b, sizeof b);
    EXPECT_EQ(static_cast<size_t>(n), strlen(b));
    return std::string(b, static_cast<size_t>(n));
}

std::string colour(DWORD fg, DWORD bg, int size = 64) {
    char b[64] = {};
    int n = vt100_set_color(fg, bg, b, size);
    return std::string(b, static_cast<size_t>(n));
}

// Every value waiting in the key ring.
std::vector<int> ring() {
    std::vector<int> v;
    while (remterm_kbhit())
        v.push_back(remterm_getch());
    return v;
}

// Decodes bytes for terminal; the decoder's result and the ring values it queued.
std::pair<int, std::vector<int>> keys(int terminal, const std::string &bytes, int *delay) {
    int r = remterm_check_input_key(terminal, reinterpret_cast<const BYTE *>(bytes.data()),
                                    static_cast<int>(bytes.size()), delay);
    return {r, ring()};
}

// The screen rows a repaint shows, its escape sequences taken out and split at CR LF.
std::vector<std::string> decoded(const std::string &image) {
    std::string plain;
    for (size_t i = 0; i < image.size(); i++) {
        if (image[i] != '\x1b') {
            plain += image[i];
            continue;
        }
        // ESC "[" parameters and a final letter.
        i += 2;
        while (i < image.size() && !isalpha(static_cast<unsigned char>(image[i])))
            i++;
    }
    std::vector<std::string> rows;
    size_t at = 0;
    for (size_t end; (end = plain.find("\r\n", at)) != std::string::npos; at = end + 2)
        rows.push_back(plain.substr(at, end - at));
    rows.push_back(plain.substr(at));
    return rows;
}

std::vector<std::string> image_rows() {
    std::vector<std::string> rows;
    for (int r = 0; r < VIDEO_ROWS; r++)
        rows.emplace_back(videobuf + r * VIDEO_COLS, VIDEO_COLS);
    return rows;
}

std::string repaint() {
    static char image[REMTERM_IMAGE_SIZE];
    size_t n = remterm_screen_image(image, sizeof image);
    return std::string(image, n);
}

// Every cell of the screen in a colour of its own neighbours do not share.
void colourful_screen() {
    for (int r = 1; r <= 24; r++)
        for (int c = 1; c <= 79; c++) {
            scr_set_color(0, (r * 80 + c) % 2 ? 0x102030 : 0x405060);
            char ch[2] = {static_cast<char>('a' + (r + c) % 26), 0};
            scr_puts(r, c, ch);
        }
}

} // namespace

TEST(Vt100, Sequences) {
    EXPECT_EQ(seq(vt100_reset), "\x1b"
                                "c");
    EXPECT_EQ(seq(vt100_wrap_enable), "\x1b[7h");
    EXPECT_EQ(seq(vt100_default_font), "\x1b(");
    EXPECT_EQ(seq(vt100_scroll_enable), "\x1b[r");
    EXPECT_EQ(seq(vt100_erase_screen), "\x1b[2J\x1b[0;37;40m");
    char b[32];
    struct {
        int row, col;
        const char *want;
    } cursors[] = {{0, 0, "\x1b[H"}, {0, 5, "\x1b[H"}, {3, 0, "\x1b[H"}, {3, 12, "\x1b[3;12H"}};
    for (const auto &c : cursors) {
        int n = vt100_set_cursor(c.row, c.col, b, sizeof b);
        EXPECT_EQ(std::string(b, static_cast<size_t>(n)), c.want) << c.row << "," << c.col;
    }
    debug_flag[0x86] = FALSE;
    EXPECT_EQ(colour(0, 0x123456), "\x1b[7m");
    EXPECT_EQ(colour(0xFFFFFF, 0), "\x1b[0m");
    debug_flag[0x86] = TRUE;
    EXPECT_EQ(colour(0xFF8001, 0x0A0B0C), "\x1b[38;2;255;128;1m\x1b[48;2;10;11;12m");
    EXPECT_EQ(colour(0xFFFFFF, 0xFFFFFF).size(), static_cast<size_t>(VT100_COLOR_MAX));
    EXPECT_EQ(colour(0, 0, -1), "");
    EXPECT_EQ(colour(0, 0, 10), ""); // too small: nothing half written
    debug_flag[0x86] = FALSE;
}

TEST(RemTermKeys, DecoderAndDelayKeys) {
    start_runtime();
    ring();
    int delay = REMTERM_DELAY_MIN;
    using V = std::vector<int>;
    EXPECT_EQ(keys(0, "a", &delay), std::make_pair(1, V{97}));
    // A sequence split over two reads gives one key.
    EXPECT_EQ(keys(0,
                   "\x1b"
                   "00",
                   &delay),
              std::make_pair(0, V{}));
    EXPECT_EQ(keys(0, "41", &delay), std::make_pair(1, V{0x41}));
    // A block that starts with ESC drops the held part.
    EXPECT_EQ(keys(0,
                   "\x1b"
                   "00",
                   &delay),
              std::make_pair(0, V{}));
    EXPECT_EQ(keys(0,
                   "\x1b"
                   "0042",
                   &delay),
              std::make_pair(1, V{0x42}));
    // Each terminal holds its own part: another terminal's keys in between change nothing.
    EXPECT_EQ(keys(0,
                   "\x1b"
                   "00",
                   &delay),
              std::make_pair(0, V{}));
    EXPECT_EQ(keys(1, "b", &delay), std::make_pair(1, V{'b'}));
    EXPECT_EQ(keys(1,
                   "\x1b"
                   "E",
                   &delay),
              std::make_pair(0, V{}));
    EXPECT_EQ(keys(0, "43", &delay), std::make_pair(1, V{0x43}));
    EXPECT_EQ(keys(1, "051", &delay), std::make_pair(1, V{224, 81}));
    // Codes above 256 take two places (an extended key as 224 and its scan code).
    EXPECT_EQ(keys(0,
                   "\x1b"
                   "0100",
                   &delay),
              std::make_pair(1, V{256}));
    EXPECT_EQ(keys(0,
                   "\x1b"
                   "0101",
                   &delay),
              std::make_pair(1, V{1, 1}));
    EXPECT_EQ(keys(0,
                   "\x1b"
                   "E051x\x1b"
                   "0000",
                   &delay),
              std::make_pair(1, V{224, 81, 'x'}));
    EXPECT_EQ(keys(0,
                   "\x1b"
                   "4Gzzy",
                   &delay),
              std::make_pair(1, V{4, 'y'}));

    EXPECT_EQ(keys(0, ">", &delay).second, V{});
    EXPECT_EQ(delay, 15);
    keys(0, std::string(12, '<'), &delay);
    EXPECT_EQ(delay, 250);
    keys(0, "<>", &delay);
    EXPECT_EQ(delay, 230);

    // At most 101 keys from one block.
    EXPECT_EQ(keys(0, std::string(140, 'k'), &delay).second.size(), 101u);
}

TEST_F(RemTermEnv, RingHolds149ValuesThenOverruns) {
    ring();
    for (int i = 0; i < 148; i++)
        ASSERT_EQ(remterm_putch('a'), 1);
    EXPECT_EQ(remterm_putch(0xE051), 0); // two places needed, one free
    EXPECT_TRUE(screen_said("Remote key buffer overrun"));
    EXPECT_TRUE(screen_said("WARNING: remterm.cpp")); // a flood of keys is no software fault
    EXPECT_EQ(remterm_putch('b'), 1);
    EXPECT_EQ(remterm_putch('c'), 0);
    std::vector<int> v = ring();
    ASSERT_EQ(v.size(), 149u);
    EXPECT_EQ(v.back(), 'b');
    EXPECT_FALSE(remterm_kbhit());
}

TEST(RemTermKeys, RingIsSafeBetweenAWriterAndTheKeyReader) {
    start_runtime();
    ring();
    constexpr int N = 20000;
    std::atomic<bool> done{false};
    std::vector<int> got;
    std::thread reader([&] {
        while (!done || remterm_kbhit())
            if (remterm_kbhit())
                got.push_back(remterm_getch());
    });
    int sent = 0;
    for (int i = 0; i < N; i++) {
        int key = 'a' + i % 26;
        while (remterm_putch(key) == 0)
            std::this_thread::yield();
        sent++;
    }
    done = true;
    reader.join();
    ASSERT_EQ(got.size(), static_cast<size_t>(sent));
    for (int i = 0; i < N; i++)
        ASSERT_EQ(got[static_cast<size_t>(i)], 'a' + i % 26) << i;
}

TEST_F(RemTermEnv, RepaintIsTheScreenImageInItsColours) {
    page_type = 2;
    scr_clear_screen();
    scr_puts(1, 1, "02:Debug flags");
    scr_set_color(0, 0x00FF00);
    scr_puts(3, 5, "selected");
    scr_set_color(0, 0);
    scr_puts(3, 14, "plain");
    debug_flag[0x86] = FALSE;
    std::string image = repaint();
    ASSERT_EQ(image.substr(0, 3), "\x1b[H");
    EXPECT_EQ(decoded(image), image_rows());
    // Reverse video for the marked cells, and back.
    EXPECT_NE(image.find("    \x1b[7mselected\x1b[0m plain"), std::string::npos);
    EXPECT_EQ(image.substr(image.size() - 4), "\x1b[0m");
    debug_flag[0x86] = TRUE;
    image = repaint();
    EXPECT_EQ(decoded(image), image_rows());
    EXPECT_NE(image.find("\x1b[38;2;0;0;0m\x1b[48;2;0;255;0mselected\x1b[38;2;255;255;255m"
                         "\x1b[48;2;0;0;0m plain"),
              std::string::npos);
    debug_flag[0x86] = FALSE;
}

TEST_F(RemTermEnv, NewTerminalGetsTheResetThenWhatItsRingKept) {
    start();
    // Loopback only while no password is set.
    EXPECT_EQ(remterm_listen_address(), "0100007F");
    // 60 chunks and one character more: a free terminal's ring keeps 59 of them.
    std::string text;
    for (int i = 0; i < 60 * REMTERM_SEND_BUFFER_LENGTH + 1; i++)
        text += static_cast<char>('A' + (i / REMTERM_SEND_BUFFER_LENGTH) % 26);
    scr_write(text.data(), text.size());
    Terminal t;
    ASSERT_TRUE(t.ok());
    EXPECT_EQ(t.read(REMTERM_RESET.size()), REMTERM_RESET);
    std::string kept = t.read(59 * REMTERM_SEND_BUFFER_LENGTH);
    EXPECT_EQ(kept, text.substr(0, 59 * REMTERM_SEND_BUFFER_LENGTH));

    // The log stream after 100 ms of quiet; the erase of the log page.
    dbg_printf("\nhello");
    EXPECT_TRUE(t.read_until(" hello")) << t.got;
    scr_clear_screen();
    EXPECT_TRUE(t.read_until("\x1b[2J\x1b[0;37;40m"));
}

TEST_F(RemTermEnv, ColourfulDataPageReachesTheTerminalWhole) {
    start();
    page_type = 2;
    debug_flag[0x86] = TRUE;
    colourful_screen();
    std::string image = repaint();
    ASSERT_GT(image.size(), 15000u);
    EXPECT_EQ(decoded(image), image_rows());
    Terminal t;
    ASSERT_TRUE(t.read_until(REMTERM_RESET));
    EXPECT_TRUE(t.read_until(image, 10000));
}

TEST_F(RemTermEnv, KeysOfATerminalReachTheKeyRing) {
    start();
    ring();
    Terminal t;
    ASSERT_TRUE(t.read_until(REMTERM_RESET));
    t.send("\x1b"
           "E0");
    t.send("51q");
    EXPECT_TRUE(wait_until([] { return remterm_kbhit(); }));
    std::vector<int> got;
    EXPECT_TRUE(wait_until([&] {
        for (std::vector<int> more = ring(); !more.empty(); more = ring())
            got.insert(got.end(), more.begin(), more.end());
        return got.size() >= 3;
    }));
    EXPECT_EQ(got, (std::vector<int>{224, 81, 'q'}));
}

TEST_F(RemTermEnv, NinthTerminalIsToldAndClosed) {
    start();
    std::vector<std::unique_ptr<Terminal>> eight;
    for (int i = 0; i < MAX_REMTERMSOCKET; i++) {
        eight.push_back(std::make_unique<Terminal>());
        ASSERT_TRUE(eight.back()->read_until(REMTERM_RESET)) << i;
    }
    Terminal ninth;
    EXPECT_TRUE(ninth.read_to_end());
    EXPECT_EQ(ninth.got, "\nToo many sockets open ");
    // A slot freed is served again.
    eight.pop_back();
    EXPECT_TRUE(wait_until([] {
        Terminal again;
        return again.read_until(REMTERM_RESET, 500);
    }));
}

std::mutex notices_lock;
std::vector<std::string> notices;

// The front panel is told for 4 s that a terminal opened and that it closed, with its address.
TEST_F(RemTermEnv, FrontPanelIsToldOfEachTerminal) {
    COMLED_HOOKS led = {};
    led.uip_data_event = [](WORD port, WORD type, int, const char *text, const char *, WORD count,
                            const DWORD *values) {
        std::lock_guard<std::mutex> hold(notices_lock);
        notices.push_back(std::to_string(port) + " " + std::to_string(type) + " " +
                          (text ? text : "") + " " + std::to_string(count ? values[0] : 0));
    };
    comled_hooks_register(&led);
    auto told = [] {
        std::lock_guard<std::mutex> hold(notices_lock);
        return notices;
    };
    start();
    {
        Terminal t;
        ASSERT_TRUE(t.read_until(REMTERM_RESET));
        EXPECT_TRUE(wait_until([&] { return told().size() == 1; }));
        EXPECT_EQ(told(), std::vector<std::string>{"0 21 \x04Remote opened: 127.0.0.1 4000"});
    }
    EXPECT_TRUE(wait_until([&] { return told().size() == 2; }));
    EXPECT_EQ(told().back(), "0 21 \x04Remote closed: 127.0.0.1 4000");
    comled_hooks_register(nullptr);
}

TEST_F(RemTermEnv, WithAPasswordEveryAddressButNothingBeforeTheLogin) {
    auto data = std::make_unique<crypt_data>();
    const char *hash = crypt_r("s3cret", "$6$remtermsalt$", data.get());
    ASSERT_NE(hash, nullptr);
    snprintf(remterm_password, sizeof remterm_password, "%s", hash);
    start();
    EXPECT_EQ(remterm_listen_address(), "00000000");
    ring();

    Terminal wrong;
    ASSERT_TRUE(wrong.read_until("Password: "));
    wrong.send("\x1b"
               "E051abc\r\n");
    EXPECT_TRUE(wrong.read_until("\r\nPassword: "));
    wrong.send("s3cre\rS3CRET\n");
    EXPECT_TRUE(wrong.read_to_end());
    EXPECT_EQ(wrong.got, "Password: \r\nPassword: \r\nPassword: "); // no screen at all
    EXPECT_FALSE(remterm_kbhit());                                  // no key taken
    EXPECT_TRUE(screen_said("Remote terminal: wrong password from 127.0.0.1"));
    EXPECT_EQ(screen_shown().find("s3cre"), std::string::npos);
    EXPECT_EQ(screen_shown().find("abc"), std::string::npos);

    Terminal right;
    ASSERT_TRUE(right.read_until("Password: "));
    right.send("s3cret\r\n");
    EXPECT_TRUE(right.read_until(REMTERM_RESET));
    right.send("k");
    EXPECT_TRUE(wait_until([] { return remterm_kbhit(); }));
    EXPECT_EQ(ring(), std::vector<int>{'k'});
}

// One host's logins in progress never take the last place: another host still gets the
// prompt. A wrong password is answered after a pause, and once the address has given three,
// each further one waits twice as long as the one before; the right one forgets them.
TEST_F(RemTermEnv, LoginsKeepAPlaceForAnotherHostAndWrongPasswordsWait) {
    auto data = std::make_unique<crypt_data>();
    const char *hash = crypt_r("s3cret", "$6$remtermsalt$", data.get());
    ASSERT_NE(hash, nullptr);
    snprintf(remterm_password, sizeof remterm_password, "%s", hash);
    start();

    std::vector<int> waiting;
    for (int i = 0; i < MAX_REMTERMSOCKET - 1; i++) {
        int fd = connect_from_loopback("127.0.0.1", REMTERM_TCP_PORT);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(read_n(fd, 10), "Password: ") << i;
        waiting.push_back(fd);
    }
    int refused = connect_from_loopback("127.0.0.1", REMTERM_TCP_PORT);
    ASSERT_GE(refused, 0);
    EXPECT_EQ(read_n(refused, 23), "\nToo many sockets open ");
    EXPECT_TRUE(peer_closed(refused, 3000));
    close(refused);
    EXPECT_TRUE(screen_said("127.0.0.1 has logins waiting, the last place is kept"));
    int other = connect_from_loopback("127.0.0.2", REMTERM_TCP_PORT);
    ASSERT_GE(other, 0);
    EXPECT_EQ(read_n(other, 10), "Password: ");

    auto answered_after = [](int fd, const std::string &line) {
        int64_t sent = now_ms();
        EXPECT_EQ(::send(fd, line.data(), line.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(line.size()));
        EXPECT_EQ(read_n(fd, 12, 10000), "\r\nPassword: ");
        return now_ms() - sent;
    };
    for (int i = 0; i < 2; i++) {
        int64_t took = answered_after(other, "wrong\r\n");
        EXPECT_GE(took, 950) << i;
        EXPECT_LT(took, 1900) << i;
    }
    ASSERT_EQ(::send(other, "wrong\r\n", 7, MSG_NOSIGNAL), 7);
    EXPECT_TRUE(peer_closed(other, 5000)); // the third wrong password
    close(other);
    other = connect_from_loopback("127.0.0.2", REMTERM_TCP_PORT);
    ASSERT_GE(other, 0);
    EXPECT_EQ(read_n(other, 10), "Password: ");
    EXPECT_GE(answered_after(other, "wrong\r\n"), 1950); // the address's fourth
    // The other address has given none: its pause is the plain one.
    EXPECT_LT(answered_after(waiting[0], "wrong\r\n"), 1900);
    ASSERT_EQ(::send(other, "s3cret\r\n", 8, MSG_NOSIGNAL), 8);
    EXPECT_EQ(read_n(other, REMTERM_RESET.size()), REMTERM_RESET);
    close(other);
    // The terminal gives its place back once it has seen this end close, at its next receive:
    // until then all places are taken, and the client is told so and tries again.
    std::string prompt;
    for (int tries = 0; tries < 50; tries++) {
        other = connect_from_loopback("127.0.0.2", REMTERM_TCP_PORT);
        ASSERT_GE(other, 0);
        prompt = read_n(other, 10);
        if (prompt == "Password: ")
            break;
        close(other);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_EQ(prompt, "Password: ");
    EXPECT_LT(answered_after(other, "wrong\r\n"), 1900); // forgotten
    close(other);
    for (int fd : waiting)
        close(fd);
}

TEST(RemTermPassword, SettingTakesACryptHashOnlyAndNeverShowsIt) {
    const std::string hash = "$6$remtermsalt$" + std::string(86, 'a');
    std::string out = output_of([&] {
        ASSERT_TRUE(zebarg_process(("remterm_password=" + hash).c_str()));
        EXPECT_EQ(remterm_password, hash);
        ASSERT_TRUE(zebarg_process("remterm_password=plain-secret"));
        EXPECT_EQ(remterm_password, hash); // refused: the hash stays
        ASSERT_TRUE(zebarg_process("remterm_password="));
        EXPECT_STREQ(remterm_password, "");
    });
    EXPECT_NE(out.find("remterm_password takes a crypt hash"), std::string::npos) << out;
    EXPECT_EQ(out.find("plain-secret"), std::string::npos) << out;
    EXPECT_EQ(out.find(hash), std::string::npos) << out;
    EXPECT_FALSE(remterm_password_check("anything"));
}
