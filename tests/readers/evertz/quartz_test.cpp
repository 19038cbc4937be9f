// The Quartz serial reader against the far end of a pty: the order of its requests, status
// reports and name replies into the router model, error replies and over-long lines, takes,
// options, and routers it cannot take.
#include <chrono>
#include <string>
#include <vector>

#include "readers/evertz/quartz_env.h"

using namespace zeb_test;
using namespace std::string_literals;

namespace {

class Quartz : public QuartzEnv {
protected:
    // Set up with the task held until the outputs exist, as a unit loading its records.
    void setup_with(const std::vector<const char *> &outputs, const char *options = nullptr) {
        ResetEvent(cfg_setup_wait_ctrl[1]);
        ASSERT_TRUE(setup(qz_));
        if (options)
            quartz_paramset_fnc(PORT, options);
        for (const char *o : outputs)
            out(o);
        SetEvent(cfg_setup_wait_ctrl[1]);
    }
    // Consecutive repeats of one line are one request sent again while unanswered.
    static std::vector<std::string> collapsed(const std::vector<std::string> &lines) {
        std::vector<std::string> c;
        for (const std::string &l : lines)
            if (c.empty() || c.back() != l)
                c.push_back(l);
        return c;
    }
    static std::string joined(const std::vector<std::string> &lines) {
        std::string t;
        for (const std::string &l : lines)
            t += l.substr(0, l.size() - 1) + " ";
        return t;
    }
};

// A router answering at once: names of sources 1 and 2 learnt on levels A and B, then source
// refreshes (wrapping at MAXINP) and interrogates of 001[A], 002[A], 001[B] take turns.
TEST_F(Quartz, LearnsNamesThenRefreshesAndInterrogatesInTurn) {
    setup_with({"001[A]", "002[A]", "001[B]"}, "QUARTZ:MAXINP=2;INPFMT=3DIGIT");
    auto answer = [](const std::string &l) -> std::string {
        if (l.rfind(".RS", 0) == 0)
            return ".RASCAM " + l.substr(3, l.size() - 4) + "\r";
        if (l.rfind(".I", 0) == 0)
            return ".A" + l.substr(2, 1) + "00" + l.substr(3, l.size() - 4) + ",005\r";
        return "";
    };
    std::vector<std::string> lines =
        collapsed(converse(answer, [](const auto &l) { return collapsed(l).size() >= 8; }));
    EXPECT_EQ(joined(lines), ".RS1 .RS2 .RS1 .IA1 .RS0 .IA2 .RS1 .IB1 ");
    EXPECT_EQ(label("001[A]"), "CAM 1");
    EXPECT_EQ(label("002[B]"), "CAM 2");
    EXPECT_EQ(carries("001[A]"), "005[A]");
    EXPECT_EQ(carries("002[A]"), "005[A]");
    EXPECT_TRUE(wait_until([&] { return carries("001[B]") == "005[B]"; }));
}

// Status reports name outputs and inputs with the digits as received, on every level letter.
TEST_F(Quartz, StatusReportsUseTheDigitsAsReceivedOnEveryLevel) {
    setup_with({"3[B]", "003[B]", "001[A]", "001[B]"});
    ASSERT_TRUE(say(".AB3,6\r"));
    ASSERT_TRUE(wait_until([&] { return carries("3[B]") == "6[B]"; }));
    EXPECT_EQ(carries("003[B]"), "");
    ASSERT_TRUE(say(".UAB001,005\r"));
    ASSERT_TRUE(wait_until([&] { return carries("001[B]") == "005[B]"; }));
    EXPECT_EQ(carries("001[A]"), "005[A]");
    // 21 bytes is one too many: dropped whole, and the next line is read.
    ASSERT_TRUE(say(".UA001,0000000000007\r.UA001,009\r"));
    ASSERT_TRUE(wait_until([&] { return carries("001[A]") == "009[A]"; }));
    EXPECT_EQ(get_router_input_index(qz_, "0000000000007[A]", NT_SECONDARY), NULL_MEMIDX);
    // Without a level letter or a source, a report changes nothing.
    ASSERT_TRUE(say(".U001,004\r.UA001\r.UA001,003\r"));
    ASSERT_TRUE(wait_until([&] { return carries("001[A]") == "003[A]"; }));
    EXPECT_EQ(get_router_input_index(qz_, "004[A]", NT_SECONDARY), NULL_MEMIDX);
}

// A burst of more messages than the task has taken yet: the ring keeps all but one of its
// slots in order, and what comes beyond is dropped and reported when the task next looks.
TEST_F(Quartz, ABurstBeyondTheRingIsKeptInOrderAndItsRestReported) {
    out("001[A]");
    QUARTZ_PORT p{};
    quartz_port_clear(&p);
    p.logical_port = PORT;
    p.router_index = qz_;
    const int kept = QUARTZ_RX_SLOTS - 1;
    for (int n = 1; n <= kept + 5; n++) {
        char line[24];
        snprintf(line, sizeof line, ".UA001,%03d\r", n);
        for (const char *c = line; *c; c++)
            quartz_rx_byte(&p, static_cast<BYTE>(*c));
    }
    quartz_rx_message_process(&p);
    char last[24];
    snprintf(last, sizeof last, "%03d[A]", kept);
    EXPECT_EQ(carries("001[A]"), last);
    std::vector<std::string> r = reports();
    auto overrun = [](const std::string &report) {
        return report.rfind("WARNING Quartz port 3 receive overrun: 5 messages dropped", 0) == 0;
    };
    EXPECT_EQ(std::count_if(r.begin(), r.end(), overrun), 1) << ::testing::PrintToString(r);
}

// Name replies during learning label the source requested; an empty name, or a reply that
// names another source, labels nothing and the pass moves on.
TEST_F(Quartz, NameRepliesLabelOnlyTheSourceRequested) {
    setup_with({"001[A]", "001[B]"}, "QUARTZ:MAXINP=9;INPFMT=3DIGIT");
    auto answer = [](const std::string &l) -> std::string {
        if (l == ".RS7\r")
            return ".RASCAM 1\r";
        if (l == ".RS8\r")
            return ".RAS12,\r";
        if (l == ".RS9\r")
            return ".RAS3,WRONG\r";
        if (l == ".RS3\r")
            return ".RAS3,   CAM 3   \r";
        if (l.rfind(".RS", 0) == 0)
            return ".RASX\r";
        return "";
    };
    std::vector<std::string> lines =
        converse(answer, [](const auto &l) { return !l.empty() && l.back().rfind(".I", 0) == 0; });
    ASSERT_FALSE(lines.empty());
    SCOPED_TRACE(joined(lines));
    EXPECT_EQ(label("007[A]"), "CAM 1");
    EXPECT_EQ(label("007[B]"), "CAM 1");
    EXPECT_EQ(label("003[A]"), "CAM 3");
    EXPECT_EQ(label("012[A]"), "?");
    EXPECT_EQ(label("008[A]"), "?");
    EXPECT_EQ(label("009[A]"), "?");
    // The failed replies moved the pass on: each was asked once, not again and again.
    std::string all = joined(collapsed(lines));
    EXPECT_NE(all.find(".RS8 .RS9 .RS1 .I"), std::string::npos) << all;
}

// An error reply moves polling on; an unanswered interrogate is asked again.
TEST_F(Quartz, ErrorReplyMovesPollingToTheNextOutput) {
    setup_with({"001[A]", "002[A]"});
    learn_names();
    std::vector<std::string> lines =
        converse([](const std::string &l) { return l == ".IA1\r" ? ".E\r" : ""; },
                 [](const auto &l) { return std::count(l.begin(), l.end(), ".IA2\r") >= 2; });
    std::vector<std::string> polls;
    for (const std::string &l : lines)
        if (l.rfind(".I", 0) == 0)
            polls.push_back(l);
    // .IA1 is asked until its error reply is read (once, or again when the reply is late);
    // from then on only the unanswered .IA2, again and again.
    std::string all = joined(polls);
    size_t first = all.find(".IA2");
    ASSERT_NE(first, std::string::npos) << joined(lines);
    EXPECT_EQ(all.substr(0, 5), ".IA1 ") << joined(lines);
    EXPECT_EQ(all.find(".IA1", first), std::string::npos) << joined(lines);
    EXPECT_GE(std::count(polls.begin(), polls.end(), ".IA2\r"), 2) << joined(lines);
}

// Outputs whose names give no polled level or destination are passed over.
TEST_F(Quartz, OutputsWithoutAPolledLevelAreNeverInterrogated) {
    setup_with({"005[X]", "3000[V]", "004[v]"});
    auto answer = [](const std::string &l) -> std::string {
        if (l.rfind(".RS", 0) == 0)
            return ".RASX\r";
        return l == ".IV4\r" ? ".AV4,1\r" : "";
    };
    quartz_paramset_fnc(PORT, "QUARTZ:MAXINP=1;");
    std::vector<std::string> lines = converse(
        answer, [](const auto &l) { return std::count(l.begin(), l.end(), ".IV4\r") >= 3; });
    for (const std::string &l : lines)
        EXPECT_TRUE(l.rfind(".I", 0) != 0 || l == ".IV4\r") << l;
    EXPECT_EQ(carries("004[v]"), "");
}

// A take goes out as ".S" with the level upper-cased and holds requests for a second.
TEST_F(Quartz, TakeIsSentAndHoldsTheNextRequest) {
    setup_with({"003[a]"});
    in("007[a]");
    learn_names();
    // Output control first agrees with the router's 9, then wants 7; the router reports 9.
    ASSERT_TRUE(router_control_setup("QZ", "003[a]", "sv(*RE,ROC_TAKE)009[a]"));
    ASSERT_TRUE(say(".Ua003,009\r"));
    // Bounded by the event, with room for a loaded machine (the reader reads between polls).
    ASSERT_TRUE(wait_until([&] { return carries("003[a]") == "009[a]"; }, 20000));
    ASSERT_TRUE(router_control_setup("QZ", "003[a]", "sv(*RE,ROC_TAKE)007[a]"));
    ASSERT_TRUE(say(".Ua003,009\r"));
    std::string line;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (line != ".SA3,7\r" && std::chrono::steady_clock::now() < until)
        line = next_line(200);
    ASSERT_EQ(line, ".SA3,7\r");
    auto sent = std::chrono::steady_clock::now();
    std::string after = next_line(15000);
    auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - sent)
                   .count();
    EXPECT_FALSE(after.empty());
    EXPECT_GE(gap, 900) << after;
}

// A link that went down and came back, or a changed input naming, has the names learnt again:
// the pass asks each source until it is answered, with no interrogate in between.
TEST_F(Quartz, NamesAreLearntAgainAfterTheLinkComesBackOrTheNamingChanges) {
    setup_with({"001[A]"});
    learn_names();
    auto relearning = [](const std::vector<std::string> &l) {
        return l.size() >= 2 && l.back() == ".RS1\r" && l[l.size() - 2] == ".RS1\r";
    };
    auto silent = [](const std::string &) { return std::string(); };
    // Seen online for the first time, then offline, then online again.
    quartz_comled_callback(PORT, 0);
    quartz_comled_callback(PORT, 3);
    quartz_comled_callback(PORT, 0);
    EXPECT_TRUE(relearning(converse(silent, relearning)));
    learn_names();
    ASSERT_TRUE(quartz_init_fnc(get_physical_port(RM_QUARTZ, PORT), qz_, 0, OUTEVT_INAME));
    EXPECT_TRUE(relearning(converse(silent, relearning)));
    // A link event for a port without a reader is only reported.
    quartz_comled_callback(5, 0);
    EXPECT_TRUE(said("quartz port invalid "));
}

// An output a display looked up by its primary name before the output's record came has no bus
// in that name; once the record gives it its bus name, the names of its level are asked for.
TEST_F(Quartz, AnOutputGivenItsBusNameAfterALookUpHasItsLevelsNamesLearnt) {
    setup_with({"MON1"});
    ASSERT_TRUE(run(router_output_create, "QZ\0MON1\0"s + "001[B]\0"s + "10"));
    WORD wanted = __atomic_load_n(&quartz_port_of(PORT)->ipnlevel_request, __ATOMIC_ACQUIRE);
    EXPECT_EQ(wanted, 1u << 2); // level B: V is bit 0, A to G bits 1 to 7
}

// Options: values out of range change nothing; the others are published.
TEST_F(Quartz, OptionsTextSetsTimingsAndPublishesThem) {
    auto value = [](const char *name) {
        char buffer[VARLENGTH + 1] = "";
        get_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, name, buffer, sizeof buffer);
        return std::string(buffer);
    };
    ASSERT_TRUE(setup(qz_));
    quartz_paramset_fnc(PORT, "QUARTZ:POLLTIME=20");
    EXPECT_EQ(quartz_poll_time, 100u);
    EXPECT_EQ(value("QUARTZ-POLLT"), "");
    quartz_paramset_fnc(PORT, "QUARTZ:POLLTIME=50");
    EXPECT_EQ(quartz_poll_time, 50u);
    EXPECT_EQ(value("QUARTZ-POLLT"), "50");
    quartz_paramset_fnc(PORT, "quartz:REQTIME=90;");
    EXPECT_EQ(quartz_request_time, 250u);
    quartz_paramset_fnc(PORT, "QUARTZ:maxinp=3000;REQTIME=90;INPFMT=wide;MAXBUS=12");
    EXPECT_EQ(quartz_request_time, 90u);
    EXPECT_EQ(value("QUARTZ-MAXINP"), "");
    EXPECT_EQ(value("QUARTZ-INPFMT"), "1 Digit*");
    EXPECT_EQ(value("QUARTZ-MAXBUS"), "12");
}

// A second router on a port, and a fifth Quartz router, are refused with a warning that keeps
// the stored record; the routers already bound keep working.
TEST_F(Quartz, RoutersBeyondThePortOrTheRecordsAreRefusedAndTheOthersKeepWorking) {
    ASSERT_TRUE(setup(qz_));
    out("001[A]");
    MEMIDX second = make_router("QZ2");
    EXPECT_TRUE(setup(second, PORT, FALSE));
    EXPECT_TRUE(said("attempt to assign multiple quartz's on one port"));
    std::vector<PtyPair> lines(4);
    MEMIDX last = NULL_MEMIDX;
    for (LPORT port = 4; port <= 7; port++) {
        char path[256] = "";
        ASSERT_TRUE(comasync_port_path(port, path, sizeof path));
        ASSERT_TRUE(lines[port - 4].open_at("", path));
        std::string name = "QZ" + std::to_string(port);
        last = make_router(name.c_str(), port);
        EXPECT_TRUE(setup(last, port));
    }
    EXPECT_TRUE(said("QUARTZ: no port record free for router QZ7"));
    EXPECT_EQ(quartz_port_of(7), nullptr);
    for (LPORT port = 4; port <= 6; port++)
        EXPECT_NE(quartz_port_of(port), nullptr) << port;
    EXPECT_TRUE(quartz_remove(7, last, TRUE));
    EXPECT_TRUE(quartz_remove(PORT, second, TRUE));
    ASSERT_TRUE(say(".UA001,002\r"));
    EXPECT_TRUE(wait_until([&] { return carries("001[A]") == "002[A]"; }));
    EXPECT_FALSE(said("FATAL"));
}

} // namespace
