// The login dialogue of a panel port and its administration of host accounts, and the name
// editor of profiles and destinations. Runs in the port task under the port lock. Typed
// passwords stay in this process: they are checked with libcrypt, handed to the host only as
// a crypt hash, never logged, and wiped once used.
#include <crypt.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/settings.h"
#include "exec/report.h"
#include "log/logger.h"
#include "panels/qemroute.h"
#include "panels/qemusers.h"
#include "util/snprintf.h"

namespace {

char *text(BYTE *b) {
    return reinterpret_cast<char *>(b);
}

void wipe(BYTE (&b)[32]) {
    explicit_bzero(b, sizeof b);
}

void update_all(QEM_PORT *lp) {
    lp->qem_update |= QEM_UPDATE_PANELS;
    qem_wake(lp);
}

const char *port_name(const QEM_PORT *lp) {
    return lp->panel_root_node ? lp->panel_root_node->name : "";
}

void save_state(QEM_PORT *lp) {
    if (qem_hooks.save_panel_state)
        qem_hooks.save_panel_state(lp);
}

// Set by a refused login as the administrator while no password for it is set.
thread_local bool admin_password_unset = false;

bool pin_mode() {
    return qem_pin_count > 0;
}

// A panel user (never root) of that name; the administration acts on no other account.
bool panel_user(const char *name, HostUser *u) {
    HostAccounts &host = HostAccounts::instance();
    if (!host_account_name_valid(name) || !host.user_by_name(name, u))
        return false;
    int ids[QEM_PINS_MAX];
    int n = userIDs(ids, QEM_PINS_MAX);
    for (int i = 0; i < n; i++)
        if (ids[i] == u->uid)
            return true;
    return false;
}

// A fresh crypt hash of clear (yescrypt, else SHA-512), or "" when none could be made.
std::string hash_of(const char *clear) {
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    if (!crypt_gensalt_rn("$y$", 0, nullptr, 0, salt, sizeof salt) &&
        !crypt_gensalt_rn("$6$", 0, nullptr, 0, salt, sizeof salt))
        return "";
    struct crypt_data data = {};
    const char *out = crypt_r(clear, salt, &data);
    std::string hash = out && out[0] == '$' ? out : "";
    explicit_bzero(&data, sizeof data);
    return hash;
}

bool set_password(const char *name, const char *clear) {
    std::string hash = hash_of(clear);
    return !hash.empty() && HostAccounts::instance().set_password_hash(name, hash.c_str());
}

void begin(QEM_PORT *lp, int state) {
    lp->login_state = state;
    wipe(lp->entry_buffer);
    wipe(lp->entry_buffer1);
    wipe(lp->entry_buffer2);
    lp->entry_position = 0;
    lp->entry_timer.ms = 0;
    lp->entry_shift = ES_UPPER;
    lp->entry_select_pos = 0;
    lp->entry_invalid = 0;
    memset(lp->entry_user_select, 0, sizeof lp->entry_user_select);
    setMap(lp->alpha_map, ES_UPPER, QEM_USERNAMES, FALSE);
    update_all(lp);
}

// The last user name as a suggestion that the first key replaces.
void suggest_user(QEM_PORT *lp) {
    MySnprintf(text(lp->entry_buffer), sizeof lp->entry_buffer, "%s", lp->username[0]);
    lp->entry_position = lp->username[0][0] ? -1 : 0;
}

void logged_in(QEM_PORT *lp, int userid) {
    lp->userid = userid;
    lp->login_state = LS_OFF;
    qem_timer_start(lp, lp->logout_timer, LOGOUT_PERIOD);
    save_state(lp);
}

void remember_name(QEM_PORT *lp, const char *name) {
    for (int i = 1; i < QEM_USERNAMES; i++)
        if (!strcmp(lp->username[i], name))
            return;
    memmove(lp->username[2], lp->username[1], sizeof lp->username[0] * (QEM_USERNAMES - 2));
    MySnprintf(lp->username[1], sizeof lp->username[1], "%s", name);
}

// FALSE when refused.
bool password_check(QEM_PORT *lp, BYTE (&clear)[32]) {
    const char *name = lp->username[0];
    HostAccounts &host = HostAccounts::instance();
    HostUser u;
    if (!host_account_name_valid(name) || !host.user_by_name(name, &u) || !u.has_shadow) {
        dbg_printf("\nQEM[%d] %s - invalid user %s", lp->port, port_name(lp), name);
        return false;
    }
    if (!strcmp(name, ADMIN_GROUP) && !qem_admin_pass[0] && (u.hash.empty() || u.hash[0] == '!')) {
        // No built-in password is ever taken: say on the panel how to set one.
        dbg_printf("\nQEM[%d] %s - user %s has no password: set qem_admin_pass= in the "
                   "arguments file",
                   lp->port, port_name(lp), name);
        admin_password_unset = true;
        return false;
    }
    if (!host.check_password(name, text(clear))) {
        dbg_printf("\nQEM[%d] %s - invalid pass for valid user %s", lp->port, port_name(lp), name);
        return false;
    }
    if (u.last_change == 0) {
        memcpy(lp->entry_buffer1, clear, sizeof clear);
        lp->login_state = LS_PASSNEW;
        return true;
    }
    wipe(lp->entry_buffer1);
    if (u.uid < 0) {
        dbg_printf("\nQEM[%d] %s - invalid user id for valid user %s", lp->port, port_name(lp),
                   name);
        return false;
    }
    remember_name(lp, name);
    logged_in(lp, u.uid);
    dbg_printf("\nQEM[%d] %s - user %s log in", lp->port, port_name(lp), name);
    return true;
}

bool pin_check(QEM_PORT *lp) {
    const char *t = text(lp->entry_buffer);
    long pin = 0;
    for (const char *p = t; *p >= '0' && *p <= '9' && pin < 0x7FFFFFFF; p++)
        pin = pin * 10 + (*p - '0');
    if (pin == 0)
        return true;
    for (int i = 0; i < qem_pin_count && i < QEM_PINS_MAX; i++)
        if (qem_pins[i] == pin) {
            logged_in(lp, static_cast<int>(pin));
            dbg_printf("\nQEM[%d] %s - pin log in", lp->port, port_name(lp));
            return true;
        }
    dbg_printf("\nQEM[%d] %s - invalid pin log in", lp->port, port_name(lp));
    return false;
}

// FALSE when refused.
bool enter(QEM_PORT *lp) {
    HostAccounts &host = HostAccounts::instance();
    std::lock_guard<std::recursive_mutex> hold(host.lock());
    const char *t = text(lp->entry_buffer);
    HostUser u;
    switch (lp->login_state) {
    case LS_USER:
        if (t[0]) {
            MySnprintf(lp->username[0], sizeof lp->username[0], "%s", t);
            lp->login_state = LS_PASS;
            lp->entry_shift = ES_UPPER;
        }
        return true;
    case LS_PASS:
        return password_check(lp, lp->entry_buffer);
    case LS_PASSNEW:
        if (!strcmp(t, text(lp->entry_buffer1)))
            return false;
        memcpy(lp->entry_buffer1, lp->entry_buffer, sizeof lp->entry_buffer);
        lp->login_state = LS_PASSCONFIRM;
        return true;
    case LS_PASSCONFIRM:
        if (strcmp(t, text(lp->entry_buffer1)))
            return false;
        set_password(lp->username[0], t);
        return password_check(lp, lp->entry_buffer);
    case LS_ADDUSER:
        if (!t[0])
            return true;
        if (!host_account_name_valid(t) || host.user_by_name(t, &u))
            return false;
        memcpy(lp->entry_buffer2, lp->entry_buffer, sizeof lp->entry_buffer);
        lp->login_state = LS_USERPASSNEW;
        lp->entry_shift = ES_UPPER;
        return true;
    case LS_USERPASSNEW:
    case LS_RESETPASS:
        memcpy(lp->entry_buffer1, lp->entry_buffer, sizeof lp->entry_buffer);
        lp->login_state =
            lp->login_state == LS_RESETPASS ? LS_RESETPASSCONFIRM : LS_USERPASSCONFIRM;
        return true;
    case LS_USERPASSCONFIRM: {
        if (strcmp(t, text(lp->entry_buffer1)))
            return false;
        lp->login_state = LS_OFF;
        std::string hash = hash_of(t);
        if (!hash.empty() && host.add_user(text(lp->entry_buffer2), false, hash.c_str()))
            dbg_printf("\nQEM[%d] %s - user %s added\n", lp->port, port_name(lp),
                       text(lp->entry_buffer2));
        return true;
    }
    case LS_REMOVEUSER:
        if (!t[0])
            return true;
        if (!panel_user(t, &u))
            return false;
        lp->login_state = LS_OFF;
        if (host.remove_user(t))
            dbg_printf("\nQEM[%d] %s - user %s removed\n", lp->port, port_name(lp), t);
        return true;
    case LS_RESETUSER:
        if (!t[0])
            return true;
        if (!panel_user(t, &u))
            return false;
        memcpy(lp->entry_buffer2, lp->entry_buffer, sizeof lp->entry_buffer);
        lp->login_state = LS_RESETPASS;
        lp->entry_shift = ES_UPPER;
        return true;
    case LS_RESETPASSCONFIRM:
        if (strcmp(t, text(lp->entry_buffer1)))
            return false;
        lp->login_state = LS_OFF;
        if (panel_user(text(lp->entry_buffer2), &u) && set_password(text(lp->entry_buffer2), t))
            dbg_printf("\nQEM[%d] %s - user %s password reset\n", lp->port, port_name(lp),
                       text(lp->entry_buffer2));
        return true;
    case LS_USERGROUP:
        lp->login_state = LS_USERGROUPCHANGE;
        lp->entry_select_pos = 0;
        return true;
    case LS_USERGROUPCHANGE:
        lp->login_state = LS_USERGROUP;
        lp->entry_select_pos = 0;
        return true;
    }
    return true;
}

void back(QEM_PORT *lp) {
    switch (lp->login_state) {
    case LS_PASS:
    case LS_PASSNEW:
    case LS_PASSCONFIRM:
        lp->login_state = LS_USER;
        wipe(lp->entry_buffer1);
        suggest_user(lp);
        lp->entry_invalid = 0;
        setMap(lp->alpha_map, lp->entry_shift, QEM_USERNAMES, FALSE);
        break;
    case LS_USERPASSNEW:
    case LS_USERPASSCONFIRM:
        lp->login_state = LS_ADDUSER;
        wipe(lp->entry_buffer);
        wipe(lp->entry_buffer1);
        lp->entry_position = 0;
        break;
    default:
        lp->login_state = LS_OFF;
        wipe(lp->entry_buffer);
        wipe(lp->entry_buffer1);
        wipe(lp->entry_buffer2);
        break;
    }
    lp->entry_timer.ms = 0;
    update_all(lp);
}

// Users of the group list: the panel users; groups: the access groups of the configuration.
void group_press(QEM_PORT *lp, int entry) {
    int users[QEM_PINS_MAX];
    int nusers = userIDs(users, QEM_PINS_MAX);
    if (lp->login_state == LS_USERGROUP) {
        if (entry < nusers) {
            lp->entry_user_select[entry] ^= 1;
            update_all(lp);
        }
        return;
    }
    HostAccounts &host = HostAccounts::instance();
    std::lock_guard<std::recursive_mutex> hold(host.lock());
    int groups[QEM_PINS_MAX], ngroups = 0;
    groupIDs(groups, &ngroups, QEM_PINS_MAX, qem_root_node, 0, nullptr);
    HostGroup g;
    if (entry >= ngroups || !host.group_by_id(groups[entry], &g))
        return;
    if (g.gid < HOST_FIRST_ORDINARY_GID) {
        std::string msg = "QEM: users are not put into system group " + g.name;
        report_error(ERR_WARNING, msg.c_str());
        return;
    }
    int member = -1;
    for (int i = 0; i < nusers; i++) {
        HostUser u;
        if (!lp->entry_user_select[i] || !host.user_by_id(users[i], &u) || u.name == ROOT_USER)
            continue;
        std::vector<int> mine = host.user_groups(u, 100);
        if (member < 0)
            member = std::find(mine.begin(), mine.end(), g.gid) != mine.end();
        if (!member) {
            if (host.add_to_group(u.name.c_str(), g.name.c_str()))
                dbg_printf("\nQEM[%d] %s - user %s added to group %s\n", lp->port, port_name(lp),
                           u.name.c_str(), g.name.c_str());
        } else {
            std::vector<std::string> keep;
            size_t length = 0;
            for (int gid : mine) {
                HostGroup other;
                if (gid == g.gid || gid == u.gid || !host.group_by_id(gid, &other))
                    continue;
                if (length + other.name.size() + 1 > 199)
                    break;
                length += other.name.size() + 1;
                keep.push_back(other.name);
            }
            if (host.set_groups(u.name.c_str(), keep))
                dbg_printf("\nQEM[%d] %s - user %s removed from group %s\n", lp->port,
                           port_name(lp), u.name.c_str(), g.name.c_str());
        }
        update_all(lp);
    }
}

void group_scroll(QEM_PORT *lp, int steps) {
    int window = lp->buttons_per_port - 2;
    if (window <= 0)
        return;
    int ids[QEM_PINS_MAX], count = 0;
    if (lp->login_state == LS_USERGROUP)
        count = userIDs(ids, QEM_PINS_MAX);
    else
        groupIDs(ids, &count, QEM_PINS_MAX, qem_root_node, 0, nullptr);
    int last = count > 0 ? (count - 1) / window * window : 0;
    int pos = lp->entry_select_pos + steps * window;
    pos = pos < 0 ? 0 : pos > last ? last : pos;
    if (pos != lp->entry_select_pos) {
        lp->entry_select_pos = pos;
        update_all(lp);
    }
}

bool names_user(int state) {
    return state == LS_USER || state == LS_ADDUSER || state == LS_REMOVEUSER ||
           state == LS_RESETUSER;
}

void pin_key(QEM_PORT *lp, int button) {
    int key = lp->alpha_map[button];
    if (key < 0)
        return;
    char *buf = text(lp->entry_buffer);
    if (lp->entry_position < 0) {
        wipe(lp->entry_buffer);
        lp->entry_position = 0;
    }
    if (lp->entry_timer.ms > 0 && buf[lp->entry_position] && lp->entry_position <= 30)
        lp->entry_position++;
    const char *chars = alpha_entry(ES_UPPER, key);
    char c = strlen(chars) >= 3 ? chars[2] : 0;
    int len = static_cast<int>(strlen(buf));
    int pos = lp->entry_position > len ? len : lp->entry_position;
    if (len <= 30) {
        if (c) {
            memmove(buf + pos + 1, buf + pos, static_cast<size_t>(len - pos + 1));
            buf[pos] = c;
        } else {
            buf[pos] = 0;
        }
        lp->entry_position = pos;
    }
    lp->entry_invalid = 0;
    qem_timer_start(lp, lp->entry_timer, ENTRY_PERIOD);
    update_all(lp);
}

// Knob push: deletes the character at the cursor (the whole suggestion when one is shown).
void delete_at_cursor(QEM_PORT *lp) {
    char *buf = text(lp->entry_buffer);
    if (lp->entry_position < 0) {
        wipe(lp->entry_buffer);
        lp->entry_position = 0;
    } else if (lp->entry_position < static_cast<int>(strlen(buf))) {
        memmove(buf + lp->entry_position, buf + lp->entry_position + 1,
                strlen(buf + lp->entry_position));
    }
    lp->entry_invalid = 0;
    lp->entry_timer.ms = 0;
    update_all(lp);
}

void move_cursor(QEM_PORT *lp, int steps) {
    int len = static_cast<int>(strlen(text(lp->entry_buffer)));
    int pos = (lp->entry_position < 0 ? 0 : lp->entry_position) + steps;
    lp->entry_position = pos < 0 ? 0 : pos > len ? len : pos;
    lp->entry_timer.ms = 0;
    update_all(lp);
}

void shift_key(QEM_PORT *lp, bool users_allowed) {
    int next = lp->entry_shift + 1;
    if (next == ES_USERS && !(users_allowed && lp->username[1][0]))
        next = ES_UPPER;
    lp->entry_shift = next > ES_USERS ? ES_UPPER : next;
    if (lp->entry_shift != ES_USERS)
        setMap(lp->alpha_map, lp->entry_shift, QEM_USERNAMES, FALSE);
    lp->entry_timer.ms = 0;
    update_all(lp);
}

} // namespace

void qem_login_open(QEM_PORT *lp) {
    lp->offer_profile = -1;
    qem_login_open_offered(lp);
}

void qem_login_open_offered(QEM_PORT *lp) {
    begin(lp, LS_USER);
    suggest_user(lp);
}

void qem_admin_open(QEM_PORT *lp, int login_state) {
    begin(lp, login_state);
}

void qem_logout(QEM_PORT *lp) {
    if (lp->userid < 0)
        return;
    lp->userid = -1;
    if (pin_mode())
        dbg_printf("\nQEM[%d] %s - pin log out", lp->port, port_name(lp));
    else
        dbg_printf("\nQEM[%d] %s - user %s log out", lp->port, port_name(lp), lp->username[0]);
    lp->logout_timer.ms = 0;
    save_state(lp);
    if (!pin_mode())
        makeDefaultUser();
    qem_profile_access_check(lp);
}

void qem_login_event(QEM_PORT *lp, int vbutton, BOOL press, int steps) {
    int state = lp->login_state;
    bool groups = state == LS_USERGROUP || state == LS_USERGROUPCHANGE;
    if (vbutton == -1) {
        groups ? group_scroll(lp, steps) : move_cursor(lp, steps);
        return;
    }
    if (vbutton == -2) {
        if (!groups)
            delete_at_cursor(lp);
        return;
    }
    if (vbutton == 0 || vbutton == 1) {
        if (press)
            return;
        if (vbutton == 0) {
            back(lp);
            return;
        }
        lp->entry_invalid = 0;
        lp->entry_timer.ms = 0;
        admin_password_unset = false;
        bool ok = pin_mode() ? pin_check(lp) : enter(lp);
        lp->entry_invalid = !ok;
        lp->entry_position = 0;
        wipe(lp->entry_buffer);
        if (lp->login_state == LS_OFF) {
            wipe(lp->entry_buffer1);
            wipe(lp->entry_buffer2);
            if (lp->offer_profile >= 0) {
                qem_open_profile(lp, lp->offer_profile);
                save_state(lp);
                if (qem_hooks.reserve_buttons)
                    qem_hooks.reserve_buttons(lp);
            }
            lp->offer_profile = -1;
        }
        if (admin_password_unset) {
            // The panel's answer: back to the user name with how to set the password.
            lp->login_state = LS_USER;
            MySnprintf(text(lp->entry_buffer), sizeof lp->entry_buffer, "SET qem_admin_pass=");
            lp->entry_position = -1;
        }
        update_all(lp);
        return;
    }
    if (!press || vbutton < 2)
        return;
    if (groups) {
        group_press(lp, vbutton - 2 + lp->entry_select_pos);
        return;
    }
    if (vbutton == 15) {
        if (!pin_mode())
            shift_key(lp, names_user(state));
        return;
    }
    int key = vbutton - 2;
    if (pin_mode()) {
        pin_key(lp, key);
    } else if (lp->entry_shift == ES_USERS) {
        if (key <= 12 && lp->username[1 + key][0]) {
            MySnprintf(text(lp->entry_buffer), sizeof lp->entry_buffer, "%s",
                       lp->username[1 + key]);
            lp->entry_position = -1;
            update_all(lp);
        }
    } else {
        processEntry(lp, key);
    }
}

void qemlogin_bind() {
    qem_hooks.login_event = qem_login_event;
    qem_hooks.entry_event = qem_entry_event;
    qem_hooks.logout = qem_logout;
}

void qem_entry_event(QEM_PORT *lp, int vbutton, BOOL press, int steps) {
    if (lp->login_state != LS_OFF) {
        qem_login_event(lp, vbutton, press, steps);
        return;
    }
    if (vbutton == -1) {
        move_cursor(lp, steps);
        return;
    }
    if (vbutton == -2) {
        delete_at_cursor(lp);
        return;
    }
    if (vbutton == 0 || vbutton == 1) {
        if (press)
            return;
        lp->entry_timer.ms = 0;
        lp->option_state = OS_none;
        if (vbutton == 1 && lp->entry_node) {
            MySnprintf(lp->entry_node->name, sizeof lp->entry_node->name, "%.29s",
                       text(lp->entry_buffer));
            char next[QEM_NAME_SIZE];
            MySnprintf(next, sizeof next, "%s", lp->entry_node->name);
            nextName(next, sizeof next);
            MySnprintf(text(lp->profile_next_name), sizeof lp->profile_next_name, "%s", next);
            save_panel_edit(lp->panel_root_node);
        }
        update_all(lp);
        return;
    }
    if (!press || vbutton < 2)
        return;
    if (vbutton == 15) {
        lp->entry_shift = lp->entry_shift >= ES_OTHER ? ES_UPPER : lp->entry_shift + 1;
        setMap(lp->alpha_map, lp->entry_shift, QEM_USERNAMES, FALSE);
        lp->entry_timer.ms = 0;
        update_all(lp);
        return;
    }
    if (lp->entry_shift <= ES_OTHER)
        processEntry(lp, vbutton - 2);
}
