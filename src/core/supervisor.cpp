// The device supervisor loop, its request messages and its file and Redis-mode watch. Runs on
// the main thread; requests reach it only as messages, so a router is removed and the address
// changed on this one thread, in the order asked.
#include "core/supervisor.h"

#include <cstring>

#include "core/bootctrl.h"
#include "core/fileuser.h"
#include "core/folders.h"
#include "core/restart.h"
#include "core/settings.h"
#include "core/syscheck.h"
#include "core/version.h"
#include "core/zebarg.h"
#include "exec/mailbox.h"
#include "exec/message.h"
#include "exec/report.h"
#include "exec/taskcheck.h"
#include "exec/tick.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "log/segfault.h"

supervisor_service_hooks supervisor_services;

FILECTRL filectrl[FILECTRL_COUNT] = {
    {"ZEB88V1", {}, 0},  {"ZEB88V1.NEW", {}, 0}, {"ZEBARG.TXT", {}, 0},
    {"GNDF.TXT", {}, 1}, {"UIPPST.TXT", {}, 2},
};

TASKHDL device_supervisor_task_no = NULL_TASK;
BOOL in_progress;
int32_t xover_sim_timer_gtick;
BOOL xover_sim_active;

constexpr int DEBUG_FLAG_AUTOREBOOT_DISABLE = 0x24;
constexpr int DEBUG_FLAG_FILE_SCAN = 0x9C;
constexpr int32_t XOVER_SIM_PERIOD_MS = 20000;
constexpr int32_t FILE_CHANGE_RESTART_MS = 30000;
constexpr int32_t REDIS_MODE_RESTART_MS = 5000;

static int32_t scan_countdown;
static DWORD scan_tick;
static BOOL first_pass;
static BOOL jb2read_seen;

BOOL device_supervisor_init() {
    device_supervisor_task_no = exec_task_assign();
    if (device_supervisor_task_no != NULL_TASK)
        exec_message_setup(device_supervisor_task_no, TRUE);
    return TRUE;
}

// The request is queued even while another is executed: the supervisor takes them in turn.
static void supervisor_send(WORD type, const void *data, WORD length) {
    if (device_supervisor_task_no == NULL_TASK) {
        report_error(ERR_SOFTWARE, "device supervisor not running");
        return;
    }
    exec_message_send(device_supervisor_task_no, type, data, length);
}

void device_supervisor_shutdown_request(WORD router_index, WORD device_model) {
    WORD words[2] = {router_index, device_model};
    supervisor_send(SUPERVISOR_MSG_SHUTDOWN, words, sizeof words);
}

void device_supervisor_ipa_change_request(DWORD address) {
    supervisor_send(SUPERVISOR_MSG_IPA_CHANGE, &address, sizeof address);
}

void device_supervisor_start() {
    in_progress = FALSE;
    for (FILECTRL &row : filectrl)
        memset(&row.stat, 0, sizeof row.stat);
    scan_countdown = SUPERVISOR_SCAN_MS;
    scan_tick = read_timer_tick();
    first_pass = TRUE;
    jb2read_seen = jb2read;
    device_os_version();
}

static void supervisor_execute(WORD type, const BYTE *body) {
    const supervisor_service_hooks &s = supervisor_services;
    if (type == SUPERVISOR_MSG_SHUTDOWN) {
        WORD words[2];
        memcpy(words, body, sizeof words);
        WORD pport = s.get_device_physical_port ? s.get_device_physical_port(words[0]) : 0;
        dbg_printf("\nFatal port error: device removed from port %d", pport);
        if (s.comm_device_remove)
            s.comm_device_remove(0xFFFFFFFF, words[0], pport, words[1], __FILE__, __LINE__);
        if (s.router_destroy)
            s.router_destroy(words[0]);
    } else if (type == SUPERVISOR_MSG_IPA_CHANGE) {
        DWORD address;
        memcpy(&address, body, sizeof address);
        if (s.comm_change_IP_address_execute)
            s.comm_change_IP_address_execute(address);
    }
}

// A change of the Redis mode changes where the configuration comes from: keep the new mode
// as the only automatic setting and restart into it.
static void supervisor_redis_mode_check() {
    if (jb2read == jb2read_seen)
        return;
    jb2read_seen = jb2read;
    dbg_printf("\nRedis Status has changed (rebooting) ");
    zebarg_auto_configure("jb2_read", jb2read ? "on" : "off", FALSE);
    watchdog_timed_reboot(REDIS_MODE_RESTART_MS);
}

static BOOL filectrl_row_scanned(const FILECTRL &row) {
    if (row.action != 0)
        return TRUE;
    return autoreboot_enable && !debug_flag[DEBUG_FLAG_AUTOREBOOT_DISABLE];
}

static void supervisor_file_scan() {
    for (FILECTRL &row : filectrl) {
        if (debug_flag[DEBUG_FLAG_FILE_SCAN])
            dbf_printf("\nFileScan %s ", row.name);
        struct stat now;
        if (fileuser_stat(row.name, &now) != 0)
            continue; // missing or unreadable: keep what was seen
        if (first_pass) {
            row.stat = now;
            continue;
        }
        if (!filectrl_row_scanned(row))
            continue;
        long seen = static_cast<long>(row.stat.st_mtime);
        long mtime = static_cast<long>(now.st_mtime);
        if (debug_flag[DEBUG_FLAG_FILE_SCAN])
            dbf_printf("prevMtime=%ld fileMtime=%ld  ", seen, mtime);
        if (mtime == seen)
            continue;
        dbfile_printf("\nAutoreboot change detected on file %s (%lx,%ld != %lx,%ld) ", row.name,
                      mtime, mtime, seen, seen);
        row.stat = now;
        if (row.action == 0)
            watchdog_timed_reboot(FILE_CHANGE_RESTART_MS);
        else if (row.action == 1 && supervisor_services.ndfhdl_execute)
            supervisor_services.ndfhdl_execute();
    }
}

static void supervisor_housekeeping() {
    const supervisor_service_hooks &s = supervisor_services;
    syschk_get_memory(FALSE);
    exec_task_check();
    if (s.zebnet_partner_list_refresh)
        s.zebnet_partner_list_refresh();
    if (s.xover_setup_check)
        s.xover_setup_check(__LINE__);
    supervisor_redis_mode_check();
    supervisor_file_scan();
    first_pass = FALSE;
}

void device_supervisor_pass(int32_t pend_ms) {
    const supervisor_service_hooks &s = supervisor_services;
    if (s.serial_fatal_error && (*s.serial_fatal_error & 1)) {
        dbg_printf("\nserial fatal error detected ");
        *s.serial_fatal_error &= static_cast<BYTE>(~1);
    }
    WORD type = 0;
    BYTE body[MAX_MESSAGE_LENGTH] = {};
    if (device_supervisor_task_no != NULL_TASK &&
        exec_message_pend(device_supervisor_task_no, &type, body, sizeof body, pend_ms, nullptr) ==
            EXEC_RET_MAILBOX_FULL) {
        in_progress = TRUE;
        supervisor_execute(type, body);
        in_progress = FALSE;
    }
    dbl_dump_execute();
    report_repeats_flush(FALSE);
    if (xover_sim_timer > 0) {
        xover_sim_timer -= exec_elapsed_time(&xover_sim_timer_gtick);
        if (xover_sim_timer <= 0) {
            xover_sim_timer = XOVER_SIM_PERIOD_MS;
            if (s.xover_simulate3)
                s.xover_simulate3(1);
        }
    }
    DWORD now = read_timer_tick();
    scan_countdown -= static_cast<int32_t>(now - scan_tick);
    scan_tick = now;
    if (scan_countdown > 0)
        return;
    scan_countdown = SUPERVISOR_SCAN_MS;
    supervisor_housekeeping();
}

void device_supervisor() {
    device_supervisor_start();
    for (;;)
        device_supervisor_pass(SUPERVISOR_PEND_MS);
}
