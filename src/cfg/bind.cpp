// Binds the configuration subsystem into the slots of the lower layers, one slot at a time.
#include "cfg/bind.h"

#include "cfg/cfgbuf.h"
#include "cfg/cfgsave.h"
#include "cfg/identity.h"
#include "cfg/jb2file.h"
#include "cfg/rectype.h"
#include "cfg/zebstate.h"
#include "core/folders.h"
#include "exec/report.h"
#include "exec/taskcheck.h"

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
    // The unit's state file follows the files' save status and is read before the records
    // load and written after; the file check and the identity files' deletion.
    cfgsave_file_status_register([](WORD status) { zebstate_update(0, status); });
    cfgbuf_step_register("zebstate_retrieve", zebstate_retrieve);
    cfgbuf_step_register("cfgsave_file_check", [] { cfgsave_file_check(); });
    cfgbuf_step_register("cfg_ipid_files_delete", cfg_ipid_files_delete);
    cfgbuf_step_register("zebstate_save", zebstate_save);
    // The task check waits while the buffer task holds its first load.
    taskcheck_hooks.cfgbuf_intial_wait = []() -> BOOL { return cfgbuf_intial_wait; };
}
