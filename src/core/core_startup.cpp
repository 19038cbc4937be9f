// The start-up chain in its fixed order: later rows rely on earlier ones (folders before any
// file, the arguments before anything that reads a setting, the record-code index and the
// device-model rows before the configuration buffer task loads records). Tasks that the main
// thread asks for are held by the executive until the row that starts them all.
#include "core/startup.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cfg/cfgbuf.h"
#include "cfg/cfgconvert.h"
#include "cfg/cfgsave.h"
#include "cfg/cfgstore.h"
#include "cfg/vocab.h"
#include "cfg/zebstate.h"
#include "core/bootctrl.h"
#include "core/comled.h"
#include "core/fileuser.h"
#include "core/folders.h"
#include "core/leds.h"
#include "core/readback.h"
#include "core/restart.h"
#include "core/supervisor.h"
#include "core/syscheck.h"
#include "core/version.h"
#include "core/zebarg.h"
#include "exec/ets.h"
#include "exec/report.h"
#include "exec/rws.h"
#include "exec/startup.h"
#include "exec/task.h"
#include "exec/tick.h"
#include "hashtbl/hobject.h"
#include "log/keys.h"
#include "log/logger.h"
#include "log/rmtlog.h"
#include "log/screen.h"
#include "log/segfault.h"
#include "memory/atoms.h"
#include "memory/object.h"
#include "memory/pgmmem.h"
#include "memory/sdvalloc.h"
#include "port/win32.h"
#include "queue/queuebm.h"
#include "util/clocktime.h"
#include "util/parse.h"
#include "var/named.h"
#include "var/sysvar.h"
#include "var/tvar.h"

static int startup_argc;
static char **startup_argv;
static pthread_t main_pthread;
constexpr DWORD STOP_CLOSE_WAIT_MS = 5000;

void handler(int signal_number) {
    debug_segment_fault(signal_number);
}

void test_sd() {}

void startup_realtime_setup() {
    struct sched_param param = {};
    param.sched_priority = sched_get_priority_max(SCHED_RR) - 51;
    if (sched_setscheduler(0, SCHED_RR, &param) != 0)
        plain_printf("\nWARNING: real-time priority refused, running at normal priority");
#ifndef ZEB_SANITIZE
    if (mlockall(MCL_CURRENT | MCL_FUTURE) != 0)
        plain_printf("\nWARNING: memory lock refused, running unlocked");
#endif
}

// A stop signal ends the unit as a restart does: the stores still queued are written, then the
// headers of the configuration files left open, then the process exits with status 0.
static void *stop_signal_wait(void *set) {
    int signal_number = 0;
    while (sigwait(static_cast<const sigset_t *>(set), &signal_number) != 0) {
    }
    report_repeats_flush(TRUE);
    cfg_files_close_at_exit(STOP_CLOSE_WAIT_MS);
    exec_program_exit(0);
}

// The stop signals are blocked here, before any other thread exists, so every thread inherits
// the mask and only the waiting thread takes them: no file is touched in a signal handler.
static void stop_signals_take() {
    static sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_t waiter;
    if (pthread_sigmask(SIG_BLOCK, &stop, nullptr) != 0)
        return;
    if (pthread_create(&waiter, nullptr, stop_signal_wait, &stop) != 0) {
        pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);
        plain_printf("\nWARNING: no stop-signal thread, a stop signal ends the unit at once");
        return;
    }
    pthread_detach(waiter);
}

void startup_prepare(int argc, char **argv) {
    stop_signals_take();
    main_pthread = pthread_self();
    startup_argc = argc;
    startup_argv = argv;
    if (argc > 0)
        zeb_progname_set(argv[0]);
    setvbuf(stdout, nullptr, _IONBF, 0);
}

static void segv_action(int signal_number, siginfo_t *, void *) {
    handler(signal_number);
}

static BOOL step_runtime() {
    read_timer_tick_init();
    rws_module_init();
    Win32Function_init();
    main_thread_init();
    main_task_thread = GetCurrentThreadId();
    signal(SIGPIPE, SIG_IGN);
    struct sigaction action = {};
    action.sa_sigaction = segv_action;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGSEGV, &action, nullptr) != 0) {
        perror("sigaction setup error!");
        exit(1);
    }
    main_task_thread = GetCurrentThreadId();
    return TRUE;
}

static BOOL step_arguments() {
    zebarg_commands.watchdog_reboot_set = watchdog_reboot_set;
    zebarg_command_line(startup_argc, startup_argv);
    return TRUE;
}

static BOOL step_single_core() {
    if (usingSingleCore) {
        _pthread_setcpu(main_pthread, cpuCoreno, __FILE__, __LINE__);
        dbg_printf("\nWARNING: Running in SINGLE CORE Mode CPU number %d", cpuCoreno);
    }
    return TRUE;
}

// Adapts an operation without a result to a row.
template <void (*F)()> static BOOL call() {
    F();
    return TRUE;
}

// A row this tier runs itself, and a row of a later subsystem that main binds by its name.
#define STEP(name, run, tested)                                                                    \
    { name, run, tested, __LINE__ }
#define LATER(name, tested)                                                                        \
    { name, nullptr, tested, __LINE__ }

static BOOL step_dump_memory_size() {
    dump_memory_size(TRUE);
    return TRUE;
}

static BOOL step_queues() {
    queueDB_init();
    queueBMX_init();
    queueBM_init();
    return TRUE;
}

static BOOL step_screen() {
    scr_init(13);
    scr_clear_screen();
    return TRUE;
}

static BOOL step_folders() {
    fileuser_cfg_path_setup(FALSE);
    fileuser_jb2_path_setup();
    return TRUE;
}

static BOOL step_folders_default() {
    fileuser_cfg_path_setup(TRUE);
    return TRUE;
}

static BOOL step_get_os_version() {
    if (!get_os_version())
        current_os_version = -1;
    return TRUE;
}

static BOOL step_remote_logger() {
    rmtlog_init();
    rmtlog_setup();
    return TRUE;
}

static BOOL step_version_line() {
    dbf_printf("\n%s debug file", ZEB_2200_version);
    return TRUE;
}

// The record store, and the unit state file it keeps beside its records.
static BOOL step_cfg_init() {
    zebstate_init();
    return cfg_init();
}

// The pools take their record sizes from their owners, which register them first.
static BOOL step_pgm_memory() {
    variable_record_size_register();
    return pgm_memory_init();
}

static BOOL step_object_stores() {
    object_init();
    hobject_init();
    sdvalloc_init();
    return TRUE;
}

static BOOL step_read_backs() {
    debug_retrieve_fatal_error();
    debug_retrieve_version();
    debug_retrieve_zeb_address();
    return TRUE;
}

startup_step startup_chain[] = {
    // Core services.
    STEP("read_timer_tick_init", step_runtime, FALSE),
    STEP("dump_memory_size", step_dump_memory_size, FALSE),
    STEP("debug_init", call<debug_init>, FALSE),
    LATER("redis_init", FALSE),
    STEP("exec_init1", call<exec_init1>, FALSE),
    LATER("display_page_init", FALSE),
    STEP("queueDB_init", step_queues, FALSE),
    LATER("RemTermPortInit", FALSE),
    STEP("fileuser_init", call<fileuser_init>, FALSE),
    STEP("scr_init", step_screen, FALSE),
    LATER("wapi_dbgh_init", FALSE),
    STEP("names_init", call<names_init>, FALSE),
    LATER("comm_tcpip_init", FALSE),
    // Settings, folders and services.
    STEP("zebarg_process", step_arguments, FALSE),
    STEP("_pthread_setcpu", step_single_core, FALSE),
    STEP("zebarg_read", call<zebarg_read>, FALSE),
    LATER("redis_servers_availability", FALSE),
    STEP("clocktime_event_init", call<clocktime_event_init>, FALSE),
    STEP("fileuser_cfg_path_setup", step_folders, FALSE),
    STEP("test_sd", call<test_sd>, FALSE),
    STEP("bootctrl_wait", call<bootctrl_wait>, FALSE),
    STEP("fileuser_cfg_path_setup(1)", step_folders_default, FALSE),
    STEP("version_setup", call<version_setup>, FALSE),
    STEP("get_os_version", step_get_os_version, FALSE),
    LATER("FTPserv_init", FALSE),
    STEP("exec_init2", call<exec_init2>, FALSE),
    STEP("watchdog_scheduled_check", call<watchdog_scheduled_check>, FALSE),
    LATER("QueryZEB_init", FALSE),
    LATER("FTPserv_setup", FALSE),
    STEP("system_check", call<system_check>, FALSE),
    STEP("rmtlog_init", step_remote_logger, FALSE),
    STEP("cfg_file_format_check", call<cfg_file_format_check>, FALSE),
    LATER("RemTermPortStart", FALSE),
    STEP("dbf_printf", step_version_line, FALSE),
    LATER("sr_init", FALSE),
    STEP("object_init", step_object_stores, FALSE),
    LATER("uip_init", FALSE),
    LATER("webcomm_init", FALSE),
    LATER("gblnet_init", FALSE),
    LATER("gcfload_init", FALSE),
    // The tested chain.
    LATER("zebnet_init", TRUE),
    STEP("comled_init", call<comled_init>, FALSE),
    STEP("cpuled_init", call<cpuled_init>, FALSE),
    STEP("cfg_init", step_cfg_init, FALSE),
    LATER("xover_init", FALSE),
    STEP("kbd_init", call<kbd_init>, FALSE),
    LATER("ExpInit", FALSE),
    STEP("pgm_memory_init", step_pgm_memory, TRUE),
    STEP("variable_init", variable_init, TRUE),
    STEP("variable_setup", variable_setup, TRUE),
    LATER("gpiport_init", TRUE),
    STEP("cfgbuf_init", cfgbuf_init, TRUE),
    LATER("comm_setup", TRUE),
    LATER("router_init", TRUE),
    LATER("signal_init", TRUE),
    LATER("statdev_init", TRUE),
    LATER("koq_msg_init", TRUE),
    LATER("koq9050_init", TRUE),
    LATER("clock_init", TRUE),
    LATER("tally_init", TRUE),
    STEP("tvar_init", tvar_init, TRUE),
    LATER("trace_init", TRUE),
    STEP("debug_retrieve_fatal_error", step_read_backs, FALSE),
    STEP("device_supervisor_init", device_supervisor_init, TRUE),
    LATER("ZEBcona_init", TRUE),
    // The tail.
    LATER("dio5910_init", FALSE),
    LATER("waqnet_init", FALSE),
    LATER("comm_hdlr_init", FALSE),
    LATER("ndfhdl_execute", FALSE),
    LATER("console2_setup", FALSE),
    LATER("gpiport_setup", FALSE),
    LATER("router_default_setup", FALSE),
    LATER("web_init", FALSE),
    STEP("exec_task_thread_execute", call<exec_task_thread_execute>, FALSE),
    LATER("uip_start", FALSE),
    LATER("ExtPortInit", FALSE),
    STEP("cfgbuf_setup", call<cfgbuf_setup>, FALSE),
    LATER("ExtPortStart", FALSE),
    LATER("TmPortInit", FALSE),
    LATER("QueryZEB_setup", FALSE),
    LATER("comtcpip_local_network_info_dump", FALSE),
    LATER("qem_init", FALSE),
    STEP("exec_task_thread_execute(2)", call<exec_task_thread_execute>, FALSE),
};
const size_t startup_chain_count = sizeof startup_chain / sizeof startup_chain[0];

BOOL startup_step_bind(const char *name, BOOL (*run)()) {
    for (startup_step &step : startup_chain) {
        if (strcmp(step.name, name) == 0) {
            step.run = run;
            return TRUE;
        }
    }
    plain_printf("\nstart-up step %s unknown", name);
    return FALSE;
}

void startup_step_failed(const char *cfile, int line) {
    dbg_printf("\nTest failure at %s-%d", extract_filename(cfile), line);
    // A unit that cannot start must look failed to its service manager, not restarted. No
    // core dump: nothing has crashed. Tasks may run, so no global teardown either.
    fflush(nullptr);
    _exit(2);
}

void startup_chain_run() {
    for (const startup_step &step : startup_chain) {
        if (!step.run) {
            plain_printf("\nWARNING: start-up step %s not bound", step.name);
            continue;
        }
        if (!step.run() && step.tested)
            startup_step_failed(__FILE__, step.line);
    }
}
