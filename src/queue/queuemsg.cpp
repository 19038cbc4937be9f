// The message and record queue kinds: what each stores, copies out and compares, the time
// stamp, expiry and in-place update of task messages, and their registration as the
// executive's message store.
#include "queue/queuemsg.h"

#include <type_traits>

#include "exec/mailbox.h"
#include "queue/queue_template.h"

namespace {

WORD smaller(WORD a, WORD b) {
    return a < b ? a : b;
}

// Messages and events: node type N with a body of LIMIT bytes; STAMP sets the time stamp,
// CAP_OUT copies out no more than the stored length.
template <class N, WORD LIMIT, bool STAMP, bool CAP_OUT, MEMHDL *POOL>
struct message_traits : queue_detail::no_bitmap {
    using node = N;
    struct in {
        WORD type;
        const void *message;
        WORD message_length;
    };
    struct out {
        WORD *type;
        void *message;
        WORD message_length;
    };
    static MEMHDL pool() { return *POOL; }
    static auto &body(node &n) {
        if constexpr (std::is_same_v<node, QUEUE_EVENT>)
            return n.object;
        else
            return n;
    }
    static const auto &body(const node &n) { return body(const_cast<node &>(n)); }
    static void store(node &n, const in &e) {
        auto &b = body(n);
        b.type = e.type;
        if (e.message) {
            b.message_length = smaller(e.message_length, LIMIT);
            memcpy(b.message, e.message, b.message_length);
        }
        if constexpr (STAMP)
            exec_elapsed_time(&n.gtick); // the stamp: now, in the executive's stopwatch form
    }
    static void copy_out(const node &n, const out &o) {
        const auto &b = body(n);
        if (o.type)
            *o.type = b.type;
        if (o.message) {
            WORD count = smaller(o.message_length, LIMIT);
            if constexpr (CAP_OUT)
                count = smaller(count, b.message_length);
            memcpy(o.message, b.message, count);
        }
    }
    static bool same(const node &n, const in &e) {
        const auto &b = body(n);
        return b.type == e.type &&
               (!e.message || memcmp(b.message, e.message, smaller(e.message_length, LIMIT)) == 0);
    }
    static bool equal(const node &n, const in &e) {
        const auto &b = body(n);
        return e.message && b.type == e.type &&
               memcmp(b.message, e.message, smaller(e.message_length, LIMIT)) == 0;
    }
};

using msg_traits = message_traits<QUEUE_MSG, MAX_MESSAGE_LENGTH, true, false, &atp_queueMSG>;
using buf_traits = message_traits<QUEUE_MSG, MAX_MESSAGE_LENGTH, false, true, &atp_queueMSG>;
using event_traits =
    message_traits<QUEUE_EVENT, MAX_EVENTMSG_LENGTH, false, false, &atp_queueEvent>;

struct cfgbuf_traits : queue_detail::no_bitmap {
    using node = QUEUE_CFGBUF;
    struct in {
        WORD mtype;
        const char *message;
        WORD length;
        WORD source;
        WORD action;
    };
    struct out {
        WORD *mtype;
        char *message;
        WORD length;
        WORD *copied;
        WORD *source;
        WORD *action;
    };
    static MEMHDL pool() { return atp_queueCFGBUF; }
    // The whole field is kept and the count kept is stored, so a copy out never reads past
    // what was stored and a full record comes back whole.
    static void store(node &n, const in &e) {
        n.length = e.message ? smaller(e.length, MAX_CFGBUF_LENGTH) : 0;
        if (n.length)
            memcpy(n.message, e.message, n.length);
        n.source = e.source;
        n.mtype = e.mtype;
        n.action = e.action;
    }
    static void copy_out(const node &n, const out &o) {
        WORD copied = 0;
        if (o.message && n.length <= o.length) {
            memcpy(o.message, n.message, n.length);
            copied = n.length;
        }
        if (o.copied)
            *o.copied = copied;
        if (o.source)
            *o.source = n.source;
        if (o.mtype)
            *o.mtype = n.mtype;
        if (o.action)
            *o.action = n.action;
    }
    static bool same(const node &, const in &) { return false; }
    static bool equal(const node &, const in &) { return false; }
};

struct prmbuf_traits : queue_detail::no_bitmap {
    using node = QUEUE_PRMBUF;
    struct in {
        const DWORD *message;
        WORD length;
    };
    struct out {
        DWORD *message;
        WORD length;
    };
    static MEMHDL pool() { return atp_queuePRMBUF; }
    // The count kept is stored, so a copy out never reads past the 32-byte field.
    static void store(node &n, const in &e) {
        n.object.length = e.message ? smaller(e.length, MAX_PRMBUF_LENGTH) : 0;
        if (n.object.length)
            memcpy(n.object.message, e.message, n.object.length);
    }
    static void copy_out(const node &n, const out &o) {
        if (o.message && n.object.length <= o.length)
            memcpy(o.message, n.object.message, n.object.length);
    }
    static bool same(const node &, const in &) { return false; }
    static bool equal(const node &n, const in &e) {
        return e.message &&
               memcmp(n.object.message, e.message, smaller(e.length, MAX_PRMBUF_LENGTH)) == 0;
    }
};

using msg_ops = queue_detail::queue_ops<msg_traits>;

} // namespace

#define MSG_IN_V                                                                                   \
    { type, message, message_length }
#define MSG_OUT_V                                                                                  \
    { type, message, message_length }
#define CFGBUF_IN_V                                                                                \
    { mtype, message, length, source, action }
#define CFGBUF_OUT_V                                                                               \
    { mtype, message, length, copied, source, action }
#define PRMBUF_IN_V                                                                                \
    { message, length }
#define PRMBUF_OUT_V                                                                               \
    { message, length }

QUEUE_INSTANCE(msg_traits, MSG, _queue, _unqueue, __unqueue, queueMSG_unlink, QUEUE_NO_HEAD,
               QUEUE_NO_CTX, QUEUE_MSG_IN_P, MSG_IN_V, QUEUE_MSG_OUT_P, MSG_OUT_V)
QUEUE_INSTANCE(buf_traits, Buf, _queue, _unqueue, __unqueue, queueBuf_unlink, QUEUE_NO_HEAD,
               QUEUE_NO_CTX, QUEUE_MSG_IN_P, MSG_IN_V, QUEUE_MSG_OUT_P, MSG_OUT_V)
QUEUE_INSTANCE(event_traits, Event, _queue, _unqueue, __unqueue, queueEvent_unlink, QUEUE_NO_HEAD,
               QUEUE_NO_CTX, QUEUE_MSG_IN_P, MSG_IN_V, QUEUE_MSG_OUT_P, MSG_OUT_V)
QUEUE_INSTANCE(cfgbuf_traits, CFGBUF, _queue, _unqueue, __unqueue, queueCFGBUF_unlink,
               QUEUE_NO_HEAD, QUEUE_NO_CTX, QUEUE_CFGBUF_IN_P, CFGBUF_IN_V, QUEUE_CFGBUF_OUT_P,
               CFGBUF_OUT_V)
QUEUE_INSTANCE(prmbuf_traits, PRMBUF, _queue, _unqueue, __unqueue, queuePRMBUF_unlink,
               QUEUE_NO_HEAD, QUEUE_NO_CTX, QUEUE_PRMBUF_IN_P, PRMBUF_IN_V, QUEUE_PRMBUF_OUT_P,
               PRMBUF_OUT_V)

BOOL queueMSG_expire(WORD *type, void *message, WORD message_length, WORD current, WORD *start,
                     WORD *end, int32_t timeout) {
    // The executive asks about the first message of a queue that may be empty.
    if (current == NULL_QINDEX)
        return FALSE;
    QUEUE_MSG *pool = msg_ops::lock();
    BOOL expired = FALSE;
    if (*start != NULL_QINDEX && array_item_used(atp_queueMSG, current) &&
        exec_elapsed_check(pool[current].gtick) > timeout)
        expired = msg_ops::remove_step(pool, {}, {type, message, message_length}, current, start,
                                       end, __FILE__, __LINE__);
    msg_ops::unlock();
    return expired;
}

void queueMSG_item_update(WORD type, const void *message, WORD message_length, WORD current) {
    QUEUE_MSG *pool = msg_ops::lock();
    if (array_item_used(atp_queueMSG, current)) {
        QUEUE_MSG &n = pool[current];
        n.type = type;
        if (message) {
            n.message_length = smaller(message_length, MAX_MESSAGE_LENGTH);
            memcpy(n.message, message, n.message_length);
        }
    }
    msg_ops::unlock();
}

void queueEvent_lockw() {
    queue_detail::queue_ops<event_traits>::lockw();
}
void queueEvent_unlockw() {
    queue_detail::queue_ops<event_traits>::unlockw();
}
void _queue_lock() {
    queueEvent_lockw();
}
void _queue_unlock() {
    queueEvent_unlockw();
}
void queuePRMBUF_lock() {
    queue_detail::queue_ops<prmbuf_traits>::lockw();
}
void queuePRMBUF_unlock() {
    queue_detail::queue_ops<prmbuf_traits>::unlockw();
}

void queueMSG_store_register() {
    exec_msg_store.after = _queueMSG_after;
    exec_msg_store.expire = queueMSG_expire;
    exec_msg_store.unqueue = _unqueueMSG;
    exec_msg_store.forward = queueMSG_forward;
    exec_msg_store.item_update = queueMSG_item_update;
    exec_msg_store.used = [] { return static_cast<DWORD>(array_used(atp_queueMSG)); };
}
