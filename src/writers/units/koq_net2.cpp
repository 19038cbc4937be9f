// The networked display units: the message builder, the port names, the binding of units and
// frames to ports, the entries other subsystems call, the driver settings and the transmit
// path with its link supervision. The port task, which does all sending, is koq_net2_task.cpp.
#include "writers/units/koq_net2.h"

#include <cctype>
#include <cstring>
#include <strings.h>

#include "comm/commvar.h"
#include "comm/ports.h"
#include "exec/message.h"
#include "exec/report.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "memory/devmodel_hooks.h"
#include "net/net.h"
#include "port/locklevel.h"
#include "statdev/address.h"
#include "statdev/dispatch.h"
#include "statdev/ids.h"
#include "statdev/info.h"
#include "statdev/names.h"
#include "statdev/portreg.h"
#include "statdev/record.h"
#include "tally/sdvtally.h"
#include "tally/tally.h"
#include "tally/task.h"
#include "util/bytetrace.h"
#include "util/freelist.h"
#include "util/parse.h"
#include "util/snprintf.h"
#include "util/strings.h"
#include "var/named.h"
#include "var/sysvar.h"
#include "writers/directtext.h"
#include "writers/msgtoken.h"
#include "writers/porttask.h"
#include "writers/rowhandlers.h"
#include "writers/serwalk.h"
#include "writers/units/koq_net2_port.h"
#include "writers/xoverhold.h"

WORD koq_background_refresh = 1000;
int32_t koq_offline_timeout = 15000;
int32_t koq_rx_timeout = 10000;
BOOL koq3590e_allow_default_line = TRUE;
BOOL koq3590e_null_refresh = FALSE;
BOOL koq_startup_refresh = TRUE;
BOOL koq_startup_refresh_delay_enable = TRUE;
WORD koq_startup_refresh_delay = 20;
WORD koq_startup_refresh_delay_threshold = 50;
char koq_null_msg_format[33] = "%%0D %%Z";

KOQNET_CTRL koqnet_ctrl[MAX_KOQ3590E];
std::atomic<DWORD> changed_koq_port{0};

namespace {

RW_SEMAPHORE koqnet_rws; // the port-name table and the free list
WORD koqnetportfreelist[MAX_KOQ3590E];
WORD koqnetporttop = 0;
WORD last_intensity = 255;

constexpr WORD DEVICE_SIGNATURE = 0xAAAA;
constexpr WORD KOQMSGINFO_VALID = 0;
constexpr WORD KOQMSGINFO_QLOC = 1;
constexpr WORD KOQMSGINFO_PORT = 2;
constexpr WORD TX_MESSAGE_TIMEOUT = 1000;
// Unsent bytes a unit may leave before it is written nothing more: two transmit buffers, less
// than one message per frame of a full port.
constexpr DWORD KOQNET_TX_BACKLOG = 2048;
constexpr char szEscapes[] = "\x1B\x1B\x1B\x1B\x1B\x1B\x1B\x1B\x1B\x1B";

using msgtoken::Out;

} // namespace

WORD koq3590e_message_build(WORD id, WORD intensity, BOOL default_line, const char *text, BOOL sync,
                            char *out, WORD size) {
    if (!size)
        return 0;
    out[0] = 0;
    Out o{out, size};
    o.seq(id, 'D');
    o.seq(intensity, 'I');
    if (default_line)
        o.put("%1S");
    BOOL wrote_text = FALSE;
    size_t length = text ? strnlen(text, STATDEV_TEXT_SIZE) : 0;
    for (size_t i = 0; i < length;) {
        int32_t v = 0;
        if (int n = msgtoken::numeric(text + i, "LIN", &v)) {
            o.seq(static_cast<unsigned>(v & 0x1F), 'S');
            i += static_cast<size_t>(n);
        } else if (int n = msgtoken::numeric(text + i, "AC", &v)) {
            o.seq(static_cast<unsigned>(v & 0xFF), 'C');
            i += static_cast<size_t>(n);
        } else if (int n = msgtoken::numeric(text + i, "AF", &v)) {
            o.seq(static_cast<unsigned>(v & 3), 'A');
            i += static_cast<size_t>(n);
        } else if (int n = msgtoken::numeric(text + i, "AJ", &v)) {
            o.seq(static_cast<unsigned>(v & 3), 'J');
            i += static_cast<size_t>(n);
        } else {
            if (text[i] == '%')
                o.put("%%");
            else
                o.put(text + i, 1);
            wrote_text = TRUE;
            i++;
        }
    }
    o.put(wrote_text ? "%0S%Z" : " %0S%Z");
    if (sync)
        o.put("%D%Z");
    return o.at;
}

WORD koq3590e_null_message(char *out, WORD size) {
    Out o{out, size};
    if (size)
        out[0] = 0;
    o.put("%0D%7S %24S %Z");
    return o.at;
}

// ---- Port names ----

WORD koq3590net_port_name_extract(char *port_name, WORD port_name_size, const char *socket_name,
                                  WORD socket_name_size) {
    if (!port_name || port_name_size == 0 || !socket_name)
        return 0;
    port_name[0] = 0;
    size_t length = socket_name_size ? strnlen(socket_name, socket_name_size) : strlen(socket_name);
    size_t end = length;
    while (end > 0 && isdigit(static_cast<unsigned char>(socket_name[end - 1])))
        end--;
    if (end == 0) {
        // The name comes from a record: a warning, in printable characters.
        char text[96];
        MySnprintf(text, sizeof text, "KOQNET name %.*s invalid ! ",
                   static_cast<int>(length < 40 ? length : 40), socket_name);
        for (char *c = text; *c; c++)
            if (!isprint(static_cast<unsigned char>(*c)))
                *c = '?';
        report_error(ERR_WARNING, text);
        return 0;
    }
    unsigned char c = static_cast<unsigned char>(socket_name[end - 1]);
    size_t n = (isprint(c) && ispunct(c)) ? end - 1 : length;
    if (n > static_cast<size_t>(port_name_size - 1))
        n = port_name_size - 1u;
    memcpy(port_name, socket_name, n);
    port_name[n] = 0;
    return static_cast<WORD>(n);
}

BOOL koq3590net_name_extract(SDVIDX statdev_index, char *socket_name, WORD socket_name_size,
                             char *port_name, WORD port_name_size, const char *) {
    char local[KOQNET_NAME_SIZE + 1];
    if (!socket_name || !socket_name_size) {
        socket_name = local;
        socket_name_size = sizeof local;
    }
    if (!statdev_get_name(socket_name, socket_name_size, statdev_index)) {
        report_error(ERR_WARNING, "KOQNET name not found !");
        return FALSE;
    }
    return koq3590net_port_name_extract(port_name, port_name_size, socket_name, 0) > 0;
}

// ---- Locks, queues, debug ----

BOOL koqnet_debug() {
    return debug_flag[19] || debug_flag[66];
}

BOOL koqnet_heartbeat_port(const KOQNET_CTRL &p) {
    return p.screen_device_model == RM_KOQ_HVNET;
}

void koq3590e_port_lockw(WORD port) {
    rws_lockw(&koqnet_ctrl[port].port_rws);
}
void koq3590e_port_unlockw(WORD port) {
    rws_unlockw(&koqnet_ctrl[port].port_rws);
}

void koqnet_busy_clear(WORD port) {
    changed_koq_port.fetch_and(~(1u << (port % 32)));
}

void koqnet_mailbox_post(MAILBOX *mailbox) {
    serwalk_mailbox_post(mailbox);
}

BOOL koqnet_queue_once(QUEUE_START *queue, SDVIDX statdev_index) {
    return serwalk_queue_once(KOQNET_QUEUE_USER, queue, statdev_index);
}

BOOL koqnet_queue_take(QUEUE_START *queue, SDVIDX *statdev_index) {
    return queueSDV_take_first(KOQNET_QUEUE_USER, statdev_index, queue);
}

void koqnet_queue_take_off(QUEUE_START *queue, SDVIDX statdev_index) {
    serwalk_queue_take_off(KOQNET_QUEUE_USER, queue, statdev_index);
}

void koqnet_queue_clear(QUEUE_START *queue) {
    while (queueSDV_take_first(KOQNET_QUEUE_USER, nullptr, queue)) {
    }
}

// ---- Ports ----

WORD koq3590e_port_find(const char *port_name) {
    return porttask_port_find(koqnet_ctrl, port_name);
}

WORD koqnet_socket_find(WORD port, const char *name) {
    return porttask_socket_find(koqnet_ctrl[port], name);
}

namespace {

// A new port of that name, with its empty queues and socket table and its task, whatever
// device names it first. MAX_KOQ3590E with a warning when every port is taken. Under the
// driver lock.
WORD port_create(const char *port_name, WORD interface_no, WORD screen_model, DEVIDX device) {
    if (koqnetporttop == 0) {
        report_error(ERR_WARNING, " Install too many KOQNET ports");
        return MAX_KOQ3590E;
    }
    WORD port = koqnetportfreelist[--koqnetporttop];
    KOQNET_CTRL &p = koqnet_ctrl[port];
    koq3590e_port_lockw(port);
    p.inuse = TRUE;
    strncopy_d2(p.port_name, port_name, KOQNET_NAME_SIZE - 1, 0);
    for (KOQNET_SOCKET &s : p.sockets)
        s = {};
    p.changed_koq = p.new_koq = p.device_list = p.eval_queueSDV = {0xFFFF, 0xFFFF};
    p.changed_koq_count = 0;
    p.koq_count = 0;
    p.port_intensity = 255;
    p.koq_direct_text = {};
    p.koq_direct_text.device = DIRECT_TEXT_NO_DEVICE;
    p.interface_no = interface_no;
    p.screen_device_model = screen_model;
    p.umd_device_model = 0;
    p.ip_port = device != NULL_SDVIDX && screen_model ? comm_get_device_ipport(screen_model, device)
                                                      : KOQ3590E_TCPIP_PORT;
    p.offline_timer = 0;
    p.heartbeat_request = FALSE;
    p.evaluation_request = FALSE;
    p.koq_holdoff_time = 0;
    p.koq_evaluation_time = 0;
    p.tx_put = 0;
    koqnet_busy_clear(port);
    koqnet_task_start(port);
    koq3590e_port_unlockw(port);
    return port;
}

BOOL bound(SDVIDX statdev_index, WORD *port) {
    if (statdev_info_get(statdev_index, KOQMSGINFO_VALID, nullptr) != DEVICE_SIGNATURE)
        return FALSE;
    WORD p = statdev_info_get(statdev_index, KOQMSGINFO_PORT, nullptr);
    if (p >= MAX_KOQ3590E)
        return FALSE;
    if (port)
        *port = p;
    return TRUE;
}

void unbind(SDVIDX statdev_index) {
    statdev_info_set(statdev_index, KOQMSGINFO_QLOC, 0xFFFF);
    statdev_info_set(statdev_index, KOQMSGINFO_PORT, MAX_KOQ3590E);
    statdev_info_set(statdev_index, KOQMSGINFO_VALID, 0);
}

// A bound device whose port word names no port of this driver is a stale record: warn and
// refuse, never stop.
BOOL stale_binding(SDVIDX statdev_index) {
    if (statdev_info_get(statdev_index, KOQMSGINFO_VALID, nullptr) != DEVICE_SIGNATURE)
        return FALSE;
    WORD p = statdev_info_get(statdev_index, KOQMSGINFO_PORT, nullptr);
    if (p < MAX_KOQ3590E && koqnet_ctrl[p].inuse)
        return FALSE;
    report_error(ERR_WARNING, "KOQNET device bound to an unknown port - setup ignored");
    return TRUE;
}

} // namespace

void koqnet_port_release(WORD port) {
    rws_lockw(&koqnet_rws);
    koq3590e_port_lockw(port);
    koq3590e_port_remove(port);
    koq3590e_port_unlockw(port);
    rws_unlockw(&koqnet_rws);
}

void koqnet_port_free(WORD port) {
    rws_lockw(&koqnet_rws);
    if (koqnetporttop < MAX_KOQ3590E)
        koqnetportfreelist[koqnetporttop++] = port;
    rws_unlockw(&koqnet_rws);
}

BOOL koq3590e_msg_init() {
    free_list_reset(koqnetportfreelist, koqnetporttop);
    rws_init(&koqnet_rws, "koqnet", RLL_RWS_KOQNET);
    for (WORD port = 0; port < MAX_KOQ3590E; port++) {
        KOQNET_CTRL &p = koqnet_ctrl[port];
        char name[24];
        MySnprintf(name, sizeof name, "koqnetport%d", port);
        porttask_record_init(p, name, RLL_RWS_KOQNET_CTRL_PORT);
        InitializeCriticalSection(&p.cs_changed_koq, 0);
        InitializeCriticalSection(&p.cs_direct_text, 0);
        InitializeCriticalSection(&p.cs_evaluate, 0);
        p.task_state = KOQNET_TASK_RESET;
        p.port_name[0] = 0;
        p.port_intensity = 255;
        p.koq_count = 0;
        p.koq_direct_text = {};
        p.koq_direct_text.device = DIRECT_TEXT_NO_DEVICE;
        p.changed_koq = p.eval_queueSDV = {0xFFFF, 0xFFFF};
        p.koq_startup_time = 10000;
        p.koq_holdoff_time = p.koq_evaluation_time = 0;
        p.evaluation_request = FALSE;
        p.interface_no = KOQNET_NO_INTERFACE;
        p.heartbeat_request = FALSE;
    }
    changed_koq_port = 0;
    last_intensity = 255;
    return TRUE;
}

BOOL koq3590net_msg_setup(LPORT logical_port, DWORD device_address1, DWORD, WORD, WORD,
                          const char *, WORD device_model, DEVIDX status_device_index, BOOL) {
    SDVIDX device = status_device_index;
    if (logical_port == NULL_COMM_PORT) {
        report_error(ERR_WARNING, "Null comm port ignored");
        return FALSE;
    }
    if (device_address1 == 0 || device_address1 == 0xFFFFFFFF) {
        report_error(ERR_WARNING, "Invalid IP address - setup ignored");
        return FALSE;
    }
    if (stale_binding(device))
        return FALSE;
    WORD interface_no = 0;
    statdev_get_info(device, SDINFO_INTERFACE, &interface_no);
    char socket_name[KOQNET_NAME_SIZE + 1] = {};
    char port_name[KOQNET_NAME_SIZE] = {};
    if (!koq3590net_name_extract(device, socket_name, sizeof socket_name, port_name,
                                 sizeof port_name, nullptr))
        return FALSE;

    rws_lockw(&koqnet_rws);
    WORD port = koq3590e_port_find(port_name);
    if (port == MAX_KOQ3590E) {
        port = port_create(port_name, interface_no, device_model, device);
        if (port == MAX_KOQ3590E) {
            rws_unlockw(&koqnet_rws);
            return FALSE;
        }
    }
    KOQNET_CTRL &p = koqnet_ctrl[port];
    koq3590e_port_lockw(port);
    WORD i = koqnet_socket_find(port, socket_name);
    if (i == KOQNET_MAX_SOCKET) {
        for (i = 0; i < KOQNET_MAX_SOCKET && p.sockets[i].inuse; i++) {
        }
        if (i == KOQNET_MAX_SOCKET) {
            koq3590e_port_unlockw(port);
            rws_unlockw(&koqnet_rws);
            report_error(ERR_WARNING, "Too many sockets defined");
            return FALSE;
        }
        KOQNET_SOCKET &s = p.sockets[i];
        s = {};
        s.inuse = TRUE;
        strncopy_d2(s.name, socket_name, KOQNET_NAME_SIZE, 0);
        s.ip_address = device_address1;
        s.socket = KOQNET_NO_HANDLE;
        s.change = TRUE;
        s.offline = TRUE;
        s.comled_handle = NULL_COMLED_HANDLE;
        s.device_index = device;
        p.koq_count++;
    } else if (p.sockets[i].ip_address != device_address1) {
        p.sockets[i].ip_address = device_address1;
        p.sockets[i].change = TRUE;
    }
    // The first unit of a port that frames made decides its model and TCP port.
    if (p.screen_device_model == 0) {
        p.screen_device_model = device_model;
        p.ip_port = comm_get_device_ipport(device_model, device);
        p.interface_no = interface_no;
    }
    statdev_info_set(device, KOQMSGINFO_PORT, port);
    statdev_info_set(device, KOQMSGINFO_QLOC, 0xFFFF);
    statdev_info_set(device, KOQMSGINFO_VALID, DEVICE_SIGNATURE);
    if (p.task_no == NULL_TASK)
        koqnet_task_start(port);
    comm_change_register3(p.screen_device_model, 0, koq3590e_msg_change_fnc);
    koq3590e_port_unlockw(port);
    rws_unlockw(&koqnet_rws);
    koq3590e_msg_new_post(device);
    return TRUE;
}

BOOL koq3590frm_msg_setup(LPORT logical_port, DWORD, DWORD, WORD, WORD, const char *,
                          WORD device_model, DEVIDX status_device_index, BOOL) {
    SDVIDX device = status_device_index;
    if (logical_port == NULL_COMM_PORT) {
        report_error(ERR_WARNING, "Null comm port ignored");
        return FALSE;
    }
    char name[STATDEV_NAME_SIZE + 1] = {};
    if (!statdev_get_name(name, sizeof name, device)) {
        report_error(ERR_WARNING, "KOQNET name not found !");
        return FALSE;
    }
    char port_name[KOQNET_NAME_SIZE] = {};
    char frame_name[STATDEV_NAME_SIZE + 1] = {};
    if (!extract_resource_names(port_name, sizeof port_name, frame_name, sizeof frame_name, name) ||
        !port_name[0] || !frame_name[0]) {
        report_error(ERR_WARNING, "KOQNET invalid name !");
        return FALSE;
    }
    if (stale_binding(device))
        return FALSE;
    WORD interface_no = 0;
    statdev_get_info(device, SDINFO_INTERFACE, &interface_no);

    rws_lockw(&koqnet_rws);
    WORD port = koq3590e_port_find(port_name);
    if (port == MAX_KOQ3590E) {
        port = port_create(port_name, interface_no, 0, NULL_SDVIDX);
        if (port == MAX_KOQ3590E) {
            rws_unlockw(&koqnet_rws);
            return FALSE;
        }
    }
    KOQNET_CTRL &p = koqnet_ctrl[port];
    koq3590e_port_lockw(port);
    koqnet_busy_clear(port);
    WORD old_port = MAX_KOQ3590E;
    if (bound(device, &old_port)) {
        // Set up again: it moves to the end of its (new) port's list.
        if (old_port != port)
            koq3590e_port_lockw(old_port);
        KOQNET_CTRL &o = koqnet_ctrl[old_port];
        koqnet_queue_take_off(&o.device_list, device);
        if (old_port != port) {
            EnterCriticalSection(&o.cs_changed_koq);
            koqnet_queue_take_off(&o.changed_koq, device);
            koqnet_queue_take_off(&o.eval_queueSDV, device);
            LeaveCriticalSection(&o.cs_changed_koq);
            EnterCriticalSection(&o.cs_new_koq);
            koqnet_queue_take_off(&o.new_koq, device);
            LeaveCriticalSection(&o.cs_new_koq);
            if (o.koq_count)
                o.koq_count--;
            koqnet_mailbox_post(&o.rdy);
            koq3590e_port_unlockw(old_port);
        }
    }
    BOOL added = koqnet_queue_once(&p.device_list, device);
    if (!added) {
        koq3590e_port_unlockw(port);
        rws_unlockw(&koqnet_rws);
        report_error(ERR_WARNING, "KOQNET frame not queued - setup ignored");
        unbind(device);
        return FALSE;
    }
    statdev_info_set(device, KOQMSGINFO_PORT, port);
    statdev_info_set(device, KOQMSGINFO_QLOC, p.device_list.end);
    statdev_info_set(device, KOQMSGINFO_VALID, DEVICE_SIGNATURE);
    statdev_port_idx_register(device, port);
    EnterCriticalSection(&p.cs_startup);
    p.koq_startup_time = p.task_state == KOQNET_TASK_NORMAL ? p.koq_startup_time : 10000;
    LeaveCriticalSection(&p.cs_startup);
    p.umd_device_model = device_model;
    if (old_port != port)
        p.koq_count++;
    if (p.task_no == NULL_TASK)
        koqnet_task_start(port);
    koq3590e_port_unlockw(port);
    rws_unlockw(&koqnet_rws);
    koq3590e_msg_new_post(device);
    return TRUE;
}

namespace {

// A frame is set up now when a unit of its port is there, and waits while none is: frames come
// in any order, and the first unit of a port decides its model and TCP port.
STATDEV_ADMIT koq3590frm_admit(SDVIDX device, char *reason, WORD size) {
    char name[STATDEV_NAME_SIZE + 1] = {};
    if (!statdev_get_name(name, sizeof name, device)) {
        MySnprintf(reason, size, "frame not found");
        return STATDEV_ADMIT::refused;
    }
    char port_name[KOQNET_NAME_SIZE] = {};
    char frame_name[STATDEV_NAME_SIZE + 1] = {};
    if (!extract_resource_names(port_name, sizeof port_name, frame_name, sizeof frame_name, name) ||
        !port_name[0] || !frame_name[0]) {
        MySnprintf(reason, size, "frame name not PORT::FRAME");
        return STATDEV_ADMIT::refused;
    }
    BOOL unit = FALSE;
    rws_lockw(&koqnet_rws);
    WORD port = koq3590e_port_find(port_name);
    if (port != MAX_KOQ3590E) {
        koq3590e_port_lockw(port);
        for (const KOQNET_SOCKET &s : koqnet_ctrl[port].sockets)
            unit = unit || s.inuse;
        koq3590e_port_unlockw(port);
    }
    rws_unlockw(&koqnet_rws);
    return unit ? STATDEV_ADMIT::now : STATDEV_ADMIT::no_owner;
}

} // namespace

BOOL koq3590net_remove(LPORT, DEVIDX status_device_index, BOOL) {
    SDVIDX device = status_device_index;
    WORD port = MAX_KOQ3590E;
    if (!bound(device, &port))
        return FALSE;
    char name[KOQNET_NAME_SIZE + 1] = {};
    statdev_get_name(name, sizeof name, device);
    unbind(device);
    koq3590net_remove_execute(port, name);
    koqnet_mailbox_post(&koqnet_ctrl[port].rdy);
    return TRUE;
}

BOOL koq3590frm_remove(LPORT, DEVIDX status_device_index, BOOL) {
    SDVIDX device = status_device_index;
    WORD port = MAX_KOQ3590E;
    if (!bound(device, &port))
        return FALSE;
    // Taken off every queue now: the record may belong to another device once this returns.
    koq3590frm_remove_execute(port, device);
    unbind(device);
    koqnet_mailbox_post(&koqnet_ctrl[port].rdy);
    return TRUE;
}

void koq3590net_remove_execute(WORD port, const char *socket_name) {
    KOQNET_CTRL &p = koqnet_ctrl[port];
    koq3590e_port_lockw(port);
    WORD i = koqnet_socket_find(port, socket_name);
    if (i != KOQNET_MAX_SOCKET) {
        KOQNET_SOCKET &s = p.sockets[i];
        if (p.koq_count)
            p.koq_count--;
        if (s.comled_handle != NULL_COMLED_HANDLE)
            comled_unregister(s.comled_handle);
        s.comled_handle = NULL_COMLED_HANDLE;
        if (s.socket != KOQNET_NO_HANDLE)
            koq3590e_uninstall(port, &s);
        s = {};
    }
    koq3590e_port_unlockw(port);
}

void koq3590frm_remove_execute(WORD port, SDVIDX statdev_index) {
    KOQNET_CTRL &p = koqnet_ctrl[port];
    koq3590e_port_lockw(port);
    koqnet_queue_take_off(&p.device_list, statdev_index);
    EnterCriticalSection(&p.cs_direct_text);
    EnterCriticalSection(&p.cs_changed_koq);
    koqnet_queue_take_off(&p.changed_koq, statdev_index);
    koqnet_queue_take_off(&p.eval_queueSDV, statdev_index);
    if (p.koq_direct_text.device == statdev_index)
        p.koq_direct_text.device = DIRECT_TEXT_NO_DEVICE;
    LeaveCriticalSection(&p.cs_changed_koq);
    LeaveCriticalSection(&p.cs_direct_text);
    EnterCriticalSection(&p.cs_new_koq);
    koqnet_queue_take_off(&p.new_koq, statdev_index);
    LeaveCriticalSection(&p.cs_new_koq);
    if (p.koq_count)
        p.koq_count--;
    koq3590e_port_unlockw(port);
}

// ---- Posts and requests ----

void koq3590e_msg_change_post(SDVIDX statdev_index) {
    WORD port = MAX_KOQ3590E;
    if (!bound(statdev_index, &port)) {
        if (koqnet_debug())
            dbg_printf("\nKOQNET change post of unbound sdv %08lx ",
                       static_cast<unsigned long>(statdev_index));
        return;
    }
    KOQNET_CTRL &p = koqnet_ctrl[port];
    if (p.task_state == KOQNET_TASK_INACTIVE)
        return;
    EnterCriticalSection(&p.cs_direct_text);
    EnterCriticalSection(&p.cs_changed_koq);
    koqnet_queue_once(&p.changed_koq, statdev_index);
    p.changed_koq_count++;
    changed_koq_port.fetch_or(1u << (port % 32));
    p.koq_holdoff_time = koq_background_refresh < 2002 ? 1000 : koq_background_refresh / 2;
    LeaveCriticalSection(&p.cs_changed_koq);
    LeaveCriticalSection(&p.cs_direct_text);
    koqnet_mailbox_post(&p.rdy);
}

void koq3590e_msg_new_post(SDVIDX statdev_index) {
    WORD port = MAX_KOQ3590E;
    if (!bound(statdev_index, &port))
        return;
    KOQNET_CTRL &p = koqnet_ctrl[port];
    EnterCriticalSection(&p.cs_new_koq);
    koqnet_queue_once(&p.new_koq, statdev_index);
    LeaveCriticalSection(&p.cs_new_koq);
    koqnet_mailbox_post(&p.rdy);
}

BOOL koq3590e_msg_busy() {
    return changed_koq_port != 0;
}

void koq3590e_direct_text_setup(SDVIDX statdev_index, WORD, const char *text) {
    WORD port = MAX_KOQ3590E;
    if (!text || !bound(statdev_index, &port))
        return;
    if (strcmp(text, "***SSN1") == 0 || strcmp(text, "***SSN0") == 0) {
        statdev_flag_global_update(SDF_CONSOLE_SHOWSN, text[6] == '1');
        statdev_text_global_refresh_request();
        return;
    }
    SDTYPE type = statdev_get_type(statdev_index);
    if (*text && type != SD_KOQ_3590FRM && type != SD_KOQ_HVFRM) {
        // A unit shows no message of its own: owning the direct text it would hold every frame
        // of the port off for good.
        report_error(ERR_WARNING, "KOQNET direct text for a unit ignored");
        return;
    }
    KOQNET_CTRL &p = koqnet_ctrl[port];
    EnterCriticalSection(&p.cs_direct_text);
    direct_text_put(p.koq_direct_text, statdev_index, text);
    LeaveCriticalSection(&p.cs_direct_text);
    _statdev_change_post(statdev_index, TRUE, __FILE__, __LINE__);
}

BOOL _koq3590e_evaluation_request(UNIT_TYPE, SDTYPE, WORD, SDVIDX statdev_index, const char *file,
                                  int line) {
    if (statdev_info_get(statdev_index, KOQMSGINFO_VALID, nullptr) != DEVICE_SIGNATURE) {
        if (debug_flag[129])
            dbg_printf("\n%s-%d evaluation failed %s ", file, line, "DEVICE_SIGNATURE");
        return FALSE;
    }
    WORD port = statdev_info_get(statdev_index, KOQMSGINFO_PORT, nullptr);
    if (port >= MAX_KOQ3590E) {
        if (debug_flag[129])
            dbg_printf("\n%s-%d evaluation failed %s ", file, line, "port out of range");
        return FALSE;
    }
    if (!writer_port_active())
        return TRUE;
    KOQNET_CTRL &p = koqnet_ctrl[port];
    if (p.task_state != KOQNET_TASK_NORMAL) {
        if (debug_flag[129])
            dbg_printf("\n%s-%d evaluation failed %s ", file, line, "task_state != TASK_NORMAL");
        return FALSE;
    }
    if (p.task_no == NULL_TASK)
        return TRUE;
    EnterCriticalSection(&p.cs_changed_koq);
    BOOL queued = koqnet_queue_once(&p.eval_queueSDV, statdev_index);
    if (queued) {
        exec_elapsed_time(&p.koq_evaluation_gtick);
        p.koq_evaluation_time = 20;
    }
    LeaveCriticalSection(&p.cs_changed_koq);
    if (queued) {
        DWORD body = 0;
        _exec_message_send(p.task_no, KOQNET_MSG_UPDATE, &body, sizeof body, file, line);
        koqnet_mailbox_post(&p.rdy);
    }
    return TRUE;
}

BOOL koq3590e_evaluation_queue_extract(WORD port, SDVIDX *statdev_index) {
    KOQNET_CTRL &p = koqnet_ctrl[port];
    EnterCriticalSection(&p.cs_changed_koq);
    exec_elapsed_time(&p.koq_evaluation_gtick);
    p.koq_evaluation_time = 20;
    BOOL taken = koqnet_queue_take(&p.eval_queueSDV, statdev_index);
    LeaveCriticalSection(&p.cs_changed_koq);
    return taken;
}

void koq3590e_msg_single_evaluate(WORD, SDVIDX statdev_index) {
    if (__tally_single(statdev_index, &koq3590e_unit, __FILE__, __LINE__)) {
        koq3590e_msg_change_post(statdev_index);
        tally_sdr_update_request(statdev_index);
    }
}

void koq3590e_msg_change_fnc(LPORT, UNIT_TYPE, MEMIDX) {
    for (KOQNET_CTRL &p : koqnet_ctrl) {
        if (p.task_no == NULL_TASK)
            continue;
        EnterCriticalSection(&p.cs_evaluate);
        p.evaluation_request = TRUE;
        LeaveCriticalSection(&p.cs_evaluate);
        koqnet_mailbox_post(&p.rdy);
    }
}

void koq3590e_msg_evaluate(WORD port) {
    KOQNET_CTRL &p = koqnet_ctrl[port];
    EnterCriticalSection(&p.cs_evaluate);
    BOOL requested = p.evaluation_request;
    p.evaluation_request = FALSE;
    LeaveCriticalSection(&p.cs_evaluate);
    if (!requested || tally_queue_logic_enable)
        return;
    koq3590e_port_lockw(port);
    porttask_devlist_walk(KOQNET_QUEUE_USER, p.device_list, [](SDVIDX device) {
        if (__tally_single(device, &koq3590e_unit, __FILE__, __LINE__))
            koq3590e_msg_change_post(device);
        return true;
    });
    koq3590e_port_unlockw(port);
}

void koq3590e_msg_intensity_update() {
    WORD now = koq_global_intensity;
    if (now == last_intensity)
        return;
    for (WORD port = 0; port < MAX_KOQ3590E; port++) {
        KOQNET_CTRL &p = koqnet_ctrl[port];
        if (!p.inuse)
            continue;
        koq3590e_port_lockw(port);
        SDVIDX first = NULL_SDVIDX;
        queueSDV_lockw(KOQNET_QUEUE_USER);
        if (p.device_list.start != 0xFFFF)
            queueSDV_forward(KOQNET_QUEUE_USER, &first, p.device_list.start);
        queueSDV_unlockw(KOQNET_QUEUE_USER);
        koq3590e_port_unlockw(port);
        if (first != NULL_SDVIDX)
            koq3590e_msg_change_post(first);
    }
    last_intensity = now;
}

void koq3590e_msg_new_device() {
    for (KOQNET_CTRL &p : koqnet_ctrl) {
        EnterCriticalSection(&p.cs_startup);
        if (p.koq_startup_time > 0 && p.koq_startup_time < 2000)
            p.koq_startup_time = 4000;
        LeaveCriticalSection(&p.cs_startup);
    }
}

WORD koq3590e_frame_interface_no(const char *net_name) {
    rws_lockw(&koqnet_rws);
    WORD port = koq3590e_port_find(net_name);
    WORD no = port < MAX_KOQ3590E ? koqnet_ctrl[port].interface_no : KOQNET_NO_INTERFACE;
    rws_unlockw(&koqnet_rws);
    if (port == MAX_KOQ3590E && debug_flag[0x37])
        dbg_printf("\nKOQNET[%02d]: frame interface name %s not found ", 0, net_name);
    return no;
}

WORD koq3590e_get_pport(SDVIDX statdev_index) {
    WORD port = KOQ3590E_NO_PORT;
    return bound(statdev_index, &port) ? port : KOQ3590E_NO_PORT;
}

const UNIT_SDV koq3590e_unit = {
    EXP_STATDEV,
    statdev_get_name3,
    statdev_get_size,
    statdev_get_id,
    statdev_get_section2,
    statdev_get_type,
    koq3590e_get_pport,
    statdev_get_port_idx,
    statdev_get_variable_handle,
    statdev_clock_assignment_setup,
    [](SDVIDX) {},
    statdev_cmdvar_event,
    statdev_clocktimer_event,
};

// ---- Settings ----

namespace {

// The leading decimal value of text (sign, digits, anything after ignored; 0 without digits).
long leading_number(const char *text, BOOL *digits) {
    const char *p = text;
    int sign = 1;
    if (*p == '+' || *p == '-')
        sign = *p++ == '-' ? -1 : 1;
    long v = 0;
    *digits = FALSE;
    for (; isdigit(static_cast<unsigned char>(*p)); p++) {
        *digits = TRUE;
        if (v < 100000000)
            v = v * 10 + (*p - '0');
    }
    return sign * v;
}

// "on"/"1" TRUE, "off"/"0" FALSE; anything else leaves *flag as it is.
void on_off(const char *value, BOOL *flag) {
    if (strcasecmp(value, "on") == 0 || strcmp(value, "1") == 0)
        *flag = TRUE;
    else if (strcasecmp(value, "off") == 0 || strcmp(value, "0") == 0)
        *flag = FALSE;
}

BOOL named(const char *name, const char *a, const char *b) {
    return strcasecmp(name, a) == 0 || strcasecmp(name, b) == 0;
}

void setting_apply(const char *name, const char *value) {
    BOOL digits = FALSE;
    long v = leading_number(value, &digits);
    if (named(name, "send_default_line", "SendDefaultLine")) {
        on_off(value, &koq3590e_allow_default_line);
        glbvar_printf("_READVAR_DEFAULT_LINE", "%s", koq3590e_allow_default_line ? "ON" : "OFF");
    } else if (named(name, "null_refres", "NullRefresh")) {
        on_off(value, &koq3590e_null_refresh);
        glbvar_printf("_READVAR_KOQNET_REFR", "%s", koq3590e_null_refresh ? "UMDS" : "NO UMDS");
    } else if (named(name, "background_time", "TxTime")) {
        if (v >= 100 && v <= 0xFFFF) {
            koq_background_refresh = static_cast<WORD>(v);
            vipnet_background_refresh = static_cast<WORD>(v);
        }
        glbvar_printf("_READVAR_KOQNET_BKGDTIME", "%d", koq_background_refresh);
    } else if (named(name, "offline_timer", "OfflineTimer")) {
        if (v >= 100)
            koq_offline_timeout = static_cast<int32_t>(v);
        glbvar_printf("_READVAR_KOQNET_OFLTIME", "%d", koq_offline_timeout);
    } else if (named(name, "rx_timer", "RxTimer")) {
        if (v >= 100)
            koq_rx_timeout = static_cast<int32_t>(v);
        glbvar_printf("_READVAR_KOQNET_RXTIME", "%d", koq_rx_timeout);
    } else if (strcasecmp(name, "StartupDelay") == 0) {
        if (strcasecmp(value, "SkipStartup") == 0) {
            koq_startup_refresh = FALSE;
            glbvar_printf("_READVAR_KOQNET_STARTUP", "%s", "off");
        } else if (strcasecmp(value, "NoDelay") == 0) {
            koq_startup_refresh_delay = 0;
            koq_startup_refresh = TRUE;
            koq_startup_refresh_delay_enable = FALSE;
            glbvar_printf("_READVAR_KOQNET_STARTUP", "%s", "No delay");
        } else if (digits) {
            koq_startup_refresh_delay_enable = TRUE;
            koq_startup_refresh = TRUE;
            koq_startup_refresh_delay = v > 0 && v <= 0xFFFF ? static_cast<WORD>(v) : 10;
            glbvar_printf("_READVAR_KOQNET_STARTUP", "%d", koq_startup_refresh_delay);
        }
    } else if (strcasecmp(name, "ChangeDelayThreshold") == 0) {
        if (digits) {
            koq_startup_refresh_delay_threshold = static_cast<WORD>(v);
            glbvar_printf("_READVAR_KOQNET_DELTH", "%d", koq_startup_refresh_delay_threshold);
        }
    } else if (strcasecmp(name, "NullMsgFormat") == 0) {
        strncopy_d2(koq_null_msg_format, value, sizeof koq_null_msg_format - 1, 0);
    }
}

} // namespace

void koq3590e_variable_hdlr(int32_t type, const char *text) {
    if (type != SV_KOQNET_PARM || !text || !*text)
        return;
    // Pairs "name=value;", spaces around them skipped; a pair without name or value ends it.
    const char *p = text;
    while (*p) {
        while (*p == ' ' || *p == '\t')
            p++;
        const char *eq = strchr(p, '=');
        if (!eq || eq == p)
            return;
        const char *end = strchr(eq + 1, ';');
        size_t vlen = end ? static_cast<size_t>(end - eq - 1) : strlen(eq + 1);
        size_t nlen = static_cast<size_t>(eq - p);
        if (vlen == 0 || nlen > 100 || vlen > 100)
            return;
        char name[101], value[101];
        memcpy(name, p, nlen);
        name[nlen] = 0;
        memcpy(value, eq + 1, vlen);
        value[vlen] = 0;
        setting_apply(name, value);
        if (!end)
            return;
        p = end + 1;
    }
}

// ---- Transmit path ----

namespace {

BOOL simulate_network() {
    return debug_flag[47];
}

void show_bytes(const char *label, WORD port, const BYTE *buffer, WORD length) {
    if (!koqnet_debug())
        return;
    dbg_printf("\nKOQNET[%02d] %s: ", port, label);
    bytes_trace(buffer, length, [](WORD, BYTE b) { return b < 0x20; });
}

} // namespace

WORD koq3590e_msg_buffer_write(WORD port, const BYTE *buffer, WORD length) {
    if (simulate_network()) {
        show_bytes("sim", port, buffer, length);
        return length;
    }
    if (length == 0)
        return 0;
    return porttask_buffer_append(koqnet_ctrl[port], buffer, length, "KOQNET tx buffer overflow !");
}

void koqnet_comled_register(WORD port, KOQNET_SOCKET *s) {
    if (s->comled_handle != NULL_COMLED_HANDLE)
        return;
    KOQNET_CTRL &p = koqnet_ctrl[port];
    s->comled_handle =
        _comled_register_uip(p.screen_device_model ? p.screen_device_model : RM_KOQ3590NET, 0,
                             koq_background_refresh + 2000, s->ip_address, 0, s->device_index,
                             s->socket, __FILE__, __LINE__);
}

void koq359e_set_socket_offline(WORD port, WORD socket_index) {
    KOQNET_CTRL &p = koqnet_ctrl[port];
    KOQNET_SOCKET &s = p.sockets[socket_index];
    s.offline = TRUE;
    if (koqnet_debug())
        dbg_printf("(offline) ");
    if (p.offline_timer == 0 && p.task_state == KOQNET_TASK_NORMAL) {
        if (koqnet_debug())
            dbg_printf("(starting offline timer) ");
        p.offline_timer = koq_offline_timeout;
        exec_elapsed_time(&p.offline_gtick);
    }
}

COMERR koq3590e_msg_send(WORD port, WORD timeout) {
    KOQNET_CTRL &p = koqnet_ctrl[port];
    EnterCriticalSection(&p.cs_tx);
    if (p.tx_put == 0) {
        LeaveCriticalSection(&p.cs_tx);
        return COMERR_OK;
    }
    WORD length = static_cast<WORD>(p.tx_put);
    show_bytes("tx", port, p.txbuffer, length);
    COMERR first = COMERR_OK;
    BOOL any_eligible = FALSE, any_ok = FALSE;
    for (WORD i = 0; i < KOQNET_MAX_SOCKET; i++) {
        KOQNET_SOCKET &s = p.sockets[i];
        if (!s.inuse || s.offline || s.socket == KOQNET_NO_HANDLE)
            continue;
        if (p.tx_only != KOQNET_MAX_SOCKET && p.tx_only != i)
            continue;
        // A unit that reads nothing still takes bytes until its window closes; past a backlog
        // it is written nothing more, so what it reads on its return is its latest state and
        // not the history of its outage. It is neither offline nor failed: the others of the
        // port go on, and it is caught up once it has read what waits.
        if (!simulate_network() && (s.behind || porttask_unsent(s.socket) >= KOQNET_TX_BACKLOG)) {
            s.behind = TRUE;
            continue;
        }
        any_eligible = TRUE;
        WORD sent = 0;
        COMERR err = COMERR_OK;
        while (sent < length) {
            WORD size = static_cast<WORD>(length - sent);
            err = TCPIPSendBuffer2(s.socket, p.txbuffer + sent, &size, timeout);
            if (err != COMERR_OK)
                break;
            if (size == 0) {
                err = COMERR_TIMEOUT;
                break;
            }
            sent = static_cast<WORD>(sent + size);
        }
        if (err != COMERR_OK) {
            koq359e_set_socket_offline(port, i);
            if (first == COMERR_OK)
                first = err;
            comled_update(s.comled_handle, 1);
            continue;
        }
        any_ok = TRUE;
        if (s.heartbeat_timer == 0) {
            s.heartbeat_timer = koq_rx_timeout;
            exec_elapsed_time(&s.heartbeat_gtick);
        }
        _comled_update_uip(s.comled_handle, koq_background_refresh + 2000, s.socket, __FILE__,
                           __LINE__);
    }
    p.tx_put = 0;
    LeaveCriticalSection(&p.cs_tx);
    return any_ok || !any_eligible ? COMERR_OK : first;
}

COMERR koq3590e_null_send(WORD port, WORD timeout) {
    char msg[32];
    WORD n = koq3590e_null_message(msg, sizeof msg);
    koq3590e_msg_buffer_write(port, reinterpret_cast<const BYTE *>(msg), n);
    return koq3590e_msg_send(port, timeout);
}

COMERR koq3590e_message_output(WORD port, SDVIDX statdev_index, BOOL, BOOL sync) {
    KOQNET_CTRL &p = koqnet_ctrl[port];
    char work[1024];
    WORD n = 0;
    BOOL direct = FALSE;
    {
        CsHold hold(&p.cs_direct_text);
        statdev_lockr sdv(statdev_index);
        if (!sdv)
            return COMERR_OK;
        SDTYPE type = sdv->type;
        WORD id = sdv->id;
        BOOL framed =
            ((type == SD_KOQ_3590NET || type == SD_KOQ_3590FRM) && (sdv->flags & SDF_EVERTZ)) ||
            type == SD_KOQ_HVFRM;
        BOOL unit = type == SD_KOQ_3590NET || type == SD_KOQ_HVNET;
        DIRECT_TEXT_CTL &dt = p.koq_direct_text;
        if (framed && id <= MAX_KOQ3590E_ID && !direct_text_idle(dt)) {
            direct = TRUE;
            Out o{work, sizeof work};
            if (dt.device == statdev_index) {
                if (dt.start) {
                    dt.start = FALSE;
                    o.put(szEscapes);
                    o.seq(id, 'D');
                    o.put("%2X");
                }
                if (dt.get < dt.put) {
                    o.put(dt.text + dt.get, static_cast<size_t>(dt.put - dt.get));
                    dt.get = dt.put;
                }
                if (direct_text_sent(dt)) {
                    o.put(szEscapes);
                    statdev_id_global_refresh_request();
                }
            }
            n = o.at;
        } else if (framed && id <= MAX_KOQ3590E_ID) {
            // A frame that reads a router not yet read since a takeover keeps what its unit
            // showed; a direct text goes out all the same.
            if (writer_send_held(statdev_index))
                return COMERR_OK;
            if (p.port_intensity != koq_global_intensity)
                p.port_intensity = koq_global_intensity;
            n = koq3590e_message_build(id, p.port_intensity, koq3590e_allow_default_line,
                                       sdv->text[1], sync, work, sizeof work);
        } else if (!unit) {
            char text[80];
            if (id < MAX_KOQ3590E_ID)
                MySnprintf(text, sizeof text, "KOQNET wrong type %d on sdv %d ", type,
                           static_cast<int>(statdev_index));
            else
                MySnprintf(text, sizeof text, "KOQNET id not assigned on sdv %d ",
                           static_cast<int>(statdev_index));
            report_error(ERR_WARNING, text);
        }
    }
    (void)direct;
    if (n)
        koq3590e_msg_buffer_write(port, reinterpret_cast<const BYTE *>(work), n);
    COMERR err = koq3590e_msg_send(port, TX_MESSAGE_TIMEOUT);
    if (err != COMERR_OK && koqnet_debug()) {
        char text[64];
        MySnprintf(text, sizeof text, "KOQNET: message send error %x ", static_cast<unsigned>(err));
        report_error(ERR_WARNING, text);
    }
    return err;
}

void koq3590_send_heartbeat(WORD port) {
    KOQNET_CTRL &p = koqnet_ctrl[port];
    if (!koqnet_heartbeat_port(p) || p.task_state != KOQNET_TASK_NORMAL)
        return;
    koq3590e_port_lockw(port);
    koq3590e_msg_buffer_write(port, reinterpret_cast<const BYTE *>("%D%Z"), 4);
    koq3590e_msg_send(port, 1000);
    koq3590e_port_unlockw(port);
}

void koq3590e_receive_heartbeat(WORD port) {
    KOQNET_CTRL &p = koqnet_ctrl[port];
    if (!koqnet_heartbeat_port(p))
        return;
    // The socket records are the port task's under the port lock: set-up and removal change
    // them meanwhile.
    koq3590e_port_lockw(port);
    for (WORD i = 0; i < KOQNET_MAX_SOCKET; i++) {
        KOQNET_SOCKET &s = p.sockets[i];
        if (!s.inuse)
            continue;
        if (s.socket == KOQNET_NO_HANDLE || simulate_network()) {
            s.heartbeat_timer = 0;
            exec_elapsed_time(&s.heartbeat_gtick);
            continue;
        }
        BYTE buffer[256];
        WORD size = sizeof buffer;
        COMERR err = _TCPIPReadBuffer(s.socket, buffer, &size, 0, FALSE, __FILE__, __LINE__);
        if (err == COMERR_OK && size > 0) {
            if (size >= 4 && strncasecmp(reinterpret_cast<const char *>(buffer), "%D%Z", 4) == 0) {
                s.heartbeat_timer = 10000;
                exec_elapsed_time(&s.heartbeat_gtick);
            } else if (koqnet_debug()) {
                dbg_printf("(unknown message received) ");
            }
            // Whatever else waits is read away, at most a few buffers' worth.
            for (int k = 0; k < 16; k++) {
                size = sizeof buffer;
                if (_TCPIPReadBuffer(s.socket, buffer, &size, 0, FALSE, __FILE__, __LINE__) !=
                        COMERR_OK ||
                    size == 0)
                    break;
            }
        } else if (s.heartbeat_timer > 0) {
            s.heartbeat_timer -= exec_elapsed_time(&s.heartbeat_gtick);
            if (s.heartbeat_timer < 1) {
                if (koqnet_debug())
                    dbg_printf("(sock %d,%d hb-timeout) ", port, i);
                s.heartbeat_timer = 0;
                exec_elapsed_time(&s.heartbeat_gtick);
                koq359e_set_socket_offline(port, i);
            }
        }
    }
    koq3590e_port_unlockw(port);
}

BOOL koq3590e_install(WORD port, KOQNET_SOCKET *s) {
    if (simulate_network()) {
        s->socket = 0;
        return TRUE;
    }
    s->socket = porttask_connect(s->ip_address, koqnet_ctrl[port].ip_port, KOQNET_NO_HANDLE);
    s->behind = FALSE; // a new connection has nothing left unread
    s->catch_up_at = NULL_SDVIDX;
    return s->socket != KOQNET_NO_HANDLE;
}

BOOL koq3590e_uninstall(WORD, KOQNET_SOCKET *s) {
    if (s->socket != KOQNET_NO_HANDLE && !simulate_network())
        TCPIPUninstall(s->socket);
    s->socket = KOQNET_NO_HANDLE;
    return TRUE;
}

void koq3590e_offline_step(WORD port) {
    KOQNET_CTRL &p = koqnet_ctrl[port];
    if (p.offline_timer <= 0)
        return;
    p.offline_timer -= exec_elapsed_time(&p.offline_gtick);
    if (p.offline_timer >= 1)
        return;
    p.offline_timer = 0;
    BOOL reopened = FALSE;
    koq3590e_port_lockw(port);
    for (KOQNET_SOCKET &s : p.sockets) {
        if (!s.inuse || !s.offline)
            continue;
        if (s.socket == KOQNET_NO_HANDLE) {
            if (koq3590e_install(port, &s)) {
                if (koqnet_debug())
                    dbg_printf("(reinstalled) ");
                s.offline = FALSE;
                s.heartbeat_timer = 0;
                koqnet_comled_register(port, &s);
                if (koqnet_heartbeat_port(p))
                    p.heartbeat_request = TRUE;
                reopened = TRUE;
            } else {
                if (koqnet_debug())
                    dbg_printf("(reinstall failed) ");
                p.offline_timer = koq_offline_timeout;
            }
        } else {
            if (koqnet_debug())
                dbg_printf("(uninstall) ");
            koq3590e_uninstall(port, &s);
            p.offline_timer = koq_offline_timeout;
        }
    }
    exec_elapsed_time(&p.offline_gtick);
    // A unit that comes back has lost what it showed: the port sends its null message and
    // every frame again.
    if (reopened && p.task_state == KOQNET_TASK_NORMAL)
        p.task_state = KOQNET_TASK_RESET;
    koq3590e_port_unlockw(port);
}

// ---- Binding ----

void koq3590e_bind() {
    COMM_HANDLERS net = net_row_handlers(koq3590e_msg_init, koq3590net_msg_setup, koq3590net_remove,
                                         koq3590net_name_extract);
    net.update = koq3590net_msg_setup;
    net.change = koq3590e_msg_change_fnc;
    COMM_HANDLERS frm = net;
    frm.init = nullptr;
    frm.setup = koq3590frm_msg_setup;
    frm.update = nullptr;
    frm.remove = koq3590frm_remove;
    frm.portname = statdev_name_extract;
    comm_model_driver_register(RM_KOQ3590NET, net);
    comm_model_driver_register(RM_KOQ_HVNET, net);
    comm_model_driver_register(RM_KOQ3590FRM, frm);
    comm_model_driver_register(RM_KOQ_HVFRM, frm);

    STATDEV_TYPE_ENTRIES e = {};
    e.evaluation_request = [](UNIT_TYPE unit_type, SDTYPE type, PPORT pport, WORD,
                              SDVIDX statdev_index, const char *file, int line) -> BOOL {
        return _koq3590e_evaluation_request(unit_type, type, pport, statdev_index, file, line);
    };
    e.change_post = [](SDVIDX statdev_index, WORD, const char *, int) {
        koq3590e_msg_change_post(statdev_index);
    };
    e.direct_text = [](SDVIDX statdev_index, WORD port, const char *text) {
        koq3590e_direct_text_setup(statdev_index, port, text);
    };
    for (SDTYPE type : {SD_KOQ_3590NET, SD_KOQ_3590FRM, SD_KOQ_HVNET, SD_KOQ_HVFRM})
        statdev_type_entries_register(type, &e);
    e.admit = koq3590frm_admit;
    for (SDTYPE type : {SD_KOQ_3590FRM, SD_KOQ_HVFRM})
        statdev_type_entries_register(type, &e);

    devmodel_port_name_extract_register(koq3590net_port_name_extract);
    STATDEV_ID_HOOKS ids = {};
    ids.koqnet_port_name = [](const char *name, char *port_name, WORD size) -> WORD {
        return koq3590net_port_name_extract(port_name, size, name, 0);
    };
    statdev_id_hooks_register(&ids);
    STATDEV_ADDRESS_HOOKS address = {};
    address.koq3590e_frame_interface_no = koq3590e_frame_interface_no;
    statdev_address_hooks_register(&address);
    tally_hooks.koq3590e_msg_busy = koq3590e_msg_busy;
    tally_hooks.koq3590e_msg_intensity_update = koq3590e_msg_intensity_update;
    sysvar_handler_register(SV_KOQNET_PARM, koq3590e_variable_hdlr, nullptr);
}

// ---- Tests and debug pages ----

int32_t koq3590e_task_state(WORD port) {
    return port < MAX_KOQ3590E ? koqnet_ctrl[port].task_state.load() : -1;
}

WORD koq3590e_task_no(WORD port) {
    return port < MAX_KOQ3590E ? static_cast<WORD>(koqnet_ctrl[port].task_no)
                               : static_cast<WORD>(NULL_TASK);
}

WORD koq3590e_socket_count(WORD port) {
    if (port >= MAX_KOQ3590E)
        return 0;
    return porttask_socket_count(koqnet_ctrl[port]);
}

BOOL koq3590e_socket_state(WORD port, WORD index, BOOL *offline, WORD *handle, int32_t *watchdog) {
    if (port >= MAX_KOQ3590E || index >= KOQNET_MAX_SOCKET)
        return FALSE;
    koq3590e_port_lockw(port);
    const KOQNET_SOCKET &s = koqnet_ctrl[port].sockets[index];
    BOOL inuse = s.inuse;
    if (offline)
        *offline = s.offline;
    if (handle)
        *handle = s.socket;
    if (watchdog)
        *watchdog = s.heartbeat_timer;
    koq3590e_port_unlockw(port);
    return inuse;
}
