// The SW-P-08 connect message of a take, with the range checks of its two forms.
#include "readers/probel/swp08connect.h"

#include "exec/report.h"
#include "util/snprintf.h"

WORD swp08_connect_build(const char *who, BOOL extended, WORD matrix, WORD level, WORD destination,
                         WORD source, BYTE (&m)[SWP08_CONNECT_SIZE]) {
    // A number cut to fit would name another output, input or level: the take is not sent.
    const WORD most_number = extended ? 0xFFFF : 1023, most_level = extended ? 255 : 15;
    if (destination > most_number || source > most_number || matrix > most_level ||
        level > most_level) {
        char text[160];
        MySnprintf(text, sizeof text,
                   "%s: take beyond the %s connect's range not sent (destination %u, source %u, "
                   "matrix %u, level %u)",
                   who, extended ? "extended" : "short", destination, source, matrix, level);
        report_error(ERR_WARNING, text);
        return 0;
    }
    if (extended) {
        const BYTE e[] = {0x82,
                          static_cast<BYTE>(matrix),
                          static_cast<BYTE>(level),
                          static_cast<BYTE>(destination >> 8),
                          static_cast<BYTE>(destination),
                          static_cast<BYTE>(source >> 8),
                          static_cast<BYTE>(source)};
        for (WORD i = 0; i < sizeof e; i++)
            m[i] = e[i];
        return sizeof e;
    }
    m[0] = 0x02;
    m[1] = static_cast<BYTE>(matrix << 4 | level);
    m[2] = static_cast<BYTE>((destination >> 7) << 4 | source >> 7);
    m[3] = static_cast<BYTE>(destination & 0x7F);
    m[4] = static_cast<BYTE>(source & 0x7F);
    return 5;
}
