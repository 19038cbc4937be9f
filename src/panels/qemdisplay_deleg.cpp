// The camera delegation pages and the value lists as the display pass draws them: the count and
// clear buttons, the delegation entries with their attributes, the camera destinations with
// their current value, the attribute buttons, and the values of a variable with the ones it
// holds lit. What the pages show is read from the named variables on every pass.
#include <cstdlib>
#include <cstring>

#include "panels/qemdeleg.h"
#include "tally/tally.h"
#include "util/snprintf.h"
#include "var/named.h"

namespace {

constexpr int HELD_FADE = 20;

int page_first_of[MAX_QEM_PORT];

const char *cstr(const BYTE *s) {
    return reinterpret_cast<const char *>(s);
}

int next_position(const ITEM_TREE_NODE *n, int previous) {
    if (n->option && n->option->position)
        return n->option->position - 1;
    return previous + 1;
}

int align(int pos, int wdw) {
    if (wdw <= 0 || pos < 0)
        return 0;
    return pos / wdw * wdw;
}

int wave_start(const QEM_PORT *lp, int first_list_button, int b) {
    if (!lp->qem_update_page || lp->button_down >= first_list_button)
        return 0;
    int focus = lp->focus_pos < 0 ? 0 : lp->focus_pos;
    int i = (b % 16) + 16 - (focus % 16);
    return i >= 0 && i < 32 ? lp->button_ballistic[i] : 0;
}

void follow(const QEM_PORT *lp, MEMIDX var) {
    if (var != NULL_MEMIDX)
        tally_queue_object_insert(1, var, TIOBJ_VAR, lp->port, TOOBJ_QEM);
}

// A colour already less one (a plain colour or a user colour reference).
DWORD entry_color(const QEM_PORT *lp, DWORD c, DWORD d) {
    return qem_option_color(lp, c + 1, d);
}

// The duration of a button that shows a press while the hold window runs.
int hold_duration(const QEM_PORT *lp, int b) {
    return lp->button_down == b && lp->cancel_timer.ms > 0 ? HELD_FADE : lp->fade_medium;
}

// Whether the value names the entry: "name,", at the start of the list or after a comma
// (multi), or the whole value.
BOOL holds_entry(const char *value, const char *entry) {
    size_t n = strlen(entry);
    for (const char *p = value; n && (p = strstr(p, entry)) != nullptr; p++)
        if (p == value || p[-1] == ',')
            return TRUE;
    return FALSE;
}

BOOL value_active(const char *value, const char *name, WORD enable, BOOL single) {
    char entry[QEM_NAME_SIZE + 4];
    if (single) {
        MySnprintf(entry, sizeof entry, "%s.1,", name);
        return holds_entry(value, entry);
    }
    if (enable & OF_MULTISOURCE) {
        MySnprintf(entry, sizeof entry, "%s,", name);
        return holds_entry(value, entry);
    }
    return strcmp(value, name) == 0;
}

ITEM_TREE_NODE *current_profile(const QEM_PORT *lp) {
    ITEM_TREE_NODE *pn = lp->panel_root_node;
    return pn ? findTreeItemByName(pn->child, cstr(lp->profile_current)) : nullptr;
}

void delegation_back(QEM_PORT *lp, QEM_PASS *pass, const ITEM_TREE_NODE *profile, const OPTION &o) {
    BOOL back = countTreeItem(lp->panel_root_node->child) > 1 || (o.enable & OF_EDIT);
    if ((o.enable & OF_BACKHIDE) && lp->backhide_timer.ms <= 0)
        back = FALSE;
    if (!back || pass->first_free >= lp->buttons_per_port)
        return;
    int b = pass->first_free++;
    BOOL h = lp->button_down == b;
    setButtonText(lp, b, 8, 32, o.font, 0, profile->name);
    setButton(lp, b, 0, 8, 7, 2, "\x80 BACK", qem_color(lp, h ? BCI_BACK_HIGH : BCI_BACK_LOW), 0,
              hold_duration(lp, b));
    pass->button_filter[b] = 1;
}

// The variable of an attribute choice of a camera: "<prefix><camera>.<attribute>".
MEMIDX attribute_variable(const ITEM_TREE_NODE *child, const char *camera, char *value,
                          size_t size) {
    char prefix[27] = "", name[80];
    getVariableNameIndirect(child->option ? child->option->destinations : "", prefix,
                            sizeof prefix);
    MySnprintf(name, sizeof name, "%s%s.%s", prefix, camera, child->name);
    MEMIDX var = NULL_MEMIDX;
    value[0] = 0;
    if (get_variable_index(NULL_HASH_HDL, VARTYPE_PUBLIC, name, &var) == RETVAL_FAIL)
        return NULL_MEMIDX;
    if (var != NULL_MEMIDX)
        get_variable_by_index(var, value, static_cast<WORD>(size));
    return var;
}

void count_text(char *text, size_t size, int ad, int total) {
    if (ad == 0 || total == 0)
        MySnprintf(text, size, "-");
    else if (ad >= total)
        MySnprintf(text, size, "\x03\x04 %d \x03\x01", ad);
    else
        MySnprintf(text, size, "%d/%d", ad, total);
}

void all_delegations(QEM_PORT *lp, QEM_PASS *pass, const OPTION &o, QEM_CD_PAGE &cd, int btn_add,
                     int btn_clear, int btn_attr) {
    int del_btns = btn_clear - btn_add - 1;
    int first = btn_add + 1;
    int places[MAX_CD];
    int end = qem_cd_places(cd.entries, cd.count, cd.groups, del_btns > 0 ? del_btns : 1, places);
    char text[VARLENGTH + 1];
    for (int i = 0; i < cd.count && del_btns > 0; i++) {
        const CD_INFO &e = cd.entries[i];
        if (places[i] < lp->cd_pos || places[i] >= lp->cd_pos + del_btns) {
            pass->rotary_filter[1] = 1;
            continue;
        }
        int b = first + places[i] - lp->cd_pos;
        const ITEM_TREE_NODE *cam = e.node;
        const ITEM_TREE_NODE *child = cam->child;
        char attr[200] = "";
        size_t used = 0;
        for (int a = 0; a < cd.attribute_count; a++)
            for (const ITEM_TREE_NODE *c = child ? child->child : nullptr; c; c = c->sibling) {
                if (strcmp(c->name, cd.attributes[a]->name) != 0)
                    continue;
                char value[VARLENGTH + 1];
                MEMIDX v = attribute_variable(c, cam->name, value, sizeof value);
                follow(lp, v);
                if (atoi(value) != 0) {
                    int n =
                        MySnprintf(attr + used, sizeof attr - used, "\x04\x04\x03\x05%s", c->name);
                    if (n > 0 && used + n < sizeof attr)
                        used += n;
                    break;
                }
            }
        if (attr[0])
            setButtonText(lp, b, 25, 32, e.font, 0, attr);
        char value[VARLENGTH + 1] = "";
        get_variable_by_index(e.var_index, value, sizeof value);
        follow(lp, e.var_index);
        size_t len = strlen(value);
        size_t from = e.val_pos < len ? e.val_pos : len;
        size_t take = e.val_len < len - from ? e.val_len : len - from;
        MySnprintf(text, sizeof text, "%.*s", static_cast<int>(take), value + from);
        setButtonText(lp, b, 14, attr[0] ? 25 : 32, e.font, attr[0] ? 2 : 0, text);
        setButtonBox(lp, b, 0, 13, 64, 14, FALSE);
        OPTION top = o;
        propagate_option(&top, cam);
        propagate_option(&top, child);
        getValueIndirect(lp->port, top.sources, cam->name, text, 512);
        int start = wave_start(lp, BUTTONS_PER_PORT_MAX, b); // whether or not a button is held
        setButton(lp, b, 0, 13, top.font, 2, text,
                  entry_color(lp, e.color, qem_color(lp, BCI_DSTCD_LOW)), start, HELD_FADE);
        pass->button_filter[b] = 1;
    }
    setPage(lp, end, lp->cd_pos, del_btns);

    BOOL h = lp->button_down == btn_add;
    count_text(text, sizeof text, cd.active, cd.count);
    setButtonText(lp, btn_add, 0, 16, 8, 0, text);
    setButton(lp, btn_add, 16, 32, 8, 1, "ADD NEW", qem_color(lp, h ? BCI_ATTR_HIGH : BCI_ATTR_LOW),
              0, hold_duration(lp, btn_add));
    pass->button_filter[btn_add] = 1;

    if (btn_clear > btn_add && btn_clear < lp->buttons_per_port) {
        int unused = cd.count - cd.active > 0 ? cd.count - cd.active : 0;
        MySnprintf(text, sizeof text, "%d", unused);
        setButtonText(lp, btn_clear, 24, 32, 7, 0, text);
        h = lp->button_down == btn_clear;
        DWORD c =
            unused == 0 ? qem_color(lp, BCI_DIM) : qem_color(lp, h ? BCI_ATTR_HIGH : BCI_ATTR_LOW);
        setButton(lp, btn_clear, 0, 24, 0, 0, "CLEAR UNUSED", c, 0, hold_duration(lp, btn_clear));
        pass->button_filter[btn_clear] = 1;
    }

    for (int a = 0; a < cd.attribute_count; a++) {
        int b = btn_attr + a;
        if (b <= btn_add || b >= lp->buttons_per_port)
            continue;
        const ITEM_TREE_NODE *attribute = cd.attributes[a];
        char prefix[27] = "", name[64], value[VARLENGTH + 1] = "";
        getVariableNameIndirect(attribute->option ? attribute->option->destinations : "", prefix,
                                sizeof prefix);
        MySnprintf(name, sizeof name, "%s%s", prefix, attribute->name);
        MEMIDX v = NULL_MEMIDX;
        if (get_variable_index(NULL_HASH_HDL, VARTYPE_PUBLIC, name, &v) != RETVAL_FAIL &&
            v != NULL_MEMIDX)
            get_variable_by_index(v, value, sizeof value);
        follow(lp, v);
        int s = atoi(value);
        ITEM_TREE_NODE *choice = s >= 0 ? findTreeItemByPosition(attribute->child, s) : nullptr;
        DWORD c = 0;
        if (choice && choice->option && choice->option->color)
            c = choice->option->color;
        else if (s != 0)
            c = attribute->option ? attribute->option->color : 0;
        DWORD low = qem_color(lp, BCI_ATTR_LOW);
        DWORD shown = c ? qem_option_color(lp, c, low) : s == 0 ? qem_color(lp, BCI_DIM) : low;
        h = lp->button_down == b;
        if (choice) {
            setButtonText(lp, b, 16, 32, 0, 0, choice->name);
            setButton(lp, b, 0, 16, 0, 0, attribute->name, shown, 0,
                      h ? HELD_FADE : lp->fade_medium);
        } else {
            setButton(lp, b, 0, 32, 0, 0, attribute->name, shown, 0,
                      h ? HELD_FADE : lp->fade_medium);
        }
        pass->button_filter[b] = 1;
    }
}

void camera_destinations(QEM_PORT *lp, QEM_PASS *pass, const OPTION &page, ITEM_TREE_NODE *profile,
                         QEM_CD_PAGE &cd, int btn_add) {
    char text[VARLENGTH + 1];
    BOOL h = lp->button_down == btn_add;
    count_text(text, sizeof text, cd.active, cd.count);
    setButtonText(lp, btn_add, 0, 16, 8, 0, text);
    setButton(lp, btn_add, 16, 32, 8, 1, "SHOW ALL",
              qem_color(lp, h ? BCI_ATTR_HIGH : BCI_ATTR_LOW), 0, hold_duration(lp, btn_add));
    pass->button_filter[btn_add] = 1;

    int first = btn_add + 1;
    int wdw = lp->buttons_per_port - first;
    if (wdw <= 0)
        return;
    int last = -1;
    for (const ITEM_TREE_NODE *d = profile->child; d; d = d->sibling)
        last = next_position(d, last);
    setPage(lp, last + 1, lp->assigned_pos, wdw);
    int position = -1;
    for (ITEM_TREE_NODE *d = profile->child; d; d = d->sibling) {
        position = next_position(d, position);
        if (position < lp->assigned_pos) {
            pass->rotary_filter[1] = 1;
            continue;
        }
        int place = position - lp->assigned_pos;
        if (place >= wdw) {
            pass->rotary_filter[1] = 1;
            break;
        }
        int b = first + place;
        OPTION o = page;
        propagate_option(&o, d);
        int m = countTreeItem(d->child);
        BOOL held = lp->button_down == b;
        if (m > 2 && held)
            pass->rotary_filter[1] = 1;
        char value[VARLENGTH + 1];
        MEMIDX var = qem_item_variable(d, o.destinations, value, sizeof value);
        follow(lp, var);
        DWORD color =
            qem_option_color(lp, d->option ? d->option->color : 0, qem_color(lp, BCI_DSTCD_LOW));
        DWORD high = qem_option_color(lp, d->option ? d->option->color_high : 0,
                                      qem_color(lp, BCI_DSTCD_HIGH));
        int font = o.font;
        char shown[QEM_NAME_SIZE] = "";
        for (ITEM_TREE_NODE *c = d->child; c; c = c->sibling) {
            OPTION co = o;
            propagate_option(&co, c);
            char vname[QEM_NAME_SIZE + 1];
            getVariableNameIndirect(c->name, vname, sizeof vname);
            BOOL active = value_active(value, vname, co.enable, m == 1);
            if (active) {
                font = co.font;
                if (c->option && c->option->color) {
                    color = qem_option_color(lp, c->option->color, color);
                    high = qem_option_color(lp, c->option->color_high, high);
                }
            }
            if (active || m == 1)
                MySnprintf(shown, sizeof shown, "%s", vname);
        }
        if (!shown[0] && m > 1 && var != NULL_MEMIDX) {
            OPTION co = o;
            propagate_option(&co, d->child);
            if (!(co.enable & OF_MULTISOURCE)) {
                getVariableNameIndirect(d->child->name, shown, sizeof shown);
                font = co.font;
                if (d->child->option && d->child->option->color) {
                    color = qem_option_color(lp, d->child->option->color, color);
                    high = qem_option_color(lp, d->child->option->color_high, high);
                }
                set_variable_qem(var, shown);
            }
        }
        setButtonBox(lp, b, 0, 13, 64, 14, FALSE);
        setButtonText(lp, b, 14, 32, font, 1, shown);
        setButton(lp, b, 0, 13, o.font, 2, d->name, m > 2 && held ? high : color,
                  wave_start(lp, first, b), HELD_FADE);
        pass->button_filter[b] = 1;
    }
}

void delegation_pages(QEM_PORT *lp, QEM_PASS *pass) {
    ITEM_TREE_NODE *profile = current_profile(lp);
    if (!profile)
        return;
    OPTION o{};
    propagate_option(&o, nullptr);
    propagate_option(&o, lp->panel_root_node);
    propagate_option(&o, profile);
    delegation_back(lp, pass, profile, o);
    if (pass->first_free >= lp->buttons_per_port)
        return;
    int btn_add = pass->first_free++;
    int wdw = lp->buttons_per_port - pass->first_free;
    lp->assigned_pos = align(lp->assigned_pos, wdw);
    QEM_CD_PAGE *built = qem_cd_build(lp);
    if (!built)
        return;
    QEM_CD_PAGE &page = *built;
    if (lp->panel_state == PS_CD_SENSE)
        lp->panel_state = page.count ? PS_CD_ALL : PS_CD_SPEC;
    if (lp->panel_state == PS_CD_ALL) {
        int btn_attr = lp->buttons_per_port - page.attribute_count;
        all_delegations(lp, pass, o, page, btn_add, btn_attr - 1, btn_attr);
    } else {
        camera_destinations(lp, pass, o, profile, page, btn_add);
    }
}

void value_list(QEM_PORT *lp, QEM_PASS *pass) {
    OPTION page{};
    ITEM_TREE_NODE *base = getBaseItem(lp, &page);
    ITEM_TREE_NODE *profile = current_profile(lp);
    if (!base || !profile)
        return;
    int back = -1;
    if ((countTreeItem(profile->child) > 1 || (page.enable & OF_EDIT)) &&
        pass->first_free < lp->buttons_per_port)
        back = pass->first_free++;
    int first = pass->first_free;
    int wdw = lp->buttons_per_port - first;
    DWORD page_color =
        qem_option_color(lp, base->option ? base->option->color : 0, qem_color(lp, BCI_DSTASN_LOW));
    char value[VARLENGTH + 1];
    MEMIDX var = qem_item_variable(
        base, lp->panel_state == PS_CD_VALLIST ? page.destinations : nullptr, value, sizeof value);
    lp->vc.assign_index = var;
    follow(lp, var);
    int n = countTreeItem(base->child);
    lp->rc.list_pos = align(lp->rc.list_pos, wdw);
    if (wdw > 0)
        setPage(lp, n, lp->rc.list_pos, wdw);
    BOOL any_held = lp->button_down >= first;
    char active_names[VARLENGTH + 1] = "";
    size_t used = 0;
    int i = 0;
    for (ITEM_TREE_NODE *c = base->child; c; c = c->sibling, i++) {
        OPTION co = page;
        propagate_option(&co, c);
        BOOL active = value_active(value, c->name, co.enable, FALSE);
        if (active) {
            int k = MySnprintf(active_names + used, sizeof active_names - used, "%s%s",
                               used ? " " : "", c->name);
            if (k > 0 && used + k < sizeof active_names)
                used += k;
        }
        if (i < lp->rc.list_pos || i >= lp->rc.list_pos + wdw)
            continue;
        int b = first + i - lp->rc.list_pos;
        DWORD color = active ? qem_color(lp, BCI_SRCACTIVE)
                             : qem_option_color(lp, c->option ? c->option->color : 0, page_color);
        setButton(lp, b, 0, 32, co.font, 0, c->name, color, wave_start(lp, first, b),
                  any_held ? HELD_FADE : lp->fade_medium);
        pass->button_filter[b] = 1;
    }
    if (back >= 0) {
        BOOL h = lp->button_down == back && lp->cancel_timer.ms > 0;
        setButtonText(lp, back, 16, 32, 0, 0, active_names);
        setButtonText(lp, back, 8, 16, 0, 2, base->name);
        setButton(lp, back, 0, 8, 7, 2, "\x80 BACK",
                  qem_color(lp, h ? BCI_BACK_HIGH : BCI_BACK_LOW), 0,
                  h ? HELD_FADE : lp->fade_medium);
        pass->button_filter[back] = 1;
    }
    pass->rotary_filter[1] = 1;
}

} // namespace

int qem_page_first(const QEM_PORT *lp) {
    return page_first_of[lp->port % MAX_QEM_PORT];
}

void qem_set_page_first(const QEM_PORT *lp, int first) {
    page_first_of[lp->port % MAX_QEM_PORT] = first;
}

int qem_cd_places(const CD_INFO *entries, int count, const int *group_counts, int del_btns,
                  int *places) {
    int place = 0;
    for (int i = 0; i < count; i++) {
        BOOL starts_group = i > 0 && entries[i].group != entries[i - 1].group;
        if (starts_group && del_btns > 0 && place % del_btns != 0) {
            DWORD g = entries[i].group;
            int size = g < MAX_CD && group_counts ? group_counts[g] : 1;
            int room = del_btns - place % del_btns;
            if (size > room)
                place += room;
        }
        places[i] = place++;
    }
    return place;
}

QEM_CD_PAGE *qem_cd_build(QEM_PORT *lp) {
    static QEM_CD_PAGE pages[MAX_QEM_PORT];
    QEM_CD_PAGE *page = &pages[lp->port % MAX_QEM_PORT];
    page->count = page->active = page->attribute_count = 0;
    ITEM_TREE_NODE *profile = current_profile(lp);
    if (!profile)
        return nullptr;
    OPTION o{};
    propagate_option(&o, nullptr);
    propagate_option(&o, lp->panel_root_node);
    propagate_option(&o, profile);
    page->count = MAX_CD;
    page->attribute_count = MAX_CD_ATTRIBUTES;
    memset(page->groups, 0, sizeof page->groups);
    manageCDItems(&o, profile->child, page->entries, &page->count, &page->active, page->attributes,
                  &page->attribute_count, page->groups, qem_color(lp, BCI_DSTCD_LOW),
                  qem_color(lp, BCI_DSTCD_HIGH));
    return page;
}

MEMIDX qem_item_variable(const ITEM_TREE_NODE *item, const char *destinations, char *value,
                         size_t size) {
    char prefix[27] = "", name[64];
    if (!destinations)
        destinations = item->option ? item->option->destinations : "";
    getVariableNameIndirect(destinations, prefix, sizeof prefix);
    MySnprintf(name, sizeof name, "%s%s", prefix, item->name);
    MEMIDX var = NULL_MEMIDX;
    value[0] = 0;
    if (get_variable_index(NULL_HASH_HDL, VARTYPE_PUBLIC, name, &var) == RETVAL_FAIL)
        return NULL_MEMIDX;
    if (var != NULL_MEMIDX)
        get_variable_by_index(var, value, static_cast<WORD>(size));
    return var;
}

void qem_display_delegation(QEM_PORT *lp, QEM_PASS *pass) {
    qem_set_page_first(lp, pass->first_free);
    if (!lp->panel_root_node)
        return;
    if (lp->panel_state == PS_VC_VALLIST || lp->panel_state == PS_CD_VALLIST)
        value_list(lp, pass);
    else
        delegation_pages(lp, pass);
}
