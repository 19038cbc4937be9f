// The membership-bitmap queue kinds: marking and unmarking the object's bit (and the member
// count) as nodes are linked and unlinked, the refusal of an object already queued, and the
// checks of the bitmap's bounds before any bit is touched.
#include "queue/queuebm.h"

#include "exec/ets.h"
#include "queue/queue_template.h"

namespace {

CRITICAL_SECTION cs_queueBM, cs_queueDB, cs_queueBMX;

constexpr DWORD BITMAP_OBJECTS = 65536;

bool bit(const BYTE *bitmap, DWORD object) {
    return (bitmap[object / 8] >> (object % 8)) & 1;
}
void set_bit(BYTE *bitmap, DWORD object) {
    bitmap[object / 8] |= static_cast<BYTE>(1u << (object % 8));
}
void clear_bit(BYTE *bitmap, DWORD object) {
    bitmap[object / 8] &= static_cast<BYTE>(~(1u << (object % 8)));
}

// queueBM and queueDB: the bitmap and count in the head; V is the object index's type.
template <class V, CRITICAL_SECTION *CS> struct head_bitmap_traits : queue_detail::no_bitmap {
    using node = QUEUE;
    // A queueDB index is checked before anything reads the bitmap with it.
    struct in {
        V object;
        in(V o) : object(o) {
            if constexpr (sizeof(V) > sizeof(WORD))
                if (object >= BITMAP_OBJECTS)
                    queue_detail::fatal_at("queue object index out of range", __FILE__, __LINE__);
        }
    };
    struct out {
        V *object;
    };
    struct ctx {
        QUEUEBM_START *head;
    };
    static MEMHDL pool() { return atp_queue; }
    static void store(node &n, const in &e) { n.object = static_cast<WORD>(e.object); }
    static void copy_out(const node &n, const out &o) {
        if (o.object)
            *o.object = n.object;
    }
    static bool same(const node &, const in &) { return false; }
    static bool equal(const node &n, const in &e) { return n.object == e.object; }
    static V key_of(const in &e) { return e.object; }
    static V key_of(const node &n) { return n.object; }

    static bool queued(const ctx &c, const in &e) {
        if constexpr (sizeof(V) > sizeof(WORD))
            if (e.object >= BITMAP_OBJECTS)
                return true; // refused; reported already
        EnterCriticalSection(CS);
        bool set = bit(c.head->bitmap, e.object);
        LeaveCriticalSection(CS);
        return set;
    }
    static void mark(const ctx &c, const node &n) {
        EnterCriticalSection(CS);
        if (!bit(c.head->bitmap, n.object))
            c.head->count++;
        set_bit(c.head->bitmap, n.object);
        LeaveCriticalSection(CS);
    }
    static void unmark(const ctx &c, const node &n) {
        EnterCriticalSection(CS);
        clear_bit(c.head->bitmap, n.object);
        if (c.head->count > 0)
            c.head->count--;
        LeaveCriticalSection(CS);
    }
};

using bm_traits = head_bitmap_traits<WORD, &cs_queueBM>;
using db_traits = head_bitmap_traits<DWORD, &cs_queueDB>;

struct bmx_traits : queue_detail::no_bitmap {
    using node = QUEUE;
    struct in {
        WORD object;
    };
    struct out {
        WORD *object;
    };
    struct ctx {
        QUEUEBMX_START *head;
        BYTE *bitmap;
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

    // The bitmap given with the call, else the head's; null (after the fatal report) when the
    // object lies outside it or there is none.
    static BYTE *chosen(const ctx &c, WORD object) {
        BYTE *bitmap = c.bitmap ? c.bitmap : c.head->bitmap;
        if (!bitmap || object >= c.head->max_index) {
            queue_detail::fatal_at("", __FILE__, __LINE__);
            return nullptr;
        }
        return bitmap;
    }
    static bool queued(const ctx &c, const in &e) {
        BYTE *bitmap = chosen(c, e.object);
        if (!bitmap)
            return true;
        EnterCriticalSection(&cs_queueBMX);
        bool set = bit(bitmap, e.object);
        LeaveCriticalSection(&cs_queueBMX);
        return set;
    }
    static void mark(const ctx &c, const node &n) {
        if (BYTE *bitmap = chosen(c, n.object)) {
            EnterCriticalSection(&cs_queueBMX);
            set_bit(bitmap, n.object);
            LeaveCriticalSection(&cs_queueBMX);
        }
    }
    static void unmark(const ctx &c, const node &n) {
        if (BYTE *bitmap = chosen(c, n.object)) {
            EnterCriticalSection(&cs_queueBMX);
            clear_bit(bitmap, n.object);
            LeaveCriticalSection(&cs_queueBMX);
        }
    }
};

template <class T> void head_setup(T *head) {
    head->start = head->end = NULL_QINDEX;
    head->count = 0;
    memset(head->bitmap, 0, sizeof head->bitmap);
}

} // namespace

#define BM_CTX_V                                                                                   \
    { head }
#define BMX_CTX_V                                                                                  \
    { head, bitmap }
#define BM_IN_V                                                                                    \
    { object }
#define BM_OUT_V                                                                                   \
    { object }

QUEUE_INSTANCE(bm_traits, BM, __queue, __unqueue, ___unqueue, queueBM_unlink, QUEUE_BM_HEAD_P,
               BM_CTX_V, WORD object, BM_IN_V, WORD *object, BM_OUT_V)
QUEUE_INSTANCE(db_traits, DB, __queue, __unqueue, ___unqueue, queueDB_unlink, QUEUE_DB_HEAD_P,
               BM_CTX_V, DWORD object, BM_IN_V, DWORD *object, BM_OUT_V)
QUEUE_INSTANCE(bmx_traits, BMX, _queue, _unqueue, __unqueue, _queueBMX_unlink, QUEUE_BMX_HEAD_P,
               BMX_CTX_V, WORD object, BM_IN_V, WORD *object, BM_OUT_V)

void queueBM_init() {
    _CS_INITIALIZE(cs_queueBM, NULL_LOCK_LEVEL);
}
void queueDB_init() {
    _CS_INITIALIZE(cs_queueDB, NULL_LOCK_LEVEL);
}
void queueBMX_init() {
    _CS_INITIALIZE(cs_queueBMX, NULL_LOCK_LEVEL);
}

void queueBM_setup(QUEUEBM_START *head) {
    head_setup(head);
}
void queueDB_setup(QUEUEDB_START *head) {
    head_setup(head);
}

void queueBMX_setup(QUEUEBMX_START *head, BYTE *bitmap, WORD max_index) {
    head->start = head->end = NULL_QINDEX;
    head->max_index = max_index;
    head->bitmap = bitmap;
    if (bitmap)
        memset(bitmap, 0, max_index / 8);
}

DWORD queueBM_count(const QUEUEBM_START *head) {
    return head->count;
}
DWORD queueDB_count(const QUEUEDB_START *head) {
    return head->count;
}

BOOL queueBM_queued(QUEUEBM_START *head, WORD object) {
    return bm_traits::queued({head}, {object}) ? TRUE : FALSE;
}
BOOL queueDB_queued(QUEUEDB_START *head, DWORD object) {
    db_traits::in checked{object};
    return object < BITMAP_OBJECTS && db_traits::queued({head}, checked) ? TRUE : FALSE;
}
BOOL queueBMX_queued(QUEUEBMX_START *head, BYTE *bitmap, WORD object) {
    BYTE *chosen = bmx_traits::chosen({head, bitmap}, object);
    if (!chosen)
        return FALSE;
    EnterCriticalSection(&cs_queueBMX);
    bool set = bit(chosen, object);
    LeaveCriticalSection(&cs_queueBMX);
    return set ? TRUE : FALSE;
}

WORD queueBM_insert(QUEUEBM_START *head, WORD object, WORD *start, WORD *end, QUEUE_COMPARE compare,
                    const char *cfile, int line) {
    return queue_detail::queue_ops<bm_traits>::insert_ordered({head}, {object}, start, end, compare,
                                                              cfile, line);
}
WORD queueDB_insert(QUEUEDB_START *head, DWORD object, WORD *start, WORD *end,
                    QUEUE_COMPARE compare, const char *cfile, int line) {
    return queue_detail::queue_ops<db_traits>::insert_ordered({head}, {object}, start, end, compare,
                                                              cfile, line);
}
WORD queueBMX_insert(QUEUEBMX_START *head, BYTE *bitmap, WORD object, WORD *start, WORD *end,
                     QUEUE_COMPARE compare, const char *cfile, int line) {
    return queue_detail::queue_ops<bmx_traits>::insert_ordered({head, bitmap}, {object}, start, end,
                                                               compare, cfile, line);
}
