// Read-write semaphores: the common lock of the shared tables. A read take and a write take
// are the same exclusive, recursive take; each carries a lock level that the lock-level
// registry enforces, and per-thread hold counts so that code can assert its caller holds it.
// Also the few true reader-writer locks of the system, prepared at start-up.
#pragma once

#include <pthread.h>

#include "port/win32.h"

constexpr int RWS_MAX_THREADS = 1024; // thread handles 1 to 1023 may hold one
constexpr int RWLOCK_COUNT = 1024;

struct RWCOUNTER {
    BYTE threadlog[RWS_MAX_THREADS]; // how many times each thread holds the semaphore now
    BYTE threads;
    BYTE calls;
};

struct RWSTATUS {
    BYTE calls;
    BYTE threadlog[RWS_MAX_THREADS];
    BYTE threads;
};

typedef struct tag_rw_semaphore {
    CRITICAL_SECTION csr; // level 0, named with the semaphore; never entered
    HANDLE semaphore;     // a recursive mutex: the lock itself
    HANDLE hrwlock;
    RWCOUNTER read;
    RWCOUNTER write;
    RWSTATUS rstatus;
    RWSTATUS wstatus;
    BOOL blocked;
    BYTE lock_level; // 0 = unchecked
} RW_SEMAPHORE;

extern pthread_rwlock_t eval_rwlock;
extern pthread_rwlock_t dbgpage_rwlock;
extern pthread_rwlock_t sdvobj_rwlock;
extern pthread_rwlock_t rwlock[RWLOCK_COUNT];
extern pthread_rwlockattr_t rwlock_attr;

// Once at start-up, before the port layer: clears the lock-level registry and prepares the
// reader-writer locks.
void rws_module_init();
void rws_init(RW_SEMAPHORE *rws, const char *name, BYTE lock_level);
// Named "<name><number>" (at most 19 characters).
void rws_init2(RW_SEMAPHORE *rws, const char *name, int number, BYTE lock_level);
// As rws_init2, and prepares reader-writer lock rwlock[number].
void rws_init3(RW_SEMAPHORE *rws, const char *name, int number, BYTE lock_level);
void rws_uninit(RW_SEMAPHORE *rws);
void _rws_lock(RW_SEMAPHORE *rws, const char *cfile, int line);
void _rws_lockw(RW_SEMAPHORE *rws, const char *cfile, int line);
void _rws_unlock(RW_SEMAPHORE *rws, const char *cfile, int line);
void _rws_unlockw(RW_SEMAPHORE *rws, const char *cfile, int line);
// TRUE when the calling thread holds the semaphore.
BOOL rws_locked(RW_SEMAPHORE *rws);
void rws_check(RW_SEMAPHORE *rws, int value);

#define rws_lock(rws) _rws_lock(rws, __FILE__, __LINE__)
#define rws_lockw(rws) _rws_lockw(rws, __FILE__, __LINE__)
#define rws_unlock(rws) _rws_unlock(rws, __FILE__, __LINE__)
#define rws_unlockw(rws) _rws_unlockw(rws, __FILE__, __LINE__)
