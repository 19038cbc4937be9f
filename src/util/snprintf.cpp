// Bounded formatted print: vsnprintf with the system's checks. Cut texts are reported; the
// result is what the buffer holds, so callers can append at it.
#include "util/snprintf.h"

#include <cstdio>

#include "exec/report.h"

bool format_whole(char *buffer, size_t size, const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    int n = size ? vsnprintf(buffer, size, format, arguments) : -1;
    va_end(arguments);
    if (n < 0 || static_cast<size_t>(n) >= size) {
        if (size)
            buffer[0] = 0;
        return false;
    }
    return true;
}

int MyVsnprintf(char *buffer, size_t length, const char *format, va_list arguments) {
    if (length == 0)
        return 0;
    int result = vsnprintf(buffer, length, format, arguments);
    if (result < 0) {
        report_error(ERR_FATAL, "sprintf() overrun");
        report_error(ERR_SOFTWARE, "sprintf() ret'd invalid length");
        buffer[0] = 0;
        return 0;
    }
    if (static_cast<size_t>(result) >= length) {
        report_error(ERR_SOFTWARE, "sprintf() overrun (truncated (2)) ");
        dbg_printf("%s", format);
        buffer[length - 1] = 0;
        return static_cast<int>(length - 1);
    }
    return result;
}
