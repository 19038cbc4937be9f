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
