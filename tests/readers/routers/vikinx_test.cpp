// The VikinX reader against the fake VikinX router and a router end the test speaks for, each
// test on a loopback address of its own: the handshake, level polling, "x" and "s" lines into
// the router model, takes and their wait, refused levels, the keep-alive, routers beyond the
// records; the line parser in-process.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "readers/routers/vikinx_env.h"
#include "support/fake_tick.h"

using namespace zeb_test;
using namespace std::string_literals;

namespace {

class Vikinx : public VikinxEnv {};

class VikinxParser : public VikinxEnv {
protected:
    VIKINX_PORT *bind() {
        VIKINX_PORT *p = &vikinx_port_ctrl[0];
        p->link.router_index = vx_;
        router_info_set(vx_, VIKINX_RINFO_PORT, 1);
        return p;
    }
    void TearDown() override {
        router_info_set(vx_, VIKINX_RINFO_PORT, 0);
        VikinxEnv::TearDown();
    }
    static DWORD line(VIKINX_PORT *p, const std::string &text) {
        return vikinx_process_message(p, text.data(), static_cast<WORD>(text.size()));
    }
};

// After connecting: a ping; the pong brings the status request of the first level in use, the
// next level 10 s later; "x" lines and the status reply set the outputs.
TEST_F(Vikinx, HandshakeThenLevelsAreAskedForAndLinesFollowed) {
    FakePeer &router = fake(23, "1:3=9,1:0=4");
    ASSERT_TRUE(setup(vx_, 23));
    out("003[1]");
    out("000[1]");
    out("007[2]");
    ASSERT_TRUE(router.wait_for(hex_line("rx", "ping"), 1, 15000));
    ASSERT_TRUE(router.wait_for(hex_line("rx", "s l1 "), 1, 15000)) << router.seen;
    auto asked = std::chrono::steady_clock::now();
    // The reply's n-th source is destination n's.
    EXPECT_TRUE(wait_until([&] { return carries("003[1]") == "009[1]"; }));
    EXPECT_EQ(carries("000[1]"), "004[1]");
    router.say("set 2 7 15");
    EXPECT_TRUE(wait_until([&] { return carries("007[2]") == "015[2]"; }));
    ASSERT_TRUE(router.wait_for(hex_line("rx", "s l2 "), 1, 15000));
    auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - asked)
                   .count();
    EXPECT_GE(gap, 9000);
    EXPECT_GE(router.count(hex_line("rx", "ping")), 5u); // about one a second
}

// A take is an "x" line; the next take waits for an "x" line or a second of the reader's time.
TEST_F(Vikinx, TakesAreXLinesOneAtATime) {
    int lfd = listen_on("127.0.0.24", VIKINX_TCPIP_PORT);
    ASSERT_GE(lfd, 0);
    fds_.push_back(lfd);
    ASSERT_TRUE(setup(vx_, 24));
    for (const char *o : {"001[1]", "004[1]", "005[1]", "006[1]", "007[1]"})
        out(o);
    in("000[1]");
    in("012[1]");
    int fd = accept_within(lfd, 10000);
    ASSERT_GE(fd, 0);
    fds_.push_back(fd);
    // The router end: every ping answered, every status request answered with an entry for a
    // level nobody uses.
    std::string got;
    size_t pings = 0, requests = 0; // how far each is answered
    auto answer = [&](const char *what, size_t *from, const char *reply) {
        for (size_t at = got.find(what, *from); at != std::string::npos;
             at = got.find(what, *from)) {
            *from = at + 1;
            send(fd, reply, strlen(reply), MSG_NOSIGNAL);
        }
    };
    auto read_until = [&](const std::function<bool()> &done, int ms) {
        return wait_until(
            [&] {
                got += read_n(fd, 4096, 20);
                answer("ping\n\n", &pings, "pong\n");
                answer("s l1 \n\n", &requests, "s l9 1\n");
                return done();
            },
            ms);
    };
    auto seen = [&](const char *what) { return got.find(what) != std::string::npos; };
    ASSERT_TRUE(read_until([&] { return seen("s l1 \n\n"); }, 15000)) << got;
    // Each setting is evaluated as the tally task does; the first only teaches the record what
    // it wants, the second asks for the take.
    auto learn = [&](const char *output) {
        MEMIDX o = get_router_output_index(vx_, output, NT_SECONDARY);
        router_control_setup("VX", output, "sv(*RE,ROC_TAKE)000[1]");
        roc_evaluate_single(router_output_vrouter_info(o));
        ASSERT_TRUE(read_until(
            [&] {
                router_control_queue_lock();
                const VROUTER_INFO *v = vrouter_info_record(router_output_vrouter_info(o));
                bool evaluated = v && v->state == ROCS_EVALUATED;
                router_control_queue_unlock();
                return evaluated;
            },
            5000));
    };
    auto ask = [&](const char *output) {
        MEMIDX o = get_router_output_index(vx_, output, NT_SECONDARY);
        router_control_setup("VX", output, "sv(*RE,ROC_TAKE)012[1]");
        roc_evaluate_single(router_output_vrouter_info(o));
    };
    for (const char *o : {"004[1]", "005[1]", "006[1]", "007[1]"})
        learn(o);
    // From here the reader's time moves only as the test moves it: a take's wait then ends by
    // its second only when the test has moved the second on, whenever the reader runs. Held, a
    // pass of the reader ends only when a line or a take comes.
    HeldTick tick;
    tick.hold();
    // A status line for output 001, which does not end a take's wait, read in a pass of its
    // own: once the next line is in the model, the take check that ended the pass has run.
    auto pass = [&](const char *line, const char *carried) {
        send(fd, line, strlen(line), MSG_NOSIGNAL);
        ASSERT_TRUE(read_until([&] { return carries("001[1]") == carried; }, 5000)) << line;
    };
    ask("004[1]");
    ask("005[1]");
    ASSERT_TRUE(read_until([&] { return seen("x l1 12 4\n\n"); }, 5000)) << got;
    tick.advance(999);
    ASSERT_NO_FATAL_FAILURE(pass("s l1 u 12\n", "012[1]"));
    ASSERT_NO_FATAL_FAILURE(pass("s l1 u 0\n", "000[1]"));
    ASSERT_TRUE(read_until([] { return true; }, 0));
    EXPECT_FALSE(seen("x l1 12 5\n\n")) << got;
    tick.advance(1);
    ASSERT_NO_FATAL_FAILURE(pass("s l1 u 12\n", "012[1]"));
    ASSERT_TRUE(read_until([&] { return seen("x l1 12 5\n\n"); }, 5000)) << got;
    // An "x" line from the router ends the wait at once: with take 5's second gone by, the time
    // stands, so take 7 can follow only the router's line.
    tick.advance(1000);
    ask("006[1]");
    ask("007[1]");
    ASSERT_TRUE(read_until([&] { return seen("x l1 12 6\n\n"); }, 5000)) << got;
    ASSERT_NO_FATAL_FAILURE(pass("s l1 u 0\n", "000[1]"));
    ASSERT_TRUE(read_until([] { return true; }, 0));
    EXPECT_FALSE(seen("x l1 12 7\n\n")) << got;
    send(fd, "x l1 12 6\n", 10, MSG_NOSIGNAL);
    ASSERT_TRUE(read_until([&] { return seen("x l1 12 7\n\n"); }, 5000)) << got;
}

// Level 0 and levels beyond 256 are refused with their warnings and never asked for.
TEST_F(Vikinx, NullAndOutOfRangeLevelsAreRefused) {
    FakePeer &router = fake(25);
    ASSERT_TRUE(setup(vx_, 25));
    out("007[0]");
    out("007[300]");
    out("007[x]");
    out("001[4]");
    ASSERT_TRUE(router.wait_for(hex_line("rx", "s l4 "), 1, 15000));
    EXPECT_TRUE(said("null level"));
    EXPECT_TRUE(said("level out of range"));
    EXPECT_EQ(router.count("rx 73 20 6C 30"), 0u); // "s l0"
    EXPECT_EQ(router.count(hex_line("rx", "s l300 ")), 0u);
}

// A router that stops answering pings has its link reset within about 5 s.
TEST_F(Vikinx, UnansweredPingsResetTheLink) {
    FakePeer &router = fake(26);
    ASSERT_TRUE(setup(vx_, 26));
    ASSERT_TRUE(router.wait_for(hex_line("tx", "pong\n"), 1, 15000));
    ASSERT_TRUE(wait_until([&] { return said("go to normal state"); }, 5000));
    router.say("mute");
    auto muted = std::chrono::steady_clock::now();
    ASSERT_TRUE(wait_until([&] { return said("VikinX task reset (no pong)"); }, 10000));
    auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now() - muted)
                     .count();
    EXPECT_GE(spent, 3500);
    EXPECT_LE(spent, 7500);
}

// A router that drops the connection and takes the next one with other crosspoints (a restart)
// is asked for its levels again: the display does not keep the source of before.
TEST_F(Vikinx, ARouterThatRestartsIsAskedForItsLevelsAgain) {
    fake(27, "1:3=7");
    ASSERT_TRUE(setup(vx_, 27));
    out("003[1]");
    ASSERT_TRUE(wait_until([&] { return carries("003[1]") == "007[1]"; }, 15000));
    fake_.reset();
    FakePeer &again = fake(27, "1:3=9");
    EXPECT_TRUE(again.wait_for(hex_line("rx", "s l1 "), 1, 15000)) << again.seen;
    EXPECT_TRUE(wait_until([&] { return carries("003[1]") == "009[1]"; }, 15000))
        << carries("003[1]");
}

// An output a display looked up by its primary name before the output's record came has no
// destination or level in that name; once the record gives it its name, its level is asked for
// and the output follows the router. The look-up is worked off first: the level of the output
// queued after it is asked for.
TEST_F(Vikinx, AnOutputGivenItsNameAfterALookUpHasItsLevelAskedFor) {
    FakePeer &router = fake(32, "1:1=4,2:3=9");
    ASSERT_TRUE(setup(vx_, 32));
    out("MON1");
    out("001[1]");
    ASSERT_TRUE(router.wait_for(hex_line("rx", "s l1 "), 1, 15000)) << router.seen;
    ASSERT_TRUE(run(router_output_create, "VX\0MON1\0"s + "003[2]\0"s + "10"));
    EXPECT_TRUE(router.wait_for(hex_line("rx", "s l2 "), 1, 15000)) << router.seen;
    EXPECT_TRUE(wait_until([&] { return carries("003[2]") == "009[2]"; }, 15000))
        << carries("003[2]");
}

TEST_F(Vikinx, FifthRouterIsRefusedWithAWarningAndTheFirstGoOn) {
    // Each router at an address of its own: the fake takes one connection at a time, so
    // readers of one address would keep taking it from each other.
    FakePeer &router = fake(27);
    std::vector<MEMIDX> routers;
    for (int i = 0; i < 5; i++) {
        MEMIDX r = make_router(("V" + std::to_string(i)).c_str());
        routers.push_back(r);
        ASSERT_TRUE(setup(r, 27 + i));
    }
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(router_info_get(routers[i], VIKINX_RINFO_PORT, nullptr), i + 1);
    EXPECT_EQ(router_info_get(routers[4], VIKINX_RINFO_PORT, nullptr), 0);
    EXPECT_TRUE(said("no port record free for router V4"));
    EXPECT_TRUE(vikinx_remove(0, routers[4], TRUE)); // owns nothing
    EXPECT_TRUE(router.wait_for(hex_line("rx", "ping"), 1, 20000));
}

// ---- The parser ----

TEST_F(VikinxParser, LinesAndWhatTheyDo) {
    VIKINX_PORT *p = bind();
    for (const char *o : {"007[2]", "000[1]", "001[1]", "002[1]", "003[1]", "004[1]"})
        out(o);
    EXPECT_EQ(line(p, "x l2 15 7\n"), VIKINX_RXR_STS);
    EXPECT_EQ(carries("007[2]"), "015[2]");
    EXPECT_EQ(line(p, "x l2 16\n"), 0u); // cut short before the destination
    EXPECT_EQ(carries("007[2]"), "015[2]");
    EXPECT_EQ(line(p, "x l2 17 7 0 500\n"), VIKINX_RXR_STS); // lock state and user after it
    EXPECT_EQ(carries("007[2]"), "017[2]");
    for (const char *ignored :
         {"* x l2 1 7\n", "? \"x l2 2 7\"\n", "% x l2 3 7\n", "event x l2 4 7\n"})
        EXPECT_EQ(line(p, ignored), 0u) << ignored;
    EXPECT_EQ(carries("007[2]"), "017[2]");
    // A status reply: field n is destination n's source; a run of separators is one, and a
    // field that is not a number passes its destination over.
    p->tx_take_timeout = 500;
    EXPECT_EQ(line(p, "s l1 5  6 u 8\t9\n"), VIKINX_RXR_STS);
    EXPECT_EQ(carries("000[1]"), "005[1]");
    EXPECT_EQ(carries("001[1]"), "006[1]");
    EXPECT_EQ(carries("002[1]"), "");
    EXPECT_EQ(carries("003[1]"), "008[1]");
    EXPECT_EQ(carries("004[1]"), "009[1]");
    EXPECT_EQ(p->tx_take_timeout, 500); // only an "x" line ends a take's wait
    p->ping_response_timer = 4000;
    EXPECT_EQ(line(p, "pong\n"), VIKINX_RXR_PONG);
    EXPECT_EQ(p->ping_response_timer, 0);
    EXPECT_EQ(p->tx_take_timeout, 500);
    EXPECT_EQ(line(p, "x l9 1 99999999\n"), VIKINX_RXR_STS); // beyond any name: nothing
    EXPECT_EQ(p->tx_take_timeout, 0);
}

// More than the ring's headroom without a line feed is dropped with a warning, and the next
// line is read.
TEST_F(VikinxParser, OverlongLineIsDroppedAndTheNextRead) {
    VIKINX_PORT *p = bind();
    out("007[2]");
    auto feed = [p](const std::string &bytes) {
        for (char c : bytes)
            vikinx_rx_byte(p, static_cast<BYTE>(c));
    };
    feed("x l2 3 " + std::string(8000, '1') + "\n");
    EXPECT_TRUE(said("line too long without a line feed"));
    EXPECT_EQ(carries("007[2]"), "");
    feed("x l2 15 7\n");
    EXPECT_EQ(carries("007[2]"), "015[2]");
    // Through the link's ring: bytes are stored only where there is room, none overwritten.
    feed("x l2 9 7\n");
    std::string stream = std::string(9000, 'a') + "\nx l2 16 7\n";
    size_t at = 0;
    for (int rounds = 0; rounds < 100 && at < stream.size(); rounds++) {
        at += tcplink_ring_store(&p->link, reinterpret_cast<const BYTE *>(stream.data() + at),
                                 static_cast<WORD>(std::min<size_t>(4000, stream.size() - at)));
        DWORD bits = tcplink_examine(&p->link, __LINE__);
        while (bits & TCPLINK_RX_REMAINING)
            bits = tcplink_examine(&p->link, __LINE__);
    }
    EXPECT_EQ(at, stream.size());
    EXPECT_EQ(carries("007[2]"), "016[2]");
}

} // namespace
