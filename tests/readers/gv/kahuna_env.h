// Test surroundings of the Kahuna switcher reader: the Kalypso reader's (router model with real
// signals, a pty at logical port 3's device path, the tick on the test's clock), router "KH1" of
// row 39 on that port, and Kahuna table sets built here from the protocol's byte layout (command
// byte twice, data, "DC" closing a set).
#pragma once

#include "comm/serial/serstop.h"
#include "kalypso_env.h"
#include "readers/gv/kahuna/kahuna.h"

namespace zeb_test {

// Table images of a Kahuna set, by table number; the SS key store keys every player by itself.
struct KahunaSet {
    std::vector<BYTE> table[11] = {
        std::vector<BYTE>(27), std::vector<BYTE>(27), std::vector<BYTE>(27), std::vector<BYTE>(27),
        std::vector<BYTE>(21), std::vector<BYTE>(21), std::vector<BYTE>(19), std::vector<BYTE>(10),
        std::vector<BYTE>(10), std::vector<BYTE>(10), std::vector<BYTE>(10)};
    static constexpr BYTE COMMAND[11] = {0x81, 0x82, 0x83, 0x84, 0x91, 0x92,
                                         0xA1, 0xB1, 0xB2, 0xB3, 0xB4};

    KahunaSet() {
        for (BYTE player = 1; player <= 16; player++)
            ss()[2 + player] = player;
    }
    std::vector<BYTE> &me(int i) { return table[i]; }
    std::vector<BYTE> &ex(int i) { return table[4 + i]; }
    std::vector<BYTE> &ss() { return table[6]; }
    std::vector<BYTE> &op(int g) { return table[7 + g]; }

    // The tables whose bit is set in sent, then "DC".
    std::string bytes(WORD sent = 0x7FF, bool closed = true) const {
        std::string s;
        for (int t = 0; t < 11; t++)
            if (sent & (1u << t))
                s += kalypso_frame(COMMAND[t], table[t]);
        if (closed)
            s += "\xD2\xD2";
        return s;
    }
};

// An SN0 table: input number and name (11 characters).
inline std::string kahuna_names(BYTE input, const std::string &name, BYTE command = 0xC1) {
    std::vector<BYTE> d(19, 0);
    d[0] = input;
    for (size_t i = 0; i < name.size() && i < 11; i++)
        d[1 + i] = static_cast<BYTE>(name[i]);
    return kalypso_frame(command, d);
}

class KahunaEnv : public KalypsoEnv {
protected:
    void SetUp() override {
        KalypsoEnv::SetUp();
        ASSERT_TRUE(kahuna_register());
        ASSERT_TRUE(kahuna_init());
    }
    void TearDown() override {
        for (auto &[port, router] : kahuna_bound_)
            if (kahuna_port_of(port) && kahuna_port_of(port)->router_index == router)
                kahuna_remove(port, router, TRUE);
        KalypsoEnv::TearDown();
    }

    // A router of row 39, as a "DR" record makes it, registered on port's physical port.
    MEMIDX make_kahuna(const char *name, LPORT port = PORT) {
        MEMIDX r = router(name);
        {
            router_lock lock;
            ROUTER *rec = router_record(r);
            rec->model = RM_GVKAHUNA;
            rec->flags = (rec->flags & ~RF_IMPLICIT) | RF_EXPLICIT;
        }
        router_register(get_physical_port(RM_GVKAHUNA, port), r, TRUE, kahuna_init_fnc);
        return r;
    }
    bool kahuna_up(MEMIDX r, LPORT port = PORT, BOOL first = TRUE) {
        kahuna_bound_.push_back({port, r});
        return kahuna_setup(port, 0, 0, 0, 0, "", RM_GVKAHUNA, r, first);
    }
    // The switcher "KH1" set up on the port. Fed by the test (reading FALSE), the record has
    // no port task: a task watching the silent pty would take a second without bytes on a
    // loaded machine for a pause of the switcher and invalidate between the test's steps.
    KAHUNA_PORT *kahuna(bool reading = false) {
        sw_ = make_kahuna("KH1");
        EXPECT_TRUE(kahuna_up(sw_));
        KAHUNA_PORT *p = kahuna_port_of(PORT);
        if (p && !reading) {
            lockw_logical_port(RM_GVKAHUNA, PORT);
            serial_reader_task_stop(RM_GVKAHUNA, PORT, &p->task_no, &p->run, nullptr);
            unlockw_logical_port(RM_GVKAHUNA, PORT);
        }
        return p;
    }

    // Bytes to the record as the port task hands them over (none: a pass that only applies the
    // pending names), at the test clock's time now_ms.
    void feed(KAHUNA_PORT *p, const std::string &bytes, size_t chunk = 0) {
        if (chunk == 0)
            chunk = bytes.size();
        set_tick(now_ms);
        if (bytes.empty())
            kahuna_rx_chunk(p, nullptr, 0);
        for (size_t at = 0; at < bytes.size(); at += chunk) {
            size_t n = std::min(chunk, bytes.size() - at);
            kahuna_rx_chunk(p, reinterpret_cast<const BYTE *>(bytes.data() + at),
                            static_cast<WORD>(n));
        }
    }
    // The clock moved on by ms, then bytes.
    void feed_after(KAHUNA_PORT *p, int32_t ms, const std::string &bytes) {
        now_ms += static_cast<uint64_t>(ms);
        feed(p, bytes);
    }
    // A switcher learned: its first "DC" opens the window, the window passes with the set
    // coming every second, and the first "DC" after it decodes the set.
    void learn(KAHUNA_PORT *p, const KahunaSet &set, WORD sent = 0x7FF) {
        feed(p, set.bytes(sent));
        for (int i = 0; i < 16; i++)
            feed_after(p, 1000, set.bytes(sent));
    }
    // The tables the record has learned, read under the port lock as the task writes them.
    WORD learned(WORD row = RM_GVKAHUNA, LPORT port = PORT) {
        lockw_logical_port(row, port);
        const KAHUNA_PORT *p = kahuna_port_of(port);
        WORD tables = p ? p->expected_table : 0;
        unlockw_logical_port(row, port);
        return tables;
    }
    // A switcher streaming on its own line: once its tables are learned, the clock passes the
    // window; again until done holds (a silence on a loaded machine may restart learning).
    bool through_window(const std::function<bool()> &done, WORD row = RM_GVKAHUNA,
                        LPORT port = PORT) {
        for (int round = 0; round < 20; round++) {
            if (!wait_for([&] { return learned(row, port) == 0x7FF || done(); }, 5000))
                continue;
            now_ms += 16000;
            set_tick(now_ms);
            if (wait_for(done, 1000))
                return true;
        }
        return false;
    }
    std::string long_label(const char *input) {
        MEMIDX i = input_of(input);
        if (i == NULL_MEMIDX)
            return "?";
        router_lock lock;
        return router_input_record(i)->long_name;
    }

    uint64_t now_ms = 1000;
    std::vector<std::pair<LPORT, MEMIDX>> kahuna_bound_;
};

} // namespace zeb_test
