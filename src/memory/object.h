// The object store: types of fixed-size objects in growable slot arrays, each object with an
// optional fixed-size name kept in a sorted index for binary search, a creation-order list,
// and data access under the instance's read-write semaphore. One template, instantiated once
// per store (named objects here, name indexes and status devices elsewhere); this header also
// declares the named-object instance (`object_` operations, type handles 0x2000 | n).
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "exec/report.h"
#include "exec/rws.h"
#include "log/logger.h"
#include "memory/array.h"
#include "port/locklevel.h"
#include "port/win32.h"
#include "util/strings.h"

typedef WORD OBTHDL;
typedef WORD OBJIDX;
typedef DWORD OBJ_OPTION;

constexpr int OBJECT_CLASS_BITS = 3;
constexpr WORD OBTMSK = 0x1FFF;
constexpr DWORD MAX_OBJECT_TYPE = 8192;
constexpr OBTHDL NULL_OBTHDL = 0xFFFF;
constexpr OBJIDX NULL_OBJIDX = 0xFFFF;
constexpr WORD OBJECT_TYPE_ALLOCATION_BLOCK = 16;

constexpr OBJ_OPTION ONT_NAME_MASK = 3;
constexpr OBJ_OPTION ONT_BIN = 0;
constexpr OBJ_OPTION ONT_STRINGZ = 1;
constexpr OBJ_OPTION ONT_STRINGD = 2;
constexpr OBJ_OPTION ONT_NONE = 3;
constexpr OBJ_OPTION OOPT_LOCK = 16;
constexpr OBJ_OPTION OOPT_STRING_OBJECT = 32;
constexpr OBJ_OPTION OOPT_MASK = 48;

struct OBJQLINK {
    WORD next;
    WORD prev;
};

// The control record of one type. The arrays are absent (null) while the type number is free.
struct MEM_OBJECT {
    BYTE *name_space;   // allocated x name_size bytes
    BYTE *object_space; // allocated x object_size bytes
    WORD *index_stack;  // free slots from position used up
    WORD *index_lookup; // the first used entries: slots in use, in ascending name order
    BYTE *index_usage;  // one bit per slot, set while in use
    WORD object_size;
    WORD max_object; // 0xFFFF: no maximum
    WORD block_size;
    WORD name_size; // the name-field size every slot reserves
    WORD allocated;
    WORD used;
    WORD capacity; // slots the arrays have room for; at least allocated
    OBJ_OPTION object_option;
    OBJQLINK *object_queue; // creation-order links, one per slot
    WORD start;             // first and last of the creation-order list, 0xFFFF when empty
    WORD end;
    // The type's own semaphore with OOPT_LOCK, on the heap so that its address survives a
    // growth of the type table.
    RW_SEMAPHORE *object_rws;
};

// What an instance may change. An instance's config derives from this and adds
//   static constexpr WORD klass;          the class in the top three handle bits
//   static constexpr const char *prefix;  the operation prefix that reports name ("object")
//   static CRITICAL_SECTION *cs();        the critical section that guards the instance
// and may hide the hooks below.
struct object_store_config_base {
    // Called inside the critical section around the whole of a type creation.
    static void type_create_begin() {}
    static void type_create_end() {}
    // Prepares a type's own semaphore (OOPT_LOCK) and takes it down again at deletion.
    static void type_lock_init(RW_SEMAPHORE *rws, WORD number, BYTE level) {
        rws_init2(rws, "object_lock-", number, level);
    }
    static void type_lock_uninit(RW_SEMAPHORE *rws, WORD) { rws_uninit(rws); }
};

// How a find behaves when its type number lies beyond the type table.
enum class object_find_kind { fatal, find3, find2 };

template <class C> struct object_store_t {
    static constexpr OBTHDL class_bits = static_cast<OBTHDL>(C::klass << 13);

    MEM_OBJECT *control = nullptr; // the type table, type_allocated entries
    WORD *handle_list = nullptr;   // free type numbers from position type_used up
    WORD type_used = 0;
    WORD type_allocated = 0;
    RW_SEMAPHORE rws{}; // the instance's semaphore of data access

    // ---- small helpers ----

    struct opname {
        char text[48];
    };
    static opname op(const char *suffix, bool underscore = false) {
        opname n;
        snprintf(n.text, sizeof n.text, "%s%s%s", underscore ? "_" : "", C::prefix, suffix);
        return n;
    }
    static void fatal(const char *comment, const char *file = __FILE__, int line = __LINE__) {
        _report_error(ERR_FATAL, comment, file, line, FALSE, FALSE);
    }
    struct cs_hold {
        cs_hold() { EnterCriticalSection(C::cs()); }
        ~cs_hold() { LeaveCriticalSection(C::cs()); }
        cs_hold(const cs_hold &) = delete;
        cs_hold &operator=(const cs_hold &) = delete;
    };

    static OBJ_OPTION kind(const MEM_OBJECT *t) { return t->object_option & ONT_NAME_MASK; }
    static bool has_names(const MEM_OBJECT *t) { return t->name_size != 0; }
    static BYTE *name_at(const MEM_OBJECT *t, WORD slot) {
        return t->name_space + static_cast<size_t>(slot) * t->name_size;
    }
    static BYTE *data_at(const MEM_OBJECT *t, WORD slot) {
        return t->object_space + static_cast<size_t>(slot) * t->object_size;
    }
    // A usage byte holds eight slots: record locks test one slot's bit without the critical
    // section while another slot of the byte is made or deleted, so the byte is atomic.
    static std::atomic_ref<BYTE> usage_byte(const MEM_OBJECT *t, WORD slot) {
        return std::atomic_ref<BYTE>(t->index_usage[slot >> 3]);
    }
    static bool in_use(const MEM_OBJECT *t, WORD slot) {
        return slot < t->allocated && ((usage_byte(t, slot).load() >> (slot & 7)) & 1);
    }
    static void set_usage(MEM_OBJECT *t, WORD slot, bool on) {
        BYTE bit = static_cast<BYTE>(1u << (slot & 7));
        if (on)
            usage_byte(t, slot).fetch_or(bit);
        else
            usage_byte(t, slot).fetch_and(static_cast<BYTE>(~bit));
    }

    // The type of handle h, or null after a fatal report: a handle of another class (empty
    // comment), a number beyond the table (the operation's name), a deleted type (empty).
    // Callers hold the critical section: the table may move when a type is created.
    MEM_OBJECT *type_of(OBTHDL h, const char *suffix, const char *file = __FILE__,
                        int line = __LINE__, bool underscore = false) {
        if ((h >> 13) != C::klass) {
            fatal("", file, line);
            return nullptr;
        }
        WORD n = h & OBTMSK;
        if (n >= type_allocated) {
            fatal(op(suffix, underscore).text, file, line);
            return nullptr;
        }
        MEM_OBJECT *t = &control[n];
        if (!t->index_stack) {
            fatal("", file, line);
            return nullptr;
        }
        return t;
    }

    // ---- names ----

    // Characters of a text name before its end, at most limit (limit means "too long").
    static size_t text_length(const MEM_OBJECT *t, const char *name, size_t limit) {
        if (kind(t) == ONT_STRINGD)
            return strlen_d(name, STREOT, limit);
        return strnlen(name, limit);
    }
    static bool name_empty(const MEM_OBJECT *t, const char *name) {
        return kind(t) == ONT_STRINGD ? static_cast<BYTE>(name[0]) == STREOT : name[0] == 0;
    }
    // Compares a key with the stored name of slot. A binary key is key_length bytes; a delimited
    // key ends at its delimiter or at the end of its buffer, key_length + 1 bytes, whichever
    // comes first, so a key without its end byte is never read past its buffer.
    static int compare(const MEM_OBJECT *t, const void *key, WORD key_length, WORD slot) {
        const BYTE *stored = name_at(t, slot);
        switch (kind(t)) {
        case ONT_BIN: {
            size_t n = t->name_size - 1u;
            return memcmp(key, stored, key_length < n ? key_length : n);
        }
        case ONT_STRINGD:
            return strcmp_d(static_cast<const char *>(key), reinterpret_cast<const char *>(stored),
                            STREOT, static_cast<size_t>(key_length) + 1, t->name_size);
        default:
            return strcmp(static_cast<const char *>(key), reinterpret_cast<const char *>(stored));
        }
    }
    static int compare_slots(const MEM_OBJECT *t, WORD a, WORD b) {
        return compare(t, name_at(t, a), static_cast<WORD>(t->name_size - 1), b);
    }
    // The binary search of every lookup by name; its probing order decides which of several
    // prefix matches a shorter binary key finds.
    static WORD bsearch(const MEM_OBJECT *t, const void *key, WORD key_length) {
        WORD base = 0;
        DWORD count = t->used;
        while (count >= 2) {
            DWORD half = (count - 1) / 2;
            WORD slot = t->index_lookup[base + half];
            int c = compare(t, key, key_length, slot);
            if (c == 0)
                return slot;
            if (c < 0) {
                count = half;
            } else {
                base = static_cast<WORD>(base + half + 1);
                count = count / 2;
            }
        }
        if (count == 1 && compare(t, key, key_length, t->index_lookup[base]) == 0)
            return t->index_lookup[base];
        return NULL_OBJIDX;
    }
    // Puts slot into the sorted name index at the place its name belongs (after equal names).
    static void lookup_insert(MEM_OBJECT *t, WORD slot) {
        WORD lo = 0, hi = t->used;
        if (has_names(t)) {
            while (lo < hi) {
                WORD mid = static_cast<WORD>(lo + (hi - lo) / 2);
                if (compare_slots(t, slot, t->index_lookup[mid]) < 0)
                    hi = mid;
                else
                    lo = static_cast<WORD>(mid + 1);
            }
        } else {
            lo = t->used;
        }
        memmove(&t->index_lookup[lo + 1], &t->index_lookup[lo],
                sizeof(WORD) * static_cast<size_t>(t->used - lo));
        t->index_lookup[lo] = slot;
    }
    // Removes slot from the first count entries of the name index, closing the gap.
    static void lookup_remove(MEM_OBJECT *t, WORD slot, WORD count) {
        for (WORD i = 0; i < count; i++) {
            if (t->index_lookup[i] == slot) {
                memmove(&t->index_lookup[i], &t->index_lookup[i + 1],
                        sizeof(WORD) * static_cast<size_t>(count - i - 1));
                return;
            }
        }
    }
    // Checks a name for creation or renaming: an over-long name is refused (never cut into a
    // different name); an empty one is reported and allowed.
    static bool name_acceptable(const MEM_OBJECT *t, const char *name) {
        if (kind(t) == ONT_BIN)
            return true;
        if (text_length(t, name, t->name_size) >= t->name_size) {
            report_error(ERR_WARNING, "Object name too long");
            return false;
        }
        // An empty name comes of outside input (a record's empty field): said, not a fault here.
        if (name_empty(t, name))
            report_error(ERR_WARNING, "Object namestring is null");
        return true;
    }
    static void name_store(MEM_OBJECT *t, WORD slot, const char *name) {
        BYTE *field = name_at(t, slot);
        memset(field, 0, t->name_size);
        switch (kind(t)) {
        case ONT_BIN:
            memcpy(field, name, t->name_size - 1u);
            break;
        case ONT_STRINGD: {
            size_t n = text_length(t, name, t->name_size - 1u);
            memcpy(field, name, n);
            field[n] = STREOT;
            break;
        }
        default:
            memcpy(field, name, text_length(t, name, t->name_size - 1u));
            break;
        }
    }
    static void name_clear(MEM_OBJECT *t, WORD slot) {
        BYTE *field = name_at(t, slot);
        memset(field, 0, t->name_size);
        if (kind(t) == ONT_STRINGD)
            field[0] = STREOT;
    }

    // ---- data ----

    // Text data: at most object size - 1 characters, then zero bytes to the end.
    static void text_pad(BYTE *dst, const BYTE *src, WORD size) {
        if (size == 0)
            return;
        size_t n = strnlen(reinterpret_cast<const char *>(src), size - 1u);
        memmove(dst, src, n);
        memset(dst + n, 0, size - n);
    }
    static void data_set(MEM_OBJECT *t, WORD slot, const void *ptr) {
        BYTE *d = data_at(t, slot);
        if (!ptr)
            memset(d, 0, t->object_size);
        else if (t->object_option & OOPT_STRING_OBJECT)
            text_pad(d, static_cast<const BYTE *>(ptr), t->object_size);
        else
            memmove(d, ptr, t->object_size);
    }
    static void data_get(const MEM_OBJECT *t, WORD slot, void *ptr) {
        const BYTE *d = data_at(t, slot);
        if (t->object_option & OOPT_STRING_OBJECT)
            text_pad(static_cast<BYTE *>(ptr), d, t->object_size);
        else
            memmove(ptr, d, t->object_size);
    }

    // ---- storage of one type ----

    template <class T> static bool resize(T *&array, size_t old_count, size_t new_count) {
        size_t bytes = sizeof(T) * (new_count ? new_count : 1);
        T *p = static_cast<T *>(realloc(array, bytes));
        if (!p)
            return false;
        memset(p + old_count, 0, sizeof(T) * (new_count - old_count));
        array = p;
        return true;
    }
    // Gives every array of t room for new_count slots; the new slots are free, in ascending
    // order on the free stack. FALSE when the heap refuses. The arrays themselves grow by half
    // again at least, so a type filled block by block to tens of thousands of slots is not
    // copied once per block; the slots past allocated stay zeroed and out of use.
    static bool storage_grow(MEM_OBJECT *t, WORD new_count) {
        WORD old = t->allocated;
        if (new_count > t->capacity) {
            size_t room = growth_room(t->capacity, new_count, t->max_object);
            size_t have = t->capacity;
            bool ok = (!has_names(t) ||
                       resize(t->name_space, have * t->name_size, room * t->name_size)) &&
                      (t->object_size == 0 ||
                       resize(t->object_space, have * t->object_size, room * t->object_size)) &&
                      resize(t->index_stack, have, room) && resize(t->index_lookup, have, room) &&
                      resize(t->index_usage, (have + 7u) / 8, (room + 7u) / 8) &&
                      resize(t->object_queue, have, room);
            if (!ok)
                return false;
            t->capacity = static_cast<WORD>(room);
        }
        for (WORD i = old; i < new_count; i++) {
            t->index_stack[i] = i;
            t->index_lookup[i] = i;
            t->object_queue[i] = OBJQLINK{0xFFFF, 0xFFFF};
            if (has_names(t) && kind(t) == ONT_STRINGD)
                name_at(t, i)[0] = STREOT;
        }
        t->allocated = new_count;
        return true;
    }
    static void storage_free(MEM_OBJECT *t) {
        free(t->name_space);
        free(t->object_space);
        free(t->index_stack);
        free(t->index_lookup);
        free(t->index_usage);
        free(t->object_queue);
        t->name_space = t->object_space = t->index_usage = nullptr;
        t->index_stack = t->index_lookup = nullptr;
        t->object_queue = nullptr;
        t->capacity = 0;
    }

    // ---- start-up ----

    void rws_setup(const char *name) { rws_init(&rws, name, RLL_RWS_OBJECT); }

    // ---- types ----

    OBTHDL type_create(WORD block_size, WORD object_size, WORD max_object, WORD name_size,
                       OBJ_OPTION option, BYTE lock_level) {
        cs_hold hold;
        C::type_create_begin();
        OBTHDL result =
            type_create_locked(block_size, object_size, max_object, name_size, option, lock_level);
        C::type_create_end();
        return result;
    }
    OBTHDL type_create_locked(WORD block_size, WORD object_size, WORD max_object, WORD name_size,
                              OBJ_OPTION option, BYTE lock_level) {
        if (type_used == type_allocated) {
            if (type_allocated >= MAX_OBJECT_TYPE) {
                fatal("");
                return NULL_OBTHDL;
            }
            WORD grown = static_cast<WORD>(type_allocated + OBJECT_TYPE_ALLOCATION_BLOCK);
            if (!resize(control, type_allocated, grown) ||
                !resize(handle_list, type_allocated, grown)) {
                fatal(op("_type_create", true).text);
                return NULL_OBTHDL;
            }
            for (WORD i = type_allocated; i < grown; i++)
                handle_list[i] = i;
            type_allocated = grown;
        }
        OBJ_OPTION k = option & ONT_NAME_MASK;
        WORD field = 0;
        if (k == ONT_BIN) {
            if (name_size >= 0xFFFF) {
                fatal(op("_type_create", true).text);
                return NULL_OBTHDL;
            }
            field = static_cast<WORD>(name_size + 1);
        } else if (k == ONT_STRINGZ) {
            if (name_size == 0xFFFF) {
                fatal(op("_type_create", true).text);
                return NULL_OBTHDL;
            }
            field = name_size;
        } else if (k == ONT_STRINGD) {
            field = name_size;
        }
        WORD number = handle_list[type_used];
        MEM_OBJECT *t = &control[number];
        *t = MEM_OBJECT{};
        t->object_option = option;
        t->object_size = object_size;
        t->block_size = block_size;
        t->max_object = max_object;
        t->name_size = field;
        t->start = t->end = 0xFFFF;
        if (!storage_grow(t, block_size) || !t->index_stack) {
            storage_free(t);
            fatal(op("_type_create", true).text);
            return NULL_OBTHDL;
        }
        if (option & OOPT_LOCK) {
            t->object_rws = static_cast<RW_SEMAPHORE *>(calloc(1, sizeof(RW_SEMAPHORE)));
            if (!t->object_rws) {
                storage_free(t);
                fatal(op("_type_create", true).text);
                return NULL_OBTHDL;
            }
            C::type_lock_init(t->object_rws, number, lock_level);
        }
        type_used++;
        return static_cast<OBTHDL>(class_bits | number);
    }

    void type_delete(OBTHDL h) {
        cs_hold hold;
        if (type_used == 0) {
            // The table holds no type: whatever called is confused. Leave a mark in the debug
            // file (appended, so the history before it stays) and stop.
            dbfile_printf("\n%s_type_delete with no type in use (handle 0x%04x) ", C::prefix, h);
            fatal(op("_type_delete3").text);
            return;
        }
        MEM_OBJECT *t = type_of(h, "_type_delete");
        if (!t)
            return;
        storage_free(t);
        if (t->object_rws) {
            C::type_lock_uninit(t->object_rws, h & OBTMSK);
            free(t->object_rws);
            t->object_rws = nullptr;
        }
        // Keep the number list a permutation: the freed number goes to the top of the free
        // part, so it is the next one handed out.
        WORD number = h & OBTMSK;
        for (WORD i = 0; i < type_used; i++) {
            if (handle_list[i] == number) {
                handle_list[i] = handle_list[type_used - 1];
                break;
            }
        }
        handle_list[--type_used] = number;
    }
    void type_clear(OBTHDL h) {
        for (;;) {
            cs_hold hold;
            MEM_OBJECT *t = type_of(h, "_type_clear");
            if (!t || t->start == 0xFFFF)
                return;
            delete_by_index(h, t->start);
        }
    }
    void type_delete2(OBTHDL h) {
        type_clear(h);
        type_delete(h);
    }
    BOOL type_valid(OBTHDL h, WORD block_size, WORD object_size, WORD name_size,
                    OBJ_OPTION option) {
        cs_hold hold;
        MEM_OBJECT *t = type_of(h, "_type_valid");
        if (!t)
            return FALSE;
        WORD field =
            (option & ONT_NAME_MASK) == ONT_BIN ? static_cast<WORD>(name_size + 1) : name_size;
        return t->block_size == block_size && t->object_size == object_size &&
               t->name_size == field && kind(t) == (option & ONT_NAME_MASK);
    }

    // ---- objects ----

    // Finds the object of that name or makes it; NULL_OBJIDX when the type is full or the
    // name too long. A new object's name is set and its data zeroed.
    OBJIDX create_ext(OBTHDL h, const char *name, WORD *newobj) {
        return create_at(h, name, NULL_OBJIDX, newobj);
    }
    // As create_ext; a new object takes slot want when that slot is free (growing the type up
    // to it), else the next free slot. Read-back of object files uses it so that a record
    // lands in the slot of its position.
    OBJIDX create_at(OBTHDL h, const char *name, WORD want, WORD *newobj) {
        if (newobj)
            *newobj = 0;
        cs_hold hold;
        MEM_OBJECT *t = type_of(h, "_create_ext");
        if (!t)
            return NULL_OBJIDX;
        if (!name)
            name = "";
        if (has_names(t)) {
            if (!name_acceptable(t, name))
                return NULL_OBJIDX;
            WORD found = bsearch(t, name, static_cast<WORD>(t->name_size - 1));
            if (found != NULL_OBJIDX)
                return found;
        }
        while (t->used == t->allocated || (want != NULL_OBJIDX && want >= t->allocated)) {
            DWORD grown = static_cast<DWORD>(t->allocated) + t->block_size;
            if (t->block_size == 0 || grown > t->max_object || grown > 0xFFFF) {
                if (t->used < t->allocated)
                    break; // the wanted slot lies beyond the maximum: take any free one
                // A full type is a capacity that outside input reaches: a warning, and the
                // caller refuses what it was making.
                report_error(ERR_WARNING, "too many objects defined for object type");
                return NULL_OBJIDX;
            }
            if (!storage_grow(t, static_cast<WORD>(grown))) {
                fatal(op("_create_ext").text);
                return NULL_OBJIDX;
            }
        }
        if (want != NULL_OBJIDX && want < t->allocated && !in_use(t, want)) {
            for (WORD i = t->used; i < t->allocated; i++) {
                if (t->index_stack[i] == want) {
                    t->index_stack[i] = t->index_stack[t->used];
                    t->index_stack[t->used] = want;
                    break;
                }
            }
        }
        WORD slot = t->index_stack[t->used];
        if (has_names(t))
            name_store(t, slot, name);
        if (t->object_size)
            memset(data_at(t, slot), 0, t->object_size);
        lookup_insert(t, slot);
        t->used++;
        set_usage(t, slot, true);
        t->object_queue[slot] = OBJQLINK{0xFFFF, t->end};
        if (t->end != 0xFFFF)
            t->object_queue[t->end].next = slot;
        else
            t->start = slot;
        t->end = slot;
        if (newobj)
            *newobj = 1;
        return slot;
    }
    // Find or create; ptr null zeroes the data, a new object or write non-zero sets it from
    // ptr, otherwise the data is copied out to ptr.
    OBJIDX create4(OBTHDL h, const char *name, void *ptr, BOOL write, WORD *newobj,
                   int line = __LINE__) {
        WORD created = 0;
        OBJIDX slot = create_ext(h, name, &created);
        if (newobj)
            *newobj = created;
        if (slot == NULL_OBJIDX)
            return NULL_OBJIDX;
        cs_hold hold;
        MEM_OBJECT *t = type_of(h, "_create4");
        if (!t)
            return NULL_OBJIDX;
        if (!in_use(t, slot)) {
            dbfile_printf("\nobject_create2(%d): objidx=%d ", line, slot);
            fatal(op("_create4").text);
            return NULL_OBJIDX;
        }
        if (t->object_size) {
            if (!ptr || created || write)
                data_set(t, slot, ptr);
            else
                data_get(t, slot, ptr);
        }
        return slot;
    }
    // Find or create; a given value is stored as text, whether the object is new or not.
    OBJIDX create5(OBTHDL h, const char *name, const char *value, WORD *newobj,
                   int line = __LINE__) {
        WORD created = 0;
        OBJIDX slot = create_ext(h, name, &created);
        if (newobj)
            *newobj = created;
        if (slot == NULL_OBJIDX)
            return NULL_OBJIDX;
        cs_hold hold;
        MEM_OBJECT *t = type_of(h, "_create5");
        if (!t)
            return NULL_OBJIDX;
        if (!in_use(t, slot)) {
            dbfile_printf("\nobject_create5(%d): objidx=%d ", line, slot);
            fatal(op("_create5").text);
            return NULL_OBJIDX;
        }
        if (value && t->object_size)
            text_pad(data_at(t, slot), reinterpret_cast<const BYTE *>(value), t->object_size);
        return slot;
    }

    void delete_by_index(OBTHDL h, OBJIDX slot) {
        cs_hold hold;
        MEM_OBJECT *t = type_of(h, "_delete_by_index");
        if (!t)
            return;
        if (t->used == 0) {
            fatal(op("_delete_by_index").text);
            return;
        }
        if (!in_use(t, slot)) {
            report_error(ERR_SOFTWARE, "object not in use");
            return;
        }
        lookup_remove(t, slot, t->used);
        t->used--;
        t->index_stack[t->used] = slot;
        if (has_names(t))
            name_clear(t, slot);
        set_usage(t, slot, false);
        OBJQLINK link = t->object_queue[slot];
        if (link.prev != 0xFFFF)
            t->object_queue[link.prev].next = link.next;
        else
            t->start = link.next;
        if (link.next != 0xFFFF)
            t->object_queue[link.next].prev = link.prev;
        else
            t->end = link.prev;
        t->object_queue[slot] = OBJQLINK{0xFFFF, 0xFFFF};
    }
    BOOL delete_by_name(OBTHDL h, const char *name) {
        cs_hold hold;
        MEM_OBJECT *t = type_of(h, "_delete_by_name");
        if (!t)
            return FALSE;
        if (!has_names(t)) {
            fatal(op("_bsearch2").text);
            return FALSE;
        }
        WORD slot = bsearch(t, name ? name : "", static_cast<WORD>(t->name_size - 1));
        if (slot == NULL_OBJIDX)
            return FALSE;
        delete_by_index(h, slot);
        return TRUE;
    }
    // Gives the object a new name; FALSE (nothing changed) for a slot not in use or a name
    // that does not fit.
    BOOL rename(OBTHDL h, OBJIDX slot, const char *name) {
        cs_hold hold;
        MEM_OBJECT *t = type_of(h, "_rename");
        if (!t)
            return FALSE;
        if (!has_names(t) || slot >= t->allocated) {
            fatal(op("_rename").text);
            return FALSE;
        }
        if (!name)
            name = "";
        if (!in_use(t, slot)) {
            report_error(ERR_SOFTWARE, "object not in use");
            return FALSE;
        }
        if (!name_acceptable(t, name))
            return FALSE;
        lookup_remove(t, slot, t->used);
        name_store(t, slot, name);
        t->used--;
        lookup_insert(t, slot);
        t->used++;
        return TRUE;
    }

    // The finds. key_length 0xFFFF means the whole key; buffer_length 0xFFFF leaves the
    // caller's buffer unchecked.
    OBJIDX find(OBTHDL h, const void *name, WORD key_length, void *ptr, WORD buffer_length,
                object_find_kind how, const char *file, int line) {
        cs_hold hold;
        if ((h >> 13) != C::klass) {
            fatal("", file, line);
            return NULL_OBJIDX;
        }
        WORD n = h & OBTMSK;
        if (n >= type_allocated && how != object_find_kind::fatal) {
            bool two = how == object_find_kind::find2;
            _report_error(ERR_SOFTWARE, two ? "Null object type (2)" : "Null object type (1)", file,
                          line, FALSE, FALSE);
            dbg_printf("%s error allocd=%d type=0x%x objname=%.10s ptr=%08lx ",
                       two ? "object_find2" : "object_find3", type_allocated, n,
                       name ? static_cast<const char *>(name) : "",
                       static_cast<unsigned long>(reinterpret_cast<uintptr_t>(ptr)));
            return NULL_OBJIDX;
        }
        MEM_OBJECT *t = type_of(h, "_find", file, line, true);
        if (!t)
            return NULL_OBJIDX;
        if (!has_names(t)) {
            fatal(op("_bsearch2").text);
            return NULL_OBJIDX;
        }
        if (key_length == 0xFFFF)
            key_length = static_cast<WORD>(t->name_size - 1);
        if (key_length > t->name_size) {
            fatal(op("_find4", true).text, file, line);
            return NULL_OBJIDX;
        }
        WORD slot = bsearch(t, name ? name : "", key_length);
        if (slot == NULL_OBJIDX)
            return NULL_OBJIDX;
        if (!in_use(t, slot)) {
            fatal(op("_find4", true).text);
            return NULL_OBJIDX;
        }
        if (ptr && t->object_size) {
            if (buffer_length != 0xFFFF && buffer_length < t->object_size) {
                fatal(op("_find4", true).text, file, line);
                return NULL_OBJIDX;
            }
            data_get(t, slot, ptr);
        }
        return slot;
    }

    // ---- names and state ----

    // Copies the slot's name into name (buffer_length bytes); the count copied.
    WORD name_get(OBTHDL h, OBJIDX slot, void *name, WORD buffer_length) {
        cs_hold hold;
        if ((h >> 13) == C::klass && (h & OBTMSK) >= type_allocated) {
            report_error(ERR_SOFTWARE, "Null object type (3) ");
            dbg_printf("error allocd=%d type=0x%x objname=%.10s ", type_allocated, h & OBTMSK, "");
            return 0;
        }
        MEM_OBJECT *t = type_of(h, "_name_get");
        if (!t)
            return 0;
        if (!has_names(t) || slot >= t->allocated) {
            fatal(op("_name_get").text);
            return 0;
        }
        if (!name || buffer_length == 0) {
            report_error(ERR_SOFTWARE, "Name buffer too short");
            return 0;
        }
        const BYTE *field = name_at(t, slot);
        BYTE *dst = static_cast<BYTE *>(name);
        if (kind(t) == ONT_BIN) {
            WORD n = static_cast<WORD>(t->name_size - 1);
            if (buffer_length < n)
                report_error(ERR_SOFTWARE, "Name buffer too short");
            WORD count = buffer_length < n ? buffer_length : n;
            memcpy(dst, field, count);
            return count;
        }
        if (buffer_length < t->name_size)
            report_error(ERR_SOFTWARE, "Name buffer too short");
        size_t limit = (buffer_length < t->name_size ? buffer_length : t->name_size) - 1u;
        const char *text = reinterpret_cast<const char *>(field);
        size_t count = text_length(t, text, limit);
        memcpy(dst, field, count);
        dst[count] = kind(t) == ONT_STRINGD ? STREOT : 0;
        return static_cast<WORD>(count);
    }
    // The stored name field of a slot in use, else null; also through *name when given.
    char *name_get2(OBTHDL h, OBJIDX slot, char **name) {
        cs_hold hold;
        if ((h >> 13) == C::klass && (h & OBTMSK) >= type_allocated) {
            report_error(ERR_SOFTWARE, "Null object type (4) ");
            dbg_printf("error allocd=%d type=0x%x objname=%.10s ", type_allocated, h & OBTMSK, "");
            if (name)
                *name = nullptr;
            return nullptr;
        }
        MEM_OBJECT *t = type_of(h, "_name_get2");
        if (!t)
            return nullptr;
        if (!has_names(t) || slot >= t->allocated) {
            fatal(op("_name_get2").text);
            return nullptr;
        }
        char *p = in_use(t, slot) ? reinterpret_cast<char *>(name_at(t, slot)) : nullptr;
        if (name)
            *name = p;
        return p;
    }
    BOOL valid(OBTHDL h, OBJIDX slot) {
        if (slot == NULL_OBJIDX)
            return FALSE;
        cs_hold hold;
        MEM_OBJECT *t = type_of(h, "_valid");
        return t && in_use(t, slot);
    }
    WORD count(OBTHDL h) {
        cs_hold hold;
        MEM_OBJECT *t = type_of(h, "_count");
        return t ? t->used : 0;
    }
    // The objects the type holds at most: what it has room for now and the blocks it may
    // still grow by within its maximum.
    WORD max_count(OBTHDL h) {
        cs_hold hold;
        MEM_OBJECT *t = type_of(h, "_max_count");
        if (!t)
            return 0;
        DWORD limit = t->max_object < 0xFFFF ? t->max_object : 0xFFFF;
        DWORD held = t->allocated;
        if (t->block_size != 0 && held < limit)
            held += (limit - held) / t->block_size * t->block_size;
        return static_cast<WORD>(held);
    }

    // ---- walks ----

    // Creation order; forward false walks from the last object backwards.
    BOOL walk(OBTHDL h, OBJIDX *index, void *ptr, void *name, WORD name_length, bool forward,
              const char *suffix) {
        cs_hold hold;
        MEM_OBJECT *t = type_of(h, suffix);
        if (!t || !index)
            return FALSE;
        WORD first = forward ? t->start : t->end;
        if (first == 0xFFFF)
            return FALSE;
        WORD slot;
        if (*index == NULL_OBJIDX) {
            slot = first;
        } else {
            if (*index >= t->allocated) {
                fatal(op(suffix).text);
                return FALSE;
            }
            slot = forward ? t->object_queue[*index].next : t->object_queue[*index].prev;
            if (slot == 0xFFFF) {
                *index = NULL_OBJIDX;
                return FALSE;
            }
        }
        *index = slot;
        if (ptr && t->object_size)
            memcpy(ptr, data_at(t, slot), t->object_size);
        if (name && has_names(t))
            memcpy(name, name_at(t, slot), name_length < t->name_size ? name_length : t->name_size);
        return TRUE;
    }
    BOOL next3(OBTHDL h, OBJIDX *index, void *ptr, void *name, WORD name_length) {
        return walk(h, index, ptr, name, name_length, true, "_next3");
    }
    BOOL prev3(OBTHDL h, OBJIDX *index, void *ptr, void *name, WORD name_length) {
        return walk(h, index, ptr, name, name_length, false, "_prev3");
    }
    // Round robin: the first object again after the last (or after a deleted one).
    BOOL next1(OBTHDL h, OBJIDX *index, void *ptr) {
        cs_hold hold;
        MEM_OBJECT *t = type_of(h, "_next1");
        if (!t || !index || t->start == 0xFFFF)
            return FALSE;
        WORD slot = t->start;
        if (*index != NULL_OBJIDX && *index < t->allocated &&
            t->object_queue[*index].next != 0xFFFF)
            slot = t->object_queue[*index].next;
        *index = slot;
        if (ptr && t->object_size)
            memcpy(ptr, data_at(t, slot), t->object_size);
        return TRUE;
    }
    // Slot order: the first slot in use at or after *index.
    BOOL scan4(OBTHDL h, OBJIDX *index, void *ptr, void *name, WORD name_length,
               const char *suffix = "_scan4") {
        cs_hold hold;
        MEM_OBJECT *t = type_of(h, suffix);
        if (!t || !index)
            return FALSE;
        WORD slot = *index;
        while (slot < t->allocated && !in_use(t, slot))
            slot++;
        if (t->used == 0 || slot >= t->allocated) {
            *index = NULL_OBJIDX;
            return FALSE;
        }
        *index = slot;
        if (ptr && t->object_size)
            memcpy(ptr, data_at(t, slot), t->object_size);
        if (name && has_names(t))
            name_get(h, slot, name, name_length);
        return TRUE;
    }
    BOOL scan3(OBTHDL h, OBJIDX *index) { return scan4(h, index, nullptr, nullptr, 0, "_scan3"); }
    BOOL sorted_next(OBTHDL h, WORD position, OBJIDX *index) {
        cs_hold hold;
        MEM_OBJECT *t = type_of(h, "_sorted_next");
        if (!t || !index)
            return FALSE;
        if (position >= t->used) {
            *index = NULL_OBJIDX;
            return FALSE;
        }
        *index = t->index_lookup[position];
        return TRUE;
    }
    BOOL get_by_index(OBTHDL h, OBJIDX slot, void *ptr) {
        cs_hold hold;
        MEM_OBJECT *t = type_of(h, "_get_by_index");
        if (!t)
            return FALSE;
        if (slot >= t->allocated) {
            fatal(op("_get_by_index").text);
            return FALSE;
        }
        if (ptr && t->object_size)
            memcpy(ptr, data_at(t, slot), t->object_size);
        return TRUE;
    }

    // ---- data access under the instance semaphore ----

    void *read(OBTHDL h, OBJIDX slot, void *ptr, WORD length, BOOL rmw, const char *file,
               int line) {
        _rws_lockw(&rws, file, line);
        void *result = nullptr;
        {
            cs_hold hold;
            MEM_OBJECT *t = type_of(h, "_read", file, line);
            if (!t) {
            } else if (slot >= t->allocated || (length != 0 && length > t->object_size) ||
                       !in_use(t, slot) || !has_names(t)) {
                fatal(op("_read").text, file, line);
            } else if (t->object_size && ptr) {
                memcpy(ptr, data_at(t, slot), t->object_size);
                result = data_at(t, slot);
            }
        }
        if (!rmw)
            _rws_unlockw(&rws, file, line);
        return result;
    }
    void write(OBTHDL h, OBJIDX slot, const void *ptr, WORD length, BOOL rmw, const char *file,
               int line) {
        if (!rmw)
            _rws_lockw(&rws, file, line);
        {
            cs_hold hold;
            MEM_OBJECT *t = type_of(h, "_write", file, line);
            if (!t) {
            } else if (length != 0 && length > t->object_size) {
                dbfile_printf("\nobject_write(%d): objidx=%d length=%d,%d ", line, slot, length,
                              t->object_size);
                fatal(op("_write").text, file, line);
            } else if (!in_use(t, slot)) {
                dbfile_printf("\nobject_write(%d): objidx=%d ", line, slot);
                fatal(op("_write").text, file, line);
            } else if (!has_names(t)) {
                dbfile_printf("\nobject_write(%d): objidx=%d (name size zero) ", line, slot);
                fatal(op("_write").text, file, line);
            } else if (t->object_size && ptr) {
                memmove(data_at(t, slot), ptr, t->object_size);
            }
        }
        _rws_unlockw(&rws, file, line);
    }
    // Takes the semaphore and gives the slot's data (the whole array for NULL_OBJIDX).
    void *lock(OBTHDL h, OBJIDX slot) {
        if ((h >> 13) != C::klass) {
            fatal("");
            return nullptr;
        }
        rws_lockw(&rws);
        cs_hold hold;
        MEM_OBJECT *t = type_of(h, "_lock");
        if (!t)
            return nullptr;
        if (slot != NULL_OBJIDX && !in_use(t, slot)) {
            fatal(op("_lock").text);
            return nullptr;
        }
        if (!t->object_size)
            return nullptr;
        return slot == NULL_OBJIDX ? t->object_space : data_at(t, slot);
    }
    void unlock(OBTHDL h) {
        {
            cs_hold hold;
            if (!type_of(h, "_unlock"))
                return;
        }
        rws_unlockw(&rws);
    }
    void *memory_ptr(OBTHDL h, OBJIDX slot) {
        if ((h >> 13) != C::klass) {
            fatal("");
            return nullptr;
        }
        WORD n = h & OBTMSK;
        if (n >= type_allocated || !control[n].index_stack) {
            fatal(op("_memory_ptr").text);
            return nullptr;
        }
        MEM_OBJECT *t = &control[n];
        if (!in_use(t, slot)) {
            fatal(op("_memory_ptr").text);
            return nullptr;
        }
        return t->object_size ? data_at(t, slot) : nullptr;
    }
    // Bytes per type and the total, without a lock.
    void memory_dump(BOOL verbose) {
        long total = 0;
        for (WORD i = 0; i < type_allocated; i++) {
            const MEM_OBJECT &t = control[handle_list[i]];
            long bytes = static_cast<long>(t.allocated) * (t.object_size + t.name_size + 8) +
                         (t.allocated + 7) / 8;
            total += bytes;
            if (verbose)
                dbg_printf("\nObjType=%02d used=%04d alloc=%04d objsz=%04d namesz=%04d "
                           "total=%05ld ",
                           i, t.used, t.allocated, t.object_size, t.name_size, bytes);
        }
        dbg_printf("\nObject total use=%ld ", total);
    }
};

// ---- The named-object store ----

// The critical section of the named-object store, shared with the name-index store.
extern CRITICAL_SECTION cs_object;

struct named_object_config : object_store_config_base {
    static constexpr WORD klass = 1;
    static constexpr const char *prefix = "object";
    static CRITICAL_SECTION *cs() { return &cs_object; }
};
extern object_store_t<named_object_config> named_objects;

// Sets up cs_object, the instance semaphore "object" and the object-file registry.
void object_init();

// Type creation; string non-zero makes text names (ONT_STRINGZ), else binary keys.
OBTHDL object_type_create(WORD block_size, WORD object_size, WORD name_size, BOOL string);
OBTHDL object_type_create_ext(WORD block_size, WORD object_size, WORD max_object, WORD name_size,
                              BOOL string);
OBTHDL object_type_create_ext2(WORD block_size, WORD object_size, WORD max_object, WORD name_size,
                               OBJ_OPTION object_option);
OBTHDL object_type_create_ext3(WORD block_size, WORD object_size, WORD max_object, WORD name_size,
                               OBJ_OPTION object_option, BYTE lock_level);
void object_type_delete(OBTHDL type_handle);
void object_type_delete2(OBTHDL type_handle); // its objects, then the type
void object_type_clear(OBTHDL type_handle);   // every object, in creation order
BOOL object_type_valid(OBTHDL type_handle, WORD block_size, WORD object_size, WORD name_size,
                       OBJ_OPTION object_option);

// Find or create by name; NULL_OBJIDX when the type is full or the name does not fit.
OBJIDX object_create_ext(OBTHDL type_handle, const char *name, WORD *newobj);
OBJIDX object_create(OBTHDL type_handle, const char *name);
OBJIDX object_create4(OBTHDL type_handle, const char *name, void *ptr, BOOL write, WORD *newobj);
OBJIDX object_create3(OBTHDL type_handle, const char *name, void *ptr, BOOL write);
OBJIDX object_create2(OBTHDL type_handle, const char *name, const void *ptr);
OBJIDX object_create5(OBTHDL type_handle, const char *name, const char *value, WORD *newobj);

BOOL object_delete_by_name(OBTHDL type_handle, const char *name);
void object_delete_by_index(OBTHDL type_handle, OBJIDX object_index);
// FALSE, nothing changed, when the slot is not in use or the name does not fit.
BOOL object_rename(OBTHDL type_handle, OBJIDX object_index, const char *name);

OBJIDX _object_find(OBTHDL h, const void *name, const char *file, int line);
OBJIDX _object_find2(OBTHDL h, const void *name, void *ptr, const char *file, int line);
OBJIDX _object_find3(OBTHDL h, const void *name, WORD name_length, void *ptr, const char *file,
                     int line);
OBJIDX _object_find4(OBTHDL h, const void *name, WORD name_length, void *ptr, WORD buffer_length,
                     const char *file, int line);
#define object_find(h, name) _object_find(h, name, __FILE__, __LINE__)
#define object_find2(h, name, ptr) _object_find2(h, name, ptr, __FILE__, __LINE__)
#define object_find3(h, name, len, ptr) _object_find3(h, name, len, ptr, __FILE__, __LINE__)
#define object_find4(h, name, len, ptr, buflen)                                                    \
    _object_find4(h, name, len, ptr, buflen, __FILE__, __LINE__)
#define object_find5(h, name, ptr, buflen)                                                         \
    _object_find4(h, name, 0xFFFF, ptr, buflen, __FILE__, __LINE__)

WORD object_name_get(OBTHDL type_handle, OBJIDX object_index, void *name, WORD buffer_length);
char *object_name_get2(OBTHDL type_handle, OBJIDX object_index, char **name);
BOOL object_valid(OBTHDL type_handle, OBJIDX object_index);
WORD object_count(OBTHDL type_handle);

// Walks: creation order (next/prev), round robin, slot order, name order.
BOOL object_next3(OBTHDL h, OBJIDX *object_index, void *ptr, void *name, WORD name_length);
BOOL object_next2(OBTHDL h, OBJIDX *object_index, void *ptr);
BOOL object_prev3(OBTHDL h, OBJIDX *object_index, void *ptr, void *name, WORD name_length);
BOOL object_prev2(OBTHDL h, OBJIDX *object_index, void *ptr);
BOOL object_next1(OBTHDL h, OBJIDX *object_index, void *ptr);
BOOL object_scan3(OBTHDL h, OBJIDX *object_index);
BOOL object_scan4(OBTHDL h, OBJIDX *object_index, void *ptr, void *name, WORD name_length);
BOOL object_sorted_next(OBTHDL h, WORD position, OBJIDX *object_index);
BOOL object_get_by_index(OBTHDL h, OBJIDX object_index, void *ptr);

// Data access under the instance semaphore; rmw non-zero keeps it from the read to the write.
void *_object_read(OBTHDL h, OBJIDX object_index, void *ptr, WORD length, BOOL rmw,
                   const char *file, int line);
void _object_write(OBTHDL h, OBJIDX object_index, const void *ptr, WORD length, BOOL rmw,
                   const char *file, int line);
#define object_read(h, i, p, l, r) _object_read(h, i, p, l, r, __FILE__, __LINE__)
#define object_write(h, i, p, l, r) _object_write(h, i, p, l, r, __FILE__, __LINE__)
// Holds the semaphore until object_unlock; the pointer lasts until the type next grows.
void *object_lock(OBTHDL h, OBJIDX object_index);
void object_unlock(OBTHDL h);
void *object_memory_ptr(OBTHDL h, OBJIDX object_index); // no lock
void object_memory_dump(BOOL verbose);
