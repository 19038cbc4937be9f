// The unit's folders: their built-in values under ZEB_ROOT, the layout tables, the choice of the
// configuration folder at start, and the translation of program file names into full paths,
// which start-up installs as the port layer's translation.
#include "core/folders.h"

#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "exec/report.h"
#include "log/logger.h"
#include "port/dos.h"
#include "port/files.h"
#include "util/snprintf.h"

char filesystem_root_path[FOLDER_MAX] = "/";
char filesystem_superuser_path[FOLDER_MAX] = "/root";
char fileuser_run_path[FOLDER_MAX] = "/root/ZEBRUN";
char fileuser_system_path[FOLDER_MAX] = "/root/ZEBSYS";
char fileuser_log_path[FOLDER_MAX] = "/home/ZEBLOG";
char fileuser_cfg_path[FOLDER_MAX];
char fileuser_jb2_path[FOLDER_MAX];
char fileuser_permissions_path[FOLDER_MAX];
char fileuser_script_path[FOLDER_MAX] = "/usr/sbin";
char config_path[129];
char jb2file[129];

BOOL use_multi_partition;
char fileuser_default_zebroot_file[2][FOLDER_MAX] = {"/home/ZEBROOT.TXT",
                                                     "/home/ZEBCFG/ZEBROOT.TXT"};
char fileuser_default_cfg_path[2][FOLDER_MAX] = {"/home/", "/home/ZEBCFG/"};
char fileuser_default_zebroot_path[2][FOLDER_MAX] = {"/home/ZEBROOT/", "/home/ZEBCFG/ZEBROOT/"};
char fileuser_default_jb2_path[2][FOLDER_MAX] = {"/home/JB2/", "/home/ZEBCFG/JB2/"};
char fileuser_default_jb2_file[2][FOLDER_MAX] = {"/home/JB2/ZEBROOT.TXT",
                                                 "/home/ZEBCFG/JB2/ZEBROOT.TXT"};

FURPS fileuser_cfg_path_state = RPS_IDLE;
BOOL fileuser_legacy_path;

const char *fileuser_script_interfaces_set_filename;
const char *fileuser_script_modify_rules_filename;

fileuser_service_hooks fileuser_services;

// ZEB_ROOT may not take more than a quarter of a folder: the rest is for the unit's own paths.
constexpr size_t ZEB_ROOT_MAX = FOLDER_MAX / 4;
static char zeb_root[ZEB_ROOT_MAX];
static bool zeb_root_read;

const char *fileuser_zeb_root() {
    if (!zeb_root_read) {
        zeb_root_read = true;
        const char *value = getenv("ZEB_ROOT");
        if (value && strlen(value) >= sizeof zeb_root) {
            // Running outside the test root would write the machine's real folders.
            report_error(ERR_FATAL, "ZEB_ROOT too long");
            value = nullptr;
        }
        snprintf(zeb_root, sizeof zeb_root, "%s", value ? value : "");
        size_t len = strlen(zeb_root);
        while (len > 0 && zeb_root[len - 1] == '/')
            zeb_root[--len] = 0;
    }
    return zeb_root;
}

size_t fileuser_root_prefix_length(const char *path) {
    const char *root = fileuser_zeb_root();
    size_t len = strlen(root);
    if (len == 0 || strncmp(path, root, len) != 0)
        return 0;
    return path[len] == '/' || path[len] == 0 ? len : 0;
}

BOOL fileuser_root_path(char *dst, size_t dstlen, const char *path) {
    const char *root =
        path[0] == '/' && fileuser_root_prefix_length(path) == 0 ? fileuser_zeb_root() : "";
    int n = snprintf(dst, dstlen, "%s%s", root, path);
    if (n < 0 || static_cast<size_t>(n) >= dstlen) {
        if (dstlen)
            dst[0] = 0;
        return FALSE;
    }
    return TRUE;
}

static size_t layout() {
    return use_multi_partition ? 1 : 0;
}

static bool starts_drive(const char *name) {
    return (name[0] == 'c' || name[0] == 'C') && name[1] == ':' &&
           (name[2] == '/' || name[2] == '\\');
}

// The folder a name resolves into, by the whole name and then by its extension; null for a
// configuration file while no configuration folder has been chosen.
static const char *folder_of(const char *name, const char *cfile, int line) {
    struct whole_name {
        const char *name;
        const char *folder;
    };
    const whole_name names[] = {
        {"debug.txt", fileuser_log_path},           {"PI.CFG", fileuser_system_path},
        {"ZEB88V1.NEW", filesystem_superuser_path}, {"ZEB88V1", fileuser_run_path},
        {"serial_no.txt", fileuser_log_path},
    };
    for (const whole_name &n : names)
        if (strcasecmp(name, n.name) == 0)
            return n.folder;
    const char *ext = strrchr(name, '.');
    if (!ext)
        return fileuser_system_path;
    if (strcasecmp(ext, ".CFG") == 0 || strcasecmp(ext, ".CTMP") == 0 ||
        strcasecmp(ext, ".XPT") == 0) {
        if (!fileuser_cfg_path[0]) {
            _report_error(ERR_FATAL, "", cfile, line, FALSE, FALSE);
            return nullptr;
        }
        return fileuser_cfg_path;
    }
    if (strcasecmp(ext, ".bmp") == 0)
        return fileuser_log_path;
    if (strcasecmp(ext, ".jb2") == 0)
        return fileuser_jb2_path;
    return fileuser_system_path;
}

// Writes prefix, a "/" unless the prefix is empty or ends with one, and rest with backslashes
// as slashes, cut to dstlen. Bytes written with the NUL (0 when the head does not fit); the
// length the whole path needs goes to *needed.
static size_t compose(char *dst, size_t dstlen, const char *prefix, const char *rest,
                      size_t *needed) {
    size_t prefix_len = strlen(prefix);
    size_t head = prefix_len + (prefix_len > 0 && prefix[prefix_len - 1] != '/' ? 1 : 0);
    *needed = head + strlen(rest) + 1;
    if (!dst || dstlen < head + 1) {
        if (dst && dstlen)
            dst[0] = 0;
        return 0;
    }
    memcpy(dst, prefix, prefix_len);
    if (head > prefix_len)
        dst[prefix_len] = '/';
    size_t pos = head;
    for (; *rest && pos + 1 < dstlen; rest++)
        dst[pos++] = *rest == '\\' ? '/' : *rest;
    dst[pos++] = 0;
    return pos;
}

static size_t translate(char *dst, size_t dstlen, const char *src, const char *cfile, int line,
                        size_t *needed) {
    *needed = 0;
    if (!src)
        src = "";
    // An absolute name needs no folder.
    if (src[0] == '/' && fileuser_root_prefix_length(src) > 0)
        return compose(dst, dstlen, "", src, needed); // already under ZEB_ROOT
    if (src[0] == '/' || src[0] == '\\')
        return compose(dst, dstlen, filesystem_root_path, src + 1, needed);
    const char *folder = folder_of(src, cfile, line);
    if (!folder) {
        if (dst && dstlen)
            dst[0] = 0;
        return 0;
    }
    if (starts_drive(src))
        return compose(dst, dstlen, folder, src + 3, needed);
    return compose(dst, dstlen, folder, src, needed);
}

size_t _fileuser_path_translate_full(char *dst, size_t dstlen, const char *src, const char *cfile,
                                     int line) {
    size_t needed;
    return translate(dst, dstlen, src, cfile, line, &needed);
}

// The port layer's form: a path that does not fit is no path, since a cut one names another
// file. The report may itself open the debug file, so a cut inside it is not reported again.
static void translate_hook(char *dst, size_t dstlen, const char *src, const char *cfile, int line) {
    size_t needed;
    size_t written = translate(dst, dstlen, src, cfile, line, &needed);
    if (written != 0 && needed <= dstlen)
        return;
    if (dst && dstlen)
        dst[0] = 0;
    static thread_local bool reporting;
    if (!reporting && needed > 0) {
        reporting = true;
        _report_error(ERR_WARNING, "file name too long", cfile, line, FALSE, TRUE);
        reporting = false;
    }
}

size_t _fileuser_path_convert(char *dst, size_t dstlen, const char *src, const char *, int) {
    size_t needed;
    if (!src)
        src = "";
    bool absolute = src[0] == '/' || src[0] == '\\';
    if (absolute && !(src[0] == '/' && fileuser_root_prefix_length(src) > 0))
        return compose(dst, dstlen, filesystem_root_path, src + 1, &needed);
    return compose(dst, dstlen, "", src, &needed);
}

static void prefix_in_place(char *folder) {
    char path[FOLDER_MAX];
    if (fileuser_root_path(path, sizeof path, folder))
        memcpy(folder, path, strlen(path) + 1);
}

BOOL fileuser_folder_make(const char *path) {
    if (!path || !path[0])
        return FALSE;
    if (directory_exists(path))
        return TRUE;
    char folder[FOLDER_MAX];
    size_t len = strnlen(path, sizeof folder);
    int err = ENAMETOOLONG;
    if (len < sizeof folder) {
        memcpy(folder, path, len + 1);
        // Each folder on the way down, then the folder itself; one that exists is no failure.
        err = 0;
        for (size_t i = 1; i <= len && err == 0; i++) {
            if (folder[i] != '/' && folder[i] != 0)
                continue;
            char kept = folder[i];
            folder[i] = 0;
            if (mkdir(folder, 0755) != 0 && errno != EEXIST)
                err = errno;
            folder[i] = kept;
        }
        if (directory_exists(folder))
            return TRUE;
        if (err == 0)
            err = ENOTDIR;
    }
    char text[300];
    MySnprintf(text, sizeof text, "folder %.200s cannot be made: %s", path, strerror(err));
    report_error(ERR_SYSTEM, text);
    return FALSE;
}

void fileuser_folders_init() {
    static bool done;
    if (done)
        return;
    done = true;
    fileuser_zeb_root();
    // The root folder keeps its "/" so that names below it join the same way as before.
    if (zeb_root[0])
        snprintf(filesystem_root_path, sizeof filesystem_root_path, "%s/", zeb_root);
    for (char *folder : {filesystem_superuser_path, fileuser_run_path, fileuser_system_path,
                         fileuser_log_path, fileuser_script_path})
        prefix_in_place(folder);
    for (int i = 0; i < 2; i++)
        for (char *entry : {fileuser_default_zebroot_file[i], fileuser_default_cfg_path[i],
                            fileuser_default_zebroot_path[i], fileuser_default_jb2_path[i],
                            fileuser_default_jb2_file[i]})
            prefix_in_place(entry);
    fileuser_path_translate_hook = translate_hook;
    // Without its folders the unit would run on with nowhere to keep its files.
    for (const char *folder :
         {fileuser_system_path, fileuser_run_path, fileuser_log_path, fileuser_default_cfg_path[1]})
        fileuser_folder_make(folder);
}

// A ".." segment would lead the configuration folder out of the unit's folders.
static bool names_parent(const char *path) {
    for (const char *p = path; (p = strstr(p, "..")) != nullptr; p += 2)
        if ((p == path || p[-1] == '/') && (p[2] == 0 || p[2] == '/'))
            return true;
    return false;
}

size_t fileuser_cfg_path_update(const char *path, BOOL append) {
    size_t len = path ? strnlen(path, MAX_PATH) : 0;
    if (len == 0 || len >= MAX_PATH) {
        report_error(ERR_SOFTWARE, "Invalid path specified");
        return 0;
    }
    if (names_parent(path)) {
        report_error(ERR_WARNING, "Invalid path specified: \"..\" refused");
        return 0;
    }
    // A relative folder lies below the file-system root too, never in the working folder.
    char folder[MAX_PATH + 2];
    snprintf(folder, sizeof folder, "%s%s%s", !append && path[0] != '/' ? "/" : "", path,
             path[len - 1] == '/' ? "" : "/");
    char result[FOLDER_MAX];
    if (append)
        snprintf(result, sizeof result, "%s%s", fileuser_default_cfg_path[layout()], folder);
    else if (!fileuser_root_path(result, sizeof result, folder))
        return 0;
    memcpy(fileuser_cfg_path, result, strlen(result) + 1);
    return strlen(fileuser_cfg_path);
}

static BOOL redis_in_use() {
    return fileuser_services.redis_allowed && fileuser_services.redis_allowed();
}

void fileuser_permission_path_update() {
    if (!fileuser_cfg_path[0]) {
        report_error(ERR_FATAL, "");
        return;
    }
    MySnprintf(fileuser_permissions_path, sizeof fileuser_permissions_path, "%s/WAPI",
               fileuser_cfg_path);
    if (!redis_in_use())
        snprintf(config_path, sizeof config_path, "%.128s", fileuser_cfg_path);
}

BOOL fileuser_zebroot_file_validate(FILE *fp) {
    char piece[240];
    BOOL valid = TRUE;
    while (fgets(piece, sizeof piece, fp))
        if (strchr(piece, ':'))
            valid = FALSE;
    rewind(fp);
    return valid;
}

// Reads the root file's first line as a folder below the configuration root.
static void cfg_path_from_root_file(FILE *fp) {
    const char *root = fileuser_default_cfg_path[layout()];
    fileuser_cfg_path_update(root, FALSE);
    if (!fileuser_zebroot_file_validate(fp)) {
        report_error(ERR_SOFTWARE, "Invalid ZEBROOT.TXT");
        return;
    }
    if (!directory_exists(root)) {
        report_error(ERR_SOFTWARE, "Invalid config path");
        return;
    }
    char name[MAX_PATH] = {};
    if (!fgets(name, sizeof name, fp))
        return;
    name[strcspn(name, "\r\n")] = 0;
    if (!name[0])
        return;
    // The set-up service's folder selection writes the folder's full path: take it when it
    // lies below the configuration root.
    char full[FOLDER_MAX];
    if (name[0] == '/' && fileuser_root_path(full, sizeof full, name) &&
        strncmp(full, root, strlen(root)) == 0 && directory_exists(full)) {
        fileuser_cfg_path_update(full, FALSE);
        fileuser_permission_path_update();
        fileuser_cfg_path_state = RPS_CONSOLE;
        return;
    }
    if (fileuser_cfg_path_update(name, TRUE) == 0 || !directory_exists(fileuser_cfg_path)) {
        fileuser_cfg_path_update(root, FALSE);
        report_error(ERR_WARNING, "Invalid config path ignored");
        return;
    }
    fileuser_permission_path_update();
    fileuser_cfg_path_state = RPS_CONSOLE;
}

void fileuser_cfg_path_setup(BOOL check_default) {
    if (fileuser_cfg_path_state == RPS_OVERRIDE)
        return;
    FILE *fp = fopen(fileuser_default_zebroot_file[layout()], "r");
    if (fp) {
        cfg_path_from_root_file(fp);
        fclose(fp);
    } else if (check_default && !fileuser_cfg_path[0]) {
        fileuser_cfg_path_update(fileuser_default_zebroot_path[layout()], FALSE);
        fileuser_permission_path_update();
    }
    if (!check_default)
        return;
    if (fileuser_services.cfd_newfolder)
        fileuser_services.cfd_newfolder(fileuser_cfg_path);
    else if (fileuser_cfg_path[0])
        fileuser_folder_make(fileuser_cfg_path);
}

void fileuser_jb2_path_setup() {
    snprintf(fileuser_jb2_path, sizeof fileuser_jb2_path, "%s",
             fileuser_default_jb2_path[layout()]);
}

void fileuser_root_file_set(const char *path) {
    if (fileuser_cfg_path_state != RPS_IDLE)
        return;
    if (fileuser_cfg_path_update(path, FALSE) == 0)
        return; // refused and reported; the folder stays as it was
    fileuser_permission_path_update();
    if (fileuser_legacy_path)
        memcpy(fileuser_system_path, fileuser_cfg_path, strlen(fileuser_cfg_path) + 1);
}

void fileuser_root_file_override_set(const char *path) {
    if (fileuser_cfg_path_update(path, FALSE) == 0)
        return;
    fileuser_cfg_path_state = RPS_OVERRIDE;
    fileuser_permission_path_update();
}

void fileuser_system_path_set(const char *value) {
    if (strcmp(value, "root_file") == 0) {
        // An unset configuration folder would leave names relative to the working folder.
        if (fileuser_cfg_path[0])
            memcpy(fileuser_system_path, fileuser_cfg_path, strlen(fileuser_cfg_path) + 1);
        fileuser_legacy_path = TRUE;
    } else if (strcmp(value, "default") == 0) {
        fileuser_legacy_path = FALSE;
    } else {
        char path[FOLDER_MAX];
        if (value[0] && fileuser_root_path(path, sizeof path, value))
            memcpy(fileuser_system_path, path, strlen(path) + 1);
    }
}

struct script_role {
    const char *label;
    const char *const *menu;
    const char **found;
};
static const char *const fileuser_script_interfaces_set_menu[] = {"zeb_interfaces_set.sh",
                                                                  "interfaces_set"};
static const char *const fileuser_script_modify_rules_menu[] = {"zeb_modify_rules.sh",
                                                                "modify_rules"};

void fileuser_script_path_setup() {
    const script_role roles[] = {
        {"\"interfaces set\" script not found !", fileuser_script_interfaces_set_menu,
         &fileuser_script_interfaces_set_filename},
        {"\"modify rules\" script not found !", fileuser_script_modify_rules_menu,
         &fileuser_script_modify_rules_filename},
    };
    for (const script_role &role : roles) {
        *role.found = nullptr;
        for (int i = 0; i < 2 && !*role.found; i++) {
            char path[FOLDER_MAX + 64];
            struct stat st;
            snprintf(path, sizeof path, "%s/%s", fileuser_script_path, role.menu[i]);
            if (stat(path, &st) == 0) {
                *role.found = role.menu[i];
                std_printf("\nusing scriptname %s ", role.menu[i]);
            }
        }
        if (!*role.found)
            report_error(ERR_WARNING, role.label);
    }
}

void fileuser_script_path_dump() {
    const char *set = fileuser_script_interfaces_set_filename;
    const char *rules = fileuser_script_modify_rules_filename;
    dbg_printf("\ninterfaces set script: %s ", set ? set : "not found");
    dbg_printf("\nmodify rules script: %s ", rules ? rules : "not found");
}

int fileuser_stat(const char *name, struct stat *buf) {
    char path[1024];
    size_t needed;
    if (translate(path, sizeof path, name, __FILE__, __LINE__, &needed) == 0 ||
        needed > sizeof path)
        return -1;
    return stat(path, buf);
}

BOOL fileuser_rename(const char *src, const char *dst) {
    char from[1024], to[1024];
    size_t need_from, need_to;
    if (translate(from, sizeof from, src, __FILE__, __LINE__, &need_from) == 0 ||
        translate(to, sizeof to, dst, __FILE__, __LINE__, &need_to) == 0 ||
        need_from > sizeof from || need_to > sizeof to)
        return FALSE;
    struct stat st;
    if (stat(from, &st) != 0)
        return FALSE;
    char folder[1024];
    snprintf(folder, sizeof folder, "%s", to);
    char *slash = strrchr(folder, '/');
    if (!slash)
        snprintf(folder, sizeof folder, ".");
    else
        slash[1] = 0;
    if (!directory_exists(folder))
        return FALSE;
    rename(from, to);
    return stat(to, &st) == 0;
}
