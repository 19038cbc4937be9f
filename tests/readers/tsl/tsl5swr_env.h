// Test surroundings of the TSL 5.0 switcher readers: the router model with variables and the
// UDP and TCP layers, router "SW" on row 98 with the fifteen tally outputs and the bus output
// "OP40", a decoder of any row bound to SW for in-process feeding, and TSL 5.0 packets written
// out here byte by byte from the published layout, never by the unit's own encoders.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "cfg/cfgstore.h"
#include "cfg/recrun.h"
#include "comm/ports.h"
#include "comm/serial/async.h"
#include "comm/tcp_peer.h"
#include "console/console.h"
#include "core/comled.h"
#include "exec/startup.h"
#include "net/net.h"
#include "readers/tsl/tsl5swr.h"
#include "router/bind.h"
#include "router/lists.h"
#include "router/names.h"
#include "router/router_env.h"
#include "router/routerio.h"
#include "router/xpt.h"
#include "support/udp_peer.h"
#include "support/xover_env.h"
#include "var/named.h"

namespace zeb_test {

using Bytes = std::vector<unsigned char>;

// A TSL 5.0 display packet: PBC, VER, FLAGS, SCREEN, INDEX, CONTROL, LENGTH (16-bit fields low
// byte first) and the text.
inline Bytes tsl5_packet(unsigned index, unsigned control, const std::string &text,
                         unsigned length_field = ~0u) {
    unsigned length = length_field == ~0u ? static_cast<unsigned>(text.size()) : length_field;
    unsigned pbc = 10 + static_cast<unsigned>(text.size());
    const unsigned fields[] = {pbc, 0 /* VER, FLAGS */, 0 /* SCREEN */, index, control, length};
    Bytes b;
    for (unsigned f : fields) {
        b.push_back(static_cast<unsigned char>(f & 0xFF));
        b.push_back(static_cast<unsigned char>((f >> 8) & 0xFF));
    }
    for (char c : text)
        b.push_back(static_cast<unsigned char>(c));
    return b;
}

// One display message of a packet: INDEX, CONTROL, LENGTH and the text.
struct Tsl5Message {
    unsigned index, control;
    std::string text;
};

// A TSL 5.0 packet of many display messages, the header once, the PBC counting them all.
inline Bytes tsl5_packet_of(const std::vector<Tsl5Message> &messages) {
    Bytes body;
    for (const Tsl5Message &m : messages) {
        const unsigned fields[] = {m.index, m.control, static_cast<unsigned>(m.text.size())};
        for (unsigned f : fields) {
            body.push_back(static_cast<unsigned char>(f & 0xFF));
            body.push_back(static_cast<unsigned char>((f >> 8) & 0xFF));
        }
        body.insert(body.end(), m.text.begin(), m.text.end());
    }
    unsigned pbc = 4 + static_cast<unsigned>(body.size());
    Bytes b = {
        static_cast<unsigned char>(pbc & 0xFF), static_cast<unsigned char>(pbc >> 8), 0, 0, 0, 0};
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

// Bytes from hex pairs separated by spaces.
inline Bytes hex_bytes(const std::string &text) {
    Bytes b;
    for (size_t i = 0; i < text.size();) {
        if (text[i] == ' ') {
            i++;
            continue;
        }
        b.push_back(static_cast<unsigned char>(std::stoul(text.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return b;
}

// The TCP wrapper: 0xFE 0x02 before the packet, every 0xFE inside it doubled.
inline Bytes tsl5_wrapped(const Bytes &packet) {
    Bytes b = {0xFE, 0x02};
    for (unsigned char c : packet) {
        b.push_back(c);
        if (c == 0xFE)
            b.push_back(0xFE);
    }
    return b;
}

inline Bytes operator+(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline const char *const TALLY_OUTPUTS[15] = {"PGM01", "PGM02", "PGM03", "PGM04", "PGM05",
                                              "PGM06", "PGM07", "PGM08", "PGM09", "RPGM",
                                              "RPST",  "TPGM",  "TPST",  "LPGM",  "LPST"};

// The decoder a test feeds in-process (its tables are large: one, reused).
inline TSL5SWR_DECODER &test_decoder() {
    static TSL5SWR_DECODER *d = new TSL5SWR_DECODER;
    return *d;
}

class Tsl5Env : public RouterEnv {
protected:
    void SetUp() override {
        // The reader's tasks start at once (not queued for a start-up chain).
        start_runtime();
        ASSERT_TRUE(variable_record_size_register());
        main_task_thread = GetCurrentThreadId();
        RouterEnv::SetUp();
        ASSERT_TRUE(variable_init());
        ASSERT_TRUE(variable_setup());
        ASSERT_TRUE(comm_tcpip_setup());
        comm_transports_init(); // the UDP layers
        comm_comled_models_register(comm_led_no, comm_led_set, comm_async_port_error);
        comled_state_init();
        router_bind();
        xover_make(TRUE);
        main_task_thread = 0;
        ASSERT_TRUE(tsl5swr_register());
        ASSERT_TRUE(tsl5swru_init());
        ASSERT_TRUE(tsl5swrc_init());
        ASSERT_TRUE(tsl5swrs_init());
        sw_ = router("SW");
        {
            router_lock lock;
            ROUTER *r = router_record(sw_);
            r->model = RM_TSL5SWRU;
            r->flags = (r->flags & ~RF_IMPLICIT) | RF_EXPLICIT; // as a "DR" record makes it
        }
        for (const char *name : TALLY_OUTPUTS)
            make_output(name);
        make_output("OP40");
        forget_output();
    }
    void TearDown() override {
        for (MEMIDX r : set_up_)
            if (router_info_get(r, TSL5SWR_RINFO_PORT, nullptr))
                tsl5swru_remove(0, r, TRUE);
        for (auto [model, r] : tcp_set_up_)
            if (router_info_get(r, TSL5SWR_RINFO_PORT, nullptr))
                (model == RM_TSL5SWRC ? tsl5swrc_remove : tsl5swrs_remove)(0, r, TRUE);
        for (int fd : fds_)
            close(fd);
        RouterEnv::TearDown();
    }

    MEMIDX make_output(const char *name, MEMIDX on = NULL_MEMIDX) {
        MEMIDX o = create_router_output(on == NULL_MEMIDX ? sw_ : on, name, NT_SECONDARY,
                                        OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, NULL_MEMIDX);
        EXPECT_NE(o, NULL_MEMIDX) << name;
        return o;
    }
    // The inputs an output of SW carries, by their names, in selection order.
    std::string carries(const char *output_name, MEMIDX on = NULL_MEMIDX) {
        MEMIDX o = get_router_output_index(on == NULL_MEMIDX ? sw_ : on, output_name, NT_SECONDARY);
        if (o == NULL_MEMIDX)
            return "<no output>";
        MEMIDX list[256];
        WORD n = get_router_status5(o, list, 256);
        return input_names(list, n);
    }
    // The tally outputs that carry the input named name, in table order.
    std::string lit(const std::string &name) {
        std::string text;
        for (const char *o : TALLY_OUTPUTS) {
            std::string c = " " + carries(o) + " ";
            if (c.find(" " + name + " ") != std::string::npos)
                text += (text.empty() ? "" : " ") + std::string(o);
        }
        return text;
    }
    // "short|long" label of the input named name of SW, "<none>" without such an input.
    std::string label(const std::string &name) {
        MEMIDX i = get_router_input_index(sw_, name.c_str(), NT_SECONDARY);
        if (i == NULL_MEMIDX)
            return "<none>";
        ROUTER_INPUT rec = in(i);
        return std::string(rec.short_name) + "|" + rec.long_name;
    }
    bool has_input(const std::string &name) {
        return get_router_input_index(sw_, name.c_str(), NT_SECONDARY) != NULL_MEMIDX;
    }
    // Every input of SW, by name, sorted.
    std::vector<std::string> inputs() {
        std::vector<std::string> names;
        router_lock lock;
        for (MEMIDX i = 0; i < array_info[atp_router_input].num_element; i++)
            if (const ROUTER_INPUT *rec = router_input_record(i); rec && rec->router == sw_) {
                char name[IO_NAME_SIZE] = "";
                router_input_ident_name(i, name, sizeof name);
                names.push_back(name);
            }
        std::sort(names.begin(), names.end());
        return names;
    }

    static bool variable_is(const char *name, const char *value) {
        char text[64] = "";
        get_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, name, text, sizeof text);
        return strcmp(text, value) == 0;
    }
    // The error reports since SetUp whose level and text begin with head.
    size_t count_reports(const std::string &head) {
        size_t n = 0;
        for (const std::string &r : reports())
            n += r.compare(0, head.size(), head) == 0;
        return n;
    }

    // A decoder of row bound to SW, fresh.
    TSL5SWR_DECODER &decoder(const TSL5SWR_ROW &row) {
        TSL5SWR_DECODER &d = test_decoder();
        tsl5swr_decoder_clear(&d, &row, 0);
        d.router_index = sw_;
        strcpy(d.router_name, "SW");
        return d;
    }
    static void feed(TSL5SWR_DECODER &d, const Bytes &b) {
        tsl5swr_receive_block(&d, b.data(), static_cast<WORD>(b.size()), TRUE);
    }

    // Sets SW up on the UDP row with the local addresses and the format.
    BOOL udp_setup(DWORD address1, DWORD address2, const std::string &format,
                   MEMIDX router = NULL_MEMIDX) {
        MEMIDX r = router == NULL_MEMIDX ? sw_ : router;
        if (std::find(set_up_.begin(), set_up_.end(), r) == set_up_.end()) {
            router_register(0, r, TRUE, tsl5swru_init_fnc); // as device set-up does
            set_up_.push_back(r);
        }
        return tsl5swru_setup(0, address1, address2, 0, 0, format.c_str(), RM_TSL5SWRU, r, TRUE);
    }

    // Sets SW up on a TCP row (RM_TSL5SWRC or RM_TSL5SWRS) with the format.
    BOOL tcp_setup(WORD model, DWORD address1, DWORD address2, const std::string &format) {
        {
            router_lock lock;
            router_record(sw_)->model = model;
        }
        if (tcp_set_up_.empty())
            router_register(0, sw_, TRUE,
                            model == RM_TSL5SWRC ? tsl5swrc_init_fnc : tsl5swrs_init_fnc);
        tcp_set_up_.push_back({model, sw_});
        return (model == RM_TSL5SWRC ? tsl5swrc_setup : tsl5swrs_setup)(
            0, address1, address2, 0, 0, format.c_str(), model, sw_, TRUE);
    }

    // Sets SW up on the server row on a free port; the port, or 0 when refused. A port found
    // free may be taken by another process before the unit binds it (tests run side by side):
    // the unit refuses the router for that port by name, and another port is picked.
    uint16_t tcp_server_setup() {
        for (int attempt = 0; attempt < 20; attempt++) {
            uint16_t port = free_port();
            cfg_door_scope door("test", "");
            if (tcp_setup(RM_TSL5SWRS, 0, 0, ":" + std::to_string(port)))
                return port;
            if (!strstr(door.refusal(), "cannot listen on port"))
                break;
        }
        return 0;
    }

    MEMIDX sw_ = NULL_MEMIDX;
    std::vector<MEMIDX> set_up_;
    std::vector<std::pair<WORD, MEMIDX>> tcp_set_up_;
    std::vector<int> fds_;
};

} // namespace zeb_test
