// The least form of the program's file layer: the mapping of program file names onto the
// machine's folders under ZEB_ROOT, and the open and close that take no file lock (the
// logger's). Start-up replaces the mapping through fileuser_path_translate_hook.
#include "port/files.h"

#include <errno.h>

#include <cstdlib>
#include <cstring>

#include "exec/report.h"

void (*fileuser_path_translate_hook)(char *, size_t, const char *, const char *, int);

static const char *zeb_root() {
    // Read once and never freed: loggers may translate names while the process exits.
    static const char *const root = [] {
        const char *value = getenv("ZEB_ROOT");
        return strdup(value ? value : "");
    }();
    return root;
}

static bool ends_with(const char *text, const char *tail) {
    size_t len = strlen(text), tail_len = strlen(tail);
    return len >= tail_len && strcmp(text + len - tail_len, tail) == 0;
}

static const char *folder_of(const char *name) {
    if (name[0] == '/')
        return "";
    if (strchr(name, '/'))
        return "/root/ZEBSYS/";
    if (strcmp(name, "debug.txt") == 0 || ends_with(name, ".bmp"))
        return "/home/ZEBLOG/";
    if (strcmp(name, program_invocation_short_name) == 0)
        return "/root/ZEBRUN/";
    return "/root/ZEBSYS/";
}

void _fileuser_path_translate(char *dst, size_t dstlen, const char *src, const char *cfile,
                              int line) {
    if (fileuser_path_translate_hook) {
        fileuser_path_translate_hook(dst, dstlen, src, cfile, line);
        return;
    }
    if (!dst || dstlen == 0)
        return;
    int n = snprintf(dst, dstlen, "%s%s%s", zeb_root(), folder_of(src ? src : ""), src ? src : "");
    if (n < 0 || static_cast<size_t>(n) >= dstlen) {
        // A cut path would name another file: give none. The report may itself open the
        // debug file, so a second cut inside it is not reported again.
        dst[0] = 0;
        static thread_local bool reporting;
        if (!reporting) {
            reporting = true;
            _report_error(ERR_WARNING, "file name too long", cfile, line, FALSE, TRUE);
            reporting = false;
        }
    }
}

FILE *_file_open_raw(int, const char *name, const char *mode, const char *cfile, int line) {
    char path[1024];
    _fileuser_path_translate(path, sizeof path, name, cfile, line);
    if (!path[0]) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    return fopen(path, mode);
}

int _file_close_raw(int, FILE *fp, const char *, int) {
    if (!fp)
        return EOF;
    return fclose(fp);
}
