// The clocks of the escape-code displays: which clocks each display names and through which of
// its four clock variables and character codes it shows them, the per-port clock lists, and the
// set-clock, reset and character-mapping escapes the display handler sends. Owns the port
// tables, guarded by the clock pool's lock.
#include <cstring>

#include "comm/devmodel.h"
#include "comm/ports.h"
#include "exec/report.h"
#include "exec/tick.h"
#include "log/logger.h"
#include "queue/queue.h"
#include "statdev/clock.h"
#include "statdev/sdvqueue.h"
#include "util/snprintf.h"

namespace {

constexpr WORD NONE = 0xFFFF;
constexpr WORD SHARED_USER = MAX_SDV_QUEUE;
constexpr BYTE NO_PARAMETER = 255;
constexpr int MAX_SYSTEM_CHAR = 31;
constexpr WORD NOT_A_PORT = NUM_CLOCK_PORTS;

struct clock_port {
    QUEUE_START clock_list; // clock indexes in refresh order
    MEMIDX clock_qindex[MAX_CLOCK];
    WORD clock_list_length;
    WORD clock_assignment_count;
    WORD current_tally_clock;
    WORD current_koqmsg_clock;
    WORD clock_variable; // the variable the next refresh serves
};
clock_port ports[NUM_CLOCK_PORTS];

// The display's system parameter for clock variable (row) and digit code less one (column).
constexpr BYTE system_variable_map[MAX_CLOCK_VARIABLE][SPDIGIT_MAX] = {
    {1, 2, 3, 4, 5, 6, 7, 8, 37, 38, 39, 40, 41, 42, 43, 9, 10, 11, 12},
    {13, 14, 15, 16, 17, 18, 19, 20, 44, 45, 46, 47, 48, 49, 50, 255, 255, 255, 255},
    {21, 22, 23, 24, 25, 26, 27, 28, 51, 52, 53, 54, 55, 56, 57, 255, 255, 255, 255},
    {29, 30, 31, 32, 33, 34, 35, 36, 58, 59, 60, 61, 62, 63, 64, 255, 255, 255, 255},
};
// The clock variable + 1 a digit code implies.
constexpr BYTE implied_variable_of(WORD digit_code) {
    return digit_code <= 12 ? 1 : 2;
}

bool bit_of(const BYTE *bitmap, int n) {
    return (bitmap[n / 8] >> (n % 8)) & 1;
}
void bit_on(BYTE *bitmap, int n) {
    bitmap[n / 8] = static_cast<BYTE>(bitmap[n / 8] | (1u << (n % 8)));
}
bool assigned(const CLOCK_CTRL &clk, WORD c) {
    return (clk.assignment >> c) & 1u;
}

// The display-handler port of a device; NOT_A_PORT for another model or a port past the table.
WORD device_port(const STATUS_DEVICE *s) {
    if (s->model != RM_KOQHDLR)
        return NOT_A_PORT;
    LPORT lport = _get_logical_port(RM_KOQHDLR, s->physical_port, FALSE);
    return lport < NUM_CLOCK_PORTS ? lport : NOT_A_PORT;
}

// The caller's buffer, written from its start: at most limit characters and a terminator.
// An escape that does not fit whole is left out.
struct escape_writer {
    char *buffer;
    WORD limit;
    WORD pos = 0;
    WORD room() const { return static_cast<WORD>(limit - pos); }
    template <class... A> void put(const char *format, A... args) {
        char piece[40];
        int n = MySnprintf(piece, sizeof piece, format, args...);
        if (n <= 0 || n > room())
            return;
        memcpy(buffer + pos, piece, static_cast<size_t>(n));
        pos = static_cast<WORD>(pos + n);
        buffer[pos] = 0;
    }
};

// Takes the clock off the port's list when no display of the port shows it any more.
void port_list_drop_if_unused(clock_port &p, const KOQ_CLOCK *clock, WORD port, WORD c) {
    if (clock && clock->statdev_list[port].start != NONE)
        return;
    if (p.clock_qindex[c] == NONE)
        return;
    unqueue(nullptr, p.clock_qindex[c], &p.clock_list.start, &p.clock_list.end);
    p.clock_qindex[c] = NONE;
    if (p.clock_list_length > 0)
        p.clock_list_length--;
}

// Takes the device off the clock's device list of the port (pool and device locked).
void device_unassign(clock_port &p, KOQ_CLOCK *clock, WORD port, WORD c, CLOCK_CTRL &clk) {
    clk.assignment &= ~(uint64_t{1} << c);
    if (clk.qindex[c] != NONE) {
        if (clock)
            unqueueSDV(SHARED_USER, nullptr, clk.qindex[c], &clock->statdev_list[port]);
        clk.qindex[c] = NONE;
        if (p.clock_assignment_count > 0)
            p.clock_assignment_count--;
    }
    port_list_drop_if_unused(p, clock, port, c);
}

// The set-clock escape's clock mode and tally mode of a clock; FALSE for a mode without them.
bool clock_modes(const KOQ_CLOCK *clock, BOOL hold, int *clock_mode, int *tally_mode) {
    int counting = clock->direction == CLKDIR_DOWN ? 4 : 3;
    switch (clock->mode) {
    case CLKMODE_24HR:
        *clock_mode = hold ? 0 : 9;
        *tally_mode = 0;
        return true;
    case CLKMODE_100HR:
        *clock_mode = counting;
        *tally_mode = 0;
        return true;
    case CLKMODE_COUNTER:
        *clock_mode = counting;
        *tally_mode = 2;
        return true;
    default:
        return false;
    }
}

} // namespace

void clock_ports_init() {
    clock_pool_lock pool;
    for (clock_port &p : ports) {
        p.clock_list.start = p.clock_list.end = NONE;
        for (MEMIDX &q : p.clock_qindex)
            q = NONE;
        p.clock_list_length = 0;
        p.clock_assignment_count = 0;
        p.current_tally_clock = NONE;
        p.current_koqmsg_clock = NONE;
        p.clock_variable = 0;
    }
}

// ---- Clocks and displays leaving ----

void clock_delete(MEMIDX c) {
    if (c >= MAX_CLOCK) {
        report_error(ERR_FATAL, "");
        return;
    }
    clock_pool_lock pool;
    for (WORD port = 0; port < NUM_CLOCK_PORTS; port++) {
        clock_port &p = ports[port];
        KOQ_CLOCK *clock = pool.clock(c);
        while (clock && clock->statdev_list[port].start != NONE) {
            SDVIDX device = NULL_SDVIDX;
            if (!unqueueSDV(SHARED_USER, &device, clock->statdev_list[port].start,
                            &clock->statdev_list[port]))
                break;
            if (p.clock_assignment_count > 0)
                p.clock_assignment_count--;
            statdev_lockw sdv(device);
            if (!sdv)
                continue;
            CLOCK_CTRL &clk = sdv->clk;
            if (clk.primary == c)
                clk.primary = NONE;
            clk.variable[c] = NULL_VARIABLE;
            clk.qindex[c] = NONE;
            clk.assignment &= ~(uint64_t{1} << c);
        }
        if (p.clock_qindex[c] != NONE) {
            unqueue(nullptr, p.clock_qindex[c], &p.clock_list.start, &p.clock_list.end);
            p.clock_qindex[c] = NONE;
            if (p.clock_list_length > 0)
                p.clock_list_length--;
        }
        if (p.current_tally_clock == c)
            p.current_tally_clock = NONE;
        if (p.current_koqmsg_clock == c)
            p.current_koqmsg_clock = NONE;
    }
}

void clock_koq_delete(SDVIDX statdev_index) {
    clock_pool_lock pool;
    statdev_lockw sdv(statdev_index);
    if (!sdv)
        return;
    WORD port = device_port(sdv.get());
    CLOCK_CTRL &clk = sdv->clk;
    for (WORD c = 0; c < MAX_CLOCK; c++) {
        if (clk.qindex[c] == NONE && !assigned(clk, c))
            continue;
        if (port == NOT_A_PORT) {
            clk.qindex[c] = NONE;
            continue;
        }
        device_unassign(ports[port], pool.clock(c), port, c, clk);
    }
    clk.assignment = 0;
}

// ---- Recording an evaluation ----

void clock_assignment_setup(SDVIDX statdev_index) {
    statdev_lockw sdv(statdev_index);
    if (!sdv)
        return;
    CLOCK_CTRL &clk = sdv->clk;
    memset(clk.variable, NULL_VARIABLE, sizeof clk.variable);
    clk.variable_next = 1;
    clk.primary = NONE;
    for (SP_LIST &sp : clk.sp_list) {
        memset(sp.tmp_bitmap, 0, sizeof sp.tmp_bitmap);
        sp.count = 0;
    }
    clk.field_index = 0xFF;
    clk.implied_variable = NULL_VARIABLE;
    memset(clk.local_clock_lookup, NULL_LOCAL_INDEX, sizeof clk.local_clock_lookup);
    clk.local_clock_index = NULL_LOCAL_INDEX;
    clk.local_clock_next = 0;
    clk.local_clock_count = 0;
    for (WORD &w : clk.clock_new.list)
        w = NONE;
    clk.clock_new.count = 0;
}

void clock_display_start(SDVIDX statdev_index, const char *clock_name) {
    MEMIDX c = NULL_MEMIDX;
    bool known = get_clock_index(clock_name, &c);
    clock_pool_lock pool;
    statdev_lockw sdv(statdev_index);
    if (!sdv)
        return;
    WORD port = device_port(sdv.get());
    if (port == NOT_A_PORT)
        return;
    clock_port &p = ports[port];
    if (!known) {
        char text[60];
        MySnprintf(text, sizeof text, "Unknown clock %.40s", clock_name ? clock_name : "");
        report_error(ERR_WARNING, text);
        p.current_tally_clock = NONE;
        return;
    }
    CLOCK_CTRL &clk = sdv->clk;
    if (clk.field_index == 0xFF) {
        clk.field_index = 0;
    } else if (clk.field_index < MAX_CLOCK_PER_KOQ - 1) {
        clk.field_index++;
    } else {
        report_error(ERR_WARNING, "Too many clock fields in KOQ ");
        p.current_tally_clock = NONE;
        return;
    }
    if (clk.local_clock_lookup[c] != NULL_LOCAL_INDEX) {
        clk.local_clock_index = clk.local_clock_lookup[c];
    } else if (clk.local_clock_next < MAX_CLOCK_VARIABLE) {
        clk.local_clock_lookup[c] = clk.local_clock_next;
        clk.local_clock_index = clk.local_clock_next;
        clk.local_clock_next++;
        clk.local_clock_count++;
    } else {
        clk.local_clock_index = NULL_LOCAL_INDEX;
    }
    p.current_tally_clock = c;
    clk.clock_new.list[clk.field_index] = c;
    clk.clock_new.count = static_cast<BYTE>(clk.field_index + 1);
}

namespace {
// The current clock field of a display given a digit code: a bad code is refused; without a
// port, a field or a clock nothing happens. fn(clk, clock) runs under the pool and device
// locks.
template <typename Fn> void with_display_field(SDVIDX statdev_index, WORD digit_code, Fn fn) {
    if (digit_code == 0 || digit_code > SPDIGIT_MAX) {
        report_error(ERR_WARNING, "Bad sp(digit)");
        return;
    }
    clock_pool_lock pool;
    statdev_lockw sdv(statdev_index);
    if (!sdv)
        return;
    WORD port = device_port(sdv.get());
    if (port == NOT_A_PORT)
        return;
    CLOCK_CTRL &clk = sdv->clk;
    WORD c = ports[port].current_tally_clock;
    if (clk.field_index >= MAX_CLOCK_PER_KOQ || c >= MAX_CLOCK)
        return;
    fn(clk, c);
}
} // namespace

void clock_display(SDVIDX statdev_index, WORD digit_code) {
    with_display_field(statdev_index, digit_code, [digit_code](CLOCK_CTRL &clk, WORD c) {
        if (digit_code >= 16 && clk.primary == NONE)
            clk.primary = c;
        BYTE local = clk.local_clock_lookup[c];
        if (local >= MAX_CLOCK_VARIABLE) {
            report_error(ERR_SOFTWARE, "");
            return;
        }
        SP_LIST &sp = clk.sp_list[local];
        int code = digit_code - 1;
        if (sp.count < SPDIGIT_MAX && !bit_of(sp.tmp_bitmap, code)) {
            sp.list[sp.count++] = static_cast<BYTE>(code);
            bit_on(sp.tmp_bitmap, code);
        }
    });
}

void clock_display2(SDVIDX statdev_index, WORD digit_code) {
    with_display_field(statdev_index, digit_code, [digit_code](CLOCK_CTRL &clk, WORD) {
        clk.implied_variable = implied_variable_of(digit_code);
    });
}

void clock_assignment_check(SDVIDX statdev_index) {
    clock_pool_lock pool;
    statdev_lockw sdv(statdev_index);
    if (!sdv)
        return;
    if (sdv->model != RM_KOQHDLR) {
        report_error(ERR_INFO, "Clock not supported for this UMD type");
        return;
    }
    WORD port = device_port(sdv.get());
    if (port == NOT_A_PORT)
        return;
    clock_port &p = ports[port];
    CLOCK_CTRL &clk = sdv->clk;
    if (clk.clock_new.count > MAX_CLOCK_PER_KOQ) {
        report_error(ERR_FATAL, "");
        return;
    }
    auto in_new = [&clk](WORD c) {
        for (int i = 0; i < clk.clock_new.count; i++)
            if (clk.clock_new.list[i] == c)
                return true;
        return false;
    };

    // The clocks named now: on the port's list, and this display on their device lists.
    for (int i = 0; i < clk.clock_new.count; i++) {
        WORD c = clk.clock_new.list[i];
        if (c == NONE)
            continue;
        KOQ_CLOCK *clock = pool.clock(c);
        if (!clock) {
            clk.clock_new.list[i] = NONE; // deleted since it was named
            continue;
        }
        if (p.clock_qindex[c] == NONE &&
            queue_after(c, p.clock_list.end, &p.clock_list.start, &p.clock_list.end)) {
            p.clock_qindex[c] = p.clock_list.end;
            p.clock_list_length++;
        }
        if (!assigned(clk, c) &&
            queueSDV_after(SHARED_USER, statdev_index, clock->statdev_list[port].end,
                           &clock->statdev_list[port])) {
            clk.qindex[c] = clock->statdev_list[port].end;
            p.clock_assignment_count++;
            clk.assignment |= uint64_t{1} << c;
        }
    }
    // The clocks named before and no longer.
    for (int i = 0; i < clk.clock_old.count && i < MAX_CLOCK_PER_KOQ; i++) {
        WORD c = clk.clock_old.list[i];
        if (c >= MAX_CLOCK || in_new(c))
            continue;
        device_unassign(p, pool.clock(c), port, c, clk);
    }
    clk.clock_old = clk.clock_new;

    // Clock variables: an implied one, else the primary clock 0, else the next free one.
    for (int i = 0; i < clk.clock_new.count; i++) {
        WORD c = clk.clock_new.list[i];
        if (c == NONE)
            continue;
        if (clk.implied_variable != NULL_VARIABLE) {
            clk.variable[c] = static_cast<BYTE>(clk.implied_variable - 1);
        } else if (clk.primary == NONE) {
            clk.variable[c] = 0;
            clk.primary = c;
        } else if (clk.primary == c) {
            clk.variable[c] = 0;
        } else if (clk.variable_next < MAX_CLOCK_VARIABLE) {
            clk.variable[c] = clk.variable_next++;
        }
    }
    for (int i = 0; i < clk.clock_new.count; i++) {
        WORD c = clk.clock_new.list[i];
        if (c == NONE)
            continue;
        BYTE local = clk.local_clock_lookup[c];
        if (local >= MAX_CLOCK_VARIABLE) {
            report_error(ERR_SOFTWARE, "");
            continue;
        }
        clk.variable_list[local] = clk.variable[c];
    }
    for (int l = 0; l < clk.local_clock_count && l < MAX_CLOCK_VARIABLE; l++)
        memcpy(clk.sp_list[l].new_bitmap, clk.sp_list[l].tmp_bitmap, 3);
}

void clock_text_scan(SDVIDX statdev_index, const char *text) {
    {
        statdev_lockr sdv(statdev_index);
        if (!sdv || sdv->model != RM_KOQHDLR)
            return;
    }
    // One lock over the whole recording, so no other display of the port records between.
    clock_pool_lock pool;
    clock_assignment_setup(statdev_index);
    for (const char *at = text; at && *at; at++) {
        bool clock_token = strncmp(at, "AT(", 3) == 0;
        if (!clock_token && strncmp(at, "SP(", 3) != 0)
            continue;
        const char *arg = at + 3;
        const char *close = strchr(arg, ')');
        if (!close)
            break;
        size_t n = static_cast<size_t>(close - arg);
        if (clock_token) {
            // A name too long for a clock is shown cut in the "Unknown clock" warning.
            char name[48];
            MySnprintf(name, sizeof name, "%.*s", static_cast<int>(n < 40 ? n : 40), arg);
            clock_display_start(statdev_index, name);
        } else {
            WORD code = 0;
            bool number = n > 0 && n <= 3;
            for (size_t i = 0; number && i < n; i++) {
                if (arg[i] < '0' || arg[i] > '9')
                    number = false;
                else
                    code = static_cast<WORD>(code * 10 + (arg[i] - '0'));
            }
            clock_display(statdev_index, number ? code : 0);
        }
        at = close;
    }
    clock_assignment_check(statdev_index);
}

// ---- Escapes for the display handler ----

WORD clock_refresh(WORD port, char *buffer, WORD length, WORD *refresh_count,
                   const RTIME *freeze_time) {
    if (port >= NUM_CLOCK_PORTS || !buffer || length == 0)
        return 0;
    clock_pool_lock pool;
    clock_port &p = ports[port];
    if (p.clock_list.start == NONE)
        return 0;
    escape_writer out{buffer, static_cast<WORD>(length > 1 ? length - 1 : length)};
    buffer[0] = 0;
    // One turn over every clock variable of every clock on the port; a port whose clocks no
    // display shows writes nothing.
    DWORD turns =
        static_cast<DWORD>(p.clock_list_length ? p.clock_list_length : 1) * MAX_CLOCK_VARIABLE;
    for (DWORD turn = 0; turn < turns && out.pos == 0; turn++) {
        if (p.clock_variable >= MAX_CLOCK_VARIABLE) {
            WORD first = p.clock_list.start;
            if (first != p.clock_list.end) {
                queue_unlink(nullptr, first, &p.clock_list.start, &p.clock_list.end);
                queue_link_after(first, p.clock_list.end, &p.clock_list.start, &p.clock_list.end);
            }
            p.clock_variable = 0;
        }
        WORD c = NONE;
        queue_forward(&c, p.clock_list.start);
        if (c >= MAX_CLOCK) {
            report_error(ERR_FATAL, "");
            return 0;
        }
        KOQ_CLOCK *clock = pool.clock(c);
        BOOL hold = clock_on_hold();
        int clock_mode = 0, tally_mode = 0;
        if (clock && clock_modes(clock, hold, &clock_mode, &tally_mode)) {
            bool addressed = false;
            for (MEMIDX e = clock->statdev_list[port].start; e != NONE;) {
                SDVIDX device = NULL_SDVIDX;
                MEMIDX next = queueSDV_forward(SHARED_USER, &device, e);
                statdev_lockw sdv(device);
                if (sdv && sdv->clk.variable[c] == p.clock_variable) {
                    if (!addressed && out.room() > 4) {
                        out.put("%%%uD", static_cast<unsigned>(sdv->id));
                        addressed = true;
                    } else if (addressed && out.room() > 5) {
                        out.put("%%-%uD", static_cast<unsigned>(sdv->id));
                    }
                    if (refresh_count && *refresh_count > 0)
                        (*refresh_count)--;
                }
                e = next;
            }
            if (addressed) {
                RTIME t = {};
                if (hold && freeze_time) {
                    t = *freeze_time;
                    t.wFraction = static_cast<WORD>(DWORD{t.wFraction} * clock->fps / 1000);
                } else {
                    get_current_time(&t, clock->fps);
                }
                if (clock->adj_ctrl == CLKADJ_MINUS)
                    time_sub(&t, &clock->adjustment, clock->fps);
                else
                    time_add(&t, &clock->adjustment, clock->fps);
                if (out.room() > 15)
                    out.put("%%%dV%02d%02d%02d%02d%02d%1d%02x", p.clock_variable + 1, t.wHour,
                            t.wMinute, t.wSecond, t.wFraction, clock->fps - 1, clock_mode,
                            tally_mode);
            }
        }
        p.clock_variable++;
    }
    return out.pos;
}

WORD clock_reset(WORD, SDVIDX statdev_index, char *buffer, WORD length) {
    if (!buffer || length < 5) {
        report_error(ERR_SOFTWARE, "");
        return 0;
    }
    statdev_lockw sdv(statdev_index);
    if (!sdv)
        return 0;
    const CLOCK_CTRL &clk = sdv->clk;
    if (clk.local_clock_count > MAX_CLOCK_VARIABLE) {
        report_error(ERR_FATAL, "");
        return 0;
    }
    escape_writer out{buffer, static_cast<WORD>(length - 1)};
    buffer[0] = 0;
    out.put("%%%dD", sdv->id);
    for (int v = clk.local_clock_count + 1; v <= MAX_CLOCK_VARIABLE; v++)
        if (out.room() > 15)
            out.put("%%%dV0000000000000", v);
    return out.pos;
}

WORD clock_system_parameter_refresh(SDVIDX statdev_index, char *buffer, WORD length, BOOL force) {
    statdev_lockw sdv(statdev_index);
    if (!sdv || !buffer)
        return 0;
    CLOCK_CTRL &clk = sdv->clk;
    if (clk.local_clock_count > MAX_CLOCK_VARIABLE) {
        report_error(ERR_FATAL, "");
        return 0;
    }
    if (clk.local_clock_count == 0)
        return 0;
    bool changed = force;
    for (int l = 0; l < clk.local_clock_count && !changed; l++)
        changed = memcmp(clk.sp_list[l].old_bitmap, clk.sp_list[l].new_bitmap, 3) != 0;
    if (!changed)
        return 0;

    // Worked out aside and taken only when the escape fits, so a short buffer loses nothing.
    BYTE char_list[MAX_CLOCK_VARIABLE][SPDIGIT_MAX];
    memset(char_list, 0xFF, sizeof char_list);
    BYTE parameters[MAX_SYSTEM_CHAR];
    int k = 0;
    for (int l = 0; l < clk.local_clock_count; l++) {
        BYTE v = clk.variable_list[l];
        if (v >= MAX_CLOCK_VARIABLE) {
            report_error(ERR_SOFTWARE, "");
            continue;
        }
        const SP_LIST &sp = clk.sp_list[l];
        if (sp.count > SPDIGIT_MAX) {
            report_error(ERR_SOFTWARE, "");
            continue;
        }
        for (int i = 0; i < sp.count; i++) {
            BYTE code = sp.list[i];
            if (code >= SPDIGIT_MAX || k >= MAX_SYSTEM_CHAR) {
                report_error(ERR_WARNING,
                             "Too many different clock characters configured on one display ");
                break;
            }
            BYTE parameter = system_variable_map[v][code];
            if (parameter == NO_PARAMETER)
                continue;
            parameters[k] = parameter;
            char_list[v][code] = static_cast<BYTE>(k + 1);
            k++;
        }
    }
    WORD limit = static_cast<WORD>(length > 0 ? length - 1 : 0);
    char text[16];
    int header = MySnprintf(text, sizeof text, "%%%dD%%%dQ", sdv->id, 2 * k);
    if (limit < 10 || header < 0 || header + 2 * k > limit) {
        report_error(ERR_SOFTWARE, "");
        return 0;
    }
    escape_writer out{buffer, limit};
    out.put("%s", text);
    for (int i = 0; i < k; i++)
        out.put("%02x", parameters[i]);
    memcpy(clk.char_list, char_list, sizeof char_list);
    for (int l = 0; l < clk.local_clock_count; l++)
        memcpy(clk.sp_list[l].old_bitmap, clk.sp_list[l].new_bitmap, 3);
    return out.pos;
}

void clock_token_process_setup(WORD port) {
    clock_pool_lock pool;
    if (port < NUM_CLOCK_PORTS)
        ports[port].current_koqmsg_clock = NONE;
}

void clock_AT_token_process(WORD port, SDVIDX, BYTE clock_index) {
    clock_pool_lock pool;
    if (port < NUM_CLOCK_PORTS)
        ports[port].current_koqmsg_clock = clock_index;
}

WORD clock_SP_token_process(WORD port, SDVIDX statdev_index, char *buffer, WORD length,
                            WORD digit_code) {
    if (digit_code == 0 || digit_code > SPDIGIT_MAX) {
        report_error(ERR_WARNING, "Bad sp(digit)");
        return 0;
    }
    if (port >= NUM_CLOCK_PORTS || !buffer || length == 0)
        return 0;
    clock_pool_lock pool;
    WORD c = ports[port].current_koqmsg_clock;
    if (c >= MAX_CLOCK)
        return 0;
    statdev_lockw sdv(statdev_index);
    if (!sdv)
        return 0;
    BYTE v = sdv->clk.variable[c];
    if (v == NULL_VARIABLE)
        return 0;
    if (v >= MAX_CLOCK_VARIABLE) {
        report_error(ERR_SOFTWARE, "Too many clocks");
        return 0;
    }
    BYTE ch = sdv->clk.char_list[v][digit_code - 1];
    if (ch == 0xFF) {
        dbg_printf("\nerror:char_list[%d][%d]=%d ", v, digit_code - 1, ch);
        report_error(ERR_WARNING, "Too many clock digits configured for one display ");
        return 0;
    }
    if (ch >= 32) {
        report_error(ERR_SOFTWARE, "");
        return 0;
    }
    buffer[0] = static_cast<char>(ch);
    if (length > 1)
        buffer[1] = 0;
    return 1;
}

BOOL clocks_on_port(WORD port) {
    clock_pool_lock pool;
    return port < NUM_CLOCK_PORTS && ports[port].clock_list.start != NONE;
}

WORD get_clock_count(WORD port) {
    clock_pool_lock pool;
    return port < NUM_CLOCK_PORTS ? ports[port].clock_list_length : 0;
}

WORD get_clock_assignment_count(WORD port) {
    WORD count;
    {
        clock_pool_lock pool;
        count = port < NUM_CLOCK_PORTS ? ports[port].clock_assignment_count : 0;
    }
    if (count != 0)
        timer_handler_select(1, 1);
    return count;
}
