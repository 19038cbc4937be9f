// The seam of the kept-update tests: the router's event callback, passed through to the reader's
// own, that once, when an input of a given name is made, destroys a record (an output, or an
// input) and makes one of the same kind and router, which takes the freed index.
#pragma once

#include <string>

#include "router/names.h"
#include "router/routerio.h"
#include "router/xpt.h"

namespace zeb_test {

struct CreateSeam {
    COMM_INIT_FNC reader = nullptr; // the reader's callback, called first (may be null)
    std::string input;              // the input whose make is the seam
    MEMIDX output = NULL_MEMIDX;    // destroyed when victim is NULL_MEMIDX
    MEMIDX victim = NULL_MEMIDX;    // an input destroyed instead
    MEMIDX destroyed = NULL_MEMIDX;
    MEMIDX taker = NULL_MEMIDX; // "TAKER", made at the destroyed record's index
    bool armed = false;
};
inline CreateSeam create_seam;

inline BOOL create_seam_init(PPORT port, MEMIDX router, MEMIDX index, WORD event) {
    BOOL result = create_seam.reader ? create_seam.reader(port, router, index, event) : FALSE;
    if (event != INPEVT_CREATE || !create_seam.armed)
        return result;
    char name[IO_NAME_SIZE] = "";
    if (!get_router_input_name(router, name, sizeof name, NT_SECONDARY, index) ||
        create_seam.input != name)
        return result;
    create_seam.armed = false;
    if (create_seam.victim == NULL_MEMIDX) {
        create_seam.destroyed = create_seam.output;
        router_output_destroy(router, create_seam.output);
        create_seam.taker = create_router_output(router, "TAKER", NT_SECONDARY, OPT_SWITCH,
                                                 CT_PREDEFINED, CM_CREATE_NEW, NULL_MEMIDX);
    } else {
        create_seam.destroyed = create_seam.victim;
        router_input_destroy(router, create_seam.victim);
        create_seam.taker =
            create_router_input(router, "TAKER", NT_SECONDARY, CM_CREATE_NEW, NULL_MEMIDX);
    }
    return result;
}

// Puts the seam on router's callback (armed for the make of input) and takes it off again.
inline void create_seam_arm(MEMIDX router, const char *input, MEMIDX output, MEMIDX victim) {
    create_seam = {};
    create_seam.input = input;
    create_seam.output = output;
    create_seam.victim = victim;
    router_lock lock;
    ROUTER *r = router_record(router);
    create_seam.reader = r->init_fnc;
    r->init_fnc = create_seam_init;
    create_seam.armed = true;
}
inline void create_seam_disarm(MEMIDX router) {
    router_lock lock;
    router_record(router)->init_fnc = create_seam.reader;
}

} // namespace zeb_test
