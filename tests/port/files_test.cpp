// Program file names to machine paths under ZEB_ROOT, and the unlocked open and close.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "exec/tick.h"
#include "log/logger.h"
#include "port/files.h"
#include "port/win32.h"
#include "support/runtime.h"

namespace {

using zeb_test::start_runtime;

std::string translate(const char *name, size_t len = 1024) {
    char path[1024];
    memset(path, 'x', sizeof path);
    fileuser_path_translate(path, len, name);
    return path;
}

TEST(Files, NamesGoToTheirFolderUnderRoot) {
    std::string root = start_runtime();
    struct Case {
        std::string name, path;
    } cases[] = {
        {"debug.txt", "/home/ZEBLOG/debug.txt"},
        {"screen.bmp", "/home/ZEBLOG/screen.bmp"},
        {program_invocation_short_name,
         std::string("/root/ZEBRUN/") + program_invocation_short_name},
        {"NETINFO.BIN", "/root/ZEBSYS/NETINFO.BIN"},
        {"bmp", "/root/ZEBSYS/bmp"},
        {"www/index.html", "/root/ZEBSYS/www/index.html"},
        {"/etc/network/interfaces.new", "/etc/network/interfaces.new"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(translate(c.name.c_str()), root + c.path);
}

TEST(Files, OverlongPathIsRefusedNotCut) {
    std::string root = start_runtime();
    testing::internal::CaptureStdout();
    EXPECT_EQ(translate("debug.txt", root.size() + 10), "");
    EXPECT_NE(testing::internal::GetCapturedStdout().find("file name too long"), std::string::npos);
    EXPECT_EQ(translate("debug.txt", root.size() + 23), root + "/home/ZEBLOG/debug.txt");
}

TEST(Files, HookReplacesTheTranslation) {
    start_runtime();
    fileuser_path_translate_hook = [](char *dst, size_t len, const char *src, const char *, int) {
        snprintf(dst, len, "/cfg/%s", src);
    };
    EXPECT_EQ(translate("A.CFG"), "/cfg/A.CFG");
    fileuser_path_translate_hook = nullptr;
}

TEST(Files, RawOpenAndClose) {
    std::string root = start_runtime();
    FILE *fp = _file_open_raw(0, "debug.txt", "w", __FILE__, __LINE__);
    ASSERT_NE(fp, nullptr);
    fputs("line\n", fp);
    EXPECT_EQ(_file_close_raw(0, fp, __FILE__, __LINE__), 0);
    EXPECT_EQ(std::filesystem::file_size(root + "/home/ZEBLOG/debug.txt"), 5u);
    EXPECT_EQ(_file_open_raw(0, "missing/none.txt", "r", __FILE__, __LINE__), nullptr);
    EXPECT_EQ(_file_close_raw(0, nullptr, __FILE__, __LINE__), EOF);
}

} // namespace
