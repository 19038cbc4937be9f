// What the tests of block mode, virtual ports and RS-485 share: the port layer started with
// the project's bridge scripts first on PATH, and a pty whose slave is linked where a port's
// device is looked for.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "comm/async.h"
#include "comm/devsetup.h"
#include "exec/task.h"
#include "memory/pgmmem.h"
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

// A raw pty pair whose slave is linked at <root><device>.
struct pty_link {
    int master = -1;
    int slave = -1;
    std::string link;
    void open_at(const std::string &device) {
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        termios t;
        tcgetattr(master, &t);
        cfmakeraw(&t);
        tcsetattr(master, TCSANOW, &t);
        link = start_runtime() + device;
        std::filesystem::remove(link);
        std::filesystem::create_symlink(ttyname(slave), link);
    }
    // Reads what arrives at the master for up to ms milliseconds after the first byte.
    std::string read_master(size_t want, int ms = 2000) {
        std::string got;
        while (got.size() < want) {
            pollfd p = {master, POLLIN, 0};
            if (poll(&p, 1, ms) <= 0)
                break;
            char buf[4096];
            ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0)
                break;
            got.append(buf, static_cast<size_t>(n));
        }
        return got;
    }
    ~pty_link() {
        if (!link.empty())
            std::filesystem::remove(link);
        if (slave >= 0)
            close(slave);
        if (master >= 0)
            close(master);
    }
};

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
