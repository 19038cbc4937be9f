// The identity file "ZEB.ID" (exact bytes, damaged and empty files made by the outside writer,
// a failed write) and the deletions of the unit's file groups.
#include "cfg/identity.h"

#include <filesystem>
#include <set>
#include <string>

#include "cfg/cfg_env.h"
#include "cfg/zebstate.h"
#include "util/strings.h"

using namespace zeb_test;
namespace fs = std::filesystem;

namespace {

std::string hex_of(const std::string &data) {
    std::string hex;
    char b[4];
    for (unsigned char c : data) {
        snprintf(b, sizeof b, "%s%02x", hex.empty() ? "" : " ", c);
        hex += b;
    }
    return hex;
}

std::string read_id(WORD size = 16) {
    char id[16] = "unchanged";
    cfg_read_local_id(id, size);
    return id;
}

TEST(LocalId, MissingFileGivesTheDefault) {
    start_cfg();
    capture();
    EXPECT_EQ(read_id(), "ID1");
    EXPECT_NE(captured().find("\nUsing default local ID (No file)"), std::string::npos);
}

TEST(LocalId, WrittenFileHasTheExactLayoutAndReadsBack) {
    start_cfg();
    char id[4] = {'I', 'D', get_faux_hex_char(12), 0};
    ASSERT_STREQ(id, "IDC");
    ASSERT_TRUE(cfg_write_local_id(id));
    EXPECT_EQ(hex_of(get_file(cfg_path("ZEB.ID"))),
              "51 52 41 49 00 00 00 00 01 00 01 00 00 00 10 0f 01 00 ff ff ff ff 03 00 a3 27 29 "
              "7b 49 44 43");
    EXPECT_TRUE(has_line(cfg_dump("ZEB.ID", "AI"), "slot 0", "IDC"));
    capture();
    EXPECT_EQ(read_id(), "IDC");
    EXPECT_NE(captured().find("\nReading local ID from file"), std::string::npos);
    EXPECT_EQ(read_id(4), "IDC"); // a 4-byte buffer holds all three

    // A longer message is stored cut to the 3-byte slot; nothing is left of the temporary file.
    ASSERT_TRUE(cfg_write_local_id("IDzX"));
    EXPECT_EQ(read_id(), "IDz");
    EXPECT_EQ(get_file(cfg_path("ZEB.ID")).size(), 31u);
    EXPECT_FALSE(fs::exists(cfg_path("ZEB.ID") + ".new"));
}

TEST(LocalId, DamagedOrEmptyFilesGiveTheDefault) {
    start_cfg();
    struct {
        const char *slot;     // the outside writer's slot
        const char *lines[2]; // debug lines expected
        bool warning;         // ERR_WARNING "ZEB.ID"
    } cases[] = {
        {"t:IDC", {"\nrecord_header_crc ", "\nmsg_crc "}, true},
        {"h:IDC", {"\nrecord_header_crc ", "\nUsing default local ID (bad ID file)"}, true},
        {"f:00", {"\nUsing default local ID (no ID in file)", ""}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.slot);
        cfg_write("ZEB.ID", "AI", c.slot);
        capture();
        EXPECT_EQ(read_id(), "ID1");
        std::string out = captured();
        for (const char *line : c.lines)
            EXPECT_NE(out.find(line), std::string::npos) << line << " in " << out;
        EXPECT_EQ(has_line(out, "WARNING", "ZEB.ID"), c.warning) << out;
    }
    // The text CRC lines name the stored and the computed value.
    cfg_write("ZEB.ID", "AI", "t:IDC");
    capture();
    read_id();
    std::string out = captured();
    EXPECT_TRUE(has_line(out, "msg_crc", "should be 27a3")) << out;
}

TEST(LocalIdDeathTest, BufferOfThreeIsAnInternalError) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            start_cfg();
            char id[3];
            cfg_read_local_id(id, sizeof id);
        },
        testing::ExitedWithCode(2), "");
}

TEST(LocalId, FailedWriteIsReportedAndKeepsTheOldIdentity) {
    start_cfg();
    ASSERT_TRUE(cfg_write_local_id("IDC"));
    fs::create_directories(cfg_path("ZEB.ID") + ".new"); // the temporary file cannot be made
    capture();
    EXPECT_FALSE(cfg_write_local_id("ID5"));
    EXPECT_TRUE(has_line(captured(), "WARNING", "ZEB.ID"));
    EXPECT_EQ(read_id(), "IDC");
}

// Every file name of the record-type table, plus the clock settings, made in its folder.
std::set<std::string> make_unit_files() {
    std::set<std::string> names = {"clock.dat"};
    for (WORD m = 0; m < NUM_MSGTYPE; m++)
        if (cfg_message_type[m].filename[0])
            names.insert(cfg_message_type[m].filename);
    for (const std::string &n : names)
        put_file(cfg_path(n.c_str()), "x");
    return names;
}

std::set<std::string> present(const std::set<std::string> &names) {
    std::set<std::string> out;
    for (const std::string &n : names)
        if (fs::exists(cfg_path(n.c_str())))
            out.insert(n);
    return out;
}

int permission_clears;

TEST(Deletion, ConfigurationKeepsIdentityClockAndSystemFiles) {
    start_cfg();
    zebstate_init();
    identity_services.rpf_clear = [] { permission_clears++; };
    std::set<std::string> names = make_unit_files();
    cfg_files_delete();
    std::set<std::string> kept = {"ZEB.ID", "IP.ID",  "XX.ID",  "NP.ID",    "CS.CFG",
                                  "PI.CFG", "WO.CFG", "PD.CFG", "clock.dat"};
    EXPECT_EQ(present(names), kept);
    EXPECT_EQ(cfgsave_cfg_file_status, CFGF_DELETED);
    EXPECT_EQ(permission_clears, 1);
}

TEST(Deletion, GroupsRemoveTheirFilesOnly) {
    start_cfg();
    struct {
        const char *name;
        void (*run)();
        std::set<std::string> removed;
    } cases[] = {
        {"clock", cfg_clock_files_delete, {"clock.dat", "CS.CFG"}},
        {"ipid", cfg_ipid_files_delete, {"IP.ID"}},
        {"id", cfg_id_files_delete, {"ZEB.ID", "IP.ID", "XX.ID", "NP.ID"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::set<std::string> names = make_unit_files();
        c.run();
        std::set<std::string> expected;
        for (const std::string &n : names)
            if (!c.removed.count(n))
                expected.insert(n);
        EXPECT_EQ(present(names), expected);
    }
}

TEST(Deletion, UndeletableFileIsReportedByName) {
    start_cfg();
    fs::create_directories(cfg_path("IP.ID")); // unlink refuses a folder
    put_file(cfg_path("IP.ID") + "/inside", "x");
    capture();
    cfg_ipid_files_delete();
    EXPECT_TRUE(has_line(captured(), "WARNING", "IP.ID"));
    capture();
    cfg_clock_files_delete(); // missing files are no error
    EXPECT_EQ(captured().find("WARNING"), std::string::npos);
}

} // namespace
