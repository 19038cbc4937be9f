// The pages that choose a router source for a destination or a router destination for a
// destination button: the back button with the destination and its current sources, the level
// buttons, the mode button, and the list as a plain list, a name search by groups or a digit
// entry. Each router item is drawn by setButtonRouterItem.
#include <cctype>
#include <cstring>

#include "panels/qemroute.h"
#include "router/router.h"
#include "router/routerio.h"
#include "router/xpt.h"
#include "tally/tally.h"
#include "util/parse.h"
#include "util/snprintf.h"

namespace {

constexpr int HELD_FADE = 20;
constexpr int MAX_SEARCH_ENTRIES = 100;
constexpr int PATH_TEXT = 50;

const char *cstr(const BYTE *s) {
    return reinterpret_cast<const char *>(s);
}

BOOL has_router_index(const ITEM_TREE_NODE *n) {
    return n->index_total && n->index[0] != QEM_NO_INDEX;
}

// What one pass of a list page knows.
struct ListPage {
    BOOL source;
    const int *colors; // ColorRouterItem row
    ITEM_TREE_NODE *dst;
    OPTION option;
    int levels;
    int nindex[NODE_INDEXES];
    MEMIDX iindex[QEM_STATUS_INPUTS][NODE_INDEXES];
    int lev1;
    int first_list; // first button of the list
    int wdw;
    char path[PATH_TEXT];
    ITEM_TREE_NODE *node; // the current search level's node
};

void append(char *buf, size_t size, const char *text) {
    size_t used = strnlen(buf, size);
    if (used + 1 >= size)
        return;
    MySnprintf(buf + used, size - used, "%s", text);
}

int wave(const QEM_PORT *lp, const ListPage &pg, int b) {
    if (!lp->qem_update_page || lp->button_down >= pg.first_list)
        return 0;
    int focus = lp->focus_pos < 0 ? 0 : lp->focus_pos;
    int i = (b % 16) + 16 - (focus % 16);
    return i >= 0 && i < 32 ? lp->button_ballistic[i] : 0;
}

void mode_feedback(QEM_PORT *lp, int b, int top, int bottom, int font, int push, const char *text) {
    BOOL h = lp->button_down == b;
    setButton(lp, b, top, bottom, font, push, text,
              qem_color(lp, h ? BCI_SEARCHMODE_HIGH : BCI_SEARCHMODE_LOW), 0,
              h ? HELD_FADE : lp->fade_medium);
}

void draw_back(QEM_PORT *lp, QEM_PASS *pass, const ListPage &pg) {
    int b = pass->first_free++;
    pass->button_filter[b] = 1;
    char text[100] = "";
    if (pg.source && pg.dst && pg.lev1 >= 0 && pg.lev1 < pg.levels) {
        size_t used = 0;
        for (int s = 0; s < pg.nindex[pg.lev1]; s++) {
            char in[QEM_NAME_SIZE + 1];
            qem_get_input_name(pg.iindex[s][pg.lev1], in, nullptr, sizeof in);
            int n = MySnprintf(text + used, sizeof text - used, "%s%s", s ? " " : "", in);
            if (n < 0 || used + n >= sizeof text)
                break;
            used += n;
        }
        setButtonText(lp, b, 16, 32, 0, 0, text);
        char out[QEM_NAME_SIZE + 1];
        qem_get_output_name(qem_listed_output(pg.dst, pg.lev1), out, nullptr, sizeof out);
        setButtonText(lp, b, 8, 16, 0, 2, out);
    } else if (!pg.source) {
        char out[QEM_NAME_SIZE + 1] = "";
        if (pg.dst && has_router_index(pg.dst))
            qem_get_output_name(qem_listed_output(pg.dst, 0), out, nullptr, sizeof out);
        setButtonText(lp, b, 8, 32, 0, 2, out);
    }
    const QEM_SEARCH &level = lp->rc.search[lp->rc.search_level - 1];
    int j = level.entry_pos + lp->rc.search_level - 1;
    if (j > 0)
        MySnprintf(text, sizeof text, "\x80 BACK %d", j);
    else
        MySnprintf(text, sizeof text, "\x80 BACK");
    BOOL cancel = lp->button_down == b && lp->cancel_timer.ms > 0;
    setButton(lp, b, 0, 8, 7, 2, text, qem_color(lp, cancel ? BCI_BACK_HIGH : BCI_BACK_LOW), 0,
              cancel ? HELD_FADE : lp->fade_medium);
}

void draw_levels(QEM_PORT *lp, QEM_PASS *pass, const ListPage &pg) {
    MEMIDX host = NULL_MEMIDX;
    BOOL one_router = TRUE;
    for (int l = 0; l < pg.levels; l++) {
        LMEMIDX out = qem_listed_output(pg.dst, l);
        MEMIDX r = out == QEM_NO_INDEX ? NULL_MEMIDX : router_output_host(static_cast<MEMIDX>(out));
        if (l == 0)
            host = r;
        else if (r != host)
            one_router = FALSE;
    }
    for (int l = 0; l < pg.levels && pass->first_free < lp->buttons_per_port; l++) {
        int b = pass->first_free++;
        pass->button_filter[b] = 1;
        MEMIDX out = static_cast<MEMIDX>(qem_listed_output(pg.dst, l));
        MEMIDX r = out == QEM_NO_INDEX ? NULL_MEMIDX : router_output_host(out);
        int from;
        if (one_router) {
            setButtonBox(lp, b, 0, 11, 64, 12, FALSE);
            setButtonText(lp, b, 0, 11, 0, 2, "LEVEL");
            from = 12;
        } else {
            char rname[QEM_ROUTER_NAME_BUF] = "";
            if (r != NULL_MEMIDX)
                get_router_name(rname, sizeof rname, r);
            setButtonBox(lp, b, 0, 16, 64, 17, FALSE);
            setButtonText(lp, b, 0, 8, 0, 2, rname);
            setButtonText(lp, b, 8, 16, 0, 2, "LEVEL");
            from = 17;
        }
        char whole[QEM_ROUTER_NAME_BUF] = "", base[QEM_ROUTER_NAME_BUF], level[QEM_ROUTER_NAME_BUF];
        if (r != NULL_MEMIDX) {
            for (WORD type : {WORD(NT_SECONDARY), WORD(NT_PRIMARY)})
                if (qem_get_router_output_name(r, whole, sizeof whole, type, out) && whole[0])
                    break;
        }
        extract_levelname(base, sizeof base, level, sizeof level, whole);
        BOOL chosen = lp->rc.index_level == 0 || (lp->rc.index_level & (1u << l));
        setButton(lp, b, from, 32, 0, 1, level,
                  qem_color(lp, chosen ? BCI_LEVEL_LOW : BCI_NOSELECT), 0, HELD_FADE);
    }
}

void draw_list(QEM_PORT *lp, QEM_PASS *pass, ListPage &pg, int mode_button) {
    ITEM_TREE_NODE slots[NODE_PARAMS_SLOTS];
    NODE_PARAMS params{};
    params.start = lp->rc.list_pos;
    params.total = pg.wdw;
    for (int i = 0; i < NODE_PARAMS_SLOTS; i++) {
        memset(&slots[i], 0, sizeof slots[i]);
        params.node[i] = &slots[i];
    }
    if (pg.node)
        walkTree(pg.node, &params);
    int count = params.count > pg.wdw ? pg.wdw : params.count;
    if (mode_button >= 0) {
        setButtonText(lp, mode_button, 0, 12, 8, 0, "BROWSE");
        char text[40];
        const char *symbol = pg.source ? "\x83" : "\x84";
        if (lp->rc.list_pos + count > 0)
            MySnprintf(text, sizeof text, "%d %s", lp->rc.list_pos + count, symbol);
        else
            MySnprintf(text, sizeof text, "%s", symbol);
        setButtonText(lp, mode_button, 12, 24, 8, 0, text);
        mode_feedback(lp, mode_button, 24, 32, 8, 1,
                      (pg.option.enable & OF_NUMERIC) ? "\x81 ENTRY" : "\x81 FIND");
    }
    setPage(lp, lp->rc.list_pos + count, lp->rc.list_pos, pg.wdw);
    for (int i = 0; i < count && pass->first_free + i < lp->buttons_per_port; i++) {
        int b = pass->first_free + i;
        setButtonRouterItem(lp, &pg.option, b, i, pg.source, pg.lev1, pg.levels, params.node[i],
                            pg.nindex, pg.iindex);
        pass->button_filter[b] = 1;
    }
}

// The end of a search group: down through single children.
const ITEM_TREE_NODE *group_end(const ITEM_TREE_NODE *g, char *names, size_t size) {
    append(names, size, g->name);
    while (g->child && !g->child->sibling) {
        g = g->child;
        append(names, size, g->name);
    }
    return g;
}

void draw_search(QEM_PORT *lp, QEM_PASS *pass, ListPage &pg, int mode_button) {
    if (mode_button >= 0) {
        setButtonText(lp, mode_button, 0, 24, 8, 0, pg.source ? "FIND \x83" : "FIND \x84");
        mode_feedback(lp, mode_button, 24, 32, 8, 1, "\x81 ENTRY");
    }
    const ITEM_TREE_NODE *entries[MAX_SEARCH_ENTRIES];
    int n = 0;
    if (pg.node) {
        if (has_router_index(pg.node))
            entries[n++] = pg.node;
        for (const ITEM_TREE_NODE *c = pg.node->child; c && n < MAX_SEARCH_ENTRIES; c = c->sibling)
            if (c->child || has_router_index(c))
                entries[n++] = c;
    }
    QEM_SEARCH &level = lp->rc.search[lp->rc.search_level - 1];
    setPage(lp, n, level.pos, pg.wdw);
    BOOL any_held = lp->button_down >= pg.first_list;
    for (int i = level.pos; i < n && i < level.pos + pg.wdw; i++) {
        int b = pass->first_free + i - level.pos;
        if (b >= lp->buttons_per_port)
            break;
        pass->button_filter[b] = 1;
        const ITEM_TREE_NODE *e = entries[i];
        if (e == pg.node || !e->child) {
            setButtonRouterItem(lp, &pg.option, b, i, pg.source, 0, pg.levels, e, pg.nindex,
                                pg.iindex);
            continue;
        }
        char text[100];
        MySnprintf(text, sizeof text, "%s", pg.path);
        const ITEM_TREE_NODE *end = group_end(e, text, sizeof text);
        if (!text[0])
            MySnprintf(text, sizeof text, "#");
        int q = has_router_index(end) ? 1 : 0;
        int j = countTreeItem(end->child);
        if (q + j > 0) {
            char count[16];
            MySnprintf(count, sizeof count, "\x02%d", q + j);
            setButtonText(lp, b, 24, 32, 7, 0, count);
        }
        BOOL h = lp->button_down == b;
        DWORD color = qem_color(lp, h ? pg.colors[4] : pg.colors[3]);
        int start = wave(lp, pg, b);
        int duration = any_held ? HELD_FADE : lp->fade_medium;
        const ITEM_TREE_NODE *last = end->child;
        while (last && last->sibling)
            last = last->sibling;
        if (q == 0 && j > 1 && end->child->number < 0 && last->number < 0) {
            char top[120], bottom[120];
            MySnprintf(top, sizeof top, "%s\x01%s\x86", text, end->child->name);
            MySnprintf(bottom, sizeof bottom, "%s\x02%s", text, last->name);
            setButtonText(lp, b, 0, 12, pg.option.font, 0, top);
            setButton(lp, b, 12, 24, 0, 1, bottom, color, start, duration);
        } else {
            setButton(lp, b, 0, q + j == 0 ? 32 : 24, 0, 0, text, color, start, duration);
        }
    }
}

void draw_entry(QEM_PORT *lp, QEM_PASS *pass, ListPage &pg, int mode_button) {
    QEM_SEARCH &level = lp->rc.search[lp->rc.search_level - 1];
    int k = level.entry_start + level.entry_pos;
    if (k < 0)
        k = 0;
    if (k > QEM_NAME_SIZE - 1)
        k = QEM_NAME_SIZE - 1;
    char typed[QEM_NAME_SIZE];
    memcpy(typed, level.entry, static_cast<size_t>(k));
    typed[k] = 0;
    typed[strnlen(typed, sizeof typed)] = 0;
    k = static_cast<int>(strlen(typed));
    char entry_text[100];
    MySnprintf(entry_text, sizeof entry_text, "%.49s%s", pg.path, typed);
    int count = 0;
    if (!pg.node || !pg.node->child) {
        if (pg.node && pass->first_free < lp->buttons_per_port) {
            int b = pass->first_free;
            setButtonRouterItem(lp, &pg.option, b, 0, pg.source, 0, pg.levels, pg.node, pg.nindex,
                                pg.iindex);
            pass->button_filter[b] = 1;
        }
        count = 1;
    } else {
        BOOL digits[10] = {};
        int number = 0;
        BOOL done = FALSE;
        // Places entry `number`; FALSE once the first entry after the window was counted.
        auto place = [&](auto draw) {
            if (number < level.pos) {
                number++;
                count++;
                return TRUE;
            }
            if (number < level.pos + pg.wdw) {
                int b = pass->first_free + number - level.pos;
                if (b < lp->buttons_per_port) {
                    draw(b, number);
                    pass->button_filter[b] = 1;
                }
                number++;
                count++;
                return TRUE;
            }
            count++;
            return FALSE;
        };
        for (const ITEM_TREE_NODE *c = pg.node->child; c && !done; c = c->sibling) {
            if (!c->child && !has_router_index(c))
                continue;
            if (k > 0 && has_router_index(c) && strcmp(c->name, typed) == 0)
                done = !place([&](int b, int i) {
                    setButtonRouterItem(lp, &pg.option, b, i, pg.source, 0, pg.levels, c, pg.nindex,
                                        pg.iindex);
                });
            if (done)
                break;
            if (level.entry_pos == 0 && c->number < 0) {
                char key[3] = "#";
                for (const char *p = c->name; *p; p++)
                    if (*p != ' ') {
                        key[0] = *p;
                        break;
                    }
                done = !place([&](int b, int) {
                    BOOL h = lp->button_down == b;
                    setButton(lp, b, 0, 32, 0, 0, key,
                              qem_color(lp, h ? BCI_SEARCHENTRY_HIGH : BCI_SEARCHENTRY_LOW), 0,
                              h ? HELD_FADE : lp->fade_medium);
                });
            }
            if (c->number >= 0 && strncmp(c->name, typed, static_cast<size_t>(k)) == 0 &&
                isdigit(static_cast<unsigned char>(c->name[k])))
                digits[c->name[k] - '0'] = TRUE;
        }
        for (int d = 0; d < 10 && !done; d++) {
            if (!digits[d])
                continue;
            char key[2] = {static_cast<char>('0' + d), 0};
            done = !place([&](int b, int) {
                BOOL h = lp->button_down == b;
                setButton(lp, b, 0, 32, 0, 0, key,
                          qem_color(lp, h ? BCI_SEARCHENTRY_HIGH : BCI_SEARCHENTRY_LOW), 0,
                          h ? HELD_FADE : lp->fade_medium);
            });
        }
    }
    lp->rc.entry_items = count;
    setPage(lp, count, level.pos, pg.wdw);
    if (mode_button >= 0) {
        setButtonText(lp, mode_button, 8, 24, 7, 0, entry_text);
        setButtonText(lp, mode_button, 0, 8, 0, 2, "ENTRY\x82");
        mode_feedback(lp, mode_button, 24, 32, 8, 1, "\x81 BROWSE");
    }
}

} // namespace

const int ColorRouterItem[2][5] = {
    {BCI_DSTLIST_LOW, BCI_DSTLIST_HIGH, BCI_DSTACTIVE, BCI_DSTSEARCH_LOW, BCI_DSTSEARCH_HIGH},
    {BCI_SRCLIST_LOW, BCI_SRCLIST_HIGH, BCI_SRCACTIVE, BCI_SRCSEARCH_LOW, BCI_SRCSEARCH_HIGH},
};

void qem_display_router_lists(QEM_PORT *lp, QEM_PASS *pass) {
    ITEM_TREE_NODE *port_node = lp->panel_root_node;
    if (!port_node)
        return;
    int state = lp->panel_state;
    ListPage pg;
    memset(&pg, 0, sizeof pg);
    pg.source = state >= PS_RC_SRCLIST && state <= PS_RC_SRCENTRY;
    pg.colors = ColorRouterItem[pg.source ? 1 : 0];
    if (lp->rc.search_level < 1 || lp->rc.search_level > QEM_SEARCH_LEVELS)
        lp->rc.search_level = 1;
    propagate_option(&pg.option, nullptr);
    propagate_option(&pg.option, port_node);
    ITEM_TREE_NODE *profile = findTreeItemByName(port_node->child, cstr(lp->profile_current));
    propagate_option(&pg.option, profile);
    BOOL back = lp->rc.search_level > 1;
    if (!back && profile) {
        back = countTreeItem(profile->child) > 1 || (pg.option.enable & OF_EDIT);
        if ((pg.option.enable & OF_BACKHIDE) && lp->backhide_timer.ms <= 0)
            back = FALSE;
    }
    if (profile)
        pg.dst = pg.source ? findTreeItemByName(profile->child, cstr(lp->assigned_current))
                           : findTreeItemByPosition(profile->child, lp->assigned_edit_pos);
    if (pg.dst)
        propagate_option(&pg.option, pg.dst);
    else
        propagate_option(&pg.option, nullptr);
    pg.levels = pg.dst ? pg.dst->index_total : 0;
    if (pg.levels > NODE_INDEXES)
        pg.levels = NODE_INDEXES;
    if (pg.source) {
        pg.lev1 = -1;
        for (int l = 0; l < pg.levels; l++) {
            MEMIDX out = static_cast<MEMIDX>(qem_listed_output(pg.dst, l));
            MEMIDX list[QEM_STATUS_INPUTS];
            WORD n = out == QEM_NO_INDEX ? 0 : get_router_status5(out, list, QEM_STATUS_INPUTS);
            if (n > QEM_STATUS_INPUTS)
                n = QEM_STATUS_INPUTS;
            pg.nindex[l] = n;
            for (WORD s = 0; s < n; s++)
                pg.iindex[s][l] = list[s];
            if (out != QEM_NO_INDEX)
                tally_queue_object_insert(1, out, TIOBJ_ROP, lp->port, TOOBJ_QEM);
            if (pg.lev1 < 0 && (lp->rc.index_level == 0 || (lp->rc.index_level & (1u << l))))
                pg.lev1 = l;
        }
        if (pg.lev1 < 0) {
            pg.lev1 = 0;
            lp->rc.index_level = 0;
        }
    } else {
        for (int l = 0; l < pg.levels; l++) {
            pg.nindex[l] = 1;
            pg.iindex[0][l] = static_cast<MEMIDX>(qem_listed_output(pg.dst, l));
        }
        pg.lev1 = pg.levels ? 0 : -1;
    }
    if (back && pass->first_free < lp->buttons_per_port)
        draw_back(lp, pass, pg);
    if (pg.source && pg.levels > 1)
        draw_levels(lp, pass, pg);

    ITEM_TREE_NODE *root = pg.source ? lp->src_root_node : lp->dst_root_node;
    pg.node = lp->rc.search[lp->rc.search_level - 1].node;
    if (!pg.node)
        pg.node = root;
    int left = lp->buttons_per_port - pass->first_free;
    int mode_button = -1;
    if (pass->first_free < lp->buttons_per_port &&
        (lp->rc.search_level > 1 || (pg.node && isSearchable(pg.node->child, left - 1))))
        mode_button = pass->first_free++;
    if (mode_button >= 0)
        pass->button_filter[mode_button] = 1;
    pg.first_list = pass->first_free;
    pg.wdw = lp->buttons_per_port - pass->first_free;
    if (pg.wdw < 0)
        pg.wdw = 0;
    for (int l = 1; l < lp->rc.search_level; l++) {
        const ITEM_TREE_NODE *n = lp->rc.search[l].node;
        if (n && n != lp->rc.search[l - 1].node)
            append(pg.path, sizeof pg.path, n->name);
    }
    switch (state) {
    case PS_RC_DSTLIST:
    case PS_RC_SRCLIST:
        draw_list(lp, pass, pg, mode_button);
        break;
    case PS_RC_DSTSEARCH:
    case PS_RC_SRCSEARCH:
        draw_search(lp, pass, pg, mode_button);
        break;
    default:
        draw_entry(lp, pass, pg, mode_button);
        break;
    }
    pass->rotary_filter[1] = 1;
}
