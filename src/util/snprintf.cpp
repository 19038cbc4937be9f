// Bounded formatted print: vsnprintf with the system's checks. Small buffers and cut texts are
// reported; the result is what the buffer holds, so callers can append at it.
#include "util/snprintf.h"

#include <cstdarg>
#include <cstdio>

#include "exec/ets.h"
#include "exec/report.h"
#include "port/win32.h"

int MySnprintf(char *buffer, size_t length, const char *format, ...) {
    if (length == 0)
        return 0;
    if (length <= 4) {
        char name[81];
        EtsGetDebugName_ex(GetCurrentThreadId(), name, sizeof name);
        char comment[240];
        snprintf(comment, sizeof comment, "%s:small buffer found:%s", name, format);
        report_error(ERR_SOFTWARE, comment);
    }
    va_list ap;
    va_start(ap, format);
    int result = vsnprintf(buffer, length, format, ap);
    va_end(ap);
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
