// Named clocks ("CS"), the unit's time and date settings ("TS", "YS", clock.dat), the time and
// date report requests ("QT", "QY"), the time-code state and the clock time arithmetic. Owns
// the clock name index, the settings and the table of calls to consoles and display ports.
#include "statdev/clock.h"

#include <cctype>
#include <cstring>

#include "cfg/cfgfile.h"
#include "cfg/cfgsave.h"
#include "cfg/identity.h"
#include "cfg/recrun.h"
#include "cfg/vocab.h"
#include "core/fileuser.h"
#include "exec/report.h"
#include "log/logger.h"
#include "memory/pgmmem.h"
#include "util/hooktable.h"
#include "util/snprintf.h"
#include "util/strings.h"
#include "util/tcr.h"
#include "var/sysvar.h"

CLKTS clock_time_sync = CTS_INT;
CLKDS clock_date_sync = CDS_INT;
BOOL clock_frame_advance = FALSE;
BOOL clock_type_displayed = FALSE;

CLOCK_HOOKS clock_hooks = {};

// The display side's port tables (clockdsp.cpp).
void clock_ports_init();

namespace {

HASH_HDL ht_clock = NULL_HASH_HDL;

constexpr WORD TS_LENGTH = 11;
constexpr WORD YS_LENGTH = 10;
constexpr WORD CS_FIXED_LENGTH = 15; // mode to adjustment

// ---- Settings ----

void frame_advance_apply(BOOL on) {
    clock_frame_advance = on;
    tcrSetClockOffset(on ? 1 : 0);
    dbg_printf(on ? "\nClock frame advance is ON" : "\nClock frame advance is off");
}

// FALSE for a value that names no date sync.
BOOL date_sync_apply(int32_t sync) {
    switch (sync) {
    case CDS_INT:
        dbg_printf("\nConfigured to follow internal date clock");
        tcrSetDateFormat(TCR_DATE_NONE);
        break;
    case CDS_LEITCH:
        dbg_printf("\nConfigured to follow Leitch date clock");
        tcrSetDateFormat(TCR_DATE_LEITCH);
        break;
    case CDS_SMPTE:
        dbg_printf("\nConfigured to follow SMPTE date clock");
        tcrSetDateFormat(TCR_DATE_SMPTE);
        break;
    default:
        return FALSE;
    }
    clock_date_sync = static_cast<CLKDS>(sync);
    return TRUE;
}

void time_sync_apply(int32_t sync, BOOL from_file) {
    switch (sync) {
    case CTS_EXT:
        tcrClockSync(TRUE);
        dbg_printf("\nConfigured to always follow the external time clock ");
        break;
    case CTS_AUTO:
        tcrClockSync(TRUE);
        dbg_printf(from_file ? "\nConfigured to autodetect external time clock (falls back to "
                               "internal clock)"
                             : "\nConfigured to follow a good external time clock ");
        break;
    case CTS_INT:
        tcrClockSync(FALSE);
        dbg_printf("\nConfigured to follow internal time clock ");
        break;
    default:
        return;
    }
    clock_time_sync = static_cast<CLKTS>(sync);
}

void put_int32(BYTE *at, int32_t value) {
    uint32_t v = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; i++)
        at[i] = static_cast<BYTE>(v >> (8 * i));
}
int32_t get_int32(const BYTE *at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; i++)
        v |= static_cast<uint32_t>(at[i]) << (8 * i);
    return static_cast<int32_t>(v);
}

// clock.dat written whole; a failure is reported by the file layer and the settings stay in
// force until the next start.
BOOL clock_settings_write() {
    BYTE data[12];
    put_int32(data, clock_time_sync);
    put_int32(data + 4, clock_date_sync);
    put_int32(data + 8, clock_frame_advance ? 1 : 0);
    return cfg_file_replace(CLOCK_CONFIG_FILENAME, data, sizeof data);
}

void clock_settings_read() {
    clock_time_sync = CTS_INT;
    clock_date_sync = CDS_INT;
    clock_frame_advance = FALSE;
    FILE *fp = file_open(0, CLOCK_CONFIG_FILENAME, "rb");
    if (!fp)
        return;
    BYTE data[12];
    size_t got = fread(data, 1, sizeof data, fp);
    file_close(0, fp);
    if (got != sizeof data) {
        report_error(ERR_WARNING, "clock.dat too short: clock settings left at their defaults");
        return;
    }
    int32_t advance = get_int32(data + 8);
    if (advance == 0 || advance == 1)
        frame_advance_apply(advance);
    date_sync_apply(get_int32(data + 4));
    time_sync_apply(get_int32(data), TRUE);
}

// Asks the display ports to refresh their clocks and tells the console the new time.
void clock_settings_announce() {
    if (clock_hooks.koq_msg_clock_update_request)
        clock_hooks.koq_msg_clock_update_request();
    if (clock_hooks.send_time_report)
        clock_hooks.send_time_report();
}

// n digits at text, all of them decimal; their value.
bool digits(const char *text, int n, WORD *value) {
    for (int i = 0; i < n; i++)
        if (!isdigit(static_cast<unsigned char>(text[i])))
            return false;
    *value = n_atoi(text, n);
    return true;
}

// The record is refused for reason, with one warning naming it.
BOOL refuse(const char *reason) {
    return cfg_record_refuse(reason);
}

// ---- "CS" ----

struct cs_record {
    char name[CLOCK_NAME_SIZE];
    BYTE mode, direction, reference, adj_ctrl, ovr_ctrl, fps;
    RTIME adjustment;
    WORD length; // up to the last NUL
};

// FALSE (reported) for a record whose fixed fields are not all there or whose name or mode
// cannot be a clock's.
BOOL cs_parse(const char *message, WORD content_length, cs_record *r) {
    WORD n = strlen_d(message, 0, content_length);
    if (n >= content_length)
        return refuse("clock name not terminated");
    if (n == 0)
        return refuse("empty clock name");
    if (n > CLOCK_RECORD_NAME_MAX) {
        char reason[48];
        MySnprintf(reason, sizeof reason, "clock name longer than %u characters",
                   static_cast<unsigned>(CLOCK_RECORD_NAME_MAX));
        return refuse(reason);
    }
    memcpy(r->name, message, n);
    r->name[n] = 0;
    WORD at = static_cast<WORD>(n + 1);
    if (content_length - at < CS_FIXED_LENGTH)
        return refuse("too short");
    const char *f = message + at;
    if (f[0] < '0' || f[0] > '3')
        return refuse("bad clock mode");
    r->mode = static_cast<BYTE>(n_atoi(f, 1));
    r->direction = static_cast<BYTE>(n_atoi(f + 1, 1));
    r->reference = static_cast<BYTE>(n_atoi(f + 2, 1));
    r->adj_ctrl = static_cast<BYTE>(n_atoi(f + 3, 1));
    r->ovr_ctrl = static_cast<BYTE>(n_atoi(f + 4, 1));
    r->fps = static_cast<BYTE>(n_atoi(f + 5, 2) + 1);
    r->adjustment.wHour = n_atoi(f + 7, 2);
    r->adjustment.wMinute = n_atoi(f + 9, 2);
    r->adjustment.wSecond = n_atoi(f + 11, 2);
    r->adjustment.wFraction = n_atoi(f + 13, 2);
    // The clock and reset control texts follow, each ending in NUL; not used.
    at = static_cast<WORD>(at + CS_FIXED_LENGTH);
    for (int text = 0; text < 2 && at < content_length; text++)
        at = static_cast<WORD>(at + strlen_d(message + at, 0, content_length - at) + 1);
    r->length = at < content_length ? at : content_length;
    return TRUE;
}

// Copies the record's settings into the clock; TRUE when any of them changed.
bool cs_settings_take(KOQ_CLOCK *c, const cs_record &r) {
    bool changed = c->mode != r.mode || c->direction != r.direction ||
                   c->reference != r.reference || c->adj_ctrl != r.adj_ctrl ||
                   c->ovr_ctrl != r.ovr_ctrl || c->fps != r.fps ||
                   memcmp(&c->adjustment, &r.adjustment, sizeof(RTIME)) != 0;
    c->mode = r.mode;
    c->direction = r.direction;
    c->reference = r.reference;
    c->adj_ctrl = r.adj_ctrl;
    c->ovr_ctrl = r.ovr_ctrl;
    c->fps = r.fps;
    c->adjustment = r.adjustment;
    return changed;
}

// A new clock: a pool element below 64 and its name. FALSE (reported, nothing kept) otherwise.
BOOL cs_new_clock(const cs_record &r) {
    MEMIDX index = array_element_assign(atp_clock);
    if (index == NULL_MEMIDX)
        return refuse("too many clocks");
    if (index >= MAX_CLOCK) {
        array_element_delete(atp_clock, index);
        array_stack_sort(atp_clock);
        return refuse("too many clocks");
    }
    {
        clock_pool_lock pool;
        KOQ_CLOCK *c = pool.clock(index);
        if (!c)
            return refuse("too many clocks");
        c->name_loc = NULL_NAME_LOC;
        for (QUEUE_START &q : c->statdev_list)
            q.start = q.end = 0xFFFF;
        cs_settings_take(c, r);
    }
    if (!clock_name_insert(r.name, index)) {
        array_element_delete(atp_clock, index);
        array_stack_sort(atp_clock);
        return refuse("the clock name cannot be indexed");
    }
    return TRUE;
}

} // namespace

// ---- The pool ----

clock_pool_lock::clock_pool_lock() {
    array_lockw(atp_clock);
}
clock_pool_lock::~clock_pool_lock() {
    array_unlockw(atp_clock);
}
KOQ_CLOCK *clock_pool_lock::clock(WORD index) const {
    const ARRAY &a = array_info[atp_clock];
    if (index >= MAX_CLOCK || index >= a.num_element || !a.status || a.status[index] || !a.memory ||
        a.element_size < sizeof(KOQ_CLOCK))
        return nullptr;
    return reinterpret_cast<KOQ_CLOCK *>(static_cast<BYTE *>(a.memory) +
                                         static_cast<size_t>(index) * a.element_size);
}

// ---- Registration ----

void clock_hooks_register(const CLOCK_HOOKS *hooks) {
    if (!hooks) {
        clock_hooks = {};
        return;
    }
    hook_table_take(clock_hooks, *hooks);
}

void statdev_clock_bind() {
    pgm_mem_record_size_register("clock", sizeof(KOQ_CLOCK));
    ZEBM_register(MSGTYPE_CS, clock_create, nullptr);
    ZEBM_register(MSGTYPE_TS, clock_time_set, nullptr);
    ZEBM_register(MSGTYPE_YS, clock_date_set, nullptr);
    ZEBM_register(MSGTYPE_QT, clock_time_request, nullptr);
    ZEBM_register(MSGTYPE_QY, clock_date_request, nullptr);
    sysvar_handler_register(SV_CLOCK_FRAMEADVANCE, clock_variable_hdlr, nullptr);
}

BOOL clock_init() {
    if (ht_clock != NULL_HASH_HDL)
        hash_clock_remove(ht_clock);
    ht_clock = hash_clock_setup();
    if (ht_clock == NULL_HASH_HDL)
        return FALSE;
    clock_ports_init();
    clock_type_displayed = FALSE;
    clock_settings_read();
    return TRUE;
}

// ---- Records ----

BOOL clock_create(char *message, WORD *length, WORD content_length, WORD source, WORD) {
    if (!message)
        return refuse("empty");
    cs_record r = {};
    BOOL parsed = cs_parse(message, content_length, &r);
    if (parsed && length)
        *length = r.length;
    if (!parsed)
        return FALSE;

    MEMIDX index = NULL_MEMIDX;
    BOOL known = get_clock_index(r.name, &index);
    if (r.mode == CLKMODE_DELETE) {
        if (!known)
            return TRUE;
        clock_delete(index);
        clock_delete_by_index(index);
        array_element_delete(atp_clock, index);
        if (length)
            cfg_delete(MSGTYPE_CS, message, r.length);
        return TRUE;
    }
    if (known) {
        bool changed;
        {
            clock_pool_lock pool;
            KOQ_CLOCK *c = pool.clock(index);
            if (!c)
                return refuse("the clock went meanwhile");
            changed = cs_settings_take(c, r);
        }
        if (!changed)
            return TRUE;
    } else if (!cs_new_clock(r)) {
        return FALSE;
    }
    if (length)
        cfg_store(MSGTYPE_CS, message, r.length, source);
    return TRUE;
}

BOOL clock_time_set(char *message, WORD *length, WORD content_length, WORD, WORD) {
    if (length)
        *length = content_length < TS_LENGTH ? content_length : TS_LENGTH;
    if (!message || content_length < TS_LENGTH)
        return refuse("too short");
    char mode_digit = message[0];
    if (!isxdigit(static_cast<unsigned char>(mode_digit)))
        return refuse("bad synchronisation digit");
    int mode = isdigit(static_cast<unsigned char>(mode_digit))
                   ? mode_digit - '0'
                   : tolower(static_cast<unsigned char>(mode_digit)) - 'a' + 10;
    bool time_given = message[1] != ' ';
    RTIME t = {};
    WORD fps = 0;
    if (time_given) {
        WORD frames_less_one = 0;
        if (!digits(message + 1, 2, &t.wHour) || !digits(message + 3, 2, &t.wMinute) ||
            !digits(message + 5, 2, &t.wSecond) || !digits(message + 7, 2, &t.wFraction) ||
            !digits(message + 9, 2, &frames_less_one))
            return refuse("bad time");
        fps = static_cast<WORD>(frames_less_one + 1);
        if (t.wHour > 23 || t.wMinute > 59 || t.wSecond > 59)
            return refuse("time out of range");
        if (t.wFraction >= fps)
            return refuse("frame beyond the frame rate");
    }

    time_sync_apply((mode & 1) ? ((mode & 2) ? CTS_EXT : CTS_AUTO) : CTS_INT, FALSE);
    frame_advance_apply((mode & 4) != 0);
    clock_settings_write();
    if (time_given && !set_current_time(&t, fps))
        report_error(ERR_WARNING, "TS record: the unit's clock refused the time");
    clock_settings_announce();
    return TRUE;
}

BOOL clock_date_set(char *message, WORD *length, WORD content_length, WORD, WORD) {
    if (length)
        *length = content_length < YS_LENGTH ? content_length : YS_LENGTH;
    if (!message || content_length < YS_LENGTH)
        return refuse("too short");
    bool date_given = message[1] != ' ';
    WORD year = 0, month = 0, day = 0, dow = 0;
    if (date_given) {
        if (!digits(message + 1, 4, &year) || !digits(message + 5, 2, &month) ||
            !digits(message + 7, 2, &day) || !digits(message + 9, 1, &dow) || year < 1900 ||
            month < 1 || month > 12 || day < 1 || day > 31 || dow > 6)
            return refuse("bad date");
    }
    char sync = message[0];
    if (sync < '0' || sync > '2' || !date_sync_apply(sync - '0'))
        dbg_printf("\nClock date set: unknown format ");
    clock_settings_write();
    if (date_given) {
        RDATE d = {static_cast<WORD>(year - 1900), static_cast<WORD>(month - 1), day, dow};
        if (!set_current_date(&d))
            report_error(ERR_WARNING, "YS record: the unit's clock refused the date");
    }
    clock_settings_announce();
    return TRUE;
}

BOOL clock_time_request(char *, WORD *length, WORD, WORD, WORD) {
    if (length)
        *length = 0;
    if (clock_hooks.ExtPortRequestTimeReport)
        clock_hooks.ExtPortRequestTimeReport();
    if (clock_hooks.send_time_report)
        clock_hooks.send_time_report();
    return TRUE;
}

BOOL clock_date_request(char *, WORD *length, WORD, WORD, WORD) {
    if (length)
        *length = 0;
    if (clock_hooks.ExtPortRequestDateReport)
        clock_hooks.ExtPortRequestDateReport();
    if (clock_hooks.send_date_report)
        clock_hooks.send_date_report();
    return TRUE;
}

// ---- Names ----

BOOL get_clock_index(const char *name, MEMIDX *index) {
    if (!name || !name[0] || ht_clock == NULL_HASH_HDL)
        return FALSE;
    WORD found = NULL_MEMIDX;
    if (!hash_clock_get_index(ht_clock, name, &found))
        return FALSE;
    if (found >= MAX_CLOCK) {
        report_error(ERR_FATAL, "");
        return FALSE;
    }
    if (index)
        *index = found;
    return TRUE;
}

BOOL get_clock_index_byte(const char *name, BYTE *index) {
    MEMIDX found = NULL_MEMIDX;
    if (!get_clock_index(name, &found))
        return FALSE;
    if (index)
        *index = static_cast<BYTE>(found);
    return TRUE;
}

WORD get_clock_name(char *buffer, WORD length, MEMIDX index) {
    if (buffer && length)
        buffer[0] = 0;
    if (index == NULL_MEMIDX) {
        report_error(ERR_SOFTWARE, "");
        return 0;
    }
    if (index >= MAX_CLOCK) {
        report_error(ERR_FATAL, "");
        return 0;
    }
    if (!buffer || length == 0 || ht_clock == NULL_HASH_HDL)
        return 0;
    WORD name_loc;
    {
        clock_pool_lock pool;
        KOQ_CLOCK *c = pool.clock(index);
        if (!c || c->name_loc == NULL_NAME_LOC)
            return 0;
        name_loc = c->name_loc;
    }
    char name[CLOCK_NAME_SIZE] = "";
    WORD n = hash_clock_get_name(ht_clock, name, CLOCK_NAME_SIZE - 1, name_loc);
    if (n == 0)
        return 0;
    MySnprintf(buffer, length, "%s", name);
    return static_cast<WORD>(strlen(buffer));
}

BOOL clock_name_insert(const char *name, MEMIDX index) {
    if (ht_clock == NULL_HASH_HDL)
        return FALSE;
    NAME_LOC loc = NULL_NAME_LOC;
    if (!hash_clock_insert(ht_clock, name, index, &loc))
        return FALSE;
    clock_pool_lock pool;
    if (KOQ_CLOCK *c = pool.clock(index))
        c->name_loc = loc;
    return TRUE;
}

BOOL clock_delete_by_index(MEMIDX index) {
    if (ht_clock == NULL_HASH_HDL)
        return FALSE;
    WORD loc;
    {
        clock_pool_lock pool;
        KOQ_CLOCK *c = pool.clock(index);
        if (!c || c->name_loc == NULL_NAME_LOC)
            return FALSE;
        loc = c->name_loc;
        c->name_loc = NULL_NAME_LOC;
    }
    return hash_clock_delete_by_index(ht_clock, &loc);
}

BOOL clock_delete_by_name(const char *name) {
    MEMIDX index = NULL_MEMIDX;
    if (!get_clock_index(name, &index))
        return FALSE;
    return clock_delete_by_index(index);
}

// ---- Time code and settings ----

BOOL clock_reference_present() {
    TCR_CB cb = {};
    tcrGetCB(&cb);
    return cb.tcStatus == TCR_TC_PRESENT;
}

WORD clock_reference_fps() {
    TCR_CB cb = {};
    tcrGetCB(&cb);
    const char *text = nullptr;
    WORD fps = 30;
    switch (cb.type) {
    case TCR_TC_TYPE_SMPTE:
        text = "\nTimecode type is SMPTE ";
        break;
    case TCR_TC_TYPE_SMPTEDF:
        text = "\nTimecode type is SMPTE drop-frame ";
        break;
    case TCR_TC_TYPE_EBU:
        text = "\nTimecode type is EBU";
        fps = 25;
        break;
    default:
        // None, unknown, and a reader that could not read the type: no code.
        text = "\nTimecode: none or of unknown type";
        break;
    }
    if (!clock_type_displayed) {
        clock_type_displayed = TRUE;
        dbg_printf("%s", text);
    }
    return fps;
}

char clock_time_synched() {
    switch (clock_time_sync) {
    case CTS_INT:
        return clock_frame_advance ? '4' : '0';
    case CTS_EXT:
        return clock_frame_advance ? '7' : '3';
    case CTS_AUTO:
        return clock_frame_advance ? '5' : '1';
    }
    report_error(ERR_SOFTWARE, "");
    return 0;
}

CLKDS clock_date_synched() {
    return clock_date_sync;
}

BOOL clock_on_hold() {
    return clock_time_sync == CTS_EXT && !clock_reference_present();
}

BOOL clock_freeze() {
    return clock_on_hold();
}

void clock_variable_hdlr(int32_t, const char *) {}

void time_add(RTIME *time, const RTIME *adjustment, WORD fps) {
    if (!time || !adjustment || fps == 0)
        return;
    DWORD frames = DWORD{time->wFraction} + adjustment->wFraction;
    DWORD seconds = DWORD{time->wSecond} + adjustment->wSecond + frames / fps;
    DWORD minutes = DWORD{time->wMinute} + adjustment->wMinute + seconds / 60;
    DWORD hours = DWORD{time->wHour} + adjustment->wHour + minutes / 60;
    time->wFraction = static_cast<WORD>(frames % fps);
    time->wSecond = static_cast<WORD>(seconds % 60);
    time->wMinute = static_cast<WORD>(minutes % 60);
    time->wHour = static_cast<WORD>(hours % 24);
}

void time_sub(RTIME *time, const RTIME *adjustment, WORD fps) {
    if (!time || !adjustment || fps == 0)
        return;
    int32_t frames = int32_t{time->wFraction} - adjustment->wFraction;
    int32_t borrow = 0;
    while (frames < 0) {
        frames += fps;
        borrow++;
    }
    int32_t seconds = int32_t{time->wSecond} - adjustment->wSecond - borrow;
    borrow = 0;
    while (seconds < 0) {
        seconds += 60;
        borrow++;
    }
    int32_t minutes = int32_t{time->wMinute} - adjustment->wMinute - borrow;
    borrow = 0;
    while (minutes < 0) {
        minutes += 60;
        borrow++;
    }
    int32_t hours = (int32_t{time->wHour} - adjustment->wHour % 24 - borrow) % 24;
    if (hours < 0)
        hours += 24;
    time->wFraction = static_cast<WORD>(frames % fps);
    time->wSecond = static_cast<WORD>(seconds % 60);
    time->wMinute = static_cast<WORD>(minutes % 60);
    time->wHour = static_cast<WORD>(hours);
}
