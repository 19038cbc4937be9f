// The serial display-unit driver of rows 100 "KOQHDLR" and 127 "CNTRO": units set up on and
// removed from their ports, one port task per port (start-up delay, identities, evaluation,
// changed and new units, removals, clocks, background refresh, glyph cycle), the timer task
// that recounts the clocks, the removal pool, direct texts, port parameters and the system
// variables that switch pacing and the test-mode delete.
#include <strings.h>

#include <cstring>

#include "cfg/cfgstore.h"
#include "comm/commvar.h"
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
#include "statdev/record.h"
#include "statdev/sdvqueue.h"
#include "statdev/statdev.h"
#include "statdev/types.h"
#include "tally/sdvtally.h"
#include "tally/tally.h"
#include "util/snprintf.h"
#include "util/timedate.h"
#include "var/named.h"
#include "var/sysvar.h"
#include "writers/porttask.h"
#include "writers/serport.h"
#include "writers/serwalk.h"
#include "writers/units/koq_clock.h"
#include "writers/units/koq_msge.h"

namespace {

// The driver's info words of a device.
constexpr WORD KOQMSGINFO_VALID = 0;
constexpr WORD KOQMSGINFO_QLOC = 1;
constexpr WORD KOQMSGINFO_LPORT = 2;
// What the device was counted as on its port (KIND_*), so that a removal or a second set-up
// takes back exactly what the first counted.
constexpr WORD KOQMSGINFO_KIND = 3;
constexpr WORD KIND_OTHER = 0;
constexpr WORD KIND_CENTRIO = 1;
constexpr WORD KIND_3590 = 2;

constexpr int16_t KOQ_INITIAL_STARTUP_TIME = 10000;
constexpr DWORD KOQ_REFRESH_TIME = 250;
constexpr DWORD KOQ_NEW_DEVICE_TIME = 20;
constexpr LONG KOQ_SYNC_TIME = 60000;
constexpr LONG MAX_BACKGROUND_INTERVAL = 1000;
constexpr LONG CHANGED_BACKGROUND_INTERVAL = 5000;
const char *const DEFAULT_FORMAT = "38400/7/e/2";

// The removal pool: addresses of removed units whose identity removal is still to be sent.
CRITICAL_SECTION cs_removed_koq;
SERWALK_REMOVE_POOL koq_removed;
static_assert(KOQ_REMOVE_SLOTS == SERWALK_REMOVE_SLOTS && KOQ_REMOVE_SIZE == SERWALK_REMOVE_SIZE);

std::atomic<DWORD> changed_koq_port{0}; // bit per port: changed units waiting
KOQ_CLOCK_TIMER koq_msg_timer = {
    .task_no = KOQ_NO_TASK, .no_task = KOQ_NO_TASK, .step = koq_msg_clock_update_request};
WORD intensity_seen = 0;
bool init_done = false;

void warn(const char *text) {
    report_error(ERR_WARNING, text);
}

BOOL users_taken(const KOQ_MSG_CTRL *p) {
    return p->sdv_queue_user[0] != MAX_SDV_QUEUE;
}

void changed_bit(LPORT lport, bool set) {
    if (set)
        changed_koq_port |= 1u << lport;
    else
        changed_koq_port &= ~(1u << lport);
}

// The logical port of the device's physical port; KOQ_NO_PORT when none.
LPORT device_lport(SDVIDX statdev_index) {
    return serport::device_lport(statdev_index, RM_KOQHDLR, KOQ_MSG_PORTS, KOQ_NO_PORT);
}

// The device still stands on this port's device list (a device taken from a queue may have
// been removed since).
bool device_on_port(SDVIDX statdev_index, LPORT lport) {
    return serport::device_on_port(statdev_index, lport, KOQ_VALID_MARK);
}

// Takes the device off the device list it stands on, by its info words, and gives back what
// it counted on its port. The caller holds no port lock.
void device_list_leave(SDVIDX statdev_index) {
    WORD qloc = 0xFFFF, lport = 0xFFFF, kind = KIND_OTHER;
    if (!serport::device_mark_take(statdev_index, KOQ_VALID_MARK, &qloc, &lport))
        return;
    statdev_info_get(statdev_index, KOQMSGINFO_KIND, &kind);
    statdev_info_set(statdev_index, KOQMSGINFO_KIND, KIND_OTHER);
    if (lport >= KOQ_MSG_PORTS)
        return;
    KOQ_MSG_CTRL *p = &koq_msg_ctrl[lport];
    lockw_logical_port(RM_KOQHDLR, lport);
    serport::device_unqueue(p, qloc, statdev_index);
    if (kind == KIND_CENTRIO && p->centrio_count > 0) {
        p->centrio_count--;
    } else if (kind == KIND_3590 && p->koq_3590_count > 0) {
        // The last true 3590 unit gone, the port runs at the units' usual rate again.
        if (--p->koq_3590_count == 0 && p->installed) {
            comm_port_format(lport, RM_KOQHDLR, DEFAULT_FORMAT);
            const char *configured = comm_logical_port_format(lport);
            strncopy_d(p->port_format, configured && *configured ? configured : DEFAULT_FORMAT,
                       sizeof p->port_format - 1, 0, COMM_ASYNC_FORMAT_SIZE);
        }
    }
    unlockw_logical_port(RM_KOQHDLR, lport);
}

// Moves the head of the device list to its tail; the head device, NULL_SDVIDX when empty.
// Under the port lock.
SDVIDX device_list_rotate(KOQ_MSG_CTRL *p) {
    return serport::device_list_rotate(p);
}

bool direct_text_active(KOQ_MSG_CTRL *p) {
    return serport::direct_text_active(p);
}

// A message of its own from bytes built elsewhere (the clock-character map).
void send_piece(LPORT lport, const char *bytes, WORD n) {
    if (n == 0)
        return;
    koq_msg_buffer_open(lport);
    koq_msg_buffer_write(lport, bytes, n);
    koq_msg_buffer_close(lport);
}

void clock_map_send(LPORT lport, SDVIDX statdev_index) {
    char map[128];
    WORD n = clock_system_parameter_refresh(statdev_index, map, sizeof map, TRUE);
    send_piece(lport, map, n < sizeof map ? n : 0);
}

// Opens the serial port and takes what a running port holds: link monitor, parameter
// callback, registry entry and the transmit task.
void koq_port_setup(LPORT lport) {
    KOQ_MSG_CTRL *p = &koq_msg_ctrl[lport];
    statdev_port_prelock(TRUE);
    lockw_logical_port(RM_KOQHDLR, lport);
    // Ports 0 and 12 are kept for the front panel and the changeover unit: a unit's set-up
    // takes them only while those links do not hold them.
    BOOL opened = lport == COM_UIP || lport == COM_ACO
                      ? AsyncInstallUIP(lport, PS_STD, p->port_format, koq_msg_intpt, nullptr)
                      : AsyncInstall(lport, PS_STD, p->port_format, koq_msg_intpt, nullptr);
    if (!opened) {
        char text[80];
        MySnprintf(text, sizeof text, "KOQ serial port COM%d cannot be opened ", lport + 1);
        warn(text);
    } else {
        p->installed = TRUE;
        // The front panel's and the changeover unit's ports (0 and 12) have no activity LED:
        // a link monitor there would be a fatal stop, so those ports go without one.
        if (p->comled_handle != NULL_COMLED_HANDLE)
            report_error(ERR_SOFTWARE, "KOQ port has a link monitor already ");
        else if (comm_led_no(p->model, lport) < NUM_LED)
            p->comled_handle = comled_register3(p->model, lport, 30000, 0, 0, "QRUMD");
        // Later parameters come through the callback at once; one set before the port opened is
        // applied here.
        comm_paramset_register(lport, koq_msg_paramset_fnc);
        if (!p->registered) {
            statdev_port_register(get_physical_port(RM_KOQHDLR, lport), HDW_SERIAL);
            p->registered = TRUE;
        }
        {
            CsHold hold(&p->cs_tx);
            p->_tx_put = p->_tx_get = p->_tx_bytecount = p->_tx_count = 0;
            p->_tx_state = TXS_IDLE;
        }
        if (p->tx_task_no == KOQ_NO_TASK) {
            TASKHDL task = exec_task_assign();
            if (task == NULL_TASK) {
                warn("KOQ no transmit task ");
            } else {
                p->tx_task_no = task;
                exec_task_create_ex(task, koq_msg_tx_task, 4000, 0, 0, 0, lport, 0);
            }
        }
    }
    unlockw_logical_port(RM_KOQHDLR, lport);
    statdev_port_prelock(FALSE);
    if (p->installed)
        if (const char *text = comm_paramset_request3(lport))
            koq_msg_paramset_fnc(lport, text);
}

// Gives back everything the port holds. Under the prelock and the port's write lock.
void koq_port_remove(LPORT lport) {
    KOQ_MSG_CTRL *p = &koq_msg_ctrl[lport];
    TASKHDL tx = p->tx_task_no;
    if (tx != KOQ_NO_TASK) {
        serwalk_mailbox_post(&p->tx_task_rdy);
        exec_task_delete(tx);
        p->tx_task_no = KOQ_NO_TASK;
    }
    {
        CsHold direct(&p->cs_direct_text);
        CsHold changed(&p->cs_changed_koq);
        CsHold fresh(&p->cs_new_koq);
        CsHold evaluate(&p->cs_evaluate);
        if (users_taken(p))
            serport::queues_empty(p);
        direct_text_end(p->koq_direct_text);
        changed_bit(lport, false);
    }
    {
        CsHold hold(&cs_removed_koq);
        serwalk_remove_drop(&koq_removed, serport::removed_ring(p));
    }
    if (p->installed) {
        comm_paramset_unregister(lport);
        if (p->comled_handle != NULL_COMLED_HANDLE) {
            comled_unregister(p->comled_handle);
            p->comled_handle = NULL_COMLED_HANDLE;
        }
        AsyncUninstall(lport);
        p->installed = FALSE;
    }
    {
        CsHold hold(&p->cs_tx);
        p->_tx_put = p->_tx_get = p->_tx_bytecount = p->_tx_count = 0;
        p->_tx_state = TXS_IDLE;
    }
    // The buffer is free for the port's next life: one token.
    serwalk_mailbox_drain(&p->tx_open);
    serwalk_mailbox_post(&p->tx_open);
    p->port_format[0] = '\0';
    p->port_intensity2 = p->port_intensity1;
    if (p->registered) {
        statdev_port_unregister2(get_physical_port(RM_KOQHDLR, lport), HDW_SERIAL);
        p->registered = FALSE;
    }
}

// One queued removal sent; TRUE when there was one.
BOOL koq_remove_execute(LPORT lport) {
    KOQ_MSG_CTRL *p = &koq_msg_ctrl[lport];
    char address[KOQ_REMOVE_SIZE] = "";
    bool got = serport_removal_take(p, RM_KOQHDLR, lport, &cs_removed_koq, &koq_removed, address);
    if (got)
        koq_zero_id_output(address);
    return got;
}

void koq_remove_request(SDVIDX statdev_index) {
    device_list_leave(statdev_index);
    char address[KOQ_REMOVE_SIZE] = "";
    if (statdev_get_address(address, sizeof address, statdev_index) < 2)
        return;
    char digit = address[1];
    int pport = digit >= '0' && digit <= '9'   ? digit - '0'
                : digit >= 'A' && digit <= 'F' ? digit - 'A' + 10
                : digit >= 'a' && digit <= 'f' ? digit - 'a' + 10
                                               : 0xFF;
    LPORT lport = _get_logical_port(RM_KOQHDLR, static_cast<PPORT>(pport), FALSE);
    if (lport >= KOQ_MSG_PORTS) {
        warn("KOQ removal on a port beyond 12 ");
        return;
    }
    KOQ_MSG_CTRL *p = &koq_msg_ctrl[lport];
    lockw_logical_port(RM_KOQHDLR, lport);
    serport::removed_purge(p, statdev_index);
    bool queued = false;
    if (p->task_no != KOQ_NO_TASK) {
        CsHold hold(&cs_removed_koq);
        queued = serwalk_remove_put(&koq_removed, serport::removed_ring(p), address);
        if (!queued)
            warn("Too many KOQs removed");
    }
    unlockw_logical_port(RM_KOQHDLR, lport);
    if (queued)
        serwalk_mailbox_post(&p->rdy);
}

// Works off the evaluation list (every device of the port when the tally engine's queue
// logic is off): each device evaluated, a change posted.
void koq_msg_evaluate(LPORT lport) {
    KOQ_MSG_CTRL *p = &koq_msg_ctrl[lport];
    {
        CsHold hold(&p->cs_evaluate);
        p->evaluation_request = FALSE;
    }
    serport_evaluation_run(p, lport, RM_KOQHDLR, KOQ_VALID_MARK, "KOQ device list loops ",
                           [](SDVIDX dev) {
                               if (__tally_single(dev, nullptr, __FILE__, __LINE__) & 0xFFFF)
                                   koq_msg_change_post(dev);
                           });
}

// Ends the port task when its device list is empty: the port given back, the queue users
// freed. TRUE when the task is to end.
bool port_close_check(LPORT lport) {
    KOQ_MSG_CTRL *p = &koq_msg_ctrl[lport];
    bool closed = false;
    statdev_port_prelock(TRUE);
    lockw_logical_port(RM_KOQHDLR, lport);
    bool pending;
    {
        CsHold hold(&cs_removed_koq);
        pending = p->removed_count != 0;
    }
    if (p->device_list.start == 0xFFFF && !pending) {
        koq_port_remove(lport);
        {
            CsHold changed(&p->cs_changed_koq);
            CsHold fresh(&p->cs_new_koq);
            CsHold evaluate(&p->cs_evaluate);
            if (users_taken(p))
                SDVQ_USER_REMOVE(p->sdv_queue_user);
            else
                sdvq_error_report(__FILE__, __LINE__);
            p->device_list = {0xFFFF, 0xFFFF};
        }
        p->model = KOQ_NO_MODEL;
        p->task_no = KOQ_NO_TASK;
        closed = true;
    }
    unlockw_logical_port(RM_KOQHDLR, lport);
    statdev_port_prelock(FALSE);
    return closed;
}

} // namespace

BOOL koq_msg_init() {
    koq_msg_tx_init();
    if (!init_done)
        InitializeCriticalSection(&cs_removed_koq, 0);
    serwalk_remove_pool_reset(&koq_removed);
    changed_koq_port = 0;
    intensity_seen = 0;
    for (LPORT lport = 0; lport < KOQ_MSG_PORTS; lport++) {
        KOQ_MSG_CTRL *p = &koq_msg_ctrl[lport];
        if (!init_done) {
            InitializeCriticalSection(&p->cs_new_koq, 0);
            InitializeCriticalSection(&p->cs_changed_koq, 0);
            InitializeCriticalSection(&p->cs_startup, 0);
            InitializeCriticalSection(&p->cs_evaluate, 0);
            exec_mailbox_setup(&p->rdy);
            exec_mailbox_setup(&p->startup);
        }
        for (WORD &u : p->sdv_queue_user)
            u = MAX_SDV_QUEUE;
        p->changed_koq = p->new_koq = p->device_list = p->evaluation_list = {0xFFFF, 0xFFFF};
        p->removed_get = p->removed_count = 0;
        p->task_no = KOQ_NO_TASK;
        p->tx_task_no = KOQ_NO_TASK;
        p->comled_handle = NULL_COMLED_HANDLE;
        p->koq_startup_time = KOQ_INITIAL_STARTUP_TIME;
        p->clock_refresh_count = 0;
        p->clock_refresh_update = FALSE;
        p->txmaxchar_time = DEFAULT_TX_MAXCHAR_TIMEOUT;
        p->txmaxchar_count = DEFAULY_TX_MAXCHAR;
        p->model = KOQ_NO_MODEL;
        p->port_format[0] = '\0';
        p->evaluation_request = FALSE;
        p->installed = p->registered = FALSE;
    }
    if (!init_done)
        exec_mailbox_setup(&koq_msg_timer.wait);
    init_done = true;
    koq_clock_timer_start(&koq_msg_timer);
    return TRUE;
}

BOOL koq_msg_setup(LPORT lport, DWORD, DWORD, WORD, WORD, const char *format, WORD model,
                   DEVIDX statdev_index, BOOL) {
    if (lport >= KOQ_MSG_PORTS) {
        report_error(ERR_SOFTWARE, "KOQ set-up on a port beyond 12 ");
        return FALSE;
    }
    if (comm_device_conflict(HDW_SERIAL, model, lport)) {
        warn("Port conflict");
        return FALSE;
    }
    SDTYPE type;
    WORD flags;
    {
        statdev_lockr sd(statdev_index);
        if (!sd)
            return FALSE;
        type = static_cast<SDTYPE>(sd->type);
        flags = sd->flags;
    }
    device_list_leave(statdev_index);
    KOQ_MSG_CTRL *p = &koq_msg_ctrl[lport];
    lockw_logical_port(RM_KOQHDLR, lport);
    p->model = model;
    if (!users_taken(p)) {
        CsHold changed(&p->cs_changed_koq);
        CsHold fresh(&p->cs_new_koq);
        CsHold evaluate(&p->cs_evaluate);
        SDVQ_USER_SETUP(p->sdv_queue_user);
    }
    changed_bit(lport, false);

    // The line's format: a port format configured for the port wins; Evertz units run at the
    // port's high rate, true 3590 units at 9600.
    char wanted[COMM_ASYNC_FORMAT_SIZE];
    const char *given = format && *format ? format : DEFAULT_FORMAT;
    const char *configured = comm_logical_port_format(lport);
    bool evertz = type == SD_KOQ_3590 && (flags & SDF_EVERTZ);
    bool true3590 = type == SD_KOQ_3590 && !evertz;
    if (configured && *configured) {
        strncopy_d(wanted, configured, sizeof wanted - 1, 0, COMM_ASYNC_FORMAT_SIZE);
        char name[40];
        MySnprintf(name, sizeof name, "_READVAR_COMM%d_FORMAT", lport);
        set_variable(NULL_HASH_HDL, 2, name, wanted);
    } else if (evertz) {
        DWORD baud = get_logical_port_high_baud_rate(model, lport);
        if (baud == 0 || baud == 0xFFFF)
            baud = 115200;
        MySnprintf(wanted, sizeof wanted, "%ld/7/e/2", static_cast<long>(baud));
    } else if (true3590) {
        strncopy_d(wanted, "9600/7/e/2", sizeof wanted - 1, 0, sizeof wanted);
    } else {
        strncopy_d(wanted, given, sizeof wanted - 1, 0, COMM_ASYNC_FORMAT_SIZE);
    }
    if (p->port_format[0] == '\0') {
        strncopy_d(p->port_format, wanted, sizeof p->port_format - 1, 0, sizeof wanted);
    } else if (strcmp(p->port_format, wanted) != 0) {
        char text[120];
        MySnprintf(text, sizeof text, "KOQ port format conflict: (%s,%s) on port %d ",
                   p->port_format, wanted, lport);
        warn(text);
    }

    if (p->task_no == KOQ_NO_TASK) {
        TASKHDL task = exec_task_assign();
        if (task == NULL_TASK) {
            warn("KOQ no task for the port, unit refused ");
            if (p->device_list.start == 0xFFFF) {
                SDVQ_USER_REMOVE(p->sdv_queue_user);
                p->port_format[0] = '\0';
            }
            unlockw_logical_port(RM_KOQHDLR, lport);
            return FALSE;
        }
        serwalk_mailbox_drain(&p->rdy);
        serwalk_mailbox_drain(&p->startup);
        serwalk_mailbox_drain(&p->tx_task_rdy);
        serwalk_mailbox_drain(&p->tx_delay);
        serwalk_mailbox_drain(&p->tx_open);
        serwalk_mailbox_post(&p->tx_open);
        {
            CsHold hold(&p->cs_startup);
            p->koq_startup_time = KOQ_INITIAL_STARTUP_TIME;
        }
        p->task_no = task;
        exec_task_create_ex(task, koq_msg_task, EXPRESSION_TASK_STACK, 1, 0, 0, lport, 0);
    } else {
        CsHold hold(&p->cs_startup);
        p->koq_startup_time = KOQ_INITIAL_STARTUP_TIME;
    }
    WORD kind = type == SD_KOQ_CENTRIO ? KIND_CENTRIO : true3590 ? KIND_3590 : KIND_OTHER;
    if (kind == KIND_CENTRIO)
        p->centrio_count++;
    else if (kind == KIND_3590)
        p->koq_3590_count++;
    WORD user = p->sdv_queue_user[SDVQ_USER_DEVL];
    serwalk_queue_append(user, statdev_index, &p->device_list);
    statdev_info_set(statdev_index, KOQMSGINFO_QLOC, p->device_list.end);
    statdev_info_set(statdev_index, KOQMSGINFO_LPORT, lport);
    statdev_info_set(statdev_index, KOQMSGINFO_KIND, kind);
    statdev_info_set(statdev_index, KOQMSGINFO_VALID, KOQ_VALID_MARK);
    unlockw_logical_port(RM_KOQHDLR, lport);
    koq_msg_new_post(statdev_index);
    return TRUE;
}

BOOL koq_msg_remove(LPORT, DEVIDX statdev_index, BOOL) {
    koq_remove_request(statdev_index);
    return TRUE;
}

void koq_msg_change_fnc(LPORT lport, UNIT_TYPE type, MEMIDX) {
    if (lport >= KOQ_MSG_PORTS || type != EXP_NULL)
        return;
    KOQ_MSG_CTRL *p = &koq_msg_ctrl[lport];
    {
        CsHold hold(&p->cs_evaluate);
        p->evaluation_request = TRUE;
    }
    serwalk_mailbox_post(&p->rdy);
}

void koq_msg_change_post(SDVIDX statdev_index) {
    LPORT lport = device_lport(statdev_index);
    if (lport == KOQ_NO_PORT)
        return;
    KOQ_MSG_CTRL *p = &koq_msg_ctrl[lport];
    if (!serport::change_queue(p, statdev_index, [&] { changed_bit(lport, true); }))
        return;
    serwalk_mailbox_post(&p->rdy);
}

void koq_msg_new_post(SDVIDX statdev_index) {
    LPORT lport = device_lport(statdev_index);
    if (lport == KOQ_NO_PORT)
        return;
    KOQ_MSG_CTRL *p = &koq_msg_ctrl[lport];
    if (!serport::new_queue(p, statdev_index))
        return;
    serwalk_mailbox_post(&p->rdy);
}

BOOL koq_msg_evaluation_request(UNIT_TYPE unit_type, SDTYPE type, PPORT pport,
                                SDVIDX statdev_index) {
    WORD model = statdev_model(type);
    if (unit_type != EXP_STATDEV || (model != RM_KOQHDLR && model != RM_CENTRIO))
        return TRUE;
    LPORT lport = _get_logical_port(RM_KOQHDLR, pport, FALSE);
    if (lport >= KOQ_MSG_PORTS)
        return TRUE;
    KOQ_MSG_CTRL *p = &koq_msg_ctrl[lport];
    if (p->task_no == KOQ_NO_TASK)
        return TRUE;
    if (!serport::evaluation_queue(p, statdev_index, [&] { p->evaluation_request = TRUE; }))
        return TRUE;
    serwalk_mailbox_post(&p->rdy);
    return TRUE;
}

void koq_direct_text_setup(SDVIDX statdev_index, LPORT lport, const char *text) {
    if (lport >= KOQ_MSG_PORTS || text == nullptr)
        return;
    KOQ_MSG_CTRL *p = &koq_msg_ctrl[lport];
    bool appended = false;
    // The global updates lock every device and port: never inside the direct-text section.
    if (strcmp(text, "***SSN1") == 0 || strcmp(text, "***SSN0") == 0) {
        statdev_flag_global_update(SDF_CONSOLE_SHOWSN, text[6] == '1');
        statdev_text_global_refresh_request();
    } else {
        CsHold hold(&p->cs_direct_text);
        appended = direct_text_put(p->koq_direct_text, statdev_index, text);
    }
    if (appended) {
        dbg_printf("\nkoq_direct_text_setup(%d) wait ", lport);
        koq_msg_change_post(statdev_index);
        exec_task_delay(0, 100);
    }
    statdev_change_post(statdev_index, 1);
}

BOOL koq_msg_busy() {
    return changed_koq_port != 0;
}

void koq_msg_new_device() {
    for (KOQ_MSG_CTRL &p : koq_msg_ctrl) {
        CsHold hold(&p.cs_startup);
        if (p.koq_startup_time > 0 && p.koq_startup_time < 2000)
            p.koq_startup_time = 4000;
    }
}

void koq_msg_intensity_update() {
    if (koq_global_intensity == intensity_seen)
        return;
    intensity_seen = koq_global_intensity;
    for (LPORT lport = 0; lport < KOQ_MSG_PORTS; lport++) {
        KOQ_MSG_CTRL *p = &koq_msg_ctrl[lport];
        SDVIDX dev = NULL_SDVIDX;
        lock_logical_port(RM_KOQHDLR, lport);
        if (users_taken(p) && p->device_list.start != 0xFFFF)
            queueSDV_forward(p->sdv_queue_user[SDVQ_USER_DEVL], &dev, p->device_list.start);
        unlock_logical_port(RM_KOQHDLR, lport);
        if (dev != NULL_SDVIDX)
            koq_msg_change_post(dev);
    }
}

void koq_msg_clock_update_request() {
    for (LPORT lport = 0; lport < KOQ_MSG_PORTS; lport++) {
        WORD count = get_clock_assignment_count(lport);
        // The port task counts it down under the same lock.
        CsHold hold(&koq_msg_ctrl[lport].cs_tx);
        koq_msg_ctrl[lport].clock_refresh_count = count;
    }
}

BOOL koq_msg_port_used(LPORT lport) {
    return lport < KOQ_MSG_PORTS && koq_msg_ctrl[lport].device_list.start != 0xFFFF;
}

void koq_msg_variable_hdlr(int32_t type, const char *value) {
    if (value == nullptr)
        return;
    if (type == SV_KOQMSG_VERSIONK) {
        if (strcasecmp(value, "enable") == 0)
            koq_msg_pace = TRUE;
        else if (strcasecmp(value, "disable") == 0)
            koq_msg_pace = FALSE;
        sysvar_printf(type, "Message pacing %s", koq_msg_pace ? "ON" : "OFF");
    } else if (type == SV_KOQMSG_VERSION) {
        // "version=" and one or two pairs of display version and switch.
        char item[4][21] = {};
        int n = 0;
        if (strncmp(value, "version=", 8) == 0) {
            const char *at = value + 8;
            while (n < 4 && *at) {
                size_t len = strcspn(at, n == 3 ? "" : ",");
                if (len == 0 || len > 20)
                    break;
                memcpy(item[n], at, len);
                item[n][len] = '\0';
                n++;
                at += len;
                if (*at == ',')
                    at++;
            }
        }
        if (n == 2 || n == 4) {
            for (int i = 0; i < n; i += 2) {
                bool on = strcasecmp(item[i + 1], "on") == 0;
                bool off = strcasecmp(item[i + 1], "off") == 0;
                if (!on && !off)
                    continue;
                if (strcasecmp(item[i], "1.0k") == 0)
                    koq_msg_pace = on;
                else if (strcasecmp(item[i], "1.1a") == 0 || strcasecmp(item[i], "1.1b") == 0)
                    koq_msg_testmode_delete = on;
            }
        }
    } else {
        return;
    }
    char answer[40];
    MySnprintf(answer, sizeof answer, "%s%s", koq_msg_pace ? "V1.0K=ON, " : "V1.0K=OFF,",
               koq_msg_testmode_delete ? "V1.1A/B=ON " : "V1.1A/B=OFF");
    set_variable(NULL_HASH_HDL, 2, "_READVAR_KOQMSG_VERSION", answer);
}

void koq_msg_paramset_fnc(LPORT lport, const char *text) {
    if (lport >= KOQ_MSG_PORTS || text == nullptr || strncmp(text, "KOQ:", 4) != 0)
        return;
    KOQ_MSG_CTRL *p = &koq_msg_ctrl[lport];
    if (p->task_no == KOQ_NO_TASK)
        return;
    const char *at = text + 4;
    for (;;) {
        // name=value; with a name of up to 40 characters and a decimal value.
        const char *eq = strchr(at, '=');
        if (eq == nullptr || eq == at || eq - at > 40)
            break;
        char name[41];
        memcpy(name, at, eq - at);
        name[eq - at] = '\0';
        const char *v = eq + 1;
        bool negative = *v == '-';
        if (negative)
            v++;
        if (*v < '0' || *v > '9')
            break;
        long value = 0;
        while (*v >= '0' && *v <= '9') {
            if (value < 1000000)
                value = value * 10 + (*v - '0');
            v++;
        }
        if (negative)
            value = -value;
        char variable[40];
        if (strcmp(name, "intensity") == 0) {
            p->port_intensity1 = static_cast<WORD>(value);
            MySnprintf(variable, sizeof variable, "_READVAR_INTNS-%02d", lport);
            glbvar_printf(variable, "%ld", value);
        } else if (strcmp(name, "txdelay") == 0) {
            if (value >= 1 && value <= 160) {
                CsHold hold(&p->cs_tx);
                p->txmaxchar_time = static_cast<WORD>(value);
                MySnprintf(variable, sizeof variable, "_READVAR_KOQTXDELAY-%02d", lport);
                glbvar_printf(variable, "%ld", value);
            } else {
                dbg_printf("\nKOQ paramset txdelay %ld ignored ", value);
            }
        } else if (strcmp(name, "txcount") == 0) {
            if (value > 0 && value <= KOQ_MESSAGE_MAX) {
                CsHold hold(&p->cs_tx);
                p->txmaxchar_count = static_cast<WORD>(value);
                MySnprintf(variable, sizeof variable, "_READVAR_KOQTXCOUNT-%02d", lport);
                glbvar_printf(variable, "%ld", value);
            } else {
                dbg_printf("\nKOQ paramset txcount %ld ignored ", value);
            }
        } else {
            dbg_printf("\nKOQ paramset name %s unrecognized ", name);
        }
        if (*v != ';')
            break;
        at = v + 1;
    }
}

DWORD koq_msg_task(USER_PTR arg) {
    LPORT lport = static_cast<LPORT>(arg);
    if (lport >= KOQ_MSG_PORTS) {
        report_error(ERR_FATAL, "KOQ port task beyond port 12 ");
        return 0;
    }
    KOQ_MSG_CTRL *p = &koq_msg_ctrl[lport];
    const TASKHDL me = p->task_no;
    koq_port_setup(lport);
    comled_update(p->comled_handle, 10000);
    cfg_setup_wait();

    // Start-up delay: every set-up during it starts it again.
    if (!porttask_startup_run(
            *p, &KOQ_MSG_CTRL::koq_startup_time, &p->startup, KOQ_REFRESH_TIME,
            KOQ_INITIAL_STARTUP_TIME, [me] { return exec_task_return(me); },
            [p] { comled_update(p->comled_handle, 4000); }))
        return 0;
    std_printf("\nkoq_msg startup done, sending IDs... ");

    // Identity phase: the port reset, then each unit's identity once, its clock map and its
    // message; passes go on while one wrote an identity.
    bool reset_sent = false;
    bool wrote;
    do {
        wrote = false;
        lock_logical_port(RM_KOQHDLR, lport);
        bool empty = p->device_list.start == 0xFFFF;
        bool reset = !empty && !reset_sent && p->centrio_count == 0 && p->koq_3590_count == 0;
        unlock_logical_port(RM_KOQHDLR, lport);
        if (empty)
            break;
        if (reset) {
            koq_port_reset_output(lport);
            reset_sent = wrote = true;
        }
        for (int i = 0; i < 5; i++) {
            lock_logical_port(RM_KOQHDLR, lport);
            SDVIDX dev = device_list_rotate(p);
            unlock_logical_port(RM_KOQHDLR, lport);
            if (dev == NULL_SDVIDX || !device_on_port(dev, lport))
                continue;
            if (!statdev_id_init_flag(dev)) {
                if (koq_id_output(lport, dev, FALSE))
                    wrote = true;
                statdev_id_refresh_count(dev);
            }
            clock_map_send(lport, dev);
            koq_message_output(lport, dev, FALSE, FALSE);
        }
        if (exec_task_return(me))
            return 0;
    } while (wrote);
    std_printf("\nkoq_msg IDs done ");

    RTIME freeze = {};
    get_current_time(&freeze, 1000);
    serport::clocks_send_all<KOQ_TXBUF_SIZE>(
        lport, &freeze, [lport](char *clock, WORD length) { send_piece(lport, clock, length); });

    DWORD pend = KOQ_REFRESH_TIME;
    LONG background_interval = MAX_BACKGROUND_INTERVAL;
    LONG background = 0, second = 0, sync_timer = 0;
    bool glyphs_sent = false, timesync = false;
    int32_t real = 0;
    exec_elapsed_time(&real);
    for (;;) {
        if (exec_task_return(me))
            return 0;
        int32_t waited = 0;
        RET_CODE r = exec_mailbox_pend2(nullptr, &p->rdy, pend, &waited);
        if (r == EXEC_RET_TIMEOUT && !clock_on_hold() && !clock_reference_present()) {
            second += static_cast<LONG>(waited);
            if (second > 999) {
                get_current_time(&freeze, 1000);
                second = 0;
            }
            timesync = true;
        }
        comled_update(p->comled_handle, 4000);
        // The glyph cycle runs on the time spent waiting.
        sync_timer += static_cast<LONG>(waited);
        if (sync_timer >= KOQ_SYNC_TIME) {
            sync_timer = 0;
            glyphs_sent = false;
        }
        background += exec_elapsed_time(&real);

        if (!direct_text_active(p)) {
            pend = KOQ_REFRESH_TIME;
            bool busy = false;
            bool clocks_due;
            {
                CsHold hold(&p->cs_tx);
                clocks_due = (p->clock_refresh_count != 0 && timesync) || p->clock_refresh_update;
            }
            if (clocks_due) {
                koq_msg_buffer_open(lport);
                {
                    CsHold hold(&p->cs_tx);
                    char clock[KOQ_TXBUF_SIZE];
                    WORD length =
                        clock_refresh(lport, clock, sizeof clock, &p->clock_refresh_count, &freeze);
                    if (length > 0 && length < sizeof clock)
                        koq_msg_buffer_write_direct(lport, clock, length);
                    else
                        koq_msg_buffer_close(lport);
                }
                if (p->clock_refresh_update)
                    pend = KOQ_NEW_DEVICE_TIME;
                timesync = false;
            } else if (background >= background_interval) {
                background = 0;
                background_interval = serport::changed_waiting(p) ? CHANGED_BACKGROUND_INTERVAL
                                                                  : MAX_BACKGROUND_INTERVAL;
                lock_logical_port(RM_KOQHDLR, lport);
                SDVIDX dev = device_list_rotate(p);
                unlock_logical_port(RM_KOQHDLR, lport);
                if (dev != NULL_SDVIDX && device_on_port(dev, lport)) {
                    if (sync_timer == 0 && !glyphs_sent) {
                        if (koq_message_output(lport, dev, TRUE, TRUE))
                            busy = true;
                        glyphs_sent = true;
                    } else if (koq_message_output(lport, dev, TRUE, FALSE) &&
                               statdev_id_refresh_count(dev) % 8 == 0) {
                        koq_id_output(lport, dev, clocks_on_port(lport));
                        clock_map_send(lport, dev);
                        busy = true;
                    }
                }
            }
            {
                CsHold hold(&p->cs_tx);
                if (p->clock_refresh_count == 0)
                    p->clock_refresh_update = FALSE;
            }
            if (serport::changed_waiting(p))
                serwalk_mailbox_post(&p->rdy);
            if (busy)
                continue;
        }

        koq_msg_evaluate(lport);

        // Every changed unit, head first: each taken under the sections, sent after them.
        bool handled = false;
        for (;;) {
            SDVIDX dev = NULL_SDVIDX;
            BOOL got;
            {
                CsHold direct(&p->cs_direct_text);
                CsHold changed(&p->cs_changed_koq);
                if (!direct_text_idle(p->koq_direct_text) || p->koq_direct_text.start) {
                    background = 0;
                    exec_elapsed_time(&real);
                }
                got = users_taken(p) && serwalk_queue_take(p->sdv_queue_user[SDVQ_USER_CHGD_KOQ],
                                                           &p->changed_koq, &dev);
                if (!got)
                    changed_bit(lport, false);
            }
            if (!got)
                break;
            handled = true;
            if (!device_on_port(dev, lport))
                continue;
            bool sync = sync_timer == 0 && !glyphs_sent;
            if (koq_message_output(lport, dev, FALSE, sync) && sync) {
                koq_message_output(lport, dev, FALSE, FALSE);
                glyphs_sent = true;
            }
        }
        SDRwait_release();
        if (handled)
            continue;

        {
            SDVIDX dev = NULL_SDVIDX;
            BOOL got = serport::new_take(p, &dev);
            if (got) {
                if (device_on_port(dev, lport))
                    koq_id_output(lport, dev, FALSE);
                pend = KOQ_NEW_DEVICE_TIME;
                continue;
            }
        }
        if (koq_remove_execute(lport))
            continue;
        if (serport::changed_waiting(p))
            serwalk_mailbox_post(&p->rdy);
        if (port_close_check(lport))
            break;
    }
    exec_task_terminate(me);
}

void koq_msg_bind() {
    COMM_HANDLERS row = {};
    row.setup = koq_msg_setup;
    row.remove = koq_msg_remove;
    // The register and lock slots have nothing to do.
    row.register_port = [](PPORT, WORD, BOOL, COMM_INIT_FNC) {};
    row.lock = [](BOOL) {};
    row.change = koq_msg_change_fnc;
    row.kept_ports = TRUE; // its port set-up takes COM1 and COM13 while free
    comm_model_driver_register(RM_KOQHDLR, row);
    comm_model_driver_register(RM_CENTRIO, row);

    STATDEV_TYPE_ENTRIES entries = {};
    entries.evaluation_request = [](UNIT_TYPE unit_type, SDTYPE type, PPORT pport, WORD,
                                    SDVIDX statdev_index, const char *, int) -> BOOL {
        return koq_msg_evaluation_request(unit_type, type, pport, statdev_index);
    };
    entries.change_post = [](SDVIDX statdev_index, WORD, const char *, int) {
        koq_msg_change_post(statdev_index);
    };
    entries.direct_text = koq_direct_text_setup;
    for (SDTYPE type :
         {SD_KOQ_3COLOUR, SD_KOQ_2COLOUR, SD_KOQ_1COLOUR, SD_KOQ_3590, SD_KOQ_XUN4, SD_KOQ_CENTRIO})
        statdev_type_entries_register(type, &entries);
    STATDEV_TYPE_ENTRIES direct_only = {};
    direct_only.direct_text = koq_direct_text_setup;
    statdev_type_entries_register(SD_KOQ_6603, &direct_only);

    tally_hooks.koq_msg_busy = koq_msg_busy;
    tally_hooks.koq_msg_intensity_update = koq_msg_intensity_update;
    CLOCK_HOOKS clocks = {};
    clocks.koq_msg_clock_update_request = koq_msg_clock_update_request;
    clock_hooks_register(&clocks);
    sysvar_handler_register(SV_KOQMSG_VERSIONK, koq_msg_variable_hdlr, nullptr);
    sysvar_handler_register(SV_KOQMSG_VERSION, koq_msg_variable_hdlr, nullptr);
}
