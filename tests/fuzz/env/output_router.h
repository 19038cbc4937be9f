// A router with a few named outputs for a reader's fuzz target, and its reset between inputs:
// no crosspoints on the outputs and none of the inputs that the last input made.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <vector>

#include "memory/array.h"
#include "memory/pgmmem.h"
#include "router/router.h"
#include "router/routerio.h"
#include "router/xpt.h"

namespace zeb_fuzz {

// The router by name, with each of outputs made under its secondary name.
template <size_t N> MEMIDX output_router_make(const char *name, const char *const (&outputs)[N]) {
    MEMIDX router = NULL_MEMIDX;
    if (get_router_index(name, &router) == RETVAL_FAIL)
        abort();
    for (const char *output : outputs)
        if (create_router_output(router, output, NT_SECONDARY, OPT_SWITCH, CT_PREDEFINED,
                                 CM_CREATE_NEW, NULL_MEMIDX) == NULL_MEMIDX)
            abort();
    return router;
}

template <size_t N> void output_router_reset(MEMIDX router, const char *const (&outputs)[N]) {
    for (const char *output : outputs)
        router_xpt_clear(get_router_output_index(router, output, NT_SECONDARY), nullptr, 0);
    std::vector<MEMIDX> made;
    {
        router_lock lock;
        for (MEMIDX i = 0; i < array_info[atp_router_input].num_element; i++)
            if (const ROUTER_INPUT *in = router_input_record(i); in && in->router == router)
                made.push_back(i);
    }
    for (MEMIDX i : made)
        router_input_destroy(router, i);
}

} // namespace zeb_fuzz
