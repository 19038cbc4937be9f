// The memory file store: the variable-object types (names, blocks, the sorted name index and the
// creation-order list), the configuration files over them with their handles per kind, the path
// sets, and the configuration-load hooks. Nothing of it reaches a disk.
#include "console/fmem.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "exec/mailbox.h"
#include "exec/report.h"
#include "log/logger.h"
#include "memory/object.h"
#include "port/win32.h"
#include "util/snprintf.h"

// ---- Variable-object layer ----

MEM_VOBJECT *vobject_control = nullptr;
WORD *vobject_handle_list = nullptr;
WORD vobject_type_used = 0;
WORD vobject_type_allocated = 0;

static CRITICAL_SECTION cs_vobject;
static bool vobject_ready = false;

namespace {

void fm_fatal(const char *comment) {
    report_error(ERR_FATAL, comment);
}

// Holds cs_vobject (recursive) for a scope.
struct fm_vobject_hold {
    fm_vobject_hold() { EnterCriticalSection(&cs_vobject); }
    ~fm_vobject_hold() { LeaveCriticalSection(&cs_vobject); }
    fm_vobject_hold(const fm_vobject_hold &) = delete;
    fm_vobject_hold &operator=(const fm_vobject_hold &) = delete;
};

// The type record of handle t, or null after a fatal report. Callers hold cs_vobject.
MEM_VOBJECT *fm_type_of(WORD t) {
    if (t >= vobject_type_allocated || !vobject_control) {
        fm_fatal("vobject: type handle out of range");
        return nullptr;
    }
    return &vobject_control[t];
}

bool fm_in_use(const MEM_VOBJECT *type, WORD i) {
    return i < type->allocated && ((type->index_usage[i >> 3] >> (i & 7)) & 1);
}

void fm_set_usage(MEM_VOBJECT *type, WORD i, bool on) {
    BYTE bit = static_cast<BYTE>(1u << (i & 7));
    if (on)
        type->index_usage[i >> 3] |= bit;
    else
        type->index_usage[i >> 3] &= static_cast<BYTE>(~bit);
}

char *fm_name_at(const MEM_VOBJECT *type, WORD i) {
    return type->name_space + static_cast<size_t>(i) * type->name_size;
}

// Whether a text name fits its slot whole; byte keys always do (a fixed count is copied).
bool fm_name_fits(const MEM_VOBJECT *type, const void *name) {
    if (!type->string)
        return true;
    return strnlen(static_cast<const char *>(name), type->name_size) < type->name_size;
}

void fm_store_name(MEM_VOBJECT *type, WORD i, const void *name) {
    char *slot = fm_name_at(type, i);
    memset(slot, 0, type->name_size);
    if (type->string) {
        size_t n = strnlen(static_cast<const char *>(name), type->name_size - 1u);
        memcpy(slot, name, n);
    } else {
        memcpy(slot, name, type->name_size - 1u);
    }
}

int fm_compare_key(const MEM_VOBJECT *type, const void *name, WORD i) {
    return type->string ? vobject_compare1a(type, name, i) : vobject_compare1b(type, name, i);
}

int fm_compare_two(const MEM_VOBJECT *type, WORD a, WORD b) {
    return type->string ? vobject_compare2a(type, a, b) : vobject_compare2b(type, a, b);
}

// Resizes one per-object array from old_count to new_count entries of size each, zeroing the
// new part; false when there is no memory.
template <typename T>
bool fm_grow_array(T *&array, size_t old_count, size_t new_count, size_t size) {
    void *p = vobject_realloc(array, new_count * size);
    if (!p)
        return false;
    memset(static_cast<BYTE *>(p) + old_count * size, 0, (new_count - old_count) * size);
    array = static_cast<T *>(p);
    return true;
}

// Grows every array of a full type by its block size. False (reported) when it cannot grow.
bool fm_grow_type(MEM_VOBJECT *type) {
    size_t old_n = type->allocated;
    size_t new_n = old_n + type->block_size;
    if (new_n >= VOBJ_NONE) {
        report_error(ERR_WARNING, "vobject: type is full");
        return false;
    }
    size_t old_bits = (old_n + 7) / 8, new_bits = (new_n + 7) / 8;
    if (!fm_grow_array(type->name_space, old_n * type->name_size, new_n * type->name_size, 1) ||
        !fm_grow_array(type->object_space, old_n, new_n, sizeof(BYTE *)) ||
        !fm_grow_array(type->index_stack, old_n, new_n, sizeof(WORD)) ||
        !fm_grow_array(type->index_lookup, old_n, new_n, sizeof(WORD)) ||
        !fm_grow_array(type->index_usage, old_bits, new_bits, 1) ||
        !fm_grow_array(type->object_header, old_n, new_n, sizeof(DWORD)) ||
        !fm_grow_array(type->object_size, old_n, new_n, sizeof(DWORD)) ||
        !fm_grow_array(type->object_queue, old_n, new_n, sizeof(VOBJQLINK))) {
        fm_fatal("vobject: no memory to grow a type");
        return false;
    }
    for (size_t k = old_n; k < new_n; k++) {
        type->index_stack[k] = static_cast<WORD>(k);
        type->index_lookup[k] = static_cast<WORD>(k);
    }
    type->allocated = static_cast<WORD>(new_n);
    return true;
}

} // namespace

void vobject_init() {
    if (vobject_ready)
        return;
    InitializeCriticalSection(&cs_vobject, 0);
    vobject_ready = true;
}

void *vobject_alloc(size_t size) {
    void *p = exec_alloc(size ? size : 1);
    if (p)
        memset(p, 0, size ? size : 1);
    return p;
}

void *vobject_realloc(void *block, size_t size) {
    return exec_realloc(block, size ? size : 1);
}

WORD vobject_type_create(WORD block_size, WORD name_size, BOOL string) {
    fm_vobject_hold hold;
    if (block_size == 0)
        block_size = 1;
    if (vobject_type_used == vobject_type_allocated) {
        size_t old_n = vobject_type_allocated, new_n = old_n + block_size;
        if (new_n >= VOBJ_NONE ||
            !fm_grow_array(vobject_control, old_n, new_n, sizeof(MEM_VOBJECT)) ||
            !fm_grow_array(vobject_handle_list, old_n, new_n, sizeof(WORD))) {
            fm_fatal("vobject: no memory for the type table");
            return VOBJ_NONE;
        }
        for (size_t k = old_n; k < new_n; k++)
            vobject_handle_list[k] = static_cast<WORD>(k);
        vobject_type_allocated = static_cast<WORD>(new_n);
    }
    WORD t = vobject_handle_list[vobject_type_used++];
    MEM_VOBJECT *type = &vobject_control[t];
    *type = MEM_VOBJECT{};
    type->used = 0;
    type->string = string ? TRUE : FALSE;
    type->block_size = block_size;
    type->allocated = block_size;
    type->start = type->end = VOBJ_NONE;
    type->name_size = static_cast<WORD>(string ? name_size : name_size + 1);
    size_t n = block_size;
    type->name_space = static_cast<char *>(vobject_alloc(n * type->name_size));
    type->object_space = static_cast<BYTE **>(vobject_alloc(n * sizeof(BYTE *)));
    type->index_stack = static_cast<WORD *>(vobject_alloc(n * sizeof(WORD)));
    type->index_lookup = static_cast<WORD *>(vobject_alloc(n * sizeof(WORD)));
    type->index_usage = static_cast<BYTE *>(vobject_alloc((n + 7) / 8));
    type->object_header = static_cast<DWORD *>(vobject_alloc(n * sizeof(DWORD)));
    type->object_size = static_cast<DWORD *>(vobject_alloc(n * sizeof(DWORD)));
    type->object_queue = static_cast<VOBJQLINK *>(vobject_alloc(n * sizeof(VOBJQLINK)));
    if (!type->name_space || !type->object_space || !type->index_stack || !type->index_lookup ||
        !type->index_usage || !type->object_header || !type->object_size || !type->object_queue) {
        fm_fatal("vobject: no memory for a type");
        return VOBJ_NONE;
    }
    for (size_t k = 0; k < n; k++)
        type->index_stack[k] = type->index_lookup[k] = static_cast<WORD>(k);
    return t;
}

void vobject_type_delete(WORD t) {
    fm_vobject_hold hold;
    if (vobject_type_used == 0) {
        fm_fatal("vobject: no type to delete");
        return;
    }
    vobject_handle_list[--vobject_type_used] = t;
}

WORD vobject_create_ext(WORD t, const void *name, DWORD content_size, DWORD header_size) {
    fm_vobject_hold hold;
    MEM_VOBJECT *type = fm_type_of(t);
    if (!type)
        return VOBJ_NONE;
    if (!fm_name_fits(type, name)) {
        report_error(ERR_WARNING, "vobject: name too long");
        return VOBJ_NONE;
    }
    WORD found = vobject_bsearch(type, name);
    if (found != VOBJ_NONE)
        return found;
    if (type->used == type->allocated && !fm_grow_type(type))
        return VOBJ_NONE;
    uint64_t total = static_cast<uint64_t>(header_size) + content_size;
    BYTE *block = total <= SIZE_MAX ? static_cast<BYTE *>(vobject_alloc(total)) : nullptr;
    if (!block) {
        fm_fatal("vobject: no memory for an object");
        return VOBJ_NONE;
    }
    WORD i = type->index_stack[type->used];
    type->index_lookup[type->used] = i;
    type->used++;
    type->object_space[i] = block;
    type->object_header[i] = header_size;
    type->object_size[i] = content_size;
    fm_set_usage(type, i, true);
    fm_store_name(type, i, name);
    object_queue(t, i);
    vobject_qsort(type);
    return i;
}

WORD vobject_create(WORD t, const void *name, DWORD content_size, DWORD header_size) {
    fm_vobject_hold hold;
    WORD i = vobject_create_ext(t, name, content_size, header_size);
    if (i == VOBJ_NONE)
        return i; // refused with a warning
    MEM_VOBJECT *type = fm_type_of(t);
    if (!type || !fm_in_use(type, i) || type->name_size == 0) {
        fm_fatal("vobject_create: object not in use");
        return VOBJ_NONE;
    }
    return i;
}

void vobject_delete_by_index(WORD t, WORD i) {
    fm_vobject_hold hold;
    MEM_VOBJECT *type = fm_type_of(t);
    if (!type)
        return;
    if (type->used == 0 || !fm_in_use(type, i)) {
        fm_fatal("vobject_delete: object not in use");
        return;
    }
    WORD *end = type->index_lookup + type->used;
    WORD *at = std::find(type->index_lookup, end, i);
    if (at != end)
        std::copy(at + 1, end, at);
    type->used--;
    exec_free(type->object_space[i]);
    type->object_space[i] = nullptr;
    type->object_header[i] = type->object_size[i] = 0;
    type->index_stack[type->used] = i;
    memset(fm_name_at(type, i), 0, type->name_size);
    fm_set_usage(type, i, false);
    object_unqueue(t, i);
    vobject_qsort(type);
}

void vobject_delete_by_name(WORD t, const void *name) {
    fm_vobject_hold hold;
    MEM_VOBJECT *type = fm_type_of(t);
    if (!type)
        return;
    WORD i = vobject_bsearch(type, name);
    if (i != VOBJ_NONE)
        vobject_delete_by_index(t, i);
}

BOOL vobject_rename(WORD t, WORD i, const void *name) {
    fm_vobject_hold hold;
    MEM_VOBJECT *type = fm_type_of(t);
    if (!type || !fm_in_use(type, i))
        return FALSE;
    if (!fm_name_fits(type, name)) {
        report_error(ERR_WARNING, "vobject: name too long");
        return FALSE;
    }
    fm_store_name(type, i, name);
    vobject_qsort(type);
    return TRUE;
}

WORD vobject_find(WORD t, const void *name) {
    fm_vobject_hold hold;
    MEM_VOBJECT *type = fm_type_of(t);
    return type ? vobject_bsearch(type, name) : VOBJ_NONE;
}

WORD vobject_name_get(WORD t, WORD i, char *buffer, WORD length) {
    if (!buffer || length == 0)
        return 0;
    fm_vobject_hold hold;
    buffer[0] = 0;
    MEM_VOBJECT *type = fm_type_of(t);
    if (!type || !fm_in_use(type, i))
        return 0;
    size_t n = std::min<size_t>(strnlen(fm_name_at(type, i), type->name_size), length - 1u);
    memcpy(buffer, fm_name_at(type, i), n);
    buffer[n] = 0;
    return static_cast<WORD>(n);
}

int vobject_compare1a(const MEM_VOBJECT *type, const void *name, WORD i) {
    return strncmp(static_cast<const char *>(name), fm_name_at(type, i), type->name_size);
}

int vobject_compare1b(const MEM_VOBJECT *type, const void *name, WORD i) {
    return memcmp(name, fm_name_at(type, i), type->name_size - 1u);
}

int vobject_compare2a(const MEM_VOBJECT *type, WORD i1, WORD i2) {
    return strncmp(fm_name_at(type, i1), fm_name_at(type, i2), type->name_size);
}

int vobject_compare2b(const MEM_VOBJECT *type, WORD i1, WORD i2) {
    return memcmp(fm_name_at(type, i1), fm_name_at(type, i2), type->name_size - 1u);
}

WORD vobject_bsearch(const MEM_VOBJECT *type, const void *name) {
    fm_vobject_hold hold;
    int lo = 0, n = type->used;
    while (n > 0) {
        if (n < 2) {
            WORD i = type->index_lookup[lo];
            return fm_compare_key(type, name, i) == 0 ? i : VOBJ_NONE;
        }
        int mid = lo + (n % 2 == 0 ? n / 2 - 1 : n / 2);
        WORD i = type->index_lookup[mid];
        int c = fm_compare_key(type, name, i);
        if (c == 0)
            return i;
        if (c < 0) {
            n = mid - lo;
        } else {
            lo = mid + 1;
            n = n / 2;
        }
    }
    return VOBJ_NONE;
}

// Iterative quicksort of the name index with an explicit stack of ranges: the larger part is
// pushed and the smaller one sorted next, so the stack never holds more than log2(n) ranges.
void vobject_qsort(MEM_VOBJECT *type) {
    fm_vobject_hold hold;
    if (type->used < 2)
        return;
    WORD *idx = type->index_lookup;
    struct range {
        int lo, hi;
    } stack[32];
    int sp = 0;
    int lo = 0, hi = type->used - 1;
    for (;;) {
        if (hi - lo + 1 < 2) {
            if (sp == 0)
                break;
            --sp;
            lo = stack[sp].lo;
            hi = stack[sp].hi;
            continue;
        }
        int pivot = lo + (hi - lo) / 2;
        int i = lo, j = hi;
        while (i <= j) {
            while (fm_compare_two(type, idx[i], idx[pivot]) < 0)
                i++;
            while (fm_compare_two(type, idx[pivot], idx[j]) < 0)
                j--;
            if (i < j) {
                std::swap(idx[i], idx[j]);
                if (pivot == i)
                    pivot = j;
                else if (pivot == j)
                    pivot = i;
            }
            if (i <= j) {
                i++;
                j--;
            }
        }
        int left = j - lo + 1, right = hi - i + 1;
        if (left > right) {
            if (left > 1)
                stack[sp++] = {lo, j};
            lo = i;
        } else {
            if (right > 1)
                stack[sp++] = {i, hi};
            hi = j;
        }
    }
}

void vobject_dump(const MEM_VOBJECT *type, WORD position) {
    if (position < type->used)
        (void)type->index_lookup[position];
}

void object_queue(WORD t, WORD i) {
    fm_vobject_hold hold;
    MEM_VOBJECT *type = fm_type_of(t);
    if (!type)
        return;
    type->object_queue[i] = {VOBJ_NONE, type->end};
    if (type->end == VOBJ_NONE)
        type->start = i;
    else
        type->object_queue[type->end].next = i;
    type->end = i;
}

void object_unqueue(WORD t, WORD i) {
    fm_vobject_hold hold;
    MEM_VOBJECT *type = fm_type_of(t);
    if (!type)
        return;
    VOBJQLINK link = type->object_queue[i];
    if (link.prev == VOBJ_NONE)
        type->start = link.next;
    else
        type->object_queue[link.prev].next = link.next;
    if (link.next == VOBJ_NONE)
        type->end = link.prev;
    else
        type->object_queue[link.next].prev = link.prev;
    type->object_queue[i] = {VOBJ_NONE, VOBJ_NONE};
}

BOOL vobject_next1(WORD t, WORD *cursor) {
    fm_vobject_hold hold;
    MEM_VOBJECT *type = fm_type_of(t);
    if (!type || type->start == VOBJ_NONE)
        return FALSE;
    WORD c = *cursor;
    if (c == VOBJ_NONE || !fm_in_use(type, c) || type->object_queue[c].next == VOBJ_NONE)
        *cursor = type->start;
    else
        *cursor = type->object_queue[c].next;
    return TRUE;
}

BOOL vobject_next2(WORD t, WORD *cursor) {
    fm_vobject_hold hold;
    MEM_VOBJECT *type = fm_type_of(t);
    if (!type) {
        *cursor = VOBJ_NONE;
        return FALSE;
    }
    WORD c = *cursor;
    if (c == VOBJ_NONE)
        *cursor = type->start;
    else
        *cursor = fm_in_use(type, c) ? type->object_queue[c].next : VOBJ_NONE;
    return *cursor != VOBJ_NONE;
}

// ---- File layer state ----

WORD file_vobject_type[FMT_MAX] = {VOBJ_NONE, VOBJ_NONE, VOBJ_NONE};
GCF_FM_CTRL_TAG gcf_fm_ctrl[FMT_MAX][FM_HANDLES];
WORD gcf_fm_info_lookup[FMT_MAX][FM_HANDLES];
DWORD minium_GCF_size = 0;

static CRITICAL_SECTION cs_gcf_fm_ctrl;
static bool fmem_ready = false;
static WORD fmctrl_rawfreelist[FM_HANDLES], fmctrl_formatfreelist[FM_HANDLES],
    fmctrl_tempfreelist[FM_HANDLES];
static WORD fmctrl_rawtop, fmctrl_formattop, fmctrl_temptop;

namespace {

struct fm_hold {
    fm_hold() { EnterCriticalSection(&cs_gcf_fm_ctrl); }
    ~fm_hold() { LeaveCriticalSection(&cs_gcf_fm_ctrl); }
    fm_hold(const fm_hold &) = delete;
    fm_hold &operator=(const fm_hold &) = delete;
};

WORD *fm_free_list(WORD kind, WORD **top_out) {
    static WORD *const lists[FMT_MAX] = {fmctrl_rawfreelist, fmctrl_formatfreelist,
                                         fmctrl_tempfreelist};
    static WORD *const tops[FMT_MAX] = {&fmctrl_rawtop, &fmctrl_formattop, &fmctrl_temptop};
    *top_out = tops[kind];
    return lists[kind];
}

// The object of handle h of the kind, VOBJ_NONE when the handle is out of range or free.
WORD fm_handle_object(WORD kind, WORD h) {
    if (kind >= FMT_MAX || h >= FM_HANDLES)
        return VOBJ_NONE;
    return gcf_fm_ctrl[kind][h].vohdl;
}

void fm_release_handle(WORD kind, WORD h) {
    WORD *top;
    WORD *list = fm_free_list(kind, &top);
    if (*top < FM_HANDLES)
        list[(*top)++] = h;
    gcf_fm_ctrl[kind][h] = {0, VOBJ_NONE, 0};
}

bool fm_stored_name(char *out, size_t size, const char *name, WORD section_no) {
    int n = snprintf(out, size, "%s:%04x", name, section_no);
    return n >= 0 && static_cast<size_t>(n) < size;
}

// The real size of an object's block, header included. Callers hold cs_vobject.
uint64_t fm_block_size(WORD t, WORD i) {
    MEM_VOBJECT *type = fm_type_of(t);
    if (!type || !fm_in_use(type, i))
        return 0;
    return static_cast<uint64_t>(type->object_header[i]) + type->object_size[i];
}

} // namespace

WORD vobject_get_info_index(WORD t, WORD i) {
    WORD kind = vobject_type_get(t);
    if (kind == VOBJ_NONE || i >= FM_HANDLES)
        return VOBJ_NONE;
    return gcf_fm_info_lookup[kind][i];
}

WORD vobject_type_get(WORD t) {
    for (WORD k = 0; k < FMT_MAX; k++)
        if (file_vobject_type[k] == t && t != VOBJ_NONE)
            return k;
    return VOBJ_NONE;
}

// Record operations: the record size is that of the object's file handle; every copy stays
// inside the buffer, the record and the content the block really has.
namespace {

// Record n of object i and the bytes it may hold (the record, cut at the content the block
// really has); nullptr when it cannot be reached, reported under who's name. Under the hold.
BYTE *fm_record_place(const char *who, WORD t, WORD i, DWORD n, uint64_t *room) {
    MEM_VOBJECT *type = fm_type_of(t);
    if (!type)
        return nullptr;
    char text[64];
    if (!fm_in_use(type, i)) {
        MySnprintf(text, sizeof text, "%s: object not in use", who);
        fm_fatal(text);
        return nullptr;
    }
    WORD h = vobject_get_info_index(t, i);
    if (h == VOBJ_NONE) {
        MySnprintf(text, sizeof text, "%s: object has no file handle", who);
        fm_fatal(text);
        return nullptr;
    }
    uint64_t record_size = gcf_fm_ctrl[vobject_type_get(t)][h].record_size;
    uint64_t start = n * record_size;
    uint64_t content = type->object_size[i];
    if (start >= content) {
        report_error(ERR_WARNING, "out of file boundary");
        return nullptr;
    }
    *room = std::min(record_size, content - start);
    return type->object_space[i] + type->object_header[i] + start;
}

} // namespace

BOOL vobject_record_read(WORD t, WORD i, DWORD n, void *buffer, DWORD length) {
    fm_vobject_hold hold;
    memset(buffer, 0, length);
    uint64_t room = 0;
    const BYTE *record = fm_record_place("vobject_record_read", t, i, n, &room);
    if (!record)
        return FALSE;
    memcpy(buffer, record, std::min(static_cast<uint64_t>(length), room));
    return TRUE;
}

BOOL vobject_record_write(WORD t, WORD i, DWORD n, const void *buffer, DWORD length) {
    fm_vobject_hold hold;
    uint64_t room = 0;
    BYTE *record = fm_record_place("vobject_record_write", t, i, n, &room);
    if (!record)
        return FALSE;
    memset(record, 0, room);
    memcpy(record, buffer, std::min(static_cast<uint64_t>(length), room));
    return TRUE;
}

BOOL vobject_header_read1(WORD kind, WORD i, GCF_FM_HEADER_TAG *header) {
    if (kind >= FMT_MAX)
        return FALSE;
    fm_vobject_hold hold;
    MEM_VOBJECT *type = fm_type_of(file_vobject_type[kind]);
    if (!type || !fm_in_use(type, i) || type->object_header[i] < FM_HEADER_SIZE)
        return FALSE;
    memcpy(header, type->object_space[i], FM_HEADER_SIZE);
    return TRUE;
}

BOOL vobject_header_read(WORD kind, const char *stored, GCF_FM_HEADER_TAG *header) {
    if (kind >= FMT_MAX)
        return FALSE;
    fm_vobject_hold hold;
    WORD i = vobject_find(file_vobject_type[kind], stored);
    return i != VOBJ_NONE && vobject_header_read1(kind, i, header);
}

BOOL vobject_header_write(WORD kind, WORD i, const GCF_FM_HEADER_TAG *header) {
    if (kind >= FMT_MAX)
        return FALSE;
    fm_vobject_hold hold;
    MEM_VOBJECT *type = fm_type_of(file_vobject_type[kind]);
    if (!type || !fm_in_use(type, i) || type->object_header[i] < FM_HEADER_SIZE)
        return FALSE;
    memset(type->object_space[i], 0, FM_HEADER_SIZE);
    memcpy(type->object_space[i], header, FM_HEADER_SIZE);
    return TRUE;
}

BYTE *vobject_memory_pointer(WORD kind, WORD i, int part) {
    if (kind >= FMT_MAX)
        return nullptr;
    fm_vobject_hold hold;
    MEM_VOBJECT *type = fm_type_of(file_vobject_type[kind]);
    if (!type || !fm_in_use(type, i))
        return nullptr;
    return part == 1 ? type->object_space[i] + FM_HEADER_SIZE : type->object_space[i];
}

// ---- File layer ----

void fmem_init() {
    if (fmem_ready)
        return;
    vobject_init();
    InitializeCriticalSection(&cs_gcf_fm_ctrl, 0);
    for (WORD k = 0; k < FMT_MAX; k++) {
        WORD *top;
        WORD *list = fm_free_list(k, &top);
        // The lowest handle sits on top, so it is taken first.
        for (WORD n = 0; n < FM_HANDLES; n++)
            list[n] = static_cast<WORD>(FM_HANDLES - 1 - n);
        *top = FM_HANDLES;
        file_vobject_type[k] = vobject_type_create(3, FM_VOBJECT_NAME_SIZE, TRUE);
        for (WORD n = 0; n < FM_HANDLES; n++) {
            gcf_fm_info_lookup[k][n] = VOBJ_NONE;
            gcf_fm_ctrl[k][n] = {0, VOBJ_NONE, 0};
        }
    }
    fmem_ready = true;
}

WORD fmem_create_file(WORD kind, const char *name, WORD section_no, DWORD record_size,
                      DWORD record_count) {
    fm_hold hold;
    if (kind >= FMT_MAX) {
        fm_fatal("fmem_create_file: bad kind");
        return FM_NO_HANDLE;
    }
    char stored[FM_VOBJECT_NAME_SIZE];
    if (!fm_stored_name(stored, sizeof stored, name, section_no)) {
        report_error(ERR_WARNING, "fmem_create_file: file name too long");
        return FM_NO_HANDLE;
    }
    uint64_t content = static_cast<uint64_t>(record_size) * record_count;
    if (content > UINT32_MAX - FM_HEADER_SIZE) {
        report_error(ERR_WARNING, "fmem_create_file: file too large");
        return FM_NO_HANDLE;
    }
    content = std::max<uint64_t>(content, minium_GCF_size);
    WORD *top;
    WORD *list = fm_free_list(kind, &top);
    if (*top == 0) {
        fm_fatal("fmem_create_file: no free file handle");
        return FM_NO_HANDLE;
    }
    WORD h = list[--*top];
    WORD i = vobject_create(file_vobject_type[kind], stored, static_cast<DWORD>(content),
                            FM_HEADER_SIZE);
    if (i == VOBJ_NONE || i >= FM_HANDLES) {
        list[(*top)++] = h;
        fm_fatal("fmem_create_file: no object for the file");
        return FM_NO_HANDLE;
    }
    gcf_fm_ctrl[kind][h] = {record_size, i, 0};
    gcf_fm_info_lookup[kind][i] = h;
    return h;
}

WORD fmem_create_file1(GCF_FM_HEADER_TAG *header) {
    char v_name[FM_FILE_NAME_SIZE];
    memcpy(v_name, header->v_name, sizeof v_name);
    v_name[sizeof v_name - 1] = 0;
    WORD h = fmem_create_file(header->vobject_type, v_name, header->section_no, header->record_size,
                              header->record_count);
    header->vohdl = h;
    return h;
}

void fmem_delete_file1(WORD kind, WORD h) {
    fm_hold hold;
    if (kind >= FMT_MAX) {
        fm_fatal("fmem_delete_file: bad kind");
        return;
    }
    if (h >= FM_HANDLES)
        return;
    WORD i = gcf_fm_ctrl[kind][h].vohdl;
    if (i == VOBJ_NONE) {
        // Already free (a file deleted through another handle of it): nothing to give back.
        return;
    }
    vobject_delete_by_index(file_vobject_type[kind], i);
    gcf_fm_info_lookup[kind][i] = VOBJ_NONE;
    // Every handle opened on this file loses it: none may stay on the freed object index,
    // which the next file created would take.
    // Given back from the highest down, so the lowest is taken first again.
    for (int other = FM_HANDLES - 1; other >= 0; other--)
        if (gcf_fm_ctrl[kind][other].vohdl == i)
            fm_release_handle(kind, static_cast<WORD>(other));
}

WORD fmem_delete_file(WORD kind, const char *name, WORD section_no) {
    fm_hold hold;
    if (kind >= FMT_MAX)
        return FM_NO_HANDLE;
    char stored[FM_VOBJECT_NAME_SIZE];
    if (!fm_stored_name(stored, sizeof stored, name, section_no))
        return FM_NO_HANDLE;
    WORD i = vobject_find(file_vobject_type[kind], stored);
    if (i == VOBJ_NONE || i >= FM_HANDLES)
        return FM_NO_HANDLE;
    WORD h = gcf_fm_info_lookup[kind][i];
    if (h == VOBJ_NONE)
        return FM_NO_HANDLE;
    fmem_delete_file1(kind, h);
    return h;
}

BOOL fmem_record_write(WORD kind, WORD h, DWORD n, const void *buffer, DWORD size) {
    fm_hold hold;
    WORD i = fm_handle_object(kind, h);
    if (i == VOBJ_NONE) {
        if (kind < FMT_MAX)
            report_error(ERR_WARNING, "fmem_record_write: no file on the handle");
        return FALSE;
    }
    return vobject_record_write(file_vobject_type[kind], i, n, buffer, size);
}

BOOL fmem_record_read(WORD kind, WORD h, DWORD n, void *buffer, DWORD size) {
    fm_hold hold;
    WORD i = fm_handle_object(kind, h);
    if (i == VOBJ_NONE) {
        if (kind < FMT_MAX) {
            memset(buffer, 0, size);
            report_error(ERR_WARNING, "fmem_record_read: no file on the handle");
        }
        return FALSE;
    }
    if (size < gcf_fm_ctrl[kind][h].record_size) {
        fm_fatal("fmem_record_read: buffer smaller than a record");
        return FALSE;
    }
    return vobject_record_read(file_vobject_type[kind], i, n, buffer, size);
}

BOOL fmem_read_header(WORD kind, const char *name, WORD section_no, GCF_FM_HEADER_TAG *header) {
    char stored[FM_VOBJECT_NAME_SIZE];
    if (kind >= FMT_MAX || !fm_stored_name(stored, sizeof stored, name, section_no))
        return FALSE;
    return vobject_header_read(kind, stored, header);
}

BOOL fmem_read_header1(WORD kind, WORD h, GCF_FM_HEADER_TAG *header) {
    fm_hold hold;
    WORD i = fm_handle_object(kind, h);
    return i != VOBJ_NONE && vobject_header_read1(kind, i, header);
}

BOOL fmem_write_header(WORD h, GCF_FM_HEADER_TAG *header) {
    fm_hold hold;
    WORD kind = header->vobject_type;
    WORD i = fm_handle_object(kind, h);
    if (i == VOBJ_NONE)
        return FALSE;
    header->vohdl = i;
    return vobject_header_write(kind, i, header);
}

BOOL fmem_write(WORD h, GCF_FM_HEADER_TAG *header, const void *buffer, DWORD size) {
    fm_hold hold;
    if (header->vobject_type != FMT_RAW) {
        fm_fatal("fmem_write: not a raw file");
        return FALSE;
    }
    WORD i = fm_handle_object(FMT_RAW, h);
    if (i == VOBJ_NONE) {
        report_error(ERR_WARNING, "fmem_write: no file on the handle");
        return FALSE;
    }
    if (size < gcf_fm_ctrl[FMT_RAW][h].record_size)
        report_error(ERR_WARNING, "buffer size error");
    if (!fmem_write_header(h, header))
        return FALSE;
    // The record operation copies no more than the caller's buffer holds.
    return vobject_record_write(file_vobject_type[FMT_RAW], i, 0, buffer, size);
}

BOOL fmem_read(const char *name, GCF_FM_HEADER_TAG *header, void *buffer, DWORD size) {
    fm_hold hold;
    char stored[FM_VOBJECT_NAME_SIZE];
    WORD i = VOBJ_NONE;
    if (fm_stored_name(stored, sizeof stored, name, 0))
        i = vobject_find(file_vobject_type[FMT_RAW], stored);
    if (i == VOBJ_NONE) {
        fm_fatal("fmem_read: no such raw file");
        return FALSE;
    }
    if (i >= FM_HANDLES) {
        report_error(ERR_SOFTWARE, "fmem_read: object index out of range");
        return FALSE;
    }
    WORD h = gcf_fm_info_lookup[FMT_RAW][i];
    if (h != VOBJ_NONE && size < gcf_fm_ctrl[FMT_RAW][h].record_size)
        report_error(ERR_WARNING, "buffer size error");
    if (!vobject_header_read1(FMT_RAW, i, header))
        return FALSE;
    // Zeroes and fills at most size bytes of the caller's buffer.
    return vobject_record_read(file_vobject_type[FMT_RAW], i, 0, buffer, size);
}

void gcf_set_min_gcf_size(DWORD size) {
    minium_GCF_size = size;
}

WORD fmem_insert_file(WORD from, WORD to, const char *name, WORD section_no) {
    fm_hold hold;
    if (from >= FMT_MAX || to >= FMT_MAX)
        return 0;
    GCF_FM_HEADER_TAG header;
    char stored[FM_VOBJECT_NAME_SIZE];
    WORD src = VOBJ_NONE;
    if (fm_stored_name(stored, sizeof stored, name, section_no))
        src = vobject_find(file_vobject_type[from], stored);
    if (src == VOBJ_NONE || !vobject_header_read1(from, src, &header))
        return 0; // no such file: nothing is created
    char v_name[FM_FILE_NAME_SIZE];
    memcpy(v_name, header.v_name, sizeof v_name);
    v_name[sizeof v_name - 1] = 0;
    WORD h =
        fmem_create_file(to, v_name, header.section_no, header.record_size, header.record_count);
    if (h == FM_NO_HANDLE) {
        fm_fatal("GCF: has same vobject name");
        return 0;
    }
    WORD dst = gcf_fm_ctrl[to][h].vohdl;
    {
        fm_vobject_hold vhold;
        // Header and content as the header counts them, within what both blocks really have.
        uint64_t image =
            FM_HEADER_SIZE + static_cast<uint64_t>(header.record_count) * header.record_size;
        uint64_t count = std::min({image, fm_block_size(file_vobject_type[from], src),
                                   fm_block_size(file_vobject_type[to], dst)});
        if (count < image)
            report_error(ERR_WARNING, "out of file boundary");
        if (src != dst || from != to)
            memcpy(vobject_memory_pointer(to, dst, 0), vobject_memory_pointer(from, src, 0), count);
    }
    header.vobject_type = to;
    header.vohdl = dst;
    vobject_header_write(to, dst, &header);
    return header.section_count;
}

BOOL fmem_rename(WORD kind, WORD h, const char *stored) {
    fm_hold hold;
    WORD i = fm_handle_object(kind, h);
    return i != VOBJ_NONE && vobject_rename(file_vobject_type[kind], i, stored);
}

WORD fmem_find_next(WORD kind, WORD *cursor) {
    if (kind >= FMT_MAX)
        return FM_NO_HANDLE;
    fm_hold hold;
    while (vobject_next2(file_vobject_type[kind], cursor)) {
        if (*cursor < FM_HANDLES && gcf_fm_info_lookup[kind][*cursor] != VOBJ_NONE)
            return gcf_fm_info_lookup[kind][*cursor];
    }
    return FM_NO_HANDLE;
}

WORD fmem_find_first(WORD kind, WORD *cursor) {
    *cursor = VOBJ_NONE;
    return fmem_find_next(kind, cursor);
}

WORD fmem_open(WORD kind, const char *stored) {
    if (kind >= FMT_MAX)
        return FM_NO_HANDLE;
    fm_hold hold;
    WORD i = vobject_find(file_vobject_type[kind], stored);
    return i < FM_HANDLES ? gcf_fm_info_lookup[kind][i] : FM_NO_HANDLE;
}

namespace {

// The byte image's length of a file: what its header counts, cut to its real block. Sets
// *cut when the header counts more than the block has. Callers hold cs_vobject.
uint64_t fm_image_length(WORD kind, WORD i, bool *cut) {
    GCF_FM_HEADER_TAG header;
    uint64_t real = fm_block_size(file_vobject_type[kind], i);
    if (real < FM_HEADER_SIZE || !vobject_header_read1(kind, i, &header)) {
        *cut = false;
        return 0;
    }
    uint64_t counted =
        FM_HEADER_SIZE + static_cast<uint64_t>(header.record_count) * header.record_size;
    *cut = counted > real;
    return std::min(counted, real);
}

// The part [offset, offset + length) of an image of size bytes that lies inside it.
uint64_t fm_inside(uint64_t offset, uint64_t length, uint64_t size) {
    return offset >= size ? 0 : std::min(length, size - offset);
}

} // namespace

DWORD fmem_block_read(WORD kind, WORD h, DWORD offset, DWORD length, void *buffer) {
    fm_hold hold;
    memset(buffer, 0, length);
    WORD i = fm_handle_object(kind, h);
    if (i == VOBJ_NONE)
        return 0;
    fm_vobject_hold vhold;
    bool cut = false;
    uint64_t size = fm_image_length(kind, i, &cut);
    uint64_t count = fm_inside(offset, length, size);
    if (cut && static_cast<uint64_t>(offset) + length > size)
        report_error(ERR_WARNING, "out of file boundary");
    if (count)
        memcpy(buffer, vobject_memory_pointer(kind, i, 0) + offset, count);
    return static_cast<DWORD>(count);
}

DWORD fmem_block_write(WORD kind, WORD h, DWORD offset, DWORD length, const void *buffer) {
    fm_hold hold;
    WORD i = fm_handle_object(kind, h);
    if (i == VOBJ_NONE)
        return 0;
    fm_vobject_hold vhold;
    // The bound is taken before the copy: bytes written into the header's counts take effect
    // for the next operation, and never reach past the block.
    bool cut = false;
    uint64_t size = fm_image_length(kind, i, &cut);
    uint64_t count = fm_inside(offset, length, size);
    if (cut && static_cast<uint64_t>(offset) + length > size)
        report_error(ERR_WARNING, "out of file boundary");
    if (count)
        memcpy(vobject_memory_pointer(kind, i, 0) + offset, buffer, count);
    return static_cast<DWORD>(count);
}

// ---- Path sets ----

WORD fmpath_object_type = NULL_OBTHDL;

namespace {

void fm_copy_text(char *dst, size_t size, const char *src, size_t max) {
    if (size == 0)
        return;
    size_t n = std::min({strnlen(src, max), size - 1});
    memcpy(dst, src, n);
    dst[n] = 0;
}

} // namespace

void fmpath_init() {
    if (fmpath_object_type == NULL_OBTHDL)
        fmpath_object_type = object_type_create(4, sizeof(PATH_LIST), FM_VOBJECT_NAME_SIZE, TRUE);
}

void fmpath_create(const char *path, int section_no) {
    char set_name[FM_VOBJECT_NAME_SIZE];
    snprintf(set_name, sizeof set_name, "pathset%04d", section_no);
    PATH_LIST list{};
    OBJIDX i = object_find2(fmpath_object_type, set_name, &list);
    if (i == NULL_OBJIDX) {
        list = PATH_LIST{};
        i = object_create(fmpath_object_type, set_name);
        if (i == NULL_OBJIDX) {
            report_error(ERR_WARNING, "fmpath_create: no room for the path set");
            return;
        }
    }
    if (list.count < 0 || list.count > MAX_PATH_ONE_SECTION)
        list.count = 0;
    if (list.count < MAX_PATH_ONE_SECTION) {
        fm_copy_text(list.list[list.count], PATH_NAME_SIZE, path, PATH_NAME_SIZE - 1);
        list.count++;
    }
    object_write(fmpath_object_type, i, &list, sizeof list, FALSE);
}

WORD fmpath_find_first_path(const char *set_name, char *buffer, size_t size) {
    if (size == 0) {
        fm_fatal("fmpath_find_first_path: buffer size 0");
        return 0xFFFF;
    }
    buffer[0] = 0;
    PATH_LIST list{};
    OBJIDX i = object_find2(fmpath_object_type, set_name, &list);
    if (i == NULL_OBJIDX || list.count <= 0)
        return 0xFFFF;
    fm_copy_text(buffer, size, list.list[0], PATH_NAME_SIZE);
    return i;
}

WORD fmpath_find_next_path(WORD set_index, WORD position, char *buffer, size_t size) {
    if (size == 0) {
        fm_fatal("fmpath_find_next_path: buffer size 0");
        return MAX_PATH_ONE_SECTION;
    }
    buffer[0] = 0;
    if (!object_valid(fmpath_object_type, set_index))
        return MAX_PATH_ONE_SECTION;
    PATH_LIST list{};
    object_read(fmpath_object_type, set_index, &list, sizeof list, FALSE);
    if (position < MAX_PATH_ONE_SECTION && position < list.count) {
        fm_copy_text(buffer, size, list.list[position], PATH_NAME_SIZE);
        return static_cast<WORD>(position + 1);
    }
    return MAX_PATH_ONE_SECTION;
}

WORD fmpath_find_next_set(char *buffer, size_t length, WORD *cursor) {
    if (length)
        buffer[0] = 0;
    char name[FM_VOBJECT_NAME_SIZE] = {};
    if (!object_next3(fmpath_object_type, cursor, nullptr, name, sizeof name))
        return MAX_PATH_SET;
    fm_copy_text(buffer, length, name, std::min(sizeof name, MAX_PATH_SET_NAME - 1));
    return static_cast<WORD>(*cursor + 1);
}

WORD fmpath_find_first_set(char *buffer, size_t length, WORD *cursor) {
    *cursor = NULL_OBJIDX;
    return fmpath_find_next_set(buffer, length, cursor) == MAX_PATH_SET ? MAX_PATH_SET : 1;
}

// ---- Configuration-load hooks ----

void gcfload_init() {}

BOOL gcfload_message_check(WORD, const void *, WORD, WORD, WORD) {
    return TRUE;
}
