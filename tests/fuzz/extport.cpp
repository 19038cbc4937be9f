// The external interface port's receive path: the input as the blocks one client connection
// delivers (the first byte chooses the slot, whether it came in on the console port, and how the
// rest is split into reads), through the escapes, the ETX framing and every message the port
// answers: polls, version and tally commands, "ZZREG0", "ZSRQ", "DO" and "ZZCFGRQ" requests,
// served as the buffer task serves them. Records are left to the record-body target (the port's
// no-processing switch is on), so the slot's receive state is all an input changes; it is
// reset before each input, and the slot has no connection: replies end at the send.
#include <pthread.h>
#include <unistd.h>

#include <atomic>

#include "console/extport.h"
#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"
#include "fuzz/env/unit_env.h"
#include "log/debugflags.h"

namespace {

// What the buffer task does for the port's record requests, all the time.
void *request_server(void *) {
    for (;;) {
        for (int i = 0; i < 200 && extport_cfg_request(0, TRUE); i++) {
        }
        usleep(2000);
    }
    return nullptr;
}

void start() {
    static bool done = [] {
        zeb_fuzz::start_unit();
        debug_flag[EXTPORT_NO_PROCESS_FLAG] = TRUE;
        pthread_t server;
        if (pthread_create(&server, nullptr, request_server, nullptr) != 0)
            abort();
        pthread_detach(server);
        return true;
    }();
    (void)done;
}

} // namespace

int fuzz_extport(const uint8_t *data, size_t size) {
    start();
    zeb_fuzz::cursor in{data, size};
    BYTE choice = in.byte();
    WORD slot = choice % EXTPORT_SLOTS;
    BOOL console = (choice & 0x10) != 0;
    WORD split = static_cast<WORD>(1 + (choice >> 5) * 97); // 1, 98, 195 ... bytes a read
    zeb_fuzz::input_begin();
    ExtPortReceiveBlock(slot, nullptr, 0, console, TRUE);
    while (in.size) {
        WORD n = static_cast<WORD>(
            std::min<size_t>(in.size, std::min<WORD>(split, EXTPORT_MESSAGE_SIZE)));
        ExtPortReceiveBlock(slot, in.data, n, console, FALSE);
        in.data += n;
        in.size -= n;
    }
    zeb_fuzz::input_end();
    return 0;
}
