// What the switcher and console readers' fuzz targets share: a router of their own with the
// outputs and inputs they read, and its reset after each input (crosspoints and labels cleared,
// the inputs the reader made removed), so that a finding reproduces from its one input.
#pragma once

#include <cstdlib>
#include <vector>

#include "memory/array.h"
#include "memory/pgmmem.h"
#include "router/lists.h"
#include "router/names.h"
#include "router/router.h"
#include "router/routerio.h"
#include "router/xpt.h"

namespace zeb_fuzz {

inline MEMIDX switcher_router_make(const char *name, const std::vector<const char *> &outputs,
                                   const std::vector<const char *> &inputs) {
    MEMIDX router = NULL_MEMIDX;
    if (get_router_index(name, &router) == RETVAL_FAIL)
        abort();
    for (const char *o : outputs)
        if (create_router_output(router, o, NT_SECONDARY, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW,
                                 NULL_MEMIDX) == NULL_MEMIDX)
            abort();
    for (const char *i : inputs)
        if (create_router_input(router, i, NT_SECONDARY, CM_CREATE_NEW, NULL_MEMIDX) == NULL_MEMIDX)
            abort();
    return router;
}

// Outputs the reader found or made keep existing; those of outputs are cleared, every input
// is removed and inputs made again.
inline void switcher_router_reset(MEMIDX router, const std::vector<const char *> &inputs) {
    std::vector<MEMIDX> outs, ins;
    {
        router_lock lock;
        for (MEMIDX i = 0; i < array_info[atp_router_output].num_element; i++)
            if (const ROUTER_OUTPUT *o = router_output_record(i); o && o->router == router)
                outs.push_back(i);
        for (MEMIDX i = 0; i < array_info[atp_router_input].num_element; i++)
            if (const ROUTER_INPUT *in = router_input_record(i); in && in->router == router)
                ins.push_back(i);
    }
    for (MEMIDX o : outs) {
        router_xpt_clear(o, nullptr, 0);
        set_router_output_label_conditionally(o, "", 0, "", 0);
    }
    for (MEMIDX i : ins)
        router_input_destroy(router, i);
    for (const char *name : inputs)
        create_router_input(router, name, NT_SECONDARY, CM_CREATE_NEW, NULL_MEMIDX);
}

} // namespace zeb_fuzz
