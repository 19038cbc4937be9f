// The queue template behind every queue kind: linking, removal, unlink and link, append,
// walks, ordered insertion, sort, search, the head checks, the long-queue monitor, the traces
// and the dump. A kind supplies a traits struct (node type, pool, element hooks); the kind's
// source file turns it into the named functions with QUEUE_INSTANCE. Private to src/queue.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "exec/report.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "memory/array.h"
#include "memory/pgmmem.h"
#include "queue/queue.h"
#include "util/parse.h"

namespace queue_detail {

constexpr WORD NONE = NULL_QINDEX;
constexpr int FLAG_TRACE = 0x30;        // "0 - queue monitor"
constexpr int FLAG_SEARCH_CHECK = 0x6F; // "F - Tally Queue Checks"
constexpr int FLAG_TALLY_TRACE = 0x72;  // "2 - Debug Tq Startup"
constexpr int FLAG_LONG_QUEUE = 0x7C;   // "C - 'Long queue' monitor"

// The pool's printed name.
const char *pool_name(MEMHDL pool);
// A head with exactly one end 0xFFFF: the "queue invalid" line and the plain-pool dump go to
// the debug file (appended), then the fatal stop.
void check_head(int check, const WORD *start, const WORD *end, const char *cfile, int line);
// The program's own broken invariant: a fatal report at the given position.
void fatal_at(const char *text, const char *cfile, int line);
// The calling thread's name for the traces.
const char *thread_name(char *buffer, size_t size);

// What a kind without a membership bitmap gives for the bitmap hooks.
struct no_bitmap {
    struct ctx {};
    static constexpr bool tally = false;
    template <class In> static bool queued(const ctx &, const In &) { return false; }
    template <class N> static void mark(const ctx &, const N &) {}
    template <class N> static void unmark(const ctx &, const N &) {}
    static bool trace_on() { return debug_flag[FLAG_TRACE]; }
    template <class In> static void trace_element(const In &) {}
    template <class N> static void dump_node(WORD at, const N &) { dbf_printf2("%d ", at); }
};

template <class T> struct queue_ops {
    using N = typename T::node;
    using In = typename T::in;
    using Out = typename T::out;
    using Ctx = typename T::ctx;

    static N *lock() { return static_cast<N *>(_array_lock(T::pool(), __FILE__, __LINE__)); }
    static void unlock() { _array_unlock(T::pool(), __FILE__, __LINE__); }
    static void lockw() { _array_lockw(T::pool(), __FILE__, __LINE__); }
    static void unlockw() { _array_unlockw(T::pool(), __FILE__, __LINE__); }

    // Links node qindex before or after current; into an empty queue as its only node.
    static void link_node(N *pool, bool after, WORD qindex, WORD current, WORD *start, WORD *end) {
        N &n = pool[qindex];
        if (*start == NONE) {
            n.next = n.prev = NONE;
            *start = *end = qindex;
        } else if (after) {
            n.prev = current;
            if (current == *end) {
                n.next = NONE;
                *end = qindex;
            } else {
                n.next = pool[current].next;
                pool[n.next].prev = qindex;
            }
            pool[current].next = qindex;
        } else {
            n.next = current;
            if (current == *start) {
                n.prev = NONE;
                *start = qindex;
            } else {
                n.prev = pool[current].prev;
                pool[n.prev].next = qindex;
            }
            pool[current].prev = qindex;
        }
    }

    // Takes node current out of its queue, leaving it detached.
    static void detach(N *pool, WORD current, WORD *start, WORD *end) {
        N &n = pool[current];
        if (current == *start && current == *end) {
            *start = *end = NONE;
        } else {
            if (current == *start)
                *start = n.next;
            if (current == *end)
                *end = n.prev;
            if (n.prev != NONE)
                pool[n.prev].next = n.next;
            if (n.next != NONE)
                pool[n.next].prev = n.prev;
        }
        n.next = n.prev = NONE;
    }

    static void trace_insert(WORD index, const In &in, const char *cfile, int line) {
        if (!T::trace_on())
            return;
        char name[81];
        dbf_printf2("\nqueue  [%04d] ", index);
        dbf_printf2("%22s ", pool_name(T::pool()));
        if constexpr (T::tally) {
            dbf_printf2("%15s:%5d ", extract_filename(cfile), line);
            T::trace_element(in);
        } else {
            dbf_printf2("%15s:%5d", extract_filename(cfile), line);
        }
        dbf_printf2("thrd:%20s ", thread_name(name, sizeof name));
    }

    static void trace_remove(WORD index, const char *cfile, int line) {
        if (!T::trace_on())
            return;
        char name[81];
        dbf_printf2("\nunqueue[%04d] ", index);
        dbf_printf2("%22s ", pool_name(T::pool()));
        dbf_printf2("%15s:%5d ", extract_filename(cfile), line);
        dbf_printf2("thrd:%20s ", thread_name(name, sizeof name));
    }

    // Insertion of every form; check_before and check_after number the head checks.
    static BOOL insert(bool after, bool nodup, int check_before, int check_after, const Ctx &ctx,
                       const In &in, WORD current, WORD *start, WORD *end, const char *cfile,
                       int line) {
        lockw();
        if (current == NONE && *start != NONE) {
            fatal_at("", __FILE__, __LINE__);
            unlockw();
            return FALSE;
        }
        if (after && !nodup)
            test2(*start, *end, cfile, line);
        check_head(check_before, start, end, cfile, line);
        if (after && nodup)
            test2(*start, *end, cfile, line);
        BOOL result = FALSE;
        if (!T::queued(ctx, in)) {
            // Assigned before the access lock: the pool refuses to hand out (and may move its
            // memory) while it is locked for access.
            WORD index = _array_element_assign(T::pool(), cfile, line);
            if (index == NULL_MEMIDX) {
                // Floods and bursts from outside reach this: refuse, keep running.
                _report_error(ERR_WARNING, "queue full", cfile, line, FALSE, FALSE);
            } else {
                N *pool = lock();
                result = !(nodup && *start != NONE && T::same(pool[current], in));
                if (result) {
                    link_node(pool, after, index, current, start, end);
                    T::store(pool[index], in);
                    T::mark(ctx, pool[index]);
                }
                unlock();
                if (!result)
                    (array_element_delete)(T::pool(), index, cfile, line);
                trace_insert(index, in, cfile, line);
            }
        }
        check_head(check_after, start, end, cfile, line);
        unlockw();
        return result;
    }

    // The removal step; the caller holds the pool locked for access.
    static BOOL remove_step(N *pool, const Ctx &ctx, const Out &out, WORD current, WORD *start,
                            WORD *end, const char *cfile, int line) {
        if (*start == NONE || current == NONE) {
            fatal_at("", __FILE__, __LINE__);
            return FALSE;
        }
        detach(pool, current, start, end);
        T::copy_out(pool[current], out);
        T::unmark(ctx, pool[current]);
        if ((*start == NONE) != (*end == NONE))
            fatal_at("", __FILE__, __LINE__);
        (array_element_delete)(T::pool(), current, cfile, line);
        return TRUE;
    }

    static BOOL remove(const Ctx &ctx, const Out &out, WORD current, WORD *start, WORD *end,
                       const char *cfile, int line) {
        if (current == NONE)
            return FALSE;
        trace_remove(current, cfile, line);
        N *pool = lock();
        check_head(5, start, end, cfile, line);
        BOOL result = remove_step(pool, ctx, out, current, start, end, cfile, line);
        check_head(5, start, end, cfile, line);
        unlock();
        return result;
    }

    static BOOL unlink(const Ctx &ctx, const Out &out, WORD current, WORD *start, WORD *end) {
        if (current == NONE)
            return FALSE;
        N *pool = lock();
        check_head(1, start, end, __FILE__, __LINE__);
        if (*start == NONE) {
            unlock();
            report_error(ERR_SOFTWARE, "Attempt to unlink from empty queue");
            return FALSE;
        }
        detach(pool, current, start, end);
        T::copy_out(pool[current], out);
        T::unmark(ctx, pool[current]);
        check_head(1, start, end, __FILE__, __LINE__);
        unlock();
        return TRUE;
    }

    static BOOL link(bool after, const Ctx &ctx, WORD qindex, WORD current, WORD *start,
                     WORD *end) {
        if (qindex == NONE) {
            fatal_at("", __FILE__, __LINE__);
            return FALSE;
        }
        N *pool = lock();
        check_head(1, start, end, __FILE__, __LINE__);
        BOOL result = FALSE;
        if (current == NONE && *start != NONE) {
            fatal_at("", __FILE__, __LINE__);
        } else {
            link_node(pool, after, qindex, current, start, end);
            T::mark(ctx, pool[qindex]);
            result = TRUE;
        }
        check_head(1, start, end, __FILE__, __LINE__);
        unlock();
        return result;
    }

    static BOOL reinsert(WORD new_node, WORD *start, WORD *end) {
        if (new_node == NONE) {
            if (*start != NONE)
                fatal_at("", __FILE__, __LINE__);
            return TRUE;
        }
        N *pool = lock();
        link_node(pool, true, new_node, *end, start, end);
        unlock();
        return TRUE;
    }

    static BOOL append_after(WORD dst_item, WORD src_item, WORD *dst_start, WORD *dst_end,
                             WORD *src_start, WORD *src_end) {
        if (src_item == NONE)
            return FALSE;
        N *pool = lock();
        check_head(0, dst_start, dst_end, __FILE__, __LINE__);
        check_head(0, src_start, src_end, __FILE__, __LINE__);
        if (*src_start == NONE) {
            unlock();
            return FALSE;
        }
        WORD src_last = *src_end;
        WORD cut = pool[src_item].prev;
        bool dst_empty = *dst_start == NONE;
        if (dst_empty) {
            *dst_start = src_item;
            *dst_end = src_last;
        } else if (dst_item == *dst_end) {
            *dst_end = src_last;
        } else {
            WORD successor = pool[dst_item].next;
            pool[successor].prev = src_last;
            pool[src_last].next = successor;
        }
        if (cut == NONE) {
            *src_start = *src_end = NONE;
        } else {
            pool[cut].next = NONE;
            *src_end = cut;
        }
        if (dst_empty) {
            pool[src_item].prev = NONE;
        } else {
            pool[src_item].prev = dst_item;
            pool[dst_item].next = src_item;
        }
        check_head(0, dst_start, dst_end, __FILE__, __LINE__);
        check_head(0, src_start, src_end, __FILE__, __LINE__);
        unlock();
        return TRUE;
    }

    // One step of a walk: copies node current out, gives its neighbour.
    static WORD step(bool forward, const Out &out, WORD current) {
        N *pool = lock();
        WORD next = NONE;
        // A walk that is handed no node (an empty queue's start) reads nothing.
        if (current < array_allocated(T::pool())) {
            T::copy_out(pool[current], out);
            next = forward ? pool[current].next : pool[current].prev;
        }
        unlock();
        return next;
    }

    // Ordered insertion through the kind's own before and after, so a bitmap kind never
    // queues an object twice.
    static WORD insert_ordered(const Ctx &ctx, const In &in, WORD *start, WORD *end,
                               QUEUE_COMPARE compare, const char *cfile, int line) {
        auto key = T::key_of(in);
        for (WORD at = *start; at != NONE;) {
            N *pool = lock();
            auto node_key = T::key_of(pool[at]);
            WORD next = pool[at].next;
            unlock();
            int order = compare(&key, &node_key);
            if (order <= 0) {
                insert(false, false, 3, 5, ctx, in, at, start, end, cfile, line);
                return order == 0 ? at : NONE;
            }
            at = next;
        }
        insert(true, false, 4, 4, ctx, in, *end, start, end, __FILE__, __LINE__);
        return NONE;
    }

    static BOOL sort(WORD *start, WORD *end, QUEUE_COMPARE compare) {
        N *pool = lock();
        auto *scratch = static_cast<WORD *>(_array_lock(atp_qsort_array, __FILE__, __LINE__));
        DWORD capacity = std::min<DWORD>(pct_queue, array_allocated(atp_qsort_array) / 2);
        DWORD count = 0;
        bool too_long = false;
        for (WORD at = *start; at != NONE; at = pool[at].next) {
            if (count >= capacity) {
                too_long = true;
                break;
            }
            scratch[count++] = at;
            if (count == capacity) {
                too_long = true;
                break;
            }
        }
        if (!too_long) {
            qsort(scratch, count, sizeof(WORD), compare);
            *start = *end = NONE;
            for (DWORD i = 0; i < count; i++)
                link_node(pool, true, scratch[i], *end, start, end);
        }
        _array_unlock(atp_qsort_array, __FILE__, __LINE__);
        unlock();
        if (too_long)
            report_error(ERR_SOFTWARE, "");
        return too_long ? FALSE : TRUE;
    }

    static BOOL search(const Ctx &, const In &in, WORD current) {
        if (current == NONE)
            return FALSE;
        N *pool = lock();
        DWORD limit = array_allocated(T::pool());
        DWORD passed = 0;
        bool found = false;
        // At most one pass over the pool, so that a corrupt (cyclic) queue cannot hang it.
        for (WORD at = current; at != NONE && at < limit && passed <= limit; at = pool[at].next) {
            if (T::equal(pool[at], in)) {
                found = true;
                break;
            }
            passed++;
        }
        unlock();
        if (passed > 999 && debug_flag[FLAG_SEARCH_CHECK])
            report_error(ERR_SOFTWARE, "queue search too long");
        return found ? TRUE : FALSE;
    }

    static void release(WORD qindex) {
        (array_element_delete)(T::pool(), qindex, __FILE__, __LINE__);
    }

    // The long-queue monitor and link check. The forward count stops after as many steps as
    // the pool has nodes, so a cycle reads as corrupt links instead of hanging.
    static void test2(WORD start, WORD end, const char *cfile, int line) {
        if (!debug_flag[FLAG_LONG_QUEUE] || queue_length_test == 0)
            return;
        N *pool = lock();
        DWORD limit = array_allocated(T::pool());
        DWORD count = 0;
        bool broken = false;
        for (WORD at = start; at != NONE; at = pool[at].next) {
            if (at >= limit || count >= limit) {
                broken = true;
                break;
            }
            count++;
        }
        if (!broken && count > queue_length_test)
            dbg_printf("\nLong queue found type=%s len=%03d %s-%d", pool_name(T::pool()),
                       static_cast<int>(count), extract_filename(cfile), line);
        if (!broken) {
            DWORD back = count;
            for (WORD at = end; at != NONE; at = pool[at].prev) {
                if (at >= limit || back == 0) {
                    broken = true;
                    break;
                }
                back--;
            }
            broken = broken || back != 0;
        }
        unlock();
        if (broken)
            fatal_at("queue linked list corrupted", cfile, line);
    }

    // Every queue of the pool, each walked once from its lowest unvisited node; a node met
    // twice ends that walk as "(dup %d) ", so a cycle is shown, never followed forever.
    static BOOL dump(const char *title) {
        static BYTE visited[8192]; // one bit per node index; guarded by the queue lock
        const char *name = pool_name(T::pool());
        lockw();
        memset(visited, 0, sizeof visited);
        DWORD allocated = array_allocated(T::pool());
        dbf_printf2("\n\n%s alloc=%d used=%d ", title, static_cast<int>(allocated),
                    array_used(T::pool()));
        auto seen = [](WORD at) { return (visited[at / 8] >> (at % 8)) & 1; };
        BOOL any_dup = FALSE;
        int queue_number = 0;
        for (DWORD i = 0; i < allocated; i++) {
            if (!array_item_used(T::pool(), static_cast<WORD>(i)) || seen(static_cast<WORD>(i)))
                continue;
            N *pool = lock();
            bool dup = false;
            int count = 0;
            WORD first = static_cast<WORD>(i);
            auto visit = [&](WORD at) {
                if (seen(at)) {
                    dbf_printf2("(dup %d) ", at);
                    dup = true;
                    return false;
                }
                visited[at / 8] |= static_cast<BYTE>(1u << (at % 8));
                T::dump_node(at, pool[at]);
                count++;
                return true;
            };
            dbf_printf2("\n%d:", static_cast<int>(i));
            dbf_printf2("fwd ");
            for (WORD at = static_cast<WORD>(i); at != NONE && at < allocated; at = pool[at].next)
                if (!visit(at))
                    break;
            WORD before = pool[i].prev;
            if (!dup && before != NONE) {
                dbf_printf2("rev ");
                for (WORD at = before; at != NONE && at < allocated; at = pool[at].prev) {
                    if (!visit(at))
                        break;
                    first = at;
                }
            }
            if (dup)
                dbf_printf2("\n%s: #%03d at qidx %d dup element found ", name, queue_number, first);
            else
                dbf_printf2("\n%s: #%03d at qidx %d has %d element(s) ", name, queue_number, first,
                            count);
            any_dup |= dup ? TRUE : FALSE;
            queue_number++;
            unlock();
        }
        unlockw();
        return any_dup;
    }
};

} // namespace queue_detail

// The named functions of one queue kind. S is the name suffix, INS/UNQ/STEP the prefixes of
// the insertion, removal and removal-step names, UNLINK the unlink's full name; HEAD_P and
// HEAD_V are the leading head arguments of the bitmap kinds (empty for the others), IN_P/IN_V
// and OUT_P/OUT_V the element arguments in and out and how they make the traits' structs.
#define QUEUE_INSTANCE(T, S, INS, UNQ, STEP, UNLINK, HEAD_P, HEAD_V, IN_P, IN_V, OUT_P, OUT_V)     \
    BOOL INS##S##_before(HEAD_P IN_P, WORD current, WORD *start, WORD *end, const char *cfile,     \
                         int line) {                                                               \
        return queue_detail::queue_ops<T>::insert(false, false, 3, 5, T::ctx HEAD_V, T::in IN_V,   \
                                                  current, start, end, cfile, line);               \
    }                                                                                              \
    BOOL INS##S##_after(HEAD_P IN_P, WORD current, WORD *start, WORD *end, const char *cfile,      \
                        int line) {                                                                \
        return queue_detail::queue_ops<T>::insert(true, false, 4, 4, T::ctx HEAD_V, T::in IN_V,    \
                                                  current, start, end, cfile, line);               \
    }                                                                                              \
    BOOL INS##S##_before_nodup(HEAD_P IN_P, WORD current, WORD *start, WORD *end,                  \
                               const char *cfile, int line) {                                      \
        return queue_detail::queue_ops<T>::insert(false, true, 1, 5, T::ctx HEAD_V, T::in IN_V,    \
                                                  current, start, end, cfile, line);               \
    }                                                                                              \
    BOOL INS##S##_after_nodup(HEAD_P IN_P, WORD current, WORD *start, WORD *end,                   \
                              const char *cfile, int line) {                                       \
        return queue_detail::queue_ops<T>::insert(true, true, 2, 5, T::ctx HEAD_V, T::in IN_V,     \
                                                  current, start, end, cfile, line);               \
    }                                                                                              \
    BOOL UNQ##S(HEAD_P OUT_P, WORD current, WORD *start, WORD *end, const char *cfile, int line) { \
        return queue_detail::queue_ops<T>::remove(T::ctx HEAD_V, T::out OUT_V, current, start,     \
                                                  end, cfile, line);                               \
    }                                                                                              \
    BOOL STEP##S(HEAD_P OUT_P, WORD current, WORD *start, WORD *end, void *memory,                 \
                 const char *cfile, int line) {                                                    \
        return queue_detail::queue_ops<T>::remove_step(static_cast<T::node *>(memory),             \
                                                       T::ctx HEAD_V, T::out OUT_V, current,       \
                                                       start, end, cfile, line);                   \
    }                                                                                              \
    BOOL UNLINK(HEAD_P OUT_P, WORD current, WORD *start, WORD *end) {                              \
        return queue_detail::queue_ops<T>::unlink(T::ctx HEAD_V, T::out OUT_V, current, start,     \
                                                  end);                                            \
    }                                                                                              \
    BOOL queue##S##_link_before(HEAD_P WORD qindex, WORD current, WORD *start, WORD *end) {        \
        return queue_detail::queue_ops<T>::link(false, T::ctx HEAD_V, qindex, current, start,      \
                                                end);                                              \
    }                                                                                              \
    BOOL queue##S##_link_after(HEAD_P WORD qindex, WORD current, WORD *start, WORD *end) {         \
        return queue_detail::queue_ops<T>::link(true, T::ctx HEAD_V, qindex, current, start, end); \
    }                                                                                              \
    BOOL queue##S##_reinsert(WORD new_node, WORD *start, WORD *end) {                              \
        return queue_detail::queue_ops<T>::reinsert(new_node, start, end);                         \
    }                                                                                              \
    WORD queue##S##_forward(OUT_P, WORD current) {                                                 \
        return queue_detail::queue_ops<T>::step(true, T::out OUT_V, current);                      \
    }                                                                                              \
    WORD queue##S##_reverse(OUT_P, WORD current) {                                                 \
        return queue_detail::queue_ops<T>::step(false, T::out OUT_V, current);                     \
    }                                                                                              \
    BOOL queue##S##_sort(WORD *start, WORD *end, QUEUE_COMPARE compare) {                          \
        return queue_detail::queue_ops<T>::sort(start, end, compare);                              \
    }                                                                                              \
    BOOL queue##S##_search(HEAD_P IN_P, WORD current) {                                            \
        return queue_detail::queue_ops<T>::search(T::ctx HEAD_V, T::in IN_V, current);             \
    }                                                                                              \
    void queue##S##_release(WORD qindex) {                                                         \
        queue_detail::queue_ops<T>::release(qindex);                                               \
    }                                                                                              \
    BOOL queue##S##_dump(const char *title, BOOL) {                                                \
        return queue_detail::queue_ops<T>::dump(title);                                            \
    }

// The head values of a kind without a bitmap.
#define QUEUE_NO_CTX                                                                               \
    {}
