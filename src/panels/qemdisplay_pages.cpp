// The two top pages of a panel port as the display pass draws them: the profile page (one
// button per profile) and the destination page of the current profile (its destination buttons
// with their current sources, presets and takes waiting for confirmation).
#include <cstring>

#include "panels/qemroute.h"
#include "router/router.h"
#include "router/xpt.h"
#include "tally/tally.h"
#include "util/snprintf.h"
#include "var/named.h"

namespace {

constexpr int HELD_FADE = 20;
constexpr int FRESH_FADE = 150;
constexpr DWORD WHITE = 0xFFFFFF;

const char *cstr(const BYTE *s) {
    return reinterpret_cast<const char *>(s);
}

// The position of an item: its own option's position (1-based) or the previous one plus one.
int next_position(const ITEM_TREE_NODE *n, int previous) {
    if (n->option && n->option->position)
        return n->option->position - 1;
    return previous + 1;
}

int window_of(const QEM_PORT *lp, const QEM_PASS *pass) {
    int w = lp->buttons_per_port - pass->first_free;
    return w > 0 ? w : 0;
}

int align(int pos, int wdw) {
    if (wdw <= 0 || pos < 0)
        return 0;
    return pos / wdw * wdw;
}

BOOL page_held(const QEM_PORT *lp, const QEM_PASS *pass) {
    return lp->button_down >= pass->first_free;
}

int wave_start(const QEM_PORT *lp, int first_list_button, int b) {
    if (!lp->qem_update_page || lp->button_down >= first_list_button)
        return 0;
    int focus = lp->focus_pos < 0 ? 0 : lp->focus_pos;
    int i = (b % 16) + 16 - (focus % 16);
    return i >= 0 && i < 32 ? lp->button_ballistic[i] : 0;
}

void follow_output(const QEM_PORT *lp, MEMIDX output) {
    tally_queue_object_insert(1, output, TIOBJ_ROP, lp->port, TOOBJ_QEM);
}

// A global variable for a panel item, made when missing; NULL_MEMIDX when the pool is full.
MEMIDX panel_variable(const char *name, char *value, size_t size) {
    MEMIDX var = NULL_MEMIDX;
    if (value && size)
        value[0] = 0;
    if (get_variable_index(NULL_HASH_HDL, VARTYPE_PUBLIC, name, &var) == RETVAL_FAIL)
        return NULL_MEMIDX;
    if (var != NULL_MEMIDX && value)
        get_variable_by_index(var, value, static_cast<WORD>(size));
    return var;
}

// Whether a value name is held by the variable's value: in its comma list (multi-source) or
// as the whole value.
BOOL value_holds(const char *value, const char *name, BOOL multi) {
    if (!multi)
        return strcmp(value, name) == 0;
    char entry[QEM_NAME_SIZE + 2];
    MySnprintf(entry, sizeof entry, "%s,", name);
    for (const char *p = value; (p = strstr(p, entry)) != nullptr; p++)
        if (p == value || p[-1] == ',')
            return TRUE;
    return FALSE;
}

} // namespace

// A destination button of a variable profile: the variable's current value(s) and the item's
// own text.
static void draw_variable_item(QEM_PORT *lp, QEM_PASS *pass, int b, int first,
                               const OPTION *profile_option, const OPTION &item, ITEM_TREE_NODE *d,
                               DWORD *color, DWORD *high, int *font) {
    char prefix[27] = "", name[64], value[VARLENGTH + 1];
    getVariableNameIndirect(d->option ? d->option->destinations : "", prefix, sizeof prefix);
    MySnprintf(name, sizeof name, "%s%s", prefix, d->name);
    if (profile_option->operation == OO_DC) {
        char bt[72], held[VARLENGTH + 1];
        MySnprintf(bt, sizeof bt, "%s.bt", name);
        MEMIDX v = panel_variable(bt, held, sizeof held);
        if (v != NULL_MEMIDX && strcmp(held, "0") != 0 && strcmp(held, "1") != 0)
            set_variable_qem(v, "0");
    }
    MEMIDX var = panel_variable(name, value, sizeof value);
    if (var != NULL_MEMIDX)
        tally_queue_object_insert(1, var, TIOBJ_VAR, lp->port, TOOBJ_QEM);
    int m = countTreeItem(d->child);
    char text[VARLENGTH + 1] = "";
    size_t used = 0;
    for (ITEM_TREE_NODE *c = d->child; c; c = c->sibling) {
        OPTION co = item;
        propagate_option(&co, c);
        char vname[QEM_NAME_SIZE + 1];
        getVariableNameIndirect(c->name, vname, sizeof vname);
        BOOL active = value_holds(value, vname, (co.enable & OF_MULTISOURCE) != 0);
        if (active) {
            *font = co.font;
            if (c->option && c->option->color) {
                *color = qem_option_color(lp, c->option->color, *color);
                *high = qem_option_color(lp, c->option->color_high, *high);
            }
        }
        if (active || m == 1) {
            int n = MySnprintf(text + used, sizeof text - used, "%s%s", used ? " " : "", vname);
            if (n > 0 && used + n < sizeof text)
                used += n;
        }
    }
    BOOL multi = m > 1 && profile_option->operation == OO_VAR;
    if (!text[0] && multi && var != NULL_MEMIDX) {
        OPTION co = item;
        propagate_option(&co, d->child);
        if (!(co.enable & OF_MULTISOURCE)) {
            getVariableNameIndirect(d->child->name, text, QEM_NAME_SIZE + 1);
            set_variable_qem(var, text);
            *font = co.font;
        }
    }
    if (multi && m <= 2)
        multi = FALSE;
    char top[VARLENGTH + 1] = "";
    getValueIndirect(lp->port, d->option ? d->option->sources : "", d->name, top, sizeof top);
    BOOL h = lp->button_down == b;
    BOOL any_held = lp->button_down >= pass->first_free;
    DWORD c = multi && h ? *high : *color;
    int duration = h ? 20 : !any_held ? lp->fade_medium : lp->fade_slow;
    int start = wave_start(lp, first, b);
    int item_font = d->option ? d->option->font : 0;
    BOOL has_value = setButtonTextDirect(nullptr, 0, 0, 13, 32, *font, 1, FALSE, nullptr, text) > 0;
    BOOL has_top = setButtonTextDirect(nullptr, 0, 0, 0, 12, item_font, 2, FALSE, nullptr, top) > 0;
    if (has_value && has_top) {
        setButtonBox(lp, b, 0, 12, 64, 13, FALSE);
        setButtonText(lp, b, 13, 32, *font, 1, text);
        setButton(lp, b, 0, 12, item_font, 2, top, c, start, duration);
    } else if (has_value) {
        setButton(lp, b, 0, 32, *font, 0, text, c, start, duration);
    } else {
        setButton(lp, b, 0, 32, item_font, 0, top, c, start, duration);
    }
}

namespace {} // namespace

void qem_display_profiles(QEM_PORT *lp, QEM_PASS *pass) {
    ITEM_TREE_NODE *port_node = lp->panel_root_node;
    if (!port_node)
        return;
    int first = pass->first_free;
    int wdw = window_of(lp, pass);
    if (wdw <= 0)
        return;
    lp->profile_pos = align(lp->profile_pos, wdw);
    setPage(lp, countTreeItem(port_node->child), lp->profile_pos, wdw);
    OPTION base{};
    propagate_option(&base, nullptr);
    propagate_option(&base, port_node);
    BOOL fresh = lp->qem_update_page && lp->qem_update_timer.ms > 0;
    BOOL any_held = page_held(lp, pass);
    int position = -1, i = 0;
    char text[100];
    for (ITEM_TREE_NODE *pf = port_node->child; pf; pf = pf->sibling, i++) {
        OPTION o = base;
        propagate_option(&o, pf);
        position = next_position(pf, position);
        if (position < lp->profile_pos) {
            pass->rotary_filter[1] = 1;
            continue;
        }
        int place = position - lp->profile_pos;
        if (place >= wdw) {
            pass->rotary_filter[1] = 1;
            break;
        }
        int b = first + place;
        pass->button_filter[b] = 1;
        BOOL h = lp->button_down == b;
        if (lp->offer_timer.ms > 0 && lp->offer_profile == i) {
            setButton(lp, b, 0, 32, 0, 2, "LOG IN",
                      qem_color(lp, h ? BCI_OPTION_HIGH : BCI_OPTION_LOW), 0,
                      h ? HELD_FADE : lp->fade_medium);
            continue;
        }
        DWORD color = qem_option_color(lp, o.color, qem_color(lp, BCI_PF_LOW));
        DWORD high = qem_option_color(lp, o.color_high, qem_color(lp, BCI_PF_HIGH));
        if (!pf->child) {
            setButtonText(lp, b, 24, 32, 0, 0, "");
        } else {
            int m = countTreeItem(pf->child);
            if (o.operation == OO_SYS) {
                m = countTreeItemStatus(pf->child);
            } else if (o.operation == OO_CD) {
                // Only the count of active delegations is wanted: no entries are kept.
                int made = 0;
                m = 0;
                manageCDItems(&o, pf->child, nullptr, &made, &m, nullptr, nullptr, nullptr,
                              qem_color(lp, BCI_DSTCD_LOW), qem_color(lp, BCI_DSTCD_HIGH));
            }
            MySnprintf(text, sizeof text, "\x02%d", m);
            setButtonText(lp, b, 24, 32, 7, 0, text);
        }
        char name[QEM_NAME_SIZE + 4];
        const char *shown = pf->name;
        char number[12];
        if (!pf->name[0]) {
            MySnprintf(number, sizeof number, "%d", place + 1);
            shown = number;
        }
        if (lp->option_state == OS_tagprofile && (pf->flags & NF_TAG))
            MySnprintf(name, sizeof name, "\x03\x05%s", shown);
        else
            MySnprintf(name, sizeof name, "%s", shown);
        if (fresh) {
            BOOL current = strcmp(cstr(lp->profile_current), pf->name) == 0;
            setButton(lp, b, 0, 24, o.font, 2, name, current ? WHITE : color, 0, FRESH_FADE);
        } else if (lp->qem_update_page) {
            setButton(lp, b, 0, 24, o.font, 2, name, color, 0, lp->fade_medium);
        } else {
            DWORD c = color;
            if (lp->option_state != OS_tagprofile) {
                if (h)
                    c = high;
                else if (any_held)
                    c = qem_color(lp, BCI_DIM);
            }
            int duration = h ? HELD_FADE : !any_held ? lp->fade_medium : lp->fade_slow;
            setButton(lp, b, 0, 24, o.font, 2, name, c, any_held ? 0 : place * 10, duration);
        }
    }
}

void qem_display_destinations(QEM_PORT *lp, QEM_PASS *pass) {
    ITEM_TREE_NODE *port_node = lp->panel_root_node;
    if (!port_node)
        return;
    OPTION page{};
    propagate_option(&page, nullptr);
    propagate_option(&page, port_node);
    ITEM_TREE_NODE *profile = findTreeItemByName(port_node->child, cstr(lp->profile_current));
    BOOL back = countTreeItem(port_node->child) > 1 || (page.enable & OF_EDIT);
    if ((page.enable & OF_BACKHIDE) && lp->backhide_timer.ms <= 0)
        back = FALSE;
    if (back && pass->first_free < lp->buttons_per_port) {
        int b = pass->first_free++;
        BOOL h = lp->button_down == b;
        setButtonText(lp, b, 8, 32, profile && profile->option ? profile->option->font : 0, 0,
                      profile ? profile->name : "");
        setButton(lp, b, 0, 8, 7, 2, "\x80 BACK", qem_color(lp, h ? BCI_BACK_HIGH : BCI_BACK_LOW),
                  0, h ? HELD_FADE : lp->fade_medium);
        pass->button_filter[b] = 1;
    }
    if (!profile)
        return;
    int first = pass->first_free;
    int wdw = window_of(lp, pass);
    if (wdw <= 0)
        return;
    lp->assigned_pos = align(lp->assigned_pos, wdw);
    propagate_option(&page, profile);
    int last = -1;
    for (const ITEM_TREE_NODE *d = profile->child; d; d = d->sibling)
        last = next_position(d, last);
    setPage(lp, last + 1, lp->assigned_pos, wdw);
    BOOL fresh = lp->qem_update_page && lp->qem_update_timer.ms > 0;
    BOOL any_held = page_held(lp, pass);
    int position = -1;
    char text[100];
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
        BOOL h = lp->button_down == b;
        DWORD color =
            qem_option_color(lp, d->option ? d->option->color : 0, qem_color(lp, BCI_DSTASN_LOW));
        DWORD high = qem_option_color(lp, d->option ? d->option->color_high : 0,
                                      qem_color(lp, BCI_DSTASN_HIGH));
        int font = d->option ? d->option->font : 0;
        OPTION item = page;
        propagate_option(&item, d);
        int presets = countTreeItem(d->child);
        if (profile->option && profile->option->operation > OO_RC) {
            draw_variable_item(lp, pass, b, first, profile->option, item, d, &color, &high, &font);
            if (place < BUTTONS_PER_PORT_MAX)
                pass->color_copy[place] = color;
            pass->button_filter[b] = 1;
            continue;
        }

        MEMIDX current[QEM_STATUS_INPUTS];
        WORD ncurrent = 0;
        LMEMIDX listed = qem_listed_output(d, 0);
        BOOL routed = listed != QEM_NO_INDEX;
        const char *name = "\x86";
        char output_name[QEM_NAME_SIZE + 1];
        if (routed) {
            MEMIDX out = static_cast<MEMIDX>(listed);
            ncurrent = get_router_status5(out, current, QEM_STATUS_INPUTS);
            if (ncurrent > QEM_STATUS_INPUTS)
                ncurrent = QEM_STATUS_INPUTS;
            follow_output(lp, out);
            const ITEM_TREE_NODE *now = nullptr;
            for (const ITEM_TREE_NODE *p = d->child; p && ncurrent; p = p->sibling)
                if (qem_listed_input(p, 0) == current[0]) {
                    now = p;
                    break;
                }
            if (now && now->option) {
                font = now->option->font;
                if (now->option->color) {
                    color = qem_option_color(lp, now->option->color, color);
                    high = qem_option_color(lp, now->option->color_high, high);
                }
            }
            const ITEM_TREE_NODE *next = now && now->sibling ? now->sibling : d->child;
            setButtonBox(lp, b, 0, 12, 64, 13, FALSE);
            BOOL show_next = presets > 1 && next != now;
            if (show_next)
                setButtonText(lp, b, 23, 32, font, 0, next->name);
            int bottom = show_next ? 23 : 32;
            if (position == lp->takeconfirm_pos && lp->takeconfirm_timer.ms > 0) {
                MySnprintf(text, sizeof text, "Confirm %d",
                           (lp->takeconfirm_timer.ms - 1) / 1000 + 1);
                setButtonText(lp, b, 13, bottom, 0, 3, text);
                color = qem_color(lp, BCI_TAKECONFIRM);
            } else {
                text[0] = 0;
                size_t used = 0;
                for (WORD s = 0; s < ncurrent; s++) {
                    char in[QEM_NAME_SIZE + 1];
                    qem_get_input_name(current[s], in, nullptr, sizeof in);
                    int n = MySnprintf(text + used, sizeof text - used, "%s%s", s ? " " : "", in);
                    if (n < 0 || used + n >= sizeof text)
                        break;
                    used += n;
                }
                setButtonText(lp, b, 13, bottom, font, 3, text);
            }
            qem_get_output_name(listed, output_name, nullptr, sizeof output_name);
            name = output_name;
        } else {
            setButtonText(lp, b, 13, 32, 0, 0, "");
            setButtonBox(lp, b, 0, 12, 64, 13, FALSE);
        }
        char shown[QEM_NAME_SIZE + 4];
        if (lp->option_state == OS_tagdest && (d->flags & NF_TAG))
            MySnprintf(shown, sizeof shown, "\x03\x05%s", name);
        else
            MySnprintf(shown, sizeof shown, "%s", name);
        DWORD drawn = color;
        if (fresh) {
            drawn = strcmp(cstr(lp->assigned_current), d->name) == 0 ? color : 0;
            setButton(lp, b, 0, 12, font, 2, shown, drawn, 0, FRESH_FADE);
        } else if (lp->qem_update_page) {
            setButton(lp, b, 0, 12, font, 2, shown, color, 0, lp->fade_medium);
        } else {
            if (h && lp->option_state != OS_tagdest && presets == 0)
                drawn = high;
            int duration = h ? HELD_FADE : !any_held ? lp->fade_medium : lp->fade_slow;
            setButton(lp, b, 0, 12, font, 2, shown, drawn, wave_start(lp, first, b), duration);
        }
        if (routed)
            setAnnounce(lp, b, d->option, TRUE, ncurrent ? current[0] : NULL_MEMIDX);
        if (place < BUTTONS_PER_PORT_MAX)
            pass->color_copy[place] = color;
        pass->button_filter[b] = 1;
    }
}
