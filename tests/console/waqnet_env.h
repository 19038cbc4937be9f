// Test surroundings of the console link over TCP: status devices in the store, the record store
// with a recording "VC" handler, the TCP layer, and the link started on the fixed clock (so
// that its activity countdowns and idle time-outs move only when the test moves them).
#pragma once

#include <cstdio>
#include <string>

#include "comm/ip/txchan.h"
#include "console/extport_env.h"
#include "console/links/waqipr.h"
#include "console/links/waqnet.h"
#include "console/links/waqumd.h"
#include "statdev/statdev_env.h"
#include "var/sysvar.h"

namespace zeb_test {

class WaqNetEnv : public SdvEnv {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        SdvEnv::SetUp(); // the runtime, pools, record store and buffer come with it
        ASSERT_TRUE(cfg_record_index_build());
        ASSERT_TRUE(comm_tcpip_setup());
        tcptx_init();
        ASSERT_TRUE(ZEBM_register(MSGTYPE_VC, recording_handler, nullptr));
        recorded.clear();
        tally_hooks.ZEBcona_online = [] { return FALSE; };
        tick = 1000;
        set_tick(tick);
        use_fake_clock();
        waqnet_init();
        waqnet_autosetup = FALSE;
        waqnet_target_required = 1;
    }
    void TearDown() override {
        SdvEnv::TearDown();
        waqnet_console_active = [] { return FALSE; };
        waqnet_server_active = [](int) { return waqnet_console_active(); };
    }

    void advance(uint64_t ms) { set_tick(tick += ms); }

    // A device whose evaluated text is text.
    void set_text(SDVIDX index, const std::string &text) {
        statdev_lockw sdv(index);
        ASSERT_TRUE(sdv);
        snprintf(sdv->text[1], sizeof sdv->text[1], "%s", text.c_str());
    }
    // Whether the port listens (as /proc/net/tcp shows it).
    static bool listening(int port) {
        std::ifstream tcp("/proc/net/tcp");
        std::string text((std::istreambuf_iterator<char>(tcp)), std::istreambuf_iterator<char>());
        char entry[32];
        snprintf(entry, sizeof entry, ":%04X 00000000:0000 0A", port);
        return text.find(entry) != std::string::npos;
    }
    // Reads until the client has a whole message (ending with ETX); "" when none came.
    static std::string message(const Client &c, int ms = 3000) {
        std::string got;
        int64_t end = now_ms() + ms;
        while (now_ms() < end) {
            std::string b = c.read(1, static_cast<int>(end - now_ms()));
            if (b.empty())
                break;
            got += b;
            if (b == ETX)
                return got;
        }
        return "";
    }

    uint64_t tick = 0;
};

} // namespace zeb_test
