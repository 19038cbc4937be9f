// The XUN-16 client's serial chassis on a pseudo-terminal (logical port 3, "/dev/ttyXR8"): the
// port opened with the record's format, heartbeats paced but nothing put on the line, what the
// far end sends dropped, the chassis never online; its removal ends its tasks and gives the
// port back before it returns, so the line can be set up again at once; a churn of chassis and
// frames while requests flow.
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "comm/ip/tcpip.h"
#include "comm/ports.h"
#include "comm/serial/async.h"
#include "core/comled.h"
#include "statdev/info.h"
#include "statdev/statdev_env.h"
#include "support/fake_tick.h"
#include "support/pty.h"
#include "writers/multiviewers/xun16_client.h"

using namespace zeb_test;

namespace {

constexpr LPORT SERIAL_PORT = 3;

class QrmvSerial : public SdvEnv {
protected:
    void SetUp() override {
        SdvEnv::SetUp();
        root = start_runtime();
        ASSERT_TRUE(comm_tcpip_setup());
        comled_state_init();
        comm_comled_models_register(comm_led_no, comm_led_set, comm_async_port_error);
        ASSERT_TRUE(qrmvnet_init());
        ASSERT_TRUE(line.open_at(root, port_name[SERIAL_PORT]));
    }
    void TearDown() override {
        for (SDVIDX d : chassis)
            qrmvcom_remove(SERIAL_PORT, d, TRUE);
        SdvEnv::TearDown();
    }
    // The report may still be on its way out: waits up to 10 s for its text.
    bool warned(const std::string &text) {
        for (int waited = 0; waited < 10000; waited += 20) {
            if (out().find("WARNING: ") != std::string::npos &&
                out().find(text) != std::string::npos)
                return true;
            usleep(20000);
        }
        return false;
    }
    static bool installed() { return async_port_ctrl[SERIAL_PORT].installed.load(); }
    SDVIDX frame(const std::string &name, const std::string &key) {
        SDVIDX f = make_device(name.c_str(), key.c_str(), SD_KOQ_QRMVFRM);
        statdev_lockw sd(f);
        strcpy(sd->text[1], "CAM 1AC(2)");
        sd->size = 60;
        return f;
    }
    BOOL serial_setup(SDVIDX d, const char *format = "9600/8/N/1") {
        return qrmvcom_setup(SERIAL_PORT, 0, 0, 0, 0, format, RM_QRMVCOM, d, TRUE);
    }
    uint64_t tick = 1000;
    void advance(uint64_t ms) {
        tick += ms;
        set_tick(tick);
    }
    std::string root;
    PtyPair line;
    std::vector<SDVIDX> chassis;
};

TEST_F(QrmvSerial, HoldsItsLineButSendsNothingAndNeverComesOnline) {
    SDVIDX mv = make_device("MVS", "CS", SD_KOQ_QRMVCOM);
    ASSERT_TRUE(serial_setup(mv, "19200/8/N/1"));
    chassis.push_back(mv);
    WORD c = qrmv_chassis_find("MVS");
    ASSERT_LT(c, QRMV_MAX_CHASSIS);
    EXPECT_EQ(statdev_info_get(mv, QRMVINFO_CHASSIS, nullptr), c);
    EXPECT_TRUE(installed());
    // The line runs at the record's rate (the pair shares its settings with the master).
    struct termios t = {};
    ASSERT_EQ(tcgetattr(line.master, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), B19200);

    SDVIDX f = frame("MVS::2", "FS");
    ASSERT_TRUE(qrmvfrm_setup(0, 0, 0, 0, 0, "", 0, f, FALSE));
    EXPECT_EQ(statdev_info_get(f, QRMVINFO_CHASSIS, nullptr), c);
    EXPECT_EQ(qrmv_frames_bound(c), 1);
    qrmv_evaluation_request(f);

    // Heartbeat periods pass and the far end answers as a TCP chassis would: the line carries
    // nothing from the unit, and the answers do not bring the chassis online.
    for (int i = 0; i < 4; ++i) {
        advance(2001);
        line.write(std::string("06\0\3", 4));
        EXPECT_EQ(line.read(1, 300), "") << i;
        EXPECT_FALSE(qrmv_chassis_online(c)) << i;
    }

    // A second record of the same name joins the chassis and leaves it on its line.
    SDVIDX again = make_device("MVS", "CT", SD_KOQ_QRMVCOM);
    EXPECT_TRUE(qrmvcom_setup(SERIAL_PORT + 1, 0, 0, 0, 0, "9600/8/N/1", RM_QRMVCOM, again, TRUE));
    EXPECT_EQ(qrmv_chassis_find("MVS"), c);
    EXPECT_TRUE(installed());
}

TEST_F(QrmvSerial, RemovalGivesTheLineBackBeforeItReturns) {
    SDVIDX mv = make_device("MVS", "CS", SD_KOQ_QRMVCOM);
    ASSERT_TRUE(serial_setup(mv));
    WORD c = qrmv_chassis_find("MVS");
    ASSERT_LT(c, QRMV_MAX_CHASSIS);
    SDVIDX f = frame("MVS::1", "FS");
    ASSERT_TRUE(qrmvfrm_setup(0, 0, 0, 0, 0, "", 0, f, FALSE));

    ASSERT_TRUE(qrmvcom_remove(SERIAL_PORT, mv, TRUE));
    EXPECT_FALSE(installed());
    EXPECT_EQ(qrmv_chassis_find("MVS"), QRMV_MAX_CHASSIS);
    EXPECT_EQ(statdev_info_get(mv, QRMVINFO_CHASSIS, nullptr), QRMV_MAX_CHASSIS);
    EXPECT_EQ(statdev_info_get(f, QRMVINFO_CHASSIS, nullptr), QRMV_MAX_CHASSIS);
    EXPECT_EQ(statdev_info_get(f, QRMVINFO_FRAME, nullptr), QRMV_MAX_FRAME);
    // Requests for the unbound frame reach no chassis.
    EXPECT_TRUE(qrmv_evaluation_request(f));

    // Set up again right away: the same line opens and the chassis gets its number back.
    ASSERT_TRUE(serial_setup(mv));
    chassis.push_back(mv);
    EXPECT_EQ(qrmv_chassis_find("MVS"), c);
    EXPECT_TRUE(installed());
    ASSERT_TRUE(qrmvfrm_setup(0, 0, 0, 0, 0, "", 0, f, FALSE));
    EXPECT_EQ(statdev_info_get(f, QRMVINFO_FRAME, nullptr), 0);

    // A removal of a record that was never bound is a warning, not a stop.
    SDVIDX stray = make_device("MVX", "CX", SD_KOQ_QRMVCOM);
    EXPECT_TRUE(qrmvcom_remove(SERIAL_PORT, stray, TRUE));
    EXPECT_TRUE(warned("XUN chassis removed that was never bound"));
}

TEST_F(QrmvSerial, RefusedSetUpHoldsNothing) {
    // No device behind the port: refused, the device unbound, the chassis number not held.
    SDVIDX missing = make_device("MVM", "CM", SD_KOQ_QRMVCOM);
    EXPECT_FALSE(
        qrmvcom_setup(SERIAL_PORT + 1, 0, 0, 0, 0, "9600/8/N/1", RM_QRMVCOM, missing, TRUE));
    EXPECT_TRUE(warned("QRMV serial setup fail"));
    EXPECT_EQ(qrmv_chassis_find("MVM"), QRMV_MAX_CHASSIS);
    EXPECT_EQ(statdev_info_get(missing, QRMVINFO_CHASSIS, nullptr), QRMV_MAX_CHASSIS);
    SDVIDX orphan = make_device("MVM::1", "FM", SD_KOQ_QRMVFRM);
    EXPECT_FALSE(qrmvfrm_setup(0, 0, 0, 0, 0, "", 0, orphan, FALSE));
    EXPECT_TRUE(warned("Chassis not found for frame"));

    SDVIDX long_name = make_device("SERIAL_CHASSIS_18C", "CL", SD_KOQ_QRMVCOM);
    EXPECT_FALSE(serial_setup(long_name));
    EXPECT_FALSE(installed());

    SDVIDX mv = make_device("MVS", "CS", SD_KOQ_QRMVCOM);
    ASSERT_TRUE(serial_setup(mv));
    chassis.push_back(mv);
    EXPECT_EQ(qrmv_chassis_find("MVS"), 0);
}

// Chassis and frames are set up and removed while another thread sends evaluation requests for
// the frames and moves the clock through heartbeat periods; every round opens the line again.
TEST_F(QrmvSerial, ChassisChurnWhileRequestsFlow) {
    SDVIDX mv = make_device("MVS", "CS", SD_KOQ_QRMVCOM);
    SDVIDX f[6];
    for (int i = 0; i < 6; ++i)
        f[i] = frame("MVS::" + std::to_string(i + 1), "G" + std::to_string(i));
    std::atomic<bool> stop{false};
    std::thread requests([&] {
        uint64_t at = 1000;
        while (!stop) {
            at += 700;
            set_tick(at);
            for (SDVIDX d : f)
                qrmv_evaluation_request(d);
            qrmv_evaluation_request(mv);
            usleep(2000);
        }
    });
    // A failed assertion leaves the loop early: the thread is stopped on every way out.
    struct Stopper {
        std::atomic<bool> &stop;
        std::thread &thread;
        ~Stopper() {
            stop = true;
            if (thread.joinable())
                thread.join();
        }
    } stopper{stop, requests};
    for (int round = 0; round < 20; ++round) {
        ASSERT_TRUE(serial_setup(mv)) << round;
        for (SDVIDX d : f)
            ASSERT_TRUE(qrmvfrm_setup(0, 0, 0, 0, 0, "", 0, d, FALSE));
        usleep(5000);
        // Half the frames go first, the rest with the chassis.
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(qrmvfrm_remove(0, f[i], FALSE));
        ASSERT_TRUE(qrmvcom_remove(SERIAL_PORT, mv, TRUE));
        ASSERT_FALSE(installed()) << round;
        ASSERT_EQ(qrmv_chassis_find("MVS"), QRMV_MAX_CHASSIS) << round;
    }
    stop = true;
    requests.join();
    EXPECT_EQ(line.read(1, 100), "");
    ASSERT_TRUE(serial_setup(mv));
    chassis.push_back(mv);
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(qrmvfrm_setup(0, 0, 0, 0, 0, "", 0, f[i], FALSE));
        EXPECT_EQ(statdev_info_get(f[i], QRMVINFO_FRAME, nullptr), i);
    }
}

} // namespace
