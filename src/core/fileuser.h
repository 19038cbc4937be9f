// Tracked files: every thread's open files are counted, so that one operation can stop all file
// use in the process (before the configuration is wiped or the network settings rewritten) by
// waiting until every other thread has closed its files.
#pragma once

#include <cstdio>

#include "port/files.h"
#include "port/wintypes.h"

constexpr int MAX_FILEUSER = 2048; // one entry per port-layer thread number
extern WORD fileuser_count[MAX_FILEUSER];

// Resolved paths (after the ZEB_ROOT prefix) and modes at or over these are refused.
constexpr size_t FILE_OPEN_PATH_LIMIT = 100;
constexpr size_t FILE_OPEN_MODE_LIMIT = 10;

// Clears the counts, creates the debug file's lock, sets the folders under ZEB_ROOT,
// installs the name translation and finds the system scripts. Once, before any tracked open.
void fileuser_init();

// The common open: resolve (translate) or convert the name, refuse an over-long path or mode,
// and, unless raw, count the file as the calling thread's. Null on failure, with the thread's
// holds and count as before.
FILE *__file_open(int u, const char *name, const char *mode, BOOL raw, BOOL translate,
                  const char *cfile, int line);
// Closes a file of __file_open; closing a null file or more files than the thread holds is a
// fatal report. Returns fclose's result.
int __file_close(int u, FILE *fp, BOOL raw, const char *cfile, int line);
#define file_open(u, n, m) __file_open(u, n, m, FALSE, TRUE, __FILE__, __LINE__)
// A real path (from a web request, say): ".." segments and control characters are refused.
#define file_open_path(u, p, m) __file_open(u, p, m, FALSE, FALSE, __FILE__, __LINE__)
#define file_close(u, fp) __file_close(u, fp, FALSE, __FILE__, __LINE__)

// A low-level descriptor with the system open flags, held by the thread until file_close_ub;
// negative (and nothing held) on failure. Not counted.
int _file_open_ub(int u, const char *name, int flags, const char *cfile, int line);
int _file_close_ub(int u, int fd, const char *cfile, int line);
#define file_open_ub(u, n, f) _file_open_ub(u, n, f, __FILE__, __LINE__)
#define file_close_ub(u, fd) _file_close_ub(u, fd, __FILE__, __LINE__)

// Hold and give back counting one, around closing files that other
// operations of the thread left open.
void fileuser_enter(int u);
void fileuser_leave(int u);
// Hold and give back without counting.
void fileuser_open_r();
void fileuser_close_r();
// Stop all file use: from now on only the caller and threads that still hold files open more;
// waits until the others have closed theirs (at most 5 s, then a warning), then takes the debug
// file's write lock. fileuser_close_w gives both back.
void fileuser_open_w();
void fileuser_close_w();
// The calling thread's number, 0 to 2047.
int _fileuser_thid(const char *cfile, int line);
#define fileuser_thid() _fileuser_thid(__FILE__, __LINE__)
