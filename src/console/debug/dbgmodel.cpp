// Debug pages of the live model: status devices, routers, router outputs and inputs, signals,
// clocks, the memory page (read through process_vm_readv, so an address that cannot be read
// shows "??" and never stops the program), the signal list for the debug log and the name
// dumps of router outputs, inputs and status devices.
#include "console/debug/dbgmodel.h"

#include <sys/uio.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "comm/devmodel.h"
#include "comm/ports.h"
#include "console/debug/dbgport.h"
#include "exec/report.h"
#include "log/debugfile.h"
#include "log/logger.h"
#include "log/screen.h"
#include "memory/array.h"
#include "memory/pgmmem.h"
#include "memory/sdvalloc.h"
#include "memory/sdvlock.h"
#include "queue/queuevalue.h"
#include "router/names.h"
#include "router/reference.h"
#include "router/roc.h"
#include "router/router.h"
#include "router/xpt.h"
#include "statdev/clock.h"
#include "statdev/names.h"
#include "statdev/sdvqueue.h"
#include "statdev/statdev.h"
#include "tally/signal.h"
#include "tally/tarea.h"
#include "var/named.h"
#include "writers/displays/avenue.h"

namespace {

constexpr int FIRST_ROW = 3;
constexpr int ROWS_A_PAGE = 20;
constexpr WORD NONE16 = 0xFFFF;
// The clocks' shared user of the status-device queues.
constexpr WORD CLOCK_QUEUE_USER = MAX_SDV_QUEUE;

// A line composed piece by piece into a bounded buffer; pieces past its end are cut, since
// a page line ends at the screen's edge anyway.
struct line_text {
    char text[256];
    size_t used = 0;
    line_text() { text[0] = 0; }
    void add(const char *format, ...) ZEB_PRINTF(2, 3);
    void clear() {
        used = 0;
        text[0] = 0;
    }
};
void line_text::add(const char *format, ...) {
    if (used >= sizeof text - 1)
        return;
    va_list args;
    va_start(args, format);
    int n = vsnprintf(text + used, sizeof text - used, format, args);
    va_end(args);
    if (n > 0)
        used += static_cast<size_t>(n) < sizeof text - used ? static_cast<size_t>(n)
                                                            : sizeof text - used - 1;
}

// The 256-character rest of a long text from offset, blank-filled (nothing past its end).
void add_text_from(line_text &line, const char *text, WORD offset) {
    size_t len = strnlen(text, STATDEV_TEXT_SIZE);
    if (offset < len)
        line.add("%-256s", text + offset);
}

WORD page_mode() {
    EnterCriticalSection(&cs_page_change);
    WORD m = display_mode;
    LeaveCriticalSection(&cs_page_change);
    return m;
}
void page_mode_reset(bool offset_too) {
    EnterCriticalSection(&cs_page_change);
    display_mode = 0;
    if (offset_too)
        display_offset = 0;
    LeaveCriticalSection(&cs_page_change);
}

} // namespace

bool pool_made(MEMHDL pool) {
    return array_made(pool);
}

bool statdev_store_ready() {
    return sdvalloc_port_id_type_hdl != NULL_OBTHDL;
}

namespace {

template <class Pass> int model_page_loop(Pass pass) {
    for (;;) {
        dbg_pass s = dbg_pass_begin();
        if (!pass(s))
            return 0;
        if (dbg_pass_end())
            return 0;
    }
}

} // namespace

// ---- Routers ----

BOOL dump_routers_pass(WORD page, WORD mode) {
    for (DWORD k = DWORD{page} * ROWS_A_PAGE; k < (DWORD{page} + 1) * ROWS_A_PAGE && k < NONE16;
         k++) {
        WORD r = static_cast<WORD>(k);
        line_text line;
        if (pool_made(atp_router)) {
            debug_page_read_gate();
            router_lock lock;
            const ROUTER *router = router_record(r);
            if (router) {
                char name[21] = "", address[19] = "";
                const char *n = get_router_name(name, sizeof name, r) ? name : "Not found";
                const char *a =
                    get_router_address(address, sizeof address, r) ? address : "Not found";
                line.add("%d: ", r);
                if (mode == 1)
                    line.add("%-16s:%-18s rlmsgcnt=%d HostNode=%d Qloc=%x,%x,%x,%x", n, a,
                             static_cast<int>(router->gblnet_zrrl_cnt),
                             router->gblnet_host_node_index, router->gblnet_qloc[0],
                             router->gblnet_qloc[1], router->gblnet_qloc[2],
                             router->gblnet_qloc[3]);
                else if (mode == 2)
                    line.add("%-16s:%-18s info=%x,%x,%x,%x", n, a, router->info[0], router->info[1],
                             router->info[2], router->info[3]);
                else
                    line.add("%s:%s model %02d port %02d flg=%04x tkevt=%d ", n, a, router->model,
                             router->port, static_cast<unsigned>(router->flags),
                             router->roc_take_event);
            }
        }
        scr_clear_line(FIRST_ROW + r % ROWS_A_PAGE, 1);
        scr_puts(FIRST_ROW + r % ROWS_A_PAGE, 1, line.text);
        dbg_item_step();
        if (dbg_page_type_changed())
            return FALSE;
    }
    return TRUE;
}

int dump_routers(int) {
    return model_page_loop(
        [](const dbg_pass &s) { return dump_routers_pass(s.page, page_mode()); });
}

// ---- Router outputs ----

namespace {

// The part of an output line that the control record gives (modes 1, 2, 4 and 5).
void add_control(line_text &line, MEMIDX output, const ROUTER_OUTPUT &o, WORD mode,
                 WORD text_offset) {
    MEMIDX v = o.vrouter_info;
    if (v == NULL_MEMIDX) {
        line.add("(Not an output control) ");
        return;
    }
    router_control_queue_lock();
    const VROUTER_INFO *c = vrouter_info_record(v);
    if (!c) {
        router_control_queue_unlock();
        line.add("(Not an output control) ");
        return;
    }
    switch (mode) {
    case 1:
        line.add("vridx=%d text=", v);
        add_text_from(line, c->text, text_offset);
        break;
    case 2:
        line.add("vridx=%d oldtext=", v);
        add_text_from(line, c->old_text, text_offset);
        break;
    case 4: {
        int first = c->inputs ? c->inputs[0] : c->input_index;
        line.add("vridx=%d vrs=%d tmr=%d vinp=%d chg=%d tkevt=%d ", v, static_cast<int>(c->state),
                 static_cast<int>(o.timer), first, c->change, c->roc_take_event);
        break;
    }
    case 5:
        line.add("ii=%d ii2=%d tmr=%d evc=%d <%s> <%s> Eval:%02x %02x %02x %02x", c->input_index,
                 c->input_index2, static_cast<int>(o.timer), c->eval_count, c->text, c->old_text,
                 c->event[0], c->event[1], c->event[2], c->event[3]);
        break;
    default:
        break;
    }
    router_control_queue_unlock();
    (void)output;
}

} // namespace

BOOL dump_router_outp_pass(dbg_rows &rows, WORD page, WORD mode, WORD offset, WORD text_offset) {
    for (DWORD k = DWORD{page} * ROWS_A_PAGE; k < (DWORD{page} + 1) * ROWS_A_PAGE && k < NONE16;
         k++) {
        WORD o = static_cast<WORD>(k);
        debug_page_read_gate();
        line_text line;
        char router_name[ROUTER_NAME_SIZE] = "";
        char short_name[IO_NAME_SIZE] = "", long_name[IO_NAME_SIZE] = "";
        bool have_router_name = false;
        bool status = false;
        if (pool_made(atp_router_output)) {
            router_lock lock;
            const ROUTER_OUTPUT *rec = router_output_record(o);
            if (rec) {
                ROUTER_OUTPUT out = *rec;
                if (out.router == NULL_MEMIDX) {
                    line.add("NULL router output %d ", o);
                } else {
                    have_router_name =
                        get_router_name(router_name, sizeof router_name, out.router) != 0;
                    get_router_output_name(out.router, short_name, sizeof short_name, NT_PRIMARY,
                                           o);
                    get_router_output_name(out.router, long_name, sizeof long_name, NT_SECONDARY,
                                           o);
                    line.add("%03d: %s ", o, have_router_name ? router_name : "<ROUTER?>");
                    bool controlled = out.vrouter_info != NULL_MEMIDX;
                    if (!(mode == 2 && controlled))
                        line.add("PRI:%s ", short_name[0] ? short_name : "<?>");
                    line.add("SEC:%s ", long_name[0] ? long_name : "<?>");
                    switch (mode) {
                    case 0:
                        status = true;
                        break;
                    case 1:
                    case 2:
                    case 4:
                    case 5:
                        add_control(line, o, out, mode, text_offset);
                        break;
                    case 3:
                        line.add("styl=%d,%d ", static_cast<int>(out.styleA),
                                 static_cast<int>(out.styleB));
                        line.add("LON:<%s> SHO:<%s> ", out.long_name, out.short_name);
                        line.add(" zebupd=%02x%02x%02x%02x%02x%02x%02x", out.zebnet_update[0],
                                 out.zebnet_update[1], out.zebnet_update[2], out.zebnet_update[3],
                                 out.zebnet_update[4], out.zebnet_update[5], out.zebnet_update[6]);
                        break;
                    case 6:
                        line.add("flg=%08x info=%x,%x,%x,%x,%x,%x,%x,%x",
                                 static_cast<unsigned>(out.flags), out.info[0], out.info[1],
                                 out.info[2], out.info[3], out.info[4], out.info[5], out.info[6],
                                 out.info[7]);
                        break;
                    case 7: {
                        const BYTE *b = out.gblnet_info.subscribed_node_list_bitmap;
                        line.add("hostnode=%d ", out.gblnet_info.host_node_index);
                        line.add("nodebits=%02x,%02x,%02x,%02x,%02x,%02x,%02x,%02x", b[0], b[1],
                                 b[2], b[3], b[4], b[5], b[6], b[7]);
                        break;
                    }
                    case 8:
                        line.add("Qloc=%04x,%04x,%04x,%04x", out.gblnet_info.qloc[0],
                                 out.gblnet_info.qloc[1], out.gblnet_info.qloc[2],
                                 out.gblnet_info.qloc[3]);
                        break;
                    case 9:
                        line.add("RO:pri=%d,upd=%d DN:pri=%d,upd=%d OC:pri=%d,upd=%d ",
                                 out.gblnet_cfginfo[0].priority,
                                 static_cast<int>(out.gblnet_cfginfo[0].update_marker),
                                 out.gblnet_cfginfo[1].priority,
                                 static_cast<int>(out.gblnet_cfginfo[1].update_marker),
                                 out.gblnet_cfginfo[2].priority,
                                 static_cast<int>(out.gblnet_cfginfo[2].update_marker));
                        break;
                    default:
                        break;
                    }
                }
            }
        }
        if (status) {
            // The selected inputs are asked for outside the model's lock: the status query
            // takes its own locks.
            const char *name = short_name[0] ? short_name : long_name;
            if (have_router_name && name[0]) {
                char resource[ROUTER_NAME_SIZE + IO_NAME_SIZE + 2];
                snprintf(resource, sizeof resource, "%s::%s", router_name, name);
                char list[256] = "";
                get_router_status2(resource, list, sizeof list, ",");
                if (list[0])
                    line.add("%s", offset < strlen(list) ? list + offset : "");
                else
                    line.add("<status ?>");
            } else {
                line.add("<rn%d:ro%d,%d>", have_router_name ? 1 : 0, short_name[0] ? 1 : 0,
                         long_name[0] ? 1 : 0);
            }
        }
        rows.put(FIRST_ROW + o % ROWS_A_PAGE, line.text);
        dbg_item_step();
        if (dbg_page_type_changed())
            return FALSE;
    }
    return TRUE;
}

int dump_router_outp(int) {
    page_mode_reset(true);
    dbg_rows rows;
    rows.reset(80);
    return model_page_loop([&rows](const dbg_pass &s) {
        return dump_router_outp_pass(rows, s.page, page_mode(), display_offset,
                                     display_text_offset);
    });
}

// ---- Router inputs ----

BOOL dump_router_inp_pass(WORD page, WORD mode) {
    for (DWORD k = DWORD{page} * ROWS_A_PAGE; k < (DWORD{page} + 1) * ROWS_A_PAGE && k < NONE16;
         k++) {
        WORD i = static_cast<WORD>(k);
        debug_page_read_gate();
        line_text line;
        MEMIDX source = NULL_MEMIDX;
        bool drawn = false;
        if (pool_made(atp_router_input)) {
            router_lock lock;
            const ROUTER_INPUT *rec = router_input_record(i);
            if (rec && rec->router != NULL_MEMIDX) {
                ROUTER_INPUT in = *rec;
                drawn = true;
                char router_name[ROUTER_NAME_SIZE] = "";
                bool named = get_router_name(router_name, sizeof router_name, in.router) != 0;
                char primary[IO_NAME_SIZE] = "", secondary[IO_NAME_SIZE] = "";
                get_router_input_name(in.router, primary, sizeof primary, NT_PRIMARY, i);
                get_router_input_name(in.router, secondary, sizeof secondary, NT_SECONDARY, i);
                line.add("%03d: %s ", i, named ? router_name : "<ROUTER?>");
                line.add("PRI:%s ", primary[0] ? primary : "<?>");
                line.add("SEC:%s ", secondary[0] ? secondary : "<?>");
                switch (mode) {
                case 0:
                    line.add("LON:<%s> SHO:<%s> ", in.long_name, in.short_name);
                    source = in.source;
                    break;
                case 1:
                    line.add("style=%d,%d pri=%d npri=%d,%d ", static_cast<int>(in.styleA),
                             static_cast<int>(in.styleB), in.priority, in.name_priority[0],
                             in.name_priority[1]);
                    break;
                case 2:
                    line.add("info=%x,%x,%x,%x,%x,%x,%x,%x flgs=%08lx", in.info[0], in.info[1],
                             in.info[2], in.info[3], in.info[4], in.info[5], in.info[6], in.info[7],
                             static_cast<unsigned long>(in.flags));
                    break;
                case 3:
                    line.add("RI:pri=%d,upd=%d SN:pri=%d,upd=%d", in.gblnet_cfginfo[0].priority,
                             static_cast<int>(in.gblnet_cfginfo[0].update_marker),
                             in.gblnet_cfginfo[1].priority,
                             static_cast<int>(in.gblnet_cfginfo[1].update_marker));
                    break;
                default:
                    break;
                }
            }
        }
        if (!drawn)
            continue;
        if (mode == 0) {
            if (source == NULL_MEMIDX) {
                line.add("NO SIGNAL ");
            } else {
                char name[SIGNAL_NAME_SIZE] = "";
                line.add("signal %s ",
                         get_signal_name(name, sizeof name, source) ? name : "<SIGNAL?>");
            }
        } else if (mode >= 4 && mode - 4 < NUM_TALLY_AREA) {
            char local[IO_NAME_SIZE] = "";
            rlocal_get(0, static_cast<WORD>(mode - 4), i, local, sizeof local);
            line.add("TA=%d %s", mode - 3, local);
        }
        line.add("%-80s", "");
        scr_puts(FIRST_ROW + i % ROWS_A_PAGE, 1, line.text);
        dbg_item_step();
        if (dbg_page_type_changed())
            return FALSE;
    }
    return TRUE;
}

int dump_router_inp(int) {
    page_mode_reset(true);
    return model_page_loop(
        [](const dbg_pass &s) { return dump_router_inp_pass(s.page, page_mode()); });
}

// ---- Signals ----

namespace {

// The lines of one signal: its own, its source and its references.
struct signal_lines {
    char line[24][256];
    int count = 0;
    line_text current;
    void flush() {
        if (count < 24)
            snprintf(line[count++], sizeof line[0], "%s", current.text);
        current.clear();
    }
};

void add_io_name(line_text &line, const char *prefix, MEMIDX router, MEMIDX index, bool output,
                 const char *unknown, const char *no_router_name) {
    char short_name[IO_NAME_SIZE] = "", long_name[IO_NAME_SIZE] = "";
    if (output) {
        get_router_output_name(router, short_name, sizeof short_name, NT_PRIMARY, index);
        get_router_output_name(router, long_name, sizeof long_name, NT_SECONDARY, index);
    } else {
        get_router_input_name(router, short_name, sizeof short_name, NT_PRIMARY, index);
        get_router_input_name(router, long_name, sizeof long_name, NT_SECONDARY, index);
    }
    char router_name[ROUTER_NAME_SIZE] = "";
    if (!get_router_name(router_name, sizeof router_name, router)) {
        line.add("%s%s", prefix, no_router_name);
        return;
    }
    line.add("%s%s::", prefix, router_name);
    if (short_name[0])
        line.add("PRI %-8s", short_name);
    else if (long_name[0])
        line.add("SEC %-8s", long_name);
    else
        line.add("%s", unknown);
}

// Composes the lines of a signal under the model's lock: the first line, then one per
// source and reference line. FALSE when the signal is not in use.
bool signal_compose(MEMIDX index, int running, signal_lines &out) {
    router_lock lock;
    const SIGNAL *s = signal_record(index);
    if (!s)
        return false;
    char name[SIGNAL_NAME_SIZE] = "";
    get_signal_name(name, sizeof name, index);
    out.current.add("%03d: %03d: ", running, index);
    out.current.add("%s type %d remote %d ", name, static_cast<int>(s->type),
                    static_cast<int>(s->flags & 1));
    if (s->router == NULL_MEMIDX) {
        out.current.add("No src ");
    } else {
        out.flush();
        const ROUTER_OUTPUT *o = router_output_record(s->output);
        char router_name[ROUTER_NAME_SIZE] = "";
        if (!get_router_name(router_name, sizeof router_name, s->router))
            out.current.add("   output src router? ");
        else if (!o)
            out.current.add("   output %s::src router out?", router_name);
        else
            add_io_name(out.current, "   output ", s->router, s->output, true, "src router out?",
                        "src router? ");
    }
    out.flush();
    bool any = false;
    reference_list_walk(s->reference, [&](const REFERENCE &ref) {
        any = true;
        if (ref.type == REF_ROUTER_INPUT) {
            const ROUTER_INPUT *in = router_input_record(ref.index);
            if (!in || in->router == NULL_MEMIDX)
                out.current.add("   input  NULL ref");
            else
                add_io_name(out.current, "   input  ", in->router, ref.index, false, "router inp?",
                            "router?");
        } else if (ref.type == REF_ONAIR) {
            out.current.add("   Onair bit %d", s->onair);
        } else {
            out.current.add("   Ref type %d?", static_cast<int>(ref.type));
        }
        out.flush();
        return true;
    });
    if (!any) {
        out.current.add("   No sig references");
        out.flush();
    }
    return true;
}

} // namespace

BOOL dump_signal_array_pass(signal_page &state, WORD page) {
    int line = 2;
    int running = 0;
    int drawn = 0;
    for (WORD index = 0; next_used<router_lock>(atp_signal, &index); index++) {
        if (running / state.per_page < page) {
            running++;
            continue;
        }
        if (running / state.per_page > page)
            break;
        debug_page_read_gate();
        signal_lines lines;
        if (!signal_compose(index, running + 1, lines))
            continue;
        running++;
        drawn++;
        for (int k = 0; k < lines.count; k++) {
            line++;
            if (line <= 24) {
                char padded[81];
                snprintf(padded, sizeof padded, "%-79.79s", lines.line[k]);
                scr_puts(line, 1, padded);
            }
            // After each reference line (the lines after the first two, or the second when
            // the signal has no source).
            if (k >= 1 && line > 18)
                state.per_page = drawn;
        }
        dbg_item_step();
        if (dbg_page_type_changed())
            return FALSE;
    }
    for (int row = line + 1; row <= state.last_line && row <= 24; row++)
        scr_clear_line(row, 1);
    state.last_line = line;
    return TRUE;
}

int dump_signal_array(int) {
    signal_page state;
    return model_page_loop(
        [&state](const dbg_pass &s) { return dump_signal_array_pass(state, s.page); });
}

void dump_signal_array2() {
    int running = 0;
    for (WORD index = 0; next_used<router_lock>(atp_signal, &index); index++) {
        debug_page_read_gate();
        signal_lines lines;
        if (!signal_compose(index, running + 1, lines))
            continue;
        running++;
        for (int k = 0; k < lines.count; k++)
            dbg_printf("\n%s", lines.line[k]);
        Sleep(0);
    }
}

// ---- Status devices ----

namespace {
void status_device_line(line_text &line, SDVIDX index, WORD mode, WORD text_offset) {
    char address[STATDEV_ADDR_SIZE] = "", name[STATDEV_NAME_SIZE] = "";
    bool named = statdev_get_address(address, sizeof address, index) &&
                 statdev_get_name(name, sizeof name, index);
    char text_value[101] = "";
    if (named && mode == 4) {
        HASH_HDL handle = NULL_HASH_HDL;
        {
            statdev_lockr device(index);
            if (device)
                handle = device->variable_handle;
        }
        if (handle != NULL_HASH_HDL)
            get_variable(handle, VARTYPE_STATIC, "__TEXT", text_value, sizeof text_value);
    }
    debug_page_read_gate();
    statdev_lockr device(index);
    if (!device || !named) {
        line.add("DELETED ? ");
        return;
    }
    WORD number = static_cast<WORD>(index & 0xFFF);
    line.add("%03d:%10s:%-10s ", number, address, name);
    switch (mode) {
    case 0:
        add_text_from(line, device->text[0], text_offset);
        break;
    case 1:
        add_text_from(line, device->text[1], text_offset);
        break;
    case 2:
        line.add("idx %08x id %03d ref %03d flg 0x%02x ", static_cast<unsigned>(index), device->id,
                 device->refresh_count, device->flags);
        break;
    case 3:
        line.add("ipa %08x ipp %d", static_cast<unsigned>(device->ipaddress), device->ipport);
        break;
    case 4:
        line.add("port %02d clckt %x", device->physical_port,
                 static_cast<unsigned>(device->clocktimer_reference));
        line.add(" text:%-10s ", text_value);
        break;
    case 5: {
        const WORD *w = device->device_info.w;
        line.add("info 0x%02x 0x%02x 0x%02x 0x%02x 0x%02x 0x%02x 0x%02x 0x%02x ", w[0], w[1], w[2],
                 w[3], w[4], w[5], w[6], w[7]);
        break;
    }
    case 6:
        line.add("partEval:%02x fullEval:%02x ", device->event[0], device->event[1]);
        break;
    default:
        break;
    }
}
} // namespace

BOOL dump_status_devices_pass(WORD page, WORD port_number, WORD mode, WORD text_offset) {
    if (!statdev_store_ready())
        return TRUE;
    SDVIDX index = 0;
    OBJIDX handle = NULL_OBJIDX;
    bool found = false;
    for (BOOL first = TRUE; sdvalloc_port_scan(&index, &handle, first); first = FALSE) {
        if ((index >> 16 & 0x7FF) != port_number)
            continue;
        char port_name[SDVALLOC_PORT_NAME_SIZE] = "";
        sdvalloc_port_name(handle, port_name, sizeof port_name);
        char head[32];
        snprintf(head, sizeof head, "%02x,%-8.8s", port_number, port_name);
        scr_puts(1, 41, head);
        found = true;
        break;
    }
    if (!found)
        return TRUE;
    sdvalloc_device_set(&index, 0);
    for (BOOL first = TRUE; sdvalloc_device_scan(&index, first); first = FALSE) {
        WORD number = static_cast<WORD>(index & 0xFFF);
        if (number / ROWS_A_PAGE != page)
            continue;
        line_text line;
        status_device_line(line, index, mode, text_offset);
        line.add("%-80s", "");
        scr_puts(FIRST_ROW + number % ROWS_A_PAGE, 1, line.text);
        dbg_item_step();
        if (dbg_page_type_changed())
            return FALSE;
    }
    return TRUE;
}

int dump_status_devices(int) {
    EnterCriticalSection(&cs_page_change);
    display_text_offset = 0;
    LeaveCriticalSection(&cs_page_change);
    WORD last_mode = NONE16;
    return model_page_loop([&last_mode](const dbg_pass &s) {
        EnterCriticalSection(&cs_page_change);
        WORD mode = status_device_text_display;
        WORD port = display_sub_index;
        LeaveCriticalSection(&cs_page_change);
        if (mode != last_mode && !s.init)
            new_screen(s.type);
        last_mode = mode;
        // No store yet, or a port that does not exist: wait for the sub-index to change or
        // the page to go.
        SDVIDX probe = 0;
        sdvalloc_index_create(&probe, port, 0);
        if (!statdev_store_ready() || !sdvalloc_valid_port(probe)) {
            Sleep(250);
            return dbg_page_type_changed() ? FALSE : TRUE;
        }
        return dump_status_devices_pass(s.page, port, mode, display_text_offset);
    });
}

BOOL dump_status_device_port(WORD model, LPORT lport, WORD page, WORD mode, WORD text_offset) {
    COMCTRL *cptr = get_logical_port_info(model, lport);
    if (!cptr)
        return TRUE;
    char head[32];
    const char *name = comm_short_device_name(model);
    snprintf(head, sizeof head, "%02d,%-8.8s", lport, name ? name : "");
    scr_puts(1, 41, head);
    uint64_t entry = 0;
    for (WORD at = cptr->device_list.start; at != NONE16;) {
        WORD next = queueDD_forward(&entry, at);
        if (next == at)
            break;
        at = next;
        SDVIDX index = static_cast<SDVIDX>(entry & 0xFFFFFFFF);
        WORD number = static_cast<WORD>(index & 0xFFF);
        if (number / ROWS_A_PAGE != page)
            continue;
        line_text line;
        status_device_line(line, index, mode, text_offset);
        line.add("%-80s", "");
        scr_puts(FIRST_ROW + number % ROWS_A_PAGE, 1, line.text);
        dbg_item_step();
        if (dbg_page_type_changed())
            return FALSE;
    }
    return TRUE;
}

BOOL old_dump_status_devices_pass(WORD page, WORD mode, WORD text_offset) {
    if (!statdev_store_ready())
        return TRUE;
    // The Avenue lines, each under its read lock while the walk holds the driver's port list.
    WORD lport = NONE16, current = NONE16, next = NONE16;
    BOOL more = TRUE;
    BOOL drawn = TRUE;
    while (more && avenue_port_lock(&lport, &current, &next)) {
        if (drawn)
            drawn = dump_status_device_port(RM_AVNUHDLR, lport, page, mode, text_offset);
        more = avenue_port_unlock(lport, &current, &next);
    }
    return drawn;
}

int old_dump_status_devices(int) {
    return model_page_loop([](const dbg_pass &s) {
        EnterCriticalSection(&cs_page_change);
        WORD mode = status_device_text_display;
        WORD offset = display_text_offset;
        LeaveCriticalSection(&cs_page_change);
        return old_dump_status_devices_pass(s.page, mode, offset);
    });
}

// ---- Clocks ----

namespace {
// The status devices of one clock on one display port, copied under the clock lock.
int clock_devices(WORD clock, WORD port, SDVIDX *devices, int capacity) {
    int n = 0;
    clock_pool_lock lock;
    const KOQ_CLOCK *c = lock.clock(clock);
    if (!c)
        return 0;
    queueSDV_lockw(CLOCK_QUEUE_USER);
    MEMIDX element = c->statdev_list[port].start;
    for (int steps = 0; element != NONE16 && n < capacity && steps < 4096; steps++) {
        SDVIDX device = 0;
        MEMIDX next = queueSDV_forward(CLOCK_QUEUE_USER, &device, element);
        if (next == element) {
            queueSDV_unlockw(CLOCK_QUEUE_USER);
            report_error(ERR_FATAL, "");
            return n;
        }
        devices[n++] = device;
        element = next;
    }
    queueSDV_unlockw(CLOCK_QUEUE_USER);
    return n;
}

void clock_device_line(line_text &line, SDVIDX index, WORD clock, WORD port, WORD mode,
                       bool *named) {
    char name[STATDEV_NAME_SIZE] = "";
    *named = statdev_get_name(name, sizeof name, index) != 0;
    if (!*named)
        return;
    statdev_lockr device(index);
    if (!device) {
        *named = false;
        return;
    }
    const CLOCK_CTRL &k = device->clk;
    switch (mode) {
    case 0: {
        BYTE a[8];
        memcpy(a, &k.assignment, sizeof a);
        line.add("%-10s port %d statdev %d var %d %02x %02x %02x %02x %02x %02x %02x %02x ", name,
                 port, static_cast<int>(index), clock < MAX_CLOCK ? k.variable[clock] : 0, a[0],
                 a[1], a[2], a[3], a[4], a[5], a[6], a[7]);
        break;
    }
    case 1:
        line.add("%s: #clock types %d", name, k.local_clock_count);
        for (int i = 0; i < k.local_clock_count && i < MAX_CLOCK_VARIABLE; i++) {
            line.add(" var%d:", k.variable_list[i]);
            int count = k.sp_list[i].count < SPDIGIT_MAX ? k.sp_list[i].count : SPDIGIT_MAX;
            for (int j = 0; j < count; j++)
                line.add("%d%c", k.char_list[i][j], j + 1 < count ? ',' : ' ');
        }
        break;
    case 2:
        line.add("%-10s old (%d): %02d %02d %02d %02d new (%d): %02d %02d %02d %02d ", name,
                 k.clock_old.count, k.clock_old.list[0], k.clock_old.list[1], k.clock_old.list[2],
                 k.clock_old.list[3], k.clock_new.count, k.clock_new.list[0], k.clock_new.list[1],
                 k.clock_new.list[2], k.clock_new.list[3]);
        break;
    default:
        break;
    }
}
} // namespace

BOOL dump_clocks_pass(clock_page &state, WORD page, WORD mode) {
    int line = 2;
    int running = 0;
    int drawn = 0;
    for (WORD clock = 0; next_used<clock_pool_lock>(atp_clock, &clock); clock++) {
        if (running / state.per_page < page) {
            running++;
            continue;
        }
        if (running / state.per_page > page)
            break;
        debug_page_read_gate();
        running++;
        drawn++;
        line_text head;
        {
            char name[40] = "";
            clock_pool_lock lock;
            const KOQ_CLOCK *c = lock.clock(clock);
            if (c && get_clock_name(name, sizeof name, clock))
                head.add("%02d %-10s %c%02u:%02u:%02u", clock, name, c->adj_ctrl ? '-' : '+',
                         c->adjustment.wHour, c->adjustment.wMinute, c->adjustment.wSecond);
            else
                head.add("%02d <name ?>", clock);
        }
        if (++line <= 24)
            state.rows.put(line, head.text);
        for (WORD port = 0; port < NUM_CLOCK_PORTS; port++) {
            SDVIDX devices[64];
            int n = clock_devices(clock, port, devices, 64);
            for (int d = 0; d < n; d++) {
                line_text text;
                text.add("   ");
                bool named = false;
                clock_device_line(text, devices[d], clock, port, mode, &named);
                if (!named)
                    continue;
                if (++line <= 24)
                    state.rows.put(line, text.text);
                if (line > 17)
                    state.per_page = drawn;
            }
        }
        dbg_item_step();
        if (dbg_page_type_changed())
            return FALSE;
    }
    for (int row = line + 1; row <= 24; row++)
        state.rows.put(row, "");
    return TRUE;
}

int dump_clocks(int) {
    page_mode_reset(false);
    clock_page state;
    return model_page_loop(
        [&state](const dbg_pass &s) { return dump_clocks_pass(state, s.page, page_mode()); });
}

int dump_clock_list(int a) {
    return dbg_line_slot_page(a);
}
int dump_mpk3040_devices(int a) {
    return dbg_line_slot_page(a);
}
int dump_mpkDD35_devices(int a) {
    return dbg_line_slot_page(a);
}
int dump_kalypso_devices(int a) {
    page_mode_reset(false);
    return dbg_line_slot_page(a);
}
int dump_qralm_devices(int a) {
    return dbg_line_slot_page(a);
}

// ---- Memory ----

size_t memory_page_read(uintptr_t address, BYTE *bytes, bool *readable, size_t count) {
    struct iovec local = {bytes, count};
    struct iovec remote = {reinterpret_cast<void *>(address), count};
    ssize_t n = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
    if (n == static_cast<ssize_t>(count)) {
        for (size_t i = 0; i < count; i++)
            readable[i] = true;
        return count;
    }
    // Part of the line cannot be read: byte by byte, so what can be read still shows.
    size_t good = 0;
    for (size_t i = 0; i < count; i++) {
        struct iovec l1 = {bytes + i, 1};
        struct iovec r1 = {reinterpret_cast<void *>(address + i), 1};
        readable[i] = process_vm_readv(getpid(), &l1, 1, &r1, 1, 0) == 1;
        if (readable[i])
            good++;
    }
    return good;
}

void dump_memory_pass(WORD page) {
    EnterCriticalSection(&cs_memory_ptr);
    uintptr_t base = memory_ptr;
    WORD columns = memory_columns >= 1 && memory_columns <= 16 ? memory_columns : 16;
    char head[80];
    snprintf(head, sizeof head, "%08lx: memptr(m): %08lx cols(n): %02xh",
             static_cast<unsigned long>(entry_value), static_cast<unsigned long>(base), columns);
    scr_puts(1, 15, head);
    for (int row = 0; row < 16; row++) {
        uintptr_t offset = (static_cast<uintptr_t>(page) * 16 + row) * columns;
        uintptr_t address = base + offset;
        BYTE bytes[16] = {};
        bool readable[16] = {};
        memory_page_read(address, bytes, readable, columns);
        char text[128];
        int used = snprintf(text, sizeof text, "%08lx:%08lx: ", static_cast<unsigned long>(address),
                            static_cast<unsigned long>(offset / columns));
        scr_puts(FIRST_ROW + row, 1, text);
        // Addresses of a 64-bit process are wider than eight digits: the bytes then start
        // after the address instead of over it.
        int first = used + 1 > 19 ? used + 1 : 19;
        for (int j = 0; j < columns; j++) {
            char cell[4];
            if (readable[j])
                snprintf(cell, sizeof cell, "%02x ", bytes[j]);
            else
                snprintf(cell, sizeof cell, "?? ");
            scr_puts(FIRST_ROW + row, 3 * j + first, cell);
        }
    }
    LeaveCriticalSection(&cs_memory_ptr);
}

int dump_memory(int) {
    BOOL last_info = FALSE;
    return model_page_loop([&last_info](const dbg_pass &s) {
        EnterCriticalSection(&cs_page_change);
        BOOL info = memory_info_display;
        LeaveCriticalSection(&cs_page_change);
        if (info != last_info && !s.init)
            new_screen(s.type);
        last_info = info;
        if (info)
            scr_puts(FIRST_ROW, 1, debug_info_buffer);
        else
            dump_memory_pass(s.page);
        return TRUE;
    });
}

// ---- Name dumps ----

namespace {
void io_names_dump(bool outputs) {
    debug_file_lock();
    FILE *f = debug_file_writeable();
    if (f)
        fputs(outputs ? "\n\nROUTER OUTPUT NAMES: " : "\n\nROUTER INPUT NAMES: ", f);
    debug_file_unlock();
    MEMHDL pool = outputs ? atp_router_output : atp_router_input;
    for (WORD index = 0; next_used<router_lock>(pool, &index); index++) {
        debug_page_read_gate();
        char line[256];
        line[0] = 0;
        {
            router_lock lock;
            char name[IO_NAME_SIZE] = "";
            const char *short_name = nullptr;
            MEMIDX router = NULL_MEMIDX;
            if (outputs) {
                if (const ROUTER_OUTPUT *o = router_output_record(index)) {
                    router = o->router;
                    if (router != NULL_MEMIDX)
                        router_output_ident_name(index, name, sizeof name);
                    short_name = name;
                }
            } else if (const ROUTER_INPUT *in = router_input_record(index)) {
                router = in->router;
                if (router != NULL_MEMIDX)
                    router_input_ident_name(index, name, sizeof name);
                short_name = name;
            }
            if (short_name) {
                char router_name[ROUTER_NAME_SIZE] = "";
                if (router == NULL_MEMIDX ||
                    !get_router_name(router_name, sizeof router_name, router))
                    snprintf(line, sizeof line, "\nx%04x,%03d ?::? ", index, index);
                else if (short_name[0])
                    snprintf(line, sizeof line, "\nx%04x,%03d %s::%s ", index, index, router_name,
                             short_name);
                else
                    snprintf(line, sizeof line, "\nx%04x,%03d %s::? ", index, index, router_name);
            }
        }
        if (line[0]) {
            debug_file_lock();
            if (FILE *out = debug_file_writeable())
                fputs(line, out);
            debug_file_unlock();
        }
        Sleep(0);
    }
    debug_file_lock();
    if (FILE *out = debug_file_writeable())
        fflush(out);
    debug_file_unlock();
}
} // namespace

void dump_router_output_names() {
    io_names_dump(true);
}

void dump_router_input_names() {
    io_names_dump(false);
}

void dump_status_device_names() {
    dbg_printf("\n\nSTATUS DEVICE NAMES: ");
    if (!statdev_store_ready())
        return;
    SDVIDX index = 0;
    OBJIDX handle = NULL_OBJIDX;
    while (sdvalloc_scan_all(&index, &handle)) {
        debug_page_read_gate();
        char address[STATDEV_ADDR_SIZE] = "", name[STATDEV_NAME_SIZE] = "";
        WORD number = static_cast<WORD>(index & 0xFFFF);
        if (!statdev_get_address(address, sizeof address, index))
            dbg_printf("\nx%04x,%03d ? ? ", number, number);
        else if (!statdev_get_name(name, sizeof name, index))
            dbg_printf("\nx%04x,%03d %s ? ", number, number, address);
        else
            dbg_printf("\nx%04x,%03d %s %s ", number, number, address, name);
        Sleep(0);
    }
}
