// Program file names to machine paths under ZEB_ROOT, and the unlocked file open and close.
#pragma once

#include <cstdio>

#include "port/wintypes.h"

// Writes into dst (at most dstlen bytes) the machine path of a program file name.
// A hook, so that the start-up subsystem can install the full translation later.
extern void (*fileuser_path_translate_hook)(char *dst, size_t dstlen, const char *src,
                                            const char *cfile, int line);
void _fileuser_path_translate(char *dst, size_t dstlen, const char *src, const char *cfile,
                              int line);
#define fileuser_path_translate(d, l, s) _fileuser_path_translate(d, l, s, __FILE__, __LINE__)

FILE *_file_open_raw(int folder, const char *name, const char *mode, const char *cfile, int line);
int _file_close_raw(int folder, FILE *fp, const char *cfile, int line);
