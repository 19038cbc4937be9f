// Element pools: the pool table, handing out and taking back elements through each pool's
// free stack, the gate and hold count of every lock, and growth of a pool's memory. Every
// element is zeroed when handed out, so nothing of an earlier holder shows through.
#include "memory/array.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "exec/ets.h"
#include "exec/report.h"
#include "hashtbl/hobject.h"
#include "log/debugfile.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "memory/object.h"
#include "memory/pgmmem.h"
#include "port/win32.h"
#include "queue/queuemsg.h"
#include "util/parse.h"
#include "util/snprintf.h"

#undef array_element_delete
#undef array_lock_element
#undef array_unlock_element

ARRAY array_info[MAX_ARRAY_TYPES];

namespace {

WORD array_unused_stack[MAX_ARRAY_TYPES];
WORD array_unused_status[MAX_ARRAY_TYPES];
WORD last_used;
CRITICAL_SECTION cs_array;
// Makes block hold at least need units of unit bytes (growth_room, at most limit units).
// FALSE, with block and reserved unchanged, when the heap refuses.
template <class T>
bool reserve(T *&block, size_t &reserved, size_t need, size_t limit, size_t unit = sizeof(T)) {
    if (need <= reserved && block)
        return true;
    size_t room = growth_room(reserved, need, limit);
    void *grown = realloc(block, (room ? room : 1) * unit);
    if (!grown)
        return false;
    block = static_cast<T *>(grown);
    reserved = room;
    return true;
}

constexpr int DEBUG_FLAG_MEMORY_ALLOC = 0x32;
constexpr int DEBUG_FLAG_FATAL_MEM_DUMP = 0x58;

// Each thread walks with its own cursor, so two tasks' walks never disturb each other.
struct scan_cursor {
    MEMHDL type = NULL_ARRAY_TYPE;
    WORD next = 0;
};
thread_local scan_cursor scan;

bool bad_handle(MEMHDL array_type) {
    return array_type >= MAX_ARRAY_TYPES;
}

void fatal(const char *text) {
    report_error_raw(ERR_FATAL, text);
}

void cs_enter() {
    EnterCriticalSection(&cs_array);
}
void cs_leave() {
    LeaveCriticalSection(&cs_array);
}

// Before the out-of-memory stop: what the pools, queues and threads looked like, appended to
// the debug file so that nothing it already holds is lost.
void fatal_memory_dump() {
    bool opened = false;
    if (debug_file_idle()) {
        opened = debug_file_open_auto() != nullptr;
    }
    queue_dump_all(FALSE);
    object_memory_dump(FALSE);
    hobject_memory_dump(FALSE);
    if (dump_pgm_memory_usage(TRUE))
        while (dump_pgm_memory_usage(FALSE)) {
        }
    dump_memory_size(FALSE);
    EtsDumpThreads(dbg_printf);
    if (opened)
        debug_file_close();
}

} // namespace

void array_init() {
    memset(array_info, 0, sizeof array_info);
    for (WORD i = 0; i < MAX_ARRAY_TYPES; i++) {
        array_unused_stack[i] = MAX_ARRAY_TYPES - 1 - i;
        array_unused_status[i] = 1;
    }
    last_used = MAX_ARRAY_TYPES;
    InitializeCriticalSection(&cs_array, 0);
    exec_set_cs_debug_name(&cs_array, __FILE__, __LINE__);
}

MEMHDL array_type_create(WORD num_element, DWORD element_size, BYTE fill, void *memptr) {
    cs_enter();
    if (last_used == 0) {
        cs_leave();
        fatal("");
        return NULL_ARRAY_TYPE;
    }
    MEMHDL handle = array_unused_stack[--last_used];
    array_unused_status[handle] = 0;
    ARRAY &a = array_info[handle];
    a = ARRAY{};
    a.creator_memory = memptr != nullptr;
    a.reserved_bytes =
        memptr || element_size == 0 ? 0 : static_cast<size_t>(num_element) * element_size;
    a.reserved_elements = num_element;
    if (memptr) {
        a.memory = memptr;
    } else if (element_size != 0) {
        size_t bytes = static_cast<size_t>(num_element) * element_size;
        a.memory = malloc(bytes ? bytes : 1);
        if (a.memory)
            memset(a.memory, fill, bytes);
    }
    if (element_size == 1) {
        a.num_element = num_element;
        a.element_size = 1;
        cs_leave();
        if (!a.memory)
            fatal("");
        return handle;
    }
    if (element_size >= 2 && !a.memory) {
        cs_leave();
        fatal("");
        return NULL_ARRAY_TYPE;
    }
    a.stack = static_cast<WORD *>(malloc(sizeof(WORD) * (num_element ? num_element : 1)));
    a.status = static_cast<BOOL *>(malloc(sizeof(BOOL) * (num_element ? num_element : 1)));
    if (!a.stack || !a.status) {
        free(a.stack);
        free(a.status);
        if (!memptr)
            free(a.memory);
        a = ARRAY{};
        cs_leave();
        fatal("");
        return NULL_ARRAY_TYPE;
    }
    a.num_element = num_element;
    a.element_size = element_size;
    for (WORD i = 0; i < num_element; i++) {
        a.stack[i] = num_element - 1 - i;
        a.status[i] = TRUE;
    }
    a.lock_count = 0;
    a.last_used = num_element;
    cs_leave();
    return handle;
}

MEMIDX _array_element_assign(MEMHDL array_type, const char *filename, int line) {
    if (bad_handle(array_type)) {
        fatal("");
        return NULL_MEMIDX;
    }
    pgm_mem_lock(array_type);
    cs_enter();
    ARRAY &a = array_info[array_type];
    array_size_calc(array_type, filename, line);
    if (a.lock_count != 0)
        fatal("Array assignment while locked");
    MEMIDX index = NULL_MEMIDX;
    // A byte pool is locked and grown as a whole and has no elements to hand out.
    if (a.last_used > 0 && a.stack) {
        index = a.stack[--a.last_used];
        a.status[index] = FALSE;
        if (a.memory && a.element_size >= 2)
            memset(static_cast<BYTE *>(a.memory) + static_cast<size_t>(index) * a.element_size, 0,
                   a.element_size);
    }
    cs_leave();
    pgm_mem_unlock(array_type);
    if (index == NULL_MEMIDX) {
        // A full pool that may not grow: the caller is refused, the program runs on.
        dbg_printf_raw("\nout of array elements type %d", array_type);
        report_error_raw(ERR_WARNING, "");
    }
    return index;
}

BOOL array_element_delete(MEMHDL array_type, WORD index, const char *, int) {
    if (bad_handle(array_type)) {
        fatal("");
        return FALSE;
    }
    ARRAY &a = array_info[array_type];
    if (a.task_gate)
        rws_lockw(a.task_gate);
    BOOL result = FALSE;
    if (a.last_used >= a.num_element && a.num_element != 0 && index < a.num_element &&
        !a.status[index])
        fatal(""); // every element free, yet one is in use: the table is corrupt
    if (!a.stack || index >= a.num_element) {
        report_error_raw(ERR_SOFTWARE, "invalid array element");
    } else if (a.status[index]) {
        char name[81] = {};
        DWORD thread = GetCurrentThreadId_raw();
        EtsGetDebugName_ex(thread, name, sizeof name);
        dbg_printf_raw("\nalready deleted array_type %d index %d thread %d-%s ", array_type, index,
                       static_cast<int>(thread), name);
        report_error_raw(ERR_WARNING, "Element already deleted");
    } else {
        a.stack[a.last_used++] = index;
        a.status[index] = TRUE;
        result = TRUE;
    }
    if (a.task_gate)
        rws_unlockw(a.task_gate);
    return result;
}

void *_array_lock(MEMHDL array_type, const char *filename, int line) {
    if (bad_handle(array_type)) {
        _report_error(ERR_FATAL, "", filename, line, FALSE, TRUE);
        return nullptr;
    }
    ARRAY &a = array_info[array_type];
    if (a.task_gate)
        _rws_lock(a.task_gate, filename, line);
    a.lock_count++;
    return a.memory;
}

void _array_unlock(MEMHDL array_type, const char *filename, int line) {
    if (bad_handle(array_type)) {
        _report_error(ERR_FATAL, "", filename, line, FALSE, TRUE);
        return;
    }
    ARRAY &a = array_info[array_type];
    if (a.lock_count <= 0)
        fatal("unlock of unlocked array attempted");
    else
        a.lock_count--;
    if (a.task_gate)
        _rws_unlock(a.task_gate, filename, line);
}

void _array_lockw(MEMHDL array_type, const char *filename, int line) {
    if (bad_handle(array_type)) {
        _report_error(ERR_FATAL, "", filename, line, FALSE, TRUE);
        return;
    }
    if (GATE *gate = array_info[array_type].task_gate)
        _rws_lockw(gate, filename, line);
}

void _array_unlockw(MEMHDL array_type, const char *filename, int line) {
    if (bad_handle(array_type)) {
        _report_error(ERR_FATAL, "", filename, line, FALSE, TRUE);
        return;
    }
    if (GATE *gate = array_info[array_type].task_gate)
        _rws_unlockw(gate, filename, line);
}

void *array_lock_element(MEMHDL array_type, MEMIDX index, const char *filename, int line) {
    BYTE *memory = static_cast<BYTE *>(_array_lock(array_type, filename, line));
    if (bad_handle(array_type))
        return nullptr;
    const ARRAY &a = array_info[array_type];
    if (index < a.num_element && a.status && !a.status[index] && memory)
        return memory + static_cast<size_t>(index) * a.element_size;
    _array_unlock(array_type, filename, line);
    return nullptr;
}

void array_unlock_element(MEMHDL array_type, const char *filename, int line) {
    _array_unlock(array_type, filename, line);
}

BOOL array_scan(MEMHDL array_type, WORD *index) {
    if (array_type != NULL_ARRAY_TYPE) {
        if (bad_handle(array_type))
            return FALSE;
        scan.type = array_type;
        scan.next = 0;
    }
    if (scan.type == NULL_ARRAY_TYPE)
        return FALSE;
    WORD at = scan.next;
    if (!array_scan2(scan.type, &at)) {
        scan.next = array_info[scan.type].num_element;
        return FALSE;
    }
    *index = at;
    scan.next = at + 1;
    return TRUE;
}

BOOL array_scan2(MEMHDL array_type, WORD *index) {
    if (bad_handle(array_type))
        return FALSE;
    const ARRAY &a = array_info[array_type];
    if (!a.status)
        return FALSE;
    for (DWORD i = *index; i < a.num_element; i++) {
        if (!a.status[i]) {
            *index = static_cast<WORD>(i);
            return TRUE;
        }
    }
    return FALSE;
}

WORD array_available(MEMHDL array_type) {
    return bad_handle(array_type) ? 0 : array_info[array_type].last_used;
}

bool array_made(MEMHDL array_type) {
    if (bad_handle(array_type))
        return false;
    cs_enter();
    bool made = array_info[array_type].status != nullptr;
    cs_leave();
    return made;
}

WORD array_allocated(MEMHDL array_type) {
    return bad_handle(array_type) ? 0 : array_info[array_type].num_element;
}

WORD array_used(MEMHDL array_type) {
    if (bad_handle(array_type))
        return 0;
    return array_info[array_type].num_element - array_info[array_type].last_used;
}

WORD array_item_used(MEMHDL array_type, WORD index) {
    if (bad_handle(array_type))
        return 0;
    const ARRAY &a = array_info[array_type];
    return index < a.num_element && a.status && !a.status[index] ? 1 : 0;
}

void array_stack_sort(MEMHDL array_type) {
    if (bad_handle(array_type))
        return;
    ARRAY &a = array_info[array_type];
    if (a.stack)
        std::sort(a.stack, a.stack + a.last_used, [](WORD x, WORD y) { return x > y; });
}

BOOL _array_realloc(MEMHDL array_type, WORD new_count, DWORD new_size, ARRAY_RESIZE resize,
                    ARRAY_INITIALIZE initialize, const char *cfile, int line) {
    if (bad_handle(array_type)) {
        fatal("");
        return FALSE;
    }
    cs_enter();
    ARRAY &a = array_info[array_type];
    if (a.lock_count != 0)
        fatal("Array realloc while locked");
    if (new_count == a.num_element && new_size == a.element_size) {
        cs_leave();
        return FALSE;
    }
    new_count = std::max(new_count, a.num_element);
    new_size = std::max(new_size, a.element_size);
    if (a.creator_memory) {
        // The memory is not the pool's to move, and new elements would lie past its end.
        cs_leave();
        dbg_printf_raw("\narray_type %d memory given by its creator: not grown %s-%d ", array_type,
                       extract_filename(cfile), line);
        report_error_raw(ERR_WARNING, "Pool with its creator's memory cannot grow");
        return FALSE;
    }
    if (debug_flag[DEBUG_FLAG_MEMORY_ALLOC])
        dbf_printf("\narrayRealloc: type=%d nc=%d ns=%d %s-%d ", array_type, new_count,
                   static_cast<int>(new_size), extract_filename(cfile), line);
    WORD old_count = a.num_element;
    DWORD old_size = a.element_size;
    if (a.memory && a.element_size != 0) {
        size_t bytes = static_cast<size_t>(new_count) * new_size;
        if (!reserve(a.memory, a.reserved_bytes, bytes, size_t{0xFFFF} * new_size, 1)) {
            if (debug_flag[DEBUG_FLAG_FATAL_MEM_DUMP])
                fatal_memory_dump();
            char text[200];
            MySnprintf(text, sizeof text, "malloc fail: request=%d bytes array type %ld ",
                       static_cast<int>(bytes), static_cast<long>(array_type));
            fatal(text);
            cs_leave();
            return FALSE;
        }
    }
    if (a.element_size == 1) {
        if (initialize)
            initialize(a.memory, old_count, old_size, new_count, new_size);
        a.num_element = new_count;
        a.element_size = new_size;
        cs_leave();
        return TRUE;
    }
    WORD added = new_count - old_count;
    // Stack and status share one reservation: the status grows only after the stack did.
    size_t stack_room = a.reserved_elements, status_room = stack_room;
    if (!reserve(a.stack, stack_room, new_count, 0xFFFF) ||
        !reserve(a.status, status_room, stack_room, 0xFFFF)) {
        fatal("");
        cs_leave();
        return FALSE;
    }
    a.reserved_elements = stack_room;
    for (DWORD i = old_count; i < new_count; i++)
        a.status[i] = TRUE;
    // The free entries keep their order above the new indexes, so what was free before the
    // growth is handed out first, then the new elements in ascending order.
    memmove(a.stack + added, a.stack, sizeof(WORD) * old_count);
    for (WORD i = 0; i < added; i++)
        a.stack[i] = new_count - 1 - i;
    a.last_used += added;
    if (a.last_used > new_count)
        fatal("");
    a.num_element = new_count;
    a.element_size = new_size;
    if (initialize)
        initialize(a.memory, old_count, old_size, new_count, new_size);
    if (resize) {
        for (DWORD i = old_count; i < new_count;)
            i += std::max<WORD>(1, resize(static_cast<WORD>(i), TRUE));
        for (DWORD i = 0; i < old_count;)
            i += std::max<WORD>(1, resize(static_cast<WORD>(i), FALSE));
    }
    cs_leave();
    return TRUE;
}

BOOL array_size_calc(MEMHDL array_type, const char *filename, int line) {
    const ARRAY &a = array_info[array_type];
    if (a.element_size >= 2)
        pgm_mem_calc(array_type, array_used(array_type), a.element_size, filename, line);
    return TRUE;
}

void *array_halloc(long num_element, DWORD element_size) {
    cs_enter();
    void *memory = malloc(static_cast<size_t>(num_element) * element_size);
    cs_leave();
    return memory;
}

void halloc_check(const char *filename, int line) {
    cs_enter();
    void *probe = malloc(16 * 64);
    free(probe);
    cs_leave();
    if (!probe) {
        // Nothing waits for a key here: the unit runs headless.
        dbg_printf_raw("\nhalloc check failure %s-%d", extract_filename(filename), line);
        fatal("");
    }
}

void check_lock_count(MEMHDL array_type, int count, const char *filename, WORD line) {
    if (bad_handle(array_type)) {
        fatal("");
        return;
    }
    ARRAY &a = array_info[array_type];
    if (a.task_gate)
        rws_lock(a.task_gate);
    int held = a.lock_count;
    if (a.task_gate)
        rws_unlock(a.task_gate);
    if (held > count) {
        dbf_printf("\ncheck_lock_count type %d %s-%d lock_count %d", array_type,
                   extract_filename(filename), line, held);
        fatal("Array assignment while locked");
    }
}

void check_heap(const char *, int) {
    cs_enter();
    cs_leave();
}

void _heapdump(BOOL) {}
