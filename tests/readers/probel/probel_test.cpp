// The Pro-Bel serial readers against the far end of a pty: the GRP framing both ways with its
// acknowledgements and retransmission, polling of the configured outputs, tallies and connected
// reports into the router model, takes and their confirmation, options, and the GSP dialect.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cfg/cfgstore.h"
#include "comm/ports.h"
#include "comm/serial/async.h"
#include "comm/tcp_peer.h"
#include "core/comled.h"
#include "exec/message.h"
#include "exec/startup.h"
#include "net/net.h"
#include "peers/fake_peer.h"
#include "readers/probel/probel.h"
#include "readers/reader_env.h"
#include "readers/record_churn.h"
#include "router/bind.h"
#include "router/lists.h"
#include "router/names.h"
#include "router/roc.h"
#include "router/router_env.h"
#include "router/take.h"
#include "router/xpt.h"
#include "support/pty.h"
#include "support/xover_env.h"
#include "var/named.h"
#include "var/sysvar.h"

namespace zeb_test {

class ProbelEnv : public ReaderEnv {
protected:
    static constexpr LPORT PORT = 3;

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_output_control());
        ASSERT_TRUE(probelGRP_register());
        ASSERT_TRUE(probelGSP_register());
        ASSERT_TRUE(probelGRP_init());
        ASSERT_TRUE(probelGSP_init());
        char path[256] = "";
        ASSERT_TRUE(comasync_port_path(PORT, path, sizeof path));
        ASSERT_TRUE(pty_.open_at("", path));
        qz_ = make_router("PB");
        forget_output();
    }
    void TearDown() override {
        for (auto &[port, router] : bound_) {
            probelGRP_remove(port, router, TRUE);
            probelGSP_remove(port, router, TRUE);
        }
        RouterEnv::TearDown();
    }

    // A router of row 25, as a "DR" record makes it, registered on port's physical port.
    MEMIDX make_router(const char *name, LPORT port = PORT) {
        MEMIDX r = router(name);
        {
            router_lock lock;
            ROUTER *rec = router_record(r);
            rec->model = model_;
            rec->flags = (rec->flags & ~RF_IMPLICIT) | RF_EXPLICIT;
        }
        router_register(get_physical_port(model_, port), r, TRUE, null_init_fnc);
        return r;
    }
    bool setup(MEMIDX r, LPORT port = PORT, BOOL first = TRUE) {
        bound_.push_back({port, r});
        return model_ == RM_PROBELGSP ? probelGSP_setup(port, 0, 0, 0, 0, "", model_, r, first)
                                      : probelGRP_setup(port, 0, 0, 0, 0, "", model_, r, first);
    }
    MEMIDX out(const char *secondary, MEMIDX r = NULL_MEMIDX) {
        MEMIDX o = create_router_output(r == NULL_MEMIDX ? qz_ : r, secondary, NT_SECONDARY,
                                        OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, NULL_MEMIDX);
        EXPECT_NE(o, NULL_MEMIDX) << secondary;
        return o;
    }
    MEMIDX in(const char *secondary) {
        MEMIDX i = create_router_input(qz_, secondary, NT_SECONDARY, CM_CREATE_NEW, NULL_MEMIDX);
        EXPECT_NE(i, NULL_MEMIDX) << secondary;
        return i;
    }
    // The inputs an output carries, by their names ("?" when the output does not exist).
    std::string carries(const std::string &output) { return carried(qz_, output); }
    // An input's short label ("?" when the input does not exist).
    std::string label(const std::string &input) {
        MEMIDX i = get_router_input_index(qz_, input.c_str(), NT_SECONDARY);
        if (i == NULL_MEMIDX)
            return "?";
        router_lock lock;
        return router_input_record(i)->short_name;
    }

    bool say(const std::string &hex) {
        std::vector<unsigned char> b = zeb_peer::parse_hex(hex.c_str());
        return pty_.write(std::string(b.begin(), b.end()));
    }
    // Reads the line for ms and answers every GRP frame it completes with DLE ACK (when ack);
    // the bytes read, in hex.
    std::string heard(int ms, bool ack = true) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < until) {
            std::string got = pty_.read(1, 50);
            for (unsigned char c : got) {
                char t[4];
                snprintf(t, sizeof t, "%02X ", c);
                hex_ += t;
                if (ack && prev_ == 0x10 && c == 0x03)
                    say("10 06");
                prev_ = prev_ == 0x10 && c == 0x10 ? 0 : c;
            }
        }
        return hex_;
    }
    // Reads until text appears in what was heard; whether it did within ms.
    bool hear(const std::string &text, int ms = 5000, bool ack = true) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (heard(50, ack).find(text) == std::string::npos)
            if (std::chrono::steady_clock::now() >= until)
                return false;
        return true;
    }
    // Waits until done holds while the line is read and every frame the reader sends is
    // acknowledged, as a router does at once: frames received while the reader's own message
    // is unacknowledged wait in its ring until it is, or until it is given up five sends later.
    bool acked_until(const std::function<bool()> &done, int ms = 10000) {
        return wait_until(
            [&] {
                heard(20);
                return done();
            },
            ms);
    }
    size_t times(const std::string &text) {
        size_t n = 0;
        for (size_t at = hex_.find(text); at != std::string::npos; at = hex_.find(text, at + 1))
            n++;
        return n;
    }

    WORD model_ = RM_PROBSYS3A;
    PtyPair pty_;
    std::string hex_;
    unsigned char prev_ = 0;
    std::string pending_;
    MEMIDX qz_ = NULL_MEMIDX;
    std::vector<std::pair<LPORT, MEMIDX>> bound_;
};

} // namespace zeb_test

using namespace zeb_test;

namespace {

class Probel : public ProbelEnv {
protected:
    // A field of the port's record as the reader's threads leave it, read under the port lock.
    template <typename F> static auto locked(F read) {
        PROBEL_PORT *p = probel_port_of(&probelGRP_driver, PORT);
        EnterCriticalSection(&p->cs);
        auto v = read(p);
        LeaveCriticalSection(&p->cs);
        return v;
    }
    static int takes_pending() {
        return locked([](PROBEL_PORT *p) { return static_cast<int>(p->take_count); });
    }
    // Output control's take for output. A link busy with an interrogate sends nothing, so it is
    // asked again, the line read and acknowledged meanwhile, until the take is pending.
    bool take_sent(const char *output, const MEMIDX *list) {
        MEMIDX o = get_router_output_index(qz_, output, NT_SECONDARY);
        int before = takes_pending();
        return wait_until([&] {
            probelGRP_take_event(CTE_REQUEST, PORT, qz_, o, 1, list, __FILE__, __LINE__);
            heard(20);
            return takes_pending() > before;
        });
    }
    void setup_with(const std::vector<const char *> &outputs) {
        ResetEvent(cfg_setup_wait_ctrl[1]);
        ASSERT_TRUE(setup(qz_));
        for (const char *o : outputs)
            out(o);
        SetEvent(cfg_setup_wait_ctrl[1]);
    }
};

// System 3 offsets: outputs 001[1]-003[1] are interrogated in turn as destinations 0-2 with
// matrix/level 0, each frame acknowledged; the cycle then slows to 500 ms.
TEST_F(Probel, PollsTheOutputsInTurnAndSlowsAfterTheFirstCycle) {
    setup_with({"001[1]", "002[1]", "003[1]"});
    ASSERT_TRUE(hear("10 02 01 00 00 00 04 FB 10 03"));
    ASSERT_TRUE(hear("10 02 01 00 00 01 04 FA 10 03"));
    ASSERT_TRUE(hear("10 02 01 00 00 02 04 F9 10 03"));
    ASSERT_TRUE(
        wait_until([&] { return locked([](PROBEL_PORT *p) { return p->tx_period; }) == 500; }));
}

// A tally is acknowledged and sets both the tagged and the plain output, the input made.
TEST_F(Probel, TallyIsAcknowledgedAndSetsTaggedAndPlainOutputs) {
    setup_with({"005[1]", "005"});
    ASSERT_TRUE(say("10 02 03 00 00 04 09 05 EB 10 03"));
    ASSERT_TRUE(hear("10 06", 3000, false));
    ASSERT_TRUE(acked_until([&] { return carries("005[1]") == "010[1]"; }));
    EXPECT_TRUE(acked_until([&] { return carries("005") == "010"; }));
    // Not configured: nothing made.
    ASSERT_TRUE(say("10 02 03 00 00 07 0C 05 E5 10 03"));
    ASSERT_TRUE(say("10 02 03 00 00 04 02 05 F2 10 03"));
    ASSERT_TRUE(acked_until([&] { return carries("005[1]") == "003[1]"; }));
    EXPECT_EQ(get_router_input_index(qz_, "013[1]", NT_SECONDARY), NULL_MEMIDX);
}

// A count that does not match is refused with DLE NAK and the next good frame is read; a
// doubled DLE inside stores one 0x10.
TEST_F(Probel, BadFramesAreRefusedAndDoubledDleIsOneByte) {
    setup_with({"005[1]"});
    ASSERT_TRUE(say("10 02 03 00 00 04 05 EF 10 03"));
    ASSERT_TRUE(hear("10 15", 3000, false));
    // Source 0x10 = 16, shown 017[1]; checksum 3+4+16+5 = 28 -> E4.
    ASSERT_TRUE(say("10 02 03 00 00 04 10 10 05 E4 10 03"));
    ASSERT_TRUE(acked_until([&] { return carries("005[1]") == "017[1]"; }));
    // A wrong checksum is refused too.
    size_t refused = times("10 15");
    ASSERT_TRUE(say("10 02 03 00 00 04 09 05 EC 10 03"));
    EXPECT_TRUE(acked_until([&] { return times("10 15") > refused; }));
    EXPECT_EQ(carries("005[1]"), "017[1]");
    // Destination 1023 decodes; the multiplier's top bits give more and are ignored.
    out("1024[1]");
    ASSERT_TRUE(say("10 02 03 00 70 7F 01 05 08 10 03"));
    EXPECT_TRUE(acked_until([&] { return carries("1024[1]") == "002[1]"; }));
}

// An unacknowledged interrogate goes five times, a second apart, then is given up. Its output
// is deleted once the first send is heard, so that nothing is asked afterwards: every
// interrogate on the line is one of that message's sends (a poll of the output after the giving
// up would look like a sixth).
TEST_F(Probel, UnacknowledgedMessageGoesFiveTimes) {
    setup_with({"001[1]"});
    const std::string frame = "10 02 01 00 00 00 04 FB 10 03";
    ASSERT_TRUE(hear(frame, 10000, false));
    router_output_destroy(qz_, get_router_output_index(qz_, "001[1]", NT_SECONDARY));
    auto abandoned = [] {
        return __atomic_load_n(&probelGRP_driver.probela_event[EV_ABANDONED], __ATOMIC_RELAXED) > 0;
    };
    // Bounded by the event: five sends a second apart, with room for a loaded machine.
    ASSERT_TRUE(wait_until(
        [&] {
            heard(50, false);
            return abandoned();
        },
        30000))
        << hex_;
    EXPECT_TRUE(wait_until(
        [&] {
            heard(50, false);
            return times(frame) >= 5;
        },
        10000));
    // A send too many would be on the line by now: the main task looks for a poll to send
    // every 500 ms.
    heard(1200, false);
    EXPECT_EQ(times(frame), 5u) << hex_;
}

// A take, as output control asks for it, is sent as a connect and stays pending until the
// router's connected report carries its output and level.
TEST_F(Probel, TakeIsSentAndConfirmedByTheConnectedReport) {
    setup_with({"005[1]", "200[1]", "005"});
    MEMIDX inputs[2] = {in("012[1]"), in("300[1]")};
    MEMIDX plain = in("012");
    ASSERT_TRUE(hear("10 02 01 00 00 04 04 F7 10 03"));
    heard(200);
    auto take = [&](const char *output, const MEMIDX *list, WORD n) {
        probelGRP_take_event(CTE_REQUEST, PORT, qz_,
                             get_router_output_index(qz_, output, NT_SECONDARY), n, list, __FILE__,
                             __LINE__);
    };
    ASSERT_TRUE(take_sent("005[1]", inputs));
    ASSERT_TRUE(hear("10 02 02 00 00 04 0B 05 EA 10 03"));
    EXPECT_EQ(takes_pending(), 1);
    ASSERT_TRUE(say("10 02 04 00 00 04 0B 05 E8 10 03"));
    // Bounded by the event, with room for a loaded machine and the sanitizers.
    ASSERT_TRUE(wait_until([&] { return carries("005[1]") == "012[1]"; }, 20000));
    EXPECT_TRUE(wait_until([&] { return takes_pending() == 0; }, 20000));
    heard(1200);
    ASSERT_TRUE(take_sent("200[1]", inputs + 1));
    EXPECT_TRUE(hear("10 02 02 00 12 47 2B 05 75 10 03"));
    // No input list, or names without a level tag: nothing sent, nothing pending.
    size_t before = times("10 02 02 ");
    int pending = takes_pending();
    take("005[1]", inputs, 0);
    take("005", &plain, 1);
    heard(300);
    EXPECT_EQ(times("10 02 02 "), before);
    EXPECT_EQ(takes_pending(), pending);
    // A port without a reader answers on the standard output.
    probelGRP_take_event(CTE_REQUEST, 5, qz_, 0, 1, inputs, __FILE__, __LINE__);
}

// A take that is never reported ends after the take time-out, so the port's takes go on; a take
// beyond the router's numbers is refused with a warning.
TEST_F(Probel, UnreportedTakeEndsAndOutOfRangeTakeIsRefused) {
    setup_with({"005[1]", "2000[1]"});
    MEMIDX input = in("012[1]");
    ASSERT_TRUE(hear("10 02 01 00 00 04 04 F7 10 03"));
    heard(200);
    probelGRP_take_event(CTE_REQUEST, PORT, qz_,
                         get_router_output_index(qz_, "2000[1]", NT_SECONDARY), 1, &input, __FILE__,
                         __LINE__);
    EXPECT_TRUE(said("outside the router's numbers"));
    EXPECT_EQ(takes_pending(), 0);
    ASSERT_TRUE(take_sent("005[1]", &input));
    ASSERT_TRUE(hear("10 02 02 00 00 04 0B 05 EA 10 03"));
    EXPECT_EQ(takes_pending(), 1);
    // The connect is acknowledged, never reported: the take time-out ends it.
    EXPECT_TRUE(wait_until(
        [&] {
            heard(20);
            return takes_pending() == 0;
        },
        8000));
}

// Options: the keys in any case with spaces and signs; the prefix alone sets the override.
TEST_F(Probel, OptionTextSetsOffsetsAndPublishesThem) {
    auto value = [](const char *name) {
        char buffer[VARLENGTH + 1] = "";
        get_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, name, buffer, sizeof buffer);
        return std::string(buffer);
    };
    ASSERT_TRUE(setup(qz_));
    PROBEL_PORT *p = probel_port_of(&probelGRP_driver, PORT);
    ASSERT_NE(p, nullptr);
    probelGRP_paramset_fnc(PORT, "PRBLX");
    EXPECT_TRUE(p->offset_override);
    EXPECT_EQ(p->io_offset, 1);
    probelGRP_paramset_fnc(PORT, "prbl IO_OFFSET = -2 junk lvl_offset=+3 mtx_offset");
    EXPECT_EQ(p->io_offset, -2);
    EXPECT_EQ(p->lvl_offset, 3);
    EXPECT_EQ(p->mtx_offset, 0);
    EXPECT_EQ(value("PRBL_IOOFFSET(3)"), "-2");
    EXPECT_EQ(value("PRBL_LVLOFFSET(3)"), "3");
    probelGRP_paramset_fnc(PORT, "QUARTZ:io_offset=5");
    EXPECT_EQ(p->io_offset, -2);
}

// A second router on the port is refused with a warning and the first keeps working.
TEST_F(Probel, SecondRouterOnAPortIsRefused) {
    setup_with({"005[1]"});
    MEMIDX second = make_router("PB2");
    EXPECT_TRUE(setup(second, PORT, FALSE));
    EXPECT_TRUE(said("one router per port"));
    ASSERT_TRUE(say("10 02 03 00 00 04 09 05 EB 10 03"));
    EXPECT_TRUE(acked_until([&] { return carries("005[1]") == "010[1]"; }));
}

// GSP: unframed interrogates, a 7-bit checksum with bit 7 free, bad commands dropped, nothing
// answered.
TEST_F(Probel, GspDialectPollsAndReadsReports) {
    model_ = RM_PROBELGSP;
    qz_ = make_router("PG");
    setup_with({"005[1]"});
    ASSERT_TRUE(hear("FF 01 00 04 7B", 5000, false));
    ASSERT_TRUE(say("FF 05 00 04 09 70 FF 03 00 04 09 00"));
    ASSERT_TRUE(say("FF 03 00 04 09 F0"));
    ASSERT_TRUE(wait_until([&] { return carries("005[1]") == "010[1]"; }));
    EXPECT_EQ(hex_.find("10 06"), std::string::npos);
    EXPECT_EQ(probel_port_of(&probelGRP_driver, PORT), nullptr);
}

// Through the real serial link against the fake router: its map answers the polls, a change
// there reaches the output, and a take changes its map and is confirmed by its report.
TEST_F(Probel, FollowsTheFakeRouterAndTakesOnIt) {
    char path[256] = "";
    ASSERT_TRUE(comasync_port_path(PORT, path, sizeof path));
    FakePeer fake(ZEB_FAKE_PROBEL, {"grp", path, "0:4=8"},
                  std::string(getenv("ZEB_ROOT") ? getenv("ZEB_ROOT") : "/tmp") +
                      "/fake_probel.log");
    ASSERT_TRUE(fake.ready());
    setup_with({"005[1]", "006[1]"});
    ASSERT_TRUE(wait_until([&] { return carries("005[1]") == "009[1]"; }, 8000));
    fake.say("set 0 5 20");
    ASSERT_TRUE(wait_until([&] { return carries("006[1]") == "021[1]"; }, 8000));
    MEMIDX input = in("012[1]");
    // A take is sent only on a quiet link (an interrogate may be in flight): asked again until
    // it is pending.
    MEMIDX output = get_router_output_index(qz_, "005[1]", NT_SECONDARY);
    ASSERT_TRUE(wait_until([&] {
        if (locked([](PROBEL_PORT *q) { return q->tx_timer; }) == 0)
            probelGRP_take_event(CTE_REQUEST, PORT, qz_, output, 1, &input, __FILE__, __LINE__);
        return takes_pending() == 1;
    }));
    EXPECT_TRUE(fake.wait_for("rx 02 00 00 04 0B", 1, 5000));
    EXPECT_TRUE(wait_until([&] { return carries("005[1]") == "012[1]"; }, 8000));
    EXPECT_TRUE(wait_until([&] { return takes_pending() == 0; }));
}

// Each dialect has four records of its own: a GSP router beside four GRP ones gets one, and a
// fifth GRP router is refused with a warning naming it, its setting kept (set-up answers TRUE).
TEST_F(Probel, FifthRouterOfADialectIsRefusedAndTheDialectsKeepTheirOwnRecords) {
    for (LPORT port : {4, 5, 6, 7}) {
        std::string name = "PB" + std::to_string(port);
        ASSERT_TRUE(setup(make_router(name.c_str(), port), port));
        EXPECT_NE(probel_port_of(&probelGRP_driver, port), nullptr);
    }
    MEMIDX fifth = make_router("PB9", 9);
    EXPECT_TRUE(setup(fifth, 9));
    EXPECT_TRUE(said("no port record free for router PB9"));
    EXPECT_EQ(probel_port_of(&probelGRP_driver, 9), nullptr);
    model_ = RM_PROBELGSP;
    MEMIDX gsp = make_router("PG", 10);
    EXPECT_TRUE(setup(gsp, 10));
    EXPECT_NE(probel_port_of(&probelGSP_driver, 10), nullptr);
    EXPECT_EQ(probel_port_of(&probelGRP_driver, 10), nullptr);
}

// The GRP reader while its records churn: the port record removed and set up again, and the
// outputs it polls and updates deleted and made again, with the router sending tallies and
// acknowledgements all the while. Afterwards the last reader still applies a tally.
TEST_F(Probel, RecordsRemovedAndMadeAgainWhileFramesFlow) {
    const char *names[] = {"001[1]", "005[1]", "005"};
    for (const char *name : names)
        out(name);
    auto churn = [&] {
        for (const char *name : names) {
            MEMIDX o = get_router_output_index(qz_, name, NT_SECONDARY);
            router_output_destroy(qz_, o);
            out(name);
        }
    };
    std::atomic<bool> stop{false};
    std::thread router([&] {
        unsigned n = 0;
        std::string burst;
        while (!stop) {
            int more = burst.empty() ? 4 : 0; // a new burst once the last one is out
            for (int k = 0; k < more; k++, n++) {
                // Tally of source n % 9 on destination 4 (n even) or 0, matrix 0 level 0.
                BYTE dst = n % 2 ? 0 : 4, src = static_cast<BYTE>(n % 9);
                BYTE sum = static_cast<BYTE>(3 + dst + src + 5);
                BYTE frame[] = {0x10, 0x02, 3,    0,   0, dst, src, 5, static_cast<BYTE>(-sum),
                                0x10, 0x03, 0x10, 0x06};
                burst.append(reinterpret_cast<const char *>(frame), sizeof frame);
            }
            pty_.write_some(burst);
            pty_.read(4096, 1); // what the reader sends is read away
            usleep(500);
        }
        // The rest of the last burst: the line ends after a whole frame.
        for (int i = 0; i < 2000 && !burst.empty(); i++) {
            pty_.write_some(burst);
            pty_.read(4096, 1);
        }
    });
    constexpr int ROUNDS = 25;
    for (int round = 0; round < ROUNDS; round++) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(setup(qz_));
        churn();
        usleep(static_cast<useconds_t>(10000 + (round % 5) * 10000));
        churn();
        if (round + 1 < ROUNDS) {
            ASSERT_TRUE(probelGRP_remove(PORT, qz_, TRUE));
        }
    }
    stop = true;
    router.join();
    // The router is switched off for a while (the line goes silent), the record removed and made
    // again meanwhile; switched on again, it has lost what was sent to it meanwhile.
    far_end_outage([] {},
                   [&] {
                       EXPECT_TRUE(probelGRP_remove(PORT, qz_, TRUE));
                       EXPECT_TRUE(setup(qz_));
                       churn();
                       usleep(100000);
                   },
                   [&] { pty_.read(1 << 20, 100); });
    EXPECT_TRUE(wait_until(
        [&] {
            pty_.read(4096, 1); // what the reader sends is read away, as the router does
            say("10 02 03 00 00 04 4C 05 A8 10 03");
            return wait_until([&] { return carries("005[1]") == "077[1]"; }, 1000);
        },
        20000));
    EXPECT_EQ(unexpected_software_reports(reports()), "");
    EXPECT_FALSE(said("FATAL"));
}

} // namespace
