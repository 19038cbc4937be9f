// Virtual serial ports: names bound to ports 13-20, TCP bridges started from the scripts with
// argument arrays and recorded, reinstalls toward another address, the kill script ending only
// recorded bridges, and the activity reports the front panel gets.
#include "comm/serial/asyncvirt.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "comm/ip/tcpip.h"
#include "comm/serial_fixture.h"
#include "support/fake_tick.h"

extern char **environ;

using namespace zeb_test;

namespace {

constexpr DWORD LOOPBACK = 0x7F000001;

std::mutex events_mutex;
std::vector<std::pair<WORD, std::vector<DWORD>>> events;

class AsyncVirt : public ::testing::Test {
protected:
    void SetUp() override {
        serial_start();
        tcpip_uip_event_hook = [](WORD event, int, int count, const DWORD *values) {
            std::lock_guard<std::mutex> g(events_mutex);
            events.push_back({event, std::vector<DWORD>(values, values + count)});
            return BOOL(TRUE);
        };
    }
    void TearDown() override {
        for (LPORT p = VCOMM_FIRST_PORT; p < MAX_COMASYNC_PORT; p++)
            comasync_bridge_stop(p);
        tcpip_uip_event_hook = nullptr;
    }
    static std::string record_of(LPORT p) {
        char path[4096];
        EXPECT_TRUE(comasync_bridge_record_path(p, path, sizeof path));
        std::ifstream f(path);
        std::string pid;
        std::getline(f, pid);
        return pid;
    }
    static std::string cmdline(const std::string &pid) {
        std::ifstream f("/proc/" + pid + "/cmdline");
        std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        for (char &c : s)
            if (c == 0)
                c = ' ';
        return s;
    }
};

// A loopback TCP listener on a free port.
struct listener {
    int fd = -1, conn = -1;
    WORD port = 0;
    listener() {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(LOOPBACK);
        bind(fd, (sockaddr *)&a, sizeof a);
        listen(fd, 2);
        socklen_t l = sizeof a;
        getsockname(fd, (sockaddr *)&a, &l);
        port = ntohs(a.sin_port);
    }
    bool accept_one() {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 3000) <= 0)
            return false;
        conn = accept(fd, nullptr, nullptr);
        return conn >= 0;
    }
    std::string read_some(size_t want) {
        std::string got;
        while (got.size() < want) {
            pollfd p = {conn, POLLIN, 0};
            if (poll(&p, 1, 3000) <= 0)
                break;
            char buf[256];
            ssize_t n = read(conn, buf, sizeof buf);
            if (n <= 0)
                break;
            got.append(buf, (size_t)n);
        }
        return got;
    }
    ~listener() {
        if (conn >= 0)
            close(conn);
        close(fd);
    }
};

std::string receive_block(LPORT p, size_t want) {
    std::string got;
    for (int i = 0; i < 30 && got.size() < want; i++) {
        BYTE buf[64];
        WORD len = sizeof buf;
        AsyncReceiveBuffer(p, buf, &len, 100, nullptr);
        got.append((char *)buf, len);
    }
    return got;
}

TEST_F(AsyncVirt, NamesBindPortsThirteenToTwenty) {
    const char *names[] = {"KAHUNA", "KALYPSO", "XVS", "DAK1", "DAK2", "OES1", "OES2", "OES3"};
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(AsyncAssignVirtual(names[i]), VCOMM_FIRST_PORT + i) << names[i];
    EXPECT_EQ(AsyncAssignVirtual("KALYPSO"), 14);
    std::string out = output_of([] { EXPECT_GT(AsyncAssignVirtual("NINTH"), 20); });
    EXPECT_NE(out.find("too many objects defined for object type"), std::string::npos);
    AsyncDeassignVirtual(15);
    EXPECT_EQ(async_port_ctrl[15].vcomm_object, NULL_OBJIDX);
    EXPECT_EQ(AsyncAssignVirtual("NINTH"), 15);
    std::string longname(41, 'N');
    EXPECT_GT(AsyncAssignVirtual(longname.c_str()), 20);
}

TEST_F(AsyncVirt, TcpBridgeCarriesBytesBothWaysAndMovesWithTheAddress) {
    ASSERT_EQ(AsyncAssignVirtual("KAHUNA"), 13);
    listener first;
    ASSERT_TRUE(AsyncInstallVirtual(13, LOOPBACK, 0, first.port, 0, TRUE, TRUE, nullptr));
    AsyncEnableInterrupt(13, 3, 1);
    ASSERT_TRUE(first.accept_one());
    std::string pid = record_of(13);
    ASSERT_FALSE(pid.empty());
    std::string root = start_runtime();
    EXPECT_NE(cmdline(pid).find("PTY,link=" + root + "/dev/ttyv0"), std::string::npos)
        << cmdline(pid);
    EXPECT_NE(cmdline(pid).find("TCP:127.0.0.1:" + std::to_string(first.port)), std::string::npos);
    {
        std::lock_guard<std::mutex> g(events_mutex);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events[0].first, UIPDEVT_NEW_SOCKET);
        EXPECT_EQ(events[0].second, (std::vector<DWORD>{6, 13, LOOPBACK, first.port}));
    }

    WORD len = 5;
    EXPECT_EQ(AsyncSendBuffer(13, (const BYTE *)"hello", &len, 3000), 0u);
    EXPECT_EQ(first.read_some(5), "hello");
    ASSERT_EQ(write(first.conn, "world", 5), 5);
    EXPECT_EQ(receive_block(13, 5), "world");

    // The same address again keeps the bridge; another one ends it and starts a new one.
    ASSERT_TRUE(AsyncInstallVirtual(13, LOOPBACK, 0, first.port, 0, TRUE, TRUE, nullptr));
    EXPECT_EQ(record_of(13), pid);
    listener second;
    ASSERT_TRUE(AsyncInstallVirtual(13, LOOPBACK, 0, second.port, 0, TRUE, TRUE, nullptr));
    AsyncEnableInterrupt(13, 3, 1);
    ASSERT_TRUE(second.accept_one());
    EXPECT_NE(record_of(13), pid);
    EXPECT_NE(kill(std::stoi(pid), 0), 0); // the old bridge is gone
    len = 3;
    EXPECT_EQ(AsyncSendBuffer(13, (const BYTE *)"new", &len, 3000), 0u);
    EXPECT_EQ(second.read_some(3), "new");
}

TEST_F(AsyncVirt, ExistingDeviceStartsNoScriptAndUdpNeedsReceive) {
    // Stand-in scripts that only leave a mark show whether anything was started.
    std::string root = start_runtime();
    std::string bin = root + "/standin-bin";
    std::filesystem::create_directories(bin);
    for (const char *name : {"zebsocat.sh", "zebsocatudprecv.sh"}) {
        std::ofstream f(bin + "/" + name);
        f << "#!/bin/sh\necho \"$@\" >> " << root << "/started\n";
        f.close();
        std::filesystem::permissions(bin + "/" + name, std::filesystem::perms::owner_all);
    }
    path_prepend(bin);
    PtyPair pty;
    ASSERT_TRUE(pty.open_at(start_runtime(), "/dev/ttyv1")); // port 14
    ASSERT_TRUE(AsyncInstallVirtual2(14, LOOPBACK, 0, 5000, 0, TRUE, TRUE, 22, nullptr));
    EXPECT_FALSE(std::filesystem::exists(root + "/started"));
    // More bytes than the transmit buffer holds: nothing is lost on the way to the bridge.
    std::string message(30, 0);
    for (int i = 0; i < 30; i++) {
        message[i] = static_cast<char>('a' + i % 26);
        AsyncSendChar(14, static_cast<BYTE>(message[i]));
    }
    AsyncEnableInterrupt(14, 2, 0);
    EXPECT_EQ(pty.read(30), message);

    std::string out = output_of([] {
        EXPECT_FALSE(AsyncInstallVirtualUDP(15, LOOPBACK, 0, 5000, 0, FALSE, TRUE, 22, nullptr));
    });
    EXPECT_NE(out.find("NOT UDP RECEIVE"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(root + "/started"));
    EXPECT_FALSE(AsyncInstallVirtual2(8, LOOPBACK, 0, 5000, 0, TRUE, TRUE, 0, nullptr));
    EXPECT_FALSE(AsyncInstallVirtual2(14, LOOPBACK, 0, 5000, 0, TRUE, TRUE, 257, nullptr));
}

// A bridge that cannot make its device at the install (its far side not up yet) leaves the
// port installed, and quiet: its task starts the bridge again every second until the device is
// there, then opens it, and bytes flow with no second install.
TEST_F(AsyncVirt, ABridgeThatIsNotUpAtTheInstallIsStartedByThePortTask) {
    std::string root = start_runtime();
    std::string bin = root + "/standin-late";
    std::filesystem::create_directories(bin);
    std::string hold = root + "/hold";
    {
        std::ofstream(hold) << "\n";
        std::ofstream f(bin + "/zebsocat.sh");
        f << "#!/bin/sh\necho try >> " << root << "/tries\n[ -e " << hold << " ] && exit 1\nexec "
          << scripts_dir() << "/zebsocat.sh \"$@\"\n";
    }
    std::filesystem::permissions(bin + "/zebsocat.sh", std::filesystem::perms::owner_all);
    path_prepend(bin);
    listener far;
    std::string out = output_of([&] {
        EXPECT_TRUE(AsyncInstallVirtual(13, LOOPBACK, 0, far.port, 0, TRUE, TRUE, nullptr));
        EXPECT_TRUE(async_port_ctrl[13].installed);
        AsyncEnableInterrupt(13, 3, 1);
        // The install's try and one of the port task's, while the bridge cannot start.
        auto tries = [&] {
            std::ifstream f(root + "/tries");
            size_t n = 0;
            for (std::string line; std::getline(f, line);)
                n++;
            return n;
        };
        ASSERT_TRUE(eventually([&] { return tries() >= 2; }, 10000));
        EXPECT_LT(port_fd[13].load(), 0);
        std::filesystem::remove(hold);
        ASSERT_TRUE(eventually([] { return port_fd[13].load() >= 0; }, 10000));
    });
    EXPECT_EQ(out.find("bridge ended"), std::string::npos) << out;
    EXPECT_EQ(out.find("Can not open serial port"), std::string::npos) << out;
    ASSERT_TRUE(far.accept_one());
    WORD len = 2;
    EXPECT_EQ(AsyncSendBuffer(13, (const BYTE *)"up", &len, 3000), 0u);
    EXPECT_EQ(far.read_some(2), "up");
    ASSERT_EQ(write(far.conn, "ok", 2), 2);
    EXPECT_EQ(receive_block(13, 2), "ok");
}

// A bridge that ended leaves its link behind, pointing at the number of a pseudo-terminal that
// is gone and may soon be another one's (here: a pseudo-terminal of the test's own). The bridge
// started again gets a link of its own, and the port reads what comes through it, never the
// other terminal.
TEST_F(AsyncVirt, ABridgeStartedAgainIsReadThroughItsOwnLinkNotTheOneLeftBehind) {
    ASSERT_EQ(AsyncAssignVirtual("KALYPSO"), 13);
    listener far;
    ASSERT_TRUE(AsyncInstallVirtual(13, LOOPBACK, 0, far.port, 0, TRUE, TRUE, nullptr));
    AsyncEnableInterrupt(13, 3, 1);
    ASSERT_TRUE(far.accept_one());
    ASSERT_EQ(write(far.conn, "one", 3), 3);
    ASSERT_EQ(receive_block(13, 3), "one");
    int other = -1, other_slave = -1;
    char other_name[128] = "";
    ASSERT_EQ(openpty(&other, &other_slave, other_name, nullptr, nullptr), 0);
    char device[4096];
    ASSERT_TRUE(comasync_port_path(13, device, sizeof device));
    std::filesystem::remove(device);
    std::filesystem::create_symlink(other_name, device);
    ASSERT_EQ(kill(std::stoi(record_of(13)), SIGKILL), 0);
    close(far.conn);
    far.conn = -1;
    ASSERT_TRUE(far.accept_one());
    ASSERT_EQ(write(far.conn, "two", 3), 3);
    EXPECT_EQ(receive_block(13, 3), "two");
    close(other_slave);
    close(other);
}

TEST_F(AsyncVirt, UdpBridgeDeliversDatagramPayloads) {
    ASSERT_EQ(AsyncAssignVirtual("DAK1"), 13);
    int probe = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(LOOPBACK);
    bind(probe, (sockaddr *)&a, sizeof a);
    socklen_t l = sizeof a;
    getsockname(probe, (sockaddr *)&a, &l);
    close(probe); // a port that was free a moment ago
    WORD port = ntohs(a.sin_port);
    ASSERT_TRUE(AsyncInstallVirtualUDP(13, LOOPBACK, 0, port, 0, TRUE, FALSE, 22, nullptr));
    AsyncEnableInterrupt(13, 3, 1);
    EXPECT_NE(cmdline(record_of(13)).find("UDP-RECV:" + std::to_string(port)), std::string::npos);
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    std::string got;
    for (int i = 0; i < 20 && got.empty(); i++) { // until the bridge listens
        sendto(s, "score", 5, 0, (sockaddr *)&a, sizeof a);
        got = receive_block(13, 5);
    }
    close(s);
    EXPECT_EQ(got.substr(0, 5), "score");
}

pid_t spawn(std::vector<std::string> args) {
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
    return pid;
}

TEST_F(AsyncVirt, KillScriptEndsOnlyRecordedBridges) {
    std::vector<std::string> idle = {"socat", "-u", "UDP-RECV:0,bind=127.0.0.1", "OPEN:/dev/null"};
    pid_t recorded = spawn(idle);
    pid_t unrelated = spawn(idle);
    pid_t not_socat = spawn({"sleep", "30"});
    ASSERT_GT(recorded, 0);
    ASSERT_GT(unrelated, 0);
    ASSERT_GT(not_socat, 0);
    usleep(100000);
    char path[4096];
    ASSERT_TRUE(comasync_bridge_record_path(15, path, sizeof path));
    std::ofstream(path) << recorded << "\n";
    ASSERT_TRUE(comasync_bridge_record_path(16, path, sizeof path));
    std::ofstream(path) << not_socat << "\n";
    comasync_bridges_kill();
    int status;
    EXPECT_TRUE(eventually([&] { return waitpid(recorded, &status, WNOHANG) == recorded; }));
    EXPECT_EQ(waitpid(unrelated, &status, WNOHANG), 0);
    EXPECT_EQ(waitpid(not_socat, &status, WNOHANG), 0);
    EXPECT_FALSE(std::filesystem::exists(path));
    kill(unrelated, SIGKILL);
    kill(not_socat, SIGKILL);
    waitpid(unrelated, &status, 0);
    waitpid(not_socat, &status, 0);
}

TEST_F(AsyncVirt, ActivityIsReportedOnceASecond) {
    use_fake_clock();
    set_tick(10000);
    ASSERT_EQ(AsyncAssignVirtual("DAK1"), 13);
    events.clear();
    for (DWORD t : {10000u, 10400u, 11000u, 11001u, 11500u, 12002u}) {
        set_tick(t);
        AsyncVirtualUip_report(13, FALSE);
    }
    int rx = 0;
    for (auto &e : events)
        if (e.first == UIPDEVT_IPRX && e.second == std::vector<DWORD>{6, 13, 0})
            rx++;
    EXPECT_EQ(rx, 3);
    EXPECT_EQ(AsyncVirtualEvent(13, 31, FALSE), NETEVENT_CONND | NETEVENT_RX);
    EXPECT_EQ(AsyncVirtualEvent(13, 31, FALSE), 0);
    set_tick(13100);
    AsyncVirtualUip_report(13, TRUE);
    EXPECT_EQ(AsyncVirtualEvent(13, 31, FALSE), NETEVENT_CONND | NETEVENT_TX);
    // A port without a name reports nothing.
    AsyncVirtualUip_report(20, TRUE);
    EXPECT_EQ(AsyncVirtualEvent(20, 31, FALSE), 0);
    DWORD address = 0;
    WORD port = 0;
    EXPECT_FALSE(AsyncVirtualGetAddress(21, &address, &port));
}

} // namespace
