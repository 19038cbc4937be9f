// The value and tally queue kinds: 32-bit and 64-bit values kept in the node itself, tally
// entries copied whole, and the 32-bit kind's debugging walks (index search, print, test).
#include "queue/queuevalue.h"

#include "queue/queue_template.h"

namespace {

template <class N, class V, MEMHDL *POOL> struct value_traits : queue_detail::no_bitmap {
    using node = N;
    struct in {
        V object;
    };
    struct out {
        V *object;
    };
    static MEMHDL pool() { return *POOL; }
    static void store(node &n, const in &e) { n.object = e.object; }
    static void copy_out(const node &n, const out &o) {
        if (o.object)
            *o.object = n.object;
    }
    static bool same(const node &n, const in &e) { return n.object == e.object; }
    static bool equal(const node &n, const in &e) { return n.object == e.object; }
    static V key_of(const in &e) { return e.object; }
    static V key_of(const node &n) { return n.object; }
};

using dw_traits = value_traits<QUEUE_DW, DWORD, &atp_queueDW>;
using dd_traits = value_traits<QUEUE_DD, uint64_t, &atp_queueDD>;
using dw_ops = queue_detail::queue_ops<dw_traits>;
using dd_ops = queue_detail::queue_ops<dd_traits>;

struct tally_traits : queue_detail::no_bitmap {
    using node = QUEUE_TALLY;
    struct in {
        const TALLY_QUEUE *object;
    };
    struct out {
        TALLY_QUEUE *object;
    };
    static constexpr bool tally = true;
    static MEMHDL pool() { return atp_queueTally; }
    static void store(node &n, const in &e) {
        if (e.object)
            n.object = *e.object;
    }
    static void copy_out(const node &n, const out &o) {
        if (o.object)
            *o.object = n.object;
    }
    static bool same(const node &, const in &) { return false; }
    static bool equal(const node &n, const in &e) {
        return e.object && n.object.type == e.object->type && n.object.index == e.object->index;
    }
    static bool trace_on() {
        return debug_flag[queue_detail::FLAG_TRACE] ||
               (debug_flag[queue_detail::FLAG_TALLY_TRACE] && (debug_output_verbosity & 2));
    }
    static void trace_element(const in &e) {
        if (e.object)
            dbf_printf2("type=%d idx=%x ", e.object->type, static_cast<unsigned>(e.object->index));
    }
    static void dump_node(WORD at, const node &n) {
        dbf_printf2("%d:0x%x:0x%x:0x%x ", at, n.object.type, static_cast<unsigned>(n.object.index),
                    n.object.memidx);
    }
};

using tally_ops = queue_detail::queue_ops<tally_traits>;

constexpr DWORD WALK_REPORT_AFTER = 1000;

// One walk of a 32-bit queue from a head end; at most one pass over the pool, so a cycle ends.
template <class Visit>
DWORD walk(const QUEUE_DW *pool, WORD from, bool forward, DWORD counted, Visit visit) {
    DWORD limit = array_allocated(atp_queueDW);
    DWORD steps = 0;
    for (WORD at = from; at != NULL_QINDEX && at < limit && steps <= limit; steps++) {
        if (counted + steps >= WALK_REPORT_AFTER)
            report_error(ERR_SOFTWARE, "queue walk too long");
        if (!visit(at))
            return steps + 1;
        at = forward ? pool[at].next : pool[at].prev;
    }
    return steps;
}

// Print and test: the links both ways through dbg_printf; the node counts of both walks.
void print_links(const char *operation, const char *text, const WORD *start, const WORD *end,
                 const char *cfile, bool count_together, DWORD *forward_count,
                 DWORD *backward_count) {
    const QUEUE_DW *pool = dw_ops::lock();
    dbg_printf("\n%s %s %d start=%d end=%d ", operation, extract_filename(cfile), __LINE__, *start,
               *end);
    dbg_printf("\n%s:forward ", text);
    *forward_count = walk(pool, *start, true, 0, [&](WORD at) {
        dbg_printf("%02d>%02d>%02d ", pool[at].prev, at, pool[at].next);
        return true;
    });
    dbg_printf("\n%s:reverse ", text);
    *backward_count = walk(pool, *end, false, count_together ? *forward_count : 0, [&](WORD at) {
        dbg_printf("%02d<%02d<%02d ", pool[at].prev, at, pool[at].next);
        return true;
    });
    dw_ops::unlock();
}

} // namespace

#define VALUE_IN_V                                                                                 \
    { object }
#define VALUE_OUT_V                                                                                \
    { object }

QUEUE_INSTANCE(dw_traits, DW, _queue, _unqueue, __unqueue, queueDW_unlink, QUEUE_NO_HEAD,
               QUEUE_NO_CTX, QUEUE_DW_IN_P, VALUE_IN_V, QUEUE_DW_OUT_P, VALUE_OUT_V)
QUEUE_INSTANCE(dd_traits, DD, _queue, _unqueue, __unqueue, queueDD_unlink, QUEUE_NO_HEAD,
               QUEUE_NO_CTX, QUEUE_DD_IN_P, VALUE_IN_V, QUEUE_DD_OUT_P, VALUE_OUT_V)
QUEUE_INSTANCE(tally_traits, Tally, _queue, _unqueue, __unqueue, queueTally_unlink, QUEUE_NO_HEAD,
               QUEUE_NO_CTX, QUEUE_TALLY_IN_P, VALUE_IN_V, QUEUE_TALLY_OUT_P, VALUE_OUT_V)

WORD queueDW_insert(DWORD object, WORD *start, WORD *end, QUEUE_COMPARE compare, const char *cfile,
                    int line) {
    return dw_ops::insert_ordered({}, {object}, start, end, compare, cfile, line);
}

WORD queueDD_insert(uint64_t object, WORD *start, WORD *end, QUEUE_COMPARE compare,
                    const char *cfile, int line) {
    return dd_ops::insert_ordered({}, {object}, start, end, compare, cfile, line);
}

BOOL _queue_append_after(WORD dst_item, WORD src_item, WORD *dst_start, WORD *dst_end,
                         WORD *src_start, WORD *src_end) {
    return dw_ops::append_after(dst_item, src_item, dst_start, dst_end, src_start, src_end);
}

BOOL queueTally_append_after(WORD dst_item, WORD src_item, WORD *dst_start, WORD *dst_end,
                             WORD *src_start, WORD *src_end) {
    return tally_ops::append_after(dst_item, src_item, dst_start, dst_end, src_start, src_end);
}

void queueDW_lockw() {
    dw_ops::lockw();
}
void queueDW_unlockw() {
    dw_ops::unlockw();
}
void queueTally_lockw() {
    tally_ops::lockw();
}
void queueTally_unlockw() {
    tally_ops::unlockw();
}

BOOL queueTally_read_all(WORD start, std::vector<TALLY_QUEUE> *entries) {
    entries->clear();
    QUEUE_TALLY *pool = tally_ops::lock();
    DWORD limit = array_allocated(atp_queueTally);
    BOOL whole = TRUE;
    DWORD steps = 0;
    for (WORD at = start; at != NULL_QINDEX; steps++) {
        // At most one pass over the pool: a node out of it, or a cycle, is a corrupt queue.
        if (at >= limit || steps >= limit || pool[at].next == at) {
            whole = FALSE;
            break;
        }
        entries->push_back(pool[at].object);
        at = pool[at].next;
    }
    tally_ops::unlock();
    return whole;
}

BOOL _queue_index_search(const char *, WORD qindex, WORD *start, WORD *end, const char *, int) {
    const QUEUE_DW *pool = dw_ops::lock();
    bool forward = false, backward = false;
    walk(pool, *start, true, 0, [&](WORD at) { return !(forward = at == qindex); });
    walk(pool, *end, false, 0, [&](WORD at) { return !(backward = at == qindex); });
    dw_ops::unlock();
    if (forward != backward)
        queue_detail::fatal_at("", __FILE__, __LINE__);
    return forward || backward ? TRUE : FALSE;
}

void _queue_print(const char *text, WORD *start, WORD *end, const char *cfile, int) {
    DWORD forward = 0, backward = 0;
    print_links("_queue_print", text, start, end, cfile, false, &forward, &backward);
}

void _queue_test1(const char *text, WORD *start, WORD *end, const char *cfile, int line) {
    DWORD forward = 0, backward = 0;
    print_links("_queue_test1", text, start, end, cfile, true, &forward, &backward);
    if (forward != backward)
        queue_detail::fatal_at("queue linked list corrupted", cfile, line);
}
