// The console link over TCP as its servers receive it: the input as the blocks one connection
// delivers (the first byte chooses the server, how the rest is split into reads and whether a
// target text comes first), through the ETX framing, the over-long messages dropped to their
// ETX, the control messages ("ZEND", "ZCONSOL1", "ZCONSOL0") and the records executed. A
// leading target text (up to the first ETX) goes to the target handler. The connection is none:
// replies end at the send.
#include <algorithm>
#include <string>

#include "cfg/cfgbuf.h"
#include "console/links/waqnet.h"
#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"
#include "fuzz/env/unit_env.h"
#include "var/sysvar.h"

int fuzz_console_tcp(const uint8_t *data, size_t size) {
    static bool started = [] {
        zeb_fuzz::start_unit();
        waqnet_init(); // no server is opened: nothing listens
        return true;
    }();
    (void)started;
    zeb_fuzz::cursor in{data, size};
    BYTE choice = in.byte();
    int user = choice & 1;
    WORD split = static_cast<WORD>(1 + (choice >> 5) * 331); // 1, 332, 663 ... bytes a read
    zeb_fuzz::input_begin();
    auto lookup = cfgbuf_hooks.lookup;
    cfgbuf_hooks.lookup = [](const char *, WORD, WORD *) -> CFG_CREATE_HANDLER { return nullptr; };
    if (choice & 2) {
        const uint8_t *end = std::find(in.data, in.data + in.size, WAQNEOM);
        std::string text(reinterpret_cast<const char *>(in.data), end - in.data);
        waqnet_variable_hdlr(SV_WAQNET_TARGET, text.c_str());
        size_t used = std::min(in.size, text.size() + 1);
        in.data += used;
        in.size -= used;
    }
    waqnet_receive_block(user, nullptr, 0, TRUE);
    while (in.size) {
        WORD n = static_cast<WORD>(std::min<size_t>(in.size, split));
        waqnet_receive_block(user, in.data, n, FALSE);
        in.data += n;
        in.size -= n;
    }
    cfgbuf_hooks.lookup = lookup;
    zeb_fuzz::input_end();
    return 0;
}
