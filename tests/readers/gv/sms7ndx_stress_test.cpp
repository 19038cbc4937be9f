// The Indexed Native reader while its records churn: the router's device removed and set up
// again, and the outputs it polls and updates deleted and made again, with the router answering
// every poll and streaming status all the while. Afterwards the last device still enters the
// router's status.
// Then the far end goes away for 10 s while the records churn, and is read again once back.
#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "comm/serial/async.h"
#include "comm/tcp_peer.h"
#include "readers/gv/sms7ndx/sms7ndx.h"
#include "readers/reader_env.h"
#include "readers/record_churn.h"
#include "support/pty.h"

using namespace zeb_test;

namespace {

class Sms7ndxStress : public ReaderEnv {
protected:
    static constexpr LPORT PORT = 3;
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_output_control());
        ASSERT_TRUE(sms7ndx_register());
        ASSERT_TRUE(sms7ndxa_init());
        char path[256] = "";
        ASSERT_TRUE(comasync_port_path(PORT, path, sizeof path));
        ASSERT_TRUE(pty_.open_at("", path));
        r_ = model_router("R7", RM_SMS7NDXA);
        router_register(get_physical_port(RM_SMS7NDXA, PORT), r_, TRUE, sms7ndxa_init_fnc);
        forget_output();
    }
    void TearDown() override {
        sms7ndxa_remove(PORT, r_, TRUE);
        RouterEnv::TearDown();
    }
    void churn_outputs() {
        for (const char *name : {"005", "005[1]", "006[1]"}) {
            MEMIDX o = get_router_output_index(r_, name, NT_SECONDARY);
            router_output_destroy(r_, o);
            create_router_output(r_, name, NT_SECONDARY, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW,
                                 NULL_MEMIDX);
        }
    }
    static std::string frame(const std::string &text) {
        std::string body = "N0" + text;
        unsigned sum = 0;
        for (unsigned char c : body)
            sum += c;
        char cs[3];
        snprintf(cs, sizeof cs, "%02X", (256 - (sum & 0xFF)) & 0xFF);
        return "\x01" + body + cs + "\x04";
    }
    // Acknowledges every frame the reader sent since the last call; the number of frames.
    int acknowledge() {
        pending_ += pty_.read(4096, 5);
        int frames = 0;
        for (size_t eot; (eot = pending_.find('\x04')) != std::string::npos;) {
            if (pending_.find('\x01') < eot)
                frames++;
            pending_.erase(0, eot + 1);
        }
        if (frames)
            pty_.write(std::string(static_cast<size_t>(frames), '\x06'));
        return frames;
    }
    PtyPair pty_;
    std::string pending_;
    MEMIDX r_ = NULL_MEMIDX;
    static constexpr int ROUNDS = 12;
};

TEST_F(Sms7ndxStress, RecordsRemovedAndMadeAgainWhileTrafficFlows) {
    for (const char *name : {"005", "005[1]", "006[1]"})
        create_router_output(r_, name, NT_SECONDARY, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW,
                             NULL_MEMIDX);
    std::atomic<bool> stop{false};
    std::thread router([&] {
        unsigned n = 0;
        while (!stop) {
            if (acknowledge())
                pty_.write(frame("ER\t00\tQJ\t"));
            pty_.write(
                frame("JQ\t0004\t1\t0\t0\t00" + std::to_string(10 + n++ % 9) + "\t00000001\t0\t0"));
            usleep(1000);
        }
    });
    for (int round = 0; round < ROUNDS; round++) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(sms7ndxa_setup(PORT, 0, 0, 0, 0, "", RM_SMS7NDXA, r_, TRUE));
        churn_outputs();
        usleep(static_cast<useconds_t>(20000 + (round % 4) * 20000));
        churn_outputs();
        if (round + 1 < ROUNDS) {
            ASSERT_TRUE(sms7ndxa_remove(PORT, r_, TRUE));
        }
    }
    stop = true;
    router.join();
    // The router is switched off for a while (the line goes silent), the record removed and made
    // again meanwhile; switched on again, it has lost what was sent to it meanwhile.
    far_end_outage([] {},
                   [&] {
                       EXPECT_TRUE(sms7ndxa_remove(PORT, r_, TRUE));
                       EXPECT_TRUE(sms7ndxa_setup(PORT, 0, 0, 0, 0, "", RM_SMS7NDXA, r_, TRUE));
                       churn_outputs();
                       usleep(100000);
                   },
                   [&] {
                       pty_.read(1 << 20, 100);
                       pending_.clear();
                   });
    // The last device polls and enters what the router answers once the stream has stopped.
    EXPECT_TRUE(wait_until(
        [&] {
            if (acknowledge())
                pty_.write(frame("JQ\t0004\t1\t0\t0\t0020\t00000001\t0\t0"));
            return carried(r_, "005[1]") == "033[1]";
        },
        30000));
    EXPECT_EQ(unexpected_software_reports(reports()), "");
    EXPECT_FALSE(said("FATAL"));
}

} // namespace
