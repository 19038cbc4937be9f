// Test surroundings of the name indexes: the runtime and pools as the memory tests make them,
// then both object stores.
#pragma once

#include "hashtbl/hashcfg.h"
#include "hashtbl/hashtbl.h"
#include "memory/mem_env.h"

namespace zeb_test {

class HashEnv : public MemEnv {
protected:
    void SetUp() override {
        MemEnv::SetUp();
        object_init();
        hobject_init();
    }
};

} // namespace zeb_test
