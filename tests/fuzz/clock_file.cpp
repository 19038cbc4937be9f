// The clock settings "clock.dat": the input as the file, read by the clocks' start-up (time
// sync, date sync, frame advance), then the synchronisation the unit reports from them.
#include "cfg/identity.h"
#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"
#include "fuzz/env/unit_env.h"
#include "statdev/clock.h"

int fuzz_clock_file(const uint8_t *data, size_t size) {
    zeb_fuzz::start_unit();
    static const std::string file = zeb_fuzz::unit_path(CLOCK_CONFIG_FILENAME);
    zeb_fuzz::write_file(file, data, size);
    zeb_fuzz::input_begin();
    if (!clock_init())
        abort();
    clock_time_synched();
    clock_date_synched();
    zeb_fuzz::input_end();
    return 0;
}
