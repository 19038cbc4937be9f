// The remote panel bus device model: the 13 logical-port records and the 8 bus ports, line
// set-up and removal, the devices of a line by serial number, the port task and its messages,
// the change list and the periodic requests, and the status reports that read device memory.
#include "gpi/panelbus/qrrpp.h"

#include <algorithm>
#include <cstring>

#include "comm/commvar.h"
#include "comm/ports.h"
#include "comm/serial/async.h"
#include "core/comled.h"
#include "core/settings.h"
#include "core/zebarg.h"
#include "exec/message.h"
#include "exec/report.h"
#include "exec/task.h"
#include "exec/tick.h"
#include "gpi/gpiport.h"
#include "gpi/gpiport_private.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "router/router.h"
#include "tally/exp.h"
#include "util/snprintf.h"
#include "var/named.h"

QRRPP_LOGICAL_PORT qrrpp_lport[QRRPP_LOGICAL_PORTS];
QRRPP_PORT qrrpp_port_ctrl[MAX_QRRPP_PORT];
BYTE qrrpp_event[MAX_QRRPP_PORT][128];

namespace {

constexpr char QRRPP_FORMAT[] = "38400/8/e/1";

std::recursive_mutex port_locks[MAX_QRRPP_PORT];
std::recursive_mutex input_lock;
// The logical ports' records and the port-index pool (the logical-port write lock's share).
std::recursive_mutex lport_lock;
std::mutex main_task_locks[QRRPP_LOGICAL_PORTS]; // cs_main_task
WORD qrrppprtfreelist[MAX_QRRPP_PORT];
WORD qrrppprttop;

struct DeviceInit {
    DWORD serial_no;
    DWORD base_address;
};
struct DeviceDelete {
    DWORD by_serial;
    DWORD number;
};
struct RequestInfo {
    DWORD kind;
    WORD device_no, location, length, pad;
};
struct PortRemove {
    DWORD device_index;
    DWORD last_device;
};

void count(WORD port_idx, BYTE which) {
    if (port_idx < MAX_QRRPP_PORT && which < 128)
        __atomic_fetch_add(&qrrpp_event[port_idx][which], 1, __ATOMIC_RELAXED);
}

// Gives a logical port a task number with a no-duplicate queue; under its cs_main_task.
bool task_message_setup(LPORT lp) {
    QRRPP_LOGICAL_PORT &l = qrrpp_lport[lp];
    if (l.main_task_no < 512)
        return true;
    TASKHDL t = exec_task_assign();
    if (t == NULL_TASK) {
        report_error(ERR_WARNING, "Too many qrrpp ports defined");
        return false;
    }
    exec_message_setup_ex(t, TRUE, TRUE);
    l.main_task_no = t;
    return true;
}

void led_register(LPORT lp, QRRPP_PORT &p) {
    p.comled_hdl = static_cast<WORD>(
        comled_register6(RM_QRRPP, lp, 4000, 0, 0, p.device_index, const_cast<char *>("RCP")));
}

void port_record_reset(WORD idx) {
    QRRPP_PORT &p = qrrpp_port_ctrl[idx];
    p.device_index = 0xFFFF;
    p.logical_port = 0xFFFF;
    p.base_address = QRRPP_NO_BASE;
    p.comled_hdl = 0xFFFF;
    p.device_list->clear();
    p.next_device = 0;
    p.qrrppdevtop = 0;
    for (int i = MAX_QRRPP_DEVC_PER_PORT - 1; i >= 0; i--)
        p.qrrppdevfreelist[p.qrrppdevtop++] = static_cast<WORD>(i);
    for (QRRPP_DEVC &d : p.devctrl) {
        d.logical_port = 0xFFFF;
        d.device_loc = 0xFFFF;
        d.device_id = 0;
        d.serial_no = 0;
        d.base_address = QRRPP_NO_BASE;
    }
    for (DWORD k = 0; k < NUM_RPPRQ; k++) {
        p.request_store[k]->clear();
        p.request_next[k] = 0;
    }
    p.next_request_type = 0;
    p.change_list->clear();
    p.qrrppreqtop = 0;
    for (int i = MAX_QRRPP_REQ_PER_PORT - 1; i >= 0; i--)
        p.qrrppreqfreelist[p.qrrppreqtop++] = static_cast<WORD>(i);
    for (QRRPP_MREQ_LOC &r : p.reqctrl)
        r = {RPPRQ_STDOUT, 0, 0, QRRPP_NO_DEVICE, 0};
    for (QRRPP_IO &o : p.output_ctrl)
        o = {MAX_QRRPP_PORT, QRRPP_NO_DEVICE, MAX_GROUP_PER_DEVICE, 0, 0, 0};
    p.gpiout_queue->clear();
    p.port_idx = MAX_QRRPP_PORT;
}

int find_device(const QRRPP_PORT &p, DWORD serial_no) {
    for (WORD d : *p.device_list)
        if (p.devctrl[d].serial_no == serial_no)
            return d;
    return -1;
}

void request_device_remove(QRRPP_PORT &p, WORD device) {
    for (DWORD k = 0; k < NUM_RPPRQ; k++) {
        auto &s = *p.request_store[k];
        s.erase(std::remove_if(s.begin(), s.end(),
                               [device](const QRRPP_MREQ_LOC &r) { return r.device_no == device; }),
                s.end());
        if (p.request_next[k] > s.size())
            p.request_next[k] = 0;
    }
}

void change_device_remove(QRRPP_PORT &p, WORD device) {
    auto &c = *p.change_list;
    for (auto it = c.begin(); it != c.end();) {
        if (p.reqctrl[*it].device_no == device) {
            p.qrrppreqfreelist[p.qrrppreqtop++] = *it;
            it = c.erase(it);
        } else {
            ++it;
        }
    }
}

void change_list_post(WORD port_idx) {
    LPORT lp = qrrpp_port_ctrl[port_idx].logical_port;
    if (lp < QRRPP_LOGICAL_PORTS)
        qrrpp_task_message_send(lp, QRRPPMSG_DEVICE_CHANGE, nullptr, 0);
}

void device_list_remove(LPORT lp, WORD idx) {
    QRRPP_PORT &p = qrrpp_port_ctrl[idx];
    std::vector<WORD> devices = *p.device_list;
    for (WORD d : devices) {
        qrrpp_device_remove_execute(lp, d);
        std::lock_guard<std::recursive_mutex> port(qrrpp_port_lock(idx));
        rpp_device_remove(idx, d);
    }
}

} // namespace

std::recursive_mutex &qrrpp_port_lock(WORD port_idx) {
    return port_locks[port_idx % MAX_QRRPP_PORT];
}

std::recursive_mutex &qrrpp_input_lock() {
    return input_lock;
}

WORD qrrpp_port_of(LPORT logical_port) {
    if (logical_port >= QRRPP_LOGICAL_PORTS)
        return MAX_QRRPP_PORT;
    WORD idx = qrrpp_lport[logical_port].port_idx;
    return idx < MAX_QRRPP_PORT ? idx : MAX_QRRPP_PORT;
}

DWORD qrrpp_serial_no(WORD port_idx, WORD device) {
    if (port_idx >= MAX_QRRPP_PORT || device >= MAX_QRRPP_DEVC_PER_PORT)
        return 0;
    return qrrpp_port_ctrl[port_idx].devctrl[device].serial_no;
}

BOOL qrrpp_init() {
    std::lock_guard<std::recursive_mutex> hold(lport_lock);
    for (QRRPP_LOGICAL_PORT &l : qrrpp_lport) {
        l.main_task_no = 512;
        l.port_idx = 0xFFFF;
        l.format[0] = 0;
        l.device_index = 0xFFFF;
        l.task_created = FALSE;
        l.task_started = FALSE;
    }
    qrrppprttop = 0;
    for (int i = MAX_QRRPP_PORT - 1; i >= 0; i--)
        qrrppprtfreelist[qrrppprttop++] = static_cast<WORD>(i);
    for (WORD i = 0; i < MAX_QRRPP_PORT; i++) {
        QRRPP_PORT &p = qrrpp_port_ctrl[i];
        if (!p.device_list) {
            p.device_list = new std::vector<WORD>;
            p.change_list = new std::vector<WORD>;
            p.gpiout_queue = new std::vector<SDVIDX>;
            for (auto &s : p.request_store)
                s = new std::vector<QRRPP_MREQ_LOC>;
            for (QRRPP_DEVC &d : p.devctrl)
                d.flash_pattern_queue = new std::vector<WORD>;
        }
        p.ready = FALSE;
        port_record_reset(i);
        for (QRRPP_DEVC &d : p.devctrl) {
            if (d.flash_pattern) {
                memset(d.flash_pattern, 0, QRRPP_FLASH_PATTERNS * MAX_GROUP_PER_DEVICE);
                memset(d.flash_mask, 0, QRRPP_FLASH_PATTERNS * MAX_GROUP_PER_DEVICE);
            }
            d.flash_pattern_queue->clear();
        }
    }
    memset(qrrpp_event, 0, sizeof qrrpp_event);
    qrrpp_inputs_init();
    rpp_init();
    return TRUE;
}

BOOL qrrpp_task_message_send(LPORT logical_port, WORD type, const void *data, WORD length) {
    if (logical_port >= QRRPP_LOGICAL_PORTS)
        return FALSE;
    std::lock_guard<std::mutex> hold(main_task_locks[logical_port]);
    if (!task_message_setup(logical_port))
        return FALSE;
    TASKHDL t = qrrpp_lport[logical_port].main_task_no;
    return exec_message_send(t, type, data, length) != 0xFFFF;
}

BOOL qrrpp_setup(LPORT logical_port, DWORD, DWORD, WORD, WORD, const char *format, WORD,
                 DEVIDX device_index, BOOL) {
    if (logical_port >= QRRPP_LOGICAL_PORTS) {
        report_error(ERR_WARNING, "QRRPP: logical port out of range");
        return FALSE;
    }
    std::lock_guard<std::recursive_mutex> hold(lport_lock);
    QRRPP_LOGICAL_PORT &l = qrrpp_lport[logical_port];
    if (l.device_index == 0xFFFF) {
        l.device_index = device_index;
        MySnprintf(l.format, sizeof l.format, "%.39s", format ? format : "");
        std::lock_guard<std::mutex> task(main_task_locks[logical_port]);
        if (!task_message_setup(logical_port)) {
            l.device_index = 0xFFFF;
            return FALSE;
        }
    } else {
        report_error(ERR_WARNING, "attempt to assign multiple qrrpp lines on one port");
    }
    qrrpp_setup_execute(logical_port);
    // The task starts once the bus port is there: it looks the port up as it starts.
    std::lock_guard<std::mutex> task(main_task_locks[logical_port]);
    if (!l.task_created && l.main_task_no < 512) {
        DWORD stack = static_cast<DWORD>(expression_complexity) * expression_handler_stack + 4000;
        // The task gets its own number with the port: the port's may have moved on to a task
        // made after a removal by the time this one starts.
        int64_t arg = logical_port | (static_cast<int64_t>(l.main_task_no.load()) << 16);
        if (exec_task_create_ex(l.main_task_no, qrrpp_task, stack, 1, 0, 0, arg, logical_port) ==
            RET_OK)
            l.task_created = TRUE;
    }
    return TRUE;
}

BOOL qrrpp_setup_execute(LPORT logical_port) {
    if (logical_port >= QRRPP_LOGICAL_PORTS)
        return FALSE;
    std::lock_guard<std::recursive_mutex> hold(lport_lock);
    QRRPP_LOGICAL_PORT &l = qrrpp_lport[logical_port];
    if (l.port_idx < MAX_QRRPP_PORT)
        return FALSE;
    if (qrrppprttop == 0) {
        report_error(ERR_WARNING, "Too many qrrpp ports defined");
        return FALSE;
    }
    WORD idx = qrrppprtfreelist[--qrrppprttop];
    QRRPP_PORT &p = qrrpp_port_ctrl[idx];
    {
        std::lock_guard<std::recursive_mutex> port(qrrpp_port_lock(idx));
        port_record_reset(idx);
        p.port_idx = idx;
        p.logical_port = logical_port;
        p.device_index = l.device_index;
        // The line starts afresh: nothing of an earlier line on this index shows through.
        std::lock_guard<std::recursive_mutex> link(rpp_link_lock(idx));
        RPP_PORT_CTRL &r = rpp_port_ctrl[idx];
        memset(&r, 0, sizeof r);
        r.cstate = CS_DAT;
        r.address = r.last_address = r.out_select = r.tx_mt_device_id = NULL_DEVICE_ADDRESS;
        r.req_msg_end_no = -1;
        r.device_id_assign = NULL_DEVICE_ADDRESS;
        r.tx_timer_gtick = read_timer_tick();
        r.tx_timer = PC_TX_TIMER_IDLE;
        for (RPP_DEVICE_CTRL &d : r.device_ctrl)
            d.device_type = RPP_DEVICE_TYPE_NULL;
    }
    l.port_idx = idx;
    if (p.comled_hdl == 0xFFFF)
        led_register(logical_port, p);
    p.ready = TRUE;
    // The serial port's own format wins over the bus's and is published; the format the line
    // was set up with is not used.
    const char *line = comm_logical_port_format(logical_port);
    if (line && line[0]) {
        char name[40];
        MySnprintf(name, sizeof name, "_READVAR_COMM%d_FORMAT", logical_port);
        set_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, name, line);
    } else {
        line = QRRPP_FORMAT;
    }
    if (AsyncInstall(logical_port, PS_RS485, line, rpp_interrupt, nullptr))
        comm_device_port_register(p.device_index, idx);
    AsyncEnableInterrupt(logical_port, ASYNC_ENABLE_RX | ASYNC_ENABLE_TX, ASYNC_ENABLE_RX);
    dbg_page_type_enable("RPP info");
    dbg_page_type_enable("QRRPP");
    count(idx, 0);
    return TRUE;
}

BOOL qrrpp_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device) {
    if (logical_port < QRRPP_LOGICAL_PORTS) {
        // A line whose task still waits for the GPI set-up runs nothing yet: it goes at once.
        // Its message would wait behind the set-up, and a line made again meanwhile would be
        // the one it removes.
        std::lock_guard<std::recursive_mutex> hold(lport_lock);
        QRRPP_LOGICAL_PORT &l = qrrpp_lport[logical_port];
        if (l.task_created && !l.task_started) {
            qrrpp_remove_execute(logical_port, device_index, last_device);
            return TRUE;
        }
    }
    PortRemove m{device_index, static_cast<DWORD>(last_device)};
    qrrpp_task_message_send(logical_port, QRRPPMSG_PORT_REMOVE, &m, sizeof m);
    return TRUE;
}

void qrrpp_remove_execute(LPORT logical_port, DEVIDX, BOOL) {
    if (logical_port >= QRRPP_LOGICAL_PORTS)
        return;
    std::lock_guard<std::recursive_mutex> hold(lport_lock);
    QRRPP_LOGICAL_PORT &l = qrrpp_lport[logical_port];
    WORD idx = l.port_idx;
    if (idx >= MAX_QRRPP_PORT)
        return;
    QRRPP_PORT &p = qrrpp_port_ctrl[idx];
    device_list_remove(logical_port, idx);
    {
        std::lock_guard<std::recursive_mutex> port(qrrpp_port_lock(idx));
        for (DWORD k = 0; k < NUM_RPPRQ; k++) {
            p.request_store[k]->clear();
            p.request_next[k] = 0;
        }
        for (WORD r : *p.change_list)
            p.qrrppreqfreelist[p.qrrppreqtop++] = r;
        p.change_list->clear();
    }
    if (async_port_ctrl[logical_port].installed)
        AsyncUninstall(logical_port);
    {
        std::lock_guard<std::mutex> task(main_task_locks[logical_port]);
        l.main_task_no = 512;
        l.task_created = FALSE;
        l.task_started = FALSE;
    }
    l.port_idx = 0xFFFF;
    l.device_index = 0xFFFF;
    if (p.comled_hdl != 0xFFFF)
        comled_unregister(p.comled_hdl);
    {
        std::lock_guard<std::recursive_mutex> port(qrrpp_port_lock(idx));
        // The slots, the device list and the serial-number lookup go with the port, so a port
        // set up again never maps numbers to slots it no longer owns.
        port_record_reset(idx);
    }
    qrrppprtfreelist[qrrppprttop++] = idx;
    count(idx, 1);
}

void qrrpp_change_fnc(LPORT logical_port, UNIT_TYPE, MEMIDX) {
    if (logical_port >= QRRPP_LOGICAL_PORTS || qrrpp_lport[logical_port].main_task_no >= 512) {
        report_error(ERR_INFO, "Shut-down qrrpp port informed of change (ignored)");
        return;
    }
    qrrpp_task_message_send(logical_port, QRRPPMSG_GENERAL_EVALUATION_REQUEST, nullptr, 0);
}

void qrrpp_evaluation_request(WORD, WORD, PPORT physical_port, SDVIDX device) {
    LPORT lp = _get_logical_port(RM_QRRPP, physical_port, FALSE);
    if (lp >= QRRPP_LOGICAL_PORTS || qrrpp_lport[lp].main_task_no >= 512) {
        report_error(ERR_INFO, "Shut-down qrrpp port informed of change (ignored)");
        return;
    }
    DWORD d = device;
    qrrpp_task_message_send(lp, QRRPPMSG_SINGLE_EVALUATION_REQUEST, &d, sizeof d);
}

BOOL qrrpp_device_setup(PPORT physical_port, DWORD serial_no, WORD base_address) {
    LPORT lp = _get_logical_port(RM_QRRPP, physical_port, FALSE);
    DeviceInit m{serial_no & 0xFFFF, base_address};
    qrrpp_task_message_send(lp, QRRPPMSG_DEVICE_INIT, &m, sizeof m);
    return TRUE;
}

WORD qrrpp_device_setup_execute(LPORT logical_port, DWORD serial_no, WORD base_address) {
    WORD idx = qrrpp_port_of(logical_port);
    if (idx >= MAX_QRRPP_PORT)
        return QRRPP_NO_DEVICE;
    WORD device;
    {
        std::lock_guard<std::recursive_mutex> in(qrrpp_input_lock());
        std::lock_guard<std::recursive_mutex> port(qrrpp_port_lock(idx));
        QRRPP_PORT &p = qrrpp_port_ctrl[idx];
        int found = find_device(p, serial_no);
        if (found >= 0)
            return static_cast<WORD>(found);
        // The bus serves device numbers 0-15 only: a device beyond them is refused whole.
        if (p.qrrppdevtop == 0 || p.device_list->size() >= MAX_RPP_DEVICE ||
            p.qrrppdevfreelist[p.qrrppdevtop - 1] >= MAX_RPP_DEVICE) {
            report_error(ERR_WARNING, "Too many devices");
            return QRRPP_NO_DEVICE;
        }
        device = p.qrrppdevfreelist[--p.qrrppdevtop];
        QRRPP_DEVC &d = p.devctrl[device];
        if (!d.flash_pattern) {
            d.flash_pattern = new BYTE[QRRPP_FLASH_PATTERNS * MAX_GROUP_PER_DEVICE]();
            d.flash_mask = new BYTE[QRRPP_FLASH_PATTERNS * MAX_GROUP_PER_DEVICE]();
        }
        d.logical_port = logical_port;
        d.base_address = base_address;
        d.serial_no = serial_no;
        p.device_list->push_back(device);
        d.device_loc = static_cast<MEMIDX>(p.device_list->size() - 1);
    }
    qrrpp_io_map(idx, QRRPP_NO_BASE);
    {
        std::lock_guard<std::recursive_mutex> port(qrrpp_port_lock(idx));
        rpp_device_setup(idx, device);
    }
    return device;
}

void qrrpp_device_remove_execute(LPORT logical_port, WORD device_no) {
    WORD idx = qrrpp_port_of(logical_port);
    if (idx >= MAX_QRRPP_PORT || device_no >= MAX_QRRPP_DEVC_PER_PORT)
        return;
    {
        std::lock_guard<std::recursive_mutex> in(qrrpp_input_lock());
        std::lock_guard<std::recursive_mutex> port(qrrpp_port_lock(idx));
        QRRPP_PORT &p = qrrpp_port_ctrl[idx];
        auto &list = *p.device_list;
        auto it = std::find(list.begin(), list.end(), device_no);
        if (it == list.end()) {
            report_error(ERR_SOFTWARE, "QRRPP: removal of a device not in use");
            return;
        }
        rpp_device_remove(idx, device_no);
        list.erase(it);
        p.next_device = 0;
        p.devctrl[device_no].device_loc = 0xFFFF;
        p.devctrl[device_no].serial_no = 0;
        request_device_remove(p, device_no);
        change_device_remove(p, device_no);
    }
    qrrpp_io_map(idx, QRRPP_NO_BASE);
    std::lock_guard<std::recursive_mutex> port(qrrpp_port_lock(idx));
    QRRPP_PORT &p = qrrpp_port_ctrl[idx];
    p.qrrppdevfreelist[p.qrrppdevtop++] = device_no;
}

void qrrpp_device_remove_by_serial_no(LPORT logical_port, DWORD serial_no) {
    if (logical_port >= QRRPP_LOGICAL_PORTS || qrrpp_lport[logical_port].main_task_no >= 512) {
        report_error(ERR_SOFTWARE, "QRRPP: device removal on a port without task");
        return;
    }
    DeviceDelete m{1, serial_no};
    qrrpp_task_message_send(logical_port, QRRPPMSG_DEVICE_DELETE, &m, sizeof m);
}

void qrrpp_device_remove_by_device_no(LPORT logical_port, WORD device_no) {
    DeviceDelete m{0, device_no};
    qrrpp_task_message_send(logical_port, QRRPPMSG_DEVICE_DELETE, &m, sizeof m);
}

void qrrpp_restart() {
    std::lock_guard<std::recursive_mutex> hold(lport_lock);
    for (LPORT lp = 0; lp < QRRPP_LOGICAL_PORTS; lp++) {
        WORD idx = qrrpp_lport[lp].port_idx;
        if (idx >= MAX_QRRPP_PORT)
            continue;
        QRRPP_PORT &p = qrrpp_port_ctrl[idx];
        if (p.comled_hdl != 0xFFFF)
            comled_unregister(p.comled_hdl);
        led_register(lp, p);
    }
}

void qrrpp_request_setup(LPORT logical_port, DWORD kind, WORD device_no, WORD location,
                         WORD length) {
    RequestInfo m{kind, device_no, location, length, 0};
    qrrpp_task_message_send(logical_port, QRRPPMSG_INFO1, &m, sizeof m);
}

void qrrpp_request_setup_execute(WORD port_idx, DWORD kind, WORD device_no, WORD location,
                                 WORD length) {
    if (port_idx >= MAX_QRRPP_PORT || kind >= NUM_RPPRQ || device_no >= QRRPP_NO_DEVICE)
        return;
    std::lock_guard<std::recursive_mutex> port(qrrpp_port_lock(port_idx));
    auto &s = *qrrpp_port_ctrl[port_idx].request_store[kind];
    QRRPP_MREQ_LOC r{kind, location, length, device_no, 0};
    if (std::find(s.begin(), s.end(), r) == s.end())
        s.push_back(r);
}

BOOL qrrpp_request_next(WORD port_idx, DWORD kind) {
    if (port_idx >= MAX_QRRPP_PORT || kind >= NUM_RPPRQ)
        return FALSE;
    QRRPP_MREQ_LOC r;
    {
        std::lock_guard<std::recursive_mutex> port(qrrpp_port_lock(port_idx));
        QRRPP_PORT &p = qrrpp_port_ctrl[port_idx];
        auto &s = *p.request_store[kind];
        if (s.empty()) {
            p.request_next[kind] = 0;
            return FALSE;
        }
        if (p.request_next[kind] >= s.size())
            p.request_next[kind] = 0;
        r = s[p.request_next[kind]++];
    }
    if (kind == RPPRQ_STDOUT) {
        qrrpp_standard_output_write(port_idx, r.device_no, r.location);
    } else {
        std::lock_guard<std::recursive_mutex> port(qrrpp_port_lock(port_idx));
        rpp_refresh_memory_read(port_idx, r.device_no, r.location, r.length);
    }
    return TRUE;
}

void qrrpp_request_check(WORD port_idx) {
    if (port_idx >= MAX_QRRPP_PORT)
        return;
    QRRPP_PORT &p = qrrpp_port_ctrl[port_idx];
    DWORD kind = p.next_request_type & 1;
    BOOL room;
    {
        std::lock_guard<std::recursive_mutex> port(qrrpp_port_lock(port_idx));
        room = rpp_tx_ready(port_idx, kind);
    }
    if (room) {
        qrrpp_request_next(port_idx, kind);
        p.next_request_type++;
    }
}

WORD qrrpp_device_lookup(WORD port_idx, DWORD serial_no) {
    if (port_idx >= MAX_QRRPP_PORT)
        return QRRPP_NO_DEVICE;
    std::lock_guard<std::recursive_mutex> port(qrrpp_port_lock(port_idx));
    int d = find_device(qrrpp_port_ctrl[port_idx], serial_no);
    return d < 0 ? QRRPP_NO_DEVICE : static_cast<WORD>(d);
}

WORD qrrpp_device_next(LPORT logical_port) {
    WORD idx = qrrpp_port_of(logical_port);
    if (idx >= MAX_QRRPP_PORT)
        return QRRPP_NO_DEVICE;
    std::lock_guard<std::recursive_mutex> port(qrrpp_port_lock(idx));
    QRRPP_PORT &p = qrrpp_port_ctrl[idx];
    auto &list = *p.device_list;
    if (list.empty())
        return QRRPP_NO_DEVICE;
    if (p.next_device >= list.size())
        p.next_device = 0;
    WORD d = list[p.next_device];
    p.next_device = (p.next_device + 1) % list.size();
    return d;
}

WORD qrrpp_device_check(LPORT logical_port) {
    WORD d = qrrpp_device_next(logical_port);
    return d >= QRRPP_NO_DEVICE ? QRRPP_NO_DEVICE : d;
}

void qrrpp_change_setup(WORD port_idx, WORD device_no, WORD pattern) {
    if (port_idx >= MAX_QRRPP_PORT)
        return;
    {
        std::lock_guard<std::recursive_mutex> port(qrrpp_port_lock(port_idx));
        QRRPP_PORT &p = qrrpp_port_ctrl[port_idx];
        if (p.qrrppreqtop == 0) {
            report_error(ERR_WARNING, "Too many requests");
            return;
        }
        WORD r = p.qrrppreqfreelist[--p.qrrppreqtop];
        p.reqctrl[r] = {RPPRQ_STDOUT, pattern, 0, device_no, 0};
        p.change_list->push_back(r);
    }
    change_list_post(port_idx);
}

BOOL qrrpp_change_next(WORD port_idx) {
    QRRPP_MREQ_LOC r;
    {
        std::lock_guard<std::recursive_mutex> port(qrrpp_port_lock(port_idx));
        QRRPP_PORT &p = qrrpp_port_ctrl[port_idx];
        auto &c = *p.change_list;
        if (c.empty())
            return FALSE;
        WORD n = c.front();
        c.erase(c.begin());
        if (n >= MAX_QRRPP_REQ_PER_PORT)
            return FALSE;
        r = p.reqctrl[n];
        p.qrrppreqfreelist[p.qrrppreqtop++] = n;
    }
    qrrpp_standard_output_write(port_idx, r.device_no, r.location);
    std::lock_guard<std::recursive_mutex> port(qrrpp_port_lock(port_idx));
    return !qrrpp_port_ctrl[port_idx].change_list->empty();
}

BOOL qrrpp_change_check(WORD port_idx) {
    if (port_idx >= MAX_QRRPP_PORT)
        return FALSE;
    {
        std::lock_guard<std::recursive_mutex> port(qrrpp_port_lock(port_idx));
        if (!rpp_tx_ready(port_idx, RPPRQ_STDOUT))
            return FALSE;
    }
    return qrrpp_change_next(port_idx);
}

void qrrpp_status_report(PPORT physical_port, DWORD device_id, char *buffer, WORD buffer_length,
                         DWORD location, DWORD length, WORD format) {
    LPORT lp = _get_logical_port(RM_QRRPP, physical_port, FALSE);
    WORD idx = qrrpp_port_of(lp);
    if (idx >= MAX_QRRPP_PORT) {
        report_error(ERR_WARNING, "QRRPP: status report for a port without a bus");
        return;
    }
    WORD device = qrrpp_device_lookup(idx, device_id);
    if (device >= QRRPP_NO_DEVICE) {
        if (lp == debug_channel_now())
            dbg_printf("\nQRRPP: lport %d: Unkown memory read device serialno=%ld ", lp,
                       static_cast<long>(device_id));
        return;
    }
    qrrpp_request_setup(lp, RPPRQ_MEM, device, static_cast<WORD>(location),
                        static_cast<WORD>(length));
    std::lock_guard<std::recursive_mutex> port(qrrpp_port_lock(idx));
    rpp_memory_read(idx, device, buffer, buffer_length, location, static_cast<WORD>(length),
                    format);
}

// ---- The port task ----

namespace {

WORD task_pend(LPORT lp, WORD idx, int32_t wait) {
    TASKHDL self = qrrpp_lport[lp].main_task_no;
    if (self >= 512)
        return 0;
    BYTE data[40] = {};
    WORD type = 0;
    int32_t elapsed = 0;
    RET_CODE r = exec_message_pend(self, &type, data, sizeof data, wait, &elapsed);
    if (r == EXEC_RET_MAILBOX_FLAGGED)
        return QRRPPEVT_ISR;
    if (r == EXEC_RET_TIMEOUT || r == EXEC_RET_MAILBOX_EMPTY)
        return QRRPPEVT_TIMEOUT;
    if (r != EXEC_RET_MAILBOX_FULL) {
        report_error(ERR_SOFTWARE, "QRRPP: port task wait failed");
        return QRRPPEVT_GENERAL;
    }
    switch (type) {
    case QRRPPMSG_GENERAL_EVALUATION_REQUEST:
        return QRRPPEVT_EVALUATE;
    case QRRPPMSG_SINGLE_EVALUATION_REQUEST: {
        DWORD d;
        memcpy(&d, data, sizeof d);
        qrrpp_device_evaluate(idx, d);
        return QRRPPEVT_SINGLE;
    }
    case QRRPPMSG_PORT_REMOVE: {
        PortRemove m;
        memcpy(&m, data, sizeof m);
        qrrpp_remove_execute(lp, static_cast<DEVIDX>(m.device_index), m.last_device != 0);
        return QRRPPEVT_EXIT;
    }
    case QRRPPMSG_DEVICE_INIT: {
        DeviceInit m;
        memcpy(&m, data, sizeof m);
        qrrpp_device_setup_execute(lp, m.serial_no, static_cast<WORD>(m.base_address));
        return QRRPPEVT_EVALUATE;
    }
    case QRRPPMSG_DEVICE_DELETE: {
        DeviceDelete m;
        memcpy(&m, data, sizeof m);
        if (m.by_serial) {
            WORD d = qrrpp_device_lookup(idx, m.number);
            if (d >= QRRPP_NO_DEVICE)
                report_error(ERR_SOFTWARE, "QRRPP: no device of that serial number");
            else
                qrrpp_device_remove_execute(lp, d);
        } else {
            qrrpp_device_remove_execute(lp, static_cast<WORD>(m.number));
        }
        return QRRPPEVT_EVALUATE;
    }
    case QRRPPMSG_DEVICE_CHANGE:
        return QRRPPEVT_OUTCHG;
    case QRRPPMSG_DEVICE_UPDATE:
        return QRRPPEVT_OUTREF;
    case QRRPPMSG_INFO1: {
        RequestInfo m;
        memcpy(&m, data, sizeof m);
        qrrpp_request_setup_execute(idx, m.kind, m.device_no, m.location, m.length);
        return QRRPPEVT_EVALUATE;
    }
    case QRRPPMSG_DEVICE_WRITE: {
        DWORD d;
        memcpy(&d, data, sizeof d);
        qrrpp_output_status_update(d, TRUE);
        return QRRPPEVT_EVALUATE;
    }
    default:
        return QRRPPEVT_EVALUATE;
    }
}

} // namespace

DWORD qrrpp_task(int64_t arg) {
    LPORT lp = static_cast<LPORT>(arg & 0xFFFF);
    TASKHDL self = static_cast<TASKHDL>(arg >> 16);
    if (lp >= QRRPP_LOGICAL_PORTS)
        return 0;
    while (!gpiport_setup_wait_until(100))
        exec_task_return(self);
    bool removed;
    {
        std::lock_guard<std::recursive_mutex> hold(lport_lock);
        QRRPP_LOGICAL_PORT &l = qrrpp_lport[lp];
        // The line was removed while this task waited (and perhaps made again, with a task of
        // its own): this one ends.
        removed = l.main_task_no != self;
        if (!removed)
            l.task_started = TRUE;
    }
    if (removed)
        exec_task_terminate(self);
    WORD idx = qrrpp_port_of(lp);
    if (idx >= MAX_QRRPP_PORT) {
        report_error(ERR_WARNING, "QRRPP: port task without a bus port");
        return 0;
    }
    qrrpp_port_ctrl[idx].ThreadID = static_cast<DWORD>(GetCurrentThreadId());
    DWORD last = read_timer_tick();
    DWORD idle = 0;
    for (;;) {
        WORD state = task_pend(lp, idx, 50);
        switch (state) {
        case QRRPPEVT_EXIT:
            exec_task_terminate(self);
        case QRRPPEVT_ISR:
        case QRRPPEVT_TIMEOUT: {
            WORD active;
            {
                std::lock_guard<std::recursive_mutex> port(qrrpp_port_lock(idx));
                rpp_process(idx);
                active = rpp_isr(idx);
            }
            QRRPP_PORT &p = qrrpp_port_ctrl[idx];
            if (active && p.comled_hdl != 0xFFFF)
                comled_update(p.comled_hdl, 4000);
            DWORD now = read_timer_tick();
            if (qrrpp_change_check(idx)) {
                change_list_post(idx);
            } else {
                idle += now - last;
                if (idle > 249) {
                    idle = 0;
                    qrrpp_request_check(idx);
                }
            }
            last = now;
            qrrpp_gpi_input_report_execute1();
            qrrpp_gpi_input_report_execute3();
            break;
        }
        case QRRPPEVT_EVALUATE:
            qrrpp_output_evaluate(idx);
            break;
        case QRRPPEVT_OUTREF:
            qrrpp_output_refresh(idx);
            break;
        case QRRPPEVT_OUTCHG:
            if (qrrpp_change_check(idx))
                change_list_post(idx);
            break;
        default:
            break;
        }
        exec_task_return(self);
    }
}
