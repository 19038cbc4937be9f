// Panel users and access rights on fixture account files under the test's ZEB_ROOT, with
// recording stand-ins of the shadow tools first on PATH: they log their argument lists and
// add the accounts they are asked for, so a second look sees them.
#include <crypt.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/settings.h"
#include "panels/qem_env.h"
#include "panels/qemroute.h"
#include "panels/qemusers.h"
#include "support/runtime.h"

namespace zeb_test {
namespace {

const char *const tool_script = R"(#!/bin/sh
tool=$(basename "$0")
line="$tool"
for a in "$@"; do line="$line|$a"; done
echo "$line" >> "$ZEB_ROOT/tools.log"
prefix=""; pass=""; ug=""
while [ $# -gt 1 ]; do
  case "$1" in
    --prefix|--root) prefix="$2"; shift 2;;
    --password) pass="$2"; shift 2;;
    --groups) shift 2;;
    --user-group) ug=1; shift;;
    *) shift;;
  esac
done
name="$1"; etc="$prefix/etc"
case "$tool" in
  groupadd) echo "$name:x:$((2000 + $(wc -l < "$etc/group"))):" >> "$etc/group";;
  userdel) for f in passwd shadow; do grep -v "^$name:" "$etc/$f" > "$etc/$f.new"; mv "$etc/$f.new" "$etc/$f"; done;;
  usermod) if [ -n "$pass" ]; then awk -F: -v OFS=: -v n="$name" -v h="$pass" '$1==n{$2=h;$3=19950}1' "$etc/shadow" > "$etc/shadow.new"; mv "$etc/shadow.new" "$etc/shadow"; fi;;
  useradd) uid=$((3000 + $(wc -l < "$etc/passwd"))); gid=100
    if [ -n "$ug" ]; then gid=$uid; echo "$name:x:$gid:" >> "$etc/group"; fi
    echo "$name:x:$uid:$gid::/home/$name:/bin/sh" >> "$etc/passwd"
    echo "$name:${pass:-!}:19900:0:99999:7:::" >> "$etc/shadow";;
esac
)";

class QemUsers : public QemEnv {
protected:
    void SetUp() override {
        QemEnv::SetUp();
        root = start_runtime();
        std::filesystem::create_directories(root + "/etc");
        std::filesystem::create_directories(root + "/qembin");
        for (const char *tool : {"useradd", "usermod", "groupadd", "chage", "userdel"}) {
            std::string path = root + "/qembin/" + tool;
            std::ofstream(path) << tool_script;
            chmod(path.c_str(), 0755);
        }
        static bool path_set = [&] {
            std::string path = root + "/qembin:" + getenv("PATH");
            return setenv("PATH", path.c_str(), 1) == 0;
        }();
        ASSERT_TRUE(path_set);
        struct crypt_data data = {};
        alice_hash = crypt_r("s3cret", "$6$fixture$", &data);
        passwd = "root:x:0:0::/root:/bin/sh\n"
                 "old:x:1000:1000::/home/old:/bin/sh\n"
                 "alice:x:1001:1001::/home/alice:/bin/sh\n"
                 "bob:x:1002:1002::/home/bob:/bin/sh\n";
        shadow = "root:!:19500:0:99999:7:::\n"
                 "old:" +
                 alice_hash +
                 ":19000:0:99999:7:::\n"
                 "alice:" +
                 alice_hash +
                 ":19600:0:99999:7:::\n"
                 "bob:!:19700:0:99999:7:::\n";
        group = "root:x:0:\nsudo:x:27:alice\nold:x:1000:\nalice:x:1001:\nbob:x:1002:\n"
                "OPS:x:1500:alice\n";
        write_accounts();
        qem_admin_pass[0] = 0;
        qem_pin_count = 0;
    }
    void TearDown() override {
        qem_admin_pass[0] = 0;
        qem_pin_count = 0;
        QemEnv::TearDown();
    }
    void write_accounts() {
        std::ofstream(root + "/etc/passwd") << passwd;
        std::ofstream(root + "/etc/shadow") << shadow;
        std::ofstream(root + "/etc/group") << group;
        std::filesystem::remove(root + "/tools.log");
    }
    std::string slurp(const std::string &name) {
        std::ifstream in(root + name);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string tools() { return slurp("/tools.log"); }
    std::string accounts() {
        return slurp("/etc/passwd") + slurp("/etc/shadow") + slurp("/etc/group");
    }

    std::string root, passwd, shadow, group, alice_hash;
};

OPTION access_option(const char *value) {
    OPTION o = {};
    snprintf(o.access, sizeof o.access, "%s", value);
    return o;
}

// The access mode chosen after a build, from the access values of the tree.
TEST_F(QemUsers, AccessModeFollowsTheAccessValues) {
    struct Case {
        const char *text;
        bool admin_group;
        int count;
        int pin_count;
        const char *log;
    } cases[] = {
        {"access=42,P1(A),access=7,P2(A)", false, 2, 2, "pin entry for access control, 2 pin(s)"},
        {"access=42,P1(A),access=OPS,P2(A)", false, 2, -1,
         "user/pass entry for access control, 2 group(s)"},
        {"access=OPS,P1(A),access=42,P2(A)", false, 2, -1,
         "user/pass entry for access control, 2 group(s)"},
        {"P(access=0,A(x))", false, 0, 0, nullptr},
        {"P(A(x))", false, 0, 0, nullptr},
        {"P(A(x))", true, 1, 0, "user/pass entry for access control, 1 group(s)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        if (c.admin_group)
            group += "ADMIN:x:1600:alice\n";
        write_accounts();
        build(c.text);
        int ids[QEM_PINS_MAX], count = 0, pins = 0;
        groupIDs(ids, &count, QEM_PINS_MAX, qem_root_node, 0, &pins);
        EXPECT_EQ(count, c.count);
        std::string out = output_of(qem_access_groups);
        EXPECT_EQ(qem_pin_count, c.pin_count);
        if (c.log)
            EXPECT_NE(out.find(c.log), std::string::npos) << out;
        else
            EXPECT_EQ(out.find("access control"), std::string::npos) << out;
        // The tree build never creates a group; user entry without an administrator makes one.
        bool makes_admin = c.pin_count <= 0 && c.count > 0 && !c.admin_group;
        EXPECT_EQ(tools(), makes_admin ? "useradd|--prefix|" + root + "|--user-group|ADMIN\n" : "");
    }
}

// Groups named by access values are made when the administration screens list them, never for
// a name the host would not take, and a system group is never offered.
TEST_F(QemUsers, GroupListingMakesOrdinaryGroupsOnly) {
    build("access=EDIT,P1(A),access=sudo,P2(A),access=9lives,P3(A)");
    int ids[QEM_PINS_MAX], count = 0;
    std::string out =
        output_of([&] { groupIDs(ids, &count, QEM_PINS_MAX, qem_root_node, 0, nullptr); });
    EXPECT_EQ(tools(), "groupadd|--prefix|" + root + "|EDIT\n");
    EXPECT_NE(out.find("QEM - create group EDIT"), std::string::npos);
    EXPECT_NE(out.find("access group sudo is a system group"), std::string::npos) << out;
    HostGroup edit;
    ASSERT_TRUE(HostAccounts::instance().group_by_name("EDIT", &edit));
    ASSERT_EQ(count, 1);
    EXPECT_EQ(ids[0], edit.gid);
}

TEST_F(QemUsers, PanelUsersAreAccountsChangedSinceRoot) {
    int ids[100];
    ASSERT_EQ(userIDs(ids, 100), 2);
    EXPECT_EQ(ids[0], 1001);
    EXPECT_EQ(ids[1], 1002);
    shadow = "alice:" + alice_hash + ":19600:0:99999:7:::\n";
    write_accounts();
    ASSERT_EQ(userIDs(ids, 100), 1); // without a root entry every shadowed account counts
}

TEST_F(QemUsers, AccessGranted) {
    group += "ADMIN:x:1600:bob\n";
    write_accounts();
    OPTION open = access_option(""), ops = access_option("OPS"), zero = access_option("0"),
           pin = access_option("42");
    EXPECT_TRUE(accessGranted(-1, &open));
    EXPECT_FALSE(accessGranted(-1, &ops));
    EXPECT_TRUE(accessGranted(1001, &ops)); // supplementary group
    EXPECT_FALSE(accessGranted(1002, &ops));
    EXPECT_FALSE(accessGranted(1001, &zero));  // "0" is a group name when checked
    EXPECT_FALSE(accessGranted(4242, &ops));   // no such account
    EXPECT_TRUE(accessGranted(1002, nullptr)); // no item: the administrators
    EXPECT_FALSE(accessGranted(1001, nullptr));
    qem_pin_count = 2;
    EXPECT_TRUE(accessGranted(42, &pin));
    EXPECT_FALSE(accessGranted(41, &pin));
    EXPECT_FALSE(accessGranted(42, nullptr)); // no administrator in PIN mode
}

TEST_F(QemUsers, UserNamesComeFromTheAccountFiles) {
    qem_hook_table saved = qem_hooks;
    qemusers_bind();
    ASSERT_NE(qem_hooks.user_name, nullptr);
    EXPECT_STREQ(qem_hooks.user_name(1001), "alice");
    EXPECT_STREQ(qem_hooks.user_name(4242), "");
    qem_hooks = saved;
}

TEST_F(QemUsers, PasswordsCheckAgainstTheShadowHash) {
    HostAccounts &host = HostAccounts::instance();
    EXPECT_TRUE(host.check_password("alice", "s3cret"));
    EXPECT_FALSE(host.check_password("alice", "s3cre"));
    EXPECT_FALSE(host.check_password("bob", "")); // locked
    EXPECT_FALSE(host.check_password("nobody", "s3cret"));
}

// The administrator account is made only when neither the account nor the group exists, and is
// locked until a password hash is set; an existing account or group is never changed.
TEST_F(QemUsers, DefaultAdministrator) {
    struct Case {
        const char *name;
        const char *extra_passwd, *extra_shadow, *extra_group;
        const char *hash;
        std::string expect_tools;
    } cases[] = {
        {"neither, no password", "", "", "", "", "useradd|--prefix|ROOT|--user-group|ADMIN\n"},
        {"neither, password set", "", "", "", "$6$abcdefgh$0123456789abcdefghijklmnop",
         "useradd|--prefix|ROOT|--user-group|--password|$6$abcdefgh$0123456789abcdefghijklmnop|"
         "ADMIN\n"},
        {"group only, no panel admin", "", "", "ADMIN:x:1600:\n", "", ""},
        {"account only", "ADMIN:x:1700:1700::/home/ADMIN:/bin/sh\n",
         "ADMIN:$6$other$xyz:19800:0:99999:7:::\n", "", "", ""},
        {"account with groups", "ADMIN:x:1700:1700::/home/ADMIN:/bin/sh\n",
         "ADMIN:$6$other$xyz:19800:0:99999:7:::\n", "ADMIN:x:1700:\nOPS2:x:1800:ADMIN\n",
         "$6$abcdefgh$0123456789abcdefghijklmnop", ""},
        {"made locked, password set since", "ADMIN:x:1700:1700::/home/ADMIN:/bin/sh\n",
         "ADMIN:!:19800:0:99999:7:::\n", "ADMIN:x:1700:\n",
         "$6$abcdefgh$0123456789abcdefghijklmnop",
         "usermod|--prefix|ROOT|--password|$6$abcdefgh$0123456789abcdefghijklmnop|ADMIN\n"},
    };
    std::string base_passwd = passwd, base_shadow = shadow, base_group = group;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        passwd = base_passwd + c.extra_passwd;
        shadow = base_shadow + c.extra_shadow;
        group = base_group + c.extra_group;
        write_accounts();
        snprintf(qem_admin_pass, sizeof qem_admin_pass, "%s", c.hash);
        std::string before = accounts();
        std::string out = output_of(makeDefaultUser);
        std::string expect = c.expect_tools;
        for (size_t at; (at = expect.find("ROOT")) != std::string::npos;)
            expect.replace(at, 4, root);
        EXPECT_EQ(tools(), expect);
        if (expect.empty()) {
            EXPECT_EQ(accounts(), before);
        }
        EXPECT_EQ(out.find("$6$"), std::string::npos) << out; // never a hash in the log
    }
    // Made locked: no password passes until one is set.
    passwd = base_passwd;
    shadow = base_shadow;
    group = base_group;
    write_accounts();
    qem_admin_pass[0] = 0;
    std::string out = output_of(makeDefaultUser);
    EXPECT_NE(out.find("qem_admin_pass="), std::string::npos) << out;
    HostUser admin;
    ASSERT_TRUE(HostAccounts::instance().user_by_name("ADMIN", &admin));
    EXPECT_EQ(admin.hash, "!");
    EXPECT_FALSE(HostAccounts::instance().check_password("ADMIN", "KTRVB"));
    EXPECT_FALSE(HostAccounts::instance().check_password("ADMIN", ""));
}

// Ports that check the administrator at once make it once.
TEST_F(QemUsers, AccountChangesFromSeveralPortsAreSerialised) {
    // Long account files keep every check busy while the others run.
    for (int i = 0; i < 20000; i++)
        passwd += "filler" + std::to_string(i) + ":x:" + std::to_string(5000 + i) +
                  ":100::/:/bin/false\n";
    write_accounts();
    std::atomic<int> ready{0};
    std::vector<std::thread> ports;
    for (int i = 0; i < 4; i++)
        ports.emplace_back([&] {
            ready++;
            while (ready.load() < 4)
                std::this_thread::yield();
            makeDefaultUser();
        });
    for (std::thread &t : ports)
        t.join();
    std::string log = tools();
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
}

TEST_F(QemUsers, NamesTheHostWouldRefuseChangeNothing) {
    HostAccounts &host = HostAccounts::instance();
    std::string too_long(33, 'a');
    for (const char *name : {"", "a b", "x;rm", "-G", "1abc", "a:b", too_long.c_str()})
        EXPECT_FALSE(host.add_group(name)) << name;
    EXPECT_FALSE(host.set_groups("alice", {"OPS", "x,y"}));
    EXPECT_FALSE(host.set_password_hash("alice", "clear"));
    EXPECT_EQ(tools(), "");
}

// ---- Typing with buttons ----------------------------------------------------------------------
class QemEntry : public QemEnv {
protected:
    void SetUp() override {
        QemEnv::SetUp();
        lp = std::make_unique<QEM_PORT>();
        memset(lp.get(), 0, sizeof(QEM_PORT));
        lp->hUpdateQEM = -1;
        lp->entry_position = -1;
        setMap(lp->alpha_map, ES_UPPER, QEM_USERNAMES, FALSE);
    }
    // The port task's step when the multi-tap time is over.
    void timeout() {
        lp->entry_timer.ms = 0;
        if (lp->entry_position <= 30)
            lp->entry_position++;
    }
    std::string text() { return reinterpret_cast<char *>(lp->entry_buffer); }
    std::unique_ptr<QEM_PORT> lp;
};

TEST_F(QemEntry, MultiTap) {
    struct Case {
        int shift;
        std::vector<int> keys; // -1: the multi-tap time runs out
        const char *text;
    } cases[] = {
        {ES_UPPER, {0, 0, 0}, "1"},   {ES_UPPER, {0, 0, 0, 0}, "A"}, {ES_UPPER, {0, 1}, "AC"},
        {ES_UPPER, {0, -1, 0}, "AA"}, {ES_LOWER, {12, 12, 12}, " "}, {ES_OTHER, {12}, "/"},
        {ES_OTHER, {12, 12}, "\\"},   {ES_OTHER, {12, 12, 12}, "?"}, {ES_UPPER, {13}, ""},
    };
    for (const Case &c : cases) {
        lp->entry_position = -1;
        lp->entry_timer.ms = 0;
        memset(lp->entry_buffer, 0, sizeof lp->entry_buffer);
        lp->entry_shift = c.shift;
        for (int k : c.keys)
            k < 0 ? timeout() : processEntry(lp.get(), k);
        EXPECT_EQ(text(), c.text) << c.shift;
    }
    int map[QEM_USERNAMES];
    setMap(map, ES_OTHER, QEM_USERNAMES, TRUE);
    EXPECT_EQ(map[12], 12);
    EXPECT_EQ(map[13], -1);
}

TEST_F(QemEntry, TextStopsAt31Characters) {
    for (int i = 0; i < 40; i++) {
        processEntry(lp.get(), i % 12);
        timeout();
    }
    EXPECT_EQ(text().size(), 31u);
    EXPECT_EQ(lp->entry_buffer[31], 0);
}

TEST_F(QemEntry, AutoEntryFillsTheCommonDigits) {
    build("P(120,121,1250)");
    ITEM_TREE_NODE *p = qem_root_node->child;
    int n = 0;
    for (ITEM_TREE_NODE *c = p->child; c; c = c->sibling)
        c->number = atoi(c->name), n++;
    ASSERT_EQ(n, 3);
    char text[16] = "xxxx";
    EXPECT_EQ(autoEntry(p, text), 2);
    EXPECT_EQ(std::string(text, 2), "12");
    p->child->number = -1;
    EXPECT_EQ(autoEntry(p, text), -1);
    EXPECT_EQ(autoEntry(p->child, text), -1); // no children
}

// ---- The login dialogue ------------------------------------------------------------------------
class QemLogin : public QemUsers {
protected:
    void SetUp() override {
        QemUsers::SetUp();
        lp = std::make_unique<QEM_PORT>();
        memset(lp.get(), 0, sizeof(QEM_PORT));
        lp->hUpdateQEM = -1;
        lp->userid = -1;
        lp->buttons_per_port = 16;
        saves = 0;
        qem_hooks.save_panel_state = [](QEM_PORT *) { saves++; };
    }
    void TearDown() override {
        qem_hooks.save_panel_state = nullptr;
        QemUsers::TearDown();
    }
    // Types text in the state (or the current one) and lets go of the enter button.
    std::string enter(const std::string &typed, int state = -1) {
        if (state >= 0)
            lp->login_state = state;
        snprintf(reinterpret_cast<char *>(lp->entry_buffer), sizeof lp->entry_buffer, "%s",
                 typed.c_str());
        return output_of([&] { qem_login_event(lp.get(), 1, FALSE, 0); });
    }
    std::string login(const std::string &user, const std::string &pass) {
        std::string out = enter(user, LS_USER);
        return out + enter(pass);
    }
    static inline int saves = 0;
    std::unique_ptr<QEM_PORT> lp;
};

TEST_F(QemLogin, HostLogins) {
    struct Case {
        const char *user, *pass;
        int userid, state;
        const char *log;
    } cases[] = {
        {"alice", "s3cret", 1001, LS_OFF, "QEM[0]  - user alice log in"},
        {"alice", "wrong1", -1, LS_PASS, "QEM[0]  - invalid pass for valid user alice"},
        {"nobody", "s3cret", -1, LS_PASS, "QEM[0]  - invalid user nobody"},
        {"bob", "", -1, LS_PASS, "invalid pass for valid user bob"}, // locked
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.user);
        lp->userid = -1;
        std::string out = login(c.user, c.pass);
        EXPECT_EQ(lp->userid, c.userid);
        EXPECT_EQ(lp->login_state, c.state);
        EXPECT_EQ(lp->entry_invalid, c.userid < 0);
        EXPECT_NE(out.find(c.log), std::string::npos) << out;
        if (c.pass[0]) {
            EXPECT_EQ(out.find(c.pass), std::string::npos) << out; // never the password
        }
        EXPECT_EQ(lp->entry_buffer[0], 0);
        EXPECT_EQ(lp->entry_buffer1[0], 0);
    }
    login("alice", "s3cret");
    EXPECT_EQ(lp->logout_timer.ms, LOGOUT_PERIOD);
    EXPECT_GE(saves, 1);
    std::string out = output_of([&] { qem_logout(lp.get()); });
    EXPECT_EQ(lp->userid, -1);
    EXPECT_EQ(lp->logout_timer.ms, 0);
    EXPECT_NE(out.find("user alice log out"), std::string::npos) << out;
}

// A password never changed since the account was made must be replaced, by a different one,
// typed twice; it reaches the host only as a hash.
TEST_F(QemLogin, NewPasswordRequired) {
    passwd += "carol:x:1003:1003::/home/carol:/bin/sh\n";
    shadow += "carol:" + alice_hash + ":0:0:99999:7:::\n";
    write_accounts();
    login("carol", "s3cret");
    EXPECT_EQ(lp->login_state, LS_PASSNEW);
    enter("s3cret");
    EXPECT_TRUE(lp->entry_invalid);
    EXPECT_EQ(lp->login_state, LS_PASSNEW);
    enter("n3wpass");
    EXPECT_EQ(lp->login_state, LS_PASSCONFIRM);
    enter("n3wpasz");
    EXPECT_TRUE(lp->entry_invalid);
    std::string out = enter("n3wpass");
    EXPECT_EQ(lp->userid, 1003);
    std::string log = tools();
    EXPECT_EQ(log.rfind("usermod|--prefix|" + root + "|--password|$", 0), 0u) << log;
    EXPECT_EQ(log.find("n3wpass"), std::string::npos);
    EXPECT_EQ(out.find("n3wpass"), std::string::npos);
    EXPECT_TRUE(HostAccounts::instance().check_password("carol", "n3wpass"));
}

TEST_F(QemLogin, Pins) {
    lp->offer_profile = 3;
    qem_pin_count = 2;
    qem_pins[0] = 7;
    qem_pins[1] = 42;
    enter("0", LS_USER);
    EXPECT_EQ(lp->userid, -1);
    EXPECT_FALSE(lp->entry_invalid);
    EXPECT_EQ(lp->login_state, LS_USER);
    std::string out = enter("41");
    EXPECT_TRUE(lp->entry_invalid);
    EXPECT_NE(out.find("invalid pin log in"), std::string::npos);
    out = enter("0042");
    EXPECT_EQ(lp->userid, 42);
    EXPECT_EQ(lp->login_state, LS_OFF);
    EXPECT_EQ(lp->offer_profile, -1);
    EXPECT_NE(out.find("pin log in"), std::string::npos);
    EXPECT_EQ(out.find("42"), std::string::npos) << out;
}

TEST_F(QemLogin, FourteenthUserPushesOutTheOldest) {
    for (int i = 0; i < 14; i++) {
        std::string name = "user" + std::to_string(i);
        passwd += name + ":x:" + std::to_string(2100 + i) + ":100::/:/bin/sh\n";
        shadow += name + ":" + alice_hash + ":19900:0:99999:7:::\n";
    }
    write_accounts();
    for (int i = 0; i < 14; i++)
        login("user" + std::to_string(i), "s3cret");
    login("user5", "s3cret"); // already listed: no reordering
    EXPECT_STREQ(lp->username[1], "user13");
    EXPECT_STREQ(lp->username[13], "user1");
}

// Administration acts on panel users only: never root, never an account older than root's
// password; a refused step changes nothing on the host.
TEST_F(QemLogin, AdministrationActsOnPanelUsersOnly) {
    struct Case {
        int state;
        const char *name;
        bool refused;
    } cases[] = {
        {LS_REMOVEUSER, "root", true},   {LS_REMOVEUSER, "old", true},
        {LS_REMOVEUSER, "nobody", true}, {LS_RESETUSER, "root", true},
        {LS_RESETUSER, "old", true},     {LS_ADDUSER, "alice", true},
        {LS_ADDUSER, "x;rm -rf", true},  {LS_RESETUSER, "bob", false},
    };
    std::string before = accounts();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        lp->entry_invalid = 0;
        enter(c.name, c.state);
        EXPECT_EQ(lp->entry_invalid, c.refused);
    }
    EXPECT_EQ(tools(), "");
    EXPECT_EQ(accounts(), before);
    ASSERT_EQ(lp->login_state, LS_RESETPASS);
    enter("p4ss");
    std::string out = enter("p4ss");
    EXPECT_NE(out.find("user bob password reset"), std::string::npos) << out;
    EXPECT_TRUE(HostAccounts::instance().check_password("bob", "p4ss"));
    out = enter("bob", LS_REMOVEUSER);
    EXPECT_NE(out.find("user bob removed"), std::string::npos) << out;
    EXPECT_NE(tools().find("userdel|--prefix|" + root + "|bob\n"), std::string::npos);
    enter("dave", LS_ADDUSER);
    enter("d4ve");
    out = enter("d4ve");
    EXPECT_NE(out.find("user dave added"), std::string::npos) << out;
    EXPECT_TRUE(HostAccounts::instance().check_password("dave", "d4ve"));
    EXPECT_EQ(tools().find("d4ve"), std::string::npos);
}

TEST_F(QemLogin, GroupAssignment) {
    build("access=OPS,P1(A),access=TECH,P2(A)");
    group += "TECH:x:1501:\nADMIN:x:900:\n"; // a system group as the administrators'
    write_accounts();
    qem_admin_open(lp.get(), LS_USERGROUP);
    qem_login_event(lp.get(), 2, TRUE, 0); // alice
    qem_login_event(lp.get(), 3, TRUE, 0); // bob
    qem_login_event(lp.get(), 1, FALSE, 0);
    ASSERT_EQ(lp->login_state, LS_USERGROUPCHANGE);
    // alice, the first selected, is in OPS: both are taken out of it.
    std::string out = output_of([&] { qem_login_event(lp.get(), 2, TRUE, 0); });
    EXPECT_EQ(tools(), "usermod|--prefix|" + root + "|--groups|sudo|alice\n" + "usermod|--prefix|" +
                           root + "|--groups||bob\n");
    std::filesystem::remove(root + "/tools.log");
    qem_login_event(lp.get(), 3, TRUE, 0); // TECH: nobody in it, both added
    EXPECT_EQ(tools(), "usermod|--prefix|" + root + "|--append|--groups|TECH|alice\n" +
                           "usermod|--prefix|" + root + "|--append|--groups|TECH|bob\n");
    std::filesystem::remove(root + "/tools.log");
    out = output_of([&] { qem_login_event(lp.get(), 4, TRUE, 0); }); // ADMIN, gid 900
    EXPECT_EQ(tools(), "");
    EXPECT_NE(out.find("not put into system group ADMIN"), std::string::npos) << out;
}

TEST_F(QemLogin, AdministratorWithoutPasswordIsRefusedWithAHint) {
    passwd += "ADMIN:x:1700:1700::/home/ADMIN:/bin/sh\n";
    shadow += "ADMIN:!:19900:0:99999:7:::\n";
    group += "ADMIN:x:1700:\n";
    write_accounts();
    std::string out = login("ADMIN", "KTRVB");
    EXPECT_EQ(lp->userid, -1);
    EXPECT_EQ(lp->login_state, LS_USER);
    EXPECT_TRUE(lp->entry_invalid);
    EXPECT_STREQ(reinterpret_cast<char *>(lp->entry_buffer), "SET qem_admin_pass=");
    EXPECT_NE(out.find("user ADMIN has no password: set qem_admin_pass="), std::string::npos)
        << out;
}

TEST_F(QemLogin, NameEditorStoresTheNameAndTheNextProposal) {
    build("P1(PROFILE9)");
    lp->option_state = OS_entry;
    lp->entry_node = qem_root_node->child->child;
    snprintf(reinterpret_cast<char *>(lp->entry_buffer), 32, "NEWS1");
    qem_entry_event(lp.get(), 1, FALSE, 0);
    EXPECT_STREQ(lp->entry_node->name, "NEWS1");
    EXPECT_STREQ(reinterpret_cast<char *>(lp->profile_next_name), "NEWS2");
    EXPECT_EQ(lp->option_state, OS_none);
}

// A profile that asked for a login opens once a user who may use it has logged in.
TEST_F(QemLogin, TheProfileThatAskedForTheLoginOpensAfterIt) {
    ITEM_TREE_NODE *root = build("P1(ip=127.0.0.1,OPEN(x),access=42,LOCKED(y))");
    lp->panel_root_node = root->child;
    lp->panels_per_port = 1;
    qem_pin_count = 2;
    qem_pins[0] = 7;
    qem_pins[1] = 42;
    struct {
        const char *pin;
        int state;
        const char *profile;
    } cases[] = {{"7", PS_PF, ""}, {"42", PS_RC_DST, "LOCKED"}};
    for (auto c : cases) {
        lp->panel_state = PS_PF;
        lp->profile_current[0] = 0;
        lp->offer_profile = 1;
        enter(c.pin, LS_USER);
        EXPECT_EQ(lp->login_state, LS_OFF) << c.pin;
        EXPECT_EQ(lp->panel_state, c.state) << c.pin;
        EXPECT_STREQ(reinterpret_cast<char *>(lp->profile_current), c.profile) << c.pin;
        EXPECT_EQ(lp->offer_profile, -1);
    }
}

// The login a locked profile offers opens as the menu's does, on the upper-case keys: each key
// types its own letters, and the profile opens after the login.
TEST_F(QemLogin, TheLoginALockedProfileOffersTypesWithTheUpperCaseKeys) {
    ITEM_TREE_NODE *root = build("P1(ip=127.0.0.1,OPEN(x),access=42,LOCKED(y))");
    lp->panel_root_node = root->child;
    lp->panels_per_port = 1;
    lp->panel_state = PS_PF;
    lp->button_down = -1;
    qem_pin_count = 2;
    qem_pins[0] = 7;
    qem_pins[1] = 42;
    auto click = [&](int b) {
        lp->button_down = b;
        qem_page_event(lp.get(), b, TRUE, 0);
        lp->button_down = -1;
        qem_page_event(lp.get(), b, FALSE, 0);
    };
    click(1);
    EXPECT_EQ(lp->offer_profile, 1);
    EXPECT_EQ(lp->login_state, LS_OFF);
    click(1);
    ASSERT_EQ(lp->login_state, LS_USER);
    EXPECT_EQ(lp->offer_profile, 1);
    // PIN keys: the digit of each key (4 on key 3, 2 on key 1).
    for (int b : {5, 3})
        qem_login_event(lp.get(), b, TRUE, 0);
    EXPECT_STREQ(reinterpret_cast<char *>(lp->entry_buffer), "42");
    output_of([&] { qem_login_event(lp.get(), 1, FALSE, 0); });
    EXPECT_EQ(lp->login_state, LS_OFF);
    EXPECT_EQ(lp->panel_state, PS_RC_DST);
    EXPECT_STREQ(reinterpret_cast<char *>(lp->profile_current), "LOCKED");
}

// A log-out closes a locked profile the login had opened: the next person at the panel finds
// the profile page, where the profile asks for a login again. An open profile stays open.
TEST_F(QemLogin, ALogOutClosesALockedProfileAndKeepsAnOpenOne) {
    ITEM_TREE_NODE *root = build("P1(ip=127.0.0.1,OPEN(x),access=42,LOCKED(y))");
    lp->panel_root_node = root->child;
    lp->panels_per_port = 1;
    lp->button_down = -1;
    qem_pin_count = 2;
    qem_pins[0] = 7;
    qem_pins[1] = 42;
    struct Case {
        int profile;
        const char *name;
        int after;
    } cases[] = {{1, "LOCKED", PS_PF}, {0, "OPEN", PS_RC_DST}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        lp->panel_state = PS_PF;
        lp->userid = 42;
        lp->login_state = LS_OFF;
        qem_open_profile(lp.get(), c.profile);
        ASSERT_EQ(lp->panel_state, PS_RC_DST);
        ASSERT_STREQ(reinterpret_cast<char *>(lp->profile_current), c.name);
        output_of([&] { qem_logout(lp.get()); });
        EXPECT_EQ(lp->userid, -1);
        EXPECT_EQ(lp->panel_state, c.after);
        // Chosen again without a login: the locked one only offers the login.
        lp->panel_state = PS_PF;
        qem_open_profile(lp.get(), c.profile);
        EXPECT_EQ(lp->panel_state, c.after);
    }
}

// ---- The login screens -------------------------------------------------------------------------
class QemScreens : public QemLogin {
protected:
    void SetUp() override {
        QemLogin::SetUp();
        lp->port = 1;
        for (WORD &sock : lp->sock)
            sock = QEM_NO_SOCKET;
        lp->panels_per_port = 1;
        for (int b = 0; b < BUTTONS_PER_PANEL; b++)
            lp->buttons_on_panel[b] = 1;
        lp->txlength[0] = QEM_TX_HEADER;
        lp->dim_timer.ms = lp->off_timer.ms = 60000;
        lp->norm_level = 100;
        lp->button_down = -1;
        for (int k = 0; k < QEM_USERNAMES; k++)
            lp->alpha_map[k] = k;
        for (DWORD &c : lp->button_color)
            c = 0xFFFFFFFF;
        for (DWORD &c : qem_debug_data_color[1][0])
            c = 0xFFFFFFFF;
        for (int i = 0; i < QEM_REGISTER_COLORS; i++)
            colors[0][i] = 0x010000u * static_cast<DWORD>(i + 1);
        memset(qem_debug_data_text_button, ' ', sizeof qem_debug_data_text_button);
        qemdisplay_login_bind();
    }
    QEM_PASS draw(int state, const char *text, int position, int timer = 0) {
        lp->login_state = state;
        snprintf(reinterpret_cast<char *>(lp->entry_buffer), sizeof lp->entry_buffer, "%s", text);
        lp->entry_position = position;
        lp->entry_timer.ms = timer;
        lp->qem_update = 1;
        QEM_PASS pass{};
        qem_screens.login(lp.get(), &pass);
        return pass;
    }
    std::string line(int button, int n) {
        std::string l(qem_debug_data_text_button[1][0][button][n], 19);
        while (!l.empty() && l.back() == ' ')
            l.pop_back();
        return l;
    }
    // The colour the button was last given, as the debug pages see it.
    DWORD shown(int button) { return qem_debug_data_color[1][0][button]; }
};

TEST_F(QemScreens, TheEntryTextMasksPasswordsButNotNames) {
    struct {
        int state;
        const char *text;
        int position, timer;
        const char *shown, *action;
    } cases[] = {
        {LS_PASS, "abc", 3, 0, "***", "~ DONE"},          {LS_USER, "abc", 3, 0, "abc", "~ NEXT"},
        {LS_PASS, "ab", 1, ENTRY_PERIOD, "*b", "~ DONE"}, {LS_PASS, "", 0, 0, "", ""},
        {LS_PASSNEW, "x", 1, 0, "*", "~ NEXT"},           {LS_RESETPASS, "x", 1, 0, "*", "~ DONE"},
    };
    for (auto c : cases) {
        draw(c.state, c.text, c.position, c.timer);
        EXPECT_EQ(line(1, 1), c.shown) << c.text;
        EXPECT_EQ(line(1, 3), c.action) << c.text;
    }
    lp->entry_invalid = 1;
    draw(LS_PASS, "abc", 3);
    EXPECT_EQ(line(1, 3), "INVALID");
    EXPECT_EQ(line(1, 0), "PASS~");
    EXPECT_EQ(line(0, 0), "~ BACK");
    EXPECT_EQ(line(0, 1), "LOG IN");
}

TEST_F(QemScreens, PinsShowTheDigitKeysOnlyAndStayMasked) {
    qem_pin_count = 1;
    qem_pins[0] = 42;
    QEM_PASS pass = draw(LS_USER, "42", 2);
    EXPECT_EQ(line(1, 0), "PIN~");
    EXPECT_EQ(line(1, 1), "**");
    EXPECT_EQ(line(1, 3), "~ DONE");
    for (int b = 2; b < 12; b++) {
        EXPECT_TRUE(pass.button_filter[b]) << b;
        EXPECT_EQ(shown(b), colors[0][BCI_ENTRY_LOW]) << b;
    }
    for (int b = 12; b < 16; b++)
        EXPECT_FALSE(pass.button_filter[b]) << b; // no shift button
    EXPECT_EQ(pass.rotary_filter[1], 1);
}

TEST_F(QemScreens, GroupAssignmentListsUsersAndGroupsWithTheirCounts) {
    group += "ADMIN:x:1600:\nEMPTY:x:1700:\n";
    write_accounts();
    build("access=OPS,A(x),access=ADMIN,B(y),access=EMPTY,C(z)");
    lp->entry_user_select[0] = 1; // alice
    draw(LS_USERGROUP, "", 0);
    EXPECT_EQ(line(1, 0), "1/2 USERS");
    EXPECT_EQ(line(2, 0), "alice");
    EXPECT_EQ(shown(2), colors[0][BCI_SELECT]);
    EXPECT_EQ(line(3, 0), "bob");
    EXPECT_EQ(shown(3), colors[0][BCI_NOSELECT]);
    EXPECT_EQ(line(0, 1), "ASSIGN GROUP");

    draw(LS_USERGROUPCHANGE, "", 0);
    EXPECT_EQ(line(1, 0), "1/3 GROUPS");
    EXPECT_EQ(line(2, 0), "OPS");
    EXPECT_EQ(line(2, 3), "1");
    EXPECT_EQ(shown(2), colors[0][BCI_SELECT]);
    EXPECT_EQ(line(3, 0), "ADMIN");
    EXPECT_EQ(shown(3), colors[0][BCI_GROUPERROR]);
    EXPECT_EQ(line(4, 0), "EMPTY");
    EXPECT_EQ(shown(4), colors[0][BCI_GROUPWARN]);
    // Listing the groups makes none.
    EXPECT_EQ(tools().find("groupadd"), std::string::npos) << tools();

    lp->entry_user_select[0] = 0;
    draw(LS_USERGROUPCHANGE, "", 0);
    EXPECT_EQ(line(1, 0), "3 GROUPS");
    EXPECT_EQ(shown(2), colors[0][BCI_NOSELECT]);
}

TEST_F(QemScreens, TheNameEditorNeverMasksAndShowsTheShifts) {
    lp->option_state = OS_entry;
    lp->entry_shift = ES_LOWER;
    snprintf(reinterpret_cast<char *>(lp->entry_buffer), sizeof lp->entry_buffer, "NEWS");
    lp->entry_position = -1; // a suggestion
    lp->qem_update = 1;
    QEM_PASS pass{};
    qem_screens.entry(lp.get(), &pass);
    EXPECT_EQ(line(0, 1), "PROFILE NAME");
    EXPECT_EQ(line(1, 0), "NAME~");
    EXPECT_EQ(line(1, 1), "NEWS");
    EXPECT_EQ(line(1, 3), "~ DONE");
    EXPECT_EQ(line(15, 1), "~LOWER");
    EXPECT_EQ(line(15, 3), "");
    EXPECT_TRUE(pass.button_filter[2]);
    EXPECT_TRUE(pass.button_filter[15]);
}

} // namespace
} // namespace zeb_test
