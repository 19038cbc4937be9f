// The tally engine's registrations into the lower layers.
#include "tally/bind.h"

#include "memory/pgmmem.h"
#include "tally/exp.h"
#include "tally/exptext.h"
#include "tally/expvar.h"

void tally_bind() {
    pgm_mem_record_size_register("exp", sizeof(EXP));
    // The keyword table is read-only once evaluations run: fill it before the start-up chain.
    exp_text_keywords_register();
    exp_var_keywords_register();
}
