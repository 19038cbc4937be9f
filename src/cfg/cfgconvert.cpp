// Conversion of configuration files of older builds. The format check (start-up, main thread,
// no lock) rewrites files of 12-byte record headers to 20-byte headers; the version conversion
// (record store set-up, under cfg_rws) rewrites a file to its type's current text length,
// keeping only its sound used records. Both write a temporary file beside the old one and
// rename it over: there is never a moment without a whole configuration file.
#include "cfg/cfgconvert.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "cfg/cfgmaint.h"
#include "cfg/cfgstore.h"
#include "core/folders.h"
#include "exec/report.h"
#include "exec/rws.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "util/crc.h"
#include "util/snprintf.h"

constexpr int DEBUG_FLAG_CFG_CONVERT_OFF = 0xA3; // "cfg convert off"
constexpr size_t MAX_TEXT_SLOT = 512;

const TMP_CONVERT_FILE_NAME_TAG tmp_convert_file_name[TMP_CONVERT_FILE_COUNT] = {
    {MSGTYPE_DR, "tmp_DR.CFG"},   {MSGTYPE_DP, "tmp_DP.CFG"},   {MSGTYPE_DN, "tmp_DN.CFG"},
    {MSGTYPE_SN, "tmp_SN.CFG"},   {MSGTYPE_RI, "tmp_RI.CFG"},   {MSGTYPE_RO, "tmp_RO.CFG"},
    {MSGTYPE_RCI, "tmp_RCI.CFG"}, {MSGTYPE_RCO, "tmp_RCO.CFG"}, {MSGTYPE_DS, "tmp_DS.CFG"},
    {MSGTYPE_SD, "tmp_SD.CFG"},   {MSGTYPE_SC, "tmp_SC.CFG"},   {MSGTYPE_SA, "tmp_SA.CFG"},
    {MSGTYPE_VC, "tmp_VC.CFG"},   {MSGTYPE_OC, "tmp_OC.CFG"},   {MSGTYPE_DO, "tmp_DO.CFG"},
    {MSGTYPE_LR, "tmp_LR.CFG"},   {MSGTYPE_QC, "tmp_QC.CFG"},   {MSGTYPE_QD, "tmp_QD.CFG"},
    {MSGTYPE_QDN, "tmp_QDN.CFG"}, {MSGTYPE_QO, "tmp_QO.CFG"},   {MSGTYPE_QR, "tmp_QR.CFG"},
    {MSGTYPE_QSN, "tmp_QSN.CFG"}, {MSGTYPE_QT, "tmp_QT.CFG"},   {MSGTYPE_QV, "tmp_QV.CFG"},
    {MSGTYPE_RT, "tmp_RT.CFG"},   {MSGTYPE_SR, "tmp_SR.CFG"},   {MSGTYPE_TR, "tmp_TR.CFG"},
    {MSGTYPE_TS, "tmp_TS.CFG"},   {MSGTYPE_XD, "tmp_XD.CFG"},   {MSGTYPE_YS, "tmp_YS.CFG"},
    {MSGTYPE_YR, "tmp_YR.CFG"},   {MSGTYPE_QY, "tmp_QY.CFG"},   {MSGTYPE_CS, "tmp_CS.CFG"},
    {MSGTYPE_DG, "tmp_DG.CFG"},   {MSGTYPE_PI, "tmp_PI.CFG"},   {MSGTYPE_VS, "tmp_VS.CFG"},
    {MSGTYPE_DT, "tmp_DT.CFG"},
};

WORD converted_cfg_file[NUM_MSGTYPE];
WORD web_server_status = 1;

WORD web_get_web_server_status() {
    return web_server_status;
}

static const char *tmp_name_of(WORD mtype) {
    for (const TMP_CONVERT_FILE_NAME_TAG &row : tmp_convert_file_name)
        if (row.msg_type == mtype)
            return row.name;
    return nullptr;
}

// The full path of a bare name; FALSE when it does not fit.
static BOOL full_path(char (&path)[1024], const char *filename) {
    size_t n = fileuser_path_translate_full(path, sizeof path, filename);
    return n != 0 && strlen(path) + 1 == n;
}

// Flushes a written file to the disk and closes it; FALSE when any of it failed.
static bool close_written(CFG_FHDL fd) {
    bool ok = fflush(fd) == 0 && fsync(fileno(fd)) == 0;
    return cfg_file_close(0, fd) == 0 && ok;
}

// Renames the file named temp over the file named name (bare names); FALSE, reported, when not.
static bool rename_over(const char *temp, const char *name) {
    char from[1024], to[1024];
    if (!full_path(from, temp) || !full_path(to, name))
        return false;
    if (rename(from, to) == 0)
        return true;
    char text[200];
    MySnprintf(text, sizeof text, "%s: %s", name, strerror(errno));
    report_error(ERR_WARNING, text);
    return false;
}

static void remove_file(const char *name) {
    char path[1024];
    if (full_path(path, name))
        unlink(path);
}

static WORD header_crc(const void *header, WORD size) {
    return calculate_array_CRC(static_cast<const BYTE *>(header), size - 2);
}

// CRC of a text of length bytes continued over NULs up to slot bytes.
static WORD padded_text_crc(const BYTE *text, WORD length, int slot) {
    BYTE padded[MAX_TEXT_SLOT] = {};
    memcpy(padded, text, length);
    return calculate_array_CRC(padded, slot);
}

// ---- The format check ----

static void write_failed(const char *name) {
    char text[120];
    MySnprintf(text, sizeof text, "%s: %s", name, strerror(errno));
    report_error(ERR_WARNING, text);
}

int cfg_convert_cfg_file(WORD mtype, CFG_FHDL fd, const CFG_FILE *old_header) {
    const MESSAGE_TYPE &row = cfg_message_type[mtype];
    const char *name = tmp_name_of(mtype);
    int slot = row.message_length[row.version];
    if (!name || slot <= 0 || static_cast<size_t>(slot) > MAX_TEXT_SLOT)
        return 0;
    CFG_FHDL out = cfg_file_open(0, name, "wb+");
    if (!out) {
        cfg_error_code = CFGERR_FILE;
        write_failed(name);
        cfg_report_error(ERR_SYSTEM, "cfg TMP File create");
        return 0;
    }
    CFG_FILE header = *old_header;
    header.version = row.version;
    header.crc = cfg_file_header_crc(&header);
    bool ok = _fwrite(&header, 1, sizeof header, out) == sizeof header;
    if (!ok)
        write_failed(name);
    int slots = old_header->used + old_header->unused;
    for (int n = 0; ok && n < slots; n++) {
        CFG_RECORD old;
        BYTE text[MAX_TEXT_SLOT];
        if (_fread(&old, 1, sizeof old, fd) != sizeof old ||
            _fread(text, 1, slot, fd) != static_cast<size_t>(slot) ||
            old.crc != header_crc(&old, sizeof old) ||
            old.text_crc != calculate_array_CRC(text, slot) || old.length > slot) {
            ok = false;
            break;
        }
        CFG_RECORD1 rec = {};
        rec.info.record_no = static_cast<WORD>(n);
        rec.info.admin_bit[0] = rec.info.admin_bit[1] = 0xFF;
        rec.old_header = old;
        rec.old_header.text_crc = padded_text_crc(text, old.length, slot);
        rec.old_header.crc = header_crc(&rec, sizeof rec);
        BYTE padded[MAX_TEXT_SLOT] = {};
        memcpy(padded, text, old.length);
        if (_fwrite(&rec, 1, sizeof rec, out) != sizeof rec ||
            _fwrite(padded, 1, slot, out) != static_cast<size_t>(slot)) {
            write_failed(name);
            ok = false;
        }
    }
    if (!close_written(out))
        ok = false;
    if (!ok)
        remove_file(name);
    return ok ? 1 : 0;
}

void cfg_delete_http_cfg_file(int flag) {
    for (const TMP_CONVERT_FILE_NAME_TAG &row : tmp_convert_file_name)
        if (flag == 1)
            remove_file(row.name);
        else if (converted_cfg_file[row.msg_type])
            remove_file(cfg_message_type[row.msg_type].filename);
}

BOOL cfg_rename_tmp_cfg_file() {
    // Each temporary goes straight over its old file: no moment without one of the two.
    BOOL all = TRUE;
    for (const TMP_CONVERT_FILE_NAME_TAG &row : tmp_convert_file_name)
        if (converted_cfg_file[row.msg_type] &&
            !rename_over(row.name, cfg_message_type[row.msg_type].filename))
            all = FALSE;
    return all;
}

static void webserver_disabled(int err) {
    dbg_printf("\ncfg_file_format_check: err=%d: webserver disabled ", err);
    web_server_status = 0;
}

void cfg_file_format_check() {
    memset(converted_cfg_file, 0, sizeof converted_cfg_file);
    bool converted = false;
    for (BYTE m = first_message_type[0]; m != CFG_WALK_END; m = cfg_walk_next(0, m)) {
        const MESSAGE_TYPE &row = cfg_message_type[m];
        if (m == MSGTYPE_NP) {
            np_file_check();
            continue;
        }
        WORD key = row.index_length[row.version];
        if (key > CFG_NAME_SIZE) {
            report_error(ERR_FATAL, "cfg key length");
            return;
        }
        if (row.skip || key == 0)
            continue;
        cfg_file_ctrl_close(m);
        CFG_FHDL fd = cfg_file_open(0, row.filename, "rb+");
        if (!fd)
            continue; // no file: nothing to convert
        // A file whose slots outgrew its header counts (a process killed while it stored) or
        // whose last slot is torn is brought in order first: it is sound, not a damaged file.
        // The identity files too, which are read before the load (the unit's own ID by the
        // unit network's set-up) and are never converted here.
        cfg_file_recount(m, fd);
        CFG_FILE header;
        if (!row.cfg_file) {
            // An identity file is counted only: it keeps its record headers of 12 bytes.
        } else if (!cfg_file_check(m, fd)) {
            webserver_disabled(3);
        } else if (_fseek(fd, 0, SEEK_SET) != 0 ||
                   _fread(&header, 1, sizeof header, fd) != sizeof header) {
            webserver_disabled(2);
        } else if (header.version != row.version && header.version < NUM_FILE_VERSION &&
                   cfgsave_record_header_size_lookup[header.version] == sizeof(CFG_RECORD1)) {
            // Already of 20-byte headers, only of an older text length: the set-up's version
            // conversion reads it correctly; this check would misread it.
        } else if (header.version != row.version && !tmp_name_of(m)) {
            char text[120];
            MySnprintf(text, sizeof text, "%s: version %d left to the set-up", row.filename,
                       header.version);
            report_error(ERR_WARNING, text);
        } else if (header.version != row.version) {
            dbg_printf("\nOld version file %s found: convert it to HTTP version ", row.filename);
            converted = true;
            int ok = cfg_convert_cfg_file(m, fd, &header);
            converted_cfg_file[m] = 1;
            cfg_file_close(0, fd);
            if (!ok) {
                cfg_delete_http_cfg_file(1);
                web_server_status = 0;
                dbg_printf("\ncfg_file_format_check: err=1: webserver disabled ");
                return;
            }
            continue;
        }
        cfg_file_close(0, fd);
    }
    if (converted)
        cfg_rename_tmp_cfg_file();
}

// ---- The version conversion ----

static int conversion_error(int step) {
    dbg_printf("\ncfg file conversion error %d ", step);
    return 0;
}

// Copies the file named from to the file named to, whole and flushed; FALSE when not.
static bool copy_file(const char *from, const char *to) {
    CFG_FHDL in = cfg_file_open(0, from, "rb");
    if (!in)
        return false;
    CFG_FHDL out = cfg_file_open(0, to, "wb");
    if (!out) {
        cfg_file_close(0, in);
        return false;
    }
    bool ok = true;
    char buffer[4096];
    size_t n;
    while (ok && (n = fread(buffer, 1, sizeof buffer, in)) > 0)
        ok = fwrite(buffer, 1, n, out) == n;
    ok = ok && !ferror(in);
    cfg_file_close(0, in);
    return close_written(out) && ok;
}

// Writes the sound used records of src (of version src_version) into out at the current
// version; the count written in *count. The step number of a failure, or 0.
static int convert_slots(WORD mtype, CFG_FHDL src, const CFG_FILE &src_header, CFG_FHDL out,
                         int16_t *count) {
    const MESSAGE_TYPE &row = cfg_message_type[mtype];
    // A version without a record layout (a damaged header of a file no check looks into, as
    // "NP.ID") cannot be read slot by slot.
    if (src_header.version >= NUM_FILE_VERSION ||
        cfgsave_record_header_size_lookup[src_header.version] == 0)
        return 5;
    WORD src_head = cfgsave_record_header_size_lookup[src_header.version];
    int src_slot = row.message_length[src_header.version];
    WORD new_head = cfgsave_record_header_size_lookup[row.version];
    int new_slot = row.message_length[row.version];
    if (src_slot <= 0 || new_slot <= 0 || static_cast<size_t>(src_slot) > MAX_TEXT_SLOT ||
        static_cast<size_t>(new_slot) > MAX_TEXT_SLOT)
        return 5;
    int16_t n = 0;
    int slots = src_header.used + src_header.unused;
    for (int s = 0; s < slots; s++) {
        BYTE head[sizeof(CFG_RECORD1)];
        BYTE text[MAX_TEXT_SLOT];
        if (_fread(head, 1, src_head, src) != src_head ||
            _fread(text, 1, src_slot, src) != static_cast<size_t>(src_slot))
            return 6;
        CFG_RECORD old;
        memcpy(&old, head + src_head - sizeof old, sizeof old);
        if (old.crc != header_crc(head, src_head) ||
            old.text_crc != calculate_array_CRC(text, src_slot)) {
            char warning[120];
            MySnprintf(warning, sizeof warning, "%s: slot %d dropped (CRC error)", row.filename, s);
            report_error(ERR_WARNING, warning);
            continue;
        }
        if (old.used == 0)
            continue;
        if (old.used != 1 || old.length > new_slot)
            return 6;
        CFG_RECORD1 rec = {};
        if (src_head == sizeof(CFG_RECORD1))
            memcpy(&rec.info, head, sizeof rec.info);
        rec.info.record_no = static_cast<WORD>(n);
        rec.old_header = old;
        rec.old_header.next = rec.old_header.prev = 0xFFFF;
        rec.old_header.text_crc = padded_text_crc(text, old.length, new_slot);
        BYTE *out_head = reinterpret_cast<BYTE *>(&rec) + sizeof rec - new_head;
        rec.old_header.crc = header_crc(out_head, new_head);
        BYTE padded[MAX_TEXT_SLOT] = {};
        memcpy(padded, text, old.length);
        if (_fwrite(out_head, 1, new_head, out) != new_head ||
            _fwrite(padded, 1, new_slot, out) != static_cast<size_t>(new_slot))
            return 6;
        n++;
    }
    *count = n;
    return 0;
}

// The names of one file of a type and of its conversion's two companions, beside it in its
// folder: the old contents kept (".CTMP") and the new file being written ("tmp_").
struct convert_names {
    char file[64], kept[64], temp[64];
};

convert_names names_in(WORD mtype, BYTE folder) {
    const MESSAGE_TYPE &row = cfg_message_type[mtype];
    convert_names n;
    char prefix[16] = "";
    if (folder < CFG_MAIN_FOLDER)
        MySnprintf(prefix, sizeof prefix, "%s%d/", sub_dir_prefix_name, folder);
    MySnprintf(n.file, sizeof n.file, "%s%s", prefix, row.filename);
    MySnprintf(n.kept, sizeof n.kept, "%s%s", prefix, row.tempname);
    MySnprintf(n.temp, sizeof n.temp, "%stmp_%s", prefix, row.filename);
    return n;
}

// Converts the type's file in one folder: the main one, whose control record follows, or a web
// folder's. The step number of a failure, or 0; 0 also for a file already current, and for a
// web folder without the file.
static int convert_in(WORD mtype, BYTE folder) {
    const MESSAGE_TYPE &row = cfg_message_type[mtype];
    bool main = folder >= CFG_MAIN_FOLDER;
    convert_names names = names_in(mtype, folder);
    CFG_FHDL src = cfg_file_open(0, names.file, "rb+");
    if (!src)
        return main ? 2 : 0;
    WORD version = 0;
    if (!main && (cfg_file_version(mtype, src, &version) != 0 || version == row.version)) {
        cfg_file_close(0, src); // current, or no header a conversion could go by
        return 0;
    }
    // Counted in its own version as a current file is, so that its records are converted; a
    // torn tail is kept aside beside the file it came from.
    cfg_file_recount(mtype, src, names.file);
    CFG_FILE header;
    if (!cfg_file_check(mtype, src) || _fseek(src, 0, SEEK_SET) != 0 ||
        _fread(&header, 1, sizeof header, src) != sizeof header) {
        cfg_file_close(0, src);
        return 3;
    }
    if (header.version == row.version) {
        cfg_file_close(0, src);
        return 0;
    }
    dbg_printf("\nconverting configuration file %s", names.file);
    // The old contents are kept as the type's ".CTMP"; the file itself stays as it is until
    // the new one is whole and renamed over it.
    if (!copy_file(names.file, names.kept)) {
        cfg_file_close(0, src);
        return 4;
    }
    CFG_FHDL out = cfg_file_open(0, names.temp, "wb+");
    if (!out) {
        cfg_file_close(0, src);
        return 5;
    }
    int16_t count = 0;
    int step = cfg_file_header_write2(out, 0, 0, mtype) ? 0 : 5;
    if (step == 0)
        step = convert_slots(mtype, src, header, out, &count);
    if (step == 0 && !cfg_file_header_write(out, count, 0, mtype))
        step = 7;
    if (step == 0 && !cfg_file_check(mtype, out))
        step = 7;
    cfg_file_close(0, src);
    if (!close_written(out) && step == 0)
        step = 7;
    if (step == 0 && !rename_over(names.temp, names.file))
        step = 8;
    if (step != 0) {
        remove_file(names.temp);
        return step;
    }
    if (main) {
        cfg_file_ctrl[mtype].version = row.version;
        cfg_file_ctrl[mtype].used = static_cast<WORD>(count);
        cfg_file_ctrl[mtype].unused = 0;
    }
    return 0;
}

// The main file, then the web folders' files of the type: a saved configuration of an older
// version would otherwise be read, and written, in the current slots. A web folder's file that
// cannot be converted is left as it was, with a warning.
static int convert_locked(WORD mtype) {
    int step = convert_in(mtype, CFG_MAIN_FOLDER);
    if (step != 0)
        return step == 2 ? 0 : conversion_error(step);
    for (BYTE folder = 0; folder < CFG_MAIN_FOLDER; folder++) {
        int failed = convert_in(mtype, folder);
        if (failed == 0)
            continue;
        conversion_error(failed);
        char text[120];
        MySnprintf(text, sizeof text, "%s: an older version, not converted",
                   names_in(mtype, folder).file);
        report_error(ERR_WARNING, text);
    }
    return 1;
}

int cfg_file_convert(WORD mtype) {
    if (debug_flag[DEBUG_FLAG_CFG_CONVERT_OFF])
        return 1;
    if (mtype >= NUM_MSGTYPE)
        return 0;
    const MESSAGE_TYPE &row = cfg_message_type[mtype];
    if (row.index_length[row.version] == 0 || !row.filename[0])
        return 1;
    cfg_file_ctrl_close(mtype);
    rws_lockw(&cfg_rws);
    int result = convert_locked(mtype);
    rws_unlockw(&cfg_rws);
    return result;
}

// ---- The web user file ----

namespace {

constexpr WORD NP_CURRENT_VERSION = 4;
constexpr int NP_TEXT_SLOT = 96;
constexpr int NP_DEFAULTED_SLOTS = 16; // the web accounts; later slots are kept as they are
constexpr BYTE NP_DEFAULT_ROWS = 6;    // rows per table of a new account
constexpr WORD NP_DEFAULT_INDEX_CHARS = 6;

struct NpVersion {
    WORD version;
    int text_slot;
};
constexpr NpVersion old_np_id_version[] = {{1, 75}, {2, 94}, {4, NP_TEXT_SLOT}};

void np_system_warning() {
    cfg_error_code = CFGERR_FILE;
    report_error(ERR_WARNING, strerror(errno));
}

// The text slot of a web user file of version; 0 for a version with no layout.
int np_text_slot(WORD version) {
    for (const NpVersion &v : old_np_id_version)
        if (v.version == version)
            return v.text_slot;
    return 0;
}

// TRUE when the record's second string (the user name) is there and not empty.
bool np_has_user_name(const BYTE *text, WORD length) {
    const BYTE *end = static_cast<const BYTE *>(memchr(text, 0, length));
    return end && end + 1 < text + length && end[1] != 0;
}

} // namespace

BOOL convert_np_to_current(CFG_FHDL fd, const CFG_FILE *old_header) {
    CFG_FHDL out = cfg_file_open(0, "tmp_NP.ID", "wb+");
    if (!out) {
        np_system_warning();
        cfg_report_error(ERR_SYSTEM, "NP.ID TMP File create");
        return FALSE;
    }
    int text_slot = np_text_slot(old_header->version);
    if (text_slot == 0) {
        report_error(ERR_SOFTWARE, "tmp_NP.ID");
        cfg_file_close(0, out);
        return FALSE;
    }
    CFG_FILE hdr = *old_header;
    hdr.version = NP_CURRENT_VERSION;
    hdr.crc = header_crc(&hdr, sizeof hdr);
    if (_fwrite(&hdr, 1, sizeof hdr, out) != sizeof hdr) {
        report_error(ERR_WARNING, "tmp_NP.ID");
        cfg_file_close(0, out);
        return FALSE;
    }
    // Counts below 0 are not a file this build wrote: nothing to convert them into.
    int slots = old_header->used + old_header->unused, used = 0;
    BOOL result = old_header->used >= 0 && old_header->unused >= 0;
    for (int n = 0; result && n < slots; n++) {
        CFG_RECORD rec;
        BYTE text[MAX_TEXT_SLOT] = {};
        if (_fread(&rec, 1, sizeof rec, fd) != sizeof rec ||
            _fread(text, 1, text_slot, fd) != static_cast<size_t>(text_slot) ||
            rec.crc != header_crc(&rec, sizeof rec) ||
            rec.text_crc != calculate_array_CRC(text, text_slot) || rec.length > text_slot) {
            result = FALSE;
            break;
        }
        // The fields later builds added, with the values a new account gets.
        if (n < NP_DEFAULTED_SLOTS && np_has_user_name(text, rec.length)) {
            if (old_header->version == 1) {
                memset(text + rec.length, 0xFF, 18); // every column shown
                text[rec.length + 18] = NP_DEFAULT_ROWS;
                rec.length += 19;
            }
            if (old_header->version <= 2) {
                memcpy(text + rec.length, &NP_DEFAULT_INDEX_CHARS, sizeof NP_DEFAULT_INDEX_CHARS);
                rec.length += 2;
            }
        }
        used += rec.used != 0;
        memset(text + rec.length, 0, sizeof text - rec.length);
        rec.text_crc = calculate_array_CRC(text, NP_TEXT_SLOT);
        rec.crc = header_crc(&rec, sizeof rec);
        if (_fwrite(&rec, 1, sizeof rec, out) != sizeof rec ||
            _fwrite(text, 1, NP_TEXT_SLOT, out) != NP_TEXT_SLOT) {
            report_error(ERR_WARNING, "tmp_NP.ID");
            result = FALSE;
        }
    }
    // The counts are the slots' own: a header that lagged its slots is not carried over.
    if (result && (hdr.used != used || hdr.unused != slots - used)) {
        hdr.used = static_cast<int16_t>(used);
        hdr.unused = static_cast<int16_t>(slots - used);
        hdr.crc = header_crc(&hdr, sizeof hdr);
        if (_fseek(out, 0, SEEK_SET) != 0 || _fwrite(&hdr, 1, sizeof hdr, out) != sizeof hdr) {
            report_error(ERR_WARNING, "tmp_NP.ID");
            result = FALSE;
        }
    }
    return close_written(out) && result;
}

BOOL np_file_check() {
    cfg_file_ctrl_close(MSGTYPE_NP);
    CFG_FHDL fd = cfg_file_open(0, "NP.ID", "rb");
    if (!fd)
        return TRUE;
    CFG_FILE hdr{};
    long after_header = -1, size = -1;
    if (_fseek(fd, 0, SEEK_SET) != 0 || _fread(&hdr, 1, sizeof hdr, fd) != sizeof hdr ||
        (after_header = ftell(fd)) < 0 || _fseek(fd, 0, SEEK_END) != 0 || (size = ftell(fd)) < 0) {
        np_system_warning();
        cfg_file_close(0, fd);
        return FALSE;
    }
    long slots = static_cast<long>(hdr.used) + hdr.unused;
    if (size == static_cast<long>(CFG_FILE_HEADER_SIZE) +
                    slots * static_cast<long>(sizeof(CFG_RECORD) + NP_TEXT_SLOT) &&
        strncmp(hdr.name, "QRNP", sizeof hdr.name) == 0) {
        cfg_file_close(0, fd);
        return TRUE;
    }
    // A sound header whose counts disagree with the file's whole slots: the accounts stored
    // after the header was last written (the process ended before it closed the file) are
    // slots like the others, and are converted with them; a torn last slot is left out.
    CFG_FILE counted = hdr;
    long slot_size = static_cast<long>(sizeof(CFG_RECORD)) + np_text_slot(hdr.version);
    long whole = size >= static_cast<long>(CFG_FILE_HEADER_SIZE)
                     ? (size - static_cast<long>(CFG_FILE_HEADER_SIZE)) / slot_size
                     : 0;
    if (slot_size > static_cast<long>(sizeof(CFG_RECORD)) &&
        strncmp(hdr.name, "QRNP", sizeof hdr.name) == 0 &&
        hdr.crc == header_crc(&hdr, sizeof hdr) && hdr.used >= 0 && hdr.unused >= 0 &&
        whole != slots && whole <= INT16_MAX) {
        char text[200];
        MySnprintf(text, sizeof text,
                   "NP.ID: size %ld disagrees with its header (used %d, unused %d): %ld slots "
                   "counted",
                   size, hdr.used, hdr.unused, whole);
        report_error(ERR_WARNING, text);
        counted.used = static_cast<int16_t>(std::min<long>(hdr.used, whole));
        counted.unused = static_cast<int16_t>(whole - counted.used);
    }
    BOOL converted = _fseek(fd, after_header, SEEK_SET) == 0 && convert_np_to_current(fd, &counted);
    cfg_file_close(0, fd);
    // The converted file goes straight over the old one; one that cannot be converted is kept
    // aside for the engineer, and the unit starts with the default web accounts.
    if (converted && rename_over("tmp_NP.ID", "NP.ID"))
        return TRUE;
    remove_file("tmp_NP.ID");
    if (rename_over("NP.ID", "NP.ID.bad"))
        report_error(ERR_WARNING, "NP.ID could not be converted: kept as NP.ID.bad");
    return TRUE;
}
