// TDC displays: frames from evaluated texts, hostile texts, and the driver on a
// pseudo-terminal through the SD, SC and XD records: frames, line settings, direct text,
// removal and the removal pool's limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "comm/commvar.h"
#include "support/fake_tick.h"

#include "statdev/info.h"
#include "writers/displays/serstw_env.h"

namespace zeb_test {
namespace {

class Tdc : public SerialDisplayEnv {
protected:
    SDVIDX display(WORD id) {
        SDVIDX index = make_device(("TDC" + std::to_string(id)).c_str(),
                                   ("03" + std::to_string(id)).c_str(), SD_KOQ_TDCA, 3);
        statdev_lockw sdv(index);
        sdv->id = id;
        return index;
    }
    // Holds the tick where the host's clock is now; advance_tick moves it by hand. Set before
    // the unit's threads run, and kept to the end of the test's own process.
    void hold_tick() {
        clock_gettime(CLOCK_MONOTONIC_RAW, &held);
        fake_clock = held;
        use_fake_clock();
    }
    void advance_tick(long ms) {
        held.tv_nsec += (ms % 1000) * 1000000;
        held.tv_sec += ms / 1000 + held.tv_nsec / 1000000000;
        held.tv_nsec %= 1000000000;
        fake_clock = held;
    }
    // As frame_arrives; *at is when the read that brought the frame's first byte returned.
    bool frame_arrives_at(const std::string &want, std::chrono::steady_clock::time_point *at,
                          int ms) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            size_t found = stream.find(want, consumed);
            if (found != std::string::npos) {
                consumed = found + want.size();
                for (const Read &r : reads)
                    if (r.start <= found && found < r.end) {
                        *at = r.at;
                        return true;
                    }
                ADD_FAILURE() << "the frame's first byte came in an untimed read";
                return false;
            }
            if (std::chrono::steady_clock::now() >= until)
                return false;
            std::string b = line.read(1, 100);
            if (!b.empty())
                reads.push_back(
                    {stream.size(), stream.size() + b.size(), std::chrono::steady_clock::now()});
            stream += b;
        }
    }
    std::string frame(SDVIDX index, const std::string &text) {
        SERSTW_UPDATE update;
        koqtdca_parse(text.c_str(), &update);
        BYTE out[SERSTW_FRAME_MAX];
        WORD n = koqtdca_form_cmd(index, update.text, update.tally, out, sizeof out);
        return std::string(reinterpret_cast<char *>(out), n);
    }

    struct timespec held = {};
    // The reads of frame_arrives_at: the bytes of stream each brought, and when it returned.
    struct Read {
        size_t start, end;
        std::chrono::steady_clock::time_point at;
    };
    std::vector<Read> reads;
};

// The tick held from the start, before the unit's threads read it.
class TdcHeldTick : public Tdc {
protected:
    void SetUp() override {
        hold_tick();
        Tdc::SetUp();
    }
};

TEST_F(Tdc, FramesFromEvaluatedTexts) {
    SDVIDX id5 = display(5), id126 = display(126), id255 = display(255);
    struct Case {
        SDVIDX device;
        const char *text;
        std::string frame;
    } cases[] = {
        {id5, "AC(1)CAM 1", "<ID05><HR>CAM 1\r\n"},
        {id5, "", "<ID05><HG>\r\n"},
        {id126, "AC(3)A", "<ID7E><HY>A\r\n"},
        {id5, "AC(2)AC(1)", "<ID05><HG>\r\n"}, // only the first AC counts
        {id5, "CAM", "<ID05><HG>CAM\r\n"},
        {id5, "AC(7)", "<ID05><HY>\r\n"},
        {id5, "ABCDEFGHIJKLMNOPQRST", "<ID05><HG>ABCDEFGHIJKLMNOP\r\n"},
        {id5, "AF(2)AJ(1)X", "<ID05><HG>X\r\n"},
        {id5, "AF(-3)", "<ID05><HG>AF(-3)\r\n"},
        {id5, "AC (1)", "<ID05><HG>AC (1)\r\n"},
        {id5, "ac(1)LIN(2)", "<ID05><HG>ac(1)LIN(2)\r\n"},
        {id5, "AC()X", "<ID05><HG>AC()X\r\n"},
        {id5, "AC(99999999999999999999)X", "<ID05><HY>X\r\n"}, // saturates at 2^31-1
        {id255, "A", "<IDFF><HG>A\r\n"},
        // A text never carries a header of its own: it could address another display.
        {id5, "<ID06><HR>EVIL", "<ID05><HG>?ID06??HR?EVIL\r\n"},
        {id5, "AC(1)A>B<", "<ID05><HR>A?B?\r\n"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(frame(c.device, c.text), c.frame) << c.text;
}

// Texts no display should show as they are: every encoder keeps its frame intact and sends
// each text byte outside 0x20-0x7E as "?".
TEST_F(Tdc, HostileTextsStayInsideTheirFrames) {
    SDVIDX tdc = display(5);
    SDVIDX thma = make_device("THM5", "03051", SD_KOQ_THMA, 3);
    {
        statdev_lockw sdv(thma);
        sdv->id = 5;
        sdv->section_count = 1;
    }
    std::string tokens;
    while (tokens.size() < 294)
        tokens += "AC(1)";
    std::string high;
    for (int b = 0x80; b <= 0xFF; b++)
        high += static_cast<char>(b);
    std::string low;
    for (int b = 1; b < 0x20; b++)
        low += static_cast<char>(b);
    const std::string hostile[] = {tokens.substr(0, 299) + "X",
                                   "AC(",
                                   "AC(99999999999999999999)",
                                   "AC(123456789012345678901234567890)",
                                   "A\r\nB",
                                   low,
                                   high,
                                   "ac (" + std::string(290, '1')};
    auto clean = [](const std::string &text) {
        for (char c : text)
            if (static_cast<BYTE>(c) < 0x20 || static_cast<BYTE>(c) > 0x7E)
                return false;
        return true;
    };
    for (const std::string &text : hostile) {
        SCOPED_TRACE(text.substr(0, 40));
        std::string f = frame(tdc, text);
        ASSERT_GE(f.size(), 12u);
        EXPECT_EQ(f.substr(f.size() - 2), "\r\n");
        EXPECT_TRUE(clean(f.substr(10, f.size() - 12)));
        EXPECT_LE(f.size(), 28u);

        SERSTW_UPDATE update;
        koq_thma_parse(text.c_str(), &update);
        BYTE out[SERSTW_FRAME_MAX];
        std::string z(reinterpret_cast<char *>(out),
                      koq_thma_form_cmd(thma, update.text, update.tally, out, sizeof out));
        ASSERT_EQ(z.size(), 21u);
        EXPECT_EQ(z[12], '\r');
        EXPECT_EQ(z[20], '\r');
        EXPECT_TRUE(clean(z.substr(5, 7)));

        char console[300];
        WORD n = koq_thma_text_copy(3, console, text.c_str(), sizeof console);
        EXPECT_EQ(n, strlen(console));
        EXPECT_TRUE(clean(console));
    }
}

TEST_F(Tdc, DisplayOnTheLineFromItsOwnText) {
    ASSERT_TRUE(record_run(statdev_create, sd3("0051", "26")));
    SDVIDX cam = by_name("D30051.1");
    ASSERT_NE(cam, NULL_SDVIDX);
    ASSERT_TRUE(record_run(sdvtext_create, sc3("0051", "AC(1)CAM 1")));
    startup_end(&koqtdca_ctrl, 3);
    EXPECT_TRUE(frame_arrives("<ID05><HR>CAM 1\r\n")) << testing::PrintToString(rest());

    struct termios t = slave_settings();
    EXPECT_EQ(cfgetospeed(&t), B9600);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_FALSE(t.c_cflag & PARENB);
    EXPECT_FALSE(t.c_cflag & CSTOPB);

    // A direct text is a frame of its own display, first character kept.
    ASSERT_TRUE(record_run(sdvtext_output, xd3("0051", "HELLO")));
    EXPECT_TRUE(frame_arrives("<ID05><HG>HELLO\r\n")) << testing::PrintToString(rest());
    ASSERT_TRUE(record_run(sdvtext_output, xd3("0051", "")));

    // Removed, the display is blanked and the port closed with its last device.
    ASSERT_TRUE(record_run(statdev_create, sd3("0051", "26", "00")));
    EXPECT_TRUE(frame_arrives("<ID05><HG>\r\n")) << testing::PrintToString(rest());
    EXPECT_TRUE(eventually([] { return koqtdca_ctrl.port[3].task_no == SERSTW_NO_TASK; }, 5000));
    EXPECT_FALSE(koqtdca_ctrl.port[3].installed);
    EXPECT_EQ(koqtdca_ctrl.port[3].sdv_queue_user[0], MAX_SDV_QUEUE);

    // A new device starts the port over: a new task with new queue users.
    ASSERT_TRUE(record_run(statdev_create, sd3("0071", "26")));
    EXPECT_NE(koqtdca_ctrl.port[3].sdv_queue_user[0], MAX_SDV_QUEUE);
    startup_end(&koqtdca_ctrl, 3);
    EXPECT_TRUE(frame_arrives("<ID07><HG>\r\n")) << testing::PrintToString(rest());
}

// A frame handed to a line that hung up, and a change after it: the reopened line gets the
// display's latest text first, never the older frame the hang-up cut.
TEST_F(Tdc, AReopenedLineGetsTheLatestTextFirst) {
    ASSERT_TRUE(record_run(statdev_create, sd3("0051", "26")));
    ASSERT_TRUE(record_run(sdvtext_create, sc3("0051", "A")));
    startup_end(&koqtdca_ctrl, 3);
    ASSERT_TRUE(frame_arrives("<ID05><HG>A\r\n"));
    ASSERT_TRUE(eventually([] { return koqtdca_ctrl.port[3].tx_put == 0; }, 5000));
    line.close_master(); // the far end hangs up
    ASSERT_TRUE(eventually([] { return port_fd[3] < 0; }, 5000)) << "the hang-up not seen";
    ASSERT_TRUE(record_run(sdvtext_create, sc3("0051", "B")));
    ASSERT_TRUE(eventually([] { return koqtdca_ctrl.port[3].tx_put > 0; }, 5000))
        << "B's frame never handed to the line";
    ASSERT_TRUE(record_run(sdvtext_create, sc3("0051", "C")));
    PtyPair back; // the device is there again; the serial layer reopens it
    ASSERT_TRUE(back.open_at(root, port_name[3]));
    const std::string latest = "<ID05><HG>C\r\n";
    EXPECT_EQ(read_bytes(back, latest.size(), 8000), latest);
}

TEST_F(Tdc, RemovalPoolRefusesThe257thPendingRemoval) {
    ASSERT_TRUE(record_run(statdev_create, sd3("0051", "26")));
    SDVIDX cam = by_name("D30051.1");
    ASSERT_NE(cam, NULL_SDVIDX);
    forget_output();
    // The task is still in its start-up delay: nothing consumes the removals.
    for (int i = 0; i < 256; i++)
        koqtdca::remove(3, cam, FALSE);
    const std::string refused = "WARNING TDCA:Too many KOQs removed";
    EXPECT_EQ(reported(refused), 0);
    koqtdca::remove(3, cam, FALSE);
    EXPECT_EQ(reported(refused), 1);
}

// Changes are paced 900 ms apart, several changes before the task gets to them give one frame,
// and an idle port sends nothing. The pause is the task's sleep on the host's clock, measured
// from B's first byte to E's, each timed as it is read: the task writes a frame's first byte
// itself, B's just before its pause and E's just after it, and this thread runs above every
// task meanwhile, so other tests' real-time tasks cannot make it read B late (a shorter pause)
// or post the changes after the pause.
TEST_F(Tdc, FramesPacedAndChangesMerged) {
    ASSERT_TRUE(record_run(statdev_create, sd3("0051", "26")));
    ASSERT_TRUE(record_run(sdvtext_create, sc3("0051", "A")));
    startup_end(&koqtdca_ctrl, 3);
    ASSERT_TRUE(frame_arrives("<ID05><HG>A\r\n"));
    // Let the start-up frames (id pass, new device) go by.
    while (!line.read(1, 1500).empty()) {
    }
    TimingPriority reader;
    ASSERT_TRUE(record_run(sdvtext_create, sc3("0051", "B")));
    std::chrono::steady_clock::time_point sent, next;
    ASSERT_TRUE(frame_arrives_at("<ID05><HG>B\r\n", &sent, 3000));
    // The task pauses after B: these wait and go out as one frame.
    for (const char *text : {"C", "D", "E"})
        ASSERT_TRUE(record_run(sdvtext_create, sc3("0051", text)));
    ASSERT_TRUE(frame_arrives_at("<ID05><HG>E\r\n", &next, 3000)) << testing::PrintToString(rest());
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(next - sent).count(), 880);
    EXPECT_EQ(stream.find("C\r\n"), std::string::npos);
    EXPECT_EQ(stream.find("D\r\n"), std::string::npos);
    EXPECT_EQ(line.read(1, 2000), "");
}

// The start-up delay ends only after the last device set-up: each SD record starts it over.
TEST_F(Tdc, StartupDelayRestartsOnEachSetup) {
    ASSERT_TRUE(record_run(statdev_create, sd3("0051", "26")));
    {
        // Nearly over: left alone, the first frames would follow within half a second.
        SERSTW_PORT *p = &koqtdca_ctrl.port[3];
        EnterCriticalSection(&p->cs_startup);
        p->startup_time = 500;
        LeaveCriticalSection(&p->cs_startup);
    }
    ASSERT_TRUE(record_run(statdev_create, sd3("0061", "26")));
    EXPECT_FALSE(frame_arrives("<ID", 1500)) << testing::PrintToString(rest());
    startup_end(&koqtdca_ctrl, 3);
    // The id pass gives each display its frame, in list order.
    EXPECT_TRUE(frame_arrives("<ID05><HG>\r\n")) << testing::PrintToString(rest());
    EXPECT_TRUE(frame_arrives("<ID06><HG>\r\n")) << testing::PrintToString(rest());
}

// Changes go out at once while the change window is open. Once it is over, a change waits
// for its hold-off and the idle step, which moves the device list on and opens the window
// again; then it goes out.
TEST_F(TdcHeldTick, ChangeAfterTheWindowWaitsForTheIdleStep) {
    // The window runs on the tick.
    auto head = [] {
        SERSTW_PORT *p = &koqtdca_ctrl.port[3];
        SDVIDX dev = NULL_SDVIDX;
        lockw_logical_port(RM_KOQ_TDCA, 3);
        queueSDV_forward(p->sdv_queue_user[SDVQ_USER_DEVL], &dev, p->device_list.start);
        unlockw_logical_port(RM_KOQ_TDCA, 3);
        return dev;
    };

    ASSERT_TRUE(record_run(statdev_create, sd3("0051", "26")));
    ASSERT_TRUE(record_run(statdev_create, sd3("0061", "26")));
    startup_end(&koqtdca_ctrl, 3);
    ASSERT_TRUE(frame_arrives("<ID06><HG>\r\n"));
    // Let the start-up frames (id pass, new devices) go by.
    while (!line.read(1, 1500).empty()) {
    }
    consumed = stream.size();
    SDVIDX first = head();

    // The window is open: the change goes out without an idle step.
    ASSERT_TRUE(record_run(sdvtext_create, sc3("0051", "B")));
    ASSERT_TRUE(frame_arrives("<ID05><HG>B\r\n", 3000)) << testing::PrintToString(rest());
    EXPECT_EQ(head(), first);

    // The window is over: the change waits for the idle step, then goes out.
    advance_tick(1000);
    ASSERT_TRUE(record_run(sdvtext_create, sc3("0051", "C")));
    ASSERT_TRUE(frame_arrives("<ID05><HG>C\r\n", 4000)) << testing::PrintToString(rest());
    EXPECT_NE(head(), first);
}

// A configured format runs the port and is published; a second format and another model on
// the port are refused with their warnings.
TEST_F(Tdc, PortFormatsAndConflicts) {
    comm_variable_hdlr(SV_COMM_FORMAT, "3,19200/8/n/1");
    ASSERT_TRUE(record_run(statdev_create, sd3("0051", "26")));
    char published[32] = "";
    get_variable(NULL_HASH_HDL, 2, "_READVAR_COMM3_FORMAT", published, sizeof published);
    EXPECT_STREQ(published, "19200/8/n/1");
    forget_output();
    comm_variable_hdlr(SV_COMM_FORMAT, "3,9600/8/n/1");
    ASSERT_TRUE(record_run(statdev_create, sd3("0061", "26")));
    EXPECT_EQ(reported("WARNING TDC:KOQ port format conflict: (19200/8/n/1,9600/8/n/1) on port 3"),
              1);
    record_run(statdev_create, sd3("0071", "2b"));
    // The driver's words are the refusal's reason, its one line.
    reported("");
    EXPECT_EQ(std::count_if(gathered.begin(), gathered.end(),
                            [](const std::string &r) {
                                return r.find("refused, its driver refused the set-up: "
                                              "THMA:Port conflict") != std::string::npos;
                            }),
              1);
    startup_end(&koqtdca_ctrl, 3);
    ASSERT_TRUE(frame_arrives("<ID05><HG>\r\n"));
    struct termios t = slave_settings();
    EXPECT_EQ(cfgetospeed(&t), B19200);
}

// A port whose device is missing is named once, tried again about every 10 s, and sends once
// it opens; removing its last device before then ends its task quietly.
TEST_F(TdcHeldTick, MissingDeviceRetriedUntilItOpens) {
    PtyPair late;
    ASSERT_TRUE(record_run(statdev_create, sd3("0051", "26", "10", '5')));
    ASSERT_TRUE(record_run(statdev_create, sd3("0061", "26", "10", '6')));
    startup_end(&koqtdca_ctrl, 5);
    const std::string named = "WARNING TDC:serial port COM6 cannot be opened, trying again";
    EXPECT_TRUE(eventually([&] { return reported(named) > 0; }, 3000));
    // A retry while the device is still missing (after the id pass and its pause).
    advance_tick(10000);
    usleep(1500000);
    ASSERT_TRUE(late.open_at(root, port_name[5]));
    advance_tick(10000);
    // Until the port opens the line has no reader: each read ends at once.
    EXPECT_EQ(read_bytes(late, 12, 8000), "<ID05><HG>\r\n");
    EXPECT_EQ(reported(named), 1);
    // The serial layer named the missing device once too: retries look before they open.
    int serial_warnings = 0;
    for (const std::string &r : reports())
        serial_warnings += r.find("Can not open serial port") != std::string::npos &&
                           r.find(late.link) != std::string::npos;
    EXPECT_EQ(serial_warnings, 1);

    // A port that never opened: its last device goes and the task ends.
    startup_end(&koqtdca_ctrl, 6);
    usleep(600000);
    ASSERT_TRUE(record_run(statdev_create, sd3("0061", "26", "00", '6')));
    EXPECT_TRUE(eventually([] { return koqtdca_ctrl.port[6].task_no == SERSTW_NO_TASK; }, 5000));
}

// While one display owns the direct-text channel the port's other displays are silent; once
// it is released they show their texts again.
TEST_F(Tdc, DirectTextSilencesThePortUntilReleased) {
    ASSERT_TRUE(record_run(statdev_create, sd3("0051", "26")));
    ASSERT_TRUE(record_run(statdev_create, sd3("0061", "26")));
    startup_end(&koqtdca_ctrl, 3);
    ASSERT_TRUE(frame_arrives("<ID06><HG>\r\n"));
    ASSERT_TRUE(record_run(sdvtext_output, xd3("0051", "HELLO")));
    ASSERT_TRUE(frame_arrives("<ID05><HG>HELLO\r\n", 4000)) << testing::PrintToString(rest());
    ASSERT_TRUE(record_run(sdvtext_create, sc3("0061", "CAM 6")));
    EXPECT_FALSE(frame_arrives("<ID06><HG>CAM 6\r\n", 2500)) << testing::PrintToString(rest());
    ASSERT_TRUE(record_run(sdvtext_output, xd3("0051", "")));
    EXPECT_TRUE(frame_arrives("<ID06><HG>CAM 6\r\n", 6000)) << testing::PrintToString(rest());
}

} // namespace
} // namespace zeb_test
