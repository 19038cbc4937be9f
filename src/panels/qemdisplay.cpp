// The display half of a panel port's pass: decides what every button of the port shows (the
// login screens, the name editor, or the option menu followed by the page of the panel state),
// blanks the buttons nothing used, tells the panels which reports are wanted and flushes every
// panel's frame. Only what changed reaches a panel; the drawing operations compare.
#include <cstring>

#include "exec/mailbox.h"
#include "log/logger.h"
#include "panels/qemroute.h"
#include "util/snprintf.h"

qem_screen_table qem_screens = {};

namespace {

constexpr int HELD_FADE = 20;

BOOL held(const QEM_PORT *lp, int b) {
    return lp->button_down == b;
}

void press_feedback(QEM_PORT *lp, int b, int top, int bottom, int font, int push, const char *text,
                    DWORD low, DWORD high) {
    BOOL h = held(lp, b);
    setButton(lp, b, top, bottom, font, push, text, h ? high : low, 0,
              h ? HELD_FADE : lp->fade_medium);
}

int group_count(int mask) {
    int m = 0;
    for (int g = 1; g <= 4; g++)
        if (mask & (1 << g))
            m++;
    return m;
}

int group_position(int mask, int group) {
    int j = 0;
    for (int g = 1; g <= 4; g++) {
        if (mask & (1 << g))
            j++;
        if (g == group)
            return (mask & (1 << g)) ? j : 0;
    }
    return 0;
}

WORD switch_bit(int state) {
    switch (state) {
    case OS_takeconfirm:
        return OF_TAKECONFIRM;
    case OS_multisource:
        return OF_MULTISOURCE;
    case OS_sourceinvert:
        return OF_INVERT;
    default:
        return OF_NUMERIC;
    }
}

BOOL is_tag(int s) {
    return s == OS_tagprofile || s == OS_tagdest;
}
BOOL is_add(int s) {
    return s == OS_addprofile || s == OS_adddest;
}
BOOL is_copy(int s) {
    return s == OS_copyprofile || s == OS_copydest;
}
BOOL is_remove(int s) {
    return s == OS_removeprofile || s == OS_removedest;
}
BOOL is_insert(int s) {
    return s == OS_insertprofile || s == OS_insertdest;
}

// A framed value in lines 20-32 (backlight and switch items).
void framed_value(QEM_PORT *lp, int b, const char *text) {
    setButtonBox(lp, b, 0, 20, 64, 32, FALSE);
    setButtonText(lp, b, 21, 31, 0, 3, text);
    setButtonBox(lp, b, 0, 20, 64, 32, FALSE);
}

void option_menu(QEM_PORT *lp, QEM_PASS *pass) {
    if (!qem_hooks.option_menu)
        return;
    const OPTION_MENU_ENTRY *entries = nullptr;
    int count = qem_hooks.option_menu(lp->panel_state, &entries);
    if (!entries || count <= 0)
        return;
    OPTION option{};
    ITEM_TREE_NODE *base = getBaseItem(lp, &option);
    if (!base)
        return;
    if (accessGranted(lp->userid, nullptr))
        option.enable |= OF_ADMIN;
    int tags = 0, edit_tags = 0;
    if (is_tag(lp->option_state))
        for (const ITEM_TREE_NODE *c = base->child; c; c = c->sibling)
            if (c->flags & NF_TAG) {
                tags++;
                if (c->flags & NF_EDIT)
                    edit_tags++;
            }
    BOOL own_option = base->option != nullptr;
    char text[100];

    if (lp->option_group != OG_all) {
        int mask = 0;
        getOptionGroups(lp->panel_state, &option, &mask);
        int b = pass->first_free++;
        setButtonText(lp, b, 0, 24, 8, 0, "MORE \x81");
        MySnprintf(text, sizeof text, "\x02%d/%d", group_position(mask, lp->option_group),
                   group_count(mask));
        press_feedback(lp, b, 24, 32, 7, 0, text, qem_color(lp, BCI_OPTION_LOW),
                       qem_color(lp, BCI_OPTION_HIGH));
        pass->button_filter[b] = 1;
    }

    BOOL skip_next = FALSE;
    for (int i = 0; i < count && entries[i].label; i++) {
        const OPTION_MENU_ENTRY &e = entries[i];
        if (skip_next) {
            skip_next = FALSE;
            continue;
        }
        if (e.option_group != 0 && e.option_group != lp->option_group && lp->option_group != OG_all)
            continue;
        WORD flag = option_state_enable_bit(e.option_state, &option, own_option);
        if (!flag || !(option.enable & flag))
            continue;
        if (pass->first_free >= lp->buttons_per_port)
            break;
        int b = pass->first_free++;
        pass->button_filter[b] = 1;
        DWORD color = qem_color(lp, BCI_OPTION_LOW);
        const char *label = e.label;
        BOOL dim_unless_current = !(e.option_state == OS_none || lp->option_state == OS_none ||
                                    lp->option_state == e.option_state);
        BOOL label_last = FALSE;
        switch (flag) {
        case OF_ADMIN:
            press_feedback(lp, b, 0, 32, 8, 0, label, color, qem_color(lp, BCI_OPTION_HIGH));
            break;
        case OF_LOGIN:
            if (lp->userid < 0) {
                press_feedback(lp, b, 0, 32, 0, 2, "LOG IN", color, qem_color(lp, BCI_OPTION_HIGH));
            } else if (qem_pin_count > 0) {
                press_feedback(lp, b, 0, 32, 0, 0, "LOG OUT", color,
                               qem_color(lp, BCI_OPTION_HIGH));
            } else {
                setButtonText(lp, b, 16, 32, 0, 2, lp->username[0]);
                press_feedback(lp, b, 0, 16, 0, 2, "LOG OUT", color,
                               qem_color(lp, BCI_OPTION_HIGH));
            }
            break;
        case OF_PANELSETUP: {
            const char *name = lp->panel_root_node ? lp->panel_root_node->name : "";
            if (lp->panels_per_port <= 1) {
                setButtonText(lp, b, 16, 32, 0, 0, name);
            } else {
                setButtonText(lp, b, 16, 24, 0, 0, name);
                MySnprintf(text, sizeof text, "%d of %d", lp->detail_panel + 1,
                           lp->panels_per_port);
                setButtonText(lp, b, 24, 32, 1, 0, text);
            }
            press_feedback(lp, b, 0, 16, 0, 2, label, color, qem_color(lp, BCI_OPTION_HIGH));
            break;
        }
        case OF_PANELDETAIL:
        case OF_SETCOLOR:
            if (qem_screens.menu_item)
                qem_screens.menu_item(lp, pass, &e, b);
            else
                press_feedback(lp, b, 0, 32, 8, 2, label, color, qem_color(lp, BCI_OPTION_HIGH));
            break;
        case OF_BACKLIGHT: {
            setButtonText(lp, b, 20, 32, 0, 0, "");
            if (dim_unless_current)
                color = qem_color(lp, BCI_DIM);
            switch (e.option_state) {
            case OS_normlevel:
                MySnprintf(text, sizeof text, "%d%%", lp->norm_level);
                break;
            case OS_dimlevel:
                MySnprintf(text, sizeof text, "%d%%", lp->dim_level);
                break;
            case OS_dimperiod:
                format_period(text, sizeof text, lp->dim_period);
                break;
            default:
                format_period(text, sizeof text, lp->off_period);
                break;
            }
            framed_value(lp, b, text);
            if (lp->option_state == e.option_state)
                pass->rotary_filter[1] = 1;
            label_last = TRUE;
            break;
        }
        case OF_TAKECONFIRMCHANGE:
        case OF_MULTISOURCECHANGE:
        case OF_INVERTCHANGE:
        case OF_NUMERICCHANGE: {
            WORD bit = switch_bit(e.option_state);
            const OPTION *own = base->option;
            const char *value = " Default ";
            if (own && (own->enable_mask & bit))
                value = (own->enable & bit) ? " ON " : " OFF ";
            framed_value(lp, b, value);
            label_last = TRUE;
            break;
        }
        case OF_EDIT: {
            setButtonText(lp, b, 20, 32, 0, 0, "");
            int s = e.option_state;
            if (is_tag(s)) {
                if (!base->child)
                    color = qem_color(lp, BCI_DIM);
                if (tags) {
                    MySnprintf(text, sizeof text, "\x03\x05%d item%s", tags, tags == 1 ? "" : "s");
                    setButtonText(lp, b, 20, 32, 8, 2, text);
                } else if (lp->option_state == s) {
                    setButtonText(lp, b, 20, 32, 8, 2, "\x03\x05none");
                }
            } else if (is_add(s)) {
                if (s == OS_addprofile && lp->profile_next_name[0]) {
                    setButtonText(lp, b, 20, 32, 8, 2,
                                  reinterpret_cast<const char *>(lp->profile_next_name));
                } else if (s == OS_adddest && lp->rc.dst_assign_next &&
                           lp->rc.dst_assign_next->index_total) {
                    char first[QEM_NAME_SIZE];
                    qem_get_output_name(qem_listed_output(lp->rc.dst_assign_next, 0), first,
                                        nullptr, sizeof first);
                    setButtonText(lp, b, 20, 32, 8, 2, first);
                }
                if (tags > 1)
                    color = qem_color(lp, BCI_DIM);
                if (tags == 1 && i + 1 < count && entries[i + 1].label &&
                    is_insert(entries[i + 1].option_state)) {
                    label = entries[i + 1].label;
                    skip_next = TRUE;
                }
            } else if (is_copy(s)) {
                if (!tags)
                    color = qem_color(lp, BCI_DIM);
            } else if (is_remove(s)) {
                if (!edit_tags)
                    color = qem_color(lp, BCI_DIM);
            }
            label_last = TRUE;
            break;
        }
        default:
            press_feedback(lp, b, 0, 32, 8, 2, label, color, qem_color(lp, BCI_OPTION_HIGH));
            break;
        }
        if (label_last) {
            BOOL h = held(lp, b);
            DWORD c = h && color == qem_color(lp, BCI_OPTION_LOW) ? qem_color(lp, BCI_OPTION_HIGH)
                                                                  : color;
            setButton(lp, b, 0, 20, 8, 2, label, c, 0, h ? HELD_FADE : lp->fade_medium);
        }
    }
    // An insert item is never an item of its own: the add item above stands for it.
}

void blank(QEM_PORT *lp, int b) {
    setButton(lp, b, 0, 32, 0, 0, nullptr, 0, 0, lp->fade_slow);
}

void end_of_pass(QEM_PORT *lp, QEM_PASS *pass) {
    BOOL asleep = lp->dim_timer.ms == 0 || lp->off_timer.ms == 0;
    if (asleep)
        pass->rotary_filter[1] = 1;
    pass->rotary_filter[0] = 1;
    for (int p = 1; p < PANELS_PER_PORT; p++) {
        pass->rotary_filter[2 * p] = pass->rotary_filter[0];
        pass->rotary_filter[2 * p + 1] = pass->rotary_filter[1];
    }
    int buttons = lp->buttons_per_port;
    if (buttons > BUTTONS_PER_PORT_MAX)
        buttons = BUTTONS_PER_PORT_MAX;
    if (buttons < 0)
        buttons = 0;
    if (lp->more_range == 0) {
        int w = 0;
        for (int b = 0; b < buttons; b++)
            if (pass->button_filter[b] && lp->button_width[b] > w)
                w = lp->button_width[b];
        if (w > 64) {
            lp->more_range = w - 64;
            lp->more_period = lp->more_range * 4000 / 64 + 3200;
            lp->more_timer.ms = lp->more_period;
            exec_elapsed_time(&lp->more_timer.gtick);
            if (lp->shortest_timer < 0 || lp->shortest_timer > lp->more_period)
                lp->shortest_timer = lp->more_period;
        }
    }
    if (lp->text_flash_request > 0 && lp->text_flash_timer.ms == 0 &&
        lp->text_flash_on < lp->text_flash_period) {
        lp->text_flash_active = 0;
        lp->text_flash_timer.ms = 1;
        exec_elapsed_time(&lp->text_flash_timer.gtick);
        if (lp->shortest_timer < 0 || lp->shortest_timer > 1)
            lp->shortest_timer = 1;
    } else if (lp->text_flash_request == 0 && lp->text_flash_timer.ms) {
        lp->text_flash_timer.ms = 0;
    }
    for (int b = 0; b < buttons; b++) {
        if (pass->button_filter[b])
            continue;
        blank(lp, b);
        if (asleep)
            pass->button_filter[b] = 1; // every button reports its presses
    }
    setFilter(lp, pass->button_filter, pass->rotary_filter);
    if (lp->port_closing == 2) {
        for (int b = 0; b < buttons; b++)
            blank(lp, b);
        lp->port_closing = 1;
    }
    int panels = lp->panels_per_port > PANELS_PER_PORT ? PANELS_PER_PORT : lp->panels_per_port;
    for (int p = 0; p < panels; p++) {
        if (lp->panel_timer[p].ms) {
            BOOL empty = TRUE;
            for (int l = 0; l < QEM_DETAIL_LINES && empty; l++)
                if (lp->qem_detail[p][l][0])
                    empty = FALSE;
            if (empty) {
                qem_msg_request_details(lp, p);
                if (qem_debug())
                    dbg_printf("\nQEM[%d] request details to %s %d/%d", lp->port,
                               lp->panel_root_node ? lp->panel_root_node->name : "", p + 1, panels);
            }
        }
    }
    for (int p = 0; p < panels; p++)
        qem_send(lp, p, TRUE);
    lp->qem_update = 0;
    lp->qem_update_page = 0;
    end_capture();
}

} // namespace

DWORD qem_color(const QEM_PORT *lp, int entry) {
    int reg = lp->setcolor_item[SCI_REG];
    if (reg < 0 || reg >= QEM_COLOR_REGISTERS)
        reg = 0;
    if (entry < 0 || entry >= QEM_REGISTER_COLORS)
        return 0;
    return colors[reg][entry];
}

DWORD qem_option_color(const QEM_PORT *lp, DWORD c, DWORD d) {
    if (c == 0)
        return d;
    int reg = lp->setcolor_item[SCI_REG];
    if (reg < 0 || reg >= QEM_COLOR_REGISTERS)
        reg = 0;
    return userColor(&colors[reg][BCI_USER1], c - 1, d);
}

void qem_update(QEM_PORT *lp) {
    if (lp->qem_update == 0 || lp->port_closing == 1)
        return;
    if (qem_debug(0x08))
        dbg_printf("\nQEM[%d] update %s", lp->port,
                   lp->panel_root_node ? lp->panel_root_node->name : "");
    start_capture();
    QEM_PASS pass{};
    lp->text_flash_request = -1;
    if (lp->more_range == 0)
        memset(lp->button_width, 0, sizeof lp->button_width);
    if (lp->login_state != LS_OFF) {
        if (qem_screens.login)
            qem_screens.login(lp, &pass);
    } else if (lp->option_state == OS_entry) {
        if (qem_screens.entry)
            qem_screens.entry(lp, &pass);
    } else {
        if (lp->option_state != OS_OFF)
            option_menu(lp, &pass);
        switch (lp->panel_state) {
        case PS_PF:
            qem_display_profiles(lp, &pass);
            break;
        case PS_RC_DST:
            qem_display_destinations(lp, &pass);
            break;
        case PS_RC_DSTLIST:
        case PS_RC_DSTSEARCH:
        case PS_RC_DSTENTRY:
        case PS_RC_SRCLIST:
        case PS_RC_SRCSEARCH:
        case PS_RC_SRCENTRY:
            qem_display_router_lists(lp, &pass);
            break;
        case PS_VC_VALLIST:
        case PS_CD_SENSE:
        case PS_CD_ALL:
        case PS_CD_SPEC:
        case PS_CD_VALLIST:
            if (qem_screens.delegation)
                qem_screens.delegation(lp, &pass);
            break;
        case PS_SYS_LIST:
            if (qem_screens.system)
                qem_screens.system(lp, &pass);
            break;
        default: // PS_RC_PST, PS_DEBUG: no page
            break;
        }
    }
    end_of_pass(lp, &pass);
}
