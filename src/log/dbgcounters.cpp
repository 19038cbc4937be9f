// The debug counters registry: a fixed table of (name, address, size), written at bind time
// and read by the debug pages and the counter clear under one lock.
#include "log/dbgcounters.h"

#include <cstdint>
#include <cstring>
#include <mutex>

#include "exec/report.h"

namespace {

struct registration {
    char name[DEBUG_COUNTERS_NAME_MAX + 1];
    void *address;
    size_t size;
};

std::mutex registry_lock;
registration registry[DEBUG_COUNTERS_MAX];
size_t registry_used;

registration *find_locked(const char *name) {
    for (size_t i = 0; i < registry_used; i++)
        if (strcmp(registry[i].name, name) == 0)
            return &registry[i];
    return nullptr;
}

} // namespace

BOOL debug_counters_register(const char *name, void *address, size_t size) {
    if (!name || !*name || strlen(name) > DEBUG_COUNTERS_NAME_MAX || !address || size == 0) {
        report_error(ERR_WARNING, "debug counters: bad registration refused");
        return FALSE;
    }
    std::lock_guard<std::mutex> hold(registry_lock);
    registration *r = find_locked(name);
    if (!r) {
        if (registry_used >= DEBUG_COUNTERS_MAX) {
            report_error(ERR_WARNING, "debug counters: registry full");
            return FALSE;
        }
        r = &registry[registry_used++];
        memcpy(r->name, name, strlen(name) + 1);
    }
    r->address = address;
    r->size = size;
    return TRUE;
}

void *debug_counters_find(const char *name, size_t *size) {
    std::lock_guard<std::mutex> hold(registry_lock);
    registration *r = name ? find_locked(name) : nullptr;
    if (size)
        *size = r ? r->size : 0;
    return r ? r->address : nullptr;
}

void debug_counters_clear() {
    std::lock_guard<std::mutex> hold(registry_lock);
    for (size_t i = 0; i < registry_used; i++) {
        auto *p = static_cast<BYTE *>(registry[i].address);
        for (size_t k = 0; k < registry[i].size; k++)
            __atomic_store_n(p + k, BYTE{0}, __ATOMIC_RELAXED);
    }
}

void debug_counters_reset() {
    std::lock_guard<std::mutex> hold(registry_lock);
    registry_used = 0;
}

WORD debug_counter_read16(const void *p) {
    // Owners' words are aligned; an unaligned one (a byte array read as a word) is read in
    // two bytes, little-endian as the machine.
    if (reinterpret_cast<uintptr_t>(p) % alignof(WORD) == 0)
        return __atomic_load_n(static_cast<const WORD *>(p), __ATOMIC_RELAXED);
    const BYTE *b = static_cast<const BYTE *>(p);
    return static_cast<WORD>(debug_counter_read8(b) | debug_counter_read8(b + 1) << 8);
}

DWORD debug_counter_read32(const void *p) {
    if (reinterpret_cast<uintptr_t>(p) % alignof(DWORD) == 0)
        return __atomic_load_n(static_cast<const DWORD *>(p), __ATOMIC_RELAXED);
    const BYTE *b = static_cast<const BYTE *>(p);
    return static_cast<DWORD>(debug_counter_read16(b)) |
           static_cast<DWORD>(debug_counter_read16(b + 2)) << 16;
}
