// The TMV layout-control driver: port records with their sockets and devices, the HTTP
// exchange on those sockets, the port task with its states and the posting of layouts. Only a
// record's own task sends and receives on its sockets.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "comm/comerr.h"
#include "comm/devmodel.h"
#include "comm/ip/tcpip.h"
#include "core/comled.h"
#include "exec/message.h"
#include "exec/report.h"
#include "exec/task.h"
#include "exec/tick.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "net/changeover/xover.h"
#include "port/win32.h"
#include "statdev/dispatch.h"
#include "statdev/info.h"
#include "statdev/names.h"
#include "statdev/statdev.h"
#include "tally/sdvtally.h"
#include "util/snprintf.h"
#include "var/named.h"
#include "writers/multiviewers/tmv.h"
#include "writers/multiviewers/tmv_ctrl.h"
#include "writers/rowhandlers.h"

namespace {

constexpr WORD TMV_NO_SOCKET = 0xFFFF;
constexpr COMLEDH NO_COMLED = 0xFFFF;
constexpr WORD MAX_TMVCTRL_SOCKETS = 8;
constexpr WORD TMV_HTTP_SEND_TIMEOUT = 100;
constexpr WORD TMV_HTTP_RECV_TIMEOUT = 1000;
constexpr int32_t KOQ_TASK_TIME = 250;
constexpr LONG TMVCTRL_REFRESH = 1000;
constexpr WORD TMVMSG_EVALUATE = 32;
constexpr WORD TMV_NO_PORT = MAX_TMVCTRL;

struct TMVCTRL_SOCKET {
    BOOL in_use;
    WORD socket;
    BOOL change;
    DWORD ip_address;
    int usage;
    COMLEDH comled_handle;
    // The exchange on the connection: bytes read past the last answer taken, requests whose
    // answers are still to come (a POST's is not waited for) and the connection they went on.
    std::string carry = {};
    WORD unanswered = 0;
    DWORD connection = 0;
};

struct TMVCTRL_CTRL {
    BOOL in_use;
    char port_name[28];
    std::atomic<WORD> state; // written by its task, read by evaluation requests
    TASKHDL task_no;
    BOOL task_running;
    std::deque<SDVIDX> changed;
    std::vector<SDVIDX> devices;
    BOOL evaluation_request;
    TMVCTRL_SOCKET sockets[MAX_TMVCTRL_SOCKETS];
    LONG comled_timeout;
    WORD ip_port;
    TMV_MONITORS monitors;
    std::map<std::string, std::string> layouts;
    DWORD connect_gtick;
};

TMVCTRL_CTRL tmvctrl_ctrl[MAX_TMVCTRL];
// Guards the records' tables: set-ups and removals, posts and the tasks' walks. Never held
// across a send or a receive; the port lock is.
CRITICAL_SECTION tmv_lock;
// One per record: held by its task around every exchange and by a removal of its sockets.
CRITICAL_SECTION tmv_port_lock[MAX_TMVCTRL];
bool tmv_locks_ready = false;

struct TmvMessage {
    DWORD statdev_index;
};

bool tmv_debug() {
    return (debug_flag[1] && (debug_output_verbosity & 2)) || debug_flag[4];
}

void dump(WORD port, const char *what, const char *text, size_t length) {
    if (!tmv_debug() || !(debug_output_verbosity & 1)) {
        return;
    }
    dbg_printf("\nTMVCTRL[%d] %s:", port, what);
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F) {
            dbg_printf("%c", c);
        } else {
            dbg_printf("<%02x>", c);
        }
    }
}

void record_clear(TMVCTRL_CTRL &r) {
    r.in_use = FALSE;
    memset(r.port_name, 0, sizeof r.port_name);
    r.state = TMV_TASK_RESET;
    r.task_no = NULL_TASK;
    r.task_running = FALSE;
    r.changed.clear();
    r.devices.clear();
    r.evaluation_request = FALSE;
    for (TMVCTRL_SOCKET &s : r.sockets) {
        s = {FALSE, TMV_NO_SOCKET, FALSE, 0, 0, NO_COMLED};
    }
    r.comled_timeout = 0;
    r.ip_port = TMVCTRL_TCPIP_PORT;
    tmvctrl_clear_ez(&r.monitors);
    tmvctrl_xmlinit(&r.monitors);
    r.layouts.clear();
    r.connect_gtick = 0;
}

void info_unbind(SDVIDX device) {
    statdev_info_set(device, TMVCTRLINFO_VALID, 0);
    statdev_info_set(device, TMVCTRLINFO_PORT, TMV_NO_PORT);
    statdev_info_set(device, TMVCTRLINFO_SOCK, TMV_NO_SOCKET);
}

// The device's record when it is bound, else TMV_NO_PORT.
WORD bound_port(SDVIDX device) {
    if (statdev_info_get(device, TMVCTRLINFO_VALID, nullptr) != TMVCTRL_SIGNATURE) {
        return TMV_NO_PORT;
    }
    WORD port = statdev_info_get(device, TMVCTRLINFO_PORT, nullptr);
    return port < MAX_TMVCTRL ? port : TMV_NO_PORT;
}

// ---- Sockets (the record's port lock held) ----

BOOL install(TMVCTRL_CTRL &r, TMVCTRL_SOCKET &s) {
    char address[32];
    DWORD ip = s.ip_address;
    MySnprintf(address, sizeof address, "%u.%u.%u.%u:%u", (ip >> 24) & 0xFF, (ip >> 16) & 0xFF,
               (ip >> 8) & 0xFF, ip & 0xFF, r.ip_port);
    WORD handle = TMV_NO_SOCKET;
    if (TCPIPInstall3(0, address, nullptr, 0, 0, &handle, 250) != COMERR_OK) {
        s.socket = TMV_NO_SOCKET;
        return FALSE;
    }
    s.socket = handle;
    return TRUE;
}

void uninstall(TMVCTRL_SOCKET &s) {
    if (s.socket != TMV_NO_SOCKET) {
        TCPIPUninstall(s.socket);
        s.socket = TMV_NO_SOCKET;
    }
    s.carry.clear();
    s.unanswered = 0;
    s.connection = 0;
}

// ---- The HTTP exchange ----

COMERR send2(WORD port, TMVCTRL_SOCKET &s, const char *text, size_t length) {
    dump(port, "TX", text, length);
    size_t sent = 0;
    while (sent < length) {
        WORD n = static_cast<WORD>(std::min<size_t>(length - sent, 0xFFFF));
        COMERR e = TCPIPSendBuffer(s.socket, reinterpret_cast<const BYTE *>(text + sent), &n,
                                   TMV_HTTP_SEND_TIMEOUT);
        if (e != COMERR_OK) {
            return e;
        }
        if (n == 0) {
            return COMERR_GENERAL;
        }
        sent += n;
    }
    return COMERR_OK;
}

// The socket a request goes out on: the first in order, when it is open.
TMVCTRL_SOCKET *first_socket(TMVCTRL_CTRL &r) {
    for (TMVCTRL_SOCKET &s : r.sockets) {
        if (s.in_use) {
            return s.socket != TMV_NO_SOCKET ? &s : nullptr;
        }
    }
    return nullptr;
}

// Requests were lost with the connection: every device's layout is posted again once
// discovery is done, so none stays on what the multiviewer showed before.
void requeue_all(TMVCTRL_CTRL &r) {
    CsHold hold(&tmv_lock);
    for (SDVIDX d : r.devices) {
        if (std::find(r.changed.begin(), r.changed.end(), d) == r.changed.end()) {
            r.changed.push_back(d);
        }
    }
}

// Forgets the exchange of a connection that is gone or was dropped.
void exchange_forget(TMVCTRL_CTRL &r, TMVCTRL_SOCKET &s) {
    if (s.unanswered > 0) {
        requeue_all(r);
    }
    s.carry.clear();
    s.unanswered = 0;
}

// A request cut short or an answer missed leaves the connection out of step: what comes on it
// later would be taken for the answer of a newer request. It is dropped and made anew.
void exchange_drop(WORD port, TMVCTRL_CTRL &r, TMVCTRL_SOCKET &s) {
    if (tmv_debug()) {
        dbg_printf("\nTMVCTRL[%d]: connection dropped ", port);
    }
    TCPIPReset(s.socket);
    exchange_forget(r, s);
}

// Bytes that came while no request was open answer none of the requests to come: they are
// dropped, or the next request would take them for its answer.
void unasked_drop(TMVCTRL_SOCKET &s) {
    s.carry.clear();
    for (int i = 0; i < 64; ++i) {
        BYTE buffer[2048];
        WORD n = sizeof buffer;
        if (TCPIPReadBuffer(s.socket, buffer, &n, 0) != COMERR_OK || n == 0) {
            break;
        }
    }
}

COMERR tmvctrl_httpsend(WORD port, const char *text, size_t length) {
    TMVCTRL_CTRL &r = tmvctrl_ctrl[port];
    TMVCTRL_SOCKET *s = first_socket(r);
    if (s == nullptr) {
        return COMERR_GENERAL;
    }
    if (s->unanswered == 0) {
        unasked_drop(*s);
    }
    COMERR e = send2(port, *s, text, length);
    // The layer opens a new connection when the last one went: nothing of the old one comes.
    DWORD connection = TCPIPgetConnections(s->socket);
    if (connection != s->connection) {
        exchange_forget(r, *s);
        s->connection = connection;
    }
    if (e == COMERR_OK) {
        ++s->unanswered;
    } else {
        exchange_drop(port, r, *s);
    }
    if (s->comled_handle != NO_COMLED) {
        comled_update(s->comled_handle, e == COMERR_OK ? r.comled_timeout : 1);
    }
    if (e != COMERR_OK && tmv_debug()) {
        dbg_printf("\nTMVCTRL[%d]: send failed 0x%x ", port, static_cast<unsigned>(e));
    }
    return e;
}

// One answer from the connection: as long as its Content-Length says, else everything that
// arrives before the line is silent for the receive time-out (which then answers every request
// still open). An answer cut short or longer than TMV_ANSWER_MAX fails.
COMERR answer_read(TMVCTRL_SOCKET &s, std::string *answer) {
    for (;;) {
        size_t end = tmv_answer_length(s.carry.data(), s.carry.size());
        if (end != TMV_ANSWER_UNFRAMED && end > TMV_ANSWER_MAX) {
            return COMERR_BUFFER;
        }
        if (end != 0 && end != TMV_ANSWER_UNFRAMED && s.carry.size() >= end) {
            answer->assign(s.carry, 0, end);
            s.carry.erase(0, end);
            --s.unanswered;
            return COMERR_OK;
        }
        BYTE buffer[2048];
        WORD n = sizeof buffer;
        COMERR e = TCPIPReceiveBuffer(s.socket, buffer, &n, TMV_HTTP_RECV_TIMEOUT);
        if (e != COMERR_OK || n == 0) {
            if (end != TMV_ANSWER_UNFRAMED || s.carry.empty()) {
                return COMERR_RCVTIMEOUT;
            }
            *answer = std::move(s.carry);
            s.carry.clear();
            s.unanswered = 0;
            return COMERR_OK;
        }
        if (s.carry.size() + n > TMV_ANSWER_MAX) {
            return COMERR_BUFFER;
        }
        s.carry.append(reinterpret_cast<const char *>(buffer), n);
    }
}

// The answer to the last request sent. The answers to requests not waited for come first, in
// order; a refused one of them is the answer given, so that a layout the multiviewer did not
// take fails the check that follows it, as the request's own refusal would.
COMERR tmvctrl_httpreceive(WORD port, std::string *answer) {
    answer->clear();
    TMVCTRL_CTRL &r = tmvctrl_ctrl[port];
    TMVCTRL_SOCKET *s = first_socket(r);
    if (s == nullptr) {
        return COMERR_GENERAL;
    }
    std::string refused;
    COMERR e = s->unanswered > 0 ? COMERR_OK : COMERR_RCVTIMEOUT;
    while (e == COMERR_OK && s->unanswered > 0) {
        e = answer_read(*s, answer);
        if (e == COMERR_OK && s->unanswered > 0 && refused.empty() &&
            !tmv_answer_ok(answer->c_str(), answer->size())) {
            refused = *answer;
        }
    }
    if (e == COMERR_BUFFER) {
        report_error(ERR_WARNING, "TMVCTRL: answer too long - dropped");
    }
    if (e != COMERR_OK) {
        answer->clear();
        exchange_drop(port, r, *s);
    } else if (!refused.empty()) {
        *answer = std::move(refused);
    }
    dump(port, "RX", answer->data(), answer->size());
    if (s->comled_handle != NO_COMLED) {
        comled_update(s->comled_handle, e == COMERR_OK ? r.comled_timeout : 1);
    }
    return e;
}

struct FetchContext {
    WORD port;
};

BOOL fetch_get(void *context, const char *uri, std::string *answer) {
    WORD port = static_cast<FetchContext *>(context)->port;
    char request[1024];
    WORD n = tmv_get_request_format(uri, request, sizeof request);
    if (n == 0) {
        return FALSE;
    }
    CsHold hold(&tmv_port_lock[port]);
    if (tmvctrl_httpsend(port, request, n) != COMERR_OK) {
        return FALSE;
    }
    if (tmvctrl_httpreceive(port, answer) != COMERR_OK) {
        return FALSE;
    }
    if (!tmv_answer_ok(answer->c_str(), answer->size())) {
        if (tmv_debug()) {
            dbg_printf("\nTMVCTRL[%d]: GET %s failed ", port, uri);
        }
        return FALSE;
    }
    return TRUE;
}

COMERR fetch_check(void *context, std::string *answer) {
    WORD port = static_cast<FetchContext *>(context)->port;
    char uri[64];
    MySnprintf(uri, sizeof uri, "http://%s/%s", tmvctrl_ctrl[port].monitors.ip, TMVROOT_URI);
    char request[128];
    WORD n = tmv_get_request_format(uri, request, sizeof request);
    if (n == 0) {
        return COMERR_GENERAL;
    }
    CsHold hold(&tmv_port_lock[port]);
    COMERR e = tmvctrl_httpsend(port, request, n);
    if (e != COMERR_OK) {
        return e;
    }
    e = tmvctrl_httpreceive(port, answer);
    if (e != COMERR_OK) {
        return e;
    }
    int code = 0;
    if (tmvctrl_gethttprespond(answer->c_str(), &code) && code != 200) {
        return COMERR_HOSTNOTFOUND;
    }
    return COMERR_OK;
}

void fetch_monitor(void *context, WORD n, const char *path, const char *uri) {
    WORD port = static_cast<FetchContext *>(context)->port;
    const char *name = tmvctrl_ctrl[port].monitors.port_name;
    char variable[64];
    MySnprintf(variable, sizeof variable, "%s::MONITOR%u-PTH", name, n);
    glbvar_printf(variable, "%s", path);
    MySnprintf(variable, sizeof variable, "%s::MONITOR%u-URI", name, n);
    glbvar_printf(variable, "%s", uri);
}

void fetch_layout(void *context, WORD n, WORD k, const char *layout, const char *uid) {
    WORD port = static_cast<FetchContext *>(context)->port;
    char entry[LAYOUTOBJ_NAME_SIZE + 64];
    char variable[64];
    {
        CsHold hold(&tmv_lock);
        TMVCTRL_CTRL &r = tmvctrl_ctrl[port];
        MySnprintf(entry, sizeof entry, "%s::MONITOR%u:%s", r.monitors.port_name, n, layout);
        r.layouts[entry] = uid;
        MySnprintf(variable, sizeof variable, "%s::MONITOR%u-LT%u", r.monitors.port_name, n, k);
    }
    glbvar_printf(variable, "%s", layout);
}

// ---- Layout output ----

COMERR tmv_httppost(WORD port, const char *uri, const char *uid) {
    char request[TMV_POST_SIZE];
    WORD length = 0;
    COMERR e = tmv_post_request_format(uri, uid, request, sizeof request, &length);
    if (e != COMERR_OK) {
        return e;
    }
    e = tmvctrl_httpsend(port, request, length);
    if (e == COMERR_OK) {
        // The answer to the POST is read before the connection check's, which comes soon.
        tmvctrl_ctrl[port].monitors.connect_timer = TMV_GET_TIMEOUT;
    }
    return e;
}

// ---- The task ----

void single_evaluate(SDVIDX device) {
    WORD cursor = 0;
    statdev_get_info(device, SDINFO_CURSOR, &cursor);
    if (cursor != 0xFFFF) {
        return; // being edited
    }
    DWORD change = __tally_single(device, nullptr, __FILE__, __LINE__);
    if ((change & 0x17) != 0) {
        tmvctrl_change_post(device);
    }
}

void full_evaluate(WORD port) {
    std::vector<SDVIDX> devices;
    {
        CsHold hold(&tmv_lock);
        TMVCTRL_CTRL &r = tmvctrl_ctrl[port];
        if (!r.evaluation_request) {
            return;
        }
        r.evaluation_request = FALSE;
        devices = r.devices;
    }
    for (SDVIDX d : devices) {
        if (bound_port(d) == port) {
            single_evaluate(d);
        }
    }
}

// Waits up to timeout ms for a message, then handles every waiting one.
void task_pend(WORD port, TASKHDL self, int32_t timeout) {
    for (int i = 0; i < 100; ++i) {
        WORD type = 0;
        TmvMessage m = {};
        RET_CODE r = exec_message_pend(self, &type, &m, sizeof m, i == 0 ? timeout : -1, nullptr);
        if (r != EXEC_RET_MAILBOX_FULL) {
            return;
        }
        if (type == TMVMSG_EVALUATE && tmvctrl_ctrl[port].state == TMV_TASK_NORMAL) {
            single_evaluate(m.statdev_index);
        }
    }
}

// Opens every socket that is marked or not open; TRUE when all are open.
BOOL sockets_open(WORD port, BOOL reopen) {
    TMVCTRL_CTRL &r = tmvctrl_ctrl[port];
    BOOL ok = TRUE;
    CsHold hold(&tmv_port_lock[port]);
    for (TMVCTRL_SOCKET &s : r.sockets) {
        if (!s.in_use) {
            continue;
        }
        if (s.usage <= 0) {
            // Its last device went: it is dropped.
            uninstall(s);
            COMLEDH h;
            {
                CsHold t(&tmv_lock);
                h = s.comled_handle;
                s = {FALSE, TMV_NO_SOCKET, FALSE, 0, 0, NO_COMLED};
            }
            if (h != NO_COMLED) {
                comled_unregister(h);
            }
            continue;
        }
        if (!reopen && !s.change && s.socket != TMV_NO_SOCKET) {
            continue;
        }
        if (s.socket != TMV_NO_SOCKET) {
            uninstall(s);
        }
        if (install(r, s)) {
            s.change = FALSE;
        } else {
            ok = FALSE;
        }
    }
    return ok;
}

void sockets_close(WORD port) {
    CsHold hold(&tmv_port_lock[port]);
    for (TMVCTRL_SOCKET &s : tmvctrl_ctrl[port].sockets) {
        if (s.in_use) {
            uninstall(s);
            s.change = TRUE;
        }
    }
}

BOOL any_change(TMVCTRL_CTRL &r) {
    CsHold hold(&tmv_lock);
    for (TMVCTRL_SOCKET &s : r.sockets) {
        if (s.in_use && (s.change || s.usage <= 0 || s.socket == TMV_NO_SOCKET)) {
            return TRUE;
        }
    }
    return FALSE;
}

// The output pass: posts queued layouts until one fails; TRUE when one went out.
BOOL output_pass(WORD port) {
    BOOL busy = FALSE;
    for (;;) {
        SDVIDX device;
        {
            CsHold hold(&tmv_lock);
            TMVCTRL_CTRL &r = tmvctrl_ctrl[port];
            if (r.changed.empty()) {
                break;
            }
            device = r.changed.front();
            r.changed.pop_front();
        }
        if (tmvctrl_message_output(port, device) != COMERR_OK) {
            break;
        }
        busy = TRUE;
    }
    return busy;
}

// TRUE when the record has no device and no socket left: it is given back and its task ends.
BOOL record_release(WORD port) {
    CsHold hold(&tmv_lock);
    TMVCTRL_CTRL &r = tmvctrl_ctrl[port];
    if (!r.devices.empty()) {
        return FALSE;
    }
    for (TMVCTRL_SOCKET &s : r.sockets) {
        if (s.in_use) {
            return FALSE;
        }
    }
    record_clear(r);
    return TRUE;
}

DWORD tmvctrl_task(USER_PTR ptr) {
    WORD port = static_cast<WORD>(ptr);
    TASKHDL self;
    {
        CsHold hold(&tmv_lock);
        self = tmvctrl_ctrl[port].task_no;
    }
    sockets_open(port, FALSE);
    // The start-up wait, on the timer tick.
    DWORD start = read_timer_tick();
    while (static_cast<LONG>(read_timer_tick() - start) < tmvctrl_initial_startup_time) {
        if (exec_task_return(self)) {
            exec_message_setup_ex(self, FALSE, TRUE);
            exec_task_terminate(self);
            return 0;
        }
        task_pend(port, self, 100);
    }
    dbg_printf("\ntmvctrl startup done ! ");
    FetchContext context = {port};
    TMV_FETCH fetch = {&context, fetch_get, fetch_check, fetch_monitor, fetch_layout};
    BOOL was_active = TRUE;
    DWORD tick = read_timer_tick();
    for (;;) {
        if (exec_task_return(self)) {
            break;
        }
        TMVCTRL_CTRL &r = tmvctrl_ctrl[port];
        BOOL active = xover_local_active2(56, TRUE);
        if (active != was_active) {
            r.state = TMV_TASK_INACTIVE;
        }
        switch (r.state) {
        case TMV_TASK_INACTIVE:
            if (!active) {
                sockets_close(port);
                task_pend(port, self, 250);
            } else if (sockets_open(port, TRUE)) {
                r.state = TMV_TASK_RESET;
            } else {
                task_pend(port, self, 1000); // a socket that will not open is tried again later
            }
            was_active = active;
            continue;
        case TMV_TASK_RESTART:
            r.comled_timeout = TMVCTRL_REFRESH + 2000;
            if (!sockets_open(port, FALSE)) {
                task_pend(port, self, 1000);
                continue;
            }
            r.state = TMV_TASK_RESET;
            [[fallthrough]];
        case TMV_TASK_RESET: {
            r.comled_timeout = 10000;
            BOOL empty;
            {
                CsHold hold(&tmv_lock);
                empty = r.devices.empty();
            }
            if (empty) {
                sockets_open(port, FALSE); // drops the sockets that lost their last device
                if (record_release(port)) {
                    exec_message_setup_ex(self, FALSE, TRUE);
                    exec_task_terminate(self);
                    return 0;
                }
                task_pend(port, self, 1000);
                continue;
            }
            if (any_change(r)) {
                r.state = TMV_TASK_RESTART;
                task_pend(port, self, 100);
                continue;
            }
            dbg_printf("\ntmvctrl init done ");
            tick = read_timer_tick();
            {
                // Requests made before were dropped: every device is evaluated once now.
                CsHold hold(&tmv_lock);
                r.evaluation_request = TRUE;
            }
            r.state = TMV_TASK_NORMAL;
            break;
        }
        case TMV_TASK_NORMAL:
            break;
        }
        r.comled_timeout = TMVCTRL_REFRESH * MAX_TMVCTRL_SOCKETS * 3;
        DWORD now = read_timer_tick();
        LONG elapsed = static_cast<LONG>(now - tick);
        tick = now;
        tmvctrl_xmlupdate(&r.monitors, &fetch, elapsed);
        if (exec_task_return(self)) {
            break;
        }
        if (any_change(r)) {
            r.state = TMV_TASK_RESTART;
            continue;
        }
        task_pend(port, self, KOQ_TASK_TIME);
        full_evaluate(port);
        // Layouts wait for a finished discovery: before it no layout or monitor is known, and
        // a text taken from the queue then would be lost.
        if (r.monitors.state == TVM_STATE::IDLE && output_pass(port)) {
            continue;
        }
    }
    exec_message_setup_ex(self, FALSE, TRUE);
    exec_task_terminate(self);
    return 0;
}

WORD port_find(const char *name) {
    for (WORD i = 0; i < MAX_TMVCTRL; ++i) {
        if (tmvctrl_ctrl[i].in_use && strcmp(tmvctrl_ctrl[i].port_name, name) == 0) {
            return i;
        }
    }
    return TMV_NO_PORT;
}

WORD socket_find(TMVCTRL_CTRL &r, DWORD address) {
    for (WORD i = 0; i < MAX_TMVCTRL_SOCKETS; ++i) {
        if (r.sockets[i].in_use && r.sockets[i].ip_address == address) {
            return i;
        }
    }
    for (WORD i = 0; i < MAX_TMVCTRL_SOCKETS; ++i) {
        if (!r.sockets[i].in_use) {
            r.sockets[i] = {TRUE, TMV_NO_SOCKET, TRUE, address, 0, NO_COMLED};
            return i;
        }
    }
    return TMV_NO_SOCKET;
}

void socket_release(TMVCTRL_CTRL &r, WORD sock) {
    if (sock >= MAX_TMVCTRL_SOCKETS || !r.sockets[sock].in_use) {
        return;
    }
    TMVCTRL_SOCKET &s = r.sockets[sock];
    if (s.usage <= 0) {
        report_error(ERR_SOFTWARE, "socket usage error");
        return;
    }
    if (--s.usage == 0) {
        s.change = TRUE; // the task closes and drops it
    }
}

} // namespace

LONG tmvctrl_initial_startup_time = 10000;

BOOL tmvctrl_init() {
    if (!tmv_locks_ready) {
        InitializeCriticalSection(&tmv_lock, 0);
        for (CRITICAL_SECTION &cs : tmv_port_lock) {
            InitializeCriticalSection(&cs, 0);
        }
        tmv_locks_ready = true;
    }
    CsHold hold(&tmv_lock);
    for (TMVCTRL_CTRL &r : tmvctrl_ctrl) {
        r.monitors.xml = nullptr;
        record_clear(r);
    }
    return TRUE;
}

BOOL tmvctrl_setup(LPORT, DWORD device_address1, DWORD, WORD ipport1, WORD, const char *, WORD,
                   DEVIDX status_device_index, BOOL) {
    if (device_address1 == 0 || device_address1 == 0xFFFFFFFF) {
        report_error(ERR_WARNING, "Invalid IP address - setup ignored");
        return FALSE;
    }
    char socket_name[40] = "", port_name[40] = "";
    if (!statdev_name_extract(status_device_index, socket_name, sizeof socket_name, port_name,
                              sizeof port_name, "TMVCTRL~")) {
        return FALSE;
    }
    if (strlen(port_name) >= sizeof tmvctrl_ctrl[0].port_name) {
        report_error(ERR_WARNING, "TMVCTRL port name too long - setup ignored");
        return FALSE;
    }
    WORD port;
    TASKHDL task = NULL_TASK;
    {
        CsHold hold(&tmv_lock);
        port = port_find(port_name);
        if (port == TMV_NO_PORT) {
            for (WORD i = 0; i < MAX_TMVCTRL && port == TMV_NO_PORT; ++i) {
                if (!tmvctrl_ctrl[i].in_use && tmvctrl_ctrl[i].task_no == NULL_TASK) {
                    port = i;
                }
            }
            if (port == TMV_NO_PORT) {
                report_error(ERR_WARNING, "Too many TMVCTRL ports Installed ");
                return FALSE;
            }
            TMVCTRL_CTRL &r = tmvctrl_ctrl[port];
            record_clear(r);
            r.in_use = TRUE;
            strcpy(r.port_name, port_name);
            DWORD own_address = 0;
            WORD own_port = 0;
            statdev_get_netinfo(status_device_index, &own_address, &own_port);
            r.ip_port = own_port != 0 ? own_port : ipport1 != 0 ? ipport1 : TMVCTRL_TCPIP_PORT;
            r.monitors.ctrl_port = port;
            strcpy(r.monitors.port_name, port_name);
            DWORD ip = device_address1;
            MySnprintf(r.monitors.ip, sizeof r.monitors.ip, "%u.%u.%u.%u", (ip >> 24) & 0xFF,
                       (ip >> 16) & 0xFF, (ip >> 8) & 0xFF, ip & 0xFF);
        }
        TMVCTRL_CTRL &r = tmvctrl_ctrl[port];
        WORD sock = socket_find(r, device_address1);
        if (sock == TMV_NO_SOCKET) {
            report_error(ERR_WARNING, "Too many TMVCTRL sockets - setup ignored");
            return FALSE;
        }
        WORD old_port = bound_port(status_device_index);
        if (old_port != TMV_NO_PORT) {
            // An update of a bound device: it moves to its new socket and record.
            TMVCTRL_CTRL &o = tmvctrl_ctrl[old_port];
            WORD old_sock = statdev_info_get(status_device_index, TMVCTRLINFO_SOCK, nullptr);
            if (old_port != port || old_sock != sock) {
                socket_release(o, old_sock);
                ++r.sockets[sock].usage;
            }
            if (old_port != port) {
                std::erase(o.devices, status_device_index);
                std::erase(o.changed, status_device_index);
                r.devices.push_back(status_device_index);
            }
        } else {
            ++r.sockets[sock].usage;
            r.devices.push_back(status_device_index);
        }
        if (r.sockets[sock].comled_handle == NO_COMLED) {
            r.sockets[sock].comled_handle =
                comled_register4(RM_TMVCTRL, 0, 15000, device_address1, 0, status_device_index);
        }
        statdev_info_set(status_device_index, TMVCTRLINFO_PORT, port);
        statdev_info_set(status_device_index, TMVCTRLINFO_SOCK, sock);
        statdev_info_set(status_device_index, TMVCTRLINFO_VALID, TMVCTRL_SIGNATURE);
        if (r.task_no != NULL_TASK) {
            return TRUE;
        }
        task = exec_task_assign();
        if (task == NULL_TASK) {
            return TRUE; // bound; no task to run it
        }
        exec_message_setup_ex2(task, TRUE, TRUE, 0);
        r.task_no = task;
    }
    if (exec_task_create_ex(task, tmvctrl_task, EXPRESSION_TASK_STACK + 4000, 1, 0, 0, port, 0) !=
        RET_OK) {
        CsHold hold(&tmv_lock);
        tmvctrl_ctrl[port].task_no = NULL_TASK;
        exec_message_setup(task, FALSE);
        exec_task_unassign(task);
    }
    return TRUE;
}

BOOL tmvctrl_remove(LPORT, DEVIDX status_device_index, BOOL) {
    CsHold hold(&tmv_lock);
    WORD port = bound_port(status_device_index);
    if (port == TMV_NO_PORT) {
        report_error(ERR_WARNING, "TMVCTRL: removal of a device that is not bound ignored");
        return TRUE;
    }
    TMVCTRL_CTRL &r = tmvctrl_ctrl[port];
    std::erase(r.devices, status_device_index);
    std::erase(r.changed, status_device_index);
    socket_release(r, statdev_info_get(status_device_index, TMVCTRLINFO_SOCK, nullptr));
    info_unbind(status_device_index);
    return TRUE;
}

void tmvctrl_change_post(SDVIDX statdev_index) {
    WORD port = bound_port(statdev_index);
    if (port == TMV_NO_PORT) {
        return;
    }
    TASKHDL task;
    {
        CsHold hold(&tmv_lock);
        TMVCTRL_CTRL &r = tmvctrl_ctrl[port];
        for (SDVIDX d : r.changed) {
            if (d == statdev_index) {
                return;
            }
        }
        r.changed.push_back(statdev_index);
        task = r.task_no;
    }
    if (tmv_debug() && (debug_output_verbosity & 4)) {
        dbg_printf("\nTMVCTRL posting changed UMD sdv=%lu ",
                   static_cast<unsigned long>(statdev_index));
    }
    if (task != NULL_TASK) {
        TmvMessage m = {0};
        exec_message_send(task, 0, &m, sizeof m); // wakes the task
    }
}

BOOL tmvctrl_evaluation_request(WORD tmvctrl_port, SDVIDX statdev_index) {
    if (tmvctrl_port >= MAX_TMVCTRL) {
        return TRUE;
    }
    TASKHDL task;
    {
        CsHold hold(&tmv_lock);
        TMVCTRL_CTRL &r = tmvctrl_ctrl[tmvctrl_port];
        if (r.task_no == NULL_TASK) {
            return TRUE;
        }
        if (r.state != TMV_TASK_NORMAL) {
            return FALSE;
        }
        task = r.task_no;
    }
    TmvMessage m = {statdev_index};
    exec_message_send(task, TMVMSG_EVALUATE, &m, sizeof m);
    return TRUE;
}

WORD tmvctrl_get_pport(SDVIDX statdev_index) {
    WORD port = bound_port(statdev_index);
    return port == TMV_NO_PORT ? 256 : port;
}

COMERR tmvctrl_message_output(WORD tmvctrl_port, SDVIDX statdev_index) {
    if (tmvctrl_port >= MAX_TMVCTRL) {
        return COMERR_OK;
    }
    char text[STATDEV_TEXT_SIZE] = "";
    statdev_get_text(1, text, sizeof text, statdev_index);
    char variable[64], entry[LAYOUTOBJ_NAME_SIZE + 64];
    std::string uid;
    {
        CsHold hold(&tmv_lock);
        TMVCTRL_CTRL &r = tmvctrl_ctrl[tmvctrl_port];
        if (!tmvctrl_layout_names(r.port_name, text, variable, sizeof variable, entry,
                                  sizeof entry)) {
            return COMERR_OK;
        }
        auto it = r.layouts.find(entry);
        if (it == r.layouts.end()) {
            return COMERR_OK;
        }
        uid = it->second;
    }
    char uri[TMV_POST_SIZE] = "";
    get_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, variable, uri, sizeof uri);
    if (tmv_debug() && (debug_output_verbosity & 4)) {
        dbg_printf("\nfound changed TMVCTRL (index=%lu) ",
                   static_cast<unsigned long>(statdev_index));
    }
    if (uri[0] == '\0') {
        return COMERR_OK;
    }
    CsHold hold(&tmv_port_lock[tmvctrl_port]);
    COMERR e = tmv_httppost(tmvctrl_port, uri, uid.c_str());
    if (e != COMERR_OK && tmv_debug()) {
        dbg_printf("\nTMVCTRL[%d]: POST failed 0x%x ", tmvctrl_port, static_cast<unsigned>(e));
    }
    return e;
}

WORD tmvctrl_task_state(WORD tmvctrl_port) {
    CsHold hold(&tmv_lock);
    const TMVCTRL_CTRL &r = tmvctrl_ctrl[tmvctrl_port];
    return r.task_no == NULL_TASK ? WORD{0xFFFF} : r.state.load();
}

BOOL tmvctrl_layout_uid(WORD tmvctrl_port, const char *entry, char *uid, WORD uid_size) {
    CsHold hold(&tmv_lock);
    const TMVCTRL_CTRL &r = tmvctrl_ctrl[tmvctrl_port];
    auto it = r.layouts.find(entry);
    if (it == r.layouts.end()) {
        return FALSE;
    }
    MySnprintf(uid, uid_size, "%s", it->second.c_str());
    return TRUE;
}

void tmvctrl_bind() {
    COMM_HANDLERS h = device_row_handlers(tmvctrl_init, tmvctrl_setup, tmvctrl_remove, nullptr);
    h.change = [](LPORT, UNIT_TYPE, MEMIDX) {
        for (WORD i = 0; i < MAX_TMVCTRL; ++i) {
            TASKHDL task;
            {
                CsHold hold(&tmv_lock);
                if (tmvctrl_ctrl[i].task_no == NULL_TASK) {
                    continue;
                }
                tmvctrl_ctrl[i].evaluation_request = TRUE;
                task = tmvctrl_ctrl[i].task_no;
            }
            TmvMessage m = {0};
            exec_message_send(task, 0, &m, sizeof m);
        }
    };
    comm_model_driver_register(RM_TMVCTRL, h);
    STATDEV_TYPE_ENTRIES e = {};
    // Requests go to the task of the record the device is bound to, whatever its physical port.
    e.evaluation_request = [](UNIT_TYPE, SDTYPE, PPORT, WORD, SDVIDX statdev_index, const char *,
                              int) -> BOOL {
        WORD port = tmvctrl_get_pport(statdev_index);
        return tmvctrl_evaluation_request(port < MAX_TMVCTRL ? port : MAX_TMVCTRL, statdev_index);
    };
    e.change_post = [](SDVIDX statdev_index, WORD, const char *, int) {
        tmvctrl_change_post(statdev_index);
    };
    statdev_type_entries_register(SD_TMVCTRL, &e);
}
