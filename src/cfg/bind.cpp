// Binds the configuration subsystem into the slots of the lower layers, one slot at a time.
#include "cfg/bind.h"

#include "cfg/cfgsave.h"
#include "exec/report.h"

namespace {

// Best effort on the way out: the queued stores and the headers get half a second, then the
// stop goes on.
constexpr DWORD FATAL_CLOSE_WAIT_MS = 500;

void fatal_files_close() {
    cfg_files_close_at_exit(FATAL_CLOSE_WAIT_MS);
}

} // namespace

void cfg_bind() {
    fatal_files_close_hook = fatal_files_close;
}
