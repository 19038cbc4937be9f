// The steps the Kaleido and Zandar multiviewer drivers share. On a port record: the layout slots
// with their free list, the named layouts, each layout's device queue and the default layout. On
// the lines: their reset, the walk to the next listed line, dropping queued changes and removals,
// and shortening the start-up hold-off. A driver keeps its own record types and hands these steps
// its records, its "no layout" and "no element" values and its warning texts; the locks stay with
// the driver.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <type_traits>

#include "comm/devmodel.h"
#include "core/comled.h"
#include "exec/report.h"
#include "exec/task.h"
#include "port/win32.h"
#include "port/wintypes.h"
#include "statdev/layout.h"
#include "statdev/sdvqueue.h"
#include "util/strings.h"
#include "writers/serwalk.h"

// What one driver's layout tables answer with and warn about.
struct MV_LAYOUT_KIND {
    WORD no_layout;       // the slot value that names no layout
    WORD no_element;      // the queue element value that names no device
    const char *too_many; // warning when every slot is taken
    const char *too_long; // warning when a layout name does not fit
};

namespace mv_layout {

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

// Gives every removal still queued on a line back to the driver's removal pool, holding the
// pool's lock.
template <typename LINE, size_t N>
void line_removed_drop(LINE &l, WORD (&freelist)[N], WORD &top, CRITICAL_SECTION *cs) {
    static_assert(std::extent_v<decltype(LINE::removed)> == N,
                  "a line's removals come from the pool");
    CsHold hold(cs);
    while (l.removed_count) {
        if (top < N)
            freelist[top++] = l.removed[l.removed_get];
        l.removed_get = static_cast<WORD>((l.removed_get + 1) % N);
        l.removed_count--;
    }
    l.removed_get = 0;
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

// A new device cuts every start-up hold-off still running down to ms.
template <typename LINE, size_t N> void lines_startup_shorten(LINE (&lines)[N], int16_t ms) {
    for (LINE &l : lines) {
        CsHold hold(&l.cs_startup);
        if (l.startup_time > 0 && l.startup_time < ms)
            l.startup_time = ms;
    }
}

} // namespace mv_layout
