// The console screen as the logger and the error reports use it: the screen switch, character
// output to standard output and the remote terminal, formatted lines, and the debug-page state
// and remote-terminal calls that the console code installs at start-up.
#pragma once

#include "log/logger.h"
#include "port/locklevel.h"
#include "port/wintypes.h"

typedef int32_t PAGETYPE;
constexpr PAGETYPE STDOUT_PAGE = 0;
// The debug page shown on the console; STDOUT_PAGE is the plain log view.
extern PAGETYPE page_type;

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
