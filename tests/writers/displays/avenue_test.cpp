// The Avenue driver's pieces: the frames and their checksum, the receive side's checks of an
// answer against the outstanding request, gaps and broken frames, the model's online states
// and value mirror, the output's reading of a device's text and command variable, and the
// console copy.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "statdev/info.h"
#include "statdev/statdev_env.h"
#include "support/fake_tick.h"
#include "var/named.h"
#include "writers/displays/avenue.h"

using namespace zeb_test;

namespace {

using Bytes = std::vector<BYTE>;

Bytes frame(WORD type, WORD address, const Bytes &payload) {
    BYTE out[AVENUE_FRAME_MAX + 8];
    WORD n =
        avenue_frame_build(type, address, payload.data(), static_cast<WORD>(payload.size()), out);
    return Bytes(out, out + n);
}

TEST(AvenueFrame, RequestsAndTheirChecksums) {
    struct Case {
        const char *what;
        WORD type, address;
        Bytes payload, want;
    } cases[] = {
        {"sync", 1, 0, {0x01}, {0x00, 0x05, 0x01, 0x01, 0xF9}},
        {"chassis 0", 2, 0, {0x00, 0x01}, {0x00, 0x08, 0x02, 0x00, 0x01, 0x00, 0x01, 0xF4}},
        {"chassis 99", 2, 99, {0x00, 0x01}, {0x00, 0x08, 0x02, 0x00, 0x64, 0x00, 0x01, 0x91}},
        {"select",
         2,
         0,
         {0x00, 0x16, 0x01, 0x00, 0x00, 0x01, 0x00},
         {0x00, 0x0D, 0x02, 0x00, 0x01, 0x00, 0x16, 0x01, 0x00, 0x00, 0x01, 0x00, 0xD8}},
        {"tally A on",
         2,
         0,
         {0x00, 0x16, 0x01, 0x0A, 0x00, 0x03, 0x00},
         {0x00, 0x0D, 0x02, 0x00, 0x01, 0x00, 0x16, 0x01, 0x0A, 0x00, 0x03, 0x00, 0xCC}},
        {"text",
         2,
         0,
         {0x00, 0x28, 0x01, 0x01, 'C', 'A', 'M', ' ', '1', 0x00},
         {0x00, 0x10, 0x02, 0x00, 0x01, 0x00, 0x28, 0x01, 0x01, 0x43, 0x41, 0x4D, 0x20, 0x31, 0x00,
          0xA1}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(frame(c.type, c.address, c.payload), c.want) << c.what;
    EXPECT_EQ(frame(2, 0, Bytes(127, 'x')).size(), 133u);
    EXPECT_TRUE(frame(2, 0, Bytes(128, 'x')).empty());
    EXPECT_TRUE(frame(2, 0, Bytes{}).empty());
}

class AvenueRx : public SdvEnv {
protected:
    void SetUp() override {
        SdvEnv::SetUp();
        struct timespec now = {};
        clock_gettime(CLOCK_MONOTONIC_RAW, &now);
        fake_clock = now;
        use_fake_clock();
        exec_mailbox_setup(&avenue_comm[L].avenue_tx_rdy);
        avenue_link_reset_state(L);
        avenue_comm[L].avenue_port_index = MAX_AVENUE_PORT;
    }
    void TearDown() override {
        tick_clock_hook = nullptr;
        SdvEnv::TearDown();
    }
    void expect(WORD type, WORD cmd, WORD channel = 255) {
        avenue_comm[L].tx_type = type;
        avenue_comm[L].tx_cmd = cmd;
        avenue_comm[L].tx_channel = channel;
        avenue_comm[L]._tx_state = AVTXS_WAITING;
    }
    void feed(const Bytes &b) {
        for (BYTE x : b)
            avenue_rx_byte(L, x, 0);
    }
    void advance(int ms) {
        struct timespec t = fake_clock.load();
        int64_t ns = static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec +
                     static_cast<int64_t>(ms) * 1000000;
        fake_clock = {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    }
    std::vector<AVENUE_RXBUFFER> ring() {
        std::vector<AVENUE_RXBUFFER> got;
        AVENUE_RXBUFFER f;
        while (avenue_rx_take(L, &f))
            got.push_back(f);
        return got;
    }
    WORD state() { return avenue_comm[L]._tx_state; }
    static constexpr LPORT L = 3;
};

const Bytes tally_answer = {0x00, 0x0C, 0x02, 0x00, 0x01, 0x00, 0x15, 0x01, 0x0A, 0x00, 0x03, 0xCE};

TEST_F(AvenueRx, AnswersCheckedAgainstTheRequest) {
    struct Case {
        const char *what;
        WORD type, cmd;
        Bytes answer;
        WORD result;
        bool reply;
    } cases[] = {
        {"tally read", 2, AVRPL_SCV, tally_answer, AVTXS_ACKD, true},
        {"tally set", 2, AVRSP_SCV, tally_answer, AVTXS_ACKD, false},
        {"wanted text", 2, AVRPL_STR, tally_answer, AVTXS_NAKD, false},
        {"module missing to a read", 2, AVRPL_SCV, frame(2, 0, {0x00, 0x06, 0x01}), AVTXS_NAKD,
         false},
        {"module missing to a set", 2, AVRSP_SCV, frame(2, 0, {0x00, 0x06, 0x01}), AVTXS_ACKD,
         false},
        {"chassis to a module request", 2, 0x0005, frame(2, 0, {0x00, 0x02}), AVTXS_NAKD, false},
        {"sync to a chassis request", 2, 0x0002, frame(1, 0, {0x02}), AVTXS_ACKD, false},
        {"type 2 to a sync", 1, 0x02, frame(2, 0, {0x00, 0x02}), AVTXS_NAKD, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        avenue_link_reset_state(L);
        expect(c.type, c.cmd, 0);
        feed(c.answer);
        EXPECT_EQ(state(), c.result);
        std::vector<AVENUE_RXBUFFER> got = ring();
        ASSERT_EQ(got.size(), c.result == AVTXS_ACKD ? 1u : 0u);
        if (!got.empty()) {
            EXPECT_EQ(got[0].reply, c.reply ? TRUE : FALSE);
        }
    }
}

TEST_F(AvenueRx, BrokenFramesNeverReachTheRing) {
    Bytes bad = tally_answer;
    bad.back() ^= 1;
    expect(2, AVRPL_SCV);
    feed(bad);
    EXPECT_EQ(state(), AVTXS_NAKD);
    EXPECT_TRUE(ring().empty());

    // Length fields below a frame's least are dropped at once; the next frame comes whole.
    for (Bytes shorty :
         {Bytes{0x00, 0x00}, Bytes{0x00, 0x01}, Bytes{0x00, 0x04}, Bytes{0x00, 0x07, 0x02}}) {
        avenue_link_reset_state(L);
        expect(2, AVRPL_SCV);
        feed(shorty);
        EXPECT_EQ(avenue_comm[L]._rx_state, RXS_BCH) << shorty.size();
        feed(tally_answer);
        EXPECT_EQ(state(), AVTXS_ACKD);
        EXPECT_EQ(ring().size(), 1u);
    }

    // A pause of 25 ms inside a frame drops it; the next frame arrives whole.
    avenue_link_reset_state(L);
    expect(2, AVRPL_SCV);
    feed(Bytes(tally_answer.begin(), tally_answer.begin() + 6));
    advance(25);
    feed(tally_answer);
    EXPECT_EQ(state(), AVTXS_ACKD);
    std::vector<AVENUE_RXBUFFER> got = ring();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].cmd, AVRSP_SCV);
    EXPECT_EQ(got[0].bytecount, 5);

    // A frame nobody waits for is dropped.
    avenue_link_reset_state(L);
    feed(tally_answer);
    EXPECT_TRUE(ring().empty());
    EXPECT_EQ(state(), AVTXS_IDLE);

    // A frame longer than a slot is abandoned.
    avenue_link_reset_state(L);
    expect(2, AVRSP_SCV);
    Bytes big = {0x00, 0xF0, 0x02, 0x00, 0x01, 0x00, 0x15};
    big.resize(0xF0, 0x41);
    feed(big);
    EXPECT_TRUE(ring().empty());
}

TEST_F(AvenueRx, OversizedPayloadIsRefusedUnsent) {
    Bytes payload(128, 'x');
    EXPECT_EQ(avenue_buffer_write(L, 0, 2, payload.data(), 128, TRUE), COMERR_GENERAL);
    EXPECT_EQ(avenue_buffer_write(L, 0, 2, payload.data(), 0, TRUE), COMERR_GENERAL);
}

class AvenueModel : public testing::Test {
protected:
    void SetUp() override {
        for (WORD i = 0; i < MAX_AVENUE_PORT; i++)
            avenue_model_reset(i);
    }
    void add(WORD port, SDVIDX dev, AVNUSELECT at) {
        ASSERT_TRUE(avenue_channel_setup(port, dev, at));
        avenue_device_register(port, dev, at);
    }
    void found(WORD port, WORD address, BYTE slot) {
        chassis_online(port, address);
        module_online(port, address, slot);
    }
};

TEST_F(AvenueModel, ChassisErrorsAndOnlineStates) {
    AVNUSELECT a{1, 2, 3};
    add(0, 0x90000001, a);
    EXPECT_FALSE(is_device_online(0, a));
    found(0, 1, 2);
    EXPECT_TRUE(is_device_online(0, a));
    // One "not there" counts three errors and leaves the chassis online; a second takes it off.
    chassis_offline(0, 1, 3);
    EXPECT_EQ(avenue_chassis_errors(0, 1), 3);
    EXPECT_TRUE(is_device_online(0, a));
    chassis_offline(0, 1, 3);
    EXPECT_EQ(avenue_chassis_errors(0, 1), 0);
    EXPECT_FALSE(is_device_online(0, a));
    // Found again: the module is asked for and its channel comes back once.
    chassis_online(0, 1);
    WORD address;
    BYTE slot;
    ASSERT_TRUE(get_next_module(0, &address, &slot));
    EXPECT_EQ(address, 1);
    EXPECT_EQ(slot, 2);
    module_online(0, 1, 2);
    module_online(0, 1, 2);
    EXPECT_EQ(avenue_model(0)->channel_queue.count, 1);
    // Missing module: offline until it answers again.
    module_offline(0, 1, 2);
    EXPECT_FALSE(is_device_online(0, a));
    module_online(0, 1, 2);
    EXPECT_TRUE(is_device_online(0, a));
    // A chassis of 100 or more is never online and nothing is reported.
    AVNUSELECT far{100, 0, 0};
    EXPECT_FALSE(avenue_channel_setup(0, 0x90000002, far));
    EXPECT_FALSE(is_device_online(0, far));
}

TEST_F(AvenueModel, ValueMirror) {
    AVNUSELECT a{0, 0, 0};
    SDVIDX dev = 0x90000001;
    add(0, dev, a);
    found(0, 0, 0);
    // Tallies: the first read-back of a value never written is learned, not reported.
    EXPECT_EQ(avenue_tally_change(0, a, TRUE, 3), NULL_SDVIDX);
    EXPECT_EQ(avenue_tally_change(0, a, TRUE, 3), NULL_SDVIDX);
    EXPECT_EQ(avenue_tally_change(0, a, TRUE, 0), dev);
    EXPECT_EQ(avenue_tally_colour_change(0, a, FALSE, 2), NULL_SDVIDX);
    EXPECT_EQ(avenue_tally_colour_change(0, a, FALSE, 1), dev);
    // The text colour reports even its first value.
    EXPECT_EQ(avenue_text_colour_change(0, a, 1), dev);
    EXPECT_EQ(avenue_text_colour_change(0, a, 1), NULL_SDVIDX);
    // Texts compare whole, however long.
    for (const std::string &text :
         {std::string("CAM 1"), std::string(31, 'x'), std::string(95, 'y')}) {
        EXPECT_EQ(avenue_text_change(0, a, text.c_str()), dev) << text.size();
        EXPECT_EQ(avenue_text_change(0, a, text.c_str()), NULL_SDVIDX) << text.size();
    }
    EXPECT_EQ(avenue_text_change(0, a, (std::string(95, 'y') + "z").c_str()), dev);
}

TEST_F(AvenueModel, PortsKeepTheirOwnModels) {
    AVNUSELECT a{4, 1, 1};
    add(0, 0x90000005, a);
    add(1, 0x91000005, a);
    found(0, 4, 1);
    EXPECT_TRUE(is_device_online(0, a));
    EXPECT_FALSE(is_device_online(1, a));
    // Removing one of two devices of a port keeps the other and the table.
    AVNUSELECT b{5, 0, 0};
    add(0, 0x90000006, b);
    avenue_device_unregister(0, 0x90000006, b);
    avenue_channel_remove(0, b);
    EXPECT_TRUE(is_device_online(0, a));
    avenue_device_unregister(0, 0x90000005, a);
    avenue_channel_remove(0, a);
    EXPECT_FALSE(avenue_model(0)->chassis);
    EXPECT_TRUE(avenue_model(1)->chassis);
}

TEST(AvenueOutput, TextsAndCommandVariables) {
    struct Case {
        const char *cmdvar, *text;
        WORD tallyA, tallyB, colour;
        const char *want;
    } cases[] = {
        {nullptr, "AC(2)STUDIO", 255, 255, 2, "STUDIO"},
        {nullptr, "AC(37 )NEWS", 1, 1, 1, "NEWS"},
        {nullptr, "AC(37)NEWS", 255, 255, 1, "NEWS"},
        {nullptr, "AJ(1)CAM", 255, 255, 0, "CAM"},
        {nullptr, "AJ(12)CAM", 255, 255, 0, "AJ(12)CAM"},
        {nullptr, "AC()X", 255, 255, 0, "AC()X"},
        {nullptr, "ACX", 255, 255, 0, "ACX"},
        {nullptr, "X AC(", 255, 255, 0, "X AC("},
        {"8;2;3", "CAM", 8, 3, 2, "CAM"},
        {"9;1", "CAM", 9, 255, 1, "CAM"},
        {"STOP", "CAM", 255, 255, 0, "CAM"},
    };
    for (const Case &c : cases) {
        AVENUE_OUTPUT out;
        avenue_output_parse(c.cmdvar, c.text, &out);
        SCOPED_TRACE(c.text);
        EXPECT_FALSE(out.parse_error);
        EXPECT_EQ(out.tallyA, c.tallyA);
        EXPECT_EQ(out.tallyB, c.tallyB);
        EXPECT_EQ(out.text_colour, c.colour);
        EXPECT_STREQ(out.text, c.want);
    }
    AVENUE_OUTPUT out;
    avenue_output_parse(nullptr, std::string(299, 'x').c_str(), &out);
    EXPECT_TRUE(out.parse_error);
}

TEST(AvenueConsole, Renderings) {
    struct Case {
        const char *text, *want;
    } cases[] = {
        {"", "AJ(1)AC(2)"},
        {"AC(1)CAM", "AJ(1)AC(2)AC(3)CAM"},
        {"AC(6)CAM", "AJ(1)AC(2)AC(2)CAM"},
        {"AC(300)CAM", "AJ(1)AC(2)AC(2)CAM"},
        {"AJ(2)CAM", "AJ(1)AC(2)CAM"},
        {"AF(16)CAM", "AJ(1)AC(2)CAM"},
        {"AT(1)CAM", "AJ(1)AC(2)CAM"},
        {"GC(3)CAM", "AJ(1)AC(2)CAM"},
        {"SP(1)CAM", "AJ(1)AC(2)CAM"},
        {"DUR(5)CAM", "AJ(1)AC(2)CAM"},
        {"LIN(2)CAM", "AJ(1)AC(2)CAM"},
        {"AX", "AJ(1)AC(2)AX"},
        {"AC()", "AJ(1)AC(2)AC()"},
    };
    for (const Case &c : cases) {
        char out[64];
        WORD n = avenue_text_copy(0, out, c.text, sizeof out, NULL_SDVIDX);
        EXPECT_EQ(std::string(out, n), c.want) << c.text;
    }
    // A destination too short for a closing colour token ends before it, terminated.
    char small[14];
    WORD n = avenue_text_copy(0, small, "CAMAC(1)", sizeof small, NULL_SDVIDX);
    EXPECT_EQ(std::string(small, n), "AJ(1)AC(2)CAM");
}

// Every keyword of the two scans, spaces inside a bracket, numbers that wrap, keywords left open
// and texts at the 299-character stop, each with what the unit sends or draws for it.
TEST(AvenueOutput, KeywordsSpacesAndTheLengthStop) {
    struct Case {
        const char *cmdvar;
        std::string text;
        WORD tallyA, tallyB, colour;
        std::string want;
        bool parse_error;
    } cases[] = {
        {nullptr, std::string("ac(3)x"), 255, 255, 3, std::string("x"), false},
        {nullptr, std::string("aC(1)Aj(2)Y"), 255, 255, 1, std::string("Y"), false},
        {nullptr, std::string("AC (5)X"), 255, 255, 1, std::string("X"), false},
        {nullptr, std::string("AC( 5)X"), 255, 255, 1, std::string(" X"), false},
        {nullptr, std::string("AC(5 )X"), 1, 0, 1, std::string("X"), false},
        {nullptr, std::string("AC(255 )C"), 7, 7, 3, std::string("C"), false},
        {nullptr, std::string("AC(1 2)X"), 255, 255, 0, std::string("AC(1 2)X"), false},
        {nullptr, std::string("AC(1x)Y"), 255, 255, 1, std::string("xY"), false},
        {nullptr, std::string("AJ( 1 )Z"), 255, 255, 0, std::string("  Z"), false},
        {nullptr, std::string("AJ(1 x)"), 255, 255, 0, std::string(" AJ(1 x)"), false},
        {nullptr, std::string("AC(65539 )A"), 0, 0, 3, std::string("A"), false},
        {nullptr, std::string("AJ("), 255, 255, 0, std::string("AJ("), false},
        {nullptr, std::string("AC(3"), 255, 255, 0, std::string("AC(3"), false},
        {nullptr, std::string("AC(3 "), 255, 255, 0, std::string("AC(3 "), false},
        {nullptr, std::string("AB(1)"), 255, 255, 0, std::string("AB(1)"), false},
        {nullptr, std::string("A"), 255, 255, 0, std::string("A"), false},
        {nullptr, std::string("AC)("), 255, 255, 0, std::string("AC)("), false},
        {nullptr, std::string("AG(1)AF(2)"), 255, 255, 0, std::string("AG(1)AF(2)"), false},
        {nullptr, std::string(), 255, 255, 0, std::string(), false},
        {nullptr, std::string(298, 'x'), 255, 255, 0, std::string(298, 'x'), false},
        {nullptr, std::string(294, 'x') + std::string("AC(1)"), 255, 255, 1, std::string(294, 'x'),
         false},
        {nullptr, std::string(296, 'x') + std::string("AC(1)"), 255, 255, 1, std::string(296, 'x'),
         false},
        {nullptr, std::string(297, 'x') + std::string("AC("), 255, 255, 0,
         std::string(297, 'x') + std::string("AC"), true},
        {nullptr, std::string(295, 'x') + std::string("AJ(1)y"), 255, 255, 0,
         std::string(295, 'x') + std::string("y"), false},
        {nullptr, std::string(290, 'x') + std::string("AC( 1 2 3 4 5)"), 255, 255, 0,
         std::string(290, 'x') + std::string(" AC( 1 2 "), true},
        {"12;7;99", std::string("CAM"), 12, 99, 3, std::string("CAM"), false},
        {";;5", std::string("CAM"), 255, 5, 0, std::string("CAM"), false},
        {"x;y", std::string("CAM"), 255, 255, 0, std::string("CAM"), false},
        {"stop", std::string("AC(1)CAM"), 255, 255, 1, std::string("CAM"), false},
        {"1;2;3;4", std::string("AC(6 )CAM"), 1, 0, 2, std::string("CAM"), false},
    };
    for (const Case &c : cases) {
        AVENUE_OUTPUT out;
        avenue_output_parse(c.cmdvar, c.text.c_str(), &out);
        SCOPED_TRACE(c.text);
        EXPECT_EQ(out.parse_error != FALSE, c.parse_error);
        EXPECT_EQ(out.tallyA, c.tallyA);
        EXPECT_EQ(out.tallyB, c.tallyB);
        EXPECT_EQ(out.text_colour, c.colour);
        EXPECT_EQ(std::string(out.text), c.want);
    }
}

TEST(AvenueConsole, KeywordsInTheirBracketsAndShortRooms) {
    struct Case {
        std::string text;
        WORD room;
        std::string want;
    } cases[] = {
        {std::string("AJ(x)CAM"), 64, std::string("AJ(1)AC(2)AJ(x)CAM")},
        {std::string("AJ()C"), 64, std::string("AJ(1)AC(2)AJ()C")},
        {std::string("AJ(1x)C"), 64, std::string("AJ(1)AC(2)AJ(1x)C")},
        {std::string("AC(1x)C"), 64, std::string("AJ(1)AC(2)AC(1x)C")},
        {std::string("AC( 1 )C"), 64, std::string("AJ(1)AC(2)AC(3)C")},
        {std::string("ac(2)c"), 64, std::string("AJ(1)AC(2)AC(2)c")},
        {std::string("dur(1)lin(2)X"), 64, std::string("AJ(1)AC(2)X")},
        {std::string("GC ( 1 )X"), 64, std::string("AJ(1)AC(2)X")},
        {std::string("SP("), 64, std::string("AJ(1)AC(2)SP(")},
        {std::string("AC(1"), 64, std::string("AJ(1)AC(2)AC(1")},
        {std::string("AT"), 64, std::string("AJ(1)AC(2)AT")},
        {std::string("DU"), 64, std::string("AJ(1)AC(2)DU")},
        {std::string("LI"), 64, std::string("AJ(1)AC(2)LI")},
        {std::string("AC(1 2)X"), 64, std::string("AJ(1)AC(2)AC(1 2)X")},
        {std::string("AG(12 )x"), 64, std::string("AJ(1)AC(2)x")},
        {std::string("AF(1"), 64, std::string("AJ(1)AC(2)AF(1")},
        {std::string("AC(65537)Z"), 64, std::string("AJ(1)AC(2)AC(3)Z")},
        {std::string("AT( 3 )Y"), 64, std::string("AJ(1)AC(2)Y")},
        {std::string("CAMERA ONE"), 12, std::string("AJ(1)AC(2)C")},
        {std::string("CAMAC(3)"), 15, std::string("AJ(1)AC(2)CAM")},
        {std::string("CAMAC(3)"), 16, std::string("AJ(1)AC(2)CAM")},
        {std::string("AC(1)"), 1, std::string()},
        {std::string("AC(1)"), 4, std::string("AJ(")},
        {std::string("AC(1)"), 7, std::string("AJ(1)")},
        {std::string(100, 'x'), 64, std::string("AJ(1)AC(2)") + std::string(53, 'x')},
        {std::string("AJ(1)") + std::string(50, 'x') + std::string("AC(2)"), 64,
         std::string("AJ(1)AC(2)") + std::string(50, 'x')},
    };
    for (const Case &c : cases) {
        char out[300];
        WORD n = avenue_text_copy(0, out, c.text.c_str(), c.room, NULL_SDVIDX);
        SCOPED_TRACE(c.text);
        EXPECT_EQ(std::string(out, n), c.want);
        EXPECT_EQ(strlen(out), n);
    }
}

class AvenueConsoleVariable : public SdvEnv {};

TEST_F(AvenueConsoleVariable, CommandVariableGivesTheColour) {
    ASSERT_TRUE(variable_init());
    ASSERT_TRUE(variable_setup());
    SDVIDX d = make_device("AVN::1/1/1", "0001/1/1", SD_KOQ_AVENUE);
    ASSERT_NE(d, NULL_SDVIDX);
    {
        statdev_lockw sdv(d);
        sdv->variable_handle = hash_vas_setup();
    }
    ASSERT_TRUE(statdev_variable_write("AVN::1/1/1", nullptr, "DE", "1;3;0"));
    statdev_cmdvar_event(d, CMDVAR_WRITE); // as the tally engine marks it
    char out[64];
    WORD n = avenue_text_copy(0, out, "CAM", sizeof out, d);
    EXPECT_EQ(std::string(out, n), "AJ(1)AC(1)CAM");
}

} // namespace
