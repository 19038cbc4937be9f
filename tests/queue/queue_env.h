// Test surroundings of the queues: the runtime, the memory table and the bitmap sections
// made, a clock the test sets, standard output captured, the debug file read back, and death
// tests whose reports reach standard error.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "exec/rws.h"
#include "exec/tick.h"
#include "log/debugfile.h"
#include "memory/pgmmem.h"
#include "queue/queuebm.h"
#include "support/fake_tick.h"
#include "support/runtime.h"

namespace zeb_test {

constexpr WORD NONE = 0xFFFF;

class QueueEnv : public ::testing::Test {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        use_fake_clock();
        set_tick(0);
        rws_module_init();
        start_runtime();
        ASSERT_TRUE(pgm_memory_init());
        queueBM_init();
        queueDB_init();
        queueBMX_init();
    }

    void capture() {
        fflush(stdout);
        testing::internal::CaptureStdout();
    }
    std::string captured() {
        fflush(stdout);
        std::string out = testing::internal::GetCapturedStdout();
        std::erase(out, '\r');
        return out;
    }
};

inline std::string debug_txt() {
    return std::string(getenv("ZEB_ROOT")) + "/home/ZEBLOG/debug.txt";
}

inline std::string read_file(const std::string &path) {
    std::stringstream text;
    text << std::ifstream(path).rdbuf();
    return text.str();
}

// Runs body with the debug file open for writing (emptied first) and gives what it wrote.
template <class Body> std::string debug_file_text(Body body) {
    std::ofstream(debug_txt()).close();
    debug_file_open("a");
    body();
    debug_file_close();
    return read_file(debug_txt());
}

// Death tests read standard error; reports go to standard output.
inline void stdout_to_stderr() {
    fflush(stdout);
    dup2(STDERR_FILENO, STDOUT_FILENO);
}

// The objects of a plain queue from start, by its links.
inline std::string objects(WORD start) {
    std::string out;
    for (WORD at = start; at != NONE;) {
        WORD object = 0;
        WORD next = queue_forward(&object, at);
        out += std::to_string(object) + " ";
        at = next;
    }
    return out;
}

// The same read backwards from end, printed front to end.
inline std::string objects_back(WORD end) {
    std::string out;
    for (WORD at = end; at != NONE;) {
        WORD object = 0;
        WORD prev = queue_reverse(&object, at);
        out = std::to_string(object) + " " + out;
        at = prev;
    }
    return out;
}

} // namespace zeb_test
