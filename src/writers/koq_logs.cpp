// The tally loggers' line options and wiring: the parser of "_SYSVAR_KOQLOGS_PARAMETER", which
// sets the option word of every logger line, and the registration of the logger rows and of the
// logger type's framework entries.
#include <cctype>
#include <cstring>
#include <strings.h>

#include "log/debugflags.h"
#include "log/logger.h"
#include "statdev/dispatch.h"
#include "var/sysvar.h"
#include "writers/koq_log.h"

namespace {

constexpr int DEBUG_KOQ_LOGGER = 19;
constexpr size_t KEYWORD_MAX = 99;

struct Keyword {
    const char *name;
    DWORD clear; // bits taken off first
    DWORD set;   // then bits put on
    const char *debug;
};

// The line-end keywords add to what is set; "clear" and "default" replace the whole word.
constexpr Keyword keywords[] = {
    {"clear", 0xFFFFFFFF, 0, nullptr},
    {"default", 0xFFFFFFFF, KOQLOG_TIMESTAMP | KOQLOG_CR | KOQLOG_LF, nullptr},
    {"interval_mark", 0, KOQLOG_INTERVAL_MARK, nullptr},
    {"interval_mark=on", 0, KOQLOG_INTERVAL_MARK, nullptr},
    {"interval_mark=off", KOQLOG_INTERVAL_MARK, 0, nullptr},
    {"timestamp", 0, KOQLOG_TIMESTAMP, "\nkoq_logs: timestamp is on"},
    {"timestamp=on", 0, KOQLOG_TIMESTAMP, "\nkoq_logs: timestamp is on"},
    {"timestamp=off", KOQLOG_TIMESTAMP, 0, "\nkoq_logs: timestamp is off"},
    {"newline=cr", 0, KOQLOG_CR, "\nkoq_logs: newline=cr"},
    {"newline=lf", 0, KOQLOG_LF, "\nkoq_logs: newline=lf"},
    {"newline=crlf", 0, KOQLOG_CR | KOQLOG_LF, "\nkoq_logs: newline=crlf"},
    {"newline=lfcr", 0, KOQLOG_LF | KOQLOG_TRAILING_CR, "\nkoq_logs: newline=lfcr"},
    {"newline=off", KOQLOG_CR | KOQLOG_LF | KOQLOG_TRAILING_CR, 0, "\nkoq_logs: newline=none"},
    {"newline=none", KOQLOG_CR | KOQLOG_LF | KOQLOG_TRAILING_CR, 0, "\nkoq_logs: newline=none"},
    {"separator=tab", 0, KOQLOG_TAB, nullptr},
    {"separator=space", KOQLOG_TAB, 0, nullptr},
};

// The framework's per-type entries of the TCP logger.
BOOL logger_evaluation_request(UNIT_TYPE unit_type, SDTYPE type, PPORT pport, WORD,
                               SDVIDX statdev_index, const char *, int) {
    return koq_logger::evaluation_request(unit_type, type, static_cast<WORD>(pport), statdev_index);
}

void logger_change_post(SDVIDX statdev_index, WORD, const char *, int) {
    koq_logger::change_post(statdev_index);
}

} // namespace

DWORD koqlogs_options_apply(DWORD format, const char *text) {
    if (!text)
        return format;
    const char *at = text;
    for (;;) {
        while (*at == ' ' || *at == '\t')
            at++;
        const char *end = strchr(at, ';');
        if (!end)
            return format; // a last keyword without its ";" changes nothing
        size_t length = static_cast<size_t>(end - at);
        if (length <= KEYWORD_MAX) {
            for (const Keyword &k : keywords) {
                if (strlen(k.name) == length && strncasecmp(k.name, at, length) == 0) {
                    format = (format & ~k.clear) | k.set;
                    if (k.debug && debug_flag[DEBUG_KOQ_LOGGER])
                        dbg_printf("%s", k.debug);
                    break;
                }
            }
        }
        at = end + 1;
    }
}

void koq_logger_s_variable_hdlr(int32_t type, const char *text) {
    if (type != SV_KOQLOGS_PARM || !text || !text[0])
        return;
    DWORD format = koq_logger_s_output_format.load(std::memory_order_acquire);
    koq_logger_s_output_format.store(koqlogs_options_apply(format, text),
                                     std::memory_order_release);
}

void koq_log_bind() {
    comm_model_driver_register(RM_KOQ_LOGGER, koq_logger::handlers());
    comm_model_driver_register(RM_EVS_CTRL, evs_ctrl_entries::handlers());
    STATDEV_TYPE_ENTRIES entries = {};
    entries.evaluation_request = logger_evaluation_request;
    entries.change_post = logger_change_post;
    statdev_type_entries_register(SD_KOQ_LOGGER, &entries);
    sysvar_handler_register(SV_KOQLOGS_PARM, koq_logger_s_variable_hdlr, nullptr);
}
