// The tally loggers' option text and line builder: the input up to its first NUL is applied as
// a "_SYSVAR_KOQLOGS_PARAMETER" value to the initial option word and to all bits set, and the
// rest is a device's evaluated text built into a line under each resulting word (with and
// without the interval mark) and into the fixed EVS control line. Every line must stay within
// the line buffer, NUL-ended, and be exactly its mark, its stamp, its text shown escaped (cut
// only between two escapes, and only when the next one would not fit) and the line-end bytes its
// word asks for.
#include <cstring>
#include <string>

#include "fuzz/env/targets.h"
#include "log/logger.h"
#include "writers/loggers/koq_log.h"

int fuzz_koqlogs_options(const uint8_t *data, size_t size);

namespace {

// Whether line[0, n) is head, then the longest run of the text's escapes that leaves room for
// end, then end.
bool line_is(const char *line, size_t n, const std::string &head, const std::string &text,
             const std::string &end) {
    if (n < head.size() + end.size() || memcmp(line, head.data(), head.size()) != 0 ||
        memcmp(line + n - end.size(), end.data(), end.size()) != 0)
        return false;
    size_t room = KOQ_LOGGER_LINE_SIZE - 1 - head.size() - end.size();
    std::string want;
    for (size_t i = 0; i < text.size() && i < KOQ_LOGGER_TEXT_MAX && text[i]; i++) {
        char piece[8];
        size_t m = log_text_escape_ascii(piece, sizeof piece, &text[i], 1);
        if (want.size() + m > room)
            break;
        want.append(piece, m);
    }
    return n - head.size() - end.size() == want.size() &&
           memcmp(line + head.size(), want.data(), want.size()) == 0;
}

} // namespace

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
        std::string end = std::string(format & KOQLOG_CR ? "\r" : "") +
                          (format & KOQLOG_LF ? "\n" : "") +
                          (format & KOQLOG_TRAILING_CR ? "\r" : "");
        for (BOOL mark : {FALSE, TRUE}) {
            char line[KOQ_LOGGER_LINE_SIZE + 8];
            memset(line, 0x5A, sizeof line);
            WORD n = koq_logger_line_build(format, mark, stamp, text.c_str(), line,
                                           KOQ_LOGGER_LINE_SIZE);
            if (n >= KOQ_LOGGER_LINE_SIZE || line[n] != 0 || line[KOQ_LOGGER_LINE_SIZE] != 0x5A)
                __builtin_trap();
            std::string head = mark ? "====================" + end : "";
            if (format & KOQLOG_TIMESTAMP)
                head += (format & KOQLOG_TAB) ? "2026-12-31\t23:59:59.99\t"
                                              : "2026-12-31 23:59:59.99\t";
            if (!line_is(line, n, head, text, end))
                __builtin_trap();
        }
    }
    char line[KOQ_LOGGER_LINE_SIZE];
    WORD n = evs_ctrl_line_build(stamp, text.c_str(), line, sizeof line);
    if (!line_is(line, n, "2026-12-31\t23:59:59.99\t", text, "\r\n"))
        __builtin_trap();
    return 0;
}
