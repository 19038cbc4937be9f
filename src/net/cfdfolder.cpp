// Configuration folders: least forms until the folder commands are built.
#include "net/cfdfolder.h"

#include "core/folders.h"

#include <sys/stat.h>

#include <string>

void SetupZEB_select_config_folder(DWORD, WORD, const char *, WORD, BOOL) {}

BOOL SetupZEB_cfd_rename(const char *, const char *) {
    return FALSE;
}

BOOL SetupZEB_cfd_copy(const char *, const char *) {
    return FALSE;
}

BOOL SetupZEB_cfd_delete(const char *) {
    return FALSE;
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
