// A whole "GNDF.TXT": the input as the global network definition file in the system folder,
// read as start-up reads it, with handlers that only count their calls.
#include <string>

#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"
#include "net/global/gblfile.h"

namespace {

unsigned long calls;

void count_call(WORD, char *, char *, DWORD, DWORD, DWORD) {
    calls++;
}

} // namespace

int fuzz_gndf_file(const uint8_t *data, size_t size) {
    static const std::string file = [] {
        zeb_fuzz::start_runtime();
        zeb_fuzz::start_cfg();
        for (ndfinfo &section : ndfhdl_info)
            for (NDF_FNC &slot : section.fnc)
                slot = count_call;
        ndfhdl_direct = {[]() -> BOOL {
                             calls++;
                             return TRUE;
                         },
                         count_call, count_call};
        return zeb_fuzz::root_path("root/ZEBSYS/GNDF.TXT");
    }();
    zeb_fuzz::write_file(file, data, size);
    zeb_fuzz::input_begin();
    ndfhdl_execute();
    zeb_fuzz::input_end();
    return 0;
}
