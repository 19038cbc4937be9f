// The remote terminal of the real binary, in a network namespace of the test's own with an
// "eth0": it listens on loopback only, a terminal first gets the reset, then the start-up log,
// and a terminal in tmux (socat in raw mode on 10001) types keys that the unit's keyboard task
// acts on: the debug pages, a debug flag, and a new address saved from the system page.
#include <arpa/inet.h>
#include <crypt.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/unit.h"
#include "support/netns.h"

using namespace zeb_test;

namespace {

const std::string RESET = "\x1b"
                          "c\x1b[2J\x1b[0;37;40m\x1b[r\x1b[7h";

// The listening entries of port 10001 as ss shows them.
std::string listeners() {
    return shell_output("ss -tlnH 'sport = :10001' 2>&1");
}

int connect_terminal() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(10001);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

std::string read_bytes(int fd, size_t n, int ms) {
    std::string got;
    poll_until(
        [&] {
            pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, 50) == 1) {
                char b[256];
                ssize_t r = recv(fd, b, std::min(sizeof b, n - got.size()), 0);
                if (r <= 0)
                    return true;
                got.append(b, static_cast<size_t>(r));
            }
            return got.size() >= n;
        },
        ms);
    return got;
}

// A tmux server of the test's own (its own socket), an 80 x 25 window running the terminal.
// No status line: the pane has all 25 rows of the unit's screen.
class Tmux {
public:
    explicit Tmux(const std::string &folder)
        : socket_("zebrt" + std::to_string(getpid())), config_(folder + "/tmux.conf") {
        std::ofstream(config_) << "set -g status off\n";
    }
    ~Tmux() { tmux("kill-server"); }
    bool start(const std::string &command) {
        int status = -1;
        command_output("tmux -L " + socket_ + " -f " + config_ + " new-session -d -x 80 -y 25 '" +
                           command + "' 2>&1",
                       &status);
        return status == 0;
    }
    std::string screen() { return tmux("capture-pane -p"); }
    void keys(const std::string &args) { tmux("send-keys " + args); }

private:
    std::string tmux(const std::string &args) {
        return command_output("tmux -L " + socket_ + " " + args + " 2>&1");
    }
    std::string socket_;
    std::string config_;
};

// The pane's rows, without their trailing blanks.
std::vector<std::string> rows(const std::string &screen) {
    std::vector<std::string> out;
    std::istringstream lines(screen);
    for (std::string line; std::getline(lines, line);) {
        line.erase(line.find_last_not_of(' ') + 1);
        out.push_back(line);
    }
    out.resize(25);
    return out;
}

// The first page of "Debug flags" on a unit just started: each label at column 1 and its value
// 33 columns right of it (the longest label is the debug channel's); the clock from column 60
// masked.
std::vector<std::string> debug_flags_golden(bool flag1) {
    auto at34 = [](std::string label, const std::string &value) {
        label.resize(33, ' ');
        return label + value;
    };
    std::vector<std::string> g(25);
    g[0] = "02:Debug flags" + std::string(44, ' ') + "page 1   of 11";
    g[2] = at34("Debug channel (arrow keys,home)", "255") + std::string(23, ' ') + "??:??:??";
    g[3] = at34("Debug index   (F2,Enter)", "ffffffff");
    const char *labels[] = {"0 - Timer variable debug",  "1 - message process",
                            "2 - 7000 request disable",  "3 - ComTCPIP debug",
                            "4 - srdbg enabled (COM10)", "5 - ",
                            "6 - PESA ignore CTS ",      "7 - ",
                            "8 - show cfg store & read", "9 - disable qralm refresh",
                            "A - Inter-ZEB (tx only)",   "B - Inter-ZEB traffic",
                            "C - 7000 Enet traffic",     "D - ZEBNET debug",
                            "E - debug xover",           "F - ROC debug"};
    for (int i = 0; i < 16; i++)
        g[static_cast<size_t>(5 + i)] = at34(labels[i], i == 1 && flag1 ? "001" : "000");
    g[21] = at34("Verbosity", "0000");
    return g;
}

// Whether the pane shows the golden ('?' matches any character there).
bool matches(const std::vector<std::string> &got, const std::vector<std::string> &golden) {
    for (size_t r = 0; r < golden.size(); r++) {
        const std::string &want = golden[r];
        const std::string &have = got[r];
        size_t masked = want.find('?');
        if (masked == std::string::npos
                ? have != want
                : have.compare(0, masked, want, 0, masked) != 0 || have.size() < want.size())
            return false;
    }
    return true;
}

std::string shown(const std::vector<std::string> &screen) {
    std::string out;
    for (const std::string &r : screen)
        out += "|" + r + "\n";
    return out;
}

TEST(RemTermE2e, TerminalInTmuxShowsTheLogWalksThePagesAndSavesAnAddress) {
    if (command_output("for p in tmux socat ss; do command -v $p; done | wc -l") != "3\n")
        GTEST_SKIP() << "tmux, socat or ss missing";
    TestNet net;
    if (!net.ok() || !net.pair("10.77.9.1/24", "10.77.9.2/24") || !net.enter())
        GTEST_SKIP() << "no network namespaces here";
    Unit unit;
    std::filesystem::create_directories(unit.root + "/etc/network"); // where F3 writes
    unit.start();
    ASSERT_TRUE(
        poll_until([] { return listeners().find(":10001") != std::string::npos; }, UNIT_STATE_MS))
        << unit.output();
    // No password set: this machine only.
    std::string ss = listeners();
    EXPECT_NE(ss.find("127.0.0.1:10001"), std::string::npos) << ss;
    EXPECT_EQ(ss.find("0.0.0.0:10001"), std::string::npos) << ss;
    EXPECT_EQ(ss.find("*:10001"), std::string::npos) << ss;

    int fd = connect_terminal();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(read_bytes(fd, RESET.size(), 10000), RESET);
    close(fd);
    ASSERT_TRUE(unit.wait_for(LOAD_DONE, 1, UNIT_STATE_MS)) << unit.output();
    // No FTP server here, and start-up never waited for a key.
    EXPECT_EQ(count(unit.output(), "Integrated FTP server not supported under Linux "), 1u);
    EXPECT_EQ(count(unit.output(), "FTP server startup failed"), 1u);
    EXPECT_EQ(unit.output().find("stopped "), std::string::npos);

    Tmux tmux(unit.root);
    ASSERT_TRUE(tmux.start("socat STDIO,rawer TCP:127.0.0.1:10001"));
    // The start-up log streams to the terminal.
    EXPECT_TRUE(poll_until([&] { return tmux.screen().find(LOAD_DONE) != std::string::npos; },
                           UNIT_STATE_MS))
        << tmux.screen();
    // Ctrl-A, "q": the keyboard task dumps the queues.
    tmux.keys("C-a");
    tmux.keys("-l q");
    EXPECT_TRUE(unit.wait_for("dumping queues", 1, UNIT_STATE_MS)) << unit.output();
    EXPECT_TRUE(poll_until(
        [&] { return tmux.screen().find("dumping queues") != std::string::npos; }, UNIT_STATE_MS))
        << tmux.screen();

    // Ctrl+PgDn (ESC "E076"): "Help", then "Debug flags" as its golden; "1" flips flag 1.
    tmux.keys("Escape");
    tmux.keys("-l E076");
    EXPECT_TRUE(
        poll_until([&] { return rows(tmux.screen())[0].substr(0, 7) == "01:Help"; }, UNIT_STATE_MS))
        << tmux.screen();
    EXPECT_NE(rows(tmux.screen())[0].find("page 1 "), std::string::npos) << tmux.screen();
    tmux.keys("Escape");
    tmux.keys("-l E076");
    std::vector<std::string> screen;
    EXPECT_TRUE(
        poll_until([&] { return matches(screen = rows(tmux.screen()), debug_flags_golden(true)); },
                   UNIT_STATE_MS))
        << shown(screen);
    tmux.keys("-l 1");
    EXPECT_TRUE(
        poll_until([&] { return matches(screen = rows(tmux.screen()), debug_flags_golden(false)); },
                   UNIT_STATE_MS))
        << shown(screen);

    // The system page: Tab to the interface number, Tab to the first address; a new address,
    // Enter, and F3 (ESC "E03D") writes the interfaces file and restarts the unit.
    tmux.keys("Escape");
    tmux.keys("-l E076");
    EXPECT_TRUE(poll_until([&] { return rows(tmux.screen())[0].substr(0, 13) == "03:Comm debug"; },
                           UNIT_STATE_MS))
        << tmux.screen();
    tmux.keys("Tab");
    tmux.keys("Tab");
    tmux.keys("-l 10.0.0.9");
    tmux.keys("Enter");
    tmux.keys("Escape");
    tmux.keys("-l E03D");
    // The file first; the restart follows the unit's own 30 s pause.
    EXPECT_TRUE(poll_until([&] { return !unit.output("/etc/network/interfaces.new").empty(); },
                           UNIT_STATE_MS))
        << tmux.screen();
    int status = unit.wait_exit(30000 + UNIT_STATE_MS);
    ASSERT_TRUE(WIFEXITED(status)) << status << tmux.screen();
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::string interfaces = unit.output("/etc/network/interfaces.new");
    EXPECT_NE(interfaces.find("10.0.0.9"), std::string::npos) << interfaces;
    EXPECT_EQ(faults(unit.output()), 0u) << unit.output();
}

TEST(RemTermE2e, PasswordFromTheArgumentsFileOpensEveryAddressBehindALogin) {
    TestNet net;
    if (!net.ok() || !net.pair("10.77.10.1/24", "10.77.10.2/24") || !net.enter())
        GTEST_SKIP() << "no network namespaces here";
    crypt_data data = {};
    const char *hash = crypt_r("open sesame", "$6$zebe2esalt$", &data);
    ASSERT_NE(hash, nullptr);
    Unit unit;
    std::ofstream(unit.root + "/root/ZEBSYS/ZEBARG.TXT") << "remterm_password=" << hash << "\n";
    unit.start();
    ASSERT_TRUE(
        poll_until([] { return listeners().find(":10001") != std::string::npos; }, UNIT_STATE_MS))
        << unit.output();
    std::string ss = listeners();
    EXPECT_TRUE(ss.find("0.0.0.0:10001") != std::string::npos ||
                ss.find("*:10001") != std::string::npos)
        << ss;
    int fd = connect_terminal();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(read_bytes(fd, 10, 10000), "Password: ");
    std::string line = "open sesame\r\n";
    ASSERT_EQ(send(fd, line.data(), line.size(), MSG_NOSIGNAL), static_cast<ssize_t>(line.size()));
    EXPECT_EQ(read_bytes(fd, RESET.size(), 10000), RESET);
    close(fd);
    std::string out = unit.output();
    EXPECT_EQ(out.find("open sesame"), std::string::npos);
    EXPECT_EQ(out.find(hash), std::string::npos);
    EXPECT_EQ(faults(out), 0u) << out;
}

} // namespace
