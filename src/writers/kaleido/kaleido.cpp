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
#include "writers/mvwindow.h"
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
    int32_t startup_stamp = 0; // the tick the time left counts from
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
MV_REMOVE_POOL<MAX_KLDO_REMOVE, KLDO_TXBUF_SIZE> removals;
bool init_done = false;

bool debug_port(LPORT lport) {
    return debug_channel_now() == lport;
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

struct PortRead : mv_layout::PortRead {
    explicit PortRead(LPORT lport) : mv_layout::PortRead(RM_KLDOHDLR, lport) {}
};

static_assert(KLDO_OLS_IDLE == MV_OLS_IDLE && KLDO_OLS_WENT_OFFLINE == MV_OLS_WENT_OFFLINE &&
                  KLDO_OLS_WENT_ONLINE == MV_OLS_WENT_ONLINE && KLDO_OLS_ONLINE == MV_OLS_ONLINE,
              "the shared line steps know the online states");

} // namespace

// ---- Windows ----

BOOL kaleido_window_commands(const char *evaluated, WORD id, WORD size, BOOL background,
                             KLDO_COMMANDS *out) {
    out->count = 0;
    // The last colour keyword up to 255 sets the colours; any above lights the tally.
    struct Colours {
        WORD text = 2, background = 0;
        bool tally = false;
    } colours;
    char text_buffer[MV_WINDOW_TEXT];
    int length = mv_window_text(
        evaluated, size, text_buffer,
        [](void *context, WORD value) {
            auto *c = static_cast<Colours *>(context);
            if (value <= 255) {
                c->text = value & 0x0F;
                c->background = (value >> 4) & 0x0F;
            } else {
                c->tally = true;
            }
        },
        &colours);
    if (length < 0)
        return FALSE;
    WORD w = static_cast<WORD>(length);
    WORD text_colour = colours.text, background_colour = colours.background;
    bool tally = colours.tally;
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
        if (!mv_window_read(statdev_index, text, &id, &size))
            return TRUE;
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
    // A keyword that does not fit stops the rendering where it stands.
    struct Sink {
        char *dst;
        WORD dst_length;
        WORD &w;
        decltype(console_colour) &colour_of;
        bool error = false;
        WORD room() const { return static_cast<WORD>(dst_length - w); }
        void append(const char *p, WORD n) {
            if (n > room()) {
                error = true;
                return;
            }
            memcpy(dst + w, p, n);
            w = static_cast<WORD>(w + n);
        }
        bool full() const { return w >= dst_length || error; }
        void put(char c) { dst[w++] = c; }
        void plain(char c) { put(c); }
        void literal(const char *token, WORD n) { append(token, n); }
        WORD step(WORD value, char c) const { return static_cast<WORD>(value * 10 + (c - '0')); }
        void colour(WORD value, WORD pending) {
            if (room() < pending) {
                error = true;
                return;
            }
            if (value <= 255) {
                char t[12];
                int n =
                    MySnprintf(t, sizeof t, "AC(%d)", colour_of((value >> 4) & 0x0F, value & 0x0F));
                append(t, static_cast<WORD>(n));
            }
        }
        void end(const char *token, WORD n) {
            if (!error && n <= room())
                append(token, n);
        }
    } sink{dst, dst_length, w, console_colour};
    mv_layout::console_scan(src, sink);
    if (w >= dst_length)
        w = static_cast<WORD>(dst_length - 1);
    dst[w] = '\0';
    return w;
}

// ---- Lines ----

WORD kldo_port_record(LPORT lport) {
    return lport < KLDO_LPORTS ? lines[lport].port_index.load() : MAX_KLDOPORT;
}

void kldo_link_answered(LPORT lport) {
    if (lport >= KLDO_LPORTS)
        return;
    if (mv_layout::line_answered(lines[lport], kldo_ctrl, KLDO_RX_TIMEOUT))
        kaleido_comled_callback(lport, COMLED_EVENT_ONLINE_GREEN);
}

void kaleido_comled_callback(WORD lport, WORD status) {
    if (debug_port(lport))
        dbg_printf("\ncomled_callback %d:%d ", lport, status);
    WORD idx = mv_record_checked(kldo_port_record(lport), MAX_KLDOPORT, "KLDO port invalid ");
    if (idx >= MAX_KLDOPORT)
        return;
    mv_layout::line_online_event(lines[lport], kldo_ctrl[idx].online_state, status);
}

namespace {

// The line's silence turns into the offline state once it has lasted the link time-out.
void link_timeout_check(LPORT lport, WORD idx) {
    if (mv_layout::line_silent(lines[lport], kldo_ctrl[idx].online_state, KLDO_RX_TIMEOUT))
        kaleido_comled_callback(lport, COMLED_EVENT_OFFLINE_RED);
}

bool task_must_end(LPORT lport) {
    return mv_layout::line_task_must_end(lines[lport], KLDO_NO_TASK);
}

BOOL dspy_remove_execute(LPORT lport) {
    char text[KLDO_TXBUF_SIZE];
    if (!mv_layout::line_removed_take(lines[lport], removals, text))
        return FALSE;
    kldo_buffer_write(lport, text, static_cast<WORD>(strnlen(text, sizeof text - 1)));
    return TRUE;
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
    WORD id = 0;
    if (!mv_layout::removal_window(p, statdev_index, KLDO_INVALID_ID, &id))
        return FALSE;
    if (!mv_layout::line_removed_put(lines[lport], removals, "Too many RUVOs removed",
                                     [id](char(&text)[KLDO_TXBUF_SIZE]) {
                                         MySnprintf(text, KLDO_TXBUF_SIZE, "SX%c%d %c%*s%c ",
                                                    group_of(id), number_of(id), '"', 35, "", '"');
                                     }))
        return FALSE;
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
    mv_layout::line_changes_send(
        lines[lport], &kldo_ctrl[idx], changed_dspy_port, RM_KLDOHDLR, lport, sent,
        [lport](SDVIDX dev) { return kldo_dspy_message_output(lport, dev, 3, FALSE); });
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
    if (!mv_layout::line_startup_run(l, &l.kldo_startup, KLDO_REFRESH_TIME,
                                     KLDO_INITIAL_STARTUP_TIME, KLDO_RX_TIMEOUT,
                                     [lport] { return task_must_end(lport); }))
        goto out;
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
            LONG holdoff = mv_layout::line_holdoff_left(l, &holdoff_tick);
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
    return mv_layout::line_task_done(l, KLDO_NO_TASK,
                                     [lport] { return dspy_remove_execute(lport); });
}

void task_stop(LPORT lport) {
    mv_layout::line_task_stop(lines[lport], RM_KLDOHDLR, lport, KLDO_NO_TASK,
                              &kldo_link[lport].kldo_rdy, &lines[lport].kldo_startup);
}

// Gives back what the line's first set-up took; under the line's write lock.
void line_release(LPORT lport) {
    mv_layout::line_release(lines[lport], lport, kldo_ctrl, kldoportfreelist, kldoporttop,
                            changed_dspy_port, removals, KLDO_NO_LAYOUT, kldo_layout_reset);
}

} // namespace

BOOL kldo_init() {
    if (!init_done) {
        kldo_cpl_hdl = comm_port_list_register();
        InitializeCriticalSection(&removals.cs, 0);
        for (LPORT lport = 0; lport < KLDO_LPORTS; lport++) {
            KLDO_LINE &l = lines[lport];
            mv_layout::line_locks_init(l, &l.kldo_startup);
            InitializeCriticalSection(&kldo_link[lport].cs_tx, 0);
            exec_mailbox_setup(&kldo_link[lport].kldo_rdy);
            exec_mailbox_setup(&kldo_link[lport].kldo_tx_ack);
        }
        init_done = true;
    }
    free_list_reset(kldoportfreelist, kldoporttop);
    free_list_reset(removals.freelist, removals.top);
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
    mv_layout::line_startup_restart(l, KLDO_INITIAL_STARTUP_TIME);
    WORD idx = l.port_index;
    if (ok && idx < MAX_KLDOPORT) {
        statdev_kaleido_layout_assign(idx, statdev_index);
        mv_layout::line_task_start(l, kldo_task, lport, KLDO_NO_TASK);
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
    mv_layout::line_change_queue(lines[lport], changed_dspy_port, lport, statdev_index,
                                 KLDO_HOLDOFF_TIME);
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
    return mv_layout::lines_lock(lines, kldo_cpl_hdl, RM_KLDOHDLR, lport, current, next);
}

BOOL kldo_port_unlock(WORD lport, WORD *current, WORD *next) {
    return mv_layout::lines_unlock(kldo_cpl_hdl, RM_KLDOHDLR, lport, current, next, true);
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
