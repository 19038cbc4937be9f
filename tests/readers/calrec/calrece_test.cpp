// The Calrec console protocol reader against a console end on loopback: the first reads, frames
// into crosspoints, input sets and labels, the console's sizes limiting writes, takes written as
// frames, ACK and NAK against the frames waiting for an answer, and the reset when no answer
// comes; set-up beyond the slots and removal.
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "peers/fake_peer.h"
#include "readers/switcher_env.h"

using namespace zeb_test;
using namespace std::string_literals;

namespace {

class Calrece : public CalreceEnv {
protected:
    // A console frame of command code and data, its byte count and checksum made here.
    static std::string frame(BYTE high, BYTE code, const std::string &data_hex) {
        std::string data = switcher_hex(data_hex);
        std::string f = {static_cast<char>(0xF1), static_cast<char>(data.size() + 2), 0,
                         static_cast<char>(high), static_cast<char>(code)};
        f += data;
        BYTE sum = 0;
        for (size_t i = 3; i < f.size(); i++)
            sum = static_cast<BYTE>(sum + static_cast<BYTE>(f[i]));
        f += static_cast<char>(-sum);
        return f;
    }
    // Reads what the reader sends for ms, frames and single bytes alike.
    std::string sent_within(int fd, int ms) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        std::string all = pending_;
        pending_.clear();
        while (std::chrono::steady_clock::now() < until)
            all += read_n(fd, 256, 20);
        return all;
    }
    static bool contains(const std::string &haystack, const std::string &needle) {
        return haystack.find(needle) != std::string::npos;
    }
};

TEST_F(Calrece, ConsoleOnLoopback) {
    Listener l;
    int fd = connect_reader(l);
    ASSERT_GE(fd, 0);
    in("ConsoleName");
    out("FaderLabel:5");
    in("FLB5");
    out("NotUsed:1");
    out("FaderLevel:3");
    out("FaderCut:4");
    out("FaderCut:96");
    out("FaderCut:97");
    out("AuxRoute:1");
    in("CUT7");
    in("PFL1");
    in("FCH3");
    // The first reads: the fader label and the console name; the NotUsed output asks for
    // nothing and keeps nothing waiting.
    std::string first = sent_within(fd, 1500);
    EXPECT_TRUE(contains(first, switcher_hex("F1 04 00 00 0B 00 04 F1")));
    EXPECT_TRUE(contains(first, switcher_hex("F1 02 00 00 07 F9")));
    EXPECT_TRUE(said("(no send command)"));
    say(fd, "\x04" + frame(0, 0x07, "44 45 53 4B"));
    say(fd, frame(0, 0x0B, "00 04 56 4F 58"));
    // Crosspoints and input sets from the console's frames.
    say(fd, switcher_hex("F1 06 00 00 00 00 02 03 FF FC"));
    ASSERT_TRUE(wait_until([&] { return carries("FaderLevel:3") == "1023"; }));
    say(fd, switcher_hex("F1 06 00 00 00 00 05 03 FF F9")); // FaderLevel:6 is not configured
    auto zeros = [](int n) {
        std::string hex;
        for (int i = 0; i < n; i++)
            hex += " 00";
        return hex;
    };
    say(fd, frame(0, 0x12, "00 00 01 02" + zeros(22)));
    ASSERT_TRUE(wait_until([&] { return carries("AuxRoute:1") == "FCH1 FCH10"; }));
    say(fd, frame(0, 0x12, "00 00" + zeros(24)));
    usleep(300000);
    EXPECT_EQ(carries("AuxRoute:1"), "FCH1 FCH10");
    EXPECT_FALSE(has_input("1023") && carries("FaderLevel:6") != "?");
    EXPECT_EQ(label("ConsoleName"), "DESK/DESK");
    EXPECT_EQ(label("FLB5"), "VOX/VOX");
    // A frame with byte count 51 is skipped a byte at a time up to the next 0xF1.
    say(fd, switcher_hex("F1 33 00 00 00") + switcher_hex("F1 06 00 00 00 00 02 00 10 EE"));
    ASSERT_TRUE(wait_until([&] { return carries("FaderLevel:3") == "16"; }));
    // The console has 96 faders: a cut on fader 97 is not written, one on fader 96 is. Takes
    // come from output control in the reader's task: control is read once first (to an input
    // of another row, which is written nowhere), then changed.
    in("NumFader");
    say(fd, frame(0, 0x08, "00 01 00 30 00 08"));
    ASSERT_TRUE(wait_until([&] { return label("NumFader") == "96/96"; }));
    for (const char *o : {"FaderCut:97", "FaderCut:96", "FaderCut:4"}) {
        ASSERT_TRUE(router_control_setup("SWR", o, "sv(*RE,ROC_TAKE)PFL1"));
        evaluated(o);
    }
    std::string refused = sent_within(fd, 800);
    EXPECT_FALSE(contains(refused, switcher_hex("F1 05 00 80 01"))) << refused.size();
    say(fd, "\x04"); // the ACKs that keep the reader from resetting
    for (const char *o : {"FaderCut:97", "FaderCut:96", "FaderCut:4"}) {
        ASSERT_TRUE(router_control_setup("SWR", o, "sv(*RE,ROC_TAKE)CUT7"));
        evaluated(o);
    }
    std::string takes = sent_within(fd, 800);
    EXPECT_TRUE(contains(takes, frame(0x80, 0x01, "00 5F 01"))) << takes.size();
    EXPECT_TRUE(contains(takes, switcher_hex("F1 05 00 80 01 00 03 01 7B")));
    EXPECT_FALSE(contains(takes, frame(0x80, 0x01, "00 60 01")));
    // A cut taken to a listen input is refused.
    say(fd, "\x04\x04");
    ASSERT_TRUE(router_control_setup("SWR", "FaderCut:4", "sv(*RE,ROC_TAKE)PFL1"));
    evaluated("FaderCut:4");
    EXPECT_TRUE(wait_until([&] { return said("TAKE error: invalid inputname=PFL1"); }));
    EXPECT_FALSE(contains(sent_within(fd, 300), switcher_hex("F1 05 00 80 01")));
}

// A fader move comes as a burst of frames in one write: every frame of it is read, the last
// level included; a run of start bytes before a frame is noise passed over, and the frame
// behind it is read.
TEST_F(Calrece, ABurstOfFramesIsReadToTheLastAndNoiseBeforeAFrameIsPassedOver) {
    Listener l;
    int fd = connect_reader(l);
    ASSERT_GE(fd, 0);
    out("FaderLevel:3");
    auto level = [](int value) {
        char hex[16];
        snprintf(hex, sizeof hex, "00 02 %02X %02X", value >> 8, value & 0xFF);
        return frame(0, 0x00, hex);
    };
    for (auto [count, first] : {std::pair{80, 300}, std::pair{200, 500}}) {
        SCOPED_TRACE(count);
        std::string burst;
        for (int i = 0; i < count; i++)
            burst += level(first + i);
        say(fd, burst);
        EXPECT_TRUE(wait_until([&] {
            return carries("FaderLevel:3") == std::to_string(first + count - 1);
        })) << carries("FaderLevel:3");
    }
    for (int noise : {200, 2000, 20000}) {
        SCOPED_TRACE(noise);
        say(fd, std::string(static_cast<size_t>(noise), '\xF1') + level(noise / 100));
        EXPECT_TRUE(wait_until([&] {
            return carries("FaderLevel:3") == std::to_string(noise / 100);
        })) << carries("FaderLevel:3");
    }
}

// Frames against the frames waiting for their answer: a NAK drops the oldest with a warning, a
// frame after an ACK drops one, a frame without an ACK none.
TEST_F(Calrece, AckAndNakAgainstPendingFrames) {
    CALRECE_PORT *p = &calrece_port_ctrl[0];
    p->link.router_index = swr_;
    router_info_set(swr_, CALRECE_RINFO_PORT, 1);
    auto feed = [&](const std::string &bytes) {
        for (char c : bytes)
            calrece_framing_process(p, static_cast<BYTE>(c));
    };
    p->pending = 3;
    feed(switcher_hex("05 07"));
    EXPECT_EQ(p->pending, 2);
    EXPECT_TRUE(said("calrece[00] received NAK for a sent command"));
    feed(switcher_hex("F1 06 00 00 00 00 02 03 FF FC"));
    EXPECT_EQ(p->pending, 2);
    feed(switcher_hex("04 F1 06 00 00 00 00 02 03 FF FC"));
    EXPECT_EQ(p->pending, 1);
    feed(switcher_hex("F1 06 00 00 00 00 02 03 FF FD"));
    EXPECT_TRUE(said("parse checksum error"));
    router_info_set(swr_, CALRECE_RINFO_PORT, 0);
}

// A read without an answer within 250 ms resets the connection: main and backup alternate.
TEST_F(Calrece, NoAnswerResetsTheConnection) {
    Listener main_l;
    int backup_fd = listen_on("127.0.0.2", 0);
    ASSERT_GE(backup_fd, 0);
    sockaddr_in a = {};
    socklen_t length = sizeof a;
    getsockname(backup_fd, reinterpret_cast<sockaddr *>(&a), &length);
    ASSERT_TRUE(
        setup(swr_, 0x7F000001, 0x7F000002,
              ":" + std::to_string(main_l.port()) + ":" + std::to_string(ntohs(a.sin_port))));
    in("ConsoleName");
    // The backup first, then, its read unanswered, the main one.
    EXPECT_GE(take_connection(backup_fd), 0);
    EXPECT_GE(take_connection(main_l.fd()), 0);
    fds_.push_back(backup_fd);
    EXPECT_TRUE(wait_until([&] { return said("task reset"); }));
}

#ifdef ZEB_FAKE_CALREC
// Against the fake console: its state read at the first request, and a take written to it.
TEST_F(Calrece, FakeConsoleAnswersReadsAndTakesWrites) {
    char log[] = "/tmp/zeb_fake_calrec.XXXXXX";
    int log_fd = mkstemp(log);
    ASSERT_GE(log_fd, 0);
    close(log_fd);
    FakePeer fake(ZEB_FAKE_CALREC, {"tcp", "127.0.0.1", "0"}, log);
    ASSERT_GT(fake.port, 0) << fake.seen;
    fake.say("set 1 2 1");
    ASSERT_TRUE(setup(swr_, 0x7F000001, 0, ":" + std::to_string(fake.port)));
    out("FaderCut:3");
    in("CUT0");
    in("CUT1");
    ASSERT_TRUE(wait_until([&] { return carries("FaderCut:3") == "CUT1"; }));
    ASSERT_TRUE(router_control_setup("SWR", "FaderCut:3", "sv(*RE,ROC_TAKE)CUT1"));
    evaluated("FaderCut:3");
    usleep(600000);
    ASSERT_TRUE(router_control_setup("SWR", "FaderCut:3", "sv(*RE,ROC_TAKE)CUT0"));
    evaluated("FaderCut:3");
    EXPECT_TRUE(wait_until([&] { return carries("FaderCut:3") == "CUT0"; }));
    EXPECT_GE(fake.count("rx F1 05 00 80 01 00 02 00 7D"), 1u) << fake.seen;
    unlink(log);
}
#endif

// Outputs and inputs made by records get their primary name first and the secondary name the
// reader knows them by a step later: they are still asked for, and a take on one is written.
TEST_F(Calrece, OutputsAndInputsNamedAfterTheirCreationAreRead) {
    Listener l;
    int fd = connect_reader(l);
    ASSERT_GE(fd, 0);
    auto named_later = [&](bool output, const char *primary, const char *secondary) {
        MEMIDX index =
            output ? create_router_output(swr_, primary, NT_PRIMARY, OPT_SWITCH, CT_PREDEFINED,
                                          CM_CREATE_NEW, NULL_MEMIDX)
                   : create_router_input(swr_, primary, NT_PRIMARY, CM_CREATE_NEW, NULL_MEMIDX);
        ASSERT_NE(index, NULL_MEMIDX);
        MEMIDX again =
            output ? create_router_output(swr_, secondary, NT_SECONDARY, OPT_SWITCH, CT_PREDEFINED,
                                          CM_CREATE_EXISTING, index)
                   : create_router_input(swr_, secondary, NT_SECONDARY, CM_CREATE_EXISTING, index);
        EXPECT_EQ(again, index);
    };
    named_later(true, "FaderCut:3", "FaderCut:3");
    named_later(false, "ConsoleName", "ConsoleName");
    named_later(false, "CUT1", "CUT1");
    std::string first = sent_within(fd, 1500);
    EXPECT_TRUE(contains(first, switcher_hex("F1 04 00 00 01 00 02 FD")));
    EXPECT_TRUE(contains(first, switcher_hex("F1 02 00 00 07 F9")));
    say(fd, "\x04" + frame(0, 0x01, "00 02 00") + "\x04" + frame(0, 0x07, "44 45 53 4B"));
    ASSERT_TRUE(wait_until([&] { return carries("FaderCut:3") == "CUT0"; }));
    EXPECT_TRUE(wait_until([&] { return label("ConsoleName") == "DESK/DESK"; }));
    // Control is read first at the input the output carries, then changed; output control
    // takes once its own hold-off is over.
    ASSERT_TRUE(router_control_setup("SWR", "FaderCut:3", "sv(*RE,ROC_TAKE)CUT0"));
    evaluated("FaderCut:3");
    std::string take = sent_within(fd, 600);
    ASSERT_TRUE(router_control_setup("SWR", "FaderCut:3", "sv(*RE,ROC_TAKE)CUT1"));
    for (int tries = 0; tries < 40 && !contains(take, switcher_hex("F1 05 00 80 01 00 02 01 7C"));
         tries++) {
        evaluated("FaderCut:3");
        take += sent_within(fd, 250);
    }
    EXPECT_TRUE(contains(take, switcher_hex("F1 05 00 80 01 00 02 01 7C"))) << take.size();
}

// An output a display looked up by its primary name before the output's record came names no
// row; once the record gives it its name, it is asked for and follows the console. The look-up
// is worked off first: the output queued after it is asked for.
TEST_F(Calrece, AnOutputGivenItsNameAfterALookUpIsAskedFor) {
    Listener l;
    int fd = connect_reader(l);
    ASSERT_GE(fd, 0);
    // Each read is answered with an ACK, so the reader never resets for want of one.
    auto asked = [&](const char *request) {
        std::string sent, wanted = switcher_hex(request);
        for (int64_t end = now_ms() + 10000; !contains(sent, wanted) && now_ms() < end;) {
            std::string more = read_n(fd, 256, 50);
            if (!more.empty())
                say(fd, std::string(4, '\x04'));
            sent += more;
        }
        return contains(sent, wanted);
    };
    out("MON1");
    out("FaderCut:4");
    ASSERT_TRUE(asked("F1 04 00 00 01 00 03 FC"));
    ASSERT_TRUE(run(router_output_create, "SWR\0MON1\0"s + "FaderLevel:3\0"s + "10"));
    ASSERT_TRUE(asked("F1 04 00 00 00 00 02 FE"));
    say(fd, frame(0, 0x00, "00 02 00 FA"));
    EXPECT_TRUE(wait_until([&] { return carries("FaderLevel:3") == "250"; }))
        << carries("FaderLevel:3");
}

// An input a display looked up by its primary name names no row when the request pass reaches
// it; once its record gives it its name, it is asked for on the same connection, not only after
// the next one.
TEST_F(Calrece, AnInputNamedAfterThePassReachedItIsAskedFor) {
    Listener l;
    int fd = connect_reader(l);
    ASSERT_GE(fd, 0);
    auto asked = [&](const char *request, int ms) {
        std::string sent, wanted = switcher_hex(request);
        for (int64_t end = now_ms() + ms; !contains(sent, wanted) && now_ms() < end;) {
            std::string more = read_n(fd, 256, 50);
            if (!more.empty())
                say(fd, std::string(4, '\x04'));
            sent += more;
        }
        return contains(sent, wanted);
    };
    MEMIDX i = create_router_input(swr_, "VOX", NT_PRIMARY, CM_CREATE_NEW, NULL_MEMIDX);
    ASSERT_NE(i, NULL_MEMIDX);
    // The input queued after it is asked for: the pass has let the first go. (The console name
    // is no witness: the reader asks for it whenever the console is quiet.)
    in("FLB6");
    ASSERT_TRUE(asked("F1 04 00 00 0B 00 05 F0", 10000));
    ASSERT_EQ(create_router_input(swr_, "FLB5", NT_SECONDARY, CM_CREATE_EXISTING, i), i);
    ASSERT_TRUE(asked("F1 04 00 00 0B 00 04 F1", 10000));
    say(fd, frame(0, 0x0B, "00 04 56 4F 58"));
    EXPECT_TRUE(wait_until([&] { return label("FLB5") == "VOX/VOX"; }));
}

// A console that comes back tells nothing by itself: on the new connection the reader asks
// again for every output and input it asked for at first, and a fader moved during the outage
// is read. Inputs that are never asked for (a cut value) stay unasked.
TEST_F(Calrece, ANewConnectionAsksAgainForEveryOutputAndInput) {
    Listener l;
    int fd = connect_reader(l);
    ASSERT_GE(fd, 0);
    const struct {
        bool output;
        const char *name;
        const char *request; // the read the reader sends for it, "" none
    } items[] = {
        {true, "FaderLevel:3", "F1 04 00 00 00 00 02 FE"},
        {true, "FaderCut:4", "F1 04 00 00 01 00 03 FC"},
        {false, "ConsoleName", "F1 02 00 00 07 F9"},
        {false, "FLB5", "F1 04 00 00 0B 00 04 F1"},
        {false, "CUT7", ""},
    };
    for (const auto &item : items)
        item.output ? out(item.name) : in(item.name);
    auto asked_all = [&](int fd_now, const char *round) {
        std::string sent;
        auto missing = [&] {
            for (const auto &item : items)
                if (item.request[0] && !contains(sent, switcher_hex(item.request)))
                    return std::string(item.name);
            return std::string();
        };
        // Each read is answered with an ACK, so the reader never resets for want of one.
        for (int64_t end = now_ms() + 5000; !missing().empty() && now_ms() < end;) {
            std::string more = read_n(fd_now, 256, 50);
            if (!more.empty())
                say(fd_now, std::string(4, '\x04'));
            sent += more;
        }
        EXPECT_EQ(missing(), "") << round;
    };
    asked_all(fd, "first connection");
    say(fd, frame(0, 0x00, "00 02 00 FA"));
    ASSERT_TRUE(wait_until([&] { return carries("FaderLevel:3") == "250"; }));
    // The console goes away and comes back with fader 3 moved; it pushes nothing.
    close(fd);
    fds_.erase(std::remove(fds_.begin(), fds_.end(), fd), fds_.end());
    int again = take_connection(l.fd());
    ASSERT_GE(again, 0);
    asked_all(again, "new connection");
    say(again, frame(0, 0x00, "00 02 03 B6"));
    EXPECT_TRUE(wait_until([&] { return carries("FaderLevel:3") == "950"; }))
        << carries("FaderLevel:3");
}

// A console that stops answering on its connection shows nothing by itself, as a quiet one
// does: after a silence the reader reads the console's name, and once a console that answered
// nothing is heard again it is asked again for every output, so a fader moved meanwhile is read.
TEST_F(Calrece, AConsoleHeardAgainAfterASilenceIsAskedAgain) {
    const std::string level_read = switcher_hex("F1 04 00 00 00 00 02 FE");
    const std::string name_read = switcher_hex("F1 02 00 00 07 F9");
    Listener l;
    int fd = connect_reader(l);
    ASSERT_GE(fd, 0);
    out("FaderLevel:3");
    ASSERT_TRUE(contains(next_message(fd, level_read), level_read));
    say(fd, "\x04" + frame(0, 0x00, "00 02 00 FA"));
    ASSERT_TRUE(wait_until([&] { return carries("FaderLevel:3") == "250"; }));
    // The console now reads and answers nothing, on this connection and on any the reader
    // makes meanwhile, until the name read has gone unanswered and the reader has reset.
    std::vector<int> connections = {fd};
    std::vector<std::string> sent(1);
    auto take_what_comes = [&] {
        int more = accept_within(l.fd(), 1);
        if (more >= 0) {
            fds_.push_back(more);
            connections.push_back(more);
            sent.emplace_back();
        }
        for (size_t c = 0; c < connections.size(); c++)
            sent[c] += read_n(connections[c], 256, 10);
    };
    auto asked = [&](const std::string &request) {
        return std::any_of(sent.begin(), sent.end(),
                           [&](const std::string &s) { return contains(s, request); });
    };
    auto resets = [&] {
        std::string text = RouterEnv::out();
        size_t n = 0;
        for (size_t at = text.find("task reset"); at != std::string::npos;
             at = text.find("task reset", at + 1))
            n++;
        return n;
    };
    size_t before = resets();
    for (int64_t end = now_ms() + 20000; !asked(name_read) && now_ms() < end;)
        take_what_comes();
    ASSERT_TRUE(asked(name_read)) << "a silent console was never asked anything";
    for (int64_t end = now_ms() + 10000; resets() == before && now_ms() < end;)
        take_what_comes();
    ASSERT_GT(resets(), before) << "the unanswered read did not reset the connection";
    // Heard again: an ACK on every connection, until the fader is asked for once more.
    for (std::string &s : sent)
        s.clear();
    size_t asking = connections.size();
    for (int64_t end = now_ms() + 10000; asking == connections.size() && now_ms() < end;) {
        for (int c : connections)
            send(c, "\x04", 1, MSG_NOSIGNAL);
        take_what_comes();
        for (size_t c = 0; c < connections.size(); c++)
            if (contains(sent[c], level_read))
                asking = c;
    }
    ASSERT_LT(asking, connections.size()) << "the fader was not asked for again";
    say(connections[asking], "\x04" + frame(0, 0x00, "00 02 03 B6"));
    EXPECT_TRUE(wait_until([&] { return carries("FaderLevel:3") == "950"; }))
        << carries("FaderLevel:3");
}

// Junk from a console is warned of per kind of framing error, not per byte: a burst of start
// bytes (each pair a byte count out of range), of frames with a bad checksum, of NAKs or of
// frames of a wrong length is one line and, once the second is over, one count; the good frame
// after the junk is applied.
TEST_F(Calrece, ABurstOfJunkIsOneWarningAndItsCount) {
    Listener l;
    int fd = connect_reader(l);
    ASSERT_GE(fd, 0);
    error_repeat_interval = 1000; // the test runtime writes every report
    out("FaderLevel:3");
    // The first read answered, so that no reset for want of an answer comes into the bursts.
    ASSERT_EQ(heard(fd, 8), switcher_hex("F1 04 00 00 00 00 02 FE"));
    say(fd, "\x04" + frame(0, 0x00, "00 02 00 01"));
    ASSERT_TRUE(wait_until([&] { return carries("FaderLevel:3") == "1"; }));
    std::string bad_sum = switcher_hex("F1 06 00 00 00 00 02 03 FF FD");
    auto repeated = [](const std::string &bytes, int n) {
        std::string all;
        for (int i = 0; i < n; i++)
            all += bytes;
        return all;
    };
    const struct {
        const char *kind;
        std::string junk;
        size_t errors;
        int level;
    } bursts[] = {
        {"byte count out of range", std::string(22200, '\xF1'), 11100, 321},
        {"parse checksum error",
         [&] {
             std::string j;
             for (int i = 0; i < 2000; i++)
                 j += bad_sum;
             return j;
         }(),
         2000, 654},
        {"received NAK for a sent command", repeated(switcher_hex("05 07"), 2000), 2000, 111},
        {"command with an invalid data length", repeated(frame(0, 0x00, "00 02"), 2000), 2000, 222},
    };
    for (const auto &b : bursts) {
        SCOPED_TRACE(b.kind);
        forget_output();
        char hex[16];
        snprintf(hex, sizeof hex, "00 02 %02X %02X", b.level >> 8, b.level & 0xFF);
        int64_t start = now_ms();
        say(fd, b.junk + frame(0, 0x00, hex));
        ASSERT_TRUE(wait_until([&] { return carries("FaderLevel:3") == std::to_string(b.level); }))
            << carries("FaderLevel:3");
        int64_t seconds = (now_ms() - start) / 1000;
        report_repeats_flush(TRUE);
        // Every error is a line or is counted in one; a line a second at most, with the first.
        size_t lines = 0, counted = 0, written = 0;
        for (const std::string &r : reports()) {
            if (r.find(b.kind) == std::string::npos)
                continue;
            lines++;
            size_t at = r.find("repeated ");
            if (at == std::string::npos)
                written++;
            else
                counted += std::stoul(r.substr(at + 9));
        }
        EXPECT_EQ(written + counted, b.errors);
        EXPECT_GE(lines, 1u);
        EXPECT_LE(lines, static_cast<size_t>(2 + 2 * seconds));
    }
}

TEST_F(Calrece, SetupBeyondTheSlotsAndRemoval) {
    Listener l;
    std::vector<MEMIDX> routers;
    for (int n = 0; n < 17; n++) {
        MEMIDX r = make_router(("CAL" + std::to_string(n)).c_str());
        routers.push_back(r);
        EXPECT_TRUE(setup(r, 0x7F000001, 0, ":" + std::to_string(l.port())));
    }
    EXPECT_EQ(router_info_get(routers[16], CALRECE_RINFO_PORT, nullptr), 0);
    EXPECT_TRUE(said("CALRECE: no slot free for router CAL16"));
    EXPECT_TRUE(calrece_remove(0, routers[0], TRUE));
    EXPECT_TRUE(calrece_remove(0, routers[0], TRUE));
    EXPECT_TRUE(said("CALRECE: removal for router CAL0, which has no slot"));
    ResetEvent(cfg_setup_wait_ctrl[1]);
    MEMIDX late = make_router("LATE");
    EXPECT_TRUE(setup(late, 0x7F000001, 0, ":" + std::to_string(l.port())));
    EXPECT_TRUE(calrece_remove(0, late, TRUE));
    SetEvent(cfg_setup_wait_ctrl[1]);
}

} // namespace
