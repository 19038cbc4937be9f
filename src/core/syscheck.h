// Checks of the machine the unit runs on: free disk space, installed memory, the marker file
// that enables the second-generation web server, and the configuration console's backup of
// the unit (its information file and every file it lists, by size and check value).
#pragma once

#include <cstddef>
#include <cstdint>

#include "port/wintypes.h"

// Backup check results; con2bkp_codes names them.
constexpr WORD CON2BKP_NULL = 0;
constexpr WORD CON2BKP_OK = 1;
constexpr WORD CON2BKP_CRC = 2;
constexpr WORD CON2BKP_SIZE = 3;
constexpr WORD CON2BKP_NOTFOUND = 4;
extern const char *const con2bkp_codes[5]; // "NULL", "OK", "CRC", "FILESIZE", "NOTFOUND"

constexpr uint64_t SYSCHK_MEMORY_MINIMUM = 50000000; // bytes; less is insufficient

extern BOOL syschk_error; // nothing sets these two; the LEDs and the FTP start ask
extern BOOL syschk_fatal;
// The web server generation the marker file selects (201 when it is there).
extern int32_t webserver_version;

// Test hook: when set, the installed memory in bytes comes from it.
extern uint64_t (*syschk_memory_hook)();

// At start: the disk space, the installed memory (shown) and the web server marker; also
// gives the status LEDs the error flag.
void system_check();
// Free and total bytes of the system folder's file system, printed with "E - Debug ConBkp".
void syschk_get_disk_space();
// Free and total clusters and the cluster size in bytes of the configuration folder's file
// system; all 0 when the query fails.
void syschk_get_disk_space2(DWORD *free_clusters, DWORD *total_clusters, DWORD *bsize);
// show TRUE prints the installed memory and answers TRUE; show FALSE answers FALSE, with a
// message and CPU-LED user 1 registered and bad, when it is below SYSCHK_MEMORY_MINIMUM.
BOOL syschk_get_memory(BOOL show);
// The marker file "WINDEX.HTML" in the system folder enables the version 2 web server and,
// unless refused, configuration sharing from it. TRUE.
BOOL syschk_get_webserver_enable(BOOL show);
BOOL syschk_error_status();
BOOL syschk_fatal_status();
// Checks "ZEBBCKUP/CON2BKP.TXT" in the system folder and the files it lists; the session
// file it names goes into session_filename (filename_size bytes with the NUL, cut to fit).
WORD syschk_backup_check(char *session_filename, size_t filename_size);
