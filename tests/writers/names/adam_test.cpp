// The Telex ADAM name transmitter against the intercom's end of a pty: queries and rewrites of
// differing texts, long and empty labels, checksum mode, deleted sources, the resend after an
// outage and refused set-ups; the byte handler and the sizes line in-process.
#include <map>
#include <string>
#include <vector>

#include "support/fake_tick.h"
#include "writers/names/adam_env.h"

using namespace zeb_test;

namespace {

class Adam : public AdamEnv {
protected:
    // The intercom's texts by identifier, kept as it would keep them: a write changes them.
    std::map<std::string, std::string> shown_;
    bool checksum_replies_ = false;

    static std::string payload(const std::string &line) {
        if (!line.empty() && line.back() == '\n')
            return line.substr(0, line.size() - 3);
        return line.substr(0, line.size() - 1);
    }
    std::string reply(const std::string &text) {
        return checksum_replies_ ? with_checksum(text) : text + "\r";
    }
    // Answers a query from the table, takes a write into it, answers everything else "OK".
    std::string intercom(const std::string &line) {
        std::string p = payload(line);
        if (p.rfind("NA", 0) == 0 && p.size() > 4 && p[4] == '?') {
            std::string id = p.substr(2, 2) + p.substr(5);
            return reply(id + "NA" + shown_[id]);
        }
        size_t na = p.find("NA");
        if (na != std::string::npos && na > 0)
            shown_[p.substr(0, na)] = p.substr(na + 2);
        return reply("OK");
    }
    std::vector<std::string>
    run_until(const std::function<bool(const std::vector<std::string> &)> &done, int ms = 15000) {
        return converse([this](const std::string &l) { return intercom(l); }, done, ms);
    }
    static size_t count(const std::vector<std::string> &lines, const std::string &line) {
        size_t n = 0;
        for (const std::string &l : lines)
            n += l == line;
        return n;
    }
};

// KP12 shows its label: its query gets no write. KP13 shows another text: the label is written
// once, after which the intercom agrees. The poll cycle is OK, CSM+, one query.
TEST_F(Adam, QueriesEachSourceAndRewritesOnlyADifferingText) {
    source("KP12", "CAM1");
    source("KP13", "CAM2");
    shown_["KP12"] = "CAM1";
    shown_["KP13"] = "CAM1";
    ASSERT_TRUE(setup(adam_));
    auto lines = run_until([](const auto &l) { return count(l, "NAKP?13\r") >= 2; });
    ASSERT_GE(count(lines, "NAKP?12\r"), 1u);
    EXPECT_EQ(count(lines, "KP13NACAM2\r"), 1u);
    for (const std::string &l : lines)
        EXPECT_NE(l.rfind("KP12NA", 0), 0u) << l;
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "OK\r");
    EXPECT_EQ(lines[1], "CSM+F2\n");
    EXPECT_EQ(lines[2].rfind("NAKP?1", 0), 0u);
}

// A label longer than four characters is written cut, and not written again once the intercom
// shows those four; an input without labels is written as four blanks, a control byte as a
// blank.
TEST_F(Adam, WritesTheTextAsTheIntercomShowsItAndOnlyOnce) {
    source("KP12", "STUDIO A");
    shown_["KP12"] = "CAM1";
    ASSERT_TRUE(setup(adam_));
    source("KP13", "", true);
    auto lines = run_until([](const auto &l) { return count(l, "NAKP?12\r") >= 3; });
    EXPECT_EQ(count(lines, "KP12NASTUD\r"), 1u);
    EXPECT_EQ(count(lines, "KP13NA    \r"), 1u);
    char text[5];
    adam_source_text("A\rB\x7F", text);
    EXPECT_STREQ(text, "A B ");
    adam_source_text("", text);
    EXPECT_STREQ(text, "    ");
}

// After an "OK" carrying checksum digits every line carries them (upper case) and ends in LF;
// an "OK" without them turns them off again; "CSM+" always has them.
TEST_F(Adam, ChecksumModeFollowsTheIntercomsOk) {
    source("KP12", "CAM1");
    shown_["KP12"] = "CAM1";
    ASSERT_TRUE(setup(adam_));
    checksum_replies_ = true;
    auto on = run_until([](const auto &l) { return l.size() >= 5; });
    ASSERT_GE(on.size(), 5u);
    EXPECT_EQ(on[0], "OK\r");
    for (size_t i = 1; i < on.size(); i++) {
        ASSERT_EQ(on[i].back(), '\n') << on[i];
        EXPECT_EQ(on[i], with_checksum(payload(on[i])));
    }
    EXPECT_EQ(with_checksum("OK"), "OK66\n");
    checksum_replies_ = false;
    auto off = run_until([](const auto &l) { return l.size() >= 6 && l.back() == "OK\r"; });
    ASSERT_FALSE(off.empty());
    EXPECT_EQ(off.back(), "OK\r");
    for (const std::string &l : off) {
        if (l.rfind("CSM+", 0) == 0) {
            EXPECT_EQ(l, "CSM+F2\n");
        }
    }
}

// No reply within 5000 ms: the line counts as failed and the next one follows the reset.
TEST_F(Adam, NoReplyResetsTheLinkAfterFiveSeconds) {
    ASSERT_TRUE(setup(adam_));
    // The gap is the unit's wait on the host's clock, timed by when its lines come: this thread
    // reads both above every task, so that neither is read late.
    TimingPriority reader;
    ASSERT_EQ(next_line(15000), "OK\r");
    auto sent = std::chrono::steady_clock::now();
    std::string next = next_line(8000);
    auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - sent)
                   .count();
    EXPECT_EQ(next, "CSM+F2\n");
    EXPECT_GE(gap, 4900);
    EXPECT_LE(gap, 7000);
}

// The link back after an outage: every source whose name is not cleared is written again.
TEST_F(Adam, ResendsEverySourceWhenTheLinkComesBack) {
    source("KP12", "CAM1");
    source("KP13", "CAM2");
    shown_["KP12"] = "CAM1";
    shown_["KP13"] = "CAM2";
    ASSERT_TRUE(setup(adam_));
    auto quiet = run_until([](const auto &l) { return count(l, "NAKP?13\r") >= 1; });
    EXPECT_EQ(count(quiet, "KP12NACAM1\r") + count(quiet, "KP13NACAM2\r"), 0u);
    adam_comled_callback(PORT, COMLED_EVENT_ONLINE_GREEN);
    adam_comled_callback(PORT, COMLED_EVENT_OFFLINE_RED);
    adam_comled_callback(PORT, COMLED_EVENT_ONLINE_GREEN);
    auto lines = run_until([](const auto &l) {
        return count(l, "KP12NACAM1\r") >= 1 && count(l, "KP13NACAM2\r") >= 1;
    });
    EXPECT_EQ(count(lines, "KP12NACAM1\r"), 1u);
    EXPECT_EQ(count(lines, "KP13NACAM2\r"), 1u);
}

// Deleted sources are cleared once, then skipped by the query 100 times in a row before one is
// queried all the same.
TEST_F(Adam, DeletedSourcesAreClearedThenSkippedAHundredTimes) {
    MEMIDX a = source("KP12", "CAM1");
    MEMIDX b = source("KP13", "CAM2");
    ASSERT_TRUE(setup(adam_));
    for (MEMIDX i : {a, b}) {
        set_label(i, "", false);
        router_input_name_delete(adam_, i);
    }
    auto lines = run_until(
        [](const auto &l) {
            return count(l, "KP13NA    \r") > 0 && l.back().rfind("NAKP?1", 0) == 0;
        },
        60000);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("NAKP?1", 0), 0u);
    EXPECT_EQ(count(lines, "KP12NA    \r"), 1u);
    EXPECT_EQ(count(lines, "KP13NA    \r"), 1u);
    // Every skipped query gives its turn to the next step: the cycle's "CSM+" count shows them.
    size_t from = 0;
    for (size_t i = 0; i < lines.size(); i++)
        if (lines[i] == "KP13NA    \r" || lines[i] == "KP12NA    \r")
            from = i;
    size_t cycles = 0;
    for (size_t i = from; i < lines.size(); i++)
        cycles += lines[i] == "CSM+F2\n";
    EXPECT_GE(cycles, 100u);
    EXPECT_LE(cycles, 102u);
}

// A second router on the port, a fifth port and a router without a free input-list user are
// refused with a warning; set-up still reports success and the first router goes on.
TEST_F(Adam, RefusedSetupsWarnAndLeaveTheRunningPortAlone) {
    ASSERT_TRUE(setup(adam_));
    MEMIDX second = make_router("ADAM2");
    EXPECT_TRUE(setup(second, PORT, FALSE));
    EXPECT_NE(out().find("attempt to assign multiple adam's on one port"), std::string::npos);
    EXPECT_EQ(adam_port_of(PORT)->router_index, adam_);

    std::vector<PtyPair> more(4);
    std::vector<MEMIDX> routers;
    for (LPORT port = 3; port < 7; port++) {
        char path[256] = "";
        ASSERT_TRUE(comasync_port_path(port, path, sizeof path));
        ASSERT_TRUE(more[port - 3].open_at("", path));
        routers.push_back(make_router(("ADAMP" + std::to_string(port)).c_str(), port));
    }
    for (LPORT port = 3; port < 6; port++)
        EXPECT_TRUE(setup(routers[port - 3], port));
    EXPECT_TRUE(setup(routers[3], 6));
    EXPECT_EQ(adam_port_of(6), nullptr);
    EXPECT_NE(out().find("ADAM: no port record free for router ADAMP6"), std::string::npos);

    adam_remove(5, routers[2], TRUE);
    for (int i = 0; i < 8; i++)
        router_input_list_register(routers[3]);
    EXPECT_TRUE(setup(routers[3], 6));
    EXPECT_EQ(adam_port_of(6), nullptr);
    EXPECT_NE(out().find("ADAM: no input list user free on router ADAMP6"), std::string::npos);
    EXPECT_EQ(next_line(3000), "OK\r");
}

// The byte handler: CR and good LF lines complete; a wrong checksum, a pause over 20 ms or an
// over-long line drop what was received, and nothing else.
TEST(AdamReceiver, KeepsOnlyWholeLines) {
    static ADAM_PORT p;
    p = {};
    auto feed = [](const std::string &bytes, DWORD at, DWORD step = 1) {
        BOOL done = FALSE;
        for (unsigned char c : bytes) {
            done = adam_rx_byte(&p, c, at);
            at += step;
        }
        return done;
    };
    auto last = [] {
        const ADAM_RXBUFFER &r = p.rxbuffer[p._rx_put2];
        return std::string(reinterpret_cast<const char *>(r.buffer), r.bytecount) +
               (r.cs ? "+" : "");
    };
    struct Case {
        std::string bytes;
        bool completes;
        const char *line;
    } cases[] = {
        {"OK\r", true, "OK"},
        {"OK66\n", true, "OK+"},
        {"OK6a\n", false, ""},
        {adam_with_checksum("KP12NACAM1"), true, "KP12NACAM1+"},
        {adam_with_checksum("KP12NACAM2", true), true, "KP12NACAM2+"},
        {"\r\nOK\r", true, "OK"},
        {"6\n", false, ""},
    };
    DWORD at = 1000;
    for (const Case &c : cases) {
        DWORD before = p._rx_put2;
        at += 100;
        EXPECT_EQ(feed(c.bytes, at) != FALSE, c.completes) << c.bytes;
        if (c.completes)
            EXPECT_EQ(last(), c.line) << c.bytes;
        else
            EXPECT_EQ(p._rx_put2, before) << c.bytes;
        p._rx_get = p._rx_put2;
        at += 100;
    }
    // "KP" then a 21 ms pause: the rest starts a line of its own.
    at += 100;
    EXPECT_FALSE(feed("KP", at));
    EXPECT_TRUE(feed("12NAX\r", at + 1 + 21));
    EXPECT_EQ(last(), "12NAX");
    p._rx_get = p._rx_put2;
    // A pause of 20 ms keeps the line.
    at += 200;
    EXPECT_FALSE(feed("KP", at));
    EXPECT_TRUE(feed("12NAX\r", at + 1 + 20));
    EXPECT_EQ(last(), "KP12NAX");
    p._rx_get = p._rx_put2;
    // 129 bytes are one too many.
    at += 200;
    DWORD before = p._rx_put2;
    EXPECT_FALSE(feed(std::string(129, 'A') + "\r", at, 0));
    EXPECT_EQ(p._rx_put2, before);
}

// The sizes line: counts of the value prefixes in table order; a prefix out of order or a bad
// digit rejects the line and leaves every count 0.
TEST(AdamSizes, ReadsTheCountsInTableOrder) {
    static ADAM_PORT p;
    p = {};
    struct Case {
        const char *line;
        bool ok;
        DWORD kp, iff, sl;
    } cases[] = {
        {"SZ:KP32IF8SL5", true, 32, 8, 5},
        {"SZ:KP32SL5", false, 0, 0, 0},
        {"SZ:KP3-", false, 0, 0, 0},
        {"SZ:KP7IF1SL0RY0IS0DI0DM0SF1,2RGI4", true, 7, 1, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(adam_process_size_message(&p, c.line, static_cast<WORD>(strlen(c.line))) != FALSE,
                  c.ok)
            << c.line;
        EXPECT_EQ(p.sizes[0], c.kp) << c.line;
        EXPECT_EQ(p.sizes[1], c.iff) << c.line;
        EXPECT_EQ(p.sizes[2], c.sl) << c.line;
    }
    adam_process_size_message(&p, "SZ:KP7IF1SL0RY0IS0DI0DM0SF1,2RGI4", 33);
    EXPECT_EQ(p.sizes[8], 4u);
}

} // namespace
