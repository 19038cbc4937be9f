// Test surroundings of the coax bus readers (M60 and K7R): the router model with output control,
// the readers' rows, and the bus master's end of the line: a pty linked at logical port 9's
// device path, written and read as the bytes of the bus, frames built here from the protocol's
// layout (escapes, the 14-bit checksum).
#pragma once

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "comm/ports.h"
#include "comm/serial/async.h"
#include "readers/reader_env.h"
#include "readers/zeb/qrk7ra.h"
#include "readers/zeb/qrm60.h"
#include "router/lists.h"
#include "support/pty.h"

namespace zeb_test {

using Bytes = std::vector<BYTE>;

// An M60 frame for slave as the master sends it: SOM, BCT, SLV, the message bytes (each above
// 0x7F but the first behind an escape), CS1, CS2, EOM. The checksum adds BCT, SLV and every
// message byte as it travels, escapes left out.
inline Bytes coax_frame(BYTE slave, const Bytes &message) {
    Bytes body;
    for (size_t i = 0; i < message.size(); i++) {
        if (i > 0 && (message[i] & 0x80)) {
            body.push_back(0xCF);
            body.push_back(static_cast<BYTE>(message[i] & 0x7F));
        } else {
            body.push_back(message[i]);
        }
    }
    BYTE bct = static_cast<BYTE>(body.size() + 1);
    unsigned sum = bct + slave;
    for (BYTE b : body)
        if (b != 0xCF)
            sum += b;
    Bytes f = {0xFA, bct, slave};
    f.insert(f.end(), body.begin(), body.end());
    f.push_back(static_cast<BYTE>((sum >> 7) & 0x7F));
    f.push_back(static_cast<BYTE>(sum & 0x7F));
    f.push_back(0xFE);
    return f;
}

inline std::string hex(const Bytes &b) {
    std::string s;
    char t[4];
    for (BYTE x : b) {
        snprintf(t, sizeof t, "%02X ", x);
        s += t;
    }
    if (!s.empty())
        s.pop_back();
    return s;
}

class CoaxEnv : public ReaderEnv {
protected:
    static constexpr LPORT PORT = COAX_COMPORT;

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_output_control());
        ASSERT_TRUE(qrm60_register());
        ASSERT_TRUE(qrm60_init());
        ASSERT_TRUE(qrk7ra_register());
        ASSERT_TRUE(qrk7ra_init());
        char path[256] = "";
        ASSERT_TRUE(comasync_port_path(PORT, path, sizeof path));
        ASSERT_TRUE(pty_.open_at("", path));
        forget_output();
    }
    void TearDown() override {
        for (auto &[model, router] : bound_) {
            if (model == RM_QRM60 && qrm60_port_of(PORT) &&
                qrm60_port_of(PORT)->device_index == router)
                qrm60_remove(PORT, router, TRUE);
            if (model == RM_QRK7R && qrk7ra_port_of(PORT) &&
                qrk7ra_port_of(PORT)->device_index == router)
                qrk7ra_remove(PORT, router, TRUE);
        }
        RouterEnv::TearDown();
    }

    // A router of the row, as a "DR" record makes it, registered on the coax bus.
    MEMIDX make_router(const char *name, WORD model) {
        MEMIDX r = model_router(name, model);
        router_register(get_physical_port(model, PORT), r, TRUE,
                        model == RM_QRM60 ? qrm60_init_fnc : qrk7ra_init_fnc);
        return r;
    }
    BOOL setup(WORD model, MEMIDX r, const char *format = "", BOOL first = TRUE) {
        bound_.push_back({model, r});
        return model == RM_QRM60 ? qrm60_setup(PORT, 0, 0, 0, 0, format, model, r, first)
                                 : qrk7ra_setup(PORT, 0, 0, 0, 0, format, model, r, first);
    }
    MEMIDX define(MEMIDX r, const char *secondary) {
        MEMIDX o = create_router_output(r, secondary, NT_SECONDARY, OPT_SWITCH, CT_PREDEFINED,
                                        CM_CREATE_NEW, NULL_MEMIDX);
        EXPECT_NE(o, NULL_MEMIDX) << secondary;
        return o;
    }

    bool say(const Bytes &b) {
        return pty_.write(std::string(reinterpret_cast<const char *>(b.data()), b.size()));
    }
    // Bytes the reader sends within ms, up to want of them.
    Bytes heard(size_t want, int ms = 3000) {
        std::string s = pty_.read(want, ms);
        return Bytes(s.begin(), s.end());
    }
    // Reads until the bytes heard end with tail, or ms passed; all of them.
    Bytes heard_until(const Bytes &tail, int ms = 10000) {
        Bytes got;
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < until) {
            Bytes b = heard(1, 100);
            got.insert(got.end(), b.begin(), b.end());
            if (got.size() >= tail.size() &&
                std::equal(tail.begin(), tail.end(), got.end() - static_cast<long>(tail.size())))
                break;
        }
        return got;
    }
    // The frames waiting to be sent on the M60 record: the ring's count.
    static int queued(const QRM60_PORT *p) {
        int get = __atomic_load_n(&p->_tx_get, __ATOMIC_ACQUIRE);
        int put = __atomic_load_n(&p->_tx_put, __ATOMIC_ACQUIRE);
        return (put - get + QRM60_TX_BUFFERS) % QRM60_TX_BUFFERS;
    }
    // Waits until the M60 task has taken every frame the byte handler completed.
    bool drained(const QRM60_PORT *p) {
        return wait_until([&] {
            return __atomic_load_n(&p->_rx_get, __ATOMIC_ACQUIRE) ==
                   __atomic_load_n(&p->_rx_put2, __ATOMIC_ACQUIRE);
        });
    }

    // Output is marked rather than forgotten, so a failure written before stays in view.
    void mark() { mark_ = out().size(); }
    bool reported(const std::string &text) { return out().find(text, mark_) != std::string::npos; }

    PtyPair pty_;
    std::vector<std::pair<WORD, MEMIDX>> bound_;
    size_t mark_ = 0;
};

} // namespace zeb_test
