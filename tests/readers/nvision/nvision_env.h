// Test surroundings of the NVISION serial reader: the router model with output control, five
// ptys linked at the device paths of serial logical ports 4-8, routers of row 26, and frames
// built here byte by byte.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "comm/serial/async.h"
#include "peers/fake_peer.h"
#include "readers/nvision/nvision.h"
#include "readers/reader_env.h"
#include "support/pty.h"

namespace zeb_test {

// A frame from the router: start, DDID, DDAD, SSID, SSAD, count, data, checksum; as hex.
inline std::string nvision_frame(int ssid, int ssad, const std::vector<int> &data,
                                 int checksum_error = 0) {
    std::vector<int> f{0xFE, 0, ssid, ssad, static_cast<int>(data.size())};
    f.insert(f.end(), data.begin(), data.end());
    int sum = 0;
    for (int b : f)
        sum += b;
    f.push_back((sum + checksum_error) & 0xFF);
    std::string hex = "FF ";
    char t[4];
    for (int b : f) {
        snprintf(t, sizeof t, "%02X ", b);
        hex += t;
    }
    return hex;
}

class NvisionEnv : public ReaderEnv {
protected:
    static constexpr LPORT PORT = 4;

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_output_control());
        ASSERT_TRUE(nvision_register());
        ASSERT_TRUE(nvision_init());
        for (LPORT port : {PORT, LPORT(5), LPORT(6), LPORT(7), LPORT(8)}) {
            char path[256] = "";
            ASSERT_TRUE(comasync_port_path(port, path, sizeof path));
            ptys_.emplace_back(std::make_unique<PtyPair>());
            ASSERT_TRUE(ptys_.back()->open_at("", path));
        }
        forget_output();
    }
    void TearDown() override {
        for (auto &[port, router] : bound_)
            nvision_remove(port, router, TRUE);
        RouterEnv::TearDown();
    }
    MEMIDX make_router(const char *name, LPORT port = PORT) {
        MEMIDX r = router(name);
        {
            router_lock lock;
            ROUTER *rec = router_record(r);
            rec->model = RM_NVISION;
            rec->flags = (rec->flags & ~RF_IMPLICIT) | RF_EXPLICIT;
        }
        router_register(get_physical_port(RM_NVISION, port), r, TRUE, nvision_init_fnc);
        return r;
    }
    bool setup(MEMIDX r, LPORT port = PORT, const char *format = "38400/8/n/1") {
        bound_.push_back({port, r});
        return nvision_setup(port, 0, 0, 0, 0, format, RM_NVISION, r, TRUE);
    }
    MEMIDX out(MEMIDX r, const char *secondary) {
        MEMIDX o = create_router_output(r, secondary, NT_SECONDARY, OPT_SWITCH, CT_PREDEFINED,
                                        CM_CREATE_NEW, NULL_MEMIDX);
        EXPECT_NE(o, NULL_MEMIDX) << secondary;
        return o;
    }
    bool say(const std::string &hex, LPORT port = PORT) {
        std::vector<unsigned char> b = zeb_peer::parse_hex(hex.c_str());
        return ptys_[port - PORT]->write(std::string(b.begin(), b.end()));
    }
    // Reads the line until text appears after the first from characters heard.
    bool hear(const std::string &text, int ms = 5000, size_t from = 0, LPORT port = PORT) {
        std::string &h = heard_[port - PORT];
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            for (unsigned char c : ptys_[port - PORT]->read(1, 10)) {
                char t[4];
                snprintf(t, sizeof t, "%02X ", c);
                h += t;
            }
            if (h.find(text, std::min(from, h.size())) != std::string::npos)
                return true;
            if (std::chrono::steady_clock::now() >= until)
                return false;
        }
    }
    size_t mark(LPORT port = PORT) { return heard_[port - PORT].size(); }

    std::vector<std::unique_ptr<PtyPair>> ptys_;
    std::string heard_[5];
    std::vector<std::pair<LPORT, MEMIDX>> bound_;
};

} // namespace zeb_test
