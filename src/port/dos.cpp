// Windows- and DOS-style calls on Linux. Owns the eight folder-listing slots (each belongs
// to the thread that opened it), the wall-clock and clock-setting hooks, and the DOS
// string and number routines.
#include "port/dos.h"

#include <errno.h>
#include <fcntl.h>
#include <glob.h>
#include <pthread.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "exec/ets.h"
#include "exec/report.h"
#include "exec/tick.h"
#include "log/logger.h"
#include "port/files.h"
#include "port/win32.h"

void (*wallclock_hook)(struct timespec *now);
int (*clock_set_hook)(const struct timeval *tv);

// ---- Files and folders ----

BOOL DeleteFile(const char *name) {
    char path[1024];
    fileuser_path_translate(path, sizeof path, name);
    return path[0] && unlink(path) == 0;
}

BOOL directory_exists(const char *path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

int _chdir(const char *name) {
    char path[4096];
    fileuser_path_translate(path, sizeof path, name);
    if (!directory_exists(path)) {
        report_error(ERR_SOFTWARE, "chdir error (1)");
        return -1;
    }
    if (chdir(path) != 0) {
        int err = errno;
        report_error(ERR_SOFTWARE, "chdir error (2)");
        dbg_printf("\n%s (%s) ", name, strerror(err));
        return -1;
    }
    return 0;
}

int _mkdir(const char *name, BOOL translate) {
    char path[1024];
    if (translate) {
        fileuser_path_translate(path, sizeof path, name);
    } else if (strlen(name) >= sizeof path) {
        path[0] = 0;
    } else {
        snprintf(path, sizeof path, "%s", name);
    }
    if (path[0] && directory_exists(path))
        return 0;
    if (!path[0] || mkdir(path, 0775) != 0) {
        int err = path[0] ? errno : ENAMETOOLONG;
        report_error(ERR_SOFTWARE, "mkdir error");
        dbg_printf("\n%s (%s) ", name, strerror(err));
        return -1;
    }
    return 0;
}

char *_getcwd(char *buffer, int size) {
    return getcwd(buffer, static_cast<size_t>(size));
}

int GetLastError() {
    return errno;
}

// ---- Folder listings ----

struct FILELIST {
    glob_t g;
    DIR *dp;
    int32_t index; // matches handed out; -1 while the slot is free
    pthread_t owner;
};

static FILELIST flist[MAX_FILELIST];
static WORD flistpoolfreelist[MAX_FILELIST];
static WORD flistpooltop;
static CRITICAL_SECTION cs_filelist;

void filelist_init() {
    static std::once_flag once;
    std::call_once(once, [] {
        flistpooltop = 0;
        for (int slot = MAX_FILELIST - 1; slot >= 0; slot--) {
            flist[slot] = FILELIST{};
            flist[slot].index = -1;
            flistpoolfreelist[flistpooltop++] = static_cast<WORD>(slot);
        }
        _CS_INITIALIZE(cs_filelist, 0);
    });
}

int filelist_open() {
    int slot = -1;
    EnterCriticalSection(&cs_filelist);
    if (flistpooltop > 0) {
        slot = flistpoolfreelist[--flistpooltop];
        flist[slot].index = 0;
        flist[slot].owner = pthread_self();
    }
    LeaveCriticalSection(&cs_filelist);
    return slot;
}

// Frees a slot the caller holds: its matches, its folder stream, and the slot itself.
static void filelist_release(int slot) {
    FILELIST &fl = flist[slot];
    globfree(&fl.g);
    fl.g = glob_t{};
    if (fl.dp) {
        closedir(fl.dp);
        fl.dp = nullptr;
    }
    EnterCriticalSection(&cs_filelist);
    fl.index = -1;
    flistpoolfreelist[flistpooltop++] = static_cast<WORD>(slot);
    LeaveCriticalSection(&cs_filelist);
}

// A freed slot may already carry another thread's listing: only its opener may use it.
static bool filelist_owned(int slot) {
    EnterCriticalSection(&cs_filelist);
    bool owned = flist[slot].index != -1 && pthread_equal(flist[slot].owner, pthread_self());
    LeaveCriticalSection(&cs_filelist);
    return owned;
}

void filelist_close(int slot) {
    if (slot >= 0 && slot < MAX_FILELIST && filelist_owned(slot))
        filelist_release(slot);
}

static void finddata_fill(struct _finddata_t *record, const char *path) {
    if (lstat(path, &record->statbuf) != 0)
        memset(&record->statbuf, 0, sizeof record->statbuf);
    if (S_ISDIR(record->statbuf.st_mode))
        record->attrib |= _A_SUBDIR;
    else
        record->attrib &= ~_A_SUBDIR;
    const char *base = strrchr(path, '/');
    snprintf(record->name, sizeof record->name, "%s", base ? base + 1 : path);
    record->time_create = record->statbuf.st_ctime;
    record->time_access = record->statbuf.st_atime;
    record->time_write = record->statbuf.st_mtime;
}

long _findfirst(const char *pattern, struct _finddata_t *record) {
    record->dp = nullptr;
    char folder[1024];
    const char *slash = strrchr(pattern, '/');
    size_t folder_len = slash ? static_cast<size_t>(slash - pattern) : 0;
    if (!slash || strlen(pattern) >= sizeof folder) {
        dbg_printf("\nWARNING: Cannot open directory %.*s ", static_cast<int>(folder_len), pattern);
        return -1;
    }
    snprintf(folder, sizeof folder, "%.*s", static_cast<int>(folder_len), pattern);
    DIR *dp = opendir(folder_len ? folder : "/");
    if (!dp) {
        dbg_printf("\nWARNING: Cannot open directory %s ", folder);
        return -1;
    }
    int slot = filelist_open();
    if (slot < 0 || glob(pattern, 0, nullptr, &flist[slot].g) != 0 || flist[slot].g.gl_pathc == 0) {
        if (slot >= 0)
            filelist_release(slot);
        closedir(dp);
        return -1;
    }
    record->dp = dp;
    flist[slot].dp = dp;
    finddata_fill(record, flist[slot].g.gl_pathv[0]);
    flist[slot].index = 1;
    return slot;
}

int _findnext(long handle, struct _finddata_t *record) {
    if (handle < 0 || handle >= MAX_FILELIST) {
        // The record's stream belongs to its listing slot and is closed with it (perhaps
        // already): the record only forgets it.
        record->dp = nullptr;
        return -1;
    }
    int slot = static_cast<int>(handle);
    if (!filelist_owned(slot))
        return -1;
    FILELIST &fl = flist[slot];
    if (static_cast<size_t>(fl.index) >= fl.g.gl_pathc) {
        filelist_release(slot);
        record->dp = nullptr;
        return -1;
    }
    finddata_fill(record, fl.g.gl_pathv[fl.index]);
    fl.index++;
    return 0;
}

BOOL _findclose(long handle) {
    if (handle >= 0 && handle < MAX_FILELIST)
        filelist_close(static_cast<int>(handle));
    return TRUE;
}

// ---- Date and time ----

static struct timespec wallclock_now() {
    struct timespec now;
    if (wallclock_hook)
        wallclock_hook(&now);
    else
        clock_gettime(CLOCK_REALTIME, &now);
    return now;
}

static struct tm local_now() {
    struct timespec now = wallclock_now();
    struct tm tm;
    localtime_r(&now.tv_sec, &tm);
    return tm;
}

char *_strdate(char *buffer) {
    struct tm tm = local_now();
    char text[32];
    snprintf(text, sizeof text, "%d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    size_t len = strnlen(text, 10);
    memcpy(buffer, text, len);
    buffer[len] = 0;
    return buffer;
}

char *_strtime(char *buffer) {
    struct tm tm = local_now();
    snprintf(buffer, 9, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buffer;
}

static void systemtime_fill(SYSTEMTIME *st, bool local) {
    struct timespec now = wallclock_now();
    struct tm tm;
    if (local)
        localtime_r(&now.tv_sec, &tm);
    else
        gmtime_r(&now.tv_sec, &tm);
    st->wYear = static_cast<WORD>(tm.tm_year);
    st->wMonth = static_cast<WORD>(tm.tm_mon);
    st->wDayOfWeek = static_cast<WORD>(tm.tm_wday);
    st->wDay = static_cast<WORD>(tm.tm_mday);
    st->wHour = static_cast<WORD>(tm.tm_hour);
    st->wMinute = static_cast<WORD>(tm.tm_min);
    st->wSecond = static_cast<WORD>(tm.tm_sec);
    st->wMilliseconds = static_cast<WORD>(now.tv_nsec / 1000000);
}

void GetLocalTime(SYSTEMTIME *st) {
    systemtime_fill(st, true);
}
void GetSystemTime(SYSTEMTIME *st) {
    systemtime_fill(st, false);
}

// Seconds since 1970 of a local time in SYSTEMTIME form, the time zone read afresh.
static time_t systemtime_seconds(const SYSTEMTIME *st) {
    struct tm tm = {};
    tm.tm_year = st->wYear;
    tm.tm_mon = st->wMonth;
    tm.tm_mday = st->wDay;
    tm.tm_hour = st->wHour;
    tm.tm_min = st->wMinute;
    tm.tm_sec = st->wSecond;
    tm.tm_isdst = -1;
    tzset();
    return mktime(&tm);
}

BOOL SetLocalTime(const SYSTEMTIME *st) {
    struct timeval tv = {};
    tv.tv_sec = systemtime_seconds(st);
    tv.tv_usec = static_cast<suseconds_t>(st->wMilliseconds) * 1000;
    int rc = clock_set_hook ? clock_set_hook(&tv) : settimeofday(&tv, nullptr);
    return rc == 0;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME *st, FILETIME *ft) {
    uint64_t units = static_cast<uint64_t>(systemtime_seconds(st)) * 10000000u +
                     static_cast<uint64_t>(st->wMilliseconds) * 10000u;
    ft->dwLowDateTime = static_cast<DWORD>(units);
    ft->dwHighDateTime = static_cast<DWORD>(units >> 32);
    return TRUE;
}

DWORD GetTickCount() {
    return read_timer_tick() * 2u;
}

// ---- Sockets and disk ----

int ioctlsocket(int socket, long command, unsigned long *) {
    if (command != FIONBIO) {
        report_error(ERR_FATAL, "");
        return -1;
    }
    // Callers pass 0 and still expect a non-blocking socket, which they wait on with select.
    int flags = fcntl(socket, F_GETFL);
    if (flags < 0 || fcntl(socket, F_SETFL, flags | O_NONBLOCK) < 0) {
        report_error(ERR_SOFTWARE, "ioctlsocket");
        return -1;
    }
    return 0;
}

int closesocket(int socket) {
    close(socket);
    return 0;
}

int _select(int count, fd_set *readfds, fd_set *writefds, fd_set *errorfds,
            struct timeval *timeout) {
    return select(count, readfds, writefds, errorfds, timeout);
}

int WSAGetLastError_ex() {
    return errno;
}
void WSASetLastError(int) {}

BOOL GetDiskFreeSpace(const char *path, DWORD *sectors_per_cluster, DWORD *bytes_per_sector,
                      DWORD *free_clusters, DWORD *total_clusters) {
    constexpr DWORD sector = 4096;
    struct statfs fs;
    if (statfs(path, &fs) != 0)
        return FALSE;
    if (sectors_per_cluster)
        *sectors_per_cluster = static_cast<DWORD>(fs.f_bsize / sector);
    if (bytes_per_sector)
        *bytes_per_sector = sector;
    if (free_clusters)
        *free_clusters = static_cast<DWORD>(fs.f_bfree);
    if (total_clusters)
        *total_clusters = static_cast<DWORD>(fs.f_blocks);
    return TRUE;
}

// ---- DOS routines ----

static int upper_ascii(int c) {
    return c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c;
}

int memicmp(const void *a, const void *b, size_t count) {
    const signed char *pa = static_cast<const signed char *>(a);
    const signed char *pb = static_cast<const signed char *>(b);
    for (size_t i = 0; i < count; i++)
        if (upper_ascii(pa[i]) != upper_ascii(pb[i]))
            return pa[i] - pb[i];
    return 0;
}

char *strrev(char *text) {
    size_t len = strlen(text);
    for (size_t i = 0; i < len / 2; i++) {
        char c = text[i];
        text[i] = text[len - 1 - i];
        text[len - 1 - i] = c;
    }
    return text;
}

static char *digits_of(uint64_t value, unsigned radix, char *out) {
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    char *p = out;
    do {
        *p++ = digits[value % radix];
        value /= radix;
    } while (value);
    *p = 0;
    return strrev(out);
}

char *itoa(int value, char *buffer, int radix) {
    if (radix < 2 || radix > 36) {
        buffer[0] = 0;
        return buffer;
    }
    uint64_t magnitude = static_cast<uint64_t>(value);
    char *p = buffer;
    if (value < 0) {
        *p++ = '-';
        magnitude = static_cast<uint64_t>(-static_cast<int64_t>(value));
    }
    digits_of(magnitude, static_cast<unsigned>(radix), p);
    return buffer;
}

char *itoa2(uint64_t value, char *buffer) {
    return digits_of(value, 10, buffer);
}

uint64_t atoi2(const char *text) {
    uint64_t value = 0;
    for (int i = 0; i < 22 && text[i] >= '0' && text[i] <= '9'; i++)
        value = value * 10 + static_cast<uint64_t>(text[i] - '0');
    return value;
}

int64_t _atoi64(const char *text) {
    return atoll(text);
}

char *strupr(char *text) {
    for (char *p = text; *p; p++)
        *p = static_cast<char>(upper_ascii(static_cast<signed char>(*p)));
    return text;
}
