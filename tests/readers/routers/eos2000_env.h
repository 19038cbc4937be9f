// Test surroundings of the Talia EOS-2000 reader: the router model, router "EOS" of row 17 on
// logical port 3, a tick a test can move ahead of the host's clock, and a controller on the far
// end of a pty that cuts the reader's frames out of the line and serves three small tables,
// with frames and CRC-16/MODBUS built here from the protocol's layout.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "comm/serial/async.h"
#include "exec/tick.h"
#include "readers/reader_env.h"
#include "readers/routers/eos2000.h"
#include "support/pty.h"

namespace zeb_test {

inline std::atomic<int64_t> eos_skipped_ms{0};

using Bytes = std::string;

// CRC-16/MODBUS, bit by bit.
inline uint16_t modbus_crc(const Bytes &b) {
    uint16_t crc = 0xFFFF;
    for (unsigned char c : b) {
        crc ^= c;
        for (int i = 0; i < 8; i++)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001)
                            : static_cast<uint16_t>(crc >> 1);
    }
    return crc;
}

inline Bytes be16(unsigned v) {
    return Bytes{static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)};
}

// One frame: "EOS" dst src ctl fnc flg len data CRC (low byte first).
inline Bytes eos_frame(unsigned fnc, const Bytes &data, unsigned dst = 1, unsigned src = 1,
                       unsigned flg = 0, int length = -1) {
    Bytes f = "EOS";
    f += static_cast<char>(dst);
    f += static_cast<char>(src);
    f += static_cast<char>(1);
    f += static_cast<char>(fnc);
    f += static_cast<char>(flg);
    f += be16(length < 0 ? static_cast<unsigned>(data.size()) : static_cast<unsigned>(length));
    f += data;
    uint16_t crc = modbus_crc(f);
    f += static_cast<char>(crc & 0xFF);
    f += static_cast<char>(crc >> 8);
    return f;
}

inline Bytes eos_hex(const std::string &text) {
    Bytes b;
    for (size_t i = 0; i + 1 < text.size() + 1; i += 3)
        b += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    return b;
}

// The controller's tables.
struct EosTables {
    std::vector<std::string> mnemonics; // padded to 8 with spaces
    unsigned num_vinput = 20;
    std::vector<std::pair<unsigned, unsigned>> input_labels;  // by virtual input
    std::vector<std::pair<unsigned, unsigned>> output_labels; // by virtual output
    std::vector<std::vector<unsigned>> crosspoints;           // by destination: 8 vinputs

    Bytes mnemonic_area() const {
        Bytes a = be16(static_cast<unsigned>(mnemonics.size()));
        for (size_t m = 0; m < 200; m++) {
            std::string s = m < mnemonics.size() ? mnemonics[m] : std::string();
            s.resize(8, m < mnemonics.size() ? ' ' : '\0');
            a += s;
        }
        return a;
    }
    Bytes label_area() const {
        Bytes a = be16(num_vinput) + be16(255);
        auto label = [](std::pair<unsigned, unsigned> l) {
            return be16(l.first) + static_cast<char>(l.second) + '\0';
        };
        for (unsigned v = 0; v <= num_vinput; v++)
            a += label(v < input_labels.size() ? input_labels[v] : std::make_pair(0u, 0u));
        for (unsigned v = 0; v < 255; v++)
            a += label(v < output_labels.size() ? output_labels[v]
                                                : std::make_pair(0u, 200u + v % 50));
        return a;
    }
    Bytes crosspoint_area() const {
        Bytes a;
        for (unsigned d = 0; d < 255; d++) {
            a += be16(d) + be16(0);
            for (unsigned l = 0; l < 8; l++)
                a += be16(d < crosspoints.size() && l < crosspoints[d].size() ? crosspoints[d][l]
                                                                              : 255);
            a += '\0'; // no resources
            a += '\0';
        }
        return a;
    }
};

// A report of one destination's eight virtual inputs.
inline Bytes eos_report(unsigned destination, const std::vector<unsigned> &vinputs) {
    Bytes d = be16(8) + be16(destination) + be16(0);
    for (unsigned l = 0; l < 8; l++)
        d += be16(l < vinputs.size() ? vinputs[l] : 255);
    return eos_frame(1, d);
}

class EosEnv : public ReaderEnv {
protected:
    static constexpr LPORT PORT = 3;

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_output_control());
        eos_skipped_ms = 0;
        tick_clock_hook = [](struct timespec *now) {
            clock_gettime(CLOCK_MONOTONIC, now);
            int64_t ns = static_cast<int64_t>(now->tv_sec) * 1000000000 + now->tv_nsec +
                         eos_skipped_ms.load() * 1000000;
            now->tv_sec = static_cast<time_t>(ns / 1000000000);
            now->tv_nsec = static_cast<long>(ns % 1000000000);
        };
        ASSERT_TRUE(eos2000a_register());
        ASSERT_TRUE(eos2000a_init());
        char path[256] = "";
        ASSERT_TRUE(comasync_port_path(PORT, path, sizeof path));
        ASSERT_TRUE(pty_.open_at("", path));
        eos_ = make_router("EOS");
        tables_.mnemonics = {"NONE", "VTR", "CAM#", "BLACK"};
        tables_.input_labels.assign(21, {0, 0});
        tables_.input_labels[6] = {2, 5};
        tables_.input_labels[11] = {2, 11};
        tables_.input_labels[3] = {3, 9};
        tables_.output_labels.assign(255, {0, 0});
        for (unsigned v = 0; v < 255; v++)
            tables_.output_labels[v] = {0, v};
        tables_.output_labels[7] = {1, 2};
        tables_.crosspoints.assign(255, std::vector<unsigned>(8, 255));
        tables_.crosspoints[7][0] = 11;
        forget_output();
    }
    void TearDown() override {
        stop_controller();
        for (auto &[port, router] : bound_)
            if (eos2000_port_of(port) && eos2000_port_of(port)->device_index == router)
                eos2000a_remove(port, router, TRUE);
        eos2000_modem_status = nullptr;
        tick_clock_hook = nullptr;
        RouterEnv::TearDown();
    }

    MEMIDX make_router(const char *name, LPORT port = PORT) {
        MEMIDX r = router(name);
        {
            router_lock lock;
            ROUTER *rec = router_record(r);
            rec->model = RM_TALIAA;
            rec->flags = (rec->flags & ~RF_IMPLICIT) | RF_EXPLICIT;
        }
        router_register(get_physical_port(RM_TALIAA, port), r, TRUE, eos2000a_init_fnc);
        return r;
    }
    bool setup(MEMIDX r, LPORT port = PORT, BOOL first = TRUE) {
        bound_.push_back({port, r});
        return eos2000a_setup(port, 1, 0, 0, 0, "", RM_TALIAA, r, first);
    }
    MEMIDX out(const char *secondary) {
        MEMIDX o = create_router_output(eos_, secondary, NT_SECONDARY, OPT_SWITCH, CT_PREDEFINED,
                                        CM_CREATE_NEW, NULL_MEMIDX);
        EXPECT_NE(o, NULL_MEMIDX) << secondary;
        return o;
    }
    static void skip(int64_t ms) { eos_skipped_ms += ms; }
    std::string carries(const std::string &output) { return carried(eos_, output); }
    // Bytes for the line: through the controller's queue while it runs, so that nothing of two
    // writers interleaves inside a frame.
    bool say(const Bytes &bytes) {
        if (!running_)
            return pty_.write(bytes);
        std::lock_guard<std::mutex> hold(lock_);
        out_ += bytes;
        return true;
    }

    // The controller: cuts frames out of the line; answers table requests (serve) and
    // destination requests with the destination's report (answer_dest).
    void start_controller(bool serve = true) {
        serve_ = serve;
        running_ = true;
        thread_ = std::thread([this] {
            Bytes line;
            while (running_) {
                bool more = false;
                {
                    std::lock_guard<std::mutex> hold(lock_);
                    pty_.write_some(out_);
                    more = !out_.empty();
                }
                line += pty_.read(1, more ? 1 : 20);
                while (line.size() >= 12) {
                    size_t at = line.find("EOS");
                    if (at == std::string::npos) {
                        line.clear();
                        break;
                    }
                    line.erase(0, at);
                    if (line.size() < 10)
                        break;
                    size_t length = (static_cast<unsigned char>(line[8]) << 8) |
                                    static_cast<unsigned char>(line[9]);
                    // A frame cut off by a removal leaves a head whose length field holds
                    // the next frame's bytes: the unit asks in short frames only, and a long
                    // or unchecked one means the head is cut, so the search goes on past it.
                    if (length > MAX_REQUEST_DATA) {
                        line.erase(0, 3);
                        continue;
                    }
                    if (line.size() < length + 12)
                        break;
                    Bytes frame = line.substr(0, length + 12);
                    uint16_t crc = modbus_crc(frame.substr(0, length + 10));
                    if (static_cast<unsigned char>(frame[length + 10]) != (crc & 0xFF) ||
                        static_cast<unsigned char>(frame[length + 11]) != (crc >> 8)) {
                        line.erase(0, 3);
                        continue;
                    }
                    line.erase(0, length + 12);
                    Bytes reply;
                    {
                        std::lock_guard<std::mutex> hold(lock_);
                        frames_.push_back(frame);
                        if (serve_)
                            reply = answer(frame);
                    }
                    if (!reply.empty()) {
                        std::lock_guard<std::mutex> hold(lock_);
                        out_ += reply;
                    }
                }
            }
        });
    }
    void stop_controller() {
        running_ = false;
        if (thread_.joinable())
            thread_.join();
        // What was queued still goes out whole.
        for (int i = 0; i < 2000 && !out_.empty(); i++) {
            pty_.write_some(out_);
            usleep(1000);
        }
    }
    Bytes answer(const Bytes &frame) {
        switch (static_cast<unsigned char>(frame[6])) {
        case 8:
            return eos_frame(9, tables_.mnemonic_area());
        case 12:
            return eos_frame(13, tables_.label_area());
        case 116:
            return eos_frame(117, tables_.crosspoint_area());
        case 0:
            if (answer_dest_) {
                unsigned d = static_cast<unsigned char>(frame[11]);
                return eos_report(d, tables_.crosspoints[d]);
            }
            return "";
        default:
            return "";
        }
    }
    std::vector<Bytes> frames() {
        std::lock_guard<std::mutex> hold(lock_);
        return frames_;
    }
    // Waits until a frame with that function arrives after the first `after` frames.
    bool wait_frame(unsigned fnc, size_t after = 0, int ms = 10000) {
        return wait_until(
            [&] {
                std::vector<Bytes> f = frames();
                for (size_t i = after; i < f.size(); i++)
                    if (static_cast<unsigned char>(f[i][6]) == fnc)
                        return true;
                return false;
            },
            ms);
    }
    // Set up with the outputs made first, and the three tables loaded.
    void setup_loaded(const std::vector<const char *> &outputs) {
        for (const char *o : outputs)
            out(o);
        start_controller();
        ASSERT_TRUE(setup(eos_));
        // A table request the controller answered late (a loaded machine) is asked again after
        // the request time-out: room for that.
        ASSERT_TRUE(wait_until(
            [&] {
                EOS2000_PORT *p = eos2000_port_of(PORT);
                return p && (__atomic_load_n(&p->_tbl_present, __ATOMIC_ACQUIRE) & 7) == 7 &&
                       __atomic_load_n(&p->_tbl_write_req, __ATOMIC_ACQUIRE) == 0;
            },
            20000));
    }

    static constexpr size_t MAX_REQUEST_DATA = 64;
    PtyPair pty_;
    MEMIDX eos_ = NULL_MEMIDX;
    EosTables tables_;
    std::vector<std::pair<LPORT, MEMIDX>> bound_;
    std::atomic<bool> running_{false};
    bool serve_ = true;
    bool answer_dest_ = true;
    std::thread thread_;
    std::mutex lock_;
    std::vector<Bytes> frames_;
    Bytes out_; // for the line, under lock_
};

} // namespace zeb_test
