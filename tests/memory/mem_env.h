// Test surroundings of the pools: the runtime, the memory table made, standard output
// captured for the reports, and death tests whose reports reach standard error.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "exec/rws.h"
#include "memory/array.h"
#include "memory/pgmmem.h"
#include "support/runtime.h"

namespace zeb_test {

class MemEnv : public ::testing::Test {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        rws_module_init();
        start_runtime();
        register_sizes();
        ASSERT_TRUE(pgm_memory_init());
    }
    // Record sizes to register before the table is made.
    virtual void register_sizes() {}

    void capture() {
        fflush(stdout);
        testing::internal::CaptureStdout();
    }
    std::string captured() {
        fflush(stdout);
        // The screen ends its lines with "\r\n"; compare with the plain newlines.
        std::string out = testing::internal::GetCapturedStdout();
        std::erase(out, '\r');
        return out;
    }
};

// Death tests read standard error; reports go to standard output.
inline void stdout_to_stderr() {
    fflush(stdout);
    dup2(STDERR_FILENO, STDOUT_FILENO);
}

} // namespace zeb_test
