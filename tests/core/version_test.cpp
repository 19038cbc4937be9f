// Version and model texts, the serial number as the front panel reports it (published,
// written once to "serial_no.txt"), and the operating-system description.
#include "core/version.h"

#include <filesystem>
#include <string>
#include <vector>

#include "core/core_env.h"

using namespace zeb_test;
namespace fs = std::filesystem;

namespace {

std::vector<std::pair<std::string, std::string>> published;

void record_variable(const char *name, const char *text) {
    published.emplace_back(name, text);
}

TEST(Version, TextsBeforeAndAfterSetup) {
    EXPECT_STREQ(ZEB_2200_version, "Q.R.ZEB V2.0.2.130.45");
    EXPECT_STREQ(ZEB_2200_model, "ZEB8800");
    version_setup();
    EXPECT_STREQ(ZEB_2200_version, "ZEB-8800 V2.0.2.130.45 REDIS NSDV KFR2 RTKEVT QEM16TK SdvQry");
    EXPECT_STREQ(ZEB_2200_model, "ZEB-8800");
}

TEST(SerialNumber, UnknownUntilReportedThenPublishedAndWrittenOnce) {
    std::string T = start_core();
    std::string file = T + "/home/ZEBLOG/serial_no.txt";
    version_variables.glbvar_printf = record_variable;
    char text[8];
    EXPECT_EQ(pswd_get_serial_no(), 0u);
    EXPECT_EQ(pswd_serialno(text, sizeof text), 1);
    EXPECT_STREQ(text, "0");
    EXPECT_TRUE(pswd_output_serial_number());
    EXPECT_FALSE(fs::exists(file));

    pswd_set_serial_no(1234);
    pswd_output_serial_number();
    EXPECT_EQ(get_file(file), "1234");
    pswd_set_serial_no(5678);
    pswd_output_serial_number();
    EXPECT_EQ(get_file(file), "1234");
    EXPECT_EQ(pswd_get_serial_no(), 5678u);
    using entry = std::pair<std::string, std::string>;
    EXPECT_EQ(published, (std::vector<entry>{{"_READVAR_ZEB2200_SERNO", "ZEB serial#=1234 "},
                                             {"_READVAR_ZEB2200_SERNO", "ZEB serial#=5678 "}}));
    EXPECT_FALSE(fs::exists(file + ".new"));

    // A buffer too small for the number keeps what fits.
    EXPECT_EQ(pswd_serialno(text, 3), 2);
    EXPECT_STREQ(text, "56");
}

TEST(SerialNumber, FailedWriteIsReportedAndTriedAgain) {
    std::string T = start_core();
    std::string file = T + "/home/ZEBLOG/serial_no.txt";
    pswd_set_serial_no(42); // nothing registered to publish it: no harm
    fs::create_directories(file + ".new");
    capture();
    EXPECT_FALSE(pswd_output_serial_number());
    EXPECT_FALSE(pswd_output_serial_number());
    std::string out = captured();
    size_t first = out.find("WARNING");
    ASSERT_NE(first, std::string::npos) << out;
    EXPECT_NE(out.find("serial_no.txt", first), std::string::npos) << out;
    EXPECT_EQ(out.find("WARNING", first + 1), std::string::npos) << out; // once per run
    EXPECT_FALSE(fs::exists(file));
    fs::remove_all(file + ".new");
    EXPECT_TRUE(pswd_output_serial_number());
    EXPECT_EQ(get_file(file), "42");
}

TEST(OperatingSystem, NameAndVersionFromTheReleaseFile) {
    struct {
        const char *fixture;
        const char *text;
    } cases[] = {
        {"os-release-ubuntu", "Ubuntu 16.04"},
        {"os-release-noversion", "Ubuntu "},
        {"missing-file", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fixture);
        std::string path = std::string(ZEB_TEST_SOURCE_DIR "/core/fixtures/") + c.fixture;
        zeb8800_operating_system[0] = 0;
        os_release_path = path.c_str();
        device_os_version();
        EXPECT_STREQ(zeb8800_operating_system, c.text);
    }
}

} // namespace
