// The bus master of the alarm-controller bus and the alarm controllers behind it, on the master
// side of a pty: name polls, polls of the slave station, name answers, and application replies
// from a table of controllers, in frames with escapes and a CRC-16/ARC of its own. It echoes
// every byte it receives as an RS-485 line does, or not, by option, and records every frame
// the slave sends. Written from the bus's byte layout only.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zeb_alarm {

using Bytes = std::vector<uint8_t>;

// CRC-16/ARC bit by bit: polynomial 0x8005 reflected, start 0, no final inversion.
inline uint16_t crc16_arc(const uint8_t *p, size_t n, uint16_t crc = 0) {
    for (size_t i = 0; i < n; i++) {
        crc ^= p[i];
        for (int b = 0; b < 8; b++)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : (crc >> 1);
    }
    return crc;
}

constexpr uint8_t A_ESC = 0xF9, A_SOT = 0xFA, A_EOT = 0xFE, A_ABT = 0xFF;
constexpr uint8_t A_DNQ = 0xF0, A_DNA = 0xF1, A_DNP = 0xF2, A_DNR = 0xF3, A_POL = 0xF4,
                  A_MSG = 0xF6;

// A station address; line 0xFF when the station has none.
struct Station {
    uint8_t line = 0xFF, addr = 0;
};

// A whole frame: SOT, the target and origin bytes, the prefix and data escaped, the CRC (over
// the plain bytes after SOT) low byte first, escaped too, and EOT.
inline Bytes frame(Station to, Station from, uint8_t prefix, const Bytes &data,
                   bool from_without_address = false) {
    Bytes plain;
    if (to.line != 0xFF)
        plain.push_back(to.line);
    plain.push_back(to.addr);
    if (from.line != 0xFF)
        plain.push_back(from.line);
    plain.push_back(from_without_address ? 0 : from.addr);
    plain.push_back(prefix);
    plain.insert(plain.end(), data.begin(), data.end());
    uint16_t crc = crc16_arc(plain.data(), plain.size());
    plain.push_back(static_cast<uint8_t>(crc & 0xFF));
    plain.push_back(static_cast<uint8_t>(crc >> 8));
    Bytes out = {A_SOT};
    for (uint8_t b : plain) {
        if (b >= A_ESC) {
            out.push_back(A_ESC);
            out.push_back(static_cast<uint8_t>(b & 0x7F));
        } else {
            out.push_back(b);
        }
    }
    out.push_back(A_EOT);
    return out;
}

inline std::string hex(const Bytes &b) {
    std::string s;
    char t[4];
    for (uint8_t x : b) {
        snprintf(t, sizeof t, "%02X ", x);
        s += t;
    }
    if (!s.empty())
        s.pop_back();
    return s;
}

inline Bytes padded(const std::string &text, size_t width) {
    Bytes b(text.begin(), text.end());
    b.resize(width, ' ');
    return b;
}

// A frame the slave sent, unescaped, its CRC checked.
struct Heard {
    Bytes plain; // target .. data, the CRC bytes left off
    bool crc_ok = false;
    uint8_t prefix = 0;
    Bytes data; // after the prefix
};

struct Condition {
    std::string name;
    uint8_t status;
};
struct Signal {
    std::string name;
    std::vector<Condition> conditions;
};
struct Channel {
    std::string name;
    uint8_t condition_max;       // condition places per signal in a channel status report
    std::vector<Signal> signals; // six
};
struct Controller {
    std::string name;
    Station address;
    std::vector<Channel> channels;
};

// A controller with two channels: VIDEO (signal SIG1 with LOSS and FREEZE, both active) and
// AUDIO (signal AUD1 with SILENCE, normal); the other signals have no conditions.
inline Controller two_channel_controller(const std::string &name, Station address) {
    Controller c;
    c.name = name;
    c.address = address;
    Channel video{"VIDEO", 2, std::vector<Signal>(6)};
    video.signals[0] = {"SIG1", {{"LOSS", 2}, {"FREEZE", 2}}};
    for (int i = 1; i < 6; i++)
        video.signals[i].name = "S" + std::to_string(i + 1);
    Channel audio{"AUDIO", 2, std::vector<Signal>(6)};
    audio.signals[0] = {"AUD1", {{"SILENCE", 0}}};
    for (int i = 1; i < 6; i++)
        audio.signals[i].name = "A" + std::to_string(i + 1);
    c.channels = {video, audio};
    return c;
}

class Master {
public:
    Station self{0xFF, 1};
    Station slave{130, 5}; // what a name answer gives the unit
    bool echo = false;
    std::atomic<bool> polling{true};
    std::atomic<bool> channel_status_held{false}; // channel status requests go unanswered
    std::atomic<int> dnp_level{0};                // the level of the name polls sent
    int poll_ms = 30;
    bool print = false; // every frame heard on standard output too

    explicit Master(int fd) : fd_(fd) {}
    ~Master() { stop(); }

    void add(const Controller &c) {
        std::lock_guard<std::mutex> hold(mutex_);
        controllers_.push_back(c);
    }
    void set_status(const std::string &device, size_t ch, size_t sg, size_t cd, uint8_t status) {
        std::lock_guard<std::mutex> hold(mutex_);
        for (Controller &c : controllers_)
            if (c.name == device)
                c.channels[ch].signals[sg].conditions[cd].status = status;
    }
    void start() {
        run_ = true;
        thread_ = std::thread([this] { loop(); });
    }
    void stop() {
        run_ = false;
        if (thread_.joinable())
            thread_.join();
    }
    // Every frame heard so far, as "PREFIX data" hex lines.
    std::vector<std::string> heard() {
        std::lock_guard<std::mutex> hold(mutex_);
        return heard_;
    }
    size_t count(const std::string &start) {
        size_t n = 0;
        for (const std::string &h : heard())
            n += h.rfind(start, 0) == 0;
        return n;
    }
    bool slave_addressed() const { return addressed_; }
    // Starts over with name polls, as after the slave lost its address.
    void forget() { addressed_ = false; }
    // Sends raw bytes at once (from the test thread while the loop is paused).
    void send(const Bytes &b) {
        std::lock_guard<std::mutex> hold(write_mutex_);
        write_all(b);
    }

private:
    int fd_;
    std::atomic<bool> run_{false};
    std::atomic<bool> addressed_{false};
    std::thread thread_;
    std::mutex mutex_, write_mutex_;
    std::vector<Controller> controllers_;
    std::vector<std::string> heard_;
    Bytes rx_;
    int silent_ = 0;
    size_t heard_count() {
        std::lock_guard<std::mutex> hold(mutex_);
        return heard_.size();
    }

    void write_all(const Bytes &b) {
        size_t off = 0;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (off < b.size() && std::chrono::steady_clock::now() < until) {
            ssize_t n = ::write(fd_, b.data() + off, b.size() - off);
            if (n > 0)
                off += static_cast<size_t>(n);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    void out(const Bytes &b) {
        std::lock_guard<std::mutex> hold(write_mutex_);
        write_all(b);
    }

    // Reads for up to ms; hands every complete frame to take, and stops early once a frame
    // that ends the slave's turn (POL, DNQ, DNR) has come.
    template <typename F> void listen(int ms, F &&take) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < until) {
            struct pollfd p = {fd_, POLLIN, 0};
            if (poll(&p, 1, 5) <= 0)
                continue;
            uint8_t buf[256];
            ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n <= 0)
                continue;
            if (echo)
                out(Bytes(buf, buf + n));
            bool turn_over = false;
            for (ssize_t i = 0; i < n; i++) {
                uint8_t b = buf[i];
                if (b == A_SOT) {
                    rx_.assign(1, b);
                    continue;
                }
                if (rx_.empty())
                    continue;
                rx_.push_back(b);
                if (b == A_EOT) {
                    Heard h = decode(rx_);
                    rx_.clear();
                    if (take(h))
                        turn_over = true;
                }
            }
            if (turn_over)
                return;
        }
    }

    static Heard decode(const Bytes &raw) {
        Heard h;
        Bytes plain;
        bool esc = false;
        for (size_t i = 1; i + 1 < raw.size(); i++) {
            uint8_t b = raw[i];
            if (b == A_ESC) {
                esc = true;
                continue;
            }
            plain.push_back(esc ? static_cast<uint8_t>(b | 0x80) : b);
            esc = false;
        }
        h.crc_ok = plain.size() >= 3 && crc16_arc(plain.data(), plain.size()) == 0;
        if (plain.size() >= 2)
            plain.resize(plain.size() - 2);
        h.plain = plain;
        for (size_t i = 0; i < plain.size(); i++)
            if (plain[i] >= A_DNQ && plain[i] <= A_MSG && plain[i] != 0xF5) {
                h.prefix = plain[i];
                h.data.assign(plain.begin() + static_cast<long>(i) + 1, plain.end());
                break;
            }
        return h;
    }

    void record(const Heard &h) {
        std::string line;
        switch (h.prefix) {
        case A_DNR:
            line = "DNR";
            break;
        case A_DNQ:
            line = "DNQ";
            break;
        case A_POL:
            line = "POL";
            break;
        case A_MSG:
            line = "MSG";
            break;
        default:
            line = "???";
            break;
        }
        if (!h.crc_ok)
            line = "BADCRC " + line;
        std::string rest = hex(h.plain);
        std::lock_guard<std::mutex> hold(mutex_);
        heard_.push_back(line + " " + rest);
        if (print) {
            printf("heard %s %s\n", line.c_str(), rest.c_str());
            fflush(stdout);
        }
    }

    Controller *by_address(Station s) {
        for (Controller &c : controllers_)
            if (c.address.addr == s.addr && c.address.line == s.line)
                return &c;
        return nullptr;
    }
    Controller *by_name(const Bytes &name) {
        for (Controller &c : controllers_)
            if (padded(c.name, 11) == name)
                return &c;
        return nullptr;
    }

    // The reply of controller c to one request message (length, type, data).
    static Bytes reply(const Controller &c, const Bytes &m) {
        if (m.size() < 2)
            return {};
        uint8_t type = m[1];
        Bytes d;
        auto sub = [](uint8_t t, const Bytes &data) {
            Bytes s = {static_cast<uint8_t>(data.size() + 2), t};
            s.insert(s.end(), data.begin(), data.end());
            return s;
        };
        switch (type) {
        case 0x10:
            d.assign(12, 0);
            d[11] = static_cast<uint8_t>(c.channels.size());
            return sub(0x11, d);
        case 0x20: {
            if (m.size() < 3 || m[2] >= c.channels.size())
                return {};
            const Channel &ch = c.channels[m[2]];
            d.assign(34, 0);
            d[0] = m[2];
            Bytes n = padded(ch.name, 11);
            std::copy(n.begin(), n.end(), d.begin() + 12);
            d[31] = 6;
            d[32] = ch.condition_max;
            size_t alarms = 0;
            for (const Signal &s : ch.signals)
                alarms += s.conditions.size();
            d[33] = static_cast<uint8_t>(alarms);
            return sub(0x21, d);
        }
        case 0x22: {
            if (m.size() < 4 || m[2] >= c.channels.size() || m[3] >= 6)
                return {};
            const Channel &ch = c.channels[m[2]];
            const Signal &s = ch.signals[m[3]];
            d.assign(9, 0);
            d[0] = m[2];
            d[1] = m[3];
            Bytes n = padded(s.name, 4);
            std::copy(n.begin(), n.end(), d.begin() + 2);
            d[7] = ch.condition_max;
            d[8] = static_cast<uint8_t>(s.conditions.size());
            return sub(0x23, d);
        }
        case 0x42: {
            if (m.size() < 7 || m[2] >= c.channels.size())
                return {};
            const Channel &ch = c.channels[m[2]];
            // Every condition of the channel in order; the first, or the one after (s, k).
            std::vector<std::pair<size_t, size_t>> all;
            for (size_t s = 0; s < ch.signals.size(); s++)
                for (size_t k = 0; k < ch.signals[s].conditions.size(); k++)
                    all.push_back({s, k});
            if (all.empty())
                return {};
            size_t at = 0;
            if (m[6] == 4) {
                for (size_t i = 0; i < all.size(); i++)
                    if (all[i].first == m[3] && all[i].second == m[4])
                        at = i + 1;
                if (at >= all.size())
                    at = all.size() - 1;
            }
            auto [s, k] = all[at];
            const Condition &cd = ch.signals[s].conditions[k];
            d.assign(21, 0);
            d[0] = m[2];
            d[1] = static_cast<uint8_t>(s);
            d[2] = static_cast<uint8_t>(k);
            Bytes n = padded(cd.name, 16);
            std::copy(n.begin(), n.end(), d.begin() + 3);
            d[19] = cd.status;
            d[20] = at + 1 == all.size() ? 2 : 0;
            return sub(0x43, d);
        }
        case 0x4E: {
            if (c.channels.empty())
                return {};
            const Channel &ch = c.channels[0];
            d.assign(2 + 6 * ch.condition_max / 2 + 2, 0);
            d[0] = 0;
            for (size_t s = 0; s < ch.signals.size(); s++)
                for (size_t k = 0; k < ch.signals[s].conditions.size(); k++) {
                    size_t at = 1 + (s * ch.condition_max) / 2 + k / 2;
                    uint8_t v = ch.signals[s].conditions[k].status & 0x0F;
                    d[at] = static_cast<uint8_t>((k & 1) ? (d[at] | (v << 4)) : (d[at] | v));
                }
            return sub(0x4F, d);
        }
        default:
            return {};
        }
    }

    // Handles a frame of the slave's; TRUE when the slave's turn is over.
    bool take(const Heard &h, Bytes *replies_to_send) {
        record(h);
        if (!h.crc_ok)
            return true;
        if (h.prefix == A_DNR) {
            // Name answer: the slave gets its address.
            Bytes d = {slave.line, slave.addr};
            d.insert(d.end(), h.data.begin(), h.data.end());
            Bytes f = frame({239, 127}, self, A_DNA, d);
            replies_to_send->insert(replies_to_send->end(), f.begin(), f.end());
            addressed_ = true;
            return true;
        }
        if (h.prefix == A_DNQ) {
            std::lock_guard<std::mutex> hold(mutex_);
            Controller *c = by_name(h.data);
            Bytes d = {0, 0};
            if (c)
                d = {c->address.line, c->address.addr};
            d.insert(d.end(), h.data.begin(), h.data.end());
            Bytes f = frame(slave, self, A_DNA, d);
            replies_to_send->insert(replies_to_send->end(), f.begin(), f.end());
            return true;
        }
        if (h.prefix == A_POL)
            return true;
        if (h.prefix == A_MSG && h.plain.size() >= 2) {
            // Target is plain[0..]: line (optional) and address.
            size_t i = 0;
            Station to;
            if (h.plain[i] >= 129 && h.plain[i] <= 239)
                to.line = h.plain[i++];
            to.addr = h.plain[i];
            std::lock_guard<std::mutex> hold(mutex_);
            Controller *c = by_address(to);
            if (!c)
                return false;
            Bytes answer;
            for (size_t k = 0; k < h.data.size() && h.data[k] >= 2;) {
                Bytes m(h.data.begin() + static_cast<long>(k),
                        h.data.begin() + static_cast<long>(std::min(k + h.data[k], h.data.size())));
                Bytes r =
                    channel_status_held && m.size() >= 2 && m[1] == 0x4E ? Bytes{} : reply(*c, m);
                answer.insert(answer.end(), r.begin(), r.end());
                k += h.data[k];
            }
            if (!answer.empty()) {
                Bytes f = frame(slave, c->address, A_MSG, answer);
                replies_to_send->insert(replies_to_send->end(), f.begin(), f.end());
            }
        }
        return false;
    }

    void loop() {
        while (run_) {
            Bytes replies;
            auto handler = [&](const Heard &h) { return take(h, &replies); };
            if (!polling) {
                listen(poll_ms, handler);
                continue;
            }
            if (!addressed_) {
                out(frame({239, 127}, self, A_DNP, {static_cast<uint8_t>(dnp_level.load())}));
            } else {
                out(frame(slave, self, A_POL, {}));
            }
            size_t before = heard_count();
            listen(300, handler);
            // A slave that stops answering its polls (restarted, or lost its address) is
            // name-polled again.
            if (addressed_ && heard_count() == before && ++silent_ >= 10) {
                addressed_ = false;
                silent_ = 0;
            } else if (heard_count() != before) {
                silent_ = 0;
            }
            if (!replies.empty())
                out(replies);
            std::this_thread::sleep_for(std::chrono::milliseconds(poll_ms));
        }
    }
};

} // namespace zeb_alarm
