// Web configuration folders: made on first use with mode 0755 (the working folder is never
// changed), and the empty header of a new file in one.
#include "cfg/webfolders.h"

#include <errno.h>
#include <sys/stat.h>

#include "cfg/cfgfile.h"
#include "cfg/cfgmaint.h"
#include "core/folders.h"
#include "exec/report.h"

BOOL check_make_dir(const char *dir) {
    char path[FOLDER_MAX + 32];
    int written = snprintf(path, sizeof path, "%s%s", fileuser_cfg_path, dir ? dir : "");
    struct stat st;
    if (written > 0 && static_cast<size_t>(written) < sizeof path &&
        (stat(path, &st) == 0 ? S_ISDIR(st.st_mode) : mkdir(path, 0755) == 0))
        return TRUE;
    report_error(ERR_SYSTEM, "Sub dir. create");
    report_error(ERR_SYSTEM, dir ? dir : "");
    return FALSE;
}

void web_sub_empty_file(int user, WORD mtype, const char *file_name) {
    if (mtype >= NUM_MSGTYPE)
        return;
    CFG_FHDL fd = cfg_file_open(user, file_name, "rb+");
    if (!fd) {
        report_error(ERR_SYSTEM, "File open");
        return;
    }
    CFG_FILE hdr;
    cfg_file_header_build(mtype, 0, 0, &hdr);
    if (_fseek(fd, 0, SEEK_SET) != 0 || _fwrite(&hdr, 1, sizeof hdr, fd) != sizeof hdr ||
        fflush(fd) != 0)
        report_error(ERR_SYSTEM, "File write");
    cfg_file_close(user, fd);
}
