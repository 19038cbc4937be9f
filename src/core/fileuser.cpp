// Tracked opens and closes: each thread counts what it holds open under one short-held gate, so
// tracked opens in different threads never wait for each other, while fileuser_open_w can hold
// every thread's next open until the process restarts. No lock is held while a file is open:
// a thread that keeps files open across other locks never orders them against a file lock.
#include "core/fileuser.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "core/folders.h"
#include "exec/ets.h"
#include "exec/report.h"
#include "log/debugfile.h"
#include "log/logger.h"
#include "port/win32.h"

WORD fileuser_count[MAX_FILEUSER];

namespace {

// A stop waits this long for the other threads' files; a thread that keeps its files open while
// it waits for a lock the stopper's side holds would otherwise hold the stop (and the restart
// that follows it) for ever.
constexpr auto STOP_WAIT = std::chrono::seconds(5);

// Never destroyed: tasks still open and close files while the process exits for a restart.
std::mutex &gate_mutex = *new std::mutex;
std::condition_variable &gate_changed = *new std::condition_variable;
int holds[MAX_FILEUSER]; // per thread: open tracked files, descriptors and entries
int stopper = -1;        // the thread that stopped all file use, -1 none
int stop_depth;          // its open_w calls not yet closed

// A thread that still holds files may take more (its work ends with closing them); any other
// waits while file use is stopped.
void hold_take(int thid) {
    std::unique_lock<std::mutex> lock(gate_mutex);
    gate_changed.wait(lock, [thid] { return stopper < 0 || stopper == thid || holds[thid] > 0; });
    holds[thid]++;
}

void hold_give(int thid) {
    std::lock_guard<std::mutex> lock(gate_mutex);
    if (holds[thid] > 0 && --holds[thid] == 0)
        gate_changed.notify_all();
}

bool others_hold(int self) {
    for (int thid = 0; thid < MAX_FILEUSER; thid++)
        if (thid != self && holds[thid] > 0)
            return true;
    return false;
}

} // namespace

#define FILEUSER_LOCK(thid) hold_take(thid)
#define FILEUSER_UNLOCK(thid) hold_give(thid)

void fileuser_init() {
    static bool done;
    if (done)
        return;
    done = true;
    for (int i = 0; i < MAX_FILEUSER; i++)
        fileuser_count[i] = 0;
    debug_file_lock_init();
    fileuser_folders_init();
    fileuser_script_path_setup();
}

int _fileuser_thid(const char *cfile, int line) {
    DWORD thid = _GetCurrentThreadId(cfile, line);
    if (thid >= static_cast<DWORD>(MAX_FILEUSER)) {
        _report_error(ERR_FATAL, "", cfile, line, FALSE, FALSE);
        return 0;
    }
    return static_cast<int>(thid);
}

// A real path that names a parent folder or holds control characters could reach any file of
// the machine from a web request.
static bool real_path_acceptable(const char *path) {
    const char *segment = path;
    for (const char *p = path;; p++) {
        if (*p == 0 || *p == '/' || *p == '\\') {
            if (p - segment == 2 && segment[0] == '.' && segment[1] == '.')
                return false;
            if (*p == 0)
                return true;
            segment = p + 1;
        } else if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7F) {
            return false;
        }
    }
}

// The resolved path of name into path[1024]; FALSE, with a warning, for a name that must not
// be opened. The length limit counts what follows the ZEB_ROOT prefix.
static BOOL open_path_resolve(char (&path)[1024], const char *name, const char *mode,
                              BOOL translate, const char *cfile, int line) {
    if (!name || !mode) {
        _report_error(ERR_WARNING, "file open: no name", cfile, line, FALSE, FALSE);
        return FALSE;
    }
    if (!translate && !real_path_acceptable(name)) {
        _report_error(ERR_WARNING, "file open: path refused", cfile, line, FALSE, FALSE);
        return FALSE;
    }
    size_t written = translate ? _fileuser_path_translate_full(path, sizeof path, name, cfile, line)
                               : _fileuser_path_convert(path, sizeof path, name, cfile, line);
    if (written == 0 || written >= sizeof path ||
        strlen(path) - fileuser_root_prefix_length(path) >= FILE_OPEN_PATH_LIMIT ||
        strnlen(mode, FILE_OPEN_MODE_LIMIT) >= FILE_OPEN_MODE_LIMIT) {
        _report_error(ERR_WARNING, "file open: path or mode too long", cfile, line, FALSE, FALSE);
        return FALSE;
    }
    return TRUE;
}

FILE *__file_open(int, const char *name, const char *mode, BOOL raw, BOOL translate,
                  const char *cfile, int line) {
    char path[1024];
    if (!open_path_resolve(path, name, mode, translate, cfile, line)) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    if (raw)
        return fopen(path, mode);
    int thid = _fileuser_thid(cfile, line);
    FILEUSER_LOCK(thid);
    FILE *fp = fopen(path, mode);
    if (fp) {
        fileuser_count[thid]++;
    } else {
        int err = errno;
        FILEUSER_UNLOCK(thid);
        errno = err;
    }
    return fp;
}

int __file_close(int, FILE *fp, BOOL raw, const char *cfile, int line) {
    if (!fp) {
        _report_error(ERR_FATAL, "file_close():1", cfile, line, FALSE, FALSE);
        return EOF;
    }
    if (raw)
        return fclose(fp);
    int thid = _fileuser_thid(cfile, line);
    if (fileuser_count[thid] == 0) {
        dbg_printf("\nfp=%d thid=%d ", static_cast<int>(reinterpret_cast<intptr_t>(fp)), thid);
        _report_error(ERR_FATAL, "file_close():2", cfile, line, FALSE, FALSE);
        // With fatal stops switched off, the file was never ours to close: leave it.
        return EOF;
    }
    fileuser_count[thid]--;
    int result = fclose(fp);
    FILEUSER_UNLOCK(thid);
    return result;
}

int _file_open_ub(int, const char *name, int flags, const char *cfile, int line) {
    char path[1024];
    if (!open_path_resolve(path, name, "", TRUE, cfile, line))
        return -1;
    int thid = _fileuser_thid(cfile, line);
    FILEUSER_LOCK(thid);
    int fd = open(path, flags, 0644);
    if (fd < 0) {
        int err = errno;
        FILEUSER_UNLOCK(thid);
        errno = err;
    }
    return fd;
}

int _file_close_ub(int, int fd, const char *cfile, int line) {
    int thid = _fileuser_thid(cfile, line);
    int result = close(fd);
    FILEUSER_UNLOCK(thid);
    return result;
}

void fileuser_enter(int) {
    int thid = fileuser_thid();
    FILEUSER_LOCK(thid);
    fileuser_count[thid]++;
}

void fileuser_leave(int) {
    int thid = fileuser_thid();
    if (fileuser_count[thid] == 0) {
        report_error(ERR_FATAL, "file_close()");
        return;
    }
    fileuser_count[thid]--;
    FILEUSER_UNLOCK(thid);
}

void fileuser_open_r() {
    FILEUSER_LOCK(fileuser_thid());
}

void fileuser_close_r() {
    FILEUSER_UNLOCK(fileuser_thid());
}

void fileuser_open_w() {
    int self = fileuser_thid();
    bool closed;
    {
        std::unique_lock<std::mutex> lock(gate_mutex);
        gate_changed.wait(lock, [self] { return stopper < 0 || stopper == self; });
        stopper = self;
        stop_depth++;
        closed = gate_changed.wait_for(lock, STOP_WAIT, [self] { return !others_hold(self); });
    }
    if (!closed)
        report_error(ERR_WARNING, "file use stopped with files still open");
    debug_file_lockw();
}

void fileuser_close_w() {
    debug_file_unlockw();
    std::lock_guard<std::mutex> lock(gate_mutex);
    if (stop_depth > 0 && --stop_depth == 0)
        stopper = -1;
    gate_changed.notify_all();
}
