// A whole "ZEBARG.TXT": the input as the operators' file in the system folder, read as start-up
// reads it (then "ZEBAUTOCFG.TXT", removed before each input); every setting put back after.
#include <unistd.h>

#include <string>

#include "core/zebarg.h"
#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"
#include "fuzz/env/zebarg_env.h"

int fuzz_zebarg_file(const uint8_t *data, size_t size) {
    zeb_fuzz::zebarg_start();
    static const std::string file = zeb_fuzz::root_path("root/ZEBSYS/ZEBARG.TXT");
    static const std::string automatic = zeb_fuzz::root_path("root/ZEBSYS/ZEBAUTOCFG.TXT");
    zeb_fuzz::write_file(file, data, size);
    unlink(automatic.c_str());
    zeb_fuzz::input_begin();
    zebarg_read();
    zeb_fuzz::input_end();
    zeb_fuzz::zebarg_reset();
    return 0;
}
