// Panel users and access rights: host accounts and groups decide who may open the parts of a
// panel's tree that carry an access value; all-numeric access values are PINs instead.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "panels/qem.h"

// ---- Host accounts ---------------------------------------------------------------------------
struct HostUser {
    std::string name;
    int uid = -1;
    int gid = -1;
    bool has_shadow = false;
    long last_change = -1; // days; 0 forces a new password at the next login
    std::string hash;      // never logged
};
struct HostGroup {
    std::string name;
    int gid = -1;
    std::vector<std::string> members;
};

// Groups below this id belong to the system: panels never add users to them.
constexpr int HOST_FIRST_ORDINARY_GID = 1000;

// The host's passwd, shadow and group files under ZEB_ROOT (the machine's files when it is
// empty), read with the stdio readers, and the shadow tools found on PATH for changes. Tools get
// separate arguments (no shell); a password reaches them only as a crypt hash. Changes from
// several port tasks are serialised.
class HostAccounts {
public:
    static HostAccounts &instance();

    std::vector<HostUser> users();
    bool user_by_name(const char *name, HostUser *out);
    bool user_by_id(int uid, HostUser *out);
    bool group_by_name(const char *name, HostGroup *out);
    bool group_by_id(int gid, HostGroup *out);
    // Primary group first, then the supplementary ones; at most max ids.
    std::vector<int> user_groups(const HostUser &user, size_t max);
    // TRUE only when clear verifies against the user's hash; a locked or empty hash never does.
    bool check_password(const char *name, const char *clear);

    // Account changes; FALSE for a name the host would not take or a tool that failed.
    bool add_group(const char *name);
    // hash: a crypt hash, or nullptr for a locked account.
    bool add_user(const char *name, bool personal_group, const char *hash);
    bool set_groups(const char *name, const std::vector<std::string> &groups);
    bool set_password_hash(const char *name, const char *hash);
    bool remove_user(const char *name);
    bool add_to_group(const char *user, const char *group);

    // The lock that serialises a read-check-change sequence on the host's accounts.
    std::recursive_mutex &lock() { return mutex_; }

private:
    std::string file(const char *name) const;
    bool run(const std::vector<std::string> &args, const char *root_option = "--prefix");
    std::recursive_mutex mutex_;
};

// A name the host's account tools accept: 1 to 32 characters, a letter or "_" first, then
// letters, digits, "_", "-" or ".".
bool host_account_name_valid(const char *name);

// ---- Access rights ----------------------------------------------------------------------------
constexpr const char *ADMIN_GROUP = "ADMIN";
constexpr const char *ROOT_USER = "root";
constexpr int QEM_PINS_MAX = 100;
extern int qem_pins[QEM_PINS_MAX];
extern int qem_pin_count;

enum EntryShift { ES_UPPER = 0, ES_LOWER = 1, ES_OTHER = 2, ES_USERS = 3 };
constexpr int ENTRY_PERIOD = 500;

void groupIDs(int *ids, int *count, int max, const ITEM_TREE_NODE *node, int depth, int *pin_count);
int userIDs(int *ids, int max);
BOOL accessGranted(int user, const OPTION *option);
void makeDefaultUser();
void processEntry(QEM_PORT *lp, int button);
int autoEntry(const ITEM_TREE_NODE *node, char *text);
void setMap(int *map, int shift, int keys, BOOL randomize);
// The characters of an entry key in a shift ("" for none).
const char *alpha_entry(int shift, int key);

// ---- Login dialogue ---------------------------------------------------------------------------
constexpr int LS_USER = 1, LS_PASS = 2, LS_PASSNEW = 3, LS_PASSCONFIRM = 4, LS_ADDUSER = 5,
              LS_USERPASSNEW = 6, LS_USERPASSCONFIRM = 7, LS_REMOVEUSER = 8, LS_RESETUSER = 9,
              LS_RESETPASS = 10, LS_RESETPASSCONFIRM = 11, LS_USERGROUP = 12;
// The log-in dialogue with the last user name as suggestion (the menu's log-in item).
void qem_login_open(QEM_PORT *lp);
// The same dialogue for the profile that asked for the login (offer_profile kept): it opens
// once a user who may use it has logged in.
void qem_login_open_offered(QEM_PORT *lp);
// Fills the login and name editor screens of qem_screens.
void qemdisplay_login_bind();
// An administration step (LS_ADDUSER, LS_REMOVEUSER, LS_RESETUSER or LS_USERGROUP).
void qem_admin_open(QEM_PORT *lp, int login_state);
void qem_logout(QEM_PORT *lp);
// Events while the dialogue runs (vbutton -1: knob steps, -2: knob push).
void qem_login_event(QEM_PORT *lp, int vbutton, BOOL press, int steps);
// Events of the dialogue or the name editor.
void qem_entry_event(QEM_PORT *lp, int vbutton, BOOL press, int steps);
// Writes the port's edited profiles (a no-op until the edit file is in place).
void save_panel_edit(ITEM_TREE_NODE *port_node);
// Opens the profile of that ordinal of the port as a choice on the profile page does, when the
// logged-in user may use it (the routing pages provide it; a no-op until then).
void qem_open_profile(QEM_PORT *lp, int ordinal);
// After a log-out: a profile the panel's user may no longer use closes, back to the profile
// page, where choosing it offers the login again.
void qem_profile_access_check(QEM_PORT *lp);
void qemlogin_bind();

// Gathers the access groups and PINs after a build and reports the access mode.
void qem_access_groups();
void qemusers_bind();
