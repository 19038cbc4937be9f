// The multiviewer windows: the message builder, the port options, the binding of windows to
// ports and sockets, the entries other subsystems call and the transmit path. The port task
// and the refresh manager, which do all sending, are in vipnet_task.cpp.
#include "writers/multiviewers/vipnet.h"

#include <cctype>
#include <cstring>
#include <strings.h>

#include "comm/commvar.h"
#include "comm/ports.h"
#include "exec/message.h"
#include "exec/report.h"
#include "log/crash.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "net/net.h"
#include "port/locklevel.h"
#include "statdev/address.h"
#include "statdev/dispatch.h"
#include "statdev/info.h"
#include "statdev/names.h"
#include "statdev/portreg.h"
#include "tally/sdvtally.h"
#include "util/bytetrace.h"
#include "util/freelist.h"
#include "util/snprintf.h"
#include "util/strings.h"
#include "var/named.h"
#include "writers/msgtoken.h"
#include "writers/multiviewers/vipnet_port.h"
#include "writers/porttask.h"
#include "writers/rowhandlers.h"
#include "writers/serwalk.h"
#include "writers/xoverhold.h"

std::atomic<WORD> vipnet_background_refresh{500};
WORD vipnet_port_count = 0;
VIPNET_CTRL vipnet_ctrl[MAX_VIPNET];
std::atomic<WORD> vipnet_mgr{NULL_TASK};

namespace {

RW_SEMAPHORE vipnet_rws;
WORD vipnetportfreelist[MAX_VIPNET];
WORD vipnetporttop = 0;
WORD vipnet_global_intensity = 0;

constexpr WORD DEVICE_SIGNATURE = 0xABCD;
constexpr WORD VIPNETINFO_VALID = 0;
constexpr WORD VIPNETINFO_PORT = 1;
constexpr WORD VIPNETINFO_DQLOC = 2;
constexpr WORD VIPNETINFO_SOCK = 3;
constexpr int32_t MAX_SOCKET_USAGE = 8192;

using msgtoken::Out;

} // namespace

WORD vipnet_message_build(WORD id, WORD intensity, BOOL sections, BOOL multilined, const char *text,
                          char *out, WORD size) {
    if (!size)
        return 0;
    out[0] = 0;
    if (sections)
        id = static_cast<WORD>(id / 10);
    if (id > 8192)
        return 0;
    Out o{out, size};
    o.seq(id, 'D');
    o.seq(intensity, 'I');
    if (!sections && !multilined)
        o.put("%1S");
    BOOL content = FALSE, line_open = FALSE, eom = FALSE;
    size_t length = text ? strnlen(text, STATDEV_TEXT_SIZE) : 0;
    for (size_t i = 0; i < length;) {
        int32_t v = 0;
        if (int n = msgtoken::numeric(text + i, "LIN", &v)) {
            if (multilined && line_open) {
                o.put("%Z");
                eom = TRUE;
            }
            o.seq(static_cast<unsigned>(v & 31), 'S');
            line_open = TRUE;
            i += static_cast<size_t>(n);
        } else if (int n = msgtoken::numeric(text + i, "AC", &v)) {
            o.seq(static_cast<unsigned>(v & 255), 'C');
            i += static_cast<size_t>(n);
        } else if (int n = msgtoken::numeric(text + i, "AF", &v)) {
            o.seq(static_cast<unsigned>(v & 255), 'A');
            i += static_cast<size_t>(n);
        } else if (int n = msgtoken::numeric(text + i, "AJ", &v)) {
            o.seq(static_cast<unsigned>(v & 255), 'J');
            i += static_cast<size_t>(n);
        } else {
            if (text[i] == '%')
                o.put("%%");
            else
                o.put(text + i, 1);
            content = TRUE;
            i++;
        }
    }
    if (multilined && line_open) {
        o.put("%Z");
        eom = TRUE;
    }
    if (multilined) {
        if (!eom)
            o.put("%Z");
    } else if (sections) {
        o.put(content ? "%Z" : " %Z");
    } else {
        o.put(content ? "%0S%Z" : " %0S%Z");
    }
    return o.at;
}

WORD vipnet_null_message(BOOL reset, BOOL sections, BOOL multilined, char *out, WORD size) {
    if (!size)
        return 0;
    out[0] = 0;
    Out o{out, size};
    if (!sections && !multilined) {
        o.put(reset ? "%0D%7S %24S %Z" : "%0D%7S %Z");
        return o.at;
    }
    // The format expands without arguments: "%%" gives one percent sign, the rest stays.
    for (const char *f = koq_null_msg_format; *f; f++) {
        if (f[0] == '%' && f[1] == '%')
            f++;
        o.put(f, 1);
    }
    return o.at;
}

// ---- Port options ----

namespace {

BOOL option_read(const char *prefix, const char *port_name, const char *readback_prefix,
                 const char *on_text, const char *off_text, BOOL *value) {
    char name[80];
    MySnprintf(name, sizeof name, "%s%s", prefix, port_name);
    // Settings written before names were kept whole name the cut form: read it when no
    // variable of the whole name exists.
    if (find_variable_index(NULL_HASH_HDL, VARTYPE_PUBLIC, name, nullptr) != RETVAL_FOUND) {
        char cut[26];
        MySnprintf(cut, sizeof cut, "%s", name);
        if (strcmp(cut, name) == 0 ||
            find_variable_index(NULL_HASH_HDL, VARTYPE_PUBLIC, cut, nullptr) != RETVAL_FOUND)
            return FALSE;
        MySnprintf(name, sizeof name, "%s", cut);
    }
    char text[512] = {};
    get_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, name, text, sizeof text);
    *value = strcasecmp(text, "on") == 0;
    char readback[96];
    MySnprintf(readback, sizeof readback, "%s%s", readback_prefix, port_name);
    glbvar_printf(readback, "%s", *value ? on_text : off_text);
    return TRUE;
}

} // namespace

BOOL vipnet_sections(const char *port_name) {
    BOOL on = FALSE;
    option_read("VipSections_", port_name, "_READVAR_VSec_", "sectioned", "not sectioned", &on);
    return on;
}

BOOL vipnet_multilined(const char *port_name) {
    BOOL on = FALSE;
    BOOL found = option_read("Multilined_", port_name, "_READVAR_VMul_", "multilined",
                             "not multilined", &on);
    if (vipnet_debug())
        dbg_printf("\n%s prt=%s %s", "vipnet_multilined", port_name,
                   found ? "(varname found) " : "");
    return on;
}

// ---- Locks and queues ----

BOOL vipnet_debug() {
    return debug_flag[19] || debug_flag[65];
}
void vipnet_lockw() {
    rws_lockw(&vipnet_rws);
}
void vipnet_unlockw() {
    rws_unlockw(&vipnet_rws);
}
void vipnet_port_lockw(WORD port) {
    rws_lockw(&vipnet_ctrl[port].port_rws);
}
void vipnet_port_unlockw(WORD port) {
    rws_unlockw(&vipnet_ctrl[port].port_rws);
}
void vipnet_mailbox_post(MAILBOX *mailbox) {
    serwalk_mailbox_post(mailbox);
}

namespace {

BOOL queue_once(QUEUE_START *queue, SDVIDX statdev_index) {
    return serwalk_queue_once(VIPNET_QUEUE_USER, queue, statdev_index);
}

void queue_take_off(QUEUE_START *queue, SDVIDX statdev_index) {
    serwalk_queue_take_off(VIPNET_QUEUE_USER, queue, statdev_index);
}

} // namespace

BOOL vipnet_queue_take(QUEUE_START *queue, SDVIDX *statdev_index) {
    return queueSDV_take_first(VIPNET_QUEUE_USER, statdev_index, queue);
}

void vipnet_queue_clear(QUEUE_START *queue) {
    while (queueSDV_take_first(VIPNET_QUEUE_USER, nullptr, queue)) {
    }
}

// ---- Ports and sockets ----

WORD vipnet_port_find(const char *port_name) {
    return porttask_port_find(vipnet_ctrl, port_name);
}

namespace {

WORD socket_find(WORD port, const char *name) {
    return porttask_socket_find(vipnet_ctrl[port], name);
}

VIPNET_SOCKET *socket_at(WORD port, WORD index) {
    if (port >= MAX_VIPNET || index >= VIPNET_MAX_SOCKET)
        return nullptr;
    VIPNET_SOCKET *s = &vipnet_ctrl[port].sockets[index];
    return s->inuse ? s : nullptr;
}

void usage_error() {
    report_error(ERR_SOFTWARE, "socket usage error");
}

// The socket is no longer used by any window: closed, its link monitor gone, out of the
// table. Under the port lock.
void socket_delete(WORD port, VIPNET_SOCKET *s) {
    if (s->comled_handle != NULL_COMLED_HANDLE)
        comled_unregister(s->comled_handle);
    s->comled_handle = NULL_COMLED_HANDLE;
    _vipnet_uninstall(port, s);
    *s = {};
}

BOOL bound(SDVIDX statdev_index) {
    return statdev_info_get(statdev_index, VIPNETINFO_VALID, nullptr) == DEVICE_SIGNATURE;
}

// The binding a bound window's info words name, FALSE with a warning when they name no port,
// element or socket of this driver (a record sent again after its port went).
BOOL binding_read(SDVIDX statdev_index, WORD *port, WORD *socket) {
    *port = statdev_info_get(statdev_index, VIPNETINFO_PORT, nullptr);
    WORD element = statdev_info_get(statdev_index, VIPNETINFO_DQLOC, nullptr);
    *socket = statdev_info_get(statdev_index, VIPNETINFO_SOCK, nullptr);
    if (*port < MAX_VIPNET && vipnet_ctrl[*port].inuse && element != 0xFFFF &&
        socket_at(*port, *socket))
        return TRUE;
    report_error(ERR_WARNING, "vipnet UMD bound to an unknown port or socket");
    return FALSE;
}

void unbind(SDVIDX statdev_index) {
    statdev_info_set(statdev_index, VIPNETINFO_PORT, MAX_VIPNET);
    statdev_info_set(statdev_index, VIPNETINFO_DQLOC, 0xFFFF);
    statdev_info_set(statdev_index, VIPNETINFO_SOCK, 0xFFFF);
    statdev_info_set(statdev_index, VIPNETINFO_VALID, 0);
}

WORD port_create(const char *port_name) {
    if (vipnetporttop == 0)
        return MAX_VIPNET;
    WORD port = vipnetportfreelist[--vipnetporttop];
    VIPNET_CTRL &p = vipnet_ctrl[port];
    vipnet_port_lockw(port);
    p.inuse = TRUE;
    strncopy_d2(p.port_name, port_name, VIPNET_NAME_SIZE - 1, 0);
    for (VIPNET_SOCKET &s : p.sockets)
        s = {};
    p.new_koq = p.device_list = {0xFFFF, 0xFFFF};
    p.tx_put = 0;
    p.offline = 0;
    p.comled_timeout = 10000;
    p.sections = vipnet_sections(port_name);
    p.multilined = vipnet_multilined(port_name);
    vipnet_port_unlockw(port);
    return port;
}

} // namespace

void vipnet_port_free(WORD port) {
    vipnet_lockw();
    if (vipnetporttop < MAX_VIPNET)
        vipnetportfreelist[vipnetporttop++] = port;
    vipnet_unlockw();
}

BOOL vipnet_init() {
    free_list_reset(vipnetportfreelist, vipnetporttop);
    rws_init(&vipnet_rws, "vipnet", RLL_RWS_VIPNET);
    for (WORD port = 0; port < MAX_VIPNET; port++) {
        VIPNET_CTRL &p = vipnet_ctrl[port];
        porttask_record_init(p, "vipnetport", RLL_RWS_VIPNET_CTRL_PORT);
        p.task_state = VIPNET_TASK_RESET;
        p.port_name[0] = 0;
        p.vip_startup_time = 30000;
        p.sections = p.multilined = FALSE;
        p.comled_timeout = 10000;
    }
    vipnet_background_refresh = 500;
    vipnet_port_count = 0;
    vipnet_mgr = NULL_TASK;
    return TRUE;
}

BOOL vipnet_setup(LPORT logical_port, DWORD device_address1, DWORD, WORD, WORD, const char *,
                  WORD device_model, DEVIDX status_device_index, BOOL) {
    SDVIDX device = status_device_index;
    if (logical_port == NULL_COMM_PORT) {
        report_error(ERR_WARNING, "Null comm port ignored");
        return FALSE;
    }
    if (device_address1 == 0 || device_address1 == 0xFFFFFFFF) {
        report_error(ERR_WARNING, "Invalid IP address - setup ignored");
        return FALSE;
    }
    char socket_name[VIPNET_SOCKET_NAME_SIZE] = {};
    char port_name[VIPNET_NAME_SIZE] = {};
    if (!statdev_name_extract(device, socket_name, sizeof socket_name, port_name, sizeof port_name,
                              device_model == RM_XUN4HD ? "XUNNET~" : "VIPNET~"))
        return FALSE;

    vipnet_lockw();
    WORD old_port = MAX_VIPNET, old_socket = 0xFFFF;
    BOOL was_bound = bound(device);
    if (was_bound && !binding_read(device, &old_port, &old_socket)) {
        vipnet_unlockw();
        return FALSE;
    }
    WORD port = vipnet_port_find(port_name);
    if (port == MAX_VIPNET) {
        port = port_create(port_name);
        if (port == MAX_VIPNET) {
            // The window stays unbound: refuse it so the record is not taken as working.
            vipnet_unlockw();
            report_error(ERR_WARNING, "Too many VIPNET ports Installed ");
            return FALSE;
        }
    }
    VIPNET_CTRL &p = vipnet_ctrl[port];
    vipnet_port_lockw(port);
    WORD index = socket_find(port, socket_name);
    if (index == VIPNET_MAX_SOCKET) {
        for (index = 0; index < VIPNET_MAX_SOCKET && p.sockets[index].inuse; index++) {
        }
        if (index == VIPNET_MAX_SOCKET) {
            vipnet_port_unlockw(port);
            vipnet_unlockw();
            report_error(ERR_WARNING, "Too many VIPNET sockets on one port ");
            return FALSE;
        }
        VIPNET_SOCKET &s = p.sockets[index];
        s = {};
        s.inuse = TRUE;
        strncopy_d2(s.name, socket_name, VIPNET_SOCKET_NAME_SIZE - 1, 0);
        s.socket = VIPNET_NO_HANDLE;
        s.change = TRUE;
        s.ip_address = device_address1;
        s.ip_port = comm_get_device_ipport(device_model, device);
        s.device_index = device;
        s.comled_handle =
            _comled_register4(RM_VIPNET, 0, 15000, device_address1, 0, device, __FILE__, __LINE__);
    }
    VIPNET_SOCKET &s = p.sockets[index];
    if (!was_bound) {
        if (++s.usage > MAX_SOCKET_USAGE)
            usage_error();
        queue_once(&p.device_list, device);
    } else if (old_port != port || old_socket != index) {
        if (old_port != port) {
            report_error(ERR_WARNING, "vipnet UMD port changed");
            vipnet_port_lockw(old_port);
        }
        VIPNET_SOCKET *old = socket_at(old_port, old_socket);
        if (old->usage < 1)
            usage_error();
        else if (--old->usage == 0)
            old->change = TRUE;
        if (++s.usage > MAX_SOCKET_USAGE)
            usage_error();
        if (old_port != port) {
            VIPNET_CTRL &o = vipnet_ctrl[old_port];
            queue_take_off(&o.device_list, device);
            EnterCriticalSection(&o.cs_new_koq);
            queue_take_off(&o.new_koq, device);
            LeaveCriticalSection(&o.cs_new_koq);
            vipnet_mailbox_post(&o.rdy);
            vipnet_port_unlockw(old_port);
            queue_once(&p.device_list, device);
        }
    }
    statdev_info_set(device, VIPNETINFO_DQLOC, p.device_list.end);
    statdev_info_set(device, VIPNETINFO_SOCK, index);
    statdev_info_set(device, VIPNETINFO_PORT, port);
    statdev_info_set(device, VIPNETINFO_VALID, DEVICE_SIGNATURE);
    statdev_port_idx_register(device, port);
    if (p.task_no == NULL_TASK) {
        comm_change_register3(RM_VIPNET, 0, vipnet_change_fnc);
        vipnet_task_start(port);
    }
    vipnet_port_unlockw(port);
    vipnet_unlockw();
    vipnet_new_post(device);
    vipnet_mgr_setup();
    return TRUE;
}

BOOL vipnet_remove(LPORT, DEVIDX status_device_index, BOOL) {
    SDVIDX device = status_device_index;
    vipnet_lockw();
    if (!bound(device)) {
        vipnet_unlockw();
        return TRUE;
    }
    WORD port = MAX_VIPNET, index = 0xFFFF;
    if (!binding_read(device, &port, &index)) {
        unbind(device);
        vipnet_unlockw();
        return TRUE;
    }
    VIPNET_CTRL &p = vipnet_ctrl[port];
    vipnet_port_lockw(port);
    queue_take_off(&p.device_list, device);
    // A window gone from the port is not sent again: its record may soon be another's.
    EnterCriticalSection(&p.cs_new_koq);
    queue_take_off(&p.new_koq, device);
    LeaveCriticalSection(&p.cs_new_koq);
    VIPNET_SOCKET *s = socket_at(port, index);
    if (s->usage <= 0) {
        usage_error();
    } else if (--s->usage == 0) {
        socket_delete(port, s);
    } else {
        s->change = TRUE;
    }
    vipnet_port_unlockw(port);
    unbind(device);
    vipnet_unlockw();
    vipnet_mailbox_post(&p.rdy);
    return TRUE;
}

// ---- Posts and requests ----

WORD vipnet_get_local_port(SDVIDX statdev_index) {
    if (!bound(statdev_index))
        return VIPNET_NO_PORT;
    WORD port = statdev_info_get(statdev_index, VIPNETINFO_PORT, nullptr);
    return port < MAX_VIPNET ? port : VIPNET_NO_PORT;
}

WORD vipnet_get_pport(SDVIDX statdev_index) {
    if (!bound(statdev_index))
        return 256;
    WORD port = statdev_info_get(statdev_index, VIPNETINFO_PORT, nullptr);
    return port < 256 ? port : 256;
}

const UNIT_SDV vipnet_unit = {
    EXP_STATDEV,
    statdev_get_name3,
    statdev_get_size,
    statdev_get_id,
    statdev_get_section2,
    statdev_get_type,
    vipnet_get_pport,
    statdev_get_port_idx,
    statdev_get_variable_handle,
    statdev_clock_assignment_setup,
    statdev_clock_assignment_check,
    statdev_cmdvar_event,
    statdev_clocktimer_event,
};

void vipnet_new_post(SDVIDX statdev_index) {
    WORD port = vipnet_get_local_port(statdev_index);
    if (port >= MAX_VIPNET)
        return;
    VIPNET_CTRL &p = vipnet_ctrl[port];
    vipnet_port_lockw(port);
    EnterCriticalSection(&p.cs_new_koq);
    queue_once(&p.new_koq, statdev_index);
    LeaveCriticalSection(&p.cs_new_koq);
    vipnet_port_unlockw(port);
    vipnet_mailbox_post(&p.rdy);
}

void vipnet_change_post(SDVIDX) {}

BOOL vipnet_evaluation_request(UNIT_TYPE, SDTYPE, WORD, SDVIDX statdev_index) {
    if (!bound(statdev_index)) {
        if (debug_flag[129])
            dbg_printf("\n%s-%d evaluation failed %s ", __FILE__, __LINE__, "DEVICE_SIGNATURE");
        return FALSE;
    }
    WORD port = statdev_info_get(statdev_index, VIPNETINFO_PORT, nullptr);
    if (port >= 256) {
        if (debug_flag[129])
            dbg_printf("\n%s-%d evaluation failed %s ", __FILE__, __LINE__, "port out of range");
        return FALSE;
    }
    if (port >= MAX_VIPNET || !writer_port_active())
        return TRUE;
    VIPNET_CTRL &p = vipnet_ctrl[port];
    if (p.task_state != VIPNET_TASK_NORMAL)
        return FALSE;
    if (p.task_no == NULL_TASK)
        return TRUE;
    DWORD body = statdev_index;
    exec_message_send(p.task_no, VIPNET_MSG_UPDATE, &body, sizeof body);
    return TRUE;
}

WORD vipnet_single_evaluate(WORD, SDVIDX statdev_index) {
    return static_cast<WORD>(__tally_single(statdev_index, &vipnet_unit, __FILE__, __LINE__));
}

void vipnet_change_fnc(LPORT, UNIT_TYPE, MEMIDX) {
    for (VIPNET_CTRL &p : vipnet_ctrl)
        if (p.task_no != NULL_TASK)
            vipnet_mailbox_post(&p.rdy);
}

// ---- Transmit path ----

namespace {

BOOL simulate_network() {
    return debug_flag[47];
}

void print_message(WORD port, WORD socket, const char *label, const BYTE *buffer, WORD length) {
    if (!vipnet_debug())
        return;
    dbg_printf("\nVIPNET(%02d,%02d) %s: ", port, socket, label);
    bytes_trace(buffer, length, [](WORD, BYTE b) { return b < 0x20; });
}

void buffer_empty(VIPNET_CTRL &p) {
    EnterCriticalSection(&p.cs_tx);
    p.tx_put = 0;
    LeaveCriticalSection(&p.cs_tx);
}

void offline_mark(WORD port, VIPNET_SOCKET *s, int tag) {
    VIPNET_CTRL &p = vipnet_ctrl[port];
    s->offline = TRUE;
    if (vipnet_debug())
        dbg_printf("\nVIPNET(%02d): %s offline (%d) ", port, TCPIPgetHostname(s->socket), tag);
    if (p.offline <= 0) {
        p.offline = 15000;
        exec_elapsed_time(&p.offline_gtick);
    }
}

void sent_report(WORD port, VIPNET_SOCKET *s, int32_t comled_timeout) {
    VIPNET_CTRL &p = vipnet_ctrl[port];
    if (s->comled_handle != NULL_COMLED_HANDLE)
        comled_update(s->comled_handle, comled_timeout);
    const DWORD values[3] = {0, s->socket, static_cast<DWORD>(p.comled_timeout)};
    comled_uip_data_event(0, 11, __LINE__, nullptr, nullptr, 3, values);
}

} // namespace

void vipnet_comled_timeout_set(WORD port, int32_t timeout) {
    // The link monitor takes nothing below 500 ms: a short refresh time must not stop it.
    vipnet_ctrl[port].comled_timeout = timeout < 500 ? 500 : timeout;
}

WORD vipnet_buffer_write(WORD port, const BYTE *buffer, WORD length) {
    if (length == 0)
        return 0;
    return porttask_buffer_append(vipnet_ctrl[port], buffer, length, "VIPNET tx buffer overflow !");
}

COMERR vipnet_send3(WORD port, WORD handle, WORD timeout) {
    VIPNET_CTRL &p = vipnet_ctrl[port];
    if (simulate_network()) {
        EnterCriticalSection(&p.cs_tx);
        print_message(port, handle, "TX", p.txbuffer, static_cast<WORD>(p.tx_put));
        p.tx_put = 0;
        LeaveCriticalSection(&p.cs_tx);
        return COMERR_OK;
    }
    EnterCriticalSection(&p.cs_tx);
    if (p.tx_put == 0) {
        LeaveCriticalSection(&p.cs_tx);
        return COMERR_OK;
    }
    if (handle == VIPNET_NO_HANDLE) {
        p.tx_put = 0;
        LeaveCriticalSection(&p.cs_tx);
        return COMERR_OK;
    }
    WORD length = static_cast<WORD>(p.tx_put);
    WORD sent = 0;
    COMERR err = COMERR_OK;
    while (sent < length) {
        WORD size = static_cast<WORD>(length - sent);
        print_message(port, handle, "TX", p.txbuffer + sent, size);
        err = TCPIPSendBuffer(handle, p.txbuffer + sent, &size, timeout);
        if (err != COMERR_OK)
            break;
        if (size == 0) {
            err = COMERR_TIMEOUT;
            break;
        }
        sent = static_cast<WORD>(sent + size);
    }
    if (err != COMERR_OK && vipnet_debug())
        dbg_printf("\nVIPNET(%02d,%02d): ipa=0x%08lx ipp=%02d TxErr=0x%02x ", port, handle,
                   static_cast<unsigned long>(TCPIPgetIPaddr(handle)), TCPIPgetIPport(handle),
                   static_cast<unsigned>(err));
    LeaveCriticalSection(&p.cs_tx);
    return err;
}

COMERR vipnet_send2(WORD port, WORD timeout, BOOL check_offline) {
    VIPNET_CTRL &p = vipnet_ctrl[port];
    COMERR answer = VIPNET_NO_SOCKET_TOOK;
    vipnet_port_lockw(port);
    for (VIPNET_SOCKET &s : p.sockets) {
        if (!s.inuse || (check_offline && s.offline))
            continue;
        if (s.socket == VIPNET_NO_HANDLE) {
            // Nothing can take the message here; the sockets after it still get it, and the
            // answer says only what was really sent.
            if (vipnet_debug())
                dbg_printf("\nVIPNET(%02d) NULL socket (1) ", port);
            continue;
        }
        if (vipnet_send3(port, s.socket, timeout) != COMERR_OK) {
            offline_mark(port, &s, 2);
        } else {
            sent_report(port, &s, p.comled_timeout);
            answer = COMERR_OK;
        }
    }
    buffer_empty(p);
    vipnet_port_unlockw(port);
    return answer;
}

COMERR vipnet_send1(WORD port, SDVIDX statdev_index, WORD timeout, BOOL check_offline) {
    VIPNET_CTRL &p = vipnet_ctrl[port];
    if (statdev_index == NULL_SDVIDX || (statdev_index & 0xFFF) == 0xFFF)
        return vipnet_send2(port, timeout, check_offline);
    if (bound(statdev_index)) {
        VIPNET_SOCKET *s =
            socket_at(port, statdev_info_get(statdev_index, VIPNETINFO_SOCK, nullptr));
        if (s && !s->offline) {
            if (s->socket == VIPNET_NO_HANDLE) {
                if (vipnet_debug())
                    dbg_printf("\nVIPNET(%02d) sdv=%08lx NULL socket (2)", port,
                               static_cast<unsigned long>(statdev_index));
            } else if (vipnet_send3(port, s->socket, timeout) != COMERR_OK) {
                comled_update(s->comled_handle, 1);
                offline_mark(port, s, 3);
            } else {
                sent_report(port, s, 80000);
            }
        }
    }
    buffer_empty(p);
    return COMERR_OK;
}

COMERR vipnet_send4(WORD port, WORD socket_index, WORD timeout) {
    VIPNET_CTRL &p = vipnet_ctrl[port];
    VIPNET_SOCKET *s = socket_at(port, socket_index);
    if (!s || s->offline || s->socket == VIPNET_NO_HANDLE) {
        buffer_empty(p);
        return VIPNET_NO_SOCKET_TOOK;
    }
    if (vipnet_send3(port, s->socket, timeout) != COMERR_OK)
        offline_mark(port, s, 1);
    else
        sent_report(port, s, p.comled_timeout);
    buffer_empty(p);
    return COMERR_OK;
}

COMERR vipnet_message_output(WORD port, SDVIDX statdev_index, BOOL, BOOL) {
    VIPNET_CTRL &p = vipnet_ctrl[port];
    char work[1024];
    WORD n = 0;
    {
        statdev_lockr sdv(statdev_index);
        if (!sdv)
            return COMERR_OK;
        // A window that reads a router not yet read since a takeover keeps what it showed.
        if (writer_send_held(statdev_index))
            return COMERR_OK;
        n = vipnet_message_build(sdv->id, vipnet_global_intensity, p.sections, p.multilined,
                                 sdv->text[1], work, sizeof work);
    }
    if (n)
        vipnet_buffer_write(port, reinterpret_cast<const BYTE *>(work), n);
    return vipnet_send1(port, statdev_index, 1000, FALSE);
}

COMERR vipnet_null_send(WORD port, BOOL reset, WORD timeout) {
    VIPNET_CTRL &p = vipnet_ctrl[port];
    char msg[40];
    WORD n = vipnet_null_message(reset, p.sections, p.multilined, msg, sizeof msg);
    vipnet_buffer_write(port, reinterpret_cast<const BYTE *>(msg), n);
    return vipnet_send2(port, timeout, FALSE);
}

BOOL _vipnet_install(WORD, VIPNET_SOCKET *s) {
    if (simulate_network()) {
        s->socket = 2;
        return TRUE;
    }
    s->socket = porttask_connect(s->ip_address, s->ip_port, VIPNET_NO_HANDLE);
    return s->socket != VIPNET_NO_HANDLE;
}

BOOL _vipnet_uninstall(WORD, VIPNET_SOCKET *s) {
    if (simulate_network())
        return TRUE;
    if (s->socket != VIPNET_NO_HANDLE)
        TCPIPUninstall(s->socket);
    s->socket = VIPNET_NO_HANDLE;
    return TRUE;
}

// ---- Debug dump and binding ----

void vipnet_socket_dump() {
    for (WORD port = 0; port < MAX_VIPNET; port++) {
        VIPNET_CTRL &p = vipnet_ctrl[port];
        if (p.device_list.start == 0xFFFF)
            continue;
        vipnet_port_lockw(port);
        dbg_printf("\n\nVIP sockets on port %02d ", port);
        for (const VIPNET_SOCKET &s : p.sockets)
            if (s.inuse)
                dbg_printf("\nVIPNET sdv=%08lx socket %03d %s %s ip=%08lx offline=%02d "
                           "usage=%02d ",
                           static_cast<unsigned long>(s.device_index), s.socket, s.name,
                           p.port_name, static_cast<unsigned long>(s.ip_address), s.offline,
                           s.usage);
        vipnet_port_unlockw(port);
    }
}

void vipnet_bind() {
    COMM_HANDLERS h = device_row_handlers(vipnet_init, vipnet_setup, vipnet_remove, nullptr);
    comm_model_driver_register(RM_VIPNET, h);
    comm_model_driver_register(RM_XUN4HD, h);
    STATDEV_TYPE_ENTRIES e = {};
    e.evaluation_request = [](UNIT_TYPE unit_type, SDTYPE type, PPORT, WORD, SDVIDX statdev_index,
                              const char *, int) -> BOOL {
        return vipnet_evaluation_request(unit_type, type, vipnet_get_pport(statdev_index),
                                         statdev_index);
    };
    e.change_post = [](SDVIDX statdev_index, WORD, const char *, int) {
        vipnet_change_post(statdev_index);
    };
    statdev_type_entries_register(SD_KOQ_VIPNET, &e);
    statdev_type_entries_register(SD_KOQ_XUN4HD, &e);
    STATDEV_ADDRESS_HOOKS address = {};
    address.vipnet_sections = vipnet_sections;
    address.vipnet_multilined = vipnet_multilined;
    statdev_address_hooks_register(&address);
    crash_hooks.vipnet_socket_dump = vipnet_socket_dump;
}

// ---- Tests and debug pages ----

int32_t vipnet_task_state(WORD port) {
    return port < MAX_VIPNET ? vipnet_ctrl[port].task_state.load() : -1;
}

WORD vipnet_task_no(WORD port) {
    return port < MAX_VIPNET ? static_cast<WORD>(vipnet_ctrl[port].task_no)
                             : static_cast<WORD>(NULL_TASK);
}

WORD vipnet_socket_count(WORD port) {
    if (port >= MAX_VIPNET)
        return 0;
    return porttask_socket_count(vipnet_ctrl[port]);
}

int32_t vipnet_socket_usage(WORD port, const char *socket_name) {
    if (port >= MAX_VIPNET)
        return -1;
    vipnet_port_lockw(port);
    WORD i = socket_find(port, socket_name);
    int32_t usage = i < VIPNET_MAX_SOCKET ? vipnet_ctrl[port].sockets[i].usage : -1;
    vipnet_port_unlockw(port);
    return usage;
}

BOOL vipnet_socket_state(WORD port, WORD index, BOOL *offline, WORD *handle) {
    if (port >= MAX_VIPNET || index >= VIPNET_MAX_SOCKET)
        return FALSE;
    vipnet_port_lockw(port);
    const VIPNET_SOCKET &s = vipnet_ctrl[port].sockets[index];
    BOOL inuse = s.inuse;
    if (offline)
        *offline = s.offline;
    if (handle)
        *handle = s.socket;
    vipnet_port_unlockw(port);
    return inuse;
}

WORD vipnet_running_ports() {
    vipnet_lockw();
    WORD n = vipnet_port_count;
    vipnet_unlockw();
    return n;
}
