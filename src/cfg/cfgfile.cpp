// Configuration record files: owns the record-type table (the schema of every record file),
// the control records, the store's last error kind, and the encoding of headers and slots.
// Nothing here takes the store's locks: the callers hold them.
#include "cfg/cfgfile.h"

#include <errno.h>

#include <bit>
#include <cstring>

#include "cfg/reclimits.h"
#include "core/fileuser.h"
#include "exec/report.h"
#include "log/logger.h"
#include "util/crc.h"
#include "util/snprintf.h"

static_assert(std::endian::native == std::endian::little, "record files are little-endian");
static_assert(cfg_slot_limit(MSGTYPE_SD).version == SD_FILE_VERSION);

namespace {

// Flags of a row.
enum : unsigned { DEL = 1, XFER = 2, IDF = 4, CFGF = 8, SDT = 16, FAST = 32 };

constexpr MESSAGE_TYPE row_of(const char *name, const char *filename, const char *tempname,
                              BYTE prefix, WORD version, WORD key, int text, WORD other,
                              WORD other_key, int other_text, WORD block, BYTE next,
                              unsigned flags) {
    MESSAGE_TYPE r{};
    r.name = name;
    r.filename = filename;
    r.tempname = tempname;
    r.prefix_length = prefix;
    r.index_length[version] = key;
    r.message_length[version] = text;
    if (other) {
        r.index_length[other] = other_key;
        r.message_length[other] = other_text;
    }
    r.block_size = block;
    r.next[0] = next;
    r.next[1] = CFG_WALK_END;
    r.atp_stack = NULL_ARRAY_TYPE;
    r.version = version;
    r.ht = 0xFFFF;
    r.deleteable = (flags & DEL) != 0;
    r.transferable = (flags & XFER) != 0;
    r.idfile = (flags & IDF) != 0;
    r.cfg_file = (flags & CFGF) != 0;
    r.sd_type = (flags & SDT) != 0;
    r.allow_fastsave = (flags & FAST) != 0;
    return r;
}

// A type with a file: its current version and text slot are those of the record limits.
consteval MESSAGE_TYPE file_row(WORD mtype, const char *name, const char *filename,
                                const char *tempname, BYTE prefix, WORD key, WORD other,
                                WORD other_key, int other_text, WORD block, BYTE next,
                                unsigned flags) {
    const CFG_SLOT_LIMIT limit = cfg_slot_limit(mtype);
    return row_of(name, filename, tempname, prefix, limit.version, key, limit.slot, other,
                  other_key, other_text, block, next, flags);
}

// A code of the vocabulary that is never stored.
constexpr MESSAGE_TYPE code_row(const char *name, BYTE prefix) {
    return row_of(name, "", "", prefix, 3, 0, 0, 0, 0, 0, 0, CFG_WALK_END,
                  DEL | XFER | CFGF | FAST);
}

constexpr unsigned CFG = DEL | XFER | CFGF | FAST;

} // namespace

// A stored type's row: its key length, an older version with its key and text lengths, the
// block size, the next type of the load and the flags; its current version and text slot are
// those of the record limits (cfg/reclimits.h). The column before the flags chains the load
// order. "RI" and "RO" load right behind the routers: the records that name an input or output
// (OC, DN, SN, the local names and redirections) make one under its secondary name when it is
// not there yet, and the defined input would then come as a second one without the names and
// labels stored for it.
constinit MESSAGE_TYPE cfg_message_type[NUM_MSGTYPE] = {
    file_row(MSGTYPE_DR, "QRDR", "DR.CFG", "DR.CTMP", 2, 18, 5, 0, 60, 2, MSGTYPE_PRR, CFG),
    file_row(MSGTYPE_DP, "QRDP", "DP.CFG", "DP.CTMP", 2, 2, 5, 0, 6, 2, MSGTYPE_DT, CFG),
    file_row(MSGTYPE_DN, "QRDN", "DN.CFG", "DN.CTMP", 2, 102, 3, 42, 77, 8, MSGTYPE_SN, CFG),
    file_row(MSGTYPE_SN, "QRSN", "SN.CFG", "SN.CTMP", 2, 102, 3, 42, 77, 8, MSGTYPE_LDN, CFG),
    file_row(MSGTYPE_RI, "QRRI", "RI.CFG", "RI.CTMP", 2, 42, 3, 42, 63, 8, MSGTYPE_RO, CFG),
    file_row(MSGTYPE_RO, "QRRO", "RO.CFG", "RO.CTMP", 2, 42, 3, 42, 66, 8, MSGTYPE_OC, CFG),
    file_row(MSGTYPE_RCI, "QRRCI", "RCI.CFG", "RCI.CTMP", 3, 62, 0, 0, 0, 8, MSGTYPE_RCO, CFG),
    file_row(MSGTYPE_RCO, "QRRCO", "RCO.CFG", "RCO.CTMP", 3, 4, 0, 0, 0, 8, MSGTYPE_DS, CFG),
    file_row(MSGTYPE_AI, "QRAI", "ZEB.ID", "ZEB.ID.CTMP", 2, 2, 0, 0, 0, 1, MSGTYPE_DI, IDF),
    file_row(MSGTYPE_DS, "QRDS", "DS.CFG", "DS.CTMP", 2, 41, 3, 21, 320, 8, MSGTYPE_CS, CFG),
    file_row(MSGTYPE_SD, "QRSD", "SD.CFG", "SD.CTMP", 2, 22, 3, 22, 55, 8, MSGTYPE_SC, CFG | SDT),
    file_row(MSGTYPE_SC, "QRSC", "SC.CFG", "SC.CTMP", 2, 23, 0, 0, 0, 8, MSGTYPE_SA, CFG | SDT),
    file_row(MSGTYPE_SA, "QRSA", "SA.CFG", "SA.CTMP", 2, 23, 3, 23, 60, 2, MSGTYPE_VS, CFG | SDT),
    file_row(MSGTYPE_VC, "QRVC", "VC.CFG", "VC.CTMP", 2, 26, 0, 0, 0, 2, MSGTYPE_DP, CFG),
    file_row(MSGTYPE_OC, "QROC", "OC.CFG", "OC.CTMP", 2, 40, 0, 0, 0, 8, MSGTYPE_DN, CFG),
    file_row(MSGTYPE_DI, "QRDI", "IP.ID", "IP.ID.CTMP", 2, 8, 0, 0, 0, 8, MSGTYPE_VC, XFER | IDF),
    code_row("QRDO", 2),
    code_row("QRLR", 2),
    code_row("QRQC", 2),
    code_row("QRQD", 2),
    code_row("QRQDN", 3),
    code_row("QRQO", 2),
    code_row("QRQR", 2),
    code_row("QRQSN", 3),
    code_row("QRQT", 2),
    code_row("QRQV", 2),
    code_row("QRRT", 2),
    code_row("QRSR", 2),
    code_row("QRTR", 2),
    code_row("QRTS", 2),
    code_row("QRXD", 2),
    code_row("QRYS", 2),
    code_row("QRYR", 2),
    code_row("QRQY", 2),
    file_row(MSGTYPE_CS, "QRCS", "CS.CFG", "CS.CTMP", 2, 27, 5, 27, 0, 4, MSGTYPE_SD,
             XFER | CFGF | FAST),
    file_row(MSGTYPE_IP, "QRIP", "XX.ID", "XX.ID.CTMP", 2, 0, 0, 0, 0, 8, CFG_WALK_END,
             XFER | IDF | FAST),
    file_row(MSGTYPE_DG, "QRDG", "DG.CFG", "DG.CTMP", 2, 1, 5, 0, 70, 4, MSGTYPE_DR, CFG),
    file_row(MSGTYPE_NP, "QRNP", "NP.ID", "NP.ID.CTMP", 2, 9, 0, 0, 0, 4, MSGTYPE_PD,
             XFER | IDF | FAST),
    file_row(MSGTYPE_PI, "QRPI", "PI.CFG", "PI.CTMP", 2, 43, 0, 0, 0, 8, MSGTYPE_TA,
             XFER | CFGF | FAST),
    file_row(MSGTYPE_VS, "QRVS", "VS.CFG", "VS.CTMP", 2, 109, 0, 0, 0, 2, MSGTYPE_PI, CFG),
    file_row(MSGTYPE_TA, "QRTA", "TA.CFG", "TA.CTMP", 2, 5, 0, 0, 0, 2, MSGTYPE_GN, CFG),
    file_row(MSGTYPE_PRR, "QRPRR", "PRR.CFG", "PRR.CTMP", 3, 21, 3, 21, 23, 2, MSGTYPE_RI, CFG),
    file_row(MSGTYPE_PRI, "QRPRI", "PRI.CFG", "PRI.CTMP", 3, 102, 3, 102, 269, 2, MSGTYPE_PRO, CFG),
    file_row(MSGTYPE_PRO, "QRPRO", "PRO.CFG", "PRO.CTMP", 3, 102, 3, 102, 269, 2, MSGTYPE_RCI, CFG),
    file_row(MSGTYPE_DT, "QRDT", "DT.CFG", "DT.CTMP", 2, 1, 3, 1, 64, 2, MSGTYPE_DG, CFG),
    file_row(MSGTYPE_LDN, "QRLDN", "LDN.CFG", "LDN.CTMP", 3, 104, 3, 104, 185, 8, MSGTYPE_LSN, CFG),
    file_row(MSGTYPE_LSN, "QRLSN", "LSN.CFG", "LSN.CTMP", 3, 104, 3, 104, 185, 8, MSGTYPE_PRI, CFG),
    file_row(MSGTYPE_GN, "QRGN", "GN.CFG", "GN.CTMP", 2, 31, 0, 0, 0, 8, MSGTYPE_WO, CFG),
    file_row(MSGTYPE_WO, "QRWO", "WO.CFG", "WO.CTMP", 2, 31, 3, 31, 59, 8, MSGTYPE_NP, CFGF | FAST),
    file_row(MSGTYPE_PD, "QRPD", "PD.CFG", "PD.CTMP", 2, 43, 0, 0, 0, 8, CFG_WALK_END,
             XFER | CFGF | FAST),
};

const BYTE first_message_type[2] = {MSGTYPE_AI, MSGTYPE_VC};
const WORD cfgsave_record_header_size_lookup[NUM_FILE_VERSION] = {0, 12, 12, 20, 12, 20};

tag_cfg_file_ctrl cfg_file_ctrl[NUM_MSGTYPE];
thread_local WORD cfg_error_code;

void cfg_message_type_keys_register(WORD mtype, MSG_NAME_PARAM first, MSG_NAME_PARAM second) {
    if (mtype >= NUM_MSGTYPE) {
        report_error(ERR_FATAL, "");
        return;
    }
    cfg_message_type[mtype].msg_name[0] = first;
    cfg_message_type[mtype].msg_name[1] = second;
}

BYTE cfg_walk_next(BYTE walk, WORD mtype) {
    if (walk > 1 || mtype >= NUM_MSGTYPE)
        return CFG_WALK_END;
    BYTE next = cfg_message_type[mtype].next[walk];
    if (next == first_message_type[walk]) {
        report_error(ERR_FATAL, "cfg walk loops");
        return CFG_WALK_END;
    }
    return next;
}

// ---- Versions and header kinds ----

// The working version of a type, or 0 after the fatal report of a type that is not set up.
static WORD working_version(WORD mtype, const char *cfile, int line) {
    WORD version = mtype < NUM_MSGTYPE ? cfg_file_ctrl[mtype].version : 0;
    if (version == 0 || version >= NUM_FILE_VERSION) {
        dbf_printf("\n%s-%d fatal: mtype=%d ", cfile, line, mtype);
        _report_error(ERR_FATAL, version == 0 ? "nul cfg version" : "", cfile, line, FALSE, FALSE);
        return 0;
    }
    return version;
}

static bool long_header_version(WORD version) {
    return version == 3 || version == 5;
}

BOOL _cfgsave_new_header(WORD mtype, const char *cfile, int line) {
    WORD version = working_version(mtype, cfile, line);
    return long_header_version(version) ? 1 : 0;
}

WORD cfgsave_record_header_size1(WORD version, const char *cfile, int line) {
    if (version >= 1 && version < NUM_FILE_VERSION)
        return cfgsave_record_header_size_lookup[version];
    _report_error(ERR_WARNING, "invalid file version (1)", cfile, line, FALSE, FALSE);
    return 12;
}

WORD cfgsave_record_header_size2(WORD mtype, const char *cfile, int line) {
    WORD version = mtype < NUM_MSGTYPE ? cfg_file_ctrl[mtype].version : 0;
    return cfgsave_record_header_size1(version == 0 ? 1 : version, cfile, line);
}

WORD _calc_record_header_crc(WORD mtype, const void *header, const char *cfile, int line) {
    WORD version = working_version(mtype, cfile, line);
    if (version == 0)
        return 0;
    int covered = long_header_version(version) ? 18 : 10;
    return _calculate_array_CRC(static_cast<const BYTE *>(header), covered, line);
}

int cfg_message_length(WORD mtype) {
    if (mtype >= NUM_MSGTYPE)
        return 0;
    WORD version = cfg_file_ctrl[mtype].version;
    return version < NUM_CFG_VERSION ? cfg_message_type[mtype].message_length[version] : 0;
}

DWORD cfg_slot_size(WORD mtype) {
    return REC_HEADER_SIZE2(mtype) + static_cast<DWORD>(cfg_message_length(mtype));
}

DWORD cfg_record_offset(WORD mtype, DWORD record_no) {
    return CFG_FILE_HEADER_SIZE + record_no * cfg_slot_size(mtype);
}

BOOL _cfg_header_prepare(WORD mtype, CFG_HEADER_BUFFER *hb, const char *cfile, int line) {
    memset(&hb->buffer, 0, sizeof hb->buffer);
    hb->record_no = 0;
    WORD version = working_version(mtype, cfile, line);
    if (version == 0)
        return FALSE;
    hb->record = &hb->buffer.old_header;
    if (long_header_version(version)) {
        hb->header = reinterpret_cast<BYTE *>(&hb->buffer);
        hb->header_size = sizeof(CFG_RECORD1);
        hb->info = &hb->buffer.info;
        hb->data = &hb->buffer.info;
        hb->data_size = sizeof(RECORD_INFO_TAG);
    } else {
        hb->header = reinterpret_cast<BYTE *>(&hb->buffer.old_header);
        hb->header_size = sizeof(CFG_RECORD);
        hb->info = nullptr;
        hb->data = &hb->record_no;
        hb->data_size = sizeof(WORD);
    }
    return TRUE;
}

// ---- Files ----

CFG_FHDL _cfg_file_open(int user, const char *filename, const char *mode, const char *cfile,
                        int line) {
    return __file_open(user, filename, mode, FALSE, TRUE, cfile, line);
}

int _cfg_file_close(int user, CFG_FHDL fd, const char *cfile, int line) {
    return __file_close(user, fd, FALSE, cfile, line);
}

void cfg_file_ctrl_close(WORD mtype) {
    if (mtype < NUM_MSGTYPE && cfg_file_ctrl[mtype].fd) {
        cfg_file_close(0, cfg_file_ctrl[mtype].fd);
        cfg_file_ctrl[mtype].fd = nullptr;
    }
}

size_t _fread(void *buffer, size_t, size_t count, CFG_FHDL fd) {
    return fread(buffer, 1, count, fd);
}

size_t _fwrite(const void *buffer, size_t, size_t count, CFG_FHDL fd) {
    return fwrite(buffer, 1, count, fd);
}

int _fseek(CFG_FHDL fd, long offset, int whence) {
    return fseek(fd, offset, whence);
}

// A failed transfer: the store's error kind and the system's reason.
static BOOL io_failure(const char *cfile, int line) {
    int err = errno;
    cfg_error_code = CFGERR_FILE;
    _report_error(ERR_WARNING, err ? strerror(err) : "short transfer", cfile, line, FALSE, FALSE);
    return FALSE;
}

BOOL cfg_file_header_read(CFG_FHDL fd, CFG_FILE *hdr) {
    errno = 0;
    if (_fseek(fd, 0, SEEK_SET) != 0 || _fread(hdr, 1, sizeof *hdr, fd) != sizeof *hdr)
        return io_failure(__FILE__, __LINE__);
    return TRUE;
}

WORD cfg_file_header_crc(const CFG_FILE *hdr) {
    return calculate_array_CRC(reinterpret_cast<const BYTE *>(hdr), 14);
}

void cfg_file_header_build(WORD mtype, int16_t used, int16_t unused, CFG_FILE *hdr) {
    memset(hdr, 0, sizeof *hdr);
    const MESSAGE_TYPE &row = cfg_message_type[mtype < NUM_MSGTYPE ? mtype : 0];
    memcpy(hdr->name, row.name, strnlen(row.name, sizeof hdr->name));
    hdr->version = row.version;
    hdr->used = used;
    hdr->unused = unused;
    hdr->crc = cfg_file_header_crc(hdr);
}

// ---- Slots ----

constexpr size_t MAX_SLOT = sizeof(CFG_RECORD1) + MAX_CFGBUF_LENGTH;

cfg_slot cfg_record_read(WORD mtype, CFG_FHDL fd, WORD record_no, CFG_HEADER_BUFFER *hb, char *text,
                         size_t text_size) {
    int length = cfg_message_length(mtype);
    if (text_size < static_cast<size_t>(length)) {
        report_error(ERR_FATAL, "cfg read buffer too short");
        return cfg_slot::io_error;
    }
    errno = 0;
    if (_fseek(fd, static_cast<long>(RECORD_OFFSET(mtype, record_no)), SEEK_SET) != 0 ||
        _fread(hb->header, 1, hb->header_size, fd) != hb->header_size ||
        _fread(text, 1, length, fd) != static_cast<size_t>(length)) {
        io_failure(__FILE__, __LINE__);
        return cfg_slot::io_error;
    }
    if (CALC_RECORD_HEADER_CRC(mtype, hb->header) != hb->record->crc ||
        calculate_array_CRC(reinterpret_cast<const BYTE *>(text), length) != hb->record->text_crc)
        return cfg_slot::crc_error;
    if (hb->record->used == 0)
        return cfg_slot::free;
    // Sound CRCs over a length no record can have: the slot was written wrong, not torn.
    if (hb->record->length > length) {
        char report[120];
        MySnprintf(report, sizeof report, "%s slot %d: record length %d beyond its slot of %d",
                   cfg_message_type[mtype].filename, record_no, hb->record->length, length);
        report_error(ERR_WARNING, report);
        return cfg_slot::crc_error;
    }
    return cfg_slot::used;
}

// Seeks to the slot (or the end) and writes the slot's bytes in one transfer, then flushes.
static BOOL slot_put(WORD mtype, CFG_FHDL fd, WORD record_no, BOOL append, const BYTE *slot,
                     size_t size) {
    errno = 0;
    int moved = append ? _fseek(fd, 0, SEEK_END)
                       : _fseek(fd, static_cast<long>(RECORD_OFFSET(mtype, record_no)), SEEK_SET);
    if (moved != 0 || _fwrite(slot, 1, size, fd) != size || fflush(fd) != 0)
        return io_failure(__FILE__, __LINE__);
    return TRUE;
}

BOOL cfg_record_write(WORD mtype, CFG_FHDL fd, WORD record_no, CFG_HEADER_BUFFER *hb,
                      const char *text, WORD length, BOOL append) {
    int text_slot = cfg_message_length(mtype);
    if (length > text_slot) {
        report_error(ERR_WARNING, "Message too long");
        return FALSE;
    }
    CFG_RECORD *rec = hb->record;
    rec->used = 1;
    rec->next = 0xFFFF;
    rec->prev = 0xFFFF;
    rec->length = length;
    if (hb->info) {
        hb->info->record_no = record_no;
        if (hb->info->display == 0xFFFF)
            hb->info->display = 0;
    }
    BYTE slot[MAX_SLOT] = {};
    BYTE *body = slot + hb->header_size;
    memcpy(body, text, length);
    rec->text_crc = calculate_array_CRC(body, text_slot);
    rec->crc = CALC_RECORD_HEADER_CRC(mtype, hb->header);
    memcpy(slot, hb->header, hb->header_size);
    return slot_put(mtype, fd, record_no, append, slot, hb->header_size + text_slot);
}

BOOL cfg_record_free_build(WORD mtype, BYTE fill, BYTE *slot) {
    CFG_HEADER_BUFFER hb;
    if (!cfg_header_prepare(mtype, &hb))
        return FALSE;
    int text_slot = cfg_message_length(mtype);
    BYTE *body = slot + hb.header_size;
    memset(body, fill, text_slot);
    hb.record->used = 0;
    hb.record->next = 0xFFFF;
    hb.record->prev = 0xFFFF;
    hb.record->length = static_cast<WORD>(text_slot);
    hb.record->text_crc = calculate_array_CRC(body, text_slot);
    hb.record->crc = CALC_RECORD_HEADER_CRC(mtype, hb.header);
    memcpy(slot, hb.header, hb.header_size);
    return TRUE;
}

BOOL cfg_record_free_write(WORD mtype, CFG_FHDL fd, WORD record_no, BYTE fill) {
    BYTE slot[MAX_SLOT] = {};
    if (!cfg_record_free_build(mtype, fill, slot))
        return FALSE;
    return slot_put(mtype, fd, record_no, FALSE, slot, cfg_slot_size(mtype));
}
