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

BOOL cfg_file_keep_bad(const char *filename) {
    char path[1024];
    if (!full_path(path, filename)) {
        report_error(ERR_SYSTEM, "file name too long");
        return FALSE;
    }
    struct stat st;
    if (stat(path, &st) != 0)
        return errno == ENOENT;
    // Generations, newest first: "<name>.bad", "<name>.bad1" ... the last one is dropped.
    char bad[CFG_BAD_KEPT][sizeof path + 8];
    for (int g = 0; g < CFG_BAD_KEPT; g++)
        g ? snprintf(bad[g], sizeof bad[g], "%s.bad%d", path, g)
          : snprintf(bad[g], sizeof bad[g], "%s.bad", path);
    bool dropped = unlink(bad[CFG_BAD_KEPT - 1]) == 0;
    for (int g = CFG_BAD_KEPT - 2; g >= 0; g--)
        if (stat(bad[g], &st) == 0)
            rename(bad[g], bad[g + 1]);
    char text[2200];
    // A kept copy that could not move on is never overwritten.
    if (stat(bad[0], &st) == 0) {
        MySnprintf(text, sizeof text, "file <%s> not kept as <%s>: an older copy is in the way",
                   path, bad[0]);
        report_error(ERR_SYSTEM, text);
        return FALSE;
    }
    if (rename(path, bad[0]) != 0) {
        MySnprintf(text, sizeof text, "file <%s> not kept as <%s>: %s", path, bad[0],
                   strerror(errno));
        report_error(ERR_SYSTEM, text);
        return FALSE;
    }
    MySnprintf(text, sizeof text, "file <%s> kept as <%s>%s", path, bad[0],
               dropped ? ", oldest copy dropped" : "");
    report_error(ERR_SYSTEM, text);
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

// A header sound and current whose file holds a whole number of slots other than it counts:
// what a store that appended slots leaves when the process ended before the header was written.
static bool size_recountable(const CFG_FILE &hdr, long size, WORD mtype) {
    const MESSAGE_TYPE &row = cfg_message_type[mtype];
    if (hdr.version != row.version || hdr.version >= NUM_FILE_VERSION ||
        !name_matches(hdr, mtype) || hdr.crc != cfg_file_header_crc(&hdr))
        return false;
    long slot = cfgsave_record_header_size_lookup[hdr.version] + row.message_length[hdr.version];
    long body = size - CFG_FILE_HEADER_SIZE;
    return slot > 0 && body >= 0 && body % slot == 0 && body / slot <= INT16_MAX &&
           size != expected_size(hdr, row, hdr.version);
}

int cfg_file_recount(WORD mtype, CFG_FHDL fd) {
    CFG_FILE hdr;
    long size;
    if (!valid_type(mtype) || !header_and_size(fd, &hdr, &size) ||
        !size_recountable(hdr, size, mtype))
        return 0;
    const MESSAGE_TYPE &row = cfg_message_type[mtype];
    cfg_file_ctrl[mtype].version = row.version;
    CFG_HEADER_BUFFER hb;
    if (!cfg_header_prepare(mtype, &hb))
        return 0;
    long slots = (size - CFG_FILE_HEADER_SIZE) / static_cast<long>(cfg_slot_size(mtype));
    int16_t used = 0;
    for (long n = 0; n < slots; n++) {
        char text[MAX_CFGBUF_LENGTH];
        cfg_slot slot = cfg_record_read(mtype, fd, static_cast<WORD>(n), &hb, text, sizeof text);
        if (slot == cfg_slot::io_error)
            return 0;
        used = static_cast<int16_t>(used + (slot == cfg_slot::used));
    }
    // Damaged slots count as free: the load rewrites them so.
    int16_t unused = static_cast<int16_t>(slots - used);
    char text[200];
    MySnprintf(text, sizeof text,
               "%s: size %ld disagrees with its header (used %d, unused %d): recounted used %d, "
               "unused %d",
               row.filename, size, hdr.used, hdr.unused, used, unused);
    report_error(ERR_WARNING, text);
    if (!cfg_file_header_write(fd, used, unused, mtype))
        return 0;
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
        if (for_state && size_recountable(hdr, size, mtype))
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
