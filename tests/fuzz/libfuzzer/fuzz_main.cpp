// The libFuzzer program of one target (ZEB_FUZZ_ENTRY names its entry point).
#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    zeb_fuzz::quiet();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return ZEB_FUZZ_ENTRY(data, size);
}
