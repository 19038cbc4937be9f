// Thomson displays: updates from evaluated texts, the console's report text, the evaluation
// requests the driver takes, and the driver on a pseudo-terminal through the SD, SC and XD
// records: updates, line settings, direct text and the idle re-sending.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "writers/displays/serstw_env.h"

namespace zeb_test {
namespace {

class Thma : public SerialDisplayEnv {
protected:
    SDVIDX display(WORD id, WORD section, WORD count) {
        std::string name = "THM" + std::to_string(id) + "." + std::to_string(section);
        SDVIDX index = make_device(name.c_str(), ("k" + name).c_str(), SD_KOQ_THMA, 3, section);
        statdev_lockw sdv(index);
        sdv->id = id;
        sdv->section_count = count;
        return index;
    }
    std::string update(SDVIDX index, const std::string &text) {
        SERSTW_UPDATE u;
        koq_thma_parse(text.c_str(), &u);
        BYTE out[SERSTW_FRAME_MAX];
        WORD n = koq_thma_form_cmd(index, u.text, u.tally, out, sizeof out);
        return std::string(reinterpret_cast<char *>(out), n);
    }
    WORD evaluation_list_length(LPORT lport) {
        SERSTW_PORT *p = &koq_thma_ctrl.port[lport];
        WORD n = 0;
        for (MEMIDX at = p->evaluation_list.start; at != 0xFFFF; n++)
            at = queueSDV_forward(p->sdv_queue_user[SDVQ_USER_EVAL_KOQ], nullptr, at);
        return n;
    }
};

TEST_F(Thma, UpdatesFromEvaluatedTexts) {
    SDVIDX one = display(5, 1, 1), two = display(42, 1, 2), big = display(256, 1, 1),
           three = display(7, 1, 3), third = display(7, 3, 3);
    struct Case {
        SDVIDX device;
        const char *text;
        std::string update;
    } cases[] = {
        {one, "AC(2)CAM1", "ZD051  CAM1 \rZT05110\r"},
        {two, "AC(3)", "ZD2a2       \rZT2a211\r"},
        {big, "X", "ZD1001   X   \rZT100100\r"},
        {three, "A", "ZD073   A   \rZT07300\r"},
        {third, "A", "ZD071   A   \rZT07100\r"},
        {one, "ABCDEFGHIJ", "ZD051ABCDEFG\rZT05100\r"},
        {one, "AC(1)AC(2)", "ZD051       \rZT05110\r"}, // the last AC counts
        {one, "AC(1)", "ZD051       \rZT05101\r"},
        {one, "AF(1)AJ(2)LIN(1)", "ZD051 LIN(1)\rZT05100\r"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(update(c.device, c.text), c.update) << c.text;
    }

    // A section or section count outside 1-3 is named and sends nothing.
    SDVIDX odd = display(9, 1, 4);
    forget_output();
    EXPECT_EQ(update(odd, "X"), "");
    EXPECT_EQ(reported("WARNING THMA:section 1 of 4 out of range on THM9.1"), 1);
}

TEST_F(Thma, ConsoleText) {
    struct Case {
        const char *text;
        WORD size;
        const char *shown;
    } cases[] = {
        {"AC(1)X", 40, "AC(1)X"},
        {"AC(2)X", 40, "AC(3)X"},
        {"AC(3)X", 40, "AC(2)X"},
        {"AC(0)X", 40, "AC(2)X"},
        {"AC(300)X", 40, "X"},
        {"ac (2)X", 40, "AC(3)X"},
        {"LIN(2)CAM", 40, "CAM"},
        {"AJ(1)AG(2)AF(3)AT(4)GC(5)SP(6)CAM", 40, "CAM"},
        {"Actor", 40, "Actor"},
        {"Sport", 40, "Sport"},
        {"ABCDEFGH", 5, "ABCD"},
        {"AC()X", 40, "AC()X"},
        // Characters written inside an unfinished keyword are not written again.
        {"AC( 1x", 40, " xAC(1"},
        {"AC( X", 40, " AC(X"},
        {"AC(", 40, "AC("},
    };
    for (const Case &c : cases) {
        char shown[64];
        WORD n = koq_thma_text_copy(3, shown, c.text, c.size);
        EXPECT_STREQ(shown, c.shown) << c.text;
        EXPECT_EQ(n, strlen(c.shown)) << c.text;
    }
}

TEST_F(Thma, EvaluationRequestsQueuedOnceForRunningPortsOfTheType) {
    ASSERT_TRUE(record_run(statdev_create, sd3("0051", "2b")));
    SDVIDX cam = by_name("D30051.1");
    ASSERT_NE(cam, NULL_SDVIDX);
    // Still in its start-up delay: the task takes nothing off the list yet.
    EXPECT_EQ(evaluation_list_length(3), 1u); // the SD record's own request
    koq_thma::evaluation_request(EXP_STATDEV, SD_KOQ_THMA, 3, cam);
    koq_thma::evaluation_request(EXP_STATDEV, SD_KOQ_THMA, 3, cam);
    EXPECT_EQ(evaluation_list_length(3), 1u);
    // Another display, not yet asked for: other unit kinds, types and task-less ports are
    // ignored, its own request is queued.
    SDVIDX other = display(6, 1, 1);
    koq_thma::evaluation_request(EXP_ROPC, SD_KOQ_THMA, 3, other);
    koq_thma::evaluation_request(EXP_STATDEV, SD_KOQ_TDCA, 3, other);
    koq_thma::evaluation_request(EXP_STATDEV, SD_KOQ_THMA, 4, other); // no task there
    EXPECT_EQ(evaluation_list_length(3), 1u);
    koq_thma::evaluation_request(EXP_STATDEV, SD_KOQ_THMA, 3, other);
    EXPECT_EQ(evaluation_list_length(3), 2u);
}

TEST_F(Thma, DisplayOnTheLineAndReSentWhileIdle) {
    ASSERT_TRUE(record_run(statdev_create, sd3("0051", "2b")));
    ASSERT_TRUE(record_run(sdvtext_create, sc3("0051", "AC(2)CAM1")));
    startup_end(&koq_thma_ctrl, 3);
    const std::string cam = "ZD051  CAM1 \rZT05110\r";
    ASSERT_TRUE(frame_arrives(cam)) << testing::PrintToString(rest());

    struct termios t = slave_settings();
    EXPECT_EQ(cfgetospeed(&t), B38400);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    // A pseudo-terminal keeps no parity: the format the port was opened with shows it.
    EXPECT_STREQ(koq_thma_ctrl.port[3].port_format, "38400/8/e/1");
    EXPECT_FALSE(t.c_cflag & CSTOPB);

    // Nothing changes: the display is sent again on an idle cycle.
    EXPECT_TRUE(frame_arrives(cam, 3000)) << testing::PrintToString(rest());

    // A direct text is an update of its own display with both lamps off.
    ASSERT_TRUE(record_run(sdvtext_output, xd3("0051", "HELLO")));
    EXPECT_TRUE(frame_arrives("ZD051 HELLO \rZT05100\r")) << testing::PrintToString(rest());
}

// Idle displays are re-sent in turn, one per idle cycle; a change holds that off for 1000 ms.
TEST_F(Thma, IdleDisplaysReSentInTurnAndHeldOffByAChange) {
    for (const char *address : {"0051", "0061", "0071", "0081"})
        ASSERT_TRUE(record_run(statdev_create, sd3(address, "2b")));
    startup_end(&koq_thma_ctrl, 3);
    ASSERT_TRUE(frame_arrives("ZD081       \rZT08100\r"));
    // The ids of the updates that come in a little over two seconds.
    std::string ids;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2200);
    std::string got = rest();
    consumed = stream.size();
    while (std::chrono::steady_clock::now() < until)
        got += line.read(1, 50);
    for (size_t at = got.find("ZD"); at != std::string::npos; at = got.find("ZD", at + 1))
        ids += got[at + 3];
    ASSERT_GE(ids.size(), 7u) << ids;
    for (size_t i = 1; i < ids.size(); i++)
        EXPECT_EQ(ids[i], ids[i - 1] == '8' ? '5' : ids[i - 1] + 1) << ids;

    ASSERT_TRUE(record_run(sdvtext_create, sc3("0051", "CAM")));
    ASSERT_TRUE(frame_arrives("ZD051  CAM  \rZT05100\r", 3000));
    auto changed = std::chrono::steady_clock::now();
    stream += line.read(21, 3000);
    auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - changed)
                   .count();
    // The hold-off counts down in idle waits of 250 ms from the wake-up the change gave.
    EXPECT_GE(gap, 700) << rest();
}

// "***SSN1" and "***SSN0" reach every device and port while the task keeps sending a stream of
// changes: no deadlock, no lock-order report.
TEST_F(Thma, ShowNameSwitchWhileChangesStream) {
    ASSERT_TRUE(record_run(statdev_create, sd3("0051", "2b")));
    ASSERT_TRUE(record_run(statdev_create, sd3("0061", "2b")));
    startup_end(&koq_thma_ctrl, 3);
    ASSERT_TRUE(frame_arrives("ZD061       \rZT06100\r"));
    std::atomic<bool> done{false};
    std::thread changes([&] {
        for (int i = 0; !done; i++) {
            record_run(sdvtext_create, sc3("0061", i % 2 ? "AC(1)A" : "AC(2)B"));
            usleep(500);
        }
    });
    // The display's far end takes what comes, as a display does.
    std::thread drain([&] {
        while (!done)
            line.read(4096, 50);
    });
#if defined(__SANITIZE_THREAD__)
    const int rounds = 50; // the checker makes each round many times slower
#else
    const int rounds = 1000;
#endif
    for (int round = 0; round < rounds; round++)
        ASSERT_TRUE(record_run(sdvtext_output, xd3("0051", round % 2 ? "***SSN0" : "***SSN1")));
    done = true;
    changes.join();
    drain.join();
    EXPECT_TRUE(statdev_index_is_valid(EXP_STATDEV, by_name("D30051.1"), FALSE));
    ASSERT_TRUE(record_run(sdvtext_create, sc3("0061", "END")));
    EXPECT_TRUE(frame_arrives("ZD061  END  \rZT06100\r", 4000));
    EXPECT_EQ(reported("FATAL"), 0);
}

// Every port has its own transmit buffer: eleven ports send at once.
TEST_F(Thma, ElevenPortsAllSend) {
    // Ports 1 to 11 (0 and 12 are the unit's own links); port 3 has the fixture's line.
    std::vector<std::unique_ptr<PtyPair>> lines;
    for (char port : std::string("123456789ab")) {
        LPORT lport = static_cast<LPORT>(isdigit(port) ? port - '0' : port - 'a' + 10);
        if (lport != 3) {
            lines.push_back(std::make_unique<PtyPair>());
            ASSERT_TRUE(lines.back()->open_at(root, port_name[lport]));
        }
        ASSERT_TRUE(record_run(statdev_create, sd3("0051", "2b", "10", port)));
    }
    for (LPORT lport = 1; lport <= 11; lport++)
        startup_end(&koq_thma_ctrl, lport);
    const std::string update = "ZD051       \rZT05100\r";
    EXPECT_TRUE(frame_arrives(update));
    for (auto &l : lines)
        EXPECT_NE(read_bytes(*l, 21, 8000).find(update), std::string::npos) << l->link;
}

// With every task number taken a device is refused, named, and the port keeps nothing.
TEST_F(Thma, NoFreeTaskRefusesTheDevice) {
    while (exec_task_assign() != NULL_TASK) {
    }
    forget_output();
    SDVIDX cam = make_device("THM5.1", "03051", SD_KOQ_THMA, 3);
    EXPECT_FALSE(koq_thma::setup(3, 0, 0, 0, 0, "", RM_KOQ_THMA, cam, TRUE));
    EXPECT_EQ(reported("WARNING THMA:no task for port 3, device refused"), 1);
    EXPECT_EQ(koq_thma_ctrl.port[3].device_list.start, 0xFFFF);
    EXPECT_EQ(koq_thma_ctrl.port[3].sdv_queue_user[0], MAX_SDV_QUEUE);
}

} // namespace
} // namespace zeb_test
