// The unit's record handlers in the fuzz process: every owner bound as main binds it, and the
// start-up rows that make the stores, pools, models and the record vocabulary run in order on
// the temporary root. Rows that reach networks, ports, the keyboard or the tasks' threads are
// left out: the targets call the decoders themselves and nothing else runs beside them.
#pragma once

namespace zeb_fuzz {

// Once per process; aborts when a row fails.
void start_unit();

} // namespace zeb_fuzz
