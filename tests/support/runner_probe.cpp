// Tests for the test main's own test (runner_test.cpp): each fails unless it is the first
// test to run in its process, and the disabled ones fail, crash or hang on purpose.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

namespace {

int tests_run_here = 0;

void expect_first_in_process() {
    EXPECT_EQ(++tests_run_here, 1) << "tests share a process";
}

TEST(Probe, Passes) {
    expect_first_in_process();
}

TEST(Probe, Skips) {
    expect_first_in_process();
    GTEST_SKIP();
}

TEST(Probe, DiesInChild) {
    expect_first_in_process();
    EXPECT_DEATH(abort(), "");
}

TEST(Probe, DISABLED_Fails) {
    expect_first_in_process();
    ADD_FAILURE() << "probe failure";
}

// An abort, which the sanitizers leave to the default action, unlike a segmentation fault.
TEST(Probe, DISABLED_Crashes) {
    abort();
}

TEST(Probe, DISABLED_Hangs) {
    for (;;)
        pause();
}

class ProbeParam : public testing::TestWithParam<int> {};
TEST_P(ProbeParam, Runs) {
    expect_first_in_process();
}
INSTANTIATE_TEST_SUITE_P(Two, ProbeParam, testing::Values(1, 2));

template <typename T> class ProbeTyped : public testing::Test {};
using ProbeTypes = testing::Types<int, char>;
TYPED_TEST_SUITE(ProbeTyped, ProbeTypes);
TYPED_TEST(ProbeTyped, Runs) {
    expect_first_in_process();
}

} // namespace
