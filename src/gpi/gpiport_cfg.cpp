// The GPI configuration pass the configuration buffer task runs: applies the queued events in a
// fixed order of kinds, keeps what cannot be applied yet, drops (and reports) what stayed
// unapplied too long, decides each port's kind and, once the port and type lists are in, hands
// each board layer its ports, rebuilds the channel map and ends the set-up wait.
#include <cstring>

#include "comm/devmodel.h"
#include "comm/devsetup.h"
#include "comm/ports.h"
#include "exec/mailbox.h"
#include "exec/report.h"
#include "exec/tick.h"
#include "gpi/boards/dio5910.h"
#include "gpi/gpiport.h"
#include "gpi/gpiport_private.h"
#include "log/logger.h"
#include "port/win32.h"
#include "redis/redis.h"
#include "statdev/names.h"
#include "statdev/statdev.h"
#include "statdev/types.h"
#include "util/snprintf.h"

BYTE gpiport_debug_event[GPIPORT_DEBUG_EVENTS];

namespace {

// The branches the pass counts in gpiport_debug_event (the debug pages show them by number).
enum : BYTE {
    GPEV_PASS = 0,          // a pass entered
    GPEV_FINISHED = 1,      // a call while the set-up is finished
    GPEV_IDLE_START = 2,    // the idle timer started
    GPEV_KIND = 3,          // 3-10: an event of kind DR, DG, DT, OC, SD, IV, EVL, CFG applied
    GPEV_DONE = 11,         // an event done and removed
    GPEV_KEPT = 12,         // an event kept for the next pass
    GPEV_DEFAULT_5910 = 13, // a port nothing typed made a 5910 port
    GPEV_DROPPED = 14,      // a queue dropped after its time-out
    GPEV_SETUP_ALL = 15,    // all ports set up
    GPEV_DEFAULT_5911 = 16, // the default 5911 port set up
    GPEV_IDLE_EXPIRED = 17, // the idle timer ran out
    GPEV_ANNOUNCED = 18,    // the set-up finished and announced
    GPEV_DG_LIST_END = 19,  // the end of a DG list
    GPEV_DG_COMPLETE = 20,  // a DG list with every port typed
    GPEV_DG_REPOSTED = 21,  // a DG list posted again for ports still untyped
};

// Counted without a lock (only the buffer task counts; the pages read and clear bytes); wraps
// at 256.
void branch_count(BYTE which) {
    __atomic_fetch_add(&gpiport_debug_event[which], 1, __ATOMIC_RELAXED);
}

// The idle timer: running while start is not 0.
DWORD idle_start = 0;
int32_t idle_left = 0;

void idle_restart() {
    if (idle_start == 0)
        branch_count(GPEV_IDLE_START);
    idle_start = read_timer_tick();
    if (idle_start == 0)
        idle_start = 1;
    idle_left = static_cast<int32_t>(GPIPORT_IDLE_TIMEOUT);
}

// A type of the networked boards or their outputs: the types of their models.
bool is_5911_type(DWORD t) {
    return t < _SD_KOQ_MAXTYPE && comm_gpio_networked(statdev_lookup[t].model);
}

void list_put(GPIPORT_LIST *list, WORD port) {
    if (list->bitmap & (1u << port) || list->put >= MAX_GPI_PORT)
        return;
    list->entry[list->put++] =
        static_cast<DWORD>(port) << 16 | static_cast<WORD>(gpiport_ctrl[port].base_address);
    list->bitmap = static_cast<WORD>(list->bitmap | 1u << port);
}

void set_type(WORD port, WORD event, GPIPORTTYPE n, const char *function, int line) {
    gpiport_ctrl[port].type =
        _gpiport_type_update(port, event, gpiport_ctrl[port].type, n, function, line);
}
#define SET_TYPE(p, e, n) set_type(p, e, n, __func__, __LINE__)

void setup_all_ports() {
    branch_count(GPEV_SETUP_ALL);
    dio5910_inputs_setup(port_list_5910.put, port_list_5910.entry);
    gpi_board_hooks.dio5911_inputs_setup(port_list_5911.put, port_list_5911.entry);
    gpi_board_hooks.qrrpp_inputs_setup(port_list_qrrpp.put, port_list_qrrpp.entry);
    gpiport_input_map();
    port_list_5910.put = port_list_5911.put = port_list_qrrpp.put = 0;
    gpiport_dg_rxd = ME_DONE;
}

// The end of a DG list: the port lists are filled; TRUE when the list is complete (no port
// still waiting for its kind).
bool dg_list_end(bool last_flag) {
    if (gpiport_debug())
        dbg_printf("\nGPIPORT: End of DG list ");
    branch_count(GPEV_DG_LIST_END);
    if (redis_allowed() && last_flag)
        gpiport_setup_reset();
    gpiport_dg_rxd = ME_RXD;
    for (WORD p = 0; p < MAX_GPI_PORT; p++) {
        switch (gpiport_ctrl[p].type) {
        case GPIPORTTYPE_5910:
        case GPIPORTTYPE_5910V:
            list_put(&port_list_5910, p);
            break;
        case GPIPORTTYPE_5911:
            list_put(&port_list_5911, p);
            break;
        case GPIPORTTYPE_QRRPP:
            list_put(&port_list_qrrpp, p);
            break;
        default:
            break;
        }
    }
    bool waiting = false;
    for (const GPIPORT &g : gpiport_ctrl)
        waiting |= g.type == GPIPORTTYPE_GPI;
    if (!waiting) {
        branch_count(GPEV_DG_COMPLETE);
        gpiport_dg_sts = MS_TRUE;
        return true;
    }
    for (WORD p = 0; p < MAX_GPI_PORT; p++)
        if (gpiport_ctrl[p].type >= GPIPORTTYPE_GPI && gpiport_ctrl[p].type <= GPIPORTTYPE_QRRPP)
            gpiport_event(GPIPEVT_DG, TRUE, p, static_cast<WORD>(gpiport_ctrl[p].base_address), 0,
                          0);
    branch_count(GPEV_DG_REPOSTED);
    gpiport_dg_sts = MS_FALSE;
    return false;
}

// Applies one event; TRUE when it is done. *end_walk stops the walk of its queue (the DG list
// completed and emptied the queue).
bool apply(WORD kind, const std::array<DWORD, 5> &e, bool is_last_in_queue, bool *end_walk) {
    BOOL create = e[0];
    DWORD info1 = e[1], info2 = e[2], info3 = e[3], info4 = e[4];
    if (kind < NUM_GPIPEVT)
        branch_count(static_cast<BYTE>(GPEV_KIND + kind));
    if (gpiport_debug())
        dbg_printf("\nGPIPortEvent: %s %04x %04x %04x %04x %04x ", gpiport_event_name(kind), create,
                   info1, info2, info3, info4);
    if (!create) {
        if (gpiport_debug())
            dbg_printf("\nGPIPORT %s: delete message ignored ", gpiport_event_name(kind));
        return true;
    }
    switch (kind) {
    case GPIPEVT_DR: {
        WORD p = static_cast<WORD>(info1), m = static_cast<WORD>(info2);
        if (info3 != my_interface_no || comm_hardware_vcomm(m))
            return true;
        if (m != RM_QRRPP && m != RM_DIO5910A && m != RM_DIO5910V) {
            if (m != RM_DIO5911E && m != RM_VGPIOUT && m != RM_DIO5911T && gpiport_debug())
                dbg_printf("\nGPIPORT: unknown model %d ", m);
            return true;
        }
        if (p >= MAX_GPI_PORT) {
            report_error(ERR_WARNING, "GPIPORT DR: port out of range");
            return true;
        }
        gpiport_ctrl[p].event |= GPIPEVTFLG_DR;
        gpiport_ctrl[p].logical_port = _get_logical_port(m, p, FALSE);
        SET_TYPE(p, kind, m == RM_QRRPP ? GPIPORTTYPE_QRRPP : GPIPORTTYPE_5910);
        return true;
    }
    case GPIPEVT_DG: {
        WORD p = static_cast<WORD>(info1);
        bool done = true;
        if (info2 >= MAX_GPI_IO) {
            gpiport_dg_rxd = ME_RXD;
            gpiport_dg_sts = MS_FALSE;
        } else {
            if (p >= MAX_GPI_PORT) {
                report_error(ERR_WARNING, "GPIPORT DG: port out of range");
                return true;
            }
            gpiport_ctrl[p].event |= GPIPEVTFLG_DG;
            SET_TYPE(p, kind, p == INDEX_5911_PORT ? GPIPORTTYPE_5911 : GPIPORTTYPE_GPI);
            gpiport_ctrl[p].base_address = static_cast<int16_t>(info2);
            GPIPORTTYPE t = gpiport_ctrl[p].type;
            done = t >= GPIPORTTYPE_5910 && t <= GPIPORTTYPE_OTHER;
            if (info3 || is_last_in_queue) {
                if (dg_list_end(info3 != 0)) {
                    *end_walk = true;
                    return true;
                }
            }
        }
        return done;
    }
    case GPIPEVT_DT: {
        WORD p = static_cast<WORD>(info1);
        DWORD t = info2;
        if (t >= 60) {
            gpiport_dt_sts = MS_FALSE;
            gpiport_dt_rxd = ME_RXD;
            return true;
        }
        if (p >= MAX_GPI_PORT) {
            report_error(ERR_WARNING, "GPIPORT DT: port out of range");
            return true;
        }
        gpiport_ctrl[p].event |= GPIPEVTFLG_DT;
        GPIPORTTYPE n;
        if (is_5911_type(t)) {
            n = GPIPORTTYPE_5911;
        } else if (t == SD_5910) {
            n = GPIPORTTYPE_5910;
        } else if (t == SD_QRRPP) {
            n = GPIPORTTYPE_QRRPP;
        } else if (t == SD_5910V) {
            n = GPIPORTTYPE_5910V;
            list_put(&port_list_5910, p);
            LPORT lp = _get_logical_port(statdev_model(static_cast<SDTYPE>(t)), p, FALSE);
            if (gpiport_debug() && gpiport_ctrl[p].logical_port != GPI_NO_LPORT)
                dbg_printf("\nGPIPORT: 5910V logical port %d changed to %d",
                           gpiport_ctrl[p].logical_port, lp);
            gpiport_ctrl[p].logical_port = lp;
        } else {
            SET_TYPE(p, kind, GPIPORTTYPE_OTHER);
            return true;
        }
        SET_TYPE(p, kind, n);
        gpiport_dt_sts = MS_TRUE;
        gpiport_dt_rxd = ME_RXD;
        return true;
    }
    case GPIPEVT_OC: {
        WORD p = static_cast<WORD>(info1);
        if (p >= MAX_GPI_PORT) {
            report_error(ERR_WARNING, "GPIPORT OC: port out of range");
            return true;
        }
        gpiport_ctrl[p].event |= GPIPEVTFLG_OC;
        SET_TYPE(p, kind, info4 == RM_QRRPP ? GPIPORTTYPE_QRRPP : GPIPORTTYPE_OTHER);
        if (gpiport_ctrl[p].type == GPIPORTTYPE_QRRPP) {
            if (gpiport_debug())
                dbg_printf("\nGPIPORT: OC rx'd for RPP port ");
            return gpi_board_hooks.qrrpp_device_setup(p, info3, static_cast<WORD>(info2)) != FALSE;
        }
        return true;
    }
    case GPIPEVT_SD: {
        DWORD t = info4;
        SDVIDX d = info3;
        WORD p = is_5911_type(t) ? INDEX_5911_PORT : static_cast<WORD>(info1);
        if (t == SD_5910V) {
            WORD pport = 0xFFFF;
            statdev_get_info(d, SDINFO_PHYSICAL_PORT, &pport);
            p = pport;
        }
        if (p >= MAX_GPI_PORT) {
            report_error(ERR_WARNING, "GPIPORT SD: port out of range");
            return true;
        }
        gpiport_ctrl[p].event |= GPIPEVTFLG_SD;
        bool done = false;
        if (is_5911_type(t)) {
            SET_TYPE(p, kind, GPIPORTTYPE_5911);
            gpi_board_hooks.dio5911_port_register();
        } else if (t == SD_5910) {
            SET_TYPE(p, kind, GPIPORTTYPE_GPI);
        } else if (t == SD_5910V) {
            LPORT want = _get_logical_port(RM_DIO5910V, p, FALSE);
            for (WORD q = 0; q < MAX_GPI_PORT; q++) {
                const GPIPORT &g = gpiport_ctrl[q];
                if ((g.event & (GPIPEVTFLG_DG | GPIPEVTFLG_DT)) ==
                        (GPIPEVTFLG_DG | GPIPEVTFLG_DT) &&
                    g.type == GPIPORTTYPE_5910V && g.logical_port == want) {
                    dio5910_output_setup(g.logical_port, d);
                    if (gpiport_debug())
                        dbg_printf("\nGPIPORT: 5910V port %02d found in SD command (sdv=%d,"
                                   "GPIOUT=%d) and set up ",
                                   q, d, static_cast<int>(info2));
                    done = true;
                    break;
                }
            }
        } else {
            SET_TYPE(p, kind, GPIPORTTYPE_OTHER);
            return true;
        }
        GPIPORTTYPE pt = gpiport_ctrl[p].type;
        bool board = t == SD_5911DEV || t == SD_VGPIDEV || t == SD_TCP5911DEV;
        bool output = t == SD_5911GPO || t == SD_VGPIOUT || t == SD_TCP5911GPO;
        if (pt == GPIPORTTYPE_QRRPP) {
            done = gpi_board_hooks.qrrpp_output_setup(_get_logical_port(RM_QRRPP, p, FALSE), d) !=
                   FALSE;
        } else if (pt == GPIPORTTYPE_5911 && (board || output)) {
            BOOL tcp = t == SD_TCP5911DEV || t == SD_TCP5911GPO;
            int16_t base = gpiport_ctrl[INDEX_5911_PORT].base_address;
            // Once the port is there the event is done, whatever the answer: a board or
            // window the driver refused (a 17th board, a window past the port's last output)
            // was refused with its warning and is not tried again.
            if (base >= 0 && base < static_cast<int16_t>(MAX_GPI_IO) &&
                gpi_board_hooks.dio5911_port_setup(static_cast<WORD>(base), tcp)) {
                if (board)
                    gpi_board_hooks.dio5911_device_setup(d, tcp);
                else
                    gpi_board_hooks.dio5911_output_setup(d);
                done = true;
            }
        } else if (pt == GPIPORTTYPE_5910 && t == SD_5910) {
            dio5910_output_setup(_get_logical_port(RM_DIO5910A, p, FALSE), d);
            if (gpiport_debug())
                dbg_printf("\nGPIPORT: 5910 port %02d found in SD command (sdv=%d,GPIOUT=%d) and "
                           "set up ",
                           p, d, static_cast<int>(info2));
            done = true;
        }
        return done;
    }
    default:
        return false; // EVL and CFG are never posted
    }
}

// Drops the queues whose events stayed unapplied too long, reporting each kind once with the
// number of events lost.
void drop_stale_queues() {
    std::lock_guard<std::recursive_mutex> hold(cs_event_found);
    for (WORD kind = 0; kind < NUM_GPIPEVT; kind++) {
        gpiport_event_queue &q = gpiport_event_ctrl[kind];
        if (q.queue.empty())
            continue;
        DWORD now = read_timer_tick();
        q.change_timer -= static_cast<int32_t>(now - q.change_gtick);
        q.change_gtick = now;
        if (q.change_timer < 1) {
            q.change_timer = 0;
            branch_count(GPEV_DROPPED);
            char text[96];
            MySnprintf(text, sizeof text, "GPIPORT: %u unapplied %s event(s) dropped",
                       static_cast<unsigned>(q.queue.size()), gpiport_event_name(kind));
            report_error(ERR_WARNING, text);
            q.queue.clear();
        }
    }
}

bool any_pending() {
    std::lock_guard<std::recursive_mutex> hold(cs_event_found);
    for (const gpiport_event_queue &q : gpiport_event_ctrl)
        if (!q.queue.empty())
            return true;
    return false;
}

} // namespace

void gpiport_configure_reset() {
    idle_start = 0;
    idle_left = 0;
}

BOOL gpiport_configure() {
    if (gpiport_events_finished) {
        branch_count(GPEV_FINISHED);
        gpiport_setup_wait_end();
        return FALSE;
    }
    branch_count(GPEV_PASS);
    if (idle_start == 0)
        idle_restart();
    {
        std::lock_guard<std::recursive_mutex> hold(cs_event_found);
        DWORD now = read_timer_tick();
        for (gpiport_event_queue &q : gpiport_event_ctrl) {
            q.change_gtick = now;
            q.change_timer = static_cast<int32_t>(GPIPORT_CHANGE_TIMEOUT);
        }
    }
    do {
        for (WORD kind = 0; kind < NUM_GPIPEVT; kind++) {
            size_t count;
            {
                std::lock_guard<std::recursive_mutex> hold(cs_event_found);
                count = gpiport_event_ctrl[kind].queue.size();
            }
            if (count == 0)
                continue;
            idle_restart();
            // Walk by position, the next element taken before each is applied: events posted
            // meanwhile land behind and are seen in this walk while an element follows the one
            // applied; those the last one posts (a DG list posted again) wait for the next pass,
            // so a list that posts itself again cannot feed its own walk.
            size_t at = 0;
            for (;;) {
                std::lock_guard<std::recursive_mutex> applying(gpiport_apply_lock);
                std::array<DWORD, 5> e;
                bool last;
                {
                    std::lock_guard<std::recursive_mutex> hold(cs_event_found);
                    std::deque<std::array<DWORD, 5>> &q = gpiport_event_ctrl[kind].queue;
                    if (at >= q.size())
                        break;
                    e = q[at];
                    last = at + 1 == q.size();
                }
                bool end_walk = false;
                bool done = apply(kind, e, last, &end_walk);
                branch_count(done || end_walk ? GPEV_DONE : GPEV_KEPT);
                std::lock_guard<std::recursive_mutex> hold(cs_event_found);
                gpiport_event_queue &q = gpiport_event_ctrl[kind];
                if (end_walk) {
                    q.queue.clear();
                } else if (done && at < q.queue.size()) {
                    q.queue.erase(q.queue.begin() + static_cast<std::ptrdiff_t>(at));
                } else {
                    at++;
                }
                if (done || end_walk) {
                    q.change_timer = static_cast<int32_t>(GPIPORT_CHANGE_TIMEOUT);
                    q.change_gtick = read_timer_tick();
                }
                if (end_walk || last)
                    break;
            }
            Sleep(10);
        }
        // A port the lists named but nothing typed becomes a 5910 port.
        for (WORD p = 0; p < MAX_GPI_PORT; p++)
            if (gpiport_ctrl[p].type == GPIPORTTYPE_GPI) {
                if (gpiport_debug())
                    dbg_printf("\n\tGPI port %02d found, make it a 5910 port by default ", p);
                branch_count(GPEV_DEFAULT_5910);
                gpiport_ctrl[p].type = GPIPORTTYPE_5910;
            }
        drop_stale_queues();
        if (gpiport_dg_rxd == ME_RXD || gpiport_dt_rxd == ME_RXD) {
            if (gpiport_dg_rxd == ME_RXD && gpiport_dt_rxd == ME_RXD && gpiport_dg_sts == MS_TRUE &&
                gpiport_dt_sts == MS_TRUE) {
                setup_all_ports();
                gpiport_dg_rxd = gpiport_dt_rxd = ME_DONE;
            }
        } else if (gpiport_dg_rxd == ME_IDLE) {
            bool sd_dropped;
            {
                std::lock_guard<std::recursive_mutex> hold(cs_event_found);
                sd_dropped = gpiport_event_ctrl[GPIPEVT_SD].change_timer == 0;
            }
            GPIPORT &p13 = gpiport_ctrl[INDEX_5911_PORT];
            if (sd_dropped && p13.type == GPIPORTTYPE_5911 &&
                p13.base_address >= static_cast<int16_t>(MAX_GPI_IO)) {
                // The default port's base is port 13's own too, so the channel map covers the
                // 5911 channels and their reads reach the boards.
                p13.base_address = static_cast<int16_t>(DIO5911_DEFAULT_BASE_ADDRESS);
                port_list_5911.entry[0] =
                    static_cast<DWORD>(INDEX_5911_PORT) << 16 | DIO5911_DEFAULT_BASE_ADDRESS;
                port_list_5911.put = 1;
                gpiport_dg_rxd = ME_RXD;
                gpiport_dg_sts = MS_TRUE;
                if (gpiport_debug())
                    dbg_printf("\nSetting up default 5911 port at GPI addr %d ",
                               DIO5911_DEFAULT_BASE_ADDRESS);
                branch_count(GPEV_DEFAULT_5911);
                gpi_board_hooks.dio5911_port_setup(DIO5911_DEFAULT_BASE_ADDRESS, FALSE);
            }
        }
    } while (any_pending());
    gpiport_events_finished_copy = gpiport_events_finished;
    gpiport_events_finished =
        gpiport_dg_rxd == ME_DONE && (gpiport_dt_rxd == ME_DONE || gpiport_iv_rxd == ME_DONE);
    if (idle_start != 0) {
        DWORD now = read_timer_tick();
        idle_left -= static_cast<int32_t>(now - idle_start);
        idle_start = now ? now : 1;
        if (idle_left <= 0) {
            branch_count(GPEV_IDLE_EXPIRED);
            if (gpiport_dg_rxd == ME_RXD && gpiport_dg_sts == MS_TRUE) {
                setup_all_ports();
                gpiport_dg_rxd = gpiport_iv_rxd = ME_DONE;
                gpiport_events_finished = TRUE;
            }
            gpiport_setup_wait_end();
            if (gpiport_dg_rxd == ME_IDLE && gpiport_iv_rxd == ME_IDLE)
                gpiport_events_finished = TRUE;
            idle_start = 0;
        }
    }
    if (gpiport_events_finished)
        gpiport_uip_register();
    if (gpiport_events_finished && !gpiport_events_finished_copy) {
        branch_count(GPEV_ANNOUNCED);
        std_printf("\nGPI ports setup finished ");
    }
    return gpiport_events_finished ? FALSE : TRUE;
}
