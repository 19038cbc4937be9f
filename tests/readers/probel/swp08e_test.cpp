// The SW-P-08 reader against a router end on loopback: framing and acknowledgement, the decoding
// table, polling, takes, the link's resets and addresses, standby, options and removal.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <set>
#include <thread>

#include "readers/probel/swp08_env.h"
#include "readers/record_churn.h"
#include "readers/task_schedule.h"
#include "router/rdef.h"
#include "router/xpt.h"
#include "support/pipe_write.h"
#include "support/xover_env.h"
#include "var/named.h"

using namespace zeb_test;
using namespace std::string_literals;

namespace {

class Swp08 : public Swp08Env {};

// ---- Framing ----

TEST_F(Swp08, FramesAreAnsweredAndOnlyGoodOnesDecodedWholeAndByteByByte) {
    swp08e_response_timeout = 600000; // the test answers no polls
    MEMIDX o5 = out("005[0]"), o16 = out("016[0]");
    struct Case {
        const char *bytes;
        std::vector<std::string> answers; // ACK/NAK seen for these bytes
        MEMIDX output;
        const char *carries; // afterwards
        const char *log;
    };
    // Each mode starts from 005[0] carrying nothing; the cases run in order.
    const Case cases[] = {
        {"10 02 01 05 00 20 04 D6 10 03", {"ACK"}, o5, "", nullptr},
        {"10 02 03 00 00 10 10 07 05 E1 10 03", {"ACK"}, o16, "007[0]", nullptr},
        {"10 02 00 00 10 03", {"ACK"}, o5, "", nullptr},
        {"10 02 03 00 00 05 09 05 EB 10 03", {"NAK"}, o5, "", "Bad checksum "},
        {"10 02 03 00 00 05 09 06 E9 10 03", {"NAK"}, o5, "", "Bad bytecount "},
        {"10 02 03 00 00 05 09 10 06", {}, o5, "", nullptr}, // DLE ACK inside: dropped
        {"55 AA 03 10 02 03 00 00 05 09 05 EA 10 03", {"ACK"}, o5, "009[0]", nullptr},
        // A checksum of 0x10, then a byte count of 0x10, arrive doubled.
        {"10 02 03 00 00 05 E3 05 10 10 10 03", {"ACK"}, o5, "227[0]", nullptr},
        {"10 02 03 00 00 05 09 00 00 00 00 00 00 00 00 00 00 00 10 10 DF 10 03",
         {"ACK"},
         o5,
         "009[0]",
         nullptr},
    };
    for (bool byte_by_byte : {false, true}) {
        SCOPED_TRACE(byte_by_byte ? "byte by byte" : "whole writes");
        Listener l;
        int fd = connect_reader(l);
        ASSERT_GE(fd, 0);
        for (MEMIDX o : {o5, o16})
            router_xpt_clear(o, nullptr, 0);
        forget_output();
        ReaderTraffic t;
        std::vector<std::string> answers;
        for (const Case &c : cases) {
            SCOPED_TRACE(c.bytes);
            send_bytes(fd, hex(c.bytes), byte_by_byte);
            answers.insert(answers.end(), c.answers.begin(), c.answers.end());
            traffic_until(fd, t, [&] {
                return answers_of(t).size() >= answers.size() && carries(c.output) == c.carries;
            });
            EXPECT_EQ(carries(c.output), c.carries);
            EXPECT_EQ(answers_of(t), answers);
            if (c.log) {
                EXPECT_TRUE(said(c.log)) << c.log;
            }
        }
        // A frame too long for the store is refused, never dropped unanswered; the next one
        // decodes.
        std::string longer = "10 02 03";
        for (int i = 0; i < 600; i++)
            longer += " 01";
        send_bytes(fd, hex(longer + " 10 03"), false);
        send_bytes(fd, frame(hex("03 00 00 05 07")), byte_by_byte);
        answers.push_back("NAK");
        answers.push_back("ACK");
        traffic_until(fd, t, [&] {
            return answers_of(t).size() >= answers.size() && carries(o5) == "007[0]";
        });
        EXPECT_EQ(carries(o5), "007[0]");
        EXPECT_EQ(answers_of(t), answers);
        swp08e_remove(0, vid_, TRUE);
    }
}

// ---- Bursts, stray bytes and lost connections ----

// A "connected" message (0x04) for destination d taking source s, both 10-bit.
Bytes connected(int d, int s) {
    return frame({0x04, 0x00, static_cast<unsigned char>(((d >> 7) & 7) << 4 | ((s >> 7) & 7)),
                  static_cast<unsigned char>(d & 0x7F), static_cast<unsigned char>(s & 0x7F)});
}

std::string io_name(int n) {
    char name[16];
    snprintf(name, sizeof name, "%03d[0]", n);
    return name;
}

// How long the reader's port task has run or been ready to run, in ms; -1 when it is not found.
long long task_busy() {
    TaskSchedule s;
    return task_schedule("swp08e-", &s) ? task_busy_ms(s) : -1;
}

TEST_F(Swp08, BurstsOfFramesInOneWriteAreAllAnsweredAndTaken) {
    swp08e_response_timeout = 600000;
    constexpr int MOST = 600;
    std::vector<MEMIDX> outputs;
    for (int d = 0; d < MOST; d++)
        outputs.push_back(out(io_name(d).c_str()));
    // 320 frames fit the ring at once; 600 are more than it holds and come in as it makes room.
    for (int frames : {320, MOST}) {
        SCOPED_TRACE(frames);
        Listener l;
        int fd = connect_reader(l);
        ASSERT_GE(fd, 0);
        ReaderTraffic t;
        ASSERT_TRUE(polled(fd, t));
        auto source = [&](int d) { return (d + frames) % 1000; };
        Bytes burst;
        for (int d = 0; d < frames; d++) {
            Bytes f = connected(d, source(d));
            burst.insert(burst.end(), f.begin(), f.end());
        }
        send_bytes(fd, burst);
        auto taken = [&] {
            int n = 0;
            for (int d = 0; d < frames; d++)
                n += carries(outputs[static_cast<size_t>(d)]) == io_name(source(d));
            return n;
        };
        traffic_until(
            fd, t, [&] { return count_of(t, "ACK") >= static_cast<size_t>(frames); }, 20000);
        EXPECT_EQ(count_of(t, "ACK"), static_cast<size_t>(frames));
        EXPECT_EQ(count_of(t, "NAK"), 0u);
        EXPECT_EQ(taken(), frames);
        swp08e_remove(0, vid_, TRUE);
    }
}

// One write as long as the receive ring, and one a frame longer, of the router's reports for one
// destination, DLE ACKs between them: the last report, a change to a new source, wins.
TEST_F(Swp08, AWriteThatFillsTheRingEndsOnItsLastFrame) {
    swp08e_response_timeout = 600000;
    MEMIDX o5 = out("005[0]");
    const Bytes other = connected(5, 123);
    struct Case {
        const char *what;
        size_t bytes;
        int last_source;
    };
    const Case cases[] = {
        {"the ring's length", SWP08E_RING_SIZE, 9},
        {"a frame longer", SWP08E_RING_SIZE + other.size(), 7},
    };
    Listener l;
    int fd = connect_reader(l);
    ASSERT_GE(fd, 0);
    ReaderTraffic t;
    ASSERT_TRUE(polled(fd, t));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes last = connected(5, c.last_source);
        Bytes burst;
        size_t frames = 0;
        while (burst.size() + other.size() + last.size() <= c.bytes) {
            burst.insert(burst.end(), other.begin(), other.end());
            frames++;
        }
        while (burst.size() + last.size() < c.bytes)
            burst.insert(burst.end(), {0x10, 0x06});
        burst.insert(burst.end(), last.begin(), last.end());
        ASSERT_EQ(burst.size(), c.bytes);
        size_t acks = count_of(t, "ACK") + frames + 1;
        send_bytes(fd, burst);
        EXPECT_TRUE(traffic_until(
            fd, t,
            [&] { return count_of(t, "ACK") >= acks && carries(o5) == io_name(c.last_source); },
            20000));
        EXPECT_EQ(count_of(t, "ACK"), acks);
        EXPECT_EQ(carries(o5), io_name(c.last_source));
    }
    EXPECT_EQ(count_of(t, "NAK"), 0u);
}

TEST_F(Swp08, BytesThatEndNoFrameNeitherStallTheReaderNorCostTheNextFrame) {
    swp08e_response_timeout = 600000;
    MEMIDX o5 = out("005[0]");
    Listener l;
    int fd = connect_reader(l);
    ASSERT_GE(fd, 0);
    Bytes stray_after_frame = frame(hex("03 00 00 05 09"));
    stray_after_frame.push_back(0x55);
    struct Case {
        const char *what;
        Bytes bytes;
        size_t acks; // for the bytes themselves
    };
    const Case cases[] = {
        {"a stray byte after a frame", stray_after_frame, 1},
        {"a frame without its end", hex("10 02 03 00"), 0},
        {"a lone DLE", hex("10"), 0},
    };
    ReaderTraffic t;
    ASSERT_TRUE(polled(fd, t));
    size_t acks = 0;
    int source = 20;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        send_bytes(fd, c.bytes);
        acks += c.acks;
        traffic_until(fd, t, [&] { return count_of(t, "ACK") >= acks; });
        // An idle link waits on its socket for whole windows (50 ms in the start-up period); a
        // pass that spun on the held bytes would run, or wait to run, all this second.
        long long before = task_busy();
        ASSERT_GE(before, 0);
        int64_t start = now_ms();
        traffic_until(
            fd, t, [] { return false; }, 1000);
        EXPECT_LT(task_busy() - before, (now_ms() - start) * 3 / 4);
        // The router's next frame is answered and taken.
        send_bytes(fd, frame({0x03, 0x00, 0x00, 0x05, static_cast<unsigned char>(source)}));
        acks++;
        EXPECT_TRUE(traffic_until(
            fd, t, [&] { return count_of(t, "ACK") >= acks && carries(o5) == io_name(source); }));
        EXPECT_EQ(count_of(t, "ACK"), acks);
        EXPECT_EQ(carries(o5), io_name(source));
        source++;
    }
    EXPECT_EQ(count_of(t, "NAK"), 0u);
}

TEST_F(Swp08, AFramePartWayThroughWhenTheRouterClosesIsNeverJoinedToTheNextConnection) {
    swp08e_response_timeout = 600000;
    MEMIDX o5 = out("005[0]");
    Listener l;
    int fd = connect_reader(l);
    ASSERT_GE(fd, 0);
    // The head of a frame on the first connection, its tail as the first bytes of the next:
    // joined, they would make a good frame taking source 7.
    Bytes whole = frame(hex("03 00 00 05 07"));
    send_bytes(fd, Bytes(whole.begin(), whole.begin() + 5));
    close(fd);
    fds_.erase(std::find(fds_.begin(), fds_.end(), fd));
    int again = l.accept_one(5000);
    ASSERT_GE(again, 0);
    fds_.push_back(again);
    send_bytes(again, Bytes(whole.begin() + 5, whole.end()));
    send_bytes(again, frame(hex("03 00 00 05 09")));
    ReaderTraffic t;
    EXPECT_TRUE(traffic_until(again, t, [&] { return carries(o5) == "009[0]"; }));
    traffic_until(
        again, t, [] { return false; }, 200);
    EXPECT_EQ(answers_of(t), std::vector<std::string>{"ACK"});
    EXPECT_EQ(get_router_input_index(vid_, "007[0]", NT_SECONDARY), NULL_MEMIDX);
}

// ---- Decoding ----

TEST_F(Swp08, MessagesDecodeThroughTheTable) {
    swp08e_response_timeout = 600000;
    in("004[0]");
    in("005[0]");
    struct Case {
        const char *message;
        std::vector<std::pair<const char *, const char *>> outputs; // output, inputs carried
    };
    const Case cases[] = {
        {"03 00 00 05 07", {{"005[0]", "007[0]"}}},
        {"03 12 21 05 07", {{"261[18]", "135[18]"}}},
        {"03 93 00 05 07", {{"005[147]", "007[147]"}}},
        {"84 01 02 01 00 00 09 00", {{"256[18]", "009[18]"}}},
        {"16 00 03 0A 01 02 03",
         {{"010[0]", "001[0]"}, {"011[0]", "002[0]"}, {"012[0]", "003[0]"}}},
        {"08 00 00 06 04", {{"006[0]", "004[0]"}}},
        // Command bytes without a row decode nothing.
        {"00 00 00 07 05", {{"007[0]", ""}}},
        {"5E 00 00 07 05", {{"007[0]", ""}}},
        {"FF 00 00 07 05", {{"007[0]", ""}}},
    };
    std::vector<std::string> made;
    for (const Case &c : cases)
        for (const auto &o : c.outputs)
            out(o.first);
    Listener l;
    int fd = connect_reader(l);
    ASSERT_GE(fd, 0);
    ReaderTraffic t;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        send_bytes(fd, frame(hex(c.message)));
        // A sentinel after each message: once it is decoded, so is the message.
        send_bytes(fd, frame(hex("03 00 00 05 05")));
        send_bytes(fd, frame(hex("03 00 00 05 04")));
        traffic_until(fd, t, [&] {
            return carries(get_router_output_index(vid_, "005[0]", NT_SECONDARY)) == "004[0]";
        });
        for (const auto &o : c.outputs) {
            MEMIDX index = get_router_output_index(vid_, o.first, NT_SECONDARY);
            ASSERT_NE(index, NULL_MEMIDX);
            if (std::string(o.first) != "005[0]") {
                EXPECT_EQ(carries(index), o.second) << o.first;
            }
        }
    }
    // An output the model lacks drops its crosspoint and creates nothing.
    send_bytes(fd, frame(hex("03 00 00 63 07")));
    send_bytes(fd, frame(hex("03 00 00 05 05")));
    traffic_until(fd, t, [&] {
        return carries(get_router_output_index(vid_, "005[0]", NT_SECONDARY)) == "005[0]";
    });
    EXPECT_EQ(get_router_output_index(vid_, "099[0]", NT_SECONDARY), NULL_MEMIDX);
    EXPECT_NE(get_router_input_index(vid_, "135[18]", NT_SECONDARY), NULL_MEMIDX); // created
}

TEST_F(Swp08, SourceNamesBecomeLabelsAsTheOptionsSay) {
    swp08e_response_timeout = 600000;
    MEMIDX i4 = in("004[0]"), i5 = in("005[0]");
    out("005[0]");
    Listener l;
    int fd = connect_reader(l);
    ASSERT_GE(fd, 0);
    Bytes names = hex("6A 00 00 00 04 02");
    for (char c : std::string("CAM1VT  "))
        names.push_back(static_cast<unsigned char>(c));
    send_bytes(fd, frame(names));
    ASSERT_TRUE(wait_until([&] { return std::string(RouterEnv::in(i5).short_name) == "VT"; }));
    EXPECT_STREQ(RouterEnv::in(i4).short_name, "CAM1");
    // An invalid length index is refused and its names are ignored.
    Bytes bad = hex("6A 00 05 00 04 01");
    for (char c : std::string("XXXX"))
        bad.push_back(static_cast<unsigned char>(c));
    send_bytes(fd, frame(bad));
    send_bytes(fd, frame(hex("03 00 00 05 07")));
    ASSERT_TRUE(wait_until([&] {
        return carries(get_router_output_index(vid_, "005[0]", NT_SECONDARY)) == "007[0]";
    }));
    EXPECT_STREQ(RouterEnv::in(i4).short_name, "CAM1");
    EXPECT_TRUE(said("invalid name length index"));
}

// ---- Polling against the fake router ----

struct FakeRouter {
    pid_t pid = -1;
    int to = -1, from = -1;
    uint16_t port = 0;
    std::string seen;
    explicit FakeRouter(const char *map) {
        int in_pipe[2], out_pipe[2];
        if (pipe(in_pipe) || pipe(out_pipe))
            return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
        posix_spawn_file_actions_addclose(&fa, in_pipe[1]);
        posix_spawn_file_actions_addclose(&fa, out_pipe[0]);
        char *argv[] = {const_cast<char *>(ZEB_FAKE_SWP08), const_cast<char *>("0"),
                        const_cast<char *>(map), nullptr};
        posix_spawn(&pid, ZEB_FAKE_SWP08, &fa, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&fa);
        close(in_pipe[0]);
        close(out_pipe[1]);
        to = in_pipe[1];
        from = out_pipe[0];
        wait_until([&] {
            read_more();
            return seen.find('\n') != std::string::npos;
        });
        port = static_cast<uint16_t>(atoi(seen.c_str() + 5));
    }
    ~FakeRouter() {
        if (to >= 0)
            close(to); // the fake ends when its input closes
        if (pid > 0)
            waitpid(pid, nullptr, 0);
        if (from >= 0)
            close(from);
    }
    void read_more() {
        pollfd p = {from, POLLIN, 0};
        char buf[4096];
        while (poll(&p, 1, 5) > 0) {
            ssize_t n = read(from, buf, sizeof buf);
            if (n <= 0)
                break;
            seen.append(buf, static_cast<size_t>(n));
        }
    }
    void say(const std::string &line) {
        EXPECT_TRUE(write_all_held(to, line + "\n"))
            << "the fake router (output in what it printed: " << seen << ") ended before \"" << line
            << "\"";
    }
    size_t count(const std::string &what) {
        read_more();
        size_t n = 0;
        for (size_t at = seen.find(what); at != std::string::npos; at = seen.find(what, at + 1))
            n++;
        return n;
    }
};

TEST_F(Swp08, PolledOutputTakesTheFakesSourceAndPostsOneCalculation) {
    // The task records its calls as it runs: they are read under the recorder's lock.
    auto posts = [this] {
        std::lock_guard<std::mutex> hold(router_calls_mutex);
        return calls("tally_calc_post").size();
    };
    MEMIDX mon1 = out("005[0]");
    FakeRouter fake("5=7");
    ASSERT_NE(fake.port, 0);
    std::string format = ":" + std::to_string(fake.port);
    ASSERT_TRUE(swp08e_setup(0, 0x7F000001, 0, 0, 0, format.c_str(), RM_SWP08E, vid_, TRUE));
    ASSERT_TRUE(wait_until([&] { return carries(mon1) == "007[0]"; }));
    // Polls every 40 ms in the start-up period; the same answer posts nothing more.
    ASSERT_TRUE(wait_until([&] { return fake.count("rx 81 00 00 00 05") >= 8; }));
    EXPECT_EQ(posts(), 1u);
    EXPECT_GE(fake.count("ack\n"), 1u); // the answers are acknowledged
    fake.say("set 5 9");
    // The post follows the crosspoint's write in the reader's task.
    ASSERT_TRUE(wait_until([&] { return carries(mon1) == "009[0]" && posts() >= 2; }));
    EXPECT_EQ(posts(), 2u);
    swp08e_remove(0, vid_, TRUE);
}

TEST_F(Swp08, PollFramesAndCadenceOnTheWire) {
    swp08e_response_timeout = 600000;
    out("005[0]");
    Listener l;
    int fd = connect_reader(l);
    ASSERT_GE(fd, 0);
    ReaderTraffic t;
    int64_t start = now_ms();
    traffic_until(fd, t, [&] { return count_of(t, "81 00 00 00 05") >= 5; });
    EXPECT_GE(count_of(t, "81 00 00 00 05"), 5u);
    EXPECT_LT(now_ms() - start, 1500); // 40 ms apart, not a second
    // Polls go out as frames exactly so.
    Bytes poll = hex("10 02 81 00 00 00 05 05 75 10 03");
    std::string raw = read_n(fd, 64, 1000);
    EXPECT_NE(raw.find(std::string(poll.begin(), poll.end())), std::string::npos);
    // Output 106's poll has the checksum 0x10, which goes out doubled.
    out("106[0]");
    EXPECT_TRUE(traffic_until(fd, t, [&] { return count_of(t, "81 00 00 00 6A") >= 1; }));
}

// ---- Takes ----

TEST_F(Swp08, ControlledOutputIsTakenWhenTheRouterReportsAnotherSource) {
    swp08e_response_timeout = 600000;
    MEMIDX mon1 = out("005[0]");
    in("007[0]");
    in("009[0]");
    Listener l;
    int fd = connect_reader(l);
    ASSERT_GE(fd, 0);
    ReaderTraffic t;
    // Output control first agrees with the router's 9, then wants 7: the router's next report
    // of 9 sends the connect for 7 in that pass.
    router_control_setup("VID", "005[0]", "sv(*RE,ROC_TAKE)009[0]");
    send_bytes(fd, frame(hex("03 00 00 05 09")));
    ASSERT_TRUE(wait_until([&] { return carries(mon1) == "009[0]"; }));
    traffic_until(
        fd, t, [] { return false; }, 200);
    EXPECT_EQ(count_of(t, "82 00 00 00 05 00 07"), 0u);
    router_control_setup("VID", "005[0]", "sv(*RE,ROC_TAKE)007[0]");
    send_bytes(fd, frame(hex("03 00 00 05 09")));
    EXPECT_TRUE(traffic_until(fd, t, [&] { return count_of(t, "82 00 00 00 05 00 07") == 1; }));
    // Every further report of 9 sends it again, until the router confirms 7.
    send_bytes(fd, frame(hex("03 00 00 05 09")));
    EXPECT_TRUE(traffic_until(fd, t, [&] { return count_of(t, "82 00 00 00 05 00 07") == 2; }));
    send_bytes(fd, frame(hex("84 00 00 00 05 00 07 00")));
    ASSERT_TRUE(wait_until([&] { return carries(mon1) == "007[0]"; }));
    traffic_until(
        fd, t, [] { return false; }, 500);
    EXPECT_EQ(count_of(t, "82 00 00 00 05 00 07"), 2u);
}

// ---- The link ----

TEST_F(Swp08, UnansweredPollResetsTheLinkAlternatingMainAndBackup) {
    out("005[0]");
    uint16_t port = free_port();
    int main_fd = listen_on("127.0.0.1", port);
    int backup_fd = listen_on("127.0.0.2", port);
    ASSERT_GE(main_fd, 0);
    ASSERT_GE(backup_fd, 0);
    std::string format = ":" + std::to_string(port) + ":" + std::to_string(port);
    ASSERT_TRUE(
        swp08e_setup(0, 0x7F000001, 0x7F000002, 0, 0, format.c_str(), RM_SWP08E, vid_, TRUE));
    // Which listener's connections the polls arrive on, one entry per change.
    std::vector<std::pair<int, std::string>> conns; // fd, "main" or "backup"
    std::vector<std::string> order;
    wait_until(
        [&] {
            for (auto [lfd, name] : {std::pair{main_fd, "main"}, std::pair{backup_fd, "backup"}}) {
                int c = accept_within(lfd, 1);
                if (c >= 0) {
                    fds_.push_back(c);
                    conns.push_back({c, name});
                }
            }
            for (auto &[c, name] : conns) {
                std::string got = read_n(c, 4096, 2);
                if (got.find(std::string("\x81\x00\x00\x00\x05", 5)) != std::string::npos &&
                    (order.empty() || order.back() != name))
                    order.push_back(name);
            }
            return order.size() >= 3;
        },
        4000);
    EXPECT_EQ(order, (std::vector<std::string>{"main", "backup", "main"}));
    swp08e_remove(0, vid_, TRUE);
    close(main_fd);
    close(backup_fd);
}

TEST_F(Swp08, AddressesMoveTheConnection) {
    swp08e_response_timeout = 600000;
    out("005[0]");
    uint16_t port = free_port();
    int first = listen_on("127.0.0.1", port);
    int second = listen_on("127.0.0.2", port);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    std::string format = ":" + std::to_string(port);
    // Address 2 alone becomes the main address.
    ASSERT_TRUE(swp08e_setup(0, 0, 0x7F000001, 0, 0, format.c_str(), RM_SWP08E, vid_, TRUE));
    int a = accept_within(first, 3000);
    ASSERT_GE(a, 0);
    fds_.push_back(a);
    // A changed address: the old connection closes and the new one opens.
    ASSERT_TRUE(swp08e_setup(0, 0x7F000002, 0, 0, 0, format.c_str(), RM_SWP08E, vid_, TRUE));
    int b = accept_within(second, 3000);
    ASSERT_GE(b, 0);
    fds_.push_back(b);
    EXPECT_TRUE(peer_closed(a, 2000));
    close(first);
    close(second);
}

TEST_F(Swp08, StandbyUnitNeverConnectsUntilActive) {
    out("005[0]");
    swp08e_response_timeout = 600000; // set before the reader's task reads it
    xover_make(FALSE);
    Listener l;
    std::string format = ":" + std::to_string(l.port());
    ASSERT_TRUE(swp08e_setup(0, 0x7F000001, 0, 0, 0, format.c_str(), RM_SWP08E, vid_, TRUE));
    EXPECT_FALSE(l.pending(1200));
    in("007[0]");
    // Output control asks for a take, as the tally task does once it evaluated the record.
    router_control_setup("VID", "005[0]", "sv(*RE,ROC_TAKE)007[0]");
    roc_evaluate_single(
        router_output_vrouter_info(get_router_output_index(vid_, "005[0]", NT_SECONDARY)));
    EXPECT_FALSE(l.pending(300)); // a take asked for does not connect a standby unit either
    xover_make(TRUE);
    int fd = l.accept_one(3000);
    ASSERT_GE(fd, 0);
    fds_.push_back(fd);
    ReaderTraffic t;
    int64_t start = now_ms();
    traffic_until(fd, t, [&] { return count_of(t, "81 00 00 00 05") >= 5; });
    EXPECT_LT(now_ms() - start, 1500); // the start-up period's short polls again
}

TEST_F(Swp08, RemovalEndsTheTaskAndClosesTheSocket) {
    out("005[0]");
    swp08e_response_timeout = 600000;
    Listener l;
    int fd = connect_reader(l);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(swp08e_remove(0, vid_, TRUE));
    EXPECT_EQ(router_info_get(vid_, SWP08E_RINFO_PORT, nullptr), 0);
    EXPECT_TRUE(peer_closed(fd, 2000));
    // Also while the router is unreachable.
    uint16_t nobody = free_port();
    std::string format = ":" + std::to_string(nobody);
    ASSERT_TRUE(swp08e_setup(0, 0x7F000001, 0, 0, 0, format.c_str(), RM_SWP08E, vid_, TRUE));
    usleep(300000);
    int64_t start = now_ms();
    EXPECT_TRUE(swp08e_remove(0, vid_, TRUE));
    EXPECT_LT(now_ms() - start, 5000);
    EXPECT_EQ(router_info_get(vid_, SWP08E_RINFO_PORT, nullptr), 0);
    // A router without a record: reported, and the removal returns at once.
    forget_output();
    EXPECT_TRUE(swp08e_remove(0, vid_, TRUE));
    EXPECT_EQ(reports().size(), 1u);
}

TEST_F(Swp08, SeventeenthRouterIsRefusedWithAWarning) {
    uint16_t nobody = free_port();
    std::string format = ":" + std::to_string(nobody);
    std::vector<MEMIDX> routers;
    for (int i = 0; i < 17; i++) {
        MEMIDX r = router(("R" + std::to_string(i)).c_str());
        routers.push_back(r);
        ASSERT_TRUE(swp08e_setup(0, 0x7F000001, 0, 0, 0, format.c_str(), RM_SWP08E, r, TRUE));
    }
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(router_info_get(routers[i], SWP08E_RINFO_PORT, nullptr), i + 1);
    EXPECT_EQ(router_info_get(routers[16], SWP08E_RINFO_PORT, nullptr), 0);
    EXPECT_TRUE(said("no port record free for router R16"));
    for (int i = 0; i < 16; i++)
        swp08e_remove(0, routers[i], TRUE);
}

} // namespace

namespace {

// With the variables: the reader's options come from "TxOpt_<router>".
class Swp08Options : public Swp08Env {
protected:
    void SetUp() override {
        ASSERT_TRUE(variable_record_size_register());
        Swp08Env::SetUp();
        ASSERT_TRUE(variable_init());
        ASSERT_TRUE(variable_setup());
    }
    std::string variable(const char *name) {
        char value[64] = "";
        get_variable(0, VARTYPE_PUBLIC, name, value, sizeof value);
        return value;
    }
};

// Output control asks for takes in the reader's own task, the only thread that sends on its link:
// a control record's first evaluation only learns what it wants, a change of it is taken.
TEST_F(Swp08Options, TakeRequestsSendConnects) {
    swp08e_response_timeout = 600000;
    out("005[0]");
    in("007[0]");
    in("009[0]");
    Listener l;
    int fd = connect_reader(l);
    ASSERT_GE(fd, 0);
    ReaderTraffic t;
    ASSERT_TRUE(traffic_until(fd, t, [&] { return count_of(t, "81 00 00 00 05") >= 1; }));
    // Each setting is evaluated as the tally task does on the record's request, which marks the
    // output for the reader's next pass; the first only teaches the record what it wants.
    auto control = [&](const char *output, const char *first, const char *then) {
        MEMIDX o = get_router_output_index(vid_, output, NT_SECONDARY);
        router_control_setup("VID", output, (std::string("sv(*RE,ROC_TAKE)") + first).c_str());
        roc_evaluate_single(router_output_vrouter_info(o));
        ASSERT_TRUE(traffic_until(fd, t, [&] {
            router_control_queue_lock();
            const VROUTER_INFO *v = vrouter_info_record(router_output_vrouter_info(o));
            bool evaluated = v && v->state == ROCS_EVALUATED;
            router_control_queue_unlock();
            return evaluated;
        }));
        router_control_setup("VID", output, (std::string("sv(*RE,ROC_TAKE)") + then).c_str());
        roc_evaluate_single(router_output_vrouter_info(o));
    };
    control("005[0]", "009[0]", "007[0]");
    EXPECT_TRUE(traffic_until(fd, t, [&] { return count_of(t, "82 00 00 00 05 00 07") == 1; }));
    // A 0x10 in the data goes out doubled (a single one would end the item early here).
    out("016[0]");
    control("016[0]", "009[0]", "007[0]");
    EXPECT_TRUE(traffic_until(fd, t, [&] { return count_of(t, "82 00 00 00 10 00 07") == 1; }));
    set_variable(0xFFFF, VARTYPE_PUBLIC, "TxOpt_VID", "ioBits16=off");
    ASSERT_TRUE(traffic_until(fd, t, [&] { return variable("VID_ioBits16") == "off"; }));
    control("005[0]", "007[0]", "009[0]");
    EXPECT_TRUE(traffic_until(fd, t, [&] { return count_of(t, "02 00 00 05 09") == 1; }));
    // Output 1029 does not fit the short connect: nothing goes out (cut, it would be output 5).
    out("1029[0]");
    control("1029[0]", "009[0]", "007[0]");
    EXPECT_TRUE(
        traffic_until(fd, t, [&] { return said("take beyond the short connect's range"); }));
    EXPECT_EQ(count_of(t, "02 00 00 05 07"), 0u);
}

TEST_F(Swp08Options, TxOptionsSwitchMessagesAndArePublished) {
    swp08e_response_timeout = 600000;
    struct Case {
        const char *text;
        std::vector<const char *> outputs; // created while connected
        const char *poll;
        std::vector<const char *> dumps; // one tally dump request each
    } cases[] = {
        {"ioBits16=off;stXptList=on;",
         {"005[0]", "006[0]", "007[18]"},
         "01 00 00 05",
         {"15 00", "15 12"}},
        {"ioBits16=off;stXptList=on",
         {"008[1]", "009[1]", "010[19]"},
         "01 00 00 05",
         {"15 01", "15 13"}},
    };
    out("005[0]"); // polled from the start
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        set_variable(0xFFFF, VARTYPE_PUBLIC, "TxOpt_VID", c.text);
        Listener l;
        int fd = connect_reader(l);
        ASSERT_GE(fd, 0);
        ReaderTraffic t;
        ASSERT_TRUE(traffic_until(fd, t, [&] { return count_of(t, c.poll) >= 2; }));
        EXPECT_EQ(variable("VID_ioBits16"), "off");
        EXPECT_EQ(variable("VID_stXptList"), "on");
        for (const char *o : c.outputs)
            out(o);
        traffic_until(fd, t, [&] { return count_of(t, c.dumps.back()) >= 1; });
        traffic_until(
            fd, t, [] { return false; }, 300);
        for (const char *d : c.dumps)
            EXPECT_EQ(count_of(t, d), 1u) << d;
        swp08e_remove(0, vid_, TRUE);
    }
}

// An output a display looked up by its primary name before the output's record came has no
// number or level in that name; once the record gives it its name, its level's tally dump is
// asked for as a new level's is. The look-up is worked off first: the level of the output queued
// after it is dumped.
TEST_F(Swp08Options, AnOutputGivenItsNameAfterALookUpHasItsLevelDumped) {
    swp08e_response_timeout = 600000;
    set_variable(0xFFFF, VARTYPE_PUBLIC, "TxOpt_VID", "ioBits16=off;stXptList=on");
    out("005[0]"); // polled from the start: the options are read at a poll
    Listener l;
    int fd = connect_reader(l);
    ASSERT_GE(fd, 0);
    ReaderTraffic t;
    ASSERT_TRUE(traffic_until(
        fd, t, [&] { return variable("VID_stXptList") == "on"; }, 15000));
    out("MON1");
    out("006[1]");
    ASSERT_TRUE(traffic_until(
        fd, t, [&] { return count_of(t, "15 01") >= 1; }, 15000));
    ASSERT_TRUE(run(router_output_create, "VID\0MON1\0"s + "007[2]\0"s + "10"));
    EXPECT_TRUE(traffic_until(
        fd, t, [&] { return count_of(t, "15 02") >= 1; }, 15000));
    EXPECT_TRUE(traffic_until(
        fd, t, [&] { return count_of(t, "01 02 00 07") >= 1; }, 15000));
}

TEST_F(Swp08Options, BackgroundNameRequestsTakeTurnsWithPolls) {
    swp08e_response_timeout = 600000;
    set_variable(0xFFFF, VARTYPE_PUBLIC, "TxOpt_VID", "bgSrcName4=on");
    out("005[0]");
    in("003[0]");
    Listener l;
    int fd = connect_reader(l);
    ASSERT_GE(fd, 0);
    ReaderTraffic t;
    ASSERT_TRUE(traffic_until(fd, t, [&] {
        return count_of(t, "65 00 00 00 03") >= 2 && count_of(t, "81 00 00 00 05") >= 2;
    }));
    EXPECT_EQ(variable("VID_bgSrcName4"), "on");
}

} // namespace

namespace {

TEST_F(Swp08, RemovalOfARouterWhoseTaskWasNeverMadeReturnsAtOnce) {
    std::vector<TASKHDL> taken;
    for (TASKHDL t = exec_task_assign(); t != NULL_TASK; t = exec_task_assign())
        taken.push_back(t);
    ASSERT_TRUE(swp08e_setup(0, 0x7F000001, 0, 0, 0, ":1", RM_SWP08E, vid_, TRUE));
    ASSERT_EQ(router_info_get(vid_, SWP08E_RINFO_PORT, nullptr), 1);
    int64_t start = now_ms();
    EXPECT_TRUE(swp08e_remove(0, vid_, TRUE));
    EXPECT_LT(now_ms() - start, 200);
    EXPECT_EQ(router_info_get(vid_, SWP08E_RINFO_PORT, nullptr), 0);
    for (TASKHDL t : taken)
        exec_task_unassign(t);
    // The record is free again and serves the router once tasks are there.
    Listener l;
    EXPECT_GE(connect_reader(l), 0);
}

} // namespace

namespace {

// Time driven through the tick hook: each step moves the reader's clock, and every poll the
// reader sends is answered, so each receive pass ends with its window or its answer.
TEST_F(Swp08, PollsFollowTheStartUpPeriodThenOnceASecond) {
    swp08e_response_timeout = 600000;
    use_fake_clock();
    uint64_t now = 100000;
    set_tick(now);
    out("005[0]");
    Listener l;
    int fd = connect_reader(l);
    ASSERT_GE(fd, 0);
    ReaderTraffic t;
    auto polls = [&] { return count_of(t, "81 00 00 00 05"); };
    // Moves the clock ms on; the polls that follow within 300 ms are answered and counted.
    auto step = [&](uint64_t ms) {
        size_t before = polls();
        now += ms;
        set_tick(now);
        traffic_until(
            fd, t, [] { return false; }, 150);
        size_t got = polls() - before;
        for (size_t i = 0; i < got; i++)
            send_bytes(fd, frame(hex("03 00 00 05 07")));
        return got;
    };
    step(50); // the reset's drain ends
    size_t startup = 0;
    for (int i = 0; i < 10; i++)
        startup += step(50);
    EXPECT_GE(startup, 5u); // about one poll per 50 ms window
    step(15000);            // the start-up period is over
    step(1000);
    size_t later = 0;
    for (int i = 0; i < 8; i++)
        later += step(250);
    EXPECT_GE(later, 1u); // 2 s of 250 ms windows: one poll a second, not one a window
    EXPECT_LE(later, 3u);
}

} // namespace

namespace {

// The road through the records: a "DR" for model 81 sets the reader up on its address and
// format, and the same record with no inputs deletes the router, ending the task.
TEST_F(Swp08, RouterRecordSetsTheReaderUpAndDeletionEndsIt) {
    Listener l;
    auto dr = [&](const char *inputs) {
        return std::string("52") + "7f000001" + "00000000" + "51" + inputs + "010" + "ROAD" +
               std::string(1, '\0') + ":" + std::to_string(l.port()) + std::string(1, '\0');
    };
    ASSERT_TRUE(run(router_create, dr("010")));
    MEMIDX road = NULL_MEMIDX;
    ASSERT_TRUE(find_router_index("ROAD", &road));
    int fd = l.accept_one(5000);
    ASSERT_GE(fd, 0);
    fds_.push_back(fd);
    EXPECT_NE(router_info_get(road, SWP08E_RINFO_PORT, nullptr), 0);
    run(router_create, dr("000"));
    EXPECT_TRUE(peer_closed(fd, 3000));
    EXPECT_TRUE(wait_until([&] {
        return swp08e_port_ctrl[0].task_no == NULL_TASK &&
               swp08e_port_ctrl[0].link.router_index == NULL_MEMIDX;
    }));
}

} // namespace

namespace {

// The reader's port record given back and taken again, over and over, while the router reports
// crosspoints as fast as the link takes them and outputs are destroyed and made again (router
// events for the port task): each round's task ends and a new one starts on the next connection,
// and the last one still takes crosspoints, also once the router was away for 10 s and back.
TEST_F(Swp08, PortRecordsRemovedAndMadeAgainWhileTrafficFlows) {
    swp08e_response_timeout = 600000;
    for (int o = 0; o < 16; o++)
        out(io_name(o).c_str());
    forget_output(); // the router events of outputs made before the reader are refused
    Listener l;
    std::string format = ":" + std::to_string(l.port());
    // The router's side: takes each new connection and writes crosspoints on it without pause,
    // reading away what the reader sends.
    std::atomic<bool> stop{false};
    std::atomic<int> connections{0};
    std::thread router_side([&] {
        int fd = -1;
        unsigned n = 0;
        while (!stop) {
            if (l.pending(0)) {
                if (fd >= 0)
                    close(fd);
                fd = l.accept_one(0);
                connections++;
            }
            if (fd < 0) {
                usleep(1000);
                continue;
            }
            Bytes burst;
            for (int k = 0; k < 8; k++, n++) {
                Bytes f = frame({0x03, 0x00, 0x00, static_cast<unsigned char>(n % 16),
                                 static_cast<unsigned char>(n % 7)});
                burst.insert(burst.end(), f.begin(), f.end());
            }
            if (send(fd, burst.data(), burst.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 &&
                errno != EAGAIN) {
                close(fd);
                fd = -1;
            }
            char sink[4096];
            while (fd >= 0 && recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
            }
            usleep(500);
        }
        if (fd >= 0)
            close(fd);
    });
    constexpr int ROUNDS = 25;
    for (int round = 0; round < ROUNDS; round++) {
        SCOPED_TRACE(round);
        int before = connections;
        ASSERT_TRUE(swp08e_setup(0, 0x7F000001, 0, 0, 0, format.c_str(), RM_SWP08E, vid_, TRUE));
        ASSERT_TRUE(wait_until([&] { return connections > before; }));
        // Outputs 12-15 go and come back while the task reports crosspoints on them.
        for (int o = 12; o < 16; o++) {
            MEMIDX gone = get_router_output_index(vid_, io_name(o).c_str(), NT_SECONDARY);
            router_output_destroy(vid_, gone);
            out(io_name(o).c_str());
        }
        usleep(static_cast<useconds_t>(10000 + (round % 5) * 10000));
        if (round + 1 < ROUNDS)
            swp08e_remove(0, vid_, TRUE);
    }
    MEMIDX o3 = get_router_output_index(vid_, "003[0]", NT_SECONDARY);
    ASSERT_NE(o3, NULL_MEMIDX);
    // The last reader is alive: output 3 follows the stream (sources 0-6 in turn).
    std::set<std::string> seen;
    wait_until([&] {
        seen.insert(carries(o3));
        return seen.size() >= 3;
    });
    EXPECT_GE(seen.size(), 3u);
    // The router restarts: away for a while (the record removed and made again meanwhile), then
    // back on its port with a crosspoint of its own, which the reader reads.
    const uint16_t port = l.port();
    far_end_outage(
        [&] {
            stop = true;
            router_side.join();
            l.close_all();
        },
        [&] {
            swp08e_remove(0, vid_, TRUE);
            EXPECT_TRUE(
                swp08e_setup(0, 0x7F000001, 0, 0, 0, format.c_str(), RM_SWP08E, vid_, TRUE));
            for (int o = 12; o < 16; o++) {
                router_output_destroy(
                    vid_, get_router_output_index(vid_, io_name(o).c_str(), NT_SECONDARY));
                out(io_name(o).c_str());
            }
            usleep(100000);
        },
        [] {});
    int back_fd = listen_on("127.0.0.1", port);
    ASSERT_GE(back_fd, 0);
    {
        Bytes nine = frame({0x03, 0x00, 0x00, 0x03, 0x09});
        TcpFarEndBack back(back_fd, nullptr, std::string(nine.begin(), nine.end()), 100);
        EXPECT_TRUE(wait_until([&] { return carries(o3) == "009[0]"; }, 30000))
            << carries(o3) << "; the reader said: " << back.heard();
    }
    swp08e_remove(0, vid_, TRUE);
    // Output control's own tasks are held here: its messages to them are skipped.
    EXPECT_EQ(unexpected_software_reports(reports()), "");
    EXPECT_FALSE(said("FATAL"));
}

} // namespace
