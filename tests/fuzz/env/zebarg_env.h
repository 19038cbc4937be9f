// The argument targets' surroundings: the runtime, and the settings an argument line moves
// (folders, the debug file, flags, levels) kept at start and put back after every input.
#pragma once

#include "core/folders.h"
#include "core/zebarg.h"
#include "exec/report.h"
#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/snapshot.h"
#include "log/debugfile.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "log/screen.h"

namespace zeb_fuzz {

inline snapshot &zebarg_settings() {
    static snapshot s;
    return s;
}

inline void zebarg_start() {
    static bool done = [] {
        start_runtime();
        snapshot &s = zebarg_settings();
        s.keep(filesystem_root_path);
        s.keep(fileuser_run_path);
        s.keep(fileuser_system_path);
        s.keep(fileuser_log_path);
        s.keep(fileuser_cfg_path);
        s.keep(fileuser_jb2_path);
        s.keep(fileuser_permissions_path);
        s.keep(config_path);
        s.keep(use_multi_partition);
        s.keep(fileuser_default_zebroot_file);
        s.keep(fileuser_default_cfg_path);
        s.keep(fileuser_default_zebroot_path);
        s.keep(fileuser_default_jb2_path);
        s.keep(fileuser_default_jb2_file);
        s.keep(fileuser_cfg_path_state);
        s.keep(fileuser_legacy_path);
        s.keep(debug_flag);
        s.keep(debug_output_enable);
        s.keep(debug_output_verbosity);
        s.keep(dbg_printf_timestamp);
        s.keep(page_type);
        s.keep(error_report_level);
        s.keep(error_repeat_interval);
        return true;
    }();
    (void)done;
}

inline void zebarg_reset() {
    if (debug_file_writeable())
        debug_file_close();
    zebarg_settings().restore();
}

} // namespace zeb_fuzz
