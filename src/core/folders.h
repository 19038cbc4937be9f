// The unit's folders and the mapping of program file names onto them: the fixed folders under
// ZEB_ROOT, the single- or multi-partition layout, the configuration folder chosen by the root
// file "ZEBROOT.TXT" or by the arguments, the permission and session folders, and the two
// system scripts. Folders are written during the single-threaded start and read without a lock.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdio>

#include "port/wintypes.h"

constexpr size_t FOLDER_MAX = 4096; // FILENAME_MAX of the machine
constexpr size_t MAX_PATH = 260;

// Folders: each already carries the ZEB_ROOT prefix once fileuser_folders_init has run.
extern char filesystem_root_path[FOLDER_MAX];
extern char filesystem_superuser_path[FOLDER_MAX];
extern char fileuser_run_path[FOLDER_MAX];
extern char fileuser_system_path[FOLDER_MAX];
extern char fileuser_log_path[FOLDER_MAX];
extern char fileuser_cfg_path[FOLDER_MAX]; // empty until chosen; then ends with "/"
extern char fileuser_jb2_path[FOLDER_MAX];
extern char fileuser_permissions_path[FOLDER_MAX];
extern char fileuser_script_path[FOLDER_MAX];
extern char config_path[129]; // the configuration's name, as the debug pages show it
extern char jb2file[129];     // the configuration Redis names ("current:jb2"); empty: none

// Layout: entry 0 single partition, entry 1 multi-partition; prefixed like the folders.
extern BOOL use_multi_partition;
extern char fileuser_default_zebroot_file[2][FOLDER_MAX];
extern char fileuser_default_cfg_path[2][FOLDER_MAX];
extern char fileuser_default_zebroot_path[2][FOLDER_MAX];
extern char fileuser_default_jb2_path[2][FOLDER_MAX];
extern char fileuser_default_jb2_file[2][FOLDER_MAX];

// Who chose the configuration folder; an override from the arguments is never replaced.
enum FURPS : int32_t { RPS_IDLE = 0, RPS_ZEBARG = 1, RPS_CONSOLE = 2, RPS_OVERRIDE = 3 };
extern FURPS fileuser_cfg_path_state;
// Set by "system_path=root_file": a later "root_file" also moves the system folder.
extern BOOL fileuser_legacy_path;

// The system scripts' bare names, or null when neither candidate exists.
extern const char *fileuser_script_interfaces_set_filename;
extern const char *fileuser_script_modify_rules_filename;

// Services of later subsystems that the folder set-up asks for. Left null: Redis is not in
// use, and a missing configuration folder is made here with mkdir.
struct fileuser_service_hooks {
    BOOL (*redis_allowed)();
    void (*cfd_newfolder)(const char *path); // SetupZEB_cfd_newfolder
};
extern fileuser_service_hooks fileuser_services;

// Reads ZEB_ROOT and puts it in front of every built-in folder and layout entry; installs the
// full name translation as the port layer's hook; makes the system, run, log and
// multi-partition configuration folders when missing. Called by fileuser_init; repeats are
// no-ops.
void fileuser_folders_init();
// Makes the folder path with every missing folder above it; TRUE when it is a folder
// afterwards, else FALSE with one ERR_SYSTEM report that names it.
BOOL fileuser_folder_make(const char *path);
// ZEB_ROOT without a trailing "/" ("" when unset).
const char *fileuser_zeb_root();
// Length of the ZEB_ROOT prefix that path starts with (0 when it does not start with it).
size_t fileuser_root_prefix_length(const char *path);
// Writes path with ZEB_ROOT in front unless it is relative or already under ZEB_ROOT.
// FALSE (dst empty) when it does not fit in dstlen bytes.
BOOL fileuser_root_path(char *dst, size_t dstlen, const char *path);

// Full path of a program file name into dst of dstlen bytes: bytes written with the NUL, or 0
// when not even the folder and its "/" fit. A longer name is cut at the end of dst.
size_t _fileuser_path_translate_full(char *dst, size_t dstlen, const char *src, const char *cfile,
                                     int line);
#define fileuser_path_translate_full(d, l, s)                                                      \
    _fileuser_path_translate_full(d, l, s, __FILE__, __LINE__)
// A real path with every backslash as a slash (absolute paths under ZEB_ROOT); same result.
size_t _fileuser_path_convert(char *dst, size_t dstlen, const char *src, const char *cfile,
                              int line);
#define fileuser_path_convert(d, l, s) _fileuser_path_convert(d, l, s, __FILE__, __LINE__)

// Configuration folder from the root file; with check_default also the default folder, and
// the folder is made when missing.
void fileuser_cfg_path_setup(BOOL check_default);
void fileuser_jb2_path_setup();
// New configuration folder (below the layout's configuration root when append, else under
// ZEB_ROOT, a relative path as if it began with "/"); returns its length, or 0 with "Invalid
// path specified" for an empty path, one of MAX_PATH or more, or one with a ".." segment.
size_t fileuser_cfg_path_update(const char *path, BOOL append);
void fileuser_permission_path_update();
// TRUE when no line of the open root file holds a colon; the file is rewound.
BOOL fileuser_zebroot_file_validate(FILE *fp);
void fileuser_script_path_setup();
void fileuser_script_path_dump();

// The argument keywords that move folders, applied during start only.
void fileuser_root_file_set(const char *path);          // "root_file"
void fileuser_root_file_override_set(const char *path); // "root_file_override"
void fileuser_system_path_set(const char *value);       // "system_path"

// stat of the resolved name: 0 when it exists.
int fileuser_stat(const char *name, struct stat *buf);
// Moves src to dst (both names resolved); TRUE when a file is at dst afterwards.
BOOL fileuser_rename(const char *src, const char *dst);
