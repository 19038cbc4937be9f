// The console screen as the logger and the error reports use it: the screen switch, character
// output to standard output and the remote terminal, formatted lines, and the debug-page state
// and remote-terminal calls that the console code installs at start-up.
#pragma once

#include <atomic>

#include "log/logger.h"
#include "port/locklevel.h"
#include "port/wintypes.h"

typedef int32_t PAGETYPE;
constexpr PAGETYPE STDOUT_PAGE = 0;
// The debug page shown on the console; STDOUT_PAGE is the plain log view. Every writer to
// the screen reads it while the keys change it: atomic.
extern std::atomic<PAGETYPE> page_type;

extern BOOL screen_enable; // all screen output is dropped while FALSE

// A screen switch of the calling thread alone, which takes the place of screen_enable while
// it is set (-1: none). The error reports set it around their own lines, so that two threads
// reporting at once never leave the shared switch in the other's state.
extern thread_local int screen_enable_thread;
// The switch that holds for the calling thread.
inline BOOL screen_on() {
    return screen_enable_thread >= 0 ? static_cast<BOOL>(screen_enable_thread) : screen_enable;
}

// The remote terminal as the screen and the error reports need it. The defaults take and
// release a critical section of level RLL_CS_REMTERMPORTSENDBUFFER and send nothing.
struct remterm_hooks {
    void (*lock)();
    void (*unlock)();
    void (*putc)(int ch);
    void (*clear_screen)();
};
extern remterm_hooks remterm;

// Creates the default remote-terminal lock; called by debug_init.
void screen_lock_init();

// The web debug view: one character with the page type shown (default: nothing).
extern void (*wapi_debug_buffer_put)(int ch, PAGETYPE page);

// Characters go to standard output ("vga_output" in the arguments), escape sequences only while
// it is a terminal; the screen image and the mirrors are kept either way.
extern BOOL vga_output;
extern BOOL screen_ready; // set by scr_init

// The screen image: 80 columns by 25 rows, row-major, with the attribute of each character.
constexpr int VIDEO_ROWS = 25;
constexpr int VIDEO_COLS = 80;
constexpr int VIDEO_SIZE = VIDEO_ROWS * VIDEO_COLS;
extern char videobuf[VIDEO_SIZE];
extern DWORD videocolorbuf[VIDEO_SIZE];
extern DWORD videocolor; // the attribute written with each character
extern WORD videostart;  // write position, row * 80 + column
extern BYTE xvideo;      // cursor column, from 0
extern BYTE yvideo;      // cursor row, from 0
// Characters that found the image full (its own count, not the LEDs' system error count).
extern DWORD video_overflow_count;

// Creates the cursor lock, sets the video mode and marks the screen ready. Standard output is
// written from the start; only the image, the cursor lock and the mirrors wait for this.
void scr_init(int port);
// Clears the console, the remote terminal (on the plain log page) and the web view.
void scr_clear_screen();
// Writes str at line and col (from 1; 0 counts as 1) under the remote terminal's lock, up to
// column 79; the characters written.
int scr_puts(int line, int col, const char *str);
// Blanks from col to column 79 of line; returns 81 - col.
int scr_clear_line(int line, int col);
// Foreground and background as 0xRRGGBB: true colour with debug flag 0x86, else reverse video
// for a non-zero background.
void scr_set_color(DWORD fg, DWORD bg);
void scr_lock();
void scr_unlock();
void scr_out();

// The console sequences: clear (with the attribute reset), cursor from 0, colour.
void video_set_mode();
void video_clear();
void video_set_cursor(int line, int column);
void video_set_color(DWORD fg, DWORD bg);
// length characters and attributes of the image from row, col (the caller keeps within it).
void video_read(char *pbuffer, DWORD *pattr, int row, int col, int length);
int video_max_row();
int video_max_col();

// One character to the console: 128 and up dropped, control characters other than tab, line
// feed and carriage return shown as '.'.
void scr_putc(int ch);
// The same for each character of text, handed to standard output in one write.
void scr_write(const char *text, size_t len);
// Console output of one character: line feed as CR LF, to standard output and remote terminal.
void video_putc(int chr);
void scr_set_cursor(int line, int column);
// Formats into 200 characters (at most 198 kept) and writes them; returns TRUE.
BOOL scr_printf(const char *fmt, ...) ZEB_PRINTF(1, 2);
// As scr_printf at a line and column (from 1), under the remote terminal's lock.
BOOL scr_printf_at(int line, int column, const char *fmt, ...) ZEB_PRINTF(3, 4);
