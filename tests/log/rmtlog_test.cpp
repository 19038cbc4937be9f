// The remote logger on a loopback port of the test's own: the header, the line formats of its
// modes, one client at a time, nothing queued without a client, a cut record, and the two ways
// its task ends (mode 0, or asked to end) leaving the port free for the next set-up.
#include "log/rmtlog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "comm/ip/tcpip.h"
#include "comm/tcp_peer.h"
#include "exec/task.h"
#include "log/log_env.h"

using namespace zeb_test;

namespace {

// Reads until text has arrived (or ms passed); everything read.
std::string read_until(int fd, const std::string &text, int ms = 3000) {
    std::string got;
    for (int64_t end = now_ms() + ms; got.find(text) == std::string::npos && now_ms() < end;) {
        std::string more = read_n(fd, 1, static_cast<int>(end - now_ms()));
        if (more.empty())
            break;
        got += more;
    }
    return got;
}

// Whether the peer closes the connection within ms (whatever it sends first).
bool closed_within(int fd, int ms) {
    for (int64_t end = now_ms() + ms; now_ms() < end;) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0)
            continue;
        char buf[512];
        if (recv(fd, buf, sizeof buf, 0) <= 0)
            return true;
    }
    return false;
}

class RemoteLogger : public LogTest {
protected:
    void SetUp() override {
        LogTest::SetUp();
        exec_init1();
        exec_init2();
        ASSERT_TRUE(comm_tcpip_setup());
        rmtlog_tcp_hooks.install = [](const char *address, void (*callback)(WORD, WORD),
                                      WORD *socket) {
            return static_cast<int>(TCPIPInstall4(0, address, callback, 0, SERVER_MODE, socket, 0));
        };
        rmtlog_tcp_hooks.send = [](WORD socket, const BYTE *data, WORD *length, WORD timeout) {
            return static_cast<int>(TCPIPSendBuffer(socket, data, length, timeout));
        };
        rmtlog_tcp_hooks.uninstall = [](WORD socket) { TCPIPUninstall(socket); };
        rmtlog_tcp_hooks.local_port = TCPIPgetHostPort;
        rmtlog_tcp_hooks.address = TCPIPgetIPaddr;
        // Every test's own check, set before its listener runs: the accept thread reads it.
        rmtlog_tcp_hooks.admit = nullptr;
        fake_wallclock = {1551776703, 0}; // 2019-03-05 09:05:03 UTC
        port = free_port();
        snprintf(rmtlog_listen_port, sizeof rmtlog_listen_port, "127.0.0.1:%u", port);
    }
    void start(WORD mode) {
        rmtlog_enable = mode;
        rmtlog_init();
        rmtlog_setup();
        ASSERT_TRUE(wait_until([&] { return listening(); }));
    }
    bool listening() {
        int fd = connect_to(port);
        if (fd < 0)
            return false;
        close(fd);
        return true;
    }
    // A client that has read its header.
    int client() {
        int fd = connect_to(port);
        EXPECT_EQ(read_n(fd, header.size()), header);
        // The logger marks the client online right after the header.
        wait_until([] { return false; }, 50);
        return fd;
    }
    std::string prefix(int tick) const {
        char text[32];
        snprintf(text, sizeof text, "\r\n%-10d %03d ", tick, thread);
        return text;
    }
    uint16_t port = 0;
    const std::string header = "\r\nRMTLOG started at 9:5:3\r\n";
};

TEST_F(RemoteLogger, DebugModeLines) {
    start(3);
    int fd = client();
    dbg_printf("\nhello");
    dbg_printf(" more");
    dbg_printf("\na\nb");
    std::string want = prefix(812) + "hello" + " more" + prefix(812) + "ab";
    std::string got = read_until(fd, want);
    EXPECT_NE(got.find(want), std::string::npos) << got;

    rmtlog_include_realtime = TRUE; // the time of day to hundredths after the tick
    dbg_printf("\nrt");
    char timed[64];
    snprintf(timed, sizeof timed, "\r\n%-10d 09:05:03:00 %03d rt", 812, thread);
    got = read_until(fd, timed);
    EXPECT_NE(got.find(timed), std::string::npos) << got;
    close(fd);
}

TEST_F(RemoteLogger, HexAndAsciiMode) {
    start(2);
    int fd = client();
    rmtlog_data(0, 0, 1, 2, "AB");
    char text[64];
    snprintf(text, sizeof text, "\r\n%-10d %03d 0x0000 0000: 41 42 AB", 812, thread);
    std::string got = read_until(fd, text);
    EXPECT_NE(got.find(text), std::string::npos) << got;
    close(fd);
}

TEST_F(RemoteLogger, SecondClientReplacesTheFirst) {
    start(3);
    rmtlog_data(0, 0, 1, 6, "\nlost!"); // nobody online: dropped
    int first = client();
    int second = client();
    EXPECT_TRUE(closed_within(first, 3000));
    dbg_printf("\nto second");
    // The logger's own lines about the new client may come first.
    std::string got = read_n(second, 4096, 2500);
    EXPECT_NE(got.find(prefix(812) + "to second"), std::string::npos) << got;
    close(first);
    close(second);
}

// While a client is served, newcomers from other addresses are turned away, with one line for
// them all, and the stream stays with the client.
TEST_F(RemoteLogger, ANewcomerFromAnotherAddressIsTurnedAway) {
    start(3);
    int viewer = client();
    std::string out = output_of([&] {
        for (int i = 0; i < 20; i++) {
            int other = connect_from_loopback("127.0.0.2", port);
            ASSERT_GE(other, 0);
            EXPECT_TRUE(closed_within(other, 3000)) << i;
            close(other);
        }
    });
    size_t first = out.find("Remote logger: connection from 127.0.0.2 refused, another client");
    EXPECT_NE(first, std::string::npos) << out;
    EXPECT_EQ(out.find("Remote logger: connection from", first + 1), std::string::npos) << out;
    dbg_printf("\nstill here");
    std::string got = read_until(viewer, "still here");
    EXPECT_NE(got.find("still here"), std::string::npos) << got;
    close(viewer);
}

// Only the hosts the unit lets use its console ports watch the log: a connection the check
// refuses is closed without a byte of the stream, whether or not a client is served, and never
// takes over from the client served, which goes on getting its lines.
TEST_F(RemoteLogger, OnlyAdmittedHostsGetTheStream) {
    rmtlog_tcp_hooks.admit = [](WORD socket) -> BOOL {
        return TCPIPgetIPaddr(socket) != 0x7F000003; // 127.0.0.3 stands for a stranger
    };
    start(3);
    auto stranger_gets_nothing = [&] {
        int stranger = connect_from_loopback("127.0.0.3", port);
        EXPECT_GE(stranger, 0);
        std::string got = read_n(stranger, header.size(), 1500);
        EXPECT_EQ(got, "");
        EXPECT_TRUE(closed_within(stranger, 3000));
        close(stranger);
    };
    stranger_gets_nothing();
    int viewer = client();
    for (int i = 0; i < 3; i++)
        stranger_gets_nothing();
    dbg_printf("\nstill the viewer's");
    std::string got = read_until(viewer, "still the viewer's");
    EXPECT_NE(got.find("still the viewer's"), std::string::npos) << got;
    close(viewer);
}

TEST_F(RemoteLogger, OverlongRecordIsCutWithOneReportNotQueued) {
    start(3);
    int fd = client();
    std::string big(2000, 'x');
    stdout_capture cap(out_path());
    rmtlog_data(0, 0, 1, 2000, big.data());
    // The logger's own lines about the client may come first; the report never follows.
    std::string got = read_n(fd, 4096, 1500);
    EXPECT_NE(got.find(std::string(1024, 'x')), std::string::npos) << got;
    EXPECT_EQ(std::count(got.begin(), got.end(), 'x'), 1024) << got;
    EXPECT_EQ(got.find("SOFTWARE"), std::string::npos) << got;
    EXPECT_EQ(count_of(cap.stop(), "SOFTWARE"), 1);
    close(fd);
}

TEST_F(RemoteLogger, ModeZeroSaysShutdownAndFreesThePort) {
    start(3);
    int fd = client();
    rmtlog_enable = 0;
    std::string got = read_n(fd, 4096, 3000);
    EXPECT_NE(got.find("\r\nRemote logger Shutdown "), std::string::npos) << got;
    close(fd);
    EXPECT_TRUE(wait_until([&] { return !listening(); }, 2000));
    EXPECT_TRUE(wait_until([] { return rmtlog_task_no == NULL_TASK; }, 2000));
}

TEST_F(RemoteLogger, TaskAskedToEndLeavesThePortToTheNextSetup) {
    start(3);
    int fd = client();
    exec_task_delete(rmtlog_task_no);
    std::string got = read_n(fd, 4096, 3000);
    EXPECT_NE(got.find("\r\nRemote logger Shutdown "), std::string::npos) << got;
    close(fd);
    EXPECT_EQ(rmtlog_task_no.load(), NULL_TASK);
    EXPECT_FALSE(listening());

    stdout_capture cap(out_path());
    rmtlog_setup();
    EXPECT_TRUE(wait_until([&] { return listening(); }));
    EXPECT_EQ(cap.stop().find("RmtLogger setup error"), std::string::npos);
}

} // namespace
