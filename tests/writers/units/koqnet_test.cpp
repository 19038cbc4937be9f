// The maker's networked display units and the multiviewer windows: their messages from tables
// of evaluated texts, the port names and settings, and both drivers through the real SD and SC
// records against loopback listeners on 127.0.0.1 and 127.0.0.2, the tick driven by the test.
// Expected bytes are written out here from the escape protocol, never taken from the driver.
#include <gtest/gtest.h>

#include <sys/ioctl.h>

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "cfg/cfgstore.h"
#include "comm/devmodel.h"
#include "comm/ports.h"
#include "comm/serial/async.h"
#include "comm/tcp_peer.h"
#include "core/comled.h"
#include "log/debugflags.h"
#include "net/net.h"
#include "statdev/info.h"
#include "statdev/record.h"
#include "statdev/statdev_env.h"
#include "support/fake_tick.h"
#include "support/xover_env.h"
#include "tally/exp.h"
#include "tally/exptext.h"
#include "tally/sdvtally.h"
#include "tally/tally.h"
#include "var/named.h"
#include "var/sysvar.h"
#include "writers/multiviewers/vipnet.h"
#include "writers/multiviewers/vipnet_port.h"
#include "writers/startup_env.h"
#include "writers/units/koq_net2.h"
#include "writers/units/koq_net2_port.h"

namespace zeb_test {

std::string koqnet_form(WORD id, WORD intensity, BOOL line, const char *text, BOOL sync) {
    char out[1024];
    WORD n = koq3590e_message_build(id, intensity, line, text, sync, out, sizeof out);
    return std::string(out, n);
}

TEST(KoqNetMessage, TextsTable) {
    struct Case {
        const char *text;
        BOOL line, sync;
        std::string expected;
    } cases[] = {
        {"PGM 50%", TRUE, FALSE, "%7D%3I%1SPGM 50%%%0S%Z"},
        {"", TRUE, FALSE, "%7D%3I%1S %0S%Z"},
        {"", FALSE, FALSE, "%7D%3I %0S%Z"},
        {"LIN(33)A", TRUE, FALSE, "%7D%3I%1S%1SA%0S%Z"},
        {"AC(300)A", TRUE, FALSE, "%7D%3I%1S%44CA%0S%Z"},
        {"AF(5)A", TRUE, FALSE, "%7D%3I%1S%1AA%0S%Z"},
        {"AJ(6)A", TRUE, FALSE, "%7D%3I%1S%2JA%0S%Z"},
        {"DUR(2)CH(10)", TRUE, FALSE, "%7D%3I%1SDUR(2)CH(10)%0S%Z"},
        {"AC(-1)AC()", TRUE, FALSE, "%7D%3I%1SAC(-1)AC()%0S%Z"},
        {"AC(1)", TRUE, FALSE, "%7D%3I%1S%1C %0S%Z"},
        {"\xE9", TRUE, FALSE, "%7D%3I%1S\xE9%0S%Z"},
        {"CAM", TRUE, TRUE, "%7D%3I%1SCAM%0S%Z%D%Z"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(koqnet_form(7, 3, c.line, c.text, c.sync), c.expected) << c.text;

    char null[32];
    EXPECT_EQ(std::string(null, koq3590e_null_message(null, sizeof null)), "%0D%7S %24S %Z");

    // A text of percent signs fills the buffer: pieces that do not fit are dropped whole and
    // nothing is written past it.
    std::string percents(299, '%');
    char small[64];
    WORD n = koq3590e_message_build(4096, 255, TRUE, percents.c_str(), FALSE, small, sizeof small);
    EXPECT_LT(n, sizeof small);
    EXPECT_EQ(std::string(small, n).rfind("%4096D%255I%1S%%", 0), 0u);
}

std::string vipnet_form(WORD id, BOOL sections, BOOL multilined, const char *text) {
    char out[1024];
    WORD n = vipnet_message_build(id, 0, sections, multilined, text, out, sizeof out);
    return std::string(out, n);
}

TEST(VipnetMessage, TextsTable) {
    struct Case {
        WORD id;
        BOOL sections, multilined;
        const char *text;
        std::string expected;
    } cases[] = {
        {5, FALSE, FALSE, "CAM 1", "%5D%0I%1SCAM 1%0S%Z"},
        {5, FALSE, FALSE, "", "%5D%0I%1S %0S%Z"},
        {5, FALSE, FALSE, "LIN(2)AC(3)ABC", "%5D%0I%1S%2S%3CABC%0S%Z"},
        {5, FALSE, FALSE, "50%", "%5D%0I%1S50%%%0S%Z"},
        {5, FALSE, FALSE, "CH(5)X", "%5D%0I%1SCH(5)X%0S%Z"},
        {5, FALSE, FALSE, "AC(300)LIN(33)", "%5D%0I%1S%44C%1S %0S%Z"},
        {5, FALSE, TRUE, "LIN(1)ABCLIN(2)DEF", "%5D%0I%1SABC%Z%2SDEF%Z"},
        {5, FALSE, TRUE, "ABC", "%5D%0IABC%Z"},
        {53, TRUE, FALSE, "ABC", "%5D%0IABC%Z"},
        {53, TRUE, FALSE, "", "%5D%0I %Z"},
        {9000, FALSE, FALSE, "ABC", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(vipnet_form(c.id, c.sections, c.multilined, c.text), c.expected) << c.text;

    char out[40];
    auto null = [&](BOOL reset, BOOL sections) {
        return std::string(out, vipnet_null_message(reset, sections, FALSE, out, sizeof out));
    };
    EXPECT_EQ(null(TRUE, FALSE), "%0D%7S %24S %Z");
    EXPECT_EQ(null(FALSE, FALSE), "%0D%7S %Z");
    EXPECT_EQ(null(TRUE, TRUE), "%0D %Z");
    EXPECT_EQ(null(FALSE, TRUE), "%0D %Z");
}

TEST(KoqNetNames, PortNameOfAUnit) {
    struct Case {
        const char *name, *port;
    } cases[] = {{"CR1-12", "CR1"}, {"CR1-13", "CR1"},  {"MV.3", "MV"},
                 {"NET_", "NET"},   {"CAM12", "CAM12"}, {"STUDIO", "STUDIO"}};
    for (const Case &c : cases) {
        char port[28];
        EXPECT_EQ(koq3590net_port_name_extract(port, sizeof port, c.name, 0), strlen(c.port))
            << c.name;
        EXPECT_STREQ(port, c.port) << c.name;
    }
    std::string said_text = output_of([] {
        debug_init();
        char port[28];
        EXPECT_EQ(koq3590net_port_name_extract(port, sizeof port, "12345", 0), 0);
        EXPECT_EQ(koq3590net_port_name_extract(port, sizeof port, "-5", 0), 0);
    });
    EXPECT_NE(said_text.find("KOQNET name 12345 invalid ! "), std::string::npos) << said_text;
    // A record's name: a warning, never a software-level report.
    EXPECT_NE(said_text.find("WARNING"), std::string::npos) << said_text;
    EXPECT_EQ(said_text.find("SOFTWARE"), std::string::npos) << said_text;
}

// ---- Both drivers through records and loopback listeners ----

inline const std::string NUL(1, '\0');

// An SD record: unit 0, port 0, the type's characters, base 0 and size 16.
inline std::string sd(const std::string &address, const std::string &type, const std::string &name,
                      const std::string &size = "10") {
    std::string extended;
    std::string code = type;
    if (type.size() == 3) { // "/" and two digits
        code = "/";
        extended = type.substr(1);
    }
    return std::string("00") + address + NUL + code + "00" + size + name + NUL + extended;
}
inline std::string sc(const std::string &address, const std::string &text) {
    return std::string("00") + address + NUL + text + NUL + "FFFFFFFF";
}
// The record name of a device at 127.0.0.n and a TCP port.
inline std::string at(int n, uint16_t port, const std::string &name) {
    char prefix[16];
    snprintf(prefix, sizeof prefix, "7F00000%X:%04X", n, port);
    return prefix + name;
}

const std::string KOQ_NULL = "%0D%7S %24S %Z";

// Whether the bytes that arrive on fd within ms hold the needle (a background refresh may come
// between the messages a test looks for); seen gets what was read.
bool arrives(int fd, const std::string &needle, int ms, std::string *seen = nullptr) {
    std::string got;
    for (int64_t end = now_ms() + ms; now_ms() < end;) {
        got += read_n(fd, 1, 50);
        if (got.find(needle) != std::string::npos) {
            if (seen)
                *seen = got;
            return true;
        }
    }
    if (seen)
        *seen = got;
    return false;
}

class KoqNetEnv : public SdvEnv {
protected:
    void SetUp() override {
        ASSERT_TRUE(pgm_mem_record_size_register("exp", sizeof(EXP)));
        start_runtime();
        ASSERT_TRUE(cfg_init());
        SdvEnv::SetUp();
        cfg_setup_wait_end(0);
        cfg_setup_wait_end(1);
        networked_writer_runtime();
        if (HasFatalFailure())
            return;
        koq3590e_bind();
        vipnet_bind();
        ASSERT_TRUE(koq3590e_msg_init());
        ASSERT_TRUE(vipnet_init());
        xover_make(TRUE);
        koq_global_intensity = 3;
        tick = 1000;
        set_tick(tick);
        forget_output();
    }
    // A test's ticker thread moves the clock on as well.
    void advance(uint64_t ms) { set_tick(tick += ms); }
    // The clock run on, 20 ms every 10 ms, while the test lasts (a change waits out a hold-off
    // on it).
    struct RunningClock {
        explicit RunningClock(KoqNetEnv *env)
            : thread([this, env] {
                  while (!stop) {
                      env->advance(20);
                      usleep(10000);
                  }
              }) {}
        ~RunningClock() {
            stop = true;
            thread.join();
        }
        std::atomic<bool> stop{false};
        std::thread thread;
    };
    // Frames 1..frames of unit CR1 ("CR1::PGM0001" at address 00011 and on).
    static std::string frame_address(int id) {
        char a[8];
        snprintf(a, sizeof a, "%04d1", id);
        return std::string(a);
    }
    bool frames_made(int frames) {
        for (int id = 1; id <= frames; id++) {
            char name[32];
            snprintf(name, sizeof name, "CR1::PGM%04d", id);
            if (!sd_run(sd(frame_address(id), "O", name, "40")))
                return false;
        }
        return true;
    }
    BOOL sd_run(const std::string &body) { return run(statdev_create, body); }
    BOOL sc_run(const std::string &body) { return run(sdvtext_create, body); }
    SDVIDX by_name(const char *name) {
        SDVIDX index = NULL_SDVIDX;
        return sname_get_index(name, &index) ? index : NULL_SDVIDX;
    }
    // Two listeners on one port, at 127.0.0.1 and 127.0.0.2.
    bool two_listeners(int fds[2], uint16_t *port) {
        for (int tries = 0; tries < 20; tries++) {
            *port = free_port();
            fds[0] = listen_on("127.0.0.1", *port);
            fds[1] = listen_on("127.0.0.2", *port);
            if (fds[0] >= 0 && fds[1] >= 0)
                return true;
            if (fds[0] >= 0)
                close(fds[0]);
            if (fds[1] >= 0)
                close(fds[1]);
        }
        return false;
    }
    // A socket's state, read under its port's lock.
    static bool offline(WORD port, WORD index) {
        BOOL off = FALSE;
        koq3590e_socket_state(port, index, &off, nullptr, nullptr);
        return off;
    }
    static WORD handle(WORD port, WORD index) {
        WORD h = 0;
        koq3590e_socket_state(port, index, nullptr, &h, nullptr);
        return h;
    }
    static int32_t watchdog(WORD port, WORD index) {
        int32_t w = 0;
        koq3590e_socket_state(port, index, nullptr, nullptr, &w);
        return w;
    }
    static bool vip_offline(WORD port, WORD index) {
        BOOL off = FALSE;
        vipnet_socket_state(port, index, &off, nullptr);
        return off;
    }
    static WORD vip_handle(WORD port, WORD index) {
        WORD h = 0;
        vipnet_socket_state(port, index, nullptr, &h);
        return h;
    }
    // Moves the tick on from a thread of its own until done() holds (at most 8 s): a send
    // that waits on a dead peer holds its port's lock until its time-out passes on the tick,
    // and done() may need that lock.
    bool tick_until(const std::function<bool()> &done) {
        std::atomic<bool> stop{false};
        std::thread ticker([&] {
            for (int k = 0; k < 80 && !stop; k++) {
                advance(200);
                usleep(100 * 1000);
            }
        });
        bool ok = wait_until(done, 8000);
        stop = true;
        ticker.join();
        return ok;
    }
    bool started(WORD port) {
        return port < MAX_KOQ3590E &&
               startup_runs_down(koqnet_ctrl[port], &KOQNET_CTRL::koq_startup_time,
                                 [this](uint64_t ms) { advance(ms); });
    }
    bool vip_started(WORD port) {
        return port < MAX_VIPNET &&
               startup_runs_down(vipnet_ctrl[port], &VIPNET_CTRL::vip_startup_time,
                                 [this](uint64_t ms) { advance(ms); });
    }
    bool normal(WORD port) {
        return wait_until([&] { return koq3590e_task_state(port) == KOQNET_TASK_NORMAL; }, 8000);
    }
    std::atomic<uint64_t> tick{1000};
};

TEST_F(KoqNetEnv, FrameGoesToBothUnitsAndADeadUnitIsReopened) {
    int listeners[2];
    uint16_t port = 0;
    ASSERT_TRUE(two_listeners(listeners, &port));
    ASSERT_TRUE(sd_run(sd("00011", "N", at(1, port, "CR1-12"))));
    ASSERT_TRUE(sd_run(sd("00021", "N", at(2, port, "CR1-13"))));
    ASSERT_TRUE(sd_run(sd("00071", "O", "CR1::PGM0007")));
    SDVIDX frame = by_name("CR1::PGM0007.1");
    ASSERT_NE(frame, NULL_SDVIDX);
    EXPECT_EQ(device(frame).id, 7);
    ASSERT_TRUE(sc_run(sc("00071", "PGM 50%")));
    WORD p = koq3590e_port_find("CR1");
    ASSERT_EQ(p, 0);
    EXPECT_EQ(koq3590e_socket_count(p), 2);

    ASSERT_TRUE(started(p));
    int unit[2];
    for (int i = 0; i < 2; i++) {
        unit[i] = accept_within(listeners[i], 8000);
        ASSERT_GE(unit[i], 0) << i;
    }
    const std::string pgm = "%7D%3I%1SPGM 50%%%0S%Z";
    for (int i = 0; i < 2; i++)
        EXPECT_EQ(read_n(unit[i], 2 * KOQ_NULL.size() + pgm.size(), 5000),
                  KOQ_NULL + KOQ_NULL + pgm)
            << i;
    ASSERT_TRUE(normal(p));

    // A change reaches both units as one message, soon.
    ASSERT_TRUE(sc_run(sc("00071", "CAM 2")));
    const std::string cam2 = "%7D%3I%1SCAM 2%0S%Z";
    for (int i = 0; i < 2; i++)
        EXPECT_EQ(read_n(unit[i], cam2.size(), 1500), cam2) << i;

    // The second unit goes away: the first keeps receiving while the dead one is marked
    // offline, closed one offline period later and reopened one period after that.
    close(unit[1]);
    close(listeners[1]);
    ASSERT_TRUE(sc_run(sc("00071", "CAM 3")));
    // The send's connection attempts to the dead unit run out on the tick.
    ASSERT_TRUE(tick_until([&] { return offline(p, 1); }));
    std::string seen;
    EXPECT_TRUE(arrives(unit[0], "%7D%3I%1SCAM 3%0S%Z", 3000, &seen)) << seen;
    ASSERT_TRUE(sc_run(sc("00071", "CAM 4")));
    const std::string cam4 = "%7D%3I%1SCAM 4%0S%Z";
    EXPECT_TRUE(arrives(unit[0], cam4, 3000, &seen)) << seen;
    ASSERT_TRUE(offline(p, 1));
    EXPECT_EQ(koq3590e_task_state(p), KOQNET_TASK_NORMAL);
    advance(15000);
    EXPECT_TRUE(wait_until([&] { return handle(p, 1) == KOQNET_NO_HANDLE; }, 3000));
    listeners[1] = listen_on("127.0.0.2", port);
    ASSERT_GE(listeners[1], 0);
    advance(15000);
    unit[1] = accept_within(listeners[1], 5000);
    ASSERT_GE(unit[1], 0);
    // The reopened unit gets the null message and the frame again; so does the other one.
    const std::string again = KOQ_NULL + KOQ_NULL + cam4;
    EXPECT_EQ(read_n(unit[1], again.size(), 5000), again);
    EXPECT_TRUE(arrives(unit[0], again, 5000, &seen)) << seen;
    for (int fd : {unit[0], unit[1], listeners[0], listeners[1]})
        close(fd);
}

// The texts of "SOURCE <id> ... ROUND <n>" that the bytes show, frame by frame in order.
std::map<int, std::vector<int>> rounds_shown(const std::string &bytes) {
    std::map<int, std::vector<int>> shown;
    for (size_t at = bytes.find("SOURCE "); at != std::string::npos;
         at = bytes.find("SOURCE ", at + 1)) {
        int id = 0, round = 0;
        if (sscanf(bytes.c_str() + at, "SOURCE %d OF THE STUDIO WALL ROUND %d", &id, &round) == 2)
            shown[id].push_back(round);
    }
    return shown;
}

// Reads fd until every frame 1..frames was shown round (or ms passed); what came is added to
// *got.
bool read_until_round(int fd, int frames, int round, int ms, std::string *got) {
    for (int64_t end = now_ms() + ms; now_ms() < end;) {
        std::map<int, std::vector<int>> shown = rounds_shown(*got);
        int at_round = 0;
        for (const auto &[id, rounds] : shown)
            at_round += rounds.back() == round ? 1 : 0;
        if (at_round == frames)
            return true;
        *got += read_n(fd, 1, 50);
    }
    return false;
}

// One unit of two stops reading while the frames change round after round: its neighbour gets
// every round as before, the stalled unit is written only a small backlog beyond what its
// window took, and once it reads again it gets every frame's latest text.
TEST_F(KoqNetEnv, AUnitThatReadsNothingIsNotWrittenItsOutage) {
    int listeners[2];
    uint16_t port = 0;
    ASSERT_TRUE(two_listeners(listeners, &port));
    int small = 2048;
    setsockopt(listeners[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ASSERT_TRUE(sd_run(sd("09011", "N", at(1, port, "CR1-12"))));
    ASSERT_TRUE(sd_run(sd("09021", "N", at(2, port, "CR1-13"))));
    constexpr int FRAMES = 40, ROUNDS = 10;
    auto text = [](int id, int round) {
        char t[64];
        snprintf(t, sizeof t, "SOURCE %02d OF THE STUDIO WALL ROUND %d", id, round);
        return std::string(t);
    };
    ASSERT_TRUE(frames_made(FRAMES));
    WORD p = koq3590e_port_find("CR1");
    // The background refresh a minute apart: it adds next to nothing to what the units are
    // written.
    koq_background_refresh = 60000;
    RunningClock clock(this);
    ASSERT_TRUE(started(p));
    int unit[2];
    std::string got[2];
    for (int i = 0; i < 2; i++) {
        unit[i] = accept_within(listeners[i], 8000);
        ASSERT_GE(unit[i], 0) << i;
    }
    ASSERT_TRUE(normal(p));
    for (int id = 1; id <= FRAMES; id++)
        ASSERT_TRUE(sc_run(sc(frame_address(id), text(id, 0))));
    for (int i = 0; i < 2; i++)
        ASSERT_TRUE(read_until_round(unit[i], FRAMES, 0, 10000, &got[i])) << i << got[i];

    for (int round = 1; round <= ROUNDS; round++) {
        for (int id = 1; id <= FRAMES; id++)
            ASSERT_TRUE(sc_run(sc(frame_address(id), text(id, round))));
        got[0].clear();
        ASSERT_TRUE(read_until_round(unit[0], FRAMES, round, 10000, &got[0]))
            << "round " << round << ": " << got[0];
    }
    int waiting = 0;
    ioctl(unit[1], FIONREAD, &waiting);
    // Once it reads: what its window held, at most the backlog beyond it and each frame once
    // (and a background refresh or two).
    got[1].clear();
    EXPECT_TRUE(read_until_round(unit[1], FRAMES, ROUNDS, 10000, &got[1])) << got[1];
    size_t latest = 0;
    for (int id = 1; id <= FRAMES; id++)
        latest +=
            koqnet_form(static_cast<WORD>(id), 3, TRUE, text(id, ROUNDS).c_str(), FALSE).size();
    EXPECT_LE(got[1].size(), static_cast<size_t>(waiting) + 2048 + 64 + latest + 4 * 64)
        << "waiting " << waiting << ", latest " << latest;
    for (const auto &[id, rounds] : rounds_shown(got[1]))
        EXPECT_EQ(rounds.back(), ROUNDS) << "frame " << id;
    // And the neighbour was not held up by it.
    EXPECT_FALSE(offline(p, 0));
    for (int fd : {unit[0], unit[1], listeners[0], listeners[1]})
        close(fd);
}

// A unit that reads slower than its port sends: every catch-up is cut short by a new backlog,
// and the next one goes on where that one stopped, so that the frames at the end of the list
// come too.
TEST_F(KoqNetEnv, ACatchUpCutShortGoesOnWhereItStopped) {
    int listeners[2];
    uint16_t port = 0;
    ASSERT_TRUE(two_listeners(listeners, &port));
    int small = 2048;
    setsockopt(listeners[0], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ASSERT_TRUE(sd_run(sd("09011", "N", at(1, port, "CR1-12"))));
    constexpr int FRAMES = 300;
    auto text = [](int id) {
        char t[64];
        snprintf(t, sizeof t, "SOURCE %02d OF THE STUDIO WALL ROUND 1", id);
        return std::string(t);
    };
    ASSERT_TRUE(frames_made(FRAMES));
    WORD p = koq3590e_port_find("CR1");
    koq_background_refresh = 60000;
    RunningClock clock(this);
    ASSERT_TRUE(started(p));
    int unit = accept_within(listeners[0], 8000);
    ASSERT_GE(unit, 0);
    ASSERT_TRUE(normal(p));
    // Nothing read yet: the texts fill the window and the backlog, and the unit falls behind.
    for (int id = 1; id <= FRAMES; id++)
        ASSERT_TRUE(sc_run(sc(frame_address(id), text(id))));
    ASSERT_TRUE(wait_until(
        [&] {
            koq3590e_port_lockw(p);
            BOOL behind = koqnet_ctrl[p].sockets[0].behind;
            koq3590e_port_unlockw(p);
            return behind != FALSE;
        },
        20000));
    // Then a little at a time, at about half the pace the port sends.
    std::string got;
    size_t shown = 0;
    for (int64_t end = now_ms() + 60000; shown < FRAMES && now_ms() < end;) {
        char b[64];
        ssize_t n = recv(unit, b, sizeof b, MSG_DONTWAIT);
        if (n > 0)
            got.append(b, static_cast<size_t>(n));
        usleep(50000);
        shown = 0;
        for (const auto &[id, rounds] : rounds_shown(got))
            shown += rounds.back() == 1 ? 1 : 0;
    }
    EXPECT_EQ(shown, static_cast<size_t>(FRAMES));
    for (int fd : {unit, listeners[0], listeners[1]})
        close(fd);
}

TEST_F(KoqNetEnv, HeartbeatUnitsAnswerOrAreTakenOffline) {
    int listeners[2];
    uint16_t port = 0;
    ASSERT_TRUE(two_listeners(listeners, &port));
    ASSERT_TRUE(sd_run(sd("00011", "/2E", at(1, port, "HV-1"))));
    ASSERT_TRUE(sd_run(sd("00021", "/2E", at(2, port, "HV-2"))));
    ASSERT_TRUE(sd_run(sd("00091", "/2F", "HV::W0009")));
    WORD p = koq3590e_port_find("HV");
    ASSERT_LT(p, MAX_KOQ3590E);
    ASSERT_TRUE(started(p));
    int unit[2];
    const std::string frame = "%9D%3I%1S %0S%Z";
    for (int i = 0; i < 2; i++) {
        unit[i] = accept_within(listeners[i], 8000);
        ASSERT_GE(unit[i], 0);
        // The null messages, the frame, then the heartbeat of the normal state.
        std::string want = KOQ_NULL + KOQ_NULL + frame + "%D%Z";
        EXPECT_EQ(read_n(unit[i], want.size(), 5000), want) << i;
    }
    ASSERT_TRUE(normal(p));

    // The first unit answers, the second stays silent: 10 s after the first send the silent
    // one is offline, the answering one still gets every message.
    ASSERT_EQ(send(unit[0], "%D%Z", 4, 0), 4);
    wait_until([&] { return watchdog(p, 0) == 10000; }, 2000);
    for (int step = 0; step < 3; step++) {
        advance(4000);
        ASSERT_EQ(send(unit[0], "%d%z", 4, 0), 4);
        usleep(600 * 1000);
    }
    EXPECT_TRUE(wait_until([&] { return offline(p, 1); }, 3000));
    // The background refresh that follows a heartbeat period carries the sync trailer.
    std::string synced;
    EXPECT_TRUE(arrives(unit[0], frame + "%D%Z", 2000, &synced)) << synced;
    EXPECT_FALSE(offline(p, 0));
    ASSERT_TRUE(sc_run(sc("00091", "LIVE")));
    std::string seen;
    EXPECT_TRUE(arrives(unit[0], "%9D%3I%1SLIVE%0S%Z", 2000, &seen)) << seen;
    for (int fd : {unit[0], unit[1], listeners[0], listeners[1]})
        close(fd);
}

TEST_F(KoqNetEnv, SetupRulesAndFaultsOfThePortTable) {
    records_per_port = 600;
    forget_output();
    // Digits only: no port part, not bound.
    EXPECT_FALSE(sd_run(sd("00011", "N", at(1, 9800, "12345"))));
    EXPECT_TRUE(said("KOQNET name 12345 invalid ! "));
    EXPECT_EQ(koq3590e_port_find("12345"), MAX_KOQ3590E);

    // A frame set up before any unit of its port: the port, its queues and its task exist,
    // and the unit arriving later finds them.
    SDVIDX early = make_device("LATE::F0001", "000011", SD_KOQ_3590FRM);
    ASSERT_TRUE(koq3590frm_msg_setup(0, 0, 0, 0, 0, "", RM_KOQ3590FRM, early, TRUE));
    WORD p = koq3590e_port_find("LATE");
    ASSERT_LT(p, MAX_KOQ3590E);
    EXPECT_NE(koq3590e_task_no(p), NULL_TASK);
    EXPECT_EQ(koq3590e_get_pport(early), p);
    SDVIDX unit = make_device("LATE-1", "000001", SD_KOQ_3590NET, 0, 1, 0x7F000001);
    ASSERT_TRUE(koq3590net_msg_setup(0, 0x7F000001, 0, 0, 0, "", RM_KOQ3590NET, unit, FALSE));
    EXPECT_EQ(koq3590e_socket_count(p), 1);
    EXPECT_EQ(koq3590e_frame_interface_no("LATE"), 0);
    EXPECT_EQ(koq3590e_frame_interface_no("NONE"), 56);

    // A bound device whose port word names no port is refused, never fatal.
    SDVIDX stale = make_device("STALE-1", "000002", SD_KOQ_3590NET, 0, 1, 0x7F000001);
    statdev_info_set(stale, 0, 0xAAAA);
    statdev_info_set(stale, 2, 200);
    EXPECT_FALSE(koq3590net_msg_setup(0, 0x7F000001, 0, 0, 0, "", RM_KOQ3590NET, stale, TRUE));

    // The port table holds 256 names; the next is refused.
    for (int n = 0; n < 255; n++) {
        std::string name = "P" + std::to_string(n) + "::F0001";
        SDVIDX f = make_device(name.c_str(), ("0" + std::to_string(n + 100) + "1").c_str(),
                               SD_KOQ_3590FRM);
        ASSERT_TRUE(koq3590frm_msg_setup(0, 0, 0, 0, 0, "", RM_KOQ3590FRM, f, TRUE)) << n;
    }
    forget_output();
    SDVIDX last = make_device("FULL::F0001", "0099991", SD_KOQ_3590FRM);
    EXPECT_FALSE(koq3590frm_msg_setup(0, 0, 0, 0, 0, "", RM_KOQ3590FRM, last, TRUE));
    EXPECT_TRUE(said(" Install too many KOQNET ports"));
    EXPECT_EQ(koq3590e_get_pport(last), KOQ3590E_NO_PORT);
}

TEST_F(KoqNetEnv, EmptyPortGoesWithItsNameAndComesBackFresh) {
    SDVIDX f = make_device("GONE::F0001", "000011", SD_KOQ_3590FRM);
    ASSERT_TRUE(koq3590frm_msg_setup(0, 0, 0, 0, 0, "", RM_KOQ3590FRM, f, TRUE));
    WORD p = koq3590e_port_find("GONE");
    ASSERT_EQ(p, 0);
    // A second port takes number 1.
    SDVIDX g = make_device("KEEP::F0001", "000021", SD_KOQ_3590FRM);
    ASSERT_TRUE(koq3590frm_msg_setup(0, 0, 0, 0, 0, "", RM_KOQ3590FRM, g, TRUE));
    ASSERT_TRUE(started(p));
    ASSERT_TRUE(normal(p));
    ASSERT_TRUE(koq3590frm_remove(0, f, TRUE));
    EXPECT_TRUE(wait_until([&] { return koq3590e_task_no(p) == NULL_TASK; }, 5000));
    EXPECT_EQ(koq3590e_port_find("GONE"), MAX_KOQ3590E);
    EXPECT_EQ(koq3590e_get_pport(f), KOQ3590E_NO_PORT);
    // Set up again, the name gets a port of its own, not the one another port holds.
    ASSERT_TRUE(koq3590frm_msg_setup(0, 0, 0, 0, 0, "", RM_KOQ3590FRM, f, TRUE));
    WORD again = koq3590e_port_find("GONE");
    EXPECT_LT(again, MAX_KOQ3590E);
    EXPECT_NE(again, koq3590e_port_find("KEEP"));
    EXPECT_NE(koq3590e_task_no(again), NULL_TASK);
}

TEST_F(KoqNetEnv, SettingsVariable) {
    auto readback = [](const char *name) {
        char value[64] = {};
        get_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, name, value, sizeof value);
        return std::string(value);
    };
    struct Case {
        const char *text, *variable, *expected;
    } cases[] = {
        {"TxTime=99;", "_READVAR_KOQNET_BKGDTIME", "1000"},
        {"TxTime=1500;", "_READVAR_KOQNET_BKGDTIME", "1500"},
        {"StartupDelay=0;", "_READVAR_KOQNET_STARTUP", "10"},
        {"StartupDelay=SkipStartup;", "_READVAR_KOQNET_STARTUP", "off"},
        {"StartupDelay=NoDelay;", "_READVAR_KOQNET_STARTUP", "No delay"},
        {"NullRefresh=on;", "_READVAR_KOQNET_REFR", "UMDS"},
        {"null_refres=0", "_READVAR_KOQNET_REFR", "NO UMDS"},
        {"SendDefaultLine=yes;", "_READVAR_DEFAULT_LINE", "ON"},
        {"offline_timer=50;RxTimer=2500;", "_READVAR_KOQNET_RXTIME", "2500"},
        {"ChangeDelayThreshold=7", "_READVAR_KOQNET_DELTH", "7"},
    };
    for (const Case &c : cases) {
        koq3590e_variable_hdlr(SV_KOQNET_PARM, c.text);
        EXPECT_EQ(readback(c.variable), c.expected) << c.text;
    }
    EXPECT_EQ(vipnet_background_refresh.load(), 1500);
    EXPECT_EQ(koq_offline_timeout, 15000);
    EXPECT_FALSE(koq3590e_null_refresh);
    EXPECT_TRUE(koq3590e_allow_default_line);
    // The handler is the one of the system variable.
    system_variable_execute("_SYSVAR_KOQNET_PARAMETER", "TxTime=2000;");
    EXPECT_EQ(koq_background_refresh, 2000);
}

TEST_F(KoqNetEnv, WindowsShareTheirEndpointAndRemovalResendsThePort) {
    Listener l;
    ASSERT_TRUE(l.ok());
    ASSERT_TRUE(sd_run(sd("00011", "Q", at(1, l.port(), "MV1::UMD1"))));
    ASSERT_TRUE(sd_run(sd("00021", "Q", at(1, l.port(), "MV1::UMD2"))));
    ASSERT_TRUE(sc_run(sc("00011", "CAM 1")));
    WORD p = vipnet_port_find("MV1");
    ASSERT_EQ(p, 0);
    EXPECT_EQ(vipnet_socket_count(p), 1);
    char socket_name[48];
    snprintf(socket_name, sizeof socket_name, "MV1::%08x", 0x7F000001);
    EXPECT_EQ(vipnet_socket_usage(p, socket_name), 2);

    ASSERT_TRUE(vip_started(p));
    int fd = l.accept_one(8000);
    ASSERT_GE(fd, 0);
    const std::string both = KOQ_NULL + KOQ_NULL + "%1D%0I%1SCAM 1%0S%Z" + "%2D%0I%1S %0S%Z";
    EXPECT_EQ(read_n(fd, both.size(), 5000), both);
    ASSERT_TRUE(wait_until([&] { return vipnet_task_state(p) == VIPNET_TASK_NORMAL; }, 5000));

    // One of the two goes: the socket stays with one user and the port sends again.
    SDVIDX two = by_name("MV1::UMD2.1");
    ASSERT_TRUE(vipnet_remove(0, two, FALSE));
    EXPECT_EQ(vipnet_socket_usage(p, socket_name), 1);
    EXPECT_TRUE(peer_closed(fd, 5000));
    close(fd);
    fd = l.accept_one(8000);
    ASSERT_GE(fd, 0);
    const std::string one = KOQ_NULL + KOQ_NULL + "%1D%0I%1SCAM 1%0S%Z";
    EXPECT_EQ(read_n(fd, one.size(), 5000), one);
    // The last one goes: the socket, then the port and its name.
    ASSERT_TRUE(vipnet_remove(0, by_name("MV1::UMD1.1"), FALSE));
    EXPECT_EQ(vipnet_socket_count(p), 0);
    EXPECT_TRUE(wait_until([&] { return vipnet_task_no(p) == NULL_TASK; }, 5000));
    EXPECT_EQ(vipnet_port_find("MV1"), MAX_VIPNET);
    EXPECT_EQ(vipnet_running_ports(), 0);
    close(fd);
}

TEST_F(KoqNetEnv, VipnetPortTableOptionsAndStaleWindows) {
    records_per_port = 600;
    // A name without "::" belongs to the row's default port.
    SDVIDX cam = make_device("CAM5", "000051", SD_KOQ_XUN4HD, 0, 1, 0x7F000001);
    ASSERT_TRUE(vipnet_setup(0, 0x7F000001, 0, 0, 0, "", RM_XUN4HD, cam, TRUE));
    EXPECT_LT(vipnet_port_find("XUNNET~"), MAX_VIPNET);

    set_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, "VipSections_MV1", "ON");
    EXPECT_TRUE(vipnet_sections("MV1"));
    char value[32] = {};
    get_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, "_READVAR_VSec_MV1", value, sizeof value);
    EXPECT_STREQ(value, "sectioned");
    EXPECT_FALSE(vipnet_sections("MV2"));
    // Two ports sharing a long prefix keep their own options.
    set_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, "Multilined_NEWSROOM-STUDIO-A", "on");
    EXPECT_TRUE(vipnet_multilined("NEWSROOM-STUDIO-A"));
    EXPECT_FALSE(vipnet_multilined("NEWSROOM-STUDIO-B"));

    // Stale binding words: refused with a warning, never fatal; a removal of one is ignored.
    SDVIDX stale = make_device("MV9::UMD1", "000991", SD_KOQ_VIPNET, 0, 1, 0x7F000001);
    statdev_info_set(stale, 0, 0xABCD);
    statdev_info_set(stale, 1, 300);
    statdev_info_set(stale, 2, 0xFFFF);
    statdev_info_set(stale, 3, 0xFFFF);
    forget_output();
    EXPECT_FALSE(vipnet_setup(0, 0x7F000001, 0, 0, 0, "", RM_VIPNET, stale, TRUE));
    EXPECT_TRUE(said("vipnet UMD bound to an unknown port or socket"));
    statdev_info_set(stale, 0, 0xABCD);
    EXPECT_TRUE(vipnet_remove(0, stale, FALSE));

    // 128 ports; the 129th is refused with FALSE, the window left unbound.
    for (int n = 1; n < 128; n++) {
        std::string name = "V" + std::to_string(n) + "::U1";
        SDVIDX w = make_device(name.c_str(), ("0" + std::to_string(n + 1000) + "1").c_str(),
                               SD_KOQ_VIPNET, 0, 1, 0x7F000001);
        ASSERT_TRUE(vipnet_setup(0, 0x7F000001, 0, 0, 0, "", RM_VIPNET, w, TRUE)) << n;
    }
    SDVIDX extra = make_device("FULL::U1", "0099991", SD_KOQ_VIPNET, 0, 1, 0x7F000001);
    forget_output();
    EXPECT_FALSE(vipnet_setup(0, 0x7F000001, 0, 0, 0, "", RM_VIPNET, extra, TRUE));
    EXPECT_TRUE(said("Too many VIPNET ports Installed "));
    EXPECT_EQ(vipnet_get_local_port(extra), VIPNET_NO_PORT);
}

// Frames and windows deleted and made again by their records while their texts keep changing
// and the ports keep sending: nothing is sent for a device that is gone, and what is made last
// shows its text.
TEST_F(KoqNetEnv, FramesAndWindowsRemadeWhileTextsStream) {
    int listeners[2];
    uint16_t port = 0;
    ASSERT_TRUE(two_listeners(listeners, &port));
    ASSERT_TRUE(sd_run(sd("00011", "N", at(1, port, "ST-1"))));
    ASSERT_TRUE(sd_run(sd("00101", "Q", at(2, port, "MV::W0010"))));
    const char *frames[] = {"00031", "00041"};
    for (const char *a : frames)
        ASSERT_TRUE(sd_run(sd(a, "O", std::string("ST::F") + a)));
    ASSERT_TRUE(started(koq3590e_port_find("ST")));
    ASSERT_TRUE(vip_started(vipnet_port_find("MV")));
    int fd[2];
    for (int i = 0; i < 2; i++) {
        fd[i] = accept_within(listeners[i], 8000);
        ASSERT_GE(fd[i], 0) << i;
    }
    std::atomic<bool> stop{false};
    std::thread readers([&] {
        char b[4096];
        while (!stop)
            for (int f : fd)
                recv(f, b, sizeof b, MSG_DONTWAIT);
    });
    // The records come one after another, as from the configuration task; the ports send
    // meanwhile.
    for (int round = 0; round < 30; round++) {
        const char *a = frames[round % 2];
        for (int n = 0; n < 5; n++) {
            sc_run(sc(frames[n % 2], "T" + std::to_string(round * 5 + n)));
            sc_run(sc("00101", "W" + std::to_string(n)));
        }
        EXPECT_TRUE(sd_run(sd(a, "O", std::string("ST::F") + a, "00"))) << round;
        sc_run(sc(frames[(round + 1) % 2], "X" + std::to_string(round)));
        EXPECT_TRUE(sd_run(sd("00101", "Q", at(2, port, "MV::W0010"), "00"))) << round;
        EXPECT_TRUE(sd_run(sd("00101", "Q", at(2, port, "MV::W0010")))) << round;
        EXPECT_TRUE(sd_run(sd(a, "O", std::string("ST::F") + a))) << round;
        usleep(5000);
    }
    stop = true;
    readers.join();
    ASSERT_TRUE(sc_run(sc("00031", "LAST")));
    std::string seen;
    EXPECT_TRUE(arrives(fd[0], "%3D%3I%1SLAST%0S%Z", 5000, &seen)) << seen.size();
    for (int f : {fd[0], fd[1], listeners[0], listeners[1]})
        close(f);
}

TEST_F(KoqNetEnv, StandbyClosesTheConnectionsAndActiveSendsEverythingAgain) {
    int listeners[2];
    uint16_t port = 0;
    ASSERT_TRUE(two_listeners(listeners, &port));
    ASSERT_TRUE(sd_run(sd("00011", "N", at(1, port, "CR2-1"))));
    ASSERT_TRUE(sd_run(sd("00051", "O", "CR2::F0005")));
    ASSERT_TRUE(sc_run(sc("00051", "ON")));
    ASSERT_TRUE(sd_run(sd("00061", "Q", at(2, port, "MV2::W0006"))));
    ASSERT_TRUE(sc_run(sc("00061", "WIN")));
    WORD p = koq3590e_port_find("CR2"), v = vipnet_port_find("MV2");
    ASSERT_TRUE(started(p));
    ASSERT_TRUE(vip_started(v));
    int fd[2];
    for (int i = 0; i < 2; i++) {
        fd[i] = accept_within(listeners[i], 8000);
        ASSERT_GE(fd[i], 0) << i;
    }
    const std::string frame = "%5D%3I%1SON%0S%Z", window = "%6D%0I%1SWIN%0S%Z";
    EXPECT_EQ(read_n(fd[0], 2 * KOQ_NULL.size() + frame.size(), 5000), KOQ_NULL + KOQ_NULL + frame);
    EXPECT_EQ(read_n(fd[1], 2 * KOQ_NULL.size() + window.size(), 5000),
              KOQ_NULL + KOQ_NULL + window);
    ASSERT_TRUE(normal(p));

    // Standby: both connections close; requests answer TRUE and nothing is sent.
    xover_make(FALSE);
    for (int i = 0; i < 2; i++)
        EXPECT_TRUE(peer_closed(fd[i], 5000)) << i;
    close(fd[0]);
    close(fd[1]);
    ASSERT_TRUE(wait_until([&] { return koq3590e_task_state(p) == KOQNET_TASK_INACTIVE; }));
    SDVIDX f = by_name("CR2::F0005.1");
    EXPECT_TRUE(koq3590e_evaluation_request(EXP_STATDEV, SD_KOQ_3590FRM, 0, f));
    EXPECT_TRUE(vipnet_evaluation_request(EXP_STATDEV, SD_KOQ_VIPNET, v, by_name("MV2::W0006.1")));
    ASSERT_TRUE(sc_run(sc("00051", "BACK")));
    EXPECT_LT(accept_within(listeners[0], 1000), 0);

    // Active again: reopened, the null messages and every frame and window with their texts.
    xover_make(TRUE);
    for (int i = 0; i < 2; i++) {
        fd[i] = accept_within(listeners[i], 8000);
        ASSERT_GE(fd[i], 0) << i;
    }
    std::string seen;
    EXPECT_TRUE(arrives(fd[0], KOQ_NULL + KOQ_NULL + "%5D%3I%1SBACK%0S%Z", 5000, &seen)) << seen;
    EXPECT_TRUE(arrives(fd[1], KOQ_NULL + KOQ_NULL + window, 5000, &seen)) << seen;
    for (int x : {fd[0], fd[1], listeners[0], listeners[1]})
        close(x);
}

TEST_F(KoqNetEnv, UnitSetUpAgainAtANewAddressResendsThePort) {
    int listeners[2];
    uint16_t port = 0;
    ASSERT_TRUE(two_listeners(listeners, &port));
    ASSERT_TRUE(sd_run(sd("00011", "N", at(1, port, "MOVE-1"))));
    ASSERT_TRUE(sd_run(sd("00081", "O", "MOVE::F0008")));
    WORD p = koq3590e_port_find("MOVE");
    ASSERT_TRUE(started(p));
    int fd = accept_within(listeners[0], 8000);
    ASSERT_GE(fd, 0);
    const std::string frame = "%8D%3I%1S %0S%Z";
    EXPECT_EQ(read_n(fd, 2 * KOQ_NULL.size() + frame.size(), 5000), KOQ_NULL + KOQ_NULL + frame);
    ASSERT_TRUE(normal(p));
    // The same address changes nothing; another one moves the unit's connection there.
    ASSERT_TRUE(sd_run(sd("00011", "N", at(1, port, "MOVE-1"))));
    koq3590e_port_lockw(p);
    EXPECT_FALSE(koqnet_ctrl[p].sockets[0].change);
    koq3590e_port_unlockw(p);
    ASSERT_TRUE(sd_run(sd("00011", "N", at(2, port, "MOVE-1"))));
    EXPECT_EQ(koq3590e_socket_count(p), 1);
    EXPECT_TRUE(peer_closed(fd, 5000));
    close(fd);
    fd = accept_within(listeners[1], 8000);
    ASSERT_GE(fd, 0);
    std::string seen;
    EXPECT_TRUE(arrives(fd, KOQ_NULL + KOQ_NULL + frame, 5000, &seen)) << seen;
    for (int x : {fd, listeners[0], listeners[1]})
        close(x);
}

TEST_F(KoqNetEnv, PacingOfTheStartUpAndTheSimulatedNetwork) {
    // A router's new device lengthens only a start-up wait that is about to end.
    struct Case {
        int32_t left, after;
    } cases[] = {{1500, 4000}, {1, 4000}, {0, 0}, {2000, 2000}, {9000, 9000}};
    for (const Case &c : cases) {
        koqnet_ctrl[7].koq_startup_time = c.left;
        koq3590e_msg_new_device();
        EXPECT_EQ(koqnet_ctrl[7].koq_startup_time, c.after) << c.left;
    }
    // The link monitor never gets a time-out below 500 ms, whatever the refresh time.
    vipnet_comled_timeout_set(3, 3 * 100);
    EXPECT_EQ(vipnet_ctrl[3].comled_timeout, 500);

    // "Simulate network": the port runs, sends succeed and nothing reaches the wire. Set
    // before the port's task starts, and left on: the task reads it.
    Listener l;
    ASSERT_TRUE(l.ok());
    debug_flag[47] = TRUE;
    ASSERT_TRUE(sd_run(sd("00011", "N", at(1, l.port(), "SIM-1"))));
    ASSERT_TRUE(sd_run(sd("00091", "O", "SIM::F0009")));
    WORD p = koq3590e_port_find("SIM");
    // Nothing goes out while the start-up wait runs.
    EXPECT_FALSE(wait_until([&] { return koq3590e_task_state(p) == KOQNET_TASK_NORMAL; }, 1500));
    ASSERT_TRUE(started(p));
    EXPECT_TRUE(normal(p));
    ASSERT_TRUE(sc_run(sc("00091", "SIM")));
    EXPECT_LT(l.accept_one(1000), 0);
}

TEST_F(KoqNetEnv, DeadMultiviewerIsClosedThenReopenedAndSentAgain) {
    int listeners[2];
    uint16_t port = 0;
    ASSERT_TRUE(two_listeners(listeners, &port));
    ASSERT_TRUE(sd_run(sd("00041", "Q", at(1, port, "MV3::W0004"))));
    ASSERT_TRUE(sd_run(sd("00051", "Q", at(2, port, "MV3::W0005"))));
    ASSERT_TRUE(sc_run(sc("00041", "FOUR")));
    WORD v = vipnet_port_find("MV3");
    EXPECT_EQ(vipnet_socket_count(v), 2);
    ASSERT_TRUE(vip_started(v));
    int fd[2];
    for (int i = 0; i < 2; i++) {
        fd[i] = accept_within(listeners[i], 8000);
        ASSERT_GE(fd[i], 0) << i;
    }
    std::string seen;
    EXPECT_TRUE(arrives(fd[0], "%4D%0I%1SFOUR%0S%Z", 5000, &seen)) << seen;
    EXPECT_TRUE(arrives(fd[1], "%5D%0I%1S %0S%Z", 5000, &seen)) << seen;
    ASSERT_TRUE(wait_until([&] { return vipnet_task_state(v) == VIPNET_TASK_NORMAL; }, 5000));

    // The second multiviewer goes: its next message fails and marks it offline; the first
    // keeps receiving; 15 s later the dead one is closed, 15 s after that opened again, and
    // the port sends every window once more.
    close(fd[1]);
    close(listeners[1]);
    ASSERT_TRUE(sc_run(sc("00051", "FIVE")));
    ASSERT_TRUE(tick_until([&] { return vip_offline(v, 1); }));
    ASSERT_TRUE(sc_run(sc("00041", "FOURTH")));
    EXPECT_TRUE(arrives(fd[0], "%4D%0I%1SFOURTH%0S%Z", 3000, &seen)) << seen;
    advance(15000);
    EXPECT_TRUE(wait_until([&] { return vip_handle(v, 1) == VIPNET_NO_HANDLE; }, 3000));
    listeners[1] = listen_on("127.0.0.2", port);
    ASSERT_GE(listeners[1], 0);
    advance(15000);
    fd[1] = accept_within(listeners[1], 8000);
    ASSERT_GE(fd[1], 0);
    EXPECT_TRUE(arrives(fd[1], KOQ_NULL + KOQ_NULL, 5000, &seen)) << seen;
    EXPECT_TRUE(arrives(fd[1], "%5D%0I%1SFIVE%0S%Z", 5000, &seen)) << seen;
    for (int x : {fd[0], fd[1], listeners[0], listeners[1]})
        close(x);
}

// A window's change goes out in the pass its post wakes, not in a later pass: the port's next
// refresh comes with the manager's 500 ms wait, the window's own turn a second after its last.
// Each change is posted as the window's refresh arrives, so that the next refresh is as far off
// as it gets; it goes out within half the manager's wait (a millisecond when quiet).
TEST_F(KoqNetEnv, AWindowsChangeGoesOutInThePassItsPostWakes) {
    Listener l;
    ASSERT_TRUE(l.ok());
    ASSERT_TRUE(sd_run(sd("00041", "Q", at(1, l.port(), "MV4::W0004"))));
    ASSERT_TRUE(sc_run(sc("00041", "FOUR")));
    WORD v = vipnet_port_find("MV4");
    ASSERT_TRUE(vip_started(v));
    int fd = l.accept_one(8000);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(wait_until([&] { return vipnet_task_state(v) == VIPNET_TASK_NORMAL; }, 5000));
    auto window = [](const std::string &text) { return "%4D%0I%1S" + text + "%0S%Z"; };
    // The window's frame, read as it is sent: nothing unread is left behind it.
    auto refreshed = [&](const std::string &text) {
        for (int k = 0; k < 10; k++) {
            if (!arrives(fd, window(text), 5000))
                return false;
            pollfd behind = {fd, POLLIN, 0};
            if (poll(&behind, 1, 0) == 0)
                return true;
        }
        return false;
    };
    TimingPriority timing;
    std::string shown = "FOUR";
    for (const char *text : {"ONE", "TWO", "THREE"}) {
        ASSERT_TRUE(refreshed(shown)) << shown;
        int64_t posted = now_ms();
        ASSERT_TRUE(sc_run(sc("00041", text)));
        std::string seen;
        ASSERT_TRUE(arrives(fd, window(text), 5000, &seen)) << seen;
        EXPECT_LT(now_ms() - posted, 250) << text;
        shown = text;
    }
    close(fd);
}

TEST_F(KoqNetEnv, SixtyChangesGoOutInOnePassAndThreePortsShareTheRefreshPace) {
    Listener l;
    ASSERT_TRUE(l.ok());
    records_per_port = 100;
    SDVIDX unit = make_device("MANY-1", "000001", SD_KOQ_3590NET, 0, 1, 0x7F000001, l.port());
    ASSERT_TRUE(koq3590net_msg_setup(0, 0x7F000001, 0, l.port(), 0, "", RM_KOQ3590NET, unit, TRUE));
    std::vector<SDVIDX> frames;
    for (int id = 1; id <= 60; id++) {
        char name[32], key[16];
        snprintf(name, sizeof name, "MANY::F%04d", id);
        snprintf(key, sizeof key, "00%04d1", id);
        SDVIDX f = make_device(name, key, SD_KOQ_3590FRM);
        {
            statdev_lockw sdv(f);
            sdv->id = static_cast<WORD>(id);
            sdv->flags |= SDF_EVERTZ;
        }
        ASSERT_TRUE(koq3590frm_msg_setup(0, 0, 0, 0, 0, "", RM_KOQ3590FRM, f, TRUE));
        frames.push_back(f);
    }
    WORD p = koq3590e_port_find("MANY");
    ASSERT_TRUE(started(p));
    int fd = l.accept_one(8000);
    ASSERT_GE(fd, 0);
    std::string all = KOQ_NULL + KOQ_NULL;
    for (int id = 1; id <= 60; id++)
        all += "%" + std::to_string(id) + "D%3I%1S %0S%Z";
    // The start-up refresh sends every frame once; its evaluations have turned the list.
    std::string start = read_n(fd, all.size(), 8000);
    ASSERT_EQ(start.size(), all.size());
    for (int id = 1; id <= 60; id++)
        EXPECT_NE(start.find("%" + std::to_string(id) + "D%3I"), std::string::npos) << id;
    ASSERT_TRUE(normal(p));

    // Posted together while the task waits: all go out in one pass, in the order posted.
    koq3590e_port_lockw(p);
    for (SDVIDX f : frames)
        koq3590e_msg_change_post(f);
    EXPECT_TRUE(koq3590e_msg_busy());
    koq3590e_port_unlockw(p);
    EXPECT_EQ(read_n(fd, all.size() - 2 * KOQ_NULL.size(), 5000), all.substr(2 * KOQ_NULL.size()));
    EXPECT_TRUE(wait_until([] { return !koq3590e_msg_busy(); }, 2000));
    close(fd);

    // Three multiviewer ports running: each one's refresh step comes every 1500 ms.
    for (int n = 1; n <= 3; n++) {
        std::string name = "PACE" + std::to_string(n) + "::U1";
        SDVIDX w = make_device(name.c_str(), ("0" + std::to_string(n + 500) + "1").c_str(),
                               SD_KOQ_VIPNET, 0, 1, 0x7F000001);
        ASSERT_TRUE(vipnet_setup(0, 0x7F000001, 0, 0, 0, "", RM_VIPNET, w, TRUE));
    }
    EXPECT_TRUE(wait_until([] { return vipnet_running_ports() == 3; }, 3000));
    EXPECT_EQ(vipnet_background_refresh.load(), 1500);
}

TEST_F(KoqNetEnv, NullRefreshAndSkippedStartUpRefresh) {
    int listeners[2];
    uint16_t port = 0;
    ASSERT_TRUE(two_listeners(listeners, &port));
    koq3590e_variable_hdlr(SV_KOQNET_PARM, "NullRefresh=on;StartupDelay=SkipStartup;");
    ASSERT_TRUE(sd_run(sd("00011", "N", at(1, port, "NUL-1"))));
    ASSERT_TRUE(sd_run(sd("00031", "O", "NUL::F0003")));
    ASSERT_TRUE(sd_run(sd("00041", "Q", at(2, port, "MVN::W0004"))));
    WORD p = koq3590e_port_find("NUL"), v = vipnet_port_find("MVN");
    ASSERT_TRUE(started(p));
    ASSERT_TRUE(vip_started(v));
    int fd[2];
    for (int i = 0; i < 2; i++) {
        fd[i] = accept_within(listeners[i], 8000);
        ASSERT_GE(fd[i], 0) << i;
    }
    // The unit gets the null messages but no frame: the start-up refresh is off.
    EXPECT_EQ(read_n(fd[0], 2 * KOQ_NULL.size(), 5000), KOQ_NULL + KOQ_NULL);
    ASSERT_TRUE(normal(p));
    EXPECT_EQ(read_n(fd[0], 1, 500), "");
    // Each background refresh of either driver is a null message, never a frame or window.
    advance(1000);
    EXPECT_EQ(read_n(fd[0], KOQ_NULL.size(), 3000), KOQ_NULL);
    std::string window = KOQ_NULL + KOQ_NULL + "%4D%0I%1S %0S%Z";
    EXPECT_EQ(read_n(fd[1], window.size(), 5000), window);
    const std::string refresh = "%0D%7S %Z";
    EXPECT_EQ(read_n(fd[1], 2 * refresh.size(), 4000), refresh + refresh);
    for (int x : {fd[0], fd[1], listeners[0], listeners[1]})
        close(x);
}

std::atomic<bool> console_traffic{false};
std::atomic<int> traffic_waits{0};

// While the external interface port reports configuration traffic, the multiviewer ports hold
// their sends; they go on once it stops.
TEST_F(KoqNetEnv, ConfigurationTrafficPausesTheMultiviewerPorts) {
    Listener l;
    ASSERT_TRUE(l.ok());
    tally_hooks.ExtPortTrafficBusy = [](WORD user) -> BOOL {
        if (user != 2 || !console_traffic)
            return FALSE;
        traffic_waits++;
        return TRUE;
    };
    ASSERT_TRUE(sd_run(sd("00071", "Q", at(1, l.port(), "MVC::W0007"))));
    WORD v = vipnet_port_find("MVC");
    ASSERT_TRUE(vip_started(v));
    int fd = l.accept_one(8000);
    ASSERT_GE(fd, 0);
    const std::string start = KOQ_NULL + KOQ_NULL + "%7D%0I%1S %0S%Z";
    EXPECT_EQ(read_n(fd, start.size(), 5000), start);
    ASSERT_TRUE(wait_until([&] { return vipnet_task_state(v) == VIPNET_TASK_NORMAL; }, 5000));
    // Once a pass has ended in the pause, new windows wait for the traffic to end.
    console_traffic = true;
    ASSERT_TRUE(wait_until([] { return traffic_waits > 0; }, 8000));
    while (!read_n(fd, 1, 200).empty()) {
    }
    ASSERT_TRUE(sd_run(sd("00081", "Q", at(1, l.port(), "MVC::W0008"))));
    ASSERT_TRUE(sd_run(sd("00091", "Q", at(1, l.port(), "MVC::W0009"))));
    EXPECT_EQ(read_n(fd, 1, 2500), "");
    console_traffic = false;
    std::string seen;
    EXPECT_TRUE(arrives(fd, "%9D%0I%1S %0S%Z", 4000, &seen)) << seen;
    EXPECT_NE(seen.find("%8D%0I%1S %0S%Z"), std::string::npos) << seen;
    close(fd);
}

} // namespace zeb_test
