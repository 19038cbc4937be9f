// The link task of each front-panel link port and the shared timer beat: request bits served
// one record at a time, answers and repeats, received frames, loss of contact, loader runs,
// the grace period and the refresh cycles; and the setters other subsystems call.
#include "frontpanel/uiptask.h"

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "comm/serial/async.h"
#include "core/folders.h"
#include "core/settings.h"
#include "exec/mailbox.h"
#include "exec/report.h"
#include "exec/task.h"
#include "exec/taskcheck.h"
#include "exec/tick.h"
#include "frontpanel/uipbtl.h"
#include "frontpanel/uipevent.h"
#include "frontpanel/uipmsg.h"
#include "frontpanel/uipports.h"
#include "frontpanel/uiprec.h"
#include "frontpanel/uipsensor.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "net/changeover/changeover.h"
#include "util/snprintf.h"

std::atomic<BOOL> gblnet_change{FALSE};
std::atomic<DWORD> uip_glbnet_updates{0};
std::atomic<BOOL> uip_screen_capture{FALSE};
std::atomic<WORD> zeb_ports_closing{0};
std::atomic<WORD> zeb_aco_command{0};
char zeb_ps_mfr_info[3][9];

namespace {

constexpr int FLAG_UIP_DEBUG = 0x40;

const char *const task_state_name[] = {
    "TSK_NOT_READY",  "TSK_IDLE",       "TSK_PO_STS",  "TSK_GPIO_STS",          "TSK_ZEB_STS",
    "TSK_NIC_STS",    "TSK_NET_STS",    "TSK_DOL_STS", "TSK_DOLC_STS",          "TSK_ZEBPS_STS",
    "TSK_ZEBMFR_STS", "TSK_ZEBCPU_STS", "TSK_REQ_VER", "TSK_DEV_DEF",           "TSK_DEV_STS",
    "TSK_DEV_DET",    "TSK_PNL_RST",    "TSK_PNL_RB",  "TSK_WAIT_FOR_RESPONSE", "TSK_WAIT_FOR_ACK",
};

// The seven auto-reset events of a port, as bits: a signal sets its bit, the wait that
// reports it clears it.
struct port_events {
    std::mutex lock;
    std::condition_variable wake;
    DWORD pending = 0;
};
// Made on first use and never destroyed: the tasks may still wait on them while the process
// ends.
port_events *port_events_table() {
    static port_events *table = new port_events[MAX_UIP_PORT];
    return table;
}
#define events (port_events_table())

std::mutex override_lock; // the override message text
std::atomic<BOOL> stopping{FALSE};
TASKHDL uip_timer_task_no = NULL_TASK;
BOOL contact_lost_reported[MAX_UIP_PORT];

void dbg(const char *format, const char *name, int value = 0) {
    if (debug_flag[FLAG_UIP_DEBUG])
        dbg_printf(format, name, value);
}

DWORD elapsed_since(DWORD &gtick) {
    DWORD now = read_timer_tick();
    DWORD e = now - gtick;
    gtick = now;
    return e;
}

// A cycle timer: counts down by the time passed; when it is out, reloads and answers TRUE.
BOOL cycle_due(int32_t &ms, DWORD &gtick, int32_t reload) {
    ms -= static_cast<int32_t>(elapsed_since(gtick));
    if (ms > 0)
        return FALSE;
    ms = reload;
    return TRUE;
}

BOOL work_waiting(WORD port_no) {
    return uip_control[port_no]._tx_request_bitmap.load() != 0 ||
           uip_data_event_queue_length(port_no) != 0;
}

void link_notice(WORD port_no, UIP_LINK_NOTICE notice) {
    switch (notice) {
    case UIP_LINK_NOTICE::tx_ack:
        uip_task_signal(port_no, UIPEV_TX_ACK);
        break;
    case UIP_LINK_NOTICE::tx_nak:
        uip_task_signal(port_no, UIPEV_TX_NAK);
        break;
    case UIP_LINK_NOTICE::rx_msg:
        uip_task_signal(port_no, UIPEV_RX_MSG);
        break;
    }
}

void read_ps_mfr_info(UIP_PORT &p) {
    char path[FOLDER_MAX];
    if (!fileuser_path_translate_full(path, sizeof path, "UIPPSMFRINFO.TXT"))
        return;
    FILE *f = fopen(path, "rb");
    if (!f)
        return;
    int rows = 0;
    for (; rows < 3; rows++) {
        char record[10];
        if (fread(record, 1, 10, f) < 8)
            break;
        memcpy(zeb_ps_mfr_info[rows], record, 8);
        zeb_ps_mfr_info[rows][8] = 0;
    }
    fclose(f);
    if (rows == 3) {
        for (int i = 0; i < 3; i++)
            if (debug_flag[FLAG_UIP_DEBUG])
                dbg_printf("\nPS MFR info %d: %s", i + 1, zeb_ps_mfr_info[i]);
        p._tx_request_bitmap |= TXQ_ZEBPS_STS;
    }
}

// The loader run: the port's byte handler is the loader's while it runs.
void loader_run(UIP_PORT &p) {
    WORD port_no = p.port_no;
    LPORT lport = uip_logical_port(port_no);
    p._btl_pending = FALSE;
    uip_port_event_count(port_no, UPE_LOADER_RUN);
    AsyncInstallInterruptHandlerOnly(lport, uipbtl_interrupt);
    for (int attempt = 1; attempt <= 2; attempt++) {
        if (uip_btl_main(port_no, lport, &p._firmware_version, &p._firmware_crc,
                         &p._firmware_platform))
            break;
        if (attempt == 2) {
            dbg("\n%s uip_btl_main FAILED! (try=%d)", uip_port_name[port_no], 2);
            break;
        }
        exec_task_delay(0, 1000);
    }
    uip_link_lock();
    p._rx_state = RXS_IDLE;
    p._tx_state = TXS_IDLE;
    uip_link_unlock();
    AsyncInstallInterruptHandlerOnly(lport, uip_interrupt);
    p._rx_timer = UIP_RX_TIMEOUT;
    p._rx_timer_gtick = read_timer_tick();
}

void go_idle(UIP_PORT &p) {
    p._task_state = TSK_IDLE;
}

// Serves the first request bit; FALSE when none was set.
BOOL serve_request(UIP_PORT &p) {
    WORD port_no = p.port_no;
    DWORD bits = p._tx_request_bitmap.load();
    auto take = [&](DWORD bit) { p._tx_request_bitmap &= ~bit; };
    auto enter = [&](WORD state, BOOL sent) {
        p._task_state = sent ? state : static_cast<WORD>(TSK_IDLE);
        if (!sent)
            uip_task_signal(port_no, UIPEV_TX_REQ);
    };
    if (bits & TXQ_PO_STS) {
        take(TXQ_PO_STS);
        char message[141];
        {
            std::lock_guard<std::mutex> hold(override_lock);
            memcpy(message, p._panel_override_message, sizeof message);
        }
        enter(TSK_PO_STS, uip_panel_override_update(port_no, p._panel_override_status,
                                                    p._panel_override_timeout,
                                                    p._panel_override_watchdog, message));
    } else if (bits & TXQ_ZEB_STS) {
        take(TXQ_ZEB_STS);
        enter(TSK_ZEB_STS, uip_zeb_update(port_no));
    } else if (bits & TXQ_NIC_STS) {
        take(TXQ_NIC_STS);
        enter(TSK_NIC_STS, uip_nic_update(port_no));
    } else if (bits & TXQ_NET_STS) {
        // The request stays until the list's last record has gone.
        BOOL sent = uip_net_update(port_no, &p._net_from);
        if (!sent)
            p._net_from = 0;
        if (p._net_from == 0)
            take(TXQ_NET_STS);
        enter(TSK_NET_STS, sent);
    } else if (bits & TXQ_DOLC_STS) {
        take(TXQ_DOLC_STS);
        enter(TSK_DOLC_STS, uip_deviceonlinecount_update(port_no, p._dol_count, p._dol_nic));
    } else if (bits & TXQ_DOL_STS) {
        BOOL sent = uip_deviceonline_update(port_no);
        if (!sent)
            take(TXQ_DOL_STS);
        enter(TSK_DOL_STS, sent);
    } else if (bits & TXQ_ZEBPS_STS) {
        take(TXQ_ZEBPS_STS);
        enter(TSK_ZEBPS_STS, uip_zeb_ps_update(port_no));
    } else if (bits & TXQ_PNL_RB) {
        take(TXQ_PNL_RB);
        WORD button = p._panel_remote_button.exchange(0);
        enter(TSK_PNL_RB, uip_panel_remote_button_update(port_no, button));
    } else if (bits & TXQ_ZEBMFR_STS) {
        take(TXQ_ZEBMFR_STS);
        WORD rows = p._zeb_mfr_send.exchange(0);
        enter(TSK_ZEBMFR_STS, uip_zeb_mfr_update(port_no, rows));
    } else if (bits & TXQ_ZEBCPU_STS) {
        take(TXQ_ZEBCPU_STS);
        enter(TSK_ZEBCPU_STS, uip_zeb_cpu_update(port_no));
    } else if (bits & TXQ_REQ_VER) {
        take(TXQ_REQ_VER);
        enter(TSK_REQ_VER, uip_version_request_update(port_no));
    } else if (bits & TXQ_DEV_DEF) {
        BOOL sent = uip_device_update(port_no, -1, -1, -1);
        if (!sent)
            take(TXQ_DEV_DEF);
        enter(TSK_DEV_DEF, sent);
    } else if (bits & TXQ_PNL_RST) {
        take(TXQ_PNL_RST);
        BOOL sent;
        if (port_no == UIP_ACO_PORT || !uip_screen_capture) {
            if (p._zeb_startup) {
                sent = uip_panel_reset_update(port_no, FALSE, TRUE);
                p._zeb_startup = FALSE;
            } else {
                dbg("\n%s reset executing ", uip_port_name[port_no]);
                sent = uip_panel_reset_update(port_no, FALSE, FALSE);
                if (uip_bootloader_enable) {
                    dbg("\n%s reset enabling boot loader ", uip_port_name[port_no]);
                    p._btl_pending = TRUE;
                }
            }
        } else {
            dbg("\n%s screen capture executing ", uip_port_name[port_no]);
            sent = uip_panel_reset_update(port_no, TRUE, FALSE);
        }
        enter(TSK_PNL_RST, sent);
    } else if (bits & TXQ_DEV_DET) {
        BOOL sent =
            uip_device_detail_update(port_no, p._detail_device_name, &p._detail_page,
                                     &p._detail_item, &p._detail_location, p._detail_request);
        if (!sent) {
            take(TXQ_DEV_DET);
            p._detail_request = 0;
        }
        enter(TSK_DEV_DET, sent);
    } else if (bits & TXQ_DEV_STS) {
        take(TXQ_DEV_STS);
        enter(TSK_DEV_STS, uip_device_status_update(port_no, -1, -1));
    } else {
        // Stray bits (never requested) are dropped.
        take(bits);
        return FALSE;
    }
    return TRUE;
}

void on_beat(UIP_PORT &p) {
    WORD port_no = p.port_no;
    if (port_no == UIP_STD_PORT) {
        uip_ipport_tick(0);
        uip_ipport_event_tick(0, FALSE);
        uip_comport_tick(0, FALSE);
        if (cycle_due(p._cpureading_timer, p._cpureading_timer_gtick, UIP_SENSOR_CYCLE))
            uip_set_zeb_cpu_event(port_no);
        if (cycle_due(p._cpufc_timer, p._cpufc_timer_gtick, UIP_FANCONTROL_CYCLE))
            uip_set_zeb_cpufc_event(port_no);
    }
    if (p._device_cycle_restart.exchange(FALSE))
        p._device_timer = 0;
    // The changeover unit selects on the ready bit: a change goes out at once, not with the
    // next device cycle.
    if (port_no == UIP_ACO_PORT && uip_aco_ready_changed()) {
        p._tx_request_bitmap |= TXQ_ZEB_STS;
        uip_task_signal(port_no, UIPEV_TX_REQ);
    }
    if (cycle_due(p._device_timer, p._device_timer_gtick,
                  port_no == UIP_ACO_PORT ? ACO_DEVICE_CYCLE : UIP_DEVICE_CYCLE)) {
        if (port_no == UIP_ACO_PORT) {
            p._tx_request_bitmap |= TXQ_ZEB_STS;
        } else {
            p._tx_request_bitmap |= TXQ_ZEB_STS | TXQ_NIC_STS | TXQ_NET_STS | TXQ_ZEBCPU_STS;
            uip_glbnet_update();
            _uip_set_device_update(port_no, -1, -1, -1, __FILE__, __LINE__);
            p._grace_faults = 0;
            p._grace_devices = 0;
            if (p._grace_period > 0 && --p._grace_period == 0)
                dbg("\n%s grace period ended by time limit.", uip_port_name[port_no]);
        }
        uip_task_signal(port_no, UIPEV_TX_REQ);
    }
    if (cycle_due(p._version_timer, p._version_timer_gtick, UIP_VERSION_CYCLE))
        uip_set_version_request(port_no);
    if (!cycle_due(p._task_timer, p._task_timer_gtick, UIP_ANSWER_TICK))
        return;
    uip_tx_timer_clear(port_no);
    if (port_no == UIP_STD_PORT)
        uip_setup_online_device_reoffer();
    if (p._task_state == TSK_IDLE) {
        if (p._btl_pending)
            loader_run(p);
        else
            uip_tx_retry(port_no, TRUE, __LINE__);
    } else if (p._task_state >= TSK_PO_STS && p._task_state <= TSK_PNL_RB) {
        if (uip_tx_retry(port_no, FALSE, __LINE__) != UIPTX_SENT) {
            uip_port_event_count(port_no, UPE_TASK_TIMEOUT);
            if (debug_flag[FLAG_UIP_DEBUG])
                dbg_printf("\n%s %d: TIMEOUT in %s state - return to IDLE ", uip_port_name[port_no],
                           1, task_state_name[p._task_state]);
            go_idle(p);
        }
    } else {
        report_error(ERR_FATAL, "Front panel task: answer tick in an unknown state");
    }
}

void on_tx_request(UIP_PORT &p) {
    WORD port_no = p.port_no;
    uip_link_lock();
    BOOL paused = p._remote_menu_timer > 0;
    uip_link_unlock();
    if (paused) {
        dbg("\n%s temporarily not transmitting due to remote menu activity.",
            uip_port_name[port_no]);
        return;
    }
    if (p._task_state != TSK_IDLE)
        return;
    if (serve_request(p))
        return;
    uip_data_event_retrieve(port_no, nullptr);
    if (p._grace_period > 0 && p._grace_faults == 0 && p._grace_devices != 0) {
        p._grace_period = 0;
        dbg("\n%s grace period ended by all faults cleared.", uip_port_name[port_no]);
    }
}

void on_answer(UIP_PORT &p, BOOL ack) {
    WORD port_no = p.port_no;
    uip_tx_timer_clear(port_no);
    WORD result = ack ? uip_tx_start(port_no, __LINE__) : uip_tx_retry(port_no, FALSE, __LINE__);
    if (result == UIPTX_SENT)
        return;
    if (p._task_state < TSK_IDLE || p._task_state > TSK_PNL_RB) {
        report_error(ERR_FATAL, "Front panel task: an answer in an unknown state");
        return;
    }
    if (!ack)
        uip_port_event_count(port_no, UPE_TASK_NAK);
    if (!ack && debug_flag[FLAG_UIP_DEBUG])
        dbg_printf("\n%s %d: NAK received in %s state - return to IDLE ", uip_port_name[port_no], 2,
                   task_state_name[p._task_state]);
    if (ack && work_waiting(port_no))
        uip_task_signal(port_no, UIPEV_TX_REQ);
    go_idle(p);
}

// Counts down the menu pause and the loss-of-contact timer.
void run_timers(UIP_PORT &p) {
    WORD port_no = p.port_no;
    if (port_no >= MAX_UIP_PORT)
        return;
    // Contact made again: the next loss is reported again.
    if (p._comm_status)
        contact_lost_reported[port_no] = FALSE;
    uip_link_lock();
    BOOL resumed = FALSE;
    if (p._remote_menu_timer > 0) {
        p._remote_menu_timer -= static_cast<int32_t>(elapsed_since(p._remote_menu_timer_gtick));
        if (p._remote_menu_timer <= 0) {
            p._remote_menu_timer = 0;
            resumed = TRUE;
        }
    }
    uip_link_unlock();
    if (resumed) {
        dbg("\n%s resuming transmitting due to end of remote menu activity.",
            uip_port_name[port_no]);
        if (work_waiting(port_no))
            uip_task_signal(port_no, UIPEV_TX_REQ);
    }
    if (p._rx_timer > 0) {
        p._rx_timer -= static_cast<int32_t>(elapsed_since(p._rx_timer_gtick));
        if (p._rx_timer <= 0) {
            uip_port_event_count(port_no, UPE_CONTACT_LOST);
            if (p._comm_status.exchange(FALSE)) {
                p._tx_request_bitmap |= TXQ_ZEB_STS;
                uip_task_signal(port_no, UIPEV_TX_REQ);
            }
            if (!contact_lost_reported[port_no]) {
                contact_lost_reported[port_no] = TRUE;
                report_error(ERR_WARNING, port_no == UIP_STD_PORT
                                              ? "No answer from the front panel"
                                              : "No answer from the changeover unit");
                if (port_no == UIP_ACO_PORT)
                    xover_unit_absent();
                else
                    uip_set_request(port_no, TXQ_ZEBCPU_STS);
            }
            p._rx_timer = UIP_RX_TIMEOUT;
            p._rx_timer_gtick = read_timer_tick();
            uip_link_lock();
            BOOL pause = p._remote_menu_timer > 0;
            uip_link_unlock();
            if (uip_bootloader_enable && (port_no == UIP_ACO_PORT || !pause))
                p._btl_pending = TRUE;
        }
    }
}

DWORD uip_task1(USER_PTR user) {
    WORD port_no = static_cast<WORD>(user);
    if (port_no >= MAX_UIP_PORT) {
        report_error(ERR_FATAL, "Front panel task for an unknown port");
        return 0;
    }
    UIP_PORT &p = uip_control[port_no];
    uip_link_clear(port_no);
    DWORD now = read_timer_tick();
    p._device_timer_gtick = p._version_timer_gtick = p._remote_menu_timer_gtick = now;
    p._cpureading_timer_gtick = p._cpufc_timer_gtick = p._task_timer_gtick = now;
    dbg_printf("\n%s task starting (port=%d) ", uip_port_name[port_no], uip_logical_port(port_no));
    exec_task_delay(0, 1000);
    p._tx_request_bitmap = 0;
    set_grace_period(port_no, 5);
    p._btl_pending = FALSE;
    if (port_no == UIP_STD_PORT) {
        read_ps_mfr_info(p);
        p._zeb_startup = TRUE;
        p._tx_request_bitmap |= TXQ_PNL_RST;
    }
    if (!uip_link_install(port_no))
        report_error(ERR_WARNING, port_no == UIP_STD_PORT
                                      ? "Front panel serial port not opened"
                                      : "Changeover unit serial port not opened");
    p._task_state = TSK_IDLE;
    dbg("\n%s MainTask starting, port = %d", uip_port_name[port_no], uip_logical_port(port_no));
    while (!stopping) {
        // Its wait is a condition variable, not an executive wait: the loop reports each
        // pass itself, whatever woke it.
        exec_task_report();
        run_timers(p);
        if (p._panel_reset.exchange(FALSE)) {
            uip_clear(port_no);
            p._task_state = TSK_IDLE;
            uip_task_signal(port_no, UIPEV_TX_REQ);
        }
        switch (uip_task_pend(port_no, UIP_TASK_PEND_TIMEOUT)) {
        case UIPEV_TIMER:
            on_beat(p);
            break;
        case UIPEV_TX_REQ:
            on_tx_request(p);
            break;
        case UIPEV_TX_ACK:
            on_answer(p, TRUE);
            break;
        case UIPEV_TX_NAK:
            on_answer(p, FALSE);
            break;
        case UIPEV_RX_MSG:
            uip_rx_take(port_no);
            break;
        case UIPEV_RX_HBT:
            break;
        case UIPEV_UIP_CHANGE:
            gblnet_change = TRUE;
            uip_set_device_event(port_no);
            break;
        }
    }
    return 0;
}

DWORD uip_timer_task(USER_PTR) {
    while (!stopping) {
        for (WORD port = 0; port < MAX_UIP_PORT; port++)
            uip_task_signal(port, UIPEV_TIMER);
        exec_task_delay(0, UIP_TASK_PEND_TIMEOUT);
        if (uip_timer_task_no != NULL_TASK && exec_task_return(uip_timer_task_no))
            break;
    }
    return 0;
}

} // namespace

const char *uip_task_state_name(WORD state) {
    return state < sizeof task_state_name / sizeof task_state_name[0] ? task_state_name[state]
                                                                      : "?";
}

void uip_task_signal(WORD port_no, UIP_TASK_EVENT event) {
    if (port_no >= MAX_UIP_PORT)
        return;
    port_events &e = events[port_no];
    {
        std::lock_guard<std::mutex> hold(e.lock);
        e.pending |= event;
    }
    e.wake.notify_one();
}

UIP_TASK_EVENT uip_task_pend(WORD port_no, int32_t task_time) {
    static const UIP_TASK_EVENT order[] = {UIPEV_TX_REQ,    UIPEV_RX_MSG, UIPEV_TX_ACK,
                                           UIPEV_TX_NAK,    UIPEV_RX_HBT, UIPEV_TIMER,
                                           UIPEV_UIP_CHANGE};
    port_events &e = events[port_no];
    std::unique_lock<std::mutex> hold(e.lock);
    while (e.pending == 0 && !stopping) {
        e.wake.wait_for(hold, std::chrono::milliseconds(task_time));
        if (e.pending == 0 && uip_control[port_no]._task_no != NULL_TASK) {
            hold.unlock();
            exec_task_return(uip_control[port_no]._task_no);
            hold.lock();
        }
    }
    for (UIP_TASK_EVENT ev : order)
        if (e.pending & ev) {
            e.pending &= ~static_cast<DWORD>(ev);
            uip_port_event_count(port_no,
                                 UPE_TASK_EVENT + static_cast<unsigned>(__builtin_ctz(ev)));
            return ev;
        }
    return static_cast<UIP_TASK_EVENT>(0);
}

void uip_clear(WORD port_no) {
    if (port_no >= MAX_UIP_PORT)
        return;
    UIP_PORT &p = uip_control[port_no];
    uip_link_clear(port_no);
    DWORD now = read_timer_tick();
    p._device_timer = p._version_timer = p._cpureading_timer = 0;
    p._cpufc_timer = UIP_FANCONTROL_CYCLE;
    p._net_from = 0; // the node list starts again from its first entry
    p._device_timer_gtick = p._version_timer_gtick = now;
    p._cpureading_timer_gtick = p._cpufc_timer_gtick = now;
    gblnet_change = FALSE;
    p._panel_override_status = 0;
    p._panel_override_timeout = 0;
    p._panel_override_watchdog = 0;
    {
        std::lock_guard<std::mutex> hold(override_lock);
        p._panel_override_message[0] = 0;
    }
    uip_link_lock();
    p._remote_menu_timer = 0;
    p._remote_menu_timer_gtick = now;
    uip_link_unlock();
    {
        std::lock_guard<std::mutex> hold(events[port_no].lock);
        events[port_no].pending = 0;
    }
    DWORD bits = TXQ_ZEB_STS | TXQ_REQ_VER;
    if (port_no == UIP_STD_PORT)
        bits |= TXQ_NIC_STS | TXQ_NET_STS | TXQ_ZEBCPU_STS;
    p._tx_request_bitmap |= bits;
    // The data events stay queued: they carry the unit's own port registrations and
    // connections, which nobody reports again, and a port registered while the stored
    // configuration loads (before the link's first re-initialisation) or while the panel
    // restarts would otherwise never reach the device list. The queue keeps its own limits.
}

void uip_init() {
    stopping = FALSE;
    cpureading_mode = 0;
    get_cpufc_info(TRUE, nullptr);
    uip_data_event_init();
    uip_mfr_lock();
    memset(uip_mfr_info, 0, sizeof uip_mfr_info);
    memset(aco_mfr_info, 0, sizeof aco_mfr_info);
    uip_mfr_unlock();
    uip_link_notify_register(link_notice);
    uip_data_event_wake_register([](WORD port) { uip_task_signal(port, UIPEV_TX_REQ); });
    uip_rx_process_register(UIP_STD_PORT, uip_main_rx_process);
    uip_rx_process_register(UIP_ACO_PORT, aco_main_rx_process);
    for (WORD port = 0; port < MAX_UIP_PORT; port++) {
        UIP_PORT &p = uip_control[port];
        uip_btl_init(port);
        p.port_no = port;
        uip_link_clear(port);
        p._rx_timer = UIP_RX_TIMEOUT_START;
        p._rx_timer_gtick = read_timer_tick();
        p._comm_status = FALSE;
        p._panel_reset = TRUE;
        p._task_no = NULL_TASK;
        p._task_timer = 0;
        p._task_state = TSK_NOT_READY;
        p._tx_request_bitmap = 0;
        contact_lost_reported[port] = FALSE;
        uip_data_event_queue_clear(port);
    }
}

BOOL uip_setup(WORD port_no) {
    if (port_no >= MAX_UIP_PORT || !serial_enable)
        return FALSE;
    LPORT lport = uip_logical_port(port_no);
    if (lport > 12)
        return FALSE;
    uip_port_lookup[lport] = port_no;
    UIP_PORT &p = uip_control[port_no];
    if (p._task_no == NULL_TASK) {
        TASKHDL t = exec_task_assign();
        if (t == NULL_TASK)
            return FALSE;
        p._task_no = t;
        if (exec_task_create_ex(t, uip_task1, 32768, 1, 0, 0, static_cast<USER_PTR>(port_no),
                                port_no) != RET_OK) {
            p._task_no = NULL_TASK;
            exec_task_unassign(t);
            return FALSE;
        }
        exec_task_protect(t);
    }
    if (uip_timer_task_no == NULL_TASK) {
        TASKHDL t = exec_task_assign();
        if (t != NULL_TASK) {
            uip_timer_task_no = t;
            if (exec_task_create(t, uip_timer_task, 32768, 0, 0, 0) == RET_OK) {
                exec_task_protect(t);
            } else {
                uip_timer_task_no = NULL_TASK;
                exec_task_unassign(t);
            }
        }
    }
    return TRUE;
}

void uip_start() {
    if (!serial_enable)
        return;
    for (WORD port = 0; port < MAX_UIP_PORT; port++)
        if (uip_logical_port(port) != UIP_LPORT_OFF)
            uip_setup(port);
}

void uip_stop() {
    stopping = TRUE;
    for (WORD port = 0; port < MAX_UIP_PORT; port++)
        uip_task_signal(port, UIPEV_TIMER);
}

// ---- Setters ----

void uip_set_request(WORD port_no, DWORD bits) {
    if (port_no >= MAX_UIP_PORT)
        return;
    uip_control[port_no]._tx_request_bitmap |= bits;
    for (unsigned bit = 0; bit < 16; bit++)
        if (bits & (1u << bit))
            uip_port_event_count(port_no, UPE_REQUEST + bit);
    uip_task_signal(port_no, UIPEV_TX_REQ);
}

void uip_set_device_event(WORD port_no) {
    uip_set_request(port_no, TXQ_DEV_DEF);
}

void uip_set_version_request(WORD port_no) {
    uip_set_request(port_no, TXQ_REQ_VER);
}

void uip_set_zeb_cpu_event(WORD port_no) {
    if (get_cpu_info(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0))
        uip_set_request(port_no, TXQ_ZEBCPU_STS);
}

void uip_set_zeb_cpufc_event(WORD port_no) {
    if (get_cpufc_info(FALSE, nullptr))
        uip_set_request(port_no, TXQ_ZEBCPU_STS);
}

uip_deviceonline_record uip_deviceonline_events;
DEVICEONLINE_LIST deviceonline_list[DEVICEONLINE_LIST_SIZE];

void uip_set_deviceonline_event(WORD port_no) {
    uip_deviceonline_events.list_events++;
    uip_set_request(port_no, TXQ_DOL_STS);
}

void uip_set_deviceonlinecount_event(WORD port_no, WORD count, WORD nic) {
    uip_deviceonline_events.last_count = count;
    uip_deviceonline_events.last_nic = nic;
    uip_deviceonline_events.count_events++;
    if (port_no >= MAX_UIP_PORT)
        return;
    uip_control[port_no]._dol_count = count;
    uip_control[port_no]._dol_nic = nic;
    uip_set_request(port_no, TXQ_DOLC_STS);
}

void uip_set_panel_override_update(WORD port_no, WORD status_mask, WORD status, DWORD timeout,
                                   const char *message) {
    if (port_no >= MAX_UIP_PORT)
        return;
    UIP_PORT &p = uip_control[port_no];
    BOOL changed = FALSE;
    if (status_mask && p._panel_override_status.exchange(status) != status)
        changed = TRUE;
    if (p._panel_override_timeout.exchange(timeout) != timeout)
        changed = TRUE;
    if (message) {
        char cut[141];
        MySnprintf(cut, sizeof cut, "%.140s", message);
        std::lock_guard<std::mutex> hold(override_lock);
        if (strcmp(cut, p._panel_override_message) != 0) {
            memcpy(p._panel_override_message, cut, sizeof cut);
            changed = TRUE;
        }
    }
    if (changed)
        uip_set_request(port_no, TXQ_PO_STS);
}

void uip_set_watchdog_update(WORD port_no, int32_t timeout) {
    if (port_no >= MAX_UIP_PORT)
        return;
    DWORD t = static_cast<DWORD>(timeout);
    if (uip_control[port_no]._panel_override_watchdog.exchange(t) != t)
        uip_set_request(port_no, TXQ_PO_STS);
}

void uip_button_change(int button, int rotary) {
    UIP_PORT &p = uip_control[UIP_STD_PORT];
    if (button >= 1 && button <= 5)
        p._panel_remote_button |= static_cast<WORD>(1 << (button - 1));
    if (rotary > 0)
        p._panel_remote_button |= 0x20;
    else if (rotary < 0)
        p._panel_remote_button |= 0x40;
    uip_set_request(UIP_STD_PORT, TXQ_PNL_RB);
}

void uip_set_ports_close(WORD port_no, WORD reason) {
    static const char *const zeb_panel_message[6] = {
        "Restart . . .",        "Clear/restart . . .",     "Reset . . .",
        "Change network . . .", "Change ID/cluster . . .", "Clear USB/restart . . .",
    };
    zeb_ports_closing = reason;
    uip_set_request(port_no, TXQ_ZEB_STS);
    _uip_set_device_update(port_no, -1, -1, -1, __FILE__, __LINE__);
    if (reason >= 2 && reason - 2 < 6) {
        char message[32];
        MySnprintf(message, sizeof message, "\x04%s", zeb_panel_message[reason - 2]);
        uip_set_panel_override_update(port_no, 0, 0, 6000, message);
    }
}

void aco_set_command(int port_no, int command) {
    zeb_aco_command = static_cast<WORD>(command);
    uip_set_request(static_cast<WORD>(port_no), TXQ_ZEB_STS);
}

void uipmain_force_firmware_update() {
    dbg_printf("\nForcing UIP panel reset");
    uip_screen_capture = FALSE;
    uip_set_request(UIP_STD_PORT, TXQ_PNL_RST);
}

void uipmain_start_screen_capture() {
    dbg_printf("\nBegin UIP screen capture");
    uip_screen_capture = TRUE;
    uip_set_request(UIP_STD_PORT, TXQ_PNL_RST);
}

void uip_glbnet_update() {
    uip_glbnet_updates++;
    uip_task_signal(UIP_STD_PORT, UIPEV_UIP_CHANGE);
}

void uip_set_gpio_update(WORD port_no, WORD lport, WORD dport, WORD, WORD state, BOOL isoutput) {
    if (port_no >= MAX_UIP_PORT)
        return;
    UIP_PORT &p = uip_control[port_no];
    p._gpio_lport = lport;
    p._gpio_dport = dport;
    if (isoutput)
        p._gpio_output_status = state;
    else
        p._gpio_input_status = state;
}

BOOL get_comm_status(WORD port_no) {
    return port_no < MAX_UIP_PORT && uip_control[port_no]._comm_status;
}

BOOL uip_contact_lost(WORD port_no) {
    return port_no < MAX_UIP_PORT && contact_lost_reported[port_no] &&
           !uip_control[port_no]._comm_status;
}

const char *get_firmware_version_text(WORD port_no) {
    return port_no < MAX_UIP_PORT ? uip_control[port_no]._firmware_version_text : "";
}

const char *get_bl_firmware_version_text(WORD port_no) {
    return port_no < MAX_UIP_PORT ? uip_control[port_no]._bl_firmware_version_text : "";
}

void uip_main_gpi_check(WORD) {}

void set_grace_period(WORD port_no, WORD period) {
    if (port_no >= MAX_UIP_PORT)
        return;
    UIP_PORT &p = uip_control[port_no];
    p._grace_period = period;
    p._grace_devices = 0;
    p._grace_faults = 0;
    p._device_cycle_restart = TRUE;
}

BOOL is_grace_period(WORD port_no) {
    return port_no < MAX_UIP_PORT && uip_control[port_no]._grace_period > 0;
}

void add_grace_fault(WORD port_no, BOOL fault) {
    if (port_no >= MAX_UIP_PORT)
        return;
    uip_control[port_no]._grace_devices++;
    if (fault)
        uip_control[port_no]._grace_faults++;
}
