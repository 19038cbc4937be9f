// Text file transfer ("FT") of the web API: the request's fields, the rights of the requesting
// user, the path of a named file kept inside the unit's system, log and configuration folders,
// and the read, upload, size, list and delete operations, all under one lock that the peer
// units' requests share, so two operations on a file never interleave; and the pages' uploads,
// one page's at a time for a file, whose copies go with their page.
#include "web/api/wapi_ft.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include "cfg/cfgbuf.h"
#include "core/folders.h"
#include "exec/report.h"
#include "exec/tick.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "net/identity.h"
#include "net/net.h"
#include "port/dos.h"
#include "port/win32.h"
#include "util/snprintf.h"
#include "web/api/wapi_dispatch.h"
#include "web/api/wapi_rights.h"
#include "web/api/wapi_rpf.h"
#include "web/wcredential.h"
#include "web/websocket.h"

void (*wapi_ft_locked_hook)(const char *path) = nullptr;

BOOL wapi_ft_in_wapi_folder(const char *path) {
    for (const char *p = path; *p;) {
        const char *end = strchr(p, '/');
        size_t len = end ? static_cast<size_t>(end - p) : strlen(p);
        if (len == 4 && strncasecmp(p, "WAPI", 4) == 0)
            return TRUE;
        if (!end)
            break;
        p = end + 1;
    }
    return FALSE;
}

namespace {

constexpr int DEBUG_WAPI = 0x59;

CRITICAL_SECTION cs_wapi_ft;
std::once_flag ft_lock_made;

// One file operation as the request gave it.
struct FT_OP {
    WORD source;
    WORD socket;
    const char *user;
    const char *command;
    char code;
    BYTE flags;
    WORD block;
    WORD block_size;
    const char *file_name;
    const char *id;
    const char *payload;
    WORD payload_length;
    BOOL immediate;
};

// What the reply carries.
struct FT_RESULT {
    bool reply = true;
    bool failed = false;
    WORD count = 0;
    WORD length = 0;
    const char *data = nullptr; // length bytes, or none
};

bool ieq(const char *a, const char *b) {
    return strcasecmp(a, b) == 0;
}

const char *base_name(const char *path) {
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// True when path lies inside folder by whole components (and is not the folder itself).
bool inside(const std::string &path, const std::string &folder) {
    size_t n = folder.size();
    while (n > 1 && folder[n - 1] == '/')
        n--;
    if (n == 0 || path.size() <= n || path.compare(0, n, folder, 0, n) != 0)
        return false;
    return path[n] == '/' && path.size() > n + 1;
}

// The resolved folder, empty when it is not set or does not resolve.
std::string real_folder(const char *folder) {
    if (!folder[0])
        return "";
    char *r = realpath(folder, nullptr);
    if (!r)
        return "";
    std::string s = r;
    free(r);
    return s;
}

// The user name becomes part of the upload copy's file name: a plain name only.
bool plain_user(const char *user) {
    size_t n = strlen(user);
    if (n == 0 || n >= WCREDENTIAL_NAME_SIZE || user[0] == '.')
        return false;
    for (size_t i = 0; i < n; i++) {
        unsigned char c = static_cast<unsigned char>(user[i]);
        if (c < 0x20 || c >= 0x7F || c == '/' || c == '\\')
            return false;
    }
    return true;
}

// Files no transfer reads or writes: identity files (".ID", with the temporary files and
// copies of them), the private records that hold the web credentials ("PI.CFG", its temporary
// "PI.CTMP" and copies) and the record permission files of the "WAPI" folder.
bool protected_path(const char *path) {
    if (wapi_ft_in_wapi_folder(path))
        return true;
    std::string base = base_name(path);
    size_t first_dot = base.find('.');
    if (first_dot == std::string::npos)
        return false;
    std::string head = base.substr(0, first_dot);
    for (size_t at = first_dot; at != std::string::npos;) {
        size_t next = base.find('.', at + 1);
        std::string piece =
            base.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
        if (ieq(piece.c_str(), "ID"))
            return true;
        if (at == first_dot && ieq(head.c_str(), "PI") &&
            (ieq(piece.c_str(), "CFG") || ieq(piece.c_str(), "CTMP")))
            return true;
        at = next;
    }
    return false;
}

// True when the file's name is one of names, or a copy of one (the name, "." and more).
bool named_file(const char *path, std::initializer_list<const char *> names) {
    const char *base = base_name(path);
    for (const char *name : names) {
        size_t n = strlen(name);
        if (strncasecmp(base, name, n) == 0 && (base[n] == 0 || base[n] == '.'))
            return true;
    }
    return false;
}

// The arguments files hold the unit's settings with its secrets: an administrator's only.
bool arguments_file(const char *path) {
    return named_file(path, {"ZEBARG.TXT", "ZEBAUTOCFG.TXT"});
}

// The global network definition file decides which units and clients may use the global
// network's ports: a peer unit never writes or deletes it by file.
bool access_file(const char *path) {
    return named_file(path, {"GNDF.TXT"});
}

// The record files and their temporaries (".CFG", ".CTMP", with copies of them): a peer unit
// never writes or deletes them by file; records reach them as records.
bool record_file(const char *path) {
    std::string base = base_name(path);
    for (size_t at = base.find('.'); at != std::string::npos;) {
        size_t next = base.find('.', at + 1);
        std::string piece =
            base.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
        if (ieq(piece.c_str(), "CFG") || ieq(piece.c_str(), "CTMP"))
            return true;
        at = next;
    }
    return false;
}

// A named file as the unit finds it.
struct FT_PATH {
    std::string unit; // the path as built from the name (for the log lines)
    std::string file; // resolved: its folder through realpath, a link followed
    size_t unit_length = 0;
    bool exists = false;
};

// Builds and resolves the path of file_name: a full path (a backslash after the first
// character) inside the system, log or configuration folder, else a name inside the system
// folder. FALSE for a path that may not be used: too long, a ".." segment or any part that
// ends in a space or a dot, a control character, outside its folders once resolved, or a
// protected file.
bool ft_resolve(const char *file_name, FT_PATH *out) {
    size_t n = strlen(file_name);
    bool full = n > 1 && strchr(file_name + 1, '\\') != nullptr;
    std::string name = file_name;
    for (char &c : name) {
        if (c == '\\')
            c = '/';
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return false;
    }
    // No ".." part; and a part that ends in a space or a dot names, on the machines the pages
    // and peers run on, the same file as the part without it: such a name is no name here, so
    // that it can never pass for another beside a protected file.
    for (size_t at = 0; at <= name.size();) {
        size_t end = name.find('/', at);
        if (end == std::string::npos)
            end = name.size();
        if (end > at && (name[end - 1] == ' ' || name[end - 1] == '.'))
            return false;
        at = end + 1;
    }
    char built[FOLDER_MAX];
    const char *folders[3] = {fileuser_system_path, fileuser_log_path, fileuser_cfg_path};
    int allowed = 1;
    if (full) {
        if (name[0] != '/' || !fileuser_root_path(built, sizeof built, name.c_str()))
            return false;
        allowed = 3;
    } else {
        size_t skip = name.find_first_not_of('/');
        if (skip == std::string::npos ||
            !format_whole(built, sizeof built, "%s/%s", fileuser_system_path, name.c_str() + skip))
            return false;
    }
    out->unit = built;
    out->unit_length = out->unit.size() - fileuser_root_prefix_length(built);
    if (out->unit_length > FT_PATH_MAX || out->unit.back() == '/')
        return false;
    bool lexical = false;
    for (int i = 0; i < allowed; i++)
        lexical = lexical || (folders[i][0] && inside(out->unit, folders[i]));
    if (!lexical)
        return false;
    // The folder resolved; the name kept, or followed when it is a link.
    size_t slash = out->unit.rfind('/');
    std::string parent = out->unit.substr(0, slash);
    std::string real_parent = real_folder(parent.empty() ? "/" : parent.c_str());
    if (real_parent.empty())
        return false;
    out->file = real_parent + out->unit.substr(slash);
    struct stat st = {};
    if (lstat(out->file.c_str(), &st) == 0) {
        out->exists = true;
        if (S_ISLNK(st.st_mode)) {
            std::string target = real_folder(out->file.c_str());
            if (target.empty())
                return false;
            out->file = target;
        }
    }
    bool contained = false;
    for (int i = 0; i < allowed && !contained; i++) {
        std::string real = real_folder(folders[i]);
        contained = !real.empty() && inside(out->file, real);
    }
    if (!contained)
        return false;
    return !protected_path(out->unit.c_str()) && !protected_path(out->file.c_str());
}

void ft_warning(const char *what, const FT_OP &op) {
    char text[400], peer[40] = "";
    // A peer unit's transfer names the peer (its receive task has set it for this call).
    DWORD ip = op.source == MSRC_ZEBNET ? zebnet_record_peer() : 0;
    if (ip)
        MySnprintf(
            peer, sizeof peer, " from peer %lu.%lu.%lu.%lu", static_cast<unsigned long>(ip >> 24),
            static_cast<unsigned long>((ip >> 16) & 255),
            static_cast<unsigned long>((ip >> 8) & 255), static_cast<unsigned long>(ip & 255));
    MySnprintf(text, sizeof text, "Web: file transfer%s %s: %.254s", peer, what, op.file_name);
    report_error(ERR_WARNING, text);
}

// The user's upload copy of a resolved file: the file's path, "." and the user name.
bool ft_copy_path(const FT_OP &op, const FT_PATH &path, std::string *copy) {
    std::string unit_copy = path.unit + "." + op.user;
    *copy = path.file + "." + op.user;
    if (path.unit_length + 1 + strlen(op.user) > FT_COPY_PATH_MAX) {
        ft_warning("refused, the upload copy's name is too long", op);
        return false;
    }
    if (protected_path(copy->c_str()) || protected_path(unit_copy.c_str())) {
        ft_warning("refused, the upload copy would be a protected file", op);
        return false;
    }
    return true;
}

// Opens a regular file without following a link or waiting on a pipe; -1 otherwise.
int ft_open(const std::string &path, int flags, struct stat *st) {
    int fd = open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    if (fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
        close(fd);
        return -1;
    }
    return fd;
}

// "R": one block of the file.
void ft_read(const FT_OP &op, const FT_PATH &path, char *buffer, FT_RESULT *r) {
    struct stat st = {};
    int fd = ft_open(path.file, O_RDONLY, &st);
    if (fd < 0 || op.block == 0) {
        if (fd >= 0)
            close(fd);
        r->failed = true;
        return;
    }
    off_t offset = static_cast<off_t>(op.block - 1) * op.block_size;
    ssize_t n = pread(fd, buffer, op.block_size, offset);
    close(fd);
    if (n < 0) {
        r->failed = true;
    } else if (n > 0) {
        r->count = op.block;
        r->length = static_cast<WORD>(n);
        r->data = buffer;
    }
    // Nothing read past the end: block 0, the reader's sign that the file is done.
}

// Writes all of n bytes; FALSE when any write failed.
bool write_all(int fd, const char *data, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, data, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        data += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// "W": the payload (up to its first NUL) appended to the user's copy, which stays within
// FT_COPY_MAX bytes.
void ft_write(const FT_OP &op, const FT_PATH &path, FT_RESULT *r) {
    std::string copy;
    struct stat st = {};
    int fd = -1;
    if (ft_copy_path(op, path, &copy))
        fd = ft_open(copy, O_WRONLY | O_APPEND | O_CREAT, &st);
    if (fd < 0) {
        r->failed = true;
        return;
    }
    size_t n = strnlen(op.payload, op.payload_length);
    if (static_cast<size_t>(st.st_size) + n > FT_COPY_MAX) {
        close(fd);
        ft_warning("refused, upload copy over 4 MiB", op);
        r->failed = true;
        return;
    }
    bool ok = write_all(fd, op.payload, n);
    if (!ok && ftruncate(fd, st.st_size) != 0)
        ft_warning("upload copy left with part of a block", op);
    close(fd);
    if (!ok) {
        r->failed = true;
        return;
    }
    r->count = op.block;
    r->length = op.payload_length;
}

// "Q" with FT_DEL.
void ft_delete(const FT_PATH &path, FT_RESULT *r) {
    struct stat st = {};
    if (lstat(path.file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        unlink(path.file.c_str()) != 0) {
        r->failed = true;
        return;
    }
    std_printf("\nwebtftp: file %s Removed!", path.unit.c_str());
}

// "Q" with FT_REN: the copy, on disk whole, renamed over the file in one step, so the file is
// there, old or new, at every moment.
void ft_rename(const FT_OP &op, const FT_PATH &path, FT_RESULT *r) {
    std::string copy;
    struct stat st = {};
    int fd = ft_copy_path(op, path, &copy) ? ft_open(copy, O_RDONLY, &st) : -1;
    if (fd < 0) {
        r->failed = true;
        return;
    }
    bool ok = fsync(fd) == 0;
    close(fd);
    if (!ok || rename(copy.c_str(), path.file.c_str()) != 0) {
        r->failed = true;
        return;
    }
    std_printf("\nwebtftp: file %s Saved!", path.unit.c_str());
}

// "Q" with none of the above: the file's size in blocks. With FT_QWR an upload starts: the
// user's copy is made or emptied, and the file made when it is missing (an existing file is
// replaced only by FT_REN).
void ft_size(const FT_OP &op, const FT_PATH &path, FT_RESULT *r) {
    struct stat st = {};
    if (op.flags & FT_QWR) {
        std::string copy;
        int fd =
            ft_copy_path(op, path, &copy) ? ft_open(copy, O_WRONLY | O_CREAT | O_TRUNC, &st) : -1;
        if (fd < 0) {
            r->failed = true;
            return;
        }
        close(fd);
        if (!path.exists) {
            fd = ft_open(path.file, O_WRONLY | O_CREAT | O_EXCL, &st);
            if (fd < 0) {
                r->failed = true;
                return;
            }
            close(fd);
        }
        r->count = op.block;
        r->length = op.block_size;
        return;
    }
    if (stat(path.file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        r->failed = true;
        return;
    }
    off_t blocks = (st.st_size + op.block_size - 1) / op.block_size;
    if (blocks > 0xFFF) {
        r->failed = true; // more blocks than a block number can name
        return;
    }
    r->count = static_cast<WORD>(blocks);
    r->length = op.block_size;
}

// Sends the "FT" reply to the requesting connection, whole or (too long for a frame) as a
// failure without data.
void ft_reply(const FT_OP &op, const FT_RESULT &r) {
    BYTE message[WEBSOCKET_BUFFER_SIZE];
    bool failed = r.failed;
    WORD count = r.count, length = r.length;
    const char *data = r.data;
    for (int attempt = 0; attempt < 2; attempt++) {
        BYTE flags = static_cast<BYTE>((op.flags & ~FT_FAILED) | (failed ? FT_FAILED : 0));
        char head[16];
        MySnprintf(head, sizeof head, "%02x%c%03x%03x", flags, op.code, count, length);
        size_t user_length = strlen(op.user), command_length = strlen(op.command);
        size_t name_length = strlen(op.file_name), id_length = strlen(op.id);
        size_t data_length = data ? length : 0;
        size_t total = 6 + command_length + user_length + 1 + strlen(head) + name_length + 1 +
                       data_length + 1 + id_length + 1 + 1;
        if (total > WEBSOCKET_PAYLOAD_MAX) {
            failed = true;
            count = length = 0;
            data = nullptr;
            continue;
        }
        size_t at = 0;
        auto put = [&](const void *bytes, size_t n) {
            memcpy(message + at, bytes, n);
            at += n;
        };
        put("WE\0"
            "00\0",
            6);
        put(op.command, command_length);
        put(op.user, user_length + 1);
        put(head, strlen(head));
        put(op.file_name, name_length + 1);
        if (data_length)
            put(data, data_length);
        put("", 1);
        put(op.id, id_length + 1);
        message[at++] = WAPI_ETX;
        wapi_send(op.socket, message, static_cast<WORD>(at), op.immediate);
        return;
    }
    report_error(ERR_WARNING, "Web: file transfer reply too long for one frame, not sent");
}

// ---- Uploads of the pages ----
//
// Two pages of one user share the upload copy's name, here and on the peer units, so one upload
// of a file runs at a time: the page that starts it owns the copy until it puts the copy in place
// or leaves, and another page's step is refused, and not passed on, while the owner is at work.
// A page that leaves takes its copy with it, on the peers too; the copies of uploads open when
// the unit stopped are named in a list file and removed at the next start.

constexpr DWORD FT_UPLOAD_IDLE_MS = 60000; // an owner silent this long gives its upload up
constexpr size_t FT_LIST_MAX = 64 * 1024;  // the list file is read no further
const char *const FT_BUSY = "another page of this user is uploading the file";
const char *const FT_ADMIN_ONLY = "administrator only";

struct FT_UPLOAD {
    std::string copy; // the copy's resolved path
    std::string name; // the copy as a page names it: the file's name, "." and the user
    std::string user;
    WORD slot;
    DWORD last; // read_timer_tick of its latest step
};
std::vector<FT_UPLOAD> uploads; // under cs_wapi_ft

void ft_lock() {
    std::call_once(ft_lock_made, [] { InitializeCriticalSection(&cs_wapi_ft, 0); });
    EnterCriticalSection(&cs_wapi_ft);
}

// The list of the open uploads' copies; inside a "WAPI" folder, so no transfer reaches it.
std::string ft_list_path() {
    return std::string(fileuser_system_path) + "/WAPI/UPLOADS.TXT";
}

// Rewrites the list of the open uploads' copies through a temporary file, or removes it when
// none is open. Under cs_wapi_ft.
void ft_list_write() {
    std::string path = ft_list_path();
    if (uploads.empty()) {
        unlink(path.c_str());
        return;
    }
    std::string folder = path.substr(0, path.rfind('/'));
    std::string text;
    for (const FT_UPLOAD &u : uploads)
        text += u.name + "\n";
    std::string temp = path + ".tmp";
    int fd = wapi_directory_setup(folder.c_str())
                 ? open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)
                 : -1;
    bool ok = fd >= 0 && write_all(fd, text.data(), text.size()) && fsync(fd) == 0;
    if (fd >= 0)
        close(fd);
    if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
        unlink(temp.c_str());
        report_error(ERR_WARNING, "Web: file transfer could not write its list of open uploads");
    }
}

std::vector<FT_UPLOAD>::iterator ft_upload_find(const std::string &copy) {
    std::vector<FT_UPLOAD>::iterator it = uploads.begin();
    while (it != uploads.end() && it->copy != copy)
        it++;
    return it;
}

// Whether a page's step may run on its file's upload copy: TRUE for a step that touches no
// copy (or that the operation refuses on its own), for the page that owns the upload, and for
// one that takes it up: any step when no page holds it, a start when its holder has gone quiet.
// A start or a block makes the page the owner.
bool ft_upload_claim(const FT_OP &op) {
    bool del = op.code == 'Q' && (op.flags & FT_DEL);
    bool put = op.code == 'Q' && !del && (op.flags & FT_REN);
    bool start = op.code == 'Q' && !del && !put && !(op.flags & FT_QLT) && (op.flags & FT_QWR);
    bool write = op.code == 'W';
    if (!start && !write && !put)
        return true;
    FT_PATH path;
    if (!plain_user(op.user) || strlen(op.file_name) > FT_PATH_MAX ||
        !ft_resolve(op.file_name, &path))
        return true;
    std::string copy = path.file + "." + op.user;
    DWORD now = read_timer_tick();
    bool ok = true;
    ft_lock();
    std::vector<FT_UPLOAD>::iterator it = ft_upload_find(copy);
    if (it != uploads.end() && it->slot != op.socket) {
        // Another page's upload: taken over only by a start (which empties the copy), once its
        // owner has gone quiet.
        ok = start && now - it->last >= FT_UPLOAD_IDLE_MS;
        if (ok) {
            it->slot = op.socket;
            it->last = now;
        }
    } else if (it != uploads.end()) {
        it->last = now;
    } else if (start || write) {
        uploads.push_back(
            {copy, std::string(op.file_name) + "." + op.user, op.user, op.socket, now});
        ft_list_write();
    }
    LeaveCriticalSection(&cs_wapi_ft);
    if (!ok)
        ft_warning("refused, another page of the user is uploading it", op);
    return ok;
}

// After a page's step under cs_wapi_ft: an upload whose copy is gone (put in place) is over.
void ft_upload_after(const FT_OP &op, const FT_PATH &path) {
    std::vector<FT_UPLOAD>::iterator it = ft_upload_find(path.file + "." + op.user);
    struct stat st = {};
    if (it == uploads.end() || lstat(it->copy.c_str(), &st) == 0)
        return;
    uploads.erase(it);
    ft_list_write();
}

// Removes a copy that is a plain file.
void ft_copy_remove(const std::string &copy) {
    struct stat st = {};
    if (lstat(copy.c_str(), &st) == 0 && S_ISREG(st.st_mode) && unlink(copy.c_str()) == 0)
        std_printf("\nwebtftp: upload copy %s removed, its upload was left", copy.c_str());
}

// A failed reply that says why, for a request the page may not make now.
void ft_refuse(const FT_OP &op, const char *why) {
    if (op.code != 'R' && op.code != 'W' && op.code != 'Q')
        return;
    FT_RESULT r;
    r.failed = true;
    r.data = why;
    r.length = static_cast<WORD>(strlen(why));
    ft_reply(op, r);
}

// One operation; admin tells whether the arguments files may be read.
void ft_run(const FT_OP &op, bool admin) {
    if (op.block_size == 0 || !op.file_name[0])
        return;
    if (op.code != 'R' && op.code != 'W' && op.code != 'Q')
        return;
    FT_OP o = op;
    if (o.block_size > FT_BLOCK_MAX)
        o.block_size = FT_BLOCK_MAX;
    FT_RESULT r;
    char buffer[FT_BLOCK_MAX + 1];
    ft_lock();
    if (wapi_ft_locked_hook)
        wapi_ft_locked_hook(o.file_name);
    FT_PATH path;
    if (!plain_user(o.user)) {
        ft_warning("refused, the user name is not a plain name", o);
        r.failed = true;
    } else if (strlen(o.file_name) > FT_PATH_MAX || !ft_resolve(o.file_name, &path) ||
               (!admin && arguments_file(path.file.c_str())) ||
               (o.source == MSRC_ZEBNET &&
                (record_file(path.unit.c_str()) || record_file(path.file.c_str()) ||
                 access_file(path.unit.c_str()) || access_file(path.file.c_str())))) {
        ft_warning("refused, a path outside the unit's folders or of a protected file", o);
        r.failed = true;
    } else if (o.code == 'R') {
        ft_read(o, path, buffer, &r);
    } else if (o.code == 'W') {
        ft_write(o, path, &r);
    } else if (o.flags & FT_DEL) {
        ft_delete(path, &r);
    } else if (o.flags & FT_REN) {
        ft_rename(o, path, &r);
    } else if (o.flags & FT_QLT) {
        // The pattern's folder is resolved like a file's; the list at most one block long.
        r.length = wapi_get_filelist_json(path.file.c_str(), buffer, o.block_size + 1);
        r.data = buffer;
    } else {
        ft_size(o, path, &r);
    }
    if (o.source == MSRC_WEBSOCK && !path.file.empty())
        ft_upload_after(o, path);
    LeaveCriticalSection(&cs_wapi_ft);
    if (o.source == MSRC_WEBSOCK && o.socket < MAX_WEBSOCKET)
        ft_reply(o, r);
}

bool is_hex(BYTE c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A hex field of at most digits digits at *at (before stop), read as the dispatcher reads it.
WORD hex_field(const BYTE *p, WORD *at, WORD stop, WORD digits) {
    WORD v = 0;
    for (WORD i = 0; i < digits && *at < stop && is_hex(p[*at]); i++, (*at)++)
        v = static_cast<WORD>(v * 16 + (p[*at] <= '9' ? p[*at] - '0' : (p[*at] | 0x20) - 'a' + 10));
    return v;
}

// Appends bytes as a JSON string's content.
void json_escape(std::string *out, const char *text) {
    for (const char *p = text; *p; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\') {
            *out += '\\';
            *out += static_cast<char>(c);
        } else if (c < 0x20) {
            char u[8];
            MySnprintf(u, sizeof u, "\\u%04x", c);
            *out += u;
        } else {
            *out += static_cast<char>(c);
        }
    }
}

} // namespace

void wapi_Text_file_transfer_return(WORD message_source, WORD socket, const char *user,
                                    const char *command, char code, BYTE flags, WORD block,
                                    WORD block_size, const char *file_name, const char *id,
                                    const char *payload, WORD payload_length, BOOL immediate) {
    FT_OP op = {message_source,
                socket,
                user ? user : "",
                command ? command : "FT",
                code,
                flags,
                block,
                block_size,
                file_name,
                id ? id : "",
                payload ? payload : "",
                payload_length,
                immediate};
    if (!file_name)
        return;
    // A peer unit's transfer (its receive task has checked that the peer is a configured unit
    // and that remote administration is on) never reaches the arguments files, the global
    // network definition file, the identity or the record files.
    ft_run(op, message_source != MSRC_ZEBNET);
}

void wapi_ft_request(WORD slot, const char *user, const BYTE *request, WORD length) {
    const void *etx = memchr(request, WAPI_ETX, length);
    WORD stop = etx ? static_cast<WORD>(static_cast<const BYTE *>(etx) - request) : length;
    const void *z = stop > 2 ? memchr(request + 2, 0, stop - 2) : nullptr;
    if (!z)
        return;
    WORD at = static_cast<WORD>(static_cast<const BYTE *>(z) - request + 1);
    BYTE flags = static_cast<BYTE>(hex_field(request, &at, stop, 2));
    char code = at < stop ? static_cast<char>(request[at++]) : 0;
    WORD block = hex_field(request, &at, stop, 3);
    WORD block_size = hex_field(request, &at, stop, 3);
    const void *name_end = at < stop ? memchr(request + at, 0, stop - at) : nullptr;
    if (!name_end) {
        report_error(ERR_WARNING, "Web: file transfer request without its file name");
        return;
    }
    std::string name(reinterpret_cast<const char *>(request + at));
    at = static_cast<WORD>(static_cast<const BYTE *>(name_end) - request + 1);
    if (block_size == 0 || name.empty())
        return;
    // The payload runs to the end mark; the id follows the payload's NUL.
    std::string payload(reinterpret_cast<const char *>(request + at), stop - at);
    size_t nul = payload.find('\0');
    std::string id = nul == std::string::npos ? "" : payload.substr(nul + 1);
    id.resize(strnlen(id.c_str(), id.size()));

    // The text files are the administrators' page: a User neither reads, lists nor writes
    // them. A connection of the service id has no user's rights, whatever name it gives.
    char own[64] = {};
    BOOL service = FALSE;
    bool admin = websocket_slot_user(slot, own, sizeof own, &service) && !service &&
                 wapi_user_is_admin(user);
    FT_OP op = {MSRC_WEBSOCK, slot,       user,           "FT",
                code,         flags,      block,          block_size,
                name.c_str(), id.c_str(), payload.data(), static_cast<WORD>(payload.size()),
                FALSE};
    if (!wapi_rights_may_open("files", admin)) {
        char text[160];
        MySnprintf(text, sizeof text, "Web: file transfer of %.63s refused: administrator only",
                   user);
        report_error(ERR_WARNING, text);
        ft_refuse(op, FT_ADMIN_ONLY);
        return;
    }
    if (!ft_upload_claim(op)) {
        ft_refuse(op, FT_BUSY);
        return;
    }
    // The peers repeat what this unit was allowed to do, and nothing else.
    zebnet_cfg_update_request(reinterpret_cast<const char *>(request), length, MSRC_WEBSOCK,
                              nullptr);
    ft_run(op, admin);
}

WORD wapi_get_filelist_json(const char *pattern, char *out, WORD size) {
    if (!out || size == 0)
        return 0;
    out[0] = 0;
    const char *base = base_name(pattern);
    const char *dot = strrchr(base, '.');
    char filetype[16] = {};
    MySnprintf(filetype, sizeof filetype, "%.15s", dot ? dot + 1 : "");
    if (ieq(filetype, "map"))
        MySnprintf(filetype, sizeof filetype, "maplist");
    std::string text = "{\"filetype\":\"";
    json_escape(&text, filetype);
    text += "\",\"list\":[";
    constexpr size_t CLOSE = 2; // "]}"

    struct _finddata_t record = {};
    long handle = _findfirst(pattern, &record);
    if (handle < 0)
        return 0;
    bool matched = false, first = true;
    do {
        // Names of protected files are not shown; a name the listing had to cut is no name.
        if (protected_path(record.name) || strlen(record.name) + 1 >= sizeof record.name)
            continue;
        matched = true;
        if (record.attrib & _A_SUBDIR)
            continue;
        std::string item = first ? "\"" : ",\"";
        json_escape(&item, record.name);
        item += '"';
        if (text.size() + item.size() + CLOSE < size) {
            text += item;
            first = false;
        }
    } while (_findnext(handle, &record) == 0);
    _findclose(handle);
    if (!matched || text.size() + CLOSE >= size)
        return 0;
    text += "]}";
    memcpy(out, text.c_str(), text.size() + 1);
    if (debug_flag[DEBUG_WAPI])
        dbg_printf("\nwebtftp: json file list= %s", out);
    return static_cast<WORD>(text.size());
}

void wapi_ft_slot_closed(WORD slot) {
    std::vector<FT_UPLOAD> left;
    ft_lock();
    for (std::vector<FT_UPLOAD>::iterator it = uploads.begin(); it != uploads.end();) {
        if (it->slot != slot) {
            it++;
            continue;
        }
        ft_copy_remove(it->copy);
        left.push_back(*it);
        it = uploads.erase(it);
    }
    if (!left.empty())
        ft_list_write();
    LeaveCriticalSection(&cs_wapi_ft);
    // The peer units made the same copy from the same steps: they delete it by its name.
    for (const FT_UPLOAD &u : left) {
        std::string request = "FT" + u.user + std::string(1, '\0') + "08Q000100" + u.name +
                              std::string(2, '\0') + "left" + static_cast<char>(WAPI_ETX);
        if (request.size() <= WEBSOCKET_PAYLOAD_MAX)
            zebnet_cfg_update_request(request.c_str(), static_cast<WORD>(request.size()),
                                      MSRC_WEBSOCK, nullptr);
    }
}

void wapi_ft_uploads_clean() {
    std::string path = ft_list_path();
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0 && text.size() < FT_LIST_MAX;)
        text.append(buffer, static_cast<size_t>(n));
    close(fd);
    ft_lock();
    // Each name is checked as a page's would be: nothing outside the unit's folders or
    // protected goes, whatever the list holds.
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string name = text.substr(at, end - at);
        FT_PATH copy;
        if (!name.empty() && name.size() <= FT_PATH_MAX && ft_resolve(name.c_str(), &copy))
            ft_copy_remove(copy.file);
        at = end + 1;
    }
    uploads.clear();
    ft_list_write();
    LeaveCriticalSection(&cs_wapi_ft);
}
