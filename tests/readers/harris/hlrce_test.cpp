// The Harris LRC reader against a loopback listener that speaks for the router: the poll cycle
// and its request texts, takes, the options, the parser and what reports and name replies do,
// messages split over reads, companion outputs, reconnection to the backup address, routers
// beyond its records, and its records churned while traffic flows.
#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "comm/serial/async.h"
#include "comm/tcp_peer.h"
#include "readers/harris/hlrce.h"
#include "readers/reader_env.h"
#include "readers/record_churn.h"

using namespace zeb_test;

namespace {

class Hlrce : public ReaderEnv {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_output_control(true));
        ASSERT_TRUE(hlrce_register());
        ASSERT_TRUE(hlrce_init());
        hlrc_options = {150, FALSE, FALSE, TRUE, TRUE, FALSE, FALSE, TRUE, IONLVL_DEFAULT};
        lr_ = make_router("LR");
        forget_output();
    }
    void TearDown() override {
        for (MEMIDX r : bound_)
            if (router_info_get(r, HLRCE_RINFO_PORT, nullptr))
                hlrce_remove(0, r, TRUE);
        for (int fd : fds_)
            close(fd);
        RouterEnv::TearDown();
    }
    MEMIDX make_router(const char *name) {
        MEMIDX r = router(name);
        {
            router_lock lock;
            ROUTER *rec = router_record(r);
            rec->model = RM_HLRCE;
            rec->flags = (rec->flags & ~RF_IMPLICIT) | RF_EXPLICIT;
        }
        router_register(0, r, TRUE, hlrce_init_fnc);
        return r;
    }
    // Sets r up for the router at 127.0.0.1:port (0: no address), backup 127.0.0.<backup>.
    bool setup(MEMIDX r, uint16_t port, int backup = 0, uint16_t backup_port = 0) {
        bound_.push_back(r);
        std::string format = ":" + std::to_string(port);
        if (backup_port)
            format += ":" + std::to_string(backup_port);
        return hlrce_setup(0, port ? 0x7F000001u : 0,
                           backup ? 0x7F000000u | static_cast<DWORD>(backup) : 0, 0, 0,
                           format.c_str(), RM_HLRCE, r, TRUE);
    }
    HLRC_PORT *record(MEMIDX r) {
        WORD word = router_info_get(r, HLRCE_RINFO_PORT, nullptr);
        return word ? &hlrce_port_ctrl[word - 1] : nullptr;
    }
    MEMIDX out(const char *secondary) {
        MEMIDX o = create_router_output(lr_, secondary, NT_SECONDARY, OPT_SWITCH, CT_PREDEFINED,
                                        CM_CREATE_NEW, NULL_MEMIDX);
        EXPECT_NE(o, NULL_MEMIDX) << secondary;
        return o;
    }
    MEMIDX in(const char *secondary) {
        MEMIDX i = create_router_input(lr_, secondary, NT_SECONDARY, CM_CREATE_NEW, NULL_MEMIDX);
        EXPECT_NE(i, NULL_MEMIDX) << secondary;
        return i;
    }
    std::string carries(const std::string &output) { return carried(lr_, output); }
    std::string input_label(const std::string &input) {
        MEMIDX i = get_router_input_index(lr_, input.c_str(), NT_SECONDARY);
        if (i == NULL_MEMIDX)
            return "?";
        router_lock lock;
        return router_input_record(i)->short_name;
    }
    std::string output_label(const std::string &output) {
        MEMIDX o = get_router_output_index(lr_, output.c_str(), NT_SECONDARY);
        if (o == NULL_MEMIDX)
            return "?";
        router_lock lock;
        return router_output_record(o)->short_name;
    }

    // The router's side of one connection: the messages the reader sends, terminator included.
    struct Router {
        int fd = -1;
        std::string pending;
        std::string next(int ms = 3000) {
            int64_t end = now_ms() + ms;
            for (;;) {
                size_t t = pending.find('\\');
                if (t != std::string::npos) {
                    std::string m = pending.substr(0, t + 1);
                    pending.erase(0, t + 1);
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
        // The first message that starts with prefix within ms ("" when none).
        std::string find(const std::string &prefix, int ms = 5000) {
            int64_t end = now_ms() + ms;
            while (now_ms() < end) {
                std::string m = next(200);
                if (m.rfind(prefix, 0) == 0)
                    return m;
            }
            return "";
        }
    };
    // Starts r against a listener and accepts its connection.
    Router connect(Listener &l, MEMIDX r = NULL_MEMIDX) {
        EXPECT_TRUE(setup(r == NULL_MEMIDX ? lr_ : r, l.port()));
        Router peer;
        peer.fd = l.accept_one(5000);
        EXPECT_GE(peer.fd, 0);
        fds_.push_back(peer.fd);
        return peer;
    }
    // The messages the reader sends for a time, each answered with "~DBCHANGE\" (a reply that
    // changes nothing).
    std::vector<std::string> gather(Router &peer, int ms) {
        std::vector<std::string> got;
        int64_t end = now_ms() + ms;
        while (now_ms() < end) {
            std::string m = peer.next(100);
            if (m.empty())
                continue;
            got.push_back(m);
            peer.say("~DBCHANGE\\");
        }
        return got;
    }
    static bool has(const std::vector<std::string> &v, const std::string &m) {
        return std::find(v.begin(), v.end(), m) != v.end();
    }
    DWORD parse(const std::string &m) {
        return hlrce_rx_message_process(record(lr_), reinterpret_cast<const BYTE *>(m.data()),
                                        static_cast<WORD>(m.size()));
    }
    void pool(const std::vector<const char *> &levels) {
        HLRC_PORT *p = record(lr_);
        p->level_put = 0;
        for (const char *l : levels)
            snprintf(p->level_pool[p->level_put++], sizeof p->level_pool[0], "%s", l);
    }
    static std::string value(const char *name) {
        char buffer[VARLENGTH + 1] = "";
        get_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, name, buffer, sizeof buffer);
        return buffer;
    }

    MEMIDX lr_ = NULL_MEMIDX;
    std::vector<MEMIDX> bound_;
    std::vector<int> fds_;
};

// The four-step cycle: the mode query, an output's crosspoint, a numeric input's name (a named
// input is never asked), a destination's name; and the level forms the options give.
TEST_F(Hlrce, PollCycleSendsTheRequestTexts) {
    struct Case {
        const char *options;
        const char *output;
        const char *crosspoint;
    } cases[] = {
        {"XptReqUsesLevel=off", "007[V]", "~XPOINT?D#{7}\\"},
        {"XptReqUsesLevel=on", "007[V]", "~XPOINT?D#{7.V}\\"},
        {"XptReqUsesLevel=on;ApplyLevelOffset=on", "7[2]", "~XPOINT?D#{7.1}\\"},
        {"XptReqUsesLevel=on;ApplyLevelOffset=on", "7[0]", "~XPOINT?D#{7.0}\\"},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options);
        hlrc_options = {150, FALSE, FALSE, TRUE, TRUE, FALSE, FALSE, TRUE, IONLVL_DEFAULT};
        hlrc_variable_hdlr(SV_HLRC_PARAM, c.options);
        std::string name = "LR" + std::to_string(n++);
        MEMIDX r = make_router(name.c_str());
        for (const char *o : {c.output})
            create_router_output(r, o, NT_SECONDARY, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW,
                                 NULL_MEMIDX);
        for (const char *i : {"012", "CAM1"})
            create_router_input(r, i, NT_SECONDARY, CM_CREATE_NEW, NULL_MEMIDX);
        Listener l;
        Router peer = connect(l, r);
        std::vector<std::string> got = gather(peer, 1500);
        hlrce_remove(0, r, TRUE);
        EXPECT_TRUE(has(got, "~CONNECTION:MODE${$}\\"));
        EXPECT_TRUE(has(got, c.crosspoint));
        EXPECT_TRUE(has(got, "~SRC?Q${NAME};I#{12}\\"));
        EXPECT_TRUE(has(got, "~DEST?Q${NAME};I#{7}\\"));
        for (const std::string &m : got)
            EXPECT_EQ(m.find("CAM1"), std::string::npos) << m;
    }
}

// A router that answers every message at once is polled at the start-up window's 40 ms at most,
// not asked again as soon as it answers.
TEST_F(Hlrce, ARouterThatAnswersAtOnceIsPolledAtTheIntervalNotFaster) {
    out("005");
    in("012");
    Listener l;
    Router peer = connect(l);
    gather(peer, 500); // the first queries of the new outputs and inputs
    size_t asked = gather(peer, 2000).size();
    EXPECT_LE(asked, 2000u / 40 + 5) << "messages in 2 s";
    EXPECT_GE(asked, 10u); // it does poll
}

// Takes by numbers and by names, with and without levels, the input's level in both fields;
// a name holding a frame byte is refused.
TEST_F(Hlrce, TakesGoOutInTheFormTheNamesAllow) {
    hlrc_variable_hdlr(SV_HLRC_PARAM, "NumericTakeUsesLevel=on;NamedTakeUsesLevel=on");
    out("005[V]");
    out("MON1[V]");
    out("005");
    MEMIDX mon2 = out("MON2");
    in("003[V]");
    in("CAM1");
    MEMIDX braced = in("CAM{2}");
    Listener l;
    Router peer = connect(l);
    // The router's crosspoints first, so that output control has something to differ from.
    peer.say("~XPOINT%D#{5.V};S#{9.V}\\~XPOINT!D${MON1.V};S${X}\\~XPOINT%D#{5};S#{9}\\"
             "~XPOINT!D${MON2};S${X}\\");
    ASSERT_TRUE(wait_until([&] { return carries("MON2") == "X"; }));
    struct Case {
        const char *output, *now, *report, *input, *sent;
    } cases[] = {
        {"005[V]", "009[V]", "~XPOINT%D#{5.V};S#{9.V}\\", "003[V]", "~XPOINT:S#{3.V};D#{5.V}\\"},
        {"MON1[V]", "X[V]", "~XPOINT!D${MON1.V};S${X}\\", "CAM1", "~XPOINT:S${CAM1.};D${MON1.}\\"},
        {"005", "009", "~XPOINT%D#{5};S#{9}\\", "CAM1", "~XPOINT:S${CAM1};D${005}\\"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sent);
        // Output control first agrees with the router, then wants another source.
        std::string agree = std::string("sv(*RE,ROC_TAKE)") + c.now;
        ASSERT_TRUE(router_control_setup("LR", c.output, agree.c_str()));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::string control = std::string("sv(*RE,ROC_TAKE)") + c.input;
        ASSERT_TRUE(router_control_setup("LR", c.output, control.c_str()));
        peer.say(c.report); // the router still reports its old source
        EXPECT_EQ(peer.find("~XPOINT:"), c.sent);
    }
    forget_output();
    hlrce_take_event(CTE_REQUEST, 0, lr_, mon2, 1, &braced, __FILE__, __LINE__);
    EXPECT_TRUE(said("hlrce take refused"));
    EXPECT_EQ(peer.find("~XPOINT:", 1000), "");
}

// The option values, clamped and compared without regard to case, and their read-backs.
TEST_F(Hlrce, OptionsAreReadAndWrittenBack) {
    struct Case {
        const char *text, *variable, *readback;
    } cases[] = {
        {"RxTimeout=5", "_READVAR_HLRC_RXTMO", "20"},
        {"RxTimeout=1000", "_READVAR_HLRC_RXTMO", "250"},
        {"rxtimeout=abc", "_READVAR_HLRC_RXTMO", "20"},
        {"TakeDirect=maybe", "_READVAR_TAKE_DIR", "off"},
        {"TakeDirect=ON;", "_READVAR_TAKE_DIR", "on"},
        {"IONameUsesLevel=DEFAULT", "_READVAR_HLRC_IONLVL", "default"},
        {"IONameUsesLevel=off;XptReqUsesLevel=on", "_READVAR_HLRC_XPTRQLVL", "on"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        hlrc_variable_hdlr(SV_HLRC_PARAM, c.text);
        EXPECT_EQ(value(c.variable), c.readback);
    }
    EXPECT_EQ(hlrc_options.io_name_uses_level, IONLVL_EXCLUDE);
    hlrc_variable_hdlr(SV_KFRAME_PARM, "RxTimeout=100");
    EXPECT_EQ(hlrc_options.rx_timeout, 20);
}

// Crosspoint reports by number and by name, on the pool's levels, with the level options.
TEST_F(Hlrce, CrosspointReportsEnterTheNamedOutputs) {
    struct Case {
        const char *options;
        std::vector<const char *> pool;
        const char *message;
        std::vector<std::pair<const char *, const char *>> carry;
    } cases[] = {
        {"", {}, "~XPOINT%D#{5};S#{3}\\", {{"005", "003"}, {"5", "003"}, {"005[V]", ""}}},
        {"",
         {"V"},
         "~XPOINT%D#{5};S#{3}\\",
         {{"005", "003"}, {"5", "003"}, {"005[V]", "003[V]"}, {"5[V]", "003[V]"}}},
        {"", {"V"}, "~XPOINT%D#{5.V};S#{3.V}\\", {{"005[V]", "003[V]"}, {"005", ""}}},
        {"IONameUsesLevel=off", {}, "~XPOINT%D#{5.V};S#{3.V}\\", {{"005", "003"}, {"5", "003"}}},
        {"ApplyLevelOffset=on", {}, "~XPOINT%D#{5.1};S#{3.1}\\", {{"005[2]", "003[2]"}}},
        {"", {"V"}, "~XPOINT!D${MON1};S${CAM1}\\", {{"MON1", "CAM1"}, {"MON1[V]", "CAM1[V]"}}},
        {"", {}, "~XPOINT%D#{5}\\", {{"005", "<NOXPT>"}, {"5", "<NOXPT>"}}},
        // Not reports: a query, a change, a lower-case keyword, a blank after a field letter.
        {"", {}, "~XPOINT?D#{5}\\", {{"005", ""}}},
        {"", {}, "~XPOINT:S#{3};D#{5}\\", {{"005", ""}}},
        {"", {}, "~xpoint%D#{5};S#{3}\\", {{"005", ""}}},
        {"", {}, "~XPOINT%D #{5};S#{3}\\", {{"005", ""}}},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        // A router of its own each time, with no crosspoint yet.
        hlrce_remove(0, lr_, TRUE);
        lr_ = make_router(("LR" + std::to_string(n++)).c_str());
        for (const char *o : {"005", "5", "005[V]", "5[V]", "005[2]", "MON1", "MON1[V]"})
            out(o);
        ASSERT_TRUE(setup(lr_, 0));
        hlrc_options = {150, FALSE, FALSE, TRUE, TRUE, FALSE, FALSE, TRUE, IONLVL_DEFAULT};
        if (c.options[0])
            hlrc_variable_hdlr(SV_HLRC_PARAM, c.options);
        pool(c.pool);
        parse(c.message);
        for (auto &[output, input] : c.carry)
            EXPECT_EQ(carries(output), input) << output;
    }
}

// Name replies label the inputs or outputs n and 00n (and the name on each pool level); a
// reply without a name clears them.
TEST_F(Hlrce, NameRepliesLabelInputsAndOutputs) {
    for (const char *i : {"12", "012", "CAM 12[V]"})
        in(i);
    for (const char *o : {"7", "007"})
        out(o);
    ASSERT_TRUE(setup(lr_, 0));
    pool({"V"});
    EXPECT_EQ(parse("~SRC%I#{12};N${CAM 12}\\") & HLRC_RXR_SNAME, HLRC_RXR_SNAME);
    EXPECT_EQ(input_label("12"), "CAM 12");
    EXPECT_EQ(input_label("012"), "CAM 12");
    EXPECT_EQ(input_label("CAM 12[V]"), "CAM 12");
    parse("~SRC%I#{12}\\");
    EXPECT_EQ(input_label("12"), "");
    EXPECT_EQ(input_label("012"), "");
    EXPECT_EQ(parse("~DEST%I#{7};NAME${MON 7}\\") & HLRC_RXR_DNAME, HLRC_RXR_DNAME);
    EXPECT_EQ(output_label("7"), "MON 7");
    EXPECT_EQ(output_label("007"), "MON 7");
}

// A message split over two reads is applied; an unsolicited report reaches the model.
TEST_F(Hlrce, AMessageSplitOverTwoReadsIsApplied) {
    out("MON1");
    Listener l;
    Router peer = connect(l);
    ASSERT_FALSE(peer.next().empty());
    peer.say("~XPOINT!D${MON1};");
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    peer.say("S${CAM1}\\");
    EXPECT_TRUE(wait_until([&] { return carries("MON1") == "CAM1"; }));
    // 4096 bytes without a terminator are dropped with a warning; what follows still works.
    peer.say("~XPOINT!D${MON1};S${" + std::string(4200, 'Z'));
    EXPECT_TRUE(wait_until([&] { return said("4096 bytes without a terminator"); }));
    peer.say("\\~XPOINT!D${MON1};S${CAM2}\\");
    EXPECT_TRUE(wait_until([&] { return carries("MON1") == "CAM2"; }));
}

// With V and A in the pool, a new named output gets its bare name and its other level as
// companions, each queued for a first query; a level too long for the pool is refused.
TEST_F(Hlrce, NewNamedOutputsGetCompanionsOnEveryPoolLevel) {
    Listener l;
    Router peer = connect(l);
    out("001[V]");
    out("001[A]");
    EXPECT_TRUE(wait_until(
        [&] { return __atomic_load_n(&record(lr_)->level_put, __ATOMIC_ACQUIRE) == 2; }));
    out("MON1[V]");
    EXPECT_TRUE(wait_until([&] {
        return get_router_output_index(lr_, "MON1", NT_SECONDARY) != NULL_MEMIDX &&
               get_router_output_index(lr_, "MON1[A]", NT_SECONDARY) != NULL_MEMIDX;
    }));
    std::string log;
    auto queried = [&](const char *q) { return log.find(q) != std::string::npos; };
    EXPECT_TRUE(wait_until([&] {
        log += RouterEnv::out();
        capture();
        return queried("query new bus MON1[] ") && queried("query new bus MON1[A] ") &&
               queried("query new bus MON1[V] ");
    })) << log;
    out("002[ABCDEFGHIJKLMNOP]");
    EXPECT_TRUE(wait_until([&] { return said("level name too long for the level pool"); }));
    EXPECT_EQ(__atomic_load_n(&record(lr_)->level_put, __ATOMIC_ACQUIRE), 2);
}

// A router that stops answering is reconnected after 5 s and the backup address carries the
// traffic; new addresses move the traffic to the new main at once; a ninth router warns naming
// it.
TEST_F(Hlrce, SilentRouterIsReconnectedOnTheBackup) {
    out("007[V]");
    Listener main;
    int backup_fd = listen_on("127.0.0.2", main.port());
    ASSERT_GE(backup_fd, 0);
    fds_.push_back(backup_fd);
    ASSERT_TRUE(setup(lr_, main.port(), 2, main.port()));
    Router m;
    m.fd = main.accept_one(5000);
    ASSERT_GE(m.fd, 0);
    fds_.push_back(m.fd);
    EXPECT_FALSE(m.find("~XPOINT?").empty()); // traffic on the main connection, unanswered
    Router b;
    b.fd = accept_within(backup_fd, 9000);
    ASSERT_GE(b.fd, 0);
    fds_.push_back(b.fd);
    EXPECT_FALSE(b.find("~XPOINT?", 3000).empty());

    // New addresses while polling: the new main connection carries the traffic at once.
    int third = listen_on("127.0.0.3", main.port());
    int fourth = listen_on("127.0.0.4", main.port());
    ASSERT_GE(third, 0);
    ASSERT_GE(fourth, 0);
    fds_.push_back(third);
    fds_.push_back(fourth);
    ASSERT_TRUE(hlrce_setup(0, 0x7F000003u, 0x7F000004u, 0, 0, "", RM_HLRCE, lr_, TRUE));
    Router n;
    n.fd = accept_within(third, 5000);
    ASSERT_GE(n.fd, 0);
    fds_.push_back(n.fd);
    EXPECT_FALSE(n.find("~XPOINT?", 3000).empty());

    std::vector<MEMIDX> more;
    for (int i = 0; i < 8; i++) {
        std::string name = "LR" + std::to_string(i);
        more.push_back(make_router(name.c_str()));
        EXPECT_TRUE(setup(more.back(), 0));
    }
    EXPECT_TRUE(said("HLRCE: no port record free for router LR7"));
    EXPECT_EQ(router_info_get(more.back(), HLRCE_RINFO_PORT, nullptr), 0);
    EXPECT_FALSE(said("FATAL"));
}

} // namespace

// The record removed and set up again and its outputs deleted and made again while the router
// streams crosspoint reports on every connection; afterwards the last reader still applies one.
TEST_F(Hlrce, RecordsRemovedAndMadeAgainWhileTrafficFlows) {
    for (const char *o : {"005", "MON1", "007[V]"})
        out(o);
    Listener l;
    std::atomic<bool> stop{false};
    std::thread router([&] {
        std::vector<int> peers;
        unsigned n = 0;
        while (!stop) {
            int fd = accept_within(l.fd(), 1);
            if (fd >= 0)
                peers.push_back(fd);
            std::string burst;
            for (int k = 0; k < 4; k++, n++)
                burst += "~XPOINT%D#{5};S#{" + std::to_string(n % 9) + "}\\~XPOINT!D${MON1};S${C" +
                         std::to_string(n % 5) + "}\\";
            for (int p : peers) {
                send(p, burst.data(), burst.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                char b[4096];
                while (recv(p, b, sizeof b, MSG_DONTWAIT) > 0) {
                }
            }
            usleep(1000);
        }
        for (int p : peers)
            close(p);
    });
    constexpr int ROUNDS = 15;
    for (int round = 0; round < ROUNDS; round++) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(setup(lr_, l.port()));
        for (int twice = 0; twice < 2; twice++) {
            for (const char *name : {"005", "MON1", "007[V]"}) {
                MEMIDX o = get_router_output_index(lr_, name, NT_SECONDARY);
                router_output_destroy(lr_, o);
                out(name);
            }
            usleep(static_cast<useconds_t>(10000 + (round % 5) * 10000));
        }
        if (round + 1 < ROUNDS) {
            ASSERT_TRUE(hlrce_remove(0, lr_, TRUE));
        }
    }
    EXPECT_TRUE(wait_until([&] { return carries("MON1").rfind("C", 0) == 0; }, 10000));
    stop = true;
    router.join();
    // The router restarts: away for a while (the record removed and made again meanwhile), then
    // back on its port with a crosspoint of its own, which the reader reads.
    const uint16_t port = l.port();
    far_end_outage([&] { l.close_all(); },
                   [&] {
                       EXPECT_TRUE(hlrce_remove(0, lr_, TRUE));
                       EXPECT_TRUE(setup(lr_, port));
                       for (const char *name : {"005", "MON1", "007[V]"}) {
                           router_output_destroy(lr_,
                                                 get_router_output_index(lr_, name, NT_SECONDARY));
                           out(name);
                       }
                       usleep(100000);
                   },
                   [] {});
    int back_fd = listen_on("127.0.0.1", port);
    ASSERT_GE(back_fd, 0);
    {
        TcpFarEndBack back(back_fd, nullptr, "~XPOINT!D${MON1};S${CAM55}\\", 100);
        EXPECT_TRUE(wait_until([&] { return carries("MON1") == "CAM55"; }, 30000))
            << carries("MON1") << "; the reader said: " << back.heard();
    }
    EXPECT_EQ(unexpected_software_reports(reports()), "");
    EXPECT_FALSE(said("FATAL"));
}
