// The Pro-Bel GSP reader (row 27) while its records churn: the port record removed and set up
// again, and the outputs it polls and updates deleted and made again, with the router sending
// unacknowledged tallies all the while. Afterwards the last reader still applies a tally.
// Then the far end goes away for 10 s while the records churn, and is read again once back.
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cfg/cfgstore.h"
#include "comm/ports.h"
#include "comm/serial/async.h"
#include "comm/tcp_peer.h"
#include "core/comled.h"
#include "exec/message.h"
#include "exec/startup.h"
#include "net/net.h"
#include "peers/fake_peer.h"
#include "readers/probel/probel.h"
#include "readers/reader_env.h"
#include "readers/record_churn.h"
#include "router/bind.h"
#include "router/lists.h"
#include "router/names.h"
#include "router/roc.h"
#include "router/router_env.h"
#include "router/take.h"
#include "router/xpt.h"
#include "support/pty.h"
#include "support/xover_env.h"
#include "var/named.h"
#include "var/sysvar.h"

using namespace zeb_test;

namespace {

class ProbelGspStress : public ReaderEnv {
protected:
    static constexpr LPORT PORT = 3;

    void SetUp() override {
        ASSERT_TRUE(roc_record_size_register());
        ASSERT_TRUE(variable_record_size_register());
        start_runtime();
        main_task_thread = GetCurrentThreadId();
        RouterEnv::SetUp();
        timer_drain_.start();
        tick_clock_hook = nullptr; // the poll timer runs on the real clock
        ASSERT_TRUE(variable_init());
        ASSERT_TRUE(variable_setup());
        comm_comled_models_register(comm_led_no, comm_led_set, comm_async_port_error);
        comled_state_init();
        router_bind();
        cfg_file_startup = FALSE;
        router_control_takes_startup = 0;
        xover_make(TRUE);
        main_task_thread = 0;
        ASSERT_TRUE(probelGSP_register());
        ASSERT_TRUE(probelGSP_init());
        char path[256] = "";
        ASSERT_TRUE(comasync_port_path(PORT, path, sizeof path));
        ASSERT_TRUE(pty_.open_at("", path));
        pg_ = model_router("PG", RM_PROBELGSP);
        router_register(get_physical_port(RM_PROBELGSP, PORT), pg_, TRUE, null_init_fnc);
        forget_output();
    }
    void TearDown() override {
        probelGSP_remove(PORT, pg_, TRUE);
        RouterEnv::TearDown();
    }
    MEMIDX out(const char *secondary) {
        MEMIDX o = create_router_output(pg_, secondary, NT_SECONDARY, OPT_SWITCH, CT_PREDEFINED,
                                        CM_CREATE_NEW, NULL_MEMIDX);
        EXPECT_NE(o, NULL_MEMIDX) << secondary;
        return o;
    }
    // The inputs an output carries, by their names ("?" when the output does not exist).
    std::string carries(const std::string &output) { return carried(pg_, output); }
    // A GSP tally of source on destination (both zero-based on the wire): 0xFF, 03, the
    // multiplier, destination and source, and the checksum that makes the low 7 bits of the
    // sum 0.
    static std::string tally(int destination, int source) {
        BYTE m[] = {0x03, static_cast<BYTE>((destination / 128) << 4 | source / 128),
                    static_cast<BYTE>(destination % 128), static_cast<BYTE>(source % 128)};
        BYTE sum = 0;
        for (BYTE b : m)
            sum = static_cast<BYTE>(sum + b);
        std::string frame(1, '\xFF');
        frame.append(reinterpret_cast<const char *>(m), sizeof m);
        frame += static_cast<char>(-sum & 0x7F);
        return frame;
    }

    PtyPair pty_;
    MEMIDX pg_ = NULL_MEMIDX;
};

TEST_F(ProbelGspStress, RecordsRemovedAndMadeAgainWhileTalliesFlow) {
    const char *names[] = {"001[1]", "005[1]", "005"};
    for (const char *name : names)
        out(name);
    auto churn = [&] {
        for (const char *name : names) {
            MEMIDX o = get_router_output_index(pg_, name, NT_SECONDARY);
            router_output_destroy(pg_, o);
            out(name);
        }
    };
    std::atomic<bool> stop{false};
    std::thread router([&] {
        unsigned n = 0;
        std::string burst;
        while (!stop) {
            if (burst.empty()) // a new burst once the last one is out
                for (int k = 0; k < 4; k++, n++)
                    burst += tally(n % 2 ? 0 : 4, static_cast<int>(n % 9));
            pty_.write_some(burst);
            pty_.read(4096, 1); // what the reader sends is read away
            usleep(500);
        }
        // The rest of the last burst: the line ends after a whole message.
        for (int i = 0; i < 2000 && !burst.empty(); i++) {
            pty_.write_some(burst);
            pty_.read(4096, 1);
        }
    });
    constexpr int ROUNDS = 25;
    for (int round = 0; round < ROUNDS; round++) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(probelGSP_setup(PORT, 0, 0, 0, 0, "", RM_PROBELGSP, pg_, TRUE));
        churn();
        usleep(static_cast<useconds_t>(10000 + (round % 5) * 10000));
        churn();
        if (round + 1 < ROUNDS) {
            ASSERT_TRUE(probelGSP_remove(PORT, pg_, TRUE));
        }
    }
    stop = true;
    router.join();
    // The router is switched off for a while (the line goes silent), the record removed and made
    // again meanwhile; switched on again, it has lost what was sent to it meanwhile.
    far_end_outage([] {},
                   [&] {
                       EXPECT_TRUE(probelGSP_remove(PORT, pg_, TRUE));
                       EXPECT_TRUE(probelGSP_setup(PORT, 0, 0, 0, 0, "", RM_PROBELGSP, pg_, TRUE));
                       churn();
                       usleep(100000);
                   },
                   [&] { pty_.read(1 << 20, 100); });
    EXPECT_TRUE(wait_until(
        [&] {
            pty_.read(4096, 1); // what the reader sends is read away, as the router does
            pty_.write(tally(4, 76));
            return wait_until([&] { return carries("005[1]") == "077[1]"; }, 1000);
        },
        20000));
    EXPECT_TRUE(wait_until([&] { return carries("005") == "077"; }, 3000));
    EXPECT_EQ(unexpected_software_reports(reports()), "");
    EXPECT_FALSE(said("FATAL"));
}

} // namespace
