// Stand-ins for the front panel: each logs "stand-in" and its name and answers "done"; the
// changeover unit's input is read from a file in place of the front-panel link.
#include "frontpanel/standins.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/settings.h"
#include "exec/mailbox.h"
#include "exec/report.h"
#include "log/logger.h"
#include "net/changeover.h"
#include "util/snprintf.h"

static void standin(const char *name) {
    dbg_printf("\nstand-in %s ", name);
}

void uip_init() {
    standin("uip_init");
}

void uip_start() {
    standin("uip_start");
    aco_input_start();
}

void uip_set_watchdog_update(WORD, int32_t) {
    standin("uip_set_watchdog_update");
}

const char *get_firmware_version_text(WORD) {
    return "";
}

void set_grace_period(WORD port, WORD period) {
    dbg_printf("\nstand-in set_grace_period %u %u ", port, period);
}

void uip_zeb_update(WORD) {
    standin("uip_zeb_update");
}

void uip_glbnet_update() {
    standin("uip_glbnet_update");
}

// ---- The changeover unit's input, until the front-panel link is built ----

const char *aco_input_path() {
    static char path[300];
    if (aco_input[0])
        return aco_input;
    MySnprintf(path, sizeof path, "%s/root/ZEBRUN/aco_status.txt",
               getenv("ZEB_ROOT") ? getenv("ZEB_ROOT") : "");
    return path;
}

BOOL aco_input_line(const char *line, size_t length) {
    BOOL flags[6];
    if (length < 6) {
        report_error(ERR_WARNING, "Changeover unit input malformed");
        return FALSE;
    }
    for (int i = 0; i < 6; i++) {
        if (line[i] != '0' && line[i] != '1') {
            report_error(ERR_WARNING, "Changeover unit input malformed");
            return FALSE;
        }
        flags[i] = line[i] == '1';
    }
    // Only an end of line, a carriage return or spaces may follow the six digits.
    for (size_t i = 6; i < length; i++)
        if (line[i] != '\n' && line[i] != '\r' && line[i] != ' ') {
            report_error(ERR_WARNING, "Changeover unit input malformed");
            return FALSE;
        }
    xover_update(flags[0], flags[1], flags[2], flags[3], flags[4], flags[5]);
    return TRUE;
}

BOOL aco_input_poll() {
    // Non-blocking, so that a FIFO with no writer does not hold the task.
    int fd = open(aco_input_path(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return FALSE;
    char buffer[64];
    ssize_t n = read(fd, buffer, sizeof buffer - 1);
    close(fd);
    if (n <= 0)
        return FALSE;
    size_t length = 0;
    while (length < static_cast<size_t>(n) && buffer[length] != '\n')
        length++;
    // A bad line is reported once, not on every read while it stays.
    static char last_bad[64];
    buffer[length] = 0;
    if (strcmp(buffer, last_bad) == 0)
        return FALSE;
    if (aco_input_line(buffer, length)) {
        last_bad[0] = 0;
        return TRUE;
    }
    MySnprintf(last_bad, sizeof last_bad, "%s", buffer);
    return FALSE;
}

static TASKHDL aco_input_task_no = NULL_TASK;

static DWORD aco_input_task(USER_PTR) {
    while (!exec_task_return(aco_input_task_no)) {
        aco_input_poll();
        exec_task_delay(0, 250);
    }
    return 0;
}

void aco_input_start() {
    if (aco_input_task_no != NULL_TASK)
        return;
    aco_input_task_no = exec_task_assign();
    if (aco_input_task_no == NULL_TASK)
        return;
    if (exec_task_create(aco_input_task_no, aco_input_task, 16384, 1, 0, 0) != 0) {
        exec_task_unassign(aco_input_task_no);
        aco_input_task_no = NULL_TASK;
        report_error(ERR_WARNING, "Changeover unit input task not started");
    }
}

// ---- Online devices: the list and the search requests ----

DEVICEONLINE_LIST deviceonline_list[DEVICEONLINE_LIST_SIZE];
uip_deviceonline_record uip_deviceonline_events;

namespace {

std::mutex online_request_lock;
BOOL find_online_devices = FALSE;
struct {
    BOOL active, wuk;
    uint64_t mac;
    DWORD ip, subnet, gateway;
    WORD nic;
} setup_request;

} // namespace

void uip_find_online_devices() {
    std::lock_guard<std::mutex> hold(online_request_lock);
    find_online_devices = TRUE;
}

BOOL uip_find_online_devices_now() {
    std::lock_guard<std::mutex> hold(online_request_lock);
    BOOL asked = find_online_devices;
    find_online_devices = FALSE;
    return asked;
}

void uip_setup_online_device(BOOL wuk, uint64_t mac, DWORD ip, DWORD subnet, DWORD gateway,
                             WORD nic) {
    std::lock_guard<std::mutex> hold(online_request_lock);
    setup_request = {TRUE, wuk, mac, ip, subnet, gateway, nic};
}

BOOL uip_setup_online_device_now(BOOL *wuk, uint64_t *mac, DWORD *ip, DWORD *subnet, DWORD *gateway,
                                 WORD *nic) {
    std::lock_guard<std::mutex> hold(online_request_lock);
    if (!setup_request.active)
        return FALSE;
    *wuk = setup_request.wuk;
    *mac = setup_request.mac;
    *ip = setup_request.ip;
    *subnet = setup_request.subnet;
    *gateway = setup_request.gateway;
    *nic = setup_request.nic;
    setup_request.active = FALSE;
    if (setup_request.ip) {
        setup_request.mac = 0;
        setup_request.ip = 0;
    }
    return TRUE;
}

void uip_set_deviceonline_event(WORD) {
    uip_deviceonline_events.list_events++;
}

void uip_set_deviceonlinecount_event(WORD, WORD count, WORD nic) {
    uip_deviceonline_events.last_count = count;
    uip_deviceonline_events.last_nic = nic;
    uip_deviceonline_events.count_events++;
}
