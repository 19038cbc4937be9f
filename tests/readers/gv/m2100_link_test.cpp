// The M-2100 readers with their port tasks on a pty at logical port 3: the panel asked every 2 s
// while silent and its answer on "SWR"; the status reader's records removed and set up again,
// and its outputs deleted and made again, while the switcher's frames stream on the line; the
// panel reader's record likewise while the panel's answers stream.
#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "readers/gv/kalypso_env.h"
#include "readers/gv/m2100/m2100a.h"
#include "readers/record_churn.h"
#include "router/routerio.h"

namespace zeb_test {
namespace {

std::string status_frame(BYTE pgm, BYTE aux1) {
    std::vector<BYTE> m(44, 0);
    m[0] = 0x01, m[1] = 0x01, m[2] = 0x00, m[3] = 0x02;
    m[4] = pgm;
    m[12] = aux1;
    std::string f = {0x02, 0x00, static_cast<char>(m.size())};
    BYTE sum = static_cast<BYTE>(m.size());
    for (BYTE b : m) {
        f += static_cast<char>(b);
        sum = static_cast<BYTE>(sum + b);
    }
    f += static_cast<char>(-sum);
    return f;
}

class M2100Line : public KalypsoEnv {
protected:
    void SetUp() override {
        KalypsoEnv::SetUp();
        tick_clock_hook = nullptr; // the tasks' waits run on the real clock
        ASSERT_TRUE(m2100a_register());
        ASSERT_TRUE(m21pnla_register());
        ASSERT_TRUE(m2100a_init());
        ASSERT_TRUE(m21pnla_init());
    }
    MEMIDX make(const char *name, WORD model) {
        MEMIDX r = router(name);
        router_lock lock;
        router_record(r)->model = model;
        return r;
    }
    std::string carries_of(MEMIDX r, const char *output) { return carries(output, r); }
};

TEST_F(M2100Line, SilentPanelIsAskedEveryTwoSecondsAndItsAnswerShown) {
    MEMIDX pnl = make("PNL", RM_GVM21PNLA);
    router_register(get_physical_port(RM_GVM21PNLA, PORT), pnl, TRUE, nullptr);
    ASSERT_TRUE(m21pnla_setup(PORT, 0, 0, 0, 0, "", RM_GVM21PNLA, pnl, TRUE));
    EXPECT_EQ(pty_.read(2, 3000), "\xFC\x20");
    auto t = std::chrono::steady_clock::now();
    EXPECT_EQ(pty_.read(2, 3000), "\xFC\x20");
    EXPECT_GE(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t)
            .count(),
        1500);
    EXPECT_EQ(carries_of(pnl, "SWR"), "~NO_SWR~");
    ASSERT_TRUE(pty_.write(std::string("\xFE"
                                       "MCR1\0\0\0\0\0\x01\xDC",
                                       12)));
    EXPECT_TRUE(wait_for([&] { return carries_of(pnl, "SWR") == "MCR1"; }));
    EXPECT_TRUE(m21pnla_remove(PORT, pnl, TRUE));
}

TEST_F(M2100Line, RecordsRemovedAndMadeAgainWhileFramesFlow) {
    MEMIDX mc = make("MC", RM_GVM2100A);
    PPORT pport = get_physical_port(RM_GVM2100A, PORT);
    std::atomic<bool> stop{false};
    std::thread line([&] {
        for (unsigned n = 0; !stop; n++) {
            pty_.write(status_frame(static_cast<BYTE>(1 + n % 16), static_cast<BYTE>(n % 3)));
            usleep(3000);
        }
    });
    for (int round = 0; round < 12; round++) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(m2100a_setup(PORT, 0, 0, 0, 0, "", RM_GVM2100A, mc, TRUE));
        m2100a_register_port(pport, mc, TRUE, m2100a_init_fnc);
        usleep(static_cast<useconds_t>(20000 + (round % 4) * 20000));
        for (const char *name : {"PGMVBUS", "AUX1V"}) {
            MEMIDX o = get_router_output_index(mc, name, NT_SECONDARY);
            if (o != NULL_MEMIDX) {
                router_output_destroy(mc, o);
            }
            create_router_output(mc, name, NT_SECONDARY, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW,
                                 NULL_MEMIDX);
        }
        if (round + 1 < 12) {
            ASSERT_TRUE(m2100a_remove(PORT, mc, TRUE));
            router_register(pport, mc, FALSE, nullptr);
        }
    }
    stop = true;
    line.join();
    // The switcher is switched off for a while (the line goes silent), the record removed and
    // made again meanwhile; switched on again, it has lost what was sent to it meanwhile.
    far_end_outage([] {},
                   [&] {
                       EXPECT_TRUE(m2100a_remove(PORT, mc, TRUE));
                       router_register(pport, mc, FALSE, nullptr);
                       EXPECT_TRUE(m2100a_setup(PORT, 0, 0, 0, 0, "", RM_GVM2100A, mc, TRUE));
                       m2100a_register_port(pport, mc, TRUE, m2100a_init_fnc);
                       for (const char *name : {"PGMVBUS", "AUX1V"}) {
                           router_output_destroy(mc,
                                                 get_router_output_index(mc, name, NT_SECONDARY));
                           create_router_output(mc, name, NT_SECONDARY, OPT_SWITCH, CT_PREDEFINED,
                                                CM_CREATE_NEW, NULL_MEMIDX);
                       }
                       usleep(100000);
                   },
                   [&] { pty_.read(1 << 20, 100); });
    // The last record follows the switcher.
    EXPECT_TRUE(wait_for(
        [&] {
            pty_.write(status_frame(7, 2));
            usleep(20000);
            return carries_of(mc, "PGMVBUS") == "7" && carries_of(mc, "AUX1V") == "2";
        },
        20000));
    EXPECT_EQ(unexpected_software_reports(reports()), "");
    EXPECT_FALSE(said("FATAL"));
    EXPECT_TRUE(m2100a_remove(PORT, mc, TRUE));
}

TEST_F(M2100Line, PanelRecordRemovedAndMadeAgainWhileItsAnswersFlow) {
    MEMIDX pnl = make("PNL", RM_GVM21PNLA);
    PPORT pport = get_physical_port(RM_GVM21PNLA, PORT);
    const std::string answer("\xFE"
                             "MCR1\0\0\0\0\0\x01\xDC",
                             12);
    std::atomic<bool> stop{false};
    std::thread line([&] {
        while (!stop) {
            pty_.write(answer);
            usleep(3000);
        }
    });
    for (int round = 0; round < 12; round++) {
        SCOPED_TRACE(round);
        router_register(pport, pnl, TRUE, nullptr);
        ASSERT_TRUE(m21pnla_setup(PORT, 0, 0, 0, 0, "", RM_GVM21PNLA, pnl, TRUE));
        usleep(static_cast<useconds_t>(20000 + (round % 4) * 20000));
        if (round + 1 < 12) {
            ASSERT_TRUE(m21pnla_remove(PORT, pnl, TRUE));
            router_register(pport, pnl, FALSE, nullptr);
        }
    }
    stop = true;
    line.join();
    // The panel is switched off for a while (the line goes silent), the record removed and made
    // again meanwhile; switched on again, its answers are read again.
    far_end_outage([] {},
                   [&] {
                       EXPECT_TRUE(m21pnla_remove(PORT, pnl, TRUE));
                       router_register(pport, pnl, FALSE, nullptr);
                       router_register(pport, pnl, TRUE, nullptr);
                       EXPECT_TRUE(m21pnla_setup(PORT, 0, 0, 0, 0, "", RM_GVM21PNLA, pnl, TRUE));
                       usleep(100000);
                   },
                   [&] { pty_.read(1 << 20, 100); });
    // The last record shows the panel's assignment.
    EXPECT_TRUE(wait_for(
        [&] {
            pty_.write(answer);
            usleep(20000);
            return carries_of(pnl, "SWR") == "MCR1";
        },
        20000));
    EXPECT_EQ(unexpected_software_reports(reports()), "");
    EXPECT_FALSE(said("FATAL"));
    EXPECT_TRUE(m21pnla_remove(PORT, pnl, TRUE));
}

} // namespace
} // namespace zeb_test
