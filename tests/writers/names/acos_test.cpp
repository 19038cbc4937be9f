// The ACOS link: frames and names byte for byte, the receiver's ACK/NAK, envelopes, pauses and
// full ring in-process, message hand-over to the names receiver's slots, and on a pty the name
// set of a status device, its resend on NAK, the busy word and the no-operation keep-alive.
#include <sys/ioctl.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "comm/serial/async.h"
#include "support/fake_tick.h"
#include "support/pty.h"
#include "writers/names/koq_acos.h"
#include "writers/tsl/tsl_env.h"

namespace zeb_test {
namespace {

std::string hex(const BYTE *b, size_t n) {
    std::string s;
    char t[4];
    for (size_t i = 0; i < n; i++) {
        snprintf(t, sizeof t, i ? " %02X" : "%02X", b[i]);
        s += t;
    }
    return s;
}
std::string hex(const std::string &b) {
    return hex(reinterpret_cast<const BYTE *>(b.data()), b.size());
}

// A frame from its command and data bytes, by the layout: SOM, count, bytes, two's complement.
std::string acos_frame(std::vector<BYTE> body) {
    unsigned sum = 0;
    for (BYTE b : body)
        sum += b;
    std::string f = {'\x02', static_cast<char>(body.size())};
    f.append(body.begin(), body.end());
    f += static_cast<char>((0x100 - (sum & 0xFF)) & 0xFF);
    return f;
}

TEST(AcosFrame, NameSetsAndNamesAreLaidOutByTheProtocol) {
    BYTE body[9] = {0x02, 0x04, 0x00, 0x01, 0x05};
    koq_acos_name("CAM1", 4, body + 5);
    BYTE out[16];
    WORD n = koq_acos_frame(body, sizeof body, out, sizeof out);
    EXPECT_EQ(hex(out, n), "02 09 02 04 00 01 05 43 41 4D 31 F2");
    BYTE name[8];
    koq_acos_name("CAM 1", 8, name);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(name), 8), "CAM 1   ");
    koq_acos_name("CA\x01M", 4, name);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(name), 4), "CA  ");
    const BYTE nop[2] = {0, 0};
    n = koq_acos_frame(nop, 2, out, sizeof out);
    EXPECT_EQ(hex(out, n), "02 02 00 00 00");
}

class AcosReceiver : public ::testing::Test {
protected:
    void SetUp() override {
        p_ = new KOQ_ACOS_PORT();
        p_->logical_port = 3;
        p_->_rx_put3 = KOQ_ACOS_RX_BUFFERS;
    }
    void TearDown() override { delete p_; }
    // Feeds the bytes one ms apart from at; the last reply owed.
    KOQ_ACOS_ACKNAK feed(const std::string &bytes, DWORD at, DWORD gap_at = 0, DWORD gap = 0) {
        KOQ_ACOS_ACKNAK r = TAK_IDLE;
        for (size_t i = 0; i < bytes.size(); i++) {
            if (gap && i == gap_at)
                at += gap;
            r = koq_acos_rx_byte(p_, static_cast<BYTE>(bytes[i]), at++);
        }
        return r;
    }
    int unread() const {
        return (p_->_rx_put2 + KOQ_ACOS_RX_BUFFERS - p_->_rx_get1) % KOQ_ACOS_RX_BUFFERS;
    }
    std::string entry(int k) const {
        const KOQ_ACOS_RXBUFFER &e = p_->_rx_buffer[(p_->_rx_get1 + k) % KOQ_ACOS_RX_BUFFERS];
        return hex(e.buffer, e.bytecount);
    }
    KOQ_ACOS_PORT *p_ = nullptr;
};

TEST_F(AcosReceiver, AnswersWholeFramesAndDropsTheRest) {
    DWORD at = 1000;
    std::string good = acos_frame({0x01, 0x02, 0x01, 0x05, 0x07});
    EXPECT_EQ(feed(good, at), TAK_ACK);
    ASSERT_EQ(unread(), 1);
    EXPECT_EQ(entry(1), "01 02 01 05 07");
    std::string bad = good;
    bad.back() = static_cast<char>(bad.back() + 1);
    EXPECT_EQ(feed(bad, at += 100), TAK_NAK);
    EXPECT_EQ(unread(), 1);
    // A 51 ms pause inside a frame drops it without an answer; 50 ms keeps it.
    EXPECT_EQ(feed(good, at += 100, 3, 51), TAK_IDLE);
    EXPECT_EQ(unread(), 1);
    EXPECT_EQ(feed(good, at += 200, 3, 49), TAK_ACK);
    EXPECT_EQ(unread(), 2);
    // An envelope of three short names: three entries, visible only once its checksum came.
    std::vector<BYTE> env = {0x00, 0x02};
    for (BYTE i = 1; i <= 3; i++) {
        std::vector<BYTE> m = {
            0x02, 0x02, 0x00, 0x01, i, 'N', 'A', 'M', static_cast<BYTE>('0' + i)};
        env.push_back(static_cast<BYTE>(m.size()));
        env.insert(env.end(), m.begin(), m.end());
    }
    std::string e = acos_frame(env);
    EXPECT_EQ(feed(e.substr(0, e.size() - 1), at += 100), TAK_IDLE);
    EXPECT_EQ(unread(), 2);
    EXPECT_EQ(feed(e.substr(e.size() - 1), at + static_cast<DWORD>(e.size())), TAK_ACK);
    ASSERT_EQ(unread(), 5);
    EXPECT_EQ(entry(5), "02 02 00 01 03 4E 41 4D 33");
    // 15 unread: the ring holds no more, the next frame is dropped unanswered.
    at += 200;
    while (unread() < 15)
        ASSERT_EQ(feed(good, at += 100), TAK_ACK);
    EXPECT_EQ(feed(good, at += 100), TAK_IDLE);
    EXPECT_EQ(unread(), 15);
}

// A name response of 25 names hands the first 20 to the names receiver.
std::vector<std::string> names_handed;
TEST_F(AcosReceiver, NameResponsesGoToTheNamesReceiver) {
    koq_acos_swr_slots.input_name_update = [](LPORT, WORD kind, WORD input, const BYTE *name) {
        names_handed.push_back(std::to_string(kind) + ":" + std::to_string(input) + ":" +
                               std::string(reinterpret_cast<const char *>(name), kind ? 8 : 4));
    };
    std::vector<BYTE> body = {0x02, 0x02, 0x00, 25};
    for (BYTE i = 0; i < 25; i++) {
        body.push_back(i);
        for (char c :
             std::string("IN") + static_cast<char>('A' + i / 10) + static_cast<char>('0' + i % 10))
            body.push_back(static_cast<BYTE>(c));
    }
    ASSERT_EQ(feed(acos_frame(body), 1000), TAK_ACK);
    EXPECT_EQ(koq_acos_message_process(p_), 1);
    ASSERT_EQ(names_handed.size(), 20u);
    EXPECT_EQ(names_handed.front(), "0:0:INA0");
    EXPECT_EQ(names_handed.back(), "0:19:INB9");
}

class AcosLine : public TslEnv {
protected:
    static constexpr LPORT PORT = 4;
    void SetUp() override {
        TslEnv::SetUp();
        ASSERT_TRUE(koq_acos_init());
        char path[256] = "";
        ASSERT_TRUE(comasync_port_path(PORT, path, sizeof path));
        ASSERT_TRUE(pty_.open_at("", path));
    }
    void TearDown() override {
        for (SDVIDX d : devices_)
            koq_acos_remove(PORT, d, TRUE);
        KOQ_ACOS_PORT *p = koq_acos_port_of(PORT);
        if (p)
            wait_until_done(
                [&] { return __atomic_load_n(&p->_task_no, __ATOMIC_ACQUIRE) == NULL_TASK; },
                10000);
        if (HasFailure())
            fprintf(stderr, "%s", out().c_str());
    }
    // The status device ACOS1 (id 12, section 1) showing text, evaluated and set up on the port.
    SDVIDX set_up(const char *text) {
        SDVIDX d = display("ACOS1", "A1", SD_KOQ_ACOS, 12, 0, 0, text, 1);
        tally_single(d);
        devices_.push_back(d);
        EXPECT_TRUE(koq_acos_setup(PORT, 0, 0, 0, 0, "", RM_KOQ_ACOS, d, TRUE));
        return d;
    }
    static bool wait_until_done(const std::function<bool()> &done, int ms) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done()) {
            if (std::chrono::steady_clock::now() > until)
                return false;
            usleep(10000);
        }
        return true;
    }
    // The next frame the unit sends (SOM to checksum), "" when none within ms.
    std::string next_frame(int ms = 3000) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            size_t som = pending_.find('\x02');
            if (som != std::string::npos && pending_.size() > som + 1) {
                size_t n = static_cast<unsigned char>(pending_[som + 1]);
                if (pending_.size() >= som + n + 3) {
                    std::string f = pending_.substr(som, n + 3);
                    between_ += pending_.substr(0, som);
                    pending_.erase(0, som + n + 3);
                    return f;
                }
            }
            int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            until - std::chrono::steady_clock::now())
                                            .count());
            if (left <= 0)
                return "";
            pending_ += pty_.read(1, std::min(left, 100));
        }
    }
    PtyPair pty_;
    std::string pending_;
    std::string between_; // what came before the frames next_frame took: the unit's replies
    std::vector<SDVIDX> devices_;
};

// A status device changed to "CAM 1" (id 12, section 1): its short name set goes out after the
// start-up, nothing else until a name response; a NAK sends it again; the busy word holds until
// the response; then the quiet port keeps the link with no-operation frames.
TEST_F(AcosLine, SendsTheNameSetThenKeepsTheLinkAlive) {
    const std::string name = "02 09 02 04 00 01 0C 43 41 4D 20 FC";
    set_up("CAM 1");
    ASSERT_FALSE(HasFailure());
    EXPECT_TRUE(koq_acos_busy());
    {
        // An ACK alone sends nothing: the resend follows a second of the task's wait after the
        // ACK. This thread runs above every task while it answers and watches, so that it sees
        // the set as it comes and ends its look on time.
        TimingPriority reader;
        EXPECT_EQ(hex(next_frame(15000)), name);
        ASSERT_TRUE(pty_.write("\x06"));
        EXPECT_EQ(next_frame(700), "");
    }
    ASSERT_TRUE(pty_.write("\x15"));
    EXPECT_EQ(hex(next_frame(2000)), name);
    EXPECT_TRUE(koq_acos_busy());
    // 4 s without a message or ACK take the link offline: the time-outs no longer send the name
    // but a no-operation frame (a resend on a time-out before the advance came to its end may
    // come first); the next ACK brings the link back and the pending name goes out at once. The
    // switcher's name response comes right behind that ACK and the task takes the ACK first:
    // the name goes out before the response confirms it and leaves nothing pending, so a name
    // that waited for the task's next resend would not go out.
    advance(4100);
    std::string asked = next_frame(2000);
    for (int resends = 0; resends < 2 && hex(asked) == name; resends++)
        asked = next_frame(2000);
    EXPECT_EQ(hex(asked), "02 02 00 00 00");
    const std::string response = acos_frame({0x02, 0x02, 0x00, 0x01, 0x0C, 'C', 'A', 'M', ' '});
    between_.clear();
    ASSERT_TRUE(pty_.write("\x06" + response));
    EXPECT_EQ(hex(next_frame(3000)), name);
    // The response is acknowledged and confirms the name, and the quiet port sends no-operation
    // frames. The response is on the line right behind the ACK and a resend waits a second of
    // the task's time-out, so one resend at most may come first: more is a confirmation ignored.
    std::string nop = next_frame(3000);
    if (hex(nop) == name)
        nop = next_frame(3000);
    EXPECT_EQ(hex(nop), "02 02 00 00 00");
    EXPECT_EQ(hex(between_), "06");
    EXPECT_TRUE(wait_until_done([] { return !koq_acos_busy(); }, 3000));
    ASSERT_TRUE(pty_.write("\x06"));
    EXPECT_EQ(hex(next_frame(3000)), "02 02 00 00 00");
    // A second device with another format keeps the first and warns.
    SDVIDX d2 = display("ACOS2", "A2", SD_KOQ_ACOS, 13, 0, 0, "CAM 2", 2);
    devices_.push_back(d2);
    ASSERT_TRUE(koq_acos_setup(PORT, 0, 0, 0, 0, "9600/8/n/1", RM_KOQ_ACOS, d2, FALSE));
    EXPECT_NE(out().find("KOQACOS: port format conflict: (38400/8/n/1,9600/8/n/1) on port 4 "),
              std::string::npos);
    EXPECT_STREQ(koq_acos_port_of(PORT)->port_format, "38400/8/n/1");
}

// The name set of input 12's short name, as the switcher takes it, and the answer a switcher
// gives a frame: ACK, and for a name set the name response that repeats its input and name.
std::string short_name_set(const std::string &name) {
    std::vector<BYTE> body = {0x02, 0x04, 0x00, 0x01, 0x0C};
    body.insert(body.end(), name.begin(), name.end());
    return acos_frame(body);
}
std::string switcher_answer(const std::string &frame) {
    std::string answer = "\x06";
    if (frame.size() > 4 && frame[2] == 0x02 && frame[3] == 0x04) {
        std::vector<BYTE> body = {0x02, 0x02};
        body.insert(body.end(), frame.begin() + 4, frame.end() - 1);
        answer += acos_frame(body);
    }
    return answer;
}

// A name that changes while its older set waits for the name response: the response confirms
// what the switcher was given, not the newer name, which goes out next.
TEST_F(AcosLine, ANameChangedWhileItsSetWaitsGoesOutAfterTheResponse) {
    SDVIDX d = set_up("CAM1");
    ASSERT_FALSE(HasFailure());
    const std::string first = next_frame(15000);
    ASSERT_EQ(hex(first), hex(short_name_set("CAM1")));
    ASSERT_TRUE(pty_.write("\x06"));
    set_expression(d, "CAM2");
    tally_single(d);
    koq_acos_change_post(d);
    ASSERT_TRUE(pty_.write(switcher_answer(first).substr(1)));
    // A resend on the task's time-out may come first: it carries the newer name too.
    std::string next = next_frame(3000);
    EXPECT_EQ(hex(next), hex(short_name_set("CAM2")));
    ASSERT_TRUE(pty_.write(switcher_answer(next)));
    EXPECT_TRUE(wait_until_done([] { return !koq_acos_busy(); }, 3000));
}

// A switcher that stops reading its line while its names change, past the link time, then
// reads what the line held and answers it all at once: each older name went to it at most once,
// and the latest is the first name set after its answers.
TEST_F(AcosLine, ASwitcherBackFromAStallGetsTheLatestNameAndEachOlderOneAtMostOnce) {
    SDVIDX d = set_up("CAM1");
    ASSERT_FALSE(HasFailure());
    const std::string first = next_frame(15000);
    ASSERT_EQ(hex(first), hex(short_name_set("CAM1")));
    // The line is not read from here on, and the link time passes at once. The unit's writes
    // are waited for as the bytes the line holds: each of the task's time-outs adds a frame.
    auto unread = [&] {
        int n = 0;
        ioctl(pty_.master, FIONREAD, &n);
        return n;
    };
    auto line_grows = [&](int times) {
        int last = unread();
        return wait_until_done(
            [&] {
                int now = unread();
                if (now > last)
                    times--;
                last = now;
                return times <= 0;
            },
            5000);
    };
    tsl_tick += KOQ_ACOS_LINK_TIME + 100;
    set_tick(tsl_tick);
    ASSERT_TRUE(line_grows(1)) << "the unit fell silent during the stall";
    // Each change, then two of the task's time-outs: a name sent on each would be held twice.
    for (const char *name : {"CAM2", "CAM3", "CAM4"}) {
        set_expression(d, name);
        tally_single(d);
        koq_acos_change_post(d);
        ASSERT_TRUE(line_grows(2)) << "the unit fell silent during the stall";
    }
    // The switcher reads again: what the line held, answered at once with the first set.
    std::string held = pty_.read(static_cast<size_t>(unread()), 3000);
    std::vector<std::string> stalled;
    for (size_t at = held.find('\x02'); at != std::string::npos && at + 1 < held.size();
         at = held.find('\x02', at)) {
        size_t n = static_cast<unsigned char>(held[at + 1]) + 3u;
        stalled.push_back(held.substr(at, n));
        at += n;
    }
    ASSERT_FALSE(stalled.empty());
    std::string answers = switcher_answer(first);
    for (const std::string &f : stalled)
        answers += switcher_answer(f);
    ASSERT_TRUE(pty_.write(answers));
    // What follows, up to the first name set (a few no-operation frames at most before it).
    std::vector<std::string> after;
    for (std::string f; after.size() < 4 && (f = next_frame(3000)) != "";) {
        after.push_back(f);
        if (f.size() > 3 && f[2] == 0x02 && f[3] == 0x04)
            break;
    }
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(hex(after.back()), hex(short_name_set("CAM4")))
        << "the first name set after the switcher answered again";
    for (const char *name : {"CAM2", "CAM3", "CAM4"}) {
        const std::string set = short_name_set(name);
        size_t sent = std::count(stalled.begin(), stalled.end(), set) +
                      std::count(after.begin(), after.end() - 1, set);
        EXPECT_LE(sent, 1u) << name << " went to the stalled switcher " << sent << " times";
    }
}

// Logical port 12 has no event names and four ports fill the records: both refused with a
// warning, set-up still succeeds, and the ports taken run on until their devices go.
TEST_F(AcosLine, RefusesPortTwelveAndAFifthPort) {
    SDVIDX twelve = display("ACOS12", "A12", SD_KOQ_ACOS, 1, 0, 0, "X", 1);
    EXPECT_TRUE(koq_acos_setup(12, 0, 0, 0, 0, "", RM_KOQ_ACOS, twelve, TRUE));
    EXPECT_EQ(koq_acos_port_of(12), nullptr);
    EXPECT_NE(out().find("KOQ_ACOS: logical port 12 cannot be used"), std::string::npos);
    for (LPORT port = 0; port < 4; port++) {
        SDVIDX d = display(("ACOSP" + std::to_string(port)).c_str(),
                           ("P" + std::to_string(port)).c_str(), SD_KOQ_ACOS, 1, 0, 0, "X", 1);
        devices_.push_back(d);
        EXPECT_TRUE(koq_acos_setup(port, 0, 0, 0, 0, "", RM_KOQ_ACOS, d, TRUE));
        EXPECT_NE(koq_acos_port_of(port), nullptr);
    }
    SDVIDX fifth = display("ACOSP5", "P5", SD_KOQ_ACOS, 1, 0, 0, "X", 1);
    EXPECT_TRUE(koq_acos_setup(5, 0, 0, 0, 0, "", RM_KOQ_ACOS, fifth, TRUE));
    EXPECT_EQ(koq_acos_port_of(5), nullptr);
    EXPECT_NE(out().find("KOQ_ACOS: no port record free for port 5"), std::string::npos);
    // A device of a refused port is registered nowhere: its change post is refused.
    koq_acos_change_post(fifth);
    EXPECT_NE(out().find("Status device unknown port"), std::string::npos);
    for (SDVIDX d : devices_)
        koq_acos_remove(0, d, TRUE);
    EXPECT_TRUE(wait_until_done(
        [] {
            for (const KOQ_ACOS_PORT &p : koq_acos_ctrl)
                if (__atomic_load_n(&p._task_no, __ATOMIC_ACQUIRE) != NULL_TASK)
                    return false;
            return true;
        },
        10000));
    devices_.clear();
}

// On a port of the names receiver (its slots filled here), idle seconds ask for names and, with a
// bus output known, the second and every fourth one after it for that output's crosspoint; the
// answers reach the receiver.
std::vector<std::string> receiver_calls;
std::mutex receiver_mutex;
TEST_F(AcosLine, AsksTheSwitcherForNamesAndCrosspoints) {
    koq_acos_swr_slots.get_next_input = [](LPORT, BOOL, BOOL *longname, WORD *input) {
        *longname = TRUE;
        *input = 3;
    };
    koq_acos_swr_slots.get_next_output = [](LPORT, int16_t *level, int16_t *output, WORD *) {
        *level = 1;
        *output = 2;
    };
    koq_acos_swr_slots.input_name_update = [](LPORT, WORD kind, WORD input, const BYTE *name) {
        std::lock_guard<std::mutex> hold(receiver_mutex);
        receiver_calls.push_back("name " + std::to_string(kind) + " " + std::to_string(input) +
                                 " " + std::string(reinterpret_cast<const char *>(name), 8));
    };
    koq_acos_swr_slots.crosspoint_status_update = [](LPORT, WORD level, WORD output, WORD input) {
        std::lock_guard<std::mutex> hold(receiver_mutex);
        receiver_calls.push_back("xpt " + std::to_string(level) + " " + std::to_string(output) +
                                 " " + std::to_string(input));
    };
    ASSERT_TRUE(koq_acos_swr_setup(PORT, "", NULL_MEMIDX));
    std::vector<std::string> frames;
    while (frames.size() < 6) {
        std::string f = next_frame(frames.empty() ? 15000 : 3000);
        if (f.empty())
            break;
        frames.push_back(hex(f));
        ASSERT_TRUE(pty_.write("\x06"));
        if (f[2] == 0x02)
            ASSERT_TRUE(pty_.write(acos_frame(
                {0x02, 0x02, 0x01, 0x01, 0x03, 'C', 'A', 'M', 'E', 'R', 'A', ' ', '3'})));
        else
            ASSERT_TRUE(pty_.write(acos_frame({0x01, 0x02, 0x01, 0x02, 0x07})));
    }
    const std::string name = "02 05 02 01 03 01 01 F8", xpt = "02 05 01 03 01 02 01 F8";
    EXPECT_EQ(frames, (std::vector<std::string>{name, xpt, name, name, name, xpt}));
    koq_acos_swr_remove(PORT, NULL_MEMIDX);
    ASSERT_TRUE(wait_until_done(
        [] {
            return std::find(receiver_calls.begin(), receiver_calls.end(), "xpt 1 2 7") !=
                   receiver_calls.end();
        },
        1000));
    std::lock_guard<std::mutex> hold(receiver_mutex);
    EXPECT_NE(std::find(receiver_calls.begin(), receiver_calls.end(), "name 1 3 CAMERA 3"),
              receiver_calls.end());
}

// With "B - ACOS debug" set the next port plays the switcher: two ptys cross-linked here stand
// for the loop-back cable, and the simulator's answers to the name requests reach the receiver.
std::vector<std::string> simulated_names;
std::mutex simulated_mutex;
TEST_F(AcosLine, TheDebugSimulatorAnswersOnTheNextPort) {
    PtyPair other;
    char path[256] = "";
    ASSERT_TRUE(comasync_port_path(PORT + 1, path, sizeof path));
    ASSERT_TRUE(other.open_at("", path));
    std::atomic<bool> stop{false};
    std::thread cable([&] {
        while (!stop) {
            std::string a = pty_.read(1, 20);
            if (!a.empty())
                other.write(a);
            std::string b = other.read(1, 20);
            if (!b.empty())
                pty_.write(b);
        }
    });
    koq_acos_swr_slots.get_next_input = [](LPORT, BOOL, BOOL *longname, WORD *input) {
        static int n = 0;
        *longname = (n++ % 2) == 0;
        *input = 7;
    };
    koq_acos_swr_slots.input_name_update = [](LPORT, WORD kind, WORD input, const BYTE *name) {
        std::lock_guard<std::mutex> hold(simulated_mutex);
        simulated_names.push_back(std::to_string(input) + " " +
                                  std::string(reinterpret_cast<const char *>(name), kind ? 8 : 4));
    };
    debug_flag[KOQ_ACOS_DEBUG_FLAG] = TRUE;
    ASSERT_TRUE(koq_acos_swr_setup(PORT, "", NULL_MEMIDX));
    auto seen = [](const char *name) {
        std::lock_guard<std::mutex> hold(simulated_mutex);
        return std::find(simulated_names.begin(), simulated_names.end(), name) !=
               simulated_names.end();
    };
    EXPECT_TRUE(wait_until_done([&] { return seen("7 INPUT007") && seen("7 IN07"); }, 20000));
    koq_acos_swr_remove(PORT, NULL_MEMIDX);
    EXPECT_TRUE(wait_until_done(
        [] {
            for (const KOQ_ACOS_PORT &p : koq_acos_ctrl)
                if (__atomic_load_n(&p._task_no, __ATOMIC_ACQUIRE) != NULL_TASK)
                    return false;
            return true;
        },
        10000));
    stop = true;
    cable.join();
}

} // namespace
} // namespace zeb_test
