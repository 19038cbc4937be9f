// Serial writers whose line hangs up while changes flow, in the real binary: an Avitek display
// on logical port 3, a Zandar window on port 4 and a Kaleido window on port 7, each reading the
// road's router output, which changes every 60 ms. Each line's far end is a pseudo-terminal the
// test holds (answering as the device does); a hang-up closes its master and links a new one at
// the same path. Every line opened again starts with a whole command, and no hang-up makes a
// software-level report.
#include <fcntl.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/reader_road.h"
#include "support/pty.h"

using namespace zeb_test;

namespace {

// The far end of one line: the bytes each pty took, one string per pty in turn, with the
// device's answers. A hang-up is carried out by the line's own thread, between two reads.
class HungLine {
public:
    using Answer = std::function<std::string(std::string &pending)>;
    HungLine(const std::string &root, const std::string &device, Answer answer)
        : root_(root), device_(device), answer_(std::move(answer)) {
        ok_ = opened();
        took_.emplace_back();
        thread_ = std::thread([this] { run(); });
    }
    ~HungLine() {
        stop_ = true;
        thread_.join();
    }
    bool ok() const { return ok_; }
    void hang_up() { wanted_++; }
    // The ptys so far, the present one last.
    std::vector<std::string> took() {
        std::lock_guard<std::mutex> hold(mu_);
        return took_;
    }
    size_t lines() {
        std::lock_guard<std::mutex> hold(mu_);
        return took_.size();
    }
    // The present pty has taken at least n bytes.
    bool took_at_least(size_t n) {
        std::lock_guard<std::mutex> hold(mu_);
        return took_.back().size() >= n;
    }

private:
    // A new pty at the path. Its master is kept from the unit's process, which a fork would
    // give a copy: the line would then never hang up.
    bool opened() {
        return pty_.open_at(root_, device_) &&
               fcntl(pty_.master, F_SETFD, fcntl(pty_.master, F_GETFD) | FD_CLOEXEC) == 0;
    }
    void run() {
        std::string pending;
        while (!stop_) {
            if (done_ < wanted_) {
                pty_.close_master();
                bool fresh = opened();
                std::lock_guard<std::mutex> hold(mu_);
                ok_ = ok_ && fresh;
                took_.emplace_back();
                pending.clear();
                done_++;
                continue;
            }
            std::string b = pty_.read(1, 20);
            if (b.empty())
                continue;
            {
                std::lock_guard<std::mutex> hold(mu_);
                took_.back() += b;
            }
            pending += b;
            std::string reply = answer_(pending);
            if (!reply.empty())
                pty_.write(reply);
        }
    }
    const std::string root_, device_;
    Answer answer_;
    PtyPair pty_;
    std::atomic<bool> ok_{false}, stop_{false};
    std::atomic<int> wanted_{0}, done_{0};
    std::mutex mu_;
    std::vector<std::string> took_;
    std::thread thread_;
};

// Zandar: each command ended by CR is answered "\r\n>".
std::string zandar_answer(std::string &pending) {
    std::string reply;
    for (size_t at; (at = pending.find('\r')) != std::string::npos;) {
        pending.erase(0, at + 1);
        reply += "\r\n>";
    }
    return reply;
}

// Kaleido: each frame (STX to EOT) and each SYN is answered ACK.
std::string kaleido_answer(std::string &pending) {
    std::string reply;
    for (;;) {
        size_t syn = pending.find('\x16'), end = pending.find('\x04');
        size_t at = std::min(syn, end);
        if (at == std::string::npos)
            return reply;
        pending.erase(0, at + 1);
        reply += '\x06';
    }
}

std::string avitek_answer(std::string &pending) {
    pending.clear();
    return "";
}

// The commands of one pty's bytes, split after each end byte; the last may be cut short by the
// hang-up that ended the pty, never the first by the one that began it.
std::vector<std::string> commands(const std::string &bytes, char end) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < bytes.size()) {
        size_t e = bytes.find(end, at);
        out.push_back(bytes.substr(at, e == std::string::npos ? e : e - at));
        at = e == std::string::npos ? bytes.size() : e + 1;
    }
    return out;
}

bool starts_with_any(const std::string &s, std::initializer_list<const char *> heads) {
    for (const char *h : heads)
        if (s.rfind(h, 0) == 0 || std::string(h).rfind(s, 0) == 0)
            return true;
    return false;
}

// Kaleido bytes outside a frame are syncs only; "" when every byte is, else what is not.
std::string kaleido_strays(const std::string &bytes) {
    std::string strays;
    bool in = false;
    for (char c : bytes) {
        if (in)
            in = c != '\x04';
        else if (c == '\x02')
            in = true;
        else if (c != '\x16')
            strays += c;
    }
    return strays;
}

TEST(SerialHangupE2e, EveryLineOpenedAgainStartsWithAWholeCommand) {
    Unit unit;
    FakePeer router(ZEB_FAKE_SWP08, {"0", "5=7"}, unit.root + "/router.txt");
    ASSERT_TRUE(router.ready()) << router.seen;
    HungLine avitek(unit.root, "/dev/ttyXR8", avitek_answer);
    HungLine zandar(unit.root, "/dev/ttyXR7", zandar_answer);
    HungLine kaleido(unit.root, "/dev/ttyXR4", kaleido_answer);
    ASSERT_TRUE(avitek.ok() && zandar.ok() && kaleido.ok());
    unit.start({"console2_comm_busy_threshold=100000"});
    ASSERT_TRUE(unit.wait_for(EXTPORT_STARTED, 1, UNIT_STATE_MS)) << unit.output();
    const std::string nul(1, '\0');
    ASSERT_TRUE(ConsoleClient().send({
        swp08_router_record("VID", router.port),
        input_record("VID", "CAM7", "007[0]"),
        input_record("VID", "CAM9", "009[0]"),
        output_record("VID", "MON1", "005[0]", "10"),
        "SD13" + std::string("1231") + nul + "P0010AVTK1" + nul + "00",
        "SC13" + std::string("1231") + nul + "XPT(VID::MON1)" + nul + "FFFFFFFF",
        "SD14" + std::string("111") + nul + "60020" + "5" + nul + "00",
        "SC14" + std::string("111") + nul + "XPT(VID::MON1)AC(RED)" + nul + "FFFFFFFF",
        "SD17" + std::string("111") + nul + "70020" + "W1" + nul + "00",
        "SC17" + std::string("111") + nul + "XPT(VID::MON1)" + nul + "FFFFFFFF",
    }));

    std::atomic<bool> stop{false};
    std::thread changes([&] {
        for (int n = 0; !stop; n++) {
            router.say(n % 2 ? "set 5 7" : "set 5 9");
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
        }
    });
    struct Line {
        const char *name;
        HungLine &line;
        int hangups;
    } lines[] = {{"Avitek", avitek, 4}, {"Zandar", zandar, 4}, {"Kaleido", kaleido, 5}};
    // Each line carries commands once its start-up (10 s or 20 s after the load) has run.
    for (Line &l : lines) {
        EXPECT_TRUE(poll_until([&] { return l.line.took_at_least(40); }, 60000))
            << l.name << unit.output();
    }
    for (int round = 0; round < 5 && !HasFailure(); round++) {
        for (Line &l : lines)
            if (round < l.hangups)
                l.line.hang_up();
        // The ports open their lines again about once a second; commands flow on each.
        for (Line &l : lines) {
            if (round >= l.hangups)
                continue;
            EXPECT_TRUE(poll_until(
                [&] {
                    return l.line.lines() == static_cast<size_t>(round + 2) &&
                           l.line.took_at_least(40);
                },
                30000))
                << l.name << " after hang-up " << round + 1 << unit.output();
        }
    }
    stop = true;
    changes.join();

    for (Line &l : lines) {
        std::vector<std::string> took = l.line.took();
        EXPECT_EQ(took.size(), static_cast<size_t>(l.hangups + 1)) << l.name;
        for (size_t n = 0; n < took.size(); n++) {
            const std::string &bytes = took[n];
            if (&l.line == &kaleido) {
                EXPECT_EQ(kaleido_strays(bytes), "")
                    << "pty " << n << ": " << testing::PrintToString(bytes);
                continue;
            }
            for (const std::string &c : commands(bytes, '\r')) {
                bool whole = &l.line == &avitek
                                 ? starts_with_any(c, {"ZC ", "ZT ", "ZX ", "ZL "})
                                 : starts_with_any(c, {"ECHO_OFF", "PIP_TXT_SET ", "PIP_TEXT_OFF ",
                                                       "PL_NAME ", "DISPLAY "});
                EXPECT_TRUE(whole) << l.name << " pty " << n << ": " << testing::PrintToString(c);
            }
        }
    }
    EXPECT_EQ(faults(unit.output()), 0u) << unit.output();
}

} // namespace
