// Configuration folders below the configuration root: the folder command list of a set-up data
// block (select, rename, copy, delete) and the configuration folder made at start. The root also
// holds the log folder and, under "/home/", the users' homes, so the destructive commands act
// only on real folders that hold record files and never on the one in use or the log folder;
// names are single path components, checked whole. Every file-system failure is reported with
// the system's reason.
#include "net/setup/cfdfolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "cfg/cfgfile.h"
#include "core/folders.h"
#include "core/restart.h"
#include "exec/report.h"
#include "util/snprintf.h"

namespace {

constexpr size_t CFD_NAME_MAX = 99; // longest folder name a command may give
constexpr int CFD_ACTIONS = 10;     // remembered names, one per action number
constexpr int CFD_FIELD_READS = 23; // field numbers read from one data block
constexpr unsigned CFD_FIELD_LAST = 22;
constexpr unsigned CFD_FIELD_FOLDERS = 21;

enum CfdAction : unsigned {
    CFD_NONE = 0,
    CFD_LIST_ENTRY = 1,
    CFD_SELECT = 2,
    CFD_RENAME_SOURCE = 3,
    CFD_RENAME_DESTINATION = 4,
    CFD_COPY_SOURCE = 5,
    CFD_COPY_DESTINATION = 6,
    CFD_DELETE = 7,
    CFD_ACTION_END = 8,
};

const char *cfd_root() {
    return fileuser_default_cfg_path[use_multi_partition ? 1 : 0];
}

const char *cfd_root_file() {
    return fileuser_default_zebroot_file[use_multi_partition ? 1 : 0];
}

// A folder name as a report shows it: control characters as '?', at most 40 characters.
std::string cfd_shown(std::string_view name) {
    std::string shown(name.substr(0, 40));
    for (char &c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    if (name.size() > 40)
        shown += "...";
    return shown;
}

BOOL cfd_warn(const char *what, std::string_view name, const char *reason) {
    char text[300];
    snprintf(text, sizeof text, "CFD %s \"%s\": %s", what, cfd_shown(name).c_str(), reason);
    return report_error(ERR_WARNING, text);
}

BOOL cfd_warn_errno(const char *what, std::string_view name, int err) {
    return cfd_warn(what, name, strerror(err));
}

// Why name is not a single path component below the root; null when it is one. A name is
// never cut: a cut one would name another folder.
const char *cfd_name_fault(std::string_view name) {
    if (name.empty())
        return "no folder name";
    if (name.size() > CFD_NAME_MAX)
        return "name over 99 characters";
    if (name == "." || name.find("..") != std::string_view::npos)
        return "name with \"..\"";
    for (char c : name) {
        if (c == '/' || c == '\\')
            return "name with \"/\"";
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return "name with a control character";
    }
    return nullptr;
}

// The full path of a checked name below the root; FALSE (reported) for a name that is not one.
BOOL cfd_folder_path(const char *what, std::string_view name, std::string &path) {
    if (const char *fault = cfd_name_fault(name))
        return cfd_warn(what, name, fault);
    path = std::string(cfd_root()) + std::string(name);
    return TRUE;
}

// TRUE when path is a folder itself, not a link to one; else FALSE with the reason reported.
BOOL cfd_real_folder(const char *what, std::string_view name, const std::string &path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return cfd_warn_errno(what, name, errno);
    if (!S_ISDIR(st.st_mode))
        return cfd_warn_errno(what, name, ENOTDIR);
    return TRUE;
}

// TRUE when folder is other or holds it (both resolved, so links and "//" do not hide it).
bool cfd_holds(const std::string &folder, const char *other) {
    if (!other || !other[0])
        return false;
    // Resolved on the heap: the set-up tasks run on small stacks.
    char *a = realpath(folder.c_str(), nullptr);
    char *b = realpath(other, nullptr);
    bool holds = false;
    if (a && b) {
        size_t len = strlen(a);
        holds = strncmp(a, b, len) == 0 && (b[len] == 0 || b[len] == '/');
    }
    free(a);
    free(b);
    return holds;
}

// The folder the root file names for the next start, or "" when it names none.
std::string cfd_next_folder() {
    FILE *fp = fopen(cfd_root_file(), "r");
    if (!fp)
        return "";
    char line[MAX_PATH] = {};
    bool read = fgets(line, sizeof line, fp) != nullptr;
    fclose(fp);
    line[strcspn(line, "\r\n")] = 0;
    if (!read || !line[0])
        return "";
    // Older units wrote the folder's full path.
    if (line[0] == '/') {
        std::string full(FOLDER_MAX, '\0');
        if (!fileuser_root_path(full.data(), full.size(), line))
            return "";
        full.resize(strlen(full.c_str()));
        return full;
    }
    return std::string(cfd_root()) + line;
}

bool cfd_record_file_name(const char *name) {
    for (const MESSAGE_TYPE &type : cfg_message_type)
        if (type.filename && type.filename[0] && strcasecmp(type.filename, name) == 0)
            return true;
    return false;
}

// TRUE when the folder holds at least one regular file named as a record file of the store.
bool cfd_holds_record_files(const std::string &path) {
    DIR *dir = opendir(path.c_str());
    if (!dir)
        return false;
    bool found = false;
    while (struct dirent *entry = readdir(dir)) {
        struct stat st;
        if (cfd_record_file_name(entry->d_name) &&
            fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode)) {
            found = true;
            break;
        }
    }
    closedir(dir);
    return found;
}

// A folder that a rename or delete may take away: a real folder with record files, neither the
// configuration folder in use nor the log folder nor one that holds them.
BOOL cfd_removable(const char *what, std::string_view name, const std::string &path) {
    if (!cfd_real_folder(what, name, path))
        return FALSE;
    if (cfd_holds(path, fileuser_cfg_path))
        return cfd_warn(what, name, "the configuration folder in use is refused");
    if (cfd_holds(path, cfd_next_folder().c_str()))
        return cfd_warn(what, name,
                        "the configuration folder selected for the next start is refused");
    if (cfd_holds(path, fileuser_log_path))
        return cfd_warn(what, name, "the log folder is refused");
    if (!cfd_holds_record_files(path))
        return cfd_warn(what, name, "no configuration record files in it, refused");
    return TRUE;
}

// Copies one regular file into the folder through a temporary file; an existing file of that
// name is kept.
BOOL cfd_copy_file(int src_dir, int dst_dir, const char *name, std::string_view folder) {
    auto failed = [&](int err) {
        char reason[200];
        snprintf(reason, sizeof reason, "%.100s: %s", name, strerror(err));
        return cfd_warn("copy into", folder, reason);
    };
    int in = openat(src_dir, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0)
        return failed(errno);
    struct stat st;
    if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(in);
        return failed(EINVAL);
    }
    std::string temp = std::string(".") + name + ".cfdtmp";
    unlinkat(dst_dir, temp.c_str(), 0);
    int out = openat(dst_dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                     st.st_mode & 0666);
    if (out < 0) {
        int err = errno;
        close(in);
        return failed(err);
    }
    int err = 0;
    std::vector<char> buffer(65536); // not on the set-up task's small stack
    while (err == 0) {
        ssize_t n = read(in, buffer.data(), buffer.size());
        if (n == 0)
            break;
        if (n < 0) {
            if (errno != EINTR)
                err = errno;
            continue;
        }
        for (ssize_t done = 0; done < n && err == 0;) {
            ssize_t w = write(out, buffer.data() + done, static_cast<size_t>(n - done));
            if (w < 0 && errno != EINTR)
                err = errno;
            else if (w > 0)
                done += w;
        }
    }
    if (err == 0 && fsync(out) != 0)
        err = errno;
    if (close(out) != 0 && err == 0)
        err = errno;
    close(in);
    // The link puts the whole file in place at once and never replaces one that is there.
    if (err == 0 && linkat(dst_dir, temp.c_str(), dst_dir, name, 0) != 0)
        err = errno;
    unlinkat(dst_dir, temp.c_str(), 0);
    return err ? failed(err) : TRUE;
}

// Writes the root file with the folder name alone, through a temporary file and a rename.
BOOL cfd_root_file_write(std::string_view name) {
    std::string file = cfd_root_file();
    std::string temp = file + ".tmp";
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return cfd_warn_errno("select: root file cannot be written for", name, errno);
    int err = 0;
    if (write(fd, name.data(), name.size()) != static_cast<ssize_t>(name.size()))
        err = errno ? errno : EIO;
    if (err == 0 && fsync(fd) != 0)
        err = errno;
    if (close(fd) != 0 && err == 0)
        err = errno;
    if (err == 0 && rename(temp.c_str(), file.c_str()) != 0)
        err = errno;
    if (err) {
        unlink(temp.c_str());
        return cfd_warn_errno("select: root file cannot be written for", name, err);
    }
    return TRUE;
}

// The select: TRUE when the list is to go on (the configuration path is fixed by the
// arguments); otherwise the unit restarts with the folder, or the select was refused, and
// nothing behind it runs.
BOOL cfd_select(std::string_view name) {
    if (fileuser_cfg_path_state == RPS_OVERRIDE)
        return TRUE;
    std::string path;
    if (!cfd_folder_path("select", name, path))
        return FALSE;
    // The start-up reading refuses a root file with a colon in it.
    if (name.find(':') != std::string_view::npos)
        return cfd_warn("select", name, "name with \":\"");
    if (!cfd_real_folder("select", name, path))
        return FALSE;
    if (!cfd_root_file_write(name))
        return FALSE;
    fileuser_cfg_path_state = RPS_CONSOLE;
    // The configuration folder in use stays until the process ends: the restart first writes
    // the stores still queued, and with restarts switched off the unit goes on with the
    // configuration it loaded. Either way the records of one folder never reach the other's
    // files; the next start reads the new folder from the root file.
    watchdog_reboot();
    return FALSE;
}

unsigned cfd_hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<unsigned>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return static_cast<unsigned>(c - 'A' + 10);
    return 16;
}

// Up to two leading hex digits of text as a number; 0 when it starts with none.
unsigned cfd_hex2(std::string_view text) {
    unsigned value = 0;
    for (size_t i = 0; i < 2 && i < text.size(); i++) {
        unsigned digit = cfd_hex_digit(text[i]);
        if (digit > 15)
            break;
        value = value * 16 + digit;
    }
    return value;
}

// The action of an item: its two hex digits, or CFD_ACTION_END when they are not two.
unsigned cfd_item_action(std::string_view item) {
    if (item.size() < 2 || cfd_hex_digit(item[0]) > 15 || cfd_hex_digit(item[1]) > 15)
        return CFD_ACTION_END;
    return cfd_hex2(item);
}

// Runs one folder command list (without its NUL). FALSE when a select ended it.
BOOL cfd_list_execute(std::string_view list) {
    std::string_view names[CFD_ACTIONS];
    while (true) {
        size_t comma = list.find(',');
        std::string_view item = list.substr(0, comma);
        unsigned action = cfd_item_action(item);
        std::string_view name = item.size() > 4 ? item.substr(4) : std::string_view();
        if (action >= CFD_ACTION_END) {
            report_error(ERR_WARNING, "CFD command action code out of range ");
            return TRUE;
        }
        names[action] = name;
        std::string text(name);
        switch (action) {
        case CFD_SELECT:
            if (!cfd_select(name))
                return FALSE;
            break;
        case CFD_RENAME_DESTINATION:
            SetupZEB_cfd_rename(std::string(names[CFD_RENAME_SOURCE]).c_str(), text.c_str());
            break;
        case CFD_COPY_DESTINATION:
            SetupZEB_cfd_copy(std::string(names[CFD_COPY_SOURCE]).c_str(), text.c_str());
            break;
        case CFD_DELETE:
            SetupZEB_cfd_delete(text.c_str());
            break;
        default:
            break; // none, list entry, remembered sources
        }
        if (comma == std::string_view::npos)
            return TRUE;
        list.remove_prefix(comma + 1);
    }
}

} // namespace

void SetupZEB_select_config_folder(DWORD, WORD, const char *data, WORD data_length,
                                   BOOL addressed) {
    if (addressed || !data)
        return;
    std::string_view block(data, data_length);
    // Field numbers are read every three bytes from the start; the folder field's list runs to
    // its NUL, after which reading goes on.
    size_t pos = 0;
    for (int reads = 0; reads < CFD_FIELD_READS && pos < block.size(); reads++) {
        unsigned field = cfd_hex2(block.substr(pos));
        if (field > CFD_FIELD_LAST)
            return;
        pos += 3;
        if (field != CFD_FIELD_FOLDERS || pos > block.size())
            continue;
        size_t end = block.find('\0', pos);
        // A list the data length cuts short would run cut names.
        if (end == std::string_view::npos) {
            report_error(ERR_WARNING, "CFD command list without its end refused");
            return;
        }
        if (!cfd_list_execute(block.substr(pos, end - pos)))
            return;
        pos = end + 1;
    }
}

BOOL SetupZEB_cfd_rename(const char *source, const char *destination) {
    source = source ? source : "";
    destination = destination ? destination : "";
    std::string from, to;
    if (!cfd_folder_path("rename", source, from) || !cfd_folder_path("rename", destination, to) ||
        !cfd_removable("rename", source, from))
        return FALSE;
    // A folder that exists under the new name takes the source in.
    struct stat st;
    if (lstat(to.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode))
            return cfd_warn_errno("rename", destination, EEXIST);
        to += "/";
        to += source;
    }
    if (rename(from.c_str(), to.c_str()) != 0)
        return cfd_warn_errno("rename", source, errno);
    return TRUE;
}

BOOL SetupZEB_cfd_copy(const char *source, const char *destination) {
    source = source ? source : "";
    destination = destination ? destination : "";
    std::string from, to;
    if (!cfd_folder_path("copy", source, from) || !cfd_folder_path("copy", destination, to) ||
        !cfd_real_folder("copy", source, from))
        return FALSE;
    if (mkdir(to.c_str(), 0755) != 0 && errno != EEXIST)
        return cfd_warn_errno("copy", destination, errno);
    if (!cfd_real_folder("copy", destination, to))
        return FALSE;
    struct stat a, b;
    if (stat(from.c_str(), &a) == 0 && stat(to.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
        a.st_ino == b.st_ino)
        return cfd_warn("copy", destination, "the source folder itself is refused");
    DIR *dir = opendir(from.c_str());
    if (!dir)
        return cfd_warn_errno("copy", source, errno);
    int dst_dir = open(to.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dst_dir < 0) {
        int err = errno;
        closedir(dir);
        return cfd_warn_errno("copy", destination, err);
    }
    BOOL ok = TRUE;
    // Files whose name holds a dot and does not begin with one; no links, no folders.
    while (struct dirent *entry = readdir(dir)) {
        const char *name = entry->d_name;
        struct stat st;
        if (name[0] == '.' || !strchr(name, '.') ||
            fstatat(dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (!cfd_copy_file(dirfd(dir), dst_dir, name, destination))
            ok = FALSE;
    }
    close(dst_dir);
    closedir(dir);
    return ok;
}

BOOL SetupZEB_cfd_delete(const char *name) {
    name = name ? name : "";
    std::string path;
    if (!cfd_folder_path("delete", name, path) || !cfd_removable("delete", name, path))
        return FALSE;
    // Links inside are removed themselves, never followed.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    if (ec)
        return cfd_warn("delete", name, ec.message().c_str());
    return TRUE;
}

BOOL SetupZEB_cfd_check(const char *path, const char *file_name) {
    struct stat st;
    if (!path || stat(path, &st) != 0 || !S_ISDIR(st.st_mode))
        return FALSE;
    if (!file_name)
        return TRUE;
    std::string full = std::string(path) + "/" + file_name;
    return stat(full.c_str(), &st) == 0;
}

void SetupZEB_cfd_newfolder(const char *path) {
    if (path && path[0])
        fileuser_folder_make(path);
}
