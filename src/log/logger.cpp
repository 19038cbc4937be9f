// Temporary minimal logger; replaced by the real one.
#include <cstdarg>
#include <cstdio>

#include "log/logger.h"

void debug_init() {}
#define ZEB_VPRINT                                                                                 \
    va_list ap;                                                                                    \
    va_start(ap, format);                                                                          \
    vprintf(format, ap);                                                                           \
    va_end(ap);                                                                                    \
    return TRUE;
BOOL dbg_printf(const char *format, ...) { ZEB_VPRINT }
BOOL std_printf(const char *format, ...) { ZEB_VPRINT }
BOOL dbg_printf_raw(const char *format, ...) { ZEB_VPRINT }
int plain_printf(const char *format, ...) { ZEB_VPRINT }
