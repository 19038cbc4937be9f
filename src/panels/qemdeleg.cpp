// What buttons and the knob do on the camera delegation pages, the value lists and the system
// status page of a panel port: delegate and release cameras (and let a group follow its last
// press), set attributes and values of named variables, walk the status menu and suppress
// faults. Runs in the port task under the port lock; buttons are numbered as the last display
// pass laid them out.
#include <cstdlib>
#include <cstring>
#include <string>

#include "panels/qemdeleg.h"
#include "tally/tally.h"
#include "util/snprintf.h"
#include "var/named.h"

namespace {

constexpr int HELD_FOCUS_BACK = 15;

char *cstr(BYTE *s) {
    return reinterpret_cast<char *>(s);
}

void update_all(QEM_PORT *lp) {
    lp->qem_update |= QEM_UPDATE_PANELS;
    qem_wake(lp);
}

void save_state(QEM_PORT *lp) {
    if (qem_hooks.save_panel_state)
        qem_hooks.save_panel_state(lp);
}

ITEM_TREE_NODE *current_profile(QEM_PORT *lp) {
    ITEM_TREE_NODE *pn = lp->panel_root_node;
    return pn ? findTreeItemByName(pn->child, cstr(lp->profile_current)) : nullptr;
}

OPTION profile_options(QEM_PORT *lp, const ITEM_TREE_NODE *profile) {
    OPTION o{};
    propagate_option(&o, nullptr);
    propagate_option(&o, lp->panel_root_node);
    propagate_option(&o, profile);
    return o;
}

// The back button of a profile's pages: more than one profile or editing, and with back-hide
// only while its timer runs.
BOOL profile_back(QEM_PORT *lp, const OPTION &o) {
    BOOL back = countTreeItem(lp->panel_root_node->child) > 1 || (o.enable & OF_EDIT);
    if ((o.enable & OF_BACKHIDE) && lp->backhide_timer.ms <= 0)
        back = FALSE;
    return back;
}

int next_position(const ITEM_TREE_NODE *n, int previous) {
    if (n->option && n->option->position)
        return n->option->position - 1;
    return previous + 1;
}

// The item at a list position (positions as the display places them), or null.
ITEM_TREE_NODE *item_at(ITEM_TREE_NODE *first, int position) {
    int p = -1;
    for (ITEM_TREE_NODE *n = first; n; n = n->sibling) {
        p = next_position(n, p);
        if (p == position)
            return n;
    }
    return nullptr;
}

int positions(const ITEM_TREE_NODE *first) {
    int p = -1;
    for (const ITEM_TREE_NODE *n = first; n; n = n->sibling)
        p = next_position(n, p);
    return p + 1;
}

// Moves *pos by whole windows, clamped to the list; TRUE when it moved.
BOOL page_by(QEM_PORT *lp, int *pos, int steps, int wdw, int total) {
    if (wdw <= 0 || steps == 0)
        return FALSE;
    int last = total > 0 ? (total - 1) / wdw * wdw : 0;
    int p = *pos / wdw * wdw + steps * wdw;
    p = p > last ? last : p < 0 ? 0 : p;
    if (p == *pos)
        return FALSE;
    *pos = p;
    lp->qem_update_page = 2;
    lp->focus_pos = steps > 0 ? 0 : HELD_FOCUS_BACK;
    update_all(lp);
    return TRUE;
}

// The state character of a delegation entry ('\0' when the value no longer holds it).
char entry_state(const CD_INFO &e) {
    char value[VARLENGTH + 1] = "";
    get_variable_by_index(e.var_index, value, sizeof value);
    size_t at = e.val_pos + e.val_len + 1;
    return at < strlen(value) && value[at - 1] == '.' ? value[at] : '\0';
}

void set_entry_state(const CD_INFO &e, char state) {
    char value[VARLENGTH + 1] = "";
    get_variable_by_index(e.var_index, value, sizeof value);
    size_t at = e.val_pos + e.val_len + 1;
    if (at >= strlen(value) || value[at - 1] != '.' || value[at] == state)
        return;
    value[at] = state;
    set_variable_qem(e.var_index, value);
}

WORD camera_enable(QEM_PORT *lp, const ITEM_TREE_NODE *profile, const ITEM_TREE_NODE *cam) {
    OPTION o = profile_options(lp, profile);
    propagate_option(&o, cam);
    propagate_option(&o, cam->child);
    return o.enable;
}

// The attribute's own variable: its option's expanded destinations text and its name.
MEMIDX attribute_own_variable(const ITEM_TREE_NODE *attribute, char *value, size_t size) {
    return qem_item_variable(attribute, nullptr, value, size);
}

MEMIDX camera_attribute_variable(const ITEM_TREE_NODE *child, const char *camera) {
    char prefix[27] = "", name[80];
    getVariableNameIndirect(child->option ? child->option->destinations : "", prefix,
                            sizeof prefix);
    MySnprintf(name, sizeof name, "%s%s.%s", prefix, camera, child->name);
    MEMIDX var = NULL_MEMIDX;
    if (get_variable_index(NULL_HASH_HDL, VARTYPE_PUBLIC, name, &var) == RETVAL_FAIL)
        return NULL_MEMIDX;
    return var;
}

// The offset of "key." as an entry of a delegation list ("key.s," entries), or npos.
size_t find_key(const std::string &list, const std::string &key) {
    std::string wanted = key + ".";
    for (size_t p = list.find(wanted); p != std::string::npos; p = list.find(wanted, p + 1))
        if (p == 0 || list[p - 1] == ',')
            return p;
    return std::string::npos;
}

// The offset of "name," as an entry of a comma list, or npos.
size_t find_entry(const std::string &list, const std::string &entry) {
    for (size_t p = list.find(entry); p != std::string::npos; p = list.find(entry, p + 1))
        if (p == 0 || list[p - 1] == ',')
            return p;
    return std::string::npos;
}

// Every "key.s," entry of the list whose key is not key gets state 0.
void release_others(std::string &list, const std::string &key) {
    size_t start = 0;
    while (start < list.size()) {
        size_t comma = list.find(',', start);
        size_t end = comma == std::string::npos ? list.size() : comma;
        size_t dot = list.rfind('.', end);
        if (dot != std::string::npos && dot >= start && dot + 1 < end &&
            list.compare(start, dot - start, key) != 0)
            list[dot + 1] = '0';
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
}

// ---- All delegations ----

void all_page(QEM_PORT *lp, ITEM_TREE_NODE *profile, int b, BOOL press, int steps, int btn_add) {
    QEM_CD_PAGE *cd = qem_cd_build(lp);
    if (!cd)
        return;
    int btn_attr = lp->buttons_per_port - cd->attribute_count;
    int btn_clear = btn_attr - 1;
    int del_btns = btn_clear - btn_add - 1;
    int places[MAX_CD];
    int end =
        qem_cd_places(cd->entries, cd->count, cd->groups, del_btns > 0 ? del_btns : 1, places);
    if (b < 0) {
        page_by(lp, &lp->cd_pos, steps, del_btns, end);
        return;
    }
    if (b >= btn_attr && b > btn_add) {
        if (!qem_active_edge(lp, 1))
            return;
        const ITEM_TREE_NODE *attribute = cd->attributes[b - btn_attr];
        char value[VARLENGTH + 1];
        MEMIDX var = attribute_own_variable(attribute, value, sizeof value);
        if (var == NULL_MEMIDX)
            return;
        int s = atoi(value);
        int n = countTreeItem(attribute->child);
        if (s >= 0 && s < n)
            s = (s + 1) % n;
        else
            s = s ? 0 : 1;
        MySnprintf(value, sizeof value, "%d", s);
        set_variable_qem(var, value);
        update_all(lp);
        return;
    }
    if (b == btn_clear && btn_clear > btn_add) {
        if (!qem_active_edge(lp, 0))
            return;
        // Only the keys not delegated ("0") go; each entry's variable is read afresh, as
        // several entries may share one.
        for (int i = 0; i < cd->count; i++) {
            const CD_INFO &e = cd->entries[i];
            if (!e.source_item[0])
                continue;
            char value[VARLENGTH + 1] = "";
            get_variable_by_index(e.var_index, value, sizeof value);
            std::string list = value;
            std::string key = e.source_item;
            size_t at = find_entry(list, key);
            if (at == std::string::npos)
                continue;
            list.erase(at, key.size());
            set_variable_qem(e.var_index, list.c_str());
        }
        update_all(lp);
        return;
    }
    if (b <= btn_add || b >= btn_clear)
        return;
    int place = lp->cd_pos + b - btn_add - 1;
    int i = 0;
    while (i < cd->count && places[i] != place)
        i++;
    if (i >= cd->count)
        return;
    const CD_INFO &e = cd->entries[i];
    const ITEM_TREE_NODE *cam = e.node;
    const ITEM_TREE_NODE *active = nullptr;
    char attribute_value[VARLENGTH + 1] = "";
    for (int a = 0; a < cd->attribute_count && !active; a++) {
        char value[VARLENGTH + 1];
        attribute_own_variable(cd->attributes[a], value, sizeof value);
        if (atoi(value) != 0) {
            active = cd->attributes[a];
            MySnprintf(attribute_value, sizeof attribute_value, "%s", value);
        }
    }
    if (active) {
        // Momentary: the camera's attribute holds the attribute's value while the button is
        // held and 0 once it is let go.
        for (const ITEM_TREE_NODE *c = cam->child ? cam->child->child : nullptr; c;
             c = c->sibling) {
            if (strcmp(c->name, active->name) != 0)
                continue;
            MEMIDX var = camera_attribute_variable(c, cam->name);
            if (var != NULL_MEMIDX)
                set_variable_qem(var, press ? attribute_value : "0");
        }
        update_all(lp);
        return;
    }
    if (!qem_active_edge(lp, 1))
        return;
    char state = entry_state(e) == '0' ? '1' : '0';
    set_entry_state(e, state);
    if (state == '1' && !(camera_enable(lp, profile, cam) & OF_MULTISOURCE))
        for (int j = 0; j < cd->count; j++)
            if (j != i && cd->entries[j].var_index == e.var_index)
                set_entry_state(cd->entries[j], '0');
    lp->group_position = i;
    qem_timer_start(lp, lp->group_timer, QEM_GROUP_PERIOD);
    qem_shortest(lp, QEM_GROUP_PERIOD);
    update_all(lp);
}

// ---- Camera destinations ----

void camera_press(QEM_PORT *lp, const OPTION &page, ITEM_TREE_NODE *d) {
    OPTION o = page;
    propagate_option(&o, d);
    char value[VARLENGTH + 1];
    MEMIDX var = qem_item_variable(d, o.destinations, value, sizeof value);
    if (var == NULL_MEMIDX)
        return;
    char key_text[QEM_NAME_SIZE + 1];
    getVariableNameIndirect(d->child->name, key_text, sizeof key_text);
    std::string key = key_text, list = value;
    char state = '1';
    size_t at = std::string::npos;
    if (list.empty()) {
        list = key + ".1,";
        at = 0;
    } else if ((at = find_key(list, key)) != std::string::npos &&
               at + key.size() + 1 < list.size()) {
        char &s = list[at + key.size() + 1];
        s = state = s == '1' ? '0' : '1';
    } else if (list.size() + key.size() + 3 <= VARLENGTH - 1) {
        at = list.size();
        list += key + ".1,";
    } else {
        return;
    }
    OPTION co = o;
    propagate_option(&co, d->child);
    if (state == '1' && !(co.enable & OF_MULTISOURCE))
        release_others(list, key);
    set_variable_qem(var, list.c_str());
    // The group follows this entry once the presses stop.
    QEM_CD_PAGE *cd = qem_cd_build(lp);
    for (int i = 0; cd && i < cd->count; i++)
        if (cd->entries[i].var_index == var && cd->entries[i].val_pos == at) {
            lp->group_position = i;
            qem_timer_start(lp, lp->group_timer, QEM_GROUP_PERIOD);
            qem_shortest(lp, QEM_GROUP_PERIOD);
            break;
        }
    update_all(lp);
}

// The knob while a camera with more than two values is held: the variable steps through the
// values' names, clamped at both ends.
void step_camera_value(QEM_PORT *lp, const OPTION &page, ITEM_TREE_NODE *d, int steps) {
    OPTION o = page;
    propagate_option(&o, d);
    char value[VARLENGTH + 1];
    MEMIDX var = qem_item_variable(d, o.destinations, value, sizeof value);
    if (var == NULL_MEMIDX)
        return;
    int m = countTreeItem(d->child);
    int now = m, i = 0;
    for (const ITEM_TREE_NODE *c = d->child; c; c = c->sibling, i++) {
        char name[QEM_NAME_SIZE + 1];
        getVariableNameIndirect(c->name, name, sizeof name);
        if (strcmp(name, value) == 0) {
            now = i;
            break;
        }
    }
    int next = now + steps;
    next = next < 0 ? 0 : next > m - 1 ? m - 1 : next;
    char name[QEM_NAME_SIZE + 1];
    getVariableNameIndirect(findTreeItemByPosition(d->child, next)->name, name, sizeof name);
    set_variable_qem(var, name);
    lp->cancel_timer.ms = 0; // the release after turning does nothing
    lp->qem_update_page = 2;
    update_all(lp);
}

void spec_page(QEM_PORT *lp, ITEM_TREE_NODE *profile, const OPTION &page, int b, int steps,
               int btn_add) {
    int first = btn_add + 1;
    int wdw = lp->buttons_per_port - first;
    if (b < 0) {
        int held = lp->button_down;
        ITEM_TREE_NODE *d =
            held >= first ? item_at(profile->child, lp->assigned_pos + held - first) : nullptr;
        if (d && countTreeItem(d->child) > 2) {
            lp->focus_pos = held;
            step_camera_value(lp, page, d, steps);
            return;
        }
        page_by(lp, &lp->assigned_pos, steps, wdw, positions(profile->child));
        return;
    }
    if (b < first)
        return;
    ITEM_TREE_NODE *d = item_at(profile->child, lp->assigned_pos + b - first);
    if (!d)
        return;
    int m = countTreeItem(d->child);
    if (m == 1) {
        if (qem_active_edge(lp, 1))
            camera_press(lp, page, d);
        return;
    }
    if (m == 0 || !qem_active_edge(lp, 0))
        return;
    OPTION o = page;
    propagate_option(&o, d);
    char value[VARLENGTH + 1];
    MySnprintf(cstr(lp->assigned_current), sizeof lp->assigned_current, "%s", d->name);
    lp->vc.assign_index = qem_item_variable(d, o.destinations, value, sizeof value);
    lp->rc.list_pos = 0;
    lp->focus_pos = b;
    qem_page_change(lp, PS_CD_VALLIST, TRUE);
}

void delegation_page(QEM_PORT *lp, int vbutton, BOOL press, int steps) {
    ITEM_TREE_NODE *profile = current_profile(lp);
    if (!profile)
        return;
    OPTION page = profile_options(lp, profile);
    int first = qem_page_first(lp);
    int btn_back = profile_back(lp, page) ? first : -1;
    int btn_add = btn_back >= 0 ? first + 1 : first;
    int b = vbutton >= 0 ? first + vbutton : -1;
    if (b >= 0 && b == btn_back) {
        if (qem_active_edge(lp, 0)) {
            lp->focus_pos = b;
            qem_go_back(lp, PS_PF);
        }
        return;
    }
    if (lp->panel_state == PS_CD_SENSE) {
        QEM_CD_PAGE *cd = qem_cd_build(lp);
        lp->panel_state = cd && cd->count ? PS_CD_ALL : PS_CD_SPEC;
    }
    if (b >= 0 && b == btn_add) {
        if (qem_active_edge(lp, 0)) {
            lp->focus_pos = b;
            qem_page_change(lp, lp->panel_state == PS_CD_SPEC ? PS_CD_ALL : PS_CD_SPEC, FALSE);
        }
        return;
    }
    if (lp->panel_state == PS_CD_ALL)
        all_page(lp, profile, b, press, steps, btn_add);
    else
        spec_page(lp, profile, page, b, steps, btn_add);
}

// ---- Value lists ----

// Whether a destination of the profile opens a value list of its own.
BOOL has_value_list(int state, const ITEM_TREE_NODE *d) {
    int m = countTreeItem(d->child);
    return state == PS_CD_VALLIST ? m >= 2 : m >= 3;
}

void value_list_page(QEM_PORT *lp, int vbutton, int steps) {
    ITEM_TREE_NODE *profile = current_profile(lp);
    OPTION page{};
    ITEM_TREE_NODE *base = getBaseItem(lp, &page);
    if (!profile || !base)
        return;
    BOOL cd = lp->panel_state == PS_CD_VALLIST;
    int first = qem_page_first(lp);
    BOOL back = countTreeItem(profile->child) > 1 || (page.enable & OF_EDIT);
    int btn_back = back ? first : -1;
    int values = back ? first + 1 : first;
    int wdw = lp->buttons_per_port - values;
    int b = vbutton >= 0 ? first + vbutton : -1;
    if (b < 0) {
        if (btn_back >= 0 && lp->button_down == btn_back) {
            // Back held: the list moves to the neighbouring destination with values.
            int pos = findTreeItemPositionByName(profile->child, cstr(lp->assigned_current));
            int step = steps > 0 ? 1 : -1;
            for (int p = pos + step; steps && pos >= 0 && p >= 0; p += step) {
                ITEM_TREE_NODE *next = findTreeItemByPosition(profile->child, p);
                if (!next)
                    break;
                if (!has_value_list(lp->panel_state, next))
                    continue;
                OPTION o = profile_options(lp, profile);
                propagate_option(&o, next);
                char value[VARLENGTH + 1];
                MySnprintf(cstr(lp->assigned_current), sizeof lp->assigned_current, "%s",
                           next->name);
                lp->assigned_pos = positionTreeItem(profile->child, p);
                lp->vc.assign_index =
                    qem_item_variable(next, cd ? o.destinations : nullptr, value, sizeof value);
                lp->rc.list_pos = 0;
                lp->cancel_timer.ms = 0;
                lp->qem_update_page = 2;
                save_state(lp);
                update_all(lp);
                break;
            }
            return;
        }
        page_by(lp, &lp->rc.list_pos, steps, wdw, countTreeItem(base->child));
        return;
    }
    if (b == btn_back) {
        if (qem_active_edge(lp, 0)) {
            lp->focus_pos = b;
            qem_go_back(lp, cd ? PS_CD_SPEC : PS_RC_DST);
        }
        return;
    }
    ITEM_TREE_NODE *c = findTreeItemByPosition(base->child, lp->rc.list_pos + b - values);
    if (b < values || !c || !qem_active_edge(lp, 1))
        return;
    char value[VARLENGTH + 1];
    MEMIDX var = qem_item_variable(base, cd ? page.destinations : nullptr, value, sizeof value);
    if (var == NULL_MEMIDX)
        return;
    OPTION co = page;
    propagate_option(&co, c);
    if (!(co.enable & OF_MULTISOURCE)) {
        set_variable_qem(var, c->name);
        update_all(lp);
        return;
    }
    std::string list = value, entry = std::string(c->name) + ",";
    size_t at = find_entry(list, entry);
    if (at != std::string::npos) {
        if (list == entry)
            return; // the last value of a list stays
        list.erase(at, entry.size());
    } else if (list.size() + entry.size() <= VARLENGTH - 1) {
        list += entry;
    } else {
        return;
    }
    set_variable_qem(var, list.c_str());
    update_all(lp);
}

// ---- System status ----

// The k-th item of the level's group as the display numbers them, or null.
ITEM_TREE_NODE *group_item(ITEM_TREE_NODE *node, int k, int *count) {
    ITEM_TREE_NODE *found = nullptr;
    int n = 0;
    int g = node ? node->number : 0;
    for (ITEM_TREE_NODE *item = node; item && item->number >= g; item = item->sibling) {
        if (item->number > g || !qem_has_status_entry(item))
            continue;
        if (n++ == k)
            found = item;
    }
    if (count)
        *count = n;
    return found;
}

} // namespace

void qem_deleg_event(QEM_PORT *lp, int vbutton, BOOL press, int steps) {
    if (!lp->panel_root_node)
        return;
    if (lp->panel_state == PS_VC_VALLIST || lp->panel_state == PS_CD_VALLIST)
        value_list_page(lp, vbutton, steps);
    else
        delegation_page(lp, vbutton, press, steps);
}

void qem_system_event(QEM_PORT *lp, int vbutton, BOOL, int steps) {
    ITEM_TREE_NODE *profile = lp->panel_root_node ? current_profile(lp) : nullptr;
    if (!profile)
        return;
    OPTION page = profile_options(lp, profile);
    int level = lp->rc.search_level;
    QEM_SEARCH &at = lp->rc.search[level - 1];
    int first = qem_page_first(lp);
    int btn_back = profile_back(lp, page) ? first : -1;
    int items = btn_back >= 0 ? first + 1 : first;
    int wdw = lp->buttons_per_port - 2 - items;
    int b = vbutton >= 0 ? first + vbutton : -1;
    if (b < 0) {
        if (steps == 0)
            return;
        at.entry_pos = at.entry_pos + steps < 0 ? 0 : at.entry_pos + steps;
        update_all(lp);
        return;
    }
    if (b == btn_back) {
        if (!qem_active_edge(lp, 0))
            return;
        if (level > 1) {
            lp->rc.search_level--;
            lp->qem_update_page = 2;
            update_all(lp);
        } else {
            lp->focus_pos = b;
            qem_go_back(lp, PS_PF);
        }
        return;
    }
    if (wdw <= 0)
        return;
    if (b >= lp->buttons_per_port - 2) {
        if (!qem_active_edge(lp, 1))
            return;
        int count = 0;
        group_item(at.node, -1, &count);
        BOOL forward = b == lp->buttons_per_port - 1;
        int last = count > 0 ? (count - 1) / wdw * wdw : 0;
        int p = at.pos + (forward ? wdw : -wdw);
        at.pos = p > last ? last : p < 0 ? 0 : p;
        lp->focus_pos = forward ? 0 : HELD_FOCUS_BACK;
        lp->qem_update_page = 2;
        update_all(lp);
        return;
    }
    if (b < items)
        return;
    ITEM_TREE_NODE *item = group_item(at.node, at.pos + b - items, nullptr);
    if (!item)
        return;
    if (item->sibling && item->sibling->number > item->number && level < QEM_SEARCH_LEVELS) {
        if (!qem_active_edge(lp, 0))
            return;
        QEM_SEARCH &next = lp->rc.search[level];
        memset(&next, 0, sizeof next);
        next.node = item->sibling;
        lp->rc.search_level++;
        lp->qem_update_page = 2;
        lp->focus_pos = b;
        update_all(lp);
        return;
    }
    if (!qem_active_edge(lp, 1))
        return;
    item->flags = static_cast<BYTE>((item->flags ^ NF_SUPP) & ~NF_PAST);
    update_all(lp);
}

void qem_cd_group_check(QEM_PORT *lp) {
    ITEM_TREE_NODE *profile = current_profile(lp);
    QEM_CD_PAGE *cd = profile ? qem_cd_build(lp) : nullptr;
    int gp = lp->group_position;
    if (!cd || gp < 0 || gp >= cd->count)
        return;
    const CD_INFO &ref = cd->entries[gp];
    char state = entry_state(ref);
    if (!state)
        return;
    for (int i = 0; i < cd->count; i++) {
        const CD_INFO &e = cd->entries[i];
        if (e.group != ref.group)
            continue;
        if (i != gp && entry_state(e) != state)
            set_entry_state(e, state);
        if (state != '1' || (camera_enable(lp, profile, e.node) & OF_MULTISOURCE))
            continue;
        for (int j = 0; j < cd->count; j++)
            if (cd->entries[j].var_index == e.var_index && cd->entries[j].group != ref.group)
                set_entry_state(cd->entries[j], '0');
    }
    update_all(lp);
}

void qemdeleg_bind() {
    qem_screens.delegation = qem_display_delegation;
    qem_screens.system = qem_display_system;
    qem_hooks.group_check = qem_cd_group_check;
    qem_hooks.before_pass = qem_system_snapshot;
}
