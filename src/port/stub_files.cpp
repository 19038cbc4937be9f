// Temporary minimal file and time calls; replaced by the real ones.
#include <cstdlib>
#include <cstring>

#include "port/dos.h"
#include "port/files.h"

void (*wallclock_hook)(struct timespec *now);
void (*fileuser_path_translate_hook)(char *, size_t, const char *, const char *, int);

void _fileuser_path_translate(char *dst, size_t dstlen, const char *src, const char *, int) {
    const char *root = getenv("ZEB_ROOT");
    snprintf(dst, dstlen, "%s/home/ZEBLOG/%s", root ? root : "", src);
}
FILE *_file_open_raw(int, const char *name, const char *mode, const char *cfile, int line) {
    char path[512];
    _fileuser_path_translate(path, sizeof path, name, cfile, line);
    return fopen(path, mode);
}
int _file_close_raw(int, FILE *fp, const char *, int) { return fclose(fp); }
char *_strdate(char *b) {
    strcpy(b, "01/01/70");
    return b;
}
char *_strtime(char *b) {
    strcpy(b, "00:00:00");
    return b;
}
