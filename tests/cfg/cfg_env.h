// Test surroundings of the configuration record files: the runtime and file layer on a
// temporary ZEB_ROOT with the default configuration folder made, every file type set up at
// its current version, and the outside reader and writer (cfgtool.py) run through the Python
// the build found.
#pragma once

#include <cstring>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "cfg/cfgfile.h"
#include "cfg/cfgstore.h"
#include "cfg/vocab.h"
#include "core/core_env.h"
#include "core/folders.h"
#include "exec/rws.h"
#include "exec/task.h"
#include "hashtbl/hobject.h"
#include "memory/object.h"
#include "memory/pgmmem.h"
#include "support/fake_tick.h"
#include "support/shell.h"

namespace zeb_test {

inline std::string start_cfg() {
    std::string root = start_core();
    fileuser_cfg_path_setup(TRUE); // no root file: T/home/ZEBROOT/, made here
    for (WORD m = 0; m < NUM_MSGTYPE; m++)
        cfg_file_ctrl[m].version = cfg_message_type[m].version;
    return root;
}

// A test of the record files' start-up steps, each in a process of its own: a clock that moves
// at every reading (the steps' pauses pass at once), the read-write locks and the files' layer.
class CfgFileSteps : public ::testing::Test {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        use_moving_clock();
        rws_module_init();
        start_cfg();
    }
};

// Full path of a record file's bare name.
inline std::string cfg_path(const char *name) {
    char path[1024];
    fileuser_path_translate_full(path, sizeof path, name);
    return path;
}

// Runs cfgtool.py with args (already quoted); its output, with *status its exit status.
inline std::string cfgtool(const std::string &args, int *status = nullptr) {
    return command_output(ZEB_PYTHON " '" ZEB_TEST_SOURCE_DIR "/cfg/cfgtool.py' " + args + " 2>&1",
                          status);
}

// The outside reader's view of a file: header line, then one line per slot.
inline std::string cfg_dump(const char *name, const char *code) {
    return cfgtool("dump '" + cfg_path(name) + "' " + code);
}

// The outside writer makes a file; args are its options and slots.
inline void cfg_write(const char *name, const char *code, const std::string &args) {
    int status = 0;
    std::string out = cfgtool("write '" + cfg_path(name) + "' " + code + " " + args, &status);
    ASSERT_EQ(status, 0) << out;
}

// True when one line of text holds both a and b, in that order.
inline bool has_line(const std::string &text, const std::string &a, const std::string &b) {
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? end : end - start);
        size_t at = line.find(a);
        if (at != std::string::npos && line.find(b, at + a.size()) != std::string::npos)
            return true;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return false;
}

// A key rule for tests: the body's first field, NUL, end mark.
inline WORD first_field_key(char *name, WORD size, const char *message, WORD) {
    size_t n = strnlen(message, 40);
    if (n == 0 || n + 2 > size)
        return 0;
    memcpy(name, message, n);
    name[n] = 0;
    name[n + 1] = 4;
    return static_cast<WORD>(n + 2);
}

// The modules under the record store in start-up order: executive, pools, object stores, the
// store itself and the record vocabulary.
inline void start_store_modules() {
    exec_init1();
    exec_init2();
    ASSERT_TRUE(pgm_memory_init());
    object_init();
    hobject_init();
    cfg_init();
    ASSERT_TRUE(cfg_record_index_build());
}

// Every record type keyed by its first field.
inline void key_records_by_first_field() {
    for (WORD m = 0; m < NUM_MSGTYPE; m++)
        cfg_message_type_keys_register(m, first_field_key, nullptr);
}

} // namespace zeb_test
