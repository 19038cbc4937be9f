// The serial display-unit driver on a pseudo-terminal through the SD, SC and XD records and
// its real tasks: the port reset, identities and messages of the start, changes, removal and
// the port's end, line formats, pacing and port parameters, identity holds, direct texts and
// serial numbers, the glyph cycle, the removal pool's limit, the busy flag, and a line that
// stops taking output.
#include <gtest/gtest.h>

#include <string>

#include "support/fake_tick.h"
#include "var/sysvar.h"
#include "writers/units/koq_env.h"

namespace zeb_test {
namespace {

const std::string reset_message =
    "%D%0N%-0N%111W%-111W%0N%-0N%112W%-112W%0N%-0N%113W%-113W%0N%-0N%113W%-114W";

std::string identity(WORD id, int section = 1, const std::string &serial = "123456") {
    std::string s = std::to_string(110 + section);
    return "%0S%" + std::to_string(serial.size()) + "U" + serial + "%" + std::to_string(id) +
           "N%-" + std::to_string(id) + "N%" + s + "W%-" + s + "W";
}
std::string text_message(WORD id, const std::string &text, WORD intensity = 0) {
    return "%" + std::to_string(id) + "D%" + std::to_string(intensity) + "I%1S%0F" + text +
           "%6S%0F %0S%Z";
}
std::string blank_message(WORD id) {
    return "%" + std::to_string(id) + "D%0I%7S%0F %0S%Z";
}
bool no_markers(const std::string &s) {
    return s.find('\xFE') == std::string::npos && s.find('\xFD') == std::string::npos;
}
size_t count_of(const std::string &s, const std::string &piece) {
    size_t n = 0;
    for (size_t at = s.find(piece); at != std::string::npos; at = s.find(piece, at + 1))
        n++;
    return n;
}

class KoqLine : public KoqLineEnv {};

class KoqLineHeldTick : public KoqLineEnv {
protected:
    void SetUp() override {
        KoqLineEnv::SetUp();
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
    struct timespec held = {};
};

// A unit's life on its line: the port reset, its identity and its message (twice) after the
// start-up delay, a changed text, and at its removal the identity removal and the port's end.
TEST_F(KoqLine, UnitFromStartToRemoval) {
    SDVIDX cam = unit("1234561");
    ASSERT_NE(cam, NULL_SDVIDX);
    WORD id = id_of(cam);
    ASSERT_TRUE(record_run(sdvtext_create, koq_sc("1234561", "CAM 1")));
    EXPECT_STREQ(koq_msg_ctrl[3].port_format, "38400/7/e/2");
    startup_end();
    ASSERT_TRUE(frame_arrives(reset_message)) << testing::PrintToString(rest());
    ASSERT_TRUE(frame_arrives(identity(id))) << testing::PrintToString(rest());
    // The identity phase sends the message as it stands (not evaluated yet), more than once.
    ASSERT_TRUE(frame_arrives(blank_message(id))) << testing::PrintToString(rest());
    ASSERT_TRUE(frame_arrives(blank_message(id))) << testing::PrintToString(rest());
    ASSERT_TRUE(frame_arrives(text_message(id, "CAM 1"))) << testing::PrintToString(rest());

    struct termios t = slave_settings();
    EXPECT_EQ(cfgetospeed(&t), B38400);

    ASSERT_TRUE(record_run(sdvtext_create, koq_sc("1234561", "CAM 2")));
    EXPECT_TRUE(frame_arrives(text_message(id, "CAM 2"), 3000)) << testing::PrintToString(rest());

    // Bytes from the far end change nothing: the units never answer.
    ASSERT_TRUE(line.write("%1D%Z\x1B\xFE garbage"));
    ASSERT_TRUE(record_run(sdvtext_create, koq_sc("1234561", "CAM 3")));
    EXPECT_TRUE(frame_arrives(text_message(id, "CAM 3"), 3000)) << testing::PrintToString(rest());

    ASSERT_TRUE(record_run(statdev_create, koq_sd("1234561", '1', "00")));
    EXPECT_TRUE(frame_arrives("%0S%6U123456%0N%-0N%111W%-111W", 4000))
        << testing::PrintToString(rest());
    EXPECT_TRUE(port_closed());
    EXPECT_EQ(koq_msg_ctrl[3].sdv_queue_user[0], MAX_SDV_QUEUE);
    EXPECT_STREQ(koq_msg_ctrl[3].port_format, "");
    EXPECT_TRUE(no_markers(stream));

    // A new unit starts the port over, with its buffer free again.
    SDVIDX again = unit("7654321");
    ASSERT_NE(again, NULL_SDVIDX);
    startup_end();
    EXPECT_TRUE(frame_arrives(identity(id_of(again), 1, "765432")))
        << testing::PrintToString(rest());
}

// The line format by unit class and port, the configured format winning and published, a
// second format refused with its warning, and the 3590 count taken back at removal.
TEST_F(KoqLine, PortFormats) {
    struct Case {
        const char *what;
        std::string address; // "E" and an id: an Evertz unit
        char type, port;
        LPORT lport;
        const char *format;
    } cases[] = {
        {"three-colour", "2222221", '1', '4', 4, "38400/7/e/2"},
        {"Evertz", "E0071", '5', '5', 5, "115200/7/e/2"},
        {"Evertz on port 10", "E0071", '5', 'A', 10, "76800/7/e/2"},
        {"Evertz on port 11", "E0071", '5', 'B', 11, "76800/7/e/2"},
        {"Evertz on port 12", "E0071", '5', 'C', 12, "115200/7/e/2"},
        {"true 3590", "0051", '5', '6', 6, "9600/7/e/2"},
    };
    // Port 12 is kept for the changeover unit's link: a unit is set up there only on a device
    // that opens.
    PtyPair com13;
    ASSERT_TRUE(com13.open_at(root, port_name[12]));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(record_run(statdev_create, koq_sd(c.address, c.type, "10", c.port)));
        EXPECT_STREQ(koq_msg_ctrl[c.lport].port_format, c.format);
    }
    EXPECT_EQ(koq_msg_ctrl[5].koq_3590_count, 0);
    EXPECT_EQ(koq_msg_ctrl[6].koq_3590_count, 1);
    forget_output();
    // A three-colour unit on the 9600 port: the port keeps its format, with a warning.
    ASSERT_TRUE(record_run(statdev_create, koq_sd("3333331", '1', "10", '6')));
    EXPECT_EQ(reported("WARNING KOQ port format conflict: (9600/7/e/2,38400/7/e/2) on port 6"), 1);
    EXPECT_STREQ(koq_msg_ctrl[6].port_format, "9600/7/e/2");
    // The same unit set up again counts once.
    ASSERT_TRUE(record_run(statdev_create, koq_sd("0051", '5', "10", '6')));
    EXPECT_EQ(koq_msg_ctrl[6].koq_3590_count, 1);
    ASSERT_TRUE(record_run(statdev_create, koq_sd("0051", '5', "00", '6')));
    EXPECT_EQ(koq_msg_ctrl[6].koq_3590_count, 0);

    // A configured format wins and is published.
    comm_variable_hdlr(SV_COMM_FORMAT, "7,19200/7/e/2");
    ASSERT_TRUE(record_run(statdev_create, koq_sd("0061", '5', "10", '7')));
    EXPECT_STREQ(koq_msg_ctrl[7].port_format, "19200/7/e/2");
    char published[32] = "";
    get_variable(NULL_HASH_HDL, 2, "_READVAR_COMM7_FORMAT", published, sizeof published);
    EXPECT_STREQ(published, "19200/7/e/2");
}

// On the pty: a true 3590 unit's port runs at 9600, and its last removal switches the running
// line back to 38400.
TEST_F(KoqLine, Last3590UnitSwitchesTheLineBack) {
    SDVIDX u = unit("0051", '5');
    ASSERT_NE(u, NULL_SDVIDX);
    ASSERT_TRUE(eventually([] { return koq_msg_ctrl[3].installed != FALSE; }, 3000));
    auto speed = [this] {
        struct termios t = slave_settings();
        return cfgetospeed(&t);
    };
    EXPECT_EQ(speed(), B9600);
    ASSERT_TRUE(record_run(statdev_create, koq_sd("5555552", '1')));
    ASSERT_TRUE(record_run(statdev_create, koq_sd("0051", '5', "00")));
    EXPECT_STREQ(koq_msg_ctrl[3].port_format, "38400/7/e/2");
    EXPECT_TRUE(eventually([&] { return speed() == B38400; }, 3000));
}

// Pacing switched on by the system variable: bursts of 40 with gaps; the port parameters
// change the burst, refuse bad values and set the port intensity; the test-mode delete.
TEST_F(KoqLineHeldTick, PacingParametersAndVersions) {
    SDVIDX cam = unit("1234561");
    ASSERT_NE(cam, NULL_SDVIDX);
    WORD id = id_of(cam);
    startup_end();
    ASSERT_TRUE(frame_arrives(blank_message(id)));
    drain();

    system_variable_execute("_SYSVAR_KOQMSG_VERSIONK", "enable");
    char read[64] = "";
    get_variable(NULL_HASH_HDL, 2, "_READVAR_KOQMSG_VERSIONK", read, sizeof read);
    EXPECT_STREQ(read, "Message pacing ON");
    message(3, std::string(90, 'x'));
    Timed t = read_timed(line, 400, 10000, 90);
    std::vector<long> gaps;
    EXPECT_EQ(bursts(t, 35, &gaps), (std::vector<size_t>{40, 40, 10}))
        << testing::PrintToString(t.bytes);
    for (long g : gaps)
        EXPECT_GE(g, 50);

    comm_variable_hdlr(SV_COMM_PARAMETER, "3,KOQ:txcount=20;");
    message(3, std::string(60, 'y'));
    t = read_timed(line, 400, 10000, 60);
    EXPECT_EQ(bursts(t, 35, nullptr), (std::vector<size_t>{20, 20, 20}));
    for (const char *refused : {"3,KOQ:txdelay=161;", "3,KOQ:txcount=0;", "3,TDC:txcount=5;"})
        comm_variable_hdlr(SV_COMM_PARAMETER, refused);
    EXPECT_EQ(koq_msg_ctrl[3].txmaxchar_count, 20);
    EXPECT_EQ(koq_msg_ctrl[3].txmaxchar_time, DEFAULT_TX_MAXCHAR_TIMEOUT);

    system_variable_execute("_SYSVAR_KOQMSG_VERSIONK", "disable");
    comm_variable_hdlr(SV_COMM_PARAMETER, "3,KOQ:intensity=5;");
    get_variable(NULL_HASH_HDL, 2, "_READVAR_INTNS-03", read, sizeof read);
    EXPECT_STREQ(read, "5");
    ASSERT_TRUE(record_run(sdvtext_create, koq_sc("1234561", "A")));
    EXPECT_TRUE(frame_arrives("%D%5I", 3000));
    EXPECT_EQ(rest().substr(0, 2), "") << "the intensity goes alone";

    system_variable_execute("_SYSVAR_KOQMSG_VERSION", "version=1.1a,on");
    get_variable(NULL_HASH_HDL, 2, "_READVAR_KOQMSG_VERSION", read, sizeof read);
    EXPECT_STREQ(read, "V1.0K=OFF,V1.1A/B=ON ");
    ASSERT_TRUE(record_run(sdvtext_create, koq_sc("1234561", "B")));
    EXPECT_TRUE(frame_arrives(text_message(id, "B", 5) + "%D%0x%3x", 3000))
        << testing::PrintToString(rest());
    EXPECT_TRUE(no_markers(stream));
}

// An identity sent with delay holds the line after its serial-number selection; the markers
// never reach the line.
TEST_F(KoqLineHeldTick, IdentityHoldsAfterTheSelection) {
    SDVIDX cam = unit("1234562");
    ASSERT_NE(cam, NULL_SDVIDX);
    WORD id = id_of(cam);
    startup_end();
    ASSERT_TRUE(frame_arrives(blank_message(id)));
    drain();
    ASSERT_TRUE(koq_id_output(3, cam, TRUE));
    Timed t = read_timed(line, 400, 10000, identity(id, 2).size());
    EXPECT_EQ(t.bytes, identity(id, 2));
    size_t selection = std::string("%0S%6U123456").size();
    ASSERT_GT(t.at.size(), selection);
    EXPECT_GE(t.at[selection] - t.at[selection - 1], 150);
    EXPECT_TRUE(no_markers(t.bytes));
}

// A direct text goes to its unit alone while the port's other units wait; its end refreshes
// every identity. The serial-number display on and off.
TEST_F(KoqLine, DirectTextAndSerialNumbers) {
    SDVIDX a = unit("1111111"), b = unit("2222221");
    ASSERT_NE(a, NULL_SDVIDX);
    ASSERT_NE(b, NULL_SDVIDX);
    WORD ida = id_of(a), idb = id_of(b);
    startup_end();
    ASSERT_TRUE(frame_arrives(blank_message(idb)));
    drain();

    ASSERT_TRUE(record_run(sdvtext_output, xd3("1111111", "HELLO")));
    std::string esc(10, '\x1B');
    EXPECT_TRUE(frame_arrives(esc + "%" + std::to_string(ida) + "D%2XHELLO", 3000))
        << testing::PrintToString(rest());
    ASSERT_TRUE(record_run(sdvtext_create, koq_sc("2222221", "OTHER")));
    EXPECT_FALSE(frame_arrives("OTHER", 2500)) << testing::PrintToString(rest());
    ASSERT_TRUE(record_run(sdvtext_output, xd3("1111111", "")));
    EXPECT_TRUE(frame_arrives(esc, 3000));
    // Every identity again at its unit's next background refresh.
    EXPECT_TRUE(frame_arrives(identity(ida, 1, "111111"), 6000)) << testing::PrintToString(rest());
    EXPECT_TRUE(frame_arrives(identity(idb, 1, "222222"), 6000) ||
                stream.find(identity(idb, 1, "222222")) != std::string::npos);

    ASSERT_TRUE(record_run(sdvtext_output, xd3("1111111", "***SSN1")));
    EXPECT_TRUE(frame_arrives("%1S111111%6S%0F %0S%Z", 4000)) << testing::PrintToString(rest());
    EXPECT_TRUE(frame_arrives("%1S222222%6S%0F %0S%Z", 4000)) << testing::PrintToString(rest());
    ASSERT_TRUE(record_run(sdvtext_output, xd3("1111111", "***SSN0")));
    EXPECT_TRUE(frame_arrives(text_message(idb, "OTHER"), 4000)) << testing::PrintToString(rest());
    EXPECT_TRUE(no_markers(stream));
}

// Once per 60 s of waiting the first output of a type 1-4 unit is the glyph download, of a
// 3590 unit its text.
TEST_F(KoqLineHeldTick, GlyphDownloadOncePerCycle) {
    SDVIDX cam = unit("1234561");
    ASSERT_NE(cam, NULL_SDVIDX);
    startup_end();
    ASSERT_TRUE(frame_arrives(blank_message(id_of(cam))));
    drain(800);
    advance_tick(60000);
    EXPECT_TRUE(frame_arrives("%D%Y%36L034924120249240149057F7F7F7F7F017FC5", 4000))
        << testing::PrintToString(rest());
    EXPECT_EQ(count_of(stream, "%Y"), 1u);
    advance_tick(1000);
    EXPECT_TRUE(frame_arrives(blank_message(id_of(cam)), 4000));
    EXPECT_EQ(count_of(stream, "%Y"), 1u);
}

TEST_F(KoqLineHeldTick, NoGlyphsFor3590Units) {
    SDVIDX u = unit("E0071", '5');
    ASSERT_NE(u, NULL_SDVIDX);
    startup_end();
    ASSERT_TRUE(frame_arrives("%" + std::to_string(id_of(u)) + "D%0I", 4000));
    drain(800);
    advance_tick(60000);
    EXPECT_TRUE(frame_arrives("%" + std::to_string(id_of(u)) + "D%0I", 4000));
    EXPECT_EQ(count_of(stream, "%Y"), 0u);
}

// The removal pool holds 256 pending removals; the 257th is refused with its warning. While a
// port has changed units queued the driver is busy.
TEST_F(KoqLine, RemovalPoolAndBusy) {
    SDVIDX cam = unit("1234561");
    ASSERT_NE(cam, NULL_SDVIDX);
    forget_output();
    // The task is still in its start-up delay: nothing consumes the removals.
    for (int i = 0; i < 256; i++) {
        koq_msg_setup(3, 0, 0, 0, 0, "", RM_KOQHDLR, cam, FALSE);
        koq_msg_remove(3, cam, FALSE);
    }
    EXPECT_EQ(reported("WARNING Too many KOQs removed"), 0);
    koq_msg_setup(3, 0, 0, 0, 0, "", RM_KOQHDLR, cam, FALSE);
    koq_msg_remove(3, cam, FALSE);
    EXPECT_EQ(reported("WARNING Too many KOQs removed"), 1);

    koq_msg_setup(3, 0, 0, 0, 0, "", RM_KOQHDLR, cam, FALSE);
    EXPECT_FALSE(koq_msg_busy());
    koq_msg_change_post(cam);
    EXPECT_TRUE(koq_msg_busy());
    startup_end();
    EXPECT_TRUE(eventually([] { return !koq_msg_busy(); }, 5000));
}

// A stalled line: the next message waits out its 500 ms, the one still leaving is abandoned,
// and no message arrives mixed with another. The time-out is the line's doing, a warning naming
// the port, said once an outage: again only after a message has left whole.
TEST_F(KoqLineHeldTick, StalledLineNeverMixesMessages) {
    SDVIDX cam = unit("1234561");
    ASSERT_NE(cam, NULL_SDVIDX);
    startup_end();
    ASSERT_TRUE(frame_arrives(blank_message(id_of(cam))));
    drain();
    ASSERT_TRUE(line_stall(line));
    ASSERT_TRUE(line_fill(line));
    message(3, "<" + std::string(300, 'a') + ">");
    usleep(100000);
    forget_output();
    message(3, "<" + std::string(20, 'b') + ">");
    // Each time-out said names the port and its line's path, as a warning only.
    auto timeouts = [this] {
        int n = 0;
        for (const std::string &r : reports()) {
            n += r == "WARNING KOQ: transmit timeout on COM4 " + root + port_name[3];
            EXPECT_EQ(r.find("SOFTWARE"), std::string::npos) << r;
        }
        return n;
    };
    EXPECT_EQ(timeouts(), 1) << testing::PrintToString(reports());
    ASSERT_TRUE(line_resume(line));
    Timed t = read_timed(line, 1500);
    std::string got;
    for (char c : t.bytes)
        if (c != 'x')
            got += c;
    // What arrives is whole messages or a head of the abandoned one, never one inside another.
    size_t b = got.find("<bbbb");
    ASSERT_NE(b, std::string::npos) << testing::PrintToString(got);
    EXPECT_EQ(got.substr(b), "<" + std::string(20, 'b') + ">");
    EXPECT_EQ(got.substr(0, b).find('b'), std::string::npos);

    // A second outage, after a message left whole: said once more, however many messages time
    // out in it.
    forget_output();
    ASSERT_TRUE(line_stall(line));
    ASSERT_TRUE(line_fill(line));
    message(3, "<" + std::string(300, 'c') + ">");
    usleep(100000);
    message(3, "<" + std::string(20, 'd') + ">");
    message(3, "<" + std::string(20, 'e') + ">");
    EXPECT_EQ(timeouts(), 1) << testing::PrintToString(reports());
    ASSERT_TRUE(line_resume(line));
    got.clear();
    for (char c : read_timed(line, 1500).bytes)
        if (c != 'x')
            got += c;
    size_t e = got.find("<eeee");
    ASSERT_NE(e, std::string::npos) << testing::PrintToString(got);
    EXPECT_EQ(got.substr(e), "<" + std::string(20, 'e') + ">");
}

// The line hangs up in the middle of a message and a new line comes at the same path: the cut
// message is dropped whole, as its report says, and what the new line gets starts with a
// message's start, never with the rest of the cut one.
TEST_F(KoqLine, AMessageCutByAHangUpIsDroppedWhole) {
    SDVIDX cam = unit("1234561");
    ASSERT_NE(cam, NULL_SDVIDX);
    startup_end();
    ASSERT_TRUE(frame_arrives(blank_message(id_of(cam))));
    drain();
    line.close_master();
    message(3, "<" + std::string(200, 'a') + ">");
    ASSERT_TRUE(eventually(
        [&] {
            return out().find("Serial port write failed, message dropped") != std::string::npos;
        },
        5000));
    ASSERT_TRUE(line.open_at(root, port_name[3]));
    // The port opens its line again about once a second: a message goes out once it has.
    Timed t;
    for (int i = 0; i < 10 && t.bytes.empty(); i++) {
        usleep(500000);
        message(3, "<" + std::string(20, 'b') + ">");
        t = read_timed(line, 700);
    }
    ASSERT_FALSE(t.bytes.empty());
    EXPECT_TRUE(t.bytes[0] == '%' || t.bytes[0] == '<') << testing::PrintToString(t.bytes);
    EXPECT_EQ(t.bytes.find('a'), std::string::npos) << testing::PrintToString(t.bytes);
}

} // namespace
} // namespace zeb_test
