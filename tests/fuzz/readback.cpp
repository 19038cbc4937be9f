// The crash read-back of start-up: the input as the debug file the previous run left, scanned
// for its last fatal line, which is published as a read-back variable; with the restart log
// on (odd first byte) a file without one gets the restart line appended.
#include "core/readback.h"
#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"
#include "fuzz/env/unit_env.h"
#include "log/crash.h"

int fuzz_readback(const uint8_t *data, size_t size) {
    zeb_fuzz::start_unit();
    static const std::string file = zeb_fuzz::root_path("home/ZEBLOG/debug.txt");
    zeb_fuzz::cursor in{data, size};
    BOOL restart_log = in.byte() & 1;
    zeb_fuzz::write_file(file, in.data, in.size);
    BOOL saved = restart_log_enable;
    restart_log_enable = restart_log;
    zeb_fuzz::input_begin();
    debug_retrieve_fatal_error();
    zeb_fuzz::input_end();
    restart_log_enable = saved;
    return 0;
}
