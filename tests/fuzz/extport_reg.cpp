// The external interface port's registration reader (10012, 10014): the input as the blocks a
// connection delivers before it is handed to a slot ("ZZOPEN", "ZZREG1", "ZZREG0", "WE...",
// anything else), the registration messages they end, the slot chosen and the bytes handed on
// with it. The first byte chooses how many slots already hold a registered client (1, 2, ...)
// and how the rest is split into reads, the second whether the port's debug lines are on. The
// connection is none (replies end at the send); every slot counts as served by its task, so no
// receive task starts; the slots are cleared after each input.
#include <algorithm>

#include "comm/ip/tcpip.h"
#include "console/extport.h"
#include "core/comled.h"
#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"
#include "fuzz/env/unit_env.h"
#include "log/debugflags.h"
#include "log/logger.h"

namespace {

constexpr WORD SERVED = 0; // any task number but NULL_TASK

void slots_clear() {
    extport_lock();
    for (EXTPORTET &e : ExtPortCtrl) {
        if (e.comled_handle != NULL_COMLED_HANDLE)
            comled_unregister(e.comled_handle);
        e.comled_handle = NULL_COMLED_HANDLE;
        e.socket = e.new_socket = NULL_SOCKET;
        e.ClientID = 0;
        e.first_length = 0;
        e.taskHandle = SERVED;
    }
    extport_unlock();
}

} // namespace

int fuzz_extport_reg(const uint8_t *data, size_t size) {
    static bool started = [] {
        zeb_fuzz::start_unit();
        slots_clear();
        return true;
    }();
    (void)started;
    zeb_fuzz::cursor in{data, size};
    BYTE choice = in.byte();
    WORD registered = choice % (EXTPORT_SLOTS + 1);
    WORD split = static_cast<WORD>(1 + (choice >> 5) * 97); // 1, 98, 195 ... bytes a read
    BOOL debug = in.byte() & 1;
    extport_lock();
    for (WORD s = 0; s < registered; s++)
        ExtPortCtrl[s].ClientID = s + 1u;
    extport_unlock();
    BOOL saved_flag = debug_flag[EXTPORT_DEBUG_FLAG];
    WORD saved_verbosity = debug_output_verbosity;
    debug_flag[EXTPORT_DEBUG_FLAG] = debug;
    debug_output_verbosity = debug ? 0xFFFF : saved_verbosity;
    zeb_fuzz::input_begin();
    BOOL waiting = ExtPortRegistrationReceive(NULL_SOCKET, nullptr, 0, TRUE);
    while (waiting && in.size) {
        WORD n = static_cast<WORD>(
            std::min<size_t>(in.size, std::min<WORD>(split, EXTPORT_MESSAGE_SIZE)));
        waiting = ExtPortRegistrationReceive(NULL_SOCKET, in.data, n, FALSE);
        in.data += n;
        in.size -= n;
    }
    zeb_fuzz::input_end();
    debug_flag[EXTPORT_DEBUG_FLAG] = saved_flag;
    debug_output_verbosity = saved_verbosity;
    slots_clear();
    return 0;
}
