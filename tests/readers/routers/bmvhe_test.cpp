// The Videohub reader against a Videohub end on loopback: the greeting's blocks into the model,
// the requests and their cadence, takes, the main and backup links and their resets, ports,
// set-up again and routers beyond the slots; the line parser in-process on the ring.
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "readers/routers/bmvhe_env.h"
#include "readers/record_churn.h"

using namespace zeb_test;

namespace {

class Videohub : public VideohubEnv {
protected:
    static std::string block(const std::string &header, const std::string &lines) {
        return header + "\n" + lines + "\n";
    }
    // A Videohub's answer to a request: a routing block routing every output n from input n.
    static std::string routes(int count) {
        std::string lines;
        for (int n = 0; n < count; n++)
            lines += std::to_string(n) + " " + std::to_string(n) + "\n";
        return block("VIDEO OUTPUT ROUTING:", lines);
    }
    static int64_t since(std::chrono::steady_clock::time_point t) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - t)
            .count();
    }
};

// The parser alone, on a slot bound to VID without a task: bytes go through the ring as a read
// would put them there.
class VideohubParser : public Videohub {
protected:
    BMVH_PORT *bind() {
        BMVH_PORT *p = &bmvhe_port_ctrl[0];
        p->link.router_index = vid_;
        router_info_set(vid_, BMVHE_RINFO_PORT, 1);
        return p;
    }
    void TearDown() override {
        router_info_set(vid_, BMVHE_RINFO_PORT, 0);
        Videohub::TearDown();
    }
    static void feed(BMVH_PORT *p, const std::string &bytes) {
        size_t at = 0;
        for (int rounds = 0; rounds < 100000; rounds++) {
            at += tcplink_ring_store(&p->link, reinterpret_cast<const BYTE *>(bytes.data()) + at,
                                     static_cast<WORD>(std::min<size_t>(bytes.size() - at, 700)));
            DWORD bits = tcplink_examine(&p->link, __LINE__);
            if (at >= bytes.size() && !(bits & TCPLINK_RX_REMAINING))
                break;
        }
    }
};

TEST_F(Videohub, GreetingBlocksReachTheModel) {
    in("004[1]");
    out("004[1]");
    Listener l;
    ASSERT_TRUE(setup(vid_, 0x7F000001, 0, ":" + std::to_string(l.port())));
    out("006[1]");
    int fd = take_connection(l.fd());
    ASSERT_GE(fd, 0);
    size_t before = posts();
    say(fd, "PROTOCOL PREAMBLE:\nVersion: 2.8\n\n"
            "VIDEOHUB DEVICE:\nDevice present: true\nVideo inputs: 16\n5 7\n\n"
            "INPUT LABELS:\n3 Camera 4\n\n"
            "OUTPUT LABELS:\n3 Monitor 4\n\n"
            "VIDEO OUTPUT ROUTING:\n5 12\n\n");
    // The crosspoint shows before the reader has posted the calculation that follows it.
    ASSERT_TRUE(wait_until([&] { return carries("006[1]") == "013[1]" && posts() - before >= 1; }));
    EXPECT_EQ(label("004[1]"), "Camera 4/Camera 4");
    EXPECT_EQ(label("004[1]", true), "Monitor 4/Monitor 4");
    EXPECT_TRUE(has_input("013[1]"));
    EXPECT_FALSE(has_input("008[1]")); // the device block's "5 7" is no routing
    EXPECT_EQ(posts() - before, 1u);
}

// Each created output's routing and each created input's labels are asked for once, one per
// pass; then routing and output labels take turns a second apart, the second counted from the
// answer for the output asked for.
TEST_F(Videohub, RequestsForNewOutputsAndInputsThenTheRefreshInTurn) {
    Listener l;
    ASSERT_TRUE(setup(vid_, 0x7F000001, 0, ":" + std::to_string(l.port())));
    for (int n = 1; n <= 16; n++) {
        char name[16];
        snprintf(name, sizeof name, "%03d[1]", n);
        out(name);
    }
    int fd = take_connection(l.fd());
    ASSERT_GE(fd, 0);
    auto answer = [](const std::string &m) -> std::string {
        if (m == "VIDEO OUTPUT ROUTING:\n\n")
            return routes(16);
        if (m == "INPUT LABELS:\n\n")
            return block("INPUT LABELS:", "0 CAM 1\n");
        if (m == "OUTPUT LABELS:\n\n")
            return block("OUTPUT LABELS:", "0 MON 1\n");
        return "";
    };
    std::vector<std::string> messages = converse(
        fd, "\n\n", answer, [](const std::vector<std::string> &m) { return m.size() >= 32; });
    ASSERT_EQ(messages.size(), 32u);
    EXPECT_EQ(std::vector<std::string>(messages.begin(), messages.begin() + 16),
              std::vector<std::string>(16, "VIDEO OUTPUT ROUTING:\n\n"));
    EXPECT_EQ(std::vector<std::string>(messages.begin() + 16, messages.end()),
              std::vector<std::string>(16, "INPUT LABELS:\n\n"));
    EXPECT_EQ(carries("016[1]"), "016[1]");
    EXPECT_EQ(label("001[1]"), "CAM 1/CAM 1");
    // The refresh: alternately, a second apart, the second after a routing request counted from
    // the line of the output asked for. A routing request is answered at once by a line of an
    // output the router does not have, which ends the wait for an answer, and the line of the
    // output asked for follows late. The n-th request after that line comes at least n seconds
    // after it was sent: the test may read a request late, never early.
    std::vector<std::string> refresh;
    auto answered = std::chrono::steady_clock::now();
    int since_answer = -1; // requests read since the late line; -1 before the first
    while (refresh.size() < 4) {
        std::string m = next_message(fd, "\n\n", 3000);
        ASSERT_NE(m, "");
        if (since_answer >= 0) {
            since_answer++;
            EXPECT_GE(since(answered), 1000 * since_answer - 50) << refresh.size();
        }
        refresh.push_back(m);
        if (m != "VIDEO OUTPUT ROUTING:\n\n") {
            say(fd, answer(m));
            continue;
        }
        say(fd, block("VIDEO OUTPUT ROUTING:", "16 0\n"));
        usleep(300000);
        answered = std::chrono::steady_clock::now();
        since_answer = 0;
        say(fd, routes(16));
    }
    for (size_t i = 1; i < refresh.size(); i++)
        EXPECT_NE(refresh[i], refresh[i - 1]) << i;
    EXPECT_FALSE(said("BMVHE task reset"));
}

// A take of input 012[1] to controlled output 005[1] is the routing block "4 11"; the routing
// block after the Videohub's ACK is the reply. Takes naming port "000[1]" send nothing, and an
// output without a number is refused when created and never asked for.
TEST_F(Videohub, TakesAreRoutingBlocksOfNumberedOutputsAndInputs) {
    Listener l;
    int fd = -1;
    ASSERT_TRUE(setup(vid_, 0x7F000001, 0, ":" + std::to_string(l.port())));
    out("005[1]");
    out("007[1]");
    out("MON");
    in("012[1]");
    in("000[1]");
    fd = take_connection(l.fd());
    ASSERT_GE(fd, 0);
    // The Videohub's routing: output 4 and 6 from input 8 until a take changes them.
    std::map<int, int> routing = {{4, 8}, {6, 8}};
    auto answer = [&routing](const std::string &m) -> std::string {
        auto table = [&routing] {
            std::string lines;
            for (auto [o, i] : routing)
                lines += std::to_string(o) + " " + std::to_string(i) + "\n";
            return block("VIDEO OUTPUT ROUTING:", lines);
        };
        if (m == "VIDEO OUTPUT ROUTING:\n\n")
            return table();
        int o = 0, i = 0;
        if (sscanf(m.c_str(), "VIDEO OUTPUT ROUTING:\n%d %d\n", &o, &i) == 2) {
            routing[o] = i;
            return "ACK\n\n" + m;
        }
        if (m == "INPUT LABELS:\n\n")
            return block("INPUT LABELS:", "11 CAM 12\n");
        return m == "OUTPUT LABELS:\n\n" ? block("OUTPUT LABELS:", "4 MON 5\n") : "";
    };
    std::vector<std::string> start = converse(
        fd, "\n\n", answer, [](const std::vector<std::string> &m) { return m.size() >= 4; });
    EXPECT_TRUE(wait_until([&] { return said("bmvh bus non-numeric or missing level"); }));
    // Control set first to what the outputs carry, and read once at the next routing answer:
    // only a change of it asks for a take. The Videohub is answered all the while.
    ASSERT_TRUE(router_control_setup("VID", "005[1]", "sv(*RE,ROC_TAKE)009[1]"));
    ASSERT_TRUE(router_control_setup("VID", "007[1]", "sv(*RE,ROC_TAKE)009[1]"));
    converse(fd, "\n\n", answer, [&](const std::vector<std::string> &) {
        return evaluated("005[1]") && evaluated("007[1]");
    });
    ASSERT_TRUE(evaluated("005[1]") && evaluated("007[1]"));
    ASSERT_TRUE(router_control_setup("VID", "005[1]", "sv(*RE,ROC_TAKE)012[1]"));
    ASSERT_TRUE(router_control_setup("VID", "007[1]", "sv(*RE,ROC_TAKE)000[1]"));
    std::vector<std::string> messages = converse(
        fd, "\n\n", answer,
        [&](const std::vector<std::string> &m) {
            return std::count(m.begin(), m.end(), "VIDEO OUTPUT ROUTING:\n4 11\n\n") > 0 &&
                   carries("005[1]") == "012[1]";
        },
        5000);
    ASSERT_EQ(carries("005[1]"), "012[1]");
    // The rest of a few seconds: no take for 007[1], no request beyond routing and labels.
    std::vector<std::string> more = converse(
        fd, "\n\n", answer, [](const std::vector<std::string> &) { return false; }, 2500);
    messages.insert(messages.end(), more.begin(), more.end());
    for (const std::string &m : messages)
        EXPECT_TRUE(m == "VIDEO OUTPUT ROUTING:\n\n" || m == "OUTPUT LABELS:\n\n" ||
                    m == "INPUT LABELS:\n\n" || m == "VIDEO OUTPUT ROUTING:\n4 11\n\n")
            << m;
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "VIDEO OUTPUT ROUTING:\n4 11\n\n"), 1);
    EXPECT_EQ(carries("007[1]"), "009[1]");
    EXPECT_FALSE(said("BMVHE task reset"));
}

// A line that does not end holds a pass no longer than a second: requests still go out, and
// the bytes held are kept until the line ends.
TEST_F(Videohub, PartialLineKeepsNeitherThePassNorItsBytes) {
    in("004[1]");
    Listener l;
    ASSERT_TRUE(setup(vid_, 0x7F000001, 0, ":" + std::to_string(l.port())));
    out("001[1]");
    int fd = take_connection(l.fd());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(next_message(fd, "\n\n"), "VIDEO OUTPUT ROUTING:\n\n");
    say(fd, "INPUT LABELS:\n3 Cam");
    // Unanswered, the requests go on (with resets between them).
    for (int i = 0; i < 2; i++)
        EXPECT_NE(next_message(fd, "\n\n", 4000), "") << i;
    say(fd, "era 4\n\n");
    EXPECT_TRUE(wait_until([&] { return label("004[1]") == "Camera 4/Camera 4"; }));
}

// No answer within 250 ms of a request: the link moves to the backup address and back; after
// more than 5 s of resets both connections are dropped and made again.
TEST_F(Videohub, SilentVideohubIsLeftForTheBackupAndReconnected) {
    out("001[1]");
    uint16_t port = free_port();
    int main_fd = listen_on("127.0.0.1", port);
    int backup_fd = listen_on("127.0.0.2", port);
    ASSERT_GE(main_fd, 0);
    ASSERT_GE(backup_fd, 0);
    std::string format = ":" + std::to_string(port) + ":" + std::to_string(port);
    ASSERT_TRUE(setup(vid_, 0x7F000001, 0x7F000002, format));
    std::vector<std::pair<int, std::string>> conns;
    std::vector<std::string> order;
    int main_accepts = 0;
    wait_until(
        [&] {
            for (auto [lfd, name] : {std::pair{main_fd, "main"}, std::pair{backup_fd, "backup"}}) {
                int c = accept_within(lfd, 1);
                if (c >= 0) {
                    fds_.push_back(c);
                    conns.push_back({c, name});
                    main_accepts += lfd == main_fd;
                }
            }
            for (auto &[c, name] : conns) {
                std::string got = read_n(c, 4096, 2);
                if (got.find("\n\n") != std::string::npos &&
                    (order.empty() || order.back() != name))
                    order.push_back(name);
            }
            return order.size() >= 3 && main_accepts >= 2;
        },
        9000);
    ASSERT_GE(order.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 3),
              (std::vector<std::string>{"main", "backup", "main"}));
    EXPECT_GE(main_accepts, 2);
    close(main_fd);
    close(backup_fd);
}

TEST_F(Videohub, MainEqualToBackupIsOneLinkAndABackupAloneIsTheMain) {
    out("001[1]");
    uint16_t port = free_port();
    int one_fd = listen_on("127.0.0.1", port);
    int two_fd = listen_on("127.0.0.2", port);
    ASSERT_GE(one_fd, 0);
    ASSERT_GE(two_fd, 0);
    std::string format = ":" + std::to_string(port);
    ASSERT_TRUE(setup(vid_, 0x7F000001, 0x7F000001, format));
    int fd = take_connection(one_fd);
    ASSERT_GE(fd, 0);
    BMVH_PORT *p = hub(vid_);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->link.sock_main, p->link.sock_backup);
    // Silent: resets, but never to another address.
    usleep(1200000);
    EXPECT_FALSE(accept_within(two_fd, 0) >= 0);
    // The backup address alone.
    MEMIDX other = make_router("VID2");
    out("001[1]", other);
    ASSERT_TRUE(setup(other, 0, 0x7F000002, format));
    EXPECT_GE(take_connection(two_fd), 0);
    EXPECT_EQ(hub(other)->link.ip_addr1, 0x7F000002u);
    close(one_fd);
    close(two_fd);
}

// Ports: the format's two; with none, the router's port variables; else the Videohub's 9990,
// which the row gives as its default too.
TEST_F(Videohub, PortsComeFromTheFormatElseThePortVariablesElse9990) {
    MEMIDX a = make_router("VA"), b = make_router("VB"), c = make_router("VC");
    set_variable(0, VARTYPE_PUBLIC, "_BMVHP1:VB", "4000");
    set_variable(0, VARTYPE_PUBLIC, "_BMVHP2:VB", "4001");
    ASSERT_TRUE(setup(a, 0x7F000001, 0, ":9990:9991"));
    ASSERT_TRUE(setup(b, 0x7F000001, 0, ""));
    ASSERT_TRUE(setup(c, 0x7F000001, 0, "x"));
    EXPECT_EQ(hub(a)->link.ip_port[0], 9990u);
    EXPECT_EQ(hub(a)->link.ip_port[1], 9991u);
    EXPECT_EQ(hub(b)->link.ip_port[0], 4000u);
    EXPECT_EQ(hub(b)->link.ip_port[1], 4001u);
    EXPECT_EQ(hub(c)->link.ip_port[0], 9990u);
    EXPECT_EQ(hub(c)->link.ip_port[1], 9990u);
    EXPECT_EQ(comm_device_default_ipport(RM_BMVHE), 9990);
}

// Set up again: new addresses replace the connections at the task's next pass; addresses 0
// leave them.
TEST_F(Videohub, SetupAgainReplacesTheConnectionsUnlessBothAddressesAreZero) {
    out("001[1]");
    uint16_t port = free_port();
    int first = listen_on("127.0.0.1", port), second = listen_on("127.0.0.3", port);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    std::string format = ":" + std::to_string(port);
    ASSERT_TRUE(setup(vid_, 0x7F000001, 0, format));
    int a = take_connection(first);
    ASSERT_GE(a, 0);
    ASSERT_TRUE(setup(vid_, 0x7F000003, 0, format));
    EXPECT_GE(take_connection(second), 0);
    EXPECT_TRUE(peer_closed(a, 3000));
    ASSERT_TRUE(setup(vid_, 0, 0, format));
    usleep(600000);
    EXPECT_EQ(hub(vid_)->link.ip_addr1, 0x7F000003u);
    EXPECT_NE(hub(vid_)->link.sock_main, TCPLINK_NULL);
    close(first);
    close(second);
}

// A fifth router is refused with a warning naming it, and kept; the first four go on. Removing a
// router ends its task and closes its connection, also while its address is unreachable.
TEST_F(Videohub, FifthRouterIsRefusedAndRemovalEndsTheTask) {
    Listener l;
    std::string format = ":" + std::to_string(l.port());
    std::vector<MEMIDX> routers;
    for (int i = 0; i < 5; i++) {
        MEMIDX r = make_router(("R" + std::to_string(i)).c_str());
        routers.push_back(r);
        ASSERT_TRUE(setup(r, 0x7F000001, 0, format));
    }
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(router_info_get(routers[i], BMVHE_RINFO_PORT, nullptr), i + 1);
    EXPECT_EQ(router_info_get(routers[4], BMVHE_RINFO_PORT, nullptr), 0);
    EXPECT_TRUE(said("no slot free for router R4"));
    out("001[1]", routers[4]); // its event is reported and dropped
    EXPECT_TRUE(remove(routers[4]));
    EXPECT_TRUE(said("removal for router R4, which has no slot"));
    for (int i = 0; i < 4; i++)
        out("001[1]", routers[i]);
    std::vector<int> conns;
    for (int i = 0; i < 4; i++) {
        int fd = take_connection(l.fd());
        ASSERT_GE(fd, 0);
        conns.push_back(fd);
    }
    // The first router's connection is closed by its removal.
    ASSERT_TRUE(remove(routers[0]));
    EXPECT_EQ(router_info_get(routers[0], BMVHE_RINFO_PORT, nullptr), 0);
    EXPECT_TRUE(wait_until([&] {
        for (int fd : conns)
            if (peer_closed(fd, 0))
                return true;
        return false;
    }));
    // An unreachable one: nothing listens at its port.
    MEMIDX lost = make_router("LOST");
    ASSERT_TRUE(setup(lost, 0x7F000001, 0, ":" + std::to_string(free_port())));
    out("001[1]", lost);
    usleep(700000);
    auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(remove(lost));
    EXPECT_LT(since(started), 3000);
    EXPECT_EQ(router_info_get(lost, BMVHE_RINFO_PORT, nullptr), 0);
    EXPECT_FALSE(said("FATAL"));
}

// ---- The parser ----

TEST_F(VideohubParser, RoutingAndLabelLinesByBlock) {
    BMVH_PORT *p = bind();
    for (const char *o : {"004[1]", "006[1]", "1000[1]"})
        out(o);
    for (const char *i : {"004[1]", "005[1]"})
        in(i);
    struct CASE {
        const char *bytes;
        const char *name; // what is checked: ">out" its input, "=out" its label, "in" its label
        const char *expect;
    };
    const CASE cases[] = {
        {"VIDEO OUTPUT ROUTING:\n5 12\n\n", ">006[1]", "013[1]"},
        {"INPUT LABELS:\n3 Camera 4\n\n", "004[1]", "Camera 4/Camera 4"},
        {"OUTPUT LABELS:\n3 Monitor 4\n\n", "=004[1]", "Monitor 4/Monitor 4"},
        {"INPUT LABELS:\n4 ABCDEFGHIJKLMNOPQRSTUVWXY\n\n", "005[1]",
         "ABCDEFGHIJKLMNOPQRS/ABCDEFGHIJKLMNOPQRS"},
        {"INPUT LABELS:\n4 CAM 5    \n\n", "005[1]", "CAM 5/CAM 5"},
        {"INPUT LABELS:\n4\n4     \n\n", "005[1]", "CAM 5/CAM 5"},
        {"VIDEOHUB DEVICE:\n5 1\nVideo outputs: 16\n\nACK\n5 2\n\nVIDEO OUTPUT ROUTING:\n999 0\n\n",
         ">1000[1]", "001[1]"},
        {"VIDEO OUTPUT ROUTING:\r\n5 3\r\n\r\n", ">006[1]", "013[1]"},
        {"VIDEO OUTPUT ROUTING:\n5\nx y\n5 \n\n", ">006[1]", "013[1]"},
        {"\n\nVIDEO OUTPUT ROUTING:\n3 4\n\n", ">004[1]", "005[1]"},
    };
    for (const CASE &c : cases) {
        feed(p, c.bytes);
        std::string got = c.name[0] == '>'   ? carries(c.name + 1)
                          : c.name[0] == '=' ? label(c.name + 1, true)
                                             : label(c.name);
        EXPECT_EQ(got, c.expect) << c.bytes;
        EXPECT_EQ(p->rx_state, BMVHE_RXS_SOM) << c.bytes;
    }
    EXPECT_FALSE(has_input("003[1]")); // the device block's "5 2" was passed over
}

// Only a routing or a label line answers a request; a routing line without two numbers does not.
TEST_F(VideohubParser, LinesThatAnswerARequestEndTheWait) {
    BMVH_PORT *p = bind();
    out("006[1]");
    in("001[1]");
    struct CASE {
        const char *bytes;
        bool answers;
    };
    const CASE cases[] = {
        {"VIDEO OUTPUT ROUTING:\n5\n\n", false},
        {"VIDEO OUTPUT ROUTING:\nx y\n\n", false},
        {"ACK\n\n", false},
        {"INPUT LABELS:\n0\n\n", false},
        {"VIDEO OUTPUT ROUTING:\n77 1\n\n", true},
        {"INPUT LABELS:\n9 CAM 10\n\n", true},
        {"OUTPUT LABELS:\n5 MON\n\n", true},
        {"VIDEO OUTPUT ROUTING:\n5 0\n\n", true},
    };
    for (const CASE &c : cases) {
        p->response_timer = 250;
        feed(p, c.bytes);
        EXPECT_EQ(p->response_timer == 0, c.answers) << c.bytes;
    }
    // The routing line of the output asked for ends the request and restarts the refresh.
    p->request_type = BMVHE_RQT_OUTPUT;
    p->request_io = 6;
    p->request_timer = 10;
    feed(p, "VIDEO OUTPUT ROUTING:\n5 0\n\n");
    EXPECT_EQ(p->request_type, BMVHE_RQT_NULL);
    EXPECT_EQ(p->request_timer, BMVHE_TXTIME);
}

// 3900 bytes without a line end: a warning, what was held let go and the rest of that line
// passed over; the next block is read.
TEST_F(VideohubParser, OverlongLineIsDroppedWithAWarningAndTheNextBlockRead) {
    BMVH_PORT *p = bind();
    out("002[1]");
    feed(p, "VIDEO OUTPUT ROUTING:\n" + std::string(3900, '7'));
    EXPECT_LT(p->link.rx.bytes_in_buffer, 400);
    feed(p, "\n\nVIDEO OUTPUT ROUTING:\n1 2\n\n");
    EXPECT_EQ(carries("002[1]"), "003[1]");
    std::vector<std::string> r = reports();
    EXPECT_EQ(std::count_if(
                  r.begin(), r.end(),
                  [](const std::string &l) { return l.rfind("WARNING Buffer Overflow", 0) == 0; }),
              1);
    EXPECT_EQ(unexpected_software_reports(r), "");
}

} // namespace
