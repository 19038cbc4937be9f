// The registry of debug counters: each module registers its counter arrays by name from its
// own bind, so that the debug pages (which sit above most of them) can show them and the
// counter clear (the Del key) can zero them without naming a later folder's array.
#pragma once

#include <cstddef>

#include "port/wintypes.h"

constexpr size_t DEBUG_COUNTERS_MAX = 128;     // arrays the registry holds
constexpr size_t DEBUG_COUNTERS_NAME_MAX = 31; // longest name

// Registers size bytes at address under name; a name registered again is moved to the new
// array. FALSE with a warning for an empty or over-long name, no address, or a full registry.
BOOL debug_counters_register(const char *name, void *address, size_t size);
// The array registered under name (whole-name compare) and its size, or nullptr and 0.
void *debug_counters_find(const char *name, size_t *size);
// Zeroes every registered array, byte by byte with atomic stores (the owners count without a
// lock, as the pages read).
void debug_counters_clear();
// Forgets every registration (tests).
void debug_counters_reset();

// Lock-free reads of a counter inside a registered or owner's array (relaxed: a reader sees the
// old or the new value of each counter).
inline BYTE debug_counter_read8(const void *p) {
    return __atomic_load_n(static_cast<const BYTE *>(p), __ATOMIC_RELAXED);
}
WORD debug_counter_read16(const void *p);
DWORD debug_counter_read32(const void *p);
