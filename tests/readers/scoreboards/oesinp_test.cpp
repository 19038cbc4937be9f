// The OES scoreboard reader: the receiver's 7-bit sum and length limit, field decoding of the
// bit 7 flags, the tables a message uses under each layout, layout detection, and frames from
// the far end of a pty.
#include <numeric>
#include <string>
#include <vector>

#include "comm/serial/async.h"
#include "readers/reader_env.h"
#include "readers/scoreboards/oesinp.h"
#include "support/pty.h"

using namespace zeb_test;

namespace {

// STX, the id, the data, the checksum (written out from the layout: the low 7 bits of the sum
// with STX, 0x20 added to 0x1F and below), CR.
std::string oes_frame(char id, const std::string &data, int bad = 0) {
    unsigned sum = 0x02 + static_cast<BYTE>(id);
    for (char c : data)
        sum += static_cast<BYTE>(c);
    sum &= 0x7F;
    if (sum <= 0x1F)
        sum += 0x20;
    return std::string("\x02") + id + data + static_cast<char>(sum + bad) + "\r";
}

std::string hi(char c) {
    return std::string(1, static_cast<char>(static_cast<BYTE>(c) | 0x80));
}

class Oes : public ReaderEnv {
protected:
    static constexpr LPORT PORT = 3;

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_output_control());
        ASSERT_TRUE(oesinp_register());
        ASSERT_TRUE(oesinp_init());
        char path[256] = "";
        ASSERT_TRUE(comasync_port_path(PORT, path, sizeof path));
        ASSERT_TRUE(pty_.open_at("", path));
        sb_ = make_router("OS");
        forget_output();
    }
    void TearDown() override {
        for (auto &[port, router] : bound_)
            oesinp_remove(port, router, TRUE);
        RouterEnv::TearDown();
    }
    MEMIDX make_router(const char *name, LPORT port = PORT) {
        MEMIDX r = router(name);
        {
            router_lock lock;
            ROUTER *rec = router_record(r);
            rec->model = RM_OESINP;
            rec->flags = (rec->flags & ~RF_IMPLICIT) | RF_EXPLICIT;
        }
        router_register(get_physical_port(RM_OESINP, port), r, TRUE, oesinp_init_fnc);
        return r;
    }
    bool setup(MEMIDX r, LPORT port = PORT) {
        bound_.push_back({port, r});
        return oesinp_setup(port, 0, 0, 0, 0, "", RM_OESINP, r, TRUE);
    }
    std::string label(const std::string &input) {
        MEMIDX i = get_router_input_index(sb_, input.c_str(), NT_SECONDARY);
        if (i == NULL_MEMIDX)
            return "?";
        router_lock lock;
        return router_input_record(i)->long_name;
    }
    OESINP_PORT record(WORD feed, BOOL automatic = FALSE) {
        OESINP_PORT p{};
        oesinp_port_clear(&p, 0);
        p.logical_port = PORT;
        p.router_index = sb_;
        p.feed_type = feed;
        p.automatic = automatic;
        p.iplist_handle = router_input_list_register(sb_);
        return p;
    }
    static int handed(OESINP_PORT *p, const std::string &bytes) {
        int n = 0;
        for (char c : bytes)
            n += oesinp_rx_byte(p, static_cast<BYTE>(c));
        return n;
    }
    std::string decode(DWORD attributes, const std::string &bytes) {
        OESINP_PORT p = record(OESFT_TEST);
        char text[20];
        WORD n = oesinp_field_decode(&p, attributes, reinterpret_cast<const BYTE *>(bytes.data()),
                                     static_cast<WORD>(bytes.size()), text, sizeof text);
        return std::string(text, n);
    }

    PtyPair pty_;
    MEMIDX sb_ = NULL_MEMIDX;
    std::vector<std::pair<LPORT, MEMIDX>> bound_;
};

// The sum of STX, id and data in 7 bits; another checksum byte drops the frame with a trace;
// 120 bytes from the id to the checksum are taken, 121 are not.
TEST_F(Oes, FramesAreCheckedByTheirSumAndLength) {
    OESINP_PORT p = record(OESFT_BASKETBALL);
    EXPECT_EQ(handed(&p, std::string("\x02t12Y\r")), 1);
    EXPECT_EQ(handed(&p, std::string("\x02t12Z\r")), 0);
    EXPECT_TRUE(said("oes: cs2 bad checksum"));
    // A sum of 0x1F or less goes out 0x20 higher.
    const BYTE low[] = {0x10, 0x0C};
    EXPECT_EQ(oesinp_checksum(low, 2), 0x1E + 0x20);
    p._rx_get = p._rx_put2;
    EXPECT_EQ(handed(&p, oes_frame('t', std::string(118, '1'))), 1);
    EXPECT_EQ(p._rx_buf[p._rx_put2].length, 119);
    EXPECT_EQ(handed(&p, oes_frame('t', std::string(119, '1'))), 0);
    // A frame cut by a new STX is withdrawn; the next one is handed over alone.
    DWORD before = p._rx_put2;
    EXPECT_EQ(handed(&p, std::string("\x02t12") + oes_frame('t', "34")), 1);
    EXPECT_EQ(p._rx_put2, (before + 1) % OESINP_RX_SLOTS);
}

// Bit 7 flags and separators of the field kinds.
TEST_F(Oes, FieldBytesDecodeByTheirAttributes) {
    struct Case {
        DWORD attributes;
        std::string bytes, text;
    } cases[] = {
        {0, "1:2", "1 2"},
        {FT_SCORE, hi('2') + "5", "125"},
        {FT_SCORE, "25", "25"},
        {FT_SHOTS_H, hi('1') + hi('2'), "12:3"},
        {FT_SHOTS_G, "1" + hi('2'), "12:1"},
        {FT_TOL, hi('3'), "3+"},
        {FT_TOL, "3", "3 "},
        {FT_POSSESSION_H, "\xB8", "p"},
        {FT_POSSESSION_G, "\xB8", "P"},
        {FT_POSSESSION_H, "8", ""},
        {FT_MINUTES | FT_STOPPAGE, hi('1') + "2", "*12"},
        {FT_SHOTCLOCK, hi('5') + "3", "5.3"},
        {FT_SHOTCLOCK, "53", "53"},
        {FT_OUTPUTS, "\x05", "G P "},
        {FT_VALUES_BSK, "\x0E", ".B3"},
        {FT_VALUES_WRE, "\x01", "R."},
        {FT_VALUES_VOL, "\x01", "P"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(decode(c.attributes, c.bytes), c.text) << std::hex << c.attributes;
    // Minutes with bit 7 on the second digit make the seconds' separator a colon.
    OESINP_PORT p = record(OESFT_BASKETBALL);
    char text[20];
    std::string minutes = "1" + hi('2'), seconds = hi('3') + "4";
    oesinp_field_decode(&p, FT_MINUTES | FT_STOPPAGE,
                        reinterpret_cast<const BYTE *>(minutes.data()), 2, text, sizeof text);
    EXPECT_STREQ(text, "12");
    oesinp_field_decode(&p, FT_SECONDS, reinterpret_cast<const BYTE *>(seconds.data()), 2, text,
                        sizeof text);
    EXPECT_STREQ(text, ":34");
    p.colon_upper = FALSE;
    oesinp_field_decode(&p, FT_SECONDS, reinterpret_cast<const BYTE *>(seconds.data()), 2, text,
                        sizeof text);
    EXPECT_STREQ(text, ".34");
}

// The widths of each table add up to its message length.
TEST_F(Oes, TableWidthsAddUpToTheirMessageLengths) {
    std::vector<const OESINP_TABLE *> tables = {&oesinp_player_stats_basketball,
                                                &oesinp_player_stats_volleyball, &oesinp_team_name};
    for (const OESINP_FEED &f : oesinp_feeds)
        if (f.table)
            tables.push_back(f.table);
    EXPECT_EQ(tables.size(), 14u);
    for (const OESINP_TABLE *t : tables) {
        WORD sum = std::accumulate(t->fields.begin(), t->fields.end(), WORD{0},
                                   [](WORD s, const OESINP_FIELD &f) { return s + f.width; });
        EXPECT_EQ(sum, t->length) << t->fields[0].number_name;
    }
    EXPECT_EQ(get_field_width(OESFT_FOOTBALL, 't', 0, 'b', 0), 0);
    EXPECT_EQ(get_field_width(OESFT_TEST, 'q', 0, 'b', 0), 2);
    EXPECT_STREQ(get_field_name(OESFT_HOCKEY, 'g', 0, 'n', 0, 2), "TN_1");
    EXPECT_EQ(get_field_width(OESFT_HOCKEY, 'g', 0, 'n', 1), 0);
    EXPECT_EQ(get_field_attributes(OESFT_HOCKEY, 24), FT_OUTPUTS);
}

// A basketball port's first "s" message decodes nothing; later ones are player statistics.
// A test port decodes any message by the test table.
TEST_F(Oes, MessagesUseTheTableOfTheirLayout) {
    OESINP_PORT p = record(OESFT_BASKETBALL);
    std::string stats = "H1"
                        "07"
                        "4"
                        "22";
    ASSERT_EQ(handed(&p, oes_frame('s', stats)), 1);
    oesinp_rx_message_process(&p);
    EXPECT_EQ(label("PSB_PN"), "?");
    ASSERT_EQ(handed(&p, oes_frame('s', stats)), 1);
    oesinp_rx_message_process(&p);
    EXPECT_EQ(label("PSB_PN"), "07");
    EXPECT_EQ(label("PSB_6"), "22");
    ASSERT_EQ(handed(&p, oes_frame('f', std::string(21, '5'))), 1);
    oesinp_rx_message_process(&p);
    EXPECT_EQ(label("F_2"), "?");
    OESINP_PORT t = record(OESFT_TEST);
    ASSERT_EQ(handed(&t, oes_frame('q', "0930"
                                        "\x03"
                                        "12" +
                                            std::string(15, '0'))),
              1);
    oesinp_rx_message_process(&t);
    EXPECT_EQ(label("X_MIN"), "09");
    EXPECT_EQ(label("X_OP"), "GS  ");
    EXPECT_EQ(label("X_5"), "12");
}

// A hockey port in automatic mode switches to tennis on a 41-byte "t" message with "::::" at
// data bytes 7 to 10, every label reset to "." first.
TEST_F(Oes, AutomaticModeDetectsTheLayout) {
    OESINP_PORT p = record(OESFT_HOCKEY, TRUE);
    std::string hockey = "1200"
                         "3"
                         "0102" +
                         std::string(32, '0');
    ASSERT_EQ(hockey.size(), 41u);
    ASSERT_EQ(handed(&p, oes_frame('t', hockey)), 1);
    oesinp_rx_message_process(&p);
    EXPECT_EQ(p.feed_type, OESFT_HOCKEY);
    EXPECT_EQ(label("H_P"), "3");
    std::string tennis = "000000"
                         "::::" +
                         std::string(31, '1');
    ASSERT_EQ(tennis.size(), 41u);
    ASSERT_EQ(handed(&p, oes_frame('t', tennis)), 1);
    oesinp_rx_message_process(&p);
    EXPECT_EQ(p.feed_type, OESFT_TENNIS);
    EXPECT_EQ(label("H_P"), ".");
    EXPECT_EQ(label("T_B7"), " ");
    EXPECT_EQ(label("T_P1G"), "11");
    // An unknown length keeps the layout.
    ASSERT_EQ(handed(&p, oes_frame('t', "123")), 1);
    oesinp_rx_message_process(&p);
    EXPECT_EQ(p.feed_type, OESFT_TENNIS);
}

// Over the line: a basketball port without variables decodes its "t" messages, shows "SPORT",
// and decodes no field of football messages; "SubType_OS" picks the layout.
TEST_F(Oes, APortDecodesItsLayoutFromTheLine) {
    ASSERT_TRUE(setup(sb_));
    std::string basketball = "1" + hi('2') + hi('3') + "4" + "2" + hi('2') + "5" + "07" + hi('3') +
                             "1" + "00" + "\x01" + "\x09" + "\x04" + hi('5') + "3" + "00" + "\x01";
    ASSERT_EQ(basketball.size(), 21u);
    ASSERT_TRUE(pty_.write(oes_frame('t', basketball)));
    ASSERT_TRUE(wait_until([&] { return label("B_O") == "G   "; }));
    EXPECT_EQ(label("B_GTM"), "12");
    EXPECT_EQ(label("B_GTS"), ":34");
    EXPECT_EQ(label("B_HS"), "125");
    EXPECT_EQ(label("B_HFTOL"), "3+");
    EXPECT_EQ(label("B_SCMS"), "5.3");
    EXPECT_EQ(label("B_HV"), "P.1");
    EXPECT_EQ(label("B_GV"), "..2");
    EXPECT_TRUE(wait_until([&] { return label("SPORT") == "Basketball"; }));
    ASSERT_TRUE(pty_.write(oes_frame('f', std::string(21, '9'))));
    ASSERT_TRUE(pty_.write(oes_frame('t', "00" + basketball.substr(2))));
    ASSERT_TRUE(wait_until([&] { return label("B_GTM") == "00"; }));
    EXPECT_EQ(label("F_2"), "?");
    set_variable(0, VARTYPE_PUBLIC, "SubType_OS", "Football");
    oesinp_device_attribute_check(oesinp_port_of(PORT));
    EXPECT_TRUE(wait_until([&] { return label("SPORT") == "Football"; }));
    set_variable(0, VARTYPE_PUBLIC, "SubType_OS", "Cricket");
    oesinp_device_attribute_check(oesinp_port_of(PORT));
    EXPECT_EQ(oesinp_port_of(PORT)->feed_type, OESFT_BASKETBALL);
    EXPECT_TRUE(oesinp_port_of(PORT)->automatic);
    for (const std::string &r : reports())
        EXPECT_EQ(r.find("FATAL"), std::string::npos) << r;
}

} // namespace
