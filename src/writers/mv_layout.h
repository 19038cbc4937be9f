// The steps the Kaleido and Zandar multiviewer drivers share. On a port record: the layout slots
// with their free list, the named layouts, each layout's device queue and the default layout. On
// the lines: their reset and release, the walk over the listed lines, the online state and the
// link's silence, the start-up and change hold-offs, queueing, sending and dropping changes,
// queueing, sending and dropping removals in the removal pool, and starting and ending the port
// task. A driver keeps its own record types and hands these steps its records, its "no layout"
// and "no element" values and its warning texts; the locks are the driver's, taken in its order.
#pragma once

#include <atomic>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <type_traits>

#include "comm/devmodel.h"
#include "comm/ports.h"
#include "comm/serial/async.h"
#include "core/comled.h"
#include "exec/mailbox.h"
#include "exec/report.h"
#include "exec/task.h"
#include "memory/sdvalloc.h"
#include "port/win32.h"
#include "port/wintypes.h"
#include "statdev/layout.h"
#include "statdev/sdvqueue.h"
#include "statdev/statdev.h"
#include "util/freelist.h"
#include "util/strings.h"
#include "writers/porttask.h"
#include "writers/serwalk.h"

// What one driver's layout tables answer with and warn about.
struct MV_LAYOUT_KIND {
    WORD no_layout;       // the slot value that names no layout
    WORD no_element;      // the queue element value that names no device
    const char *too_many; // warning when every slot is taken
    const char *too_long; // warning when a layout name does not fit
};

// The online states of a port record, the same in both drivers.
constexpr WORD MV_OLS_IDLE = 0, MV_OLS_WENT_OFFLINE = 1, MV_OLS_WENT_ONLINE = 2, MV_OLS_ONLINE = 3;

// A driver's removal pool: the command that blanks each removed window still to be sent, in
// slots shared by the driver's lines. Each line keeps its own ring of slot numbers (removed,
// oldest first at removed_get, removed_count long).
template <size_t N, size_t SIZE> struct MV_REMOVE_POOL {
    char text[N][SIZE];
    WORD freelist[N];
    WORD top = 0;
    CRITICAL_SECTION cs;
};

// Defines a driver's layout router, named family and the letter after this unit's, with outputs
// outputs, and finds it: its index, 0xFFFF when it is not there. A stored router of another size
// is redefined.
MEMIDX mv_layout_router_create(const char *family, WORD outputs);

// A window's text from its evaluated text: the "AC(n)" colour and "AJ(n)" justify keywords are
// taken out (one left open stays as it stood), and the text is cut to size unless size is 0.
// colour gets the number of each complete colour keyword, wrapping at 65536. Its length, or -1
// on a parse error (reported, nothing to send).
constexpr WORD MV_WINDOW_TEXT = 300;
int mv_window_text(const char *evaluated, WORD size, char (&text)[MV_WINDOW_TEXT],
                   void (*colour)(void *, WORD), void *context);
// The scan under it, for a driver that reads more of the colour keyword: colour also learns
// whether a space stood between the number and its ")" (spaced). The text is always terminated;
// its length, or -1 on a parse error, which is the caller's to report.
int mv_window_scan(const char *evaluated, char (&text)[MV_WINDOW_TEXT],
                   void (*colour)(void *context, WORD value, bool spaced), void *context);

// A port's record number as the driver's look-up gave it; a number at or over max, warned with
// the driver's text at the caller's file and line, when the port has no record.
inline WORD _mv_record_checked(WORD idx, WORD max, const char *warning, const char *file,
                               int line) {
    if (idx >= max)
        _report_error(ERR_WARNING, warning, file, line, FALSE, FALSE);
    return idx;
}
#define mv_record_checked(...) _mv_record_checked(__VA_ARGS__, __FILE__, __LINE__)

namespace mv_layout {

// Walks a window's evaluated text for its console rendering: the "AC(n)" colour keyword and the
// keywords of no colour ("AJ", "AG", "AF", "AT", "GC", "SP", "DUR", "LIN", each with its
// bracket) are handed to the sink, every other character as plain. The sink says when the
// rendering is full, takes plain characters (plain), the spaces and stray characters inside a
// keyword (put), a keyword that turned out to be none as it stood (literal), each digit of a
// colour's number (step), a complete colour with the length of its keyword (colour) and a
// keyword the text ended in (end). A sink that declares numbered_keywords reads a number in every
// keyword's bracket, and anything but a digit, a space or ")" there ends the keyword as it stood.
template <typename SINK> void console_scan(const char *src, SINK &sink) {
    constexpr bool numbered = requires {
        SINK::numbered_keywords;
    };
    enum { IDLE, FINDLP, FINDPARAM, GETPARAM, FINDRP } state = IDLE;
    bool colour_kw = false;
    const char *token = nullptr;
    WORD value = 0;
    const char *s = src ? src : "";
    auto pending = [&]() { return static_cast<WORD>(s - token); };
    auto literal = [&]() {
        sink.literal(token, pending());
        state = IDLE;
    };
    // A keyword's ")": a colour is handed over, another keyword just ends.
    auto close = [&]() {
        if (colour_kw)
            sink.colour(value, pending());
        state = IDLE;
    };
    while (*s && !sink.full()) {
        char c = *s;
        char u0 = static_cast<char>(toupper(static_cast<unsigned char>(s[0])));
        char u1 = static_cast<char>(toupper(static_cast<unsigned char>(s[1])));
        char u2 = s[1] ? static_cast<char>(toupper(static_cast<unsigned char>(s[2]))) : '\0';
        bool digit = c >= '0' && c <= '9';
        switch (state) {
        case IDLE:
            token = s;
            if (u0 == 'A' && u1 == 'C') {
                colour_kw = true;
                s += 2;
                state = FINDLP;
            } else if ((u0 == 'A' && u1 && strchr("JGFT", u1)) || (u0 == 'G' && u1 == 'C') ||
                       (u0 == 'S' && u1 == 'P')) {
                colour_kw = false;
                s += 2;
                state = FINDLP;
            } else if ((u0 == 'D' && u1 == 'U' && u2 == 'R') ||
                       (u0 == 'L' && u1 == 'I' && u2 == 'N')) {
                colour_kw = false;
                s += 3;
                state = FINDLP;
            } else {
                sink.plain(c);
                s++;
            }
            break;
        case FINDLP:
            if (c == '(') {
                state = FINDPARAM;
                s++;
            } else if (c == ' ') {
                s++;
            } else {
                literal();
            }
            break;
        case FINDPARAM:
            if (!colour_kw && !numbered) {
                if (c == ')')
                    state = IDLE;
                s++;
            } else if (digit) {
                value = static_cast<WORD>(c - '0');
                state = GETPARAM;
                s++;
            } else if (c == ' ') {
                sink.put(c);
                s++;
            } else {
                literal();
            }
            break;
        case GETPARAM:
            if (digit) {
                value = sink.step(value, c);
                s++;
            } else if (c == ')') {
                s++;
                close();
            } else if (c == ' ') {
                state = FINDRP;
                s++;
            } else if (numbered) {
                literal();
            } else {
                sink.put(c);
                s++;
            }
            break;
        case FINDRP:
            if (c == ')') {
                s++;
                close();
            } else if (c == ' ') {
                sink.put(c);
                s++;
            } else {
                literal();
            }
            break;
        }
    }
    if (state != IDLE && !*s)
        sink.end(token, pending());
}

// A line's read or write lock on the driver's row, held for a scope.
class PortRead {
public:
    PortRead(WORD model, LPORT lport) : model_(model), lport_(lport) {
        lock_logical_port(model_, lport_);
    }
    ~PortRead() { unlock_logical_port(model_, lport_); }
    PortRead(const PortRead &) = delete;
    PortRead &operator=(const PortRead &) = delete;

private:
    WORD model_;
    LPORT lport_;
};
class PortWrite {
public:
    PortWrite(WORD model, LPORT lport) : model_(model), lport_(lport) {
        lockw_logical_port(model_, lport_);
    }
    ~PortWrite() { unlockw_logical_port(model_, lport_); }
    PortWrite(const PortWrite &) = delete;
    PortWrite &operator=(const PortWrite &) = delete;

private:
    WORD model_;
    LPORT lport_;
};

template <typename CTRL> constexpr WORD slot_count(const CTRL *p) {
    return static_cast<WORD>(std::size(p->layout));
}

template <typename CTRL> WORD queue_user(const CTRL *p) {
    return p->sdv_queue_user[SDVQ_USER_DEVL];
}

// Takes a free slot; kind.no_layout, with a warning, when none is left.
template <typename CTRL> WORD slot_take(CTRL *p, const MV_LAYOUT_KIND &kind) {
    if (p->layouttop == 0) {
        report_error(ERR_WARNING, kind.too_many);
        return kind.no_layout;
    }
    return p->layoutfreelist[--p->layouttop];
}

// Empties a slot's queue, drops its name and puts it back on the free list.
template <typename CTRL> void slot_give(CTRL *p, WORD slot) {
    auto &l = p->layout[slot];
    if (p->sdv_queue_user[0] != MAX_SDV_QUEUE)
        serwalk_queue_empty(queue_user(p), &l.queue);
    l.queue = {0xFFFF, 0xFFFF};
    l.named = false;
    l.name[0] = '\0';
    if (p->layouttop < slot_count(p))
        p->layoutfreelist[p->layouttop++] = slot;
}

// Every slot free, unnamed and empty; slot 0 is handed out first.
template <typename CTRL> void slots_reset(CTRL *p) {
    p->layouttop = 0;
    for (WORD i = slot_count(p); i > 0; i--) {
        auto &l = p->layout[i - 1];
        l.queue = {0xFFFF, 0xFFFF};
        l.named = false;
        l.name[0] = '\0';
        p->layoutfreelist[p->layouttop++] = static_cast<WORD>(i - 1);
    }
}

// The slot of a named layout, taken for it when the name is new. p may be null.
template <typename CTRL>
BOOL name_insert(CTRL *p, const char *name, WORD *slot, const MV_LAYOUT_KIND &kind) {
    *slot = kind.no_layout;
    if (!p || !name || !name[0])
        return FALSE;
    if (_strnlen(name, LAYOUT_NAME_SIZE) >= LAYOUT_NAME_SIZE) {
        report_error(ERR_WARNING, kind.too_long);
        return FALSE;
    }
    for (WORD i = 0; i < slot_count(p); i++) {
        if (p->layout[i].named && strcmp(p->layout[i].name, name) == 0) {
            *slot = i;
            return TRUE;
        }
    }
    WORD s = slot_take(p, kind);
    if (s == kind.no_layout)
        return FALSE;
    p->layout[s].named = true;
    strncopy2(p->layout[s].name, name, LAYOUT_NAME_SIZE - 1);
    *slot = s;
    return TRUE;
}

// Frees a named slot; anything else is left alone. p may be null.
template <typename CTRL> void name_delete(CTRL *p, WORD slot) {
    if (!p || slot >= slot_count(p) || !p->layout[slot].named)
        return;
    slot_give(p, slot);
}

// Copies a slot's name ("" for none) into name of size bytes. p may be null.
template <typename CTRL> void name_copy(const CTRL *p, WORD slot, char *name, WORD size) {
    if (size == 0)
        return;
    name[0] = '\0';
    if (p && slot < slot_count(p) && p->layout[slot].named)
        strncopy2(name, p->layout[slot].name, static_cast<WORD>(size - 1));
}

// Queues a device at the end of a slot's queue; its element, or kind.no_element.
template <typename CTRL>
WORD slot_queue(CTRL *p, WORD slot, SDVIDX statdev_index, const MV_LAYOUT_KIND &kind) {
    if (!p || slot >= slot_count(p) || p->sdv_queue_user[0] == MAX_SDV_QUEUE)
        return kind.no_element;
    QUEUE_START &q = p->layout[slot].queue;
    if (!queueSDV_after(queue_user(p), statdev_index, q.end, &q))
        return kind.no_element;
    return q.end;
}

// Takes an element off a slot's queue; the queue's end after it (kind.no_element when empty).
template <typename CTRL>
WORD slot_unqueue(CTRL *p, WORD slot, WORD element, const MV_LAYOUT_KIND &kind) {
    if (!p || slot >= slot_count(p) || p->sdv_queue_user[0] == MAX_SDV_QUEUE)
        return kind.no_element;
    QUEUE_START &q = p->layout[slot].queue;
    unqueueSDV(queue_user(p), nullptr, element, &q);
    return q.end;
}

// Queues a device on the default layout, taking its slot first when there is none; a slot
// taken for a device that could not be queued is given back.
template <typename CTRL>
BOOL default_display_insert(CTRL *p, SDVIDX statdev_index, WORD *slot, WORD *element,
                            const MV_LAYOUT_KIND &kind) {
    *slot = kind.no_layout;
    *element = kind.no_element;
    if (!p)
        return FALSE;
    if (p->default_layout >= kind.no_layout) {
        WORD s = slot_take(p, kind);
        if (s == kind.no_layout)
            return FALSE;
        p->default_layout = s;
    }
    WORD e = slot_queue(p, p->default_layout, statdev_index, kind);
    if (e == kind.no_element) {
        if (p->layout[p->default_layout].queue.start == 0xFFFF) {
            slot_give(p, p->default_layout);
            p->default_layout = kind.no_layout;
        }
        return FALSE;
    }
    *slot = p->default_layout;
    *element = e;
    return TRUE;
}

// Takes a device off the default layout; the layout's slot goes when its queue is empty.
template <typename CTRL>
void default_display_delete(CTRL *p, WORD element, const MV_LAYOUT_KIND &kind) {
    if (!p)
        return;
    if (p->default_layout >= kind.no_layout) {
        report_error(ERR_WARNING, "");
        return;
    }
    if (slot_unqueue(p, p->default_layout, element, kind) == kind.no_element) {
        slot_give(p, p->default_layout);
        p->default_layout = kind.no_layout;
    }
}

// A line back to its unused state: no port record, no task, the first start-up hold-off, nothing
// queued or removed, not installed nor listed, never answered.
template <typename LINE>
void line_reset(LINE &l, WORD no_port, TASKHDL no_task, int16_t initial_startup_time) {
    l.port_index = no_port;
    l.task_no = no_task;
    l.task_exit = FALSE;
    l.comled_handle = NULL_COMLED_HANDLE;
    l.startup_time = initial_startup_time;
    l.holdoff_time = 0;
    l.changed_dspy = {0xFFFF, 0xFFFF};
    l.removed_get = l.removed_count = 0;
    l.installed = l.listed = FALSE;
    l.answered = 0;
}

// Queues a removal on the line's ring, its command written by fill into a free slot of the
// pool; FALSE, warning too_many, when the pool or the ring is full. Holds the pool's lock.
template <typename LINE, size_t N, size_t SIZE, typename FILL>
BOOL line_removed_put(LINE &l, MV_REMOVE_POOL<N, SIZE> &pool, const char *too_many, FILL fill) {
    static_assert(std::extent_v<decltype(LINE::removed)> == N,
                  "a line's removals come from the pool");
    CsHold hold(&pool.cs);
    if (pool.top == 0 || l.removed_count >= N) {
        report_error(ERR_WARNING, too_many);
        return FALSE;
    }
    WORD entry = pool.freelist[--pool.top];
    fill(pool.text[entry]);
    l.removed[(l.removed_get + l.removed_count) % N] = entry;
    l.removed_count++;
    return TRUE;
}

// Takes the line's oldest removal command into text and frees its slot; FALSE when none waits.
// Holds the pool's lock.
template <typename LINE, size_t N, size_t SIZE>
BOOL line_removed_take(LINE &l, MV_REMOVE_POOL<N, SIZE> &pool, char (&text)[SIZE]) {
    CsHold hold(&pool.cs);
    if (l.removed_count == 0)
        return FALSE;
    WORD entry = l.removed[l.removed_get];
    l.removed_get = static_cast<WORD>((l.removed_get + 1) % N);
    l.removed_count--;
    memcpy(text, pool.text[entry], SIZE);
    if (pool.top < N)
        pool.freelist[pool.top++] = entry;
    return TRUE;
}

// Gives every removal still queued on a line back to the pool, holding the pool's lock.
template <typename LINE, size_t N, size_t SIZE>
void line_removed_drop(LINE &l, MV_REMOVE_POOL<N, SIZE> &pool) {
    static_assert(std::extent_v<decltype(LINE::removed)> == N,
                  "a line's removals come from the pool");
    CsHold hold(&pool.cs);
    while (l.removed_count) {
        if (pool.top < N)
            pool.freelist[pool.top++] = l.removed[l.removed_get];
        l.removed_get = static_cast<WORD>((l.removed_get + 1) % N);
        l.removed_count--;
    }
    l.removed_get = 0;
}

// The window id of a device leaving a record, when it stands on the record's current or default
// layout and so is to be blanked; FALSE otherwise, with an empty warning for a window wider than
// a blanking command holds.
template <typename CTRL>
BOOL removal_window(const CTRL *p, SDVIDX statdev_index, WORD invalid_id, WORD *id_out) {
    WORD id, size, layout;
    {
        statdev_lockr sd(statdev_index);
        if (!sd)
            return FALSE;
        id = sd->id;
        size = sd->size;
        layout = sd->layout_index;
    }
    if (size > 112) {
        report_error(ERR_WARNING, "");
        return FALSE;
    }
    if (id >= invalid_id || (layout != p->current_layout && layout != p->default_layout))
        return FALSE;
    *id_out = id;
    return TRUE;
}

// The first listed line at or after from; 0xFFFF when none is.
template <typename LINE, size_t N> WORD line_listed_from(const LINE (&lines)[N], WORD from) {
    for (WORD l = from; l < N; l++)
        if (lines[l].listed)
            return l;
    return 0xFFFF;
}

// Drops the changes queued on a line and clears its bit in the changed mask, holding the line's
// direct text and then its changed list.
template <typename LINE>
void line_changes_drop(LINE &line, std::atomic<DWORD> &changed_mask, LPORT lport) {
    CsHold direct(&line.cs_direct_text);
    CsHold changed(&line.cs_changed_dspy);
    serwalk_queue_empty(MAX_SDV_QUEUE, &line.changed_dspy);
    changed_mask &= ~(1u << lport);
}

// The line's start-up hold-off starts again at ms from now, under its cs_startup: the time
// before it never counts against it, however late the line's task takes its next pass.
template <typename LINE> void line_startup_restart(LINE &l, int16_t ms) {
    CsHold hold(&l.cs_startup);
    l.startup_time = ms;
    exec_elapsed_time(&l.startup_stamp);
}

// A new device gives every start-up hold-off with less than ms left, as of now, ms from now.
template <typename LINE, size_t N> void lines_startup_shorten(LINE (&lines)[N], int16_t ms) {
    for (LINE &l : lines) {
        CsHold hold(&l.cs_startup);
        LONG left = l.startup_time - exec_elapsed_time_int(&l.startup_stamp);
        if (l.startup_time > 0 && left > 0 && left < ms) {
            l.startup_time = ms;
            exec_elapsed_time(&l.startup_stamp);
        }
    }
}

// The lock and the port list's walk the tally task takes over a driver's listed lines: the list's
// lock from the first call, each line's read lock in turn. FALSE, the list's lock released, when
// no line is left.
template <typename LINE, size_t N>
BOOL lines_lock(const LINE (&lines)[N], WORD cpl_hdl, WORD model, WORD *lport, WORD *current,
                WORD *next) {
    if (*lport == 0xFFFF) {
        lock_comm_port_list(cpl_hdl);
        *current = 0;
    }
    *current = line_listed_from(lines, *current);
    if (*current == 0xFFFF) {
        unlock_comm_port_list(cpl_hdl);
        return FALSE;
    }
    *lport = *current;
    *next = line_listed_from(lines, static_cast<WORD>(*current + 1));
    lock_logical_port(model, *lport);
    return TRUE;
}

// Releases the line taken by lines_lock and steps to the next; FALSE, the list's lock released,
// at the end or when the walk would stand still (reported FATAL when fatal_on_loop).
inline BOOL lines_unlock(WORD cpl_hdl, WORD model, WORD lport, WORD *current, WORD *next,
                         bool fatal_on_loop) {
    unlock_logical_port(model, lport);
    if (*next == 0xFFFF) {
        unlock_comm_port_list(cpl_hdl);
        return FALSE;
    }
    if (*next == *current) {
        if (fatal_on_loop)
            report_error(ERR_FATAL, "");
        unlock_comm_port_list(cpl_hdl);
        return FALSE;
    }
    *current = *next;
    return TRUE;
}

// The line's four locks and its start-up mailbox, made once.
template <typename LINE> void line_locks_init(LINE &l, MAILBOX *startup) {
    InitializeCriticalSection(&l.cs_direct_text, 0);
    InitializeCriticalSection(&l.cs_changed_dspy, 0);
    InitializeCriticalSection(&l.cs_startup, 0);
    InitializeCriticalSection(&l.cs_online_state, 0);
    exec_mailbox_setup(startup);
}

// The line answered now: its link monitor is fed and the time kept; true when its record is idle
// or offline, so the driver raises its online event.
template <typename LINE, typename CTRL, size_t N>
bool line_answered(LINE &l, const CTRL (&ctrl)[N], int32_t rx_timeout) {
    comled_update(l.comled_handle, rx_timeout);
    int32_t now = 0;
    exec_elapsed_time(&now);
    l.answered = now == 0 ? 1 : now;
    WORD idx = l.port_index;
    if (idx >= N)
        return false;
    WORD state = ctrl[idx].online_state;
    return state == MV_OLS_IDLE || state == MV_OLS_WENT_OFFLINE;
}

// A link monitor's event on the line's record, under the line's online-state lock.
template <typename LINE> void line_online_event(LINE &l, std::atomic<WORD> &state, WORD status) {
    CsHold hold(&l.cs_online_state);
    if (status == COMLED_EVENT_ONLINE_GREEN)
        state = state == MV_OLS_IDLE ? MV_OLS_ONLINE : MV_OLS_WENT_ONLINE;
    else if (status == COMLED_EVENT_OFFLINE_RED && state != MV_OLS_IDLE)
        state = MV_OLS_WENT_OFFLINE;
}

// True when an online line has been silent for longer than the link time-out.
template <typename LINE> bool line_silent(const LINE &l, WORD state, int32_t rx_timeout) {
    if (state != MV_OLS_ONLINE && state != MV_OLS_WENT_ONLINE)
        return false;
    return exec_elapsed_check(l.answered.load()) > static_cast<LONG>(rx_timeout);
}

// The line's task is to end: asked to, or told by the executive.
template <typename LINE> bool line_task_must_end(const LINE &l, TASKHDL no_task) {
    TASKHDL me = l.task_no;
    return l.task_exit || (me != no_task && exec_task_return(me));
}

// Starts the line's port task unless it runs.
template <typename LINE>
void line_task_start(LINE &l, TASK_FUNCTION task_body, LPORT lport, TASKHDL no_task) {
    if (l.task_no != no_task)
        return;
    TASKHDL task = exec_task_assign();
    if (task != NULL_TASK) {
        l.task_no = task;
        exec_task_create_ex(task, task_body, 8000, 1, 0, 0, lport, 0);
    }
}

// A line task's last steps: the removals still queued are sent when it was asked to end (the
// last device's window is blanked before the line closes), then the line has no task.
template <typename LINE, typename SEND_NEXT>
DWORD line_task_done(LINE &l, TASKHDL no_task, SEND_NEXT send_next) {
    if (l.task_exit)
        while (send_next()) {
        }
    l.task_no = no_task;
    return 0;
}

// Ends the line's task, under the line's write lock, released meanwhile: woken on its mailboxes,
// it is given five seconds (its blanking is bounded by the answer time-out of each command)
// before it is deleted.
template <typename LINE>
void line_task_stop(LINE &l, WORD model, LPORT lport, TASKHDL no_task, MAILBOX *ready,
                    MAILBOX *startup) {
    TASKHDL t = l.task_no;
    if (t == no_task)
        return;
    l.task_exit = TRUE;
    serwalk_mailbox_post(ready);
    serwalk_mailbox_post(startup);
    unlockw_logical_port(model, lport);
    for (int i = 0; i < 500 && l.task_no != no_task; i++)
        exec_task_delay(0, 10);
    if (l.task_no != no_task) {
        exec_task_delete(t);
        l.task_no = no_task;
    }
    lockw_logical_port(model, lport);
    l.task_exit = FALSE;
}

// Runs the line's start-up hold-off down from its last restart, feeding its link monitor; false
// when the task is to end first.
template <typename LINE, typename MUST_END>
bool line_startup_run(LINE &l, MAILBOX *startup, DWORD step, int16_t initial, int32_t rx_timeout,
                      MUST_END must_end) {
    return porttask_startup_run_from(
        l, &LINE::startup_time, &l.startup_stamp, startup, step, initial, must_end,
        [&l, rx_timeout] { comled_update(l.comled_handle, rx_timeout); });
}

// The line's change hold-off left once the time since tick has passed, under the line's direct
// text and then its changed list.
template <typename LINE> LONG line_holdoff_left(LINE &l, int32_t *tick) {
    CsHold direct(&l.cs_direct_text);
    CsHold changed(&l.cs_changed_dspy);
    LONG passed = exec_elapsed_time(tick);
    if (l.holdoff_time > 0) {
        l.holdoff_time -= passed;
        if (l.holdoff_time < 0)
            l.holdoff_time = 0;
    }
    return l.holdoff_time;
}

// Queues a changed device on the line, marks the line in the changed mask and starts its hold-off,
// under the line's direct text and then its changed list.
template <typename LINE>
void line_change_queue(LINE &l, std::atomic<DWORD> &changed_mask, LPORT lport, SDVIDX statdev_index,
                       LONG holdoff) {
    CsHold direct(&l.cs_direct_text);
    CsHold changed(&l.cs_changed_dspy);
    queueSDV_after(MAX_SDV_QUEUE, statdev_index, l.changed_dspy.end, &l.changed_dspy);
    changed_mask |= 1u << lport;
    l.holdoff_time = holdoff;
}

// Sends the line's changed windows while its record is online, under the line's read lock; sent
// tells whether one was taken. Each device is taken off the changed list under the line's
// direct text and then its changed list, and sent with neither held: a send waits for the
// unit's answer (a second and more on a silent line), and a change posted meanwhile, which
// the tally task makes, must not wait for it. output sends one device in use and answers
// whether the unit took it; the first refusal ends the turn.
template <typename LINE, typename CTRL, typename OUTPUT>
void line_changes_send(LINE &l, const CTRL *p, std::atomic<DWORD> &changed_mask, WORD model,
                       LPORT lport, bool *sent, OUTPUT output) {
    PortRead hold(model, lport);
    for (;;) {
        SDVIDX dev = NULL_SDVIDX;
        {
            CsHold direct(&l.cs_direct_text);
            CsHold changed(&l.cs_changed_dspy);
            if (l.changed_dspy.start == 0xFFFF || p->online_state != MV_OLS_ONLINE ||
                !serwalk_queue_take(MAX_SDV_QUEUE, &l.changed_dspy, &dev)) {
                if (l.changed_dspy.start == 0xFFFF)
                    changed_mask &= ~(1u << lport);
                return;
            }
            if (l.changed_dspy.start == 0xFFFF)
                changed_mask &= ~(1u << lport);
        }
        *sent = true;
        if (sdvalloc_device_in_use(dev) && !output(dev))
            return;
    }
}

// Gives back what a line's first set-up took, under the line's write lock: its changes and
// removals, its named layouts, the devices left on its default layout (they still hold their
// elements), its queue users and record (reset by layout_reset), its link monitor, its place in
// the walk and its installation.
template <typename LINE, typename CTRL, size_t P, size_t N, size_t SIZE>
void line_release(LINE &l, LPORT lport, CTRL (&ctrl)[P], WORD (&port_freelist)[P], WORD &port_top,
                  std::atomic<DWORD> &changed_mask, MV_REMOVE_POOL<N, SIZE> &pool, WORD no_layout,
                  void (*layout_reset)(WORD)) {
    WORD idx = l.port_index;
    if (idx < P) {
        CTRL *p = &ctrl[idx];
        line_changes_drop(l, changed_mask, lport);
        line_removed_drop(l, pool);
        for (WORD slot = 0; slot < slot_count(p); slot++)
            name_delete(p, slot);
        if (p->default_layout < no_layout)
            serwalk_queue_empty(queue_user(p), &p->layout[p->default_layout].queue);
        if (p->sdv_queue_user[0] != MAX_SDV_QUEUE)
            SDVQ_USER_REMOVE(p->sdv_queue_user);
        layout_reset(idx);
        l.port_index = P;
        if (port_top < P)
            port_freelist[port_top++] = idx;
    }
    if (l.comled_handle != NULL_COMLED_HANDLE) {
        comled_unregister(l.comled_handle);
        l.comled_handle = NULL_COMLED_HANDLE;
    }
    l.listed = FALSE;
    if (l.installed) {
        AsyncUninstall(lport);
        l.installed = FALSE;
    }
}

} // namespace mv_layout
