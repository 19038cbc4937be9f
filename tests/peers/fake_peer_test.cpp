// The test's side of a fake: a fake that has ended fails the test that tells it something, with
// the fake named and how it ended, and the test runs on; the write to its gone input must not
// end the test by SIGPIPE.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "peers/fake_peer.h"

using zeb_test::FakePeer;

namespace {

// Whether process pid has ended within ms, left unreaped for its owner.
bool ended_within(pid_t pid, int ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        siginfo_t info = {};
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == pid)
            return true;
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

TEST(FakePeerInput, AFakeThatEndedFailsTheTestThatTellsItSomethingNamingTheFake) {
    enum class End { none, exits, killed };
    struct Case {
        const char *name;
        std::vector<std::string> args;
        End end;
        std::vector<std::string> said; // in the failure; none: no failure
    };
    const std::string line_fake = ZEB_TEST_SOURCE_DIR "/peers/fake_xun16.py";
    const std::vector<Case> cases = {
        {"running", {line_fake, "127.0.0.1", "0"}, End::none, {}},
        {"exited",
         {"-c", "import sys; print('port 1', flush=True); sys.exit(3)"},
         End::exits,
         {"the fake python3 (pid ", "cannot be told \"stall\"", "exited with status 3"}},
        {"killed",
         {line_fake, "127.0.0.1", "0"},
         End::killed,
         {"the fake fake_xun16.py (pid ", "cannot be told \"stall\"", "killed by signal 9"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string log = testing::TempDir() + "fake_peer_input_" + c.name + "_" +
                                std::to_string(getpid()) + ".txt";
        FakePeer fake(ZEB_PYTHON, c.args, log);
        ASSERT_TRUE(fake.ready()) << fake.seen;
        if (c.end == End::killed)
            kill(fake.pid, SIGKILL);
        if (c.end != End::none) {
            ASSERT_TRUE(ended_within(fake.pid, 30000));
        }
        testing::TestPartResultArray failures;
        {
            testing::ScopedFakeTestPartResultReporter reporter(
                testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD,
                &failures);
            fake.say("stall");
            fake.say("read");
        }
        if (c.said.empty()) {
            EXPECT_EQ(failures.size(), 0);
            EXPECT_TRUE(fake.wait_for("backlog 127.0.0.1 0\nread 127.0.0.1\n", 1, 30000))
                << fake.seen;
        } else {
            // One failure per line told, each at the test's line that told it.
            ASSERT_EQ(failures.size(), 2);
            const std::string message = failures.GetTestPartResult(0).message();
            for (const std::string &s : c.said)
                EXPECT_NE(message.find(s), std::string::npos) << message;
            EXPECT_NE(message.find(log), std::string::npos) << message;
            const std::string file = failures.GetTestPartResult(0).file_name();
            EXPECT_EQ(file.substr(file.rfind('/') + 1), "fake_peer_test.cpp") << file;
        }
        unlink(log.c_str());
    }
}

} // namespace
