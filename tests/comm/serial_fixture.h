// What the tests of block mode, virtual ports and RS-485 share: the port layer started with
// the project's bridge scripts first on PATH, and a bounded poll for what other tasks do.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "comm/devsetup.h"
#include "comm/serial/async.h"
#include "exec/task.h"
#include "memory/pgmmem.h"
#include "support/pty.h"
#include "support/runtime.h"

namespace zeb_test {

inline std::string scripts_dir() {
    return std::string(ZEB_TEST_SOURCE_DIR) + "/../scripts";
}

// Puts dir first on PATH (once per process for the same dir).
inline void path_prepend(const std::string &dir) {
    std::string path = dir + ":" + (getenv("PATH") ? getenv("PATH") : "");
    setenv("PATH", path.c_str(), 1);
}

inline void serial_start() {
    std::string root = start_runtime();
    std::filesystem::create_directories(root + "/dev");
    path_prepend(scripts_dir());
    exec_init1();
    ASSERT_TRUE(pgm_memory_init());
    ASSERT_TRUE(comm_init());
    ASSERT_TRUE(comm_setup());
}

// Polls cond every 5 ms for up to ms milliseconds.
template <class F> bool eventually(F cond, int ms = 2000) {
    for (int waited = 0; waited < ms; waited += 5) {
        if (cond())
            return true;
        usleep(5000);
    }
    return cond();
}

} // namespace zeb_test
