// VT100 escape sequences for the remote terminal: each function writes its sequence into the
// caller's buffer, ends it with a NUL that is not counted, and returns its length (0, nothing
// written, when the buffer cannot hold it).
#pragma once

#include <cstddef>

#include "port/wintypes.h"

int vt100_reset(char *buffer, int size);         // ESC "c"
int vt100_wrap_enable(char *buffer, int size);   // ESC "[7h"
int vt100_default_font(char *buffer, int size);  // ESC "("
int vt100_scroll_enable(char *buffer, int size); // ESC "[r"
int vt100_erase_screen(char *buffer, int size);  // ESC "[2J" ESC "[0;37;40m"
// ESC "[row;columnH", or ESC "[H" when row or column is 0.
int vt100_set_cursor(int row, int column, char *buffer, int size);
// With debug flag 0x86 true colour for foreground and background (0xRRGGBB), otherwise
// ESC "[7m" for a non-zero background and ESC "[0m" for 0.
int vt100_set_color(DWORD foreground, DWORD background, char *buffer, int size);

// The longest sequence vt100_set_color writes (true colour, every component three digits).
constexpr int VT100_COLOR_MAX = 38;
