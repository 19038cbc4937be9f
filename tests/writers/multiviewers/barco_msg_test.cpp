// The Barco wall's HYDRA packets: the exact getwall packet, source updates from evaluated texts
// (names, escaping, the three tallies), layout commands from the wall device's text, the
// naming rule of source devices and the module list of a getwall reply.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "router/router_env.h"
#include "writers/multiviewers/barco.h"

using namespace zeb_test;

namespace {

class BarcoMsg : public RouterEnv {};

std::string barco_source_update(const std::string &text, WORD size = BARCOSRC_STD_DISPLAY_SIZE,
                                const char *module = "M", const char *source = "S") {
    char out[2000];
    WORD n = barco_source_packet_format(module, source, text.c_str(), size, out, sizeof out);
    return std::string(out, n);
}

std::string barco_expected_update(const std::string &name, int colour, const char *module = "M",
                                  const char *source = "S") {
    std::string m = module, s = source;
    std::string tallies;
    for (int bit = 0; bit < 3; ++bit)
        tallies += "<TALLY ID=\"" + std::to_string(bit) + "\"><STATE>" +
                   std::to_string((colour >> bit) & 1) + "</STATE></TALLY>";
    return "<XML><PACKET MODULE=\"HYDRA\" VERSION=\"1.0\"><TRANSACTION SERIAL=\"1\" MODE=\"0\">"
           "<COMMAND ID=\"setsourcename\" SERIAL=\"0\"><MODULE ID=\"" +
           m + "\"><SOURCE ID=\"" + s + "\"><NAME>" + name +
           "</NAME></SOURCE></MODULE></COMMAND>"
           "<COMMAND ID=\"setsourcetally\" SERIAL=\"1\"><MODULE ID=\"" +
           m + "\"><SOURCE ID=\"" + s + "\">" + tallies +
           "</SOURCE></MODULE></COMMAND></TRANSACTION></PACKET></XML>\n";
}

TEST_F(BarcoMsg, CommandPacketsAreExact) {
    char out[500];
    WORD n = barco_command_packet_format("getwall", out, sizeof out);
    EXPECT_EQ(std::string(out, n),
              "<XML><PACKET MODULE=\"HYDRA\" VERSION=\"1.0\"><TRANSACTION SERIAL=\"1\" MODE=\"0\">"
              "<COMMAND ID=\"getwall\" SERIAL=\"1\"></COMMAND></TRANSACTION></PACKET></XML>\n");
    n = barco_close_packet_format(out, sizeof out);
    EXPECT_EQ(std::string(out, n), "<XML><PACKET MODULE=\"HYDRA\" VERSION=\"1.0\">"
                                   "<CLOSECONNECTION></CLOSECONNECTION></PACKET></XML>\n");
    // A buffer too small gives no packet at all, never a cut one.
    EXPECT_EQ(barco_command_packet_format("getwall", out, 100), 0);
    // Formatters below their minimum write nothing.
    EXPECT_EQ(barco_packet_format(FALSE, out, 43), 0);
    EXPECT_EQ(barco_packet_format(FALSE, out, 44), 42);
    EXPECT_EQ(barco_source_tally_format(out, 43, "0", 1), 0);
}

TEST_F(BarcoMsg, SourceUpdatesFromEvaluatedTexts) {
    struct Case {
        const char *text;
        const char *name; // as it appears escaped in NAME
        int colour;
    } cases[] = {
        {"CAM 1", "CAM 1", 0},
        {"CAM 1 AC(3)", "CAM 1 ", 3},
        {"AC(12x)", "x", 12},
        {"ac (5)", "", 5},
        {"AC( 5)", " ", 5},
        {"AJ(7)", "", 0},
        {"AJ(12)", "AJ(12)", 0},
        {"CAM AC(3", "CAM AC(3", 0},
        {"AC(1)AC(4)", "", 4},
        {"MAC (2)", "M", 2},
        {"BLACK", "BLACK", 0},
        {"AF(2)X", "X", 0},
        {"a<b\n\"c\"&d>", "a&#60;b&#10;&#34;c&#34;&#38;d&#62;", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(barco_source_update(c.text), barco_expected_update(c.name, c.colour));
    }
}

TEST_F(BarcoMsg, NamesAreCutToTheSizeBeforeEscaping) {
    EXPECT_EQ(barco_source_update("<<<<<<", 4), barco_expected_update("&#60;&#60;&#60;&#60;", 0));
    // A text past the name's room keeps what fits and reports it.
    std::string long_text(400, 'x');
    std::string packet = barco_source_update(long_text, 400);
    EXPECT_NE(packet.find("<NAME>" + std::string(299, 'x') + "</NAME>"), std::string::npos);
    bool warned = false;
    for (const std::string &r : reports())
        warned |= r.find("WARNING Parse error") != std::string::npos;
    EXPECT_TRUE(warned);
}

TEST_F(BarcoMsg, IdsAreEscapedInAttributes) {
    // A module or source id holding a quotation mark cannot end its attribute.
    EXPECT_EQ(barco_source_update("N", 60, "M\"1", "S<2"),
              barco_expected_update("N", 0, "M&#34;1", "S&#60;2"));
}

// The wall's modules and the layouts recorded for them, as the wall table holds them.
struct BarcoLayouts {
    char layouts[MAX_BARCO_MODULE][LAYOUT_NAMESIZE] = {};
    BARCO_LAYOUT_TABLE table = {};
    BarcoLayouts(std::vector<const char *> names) {
        for (size_t i = 0; i < MAX_BARCO_MODULE; ++i) {
            table.name[i] = i < names.size() ? names[i] : nullptr;
            table.layout_name[i] = layouts[i];
        }
    }
    std::string send(const char *text) {
        char out[2000];
        WORD n = barco_layout_packet_format(text, &table, out, sizeof out);
        return std::string(out, n);
    }
};

std::string barco_layout_packet(const std::string &blocks) {
    return "<XML><PACKET MODULE=\"HYDRA\" VERSION=\"1.0\"><TRANSACTION SERIAL=\"1\" MODE=\"0\">"
           "<COMMAND ID=\"loadlayoutandupdate\" SERIAL=\"0\">" +
           blocks + "</COMMAND></TRANSACTION></PACKET></XML>\n";
}

TEST_F(BarcoMsg, LayoutsLoadOnlyWhenAModulesLayoutChanges) {
    BarcoLayouts wall({"MOD1", "MOD2"});
    EXPECT_EQ(wall.send("MOD1=A"), ""); // the first layout is only recorded
    EXPECT_STREQ(wall.layouts[0], "A");
    EXPECT_EQ(wall.send("MOD1=B"),
              barco_layout_packet("<MODULE ID=\"MOD1\"><LAYOUT ID=\"B\"></LAYOUT></MODULE>"));
    EXPECT_EQ(wall.send("MOD1=B"), "");
    EXPECT_EQ(wall.send("MODX=C;MOD1=B"), ""); // an unknown module is ignored
    EXPECT_EQ(wall.send("MOD2=Q;MOD1=\"><X"),  // the layout cannot end its attribute
              barco_layout_packet(
                  "<MODULE ID=\"MOD1\"><LAYOUT ID=\"&#34;&#62;&#60;X\"></LAYOUT></MODULE>"));
    EXPECT_STREQ(wall.layouts[1], "Q");
}

TEST_F(BarcoMsg, AnEmptyLayoutIsNoLayout) {
    BarcoLayouts wall({"MOD1", "MOD2"});
    wall.send("MOD1=A;MOD2=W");
    EXPECT_EQ(wall.send("MOD1=;MOD2=X"),
              barco_layout_packet("<MODULE ID=\"MOD2\"><LAYOUT ID=\"X\"></LAYOUT></MODULE>"));
    EXPECT_STREQ(wall.layouts[0], "A");
    EXPECT_STREQ(wall.layouts[1], "X");
    // Module names compare whole.
    EXPECT_EQ(wall.send("MOD=Z;MOD10=Z"), "");
    EXPECT_STREQ(wall.layouts[0], "A");
}

TEST_F(BarcoMsg, SourceNamesSplit) {
    struct Case {
        const char *name;
        bool ok;
        const char *wall, *module, *source;
    } cases[] = {
        {"STUDIO1::MOD1.SRC3", true, "STUDIO1", "MOD1", "SRC3"},
        {"MOD1-3", true, "", "MOD1", "3"},
        {"WALL 2::MODULE A-CAM 1", true, "WALL 2", "MODULE A-CAM", "1"},
        {"W::M.S.T", true, "W", "M.S", "T"},
        {"MOD1", false, "", "", ""},
        {"MOD:3", true, "", "MOD", "MOD3"},
        {"WALL1::MOD1.1", true, "WALL1", "MOD1", "1"},
        {"W::.1", false, "", "", ""},
        {"W::M.", false, "", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        char wall[40] = "?", module[40] = "?", source[40] = "?";
        ASSERT_EQ(barco_name_split(c.name, wall, module, source, 40) == TRUE, c.ok);
        if (!c.ok)
            continue;
        EXPECT_STREQ(wall, c.wall);
        EXPECT_STREQ(module, c.module);
        EXPECT_STREQ(source, c.source);
    }
    char wall[8], module[8], source[8];
    EXPECT_FALSE(barco_name_split("W::MODULE12.3", wall, module, source, 8)); // a part too long
}

std::string barco_getwall_reply(const std::string &modules) {
    return "<XML><PACKET MODULE=\"HYDRA\" VERSION=\"1.0\"><TRANSACTIONRESULT SERIAL=\"1\" "
           "MODE=\"0\"><COMMANDRESULT SERIAL=\"1\" ERROR=\"0\"><WALL ID=\"W\">" +
           modules + "</WALL></COMMANDRESULT></TRANSACTIONRESULT></PACKET></XML>";
}

TEST_F(BarcoMsg, ModuleListOfAGetwallReply) {
    BARCO_MODULE_ENTRY e[MAX_BARCO_MODULE];
    WORD count = 0, listed = 0;
    std::string reply = barco_getwall_reply(
        "<MODULE ID=\"MOD1\" ADDRESS=\"127.0.0.22\"></MODULE>junk<OTHER/>"
        "<MODULE ID=\"NOADDR\"></MODULE><MODULE ID=\"MOD2\" ADDRESS=\"10.0.1.20\"/>");
    ASSERT_TRUE(
        barco_module_list_read(reply.data(), reply.size(), e, MAX_BARCO_MODULE, &count, &listed));
    ASSERT_EQ(count, 2);
    EXPECT_STREQ(e[0].id, "MOD1");
    EXPECT_STREQ(e[0].address, "127.0.0.22");
    EXPECT_EQ(e[0].ipaddress, 0x7F000016u);
    EXPECT_STREQ(e[1].id, "MOD2");
    EXPECT_EQ(e[1].ipaddress, 0x0A000114u);

    // A list far past 239 characters is read whole; entries past the table are counted.
    std::string many;
    for (int i = 0; i < 17; ++i)
        many += "<MODULE ID=\"MODULE_NUMBER_" + std::to_string(i) + "\" ADDRESS=\"10.0.0." +
                std::to_string(i + 1) + "\"></MODULE>";
    reply = barco_getwall_reply(many);
    ASSERT_GT(reply.size(), 1000u);
    ASSERT_TRUE(
        barco_module_list_read(reply.data(), reply.size(), e, MAX_BARCO_MODULE, &count, &listed));
    EXPECT_EQ(count, 16);
    EXPECT_EQ(listed, 17);
    EXPECT_STREQ(e[15].id, "MODULE_NUMBER_15");

    // No module list: no TRANSACTIONRESULT, another element first, a broken reply.
    for (std::string bad :
         {std::string("<XML><PACKET><TRANSACTION/></PACKET></XML>"),
          std::string("<XML><PACKET><TRANSACTIONRESULT><OTHER/><COMMANDRESULT><WALL>"
                      "<MODULE ID=\"A\" ADDRESS=\"1.2.3.4\"/></WALL></COMMANDRESULT>"
                      "</TRANSACTIONRESULT></PACKET></XML>"),
          reply.substr(0, reply.size() / 2)}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(
            barco_module_list_read(bad.data(), bad.size(), e, MAX_BARCO_MODULE, &count, &listed));
        EXPECT_EQ(count, 0);
    }
}

} // namespace
