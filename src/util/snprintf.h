// Bounded formatted print: the one routine through which text is formatted into fixed buffers.
// A buffer given as an array holds more than 4 bytes (checked when the caller is built); a text
// that does not fit is reported.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <type_traits>

#include "log/logger.h"

// As MySnprintf, on a list of arguments.
int MyVsnprintf(char *buffer, size_t length, const char *format, va_list arguments);

// What MySnprintf formats into: a pointer, or an array of more than 4 bytes (a smaller one
// holds no formatted text worth the name, and is refused when its caller is built).
template <typename BUFFER>
concept snprintf_buffer = std::is_convertible_v<BUFFER, char *> &&
    (!std::is_array_v<std::remove_reference_t<BUFFER>> ||
     sizeof(std::remove_reference_t<BUFFER>) > 4);

// Formats into buffer, of which length bytes may be used (terminator included), and returns
// the number of characters stored: never more than length - 1, so that appending at the
// result stays inside the buffer. A cut text is reported and the format echoed to the log: the
// program's own texts must fit, and a text from outside is bounded by a precision in the
// format ("%.40s").
template <snprintf_buffer BUFFER>
ZEB_PRINTF(3, 4)
int MySnprintf(BUFFER &&buffer, size_t length, const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    int result = MyVsnprintf(buffer, length, format, arguments);
    va_end(arguments);
    return result;
}
#define SPRINTF MySnprintf

// Formats a text built from outside input (a path from a URL, a file name) whole into buffer:
// false, the buffer empty and nothing reported, when it would not fit, so a cut text never
// names something else and a long request is no report of the program's.
ZEB_PRINTF(3, 4) bool format_whole(char *buffer, size_t size, const char *format, ...);
