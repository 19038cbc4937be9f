// The option menus of the panels: the menu table of each panel state, the knob push that opens
// and closes a menu, the item actions on the release of their buttons (tagging, adding, copying
// and removing profiles and destinations, the switches of a profile, brightness and times, the
// detail browser, panel set-up) and the colour editor. The display pass draws the same items in
// the same order, so a button here is the button the operator sees.
#include "panels/qemmenus.h"

#include <cstdio>
#include <cstring>

#include "panels/qemroute.h"

qem_menu_hook_table qem_menu_hooks = {};

const int CopyRegister[9][2] = {{1, 2}, {1, 3}, {3, 2}, {2, 3}, {2, 1},
                                {3, 1}, {1, 0}, {2, 0}, {3, 0}};

namespace {

// ---- Menu tables ------------------------------------------------------------------------------

// Every menu starts with the log-in and administration items; the order is the order of the
// buttons.
const OPTION_MENU_ENTRY OptionMenuMain[] = {
    {"LOG IN", OS_loginout, OG_user},          {"ADD USER", OS_adduser, OG_user},
    {"REMOVE USER", OS_removeuser, OG_user},   {"RESET PASS", OS_resetpassword, OG_user},
    {"ASSIGN GROUP", OS_usergroup, OG_user},   {"TAG PROFILE", OS_tagprofile, OG_edit},
    {"ADD PROFILE", OS_addprofile, OG_edit},   {"INSERT PROFILE", OS_insertprofile, OG_edit},
    {"COPY PROFILE", OS_copyprofile, OG_edit}, {"REMOVE PROFILE", OS_removeprofile, OG_edit},
    {"BRIGHT LEVEL", OS_normlevel, OG_bl},     {"DIM LEVEL", OS_dimlevel, OG_bl},
    {"DIM TIME", OS_dimperiod, OG_bl},         {"OFF TIME", OS_offperiod, OG_bl},
    {"PANEL DETAIL", OS_paneldetail, OG_ops},  {"PANEL SETUP", OS_panelsetup, OG_ops},
    {"SET COLORS", OS_setcolor, OG_ops},       {nullptr, 0, 0},
};
const OPTION_MENU_ENTRY OptionMenuProfile[] = {
    {"LOG IN", OS_loginout, OG_user},           {"ADD USER", OS_adduser, OG_user},
    {"REMOVE USER", OS_removeuser, OG_user},    {"RESET PASS", OS_resetpassword, OG_user},
    {"ASSIGN GROUP", OS_usergroup, OG_user},    {"TAG DEST", OS_tagdest, OG_edit},
    {"ADD DEST", OS_adddest, OG_edit},          {"INSERT DEST", OS_insertdest, OG_edit},
    {"COPY DEST", OS_copydest, OG_edit},        {"REMOVE DEST", OS_removedest, OG_edit},
    {"TAKE CONFIRM", OS_takeconfirm, OG_ops},   {"MULTI SOURCE", OS_multisource, OG_ops},
    {"SOURCE INVERT", OS_sourceinvert, OG_ops}, {"NUMERIC SORT", OS_numeric, OG_ops},
    {"BRIGHT LEVEL", OS_normlevel, OG_bl},      {"DIM LEVEL", OS_dimlevel, OG_bl},
    {"DIM TIME", OS_dimperiod, OG_bl},          {"OFF TIME", OS_offperiod, OG_bl},
    {"PANEL DETAIL", OS_paneldetail, OG_ops},   {"PANEL SETUP", OS_panelsetup, OG_ops},
    {"SET COLORS", OS_setcolor, OG_ops},        {nullptr, 0, 0},
};
const OPTION_MENU_ENTRY OptionMenuDest[] = {
    {"LOG IN", OS_loginout, OG_user},
    {"ADD USER", OS_adduser, OG_user},
    {"REMOVE USER", OS_removeuser, OG_user},
    {"RESET PASS", OS_resetpassword, OG_user},
    {"ASSIGN GROUP", OS_usergroup, OG_user},
    {"TAKE CONFIRM", OS_takeconfirm, OG_ops},
    {"MULTI SOURCE", OS_multisource, OG_ops},
    {"SOURCE INVERT", OS_sourceinvert, OG_ops},
    {"NUMERIC SORT", OS_numeric, OG_ops},
    {"BRIGHT LEVEL", OS_normlevel, OG_bl},
    {"DIM LEVEL", OS_dimlevel, OG_bl},
    {"DIM TIME", OS_dimperiod, OG_bl},
    {"OFF TIME", OS_offperiod, OG_bl},
    {"PANEL DETAIL", OS_paneldetail, OG_ops},
    {"PANEL SETUP", OS_panelsetup, OG_ops},
    {"SET COLORS", OS_setcolor, OG_ops},
    {nullptr, 0, 0},
};
const OPTION_MENU_ENTRY OptionMenuSource[] = {
    {"LOG IN", OS_loginout, OG_user},
    {"ADD USER", OS_adduser, OG_user},
    {"REMOVE USER", OS_removeuser, OG_user},
    {"RESET PASS", OS_resetpassword, OG_user},
    {"ASSIGN GROUP", OS_usergroup, OG_user},
    {"TAKE CONFIRM", OS_takeconfirm, OG_ops},
    {"MULTI SOURCE", OS_multisource, OG_ops},
    {"SOURCE INVERT", OS_sourceinvert, OG_ops},
    {"NUMERIC SORT", OS_numeric, OG_ops},
    {"BRIGHT LEVEL", OS_normlevel, OG_bl},
    {"DIM LEVEL", OS_dimlevel, OG_bl},
    {"DIM TIME", OS_dimperiod, OG_bl},
    {"OFF TIME", OS_offperiod, OG_bl},
    {"PANEL DETAIL", OS_paneldetail, OG_ops},
    {"PANEL SETUP", OS_panelsetup, OG_ops},
    {"SET COLORS", OS_setcolor, OG_ops},
    {nullptr, 0, 0},
};
const OPTION_MENU_ENTRY OptionMenuCD[] = {
    {"LOG IN", OS_loginout, OG_user},
    {"ADD USER", OS_adduser, OG_user},
    {"REMOVE USER", OS_removeuser, OG_user},
    {"RESET PASS", OS_resetpassword, OG_user},
    {"ASSIGN GROUP", OS_usergroup, OG_user},
    {"BRIGHT LEVEL", OS_normlevel, OG_bl},
    {"DIM LEVEL", OS_dimlevel, OG_bl},
    {"DIM TIME", OS_dimperiod, OG_bl},
    {"OFF TIME", OS_offperiod, OG_bl},
    {"PANEL DETAIL", OS_paneldetail, OG_ops},
    {"PANEL SETUP", OS_panelsetup, OG_ops},
    {"SET COLORS", OS_setcolor, OG_ops},
    {nullptr, 0, 0},
};
const OPTION_MENU_ENTRY OptionMenuSystem[] = {
    {"LOG IN", OS_loginout, OG_user},
    {"ADD USER", OS_adduser, OG_user},
    {"REMOVE USER", OS_removeuser, OG_user},
    {"RESET PASS", OS_resetpassword, OG_user},
    {"ASSIGN GROUP", OS_usergroup, OG_user},
    {"BRIGHT LEVEL", OS_normlevel, OG_bl},
    {"DIM LEVEL", OS_dimlevel, OG_bl},
    {"DIM TIME", OS_dimperiod, OG_bl},
    {"OFF TIME", OS_offperiod, OG_bl},
    {"PANEL DETAIL", OS_paneldetail, OG_ops},
    {"PANEL SETUP", OS_panelsetup, OG_ops},
    {"SET COLORS", OS_setcolor, OG_ops},
    {nullptr, 0, 0},
};
const OPTION_MENU_ENTRY OptionMenuDebug[] = {
    {"LOG IN", OS_loginout, OG_user},
    {"ADD USER", OS_adduser, OG_user},
    {"REMOVE USER", OS_removeuser, OG_user},
    {"RESET PASS", OS_resetpassword, OG_user},
    {"ASSIGN GROUP", OS_usergroup, OG_user},
    {"BRIGHT LEVEL", OS_normlevel, OG_bl},
    {"DIM LEVEL", OS_dimlevel, OG_bl},
    {"DIM TIME", OS_dimperiod, OG_bl},
    {"OFF TIME", OS_offperiod, OG_bl},
    {"PANEL DETAIL", OS_paneldetail, OG_ops},
    {"PANEL SETUP", OS_panelsetup, OG_ops},
    {"SET COLORS", OS_setcolor, OG_ops},
    {nullptr, 0, 0},
};

template <size_t N> int menu_of(const OPTION_MENU_ENTRY (&table)[N], const OPTION_MENU_ENTRY **e) {
    *e = table;
    return static_cast<int>(N) - 1;
}

// ---- Helpers ----------------------------------------------------------------------------------

void update_all(QEM_PORT *lp) {
    lp->qem_update |= static_cast<WORD>((1u << lp->panels_per_port) - 1);
}

void save_state(QEM_PORT *lp) {
    if (qem_hooks.save_panel_state)
        qem_hooks.save_panel_state(lp);
}

void cut_timer(QEM_PORT *lp, QEM_TIMER &t, int ms) {
    if (t.ms > ms)
        qem_timer_start(lp, t, ms);
}

// The base item of the panel state with the options in force, OF_ADMIN added for an
// administrator.
ITEM_TREE_NODE *menu_base(QEM_PORT *lp, OPTION *option) {
    *option = OPTION{};
    ITEM_TREE_NODE *base = getBaseItem(lp, option);
    if (base && accessGranted(lp->userid, nullptr))
        option->enable |= OF_ADMIN;
    return base;
}

// ---- Edits of the base node's children ---------------------------------------------------------

void after_edit(QEM_PORT *lp, ITEM_TREE_NODE *base, BOOL profiles) {
    if (profiles) {
        lp->profile_pos = 0;
        if (qem_menu_hooks.save_panel_edit)
            qem_menu_hooks.save_panel_edit(base);
    } else {
        lp->assigned_pos = 0;
        if (qem_menu_hooks.save_profile)
            qem_menu_hooks.save_profile(base);
    }
    qem_debug_mem_update();
    if (qem_hooks.reserve_buttons)
        qem_hooks.reserve_buttons(lp);
}

void remove_tagged(QEM_PORT *lp, ITEM_TREE_NODE *base, BOOL profiles) {
    qem_tree_lock();
    ITEM_TREE_NODE **link = &base->child;
    while (*link) {
        ITEM_TREE_NODE *c = *link;
        if ((c->flags & NF_TAG) && (c->flags & NF_EDIT)) {
            *link = c->sibling;
            c->sibling = nullptr;
            if (lp->rc.dst_assign_next == c)
                lp->rc.dst_assign_next = nullptr;
            freeTree(c);
        } else {
            link = &c->sibling;
        }
    }
    qem_tree_unlock();
    after_edit(lp, base, profiles);
}

void copy_tagged(QEM_PORT *lp, ITEM_TREE_NODE *base, BOOL profiles) {
    qem_tree_lock();
    for (ITEM_TREE_NODE *c = base->child; c; c = c->sibling) {
        if (!(c->flags & NF_TAG))
            continue;
        ITEM_TREE_NODE *copy = newTreeNode();
        if (!copy)
            break;
        c->flags &= static_cast<BYTE>(~NF_TAG);
        copy->option = c->option;
        copy->flags |=
            NF_EDIT | NF_COPY | NF_TAG; // the copies end up tagged instead of the originals
        if (c->index_total > 0 && c->index[0] != QEM_NO_INDEX) {
            copy->index[0] = c->index[0];
            copy->level[0] = c->level[0];
            copy->serial[0] = c->serial[0];
            copy->index_total = 1;
        } else {
            snprintf(copy->name, sizeof copy->name, "%s", c->name);
        }
        copy->sibling = c->sibling;
        c->sibling = copy;
        c = copy; // the copy is not copied again
    }
    qem_tree_unlock();
    after_edit(lp, base, profiles);
}

void add_item(QEM_PORT *lp, ITEM_TREE_NODE *base, BOOL profiles) {
    int tagged = 0;
    ITEM_TREE_NODE *tag = nullptr;
    for (ITEM_TREE_NODE *c = base->child; c; c = c->sibling)
        if (c->flags & NF_TAG) {
            tagged++;
            tag = c;
        }
    if (tagged > 1)
        return;
    qem_tree_lock();
    ITEM_TREE_NODE *n = newTreeNode();
    if (!n) {
        qem_tree_unlock();
        return;
    }
    n->flags |= NF_EDIT; // made on a panel, so a panel may remove it
    int ordinal = 0;
    if (tag) {
        tag->flags &= static_cast<BYTE>(~NF_TAG);
        n->option = tag->option ? tag->option : base->option;
        ITEM_TREE_NODE **link = &base->child;
        while (*link != tag) {
            link = &(*link)->sibling;
            ordinal++;
        }
        n->sibling = tag;
        *link = n;
    } else {
        n->option = base->option;
        ITEM_TREE_NODE **link = &base->child;
        while (*link) {
            link = &(*link)->sibling;
            ordinal++;
        }
        *link = n;
    }
    int position = positionTreeItem(base->child, ordinal);
    if (profiles) {
        char *next = reinterpret_cast<char *>(lp->profile_next_name);
        if (!next[0])
            snprintf(next, sizeof lp->profile_next_name, "%d", position + 1);
        snprintf(n->name, sizeof n->name, "%s", next);
        nextName(next, sizeof lp->profile_next_name);
        lp->profile_pos = position;
        qem_tree_unlock();
        if (qem_menu_hooks.save_panel_edit)
            qem_menu_hooks.save_panel_edit(base);
    } else {
        ITEM_TREE_NODE *d = lp->rc.dst_assign_next;
        if (d && d->index_total > 0) {
            for (int i = 0; i < d->index_total && i < NODE_INDEXES; i++) {
                n->index[i] = d->index[i];
                n->level[i] = d->level[i];
                n->serial[i] = d->serial[i];
            }
            n->index_total = d->index_total;
            snprintf(n->name, sizeof n->name, "%s", d->name);
        } else {
            n->index[0] = QEM_NO_INDEX;
            n->index_total = 0;
        }
        if (d)
            lp->rc.dst_assign_next = d->sibling;
        lp->assigned_pos = position;
        qem_tree_unlock();
        if (qem_menu_hooks.save_profile)
            qem_menu_hooks.save_profile(base);
    }
    qem_debug_mem_update();
    update_all(lp);
    if (qem_hooks.reserve_buttons)
        qem_hooks.reserve_buttons(lp);
}

// Inherited -> on -> off -> inherited, in the base node's own option record.
void cycle_switch(QEM_PORT *lp, ITEM_TREE_NODE *base, int state) {
    OPTION *o = base->option;
    if (!o)
        return;
    WORD bit = state == OS_takeconfirm    ? OF_TAKECONFIRM
               : state == OS_multisource  ? OF_MULTISOURCE
               : state == OS_sourceinvert ? OF_INVERT
                                          : OF_NUMERIC;
    if (!(o->enable_mask & bit)) {
        o->enable_mask |= bit;
        o->enable |= bit;
    } else if (o->enable & bit) {
        o->enable &= static_cast<WORD>(~bit);
    } else {
        o->enable_mask &= static_cast<WORD>(~bit);
    }
    if (state != OS_numeric)
        return;
    int ps = lp->panel_state;
    if (ps >= PS_RC_DSTLIST && ps <= PS_RC_DSTENTRY) {
        if (qem_hooks.rebuild_destinations)
            qem_hooks.rebuild_destinations(lp, base);
    } else if (ps >= PS_RC_SRCLIST && ps <= PS_RC_SRCENTRY) {
        if (qem_hooks.rebuild_sources)
            qem_hooks.rebuild_sources(lp, base);
        lp->takepending_pos = -1;
    } else {
        return;
    }
    lp->rc.search_level = 1;
    lp->rc.search[0].pos = 0;
    lp->rc.search[0].entry_pos = 0;
    lp->rc.search[0].entry_start = 0;
}

void item_action(QEM_PORT *lp, ITEM_TREE_NODE *base, int state) {
    switch (state) {
    case OS_loginout:
    case OS_adduser:
    case OS_removeuser:
    case OS_resetpassword:
    case OS_addgroup:
    case OS_removegroup:
    case OS_usergroup:
        if (qem_menu_hooks.user_item)
            qem_menu_hooks.user_item(lp, state);
        update_all(lp);
        return;
    case OS_panelsetup:
        qem_send_command(static_cast<WORD>(lp->port * PANELS_PER_PORT + lp->detail_panel), 3);
        update_all(lp);
        return;
    case OS_removeprofile:
    case OS_removedest:
        remove_tagged(lp, base, state == OS_removeprofile);
        break;
    case OS_copyprofile:
    case OS_copydest:
        copy_tagged(lp, base, state == OS_copyprofile);
        break;
    case OS_addprofile:
    case OS_adddest:
        add_item(lp, base, state == OS_addprofile);
        break;
    case OS_tagprofile:
    case OS_tagdest:
        if (!base->child)
            break;
        [[fallthrough]];
    case OS_normlevel:
    case OS_dimlevel:
    case OS_dimperiod:
    case OS_offperiod:
    case OS_paneldetail:
        lp->option_state = lp->option_state == state ? OS_none : state;
        if (lp->option_state == OS_paneldetail)
            qem_timer_start(lp, lp->detail_timer, DETAIL_BROWSE_PERIOD);
        else
            lp->detail_timer.ms = 0;
        lp->detail_cycle = 0;
        break;
    case OS_setcolor:
        qem_setcolor_button(lp);
        break;
    case OS_takeconfirm:
    case OS_multisource:
    case OS_sourceinvert:
    case OS_numeric:
        cycle_switch(lp, base, state);
        break;
    default:
        break;
    }
    save_state(lp);
    update_all(lp);
}

// ---- Knob in the option states ----------------------------------------------------------------

void browse_details(QEM_PORT *lp, int steps) {
    int panels = lp->panels_per_port > 0 ? lp->panels_per_port : 1;
    int dir = steps > 0 ? 1 : -1;
    int panel = lp->detail_panel % panels, row = lp->detail_select;
    if (panel < 0)
        panel = 0;
    for (int moves = 0; moves < panels * QEM_DETAIL_LINES; moves++) {
        row += dir;
        if (row >= QEM_DETAIL_LINES) {
            row = 0;
            panel = (panel + 1) % panels;
        } else if (row < 0) {
            row = QEM_DETAIL_LINES - 1;
            panel = (panel + panels - 1) % panels;
        }
        if (lp->qem_detail[panel][row][0]) {
            lp->detail_panel = panel;
            lp->detail_select = row;
            lp->qem_update |= 0x0001;
            break;
        }
    }
    qem_timer_start(lp, lp->detail_timer, DETAIL_BROWSE_PERIOD);
    lp->detail_cycle = 0;
}

void option_knob(QEM_PORT *lp, int *steps) {
    int s = *steps;
    switch (lp->option_state) {
    case OS_normlevel: {
        int v = lp->norm_level + s;
        if (v > 100)
            v = 100;
        if (v < lp->dim_level + 1)
            v = lp->dim_level + 1;
        lp->norm_level = static_cast<BYTE>(v > 100 ? 100 : v);
        save_state(lp);
        break;
    }
    case OS_dimlevel: {
        int v = lp->dim_level + s;
        if (v < 1)
            v = 1;
        if (v > lp->norm_level)
            v = lp->norm_level;
        lp->dim_level = static_cast<BYTE>(v);
        save_state(lp);
        break;
    }
    case OS_dimperiod:
    case OS_offperiod: {
        BOOL dim = lp->option_state == OS_dimperiod;
        int &period = dim ? lp->dim_period : lp->off_period;
        int next = qem_period_step(period, s);
        if (next != period) {
            period = next;
            qem_timer_start(lp, dim ? lp->dim_timer : lp->off_timer, period);
        }
        save_state(lp);
        break;
    }
    case OS_paneldetail:
        browse_details(lp, s);
        break;
    case OS_setcolor:
        qem_setcolor_knob(lp, s);
        break;
    default:
        return; // the steps are the page's
    }
    *steps = 0;
    update_all(lp);
}

// ---- Colour editor ------------------------------------------------------------------------------

int clamp(int v, int lo, int hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

int edit_register(const QEM_PORT *lp) {
    return clamp(lp->setcolor_item[SCI_REG], 0, QEM_COLOR_REGISTERS - 1);
}

int edit_entry(const QEM_PORT *lp) {
    return clamp(lp->setcolor_item[SCI_BUTTON], 0, QEM_REGISTER_COLORS - 1);
}

// Loads the edited colour into the HSL and RGB items.
void load_color(QEM_PORT *lp) {
    DWORD c = colors[edit_register(lp)][edit_entry(lp)] & 0xFFFFFF;
    int h, s, l;
    RGBtoHSL(c, &h, &s, &l);
    lp->setcolor_item[SCI_HUE] = h;
    lp->setcolor_item[SCI_SAT] = s;
    lp->setcolor_item[SCI_LUM] = l;
    lp->setcolor_item[SCI_RED] = static_cast<int>((c >> 16) & 0xFF);
    lp->setcolor_item[SCI_GREEN] = static_cast<int>((c >> 8) & 0xFF);
    lp->setcolor_item[SCI_BLUE] = static_cast<int>(c & 0xFF);
}

// The library item's value for a colour: 1 the factory colour, 2 + the first library
// position holding it, else 0.
int library_value(const QEM_PORT *lp, DWORD c) {
    if (c == (colors[0][edit_entry(lp)] & 0xFFFFFF))
        return 1;
    int order = lp->setcolor_sort ? 1 : 0;
    for (int i = 0; i < QEM_LIBRARY_COLORS; i++)
        if ((ColorSpec[sorted_colors[order][i]].rgb & 0xFFFFFF) == c)
            return 2 + i;
    return 0;
}

void colors_changed(QEM_PORT *lp, int reg) {
    if (qem_menu_hooks.set_high_colors)
        qem_menu_hooks.set_high_colors(reg);
    // Another port's lock is never taken while this one is held: two ports editing colours at
    // once would wait for each other.
    BOOL owned = lp->port < MAX_QEM_PORT && lp == &qem_port_ctrl[lp->port];
    if (owned)
        qem_unlock(lp->port);
    for (WORD p = 0; p < MAX_QEM_PORT; p++)
        if (p != lp->port && qem_port_ctrl[p].run)
            qem_port_update(p);
    if (owned)
        qem_lock(lp->port);
}

void run_copy_command(QEM_PORT *lp) {
    int c = lp->setcolor_command;
    if (c >= 0 && c < 9) {
        int dst = CopyRegister[c][0], src = CopyRegister[c][1];
        memcpy(colors[dst], colors[src], sizeof colors[dst]);
        lp->setcolor_item[SCI_COMMAND] = c + 2;
        if (dst == edit_register(lp))
            load_color(lp);
        colors_changed(lp, dst);
        if (qem_hooks.save_colors)
            qem_hooks.save_colors(lp, dst);
    }
    lp->setcolor_command = -1;
}

} // namespace

// ---- Entry points ------------------------------------------------------------------------------

int qem_option_menu(int panel_state, const OPTION_MENU_ENTRY **entries) {
    switch (panel_state) {
    case PS_PF:
        return menu_of(OptionMenuMain, entries);
    case PS_RC_DST:
        return menu_of(OptionMenuProfile, entries);
    case PS_RC_PST:
    case PS_RC_DSTLIST:
    case PS_RC_DSTSEARCH:
    case PS_RC_DSTENTRY:
        return menu_of(OptionMenuDest, entries);
    case PS_RC_SRCLIST:
    case PS_RC_SRCSEARCH:
    case PS_RC_SRCENTRY:
        return menu_of(OptionMenuSource, entries);
    case PS_VC_VALLIST:
    case PS_CD_SENSE:
    case PS_CD_ALL:
    case PS_CD_SPEC:
    case PS_CD_VALLIST:
        return menu_of(OptionMenuCD, entries);
    case PS_SYS_LIST:
        return menu_of(OptionMenuSystem, entries);
    case PS_DEBUG:
        return menu_of(OptionMenuDebug, entries);
    default:
        *entries = nullptr;
        return 0;
    }
}

int qem_period_step(int period, int steps) {
    if (steps == 0)
        return period;
    int n = period > 0 ? (period + 999) / 1000 : -1;
    if (steps < 0) {
        if (n <= 2)
            return -1;
        for (; steps < 0 && n > 0; steps++)
            n -= n <= 120 ? 1 : n <= 7200 ? 60 : 3600;
    } else {
        if (n <= 1)
            return 2000;
        for (; steps > 0 && n < QEM_PERIOD_MAX_S; steps--)
            n += n < 120 ? 1 : n < 7200 ? 60 : 3600;
    }
    if (n > QEM_PERIOD_MAX_S)
        n = QEM_PERIOD_MAX_S;
    long ms = static_cast<long>(n) * 1000;
    return ms < 1000 ? -1 : static_cast<int>(ms);
}

void qem_menu_toggle(QEM_PORT *lp) {
    OPTION option;
    ITEM_TREE_NODE *base = menu_base(lp, &option);
    int mask = 0;
    int groups = base ? getOptionGroups(lp->panel_state, &option, &mask) : 0;
    BOOL backhide = lp->panel_state != PS_PF && base && (option.enable & OF_BACKHIDE) &&
                    lp->backhide_timer.ms <= 0;
    if (lp->option_state == OS_OFF) {
        if (backhide) {
            qem_timer_start(lp, lp->backhide_timer, BACKHIDE_SHOW_PERIOD);
            update_all(lp);
            return;
        }
        if (!mask || !base || !(option.enable & OF_MENU))
            return;
        lp->option_group = OG_all;
        if (groups)
            for (int g = 1; g <= 4; g++)
                if (groups & (1 << g)) {
                    lp->option_group = g;
                    break;
                }
        lp->option_state = OS_none;
        update_all(lp);
        save_state(lp);
        return;
    }
    if (!mask && backhide) {
        qem_timer_start(lp, lp->backhide_timer, BACKHIDE_SHOW_PERIOD);
        update_all(lp);
        return;
    }
    lp->option_state = OS_OFF;
    lp->detail_timer.ms = 0;
    lp->setcolor_select = lp->setcolor_select_change = -1;
    lp->setcolor_sort = 0;
    update_all(lp);
    save_state(lp);
}

int qem_menu_event(QEM_PORT *lp, int vbutton, BOOL press, int *steps) {
    OPTION option;
    ITEM_TREE_NODE *base = menu_base(lp, &option);
    if (!base)
        return 0;
    if (vbutton < 0) {
        if (steps && *steps)
            option_knob(lp, steps);
        // The knob acts on the page too, so the menu's buttons are counted all the same.
    }
    const OPTION_MENU_ENTRY *entries = nullptr;
    int count = qem_hooks.option_menu ? qem_hooks.option_menu(lp->panel_state, &entries) : 0;
    BOOL own_option = base->option != nullptr;
    int b = 0;
    if (lp->option_group != OG_all) {
        if (vbutton == b && !press) {
            int mask = 0;
            getOptionGroups(lp->panel_state, &option, &mask);
            int next = setOptionGroup(lp->option_group, mask);
            if (next != lp->option_group) {
                lp->option_group = next;
                lp->option_state = OS_none;
                lp->entry_timer.ms = 0;
                lp->setcolor_select = lp->setcolor_select_change = -1;
                cut_timer(lp, lp->setcolor_timer, SETCOLOR_SHORT_PERIOD);
            }
            save_state(lp);
            update_all(lp);
        }
        b++;
    }
    for (int i = 0; entries && i < count && entries[i].label; i++) {
        const OPTION_MENU_ENTRY &e = entries[i];
        if (e.option_group != OG_all && e.option_group != lp->option_group &&
            lp->option_group != OG_all)
            continue;
        WORD flag = option_state_enable_bit(e.option_state, &option, own_option);
        if (!flag || !(option.enable & flag))
            continue;
        if (b >= lp->buttons_per_port)
            break;
        if (vbutton == b && !press)
            item_action(lp, base, e.option_state);
        b++;
    }
    return b;
}

void qem_setcolor_button(QEM_PORT *lp) {
    int *item = lp->setcolor_item;
    if (lp->option_state != OS_setcolor) {
        lp->option_state = OS_setcolor;
        lp->setcolor_select_change = 1;
        lp->setcolor_select = -1;
        lp->setcolor_sort = 0;
        item[SCI_COMMAND] = 2;
        cut_timer(lp, lp->setcolor_timer, SETCOLOR_SHORT_PERIOD);
        return;
    }
    if (lp->setcolor_select < 0) {
        int h = lp->setcolor_select_change;
        if (h <= 0) {
            lp->option_state = OS_none;
            lp->setcolor_select = lp->setcolor_select_change = -1;
            cut_timer(lp, lp->setcolor_timer, SETCOLOR_SHORT_PERIOD);
            return;
        }
        if (h > 3 && item[SCI_REG] == 0)
            return; // the factory register is not edited
        int sel = h - 1;
        if (sel == SCI_REG)
            cut_timer(lp, lp->setcolor_timer, SETCOLOR_SHORT_PERIOD);
        else if (sel == SCI_COMMAND)
            lp->setcolor_command = -1;
        else
            qem_timer_start(lp, lp->setcolor_timer, SETCOLOR_PREVIEW_PERIOD);
        if (sel >= SCI_HUE)
            lp->setcolor_sort = sel == SCI_HUE ? 1 : 0;
        lp->setcolor_select = h;
        lp->setcolor_select_change = -1;
        return;
    }
    if (lp->setcolor_select - 1 == SCI_COMMAND) {
        int v = item[SCI_COMMAND];
        if (v > 1) {
            lp->setcolor_command = v - 2;
            item[SCI_COMMAND] = 1;
            qem_timer_start(lp, lp->setcolorconfirm_timer, SETCOLOR_CONFIRM_PERIOD);
            return; // stays selected until confirmed or changed
        }
        if (v == 1)
            run_copy_command(lp);
        item[SCI_COMMAND] = 2;
        lp->setcolorconfirm_timer.ms = 0;
    }
    lp->setcolor_select_change = lp->setcolor_select;
    lp->setcolor_select = -1;
}

void qem_setcolor_knob(QEM_PORT *lp, int steps) {
    int *item = lp->setcolor_item;
    if (lp->setcolor_select < 0) {
        int h = lp->setcolor_select_change < 0 ? 0 : lp->setcolor_select_change;
        lp->setcolor_select_change = clamp(h + steps, 0, SETCOLOR_HIGHLIGHTS);
        return;
    }
    int i = lp->setcolor_select - 1;
    if (i < 0 || i >= SETCOLOR_ITEMS)
        return;
    item[i] = clamp(item[i] + steps, 0, lp->setcolor_item_range[i]);
    int reg = edit_register(lp), entry = edit_entry(lp);
    BOOL color_change = FALSE;
    switch (i) {
    case SCI_COMMAND:
        lp->setcolor_command = -1;
        lp->setcolorconfirm_timer.ms = 0;
        if (item[i] == 1)
            item[i] = steps > 0 ? 2 : 0;
        break;
    case SCI_REG:
    case SCI_BUTTON:
        load_color(lp);
        break;
    case SCI_LIB:
        if (item[i] == 1) {
            colors[reg][entry] = colors[0][entry];
            color_change = TRUE;
        } else if (item[i] >= 2 && item[i] - 2 < QEM_LIBRARY_COLORS) {
            int order = lp->setcolor_sort ? 1 : 0;
            colors[reg][entry] = ColorSpec[sorted_colors[order][item[i] - 2]].rgb & 0xFFFFFF;
            color_change = TRUE;
        }
        if (color_change)
            load_color(lp);
        break;
    case SCI_HUE:
    case SCI_SAT:
    case SCI_LUM: {
        colors[reg][entry] = HSLtoRGB(item[SCI_HUE], item[SCI_SAT], item[SCI_LUM]) & 0xFFFFFF;
        DWORD c = colors[reg][entry];
        item[SCI_RED] = static_cast<int>((c >> 16) & 0xFF);
        item[SCI_GREEN] = static_cast<int>((c >> 8) & 0xFF);
        item[SCI_BLUE] = static_cast<int>(c & 0xFF);
        color_change = TRUE;
        break;
    }
    case SCI_RED:
    case SCI_GREEN:
    case SCI_BLUE: {
        colors[reg][entry] =
            static_cast<DWORD>(item[SCI_RED] << 16 | item[SCI_GREEN] << 8 | item[SCI_BLUE]);
        int h, s, l;
        RGBtoHSL(colors[reg][entry], &h, &s, &l);
        item[SCI_HUE] = h;
        item[SCI_SAT] = s;
        item[SCI_LUM] = l;
        color_change = TRUE;
        break;
    }
    default:
        break;
    }
    if (color_change)
        colors_changed(lp, reg);
    if (i != SCI_LIB)
        item[SCI_LIB] = library_value(lp, colors[reg][entry] & 0xFFFFFF);
    if (i > SCI_COMMAND)
        qem_timer_start(lp, lp->setcolor_timer, SETCOLOR_PREVIEW_PERIOD);
    else
        cut_timer(lp, lp->setcolor_timer, SETCOLOR_SHORT_PERIOD);
    if (i == SCI_REG)
        save_state(lp);
}

void qemmenus_bind() {
    qem_hooks.option_menu = qem_option_menu;
    qem_hooks.menu_toggle = qem_menu_toggle;
    qem_hooks.menu_event = qem_menu_event;
    qemdisplay_menu_bind();
}
