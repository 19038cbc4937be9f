// Replays every seed and every kept regression input of every fuzz target through the target's
// own entry point, built with the normal compiler (and the sanitizers of SANITIZE=1): an input
// that once crashed stays mended. Each target runs in a process of its own; a kept sequence
// ("*.seq") runs its inputs one after the other.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/env/targets.h"

namespace {

namespace fs = std::filesystem;

struct target {
    const char *name;
    int (*entry)(const uint8_t *, size_t);
};

void PrintTo(const target &t, std::ostream *os) {
    *os << t.name;
}

#define ZEB_FUZZ_ROW(name) {#name, fuzz_##name},
const target targets[] = {ZEB_FUZZ_TARGETS(ZEB_FUZZ_ROW)};
#undef ZEB_FUZZ_ROW

std::vector<fs::path> inputs_of(const std::string &folder) {
    std::vector<fs::path> files;
    fs::path dir = fs::path(ZEB_FUZZ_DIR) / folder;
    if (fs::is_directory(dir))
        for (const auto &entry : fs::directory_iterator(dir))
            if (entry.is_regular_file() && entry.path().filename().string()[0] != '.')
                files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

class Replay : public testing::TestWithParam<target> {};

TEST_P(Replay, SeedsAndRegressions) {
    const target &t = GetParam();
    auto seeds = inputs_of(std::string("corpus/") + t.name);
    auto kept = inputs_of(std::string("regressions/") + t.name);
    EXPECT_FALSE(seeds.empty()) << "no seed corpus for " << t.name;
    seeds.insert(seeds.end(), kept.begin(), kept.end());
    for (const fs::path &file : seeds) {
        SCOPED_TRACE(file.string());
        std::ifstream in(file, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
        // A fatal stop or a sanitizer report ends the process: the trace names the file.
        fprintf(stderr, "replay %s\n", file.string().c_str());
        if (file.extension() != ".seq") {
            EXPECT_EQ(t.entry(bytes.data(), bytes.size()), 0);
            continue;
        }
        // A finding that only a sequence reproduces: its inputs in order, each a 4-byte
        // little-endian length and the bytes (as the fuzz programs' ZEB_FUZZ_TRACE writes them).
        for (size_t at = 0; at + 4 <= bytes.size();) {
            size_t n = bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
                       static_cast<size_t>(bytes[at + 3]) << 24;
            at += 4;
            ASSERT_LE(n, bytes.size() - at);
            EXPECT_EQ(t.entry(bytes.data() + at, n), 0);
            at += n;
        }
    }
}

// A record that changes the unit's identity asks for a timed restart; the record target runs
// its path without the restart's wait, or the fuzzer's one-second time-out stops it on its seed.
TEST(ReplayRecordBody, AnIdentityRecordRunsWithoutTheRestartsWait) {
    fuzz_record_body(reinterpret_cast<const uint8_t *>(""), 0); // the unit's start-up
    std::ifstream in(fs::path(ZEB_FUZZ_DIR) / "corpus/record_body/AI-console", std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    ASSERT_FALSE(bytes.empty());
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(fuzz_record_body(bytes.data(), bytes.size()), 0);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - start)
                  .count();
    EXPECT_LT(ms, 3000) << "the record waited for the restart";
}

INSTANTIATE_TEST_SUITE_P(Targets, Replay, testing::ValuesIn(targets),
                         [](const testing::TestParamInfo<target> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
