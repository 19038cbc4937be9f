// Rendering of evaluated texts into TSL fields, and the message outputs: what each driver kind
// writes for a display of its port, with pairing, direct text and the address limits.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "statdev/info.h"
#include "statdev/statdev_env.h"
#include "writers/tsl/tsl.h"
#include "writers/tsl/tsl_hostile.h"
#include "writers/tsl/tslfmt.h"

namespace {

struct RenderCase {
    const char *what;
    TslLayout layout;
    const char *text;
    WORD section;
    const char *partner; // null: alone
    WORD partner_section;
    std::string want_text;
    BYTE colour0, colour1, tally_bits;
    WORD justify;
};

std::string pad16(const std::string &s) {
    return s + std::string(16 - s.size(), ' ');
}

TEST(TslRender, TokensSlotsAndColumns) {
    const TslLayout t34 = TslLayout::tsl34, u5 = TslLayout::tsl5_udp, c5 = TslLayout::tsl5_tcp,
                    s31 = TslLayout::serial31;
    static const std::string seventy(70, 'x');
    const RenderCase cases[] = {
        {"three colour tokens", t34, "AC(1)AC(2)AC(3)CAM 1", 1, nullptr, 0, pad16("CAM 1"), 0x27, 0,
         0, 0},
        {"5.0: the same colour", u5, "AC(1)AC(2)AC(3)CAM 1", 1, nullptr, 0, "CAM 1", 0x27, 0, 0, 0},
        {"one token: text tally", t34, "AC(2)", 1, nullptr, 0, pad16(""), 0x08, 0, 0, 0},
        {"fourth token: the 3.1 nibble, fifth ignored", t34, "AC(1)AC(1)AC(1)AC(25)AC(3)X", 1,
         nullptr, 0, pad16("X"), 0x15, 0, 9, 0},
        {"3.1 serial: the last AC number", s31, "AC(7)AC(5)X", 1, nullptr, 0, "X", 0, 0, 5, 0},
        {"not tokens", t34, "AC(-1)AC( 2)AC()", 1, nullptr, 0, "AC(-1)AC( 2)AC()", 0, 0, 0, 0},
        {"AF removed", t34, "AF(16)CAM", 1, nullptr, 0, pad16("CAM"), 0, 0, 0, 0},
        {"other tokens are text", t34, "LIN(2)AB", 1, nullptr, 0, pad16("LIN(2)AB"), 0, 0, 0, 0},
        {"AJ(1) centres", t34, "AJ(1)CAM", 1, nullptr, 0, pad16("CAM"), 0, 0, 0, 2},
        {"AJ(0) does not", t34, "AJ(0)CAM", 1, nullptr, 0, pad16("CAM"), 0, 0, 0, 1},
        {"paired: lower section first, halves of 8", t34, "AC(2)ABCDEFGHIJKLMNOPQRST", 2,
         "AC(1)PARTNER-XYZ", 1, "PARTNER-ABCDEFGH", 0x04, 0x08, 0, 0},
        {"paired: equal sections keep the device first", t34, "AAA", 1, "BBB", 1,
         "AAA     BBB     ", 0, 0, 0, 0},
        {"lone section 2 fills 16 columns, colour in slot 1", t34, "AC(3)RIGHT", 2, nullptr, 0,
         pad16("RIGHT"), 0, 0x0C, 0, 0},
        {"5.0 lone section 2 stays in slot 0", u5, "AC(3)RIGHT", 2, nullptr, 0, "RIGHT", 0x0C, 0, 0,
         0},
        {"5.0 TCP lone section 2 stays in slot 0", c5, "AC(1)RIGHT", 2, nullptr, 0, "RIGHT", 0x04,
         0, 0, 0},
        {"empty text", t34, "", 1, nullptr, 0, pad16(""), 0, 0, 0, 0},
        {"5.0 empty text", u5, "", 1, nullptr, 0, "", 0, 0, 0, 0},
        {"5.0 UDP keeps 16", u5, "ABCDEFGHIJKLMNOPQRST", 1, nullptr, 0, "ABCDEFGHIJKLMNOP", 0, 0, 0,
         0},
        {"5.0 TCP keeps 64", c5, seventy.c_str(), 1, nullptr, 0, std::string(64, 'x'), 0, 0, 0, 0},
        {"5.0 TCP paired: slot 1 never rendered", c5, "AB", 1, "CD", 2, "AB", 0, 0, 0, 0},
    };
    for (const RenderCase &c : cases) {
        TSL_RENDER r;
        tsl_render(c.layout, c.text, c.section, c.partner, c.partner_section, &r);
        EXPECT_EQ(std::string(r.text), c.want_text) << c.what;
        EXPECT_EQ(r.colour[0], c.colour0) << c.what;
        EXPECT_EQ(r.colour[1], c.colour1) << c.what;
        EXPECT_EQ(r.tally_bits, c.tally_bits) << c.what;
        EXPECT_EQ(r.justify, c.justify) << c.what;
    }
    // Which device each slot shows, for the outputs' per-slot lines.
    TSL_RENDER r;
    tsl_render(t34, "A", 2, "B", 1, &r);
    EXPECT_EQ(r.slot_used, 3);
    EXPECT_EQ(r.slot_owner[0], 1);
    EXPECT_EQ(r.slot_owner[1], 0);
}

TEST(TslRender, TokenCheck) {
    EXPECT_TRUE(check_function_text("AC(12)", "AC", TRUE));
    EXPECT_TRUE(check_function_text("AC()", "AC", TRUE));
    EXPECT_FALSE(check_function_text("AC(1x)", "AC", TRUE));
    EXPECT_TRUE(check_function_text("AC(1x)", "AC", FALSE));
    EXPECT_FALSE(check_function_text("ac(1)", "AC", TRUE));
    EXPECT_FALSE(check_function_text("AC (1)", "AC", TRUE));
    EXPECT_FALSE(check_function_text("ACTI(1)", "ACTI", TRUE));
    EXPECT_TRUE(check_function_text(("AC(" + std::string(29, '1') + ")").c_str(), "AC", TRUE));
    EXPECT_FALSE(check_function_text(("AC(" + std::string(30, '1') + ")").c_str(), "AC", TRUE));
    EXPECT_FALSE(check_function_text("AC(1", "AC", TRUE));
}

// ---- Message outputs over a registered driver, with recording transports ----

using Bytes = std::vector<BYTE>;
std::vector<Bytes> writes;
std::vector<WORD> send_timeouts;

WORD record_write(WORD, const char *buffer, WORD length) {
    writes.emplace_back(reinterpret_cast<const BYTE *>(buffer),
                        reinterpret_cast<const BYTE *>(buffer) + length);
    return length;
}
COMERR record_send(WORD, SDVIDX, WORD timeout) {
    send_timeouts.push_back(timeout);
    return 0;
}

TSL_PORT test_ports[2];

class TslOutput : public zeb_test::SdvEnv {
protected:
    void SetUp() override {
        SdvEnv::SetUp();
        writes.clear();
        send_timeouts.clear();
        for (TSL_PORT &p : test_ports) {
            InitializeCriticalSection(&p.cs_direct_text, 0);
            p.direct_text = {};
            p.direct_text.device = 0xFFFFFFFF;
            p.version = TSLV_4_0;
            p.buddy_logic_enable = FALSE;
            p.option = 0;
        }
        driver.ports = test_ports;
        driver.port_count = 2;
    }

    void bind(tsl_kind kind) {
        driver.kind = kind;
        tsl_output_driver_register(kind, &driver, record_write, record_send);
    }

    SDVIDX display(const char *name, WORD type, WORD id, const char *text, WORD section = 1) {
        char key[16];
        std::snprintf(key, sizeof key, "01%03u%s", id, name);
        SDVIDX index = make_device(name, key, type, 0, section);
        statdev_lockw sdv(index);
        sdv->id = id;
        std::strncpy(sdv->text[1], text, STATDEV_TEXT_SIZE - 1);
        statdev_info_dw_set(index, 3, 0xFFFFFFFF);
        statdev_info_dw_set(index, 4, 0xFFFFFFFF);
        return index;
    }

    static void pair(SDVIDX a, SDVIDX b, WORD dword) {
        statdev_info_dw_set(a, dword, b);
        statdev_info_dw_set(b, dword, a);
    }

    TSL_DRIVER driver{};
};

TEST_F(TslOutput, UdpFiveSendsThePacketOfTheRenderedText) {
    bind(tsl_kind::udp5);
    SDVIDX cam = display("CAM1", SD_KOQ_TSL5U, 5, "AC(1)AC(2)AC(3)CAM 1", 2);
    EXPECT_EQ(koqtsl5u_message_output(0, cam, FALSE), 0u);
    const Bytes want = {0x0F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x00, 0xE7,
                        0x00, 0x05, 0x00, 0x43, 0x41, 0x4D, 0x20, 0x31};
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0], want);
    EXPECT_EQ(send_timeouts, std::vector<WORD>{250});

    // clear writes the empty frame; an index beyond the render limit writes nothing but still
    // reaches the send step.
    writes.clear();
    koqtsl5u_message_output(0, cam, TRUE);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0], (Bytes{0x0A, 0, 0, 0, 0, 0, 0x05, 0, 0xC0, 0, 0, 0}));
    SDVIDX far = display("FAR", SD_KOQ_TSL5U, MAX_KOQ_ID + 1, "X");
    writes.clear();
    koqtsl5u_message_output(0, far, FALSE);
    EXPECT_TRUE(writes.empty());
    EXPECT_EQ(send_timeouts.size(), 3u);
}

TEST_F(TslOutput, VersionAndPairingFollowThePortAndTheDriver) {
    struct Case {
        tsl_kind kind;
        BOOL pairing_on;
        bool want_paired;
    };
    const Case cases[] = {
        {tsl_kind::udp, FALSE, true}, // the UDP driver pairs whatever was recorded
        {tsl_kind::tcp_server, FALSE, false},
        {tsl_kind::tcp_server, TRUE, true},
        {tsl_kind::serial, TRUE, true},
    };
    SDVIDX left = display("LEFT", SD_KOQ_TSLU, 3, "AC(1)LEFTSIDE", 1);
    SDVIDX right = display("RIGHT", SD_KOQ_TSLU, 3, "AC(2)RIGHTSIDE", 2);
    pair(left, right, 3);
    for (const Case &c : cases) {
        bind(c.kind);
        test_ports[0].buddy_logic_enable = c.pairing_on;
        test_ports[0].version = TSLV_4_0;
        writes.clear();
        switch (c.kind) {
        case tsl_kind::udp:
            koqtslu_message_output(0, right, FALSE);
            break;
        case tsl_kind::tcp_server:
            koqtsls_message_output(0, right, FALSE);
            break;
        default:
            koqtsla_message_output(0, right, FALSE);
            break;
        }
        ASSERT_EQ(writes.size(), 1u);
        const Bytes &f = writes[0];
        ASSERT_EQ(f.size(), 22u);
        std::string text(f.begin() + 2, f.begin() + 18);
        if (c.want_paired) {
            EXPECT_EQ(text, "LEFTSIDERIGHTSID");
            EXPECT_EQ(f[20], 0x04);
            EXPECT_EQ(f[21], 0x08);
        } else {
            EXPECT_EQ(text, "RIGHTSIDE       ");
            EXPECT_EQ(f[20], 0x00);
            EXPECT_EQ(f[21], 0x08);
        }
    }
    test_ports[0].version = TSLV_3_1;
    writes.clear();
    koqtsls_message_output(0, left, FALSE);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].size(), 18u);
}

TEST_F(TslOutput, DirectTextOwnsThePortUntilReleased) {
    bind(tsl_kind::serial31);
    SDVIDX one = display("D1", SD_KOQ_TSL, 1, "AC(5)ONE");
    SDVIDX two = display("D2", SD_KOQ_TSL, 2, "TWO");
    EXPECT_EQ(tsl_message_output(0, one, FALSE, FALSE), 18);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0][0], 0x81);
    EXPECT_EQ(writes[0][1], 0x35);

    // Display 2 takes the direct text over (start set): its first character is dropped.
    DIRECT_TEXT_CTL &dt = test_ports[0].direct_text;
    std::strcpy(dt.text, "xHELLO");
    dt.put = 6;
    dt.start = TRUE;
    dt.device = two;
    writes.clear();
    EXPECT_EQ(tsl_message_output(0, one, FALSE, FALSE), 0);
    EXPECT_TRUE(writes.empty()) << "another display's output while the text is owned";
    tsl_message_output(0, two, FALSE, FALSE);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(std::string(writes[0].begin() + 2, writes[0].begin() + 7), "HELLO");
    EXPECT_EQ(writes[0][1], 0x30);

    // Released: the next output of the owner clears the text, then every display renders again.
    dt.stop = TRUE;
    writes.clear();
    tsl_message_output(0, two, FALSE, FALSE);
    EXPECT_TRUE(writes.empty());
    EXPECT_EQ(dt.device, 0xFFFFFFFFu);
    EXPECT_EQ(dt.put, 0);
    tsl_message_output(0, one, FALSE, FALSE);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(std::string(writes[0].begin() + 2, writes[0].begin() + 5), "ONE");

    // The 3.1 serial driver writes nothing above address 126.
    SDVIDX high = display("D127", SD_KOQ_TSL, 127, "X");
    writes.clear();
    EXPECT_EQ(tsl_message_output(0, high, FALSE, FALSE), 0);
    EXPECT_TRUE(writes.empty());
}

TEST_F(TslOutput, CentringDiffersBetweenTheSerialEncoders) {
    SDVIDX cam = display("CAM", SD_KOQ_TSL, 3, "AJ(1)CAM 1");
    const std::string cam1 = "CAM 1";
    bind(tsl_kind::serial31);
    tsl_message_output(0, cam, FALSE, FALSE);
    bind(tsl_kind::serial);
    koqtsla_message_output(0, cam, FALSE);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(std::string(writes[0].begin() + 2, writes[0].begin() + 18),
              std::string(6, ' ') + cam1 + std::string(5, ' '));
    EXPECT_EQ(std::string(writes[1].begin() + 2, writes[1].begin() + 18),
              std::string(5, ' ') + cam1 + std::string(6, ' '));
}

TEST_F(TslOutput, TcpClientsEncodeForTheirPort) {
    bind(tsl_kind::tcp5_client);
    SDVIDX cam = display("C5", SD_KOQ_TSL5C, 254, "A");
    test_ports[1].option = TSL5_USE_WRAPPER;
    koqtsl5c_message_output(1, cam, FALSE, FALSE);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0], (Bytes{0xFE, 0x02, 0x0B, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFE, 0xFE, 0x00,
                                0xC0, 0x00, 0x01, 0x00, 0x41}));
    EXPECT_EQ(send_timeouts, std::vector<WORD>{1000});

    bind(tsl_kind::tcp_client);
    SDVIDX c = display("C3", SD_KOQ_TSLC, 127, "X");
    writes.clear();
    koqtslc_message_output(0, c, FALSE, FALSE);
    EXPECT_TRUE(writes.empty()) << "address 127 has no 3.1/4.0 frame";
    EXPECT_EQ(send_timeouts.size(), 2u);
}

TEST_F(TslOutput, HostileTextsThroughEveryOutput) {
    struct Kind {
        tsl_kind kind;
        WORD type;
    };
    const Kind kinds[] = {{tsl_kind::serial31, SD_KOQ_TSL},     {tsl_kind::serial, SD_KOQ_TSLA},
                          {tsl_kind::tcp_server, SD_KOQ_TSLS},  {tsl_kind::udp, SD_KOQ_TSLU},
                          {tsl_kind::udp5, SD_KOQ_TSL5U},       {tsl_kind::tcp_client, SD_KOQ_TSLC},
                          {tsl_kind::tcp5_client, SD_KOQ_TSL5C}};
    std::vector<std::string> texts = zeb_test::tsl_hostile_texts();
    int n = 0;
    size_t bound = 0; // every kind bound so far writes one frame per call of its output
    for (const Kind &k : kinds) {
        bind(k.kind);
        bound++;
        test_ports[0].buddy_logic_enable = TRUE;
        test_ports[0].option = TSL5_USE_WRAPPER;
        for (const std::string &text : texts) {
            std::string name = "H" + std::to_string(n++);
            SDVIDX a = display(name.c_str(), k.type, 100, text.c_str(), 2);
            SDVIDX b = display((name + "P").c_str(), k.type, 100, texts[0].c_str(), 1);
            pair(a, b, 3);
            pair(a, b, 4);
            writes.clear();
            tsl_message_output(0, a, FALSE, FALSE);
            koqtsla_message_output(0, a, FALSE);
            koqtslc_message_output(0, a, FALSE, FALSE);
            koqtsl5c_message_output(0, a, FALSE, FALSE);
            koqtsls_message_output(0, a, FALSE);
            koqtslu_message_output(0, a, FALSE);
            koqtsl5u_message_output(0, a, FALSE);
            ASSERT_EQ(writes.size(), bound) << name;
            for (const Bytes &frame : writes)
                EXPECT_LE(frame.size(), TSL5_WRAPPED_MAX);
        }
    }
}

TEST_F(TslOutput, AnEngineDriverOutputsThroughItsBinding) {
    tsl_output_bind(koqtsl5u_driver, record_write, record_send);
    SDVIDX cam = display("CAM1", SD_KOQ_TSL5U, 300, "AC(2)CAM");
    EXPECT_TRUE(tsl_output(koqtsl5u_driver, 0, cam));
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0], (Bytes{0x0D, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2C, 0x01, 0xC8, 0x00, 0x03,
                                0x00, 'C', 'A', 'M'}));
}

} // namespace
