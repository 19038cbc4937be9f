// The libFuzzer program of one target (ZEB_FUZZ_ENTRY names its entry point).
// Two aids for a finding that only a sequence of inputs reproduces: with ZEB_FUZZ_TRACE set,
// every input is appended to that file (a 4-byte little-endian length, then the bytes); with
// ZEB_FUZZ_SEQUENCE set, the program runs the inputs of such a file in order and ends.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"

namespace {

FILE *trace;

void sequence_run(const char *path) {
    FILE *f = fopen(path, "rb");
    if (!f) {
        perror(path);
        exit(2);
    }
    unsigned char head[4];
    size_t count = 0;
    while (fread(head, 1, 4, f) == 4) {
        size_t n = head[0] | head[1] << 8 | head[2] << 16 | static_cast<size_t>(head[3]) << 24;
        std::vector<uint8_t> input(n);
        if (n && fread(input.data(), 1, n, f) != n)
            break;
        ZEB_FUZZ_ENTRY(input.data(), input.size());
        count++;
    }
    fclose(f);
    fprintf(stderr, "zeb fuzz: %zu inputs of %s ran\n", count, path);
    exit(0);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    zeb_fuzz::quiet();
    if (const char *path = getenv("ZEB_FUZZ_SEQUENCE"))
        sequence_run(path);
    if (const char *path = getenv("ZEB_FUZZ_TRACE"))
        trace = fopen(path, "wb");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (trace) {
        unsigned char head[4] = {
            static_cast<unsigned char>(size), static_cast<unsigned char>(size >> 8),
            static_cast<unsigned char>(size >> 16), static_cast<unsigned char>(size >> 24)};
        fwrite(head, 1, 4, trace);
        fwrite(data, 1, size, trace);
        fflush(trace);
    }
    return ZEB_FUZZ_ENTRY(data, size);
}
