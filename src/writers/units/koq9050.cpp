// The second serial display family's driver: displays set up on and removed from their ports,
// one port task and one transmit task per port, the timer task that recounts the clocks, the
// removal pool, direct texts, and the port walk of the tally task. The messages come from the
// family's builder (koq9050msg.h) and go into the port's own transmit buffer.
#include "writers/units/koq9050.h"

#include <cstring>

#include "cfg/cfgstore.h"
#include "comm/devsetup.h"
#include "comm/ports.h"
#include "comm/serial/async.h"
#include "core/comled.h"
#include "core/leds.h"
#include "exec/report.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "memory/sdvalloc.h"
#include "statdev/clock.h"
#include "statdev/dispatch.h"
#include "statdev/ids.h"
#include "statdev/info.h"
#include "statdev/names.h"
#include "statdev/portreg.h"
#include "statdev/sdvqueue.h"
#include "tally/sdvtally.h"
#include "tally/tally.h"
#include "util/snprintf.h"
#include "util/timedate.h"
#include "writers/porttask.h"
#include "writers/serport.h"
#include "writers/serwalk.h"
#include "writers/units/koq9050msg.h"
#include "writers/units/koq_clock.h"
#include "writers/units/koq_msge.h"
#include "writers/units/koq_txstep.h"

KOQ9050_PORT koq9050_ctrl[KOQ9050_PORTS];
BYTE koq9050_txbuffer[KOQ9050_PORTS][KOQ9050_TXBUF_SIZE];

namespace {

constexpr WORD KOQMSGINFO_VALID = 0;
constexpr WORD KOQMSGINFO_QLOC = 1;
constexpr WORD KOQMSGINFO_LPORT = 2;

constexpr int16_t KOQ_INITIAL_STARTUP_TIME = 10000;
constexpr int16_t KOQ_HOLDOFF_TIME = 1000;
constexpr DWORD KOQ_REFRESH_TIME = 250;
constexpr LONG KOQ_SYNC_TIME = 60000;
constexpr LONG MAX_BACKGROUND_INTERVAL = 1000;
constexpr int TX_MAXCHAR = 80;
constexpr DWORD TX_MAXCHAR_TIMEOUT = 10;
constexpr DWORD TX_ADDR_SHORT_DELAY_TIME = 160;
const char *const DEFAULT_FORMAT = "38400/7/e/2";

CRITICAL_SECTION cs_removed_koq;
SERWALK_REMOVE_POOL koq_removed;
static_assert(KOQ9050_REMOVE_SLOTS == SERWALK_REMOVE_SLOTS &&
              KOQ9050_REMOVE_SIZE == SERWALK_REMOVE_SIZE);
WORD koq_cpl_hdl = 0xFFFF; // the port list's lock
// The clock timer's step while no time-code reader is there: every port's clock refresh count
// := its clock assignment count.
void clock_counts_refresh() {
    for (LPORT lport = 0; lport < KOQ9050_PORTS; lport++) {
        WORD count = get_clock_assignment_count(lport);
        CsHold hold(&koq9050_ctrl[lport].cs_tx);
        koq9050_ctrl[lport].clock_refresh_count = count;
    }
}
KOQ_CLOCK_TIMER clock_timer = {
    .task_no = KOQ9050_NO_TASK, .no_task = KOQ9050_NO_TASK, .step = clock_counts_refresh};
bool init_done = false;

BOOL users_taken(const KOQ9050_PORT *p) {
    return p->sdv_queue_user[0] != MAX_SDV_QUEUE;
}

LPORT device_lport(SDVIDX statdev_index) {
    return serport::device_lport(statdev_index, RM_KOQ9050, KOQ9050_PORTS, 0xFFFF);
}

bool device_on_port(SDVIDX statdev_index, LPORT lport) {
    return serport::device_on_port(statdev_index, lport, KOQ_VALID_MARK);
}

// Takes the device off its port's device list. The caller holds the port's write lock when
// the device is on this port.
void device_list_leave(SDVIDX statdev_index) {
    WORD qloc = 0xFFFF, lport = 0xFFFF;
    if (!serport::device_mark_take(statdev_index, KOQ_VALID_MARK, &qloc, &lport))
        return;
    if (lport >= KOQ9050_PORTS)
        return;
    KOQ9050_PORT *p = &koq9050_ctrl[lport];
    CsHold hold(&p->cs_device_list);
    serport::device_unqueue(p, qloc, statdev_index);
}

SDVIDX device_list_rotate(KOQ9050_PORT *p) {
    CsHold hold(&p->cs_device_list);
    return serport::device_list_rotate(p);
}

KOQ9050_BUILD_PORT build_port(LPORT lport) {
    KOQ9050_PORT *p = &koq9050_ctrl[lport];
    return {lport, &p->port_intensity, clocks_on_port(lport), &p->koq_direct_text,
            &p->cs_direct_text};
}

WORD send(LPORT lport, const BYTE *bytes, WORD n) {
    if (n == 0)
        return 0;
    koq9050_buffer_open(lport);
    WORD taken = koq9050_buffer_write(lport, bytes, n);
    koq9050_buffer_close(lport);
    return taken;
}

WORD message_output(LPORT lport, SDVIDX statdev_index, BOOL sync) {
    BYTE work[KOQ9050_TXBUF_SIZE];
    KOQ9050_BUILD_PORT port = build_port(lport);
    WORD n = koq9050_message_build(&port, statdev_index, sync, work, sizeof work - 1);
    return send(lport, work, n);
}

BOOL id_output(LPORT lport, SDVIDX statdev_index) {
    BYTE work[256];
    KOQ9050_BUILD_PORT port = build_port(lport);
    return send(lport, work, koq9050_id_build(&port, statdev_index, work, sizeof work)) > 0;
}

bool direct_text_busy(KOQ9050_PORT *p) {
    CsHold hold(&p->cs_direct_text);
    return p->koq_direct_text.start || !direct_text_idle(p->koq_direct_text);
}

// A removal's identity removal, unless a direct text holds the port.
void zero_id_output(LPORT lport, const char *address) {
    KOQ9050_PORT *p = &koq9050_ctrl[lport];
    {
        CsHold hold(&p->cs_direct_text);
        if (!direct_text_idle(p->koq_direct_text) && !p->koq_direct_text.start)
            return;
    }
    BYTE work[128];
    send(lport, work, koq9050_zero_id_build(address, work, sizeof work));
}

// Waits, at most ms, until what was written to the port's transmit buffer has left.
void transmit_drain(KOQ9050_PORT *p, DWORD ms) {
    if (exec_mailbox_pend(nullptr, &p->tx_open, ms) == RET_OK)
        serwalk_mailbox_post(&p->tx_open);
}

BOOL koq9050_remove_execute(LPORT lport) {
    KOQ9050_PORT *p = &koq9050_ctrl[lport];
    char address[KOQ9050_REMOVE_SIZE] = "";
    bool got = serport_removal_take(p, RM_KOQ9050, lport, &cs_removed_koq, &koq_removed, address);
    if (got)
        zero_id_output(lport, address);
    return got;
}

// Queues the identity removal of a display that leaves a port that stays. The caller holds
// the port's write lock.
BOOL koq9050_remove_request(LPORT lport, SDVIDX statdev_index) {
    KOQ9050_PORT *p = &koq9050_ctrl[lport];
    device_list_leave(statdev_index);
    serport::removed_purge(p, statdev_index);
    char address[KOQ9050_REMOVE_SIZE] = "";
    if (statdev_get_address(address, sizeof address, statdev_index) < 2)
        return FALSE;
    CsHold hold(&cs_removed_koq);
    if (!serwalk_remove_put(&koq_removed, serport::removed_ring(p), address)) {
        report_error(ERR_WARNING, "Too many KOQs removed");
        return FALSE;
    }
    serwalk_mailbox_post(&p->rdy);
    return TRUE;
}

// Ends a task of the port and waits for it, with the port's write lock released meanwhile.
void task_end(LPORT lport, std::atomic<TASKHDL> *task, MAILBOX *wake) {
    TASKHDL t = *task;
    if (t == KOQ9050_NO_TASK)
        return;
    unlockw_logical_port(RM_KOQ9050, lport);
    serwalk_mailbox_post(wake);
    exec_task_delete(t);
    lockw_logical_port(RM_KOQ9050, lport);
    *task = KOQ9050_NO_TASK;
}

// The port's last display is gone: tasks ended, queues emptied, everything given back. Under
// the port's write lock.
void port_teardown(LPORT lport) {
    KOQ9050_PORT *p = &koq9050_ctrl[lport];
    task_end(lport, &p->task_no, &p->rdy);
    task_end(lport, &p->tx_task_no, &p->tx_task_rdy);
    {
        CsHold direct(&p->cs_direct_text);
        CsHold changed(&p->cs_changed_koq);
        CsHold fresh(&p->cs_new_koq);
        CsHold list(&p->cs_device_list);
        if (users_taken(p)) {
            serwalk_queue_empty(p->sdv_queue_user[SDVQ_USER_DEVL], &p->device_list);
            serport::queues_empty(p);
            SDVQ_USER_REMOVE(p->sdv_queue_user);
        } else {
            sdvq_error_report(__FILE__, __LINE__);
        }
        direct_text_end(p->koq_direct_text);
    }
    {
        CsHold hold(&cs_removed_koq);
        serwalk_remove_drop(&koq_removed, serport::removed_ring(p));
    }
    if (p->comled_handle != NULL_COMLED_HANDLE) {
        comled_unregister(p->comled_handle);
        p->comled_handle = NULL_COMLED_HANDLE;
    }
    if (!p->listed)
        report_error(ERR_SOFTWARE, "KOQ9050 port not on the port list ");
    p->listed = FALSE;
    if (p->installed) {
        AsyncUninstall(lport);
        p->installed = FALSE;
    }
    {
        CsHold hold(&p->cs_tx);
        p->_tx_put = p->_tx_get = p->_tx_bytecount = p->tx_count = 0;
        p->_tx_state = TXS_IDLE;
    }
    serwalk_mailbox_drain(&p->tx_open);
    serwalk_mailbox_post(&p->tx_open);
    p->port_intensity = 255;
}

void chunk_start(LPORT lport, KOQ9050_PORT *p, int room) {
    koq_tx_burst(lport, p, room, koq9050_intpt);
}

DWORD koq9050_tx_task(USER_PTR arg) {
    LPORT lport = static_cast<LPORT>(arg);
    if (lport >= KOQ9050_PORTS) {
        report_error(ERR_FATAL, "KOQ9050 transmit task beyond port 12 ");
        return 0;
    }
    KOQ9050_PORT *p = &koq9050_ctrl[lport];
    return serport_tx_task_run(p, [&] {
        switch (p->_tx_state) {
        case TXS_RDY:
            if (p->tx_count >= TX_MAXCHAR) {
                if (!koq_tx_hold(p, TX_MAXCHAR_TIMEOUT, TXS_RDY))
                    break;
                p->tx_count = 0;
            }
            if (p->_tx_put == 0)
                koq_tx_free(p);
            else
                chunk_start(lport, p, TX_MAXCHAR - p->tx_count);
            break;
        case TXS_ADDR_DELAY1:
        case TXS_ADDR_DELAY2: {
            int state = p->_tx_state;
            if (!koq_tx_hold(p, state == TXS_ADDR_DELAY1 ? TX_ADDR_SHORT_DELAY_TIME : 1, state))
                break;
            if (p->_tx_get < p->_tx_put) {
                p->tx_count = 0;
                chunk_start(lport, p, TX_MAXCHAR);
            } else {
                koq_tx_free(p);
            }
            break;
        }
        case TXS_DONE:
            if (p->_tx_get < p->_tx_put) {
                if (p->tx_count >= TX_MAXCHAR) {
                    if (!koq_tx_hold(p, TX_MAXCHAR_TIMEOUT, TXS_DONE))
                        break;
                    p->tx_count = 0;
                }
                chunk_start(lport, p, TX_MAXCHAR - p->tx_count);
            } else {
                koq_tx_free(p);
            }
            break;
        default:
            break;
        }
    });
}

// The port's serial line, link monitor and transmit task; FALSE when the line cannot be
// opened. Under the port's write lock.
BOOL port_open(LPORT lport, const char *format) {
    KOQ9050_PORT *p = &koq9050_ctrl[lport];
    const char *f = format && *format ? format : DEFAULT_FORMAT;
    // Ports 0 and 12 are kept for the front panel and the changeover unit: a display takes
    // them only while those links do not hold them.
    BOOL opened = lport == COM_UIP || lport == COM_ACO
                      ? AsyncInstallUIP(lport, PS_STD, f, koq9050_intpt, nullptr)
                      : AsyncInstall(lport, PS_STD, f, koq9050_intpt, nullptr);
    if (!opened) {
        char text[64];
        MySnprintf(text, sizeof text, "KOQ9050 serial port COM%d cannot be opened", lport + 1);
        report_error(ERR_WARNING, text);
        return FALSE;
    }
    p->installed = TRUE;
    // Ports without an activity LED (0 and 12) go without a link monitor.
    if (p->comled_handle == NULL_COMLED_HANDLE && comm_led_no(RM_KOQ9050, lport) < NUM_LED)
        p->comled_handle = comled_register3(RM_KOQ9050, lport, 4000, 0, 0, "KOQ9050");
    p->listed = TRUE;
    {
        CsHold hold(&p->cs_tx);
        p->_tx_get = p->_tx_put = p->_tx_bytecount = p->tx_count = 0;
        p->_tx_state = TXS_IDLE;
        p->tx_cut = FALSE;
        p->tx_timeout_said = FALSE; // a line opened anew has no outage yet
    }
    serwalk_mailbox_drain(&p->rdy);
    serwalk_mailbox_drain(&p->startup);
    serwalk_mailbox_drain(&p->tx_task_rdy);
    serwalk_mailbox_drain(&p->tx_delay);
    serwalk_mailbox_drain(&p->tx_open);
    serwalk_mailbox_post(&p->tx_open);
    return TRUE;
}

DWORD koq9050_task(USER_PTR arg);

} // namespace

void koq9050_buffer_open(LPORT lport) {
    if (lport >= KOQ9050_PORTS)
        return;
    koq_tx_open(lport, &koq9050_ctrl[lport]);
}

WORD koq9050_buffer_write(LPORT lport, const void *bytes, WORD n) {
    if (lport >= KOQ9050_PORTS || n == 0)
        return 0;
    KOQ9050_PORT *p = &koq9050_ctrl[lport];
    CsHold hold(&p->cs_tx);
    if (p->_tx_put + n > KOQ9050_TXBUF_SIZE - 1) {
        report_error(ERR_SOFTWARE, "");
        return 0;
    }
    memcpy(koq9050_txbuffer[lport] + p->_tx_put, bytes, n);
    p->_tx_put += n;
    if (p->_tx_state == TXS_OPEN) {
        p->_tx_state = TXS_RDY;
        if (p->tx_task_no == KOQ9050_NO_TASK) {
            // Nothing would send it: dropped, the buffer free again.
            p->_tx_put = 0;
            koq_tx_free(p);
        } else {
            serwalk_mailbox_post(&p->tx_task_rdy);
        }
    }
    return n;
}

void koq9050_buffer_close(LPORT lport) {
    if (lport >= KOQ9050_PORTS)
        return;
    KOQ9050_PORT *p = &koq9050_ctrl[lport];
    CsHold hold(&p->cs_tx);
    if (p->_tx_state == TXS_OPEN)
        koq_tx_free(p);
}

void koq9050_buffer_write_direct(LPORT lport, const void *bytes, WORD n) {
    if (lport >= KOQ9050_PORTS)
        return;
    KOQ9050_PORT *p = &koq9050_ctrl[lport];
    CsHold hold(&p->cs_tx);
    if (n == 0 || n > KOQ9050_TXBUF_SIZE - 1 || p->tx_task_no == KOQ9050_NO_TASK) {
        if (p->_tx_state == TXS_OPEN)
            koq_tx_free(p);
        return;
    }
    memcpy(koq9050_txbuffer[lport], bytes, n);
    p->_tx_put = n;
    p->_tx_get = 0;
    p->tx_count = 0;
    // The whole buffer goes out from the callback, unchunked; the markers still hold it.
    chunk_start(lport, p, KOQ9050_TXBUF_SIZE);
}

void koq9050_intpt(WORD lport, WORD type, void *) {
    if (lport >= KOQ9050_PORTS)
        return;
    koq_tx_interrupt(lport, type, &koq9050_ctrl[lport], &KOQ9050_PORT::tx_count,
                     koq9050_txbuffer[lport]);
}

BOOL koq9050_init() {
    if (!init_done) {
        InitializeCriticalSection(&cs_removed_koq, 0);
        exec_mailbox_setup(&clock_timer.wait);
        koq_cpl_hdl = comm_port_list_register();
    }
    serwalk_remove_pool_reset(&koq_removed);
    for (KOQ9050_PORT &p : koq9050_ctrl) {
        if (!init_done) {
            InitializeCriticalSection(&p.cs_tx, 0);
            InitializeCriticalSection(&p.cs_new_koq, 0);
            InitializeCriticalSection(&p.cs_changed_koq, 0);
            InitializeCriticalSection(&p.cs_startup, 0);
            InitializeCriticalSection(&p.cs_direct_text, 0);
            InitializeCriticalSection(&p.cs_device_list, 0);
            for (MAILBOX *m : {&p.rdy, &p.startup, &p.tx_task_rdy, &p.tx_open, &p.tx_delay})
                exec_mailbox_setup(m);
        }
        p.task_no = p.tx_task_no = KOQ9050_NO_TASK;
        p.comled_handle = NULL_COMLED_HANDLE;
        for (WORD &u : p.sdv_queue_user)
            u = MAX_SDV_QUEUE;
        p.device_list = p.changed_koq = p.new_koq = {0xFFFF, 0xFFFF};
        p.removed_get = p.removed_count = 0;
        p.koq_startup_time = KOQ_INITIAL_STARTUP_TIME;
        p.koq_holdoff_time = 0;
        p.port_intensity = 255;
        p.clock_refresh_count = 0;
        p.clock_refresh_update = FALSE;
        p.koq_direct_text = {};
        p.koq_direct_text.device = DIRECT_TEXT_NO_DEVICE;
        p._tx_put = p._tx_get = p._tx_bytecount = p.tx_count = 0;
        p._tx_state = TXS_IDLE;
        p.installed = p.listed = FALSE;
        serwalk_mailbox_drain(&p.tx_open);
        serwalk_mailbox_post(&p.tx_open);
    }
    init_done = true;
    koq_clock_timer_start(&clock_timer);
    return TRUE;
}

BOOL koq9050_setup(LPORT lport, DWORD, DWORD, WORD, WORD, const char *format, WORD model,
                   DEVIDX statdev_index, BOOL) {
    if (lport >= KOQ9050_PORTS) {
        report_error(ERR_SOFTWARE, "KOQ9050 set-up on a port beyond 12 ");
        return FALSE;
    }
    koq_msg_maxchar = 40;
    koq_msg_delay = 60;
    if (comm_device_conflict(HDW_SERIAL, model, lport)) {
        report_error(ERR_WARNING, "Port conflict");
        return FALSE;
    }
    KOQ9050_PORT *p = &koq9050_ctrl[lport];
    statdev_port_register(get_physical_port(RM_KOQ9050, lport), HDW_SERIAL);
    // The port list's lock ranks below the port lock the set-up already holds: the listing is
    // a flag the walk reads, changed under the port's write lock only.
    lockw_logical_port(RM_KOQ9050, lport);
    if (!users_taken(p)) {
        CsHold changed(&p->cs_changed_koq);
        CsHold fresh(&p->cs_new_koq);
        CsHold list(&p->cs_device_list);
        SDVQ_USER_SETUP(p->sdv_queue_user);
    }
    device_list_leave(statdev_index);
    {
        CsHold hold(&p->cs_device_list);
        queueSDV_after(p->sdv_queue_user[SDVQ_USER_DEVL], statdev_index, p->device_list.end,
                       &p->device_list);
        statdev_info_set(statdev_index, KOQMSGINFO_QLOC, p->device_list.end);
        statdev_info_set(statdev_index, KOQMSGINFO_LPORT, lport);
        statdev_info_set(statdev_index, KOQMSGINFO_VALID, KOQ_VALID_MARK);
    }
    {
        CsHold hold(&p->cs_startup);
        p->koq_startup_time = KOQ_INITIAL_STARTUP_TIME;
    }
    BOOL ok = TRUE;
    if (!p->installed)
        ok = port_open(lport, format);
    if (ok && p->task_no == KOQ9050_NO_TASK) {
        TASKHDL task = exec_task_assign();
        if (task != NULL_TASK) {
            p->task_no = task;
            exec_task_create_ex(task, koq9050_task, 8000, 1, 0, 0, lport, 0);
        }
    }
    if (ok && p->tx_task_no == KOQ9050_NO_TASK) {
        TASKHDL task = exec_task_assign();
        if (task != NULL_TASK) {
            p->tx_task_no = task;
            exec_task_create_ex(task, koq9050_tx_task, 4000, 0, 0, 0, lport, 0);
        }
    }
    unlockw_logical_port(RM_KOQ9050, lport);
    if (ok)
        koq9050_new_post(statdev_index);
    return ok;
}

BOOL koq9050_remove(LPORT lport, DEVIDX statdev_index, BOOL last_device) {
    WORD at = 0xFFFF;
    statdev_info_get(statdev_index, KOQMSGINFO_LPORT, &at);
    if (lport >= KOQ9050_PORTS)
        lport = at;
    if (lport >= KOQ9050_PORTS) {
        report_error(ERR_WARNING, "KOQ9050 removal on a port beyond 12 ");
        return TRUE;
    }
    KOQ9050_PORT *p = &koq9050_ctrl[lport];
    lockw_logical_port(RM_KOQ9050, lport);
    bool teardown = false;
    if (!last_device) {
        koq9050_remove_request(lport, statdev_index);
    } else {
        device_list_leave(statdev_index);
        if (users_taken(p)) {
            // The last unit's identity removal goes out before the port closes, as any other
            // unit's does: the unit would otherwise keep its id and its last text.
            char address[KOQ9050_REMOVE_SIZE] = "";
            if (statdev_get_address(address, sizeof address, statdev_index) >= 2) {
                zero_id_output(lport, address);
                transmit_drain(p, 2000);
            }
            port_teardown(lport);
            teardown = true;
        }
    }
    unlockw_logical_port(RM_KOQ9050, lport);
    if (teardown)
        statdev_port_unregister2(get_physical_port(RM_KOQ9050, lport), HDW_SERIAL);
    return TRUE;
}

void koq9050_change_post(SDVIDX statdev_index) {
    LPORT lport = device_lport(statdev_index);
    if (lport == 0xFFFF)
        return;
    KOQ9050_PORT *p = &koq9050_ctrl[lport];
    {
        CsHold direct(&p->cs_direct_text);
        CsHold changed(&p->cs_changed_koq);
        if (!users_taken(p))
            return;
        queueSDV_after(p->sdv_queue_user[SDVQ_USER_CHGD_KOQ], statdev_index, p->changed_koq.end,
                       &p->changed_koq);
        p->koq_holdoff_time = KOQ_HOLDOFF_TIME;
        exec_elapsed_time(&p->koq_holdoff_tick);
    }
    serwalk_mailbox_post(&p->rdy);
}

void koq9050_new_post(SDVIDX statdev_index) {
    LPORT lport = device_lport(statdev_index);
    if (lport == 0xFFFF)
        return;
    KOQ9050_PORT *p = &koq9050_ctrl[lport];
    {
        CsHold hold(&p->cs_new_koq);
        if (!users_taken(p))
            return;
        queueSDV_after(p->sdv_queue_user[SDVQ_USER_NEW_KOQ], statdev_index, p->new_koq.end,
                       &p->new_koq);
    }
    serwalk_mailbox_post(&p->rdy);
}

void koq9050_direct_text_setup(SDVIDX statdev_index, LPORT lport, const char *text) {
    if (lport >= KOQ9050_PORTS || text == nullptr)
        return;
    KOQ9050_PORT *p = &koq9050_ctrl[lport];
    if (strcmp(text, "***SSN1") == 0 || strcmp(text, "***SSN0") == 0) {
        statdev_flag_global_update(SDF_CONSOLE_SHOWSN, text[6] == '1');
        statdev_text_global_refresh_request();
    } else {
        CsHold hold(&p->cs_direct_text);
        direct_text_put(p->koq_direct_text, statdev_index, text);
    }
    statdev_change_post(statdev_index, 1);
}

BOOL koq9050_port_lock(WORD *lport, WORD *current, WORD *next) {
    if (*lport == 0xFFFF) {
        lock_comm_port_list(koq_cpl_hdl);
        *current = 0xFFFF;
        for (LPORT l = 0; l < KOQ9050_PORTS && *current == 0xFFFF; l++)
            if (koq9050_ctrl[l].listed)
                *current = l;
    } else {
        // The port named next may have left the list meanwhile: the first listed from it.
        LPORT from = *current;
        *current = 0xFFFF;
        for (LPORT l = from; l < KOQ9050_PORTS && *current == 0xFFFF; l++)
            if (koq9050_ctrl[l].listed)
                *current = l;
    }
    if (*current == 0xFFFF) {
        unlock_comm_port_list(koq_cpl_hdl);
        return FALSE;
    }
    *lport = *current;
    *next = 0xFFFF;
    for (LPORT l = static_cast<LPORT>(*current + 1); l < KOQ9050_PORTS && *next == 0xFFFF; l++)
        if (koq9050_ctrl[l].listed)
            *next = l;
    lock_logical_port(RM_KOQ9050, *lport);
    return TRUE;
}

BOOL koq9050_port_unlock(WORD lport, WORD *current, WORD *next) {
    unlock_logical_port(RM_KOQ9050, lport);
    if (*next == 0xFFFF) {
        unlock_comm_port_list(koq_cpl_hdl);
        return FALSE;
    }
    if (*next == *current) {
        report_error(ERR_FATAL, "KOQ9050 port walk loops ");
        unlock_comm_port_list(koq_cpl_hdl);
        return FALSE;
    }
    *current = *next;
    return TRUE;
}

namespace {

DWORD koq9050_task(USER_PTR arg) {
    LPORT lport = static_cast<LPORT>(arg);
    if (lport >= KOQ9050_PORTS) {
        report_error(ERR_FATAL, "KOQ9050 port task beyond port 12 ");
        return 0;
    }
    KOQ9050_PORT *p = &koq9050_ctrl[lport];
    const TASKHDL me = p->task_no;
    comled_update(p->comled_handle, 10000);
    cfg_setup_wait();

    if (!porttask_startup_run(
            *p, &KOQ9050_PORT::koq_startup_time, &p->startup, KOQ_REFRESH_TIME,
            KOQ_INITIAL_STARTUP_TIME, [me] { return exec_task_return(me); },
            [p] { comled_update(p->comled_handle, 4000); }))
        return 0;
    std_printf("\nkoq9050 startup done, sending IDs... ");

    bool reset_sent = false;
    bool wrote;
    do {
        wrote = false;
        bool empty;
        {
            CsHold hold(&p->cs_device_list);
            empty = p->device_list.start == 0xFFFF;
        }
        if (empty)
            break;
        if (!reset_sent) {
            BYTE work[128];
            wrote = send(lport, work, koq9050_port_reset_build(work, sizeof work)) > 0;
            reset_sent = true;
        }
        for (int i = 0; i < 5; i++) {
            SDVIDX dev = device_list_rotate(p);
            if (dev == NULL_SDVIDX || !device_on_port(dev, lport))
                continue;
            if (!statdev_id_init_flag(dev)) {
                if (id_output(lport, dev))
                    wrote = true;
                statdev_id_refresh_count(dev);
            }
            message_output(lport, dev, FALSE);
        }
        if (exec_task_return(me))
            return 0;
    } while (wrote);
    std_printf("\nkoq9050 IDs done ");

    RTIME clock_time = {};
    get_current_time(&clock_time, 1000);
    serport::clocks_send_all<KOQ9050_TXBUF_SIZE>(
        lport, &clock_time, [lport](char *clock, WORD length) {
            send(lport, reinterpret_cast<BYTE *>(clock), length);
        });

    int32_t background_tick = 0;
    exec_elapsed_time(&background_tick);
    LONG background = 0, second = 0, sync_timer = 0;
    DWORD cycle = KOQ_REFRESH_TIME;
    bool glyphs_sent = false;
    for (;;) {
        if (exec_task_return(me))
            return 0;
        bool clock_due = false;
        int32_t waited = 0;
        RET_CODE r = exec_mailbox_pend2(nullptr, &p->rdy, cycle, &waited);
        if (r == EXEC_RET_TIMEOUT && !clock_on_hold() && !clock_reference_present()) {
            second += static_cast<LONG>(waited);
            if (second > 999) {
                get_current_time(&clock_time, 1000);
                second = 0;
            }
            clock_due = true;
        }
        comled_update(p->comled_handle, 4000);
        {
            CsHold direct(&p->cs_direct_text);
            CsHold changed(&p->cs_changed_koq);
            // By the time that passed since the change, not by the pass's wait: a wait that
            // began before the change and ended at its post would take the time before the
            // change off the hold-off, and the background refresh would follow within it.
            if (p->koq_holdoff_time > 0) {
                LONG left = static_cast<LONG>(p->koq_holdoff_time) -
                            exec_elapsed_time(&p->koq_holdoff_tick);
                p->koq_holdoff_time = static_cast<int16_t>(left < 0 ? 0 : left);
            }
        }
        // The glyph cycle runs on the time spent waiting.
        sync_timer += static_cast<LONG>(waited);
        if (sync_timer > KOQ_SYNC_TIME - 1) {
            sync_timer = 0;
            glyphs_sent = false;
        }

        // Changed displays, while the background interval has not run out.
        bool taken = false;
        if (direct_text_busy(p)) {
            background = 0;
            exec_elapsed_time(&background_tick);
        }
        background += exec_elapsed_time(&background_tick);
        bool holding;
        {
            CsHold hold(&p->cs_changed_koq);
            holding = p->koq_holdoff_time != 0;
        }
        // While the refresh is held off by a change, changes go on being sent whatever the
        // background interval: posts that come closer than the hold-off would else hold both
        // back for good.
        if (background <= MAX_BACKGROUND_INTERVAL - 1 || holding) {
            for (;;) {
                SDVIDX dev = NULL_SDVIDX;
                BOOL got;
                {
                    CsHold direct(&p->cs_direct_text);
                    CsHold changed(&p->cs_changed_koq);
                    got =
                        users_taken(p) && serwalk_queue_take(p->sdv_queue_user[SDVQ_USER_CHGD_KOQ],
                                                             &p->changed_koq, &dev);
                }
                if (!got)
                    break;
                taken = true;
                if (!device_on_port(dev, lport))
                    continue;
                bool sync = sync_timer == 0 && !glyphs_sent;
                if (message_output(lport, dev, sync) && sync_timer == 0)
                    glyphs_sent = true;
                if (statdev_command_variable(dev, 2))
                    id_output(lport, dev);
            }
        }
        SDRwait_release();
        if (taken)
            continue;

        {
            SDVIDX dev = NULL_SDVIDX;
            BOOL got = serport::new_take(p, &dev);
            if (got) {
                if (device_on_port(dev, lport))
                    id_output(lport, dev);
                continue;
            }
        }
        if (koq9050_remove_execute(lport))
            continue;
        if (direct_text_busy(p))
            continue;

        cycle = KOQ_REFRESH_TIME;
        bool clocks_due;
        {
            CsHold hold(&p->cs_tx);
            clocks_due = (p->clock_refresh_count != 0 && clock_due) || p->clock_refresh_update;
        }
        if (clocks_due) {
            koq9050_buffer_open(lport);
            {
                CsHold hold(&p->cs_tx);
                char clock[KOQ9050_TXBUF_SIZE];
                WORD length =
                    clock_refresh(lport, clock, sizeof clock, &p->clock_refresh_count, &clock_time);
                if (length > 0 && length < sizeof clock)
                    koq9050_buffer_write_direct(lport, clock, length);
            }
            koq9050_buffer_close(lport);
            if (p->clock_refresh_update)
                cycle = 20;
        } else {
            bool held_off;
            {
                CsHold hold(&p->cs_changed_koq);
                held_off = p->koq_holdoff_time != 0;
            }
            if (!held_off && background > MAX_BACKGROUND_INTERVAL - 1) {
                SDVIDX dev = device_list_rotate(p);
                if (dev != NULL_SDVIDX && device_on_port(dev, lport)) {
                    bool sync = sync_timer == 0 && !glyphs_sent;
                    if (message_output(lport, dev, sync)) {
                        if (statdev_id_refresh_count(dev) % 8 == 0)
                            id_output(lport, dev);
                        if (sync_timer == 0)
                            glyphs_sent = true;
                    }
                }
                background = 0;
            }
        }
        {
            CsHold hold(&p->cs_tx);
            if (p->clock_refresh_count == 0)
                p->clock_refresh_update = FALSE;
        }
        if (serport::changed_waiting(p))
            serwalk_mailbox_post(&p->rdy);
    }
}

} // namespace

void koq9050_bind() {
    COMM_HANDLERS row = {};
    row.init = [] { return TRUE; };
    row.setup = koq9050_setup;
    row.remove = koq9050_remove;
    row.register_port = [](PPORT, WORD, BOOL, COMM_INIT_FNC) {};
    row.lock = [](BOOL) {};
    row.kept_ports = TRUE; // its port set-up takes COM1 and COM13 while free
    comm_model_driver_register(RM_KOQ9050, row);
    STATDEV_TYPE_ENTRIES entries = {};
    entries.change_post = [](SDVIDX statdev_index, WORD, const char *, int) {
        koq9050_change_post(statdev_index);
    };
    entries.direct_text = koq9050_direct_text_setup;
    statdev_type_entries_register(SD_KOQ_9050, &entries);
    tally_hooks.koq9050_ports.lock = koq9050_port_lock;
    tally_hooks.koq9050_ports.unlock = koq9050_port_unlock;
}
