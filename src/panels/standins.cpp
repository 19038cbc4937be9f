// Stand-ins for the local control panels: each logs "stand-in" and its name and answers "done".
#include "panels/standins.h"

#include "log/logger.h"

static void standin(const char *name) {
    dbg_printf("\nstand-in %s ", name);
}

BOOL qem_init() {
    standin("qem_init");
    return TRUE;
}

// ---- Router control's least forms of the option tree, frames and port services ----
// Weak, so that the real ones of the panel port, link and tree files replace them as they
// land. Nodes come from the heap; frames are written in the panel's layout; locks do nothing.
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "exec/mailbox.h"
#include "panels/qem.h"

__attribute__((weak)) MEMIDX qem_resource_device[MAX_RD] = {
    0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF,
    0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
__attribute__((weak)) DWORD colors[QEM_COLOR_REGISTERS][QEM_REGISTER_COLORS];

__attribute__((weak)) ITEM_TREE_NODE *newTreeNode() {
    auto *n = static_cast<ITEM_TREE_NODE *>(calloc(1, sizeof(ITEM_TREE_NODE)));
    if (n)
        n->number = -1;
    return n;
}
__attribute__((weak)) void freeTree(ITEM_TREE_NODE *node) {
    while (node) {
        ITEM_TREE_NODE *next = node->sibling;
        freeTree(node->child);
        free(node);
        node = next;
    }
}
__attribute__((weak)) ITEM_TREE_NODE *appendTree(ITEM_TREE_NODE *first, ITEM_TREE_NODE *node) {
    if (!first)
        return node;
    ITEM_TREE_NODE *n = first;
    while (n->sibling)
        n = n->sibling;
    n->sibling = node;
    return first;
}
__attribute__((weak)) ITEM_TREE_NODE *getBaseItem(QEM_PORT *lp, OPTION *option) {
    if (option)
        *option = lp->option;
    return lp->panel_root_node;
}
__attribute__((weak)) BOOL qem_debug(DWORD) {
    return FALSE;
}
__attribute__((weak)) void qem_lock(WORD) {}
__attribute__((weak)) void qem_unlock(WORD) {}
__attribute__((weak)) void qem_rd_update(MEMIDX, WORD) {}
__attribute__((weak)) void qem_timer_start(QEM_TIMER &t, int ms) {
    t.ms = ms;
    exec_elapsed_time(&t.gtick);
}
static BOOL standin_append(QEM_PORT *lp, int panel, std::initializer_list<BYTE> bytes) {
    if (panel < 0 || panel >= PANELS_PER_PORT)
        return FALSE;
    if (lp->txlength[panel] < QEM_TX_HEADER)
        lp->txlength[panel] = QEM_TX_HEADER;
    if (lp->txlength[panel] + bytes.size() > QEM_TX_SIZE)
        return FALSE;
    for (BYTE b : bytes)
        lp->txbuffer[panel][lp->txlength[panel]++] = b;
    return TRUE;
}
static BYTE standin_c7(DWORD rgb, int shift) {
    return static_cast<BYTE>((rgb >> (shift + 1)) & 0x7F);
}
__attribute__((weak)) BOOL qem_msg_color(QEM_PORT *lp, int panel, int button, int delay,
                                         int duration, DWORD rgb) {
    WORD t = static_cast<WORD>(lp->sync_timer + delay);
    BOOL full = lp->button_color_depth[panel < 0 || panel >= PANELS_PER_PORT ? 0 : panel] == 255;
    BYTE r = full ? BYTE(rgb >> 16) : standin_c7(rgb, 16);
    BYTE g = full ? BYTE(rgb >> 8) : standin_c7(rgb, 8);
    BYTE b = full ? BYTE(rgb) : standin_c7(rgb, 0);
    return standin_append(lp, panel,
                          {0x83, BYTE(button), BYTE(t), BYTE(t >> 8), 1, BYTE(duration),
                           BYTE(duration >> 8), r, g, b});
}
__attribute__((weak)) BOOL qem_msg_filter(QEM_PORT *lp, int panel, WORD button_mask,
                                          BYTE knob_mask) {
    return standin_append(lp, panel, {0x93, BYTE(button_mask), BYTE(button_mask >> 8), knob_mask});
}
__attribute__((weak)) BOOL qem_msg_settings(QEM_PORT *lp, int panel, DWORD rgb) {
    return standin_append(lp, panel,
                          {0xB1, BYTE(lp->offline_period), BYTE(lp->offline_period >> 8),
                           BYTE(lp->idle_period), BYTE(lp->idle_period >> 8), standin_c7(rgb, 16),
                           standin_c7(rgb, 8), standin_c7(rgb, 0)});
}
__attribute__((weak)) void qem_send(QEM_PORT *lp, int panel, BOOL) {
    if (panel >= 0 && panel < PANELS_PER_PORT)
        lp->txlength[panel] = QEM_TX_HEADER;
}
__attribute__((weak)) BOOL qem_msg_request_details(QEM_PORT *lp, int panel) {
    return standin_append(lp, panel, {0xA4, 1});
}
// Texts go to the debug mirror of the button (four lines for rows 0, 8, 16, 24), colours to the
// port's colour cache and the panel's frame; images are not drawn.
__attribute__((
    weak)) char qem_debug_data_text_button[MAX_QEM_PORT][PANELS_PER_PORT][BUTTONS_PER_PANEL][4][19];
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
__attribute__((weak)) BOOL accessGranted(int, const OPTION *) {
    return TRUE;
}
__attribute__((weak)) int qem_pin_count = 0;
