// The two option menu items that are small screens of one button: the colour editor (the item
// being chosen or changed, its value and a bar for the components, the colour being edited as
// the button's colour) and the panel details (the names of the details a panel reported, then
// their values, in turn).
#include <cstring>

#include "panels/qemmenus.h"
#include "panels/qemroute.h"
#include "util/snprintf.h"

const char *const ColorTypes[11] = {"DONE", "REGISTER", "COPY", "BUTTON", "LIBRARY", "HUE",
                                    "SAT",  "LUM",      "RED",  "GREEN",  "BLUE"};
const char *const ColorRegisters[4] = {"FACTORY", "CURRENT", "SET1", "SET2"};
const char *const ColorItems[32] = {
    "DISABLED",      "BACK",          "PROFILE",         "ASSIGNED-ITEM",
    "DEST",          "ACTIVE-DEST",   "SOURCE",          "ACTIVE-SOURCE",
    "TAKE-CONFIRM",  "SEARCH-MODE",   "LEVEL",           "DEST-SEARCH",
    "SOURCE-SEARCH", "SEARCH-ENTRY",  "CAMERA-DELEGATE", "CAMERA-ATTRIBUTE",
    "OPTION",        "ENTRY",         "SELECT",          "NO-SELECT",
    "GROUP-ERROR",   "GROUP-WARNING", "USER1",           "USER2",
    "USER3",         "USER4",         "USER5",           "USER6",
    "USER7",         "USER8",         "USER9",           "USER10"};
const char *const NamePanelDetail[20] = {
    "ADDRESS",    "SUBNET",   "GATEWAY",     "ADDRESS MODE", "SERIAL #",     "MAKE",    "PRODUCT",
    "BUILD DATE", "BUTTONS",  "COLOR DEPTH", "MAC ADDRESS",  "NAME",         "VERSION", "DATE",
    "PROTOCOL",   "B/L NAME", "B/L VERSION", "B/L DATE",     "B/L PROTOCOL", "OPTIONS"};

namespace {

constexpr int HELD_FADE = 20;

void press_feedback(QEM_PORT *lp, int b, int top, int bottom, int font, int push, const char *text,
                    DWORD low) {
    BOOL held = lp->button_down == b;
    setButton(lp, b, top, bottom, font, push, text, held ? qem_color(lp, BCI_OPTION_HIGH) : low, 0,
              held ? HELD_FADE : lp->fade_medium);
}

DWORD item_color(const QEM_PORT *lp, int state) {
    BOOL current = state == OS_none || lp->option_state == OS_none || lp->option_state == state;
    return qem_color(lp, current ? BCI_OPTION_LOW : BCI_DIM);
}

// The value text of colour editor item i (the highlight index: 0 leave, 1 the register ...).
void color_value_text(const QEM_PORT *lp, int i, char *out, size_t size) {
    const int *item = lp->setcolor_item;
    out[0] = 0;
    switch (i) {
    case 0:
        break;
    case 1:
        MySnprintf(out, size, "%s", ColorRegisters[item[SCI_REG] & 3]);
        break;
    case 2: {
        int v = item[SCI_COMMAND];
        if (v == 0) {
            MySnprintf(out, size, "DONE");
        } else if (v == 1) {
            MySnprintf(out, size, "CONFIRM");
        } else if (v >= 2 && v <= 10) {
            const int *pair = CopyRegister[v - 2];
            MySnprintf(out, size, "%s \x81 %s", ColorRegisters[pair[1]], ColorRegisters[pair[0]]);
        }
        break;
    }
    case 3:
        if (item[SCI_BUTTON] >= 0 && item[SCI_BUTTON] < 32)
            MySnprintf(out, size, "%s", ColorItems[item[SCI_BUTTON]]);
        break;
    case 4: {
        int v = item[SCI_LIB];
        if (v == 0) {
            MySnprintf(out, size, "-NONE-");
        } else if (v == 1) {
            MySnprintf(out, size, "-DEFAULT-");
        } else if (v - 2 < QEM_LIBRARY_COLORS) {
            int order = lp->setcolor_sort ? 1 : 0;
            MySnprintf(out, size, "%s", ColorSpec[sorted_colors[order][v - 2]].name);
            for (char *p = out; *p; p++)
                if (*p >= 'a' && *p <= 'z')
                    *p = static_cast<char>(*p - 'a' + 'A');
        }
        break;
    }
    default:
        MySnprintf(out, size, "%d", item[i - 1]);
        break;
    }
}

void color_editor_item(QEM_PORT *lp, QEM_PASS *pass, const OPTION_MENU_ENTRY *e, int b) {
    DWORD color = item_color(lp, e->option_state);
    int i = -1;
    BOOL type_highlight = FALSE;
    if (lp->option_state == e->option_state) {
        if (lp->setcolor_select_change >= 0) {
            i = lp->setcolor_select_change;
            type_highlight = TRUE;
        } else {
            i = lp->setcolor_select;
        }
    }
    if (i < 0 || i > SETCOLOR_HIGHLIGHTS) {
        press_feedback(lp, b, 0, 32, 0, 0, e->label, color);
    } else {
        char text[80];
        MySnprintf(text, sizeof text, "%s%s", type_highlight ? "\x03\x05" : "", ColorTypes[i]);
        setButtonText(lp, b, 8, 18, 7, 0, text);
        char value[64];
        color_value_text(lp, i, value, sizeof value);
        MySnprintf(text, sizeof text, "%s%s", lp->setcolor_select >= 0 ? "\x03\x05" : "", value);
        if (i >= 5) {
            setButtonText(lp, b, 29, 32, 0, 0, "");
            int range = lp->setcolor_item_range[i - 1];
            int n = range > 0 ? lp->setcolor_item[i - 1] * 64 / range : 0;
            if (n > 0)
                setButtonBox(lp, b, 0, 29, n, 32, FALSE);
            if (n <= 63)
                setButtonBox(lp, b, n, 30, 64, 31, FALSE);
        }
        setButtonText(lp, b, 18, i >= 5 ? 29 : 32, i <= 1 ? 7 : 0, 3, text);
        if (lp->setcolor_timer.ms > 0) {
            int reg = lp->setcolor_item[SCI_REG] & 3;
            int entry = lp->setcolor_item[SCI_BUTTON];
            if (entry >= 0 && entry < QEM_REGISTER_COLORS)
                color = userColor(&colors[reg][BCI_USER1], colors[reg][entry], color);
        }
        press_feedback(lp, b, 0, 8, 0, 2, "COLORS", color);
    }
    if (lp->option_state == e->option_state)
        pass->rotary_filter[1] = 1;
}

void panel_detail_item(QEM_PORT *lp, QEM_PASS *pass, const OPTION_MENU_ENTRY *e, int b) {
    DWORD color = item_color(lp, e->option_state);
    OPTION option{};
    getBaseItem(lp, &option);
    int panel = lp->detail_panel;
    if (panel < 0 || panel >= PANELS_PER_PORT)
        panel = 0;
    int row = 0, k = lp->detail_select;
    char text[QEM_DETAIL_WIDTH + 32];
    for (int j = 0; j < QEM_DETAIL_LINES && row < 4; j++) {
        if (lp->panels_per_port > 1 && !(option.enable & OF_PANELSETUP) && row == 0) {
            MySnprintf(text, sizeof text, "%d of %d", lp->detail_panel + 1, lp->panels_per_port);
            setButtonText(lp, b, 0, 8, 7, 0, text);
            row++;
            continue;
        }
        if (k < 0 || k >= QEM_DETAIL_LINES)
            break;
        const char *detail = reinterpret_cast<const char *>(lp->qem_detail[panel][k]);
        if (detail[0]) {
            if (lp->detail_timer.ms == 0) {
                qem_timer_start(lp, lp->detail_timer, DETAIL_BROWSE_PERIOD);
                lp->detail_cycle = 0;
            }
            if (lp->detail_cycle == 0)
                MySnprintf(text, sizeof text, "\x04\x03%s", k < 20 ? NamePanelDetail[k] : "");
            else
                MySnprintf(text, sizeof text, "\x01\x04\x03%.*s", QEM_DETAIL_WIDTH - 1, detail);
            if (row < 3)
                setButtonText(lp, b, row * 8, row * 8 + 8, 7, 1, text);
            else
                press_feedback(lp, b, 24, 32, 7, 1, text, color);
            row++;
        }
        k++;
    }
    for (; row < 3; row++)
        setButtonText(lp, b, row * 8, row * 8 + 8, 0, 0, "");
    if (row == 3)
        press_feedback(lp, b, 24, 32, 0, 0, nullptr, color);
    if (lp->option_state == e->option_state)
        pass->rotary_filter[1] = 1;
}

void menu_item(QEM_PORT *lp, QEM_PASS *pass, const OPTION_MENU_ENTRY *e, int b) {
    if (e->option_state == OS_setcolor)
        color_editor_item(lp, pass, e, b);
    else if (e->option_state == OS_paneldetail)
        panel_detail_item(lp, pass, e, b);
}

} // namespace

void qemdisplay_menu_bind() {
    qem_screens.menu_item = menu_item;
}
