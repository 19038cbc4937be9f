// Whole-file operations on the configuration record files: creation through a temporary file,
// expansion, header counts, checks, version reads, the store's failure report and the keeping
// of unsound files as "<name>.bad". Owns the three per-type record counters.
#include "cfg/cfgmaint.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "core/fileuser.h"
#include "core/folders.h"
#include "exec/report.h"
#include "log/logger.h"
#include "util/snprintf.h"

WORD message_type_count1[NUM_MSGTYPE];
std::atomic<WORD> message_type_count2[NUM_MSGTYPE];
WORD message_type_count3[NUM_MSGTYPE];

void clear_message_type_counts() {
    memset(message_type_count1, 0, sizeof message_type_count1);
    for (auto &count : message_type_count2)
        count = 0;
    memset(message_type_count3, 0, sizeof message_type_count3);
}

void _cfg_report_error(WORD error_type, const char *text, const char *cfile, int line) {
    char report[120];
    int n = snprintf(report, sizeof report, "code %d: %s", cfg_error_code, text ? text : "");
    if (n < 0 || static_cast<size_t>(n) >= sizeof report) {
        _report_error(ERR_FATAL, "", cfile, line, FALSE, FALSE);
        return;
    }
    _report_error(error_type, report, cfile, line, FALSE, FALSE);
}

// An input or output failure of the operation at line: the kind, the system's reason, the
// store's report with the operation's text.
static void io_failed(const char *text, int line) {
    int err = errno;
    cfg_error_code = CFGERR_FILE;
    _report_error(ERR_WARNING, err ? strerror(err) : "short transfer", __FILE__, line, FALSE,
                  FALSE);
    _cfg_report_error(ERR_SYSTEM, text, __FILE__, line);
}

static BOOL valid_type(WORD mtype) {
    if (mtype < NUM_MSGTYPE && cfg_message_type[mtype].filename[0])
        return TRUE;
    report_error(ERR_FATAL, "");
    return FALSE;
}

// ---- Headers and counts ----

static int header_put(CFG_FHDL fd, const CFG_FILE *hdr, WORD mtype) {
    errno = 0;
    if (_fseek(fd, 0, SEEK_SET) != 0 || _fwrite(hdr, 1, sizeof *hdr, fd) != sizeof *hdr ||
        fflush(fd) != 0) {
        io_failed("", __LINE__);
        return 0;
    }
    cfg_file_ctrl[mtype].used = static_cast<WORD>(hdr->used);
    cfg_file_ctrl[mtype].unused = static_cast<WORD>(hdr->unused);
    return 1;
}

int cfg_file_header_write(CFG_FHDL fd, int16_t used, int16_t unused, WORD mtype) {
    CFG_FILE hdr;
    if (!valid_type(mtype))
        return 0;
    if (!cfg_file_header_read(fd, &hdr)) {
        cfg_report_error(ERR_SYSTEM, "");
        return 0;
    }
    cfg_file_header_build(mtype, used, unused, &hdr);
    return header_put(fd, &hdr, mtype);
}

int cfg_file_header_write2(CFG_FHDL fd, int16_t used, int16_t unused, WORD mtype) {
    CFG_FILE hdr;
    if (!valid_type(mtype))
        return 0;
    cfg_file_header_build(mtype, used, unused, &hdr);
    return header_put(fd, &hdr, mtype);
}

// Moves counts between used and unused: raise is added to one, lower taken from the other. A
// count that would go below 0 changes nothing, so the sum keeps matching the file's slots.
static int counts_move(WORD mtype, CFG_FHDL fd, BOOL raise_used, int16_t raise, int16_t lower) {
    CFG_FILE hdr;
    if (!valid_type(mtype))
        return 0;
    if (!cfg_file_header_read(fd, &hdr)) {
        cfg_report_error(ERR_SYSTEM, "");
        return 0;
    }
    int16_t &up = raise_used ? hdr.used : hdr.unused;
    int16_t &down = raise_used ? hdr.unused : hdr.used;
    if (lower != 0 && down < lower) {
        report_error(ERR_SOFTWARE, "");
        return 0;
    }
    up = static_cast<int16_t>(up + raise);
    down = static_cast<int16_t>(down - lower);
    hdr.crc = cfg_file_header_crc(&hdr);
    return header_put(fd, &hdr, mtype);
}

int cfg_file_increment_used(WORD mtype, CFG_FHDL fd, int16_t used, int16_t unused) {
    return counts_move(mtype, fd, TRUE, used, unused);
}

int cfg_file_increment_unused(WORD mtype, CFG_FHDL fd, int16_t used, int16_t unused) {
    return counts_move(mtype, fd, FALSE, unused, used);
}

// ---- Creation and expansion ----

// Raises the unused count of the open file by count, then appends count free slots.
static int expand_open(WORD mtype, CFG_FHDL fd, WORD count) {
    if (!cfg_file_increment_unused(mtype, fd, 0, static_cast<int16_t>(count)))
        return 0;
    BYTE slot[sizeof(CFG_RECORD1) + MAX_CFGBUF_LENGTH];
    if (!cfg_record_free_build(mtype, CFG_FILL_EXPANDED, slot))
        return 0;
    size_t size = cfg_slot_size(mtype);
    errno = 0;
    if (_fseek(fd, 0, SEEK_END) != 0)
        goto failed;
    for (WORD i = 0; i < count; i++)
        if (_fwrite(slot, 1, size, fd) != size)
            goto failed;
    if (fflush(fd) != 0)
        goto failed;
    return 1;
failed:
    cfg_error_code = CFGERR_FILE;
    report_error(ERR_WARNING, errno ? strerror(errno) : "short write");
    return 0;
}

int cfg_file_expand(int user, WORD mtype, WORD block_size) {
    CFG_HEADER_BUFFER hb;
    if (!valid_type(mtype) || !cfg_header_prepare(mtype, &hb))
        return 0;
    cfg_file_ctrl_close(mtype);
    CFG_FHDL fd = cfg_file_open(user, cfg_message_type[mtype].filename, "rb+");
    if (!fd) {
        io_failed("File open error", __LINE__);
        return 0;
    }
    int result = expand_open(mtype, fd, block_size);
    cfg_file_close(user, fd);
    return result;
}

// The full path of a bare file name into path; FALSE when it does not fit.
static BOOL full_path(char (&path)[1024], const char *filename) {
    size_t n = fileuser_path_translate_full(path, sizeof path, filename);
    return n != 0 && strlen(path) + 1 == n && n < sizeof path - 8;
}

static int create_failed(const char *filename, const char *cfile, int line) {
    char text[160];
    MySnprintf(text, sizeof text, "file <%s> create err1", filename);
    _report_error(ERR_SYSTEM, text, cfile, line, FALSE, FALSE);
    cfg_error_code = CFGERR_FILE;
    _cfg_report_error(ERR_SYSTEM, "File create", cfile, line);
    return 0;
}

int cfg_file_create(WORD mtype) {
    if (!valid_type(mtype))
        return 0;
    const MESSAGE_TYPE &row = cfg_message_type[mtype];
    char path[1024], temp[sizeof path + 8];
    if (!full_path(path, row.filename))
        return create_failed(row.filename, __FILE__, __LINE__);
    snprintf(temp, sizeof temp, "%s.tmp", path);
    cfg_file_ctrl_close(mtype);
    CFG_FHDL fd = cfg_file_open(0, temp, "wb+");
    if (!fd)
        return create_failed(row.filename, __FILE__, __LINE__);
    cfg_file_ctrl[mtype].version = row.version;
    cfg_file_ctrl[mtype].used = 0;
    cfg_file_ctrl[mtype].unused = 0;
    bool written = cfg_file_header_write2(fd, 0, 0, mtype) != 0;
    if (!written)
        dbg_printf("\nfile <%s> create error (2)", row.filename);
    written = written && expand_open(mtype, fd, row.block_size) != 0 && fsync(fileno(fd)) == 0;
    cfg_file_close(0, fd);
    // The file that was there could not be read: keep it for whoever wants its records back.
    struct stat st;
    if (!written || (stat(path, &st) == 0 && st.st_size > 0 && !cfg_file_keep_bad(row.filename)) ||
        rename(temp, path) != 0) {
        unlink(temp);
        return create_failed(row.filename, __FILE__, __LINE__);
    }
    return 1;
}

// Makes room for the newest kept copy of the file at path: older copies move on to ".bad1" ...
// ".bad4" and the oldest of five is dropped. bad receives "<path>.bad". FALSE, reported, when
// an older copy is still in the way (one is never overwritten).
static BOOL bad_room(const char *path, char (&bad)[1032], bool *dropped) {
    // Generations, newest first: "<name>.bad", "<name>.bad1" ... the last one is dropped.
    char name[CFG_BAD_KEPT][sizeof bad];
    for (int g = 0; g < CFG_BAD_KEPT; g++)
        g ? snprintf(name[g], sizeof name[g], "%s.bad%d", path, g)
          : snprintf(name[g], sizeof name[g], "%s.bad", path);
    *dropped = unlink(name[CFG_BAD_KEPT - 1]) == 0;
    struct stat st;
    for (int g = CFG_BAD_KEPT - 2; g >= 0; g--)
        if (stat(name[g], &st) == 0)
            rename(name[g], name[g + 1]);
    memcpy(bad, name[0], sizeof bad);
    if (stat(bad, &st) != 0)
        return TRUE;
    char text[2200];
    MySnprintf(text, sizeof text, "file <%s> not kept as <%s>: an older copy is in the way", path,
               bad);
    report_error(ERR_SYSTEM, text);
    return FALSE;
}

BOOL cfg_file_keep_bad(const char *filename) {
    char path[1024];
    if (!full_path(path, filename)) {
        report_error(ERR_SYSTEM, "file name too long");
        return FALSE;
    }
    struct stat st;
    if (stat(path, &st) != 0)
        return errno == ENOENT;
    char bad[1032];
    bool dropped;
    if (!bad_room(path, bad, &dropped))
        return FALSE;
    char text[2200];
    if (rename(path, bad) != 0) {
        MySnprintf(text, sizeof text, "file <%s> not kept as <%s>: %s", path, bad, strerror(errno));
        report_error(ERR_SYSTEM, text);
        return FALSE;
    }
    MySnprintf(text, sizeof text, "file <%s> kept as <%s>%s", path, bad,
               dropped ? ", oldest copy dropped" : "");
    report_error(ERR_SYSTEM, text);
    return TRUE;
}

// Moves the bytes of the open file filename from offset to its end (size) into a kept copy of
// their own and cuts the file there. FALSE, reported, when they could not be kept (the file is
// then left as it is).
static BOOL keep_tail(const char *filename, CFG_FHDL fd, long offset, long size) {
    char path[1024];
    if (!full_path(path, filename)) {
        report_error(ERR_SYSTEM, "file name too long");
        return FALSE;
    }
    BYTE tail[sizeof(CFG_RECORD1) + MAX_CFGBUF_LENGTH + 64];
    size_t n = static_cast<size_t>(size - offset);
    errno = 0;
    if (n > sizeof tail || _fseek(fd, offset, SEEK_SET) != 0 || _fread(tail, 1, n, fd) != n) {
        io_failed("", __LINE__);
        return FALSE;
    }
    char bad[1032], temp[1040];
    bool dropped;
    if (!bad_room(path, bad, &dropped))
        return FALSE;
    snprintf(temp, sizeof temp, "%s.tmp", bad);
    FILE *out = fopen(temp, "wb");
    bool kept = out && fwrite(tail, 1, n, out) == n;
    kept = out && fclose(out) == 0 && kept && rename(temp, bad) == 0;
    if (!kept || fflush(fd) != 0 || ftruncate(fileno(fd), offset) != 0) {
        unlink(temp);
        char text[2200];
        MySnprintf(text, sizeof text, "file <%s>: its last %ld bytes not kept as <%s>: %s", path,
                   static_cast<long>(n), bad, strerror(errno));
        report_error(ERR_SYSTEM, text);
        return FALSE;
    }
    char text[2200];
    MySnprintf(text, sizeof text, "file <%s>: %ld bytes after its last whole slot kept as <%s>%s",
               path, static_cast<long>(n), bad, dropped ? ", oldest copy dropped" : "");
    report_error(ERR_WARNING, text);
    return TRUE;
}

long get_file_size(int user, const char *filename) {
    int fd = file_open_ub(user, filename, O_RDONLY);
    if (fd < 0)
        return 0;
    struct stat st;
    long size = fstat(fd, &st) == 0 ? static_cast<long>(st.st_size) : 0;
    file_close_ub(user, fd);
    return size;
}

BOOL cfg_file_holds_slot(WORD mtype, WORD record_no) {
    if (!valid_type(mtype))
        return FALSE;
    const MESSAGE_TYPE &row = cfg_message_type[mtype];
    long size = get_file_size(0, row.filename);
    DWORD end = RECORD_OFFSET(mtype, record_no) + cfg_slot_size(mtype);
    if (size > 0 && static_cast<DWORD>(size) >= end)
        return TRUE;
    dbf_printf("\n%s-%d  hdrsz-=%d rec=%d hdsz=%d msgln=%d filesz=%d ", "cfg_store_execute",
               __LINE__, CFG_FILE_HEADER_SIZE, record_no, REC_HEADER_SIZE2(mtype),
               cfg_message_length(mtype), static_cast<int>(size));
    char text[120];
    MySnprintf(text, sizeof text, "file <%s> shorter than slot %d", row.filename, record_no);
    report_error(ERR_SYSTEM, text);
    cfg_error_code = CFGERR_DATA;
    cfg_report_error(ERR_SYSTEM, "");
    return FALSE;
}

// ---- Checks ----

// A failed check: the kind, a warning (the system's reason for input and output, else the
// file), the store's report.
static void check_failed(WORD mtype, WORD error, int line) {
    int err = errno;
    cfg_error_code = error;
    const char *why =
        error == CFGERR_FILE && err ? strerror(err) : cfg_message_type[mtype].filename;
    _report_error(ERR_WARNING, why, __FILE__, line, FALSE, FALSE);
    _cfg_report_error(ERR_SYSTEM, "", __FILE__, line);
}

// The header and the file's size; FALSE when either cannot be had.
static BOOL header_and_size(CFG_FHDL fd, CFG_FILE *hdr, long *size) {
    errno = 0;
    if (_fseek(fd, 0, SEEK_SET) != 0 || _fread(hdr, 1, sizeof *hdr, fd) != sizeof *hdr ||
        _fseek(fd, 0, SEEK_END) != 0)
        return FALSE;
    *size = ftell(fd);
    return *size >= 0;
}

static long expected_size(const CFG_FILE &hdr, const MESSAGE_TYPE &row, WORD version) {
    long slots = static_cast<long>(hdr.used) + hdr.unused;
    return CFG_FILE_HEADER_SIZE +
           slots * (REC_HEADER_SIZE1(version) + static_cast<long>(row.message_length[version]));
}

static bool name_matches(const CFG_FILE &hdr, WORD mtype) {
    CFG_FILE want;
    cfg_file_header_build(mtype, 0, 0, &want);
    return memcmp(hdr.name, want.name, sizeof want.name) == 0;
}

// The slot size of a file of the type in the header's own version; 0 when the header is not
// sound (name, CRC) or the table knows no text length for its version.
static long own_slot_size(const CFG_FILE &hdr, WORD mtype) {
    const MESSAGE_TYPE &row = cfg_message_type[mtype];
    if (hdr.version == 0 || hdr.version >= NUM_FILE_VERSION || !name_matches(hdr, mtype) ||
        hdr.crc != cfg_file_header_crc(&hdr) || row.message_length[hdr.version] <= 0)
        return 0;
    return cfgsave_record_header_size_lookup[hdr.version] + row.message_length[hdr.version];
}

// A sound header whose file is not as long as it counts: what a store that appended slots
// leaves when the process ended before the header was written (whole slots), or a write cut
// short (a torn tail).
static bool size_recountable(const CFG_FILE &hdr, long size, WORD mtype) {
    long slot = own_slot_size(hdr, mtype);
    long body = size - CFG_FILE_HEADER_SIZE;
    return slot > 0 && body >= 0 && body / slot <= INT16_MAX &&
           size != expected_size(hdr, cfg_message_type[mtype], hdr.version);
}

int cfg_file_recount(WORD mtype, CFG_FHDL fd) {
    return valid_type(mtype) ? cfg_file_recount(mtype, fd, cfg_message_type[mtype].filename) : 0;
}

int cfg_file_recount(WORD mtype, CFG_FHDL fd, const char *filename) {
    CFG_FILE hdr;
    long size;
    if (!valid_type(mtype) || !header_and_size(fd, &hdr, &size) ||
        !size_recountable(hdr, size, mtype))
        return 0;
    long slot_size = own_slot_size(hdr, mtype);
    long slots = (size - CFG_FILE_HEADER_SIZE) / slot_size;
    long whole_end = CFG_FILE_HEADER_SIZE + slots * slot_size;
    // The slots are read in the file's own version, whichever the store works in.
    WORD working = cfg_file_ctrl[mtype].version;
    cfg_file_ctrl[mtype].version = hdr.version;
    CFG_HEADER_BUFFER hb;
    int16_t used = 0, sound = 0;
    bool readable = cfg_header_prepare(mtype, &hb) != FALSE;
    for (long n = 0; readable && n < slots; n++) {
        char text[MAX_CFGBUF_LENGTH];
        cfg_slot slot = cfg_record_read(mtype, fd, static_cast<WORD>(n), &hb, text, sizeof text);
        readable = slot != cfg_slot::io_error;
        used = static_cast<int16_t>(used + (slot == cfg_slot::used));
        sound = static_cast<int16_t>(sound + (slot == cfg_slot::used || slot == cfg_slot::free));
    }
    cfg_file_ctrl[mtype].version = working;
    if (!readable)
        return 0;
    // A torn last slot goes aside and the whole ones stay; slots none of which is sound are no
    // torn tail but a file of another layout, which the load keeps aside whole.
    if (whole_end != size && (slots > 0 && sound == 0))
        return 0;
    if (whole_end != size && !keep_tail(filename, fd, whole_end, size))
        return 0;
    // Damaged slots count as free: the load rewrites them so.
    int16_t unused = static_cast<int16_t>(slots - used);
    if (slots != static_cast<long>(hdr.used) + hdr.unused) {
        char text[200];
        MySnprintf(text, sizeof text,
                   "%s: size %ld disagrees with its header (used %d, unused %d): recounted used "
                   "%d, unused %d",
                   filename, size, hdr.used, hdr.unused, used, unused);
        report_error(ERR_WARNING, text);
        // The header keeps its version: a file of an older one is still converted afterwards.
        hdr.used = used;
        hdr.unused = unused;
        hdr.crc = cfg_file_header_crc(&hdr);
        errno = 0;
        if (_fseek(fd, 0, SEEK_SET) != 0 || _fwrite(&hdr, 1, sizeof hdr, fd) != sizeof hdr ||
            fflush(fd) != 0) {
            io_failed("", __LINE__);
            return 0;
        }
    }
    return _fseek(fd, 0, SEEK_SET) == 0 ? 1 : 0;
}

int cfg_file_check(WORD mtype, CFG_FHDL fd) {
    return mtype == MSGTYPE_NP ? 1 : cfg_file_check_load(mtype, fd);
}

int cfg_file_check_load(WORD mtype, CFG_FHDL fd) {
    if (!valid_type(mtype))
        return 0;
    const MESSAGE_TYPE &row = cfg_message_type[mtype];
    CFG_FILE hdr;
    long size;
    WORD error = CFGERR_FILE;
    int line = __LINE__;
    if (!header_and_size(fd, &hdr, &size) || hdr.version >= NUM_CFG_VERSION) {
        line = __LINE__;
    } else if (long expected = expected_size(hdr, row, hdr.version); !name_matches(hdr, mtype)) {
        error = CFGERR_DATA, line = __LINE__;
    } else if (size != expected) {
        dbg_printf("\nfile size error mtype=%d,%s size=%d,%d ", mtype, row.filename,
                   static_cast<int>(size), static_cast<int>(expected));
        error = CFGERR_DATA, line = __LINE__;
    } else if (hdr.crc != cfg_file_header_crc(&hdr)) {
        error = CFGERR_CRC, line = __LINE__;
    } else if (_fseek(fd, 0, SEEK_SET) == 0) {
        return 1;
    }
    check_failed(mtype, error, line);
    return 0;
}

// The version checks of the load (for_state FALSE) and of the unit state's survey.
static int check_current(WORD mtype, CFG_FHDL fd, BOOL for_state) {
    if (mtype == MSGTYPE_NP)
        return 0;
    if (!valid_type(mtype))
        return 2;
    const MESSAGE_TYPE &row = cfg_message_type[mtype];
    CFG_FILE hdr;
    long size;
    WORD error = CFGERR_FILE;
    int line = __LINE__;
    if (!header_and_size(fd, &hdr, &size) || hdr.version >= NUM_CFG_VERSION) {
        line = __LINE__;
    } else if (hdr.crc != cfg_file_header_crc(&hdr)) {
        error = CFGERR_CRC, line = __LINE__;
    } else if (hdr.version != row.version) {
        return for_state ? 2 : 1;
    } else if (!name_matches(hdr, mtype)) {
        error = CFGERR_DATA, line = __LINE__;
    } else if (size != expected_size(hdr, row, row.version)) {
        // The load recounts such a file and keeps its records; it holds at least the appended.
        // A torn tail is damage all the same.
        if (for_state && size_recountable(hdr, size, mtype) &&
            (size - CFG_FILE_HEADER_SIZE) % own_slot_size(hdr, mtype) == 0)
            return 1;
        dbg_printf("\nFile check error: mtype=%d,%s ", mtype, row.filename);
        error = CFGERR_DATA, line = __LINE__;
    } else if (for_state && hdr.used > 0) {
        return 1;
    } else if (_fseek(fd, 0, SEEK_SET) == 0) {
        return 0;
    }
    check_failed(mtype, error, line);
    return 2;
}

int cfg_file_check2(WORD mtype, CFG_FHDL fd) {
    return check_current(mtype, fd, FALSE);
}

int cfg_file_check4(WORD mtype, CFG_FHDL fd) {
    return check_current(mtype, fd, TRUE);
}

int cfg_file_version(WORD mtype, CFG_FHDL fd, WORD *version) {
    CFG_FILE hdr;
    errno = 0;
    if (_fseek(fd, 0, SEEK_SET) != 0 || _fread(&hdr, 1, sizeof hdr, fd) != sizeof hdr ||
        _fseek(fd, 0, SEEK_SET) != 0) {
        check_failed(mtype < NUM_MSGTYPE ? mtype : 0, CFGERR_FILE, __LINE__);
        return 2;
    }
    *version = hdr.version;
    return 0;
}
