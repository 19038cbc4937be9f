// The system status page as the display pass draws it: one button per item of the current
// group of the unit's status menu, a group by the summary of its items, an item with a detail
// text by that text under a title bar, each in the colour of its status, with "PREV" and
// "NEXT" on the last two buttons. While it shows items the page is redrawn every second. The
// states are read by the port task before it takes its lock (the unit status takes its own lock
// before port locks) and drawn from that snapshot.
#include <strings.h>

#include <cstring>

#include "frontpanel/uippanels.h"
#include "panels/qemdeleg.h"
#include "util/snprintf.h"

int (*qem_status_detail)(int item, int *status, char *text, int size) = qem_uip_device_detail;

namespace {

constexpr int HELD_FADE = 20;
constexpr int DETAIL_TEXT = 512;
const char *const SystemMonitorStatus[] = {"NONE", "OK", "PAST", "SUPP", "FAULT"};
constexpr int SNAPSHOT_ITEMS = 512;
constexpr int SNAPSHOT_TEXTS = BUTTONS_PER_PORT_MAX;

// The states of one port's status items as its task read them before its pass.
struct status_snapshot {
    const ITEM_TREE_NODE *first; // the profile's first item; null: nothing read
    const ITEM_TREE_NODE *level_node;
    int pos;
    int count;
    const ITEM_TREE_NODE *node[SNAPSHOT_ITEMS];
    int status[SNAPSHOT_ITEMS];
    BOOL has_text[SNAPSHOT_ITEMS];
    int text_slot[SNAPSHOT_ITEMS]; // -1: text not kept
    char text[SNAPSHOT_TEXTS][DETAIL_TEXT + 1];
};
status_snapshot snapshots[MAX_QEM_PORT];

ITEM_TREE_NODE *current_profile(const QEM_PORT *lp) {
    ITEM_TREE_NODE *pn = lp->panel_root_node;
    return pn ? findTreeItemByName(pn->child, reinterpret_cast<const char *>(lp->profile_current))
              : nullptr;
}

// The status of a node and whether it has a detail text of its own (-1: not read).
int snapshot_detail(const status_snapshot &s, const ITEM_TREE_NODE *node, int *status,
                    const char **text) {
    for (int i = 0; i < s.count; i++)
        if (s.node[i] == node) {
            *status = s.status[i];
            if (text)
                *text = s.text_slot[i] >= 0 ? s.text[s.text_slot[i]] : nullptr;
            return s.has_text[i] ? 1 : 0;
        }
    return -1;
}

// The group summary with the states from detail (node -> has a text of its own, status out).
template <typename Detail>
void group_summary(const ITEM_TREE_NODE *item, int *count, int *total, int *status, Detail detail) {
    int worst = SS_NONE, n = 0, at_worst = 0;
    if (item) {
        int g = item->number;
        for (const ITEM_TREE_NODE *s = item->sibling; s && s->number > g; s = s->sibling) {
            if (s->number != g + 1 || !qem_has_status_entry(s) || !s->name[0])
                continue;
            int st = SS_NONE;
            if (detail(s, &st) == 0) {
                int c = 0, t = 0;
                group_summary(s, &c, &t, &st, detail);
            }
            st = qem_flagged_status(s->flags, st);
            n++;
            if (st > worst) {
                worst = st;
                at_worst = 1;
            } else if (st == worst) {
                at_worst++;
            }
        }
    }
    if (count)
        *count = at_worst;
    if (total)
        *total = n;
    if (status)
        *status = worst;
}

int wave_start(const QEM_PORT *lp, int first_list_button, int b) {
    if (!lp->qem_update_page || lp->button_down >= first_list_button)
        return 0;
    int focus = lp->focus_pos < 0 ? 0 : lp->focus_pos;
    int i = (b % 16) + 16 - (focus % 16);
    return i >= 0 && i < 32 ? lp->button_ballistic[i] : 0;
}

// A fault or a cleared fault leaves its mark in the item's flags; a suppressed fault and an ok
// after a fault are shown as such.
int adjusted_status(ITEM_TREE_NODE *item, int status) {
    if (status == SS_FAULT) {
        item->flags = static_cast<BYTE>((item->flags | NF_FAULT) & ~NF_PAST);
    } else if (item->flags & NF_FAULT) {
        item->flags = static_cast<BYTE>((item->flags & ~(NF_FAULT | NF_SUPP)) | NF_PAST);
    }
    return qem_flagged_status(item->flags, status);
}

// The child that colours a status: named after it (case ignored); among children that name
// no status, the one at ordinal status - 1. A child named after one status never colours
// another.
const ITEM_TREE_NODE *status_child(const ITEM_TREE_NODE *item, int status) {
    if (status < SS_NONE || status > SS_FAULT)
        return nullptr;
    BOOL named = FALSE;
    for (const ITEM_TREE_NODE *c = item->child; c; c = c->sibling)
        for (int s = SS_NONE; s <= SS_FAULT; s++)
            if (strcasecmp(c->name, SystemMonitorStatus[s]) == 0) {
                if (s == status)
                    return c;
                named = TRUE;
            }
    return status > SS_NONE && !named ? findTreeItemByPosition(item->child, status - 1) : nullptr;
}

} // namespace

int qem_flagged_status(BYTE flags, int status) {
    if (status == SS_FAULT && (flags & NF_SUPP))
        return SS_SUPP;
    if (status == SS_OK && (flags & NF_PAST))
        return SS_PAST;
    return status;
}

BOOL qem_has_status_entry(const ITEM_TREE_NODE *node) {
    return node && node->index_total > 0 && node->index[0] != QEM_NO_INDEX;
}

void getTreeItemStatusByGroup(const ITEM_TREE_NODE *item, int *count, int *total, int *status) {
    group_summary(item, count, total, status, [](const ITEM_TREE_NODE *n, int *st) {
        return qem_status_detail(static_cast<int>(n->index[0]), st, nullptr, 0);
    });
}

void qem_system_snapshot(QEM_PORT *lp) {
    status_snapshot &s = snapshots[lp->port % MAX_QEM_PORT];
    s.first = nullptr;
    s.count = 0;
    ITEM_TREE_NODE *profile = lp->panel_state == PS_SYS_LIST ? current_profile(lp) : nullptr;
    int level = lp->rc.search_level;
    if (!profile || level < 1 || level > QEM_SEARCH_LEVELS)
        return;
    const QEM_SEARCH &at = lp->rc.search[level - 1];
    s.level_node = at.node;
    s.pos = at.pos;
    // The texts of the level's items from its position on; the states of every item.
    const ITEM_TREE_NODE *wanted[SNAPSHOT_TEXTS];
    int nwanted = 0, k = 0;
    int g = at.node ? at.node->number : 0;
    for (const ITEM_TREE_NODE *n = at.node; n && n->number >= g && nwanted < SNAPSHOT_TEXTS;
         n = n->sibling)
        if (n->number == g && qem_has_status_entry(n) && k++ >= at.pos)
            wanted[nwanted++] = n;
    int slots = 0;
    for (const ITEM_TREE_NODE *n = profile->child; n && s.count < SNAPSHOT_ITEMS; n = n->sibling) {
        if (!qem_has_status_entry(n))
            continue;
        int i = s.count++;
        s.node[i] = n;
        s.status[i] = SS_NONE;
        s.text_slot[i] = -1;
        BOOL keep = FALSE;
        for (int w = 0; w < nwanted && !keep; w++)
            keep = wanted[w] == n;
        int index = static_cast<int>(n->index[0]);
        if (keep && slots < SNAPSHOT_TEXTS) {
            char *text = s.text[slots];
            text[0] = '\x01'; // the detail text is drawn left-aligned
            s.has_text[i] = qem_status_detail(index, &s.status[i], text + 1, DETAIL_TEXT) != 0;
            if (s.has_text[i])
                s.text_slot[i] = slots++;
        } else {
            s.has_text[i] = qem_status_detail(index, &s.status[i], nullptr, 0) != 0;
        }
    }
    s.first = profile->child;
}

void qem_display_system(QEM_PORT *lp, QEM_PASS *pass) {
    qem_set_page_first(lp, pass->first_free);
    ITEM_TREE_NODE *pn = lp->panel_root_node;
    ITEM_TREE_NODE *profile = current_profile(lp);
    if (!profile) {
        lp->monitor_timer.ms = 0;
        return;
    }
    OPTION page{};
    propagate_option(&page, nullptr);
    propagate_option(&page, pn);
    propagate_option(&page, profile);
    int level = lp->rc.search_level;
    if (level < 1 || level > QEM_SEARCH_LEVELS)
        level = lp->rc.search_level = 1;
    QEM_SEARCH &at = lp->rc.search[level - 1];

    BOOL back = countTreeItem(pn->child) > 1 || (page.enable & OF_EDIT);
    if ((page.enable & OF_BACKHIDE) && lp->backhide_timer.ms <= 0)
        back = FALSE;
    char text[DETAIL_TEXT + 2];
    if (back && pass->first_free < lp->buttons_per_port) {
        int b = pass->first_free++;
        BOOL h = lp->button_down == b;
        setButtonText(lp, b, 8, 32, page.font, 0, profile->name);
        if (level > 1)
            MySnprintf(text, sizeof text, "\x80 BACK %d", level - 1);
        else
            MySnprintf(text, sizeof text, "\x80 BACK");
        setButton(lp, b, 0, 8, 7, 2, text, qem_color(lp, h ? BCI_BACK_HIGH : BCI_BACK_LOW), 0,
                  h && lp->cancel_timer.ms > 0 ? HELD_FADE : lp->fade_medium);
        pass->button_filter[b] = 1;
    }
    const status_snapshot &snap = snapshots[lp->port % MAX_QEM_PORT];
    if (snap.first != profile->child || snap.level_node != at.node || snap.pos != at.pos) {
        // Opened or moved in this wake: the states are read before the next pass, at once.
        qem_timer_start(lp, lp->monitor_timer, 1);
        qem_shortest(lp, 1);
        return;
    }
    auto detail = [&snap](const ITEM_TREE_NODE *n, int *st) {
        int has = snapshot_detail(snap, n, st, nullptr);
        return has < 0 ? 0 : has;
    };
    int first = pass->first_free;
    int wdw = lp->buttons_per_port - 2 - first;
    BOOL before = FALSE, after = FALSE;
    int drawn = 0;
    BOOL any_held = lp->button_down >= first;
    if (at.node && wdw > 0) {
        int g = at.node->number;
        int k = 0;
        for (ITEM_TREE_NODE *item = at.node; item && item->number >= g; item = item->sibling) {
            if (item->number > g || !qem_has_status_entry(item))
                continue;
            int place = k++ - at.pos;
            if (place < 0) {
                before = TRUE;
                continue;
            }
            if (place >= wdw) {
                after = TRUE;
                continue;
            }
            int b = first + place;
            OPTION o = page;
            propagate_option(&o, item);
            DWORD color = qem_option_color(lp, o.color, qem_color(lp, BCI_DSTASN_LOW));
            DWORD high = qem_option_color(lp, o.color_high, qem_color(lp, BCI_DSTASN_HIGH));
            int status = SS_NONE;
            const char *detail_text = nullptr;
            if (snapshot_detail(snap, item, &status, &detail_text) > 0 && detail_text) {
                setButtonText(lp, b, 0, 9, 7, 0, item->name);
                setButtonBox(lp, b, 0, 0, 64, 9, TRUE);
                lp->voffset = at.entry_pos;
                setButtonText(lp, b, 9, 32, 7, 0, detail_text);
                lp->voffset = 0;
                pass->rotary_filter[1] = 1;
                status = adjusted_status(item, status);
            } else {
                int count = 0, total = 0;
                group_summary(item, &count, &total, &status, detail);
                if (total == 0)
                    continue;
                if (count > 0 && count < total)
                    MySnprintf(text, sizeof text, "\x02%d/%d", count, total);
                else
                    MySnprintf(text, sizeof text, "\x02%d", total);
                setButtonText(lp, b, 24, 32, 7, 0, text);
                setButtonText(lp, b, 0, 24, o.font, 0, item->name);
            }
            if (const ITEM_TREE_NODE *c = status_child(item, status)) {
                OPTION co = o;
                propagate_option(&co, c);
                color = qem_option_color(lp, co.color, qem_color(lp, BCI_DSTASN_LOW));
                high = qem_option_color(lp, co.color_high, qem_color(lp, BCI_DSTASN_HIGH));
            }
            if (!(item->sibling && item->sibling->number > item->number))
                high = color;
            BOOL h = lp->button_down == b;
            setButton(lp, b, 32, 32, 0, 0, nullptr, h ? high : color, wave_start(lp, first, b),
                      h           ? HELD_FADE
                      : !any_held ? lp->fade_medium
                                  : lp->fade_slow);
            pass->button_filter[b] = 1;
            drawn++;
        }
    }
    if ((before || after) && lp->buttons_per_port >= 2) {
        int prev = lp->buttons_per_port - 2, next = lp->buttons_per_port - 1;
        setButton(lp, prev, 0, 32, 8, 0, "PREV", qem_color(lp, before ? BCI_BACK_LOW : BCI_DIM), 0,
                  HELD_FADE);
        setButton(lp, next, 0, 32, 8, 0, "NEXT", qem_color(lp, after ? BCI_BACK_LOW : BCI_DIM), 0,
                  HELD_FADE);
        pass->button_filter[prev] = pass->button_filter[next] = 1;
    }
    if (drawn) {
        if (lp->monitor_timer.ms <= 0)
            qem_timer_start(lp, lp->monitor_timer, QEM_MONITOR_PERIOD);
        qem_shortest(lp, lp->monitor_timer.ms);
    } else {
        lp->monitor_timer.ms = 0;
    }
}
