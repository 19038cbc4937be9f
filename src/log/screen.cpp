// The console screen: characters go to standard output (a line feed as CR LF) from the first
// line logged, and, once scr_init has run, into the 80 x 25 screen image and to the mirrors (the
// remote terminal and the web debug view). The screen's control sequences (clear, cursor,
// colour) go to standard output only while it is a terminal: a unit whose output is a log file
// or a service's journal writes lines of text there, never terminal control. The debug-page
// state and the mirrors' calls are the console code's to install, with defaults that show the
// plain log and send nothing.
#include "log/screen.h"

#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "log/debugflags.h"
#include "port/win32.h"

std::atomic<PAGETYPE> page_type{STDOUT_PAGE};
BOOL screen_enable = TRUE;
thread_local int screen_enable_thread = -1;

BOOL vga_output = TRUE;
BOOL screen_ready = FALSE;
char videobuf[VIDEO_SIZE];
DWORD videocolorbuf[VIDEO_SIZE];
DWORD videocolor;
WORD videostart;
BYTE xvideo;
BYTE yvideo;
DWORD video_overflow_count;
static int max_row = VIDEO_ROWS;
static int max_col = VIDEO_COLS;
static CRITICAL_SECTION cs_cursor;

constexpr int DEBUG_FLAG_TRUE_COLOUR = 0x86;

static void web_put_none(int, PAGETYPE) {}
void (*wapi_debug_buffer_put)(int ch, PAGETYPE page) = web_put_none;

// A text to the web debug view, once the screen is ready.
static void web_puts(const char *text) {
    if (!screen_ready)
        return;
    for (; *text; text++)
        wapi_debug_buffer_put(static_cast<unsigned char>(*text), page_type);
}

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

// The image and the remote terminal's copy of one character, once the screen is ready.
static void video_keep(int chr) {
    if (!screen_ready)
        return;
    if (videostart < VIDEO_SIZE) {
        videobuf[videostart] = static_cast<char>(chr);
        videocolorbuf[videostart] = videocolor;
        videostart++;
    } else {
        video_overflow_count++;
    }
    if (chr == '\n')
        remterm.putc('\r');
    remterm.putc(chr);
}

void video_putc(int chr) {
    if (vga_output) {
        if (chr == '\n')
            fputs("\r\n", stdout);
        else
            fputc(chr, stdout);
    }
    video_keep(chr);
}

// The web view's copy of a character shown (a carriage return is not sent).
static void web_putc(int ch) {
    if (screen_ready && ch != '\r')
        wapi_debug_buffer_put(ch, page_type);
}

void scr_putc(int ch) {
    if (!screen_on())
        return;
    ch = scr_char(ch);
    if (ch < 0)
        return;
    video_putc(ch);
    web_putc(ch);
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
            if (vga_output)
                fwrite(out, 1, n, stdout);
            n = 0;
        }
        if (ch == '\n')
            out[n++] = '\r';
        out[n++] = static_cast<char>(ch);
        video_keep(ch);
        web_putc(ch);
    }
    if (vga_output)
        fwrite(out, 1, n, stdout);
}

void scr_set_cursor(int line, int column) {
    if (!screen_on())
        return;
    if (line > 25)
        line = 25;
    if (column > 80)
        column = 80;
    video_set_cursor(line - 1, column - 1);
    char text[48];
    snprintf(text, sizeof text, "\n\x1b[%d;%df", line, column);
    web_puts(text);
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

// ---- The image, the cursor and the console sequences ----

void scr_init(int) {
    if (!screen_ready)
        InitializeCriticalSection(&cs_cursor, RLL_CS_CURSOR);
    video_set_mode();
    screen_ready = TRUE;
}

void video_set_mode() {
    max_row = VIDEO_ROWS;
    max_col = VIDEO_COLS;
    video_clear();
}

// Whether the screen's control sequences may go to standard output: only to a terminal.
static bool screen_control_shown() {
    return vga_output && isatty(STDOUT_FILENO);
}

void video_clear() {
    if (screen_control_shown())
        fputs("\x1b[2J\x1b[0;37;40m", stdout);
    memset(videobuf, ' ', sizeof videobuf);
    memset(videocolorbuf, 0, sizeof videocolorbuf);
    videocolor = 0;
    videostart = 0;
    xvideo = 0;
    yvideo = 0;
}

void video_set_cursor(int line, int column) {
    if (screen_control_shown())
        printf("\x1b[%03d;%03df", line + 1, column + 1);
    line = std::clamp(line, 0, VIDEO_ROWS - 1);
    column = std::clamp(column, 0, VIDEO_COLS - 1);
    xvideo = static_cast<BYTE>(column);
    yvideo = static_cast<BYTE>(line);
    videostart = static_cast<WORD>(line * VIDEO_COLS + column);
}

void video_set_color(DWORD fg, DWORD bg) {
    if (screen_control_shown()) {
        if (debug_flag[DEBUG_FLAG_TRUE_COLOUR])
            printf("\x1b[38;2;%03u;%03u;%03um\x1b[48;2;%03u;%03u;%03um", (fg >> 16) & 0xFF,
                   (fg >> 8) & 0xFF, fg & 0xFF, (bg >> 16) & 0xFF, (bg >> 8) & 0xFF, bg & 0xFF);
        else
            fputs(bg ? "\x1b[7m" : "\x1b[0m", stdout);
    }
    videocolor = bg;
}

void video_read(char *pbuffer, DWORD *pattr, int row, int col, int length) {
    int at = row * VIDEO_COLS + col;
    if (at < 0 || length <= 0 || at + length > VIDEO_SIZE)
        return;
    if (pbuffer)
        memcpy(pbuffer, videobuf + at, static_cast<size_t>(length));
    if (pattr)
        memcpy(pattr, videocolorbuf + at, static_cast<size_t>(length) * sizeof(DWORD));
}

int video_max_row() {
    return max_row;
}

int video_max_col() {
    return max_col;
}

void scr_clear_screen() {
    if (!screen_on())
        return;
    video_clear();
    if (screen_ready && page_type == STDOUT_PAGE)
        remterm.clear_screen();
    web_puts("\n\x1b[2J");
}

void scr_set_color(DWORD fg, DWORD bg) {
    if (screen_on())
        video_set_color(fg, bg);
}

// Places the cursor for a text at line, col (from 1); the column it starts at.
static int scr_place(int line, int col) {
    line = std::max(line, 1);
    col = std::max(col, 1);
    if (line <= 24 && col < 80)
        scr_set_cursor(line, col);
    return col;
}

int scr_puts(int line, int col, const char *str) {
    if (!screen_on() || !str)
        return 0;
    remterm.lock();
    col = scr_place(line, col);
    int n = 0;
    for (; str[n] && col + n <= 79; n++)
        scr_putc(str[n]);
    remterm.unlock();
    return n;
}

int scr_clear_line(int line, int col) {
    if (!screen_on())
        return 0;
    remterm.lock();
    col = scr_place(line, col);
    for (int c = col; c <= 79; c++)
        scr_putc(' ');
    remterm.unlock();
    return 81 - col;
}

void scr_lock() {
    if (screen_ready)
        EnterCriticalSection(&cs_cursor);
}

void scr_unlock() {
    if (screen_ready)
        LeaveCriticalSection(&cs_cursor);
}

void scr_out() {}
