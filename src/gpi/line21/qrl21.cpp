// The line-21 decoder model (row "QRL21"): up to 4 decoder lines on serial ports, decoders as
// router outputs whose name is their id, the requests of tally expressions read again and again,
// one task per line driving the reader, and the device-status report of decoded data.
#include "gpi/line21/qrl21.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "comm/commvar.h"
#include "comm/ports.h"
#include "comm/serial/async.h"
#include "core/comled.h"
#include "exec/message.h"
#include "exec/report.h"
#include "exec/task.h"
#include "gpi/gpiport_private.h"
#include "router/lists.h"
#include "router/names.h"
#include "router/router.h"
#include "router/routerio.h"
#include "util/snprintf.h"
#include "var/named.h"

std::atomic<WORD> qrl21_port_by_logical_port[13];

namespace {

constexpr char QRL21_FORMAT[] = "38400/8/e/1";
constexpr WORD MSG_DEVICE_SETUP = 20, MSG_DEVICE_REMOVE = 21, MSG_DEVICE_RELEASE = 22,
               MSG_PORT_REMOVE = 15;
constexpr WORD NO_SLOT = MAX_QRL21_DEVC_PER_PORT;

struct Request {
    WORD location, length, device_no;
};

struct Port {
    LPORT logical_port = 0xFFFF;
    std::atomic<WORD> main_task_no{512};
    WORD comled_handle = 0xFFFF;
    std::atomic<DEVIDX> device_index{0xFFFF}; // read by the output-destroy hook without a lock
    // The line's removal when its message could not be queued: read by its task at each wake.
    std::atomic<bool> remove_requested{false};
    // Set when the line is removed, before its task has run the removal: the router's words are
    // then the next device's, and the task's messages still queued leave them alone.
    std::atomic<bool> removing{false};
    std::vector<WORD> devices;     // slots in creation order
    std::vector<Request> requests; // in creation order, each range of a slot once
    size_t next_request = 0;
    std::atomic<WORD> device_lookup[MAX_DEVC_ID]; // slot of id n at n - 1
    WORD device_id[MAX_QRL21_DEVC_PER_PORT];
    MEMIDX output_of[MAX_QRL21_DEVC_PER_PORT];
    // The serial of the output record a slot was set up for: a slot is that record's only while
    // the index still gives it.
    DWORD serial_of[MAX_QRL21_DEVC_PER_PORT];
    std::vector<WORD> free_slots;
};

Port ports[MAX_QRL21_PORT];
std::recursive_mutex port_locks[MAX_QRL21_PORT];
std::mutex main_task_locks[13];
// The free port indexes: a line's task gives its index back at removal while the configuration
// may be setting another line up.
std::mutex free_ports_lock;
WORD qrl21prtfreelist[MAX_QRL21_PORT];
WORD qrl21prttop;

WORD port_of(LPORT lp) {
    if (lp >= 13)
        return MAX_QRL21_PORT;
    WORD idx = qrl21_port_by_logical_port[lp];
    return idx < MAX_QRL21_PORT ? idx : MAX_QRL21_PORT;
}

void port_reset(WORD idx) {
    Port &p = ports[idx];
    p.logical_port = 0xFFFF;
    p.main_task_no = 512;
    p.comled_handle = 0xFFFF;
    p.device_index = 0xFFFF;
    p.remove_requested = false;
    p.removing = false;
    p.devices.clear();
    p.requests.clear();
    p.next_request = 0;
    for (auto &l : p.device_lookup)
        l = NO_SLOT;
    for (WORD &id : p.device_id)
        id = 0;
    for (MEMIDX &o : p.output_of)
        o = 0xFFFF;
    for (DWORD &s : p.serial_of)
        s = 0;
    p.free_slots.clear();
    for (int s = MAX_QRL21_DEVC_PER_PORT - 1; s >= 0; s--)
        p.free_slots.push_back(static_cast<WORD>(s));
}

// What became of a message for a line's task: the message pool refuses one when it is full.
enum class Sent { queued, refused, no_task };

Sent send(LPORT lp, WORD type, const void *data, WORD length) {
    WORD idx = port_of(lp);
    if (idx >= MAX_QRL21_PORT)
        return Sent::no_task;
    std::lock_guard<std::mutex> hold(main_task_locks[lp]);
    WORD t = ports[idx].main_task_no;
    if (t >= 512)
        return Sent::no_task;
    return exec_message_send(t, type, data, length) == NULL_QUEUE_INDEX ? Sent::refused
                                                                        : Sent::queued;
}

// A lost message of a line reported: what it was for and what its loss leaves.
void lost_report(LPORT lp, const char *what) {
    char text[140];
    MySnprintf(text, sizeof text, "QRL21: line on port %u: %s (message pool full)",
               static_cast<unsigned>(lp), what);
    report_error(ERR_WARNING, text);
}

// The id an output's name gives: optional blanks and sign, then decimal digits, 1 to 128.
WORD id_of_name(const char *name) {
    char *end = nullptr;
    long v = strtol(name, &end, 10);
    if (end == name || v < 1 || v > MAX_DEVC_ID)
        return 0;
    return static_cast<WORD>(v);
}

void request_device_remove(Port &p, WORD slot) {
    p.requests.erase(std::remove_if(p.requests.begin(), p.requests.end(),
                                    [slot](const Request &r) { return r.device_no == slot; }),
                     p.requests.end());
    p.next_request = 0;
}

// A set-up slot given back, with its lookup, its requests and the reader's decoder; under the
// port's lock.
void slot_release(Port &p, LPORT logical_port, std::vector<WORD>::iterator it) {
    WORD slot = *it;
    ln21rdr_device_remove(logical_port, slot);
    p.devices.erase(it);
    if (p.device_id[slot] >= 1 && p.device_id[slot] <= MAX_DEVC_ID)
        p.device_lookup[p.device_id[slot] - 1] = NO_SLOT;
    request_device_remove(p, slot);
    p.output_of[slot] = 0xFFFF;
    p.serial_of[slot] = 0;
    p.free_slots.push_back(slot);
}

} // namespace

WORD qrl21_slot_of(WORD port_idx, WORD device_id) {
    if (port_idx >= MAX_QRL21_PORT || device_id < 1 || device_id > MAX_DEVC_ID)
        return NO_SLOT;
    return ports[port_idx].device_lookup[device_id - 1];
}

WORD qrl21_id_of(WORD port_idx, WORD slot) {
    if (port_idx >= MAX_QRL21_PORT || slot >= MAX_QRL21_DEVC_PER_PORT)
        return 0;
    return ports[port_idx].device_id[slot];
}

void qrl21_task_wake(LPORT logical_port) {
    WORD idx = port_of(logical_port);
    if (idx < MAX_QRL21_PORT && ports[idx].main_task_no < 512)
        exec_message_wake(ports[idx].main_task_no);
}

BOOL qrl21_init() {
    for (auto &l : qrl21_port_by_logical_port)
        l = 0xFFFF;
    for (int i = MAX_QRL21_PORT - 1; i >= 0; i--) {
        std::lock_guard<std::recursive_mutex> hold(port_locks[i]);
        port_reset(static_cast<WORD>(i));
    }
    // Taken after a port's lock where both are held (removal), so never around one.
    std::lock_guard<std::mutex> free(free_ports_lock);
    qrl21prttop = 0;
    for (int i = MAX_QRL21_PORT - 1; i >= 0; i--)
        qrl21prtfreelist[qrl21prttop++] = static_cast<WORD>(i);
    ln21rdr_init();
    return TRUE;
}

DWORD qrl21_task(int64_t arg);

BOOL qrl21_setup(LPORT logical_port, DWORD, DWORD, WORD, WORD, const char *, WORD,
                 DEVIDX device_index, BOOL first_device) {
    if (logical_port >= 13) {
        report_error(ERR_WARNING, "QRL21: logical port out of range");
        return FALSE;
    }
    if (!first_device) {
        report_error(ERR_WARNING, "attempt to assign multiple qrl21 lines on one port");
        return TRUE;
    }
    if (port_of(logical_port) < MAX_QRL21_PORT)
        return FALSE;
    WORD idx;
    {
        std::lock_guard<std::mutex> free(free_ports_lock);
        if (qrl21prttop == 0) {
            report_error(ERR_WARNING, "Too many qrl21 ports defined");
            return FALSE;
        }
        idx = qrl21prtfreelist[--qrl21prttop];
    }
    std::lock_guard<std::recursive_mutex> hold(port_locks[idx]);
    Port &p = ports[idx];
    port_reset(idx);
    p.logical_port = logical_port;
    {
        std::lock_guard<std::recursive_mutex> link(ln21rdr_link_lock(idx));
        RPP_PORT_CTRL &r = ln21_port_ctrl[idx];
        memset(&r, 0, sizeof r);
        r.cstate = CS_DAT;
        r.address = r.last_address = r.out_select = r.tx_mt_device_id = NULL_DEVICE_ADDRESS;
        r.req_msg_end_no = -1;
        memset(ln21_device_ctrl[idx], 0, sizeof ln21_device_ctrl[idx]);
    }
    qrl21_port_by_logical_port[logical_port] = idx;
    p.comled_handle = static_cast<WORD>(comled_register6(
        RM_QRL21, logical_port, 4000, 0, 0, device_index, const_cast<char *>("QRL21")));
    // The serial port's own format wins over the decoders' and is published; the format the
    // line was set up with is not used.
    const char *format = comm_logical_port_format(logical_port);
    if (format && format[0]) {
        char name[40];
        MySnprintf(name, sizeof name, "_READVAR_COMM%d_FORMAT", logical_port);
        set_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, name, format);
    } else {
        format = QRL21_FORMAT;
    }
    if (AsyncInstall(logical_port, PS_RS485, format, ln21rdr_interrupt, nullptr)) {
        p.device_index = device_index;
        comm_device_port_register(device_index, idx);
        std::lock_guard<std::mutex> task(main_task_locks[logical_port]);
        TASKHDL t = exec_task_assign();
        if (t != NULL_TASK) {
            exec_message_setup(t, TRUE);
            p.main_task_no = t;
            if (exec_task_create_ex(t, qrl21_task, 60000, 1, 0, 0, logical_port, logical_port) !=
                RET_OK)
                p.main_task_no = 512;
        }
    }
    AsyncEnableInterrupt(logical_port, ASYNC_ENABLE_RX | ASYNC_ENABLE_TX, ASYNC_ENABLE_RX);
    return TRUE;
}

void qrl21_remove_execute(LPORT logical_port) {
    WORD idx = port_of(logical_port);
    if (idx >= MAX_QRL21_PORT)
        return;
    std::lock_guard<std::recursive_mutex> hold(port_locks[idx]);
    Port &p = ports[idx];
    for (WORD s : p.devices)
        ln21rdr_device_remove(logical_port, s);
    p.requests.clear();
    if (async_port_ctrl[logical_port].installed)
        AsyncUninstall(logical_port);
    if (p.comled_handle != 0xFFFF)
        comled_unregister(p.comled_handle);
    {
        std::lock_guard<std::mutex> task(main_task_locks[logical_port]);
        p.main_task_no = 512;
    }
    qrl21_port_by_logical_port[logical_port] = 0xFFFF;
    // The slots, the list and the id lookup go with the port, so a port made again starts empty.
    port_reset(idx);
    std::lock_guard<std::mutex> free(free_ports_lock);
    if (qrl21prttop < MAX_QRL21_PORT)
        qrl21prtfreelist[qrl21prttop++] = idx;
}

BOOL qrl21_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device) {
    DWORD m[2] = {device_index, static_cast<DWORD>(last_device)};
    // Set before the next device's set-up clears the router's words under the model's gate: the
    // task looks under that gate too, so it either writes before the clear or finds the mark.
    if (WORD idx = port_of(logical_port); idx < MAX_QRL21_PORT)
        ports[idx].removing = true;
    switch (send(logical_port, MSG_PORT_REMOVE, m, sizeof m)) {
    case Sent::queued:
        break;
    case Sent::no_task:
        // No task ever ran for the line (its serial device did not open): nothing else would
        // give its port back, and the line could never be set up again.
        qrl21_remove_execute(logical_port);
        break;
    case Sent::refused: {
        // The task is asked without a message: it looks at the request each time it wakes.
        WORD idx = port_of(logical_port);
        std::lock_guard<std::mutex> hold(main_task_locks[logical_port]);
        WORD t = ports[idx].main_task_no;
        ports[idx].remove_requested = true;
        if (t < 512)
            exec_message_wake(t);
        break;
    }
    }
    return TRUE;
}

WORD qrl21_device_setup_execute(LPORT logical_port, MEMIDX router, MEMIDX output) {
    WORD idx = port_of(logical_port);
    if (idx >= MAX_QRL21_PORT)
        return NO_SLOT;
    char name[64] = {};
    // The output's own name, or the one readers use when it has only that.
    if (!get_router_output_name(router, name, sizeof name, NT_PRIMARY, output) &&
        !get_router_output_name(router, name, sizeof name, NT_SECONDARY, output))
        return NO_SLOT;
    WORD id = id_of_name(name);
    DWORD serial = router_output_serial(output);
    if (id == 0 || serial == 0)
        return NO_SLOT;
    std::lock_guard<std::recursive_mutex> hold(port_locks[idx]);
    Port &p = ports[idx];
    // An output's second event finds its slot: a second slot would never be given back.
    for (WORD s : p.devices)
        if (p.serial_of[s] == serial)
            return s;
    if (p.free_slots.empty()) {
        report_error(ERR_WARNING, "Too many devices");
        return NO_SLOT;
    }
    WORD slot = p.free_slots.back();
    {
        // A line being removed sets nothing up: its removal gives every slot back, and the
        // output's words belong to the device set up next.
        router_lock lock;
        if (p.removing)
            return NO_SLOT;
        router_output_info_set(output, 0, 1);
        router_output_info_set(output, 1, slot);
    }
    p.free_slots.pop_back();
    p.device_id[slot] = id;
    p.output_of[slot] = output;
    p.serial_of[slot] = serial;
    p.device_lookup[id - 1] = slot;
    p.devices.push_back(slot);
    ln21rdr_device_setup(logical_port, slot);
    return slot;
}

void qrl21_device_remove_execute(LPORT logical_port, MEMIDX output) {
    WORD idx = port_of(logical_port);
    if (idx >= MAX_QRL21_PORT)
        return;
    std::lock_guard<std::recursive_mutex> hold(port_locks[idx]);
    Port &p = ports[idx];
    WORD attached = 0, slot = NO_SLOT;
    auto it = p.devices.end();
    {
        // The line's removal gives every slot back; the words may be the next device's by now.
        router_lock lock;
        if (p.removing)
            return;
        router_output_info_get(output, 0, &attached);
        router_output_info_get(output, 1, &slot);
        if (attached != 1 || slot >= MAX_QRL21_DEVC_PER_PORT)
            slot = NO_SLOT;
        else
            it = std::find(p.devices.begin(), p.devices.end(), slot);
        // The words are the slot's only on the record it was set up for; a record made at the
        // index of a destroyed one has its own.
        if (slot == NO_SLOT || it == p.devices.end() ||
            p.serial_of[slot] != router_output_serial(output))
            it = p.devices.end();
        else
            router_output_info_set(output, 0, 0);
    }
    if (attached == 1 && slot == NO_SLOT)
        report_error(ERR_WARNING, "QRL21: decoder slot out of range");
    if (it != p.devices.end())
        slot_release(p, logical_port, it);
}

void qrl21_device_release_execute(LPORT logical_port, DWORD serial) {
    WORD idx = port_of(logical_port);
    if (idx >= MAX_QRL21_PORT || serial == 0)
        return;
    std::lock_guard<std::recursive_mutex> hold(port_locks[idx]);
    Port &p = ports[idx];
    auto it = std::find_if(p.devices.begin(), p.devices.end(),
                           [&p, serial](WORD s) { return p.serial_of[s] == serial; });
    if (it != p.devices.end())
        slot_release(p, logical_port, it);
}

void qrl21_output_destroy(MEMIDX router, MEMIDX output) {
    DWORD serial = router_output_serial(output);
    if (serial == 0)
        return;
    for (LPORT lp = 0; lp < 13; lp++) {
        WORD idx = qrl21_port_by_logical_port[lp];
        if (idx < MAX_QRL21_PORT && ports[idx].device_index == router &&
            send(lp, MSG_DEVICE_RELEASE, &serial, sizeof serial) == Sent::refused)
            lost_report(lp, "a destroyed decoder's slot stays taken until the line is removed");
    }
}

BOOL qrl21_init_fnc(PPORT physical_port, MEMIDX router, MEMIDX output, WORD event) {
    LPORT lp = _get_logical_port(RM_QRL21, physical_port, FALSE);
    MEMIDX m[2] = {router, output};
    if (event == OUTEVT_CREATE) {
        // Refused, the output is offered again at its next use.
        if (send(lp, MSG_DEVICE_SETUP, m, sizeof m) == Sent::refused) {
            lost_report(lp, "a decoder's set-up waits for its output's next use");
            return FALSE;
        }
    } else if (event == OUTEVT_RECREATE) {
        // An output offered again is set up as a new one: its set-up follows this answer, and
        // one already set up keeps its slot.
        return FALSE;
    } else if (event == OUTEVT_ODELETE) {
        if (send(lp, MSG_DEVICE_REMOVE, &output, sizeof output) == Sent::refused)
            lost_report(lp, "a deleted decoder's slot stays taken until the line is removed");
    }
    return TRUE;
}

void qrl21_request_setup(WORD idx, WORD slot, WORD location, WORD length) {
    std::lock_guard<std::recursive_mutex> hold(port_locks[idx]);
    Port &p = ports[idx];
    for (const Request &r : p.requests)
        if (r.device_no == slot && r.location == location && r.length == length)
            return;
    if (p.requests.size() >= MAX_QRL21_MREQ_PER_PORT) {
        report_error(ERR_WARNING, "Too many requests");
        return;
    }
    p.requests.push_back({location, length, slot});
}

void qrl21_request_check(LPORT logical_port) {
    WORD idx = port_of(logical_port);
    if (idx >= MAX_QRL21_PORT)
        return;
    std::lock_guard<std::recursive_mutex> hold(port_locks[idx]);
    Port &p = ports[idx];
    if (p.requests.empty())
        return;
    if (p.next_request >= p.requests.size())
        p.next_request = 0;
    Request r = p.requests[p.next_request];
    p.next_request = (p.next_request + 1) % p.requests.size();
    if (r.device_no < MAX_QRL21_DEVC_PER_PORT && r.length != 0)
        ln21rdr_read_memory_data(logical_port, p.device_id[r.device_no], r.location, r.length);
}

void qrl21_status_report(PPORT physical_port, DWORD device_id, char *buffer, WORD buffer_length,
                         DWORD location, DWORD length, WORD format) {
    LPORT lp = _get_logical_port(RM_QRL21, physical_port, FALSE);
    WORD idx = port_of(lp);
    if (idx >= MAX_QRL21_PORT) {
        report_error(ERR_WARNING, "QRL21: status report for a port without a decoder line");
        return;
    }
    if (device_id < 1 || device_id > MAX_DEVC_ID)
        return;
    std::lock_guard<std::recursive_mutex> hold(port_locks[idx]);
    WORD slot = ports[idx].device_lookup[device_id - 1];
    if (slot >= MAX_QRL21_DEVC_PER_PORT)
        return;
    qrl21_request_setup(idx, slot, static_cast<WORD>(location), static_cast<WORD>(length));
    std::lock_guard<std::recursive_mutex> link(ln21rdr_link_lock(idx));
    ln21rdr_get_request_data(&ln21_device_ctrl[idx][slot], buffer, buffer_length, location,
                             static_cast<WORD>(length), format == 1 ? 1 : 0);
}

DWORD qrl21_task(int64_t arg) {
    LPORT lp = static_cast<LPORT>(arg);
    WORD idx = port_of(lp);
    if (idx >= MAX_QRL21_PORT)
        return 0;
    TASKHDL self = ports[idx].main_task_no;
    while (!gpiport_setup_wait_until(100))
        exec_task_return(self);
    for (;;) {
        BYTE data[20] = {};
        WORD type = 0;
        RET_CODE r = exec_message_pend(self, &type, data, sizeof data, 250, nullptr);
        if (ports[idx].remove_requested) {
            qrl21_remove_execute(lp);
            exec_task_terminate(self);
        }
        if (r == EXEC_RET_MAILBOX_FULL) {
            if (type == MSG_PORT_REMOVE) {
                qrl21_remove_execute(lp);
                exec_task_terminate(self);
            }
            MEMIDX m[2];
            memcpy(m, data, sizeof m);
            if (type == MSG_DEVICE_SETUP)
                qrl21_device_setup_execute(lp, m[0], m[1]);
            else if (type == MSG_DEVICE_REMOVE)
                qrl21_device_remove_execute(lp, m[0]);
            else if (type == MSG_DEVICE_RELEASE) {
                DWORD serial;
                memcpy(&serial, data, sizeof serial);
                qrl21_device_release_execute(lp, serial);
            }
        } else if (r == EXEC_RET_MAILBOX_FLAGGED || r == EXEC_RET_TIMEOUT ||
                   r == EXEC_RET_MAILBOX_EMPTY) {
            {
                std::lock_guard<std::recursive_mutex> hold(port_locks[idx]);
                ln21rdr_process(lp);
            }
            if (r == EXEC_RET_MAILBOX_FLAGGED && ln21rdr_isr(lp) &&
                ports[idx].comled_handle != 0xFFFF)
                comled_update(ports[idx].comled_handle, 4000);
        } else {
            report_error(ERR_SOFTWARE, "QRL21: port task wait failed");
        }
        exec_task_return(self);
    }
}
