// The motherboard's health for the front panel and the control panels: two temperatures and
// two fan speeds from the operating system's hardware monitor, with their limits and alarm
// flags, and the watch over the fan-control program's logs.
#pragma once

#include "port/wintypes.h"

constexpr int ZEB_CPU_READINGS = 4;

// The monitor's folder (read under ZEB_ROOT) and the fan-control program's files.
extern const char *const zeb_cpu_monitor_path; // "/sys/devices/platform/w83627ehf.3232/"
extern const char *const zeb_cpufc_pid_path;   // "/var/run/fancontrol.pid"

// Temperature unit on the displays: 0 alternates Celsius and Fahrenheit every 8 s, 1 Celsius,
// anything else Fahrenheit.
extern int cpureading_mode;

// Reads the four sensors. Every output is an array of four and may be null: alarm flags,
// displayed readings (hundredths of a degree, or RPM), limits, labels (from label_table, two
// per sensor: Celsius, Fahrenheit or null). info gets an empty text. TRUE when a raw reading
// differs from the last call's; a file that cannot be read keeps the last value.
BOOL get_cpu_info(BOOL *cpu_health, DWORD *cpu_reading, DWORD *cpu_reading_limit,
                  const char **cpu_reading_label, const char *const *cpu_reading_label_table,
                  char *cpu_info, int cpu_info_size);
// Fan-control check. init first forgets the remembered log; with update given only reports
// the attention flag there (and answers FALSE); otherwise TRUE when the flag changed.
BOOL get_cpufc_info(BOOL init, BOOL *update);
// The newest "fanlog_YYYYMMDD.txt" in folder (a real path): its date and size, when newer
// than *date.
void get_cpufanlogfile_info(const char *folder, int *date, int *size);
