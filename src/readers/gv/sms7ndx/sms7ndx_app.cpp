// The Indexed Native application layer: the four device numbers, the routers' set-up and
// removal (one router per serial port, always "9600/8/n/1"), the locks the application and the
// transport share, the three options and the router model's output hook. A set-up that cannot
// have its port or its list user gives back everything it took.
#include <cstdlib>
#include <cstring>

#include "comm/ports.h"
#include "comm/serial/async.h"
#include "exec/report.h"
#include "log/logger.h"
#include "readers/gv/sms7ndx/sms7ndx.h"
#include "readers/handlers.h"
#include "router/lists.h"
#include "router/names.h"
#include "tally/exp.h"
#include "util/freelist.h"
#include "util/snprintf.h"
#include "var/sysvar.h"

SMS7NDX_DEVICE sms7ndx_device[MAX_SMS7NDXA];
BOOL sms7ndx_take_msg_TA = FALSE;
WORD sms7ndx_polltime = 40;
WORD sms7ndx_namereqtime = 0;

namespace {

WORD sms7ndx_lportfreelist[MAX_SMS7NDXA];
WORD sms7ndx_lporttop = 0;
WORD sms7ndx_device_no[SMS7NDX_LPORTS];
CRITICAL_SECTION cs_numbers;
BOOL made = FALSE;
constexpr DWORD TASK_STACK = 8000;

void warn(const char *text) {
    report_error(ERR_WARNING, text);
}

void release_number(WORD device) {
    SMS7NDX_DEVICE &d = sms7ndx_device[device];
    sms7ndx_port_lockw(device);
    EnterCriticalSection(&cs_numbers);
    if (d.logical_port < SMS7NDX_LPORTS)
        sms7ndx_device_no[d.logical_port] = SMS7NDX_NO_DEVICE;
    d.logical_port = SMS7NDX_NONE;
    d.router_index = NULL_MEMIDX;
    sms7ndx_hardware_lockw(device);
    d.hw.main = d.hw.backup = d.hw.current = SMS7NDX_NONE;
    sms7ndx_hardware_unlockw(device);
    if (sms7ndx_lporttop < MAX_SMS7NDXA)
        sms7ndx_lportfreelist[sms7ndx_lporttop++] = device;
    LeaveCriticalSection(&cs_numbers);
    sms7ndx_port_unlockw(device);
}

void stop_task(WORD device) {
    SMS7NDX_DEVICE &d = sms7ndx_device[device];
    if (__atomic_load_n(&d.task_no, __ATOMIC_ACQUIRE) == NULL_TASK)
        return;
    __atomic_store_n(&d.run, FALSE, __ATOMIC_RELEASE);
    while (__atomic_load_n(&d.task_no, __ATOMIC_ACQUIRE) != NULL_TASK)
        Sleep(10);
}

void lock(CRITICAL_SECTION *locks, WORD device, WORD user, BOOL enter) {
    if (device >= MAX_SMS7NDXA || user > 3) {
        report_error(ERR_FATAL, "SMS7NDX: lock user out of range");
        return;
    }
    if (enter)
        EnterCriticalSection(&locks[user]);
    else
        LeaveCriticalSection(&locks[user]);
}

} // namespace

void sms7ndx_port_lock(WORD device, WORD user) {
    lock(sms7ndx_device[device < MAX_SMS7NDXA ? device : 0].port_locks, device, user, TRUE);
}
void sms7ndx_port_unlock(WORD device, WORD user) {
    lock(sms7ndx_device[device < MAX_SMS7NDXA ? device : 0].port_locks, device, user, FALSE);
}
void sms7ndx_port_lockw(WORD device) {
    for (WORD u = 0; u < 4; u++)
        sms7ndx_port_lock(device, u);
}
void sms7ndx_port_unlockw(WORD device) {
    for (WORD u = 4; u-- > 0;)
        sms7ndx_port_unlock(device, u);
}
void sms7ndx_hardware_lock(WORD device, WORD user) {
    lock(sms7ndx_device[device < MAX_SMS7NDXA ? device : 0].hw.cs, device, user, TRUE);
}
void sms7ndx_hardware_unlock(WORD device, WORD user) {
    lock(sms7ndx_device[device < MAX_SMS7NDXA ? device : 0].hw.cs, device, user, FALSE);
}
void sms7ndx_hardware_lockw(WORD device) {
    for (WORD u = 0; u < 4; u++)
        sms7ndx_hardware_lock(device, u);
}
void sms7ndx_hardware_unlockw(WORD device) {
    for (WORD u = 4; u-- > 0;)
        sms7ndx_hardware_unlock(device, u);
}

WORD sms7ndx_device_of(MEMIDX router) {
    WORD device = get_device_logical_port(router);
    if (device >= MAX_SMS7NDXA || sms7ndx_device[device].router_index != router)
        return SMS7NDX_NO_DEVICE;
    return device;
}

BOOL sms7ndxa_init() {
    if (!made) {
        InitializeCriticalSection(&cs_numbers, 0);
        for (SMS7NDX_DEVICE &d : sms7ndx_device) {
            for (CRITICAL_SECTION &cs : d.port_locks)
                InitializeCriticalSection(&cs, 0);
            for (CRITICAL_SECTION &cs : d.hw.cs)
                InitializeCriticalSection(&cs, 0);
            InitializeCriticalSection(&d.rx_cs, 0);
            exec_mailbox_setup(&d.rx_ack_wait);
            exec_mailbox_setup(&d.message_rx_wait);
        }
        made = TRUE;
    }
    free_list_reset(sms7ndx_lportfreelist, sms7ndx_lporttop);
    for (WORD i = 0; i < MAX_SMS7NDXA; i++) {
        SMS7NDX_DEVICE &d = sms7ndx_device[i];
        d.hw.main = d.hw.backup = d.hw.current = SMS7NDX_NONE;
        d.logical_port = SMS7NDX_NONE;
        d.router_index = NULL_MEMIDX;
        d.oplist_handle = d.names_handle = 8;
        d.next_bkf_req = d.next_dstname_req = d.next_srcname_req = 0;
        __atomic_store_n(&d.task_no, NULL_TASK, __ATOMIC_RELEASE);
        __atomic_store_n(&d.run, FALSE, __ATOMIC_RELEASE);
    }
    for (WORD &n : sms7ndx_device_no)
        n = SMS7NDX_NO_DEVICE;
    return sms7ndxa_transport_init();
}

BOOL sms7ndxa_setup(LPORT logical_port, DWORD, DWORD, WORD, WORD, const char *, WORD,
                    DEVIDX device_index, BOOL first_device) {
    MEMIDX router = static_cast<MEMIDX>(device_index);
    if (!first_device)
        return FALSE; // one router per port
    if (logical_port >= SMS7NDX_LPORTS) {
        report_error(ERR_SOFTWARE, "SMS7NDX: logical port out of range");
        return FALSE;
    }
    EnterCriticalSection(&cs_numbers);
    if (sms7ndx_device_no[logical_port] != SMS7NDX_NO_DEVICE) {
        LeaveCriticalSection(&cs_numbers);
        warn("7NDX port already set up");
        return FALSE;
    }
    if (sms7ndx_lporttop == 0) {
        LeaveCriticalSection(&cs_numbers);
        warn("7NDX: no device number free - setup ignored");
        return FALSE;
    }
    WORD device = sms7ndx_lportfreelist[--sms7ndx_lporttop];
    SMS7NDX_DEVICE &d = sms7ndx_device[device];
    d.logical_port = logical_port;
    d.router_index = router;
    sms7ndx_device_no[logical_port] = device;
    LeaveCriticalSection(&cs_numbers);

    d.oplist_handle = router_ctrl_output_list_register(router);
    d.names_handle = router_output_list_register(router);
    if (d.oplist_handle >= 8 || d.names_handle >= 8) {
        warn("7NDX: no free output list user - setup ignored");
        if (d.oplist_handle < 8)
            router_ctrl_output_list_unregister(d.oplist_handle, router);
        if (d.names_handle < 8)
            router_output_list_unregister(d.names_handle, router);
        d.oplist_handle = d.names_handle = 8;
        release_number(device);
        return FALSE;
    }
    sms7ndx_port_lockw(device);
    SMS7NDX_HARDWARE_PORT ports = {};
    ports.main = SMS7NDX_NONE;
    BOOL installed = sms7ndxa_install(device, router, &ports, 0, "9600/8/n/1");
    // Every reader and writer of the line looks at current under one of the hardware locks.
    sms7ndx_hardware_lockw(device);
    d.hw.main = d.hw.backup = d.hw.current = ports.main;
    sms7ndx_hardware_unlockw(device);
    BOOL started = FALSE;
    if (installed) {
        TASKHDL task = exec_task_assign();
        if (task != NULL_TASK) {
            __atomic_store_n(&d.task_no, task, __ATOMIC_RELEASE);
            __atomic_store_n(&d.run, TRUE, __ATOMIC_RELEASE);
            DWORD stack =
                TASK_STACK + static_cast<DWORD>(expression_handler_stack) * expression_complexity;
            started =
                exec_task_create_ex(task, sms7ndx_task, stack, 1, 0, 0, device, device) == RET_OK;
            if (!started) {
                exec_task_unassign(task);
                __atomic_store_n(&d.task_no, NULL_TASK, __ATOMIC_RELEASE);
                __atomic_store_n(&d.run, FALSE, __ATOMIC_RELEASE);
            }
        }
    }
    sms7ndx_port_unlockw(device);
    if (!started) {
        // A port that could not be installed keeps nothing: the number goes back.
        warn("7NDX: port install failed - setup ignored");
        sms7ndxa_uninstall(device, installed ? logical_port : SMS7NDX_NONE);
        router_ctrl_output_list_unregister(d.oplist_handle, router);
        router_output_list_unregister(d.names_handle, router);
        d.oplist_handle = d.names_handle = 8;
        release_number(device);
        return FALSE;
    }
    comm_device_port_register(router, device);
    AsyncEnableInterrupt(ports.main, ASYNC_ENABLE_RX, ASYNC_ENABLE_RX);
    return TRUE;
}

BOOL sms7ndxa_remove(LPORT, DEVIDX device_index, BOOL) {
    MEMIDX router = static_cast<MEMIDX>(device_index);
    WORD device = sms7ndx_device_of(router);
    if (device == SMS7NDX_NO_DEVICE)
        return TRUE; // a refused router owns nothing
    SMS7NDX_DEVICE &d = sms7ndx_device[device];
    stop_task(device);
    sms7ndxa_uninstall(device, d.hw.main);
    if (d.oplist_handle < 8)
        router_ctrl_output_list_unregister(d.oplist_handle, router);
    if (d.names_handle < 8)
        router_output_list_unregister(d.names_handle, router);
    d.oplist_handle = d.names_handle = 8;
    comm_device_port_register(router, SMS7NDX_NONE);
    release_number(device);
    return TRUE;
}

BOOL sms7ndxa_init_fnc(PPORT, MEMIDX router, MEMIDX io_index, WORD io_event) {
    if (io_event != OUTEVT_CREATE)
        return FALSE;
    WORD device = sms7ndx_device_of(router);
    if (device == SMS7NDX_NO_DEVICE)
        return FALSE;
    char name[SMS7NDX_NAME_SIZE] = "";
    if (!get_router_output_name(router, name, sizeof name, NT_SECONDARY, io_index))
        return FALSE;
    SMS7NDX_DEVICE &d = sms7ndx_device[device];
    if (name[0] == SMS7NDX_QA_PREFIX)
        __atomic_store_n(&d.qa_bus_mark, 1, __ATOMIC_RELEASE);
    else
        __atomic_store_n(&d.next_dstname_req, 30, __ATOMIC_RELEASE);
    return TRUE;
}

void sms7ndxa_variable_hdlr(int32_t type, const char *str) {
    if (!str)
        str = "";
    char *end = nullptr;
    long v = strtol(str, &end, 10);
    BOOL number = end != str && *end == 0;
    switch (type) {
    case SV_SMS7NDXA_POLLTIME:
        if (number && v >= 20 && v <= 100)
            __atomic_store_n(&sms7ndx_polltime, static_cast<WORD>(v / 20 * 20), __ATOMIC_RELEASE);
        break;
    case SV_SMS7NDX_TAKEMSG:
        if (strcmp(str, "TA") == 0)
            __atomic_store_n(&sms7ndx_take_msg_TA, TRUE, __ATOMIC_RELEASE);
        else if (strcmp(str, "TJ") == 0)
            __atomic_store_n(&sms7ndx_take_msg_TA, FALSE, __ATOMIC_RELEASE);
        break;
    case SV_SMS7NDX_NAMEREQTIME:
        if (number && v >= 0 && v <= 65000)
            __atomic_store_n(&sms7ndx_namereqtime, static_cast<WORD>(v), __ATOMIC_RELEASE);
        break;
    default:
        report_error(ERR_WARNING, "SMS7NDX: variable of another type");
        return;
    }
    sysvar_printf(type, "SMS7NDX polltime=%d, namereqtime=%d", sms7ndx_polltime,
                  sms7ndx_namereqtime);
}

BOOL sms7ndx_register() {
    COMM_HANDLERS h =
        reader_handlers(sms7ndxa_init, sms7ndxa_setup, sms7ndxa_remove, sms7ndxa_init_fnc);
    // No changeover handler: the row takes no change slot.
    h.change = nullptr;
    return comm_model_driver_register(RM_SMS7NDXA, h);
}
