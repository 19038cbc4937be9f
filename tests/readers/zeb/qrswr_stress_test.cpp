// Churn of the label-protocol server row and the resource panel: their records are removed and
// set up again while a switcher streams frames over loopback and a panel streams messages on a
// pty; every set-up afterwards serves again. Run under ASan and TSan.
// Then the far end goes away for 10 s while the records churn, and is read again once back.
#include <atomic>
#include <thread>

#include "comm/commvar.h"
#include "readers/record_churn.h"
#include "readers/tsl/tslswr_env.h"
#include "readers/zeb/qrkb50.h"
#include "readers/zeb/qrswr.h"
#include "support/pty.h"

using namespace zeb_test;

namespace {

constexpr int ROUNDS = 8;
constexpr LPORT PORT = 4;

class QrSwrStress : public TslSwrEnv {
protected:
    void SetUp() override {
        TslSwrEnv::SetUp();
        ASSERT_TRUE(qrswr_register());
        ASSERT_TRUE(qrswrs_init());
        ASSERT_TRUE(qrkb50_register());
        ASSERT_TRUE(qrkb50_init());
    }
    void TearDown() override {
        stop_ = true;
        if (sender_.joinable())
            sender_.join();
        if (qr_ != NULL_MEMIDX && router_info_get(qr_, TSLSWR_RINFO_PORT, nullptr))
            qrswrs_remove(0, qr_, TRUE);
        if (qrkb50_port_of(PORT))
            qrkb50_remove(PORT, kb_, TRUE);
        TslSwrEnv::TearDown();
    }
    MEMIDX make(const char *name, WORD model, COMM_INIT_FNC fnc,
                std::initializer_list<const char *> outputs) {
        MEMIDX r = router(name);
        {
            router_lock lock;
            ROUTER *rec = router_record(r);
            rec->model = model;
            rec->flags = (rec->flags & ~RF_IMPLICIT) | RF_EXPLICIT;
        }
        router_register(0, r, TRUE, fnc);
        for (const char *o : outputs)
            out(r, o);
        return r;
    }
    std::atomic<bool> stop_{false};
    std::thread sender_;
    MEMIDX qr_ = NULL_MEMIDX, kb_ = NULL_MEMIDX;
};

TEST_F(QrSwrStress, ServerRecordRemovedAndMadeAgainWhileTheSwitcherStreams) {
    qr_ = make("QRS", RM_QRSWRS, qrswrs_init_fnc, {"1.1", "2.2", "OP3.1", "4"});
    uint16_t port = free_port();
    std::string format = ":" + std::to_string(port);
    auto switcher = [&] {
        int fd = -1;
        int n = 0;
        while (!stop_) {
            if (fd < 0) {
                fd = connect_to(port);
                if (fd < 0) {
                    usleep(20000);
                    continue;
                }
            }
            std::string frame = "%" + std::to_string(1 + n % 20) + "D%1SCAM " +
                                std::to_string(n % 3) + "%0C%2S%1C%Z%3DZOOM%Z";
            n++;
            if (send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) < 0) {
                close(fd);
                fd = -1;
            }
            usleep(1000);
        }
        if (fd >= 0)
            close(fd);
    };
    sender_ = std::thread(switcher);
    for (int round = 0; round < ROUNDS; round++) {
        ASSERT_TRUE(qrswrs_setup(0, 0, 0, 0, 0, format.c_str(), RM_QRSWRS, qr_, TRUE));
        ASSERT_TRUE(wait_until([&] { return label(qr_, "3") == "ZOOM/ZOOM"; }, 15000))
            << "round " << round;
        ASSERT_TRUE(qrswrs_remove(0, qr_, TRUE));
        // Cleared for the next round's check; the streaming goes on meanwhile.
        MEMIDX three = get_router_input_index(qr_, "3", NT_SECONDARY);
        if (three != NULL_MEMIDX)
            set_router_input_label_conditionally(three, "", 0, "", 0);
    }
    // The switcher is off for a while (it does not connect), the record made and removed again
    // meanwhile; once it connects again its frames are served.
    far_end_outage(
        [&] {
            stop_ = true;
            sender_.join();
        },
        [&] {
            EXPECT_TRUE(qrswrs_setup(0, 0, 0, 0, 0, format.c_str(), RM_QRSWRS, qr_, TRUE));
            usleep(100000);
            EXPECT_TRUE(qrswrs_remove(0, qr_, TRUE));
        },
        [&] {
            stop_ = false;
            sender_ = std::thread(switcher);
        });
    ASSERT_TRUE(qrswrs_setup(0, 0, 0, 0, 0, format.c_str(), RM_QRSWRS, qr_, TRUE));
    EXPECT_TRUE(wait_until([&] { return label(qr_, "3") == "ZOOM/ZOOM"; }, 30000));
}

TEST_F(QrSwrStress, PanelRecordRemovedAndMadeAgainWhileThePanelStreams) {
    kb_ = make("KBS", RM_QRKB50, qrkb50_init_fnc, {"012[1]", "012[2]", "005[1]"});
    char path[256] = "";
    ASSERT_TRUE(comasync_port_path(PORT, path, sizeof path));
    PtyPair pty;
    ASSERT_TRUE(pty.open_at("", path));
    std::atomic<int> marker{0};
    auto panel = [&] {
        int n = 0;
        while (!stop_) {
            std::string m = "%12D%CCAM " + std::to_string(n % 5) + "%CVTR%Z%5D%CM" +
                            std::to_string(marker.load()) + "%Z";
            n++;
            pty.write(m);
            usleep(2000);
        }
    };
    sender_ = std::thread(panel);
    for (int round = 0; round < ROUNDS; round++) {
        marker = round;
        ASSERT_TRUE(qrkb50_setup(PORT, 0, 0, 0, 0, "", RM_QRKB50, kb_, TRUE));
        std::string want = "M" + std::to_string(round) + "[1]";
        ASSERT_TRUE(wait_until([&] { return carries(kb_, "005[1]") == want; }, 15000))
            << "round " << round;
        ASSERT_TRUE(qrkb50_remove(PORT, kb_, TRUE));
    }
    // The panel is off for a while (the line goes silent), the record made and removed again
    // meanwhile; switched on again, it is read again.
    far_end_outage(
        [&] {
            stop_ = true;
            sender_.join();
        },
        [&] {
            EXPECT_TRUE(qrkb50_setup(PORT, 0, 0, 0, 0, "", RM_QRKB50, kb_, TRUE));
            usleep(100000);
            EXPECT_TRUE(qrkb50_remove(PORT, kb_, TRUE));
        },
        [&] {
            pty.read(1 << 20, 100);
            marker = 99;
            stop_ = false;
            sender_ = std::thread(panel);
        });
    ASSERT_TRUE(qrkb50_setup(PORT, 0, 0, 0, 0, "", RM_QRKB50, kb_, TRUE));
    EXPECT_TRUE(wait_until([&] { return carries(kb_, "005[1]") == "M99[1]"; }, 30000));
    ASSERT_TRUE(qrkb50_remove(PORT, kb_, TRUE));
    // The writer stops before its pty goes.
    stop_ = true;
    sender_.join();
}

} // namespace
