// Test surroundings of the folders, tracked files and arguments: the runtime on a temporary
// ZEB_ROOT with the unit's folders, the file layer started, log lines without time prefix,
// and standard output captured as plain text (the screen writes "\r\n" for "\n").
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/fileuser.h"
#include "core/folders.h"
#include "log/logger.h"
#include "support/runtime.h"

namespace zeb_test {

inline std::string start_core() {
    std::string root = start_runtime();
    dbg_printf_timestamp = FALSE;
    fileuser_init();
    return root;
}

inline void put_file(const std::string &path, const std::string &text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline std::string get_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void capture() {
    testing::internal::CaptureStdout();
}

inline std::string captured() {
    std::string out = testing::internal::GetCapturedStdout();
    std::erase(out, '\r');
    return out;
}

} // namespace zeb_test
