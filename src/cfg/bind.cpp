// Binds the configuration subsystem into the slots of the lower layers, one slot at a time.
#include "cfg/bind.h"

#include "cfg/cfgbuf.h"
#include "cfg/cfgsave.h"
#include "cfg/jb2file.h"
#include "core/folders.h"
#include "exec/report.h"

namespace {

// Best effort on the way out: the queued stores and the headers get half a second, then the
// stop goes on.
constexpr DWORD FATAL_CLOSE_WAIT_MS = 500;

void fatal_files_close() {
    cfg_files_close_at_exit(FATAL_CLOSE_WAIT_MS);
}

// The blank console session after the load. Without Redis and without a session folder there
// is no reader of the file: nothing to write and nothing to warn about.
void blank_session_setup() {
    struct stat st;
    if (!cfgbuf_hooks.redis_allowed() && stat(fileuser_jb2_path, &st) != 0)
        return;
    jb2file_blank_config_setup();
}

} // namespace

void cfg_bind() {
    fatal_files_close_hook = fatal_files_close;
    cfgbuf_step_register("jb2file_blank_config_setup", blank_session_setup);
}
