// The identity file "ZEB.ID" read and written under the configuration file lock, the
// deletions of the unit's file groups, and the whole-file replacement the small files share.
#include "cfg/identity.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cfg/cfgfile.h"
#include "cfg/cfgmaint.h"
#include "cfg/zebstate.h"
#include "core/fileuser.h"
#include "core/folders.h"
#include "exec/mailbox.h"
#include "exec/report.h"
#include "log/logger.h"
#include "port/dos.h"
#include "util/crc.h"
#include "util/snprintf.h"

identity_service_hooks identity_services;

namespace {

constexpr int ID_TEXT_SLOT = 3; // text slot of the AI type's file
constexpr DWORD DELETE_WAIT_MS = 2000;

void identity_lock() {
    if (identity_services.file_lock)
        rws_lockw(identity_services.file_lock);
}

void identity_unlock() {
    if (identity_services.file_lock)
        rws_unlockw(identity_services.file_lock);
}

// While the configuration buffer task loads the configuration, only it may touch the files.
void identity_thread_check() {
    if (identity_services.foreign_thread && identity_services.foreign_thread())
        report_error(ERR_FATAL, "");
}

void copy_default(char *buffer, WORD size) {
    MySnprintf(buffer, size, "%s", LOCAL_ID_DEFAULT);
}

// Deletes one file by its short name; a file that is there afterwards is reported by name.
void identity_delete(const char *name) {
    if (!name || !name[0])
        return;
    if (DeleteFile(name))
        return;
    int reason = errno;
    struct stat st;
    if (fileuser_stat(name, &st) == 0) {
        char text[160];
        MySnprintf(text, sizeof text, "cannot delete %s: %s", name, strerror(reason));
        report_error(ERR_WARNING, text);
    }
}

// Every file of a type whose flag (deleteable or idfile) is set, in table order.
void identity_delete_types(BOOL MESSAGE_TYPE::*flag) {
    for (WORD m = 0; m < NUM_MSGTYPE; m++) {
        const MESSAGE_TYPE &t = cfg_message_type[m];
        if (!(t.*flag) || !t.filename[0])
            continue;
        dbg_printf("\nDeleting %s ", t.filename);
        identity_delete(t.filename);
    }
}

void report_system_error(const char *what) {
    char text[160];
    MySnprintf(text, sizeof text, "%s: %s", what, strerror(errno));
    report_error(ERR_WARNING, text);
}

} // namespace

BOOL cfg_file_replace(const char *name, const void *data, size_t length, BOOL quiet) {
    char path[1024], temp[1024];
    if (fileuser_path_translate_full(path, sizeof path, name) == 0 ||
        strlen(path) + 5 >= sizeof path) {
        errno = ENAMETOOLONG;
        if (!quiet)
            report_system_error(name);
        return FALSE;
    }
    MySnprintf(temp, sizeof temp, "%s.new", path);
    FILE *fp = file_open_path(0, temp, "wb");
    if (!fp) {
        if (!quiet)
            report_system_error(name);
        return FALSE;
    }
    BOOL ok = fwrite(data, 1, length, fp) == length && fflush(fp) == 0 && fsync(fileno(fp)) == 0;
    int saved = errno;
    if (file_close(0, fp) != 0 && ok) {
        ok = FALSE;
        saved = errno;
    }
    if (ok && rename(temp, path) != 0) {
        ok = FALSE;
        saved = errno;
    }
    if (!ok) {
        unlink(temp);
        errno = saved;
        if (!quiet)
            report_system_error(name);
    }
    return ok;
}

void cfg_read_local_id(char *return_buffer, WORD buffersize) {
    identity_thread_check();
    if (!return_buffer || buffersize <= 3) {
        report_error(ERR_FATAL, "");
        return;
    }
    const MESSAGE_TYPE &ai = cfg_message_type[MSGTYPE_AI];
    if (ai.index_length[ai.version] == 0)
        return;
    identity_lock();
    cfg_error_code = CFGERR_OK;
    CFG_FHDL fd = cfg_file_open(0, ai.filename, "rb");
    if (!fd) {
        dbg_printf("\nUsing default local ID (No file)");
        copy_default(return_buffer, buffersize);
        identity_unlock();
        return;
    }
    BOOL bad = FALSE;
    CFG_FILE header;
    if (!cfg_file_check(MSGTYPE_AI, fd) || _fread(&header, 1, sizeof header, fd) != sizeof header) {
        bad = TRUE;
        report_error(ERR_WARNING, ai.filename);
    } else {
        CFG_RECORD record = {};
        char text[ID_TEXT_SLOT + 1] = {};
        BOOL short_read = _fread(&record, 1, sizeof record, fd) != sizeof record;
        short_read = _fread(text, 1, ID_TEXT_SLOT, fd) != ID_TEXT_SLOT || short_read;
        if (short_read) {
            cfg_error_code = CFGERR_FILE;
            report_system_error(ai.filename);
        }
        WORD header_crc = calculate_array_CRC(reinterpret_cast<const BYTE *>(&record), 10);
        WORD text_crc = calculate_array_CRC(reinterpret_cast<const BYTE *>(text), ID_TEXT_SLOT);
        if (header_crc != record.crc || text_crc != record.text_crc) {
            dbg_printf("\nrecord_header_crc %x should be %x", record.crc, header_crc);
            dbg_printf("\nmsg_crc %x should be %x", record.text_crc, text_crc);
            bad = TRUE;
            report_error(ERR_WARNING, ai.filename);
        } else if (record.used == 0) {
            dbg_printf("\nUsing default local ID (no ID in file)");
            copy_default(return_buffer, buffersize);
        } else {
            dbg_printf("\nReading local ID from file");
            size_t n = record.length < ID_TEXT_SLOT ? record.length : ID_TEXT_SLOT;
            if (n > static_cast<size_t>(buffersize - 1))
                n = buffersize - 1;
            memcpy(return_buffer, text, n);
            return_buffer[n] = 0;
        }
    }
    cfg_file_close(0, fd);
    if (bad) {
        dbg_printf("\nUsing default local ID (bad ID file)");
        copy_default(return_buffer, buffersize);
    }
    identity_unlock();
}

BOOL cfg_write_local_id(const char *message) {
    identity_thread_check();
    MESSAGE_TYPE &ai = cfg_message_type[MSGTYPE_AI];
    if (ai.ht != 0xFFFF) {
        report_error(ERR_FATAL, "");
        return FALSE;
    }
    if (ai.index_length[ai.version] == 0)
        return TRUE;
    // The whole file is built here and replaces the old one in one rename, so a failed write
    // leaves the previous identity readable.
    BYTE file[CFG_FILE_HEADER_SIZE + sizeof(CFG_RECORD) + ID_TEXT_SLOT] = {};
    CFG_FILE header;
    cfg_file_header_build(MSGTYPE_AI, 1, 0, &header);
    cfg_file_ctrl[MSGTYPE_AI].version = ai.version;
    CFG_RECORD record = {};
    record.used = 1;
    record.next = 0xFFFF;
    record.prev = 0xFFFF;
    size_t length = message ? strnlen(message, ID_TEXT_SLOT) : 0;
    record.length = static_cast<WORD>(length);
    BYTE *text = file + CFG_FILE_HEADER_SIZE + sizeof record;
    if (length)
        memcpy(text, message, length);
    record.text_crc = calculate_array_CRC(text, ID_TEXT_SLOT);
    record.crc = calculate_array_CRC(reinterpret_cast<const BYTE *>(&record), 10);
    memcpy(file, &header, sizeof header);
    memcpy(file + CFG_FILE_HEADER_SIZE, &record, sizeof record);

    identity_lock();
    cfg_error_code = CFGERR_OK;
    BOOL ok = cfg_file_replace(ai.filename, file, sizeof file);
    if (!ok)
        cfg_error_code = CFGERR_FILE;
    identity_unlock();
    return ok;
}

void cfg_files_delete() {
    identity_delete_types(&MESSAGE_TYPE::deleteable);
    if (identity_services.rpf_clear)
        identity_services.rpf_clear();
    zebstate_update(0, CFGF_DELETED);
    exec_task_delay(0, DELETE_WAIT_MS);
}

void cfg_id_files_delete() {
    identity_delete_types(&MESSAGE_TYPE::idfile);
    exec_task_delay(0, DELETE_WAIT_MS);
}

void cfg_clock_files_delete() {
    identity_delete(CLOCK_CONFIG_FILENAME);
    identity_delete(cfg_message_type[MSGTYPE_CS].filename);
}

void cfg_ipid_files_delete() {
    identity_delete(cfg_message_type[MSGTYPE_DI].filename);
}
