// The road of an end-to-end reader test: a fake device (tests/peers/) that a reader of the real
// binary follows, a router record for it with its outputs, and a TSL 5.0 UDP display whose
// expression reads the router, received by a listener of the test. A road is one row of a
// table: how the fake starts, the records, then steps (a line told to the fake, what the display
// must show next); drive_road() runs it, stops the unit, starts it again on the same root with
// nothing sent and runs the steps after the restart.
#pragma once

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/console_client.h"
#include "e2e/unit.h"
#include "peers/fake_peer.h"
#include "support/udp_peer.h"

namespace zeb_test {

// ---- Records ----

// The "DR" record of a router of this unit: device model, main and backup IPv4 address (host
// order, 0 for none), inputs and outputs, the format text (":port" and the like).
inline std::string router_record(const std::string &name, int model, DWORD address, DWORD backup,
                                 int inputs, int outputs, const std::string &format) {
    char fields[40];
    snprintf(fields, sizeof fields, "DR10%08x%08x%02x%03x%03x", static_cast<unsigned>(address),
             static_cast<unsigned>(backup), model, inputs, outputs);
    return fields + name + '\0' + format + '\0';
}

// "RI" and "RO" records: the primary name and the secondary name (the one readers use); an
// output's type and control codes ("2" mixer, "0" predefined control).
inline std::string input_record(const std::string &router, const std::string &primary,
                                const std::string &secondary) {
    return "RI" + router + '\0' + primary + '\0' + secondary + '\0';
}
inline std::string output_record(const std::string &router, const std::string &primary,
                                 const std::string &secondary, const std::string &types = "10") {
    return "RO" + router + '\0' + primary + '\0' + secondary + '\0' + types;
}

// The "SD" and "SC" records of a TSL 5.0 UDP display (the extended type, base 0, 16
// characters) sending to 127.0.0.1:port at index, whose status is expression.
inline std::vector<std::string> tsl5_display_records(int port, int index, const std::string &name,
                                                     const std::string &expression) {
    const std::string address =
        "127.0.0.1:" + std::to_string(port) + "," + std::to_string(index) + "1";
    return {"SD10" + address + '\0' + "/0010" + name + '\0' + "33",
            "SC10" + address + '\0' + expression + '\0' + "FFFFFFFF"};
}

// Whether every record file of codes holds a used record.
inline bool records_stored(const Unit &unit, const std::vector<std::string> &codes) {
    for (const std::string &code : codes) {
        std::string dump = cfgtool("dump '" + unit.record_path(code + ".CFG") + "' " + code);
        if (dump.find("used length=") == std::string::npos)
            return false;
    }
    return true;
}

// ---- The display listener ----

// One display message of a TSL 5.0 packet.
struct Tsl5Message {
    int index = -1, control = -1;
    std::string text;
};

// The messages of a datagram: PBC, VER, FLAGS, SCREEN, then INDEX, CONTROL, LENGTH and the
// text per message, every 16-bit field low byte first.
inline std::vector<Tsl5Message> tsl5_messages(const std::string &datagram) {
    auto le = [&](size_t at) {
        return static_cast<unsigned char>(datagram[at]) |
               static_cast<unsigned char>(datagram[at + 1]) << 8;
    };
    std::vector<Tsl5Message> out;
    if (datagram.size() < 6)
        return out;
    size_t end = std::min(datagram.size(), static_cast<size_t>(2 + le(0)));
    for (size_t at = 6; at + 6 <= end;) {
        Tsl5Message m;
        m.index = le(at);
        m.control = le(at + 2);
        size_t length = std::min(static_cast<size_t>(le(at + 4)), end - at - 6);
        m.text = datagram.substr(at + 6, length);
        out.push_back(m);
        at += 6 + length;
    }
    return out;
}

inline std::string describe(const Tsl5Message &m) {
    char head[48];
    snprintf(head, sizeof head, "index %d control %02X text \"", m.index, m.control);
    return head + m.text + "\"";
}

// The display's side: a loopback UDP socket the unit's display record sends to.
class Tsl5Listener {
public:
    Peer peer;
    std::string last; // the last message received, described

    bool ok() const { return peer.fd >= 0; }
    int port() const { return peer.port; }
    // Waits for a message that want accepts; false when none came within ms.
    bool shows(const std::function<bool(const Tsl5Message &)> &want, int ms) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < until) {
            std::string got = take(peer.fd, 100);
            if (got == "<none>")
                continue;
            for (const Tsl5Message &m : tsl5_messages(got)) {
                last = describe(m);
                if (want(m))
                    return true;
            }
        }
        return false;
    }
    // Drops what is waiting, so that what comes next is new.
    void drain() {
        while (take(peer.fd, 200) != "<none>") {
        }
    }
};

// ---- Roads ----

// One step of a road: a line for the fake (none when empty); when peer_done is set, a wait
// until it holds of what the fake printed from the step's start (its mark passed in); when
// want is set, a wait until the display shows a message it accepts (each bounded: peer_ms,
// ms). With repeat_ms the line is told again every repeat_ms until then, as a switcher repeats
// its tallies: a reader that binds its port late loses the first ones.
struct RoadStep {
    std::string say;
    std::string shows; // what the display must show, for failure messages
    std::function<bool(const Tsl5Message &)> want = nullptr;
    int ms = 3000;
    int repeat_ms = 0;
    std::function<bool(FakePeer &, size_t mark)> peer_done = nullptr;
    int peer_ms = 5000;
};

struct ReaderRoad {
    std::string name;
    std::string fake;                   // the fake's program; none when empty
    std::vector<std::string> fake_args; // its arguments; "{root}" is the unit's root
    // The records, given the port of the fake's first line (0 without a fake) and the
    // listener's port.
    std::function<std::vector<std::string>(int fake_port, int listener_port)> records;
    std::vector<std::string> record_codes; // the record files that must be stored
    std::vector<RoadStep> steps;           // after the records
    std::vector<RoadStep> after_restart;   // after the start on the same root, nothing sent
};

// The display at index shows text (with the control word, unless it is -1).
inline std::function<bool(const Tsl5Message &)> shows_text(int index, const std::string &text,
                                                           int control = -1) {
    return [=](const Tsl5Message &m) {
        return m.index == index && m.text == text && (control < 0 || m.control == control);
    };
}

// A step that tells the fake say and waits until display 1 shows text with the control word.
inline RoadStep says_then_shows(const std::string &say, const std::string &text, int control) {
    RoadStep s;
    s.say = say;
    s.shows = text;
    s.want = shows_text(1, text, control);
    s.ms = UNIT_STATE_MS;
    return s;
}

// What run_road_steps is given as the first step's mark when it is to take it itself.
inline constexpr size_t MARK_AT_FIRST_STEP = static_cast<size_t>(-1);

// Runs the steps of a road against a running unit; fake may be null for a road without one.
// Each step looks at what the fake prints from its own start, the first from first_mark when
// given: one taken before what the steps follow (records sent, a start), whose one-off answer
// (a connection's first request) may come before the test thread reaches the first step.
inline void run_road_steps(const std::vector<RoadStep> &steps, FakePeer *fake,
                           Tsl5Listener &listener, const Unit &unit,
                           size_t first_mark = MARK_AT_FIRST_STEP) {
    for (const RoadStep &step : steps) {
        size_t mark = 0;
        if (fake)
            mark = first_mark != MARK_AT_FIRST_STEP ? first_mark : fake->mark();
        first_mark = MARK_AT_FIRST_STEP;
        auto said = [&] {
            return fake ? fake->seen.substr(std::min(mark, fake->seen.size())) : "";
        };
        if (fake && !step.say.empty())
            fake->say(step.say);
        if (fake && step.peer_done) {
            ASSERT_TRUE(poll_until([&] { return step.peer_done(*fake, mark); }, step.peer_ms))
                << "after \"" << step.say << "\" the fake printed:\n"
                << said() << "\n"
                << unit.output();
        }
        if (!step.want)
            continue;
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(step.ms);
        bool shown = false;
        while (!shown && std::chrono::steady_clock::now() < until) {
            int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            until - std::chrono::steady_clock::now())
                                            .count());
            shown =
                listener.shows(step.want, step.repeat_ms ? std::min(step.repeat_ms, left) : left);
            if (!shown && fake && step.repeat_ms && !step.say.empty())
                fake->say(step.say);
        }
        if (fake)
            fake->mark();
        ASSERT_TRUE(shown) << "after \"" << step.say << "\" the display should show " << step.shows
                           << "; last: " << listener.last << "\nthe fake printed:\n"
                           << said() << "\n"
                           << unit.output();
    }
}

// Runs a road: the fake, the listener and the unit on a root of its own; the records through
// the console port and the steps; the unit killed once its records are stored and started
// again on the same root; the steps after the restart. No fatal or sanitizer report in either
// run.
inline void drive_road(const ReaderRoad &road) {
    SCOPED_TRACE(road.name);
    Unit unit;
    std::unique_ptr<FakePeer> fake;
    if (!road.fake.empty()) {
        // "{root}" in an argument stands for the unit's root (a serial fake links its line
        // at the unit's device path there).
        std::vector<std::string> args = road.fake_args;
        for (std::string &a : args)
            if (size_t at = a.find("{root}"); at != std::string::npos)
                a.replace(at, 6, unit.root);
        fake = std::make_unique<FakePeer>(road.fake, args, unit.root + "/fake.txt");
        ASSERT_TRUE(fake->ready()) << fake->seen;
    }
    Tsl5Listener listener;
    ASSERT_TRUE(listener.ok());

    unit.start();
    ASSERT_TRUE(unit.wait_for(EXTPORT_STARTED, 1, UNIT_STATE_MS)) << unit.output();
    // The fixed ports must be this unit's, or the records go to another process.
    ASSERT_FALSE(unit.wait_for("during bind()", 1, 1000)) << "another process holds 10002-10014";
    // The client waits before it closes, and the unit may act on the records meanwhile.
    size_t before_records = fake ? fake->mark() : 0;
    ASSERT_TRUE(ConsoleClient().send(road.records(fake ? fake->port : 0, listener.port())));
    run_road_steps(road.steps, fake.get(), listener, unit, before_records);
    if (testing::Test::HasFatalFailure())
        return;

    ASSERT_TRUE(poll_until([&] { return records_stored(unit, road.record_codes); }, 10000));
    kill(unit.pid, SIGKILL);
    unit.wait_exit(UNIT_STATE_MS);
    EXPECT_EQ(faults(unit.output()), 0u) << unit.output();
    listener.drain();
    size_t before_start = fake ? fake->mark() : 0;
    unit.start();
    run_road_steps(road.after_restart, fake.get(), listener, unit, before_start);
    EXPECT_EQ(faults(unit.output()), 0u) << unit.output();
}

} // namespace zeb_test
