// Record locks of the status-device store over the shared table of reader-writer locks (entry
// 512 + port) and the per-thread lock counts. Write locks hold a port exclusively, and a
// thread takes them on several ports in ascending port order, so writers never tear a record
// and never wait for each other in a circle.
#include "memory/sdvlock.h"

#include "log/debugflags.h"

int32_t lock_countw[MAX_RWLOCK_THREADS][MAX_RWLOCK_PORTS];
int32_t lock_countr[MAX_RWLOCK_THREADS][MAX_RWLOCK_PORTS];

namespace {

constexpr int DEBUG_FLAG_PROCESS_ERRS = 0x77; // "7 - SdvCfgProcErrs"

// Port locks that took the port's lock shared (those inside the thread's write lock take
// nothing and are not counted here).
int32_t lock_countp[MAX_RWLOCK_THREADS][SDVALLOC_MAX_PORTS];
// How many ports each thread holds write-locked, so that the order check of a thread that holds
// none (nearly every lock) need not look at every port.
int32_t ports_held_w[MAX_RWLOCK_THREADS];

enum class take { none, shared, exclusive };

void fatal(const char *comment, const char *file = __FILE__, int line = __LINE__) {
    _report_error(ERR_FATAL, comment, file, line, FALSE, FALSE);
}

void process_failed(SDVIDX i, const char *operation, int line) {
    if (debug_flag[DEBUG_FLAG_PROCESS_ERRS])
        dbg_printf("\nsdvalloc %d process failed %s-%d ", static_cast<int>(i), operation, line);
}

// The type of a port, checked under the store's type lock; null after a fatal report.
const MEM_OBJECT *port_type(WORD number, const char *name) {
    if (number >= sdv_objects.type_allocated || number >= SDVALLOC_MAX_PORTS) {
        fatal(name);
        return nullptr;
    }
    const MEM_OBJECT *t = &sdv_objects.control[number];
    if (!t->index_stack || !t->index_lookup || !t->index_usage || !t->object_queue) {
        fatal("");
        return nullptr;
    }
    return t;
}

struct type_lock_shared {
    type_lock_shared() { pthread_rwlock_rdlock(&sdvobj_rwlock); }
    ~type_lock_shared() { pthread_rwlock_unlock(&sdvobj_rwlock); }
    type_lock_shared(const type_lock_shared &) = delete;
    type_lock_shared &operator=(const type_lock_shared &) = delete;
};

// The record's address after taking the port's lock as asked. The type is looked at before
// the wait and again after it, never across it: a type creation waits for the look, and a
// thread that waits for a port must not hold the creation up.
STATUS_DEVICE *object_take(OBTHDL h, OBJIDX slot, take how, const char *name) {
    if ((h >> 13) != sdv_object_config::klass) {
        fatal("");
        return nullptr;
    }
    WORD number = h & OBTMSK;
    {
        type_lock_shared look;
        if (!port_type(number, name))
            return nullptr;
    }
    pthread_rwlock_t *lock = &rwlock[RW_LOCK_INDEX(number)];
    if (how == take::exclusive)
        pthread_rwlock_wrlock(lock);
    else if (how == take::shared)
        pthread_rwlock_rdlock(lock);
    type_lock_shared look;
    const MEM_OBJECT *t = port_type(number, name);
    if (!t)
        return nullptr;
    if (slot != NULL_OBJIDX && !sdv_objects.in_use(t, slot)) {
        // A record deleted since its index was handed out (a display removed while a driver
        // still had it queued): nothing to lock, and the port is given back at once.
        if (how != take::none)
            pthread_rwlock_unlock(lock);
        return nullptr;
    }
    if (!t->object_size)
        return nullptr;
    BYTE *address = slot == NULL_OBJIDX ? t->object_space : sdv_objects.data_at(t, slot);
    return reinterpret_cast<STATUS_DEVICE *>(address);
}

// The calling thread and the index's port, checked; FALSE after a fatal report.
bool thread_and_port(SDVIDX i, DWORD *thread, WORD *port, const char *file, int line) {
    *thread = _GetCurrentThreadId(file, line);
    *port = static_cast<WORD>(SDVALLOC_GET_PORT(i));
    if (*thread < 1 || *thread >= MAX_RWLOCK_THREADS || *port >= MAX_RWLOCK_PORTS) {
        fatal("", file, line);
        return false;
    }
    return true;
}

// The first checks of every lock and unlock: FALSE when there is nothing more to do.
bool index_usable(SDVIDX i, const char *operation, bool debug_line, const char *file, int line) {
    _sdvalloc_check(i, file, line);
    if (i == NULL_SDVIDX) {
        if (debug_line)
            process_failed(i, operation, line);
        _report_error(ERR_SOFTWARE, "unexpected null sdvidx value", file, line, FALSE, FALSE);
        return false;
    }
    if (SDVIDX_IS_NULL_PORT(i)) {
        fatal("", file, line);
        return false;
    }
    return true;
}

OBTHDL handle_of(SDVIDX i) {
    return SDVALLOC_GET_PORT_OBTHDL(i);
}
OBJIDX slot_of(SDVIDX i) {
    return static_cast<OBJIDX>(SDVALLOC_GET_DEVICE(i));
}

} // namespace

// ---- Primitives ----

STATUS_DEVICE *_sdv_object_lockw(OBTHDL type_handle, OBJIDX object_index, const char *, int) {
    return object_take(type_handle, object_index, take::exclusive, "_sdv_object_lockw");
}

STATUS_DEVICE *_sdv_object_lockr(OBTHDL type_handle, OBJIDX object_index, const char *, int) {
    return object_take(type_handle, object_index, take::shared, "_sdv_object_lockr");
}

STATUS_DEVICE *_sdv_object_nolock(OBTHDL type_handle, OBJIDX object_index, const char *, int) {
    return object_take(type_handle, object_index, take::none, "_sdv_object_nolock");
}

void _sdv_object_unlockrw(OBTHDL type_handle, const char *, int) {
    if ((type_handle >> 13) != sdv_object_config::klass) {
        fatal("");
        return;
    }
    WORD number = type_handle & OBTMSK;
    if (number < SDVALLOC_MAX_PORTS)
        pthread_rwlock_unlock(&rwlock[RW_LOCK_INDEX(number)]);
    type_lock_shared look;
    port_type(number, "_sdv_object_unlockrw");
}

// ---- Record locks ----

STATUS_DEVICE *_sdvalloc_lock(SDVIDX statdev_index, BOOL check_device, const char *file, int line) {
    if (!index_usable(statdev_index, "_sdvalloc_lock", false, file, line))
        return nullptr;
    if (check_device && SDVIDX_IS_NULL_DEVICE(statdev_index)) {
        fatal("", file, line);
        return nullptr;
    }
    DWORD t;
    WORD p;
    if (!thread_and_port(statdev_index, &t, &p, file, line))
        return nullptr;
    if (lock_countr[t][p] > 0 || (p < SDVALLOC_MAX_PORTS && lock_countp[t][p] > 0)) {
        // Waiting for the port exclusively while holding it shared would never end.
        _report_error(ERR_FATAL, "Writelock inside readlock", file, line, FALSE, FALSE);
        return nullptr;
    }
    STATUS_DEVICE *record;
    if (lock_countw[t][p] == 0) {
        // Writers of several ports take them in ascending order, as lock levels are taken.
        for (int q = p + 1; ports_held_w[t] > 0 && q < SDVALLOC_MAX_PORTS; q++) {
            if (lock_countw[t][q] > 0) {
                _report_error(ERR_FATAL, "Writelock below a write-locked port", file, line, FALSE,
                              FALSE);
                return nullptr;
            }
        }
        record = _sdv_object_lockw(handle_of(statdev_index), slot_of(statdev_index), file, line);
    } else {
        record = _sdv_object_nolock(handle_of(statdev_index), slot_of(statdev_index), file, line);
    }
    // A record no longer in use holds nothing: the caller gets null and owes no unlock.
    if (!record) {
        process_failed(statdev_index, "_sdvalloc_lock", line);
        return nullptr;
    }
    if (lock_countw[t][p]++ == 0)
        ports_held_w[t]++;
    return record;
}

STATUS_DEVICE *_sdvalloc_lockr(SDVIDX statdev_index, const char *file, int line) {
    if (!index_usable(statdev_index, "_sdvalloc_lockr", true, file, line))
        return nullptr;
    if (SDVIDX_IS_NULL_DEVICE(statdev_index)) {
        fatal("", file, line);
        return nullptr;
    }
    DWORD t;
    WORD p;
    if (!thread_and_port(statdev_index, &t, &p, file, line))
        return nullptr;
    STATUS_DEVICE *record;
    if (lock_countw[t][p] > 0 || lock_countr[t][p] > 0)
        record = _sdv_object_nolock(handle_of(statdev_index), slot_of(statdev_index), file, line);
    else
        record = _sdv_object_lockr(handle_of(statdev_index), slot_of(statdev_index), file, line);
    if (!record) {
        process_failed(statdev_index, "_sdvalloc_lockr", line);
        return nullptr;
    }
    lock_countr[t][p]++;
    return record;
}

STATUS_DEVICE *__sdvalloc_lockr(SDVIDX statdev_index, const char *file, int line) {
    return _sdvalloc_lockr(statdev_index, file, line);
}

void _sdvalloc_unlock(SDVIDX statdev_index, const char *file, int line) {
    if (!index_usable(statdev_index, "_sdvalloc_unlock", true, file, line))
        return;
    DWORD t;
    WORD p;
    if (!thread_and_port(statdev_index, &t, &p, file, line))
        return;
    if (lock_countw[t][p] == 0)
        return;
    if (--lock_countw[t][p] > 0)
        return;
    ports_held_w[t]--;
    OBTHDL h = handle_of(statdev_index);
    _sdv_object_unlockrw(h, file, line);
    // Read locks taken inside the write lock and still held keep the port, now shared.
    if (lock_countr[t][p] > 0)
        _sdv_object_lockr(h, NULL_OBJIDX, file, line);
}

void _sdvalloc_unlockr(SDVIDX statdev_index, const char *file, int line) {
    if (!index_usable(statdev_index, "_sdvalloc_unlockr", false, file, line))
        return;
    DWORD t;
    WORD p;
    if (!thread_and_port(statdev_index, &t, &p, file, line))
        return;
    if (lock_countw[t][p] > 0) {
        if (lock_countr[t][p] > 0)
            lock_countr[t][p]--;
        return;
    }
    if (lock_countr[t][p] == 0)
        return;
    if (--lock_countr[t][p] == 0)
        _sdv_object_unlockrw(handle_of(statdev_index), file, line);
}

void __sdvalloc_unlockr(SDVIDX statdev_index, const char *file, int line) {
    _sdvalloc_unlockr(statdev_index, file, line);
}

// ---- Port locks ----

STATUS_DEVICE *sdvalloc_port_lock(SDVIDX statdev_index) {
    if (!index_usable(statdev_index, "sdvalloc_port_lock", true, __FILE__, __LINE__))
        return nullptr;
    DWORD t;
    WORD p;
    if (!thread_and_port(statdev_index, &t, &p, __FILE__, __LINE__))
        return nullptr;
    OBTHDL h = handle_of(statdev_index);
    if (lock_countw[t][p] > 0)
        return _sdv_object_nolock(h, NULL_OBJIDX, __FILE__, __LINE__);
    STATUS_DEVICE *records = _sdv_object_lockr(h, NULL_OBJIDX, __FILE__, __LINE__);
    if (p < SDVALLOC_MAX_PORTS) // further ports have no lock: taking it was fatal
        lock_countp[t][p]++;
    return records;
}

void sdvalloc_port_unlock(SDVIDX statdev_index) {
    if (!index_usable(statdev_index, "sdvalloc_port_unlock", false, __FILE__, __LINE__))
        return;
    DWORD t;
    WORD p;
    if (!thread_and_port(statdev_index, &t, &p, __FILE__, __LINE__))
        return;
    if (lock_countw[t][p] > 0 || p >= SDVALLOC_MAX_PORTS || lock_countp[t][p] == 0)
        return; // the port lock inside a write lock took nothing
    lock_countp[t][p]--;
    _sdv_object_unlockrw(handle_of(statdev_index), __FILE__, __LINE__);
}

void sdvalloc_lock_all() {
    OBJIDX slot = NULL_OBJIDX;
    OBTHDL h = NULL_OBTHDL;
    while (object_next2(sdvalloc_port_id_type_hdl, &slot, &h))
        sdvalloc_port_lock(SDVALLOC_MARKER | SDVALLOC_PORT_BITS(h));
}

void sdvalloc_unlock_all() {
    OBJIDX slot = NULL_OBJIDX;
    OBTHDL h = NULL_OBTHDL;
    while (object_prev2(sdvalloc_port_id_type_hdl, &slot, &h))
        sdvalloc_port_unlock(SDVALLOC_MARKER | SDVALLOC_PORT_BITS(h));
}
