// Web configuration folders: made on first use with mode 0755 (the working folder is never
// changed), the empty header of a new file in one, the copy queue and the deletion.
#include "cfg/webfolders.h"

#include <errno.h>
#include <sys/stat.h>

#include <cstring>
#include <mutex>

#include "cfg/cfgbuf.h"
#include "cfg/cfgfile.h"
#include "cfg/cfgmaint.h"
#include "cfg/cfgstore.h"
#include "core/folders.h"
#include "exec/report.h"
#include "exec/rws.h"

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

// ---- The copy queue ----

namespace {

// The copies waiting for the buffer task, oldest first. Taken from any thread.
std::mutex web_sub_dir_lock;
DWORD web_sub_dir_queue[WEB_SUB_DIR_QUEUE_SIZE];
int web_sub_dir_first, web_sub_dir_count;

constexpr WORD COPY_EXECUTE_BATCH = 199; // records queued for execution before they are run

constexpr WORD SUB_DELETE_LENGTH = 20; // the whole-file deletion text, NUL-padded

void execute_queue_drain() {
    while (cfgbuf_message_unqueue_1()) {
    }
}

} // namespace

BOOL web_sub_dir_write(BYTE sub_index1, BYTE sub_index2, WORD user_idx) {
    if (sub_index1 > CFG_MAIN_FOLDER || sub_index2 > CFG_MAIN_FOLDER || sub_index1 == sub_index2 ||
        (sub_index1 < CFG_MAIN_FOLDER && sub_index2 < CFG_MAIN_FOLDER))
        return FALSE;
    DWORD request =
        static_cast<DWORD>(user_idx) << 16 | static_cast<DWORD>(sub_index2) << 8 | sub_index1;
    {
        std::lock_guard<std::mutex> guard(web_sub_dir_lock);
        if (web_sub_dir_count == WEB_SUB_DIR_QUEUE_SIZE) {
            report_error(ERR_WARNING, "web folder copy queue full");
            return FALSE;
        }
        web_sub_dir_queue[(web_sub_dir_first + web_sub_dir_count) % WEB_SUB_DIR_QUEUE_SIZE] =
            request;
        web_sub_dir_count++;
    }
    cfgbuf_post();
    return TRUE;
}

BOOL web_sub_dir_queue_take(DWORD *request) {
    std::lock_guard<std::mutex> guard(web_sub_dir_lock);
    if (web_sub_dir_count == 0)
        return FALSE;
    *request = web_sub_dir_queue[web_sub_dir_first];
    web_sub_dir_first = (web_sub_dir_first + 1) % WEB_SUB_DIR_QUEUE_SIZE;
    web_sub_dir_count--;
    return TRUE;
}

void web_sub_dir_queue_run() {
    DWORD request;
    while (web_sub_dir_queue_take(&request)) {
        BYTE from = static_cast<BYTE>(request), to = static_cast<BYTE>(request >> 8);
        WORD user = static_cast<WORD>(request >> 16);
        if (from > CFG_MAIN_FOLDER || to > CFG_MAIN_FOLDER || user > WEB_SUB_DIR_MAX_USER)
            continue;
        web_write_config_file(from, to, user);
        cfgbuf_hooks.gpiport_configure();
    }
}

void web_write_config_file(BYTE sub_index1, BYTE sub_index2, WORD user_idx) {
    WORD total = 0;
    for (BYTE m = first_message_type[0]; m != CFG_WALK_END; m = cfg_walk_next(0, m)) {
        if (cfg_message_type[m].skip || !cfg_has_key(m))
            continue;
        WORD count = 0;
        rws_lockw(&cfg_rws);
        cfg_setup_one_file(m, FALSE, sub_index1, sub_index2, &count, user_idx);
        rws_unlockw(&cfg_rws);
        total = static_cast<WORD>(total + count);
        if (total > COPY_EXECUTE_BATCH) {
            total = 0;
            execute_queue_drain();
        }
    }
    execute_queue_drain();
}

BOOL web_sub_dir_delete(BYTE sub_index) {
    if (sub_index >= CFG_MAIN_FOLDER)
        return FALSE;
    rws_lockw(&cfg_rws);
    for (BYTE m = first_message_type[0]; m != CFG_WALK_END; m = cfg_walk_next(0, m)) {
        CFG_HEADER_BUFFER hb;
        if (cfg_message_type[m].skip || !cfg_has_key(m) || !cfg_header_prepare(m, &hb))
            continue;
        cfg_error_code = CFGERR_OK;
        char name[64];
        cfg_folder_file_name(sub_index, m, name, sizeof name);
        cfg_file_ctrl_close(m);
        if (CFG_FHDL fd = cfg_file_open(0, name, "rb+")) {
            char text[SUB_DELETE_LENGTH] = {};
            memcpy(text, sub_delete_file_msg, strnlen(sub_delete_file_msg, sizeof text - 1));
            _cfgbuf_message_store(sub_index, m, text, SUB_DELETE_LENGTH, MSRC_HTTP, CFGMSG_DELMSG,
                                  __FILE__, __LINE__);
            cfg_file_close(0, fd);
        }
    }
    rws_unlockw(&cfg_rws);
    return TRUE;
}

// ---- Names ----

web_folder_hook_table web_folder_hooks = {
    .sub_dir_name_set = [](BYTE, const char *) {},
};

BOOL web_sub_dir_rename(BYTE sub_index, const char *new_name) {
    if (sub_index >= CFG_MAIN_FOLDER || !new_name)
        return FALSE;
    if (strnlen(new_name, WEB_SUB_DIR_NAME_MAX + 1) > WEB_SUB_DIR_NAME_MAX) {
        report_error(ERR_WARNING, "web folder name too long");
        return FALSE;
    }
    web_folder_hooks.sub_dir_name_set(sub_index, new_name);
    return TRUE;
}
