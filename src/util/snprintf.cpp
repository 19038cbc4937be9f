// Bounded formatted print: vsnprintf with the system's checks. Cut texts are reported; the
// result is what the buffer holds, so callers can append at it.
#include "util/snprintf.h"

#include <cstdio>

#include "exec/report.h"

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
