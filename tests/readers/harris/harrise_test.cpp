// The Harris Telnet reader against loopback listeners that play the router's terminal: the
// login dialogue and the poll cycle of both rows, the password setting kept out of the traces,
// first polls of new outputs, a router that stops answering or never shows its prompt, removal
// during the login, and its records churned while traffic flows.
#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "comm/serial/async.h"
#include "comm/tcp_peer.h"
#include "core/settings.h"
#include "core/zebarg.h"
#include "log/debugflags.h"
#include "readers/harris/harrise.h"
#include "readers/reader_env.h"
#include "readers/record_churn.h"

using namespace zeb_test;

namespace {

// The router's end of one connection: the commands the reader sends, CR included.
struct Terminal {
    int fd = -1;
    std::string pending;
    std::string next(int ms = 3000) {
        int64_t end = now_ms() + ms;
        for (;;) {
            size_t cr = pending.find('\r');
            if (cr != std::string::npos) {
                std::string m = pending.substr(0, cr + 1);
                pending.erase(0, cr + 1);
                return m;
            }
            if (now_ms() >= end)
                return "";
            pollfd pf = {fd, POLLIN, 0};
            if (poll(&pf, 1, 50) > 0) {
                char b[512];
                ssize_t n = recv(fd, b, sizeof b, 0);
                if (n <= 0)
                    return "";
                pending.append(b, static_cast<size_t>(n));
            }
        }
    }
    void say(const std::string &m) { send(fd, m.data(), m.size(), MSG_NOSIGNAL); }
    // The terminal's login as the router plays it; the commands the reader sent meanwhile.
    std::vector<std::string> log_in(const std::string &password = "quoxbernyft") {
        std::vector<std::string> got;
        say("Welcome to LEITCH Telnet\n\n");
        say(std::string("\xFF\xFB\x01", 3)); // a Telnet option request: thrown away
        say("login: ");
        got.push_back(next());
        say("password: ");
        got.push_back(next());
        if (got.back() != password + "\r")
            return got;
        say("***********\r\n>");
        got.push_back(next());
        say("\r\n>");
        got.push_back(next(2000));
        say("\r\n>");
        return got;
    }
    // Commands answered as a router does: polls with a status line for source, others with the
    // prompt; the first n.
    std::vector<std::string> serve(size_t n, const std::string &source = "1F", int ms = 12000) {
        std::vector<std::string> got;
        int64_t end = now_ms() + ms;
        while (got.size() < n && now_ms() < end) {
            std::string c = next(200);
            if (c.empty())
                continue;
            got.push_back(c);
            if (c.rfind("@ X", 0) == 0 && c[3] != ':')
                say("S:" + c.substr(4, c.size() - 5) + "," + source + "\r\n>");
            else
                say("\r\n>");
        }
        return got;
    }
};

std::string joined(const std::vector<std::string> &lines) {
    std::string t;
    for (const std::string &l : lines)
        t += l.substr(0, l.empty() ? 0 : l.size() - 1) + "|";
    return t;
}

class Harrise : public ReaderEnv {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_output_control(true));
        ASSERT_TRUE(harrise_register());
        ASSERT_TRUE(harrise_init());
        snprintf(harris_telnet_password, sizeof harris_telnet_password, "quoxbernyft");
        forget_output();
    }
    void TearDown() override {
        for (MEMIDX r : bound_)
            if (router_info_get(r, HARRISE_RINFO_PORT, nullptr))
                harrise_remove(0, r, TRUE);
        for (int fd : fds_)
            close(fd);
        debug_flag[75] = 0;
        RouterEnv::TearDown();
    }
    MEMIDX make_router(const char *name, WORD model,
                       const std::vector<const char *> &outputs = {"010[1]"}) {
        MEMIDX r = router(name);
        {
            router_lock lock;
            ROUTER *rec = router_record(r);
            rec->model = model;
            rec->flags = (rec->flags & ~RF_IMPLICIT) | RF_EXPLICIT;
        }
        router_register(0, r, TRUE, harrise_init_fnc);
        for (const char *o : outputs)
            create_router_output(r, o, NT_SECONDARY, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW,
                                 NULL_MEMIDX);
        return r;
    }
    // Sets r up for 127.0.0.1:port, with a backup 127.0.0.<backup> on the same port.
    void setup(MEMIDX r, WORD model, uint16_t port, int backup = 0) {
        bound_.push_back(r);
        std::string format = ":" + std::to_string(port) + ":" + std::to_string(port);
        DWORD b = backup ? 0x7F000000u | static_cast<DWORD>(backup) : 0;
        if (model == RM_HARRISE)
            EXPECT_TRUE(harrise_setup(0, 0x7F000001u, b, 0, 0, format.c_str(), model, r, TRUE));
        else
            EXPECT_TRUE(harrise_setup2(0, 0x7F000001u, b, 0, 0, format.c_str(), model, r, TRUE));
    }
    Terminal accept_on(int listen_fd, int ms = 5000) {
        Terminal t;
        t.fd = accept_within(listen_fd, ms);
        EXPECT_GE(t.fd, 0);
        fds_.push_back(t.fd);
        return t;
    }

    std::vector<MEMIDX> bound_;
    std::vector<int> fds_;
};

// The login: no answer to the greeting, the login name, the password, the echo consumed, then
// "T F" and "@ ?"; then per row six polls, "@ ?", "T F" and a poll again, and the status
// entered.
TEST_F(Harrise, BothRowsLogInAndPollInTheirForm) {
    Listener l48, l63;
    MEMIDX r48 = make_router("H48", RM_HARRISE);
    MEMIDX r63 = make_router("H63", RM_HARRIS2E);
    setup(r48, RM_HARRISE, l48.port());
    setup(r63, RM_HARRIS2E, l63.port());
    Terminal t48 = accept_on(l48.fd());
    Terminal t63 = accept_on(l63.fd());
    EXPECT_EQ(joined(t48.log_in()), "gjlgve|quoxbernyft|T F|@ ?|");
    EXPECT_EQ(joined(t63.log_in()), "gjlgve|quoxbernyft|T F|@ ?|");
    std::vector<std::string> c48, c63;
    std::thread other([&] { c63 = t63.serve(9); });
    c48 = t48.serve(9);
    other.join();
    EXPECT_EQ(joined(c48), "@ X^0A|@ X^0A|@ X^0A|@ X^0A|@ X^0A|@ X^0A|@ ?|T F|@ X^0A|");
    EXPECT_EQ(joined(c63), "@ X?0A|@ X?0A|@ X?0A|@ X?0A|@ X?0A|@ X?0A|@ ?|T F|@ X?0A|");
    EXPECT_EQ(carried(r48, "010[1]"), "031[1]");
    EXPECT_EQ(carried(r63, "010[1]"), "031[1]");
}

// The password is a setting; with the reader's traces on it appears in no log line.
TEST_F(Harrise, ThePasswordIsASettingAndNeverTraced) {
    snprintf(harris_telnet_password, sizeof harris_telnet_password, "Zq7-secret");
    debug_flag[75] = 1;
    Listener l;
    MEMIDX r = make_router("HP", RM_HARRISE);
    setup(r, RM_HARRISE, l.port());
    Terminal t = accept_on(l.fd());
    std::vector<std::string> got = t.log_in("Zq7-secret");
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[1], "Zq7-secret\r");
    t.serve(2);
    EXPECT_FALSE(said("Zq7-secret"));
    EXPECT_TRUE(said("gjlgve"));
}

// The arguments-file keyword sets the password; a value with a blank is refused and the one
// before stays; neither shows in what the unit writes.
TEST_F(Harrise, ThePasswordKeywordTakesPrintableValuesOnly) {
    struct Case {
        const char *line, *password;
        bool refused;
    } cases[] = {
        {"harris_password=Zq7-secret", "Zq7-secret", false},
        {"harris_password=two words", "Zq7-secret", true},
        {"harris_password=", "Zq7-secret", true},
        {"harris_password=xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", "Zq7-secret", true}, // 33 characters
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        forget_output();
        EXPECT_TRUE(zebarg_process(c.line));
        EXPECT_STREQ(harris_telnet_password, c.password);
        EXPECT_EQ(said("harris_password: 1 to 32 printable characters"), c.refused);
    }
    EXPECT_FALSE(said("Zq7-secret"));
}

// An output made in the model is polled at once, before the next cyclic command; a prompt
// without a status within the response time counts as an answer.
TEST_F(Harrise, NewOutputsArePolledAtOnce) {
    Listener l;
    MEMIDX r = make_router("HN", RM_HARRISE);
    setup(r, RM_HARRISE, l.port());
    Terminal t = accept_on(l.fd());
    t.log_in();
    ASSERT_EQ(t.serve(1), std::vector<std::string>{"@ X^0A\r"});
    create_router_output(r, "020[2]", NT_SECONDARY, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW,
                         NULL_MEMIDX);
    int64_t start = now_ms();
    std::string c = t.next(3000);
    EXPECT_EQ(c, "@ X^114\r");
    EXPECT_LT(now_ms() - start, 900);
    t.say(">"); // no status: still an answer
    std::string after = t.next(3000);
    EXPECT_FALSE(after.empty());
    EXPECT_FALSE(said("task reset"));
}

// An output made while the reader logs in, destroyed before its first poll and its index taken by
// a record of another router: that record is neither read through this router nor polled; the
// output made again is polled at once.
TEST_F(Harrise, AnOutputDestroyedBeforeItsFirstPollLeavesTheRecordAtItsIndexAlone) {
    Listener l;
    MEMIDX r = make_router("HD", RM_HARRISE);
    setup(r, RM_HARRISE, l.port());
    Terminal t = accept_on(l.fd());
    // Until its login is done the reader works off no event: this one waits meanwhile.
    MEMIDX made = create_router_output(r, "020[2]", NT_SECONDARY, OPT_SWITCH, CT_PREDEFINED,
                                       CM_CREATE_NEW, NULL_MEMIDX);
    ASSERT_NE(made, NULL_MEMIDX);
    router_output_destroy(r, made);
    MEMIDX taker = create_router_output(router("OTHER"), "021[2]", NT_SECONDARY, OPT_SWITCH,
                                        CT_PREDEFINED, CM_CREATE_NEW, NULL_MEMIDX);
    ASSERT_EQ(taker, made) << "the freed place is given out first";
    t.log_in();
    EXPECT_EQ(joined(t.serve(2)), "@ X^0A|@ X^0A|");
    EXPECT_FALSE(said("rtridx mismatch"));
    EXPECT_FALSE(said("harris bus non-numeric"));
    create_router_output(r, "020[2]", NT_SECONDARY, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW,
                         NULL_MEMIDX);
    EXPECT_EQ(t.next(3000), "@ X^114\r");
    EXPECT_FALSE(said("rtridx mismatch"));
}

// 5 s without an answer after a poll: the reader resets and logs in again on the other
// connection; a login that never shows the prompt gives up after 10 s the same way.
TEST_F(Harrise, SilenceOrAMissingPromptMovesToTheOtherConnection) {
    Listener main;
    int backup = listen_on("127.0.0.2", main.port());
    ASSERT_GE(backup, 0);
    fds_.push_back(backup);
    MEMIDX r = make_router("HS", RM_HARRISE);
    setup(r, RM_HARRISE, main.port(), 2);
    Terminal m = accept_on(main.fd());
    m.log_in();
    EXPECT_EQ(m.next(3000), "@ X^0A\r"); // unanswered from here on
    Terminal b = accept_on(backup, 9000);
    b.say("login: ");
    EXPECT_EQ(b.next(3000), "gjlgve\r");
    // The backup never shows its prompt: after 10 s the main connection is tried again.
    b.say("password: ");
    EXPECT_EQ(b.next(3000), "quoxbernyft\r");
    // Each reset after 5 s of trouble connects both again: the newest main connection logs in.
    std::string answer;
    int64_t end = now_ms() + 14000;
    while (answer.empty() && now_ms() < end) {
        int fd = accept_within(main.fd(), 500);
        if (fd < 0)
            continue;
        fds_.push_back(fd);
        m.fd = fd;
        m.pending.clear();
        m.say("login: ");
        answer = m.next(700);
    }
    EXPECT_EQ(answer, "gjlgve\r");
}

// New addresses handed over while polling are logged in at once, on the new main address.
TEST_F(Harrise, NewAddressesAreLoggedInAtOnce) {
    Listener first;
    int moved = listen_on("127.0.0.2", first.port());
    ASSERT_GE(moved, 0);
    fds_.push_back(moved);
    MEMIDX r = make_router("HA", RM_HARRISE);
    setup(r, RM_HARRISE, first.port());
    Terminal t = accept_on(first.fd());
    t.log_in();
    ASSERT_EQ(t.serve(1), std::vector<std::string>{"@ X^0A\r"});
    EXPECT_TRUE(harrise_setup(0, 0x7F000002u, 0, 0, 0, "", RM_HARRISE, r, TRUE));
    Terminal n = accept_on(moved, 3000);
    n.say("login: ");
    EXPECT_EQ(n.next(1500), "gjlgve\r");
}

// A ninth Telnet router warns naming it and keeps its stored record; the eight go on.
TEST_F(Harrise, ANinthRouterIsRefusedWithAWarning) {
    std::vector<MEMIDX> routers;
    for (int i = 0; i < 9; i++) {
        std::string name = "HT" + std::to_string(i);
        routers.push_back(make_router(name.c_str(), i % 2 ? RM_HARRIS2E : RM_HARRISE));
        bound_.push_back(routers.back());
        EXPECT_TRUE(harrise_setup(0, 0, 0, 0, 0, "", RM_HARRISE, routers.back(), TRUE));
    }
    EXPECT_TRUE(said("HRSE: no port record free for router HT8"));
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(router_info_get(routers[i], HARRISE_RINFO_PORT, nullptr), i + 1);
    EXPECT_EQ(router_info_get(routers[8], HARRISE_RINFO_PORT, nullptr), 0);
    EXPECT_TRUE(harrise_remove(0, routers[8], TRUE)); // owns nothing
    EXPECT_FALSE(said("FATAL"));
}

// Removal returns within about a second while the login waits for its prompt.
TEST_F(Harrise, RemovalReturnsPromptlyDuringTheLogin) {
    Listener l;
    MEMIDX r = make_router("HR", RM_HARRISE);
    setup(r, RM_HARRISE, l.port());
    Terminal t = accept_on(l.fd());
    t.say("login: ");
    EXPECT_EQ(t.next(), "gjlgve\r");
    int64_t start = now_ms();
    EXPECT_TRUE(harrise_remove(0, r, TRUE));
    EXPECT_LT(now_ms() - start, 1500);
    EXPECT_EQ(router_info_get(r, HARRISE_RINFO_PORT, nullptr), 0);
}

} // namespace

// The record removed and set up again and its outputs deleted and made again while a terminal
// logs every connection in and answers each poll; afterwards the last reader still applies one.
TEST_F(Harrise, RecordsRemovedAndMadeAgainWhileTrafficFlows) {
    Listener l;
    MEMIDX r = make_router("HX", RM_HARRISE, {"010[1]", "011[1]"});
    std::atomic<bool> stop{false};
    std::atomic<bool> final_source{false};
    std::atomic<bool> restarted{false}; // the router back after its outage answers 0x37 (55)
    int listen_fd = l.fd();
    auto terminal_loop = [&] {
        struct Peer {
            int fd;
            std::string pending;
        };
        std::vector<Peer> peers;
        unsigned n = 0;
        while (!stop) {
            int fd = accept_within(listen_fd, 1);
            if (fd >= 0) {
                peers.push_back({fd, ""});
                std::string hello = "Welcome to LEITCH Telnet\n\nlogin: ";
                send(fd, hello.data(), hello.size(), MSG_NOSIGNAL);
            }
            for (Peer &p : peers) {
                char b[4096];
                ssize_t got;
                while ((got = recv(p.fd, b, sizeof b, MSG_DONTWAIT)) > 0)
                    p.pending.append(b, static_cast<size_t>(got));
                size_t cr;
                while ((cr = p.pending.find('\r')) != std::string::npos) {
                    std::string c = p.pending.substr(0, cr);
                    p.pending.erase(0, cr + 1);
                    std::string answer = "\r\n>";
                    if (c == "gjlgve")
                        answer = "password: ";
                    else if (c == "quoxbernyft")
                        answer = "***********\r\n>";
                    else if (c.rfind("@ X^", 0) == 0)
                        answer = "S:" + c.substr(4) + "," +
                                 (restarted      ? "37"
                                  : final_source ? "4D"
                                                 : std::to_string(n++ % 9)) +
                                 "\r\n>";
                    send(p.fd, answer.data(), answer.size(), MSG_NOSIGNAL);
                }
            }
            usleep(1000);
        }
        for (Peer &p : peers)
            close(p.fd);
    };
    std::thread terminal(terminal_loop);
    constexpr int ROUNDS = 12;
    for (int round = 0; round < ROUNDS; round++) {
        SCOPED_TRACE(round);
        setup(r, RM_HARRISE, l.port());
        for (int twice = 0; twice < 2; twice++) {
            for (const char *name : {"010[1]", "011[1]"}) {
                MEMIDX o = get_router_output_index(r, name, NT_SECONDARY);
                router_output_destroy(r, o);
                create_router_output(r, name, NT_SECONDARY, OPT_SWITCH, CT_PREDEFINED,
                                     CM_CREATE_NEW, NULL_MEMIDX);
            }
            usleep(static_cast<useconds_t>(20000 + (round % 5) * 20000));
        }
        if (round + 1 < ROUNDS) {
            ASSERT_TRUE(harrise_remove(0, r, TRUE));
        }
    }
    final_source = true;
    EXPECT_TRUE(wait_until([&] { return carried(r, "010[1]") == "077[1]"; }, 10000));
    stop = true;
    terminal.join();
    // The router restarts: away for a while (the record removed and made again meanwhile), then
    // back on its port; the reader logs in again and reads its crosspoint.
    const uint16_t port = l.port();
    far_end_outage([&] { l.close_all(); },
                   [&] {
                       EXPECT_TRUE(harrise_remove(0, r, TRUE));
                       setup(r, RM_HARRISE, port);
                       for (const char *name : {"010[1]", "011[1]"}) {
                           router_output_destroy(r, get_router_output_index(r, name, NT_SECONDARY));
                           create_router_output(r, name, NT_SECONDARY, OPT_SWITCH, CT_PREDEFINED,
                                                CM_CREATE_NEW, NULL_MEMIDX);
                       }
                       usleep(100000);
                   },
                   [&] {
                       listen_fd = listen_on("127.0.0.1", port);
                       ASSERT_GE(listen_fd, 0);
                   });
    restarted = true;
    stop = false;
    terminal = std::thread(terminal_loop);
    EXPECT_TRUE(wait_until([&] { return carried(r, "010[1]") == "055[1]"; }, 30000))
        << carried(r, "010[1]");
    stop = true;
    terminal.join();
    close(listen_fd);
    EXPECT_EQ(unexpected_software_reports(reports()), "");
    EXPECT_FALSE(said("FATAL"));
}
