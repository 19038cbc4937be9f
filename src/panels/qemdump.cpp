// What the debug pages and the console read about the panels: the per-panel status lines,
// button texts and colours, detail lines and cached images of the debug mirror (qem_dump), and
// the console dump of the option trees (qem_tree_dump).
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "log/logger.h"
#include "panels/qem.h"

namespace {

const char *const detail_names[20] = {
    "ADDRESS",    "SUBNET",   "GATEWAY",     "ADDRESS MODE", "SERIAL #",     "MAKE",    "PRODUCT",
    "BUILD DATE", "BUTTONS",  "COLOR DEPTH", "MAC ADDRESS",  "NAME",         "VERSION", "DATE",
    "PROTOCOL",   "B/L NAME", "B/L VERSION", "B/L DATE",     "B/L PROTOCOL", "OPTIONS"};

// Appends to a bounded line; the line stays terminated.
void add(char *line, size_t size, const char *format, ...) __attribute__((format(printf, 3, 4)));
void add(char *line, size_t size, const char *format, ...) {
    size_t used = strnlen(line, size);
    if (used + 1 >= size)
        return;
    va_list args;
    va_start(args, format);
    vsnprintf(line + used, size - used, format, args);
    va_end(args);
}

void dump_level(const ITEM_TREE_NODE *node, int level) {
    for (; node; node = node->sibling) {
        char line[400] = "";
        add(line, sizeof line, "\n");
        for (int i = 0; i < level; i++)
            add(line, sizeof line, "   .");
        add(line, sizeof line, "%s\\", node->name);
        if (node->number >= 0)
            add(line, sizeof line, " (%d)", node->number);
        for (int i = 0; i < node->index_total && i < NODE_INDEXES; i++)
            add(line, sizeof line, " %u", node->index[i]);
        if (const OPTION *o = node->option) {
            if (o->version)
                add(line, sizeof line, " v:%d", o->version - 1);
            if (o->zeb)
                add(line, sizeof line, " id:%d", o->zeb - 1);
            for (int i = 0; i < o->panels && i < PANELS_PER_PORT; i++)
                add(line, sizeof line, " %08x", o->ip[i]);
            if (o->reserve_first || o->reserve_total)
                add(line, sizeof line, " %d:%d", o->reserve_first, o->reserve_total);
            if (o->port)
                add(line, sizeof line, " p:%d", o->port - 1);
            if (o->operation)
                add(line, sizeof line, " op:%d", o->operation - 1);
            if (o->section)
                add(line, sizeof line, " s:%d", o->section);
            if (o->announce)
                add(line, sizeof line, " a:%d", o->announce);
            if (o->dim_period)
                add(line, sizeof line, " d:%d", o->dim_period);
            if (o->off_period)
                add(line, sizeof line, " o:%d", o->off_period);
            if (o->norm_level)
                add(line, sizeof line, " n:%d", o->norm_level);
            if (o->dim_level)
                add(line, sizeof line, " dl:%d", o->dim_level);
            if (o->ballistic)
                add(line, sizeof line, " b:%d", o->ballistic);
            if (o->fade_medium)
                add(line, sizeof line, " fm:%d", o->fade_medium);
            if (o->fade_slow)
                add(line, sizeof line, " fs:%d", o->fade_slow);
            if (o->text_flash_on)
                add(line, sizeof line, " fo:%d", o->text_flash_on);
            if (o->text_flash_period)
                add(line, sizeof line, " fp:%d", o->text_flash_period);
            for (const char *t : {o->access, o->routers, o->levels, o->destinations, o->sources})
                if (t[0])
                    add(line, sizeof line, " %.32s", t);
            if (o->color)
                add(line, sizeof line, " %06x", o->color - 1);
            if (o->position)
                add(line, sizeof line, " p:%d", o->position);
            if (o->font)
                add(line, sizeof line, " f:%d", o->font);
            if (o->cregister)
                add(line, sizeof line, " r:%d", o->cregister);
            if (o->enable_mask || o->enable)
                add(line, sizeof line, " %04x/%04x", o->enable_mask, o->enable);
        }
        std_printf("%s", line);
        dump_level(node->child, level + 1);
    }
}

} // namespace

void qem_tree_dump_level(const ITEM_TREE_NODE *node, int level) {
    dump_level(node, level);
}

void qem_tree_dump() {
    for (QEM_PORT &p : qem_port_ctrl) {
        qem_lock(p.port);
        if (p.task_no != QEM_NO_TASK) {
            std_printf("\nQEM[%d] destination root nodes", p.port);
            dump_level(p.dst_root_node, 0);
            std_printf("\nQEM[%d] source root nodes", p.port);
            dump_level(p.src_root_node, 0);
        }
        qem_unlock(p.port);
    }
    std_printf("\nQEM nodes");
    qem_tree_lock();
    dump_level(qem_root_node, 0);
    qem_tree_unlock();
}

WORD qem_dump(int mode, int portpanel, int button, int line, DWORD *color, char *buffer,
              int bufferlen) {
    int port = portpanel / PANELS_PER_PORT, panel = portpanel % PANELS_PER_PORT;
    if (mode != 3 && (mode < 0 || mode > 15 || !(qem_debug_change.load() & (1u << mode))))
        return 0;
    if (bufferlen <= 0)
        return 0;
    buffer[0] = 0;
    switch (mode) {
    case 0: {
        if (port < 0 || port >= MAX_QEM_PORT)
            return 0;
        int seconds = qem_debug_data_status_panel[port][panel];
        if (seconds)
            snprintf(buffer, static_cast<size_t>(bufferlen), "%d %.50s", seconds,
                     qem_debug_data_text_panel[port][panel]);
        else
            snprintf(buffer, static_cast<size_t>(bufferlen), "%.50s",
                     qem_debug_data_text_panel[port][panel]);
        return 1;
    }
    case 1:
        snprintf(buffer, static_cast<size_t>(bufferlen), "%.39s", qem_debug_data_text_mem);
        return 1;
    case 2:
    case 3: {
        if (port < 0 || port >= MAX_QEM_PORT || button < 0 || button > 15 || line < 0 || line > 3)
            return 0;
        WORD &report = qem_debug_data_text_report[port][panel][button];
        if (mode == 2 && !(report & (1u << line)))
            return 0;
        if (mode == 2)
            report = static_cast<WORD>(report & ~(1u << line));
        snprintf(buffer, static_cast<size_t>(bufferlen), "%.19s",
                 qem_debug_data_text_button[port][panel][button][line]);
        if (color)
            *color = qem_debug_data_color[port][panel][button];
        return 1;
    }
    case 4: {
        if (color)
            *color = 0;
        if (port < 0 || port >= MAX_QEM_PORT || line < 0 || line > 19 || bufferlen < 40)
            return 1;
        QEM_PORT *lp = &qem_port_ctrl[port];
        qem_lock(lp->port);
        snprintf(buffer, static_cast<size_t>(bufferlen), "%s: %.*s", detail_names[line],
                 static_cast<int>(39 - strlen(detail_names[line]) - 2),
                 reinterpret_cast<const char *>(lp->qem_detail[panel][line]));
        qem_unlock(lp->port);
        return 1;
    }
    case 5:
    case 6: {
        if (port < 0 || port >= MAX_QEM_PORT || line < 0 || line > 15 || bufferlen <= 64 ||
            button < 0 || button > 15)
            return 0;
        if (color)
            *color = mode == 5 ? qem_debug_data_color[port][panel][button] : 0;
        if (mode == 6) {
            DWORD c = qem_debug_data_color[port][panel][button];
            static const char *const formats[4] = {" #%02u", " R:%03u", " G:%03u", " B:%03u"};
            unsigned values[4] = {static_cast<unsigned>(button + 1), (c >> 16) & 0xFF,
                                  (c >> 8) & 0xFF, c & 0xFF};
            if (line < 4)
                snprintf(buffer, static_cast<size_t>(bufferlen), formats[line], values[line]);
            return 1;
        }
        QEM_PORT *lp = &qem_port_ctrl[port];
        qem_lock(lp->port);
        const BYTE *img = lp->button_image[panel * BUTTONS_PER_PANEL + button];
        for (int x = 0; x < 64; x++) {
            BYTE mask = static_cast<BYTE>(0x80 >> (x % 8));
            bool up = img[(2 * line) * 8 + x / 8] & mask;
            bool down = img[(2 * line + 1) * 8 + x / 8] & mask;
            buffer[x] = up && down ? 'X' : up ? '^' : down ? 'v' : ' ';
        }
        buffer[64] = 0;
        qem_unlock(lp->port);
        return 1;
    }
    default:
        return 0;
    }
}
