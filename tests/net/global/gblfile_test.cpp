// The global network definition file read with recording handlers: what each line form defines,
// the settings and their zero rules, comments and lines before the first section, and that a
// line in error is reported and skipped while the rest of the file is read.
#include "net/global/gblfile.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "cfg/cfg_env.h"
#include "cfg/cfgbuf.h"
#include "console/console.h"
#include "support/runtime.h"

using namespace zeb_test;

namespace {

std::vector<std::string> calls;

template <char const *Name> void record(WORD line, char *str1, char *, DWORD p1, DWORD p2, DWORD) {
    char text[96];
    snprintf(text, sizeof text, "%s %u %s %08lx %08lx", Name, line, str1 ? str1 : "-",
             static_cast<unsigned long>(p1), static_cast<unsigned long>(p2));
    calls.emplace_back(text);
}
constexpr char GBL[] = "gbl", WAQ[] = "waq", SET[] = "set", PARTNER[] = "partner",
               CLIENTS[] = "clients";

class GblFile : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = start_cfg();
        calls.clear();
        ndfhdl_info[1].fnc[0] = record<GBL>;
        ndfhdl_info[1].fnc[1] = record<WAQ>;
        ndfhdl_info[2].fnc[0] = record<SET>;
        ndfhdl_direct = {[]() -> BOOL {
                             calls.emplace_back("setup");
                             return TRUE;
                         },
                         record<PARTNER>, record<CLIENTS>};
        network_info = {};
    }
    void write(const std::string &text) { std::ofstream(root_ + "/root/ZEBSYS/GNDF.TXT") << text; }
    // Reads the file; the screen output.
    std::string run() {
        return output_of([] { EXPECT_TRUE(ndfhdl_execute()); });
    }
    std::string root_;
};

TEST_F(GblFile, MissingFileDefinesNothing) {
    std::remove((root_ + "/root/ZEBSYS/GNDF.TXT").c_str());
    EXPECT_NE(run().find("GNDF not found "), std::string::npos);
    EXPECT_TRUE(calls.empty());
}

// The addresses of the units section are the units the global network takes connections from,
// as the file was last read; an address with a letter of no meaning names none.
TEST_F(GblFile, UnitsNamedAreTheAddressesOfTheUnitsSection) {
    write("--\n--\n192.0.2.21\n192.0.2.22;G\n192.0.2.23;t\n192.0.2.24,192.0.2.25,SERVERS\n"
          "192.0.2.26,192.0.2.27,CLIENTS\n192.0.2.28;x\n");
    run();
    for (DWORD last = 21; last <= 27; last++)
        EXPECT_TRUE(ndfhdl_unit_named(0xC0000200 | last)) << last;
    EXPECT_FALSE(ndfhdl_unit_named(0xC000021C));
    EXPECT_FALSE(ndfhdl_unit_named(0xC000021D));
    write("--\n--\n192.0.2.22;G\n");
    run();
    EXPECT_FALSE(ndfhdl_unit_named(0xC0000215));
    EXPECT_TRUE(ndfhdl_unit_named(0xC0000216));
    std::remove((root_ + "/root/ZEBSYS/GNDF.TXT").c_str());
    run();
    EXPECT_FALSE(ndfhdl_unit_named(0xC0000216));
}

TEST_F(GblFile, LineFormsOfTheUnitsSection) {
    struct {
        const char *line;
        std::vector<std::string> want;
    } cases[] = {
        {"server only and the rest", {"setup"}},
        {"SERVER ONLY", {"setup"}},
        {"192.0.2.21;x", {}},
        {"192.0.2.21;t", {"waq 0 - c0000215 00000000"}},
        {"192.0.2.21;G", {"gbl 0 - c0000215 00000000"}},
        {"192.0.2.21", {"gbl 0 - c0000215 00000000", "waq 1 - c0000215 00000000"}},
        {"  192.0.2.21", {"gbl 0 - c0000215 00000000", "waq 1 - c0000215 00000000"}},
        {"192.0.2.31,192.0.2.32,CLIENTS", {"clients 0 - c000021f c0000220"}},
        {"192.0.2.41,192.0.2.42,SERVERS", {"partner 0 - c0000229 c000022a"}},
        {"192.0.2.41,0.0.0.0,SERVERS", {}},
        {"; a comment", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        calls.clear();
        write(std::string("-- servers\n-- units\n") + c.line + "\n");
        std::string out = run();
        EXPECT_EQ(calls, c.want);
        EXPECT_EQ(out.find("syntax error"), std::string::npos) << out;
    }
}

// A line in error is reported with its section and skipped; every other line is still read.
TEST_F(GblFile, BadLinesAreSkippedAndTheRestIsRead) {
    write("300.1.1.1 before the sections is never checked\n"
          "-- servers\n"
          "fs1=192.0.2.9\n"
          "-- units\n"
          "300.1.1.1\n"
          " ; indented\n"
          "1234.0.2.1\n"
          "192.0.2.21;G\n"
          "192.0.2.31,192.0.2.32,BOTH\n"
          "-- settings\n"
          "LogFileRenameChar=\x01\n"
          "Nonsense=1\n"
          "LogFileSize=0\n");
    std::string out = run();
    for (const char *bad : {"300.1.1.1: syntax error in section 1", " ; indented: syntax error",
                            "1234.0.2.1: syntax error in section 1",
                            "192.0.2.31,192.0.2.32,BOTH: syntax error in section 1",
                            "LogFileRenameChar=", "Nonsense=1: syntax error in section 2"})
        EXPECT_NE(out.find(std::string("NetDefFile error: ") + bad), std::string::npos)
            << bad << "\n"
            << out;
    EXPECT_EQ(out.find("before the sections"), std::string::npos);
    EXPECT_EQ(calls,
              (std::vector<std::string>{"gbl 0 - c0000215 00000000", "set 4 - 000003e8 00000000"}));
    EXPECT_EQ(network_info.LogFileSize, 1000u);
}

TEST_F(GblFile, SettingsAndTheirZeroRules) {
    waq_message_default_priority = 128;
    write("--\n--\n--\n"
          "ZebName=Studio-12345678901234567\n"
          "Diagnostic=1\n"
          "WaqnetAutoSetup=ON\n"
          "LogFileSize=0\n"
          "MinGCFSize=0\n"
          "LogFileDuration=0\n"
          "LogCheckTime=7\n"
          "WaqDefaultPriority=200\n"
          "LogFileRenameChar=_\n");
    std::string out = run();
    EXPECT_EQ(out.find("syntax error"), std::string::npos) << out;
    EXPECT_STREQ(network_info.ZebName, "Studio-1234567890123");
    EXPECT_FALSE(network_info.DiagnosticEnable);
    EXPECT_TRUE(network_info.WaqnetAutoSetup);
    EXPECT_EQ(network_info.LogFileSize, 1000u);
    EXPECT_EQ(network_info.MinGCFSize, 250000u);
    EXPECT_EQ(network_info.LogFileDuration, 10u);
    EXPECT_EQ(network_info.LogCheckTime, 7u);
    EXPECT_EQ(waq_message_default_priority, 200);
    EXPECT_EQ(network_info.LogFileRenChar, '_');
    EXPECT_EQ(calls[1], "set 1 - 00000000 00000000"); // Diagnostic: only "on" is on
    EXPECT_EQ(calls[2], "set 10 - 00000001 00000000");
    write("--\n--\n--\nDiagnostic=On\n");
    run();
    EXPECT_TRUE(network_info.DiagnosticEnable);
}

// Read again after an edit, the new definitions come out as well (the network ignores repeats).
TEST_F(GblFile, EditedFileAddsItsNewDefinitions) {
    write("--\n--\n192.0.2.22;g\n");
    run();
    write("--\n--\n192.0.2.22;g\n192.0.2.23;g\n");
    run();
    EXPECT_EQ(calls,
              (std::vector<std::string>{"gbl 0 - c0000216 00000000", "gbl 0 - c0000216 00000000",
                                        "gbl 1 - c0000217 00000000"}));
}

} // namespace
