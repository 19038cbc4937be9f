// The Encore devices: the four slots both rows share, the rows' set-up and removal (a device
// per serial port or per TCP port name, one area per router), the port locks, the queue of new
// outputs and the hand-over of new addresses to a TCP device's task. A device whose port could
// not be installed gives back everything it took, so that a failed port uses up no slot.
#include <cstring>

#include "comm/ports.h"
#include "comm/serial/async.h"
#include "exec/report.h"
#include "log/logger.h"
#include "memory/object.h"
#include "readers/gv/encore/encore.h"
#include "readers/handlers.h"
#include "router/lists.h"
#include "router/names.h"
#include "tally/exp.h"
#include "util/freelist.h"
#include "util/snprintf.h"

ENCORE_DEVICE encore_device[MAX_ENCOREA];

namespace {

WORD encore_lportfreelist[MAX_ENCOREA];
WORD encore_lporttop = 0;
CRITICAL_SECTION cs_slots; // the free stack and the slots' identities
BOOL encore_made = FALSE;

constexpr DWORD TASK_STACK = 18000;

// The device's ports, under all four hardware locks: every reader and writer of the line
// looks at current under one of them.
void set_ports(WORD device, WORD main, WORD backup, WORD current) {
    ENCORE_HARDWARE_PORT &hw = encore_device[device].hw;
    encore_hardware_lockw(device);
    hw.main = main;
    hw.backup = backup;
    hw.current = current;
    encore_hardware_unlockw(device);
}

void slot_clear(ENCORE_DEVICE &d) {
    d.pc.type = ENCORE_NONE;
    d.pc.logical_port = ENCORE_NONE;
    d.pc.port_name[0] = 0;
    d.pc.ip_addr1 = d.pc.ip_addr2 = 0;
    d.pc.format[0] = 0;
    EnterCriticalSection(&d.cs_area);
    memset(d.pc.areas, 0, sizeof d.pc.areas);
    d.pc.area_num = 0;
    LeaveCriticalSection(&d.cs_area);
    d.pc.next_area2 = ENCORE_NONE;
    d.pc.session_id = 0;
    d.pc.message_id = 0;
    set_ports(static_cast<WORD>(&d - encore_device), ENCORE_NONE, ENCORE_NONE, ENCORE_NONE);
    EnterCriticalSection(&d.cs_new);
    d.new_get = d.new_count = 0;
    d.new_ip[0] = d.new_ip[1] = 0;
    LeaveCriticalSection(&d.cs_new);
    d.build = nullptr;
}

WORD find_area(ENCORE_DEVICE &d, const char *name) {
    for (WORD i = 0; i < ENCORE_MAX_AREA; i++)
        if (d.pc.areas[i].name[0] && strcmp(d.pc.areas[i].name, name) == 0)
            return i;
    return ENCORE_NONE;
}

void warn(const char *text) {
    report_error(ERR_WARNING, text);
}

BOOL start_task(WORD device) {
    ENCORE_DEVICE &d = encore_device[device];
    TASKHDL task = exec_task_assign();
    if (task == NULL_TASK) {
        warn("ENCORE: no task free");
        return FALSE;
    }
    __atomic_store_n(&d.task_no, task, __ATOMIC_RELEASE);
    __atomic_store_n(&d.run, TRUE, __ATOMIC_RELEASE);
    DWORD stack = TASK_STACK + static_cast<DWORD>(expression_handler_stack) * expression_complexity;
    if (exec_task_create_ex(task, encore_task, stack, 1, 0, 0, device, device) != RET_OK) {
        exec_task_unassign(task);
        __atomic_store_n(&d.task_no, NULL_TASK, __ATOMIC_RELEASE);
        __atomic_store_n(&d.run, FALSE, __ATOMIC_RELEASE);
        return FALSE;
    }
    return TRUE;
}

// Ends the device's task; the caller holds no port lock (each pass takes user 0).
void stop_task(WORD device) {
    ENCORE_DEVICE &d = encore_device[device];
    if (__atomic_load_n(&d.task_no, __ATOMIC_ACQUIRE) == NULL_TASK)
        return;
    __atomic_store_n(&d.run, FALSE, __ATOMIC_RELEASE);
    while (__atomic_load_n(&d.task_no, __ATOMIC_ACQUIRE) != NULL_TASK)
        Sleep(10);
}

void release_slot(WORD device) {
    ENCORE_DEVICE &d = encore_device[device];
    encore_port_lockw(device);
    slot_clear(d);
    encore_port_unlockw(device);
    EnterCriticalSection(&cs_slots);
    if (encore_lporttop < MAX_ENCOREA)
        encore_lportfreelist[encore_lporttop++] = device;
    LeaveCriticalSection(&cs_slots);
}

// The connections of a new TCP device; FALSE when none could be made.
BOOL tcp_connect(WORD device, MEMIDX router, DWORD address1, DWORD address2) {
    ENCORE_DEVICE &d = encore_device[device];
    BOOL ok = TRUE;
    WORD main = ENCORE_NONE, backup = ENCORE_NONE;
    if (address1)
        ok = encore_install(encoree_build, device, router, &main, address1, d.pc.format,
                            d.connect_delay);
    backup = main;
    if ((ok || !address1) && address2 && address2 != address1) {
        BOOL second = encore_install(encoree_build, device, router, &backup, address2, d.pc.format,
                                     d.connect_delay);
        if (!address1)
            ok = second;
    }
    if (main == ENCORE_NONE)
        main = backup;
    set_ports(device, main, backup, backup);
    return ok && backup != ENCORE_NONE;
}

BOOL setup(const ENCORE_BUILD &b, LPORT lport, DWORD address1, DWORD address2, const char *format,
           MEMIDX router) {
    if (lport >= b.lports) {
        report_error(ERR_SOFTWARE, "ENCORE: logical port out of range");
        return FALSE;
    }
    if (b.tcp &&
        ((address1 == 0 && address2 == 0) || (address1 == 0xFFFFFFFF && address2 == 0xFFFFFFFF))) {
        warn("ENCORE: invalid IP address - setup ignored");
        return FALSE;
    }
    char router_name[21] = "";
    if (!get_router_name(router_name, sizeof router_name, router)) {
        warn("ENCORE: no such router");
        return FALSE;
    }
    char port_name[21] = "", area_name[21] = "";
    if (!rcl_get_port_area_name_from_router_name(router_name, port_name, area_name, 21)) {
        warn("ENCORE: router name too long - setup ignored");
        return FALSE;
    }
    WORD type = b.tcp ? 1 : 0;
    EnterCriticalSection(&cs_slots);
    WORD device = ENCORE_NONE;
    for (WORD i = 0; i < MAX_ENCOREA; i++) {
        ENCORE_PORT_CTRL &pc = encore_device[i].pc;
        if (pc.type != type)
            continue;
        if (b.tcp ? strcmp(pc.port_name, port_name) == 0 : pc.logical_port == lport) {
            device = i;
            break;
        }
    }
    if (device != ENCORE_NONE && strcmp(encore_device[device].pc.port_name, port_name) != 0) {
        LeaveCriticalSection(&cs_slots);
        warn("ENCORE: port name conflict - setup ignored");
        return FALSE;
    }
    BOOL created = device == ENCORE_NONE;
    if (created) {
        if (encore_lporttop == 0) {
            LeaveCriticalSection(&cs_slots);
            warn("ENCORE: install too many ports");
            return FALSE;
        }
        device = encore_lportfreelist[--encore_lporttop];
        ENCORE_DEVICE &d = encore_device[device];
        encore_port_lockw(device);
        slot_clear(d);
        d.build = &b;
        d.pc.type = type;
        d.pc.logical_port = lport;
        MySnprintf(d.pc.port_name, sizeof d.pc.port_name, "%s", port_name);
        d.pc.ip_addr1 = address1;
        d.pc.ip_addr2 = address2;
        MySnprintf(d.pc.format, sizeof d.pc.format, "%s", format ? format : "");
        encore_port_unlockw(device);
    }
    LeaveCriticalSection(&cs_slots);
    ENCORE_DEVICE &d = encore_device[device];

    // The router model is asked outside the area lock: its own lock is held around the
    // output hook, which takes the area lock.
    WORD info = 0;
    router_info_get(router, 0, &info);
    WORD list = info == 0 ? router_output_list_register(router) : 8;
    EnterCriticalSection(&d.cs_area);
    const char *refusal = find_area(d, area_name) != ENCORE_NONE ? "ENCORE: area already created"
                          : info != 0 ? "ENCORE: router already installed"
                          : list >= 8 ? "ENCORE: no output list free - setup ignored"
                                      : nullptr;
    WORD index = ENCORE_NONE;
    if (!refusal) {
        for (WORD i = 0; i < ENCORE_MAX_AREA && index == ENCORE_NONE; i++)
            if (!d.pc.areas[i].name[0])
                index = i;
        if (index == ENCORE_NONE)
            refusal = "ENCORE: too many areas on one port - setup ignored";
    }
    if (refusal) {
        LeaveCriticalSection(&d.cs_area);
        warn(refusal);
        if (list < 8)
            router_output_list_unregister(list, router);
        if (created)
            release_slot(device);
        return FALSE;
    }
    ROUTER_AREA &a = d.pc.areas[index];
    MySnprintf(a.name, sizeof a.name, "%s", area_name);
    a.router_index = router;
    a.oplist_handle = list;
    d.pc.area_num++;
    LeaveCriticalSection(&d.cs_area);
    router_info_set(router, 0, static_cast<WORD>(index + 1));
    comm_device_port_register(router, device);

    if (!created) {
        if (b.tcp && (address1 != d.pc.ip_addr1 || address2 != d.pc.ip_addr2)) {
            EnterCriticalSection(&d.cs_new);
            d.new_ip[0] = address1;
            d.new_ip[1] = address2;
            LeaveCriticalSection(&d.cs_new);
        }
        return TRUE;
    }
    encore_port_lockw(device);
    BOOL installed;
    WORD main = ENCORE_NONE;
    if (b.tcp) {
        installed = tcp_connect(device, router, address1, address2);
    } else {
        if (!d.pc.format[0])
            MySnprintf(d.pc.format, sizeof d.pc.format, "%s", "9600/8/n/1");
        installed = encore_install(b, device, router, &main, 0, d.pc.format, 0);
        set_ports(device, main, main, main);
    }
    BOOL started = installed && start_task(device);
    encore_port_unlockw(device);
    if (!started) {
        // A port that could not be installed keeps nothing: the slot goes back.
        warn("ENCORE: port install failed - setup ignored");
        encore_uninstall(b, device, d.hw.main);
        if (d.hw.backup != d.hw.main)
            encore_uninstall(b, device, d.hw.backup);
        router_output_list_unregister(list, router);
        router_info_set(router, 0, 0);
        comm_device_port_register(router, ENCORE_NONE);
        release_slot(device);
        return FALSE;
    }
    if (!b.tcp)
        AsyncEnableInterrupt(main, ASYNC_ENABLE_RX, ASYNC_ENABLE_RX);
    return TRUE;
}

BOOL remove(const ENCORE_BUILD &b, MEMIDX router) {
    WORD device = ENCORE_NO_SLOT;
    ROUTER_AREA area = {};
    // A router that was refused owns nothing.
    if (!encore_router_area(router, &device, &area) || encore_device[device].build != &b)
        return TRUE;
    ENCORE_DEVICE &d = encore_device[device];
    // The last area ends the task first, so that the removal does not wait out its pass.
    EnterCriticalSection(&d.cs_area);
    BOOL last_area = d.pc.area_num == 1;
    LeaveCriticalSection(&d.cs_area);
    if (last_area)
        stop_task(device);
    encore_port_lockw(device);
    WORD info = 0;
    router_info_get(router, 0, &info);
    EnterCriticalSection(&d.cs_area);
    if (info == 0 || info > ENCORE_MAX_AREA || d.pc.area_num == 0) {
        LeaveCriticalSection(&d.cs_area);
        encore_port_unlockw(device);
        report_error(ERR_SOFTWARE, "ENCORE: remove of a router without its area");
        return FALSE;
    }
    d.pc.area_num--;
    memset(&d.pc.areas[info - 1], 0, sizeof d.pc.areas[info - 1]);
    BOOL last = d.pc.area_num == 0;
    LeaveCriticalSection(&d.cs_area);
    router_output_list_unregister(area.oplist_handle, router);
    router_info_set(router, 0, 0);
    comm_device_port_register(router, ENCORE_NONE);
    encore_port_unlockw(device);
    if (!last)
        return TRUE;
    stop_task(device);
    encore_port_lockw(device);
    if (d.name_store != NULL_OBTHDL) {
        object_type_delete2(d.name_store);
        d.name_store = NULL_OBTHDL;
    }
    encore_port_unlockw(device);
    encore_uninstall(b, device, d.hw.main);
    if (d.hw.backup != d.hw.main)
        encore_uninstall(b, device, d.hw.backup);
    release_slot(device);
    return TRUE;
}

BOOL init_fnc(const ENCORE_BUILD &b, MEMIDX router, MEMIDX output, WORD event) {
    if (event != OUTEVT_CREATE)
        return FALSE;
    WORD device = ENCORE_NO_SLOT;
    ROUTER_AREA area = {};
    if (!encore_router_area(router, &device, &area) || encore_device[device].build != &b)
        return FALSE;
    char name[ENCORE_NAME_SIZE] = "";
    if (!get_router_output_name(router, name, sizeof name, NT_SECONDARY, output))
        return FALSE;
    ENCORE_DEVICE &d = encore_device[device];
    EnterCriticalSection(&d.cs_new);
    BOOL queued = d.new_count < ENCORE_NEW_QUEUE;
    if (queued) {
        d.new_queue[(d.new_get + d.new_count) % ENCORE_NEW_QUEUE] =
            (static_cast<DWORD>(router) << 16) | output;
        d.new_count++;
    }
    LeaveCriticalSection(&d.cs_new);
    if (!queued)
        warn("ENCORE: new output queue full - subscribed at the next sweep");
    return queued;
}

} // namespace

void encore_port_lock(WORD device, WORD user) {
    if (device >= MAX_ENCOREA || user > 3) {
        report_error(ERR_FATAL, "ENCORE: port lock user out of range");
        return;
    }
    EnterCriticalSection(&encore_device[device].port_locks[user]);
}

void encore_port_unlock(WORD device, WORD user) {
    if (device >= MAX_ENCOREA || user > 3) {
        report_error(ERR_FATAL, "ENCORE: port lock user out of range");
        return;
    }
    LeaveCriticalSection(&encore_device[device].port_locks[user]);
}

void encore_port_lockw(WORD device) {
    // Counted while waiting: the task lets go of its lock between steps, but would take it
    // straight back, and a set-up or removal could wait behind it for good.
    int *waiting = device < MAX_ENCOREA ? &encore_device[device].lockw_waiting : nullptr;
    if (waiting)
        __atomic_add_fetch(waiting, 1, __ATOMIC_ACQ_REL);
    for (WORD u = 0; u < 4; u++)
        encore_port_lock(device, u);
    if (waiting)
        __atomic_sub_fetch(waiting, 1, __ATOMIC_ACQ_REL);
}

void encore_port_unlockw(WORD device) {
    for (WORD u = 4; u-- > 0;)
        encore_port_unlock(device, u);
}

BOOL encore_check_ip_address(const DWORD *pair1, const DWORD *pair2) {
    return pair1[0] != pair2[0] || pair1[1] != pair2[1];
}

WORD encore_device_of(MEMIDX router) {
    WORD device = get_device_logical_port(router);
    return device < MAX_ENCOREA ? device : ENCORE_NO_SLOT;
}

BOOL encore_router_area(MEMIDX router, WORD *device, ROUTER_AREA *area) {
    WORD dev = encore_device_of(router);
    if (dev == ENCORE_NO_SLOT)
        return FALSE;
    WORD info = 0;
    router_info_get(router, 0, &info);
    if (info == 0 || info > ENCORE_MAX_AREA)
        return FALSE;
    ENCORE_DEVICE &d = encore_device[dev];
    EnterCriticalSection(&d.cs_area);
    ROUTER_AREA a = d.pc.areas[info - 1];
    LeaveCriticalSection(&d.cs_area);
    if (!a.name[0] || a.router_index != router)
        return FALSE;
    *device = dev;
    *area = a;
    return TRUE;
}

BOOL encore_new_output_take(WORD device, DWORD *entry) {
    ENCORE_DEVICE &d = encore_device[device];
    EnterCriticalSection(&d.cs_new);
    BOOL any = d.new_count > 0;
    if (any) {
        *entry = d.new_queue[d.new_get];
        d.new_get = static_cast<WORD>((d.new_get + 1) % ENCORE_NEW_QUEUE);
        d.new_count--;
    }
    LeaveCriticalSection(&d.cs_new);
    return any;
}

BOOL encorea_init() {
    encore_unique_sources = FALSE;
    encore_qd_all_flag = FALSE;
    encore_subscribe_background = FALSE;
    if (!encore_made) {
        InitializeCriticalSection(&cs_slots, 0);
        for (ENCORE_DEVICE &d : encore_device) {
            for (CRITICAL_SECTION &cs : d.port_locks)
                InitializeCriticalSection(&cs, 0);
            for (CRITICAL_SECTION &cs : d.hw.cs)
                InitializeCriticalSection(&cs, 0);
            InitializeCriticalSection(&d.cs_area, 0);
            InitializeCriticalSection(&d.cs_new, 0);
            InitializeCriticalSection(&d.chan.rx_cs, 0);
            exec_mailbox_setup(&d.chan.rx_ack_wait);
            exec_mailbox_setup(&d.chan.message_rx_wait);
        }
        encore_made = TRUE;
    }
    free_list_reset(encore_lportfreelist, encore_lporttop);
    for (WORD i = 0; i < MAX_ENCOREA; i++) {
        ENCORE_DEVICE &d = encore_device[i];
        slot_clear(d);
        d.name_store = NULL_OBTHDL;
        __atomic_store_n(&d.task_no, NULL_TASK, __ATOMIC_RELEASE);
        __atomic_store_n(&d.run, FALSE, __ATOMIC_RELEASE);
    }
    rcl_set_router_delimiter('&');
    return encore_transport_init(encorea_build);
}

BOOL encoree_init() {
    return encore_transport_init(encoree_build);
}

BOOL encorea_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, WORD, WORD,
                   const char *format, WORD, DEVIDX router_index, BOOL) {
    return setup(encorea_build, logical_port, device_address1, device_address2, format,
                 static_cast<MEMIDX>(router_index));
}

BOOL encoree_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, WORD, WORD,
                   const char *format, WORD, DEVIDX router_index, BOOL) {
    return setup(encoree_build, logical_port, device_address1, device_address2, format,
                 static_cast<MEMIDX>(router_index));
}

BOOL encorea_remove(LPORT, DEVIDX router_index, BOOL) {
    return remove(encorea_build, static_cast<MEMIDX>(router_index));
}

BOOL encoree_remove(LPORT, DEVIDX router_index, BOOL) {
    return remove(encoree_build, static_cast<MEMIDX>(router_index));
}

BOOL encorea_init_fnc(PPORT, MEMIDX router, MEMIDX io_index, WORD io_event) {
    return init_fnc(encorea_build, router, io_index, io_event);
}

BOOL encoree_init_fnc(PPORT, MEMIDX router, MEMIDX io_index, WORD io_event) {
    return init_fnc(encoree_build, router, io_index, io_event);
}

BOOL encore_register() {
    COMM_HANDLERS h =
        reader_handlers(encorea_init, encorea_setup, encorea_remove, encorea_init_fnc);
    // No changeover handler: the row takes no change slot.
    h.change = nullptr;
    BOOL a = comm_model_driver_register(RM_ENCOREA, h);
    h.init = encoree_init;
    h.setup = encoree_setup;
    h.remove = encoree_remove;
    h.init_fnc = encoree_init_fnc;
    return comm_model_driver_register(RM_ENCOREE, h) && a;
}
