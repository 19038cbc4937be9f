// The internal off-air signals of the switcher readers.
#include "readers/offair.h"

#include <cstring>

#include "cfg/cfgbuf.h"
#include "tally/signal.h"
#include "util/snprintf.h"

namespace {

// Appends text (and its terminating zero when terminate) to a signal message at *at; FALSE when
// it does not fit, nothing written then.
BOOL message_put(char *message, WORD size, WORD *at, const char *text, BOOL terminate) {
    size_t n = strlen(text);
    if (*at + n + (terminate ? 1 : 0) > size)
        return FALSE;
    memcpy(message + *at, text, n);
    *at = static_cast<WORD>(*at + n);
    if (terminate)
        message[(*at)++] = 0;
    return TRUE;
}

} // namespace

BOOL reader_offair_signal(const char *router_name, const char *source_router,
                          const char *source_output, const char *input_name) {
    char message[100], signal_name[48];
    WORD at = 0;
    MySnprintf(signal_name, sizeof signal_name, "%s%s", router_name, input_name);
    BOOL fits = message_put(message, sizeof message, &at, signal_name, TRUE) &&
                message_put(message, sizeof message, &at, "0001", FALSE) &&
                message_put(message, sizeof message, &at, source_router, TRUE) &&
                message_put(message, sizeof message, &at, source_output, TRUE) &&
                message_put(message, sizeof message, &at, router_name, TRUE) &&
                message_put(message, sizeof message, &at, input_name, TRUE);
    return fits && _signal_create(message, nullptr, at, MSRC_INTERNAL, 255);
}
