// The unit state file: exact bytes, writes only on change, sound and damaged files, a write
// that fails and is tried again.
#include "cfg/zebstate.h"

#include <filesystem>
#include <string>

#include "cfg/cfg_env.h"

using namespace zeb_test;
namespace fs = std::filesystem;

namespace {

std::string state_path() {
    return cfg_path("ZEBSTATE.BIN");
}

std::string hex_of(const std::string &data) {
    std::string hex;
    char b[4];
    for (unsigned char c : data) {
        snprintf(b, sizeof b, "%s%02x", hex.empty() ? "" : " ", c);
        hex += b;
    }
    return hex;
}

std::string from_hex(const char *hex) {
    std::string out;
    for (const char *p = hex; *p; p += (p[2] ? 3 : 2))
        out += static_cast<char>(std::stoi(std::string(p, 2), nullptr, 16));
    return out;
}

// The file for INITD (3) as the unit writes it.
constexpr const char *INITD_FILE = "5a 45 42 53 54 41 54 00 9b 4a 01 00 03 00 00 00";

void start_state() {
    start_cfg();
    zebstate_init();
}

TEST(UnitState, NoFileThenTheFirstStatusIsWrittenOnce) {
    start_state();
    capture();
    zebstate_retrieve();
    EXPECT_TRUE(has_line(captured(), "WARNING", "ZEB state file not found "));
    WORD cfg = 9, ipid = 9;
    zebstate_read(&cfg, &ipid);
    EXPECT_EQ(cfg, 0);
    EXPECT_EQ(ipid, 0);
    EXPECT_EQ(cfgsave_cfg_file_status, 0);
    zebstate_save();
    EXPECT_FALSE(fs::exists(state_path())); // nothing changed yet

    zebstate_update(0, CFGF_INITD);
    zebstate_save();
    EXPECT_EQ(hex_of(get_file(state_path())), INITD_FILE);
    fs::remove(state_path());
    zebstate_save(); // no change since: nothing written
    EXPECT_FALSE(fs::exists(state_path()));
}

TEST(UnitState, SoundFileIsTakenAndNotRewritten) {
    start_state();
    // The INITD file with state 4: its CRC computed from outside the unit.
    put_file(state_path(), from_hex("5a 45 42 53 54 41 54 00 9a 3e 01 00 04 00 00 00"));
    zebstate_retrieve();
    EXPECT_EQ(cfgsave_cfg_file_status, CFGF_WRITTEN);
    fs::remove(state_path());
    zebstate_save();
    EXPECT_FALSE(fs::exists(state_path()));
}

TEST(UnitState, DamagedFilesAreReportedAndNotTaken) {
    struct {
        const char *name;
        std::string content;
        const char *report;
    } cases[] = {
        {"changed state byte", from_hex("5a 45 42 53 54 41 54 00 9b 4a 01 00 04 00 00 00"),
         "ZEB state file error (2)"},
        {"short file", from_hex("5a 45 42 53 54 41 54 00 9b 4a 01 00 03 00"),
         "ZEB state file error (2)"},
        // A wrong tag under a CRC that matches it.
        {"tag", from_hex("5a 45 42 53 54 41 54 58 00 89 01 00 03 00 00 00"),
         "ZEB state file error (1)"},
    };
    start_state();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        put_file(state_path(), c.content);
        capture();
        zebstate_retrieve();
        EXPECT_TRUE(has_line(captured(), "WARNING", c.report));
        EXPECT_EQ(cfgsave_cfg_file_status, 0);
        EXPECT_EQ(cfgsave_ipid_file_status, 0);
    }
    // What the file claimed differs from the statuses: the next save rewrites it with state 0.
    put_file(state_path(), cases[0].content);
    zebstate_retrieve();
    zebstate_save();
    EXPECT_EQ(hex_of(get_file(state_path())), "5a 45 42 53 54 41 54 00 9b 0e 01 00 00 00 00 00");
}

TEST(UnitState, FailedWriteIsReportedOnceAndRetried) {
    start_state();
    zebstate_update(0, CFGF_INITD);
    fs::create_directories(state_path() + ".new"); // the temporary file cannot be made
    capture();
    zebstate_save();
    zebstate_save();
    std::string out = captured();
    size_t first = out.find("WARNING");
    ASSERT_NE(first, std::string::npos) << out;
    EXPECT_NE(out.find("ZEB state file write error", first), std::string::npos) << out;
    EXPECT_EQ(out.find("WARNING", first + 1), std::string::npos) << out; // once per run
    EXPECT_FALSE(fs::exists(state_path()));

    fs::remove_all(state_path() + ".new");
    zebstate_save();
    EXPECT_EQ(hex_of(get_file(state_path())), INITD_FILE);
}

TEST(UnitState, Names) {
    const char *names[] = {"UNKNOWN", "DELETED", "ERROR", "INITD", "WRITTEN", "?", "?"};
    for (WORD s = 0; s < 7; s++)
        EXPECT_STREQ(zebstate_name(s), names[s]) << s;
    EXPECT_STREQ(zebstate_name(0xFFFF), "?");
}

TEST(UnitStateDeathTest, UnknownPropertyIsAnInternalError) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            start_state();
            zebstate_update(2, CFGF_INITD);
        },
        testing::ExitedWithCode(2), "");
}

} // namespace
