// The serial console's receive path: the input as the bytes of the line, fed through the frame
// reader in reads whose sizes the first byte chooses, each read followed by a pass of the
// console task (acknowledgements, polls, records, the transmit queue). Records are relayed, not
// executed (the local console is ignored; variable records still run, as the variables target
// runs them); nothing goes on the wire. The link's pools and queues are set up anew for each
// input.
#include "console/links/waqnet.h"
#include "console/links/zebcona.h"
#include "core/settings.h"
#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"
#include "fuzz/env/unit_env.h"

int fuzz_console_frames(const uint8_t *data, size_t size) {
    static bool started = [] {
        zeb_fuzz::start_unit();
        console1_enable = TRUE;
        waqnet_enabled = TRUE;
        ZEBcona_local_console_ignore = TRUE;
        zebcona_tx_hold = TRUE;
        return true;
    }();
    (void)started;
    zeb_fuzz::cursor in{data, size};
    size_t split = 1 + in.byte() % 64;
    zeb_fuzz::input_begin();
    ZEBcona_init();
    // Set up without the serial port or the task: the passes run here.
    ZEBcona_setup(CONSOLE_COMPORT, 0, 0, 0, 0, "", RM_ZEBCONA, 0, FALSE);
    while (in.size) {
        size_t n = in.size < split ? in.size : split;
        for (size_t i = 0; i < n; i++)
            ZEBcona_receive_byte(CONSOLE_COMPORT, in.data[i]);
        in.data += n;
        in.size -= n;
        zebcona_task_pass(100);
    }
    zebcona_task_pass(2000);
    ZEBcona_remove(CONSOLE_COMPORT, 0, FALSE);
    zeb_fuzz::input_end();
    return 0;
}
