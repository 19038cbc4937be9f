// Storing and deleting configuration records: the key entry changes of the request forms and
// the slot writes of the execute forms, which only the buffer task runs. In fast save mode a
// type's file stays open in that task with its header counts in the control record; every
// path that closes it early writes those counts first, so the header never loses a record.
#include "cfg/cfgsave.h"

#include <errno.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "hashtbl/hashcfg.h"

#include "cfg/cfgbuf.h"
#include "cfg/cfgmaint.h"
#include "cfg/cfgstore.h"
#include "cfg/webfolders.h"
#include "core/fileuser.h"
#include "core/folders.h"
#include "exec/report.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "port/win32.h"
#include "util/snprintf.h"

namespace {

constexpr int FLAG_NO_CFG_SAVE = 80; // "0 - No cfg save"
constexpr int FLAG_CFG_STORE = 8;    // "8 - show cfg store & read"
constexpr int FLAG_SETUPZEB = 61;    // "D - Debug SetupZEB"

const char *code_of(WORD mtype) {
    return cfg_message_type[mtype].name + 2;
}

BOOL source_stored(WORD source) {
    switch (source) {
    case MSRC_CONSOLE:
    case MSRC_ZEBNET:
    case MSRC_HTTP:
    case MSRC_ZEBTM_PERM:
    case MSRC_RTR_PERM:
    case MSRC_VC_PERM:
    case MSRC_WEBSOCK:
        return TRUE;
    default:
        return FALSE;
    }
}

// The text a store may keep: no longer than the type's slot.
BOOL length_fits(WORD mtype, WORD length) {
    int slot = cfg_message_length(mtype);
    if (length <= MAX_CFGBUF_LENGTH && (slot == 0 || length <= slot))
        return TRUE;
    report_error(ERR_WARNING, "Message too long");
    return FALSE;
}

// Looks the record's keys up in order; the first found wins. key receives the last key built;
// data the found entry's data. TRUE when found. The caller holds the key index lock.
BOOL keys_find(WORD mtype, const char *message, WORD length, WORD source, char *key, void *data,
               WORD *key_length) {
    *key_length = 0;
    for (int k = 0; k < cfg_key_count(mtype); k++) {
        WORD n = cfg_key_build(mtype, k, message, length, key, source);
        if (n == 0)
            return FALSE;
        *key_length = n;
        if (hash_cfg_find(cfg_message_type[mtype].ht, key, 0xFFFF, data))
            return TRUE;
    }
    return FALSE;
}

// Writes the control counts of a file fast save left open into its header and closes it.
void open_file_close(WORD mtype) {
    tag_cfg_file_ctrl &c = cfg_file_ctrl[mtype];
    if (!c.fd)
        return;
    cfg_file_header_write(c.fd, static_cast<int16_t>(c.used), static_cast<int16_t>(c.unused),
                          mtype);
    cfg_file_ctrl_close(mtype);
}

BOOL open_failed(const char *filename) {
    char text[81];
    MySnprintf(text, sizeof text, "File open error %s", filename);
    cfg_error_code = CFGERR_FILE;
    report_error(ERR_WARNING, errno ? strerror(errno) : "open");
    cfg_report_error(ERR_SYSTEM, text);
    return FALSE;
}

BOOL in_buffer_task() {
    if (GetCurrentThreadId_raw() == cfg_setup_thid)
        return TRUE;
    report_error(ERR_FATAL, "cfg execute outside the buffer task");
    return FALSE;
}

// A web folder's file of the type, made with an empty header when it is not there yet.
BOOL web_file_ready(BYTE sub_index, WORD mtype, const char *filename) {
    CFG_FHDL fd = cfg_file_open(0, filename, "rb+");
    if (fd) {
        cfg_file_close(0, fd);
        return TRUE;
    }
    char dir[16];
    MySnprintf(dir, sizeof dir, "%s%d", sub_dir_prefix_name, sub_index);
    if (!check_make_dir(dir))
        return FALSE;
    fd = cfg_file_open(0, filename, "wb+");
    if (!fd) {
        report_error(ERR_SYSTEM, "File create");
        report_error(ERR_SYSTEM, filename);
        cfg_error_code = CFGERR_FILE;
        cfg_report_error(ERR_SYSTEM, "");
        return FALSE;
    }
    cfg_file_close(0, fd);
    web_sub_empty_file(0, mtype, filename);
    return TRUE;
}

// Adds one to the used count of a web folder file's header (its counts are not the control's).
BOOL web_header_count(WORD mtype, CFG_FHDL fd) {
    CFG_FILE hdr;
    if (!cfg_file_header_read(fd, &hdr))
        return FALSE;
    cfg_file_header_build(mtype, static_cast<int16_t>(hdr.used + 1), hdr.unused, &hdr);
    errno = 0;
    if (_fseek(fd, 0, SEEK_SET) != 0 || _fwrite(&hdr, 1, sizeof hdr, fd) != sizeof hdr ||
        fflush(fd) != 0) {
        cfg_error_code = CFGERR_FILE;
        report_error(ERR_WARNING, errno ? strerror(errno) : "short write");
        return FALSE;
    }
    return TRUE;
}

// A record into a slot it already has, or appended to a web folder's file.
BOOL store_existing(BYTE sub_index, WORD mtype, CFG_HEADER_BUFFER *hb, WORD slot,
                    const char *message, WORD length) {
    char filename[64];
    cfg_folder_file_name(sub_index, mtype, filename, sizeof filename);
    BOOL web = sub_index < CFG_MAIN_FOLDER;
    open_file_close(mtype);
    if (web && !web_file_ready(sub_index, mtype, filename))
        return FALSE;
    CFG_FHDL fd = cfg_file_open(0, filename, "rb+");
    if (!fd)
        return open_failed(filename);
    BOOL ok = cfg_record_write(mtype, fd, slot, hb, message, length, web);
    if (ok && web)
        ok = web_header_count(mtype, fd);
    cfg_file_close(0, fd);
    return ok;
}

// A slot of the pool for a new record; grows the pool by a block when none is free.
WORD slot_take(WORD mtype) {
    MEMHDL pool = cfg_message_type[mtype].atp_stack;
    if (pool == NULL_ARRAY_TYPE)
        return 0xFFFF;
    if (array_available(pool) == 0)
        array_realloc(pool,
                      static_cast<WORD>(array_allocated(pool) + cfg_message_type[mtype].block_size),
                      0, nullptr, nullptr);
    return array_element_assign(pool);
}

void slot_give_back(WORD mtype, WORD slot) {
    if (slot != 0xFFFF)
        array_element_delete(cfg_message_type[mtype].atp_stack, slot);
}

// No slot could be had: the record is not kept, and the caller must hear it.
BOOL no_slot() {
    report_error(ERR_SYSTEM, "cfg store: no free slot");
    return FALSE;
}

BOOL expand_failed() {
    cfg_error_code = CFGERR_FILE;
    report_error(ERR_WARNING, "cfg file expand");
    cfg_report_error(ERR_SYSTEM, "");
    return FALSE;
}

void key_enter(WORD mtype, const char *key, CFG_HEADER_BUFFER *hb, WORD slot) {
    if (hb->info)
        hb->info->record_no = slot;
    else
        hb->record_no = slot;
    rws_lockw(&cfg_hash_rws);
    hash_cfg_insert(cfg_message_type[mtype].ht, key, 0, hb->data, nullptr);
    rws_unlockw(&cfg_hash_rws);
}

// New slot, secure mode: the header counts change on disk before the record is written.
BOOL store_new_secure(WORD mtype, CFG_HEADER_BUFFER *hb, const char *key, const char *message,
                      WORD length) {
    const MESSAGE_TYPE &row = cfg_message_type[mtype];
    if (row.atp_stack != NULL_ARRAY_TYPE && array_available(row.atp_stack) == 0) {
        array_realloc(row.atp_stack,
                      static_cast<WORD>(array_allocated(row.atp_stack) + row.block_size), 0,
                      nullptr, nullptr);
        if (!cfg_file_expand(0, mtype, row.block_size))
            return expand_failed();
    }
    WORD slot = slot_take(mtype);
    if (slot == 0xFFFF)
        return no_slot();
    // A file cut short under the store (full disk, outside hands) fails this store only.
    if (!cfg_file_holds_slot(mtype, slot)) {
        slot_give_back(mtype, slot);
        return FALSE;
    }
    CFG_FHDL fd = cfg_file_open(0, row.filename, "rb+");
    if (!fd) {
        slot_give_back(mtype, slot);
        return open_failed(row.filename);
    }
    if (!cfg_file_increment_used(mtype, fd, 1, 1)) {
        cfg_file_close(0, fd);
        slot_give_back(mtype, slot);
        return FALSE;
    }
    key_enter(mtype, key, hb, slot);
    BOOL ok = cfg_record_write(mtype, fd, slot, hb, message, length);
    cfg_file_close(0, fd);
    return ok;
}

// New slot, fast mode: the file stays open; a slot just behind the last grows it by one.
BOOL store_new_fast(WORD mtype, CFG_HEADER_BUFFER *hb, const char *key, const char *message,
                    WORD length) {
    const MESSAGE_TYPE &row = cfg_message_type[mtype];
    tag_cfg_file_ctrl &c = cfg_file_ctrl[mtype];
    WORD slot = slot_take(mtype);
    if (slot == 0xFFFF)
        return no_slot();
    int slots = c.used + c.unused;
    if (slot - slots > 0) {
        dbg_printf("\ncfgSave(F): expanding file %d rec=%d size=%d ", mtype, slot, slots);
        open_file_close(mtype);
        if (!cfg_file_expand(0, mtype,
                             static_cast<WORD>(std::max<int>(row.block_size, slot - slots)))) {
            slot_give_back(mtype, slot);
            return expand_failed();
        }
        slots = c.used + c.unused;
    }
    if (!c.fd) {
        c.fd = cfg_file_open(0, row.filename, "rb+");
        if (!c.fd) {
            slot_give_back(mtype, slot);
            return open_failed(row.filename);
        }
    }
    key_enter(mtype, key, hb, slot);
    if (!cfg_record_write(mtype, c.fd, slot, hb, message, length)) {
        open_file_close(mtype);
        return FALSE;
    }
    // The control counts are what the header gets when the file closes: a slot just behind
    // the last has grown the file by a used one, a free slot taken moves from unused to used.
    if (slot == slots) {
        c.used++;
    } else if (c.unused > 0) {
        c.used++;
        c.unused--;
    }
    return TRUE;
}

// The key entry of a store request: kept when present, made (or unmarked) otherwise.
BOOL store_request_info(WORD mtype, const char *message, WORD length, WORD source) {
    if (!cfg_message_type[mtype].cfg_file || cfg_key_count(mtype) == 0)
        return TRUE;
    RECORD_INFO_TAG info{};
    char key[CFG_MESSAGE_BUFFER];
    WORD key_length;
    rws_lockw(&cfg_hash_rws);
    BOOL found = keys_find(mtype, message, length, source, key, &info, &key_length);
    if (key_length == 0) {
        rws_unlockw(&cfg_hash_rws);
        return FALSE;
    }
    if (!found || info.display == 0xFFFF) {
        WORD slot = found ? info.record_no : 0xFFFF;
        if (source != MSRC_HTTP) {
            info = RECORD_INFO_TAG{};
            if (cfgbuf_hooks.web_set_default_info)
                cfgbuf_hooks.web_set_default_info(mtype, &info);
            info.display = 0;
        }
        info.record_no = slot;
        hash_cfg_insert(cfg_message_type[mtype].ht, key, 0, &info, nullptr);
    }
    rws_unlockw(&cfg_hash_rws);
    return TRUE;
}

// The key entry of a delete request: removed when it never reached a slot, else marked.
void delete_request_info(WORD mtype, const char *key) {
    RECORD_INFO_TAG info{};
    HASH_HDL ht = cfg_message_type[mtype].ht;
    // No key index of the type yet (the store not set up): no entry to remove, as for a store.
    if (ht == NULL_HASH_HDL || !hash_cfg_find(ht, key, 0xFFFF, &info))
        return;
    if (info.record_no == 0xFFFF) {
        hash_cfg_delete(ht, key, 0);
        return;
    }
    info.display = 0xFFFF;
    hash_cfg_insert(ht, key, 0, &info, nullptr);
}

// Frees the slot of a deleted record: header counts, a slot of 0x55, the pool element.
BOOL slot_free(WORD mtype, WORD slot) {
    const MESSAGE_TYPE &row = cfg_message_type[mtype];
    open_file_close(mtype);
    CFG_FHDL fd = cfg_file_open(0, row.filename, "rb+");
    if (!fd) {
        dbg_printf("(not opened)");
        slot_give_back(mtype, slot);
        return TRUE;
    }
    BOOL ok = TRUE;
    if (cfg_file_increment_unused(mtype, fd, 1, 1))
        ok = cfg_record_free_write(mtype, fd, slot, CFG_FILL_DELETED);
    else
        dbg_printf("(not incremented)");
    cfg_file_close(0, fd);
    if (ok)
        slot_give_back(mtype, slot);
    return ok;
}

// The common part of both deletes after the key was built: FALSE only for a failed write.
BOOL delete_key(WORD mtype, const char *key, BOOL by_index) {
    CFG_HEADER_BUFFER hb;
    cfg_header_prepare(mtype, &hb);
    HASH_HDL ht = cfg_message_type[mtype].ht;
    rws_lockw(&cfg_hash_rws);
    BOOL found = hash_cfg_find(ht, key, 0xFFFF, hb.data);
    WORD slot = hb.info ? hb.info->record_no : hb.record_no;
    BOOL free_slot = FALSE;
    if (found && !(hb.info && hb.info->display != 0xFFFF)) {
        if (!hash_cfg_delete(ht, key, 0))
            report_error(ERR_SOFTWARE, "");
        free_slot = slot != 0xFFFF;
    }
    rws_unlockw(&cfg_hash_rws);
    if (!free_slot) {
        if (!by_index && debug_flag[FLAG_CFG_STORE])
            dbg_printf("(not found)");
        return TRUE;
    }
    BOOL ok = slot_free(mtype, slot);
    if (ok && by_index && debug_flag[FLAG_CFG_STORE])
        dbg_printf("\ncfg_delete_by_index done: %s:%s", code_of(mtype), key);
    return ok;
}

// Redis mode: a change of the main folder goes to Redis first, under the type's first key.
// TRUE when Redis took it (or refused it) and the file is to stay as it is.
BOOL redis_took_store(BYTE sub_index, WORD mtype, const char *message, WORD length, WORD source) {
    if (sub_index != CFG_MAIN_FOLDER || !cfgbuf_hooks.redis_allowed())
        return FALSE;
    char key[CFG_MESSAGE_BUFFER];
    WORD n = cfg_key_build(mtype, 0, message, length, key, source);
    BOOL redis_only = FALSE;
    if (n)
        cfgbuf_hooks.redis_store_record(mtype, key, n, message, length, &redis_only);
    return redis_only;
}

BOOL redis_took_delete(BYTE sub_index, WORD mtype, const char *key, WORD key_length) {
    if (sub_index != CFG_MAIN_FOLDER || key_length == 0 || !cfgbuf_hooks.redis_allowed())
        return FALSE;
    BOOL redis_only = FALSE;
    cfgbuf_hooks.redis_delete_record(mtype, key, key_length, &redis_only);
    return redis_only;
}

} // namespace

// ---- Requests ----

BOOL cfg_store_request(WORD mtype, char *message, WORD message_length, WORD message_source) {
    return _cfg_store(mtype, message, message_length, message_source, __FILE__, __LINE__);
}

BOOL _cfg_store(WORD mtype, const char *message, WORD message_length, WORD message_source,
                const char *cfile, int line) {
    if (mtype >= NUM_MSGTYPE || !length_fits(mtype, message_length))
        return FALSE;
    if (!store_request_info(mtype, message, message_length, message_source))
        return FALSE;
    _cfgbuf_message_store(CFG_MAIN_FOLDER, mtype, message, message_length, message_source,
                          CFGMSG_STORE, cfile, line);
    return TRUE;
}

BOOL cfg_append(WORD mtype, const char *message, WORD message_length, const char *append,
                WORD append_length, WORD message_source) {
    if (message_length + append_length > MAX_CFGBUF_LENGTH) {
        report_error(ERR_WARNING, "cfg_append message too long");
        return FALSE;
    }
    char joined[MAX_CFGBUF_LENGTH];
    memcpy(joined, message, message_length);
    memcpy(joined + message_length, append, append_length);
    return _cfg_store(mtype, joined, static_cast<WORD>(message_length + append_length),
                      message_source, __FILE__, __LINE__);
}

BOOL cfg_delete(WORD mtype, const char *message, WORD message_length) {
    if (mtype >= NUM_MSGTYPE)
        return FALSE;
    if (cfg_message_type[mtype].cfg_file && cfg_key_count(mtype)) {
        char key[CFG_MESSAGE_BUFFER];
        WORD key_length;
        RECORD_INFO_TAG info;
        rws_lockw(&cfg_hash_rws);
        if (keys_find(mtype, message, message_length, MSRC_UNKNOWN, key, &info, &key_length))
            delete_request_info(mtype, key);
        rws_unlockw(&cfg_hash_rws);
    }
    _cfgbuf_message_store(CFG_MAIN_FOLDER, mtype, message, message_length, MSRC_UNKNOWN,
                          CFGMSG_DELMSG, __FILE__, __LINE__);
    return TRUE;
}

BOOL cfg_delete_by_index(WORD mtype, const char *index_name, WORD length) {
    if (mtype >= NUM_MSGTYPE)
        return FALSE;
    length = std::min<WORD>(length, MAX_CFGBUF_LENGTH);
    if (cfg_message_type[mtype].cfg_file && cfg_has_key(mtype)) {
        char key[CFG_MESSAGE_BUFFER] = {};
        memcpy(key, index_name, length);
        rws_lockw(&cfg_hash_rws);
        delete_request_info(mtype, key);
        rws_unlockw(&cfg_hash_rws);
    }
    _cfgbuf_message_store(CFG_MAIN_FOLDER, mtype, index_name, length, MSRC_UNKNOWN, CFGMSG_DELIDX,
                          __FILE__, __LINE__);
    return TRUE;
}

BOOL cfg_delete_by_name(WORD mtype, const char *name, size_t name_size) {
    if (name_size == 0)
        return FALSE;
    char key[CFG_MESSAGE_BUFFER] = {};
    size_t n = strnlen(name, std::min<size_t>(name_size, MAX_CFGBUF_LENGTH - 1) - 1);
    memcpy(key, name, n);
    key[n + 1] = static_cast<char>(STREOT);
    return cfg_delete_by_index(mtype, key, static_cast<WORD>(n + 2));
}

// ---- Execution in the buffer task ----

BOOL cfg_store_execute(BYTE sub_index, WORD mtype, const char *message, WORD message_length,
                       WORD message_source) {
    if (debug_flag[FLAG_NO_CFG_SAVE] || sub_index > CFG_MAIN_FOLDER || mtype >= NUM_MSGTYPE)
        return TRUE;
    if (!in_buffer_task())
        return FALSE;
    if (cfg_initializing) {
        if (debug_flag[FLAG_CFG_STORE])
            dbg_printf("\ncfg_store mtype %s (not stored:1)", code_of(mtype));
        return TRUE;
    }
    if (message_source >= MSRC_MAX) {
        report_error(ERR_FATAL, "cfg_store source");
        return FALSE;
    }
    if (!source_stored(message_source)) {
        if (debug_flag[FLAG_CFG_STORE])
            dbg_printf("\ncfg_store mtype %s (not stored:2)", code_of(mtype));
        return TRUE;
    }
    message_type_count2[mtype]++;
    if (debug_flag[FLAG_CFG_STORE] || debug_flag[FLAG_SETUPZEB])
        dbg_printf("\ncfg_store mtype %s ", code_of(mtype));
    if (!cfg_has_key(mtype)) {
        dbg_printf("\ncfg_store mtype %s (not stored:3)", code_of(mtype));
        return TRUE;
    }
    if (message_length > cfg_message_length(mtype)) {
        dbg_printf("\ncfg_store mtype %s (not stored:4)", code_of(mtype));
        report_error(ERR_WARNING, "Message too long");
        return FALSE;
    }
    if (redis_took_store(sub_index, mtype, message, message_length, message_source))
        return TRUE;
    cfg_error_code = CFGERR_OK;
    CFG_HEADER_BUFFER hb;
    if (!cfg_header_prepare(mtype, &hb))
        return TRUE;
    rws_lockw(&cfg_rws);
    char key[CFG_MESSAGE_BUFFER];
    WORD key_length;
    rws_lockw(&cfg_hash_rws);
    BOOL found =
        keys_find(mtype, message, message_length, message_source, key, hb.data, &key_length);
    rws_unlockw(&cfg_hash_rws);
    BOOL result = TRUE;
    WORD slot = 0xFFFF;
    if (found)
        slot = hb.info ? hb.info->record_no : hb.record_no;
    if (key_length == 0 || (hb.info && !found)) {
        result = TRUE; // the key vanished: a later delete took it
    } else if (slot != 0xFFFF) {
        result = store_existing(sub_index, mtype, &hb, slot, message, message_length);
    } else if (sub_index < CFG_MAIN_FOLDER) {
        result = TRUE; // web folders keep only what the main files hold
    } else if (!cfg_file_fast_save) {
        result = store_new_secure(mtype, &hb, key, message, message_length);
    } else {
        result = store_new_fast(mtype, &hb, key, message, message_length);
    }
    rws_unlockw(&cfg_rws);
    return result;
}

BOOL cfg_store_local_execute(WORD mtype, const char *message, WORD message_length,
                             WORD message_source) {
    return cfg_store_execute(CFG_MAIN_FOLDER, mtype, message, message_length, message_source);
}

BOOL cfg_delete_execute(BYTE sub_index, WORD mtype, const char *message, WORD message_length) {
    if (mtype >= NUM_MSGTYPE || !in_buffer_task())
        return FALSE;
    if (debug_flag[FLAG_SETUPZEB])
        dbg_printf("\ncfg_delete_exec mtype=%s len=%d ", code_of(mtype), message_length);
    if (cfg_initializing)
        return FALSE;
    if (sub_index > CFG_MAIN_FOLDER || !cfg_has_key(mtype))
        return TRUE;
    if (sub_index == CFG_MAIN_FOLDER && cfgbuf_hooks.redis_allowed()) {
        char key[CFG_MESSAGE_BUFFER];
        WORD key_length = cfg_key_build(mtype, 0, message, message_length, key, MSRC_UNKNOWN);
        if (redis_took_delete(sub_index, mtype, key, key_length))
            return TRUE;
    }
    CFG_HEADER_BUFFER hb;
    if (!cfg_header_prepare(mtype, &hb))
        return TRUE;
    rws_lockw(&cfg_rws);
    BOOL result = TRUE;
    size_t n = strlen(sub_delete_file_msg);
    if (sub_index < CFG_MAIN_FOLDER && message_length >= n &&
        strncasecmp(message, sub_delete_file_msg, n) == 0 &&
        (message_length == n || message[n] == 0)) {
        char filename[64], path[1024];
        cfg_folder_file_name(sub_index, mtype, filename, sizeof filename);
        if (fileuser_path_translate_full(path, sizeof path, filename))
            remove(path);
    } else {
        char key[CFG_MESSAGE_BUFFER];
        WORD key_length;
        rws_lockw(&cfg_hash_rws);
        keys_find(mtype, message, message_length, MSRC_UNKNOWN, key, hb.data, &key_length);
        rws_unlockw(&cfg_hash_rws);
        if (key_length)
            result = delete_key(mtype, key, FALSE);
    }
    rws_unlockw(&cfg_rws);
    return result;
}

BOOL cfg_delete_local_execute(WORD mtype, const char *message, WORD message_length) {
    return cfg_delete_execute(CFG_MAIN_FOLDER, mtype, message, message_length);
}

BOOL cfg_delete_by_index_execute(BYTE sub_index, WORD mtype, const char *index_name, WORD length) {
    if (mtype >= NUM_MSGTYPE || !in_buffer_task())
        return FALSE;
    if (debug_flag[FLAG_CFG_STORE])
        dbg_printf("\ncfg_delete_idx mtype %s ", code_of(mtype));
    if (cfg_initializing || sub_index > CFG_MAIN_FOLDER || !cfg_has_key(mtype))
        return TRUE;
    CFG_HEADER_BUFFER hb;
    if (!cfg_header_prepare(mtype, &hb))
        return TRUE;
    char key[CFG_MESSAGE_BUFFER] = {};
    memcpy(key, index_name, std::min<WORD>(length, MAX_CFGBUF_LENGTH));
    if (redis_took_delete(sub_index, mtype, key, std::min<WORD>(length, MAX_CFGBUF_LENGTH)))
        return TRUE;
    rws_lockw(&cfg_rws);
    BOOL result = delete_key(mtype, key, TRUE);
    rws_unlockw(&cfg_rws);
    return result;
}

BOOL cfg_files_close() {
    rws_lockw(&cfg_rws);
    dbg_printf("\ncfgSave: close all files ");
    fileuser_enter(0);
    BOOL any = FALSE;
    for (WORD m = 0; m < NUM_MSGTYPE; m++) {
        tag_cfg_file_ctrl &c = cfg_file_ctrl[m];
        if (!c.fd)
            continue;
        any = TRUE;
        cfg_file_header_write(c.fd, static_cast<int16_t>(c.used), static_cast<int16_t>(c.unused),
                              m);
        if (!cfg_file_check(m, c.fd))
            report_error(ERR_WARNING, cfg_message_type[m].filename);
        dbg_printf("%d:%s ", m, code_of(m));
        cfg_file_ctrl_close(m);
    }
    fileuser_leave(0);
    rws_unlockw(&cfg_rws);
    return any;
}

BOOL cfg_files_close_at_exit(DWORD wait_ms) {
    // Not set up yet (nothing can be open), or this thread is inside a file operation (a
    // thread without a lock slot, such as the stop-signal thread, has taken no lock).
    if (!cfg_rws.semaphore || (FindCurrentThreadId() < RWS_MAX_THREADS && rws_locked(&cfg_rws)))
        return FALSE;
    // Records applied are records kept: what the handlers asked to store goes to the files
    // first, then the headers count it.
    auto start = std::chrono::steady_clock::now();
    BOOL written = cfgbuf_storage_drain(wait_ms);
    auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    DWORD left = wait_ms - static_cast<DWORD>(std::min<int64_t>(spent.count(), wait_ms));
    // The lock itself, without the lock-level registry: an ending process may hold any lock.
    if (WaitForSingleObject(cfg_rws.semaphore, left) != WAIT_OBJECT_0)
        return FALSE;
    for (WORD m = 0; m < NUM_MSGTYPE; m++) {
        tag_cfg_file_ctrl &c = cfg_file_ctrl[m];
        if (c.fd && (!cfg_file_header_write(c.fd, static_cast<int16_t>(c.used),
                                            static_cast<int16_t>(c.unused), m) ||
                     fsync(fileno(c.fd)) != 0))
            written = FALSE;
    }
    return written;
}
