// What the panels keep over a restart, as named records of four object files: each port's state
// ("QEMSTATE.BIN"), the profiles users added to a port ("QEMPEDIT.BIN") and the destinations and
// sources they put into a profile ("QEMPFILE.BIN"), both as configuration text, and the colour
// registers ("QEMCOLOR.BIN") with their factory values, user colours and "registercolor".
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "log/logger.h"
#include "memory/objfile.h"
#include "panels/qemfiles.h"
#include "panels/qemmenus.h"
#include "panels/qemusers.h"

namespace {

OBTHDL objt_state = NULL_OBTHDL;
OBTHDL objt_panel = NULL_OBTHDL;
OBTHDL objt_profile = NULL_OBTHDL;
OBTHDL objt_color = NULL_OBTHDL;

constexpr int BLOCK_SIZE = 4;
constexpr DWORD BCD_NOTSPECIFIED = 0xFF000000;
constexpr int COLOR_ITEMS = 32;

// The factory colours of positions 0 to 21; the user colours 22 to 31 are not set.
constexpr DWORD factory_colors[BCI_USER1] = {
    0x191919, 0x2060DF, 0x008040, 0x20DF20, 0x00CCCC, 0xC0C0C0, 0xFF8000, 0xC0C0C0,
    0xFF1493, 0x6226D9, 0x7F6619, 0x425FF0, 0x425FF0, 0x162D9C, 0x404040, 0x6226D9,
    0x1F178F, 0xC0C0E0, 0xE8E8F0, 0x505050, 0xFF0800, 0xFF8E00};

// The low colour each high position is made from.
constexpr struct {
    int high, low;
} high_of[] = {{BCI_BACK_HIGH, BCI_BACK_LOW},
               {BCI_ATTR_HIGH, BCI_ATTR_LOW},
               {BCI_PF_HIGH, BCI_PF_LOW},
               {BCI_DSTASN_HIGH, BCI_DSTASN_LOW},
               {BCI_SEARCHMODE_HIGH, BCI_SEARCHMODE_LOW},
               {BCI_LEVEL_HIGH, BCI_LEVEL_LOW},
               {BCI_DSTLIST_HIGH, BCI_DSTLIST_LOW},
               {BCI_SRCLIST_HIGH, BCI_SRCLIST_LOW},
               {BCI_DSTSEARCH_HIGH, BCI_DSTSEARCH_LOW},
               {BCI_SRCSEARCH_HIGH, BCI_SRCSEARCH_LOW},
               {BCI_SEARCHENTRY_HIGH, BCI_SEARCHENTRY_LOW},
               {BCI_DSTCD_HIGH, BCI_DSTCD_LOW},
               {BCI_OPTION_HIGH, BCI_OPTION_LOW},
               {BCI_ENTRY_HIGH, BCI_ENTRY_LOW}};

const char *const register_short[QEM_COLOR_REGISTERS] = {"F", "C", "S1", "S2"};

const char *port_name(const QEM_PORT *lp) {
    return lp->panel_root_node ? lp->panel_root_node->name : "";
}

void register_file(OBTHDL *handle, const char *file, WORD size) {
    if (!object_type_file_register(handle, file, BLOCK_SIZE, size, QEM_NAME_SIZE)) {
        *handle = NULL_OBTHDL;
        dbg_printf("\nQEM: %s create/open failed", file);
    }
}

// Reads a file's records into its object type, once: from then on the type holds what the file
// holds, as every store writes both.
void load_file(OBTHDL handle) {
    if (handle == NULL_OBTHDL || object_count(handle) != 0)
        return;
    FILE *fp = nullptr;
    OBJIDX index = NULL_OBJIDX;
    char name[QEM_NAME_SIZE];
    BYTE data[PANEL_EDIT_RECORD_SIZE];
    OBTHDL h = handle;
    for (DWORD guard = 0; guard <= 0xFFFF; guard++)
        if (!object_type_retrieve(&h, nullptr, &fp, &index, name, QEM_NAME_SIZE, data, sizeof data))
            return;
}

// Visits every record of a file in the order they were made: visit(name) returns FALSE to stop.
template <typename Visit> void each_record(OBTHDL handle, void *data, Visit visit) {
    if (handle == NULL_OBTHDL)
        return;
    OBJIDX index = NULL_OBJIDX;
    char name[QEM_NAME_SIZE];
    for (DWORD guard = 0; guard <= 0xFFFF; guard++) {
        memset(name, 0, sizeof name);
        if (!object_next3(handle, &index, data, name, sizeof name))
            return;
        name[QEM_NAME_SIZE - 1] = 0;
        if (name[0] && !visit(static_cast<const char *>(name)))
            return;
    }
}

BOOL store(OBTHDL handle, const char *name, const void *data, WORD size) {
    if (handle == NULL_OBTHDL || !name || !name[0])
        return FALSE;
    return object_store(&handle, NULL_OBJIDX, nullptr, name, QEM_NAME_SIZE, data, size, TRUE);
}

// A list position read back: the pages add button numbers to it, so a negative one or one beyond
// any list is not trusted and the port keeps the position it has.
constexpr int32_t POSITION_MAX = 0xFFFF;
void position_restore(int *position, int32_t stored) {
    if (stored >= 0 && stored <= POSITION_MAX)
        *position = stored;
}

int own_register(const QEM_PORT *lp) {
    int r = lp->option.cregister;
    return r >= 1 && r <= QEM_COLOR_REGISTERS ? r - 1 : 1;
}

// ---- Edit text --------------------------------------------------------------------------------

struct TEXT {
    char *buffer;
    size_t size;
    size_t used;
    // Appends a piece only when it fits whole.
    void add(const char *piece) {
        size_t n = strlen(piece);
        if (used + n + 1 <= size) {
            memcpy(buffer + used, piece, n + 1);
            used += n;
        }
    }
};

// A name as an item of the configuration text: the characters the text gives a meaning to are
// escaped, so that the name reads back as one item.
void escape_name(const char *name, char *out, size_t size) {
    size_t o = 0;
    for (const char *p = name; *p && o + 2 < size; p++) {
        if (*p == ',' || *p == '(' || *p == ')' || *p == '\\' || *p == '=')
            out[o++] = '\\';
        out[o++] = *p;
    }
    out[o] = 0;
}

} // namespace

// ---- Colour registers ---------------------------------------------------------------------------

void setFactoryColors(int reg) {
    if (reg < 0 || reg >= QEM_COLOR_REGISTERS)
        return;
    for (int i = 0; i < COLOR_ITEMS; i++)
        colors[reg][i] = i < BCI_USER1 ? factory_colors[i] : BCD_NOTSPECIFIED;
}

void setHighColors(int reg) {
    if (reg < 0 || reg >= QEM_COLOR_REGISTERS)
        return;
    for (const auto &h : high_of)
        colors[reg][h.high] = high_color(colors[reg][h.low] & 0xFFFFFF);
}

DWORD userColor(const DWORD *user_entries, DWORD c, DWORD d) {
    if (c <= 0xFFFFFF)
        return c;
    if (c >= 0xB000000)
        return d;
    DWORD slot = c / 0x1000000 - 1;
    return user_entries[slot] < 0x1000000 ? user_entries[slot] : d;
}

void save_colors(int reg) {
    if (reg < 0 || reg >= QEM_COLOR_REGISTERS)
        return;
    if (store(objt_color, ColorRegisters[reg], colors[reg], sizeof colors[reg]) && qem_debug())
        dbg_printf("\nQEM: colors register %s stored", ColorRegisters[reg]);
}

void setRegisterColor(const char *text) {
    BOOL target[QEM_COLOR_REGISTERS] = {};
    int position = 0;
    BOOL reset = TRUE;
    for (const char *p = text; p && *p;) {
        while (*p == ' ')
            p++;
        char word[33];
        size_t n = 0;
        while (*p && *p != ' ') {
            if (n < sizeof word - 1)
                word[n++] = *p;
            p++;
        }
        word[n] = 0;
        if (!n)
            break;
        int reg = -1;
        for (int r = 1; r < QEM_COLOR_REGISTERS; r++)
            if (!strcasecmp(word, ColorRegisters[r]) || !strcasecmp(word, register_short[r]))
                reg = r;
        if (reg > 0) {
            if (reset) {
                memset(target, 0, sizeof target);
                position = 0;
                reset = FALSE;
            }
            target[reg] = TRUE;
            continue;
        }
        int item = -1;
        for (int i = 0; i < COLOR_ITEMS; i++)
            if (!strcasecmp(word, ColorItems[i]))
                item = i;
        if (item >= 0) {
            if (reset) {
                memset(target, 0, sizeof target);
                reset = FALSE;
            }
            position = item;
            continue;
        }
        OPTION o{};
        if (!decodeColor(&o, word) || o.color == 0)
            continue;
        reset = TRUE;
        BOOL any = FALSE;
        for (BOOL t : target)
            any = any || t;
        if (!any)
            target[1] = TRUE;
        if (position < COLOR_ITEMS) {
            for (int r = 0; r < QEM_COLOR_REGISTERS; r++)
                if (target[r])
                    colors[r][position] = o.color - 1;
            position++;
        }
    }
}

// ---- Start of the panel task --------------------------------------------------------------------

void qem_files_init() {
    register_file(&objt_state, "QEMSTATE.BIN", PANEL_STATE_RECORD_SIZE);
    register_file(&objt_panel, "QEMPEDIT.BIN", PANEL_EDIT_RECORD_SIZE);
    register_file(&objt_profile, "QEMPFILE.BIN", PANEL_PROFILE_RECORD_SIZE);
    register_file(&objt_color, "QEMCOLOR.BIN", sizeof colors[0]);
    setFactoryColors(0);
    setHighColors(0);
    for (int r = 1; r < QEM_COLOR_REGISTERS; r++)
        memcpy(colors[r], colors[0], sizeof colors[r]);
    for (OBTHDL h : {objt_state, objt_panel, objt_profile, objt_color})
        load_file(h);
    DWORD reg[QEM_REGISTER_COLORS];
    each_record(objt_color, reg, [&](const char *name) {
        for (int r = 1; r < QEM_COLOR_REGISTERS; r++)
            if (!strcmp(name, ColorRegisters[r])) {
                memcpy(colors[r], reg, sizeof reg);
                if (qem_debug())
                    dbg_printf("\nQEM: colors register %s retrieved", name);
            }
        return TRUE;
    });
}

// ---- Port state ---------------------------------------------------------------------------------

void save_panel_state(QEM_PORT *lp) {
    qem_timer_start(lp, lp->save_timer, SAVE_PERIOD);
}

void write_panel_state(QEM_PORT *lp) {
    PANEL_STATE_RECORD r{};
    r.panel_state = lp->panel_state;
    r.option_state = lp->option_state;
    r.option_group = lp->option_group;
    r.profile_pos = lp->profile_pos;
    memcpy(r.profile_current, lp->profile_current, sizeof r.profile_current);
    r.profile_current[QEM_NAME_SIZE - 1] = 0;
    r.assigned_pos = lp->assigned_pos;
    r.cd_pos = lp->cd_pos;
    memcpy(r.assigned_current, lp->assigned_current, sizeof r.assigned_current);
    r.assigned_current[QEM_NAME_SIZE - 1] = 0;
    r.assigned_edit_pos = lp->assigned_edit_pos;
    r.rc_list_pos = lp->rc.list_pos;
    r.rc_search_pos = lp->rc.search[0].pos;
    // A PIN is a secret: a PIN login is kept as its place in the PIN table.
    r.userid = lp->userid;
    if (lp->userid >= 0 && qem_pin_count > 0) {
        r.userid = -1;
        for (int i = 0; i < qem_pin_count && i < QEM_PINS_MAX; i++)
            if (qem_pins[i] == lp->userid) {
                r.userid = PANEL_STATE_PIN_PLACE - i;
                break;
            }
    }
    int reg = lp->setcolor_item[SCI_REG];
    r.cregister = reg == 1 || reg == own_register(lp) ? 0 : reg + 1;
    r.norm_level = lp->norm_level;
    r.dim_level = lp->dim_level;
    r.dim_period = lp->dim_period;
    r.off_period = lp->off_period;
    if (!store(objt_state, port_name(lp), &r, sizeof r) && qem_debug())
        dbg_printf("\nQEM[%d] state not stored - %s", lp->port, port_name(lp));
}

void restore_panel_state(QEM_PORT *lp) {
    const char *name = port_name(lp);
    PANEL_STATE_RECORD r{};
    BOOL found =
        objt_state != NULL_OBTHDL && name[0] && object_find2(objt_state, name, &r) != NULL_OBJIDX;
    int reg = own_register(lp);
    if (found) {
        if (r.panel_state >= 0 && r.panel_state < PS_COUNT)
            lp->panel_state = r.panel_state;
        if (r.option_state >= OS_OFF && r.option_state <= OS_entry) {
            lp->option_state = r.option_state;
            if (r.option_state == OS_setcolor)
                lp->setcolor_select = 0;
        }
        if (r.option_group >= OG_all && r.option_group <= OG_bl)
            lp->option_group = r.option_group;
        position_restore(&lp->profile_pos, r.profile_pos);
        memcpy(lp->profile_current, r.profile_current, QEM_NAME_SIZE - 1);
        lp->profile_current[QEM_NAME_SIZE - 1] = 0;
        position_restore(&lp->assigned_pos, r.assigned_pos);
        position_restore(&lp->cd_pos, r.cd_pos);
        memcpy(lp->assigned_current, r.assigned_current, QEM_NAME_SIZE - 1);
        lp->assigned_current[QEM_NAME_SIZE - 1] = 0;
        position_restore(&lp->assigned_edit_pos, r.assigned_edit_pos);
        position_restore(&lp->rc.list_pos, r.rc_list_pos);
        position_restore(&lp->rc.search[0].pos, r.rc_search_pos);
        // A host login comes back only while logins are host logins, a PIN login only as a
        // place of the PIN table that still exists.
        lp->userid = -1;
        if (qem_pin_count > 0) {
            // The place is worked out only from a stored place: from a host id it would
            // overflow.
            int place = r.userid <= PANEL_STATE_PIN_PLACE ? PANEL_STATE_PIN_PLACE - r.userid : -1;
            if (place >= 0 && place < qem_pin_count && place < QEM_PINS_MAX)
                lp->userid = qem_pins[place];
        } else if (r.userid >= 0) {
            lp->userid = r.userid;
        }
        if (r.cregister >= 1 && r.cregister <= QEM_COLOR_REGISTERS)
            reg = r.cregister - 1;
        if (qem_debug())
            dbg_printf("\nQEM[%d] state restored - %s", lp->port, name);
        if (lp->option.enable & OF_BACKLIGHT) {
            if (r.norm_level >= 0 && r.norm_level <= 100)
                lp->norm_level = static_cast<BYTE>(r.norm_level);
            if (r.dim_level >= 0 && r.dim_level <= 100)
                lp->dim_level = static_cast<BYTE>(r.dim_level);
            if (r.dim_period >= -1 && r.dim_period <= 86400000)
                lp->dim_period = r.dim_period;
            if (r.off_period >= -1 && r.off_period <= 86400000)
                lp->off_period = r.off_period;
            if (qem_debug())
                dbg_printf("\nQEM[%d] backlight settings restored - %s", lp->port, name);
        }
    }
    lp->setcolor_item[SCI_REG] = reg;
}

// ---- Edits --------------------------------------------------------------------------------------

int encodeItem(char *buffer, size_t size, const ITEM_TREE_NODE *node,
               const ITEM_TREE_NODE *previous) {
    TEXT t{buffer, size, 0};
    if (size)
        buffer[0] = 0;
    const OPTION *o = node->option;
    const OPTION *po = previous ? previous->option : nullptr;
    char piece[QEM_ROUTER_NAME_BUF * 2 + 16];
    if (o && (po ? o->color != po->color : o->color != 0)) {
        DWORD c = o->color - 1;
        if (o->color == 0)
            snprintf(piece, sizeof piece, "color=0,");
        else if ((c >> 24) == 0)
            snprintf(piece, sizeof piece, "color=#%06x,", c);
        else if ((c >> 24) <= 10)
            snprintf(piece, sizeof piece, "color=user%u,", c >> 24);
        else
            piece[0] = 0;
        t.add(piece);
    }
    if (o && (po ? o->enable_mask != po->enable_mask : o->enable_mask != 0))
        for (int i = 0; i < 14; i++)
            if (o->enable_mask & (1u << i)) {
                snprintf(piece, sizeof piece, "%s=%d,", qem_enable_word(i),
                         (o->enable >> i) & 1 ? 1 : 0);
                t.add(piece);
            }
    char name[QEM_ROUTER_NAME_BUF];
    // A destination whose record was destroyed keeps the name it was given, never the name of
    // the record made at its index since.
    if (qem_listed_output(node, 0) != QEM_NO_INDEX)
        qem_get_output_name(qem_listed_output(node, 0), name, nullptr, sizeof name);
    else
        snprintf(name, sizeof name, "%s", node->name);
    escape_name(name, piece, sizeof piece);
    t.add(piece);
    return static_cast<int>(t.used);
}

int encodeTree(char *buffer, size_t size, const ITEM_TREE_NODE *node, int depth) {
    if (!size)
        return 0;
    memset(buffer, 0, size);
    TEXT t{buffer, size, 0};
    // Each item goes in whole, with its parentheses, or not at all, so that a full record
    // still reads back as the items it holds.
    char whole[PANEL_EDIT_RECORD_SIZE];
    char item[PANEL_EDIT_RECORD_SIZE];
    const ITEM_TREE_NODE *previous = node;
    for (const ITEM_TREE_NODE *c = node ? node->child : nullptr; c; c = c->sibling) {
        if (!(c->flags & NF_EDIT))
            continue;
        TEXT w{whole, sizeof whole, 0};
        whole[0] = 0;
        if (t.used)
            w.add(",");
        encodeItem(item, sizeof item, c, previous);
        w.add(item);
        w.add("(");
        if (depth == 1) {
            const ITEM_TREE_NODE *before = c;
            for (const ITEM_TREE_NODE *g = c->child; g; g = g->sibling) {
                if (!(g->flags & NF_EDIT))
                    continue;
                char piece[PANEL_EDIT_RECORD_SIZE];
                int n = before == c ? 0 : 1;
                if (n)
                    piece[0] = ',';
                encodeItem(piece + n, sizeof piece - static_cast<size_t>(n), g, before);
                // Room is kept for the closing parenthesis.
                if (w.used + strlen(piece) + 2 > w.size)
                    break;
                w.add(piece);
                before = g;
            }
        }
        w.add(")");
        if (t.used + w.used + 1 > t.size)
            break;
        t.add(whole);
        previous = c;
    }
    return static_cast<int>(t.used);
}

void save_panel_edit(ITEM_TREE_NODE *port_node) {
    if (!port_node)
        return;
    char text[PANEL_EDIT_RECORD_SIZE];
    encodeTree(text, sizeof text, port_node, 0);
    store(objt_panel, port_node->name, text, sizeof text);
}

void save_profile(ITEM_TREE_NODE *profile) {
    if (!profile)
        return;
    char text[PANEL_PROFILE_RECORD_SIZE];
    encodeTree(text, sizeof text, profile, 1);
    store(objt_profile, profile->name, text, sizeof text);
}

BOOL update_panel() {
    BOOL any = FALSE;
    char text[PANEL_EDIT_RECORD_SIZE];
    each_record(objt_panel, text, [&](const char *name) {
        text[sizeof text - 1] = 0;
        for (ITEM_TREE_NODE *port = qem_root_node ? qem_root_node->child : nullptr; port;
             port = port->sibling) {
            if (strcmp(port->name, name) != 0)
                continue;
            OPTION o;
            propagate_option(&o, nullptr);
            propagate_option(&o, port);
            buildTreeLevel(port, &o, text, 1);
            any = TRUE;
            if (qem_debug())
                dbg_printf("\nQEM panel edits restored - %s", port->name);
            break;
        }
        return TRUE;
    });
    return any;
}

BOOL update_profile() {
    BOOL any = FALSE;
    char text[PANEL_PROFILE_RECORD_SIZE];
    each_record(objt_profile, text, [&](const char *name) {
        text[sizeof text - 1] = 0;
        for (ITEM_TREE_NODE *port = qem_root_node ? qem_root_node->child : nullptr; port;
             port = port->sibling)
            for (ITEM_TREE_NODE *pf = port->child; pf; pf = pf->sibling) {
                if (strcmp(pf->name, name) != 0)
                    continue;
                OPTION o;
                propagate_option(&o, nullptr);
                propagate_option(&o, port);
                propagate_option(&o, pf);
                buildTreeLevel(pf, &o, text, 2);
                any = TRUE;
                if (qem_debug())
                    dbg_printf("\nQEM panel profile restored - %s,%s", port->name, pf->name);
                break;
            }
        return TRUE;
    });
    return any;
}

void qemfiles_bind() {
    qem_hooks.init_colors = qem_files_init;
    qem_hooks.save_panel_state = save_panel_state;
    qem_hooks.write_panel_state = write_panel_state;
    qem_hooks.restore_state = restore_panel_state;
    qem_hooks.save_colors = [](QEM_PORT *, int reg) { save_colors(reg); };
    qem_hooks.register_color = setRegisterColor;
    qem_hooks.load_edits = [] {
        update_panel();
        update_profile();
    };
    qem_menu_hooks.save_panel_edit = save_panel_edit;
    qem_menu_hooks.save_profile = save_profile;
    qem_menu_hooks.set_high_colors = setHighColors;
}
