// The screens that take a whole port while a user logs in or administers users, and while a
// profile or destination is renamed: the function and text buttons, the entry keys of the
// current shift (or the digits of a PIN), the recent user names, the shift button, and the lists
// of users and groups of the group assignment.
#include <cstring>
#include <string>
#include <vector>

#include "panels/qemimage.h"
#include "panels/qemusers.h"
#include "util/snprintf.h"

namespace {

constexpr int HELD_FADE = 20;
constexpr int FUNCTION_BUTTON = 0;
constexpr int TEXT_BUTTON = 1;
constexpr int FIRST_KEY = 2;
constexpr int SHIFT_BUTTON = 15;
constexpr int ENTRY_KEYS = 13;
constexpr int PIN_KEYS = 10;

const char *const shift_names[4] = {"UPPER", "LOWER", "OTHER", "USERS"};

BOOL held(const QEM_PORT *lp, int b) {
    return lp->button_down == b;
}

void mark(QEM_PASS *pass, int b) {
    if (b >= 0 && b < BUTTONS_PER_PORT_MAX)
        pass->button_filter[b] = 1;
}

void press_feedback(QEM_PORT *lp, QEM_PASS *pass, int b, int top, int bottom, int font, int push,
                    const char *text, int low, int high) {
    BOOL h = held(lp, b);
    setButton(lp, b, top, bottom, font, push, text, qem_color(lp, h ? high : low), 0,
              h ? HELD_FADE : lp->fade_medium);
    mark(pass, b);
}

BOOL pin_mode() {
    return qem_pin_count > 0;
}

BOOL names_user(int state) {
    return state == LS_USER || state == LS_ADDUSER || state == LS_REMOVEUSER ||
           state == LS_RESETUSER;
}

// The text of the entry buffer: left-justified, the insertion cursor at entry_position, a
// suggestion highlighted whole; masked characters as "*".
void entry_text(const QEM_PORT *lp, BOOL masked, char *out, size_t size) {
    const char *buf = reinterpret_cast<const char *>(lp->entry_buffer);
    size_t len = strnlen(buf, sizeof lp->entry_buffer);
    std::string t = "\x01";
    if (lp->entry_position < 0)
        t += "\x03\x05";
    for (size_t i = 0; i < len; i++) {
        BOOL at_cursor = lp->entry_position >= 0 && i == static_cast<size_t>(lp->entry_position);
        if (at_cursor)
            t += "\x03\x02";
        char c = buf[i];
        if (masked && !(at_cursor && lp->entry_timer.ms > 0))
            c = '*';
        if (c == '\\')
            t += '\\';
        t += c;
    }
    if (lp->entry_position >= 0 && static_cast<size_t>(lp->entry_position) >= len) {
        t += "\x03\x02";
        if (len == 0)
            t += ' ';
    }
    MySnprintf(out, size, "%s", t.c_str());
}

BOOL key_held_at_cursor(const QEM_PORT *lp, int b, char c) {
    if (!held(lp, b) || lp->entry_position < 0 ||
        lp->entry_position >= static_cast<int>(sizeof lp->entry_buffer))
        return FALSE;
    return lp->entry_buffer[lp->entry_position] == static_cast<BYTE>(c);
}

// One character key in a frame.
void key_character(QEM_PORT *lp, int b, int left, int top, int right, int bottom, int row,
                   int column, char c) {
    setButtonBox(lp, b, left, top, right, bottom, FALSE);
    setButtonCharacter(lp, b, row, column, 12, 24, 0, key_held_at_cursor(lp, b, c),
                       static_cast<BYTE>(c));
}

void clear_image(QEM_PORT *lp) {
    memset(lp->bimg, 0, sizeof lp->bimg);
}

// The keys of the current shift (0 to 2): up to three characters each.
void entry_keys(QEM_PORT *lp, QEM_PASS *pass) {
    if (lp->entry_shift < 0 || lp->entry_shift > 2)
        return;
    for (int k = 0; k < ENTRY_KEYS; k++) {
        const char *chars = alpha_entry(lp->entry_shift, k);
        if (!chars[0] || lp->alpha_map[k] < 0)
            continue;
        int b = FIRST_KEY + lp->alpha_map[k];
        clear_image(lp);
        for (int c = 0; c < 2 && chars[c]; c++)
            key_character(lp, b, 36 * c, 0, 36 * c + 28, 14, 1, 36 * c + 2, chars[c]);
        if (strlen(chars) >= 3)
            key_character(lp, b, 18, 18, 46, 32, 19, 20, chars[2]);
        press_feedback(lp, pass, b, 32, 32, 0, 0, nullptr, BCI_ENTRY_LOW, BCI_ENTRY_HIGH);
    }
}

// The digits 1 to 9 and 0 of a PIN.
void pin_keys(QEM_PORT *lp, QEM_PASS *pass) {
    for (int k = 0; k < PIN_KEYS; k++) {
        const char *chars = alpha_entry(0, k);
        if (strlen(chars) < 3 || lp->alpha_map[k] < 0)
            continue;
        int b = FIRST_KEY + lp->alpha_map[k];
        clear_image(lp);
        key_character(lp, b, 18, 18, 46, 32, 19, 20, chars[2]);
        press_feedback(lp, pass, b, 32, 32, 0, 0, nullptr, BCI_ENTRY_LOW, BCI_ENTRY_HIGH);
    }
}

// The shift button: the four shift names, the current one marked; users_text FALSE leaves the
// "USERS" row empty.
void shift_button(QEM_PORT *lp, QEM_PASS *pass, BOOL users_text) {
    char text[40];
    for (int row = 0; row < 4; row++) {
        MySnprintf(text, sizeof text, "%s%s", lp->entry_shift == row ? "\x81" : "",
                   shift_names[row]);
        if (row < 3)
            setButtonText(lp, SHIFT_BUTTON, row * 8, row * 8 + 8, 7, 0, text);
        else
            setButton(lp, SHIFT_BUTTON, 24, 32, 7, 0, users_text ? text : nullptr,
                      qem_color(lp, BCI_OPTION_LOW), 0, HELD_FADE);
    }
    mark(pass, SHIFT_BUTTON);
}

struct LOGIN_TEXTS {
    const char *prompt, *small, *label;
};

LOGIN_TEXTS login_texts(int state) {
    if (pin_mode())
        return {"PIN\x82", "CANCEL", "LOG IN"};
    switch (state) {
    case LS_USER:
        return {"USER\x82", "CANCEL", "LOG IN"};
    case LS_PASS:
        return {"PASS\x82", " BACK", "LOG IN"};
    case LS_PASSNEW:
        return {"NEW\x82", " BACK", "LOG IN"};
    case LS_PASSCONFIRM:
        return {"AGAIN\x82", " BACK", "LOG IN"};
    case LS_ADDUSER:
        return {"USER\x82", "CANCEL", "ADD USER"};
    case LS_USERPASSNEW:
        return {"NEW\x82", " BACK", "ADD USER"};
    case LS_USERPASSCONFIRM:
        return {"AGAIN\x82", " BACK", "ADD USER"};
    case LS_REMOVEUSER:
        return {"USER\x82", "CANCEL", "REMOVE USER"};
    case LS_RESETUSER:
        return {"USER\x82", "CANCEL", "RESET PASS"};
    case LS_RESETPASS:
        return {"PASS\x82", " BACK", "RESET PASS"};
    case LS_RESETPASSCONFIRM:
        return {"AGAIN\x82", " BACK", "RESET PASS"};
    default:
        return {nullptr, " BACK", "ASSIGN GROUP"};
    }
}

void function_button(QEM_PORT *lp, QEM_PASS *pass, const char *small, const char *label) {
    char text[40];
    MySnprintf(text, sizeof text, "\x80%s", small);
    setButtonText(lp, FUNCTION_BUTTON, 0, 8, 7, 0, text);
    press_feedback(lp, pass, FUNCTION_BUTTON, 8, 32, 0, 1, label, BCI_OPTION_LOW, BCI_OPTION_HIGH);
}

// The users (LS_USERGROUP) or the groups (LS_USERGROUPCHANGE) of the group assignment.
void group_lists(QEM_PORT *lp, QEM_PASS *pass) {
    HostAccounts &host = HostAccounts::instance();
    BOOL users_list = lp->login_state == LS_USERGROUP;
    int users[QEM_PINS_MAX];
    int nusers = userIDs(users, QEM_PINS_MAX);
    int window = lp->buttons_per_port - FIRST_KEY;
    if (window < 0)
        window = 0;
    int start = lp->entry_select_pos;
    int count = 0, selected = 0;
    if (users_list) {
        count = nusers;
        for (int i = 0; i < nusers; i++)
            if (lp->entry_user_select[i])
                selected++;
        for (int i = start; i < count && i < start + window; i++) {
            HostUser u;
            int b = FIRST_KEY + i - start;
            if (!host.user_by_id(users[i], &u))
                continue;
            setButton(lp, b, 0, 32, 0, 0, u.name.c_str(),
                      qem_color(lp, lp->entry_user_select[i] ? BCI_SELECT : BCI_NOSELECT), 0,
                      HELD_FADE);
            mark(pass, b);
        }
    } else {
        int groups[QEM_PINS_MAX], ngroups = 0, pins = 0;
        // A count of PINs asked for: the listing only reads, it makes no groups.
        groupIDs(groups, &ngroups, QEM_PINS_MAX, qem_root_node, 0, &pins);
        count = ngroups;
        std::vector<std::vector<int>> member_groups(static_cast<size_t>(nusers));
        for (int u = 0; u < nusers; u++) {
            HostUser user;
            if (host.user_by_id(users[u], &user))
                member_groups[static_cast<size_t>(u)] = host.user_groups(user, 100);
        }
        for (int i = 0; i < ngroups; i++) {
            int members = 0, chosen = 0;
            for (int u = 0; u < nusers; u++)
                for (int gid : member_groups[static_cast<size_t>(u)])
                    if (gid == groups[i]) {
                        members++;
                        if (lp->entry_user_select[u])
                            chosen++;
                        break;
                    }
            if (chosen)
                selected++;
            HostGroup g;
            if (i < start || i >= start + window || groups[i] < 0 ||
                !host.group_by_id(groups[i], &g))
                continue;
            int b = FIRST_KEY + i - start;
            int color = members == 0 ? (g.name == ADMIN_GROUP ? BCI_GROUPERROR : BCI_GROUPWARN)
                        : chosen     ? BCI_SELECT
                                     : BCI_NOSELECT;
            char text[40];
            MySnprintf(text, sizeof text, "\x02%d", members);
            setButtonText(lp, b, 24, 32, 0, 0, text);
            setButton(lp, b, 0, 24, 0, 0, g.name.c_str(), qem_color(lp, color), 0, HELD_FADE);
            mark(pass, b);
        }
    }
    if (start > 0 || count > start + window)
        pass->rotary_filter[1] = 1;
    setPage(lp, count, start, window);
    char text[60];
    const char *what = users_list ? " USER" : " GROUP";
    if (selected == 0)
        MySnprintf(text, sizeof text, "%d%s%s", count, what, count == 1 ? "" : "S");
    else
        MySnprintf(text, sizeof text, "%d/%d%s%s", selected, count, what, count == 1 ? "" : "S");
    setButtonText(lp, TEXT_BUTTON, 0, 23, 8, 0, text);
    setButtonBox(lp, TEXT_BUTTON, 0, 23, 64, 24, FALSE);
    press_feedback(lp, pass, TEXT_BUTTON, 24, 32, 7, 1, users_list ? "\x80GROUPS" : "\x80USERS",
                   BCI_OPTION_LOW, BCI_OPTION_HIGH);
}

void text_entry(QEM_PORT *lp, QEM_PASS *pass, const char *prompt) {
    BOOL shown = names_user(lp->login_state) && !pin_mode();
    char text[120];
    entry_text(lp, !shown, text, sizeof text);
    setButtonText(lp, TEXT_BUTTON, 0, 8, 7, 0, prompt);
    setButtonText(lp, TEXT_BUTTON, 8, 23, 0, 1, text);
    setButtonBox(lp, TEXT_BUTTON, 0, 23, 64, 24, FALSE);
    const char *action = nullptr;
    int state = lp->login_state;
    if (lp->entry_invalid)
        action = "INVALID";
    else if (!lp->entry_buffer[0])
        action = nullptr;
    else if (!pin_mode() && (state == LS_USER || state == LS_PASSNEW || state == LS_ADDUSER ||
                             state == LS_USERPASSNEW || state == LS_RESETUSER))
        action = "\x81 NEXT";
    else
        action = "\x81 DONE";
    press_feedback(lp, pass, TEXT_BUTTON, 24, 32, 7, 1, action, BCI_OPTION_LOW, BCI_OPTION_HIGH);

    if (pin_mode()) {
        pin_keys(lp, pass);
    } else if (lp->entry_shift == ES_USERS) {
        int b = FIRST_KEY;
        for (int i = 1; i < QEM_USERNAMES && b < SHIFT_BUTTON; i++) {
            if (!lp->username[i][0])
                continue;
            setButton(lp, b, 0, 32, 0, 0, lp->username[i], qem_color(lp, BCI_ENTRY_LOW), 0,
                      HELD_FADE);
            mark(pass, b++);
        }
    } else {
        entry_keys(lp, pass);
    }
    if (!pin_mode())
        shift_button(lp, pass, names_user(state) && lp->username[1][0]);
}

void login_screen(QEM_PORT *lp, QEM_PASS *pass) {
    LOGIN_TEXTS t = login_texts(lp->login_state);
    function_button(lp, pass, t.small, t.label);
    if (!pin_mode() && (lp->login_state == LS_USERGROUP || lp->login_state == LS_USERGROUPCHANGE))
        group_lists(lp, pass);
    else
        text_entry(lp, pass, t.prompt);
    pass->rotary_filter[1] = 1;
}

void entry_screen(QEM_PORT *lp, QEM_PASS *pass) {
    function_button(lp, pass, "CANCEL", "PROFILE NAME");
    char text[120];
    entry_text(lp, FALSE, text, sizeof text);
    setButtonText(lp, TEXT_BUTTON, 0, 8, 7, 0, "NAME\x82");
    setButtonText(lp, TEXT_BUTTON, 8, 24, 0, 1, text);
    press_feedback(lp, pass, TEXT_BUTTON, 24, 32, 7, 1, lp->entry_buffer[0] ? "\x81 DONE" : nullptr,
                   BCI_OPTION_LOW, BCI_OPTION_HIGH);
    entry_keys(lp, pass);
    shift_button(lp, pass, FALSE);
    pass->rotary_filter[1] = 1;
}

} // namespace

void qemdisplay_login_bind() {
    qem_screens.login = login_screen;
    qem_screens.entry = entry_screen;
}
