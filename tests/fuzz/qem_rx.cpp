// A panel's receive buffer through the frame reader and the event dispatch of a port of two
// panels: every frame, item and detail text is read within the bytes given, and what the
// panel reports lands within its fields.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"
#include "panels/qem.h"

int fuzz_qem_rx(const uint8_t *data, size_t size) {
    zeb_fuzz::start_runtime();
    static QEM_PORT *lp = new QEM_PORT;
    memset(lp, 0, sizeof *lp);
    lp->panels_per_port = 2;
    memset(lp->buttons_on_panel, 1, 32);
    lp->userid = -1;
    lp->dim_period = lp->off_period = -1;
    lp->dim_timer.ms = lp->off_timer.ms = -1;
    qem_hooks = {};
    // An exact-size copy, so that a read past the bytes is caught.
    std::unique_ptr<BYTE[]> copy(new BYTE[size ? size : 1]);
    if (size)
        memcpy(copy.get(), data, size);
    zeb_fuzz::input_begin();
    qem_receive(lp, size && (data[0] & 1) ? 1 : 0, copy.get(), size);
    zeb_fuzz::input_end();
    for (auto &panel : lp->qem_detail)
        for (auto &line : panel)
            if (!memchr(line, 0, sizeof line))
                abort();
    if (lp->button_down >= 32)
        abort();
    return 0;
}
