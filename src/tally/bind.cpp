// The tally engine's registrations into the lower layers.
#include "tally/bind.h"

#include "memory/pgmmem.h"
#include "tally/exp.h"

void tally_bind() {
    pgm_mem_record_size_register("exp", sizeof(EXP));
}
