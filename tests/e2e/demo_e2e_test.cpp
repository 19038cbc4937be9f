// The demo as `make run` starts it: scripts/zebdemo.sh with the build folder's programs on a
// temporary demo root, in the test's own network namespace, its terminal a file. One of the web
// console's ports (80, 3000) is held by another listener at the start: the demo says so and runs
// on, the unit warns once that it cannot bind the port and its tally reaches the demo's
// displays; once the port is free the terminal gives the console's address and says whether a
// password is set, and the console answers there. Ctrl-C (SIGINT to the demo's process group)
// ends the demo and every program it started.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "e2e/unit.h"
#include "e2e/web_client.h"

using namespace zeb_test;

namespace {

namespace fs = std::filesystem;

// How long the demo may take to reach a state: its unit's start, the demo configuration sent
// on the console port, the displays' start-up count-down, on a loaded machine.
constexpr int DEMO_STATE_MS = 120000;

struct DemoRow {
    const char *name;
    int held;              // the web port another listener holds at the start
    bool password;         // the demo root's arguments give Admin a password hash
    const char *unit_said; // the unit's one warning about the held port
    const char *password_line;
};

void PrintTo(const DemoRow &row, std::ostream *os) {
    *os << row.name;
}

const DemoRow demo_rows[] = {
    {"Port80HeldWithPassword", 80, true, "Web: port 80 cannot be bound (Address already in use)",
     "log in as Admin with the password whose hash ZEBARG.TXT holds"},
    {"Port3000HeldNoPassword", 3000, false,
     "WebSocket: port 3000 cannot be bound (Address already in use)",
     "no Admin password is set, so no login is taken"},
};

// A TCP listener on every address at port: another server holding it.
int listener_on(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 8) != 0) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    return fd;
}

// The HTTP status of a GET of the console's first page, "000" when nothing answers.
std::string console_status() {
    return run("curl -s -m 10 -o /dev/null -w '%{http_code}' http://127.0.0.1/");
}

class Demo : public ::testing::TestWithParam<DemoRow> {
protected:
    Unit unit{Unit::Root::empty}; // its root is the demo root, removed with it
    pid_t demo = -1;              // the script, leader of the demo's process group
    int holder = -1;

    void TearDown() override {
        if (holder >= 0)
            close(holder);
        if (demo > 0) {
            kill(-demo, SIGKILL);
            waitpid(demo, nullptr, 0);
        }
    }

    // The demo's terminal so far: the script's lines and the viewer's.
    std::string terminal() const { return unit.output("/terminal.txt"); }

    // Polls the file of the root (the terminal unless named) until it holds text; the unit's
    // own wait would end at once, as the demo, not the test, started the unit.
    bool says(const std::string &text, int ms, const std::string &name = "/terminal.txt") const {
        return poll_until([&] { return unit.output(name).find(text) != std::string::npos; }, ms);
    }

    // Starts the script as `make run` does, in a process group of its own as a terminal's
    // foreground job is, its output and errors to terminal.txt in the root.
    void start_demo() {
        const std::string build = fs::path(ZEB_BINARY).parent_path().parent_path();
        const std::string script = ZEB_TEST_SOURCE_DIR "/../scripts/zebdemo.sh";
        const std::string out = unit.root + "/terminal.txt";
        demo = fork();
        if (demo == 0) {
            setpgid(0, 0);
            int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
            dup2(in, 0);
            dup2(fd, 1);
            dup2(fd, 2);
            execl("/bin/bash", "bash", script.c_str(), build.c_str(), unit.root.c_str(),
                  static_cast<char *>(nullptr));
            _exit(127);
        }
        setpgid(demo, demo);
    }

    // Ctrl-C: SIGINT to the demo's process group. The script's exit status, -1 when it still
    // runs after DEMO_STATE_MS.
    int interrupt() {
        kill(-demo, SIGINT);
        int status = -1;
        if (!poll_until([&] { return waitpid(demo, &status, WNOHANG) == demo; }, DEMO_STATE_MS))
            return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
};

} // namespace

TEST_P(Demo, AHeldWebPortIsSaidAndTheConsoleAddressFollowsOnceItIsFree) {
    const DemoRow &row = GetParam();
    if (row.password) {
        fs::create_directories(unit.root + "/root/ZEBSYS");
        std::ofstream(unit.root + "/root/ZEBSYS/ZEBARG.TXT")
            << admin_password_argument("Demo-pass-1") << "\n";
    }
    holder = listener_on(row.held);
    ASSERT_GE(holder, 0) << "port " << row.held << ": " << strerror(errno);
    start_demo();

    // The script says so and starts the demo all the same.
    ASSERT_TRUE(says("zebdemo: TCP port " + std::to_string(row.held) + " cannot be bound here",
                     DEMO_STATE_MS))
        << terminal();
    ASSERT_TRUE(says("ZEB88V1 started on", DEMO_STATE_MS)) << terminal();
    // The unit tries the port only once a page is asked for when it is the websocket's.
    if (row.held == 3000) {
        ASSERT_TRUE(poll_until([] { return console_status() == "200"; }, DEMO_STATE_MS))
            << unit.output();
    }
    ASSERT_TRUE(says(row.unit_said, DEMO_STATE_MS, "/stdout.txt")) << unit.output();
    // The tally runs: the viewer shows the router's cameras on the demo's displays.
    ASSERT_TRUE(says("\"DEMO::CAM", DEMO_STATE_MS)) << terminal() << unit.output();
    if (row.held == 3000) {
        ASSERT_EQ(console_status(), "200"); // tried once more
    }
    EXPECT_EQ(count(unit.output(), row.unit_said), 1u) << unit.output();
    EXPECT_EQ(count(terminal(), "web console on http"), 0u) << terminal();

    // Freed: the address, the password line, and the console answers there.
    close(holder);
    holder = -1;
    ASSERT_TRUE(says("web console on http://127.0.0.1/", DEMO_STATE_MS))
        << terminal() << unit.output();
    EXPECT_TRUE(says(row.password_line, 0)) << terminal();
    EXPECT_EQ(console_status(), "200");
    if (row.held == 3000) {
        EXPECT_TRUE(poll_until([] { return run("ss -Hltn 'sport = :3000'") != ""; }, 10000))
            << unit.output();
    }
    EXPECT_EQ(count(unit.output(), row.unit_said), 1u) << unit.output();

    // Ctrl-C ends the script and everything it started.
    ASSERT_EQ(interrupt(), 0) << terminal();
    const pid_t group = demo;
    demo = -1;
    EXPECT_TRUE(says("stopping the demo", 0)) << terminal();
    errno = 0;
    EXPECT_TRUE(kill(-group, 0) != 0 && errno == ESRCH)
        << "left in the demo's process group:\n"
        << run("ps -eo pid,pgid,args | awk '$2 == " + std::to_string(group) + "'");
    EXPECT_EQ(faults(unit.output()), 0u) << unit.output();
}

INSTANTIATE_TEST_SUITE_P(WebPorts, Demo, ::testing::ValuesIn(demo_rows),
                         [](const ::testing::TestParamInfo<DemoRow> &info) {
                             return std::string(info.param.name);
                         });
