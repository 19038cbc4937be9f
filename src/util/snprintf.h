// Bounded formatted print: the one routine through which text is formatted into fixed buffers,
// with reports of suspiciously small buffers and of texts that do not fit.
#pragma once

#include <cstddef>

#include "log/logger.h"

// Formats into buffer, of which length bytes may be used (terminator included), and returns
// the number of characters stored: never more than length - 1, so that appending at the
// result stays inside the buffer. A cut text is reported and the format echoed to the log.
int MySnprintf(char *buffer, size_t length, const char *format, ...) ZEB_PRINTF(3, 4);
#define SPRINTF MySnprintf
