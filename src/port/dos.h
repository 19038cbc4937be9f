// Windows- and DOS-style calls on Linux: files and folders through the program's path
// translation, folder listings (8 shared slots), dates and times in SYSTEMTIME form, the
// tick count, non-blocking sockets, free disk space and the DOS string and number routines.
#pragma once

#include <dirent.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>

#include "port/wintypes.h"

static_assert(FIONBIO == 0x5421, "FIONBIO differs from the value callers pass");

// Test hook: when set, wall-clock readings (dates, times of day) come from it.
extern void (*wallclock_hook)(struct timespec *now);
// Test hook: when set, SetLocalTime hands the new time to it instead of the system clock;
// it returns 0 on success like settimeofday.
extern int (*clock_set_hook)(const struct timeval *tv);

// Files and folders.
BOOL DeleteFile(const char *name); // name translated; TRUE when removed
BOOL directory_exists(const char *path);
int _chdir(const char *name);                 // translated; 0 or -1 with a report
int _mkdir(const char *name, BOOL translate); // 0 when made or already there, else -1
char *_getcwd(char *buffer, int size);
int GetLastError();

// Folder listings. A handle is a slot 0 to 7, -1 for failure; a listing belongs to the thread
// that opened it, and only that thread can close it.
constexpr unsigned _A_SUBDIR = 0x10;
constexpr int MAX_FILELIST = 8;
struct _finddata_t {
    uint32_t attrib;
    time_t time_create; // status change
    time_t time_access;
    time_t time_write;
    char name[100];
    DIR *dp;
    struct dirent *entry; // not used
    struct stat statbuf;
};
void filelist_init(); // once, at start-up of the port layer
int filelist_open();  // a free slot, or -1
void filelist_close(int slot);
long _findfirst(const char *pattern, struct _finddata_t *record);
int _findnext(long handle, struct _finddata_t *record); // 0, or -1 at the end
BOOL _findclose(long handle);

// Dates and times: years since 1900, months 0 to 11, as the C library's broken-down time.
typedef struct _SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
} SYSTEMTIME;
// 100-nanosecond units since 1970.
typedef struct _FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
} FILETIME;
char *_strdate(char *buffer); // "YYYY-MM-DD" into at least 11 bytes
char *_strtime(char *buffer); // "HH:MM:SS" into at least 9 bytes
void GetLocalTime(SYSTEMTIME *st);
void GetSystemTime(SYSTEMTIME *st);
BOOL SetLocalTime(const SYSTEMTIME *st); // FALSE when the system refuses
BOOL SystemTimeToFileTime(const SYSTEMTIME *st, FILETIME *ft);
DWORD GetTickCount(); // the millisecond tick times 2 (500 us units)

// Sockets and disk.
int ioctlsocket(int socket, long command, unsigned long *argument); // FIONBIO only
int closesocket(int socket);
int _select(int count, fd_set *readfds, fd_set *writefds, fd_set *errorfds,
            struct timeval *timeout);
int WSAGetLastError_ex();
void WSASetLastError(int error);
// Free space of the file system holding path (not translated), in 4096-byte sectors.
BOOL GetDiskFreeSpace(const char *path, DWORD *sectors_per_cluster, DWORD *bytes_per_sector,
                      DWORD *free_clusters, DWORD *total_clusters);

// DOS routines. Interrupt masking and port input and output mean nothing here.
inline void _disable() {}
inline void _enable() {}
inline int outp(unsigned, int) {
    return 0;
}
inline int inp(unsigned) {
    return 0;
}
// Compares up to count bytes ignoring case; the difference of the first differing pair.
int memicmp(const void *a, const void *b, size_t count);
char *strrev(char *text);
char *itoa(int value, char *buffer, int radix); // digits 0-9 then a-z
char *itoa2(uint64_t value, char *buffer);      // decimal
uint64_t atoi2(const char *text);               // leading digits (at most 22), wraps
int64_t _atoi64(const char *text);
char *strupr(char *text);
// In a namespace of their own, so that they never compete with std::max and std::min for an
// unqualified call.
namespace dos {
inline int32_t max(int32_t a, int32_t b) {
    return a > b ? a : b;
}
inline int32_t min(int32_t a, int32_t b) {
    return a < b ? a : b;
}
} // namespace dos
