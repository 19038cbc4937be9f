// Access rights of the panels: the access groups and PINs of the tree, the host accounts that
// count as panel users, the check of a user or PIN against an item, the administrator account,
// and the button operations that type names, passwords and PINs.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/settings.h"
#include "exec/report.h"
#include "log/logger.h"
#include "panels/qemusers.h"

int qem_pins[QEM_PINS_MAX];
int qem_pin_count = 0;

// A decimal number other than 0 (a PIN); 0 when the text is anything else.
static int pin_value(const char *text) {
    if (!text || !*text)
        return 0;
    for (const char *p = text; *p; p++)
        if (*p < '0' || *p > '9')
            return 0;
    errno = 0;
    long v = strtol(text, nullptr, 10);
    return errno || v <= 0 || v > 0x7FFFFFFF ? 0 : static_cast<int>(v);
}

void groupIDs(int *ids, int *count, int max, const ITEM_TREE_NODE *node, int depth,
              int *pin_count) {
    if (!node || depth >= 3 || *count >= max)
        return;
    HostAccounts &host = HostAccounts::instance();
    const OPTION *o = node->option;
    if (o && o->access[0] && strcmp(o->access, "0") != 0) {
        int pin = pin_value(o->access);
        HostGroup g;
        bool found = host.group_by_name(o->access, &g);
        if (!found && !pin_count && host_account_name_valid(o->access)) {
            dbg_printf("\nQEM - create group %s\n", o->access);
            host.add_group(o->access);
            found = host.group_by_name(o->access, &g);
        }
        int id = found ? g.gid : -1;
        // Users are never handed to a system group through a panel.
        if (!pin && found && g.gid < HOST_FIRST_ORDINARY_GID) {
            char text[QEM_OPTION_TEXT + 60];
            snprintf(text, sizeof text, "QEM: access group %s is a system group: not offered",
                     o->access);
            report_error(ERR_WARNING, text);
            id = -1;
        }
        if (pin)
            id = pin;
        else if (pin_count)
            *pin_count = -1;
        bool known = false;
        for (int i = 0; i < *count; i++)
            known = known || ids[i] == id;
        if (id >= 0 && !known) {
            ids[(*count)++] = id;
            if (pin_count && *pin_count != -1 && pin)
                (*pin_count)++;
        }
    }
    for (const ITEM_TREE_NODE *c = node->child; c && *count < max; c = c->sibling)
        groupIDs(ids, count, max, c, depth + 1, pin_count);
    if (depth == 0 && *count < max && !(pin_count && *pin_count > 0)) {
        // The administrators' group is listed once, also when an access value names it.
        HostGroup admin;
        bool listed = false;
        if (host.group_by_name(ADMIN_GROUP, &admin)) {
            for (int i = 0; i < *count; i++)
                listed = listed || ids[i] == admin.gid;
            if (!listed)
                ids[(*count)++] = admin.gid;
        }
    }
}

int userIDs(int *ids, int max) {
    std::vector<HostUser> users = HostAccounts::instance().users();
    long root_change = 0;
    for (const HostUser &u : users)
        if (u.name == ROOT_USER && u.has_shadow)
            root_change = u.last_change;
    int n = 0;
    for (const HostUser &u : users)
        if (n < max && u.has_shadow && u.last_change >= root_change && u.name != ROOT_USER)
            ids[n++] = u.uid;
    return n;
}

BOOL accessGranted(int user, const OPTION *option) {
    if (option && !option->access[0])
        return TRUE;
    if (option && user < 0)
        return FALSE;
    if (qem_pin_count > 0) {
        if (!option)
            return FALSE;
        int pin = pin_value(option->access);
        return pin != 0 && pin == user;
    }
    HostAccounts &host = HostAccounts::instance();
    HostUser u;
    if (user < 0 || !host.user_by_id(user, &u))
        return FALSE;
    const char *want = option ? option->access : ADMIN_GROUP;
    for (int gid : host.user_groups(u, 100)) {
        HostGroup g;
        if (host.group_by_id(gid, &g) && g.name == want)
            return TRUE;
    }
    return FALSE;
}

void makeDefaultUser() {
    HostAccounts &host = HostAccounts::instance();
    std::lock_guard<std::recursive_mutex> hold(host.lock());
    HostGroup group;
    HostUser admin;
    bool has_group = host.group_by_name(ADMIN_GROUP, &group);
    bool has_user = host.user_by_name(ADMIN_GROUP, &admin);
    const char *hash = qem_admin_pass[0] ? qem_admin_pass : nullptr;
    if (has_user || has_group) {
        // An account this unit made locked gets the administrator password once one is set;
        // any other existing account is left as it is.
        if (has_user && hash && admin.has_shadow && admin.hash == "!" &&
            host.set_password_hash(ADMIN_GROUP, hash))
            dbg_printf("\nQEM - user %s password set\n", ADMIN_GROUP);
        return;
    }
    if (!host.add_user(ADMIN_GROUP, true, hash))
        return;
    if (hash)
        dbg_printf("\nQEM - user %s added with default password\n", ADMIN_GROUP);
    else
        dbg_printf("\nQEM - user %s added locked: set qem_admin_pass= (a crypt hash) in the "
                   "arguments file to log in as it\n",
                   ADMIN_GROUP);
}

void qem_access_groups() {
    int count = 0;
    qem_pin_count = 0;
    groupIDs(qem_pins, &count, QEM_PINS_MAX, qem_root_node, 0, &qem_pin_count);
    if (count && qem_pin_count > 0) {
        dbg_printf("\nQEM: pin entry for access control, %d pin(s)", qem_pin_count);
    } else if (count) {
        dbg_printf("\nQEM: user/pass entry for access control, %d group(s)", count);
        makeDefaultUser();
    }
}

// ---- Typing with buttons ----------------------------------------------------------------------
static const char *const alphaEntry[3][QEM_USERNAMES] = {
    {"AB1", "CD2", "EF3", "GH4", "IJ5", "KL6", "MN7", "OP8", "QR9", "ST0", "UV", "WX", "YZ ", ""},
    {"ab1", "cd2", "ef3", "gh4", "ij5", "kl6", "mn7", "op8", "qr9", "st0", "uv", "wx", "yz ", ""},
    {"!|1", "@~2", "#:3", "$;4", "%[5", "^]6", "&<7", "*>8", "({9", ")}0", "-_ ", "=+.", "/\\?",
     ""},
};

const char *alpha_entry(int shift, int key) {
    if (shift < 0 || shift > 2 || key < 0 || key >= QEM_USERNAMES)
        return "";
    return alphaEntry[shift][key];
}

static void entry_changed(QEM_PORT *lp) {
    qem_timer_start(lp, lp->entry_timer, ENTRY_PERIOD);
    lp->qem_update |= QEM_UPDATE_PANELS;
    qem_wake(lp);
}

void processEntry(QEM_PORT *lp, int button) {
    if (button < 0 || button >= QEM_USERNAMES || lp->alpha_map[button] < 0)
        return;
    const char *chars = alpha_entry(lp->entry_shift, lp->alpha_map[button]);
    if (!*chars)
        return;
    char *buf = reinterpret_cast<char *>(lp->entry_buffer);
    constexpr int last = static_cast<int>(sizeof lp->entry_buffer) - 1;
    if (lp->entry_position < 0) {
        memset(lp->entry_buffer, 0, sizeof lp->entry_buffer);
        lp->entry_position = 0;
    }
    if (lp->entry_position > last)
        lp->entry_position = last;
    buf[last] = 0;
    if (lp->entry_timer.ms > 0 && buf[lp->entry_position]) {
        if (const char *hit = strchr(chars, buf[lp->entry_position])) {
            buf[lp->entry_position] = hit[1] ? hit[1] : chars[0];
            entry_changed(lp);
            return;
        }
        if (lp->entry_position < last)
            lp->entry_position++;
    }
    int len = static_cast<int>(strlen(buf));
    if (len > 30)
        return;
    int pos = lp->entry_position > len ? len : lp->entry_position;
    memmove(buf + pos + 1, buf + pos, static_cast<size_t>(len - pos + 1));
    buf[pos] = chars[0];
    lp->entry_position = pos;
    lp->entry_invalid = 0;
    entry_changed(lp);
}

void setMap(int *map, int shift, int keys, BOOL) {
    for (int i = 0; i < keys && i < QEM_USERNAMES; i++)
        map[i] = *alpha_entry(shift, i) ? i : -1;
}

int autoEntry(const ITEM_TREE_NODE *node, char *text) {
    if (!node || !node->child)
        return -1;
    char shortest[16] = "";
    for (const ITEM_TREE_NODE *c = node->child; c; c = c->sibling) {
        if (c->number < 0)
            return -1;
        char t[16];
        snprintf(t, sizeof t, "%d", static_cast<int>(c->number));
        if (!shortest[0] || strlen(t) < strlen(shortest))
            memcpy(shortest, t, sizeof t);
    }
    size_t n = strlen(shortest);
    for (const ITEM_TREE_NODE *c = node->child; c; c = c->sibling) {
        size_t k = 0;
        while (k < n && c->name[k] == shortest[k])
            k++;
        n = k;
    }
    memcpy(text, shortest, n);
    return static_cast<int>(n);
}

// The account name of a user id from the same account files the logins are checked against.
static const char *host_user_name(int userid) {
    thread_local std::string name;
    HostUser u;
    name = HostAccounts::instance().user_by_id(userid, &u) ? u.name : "";
    return name.c_str();
}

void qemusers_bind() {
    qem_hooks.access_groups = qem_access_groups;
    qem_hooks.user_name = host_user_name;
    qemlogin_bind();
}
