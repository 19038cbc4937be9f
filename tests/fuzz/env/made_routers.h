// The routers an input made and every signal, removed after it, so that a finding reproduces
// from its one input: the routers that stood before the first input stay.
#pragma once

#include <vector>

#include "memory/array.h"
#include "memory/pgmmem.h"
#include "router/router.h"
#include "tally/signal.h"

namespace zeb_fuzz {

class made_routers {
public:
    // The routers that stand now are kept by remove_made.
    void note_standing() {
        router_lock lock;
        for (MEMIDX i = 0; i < array_info[atp_router].num_element; i++)
            before_.push_back(router_in_use(i));
    }
    void remove_made() const {
        std::vector<MEMIDX> routers;
        std::vector<MEMIDX> signals;
        {
            router_lock lock;
            for (MEMIDX i = 0; i < array_info[atp_router].num_element; i++)
                if (router_in_use(i) && (i >= before_.size() || !before_[i]))
                    routers.push_back(i);
            for (MEMIDX i = 0; i < array_info[atp_signal].num_element; i++)
                if (signal_record(i))
                    signals.push_back(i);
        }
        for (MEMIDX s : signals)
            signal_remove(s);
        for (MEMIDX r : routers)
            router_destroy(r);
    }

private:
    std::vector<bool> before_;
};

} // namespace zeb_fuzz
