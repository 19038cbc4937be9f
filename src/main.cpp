// main: the start-up chain and nothing else.
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>

#include "core/fileuser.h"
#include "core/folders.h"
#include "core/zebarg.h"
#include "exec/ets.h"
#include "exec/report.h"
#include "exec/rws.h"
#include "exec/startup.h"
#include "exec/task.h"
#include "exec/tick.h"
#include "log/logger.h"
#include "memory/pgmmem.h"
#include "port/win32.h"

// Real-time priority and locked memory keep the unit's timing when the machine is busy.
// A machine that refuses them (no privilege, a container) still runs the unit: warn once.
static void main_realtime_setup() {
    struct sched_param param = {};
    param.sched_priority = sched_get_priority_max(SCHED_RR) - 51;
    if (sched_setscheduler(0, SCHED_RR, &param) != 0)
        plain_printf("\nWARNING: real-time priority refused, running at normal priority");
#ifndef ZEB_SANITIZE
    if (mlockall(MCL_CURRENT | MCL_FUTURE) != 0)
        plain_printf("\nWARNING: memory lock refused, running unlocked");
#endif
}

// A checked start-up step failed: the unit cannot run, and its service manager must see it.
[[noreturn]] static void main_step_failed(const char *cfile, int line) {
    plain_printf("\nTest failure at %s-%d", cfile, line);
    exit(2);
}

int main(int argc, char **argv) {
    main_realtime_setup();
    pthread_t main_pthread = pthread_self();
    zeb_progname_set(argv[0]);
    setvbuf(stdout, nullptr, _IONBF, 0);
    read_timer_tick_init();
    rws_module_init();
    Win32Function_init();
    main_thread_init();
    main_task_thread = GetCurrentThreadId();
    signal(SIGPIPE, SIG_IGN);
    dump_memory_size(TRUE);
    debug_init();
    exec_init1();
    fileuser_init();
    zebarg_command_line(argc, argv);
    if (usingSingleCore) {
        _pthread_setcpu(main_pthread, cpuCoreno, __FILE__, __LINE__);
        plain_printf("\nWARNING: Running in SINGLE CORE Mode CPU number %d", cpuCoreno);
    }
    zebarg_read();
    fileuser_cfg_path_setup(FALSE);
    fileuser_jb2_path_setup();
    fileuser_cfg_path_setup(TRUE);
    if (!get_os_version())
        current_os_version = -1;
    exec_init2();
    if (!pgm_memory_init())
        main_step_failed(__FILE__, __LINE__);
    exec_task_thread_execute();
    for (;;)
        Sleep(1000);
}
