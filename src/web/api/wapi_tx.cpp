// The web API's transmit rings, each operation under the recursive cs_wapi_ringbuffer (the
// transmit function asks for the ring's type again). Elements: a 4-byte little-endian length
// (header included) whose top byte, never needed by a length, names the slot that put it, and
// the message; positions wrap at 64 KiB. A full ring comes from what clients send: a warning.
#include "web/api/wapi_tx.h"

#include <mutex>

#include "exec/ets.h"
#include "exec/report.h"
#include "exec/tick.h"
#include "log/logger.h"
#include "port/win32.h"
#include "util/ring.h"
#include "util/snprintf.h"

WAPI_RB wapi_ringbuffer_ctrl[WAPI_RB_COUNT];

namespace {

CRITICAL_SECTION cs_wapi_ringbuffer;
std::once_flag ring_lock_made;

struct ring_hold {
    ring_hold() {
        wapi_ringbuffer_init();
        EnterCriticalSection(&cs_wapi_ringbuffer);
    }
    ~ring_hold() { LeaveCriticalSection(&cs_wapi_ringbuffer); }
    ring_hold(const ring_hold &) = delete;
    ring_hold &operator=(const ring_hold &) = delete;
};

// A ring index outside the table is the caller's own fault: reported, nothing done.
WAPI_RB *ring_of(WORD rbuser) {
    if (rbuser < WAPI_RB_COUNT)
        return &wapi_ringbuffer_ctrl[rbuser];
    report_error(ERR_SOFTWARE, "WAPI_TX: no such ring");
    return nullptr;
}

void counts_line(const char *format, const WAPI_RB &r) {
    dbg_printf(format, r.count, static_cast<int>(r.put), static_cast<int>(r.get));
}

// Puts count and positions back in step after a take; texts name the take that found them out.
void resynchronise(WAPI_RB &r, const char *equal_text, const char *differ_text) {
    if (r.put == r.get && r.count != 0) {
        report_error(ERR_SOFTWARE, equal_text);
        counts_line("cnt=%d pet=%d get=%d ", r);
        r.count = 0;
    } else if (r.put != r.get && r.count <= 0) {
        report_error(ERR_SOFTWARE, differ_text);
        counts_line("cnt=%d pet=%d get=%d ", r);
        r.put = r.get;
    }
}

void ring_write(WAPI_RB &r, const void *data, DWORD length) {
    int pos = static_cast<int>(r.put);
    rb_dst_memcpy(data, static_cast<int>(length), r.buffer, &pos, static_cast<int>(WAPI_RB_LENGTH));
    r.put = static_cast<DWORD>(pos);
    r.count += static_cast<int32_t>(length);
}

// Whether a report's debug line may be written now: once per repeat interval of the reports,
// as the report itself is (last: the tick it was last written at, 0 never).
bool line_due(DWORD *last) {
    DWORD now = read_timer_tick();
    if (*last != 0 && now - *last < error_repeat_interval)
        return false;
    *last = now ? now : 1;
    return true;
}

DWORD overrun_line_at; // under the ring lock

// TRUE when length more bytes fit; otherwise the overrun report and the debug line.
bool fits(const WAPI_RB &r, DWORD length, const char *overrun_text) {
    if (length <= WAPI_RB_MAX_HOLD && static_cast<DWORD>(r.count) + length <= WAPI_RB_MAX_HOLD)
        return true;
    report_error(ERR_WARNING, overrun_text);
    if (line_due(&overrun_line_at))
        dbg_printf("cnt=%d len=%d ", r.count, static_cast<int>(length));
    return false;
}

// Puts one element; sender is the slot plus one, 0 for none. FALSE when it did not fit.
bool element_put(WAPI_RB &r, BYTE type, WORD sender, const void *message, DWORD length) {
    // A length past the ring's size is passed on as one that cannot fit, never wrapped.
    DWORD element = length > WAPI_RB_MAX_HOLD ? WAPI_RB_LENGTH : length + 4;
    bool put = fits(r, element, "WAPI_TX overrun (1) ");
    if (put) {
        BYTE header[4] = {static_cast<BYTE>(element), static_cast<BYTE>(element >> 8),
                          static_cast<BYTE>(element >> 16), static_cast<BYTE>(sender)};
        ring_write(r, header, sizeof header);
        ring_write(r, message, length);
        if (sender)
            r.sender_bytes[sender - 1] += element;
    }
    r.type = type;
    return put;
}

} // namespace

void wapi_ringbuffer_init() {
    std::call_once(ring_lock_made, [] {
        InitializeCriticalSection(&cs_wapi_ringbuffer, 0);
        exec_set_cs_debug_name(&cs_wapi_ringbuffer, __FILE__, __LINE__);
    });
}

void wapi_ringbuffer_buffer_put(WORD rbuser, const void *message, DWORD length) {
    wapi_ringbuffer_buffer_put2(0, rbuser, message, length);
}

void wapi_ringbuffer_buffer_put2(BYTE type, WORD rbuser, const void *message, DWORD length) {
    ring_hold hold;
    WAPI_RB *r = ring_of(rbuser);
    if (r)
        element_put(*r, type, 0, message, length);
}

BOOL wapi_ringbuffer_sender_put(WORD slot, WORD rbuser, const void *message, DWORD length) {
    ring_hold hold;
    WAPI_RB *r = ring_of(rbuser);
    if (!r)
        return FALSE;
    if (slot >= WAPI_RB_SENDERS)
        return element_put(*r, 0, 0, message, length);
    DWORD element = length > WAPI_RB_MAX_HOLD ? WAPI_RB_LENGTH : length + 4;
    if (static_cast<DWORD>(r->count) + element > WAPI_RB_LENGTH / 2 &&
        r->sender_bytes[slot] + element > WAPI_RB_SENDER_SHARE) {
        if (!r->sender_refused[slot]) {
            r->sender_refused[slot] = TRUE;
            char text[96];
            MySnprintf(text, sizeof text,
                       "Web: messages of page %d refused while the web's ring is past half full",
                       slot);
            report_error(ERR_WARNING, text);
        }
        return FALSE;
    }
    return element_put(*r, 0, static_cast<WORD>(slot + 1), message, length);
}

DWORD wapi_ringbuffer_data_put(WORD rbuser, const void *data, DWORD length) {
    ring_hold hold;
    WAPI_RB *r = ring_of(rbuser);
    if (!r || !fits(*r, length, "WAPI_TX overrun (2) "))
        return 0;
    ring_write(*r, data, length);
    return length;
}

BOOL wapi_ringbuffer_data_get(WORD rbuser, WAPI_RBGET_FNC fnc, BOOL immediate) {
    ring_hold hold;
    WAPI_RB *r = ring_of(rbuser);
    if (!r)
        return FALSE;
    BOOL taken = FALSE;
    if (r->put != r->get) {
        // Only this file changes the counts, under the lock: a broken one is our own fault.
        if (r->count < 0) {
            report_error(ERR_FATAL, "WAPI_TX: negative count");
            return FALSE;
        }
        int pos = static_cast<int>(r->get);
        BYTE header[4];
        rb_src_memcpy(header, 4, r->buffer, &pos, static_cast<int>(WAPI_RB_LENGTH), FALSE);
        DWORD element = header[0] | (header[1] << 8) | (header[2] << 16);
        BYTE sender = header[3];
        if (element <= 3 || element > WAPI_RB_MAX_HOLD || sender > WAPI_RB_SENDERS) {
            report_error(ERR_FATAL, "WAPI_TX: element length");
            return FALSE;
        }
        r->count -= static_cast<int32_t>(element);
        if (sender) {
            DWORD &held = r->sender_bytes[sender - 1];
            held = held > element ? held - element : 0;
        }
        if (static_cast<DWORD>(r->count) <= WAPI_RB_LENGTH / 2)
            for (BOOL &refused : r->sender_refused)
                refused = FALSE;
        if (fnc)
            fnc(rbuser, r->buffer, static_cast<int>(element - 4), &pos,
                static_cast<int>(WAPI_RB_LENGTH), immediate);
        r->get = (r->get + element) % WAPI_RB_LENGTH;
        taken = TRUE;
    }
    resynchronise(*r, "ringbuffer resync (1) ", "ringbuffer resync (2) ");
    return taken;
}

DWORD wapi_ringbuffer_data_get2(WORD rbuser, void *buffer, DWORD buffer_size, DWORD *length_out) {
    ring_hold hold;
    WAPI_RB *r = ring_of(rbuser);
    DWORD taken = 0;
    if (r && r->count > 0) {
        if (!buffer || buffer_size < static_cast<DWORD>(r->count)) {
            report_error(ERR_FATAL, "WAPI_TX: buffer too small");
            return 0;
        }
        int pos = static_cast<int>(r->get);
        taken = static_cast<DWORD>(r->count);
        rb_src_memcpy(buffer, r->count, r->buffer, &pos, static_cast<int>(WAPI_RB_LENGTH), TRUE);
        r->count = 0;
        r->get = static_cast<DWORD>(pos);
        for (WORD i = 0; i < WAPI_RB_SENDERS; i++) {
            r->sender_bytes[i] = 0;
            r->sender_refused[i] = FALSE;
        }
    }
    if (r)
        resynchronise(*r, "ringbuffer resync (3) ", "ringbuffer resync (4) ");
    if (length_out)
        *length_out = taken;
    return taken;
}

BYTE wapi_ringbuffer_get_type(WORD rbuser) {
    ring_hold hold;
    WAPI_RB *r = ring_of(rbuser);
    return r ? r->type : 0;
}

void _wapi_ringbuffer_clear(WORD rbuser, const char *cfile, int line) {
    ring_hold hold;
    WAPI_RB *r = ring_of(rbuser);
    if (!r)
        return;
    // The last page closed with messages still waiting for it: nothing is wrong in here.
    if (r->count != 0 || r->put != r->get) {
        static DWORD reset_line_at;
        _report_error(ERR_WARNING, "ringbuffer reset ", cfile, line, FALSE, FALSE);
        if (line_due(&reset_line_at))
            counts_line("cnt=%d put=%d get=%d ", *r);
    }
    r->put = r->get = 0;
    r->count = 0;
    r->type = 0;
    for (WORD i = 0; i < WAPI_RB_SENDERS; i++) {
        r->sender_bytes[i] = 0;
        r->sender_refused[i] = FALSE;
    }
}
