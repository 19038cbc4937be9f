// The test main run by hand: each selected test in a child of its own, failures, crashes
// and hangs counted, and the ways it stays in one process (one test, a listing, the
// in-process switch). The probe's tests fail when they share a process.
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

namespace {

struct ProbeRun {
    int status;
    std::string output;
};

// The probe with args, from a clean test environment plus env (VAR=value words).
ProbeRun run_probe(const std::string &args, const std::string &env = "") {
    std::string command = "env -u ZEB_TEST_CHILD -u ZEB_TEST_INPROCESS -u ZEB_TEST_TIMEOUT "
                          "-u GTEST_FILTER " +
                          env + " " ZEB_RUNNER_PROBE " " + args + " 2>&1";
    ProbeRun run{-1, ""};
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe)
        return run;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0)
        run.output.append(buf, n);
    int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

// The probe's output for a failure message. ctest takes a "[  SKIPPED ]" anywhere in a test's
// output as that test's skip, so the probe's own skip lines are shown in lower case.
std::string shown(std::string text) {
    for (size_t at = 0; (at = text.find("[  SKIPPED ]", at)) != std::string::npos;)
        text.replace(at, 12, "[  skipped ]");
    return text;
}

bool has_line_starting(const std::string &text, const std::string &start) {
    return text.find("\n" + start) != std::string::npos || text.rfind(start, 0) == 0;
}

TEST(TestMain, RunsEachSelectedTestInItsOwnChild) {
    ProbeRun run = run_probe("");
    EXPECT_EQ(run.status, 0) << shown(run.output);
    for (const char *line :
         {"[       OK ] Probe.Passes (", "[  SKIPPED ] Probe.Skips (",
          "[       OK ] Probe.DiesInChild (", "[       OK ] Two/ProbeParam.Runs/0 (",
          "[       OK ] Two/ProbeParam.Runs/1 (", "[       OK ] ProbeTyped/0.Runs (",
          "[       OK ] ProbeTyped/1.Runs (", "6 passed, 0 failed, 1 skipped\n"})
        EXPECT_TRUE(has_line_starting(run.output, line)) << line << "\n" << shown(run.output);
    EXPECT_EQ(run.output.find("DISABLED"), std::string::npos) << shown(run.output);
}

// The time-out leaves room for a slow start on a loaded machine: only the hang may reach it.
TEST(TestMain, CountsFailuresCrashesAndHangsAndShowsTheirOutput) {
    ProbeRun run =
        run_probe("--gtest_also_run_disabled_tests --gtest_filter='Probe.*'", "ZEB_TEST_TIMEOUT=5");
    EXPECT_EQ(run.status, 1) << shown(run.output);
    for (const char *line :
         {"[       OK ] Probe.Passes (", "[  FAILED  ] Probe.DISABLED_Fails (",
          "[  FAILED  ] Probe.DISABLED_Crashes (", "[  FAILED  ] Probe.DISABLED_Hangs (",
          "2 passed, 3 failed, 1 skipped\n"})
        EXPECT_TRUE(has_line_starting(run.output, line)) << line << "\n" << shown(run.output);
    EXPECT_NE(run.output.find("probe failure"), std::string::npos) << shown(run.output);
    EXPECT_NE(run.output.find("killed by signal 6"), std::string::npos) << shown(run.output);
    EXPECT_NE(run.output.find("timed out after 5 s"), std::string::npos) << shown(run.output);
}

TEST(TestMain, StaysInOneProcessForOneTestAListingOrWhenAsked) {
    ProbeRun one = run_probe("--gtest_filter=Two/ProbeParam.Runs/1");
    EXPECT_EQ(one.status, 0) << shown(one.output);
    EXPECT_TRUE(has_line_starting(one.output, "[ RUN      ] Two/ProbeParam.Runs/1"))
        << shown(one.output);

    ProbeRun listing = run_probe("--gtest_list_tests");
    EXPECT_EQ(listing.status, 0) << shown(listing.output);
    EXPECT_TRUE(has_line_starting(listing.output, "Two/ProbeParam.\n  Runs/0  # GetParam() = 1"))
        << shown(listing.output);
    EXPECT_EQ(listing.output.find("[ RUN"), std::string::npos) << shown(listing.output);

    // In one process the probe's tests see one another.
    ProbeRun shared =
        run_probe("--gtest_filter='Probe.Passes:Probe.Skips'", "ZEB_TEST_INPROCESS=1");
    EXPECT_EQ(shared.status, 1) << shown(shared.output);
    EXPECT_NE(shared.output.find("tests share a process"), std::string::npos)
        << shown(shared.output);
}

} // namespace
