// The K-Frame link against a switcher end on loopback that the test speaks for: the requests
// after a reset line by line, the map requests while the tables are incomplete, heartbeats, the
// response time-out that moves to the backup address, the ports from the format and the
// variables, the derivation reached over the wire, the push of source names, a fifth switcher.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "core/version.h"
#include "readers/gv/kframe_env.h"
#include "tally/trace.h"

using namespace zeb_test;

namespace {

class KframeLink : public KframeEnv {
protected:
    void SetUp() override {
        KframeEnv::SetUp();
        MySnprintf(ZEB_2200_model, sizeof ZEB_2200_model, "%s", "ZEB-8800");
    }
    // The lines of the next request envelope, from "<ETP>" to "</ETP>"; empty when none comes.
    std::vector<std::string> next_request(int fd, int ms = 3000) {
        std::vector<std::string> lines;
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < until) {
            std::string line = next_line(fd, 100);
            if (line.empty())
                continue;
            lines.push_back(line);
            if (line == "</ETP>")
                return lines;
        }
        return {};
    }
    static std::vector<std::string> request(const std::string &tag) {
        return {"<ETP>", "<" + tag + "/>", "</ETP>"};
    }
    static std::vector<std::string> authentication(const std::string &version = "2.0") {
        return {"<ETP>",
                "<Authentication-Request>",
                "<Protocol>GV Ethernet Tally</Protocol>",
                "<ProtocolVersion>" + version + "</ProtocolVersion>",
                "<AppName>ZEB-8800</AppName>",
                "<AppVersion>" + std::string(ZEB_short_version) + "</AppVersion>",
                "<Suite>All</Suite>",
                "</Authentication-Request>",
                "</ETP>"};
    }
};

using ms = std::chrono::milliseconds;
long since(std::chrono::steady_clock::time_point t) {
    return static_cast<long>(
        std::chrono::duration_cast<ms>(std::chrono::steady_clock::now() - t).count());
}

// After the reset: the authentication, then, while the tables are incomplete, the six map
// requests, then a heartbeat, a step a second.
TEST_F(KframeLink, AuthenticationThenMapsThenHeartbeat) {
    Listener l;
    int fd = connect_reader(l);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(next_request(fd), authentication());
    auto t = std::chrono::steady_clock::now();
    for (const char *m :
         {"Configuration-Request", "EngineeringSourceMap-Request", "LogicalSourceMap-Request",
          "VPEOutputMap-Request", "VPEInputMap-Request", "OutputTallyMap-Request"})
        EXPECT_EQ(next_request(fd), request(m)) << m;
    EXPECT_GE(since(t), 800);
    t = std::chrono::steady_clock::now();
    EXPECT_EQ(next_request(fd), request("Heartbeat-Request"));
    EXPECT_GE(since(t), 600);
    EXPECT_EQ(next_request(fd), authentication());
}

// A switcher that answers the maps gets heartbeats only, and the derivation reaches the model.
TEST_F(KframeLink, LoadedSwitcherIsDerivedAndKeptAliveByHeartbeats) {
    out("op.1");
    Listener l;
    int fd = connect_reader(l);
    ASSERT_GE(fd, 0);
    KframeScript s;
    EXPECT_EQ(next_request(fd), authentication());
    say(fd, s.authentication() + s.subscription());
    std::vector<std::string> maps;
    for (int i = 0; i < 6; i++) {
        std::vector<std::string> r = next_request(fd, 8000);
        ASSERT_EQ(r.size(), 3u);
        maps.push_back(r[1]);
    }
    ASSERT_EQ(maps.back(), "<OutputTallyMap-Request/>");
    say(fd, s.configuration() + s.engineering() + s.logical() + s.vpe_outputs() + s.vpe_inputs() +
                s.output_tally() + s.set_complete());
    ASSERT_TRUE(wait_until([&] { return carries("op.1") == "12"; }, 5000));
    EXPECT_EQ(carries("M1.PgmA"), "M1.Bkgd M1.Key1");
    // Complete tables: the next request is no map request.
    std::vector<std::string> r = next_request(fd, 8000);
    ASSERT_FALSE(r.empty());
    EXPECT_TRUE(r[1] == "<Heartbeat-Request/>" || r[1] == "<Authentication-Request>") << r[1];
    say(fd, etp("<Heartbeat/>\n"));
    // A change at the switcher with its set-complete.
    say(fd, etp("<OutputTally><Output OutNum=\"1\" Suite=\"1\" LogSrc=\"13\"/></OutputTally>\n") +
                s.set_complete());
    ASSERT_TRUE(wait_until([&] { return carries("op.1") == "13"; }, 5000));
}

// A switcher away for a while (its connection closed, a connection refused meanwhile) knows
// nothing of the reader once it is back: on the new connection the reader logs in before any
// other request and asks for every map again, so an output changed meanwhile is read.
TEST_F(KframeLink, ASwitcherBackFromAnOutageIsLoggedInToAndAskedForEveryMap) {
    out("op.1");
    uint16_t port = free_port();
    int listen_fd = listen_on("127.0.0.1", port);
    ASSERT_GE(listen_fd, 0);
    ASSERT_TRUE(setup(kf_, 0x7F000001, 0, ":" + std::to_string(port)));
    int fd = accept_within(listen_fd, 10000);
    ASSERT_GE(fd, 0);
    KframeScript s;
    auto loaded = [&](int c, const char *round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(next_request(c, 8000), authentication());
        say(c, s.authentication() + s.subscription());
        std::vector<std::string> maps;
        for (std::vector<std::string> r = next_request(c, 8000);
             r.size() == 3 && r[1] != "<OutputTallyMap-Request/>"; r = next_request(c, 8000))
            maps.push_back(r[1]);
        EXPECT_EQ(maps.size(), 5u);
        say(c, s.configuration() + s.engineering() + s.logical() + s.vpe_outputs() +
                   s.vpe_inputs() + s.output_tally() + s.set_complete());
    };
    loaded(fd, "first connection");
    ASSERT_TRUE(wait_until([&] { return carries("op.1") == "12"; }, 5000));
    close(fd);
    close(listen_fd);
    ASSERT_TRUE(wait_until([&] { return said("TXERR"); }, 15000)) << "no send failed meanwhile";
    s.outputs = "<Output OutNum=\"1\" Suite=\"1\" LogSrc=\"13\" Name=\"PGM\"/>\n";
    listen_fd = listen_on("127.0.0.1", port);
    ASSERT_GE(listen_fd, 0);
    int again = accept_within(listen_fd, 15000);
    ASSERT_GE(again, 0);
    fds_.push_back(again);
    loaded(again, "new connection");
    EXPECT_TRUE(wait_until([&] { return carries("op.1") == "13"; }, 5000)) << carries("op.1");
    close(listen_fd);
}

// A switcher that closes its connection, plainly or with a reset, and takes the next one at once
// has lost the reader's log-in as surely as one that was away: the first request on the new
// connection is the log-in, never a heartbeat, however soon the connection came back.
TEST_F(KframeLink, ASwitcherThatClosesAndAcceptsAtOnceIsLoggedInToFirst) {
    out("op.1");
    uint16_t port = free_port();
    int listen_fd = listen_on("127.0.0.1", port);
    ASSERT_GE(listen_fd, 0);
    ASSERT_TRUE(setup(kf_, 0x7F000001, 0, ":" + std::to_string(port)));
    // The next connection the reader sends on, and its first request; one it made and dropped
    // unused (its link's reset) is passed over.
    auto next_connection = [&](std::vector<std::string> *first) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < until) {
            int c = accept_within(listen_fd, 1000);
            if (c < 0)
                continue;
            fds_.push_back(c);
            pending_.clear();
            *first = next_request(c, 3000);
            if (!first->empty())
                return c;
        }
        return -1;
    };
    KframeScript s;
    auto loaded = [&](int c, const std::vector<std::string> &first) {
        EXPECT_EQ(first, authentication());
        say(c, s.authentication() + s.subscription());
        for (std::vector<std::string> r = next_request(c, 8000);
             r.size() == 3 && r[1] != "<OutputTallyMap-Request/>"; r = next_request(c, 8000)) {
        }
        say(c, s.configuration() + s.engineering() + s.logical() + s.vpe_outputs() +
                   s.vpe_inputs() + s.output_tally() + s.set_complete());
    };
    std::vector<std::string> first;
    int fd = next_connection(&first);
    ASSERT_GE(fd, 0);
    loaded(fd, first);
    ASSERT_TRUE(wait_until([&] { return carries("op.1") == "12"; }, 5000));
    int logsrc = 12;
    for (bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "closed with a reset" : "closed");
        // Logged in and loaded: heartbeats only, answered, so the connection is one the
        // reader holds as logged in when it goes.
        std::vector<std::string> r;
        for (int i = 0; i < 8 && (r.size() != 3 || r[1] != "<Heartbeat-Request/>"); i++)
            r = next_request(fd, 8000);
        ASSERT_EQ(r, request("Heartbeat-Request"));
        say(fd, etp("<Heartbeat/>\n"));
        if (reset) {
            struct linger hard = {1, 0};
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        }
        close(fd);
        fds_.erase(std::remove(fds_.begin(), fds_.end(), fd), fds_.end());
        logsrc = logsrc == 12 ? 13 : 12;
        s.outputs = "<Output OutNum=\"1\" Suite=\"1\" LogSrc=\"" + std::to_string(logsrc) +
                    "\" Name=\"PGM\"/>\n";
        fd = next_connection(&first);
        ASSERT_GE(fd, 0);
        loaded(fd, first);
        EXPECT_TRUE(wait_until([&] { return carries("op.1") == std::to_string(logsrc); }, 5000))
            << carries("op.1");
    }
    close(listen_fd);
}

// No answer within the time-out: the link moves to the backup address and back, authenticating
// on each.
TEST_F(KframeLink, SilentSwitcherIsLeftForTheBackupAddress) {
    kframe_variable_hdlr(SV_KFRAME_PARM, "RxTime=1000");
    uint16_t port = free_port();
    int main_fd = listen_on("127.0.0.1", port);
    int backup_fd = listen_on("127.0.0.2", port);
    ASSERT_GE(main_fd, 0);
    ASSERT_GE(backup_fd, 0);
    std::string format = ":" + std::to_string(port) + ":" + std::to_string(port);
    ASSERT_TRUE(setup(kf_, 0x7F000001, 0x7F000002, format));
    std::vector<std::pair<int, std::string>> conns;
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
                std::string got = read_n(c, 8192, 2);
                if (got.find("<Authentication-Request>") != std::string::npos &&
                    (order.empty() || order.back() != name))
                    order.push_back(name);
            }
            return order.size() >= 3;
        },
        15000);
    EXPECT_EQ(order, (std::vector<std::string>{"main", "backup", "main"}));
    close(main_fd);
    close(backup_fd);
}

TEST_F(KframeLink, PortsFromTheFormatAndTheVariables) {
    ASSERT_TRUE(setup(kf_, 0x7F000001, 0x7F000002, ":3000:3001"));
    KFRM_PORT *p = record(kf_);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->link.ip_port[0], 3000u);
    EXPECT_EQ(p->link.ip_port[1], 3001u);
    set_variable(0, VARTYPE_PUBLIC, "_KFRMP1:KF", "4000");
    set_variable(0, VARTYPE_PUBLIC, "_KFRMP2:KF", "4001");
    ASSERT_TRUE(setup(kf_, 0x7F000001, 0x7F000002, ":3000:3001"));
    EXPECT_EQ(p->link.ip_port[0], 4000u);
    EXPECT_EQ(p->link.ip_port[1], 4001u);
}

// A backup equal to the main address opens one socket, which serves as both.
TEST_F(KframeLink, BackupEqualToMainIsOneSocket) {
    Listener l;
    ASSERT_TRUE(setup(kf_, 0x7F000001, 0x7F000001, ":" + std::to_string(l.port())));
    KFRM_PORT *p = record(kf_);
    // The sockets are the task's: read under the lock it changes them under.
    WORD main = TCPLINK_NULL, backup = TCPLINK_NULL, current = TCPLINK_NULL;
    ASSERT_TRUE(wait_until(
        [&] {
            EnterCriticalSection(&p->link.cs_port);
            main = p->link.sock_main;
            backup = p->link.sock_backup;
            current = p->link.sock_current;
            LeaveCriticalSection(&p->link.cs_port);
            return main != TCPLINK_NULL;
        },
        3000));
    EXPECT_EQ(backup, main);
    EXPECT_EQ(current, main);
}

// A fifth switcher gets no record beyond the table: refused with a warning, the four go on.
TEST_F(KframeLink, FifthSwitcherIsRefused) {
    std::vector<MEMIDX> routers = {kf_};
    for (const char *n : {"KF2", "KF3", "KF4", "KF5"})
        routers.push_back(make_router(n));
    for (MEMIDX r : routers)
        EXPECT_TRUE(setup(r, 0, 0, ""));
    for (size_t i = 0; i < 4; i++)
        EXPECT_NE(record(routers[i]), nullptr) << i;
    EXPECT_EQ(record(routers[4]), nullptr);
    EXPECT_TRUE(said("no port record free for router KF5"));
    EXPECT_TRUE(kframe_remove(0, routers[4], TRUE));
}

// A router event for a router without a K-Frame port is a warning, not a stop.
TEST_F(KframeLink, EventForARouterWithoutPortIsDropped) {
    MEMIDX other = router("OTHER");
    EXPECT_FALSE(kframe_init_fnc(0, other, 0, OUTEVT_CREATE));
    EXPECT_TRUE(said("K-frame I/O referenced before port set up"));
}

// The names a source traces to differ from the panel name the switcher holds: an LSet message
// with the short name only, and a name that holds XML's own characters is escaped.
TEST_F(KframeLink, SourceNamesArePushedEscaped) {
    ASSERT_TRUE(trace_init());
    KFRM_PORT *p = bind();
    KframeScript s;
    s.logsrc = "<LogSrc ID=\"5\" Type=\"Def\"><VSrc>7</VSrc><Name>Camera 5</Name>"
               "<Panel>OLD</Panel><Menu>Camera 5</Menu></LogSrc>\n";
    feed(p, s.load());
    // Input "5" fed by a signal from an output of another router that carries "CAM5"; the
    // stored menu name equals the traced long name, so only the panel name goes out.
    MEMIDX src = router("SRC");
    {
        router_lock lock;
        ROUTER *rec = router_record(src);
        rec->flags = (rec->flags & ~RF_IMPLICIT) | RF_EXPLICIT;
        rec->model = RM_ENCOREA; // a real router: its signals are followed
    }
    MEMIDX o = create_router_output(src, "OUT", NT_SECONDARY, OPT_SWITCH, CT_PREDEFINED,
                                    CM_CREATE_NEW, NULL_MEMIDX);
    MEMIDX i = in("5");
    signal_connect_by_index("SRC.OUT", src, o, i);
    MEMIDX cam = create_router_input(src, "C5", NT_SECONDARY, CM_CREATE_NEW, NULL_MEMIDX);
    set_router_input_label_conditionally(cam, "CAM5", 4, "Camera 5", 8);
    router_update3(src, o, SX_ON, SX_SWITCH, 1, &cam);
    kframe_variable_hdlr(SV_KFRAME_PARM, "SourcePush=1");
    char buffer[KFTX_BUFFER_LENGTH];
    WORD first = 5;
    WORD n = kframe_send_source_names(p, &first, 5, buffer, 256);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(buffer, n),
              "<ECP><LSet Suite=\"1\"><LSrc ID=\"5\"><P>CAM5</P></LSrc>\n</LSet>\n</ECP>\n");
    set_router_input_label_conditionally(cam, "A<&\"", 4, "Camera 5", 8);
    first = 5;
    n = kframe_send_source_names(p, &first, 5, buffer, 256);
    EXPECT_EQ(std::string(buffer, n), "<ECP><LSet Suite=\"1\"><LSrc ID=\"5\"><P>A&lt;&amp;&quot;"
                                      "</P></LSrc>\n</LSet>\n</ECP>\n");
}

// Messages stay within 256 bytes: the entry that does not fit opens the next message.
TEST_F(KframeLink, LongNamesSplitIntoMessagesOf256Bytes) {
    ASSERT_TRUE(trace_init());
    KFRM_PORT *p = bind();
    KframeScript s;
    s.logsrc = "<LogSrc ID=\"5\"><VSrc>7</VSrc><Panel>OLD</Panel></LogSrc>\n"
               "<LogSrc ID=\"6\"><VSrc>7</VSrc><Panel>OLD</Panel></LogSrc>\n";
    feed(p, s.load());
    MEMIDX src = router("SRC");
    {
        router_lock lock;
        ROUTER *rec = router_record(src);
        rec->flags = (rec->flags & ~RF_IMPLICIT) | RF_EXPLICIT;
        rec->model = RM_ENCOREA;
    }
    const std::string long_name(70, 'L'), short_name(60, 'S');
    for (const char *n : {"5", "6"}) {
        std::string out_name = std::string("OUT") + n;
        MEMIDX o = create_router_output(src, out_name.c_str(), NT_SECONDARY, OPT_SWITCH,
                                        CT_PREDEFINED, CM_CREATE_NEW, NULL_MEMIDX);
        signal_connect_by_index(("SRC." + out_name).c_str(), src, o, in(n));
        MEMIDX c = create_router_input(src, (std::string("C") + n).c_str(), NT_SECONDARY,
                                       CM_CREATE_NEW, NULL_MEMIDX);
        set_router_input_label_conditionally(
            c, short_name.c_str(), static_cast<WORD>(short_name.size()), long_name.c_str(),
            static_cast<WORD>(long_name.size()));
        router_update3(src, o, SX_ON, SX_SWITCH, 1, &c);
    }
    kframe_variable_hdlr(SV_KFRAME_PARM, "SourcePush=1");
    char buffer[KFTX_BUFFER_LENGTH];
    WORD first = 5;
    std::vector<std::string> messages;
    for (WORD n; first && (n = kframe_send_source_names(p, &first, 6, buffer, 256)) > 0;)
        messages.emplace_back(buffer, n);
    ASSERT_EQ(messages.size(), 2u);
    for (const std::string &m : messages) {
        EXPECT_LE(m.size(), 255u);
        EXPECT_EQ(m.rfind("<ECP><LSet Suite=\"1\">", 0), 0u) << m;
        EXPECT_NE(m.find("</LSet>\n</ECP>\n"), std::string::npos) << m;
    }
    EXPECT_NE(messages[0].find("<LSrc ID=\"5\"><M>" + long_name + "</M><P>" + short_name + "</P>"),
              std::string::npos);
    EXPECT_NE(messages[1].find("<LSrc ID=\"6\">"), std::string::npos);
}

// A switcher that stops inside an element holds the task only until the time-out: requests go
// on.
TEST_F(KframeLink, ElementLeftOpenDoesNotHoldTheTask) {
    kframe_variable_hdlr(SV_KFRAME_PARM, "RxTime=1000");
    Listener l;
    int fd = connect_reader(l);
    ASSERT_GE(fd, 0);
    KframeScript s;
    ASSERT_EQ(next_request(fd).size(), 9u);
    say(fd, s.authentication() + "<ETP>\n<Configuration>\n<Type>Full</Type>\n");
    // The call that reads the open element ends a second after its last byte; the next steps
    // come (5 s after the messages that did arrive, then a second apart).
    std::vector<std::string> r = next_request(fd, 9000);
    EXPECT_FALSE(r.empty());
    r = next_request(fd, 4000);
    EXPECT_FALSE(r.empty());
}

// The event counters and information lines, as the debug pages print them.
TEST_F(KframeLink, EventAndInformationDumps) {
    KFRM_PORT *p = bind();
    kframe_event_clear();
    feed(p, KframeScript().load());
    kframe_event_dump();
    kframe_info_dump();
    EXPECT_TRUE(said("Kframe events (non-zero)"));
    EXPECT_TRUE(said("0x22 ")); // the set-complete that counted
    EXPECT_TRUE(said("Protocol: GV Ethernet Tally"));
    EXPECT_TRUE(said("Complete/incomplete tables:"));
    kframe_event_clear();
    EXPECT_EQ(kframe_event[34], 0);
}

} // namespace
