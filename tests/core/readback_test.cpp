// The start-up read-backs: the previous run's fatal line found in the debug file, the restart
// line when there was none, and the version and address variables.
#include "core/readback.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "core/version.h"
#include "log/crash.h"
#include "log/log_env.h"

using namespace zeb_test;

namespace {

std::map<std::string, std::string> published;

class Readback : public LogTest {
protected:
    void SetUp() override {
        LogTest::SetUp();
        published.clear();
        version_variables.glbvar_printf = [](const char *name, const char *text) {
            published[name] = text;
        };
    }
};

TEST_F(Readback, FatalLineOfThePreviousRun) {
    struct {
        const char *file;
        const char *fatal; // nullptr: none found
    } cases[] = {
        {"\n812 FATAL: task.cpp-10 V2 lock order\n900 other\n",
         "812 FATAL: task.cpp-10 V2 lock order"},
        {"\nx FATAL: not at the start\n", nullptr},
        {"\n5 FATAL: first\n7 FATAL: second\n9 done\n", "7 FATAL: second"},
        {"", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        published.clear();
        write_file(debug_txt(), c.file);
        debug_retrieve_fatal_error();
        if (c.fatal)
            EXPECT_EQ(published["_READVAR_FATAL"], c.fatal);
        else
            EXPECT_EQ(published.count("_READVAR_FATAL"), 0u);
        EXPECT_EQ(read_file(debug_txt()), c.file); // restart log off: untouched
    }
}

TEST_F(Readback, RestartLineOnlyWithoutFatalAndWithTheLogOn) {
    restart_log_enable = TRUE;
    write_file(debug_txt(), "\n1 start\n");
    debug_retrieve_fatal_error();
    std::string file = read_file(debug_txt());
    EXPECT_EQ(file.rfind("\n1 start\n", 0), 0u) << file;
    EXPECT_TRUE(like(file, "~ZEB8800 V2.0.2.130.45 ~ power-cycle or watchdog restart ")) << file;

    write_file(debug_txt(), "\n1 FATAL: x\n");
    debug_retrieve_fatal_error();
    EXPECT_EQ(read_file(debug_txt()), "\n1 FATAL: x\n");
}

TEST_F(Readback, VersionAndAddress) {
    readback_hooks.interface_no = [] { return WORD{1}; };
    readback_hooks.local_ip = [] { return DWORD{0x0A000005}; };
    debug_retrieve_version();
    debug_retrieve_zeb_address();
    EXPECT_EQ(published["_READVAR_VERSION"], std::string(ZEB_2200_version) + " " +
                                                 ZEB_2200_compile_date + " " +
                                                 ZEB_2200_compile_time);
    EXPECT_EQ(published["_READVAR_ZEBADDRESS"], "01:010.000.000.005");
}

} // namespace
