// Who the unit is: its serial number as the front panel reports it (kept, published, written
// once to "serial_no.txt"), the program's version and model texts fixed at start-up, and the
// operating system's name and version from "/etc/os-release".
#pragma once

#include <atomic>
#include <cstddef>

#include "port/wintypes.h"

constexpr size_t VERSION_TEXT_SIZE = 128;
constexpr size_t OS_TEXT_SIZE = 200;

// The serial number; 0 until the front panel has reported it.
extern std::atomic<DWORD> pswd_serial_no;
extern const char version_tags[]; // " REDIS NSDV KFR2 RTKEVT QEM16TK SdvQry"
extern char ZEB_2200_version[VERSION_TEXT_SIZE];
extern char ZEB_2200_model[VERSION_TEXT_SIZE];
extern const char ZEB_2200_compile_date[]; // "Aug 12 2019"
extern const char ZEB_2200_compile_time[]; // "15:59:06"
// "<name> <version>"; empty until device_os_version has read the file.
extern char zeb8800_operating_system[OS_TEXT_SIZE];
// The file device_os_version reads ("/etc/os-release"); a test can point it elsewhere.
extern const char *os_release_path;

// The variables layer sets a public variable through this; left null nothing is published.
struct version_variable_hooks {
    void (*glbvar_printf)(const char *name, const char *text);
};
extern version_variable_hooks version_variables;

// Keeps the reported number and publishes "ZEB serial#=%u " in "_READVAR_ZEB2200_SERNO".
void pswd_set_serial_no(DWORD serial_no);
DWORD pswd_get_serial_no();
// The number as decimal text into buffer (size bytes with the NUL); characters written.
int pswd_serialno(char *buffer, size_t size);
// Once the number is known, writes it to "serial_no.txt" (log folder) unless that file exists.
// FALSE when the file could not be written (the first of a run of failures is reported); it
// is tried again at the next call.
BOOL pswd_output_serial_number();

// The final version and model texts.
void version_setup();
// Reads os_release_path into zeb8800_operating_system; left empty when it cannot be opened.
void device_os_version();
