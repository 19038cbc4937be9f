// The tally loggers' option text and line builder: the input up to its first NUL is applied as
// a "_SYSVAR_KOQLOGS_PARAMETER" value to the initial option word and to all bits set, and the
// rest is a device's evaluated text built into a line under each resulting word (with and
// without the interval mark) and into the fixed EVS control line. Every line must stay within
// the line buffer, NUL-ended, and end with the line-end bytes its word asks for.
#include <cstring>
#include <string>

#include "fuzz/env/targets.h"
#include "writers/loggers/koq_log.h"

int fuzz_koqlogs_options(const uint8_t *data, size_t size);

int fuzz_koqlogs_options(const uint8_t *data, size_t size) {
    const char *bytes = reinterpret_cast<const char *>(data);
    size_t split = 0;
    while (split < size && data[split] != 0)
        split++;
    std::string options(bytes, split);
    std::string text = split < size ? std::string(bytes + split + 1, size - split - 1) : "";
    STATDEV_TIMESTAMP stamp = {2026, 12, 31, 23, 59, 59, 99};
    for (DWORD start : {KOQLOG_DEFAULT_FORMAT, DWORD{0xFFFFFFFF}}) {
        DWORD format = koqlogs_options_apply(start, options.c_str());
        for (BOOL mark : {FALSE, TRUE}) {
            char line[KOQ_LOGGER_LINE_SIZE + 8];
            memset(line, 0x5A, sizeof line);
            WORD n = koq_logger_line_build(format, mark, stamp, text.c_str(), line,
                                           KOQ_LOGGER_LINE_SIZE);
            if (n >= KOQ_LOGGER_LINE_SIZE || line[n] != 0 || line[KOQ_LOGGER_LINE_SIZE] != 0x5A)
                __builtin_trap();
            if ((format & KOQLOG_LF) && !(format & (KOQLOG_TRAILING_CR)) && line[n - 1] != '\n')
                __builtin_trap();
        }
    }
    char line[KOQ_LOGGER_LINE_SIZE];
    WORD n = evs_ctrl_line_build(stamp, text.c_str(), line, sizeof line);
    if (n < 2 || line[n - 2] != '\r' || line[n - 1] != '\n')
        __builtin_trap();
    return 0;
}
