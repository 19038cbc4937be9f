// The Avenue driver on a pseudo-terminal through SD records and its real port task, against a
// chassis simulated in the test from the link's byte layout: discovery, the first write, a
// change, a module that is missing and then found, a silent line, bad device names and the
// removal of the port's last device.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "console/debug/dbgmodel.h"
#include "console/debug/dbgpage.h"
#include "core/settings.h"
#include "log/screen.h"
#include "writers/displays/avenue.h"
#include "writers/units/koq_env.h"

namespace zeb_test {
namespace {

using Bytes = std::vector<BYTE>;

size_t count_of(const std::string &s, const std::string &piece) {
    size_t n = 0;
    for (size_t at = s.find(piece); at != std::string::npos; at = s.find(piece, at + 1))
        n++;
    return n;
}

// One chassis (wire id 1) with a module in slot 1: it answers every request with the frames of
// the link and keeps what it is sent.
class FakeChassis {
public:
    explicit FakeChassis(const PtyPair &line) : line_(line) {
        thread_ = std::thread([this] { run(); });
    }
    ~FakeChassis() {
        stop_ = true;
        thread_.join();
    }
    std::atomic<bool> module_present{true};
    std::atomic<bool> silent{false};
    // Frames that came broken: a length no frame has, or bytes ended by a gap before the
    // length they gave.
    std::atomic<int> broken{0};

    // The commands seen, as "cmd" numbers in order (type 1 frames as 0x1000 + command).
    std::vector<WORD> seen() {
        std::lock_guard<std::mutex> hold(mu_);
        return seen_;
    }
    std::vector<std::string> texts() {
        std::lock_guard<std::mutex> hold(mu_);
        return texts_;
    }
    void forget() {
        std::lock_guard<std::mutex> hold(mu_);
        seen_.clear();
        texts_.clear();
    }
    // What channel c (from 0) of the module shows.
    std::string shown(int c) {
        std::lock_guard<std::mutex> hold(mu_);
        return stored_[c % 5];
    }

private:
    void answer(WORD id, const Bytes &payload, WORD type = 2) {
        BYTE out[AVENUE_FRAME_MAX];
        WORD n = avenue_frame_build(type, static_cast<WORD>(id - 1), payload.data(),
                                    static_cast<WORD>(payload.size()), out);
        line_.write(std::string(reinterpret_cast<char *>(out), n));
    }
    void handle(const Bytes &f) {
        WORD type = f[2];
        if (type == 1) {
            record(0x1000 + f[3], "");
            if (!silent)
                answer(1, {AVRSP_SYN}, 1);
            return;
        }
        WORD id = static_cast<WORD>(f[3] * 256 + f[4]);
        WORD cmd = static_cast<WORD>(f[5] * 256 + f[6]);
        const BYTE *d = f.data() + 7;
        std::string text;
        if (cmd == AVCMD_STR)
            text = reinterpret_cast<const char *>(d + 2);
        record(cmd, text);
        if (silent)
            return;
        if (id != 1) {
            if (cmd == AVCMD_CHH)
                answer(id, {0x00, 0x03});
            return;
        }
        BYTE slot = d[0];
        bool here = slot == 1 && module_present;
        switch (cmd) {
        case AVCMD_CHH:
            answer(id, {0x00, 0x02});
            break;
        case AVCMD_MDH:
            answer(id, {0x00, static_cast<BYTE>(here ? 0x05 : 0x06), slot});
            break;
        case AVCMD_SCV:
        case AVREQ_SCV: {
            if (!here) {
                answer(id, {0x00, 0x06, slot});
                break;
            }
            BYTE par = d[1];
            if (cmd == AVCMD_SCV) {
                WORD v = static_cast<WORD>(d[2] * 256 + d[3]);
                if (par == 0)
                    selected_ = static_cast<BYTE>(v - 1);
                else
                    value_[selected_ % 5][par % 32] = v;
            }
            WORD v = par == 0 ? static_cast<WORD>(selected_ + 1) : value_[selected_ % 5][par % 32];
            answer(id, {0x00, 0x15, slot, par, static_cast<BYTE>(v >> 8), static_cast<BYTE>(v)});
            break;
        }
        case AVCMD_STR:
            if (here) {
                std::lock_guard<std::mutex> hold(mu_);
                stored_[(d[1] - 1) % 5] = text;
            }
            answer(id, here ? Bytes{0x00, 0x29} : Bytes{0x00, 0x06, slot});
            break;
        case AVREQ_STR: {
            if (!here) {
                answer(id, {0x00, 0x06, slot});
                break;
            }
            Bytes p = {0x00, 0x27, slot, d[1]};
            for (char c : shown(d[1] - 1))
                p.push_back(static_cast<BYTE>(c));
            p.push_back(0);
            answer(id, p);
            break;
        }
        default:
            break;
        }
    }
    void record(WORD cmd, const std::string &text) {
        std::lock_guard<std::mutex> hold(mu_);
        seen_.push_back(cmd);
        if (cmd == AVCMD_STR)
            texts_.push_back(text);
    }
    void run() {
        Bytes f;
        int seen = 0;
        while (!stop_) {
            // A read can bring several bytes when the chassis falls behind the line: each one
            // counts.
            int on = 0;
            std::string b = line_.read_from(1, 50, &on);
            if (on != seen) {
                // What the old line took before it hung up is no frame of the new one.
                seen = on;
                f.clear();
            }
            if (b.empty()) {
                // A gap ends whatever came; a hang-up is no gap of the chassis, nor is the
                // line opened again since the read began.
                if (!f.empty() && line_.master.load() >= 0 && line_.opens.load() == on)
                    broken++;
                f.clear();
                continue;
            }
            for (char byte : b) {
                f.push_back(static_cast<BYTE>(byte));
                if (f.size() < 2)
                    continue;
                size_t want = f[0] * 256u + f[1];
                if (want < 5 || want > AVENUE_FRAME_MAX) {
                    broken++;
                    f.clear();
                } else if (f.size() == want) {
                    handle(f);
                    f.clear();
                }
            }
        }
    }
    const PtyPair &line_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mu_;
    std::vector<WORD> seen_;
    std::vector<std::string> texts_;
    WORD value_[5][32] = {};
    std::string stored_[5];
    BYTE selected_ = 0;
};

std::string sd_avenue(const std::string &address, const std::string &name,
                      const std::string &size = "20", char port = '3') {
    return std::string{'0', port} + address + serial_nul + "9" + "00" + size + name + serial_nul +
           "00";
}

class AvenueLine : public KoqLineEnv {
protected:
    void SetUp() override {
        KoqLineEnv::SetUp();
        avenue_bind();
        ASSERT_TRUE(avenue_init());
    }
    SDVIDX device(const std::string &address, const std::string &name) {
        if (!record_run(statdev_create, sd_avenue(address, name)))
            return NULL_SDVIDX;
        for (const char *section : {"", ".1"})
            if (SDVIDX index = by_name((name + section).c_str()); index != NULL_SDVIDX)
                return index;
        return NULL_SDVIDX;
    }
    // The device's text, through its SC record: the tally engine asks the driver to evaluate it.
    bool show(const std::string &address, const std::string &text) {
        return record_run(sdvtext_create, std::string{'0', '3'} + address + serial_nul + text +
                                              serial_nul + "FFFF" + "FFFF");
    }
    static bool has(const std::vector<WORD> &seen, WORD cmd) {
        return std::find(seen.begin(), seen.end(), cmd) != seen.end();
    }
    static bool text_sent(FakeChassis &peer, const std::string &text) {
        for (const std::string &t : peer.texts())
            if (t == text)
                return true;
        return false;
    }
};

TEST_F(AvenueLine, FindsWritesAndRewrites) {
    FakeChassis peer(line);
    SDVIDX d = device("111", "1/1/1");
    ASSERT_NE(d, NULL_SDVIDX);
    ASSERT_TRUE(show("111", "AC(1)CAM 1"));
    ASSERT_TRUE(eventually([&] { return text_sent(peer, "CAM 1"); }, 8000));
    std::vector<WORD> seen = peer.seen();
    EXPECT_TRUE(has(seen, 0x1000 + AVCMD_SYN) ||
                eventually([&] { return has(peer.seen(), 0x1000 + AVCMD_SYN); }, 6000));
    EXPECT_TRUE(has(seen, AVCMD_CHH));
    EXPECT_TRUE(has(seen, AVCMD_MDH));
    EXPECT_TRUE(has(seen, AVCMD_SCV)); // the text colour

    peer.forget();
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(show("111", "NEWS"));
    ASSERT_TRUE(eventually([&] { return text_sent(peer, "NEWS"); }, 3000));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1000));

    // What the module shows differently is written again by the read-back.
    peer.forget();
    EXPECT_TRUE(eventually([&] { return has(peer.seen(), AVREQ_STR); }, 8000));

    // The port's last device: its channel blanked, then the task ends and the line closes.
    peer.forget();
    ASSERT_TRUE(record_run(statdev_create, sd_avenue("111", "1/1/1", "00")));
    EXPECT_TRUE(text_sent(peer, "") || eventually([&] { return text_sent(peer, ""); }, 2000));
    EXPECT_EQ(avenue_port_record(3), MAX_AVENUE_PORT);
}

// The line hangs up while texts stream: the rest of the frame it cut never reaches the line
// opened again at the same path, where every frame comes whole.
TEST_F(AvenueLine, AFrameCutByAHangUpIsDroppedWhole) {
    FakeChassis peer(line);
    SDVIDX d = device("111", "1/1/1");
    ASSERT_NE(d, NULL_SDVIDX);
    ASSERT_TRUE(show("111", "CAM 1"));
    ASSERT_TRUE(eventually([&] { return text_sent(peer, "CAM 1"); }, 8000));
    std::atomic<bool> done{false};
    std::atomic<int> n{0};
    std::thread texts([&] {
        while (!done) {
            ASSERT_TRUE(show("111", "T" + std::to_string(n++)));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    auto sent_after = [&](int from) {
        for (const std::string &t : peer.texts())
            if (t.rfind("T", 0) == 0 && std::atoi(t.c_str() + 1) >= from)
                return true;
        return false;
    };
    EXPECT_TRUE(eventually([&] { return sent_after(0); }, 8000));
    line.close_master();
    EXPECT_TRUE(eventually(
        [&] {
            return out().find("Serial port write failed, message dropped") != std::string::npos;
        },
        5000));
    EXPECT_TRUE(line.open_at(root, port_name[3]));
    // The port opens its line again about once a second; frames flow on it.
    int reopened = n;
    EXPECT_TRUE(eventually([&] { return sent_after(reopened); }, 15000));
    done = true;
    texts.join();
    EXPECT_EQ(peer.broken, 0);
}

TEST_F(AvenueLine, MissingModuleAndSilentLine) {
    FakeChassis peer(line);
    peer.module_present = false;
    SDVIDX d = device("111", "1/1/1");
    ASSERT_NE(d, NULL_SDVIDX);
    ASSERT_TRUE(show("111", "CAM 2"));
    ASSERT_TRUE(eventually([&] { return has(peer.seen(), AVCMD_MDH); }, 8000));
    EXPECT_FALSE(eventually([&] { return text_sent(peer, "CAM 2"); }, 2000));
    peer.module_present = true;
    EXPECT_TRUE(eventually([&] { return text_sent(peer, "CAM 2"); }, 10000));

    // A line that answers nothing: only syncs, every two seconds. The port's task waits its
    // pass time between looks at the offline line, a change waiting or not: the port's debug
    // trace says each pass.
    peer.silent = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(4500));
    peer.forget();
    forget_output();
    // The port's task reads the channel while the test sets it, as the debug page does.
    __atomic_store_n(&debug_channel, WORD{3}, __ATOMIC_RELAXED);
    ASSERT_TRUE(show("111", "CAM 3"));
    std::this_thread::sleep_for(std::chrono::milliseconds(4200));
    __atomic_store_n(&debug_channel, WORD{255}, __ATOMIC_RELAXED);
    EXPECT_LE(count_of(out(), "AVNU(3) offline"), 4200u / 100 + 20) << "the task spins";
    std::vector<WORD> seen = peer.seen();
    EXPECT_GE(seen.size(), 1u);
    EXPECT_LE(seen.size(), 3u);
    for (WORD cmd : seen)
        EXPECT_EQ(cmd, 0x1000 + AVCMD_SYN);
    // Its first answer brings the waiting change out.
    peer.silent = false;
    EXPECT_TRUE(eventually([&] { return text_sent(peer, "CAM 3"); }, 6000));
}

TEST_F(AvenueLine, BadNamesAreRefused) {
    int n = 0;
    for (const char *name : {"0/1/1", "1/11/1", "1/1/6"}) {
        said("");
        device("1" + std::to_string(2 + n++) + "1", name);
        EXPECT_TRUE(said("Invalid Avenue address")) << name;
    }
    EXPECT_EQ(avenue_port_record(3), MAX_AVENUE_PORT);
}

// Every channel of the module is changed several times at once, as a router telling all its
// destinations: each ends showing its last text, none left behind with an older one.
TEST_F(AvenueLine, BurstOfChangesEndsWithEveryLastText) {
    FakeChassis peer(line);
    std::vector<std::string> address;
    for (int c = 1; c <= 5; c++) {
        address.push_back("1" + std::to_string(c) + "1");
        ASSERT_NE(device(address.back(), "1/1/" + std::to_string(c)), NULL_SDVIDX);
    }
    ASSERT_TRUE(show(address[0], "FIRST"));
    ASSERT_TRUE(eventually([&] { return text_sent(peer, "FIRST"); }, 15000));
    auto last = [](int round, int c) {
        return "R" + std::to_string(round) + "C" + std::to_string(c);
    };
    auto all_last = [&](int round) {
        for (int c = 0; c < 5; c++)
            if (peer.shown(c) != last(round, c))
                return false;
        return true;
    };
    for (int burst = 0; burst < 3; burst++) {
        for (int round = 0; round < 6; round++)
            for (int c = 0; c < 5; c++)
                ASSERT_TRUE(show(address[c], last(burst * 10 + round, c)));
        EXPECT_TRUE(eventually([&] { return all_last(burst * 10 + 5); }, 10000)) << burst;
        for (int c = 0; c < 5; c++)
            EXPECT_EQ(peer.shown(c), last(burst * 10 + 5, c)) << burst;
    }
}

// A device is deleted and made again while the other's texts flow; the port's record and line
// go when the last device leaves, and a new device starts them again.
TEST_F(AvenueLine, DevicesChurnWhileTextsFlow) {
    FakeChassis peer(line);
    ASSERT_NE(device("111", "1/1/1"), NULL_SDVIDX);
    ASSERT_NE(device("121", "1/1/2"), NULL_SDVIDX);
    ASSERT_TRUE(show("111", "FIRST"));
    ASSERT_TRUE(eventually([&] { return text_sent(peer, "FIRST"); }, 15000));
    std::atomic<bool> done{false};
    std::thread texts([&] {
        for (int n = 0; !done && n < 200; n++) {
            show("111", "T" + std::to_string(n));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    for (int round = 0; round < 10; round++) {
        ASSERT_TRUE(record_run(statdev_create, sd_avenue("121", "1/1/2", "00")));
        ASSERT_NE(device("121", "1/1/2"), NULL_SDVIDX);
        ASSERT_TRUE(show("121", "R" + std::to_string(round)));
    }
    done = true;
    texts.join();
    ASSERT_TRUE(show("111", "LAST"));
    EXPECT_TRUE(eventually([&] { return text_sent(peer, "LAST"); }, 15000));
    ASSERT_TRUE(record_run(statdev_create, sd_avenue("121", "1/1/2", "00")));
    ASSERT_TRUE(record_run(statdev_create, sd_avenue("111", "1/1/1", "00")));
    EXPECT_EQ(avenue_port_record(3), MAX_AVENUE_PORT);
    ASSERT_NE(device("111", "1/1/1"), NULL_SDVIDX);
    EXPECT_LT(avenue_port_record(3), MAX_AVENUE_PORT);
}

// Four ports hold the four records; a fifth is refused and keeps nothing, and takes the record
// a port gives back.
TEST_F(AvenueLine, FifthPortIsRefused) {
    std::vector<std::unique_ptr<PtyPair>> lines;
    for (int port = 4; port <= 7; port++) {
        lines.push_back(std::make_unique<PtyPair>());
        ASSERT_TRUE(lines.back()->open_at(root, port_name[port]));
    }
    // Device names and addresses are unique in the unit: one chassis number per port.
    auto sd = [](char port, const char *size) {
        std::string n(1, port);
        return sd_avenue(n + "11", n + "/1/1", size, port);
    };
    for (char port : {'3', '4', '5', '6'}) {
        ASSERT_TRUE(record_run(statdev_create, sd(port, "20"))) << port;
        EXPECT_LT(avenue_port_record(static_cast<LPORT>(port - '0')), MAX_AVENUE_PORT);
    }
    said("");
    record_run(statdev_create, sd('7', "20"));
    EXPECT_TRUE(said("Too many different AVNU ports assigned"));
    EXPECT_EQ(avenue_port_record(7), MAX_AVENUE_PORT);
    ASSERT_TRUE(record_run(statdev_create, sd('4', "00")));
    EXPECT_EQ(avenue_port_record(4), MAX_AVENUE_PORT);
    record_run(statdev_create, sd('7', "00"));
    ASSERT_TRUE(record_run(statdev_create, sd('7', "20")));
    EXPECT_LT(avenue_port_record(7), MAX_AVENUE_PORT);
}

// A router's new device holds a start-up phase about to end, so the line stays quiet; the sync
// check sends a sync only for a port with nothing to find or read back, and warns for a port
// without record.
TEST_F(AvenueLine, StartupHoldAndSyncCheck) {
    FakeChassis peer(line);
    said("");
    EXPECT_EQ(avenue_sync_check(5), COMERR_OK);
    EXPECT_TRUE(said("AVNU port not set up "));

    // A chassis beyond 100 is never modelled: the port has nothing to find.
    ASSERT_NE(device("111", "101/1/1"), NULL_SDVIDX);
    std::atomic<bool> holding{true};
    std::thread holder([&] {
        while (holding) {
            avenue_new_device();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_TRUE(peer.seen().empty()); // past the phase's 1000 ms, still starting
    EXPECT_EQ(avenue_sync_check(3), COMERR_OK);
    EXPECT_EQ(peer.seen(), std::vector<WORD>{0x1000 + AVCMD_SYN});
    peer.silent = true;
    EXPECT_NE(avenue_sync_check(3), COMERR_OK);
    peer.silent = false;

    // A modelled chassis is still to be found: no sync.
    ASSERT_NE(device("121", "1/1/1"), NULL_SDVIDX);
    peer.forget();
    EXPECT_EQ(avenue_sync_check(3), COMERR_OK);
    EXPECT_TRUE(peer.seen().empty());

    holding = false;
    holder.join();
    EXPECT_TRUE(eventually([&] { return has(peer.seen(), AVCMD_CHH); }, 4000));
}

// The older status-device page walks every Avenue line with the driver's port walk and writes
// each line's devices on the rows of their numbers; the walk leaves no lock behind.
TEST_F(AvenueLine, DebugPageWalksEveryLine) {
    PtyPair line4;
    ASSERT_TRUE(line4.open_at(root, port_name[4]));
    SDVIDX a = device("111", "1/1/1");
    SDVIDX b = device("121", "1/1/2");
    ASSERT_TRUE(record_run(statdev_create, sd_avenue("411", "4/1/1", "20", '4')));
    SDVIDX c = by_name("4/1/1") != NULL_SDVIDX ? by_name("4/1/1") : by_name("4/1/1.1");
    ASSERT_NE(a, NULL_SDVIDX);
    ASSERT_NE(b, NULL_SDVIDX);
    ASSERT_NE(c, NULL_SDVIDX);
    InitializeCriticalSection(&cs_page_change, 0);
    scr_init(13);
    vga_output = FALSE;
    screen_enable = TRUE;
    page_type = DBG_SCREEN_DUMP_STATUS_DEVICES;
    old_page_type = page_type;
    auto row = [](SDVIDX index) {
        std::string r(videobuf + (2 + (index & 0xFFF) % 20) * VIDEO_COLS, VIDEO_COLS);
        return r;
    };
    for (int pass = 0; pass < 2; pass++) {
        ASSERT_TRUE(old_dump_status_devices_pass(0, 0, 0));
        // Line 4 comes last: its device holds its row, line 3's others keep theirs.
        EXPECT_NE(row(c).find(":4/1/1"), std::string::npos) << row(c);
        for (SDVIDX d : {a, b}) {
            if ((d & 0xFFF) != (c & 0xFFF)) {
                EXPECT_NE(row(d).find(":1/1/"), std::string::npos) << row(d);
            }
        }
        EXPECT_EQ(std::string(videobuf + 40, 11), "04,AVNU    ");
    }
    // Both lines' locks were given back: removals and set-ups go on.
    ASSERT_TRUE(record_run(statdev_create, sd_avenue("411", "4/1/1", "00", '4')));
    EXPECT_EQ(avenue_port_record(4), MAX_AVENUE_PORT);
    ASSERT_NE(device("131", "1/1/3"), NULL_SDVIDX);
}

} // namespace
} // namespace zeb_test
