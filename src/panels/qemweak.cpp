// Least forms of what the router-control files of the panels use from the image, colour-file
// and access parts of this folder, until those land: weak, so the real ones replace them. Texts
// go to the debug mirror of a button, colours to the port's cache and the panel's frame.
#include <cstring>

#include "panels/qemroute.h"

static BOOL standin_real_button(const QEM_PORT *lp, int pos, int *panel, int *button) {
    for (int b = 0;
         pos >= 0 && b < lp->panels_per_port * BUTTONS_PER_PANEL && b < BUTTONS_PER_PORT_MAX; b++)
        if (lp->buttons_on_panel[b] && pos-- == 0) {
            *panel = b / BUTTONS_PER_PANEL;
            *button = b % BUTTONS_PER_PANEL;
            return TRUE;
        }
    return FALSE;
}
__attribute__((weak)) int setButtonText(QEM_PORT *lp, int button, int start_line, int end_line, int,
                                        int, const char *text) {
    int panel, b;
    if (!standin_real_button(lp, button, &panel, &b) || lp->port >= MAX_QEM_PORT)
        return 0;
    int width = 0;
    for (int line = 0; line < 4; line++) {
        int row = line * 8;
        if (row < start_line || row >= end_line)
            continue;
        char *out = qem_debug_data_text_button[lp->port][panel][b][line];
        memset(out, ' ', 19);
        if (!text || row >= start_line + 8)
            continue;
        int n = 0;
        for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p && n < 19;
             p++)
            if (*p >= 32)
                out[n++] = *p >= 128 ? '~' : static_cast<char>(*p);
        width = n * 6;
    }
    return width;
}
__attribute__((weak)) int setButton(QEM_PORT *lp, int button, int start_line, int end_line,
                                    int max_font, int push, const char *text, DWORD color,
                                    int start_time, int duration) {
    int panel, b;
    if (!standin_real_button(lp, button, &panel, &b) ||
        !(lp->qem_update & ((1u << panel) | 0x4000)))
        return 0;
    int width = setButtonText(lp, button, start_line, end_line, max_font, push, text);
    if (lp->port < MAX_QEM_PORT)
        qem_debug_data_color[lp->port][panel][b] = color;
    if (lp->button_color[button] != color) {
        lp->button_color[button] = color;
        qem_msg_color(lp, panel, b, start_time, duration, color);
    }
    return width;
}
__attribute__((weak)) void setButtonBox(QEM_PORT *, int, int, int, int, int, BOOL) {}
__attribute__((weak)) DWORD userColor(const DWORD *user_entries, DWORD c, DWORD d) {
    DWORD n = c >> 24;
    if (n >= 1 && n <= 10)
        return user_entries[n - 1] == 0xFF000000 ? d : user_entries[n - 1];
    return c & 0xFFFFFF;
}
// Measures as six pixels a printable character.
__attribute__((weak)) int setButtonTextDirect(BYTE *, int, int, int, int, int, int, BOOL, BOOL,
                                              const char *text) {
    int n = 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); p && *p; p++)
        if (*p >= 32)
            n++;
    return n * 6;
}
