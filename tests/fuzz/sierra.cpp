// The Sierra Ponderosa reader's receive side as a router's bytes reach it: the "*"/"**" ... "!!"
// frame receiver into the ring of four and the "X", "V" and "Y" reply parsers into router
// "FZS", on the serial core the PESA target also drives (pesa_serial.cpp).
#include <cstddef>
#include <cstdint>

#include "fuzz/env/targets.h"
#include "fuzz/env/unit_env.h"
#include "readers/pesa/sierraa.h"
#include "router/router.h"

namespace zeb_fuzz_pesa {
MEMIDX router_make(const char *name);
int run(const PESA_FAMILY *f, MEMIDX router, const uint8_t *data, size_t size);
} // namespace zeb_fuzz_pesa

int fuzz_sierra(const uint8_t *data, size_t size) {
    static MEMIDX router = [] {
        zeb_fuzz::start_unit();
        sierraa_init();
        return zeb_fuzz_pesa::router_make("FZS");
    }();
    return zeb_fuzz_pesa::run(&sierraa_family, router, data, size);
}
