// Element pools: growable arrays of fixed-size elements addressed by 16-bit index, each pool
// addressed by a 16-bit handle into one table of 128 descriptors. Owns the pool table, the
// free-element stacks and cs_array; which pools exist and how they grow is the memory table's.
#pragma once

#include <algorithm>
#include <cstddef>

#include "exec/rws.h"
#include "port/wintypes.h"

typedef WORD MEMIDX;
typedef WORD MEMHDL;
typedef RW_SEMAPHORE GATE;

constexpr WORD MAX_ARRAY_TYPES = 128;
constexpr MEMIDX NULL_MEMIDX = 0xFFFF;
constexpr MEMIDX NULL_ELEMENT = 0xFFFF;
constexpr MEMHDL NULL_ARRAY_TYPE = 0xFFFF;

// One pool. element_size 1 marks a byte pool (num_element is its length), 0 an index-only
// pool (free stack without memory, or with memory its creator owns).
typedef struct tag_array {
    void *memory;
    WORD *stack;  // the free indexes; the entry at last_used - 1 is handed out next
    BOOL *status; // per element: TRUE free, FALSE in use
    WORD num_element;
    DWORD element_size;
    WORD last_used; // free elements
    int lock_count; // array_lock holds outstanding, over all threads
    GATE *task_gate;
    BOOL change;
    WORD crc;
    bool creator_memory; // memory given by the creator: never moved, freed or grown
    // Bytes of memory and entries of stack and status there is room for: growth reserves half
    // as much again, so a pool grown step by step is not copied at every step.
    size_t reserved_bytes;
    size_t reserved_elements;
} ARRAY;

// Room for a block that must hold need units and has room for reserved: need, or half as much
// again as reserved when that is more, but never past limit (the most the block can hold).
inline size_t growth_room(size_t reserved, size_t need, size_t limit) {
    return std::max(need, std::min(reserved + reserved / 2, limit));
}

extern ARRAY array_info[MAX_ARRAY_TYPES];

// Grow callbacks: resize returns how many elements one call covered; initialize prepares the
// grown memory (counts and sizes in the pool's own units; bytes for a byte pool).
typedef WORD (*ARRAY_RESIZE)(WORD index, BOOL is_new);
typedef void (*ARRAY_INITIALIZE)(void *memory, WORD old_count, DWORD old_size, WORD new_count,
                                 DWORD new_size);

// Empties the pool table and creates cs_array; once, before any pool exists.
void array_init();
// A new pool of num_element elements; memory filled with fill unless memptr is given (then
// used as it is and left the caller's). The handle, or 0xFFFF (fatal report) when none is free.
MEMHDL array_type_create(WORD num_element, DWORD element_size, BYTE fill, void *memptr);
// A free element, zeroed, after growing the pool's group when it is full; NULL_MEMIDX with a
// warning when none can be had.
MEMIDX _array_element_assign(MEMHDL array_type, const char *filename, int line);
// Gives an element back; FALSE with a report for an index out of range or already free.
BOOL array_element_delete(MEMHDL array_type, WORD index, const char *filename, int line);
// Takes the pool's gate and counts the hold; the memory is valid until the matching unlock.
void *_array_lock(MEMHDL array_type, const char *filename, int line);
void _array_unlock(MEMHDL array_type, const char *filename, int line);
// Takes the gate without counting a hold: for growth and changes that exclude all users.
void _array_lockw(MEMHDL array_type, const char *filename, int line);
void _array_unlockw(MEMHDL array_type, const char *filename, int line);
// array_lock, then the element's address; null (and unlocked again) when it is not in use.
void *array_lock_element(MEMHDL array_type, MEMIDX index, const char *filename, int line);
void array_unlock_element(MEMHDL array_type, const char *filename, int line);
// Walks the elements in use with the calling thread's own cursor: a handle starts at element 0
// of that pool, 0xFFFF continues; FALSE at the end.
BOOL array_scan(MEMHDL array_type, WORD *index);
// Moves *index forward to the next element in use at or after it; FALSE when none.
BOOL array_scan2(MEMHDL array_type, WORD *index);
WORD array_available(MEMHDL array_type);
// Whether the pool's element table exists, read under cs_array: a pool that grows moves it.
bool array_made(MEMHDL array_type);
WORD array_allocated(MEMHDL array_type);
WORD array_used(MEMHDL array_type); // a byte pool reports its length
WORD array_item_used(MEMHDL array_type, WORD index);
// Sorts the free stack so that the lowest free index is handed out next.
void array_stack_sort(MEMHDL array_type);
// Grows the pool to new_count elements of new_size bytes (never shrinks); FALSE when nothing
// changed. A pool made on its creator's memory never grows: FALSE with a warning.
BOOL _array_realloc(MEMHDL array_type, WORD new_count, DWORD new_size, ARRAY_RESIZE resize,
                    ARRAY_INITIALIZE initialize, const char *cfile, int line);
// Asks the memory table to grow the pool's group when the pool is full. Always TRUE.
BOOL array_size_calc(MEMHDL array_type, const char *filename, int line);
void *array_halloc(long num_element, DWORD element_size);
// Probes the heap; a failed probe is a fatal report.
void halloc_check(const char *filename, int line);
// Fatal report when the pool has more array_lock holds than count.
void check_lock_count(MEMHDL array_type, int count, const char *filename, WORD line);
void check_heap(const char *err_file, int line);
void _heapdump(BOOL verbose);

#define array_lock(a) _array_lock(a, __FILE__, __LINE__)
#define array_unlock(a) _array_unlock(a, __FILE__, __LINE__)
#define array_lockw(a) _array_lockw(a, __FILE__, __LINE__)
#define array_unlockw(a) _array_unlockw(a, __FILE__, __LINE__)
#define array_element_assign(at) _array_element_assign(at, __FILE__, __LINE__)
#define array_element_delete(at, n) array_element_delete(at, n, __FILE__, __LINE__)
#define array_lock_element(a, n) array_lock_element(a, n, __FILE__, __LINE__)
#define array_unlock_element(a) array_unlock_element(a, __FILE__, __LINE__)
#define array_realloc(t, nc, ns, rs, init) _array_realloc(t, nc, ns, rs, init, __FILE__, __LINE__)
