// The record permission files: their folders and names, the run-length compression of a
// bitmap, writing and reading one file, clearing them all, and the fixed pool of work blocks
// that bitmaps and work areas come from.
#include "web/api/wapi_rpf.h"

#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "cfg/rectype.h"
#include "cfg/vocab.h"
#include "core/fileuser.h"
#include "core/folders.h"
#include "exec/ets.h"
#include "exec/report.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "port/win32.h"
#include "util/crc.h"
#include "util/snprintf.h"
#include "web/api/wapi_rpdb.h"

const WORD wapi_message_type_list[WAPI_RPF_MESSAGE_TYPES] = {
    MSGTYPE_DS, MSGTYPE_SN, MSGTYPE_LSN, MSGTYPE_SD, MSGTYPE_GN, MSGTYPE_WO,
};

namespace {

constexpr int DEBUG_WAPI = 0x59;
constexpr int CLEAR_DEPTH_MAX = 6; // the tree is 3 deep; anything deeper is not ours
constexpr char FILE_TYPE_NAME[8] = {'Q', 'R', 'R', 'E', 'C', 'P', 'M', 0};

alignas(16) BYTE wapi_rpf_workspace[WAPI_RPF_BLOCKS][WAPI_RPF_BLOCK_SIZE];
WORD wapi_rpfwkspfreelist[WAPI_RPF_BLOCKS];
WORD wapi_rpfwksptop; // blocks on the stack
CRITICAL_SECTION cs_wapi_rpf_wksp;
std::once_flag wksp_made;

void put16(BYTE *p, WORD v) {
    p[0] = static_cast<BYTE>(v & 0xFF);
    p[1] = static_cast<BYTE>(v >> 8);
}

WORD get16(const BYTE *p) {
    return static_cast<WORD>(p[0] | p[1] << 8);
}

// The streams' capacities for a bitmap of count records: value and mask halves.
DWORD bitmap_length(DWORD count) {
    return (count + 7) / 8 * 2;
}

// Work blocks borrowed for one operation, returned when it ends.
struct Borrowed {
    BYTE *block[WAPI_RPF_WORK_BLOCKS] = {};
    bool take(int n) {
        for (int i = 0; i < n; i++)
            if (!(block[i] = wapi_rpf_wksp_alloc(WAPI_RPF_BLOCK_SIZE)))
                return false;
        return true;
    }
    ~Borrowed() {
        for (BYTE *b : block)
            if (b)
                wapi_rpf_wksp_free(b);
    }
};

// Reads the 22-byte header; TRUE when it is sound.
BOOL header_check(const char *path, FILE *fp, BYTE *header) {
    if (fread(header, 1, WAPI_RPF_HEADER_SIZE, fp) != WAPI_RPF_HEADER_SIZE ||
        memcmp(header, FILE_TYPE_NAME, sizeof FILE_TYPE_NAME) != 0) {
        if (debug_flag[DEBUG_WAPI])
            dbg_printf("\nERROR Header of %s", path);
        return FALSE;
    }
    if (get16(header + 8) != WAPI_RPF_VERSION ||
        calculate_array_CRC(header, 18) != get16(header + 18)) {
        if (debug_flag[DEBUG_WAPI])
            dbg_printf("\nPermission file %s read error ", path);
        return FALSE;
    }
    return TRUE;
}

void clear_folder(const char *folder, int depth) {
    if (depth > CLEAR_DEPTH_MAX) {
        char text[160];
        MySnprintf(text, sizeof text, "Permission folder too deep, not cleared: %.100s", folder);
        report_error(ERR_WARNING, text);
        return;
    }
    DIR *d = opendir(folder);
    if (!d)
        return;
    while (struct dirent *e = readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
            continue;
        char path[FOLDER_MAX];
        if (!format_whole(path, sizeof path, "%s/%s", folder, e->d_name))
            continue;
        struct stat st;
        if (lstat(path, &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            clear_folder(path, depth + 1);
        } else {
            dbg_printf("\nRemoving permission file %s ", path);
            if (unlink(path) != 0)
                report_error(ERR_WARNING, "Permission file could not be removed");
        }
    }
    closedir(d);
}

} // namespace

// ---- Folders ----

void wapi_rpf_user_clear(WORD user_index) {
    char folder[FOLDER_MAX];
    if (fileuser_permissions_path[0] &&
        format_whole(folder, sizeof folder, "%s/User%02d", fileuser_permissions_path, user_index))
        clear_folder(folder, 1);
}

BOOL wapi_directory_setup(const char *path) {
    if (!path || path[0] != '/')
        return FALSE;
    char part[FOLDER_MAX];
    size_t n = strnlen(path, sizeof part);
    if (n >= sizeof part)
        return FALSE;
    // Each prefix that ends a component, from the root down; the last one is the whole path.
    for (size_t i = 1; i <= n; i++) {
        if (i < n && path[i] != '/')
            continue;
        if (path[i - 1] == '/')
            continue; // "//" or a trailing "/"
        memcpy(part, path, i);
        part[i] = 0;
        struct stat st;
        if (stat(part, &st) == 0) {
            if (!S_ISDIR(st.st_mode)) {
                report_error(ERR_WARNING, "Directory error 3");
                return FALSE;
            }
            continue;
        }
        if (mkdir(part, 0755) != 0 && errno != EEXIST) {
            report_error(ERR_WARNING, "Directory error 2");
            return FALSE;
        }
    }
    return TRUE;
}

void wapi_record_permission_directory_setup() {
    if (!fileuser_permissions_path[0])
        return;
    struct stat st;
    if (stat(fileuser_permissions_path, &st) == 0 && S_ISDIR(st.st_mode))
        return;
    if (!wapi_directory_setup(fileuser_permissions_path))
        report_error(ERR_WARNING, "Error creating object file directory");
}

void wapi_rpf_clear() {
    if (fileuser_permissions_path[0])
        clear_folder(fileuser_permissions_path, 0);
}

// ---- Work blocks ----

void wapi_rpf_wksp_init() {
    std::call_once(wksp_made, [] {
        InitializeCriticalSection(&cs_wapi_rpf_wksp, 0);
        exec_set_cs_debug_name(&cs_wapi_rpf_wksp, __FILE__, __LINE__);
        // Block 0 on top: it is taken first.
        for (WORD i = 0; i < WAPI_RPF_BLOCKS; i++)
            wapi_rpfwkspfreelist[i] = static_cast<WORD>(WAPI_RPF_BLOCKS - 1 - i);
        wapi_rpfwksptop = WAPI_RPF_BLOCKS;
    });
}

BYTE *wapi_rpf_wksp_alloc(DWORD size) {
    wapi_rpf_wksp_init();
    if (size > WAPI_RPF_BLOCK_SIZE) {
        report_error(ERR_FATAL, "work block larger than 16384");
        return nullptr;
    }
    EnterCriticalSection(&cs_wapi_rpf_wksp);
    WORD block = 0xFFFF;
    if (wapi_rpfwksptop > 0)
        block = wapi_rpfwkspfreelist[--wapi_rpfwksptop];
    LeaveCriticalSection(&cs_wapi_rpf_wksp);
    if (block == 0xFFFF)
        return nullptr;
    memset(wapi_rpf_workspace[block], 0, WAPI_RPF_BLOCK_SIZE);
    return wapi_rpf_workspace[block];
}

void wapi_rpf_wksp_free(BYTE *p) {
    if (!p)
        return;
    ptrdiff_t offset = p - &wapi_rpf_workspace[0][0];
    if (offset < 0 || offset % WAPI_RPF_BLOCK_SIZE != 0 ||
        offset / WAPI_RPF_BLOCK_SIZE >= WAPI_RPF_BLOCKS) {
        report_error(ERR_FATAL, "wapi_rpf_wksp_free");
        return;
    }
    EnterCriticalSection(&cs_wapi_rpf_wksp);
    if (wapi_rpfwksptop < WAPI_RPF_BLOCKS)
        wapi_rpfwkspfreelist[wapi_rpfwksptop++] = static_cast<WORD>(offset / WAPI_RPF_BLOCK_SIZE);
    LeaveCriticalSection(&cs_wapi_rpf_wksp);
}

WORD wapi_rpf_wksp_available() {
    wapi_rpf_wksp_init();
    EnterCriticalSection(&cs_wapi_rpf_wksp);
    WORD n = wapi_rpfwksptop;
    LeaveCriticalSection(&cs_wapi_rpf_wksp);
    return n;
}

WORD wapi_rpf_index_count_max() {
    // The bucket list (one bucket per bitmap byte and an end marker) is the largest work area;
    // the control stream takes 4 bytes per bitmap byte, the literal stream one.
    DWORD bytes = WAPI_RPF_BLOCK_SIZE / sizeof(BUCKET) - 1;
    if (bytes > WAPI_RPF_BLOCK_SIZE / 4)
        bytes = WAPI_RPF_BLOCK_SIZE / 4;
    return static_cast<WORD>(bytes / 2 * 8);
}

// ---- Compression ----

BOOL wapi_rpf_compress(BUCKET *buckets, BYTE *control, DWORD *control_length, BYTE *literal,
                       DWORD *literal_length, const BYTE *source, DWORD n) {
    DWORD control_capacity = *control_length, literal_capacity = *literal_length;
    *control_length = 0;
    *literal_length = 0;
    memset(buckets, 0, (n + 1) * sizeof(BUCKET));
    // 1. Runs.
    DWORD k = 0;
    for (DWORD i = 0; i < n; i++) {
        BYTE c = source[i];
        BUCKET &b = buckets[k];
        if (b.length == 0) {
            b = {static_cast<int32_t>(i), 1, RTBD, c};
        } else if (b.repeating == RTBD) {
            b.length = 2;
            b.repeating = c == b.type ? RP : NR;
        } else if (b.repeating == RP) {
            if (c == b.type) {
                b.length++;
            } else {
                buckets[++k] = {static_cast<int32_t>(i), 1, RTBD, c};
            }
        } else if (c == source[i - 1]) {
            b.length--; // the previous byte leaves the literal stretch for a run
            buckets[++k] = {static_cast<int32_t>(i - 1), 2, RP, c};
        } else {
            b.length++;
        }
    }
    DWORD count = n ? k + 1 : 0;
    // 2. Merging: short runs go into the literal stretches around them.
    auto small_run = [](const BUCKET &b) { return b.repeating == RP && b.length <= 3; };
    DWORD out = 0;
    for (DWORD i = 0; i < count; i++) {
        BUCKET &b = buckets[i];
        if (b.repeating == RTBD)
            b.repeating = NR;
        if (out > 0) {
            BUCKET &last = buckets[out - 1];
            bool merge = (last.repeating != RP && b.repeating != RP) ||
                         (last.repeating != RP && small_run(b)) ||
                         (small_run(last) && b.repeating != RP);
            if (merge) {
                last.length += b.length;
                last.repeating = NR;
                continue;
            }
        }
        buckets[out++] = b;
    }
    count = out;
    // 3. Control stream.
    DWORD c = 0;
    for (DWORD i = 0; i < count; i++) {
        const BUCKET &b = buckets[i];
        DWORD need = b.repeating == RP ? 4 : 3;
        if (c + need > control_capacity || b.length > 0xFFFF)
            return FALSE;
        control[c] = b.repeating == RP ? 0xAA : 0xA5;
        put16(control + c + 1, static_cast<WORD>(b.length));
        if (b.repeating == RP)
            control[c + 3] = b.type;
        c += need;
    }
    // 4. Literal stream.
    DWORD l = 0;
    for (DWORD i = 0; i < count; i++) {
        const BUCKET &b = buckets[i];
        if (b.repeating != NR)
            continue;
        if (l + b.length > literal_capacity)
            return FALSE;
        memcpy(literal + l, source + b.start, b.length);
        l += b.length;
    }
    *control_length = c;
    *literal_length = l;
    return TRUE;
}

DWORD wapi_rpf_expand(BYTE *destination, DWORD capacity, const BYTE *control, DWORD control_length,
                      const BYTE *literal, DWORD literal_length) {
    DWORD written = 0, used = 0;
    for (DWORD c = 0; c < control_length;) {
        BYTE kind = control[c];
        DWORD need = kind == 0xAA ? 4 : 3;
        if ((kind != 0xAA && kind != 0xA5) || c + need > control_length)
            return 0;
        DWORD length = get16(control + c + 1);
        if (written + length > capacity)
            return 0;
        if (kind == 0xAA) {
            memset(destination + written, control[c + 3], length);
        } else {
            if (used + length > literal_length)
                return 0;
            memcpy(destination + written, literal + used, length);
            used += length;
        }
        written += length;
        c += need;
    }
    return written;
}

// ---- Files ----

WORD wapi_record_permission_file_path_and_name(char *path, WORD size, WORD user_index,
                                               const char *record_type_name, WORD mtype, BOOL admin,
                                               BOOL create_folder, BOOL check_file) {
    if (!path || size == 0)
        return 0;
    path[0] = 0;
    const char *code = cfgsave_mtype_name_get(mtype);
    if (!code || !wapi_record_type_name_valid(record_type_name))
        return 0;
    if (!fileuser_permissions_path[0]) {
        report_error(ERR_WARNING, "Permission folder not set");
        return 0;
    }
    // The whole record type name names the folder: two names never share one.
    char folder[FOLDER_MAX];
    if (!format_whole(folder, sizeof folder, "%s/User%02d/%s/%s", fileuser_permissions_path,
                      user_index, record_type_name, admin ? "ADMN" : "USER") ||
        !format_whole(path, size, "%s/%s.BIN", folder, code)) {
        path[0] = 0;
        return 0;
    }
    size_t length = strlen(path);
    if (create_folder && !wapi_directory_setup(folder)) {
        path[0] = 0;
        return 0;
    }
    struct stat st;
    if (check_file && (stat(path, &st) != 0 || !S_ISREG(st.st_mode)))
        return 0;
    return static_cast<WORD>(length);
}

BOOL wapi_record_permission_file_write_execute2(const char *path, WORD start_index,
                                                WORD index_count, const BYTE *bitmap) {
    DWORD length = bitmap_length(index_count);
    if (index_count > wapi_rpf_index_count_max()) {
        report_error(ERR_WARNING, "Permission bitmap too large for a file, not written");
        return FALSE;
    }
    Borrowed work;
    if (!work.take(3)) {
        report_error(ERR_WARNING, "Permission file not written: no work block free");
        return FALSE;
    }
    BUCKET *buckets = reinterpret_cast<BUCKET *>(work.block[0]);
    BYTE *control = work.block[1], *literal = work.block[2];
    DWORD control_length = 4 * length, literal_length = length;
    if (!wapi_rpf_compress(buckets, control, &control_length, literal, &literal_length, bitmap,
                           length)) {
        report_error(ERR_WARNING, "Permission bitmap compression failed, file not written");
        return FALSE;
    }
    BYTE header[WAPI_RPF_HEADER_SIZE] = {};
    memcpy(header, FILE_TYPE_NAME, sizeof FILE_TYPE_NAME);
    put16(header + 8, WAPI_RPF_VERSION);
    put16(header + 10, static_cast<WORD>(control_length));
    put16(header + 12, static_cast<WORD>(literal_length));
    put16(header + 14, start_index);
    put16(header + 16, index_count);
    put16(header + 18, calculate_array_CRC(header, 18));
    WORD crc = calculate_array_CRC(control, static_cast<int32_t>(control_length));
    put16(header + 20, calculate_array_CRC2(literal, static_cast<int32_t>(literal_length), crc));

    // A new file takes the old one's place whole, or the old one stays.
    char temp[WAPI_RPF_PATH_MAX + 8];
    if (!format_whole(temp, sizeof temp, "%s.new", path))
        return FALSE;
    FILE *fp = file_open_path(0, temp, "wb");
    if (!fp) {
        report_error(ERR_WARNING, "Permission file could not be opened for writing");
        return FALSE;
    }
    BOOL ok = fwrite(header, 1, sizeof header, fp) == sizeof header &&
              fwrite(control, 1, control_length, fp) == control_length &&
              fwrite(literal, 1, literal_length, fp) == literal_length && fflush(fp) == 0 &&
              fsync(fileno(fp)) == 0;
    if (file_close(0, fp) != 0)
        ok = FALSE;
    if (ok && rename(temp, path) != 0)
        ok = FALSE;
    if (!ok) {
        unlink(temp);
        report_error(ERR_WARNING, "Permission file could not be written");
        return FALSE;
    }
    if (debug_flag[DEBUG_WAPI])
        dbg_printf("\nBitmap written to file %s ", path);
    return TRUE;
}

BOOL wapi_record_permission_file_header_read(const char *path, WORD *start_index,
                                             WORD *index_count) {
    FILE *fp = file_open_path(0, path, "rb");
    if (!fp)
        return FALSE;
    BYTE header[WAPI_RPF_HEADER_SIZE];
    BOOL ok = header_check(path, fp, header);
    file_close(0, fp);
    if (ok) {
        *start_index = get16(header + 14);
        *index_count = get16(header + 16);
    }
    return ok;
}

DWORD wapi_record_permission_file_read(const char *path, WORD *start_index, WORD *index_count,
                                       BYTE *bitmap, DWORD capacity) {
    FILE *fp = file_open_path(0, path, "rb");
    if (!fp)
        return 0;
    BYTE header[WAPI_RPF_HEADER_SIZE];
    DWORD result = 0;
    Borrowed work;
    if (!header_check(path, fp, header)) {
        file_close(0, fp);
        return 0;
    }
    DWORD control_length = get16(header + 10), literal_length = get16(header + 12);
    WORD count = get16(header + 16);
    // The streams must fit their work blocks and expand to exactly the bitmap the header
    // names; anything else is a damaged file.
    if (control_length > WAPI_RPF_BLOCK_SIZE || literal_length > WAPI_RPF_BLOCK_SIZE ||
        bitmap_length(count) > capacity) {
        if (debug_flag[DEBUG_WAPI])
            dbg_printf("\nPermission file %s read error ", path);
    } else if (!work.take(2)) {
        report_error(ERR_WARNING, "Permission file not read: no work block free");
    } else if (fread(work.block[0], 1, control_length, fp) == control_length &&
               fread(work.block[1], 1, literal_length, fp) == literal_length) {
        WORD crc = calculate_array_CRC(work.block[0], static_cast<int32_t>(control_length));
        crc = calculate_array_CRC2(work.block[1], static_cast<int32_t>(literal_length), crc);
        DWORD want = bitmap_length(count);
        if (crc == get16(header + 20)) {
            DWORD n = wapi_rpf_expand(bitmap, want, work.block[0], control_length, work.block[1],
                                      literal_length);
            if (n == want && n > 0) {
                *start_index = get16(header + 14);
                *index_count = count;
                result = n;
            } else {
                memset(bitmap, 0, want); // a stream that failed half way leaves nothing
            }
        }
    }
    file_close(0, fp);
    return result;
}
