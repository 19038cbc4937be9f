// The input half of a port task's pass: the port's timers, reading each panel's socket, panel
// connection and disconnection, decoding the frames panels send (knob, switches, details,
// status, button masks) and handing button and knob events to the login, menu and page
// handlers. Nothing is drawn here: changes only flag panels for the display pass.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "comm/ip/tcpip.h"
#include "exec/mailbox.h"
#include "log/logger.h"
#include "panels/qem.h"

namespace {

constexpr int RX_SIZE = 520;
constexpr int TAKECONFIRM_PERIOD = 3000;
constexpr int DETAIL_PERIOD = 1800;
constexpr int BACKHIDE_PERIOD = 20000;
constexpr int MORE_HOLD_PERIOD = 1600;

const char *const detail_tags[20] = {"IP",  "SM",  "GW",  "AM",  "SN",  "MFC", "HV",
                                     "HMD", "BT",  "CD",  "MA",  "SAN", "SAV", "SAD",
                                     "SPV", "BLN", "BLV", "BLD", "BPV", "OPT"};
enum { TAG_HV = 6, TAG_HMD = 7, TAG_CD = 9, TAG_SAD = 13, TAG_BLD = 17 };

const char *const status_names[6] = {"normal",  "set-up", "set-up read",
                                     "offline", "idle",   "start-up"};

const char *port_name(const QEM_PORT *lp) {
    return lp->panel_root_node ? lp->panel_root_node->name : "";
}

WORD all_panels(const QEM_PORT *lp) {
    return static_cast<WORD>((1u << lp->panels_per_port) - 1);
}

void update_all(QEM_PORT *lp) {
    lp->qem_update |= all_panels(lp);
}

// What one frame carried.
struct frame_events {
    DWORD switch_state = 0;
    DWORD switch_change = 0;
    int rotary = 0;
};

bool text_entry(const QEM_PORT *lp) {
    return lp->login_state != LS_OFF || lp->option_state == OS_entry;
}

void restart_idle_timers(QEM_PORT *lp) {
    qem_timer_start(lp, lp->dim_timer, lp->dim_period);
    qem_timer_start(lp, lp->off_timer, lp->off_period);
}

void restart_backhide(QEM_PORT *lp) {
    if (lp->backhide_timer.ms > 0)
        qem_timer_start(lp, lp->backhide_timer, BACKHIDE_PERIOD);
}

// A button of the port's space (vbutton >= 0) or the knob (vbutton -1 with steps).
void route_event(QEM_PORT *lp, int vbutton, BOOL press, int steps) {
    if (lp->login_state != LS_OFF) {
        if (qem_hooks.login_event)
            qem_hooks.login_event(lp, vbutton, press, steps);
        return;
    }
    if (lp->option_state == OS_entry) {
        if (qem_hooks.entry_event)
            qem_hooks.entry_event(lp, vbutton, press, steps);
        return;
    }
    if (lp->option_state != OS_OFF && qem_hooks.menu_event) {
        int taken = qem_hooks.menu_event(lp, vbutton, press, &steps);
        if (vbutton >= 0) {
            if (vbutton < taken)
                return;
            vbutton -= taken;
        } else if (steps == 0) {
            return;
        }
    }
    if (qem_hooks.page_event)
        qem_hooks.page_event(lp, vbutton, press, steps);
}

void dispatch(QEM_PORT *lp, int panel, frame_events &ev) {
    if (!ev.switch_change && !ev.rotary)
        return;
    if (qem_hooks.init_announce)
        qem_hooks.init_announce(lp, FALSE);
    if (lp->userid >= 0)
        qem_timer_start(lp, lp->logout_timer, LOGOUT_PERIOD);
    if (lp->dim_timer.ms == 0 || lp->off_timer.ms == 0) {
        // A dimmed or dark panel only wakes up; the event itself is dropped.
        lp->cancel_timer.ms = 0;
        restart_idle_timers(lp);
        update_all(lp);
        return;
    }
    restart_backhide(lp);
    for (int bit = 16; bit >= 0; bit--) {
        DWORD mask = 1u << bit;
        if (!(ev.switch_change & mask))
            continue;
        ev.switch_change &= ~mask;
        BOOL press = (ev.switch_state & mask) != 0;
        restart_idle_timers(lp);
        if (bit == 16) {
            if (!press)
                continue;
            if (text_entry(lp)) {
                if (qem_hooks.entry_event)
                    qem_hooks.entry_event(lp, -2, TRUE, 0);
                update_all(lp);
            } else if (qem_hooks.menu_toggle) {
                qem_hooks.menu_toggle(lp);
            }
            continue;
        }
        int vbutton = getVirtualButton(lp, panel, bit);
        if (press) {
            lp->button_down = vbutton;
            qem_timer_start(lp, lp->cancel_timer, CANCEL_PERIOD);
            route_event(lp, vbutton, TRUE, 0);
        } else {
            lp->button_down = -1;
            // A button held past the hold limit does nothing when it is let go.
            if (lp->cancel_timer.ms <= 0)
                continue;
            // The release's handler sees the hold window still open: that is what lets it act.
            route_event(lp, vbutton, FALSE, 0);
            lp->cancel_timer.ms = 0;
        }
    }
    if (ev.rotary) {
        restart_idle_timers(lp);
        restart_backhide(lp);
        route_event(lp, -1, FALSE, ev.rotary);
    }
}

// "YYYYMMDD" as "MON d yyyy" when in range; FALSE to keep the text as received.
bool format_date(const char *value, char *out, size_t size) {
    static const char *const months[12] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                           "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    if (strlen(value) != 8)
        return false;
    for (int i = 0; i < 8; i++)
        if (value[i] < '0' || value[i] > '9')
            return false;
    unsigned v = static_cast<unsigned>(atol(value));
    unsigned year = v / 10000, month = v / 100 % 100, day = v % 100;
    if (year < 2016 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31)
        return false;
    snprintf(out, size, "%s %u %u", months[month - 1], day, year);
    return true;
}

void store_detail(QEM_PORT *lp, int panel, const char *text) {
    const char *colon = strchr(text, ':');
    int tag = -1;
    if (colon) {
        size_t tl = static_cast<size_t>(colon - text);
        for (int i = 0; i < 20; i++)
            if (strlen(detail_tags[i]) == tl && !strncasecmp(text, detail_tags[i], tl)) {
                tag = i;
                break;
            }
    }
    if (tag < 0) {
        if (qem_debug())
            dbg_printf("\nQEM[%d] %s %d/%d - %.80s", lp->port, port_name(lp), panel + 1,
                       lp->panels_per_port, text);
        return;
    }
    const char *value = colon + 1;
    char stored[QEM_DETAIL_WIDTH];
    snprintf(stored, sizeof stored, "%s", value);
    if (tag == TAG_HV && !strncmp(value, "QEM16", 5) && atoi(value + 5) != 0) {
        snprintf(stored, sizeof stored, "ASSEMBLY %d", atoi(value + 5));
    } else if (tag == TAG_CD) {
        BYTE depth = static_cast<BYTE>(atoi(value));
        if (depth != lp->button_color_depth[panel]) {
            lp->button_color_depth[panel] = depth;
            // Colours already sent were in the other form.
            qem_invalidate_panel(lp, panel);
        }
    } else if (tag == TAG_HMD || tag == TAG_SAD || tag == TAG_BLD) {
        char date[QEM_DETAIL_WIDTH];
        if (format_date(value, date, sizeof date))
            snprintf(stored, sizeof stored, "%s", date);
    }
    memcpy(lp->qem_detail[panel][tag], stored, sizeof stored);
    qem_debug_change |= 0x10;
    if (qem_debug())
        dbg_printf("\nQEM[%d] %s %d/%d - %s:%s", lp->port, port_name(lp), panel + 1,
                   lp->panels_per_port, detail_tags[tag], stored);
}

// Reads the items of one frame (body of n bytes); never past its end.
void read_items(QEM_PORT *lp, int panel, const BYTE *body, size_t n, frame_events &ev) {
    size_t i = 0;
    while (i < n) {
        BYTE code = body[i++];
        size_t left = n - i;
        switch (code) {
        case 0x91:
            if (left < 1)
                return;
            ev.rotary = static_cast<int8_t>(body[i]);
            i += 1;
            break;
        case 0x92: {
            if (left < 5)
                return;
            const BYTE *b = body + i;
            ev.switch_state = b[0] | (b[1] << 8) | ((b[4] & 1u) << 16);
            ev.switch_change = b[2] | (b[3] << 8) | ((b[4] & 2u) << 15);
            i += 5;
            break;
        }
        case 0xA3: {
            if (left < 1)
                return;
            int count = body[i++];
            for (int t = 0; t < count && i < n; t++) {
                const BYTE *start = body + i;
                const void *nul = memchr(start, 0, n - i);
                if (!nul)
                    return; // a text cut by the end of the frame is not read
                size_t len = static_cast<size_t>(static_cast<const BYTE *>(nul) - start);
                char text[QEM_DETAIL_WIDTH + 8];
                snprintf(text, sizeof text, "%.*s", static_cast<int>(len),
                         reinterpret_cast<const char *>(start));
                store_detail(lp, panel, text);
                i += len + 1;
            }
            break;
        }
        case 0xB3: {
            if (left < 3)
                return;
            int status = body[i];
            int setup = body[i + 1] | (body[i + 2] << 8);
            if (status > 5)
                status = 0;
            if (qem_debug())
                dbg_printf("\nQEM[%d] %s - %s, set-up period=%d", lp->port, port_name(lp),
                           status_names[status], setup);
            i += 3;
            break;
        }
        case 0xC2: {
            if (left < 4)
                return;
            WORD delegate = static_cast<WORD>(body[i] | (body[i + 1] << 8));
            WORD available = static_cast<WORD>(body[i + 2] | (body[i + 3] << 8));
            if ((delegate & ~lp->button_delegate[panel]) ||
                (available & ~lp->button_available[panel]))
                lp->qem_update |= static_cast<WORD>(1u << panel);
            lp->button_delegate[panel] = delegate;
            lp->button_available[panel] = available;
            i += 4;
            break;
        }
        default:
            break; // an unknown code is skipped alone
        }
    }
}

void panel_offline(QEM_PORT *lp, int panel) {
    lp->panel_timer[panel].ms = 0;
    lp->panel_change[panel] = 1;
    lp->button_color_depth[panel] = 0;
    memset(lp->qem_detail[panel], 0, sizeof lp->qem_detail[panel]);
    if (lp->detail_select == panel)
        lp->detail_select = 0;
    if (qem_debug(0x01))
        dbg_printf("\nQEM[%d]: panel not connected %s %d/%d", lp->port, port_name(lp), panel + 1,
                   lp->panels_per_port);
}

void panel_received(QEM_PORT *lp, int panel, bool *status_change) {
    if (lp->panel_timer[panel].ms == 0) {
        update_all(lp);
        qem_invalidate_panel(lp, panel);
        for (int p = 0; p < lp->panels_per_port; p++)
            qem_invalidate_panel(lp, p);
        lp->panel_change[panel] = 1;
        *status_change = true;
        if (qem_debug(0x01))
            dbg_printf("\nQEM[%d]: panel connected %s %d/%d", lp->port, port_name(lp), panel + 1,
                       lp->panels_per_port);
    }
    qem_timer_start(lp, lp->panel_timer[panel], PANEL_WATCHDOG_PERIOD);
    qem_shortest(lp, PANEL_WATCHDOG_PERIOD / 2);
    qem_debug_data_status_panel[lp->port][panel] = PANEL_WATCHDOG_PERIOD / 1000;
    qem_debug_change |= 0x01;
}

void service_timers(QEM_PORT *lp, bool *more_info) {
    if (lp->takeconfirm_timer.ms > 0) {
        int before = (lp->takeconfirm_timer.ms - 1) / 1000;
        if (qem_timer_expired(lp, lp->takeconfirm_timer)) {
            lp->takeconfirm_pos = -1;
            update_all(lp);
        } else {
            if ((lp->takeconfirm_timer.ms - 1) / 1000 != before)
                update_all(lp);
            qem_shortest(lp,
                         lp->takeconfirm_timer.ms % 1000 ? lp->takeconfirm_timer.ms % 1000 : 1000);
        }
    }
    if (qem_timer_expired(lp, lp->group_timer) &&
        (lp->panel_state == PS_CD_ALL || lp->panel_state == PS_CD_SPEC) && qem_hooks.group_check)
        qem_hooks.group_check(lp);
    if (qem_timer_expired(lp, lp->entry_timer) && text_entry(lp) &&
        lp->login_state != LS_USERGROUPCHANGE && lp->entry_position <= 30) {
        lp->entry_position++;
        update_all(lp);
    }
    if (qem_timer_expired(lp, lp->logout_timer) && lp->userid >= 0) {
        if (qem_hooks.logout)
            qem_hooks.logout(lp);
        else
            lp->userid = -1;
        update_all(lp);
    }
    if (qem_timer_expired(lp, lp->offer_timer))
        update_all(lp);
    if (qem_timer_expired(lp, lp->cancel_timer)) {
        lp->button_down = -1;
        update_all(lp);
    }
    if (qem_timer_expired(lp, lp->setcolor_timer)) {
        update_all(lp);
        if (lp->setcolor_item[SCI_REG] != 0 && qem_hooks.save_colors)
            qem_hooks.save_colors(lp, lp->setcolor_item[SCI_REG]);
    }
    if (qem_timer_expired(lp, lp->setcolorconfirm_timer))
        update_all(lp);
    if (lp->page_timer.ms > 0) {
        bool held = lp->page_timer.ms > MORE_HOLD_PERIOD;
        if (qem_timer_expired(lp, lp->page_timer)) {
            qem_timer_start(lp, lp->page_timer, 2240);
            *more_info = true;
        } else if (held && lp->page_timer.ms <= MORE_HOLD_PERIOD) {
            *more_info = true;
        }
    }
    if (lp->more_timer.ms > 0) {
        int before = lp->more_timer.ms;
        if (qem_timer_expired(lp, lp->more_timer)) {
            lp->more_range = 0;
            if (lp->detail_timer.ms > 0)
                lp->detail_timer.ms = 1;
            *more_info = true;
        } else if ((before > MORE_HOLD_PERIOD) != (lp->more_timer.ms > MORE_HOLD_PERIOD)) {
            *more_info = true;
        }
    }
    if (lp->more_range == 0 && qem_timer_expired(lp, lp->detail_timer)) {
        qem_timer_start(lp, lp->detail_timer, DETAIL_PERIOD);
        lp->detail_cycle = !lp->detail_cycle;
        update_all(lp);
    }
    if (qem_timer_expired(lp, lp->monitor_timer)) {
        qem_timer_start(lp, lp->monitor_timer, 1000);
        lp->qem_update |= QEM_UPDATE_MONITOR;
    }
    if (qem_timer_expired(lp, lp->dim_timer))
        update_all(lp);
    if (qem_timer_expired(lp, lp->off_timer))
        update_all(lp);
    if (qem_timer_expired(lp, lp->save_timer) && qem_hooks.write_panel_state)
        qem_hooks.write_panel_state(lp);
    if (qem_timer_expired(lp, lp->text_flash_timer)) {
        if (lp->text_flash_on >= lp->text_flash_period) {
            lp->text_flash_active = FALSE;
        } else {
            lp->text_flash_active = !lp->text_flash_active;
            qem_timer_start(lp, lp->text_flash_timer,
                            lp->text_flash_active ? lp->text_flash_on
                                                  : lp->text_flash_period - lp->text_flash_on);
        }
        update_all(lp);
    }
    if (qem_timer_expired(lp, lp->backhide_timer)) {
        update_all(lp);
        if (qem_hooks.init_announce)
            qem_hooks.init_announce(lp, FALSE);
    }
    if (qem_timer_expired(lp, lp->qem_update_timer)) {
        update_all(lp);
        lp->qem_update_page = 1;
    }
}

// Injected input from the debug pages, as frames from the panel.
void debug_injection(QEM_PORT *lp) {
    if (lp->debug_button >= 0) {
        int panel = lp->debug_button / BUTTONS_PER_PANEL;
        int button = lp->debug_button % BUTTONS_PER_PANEL;
        WORD mask = static_cast<WORD>(1u << button);
        BYTE lo = static_cast<BYTE>(mask), hi = static_cast<BYTE>(mask >> 8);
        if (lp->debug_button_timer.ms == DB_INITIAL_PERIOD) {
            if (panel < lp->panels_per_port) {
                BYTE press[] = {6, 0, 0x92, lo, hi, lo, hi, 0};
                qem_receive(lp, panel, press, sizeof press);
            }
            lp->debug_button_timer.ms = DB_INITIAL_PERIOD - 1;
            qem_shortest(lp, lp->debug_button_timer.ms);
        } else if (qem_timer_expired(lp, lp->debug_button_timer)) {
            BYTE release[] = {6, 0, 0x92, 0, 0, lo, hi, 0};
            if (panel < lp->panels_per_port)
                qem_receive(lp, panel, release, sizeof release);
            lp->debug_button = -1;
        }
    }
    if (lp->debug_command >= 0) {
        int panel = lp->debug_command / BUTTONS_PER_PANEL;
        int command = lp->debug_command % BUTTONS_PER_PANEL;
        lp->debug_command = -1;
        if (panel < lp->panels_per_port) {
            if (command == 15) {
                make_button_image_capture(lp, panel);
            } else {
                static const char *const names[9] = {"", "", "setup r/o", "setup", "end setup",
                                                     "", "", "",          "reset"};
                qem_msg_command(lp, panel, command);
                qem_send(lp, panel, TRUE);
                if (qem_debug())
                    dbg_printf("\nQEM[%d] command %d (%s) to %s %d/%d", lp->port, command,
                               command <= 8 ? names[command] : "", port_name(lp), panel + 1,
                               lp->panels_per_port);
            }
        }
    }
    if (lp->debug_rotary >= 0) {
        int panel = lp->debug_rotary / 4;
        int k = lp->debug_rotary % 4;
        lp->debug_rotary = -1;
        if (panel < lp->panels_per_port) {
            if (k == 2) {
                BYTE push[] = {6, 0, 0x92, 0, 0, 0, 0, 3};
                qem_receive(lp, panel, push, sizeof push);
            } else {
                BYTE step[] = {2, 0, 0x91, static_cast<BYTE>(k == 1 ? 1 : -1)};
                qem_receive(lp, panel, step, sizeof step);
            }
        }
    }
}

} // namespace

int getVirtualButton(const QEM_PORT *lp, int panel, int button) {
    int real = panel * BUTTONS_PER_PANEL + button;
    int n = 0;
    for (int i = 0; i < real && i < BUTTONS_PER_PORT_MAX; i++)
        if (lp->buttons_on_panel[i])
            n++;
    return n;
}

BOOL getRealButton(const QEM_PORT *lp, int vbutton, int *panel, int *button) {
    int n = 0;
    for (int i = 0; i < BUTTONS_PER_PORT_MAX && vbutton >= 0; i++)
        if (lp->buttons_on_panel[i] && n++ == vbutton) {
            *panel = i / BUTTONS_PER_PANEL;
            *button = i % BUTTONS_PER_PANEL;
            return TRUE;
        }
    return FALSE;
}

void qem_shortest(QEM_PORT *lp, int ms) {
    if (ms > 0 && (lp->shortest_timer < 0 || lp->shortest_timer > ms))
        lp->shortest_timer = ms;
}

void qem_timer_start(QEM_PORT *lp, QEM_TIMER &t, int ms) {
    t.ms = ms;
    exec_elapsed_time(&t.gtick);
    qem_shortest(lp, ms);
}

BOOL qem_timer_expired(QEM_PORT *lp, QEM_TIMER &t) {
    if (t.ms <= 0)
        return FALSE;
    t.ms -= exec_elapsed_time(&t.gtick);
    if (t.ms <= 0) {
        t.ms = 0;
        return TRUE;
    }
    qem_shortest(lp, t.ms);
    return FALSE;
}

size_t qem_receive(QEM_PORT *lp, int panel, const BYTE *data, size_t length) {
    size_t pos = 0;
    while (length - pos > 1) {
        size_t n = data[pos] | (data[pos + 1] << 8);
        if (n > length - pos - 2) {
            if (qem_debug())
                dbg_printf("\nQEM[%d]: RX %s %d/%d - BYTE COUNT ERROR recv=%u, byte count=%u",
                           lp->port, port_name(lp), panel + 1, lp->panels_per_port,
                           static_cast<unsigned>(length), static_cast<unsigned>(n));
            return length;
        }
        frame_events ev;
        read_items(lp, panel, data + pos + 2, n, ev);
        dispatch(lp, panel, ev);
        pos += 2 + n;
    }
    return length;
}

void qem_operate(QEM_PORT *lp) {
    bool more_info = false;
    bool status_change = false;
    for (;;) {
        for (int p = 0; p < lp->panels_per_port; p++) {
            if (lp->panel_timer[p].ms <= 0)
                continue;
            if (qem_timer_expired(lp, lp->panel_timer[p])) {
                panel_offline(lp, p);
                status_change = true;
                qem_debug_data_status_panel[lp->port][p] = 0;
            } else {
                qem_shortest(lp, lp->panel_timer[p].ms / 2);
                qem_debug_data_status_panel[lp->port][p] = (lp->panel_timer[p].ms + 999) / 1000;
            }
            qem_debug_change |= 0x01;
        }
        if (qem_hooks.go_announce)
            qem_hooks.go_announce(lp);
        lp->request_timer =
            static_cast<WORD>(lp->request_timer + exec_elapsed_time(&lp->request_timer_gtick));
        if (lp->request_timer > HEARTBEAT_PERIOD - 1) {
            lp->request_timer = 0;
            lp->qem_update |= QEM_UPDATE_HEARTBEAT;
        }
        qem_shortest(lp, HEARTBEAT_PERIOD - lp->request_timer);
        // An offline panel's socket is tried again at every pass: keep the passes short.
        for (int p = 0; p < lp->panels_per_port; p++)
            if (lp->panel_timer[p].ms == 0 && lp->sock[p] != QEM_NO_SOCKET)
                qem_shortest(lp, QEM_TICK);
        service_timers(lp, &more_info);
        lp->sync_timer =
            static_cast<WORD>(lp->sync_timer + exec_elapsed_time(&lp->sync_timer_gtick));
        debug_injection(lp);

        BYTE buffer[RX_SIZE];
        int from = -1;
        WORD size = 0;
        for (int p = 0; p < lp->panels_per_port; p++) {
            if (lp->sock[p] == QEM_NO_SOCKET || !(TCPIPgetState(lp->sock[p]) & 1))
                continue; // not connected (the port task connects it outside the lock)
            size = RX_SIZE;
            if (TCPIPReceiveBuffer(lp->sock[p], buffer, &size, 0) == COMERR_OK && size > 0) {
                from = p;
                break;
            }
        }
        if (from < 0)
            break;
        if (qem_debug(0x06))
            dbg_printf("\nQEM[%d]: RX %s %d/%d - recv=%d", lp->port, port_name(lp), from + 1,
                       lp->panels_per_port, size);
        if (qem_debug(0x04))
            for (int i = 0; i < size; i++)
                dbg_printf(i % 16 ? "%02X " : "\n%02X ", buffer[i]);
        panel_received(lp, from, &status_change);
        for (int p = 0; p < PANELS_PER_PORT; p++)
            lp->txlength[p] = QEM_TX_HEADER;
        qem_receive(lp, from, buffer, size);
    }
    if (lp->qem_update & all_panels(lp)) {
        if (lp->more_timer.ms > 0)
            update_all(lp);
        lp->more_timer.ms = 0;
        lp->more_range = 0;
    } else if (more_info) {
        update_all(lp);
    }
    if (status_change && qem_hooks.device_update) {
        qem_unlock(lp->port);
        qem_hooks.device_update();
        qem_lock(lp->port);
    }
}
