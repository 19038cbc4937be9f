// The host's accounts for the panels: the passwd, shadow and group files read with the stdio
// readers, passwords checked with libcrypt, changes made by the shadow tools on PATH with
// separate arguments. A clear password never leaves this process.
#include <crypt.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <shadow.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/folders.h"
#include "exec/report.h"
#include "panels/qemusers.h"
#include "port/spawn.h"

HostAccounts &HostAccounts::instance() {
    static HostAccounts accounts;
    return accounts;
}

bool host_account_name_valid(const char *name) {
    size_t n = name ? strlen(name) : 0;
    if (n == 0 || n > 32 || !(isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_'))
        return false;
    for (const char *p = name; *p; p++)
        if (!isalnum(static_cast<unsigned char>(*p)) && !strchr("_-.", *p))
            return false;
    return true;
}

std::string HostAccounts::file(const char *name) const {
    return std::string(fileuser_zeb_root()) + "/etc/" + name;
}

std::vector<HostUser> HostAccounts::users() {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    std::vector<HostUser> list;
    if (FILE *f = fopen(file("passwd").c_str(), "re")) {
        while (struct passwd *pw = fgetpwent(f)) {
            HostUser u;
            u.name = pw->pw_name;
            u.uid = static_cast<int>(pw->pw_uid);
            u.gid = static_cast<int>(pw->pw_gid);
            list.push_back(u);
        }
        fclose(f);
    }
    if (FILE *f = fopen(file("shadow").c_str(), "re")) {
        while (struct spwd *sp = fgetspent(f))
            for (HostUser &u : list)
                if (u.name == sp->sp_namp && !u.has_shadow) {
                    u.has_shadow = true;
                    u.last_change = sp->sp_lstchg;
                    u.hash = sp->sp_pwdp ? sp->sp_pwdp : "";
                }
        fclose(f);
    }
    return list;
}

bool HostAccounts::user_by_name(const char *name, HostUser *out) {
    for (HostUser &u : users())
        if (u.name == name) {
            *out = u;
            return true;
        }
    return false;
}

bool HostAccounts::user_by_id(int uid, HostUser *out) {
    for (HostUser &u : users())
        if (u.uid == uid) {
            *out = u;
            return true;
        }
    return false;
}

static bool find_group(const std::string &path, const char *name, int gid, HostGroup *out) {
    FILE *f = fopen(path.c_str(), "re");
    if (!f)
        return false;
    bool found = false;
    while (struct group *gr = fgetgrent(f)) {
        if (name ? strcmp(gr->gr_name, name) != 0 : static_cast<int>(gr->gr_gid) != gid)
            continue;
        out->name = gr->gr_name;
        out->gid = static_cast<int>(gr->gr_gid);
        out->members.clear();
        for (char **m = gr->gr_mem; m && *m; m++)
            out->members.emplace_back(*m);
        found = true;
        break;
    }
    fclose(f);
    return found;
}

bool HostAccounts::group_by_name(const char *name, HostGroup *out) {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    return name && find_group(file("group"), name, -1, out);
}

bool HostAccounts::group_by_id(int gid, HostGroup *out) {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    return find_group(file("group"), nullptr, gid, out);
}

std::vector<int> HostAccounts::user_groups(const HostUser &user, size_t max) {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    std::vector<int> ids;
    if (max == 0)
        return ids;
    ids.push_back(user.gid);
    if (FILE *f = fopen(file("group").c_str(), "re")) {
        while (ids.size() < max)
            if (struct group *gr = fgetgrent(f)) {
                for (char **m = gr->gr_mem; m && *m; m++)
                    if (user.name == *m && static_cast<int>(gr->gr_gid) != user.gid) {
                        ids.push_back(static_cast<int>(gr->gr_gid));
                        break;
                    }
            } else {
                break;
            }
        fclose(f);
    }
    return ids;
}

bool HostAccounts::check_password(const char *name, const char *clear) {
    HostUser u;
    if (!name || !clear || !user_by_name(name, &u) || !u.has_shadow || u.hash.empty() ||
        u.hash[0] == '!' || u.hash[0] == '*')
        return false;
    struct crypt_data data = {};
    const char *out = crypt_r(clear, u.hash.c_str(), &data);
    if (!out || out[0] == '*' || strlen(out) != u.hash.size())
        return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < u.hash.size(); i++)
        diff |= static_cast<unsigned char>(out[i] ^ u.hash[i]);
    return diff == 0;
}

// Runs a shadow tool with the account files under ZEB_ROOT; standard input is empty.
bool HostAccounts::run(const std::vector<std::string> &args, const char *root_option) {
    std::vector<std::string> full{args[0]};
    const char *root = fileuser_zeb_root();
    if (root[0]) {
        full.emplace_back(root_option);
        full.emplace_back(root);
    }
    full.insert(full.end(), args.begin() + 1, args.end());
    std::vector<char *> argv;
    for (std::string &a : full)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = port_spawn(argv.data(), TRUE, SPAWN_FILES::stdin_null);
    if (pid == 0) {
        std::string text = "QEM: host tool " + args[0] + " could not be started";
        report_error(ERR_WARNING, text.c_str());
        return false;
    }
    int status = 0;
    return port_spawn_wait(pid, &status) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool HostAccounts::add_group(const char *name) {
    if (!host_account_name_valid(name))
        return false;
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    return run({"groupadd", name});
}

bool HostAccounts::add_user(const char *name, bool personal_group, const char *hash) {
    if (!host_account_name_valid(name))
        return false;
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    std::vector<std::string> args{"useradd", personal_group ? "--user-group" : "--no-user-group"};
    if (hash) {
        args.emplace_back("--password");
        args.emplace_back(hash);
    }
    args.emplace_back(name);
    return run(args);
}

bool HostAccounts::set_groups(const char *name, const std::vector<std::string> &groups) {
    if (!host_account_name_valid(name))
        return false;
    std::string list;
    for (const std::string &g : groups) {
        if (!host_account_name_valid(g.c_str()))
            return false;
        list += (list.empty() ? "" : ",") + g;
    }
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    return run({"usermod", "--groups", list, name});
}

bool HostAccounts::set_password_hash(const char *name, const char *hash) {
    if (!host_account_name_valid(name) || !hash || hash[0] != '$')
        return false;
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    return run({"usermod", "--password", hash, name});
}

bool HostAccounts::remove_user(const char *name) {
    if (!host_account_name_valid(name) || !strcmp(name, "root"))
        return false;
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    return run({"userdel", name});
}

bool HostAccounts::add_to_group(const char *user, const char *group) {
    if (!host_account_name_valid(user) || !host_account_name_valid(group))
        return false;
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    return run({"usermod", "--append", "--groups", group, user});
}
