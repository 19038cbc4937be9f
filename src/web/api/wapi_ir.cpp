// Information requests ("IR"): a page asks, per class of output objects, which tally sources
// each object reads. The websocket task queues the class per connection; the tally task walks
// the objects of the class one per step, re-evaluates each in recording mode and sends its
// reply, then the empty reply that ends the answer. Each connection keeps its own scan, so that
// two pages asking at once each get every object of their class.
#include "web/api/wapi_ir.h"

#include <strings.h>

#include <cstring>
#include <mutex>

#include "comm/devmodel.h"
#include "exec/report.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "router/roc.h"
#include "statdev/names.h"
#include "statdev/record.h"
#include "statdev/refresh.h"
#include "tally/exp.h"
#include "tally/task.h"
#include "util/snprintf.h"
#include "web/api/wapi_dispatch.h"
#include "web/websocket.h"

namespace {

constexpr int DEBUG_WAPI = 0x59;
constexpr WORD NO_SLOT = MAX_WEBSOCKET;
// Name and address of one reply, as far as the page shows them.
constexpr WORD IR_NAME_MAX = 80;
constexpr const char *KIND_PREFIX = "TLI:";
constexpr WORD KIND_PREFIX_LENGTH = 4;

struct IR_CTRL {
    WORD queue[WAPI_IR_QUEUE_SIZE]; // waiting classes, oldest at head
    WORD head, count;
    WORD served;      // the class being served, 0 none
    DWORD generation; // counts the connection's closes: a step begun before one sends nothing
    STATDEV_SCAN_CTRL statdev;
    ROC_SCAN_CTRL roc;
};

// Guards every connection's control; never held while the objects are walked or a reply sent.
std::mutex ir_lock;
IR_CTRL ir_ctrl[MAX_WEBSOCKET];

// The step the tally task is making: its connection and the generation it began under, so that
// a reply of a connection closed meanwhile is not sent to the next one on its slot.
thread_local WORD step_slot = NO_SLOT;
thread_local DWORD step_generation = 0;

void reset(IR_CTRL &c) {
    c.head = c.count = 0;
    c.served = 0;
    c.statdev = STATDEV_SCAN_CTRL_INIT;
    c.roc = {0, FALSE};
}

WORD class_of(const char *name) {
    static constexpr struct {
        const char *name;
        WORD value;
    } classes[] = {
        {"SRC-GPI", WAPI_IR_SRC_GPI}, {"SRC-UMD", WAPI_IR_SRC_UMD}, {"SRC-ROC", WAPI_IR_SRC_ROC}};
    for (const auto &c : classes)
        if (strcasecmp(name, c.name) == 0)
            return c.value;
    return 0;
}

// One step of the class on its own scan: the next object's reply, or the empty reply at the
// end. TRUE when an object's reply was sent.
bool scan_step(WORD slot, WORD served, BOOL begin, STATDEV_SCAN_CTRL *sc, ROC_SCAN_CTRL *rc) {
    if (served == WAPI_IR_SRC_ROC) {
        if (roc_update_refresh_next_2(rc, begin)) {
            roc_query_reply_send(slot, NULL_MEMIDX);
            return false;
        }
        // As the tally task's own dependency refresh takes them.
        tally_queue_roc_debug_lock(TRUE);
        router_control_queue_lock();
        roc_single_update(rc->vrouter_info);
        router_control_queue_unlock();
        tally_queue_roc_debug_unlock(TRUE);
        roc_query_reply_send(slot, rc->vrouter_info);
        rc->vrouter_info = static_cast<MEMIDX>(rc->vrouter_info + 1);
        return true;
    }
    if (statdev_update_refresh_next_4(sc, begin, served == WAPI_IR_SRC_GPI)) {
        statdev_query_reply_send(slot, NULL_SDVIDX);
        return false;
    }
    statdev_single_update(sc->statdev_index);
    statdev_query_reply_send(slot, sc->statdev_index);
    return true;
}

// The connection's work of one step: TRUE when an object's reply was sent (work is left).
bool connection_step(WORD slot) {
    // Each round either sends a reply or ends a class: at most every waiting class ends.
    for (WORD round = 0; round <= WAPI_IR_QUEUE_SIZE; round++) {
        WORD served;
        BOOL begin = FALSE;
        STATDEV_SCAN_CTRL sc;
        ROC_SCAN_CTRL rc;
        DWORD generation;
        {
            std::lock_guard<std::mutex> hold(ir_lock);
            IR_CTRL &c = ir_ctrl[slot];
            if (c.served == 0) {
                if (c.count == 0)
                    return false;
                c.served = c.queue[c.head];
                c.head = static_cast<WORD>((c.head + 1) % WAPI_IR_QUEUE_SIZE);
                c.count--;
                begin = TRUE;
            }
            served = c.served;
            sc = c.statdev;
            rc = c.roc;
            generation = c.generation;
        }
        step_slot = slot;
        step_generation = generation;
        bool sent = scan_step(slot, served, begin, &sc, &rc);
        step_slot = NO_SLOT;
        std::lock_guard<std::mutex> hold(ir_lock);
        IR_CTRL &c = ir_ctrl[slot];
        if (c.generation != generation)
            return false; // closed meanwhile: its control starts afresh
        c.statdev = sc;
        c.roc = rc;
        if (sent)
            return true;
        c.served = 0;
    }
    return false;
}

} // namespace

void wapi_ir_init() {
    std::lock_guard<std::mutex> hold(ir_lock);
    for (IR_CTRL &c : ir_ctrl) {
        reset(c);
        c.generation = 0;
    }
}

void wapi_ir_request(WORD slot, const char *request_class) {
    if (slot >= MAX_WEBSOCKET || !request_class)
        return;
    WORD value = class_of(request_class);
    if (value == 0) {
        report_error(ERR_WARNING, "Web: IR request of an unknown class ignored");
        return;
    }
    {
        std::lock_guard<std::mutex> hold(ir_lock);
        IR_CTRL &c = ir_ctrl[slot];
        if (c.count >= WAPI_IR_QUEUE_SIZE) {
            report_error(ERR_WARNING, "Web: too many IR requests waiting, request dropped");
            return;
        }
        c.queue[(c.head + c.count) % WAPI_IR_QUEUE_SIZE] = value;
        c.count++;
    }
    if (debug_flag[DEBUG_WAPI])
        dbg_printf("\nWEB IR(%d) %s queued ", slot, request_class);
    tally_update_queue_refresh_request(EXP_NULL, 0xFFFF, TRUE);
}

void wapi_ir_request_receive(WORD slot, const BYTE *request, WORD length) {
    // The class follows the code directly; the mode and the three bytes after it are not read.
    if (!request || length <= 2)
        return;
    const void *end = memchr(request + 2, 0, length - 2);
    if (!end) {
        report_error(ERR_WARNING, "Web: IR request without its class");
        return;
    }
    char name[16];
    size_t n = static_cast<size_t>(static_cast<const BYTE *>(end) - (request + 2));
    if (n >= sizeof name) {
        report_error(ERR_WARNING, "Web: IR request of an unknown class ignored");
        return;
    }
    memcpy(name, request + 2, n);
    name[n] = 0;
    wapi_ir_request(slot, name);
}

void wapi_info_request_queue_clear(WORD slot) {
    if (slot >= MAX_WEBSOCKET)
        return;
    std::lock_guard<std::mutex> hold(ir_lock);
    IR_CTRL &c = ir_ctrl[slot];
    reset(c);
    c.generation++;
}

BOOL wapi_ir_request_execute(WORD slot, BOOL) {
    bool pending = false;
    WORD first = slot < MAX_WEBSOCKET ? slot : 0;
    WORD last = slot < MAX_WEBSOCKET ? slot : static_cast<WORD>(MAX_WEBSOCKET - 1);
    for (WORD s = first; s <= last; s++)
        pending = connection_step(s) || pending;
    return pending ? FALSE : TRUE;
}

void wapi_information_reply(WORD slot, const char *name, const char *address, WORD count,
                            const char *list, WORD list_length) {
    if (slot >= MAX_WEBSOCKET)
        return;
    if (step_slot == slot) {
        std::lock_guard<std::mutex> hold(ir_lock);
        if (ir_ctrl[slot].generation != step_generation)
            return;
    }
    BYTE reply[WAPI_IR_REPLY_SIZE];
    WORD at = 0;
    auto put = [&](const char *text, size_t n) {
        memcpy(reply + at, text, n);
        at = static_cast<WORD>(at + n);
    };
    put("WE\0"
        "00\0"
        "IR\0",
        9);
    for (const char *text : {name, address}) {
        put(text ? text : "", text ? strnlen(text, IR_NAME_MAX) : 0);
        reply[at++] = 0;
    }
    WORD count_at = at;
    at = static_cast<WORD>(at + 2);
    // Whole sources only, so that the count the page reads the strings by matches them; room
    // is kept for the single NUL of an empty list and the end mark.
    WORD sources = 0;
    size_t used = 0;
    for (WORD i = 0; list && i + 3 <= count; i += 3) {
        const char *field[3];
        size_t length[3];
        size_t take = used;
        bool whole = true;
        for (int f = 0; f < 3 && whole; f++) {
            field[f] = list + take;
            const void *z = take < list_length ? memchr(field[f], 0, list_length - take) : nullptr;
            whole = z != nullptr;
            length[f] = whole ? static_cast<size_t>(static_cast<const char *>(z) - field[f]) : 0;
            take += length[f] + 1;
        }
        if (!whole)
            break;
        bool prefixed = length[0] >= KIND_PREFIX_LENGTH &&
                        strncmp(field[0], KIND_PREFIX, KIND_PREFIX_LENGTH) == 0;
        size_t need = (prefixed ? 0 : KIND_PREFIX_LENGTH) + length[0] + length[1] + length[2] + 3;
        if (at + need + 2 > sizeof reply)
            break;
        if (!prefixed)
            put(KIND_PREFIX, KIND_PREFIX_LENGTH);
        for (int f = 0; f < 3; f++) {
            put(field[f], length[f]);
            reply[at++] = 0;
        }
        used = take;
        sources++;
    }
    if (sources == 0)
        reply[at++] = 0;
    char digits[8]; // the bounded print takes a buffer this small for a mistake
    MySnprintf(digits, sizeof digits, "%02x", sources);
    memcpy(reply + count_at, digits, 2);
    reply[at++] = WAPI_ETX;
    wapi_send(slot, reply, at, TRUE);
}

WORD wapi_ir_queued(WORD slot) {
    std::lock_guard<std::mutex> hold(ir_lock);
    return slot < MAX_WEBSOCKET ? ir_ctrl[slot].count : 0;
}

WORD wapi_ir_serving(WORD slot) {
    std::lock_guard<std::mutex> hold(ir_lock);
    return slot < MAX_WEBSOCKET ? ir_ctrl[slot].served : 0;
}
