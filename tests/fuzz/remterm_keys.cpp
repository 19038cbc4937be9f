// The remote terminal's key decoder: the input is a run of blocks, each a terminal number byte,
// a length byte and that many bytes as one read of that terminal. After every block the key
// ring is read empty as the keyboard reader reads it, and the read time-out the "<" and ">" keys
// move must stay within 15 to 250 ms.
#include <cstdlib>

#include "console/debug/remterm.h"
#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"

int fuzz_remterm_keys(const uint8_t *data, size_t size) {
    zeb_fuzz::start_runtime();
    zeb_fuzz::cursor in{data, size};
    zeb_fuzz::input_begin();
    int delay[MAX_REMTERMSOCKET];
    for (int &d : delay)
        d = REMTERM_DELAY_MIN;
    // What the last input left held: a fresh terminal starts with nothing.
    for (int t = 0; t < MAX_REMTERMSOCKET; t++)
        remterm_check_input_key(t, nullptr, 0, &delay[t]);
    while (remterm_kbhit())
        remterm_getch();
    while (in.size) {
        int t = in.byte() % MAX_REMTERMSOCKET;
        size_t n = in.byte();
        if (n > in.size)
            n = in.size;
        remterm_check_input_key(t, in.data, static_cast<int>(n), &delay[t]);
        in.data += n;
        in.size -= n;
        if (delay[t] < REMTERM_DELAY_MIN || delay[t] > REMTERM_DELAY_MAX)
            abort();
        int values = 0;
        while (remterm_kbhit()) {
            int v = remterm_getch();
            if (v < 0 || v > 256 || ++values >= REMTERMBUFFERSIZE)
                abort();
        }
    }
    zeb_fuzz::input_end();
    return 0;
}
