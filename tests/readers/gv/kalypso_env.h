// Test surroundings of the Kalypso switcher reader: the router model with real signals, router
// "SW1" of row 23 on logical port 3 with a pty at that port's device path, and table frames
// built here from the protocol's byte layout (command byte twice, data, "DC" closing a set).
#pragma once

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cfg/cfgbuf.h"
#include "cfg/cfgstore.h"
#include "cfg/vocab.h"
#include "comm/ports.h"
#include "comm/serial/async.h"
#include "core/comled.h"
#include "exec/startup.h"
#include "hashtbl/hashcfg.h"
#include "log/debugflags.h"
#include "memory/pgmmem.h"
#include "net/net.h"
#include "readers/gv/kalypso/kalypso.h"
#include "router/lists.h"
#include "router/names.h"
#include "router/router_env.h"
#include "router/xpt.h"
#include "support/pty.h"
#include "support/xover_env.h"
#include "tally/signal.h"
#include "var/named.h"

namespace zeb_test {

// The bytes of one table frame: the command byte twice, then the data.
inline std::string kalypso_frame(BYTE command, const std::vector<BYTE> &data) {
    std::string f(2, static_cast<char>(command));
    for (BYTE b : data)
        f += static_cast<char>(b);
    return f;
}

// A Kayenne table: its sync pair and data.
inline std::string kayenne_frame(int type, int instance, const std::vector<BYTE> &data) {
    std::string f;
    f += static_cast<char>(0xF8 + type);
    f += static_cast<char>(0xF1 + instance);
    for (BYTE b : data)
        f += static_cast<char>(b);
    return f;
}

// The 13 status tables, each from its image, then "DC".
struct KalypsoSet {
    std::vector<BYTE> me[4] = {std::vector<BYTE>(23), std::vector<BYTE>(23), std::vector<BYTE>(23),
                               std::vector<BYTE>(23)};
    std::vector<BYTE> ex[2] = {std::vector<BYTE>(21), std::vector<BYTE>(21)};
    std::vector<BYTE> ss = std::vector<BYTE>(3);
    std::vector<BYTE> op[6] = {std::vector<BYTE>(10), std::vector<BYTE>(10), std::vector<BYTE>(10),
                               std::vector<BYTE>(10), std::vector<BYTE>(10), std::vector<BYTE>(10)};

    // skip_kind: a kind (0-3) left out, as a switcher that lost a table would send.
    std::string bytes(int skip_kind = -1, bool closed = true) const {
        std::string s;
        if (skip_kind != 0)
            for (int i = 0; i < 4; i++)
                s += kalypso_frame(static_cast<BYTE>(0x81 + i), me[i]);
        if (skip_kind != 1)
            for (int i = 0; i < 2; i++)
                s += kalypso_frame(static_cast<BYTE>(0x91 + i), ex[i]);
        if (skip_kind != 2)
            s += kalypso_frame(0xA1, ss);
        if (skip_kind != 3)
            for (int i = 0; i < 6; i++)
                s += kalypso_frame(static_cast<BYTE>(0xB1 + i), op[i]);
        if (closed)
            s += "\xD2\xD2";
        return s;
    }
};

// An SN table: input number, long name (12), short name (6).
inline std::string kalypso_names(BYTE input, const std::string &long_name,
                                 const std::string &short_name, BYTE command = 0xC1) {
    std::vector<BYTE> d(19, 0);
    d[0] = input;
    for (size_t i = 0; i < long_name.size() && i < 12; i++)
        d[1 + i] = static_cast<BYTE>(long_name[i]);
    for (size_t i = 0; i < short_name.size() && i < 6; i++)
        d[13 + i] = static_cast<BYTE>(short_name[i]);
    return kalypso_frame(command, d);
}

class KalypsoEnv : public RouterEnv {
protected:
    static constexpr LPORT PORT = 3;

    void SetUp() override {
        ASSERT_TRUE(pgm_mem_record_size_register("signal", sizeof(SIGNAL)));
        ASSERT_TRUE(variable_record_size_register());
        start_runtime();
        main_task_thread = GetCurrentThreadId();
        RouterEnv::SetUp();
        ASSERT_TRUE(cfg_record_index_build());
        rws_init(&cfg_rws, "cfg_rws", 123);
        rws_init(&cfg_hash_rws, "cfg_rws", 124);
        cfg_message_type[MSGTYPE_DS].ht = hash_cfg_setup(cfg_message_type[MSGTYPE_DS].cfg_file);
        ROUTER_HOOKS hooks = {};
        hooks.signal_source = signal_source;
        hooks.signal_destination_disconnect = signal_destination_disconnect;
        hooks.signal_source_disconnect = signal_source_disconnect;
        hooks.signal_output_delete = signal_output_delete;
        hooks.get_signal_name = signal_hook_name;
        router_hooks_register(&hooks);
        ASSERT_TRUE(signal_init());
        ASSERT_TRUE(variable_init());
        ASSERT_TRUE(variable_setup());
        comm_comled_models_register(comm_led_no, comm_led_set, comm_async_port_error);
        comled_state_init();
        xover_make(TRUE);
        main_task_thread = 0;
        ASSERT_TRUE(kalypso_register());
        ASSERT_TRUE(kalypso_init());
        char path[256] = "";
        ASSERT_TRUE(comasync_port_path(PORT, path, sizeof path));
        ASSERT_TRUE(pty_.open_at("", path));
    }
    void TearDown() override {
        for (auto &[port, router] : bound_)
            if (kalypso_port_of(port) && kalypso_port_of(port)->router_index == router)
                kalypso_remove(port, router, TRUE);
        debug_flag[42] = FALSE;
        RouterEnv::TearDown();
    }

    // A router of row 23, as a "DR" record makes it, registered on port's physical port.
    MEMIDX make_router(const char *name, LPORT port = PORT) {
        MEMIDX r = router(name);
        {
            router_lock lock;
            ROUTER *rec = router_record(r);
            rec->model = RM_GVKALYPSO;
            rec->flags = (rec->flags & ~RF_IMPLICIT) | RF_EXPLICIT;
        }
        router_register(get_physical_port(RM_GVKALYPSO, port), r, TRUE, kalypso_init_fnc);
        return r;
    }
    bool setup(MEMIDX r, LPORT port = PORT, BOOL first = TRUE) {
        bound_.push_back({port, r});
        return kalypso_setup(port, 0, 0, 0, 0, "", RM_GVKALYPSO, r, first);
    }
    // The switcher "SW1" set up on the port.
    KALYPSO_PORT *switcher() {
        sw_ = make_router("SW1");
        EXPECT_TRUE(setup(sw_));
        return kalypso_port_of(PORT);
    }

    // Feeds bytes to the record as the port task does, in chunks of the given size.
    void feed(KALYPSO_PORT *p, const std::string &bytes, size_t chunk = 0) {
        if (chunk == 0)
            chunk = bytes.size();
        for (size_t at = 0; at < bytes.size(); at += chunk) {
            size_t n = std::min(chunk, bytes.size() - at);
            kalypso_rx_chunk(p, reinterpret_cast<const BYTE *>(bytes.data() + at),
                             static_cast<WORD>(n));
        }
    }
    size_t posts() {
        std::lock_guard<std::mutex> hold(router_calls_mutex);
        size_t n = 0;
        for (const std::string &c : router_calls)
            n += c == "tally_calc_post 1";
        return n;
    }

    // The inputs an output carries, by their names, in index order ("?": no such output).
    std::string carries(const std::string &output, MEMIDX r = NULL_MEMIDX) {
        MEMIDX o =
            get_router_output_index(r == NULL_MEMIDX ? sw_ : r, output.c_str(), NT_SECONDARY);
        if (o == NULL_MEMIDX)
            return "?";
        MEMIDX list[32];
        WORD n = get_router_status5(o, list, 32);
        return input_names(list, n);
    }
    MEMIDX input_of(const char *name) { return get_router_input_index(sw_, name, NT_SECONDARY); }
    std::string label(const char *input) {
        MEMIDX i = input_of(input);
        if (i == NULL_MEMIDX)
            return "?";
        router_lock lock;
        return router_input_record(i)->short_name;
    }
    DWORD input_flags(const char *input) {
        MEMIDX i = input_of(input);
        router_lock lock;
        const ROUTER_INPUT *rec = router_input_record(i);
        return rec ? rec->flags : 0xFFFFFFFF;
    }
    // The signal feeding an input ("" when none), and that signal's type.
    std::string source_signal(const char *input, SIGNAL_TYPE *type = nullptr) {
        MEMIDX i = input_of(input);
        if (i == NULL_MEMIDX)
            return "?";
        MEMIDX s = NULL_MEMIDX;
        {
            router_lock lock;
            s = router_input_record(i)->source;
        }
        if (s == NULL_MEMIDX)
            return "";
        char name[64] = "";
        get_signal_name(name, sizeof name, s);
        if (type) {
            router_lock lock;
            *type = signal_record(s)->type;
        }
        return name;
    }
    bool wait_for(const std::function<bool()> &done, int ms = 5000) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done()) {
            if (std::chrono::steady_clock::now() > until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    PtyPair pty_;
    MEMIDX sw_ = NULL_MEMIDX;
    std::vector<std::pair<LPORT, MEMIDX>> bound_;
};

} // namespace zeb_test
