// Message queues over the message element pool: linking, unlinking, expiry, reading and
// updating elements in place, the queue dump and the head checks, and the registration of
// these operations as the executive's message store.
#include "queue/queuemsg.h"

#include <algorithm>
#include <cstring>

#include "exec/report.h"
#include "exec/tick.h"
#include "log/debugfile.h"
#include "log/logger.h"
#include "memory/pgmmem.h"

namespace {

constexpr WORD NONE = NULL_QUEUE_INDEX;

const char *base_name(const char *file) {
    const char *base = file;
    for (const char *p = file; *p; p++)
        if (*p == '/' || *p == '\\')
            base = p + 1;
    return base;
}

// The tick doubled and cut to 32 bits: the stamp form whose differences wrap at 2^30 ms.
int32_t doubled_tick() {
    return static_cast<int32_t>(read_timer_tick() * 2u);
}

LONG elapsed_since(int32_t stamp) {
    int32_t d =
        static_cast<int32_t>(static_cast<uint32_t>(doubled_tick()) - static_cast<uint32_t>(stamp));
    if (d < 0)
        d &= 0x7FFFFFFF;
    return d / 2;
}

// A broken head is the program's own fault: log it with every queue, then stop.
void queue_invalid(int check, const char *cfile, int line) {
    bool opened = false;
    if (debug_file_idle())
        opened = debug_file_open(debug_file_open_mode) != nullptr;
    dbg_printf("\nqueue invalid (%d) %s-%d ", check, base_name(cfile), line);
    queue_dump_all(FALSE);
    if (opened)
        debug_file_close();
    report_error(ERR_FATAL, "");
}

void head_check(int check, const WORD *start, const WORD *end, const char *cfile, int line) {
    if ((*start == NONE) != (*end == NONE))
        queue_invalid(check, cfile, line);
}

QUEUE_MSG *lock_pool() {
    return static_cast<QUEUE_MSG *>(array_lock(atp_queueMSG));
}
void unlock_pool() {
    array_unlock(atp_queueMSG);
}

void copy_out(const QUEUE_MSG &e, WORD *type, void *message, WORD length) {
    if (type)
        *type = e.type;
    if (message)
        memcpy(message, e.message, std::min<WORD>(length, MAX_MESSAGE_LENGTH));
}

// Takes element current out of its queue; the caller holds the pool.
void unlink(QUEUE_MSG *pool, WORD current, WORD *start, WORD *end) {
    QUEUE_MSG &e = pool[current];
    if (e.prev != NONE)
        pool[e.prev].next = e.next;
    else
        *start = e.next;
    if (e.next != NONE)
        pool[e.next].prev = e.prev;
    else
        *end = e.prev;
    e.next = e.prev = NONE;
}

BOOL link_after(WORD type, const void *message, WORD length, WORD current, WORD *start, WORD *end,
                int check_after, const char *cfile, int line) {
    // The element is taken before the pool is locked: assignment may grow (move) the pool.
    MEMIDX index = _array_element_assign(atp_queueMSG, cfile, line);
    if (index == NULL_MEMIDX)
        return FALSE;
    QUEUE_MSG *pool = lock_pool();
    QUEUE_MSG &e = pool[index];
    e.type = type;
    e.gtick = doubled_tick();
    if (message) {
        e.message_length = std::min<WORD>(length, MAX_MESSAGE_LENGTH);
        memcpy(e.message, message, e.message_length);
    }
    if (*start == NONE) {
        e.next = e.prev = NONE;
        *start = *end = index;
    } else if (current == *end) {
        e.prev = current;
        e.next = NONE;
        pool[current].next = index;
        *end = index;
    } else {
        WORD after = pool[current].next;
        e.prev = current;
        e.next = after;
        pool[current].next = index;
        pool[after].prev = index;
    }
    unlock_pool();
    head_check(check_after, start, end, cfile, line);
    return TRUE;
}

void check_current(int check, WORD current, const WORD *start, const char *cfile, int line) {
    if (*start != NONE && current == NONE)
        queue_invalid(check, cfile, line);
}

} // namespace

BOOL _queueMSG_after(WORD type, const void *message, WORD length, WORD current, WORD *start,
                     WORD *end, const char *cfile, int line) {
    head_check(4, start, end, cfile, line);
    check_current(4, current, start, cfile, line);
    return link_after(type, message, length, current, start, end, 4, cfile, line);
}

BOOL _queueMSG_after_nodup(WORD type, const void *message, WORD length, WORD current, WORD *start,
                           WORD *end, const char *cfile, int line) {
    head_check(2, start, end, cfile, line);
    check_current(2, current, start, cfile, line);
    if (*start != NONE) {
        bool same = false;
        if (auto *e = static_cast<QUEUE_MSG *>(array_lock_element(atp_queueMSG, current))) {
            WORD n = std::min<WORD>(length, MAX_MESSAGE_LENGTH);
            same = e->type == type && (!message || memcmp(e->message, message, n) == 0);
            array_unlock_element(atp_queueMSG);
        }
        if (same)
            return FALSE;
    }
    return link_after(type, message, length, current, start, end, 5, cfile, line);
}

BOOL queueMSG_expire(WORD *type, void *message, WORD length, WORD current, WORD *start, WORD *end,
                     int32_t timeout) {
    if (current == NONE || *start == NONE)
        return FALSE;
    QUEUE_MSG *pool = lock_pool();
    bool expired =
        array_item_used(atp_queueMSG, current) && elapsed_since(pool[current].gtick) > timeout;
    if (expired) {
        copy_out(pool[current], type, message, length);
        unlink(pool, current, start, end);
    }
    unlock_pool();
    if (!expired)
        return FALSE;
    array_element_delete(atp_queueMSG, current);
    return TRUE;
}

BOOL _unqueueMSG(WORD *type, void *message, WORD length, WORD current, WORD *start, WORD *end,
                 const char *cfile, int line) {
    if (current == NONE)
        return FALSE;
    if (*start == NONE || *end == NONE)
        queue_invalid(5, cfile, line);
    QUEUE_MSG *pool = lock_pool();
    copy_out(pool[current], type, message, length);
    unlink(pool, current, start, end);
    unlock_pool();
    array_element_delete(atp_queueMSG, current);
    head_check(5, start, end, cfile, line);
    return TRUE;
}

WORD queueMSG_forward(WORD *type, void *message, WORD message_length, WORD current) {
    auto *e = static_cast<QUEUE_MSG *>(array_lock_element(atp_queueMSG, current));
    if (!e)
        return NONE;
    copy_out(*e, type, message, message_length);
    WORD next = e->next;
    array_unlock_element(atp_queueMSG);
    return next;
}

void queueMSG_item_update(WORD type, const void *message, WORD message_length, WORD current) {
    auto *e = static_cast<QUEUE_MSG *>(array_lock_element(atp_queueMSG, current));
    if (!e)
        return;
    e->type = type;
    if (message) {
        e->message_length = std::min<WORD>(message_length, MAX_MESSAGE_LENGTH);
        memcpy(e->message, message, e->message_length);
    }
    array_unlock_element(atp_queueMSG);
}

void queue_dump_all(BOOL verbose) {
    dbg_printf("\nStandard queue dump");
    if (atp_queueMSG == NULL_ARRAY_TYPE)
        return;
    const QUEUE_MSG *pool = lock_pool();
    for (WORD i = 0; array_scan2(atp_queueMSG, &i); i++) {
        const QUEUE_MSG &e = pool[i];
        dbg_printf("\n\tidx=%05d next=%05d prev=%05d type=%d len=%d", i, e.next, e.prev, e.type,
                   e.message_length);
        if (verbose)
            dbg_printf(" gtick=%d", e.gtick);
    }
    unlock_pool();
}

void queueMSG_store_register() {
    exec_msg_store.after = _queueMSG_after;
    exec_msg_store.after_nodup = _queueMSG_after_nodup;
    exec_msg_store.expire = queueMSG_expire;
    exec_msg_store.unqueue = _unqueueMSG;
    exec_msg_store.forward = queueMSG_forward;
    exec_msg_store.item_update = queueMSG_item_update;
    exec_msg_store.used = [] { return static_cast<DWORD>(array_used(atp_queueMSG)); };
}
