// The VT100 sequences the remote terminal sends: the reset, the erase, the cursor placement and
// the colour changes of its screen repaint.
#include "console/debug/vt100.h"

#include <cstdio>
#include <cstring>

#include "log/debugflags.h"

namespace {

constexpr int DEBUG_FLAG_TRUE_COLOUR = 0x86;

// Copies text whole into buffer or writes nothing.
int put(const char *text, char *buffer, int size) {
    int n = static_cast<int>(strlen(text));
    if (size <= n || !buffer)
        return 0;
    memcpy(buffer, text, static_cast<size_t>(n) + 1);
    return n;
}

// snprintf that writes nothing unless the whole sequence fits.
template <class... A> int format(char *buffer, int size, const char *fmt, A... args) {
    char text[64];
    int n = snprintf(text, sizeof text, fmt, args...);
    if (n < 0 || n >= static_cast<int>(sizeof text))
        return 0;
    return put(text, buffer, size);
}

} // namespace

int vt100_reset(char *buffer, int size) {
    return put("\x1b"
               "c",
               buffer, size);
}

int vt100_wrap_enable(char *buffer, int size) {
    return put("\x1b[7h", buffer, size);
}

int vt100_default_font(char *buffer, int size) {
    return put("\x1b(", buffer, size);
}

int vt100_scroll_enable(char *buffer, int size) {
    return put("\x1b[r", buffer, size);
}

int vt100_erase_screen(char *buffer, int size) {
    return put("\x1b[2J\x1b[0;37;40m", buffer, size);
}

int vt100_set_cursor(int row, int column, char *buffer, int size) {
    if (row != 0 && column != 0)
        return format(buffer, size, "\x1b[%d;%dH", row, column);
    return put("\x1b[H", buffer, size);
}

int vt100_set_color(DWORD fg, DWORD bg, char *buffer, int size) {
    if (size < 0)
        return 0;
    if (debug_flag[DEBUG_FLAG_TRUE_COLOUR])
        return format(buffer, size, "\x1b[38;2;%u;%u;%um\x1b[48;2;%u;%u;%um",
                      static_cast<unsigned>((fg >> 16) & 0xFF),
                      static_cast<unsigned>((fg >> 8) & 0xFF), static_cast<unsigned>(fg & 0xFF),
                      static_cast<unsigned>((bg >> 16) & 0xFF),
                      static_cast<unsigned>((bg >> 8) & 0xFF), static_cast<unsigned>(bg & 0xFF));
    return format(buffer, size, "\x1b[%dm", bg ? 7 : 0);
}
