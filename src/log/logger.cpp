// The logger: the writers that send diagnostic text to the debug file, the console screen and
// the remote logger. A text whose format begins with a newline starts a log line and gets the
// prefix of changeover and Redis marks, tick (or time of day) and thread number; the variants
// differ in outputs, prefix and locks. Also owns the two information buffers.
#include "log/logger.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "exec/ets.h"
#include "exec/report.h"
#include "exec/tick.h"
#include "log/debugfile.h"
#include "log/debugflags.h"
#include "log/rmtlog.h"
#include "log/screen.h"
#include "port/dos.h"
#include "port/win32.h"
#include "util/parse.h"

BOOL debug_output_enable = TRUE;
BOOL debug_screen_enable = TRUE;
BOOL standard_output_enable = TRUE;
BOOL dbg_printf_timestamp = TRUE;
BOOL dbg_printf_realtime = FALSE;
BOOL dbg_printf_curthread = TRUE;
int32_t dbg_printf_enable = 0;
BOOL debug_init_done = FALSE;
WORD debug_output_verbosity = 0;

static const char *no_mark() {
    return "";
}
log_mark_hooks log_marks = {no_mark, no_mark, no_mark};

char debug_info_buffer[DEBUG_INFO_BUFFER_SIZE + 1];
WORD debug_info_buffer_length;
char memory_info_buffer[DEBUG_INFO_BUFFER_SIZE + 1];
WORD memory_info_buffer_length;
static bool debug_info_full_reported;
static bool memory_info_full_reported;

void debug_init() {
    debug_file_lock_init();
    screen_lock_init();
    debug_init_done = TRUE;
}

void printf_overflow() {}

// The millisecond tick as the prefix shows it: its low 31 bits.
static long log_tick() {
    return static_cast<long>(read_timer_tick() & 0x7FFFFFFFu);
}

char *debug_real_timestamp(char *buffer, size_t buflen) {
    struct timespec now;
    if (wallclock_hook)
        wallclock_hook(&now);
    else
        clock_gettime(CLOCK_REALTIME, &now);
    struct tm tm;
    localtime_r(&now.tv_sec, &tm);
    snprintf(buffer, buflen, "%02d:%02d:%02d.%02d", tm.tm_hour, tm.tm_min, tm.tm_sec,
             static_cast<int>(now.tv_nsec / 10000000));
    return buffer;
}

char *get_current_thread_name(char *buffer, size_t size) {
    if (size == 0)
        return buffer;
    buffer[0] = 0;
    EtsGetDebugName_ex(GetCurrentThreadId(), buffer, static_cast<DWORD>(size));
    buffer[size - 1] = 0;
    return extract_filename(buffer);
}

namespace {

// The escape of every form; ascii: tab and bytes from 0x80 up escaped too; through_nul: a NUL
// is a byte like any other (shown escaped), not the end of the text.
size_t text_escape(char *out, size_t size, const char *text, size_t length, BOOL keep_newline,
                   BOOL ascii, BOOL through_nul = FALSE) {
    if (size == 0)
        return 0;
    size_t at = 0;
    for (size_t i = 0; i < length && (through_nul || text[i]); i++) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        char piece[8];
        size_t n = 1;
        piece[0] = static_cast<char>(c);
        bool control = c < 0x20 && !(c == '\n' && keep_newline) && (c != '\t' || ascii);
        if (control || c == 0x7F || (ascii && c >= 0x80)) {
            n = c == '\r'   ? (memcpy(piece, "\\r", 2), 2)
                : c == '\n' ? (memcpy(piece, "\\n", 2), 2)
                : c == '\t' ? (memcpy(piece, "\\t", 2), 2)
                            : static_cast<size_t>(snprintf(piece, sizeof piece, "\\x%02x", c));
        }
        if (at + n >= size)
            break;
        memcpy(out + at, piece, n);
        at += n;
    }
    out[at] = 0;
    return at;
}

} // namespace

size_t log_text_escape(char *out, size_t size, const char *text, size_t length, BOOL keep_newline) {
    return text_escape(out, size, text, length, keep_newline, FALSE);
}

size_t log_text_escape_ascii(char *out, size_t size, const char *text, size_t length) {
    return text_escape(out, size, text, length, FALSE, TRUE);
}

const char *log_outside_text(char *out, size_t size, const char *bytes, size_t length) {
    if (size == 0)
        return "";
    if (!bytes) {
        out[0] = 0;
        return out;
    }
    text_escape(out, size, bytes, length, FALSE, FALSE, TRUE);
    return out;
}

// Log lines carry text, never terminal control: outside text (a peer's name, a display text)
// and the screen's own sequences reach the debug file, standard output and the remote logger
// with every control character but the newline (and tab) shown escaped.
static bool needs_escape(const char *text, size_t n) {
    for (size_t i = 0; i < n; i++) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F)
            return true;
    }
    return false;
}

static void put_escaped(FILE *fp, const char *text, size_t n) {
    if (!needs_escape(text, n)) {
        fwrite(text, 1, n, fp);
        return;
    }
    std::string out(n * 4 + 1, '\0');
    size_t m = log_text_escape(out.data(), out.size(), text, n, TRUE);
    fwrite(out.data(), 1, m, fp);
}

static void put_escaped(FILE *fp, const char *text) {
    put_escaped(fp, text, strlen(text));
}

// vfprintf through put_escaped.
static void vprint_escaped(FILE *fp, const char *format, va_list ap) {
    char small[1024];
    va_list aq;
    va_copy(aq, ap);
    int n = vsnprintf(small, sizeof small, format, aq);
    va_end(aq);
    if (n < 0)
        return;
    if (static_cast<size_t>(n) < sizeof small) {
        put_escaped(fp, small, static_cast<size_t>(n));
        return;
    }
    std::string big(static_cast<size_t>(n) + 1, '\0');
    va_copy(aq, ap);
    vsnprintf(big.data(), big.size(), format, aq);
    va_end(aq);
    put_escaped(fp, big.data(), static_cast<size_t>(n));
}

// The screen copy of a line, escaped in place (cut to the buffer when it grows).
static void screen_escaped(const char *text, size_t n) {
    if (!needs_escape(text, n)) {
        scr_write(text, n);
        return;
    }
    char out[800];
    size_t m = log_text_escape(out, sizeof out, text, n, TRUE);
    scr_write(out, m);
}

// Appends a formatted piece at pos of a buffer of size bytes; pos never passes size - 1.
static size_t append(char *buf, size_t size, size_t pos, const char *fmt, ...) ZEB_PRINTF(4, 5);
static size_t append(char *buf, size_t size, size_t pos, const char *fmt, ...) {
    if (pos + 1 >= size)
        return pos;
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf + pos, size - pos, fmt, ap);
    va_end(ap);
    if (n < 0)
        return pos;
    return std::min(pos + static_cast<size_t>(n), size - 1);
}

enum class prefix_rule { timestamp_switch, always, never };

static bool takes_prefix(prefix_rule rule, const char *format) {
    if (format[0] != '\n')
        return false;
    return rule == prefix_rule::always ||
           (rule == prefix_rule::timestamp_switch && dbg_printf_timestamp);
}

// The remote copy of a line: the text as formatted, at most 198 characters.
static void log_remote_copy(const char *format, va_list ap) {
    char line[200];
    va_list aq;
    va_copy(aq, ap);
    int n = vsnprintf(line, 199, format, aq);
    va_end(aq);
    if (n < 0)
        return;
    char escaped[200];
    size_t m =
        log_text_escape(escaped, sizeof escaped, line, static_cast<size_t>(std::min(n, 198)), TRUE);
    rmtlog_data(0, 0, 1, static_cast<WORD>(m), escaped);
}

// The prefixed writers' body; the caller holds cs_debug_file and cs_debug_file_logic.
static void log_line_locked(DWORD thread, prefix_rule rule, const char *format, va_list ap) {
    if (rmtlog_enable == 3 && page_type == STDOUT_PAGE && debug_output_enable) {
        log_remote_copy(format, ap);
    } else if (rmtlog_enable == 4 && !debug_output_enable) {
        log_remote_copy(format, ap);
        return;
    }

    bool prefixed = takes_prefix(rule, format);
    const char *body = prefixed ? format + 1 : format;
    char now[16];
    if (prefixed && dbg_printf_realtime)
        debug_real_timestamp(now, sizeof now);

    bool to_file = false;
    if (FILE *fp = debug_file_writeable()) {
        if (prefixed) {
            if (dbg_printf_realtime)
                fprintf(fp, "\n%s%s%s%s ", log_marks.xover_zeb_a_or_b_text(),
                        log_marks.xover_zeb_active_text(), log_marks.redis_state_text(), now);
            else
                fprintf(fp, "\n%s%s%s%ld ", log_marks.xover_zeb_a_or_b_text(),
                        log_marks.xover_zeb_active_text(), log_marks.redis_state_text(),
                        log_tick());
            if (dbg_printf_curthread)
                fprintf(fp, "%03d ", static_cast<int>(thread));
        }
        va_list aq;
        va_copy(aq, ap);
        vprint_escaped(fp, body, aq);
        va_end(aq);
        to_file = true;
    }

    if (page_type != STDOUT_PAGE || !debug_screen_enable || !debug_output_enable)
        return;
    // The screen copy is cut to 198 characters; an asterisk after the time tells the operator
    // that the debug file has the line too.
    constexpr size_t copy_size = 199;
    char line[copy_size + 1] = {};
    size_t pos = 0;
    if (prefixed) {
        if (dbg_printf_realtime)
            pos = append(line, copy_size, pos, to_file ? "\n%s%s%s%s* " : "\n%s%s%s%s ",
                         log_marks.xover_zeb_a_or_b_text(), log_marks.xover_zeb_active_text(),
                         log_marks.redis_state_text(), now);
        else
            pos = append(line, copy_size, pos, to_file ? "\n%s%s%s%ld* " : "\n%s%s%s%ld ",
                         log_marks.xover_zeb_a_or_b_text(), log_marks.xover_zeb_active_text(),
                         log_marks.redis_state_text(), log_tick());
        if (dbg_printf_curthread)
            pos = append(line, copy_size, pos, "%03d ", static_cast<int>(thread));
    }
    va_list aq;
    va_copy(aq, ap);
    int n = pos + 1 < copy_size ? vsnprintf(line + pos, copy_size - pos, body, aq) : 0;
    va_end(aq);
    if (n < 0) {
        line[copy_size - 1] = 0;
        plain_printf("\ndbg_printf overflow");
        printf_overflow();
    }
    screen_escaped(line, strlen(line));
}

static void log_line(DWORD thread, prefix_rule rule, const char *format, va_list ap) {
    debug_file_lock();
    debug_file_logic_lock();
    if (!dbl_dump_in_progress)
        log_line_locked(thread, rule, format, ap);
    debug_file_logic_unlock();
    debug_file_unlock();
}

BOOL dbg_printf(const char *format, ...) {
    DWORD thread = GetCurrentThreadId();
    if (dbg_printf_enable != 0 && static_cast<int32_t>(thread) == dbg_printf_enable)
        return TRUE;
    if (!debug_init_done)
        report_error(ERR_FATAL, "");
    va_list ap;
    va_start(ap, format);
    log_line(thread, prefix_rule::timestamp_switch, format, ap);
    va_end(ap);
    return TRUE;
}

BOOL dbg_printf_ex(int ts, const char *format, ...) {
    DWORD thread = GetCurrentThreadId();
    if (!debug_init_done)
        report_error(ERR_FATAL, "");
    prefix_rule rule = ts == 0   ? prefix_rule::timestamp_switch
                       : ts == 2 ? prefix_rule::always
                                 : prefix_rule::never;
    va_list ap;
    va_start(ap, format);
    log_line(thread, rule, format, ap);
    va_end(ap);
    return TRUE;
}

BOOL std_printf(const char *format, ...) {
    if (!standard_output_enable)
        return TRUE;
    DWORD thread = GetCurrentThreadId();
    va_list ap;
    va_start(ap, format);
    log_line(thread, prefix_rule::timestamp_switch, format, ap);
    va_end(ap);
    return TRUE;
}

// The unlocked writers to standard output format into 512 characters.
constexpr size_t raw_line_size = 512;

static bool plain_screen_shown() {
    return page_type == STDOUT_PAGE && debug_output_enable;
}

BOOL std_printf_raw(const char *format, ...) {
    if (!standard_output_enable || !plain_screen_shown() || !debug_screen_enable)
        return TRUE;
    char line[raw_line_size];
    size_t pos = 0;
    if (takes_prefix(prefix_rule::timestamp_switch, format)) {
        pos = append(line, sizeof line, pos, "\n%ld ", log_tick());
        format++;
    }
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(line + pos, sizeof line - pos, format, ap);
    va_end(ap);
    if (n >= 0)
        put_escaped(stdout, line);
    return TRUE;
}

static void raw_vprint(const char *format, va_list ap, bool newline) {
    if (!plain_screen_shown())
        return;
    char line[raw_line_size];
    if (vsnprintf(line, sizeof line, format, ap) < 0)
        return;
    put_escaped(stdout, line);
    if (newline)
        fputc('\n', stdout);
}

BOOL dbg_printf_raw(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    raw_vprint(format, ap, false);
    va_end(ap);
    return TRUE;
}

BOOL dbg_printf_raw2(int, int, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    raw_vprint(format, ap, false);
    va_end(ap);
    return TRUE;
}

int plain_printf(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    raw_vprint(format, ap, true);
    va_end(ap);
    return 0;
}

int zeb_printf(const char *format, ...) {
    char line[200];
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    if (n < 0)
        return 0;
    size_t len = std::min(static_cast<size_t>(n), sizeof line - 1);
    scr_write(line, len);
    return static_cast<int>(len);
}

void dberr_printf(const char *format, ...) {
    char line[200];
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    if (n < 0)
        return;
    size_t len = std::min(static_cast<size_t>(n), sizeof line - 1);
    while (len > 0) {
        ssize_t w = write(2, line, len);
        if (w <= 0)
            break;
        len -= static_cast<size_t>(w);
    }
}

// The tick prefix of the debug-file writers under the newline rule; returns the body.
static const char *file_tick_prefix(FILE *fp, const char *format) {
    if (!takes_prefix(prefix_rule::timestamp_switch, format))
        return format;
    fprintf(fp, "\n%ld ", log_tick());
    return format + 1;
}

BOOL dbf_printf(const char *format, ...) {
    debug_file_lock();
    if (FILE *fp = debug_file_writeable()) {
        const char *body = file_tick_prefix(fp, format);
        va_list ap;
        va_start(ap, format);
        vprint_escaped(fp, body, ap);
        va_end(ap);
    }
    debug_file_unlock();
    return TRUE;
}

BOOL dbf_printf2(const char *format, ...) {
    debug_file_lock();
    if (FILE *fp = debug_file_writeable()) {
        va_list ap;
        va_start(ap, format);
        vprint_escaped(fp, format, ap);
        va_end(ap);
    }
    debug_file_unlock();
    return TRUE;
}

// Opens the debug file for appending when it is idle; TRUE when this call opened it and so
// must close it again.
static bool file_open_if_idle(bool raw) {
    if (!debug_file_idle())
        return false;
    return (raw ? debug_file_open_raw("a+") : debug_file_open("a+")) != nullptr;
}

// Runs write on the debug file when it is open for writing, opening it for appending when it
// is idle and closing it again after, all under the debug-file lock.
template <typename Write> static void file_write_appending(Write write) {
    debug_file_lock();
    bool opened = file_open_if_idle(false);
    if (FILE *fp = debug_file_writeable())
        write(fp);
    if (opened)
        debug_file_close();
    debug_file_unlock();
}

BOOL dbfile_printf(const char *format, ...) {
    va_list ap;
    debug_file_lock();
    if (plain_screen_shown()) {
        char line[raw_line_size];
        va_start(ap, format);
        int n = vsnprintf(line, sizeof line, format, ap);
        va_end(ap);
        if (n >= 0)
            screen_escaped(line, strlen(line));
    }
    va_start(ap, format);
    file_write_appending([&](FILE *fp) { vprint_escaped(fp, file_tick_prefix(fp, format), ap); });
    va_end(ap);
    debug_file_unlock();
    return TRUE;
}

BOOL dbfile_printf2(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    file_write_appending([&](FILE *fp) { vprint_escaped(fp, format, ap); });
    va_end(ap);
    return TRUE;
}

// The prefix of dbfile_printf3 and dbfile_printf4: unit and mode marks, time, thread.
static size_t file_line_prefix(char *buf, size_t size, const char *format) {
    if (!takes_prefix(prefix_rule::timestamp_switch, format))
        return 0;
    int thread = static_cast<int>(GetCurrentThreadId());
    if (dbg_printf_realtime) {
        char now[16];
        debug_real_timestamp(now, sizeof now);
        return append(buf, size, 0, "\n%s%s%s %03d ", log_marks.xover_zeb_a_or_b_text(),
                      log_marks.xover_zeb_active_text(), now, thread);
    }
    return append(buf, size, 0, "\n%s%s%ld %03d ", log_marks.xover_zeb_a_or_b_text(),
                  log_marks.xover_zeb_active_text(), log_tick(), thread);
}

BOOL dbfile_printf3(const char *format, ...) {
    char prefix[64];
    size_t n = file_line_prefix(prefix, sizeof prefix, format);
    const char *body = n ? format + 1 : format;
    va_list ap;
    va_start(ap, format);
    file_write_appending([&](FILE *fp) {
        fwrite(prefix, 1, n, fp);
        vprint_escaped(fp, body, ap);
    });
    va_end(ap);
    return TRUE;
}

BOOL dbfile_printf4(const char *format, ...) {
    char line[raw_line_size];
    size_t pos = file_line_prefix(line, sizeof line, format);
    const char *body = pos ? format + 1 : format;
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(line + pos, sizeof line - pos, body, ap);
    va_end(ap);
    if (n < 0)
        line[pos] = 0;
    if (plain_screen_shown())
        screen_escaped(line, strlen(line));
    file_write_appending([&](FILE *fp) { put_escaped(fp, line); });
    return TRUE;
}

BOOL dbfile_printf_raw(const char *format, ...) {
    bool opened = file_open_if_idle(true);
    if (FILE *fp = debug_file_writeable()) {
        const char *body = file_tick_prefix(fp, format);
        va_list ap;
        va_start(ap, format);
        vprint_escaped(fp, body, ap);
        va_end(ap);
    }
    if (opened)
        debug_file_close_raw();
    return TRUE;
}

BOOL dbg_puts(const char *str) {
    bool prefixed = takes_prefix(prefix_rule::timestamp_switch, str);
    const char *rest = prefixed ? str + 1 : str;
    debug_file_lock();
    if (FILE *fp = debug_file_writeable()) {
        if (prefixed)
            fprintf(fp, "\n%ld ", log_tick());
        put_escaped(fp, rest);
    }
    if (plain_screen_shown()) {
        if (prefixed)
            scr_printf("\n%ld ", log_tick());
        screen_escaped(rest, strlen(rest));
    }
    debug_file_unlock();
    return TRUE;
}

// Appends to an information buffer. A text that does not fit is cut at the buffer's end and
// reported once: start-up information is worth less than the unit running.
static void info_append(char *buffer, WORD &length, bool &reported, const char *full_comment,
                        const char *format, va_list ap) {
    size_t room = DEBUG_INFO_BUFFER_SIZE + 1 - length;
    int n = vsnprintf(buffer + length, room, format, ap);
    if (n < 0)
        return;
    if (static_cast<size_t>(n) < room) {
        length = static_cast<WORD>(length + n);
        return;
    }
    length = DEBUG_INFO_BUFFER_SIZE;
    if (!reported) {
        reported = true;
        report_error(ERR_WARNING, full_comment);
    }
}

BOOL dbi_printf(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    info_append(debug_info_buffer, debug_info_buffer_length, debug_info_full_reported, "", format,
                ap);
    va_end(ap);
    return TRUE;
}

BOOL dbm_printf(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    info_append(memory_info_buffer, memory_info_buffer_length, memory_info_full_reported,
                "Memory info buffer full", format, ap);
    va_end(ap);
    return TRUE;
}

void dump_debug_info_buffer() {
    dbg_printf("\n\nGlobal debug information\n");
    dbg_puts(debug_info_buffer);
}

void print_console_message(const char *str, const char *cfile, int line, const void *buffer,
                           int bytecount) {
    const char *base = extract_filename(cfile);
    // One lock around the whole message, so that other tasks' lines do not cut into it.
    debug_file_lock();
    dbg_printf("\n%s: len=%02d: %s-%d ", str, bytecount, base, line);
    const auto *bytes = static_cast<const BYTE *>(buffer);
    char text[256];
    size_t pos = 0;
    for (int i = 0; i < bytecount; i++) {
        BYTE b = bytes[i];
        if (b >= 0x20 && b <= 0x7F)
            pos = append(text, sizeof text, pos, "%c", b);
        else if (b == 0)
            pos = append(text, sizeof text, pos, "<0>");
        else
            pos = append(text, sizeof text, pos, "<%02x>", b);
        if (pos + 8 > sizeof text) {
            dbg_printf("%s", text);
            pos = 0;
        }
    }
    if (pos)
        dbg_printf("%s", text);
    debug_file_unlock();
}

void dump(const char *str, const void *ptr, int num_element, int element_size) {
    const auto *bytes = static_cast<const BYTE *>(ptr);
    int width = element_size >= 16 ? 16 : std::max(element_size, 1);
    debug_file_lock();
    dbf_printf("\n%s\n", str);
    for (int i = 0; i < num_element * element_size; i++) {
        if (i % width == 0)
            dbf_printf("\n%03x: ", i);
        dbf_printf("%02x ", bytes[i]);
    }
    debug_file_unlock();
}
