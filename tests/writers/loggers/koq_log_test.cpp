// The tally loggers over TCP and the EVS control output: what loopback logging hosts receive
// (greeting, marks, time-stamped lines), shared and separate hosts, the refusals, the option
// word's keywords, and a change post that does not wait while the port task holds its lock.
#include <ctime>
#include <regex>

#include "support/xover_env.h"
#include "var/sysvar.h"
#include "writers/loggers/koq_log.h"
#include "writers/tsl/tsl_tcp_env.h"

namespace zeb_test {
namespace {

const std::string GREETING("Quorvel Tally Logger V1.0 online\r\n\0", 35);
const std::string EVS_GREETING("Quorvel Tally evs_ctrl V1.0 online\r\n\0", 37);
const std::string MARK = "====================\r\n";
const std::regex LINE_RE(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d\d\t(.*)\r\n)");

class KoqLog : public TslTcpEnv {
protected:
    void SetUp() override {
        TslTcpEnv::SetUp();
        koq_log_bind(); // as writers_bind does
        ASSERT_TRUE(koq_logger::init());
        ASSERT_TRUE(evs_ctrl_entries::init());
        koq_logger_s_output_format = KOQLOG_DEFAULT_FORMAT;
    }
    SDVIDX logger(const char *name, const char *key, WORD tcp_port, const char *text,
                  DWORD address = LOOPBACK_ADDRESS, WORD model = RM_KOQ_LOGGER) {
        SDVIDX index = text_display(name, key, SD_KOQ_LOGGER, 1, tcp_port, text, address);
        EXPECT_TRUE(bind(index, model, address, tcp_port)) << name;
        return index;
    }
    // A new text for the device, evaluated as the tally task would: the framework posts a
    // logger device's change; nothing posts for the EVS rows, so the test does.
    void change(SDVIDX index, const char *text, const KOQLOG_DRIVER &drv = koq_logger_driver) {
        set_expression(index, text);
        tally_single(index);
        if (&drv != &koq_logger_driver)
            koqlog_change_post(drv, index);
    }
    int accept_from(Listener &listener) {
        int fd = -1;
        advance_until([&] { return (fd = listener.accept_one(5)) >= 0; }, 20000);
        return fd;
    }
    // Reads until the stream holds n bytes, moving the tick meanwhile.
    std::string read_bytes(int fd, size_t n, uint64_t limit = 5000) {
        std::string got;
        advance_until(
            [&] {
                got += read_n(fd, n - got.size(), 2);
                return got.size() >= n;
            },
            limit);
        return got;
    }
    // Reads until the stream ends in `count` CR LF line ends.
    std::string read_lines(int fd, int count, uint64_t limit = 5000) {
        std::string got;
        auto ends = [&] {
            int n = 0;
            for (size_t at = got.find("\r\n"); at != std::string::npos;
                 at = got.find("\r\n", at + 2))
                n++;
            return n;
        };
        advance_until(
            [&] {
                got += read_n(fd, 4096, 2);
                return ends() >= count;
            },
            limit);
        return got;
    }
    static bool normal(const KOQLOG_DRIVER &drv, WORD port) {
        return drv.ports[port].task_state == TASK_NORMAL;
    }
    // A connected, greeted host of the device's port.
    int greeted(Listener &listener, const std::string &greeting = GREETING) {
        past_countdown();
        int fd = accept_from(listener);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(read_bytes(fd, greeting.size()), greeting);
        advance_until([&] { return normal(koq_logger_driver, 0); }, 2000);
        return fd;
    }
    static bool port_ended_log() {
        koqlog_port_lockw(koq_logger_driver, 0);
        bool ended = koq_logger_ctrl[0].task_no == NULL_TASK;
        koqlog_port_unlockw(koq_logger_driver, 0);
        return ended;
    }
    static std::vector<std::string> texts(const std::string &stream) {
        std::vector<std::string> found;
        for (std::sregex_iterator it(stream.begin(), stream.end(), LINE_RE), end; it != end; ++it)
            found.push_back((*it)[1]);
        return found;
    }
};

// The local calendar date as a logger line writes it.
std::string local_date() {
    time_t now = time(nullptr);
    struct tm tm = {};
    localtime_r(&now, &tm);
    char date[16];
    strftime(date, sizeof date, "%Y-%m-%d", &tm);
    return date;
}

TEST_F(KoqLog, AHostIsGreetedThenGetsAMarkAndTheTimeStampedLineOfAChange) {
    Listener listener;
    SDVIDX d1 = logger("LOGP::D1", "D1", listener.port(), "IDLE");
    int fd = greeted(listener);
    ASSERT_GE(fd, 0);
    std::string before = local_date();
    change(d1, "CAM 1");
    std::string after = local_date();
    std::string got = read_lines(fd, 2);
    ASSERT_EQ(got.substr(0, MARK.size()), MARK);
    std::smatch m;
    std::string line = got.substr(MARK.size());
    ASSERT_TRUE(std::regex_match(line, m, LINE_RE)) << line;
    EXPECT_EQ(m[1], "CAM 1");
    // The stamp is the change's, as the device record holds it.
    STATDEV_TIMESTAMP t;
    {
        statdev_lockr rec(d1);
        t = rec->device_info.timestamp;
    }
    char stamp[40];
    snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%02d\t", t.year, t.month, t.day,
             t.hour, t.minute, t.second, t.hsecond);
    EXPECT_EQ(line.substr(0, strlen(stamp)), stamp);
    // The date is the clock's (the change may fall either side of midnight).
    std::string date = line.substr(0, 10);
    EXPECT_TRUE(date == before || date == after) << date << " is not " << before;
    close(fd);
}

// The change posts do not wait for the port lock the task holds while it takes lines out, and
// a device posted three times keeps one place with its last text.
TEST_F(KoqLog, ChangesPostedWhileTheTaskIsHeldGiveOneLineEachInPostingOrder) {
    Listener listener;
    SDVIDX d1 = logger("LOGP::D1", "D1", listener.port(), "IDLE");
    std::vector<SDVIDX> more;
    for (int n = 2; n <= 10; n++) {
        std::string name = "LOGP::D" + std::to_string(n);
        more.push_back(logger(name.c_str(), name.c_str(), listener.port(), "IDLE"));
    }
    int fd = greeted(listener);
    ASSERT_GE(fd, 0);
    advance(300); // the mark is due again
    koqlog_port_lockw(koq_logger_driver, 0);
    change(d1, "ONE");
    change(d1, "TWO");
    change(d1, "THREE");
    for (size_t n = 0; n < more.size(); n++)
        change(more[n], ("DEV " + std::to_string(n + 2)).c_str());
    koqlog_port_unlockw(koq_logger_driver, 0);
    std::string got = read_lines(fd, 11);
    EXPECT_EQ(got.substr(0, MARK.size()), MARK);
    std::vector<std::string> expected = {"THREE"};
    for (int n = 2; n <= 10; n++)
        expected.push_back("DEV " + std::to_string(n));
    EXPECT_EQ(texts(got), expected);
    EXPECT_EQ(got.find(MARK, 1), std::string::npos) << "one mark for the burst";
    close(fd);
}

TEST_F(KoqLog, DevicesOfOneHostShareAConnectionAndTwoHostsBothGetEveryLine) {
    Listener one;
    int two = listen_on("127.0.0.2", one.port());
    ASSERT_GE(two, 0);
    SDVIDX a = logger("LOGP::A", "A", one.port(), "IDLE");
    SDVIDX b = logger("LOGP::B", "B", one.port(), "IDLE");
    logger("LOGP::C", "C", one.port(), "IDLE", 0x7F000002);
    past_countdown();
    int fd1 = accept_from(one);
    int fd2 = -1;
    advance_until([&] { return (fd2 = accept_within(two, 5)) >= 0; }, 5000);
    ASSERT_GE(fd1, 0);
    ASSERT_GE(fd2, 0);
    EXPECT_LT(one.accept_one(50), 0) << "A and B share their host's connection";
    EXPECT_EQ(read_bytes(fd1, GREETING.size()), GREETING);
    EXPECT_EQ(read_bytes(fd2, GREETING.size()), GREETING);
    ASSERT_TRUE(advance_until([&] { return normal(koq_logger_driver, 0); }, 2000));
    change(a, "A LIVE");
    change(b, "B LIVE");
    EXPECT_EQ(texts(read_lines(fd1, 3)), (std::vector<std::string>{"A LIVE", "B LIVE"}));
    EXPECT_EQ(texts(read_lines(fd2, 3)), (std::vector<std::string>{"A LIVE", "B LIVE"}));
    close(fd1);
    close(fd2);
    close(two);
}

TEST_F(KoqLog, EveryLineGoesToBothHostsAndADeadFirstHostStopsNone) {
    // 127.0.0.2 first: nothing listens there on this port.
    Listener listener;
    SDVIDX dead = logger("LOGP::DEAD", "DEAD", listener.port(), "IDLE", 0x7F000002);
    SDVIDX live = logger("LOGP::LIVE", "LIVE", listener.port(), "IDLE");
    int fd = greeted(listener);
    ASSERT_GE(fd, 0);
    // Each round waits out the offline time, so the dead host's socket is closed and opened
    // again between them; the live host gets every line throughout.
    for (int n = 0; n < 3; n++) {
        SCOPED_TRACE(n);
        std::string text = "LIVE " + std::to_string(n);
        change(live, text.c_str());
        EXPECT_EQ(texts(read_lines(fd, n == 0 ? 2 : 1, 30000)), std::vector<std::string>{text});
        text = "DEAD " + std::to_string(n);
        change(dead, text.c_str());
        EXPECT_EQ(texts(read_lines(fd, 1, 30000)), std::vector<std::string>{text});
        advance(16000);
        EXPECT_TRUE(normal(koq_logger_driver, 0));
    }
    close(fd);
}

TEST_F(KoqLog, ASecondPortNameAndAnAddressOfZeroAreRefused) {
    debug_flag[47] = TRUE;
    logger("LOGA::1", "A1", 9000, "A");
    SDVIDX other = text_display("LOGB::1", "B1", SD_KOQ_LOGGER, 1, 9000, "B");
    EXPECT_TRUE(bind(other, RM_KOQ_LOGGER, LOOPBACK_ADDRESS, 9000));
    EXPECT_TRUE(said("Too many KOQ_LOGGER ports Installed "));
    EXPECT_EQ(koq_logger::get_pport(other), 256);
    EXPECT_TRUE(koq_logger::remove(0, other, TRUE)); // changes nothing
    SDVIDX zero = text_display("LOGA::2", "A2", SD_KOQ_LOGGER, 1, 9000, "Z", 0);
    EXPECT_FALSE(bind(zero, RM_KOQ_LOGGER, 0, 9000));
    EXPECT_TRUE(said("Invalid IP address - setup ignored"));
    EXPECT_EQ(koq_logger::get_pport(zero), 256);
}

// The port's name goes with the port: a later name takes the freed slot and the old name finds
// nothing left behind.
TEST_F(KoqLog, ARemovedPortGivesItsNameBackWithItsNumber) {
    debug_flag[47] = TRUE;
    SDVIDX a = logger("LOGA::1", "A1", 9000, "A");
    ASSERT_EQ(koq_logger::get_pport(a), 0);
    ASSERT_TRUE(koq_logger::remove(0, a, TRUE));
    ASSERT_TRUE(advance_until([&] { return port_ended_log(); }, 20000));
    SDVIDX b = logger("LOGB::1", "B1", 9000, "B");
    EXPECT_EQ(koq_logger::get_pport(b), 0);
    SDVIDX a2 = text_display("LOGA::2", "A2", SD_KOQ_LOGGER, 1, 9000, "A");
    EXPECT_TRUE(bind(a2, RM_KOQ_LOGGER, LOOPBACK_ADDRESS, 9000));
    EXPECT_EQ(koq_logger::get_pport(a2), 256) << "the old name must not reach B's port";
}

// A host that went is given, once greeted again, the line of the change it missed (the latest
// text of the device), and then the lines of the changes that follow.
TEST_F(KoqLog, AHostThatWentIsClosedAfterTheOfflineTimeAndGreetedAgainWithTheLineItMissed) {
    auto listener = std::make_unique<Listener>();
    uint16_t port = listener->port();
    SDVIDX d1 = logger("LOGP::D1", "D1", port, "IDLE");
    int fd = greeted(*listener);
    ASSERT_GE(fd, 0);
    close(fd);
    listener.reset(); // the host is gone, and takes no new connection either
    // The first write after the host went may still be taken by its system; a later one fails
    // and takes the port offline at once.
    auto offline = [] {
        koqlog_port_lockw(koq_logger_driver, 0);
        bool down = koq_logger_ctrl[0].offline > 0;
        koqlog_port_unlockw(koq_logger_driver, 0);
        return down;
    };
    int n = 0;
    advance_until(
        [&] {
            if (n % 50 == 0)
                change(d1, ("LOST " + std::to_string(n)).c_str());
            n++;
            return offline();
        },
        30000);
    ASSERT_TRUE(offline());
    change(d1, "WHILE AWAY");
    listener = std::make_unique<Listener>(port);
    ASSERT_TRUE(listener->ok());
    advance(16000);
    int again = accept_from(*listener);
    ASSERT_GE(again, 0);
    EXPECT_EQ(read_bytes(again, GREETING.size(), 10000), GREETING);
    EXPECT_EQ(texts(read_lines(again, 2)), std::vector<std::string>{"WHILE AWAY"});
    ASSERT_TRUE(advance_until([&] { return normal(koq_logger_driver, 0); }, 3000));
    change(d1, "BACK");
    EXPECT_EQ(texts(read_lines(again, 2)), std::vector<std::string>{"BACK"});
    close(again);
}

TEST_F(KoqLog, AStandbyUnitClosesTheConnectionsAndAnActiveOneGreetsAgain) {
    Listener listener;
    SDVIDX d1 = logger("LOGP::D1", "D1", listener.port(), "IDLE");
    int fd = greeted(listener);
    ASSERT_GE(fd, 0);
    xover_make(FALSE);
    EXPECT_TRUE(advance_until([&] { return peer_closed(fd, 1); }, 5000));
    change(d1, "WHILE STANDBY");
    advance(500);
    close(fd);
    xover_make(TRUE);
    int again = accept_from(listener);
    ASSERT_GE(again, 0);
    std::string got = read_bytes(again, GREETING.size(), 10000);
    EXPECT_EQ(got, GREETING) << "no line of the standby time before the greeting";
    close(again);
}

TEST_F(KoqLog, ADeviceRemovedBesideOthersOfItsHostGreetsTheHostAgainOnTheOpenConnection) {
    Listener listener;
    SDVIDX a = logger("LOGP::A", "A", listener.port(), "IDLE");
    SDVIDX b = logger("LOGP::B", "B", listener.port(), "IDLE");
    int fd = greeted(listener);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(koq_logger::remove(0, a, FALSE));
    EXPECT_EQ(read_bytes(fd, GREETING.size(), 10000), GREETING);
    EXPECT_LT(listener.accept_one(50), 0) << "the connection stays";
    ASSERT_TRUE(advance_until([&] { return normal(koq_logger_driver, 0); }, 3000));
    change(b, "B STILL");
    EXPECT_EQ(texts(read_lines(fd, 2)), std::vector<std::string>{"B STILL"});
    close(fd);
}

// An evaluation asked for while the port still connects is kept for the normal state, so the
// change it finds is logged once the host is greeted.
TEST_F(KoqLog, AnEvaluationAskedForDuringTheStartIsLoggedAfterTheGreeting) {
    Listener listener;
    SDVIDX d1 = logger("LOGP::D1", "D1", listener.port(), "IDLE");
    set_expression(d1, "EARLY");
    EXPECT_TRUE(koq_logger::evaluation_request(EXP_STATDEV, SD_KOQ_LOGGER, 0, d1));
    int fd = greeted(listener);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(texts(read_lines(fd, 2)), std::vector<std::string>{"EARLY"});
    close(fd);
}

// A device whose binding words were spoilt is refused with a warning, never a fatal stop.
TEST_F(KoqLog, BindingWordsOutOfRangeAreRefusedWithAWarning) {
    debug_flag[47] = TRUE;
    SDVIDX d = logger("LOGA::1", "A1", 9000, "A");
    statdev_info_set(d, KOQ_LOGGERINFO_PORT, 7);
    EXPECT_FALSE(bind(d, RM_KOQ_LOGGER, LOOPBACK_ADDRESS, 9000));
    EXPECT_TRUE(said("KOQ_LOGGER: binding words out of range: setup refused"));
    EXPECT_TRUE(koq_logger::remove(0, d, TRUE));
    EXPECT_TRUE(said("KOQ_LOGGER: binding words out of range: removal refused"));
    EXPECT_EQ(koq_logger::get_pport(d), 256);
}

struct OptionCase {
    const char *value;
    DWORD format;
};

TEST(KoqLogOptions, KeywordsChangeTheOptionWordAsTheTableSays) {
    const OptionCase cases[] = {
        {"timestamp=off;newline=lf;", 0x26},
        {"clear;newline=lf;", 0x04},
        {"newline=none;newline=lfcr;", 0x2D},
        {"timestamp=off", 0x27},
        {"separator=tab;", 0x37},
        {"newline=lfcr;", 0x2F},
        {"default;", 0x07},
        {"  TIMESTAMP=OFF; interval_mark=off;", 0x06},
        {"nonsense;timestamp=off;", 0x26},
        {"", 0x27},
    };
    for (const OptionCase &c : cases)
        EXPECT_EQ(koqlogs_options_apply(0x27, c.value), c.format) << c.value;
}

TEST(KoqLogOptions, LinesFollowTheWord) {
    STATDEV_TIMESTAMP t = {2019, 8, 12, 14, 3, 7, 25};
    struct {
        DWORD format;
        BOOL mark;
        const char *line;
    } cases[] = {
        {0x27, TRUE, "====================\r\n2019-08-12 14:03:07.25\tCAM 1\r\n"},
        {0x26, FALSE, "CAM 1\r\n"},
        {0x04, TRUE, "====================\nCAM 1\n"},
        {0x0C, FALSE, "CAM 1\n\r"},
        {0x11, FALSE, "2019-08-12\t14:03:07.25\tCAM 1"},
        {0x00, FALSE, "CAM 1"},
    };
    for (const auto &c : cases) {
        char out[KOQ_LOGGER_LINE_SIZE];
        WORD n = koq_logger_line_build(c.format, c.mark, t, "CAM 1", out, sizeof out);
        EXPECT_EQ(std::string(out, n), c.line) << c.format;
    }
    char out[KOQ_LOGGER_LINE_SIZE];
    WORD n = evs_ctrl_line_build(t, "CAM 1", out, sizeof out);
    EXPECT_EQ(std::string(out, n), "2019-08-12\t14:03:07.25\tCAM 1\r\n");
    // A text with line ends and terminal control stays on its one line; a tab in it begins no
    // field of its own, and bytes from 0x80 up reach the host as printable ASCII.
    n = koq_logger_line_build(0x26, FALSE, t, "CAM\r\n2019-01-01 FORGED\x1b[2J", out, sizeof out);
    EXPECT_EQ(std::string(out, n), "CAM\\r\\n2019-01-01 FORGED\\x1b[2J\r\n");
    n = evs_ctrl_line_build(t, "TAB\there \xff\xfe\x80\x7e", out, sizeof out);
    EXPECT_EQ(std::string(out, n), "2019-08-12\t14:03:07.25\tTAB\\there \\xff\\xfe\\x80~\r\n");
    // A text whose escape outgrows the line is cut before the line end, never the line end.
    std::string high(KOQ_LOGGER_TEXT_MAX, '\xff');
    n = evs_ctrl_line_build(t, high.c_str(), out, sizeof out);
    ASSERT_GE(n, 2);
    EXPECT_LT(n, sizeof out);
    EXPECT_EQ(std::string(out + n - 6, 6), "\\xff\r\n");
}

// A byte of a text as the logging host is meant to read it: printable ASCII as it is; CR, LF
// and TAB as "\r", "\n", "\t"; any other byte as "\x" and two hexadecimal digits.
std::string shown(unsigned char c) {
    if (c >= 0x20 && c < 0x7F)
        return std::string(1, static_cast<char>(c));
    if (c == '\r')
        return "\\r";
    if (c == '\n')
        return "\\n";
    if (c == '\t')
        return "\\t";
    char hex[8];
    snprintf(hex, sizeof hex, "\\x%02x", c);
    return hex;
}

// Every line-end form, with and without the mark and the time stamp, and the fixed EVS control
// line, against texts short and long, escaped or not, and texts that just fill the line or
// pass it by one byte. Every line ends in exactly its line end; the text keeps all of its
// shown bytes that fit and is cut only between two escapes.
TEST(KoqLogOptions, EveryLineEndsInItsLineEndAndATextIsCutBetweenEscapes) {
    STATDEV_TIMESTAMP t = {2019, 8, 12, 14, 3, 7, 25};
    std::string printable;
    for (int i = 0; i < KOQ_LOGGER_TEXT_MAX; i++)
        printable += static_cast<char>('A' + i % 26);
    struct Form {
        DWORD format;
        BOOL mark;
        BOOL evs;
    };
    std::vector<Form> forms;
    for (DWORD end = 0; end <= (KOQLOG_CR | KOQLOG_LF | KOQLOG_TRAILING_CR); end += KOQLOG_CR)
        for (DWORD stamp : {DWORD{0}, KOQLOG_TIMESTAMP})
            for (BOOL mark : {FALSE, TRUE})
                forms.push_back({end | stamp, mark, FALSE});
    forms.push_back({KOQLOG_TIMESTAMP | KOQLOG_TAB | KOQLOG_CR | KOQLOG_LF, FALSE, TRUE});
    for (const Form &f : forms) {
        std::string end = std::string(f.format & KOQLOG_CR ? "\r" : "") +
                          (f.format & KOQLOG_LF ? "\n" : "") +
                          (f.format & KOQLOG_TRAILING_CR ? "\r" : "");
        std::string head = f.mark ? "====================" + end : "";
        if (f.format & KOQLOG_TIMESTAMP)
            head += f.evs ? "2019-08-12\t14:03:07.25\t" : "2019-08-12 14:03:07.25\t";
        // What the text may take of the line buffer: all but the NUL, the head and the end.
        size_t room = KOQ_LOGGER_LINE_SIZE - 1 - head.size() - end.size();
        // Printable bytes then four-byte escapes, shown in exactly the room; one more byte in
        // front leaves the last escape no place.
        size_t escapes = (room - KOQ_LOGGER_TEXT_MAX + 2) / 3;
        std::string fills = std::string(room - 4 * escapes, 'A') + std::string(escapes, '\x14');
        ASSERT_LE(fills.size(), static_cast<size_t>(KOQ_LOGGER_TEXT_MAX));
        // The length of the line where it is known: the text at the edge fills the line to its
        // last byte; one byte more costs it its last escape.
        struct Text {
            const char *what;
            std::string text;
            size_t length;
        } texts[] = {
            {"empty", "", head.size() + end.size()},
            {"short", "CAM 1", head.size() + 5 + end.size()},
            {"299 printable", printable, head.size() + KOQ_LOGGER_TEXT_MAX + end.size()},
            {"299 controls", std::string(KOQ_LOGGER_TEXT_MAX, '\x14'), 0},
            {"299 tabs", std::string(KOQ_LOGGER_TEXT_MAX, '\t'), 0},
            {"299 high bytes", std::string(KOQ_LOGGER_TEXT_MAX, '\xff'), 0},
            {"controls after printable", printable.substr(0, 150) + std::string(149, '\x01'), 0},
            {"fills the line", fills, KOQ_LOGGER_LINE_SIZE - 1},
            {"one past the line", "A" + fills, KOQ_LOGGER_LINE_SIZE - 1 - 3},
        };
        for (const Text &x : texts) {
            SCOPED_TRACE(testing::Message() << "format 0x" << std::hex << f.format << " mark "
                                            << f.mark << " evs " << f.evs << ": " << x.what);
            std::string want;
            for (unsigned char c : x.text.substr(0, KOQ_LOGGER_TEXT_MAX)) {
                std::string piece = shown(c);
                if (want.size() + piece.size() > room)
                    break;
                want += piece;
            }
            char out[KOQ_LOGGER_LINE_SIZE + 1];
            memset(out, 0x5A, sizeof out);
            WORD n = f.evs ? evs_ctrl_line_build(t, x.text.c_str(), out, KOQ_LOGGER_LINE_SIZE)
                           : koq_logger_line_build(f.format, f.mark, t, x.text.c_str(), out,
                                                   KOQ_LOGGER_LINE_SIZE);
            ASSERT_LT(n, KOQ_LOGGER_LINE_SIZE);
            EXPECT_EQ(out[n], 0);
            EXPECT_EQ(out[KOQ_LOGGER_LINE_SIZE], 0x5A);
            EXPECT_EQ(std::string(out, n), head + want + end);
            if (x.length) {
                EXPECT_EQ(n, x.length);
            }
        }
    }
    // A buffer too small for the mark and the stamp cuts them as well, never the line end.
    for (WORD size = 4; size < 60; size++) {
        char out[60];
        WORD n = koq_logger_line_build(0x2F, TRUE, t, "CAM 1", out, size);
        ASSERT_LT(n, size);
        EXPECT_EQ(std::string(out + n - 3), "\r\n\r") << size;
    }
}

TEST_F(KoqLog, TheOptionVariableShapesTheLinesOfARunningPort) {
    Listener listener;
    SDVIDX d1 = logger("LOGP::D1", "D1", listener.port(), "IDLE");
    int fd = greeted(listener);
    ASSERT_GE(fd, 0);
    koq_logger_s_variable_hdlr(SV_KOQLOGS_PARM, "clear;newline=crlf;");
    change(d1, "PLAIN");
    EXPECT_EQ(read_lines(fd, 1), "PLAIN\r\n");
    close(fd);
}

TEST_F(KoqLog, EvsControlPortsConnectToTheirFixedPortsWithTheFixedLine) {
    // Port p connects to 10031 + p whatever the devices give.
    std::vector<std::unique_ptr<Listener>> listeners;
    for (uint16_t port : {10031, 10032, 10033}) {
        listeners.push_back(std::make_unique<Listener>(port));
        ASSERT_TRUE(listeners.back()->ok()) << port;
    }
    koq_logger_s_output_format = 0;
    std::vector<SDVIDX> devices;
    for (int n = 0; n < 3; n++) {
        std::string name = "EVS" + std::to_string(n) + "::1";
        devices.push_back(
            logger(name.c_str(), name.c_str(), 9800, "IDLE", LOOPBACK_ADDRESS, RM_EVS_CTRL));
        EXPECT_EQ(koqlog_get_pport(evs_ctrl_driver, devices.back()), n);
    }
    past_countdown();
    for (int n = 0; n < 3; n++) {
        int fd = accept_from(*listeners[n]);
        ASSERT_GE(fd, 0) << n;
        EXPECT_EQ(read_bytes(fd, EVS_GREETING.size()), EVS_GREETING);
        ASSERT_TRUE(advance_until([&] { return normal(evs_ctrl_driver, n); }, 2000));
        change(devices[n], "EVS TEXT", evs_ctrl_driver);
        std::string line = read_lines(fd, 1);
        EXPECT_TRUE(std::regex_match(
            line, std::regex(R"(\d{4}-\d\d-\d\d\t\d\d:\d\d:\d\d\.\d\d\tEVS TEXT\r\n)")))
            << line;
        close(fd);
    }
    for (int n = 3; n < 6; n++) {
        std::string name = "EVS" + std::to_string(n) + "::1";
        logger(name.c_str(), name.c_str(), 9800, "IDLE", LOOPBACK_ADDRESS, RM_EVS_CTRL);
    }
    SDVIDX seventh = text_display("EVS6::1", "E6", SD_KOQ_LOGGER, 1, 9800, "X");
    EXPECT_TRUE(bind(seventh, RM_EVS_CTRL, LOOPBACK_ADDRESS, 9800));
    EXPECT_TRUE(said("Too many EVS_CTRL ports Installed "));
}

// The devices on a port's changed queue, in order (the port task is still in its start-up, so
// nothing takes them off meanwhile).
std::vector<SDVIDX> changed_of(KOQLOG_PORT &p) {
    std::vector<SDVIDX> found;
    EnterCriticalSection(&p.cs_changed_koq);
    for (MEMIDX at = p.changed_koq.start; at != 0xFFFF;) {
        SDVIDX device = 0;
        at = queueSDV_forward(p.sdv_queue_user[SDVQ_USER_CHGD_KOQ], &device, at);
        found.push_back(device);
    }
    LeaveCriticalSection(&p.cs_changed_koq);
    return found;
}

void changed_clear(KOQLOG_PORT &p) {
    EnterCriticalSection(&p.cs_changed_koq);
    while (p.changed_koq.start != 0xFFFF &&
           queueSDV_take_first(p.sdv_queue_user[SDVQ_USER_CHGD_KOQ], nullptr, &p.changed_koq)) {
    }
    LeaveCriticalSection(&p.cs_changed_koq);
}

// The common driver interface's extras of the TCP-client rows: a direct text is collected for
// one bound device at a time and posts it, the "***SSN" texts switch flag 0x20 of every device,
// a new device shortens a nearly run-out start, and an intensity change posts each port's first
// device once.
TEST_F(KoqLog, DirectTextNewDeviceAndIntensityExtrasActOnTheBoundDevicesOnly) {
    debug_flag[47] = TRUE;
    SDVIDX d1 = logger("LOGP::D1", "D1", 9000, "A");
    SDVIDX d2 = logger("LOGP::D2", "D2", 9000, "B");
    SDVIDX unbound = text_display("LOGQ::1", "Q1", SD_KOQ_LOGGER, 1, 9000, "Q");
    KOQLOG_PORT &p = koq_logger_ctrl[0];
    changed_clear(p);

    koq_logger::direct_text_setup(unbound, 0, "NOBODY");
    EXPECT_TRUE(direct_text_idle(p.direct_text));
    EXPECT_TRUE(changed_of(p).empty());
    koq_logger::direct_text_setup(d1, 0, "HELLO ");
    koq_logger::direct_text_setup(d1, 0, std::string(60, 'x').c_str());
    EXPECT_EQ(p.direct_text.device, d1);
    EXPECT_TRUE(p.direct_text.start);
    EXPECT_EQ(p.direct_text.put, 49) << "at most 49 characters held";
    EXPECT_EQ(std::string(p.direct_text.text), "HELLO " + std::string(43, 'x'));
    EXPECT_EQ(changed_of(p), std::vector<SDVIDX>{d1}) << "posted once, keeping its place";
    EXPECT_TRUE(koq_logger::busy());
    koq_logger::direct_text_setup(d2, 0, "TWO");
    EXPECT_EQ(p.direct_text.device, d2);
    EXPECT_EQ(std::string(p.direct_text.text), "TWO") << "never another device's characters";
    koq_logger::direct_text_setup(d2, 0, "");
    EXPECT_TRUE(p.direct_text.stop);

    koq_logger::direct_text_setup(d1, 0, "***SSN1");
    for (SDVIDX d : {d1, d2, unbound}) {
        statdev_lockr rec(d);
        EXPECT_TRUE(rec->flags & 0x20) << d;
    }
    koq_logger::direct_text_setup(d1, 0, "***SSN0");
    for (SDVIDX d : {d1, d2, unbound}) {
        statdev_lockr rec(d);
        EXPECT_FALSE(rec->flags & 0x20) << d;
    }

    struct StartCase {
        int16_t left, after;
    };
    for (StartCase c : {StartCase{1500, 4000}, StartCase{1, 4000}, StartCase{1999, 4000},
                        StartCase{2000, 2000}, StartCase{0, 0}, StartCase{-5, -5}}) {
        EnterCriticalSection(&p.cs_startup);
        p.startup_time = c.left;
        LeaveCriticalSection(&p.cs_startup);
        koq_logger::new_device();
        EXPECT_EQ(p.startup_time, c.after) << c.left;
    }
    EnterCriticalSection(&p.cs_startup);
    p.startup_time = KOQ_LOGGER_INITIAL_STARTUP_TIME;
    LeaveCriticalSection(&p.cs_startup);

    changed_clear(p);
    koq_logger::intensity_update();
    EXPECT_TRUE(changed_of(p).empty()) << "no change of the intensity, no post";
    WORD before = koq_global_intensity;
    koq_global_intensity = static_cast<WORD>(before == 100 ? 101 : 100);
    koq_logger::intensity_update();
    EXPECT_EQ(changed_of(p), std::vector<SDVIDX>{d1}) << "the port's first device";
    changed_clear(p);
    koq_logger::intensity_update();
    EXPECT_TRUE(changed_of(p).empty()) << "seen already";
    koq_global_intensity = before;
    EXPECT_FALSE(koq_logger::port_used());
}

TEST_F(KoqLog, TheDriversOwnNameFormGivesThePortAndTheHostsSocketName) {
    SDVIDX named = text_display("LOGP::D1", "D1", SD_KOQ_LOGGER, 1, 9000, "A", 0x7F000002);
    SDVIDX plain = text_display("PLAIN", "P1", SD_KOQ_LOGGER, 1, 9000, "A", 0x0A000105);
    char socket_name[40], port_name[40];
    EXPECT_TRUE(koq_logger::name_extract(named, socket_name, sizeof socket_name, port_name,
                                         sizeof port_name));
    EXPECT_STREQ(port_name, "LOGP");
    EXPECT_STREQ(socket_name, "LOGP::7f000002");
    EXPECT_FALSE(koq_logger::name_extract(plain, socket_name, sizeof socket_name, port_name,
                                          sizeof port_name));
    EXPECT_STREQ(port_name, "KOQ_LOGGER~");
    EXPECT_STREQ(socket_name, "KOQ_LOGGER~::0a000105");
    EXPECT_FALSE(evs_ctrl_entries::name_extract(plain, socket_name, sizeof socket_name, port_name,
                                                sizeof port_name));
    EXPECT_STREQ(port_name, "EVS_CTRL~");
}

} // namespace
} // namespace zeb_test
