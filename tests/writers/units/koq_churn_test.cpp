// The serial display-unit driver under load: units on all 13 ports, each port with its own
// transmit buffer and task; and units deleted and made again, direct texts started and ended,
// while another unit's texts stream onto the same line.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "writers/units/koq_env.h"

namespace zeb_test {
namespace {

class KoqChurn : public KoqLineEnv {};

char port_char(LPORT lport) {
    return static_cast<char>(lport < 10 ? '0' + lport : 'A' + lport - 10);
}

TEST_F(KoqChurn, EveryPortGetsItsBufferAndSends) {
    std::vector<std::unique_ptr<PtyPair>> lines;
    for (LPORT lport = 0; lport < KOQ_MSG_PORTS; lport++) {
        if (lport == 3)
            continue; // the environment's line
        lines.push_back(std::make_unique<PtyPair>());
        ASSERT_TRUE(lines.back()->open_at(root, port_name[lport])) << lport;
    }
    for (LPORT lport = 0; lport < KOQ_MSG_PORTS; lport++)
        ASSERT_TRUE(record_run(statdev_create, koq_sd("1234561", '1', "10", port_char(lport))))
            << lport;
    for (LPORT lport = 0; lport < KOQ_MSG_PORTS; lport++)
        startup_end(lport);
    const std::string reset = "%D%0N%-0N%111W";
    size_t other = 0;
    for (LPORT lport = 0; lport < KOQ_MSG_PORTS; lport++) {
        SCOPED_TRACE(lport);
        if (lport == 3) {
            EXPECT_TRUE(frame_arrives(reset));
            continue;
        }
        PtyPair &l = *lines[other++];
        std::string got;
        eventually(
            [&] {
                got += l.read(256, 100);
                return got.find(reset) != std::string::npos;
            },
            8000);
        EXPECT_NE(got.find(reset), std::string::npos) << testing::PrintToString(got);
        EXPECT_TRUE(koq_msg_ctrl[lport].tx_task_no != KOQ_NO_TASK);
    }
}

// Units made and deleted again and again, direct texts begun and ended, while a neighbour's
// texts stream: nothing is lost of the neighbour's last text, the port stays whole, and once
// every unit is gone the port closes.
TEST_F(KoqChurn, UnitsRemadeWhileTextsStream) {
    SDVIDX steady = unit("1111111");
    ASSERT_NE(steady, NULL_SDVIDX);
    ASSERT_TRUE(record_run(statdev_create, koq_sd("2222221")));
    startup_end();
    ASSERT_TRUE(frame_arrives("%D%0N%-0N%111W"));

    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop)
            line.read(4096, 50);
    });
    // The neighbour's evaluated texts change as the tally task would leave them.
    std::thread texts([&] {
        for (int i = 0; i < 200 && !stop; i++) {
            {
                statdev_lockw sd(steady);
                snprintf(sd->text[1], STATDEV_TEXT_SIZE, "CAM %d", i);
            }
            koq_msg_change_post(steady);
            usleep(5000);
        }
    });
    for (int round = 0; round < 25; round++) {
        EXPECT_TRUE(record_run(statdev_create, koq_sd("2222221", '1', "00")));
        EXPECT_TRUE(record_run(statdev_create, koq_sd("2222221")));
        EXPECT_TRUE(record_run(sdvtext_create, koq_sc("2222221", "R" + std::to_string(round))));
        if (round % 10 == 3)
            record_run(sdvtext_output, xd3("2222221", "HI"));
        if (round % 10 == 5)
            record_run(sdvtext_output, xd3("2222221", ""));
        if (round % 7 == 0) {
            koq_msg_intensity_update();
            koq_msg_clock_update_request();
        }
        usleep(20000);
    }
    texts.join();
    // The direct text may have gone with its unit; end it if not.
    record_run(sdvtext_output, xd3("2222221", ""));
    stop = true;
    reader.join();

    ASSERT_TRUE(record_run(sdvtext_create, koq_sc("1111111", "LAST")));
    EXPECT_TRUE(frame_arrives("LAST%6S%0F %0S%Z", 8000)) << testing::PrintToString(rest());
    EXPECT_NE(koq_msg_ctrl[3].task_no, KOQ_NO_TASK);

    ASSERT_TRUE(record_run(statdev_create, koq_sd("2222221", '1', "00")));
    ASSERT_TRUE(record_run(statdev_create, koq_sd("1111111", '1', "00")));
    // One removal goes out per pass of the port task: the last of them closes the port.
    EXPECT_TRUE(port_closed(3, 20000));
    EXPECT_EQ(koq_msg_ctrl[3].sdv_queue_user[0], MAX_SDV_QUEUE);
    EXPECT_FALSE(koq_msg_busy());
}

} // namespace
} // namespace zeb_test
