// The `main` of every test executable. Tests share process-wide state (the port layer, the
// logger, the tick, module tables), so each test needs a fresh process, as ctest gives it.
// Run by hand with more than one test selected, this main runs each selected test in a
// child of its own (fork and exec of /proc/self/exe with a filter naming that test), prints
// one line per test and a summary, and fails if any child failed, crashed or hung. A run of
// one test, a listing and a death-test child stay in-process; ZEB_TEST_INPROCESS=1 forces it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/left_processes.h"

namespace {

// Set in a child so that it runs its one test in-process and never forks again.
constexpr const char *kChildMark = "ZEB_TEST_CHILD";
// The descriptor on which a child writes one letter per finished test (P, F, S).
constexpr const char *kResultFd = "ZEB_TEST_RESULT_FD";
constexpr const char *kInProcess = "ZEB_TEST_INPROCESS";
constexpr const char *kTimeout = "ZEB_TEST_TIMEOUT";
constexpr int kDefaultTimeoutSeconds = 120;
// Output kept from one child, shown when it fails.
constexpr size_t kOutputLimit = 1 << 20;

bool env_set(const char *name) {
    const char *value = getenv(name);
    return value && *value && strcmp(value, "0") != 0;
}

// Writes the outcome of each test in a child to the descriptor its parent reads.
class ResultWriter : public testing::EmptyTestEventListener {
public:
    explicit ResultWriter(int fd) : fd_(fd) {}
    void OnTestEnd(const testing::TestInfo &info) override {
        const testing::TestResult *result = info.result();
        char letter = result->Failed() ? 'F' : result->Skipped() ? 'S' : 'P';
        ssize_t n;
        do {
            n = write(fd_, &letter, 1);
        } while (n < 0 && errno == EINTR);
    }

private:
    int fd_;
};

// In a child: take the result descriptor once, so that nothing started later (a death-test
// child, a program the test runs) finds a stale number in the environment.
void attach_result_writer() {
    const char *given = getenv(kResultFd);
    if (!given)
        return;
    int fd = atoi(given);
    unsetenv(kResultFd);
    if (fd <= 2 || fcntl(fd, F_SETFD, FD_CLOEXEC) != 0)
        return;
    testing::UnitTest::GetInstance()->listeners().Append(new ResultWriter(fd));
}

bool has_flag(std::string_view arg, std::string_view name) {
    for (std::string_view prefix : {"--", "-", "/"}) {
        if (arg.substr(0, prefix.size()) != prefix)
            continue;
        std::string_view rest = arg.substr(prefix.size());
        if (rest.substr(0, name.size()) == name &&
            (rest.size() == name.size() || rest[name.size()] == '='))
            return true;
    }
    return false;
}

bool asks_for_help(std::string_view arg) {
    return arg == "-h" || arg == "-?" || arg == "/?" || has_flag(arg, "help") ||
           has_flag(arg, "gtest_help");
}

// A filter without patterns or lists names at most one test.
bool names_one_test(const std::string &filter) {
    return filter.find_first_of("*?:-") == std::string::npos;
}

struct Child {
    std::string output;  // standard output and error together
    std::string results; // one letter per finished test
    int status = 0;      // from waitpid
    bool timed_out = false;
    bool started = false;
};

volatile sig_atomic_t running_group = 0;

// Ctrl-C or a kill of the parent ends the running child's process group too.
void forward_signal(int sig) {
    if (running_group > 0)
        kill(-running_group, SIGKILL);
    signal(sig, SIG_DFL);
    raise(sig);
}

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

void read_into(int fd, std::string &into, bool &open) {
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
        size_t room = into.size() < kOutputLimit ? kOutputLimit - into.size() : 0;
        into.append(buf, std::min(room, static_cast<size_t>(n)));
    } else if (n == 0 || errno != EINTR) {
        // End of file, or nothing more to read from a drained non-blocking pipe.
        open = false;
    }
}

// Runs /proc/self/exe with args in its own process group, standard input from /dev/null,
// and collects what it prints until it exits or timeout_ms passes (then it is killed). A
// test child (want_results) prints standard error into the same text and reports its
// outcomes; a listing child keeps standard error on the parent's. Something the child
// started may keep the pipes open after it exits: reading stops when the child is gone.
Child run_child(const std::vector<std::string> &args, int timeout_ms, bool want_results) {
    Child child;
    int out[2], res[2] = {-1, -1};
    if (pipe2(out, O_CLOEXEC) != 0)
        return child;
    if (want_results && pipe2(res, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return child;
    }
    std::vector<char *> argv;
    for (const std::string &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    std::string fd_text = std::to_string(res[1]);
    std::vector<std::string> env_text;
    for (char **e = environ; *e; ++e) {
        if (strncmp(*e, kResultFd, strlen(kResultFd)) != 0 || (*e)[strlen(kResultFd)] != '=')
            env_text.emplace_back(*e);
    }
    env_text.push_back(std::string(kChildMark) + "=1");
    if (want_results)
        env_text.push_back(std::string(kResultFd) + "=" + fd_text);
    std::vector<char *> envp;
    for (std::string &entry : env_text)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls until exec: the parent may have threads.
        setpgid(0, 0);
        int null_fd = open("/dev/null", O_RDONLY);
        if (null_fd >= 0)
            dup2(null_fd, 0);
        dup2(out[1], 1);
        if (want_results)
            dup2(out[1], 2);
        if (res[1] >= 0)
            fcntl(res[1], F_SETFD, 0);
        execve("/proc/self/exe", argv.data(), envp.data());
        _exit(127);
    }
    close(out[1]);
    if (res[1] >= 0)
        close(res[1]);
    if (pid < 0) {
        close(out[0]);
        if (res[0] >= 0)
            close(res[0]);
        return child;
    }
    child.started = true;
    setpgid(pid, pid);
    running_group = pid;
    int pidfd = open_pidfd(pid);

    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    bool out_open = true, res_open = res[0] >= 0, exited = false;
    while (!exited) {
        pollfd fds[3];
        nfds_t n = 0;
        if (out_open)
            fds[n++] = {out[0], POLLIN, 0};
        if (res_open)
            fds[n++] = {res[0], POLLIN, 0};
        if (pidfd >= 0)
            fds[n++] = {pidfd, POLLIN, 0};
        long long left = std::chrono::duration_cast<std::chrono::milliseconds>(
                             deadline - std::chrono::steady_clock::now())
                             .count();
        // Without a pid descriptor the exit is noticed by polling waitpid.
        if (pidfd < 0)
            left = std::min(left, 20LL);
        int wait_ms = static_cast<int>(std::max(0LL, left));
        // A failed poll (an interrupt) reads nothing; the exit and the deadline are still
        // checked below.
        int ready = poll(fds, n, wait_ms);
        for (nfds_t i = 0; ready > 0 && i < n; ++i) {
            if (!fds[i].revents)
                continue;
            if (fds[i].fd == out[0])
                read_into(out[0], child.output, out_open);
            else if (fds[i].fd == res[0])
                read_into(res[0], child.results, res_open);
        }
        pid_t done = waitpid(pid, &child.status, WNOHANG);
        if (done == pid) {
            exited = true;
        } else if (std::chrono::steady_clock::now() >= deadline) {
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
            waitpid(pid, &child.status, 0);
            child.timed_out = true;
            exited = true;
        }
    }
    running_group = 0;
    // What the child wrote before it exited is in the pipes now; read it without waiting.
    for (auto [fd, into] : {std::pair{out[0], &child.output}, std::pair{res[0], &child.results}}) {
        if (fd < 0)
            continue;
        fcntl(fd, F_SETFL, O_NONBLOCK);
        for (bool open = true; open;)
            read_into(fd, *into, open);
        close(fd);
    }
    if (pidfd >= 0)
        close(pidfd);
    // Whatever the child left in its group does not outlive it.
    kill(-pid, SIGKILL);
    return child;
}

bool disabled(const std::string &suite, const std::string &test) {
    auto is_disabled = [](const std::string &name) {
        return name.rfind("DISABLED_", 0) == 0 || name.find("/DISABLED_") != std::string::npos;
    };
    return is_disabled(suite) || is_disabled(test);
}

// Full names ("Suite.Test", "Inst/Suite.Test/0") from --gtest_list_tests output: a suite
// on its own line ending in '.', its tests indented below it, either possibly followed by
// "  # GetParam() = ..." or "  # TypeParam = ...".
std::vector<std::string> parse_listing(const std::string &text, bool with_disabled) {
    std::vector<std::string> names;
    std::string suite;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        bool indented = !line.empty() && line[0] == ' ';
        size_t start = line.find_first_not_of(' ');
        if (start == std::string::npos)
            continue;
        std::string word = line.substr(start, line.find(' ', start) - start);
        if (!indented) {
            suite = word.size() > 1 && word.back() == '.' ? word.substr(0, word.size() - 1) : "";
        } else if (!suite.empty() && (with_disabled || !disabled(suite, word))) {
            names.push_back(suite + "." + word);
        }
    }
    return names;
}

// Why a child counts as failed, or "" when it did not.
std::string describe_status(const Child &child, int timeout_s, bool expect_results) {
    if (!child.started)
        return "could not be started";
    if (child.timed_out)
        return "timed out after " + std::to_string(timeout_s) + " s";
    if (WIFSIGNALED(child.status))
        return std::string("killed by signal ") + std::to_string(WTERMSIG(child.status)) + " (" +
               strsignal(WTERMSIG(child.status)) + ")";
    if (WIFEXITED(child.status) && WEXITSTATUS(child.status) != 0)
        return "exit status " + std::to_string(WEXITSTATUS(child.status));
    if (expect_results && child.results.empty())
        return "ran no test";
    return "";
}

const char *plural(size_t n) {
    return n == 1 ? "test" : "tests";
}

int run_each_in_child(const std::vector<std::string> &passed_on, const std::string &self,
                      const std::vector<std::string> &tests) {
    int timeout_s = kDefaultTimeoutSeconds;
    if (const char *given = getenv(kTimeout); given && atoi(given) > 0)
        timeout_s = atoi(given);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        signal(sig, forward_signal);

    std::vector<std::string> failed, skipped;
    size_t passed = 0;
    auto start_all = std::chrono::steady_clock::now();
    printf("[==========] Running %zu %s, each in a process of its own (%s=1 runs them in one).\n",
           tests.size(), plural(tests.size()), kInProcess);
    for (const std::string &name : tests) {
        std::vector<std::string> args{self};
        args.insert(args.end(), passed_on.begin(), passed_on.end());
        args.push_back("--gtest_filter=" + name);
        auto start = std::chrono::steady_clock::now();
        Child child = run_child(args, timeout_s * 1000, true);
        long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - start)
                           .count();
        std::string why = describe_status(child, timeout_s, true);
        bool reported = child.results.find('F') != std::string::npos;
        // A failure the test reported itself ends its child with status 1: nothing to add.
        if (reported && WIFEXITED(child.status) && WEXITSTATUS(child.status) == 1)
            why.clear();
        bool failure = reported || !why.empty();
        if (failure) {
            fwrite(child.output.data(), 1, child.output.size(), stdout);
            if (child.output.size() >= kOutputLimit)
                printf("\n[ ...output cut at %zu bytes ]\n", kOutputLimit);
            printf("[  FAILED  ] %s (%lld ms)%s%s\n", name.c_str(), ms, why.empty() ? "" : " ",
                   why.c_str());
            failed.push_back(name);
        } else if (child.results.find('P') == std::string::npos) {
            printf("[  SKIPPED ] %s (%lld ms)\n", name.c_str(), ms);
            skipped.push_back(name);
        } else {
            printf("[       OK ] %s (%lld ms)\n", name.c_str(), ms);
            ++passed;
        }
        fflush(stdout);
        if (failure && GTEST_FLAG_GET(fail_fast))
            break;
    }
    long long total = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - start_all)
                          .count();
    size_t ran = passed + skipped.size() + failed.size();
    printf("[==========] %zu %s ran, each in a process of its own. (%lld ms total)\n", ran,
           plural(ran), total);
    printf("[  PASSED  ] %zu %s.\n", passed, plural(passed));
    if (!skipped.empty()) {
        printf("[  SKIPPED ] %zu %s, listed below:\n", skipped.size(), plural(skipped.size()));
        for (const std::string &name : skipped)
            printf("[  SKIPPED ] %s\n", name.c_str());
    }
    if (!failed.empty()) {
        printf("[  FAILED  ] %zu %s, listed below:\n", failed.size(), plural(failed.size()));
        for (const std::string &name : failed)
            printf("[  FAILED  ] %s\n", name.c_str());
    }
    printf("%zu passed, %zu failed, %zu skipped\n", passed, failed.size(), skipped.size());
    fflush(stdout);
    return failed.empty() ? 0 : 1;
}

} // namespace

// Declared by the tests' fakes (peers/fake_peer.h), whose programs share that header without
// the test framework.
namespace zeb_test {
void fail_running_test(const char *file, int line, const std::string &why) {
    ADD_FAILURE_AT(file, line) << why;
}
} // namespace zeb_test

int main(int argc, char **argv) {
    std::vector<std::string> original(argv + 1, argv + argc);
    std::string self = argc > 0 ? argv[0] : "test";
    testing::InitGoogleTest(&argc, argv);
    zeb_test::left_process_report = [](const std::string &what) { ADD_FAILURE() << what; };

    bool in_process = env_set(kChildMark) || env_set(kInProcess) || GTEST_FLAG_GET(list_tests) ||
                      !GTEST_FLAG_GET(internal_run_death_test).empty() ||
                      names_one_test(GTEST_FLAG_GET(filter));
    for (const std::string &arg : original)
        in_process = in_process || asks_for_help(arg);
    if (in_process) {
        if (env_set(kChildMark))
            attach_result_writer();
        bool help = false;
        for (const std::string &arg : original)
            help = help || asks_for_help(arg);
        int rc = RUN_ALL_TESTS();
        if (help)
            printf("\nRun by hand with more than one test selected, each test runs in a process "
                   "of its own\n(timeout %s seconds, default %d); %s=1 runs them all in this "
                   "process.\n",
                   kTimeout, kDefaultTimeoutSeconds, kInProcess);
        return rc;
    }

    // Flags passed on to every child, less the filter (each child gets its own) and the
    // output file (each child would overwrite it).
    std::vector<std::string> passed_on;
    for (const std::string &arg : original)
        if (!has_flag(arg, "gtest_filter") && !has_flag(arg, "gtest_output"))
            passed_on.push_back(arg);

    std::vector<std::string> list_args{self};
    list_args.insert(list_args.end(), passed_on.begin(), passed_on.end());
    list_args.push_back("--gtest_filter=" + GTEST_FLAG_GET(filter));
    list_args.push_back("--gtest_list_tests");
    Child listing = run_child(list_args, kDefaultTimeoutSeconds * 1000, false);
    std::string why = describe_status(listing, kDefaultTimeoutSeconds, false);
    if (!why.empty()) {
        fwrite(listing.output.data(), 1, listing.output.size(), stderr);
        fprintf(stderr, "listing the tests failed: %s\n", why.c_str());
        return 1;
    }
    std::vector<std::string> tests =
        parse_listing(listing.output, GTEST_FLAG_GET(also_run_disabled_tests));
    if (tests.size() <= 1)
        return RUN_ALL_TESTS();
    return run_each_in_child(passed_on, self, tests);
}
