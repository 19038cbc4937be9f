// Program file names to machine paths under ZEB_ROOT, and the unlocked file open and close.
// The full translation (configuration and session folders) belongs to start-up, which
// installs it through the hook; until then plain names go to the log, run or system folder.
#pragma once

#include <cstdio>

#include "port/wintypes.h"

// Writes into dst (at most dstlen bytes) the machine path of a program file name: "debug.txt"
// and ".bmp" names in the log folder, the program's own file in the run folder, other plain
// names in the system folder, an absolute name as it stands; each under ZEB_ROOT (read once).
// A path that does not fit leaves dst empty, with a report.
// A hook, so that the start-up subsystem can install the full translation later.
extern void (*fileuser_path_translate_hook)(char *dst, size_t dstlen, const char *src,
                                            const char *cfile, int line);
void _fileuser_path_translate(char *dst, size_t dstlen, const char *src, const char *cfile,
                              int line);
#define fileuser_path_translate(d, l, s) _fileuser_path_translate(d, l, s, __FILE__, __LINE__)

// Open and close after the name translation, with the standard modes ("r", "w", "a", "a+"),
// taking no file lock. The open gives null on failure.
FILE *_file_open_raw(int folder, const char *name, const char *mode, const char *cfile, int line);
int _file_close_raw(int folder, FILE *fp, const char *cfile, int line); // fclose's result
#define file_open_raw(f, n, m) _file_open_raw(f, n, m, __FILE__, __LINE__)
#define file_close_raw(f, fp) _file_close_raw(f, fp, __FILE__, __LINE__)
