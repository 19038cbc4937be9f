// The console screen in its plain form: characters go to standard output (a line feed as
// CR LF) and to the remote terminal; the debug-page state and the remote-terminal calls are
// the console code's to install, with defaults that show the plain log and send nothing.
#include "log/screen.h"

#include <cstdarg>
#include <cstdio>

#include "port/win32.h"

PAGETYPE page_type = STDOUT_PAGE;
BOOL screen_enable = TRUE;
thread_local int screen_enable_thread = -1;

static CRITICAL_SECTION cs_remterm;
static bool remterm_lock_ready;

static void remterm_default_lock() {
    if (remterm_lock_ready)
        EnterCriticalSection(&cs_remterm);
}
static void remterm_default_unlock() {
    if (remterm_lock_ready)
        LeaveCriticalSection(&cs_remterm);
}
static void remterm_default_putc(int) {}
static void remterm_default_clear_screen() {}

remterm_hooks remterm = {remterm_default_lock, remterm_default_unlock, remterm_default_putc,
                         remterm_default_clear_screen};

void screen_lock_init() {
    if (remterm_lock_ready)
        return;
    InitializeCriticalSection(&cs_remterm, RLL_CS_REMTERMPORTSENDBUFFER);
    remterm_lock_ready = true;
}

// What the console shows for one character, or -1 when it is dropped.
static int scr_char(int ch) {
    if (ch >= 128)
        return -1;
    if (ch < 32 && ch != '\t' && ch != '\n' && ch != '\r')
        return '.';
    return ch;
}

void video_putc(int chr) {
    if (chr == '\n') {
        fputs("\r\n", stdout);
        remterm.putc('\r');
    } else {
        fputc(chr, stdout);
    }
    remterm.putc(chr);
}

void scr_putc(int ch) {
    if (!screen_on())
        return;
    ch = scr_char(ch);
    if (ch >= 0)
        video_putc(ch);
}

void scr_write(const char *text, size_t len) {
    if (!screen_on())
        return;
    // The same bytes as scr_putc one by one, handed to standard output in pieces.
    char out[512];
    size_t n = 0;
    for (size_t i = 0; i < len; i++) {
        int ch = scr_char(static_cast<signed char>(text[i]));
        if (ch < 0)
            continue;
        if (n + 2 > sizeof out) {
            fwrite(out, 1, n, stdout);
            n = 0;
        }
        if (ch == '\n') {
            out[n++] = '\r';
            remterm.putc('\r');
        }
        out[n++] = static_cast<char>(ch);
        remterm.putc(ch);
    }
    fwrite(out, 1, n, stdout);
}

void scr_set_cursor(int line, int column) {
    if (!screen_on())
        return;
    if (line > 25)
        line = 25;
    if (column > 80)
        column = 80;
    printf("\x1b[%03d;%03df", line, column);
}

static void scr_vprintf(const char *fmt, va_list ap) {
    char line[200];
    int n = vsnprintf(line, 199, fmt, ap);
    if (n < 0)
        return;
    scr_write(line, n < 199 ? static_cast<size_t>(n) : 198);
}

BOOL scr_printf(const char *fmt, ...) {
    if (!screen_on())
        return TRUE;
    va_list ap;
    va_start(ap, fmt);
    scr_vprintf(fmt, ap);
    va_end(ap);
    return TRUE;
}

BOOL scr_printf_at(int line, int column, const char *fmt, ...) {
    if (!screen_on())
        return TRUE;
    remterm.lock();
    scr_set_cursor(line, column);
    va_list ap;
    va_start(ap, fmt);
    scr_vprintf(fmt, ap);
    va_end(ap);
    remterm.unlock();
    return TRUE;
}
