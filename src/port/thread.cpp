// Threads of the port layer: starting named threads with page-rounded stacks and optional
// core pinning, the sorted table that maps Linux thread ids to thread handles, the calling
// thread's handle (also for threads a library started, given back when they exit),
// Windows priorities on the real-time round-robin policy, ending and sleeping.
#include <errno.h>
#include <link.h>
#include <sched.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "exec/report.h"
#include "log/logger.h"
#include "port/port_internal.h"
#include "port/win32.h"
#include "util/parse.h"

BOOL usingSingleCore = FALSE;
int cpuCoreno = -1;

namespace {

struct PTHREAD_ENTRY {
    pthread_t id;
    HANDLE handle;
};

constexpr pthread_t FREE_ID = 0x7FFFFFFFFFFFFFFFul;
constexpr HANDLE FREE_HANDLE = static_cast<HANDLE>(-1);

PTHREAD_ENTRY table[MAX_PTHREAD_TABLE];
uint32_t table_put;

pthread_once_t foreign_key_once = PTHREAD_ONCE_INIT;
pthread_key_t foreign_key;
std::atomic<bool> priority_warned;

// Every lock the program takes asks for the calling thread's handle, so each thread keeps the
// answer of its last lookup. The table's generation moves whenever an entry comes or goes (a
// thread's handle may be closed while it runs, and a new one made at its next question): a
// cached answer of another generation is looked up again.
std::atomic<uint64_t> table_generation{1};
struct CachedHandle {
    uint64_t generation = 0;
    HANDLE handle = 0;
};
thread_local CachedHandle cached_handle;

void table_changed() {
    table_generation.fetch_add(1, std::memory_order_acq_rel);
}

HANDLE pthread_t_bsearch(pthread_t id, const PTHREAD_ENTRY *entries, uint32_t count) {
    uint32_t low = 0;
    uint32_t high = count;
    while (low < high) {
        uint32_t mid = low + (high - low) / 2;
        if (entries[mid].id == id)
            return entries[mid].handle;
        if (entries[mid].id < id)
            low = mid + 1;
        else
            high = mid;
    }
    return FREE_HANDLE;
}

// Entries in use are kept in ascending id order; free entries sort after every real id.
void table_sort() {
    for (uint32_t i = 1; i < table_put; i++) {
        PTHREAD_ENTRY entry = table[i];
        uint32_t j = i;
        while (j > 0 && table[j - 1].id > entry.id) {
            table[j] = table[j - 1];
            j--;
        }
        table[j] = entry;
    }
}

bool table_has_duplicate(pthread_t id) {
    int seen = 0;
    for (uint32_t i = 0; i < table_put; i++)
        seen += table[i].id == id ? 1 : 0;
    return seen > 1;
}

// A thread the port layer did not start gives its handle back as it exits.
void foreign_thread_exit(void *value) {
    HANDLE handle = reinterpret_cast<uintptr_t>(value);
    win32_lock();
    WIN32_HANDLE *rec = get_handle_info(handle);
    if (rec->object_type == W32OT_THREAD && pthread_equal(rec->pthread_id, pthread_self()))
        thread_handle_close(handle, rec);
    win32_unlock();
}

void foreign_key_make() {
    pthread_key_create(&foreign_key, foreign_thread_exit);
}

// What a new thread runs, handed to it apart from its handle's record: a handle closed before
// the thread first ran frees its record for the next holder, and the thread still runs its own
// entry.
struct ThreadEntry {
    THREAD_START start;
    void *arg;
};

void *thread_trampoline(void *arg) {
    ThreadEntry entry = *static_cast<ThreadEntry *>(arg);
    delete static_cast<ThreadEntry *>(arg);
    // Once the start has registered the thread (it holds the table lock over the create).
    win32_lock();
    win32_unlock();
    return reinterpret_cast<void *>(static_cast<uintptr_t>(entry.start(entry.arg)));
}

// The name "<first 6 characters of the base name>-<line>-<handle hex>", cut to the 15
// characters Linux allows so that it always takes.
void thread_name_set(pthread_t id, const char *cfile, int line, HANDLE handle) {
    const char *base = extract_filename(cfile);
    int stem = 0;
    while (base[stem] && base[stem] != '.' && stem < 6)
        stem++;
    char name[16];
    snprintf(name, sizeof(name), "%.*s-%d-%x", stem, base, line, static_cast<unsigned>(handle));
    pthread_setname_np(id, name);
}

// The thread-local storage of the program and its libraries, which the C library places on
// every thread's stack: a task's stack is that much larger, or a small one could not be made at
// all once the program's thread-local data outgrew it.
size_t static_tls_size() {
    static const size_t size = [] {
        size_t total = 0;
        dl_iterate_phdr(
            [](struct dl_phdr_info *info, size_t, void *data) {
                for (int i = 0; i < info->dlpi_phnum; i++)
                    if (info->dlpi_phdr[i].p_type == PT_TLS)
                        *static_cast<size_t *>(data) += info->dlpi_phdr[i].p_memsz + 64;
                return 0;
            },
            &total);
        return total;
    }();
    return size;
}

size_t stack_size_round(unsigned stack_size) {
    size_t bytes = (stack_size / 4096 + 1) * 4096ul;
    bytes = bytes <= 16383 ? 20480 : bytes;
#if defined(__SANITIZE_ADDRESS__)
    // The address checker's red zones make every frame larger: a task that fits its stack in
    // the unit would overflow it under the checker (the C library alone formats an unbuffered
    // file's line through 8 KB of the caller's stack).
    bytes *= 2;
#endif
    return (bytes + static_tls_size() + 4095) / 4096 * 4096;
}

THREAD_HANDLE thread_start(int pin_core, unsigned stack_size, THREAD_START start_address,
                           void *arglist, const char *cfile, int line) {
    win32_lock();
    HANDLE handle = table_put + 1 < MAX_PTHREAD_TABLE ? thread_handle_try_make() : 0;
    if (handle == 0) {
        win32_unlock();
        _report_error(ERR_WARNING, "No free thread handle: thread not started", cfile, line, FALSE,
                      FALSE);
        return 0;
    }
    WIN32_HANDLE *rec = get_handle_info(handle);
    rec->object_type = W32OT_THREAD;
    rec->cfile = cfile;
    rec->line = line;
    rec->thread_start = start_address;
    rec->thread_arg = arglist;

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, stack_size_round(stack_size));
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    auto *entry = new ThreadEntry{start_address, arglist};
    int err = pthread_create(&rec->pthread_id, &attr, thread_trampoline, entry);
    pthread_attr_destroy(&attr);
    if (err != 0) {
        delete entry;
        dbg_printf("\n%s %s-%d [perror: %s] ", "Create thread Wrong with error:", __FILE__,
                   __LINE__, strerror(err));
        rec->pthread_id = static_cast<pthread_t>(-1);
        win32_unlock();
        _report_error(ERR_FATAL, "", cfile, line, FALSE, FALSE);
        return 0;
    }
    if (pin_core >= 0)
        _pthread_setcpu(rec->pthread_id, pin_core, cfile, line);
    if (pthread_t_bsearch(rec->pthread_id, table, table_put) >= MAX_THREAD_ID)
        pthread_entry_create(handle, rec->pthread_id);
    if (cfile != nullptr)
        thread_name_set(rec->pthread_id, cfile, line, handle);
    win32_unlock();
    return handle;
}

} // namespace

void pthread_table_init() {
    pthread_once(&foreign_key_once, foreign_key_make);
    win32_lock();
    for (auto &entry : table)
        entry = {FREE_ID, FREE_HANDLE};
    table_put = 0;
    table_changed();
    win32_unlock();
}

void pthread_entry_create(HANDLE handle, pthread_t id) {
    win32_lock();
    table[table_put++] = {id, handle};
    table_changed();
    if (id != 0 && table_has_duplicate(id))
        report_error(ERR_SOFTWARE, "pthread_entry_create: Duplicate Thread id before sort");
    table_sort();
    if (table_put >= MAX_PTHREAD_TABLE)
        throw_a_fatal(__FILE__, __LINE__);
    if (id != 0 && table_has_duplicate(id))
        report_error(ERR_SOFTWARE, "pthread_entry_create: Duplicate Thread id after sort");
    win32_unlock();
}

void pthread_entry_destroy(HANDLE handle, pthread_t id) {
    if (table_put >= MAX_PTHREAD_TABLE)
        throw_a_fatal(__FILE__, __LINE__);
    win32_lock();
    uint32_t at = 0;
    while (at < table_put && !(table[at].handle == handle && table[at].id == id))
        at++;
    if (at == table_put) {
        win32_unlock();
        report_error(ERR_FATAL, "");
        return;
    }
    // Closing the gap keeps the entries in use sorted.
    for (; at + 1 < table_put; at++)
        table[at] = table[at + 1];
    table[at] = {FREE_ID, FREE_HANDLE};
    table_put--;
    table_changed();
    win32_unlock();
}

HANDLE pthread_entry_find_raw(pthread_t id) {
    return pthread_t_bsearch(id, table, table_put);
}

HANDLE pthread_entry_find(pthread_t id) {
    win32_lock();
    HANDLE handle = pthread_entry_find_raw(id);
    win32_unlock();
    return handle;
}

void thread_handle_close(HANDLE handle, WIN32_HANDLE *rec) {
    win32_lock();
    pthread_entry_destroy(handle, rec->pthread_id);
    destroy_handle(handle);
    win32_unlock();
}

BOOL MakeThreadHandle(HANDLE *handle, WIN32_HANDLE **record, BOOL thread_id_known, pthread_t id,
                      const char *cfile, int line) {
    win32_lock();
    *handle = _make_handle(TRUE, cfile, line);
    WIN32_HANDLE *rec = get_handle_info(*handle);
    rec->object_type = W32OT_THREAD;
    rec->cfile = cfile;
    rec->line = line;
    if (record != nullptr)
        *record = rec;
    if (thread_id_known) {
        rec->pthread_id = id;
        if (pthread_entry_find_raw(id) >= MAX_THREAD_ID)
            pthread_entry_create(*handle, id);
    }
    win32_unlock();
    return TRUE;
}

void main_thread_init() {
    win32_lock();
    if (pthread_entry_find_raw(pthread_self()) >= MAX_THREAD_ID) {
        HANDLE handle;
        MakeThreadHandle(&handle, nullptr, TRUE, pthread_self(), __FILE__, __LINE__);
    }
    win32_unlock();
}

namespace {

// The calling thread's handle; a thread not yet known gets one, which it gives back as it
// exits. *made tells whether it was made here, *found what the lookup gave.
DWORD current_thread_handle(const char *cfile, int line, bool *made, HANDLE *found) {
    CachedHandle &cache = cached_handle;
    if (cache.generation == table_generation.load(std::memory_order_acquire)) {
        *found = cache.handle;
        *made = false;
        return static_cast<DWORD>(cache.handle);
    }
    pthread_t self = pthread_self();
    pthread_once(&foreign_key_once, foreign_key_make);
    win32_lock();
    HANDLE handle = pthread_entry_find_raw(self);
    *found = handle;
    *made = handle >= MAX_THREAD_ID;
    if (*made) {
        MakeThreadHandle(&handle, nullptr, TRUE, self, cfile, line);
        pthread_setspecific(foreign_key, reinterpret_cast<void *>(static_cast<uintptr_t>(handle)));
    }
    // Read under the table lock, after any entry made here: the answer belongs to it.
    if (handle < MAX_THREAD_ID)
        cache = {table_generation.load(std::memory_order_acquire), handle};
    win32_unlock();
    return static_cast<DWORD>(handle);
}

} // namespace

DWORD _GetCurrentThreadId(const char *cfile, int line) {
    bool made;
    HANDLE found;
    DWORD handle = current_thread_handle(cfile, line, &made, &found);
    // Logged once the handle exists, so that the writer's own question finds it.
    if (made)
        dbg_printf_raw("GetCurrentThreadId: not found entry (%x) handle=%d (making thread handle) "
                       "file=%s line=%d",
                       static_cast<unsigned>(pthread_self()), static_cast<int>(found), cfile, line);
    return handle;
}

DWORD GetCurrentThreadId_raw() {
    bool made;
    HANDLE found;
    DWORD handle = current_thread_handle(__FILE__, __LINE__, &made, &found);
    if (handle >= MAX_THREAD_ID)
        throw_a_fatal(__FILE__, __LINE__);
    return handle;
}

DWORD GetCurrentThread() {
    return GetCurrentThreadId();
}

DWORD FindCurrentThreadId() {
    // Asked on every message wait of every task: the answer cached by the thread's own last
    // lookup stands while the table has not changed, and the table's lock is not taken for it.
    const CachedHandle &cache = cached_handle;
    if (cache.generation == table_generation.load(std::memory_order_acquire))
        return static_cast<DWORD>(cache.handle);
    win32_lock();
    HANDLE handle = pthread_entry_find_raw(pthread_self());
    if (handle < MAX_THREAD_ID)
        cached_handle = {table_generation.load(std::memory_order_acquire), handle};
    win32_unlock();
    return handle >= MAX_THREAD_ID ? MAX_THREAD_ID : static_cast<DWORD>(handle);
}

THREAD_HANDLE __beginthreadex(void *, unsigned stack_size, THREAD_START start_address,
                              void *arglist, unsigned, unsigned *, const char *cfile, int line) {
    return thread_start(usingSingleCore ? cpuCoreno : -1, stack_size, start_address, arglist, cfile,
                        line);
}

THREAD_HANDLE __beginthread(THREAD_START start_address, unsigned stack_size, void *arglist,
                            const char *cfile, int line) {
    return __beginthreadex(nullptr, stack_size, start_address, arglist, 0, nullptr, cfile, line);
}

THREAD_HANDLE __beginthreadcore(int cpucore, void *, unsigned stack_size,
                                THREAD_START start_address, void *arglist, unsigned, unsigned *,
                                const char *cfile, int line) {
    return thread_start(cpucore, stack_size, start_address, arglist, cfile, line);
}

int _pthread_setcpu(pthread_t id, int core, const char *cfile, int line) {
    if (core < 0 || core > 3)
        return -1;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(core, &set);
    int err = pthread_setaffinity_np(id, sizeof(set), &set);
    if (err != 0)
        _report_error(ERR_WARNING, "Cpu core set failed!", cfile, line, FALSE, FALSE);
    return err;
}

int SetThreadPolicy(pthread_t, int, int policy) {
    return policy < 0 ? SCHED_RR : policy;
}

BOOL SetThreadPriorityByID(pthread_t id, int priority) {
    int policy = SetThreadPolicy(id, priority, -1);
    int maximum = sched_get_priority_max(policy);
    int rt = maximum - 2;
    int max = (maximum - 1) / 2;
    int min = sched_get_priority_min(policy);
    int total = max + min;
    int normal = total / 2;
    int step = total / 10;
    if (normal <= 2)
        throw_a_fatal(__FILE__, __LINE__);
    struct sched_param param = {};
    switch (priority) {
    case THREAD_PRIORITY_NORMAL:
        param.sched_priority = normal;
        break;
    case THREAD_PRIORITY_ABOVE_NORMAL:
        param.sched_priority = normal + step;
        break;
    case THREAD_PRIORITY_HIGHEST:
        param.sched_priority = max;
        break;
    case THREAD_PRIORITY_RT:
        param.sched_priority = rt;
        break;
    case THREAD_PRIORITY_IDLE:
        param.sched_priority = min;
        break;
    case THREAD_PRIORITY_LOWEST:
        param.sched_priority = normal - 2 * step;
        break;
    case THREAD_PRIORITY_BELOW_NORMAL:
        param.sched_priority = normal - step;
        break;
    default:
        throw_a_fatal(__FILE__, __LINE__);
    }
    // A machine that refuses real-time priority still runs the program, at normal priority.
    if (pthread_setschedparam(id, policy, &param) != 0 && !priority_warned.exchange(true))
        report_error(ERR_WARNING, "Real-time thread priority refused: running without it");
    return TRUE;
}

BOOL SetThreadPriority(HANDLE thread, int priority) {
    return SetThreadPriorityByID(get_handle_info(thread)->pthread_id, priority);
}

void _endthreadex(unsigned retval) {
    pthread_exit(reinterpret_cast<void *>(static_cast<uintptr_t>(retval)));
}

void _endthread() {
    CloseHandle(GetCurrentThreadId_raw());
    pthread_exit(nullptr);
}

void Sleep(DWORD dwMilliseconds) {
    if (dwMilliseconds == INFINITE) {
        for (;;)
            pause();
    }
    struct timespec ts = {static_cast<time_t>(dwMilliseconds / 1000),
                          static_cast<long>(dwMilliseconds % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}
