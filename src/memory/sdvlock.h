// Record locks of the status-device store: every reading or change of a status-device record
// goes through these. All records of a port share one reader-writer lock: a thread's first
// write lock on a port holds it exclusively, so no two threads write one port's records at
// once; read locks and port locks hold it shared. Per-thread counts make nested locks cheap.
// Owns the lock-count tables.
#pragma once

#include "memory/sdvalloc.h"

// The record of one status device, defined by the status-device framework.
struct STATUS_DEVICE;

constexpr int NUM_OBJECT_TYPE = 8;
constexpr int MAX_RXWLOCK_PER_OBJECT_CLASS = 128;
constexpr int MAX_RWLOCK = 1024;
constexpr int MAX_RWLOCK_PORTS = 1024; // columns of the lock-count tables
// The entry of type n of the status-device class in the table rwlock.
constexpr int RW_LOCK_INDEX(int n) {
    return n + sdv_object_config::klass * MAX_RXWLOCK_PER_OBJECT_CLASS;
}

// Write lock: the record, with the port held exclusively by the thread's first write lock.
// check_device FALSE takes any index whose device part names a record in use (the port-wide
// form). Null, after a report, for NULL_SDVIDX; null, holding nothing, for a record no longer
// in use (deleted since its index was handed out). A write lock on a port the thread
// read-locks or port-locks, or below a port it write-locks, is fatal.
STATUS_DEVICE *_sdvalloc_lock(SDVIDX statdev_index, BOOL check_device, const char *file, int line);
// Read lock: the record, the port held shared by the thread's first lock of either kind; null,
// holding nothing, as the write lock.
STATUS_DEVICE *_sdvalloc_lockr(SDVIDX statdev_index, const char *file, int line);
STATUS_DEVICE *__sdvalloc_lockr(SDVIDX statdev_index, const char *file, int line);
// Unlocks; the port is released by the unlock that brings the thread's count to 0. An unlock
// without a lock changes nothing.
void _sdvalloc_unlock(SDVIDX statdev_index, const char *file, int line);
void _sdvalloc_unlockr(SDVIDX statdev_index, const char *file, int line);
void __sdvalloc_unlockr(SDVIDX statdev_index, const char *file, int line);

#define sdvalloc_lock(i) _sdvalloc_lock(i, TRUE, __FILE__, __LINE__)
#define sdvalloc_lockw(i) _sdvalloc_lock(i, TRUE, __FILE__, __LINE__)
#define sdvalloc_lock_port(i) _sdvalloc_lock(i, FALSE, __FILE__, __LINE__)
#define sdvalloc_lockp(i) _sdvalloc_lock(i, FALSE, __FILE__, __LINE__)
#define sdvalloc_lockr(i) __sdvalloc_lockr(i, __FILE__, __LINE__)
#define sdvalloc_unlock(i) _sdvalloc_unlock(i, __FILE__, __LINE__)
#define sdvalloc_unlockw(i) _sdvalloc_unlock(i, __FILE__, __LINE__)
#define sdvalloc_unlockr(i) __sdvalloc_unlockr(i, __FILE__, __LINE__)

// Port lock: the start of the port's record array (record d lies d records further), the port
// held shared; on a port the thread write-locks it takes nothing more. Null for NULL_SDVIDX.
STATUS_DEVICE *sdvalloc_port_lock(SDVIDX statdev_index);
void sdvalloc_port_unlock(SDVIDX statdev_index);
// Port locks of every port in creation order; the unlock gives them back in reverse.
void sdvalloc_lock_all();
void sdvalloc_unlock_all();

// Primitives over a port's type: the record's address (the array's start for NULL_OBJIDX)
// after taking the port's lock exclusively (lockw), shared (lockr) or not at all (nolock). A
// slot not in use gives null with the port's lock given back.
STATUS_DEVICE *_sdv_object_lockw(OBTHDL type_handle, OBJIDX object_index, const char *file,
                                 int line);
STATUS_DEVICE *_sdv_object_lockr(OBTHDL type_handle, OBJIDX object_index, const char *file,
                                 int line);
STATUS_DEVICE *_sdv_object_nolock(OBTHDL type_handle, OBJIDX object_index, const char *file,
                                  int line);
void _sdv_object_unlockrw(OBTHDL type_handle, const char *file, int line);

// Lock counts, nested, by thread number and port: only thread t touches row t.
extern int32_t lock_countw[MAX_RWLOCK_THREADS][MAX_RWLOCK_PORTS];
extern int32_t lock_countr[MAX_RWLOCK_THREADS][MAX_RWLOCK_PORTS];
