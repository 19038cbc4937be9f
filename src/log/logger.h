// The logger: the writers that send diagnostic text to the debug file, the screen and the
// remote logger, with the line prefix of marks, time and thread.
#pragma once

#include "port/wintypes.h"

#define ZEB_PRINTF(f, a) __attribute__((format(printf, f, a)))

void debug_init();
BOOL dbg_printf(const char *format, ...) ZEB_PRINTF(1, 2);
BOOL dbg_printf_ex(int ts, const char *format, ...) ZEB_PRINTF(2, 3);
BOOL std_printf(const char *format, ...) ZEB_PRINTF(1, 2);
BOOL std_printf_raw(const char *format, ...) ZEB_PRINTF(1, 2);
BOOL dbg_printf_raw(const char *format, ...) ZEB_PRINTF(1, 2);
BOOL dbg_printf_raw2(int x, int y, const char *format, ...) ZEB_PRINTF(3, 4);
// The system's plain print (standard output, unlocked, 512 characters).
int plain_printf(const char *format, ...) ZEB_PRINTF(1, 2);
BOOL dbf_printf(const char *format, ...) ZEB_PRINTF(1, 2);
BOOL dbfile_printf(const char *format, ...) ZEB_PRINTF(1, 2);
BOOL dbfile_printf2(const char *format, ...) ZEB_PRINTF(1, 2);
BOOL dbfile_printf_raw(const char *format, ...) ZEB_PRINTF(1, 2);
