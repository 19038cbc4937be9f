// The engine of the TCP-client tally loggers and its two TCP rows: the tally logger (row 143,
// one port, greeting "Quorvel Tally Logger V1.0 online") and the EVS control output (row 152,
// six ports on TCP 10031-10036, fixed line format). Owns their port tables, socket stores, port
// tasks and lines. A port's lines are taken out under its locks and sent outside them, so a
// dead host never holds up the tally task's change posts.
#include "writers/loggers/koq_log.h"

#include <algorithm>
#include <cstring>

#include "cfg/cfgstore.h"
#include "comm/commvar.h"
#include "comm/ip/tcpip.h"
#include "comm/ports.h"
#include "exec/message.h"
#include "exec/report.h"
#include "exec/tick.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "memory/object.h"
#include "net/changeover/watchdog.h"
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
#include "writers/evalreq.h"
#include "writers/loggers/koqlog_eval.h"
#include "writers/objwalk.h"
#include "writers/rowhandlers.h"
#include "writers/serwalk.h"
#include "writers/tsl/tsl.h"
#include "writers/xoverhold.h"

std::atomic<DWORD> koq_logger_s_output_format{KOQLOG_DEFAULT_FORMAT};

namespace {

constexpr int DEBUG_SIMULATE_NETWORK = 47;
constexpr int DEBUG_KOQ_LOGGER = 19;
constexpr int DEBUG_KOQ_LOGGER2 = 65;
constexpr WORD NULL_SOCK = 0xFFFF;
constexpr WORD NO_PORT_WORD = 256;
constexpr DWORD LINK_TIMEOUT = 15000;
constexpr DWORD TASK_TIME = 250;
constexpr WORD TX_TIMEOUT = 1000;
constexpr int32_t INTERVAL_TIME = 100;

BOOL simulating() {
    return debug_flag[DEBUG_SIMULATE_NETWORK];
}

BOOL log_debug() {
    return debug_flag[DEBUG_KOQ_LOGGER] || debug_flag[DEBUG_KOQ_LOGGER2];
}

BOOL valid_address(DWORD address) {
    return address != 0 && address != 0xFFFFFFFF;
}

void warn(const KOQLOG_DRIVER &drv, const char *what) {
    char text[120];
    MySnprintf(text, sizeof text, "%s: %s", drv.tag, what);
    report_error(ERR_WARNING, text);
}

KOQLOG_PORT &port_of(const KOQLOG_DRIVER &drv, WORD port) {
    return drv.ports[port];
}

void mask_set(const KOQLOG_DRIVER &drv, WORD port) {
    drv.state->changed_port.fetch_or(DWORD{1} << port, std::memory_order_acq_rel);
}

void mask_clear(const KOQLOG_DRIVER &drv, WORD port) {
    drv.state->changed_port.fetch_and(~(DWORD{1} << port), std::memory_order_acq_rel);
}

void mailbox_post(MAILBOX *mailbox) {
    serwalk_mailbox_post(mailbox);
}

void mailbox_empty(MAILBOX *mailbox) {
    serwalk_mailbox_drain(mailbox);
}

// ---- Socket store ----

BOOL socket_read(KOQLOG_PORT &p, OBJIDX index, KOQ_LOGGER_SOCKET *s) {
    if (p.obt_socket_name == 0xFFFF || index == 0xFFFF || !object_valid(p.obt_socket_name, index))
        return FALSE;
    object_read(p.obt_socket_name, index, s, sizeof *s, FALSE);
    return TRUE;
}

void socket_write(KOQLOG_PORT &p, OBJIDX index, const KOQ_LOGGER_SOCKET *s) {
    if (p.obt_socket_name != 0xFFFF && index != 0xFFFF && object_valid(p.obt_socket_name, index))
        object_write(p.obt_socket_name, index, s, sizeof *s, FALSE);
}

// Calls fn(index, socket, write) for every socket in creation order; FALSE from fn stops.
template <typename F> void socket_walk(KOQLOG_PORT &p, F fn) {
    objwalk_records<KOQ_LOGGER_SOCKET>(
        p.obt_socket_name, fn,
        [&](OBJIDX index, const KOQ_LOGGER_SOCKET &s) { socket_write(p, index, &s); });
}

int socket_count(KOQLOG_PORT &p) {
    return p.obt_socket_name == 0xFFFF ? 0 : object_count(p.obt_socket_name);
}

// Install and uninstall go through the row's transport; an uninstall raises the port's epoch
// under cs_tx, so that a send prepared before it never reaches the handle it gave back.
BOOL install(const KOQLOG_DRIVER &drv, WORD port, KOQ_LOGGER_SOCKET *s) {
    s->refused = FALSE;
    BOOL done = drv.install(drv, port, s);
    if (!done)
        s->socket = NULL_SOCK;
    return done;
}

void uninstall(const KOQLOG_DRIVER &drv, WORD port, KOQ_LOGGER_SOCKET *s) {
    KOQLOG_PORT &p = port_of(drv, port);
    EnterCriticalSection(&p.cs_tx);
    p.install_epoch.fetch_add(1, std::memory_order_acq_rel);
    if (s->socket != NULL_SOCK)
        drv.uninstall(drv, port, s);
    s->socket = NULL_SOCK;
    LeaveCriticalSection(&p.cs_tx);
}

// A socket given up: its link monitor goes and its connection is closed.
void socket_close(const KOQLOG_DRIVER &drv, WORD port, KOQ_LOGGER_SOCKET *s) {
    if (s->comled_handle != NULL_COMLED_HANDLE)
        comled_unregister(s->comled_handle);
    s->comled_handle = NULL_COMLED_HANDLE;
    uninstall(drv, port, s);
}

// ---- Sending ----

struct Target {
    OBJIDX index;
    WORD socket;
};

// Every installed socket of the port gets the whole text; a socket that is not installed is
// skipped, so the hosts after it still get the line. OK when at least one host took it.
COMERR port_send(const KOQLOG_DRIVER &drv, WORD port, const char *text, WORD length) {
    KOQLOG_PORT &p = port_of(drv, port);
    if (simulating()) {
        if (log_debug())
            dbg_printf("\n%s[%d] TX!:%.*s", drv.tag, port, static_cast<int>(length), text);
        return COMERR_OK;
    }
    Target targets[64];
    int count = 0;
    DWORD epoch = 0;
    for (int tries = 0; tries < 4; tries++) {
        count = 0;
        koqlog_port_lockw(drv, port);
        epoch = p.install_epoch.load(std::memory_order_acquire);
        socket_walk(p, [&](OBJIDX index, KOQ_LOGGER_SOCKET &s, BOOL &) {
            if (s.socket == NULL_SOCK) {
                if (log_debug())
                    dbg_printf("\n%s(%d) NULL socket (1) ", drv.tag, port);
                return TRUE;
            }
            // An offline host waits for its reopening and greeting: a send meanwhile could
            // reconnect it through the TCP layer and give it lines before the greeting.
            if (s.offline)
                return TRUE;
            if (count < 64)
                targets[count++] = {index, s.socket};
            return TRUE;
        });
        koqlog_port_unlockw(drv, port);
        if (p.install_epoch.load(std::memory_order_acquire) == epoch)
            break;
    }
    COMERR result = COMERR_GENERAL;
    for (int n = 0; n < count; n++) {
        EnterCriticalSection(&p.cs_tx);
        COMERR one = p.install_epoch.load(std::memory_order_acquire) == epoch
                         ? drv.send_one(drv, port, targets[n].socket, text, length)
                         : COMERR_GENERAL;
        LeaveCriticalSection(&p.cs_tx);
        koqlog_port_lockw(drv, port);
        KOQ_LOGGER_SOCKET s;
        if (socket_read(p, targets[n].index, &s) && s.socket == targets[n].socket) {
            if (one == COMERR_OK) {
                result = COMERR_OK;
                if (s.comled_handle != NULL_COMLED_HANDLE && p.comled_timeout >= 500)
                    comled_update(s.comled_handle, static_cast<int32_t>(p.comled_timeout));
            } else {
                // The link shows down at once; the offline check closes it 15 s later.
                s.offline = TRUE;
                if (s.comled_handle != NULL_COMLED_HANDLE) {
                    comled_update(s.comled_handle, 1);
                    comled_update_uip(s.comled_handle, 1, s.socket);
                }
                if (log_debug())
                    dbg_printf("\n%s(%d): %s offline (2) ", drv.tag, port,
                               drv.hostname ? drv.hostname(s.socket) : "");
                socket_write(p, targets[n].index, &s);
                if (p.offline == 0) {
                    p.offline = KOQLOG_OFFLINE_TIME;
                    exec_elapsed_time(&p.offline_gtick);
                }
            }
        }
        koqlog_port_unlockw(drv, port);
    }
    return result;
}

// ---- TCP transport of rows 143 and 152 ----

BOOL tcp_install(const KOQLOG_DRIVER &drv, WORD port, KOQ_LOGGER_SOCKET *s) {
    if (simulating()) {
        s->socket = 2;
        return TRUE;
    }
    char address[40];
    MySnprintf(address, sizeof address, "%d.%d.%d.%d:%d", (s->ip_address >> 24) & 0xFF,
               (s->ip_address >> 16) & 0xFF, (s->ip_address >> 8) & 0xFF, s->ip_address & 0xFF,
               port_of(drv, port).ip_port);
    WORD handle = NULL_SOCK;
    COMERR result =
        _TCPIPInstall(0, address, nullptr, 0, CLIENT_MODE, &handle, 2000, TRUE, __FILE__, __LINE__);
    s->socket = result == COMERR_OK ? handle : NULL_SOCK;
    if (result == COMERR_OK && log_debug())
        dbg_printf(drv.fixed_format ? "\nKoqevs_ctrlInst(%d): prt=%d sock=%d "
                                    : "\nKoqLoggerInst(%d): prt=%d sock=%d ",
                   __LINE__, port, s->socket);
    return result == COMERR_OK;
}

void tcp_uninstall(const KOQLOG_DRIVER &drv, WORD port, KOQ_LOGGER_SOCKET *s) {
    if (simulating())
        return;
    if (log_debug())
        dbg_printf(drv.fixed_format ? "\nKoqevs_ctrlRemv(%d): prt=%d sock=%d "
                                    : "\nKoqLoggerRemv(%d): prt=%d sock=%d ",
                   __LINE__, port, s->socket);
    _TCPIPUninstall(s->socket, __FILE__, __LINE__);
}

COMERR tcp_send_one(const KOQLOG_DRIVER &drv, WORD port, WORD socket, const char *text,
                    WORD length) {
    if (log_debug())
        dbg_printf("\n%s[%d] TX:%.*s", drv.tag, port, static_cast<int>(length), text);
    WORD done = 0;
    COMERR result = COMERR_OK;
    while (done < length) {
        WORD n = static_cast<WORD>(length - done);
        result =
            TCPIPSendBuffer(socket, reinterpret_cast<const BYTE *>(text) + done, &n, TX_TIMEOUT);
        if (result == COMERR_OK && n == 0)
            result = COMERR_GENERAL;
        if (result != COMERR_OK) {
            if (log_debug())
                dbg_printf("\n%s(%d,%d): ipa=0x%08lx TxErr=0x%02x ", drv.tag, port, socket,
                           static_cast<unsigned long>(TCPIPgetIPaddr(socket)),
                           static_cast<unsigned>(result));
            break;
        }
        done = static_cast<WORD>(done + n);
    }
    return result;
}

void tcp_reset_connection(const KOQLOG_DRIVER &, WORD, KOQ_LOGGER_SOCKET *s) {
    if (s->socket != NULL_SOCK)
        TCPIPReset(s->socket);
}

const char *tcp_hostname(WORD socket) {
    const char *name = TCPIPgetHostname(socket);
    return name ? name : "";
}

// ---- Ports ----

void port_record_reset(KOQLOG_PORT &p) {
    p.task_state = TASK_INACTIVE;
    p.obt_socket_name = 0xFFFF;
    p.comled_timeout = 0;
    p.watchdog_handle = 0xFFFF;
    p.offline = 0;
    p.evaluation_request = FALSE;
    p.interval_timer = 0;
    p.port_objidx = 0xFFFF;
    p.last_socket = 0xFFFF;
    for (WORD &user : p.sdv_queue_user)
        user = 0xFFFF;
}

// The port of a name, or a new one from the free stack (*created); port_count when none.
WORD port_take(const KOQLOG_DRIVER &drv, const char *name, BOOL *created) {
    KOQLOG_STATE &st = *drv.state;
    *created = FALSE;
    EnterCriticalSection(&st.cs_free);
    WORD slot = drv.port_count;
    WORD datum = 0xFFFF;
    if (object_find2(st.obt_port_name, name, &datum) != 0xFFFF && datum < drv.port_count) {
        slot = datum;
    } else if (st.porttop > 0) {
        WORD candidate = st.portfreelist[st.porttop - 1];
        OBJIDX object = object_create2(st.obt_port_name, name, &candidate);
        if (object != 0xFFFF) {
            st.porttop--;
            slot = candidate;
            port_of(drv, slot).port_objidx = object;
            *created = TRUE;
        }
    }
    LeaveCriticalSection(&st.cs_free);
    return slot;
}

// Gives the port's number back with its name, so no later name reaches a slot another holds.
void port_release(const KOQLOG_DRIVER &drv, WORD port) {
    KOQLOG_STATE &st = *drv.state;
    KOQLOG_PORT &p = port_of(drv, port);
    EnterCriticalSection(&st.cs_free);
    if (p.port_objidx != 0xFFFF) {
        object_delete_by_index(st.obt_port_name, p.port_objidx);
        p.port_objidx = 0xFFFF;
        if (st.porttop < drv.port_count)
            st.portfreelist[st.porttop++] = port;
    }
    LeaveCriticalSection(&st.cs_free);
}

void port_setup(const KOQLOG_DRIVER &drv, WORD port) {
    KOQLOG_PORT &p = port_of(drv, port);
    koqlog_port_lockw(drv, port);
    socket_walk(p, [&](OBJIDX, KOQ_LOGGER_SOCKET &s, BOOL &write) {
        if (s.usage > 0)
            install(drv, port, &s);
        write = TRUE;
        return TRUE;
    });
    if (p.watchdog_handle == 0xFFFF)
        p.watchdog_handle = xover_watchdog_register(drv.tag);
    koqlog_port_unlockw(drv, port);
}

void queue_drop(WORD user, QUEUE_START &queue) {
    while (user != 0xFFFF && queue.start != 0xFFFF && queueSDV_take_first(user, nullptr, &queue)) {
    }
}

// The last device and socket are gone: queues, sockets, watchdog, queue users and name go.
// The caller holds the port lock.
void port_remove(const KOQLOG_DRIVER &drv, WORD port) {
    KOQLOG_PORT &p = port_of(drv, port);
    EnterCriticalSection(&p.cs_changed_koq);
    queue_drop(p.sdv_queue_user[SDVQ_USER_CHGD_KOQ], p.changed_koq);
    queue_drop(p.sdv_queue_user[SDVQ_USER_NEW_KOQ], p.new_koq);
    mask_clear(drv, port);
    LeaveCriticalSection(&p.cs_changed_koq);
    EnterCriticalSection(&p.cs_evaluate);
    queue_drop(p.sdv_queue_user[SDVQ_USER_EVAL_KOQ], p.evaluation_list);
    LeaveCriticalSection(&p.cs_evaluate);
    socket_walk(p, [&](OBJIDX, KOQ_LOGGER_SOCKET &s, BOOL &write) {
        s.usage = 0;
        socket_close(drv, port, &s);
        write = TRUE;
        return TRUE;
    });
    if (p.watchdog_handle != 0xFFFF)
        xover_watchdog_unregister(p.watchdog_handle);
    if (p.obt_socket_name != 0xFFFF)
        object_type_delete2(p.obt_socket_name);
    comm_change_unregister(drv.model, port);
    for (WORD &user : p.sdv_queue_user)
        if (user != 0xFFFF)
            queueSDV_user_free(user);
    OBJIDX name = p.port_objidx;
    port_record_reset(p);
    p.port_objidx = name;
    port_release(drv, port);
}

// ---- Evaluation and change posts ----

WORD bound_port(const KOQLOG_DRIVER &drv, SDVIDX device) {
    if (statdev_info_get(device, KOQ_LOGGERINFO_VALID, nullptr) != KOQ_LOGGER_SIGNATURE)
        return drv.port_count;
    WORD port = statdev_info_get(device, KOQ_LOGGERINFO_PORT, nullptr);
    return port < drv.port_count ? port : drv.port_count;
}

void single_evaluate(const KOQLOG_DRIVER &drv, SDVIDX device) {
    if ((__tally_single(device, nullptr, __FILE__, __LINE__) & 0xFFFF) != 0) {
        koqlog_change_post(drv, device);
        tally_sdr_update_request(device);
    }
}

// The requests kept while the port was not normal, each device once.
void evaluations_run(const KOQLOG_DRIVER &drv, WORD port) {
    KOQLOG_PORT &p = port_of(drv, port);
    for (;;) {
        SDVIDX device = 0;
        if (!koqlog_evaluation_take(p, &device))
            return;
        if (bound_port(drv, device) == port)
            single_evaluate(drv, device);
    }
}

// ---- The port task ----

int32_t interval_elapsed(KOQLOG_PORT &p) {
    return exec_elapsed_time(&p.interval_gtick);
}

// Builds the device's line; FALSE when the device is no longer there.
WORD line_of(const KOQLOG_DRIVER &drv, WORD port, SDVIDX device, char *line) {
    KOQLOG_PORT &p = port_of(drv, port);
    DWORD format = koq_logger_s_output_format.load(std::memory_order_acquire);
    BOOL mark = FALSE;
    if (!drv.fixed_format && (format & KOQLOG_INTERVAL_MARK)) {
        if (p.interval_timer == 0) {
            mark = TRUE;
            p.interval_timer = INTERVAL_TIME;
        } else {
            p.interval_timer -= interval_elapsed(p);
            p.interval_timer = p.interval_timer < 0 ? 0 : INTERVAL_TIME;
        }
        exec_elapsed_time(&p.interval_gtick);
    }
    statdev_lockw rec(device);
    if (!rec)
        return 0;
    STATDEV_TIMESTAMP stamp = rec->device_info.timestamp;
    return drv.fixed_format ? evs_ctrl_line_build(stamp, rec->text[1], line, KOQ_LOGGER_LINE_SIZE)
                            : koq_logger_line_build(format, mark, stamp, rec->text[1], line,
                                                    KOQ_LOGGER_LINE_SIZE);
}

// Whether a host of the port can take a line now: one connected and not offline.
BOOL port_writable(const KOQLOG_DRIVER &drv, WORD port) {
    if (simulating())
        return TRUE;
    KOQLOG_PORT &p = port_of(drv, port);
    BOOL any = FALSE;
    koqlog_port_lockw(drv, port);
    socket_walk(p, [&](OBJIDX, KOQ_LOGGER_SOCKET &s, BOOL &) {
        any = s.socket != NULL_SOCK && !s.offline;
        return !any;
    });
    koqlog_port_unlockw(drv, port);
    return any;
}

// Writes the queued lines: each device is taken off the queue under the locks, its line sent
// outside them. A line no host took ends the pass and goes back to the head of the queue: it
// waits, as a change made while the port connects does, for a host back and greeted (its time
// stamp is the change's, its text the latest). The number of lines written.
int output(const KOQLOG_DRIVER &drv, WORD port) {
    KOQLOG_PORT &p = port_of(drv, port);
    int written = 0;
    for (;;) {
        char line[KOQ_LOGGER_LINE_SIZE];
        WORD length = 0;
        SDVIDX device = 0;
        koqlog_port_lockw(drv, port);
        EnterCriticalSection(&p.cs_changed_koq);
        WORD user = p.sdv_queue_user[SDVQ_USER_CHGD_KOQ];
        BOOL taken = user != 0xFFFF && queueSDV_take_first(user, &device, &p.changed_koq);
        if (p.changed_koq.start == 0xFFFF)
            mask_clear(drv, port);
        LeaveCriticalSection(&p.cs_changed_koq);
        if (taken) {
            if (log_debug())
                dbg_printf("\nfound changed %s (index=%d) ", drv.tag, static_cast<int>(device));
            // A display that reads a router not read since a takeover writes no line: the
            // router's answer posts it again.
            if (!writer_send_held(device))
                length = line_of(drv, port, device, line);
        }
        koqlog_port_unlockw(drv, port);
        if (!taken)
            break;
        if (length == 0)
            continue;
        if (port_send(drv, port, line, length) != COMERR_OK) {
            koqlog_port_lockw(drv, port);
            EnterCriticalSection(&p.cs_changed_koq);
            // A device removed meanwhile left the port: it is not queued again.
            if (user != 0xFFFF && bound_port(drv, device) == port &&
                queueSDV_before(user, device, p.changed_koq.start, &p.changed_koq))
                mask_set(drv, port);
            LeaveCriticalSection(&p.cs_changed_koq);
            koqlog_port_unlockw(drv, port);
            break;
        }
        written++;
    }
    SDRwait_release();
    return written;
}

// TRUE when the port was removed (the task ends).
BOOL end_check(const KOQLOG_DRIVER &drv, WORD port) {
    KOQLOG_PORT &p = port_of(drv, port);
    statdev_port_prelock(TRUE);
    koqlog_port_lockw(drv, port);
    BOOL release = p.device_list.start == 0xFFFF && socket_count(p) == 0;
    if (release) {
        port_remove(drv, port);
        p.task_no = NULL_TASK;
    }
    koqlog_port_unlockw(drv, port);
    statdev_port_prelock(FALSE);
    return release;
}

void state_inactive(const KOQLOG_DRIVER &drv, WORD port, BOOL active, BOOL &remembered) {
    KOQLOG_PORT &p = port_of(drv, port);
    mask_clear(drv, port);
    koqlog_port_lockw(drv, port);
    if (!active) {
        socket_walk(p, [&](OBJIDX, KOQ_LOGGER_SOCKET &s, BOOL &write) {
            if (s.usage <= 0)
                return TRUE;
            socket_close(drv, port, &s);
            write = TRUE;
            return TRUE;
        });
    } else {
        BOOL all = TRUE;
        DWORD timeout = p.comled_timeout != 0 ? p.comled_timeout : 3000;
        socket_walk(p, [&](OBJIDX, KOQ_LOGGER_SOCKET &s, BOOL &write) {
            uninstall(drv, port, &s);
            if (s.usage > 0 && !install(drv, port, &s))
                all = FALSE;
            else if (s.socket != NULL_SOCK && s.comled_handle == NULL_COMLED_HANDLE)
                s.comled_handle = comled_register4(drv.model, 0, static_cast<int32_t>(timeout),
                                                   s.ip_address, 0, s.device_index);
            write = TRUE;
            return TRUE;
        });
        if (all)
            p.task_state = TASK_RESET;
        // Every device is evaluated again before the first line, which then holds each one that
        // reads a router still silent after a takeover.
        koqlog_evaluation_all(p);
    }
    remembered = active;
    koqlog_port_unlockw(drv, port);
    if (!active)
        tsl_sleep(250);
}

// TRUE when every marked socket was handled (the reset follows in the same cycle).
BOOL state_restart(const KOQLOG_DRIVER &drv, WORD port) {
    KOQLOG_PORT &p = port_of(drv, port);
    p.comled_timeout = 1000 + 2000;
    mask_clear(drv, port);
    BOOL all = TRUE;
    koqlog_port_lockw(drv, port);
    socket_walk(p, [&](OBJIDX, KOQ_LOGGER_SOCKET &s, BOOL &write) {
        if (!s.change)
            return TRUE;
        uninstall(drv, port, &s);
        if (s.usage < 1) {
            if (log_debug())
                dbg_printf("\n%s(%d,%d): unused socket removed ", drv.tag, port, s.socket);
            s.offline = FALSE;
            s.change = FALSE;
        } else if (install(drv, port, &s)) {
            s.change = FALSE;
        } else {
            all = FALSE;
        }
        write = TRUE;
        return TRUE;
    });
    koqlog_port_unlockw(drv, port);
    if (!all) {
        tsl_sleep(1000);
        return FALSE;
    }
    p.task_state = TASK_RESET;
    return TRUE;
}

// TRUE when the task ends.
BOOL state_reset(const KOQLOG_DRIVER &drv, WORD port) {
    KOQLOG_PORT &p = port_of(drv, port);
    p.comled_timeout = 10000;
    if (log_debug())
        dbg_printf("\n%s reset TCPIP port %d !", drv.lower, port);
    if (p.device_list.start == 0xFFFF) {
        tsl_sleep(1000);
        return end_check(drv, port);
    }
    const WORD greeting_length = static_cast<WORD>(strlen(drv.greeting) + 1);
    for (int tries = 0; p.task_state == TASK_RESET; tries++) {
        mask_clear(drv, port);
        koqlog_port_lockw(drv, port);
        socket_walk(p, [&](OBJIDX, KOQ_LOGGER_SOCKET &s, BOOL &write) {
            if (s.change) {
                p.task_state = TASK_RESTART;
                return FALSE;
            }
            // A host refused for want of a transport slot waits for a free one; the others
            // are greeted meanwhile.
            BOOL waiting = s.refused && !(drv.slots_free && drv.slots_free() > 0);
            if (s.usage > 0 && s.socket == NULL_SOCK && !waiting && valid_address(s.ip_address)) {
                p.task_state = TASK_RESTART;
                s.change = TRUE;
            }
            s.offline = FALSE;
            write = TRUE;
            return TRUE;
        });
        koqlog_port_unlockw(drv, port);
        if (p.task_state != TASK_RESET) {
            tsl_sleep(100);
            return FALSE;
        }
        if (port_send(drv, port, drv.greeting, greeting_length) == COMERR_OK) {
            if (log_debug())
                dbg_printf("\n%s init done ", drv.lower);
            p.task_state = TASK_NORMAL;
            return FALSE;
        }
        if (tries % 15 == 0)
            tsl_sleep(500);
        if (end_check(drv, port))
            return TRUE;
        if (tries % 10 == 9 && !simulating()) {
            koqlog_port_lockw(drv, port);
            socket_walk(p, [&](OBJIDX, KOQ_LOGGER_SOCKET &s, BOOL &) {
                if (s.socket != NULL_SOCK)
                    drv.reset_connection(drv, port, &s);
                return TRUE;
            });
            koqlog_port_unlockw(drv, port);
        }
        exec_task_return(p.task_no);
    }
    return FALSE;
}

// TRUE when the task ends.
BOOL state_normal(const KOQLOG_DRIVER &drv, WORD port) {
    KOQLOG_PORT &p = port_of(drv, port);
    p.comled_timeout = 1000u * static_cast<DWORD>(socket_count(p)) * 3;
    BOOL marked = FALSE;
    koqlog_port_lockw(drv, port);
    if (p.offline == 0 && !drv.fixed_format) {
        KOQ_LOGGER_SOCKET s;
        if (socket_read(p, p.last_socket, &s) && s.comled_handle != NULL_COMLED_HANDLE &&
            p.comled_timeout >= 500)
            comled_update(s.comled_handle, static_cast<int32_t>(p.comled_timeout));
    }
    BOOL slot_free = drv.slots_free && drv.slots_free() > 0;
    socket_walk(p, [&](OBJIDX index, KOQ_LOGGER_SOCKET &s, BOOL &write) {
        p.last_socket = index;
        if (s.refused && slot_free && s.usage > 0)
            s.change = TRUE; // a host refused for want of a slot is opened now
        if (!s.change)
            return TRUE;
        s.change = FALSE;
        write = TRUE;
        marked = TRUE;
        return FALSE;
    });
    if (marked) {
        p.task_state = TASK_RESTART;
        koqlog_port_unlockw(drv, port);
        return FALSE;
    }
    if (p.offline > 0) {
        p.offline -= exec_elapsed_time(&p.offline_gtick);
        if (p.offline < 1) {
            p.offline = 0;
            BOOL good = FALSE;
            socket_walk(p, [&](OBJIDX, KOQ_LOGGER_SOCKET &s, BOOL &write) {
                if (!s.offline) {
                    good = TRUE;
                } else if (s.socket != NULL_SOCK) {
                    uninstall(drv, port, &s);
                    p.offline = KOQLOG_OFFLINE_TIME;
                    write = TRUE;
                } else if (s.usage > 0) {
                    if (install(drv, port, &s))
                        s.offline = FALSE;
                    else
                        p.offline = KOQLOG_OFFLINE_TIME;
                    write = TRUE;
                }
                exec_elapsed_time(&p.offline_gtick);
                return TRUE;
            });
            if (!good)
                p.task_state = TASK_RESET;
        }
    }
    koqlog_port_unlockw(drv, port);
    if (p.task_state != TASK_NORMAL)
        return FALSE;

    tsl_wait(&p.rdy, TASK_TIME);
    evaluations_run(drv, port);
    EnterCriticalSection(&p.cs_evaluate);
    p.evaluation_request = FALSE;
    LeaveCriticalSection(&p.cs_evaluate);
    // While no host can take a line the queue waits; the task does not spin on it.
    BOOL writable = port_writable(drv, port);
    if (!writable)
        SDRwait_release();
    else if (output(drv, port) > 0)
        return FALSE;
    if (writable && queueSDV_waiting(&p.cs_changed_koq, p.changed_koq))
        mailbox_post(&p.rdy);
    return end_check(drv, port);
}

} // namespace

void koqlog_task(const KOQLOG_DRIVER &drv, WORD port) {
    if (port >= drv.port_count) {
        warn(drv, "task for a port out of range refused");
        return;
    }
    KOQLOG_PORT &p = port_of(drv, port);
    TASKHDL task = p.task_no;
    // The configuration, not the unit's activation: a standby counts its start-up down as well,
    // so that a takeover costs no start-up; its state holds the lines.
    cfg_setup_wait_ex(1);
    comm_wait(-1);
    port_setup(drv, port);
    p.task_state = TASK_RESET;
    koqlog_startup_wait(p, 1000, task, [] {});
    if (log_debug())
        dbg_printf("\n%s startup done ! ", drv.lower);
    exec_elapsed_time(&p.interval_gtick);
    BOOL remembered = TRUE;
    for (;;) {
        exec_task_return(task);
        BOOL active = writer_port_active();
        if (active != remembered)
            p.task_state = TASK_INACTIVE;
        if (!drv.fixed_format) {
            p.interval_timer -= interval_elapsed(p);
            if (p.interval_timer < 0)
                p.interval_timer = 0;
        }
        BOOL ended = FALSE;
        switch (p.task_state.load()) {
        case TASK_INACTIVE:
            state_inactive(drv, port, active, remembered);
            break;
        case TASK_RESTART:
            if (state_restart(drv, port))
                ended = state_reset(drv, port);
            break;
        case TASK_RESET:
            ended = state_reset(drv, port);
            break;
        case TASK_NORMAL:
            ended = state_normal(drv, port);
            break;
        }
        if (ended)
            exec_task_terminate(task);
    }
}

namespace {

DWORD koq_logger_task(USER_PTR arg) {
    koqlog_task(koq_logger_driver, static_cast<WORD>(arg));
    return 0;
}

DWORD evs_ctrl_task(USER_PTR arg) {
    koqlog_task(evs_ctrl_driver, static_cast<WORD>(arg));
    return 0;
}

BOOL start_task(const KOQLOG_DRIVER &drv, WORD port) {
    TASK_FUNCTION function = drv.task;
    KOQLOG_PORT &p = port_of(drv, port);
    comm_change_register(drv.model, port);
    p.watchdog_handle = 0xFFFF;
    mask_clear(drv, port);
    mailbox_empty(&p.rdy);
    mailbox_empty(&p.startup);
    EnterCriticalSection(&p.cs_startup);
    p.startup_time = KOQ_LOGGER_INITIAL_STARTUP_TIME;
    LeaveCriticalSection(&p.cs_startup);
    p.task_state = TASK_INACTIVE;
    TASKHDL task = exec_task_assign();
    if (task == NULL_TASK)
        return FALSE;
    exec_message_setup(task, TRUE);
    p.task_no = task;
    if (_exec_task_create_ex(task, function, EXPRESSION_TASK_STACK, 1, 0, 0,
                             static_cast<USER_PTR>(port), 0, FALSE, __FILE__, __LINE__) != RET_OK) {
        p.task_no = NULL_TASK;
        exec_task_unassign(task);
        return FALSE;
    }
    return TRUE;
}

} // namespace

// ---- Lines ----

WORD koq_logger_line_build(DWORD format, BOOL mark, const STATDEV_TIMESTAMP &stamp,
                           const char *text, char *out, WORD size) {
    if (size == 0)
        return 0;
    char end[3];
    size_t end_length = 0;
    if (format & KOQLOG_CR)
        end[end_length++] = '\r';
    if (format & KOQLOG_LF)
        end[end_length++] = '\n';
    if (format & KOQLOG_TRAILING_CR)
        end[end_length++] = '\r';
    // The line end is held back from every piece before it: a host reads lines by their ends,
    // so a line without one would run into the next. What does not fit is cut from the text.
    size_t last = static_cast<size_t>(size - 1);
    size_t limit = last > end_length ? last - end_length : 0;
    size_t at = 0;
    auto put = [&](const char *piece, size_t n) {
        n = std::min(n, limit - at);
        memcpy(out + at, piece, n);
        at += n;
    };
    if (mark) {
        put("====================", 20);
        put(end, end_length);
    }
    if (format & KOQLOG_TIMESTAMP) {
        char time[40];
        int n = MySnprintf(time, sizeof time, "%04d-%02d-%02d%c%02d:%02d:%02d.%02d\t", stamp.year,
                           stamp.month, stamp.day, (format & KOQLOG_TAB) ? '\t' : ' ', stamp.hour,
                           stamp.minute, stamp.second, stamp.hsecond);
        put(time, n > 0 ? static_cast<size_t>(n) : 0);
    }
    if (text) {
        // The text is the device's, from outside: a line end, a tab or another control
        // character in it is shown escaped, so that it cannot begin a line or a field of its own
        // on the logging host, and so is every byte from 0x80 up, which the host's character
        // set would read its own way. The escape takes up to four bytes for one, so a long text
        // is cut, and only ever between two escapes.
        char shown[KOQ_LOGGER_LINE_SIZE];
        size_t n = log_text_escape_ascii(shown, std::min(limit - at + 1, sizeof shown), text,
                                         strnlen(text, KOQ_LOGGER_TEXT_MAX));
        put(shown, n);
    }
    size_t n = std::min(end_length, last - at);
    memcpy(out + at, end, n);
    at += n;
    out[at] = 0;
    return static_cast<WORD>(at);
}

WORD evs_ctrl_line_build(const STATDEV_TIMESTAMP &stamp, const char *text, char *out, WORD size) {
    // The fixed form is the option word's time stamp with a TAB separator and CR LF.
    return koq_logger_line_build(KOQLOG_TIMESTAMP | KOQLOG_TAB | KOQLOG_CR | KOQLOG_LF, FALSE,
                                 stamp, text, out, size);
}

// ---- Engine entries ----

void koqlog_port_lockw(const KOQLOG_DRIVER &drv, WORD port) {
    rws_lockw(&port_of(drv, port).port_rws);
}

void koqlog_port_unlockw(const KOQLOG_DRIVER &drv, WORD port) {
    rws_unlockw(&port_of(drv, port).port_rws);
}

BOOL koqlog_init(const KOQLOG_DRIVER &drv) {
    KOQLOG_STATE &st = *drv.state;
    if (st.initialised)
        return TRUE;
    if (drv.transport_init)
        drv.transport_init();
    rws_init(&st.rws, drv.lower, drv.fixed_format ? 0x20 : RLL_RWS_KOQ_LOGGER);
    InitializeCriticalSection(&st.cs_free, 0);
    free_list_reset(st.portfreelist, drv.port_count, st.porttop);
    st.obt_port_name = object_type_create(4, sizeof(WORD), KOQLOG_NAME_SIZE, TRUE);
    st.changed_port = 0;
    st.intensity_seen = koq_global_intensity;
    for (WORD port = 0; port < drv.port_count; port++) {
        KOQLOG_PORT &p = port_of(drv, port);
        port_record_reset(p);
        p.task_no = NULL_TASK;
        InitializeCriticalSection(&p.cs_changed_koq, 0);
        InitializeCriticalSection(&p.cs_startup, 0);
        InitializeCriticalSection(&p.cs_tx, 0);
        InitializeCriticalSection(&p.cs_evaluate, 0);
        InitializeCriticalSection(&p.cs_direct_text, 0);
        p.direct_text = {};
        p.direct_text.device = DIRECT_TEXT_NO_DEVICE;
        char name[40];
        MySnprintf(name, sizeof name, "%sport%d", drv.lower, port);
        rws_init(&p.port_rws, name, 0x25);
        exec_mailbox_setup(&p.rdy);
        exec_mailbox_setup(&p.startup);
        for (QUEUE_START *q : {&p.changed_koq, &p.new_koq, &p.evaluation_list, &p.device_list})
            q->start = q->end = 0xFFFF;
        p.ip_port = drv.fixed_ip_base ? static_cast<WORD>(drv.fixed_ip_base + 1 + port) : 0;
        p.startup_time = KOQ_LOGGER_INITIAL_STARTUP_TIME;
        p.install_epoch = 0;
    }
    st.initialised = TRUE;
    return TRUE;
}

BOOL koqlog_setup(const KOQLOG_DRIVER &drv, DWORD address, WORD device_model, DEVIDX device) {
    if (!valid_address(address)) {
        report_error(ERR_WARNING, "Invalid IP address - setup ignored");
        return FALSE;
    }
    char socket_name[KOQLOG_NAME_SIZE + 1] = {};
    char port_name[KOQLOG_NAME_SIZE + 1] = {};
    statdev_name_extract(device, socket_name, KOQLOG_NAME_SIZE, port_name, KOQLOG_NAME_SIZE,
                         drv.default_port_name);
    if (!port_name[0])
        MySnprintf(port_name, sizeof port_name, "%s", drv.default_port_name);
    if (!socket_name[0])
        MySnprintf(socket_name, sizeof socket_name, "%.*s::%08lx",
                   static_cast<int>(sizeof socket_name - 11), port_name,
                   static_cast<unsigned long>(address));

    KOQLOG_STATE &st = *drv.state;
    rws_lockw(&st.rws);
    BOOL bound = statdev_info_get(device, KOQ_LOGGERINFO_VALID, nullptr) == KOQ_LOGGER_SIGNATURE;
    WORD old_port = statdev_info_get(device, KOQ_LOGGERINFO_PORT, nullptr);
    OBJIDX old_socket = statdev_info_get(device, KOQ_LOGGERINFO_SOCK, nullptr);
    MEMIDX old_element = statdev_info_get(device, KOQ_LOGGERINFO_DQLOC, nullptr);
    if (bound && (old_port >= drv.port_count || old_socket == 0xFFFF || old_element == 0xFFFF)) {
        rws_unlockw(&st.rws);
        warn(drv, "binding words out of range: setup refused");
        return FALSE;
    }
    BOOL created = FALSE;
    WORD port = port_take(drv, port_name, &created);
    if (port >= drv.port_count) {
        rws_unlockw(&st.rws);
        char text[80];
        MySnprintf(text, sizeof text, "Too many %s ports Installed ", drv.tag);
        report_error(ERR_WARNING, text);
        return TRUE;
    }
    KOQLOG_PORT &p = port_of(drv, port);
    koqlog_port_lockw(drv, port);
    if (created || p.obt_socket_name == 0xFFFF) {
        for (WORD &user : p.sdv_queue_user)
            if (user == 0xFFFF)
                user = queueSDV_user_alloc();
        p.obt_socket_name =
            object_type_create(4, sizeof(KOQ_LOGGER_SOCKET), KOQLOG_NAME_SIZE, TRUE);
        if (!drv.fixed_ip_base) {
            DWORD own_address = 0;
            WORD own_port = 0;
            statdev_get_netinfo(device, &own_address, &own_port);
            p.ip_port = own_port != 0 ? own_port : comm_get_device_ipport(device_model, device);
        }
        if (p.ip_port == 0)
            p.ip_port = KOQ_LOGGER_TCPIP_PORT;
    }
    if (bound && old_port != port) {
        // Another port of this row: leave it first, as a removal would.
        koqlog_port_unlockw(drv, port);
        rws_unlockw(&st.rws);
        koqlog_remove(drv, device);
        rws_lockw(&st.rws);
        koqlog_port_lockw(drv, port);
        bound = FALSE;
    }
    OBJIDX socket = object_find(p.obt_socket_name, socket_name);
    if (socket == 0xFFFF) {
        KOQ_LOGGER_SOCKET s = {};
        s.socket = NULL_SOCK;
        s.change = drv.new_socket_change;
        s.ip_address = address;
        s.ip_port = p.ip_port;
        s.device_index = device;
        s.comled_handle =
            comled_register4(drv.model, 0, static_cast<int32_t>(LINK_TIMEOUT), address, 0, device);
        socket = object_create2(p.obt_socket_name, socket_name, &s);
        if (socket == 0xFFFF) {
            if (s.comled_handle != NULL_COMLED_HANDLE)
                comled_unregister(s.comled_handle);
            koqlog_port_unlockw(drv, port);
            rws_unlockw(&st.rws);
            warn(drv, "socket store full: setup refused");
            return FALSE;
        }
    }
    KOQ_LOGGER_SOCKET s;
    if (bound && old_socket != socket) {
        if (socket_read(p, old_socket, &s)) {
            if (s.usage < 1)
                report_error(ERR_SOFTWARE, "socket usage error");
            else if (--s.usage == 0)
                s.change = TRUE;
            socket_write(p, old_socket, &s);
        }
    }
    if (!bound || old_socket != socket) {
        if (socket_read(p, socket, &s)) {
            if (++s.usage > KOQLOG_MAX_USAGE)
                report_error(ERR_SOFTWARE, "socket usage error");
            socket_write(p, socket, &s);
        }
    }
    if (!bound) {
        queueSDV_after(p.sdv_queue_user[SDVQ_USER_DEVL], device, p.device_list.end, &p.device_list);
        statdev_info_set(device, KOQ_LOGGERINFO_DQLOC, p.device_list.end);
    }
    statdev_info_set(device, KOQ_LOGGERINFO_SOCK, socket);
    statdev_info_set(device, KOQ_LOGGERINFO_PORT, port);
    statdev_info_set(device, KOQ_LOGGERINFO_VALID, KOQ_LOGGER_SIGNATURE);
    koqlog_port_unlockw(drv, port);
    if (p.task_no == NULL_TASK)
        start_task(drv, port);
    rws_unlockw(&st.rws);
    return TRUE;
}

BOOL koqlog_remove(const KOQLOG_DRIVER &drv, DEVIDX device) {
    KOQLOG_STATE &st = *drv.state;
    rws_lockw(&st.rws);
    if (statdev_info_get(device, KOQ_LOGGERINFO_VALID, nullptr) != KOQ_LOGGER_SIGNATURE) {
        rws_unlockw(&st.rws);
        return TRUE;
    }
    WORD port = statdev_info_get(device, KOQ_LOGGERINFO_PORT, nullptr);
    MEMIDX element = statdev_info_get(device, KOQ_LOGGERINFO_DQLOC, nullptr);
    OBJIDX socket = statdev_info_get(device, KOQ_LOGGERINFO_SOCK, nullptr);
    if (port >= drv.port_count || element == 0xFFFF || socket == 0xFFFF) {
        statdev_info_set(device, KOQ_LOGGERINFO_VALID, 0);
        rws_unlockw(&st.rws);
        warn(drv, "binding words out of range: removal refused");
        return TRUE;
    }
    KOQLOG_PORT &p = port_of(drv, port);
    koqlog_port_lockw(drv, port);
    unqueueSDV(p.sdv_queue_user[SDVQ_USER_DEVL], nullptr, element, &p.device_list);
    KOQ_LOGGER_SOCKET s;
    if (socket_read(p, socket, &s)) {
        if (s.usage < 1)
            report_error(ERR_SOFTWARE, "socket usage error");
        else
            s.usage--;
        s.change = TRUE;
        if (s.usage < 1) {
            socket_close(drv, port, &s);
            socket_write(p, socket, &s);
            object_delete_by_index(p.obt_socket_name, socket);
            if (p.last_socket == socket)
                p.last_socket = 0xFFFF;
        } else {
            socket_write(p, socket, &s);
        }
    }
    koqlog_port_unlockw(drv, port);
    statdev_info_set(device, KOQ_LOGGERINFO_PORT, drv.port_count);
    statdev_info_set(device, KOQ_LOGGERINFO_DQLOC, 0xFFFF);
    statdev_info_set(device, KOQ_LOGGERINFO_SOCK, 0xFFFF);
    statdev_info_set(device, KOQ_LOGGERINFO_VALID, 0);
    rws_unlockw(&st.rws);
    return TRUE;
}

void koqlog_change_post(const KOQLOG_DRIVER &drv, SDVIDX device) {
    WORD port = bound_port(drv, device);
    if (port >= drv.port_count)
        return;
    statdev_set_timestamp(device);
    KOQLOG_PORT &p = port_of(drv, port);
    EnterCriticalSection(&p.cs_changed_koq);
    WORD user = p.sdv_queue_user[SDVQ_USER_CHGD_KOQ];
    if (user != 0xFFFF) {
        // A device already queued keeps its place; its line carries the latest text and time.
        queueSDV_after(user, device, p.changed_koq.end, &p.changed_koq);
        mask_set(drv, port);
        p.holdoff_time = 1000;
    }
    LeaveCriticalSection(&p.cs_changed_koq);
    if (log_debug())
        dbg_printf("\n%s posting changed UMD sdv=%x id=%d ", drv.tag, static_cast<unsigned>(device),
                   statdev_get_id(device));
    mailbox_post(&p.rdy);
}

BOOL koqlog_evaluation_request(const KOQLOG_DRIVER &drv, SDVIDX device) {
    WORD port = bound_port(drv, device);
    if (port >= drv.port_count)
        return TRUE;
    KOQLOG_PORT &p = port_of(drv, port);
    if (p.task_no == NULL_TASK)
        return TRUE;
    // Kept on the port's evaluation list whatever the state: the task works it off in
    // TASK_NORMAL, so a change made while the port connects is still logged.
    EnterCriticalSection(&p.cs_evaluate);
    koqlog_evaluation_append(p, device);
    LeaveCriticalSection(&p.cs_evaluate);
    mailbox_post(&p.rdy);
    return TRUE;
}

void koqlog_change_fnc(const KOQLOG_DRIVER &drv) {
    for (WORD port = 0; port < drv.port_count; port++) {
        KOQLOG_PORT &p = port_of(drv, port);
        if (p.task_no == NULL_TASK)
            continue;
        evalreq_raise(p);
    }
}

WORD koqlog_get_pport(const KOQLOG_DRIVER &drv, SDVIDX device) {
    WORD port = bound_port(drv, device);
    return port < drv.port_count ? port : NO_PORT_WORD;
}

BOOL koqlog_busy(const KOQLOG_DRIVER &drv) {
    return drv.state->changed_port.load(std::memory_order_acquire) != 0;
}

void koqlog_direct_text_setup(const KOQLOG_DRIVER &drv, SDVIDX device, const char *text) {
    WORD port = bound_port(drv, device);
    if (port >= drv.port_count || text == nullptr)
        return;
    if (strcmp(text, "***SSN1") == 0 || strcmp(text, "***SSN0") == 0) {
        // The global updates lock every device: never inside the port's sections.
        statdev_flag_global_update(0x20, text[6] == '1');
        statdev_text_global_refresh_request();
    } else {
        KOQLOG_PORT &p = port_of(drv, port);
        EnterCriticalSection(&p.cs_direct_text);
        direct_text_put(p.direct_text, device, text);
        LeaveCriticalSection(&p.cs_direct_text);
    }
    statdev_change_post(device, TRUE);
}

void koqlog_new_device(const KOQLOG_DRIVER &drv) {
    for (WORD port = 0; port < drv.port_count; port++) {
        KOQLOG_PORT &p = port_of(drv, port);
        EnterCriticalSection(&p.cs_startup);
        if (p.startup_time > 0 && p.startup_time < 2000)
            p.startup_time = KOQ_LOGGER_STARTUP_INCREMENT;
        LeaveCriticalSection(&p.cs_startup);
    }
}

void koqlog_intensity_update(const KOQLOG_DRIVER &drv) {
    WORD now = koq_global_intensity;
    if (now == drv.state->intensity_seen)
        return;
    drv.state->intensity_seen = now;
    koqlog_global_port_change(drv);
}

void koqlog_global_port_change(const KOQLOG_DRIVER &drv) {
    for (WORD port = 0; port < drv.port_count; port++) {
        KOQLOG_PORT &p = port_of(drv, port);
        SDVIDX device = NULL_SDVIDX;
        koqlog_port_lockw(drv, port);
        WORD user = p.sdv_queue_user[SDVQ_USER_DEVL];
        if (user != 0xFFFF && p.device_list.start != 0xFFFF)
            queueSDV_forward(user, &device, p.device_list.start);
        koqlog_port_unlockw(drv, port);
        // Posted outside the port lock, as the tally task posts.
        if (device != NULL_SDVIDX)
            koqlog_change_post(drv, device);
    }
}

BOOL koqlog_name_extract(const KOQLOG_DRIVER &drv, SDVIDX device, char *socket_name,
                         WORD socket_size, char *port_name, WORD port_size) {
    char name[STATDEV_NAME_SIZE + 1] = {};
    if (statdev_get_name(name, sizeof name, device) == 0) {
        char text[80];
        MySnprintf(text, sizeof text, "%s name not found !", drv.tag);
        report_error(ERR_WARNING, text);
        return FALSE;
    }
    DWORD address = 0;
    WORD ipport = 0;
    statdev_get_netinfo(device, &address, &ipport);
    const char *split = strstr(name, "::");
    BOOL named = split != nullptr;
    size_t length = named ? static_cast<size_t>(split - name) : strlen(drv.default_port_name);
    if (length + 1 > port_size) {
        // Never cut into a different, shorter port name.
        char text[80];
        MySnprintf(text, sizeof text, "%s port name too long", drv.tag);
        report_error(ERR_WARNING, text);
        return FALSE;
    }
    MySnprintf(port_name, port_size, "%.*s", static_cast<int>(length),
               named ? name : drv.default_port_name);
    MySnprintf(socket_name, socket_size, "%.*s::%08lx", socket_size > 11 ? socket_size - 11 : 0,
               port_name, static_cast<unsigned long>(address));
    return named;
}

COMM_HANDLERS koqlog_handlers(COMM_INIT_HDLR init, COMM_SETUP_HDLR setup, COMM_REMOVE_HDLR remove,
                              COMM_CHANGE_HDLR change) {
    return device_row_handlers(init, setup, remove, change);
}

// ---- The two TCP rows ----

KOQLOG_PORT koq_logger_ctrl[MAX_KOQ_LOGGER];
KOQLOG_PORT evs_ctrl[MAX_EVS_CTRL];

namespace {
KOQLOG_STATE koq_logger_state, evs_ctrl_state;
} // namespace

const KOQLOG_DRIVER koq_logger_driver = {
    .tag = "KOQ_LOGGER",
    .lower = "koq_logger",
    .model = RM_KOQ_LOGGER,
    .default_port_name = "KOQ_LOGGER~",
    .greeting = "Quorvel Tally Logger V1.0 online\r\n",
    .port_count = MAX_KOQ_LOGGER,
    .ports = koq_logger_ctrl,
    .fixed_format = FALSE,
    .fixed_ip_base = 0,
    .new_socket_change = TRUE,
    .install = tcp_install,
    .uninstall = tcp_uninstall,
    .send_one = tcp_send_one,
    .reset_connection = tcp_reset_connection,
    .hostname = tcp_hostname,
    .task = koq_logger_task,
    .slots_free = nullptr,
    .transport_init = nullptr,
    .state = &koq_logger_state,
};

const KOQLOG_DRIVER evs_ctrl_driver = {
    .tag = "EVS_CTRL",
    .lower = "evs_ctrl",
    .model = RM_EVS_CTRL,
    .default_port_name = "EVS_CTRL~",
    .greeting = "Quorvel Tally evs_ctrl V1.0 online\r\n",
    .port_count = MAX_EVS_CTRL,
    .ports = evs_ctrl,
    .fixed_format = TRUE,
    .fixed_ip_base = EVS_CTRL_TCPIP_PORT,
    .new_socket_change = TRUE,
    .install = tcp_install,
    .uninstall = tcp_uninstall,
    .send_one = tcp_send_one,
    .reset_connection = tcp_reset_connection,
    .hostname = tcp_hostname,
    .task = evs_ctrl_task,
    .slots_free = nullptr,
    .transport_init = nullptr,
    .state = &evs_ctrl_state,
};
