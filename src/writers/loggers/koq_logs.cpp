// The tally log server (row 146, type 52) and the loggers' line options: up to four listening
// ports, one per port name, each greeting its clients (in places kept by address) and writing
// every line of its devices to all of them without waiting on any; the parser of
// "_SYSVAR_KOQLOGS_PARAMETER", which sets the option word of every logger line; and the
// registration of the logger rows and types.
#include <cctype>
#include <cstring>
#include <strings.h>

#include "cfg/cfgstore.h"
#include "comm/commvar.h"
#include "comm/ip/srvplaces.h"
#include "comm/ip/tcpip.h"
#include "comm/ports.h"
#include "exec/message.h"
#include "exec/report.h"
#include "exec/tick.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "memory/object.h"
#include "net/access.h"
#include "net/changeover/xover.h"
#include "statdev/dispatch.h"
#include "statdev/info.h"
#include "statdev/names.h"
#include "statdev/portreg.h"
#include "statdev/record.h"
#include "statdev/sdvqueue.h"
#include "tally/sdvtally.h"
#include "tally/tally.h"
#include "tally/task.h"
#include "util/freelist.h"
#include "util/snprintf.h"
#include "var/sysvar.h"
#include "writers/evalreq.h"
#include "writers/loggers/koq_log.h"
#include "writers/loggers/koqlog_eval.h"
#include "writers/serwalk.h"
#include "writers/xoverhold.h"

KOQLOGS_PORT koq_logger_s_ctrl[MAX_KOQ_LOGSRV];

namespace {

constexpr int DEBUG_KOQ_LOGGER = 19;
constexpr size_t KEYWORD_MAX = 99;

struct Keyword {
    const char *name;
    DWORD clear; // bits taken off first
    DWORD set;   // then bits put on
    const char *debug;
};

// The line-end keywords add to what is set; "clear" and "default" replace the whole word.
constexpr Keyword keywords[] = {
    {"clear", 0xFFFFFFFF, 0, nullptr},
    {"default", 0xFFFFFFFF, KOQLOG_TIMESTAMP | KOQLOG_CR | KOQLOG_LF, nullptr},
    {"interval_mark", 0, KOQLOG_INTERVAL_MARK, nullptr},
    {"interval_mark=on", 0, KOQLOG_INTERVAL_MARK, nullptr},
    {"interval_mark=off", KOQLOG_INTERVAL_MARK, 0, nullptr},
    {"timestamp", 0, KOQLOG_TIMESTAMP, "\nkoq_logs: timestamp is on"},
    {"timestamp=on", 0, KOQLOG_TIMESTAMP, "\nkoq_logs: timestamp is on"},
    {"timestamp=off", KOQLOG_TIMESTAMP, 0, "\nkoq_logs: timestamp is off"},
    {"newline=cr", 0, KOQLOG_CR, "\nkoq_logs: newline=cr"},
    {"newline=lf", 0, KOQLOG_LF, "\nkoq_logs: newline=lf"},
    {"newline=crlf", 0, KOQLOG_CR | KOQLOG_LF, "\nkoq_logs: newline=crlf"},
    {"newline=lfcr", 0, KOQLOG_LF | KOQLOG_TRAILING_CR, "\nkoq_logs: newline=lfcr"},
    {"newline=off", KOQLOG_CR | KOQLOG_LF | KOQLOG_TRAILING_CR, 0, "\nkoq_logs: newline=none"},
    {"newline=none", KOQLOG_CR | KOQLOG_LF | KOQLOG_TRAILING_CR, 0, "\nkoq_logs: newline=none"},
    {"separator=tab", 0, KOQLOG_TAB, nullptr},
    {"separator=space", KOQLOG_TAB, 0, nullptr},
};

// The framework's per-type entries of the TCP logger.
BOOL logger_evaluation_request(UNIT_TYPE unit_type, SDTYPE type, PPORT pport, WORD,
                               SDVIDX statdev_index, const char *, int) {
    return koq_logger::evaluation_request(unit_type, type, static_cast<WORD>(pport), statdev_index);
}

void logger_change_post(SDVIDX statdev_index, WORD, const char *, int) {
    koq_logger::change_post(statdev_index);
}

BOOL wsc_evaluation_request(UNIT_TYPE unit_type, SDTYPE type, PPORT pport, WORD,
                            SDVIDX statdev_index, const char *, int) {
    return koq_logger_wsc::evaluation_request(unit_type, type, static_cast<WORD>(pport),
                                              statdev_index);
}

void wsc_change_post(SDVIDX statdev_index, WORD, const char *, int) {
    koq_logger_wsc::change_post(statdev_index);
}

BOOL server_evaluation_request(UNIT_TYPE unit_type, SDTYPE type, PPORT pport, WORD,
                               SDVIDX statdev_index, const char *, int) {
    return koq_logger_s_evaluation_request(unit_type, type, static_cast<WORD>(pport),
                                           statdev_index);
}

void server_change_post(SDVIDX statdev_index, WORD, const char *, int) {
    koq_logger_s_change_post(statdev_index);
}

// ---- The log server ----

constexpr int DEBUG_SIMULATE_NETWORK = 47;
constexpr WORD NULL_HANDLE = 0xFFFF;
const char SERVER_GREETING[] = "Quorvel Tally logger V1.0 online\r\n";

RW_SEMAPHORE koq_loggers_rws; // setup and remove
CRITICAL_SECTION cs_portfree; // the free stack and the port names
WORD koq_logger_sportfreelist[MAX_KOQ_LOGSRV];
WORD koq_logger_sporttop;
WORD obt_port_name = 0xFFFF;
std::atomic<DWORD> changed_koq_logger_s_port{0};
WORD intensity_seen; // the global intensity the ports were last posted for
// The removal entries all ports draw on; each port keeps its own ring of them.
CRITICAL_SECTION cs_removed_koq;
SERWALK_REMOVE_POOL koq_removed;
static_assert(MAX_KOQ_LOGGER_REMOVE == SERWALK_REMOVE_SLOTS &&
              KOQ_LOGGER_REMOVE_SIZE == SERWALK_REMOVE_SIZE);
constexpr int32_t LINK_START = 10000; // the link monitor at the task's start
constexpr int32_t LINK_LINE = 4000;   // during start-up and after a line that reached a client

SERWALK_REMOVE_RING removed_ring(KOQLOGS_PORT &p) {
    return {p.removed_koq, &p.removed_get, &p.removed_count};
}

BOOL server_debug() {
    return debug_flag[DEBUG_KOQ_LOGGER];
}

void post(MAILBOX *mailbox) {
    MAILBOX_DATA data = {};
    exec_mailbox_post(&data, mailbox);
}

WORD bound_port(SDVIDX device) {
    if (statdev_info_get(device, KOQ_LOGGER_INFO_VALID, nullptr) != KOQ_LOGSRV_SIGNATURE)
        return MAX_KOQ_LOGSRV;
    WORD port = statdev_info_get(device, KOQ_LOGGER_INFO_PORT, nullptr);
    return port < MAX_KOQ_LOGSRV ? port : MAX_KOQ_LOGSRV;
}

// Tells the front panel of the server port's listening socket and clients.
void srvport_event(WORD event, WORD port, SDVIDX device, DWORD address, WORD handle) {
    auto hook = tcpip_uip_data_event_hook; // read once: it may be taken away meanwhile
    if (!hook)
        return;
    const DWORD values[6] = {RM_KOQ_LOGSRV, device, address, 0, 0, handle};
    hook(0, event, __LINE__, koq_logger_s_ctrl[port].port_name, nullptr, 6, values);
}

// Takes a bound device off its port's device list and clears its binding, under the driver
// lock; returns the port it left (MAX_KOQ_LOGSRV when it was not bound).
WORD unbind(SDVIDX device) {
    WORD port = bound_port(device);
    if (port < MAX_KOQ_LOGSRV) {
        KOQLOGS_PORT &p = koq_logger_s_ctrl[port];
        koq_logger_s_port_lockw(port);
        MEMIDX element = statdev_info_get(device, KOQ_LOGGER_INFO_QLOC, nullptr);
        if (element != 0xFFFF)
            unqueueSDV(p.sdv_queue_user[SDVQ_USER_DEVL], nullptr, element, &p.device_list);
        koq_logger_s_port_unlockw(port);
    }
    statdev_info_set(device, KOQ_LOGGER_INFO_VALID, 0);
    statdev_info_set(device, KOQ_LOGGER_INFO_QLOC, 0xFFFF);
    statdev_info_set(device, KOQ_LOGGER_INFO_PORT, MAX_KOQ_LOGSRV);
    return port;
}

void close_handle(WORD &handle) {
    if (handle != NULL_HANDLE && !debug_flag[DEBUG_SIMULATE_NETWORK])
        _TCPIPUninstall2(handle, __FILE__, __LINE__);
    handle = NULL_HANDLE;
}

// A line to one client, never waiting: a client whose socket does not take it whole at once
// is dropped by the caller, so that one logging host that stopped reading holds back no other.
COMERR send_one(WORD handle, const char *text, WORD length) {
    if (debug_flag[DEBUG_SIMULATE_NETWORK])
        return COMERR_OK;
    COMERR result = server_send_whole(handle, reinterpret_cast<const BYTE *>(text), length);
    if (result != COMERR_OK && server_debug())
        dbg_printf("\nKOQ_LOGGER(%d): ipa=0x%08lx TxErr=0x%02x ", handle,
                   static_cast<unsigned long>(TCPIPgetIPaddr(handle)),
                   static_cast<unsigned>(result));
    return result;
}

// Opens the listening socket (the task, or a unit that became active again).
BOOL server_open(WORD port) {
    KOQLOGS_PORT &p = koq_logger_s_ctrl[port];
    koq_logger_s_port_lockw(port);
    BOOL open = p.server_handle != NULL_HANDLE;
    if (!open) {
        WORD ip_port = p.ip_port == 0 || p.ip_port == 0xFFFF ? KOQ_LOGGER_TCPIP_PORT : p.ip_port;
        EnterCriticalSection(&p.cs_new_client);
        p.accepting = TRUE;
        LeaveCriticalSection(&p.cs_new_client);
        if (debug_flag[DEBUG_SIMULATE_NETWORK]) {
            p.server_handle = 2;
            open = TRUE;
        } else {
            char address[32];
            MySnprintf(address, sizeof address, "0.0.0.0:%d", ip_port);
            WORD handle = NULL_HANDLE;
            open = _TCPIPInstall(0, address, koq_logger_s_PortCallback, 0, SERVER_MODE, &handle, 0,
                                 TRUE, __FILE__, __LINE__) == COMERR_OK;
            p.server_handle = open ? handle : NULL_HANDLE;
            if (server_debug())
                dbg_printf("\nkoq_logger_s: Server[%d] Installed. socket=%d ipport=%d", port,
                           p.server_handle, ip_port);
        }
        if (!open) {
            report_error(ERR_WARNING, "KOQ_LOGSRV: listening socket not opened");
        } else {
            if (p.comled_handle != NULL_COMLED_HANDLE)
                report_error(ERR_SOFTWARE, "KOQ_LOGSRV: link monitor already registered");
            else
                p.comled_handle = comled_register6(
                    RM_KOQ_LOGSRV, 0, KOQ_LOGSRV_LINK_TIMEOUT, 0, 0,
                    static_cast<DWORD>(p.sdvalloc_port) & ~DWORD{0xFFF}, p.port_name);
            srvport_event(UIPDEVT_NEW_SRVPORT, port, 0, 0xFFFFFFFF, p.server_handle);
        }
    }
    koq_logger_s_port_unlockw(port);
    return open;
}

// Closes the listening socket, the clients and the connections not yet greeted; the front
// panel hears of each with the device given.
void server_close(WORD port, SDVIDX device) {
    KOQLOGS_PORT &p = koq_logger_s_ctrl[port];
    koq_logger_s_port_lockw(port);
    EnterCriticalSection(&p.cs_new_client);
    p.accepting = FALSE;
    for (WORD n = 0; n < p.new_clients_no; n++)
        close_handle(p.new_clients[n]);
    p.new_clients_no = 0;
    LeaveCriticalSection(&p.cs_new_client);
    for (WORD n = 0; n < p.clients_no; n++) {
        srvport_event(UIPDEVT_DEL_SRVPORT, port, device, TCPIPgetIPaddr(p.clients[n]),
                      p.clients[n]);
        close_handle(p.clients[n]);
    }
    p.clients_no = 0;
    if (server_debug())
        dbg_printf("\nkoq_logger_s: Server[%d] uninstalled. socket=%d", port, p.server_handle);
    if (p.server_handle != NULL_HANDLE)
        srvport_event(UIPDEVT_DEL_SRVPORT, port, device, 0xFFFFFFFF, p.server_handle);
    close_handle(p.server_handle);
    if (p.comled_handle != NULL_COMLED_HANDLE)
        comled_unregister(p.comled_handle);
    p.comled_handle = NULL_COMLED_HANDLE;
    koq_logger_s_port_unlockw(port);
}

void queue_drop(WORD user, QUEUE_START &queue) {
    while (user != 0xFFFF && queue.start != 0xFFFF && queueSDV_take_first(user, nullptr, &queue)) {
    }
}

// The last device has gone: the port's server, clients, queues, users and name go with it.
void server_port_remove(WORD port) {
    KOQLOGS_PORT &p = koq_logger_s_ctrl[port];
    server_close(port, p.sdvalloc_port);
    koq_logger_s_port_lockw(port);
    EnterCriticalSection(&cs_removed_koq);
    serwalk_remove_drop(&koq_removed, removed_ring(p));
    LeaveCriticalSection(&cs_removed_koq);
    EnterCriticalSection(&p.cs_changed_koq);
    queue_drop(p.sdv_queue_user[SDVQ_USER_CHGD_KOQ], p.changed_koq);
    changed_koq_logger_s_port.fetch_and(~(DWORD{1} << port));
    LeaveCriticalSection(&p.cs_changed_koq);
    EnterCriticalSection(&p.cs_evaluate);
    queue_drop(p.sdv_queue_user[SDVQ_USER_EVAL_KOQ], p.evaluation_list);
    LeaveCriticalSection(&p.cs_evaluate);
    comm_change_unregister2(RM_KOQ_LOGSRV, port, koq_logger_s_change_fnc);
    for (WORD &user : p.sdv_queue_user) {
        if (user != 0xFFFF)
            queueSDV_user_free(user);
        user = 0xFFFF;
    }
    EnterCriticalSection(&cs_portfree);
    if (p.port_objidx != 0xFFFF) {
        object_delete_by_index(obt_port_name, p.port_objidx);
        p.port_objidx = 0xFFFF;
        if (koq_logger_sporttop < MAX_KOQ_LOGSRV)
            koq_logger_sportfreelist[koq_logger_sporttop++] = port;
    }
    LeaveCriticalSection(&cs_portfree);
    koq_logger_s_port_unlockw(port);
}

// The line goes to every client; a client that cannot take it is dropped.
void clients_send(WORD port, SDVIDX device, const char *line, WORD length) {
    KOQLOGS_PORT &p = koq_logger_s_ctrl[port];
    BOOL delivered = FALSE;
    for (WORD n = 0; n < p.clients_no;) {
        if (send_one(p.clients[n], line, length) == COMERR_OK) {
            delivered = TRUE;
            n++;
            continue;
        }
        if (server_debug())
            dbg_printf("\nkoq_logger_s_task[%d]: Removing socket:%d", port, p.clients[n]);
        koq_logger_s_port_lockw(port);
        srvport_event(UIPDEVT_DEL_SRVPORT, port, device, TCPIPgetIPaddr(p.clients[n]),
                      p.clients[n]);
        close_handle(p.clients[n]);
        p.clients[n] = p.clients[--p.clients_no];
        koq_logger_s_port_unlockw(port);
    }
    if (delivered)
        comled_update(p.comled_handle, LINK_LINE);
}

// Takes each queued device and its line under the locks and sends it outside them.
int server_output(WORD port) {
    KOQLOGS_PORT &p = koq_logger_s_ctrl[port];
    int written = 0;
    for (;;) {
        char line[KOQ_LOGGER_LINE_SIZE];
        WORD length = 0;
        SDVIDX device = 0;
        koq_logger_s_port_lockw(port);
        EnterCriticalSection(&p.cs_changed_koq);
        WORD user = p.sdv_queue_user[SDVQ_USER_CHGD_KOQ];
        BOOL taken = user != 0xFFFF && queueSDV_take_first(user, &device, &p.changed_koq);
        if (p.changed_koq.start == 0xFFFF)
            changed_koq_logger_s_port.fetch_and(~(DWORD{1} << port));
        LeaveCriticalSection(&p.cs_changed_koq);
        if (taken) {
            DWORD format = koq_logger_s_output_format.load(std::memory_order_acquire);
            BOOL mark = FALSE;
            if (format & KOQLOG_INTERVAL_MARK) {
                if (p.interval_timer == 0) {
                    mark = TRUE;
                    p.interval_timer = 100;
                } else {
                    p.interval_timer -= exec_elapsed_time(&p.interval_gtick);
                    p.interval_timer = p.interval_timer < 0 ? 0 : 100;
                }
                exec_elapsed_time(&p.interval_gtick);
            }
            // A display that reads a router not read since a takeover writes no line: the
            // router's answer posts it again.
            statdev_lockw rec(device);
            if (rec && !writer_send_held(device))
                length = koq_logger_line_build(format, mark, rec->device_info.timestamp,
                                               rec->text[1], line, sizeof line);
        }
        koq_logger_s_port_unlockw(port);
        if (!taken)
            break;
        if (length == 0)
            continue;
        clients_send(port, device, line, length);
        written++;
    }
    SDRwait_release();
    return written;
}

// A place for the client from address among the port's clients, under the port lock: TRUE
// when it has one (a client it pushed out is closed), FALSE when it was refused, reported and
// closed. A logging host only receives, so the places are kept by address.
BOOL place_take(WORD port, WORD &handle, DWORD address) {
    KOQLOGS_PORT &p = koq_logger_s_ctrl[port];
    SERVER_PLACE held[MAX_KOQ_LOGSRV_CLIENTS];
    for (WORD n = 0; n < p.clients_no; n++)
        held[n] = server_place_of(p.clients[n]);
    WORD at = server_place_choose(held, p.clients_no, MAX_KOQ_LOGSRV_CLIENTS,
                                  SERVER_PLACES_PER_ADDRESS, address);
    if (at == SERVER_PLACE_REFUSE) {
        access_refusal_report(ACCESS_ANY_PORT, "Tally log server", address,
                              "every client place is held");
        close_handle(handle);
        return FALSE;
    }
    if (at < p.clients_no) {
        if (held[at].address != address) {
            char text[120];
            server_place_pushed_text(text, sizeof text, "Tally log server", held[at].address);
            access_warning(ACCESS_ANY_PORT, held[at].address, text);
        }
        srvport_event(UIPDEVT_DEL_SRVPORT, port, p.sdvalloc_port, held[at].address, p.clients[at]);
        close_handle(p.clients[at]);
        p.clients[at] = p.clients[--p.clients_no];
    }
    return TRUE;
}

void clients_admit(WORD port) {
    KOQLOGS_PORT &p = koq_logger_s_ctrl[port];
    const WORD length = sizeof SERVER_GREETING; // its NUL too
    for (;;) {
        WORD handle = NULL_HANDLE;
        EnterCriticalSection(&p.cs_new_client);
        if (p.new_clients_no > 0) {
            handle = p.new_clients[0];
            memmove(p.new_clients, p.new_clients + 1, --p.new_clients_no * sizeof(WORD));
        }
        LeaveCriticalSection(&p.cs_new_client);
        if (handle == NULL_HANDLE)
            return;
        if (server_debug())
            dbg_printf("\nkoq_logger_s[%d]:ADDED Client IP= %X socket = %d ", port,
                       static_cast<unsigned>(TCPIPgetIPaddr(handle)), handle);
        DWORD address = TCPIPgetIPaddr(handle);
        koq_logger_s_port_lockw(port);
        BOOL placed = place_take(port, handle, address);
        koq_logger_s_port_unlockw(port);
        if (!placed)
            continue;
        if (send_one(handle, SERVER_GREETING, length) != COMERR_OK) {
            close_handle(handle);
            continue;
        }
        koq_logger_s_port_lockw(port);
        srvport_event(UIPDEVT_NEW_SRVPORT, port, p.sdvalloc_port, address, handle);
        server_place_admit(handle);
        p.clients[p.clients_no++] = handle;
        p.client_added = TRUE;
        koq_logger_s_port_unlockw(port);
    }
}

// Every device of the port again, so new clients get the current line of each.
void devices_post(WORD port) {
    KOQLOGS_PORT &p = koq_logger_s_ctrl[port];
    koq_logger_s_port_lockw(port);
    WORD user = p.sdv_queue_user[SDVQ_USER_DEVL];
    for (MEMIDX e = p.device_list.start; user != 0xFFFF && e != 0xFFFF;) {
        SDVIDX device = 0;
        MEMIDX next = queueSDV_forward(user, &device, e);
        koq_logger_s_change_post(device);
        if (next == e)
            break;
        e = next;
    }
    koq_logger_s_port_unlockw(port);
}

void evaluations_run(WORD port) {
    KOQLOGS_PORT &p = koq_logger_s_ctrl[port];
    EnterCriticalSection(&p.cs_evaluate);
    p.evaluation_request = FALSE;
    LeaveCriticalSection(&p.cs_evaluate);
    for (;;) {
        SDVIDX device = 0;
        if (!koqlog_evaluation_take(p, &device))
            return;
        if (bound_port(device) == port &&
            (__tally_single(device, nullptr, __FILE__, __LINE__) & 0xFFFF) != 0) {
            koq_logger_s_change_post(device);
            tally_sdr_update_request(device);
        }
    }
}

// Consumes one removal entry of the port; TRUE when there was one.
BOOL remove_execute(WORD port) {
    char address[KOQ_LOGGER_REMOVE_SIZE];
    koq_logger_s_port_lockw(port);
    EnterCriticalSection(&cs_removed_koq);
    BOOL taken = serwalk_remove_take(&koq_removed, removed_ring(koq_logger_s_ctrl[port]), address);
    LeaveCriticalSection(&cs_removed_koq);
    koq_logger_s_port_unlockw(port);
    return taken;
}

DWORD koq_logger_s_task(USER_PTR arg) {
    WORD port = static_cast<WORD>(arg);
    if (port >= MAX_KOQ_LOGSRV) {
        report_error(ERR_WARNING, "KOQ_LOGSRV: task for a port out of range refused");
        return 0;
    }
    KOQLOGS_PORT &p = koq_logger_s_ctrl[port];
    TASKHDL task = p.task_no;
    server_open(port);
    comled_update(p.comled_handle, LINK_START);
    // The configuration, not the unit's activation: a standby counts its start-up down as well,
    // so that a takeover costs no start-up; its state holds the server.
    cfg_setup_wait_ex(1);
    comm_wait(-1);
    koqlog_startup_wait(p, 500, task, [&p] { comled_update(p.comled_handle, LINK_LINE); });
    if (server_debug())
        dbg_printf("\nkoq_logger_s_ startup done, sending IDs... ");
    BOOL remembered = TRUE;
    p.client_timer = KOQ_LOGSRV_FIRST_REFRESH;
    exec_elapsed_time(&p.client_gtick);
    exec_elapsed_time(&p.interval_gtick);
    for (;;) {
        exec_task_return(task);
        tsl_wait(&p.rdy, 500);
        BOOL active = writer_port_active();
        if (active != remembered) {
            remembered = active;
            if (active) {
                server_open(port);
                // Every device is evaluated again before the first line, which then holds each
                // one that reads a router still silent after a takeover.
                koq_logger_s_port_lockw(port);
                koqlog_evaluation_all(p);
                koq_logger_s_port_unlockw(port);
                evalreq_raise(p);
            } else {
                server_close(port, 0xFFFF);
            }
        }
        if (active) {
            p.interval_timer -= exec_elapsed_time(&p.interval_gtick);
            if (p.interval_timer < 0)
                p.interval_timer = 0;
            evaluations_run(port);
            if (server_output(port) > 0 || remove_execute(port))
                continue;
            clients_admit(port);
            p.client_timer -= exec_elapsed_time(&p.client_gtick);
            if (p.client_timer <= 0) {
                p.client_timer = KOQ_LOGSRV_REFRESH;
                if (p.client_added) {
                    p.client_added = FALSE;
                    devices_post(port);
                }
            }
            if (queueSDV_waiting(&p.cs_changed_koq, p.changed_koq))
                post(&p.rdy);
        }
        statdev_port_prelock(TRUE);
        koq_logger_s_port_lockw(port);
        BOOL release = p.device_list.start == 0xFFFF;
        koq_logger_s_port_unlockw(port);
        if (release) {
            server_port_remove(port);
            p.task_no = NULL_TASK;
        }
        statdev_port_prelock(FALSE);
        if (release)
            exec_task_terminate(task);
    }
}

void server_start_task(WORD port) {
    KOQLOGS_PORT &p = koq_logger_s_ctrl[port];
    MAILBOX_DATA datum = {};
    exec_mailbox_post(&datum, &p.rdy);
    exec_mailbox_pend(&datum, &p.rdy, 20);
    exec_mailbox_post(&datum, &p.startup);
    exec_mailbox_pend(&datum, &p.startup, 20);
    comm_change_register2(RM_KOQ_LOGSRV, port, koq_logger_s_change_fnc);
    TASKHDL task = exec_task_assign();
    if (task == NULL_TASK)
        return;
    exec_message_setup(task, TRUE);
    p.task_no = task;
    if (_exec_task_create_ex(task, koq_logger_s_task, EXPRESSION_TASK_STACK, 1, 0, 0,
                             static_cast<USER_PTR>(port), 0, FALSE, __FILE__, __LINE__) != RET_OK) {
        p.task_no = NULL_TASK;
        exec_task_unassign(task);
    }
}

} // namespace

DWORD koqlogs_options_apply(DWORD format, const char *text) {
    if (!text)
        return format;
    const char *at = text;
    for (;;) {
        while (*at == ' ' || *at == '\t')
            at++;
        const char *end = strchr(at, ';');
        if (!end)
            return format; // a last keyword without its ";" changes nothing
        size_t length = static_cast<size_t>(end - at);
        if (length <= KEYWORD_MAX) {
            for (const Keyword &k : keywords) {
                if (strlen(k.name) == length && strncasecmp(k.name, at, length) == 0) {
                    format = (format & ~k.clear) | k.set;
                    if (k.debug && debug_flag[DEBUG_KOQ_LOGGER])
                        dbg_printf("%s", k.debug);
                    break;
                }
            }
        }
        at = end + 1;
    }
}

void koq_logger_s_variable_hdlr(int32_t type, const char *text) {
    if (type != SV_KOQLOGS_PARM || !text || !text[0])
        return;
    DWORD format = koq_logger_s_output_format.load(std::memory_order_acquire);
    koq_logger_s_output_format.store(koqlogs_options_apply(format, text),
                                     std::memory_order_release);
}

void koq_logger_s_port_lockw(WORD port) {
    rws_lockw(&koq_logger_s_ctrl[port].port_rws);
}

void koq_logger_s_port_unlockw(WORD port) {
    rws_unlockw(&koq_logger_s_ctrl[port].port_rws);
}

BOOL koq_logger_s_init() {
    static BOOL initialised = FALSE;
    if (initialised)
        return TRUE;
    rws_init(&koq_loggers_rws, "koq_loggers", RLL_RWS_KOQ_LOGGER);
    InitializeCriticalSection(&cs_portfree, 0);
    InitializeCriticalSection(&cs_removed_koq, 0);
    serwalk_remove_pool_reset(&koq_removed);
    free_list_reset(koq_logger_sportfreelist, koq_logger_sporttop);
    obt_port_name = object_type_create(4, sizeof(WORD), KOQLOG_NAME_SIZE, TRUE);
    intensity_seen = koq_global_intensity;
    for (WORD port = 0; port < MAX_KOQ_LOGSRV; port++) {
        KOQLOGS_PORT &p = koq_logger_s_ctrl[port];
        InitializeCriticalSection(&p.cs_changed_koq, 0);
        InitializeCriticalSection(&p.cs_startup, 0);
        InitializeCriticalSection(&p.cs_evaluate, 0);
        InitializeCriticalSection(&p.cs_new_client, 0);
        InitializeCriticalSection(&p.cs_direct_text, 0);
        p.direct_text = {};
        p.direct_text.device = DIRECT_TEXT_NO_DEVICE;
        char name[32];
        MySnprintf(name, sizeof name, "koq_logger_sport%d", port);
        rws_init(&p.port_rws, name, 0x25);
        exec_mailbox_setup(&p.rdy);
        exec_mailbox_setup(&p.startup);
        for (QUEUE_START *q : {&p.changed_koq, &p.evaluation_list, &p.device_list})
            q->start = q->end = 0xFFFF;
        p.task_no = NULL_TASK;
        p.server_handle = NULL_HANDLE;
        p.clients_no = p.new_clients_no = 0;
        p.accepting = FALSE;
        p.port_objidx = 0xFFFF;
        p.port_name[0] = '\0';
        p.sdvalloc_port = 0xFFFF;
        p.comled_handle = NULL_COMLED_HANDLE;
        p.removed_get = p.removed_count = 0;
        p.startup_time = KOQ_LOGGER_INITIAL_STARTUP_TIME;
        for (WORD &user : p.sdv_queue_user)
            user = 0xFFFF;
    }
    initialised = TRUE;
    return TRUE;
}

BOOL koq_logger_s_setup(LPORT, DWORD device_address1, DWORD, WORD, WORD, const char *,
                        WORD device_model, DEVIDX device, BOOL) {
    if (device_address1 == 0xFFFFFFFF) {
        report_error(ERR_WARNING, "Invalid IP address - setup ignored");
        return FALSE;
    }
    char socket_name[KOQLOG_NAME_SIZE + 1] = {};
    char port_name[KOQLOG_NAME_SIZE + 1] = {};
    statdev_name_extract(device, socket_name, KOQLOG_NAME_SIZE, port_name, KOQLOG_NAME_SIZE,
                         "KOQ_LOGGER~");
    if (!port_name[0])
        MySnprintf(port_name, sizeof port_name, "%s", "KOQ_LOGGER~");
    DWORD own_address = 0;
    WORD ip_port = 0;
    statdev_get_netinfo(device, &own_address, &ip_port);
    if (ip_port == 0)
        ip_port = comm_get_device_ipport(device_model, device);
    if (ip_port == 0)
        ip_port = KOQ_LOGGER_TCPIP_PORT;

    rws_lockw(&koq_loggers_rws);
    EnterCriticalSection(&cs_portfree);
    WORD port = MAX_KOQ_LOGSRV;
    WORD datum = 0xFFFF;
    BOOL created = FALSE;
    if (object_find2(obt_port_name, port_name, &datum) != 0xFFFF && datum < MAX_KOQ_LOGSRV) {
        port = datum;
    } else if (koq_logger_sporttop > 0) {
        WORD candidate = koq_logger_sportfreelist[koq_logger_sporttop - 1];
        OBJIDX object = object_create2(obt_port_name, port_name, &candidate);
        if (object != 0xFFFF) {
            koq_logger_sporttop--;
            port = candidate;
            koq_logger_s_ctrl[port].port_objidx = object;
            created = TRUE;
        }
    }
    LeaveCriticalSection(&cs_portfree);
    if (port >= MAX_KOQ_LOGSRV) {
        rws_unlockw(&koq_loggers_rws);
        report_error(ERR_WARNING, "Too many KOQ_LOGGER ports Installed ");
        return TRUE;
    }
    KOQLOGS_PORT &p = koq_logger_s_ctrl[port];
    unbind(device); // bound already: it leaves its place first, with no removal entry
    koq_logger_s_port_lockw(port);
    if (created) {
        MySnprintf(p.port_name, sizeof p.port_name, "%s", port_name);
        p.sdvalloc_port = device;
        for (WORD &user : p.sdv_queue_user)
            if (user == 0xFFFF)
                user = queueSDV_user_alloc();
        p.ip_port = ip_port;
        p.interval_timer = 0;
        p.client_added = FALSE;
    }
    queueSDV_after(p.sdv_queue_user[SDVQ_USER_DEVL], device, p.device_list.end, &p.device_list);
    statdev_info_set(device, KOQ_LOGGER_INFO_QLOC, p.device_list.end);
    statdev_info_set(device, KOQ_LOGGER_INFO_IPPORT, ip_port);
    statdev_info_set(device, KOQ_LOGGER_INFO_PORT, port);
    statdev_info_set(device, KOQ_LOGGER_INFO_VALID, KOQ_LOGSRV_SIGNATURE);
    EnterCriticalSection(&p.cs_startup);
    p.startup_time = KOQ_LOGGER_INITIAL_STARTUP_TIME;
    LeaveCriticalSection(&p.cs_startup);
    koq_logger_s_port_unlockw(port);
    if (p.task_no == NULL_TASK)
        server_start_task(port);
    rws_unlockw(&koq_loggers_rws);
    return TRUE;
}

BOOL koq_logger_s_remove(LPORT, DEVIDX device, BOOL) {
    rws_lockw(&koq_loggers_rws);
    WORD port = unbind(device);
    if (port < MAX_KOQ_LOGSRV) {
        // The port task takes the entry in a cycle without lines; the port closes once its
        // device list and its entries are gone.
        KOQLOGS_PORT &p = koq_logger_s_ctrl[port];
        char address[KOQ_LOGGER_REMOVE_SIZE] = "";
        if (statdev_get_address(address, sizeof address, device) > 0) {
            EnterCriticalSection(&cs_removed_koq);
            BOOL queued = serwalk_remove_put(&koq_removed, removed_ring(p), address);
            LeaveCriticalSection(&cs_removed_koq);
            if (!queued)
                report_error(ERR_WARNING, "Too many KOQs removed");
        }
        post(&p.rdy);
    }
    rws_unlockw(&koq_loggers_rws);
    return TRUE;
}

void koq_logger_s_change_fnc(LPORT, UNIT_TYPE, MEMIDX) {
    for (KOQLOGS_PORT &p : koq_logger_s_ctrl) {
        if (p.task_no == NULL_TASK)
            continue;
        evalreq_raise(p);
    }
}

void koq_logger_s_change_post(SDVIDX device) {
    WORD port = bound_port(device);
    if (port >= MAX_KOQ_LOGSRV)
        return;
    KOQLOGS_PORT &p = koq_logger_s_ctrl[port];
    statdev_set_timestamp(device);
    EnterCriticalSection(&p.cs_changed_koq);
    WORD user = p.sdv_queue_user[SDVQ_USER_CHGD_KOQ];
    if (user != 0xFFFF) {
        queueSDV_after(user, device, p.changed_koq.end, &p.changed_koq);
        changed_koq_logger_s_port.fetch_or(DWORD{1} << port);
    }
    LeaveCriticalSection(&p.cs_changed_koq);
    post(&p.rdy);
}

BOOL koq_logger_s_evaluation_request(UNIT_TYPE, SDTYPE, WORD, SDVIDX device) {
    WORD port = bound_port(device);
    if (port >= MAX_KOQ_LOGSRV)
        return TRUE;
    KOQLOGS_PORT &p = koq_logger_s_ctrl[port];
    if (p.task_no == NULL_TASK)
        return TRUE;
    EnterCriticalSection(&p.cs_evaluate);
    koqlog_evaluation_append(p, device);
    p.evaluation_request = TRUE;
    LeaveCriticalSection(&p.cs_evaluate);
    post(&p.rdy);
    return TRUE;
}

WORD koq_logger_s_get_port(SDVIDX device) {
    return bound_port(device);
}

void koq_logger_s_direct_text_setup(SDVIDX device, WORD port, const char *text) {
    if (port >= MAX_KOQ_LOGSRV || text == nullptr)
        return;
    if (strcmp(text, "***SSN1") == 0 || strcmp(text, "***SSN0") == 0) {
        statdev_flag_global_update(0x20, text[6] == '1');
        statdev_text_global_refresh_request();
        statdev_change_post(device, TRUE);
        return;
    }
    KOQLOGS_PORT &p = koq_logger_s_ctrl[port];
    EnterCriticalSection(&p.cs_direct_text);
    BOOL collected = direct_text_put(p.direct_text, device, text);
    LeaveCriticalSection(&p.cs_direct_text);
    statdev_change_post(device, TRUE);
    if (collected) {
        // A pause after each piece, so the port's task sends one before the next arrives.
        dbg_printf("\nkoq_logger_s_direct_text_setup(%d) wait ", port);
        exec_task_delay(0, 100);
    }
}

void koq_logger_s_new_device() {
    for (KOQLOGS_PORT &p : koq_logger_s_ctrl) {
        EnterCriticalSection(&p.cs_startup);
        if (p.startup_time > 0 && p.startup_time < 2000)
            p.startup_time = KOQ_LOGGER_STARTUP_INCREMENT;
        LeaveCriticalSection(&p.cs_startup);
    }
}

BOOL koq_logger_s_busy() {
    return changed_koq_logger_s_port.load() != 0;
}

void koq_logger_s_intensity_update() {
    WORD now = koq_global_intensity;
    if (now == intensity_seen)
        return;
    intensity_seen = now;
    koq_logger_s_global_port_change();
}

void koq_logger_s_global_port_change() {
    for (WORD port = 0; port < MAX_KOQ_LOGSRV; port++) {
        KOQLOGS_PORT &p = koq_logger_s_ctrl[port];
        SDVIDX device = NULL_SDVIDX;
        koq_logger_s_port_lockw(port);
        WORD user = p.sdv_queue_user[SDVQ_USER_DEVL];
        if (user != 0xFFFF && p.device_list.start != 0xFFFF)
            queueSDV_forward(user, &device, p.device_list.start);
        koq_logger_s_port_unlockw(port);
        if (device != NULL_SDVIDX)
            koq_logger_s_change_post(device);
    }
}

BOOL koq_logger_s_port_used(WORD port) {
    if (port >= MAX_KOQ_LOGSRV)
        return FALSE;
    KOQLOGS_PORT &p = koq_logger_s_ctrl[port];
    koq_logger_s_port_lockw(port);
    BOOL used = p.task_no != NULL_TASK && p.device_list.start != 0xFFFF;
    koq_logger_s_port_unlockw(port);
    return used;
}

void koq_logger_s_PortCallback(WORD handle, WORD event) {
    if (event != SERVER_CONNECT_REQ) {
        if (server_debug())
            dbg_printf("\nkoq_logger_s_PortCallback code %d ", event);
        return;
    }
    WORD host_port = TCPIPgetHostPort(handle);
    for (WORD port = 0; port < MAX_KOQ_LOGSRV; port++) {
        KOQLOGS_PORT &p = koq_logger_s_ctrl[port];
        EnterCriticalSection(&p.cs_new_client);
        BOOL match =
            p.accepting && p.ip_port == host_port && p.new_clients_no < MAX_KOQ_LOGSRV_CLIENTS;
        if (match)
            p.new_clients[p.new_clients_no++] = handle;
        LeaveCriticalSection(&p.cs_new_client);
        if (match) {
            post(&p.rdy);
            return;
        }
    }
    // No port takes it: closed rather than left open with nobody to read it.
    WORD h = handle;
    close_handle(h);
}

COMM_HANDLERS koq_logger_s_handlers() {
    return koqlog_handlers(koq_logger_s_init, koq_logger_s_setup, koq_logger_s_remove,
                           koq_logger_s_change_fnc);
}

void koq_log_bind() {
    comm_model_driver_register(RM_KOQ_LOGSRV, koq_logger_s_handlers());
    STATDEV_TYPE_ENTRIES server = {};
    server.evaluation_request = server_evaluation_request;
    server.change_post = server_change_post;
    statdev_type_entries_register(SD_KOQ_LOGSRV, &server);
    comm_model_driver_register(RM_KOQ_LOGGER, koq_logger::handlers());
    comm_model_driver_register(RM_EVS_CTRL, evs_ctrl_entries::handlers());
    comm_model_driver_register(RM_KOQ_LOGWSC, koq_logger_wsc::handlers());
    STATDEV_TYPE_ENTRIES wsc = {};
    wsc.evaluation_request = wsc_evaluation_request;
    wsc.change_post = wsc_change_post;
    statdev_type_entries_register(SD_KOQ_LOGWSC, &wsc);
    STATDEV_TYPE_ENTRIES entries = {};
    entries.evaluation_request = logger_evaluation_request;
    entries.change_post = logger_change_post;
    statdev_type_entries_register(SD_KOQ_LOGGER, &entries);
    sysvar_handler_register(SV_KOQLOGS_PARM, koq_logger_s_variable_hdlr, nullptr);
}
