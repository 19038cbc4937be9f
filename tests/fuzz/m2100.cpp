// The M-2100 readers' receive side as a switcher's or a panel's bytes reach it: the first byte
// picks the status reader or the panel-assignment reader; the rest goes byte by byte through
// the receiver (the second byte is kept for the seed's own use), and the task's work on the
// ring after every few bytes (the newest frame decoded into router "FZM", the newest panel
// answer onto "SWR"). Each input starts from a cleared record and a router with no crosspoints.
#include <cstring>
#include <vector>

#include "comm/ports.h"
#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"
#include "fuzz/env/unit_env.h"
#include "memory/pgmmem.h"
#include "readers/gv/m2100/m2100a.h"
#include "router/lists.h"
#include "router/names.h"
#include "router/router.h"
#include "router/routerio.h"
#include "router/xpt.h"

namespace {

constexpr LPORT PORT = 3;

MEMIDX router_make(const char *name, WORD model) {
    MEMIDX router = NULL_MEMIDX;
    if (get_router_index(name, &router) == RETVAL_FAIL)
        abort();
    router_lock lock;
    router_record(router)->model = model;
    return router;
}

struct Made {
    MEMIDX status, panel;
};

Made start() {
    static Made made = [] {
        zeb_fuzz::start_unit();
        m2100a_init();
        m21pnla_init();
        Made m{router_make("FZM", RM_GVM2100A), router_make("FZP", RM_GVM21PNLA)};
        M2100A_CTRL &s = m2100a_swr_ctrl[PORT];
        s.device_index = m.status;
        s.task_running = TRUE;
        router_register(get_physical_port(RM_GVM2100A, PORT), m.status, TRUE, m2100a_init_fnc);
        m2100a_resource_setup(PORT);
        M21PNLA_CTRL &p = m21pnla_swr_ctrl[PORT];
        p.device_index = m.panel;
        m21pnla_task_start(&p);
        p.task_running = TRUE;
        return m;
    }();
    return made;
}

// The crosspoints an input left.
void router_reset(MEMIDX router) {
    std::vector<MEMIDX> outputs;
    {
        router_lock lock;
        for (MEMIDX i = 0; i < array_info[atp_router_output].num_element; i++)
            if (const ROUTER_OUTPUT *o = router_output_record(i); o && o->router == router)
                outputs.push_back(i);
    }
    for (MEMIDX o : outputs)
        router_xpt_clear(o, nullptr, 0);
}

} // namespace

int fuzz_m2100(const uint8_t *data, size_t size) {
    zeb_fuzz::cursor in{data, size};
    BYTE pick = in.byte();
    in.byte();
    Made made = start();
    zeb_fuzz::input_begin();
    if (pick & 1) {
        M21PNLA_CTRL &p = m21pnla_swr_ctrl[PORT];
        m21pnla_task_start(&p);
        for (size_t i = 0; in.size; i++) {
            m21pnla_receiver(&p, in.byte(), (pick & 2) && i % 61 == 60 ? 4 : 0);
            if (i % 13 == 12)
                m21pnla_answers_take(&p);
        }
        m21pnla_answers_take(&p);
    } else {
        M2100A_CTRL &s = m2100a_swr_ctrl[PORT];
        m2100a_task_state_clear(&s);
        s.first_refresh = (pick & 4) != 0;
        for (size_t i = 0; in.size; i++) {
            m2100ServiceReceiver(&s, in.byte(), (pick & 2) && i % 97 == 96 ? 4 : 0);
            if (i % 29 == 28)
                m2100a_frames_take(&s);
        }
        m2100a_frames_take(&s);
    }
    zeb_fuzz::input_end();
    router_reset(made.status);
    router_reset(made.panel);
    return 0;
}
