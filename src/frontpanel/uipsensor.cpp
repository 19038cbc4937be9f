// Motherboard sensors from the hardware monitor's files, and the fan-control program's check:
// a running program writes its log at least once an hour.
#include "frontpanel/uipsensor.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/folders.h"
#include "exec/tick.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "util/snprintf.h"

const char *const zeb_cpu_monitor_path = "/sys/devices/platform/w83627ehf.3232/";
const char *const zeb_cpufc_pid_path = "/var/run/fancontrol.pid";
int cpureading_mode = 0;

namespace {

const char *const zeb_cpu_read_sensor[ZEB_CPU_READINGS] = {"temp1", "temp2", "fan2", "fan4"};
const DWORD zeb_cpu_reading_div[ZEB_CPU_READINGS] = {10, 10, 1, 1};

// The readings and the fan-control memory are kept for the link task and the control panels'
// task alike.
std::mutex sensor_lock;
DWORD zeb_cpu_reading[ZEB_CPU_READINGS];
int cpufancontrol_logfile_date = -1;
int cpufancontrol_logfile_size = -1;
BOOL cpufancontrol_update = FALSE;

// The first line of the sensor's file as a decimal number; FALSE when it cannot be read.
BOOL read_sensor_file(const char *sensor, const char *suffix, long *value) {
    char name[300], path[FOLDER_MAX];
    MySnprintf(name, sizeof name, "%s%s%s", zeb_cpu_monitor_path, sensor, suffix);
    if (!fileuser_root_path(path, sizeof path, name))
        return FALSE;
    FILE *f = fopen(path, "r");
    if (!f)
        return FALSE;
    char line[64];
    BOOL read = fgets(line, sizeof line, f) != nullptr;
    fclose(f);
    if (!read)
        return FALSE;
    char *end = nullptr;
    *value = strtol(line, &end, 10);
    return end != line;
}

BOOL fahrenheit_now() {
    if (cpureading_mode == 1)
        return FALSE;
    if (cpureading_mode != 0)
        return TRUE;
    uint64_t tick = 0;
    read_timer_long_tick(&tick);
    return ((tick / 1000) & 8) != 0;
}

} // namespace

BOOL get_cpu_info(BOOL *cpu_health, DWORD *cpu_reading, DWORD *cpu_reading_limit,
                  const char **cpu_reading_label, const char *const *cpu_reading_label_table,
                  char *cpu_info, int cpu_info_size) {
    BOOL changed = FALSE;
    BOOL fahrenheit = fahrenheit_now();
    std::lock_guard<std::mutex> hold(sensor_lock);
    for (int i = 0; i < ZEB_CPU_READINGS; i++) {
        long value;
        if (read_sensor_file(zeb_cpu_read_sensor[i], "_input", &value)) {
            DWORD reading = static_cast<DWORD>(value) / zeb_cpu_reading_div[i];
            if (reading != zeb_cpu_reading[i]) {
                zeb_cpu_reading[i] = reading;
                changed = TRUE;
            }
        }
        if (cpu_reading_limit) {
            long limit = 0;
            read_sensor_file(zeb_cpu_read_sensor[i], i < 2 ? "_max" : "_min", &limit);
            cpu_reading_limit[i] = static_cast<DWORD>(limit) / zeb_cpu_reading_div[i];
        }
        if (cpu_health) {
            long alarm = 0;
            read_sensor_file(zeb_cpu_read_sensor[i], "_alarm", &alarm);
            cpu_health[i] = alarm != 0;
        }
        const char *fahrenheit_label =
            cpu_reading_label_table ? cpu_reading_label_table[2 * i + 1] : nullptr;
        if (cpu_reading) {
            cpu_reading[i] = zeb_cpu_reading[i];
            if (fahrenheit && fahrenheit_label)
                cpu_reading[i] = zeb_cpu_reading[i] * 9 / 5 + 3200;
        }
        if (cpu_reading_label && cpu_reading_label_table)
            cpu_reading_label[i] =
                fahrenheit && fahrenheit_label ? fahrenheit_label : cpu_reading_label_table[2 * i];
    }
    if (cpu_info && cpu_info_size > 0)
        cpu_info[0] = 0;
    return changed;
}

void get_cpufanlogfile_info(const char *folder, int *date, int *size) {
    DIR *d = opendir(folder);
    if (!d)
        return;
    while (struct dirent *e = readdir(d)) {
        const char *name = e->d_name;
        if (strlen(name) != 19 || strncmp(name, "fanlog_", 7) != 0 ||
            strncmp(name + 15, ".txt", 4) != 0)
            continue;
        char path[FOLDER_MAX];
        MySnprintf(path, sizeof path, "%s/%s", folder, name);
        struct stat st;
        if (stat(path, &st) != 0 || S_ISDIR(st.st_mode))
            continue;
        char digits[9];
        memcpy(digits, name + 7, 8);
        digits[8] = 0;
        int file_date = atoi(digits);
        if (file_date > *date) {
            *date = file_date;
            *size = static_cast<int>(st.st_size);
        }
    }
    closedir(d);
}

BOOL get_cpufc_info(BOOL init, BOOL *update) {
    std::lock_guard<std::mutex> hold(sensor_lock);
    if (init) {
        cpufancontrol_logfile_date = -1;
        cpufancontrol_logfile_size = -1;
        cpufancontrol_update = FALSE;
    }
    if (update) {
        *update = cpufancontrol_update;
        return FALSE;
    }
    char pid[FOLDER_MAX], log1[FOLDER_MAX], log2[FOLDER_MAX];
    fileuser_root_path(pid, sizeof pid, zeb_cpufc_pid_path);
    fileuser_root_path(log1, sizeof log1, "/home/ZEBLOG");
    fileuser_root_path(log2, sizeof log2, "/home/ZEBLOG/fancontrol");
    BOOL running = access(pid, F_OK) == 0;
    int date = -1, size = -1;
    get_cpufanlogfile_info(log1, &date, &size);
    get_cpufanlogfile_info(log2, &date, &size);
    if (running && date != -1 && size != -1 &&
        (date != cpufancontrol_logfile_date || size != cpufancontrol_logfile_size)) {
        cpufancontrol_logfile_date = date;
        cpufancontrol_logfile_size = size;
        if (cpufancontrol_update) {
            cpufancontrol_update = FALSE;
            return TRUE;
        }
        return FALSE;
    }
    if (!cpufancontrol_update) {
        cpufancontrol_update = TRUE;
        dbg_printf("\nUIP - Fan Control program requires update");
        return TRUE;
    }
    return FALSE;
}
