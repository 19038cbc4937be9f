// The binary's diagnostics: none of their start-up calls is a stand-in any more, and a remote
// logger client on port 10022 sees the start-up's log lines.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "e2e/unit.h"

using zeb_test::LOAD_DONE;
using zeb_test::Unit;
using zeb_test::UNIT_STATE_MS;

namespace {

int connect_local(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0)
        return fd;
    close(fd);
    return -1;
}

// Reads until text has arrived or ms passed; everything read.
std::string read_until(int fd, const std::string &text, int ms) {
    std::string got;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (got.find(text) == std::string::npos && std::chrono::steady_clock::now() < until) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        char buf[4096];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

TEST(Diagnostics, RemoteLoggerClientSeesTheStartUpAndNoStandInsRemain) {
    Unit unit;
    unit.start({"remote_logger=DEBUG"});
    int fd = -1;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(UNIT_STATE_MS);
    while (fd < 0 && std::chrono::steady_clock::now() < until && unit.running()) {
        fd = connect_local(10022);
        if (fd < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GE(fd, 0) << unit.output();
    std::string got = read_until(fd, "cfgbuf_startup done", UNIT_STATE_MS);
    close(fd);
    EXPECT_EQ(got.rfind("\r\nRMTLOG started at ", 0), 0u) << got;
    EXPECT_NE(got.find("cfgbuf_startup done"), std::string::npos) << got;

    ASSERT_TRUE(unit.wait_for(LOAD_DONE, 1, UNIT_STATE_MS)) << unit.output();
    std::string out = unit.output();
    for (const char *name :
         {"rmtlog_init", "rmtlog_setup", "debug_retrieve_fatal_error", "debug_retrieve_version",
          "debug_retrieve_zeb_address", "dbl_dump_execute", "exec_task_check"})
        EXPECT_EQ(out.find(std::string("stand-in ") + name), std::string::npos) << name;
}

} // namespace
