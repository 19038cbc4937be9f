// The Utah serial and RCP-3 readers while their records churn: the port or router record removed
// and set up again, and the outputs they poll and update deleted and made again, with the router
// streaming status all the while. Afterwards the last reader still applies status.
// Then the far end goes away for 10 s while the records churn, and is read again once back.
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <thread>

#include "comm/serial/async.h"
#include "readers/reader_env.h"
#include "readers/record_churn.h"
#include "readers/utah/utaha.h"
#include "readers/utah/utahe.h"
#include "support/pty.h"

using namespace zeb_test;

namespace {

class UtahStress : public ReaderEnv {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_output_control(true));
        ASSERT_TRUE(utaha_register());
        ASSERT_TRUE(utahe_register());
        ASSERT_TRUE(_utaha_init(RM_USRCP1));
        ASSERT_TRUE(utahe_init());
        forget_output();
    }
    MEMIDX make_router(WORD model, COMM_INIT_FNC init_fnc, PPORT pport) {
        r_ = router("US");
        {
            router_lock lock;
            ROUTER *rec = router_record(r_);
            rec->model = model;
            rec->flags = (rec->flags & ~RF_IMPLICIT) | RF_EXPLICIT;
        }
        router_register(pport, r_, TRUE, init_fnc);
        return r_;
    }
    void churn_outputs() {
        for (const char *name : {"005[1]", "005[2]", "006[1]"}) {
            MEMIDX o = get_router_output_index(r_, name, NT_SECONDARY);
            router_output_destroy(r_, o);
            make_output(name);
        }
    }
    void make_output(const char *name) {
        create_router_output(r_, name, NT_SECONDARY, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW,
                             NULL_MEMIDX);
    }
    MEMIDX r_ = NULL_MEMIDX;
    static constexpr int ROUNDS = 15;
};

TEST_F(UtahStress, SerialRecordsRemovedAndMadeAgainWhileTrafficFlows) {
    constexpr LPORT PORT = 3;
    char path[256] = "";
    ASSERT_TRUE(comasync_port_path(PORT, path, sizeof path));
    PtyPair pty;
    ASSERT_TRUE(pty.open_at("", path));
    make_router(RM_USRCP1, comm_models[RM_USRCP1].hdlr.init_fnc, get_physical_port(RM_UTAHA, PORT));
    std::atomic<bool> stop{false};
    std::thread router([&] {
        unsigned n = 0;
        std::string burst;
        while (!stop) {
            for (int k = 0; burst.empty() && k < 4; k++, n++)
                burst += std::string("\r\x02") + (n % 2 ? "\x43" : "\x41") + "\x40" + "01" +
                         std::to_string(n % 10) + (n % 3 ? "005" : "006") + "\r";
            pty.write_some(burst);
            pty.read(4096, 1);
            usleep(500);
        }
    });
    for (const char *name : {"005[1]", "005[2]", "006[1]"})
        make_output(name);
    for (int round = 0; round < ROUNDS; round++) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(comm_models[RM_USRCP1].hdlr.setup(PORT, 0, 0, 0, 0, "", RM_USRCP1, r_, TRUE));
        churn_outputs();
        usleep(static_cast<useconds_t>(10000 + (round % 5) * 10000));
        churn_outputs();
        if (round + 1 < ROUNDS) {
            ASSERT_TRUE(_utaha_remove(PORT, RM_USRCP1));
        }
    }
    stop = true;
    router.join();
    // The router is switched off for a while (the line goes silent), the record removed and made
    // again meanwhile; switched on again, it has lost what was sent to it meanwhile.
    far_end_outage([] {},
                   [&] {
                       EXPECT_TRUE(_utaha_remove(PORT, RM_USRCP1));
                       EXPECT_TRUE(comm_models[RM_USRCP1].hdlr.setup(PORT, 0, 0, 0, 0, "",
                                                                     RM_USRCP1, r_, TRUE));
                       churn_outputs();
                       usleep(100000);
                   },
                   [&] { pty.read(1 << 20, 100); });
    EXPECT_TRUE(wait_until(
        [&] {
            pty.read(4096, 1); // what the reader sends is read away, as the router does
            pty.write("\r\x02\x42\x40"
                      "077005\r");
            return wait_until([&] { return carried(r_, "005[2]") == "077[2]"; }, 1000);
        },
        20000));
    _utaha_remove(PORT, RM_USRCP1);
    EXPECT_EQ(unexpected_software_reports(reports()), "");
    EXPECT_FALSE(said("FATAL"));
}

TEST_F(UtahStress, Rcp3RecordsRemovedAndMadeAgainWhileTrafficFlows) {
    Listener listener;
    ASSERT_TRUE(listener.ok());
    std::string format = ":" + std::to_string(listener.port());
    make_router(RM_UTAHE, utahe_init_fnc, 0);
    for (const char *name : {"005[1]", "005[2]", "006[1]"})
        make_output(name);
    std::atomic<bool> stop{false}, last{false};
    // Every connection gets a notification each millisecond or so; what the reader sends is
    // read away.
    std::thread router([&] {
        std::vector<int> fds;
        unsigned n = 0;
        while (!stop) {
            int fd = listener.accept_one(1);
            if (fd >= 0)
                fds.push_back(fd);
            for (int c : fds) {
                char away[512];
                while (recv(c, away, sizeof away, MSG_DONTWAIT) > 0) {
                }
                BYTE data[8] = {0, static_cast<BYTE>(last ? 77 : n % 9),
                                0, static_cast<BYTE>(5 + n % 2),
                                0, 0,
                                0, 3};
                BYTE m[14];
                WORD len = utahe_message_format(0x12, 0x5F, data, 8, m);
                if (send(c, m, len, MSG_NOSIGNAL | MSG_DONTWAIT) < 0) {
                }
                n++;
            }
            usleep(1000);
        }
        for (int c : fds)
            close(c);
    });
    for (int round = 0; round < ROUNDS; round++) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(utahe_setup(0, 0x7F000001u, 0, 0, 0, format.c_str(), RM_UTAHE, r_, TRUE));
        churn_outputs();
        usleep(static_cast<useconds_t>(20000 + (round % 5) * 20000));
        churn_outputs();
        if (round + 1 < ROUNDS) {
            ASSERT_TRUE(utahe_remove(0, r_, TRUE));
        }
    }
    last = true;
    EXPECT_TRUE(wait_until([&] { return carried(r_, "005[2]") == "077[2]"; }, 10000));
    stop = true;
    router.join();
    // The router restarts: away for a while (the record removed and made again meanwhile),
    // then back on its port with another source, which the reader reads.
    const uint16_t port = listener.port();
    far_end_outage(
        [&] { listener.close_all(); },
        [&] {
            EXPECT_TRUE(utahe_remove(0, r_, TRUE));
            EXPECT_TRUE(utahe_setup(0, 0x7F000001u, 0, 0, 0, format.c_str(), RM_UTAHE, r_, TRUE));
            churn_outputs();
            usleep(100000);
        },
        [] {});
    int back_fd = listen_on("127.0.0.1", port);
    ASSERT_GE(back_fd, 0);
    BYTE data[8] = {0, 55, 0, 5, 0, 0, 0, 3};
    BYTE m[14];
    WORD len = utahe_message_format(0x12, 0x5F, data, 8, m);
    {
        TcpFarEndBack back(back_fd, nullptr, std::string(reinterpret_cast<char *>(m), len), 100);
        EXPECT_TRUE(wait_until([&] { return carried(r_, "005[2]") == "055[2]"; }, 30000))
            << carried(r_, "005[2]") << "; the reader said: " << back.heard();
    }
    utahe_remove(0, r_, TRUE);
    EXPECT_EQ(unexpected_software_reports(reports()), "");
    EXPECT_FALSE(said("FATAL"));
}

} // namespace
