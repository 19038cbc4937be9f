// The plain queue of 16-bit object indexes over the pool "queue", and what every queue kind
// shares: the head check with its "queue invalid" report, the fatal stop, pool names, the
// long-queue threshold, and the dumps of the plain pool.
#include "queue/queue.h"

#include "exec/report.h"
#include "log/debugfile.h"
#include "log/logger.h"
#include "queue/queue_template.h"

// Weak, so that the settings table's definition is the one linked wherever it is present.
DWORD queue_length_test = 0;

namespace queue_detail {

const char *pool_name(MEMHDL pool) {
    WORD row = pool < MAX_ARRAY_TYPES ? array_type_lookup[pool] : 0xFFFF;
    return row < PGM_MEM_ROW_COUNT ? pgm_mem_names[row] : "";
}

void fatal_at(const char *text, const char *cfile, int line) {
    _report_error(ERR_FATAL, text, cfile, line, FALSE, FALSE);
}

const char *thread_name(char *buffer, size_t size) {
    return get_current_thread_name(buffer, size);
}

void check_head(int check, const WORD *start, const WORD *end, const char *cfile, int line) {
    if ((*start == NONE) == (*end == NONE))
        return;
    // Appended, never truncated: the file holds the history that explains this and the
    // FATAL line the next start looks for.
    bool opened = false;
    if (debug_file_idle())
        opened = debug_file_open_auto() != nullptr;
    dbg_printf("\nqueue invalid (%d) %s-%d ", check, extract_filename(cfile), line);
    queue_dump("", FALSE);
    if (opened || (debug_file_state == DFS_OPEN && debug_file_mode == DFM_WRITE))
        debug_file_close();
    fatal_at("", __FILE__, __LINE__);
}

} // namespace queue_detail

namespace {

struct plain_traits : queue_detail::no_bitmap {
    using node = QUEUE;
    struct in {
        WORD object;
    };
    struct out {
        WORD *object;
    };
    static MEMHDL pool() { return atp_queue; }
    static void store(node &n, const in &e) { n.object = e.object; }
    static void copy_out(const node &n, const out &o) {
        if (o.object)
            *o.object = n.object;
    }
    static bool same(const node &n, const in &e) { return n.object == e.object; }
    static bool equal(const node &n, const in &e) { return n.object == e.object; }
    static WORD key_of(const in &e) { return e.object; }
    static WORD key_of(const node &n) { return n.object; }
};

using plain = queue_detail::queue_ops<plain_traits>;

} // namespace

#define PLAIN_IN_P WORD object
#define PLAIN_IN_V                                                                                 \
    { object }
#define PLAIN_OUT_P WORD *object
#define PLAIN_OUT_V                                                                                \
    { object }
QUEUE_INSTANCE(plain_traits, , _queue, _unqueue, __unqueue, queue_unlink, QUEUE_NO_HEAD,
               QUEUE_NO_CTX, PLAIN_IN_P, PLAIN_IN_V, PLAIN_OUT_P, PLAIN_OUT_V)

WORD _queue_insert(WORD object, WORD *start, WORD *end, QUEUE_COMPARE compare, const char *cfile,
                   int line) {
    return plain::insert_ordered({}, {object}, start, end, compare, cfile, line);
}

BOOL queue_append_after(WORD dst_item, WORD src_item, WORD *dst_start, WORD *dst_end,
                        WORD *src_start, WORD *src_end) {
    return plain::append_after(dst_item, src_item, dst_start, dst_end, src_start, src_end);
}

void queue_lockw() {
    plain::lockw();
}
void queue_unlockw() {
    plain::unlockw();
}

WORD queue_filter(WORD *start, WORD *end, bool (*keep)(WORD object, const void *context),
                  const void *context, WORD *objects, DWORD capacity) {
    QUEUE *pool = plain::lock();
    DWORD limit = array_allocated(atp_queue);
    DWORD stayed = 0;
    DWORD steps = 0;
    for (WORD at = *start; at != NULL_QINDEX && at < limit && steps <= limit; steps++) {
        WORD next = pool[at].next;
        if (next == at) {
            plain::unlock();
            queue_detail::fatal_at("", __FILE__, __LINE__);
            return static_cast<WORD>(stayed);
        }
        WORD object = pool[at].object;
        if (keep && !keep(object, context)) {
            __unqueue(nullptr, at, start, end, pool, __FILE__, __LINE__);
        } else {
            if (objects && stayed < capacity)
                objects[stayed] = object;
            stayed++;
        }
        at = next;
    }
    plain::unlock();
    return static_cast<WORD>(stayed < capacity ? stayed : capacity);
}

void _queue_node_dump(const char *prefix, WORD qindex) {
    QUEUE *pool = plain::lock();
    if (qindex < array_allocated(atp_queue))
        dbg_printf("%sqdx=%05d qprv=%05d  qnxt=%05d ", prefix, qindex, pool[qindex].prev,
                   pool[qindex].next);
    plain::unlock();
}

void queue_object_dump(const char *text, WORD start, WORD end) {
    dbg_printf("\n%s thid=%d str=%d end=%d ", text, static_cast<int>(GetCurrentThreadId_raw()),
               start, end);
    QUEUE *pool = plain::lock();
    DWORD limit = array_allocated(atp_queue);
    DWORD steps = 0;
    for (WORD at = start; at != NULL_QINDEX && at < limit && steps <= limit; steps++) {
        dbg_printf("\n\tqdx=%05d qprv=%05d  qnxt=%05d ", at, pool[at].prev, pool[at].next);
        dbg_printf("idx=%05d ", pool[at].object);
        if (pool[at].next == at) {
            plain::unlock();
            queue_detail::fatal_at("", __FILE__, __LINE__);
            return;
        }
        at = pool[at].next;
    }
    plain::unlock();
}

void queue_dump_all(BOOL verbose) {
    queue_dump("Standard queue dump", verbose);
}
