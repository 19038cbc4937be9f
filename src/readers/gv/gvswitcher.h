// What the Grass Valley tally-table switcher readers (Kalypso, Kahuna, Kayenne) share: the
// router inputs they make on first use, the crosspoints and key flags their decoders write, the
// re-entries' off-air signals, the input names queued by the router model and applied again by
// the port task, the table set's first state and its invalidation, and the parts of a port
// record's life that are alike (its lookup, reset, set-up, task start and release). The
// functions are templates over the reader's own port struct, which the three readers lay out
// with the same field names; each reader keeps its own messages, and every lock is taken and
// given back in the same function as before.
#pragma once

#include <cstring>
#include <iterator>

#include "comm/commvar.h"
#include "comm/ports.h"
#include "comm/serial/async.h"
#include "comm/serial/serstop.h"
#include "core/comled.h"
#include "core/settings.h"
#include "core/zebarg.h"
#include "exec/report.h"
#include "exec/task.h"
#include "exec/tick.h"
#include "log/logger.h"
#include "net/queues.h"
#include "port/win32.h"
#include "readers/gv/gvtable.h"
#include "readers/readtake.h"
#include "readers/readtask.h"
#include "readers/serline.h"
#include "router/lists.h"
#include "router/names.h"
#include "router/routerio.h"
#include "router/xpt.h"
#include "util/snprintf.h"
#include "var/named.h"
#include "var/varhooks.h"

// Copies a name field of a names table (at most length bytes, up to a zero byte) into text,
// which holds length + 1 characters and starts empty; FALSE at a byte that is not printable
// ASCII (text then holds the bytes before it).
BOOL gv_name_field(const BYTE *bytes, WORD length, char *text);

// Whether a decoder has work: the table changed or the set is a start-up one. The change mark
// is taken.
inline BOOL gvsw_decoder_starts(GVSW_TABLE &t, BOOL startup) {
    if (!t.table_changed && !startup)
        return FALSE;
    t.table_changed = FALSE;
    return TRUE;
}

// A decoder's two copies of a table, the newest and the one it last worked from, and their size.
struct GVSW_IMAGES {
    BYTE *fresh;
    BYTE *old;
    WORD size;
};
template <typename PORT>
GVSW_IMAGES gvsw_images(PORT *p, WORD record, WORD table, BYTE *(*image)(WORD, WORD, WORD),
                        WORD (*size)(WORD)) {
    const GVSW_TABLE &t = p->table_ctrl[table];
    return {image(record, table, t.new_slot), image(record, table, t.old_slot), size(table)};
}

template <typename PORT> BOOL gvsw_has_port(const PORT *p) {
    return p && p->router_index != NULL_MEMIDX;
}

// The router input of an input number, made on first use (its driver words name the number
// and mark it made); NULL_MEMIDX when it cannot be. A kept input is trusted only while it is still
// the port's router's input of that name: another writer may delete it while the port runs, and
// its index then goes to the next record made, of this router or another, which the switcher's
// tallies must never light. One deleted is made again by its name. The record comes with the
// serial it had when its name was checked, so that a crosspoint written with it later reaches
// that record only ({NULL_MEMIDX, 0} when there is none).
template <typename PORT> ROUTER_KEPT gvsw_input_kept(PORT *p, WORD input_number) {
    if (!gvsw_has_port(p) || input_number >= std::size(p->input))
        return {NULL_MEMIDX, 0};
    auto &entry = p->input[input_number];
    const char *name = p->input_names[input_number];
    if (entry.input_index != NULL_MEMIDX) {
        router_lock lock;
        if (router_input_named_held(entry.input_index, p->router_index, name, NT_SECONDARY))
            return router_input_kept(entry.input_index);
        entry.input_index = NULL_MEMIDX;
    }
    MEMIDX input =
        create_router_input(p->router_index, name, NT_SECONDARY, CM_CREATE_NEW, NULL_MEMIDX);
    if (input == NULL_MEMIDX)
        return {NULL_MEMIDX, 0};
    entry.input_index = input;
    router_lock lock;
    // Deleted again before this hold: nothing is kept, and the next use makes it once more.
    if (!router_input_named_held(input, p->router_index, name, NT_SECONDARY))
        return {NULL_MEMIDX, 0};
    router_input_info_set(input, 0, input_number);
    router_input_info_set(input, 1, 1);
    return router_input_kept(input);
}
template <typename PORT> MEMIDX gvsw_input_index(PORT *p, WORD input_number) {
    return gvsw_input_kept(p, input_number).index;
}

// A bus's router output, kept in *kept since the set-up made it under name: trusted only while
// it is still the port's router's output of that name, as a kept input is; otherwise the output
// of that name is looked up again (and kept when found), for one deleted meanwhile may have been
// made again. The output comes with its serial, read in the same hold as its name; {NULL_MEMIDX,
// 0} when the bus has no output (none made, or deleted and not made again).
template <typename PORT>
ROUTER_KEPT gvsw_output_kept(const PORT *p, MEMIDX *kept, const char *name) {
    if (*kept == NULL_MEMIDX)
        return {NULL_MEMIDX, 0};
    router_lock lock;
    if (router_output_named_held(*kept, p->router_index, name, NT_SECONDARY))
        return router_output_kept(*kept);
    MEMIDX again = router_output_index_held(p->router_index, name, NT_SECONDARY);
    if (again == NULL_MEMIDX)
        return {NULL_MEMIDX, 0};
    router_output_event_set(again);
    *kept = again;
    return router_output_kept(again);
}

// A select bus's crosspoint: the input alone on the output (a bus without one writes nothing).
// Both are written only while they are still the records their names were checked on.
template <typename PORT> void gvsw_switch_write(PORT *p, ROUTER_KEPT output, WORD input_number) {
    if (output.index == NULL_MEMIDX)
        return;
    ROUTER_KEPT input = gvsw_input_kept(p, input_number);
    if (input.index == NULL_MEMIDX)
        return;
    router_update3(p->router_index, output, SX_ON, SX_SWITCH, 1, &input);
}

// A mix bus's crosspoint: the input on or off the output beside the others (0xFFFF, a
// selection without an input, writes nothing).
template <typename PORT>
void gvsw_mixer_write(PORT *p, ROUTER_KEPT output, WORD input_number, BOOL on) {
    if (output.index == NULL_MEMIDX || input_number == 0xFFFF)
        return;
    ROUTER_KEPT input = gvsw_input_kept(p, input_number);
    if (input.index == NULL_MEMIDX)
        return;
    router_update3(p->router_index, output, on ? SX_ON : SX_OFF, SX_MIXER, 1, &input);
}

template <typename PORT> void gvsw_key_flag(PORT *p, WORD input_number, BOOL on) {
    MEMIDX input = gvsw_input_index(p, input_number);
    if (input != NULL_MEMIDX)
        router_keysource(input, RI_FLAG_KEYSRC1, on ? RI_FLAG_KEYSRC1 : 0);
}

// The input-name callback's half: a renamed router input queued for the port task, under the
// list's own lock; a full list asks for every input instead.
template <typename PORT> void gvsw_input_name_queue(PORT *p, MEMIDX io_index) {
    EnterCriticalSection(&p->cs_input_list);
    if (p->input_count < std::size(p->input_list))
        p->input_list[p->input_count++] = io_index;
    else
        p->input_overflow = TRUE;
    LeaveCriticalSection(&p->cs_input_list);
}

// The router model's input-name event for a reader's row (the callback registered on the
// physical port): a renamed input queued for the record on the port. A port without a record is
// normal, for the model outlives the reader's removal and its inputs may still be renamed: the
// event is ignored then, with a debug line on the port's channel (tag opens it, "Kahuna").
template <typename PORT>
BOOL gvsw_input_name_event(WORD row, PPORT physical_port, MEMIDX io_index, WORD io_event,
                           WORD lports, PORT *(*port_of)(LPORT), const char *tag) {
    if (io_event != OUTEVT_INAME)
        return TRUE;
    LPORT logical_port = _get_logical_port(row, physical_port, FALSE);
    if (logical_port >= lports)
        return TRUE;
    PORT *p = port_of(logical_port);
    if (!p) {
        if (debug_channel_now() == logical_port)
            dbg_printf("\n%s: input name event without a port %d ", tag, logical_port);
        return TRUE;
    }
    gvsw_input_name_queue(p, io_index);
    return TRUE;
}

// The port task's half: the queued inputs of this reader labelled again with the names the
// switcher sent (short_length and long_length characters of them), each with a tally
// calculation; after an overflow every input is.
template <typename PORT> void gvsw_input_name_check(PORT *p, WORD short_length, WORD long_length) {
    decltype(p->input_list) pending; // as long as the reader's own list
    EnterCriticalSection(&p->cs_input_list);
    WORD count = p->input_count;
    memcpy(pending, p->input_list, count * sizeof(MEMIDX));
    BOOL all = p->input_overflow;
    p->input_count = 0;
    p->input_overflow = FALSE;
    LeaveCriticalSection(&p->cs_input_list);
    auto apply = [p, short_length, long_length](WORD number) {
        auto &entry = p->input[number];
        if (entry.input_index == NULL_MEMIDX)
            return;
        entry.startup = TRUE;
        const ROUTER_KEPT input = gvsw_input_kept(p, number);
        if (input.index == NULL_MEMIDX)
            return;
        reader_input_label(p->router_index, input, entry.short_name, short_length, entry.long_name,
                           long_length, reader_tell::written);
        router_tally_calc_post(TEO_STATUS_CHANGE);
    };
    const WORD inputs = static_cast<WORD>(std::size(p->input));
    if (all) {
        // The list ran over: every input of this reader is labelled again.
        for (WORD number = 0; number < inputs; number++)
            apply(number);
        return;
    }
    for (WORD i = 0; i < count; i++) {
        WORD made = 0, number = 0xFFFF;
        router_input_info_get(pending[i], 1, &made);
        router_input_info_get(pending[i], 0, &number);
        if (made == 0 || number >= inputs || p->input[number].input_index != pending[i])
            continue;
        apply(number);
    }
}

// Every input entry back to "not made", its names empty, the next name applied even if
// unchanged.
template <typename PORT> void gvsw_inputs_clear(PORT *p) {
    for (auto &i : p->input) {
        i = {};
        i.input_index = NULL_MEMIDX;
        i.startup = TRUE;
    }
}

// A long and short name from a names table for the input (a number the caller checked):
// FALSE when the input has them already and no start-up asks for them again; otherwise they
// are kept and label the router input (when it is made) here and at the peer units.
template <typename PORT, size_t LONG, size_t SHORT>
BOOL gvsw_input_names_take(PORT *p, WORD number, const char (&long_name)[LONG],
                           const char (&short_name)[SHORT]) {
    auto &entry = p->input[number];
    static_assert(sizeof entry.long_name == LONG && sizeof entry.short_name == SHORT);
    if (!entry.startup && strcmp(entry.long_name, long_name) == 0 &&
        strcmp(entry.short_name, short_name) == 0)
        return FALSE;
    memcpy(entry.long_name, long_name, LONG);
    memcpy(entry.short_name, short_name, SHORT);
    const ROUTER_KEPT input = gvsw_input_kept(p, number);
    if (input.index != NULL_MEMIDX)
        reader_input_label(p->router_index, input, short_name, SHORT - 1, long_name, LONG - 1,
                           reader_tell::written);
    return TRUE;
}

// The record's made inputs give back their driver words (the entries themselves stay); an entry
// whose input was deleted meanwhile leaves alone the record that took its index.
template <typename PORT> void gvsw_inputs_give_back(PORT *p) {
    router_lock lock;
    for (WORD number = 0; number < std::size(p->input); number++) {
        const auto &i = p->input[number];
        if (i.input_index != NULL_MEMIDX &&
            router_input_named_held(i.input_index, p->router_index, p->input_names[number],
                                    NT_SECONDARY)) {
            router_input_info_set(i.input_index, 0, 0);
            router_input_info_set(i.input_index, 1, 0);
        }
    }
}

// The names queued for the port task are dropped.
template <typename PORT> void gvsw_pending_names_drop(PORT *p) {
    EnterCriticalSection(&p->cs_input_list);
    p->input_count = 0;
    p->input_overflow = FALSE;
    LeaveCriticalSection(&p->cs_input_list);
}

// A record bound to nothing: no task, no link monitor, no port, no router.
template <typename PORT> void gvsw_record_reset(PORT *p) {
    __atomic_store_n(&p->task_no, NULL_TASK, __ATOMIC_RELEASE);
    __atomic_store_n(&p->run, FALSE, __ATOMIC_RELEASE);
    p->comled_handle = NULL_COMLED_HANDLE;
    p->logical_port = 0xFFFF;
    p->router_index = NULL_MEMIDX;
}

// The record bound to a logical port (lookup holds a record number per port; one not below the
// record count is none); null when none is.
template <typename PORT, size_t RECORDS, size_t PORTS>
PORT *gvsw_port_of(PORT (&ports)[RECORDS], const WORD (&lookup)[PORTS], LPORT logical_port) {
    if (logical_port >= PORTS)
        return nullptr;
    WORD record = __atomic_load_n(&lookup[logical_port], __ATOMIC_ACQUIRE);
    return record < RECORDS ? &ports[record] : nullptr;
}

// Every table back to its first state (slot 0 receives, 1 is new, 2 old; a table of size bytes
// and its two command bytes expected), none counted, the next set a start-up one.
template <typename PORT> void gvsw_tables_clear(PORT *p, WORD (*size)(WORD table)) {
    for (WORD table = 0; table < std::size(p->table_ctrl); table++)
        p->table_ctrl[table] = {0, 1, 2, FALSE, 0, static_cast<WORD>(size(table) + 2), FALSE};
    p->table_count_sts = p->table_count_name = 0;
    p->table_startup = TRUE;
}

// The tables received so far no longer count: the set starts again, decoded in full with every
// input's name applied again.
template <typename PORT> void gvsw_tables_invalidate(PORT *p) {
    for (GVSW_TABLE &t : p->table_ctrl) {
        t.table_counted = FALSE;
        t.bytes_received = 0;
    }
    p->table_count_sts = p->table_count_name = 0;
    p->table_startup = TRUE;
    for (auto &i : p->input)
        i.startup = TRUE;
}

// A table whose set closed with a fresh copy: the received copy becomes the new one, the new
// one the old, and the former old slot receives the next copy.
inline void gvsw_table_rotate(GVSW_TABLE &t) {
    WORD receiving = t.buffer;
    t.buffer = t.old_slot;
    t.old_slot = t.new_slot;
    t.new_slot = receiving;
}

// The decoding pass over status tables 0 to count - 1 of a closed set: each changed table
// rotated, then decoded by decode(p, table, startup, &error) (TRUE when it wrote anything). A
// decoder's error invalidates the tables (invalidate, with the caller's line) and ends the pass.
// A tally calculation is posted when anything changed; TRUE then.
template <typename PORT, typename DECODE>
BOOL gvsw_tables_decode(PORT *p, WORD count, BOOL startup, DECODE decode,
                        void (*invalidate)(PORT *p, int line), int line) {
    BOOL changed = FALSE;
    for (WORD table = 0; table < count; table++) {
        GVSW_TABLE &t = p->table_ctrl[table];
        if (t.table_changed)
            gvsw_table_rotate(t);
        BOOL error = FALSE;
        if (decode(p, table, startup, &error))
            changed = TRUE;
        if (error) {
            invalidate(p, line);
            break;
        }
    }
    if (changed)
        router_tally_calc_post(TEO_STATUS_CHANGE);
    return changed;
}

// Removal's middle: the link monitor goes and the record returns to the free list (under its
// lock, never past the list's size).
template <typename PORT>
void gvsw_record_free(PORT *p, WORD record, WORD *freelist, WORD records, WORD *top,
                      CRITICAL_SECTION *cs_freelist) {
    if (p->comled_handle != NULL_COMLED_HANDLE) {
        comled_unregister(p->comled_handle);
        p->comled_handle = NULL_COMLED_HANDLE;
    }
    EnterCriticalSection(cs_freelist);
    if (*top < records)
        freelist[(*top)++] = record;
    LeaveCriticalSection(cs_freelist);
}
template <typename PORT, size_t RECORDS>
void gvsw_record_free(PORT *p, WORD record, WORD (&freelist)[RECORDS], WORD *top,
                      CRITICAL_SECTION *cs_freelist) {
    gvsw_record_free(p, record, freelist, static_cast<WORD>(RECORDS), top, cs_freelist);
}

// Starts the record's port task (the logical port its argument) unless one runs; no_task is
// the warning when no task number is free. A task that cannot be made gives its number back and
// leaves the record without one.
template <typename PORT>
void gvsw_task_start(PORT *p, DWORD (*task_function)(USER_PTR), DWORD stack, LPORT logical_port,
                     const char *no_task) {
    if (__atomic_load_n(&p->task_no, __ATOMIC_ACQUIRE) != NULL_TASK)
        return;
    if (!reader_task_start(&p->task_no, &p->run, task_function, stack, logical_port, logical_port))
        report_error(ERR_WARNING, no_task);
}

// The port records of the Kalypso and Kahuna readers and what their set-ups differ in.
template <typename PORT> struct GVSW_RECORDS {
    PORT *ports;
    WORD count;   // records; also the lookup's "no record"
    WORD *lookup; // logical port to record; atomic access
    WORD lports;  // logical ports 0 to lports - 1
    WORD *freelist, *top;
    CRITICAL_SECTION *cs_freelist;
    WORD serial_row;      // the row on a serial port; the other row's is a virtual COM port
    const char *tag;      // opens the reader's warnings and debug lines ("Kalypso")
    const char *multiple; // the warning of a second router on one port
    const char *no_task;  // the warning of no task free
    const char *page;     // the debug page the reader's devices show on
    DWORD stack;          // the port task's stack
    DWORD (*task)(USER_PTR logical_port);
    void (*release)(PORT *p); // a set-up again of the same switcher: its entries given back
    void (*clear)(PORT *p);   // a record taken for another switcher: back to nothing
    // Under the port's lock, between the record bound and the task started: the switcher's
    // names, link monitor and router model.
    void (*bind)(PORT *p, WORD row, LPORT logical_port, MEMIDX router);
    // Null, or what else a removed record gives back, under the port's lock after clear.
    void (*removed)(PORT *p);
    // A removal on a port without a record: TRUE quietly, or (set) FALSE with a debug line.
    BOOL missing_fails;
};

// The record bound to a logical port below r.lports; null when none is.
template <typename PORT> PORT *gvsw_record_at(const GVSW_RECORDS<PORT> &r, LPORT logical_port) {
    WORD record = __atomic_load_n(&r.lookup[logical_port], __ATOMIC_ACQUIRE);
    return record < r.count ? &r.ports[record] : nullptr;
}

// The virtual port set-up gave the router on the IP row; 0xFFFF when it has none.
template <typename PORT>
LPORT gvsw_virtual_port(const GVSW_RECORDS<PORT> &r, WORD row, MEMIDX router) {
    LPORT logical_port = 0xFFFF;
    for (LPORT port = 0; port < r.lports; port++) {
        const PORT *p = gvsw_record_at(r, port);
        if (p && p->router_type == row && p->router_index == router)
            logical_port = port;
    }
    return logical_port;
}

// Sets up the switcher on the logical port under the port's write lock: a second router on the
// port, or none free of the records, is refused with a warning (the stored record stays, the
// port is left alone); the port is installed (serial, or the virtual COM port of the IP row), a
// record is bound, or the switcher's own kept with its task and link monitor, then the port task
// runs. FALSE when the port cannot be had.
template <typename PORT>
BOOL gvsw_setup(const GVSW_RECORDS<PORT> &r, WORD row, LPORT logical_port, DWORD address1,
                DWORD address2, WORD ip_port1, WORD ip_port2, const char *format,
                DEVIDX device_index, BOOL first_device) {
    MEMIDX router = static_cast<MEMIDX>(device_index);
    if (!first_device) {
        report_error(ERR_WARNING, r.multiple);
        return TRUE;
    }
    if (logical_port >= r.lports) {
        report_error(ERR_SOFTWARE, "");
        return FALSE;
    }
    lockw_logical_port(row, logical_port);
    PORT *p = gvsw_record_at(r, logical_port);
    if (p && p->router_index != router) {
        unlockw_logical_port(row, logical_port);
        report_error(ERR_WARNING, r.multiple);
        return TRUE;
    }
    if (!p && *r.top == 0) {
        // Refused, not deleted: the stored record stays and the port is left alone.
        unlockw_logical_port(row, logical_port);
        reader_refusal_report_here(r.tag, "no port record free", router);
        return TRUE;
    }
    BOOL installed = row == r.serial_row
                         ? AsyncInstallExWaiting(logical_port, PS_STD, format, nullptr)
                         : AsyncInstallVirtual(logical_port, address1, address2, ip_port1, ip_port2,
                                               TRUE, FALSE, nullptr);
    if (!installed) {
        unlockw_logical_port(row, logical_port);
        return FALSE;
    }
    if (!p) {
        EnterCriticalSection(r.cs_freelist);
        WORD record = r.freelist[--*r.top];
        LeaveCriticalSection(r.cs_freelist);
        p = &r.ports[record];
        __atomic_store_n(&r.lookup[logical_port], record, __ATOMIC_RELEASE);
        if (debug_channel_now() == logical_port)
            dbg_printf("\n%s lport %d = portidx %d ", r.tag, logical_port, record);
    }
    if (p->router_index == router) {
        // A set-up again of the same switcher keeps its task and link monitor.
        r.release(p);
    } else {
        r.clear(p);
        p->logical_port = logical_port;
        p->router_index = router;
    }
    r.bind(p, row, logical_port, router);
    gvsw_task_start(p, r.task, r.stack, logical_port, r.no_task);
    AsyncEnableInterrupt(logical_port, ASYNC_ENABLE_RX | ASYNC_ENABLE_TX, ASYNC_ENABLE_RX);
    dbg_page_type_enable(r.page);
    unlockw_logical_port(row, logical_port);
    return TRUE;
}

// Removes the switcher from the logical port under the port's write lock: the port task ends
// (outside the lock), the link monitor, the record and the port are given back, so that a
// later set-up of the port never starts a second task on it. A router refused on the port (a
// second one) owns nothing and is a quiet TRUE; a port beyond r.lports is a fault.
template <typename PORT>
BOOL gvsw_remove(const GVSW_RECORDS<PORT> &r, WORD row, LPORT logical_port, DEVIDX device_index) {
    if (logical_port >= r.lports) {
        report_error(ERR_SOFTWARE, "");
        return FALSE;
    }
    lockw_logical_port(row, logical_port);
    PORT *p = gvsw_record_at(r, logical_port);
    if (!p) {
        if (r.missing_fails)
            dbg_printf("\nAttempt to remove null %s port %d-%d ", r.tag, logical_port,
                       static_cast<int>(device_index));
        unlockw_logical_port(row, logical_port);
        return r.missing_fails ? FALSE : TRUE;
    }
    if (p->router_index != static_cast<MEMIDX>(device_index)) {
        unlockw_logical_port(row, logical_port);
        return TRUE;
    }
    serial_reader_task_stop(row, logical_port, &p->task_no, &p->run, nullptr);
    gvsw_record_free(p, static_cast<WORD>(p - r.ports), r.freelist, r.count, r.top, r.cs_freelist);
    AsyncUninstall(logical_port);
    r.clear(p);
    if (r.removed)
        r.removed(p);
    __atomic_store_n(&r.lookup[logical_port], r.count, __ATOMIC_RELEASE);
    unlockw_logical_port(row, logical_port);
    dbg_printf("\n%s port %d removed ", r.tag, logical_port);
    return TRUE;
}

// The line format of a serial set-up on the logical port: the port's own configured one (then
// kept in the port's "_READVAR_COMM<n>_FORMAT" variable), else format, else default_line. A port
// not below lports has none of its own.
inline const char *gvsw_serial_line(LPORT logical_port, WORD lports, const char *format,
                                    const char *default_line) {
    if (const char *line =
            logical_port < lports ? reader_own_line(logical_port, reader_line_feedback) : nullptr)
        return line;
    return format && format[0] ? format : default_line;
}

// Sets up the switcher of the IP row on a virtual COM port named after its router; FALSE when
// the router has no name or no virtual port is free.
template <typename PORT>
BOOL gvsw_virtual_setup(const GVSW_RECORDS<PORT> &r, WORD row, DWORD address1, DWORD address2,
                        WORD ip_port1, WORD ip_port2, const char *format, DEVIDX device_index,
                        BOOL first_device) {
    char name[21] = "";
    if (!get_router_name(name, sizeof name, static_cast<MEMIDX>(device_index)))
        return FALSE;
    LPORT logical_port = AsyncAssignVirtual(name);
    if (logical_port >= r.lports)
        return FALSE;
    return gvsw_setup(r, row, logical_port, address1, address2, ip_port1, ip_port2, format,
                      device_index, first_device);
}

// Removes the switcher of the IP row from the virtual port its set-up gave it, and gives the
// virtual port back. A router without one is treated as a removal on a port without a record.
template <typename PORT>
BOOL gvsw_virtual_remove(const GVSW_RECORDS<PORT> &r, WORD row, DEVIDX device_index) {
    LPORT logical_port = gvsw_virtual_port(r, row, static_cast<MEMIDX>(device_index));
    if (logical_port >= r.lports) {
        if (r.missing_fails)
            dbg_printf("\nAttempt to remove null %s port %d-%d ", r.tag, logical_port,
                       static_cast<int>(device_index));
        return r.missing_fails ? FALSE : TRUE;
    }
    BOOL removed = gvsw_remove(r, row, logical_port, device_index);
    AsyncDeassignVirtual(logical_port);
    return removed;
}

// A port task's batch of changes: the tally task's posts held while it applies them, and the
// tally task's pass for them run on the calling thread when it ends, where nothing stands in the
// way (tally_post_hold with execute_here). Made only where the thread holds no lock.
struct gvsw_batch {
    gvsw_batch();
    ~gvsw_batch();
    gvsw_batch(const gvsw_batch &) = delete;
    gvsw_batch &operator=(const gvsw_batch &) = delete;
};

// What a switcher reader's port task does with what it receives.
template <typename PORT> struct GVSW_RECEIVER {
    WORD slice_ms;   // each wait for bytes; the run flag is looked at this often
    WORD silence_ms; // silence this long goes to silence
    // A receive's bytes; TRUE when the last byte ended a frame.
    BOOL (*chunk)(PORT *p, const BYTE *bytes, WORD length);
    // A silence: the receive's result, and whether the last chunk left a frame cut short (a
    // silence then means a lost burst).
    void (*silence)(PORT *p, COMERR result, BOOL pending);
    void (*received)(const PORT *p);        // null, or counts a receive that brought bytes
    void (*pass)(PORT *p, int32_t elapsed); // null, or the end of each pass, ms since the last
};

// The port task's loop while the record's run flag is set, then the task's end. Every byte
// received is processed, a full buffer too: bytes dropped inside a table would be stored into
// it and give a table made of two frames. A port not installed yet is waited for.
template <typename PORT, size_t SIZE>
[[noreturn]] void gvsw_port_task_run(PORT *p, BYTE (&buffer)[SIZE], const GVSW_RECEIVER<PORT> &r) {
    BOOL pending = FALSE;
    WORD silent_ms = 0;
    DWORD last_tick = read_timer_tick();
    while (__atomic_load_n(&p->run, __ATOMIC_ACQUIRE)) {
        WORD length = static_cast<WORD>(SIZE);
        COMERR result = AsyncReceiveBuffer(p->logical_port, buffer, &length, r.slice_ms, nullptr);
        if (!__atomic_load_n(&p->run, __ATOMIC_ACQUIRE))
            break;
        if (length > 0) {
            silent_ms = 0;
            if (r.received)
                r.received(p);
            // A receive's bytes are one batch: the tally task's pass for the changes of the
            // tables they complete runs here at its end (the task holds no lock here).
            gvsw_batch batch;
            pending = !r.chunk(p, buffer, length);
        } else if (result & COMERR_NOTINSTALLED) {
            Sleep(r.slice_ms);
        } else {
            silent_ms = static_cast<WORD>(silent_ms + r.slice_ms);
            if (silent_ms >= r.silence_ms) {
                r.silence(p, result, pending);
                pending = FALSE;
                silent_ms = 0;
            }
        }
        if (r.pass) {
            DWORD now = read_timer_tick();
            r.pass(p, static_cast<int32_t>(now - last_tick));
            last_tick = now;
        }
        if (exec_task_return(__atomic_load_n(&p->task_no, __ATOMIC_ACQUIRE)))
            break;
    }
    TASKHDL task = __atomic_load_n(&p->task_no, __ATOMIC_ACQUIRE);
    // The remover waits for this; nothing of the record is touched afterwards.
    __atomic_store_n(&p->task_no, NULL_TASK, __ATOMIC_RELEASE);
    exec_task_terminate(task);
}
