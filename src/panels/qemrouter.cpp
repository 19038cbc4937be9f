// Router items on the panels: the names shown for router outputs and inputs, the button space
// a port's lists use, the button and knob reports each panel is asked for, and list paging.
#include <cstdio>
#include <cstring>

#include "panels/qemroute.h"
#include "router/forms.h"
#include "router/names.h"
#include "router/routerio.h"
#include "util/parse.h"
#include "util/snprintf.h"
#include "util/strings.h"
#include "var/named.h"

namespace {

void copy_out(char *dst, size_t length, const char *src) {
    if (!dst || length == 0)
        return;
    size_t n = strnlen(src, length - 1);
    memcpy(dst, src, n);
    dst[n] = 0;
}

// A name made only of digits is shown as its plain number: leading zeros go.
void plain_number(char *name) {
    if (!str_numeric(name))
        return;
    size_t lead = 0;
    size_t len = strlen(name);
    while (lead + 1 < len && name[lead] == '0')
        lead++;
    memmove(name, name + lead, len - lead + 1);
}

void io_names(BOOL output, LMEMIDX index, char *first, char *second, size_t length) {
    if (first && length)
        first[0] = 0;
    if (second && length)
        second[0] = 0;
    if (!first || length == 0 || index >= NULL_MEMIDX)
        return;
    MEMIDX i = static_cast<MEMIDX>(index);
    MEMIDX router = output ? router_output_host(i) : router_input_host(i);
    if (router == NULL_MEMIDX)
        return;
    char plain[IO_NAME_SIZE] = "";
    for (WORD type : {WORD(NT_SECONDARY), WORD(NT_PRIMARY)}) {
        WORD n = output ? get_router_output_name(router, plain, sizeof plain, type, i)
                        : get_router_input_name(router, plain, sizeof plain, type, i);
        if (n && plain[0])
            break;
        plain[0] = 0;
    }
    plain[sizeof plain - 1] = 0;
    strip_levelname(plain, static_cast<int16_t>(strlen(plain)));
    plain_number(plain);
    char shown[IO_NAME_SIZE] = "";
    for (STYLE style : {DS_LONG, DS_SHORT}) {
        WORD n = output ? get_router_styled_output_name(router, i, shown, sizeof shown, style)
                        : get_router_styled_input_name(router, i, shown, sizeof shown, style);
        if (n && shown[0])
            break;
        shown[0] = 0;
    }
    if (!shown[0])
        copy_out(shown, sizeof shown, plain);
    copy_out(first, length, shown);
    if (second) {
        copy_out(second, length, plain);
        if (strcmp(first, second) == 0)
            second[0] = 0;
    }
}

LMEMIDX listed_index(const ITEM_TREE_NODE *item, int slot, BOOL output) {
    if (!item || slot < 0 || slot >= item->index_total || slot >= NODE_INDEXES ||
        item->index[slot] >= NULL_MEMIDX)
        return QEM_NO_INDEX;
    MEMIDX index = static_cast<MEMIDX>(item->index[slot]);
    if (item->serial[slot] == 0)
        return index;
    DWORD serial = output ? router_output_serial(index) : router_input_serial(index);
    return serial == item->serial[slot] ? index : QEM_NO_INDEX;
}

WORD router_name_copy(BOOL output, MEMIDX router, char *name, size_t length, WORD name_type,
                      MEMIDX index, BOOL styled) {
    char buffer[QEM_ROUTER_NAME_BUF] = "";
    WORD n;
    if (styled) {
        STYLE style = name_type == 2 ? DS_SHORT : name_type == 3 ? DS_LONG : name_type;
        n = output ? get_router_styled_output_name(router, index, buffer, sizeof buffer, style)
                   : get_router_styled_input_name(router, index, buffer, sizeof buffer, style);
    } else {
        n = output ? get_router_output_name(router, buffer, sizeof buffer, name_type, index)
                   : get_router_input_name(router, buffer, sizeof buffer, name_type, index);
    }
    buffer[sizeof buffer - 1] = 0;
    copy_out(name, length, buffer);
    return n;
}

} // namespace

void qem_get_output_name(LMEMIDX output, char *first, char *second, size_t length) {
    io_names(TRUE, output, first, second, length);
}

void qem_get_input_name(LMEMIDX input, char *first, char *second, size_t length) {
    io_names(FALSE, input, first, second, length);
}

LMEMIDX qem_listed_output(const ITEM_TREE_NODE *item, int slot) {
    return listed_index(item, slot, TRUE);
}

LMEMIDX qem_listed_input(const ITEM_TREE_NODE *item, int slot) {
    return listed_index(item, slot, FALSE);
}

WORD qem_get_router_output_name(MEMIDX router, char *name, size_t length, WORD name_type,
                                MEMIDX index) {
    return router_name_copy(TRUE, router, name, length, name_type, index, FALSE);
}

WORD qem_get_router_input_name(MEMIDX router, char *name, size_t length, WORD name_type,
                               MEMIDX index) {
    return router_name_copy(FALSE, router, name, length, name_type, index, FALSE);
}

WORD qem_get_router_styled_output_name(MEMIDX router, MEMIDX index, char *name, size_t length,
                                       WORD style) {
    return router_name_copy(TRUE, router, name, length, style, index, TRUE);
}

WORD qem_get_router_styled_input_name(MEMIDX router, MEMIDX index, char *name, size_t length,
                                      WORD style) {
    return router_name_copy(FALSE, router, name, length, style, index, TRUE);
}

void reserve_buttons(QEM_PORT *lp) {
    OPTION option{};
    getBaseItem(lp, &option);
    int total = lp->panels_per_port * BUTTONS_PER_PANEL;
    if (total > BUTTONS_PER_PORT_MAX)
        total = BUTTONS_PER_PORT_MAX;
    if (!option.reserve_first && !option.reserve_total) {
        for (int b = 0; b < total; b++)
            lp->buttons_on_panel[b] = 1;
        lp->buttons_per_port = total;
        return;
    }
    if (option.reserve_first && option.reserve_first <= total && option.reserve_total) {
        int first = option.reserve_first - 1;
        int last = first + option.reserve_total;
        if (last > total)
            last = total;
        for (int b = first; b < last; b++)
            lp->buttons_on_panel[b] = 1;
        lp->buttons_per_port = last - first;
    }
}

void setFilter(QEM_PORT *lp, const BYTE *button_filter, const BYTE *rotary_filter) {
    int v = 0;
    int panels = lp->panels_per_port > PANELS_PER_PORT ? PANELS_PER_PORT : lp->panels_per_port;
    for (int p = 0; p < panels; p++) {
        WORD mask = 0;
        for (int b = 0; b < BUTTONS_PER_PANEL; b++) {
            if (!lp->buttons_on_panel[p * BUTTONS_PER_PANEL + b])
                continue;
            if (v < BUTTONS_PER_PORT_MAX && button_filter[v])
                mask |= static_cast<WORD>(1u << b);
            v++;
        }
        BYTE knob =
            static_cast<BYTE>((rotary_filter[2 * p] ? 1 : 0) | (rotary_filter[2 * p + 1] ? 2 : 0));
        BOOL force = (lp->qem_update & QEM_UPDATE_HEARTBEAT) != 0;
        BOOL changed = mask != lp->bm_button_filter[p] || knob != lp->bm_rotary_filter[p];
        if (force || ((lp->qem_update & (1u << p)) && changed)) {
            int reg = lp->setcolor_item[SCI_REG];
            if (reg < 0 || reg >= QEM_COLOR_REGISTERS)
                reg = 0;
            qem_msg_filter(lp, p, mask, knob);
            qem_msg_settings(lp, p, colors[reg][BCI_DIM_ENTRY]);
            lp->bm_button_filter[p] = mask;
            lp->bm_rotary_filter[p] = knob;
        }
    }
}

void setPage(QEM_PORT *lp, int total, int position, int window) {
    if (total == lp->page_total && window == lp->page_window &&
        (window >= total || position == lp->page_current))
        return;
    lp->page_total = total;
    lp->page_window = window;
    lp->page_current = position;
    if (window < total) {
        qem_timer_start(lp, lp->page_timer, QEM_PAGE_PERIOD);
        if (lp->shortest_timer < 0 || lp->shortest_timer > QEM_PAGE_PERIOD)
            lp->shortest_timer = QEM_PAGE_PERIOD;
    } else {
        lp->page_timer.ms = 0;
    }
}

void setButtonRouterItem(QEM_PORT *lp, const OPTION *option, int button, int position, BOOL source,
                         int level, int levels, const ITEM_TREE_NODE *item, const int *nindex,
                         const MEMIDX (*iindex)[NODE_INDEXES]) {
    if (!item)
        return;
    int font = option ? option->font : 0;
    WORD enable = option ? option->enable : 0;
    char first[QEM_NAME_SIZE], second[QEM_NAME_SIZE];
    if (source)
        qem_get_input_name(qem_listed_input(item, 0), first, second, sizeof first);
    else
        qem_get_output_name(qem_listed_output(item, 0), first, second, sizeof first);
    if (lp->takeconfirm_pos == position && lp->takeconfirm_timer.ms > 0) {
        char text[32];
        setButtonText(lp, button, 12, 32, font, 0, first);
        MySnprintf(text, sizeof text, "Confirm %d", (lp->takeconfirm_timer.ms - 1) / 1000 + 1);
        setButton(lp, button, 0, 12, 0, 2, text, qem_color(lp, BCI_TAKECONFIRM), 0, 20);
        return;
    }
    BOOL present[NODE_INDEXES] = {}, active[NODE_INDEXES] = {};
    BOOL any_active = FALSE;
    MEMIDX first_active = NULL_MEMIDX;
    int n = item->index_total > NODE_INDEXES ? NODE_INDEXES : item->index_total;
    for (int k = 0; k < n; k++) {
        int l = item->level[k];
        if (l >= levels || l >= NODE_INDEXES)
            continue;
        present[l] = TRUE;
        LMEMIDX index = source ? qem_listed_input(item, k) : qem_listed_output(item, k);
        int count = nindex && index != QEM_NO_INDEX ? nindex[l] : 0;
        for (int s = 0; s < count && s < QEM_STATUS_INPUTS; s++)
            if (iindex[s][l] == index) {
                active[l] = TRUE;
                any_active = TRUE;
                if (first_active == NULL_MEMIDX)
                    first_active = static_cast<MEMIDX>(index);
                break;
            }
    }
    int top = 0, bottom = 32;
    if (second[0]) {
        if (enable & OF_NUMERIC) {
            setButtonText(lp, button, 0, 11, 0, 0, second);
            top = 11;
        } else {
            setButtonText(lp, button, 24, 32, 7, 0, second);
            bottom = 24;
        }
    }
    if (any_active && lp->takepending_pos == position)
        lp->takepending_pos = -1;
    if (levels > 1) {
        setButtonText(lp, button, top, top + 4, 0, 0, "");
        int w = 65 / levels;
        if (w < 7)
            w = 7;
        for (int l = 0; l < levels && l < NODE_INDEXES && (l + 1) * w <= 64; l++) {
            int left = l * w, right = left + w - 1;
            if (present[l]) {
                setButtonBox(lp, button, left, top, right, top + 4, FALSE);
                if (active[l])
                    setButtonBox(lp, button, left, top, right, top + 4, TRUE);
            } else {
                setButtonBox(lp, button, left + 2, top + 1, right - 2, top + 3, FALSE);
            }
        }
        top += 4;
    }
    const int *row = ColorRouterItem[source ? 1 : 0];
    BOOL current_active = level >= 0 && level < NODE_INDEXES && active[level];
    DWORD color = qem_color(lp, row[0]);
    BOOL restricted = FALSE;
    if (lp->rc.index_level) {
        restricted = TRUE;
        for (int k = 0; k < n; k++)
            if (item->level[k] < 16 && (lp->rc.index_level & (1u << item->level[k])))
                restricted = FALSE;
    }
    if (current_active)
        color = qem_color(lp, row[2]);
    else if (lp->takepending_pos == position || restricted)
        color = qem_color(lp, BCI_NOSELECT);
    int start = 0, duration = 20;
    if (lp->button_down < 0) {
        duration = lp->fade_medium;
        if (lp->qem_update_page) {
            int focus = lp->focus_pos < 0 ? 0 : lp->focus_pos;
            int i = (button % 16) + 16 - (focus % 16);
            start = i >= 0 && i < 32 ? lp->button_ballistic[i] : 0;
        }
    }
    setButton(lp, button, top, bottom, font, 1, first, color, start, duration);
    // An item nothing is routed to keeps its own first index as the reference, so that the
    // source that becomes active later flashes.
    LMEMIDX own = source ? qem_listed_input(item, 0) : qem_listed_output(item, 0);
    setAnnounce(lp, button, option, current_active,
                first_active != NULL_MEMIDX ? first_active : static_cast<MEMIDX>(own));
}

namespace {

// The value after the last run of digits of a name, and the length of the text before it.
int trailing_number(const char *name, size_t *prefix) {
    size_t end = strlen(name);
    while (end > 0 && (name[end - 1] < '0' || name[end - 1] > '9'))
        end--;
    size_t start = end;
    while (start > 0 && name[start - 1] >= '0' && name[start - 1] <= '9')
        start--;
    *prefix = start;
    long v = 0;
    for (size_t i = start; i < end && v < 100000000; i++)
        v = v * 10 + (name[i] - '0');
    return start == end ? -1 : static_cast<int>(v);
}

} // namespace

void manageCDItems(const OPTION *option, const ITEM_TREE_NODE *first, CD_INFO *entries, int *count,
                   int *active, const ITEM_TREE_NODE **attributes, int *attribute_count,
                   int *group_counts, DWORD color, DWORD color_high) {
    const ITEM_TREE_NODE *selectors[MAX_CD_SELECTORS];
    const ITEM_TREE_NODE *cameras[MAX_CD];
    int nsel = 0, ncam = 0;
    for (const ITEM_TREE_NODE *n = first; n; n = n->sibling) {
        int children = countTreeItem(n->child);
        if (children >= 2 && nsel < MAX_CD_SELECTORS)
            selectors[nsel++] = n;
        else if (children == 1 && ncam < MAX_CD)
            cameras[ncam++] = n;
    }
    int room = count ? *count : 0;
    if (room > MAX_CD)
        room = MAX_CD;
    int attribute_room = attribute_count ? *attribute_count : 0;
    if (attribute_room > MAX_CD_ATTRIBUTES)
        attribute_room = MAX_CD_ATTRIBUTES;
    int made = 0, actives = 0, nattr = 0, group = -1;
    const ITEM_TREE_NODE *choice[MAX_CD_SELECTORS];
    for (int s = 0; s < nsel; s++)
        choice[s] = selectors[s]->child;
    OPTION base{};
    if (option)
        base = *option;
    for (;;) {
        char key[QEM_NAME_SIZE * MAX_CD_SELECTORS + 8] = "";
        size_t used = 0;
        for (int s = 0; s < nsel; s++)
            used +=
                MySnprintf(key + used, sizeof key - used, "%s%s", s ? " " : "", choice[s]->name);
        MySnprintf(key + used, sizeof key - used, ".");
        size_t key_len = strlen(key);
        int combination_first = made;
        char previous_prefix[64] = "";
        int previous_number = -2;
        for (int c = 0; c < ncam; c++) {
            const ITEM_TREE_NODE *cam = cameras[c];
            OPTION o = base;
            propagate_option(&o, cam);
            char prefix[27] = "", name[64];
            getVariableNameIndirect(o.destinations, prefix, sizeof prefix);
            MySnprintf(name, sizeof name, "%s%s", prefix, cam->name);
            MEMIDX var = NULL_MEMIDX;
            char value[512] = "";
            if (get_variable_index(NULL_HASH_HDL, VARTYPE_PUBLIC, name, &var) != RETVAL_FAIL &&
                var != NULL_MEMIDX)
                get_variable_by_index(var, value, sizeof value);
            const ITEM_TREE_NODE *child = cam->child;
            OPTION co = o;
            propagate_option(&co, child);
            if (attributes && attribute_count)
                for (const ITEM_TREE_NODE *a = child->child; a; a = a->sibling) {
                    BOOL have = FALSE;
                    for (int i = 0; i < nattr; i++)
                        if (strcmp(attributes[i]->name, a->name) == 0)
                            have = TRUE;
                    if (!have && nattr < attribute_room)
                        attributes[nattr++] = a;
                }
            size_t prefix_len = 0;
            int number = trailing_number(name, &prefix_len);
            char this_prefix[64];
            MySnprintf(this_prefix, sizeof this_prefix, "%.*s", static_cast<int>(prefix_len), name);
            if (c == 0 || strcmp(this_prefix, previous_prefix) != 0 ||
                number != previous_number + 1) {
                group++;
                if (group_counts && group >= 0 && group < MAX_CD)
                    group_counts[group] = 0;
            }
            MySnprintf(previous_prefix, sizeof previous_prefix, "%s", this_prefix);
            previous_number = number;
            DWORD c_low = cam->option && cam->option->color ? cam->option->color - 1 : color;
            DWORD c_high =
                cam->option && cam->option->color_high ? cam->option->color_high - 1 : color_high;
            char wanted[sizeof key + 4];
            MySnprintf(wanted, sizeof wanted, "%s0,", key);
            const char *at = strstr(value, wanted);
            BOOL is_active = FALSE;
            if (!at) {
                MySnprintf(wanted, sizeof wanted, "%s1,", key);
                at = strstr(value, wanted);
                is_active = at != nullptr;
            }
            if (!at)
                continue;
            if (is_active)
                actives++;
            if (made >= room || !entries)
                continue;
            CD_INFO &e = entries[made++];
            memset(&e, 0, sizeof e);
            e.color = c_low;
            e.color_high = c_high;
            e.font = o.font;
            if (is_active) {
                if (co.color)
                    e.color = co.color - 1;
                if (co.color_high)
                    e.color_high = co.color_high - 1;
                if (child->option && child->option->font)
                    e.font = child->option->font;
            } else {
                MySnprintf(e.source_item, sizeof e.source_item, "%s", wanted);
            }
            e.val_pos = static_cast<DWORD>(at - value);
            e.val_len = static_cast<DWORD>(key_len - 1);
            e.group = static_cast<DWORD>(group);
            e.var_index = var;
            e.node = cam;
            if (group_counts && group >= 0 && group < MAX_CD)
                group_counts[group]++;
        }
        for (int i = combination_first; i < made; i++)
            entries[i].position = 2;
        // The next combination: the last selector changes fastest.
        int s = nsel - 1;
        for (; s >= 0; s--) {
            choice[s] = choice[s]->sibling;
            if (choice[s])
                break;
            choice[s] = selectors[s]->child;
        }
        if (s < 0)
            break;
    }
    if (count)
        *count = made;
    if (active)
        *active = actives;
    if (attribute_count)
        *attribute_count = nattr;
}
