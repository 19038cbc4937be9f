// Outside programs started by the unit: a clean signal state whatever the starting thread
// blocks or ignores, and the descriptors each kind of child is given.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <string>

#include "port/spawn.h"

namespace {

// A field of /proc/<pid>/status ("SigBlk", "SigIgn"), as its text.
std::string status_field(pid_t pid, const std::string &name) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(f, line);)
        if (line.rfind(name + ":", 0) == 0)
            return line.substr(line.find_first_not_of(" \t", name.size() + 1));
    return "";
}

std::string fd_target(pid_t pid, int fd) {
    char target[PATH_MAX] = {};
    std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
    ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : "";
}

// The child has execed when its command line is the program's, not the parent's copy.
bool execed(pid_t pid, const std::string &program) {
    for (int i = 0; i < 500; i++) {
        std::ifstream f("/proc/" + std::to_string(pid) + "/cmdline");
        std::string first;
        std::getline(f, first, '\0');
        if (first == program)
            return true;
        usleep(10000);
    }
    return false;
}

// Started from a thread that blocks the stop signals and ignores others, as the unit's threads
// do, a child blocks and ignores nothing, and a SIGTERM ends it.
TEST(Spawn, AChildBlocksNoSignalAndEndsOnSigterm) {
    sigset_t stop, before;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &stop, &before), 0);
    struct sigaction ignore = {}, hup_before = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGHUP, &ignore, &hup_before);

    const char *argv[] = {"sleep", "30", nullptr};
    pid_t pid = port_spawn(argv, TRUE, SPAWN_FILES::inherit);
    sigaction(SIGHUP, &hup_before, nullptr);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(execed(pid, "sleep"));
    EXPECT_EQ(status_field(pid, "SigBlk"), "0000000000000000");
    // The C library keeps two signals of its own out of any set; none of the others is ignored.
    unsigned long long ignored = std::stoull(status_field(pid, "SigIgn"), nullptr, 16);
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGQUIT, SIGUSR1, SIGCHLD})
        EXPECT_FALSE(ignored & (1ULL << (sig - 1))) << "signal " << sig << " ignored";
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    int status = 0;
    ASSERT_TRUE(port_spawn_wait(pid, &status));
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
}

// What each kind of child holds: the unit's descriptors, standard input from /dev/null, or the
// three standard descriptors only.
TEST(Spawn, EachKindOfChildHoldsItsOwnDescriptors) {
    int own = open("/dev/zero", O_RDONLY); // no close-on-exec: a child may inherit it
    ASSERT_GE(own, 3);
    // Standard input a pipe for the while, so that /dev/null is only what the child is given.
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    int saved_stdin = dup(0);
    dup2(pipe_fds[0], 0);
    struct row {
        SPAWN_FILES files;
        bool holds_own;
        bool stdin_null;
    } rows[] = {
        {SPAWN_FILES::inherit, true, false},
        {SPAWN_FILES::stdin_null, true, true},
        {SPAWN_FILES::standard_only, false, false},
    };
    for (const row &r : rows) {
        const char *argv[] = {"/bin/sleep", "30", nullptr};
        pid_t pid = port_spawn(argv, FALSE, r.files);
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(execed(pid, "/bin/sleep"));
        EXPECT_EQ(fd_target(pid, own) == "/dev/zero", r.holds_own) << static_cast<int>(r.files);
        EXPECT_EQ(fd_target(pid, 0) == "/dev/null", r.stdin_null) << static_cast<int>(r.files);
        kill(pid, SIGKILL);
        port_spawn_wait(pid);
    }
    dup2(saved_stdin, 0);
    for (int fd : {saved_stdin, pipe_fds[0], pipe_fds[1], own})
        close(fd);
}

// A program that is not there is told, with its error, and nothing is left to wait for.
TEST(Spawn, AMissingProgramIsToldWithItsError) {
    const char *argv[] = {"/nonexistent/zeb-no-such-tool", nullptr};
    int error = 0;
    EXPECT_EQ(port_spawn(argv, FALSE, SPAWN_FILES::inherit, &error), 0);
    EXPECT_EQ(error, ENOENT);
}

} // namespace
