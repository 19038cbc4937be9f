// A TSL 5.0 switcher that is on air before the unit starts, as every real one is: it turns its
// indexes over from the moment the unit's TSL 5.0 UDP reader has its port, while the displays
// still count their start-up down. Each display's first packet shows the state its index had
// then, and after the start-up every change reaches its display, a short one too: a tally on
// for a little less than a quarter second, sent just after the reader's receive wait ran out,
// is shown before the switcher turns it off again.
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/reader_road.h"
#include "e2e/unit.h"
#include "support/udp_peer.h"

using namespace zeb_test;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int DISPLAYS = 8;
constexpr int MODEL_TSL5_UDP = 98;
constexpr int PACE_MS = 250;

// A TSL 5.0 packet as a switcher sends it, every 16-bit field low byte first: PBC, VER and
// FLAGS, SCREEN, INDEX, CONTROL (bits 0-1 the first tally) and LENGTH, then the text.
std::string tsl5_packet(int index, bool on) {
    const std::string text = "CAM " + std::to_string(index);
    const unsigned fields[] = {
        static_cast<unsigned>(10 + text.size()), 0, 0, static_cast<unsigned>(index), on ? 1u : 0u,
        static_cast<unsigned>(text.size())};
    std::string p;
    for (unsigned f : fields) {
        p += static_cast<char>(f & 0xFF);
        p += static_cast<char>(f >> 8);
    }
    return p + text;
}

// Whether a UDP socket of this network namespace is bound to port.
bool udp_port_bound(int port) {
    FILE *f = fopen("/proc/net/udp", "r");
    if (!f)
        return false;
    char line[256];
    bool bound = false;
    while (!bound && fgets(line, sizeof line, f)) {
        unsigned local = 0;
        bound = sscanf(line, " %*d: %*x:%x", &local) == 1 && static_cast<int>(local) == port;
    }
    fclose(f);
    return bound;
}

// The record file texts: router SW on the TSL 5.0 UDP reader at reader_port, its inputs
// I0001.. (the reader's "1"..) and the mixer output PGM01, and display i (index i) on the named
// port EARLY showing its input's PGM01 tally as its text tally (red, control bits 2-3).
void write_records(const Unit &unit, int reader_port, int listener_port) {
    auto write = [&](const std::string &code, const std::vector<std::string> &texts) {
        std::string args;
        for (const std::string &t : texts) {
            std::string escaped;
            for (char c : t)
                // "\x00", never "\0": a digit after it would read as an octal escape.
                escaped += c == '\0' ? std::string("\\x00") : std::string(1, c);
            args += " 'u:" + escaped + "'";
        }
        cfgtool("write '" + unit.record_path(code + ".CFG") + "' " + code + args);
    };
    std::string dr = router_record("SW", MODEL_TSL5_UDP, LOOPBACK, 0, DISPLAYS + 1, 15,
                                   ":" + std::to_string(reader_port));
    write("DR", {dr.substr(2)});
    std::vector<std::string> ri, sd, sc;
    for (int i = 1; i <= DISPLAYS; i++) {
        char name[16];
        snprintf(name, sizeof name, "I%04d", i);
        ri.push_back(input_record("SW", name, std::to_string(i)).substr(2));
        std::vector<std::string> d = tsl5_display_records(
            listener_port, i, "EARLY::D" + std::to_string(i),
            std::string("IF(SID(SW::") + name + ",SW::PGM01),AC(1),AC(0))CAM " + std::to_string(i));
        sd.push_back(d[0].substr(2));
        sc.push_back(d[1].substr(2));
    }
    write("RI", ri);
    write("RO", {output_record("SW", "PGM01", "PGM01", "20").substr(2)});
    write("SD", sd);
    write("SC", sc);
}

// The switcher's side, and what the displays showed, each message with its arrival.
struct Road {
    Peer switcher;
    Tsl5Listener displays;
    int reader_port = free_udp_port();
    bool on[DISPLAYS + 1] = {};
    struct Shown {
        int index;
        bool on;
        Clock::time_point at;
    };
    std::vector<Shown> shown;

    void turn(int index) {
        on[index] = !on[index];
        switcher.send(tsl5_packet(index, on[index]), static_cast<WORD>(reader_port));
    }
    // Reads what the displays sent until ms pass; true as soon as done() holds.
    template <class Done> bool read_until(int ms, Done done) {
        auto until = Clock::now() + std::chrono::milliseconds(ms);
        while (!done()) {
            int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now())
                    .count());
            if (left <= 0)
                return false;
            std::string got = take(displays.peer.fd, std::min(left, 20));
            if (got == "<none>")
                continue;
            for (const Tsl5Message &m : tsl5_messages(got))
                if (m.index >= 1 && m.index <= DISPLAYS)
                    shown.push_back({m.index, (m.control & 0x0C) == 0x04, Clock::now()});
        }
        return true;
    }
    // Whether index was shown in state since message number from, and when first.
    bool seen(size_t from, int index, bool state, Clock::time_point *at = nullptr) const {
        for (size_t n = from; n < shown.size(); n++)
            if (shown[n].index == index && shown[n].on == state) {
                if (at)
                    *at = shown[n].at;
                return true;
            }
        return false;
    }
};

} // namespace

TEST(TslEarlySwitcherE2e, ChangesFromTheCountdownOnAreEachShown) {
    Unit unit;
    Road road;
    ASSERT_TRUE(road.displays.ok());
    write_records(unit, road.reader_port, road.displays.port());
    unit.start();

    // On air from the reader's first moment: an index turned over every 250 ms, in turn, until
    // 6 s after the load (the displays' countdown runs 10 s after it); the last states sent are
    // what each display's first packet must show.
    ASSERT_TRUE(poll_until([&] { return udp_port_bound(road.reader_port); }, UNIT_STATE_MS))
        << unit.output();
    Clock::time_point on_air_until{};
    for (int n = 0;; n++) {
        if (on_air_until == Clock::time_point{} &&
            unit.output().find(LOAD_DONE) != std::string::npos)
            on_air_until = Clock::now() + std::chrono::seconds(6);
        if (on_air_until != Clock::time_point{} && Clock::now() > on_air_until)
            break;
        ASSERT_LT(n, UNIT_STATE_MS / PACE_MS) << "no end of the load seen\n" << unit.output();
        road.turn(n % DISPLAYS + 1);
        road.read_until(PACE_MS, [] { return false; });
    }
    ASSERT_TRUE(road.shown.empty()) << "a display was sent something before its start-up ended";
    ASSERT_TRUE(road.read_until(UNIT_STATE_MS, [&] {
        for (int i = 1; i <= DISPLAYS; i++)
            if (!road.seen(0, i, road.on[i]) && !road.seen(0, i, !road.on[i]))
                return false;
        return true;
    })) << unit.output();
    for (int i = 1; i <= DISPLAYS; i++)
        for (const Road::Shown &s : road.shown)
            if (s.index == i) {
                EXPECT_EQ(s.on, road.on[i]) << "display " << i << "'s first packet";
                break;
            }

    // After the start-up each change reaches its display. Every round: a change, once shown,
    // marks when the reader took its datagram and began its next wait; a short tally follows
    // a little over 250 ms later, when that wait has run out, and is turned off 230 ms after.
    for (int round = 0; round < 6; round++) {
        SCOPED_TRACE(round);
        int marker = round % 2 + 1, shortone = round % 2 + 3;
        size_t from = road.shown.size();
        road.turn(marker);
        ASSERT_TRUE(
            road.read_until(3000, [&] { return road.seen(from, marker, road.on[marker]); }));
        Clock::time_point taken;
        road.seen(from, marker, road.on[marker], &taken);
        road.read_until(static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             taken + std::chrono::milliseconds(260) - Clock::now())
                                             .count()),
                        [] { return false; });
        from = road.shown.size();
        road.turn(shortone);
        bool short_state = road.on[shortone];
        road.read_until(230, [&] { return road.seen(from, shortone, short_state); });
        road.turn(shortone);
        bool back = road.read_until(3000, [&] { return road.seen(from, shortone, !short_state); });
        EXPECT_TRUE(road.seen(from, shortone, short_state))
            << "display " << shortone << " never showed its tally " << (short_state ? "on" : "off");
        ASSERT_TRUE(back) << "display " << shortone << " never showed its tally turned back";
    }
    EXPECT_EQ(faults(unit.output()), 0u) << unit.output();
}
