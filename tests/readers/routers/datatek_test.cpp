// The Datatek D-2800 reader against a router on the far end of a pty: commands sent one byte
// per echo, reply lines by the outstanding command, the poll order and intervals, takes, wrong
// echoes, a silent line, outputs it cannot poll, options, over-long and surplus lines, and
// routers beyond the port or the records.
#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "comm/commvar.h"
#include "readers/routers/datatek_env.h"

using namespace zeb_test;

namespace {

class Datatek : public DatatekEnv {
protected:
    static int64_t gap_ms(const Command &a, const Command &b) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(b.at - a.at).count();
    }
    // A router that names source 15 for every destination and has no changes.
    static std::string quiet_router(const std::string &command) {
        if (command[0] == 'T')
            return "\nR015\r\n";
        if (command[0] == 'C')
            return "\nR,0\r\n";
        return "";
    }
    // Whether the command is text, or as much of it as came before the reader gave it up.
    static bool sent_as(const Command &c, const std::string &text) {
        return !c.text.empty() && text.compare(0, c.text.size(), c.text) == 0;
    }
    // The commands as far as each came, with the milliseconds from the first.
    static std::string texts(const std::vector<Command> &c) {
        std::string all = c.empty() ? " (none)" : "";
        for (const Command &k : c)
            all += " " + k.text.substr(0, k.text.find('\r')) + "@" +
                   std::to_string(gap_ms(c.front(), k));
        return all;
    }
    DATATEK_TX_STATE tx_state() {
        return __atomic_load_n(&datateka_port_of(PORT)->_tx_state, __ATOMIC_ACQUIRE);
    }
};

// Each state list takes only its own reply; fields as the line gave them, -1 where none came.
TEST_F(Datatek, RepliesAreParsedByTheOutstandingCommand) {
    struct Case {
        DATATEK_TX_STATE state;
        int16_t level;
        std::string line;
        bool accepted;
        int32_t flag, dest;
        std::vector<int32_t> sources; // levels 1-8
    };
    std::string many_digits = "\nR" + std::string(120, '1') + "\r\n";
    const std::vector<Case> cases = {
        {DTK_TXS_FDSRQ, 0, "\nR015\r\n", true, -1, -1, {15, -1, -1, -1, -1, -1, -1, -1}},
        {DTK_TXS_BDSRQ, 2, "\nR7\r\n", true, -1, -1, {-1, -1, 7, -1, -1, -1, -1, -1}},
        {DTK_TXS_QTRQ, 0, "\nR\r\n", true, -1, -1, {-1, -1, -1, -1, -1, -1, -1, -1}},
        // A source needs a request outstanding.
        {DTK_TXS_FDSRQ, -1, "\nR015\r\n", false, -1, -1, {}},
        {DTK_TXS_FDSRQ, 0, "\nR01x\r\n", false, -1, -1, {}},
        {DTK_TXS_FDSRQ, 0, many_digits, false, -1, -1, {}},
        {DTK_TXS_CHRQ, -1, "\nR,0\r\n", true, 0, -1, {-1, -1, -1, -1, -1, -1, -1, -1}},
        {DTK_TXS_CHRQ,
         -1,
         "\nR,1,12,15,,m2012,,,,,,7\r\n",
         true,
         1,
         12,
         {15, -1, 12, -1, -1, -1, -1, -1}},
        {DTK_TXS_CHRQ,
         -1,
         "\nR,,5,1,2,3,4,5,6,7,8,9,10\r\n",
         true,
         -1,
         5,
         {1, 2, 3, 4, 5, 6, 7, 8}},
        // "10": the 0 switches to the no-change list, and its "," is refused.
        {DTK_TXS_CHRQ, -1, "\nR,10,12,15,,,,,,,,7\r\n", false, -1, -1, {}},
        {DTK_TXS_CHRQ, -1, "\nR,1,12,15,,,,,,,7\r\n", false, -1, -1, {}},
        {DTK_TXS_CHRQ, -1, "\nR015\r\n", false, -1, -1, {}},
        {DTK_TXS_DEL, -1, "\r\n", true, -1, -1, {-1, -1, -1, -1, -1, -1, -1, -1}},
        {DTK_TXS_DEL, -1, "\nR015\r\n", false, -1, -1, {}},
        {DTK_TXS_IDLE, -1, "\r\n", false, -1, -1, {}},
    };
    for (const Case &c : cases) {
        DATATEK_REPLY reply;
        BOOL accepted =
            datateka_parse_line(reinterpret_cast<const BYTE *>(c.line.data()),
                                static_cast<WORD>(c.line.size()), c.state, c.level, &reply);
        ASSERT_EQ(accepted != FALSE, c.accepted) << c.state << " " << c.line;
        if (!c.accepted)
            continue;
        EXPECT_EQ(reply.flag, c.flag) << c.line;
        EXPECT_EQ(reply.dest, c.dest) << c.line;
        EXPECT_EQ(std::vector<int32_t>(reply.source, reply.source + DATATEK_MAX_LEVEL), c.sources)
            << c.line;
    }
}

// The first request goes out one byte per echo; a 9000-byte line without LF is dropped with a
// warning and the reply after it parsed; a reply without digits waits for a lone CR LF.
TEST_F(Datatek, RequestBytesFollowTheirEchoesAndRepliesSetCrosspoints) {
    // Polls far apart: a poll due while a command waits for its echo would follow it at once.
    datateka_str_tx_time = 2000;
    setup_with({"012[1]", "012[3]"});
    std::string sent;
    for (char expected : std::string("T0120\r")) {
        std::string b = pty_.read(1, 3000);
        ASSERT_EQ(b, std::string(1, expected)) << "after " << sent;
        // Nothing more until the echo.
        EXPECT_EQ(pty_.read(1, 150), "") << "after " << sent + b;
        sent += b;
        ASSERT_TRUE(pty_.write(b));
    }
    ASSERT_TRUE(pty_.write("\n" + std::string(9000, 'x')));
    ASSERT_TRUE(pty_.write("\nR015\r\n"));
    // The 9000 bytes go through the line's reads first: on a loaded machine that is seconds.
    ASSERT_TRUE(wait_until([&] { return carries("012[1]") == "015[1]"; }, 30000));
    EXPECT_NE(get_router_input_index(dtk_, "015[1]", NT_SECONDARY), NULL_MEMIDX);
    EXPECT_TRUE(said("without LF dropped"));
    // The second output's request, answered without a source.
    std::string second;
    while (second.size() < 6) {
        std::string b = pty_.read(1, 3000);
        ASSERT_FALSE(b.empty()) << second;
        second += b;
        ASSERT_TRUE(pty_.write(b));
    }
    EXPECT_EQ(second, "T0122\r");
    ASSERT_TRUE(pty_.write("\nR\r\n"));
    ASSERT_TRUE(wait_until([&] { return tx_state() == DTK_TXS_DEL; }));
    EXPECT_EQ(carries("012[3]"), "");
    ASSERT_TRUE(pty_.write("\r\n"));
    EXPECT_TRUE(wait_until([&] { return tx_state() == DTK_TXS_IDLE; }));
}

// The start-up refresh asks every output at 100 ms; after it one poll in eight is a
// destination request and the others change requests, at 500 ms. A command the reader gave up
// on a late echo (a loaded machine) keeps its place and its time.
TEST_F(Datatek, PollsRefreshAtStartupThenAskForChangesInEightSlots) {
    start_router(quiet_router);
    setup_with({"012[1]", "012[3]"});
    auto first_change = [](const std::vector<Command> &c) {
        size_t i = 0;
        while (i < c.size() && c[i].text[0] != 'C')
            i++;
        return i;
    };
    // A command given up shows once the next one starts: the polls are looked at once the
    // eight slots and one more have come.
    ASSERT_TRUE(wait_until(
        [&] {
            std::vector<Command> c = polls();
            return c.size() >= first_change(c) + 9;
        },
        30000))
        << texts(polls());
    const std::vector<Command> c = polls();
    const size_t change = first_change(c);
    // Each output asked as new and by the refresh, in turn, at 100 ms (the router reads each
    // command's first byte above every task, so a gap is the reader's); then the eight slots
    // at 500 ms.
    ASSERT_GE(change, 5u) << texts(c);
    for (size_t i = 0; i + 1 < change; i++) {
        EXPECT_TRUE(sent_as(c[i], i % 2 ? "T0122\r" : "T0120\r")) << i << ":" << texts(c);
        if (i > 0) {
            EXPECT_GE(gap_ms(c[i - 1], c[i]), 85) << i << ":" << texts(c);
        }
    }
    size_t start = change - 1;
    EXPECT_GE(gap_ms(c[0], c[start - 1]), static_cast<int64_t>(start - 1) * 100 - 150)
        << "start-up pace";
    for (size_t i = start; i < start + 9; i++) {
        if ((i - start) % 8 == 0) {
            EXPECT_EQ(c[i].text[0], 'T') << i << ":" << texts(c);
        } else {
            EXPECT_TRUE(sent_as(c[i], "C\r")) << i << ":" << texts(c);
        }
        // Each gap with room for the test's own late reads; the eight together at the pace.
        EXPECT_GE(gap_ms(c[i - 1], c[i]), 400) << i << ":" << texts(c);
    }
    EXPECT_GE(gap_ms(c[start], c[start + 8]), 8 * 500 - 150);
    EXPECT_LT(gap_ms(c[0], c[start - 1]), gap_ms(c[start], c[start + 8])) << "start-up polls";
    EXPECT_EQ(carries("012[3]"), "015[3]");
}

// A change line sets each level it names; "R,0" changes nothing but keeps the link, and a
// flag of 10 refuses the line.
TEST_F(Datatek, ChangeLinesSetTheLevelsTheyName) {
    std::deque<std::string> changes = {"\nR,0\r\n", "\nR,1,12,15,,m2012,,,,,,7\r\n",
                                       "\nR,10,12,16,,,,,,,,7\r\n"};
    // The router's crosspoints by level digit: a destination request asked again after the
    // change (the refresh rotation, sooner or later under load) names what the change set.
    std::map<char, std::string> crosspoint = {{'0', "009"}, {'2', "009"}};
    start_router([&changes, &crosspoint](const std::string &command) -> std::string {
        if (command[0] == 'T')
            return command.size() > 4 && crosspoint.count(command[4])
                       ? "\nR" + crosspoint[command[4]] + "\r\n"
                       : "\nR009\r\n";
        if (command[0] != 'C')
            return "";
        if (changes.empty())
            return "\nR,0\r\n";
        std::string line = changes.front();
        changes.pop_front();
        if (line.find("R,1,") != std::string::npos)
            crosspoint = {{'0', "015"}, {'2', "012"}};
        return line;
    });
    setup_with({"012[1]", "012[3]"});
    // One line's levels are set one after the other: the check waits for both.
    ASSERT_TRUE(wait_until(
        [&] { return carries("012[1]") == "015[1]" && carries("012[3]") == "012[3]"; }, 15000))
        << carries("012[1]") << " " << carries("012[3]");
    // The refused line and one more change request answered: nothing else moved.
    size_t seen = commands().size();
    ASSERT_TRUE(wait_until(
        [&] {
            std::lock_guard<std::mutex> hold(lock_);
            return changes.empty() && commands_.size() >= seen + 2;
        },
        10000));
    EXPECT_EQ(carries("012[1]"), "015[1]");
    EXPECT_EQ(get_router_input_index(dtk_, "016[1]", NT_SECONDARY), NULL_MEMIDX);
    EXPECT_GT(comled_debug_get_timer(datateka_port_of(PORT)->comled_handle), 0);
}

// A take goes out as "Q" and no poll follows for the take time.
TEST_F(Datatek, TakeIsSentAndHoldsThePollsForTheTakeTime) {
    start_router([](const std::string &command) -> std::string {
        if (command[0] == 'T')
            return "\nR007\r\n";
        if (command[0] == 'Q')
            return "\nR015\r\n";
        return "\nR,1,12,7,,,,,,,,0\r\n"; // the router keeps reporting source 7
    });
    setup_with({"012[1]"});
    create_router_input(dtk_, "015[1]", NT_SECONDARY, CM_CREATE_NEW, NULL_MEMIDX);
    ASSERT_TRUE(wait_until([&] { return carries("012[1]") == "007[1]"; }));
    // Output control first agrees with the router's 7 (seen on the next report), then wants 15.
    ASSERT_TRUE(router_control_setup("DTK", "012[1]", "sv(*RE,ROC_TAKE)007[1]"));
    wait_commands(commands().size() + 2);
    ASSERT_TRUE(router_control_setup("DTK", "012[1]", "sv(*RE,ROC_TAKE)015[1]"));
    ASSERT_TRUE(wait_until(
        [&] {
            for (const Command &c : commands())
                if (c.text == "Q0120015\r")
                    return true;
            return false;
        },
        10000));
    std::vector<Command> c = commands();
    size_t q = 0;
    while (c[q].text != "Q0120015\r")
        q++;
    c = wait_commands(q + 2);
    ASSERT_GT(c.size(), q + 1);
    // The take time is 500 ms (without the hold the next poll follows the take's echo at once),
    // timed by the router, which reads above every task.
    EXPECT_GE(gap_ms(c[q], c[q + 1]), 480) << c[q + 1].text;
    EXPECT_EQ(c[q + 1].text, "C\r");
}

// A wrong echo ends the command there; the next command starts afresh at the next interval.
TEST_F(Datatek, WrongEchoAbandonsTheCommand) {
    start_router(quiet_router);
    setup_with({"012[1]"});
    ASSERT_TRUE(wait_until(
        [&] {
            std::vector<Command> c = commands();
            return !c.empty() && c.back().text == "C\r";
        },
        10000));
    bad_echo_ = true;
    ASSERT_TRUE(wait_until([&] { return !bad_echoes().empty(); }));
    // Timed by the router, which echoes above every task: this thread may see the wrong echo
    // late, and the commands that came before it are told by their times.
    const Command wrong = bad_echoes().front();
    std::vector<Command> c = commands();
    size_t seen = 0;
    while (seen < c.size() && c[seen].at <= wrong.at)
        seen++;
    c = wait_commands(seen + 2);
    ASSERT_GE(c.size(), seen + 2);
    EXPECT_GE(gap_ms(wrong, c[seen]), 400);
    for (size_t i = seen; i < c.size(); i++)
        EXPECT_TRUE(c[i].text == "C\r" || c[i].text == "T0120\r") << c[i].text;
}

// No line for 5 s: polls every second; once the router answers again the reader carries on.
TEST_F(Datatek, SilentRouterIsPolledEverySecondUntilItAnswers) {
    start_router([](const std::string &) { return std::string(); });
    setup_with({"012[1]"});
    wait_commands(2);
    skip(DATATEK_RXTIMEOUT);
    size_t seen = commands().size();
    std::vector<Command> c = wait_commands(seen + 4, 15000);
    ASSERT_GE(c.size(), seen + 4);
    // Over three gaps: the test's own late read of one command shortens one gap and lengthens
    // the next, so the pace is taken over the run (at 500 ms it would be 1500 ms).
    EXPECT_GE(gap_ms(c[seen], c[seen + 3]), 3 * 1000 - 150);
    set_answer(quiet_router);
    EXPECT_TRUE(wait_until([&] { return carries("012[1]") == "015[1]"; }, 10000));
}

// A router that stops echoing for longer than the no-line time, or is off from the start, is
// polled every second until it echoes again, and then read.
class DatatekSilent : public Datatek, public testing::WithParamInterface<bool> {
protected:
    std::atomic<int> source_{15}; // what the router answers for every destination
};

TEST_P(DatatekSilent, ARouterSilentPastTheNoLineTimeIsPolledUntilItEchoesAgain) {
    const bool off_at_start = GetParam();
    start_router([this](const std::string &command) -> std::string {
        char line[16];
        snprintf(line, sizeof line, "\nR%03d\r\n", source_.load());
        return command[0] == 'T' ? line : command[0] == 'C' ? "\nR,0\r\n" : "";
    });
    muted_ = off_at_start;
    setup_with({"012[1]"});
    if (!off_at_start) {
        ASSERT_TRUE(wait_until([&] { return carries("012[1]") == "015[1]"; }, 10000));
    }
    muted_ = true;
    ASSERT_TRUE(wait_until([&] { return muted_bytes_ > 0; }, 10000));
    skip(DATATEK_RXTIMEOUT + 3000);
    // Each slow poll sends its first byte again, however long the echo stays away.
    int before = muted_bytes_;
    EXPECT_TRUE(wait_until([&] { return muted_bytes_ >= before + 2; }, 10000));
    source_ = 17;
    muted_ = false;
    EXPECT_TRUE(wait_until([&] { return carries("012[1]") == "017[1]"; }, 10000))
        << carries("012[1]");
}

INSTANTIATE_TEST_SUITE_P(Datatek, DatatekSilent, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &info) {
                             return info.param ? "OffFromTheStart" : "OffAfterItWasRead";
                         });

// An output whose name gives no level is skipped with a warning; level 0 is asked with digit 0.
TEST_F(Datatek, OutputsWithoutANumberOrLevelAreSkipped) {
    start_router(quiet_router);
    setup_with({"012", "013[0]", "014[1]"});
    // Both asked whole: a command given up for a late echo is asked again in the rotation.
    auto texts = [this] {
        std::vector<std::string> t;
        for (const Command &command : commands())
            t.push_back(command.text);
        return t;
    };
    auto asked = [&texts](const char *command) {
        std::vector<std::string> t = texts();
        return std::find(t.begin(), t.end(), command) != t.end();
    };
    EXPECT_TRUE(wait_until([&] { return asked("T0130\r") && asked("T0140\r"); }, 30000));
    // A reply read before the reader's next request sets the crosspoint; one read after it
    // is not taken, and the rotation asks again.
    EXPECT_TRUE(wait_until([&] { return carries("014[1]") == "015[1]"; }, 30000))
        << carries("014[1]");
    for (const std::string &t : texts())
        EXPECT_EQ(t.find("T012"), std::string::npos) << t;
    EXPECT_TRUE(said("datateka bus non-numeric or missing level"));
    EXPECT_TRUE(said("invalid level"));
}

// An output the full event queue refuses is not taken, so the router model offers it again on
// its next look-up. The task is held while the queue fills.
TEST_F(Datatek, AnOutputTheFullQueueRefusesIsNotTaken) {
    auto name = [](int i) {
        return std::to_string(i % 1000) + "[" + std::to_string(i / 1000 + 1) + "]";
    };
    ResetEvent(cfg_setup_wait_ctrl[1]);
    ASSERT_TRUE(setup(dtk_));
    for (int i = 0; i < DATATEK_QUEUE_SIZE; i++)
        ASSERT_TRUE(output_taken(out(name(i).c_str()))) << i;
    EXPECT_FALSE(output_taken(out(name(DATATEK_QUEUE_SIZE).c_str())));
    EXPECT_TRUE(said("datateka: router event queue full"));
    SetEvent(cfg_setup_wait_ctrl[1]);
}

// Options: numbers in range and the four words apply; the value in force is published.
TEST_F(Datatek, OptionsSetTimingsAndPublishThem) {
    auto value = [](const char *name) {
        char buffer[VARLENGTH + 1] = "";
        get_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, name, buffer, sizeof buffer);
        return std::string(buffer);
    };
    struct Case {
        const char *options;
        const char *variable, *published;
    };
    const Case cases[] = {
        {"DTK:txtime=40;", "DTK-TXTIME", "500 mS"},
        {"DTK:TXTIME=1000", "DTK-TXTIME", "1000 mS"},
        {"DTK:STRTXTIME=60;TXTIME=5001", "DTK-STRTXTIME", "60 mS"},
        {"DTK:RSPWAIT=off;FASTREQ=Enable", "DTK-RSPWAIT", "disabled"},
        {"DTK:RSPWAIT=maybe", "DTK-RSPWAIT", "disabled"},
        {"DTK:FASTREQ=Disable", "DTK-FASTREQ", "disabled"},
    };
    for (const Case &c : cases) {
        datateka_paramset_fnc(PORT, c.options);
        EXPECT_EQ(value(c.variable), c.published) << c.options;
    }
    EXPECT_EQ(datateka_tx_time, 1000);
    datateka_paramset_fnc(PORT, "DTK:TKTIME=200;NCTIME=2500;");
    EXPECT_EQ(datateka_take_timeout, 500);
    EXPECT_EQ(datateka_nocomm_tx_time, 2500);
    datateka_paramset_fnc(PORT, "QUARTZ:TXTIME=300");
    EXPECT_EQ(datateka_tx_time, 1000);
}

// The port's string is read again every 5 s.
TEST_F(Datatek, PortStringIsReadAgainEveryFiveSeconds) {
    start_router(quiet_router);
    setup_with({"012[1]"});
    wait_commands(1);
    comm_paramset_unregister(PORT); // a change now reaches the reader only by its own reading
    comm_variables_register(sysvar_handler_register);
    system_variable_execute("_SYSVAR_COMM_PARAMETER", "3,DTK:TXTIME=700;");
    skip(5000);
    EXPECT_TRUE(wait_until(
        [&] { return __atomic_load_n(&datateka_tx_time, __ATOMIC_ACQUIRE) == 700; }, 5000));
}

// The line ring: a line of 8191 bytes without LF is dropped, and with every buffer holding a
// line not yet read a new one is dropped.
TEST_F(Datatek, OverlongAndSurplusLinesAreDropped) {
    DATATEK_PORT *p = &datatek_port[0];
    auto feed = [p](const std::string &bytes) {
        int done = 0;
        for (char c : bytes)
            done += datateka_rx_byte(p, static_cast<BYTE>(c)) ? 1 : 0;
        return done;
    };
    std::string filler(DATATEK_MAX_RX_BYTE - 2, 'x');
    EXPECT_EQ(feed("\n" + filler), 1); // the drop
    EXPECT_EQ(p->rx_dropped_long, 1u);
    EXPECT_EQ(p->_rx_put2, 0);
    EXPECT_EQ(feed("\nR1\r\n\nR2\r\n\nR3\r\n"), 3);
    EXPECT_EQ(feed("\nR4"), 0);
    EXPECT_EQ(p->rx_dropped_full, 1u);
    const DATATEK_RXBUF &last = p->rx_buf[p->_rx_put2];
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(last.buffer), last.bytecount), "\nR3\r\n");
}

// A second router on a port and a fifth port are refused with a warning, and removing them
// leaves the others polling; a removed port is closed, and set up again it works.
TEST_F(Datatek, RoutersBeyondThePortOrTheRecordsAreRefused) {
    start_router(quiet_router);
    setup_with({"012[1]"});
    wait_commands(1);
    MEMIDX second = make_router("DTK2");
    EXPECT_TRUE(setup(second, PORT, FALSE));
    EXPECT_TRUE(said("attempt to assign multiple datateka routers on one port"));
    std::vector<PtyPair> lines(4);
    MEMIDX last = NULL_MEMIDX;
    for (LPORT port = 4; port <= 7; port++) {
        char path[256] = "";
        ASSERT_TRUE(comasync_port_path(port, path, sizeof path));
        ASSERT_TRUE(lines[port - 4].open_at("", path));
        std::string name = "DTK" + std::to_string(port);
        last = make_router(name.c_str(), port);
        EXPECT_TRUE(setup(last, port));
    }
    EXPECT_TRUE(said("DATATEKA: no port record free for router DTK7 on port 7"));
    EXPECT_EQ(datateka_port_of(7), nullptr);
    EXPECT_TRUE(datateka_remove(7, last, TRUE));
    EXPECT_TRUE(datateka_remove(PORT, second, TRUE));
    size_t seen = commands().size();
    EXPECT_GE(wait_commands(seen + 2).size(), seen + 2);
    // Removed: nothing more goes out; set up again, the polls come back.
    EXPECT_TRUE(datateka_remove(PORT, dtk_, TRUE));
    EXPECT_EQ(datateka_port_of(PORT), nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    seen = commands().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_EQ(commands().size(), seen);
    setup_with({});
    EXPECT_GE(wait_commands(seen + 2).size(), seen + 2);
    EXPECT_FALSE(said("FATAL"));
}

} // namespace
