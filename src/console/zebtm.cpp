// The TM port on 10013: registrations read on a task of their own (a silent connection never
// holds up another's, and bytes behind a registration go to the slot's task as its first
// data), one task per client slot that reads messages, evaluates the slot's devices and sends
// their reports, and the RM_ZEBTM row's set-up, remove and change handlers.
#include "console/zebtm.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "cfg/cfgbuf.h"
#include "cfg/recrun.h"
#include "cfg/vocab.h"
#include "comm/commvar.h"
#include "comm/ip/tcpip.h"
#include "console/conlink.h"
#include "console/conrpt.h"
#include "console/extport.h"
#include "core/comled.h"
#include "exec/report.h"
#include "exec/task.h"
#include "exec/tick.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "net/access.h"
#include "net/net.h"
#include "router/xpt.h"
#include "statdev/address.h"
#include "statdev/info.h"
#include "statdev/names.h"
#include "statdev/statdev.h"
#include "tally/exp.h"
#include "tally/sdvtally.h"
#include "tally/task.h"
#include "util/snprintf.h"
#include "util/strings.h"

const UNIT_SDV zebtm_unit = {
    EXP_ZEBTM,
    statdev_get_name3,
    statdev_get_size,
    statdev_get_id,
    statdev_get_section2,
    statdev_get_type,
    statdev_get_pport,
    statdev_get_port_idx,
    statdev_get_variable_handle,
    statdev_clock_assignment_setup,
    statdev_clock_assignment_check,
    statdev_cmdvar_event,
    statdev_clocktimer_event,
};

namespace {

constexpr BYTE ETX = 0x03;
constexpr int32_t LINK_TIMEOUT = 10000;
constexpr WORD READ_SLICE = 100;
constexpr WORD REPORT_SIZE = 100;
constexpr WORD ZRXD_SIZE = 96;
constexpr WORD TM_NO_SLOT = TMPORT_SLOTS;

struct TMPORTCTRL {
    std::atomic<BOOL> running;
    DWORD ClientID; // 0: free
    // None until a client registers: the first clear must not give back a link of another's
    // that happens to hold handle 0.
    COMLEDH comled_handle = NULL_COMLED_HANDLE;
    // The bound devices, in binding order; made at init and never destroyed (a task may still
    // evaluate while the process exits).
    std::vector<SDVIDX> *statdev_queue;
    WORD socket;
    WORD new_socket;
    TASKHDL TaskNo;
    BYTE first_data[TMPORT_MESSAGE_SIZE]; // bytes read behind the registration
    WORD first_length;
    std::atomic<BOOL> evaluate_all; // a full evaluation asked for (at most one waits)
};

// A device set up while its client is not registered: bound when the client registers.
struct WAITING_DEVICE {
    SDVIDX index;
    DWORD client;
    LPORT logical_port;
};

// cs_TmPort guards every field of the slots but the atomics, and the waiting devices.
CRITICAL_SECTION cs_TmPort, cs_TmPortPrintf, cs_pending;
BOOL made;
TMPORTCTRL TmPortCtrl[TMPORT_SLOTS];
// Made at init and never destroyed, as the slots' lists.
std::vector<WAITING_DEVICE> *waiting_devices;
HANDLE slot_wake[TMPORT_SLOTS];
WORD TmPortServerSocket = NULL_SOCKET;

using conlink::starts;

BOOL debug_on() {
    return debug_flag[EXTPORT_DEBUG_FLAG];
}

void close_connection(WORD handle) {
    if (handle != NULL_SOCKET)
        TCPIPUninstall(handle);
}

void link_monitor(WORD s) {
    TMPORTCTRL &t = TmPortCtrl[s];
    if (t.comled_handle == NULL_COMLED_HANDLE)
        t.comled_handle = comled_register3(RM_ZEBNODE, 0, LINK_TIMEOUT, s, t.ClientID, "ZEBTM");
    else
        comled_update(t.comled_handle, LINK_TIMEOUT);
}

void link_monitor_remove(WORD s) {
    TMPORTCTRL &t = TmPortCtrl[s];
    if (t.comled_handle != NULL_COMLED_HANDLE)
        comled_unregister(t.comled_handle);
    t.comled_handle = NULL_COMLED_HANDLE;
}

// ---- Binding (cs_TmPort held) ----

// The slot registered as client; TMPORT_SLOTS when none (number 0 is no client: a free slot
// holds it).
WORD client_slot_locked(DWORD client) {
    WORD s = 0;
    while (client != 0 && s < TMPORT_SLOTS && TmPortCtrl[s].ClientID != client)
        s++;
    return client != 0 ? s : TMPORT_SLOTS;
}

void bind_locked(SDVIDX index, WORD s, DWORD client, LPORT logical_port) {
    statdev_info_set(index, TMW_VALID, TMPORT_BOUND);
    statdev_info_set(index, TMW_LPORT, logical_port);
    statdev_info_set(index, TMW_SLOT, s);
    statdev_info_set(index, TMW_CLIENT, static_cast<WORD>(client));
    statdev_info_set(index, TMW_QUEUED, 1);
    TmPortCtrl[s].statdev_queue->push_back(index);
}

// The slot the device is bound to; TMPORT_SLOTS when it is not bound.
WORD bound_slot_locked(SDVIDX index) {
    WORD s = statdev_info_get(index, TMW_SLOT, nullptr);
    if (statdev_info_get(index, TMW_VALID, nullptr) == TMPORT_BOUND &&
        statdev_info_get(index, TMW_QUEUED, nullptr) == 1 && s < TMPORT_SLOTS)
        return s;
    return TMPORT_SLOTS;
}

// Takes the device out of its slot's list and out of the waiting devices.
void unbind_locked(SDVIDX index) {
    WORD s = bound_slot_locked(index);
    if (s < TMPORT_SLOTS) {
        std::vector<SDVIDX> &q = *TmPortCtrl[s].statdev_queue;
        q.erase(std::remove(q.begin(), q.end(), index), q.end());
        statdev_info_set(index, TMW_QUEUED, 0);
        statdev_info_set(index, TMW_VALID, 0xFFFF);
    }
    std::erase_if(*waiting_devices, [index](const WAITING_DEVICE &w) { return w.index == index; });
}

// A client has registered in slot s: every device of its number that waits is bound to it.
void bind_waiting_locked(WORD s) {
    DWORD client = TmPortCtrl[s].ClientID;
    std::erase_if(*waiting_devices, [s, client](const WAITING_DEVICE &w) {
        if (w.client != client)
            return false;
        bind_locked(w.index, s, client, w.logical_port);
        return true;
    });
}

// The slot's client is gone: its devices wait for it to register again and the slot is free.
void slot_release_locked(WORD s) {
    TMPORTCTRL &t = TmPortCtrl[s];
    for (SDVIDX index : *t.statdev_queue) {
        WORD logical_port = statdev_info_get(index, TMW_LPORT, nullptr);
        statdev_info_set(index, TMW_QUEUED, 0);
        statdev_info_set(index, TMW_VALID, 0xFFFF);
        waiting_devices->push_back({index, t.ClientID, logical_port});
    }
    t.statdev_queue->clear();
    t.ClientID = 0;
}

void slot_clear(WORD s) {
    TMPORTCTRL &t = TmPortCtrl[s];
    t.running = FALSE;
    slot_release_locked(s);
    t.comled_handle = NULL_COMLED_HANDLE;
    t.socket = t.new_socket = NULL_SOCKET;
    t.TaskNo = NULL_TASK;
    t.first_length = 0;
    t.evaluate_all = FALSE;
}

// Closes the slot's connection if it is still handle; the registration stays.
void slot_close(WORD s, WORD handle) {
    EnterCriticalSection(&cs_TmPort);
    BOOL same = TmPortCtrl[s].socket == handle;
    if (same)
        TmPortCtrl[s].socket = NULL_SOCKET;
    LeaveCriticalSection(&cs_TmPort);
    if (same)
        close_connection(handle);
}

void send_bytes(WORD handle, const char *bytes, WORD length) {
    TmPortSendMessage(handle, reinterpret_cast<const BYTE *>(bytes), length, 1000);
}

// ---- Evaluation and reports ----

// The device's report with ETX into report; its length, 0 when there is none.
WORD device_report(SDVIDX index, char *report) {
    WORD n = build_status_device_report(index, report, REPORT_SIZE - 1, FALSE);
    if (n == 0)
        return 0;
    report[n] = static_cast<char>(ETX);
    return static_cast<WORD>(n + 1);
}

// Evaluates one device for the slot and, when its result changed (or always, for a query),
// sends its report. Only a device still bound to the slot is evaluated; one the framework
// deletes meanwhile evaluates to nothing (its record is gone) and is not reported.
void evaluate_device(WORD s, SDVIDX index, BOOL report_anyway) {
    EnterCriticalSection(&cs_TmPort);
    TMPORTCTRL &t = TmPortCtrl[s];
    WORD handle = t.socket;
    BOOL bound = std::find(t.statdev_queue->begin(), t.statdev_queue->end(), index) !=
                 t.statdev_queue->end();
    LeaveCriticalSection(&cs_TmPort);
    if (!bound)
        return;
    // The device's cursor (its record field, not one of the driver's words): a device showing
    // a cursor is not reported.
    WORD cursor = 0xFFFF;
    statdev_get_info(index, SDINFO_CURSOR, &cursor);
    if (cursor != 0xFFFF)
        return;
    DWORD result = __tally_single(index, &zebtm_unit, __FILE__, __LINE__);
    if (!report_anyway && !(result & (0x01 | 0x02 | 0x04 | 0x10)))
        return;
    char report[REPORT_SIZE];
    WORD n = device_report(index, report);
    if (n)
        send_bytes(handle, report, n);
    else if (debug_on())
        dbg_printf("\nZebTm: SR message not sent ");
}

void evaluate_all(WORD s) {
    EnterCriticalSection(&cs_TmPort);
    std::vector<SDVIDX> devices = *TmPortCtrl[s].statdev_queue;
    LeaveCriticalSection(&cs_TmPort);
    for (SDVIDX index : devices)
        evaluate_device(s, index, FALSE);
}

// ---- Messages of a registered client ----

// "ZCXD"/"ZQXD": three characters (for "ZCXD" the input count in hexadecimal), router name,
// output name and the inputs, each ended by NUL, all within the message.
void router_output(WORD s, WORD handle, const BYTE *m, WORD length, BOOL set) {
    const char *text = reinterpret_cast<const char *>(m);
    WORD at = 7;
    auto field = [&](const char **out) {
        if (at >= length)
            return false;
        const void *nul = memchr(text + at, 0, length - at);
        if (!nul)
            return false;
        *out = text + at;
        at = static_cast<WORD>(static_cast<const char *>(nul) - text + 1);
        return true;
    };
    const char *router = nullptr, *output = nullptr;
    if (length < 7 || !field(&router) || !field(&output)) {
        report_error(ERR_WARNING, "TmPort: router output message incomplete");
        return;
    }
    if (set) {
        int count = 0;
        for (WORD i = 4; i < 7; i++) {
            int v = hex_value(m[i]);
            if (v < 0) {
                report_error(ERR_WARNING, "TmPort: router output message incomplete");
                return;
            }
            count = count * 16 + v;
        }
        const char *inputs = text + at;
        for (int i = 0; i < count; i++) {
            const char *name;
            if (!field(&name)) {
                report_error(ERR_WARNING, "TmPort: router output message names fewer inputs "
                                          "than its count");
                return;
            }
        }
        _router_update4(router, output, TRUE, TRUE, static_cast<WORD>(count), inputs, __FILE__,
                        __LINE__);
    }
    char reply[4 + ZRXD_SIZE] = {'Z', 'R', 'X', 'D'};
    WORD n = routput_remote_update2(router, output, reply + 4, ZRXD_SIZE);
    if (n == 0) {
        if (debug_on())
            dbg_printf("\nZEBTM: Incomplete ZRXD message generated, not sent");
        return;
    }
    send_bytes(handle, reply, static_cast<WORD>(n + 4));
    (void)s;
}

void status_query(WORD s, const BYTE *m, WORD length) {
    char key[64] = {};
    WORD n = static_cast<WORD>(length - 2);
    if (n == 0 || n >= sizeof key)
        return;
    memcpy(key, m + 2, n);
    SDVIDX index = NULL_SDVIDX;
    if (!statdev_zebtm_get_index(key, &index))
        return;
    evaluate_device(s, index, TRUE);
}

// A record of a registered client, run as its handler takes it.
void record(WORD handle, const BYTE *m, WORD length, WORD source) {
    cfg_door_scope door("TM port", TCPIPgetIPaddr(handle));
    cfg_record_run(reinterpret_cast<const char *>(m), length, source, 255);
}

void handle_message(WORD s, WORD handle, const BYTE *m, WORD length) {
    if (debug_on())
        TmPortPrintMessage(handle, "RX", m, length);
    WORD source = MSRC_ZEBTM_TEMP;
    if (starts(m, length, "ZMSG") && length >= 8) {
        BOOL hex = TRUE;
        WORD option = 0;
        for (WORD i = 4; i < 8; i++) {
            hex = hex && hex_value(m[i]) >= 0;
            option = static_cast<WORD>(option * 16 + std::max(hex_value(m[i]), 0));
        }
        if (hex && (option & 1))
            source = MSRC_ZEBTM_PERM;
        // The record that follows is handed on with its own length.
        m += 8;
        length = static_cast<WORD>(length - 8);
    }
    if (starts(m, length, "ZEXIT") || starts(m, length, "ZSRD") || starts(m, length, "ZPING0"))
        return;
    if (starts(m, length, "ZCMD:")) {
        if (starts(m, length, "ZCMD:TLY0"))
            tally_hold(TRUE);
        else if (starts(m, length, "ZCMD:TLY1"))
            tally_hold(FALSE);
        return;
    }
    if (starts(m, length, "ZPING")) {
        static const char pong[] = {'Z', 'P', 'I', 'N', 'G', static_cast<char>(ETX)};
        send_bytes(handle, pong, sizeof pong);
        return;
    }
    if (starts(m, length, "ZZREG0")) {
        EnterCriticalSection(&cs_TmPort);
        link_monitor_remove(s);
        slot_release_locked(s);
        LeaveCriticalSection(&cs_TmPort);
        if (debug_on())
            dbg_printf("\nTMPORT(%d): socket %d: closed by request ", s, handle);
        slot_close(s, handle);
        return;
    }
    if (starts(m, length, "ZCXD") || starts(m, length, "ZQXD")) {
        router_output(s, handle, m, length, m[1] == 'C');
        return;
    }
    if (starts(m, length, "SQ")) {
        status_query(s, m, length);
        return;
    }
    if (starts(m, length, "DO")) {
        // Its refusals name the door, as a record's do.
        cfg_door_scope door("TM port", TCPIPgetIPaddr(handle));
        routput_rx_process(reinterpret_cast<const char *>(m), length, TRUE);
        return;
    }
    // A control message of the port's own that it does not know is passed over; anything else
    // is a record, refused with a warning when it has no known code.
    if (length == 0 || m[0] == 'Z') {
        if (debug_on())
            dbg_printf("\nTMPORT(%d): unknown message of %d bytes ", s, length);
        return;
    }
    record(handle, m, length, source);
}

// A slot's message assembly: a message over 1000 bytes is reported and dropped up to its ETX.
CONLINK_ASSEMBLY<TMPORT_MESSAGE_SIZE> assembly[TMPORT_SLOTS];

void handle_block(WORD s, WORD handle, const BYTE *block, WORD size) {
    if (debug_on() && (debug_output_verbosity & 4))
        TmPortPrintMessage(handle, "RB", block, size);
    assembly[s].feed(block, size, [s, handle](const BYTE *m, WORD length) {
        handle_message(s, handle, m, length);
        EnterCriticalSection(&cs_TmPort);
        if (TmPortCtrl[s].comled_handle != NULL_COMLED_HANDLE)
            comled_update(TmPortCtrl[s].comled_handle, LINK_TIMEOUT);
        LeaveCriticalSection(&cs_TmPort);
    });
}

// ---- Slot task ----

DWORD TmPortReceiveTask(USER_PTR user) {
    WORD s = static_cast<WORD>(user);
    TMPORTCTRL &t = TmPortCtrl[s];
    EnterCriticalSection(&cs_TmPort);
    TASKHDL task = t.TaskNo;
    LeaveCriticalSection(&cs_TmPort);
    comm_change_register3(RM_ZEBTM, 0, TmPortStatdevChangeFnc);
    t.running = TRUE;
    WORD handle = NULL_SOCKET;
    DWORD last_rx = read_timer_tick();
    BYTE block[TMPORT_MESSAGE_SIZE];
    while (t.running) {
        EnterCriticalSection(&cs_TmPort);
        WORD fresh = t.new_socket;
        WORD old = NULL_SOCKET;
        WORD first_length = 0;
        if (fresh != NULL_SOCKET) {
            old = t.socket != fresh ? t.socket : NULL_SOCKET;
            t.socket = fresh;
            t.new_socket = NULL_SOCKET;
            first_length = t.first_length;
            memcpy(block, t.first_data, first_length);
            t.first_length = 0;
        }
        handle = t.socket;
        LeaveCriticalSection(&cs_TmPort);
        if (fresh != NULL_SOCKET) {
            if (debug_on())
                dbg_printf("\nTMPORT(%d): New socket found ", s);
            close_connection(old);
            assembly[s].length = 0;
            assembly[s].discarding = FALSE;
            last_rx = read_timer_tick();
            if (first_length)
                handle_block(s, fresh, block, first_length);
            continue;
        }
        if (handle == NULL_SOCKET) {
            WaitForSingleObject(slot_wake[s], 1000);
            exec_task_return(task);
            continue;
        }
        COMERR waited = TCPReceiveWaitMultiple(&handle, 1, nullptr, 0, READ_SLICE);
        WORD size = sizeof block;
        COMERR r = TCPIPReceiveBuffer(handle, block, &size, waited == COMERR_OK ? READ_SLICE : 0);
        if (r == COMERR_OK && size > 0) {
            last_rx = read_timer_tick();
            handle_block(s, handle, block, size);
        } else if (r == COMERR_CONNCLOSED) {
            slot_close(s, handle);
        }
        if (t.evaluate_all.exchange(FALSE))
            evaluate_all(s);
        if (read_timer_tick() - last_rx >= TMPORT_RX_TIMEOUT_MS) {
            if (debug_on())
                dbg_printf("\nTMPORT(%d): receive timeout, socket closed ", s);
            slot_close(s, handle);
        }
        exec_task_return(task);
    }
    EnterCriticalSection(&cs_TmPort);
    link_monitor_remove(s);
    WORD last = t.socket;
    t.socket = NULL_SOCKET;
    t.TaskNo = NULL_TASK;
    LeaveCriticalSection(&cs_TmPort);
    close_connection(last);
    exec_task_terminate(task);
}

// Starts the slot's task when it has none; FALSE (warned) when it cannot be started.
BOOL slot_task_start(WORD s) {
    EnterCriticalSection(&cs_TmPort);
    if (TmPortCtrl[s].TaskNo != NULL_TASK) {
        LeaveCriticalSection(&cs_TmPort);
        return TRUE;
    }
    TASKHDL t = exec_task_assign();
    TmPortCtrl[s].TaskNo = t;
    LeaveCriticalSection(&cs_TmPort);
    DWORD stack = 32768 + static_cast<DWORD>(expression_handler_stack) * expression_complexity;
    if (t != NULL_TASK && _exec_task_create_ex(t, TmPortReceiveTask, stack, 1, 0, 0, s, s, TRUE,
                                               __FILE__, __LINE__) == 0)
        return TRUE;
    if (t != NULL_TASK)
        exec_task_unassign(t);
    EnterCriticalSection(&cs_TmPort);
    TmPortCtrl[s].TaskNo = NULL_TASK;
    LeaveCriticalSection(&cs_TmPort);
    report_error(ERR_WARNING, "TmPort: slot task not started, connection closed");
    return FALSE;
}

// ---- Registration ----

struct PENDING {
    BOOL used;
    WORD handle;
    DWORD accepted; // the count of connections taken before it: their order
    DWORD since;
    WORD length;
    BYTE message[TMPORT_MESSAGE_SIZE];
};
PENDING pending[TMPORT_SLOTS];
DWORD pending_accepted; // connections taken so far; cs_pending guards it
int registration_wake = -1;
WORD registration_task = NULL_TASK;

void pending_drop(PENDING &p, const char *why) {
    if (why && debug_on())
        dbg_printf("%s", why);
    close_connection(p.handle);
    p.used = FALSE;
}

// The client number after "ZZREG1"/"ZZREG0": 1 to 9 digits; 0 when the text is anything else.
DWORD client_number(const BYTE *m, WORD length) {
    WORD digits = static_cast<WORD>(length - 6);
    if (length <= 6 || digits > TMPORT_CLIENT_DIGITS)
        return 0;
    DWORD n = 0;
    for (WORD i = 6; i < length; i++) {
        if (m[i] < '0' || m[i] > '9')
            return 0;
        n = n * 10 + static_cast<DWORD>(m[i] - '0');
    }
    return n;
}

// Handles a registration message; TRUE when the connection went to a slot.
BOOL registration_message(PENDING &p, const BYTE *m, WORD length, const BYTE *rest,
                          WORD rest_length) {
    if (debug_on())
        TmPortPrintMessage(p.handle, "RX", m, length);
    BOOL reg = starts(m, length, "ZZREG1");
    if (!reg && !starts(m, length, "ZZREG0")) {
        if (debug_on())
            dbg_printf("\nTMPORT(?): Message other than ZZREG received, socket closed ");
        return FALSE;
    }
    DWORD id = client_number(m, length);
    if (id == 0) {
        report_error(ERR_WARNING, "TmPort: bad client number, connection closed");
        return FALSE;
    }
    EnterCriticalSection(&cs_TmPort);
    WORD s = client_slot_locked(id);
    if (!reg) {
        if (s < TMPORT_SLOTS) {
            link_monitor_remove(s);
            slot_release_locked(s);
            if (debug_on())
                dbg_printf("\nTMPORT(%d): closed by request ", s);
        }
        LeaveCriticalSection(&cs_TmPort);
        return FALSE;
    }
    if (s == TMPORT_SLOTS) {
        s = 0;
        while (s < TMPORT_SLOTS && TmPortCtrl[s].ClientID != 0)
            s++;
        if (s == TMPORT_SLOTS) {
            LeaveCriticalSection(&cs_TmPort);
            dbg_printf("\nTmPort: Out of sockets ");
            return FALSE;
        }
        TmPortCtrl[s].ClientID = id;
    }
    bind_waiting_locked(s);
    TMPORTCTRL &t = TmPortCtrl[s];
    link_monitor(s);
    WORD superseded = t.new_socket != p.handle ? t.new_socket : NULL_SOCKET;
    t.new_socket = p.handle;
    t.first_length = std::min<WORD>(rest_length, TMPORT_MESSAGE_SIZE);
    memcpy(t.first_data, rest, t.first_length);
    LeaveCriticalSection(&cs_TmPort);
    close_connection(superseded);
    SetEvent(slot_wake[s]);
    // A connection of none (a test's input) has nothing for a task to serve.
    if (p.handle != NULL_SOCKET && !slot_task_start(s)) {
        EnterCriticalSection(&cs_TmPort);
        if (t.new_socket == p.handle)
            t.new_socket = NULL_SOCKET;
        LeaveCriticalSection(&cs_TmPort);
        return FALSE;
    }
    return TRUE;
}

// Handles bytes a waiting connection delivered; FALSE when it is finished with (handed or
// closed).
BOOL registration_feed(PENDING &p, const BYTE *block, WORD size) {
    if (debug_on() && (debug_output_verbosity & 4))
        TmPortPrintMessage(p.handle, "RB", block, size);
    for (WORD i = 0; i < size; i++) {
        if (block[i] != ETX) {
            if (p.length >= TMPORT_MESSAGE_SIZE) {
                pending_drop(p, "\nTMPORT(?): Message other than ZZREG received, socket closed ");
                return FALSE;
            }
            p.message[p.length++] = block[i];
            continue;
        }
        // The bytes behind the registration belong to the slot's task.
        if (registration_message(p, p.message, p.length, block + i + 1,
                                 static_cast<WORD>(size - i - 1))) {
            p.used = FALSE;
        } else {
            pending_drop(p, nullptr);
        }
        return FALSE;
    }
    return TRUE;
}

BOOL registration_read(PENDING &p) {
    BYTE block[TMPORT_MESSAGE_SIZE];
    WORD size = sizeof block;
    if (TCPIPReadBuffer(p.handle, block, &size, 0) != COMERR_OK) {
        pending_drop(p, "\nTMPORT(?): No ZZREG received, socket closed ");
        return FALSE;
    }
    return registration_feed(p, block, size);
}

DWORD registration_task_body(USER_PTR) {
    for (;;) {
        conlink_registration_round(
            pending, &cs_pending, registration_wake,
            [](PENDING &p, BOOL readable, DWORD now) {
                if (readable)
                    registration_read(p);
                if (p.used && now - p.since >= TMPORT_REG_TIMEOUT_MS)
                    pending_drop(p, "\nTMPORT(?): No ZZREG received, socket closed ");
            },
            __FILE__, __LINE__);
    }
    return 0;
}

void registration_task_start() {
    EnterCriticalSection(&cs_pending);
    if (registration_task == NULL_TASK) {
        TASKHDL t = exec_task_assign();
        if (t != NULL_TASK &&
            exec_task_create_ex(t, registration_task_body, 32768, 0, 0, 0, 0, 0) != 0) {
            exec_task_unassign(t);
            t = NULL_TASK;
        }
        registration_task = t;
    }
    LeaveCriticalSection(&cs_pending);
}

} // namespace

// ---- Public operations ----

void zebtm_init() {
    if (!made) {
        InitializeCriticalSection(&cs_TmPort, 0);
        InitializeCriticalSection(&cs_TmPortPrintf, 0);
        InitializeCriticalSection(&cs_pending, 0);
        for (HANDLE &h : slot_wake)
            h = CreateEvent(nullptr, FALSE, FALSE, nullptr);
        for (TMPORTCTRL &t : TmPortCtrl)
            t.statdev_queue = new std::vector<SDVIDX>;
        waiting_devices = new std::vector<WAITING_DEVICE>;
        registration_wake = eventfd(0, EFD_NONBLOCK);
        made = TRUE;
    }
    TmPortServerSocket = NULL_SOCKET;
    TmPortClear();
}

void TmPortInit() {
    zebtm_init();
    TmPortStart();
}

void TmPortClear() {
    EnterCriticalSection(&cs_TmPort);
    for (WORD s = 0; s < TMPORT_SLOTS; s++) {
        link_monitor_remove(s);
        slot_clear(s);
    }
    LeaveCriticalSection(&cs_TmPort);
}

void TmPortStart() {
    WORD handle = NULL_SOCKET;
    COMERR r = TCPIPInstall(0, "0.0.0.0:10013", TmPortCallback, 1000, SERVER_MODE, &handle);
    if (r != COMERR_OK) {
        if (debug_on())
            dbg_printf("Server setup error %d", static_cast<int>(r));
        return;
    }
    TmPortServerSocket = handle;
}

void TmPortStop() {
    if (!made)
        return;
    EnterCriticalSection(&cs_TmPort);
    for (int s = TMPORT_SLOTS - 1; s >= 0; s--) {
        TmPortCtrl[s].running = FALSE;
        link_monitor_remove(static_cast<WORD>(s));
    }
    WORD server = TmPortServerSocket;
    TmPortServerSocket = NULL_SOCKET;
    LeaveCriticalSection(&cs_TmPort);
    if (server != NULL_SOCKET)
        TCPIPUninstall2(server);
}

void TmPortCallback(WORD handle, WORD event) {
    if (event != SERVER_CONNECT_REQ || !made)
        return;
    if (!access_console_accept(10013, "TM port", handle)) {
        close_connection(handle);
        return;
    }
    registration_task_start();
    EnterCriticalSection(&cs_pending);
    WORD i = 0;
    while (i < TMPORT_SLOTS && pending[i].used)
        i++;
    if (i == TMPORT_SLOTS) {
        // Every place waits on a silent connection: the oldest makes room.
        i = 0;
        for (WORD k = 1; k < TMPORT_SLOTS; k++)
            if (pending[k].since - pending[i].since > 0x80000000u)
                i = k;
        pending_drop(pending[i], "\nTMPORT(?): No ZZREG received, socket closed ");
    }
    pending[i] = {TRUE, handle, pending_accepted++, read_timer_tick(), 0, {}};
    LeaveCriticalSection(&cs_pending);
    uint64_t one = 1;
    if (write(registration_wake, &one, sizeof one) < 0)
        report_error(ERR_WARNING, "TmPort: registration task not woken");
}

COMERR TmPortSendMessage(WORD handle, const BYTE *message, WORD length, WORD timeout) {
    if (handle == NULL_SOCKET)
        return COMERR_OK;
    if (debug_on())
        TmPortPrintMessage(handle, "TX", message, length);
    return conlink_send_all(handle, message, length, timeout);
}

BOOL ZebTmPortStatdevSetup(LPORT logical_port, DWORD, DWORD, WORD, WORD, const char *, WORD,
                           DEVIDX statdev_index, BOOL) {
    SDVIDX index = statdev_index;
    DWORD client = statdev_ipaddress_by_index(index) & 0xFFFF;
    if (debug_on())
        dbg_printf("\nTMPortStatdevSetup: devidx=%lu clID=%lu ", static_cast<unsigned long>(index),
                   static_cast<unsigned long>(client));
    if (!made)
        return TRUE;
    // A device set up before its client registers (every stored one at a start) waits for it.
    EnterCriticalSection(&cs_TmPort);
    WORD s = client_slot_locked(client);
    if (s == TMPORT_SLOTS || bound_slot_locked(index) != s) {
        unbind_locked(index);
        if (s < TMPORT_SLOTS)
            bind_locked(index, s, client, logical_port);
        else
            waiting_devices->push_back({index, client, logical_port});
    }
    LeaveCriticalSection(&cs_TmPort);
    return TRUE;
}

BOOL TmPortStatdevRemove(LPORT, DEVIDX statdev_index, BOOL) {
    SDVIDX index = statdev_index;
    if (debug_on())
        dbg_printf("\nTmPortStatdevRemove: sdvidx=%lx ", static_cast<unsigned long>(index));
    if (!made)
        return TRUE;
    // At once and under the slot lock: the framework frees the record after this returns, and
    // neither a slot's list nor the waiting devices may keep it, live or not.
    EnterCriticalSection(&cs_TmPort);
    unbind_locked(index);
    LeaveCriticalSection(&cs_TmPort);
    return TRUE;
}

// Runs in the tally task under the change registry's lock: it only flags the slots (a slot
// without a connection evaluates when its client is back) and takes no lock of its own.
void TmPortStatdevChangeFnc(LPORT, UNIT_TYPE, MEMIDX) {
    if (!made)
        return;
    for (WORD s = 0; s < TMPORT_SLOTS; s++) {
        TmPortCtrl[s].evaluate_all = TRUE;
        SetEvent(slot_wake[s]);
    }
}

void zebtm_change_post(SDVIDX) {}

// A TM device's port is its client's: the client number its address field holds names it,
// so every device of one client shows under one port.
BOOL TmPortStatdevPortName(SDVIDX statdev_index, char *socket_name, WORD socket_size,
                           char *port_name, WORD port_size, const char *) {
    unsigned long client = statdev_ipaddress_by_index(statdev_index) & 0xFFFF;
    if (socket_name && socket_size)
        MySnprintf(socket_name, socket_size, "ZEBTM:%lu", client);
    if (port_name && port_size)
        MySnprintf(port_name, port_size, "ZEBTM~%lu", client);
    return TRUE;
}

void zebtm_bind() {
    COMM_HANDLERS h;
    h.setup = ZebTmPortStatdevSetup;
    h.portname = TmPortStatdevPortName;
    h.update = ZebTmPortStatdevSetup;
    h.remove = TmPortStatdevRemove;
    h.change = TmPortStatdevChangeFnc;
    comm_model_driver_register(RM_ZEBTM, h);
}

WORD TmPortClientSlot(DWORD client) {
    if (!made || client == 0)
        return TMPORT_SLOTS;
    EnterCriticalSection(&cs_TmPort);
    WORD s = client_slot_locked(client);
    LeaveCriticalSection(&cs_TmPort);
    return s;
}

WORD TmPortBoundCount(WORD slot) {
    if (!made || slot >= TMPORT_SLOTS)
        return 0;
    EnterCriticalSection(&cs_TmPort);
    WORD n = static_cast<WORD>(TmPortCtrl[slot].statdev_queue->size());
    LeaveCriticalSection(&cs_TmPort);
    return n;
}

BOOL TmPortSlotLive(WORD slot) {
    if (!made || slot >= TMPORT_SLOTS)
        return FALSE;
    EnterCriticalSection(&cs_TmPort);
    BOOL live = TmPortCtrl[slot].socket != NULL_SOCKET;
    LeaveCriticalSection(&cs_TmPort);
    return live;
}

void TmPortPrintMessage(WORD handle, const char *direction, const BYTE *message, WORD length) {
    if (!made || !debug_on())
        return;
    EnterCriticalSection(&cs_TmPortPrintf);
    dbg_printf("\n%s(%02d,%02d): ", direction, handle, length);
    for (WORD i = 0; i < length; i++) {
        BYTE c = message[i];
        if ((c >= 0x20 && c < 0x7F) || c == ETX)
            dbg_printf("%c", c);
        else
            dbg_printf("<%02x>", c);
    }
    LeaveCriticalSection(&cs_TmPortPrintf);
}

void dump_tmport() {
    if (!made)
        return;
    EnterCriticalSection(&cs_TmPort);
    for (WORD s = 0; s < TMPORT_SLOTS; s++) {
        const TMPORTCTRL &t = TmPortCtrl[s];
        dbg_printf("\nTMPORT(%02d): skt=%05d,%05d tsk=%05d run=%d ID=%02lu led=%d", s, t.socket,
                   t.new_socket, t.TaskNo, static_cast<int>(t.running.load()),
                   static_cast<unsigned long>(t.ClientID), t.comled_handle);
    }
    LeaveCriticalSection(&cs_TmPort);
}

void TmPortReceiveBlock(WORD slot, const BYTE *block, WORD size, BOOL fresh) {
    if (!made || slot >= TMPORT_SLOTS)
        return;
    if (fresh) {
        assembly[slot].length = 0;
        assembly[slot].discarding = FALSE;
    }
    EnterCriticalSection(&cs_TmPort);
    WORD handle = TmPortCtrl[slot].socket;
    LeaveCriticalSection(&cs_TmPort);
    handle_block(slot, handle, block, size);
}

BOOL TmPortRegistrationReceive(const BYTE *block, WORD size, BOOL fresh) {
    if (!made)
        return FALSE;
    EnterCriticalSection(&cs_pending);
    static PENDING test_pending;
    if (fresh)
        test_pending = {TRUE, NULL_SOCKET, 0, read_timer_tick(), 0, {}};
    BOOL waiting = test_pending.used && registration_feed(test_pending, block, size);
    LeaveCriticalSection(&cs_pending);
    return waiting;
}
