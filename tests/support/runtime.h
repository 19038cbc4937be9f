// The first tier's runtime for tests: a temporary ZEB_ROOT with the unit's folders, and the
// port layer, main thread and logger started once per process. A death-test child finds its
// parent's folder through the environment but starts its own runtime.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "exec/report.h"
#include "exec/tick.h"
#include "log/logger.h"
#include "port/win32.h"

namespace zeb_test {

inline std::string start_runtime() {
    static std::string root = [] {
        std::string dir;
        const char *given = getenv("ZEB_ROOT");
        if (given && strncmp(given, "/tmp/zebtest.", 13) == 0) {
            dir = given;
        } else {
            char tmpl[] = "/tmp/zebtest.XXXXXX";
            dir = mkdtemp(tmpl);
            for (const char *sub : {"/root/ZEBSYS", "/root/ZEBRUN", "/home/ZEBLOG", "/home/ZEBCFG"})
                std::filesystem::create_directories(dir + sub);
            setenv("ZEB_ROOT", dir.c_str(), 1);
            static pid_t owner = getpid();
            atexit([] {
                if (getpid() == owner)
                    std::filesystem::remove_all(getenv("ZEB_ROOT"));
            });
        }
        read_timer_tick_init();
        Win32Function_init();
        main_thread_init();
        debug_init();
        // Tables of cases repeat one report on purpose: every one is written. The tests of
        // the repeat summary turn it on.
        error_repeat_interval = 0;
        return dir;
    }();
    return root;
}

// Standard output (screen lines and reports) written while fn runs.
inline std::string output_of(const std::function<void()> &fn) {
    start_runtime();
    fflush(stdout);
    testing::internal::CaptureStdout();
    fn();
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

} // namespace zeb_test
