// The TM port as a client's connection delivers it: the registration reader first ("ZZREG1"
// and a client number, "ZZREG0", anything else), then the bytes behind the registration and
// the rest as the slot's task reads them: pings, "ZCMD:", records behind "ZMSG" and its option
// digits, router output sets and queries ("ZCXD", "ZQXD"), status queries ("SQ"), "DO" and
// records. The first byte chooses how the input is split into reads and the slot; the
// connection is none (replies end at the send); the slots are cleared and the routers an input
// made removed after it.
#include <algorithm>

#include "console/zebtm.h"
#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/made_routers.h"
#include "fuzz/env/targets.h"
#include "fuzz/env/unit_env.h"

namespace {
zeb_fuzz::made_routers made;
}

int fuzz_tm_port(const uint8_t *data, size_t size) {
    static bool started = [] {
        zeb_fuzz::start_unit();
        zebtm_init();
        made.note_standing();
        return true;
    }();
    (void)started;
    zeb_fuzz::cursor in{data, size};
    BYTE choice = in.byte();
    WORD split = static_cast<WORD>(1 + (choice >> 5) * 143); // 1, 144, 287 ... bytes a read
    WORD slot = choice % TMPORT_SLOTS;
    zeb_fuzz::input_begin();
    BOOL waiting = TmPortRegistrationReceive(nullptr, 0, TRUE);
    while (waiting && in.size) {
        // The registration reader takes one read at a time; what follows its registration
        // message goes on to the slot below.
        WORD n = static_cast<WORD>(std::min<size_t>(in.size, split));
        const uint8_t *etx = std::find(in.data, in.data + n, 0x03);
        WORD upto = static_cast<WORD>(etx == in.data + n ? n : etx - in.data + 1);
        waiting = TmPortRegistrationReceive(in.data, upto, FALSE);
        in.data += upto;
        in.size -= upto;
    }
    TmPortReceiveBlock(slot, nullptr, 0, TRUE);
    while (in.size) {
        WORD n = static_cast<WORD>(std::min<size_t>(in.size, split));
        TmPortReceiveBlock(slot, in.data, n, FALSE);
        in.data += n;
        in.size -= n;
    }
    zeb_fuzz::input_end();
    TmPortClear();
    made.remove_made();
    return 0;
}
