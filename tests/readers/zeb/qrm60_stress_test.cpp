// The coax bus readers while their records churn: the M60 and the K7R port removed and set up
// again, and the outputs they update deleted and made again, with the bus master streaming
// statuses, preset items, poll lists and polls all the while. Afterwards the last reader still
// applies a status.
// Then the far end goes away for 10 s while the records churn, and is read again once back.
#include <atomic>
#include <set>
#include <thread>

#include "readers/record_churn.h"
#include "readers/zeb/qrm60_env.h"
#include "router/roc.h"
#include "router/xpt.h"

using namespace zeb_test;

namespace {

constexpr int ROUNDS = 25;

class CoaxStress : public CoaxEnv {
protected:
    void churn(MEMIDX r, const std::vector<const char *> &names) {
        for (const char *name : names) {
            MEMIDX o = get_router_output_index(r, name, NT_SECONDARY);
            if (o != NULL_MEMIDX) {
                router_output_destroy(r, o);
            }
            define(r, name);
        }
    }
    // Streams bytes to the reader until stop, reading away what it sends; the last burst is
    // written out whole so the line ends between messages.
    template <typename Burst> std::thread stream(std::atomic<bool> &stop, Burst burst_of) {
        return std::thread([this, &stop, burst_of] {
            unsigned n = 0;
            std::string burst;
            while (!stop) {
                if (burst.empty()) {
                    Bytes b = burst_of(n++);
                    burst.assign(b.begin(), b.end());
                }
                pty_.write_some(burst);
                pty_.read(4096, 1);
                usleep(500);
            }
            for (int i = 0; i < 2000 && !burst.empty(); i++) {
                pty_.write_some(burst);
                pty_.read(4096, 1);
            }
        });
    }
};

TEST_F(CoaxStress, M60RecordsRemovedAndMadeAgainWhileTheMasterSends) {
    MEMIDX m60 = make_router("M60", RM_QRM60);
    router_prefs_save(SV_ROUTER_PREFS, "M60", "TxEnable=1;BusSize=0,40");
    const std::vector<const char *> names = {"006[1]", "007[1]", "008[2]"};
    for (const char *name : names)
        define(m60, name);
    std::atomic<bool> stop{false};
    std::thread master = stream(stop, [](unsigned n) {
        BYTE bus = static_cast<BYTE>(5 + n % 3), input = static_cast<BYTE>(n % 9);
        Bytes b = coax_frame(0, {0xB6, 0x03, 0x00, bus, 0x43, 0x00, input});
        Bytes load = coax_frame(0, {0xB1, static_cast<BYTE>(n % 4), 0x01, 0x00, bus, 0x41, 0x00,
                                    static_cast<BYTE>(input + 1)});
        Bytes item = coax_frame(0, n % 3 == 0   ? Bytes{0xB2, static_cast<BYTE>(n % 4), 0x00}
                                   : n % 3 == 1 ? Bytes{0xBA, static_cast<BYTE>(n % 4), 0x00, bus}
                                                : Bytes{0xB8});
        for (const Bytes &f : {load, item})
            b.insert(b.end(), f.begin(), f.end());
        b.push_back(0xF8);
        b.push_back(0xD0);
        return b;
    });
    for (int round = 0; round < ROUNDS; round++) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(setup(RM_QRM60, m60));
        churn(m60, names);
        usleep(static_cast<useconds_t>(10000 + (round % 5) * 10000));
        churn(m60, names);
        if (round + 1 < ROUNDS) {
            ASSERT_TRUE(qrm60_remove(PORT, m60, TRUE));
        }
    }
    stop = true;
    master.join();
    // The bus master is switched off for a while (the line goes silent), the record removed and
    // made again meanwhile; switched on again, it has lost what was sent to it meanwhile.
    far_end_outage([] {},
                   [&] {
                       EXPECT_TRUE(qrm60_remove(PORT, m60, TRUE));
                       EXPECT_TRUE(setup(RM_QRM60, m60));
                       churn(m60, names);
                       usleep(100000);
                   },
                   [&] { pty_.read(1 << 20, 100); });
    QRM60_PORT *p = qrm60_port_of(PORT);
    ASSERT_NE(p, nullptr);
    // Said again until it is in: the last bursts may still fill the receive ring of a slow build,
    // which ignores frames beyond it.
    auto applied = [&] { return carried(m60, "006[1]") == "077[1]"; };
    for (int i = 0; i < 30 && !applied(); i++) {
        ASSERT_TRUE(say(coax_frame(0, {0xB6, 0x01, 0x00, 0x05, 0x41, 0x00, 0x4C})));
        wait_until(applied, 500);
    }
    EXPECT_TRUE(applied());
    EXPECT_EQ(unexpected_software_reports(reports()), "");
    EXPECT_FALSE(said("FATAL"));
}

TEST_F(CoaxStress, K7rRecordsRemovedAndMadeAgainWhileTheRouterSendsAndPolls) {
    MEMIDX k7 = make_router("K7", RM_QRK7R);
    const std::vector<const char *> names = {"005[1]", "005[2]", "007[3]"};
    for (const char *name : names)
        define(k7, name);
    create_router_input(k7, "012[3]", NT_SECONDARY, CM_CREATE_NEW, 0);
    ASSERT_TRUE(router_control_setup("K7", "007[3]", "sv(*RE,ROC_TAKE)012[3]"));
    std::atomic<bool> stop{false};
    std::thread router = stream(stop, [](unsigned n) {
        BYTE out = static_cast<BYTE>(n % 2 ? 5 : 7), in = static_cast<BYTE>(1 + n % 9);
        return Bytes{0xC9, out,  in,   in, in, in, 0x00, 0xFE, 0xA5,
                     0x42, 0xD0, 0x19, in, in, in, in,   0x00, 0xFE};
    });
    for (int round = 0; round < ROUNDS; round++) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(setup(RM_QRK7R, k7));
        qrk7ra_paramset_fnc(PORT, "QRK7R:pollno=5");
        churn(k7, names);
        usleep(static_cast<useconds_t>(10000 + (round % 5) * 10000));
        churn(k7, names);
        if (round + 1 < ROUNDS) {
            ASSERT_TRUE(qrk7ra_remove(PORT, k7, TRUE));
        }
    }
    stop = true;
    router.join();
    // The router is switched off for a while (the line goes silent), the record removed and made
    // again meanwhile; switched on again, it has lost what was sent to it meanwhile.
    far_end_outage([] {},
                   [&] {
                       EXPECT_TRUE(qrk7ra_remove(PORT, k7, TRUE));
                       EXPECT_TRUE(setup(RM_QRK7R, k7));
                       qrk7ra_paramset_fnc(PORT, "QRK7R:pollno=5");
                       churn(k7, names);
                       usleep(100000);
                   },
                   [&] { pty_.read(1 << 20, 100); });
    ASSERT_NE(qrk7ra_port_of(PORT), nullptr);
    auto applied = [&] { return carried(k7, "005[2]") == "077[2]"; };
    for (int i = 0; i < 30 && !applied(); i++) {
        ASSERT_TRUE(say({0xC9, 0x05, 0x4D, 0x4D, 0x4D, 0x4D, 0x00, 0xFE}));
        wait_until(applied, 500);
    }
    EXPECT_TRUE(applied());
    EXPECT_EQ(unexpected_software_reports(reports()), "");
    EXPECT_FALSE(said("FATAL"));
}

} // namespace
