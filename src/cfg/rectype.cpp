// Record-type helpers: lookups over the record-type table, key tests, walks and the web
// layer's record information over the store's key indexes, the record count and soundness of
// the files, and the GPI input list read straight from "DG.CFG".
#include "cfg/rectype.h"

#include <errno.h>

#include <algorithm>
#include <cstring>

#include "cfg/cfgbuf.h"
#include "cfg/cfgmaint.h"
#include "cfg/cfgsave.h"
#include "cfg/cfgstore.h"
#include "core/settings.h"
#include "exec/report.h"
#include "exec/rws.h"
#include "log/logger.h"
#include "util/strings.h"

#include "hashtbl/hashcfg.h"

namespace {

void (*file_status_update)(WORD status);

const char *code_of(WORD mtype) {
    return cfg_message_type[mtype].name + 2; // the maker's two letters go first
}

// A type whose key index the store has made.
bool indexed(WORD mtype) {
    return mtype < NUM_MSGTYPE && cfg_has_key(mtype) && cfg_message_type[mtype].ht != 0xFFFF;
}

BOOL key_present(WORD mtype, const char *index_buffer) {
    rws_lockw(&cfg_rws);
    rws_lockw(&cfg_hash_rws);
    // The same key stands for every key function of the type: one look is enough.
    BOOL found = hash_cfg_find(cfg_message_type[mtype].ht, index_buffer, 0xFFFF, nullptr);
    rws_unlockw(&cfg_hash_rws);
    rws_unlockw(&cfg_rws);
    return found;
}

// The key entry data of a type: record information, or a slot number for the 12-byte kind.
struct entry_data {
    RECORD_INFO_TAG info{};
    WORD record_no = 0xFFFF;
    void *data(WORD mtype) {
        return cfg_message_type[mtype].cfg_file ? &info : static_cast<void *>(&record_no);
    }
};

// A text the record-information operations may take: not longer than the type's slot.
bool text_fits(WORD mtype, WORD message_length) {
    if (message_length > cfg_message_length(mtype)) {
        report_error(ERR_FATAL, "record text longer than its slot");
        return false;
    }
    return true;
}

} // namespace

WORD cfgsave_mtype_get(const char *mtype) {
    if (!mtype)
        return 0xFFFF;
    for (WORD m = 0; m < NUM_MSGTYPE; m++)
        if (strcmp(code_of(m), mtype) == 0)
            return m;
    return 0xFFFF;
}

const char *cfgsave_mtype_name_get(WORD mtype) {
    return mtype < NUM_MSGTYPE ? code_of(mtype) : nullptr;
}

const char *cfgsave_mtype_name_get2(WORD mtype) {
    return mtype < NUM_MSGTYPE ? code_of(mtype) : "";
}

BOOL is_cfg_file(WORD mtype) {
    return mtype < NUM_MSGTYPE && cfg_message_type[mtype].cfg_file;
}

BOOL is_statdev_mtype(WORD mtype) {
    return mtype < NUM_MSGTYPE && cfg_message_type[mtype].sd_type;
}

BOOL cfg_check(WORD mtype, const char *index_buffer, const char *, WORD message_buffer_length) {
    if (mtype >= NUM_MSGTYPE)
        return FALSE;
    if (message_buffer_length < cfg_message_length(mtype)) {
        report_error(ERR_FATAL, "cfg_check buffer too short");
        return FALSE;
    }
    return indexed(mtype) && key_present(mtype, index_buffer);
}

BOOL cfg_message_check(WORD mtype, const char *index_buffer) {
    return indexed(mtype) && key_present(mtype, index_buffer);
}

WORD cfgsave_record_index(const char *prefix, const char *msg_name) {
    WORD mtype = cfgsave_mtype_get(prefix);
    return mtype == 0xFFFF ? 0xFFFF : cfgsave_record_index2(mtype, msg_name);
}

WORD cfgsave_record_index2(WORD mtype, const char *msg_name) {
    if (mtype >= NUM_MSGTYPE) {
        report_error(ERR_FATAL, "cfgsave_record_index2");
        return 0xFFFF;
    }
    if (!indexed(mtype) || !msg_name)
        return 0xFFFF;
    return hash_cfg_get(cfg_message_type[mtype].ht, msg_name, 0xFFFF, nullptr);
}

WORD cfgsave_get_record_name(WORD mtype, WORD record_index, char *name, WORD name_length,
                             char delimiter) {
    if (!name)
        return 0;
    name[0] = 0;
    if (!indexed(mtype))
        return 0;
    char key[CFG_MESSAGE_BUFFER + 1] = {};
    WORD n = hash_cfg_get_name(cfg_message_type[mtype].ht, key, CFG_MESSAGE_BUFFER, record_index);
    n = std::min<WORD>(n, CFG_MESSAGE_BUFFER);
    if (n > 0 && key[n - 1] == 0)
        n--; // the last field's NUL
    WORD copied = std::min(n, name_length);
    memcpy(name, key, copied);
    if (copied < name_length)
        name[copied++] = delimiter;
    name[copied] = 0;
    return copied;
}

BOOL cfgsave_scan(WORD mtype, BOOL firstcall, HASHSCAN_WKSPC *wkspc_ptr, MEMIDX *ptr_record_no,
                  char *message, WORD message_buffer_length, WORD *message_length) {
    if (!indexed(mtype) || !wkspc_ptr)
        return FALSE;
    entry_data entry;
    HASH_HDL start = firstcall ? cfg_message_type[mtype].ht : NULL_HASH_HDL;
    if (!hash_cfg_scan2(start, wkspc_ptr, nullptr, 0, entry.data(mtype)))
        return FALSE;
    WORD slot = cfg_message_type[mtype].cfg_file ? entry.info.record_no : entry.record_no;
    if (ptr_record_no)
        *ptr_record_no = slot;
    if (slot == 0xFFFF)
        return FALSE; // stored, not yet written: the walk ends here
    return cfg_read2(mtype, slot, message, message_buffer_length, message_length);
}

WORD cfg_get_header_info(WORD mtype, const char *message, WORD message_length,
                         RECORD_INFO_TAG *header_info) {
    if (header_info)
        *header_info = RECORD_INFO_TAG{};
    if (!header_info || !indexed(mtype) || !text_fits(mtype, message_length))
        return FALSE;
    const MESSAGE_TYPE &row = cfg_message_type[mtype];
    entry_data entry;
    BOOL found = FALSE;
    rws_lockw(&cfg_hash_rws);
    for (int k = 0; k < cfg_key_count(mtype) && !found; k++) {
        char key[CFG_MESSAGE_BUFFER];
        // A key that cannot be built (reported there) is simply not found.
        if (cfg_key_build(mtype, k, message, message_length, key, MSRC_UNKNOWN) != 0)
            found = hash_cfg_find(row.ht, key, 0xFFFF, entry.data(mtype));
    }
    rws_unlockw(&cfg_hash_rws);
    if (found) {
        if (row.cfg_file)
            *header_info = entry.info;
        else
            header_info->record_no = entry.record_no;
    }
    return found;
}

void cfg_put_header_info(WORD mtype, const char *message, WORD message_length,
                         const RECORD_INFO_TAG *header_info) {
    if (!header_info || !indexed(mtype) || !text_fits(mtype, message_length))
        return;
    const MESSAGE_TYPE &row = cfg_message_type[mtype];
    entry_data entry;
    entry.info = *header_info;
    entry.record_no = header_info->record_no;
    rws_lockw(&cfg_hash_rws);
    for (int k = 0; k < cfg_key_count(mtype); k++) {
        char key[CFG_MESSAGE_BUFFER];
        if (cfg_key_build(mtype, k, message, message_length, key, MSRC_UNKNOWN) == 0)
            continue;
        errno = 0;
        if (hash_cfg_insert(row.ht, key, 0, entry.data(mtype), nullptr))
            break;
        cfg_error_code = CFGERR_FATAL;
        report_error(ERR_WARNING, strerror(errno));
    }
    rws_unlockw(&cfg_hash_rws);
}

WORD cfg_get_record_number(WORD mtype) {
    if (mtype >= NUM_MSGTYPE || !cfg_message_type[mtype].filename[0])
        return 0;
    WORD count = 0;
    rws_lockw(&cfg_rws);
    // A file that fast save keeps open has its header written only when it is closed: the
    // count it will write is the one that holds now (a web series asked right after a store
    // would otherwise be told a stale total).
    if (cfg_file_ctrl[mtype].fd) {
        count = cfg_file_ctrl[mtype].used;
    } else if (CFG_FHDL fd = cfg_file_open(0, cfg_message_type[mtype].filename, "rb+")) {
        CFG_FILE header;
        if (cfg_file_header_read(fd, &header))
            count = static_cast<WORD>(std::max<int16_t>(header.used, 0));
        cfg_file_close(0, fd);
    }
    rws_unlockw(&cfg_rws);
    return count;
}

void cfgsave_file_status_register(void (*update)(WORD status)) {
    file_status_update = update;
}

WORD cfgsave_file_check() {
    if (!cfgbuf_filecheck_enabled)
        return CFGSAVE_STATUS_NONE;
    // Files that fast save keeps open get their headers written before they are read.
    cfg_files_close();
    int missing = 0, used = 0, faulty = 0;
    for (WORD m = 0; m < NUM_MSGTYPE; m++) {
        if (!cfg_message_type[m].cfg_file || !cfg_has_key(m))
            continue;
        cfg_file_ctrl_close(m);
        CFG_FHDL fd = cfg_file_open(0, cfg_message_type[m].filename, "rb+");
        if (!fd) {
            missing++;
            continue;
        }
        int result = cfg_file_check4(m, fd);
        used += result == 1;
        faulty += result >= 2;
        cfg_file_close(0, fd);
    }
    WORD status = missing  ? CFGSAVE_STATUS_DELETED
                  : faulty ? CFGSAVE_STATUS_ERROR
                  : used   ? CFGSAVE_STATUS_WRITTEN
                           : CFGSAVE_STATUS_INITD;
    if (file_status_update)
        file_status_update(status);
    return status;
}

WORD get_gpi_input(WAQ_GPI_INPUT_TAG *gpi_port) {
    CFG_HEADER_BUFFER hb;
    if (!cfg_header_prepare(MSGTYPE_DG, &hb))
        return 1;
    WORD count = 0;
    rws_lockw(&cfg_rws);
    cfg_file_ctrl_close(MSGTYPE_DG);
    CFG_FHDL fd = cfg_file_open(0, cfg_message_type[MSGTYPE_DG].filename, "rb+");
    CFG_FILE header;
    if (!fd) {
        report_error(ERR_WARNING, "WAQ: can't open DG.cfg");
    } else if (!cfg_file_check(MSGTYPE_DG, fd)) {
        report_error(ERR_WARNING, "WAQ: bad file header DG.cfg");
    } else if (!cfg_file_header_read(fd, &header)) {
        report_error(ERR_WARNING, "WAQ: read header record error DG.cfg");
    } else {
        const int text_length = cfg_message_length(MSGTYPE_DG);
        const int slots = std::max(header.used, int16_t{0}) + std::max(header.unused, int16_t{0});
        for (int n = 0; n < slots; n++) {
            char text[MAX_CFGBUF_LENGTH + 1] = {};
            // The slots' CRCs are not the question here: a used slot is read as it stands.
            if (cfg_record_read(MSGTYPE_DG, fd, static_cast<WORD>(n), &hb, text,
                                MAX_CFGBUF_LENGTH) == cfg_slot::io_error) {
                count = 0;
                break;
            }
            if (hb.record->used == 0)
                continue;
            int inter_no = hex_value(text[0]);
            const char *list = text + 1;
            size_t length = strnlen(list, static_cast<size_t>(text_length - 1));
            bool sound = inter_no >= 0 && length % 5 == 0;
            for (size_t g = 0; sound && g < length; g++)
                sound = hex_value(list[g]) >= 0;
            if (!sound) {
                report_error(ERR_WARNING, "WAQ:Bad port list");
                continue;
            }
            for (size_t g = 0; g < length && count < MAX_WAQ_GPI_INPUT; g += 5) {
                WAQ_GPI_INPUT_TAG &entry = gpi_port[count++];
                entry.inter_no = static_cast<WORD>(inter_no);
                entry.port = static_cast<WORD>(hex_value(list[g]));
                entry.base = 0;
                for (size_t i = 1; i < 5; i++)
                    entry.base = static_cast<WORD>(entry.base * 16 + hex_value(list[g + i]));
            }
        }
    }
    if (fd)
        cfg_file_close(0, fd);
    rws_unlockw(&cfg_rws);
    return count;
}
