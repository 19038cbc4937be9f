// The machine checks: disk space and installed memory by the system's own figures, the web
// server marker file, and the backup check, which carries the front panel's CRC-16 over the
// information file's lines and over each listed file in pieces.
#include "core/syscheck.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "core/fileuser.h"
#include "core/folders.h"
#include "core/leds.h"
#include "core/settings.h"
#include "exec/report.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "util/parse.h"
#include "util/snprintf.h"
#include "util/uipcrc.h"

const char *const con2bkp_codes[5] = {"NULL", "OK", "CRC", "FILESIZE", "NOTFOUND"};
BOOL syschk_error;
BOOL syschk_fatal;
int32_t webserver_version;
uint64_t (*syschk_memory_hook)();

namespace {

constexpr int DEBUG_CONBKP = 0x3E; // "E - Debug ConBkp"
constexpr DWORD CFGT_WBC = 4;      // configuration shared from the web server
constexpr DWORD CFGT_WBN = 8;      // sharing from the web server refused
constexpr int32_t WEBSERVER_V2 = 201;
constexpr size_t BACKUP_LINE_SIZE = 240; // 239 characters a line
constexpr size_t BACKUP_NAME_SIZE = 81;  // a listed name of at most 80 characters
constexpr const char *BACKUP_INFO_FILE = "C:/ZEBBCKUP/CON2BKP.TXT";
constexpr const char *BACKUP_FOLDER = "C:/ZEBBCKUP/";

BYTE file_buffer[32768];

BOOL conbkp_debug() {
    return debug_flag[DEBUG_CONBKP];
}

// The installed memory, whole: the kernel call's 32-bit figure would read 8 GiB + 20 MB as
// 20 MB.
uint64_t installed_memory() {
    if (syschk_memory_hook)
        return syschk_memory_hook();
    long pages = sysconf(_SC_PHYS_PAGES);
    long page = sysconf(_SC_PAGESIZE);
    return pages > 0 && page > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(page) : 0;
}

struct disk_figures {
    DWORD sectors_per_cluster, bytes_per_sector, free_clusters, total_clusters;
};

DWORD clamp32(uint64_t v) {
    return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<DWORD>(v);
}

BOOL disk_query(const char *path, disk_figures *d) {
    struct statvfs fs;
    if (!path[0] || statvfs(path, &fs) != 0 || fs.f_frsize == 0)
        return FALSE;
    DWORD cluster = clamp32(fs.f_frsize);
    d->bytes_per_sector = cluster % 4096 == 0 ? 4096 : cluster;
    d->sectors_per_cluster = cluster / d->bytes_per_sector;
    d->free_clusters = clamp32(fs.f_bfree);
    d->total_clusters = clamp32(fs.f_blocks);
    return TRUE;
}

// A listed name stays inside the backup folder: no separators, no "..", no control bytes.
BOOL backup_name_ok(const char *name) {
    if (!name[0] || strstr(name, ".."))
        return FALSE;
    for (const char *p = name; *p; p++)
        if (*p == '/' || *p == '\\' || static_cast<unsigned char>(*p) < 0x20 || *p == 0x7F)
            return FALSE;
    return TRUE;
}

// The CRC of a whole file, read in pieces of the check buffer; the bytes read into *length.
BOOL backup_file_crc(const char *path, DWORD *length, WORD *crc) {
    FILE *fp = file_open_path(0, path, "rb");
    if (!fp)
        return FALSE;
    uint64_t total = 0;
    WORD value = 0;
    size_t n;
    while ((n = fread(file_buffer, 1, sizeof file_buffer, fp)) > 0) {
        value = UIP_CalculateCRC(file_buffer, static_cast<int32_t>(n), value);
        total += n;
    }
    file_close(0, fp);
    *length = clamp32(total);
    *crc = value;
    return TRUE;
}

// One "BkpFile" line of count fields (4 or 5): its file checked against size and value.
WORD backup_listed_file(const char *name, DWORD size, DWORD check, UINT count, WORD result,
                        const char *line, const int events[3]) {
    // The folder alone goes through the name rules (the listed name's extension must not
    // choose another folder); the checked name is then appended as it stands.
    char path[1024];
    size_t folder = fileuser_path_translate_full(path, sizeof path, BACKUP_FOLDER);
    if (folder == 0)
        return CON2BKP_NOTFOUND;
    MySnprintf(path + folder - 1, sizeof path - (folder - 1), "%s", name);
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode))
        return CON2BKP_NOTFOUND;
    if (static_cast<uint64_t>(st.st_size) != size)
        return CON2BKP_SIZE;
    if (count == 5) {
        DWORD length = 0;
        WORD crc = 0;
        if (!backup_file_crc(path, &length, &crc))
            return result;
        if (length != size)
            return CON2BKP_SIZE;
        if (crc != check)
            return CON2BKP_CRC;
        return result;
    }
    dbg_printf("\nConsole backup error (1): scanret=%u evt=%d,%d,%d <%s> ", count, events[0],
               events[1], events[2], line);
    return result;
}

} // namespace

void system_check() {
    syschk_error_status_hook = syschk_error_status;
    syschk_get_disk_space();
    syschk_get_memory(TRUE);
    syschk_get_webserver_enable(TRUE);
}

void syschk_get_disk_space() {
    char path[1024];
    fileuser_path_translate_full(path, sizeof path, "C:/");
    disk_figures d;
    if (disk_query(path, &d) && conbkp_debug()) {
        uint64_t cluster = static_cast<uint64_t>(d.sectors_per_cluster) * d.bytes_per_sector;
        dbg_printf("\nFree disk space: %llu of %llu bytes ",
                   static_cast<unsigned long long>(cluster * d.free_clusters),
                   static_cast<unsigned long long>(cluster * d.total_clusters));
    }
}

void syschk_get_disk_space2(DWORD *free_clusters, DWORD *total_clusters, DWORD *bsize) {
    disk_figures d;
    if (!disk_query(fileuser_cfg_path, &d)) {
        *free_clusters = *total_clusters = *bsize = 0;
        return;
    }
    *free_clusters = d.free_clusters;
    *total_clusters = d.total_clusters;
    *bsize = d.sectors_per_cluster * d.bytes_per_sector;
    if (conbkp_debug())
        dbg_printf("\nFree disk space reported: SectPerClust %u BytesPerSect %u FreeClust %u "
                   "TotalClust %u ",
                   d.sectors_per_cluster, d.bytes_per_sector, d.free_clusters, d.total_clusters);
}

BOOL syschk_get_memory(BOOL show) {
    unsigned long long memory = installed_memory();
    if (show) {
        dbg_printf("\ninstalled memory %llu bytes ", memory);
        return TRUE;
    }
    if (memory >= SYSCHK_MEMORY_MINIMUM)
        return TRUE;
    dbg_printf("\n********* Insufficient installed memory (%llu bytes) **************", memory);
    cpuled_register(CPULED_SYSTEM, LED_AMBER, LED_RED);
    cpuled_update(CPULED_SYSTEM, FALSE);
    return FALSE;
}

BOOL syschk_get_webserver_enable(BOOL) {
    struct stat st;
    if (fileuser_stat("C:/WINDEX.HTML", &st) != 0)
        return TRUE;
    webserver_enable = TRUE;
    webserver_version = WEBSERVER_V2;
    dbg_printf("\nVersion 2 Webserver is enabled ");
    if (cfg_transfer_enable & CFGT_WBN) {
        dbg_printf("\nConfig share from Webserver disabled ");
    } else {
        cfg_transfer_enable |= CFGT_WBC;
        dbg_printf("\nConfig share from Webserver enabled ");
    }
    return TRUE;
}

BOOL syschk_error_status() {
    return syschk_error;
}

BOOL syschk_fatal_status() {
    return syschk_fatal;
}

WORD syschk_backup_check(char *session_filename, size_t filename_size) {
    WORD result = CON2BKP_OK;
    WORD crc = 0;
    DWORD stored = 0;
    if (session_filename && filename_size)
        session_filename[0] = 0;
    FILE *fp = file_open(0, BACKUP_INFO_FILE, "r");
    if (!fp) {
        if (conbkp_debug())
            dbg_printf("\nConsole backup info file not found ");
        result = CON2BKP_NOTFOUND;
    } else {
        char line[BACKUP_LINE_SIZE];
        int events[3] = {}; // check-value, session and comment lines read so far
        int line_no = 0;
        while (fgets(line, sizeof line, fp)) {
            line_no++;
            DWORD pos = 0, value = 0;
            char name[BACKUP_LINE_SIZE];
            const BYTE *bytes = reinterpret_cast<const BYTE *>(line);
            if (my_sscanf(line, "ThisFileCRC=%n%d", &pos, &value) == 2) {
                stored = value;
                crc = UIP_CalculateCRC(bytes, static_cast<int32_t>(pos), crc);
                events[0]++;
                continue;
            }
            if (my_sscanf(line, "session_filename=%*s%n", static_cast<int>(sizeof name), name,
                          &pos) == 2) {
                if (session_filename && filename_size)
                    MySnprintf(session_filename, filename_size, "%s", name);
                crc = UIP_CalculateCRC(bytes, static_cast<int32_t>(pos), crc);
                events[1]++;
                continue;
            }
            if (my_sscanf(line, ";%n", &pos) == 1) {
                // Up to and including the semicolon; the scanner's skip of spaces after it
                // is not part of the comment mark.
                pos = static_cast<DWORD>(strchr(line, ';') - line + 1);
                crc = UIP_CalculateCRC(bytes, static_cast<int32_t>(pos), crc);
                events[2]++;
                continue;
            }
            size_t length = strlen(line);
            if (length && line[length - 1] == '\n')
                length--;
            crc = UIP_CalculateCRC(bytes, static_cast<int32_t>(length), crc);
            DWORD number = 0, size = 0, check = 0;
            char file[BACKUP_NAME_SIZE] = "";
            UINT count =
                my_sscanf(line, "BkpFile%d=%81s,%d,%d%n", &number, file, &size, &check, &pos);
            if (count != 5)
                count = my_sscanf(line, "BkpFile%d=%81s,%d%n", &number, file, &size, &pos);
            if (count != 5 && count != 4)
                continue;
            if (!backup_name_ok(file)) {
                char text[BACKUP_LINE_SIZE + 48];
                MySnprintf(text, sizeof text, "Console backup file name refused, line %d: %.*s",
                           line_no, static_cast<int>(length), line);
                report_error(ERR_WARNING, text);
                result = CON2BKP_NOTFOUND;
                continue;
            }
            result = backup_listed_file(file, size, check, count, result, line, events);
        }
        file_close(0, fp);
        if (result == CON2BKP_OK && stored != crc)
            result = CON2BKP_CRC;
    }
    if (conbkp_debug()) {
        if (result == CON2BKP_OK)
            dbg_printf("\nConsole backup status OK ");
        else
            dbg_printf("\nConsole backup status %s ", con2bkp_codes[result]);
    }
    return result;
}
