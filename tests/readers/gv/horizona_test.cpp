// The Horizon HX-GPI reader against the far end of a pty that echoes each command and answers
// with LF, the reply line, CR, LF and the prompt: the status poll and its replies, the op-switch
// command, takes, the reply scanners, broken exchanges, ports it cannot take, and its records
// churned while traffic flows.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "comm/serial/async.h"
#include "readers/gv/horizona.h"
#include "readers/reader_env.h"
#include "readers/record_churn.h"
#include "support/pty.h"

using namespace zeb_test;

namespace {

class Horizon : public ReaderEnv {
protected:
    static constexpr LPORT PORT = 3;

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_output_control());
        ASSERT_TRUE(horizona_register());
        ASSERT_TRUE(horizona_init());
        char path[256] = "";
        ASSERT_TRUE(comasync_port_path(PORT, path, sizeof path));
        ASSERT_TRUE(pty_.open_at("", path));
        hz_ = make_router("HZ");
        forget_output();
    }
    void TearDown() override {
        for (auto &[port, r] : bound_)
            if (horizona_port_of(port) && horizona_port_of(port)->device_index == r)
                horizona_remove(port, r, TRUE);
        RouterEnv::TearDown();
    }
    MEMIDX make_router(const char *name, LPORT port = PORT) {
        MEMIDX r = router(name);
        {
            router_lock lock;
            ROUTER *rec = router_record(r);
            rec->model = RM_HORIZONA;
            rec->flags = (rec->flags & ~RF_IMPLICIT) | RF_EXPLICIT;
        }
        router_register(get_physical_port(RM_HORIZONA, port), r, TRUE, null_init_fnc);
        return r;
    }
    bool setup(MEMIDX r, LPORT port = PORT) {
        bound_.push_back({port, r});
        return horizona_setup(port, 0, 0, 0, 0, "", RM_HORIZONA, r, TRUE);
    }
    MEMIDX out(const char *secondary) {
        MEMIDX o = create_router_output(hz_, secondary, NT_SECONDARY, OPT_SWITCH, CT_PREDEFINED,
                                        CM_CREATE_NEW, NULL_MEMIDX);
        EXPECT_NE(o, NULL_MEMIDX) << secondary;
        return o;
    }

    // The interface: echoes each command byte; at its CR answers with reply(command) framed as
    // LF, line, CR, LF, ">" (no answer for ""). Until done is true of the commands so far.
    std::vector<std::string>
    serve(const std::function<std::string(const std::string &)> &reply,
          const std::function<bool(const std::vector<std::string> &)> &done, int ms = 10000) {
        std::vector<std::string> commands;
        std::string current;
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done(commands) && std::chrono::steady_clock::now() < until) {
            std::string got = pty_.read(1, 100);
            for (char c : got) {
                pty_.write(std::string(1, c));
                current += c;
                if (c != '\r')
                    continue;
                commands.push_back(current);
                std::string line = reply(current);
                if (!line.empty())
                    pty_.write("\n" + line + "\r\n>");
                current.clear();
            }
        }
        return commands;
    }
    static std::function<bool(const std::vector<std::string> &)> count(size_t n) {
        return [n](const std::vector<std::string> &c) { return c.size() >= n; };
    }

    PtyPair pty_;
    MEMIDX hz_ = NULL_MEMIDX;
    std::vector<std::pair<LPORT, MEMIDX>> bound_;
};

// "12 [VIDEO]" is polled "DIN 12,,VIDEO"; its reply selects VTR1[VIDEO], made on the way; an
// output without a level is never polled.
TEST_F(Horizon, PollsEachOutputAndEntersTheReply) {
    out("12 [VIDEO]");
    out("13");
    ASSERT_TRUE(setup(hz_));
    std::vector<std::string> commands =
        serve([](const std::string &) { return "12 : VTR1"; }, count(3));
    ASSERT_GE(commands.size(), 3u);
    for (const std::string &c : commands)
        EXPECT_EQ(c, "DIN 12,,VIDEO\r");
    EXPECT_TRUE(wait_until([&] { return carried(hz_, "12 [VIDEO]") == "VTR1[VIDEO]"; }));
    EXPECT_TRUE(said("Horizon bus without level"));
}

// The scanners of both replies: blanks about the colon, blanks inside the name dropped, a colon
// or dash before the first digit, and numbers beyond 16 bits.
TEST_F(Horizon, ReplyScanners) {
    struct Case {
        const char *line;
        BOOL take;
        bool found;
        DWORD output;
        const char *input;
    } cases[] = {
        {"12 : VTR1", FALSE, true, 12, "VTR1"},
        {"12: VTR 1", FALSE, true, 12, "VTR1"},
        {"12:VTR1", FALSE, true, 12, "VTR1"},
        {": 12 VTR1", FALSE, false, 0, ""},
        {"-12 : VTR1", FALSE, false, 0, ""},
        {"12 VTR1", FALSE, false, 0, ""},
        {"12 VTR2", TRUE, true, 12, "VTR2"},
        {"12 VTR-2", TRUE, true, 12, "VTR"},
        {"12X VTR2", TRUE, false, 0, ""},
        {"99999 : A", FALSE, true, 0x10000, "A"},
        {"12 : ABCDEFGHIJKLMNOPQRST", FALSE, false, 0, ""}, // 20 characters: too long
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        DWORD output = 0;
        char input[20] = "";
        BOOL got = horizon_reply_scan(reinterpret_cast<const BYTE *>(c.line),
                                      static_cast<WORD>(strlen(c.line)), c.take, &output, input,
                                      sizeof input);
        EXPECT_EQ(got != FALSE, c.found);
        if (c.found) {
            EXPECT_EQ(output, c.output);
            EXPECT_STREQ(input, c.input);
        }
    }
}

// A reply about another output than the one asked is reported and changes nothing; so does an
// output number beyond 16 bits that would wrap onto the one asked. An exchange that outlasts
// the reader's wait (a loaded machine) is asked again, so each kind of reply is served until
// its report: every reply makes one report at most, so a report more than the first kind's
// replies is of the second kind.
TEST_F(Horizon, AReplyForAnotherOutputChangesNothing) {
    out("12 [VIDEO]");
    ASSERT_TRUE(setup(hz_));
    auto mismatches = [&] {
        std::vector<std::string> r = reports();
        return static_cast<size_t>(std::count_if(r.begin(), r.end(), [](const std::string &line) {
            return line.rfind("WARNING HRZ: request/report output mismatch", 0) == 0;
        }));
    };
    size_t other = serve([](const std::string &) { return "13 : VTR1"; },
                         [&](const std::vector<std::string> &) { return mismatches() > 0; }, 30000)
                       .size();
    EXPECT_GT(mismatches(), 0u);
    serve([](const std::string &) { return "65548 : VTR1"; }, // 65536 + 12
          [&](const std::vector<std::string> &) { return mismatches() > other; }, 30000);
    EXPECT_GT(mismatches(), other);
    EXPECT_EQ(carried(hz_, "12 [VIDEO]"), "");
}

// Every 32nd idle pass sends "SOS 0"; a reply that a stray byte cut off after its prompt does
// not stop later replies from being read.
TEST_F(Horizon, OpSwitchEvery32ndPassAndCutRepliesAreReleased) {
    out("12 [VIDEO]");
    ASSERT_TRUE(setup(hz_));
    int stray = 0;
    std::vector<std::string> commands = serve(
        [&](const std::string &c) -> std::string {
            if (c == "SOS 0\r")
                return "OK";
            // The first replies are followed at once by a stray byte, before the task reads.
            if (stray++ < 3)
                return "12 : VTR9\r\n>x";
            return "12 : VTR1";
        },
        count(40), 30000);
    ASSERT_GE(commands.size(), 40u);
    int sos = 0;
    for (size_t i = 0; i < commands.size(); i++)
        if (commands[i] == "SOS 0\r") {
            sos++;
            EXPECT_EQ(i, 31u);
        }
    EXPECT_EQ(sos, 1);
    EXPECT_TRUE(wait_until([&] { return carried(hz_, "12 [VIDEO]") == "VTR1[VIDEO]"; }));
}

// A take of "VTR2 [VIDEO]" to "12 [VIDEO]" sends "TIN 12,VTR2,VIDEO" and its reply updates the
// model at once; takes of several inputs or of names holding a comma are refused.
TEST_F(Horizon, TakesGoOutAsTinCommands) {
    MEMIDX o = out("12 [VIDEO]");
    MEMIDX vtr2 =
        create_router_input(hz_, "VTR2 [VIDEO]", NT_SECONDARY, CM_CREATE_NEW, NULL_MEMIDX);
    MEMIDX comma =
        create_router_input(hz_, "A,B [VIDEO]", NT_SECONDARY, CM_CREATE_NEW, NULL_MEMIDX);
    ASSERT_TRUE(setup(hz_));
    EXPECT_TRUE(horizona_take_request(CTE_REQUEST, hz_, o, 1, &comma));
    EXPECT_TRUE(horizona_take_request(CTE_REQUEST, hz_, o, 1, &vtr2));
    MEMIDX two[2] = {vtr2, comma};
    EXPECT_TRUE(horizona_take_request(CTE_REQUEST, hz_, o, 2, two));
    EXPECT_TRUE(said("Multiple-input takes not supported in Horizon router"));
    std::vector<std::string> commands =
        serve([](const std::string &c) { return c.rfind("TIN", 0) == 0 ? "12 VTR2" : "12 : VTR1"; },
              [](const std::vector<std::string> &c) {
                  return !c.empty() && c.back().rfind("TIN", 0) == 0;
              });
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.back(), "TIN 12,VTR2,VIDEO\r");
    for (const std::string &c : commands)
        EXPECT_EQ(c.find("A,B"), std::string::npos) << c;
    EXPECT_TRUE(said("Horizon take refused"));
    EXPECT_TRUE(wait_until([&] { return carried(hz_, "12 [VIDEO]") == "VTR2[VIDEO]"; }));
}

// With no reply at all, one output is asked each second, in turn.
TEST_F(Horizon, WithoutRepliesOneOutputIsAskedEachSecond) {
    out("12 [VIDEO]");
    out("14 [VIDEO]");
    ASSERT_TRUE(setup(hz_));
    auto start = std::chrono::steady_clock::now();
    std::vector<std::string> commands = serve([](const std::string &) { return ""; }, count(3));
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(commands.size(), 3u);
    EXPECT_NE(commands[0], commands[1]);
    EXPECT_EQ(commands[0], commands[2]);
    EXPECT_GE(took, std::chrono::milliseconds(1800));
}

// A fifth port warns naming its router and leaves the four running; a second router on a port
// is refused.
TEST_F(Horizon, PortsItCannotTakeAreRefusedAndTheOthersKeepWorking) {
    out("12 [VIDEO]");
    ASSERT_TRUE(setup(hz_));
    MEMIDX second = make_router("HZ2");
    EXPECT_TRUE(horizona_setup(PORT, 0, 0, 0, 0, "", RM_HORIZONA, second, FALSE));
    EXPECT_TRUE(said("attempt to assign multiple Horizon routers on one port"));
    std::vector<PtyPair> lines(4);
    MEMIDX last = NULL_MEMIDX;
    for (LPORT port = 4; port <= 7; port++) {
        char path[256] = "";
        ASSERT_TRUE(comasync_port_path(port, path, sizeof path));
        ASSERT_TRUE(lines[port - 4].open_at("", path));
        std::string name = "HZ" + std::to_string(port);
        last = make_router(name.c_str(), port);
        EXPECT_TRUE(setup(last, port));
    }
    EXPECT_TRUE(said("Horizon: no port record free for router HZ7"));
    EXPECT_EQ(horizona_port_of(7), nullptr);
    EXPECT_TRUE(horizona_remove(7, last, TRUE));
    serve([](const std::string &) { return "12 : VTR3"; }, count(2));
    EXPECT_TRUE(wait_until([&] { return carried(hz_, "12 [VIDEO]") == "VTR3[VIDEO]"; }));
    EXPECT_FALSE(said("FATAL"));
}

} // namespace

// The record removed and set up again and its output deleted and made again while the interface
// echoes and answers every command; afterwards the last reader still applies a reply.
TEST_F(Horizon, RecordsRemovedAndMadeAgainWhileTrafficFlows) {
    out("12 [VIDEO]");
    std::atomic<bool> stop{false};
    std::atomic<bool> final_source{false};
    std::atomic<int> final_vtr{7};
    auto interface_loop = [&] {
        unsigned n = 0;
        std::string current;
        while (!stop) {
            std::string got = pty_.read(64, 5);
            std::string answer;
            for (char c : got) {
                answer += c;
                current += c;
                if (c != '\r')
                    continue;
                n++;
                answer += final_source ? "\n12 : VTR" + std::to_string(final_vtr) + "\r\n>"
                                       : "\n12 : VTR" + std::to_string(n % 5) + "\r\n>";
                current.clear();
            }
            if (!answer.empty())
                pty_.write(answer);
        }
    };
    std::thread interface(interface_loop);
    constexpr int ROUNDS = 15;
    for (int round = 0; round < ROUNDS; round++) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(setup(hz_));
        for (int twice = 0; twice < 2; twice++) {
            MEMIDX o = get_router_output_index(hz_, "12 [VIDEO]", NT_SECONDARY);
            router_output_destroy(hz_, o);
            out("12 [VIDEO]");
            usleep(static_cast<useconds_t>(10000 + (round % 5) * 10000));
        }
        if (round + 1 < ROUNDS) {
            ASSERT_TRUE(horizona_remove(PORT, hz_, TRUE));
        }
    }
    final_source = true;
    EXPECT_TRUE(wait_until([&] { return carried(hz_, "12 [VIDEO]") == "VTR7[VIDEO]"; }, 10000));
    stop = true;
    interface.join();
    // The router is switched off for a while (no echo, no answer), the record removed and made
    // again meanwhile; switched on again, it has lost what was sent to it meanwhile.
    far_end_outage([] {},
                   [&] {
                       EXPECT_TRUE(horizona_remove(PORT, hz_, TRUE));
                       EXPECT_TRUE(setup(hz_));
                       router_output_destroy(
                           hz_, get_router_output_index(hz_, "12 [VIDEO]", NT_SECONDARY));
                       out("12 [VIDEO]");
                       usleep(100000);
                   },
                   [&] { pty_.read(1 << 20, 100); });
    final_vtr = 3;
    stop = false;
    interface = std::thread(interface_loop);
    EXPECT_TRUE(wait_until([&] { return carried(hz_, "12 [VIDEO]") == "VTR3[VIDEO]"; }, 20000))
        << carried(hz_, "12 [VIDEO]");
    stop = true;
    interface.join();
    EXPECT_EQ(unexpected_software_reports(reports()), "");
    EXPECT_FALSE(said("FATAL"));
}
