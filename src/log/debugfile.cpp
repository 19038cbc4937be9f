// The debug file "debug.txt": opened on demand, written by the log writers only while open for
// writing, and closed again. Owns the file handle, its state and mode, and the two locks that
// every writer takes (cs_debug_file before cs_debug_file_logic).
#include "log/debugfile.h"

#include <strings.h>

#include <cctype>

#include "exec/report.h"
#include "port/files.h"
#include "port/win32.h"

static const char debug_file_name[] = "debug.txt";

static CRITICAL_SECTION cs_debug_file;
static CRITICAL_SECTION cs_debug_file_logic;
// The locks exist only after debug_file_lock_init; reports before it run without them.
static bool debug_locks_ready;

static FILE *fp_debug;
debug_file_state_t debug_file_state = DFS_IDLE;
debug_file_mode_t debug_file_mode = DFM_IDLE;
static long debug_file_pos;
const char *debug_file_open_mode = "a+";
// Set by the first open for writing of this run: from then on the automatic opens append, so
// that "w" in debug_file_open_mode empties the file once per run and never erases this run's
// own lines.
static bool debug_file_written;

void debug_file_lock_init() {
    if (debug_locks_ready)
        return;
    InitializeCriticalSection(&cs_debug_file, RLL_CS_DEBUG_FILE);
    InitializeCriticalSection(&cs_debug_file_logic, RLL_CS_DEBUG_FILE_LOGIC);
    debug_locks_ready = true;
}

void debug_file_lock() {
    if (debug_locks_ready)
        EnterCriticalSection(&cs_debug_file);
}
void debug_file_unlock() {
    if (debug_locks_ready)
        LeaveCriticalSection(&cs_debug_file);
}
void debug_file_logic_lock() {
    if (debug_locks_ready)
        EnterCriticalSection(&cs_debug_file_logic);
}
void debug_file_logic_unlock() {
    if (debug_locks_ready)
        LeaveCriticalSection(&cs_debug_file_logic);
}

static FILE *open_unlocked(const char *mode) {
    debug_file_mode_t next;
    if (strcasecmp(mode, "r") == 0)
        next = DFM_READ;
    else if (strcasecmp(mode, "w") == 0 || strcasecmp(mode, "a") == 0 ||
             strcasecmp(mode, "a+") == 0)
        next = DFM_WRITE;
    else {
        report_error_raw(ERR_FATAL, "");
        return nullptr;
    }
    if (fp_debug != nullptr) {
        _file_close_raw(0, fp_debug, __FILE__, __LINE__);
        fp_debug = nullptr;
    }
    char lower[3] = {};
    for (size_t i = 0; i < sizeof lower - 1 && mode[i]; i++)
        lower[i] = static_cast<char>(tolower(static_cast<unsigned char>(mode[i])));
    fp_debug = _file_open_raw(0, debug_file_name, lower, __FILE__, __LINE__);
    if (fp_debug != nullptr) {
        // Unbuffered: every write reaches the file at once, so the lines before a fatal stop,
        // a kill or a crash are on disk, and a reader sees the log as it is written.
        if (next == DFM_WRITE) {
            setvbuf(fp_debug, nullptr, _IONBF, 0);
            debug_file_written = true;
        }
        debug_file_state = DFS_OPEN;
        debug_file_mode = next;
    } else {
        debug_file_state = DFS_CLOSED;
        debug_file_mode = DFM_CLOSED;
    }
    return fp_debug;
}

static void close_unlocked() {
    if (fp_debug == nullptr)
        report_error_raw(ERR_SOFTWARE, "");
    else
        _file_close_raw(0, fp_debug, __FILE__, __LINE__);
    fp_debug = nullptr;
    debug_file_state = DFS_CLOSED;
    debug_file_mode = DFM_CLOSED;
}

static const char *auto_open_mode();

// Opens under both locks; a null mode is the automatic open's, read under them too.
static FILE *open_locked(const char *mode) {
    debug_file_lock();
    debug_file_logic_lock();
    FILE *fp = open_unlocked(mode ? mode : auto_open_mode());
    debug_file_logic_unlock();
    debug_file_unlock();
    return fp;
}

FILE *debug_file_open(const char *mode) {
    return mode ? open_locked(mode) : nullptr;
}

FILE *debug_file_open_raw(const char *mode) {
    return open_unlocked(mode);
}

static const char *auto_open_mode() {
    return debug_file_written ? "a" : debug_file_open_mode;
}

FILE *debug_file_open_auto() {
    return open_locked(nullptr);
}

FILE *debug_file_open_auto_raw() {
    return open_unlocked(auto_open_mode());
}

void debug_file_close() {
    debug_file_lock();
    debug_file_logic_lock();
    close_unlocked();
    debug_file_logic_unlock();
    debug_file_unlock();
}

void debug_file_close_raw() {
    close_unlocked();
}

FILE *debug_file_writeable() {
    return debug_file_mode == DFM_WRITE && debug_file_state == DFS_OPEN ? fp_debug : nullptr;
}

BOOL debug_file_idle() {
    return (debug_file_mode == DFM_IDLE || debug_file_mode == DFM_CLOSED) &&
           (debug_file_state == DFS_IDLE || debug_file_state == DFS_CLOSED);
}

char *debug_file_fgets(char *buffer, int buffersize) {
    char *result = nullptr;
    debug_file_lock();
    debug_file_logic_lock();
    if (fp_debug != nullptr && debug_file_state == DFS_OPEN && debug_file_mode == DFM_READ)
        result = fgets(buffer, buffersize, fp_debug);
    else
        report_error_raw(ERR_SOFTWARE, "");
    debug_file_logic_unlock();
    debug_file_unlock();
    return result;
}

void debug_file_lockw() {
    debug_file_lock();
    debug_file_logic_lock();
    if (debug_file_state == DFS_OPEN) {
        debug_file_pos = ftell(fp_debug);
        _file_close_raw(0, fp_debug, __FILE__, __LINE__);
        fp_debug = nullptr;
        debug_file_state = DFS_SUSPEND;
    }
    debug_file_logic_unlock();
}

void debug_file_unlockw() {
    debug_file_logic_lock();
    if (debug_file_state == DFS_SUSPEND) {
        if (debug_file_mode == DFM_READ) {
            if (open_unlocked("r") != nullptr && fseek(fp_debug, debug_file_pos, SEEK_SET) != 0)
                report_error_raw(ERR_SYSTEM, "file seek error");
        } else if (debug_file_mode == DFM_WRITE) {
            open_unlocked("a");
        } else {
            report_error_raw(ERR_FATAL, "");
        }
    }
    debug_file_logic_unlock();
    debug_file_unlock();
}
