// What buttons and the knob do on the profile page and the routing pages of a panel port: open
// profiles (or offer a login), choose destinations and sources, assign router destinations to
// destination buttons, and take sources to destinations with take confirmation where the
// options ask for it. Runs in the port task under the port lock.
#include <cstring>
#include <string>

#include "panels/qemdeleg.h"
#include "panels/qemroute.h"
#include "panels/qemusers.h"
#include "router/router.h"
#include "router/xpt.h"
#include "tally/tally.h"
#include "util/snprintf.h"
#include "var/named.h"

namespace {

constexpr int TAKECONFIRM_PERIOD = 3000;
constexpr int OFFER_PERIOD = 2000;
constexpr int BACKHIDE_PERIOD = 20000;
constexpr int BACK_UPDATE_PERIOD = 350;
constexpr int HOLD_CANCEL_PERIOD = 2000;
constexpr int LS_USER = 1; // the login dialogue's first step

char *cstr(BYTE *s) {
    return reinterpret_cast<char *>(s);
}

void update_all(QEM_PORT *lp) {
    lp->qem_update |= QEM_UPDATE_PANELS;
    qem_wake(lp);
}

// Whether the current button event acts on this edge (1 press, 0 release): a release acts only
// while the hold window the press opened still runs.
BOOL active_edge(QEM_PORT *lp, int edge) {
    if (lp->button_down >= 0) {
        if (edge)
            return TRUE;
        qem_timer_start(lp, lp->cancel_timer, HOLD_CANCEL_PERIOD);
        update_all(lp);
        return FALSE;
    }
    if (lp->cancel_timer.ms <= 0)
        return FALSE;
    if (edge)
        return FALSE;
    lp->cancel_timer.ms = 0;
    update_all(lp);
    return TRUE;
}

void clear_confirm(QEM_PORT *lp) {
    lp->takeconfirm_timer.ms = 0;
    lp->takeconfirm_pos = -1;
}

void save_state(QEM_PORT *lp) {
    if (qem_hooks.save_panel_state)
        qem_hooks.save_panel_state(lp);
}

// A page change: saved, drawn as a new page, and for the main moves the button space and the
// option group fitted to the new state.
void page_change(QEM_PORT *lp, int state, BOOL refit) {
    lp->panel_state = state;
    clear_confirm(lp);
    save_state(lp);
    lp->qem_update_page = 2;
    if (refit) {
        memset(lp->buttons_on_panel, 0, sizeof lp->buttons_on_panel);
        reserve_buttons(lp);
        OPTION o{};
        getBaseItem(lp, &o);
        int mask = 0;
        getOptionGroups(state, &o, &mask);
        if (lp->option_group != OG_all && !(mask & (1 << lp->option_group)))
            lp->option_group = setOptionGroup(lp->option_group, mask);
    }
    update_all(lp);
}

void go_back(QEM_PORT *lp, int state) {
    page_change(lp, state, TRUE);
    qem_timer_start(lp, lp->qem_update_timer, BACK_UPDATE_PERIOD);
}

// Arms the take on pos, or says it may go: TRUE when the take is to be made now.
BOOL confirmed(QEM_PORT *lp, const OPTION *o, int pos) {
    if ((o->enable & OF_TAKECONFIRM) &&
        !(lp->takeconfirm_pos == pos && lp->takeconfirm_timer.ms > 0)) {
        lp->takeconfirm_pos = pos;
        qem_timer_start(lp, lp->takeconfirm_timer, TAKECONFIRM_PERIOD);
        qem_shortest(lp, TAKECONFIRM_PERIOD);
        update_all(lp);
        return FALSE;
    }
    clear_confirm(lp);
    return TRUE;
}

// Pages a first-shown position by the knob: within the list, a multiple of the window.
BOOL page_by(QEM_PORT *lp, int *pos, int steps, int wdw, int total, BOOL focus) {
    if (wdw <= 0 || steps == 0)
        return FALSE;
    int last = total > 0 ? (total - 1) / wdw * wdw : 0;
    int p = *pos + steps * wdw;
    if (p > last)
        p = last;
    if (p < 0)
        p = 0;
    p = p / wdw * wdw;
    clear_confirm(lp);
    if (p == *pos)
        return FALSE;
    *pos = p;
    lp->qem_update_page = 2;
    if (focus)
        lp->focus_pos = steps > 0 ? 0 : 15;
    update_all(lp);
    return TRUE;
}

ITEM_TREE_NODE *port_node(QEM_PORT *lp) {
    return lp->panel_root_node;
}

ITEM_TREE_NODE *current_profile(QEM_PORT *lp) {
    ITEM_TREE_NODE *pn = port_node(lp);
    return pn ? findTreeItemByName(pn->child, cstr(lp->profile_current)) : nullptr;
}

// The ordinal of the item shown at a list position, or -1.
int ordinal_at(const ITEM_TREE_NODE *first, int position) {
    int i = itemTreePosition(first, position);
    return i >= 0 && positionTreeItem(first, i) == position ? i : -1;
}

int last_position(const ITEM_TREE_NODE *first) {
    int n = countTreeItem(first);
    return n ? positionTreeItem(first, n - 1) : -1;
}

BOOL has_router_index(const ITEM_TREE_NODE *n) {
    return n && n->index_total && n->index[0] != QEM_NO_INDEX;
}

const char *expression_or_all(const char *e) {
    return e && e[0] ? e : ".+";
}

// The n-th item (node with indexes) of a tree in list order, or null.
ITEM_TREE_NODE *nth_item(ITEM_TREE_NODE *node, int n, int *seen) {
    for (; node; node = node->sibling) {
        if (node->index_total > 0 && (*seen)++ == n)
            return node;
        if (ITEM_TREE_NODE *found = nth_item(node->child, n, seen))
            return found;
    }
    return nullptr;
}

// The list position of the first item holding the index, or -1.
int item_position(const ITEM_TREE_NODE *node, LMEMIDX index, int *seen) {
    for (; node; node = node->sibling) {
        if (node->index_total > 0) {
            for (int i = 0; i < node->index_total && i < NODE_INDEXES; i++)
                if (node->index[i] == index)
                    return *seen;
            (*seen)++;
        }
        int found = item_position(node->child, index, seen);
        if (found >= 0)
            return found;
    }
    return -1;
}

int position_of(const ITEM_TREE_NODE *root, LMEMIDX index) {
    int seen = 0;
    int at = root && index != QEM_NO_INDEX ? item_position(root, index, &seen) : -1;
    return at < 0 ? 0 : at;
}

void open_source_list(QEM_PORT *lp, ITEM_TREE_NODE *dst, const OPTION *o) {
    lp->rc.index_level = 0;
    rebuild_sources_for(lp, dst);
    lp->rc.search_level = 1;
    lp->rc.list_pos = 0;
    if (o->enable & OF_BACKHIDE)
        qem_timer_start(lp, lp->backhide_timer, BACKHIDE_PERIOD);
    MEMIDX now[QEM_STATUS_INPUTS];
    LMEMIDX out = qem_listed_output(dst, 0);
    WORD n = out == QEM_NO_INDEX
                 ? 0
                 : get_router_status5(static_cast<MEMIDX>(out), now, QEM_STATUS_INPUTS);
    int wdw = lp->buttons_per_port;
    int at = n ? position_of(lp->src_root_node, now[0]) : 0;
    lp->rc.list_pos = wdw > 0 ? at / wdw * wdw : 0;
    lp->takepending_pos = -1;
    page_change(lp, PS_RC_SRCLIST, TRUE);
}

// Opens a profile: the page of its operation from its first positions.
void open_profile(QEM_PORT *lp, ITEM_TREE_NODE *pf, const OPTION &o) {
    MySnprintf(cstr(lp->profile_current), sizeof lp->profile_current, "%s", pf->name);
    int state = PS_RC_DST;
    if (o.operation == OO_CD) {
        state = PS_CD_SENSE;
        lp->assigned_pos = lp->cd_pos = 0;
    } else if (o.operation == OO_SYS) {
        state = PS_SYS_LIST;
        lp->rc.search_level = 1;
        lp->rc.search[0].node = pf->child;
        lp->rc.search[0].pos = 0;
    } else {
        lp->assigned_pos = 0;
    }
    if (o.enable & OF_BACKHIDE)
        qem_timer_start(lp, lp->backhide_timer, BACKHIDE_PERIOD);
    page_change(lp, state, TRUE);
}

void profile_page(QEM_PORT *lp, int vbutton, int steps) {
    ITEM_TREE_NODE *pn = port_node(lp);
    if (!pn)
        return;
    int wdw = lp->buttons_per_port;
    if (vbutton < 0) {
        page_by(lp, &lp->profile_pos, steps, wdw, last_position(pn->child) + 1, FALSE);
        return;
    }
    int i = ordinal_at(pn->child, lp->profile_pos + vbutton);
    ITEM_TREE_NODE *pf = findTreeItemByPosition(pn->child, i);
    if (!pf)
        return;
    OPTION o{};
    propagate_option(&o, nullptr);
    propagate_option(&o, pn);
    propagate_option(&o, pf);
    if (lp->offer_timer.ms > 0 && lp->offer_profile == i) {
        if (!active_edge(lp, 0))
            return;
        lp->offer_timer.ms = 0;
        if (lp->userid >= 0 && qem_hooks.logout)
            qem_hooks.logout(lp);
        // The dialogue as the menu's log-in opens it (key map, shift, suggestion); it opens
        // the profile after the login.
        qem_login_open_offered(lp);
        return;
    }
    if (o.enable & OF_EDIT) {
        if (lp->option_state == OS_tagprofile) {
            if (active_edge(lp, 1)) {
                pf->flags ^= NF_TAG;
                update_all(lp);
            }
            return;
        }
        if (lp->option_state == OS_none && lp->option_group <= OG_edit) {
            if (active_edge(lp, 1)) {
                lp->option_state = OS_entry;
                MySnprintf(cstr(lp->entry_buffer), sizeof lp->entry_buffer, "%s", pf->name);
                lp->entry_position = pf->name[0] ? -1 : 0;
                lp->entry_node = pf;
                update_all(lp);
            }
            return;
        }
    }
    if (!active_edge(lp, 0))
        return;
    if (!accessGranted(lp->userid, &o)) {
        lp->offer_profile = i;
        qem_timer_start(lp, lp->offer_timer, OFFER_PERIOD);
        qem_shortest(lp, OFFER_PERIOD);
        update_all(lp);
        return;
    }
    lp->focus_pos = vbutton;
    open_profile(lp, pf, o);
}

// The back button of the destination page and of the lists (as the display draws them).
BOOL destination_back(QEM_PORT *lp, const OPTION *o) {
    ITEM_TREE_NODE *pn = port_node(lp);
    BOOL back = (pn && countTreeItem(pn->child) > 1) || (o->enable & OF_EDIT);
    if ((o->enable & OF_BACKHIDE) && lp->backhide_timer.ms <= 0)
        back = FALSE;
    return back;
}

// The variable of a variable profile's destination button (made when missing).
MEMIDX item_variable(const ITEM_TREE_NODE *d, const char *suffix, char *value, size_t size) {
    char prefix[27] = "", name[72];
    getVariableNameIndirect(d->option ? d->option->destinations : "", prefix, sizeof prefix);
    MySnprintf(name, sizeof name, "%s%s%s", prefix, d->name, suffix);
    MEMIDX var = NULL_MEMIDX;
    value[0] = 0;
    if (get_variable_index(NULL_HASH_HDL, VARTYPE_PUBLIC, name, &var) == RETVAL_FAIL)
        return NULL_MEMIDX;
    if (var != NULL_MEMIDX)
        get_variable_by_index(var, value, static_cast<WORD>(size));
    return var;
}

// A button of a variable or device-control profile: held flags, value choices and lists.
void variable_item(QEM_PORT *lp, int operation, ITEM_TREE_NODE *d, const OPTION *o) {
    char value[VARLENGTH + 1];
    if (operation == OO_DC) {
        // Momentary: "1" while held, "0" once released; both edges act.
        MEMIDX bt = item_variable(d, ".bt", value, sizeof value);
        if (bt != NULL_MEMIDX)
            set_variable_qem(bt, lp->button_down >= 0 ? "1" : "0");
        return;
    }
    if (operation != OO_VAR)
        return;
    MEMIDX var = item_variable(d, "", value, sizeof value);
    if (var == NULL_MEMIDX)
        return;
    tally_queue_object_insert(1, var, TIOBJ_VAR, lp->port, TOOBJ_QEM);
    int m = countTreeItem(d->child);
    if (m == 0)
        return;
    if (m >= 3) {
        if (!active_edge(lp, 0))
            return;
        MySnprintf(cstr(lp->assigned_current), sizeof lp->assigned_current, "%s", d->name);
        lp->vc.assign_index = var;
        page_change(lp, PS_VC_VALLIST, TRUE);
        return;
    }
    if (!active_edge(lp, 1))
        return;
    char first[QEM_NAME_SIZE + 1];
    getVariableNameIndirect(d->child->name, first, sizeof first);
    if (m == 2) {
        char second[QEM_NAME_SIZE + 1];
        getVariableNameIndirect(d->child->sibling->name, second, sizeof second);
        set_variable_qem(var, strcmp(value, second) == 0 ? first : second);
    } else {
        OPTION co = *o;
        propagate_option(&co, d->child);
        if (!(co.enable & OF_MULTISOURCE)) {
            set_variable_qem(var, first);
        } else {
            // The value's entry in the comma list is taken out, or added when it fits.
            char entry[QEM_NAME_SIZE + 2];
            MySnprintf(entry, sizeof entry, "%s,", first);
            std::string list = value;
            size_t at = std::string::npos;
            for (size_t p = list.find(entry); p != std::string::npos; p = list.find(entry, p + 1))
                if (p == 0 || list[p - 1] == ',') {
                    at = p;
                    break;
                }
            if (at != std::string::npos)
                list.erase(at, strlen(entry));
            else if (list.size() + strlen(entry) <= VARLENGTH - 1)
                list += entry;
            else
                return;
            set_variable_qem(var, list.c_str());
        }
    }
    update_all(lp);
}

void destination_page(QEM_PORT *lp, int vbutton, int steps) {
    ITEM_TREE_NODE *pn = port_node(lp);
    if (!pn)
        return;
    OPTION page{};
    propagate_option(&page, nullptr);
    propagate_option(&page, pn);
    int back = destination_back(lp, &page) ? 1 : 0;
    ITEM_TREE_NODE *profile = current_profile(lp);
    if (back && vbutton == 0) {
        if (active_edge(lp, 0)) {
            lp->focus_pos = 0;
            go_back(lp, PS_PF);
        }
        return;
    }
    if (!profile)
        return;
    propagate_option(&page, profile);
    int wdw = lp->buttons_per_port - back;
    if (vbutton < 0) {
        page_by(lp, &lp->assigned_pos, steps, wdw, last_position(profile->child) + 1, TRUE);
        return;
    }
    int position = lp->assigned_pos + vbutton - back;
    int i = ordinal_at(profile->child, position);
    ITEM_TREE_NODE *d = findTreeItemByPosition(profile->child, i);
    if (!d)
        return;
    OPTION o = page;
    propagate_option(&o, d);
    BOOL editing = (page.enable & OF_EDIT) && page.operation <= OO_RC;
    if (editing && lp->option_state == OS_tagdest) {
        if (active_edge(lp, 1)) {
            d->flags ^= NF_TAG;
            update_all(lp);
        }
        return;
    }
    if (editing && lp->option_state == OS_none && lp->option_group <= OG_edit) {
        if (!active_edge(lp, 1))
            return;
        lp->assigned_edit_pos = i;
        if (qem_hooks.rebuild_destinations)
            qem_hooks.rebuild_destinations(lp, profile);
        lp->rc.search_level = 1;
        int at = has_router_index(d) ? position_of(lp->dst_root_node, d->index[0]) : 0;
        int list_wdw = lp->buttons_per_port;
        lp->rc.list_pos = list_wdw > 0 ? at / list_wdw * list_wdw : 0;
        page_change(lp, PS_RC_DSTLIST, TRUE);
        return;
    }
    if (profile->option && profile->option->operation > OO_RC) {
        variable_item(lp, profile->option->operation, d, &o);
        return;
    }
    if (!has_router_index(d))
        return;
    MySnprintf(cstr(lp->assigned_current), sizeof lp->assigned_current, "%s", d->name);
    if (!d->child) {
        if (active_edge(lp, 0)) {
            lp->assigned_pos = position / (wdw > 0 ? wdw : 1) * (wdw > 0 ? wdw : 1);
            open_source_list(lp, d, &o);
        }
        return;
    }
    if (!active_edge(lp, 1))
        return;
    MEMIDX now[QEM_STATUS_INPUTS];
    LMEMIDX out = qem_listed_output(d, 0);
    WORD n = out == QEM_NO_INDEX
                 ? 0
                 : get_router_status5(static_cast<MEMIDX>(out), now, QEM_STATUS_INPUTS);
    ITEM_TREE_NODE *current = nullptr;
    for (ITEM_TREE_NODE *p = d->child; p && n; p = p->sibling)
        if (qem_listed_input(p, 0) == now[0]) {
            current = p;
            break;
        }
    ITEM_TREE_NODE *preset;
    if (!d->child->sibling) {
        if (current)
            return; // the one preset is on air already
        preset = d->child;
    } else {
        preset = current && current->sibling ? current->sibling : d->child;
    }
    if (!confirmed(lp, &o, position))
        return;
    qem_take(lp->port, FALSE, lp->rc.index_level, d, preset);
    update_all(lp);
}

constexpr int MAX_SEARCH_ENTRIES = 100;

// Takes the entry to the destination (source pages) or gives the destination button the
// entry's router destination (destination pages).
void take_or_assign(QEM_PORT *lp, BOOL source, ITEM_TREE_NODE *dst, const OPTION *o,
                    ITEM_TREE_NODE *entry, int place, ITEM_TREE_NODE *root) {
    if (!entry || !entry->index_total || !dst)
        return;
    if (source) {
        if (!confirmed(lp, o, place))
            return;
        lp->takepending_pos = place;
        qem_take(lp->port, (o->enable & OF_MULTISOURCE) != 0, lp->rc.index_level, dst, entry);
        update_all(lp);
        return;
    }
    copyIndexes(dst, entry);
    qem_get_output_name(qem_listed_output(entry, 0), dst->name, nullptr, sizeof dst->name);
    int seen = 0;
    int at = item_position(root, entry->index[0], &seen);
    seen = 0;
    lp->rc.dst_assign_next = at >= 0 ? nth_item(root, at + 1, &seen) : nullptr;
    save_state(lp);
    update_all(lp);
}

// The entries of a name-search level: the node itself when it is an item, then its children
// that lead further or are items.
int search_entries(const ITEM_TREE_NODE *node, const ITEM_TREE_NODE **entries) {
    int n = 0;
    if (!node)
        return 0;
    if (has_router_index(node))
        entries[n++] = node;
    for (const ITEM_TREE_NODE *c = node->child; c && n < MAX_SEARCH_ENTRIES; c = c->sibling)
        if (c->child || has_router_index(c))
            entries[n++] = c;
    return n;
}

// Starts the next search level at the node, down through any chain of single children.
void descend(QEM_PORT *lp, ITEM_TREE_NODE *to) {
    if (lp->rc.search_level >= QEM_SEARCH_LEVELS || !to)
        return;
    while (to->child && !to->child->sibling && !to->index_total)
        to = to->child;
    QEM_SEARCH &next = lp->rc.search[lp->rc.search_level];
    memset(&next, 0, sizeof next);
    next.node = to;
    lp->rc.search_level++;
    lp->qem_update_page = 2;
    update_all(lp);
}

void search_entry(QEM_PORT *lp, BOOL source, ITEM_TREE_NODE *dst, const OPTION *o,
                  ITEM_TREE_NODE *node, int k, ITEM_TREE_NODE *root) {
    const ITEM_TREE_NODE *entries[MAX_SEARCH_ENTRIES];
    int n = search_entries(node, entries);
    int i = lp->rc.search[lp->rc.search_level - 1].pos + k;
    if (i < 0 || i >= n)
        return;
    auto *e = const_cast<ITEM_TREE_NODE *>(entries[i]);
    if (e == node || !e->child) {
        if (active_edge(lp, 1))
            take_or_assign(lp, source, dst, o, e, k, root);
        return;
    }
    if (active_edge(lp, 0))
        descend(lp, e);
}

void digit_entry(QEM_PORT *lp, BOOL source, ITEM_TREE_NODE *dst, const OPTION *o,
                 ITEM_TREE_NODE *node, int k, ITEM_TREE_NODE *root) {
    QEM_SEARCH &level = lp->rc.search[lp->rc.search_level - 1];
    int want = level.pos + k;
    if (!node)
        return;
    if (!node->child) {
        if (want == 0 && active_edge(lp, 1))
            take_or_assign(lp, source, dst, o, node, k, root);
        return;
    }
    char typed[QEM_NAME_SIZE];
    int t = level.entry_start + level.entry_pos;
    if (t < 0)
        t = 0;
    if (t > QEM_NAME_SIZE - 1)
        t = QEM_NAME_SIZE - 1;
    memcpy(typed, level.entry, static_cast<size_t>(t));
    typed[t] = 0;
    t = static_cast<int>(strlen(typed));
    BOOL digits[10] = {};
    int number = 0;
    for (ITEM_TREE_NODE *c = node->child; c; c = c->sibling) {
        if (!c->child && !has_router_index(c))
            continue;
        if (t > 0 && has_router_index(c) && strcmp(c->name, typed) == 0 && number++ == want) {
            if (active_edge(lp, 1))
                take_or_assign(lp, source, dst, o, c, k, root);
            return;
        }
        if (level.entry_pos == 0 && c->number < 0 && number++ == want) {
            if (active_edge(lp, 0))
                descend(lp, c);
            return;
        }
        if (c->number >= 0 && strncmp(c->name, typed, static_cast<size_t>(t)) == 0 &&
            c->name[t] >= '0' && c->name[t] <= '9')
            digits[c->name[t] - '0'] = TRUE;
    }
    for (int d = 0; d < 10; d++) {
        if (!digits[d] || number++ != want)
            continue;
        if (!active_edge(lp, 0) || t + 1 >= QEM_NAME_SIZE)
            return;
        level.entry[t] = static_cast<BYTE>('0' + d);
        level.entry_pos++;
        typed[t] = static_cast<char>('0' + d);
        typed[t + 1] = 0;
        ITEM_TREE_NODE *only = nullptr;
        int matches = 0;
        for (ITEM_TREE_NODE *c = node->child; c; c = c->sibling)
            if (c->number >= 0 && strncmp(c->name, typed, static_cast<size_t>(t + 1)) == 0) {
                matches++;
                only = c;
            }
        if (matches == 1 && only->child)
            descend(lp, only);
        update_all(lp);
        return;
    }
}

void list_page(QEM_PORT *lp, int vbutton, int steps) {
    BOOL source = lp->panel_state >= PS_RC_SRCLIST;
    ITEM_TREE_NODE *pn = port_node(lp);
    ITEM_TREE_NODE *profile = current_profile(lp);
    if (!pn || !profile)
        return;
    OPTION o{};
    propagate_option(&o, nullptr);
    propagate_option(&o, pn);
    propagate_option(&o, profile);
    BOOL back = lp->rc.search_level > 1;
    if (!back) {
        back = countTreeItem(profile->child) > 1 || (o.enable & OF_EDIT);
        if ((o.enable & OF_BACKHIDE) && lp->backhide_timer.ms <= 0)
            back = FALSE;
    }
    ITEM_TREE_NODE *dst = source ? findTreeItemByName(profile->child, cstr(lp->assigned_current))
                                 : findTreeItemByPosition(profile->child, lp->assigned_edit_pos);
    if (dst)
        propagate_option(&o, dst);
    int levels = source && dst && dst->index_total > 1 ? dst->index_total : 0;
    ITEM_TREE_NODE *root = source ? lp->src_root_node : lp->dst_root_node;
    ITEM_TREE_NODE *node = lp->rc.search[lp->rc.search_level - 1].node;
    if (!node)
        node = root;
    int b = 0;
    int back_button = back ? b++ : -1;
    int level_first = b;
    b += levels;
    int left = lp->buttons_per_port - b;
    int mode_button =
        lp->rc.search_level > 1 || (node && isSearchable(node->child, left - 1)) ? b++ : -1;
    int wdw = lp->buttons_per_port - b;
    BOOL list = lp->panel_state == PS_RC_DSTLIST || lp->panel_state == PS_RC_SRCLIST;

    if (vbutton < 0) {
        if (back_button >= 0 && lp->button_down == back_button && source) {
            // Back held: the knob moves to the neighbouring routed destination.
            int pos = findTreeItemPositionByName(profile->child, cstr(lp->assigned_current));
            int step = steps > 0 ? 1 : -1;
            for (int p = pos + step; steps && p >= 0; p += step) {
                ITEM_TREE_NODE *next = findTreeItemByPosition(profile->child, p);
                if (!next)
                    break;
                if (!has_router_index(next))
                    continue;
                MySnprintf(cstr(lp->assigned_current), sizeof lp->assigned_current, "%s",
                           next->name);
                lp->assigned_pos = positionTreeItem(profile->child, p);
                lp->rc.index_level = 0;
                rebuild_sources_for(lp, next);
                lp->cancel_timer.ms = 0;
                save_state(lp);
                update_all(lp);
                break;
            }
            return;
        }
        if (list) {
            NODE_PARAMS params{};
            params.total = 0x7FFF;
            walkTree(node, &params);
            page_by(lp, &lp->rc.list_pos, steps, wdw, params.item, TRUE);
            lp->takepending_pos = -1;
        } else {
            QEM_SEARCH &level = lp->rc.search[lp->rc.search_level - 1];
            int total = lp->rc.entry_items;
            if (lp->panel_state == PS_RC_DSTSEARCH || lp->panel_state == PS_RC_SRCSEARCH) {
                const ITEM_TREE_NODE *entries[MAX_SEARCH_ENTRIES];
                total = search_entries(node, entries);
            }
            page_by(lp, &level.pos, steps, wdw, total, TRUE);
        }
        return;
    }
    if (vbutton == back_button) {
        if (!active_edge(lp, 0))
            return;
        QEM_SEARCH &level = lp->rc.search[lp->rc.search_level - 1];
        if (!list && level.entry_pos > 0) {
            level.entry_pos--;
            update_all(lp);
        } else if (!list && lp->rc.search_level > 1) {
            lp->rc.search_level--;
            lp->qem_update_page = 2;
            update_all(lp);
        } else {
            lp->focus_pos = vbutton;
            go_back(lp, PS_RC_DST);
        }
        return;
    }
    if (vbutton >= level_first && vbutton < level_first + levels) {
        if (!active_edge(lp, 1))
            return;
        int k = vbutton - level_first;
        lp->rc.index_level ^= static_cast<WORD>(1u << k);
        WORD all = static_cast<WORD>((1u << levels) - 1);
        if ((lp->rc.index_level & all) == all)
            lp->rc.index_level = 0;
        rebuild_sources_for(lp, dst);
        update_all(lp);
        return;
    }
    if (vbutton == mode_button && !list) {
        if (!active_edge(lp, 0))
            return;
        QEM_SEARCH &level = lp->rc.search[lp->rc.search_level - 1];
        if (lp->panel_state == PS_RC_DSTSEARCH || lp->panel_state == PS_RC_SRCSEARCH) {
            level.pos = 0;
            lp->rc.entry_items = wdw;
            page_change(lp, source ? PS_RC_SRCENTRY : PS_RC_DSTENTRY, FALSE);
            return;
        }
        // Back to the list, at the page of the first name below this level.
        int seen = 0;
        ITEM_TREE_NODE *first = node && node->index_total ? node : nullptr;
        if (!first && node)
            first = nth_item(node->child, 0, &seen);
        int at = first ? position_of(root, first->index[0]) : 0;
        lp->rc.list_pos = wdw > 0 ? at / wdw * wdw : 0;
        lp->rc.search_level = 1;
        lp->rc.search[0].node = root;
        lp->takepending_pos = -1;
        page_change(lp, source ? PS_RC_SRCLIST : PS_RC_DSTLIST, FALSE);
        return;
    }
    if (vbutton == mode_button) {
        if (!active_edge(lp, 0))
            return;
        int state = (o.enable & OF_NUMERIC) ? (source ? PS_RC_SRCENTRY : PS_RC_DSTENTRY)
                                            : (source ? PS_RC_SRCSEARCH : PS_RC_DSTSEARCH);
        lp->rc.search_level = 1;
        lp->rc.search[0].node = root;
        lp->rc.search[0].pos = lp->rc.search[0].entry_pos = lp->rc.search[0].entry_start = 0;
        lp->rc.entry_items = wdw;
        page_change(lp, state, FALSE);
        return;
    }
    int k = vbutton - b;
    if (k < 0 || k >= wdw)
        return;
    if (lp->panel_state == PS_RC_DSTLIST || lp->panel_state == PS_RC_SRCLIST) {
        if (!active_edge(lp, 1))
            return;
        int seen = 0;
        ITEM_TREE_NODE *entry = nth_item(node, lp->rc.list_pos + k, &seen);
        take_or_assign(lp, source, dst, &o, entry, k, root);
    } else if (lp->panel_state == PS_RC_DSTSEARCH || lp->panel_state == PS_RC_SRCSEARCH) {
        search_entry(lp, source, dst, &o, node, k, root);
    } else {
        digit_entry(lp, source, dst, &o, node, k, root);
    }
}

} // namespace

void rebuild_destinations_for(QEM_PORT *lp, ITEM_TREE_NODE *item) {
    OPTION o{};
    propagate_option(&o, nullptr);
    propagate_option(&o, lp->panel_root_node);
    propagate_option(&o, item);
    if (lp->dst_root_node)
        freeTree(lp->dst_root_node);
    lp->dst_root_node = newTreeNode();
    if (lp->dst_root_node)
        buildTreeDestinations(lp->dst_root_node, nullptr, expression_or_all(o.destinations), TRUE);
    lp->rc.search[0].node = lp->dst_root_node;
}

void rebuild_sources_for(QEM_PORT *lp, ITEM_TREE_NODE *item) {
    OPTION o{};
    propagate_option(&o, nullptr);
    propagate_option(&o, lp->panel_root_node);
    propagate_option(&o, item);
    if (lp->src_root_node)
        freeTree(lp->src_root_node);
    lp->src_root_node = newTreeNode();
    if (lp->src_root_node && item)
        buildTreeSources(lp->src_root_node, item, lp->rc.index_level, nullptr,
                         expression_or_all(o.sources), TRUE);
    lp->rc.search[0].node = lp->src_root_node;
}

void qem_open_profile(QEM_PORT *lp, int ordinal) {
    ITEM_TREE_NODE *pn = port_node(lp);
    ITEM_TREE_NODE *pf = pn ? findTreeItemByPosition(pn->child, ordinal) : nullptr;
    if (!pf)
        return;
    OPTION o{};
    propagate_option(&o, nullptr);
    propagate_option(&o, pn);
    propagate_option(&o, pf);
    if (accessGranted(lp->userid, &o))
        open_profile(lp, pf, o);
}

void qem_profile_access_check(QEM_PORT *lp) {
    if (lp->panel_state == PS_PF)
        return;
    ITEM_TREE_NODE *pn = port_node(lp);
    ITEM_TREE_NODE *pf =
        pn ? findTreeItemByName(pn->child, reinterpret_cast<const char *>(lp->profile_current))
           : nullptr;
    if (!pf)
        return;
    OPTION o{};
    propagate_option(&o, nullptr);
    propagate_option(&o, pn);
    propagate_option(&o, pf);
    if (!accessGranted(lp->userid, &o))
        go_back(lp, PS_PF);
}

void qem_page_event(QEM_PORT *lp, int vbutton, BOOL press, int steps) {
    lp->focus_pos = -1;
    if (lp->rc.search_level < 1 || lp->rc.search_level > QEM_SEARCH_LEVELS)
        lp->rc.search_level = 1;
    switch (lp->panel_state) {
    case PS_PF:
        profile_page(lp, vbutton, steps);
        break;
    case PS_RC_DST:
        destination_page(lp, vbutton, steps);
        break;
    case PS_RC_DSTLIST:
    case PS_RC_DSTSEARCH:
    case PS_RC_DSTENTRY:
    case PS_RC_SRCLIST:
    case PS_RC_SRCSEARCH:
    case PS_RC_SRCENTRY:
        list_page(lp, vbutton, steps);
        break;
    case PS_VC_VALLIST:
    case PS_CD_SENSE:
    case PS_CD_ALL:
    case PS_CD_SPEC:
    case PS_CD_VALLIST:
        qem_deleg_event(lp, vbutton, press, steps);
        break;
    case PS_SYS_LIST:
        qem_system_event(lp, vbutton, press, steps);
        break;
    default:
        break;
    }
}

BOOL qem_active_edge(QEM_PORT *lp, int edge) {
    return active_edge(lp, edge);
}

void qem_page_change(QEM_PORT *lp, int state, BOOL refit) {
    page_change(lp, state, refit);
}

void qem_go_back(QEM_PORT *lp, int state) {
    go_back(lp, state);
}
