// The boot guard's record "bootctrl.bin": the input as the file, read by the start-up check
// with a window of 1 to 65536 seconds and a limit of 1 to 256 starts (the first three input
// bytes), on a wall clock held at one instant so that an input gives the same answer every
// time. The check writes its record back; the settings are put back after each input.
#include <ctime>

#include "core/bootctrl.h"
#include "core/settings.h"
#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"
#include "port/dos.h"

namespace {

// 2026-12-16 22:00:00.250 UTC.
void held_wall_clock(struct timespec *now) {
    *now = {1797458400, 250000000};
}

} // namespace

int fuzz_bootctrl(const uint8_t *data, size_t size) {
    zeb_fuzz::start_runtime();
    static const std::string file = zeb_fuzz::unit_path(bootctrl_file);
    zeb_fuzz::cursor in{data, size};
    int32_t window = 1 + in.word();
    int32_t retry = 1 + in.byte();
    zeb_fuzz::write_file(file, in.data, in.size);
    int32_t saved_window = bootctrl_time, saved_retry = bootctrl_retry;
    auto saved_clock = wallclock_hook;
    bootctrl_time = window;
    bootctrl_retry = retry;
    wallclock_hook = held_wall_clock;
    zeb_fuzz::input_begin();
    bootctrl_check();
    zeb_fuzz::input_end();
    wallclock_hook = saved_clock;
    bootctrl_time = saved_window;
    bootctrl_retry = saved_retry;
    return 0;
}
