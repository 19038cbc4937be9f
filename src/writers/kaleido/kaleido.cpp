// The Kaleido serial driver: a window's commands from its evaluated text, the console rendering
// of that text, and the lines: set-up and removal of devices, one port task per line that sends
// changed windows, blanks removed ones, follows the layout router and refreshes every window in
// rotation, and the tally task's walk over the lines. The tally task evaluates the devices.
#include "writers/kaleido/kaleido.h"

#include <cctype>
#include <cstring>

#include "cfg/cfgstore.h"
#include "comm/devsetup.h"
#include "comm/ports.h"
#include "comm/serial/async.h"
#include "console/conrpt.h"
#include "core/comled.h"
#include "core/settings.h"
#include "exec/report.h"
#include "exec/task.h"
#include "log/logger.h"
#include "memory/sdvalloc.h"
#include "statdev/dispatch.h"
#include "statdev/ids.h"
#include "statdev/names.h"
#include "statdev/portreg.h"
#include "tally/sdvtally.h"
#include "tally/tally.h"
#include "util/snprintf.h"
#include "util/strings.h"
#include "writers/mv_layout.h"
#include "writers/serwalk.h"

KLDO_CTRL kldo_ctrl[MAX_KLDOPORT];

namespace {

constexpr TASKHDL KLDO_NO_TASK = 512;
constexpr int16_t KLDO_INITIAL_STARTUP_TIME = 20000;
constexpr int16_t KLDO_STARTUP_TIME = 1000;
constexpr LONG KLDO_HOLDOFF_TIME = 1000;
constexpr DWORD KLDO_REFRESH_TIME = 250;
constexpr WORD MAX_KLDO_REMOVE = 64;
constexpr WORD KLDO_STD_DISPLAY_SIZE = 60;
const char *const DEFAULT_FORMAT = "38400/8/n/1";

constexpr BYTE kaleido_colour_map[16] = {1, 16, 13, 15, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14};

struct KLDO_LINE {
    std::atomic<WORD> port_index{MAX_KLDOPORT};
    std::atomic<TASKHDL> task_no{KLDO_NO_TASK};
    std::atomic<BOOL> task_exit{FALSE};
    COMLEDH comled_handle = NULL_COMLED_HANDLE;
    int16_t startup_time = KLDO_INITIAL_STARTUP_TIME;
    LONG holdoff_time = 0;
    QUEUE_START changed_dspy{0xFFFF, 0xFFFF};
    WORD removed[MAX_KLDO_REMOVE];
    WORD removed_get = 0, removed_count = 0;
    BOOL installed = FALSE;
    BOOL listed = FALSE;
    std::atomic<int32_t> answered{0};
    MAILBOX kldo_startup;
    CRITICAL_SECTION cs_direct_text, cs_changed_dspy, cs_startup, cs_online_state;
};

KLDO_LINE lines[KLDO_LPORTS];
WORD kldoportfreelist[MAX_KLDOPORT];
WORD kldoporttop = 0;
std::atomic<DWORD> changed_dspy_port{0};
WORD kldo_cpl_hdl = 0xFFFF;
char dspy_remove_request_list[MAX_KLDO_REMOVE][KLDO_TXBUF_SIZE];
WORD dspyremfreelist[MAX_KLDO_REMOVE];
WORD dspyremtop = 0;
CRITICAL_SECTION cs_removed_dspy;
bool init_done = false;

bool debug_port(LPORT lport) {
    return debug_channel == lport;
}

// Group letter and window number of a device id: W1-W16 for 0 to 15, I1-I16 above.
char group_of(WORD id) {
    return id < 16 ? 'W' : 'I';
}
int number_of(WORD id) {
    return id % 16 + 1;
}

// A byte the multiviewer would read as an answer, a frame byte or the end of the quoted text
// goes out as "?".
char label_byte(char c) {
    BYTE b = static_cast<BYTE>(c);
    return (b < 0x20 || b == 0x7F || c == '"') ? '?' : c;
}

class PortRead {
public:
    explicit PortRead(LPORT lport) : lport_(lport) { lock_logical_port(RM_KLDOHDLR, lport_); }
    ~PortRead() { unlock_logical_port(RM_KLDOHDLR, lport_); }

private:
    LPORT lport_;
};

} // namespace

// ---- Windows ----

BOOL kaleido_window_commands(const char *evaluated, WORD id, WORD size, BOOL background,
                             KLDO_COMMANDS *out) {
    out->count = 0;
    constexpr WORD BUF = 300;
    char text_buffer[BUF];
    WORD w = 0;
    WORD text_colour = 2, background_colour = 0;
    bool tally = false;
    enum { FINDKW, COLOUR, JUSTIFY } kw = FINDKW;
    enum { FINDLP, FINDPARAM1, GETPARAM1, FINDRP } state = FINDLP;
    const char *s = evaluated ? evaluated : "";
    const char *token = nullptr;
    WORD value = 0;
    bool error = false;
    auto copy = [&](char c) { text_buffer[w++] = c; };
    auto flush = [&]() {
        WORD n = static_cast<WORD>(s - token);
        if (BUF - w < n) {
            error = true;
            return;
        }
        memcpy(text_buffer + w, token, n);
        w = static_cast<WORD>(w + n);
        kw = FINDKW;
    };
    auto apply = [&]() {
        if (value <= 255) {
            text_colour = value & 0x0F;
            background_colour = (value >> 4) & 0x0F;
        } else {
            tally = true;
        }
    };
    while (*s && w < 299 && !error) {
        char c = *s;
        bool digit = c >= '0' && c <= '9';
        if (kw == FINDKW) {
            char u1 = static_cast<char>(toupper(static_cast<unsigned char>(s[1])));
            if ((c == 'A' || c == 'a') && (u1 == 'C' || u1 == 'J')) {
                token = s;
                kw = u1 == 'C' ? COLOUR : JUSTIFY;
                state = FINDLP;
                s += 2;
            } else {
                copy(c);
                s++;
            }
            continue;
        }
        switch (state) {
        case FINDLP:
            if (c == '(') {
                state = FINDPARAM1;
                s++;
            } else if (c == ' ') {
                s++;
            } else {
                flush();
            }
            break;
        case FINDPARAM1:
            if (digit) {
                value = static_cast<WORD>(c - '0');
                state = kw == COLOUR ? GETPARAM1 : FINDRP;
                s++;
            } else if (c == ' ') {
                copy(c);
                s++;
            } else {
                flush();
            }
            break;
        case GETPARAM1:
            if (digit) {
                value = static_cast<WORD>(value * 10 + (c - '0'));
                s++;
            } else if (c == ')') {
                apply();
                kw = FINDKW;
                s++;
            } else if (c == ' ') {
                state = FINDRP;
                s++;
            } else {
                copy(c);
                s++;
            }
            break;
        case FINDRP:
            if (c == ')') {
                if (kw == COLOUR)
                    apply();
                kw = FINDKW;
                s++;
            } else if (c == ' ') {
                copy(c);
                s++;
            } else {
                flush();
            }
            break;
        }
    }
    if (kw != FINDKW && !error && !*s)
        flush();
    if (error || w >= 299) {
        report_error(ERR_WARNING, "Parse error");
        return FALSE;
    }
    if (size > 0 && w > size)
        w = size;
    text_buffer[w] = '\0';
    for (WORD i = 0; i < w; i++)
        text_buffer[i] = label_byte(text_buffer[i]);
    char g = group_of(id);
    int n = number_of(id);
    auto add = [&](int length) {
        if (length < 0)
            length = 0;
        out->length[out->count] = static_cast<WORD>(
            length < KLDO_TXBUF_SIZE ? length : static_cast<int>(KLDO_TXBUF_SIZE) - 1);
        out->count++;
    };
    if (background) {
        add(MySnprintf(out->text[out->count], KLDO_TXBUF_SIZE, "WT%c%d %d ", g, n, tally ? 1 : 0));
        add(MySnprintf(out->text[out->count], KLDO_TXBUF_SIZE, "IX%c%d S ", g, n));
        if (tally)
            add(MySnprintf(out->text[out->count], KLDO_TXBUF_SIZE, "IT%c%d G ", g, n));
    }
    add(MySnprintf(out->text[out->count], KLDO_TXBUF_SIZE, "TC%c%d %d ", g, n,
                   kaleido_colour_map[text_colour]));
    add(MySnprintf(out->text[out->count], KLDO_TXBUF_SIZE, "TB%c%d %d ", g, n,
                   kaleido_colour_map[background_colour]));
    // The text as the SX command carries it: too long a command is left to the link to refuse.
    char sx[KLDO_TXBUF_SIZE * 3];
    int sx_length = MySnprintf(sx, sizeof sx, "SX%c%d %c%.*s%c ", g, n, '"', static_cast<int>(w),
                               text_buffer, '"');
    if (sx_length >= KLDO_TXBUF_SIZE) {
        // Kept whole in the length so the link refuses it as too long.
        memcpy(out->text[out->count], sx, KLDO_TXBUF_SIZE - 1);
        out->text[out->count][KLDO_TXBUF_SIZE - 1] = '\0';
        out->length[out->count] = static_cast<WORD>(sx_length);
        out->count++;
    } else {
        memcpy(out->text[out->count], sx, static_cast<size_t>(sx_length) + 1);
        add(sx_length);
    }
    return TRUE;
}

BOOL kldo_dspy_message_output(LPORT lport, SDVIDX statdev_index, WORD retry, BOOL background) {
    if (statdev_index == NULL_SDVIDX) {
        report_error(ERR_SOFTWARE, "Invalid statdev index");
        return FALSE;
    }
    DWORD result = COMERR_OK;
    WORD attempts = retry ? retry : 1;
    for (WORD attempt = 0; attempt < attempts; attempt++) {
        char text[STATDEV_TEXT_SIZE];
        WORD id, size;
        {
            statdev_lockr sd(statdev_index);
            if (!sd)
                return TRUE;
            memcpy(text, sd->text[1], sizeof text);
            text[sizeof text - 1] = '\0';
            id = sd->id;
            size = sd->size;
        }
        if (id >= KLDO_INVALID_ID)
            return TRUE; // no window to show it in
        KLDO_COMMANDS commands;
        if (!kaleido_window_commands(text, id, size, background, &commands))
            return TRUE;
        result = COMERR_OK;
        for (WORD i = 0; i < commands.count && result == COMERR_OK; i++)
            result = kldo_buffer_write(lport, commands.text[i], commands.length[i]);
        if (result != COMERR_TIMEOUT)
            break;
    }
    return result == COMERR_OK;
}

WORD kaleido_text_copy(PPORT, char *dst, const char *src, WORD dst_length) {
    if (dst_length == 0)
        return 0;
    auto console_colour = [](WORD bg, WORD fg) -> int {
        static const BYTE low[4][4] = {{0, 1, 2, 3}, {1, 0, 1, 1}, {2, 1, 0, 3}, {3, 1, 3, 0}};
        if (bg < 4)
            return fg < 4 ? low[bg][fg] : (bg == 1 ? 1 : bg == 3 ? 3 : 2);
        if (fg < 4)
            return fg == 0 ? 1 : fg;
        return fg == bg ? 0 : 2;
    };
    WORD w = 0;
    {
        WORD n = dst_length > 5 ? 5 : static_cast<WORD>(dst_length - 1);
        memcpy(dst, "AJ(1)", n);
        w = n;
    }
    enum { IDLE, FINDLP, FINDPARAM, GETPARAM, FINDRP } state = IDLE;
    bool colour_kw = false;
    const char *token = nullptr;
    WORD value = 0;
    bool error = false;
    const char *s = src ? src : "";
    auto room = [&]() { return static_cast<WORD>(dst_length - w); };
    auto append = [&](const char *p, WORD n) {
        if (n > room()) {
            error = true;
            return;
        }
        memcpy(dst + w, p, n);
        w = static_cast<WORD>(w + n);
    };
    auto flush = [&]() {
        append(token, static_cast<WORD>(s - token));
        state = IDLE;
    };
    auto complete = [&]() {
        WORD pending = static_cast<WORD>(s - token);
        if (room() < pending) {
            error = true;
            return;
        }
        if (value <= 255) {
            char t[12];
            int n = MySnprintf(t, sizeof t, "AC(%d)",
                               console_colour((value >> 4) & 0x0F, value & 0x0F));
            append(t, static_cast<WORD>(n));
        }
        state = IDLE;
    };
    while (*s && w < dst_length && !error) {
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
                dst[w++] = c;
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
                flush();
            }
            break;
        case FINDPARAM:
            if (!colour_kw) {
                if (c == ')')
                    state = IDLE;
                s++;
            } else if (digit) {
                value = static_cast<WORD>(c - '0');
                state = GETPARAM;
                s++;
            } else if (c == ' ') {
                dst[w++] = c;
                s++;
            } else {
                flush();
            }
            break;
        case GETPARAM:
            if (digit) {
                value = static_cast<WORD>(value * 10 + (c - '0'));
                s++;
            } else if (c == ')') {
                s++;
                complete();
            } else if (c == ' ') {
                state = FINDRP;
                s++;
            } else {
                dst[w++] = c;
                s++;
            }
            break;
        case FINDRP:
            if (c == ')') {
                s++;
                complete();
            } else if (c == ' ') {
                dst[w++] = c;
                s++;
            } else {
                flush();
            }
            break;
        }
    }
    if (!error && state != IDLE && !*s && static_cast<WORD>(s - token) <= room())
        append(token, static_cast<WORD>(s - token));
    if (w >= dst_length)
        w = static_cast<WORD>(dst_length - 1);
    dst[w] = '\0';
    return w;
}

// ---- Lines ----

WORD kldo_port_record(LPORT lport) {
    return lport < KLDO_LPORTS ? lines[lport].port_index.load() : MAX_KLDOPORT;
}

int16_t kldo_startup_left(LPORT lport) {
    if (lport >= KLDO_LPORTS)
        return 0;
    CsHold hold(&lines[lport].cs_startup);
    return lines[lport].startup_time;
}

void kldo_startup_set(LPORT lport, int16_t ms) {
    if (lport >= KLDO_LPORTS)
        return;
    {
        CsHold hold(&lines[lport].cs_startup);
        lines[lport].startup_time = ms;
    }
    serwalk_mailbox_post(&lines[lport].kldo_startup);
}

void kldo_link_answered(LPORT lport) {
    if (lport >= KLDO_LPORTS)
        return;
    KLDO_LINE &l = lines[lport];
    comled_update(l.comled_handle, KLDO_RX_TIMEOUT);
    int32_t now = 0;
    exec_elapsed_time(&now);
    l.answered = now == 0 ? 1 : now;
    WORD idx = l.port_index;
    if (idx < MAX_KLDOPORT) {
        WORD state = kldo_ctrl[idx].online_state;
        if (state == KLDO_OLS_IDLE || state == KLDO_OLS_WENT_OFFLINE)
            kaleido_comled_callback(lport, COMLED_EVENT_ONLINE_GREEN);
    }
}

void kaleido_comled_callback(WORD lport, WORD status) {
    if (debug_port(lport))
        dbg_printf("\ncomled_callback %d:%d ", lport, status);
    WORD idx = kldo_port_record(lport);
    if (idx >= MAX_KLDOPORT) {
        report_error(ERR_WARNING, "KLDO port invalid ");
        return;
    }
    CsHold hold(&lines[lport].cs_online_state);
    std::atomic<WORD> &state = kldo_ctrl[idx].online_state;
    if (status == COMLED_EVENT_ONLINE_GREEN)
        state = state == KLDO_OLS_IDLE ? KLDO_OLS_ONLINE : KLDO_OLS_WENT_ONLINE;
    else if (status == COMLED_EVENT_OFFLINE_RED && state != KLDO_OLS_IDLE)
        state = KLDO_OLS_WENT_OFFLINE;
}

namespace {

// The line's silence turns into the offline state once it has lasted the link time-out.
void link_timeout_check(LPORT lport, WORD idx) {
    KLDO_LINE &l = lines[lport];
    WORD state = kldo_ctrl[idx].online_state;
    if (state != KLDO_OLS_ONLINE && state != KLDO_OLS_WENT_ONLINE)
        return;
    if (exec_elapsed_check(l.answered.load()) > static_cast<LONG>(KLDO_RX_TIMEOUT))
        kaleido_comled_callback(lport, COMLED_EVENT_OFFLINE_RED);
}

BOOL users_taken(const KLDO_CTRL *p) {
    return p->sdv_queue_user[0] != MAX_SDV_QUEUE;
}

bool task_must_end(LPORT lport) {
    TASKHDL me = lines[lport].task_no;
    return lines[lport].task_exit || (me != KLDO_NO_TASK && exec_task_return(me));
}

BOOL dspy_remove_execute(LPORT lport) {
    KLDO_LINE &l = lines[lport];
    char text[KLDO_TXBUF_SIZE];
    WORD length = 0;
    {
        CsHold hold(&cs_removed_dspy);
        if (l.removed_count == 0)
            return FALSE;
        WORD entry = l.removed[l.removed_get];
        l.removed_get = static_cast<WORD>((l.removed_get + 1) % MAX_KLDO_REMOVE);
        l.removed_count--;
        memcpy(text, dspy_remove_request_list[entry], sizeof text);
        length = static_cast<WORD>(strnlen(text, sizeof text - 1));
        if (dspyremtop < MAX_KLDO_REMOVE)
            dspyremfreelist[dspyremtop++] = entry;
    }
    kldo_buffer_write(lport, text, length);
    return TRUE;
}

void removed_drop(LPORT lport) {
    mv_layout::line_removed_drop(lines[lport], dspyremfreelist, dspyremtop, &cs_removed_dspy);
}

BOOL dspy_remove_request(LPORT lport, SDVIDX statdev_index) {
    WORD idx = kldo_port_record(lport);
    if (idx >= MAX_KLDOPORT)
        return FALSE;
    KLDO_CTRL *p = &kldo_ctrl[idx];
    if (p->current_layout >= KLDO_NO_LAYOUT && p->default_layout >= KLDO_NO_LAYOUT) {
        report_error(ERR_WARNING, "");
        return FALSE;
    }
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
    if (id >= KLDO_INVALID_ID || (layout != p->current_layout && layout != p->default_layout))
        return FALSE;
    KLDO_LINE &l = lines[lport];
    {
        CsHold hold(&cs_removed_dspy);
        if (dspyremtop == 0 || l.removed_count >= MAX_KLDO_REMOVE) {
            report_error(ERR_WARNING, "Too many RUVOs removed");
            return FALSE;
        }
        WORD entry = dspyremfreelist[--dspyremtop];
        MySnprintf(dspy_remove_request_list[entry], KLDO_TXBUF_SIZE, "SX%c%d %c%*s%c ",
                   group_of(id), number_of(id), '"', 35, "", '"');
        l.removed[(l.removed_get + l.removed_count) % MAX_KLDO_REMOVE] = entry;
        l.removed_count++;
    }
    serwalk_mailbox_post(&kldo_link[lport].kldo_rdy);
    return TRUE;
}

// Takes the head of a layout's queue and moves it to the end; NULL_SDVIDX when empty.
SDVIDX layout_rotate(KLDO_CTRL *p, WORD slot, bool move) {
    WORD user = p->sdv_queue_user[SDVQ_USER_DEVL];
    QUEUE_START &q = p->layout[slot].queue;
    if (q.start == 0xFFFF)
        return NULL_SDVIDX;
    MEMIDX head = q.start;
    SDVIDX dev = NULL_SDVIDX;
    queueSDV_forward(user, &dev, head);
    if (move && q.end != head && queueSDV_unlink(user, nullptr, head, &q))
        queueSDV_link_after(user, head, q.end, &q);
    return dev;
}

// Sends each window of the layout once, five a step, each marked as it goes.
bool first_refresh_layout(LPORT lport, WORD idx, bool current) {
    KLDO_CTRL *p = &kldo_ctrl[idx];
    for (;;) {
        if (task_must_end(lport))
            return false;
        while (kldo_sync_write(lport) != COMERR_OK) {
            kldo_change_cancel(lport);
            if (task_must_end(lport))
                return false;
            link_timeout_check(lport, idx);
        }
        kaleido_current_layout_check(lport);
        kaleido_layout_switch_check(lport);
        kaleido_sync_check(lport);
        bool sent = false;
        {
            PortRead hold(lport);
            WORD slot = current ? p->current_layout : p->default_layout;
            for (int step = 0; step < 5 && slot < KLDO_NO_LAYOUT; step++) {
                SDVIDX dev = layout_rotate(p, slot, false);
                if (dev == NULL_SDVIDX || statdev_id_init_flag(dev))
                    break;
                if (!kldo_dspy_message_output(lport, dev, 1, FALSE))
                    break;
                layout_rotate(p, slot, true);
                sent = true;
            }
        }
        if (!sent)
            return true;
        exec_task_delay(0, 100);
    }
}

void changes_send(LPORT lport, WORD idx, bool *sent) {
    KLDO_LINE &l = lines[lport];
    KLDO_CTRL *p = &kldo_ctrl[idx];
    PortRead hold(lport);
    CsHold direct(&l.cs_direct_text);
    CsHold changed(&l.cs_changed_dspy);
    while (l.changed_dspy.start != 0xFFFF && p->online_state == KLDO_OLS_ONLINE) {
        SDVIDX dev = NULL_SDVIDX;
        if (!serwalk_queue_take(MAX_SDV_QUEUE, &l.changed_dspy, &dev))
            break;
        if (l.changed_dspy.start == 0xFFFF)
            changed_dspy_port &= ~(1u << lport);
        *sent = true;
        if (sdvalloc_device_in_use(dev) && !kldo_dspy_message_output(lport, dev, 3, FALSE))
            break;
    }
    if (l.changed_dspy.start == 0xFFFF)
        changed_dspy_port &= ~(1u << lport);
}

DWORD kldo_task(USER_PTR arg) {
    LPORT lport = static_cast<LPORT>(arg);
    WORD idx = kldo_port_record(lport);
    if (lport >= KLDO_LPORTS || idx >= MAX_KLDOPORT) {
        report_error(ERR_FATAL, "KLDO port task without record ");
        return 0;
    }
    KLDO_LINE &l = lines[lport];
    KLDO_CTRL *p = &kldo_ctrl[idx];
    cfg_setup_wait();
    comled_update(l.comled_handle, 10000);
    int32_t stamp = 0;
    exec_elapsed_time(&stamp);
    for (;;) {
        exec_mailbox_pend(nullptr, &l.kldo_startup, KLDO_REFRESH_TIME);
        if (task_must_end(lport))
            goto out;
        comled_update(l.comled_handle, KLDO_RX_TIMEOUT);
        LONG passed = exec_elapsed_time(&stamp);
        CsHold hold(&l.cs_startup);
        if (l.startup_time > 0)
            l.startup_time = static_cast<int16_t>(
                l.startup_time -
                (passed > KLDO_INITIAL_STARTUP_TIME ? KLDO_INITIAL_STARTUP_TIME : passed));
        if (l.startup_time < 1)
            break;
    }
    // The start-up kept the link monitor fed: the line counts as answering from here.
    kldo_link_answered(lport);
    dbg_printf("\nsending kldo first refresh ");
    // Both layouts, so the default windows need not wait for the rotation.
    if (!first_refresh_layout(lport, idx, true) || !first_refresh_layout(lport, idx, false))
        goto out;
    dbg_printf("\nkldo first refresh done ");
    {
        int32_t holdoff_tick = 0;
        exec_elapsed_time(&holdoff_tick);
        for (;;) {
            if (task_must_end(lport))
                goto out;
            exec_mailbox_pend(nullptr, &kldo_link[lport].kldo_rdy, KLDO_REFRESH_TIME);
            if (task_must_end(lport))
                goto out;
            link_timeout_check(lport, idx);
            if (p->online_state == KLDO_OLS_WENT_OFFLINE) {
                kldo_change_cancel(lport);
                kldo_sync_write(lport);
                continue;
            }
            LONG holdoff;
            {
                CsHold direct(&l.cs_direct_text);
                CsHold changed(&l.cs_changed_dspy);
                LONG passed = exec_elapsed_time(&holdoff_tick);
                if (l.holdoff_time > 0) {
                    l.holdoff_time -= passed;
                    if (l.holdoff_time < 0)
                        l.holdoff_time = 0;
                }
                holdoff = l.holdoff_time;
            }
            char frame[KLDO_TXBUF_SIZE];
            while (kldo_rx_take(lport, frame, sizeof frame, nullptr)) {
            }
            bool sent = false;
            changes_send(lport, idx, &sent);
            if (sent)
                continue;
            if (dspy_remove_execute(lport))
                continue;
            kaleido_current_layout_check(lport);
            kaleido_layout_switch_check(lport);
            if (p->current_layout >= KLDO_NO_LAYOUT && p->default_layout >= KLDO_NO_LAYOUT) {
                dbg_printf("\nKLDO(%d): No default or current layout", lport);
                continue;
            }
            if (holdoff == 0) {
                PortRead hold(lport);
                bool ok = true;
                for (WORD slot : {p->current_layout.load(), p->default_layout.load()}) {
                    if (!ok || slot >= KLDO_NO_LAYOUT)
                        continue;
                    SDVIDX dev = layout_rotate(p, slot, true);
                    if (dev == NULL_SDVIDX)
                        ok = kldo_sync_write(lport) == COMERR_OK;
                    else
                        ok = kldo_dspy_message_output(lport, dev, 1, TRUE);
                }
            }
            SDRwait_release();
        }
    }
out:
    // The last device's window is blanked before the line closes.
    if (l.task_exit)
        while (dspy_remove_execute(lport)) {
        }
    l.task_no = KLDO_NO_TASK;
    return 0;
}

// Ends the line's task, under the line's write lock, released meanwhile.
void task_stop(LPORT lport) {
    KLDO_LINE &l = lines[lport];
    TASKHDL t = l.task_no;
    if (t == KLDO_NO_TASK)
        return;
    l.task_exit = TRUE;
    serwalk_mailbox_post(&kldo_link[lport].kldo_rdy);
    serwalk_mailbox_post(&l.kldo_startup);
    unlockw_logical_port(RM_KLDOHDLR, lport);
    // Its blanking is bounded by the answer time-out of each command.
    for (int i = 0; i < 500 && l.task_no != KLDO_NO_TASK; i++)
        exec_task_delay(0, 10);
    if (l.task_no != KLDO_NO_TASK) {
        exec_task_delete(t);
        l.task_no = KLDO_NO_TASK;
    }
    lockw_logical_port(RM_KLDOHDLR, lport);
    l.task_exit = FALSE;
}

// Gives back what the line's first set-up took; under the line's write lock.
void line_release(LPORT lport) {
    KLDO_LINE &l = lines[lport];
    WORD idx = l.port_index;
    if (idx < MAX_KLDOPORT) {
        KLDO_CTRL *p = &kldo_ctrl[idx];
        kldo_change_cancel(lport);
        removed_drop(lport);
        for (WORD slot = 0; slot < MAX_KALEIDO_LAYOUT; slot++)
            kldo_layout_name_delete(idx, slot);
        if (p->default_layout < KLDO_NO_LAYOUT) {
            // Devices left on the default layout still hold their elements: let them go.
            serwalk_queue_empty(p->sdv_queue_user[SDVQ_USER_DEVL],
                                &p->layout[p->default_layout].queue);
        }
        if (users_taken(p))
            SDVQ_USER_REMOVE(p->sdv_queue_user);
        kldo_layout_reset(idx);
        l.port_index = MAX_KLDOPORT;
        if (kldoporttop < MAX_KLDOPORT)
            kldoportfreelist[kldoporttop++] = idx;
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

} // namespace

BOOL kldo_init() {
    if (!init_done) {
        kldo_cpl_hdl = comm_port_list_register();
        InitializeCriticalSection(&cs_removed_dspy, 0);
        for (LPORT lport = 0; lport < KLDO_LPORTS; lport++) {
            KLDO_LINE &l = lines[lport];
            InitializeCriticalSection(&l.cs_direct_text, 0);
            InitializeCriticalSection(&l.cs_changed_dspy, 0);
            InitializeCriticalSection(&l.cs_startup, 0);
            InitializeCriticalSection(&l.cs_online_state, 0);
            InitializeCriticalSection(&kldo_link[lport].cs_tx, 0);
            exec_mailbox_setup(&l.kldo_startup);
            exec_mailbox_setup(&kldo_link[lport].kldo_rdy);
            exec_mailbox_setup(&kldo_link[lport].kldo_tx_ack);
        }
        init_done = true;
    }
    kldoporttop = 0;
    for (WORD i = MAX_KLDOPORT; i > 0; i--)
        kldoportfreelist[kldoporttop++] = static_cast<WORD>(i - 1);
    dspyremtop = 0;
    for (WORD i = MAX_KLDO_REMOVE; i > 0; i--)
        dspyremfreelist[dspyremtop++] = static_cast<WORD>(i - 1);
    changed_dspy_port = 0;
    kldo_router_index = 0xFFFF;
    for (LPORT lport = 0; lport < KLDO_LPORTS; lport++) {
        mv_layout::line_reset(lines[lport], MAX_KLDOPORT, KLDO_NO_TASK, KLDO_INITIAL_STARTUP_TIME);
        kldo_link_reset(lport);
    }
    for (WORD i = 0; i < MAX_KLDOPORT; i++) {
        kldo_layout_reset(i);
        kldo_ctrl[i].online_state = KLDO_OLS_IDLE;
        for (WORD &u : kldo_ctrl[i].sdv_queue_user)
            u = MAX_SDV_QUEUE;
    }
    return TRUE;
}

BOOL kldo_setup(LPORT lport, DWORD, DWORD, WORD, WORD, const char *format, WORD model,
                DEVIDX statdev_index, BOOL first_device) {
    if (lport >= KLDO_LPORTS) {
        report_error(ERR_WARNING, "KLDO set-up on a port beyond 12 ");
        return FALSE;
    }
    if (comm_device_conflict(HDW_SERIAL, model, lport)) {
        report_error(ERR_WARNING, "Port conflict");
        return FALSE;
    }
    KLDO_LINE &l = lines[lport];
    statdev_port_register(get_physical_port(RM_KLDOHDLR, lport), HDW_SERIAL);
    lockw_logical_port(RM_KLDOHDLR, lport);
    if (kldo_router_index == 0xFFFF)
        kaleido_router_create();
    BOOL ok = TRUE;
    bool fresh = false;
    if (first_device || l.port_index >= MAX_KLDOPORT) {
        if (l.port_index >= MAX_KLDOPORT) {
            const char *f = format && *format ? format : DEFAULT_FORMAT;
            if (!l.installed)
                l.installed = AsyncInstall(lport, 0, f, kldo_intpt, nullptr);
            if (!l.installed) {
                report_error(ERR_WARNING, "KLDO port cannot be installed");
                ok = FALSE;
            } else if (kldoporttop == 0) {
                // A refused line keeps nothing: no installation, no link monitor.
                report_error(ERR_WARNING, "Too many different KLDO ports assigned");
                line_release(lport);
                ok = FALSE;
            } else {
                if (l.comled_handle == NULL_COMLED_HANDLE &&
                    comm_led_no(RM_KLDOHDLR, lport) != 0xFFFF)
                    l.comled_handle =
                        comled_register4(RM_KLDOHDLR, lport, KLDO_RX_TIMEOUT, 0, 0, statdev_index);
                WORD idx = kldoportfreelist[--kldoporttop];
                KLDO_CTRL *p = &kldo_ctrl[idx];
                kldo_layout_reset(idx);
                SDVQ_USER_SETUP(p->sdv_queue_user);
                p->lport = lport;
                l.listed = TRUE;
                kldo_link_reset(lport);
                fresh = true;
                l.port_index = idx;
                kaleido_router_output_create(lport);
                p->online_state = KLDO_OLS_IDLE;
                serwalk_mailbox_drain(&kldo_link[lport].kldo_rdy);
                serwalk_mailbox_drain(&l.kldo_startup);
                serwalk_mailbox_drain(&kldo_link[lport].kldo_tx_ack);
            }
        }
    }
    changed_dspy_port &= ~(1u << lport);
    {
        CsHold hold(&l.cs_startup);
        l.startup_time = KLDO_INITIAL_STARTUP_TIME;
    }
    WORD idx = l.port_index;
    if (ok && idx < MAX_KLDOPORT) {
        statdev_kaleido_layout_assign(idx, statdev_index);
        if (l.task_no == KLDO_NO_TASK) {
            TASKHDL task = exec_task_assign();
            if (task != NULL_TASK) {
                l.task_no = task;
                exec_task_create_ex(task, kldo_task, 8000, 1, 0, 0, lport, 0);
            }
        }
        // Transmit is the link's own on a line already running: turned off here, it would
        // stop the frame going out after the byte that had left, and the next frame would
        // follow the cut one on the line.
        AsyncEnableInterrupt(lport, fresh ? ASYNC_ENABLE_RX | ASYNC_ENABLE_TX : ASYNC_ENABLE_RX,
                             ASYNC_ENABLE_RX);
    }
    unlockw_logical_port(RM_KLDOHDLR, lport);
    if (ok)
        kldo_change_post(statdev_index);
    else if (l.port_index >= MAX_KLDOPORT)
        statdev_port_unregister2(get_physical_port(RM_KLDOHDLR, lport), HDW_SERIAL);
    return ok;
}

BOOL kldo_remove(LPORT lport, DEVIDX statdev_index, BOOL last_device) {
    if (lport >= KLDO_LPORTS)
        return TRUE;
    KLDO_LINE &l = lines[lport];
    lockw_logical_port(RM_KLDOHDLR, lport);
    WORD idx = l.port_index;
    dspy_remove_request(lport, statdev_index);
    if (idx < MAX_KLDOPORT)
        statdev_kaleido_layout_deassign(idx, statdev_index);
    if (last_device) {
        task_stop(lport);
        if (debug_port(lport))
            dbg_printf("\nkldo(%d) last device removed ", lport);
        line_release(lport);
    }
    unlockw_logical_port(RM_KLDOHDLR, lport);
    if (last_device && idx < MAX_KLDOPORT)
        statdev_port_unregister2(get_physical_port(RM_KLDOHDLR, lport), HDW_SERIAL);
    return TRUE;
}

void kldo_change_post(SDVIDX statdev_index) {
    PPORT pport;
    WORD layout;
    {
        statdev_lockr sd(statdev_index);
        if (!sd)
            return;
        pport = sd->physical_port;
        layout = sd->layout_index;
    }
    LPORT lport = _get_logical_port(RM_KLDOHDLR, pport, FALSE);
    if (lport >= KLDO_LPORTS) {
        report_error(ERR_WARNING, "");
        return;
    }
    if (debug_port(lport))
        dbg_printf("\nkldo_chg_post ");
    WORD idx = kldo_port_record(lport);
    if (idx >= MAX_KLDOPORT)
        return;
    KLDO_CTRL *p = &kldo_ctrl[idx];
    // A device whose name gave it no layout (never assigned, or none) is no window: it would
    // write into window W1 of whatever the multiviewer shows, most of all on a line without
    // layouts, whose "none" it would match.
    if (layout >= KLDO_NO_LAYOUT)
        return;
    if (layout != p->current_layout && layout != p->default_layout)
        return; // not on screen: the layout switch sends it when its layout comes on
    KLDO_LINE &l = lines[lport];
    {
        CsHold direct(&l.cs_direct_text);
        CsHold changed(&l.cs_changed_dspy);
        queueSDV_after(MAX_SDV_QUEUE, statdev_index, l.changed_dspy.end, &l.changed_dspy);
        changed_dspy_port |= 1u << lport;
        l.holdoff_time = KLDO_HOLDOFF_TIME;
    }
    if (debug_port(lport))
        dbg_printf("\nposting changed KLDO %d ", statdev_index);
    serwalk_mailbox_post(&kldo_link[lport].kldo_rdy);
}

void kldo_change_cancel(LPORT lport) {
    if (lport >= KLDO_LPORTS)
        return;
    mv_layout::line_changes_drop(lines[lport], changed_dspy_port, lport);
}

BOOL kldo_busy() {
    return changed_dspy_port != 0;
}

void kldo_new_device() {
    mv_layout::lines_startup_shorten(lines, KLDO_STARTUP_TIME);
}

BOOL kldo_port_lock(WORD *lport, WORD *current, WORD *next) {
    if (*lport == 0xFFFF) {
        lock_comm_port_list(kldo_cpl_hdl);
        *current = 0;
    }
    *current = mv_layout::line_listed_from(lines, *current);
    if (*current == 0xFFFF) {
        unlock_comm_port_list(kldo_cpl_hdl);
        return FALSE;
    }
    *lport = *current;
    *next = mv_layout::line_listed_from(lines, static_cast<WORD>(*current + 1));
    lock_logical_port(RM_KLDOHDLR, *lport);
    return TRUE;
}

BOOL kldo_port_unlock(WORD lport, WORD *current, WORD *next) {
    unlock_logical_port(RM_KLDOHDLR, lport);
    if (*next == 0xFFFF) {
        unlock_comm_port_list(kldo_cpl_hdl);
        return FALSE;
    }
    if (*next == *current) {
        report_error(ERR_FATAL, "");
        unlock_comm_port_list(kldo_cpl_hdl);
        return FALSE;
    }
    *current = *next;
    return TRUE;
}

void kaleido_bind() {
    COMM_HANDLERS row = {};
    row.init = kldo_init;
    row.setup = kldo_setup;
    row.remove = kldo_remove;
    row.register_port = [](PPORT, WORD, BOOL, COMM_INIT_FNC) {};
    row.lock = [](BOOL) {};
    comm_model_driver_register(RM_KLDOHDLR, row);
    STATDEV_TYPE_ENTRIES entries = {};
    entries.change_post = [](SDVIDX statdev_index, WORD, const char *, int) {
        kldo_change_post(statdev_index);
    };
    statdev_type_entries_register(SD_KOQ_KALEIDO, &entries);
    STATDEV_LAYOUT_HOOKS hooks = {};
    hooks.kaleido = {kldo_layout_name_insert,
                     kldo_layout_queue,
                     kldo_default_display_insert,
                     kldo_layout_unqueue,
                     kldo_layout_name_delete,
                     kldo_default_display_delete,
                     [](WORD) {},
                     [](WORD) {}};
    statdev_layout_hooks_register(&hooks);
    tally_hooks.kldo_busy = kldo_busy;
    tally_hooks.kldo_ports.lock = kldo_port_lock;
    tally_hooks.kldo_ports.unlock = kldo_port_unlock;
    conrpt_text_copy_register(
        SD_KOQ_KALEIDO, [](WORD port, char *out, WORD room, const char *text, DWORD) {
            return kaleido_text_copy(port, out, text, static_cast<WORD>(room + 1));
        });
}
