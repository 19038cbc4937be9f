// The Leitch terminal protocol reader on a serial line, both rows, against the far end of a pty:
// the command cycle, status lines into the router model, the line framing, takes, the port
// options, the command queue, and routers it cannot take.
#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "comm/serial/async.h"
#include "readers/harris/leitcha.h"
#include "readers/reader_env.h"
#include "readers/record_churn.h"
#include "support/pty.h"

using namespace zeb_test;

namespace {

// The far end of one serial line: the pty and what the reader sent not yet read as commands.
struct Line {
    PtyPair pty;
    std::string pending;
};

class Leitch : public ReaderEnv {
protected:
    static constexpr LPORT PORT = 3;

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_output_control());
        ASSERT_TRUE(leitcha_register());
        ASSERT_TRUE(leitcha_init());
        ASSERT_TRUE(harrisa_init());
        leitcha_echo_nospace = FALSE;
        ASSERT_TRUE(open_line(line_.pty, PORT));
        forget_output();
    }
    void TearDown() override {
        for (auto &[port, r] : bound_)
            if (leitcha_port_of(port) && leitcha_port_of(port)->device_index == r)
                leitcha_remove(port, r, TRUE);
        RouterEnv::TearDown();
    }
    static bool open_line(PtyPair &pty, LPORT port) {
        char path[256] = "";
        return comasync_port_path(port, path, sizeof path) && pty.open_at("", path);
    }
    MEMIDX make_router(const char *name, WORD model = RM_LEITCH32A, LPORT port = PORT) {
        MEMIDX r = router(name);
        {
            router_lock lock;
            ROUTER *rec = router_record(r);
            rec->model = model;
            rec->flags = (rec->flags & ~RF_IMPLICIT) | RF_EXPLICIT;
        }
        router_register(get_physical_port(model, port), r, TRUE,
                        model == RM_HARRIS ? harrisa_init_fnc : leitcha_init_fnc);
        return r;
    }
    // Set up with the outputs made first, as a unit loading its records.
    MEMIDX start(const std::vector<const char *> &outputs, WORD model = RM_LEITCH32A,
                 const char *options = nullptr, LPORT port = PORT, const char *name = "LT") {
        MEMIDX r = make_router(name, model, port);
        for (const char *o : outputs)
            out(r, o);
        bound_.push_back({port, r});
        BOOL ok = model == RM_HARRIS ? harrisa_setup(port, 0, 0, 0, 0, "", model, r, TRUE)
                                     : leitcha_setup(port, 0, 0, 0, 0, "", model, r, TRUE);
        EXPECT_TRUE(ok);
        if (options)
            leitcha_paramset_fnc(port, options);
        return r;
    }
    MEMIDX out(MEMIDX r, const char *secondary) {
        MEMIDX o = create_router_output(r, secondary, NT_SECONDARY, OPT_SWITCH, CT_PREDEFINED,
                                        CM_CREATE_NEW, NULL_MEMIDX);
        EXPECT_NE(o, NULL_MEMIDX) << secondary;
        return o;
    }
    static std::string value(const char *name) {
        char buffer[VARLENGTH + 1] = "";
        get_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, name, buffer, sizeof buffer);
        return buffer;
    }

    // The next command the reader sends (its CR kept), "" when none comes within ms.
    static std::string next_line(Line &l, int ms = 3000) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            size_t cr = l.pending.find('\r');
            if (cr != std::string::npos) {
                std::string line = l.pending.substr(0, cr + 1);
                l.pending.erase(0, cr + 1);
                return line;
            }
            int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            until - std::chrono::steady_clock::now())
                                            .count());
            if (left <= 0)
                return "";
            l.pending += l.pty.read(1, std::min(left, 100));
        }
    }
    // The router's side: every poll of 010[1] answered with source, every command with the
    // prompt; the first n commands.
    static std::vector<std::string> commands(Line &l, size_t n, const std::string &source = "1F") {
        std::vector<std::string> lines;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (lines.size() < n && std::chrono::steady_clock::now() < until) {
            std::string line = next_line(l, 200);
            if (line.empty())
                continue;
            lines.push_back(line);
            if (line.rfind("@ X", 0) == 0 && line.size() > 4 && line[4] != ':')
                l.pty.write("S:" + line.substr(4, line.size() - 5) + "," + source + "\r\n>");
            else
                l.pty.write(">");
        }
        return lines;
    }
    static std::string joined(const std::vector<std::string> &lines) {
        std::string t;
        for (const std::string &l : lines)
            t += l.substr(0, l.size() - 1) + "|";
        return t;
    }

    std::vector<std::string> commands(size_t n, const std::string &source = "1F") {
        return commands(line_, n, source);
    }

    Line line_;
    std::vector<std::pair<LPORT, MEMIDX>> bound_;
};

// Commands 0, 8, 16 ... are null commands, alternating "@ ?" and "T F"; the seven between poll
// the outputs in the row's form, and the answer enters the router model.
TEST_F(Leitch, EachRowPollsInItsFormWithNullCommandsBetween) {
    struct Case {
        WORD model;
        const char *options;
        const char *poll;
    } cases[] = {
        {RM_LEITCH32A, nullptr, "@ X?0A"},
        {RM_HARRIS, nullptr, "@ X^0A"},
        {RM_LEITCH32A, "LEITCH:Protocol=harris", "@ X^0A"},
        {RM_LEITCH32A, "leitch:Protocol=Harris", "@ X?0A"}, // the prefix must match in case
    };
    std::vector<Line> lines(4);
    std::vector<MEMIDX> routers;
    for (LPORT i = 0; i < 4; i++) {
        ASSERT_TRUE(open_line(lines[i].pty, static_cast<LPORT>(PORT + 1 + i)));
        std::string name = "LT" + std::to_string(i);
        routers.push_back(start({"010[1]"}, cases[i].model, cases[i].options,
                                static_cast<LPORT>(PORT + 1 + i), name.c_str()));
    }
    for (LPORT i = 0; i < 4; i++) {
        SCOPED_TRACE(cases[i].poll);
        std::string p = std::string(cases[i].poll) + "|";
        std::string polls;
        for (int k = 0; k < 7; k++)
            polls += p;
        EXPECT_EQ(joined(commands(lines[i], 10)), "@ ?|" + polls + "T F|" + p);
        EXPECT_TRUE(wait_until([&] { return carried(routers[i], "010[1]") == "031[1]"; }));
    }
}

// A router without outputs gets null commands only, each turn reported; "Test1" drops the space
// of the echo-off command on every port.
TEST_F(Leitch, WithoutOutputsEveryCommandIsANullCommand) {
    error_report_level = ERR_INFO;
    start({}, RM_LEITCH32A, "LEITCH:Protocol=Test1");
    std::vector<std::string> lines = commands(4);
    EXPECT_EQ(joined(lines), "@ ?|TF|@ ?|TF|");
    EXPECT_TRUE(said("No dest defined on LEITCH port"));
    EXPECT_EQ(value("_READVAR_LTCH_TEST"), "1");
}

// The status line's layout, case of the digits and the X of no source; anything else is
// not a status.
TEST_F(Leitch, StatusLinesParse) {
    struct Case {
        const char *line;
        bool status;
        DWORD output, input;
        WORD level;
    } cases[] = {
        {"S:0A,1F\r", true, 10, 31, 1},        {"S:1a,2b\r", true, 10, 43, 2},
        {"S:0A,X\r", true, 10, 999, 1},        {"S:F123,0\r", true, 0x123, 0, 16},
        {"s:0A,1F\r", false, 0, 0, 0},         {"S:0A1F\r", false, 0, 0, 0},
        {"S:0A,1G\r", false, 0, 0, 0},         {"S:0A,X1\r", false, 0, 0, 0},
        {"S:0A,\r", false, 0, 0, 0},           {"S:0,1\r", false, 0, 0, 0},
        {"S:0A,1F", false, 0, 0, 0},           {"S: 0A,1F\r", false, 0, 0, 0},
        {"S:0FFFFF,1\r", true, 0x10000, 1, 1}, // beyond 16 bits: names no output
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        DWORD output = 0, input = 0;
        WORD level = 0;
        BOOL got = leitcha_status_parse(reinterpret_cast<const BYTE *>(c.line),
                                        static_cast<WORD>(strlen(c.line)), &output, &input, &level);
        EXPECT_EQ(got != FALSE, c.status);
        if (c.status) {
            EXPECT_EQ(output, c.output);
            EXPECT_EQ(input, c.input);
            EXPECT_EQ(level, c.level);
        }
    }
}

// The line framing: LF never enters a line, the prompt neither ends nor enters one, a CR alone
// is skipped, and a line beyond 512 bytes loses its first 513 with the rest a new line.
TEST_F(Leitch, LinesAreCutAtCarriageReturnsOnly) {
    LEITCH_PORT p = {};
    InitializeCriticalSection(&p.cs_tx, 0);
    p._tx_dncount = -1;
    p.logical_port = 0xFFFF;
    p.tx_timeout = 250;
    auto feed = [&](const std::string &bytes) {
        std::vector<std::string> lines;
        for (char c : bytes)
            if (leitcha_rx_byte(&p, static_cast<BYTE>(c))) {
                int32_t get = (p._rx_get + 1) % MAX_RX_BUFFER;
                lines.emplace_back(reinterpret_cast<const char *>(p.rx_buf[get].buffer),
                                   p.rx_buf[get].bytecount);
                p._rx_get = get;
            }
        return lines;
    };
    EXPECT_EQ(feed("\rS:0\nA,>1F\r"), std::vector<std::string>{"S:0A,1F\r"});
    std::string longest(511, 'Z');
    EXPECT_EQ(feed(longest + "\r"), std::vector<std::string>{longest + "\r"});
    std::string too_long(513, 'Z');
    EXPECT_EQ(feed(too_long + "S:0A,1F\r"), std::vector<std::string>{"S:0A,1F\r"});
    // Eight lines the task has not taken: the eighth is lost, the others kept.
    std::vector<std::string> none;
    for (int i = 0; i < 8; i++)
        for (char c : std::string("S:00,") + char('0' + i) + "\r")
            leitcha_rx_byte(&p, static_cast<BYTE>(c));
    EXPECT_EQ(p._rx_put2, (p._rx_get + 7) % MAX_RX_BUFFER);
    EXPECT_EQ(p.rx_buf[p._rx_put2].buffer[5], '6');
    EXPECT_EQ(p._rx_timeout, 500);
}

// Output control's take of 031[1] to 010[1] goes out as "@ X:0/A,1F".
TEST_F(Leitch, TakeIsSentAsACrosspointCommand) {
    MEMIDX r = start({"010[1]"});
    // Output control first agrees with the router's 2, then wants 31.
    ASSERT_TRUE(router_control_setup("LT", "010[1]", "sv(*RE,ROC_TAKE)002[1]"));
    commands(3, "02");
    ASSERT_TRUE(wait_until([&] { return carried(r, "010[1]") == "002[1]"; }));
    ASSERT_TRUE(router_control_setup("LT", "010[1]", "sv(*RE,ROC_TAKE)031[1]"));
    std::string all = joined(commands(12, "02"));
    EXPECT_NE(all.find("@ X:0/A,1F|"), std::string::npos) << all;
}

// The interval option held to 250 ... 10000 ms and read back; "TxReqDuty" polls on commands 0,
// 4, 8 and reads back both duties.
TEST_F(Leitch, OptionsSetTheIntervalAndTheDuties) {
    start({"010[1]"});
    leitcha_paramset_fnc(PORT, "LEITCH:TxTime=100");
    EXPECT_EQ(value("_READVAR_LTCH_TXTIME"), "250");
    leitcha_paramset_fnc(PORT, "LEITCH:TxTime=20000;TxTime=250;");
    EXPECT_EQ(leitcha_port_of(PORT)->tx_timeout, 250);
    leitcha_paramset_fnc(PORT, "LEITCH:TxTime=20000");
    EXPECT_EQ(value("_READVAR_LTCH_TXTIME"), "10000");
    leitcha_paramset_fnc(PORT, "LEITCH:TxTime=250;TxReqDuty=4");
    EXPECT_EQ(value("_READVAR_LTCH_REQDUTY"), "1 in 4");
    EXPECT_EQ(value("_READVAR_LTCH_NULDUTY"), "3 in 4");
    std::vector<std::string> lines = commands(12);
    // The cycle count runs on from the commands already sent: find the first poll.
    std::string all = joined(lines);
    size_t first = all.find("@ X?0A|");
    ASSERT_NE(first, std::string::npos) << all;
    std::string from = all.substr(first, 26);
    EXPECT_EQ(from, "@ X?0A|@ ?|T F|@ ?|@ X?0A|") << all;
}

// A level the one hexadecimal digit cannot carry is refused, and a null command goes instead.
TEST_F(Leitch, OutputsOutsideLevels1To16AreNeverPolled) {
    start({"010[17]", "011[0]", "CAM[1]"});
    std::vector<std::string> lines = commands(8);
    for (const std::string &l : lines)
        EXPECT_EQ(l.rfind("@ X", 0), std::string::npos) << l;
    EXPECT_TRUE(said("Leitch bus non-numeric or missing level"));
}

// With the transmitter held (no device at the port) seven commands wait behind the one being
// sent; the next is lost with a debug line.
TEST_F(Leitch, AFullCommandQueueLosesTheNewCommand) {
    LPORT bare = 9; // no pty linked: nothing is ever sent, so nothing leaves the queue
    MEMIDX r = make_router("BARE", RM_LEITCH32A, bare);
    bound_.push_back({bare, r});
    ASSERT_TRUE(leitcha_setup(bare, 0, 0, 0, 0, "", RM_LEITCH32A, r, TRUE));
    LEITCH_PORT *p = leitcha_port_of(bare);
    ASSERT_NE(p, nullptr);
    // The task's own commands must not take the slots: it waits on the response timer.
    leitcha_paramset_fnc(bare, "LEITCH:TxTime=10000");
    forget_output();
    int sent = 0;
    for (int i = 0; i < 9; i++)
        sent += leitcha_tx_write(bare, "@ ?\r", 4) ? 1 : 0;
    EXPECT_LE(sent, 8);
    EXPECT_GE(sent, 7);
    EXPECT_FALSE(leitcha_tx_write(bare, "@ ?\r", 4));
    EXPECT_TRUE(said("LTC no tx buffers"));
}

// A set-up that finds no free list user gives the record and the port back; a ninth serial
// router warns naming it and leaves the eight running; removal twice is only a warning.
TEST_F(Leitch, RoutersItCannotTakeAreRefusedAndTheOthersKeepWorking) {
    MEMIDX full = make_router("FULL");
    std::vector<WORD> users;
    for (int i = 0; i < 8; i++)
        users.push_back(router_output_list_register(full));
    EXPECT_FALSE(leitcha_setup(PORT, 0, 0, 0, 0, "", RM_LEITCH32A, full, TRUE));
    EXPECT_EQ(leitcha_port_of(PORT), nullptr);
    for (WORD u : users)
        router_output_list_unregister(u, full);

    MEMIDX r = start({"010[1]"}, RM_HARRIS);
    std::vector<Line> lines(8);
    MEMIDX last = NULL_MEMIDX;
    for (LPORT port = 4; port <= 11; port++) {
        ASSERT_TRUE(open_line(lines[port - 4].pty, port));
        std::string name = "LT" + std::to_string(port);
        last = make_router(name.c_str(), RM_LEITCH32A, port);
        bound_.push_back({port, last});
        EXPECT_TRUE(leitcha_setup(port, 0, 0, 0, 0, "", RM_LEITCH32A, last, TRUE));
    }
    EXPECT_TRUE(said("Leitch: no port record free for router LT11"));
    EXPECT_EQ(leitcha_port_of(11), nullptr);
    EXPECT_TRUE(leitcha_remove(11, last, TRUE)); // owns nothing
    EXPECT_TRUE(harrisa_remove(PORT, r, FALSE));
    EXPECT_TRUE(said("Leitch port removed more than once"));
    std::vector<std::string> got = commands(3, "07");
    EXPECT_EQ(got.size(), 3u);
    EXPECT_TRUE(wait_until([&] { return carried(r, "010[1]") == "007[1]"; }));
    EXPECT_FALSE(said("FATAL"));
}

} // namespace

// The record removed and set up again and the outputs it polls deleted and made again, while
// the router streams status lines and prompts; afterwards the last reader still applies one.
TEST_F(Leitch, RecordsRemovedAndMadeAgainWhileTrafficFlows) {
    MEMIDX r = make_router("LS");
    for (const char *o : {"010[1]", "011[1]"})
        out(r, o);
    std::atomic<bool> stop{false};
    std::thread router([&] {
        unsigned n = 0;
        while (!stop) {
            std::string burst;
            for (int k = 0; k < 4; k++, n++)
                burst +=
                    "S:0" + std::string(n % 2 ? "A" : "B") + "," + std::to_string(n % 9) + "\r\n>";
            line_.pty.write_some(burst);
            line_.pty.read(4096, 1); // what the reader sends is read away
            usleep(500);
        }
    });
    constexpr int ROUNDS = 20;
    for (int round = 0; round < ROUNDS; round++) {
        SCOPED_TRACE(round);
        bound_.push_back({PORT, r});
        ASSERT_TRUE(leitcha_setup(PORT, 0, 0, 0, 0, "", RM_LEITCH32A, r, TRUE));
        for (int twice = 0; twice < 2; twice++) {
            for (const char *name : {"010[1]", "011[1]"}) {
                MEMIDX o = get_router_output_index(r, name, NT_SECONDARY);
                router_output_destroy(r, o);
                out(r, name);
            }
            usleep(static_cast<useconds_t>(5000 + (round % 5) * 5000));
        }
        if (round + 1 < ROUNDS) {
            ASSERT_TRUE(leitcha_remove(PORT, r, TRUE));
        }
    }
    stop = true;
    router.join();
    // The router is switched off for a while (the line goes silent), the record removed and made
    // again meanwhile; switched on again, it has lost what was sent to it meanwhile.
    far_end_outage([] {},
                   [&] {
                       EXPECT_TRUE(leitcha_remove(PORT, r, TRUE));
                       EXPECT_TRUE(leitcha_setup(PORT, 0, 0, 0, 0, "", RM_LEITCH32A, r, TRUE));
                       for (const char *name : {"010[1]", "011[1]"}) {
                           router_output_destroy(r, get_router_output_index(r, name, NT_SECONDARY));
                           out(r, name);
                       }
                       usleep(100000);
                   },
                   [] {});
    line_.pty.read(65536, 200);
    line_.pending.clear();
    EXPECT_EQ(commands(12, "4D").size(), 12u);
    EXPECT_TRUE(wait_until([&] { return carried(r, "010[1]") == "077[1]"; }, 10000));
    EXPECT_EQ(unexpected_software_reports(reports()), "");
    EXPECT_FALSE(said("FATAL"));
}
