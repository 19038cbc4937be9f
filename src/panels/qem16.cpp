// The QEM-16 panels as status devices: the port table and its name objects, the parsing of the
// devices' names, the set-up and removal of panels, the transmit task of each port (links,
// removals and evaluation requests) and the receive task of each panel with its framing of the
// panel's bytes into messages. The module lock guards the table's structure (which panels and
// groups exist, their objects, the tasks' numbers); a panel's link and receive buffers have
// locks of their own.
#include "panels/qem16.h"

#include <cstring>
#include <utility>

#include "comm/ip/tcpip.h"
#include "core/zebarg.h"
#include "exec/message.h"
#include "exec/report.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "net/changeover/xover.h"
#include "panels/qem.h"
#include "statdev/info.h"
#include "statdev/names.h"
#include "statdev/sdvqueue.h"
#include "util/parse.h"
#include "util/snprintf.h"
#include "util/strings.h"

QEM16_PORT qem16com_ctrl[MAX_QEM16_PORT];
OBTHDL obt_qem16_port_name = NULL_OBTHDL;
OBTHDL obt_qem16com_pnl_id = NULL_OBTHDL;

namespace {

constexpr WORD XOVER_NODE = 56;
constexpr WORD NO_PNLID = 0xFFFF;

CRITICAL_SECTION cs_qem16;
bool cs_made = false;
// Where each panel id's panel is: the panel-id objects' data, kept here too so that a receive
// task finds its panel without the object store.
QEM16_PNL_INFO pnlid_panel[MAX_PANEL_PER_PORT];
BOOL pnlid_used[MAX_PANEL_PER_PORT];

struct module_hold {
    module_hold() { EnterCriticalSection(&cs_qem16); }
    ~module_hold() { LeaveCriticalSection(&cs_qem16); }
    module_hold(const module_hold &) = delete;
    module_hold &operator=(const module_hold &) = delete;
};

BOOL debug_on() {
    return debug_flag[QEM_DEBUG_FLAG];
}

void address_default(WORD ipaddress, char *buffer, WORD size) {
    MySnprintf(buffer, size, "%d.%d.%d.%d:%d", 0, 0, (ipaddress >> 8) & 0xFF, ipaddress & 0xFF,
               QEM16_IPPORT);
}

void copy_text(char *buffer, WORD size, const char *text) {
    if (buffer && size)
        MySnprintf(buffer, size, "%s", text);
}

void name_not_found() {
    report_error(ERR_WARNING, "QEM16 name not found !");
}

// The task numbers travel with the tasks' arguments, so that a task never reads them from a
// record that may have been cleared before it first ran.
USER_PTR task_argument(WORD value, TASKHDL task_no) {
    return static_cast<USER_PTR>(value) | (static_cast<USER_PTR>(task_no) << 16);
}

QEM16_PANEL &panel_at(const QEM16_PNL_INFO &at) {
    return qem16com_ctrl[at.port].group[at.group].panel[at.panel];
}

void panel_clear(QEM16_PANEL &p) {
    p.in_use = FALSE;
    p.rx_task_no = NULL_TASK;
    p.state = TXS_STARTUP;
    p.ipaddress = 0;
    p.running = FALSE;
    p.rx_put = p.rx_get = p.rx_count = 0;
    p.tx_put = p.tx_get = 0;
    p.socket = QEM16_NO_SOCKET;
    p.comled_handle = NULL_COMLED_HANDLE;
    p.device_index = NULL_SDVIDX;
    for (QEM16_BUTTON &b : p.button)
        b = {NULL_SDVIDX, MAX_BUTTON_PER_PANEL};
    memset(&p.frame, 0, sizeof p.frame);
    p.rx_dropped = 0;
}

BOOL signed_device(SDVIDX statdev_index) {
    return statdev_info_get(statdev_index, QEM16_DEV_INFO_VALID, nullptr) == DEVICE_SIGNATURE;
}

// The transmit task of the port of a device this module set up, NULL_TASK when none.
TASKHDL task_of_device(SDVIDX statdev_index) {
    WORD pnlid = statdev_info_get(statdev_index, QEM16_DEV_INFO_PNLID, nullptr);
    module_hold hold;
    if (pnlid >= MAX_PANEL_PER_PORT || !pnlid_used[pnlid])
        return NULL_TASK;
    return qem16com_ctrl[pnlid_panel[pnlid].port].tx_task_no;
}

void rx_reset(QEM16_RX_FRAME &f) {
    f.length_bytes = 0;
    f.length = 0;
    f.have = 0;
    f.skip = 0;
}

// Closes the panel's link and drops its link monitor registration.
void link_close(QEM16_PANEL &p) {
    EnterCriticalSection(&p.cs_link);
    if (p.socket != QEM16_NO_SOCKET)
        TCPIPUninstall(p.socket);
    p.socket = QEM16_NO_SOCKET;
    if (p.comled_handle != NULL_COMLED_HANDLE)
        comled_unregister(p.comled_handle);
    p.comled_handle = NULL_COMLED_HANDLE;
    LeaveCriticalSection(&p.cs_link);
}

// Opens the panel's link as a TCP client; TRUE when the link is there.
BOOL link_start(QEM16_PANEL &p) {
    link_close(p);
    WORD ipaddress;
    SDVIDX device;
    {
        module_hold hold;
        ipaddress = p.ipaddress;
        device = p.device_index;
    }
    char address[64];
    qem16com_address_form(ipaddress, address, sizeof address);
    WORD handle = QEM16_NO_SOCKET;
    COMERR err = TCPIPInstall(0, address, nullptr, QEM16_CONNECT_TIMEOUT, CLIENT_MODE, &handle);
    if (err != COMERR_OK)
        return FALSE;
    EnterCriticalSection(&p.cs_link);
    p.socket = handle;
    p.comled_handle =
        comled_register_uip(RM_QEM16_PNL, 0, QEM16_COMLED_TIMEOUT, ipaddress, 0, device, handle);
    LeaveCriticalSection(&p.cs_link);
    if (debug_on())
        dbg_printf("\n%s %d, %d %d %d %d %d ", "qem16com_link_start", RM_QEM16_PNL, 0,
                   QEM16_COMLED_TIMEOUT, ipaddress, device, handle);
    return TRUE;
}

// Ends a panel's receive task and waits for it: the task may be in a receive, which ends
// within its time-out, and reaches its loop check soon after.
void rx_task_stop(QEM16_PANEL &p) {
    p.running = FALSE;
    TASKHDL task_no;
    {
        module_hold hold;
        task_no = p.rx_task_no;
        p.rx_task_no = NULL_TASK;
    }
    if (task_no != NULL_TASK)
        exec_task_delete(task_no);
}

TASKHDL task_start(TASK_FUNCTION body, WORD value, BOOL messages) {
    TASKHDL task_no = exec_task_assign();
    if (task_no == NULL_TASK)
        return NULL_TASK;
    if (messages)
        exec_message_setup_ex(task_no, TRUE, FALSE);
    if (exec_task_create_ex(task_no, body, EXPRESSION_TASK_STACK, 1, 0, 0,
                            task_argument(value, task_no), 0) != RET_OK) {
        if (messages)
            exec_message_setup(task_no, FALSE);
        exec_task_unassign(task_no);
        return NULL_TASK;
    }
    return task_no;
}

DWORD qem16com_tx_task(USER_PTR argument);
DWORD qem16com_rx_task(USER_PTR argument);

// Deletes what a failed set-up made new, newest first.
struct undo_list {
    struct entry {
        OBTHDL type;
        OBJIDX index;
    } made[4];
    int count = 0;
    void add(OBTHDL type, int index) { made[count++] = {type, static_cast<OBJIDX>(index)}; }
    void undo() {
        while (count > 0) {
            --count;
            object_delete_by_index(made[count].type, made[count].index);
        }
    }
};

} // namespace

void (*qem16com_address_form)(WORD ipaddress, char *buffer, WORD size) = address_default;
void (*qem16com_receive_hook)(WORD pnlid, const BYTE *message, WORD length) = nullptr;

const UNIT_SDV qem16com_unit = {
    EXP_STATDEV,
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

// ---- Start ----

BOOL qem16com_init() {
    if (!cs_made) {
        InitializeCriticalSection(&cs_qem16, 0);
        for (QEM16_PORT &port : qem16com_ctrl)
            for (QEM16_GROUP &g : port.group)
                for (QEM16_PANEL &p : g.panel) {
                    InitializeCriticalSection(&p.cs_link, 0);
                    InitializeCriticalSection(&p.cs_rx, 0);
                }
        cs_made = true;
    }
    module_hold hold;
    obt_qem16_port_name = object_type_create(4, sizeof(WORD), QEM16_NAME_SIZE, TRUE);
    obt_qem16com_pnl_id = object_type_create(4, sizeof(QEM16_PNL_INFO), QEM16_NAME_SIZE, TRUE);
    for (WORD n = 0; n < MAX_QEM16_PORT; n++) {
        QEM16_PORT &port = qem16com_ctrl[n];
        port.tx_task_no = NULL_TASK;
        port.port = n;
        port.changed_koq = {0xFFFF, 0xFFFF};
        for (WORD &u : port.sdv_queue_user)
            u = MAX_SDV_QUEUE;
        port.obt_pnl_group = object_type_create(4, sizeof(WORD), QEM16_NAME_SIZE, TRUE);
        for (QEM16_GROUP &g : port.group) {
            g.obt_pnl_name = object_type_create(4, sizeof(QEM16_PNL_INFO), QEM16_NAME_SIZE, TRUE);
            for (QEM16_PANEL &p : g.panel) {
                panel_clear(p);
                p.obt_button_name = object_type_create(4, sizeof(WORD), QEM16_NAME_SIZE, TRUE);
            }
        }
    }
    memset(pnlid_panel, 0, sizeof pnlid_panel);
    memset(pnlid_used, 0, sizeof pnlid_used);
    return TRUE;
}

// ---- Names ----

BOOL qem16com_panel_name_extract(SDVIDX statdev_index, char *port, WORD port_size, char *group,
                                 WORD group_size, char *panel, WORD panel_size, char *pnlid,
                                 WORD pnlid_size) {
    for (auto [text, size] : {std::pair{port, port_size}, std::pair{group, group_size},
                              std::pair{panel, panel_size}, std::pair{pnlid, pnlid_size}})
        if (text && size)
            text[0] = 0;
    char name[STATDEV_NAME_SIZE] = {};
    char address[STATDEV_ADDR_SIZE] = {};
    if (statdev_get_name(name, sizeof name, statdev_index) == 0 ||
        statdev_get_address(address, sizeof address, statdev_index) == 0) {
        name_not_found();
        return FALSE;
    }
    if (my_sscanf(name, "%*s/%*s::%*s", static_cast<int>(port_size), port,
                  static_cast<int>(group_size), group, static_cast<int>(panel_size), panel) != 3 ||
        !port[0] || !group[0] || !panel[0]) {
        name_not_found();
        return FALSE;
    }
    copy_text(pnlid, pnlid_size, panel);
    return TRUE;
}

BOOL qem16com_button_name_extract(SDVIDX statdev_index, char *pnlid, WORD pnlid_size, char *button,
                                  WORD button_size) {
    if (pnlid && pnlid_size)
        pnlid[0] = 0;
    if (button && button_size)
        button[0] = 0;
    char name[STATDEV_NAME_SIZE] = {};
    if (statdev_get_name(name, sizeof name, statdev_index) == 0 ||
        my_sscanf(name, "%*s::%*s", static_cast<int>(button_size), button,
                  static_cast<int>(pnlid_size), pnlid) != 2 ||
        !button[0] || !pnlid[0]) {
        name_not_found();
        return FALSE;
    }
    return TRUE;
}

BOOL qem16com_button_name_id_extract(SDVIDX statdev_index, char *link, WORD link_size, char *port,
                                     WORD port_size, const char *default_name) {
    if (link && link_size)
        link[0] = 0;
    if (port && port_size)
        port[0] = 0;
    char name[STATDEV_NAME_SIZE] = {};
    if (statdev_get_name(name, sizeof name, statdev_index) == 0)
        return FALSE;
    const char *split = strstr(name, "::");
    if (!split) {
        copy_text(port, port_size, default_name ? default_name : "");
        return TRUE;
    }
    char before[STATDEV_NAME_SIZE] = {};
    memcpy(before, name, static_cast<size_t>(split - name));
    copy_text(port, port_size, before);
    copy_text(link, link_size, split + 2);
    return TRUE;
}

int qem16com_get_object(OBTHDL type, const char *name, WORD *is_new, void *data, WORD) {
    WORD created = 0;
    OBJIDX index = object_create4(type, name, data, FALSE, &created);
    if (is_new)
        *is_new = created;
    return index == NULL_OBJIDX ? -1 : index;
}

// ---- Set-up ----

BOOL qem16com_pnl_setup(LPORT, DWORD device_address1, DWORD, WORD, WORD, const char *, WORD,
                        DEVIDX statdev_index, BOOL) {
    SDVIDX device = statdev_index;
    char port_name[QEM16_NAME_SIZE], group_name[QEM16_NAME_SIZE], panel_name[QEM16_NAME_SIZE],
        pnlid_name[QEM16_NAME_SIZE];
    if (!qem16com_panel_name_extract(device, port_name, sizeof port_name, group_name,
                                     sizeof group_name, panel_name, sizeof panel_name, pnlid_name,
                                     sizeof pnlid_name))
        return FALSE;
    if (debug_on())
        dbg_printf("\n%s: sdv=%x pn=%s gn=%s pnl=%s pnid=%s ", "qem16com_pnl_setup", device,
                   port_name, group_name, panel_name, pnlid_name);

    module_hold hold;
    undo_list made;
    auto refuse = [&](const char *why) {
        made.undo();
        char text[128];
        MySnprintf(text, sizeof text, "QEM16 %s: %s/%s::%s", why, port_name, group_name,
                   panel_name);
        report_error(ERR_WARNING, text);
        return FALSE;
    };
    WORD is_new = 0;
    WORD unused = 0;
    int port = qem16com_get_object(obt_qem16_port_name, port_name, &is_new, &unused, 0);
    if (port < 0)
        return refuse("port not made");
    if (is_new)
        made.add(obt_qem16_port_name, port);
    if (port >= MAX_QEM16_PORT)
        return refuse("too many ports");
    QEM16_PORT &pr = qem16com_ctrl[port];

    QEM16_PNL_INFO id_info{static_cast<WORD>(port), 0, 0};
    int pnlid = qem16com_get_object(obt_qem16com_pnl_id, pnlid_name, &is_new, &id_info, 0);
    if (pnlid < 0)
        return refuse("panel id not made");
    BOOL pnlid_new = is_new;
    if (is_new)
        made.add(obt_qem16com_pnl_id, pnlid);
    if (pnlid >= MAX_PANEL_PER_PORT)
        return refuse("too many panel ids");

    int group = qem16com_get_object(pr.obt_pnl_group, group_name, &is_new, &unused, 0);
    if (group < 0)
        return refuse("group not made");
    if (is_new)
        made.add(pr.obt_pnl_group, group);
    if (group >= MAX_GROUP_PER_PORT)
        return refuse("too many groups");
    QEM16_GROUP &gr = pr.group[group];

    QEM16_PNL_INFO name_info{static_cast<WORD>(port), static_cast<WORD>(group),
                             static_cast<WORD>(pnlid)};
    int panel = qem16com_get_object(gr.obt_pnl_name, panel_name, &is_new, &name_info, 0);
    if (panel < 0)
        return refuse("panel not made");
    BOOL panel_new = is_new;
    if (is_new)
        made.add(gr.obt_pnl_name, panel);
    if (panel >= MAX_PANEL_PER_GROUP)
        return refuse("too many panels");
    // A panel id names one panel: a second panel of the same name elsewhere would take over
    // the first one's receive task and buffers.
    if (!pnlid_new && (id_info.port != port || id_info.group != group || id_info.panel != panel))
        return refuse("panel id already in use");
    QEM16_PANEL &p = gr.panel[panel];
    if (p.in_use && p.device_index != device)
        return refuse("panel already set up");

    BOOL port_task = pr.tx_task_no == NULL_TASK;
    if (port_task) {
        SDVQ_USER_SETUP(pr.sdv_queue_user);
        pr.changed_koq = {0xFFFF, 0xFFFF};
        pr.tx_task_no = task_start(qem16com_tx_task, static_cast<WORD>(port), TRUE);
        if (pr.tx_task_no == NULL_TASK) {
            SDVQ_USER_REMOVE(pr.sdv_queue_user);
            return refuse("port task not started");
        }
    }
    if (panel_new || !p.in_use) {
        panel_clear(p);
        p.running = TRUE; // before the task runs: a removal may come first
        p.rx_task_no = task_start(qem16com_rx_task, static_cast<WORD>(pnlid), FALSE);
        if (p.rx_task_no == NULL_TASK) {
            p.running = FALSE;
            // A port task started here has no panel: it ends by itself.
            return refuse("panel task not started");
        }
    }
    p.in_use = TRUE;
    p.ipaddress = static_cast<WORD>(device_address1 & 0xFFFF);
    p.device_index = device;
    EnterCriticalSection(&p.cs_link);
    if (p.comled_handle == NULL_COMLED_HANDLE)
        p.comled_handle = comled_register_uip(RM_QEM16_PNL, 0, QEM16_COMLED_TIMEOUT, p.ipaddress, 0,
                                              device, QEM16_NO_SOCKET);
    LeaveCriticalSection(&p.cs_link);
    object_write(gr.obt_pnl_name, static_cast<OBJIDX>(panel), &name_info, 0, FALSE);
    QEM16_PNL_INFO where{static_cast<WORD>(port), static_cast<WORD>(group),
                         static_cast<WORD>(panel)};
    object_write(obt_qem16com_pnl_id, static_cast<OBJIDX>(pnlid), &where, 0, FALSE);
    pnlid_panel[pnlid] = where;
    pnlid_used[pnlid] = TRUE;
    // The removal and evaluation requests know the device by these.
    statdev_info_set(device, QEM16_DEV_INFO_PNLID, static_cast<WORD>(pnlid));
    statdev_info_set(device, QEM16_DEV_INFO_BUTTON_NO, MAX_BUTTON_PER_PANEL);
    statdev_info_set(device, QEM16_DEV_INFO_VALID, DEVICE_SIGNATURE);
    dbg_page_type_enable("QEM Info");
    return TRUE;
}

BOOL qem16com_btn_setup(LPORT, DWORD, DWORD, WORD, WORD, const char *, WORD, DEVIDX, BOOL) {
    return TRUE;
}

// ---- Removal and requests ----

namespace {

BOOL remove_request(SDVIDX statdev_index) {
    TASKHDL task_no = task_of_device(statdev_index);
    if (task_no == NULL_TASK)
        return FALSE;
    return exec_message_send_dword(task_no, QEM16_MSG_REMOVE, statdev_index) != 0xFFFF;
}

} // namespace

BOOL qem16com_pnl_remove(LPORT, DEVIDX statdev_index, BOOL) {
    if (!signed_device(statdev_index) ||
        statdev_info_get(statdev_index, QEM16_DEV_INFO_BUTTON_NO, nullptr) < MAX_BUTTON_PER_PANEL)
        return FALSE;
    return remove_request(statdev_index);
}

BOOL qem16com_btn_remove(LPORT, DEVIDX statdev_index, BOOL) {
    if (!signed_device(statdev_index) ||
        statdev_info_get(statdev_index, QEM16_DEV_INFO_BUTTON_NO, nullptr) >= MAX_BUTTON_PER_PANEL)
        return FALSE;
    return remove_request(statdev_index);
}

BOOL qem16com_pnl_remove_execute(SDVIDX statdev_index) {
    if (!signed_device(statdev_index))
        return FALSE;
    WORD pnlid = statdev_info_get(statdev_index, QEM16_DEV_INFO_PNLID, nullptr);
    QEM16_PNL_INFO at{};
    {
        module_hold hold;
        if (pnlid >= MAX_PANEL_PER_PORT || !pnlid_used[pnlid])
            return FALSE;
        at = pnlid_panel[pnlid];
        if (panel_at(at).device_index != statdev_index)
            return FALSE;
    }
    QEM16_PANEL &p = panel_at(at);
    // Every panel's receive task ends with it, the last of a group's as well.
    rx_task_stop(p);
    link_close(p);
    module_hold hold;
    QEM16_PORT &pr = qem16com_ctrl[at.port];
    QEM16_GROUP &gr = pr.group[at.group];
    object_delete_by_index(gr.obt_pnl_name, at.panel);
    object_delete_by_index(obt_qem16com_pnl_id, pnlid);
    object_type_clear(p.obt_button_name);
    pnlid_used[pnlid] = FALSE;
    panel_clear(p);
    statdev_info_set(statdev_index, QEM16_DEV_INFO_VALID, 0);
    statdev_info_set(statdev_index, QEM16_DEV_INFO_PNLID, NO_PNLID);
    if (object_count(gr.obt_pnl_name) == 0) {
        object_delete_by_index(pr.obt_pnl_group, at.group);
        return TRUE;
    }
    return FALSE;
}

BOOL qem16com_btn_remove_execute() {
    return TRUE;
}

void qem16_port_remove(WORD port) {
    if (port >= MAX_QEM16_PORT)
        return;
    QEM16_PORT &pr = qem16com_ctrl[port];
    WORD user = pr.sdv_queue_user[SDVQ_USER_CHGD_KOQ];
    if (user == MAX_SDV_QUEUE)
        return;
    queueSDV_lockw(user);
    while (pr.changed_koq.start != 0xFFFF &&
           unqueueSDV(user, nullptr, pr.changed_koq.start, &pr.changed_koq)) {
    }
    queueSDV_unlockw(user);
}

WORD qem16com_get_pport(SDVIDX) {
    return 1;
}

BOOL _qem16com_evaluation_request(UNIT_TYPE, SDTYPE, WORD, SDVIDX statdev_index, const char *,
                                  int) {
    if (!signed_device(statdev_index))
        return TRUE;
    TASKHDL task_no = task_of_device(statdev_index);
    if (task_no != NULL_TASK)
        exec_message_send_dword(task_no, QEM16_MSG_EVALUATE, statdev_index);
    return TRUE;
}

void qem16com_message_output(SDVIDX statdev_index) {
    statdev_lockw rec(statdev_index);
}

COMERR qem16com_message_send(WORD pnlid, const BYTE *message, WORD length, WORD timeout) {
    QEM16_PANEL *p = qem16com_panel_of(pnlid);
    if (!p)
        return COMERR_NOHANDLE;
    EnterCriticalSection(&p->cs_link);
    COMERR result = COMERR_OK;
    WORD sent = 0;
    while (sent < length) {
        if (p->socket == QEM16_NO_SOCKET) {
            result = COMERR_NOHANDLE;
            break;
        }
        WORD n = static_cast<WORD>(length - sent);
        result = TCPIPSendBuffer2(p->socket, message + sent, &n, timeout);
        if (result == COMERR_OK && n == 0)
            result = COMERR_SENDERR; // nothing moved: never loop on it
        if (result != COMERR_OK) {
            comled_update(p->comled_handle, 1);
            break;
        }
        comled_update(p->comled_handle, QEM16_COMLED_TIMEOUT);
        sent = static_cast<WORD>(sent + n);
    }
    LeaveCriticalSection(&p->cs_link);
    return result;
}

void qem16com_change_post() {}
void qem16com_change_fnc() {}

TASKHDL qem16com_port_task(WORD port) {
    if (port >= MAX_QEM16_PORT)
        return NULL_TASK;
    module_hold hold;
    return qem16com_ctrl[port].tx_task_no;
}

QEM16_PANEL *qem16com_panel_of(WORD pnlid) {
    if (pnlid >= MAX_PANEL_PER_PORT)
        return nullptr;
    module_hold hold;
    return pnlid_used[pnlid] ? &panel_at(pnlid_panel[pnlid]) : nullptr;
}

// ---- Receive ----

WORD qem16com_rx_frame(QEM16_PANEL *panel, const BYTE *data, DWORD length) {
    QEM16_RX_FRAME &f = panel->frame;
    WORD stored = 0;
    for (DWORD i = 0; i < length;) {
        if (f.skip) {
            DWORD n = length - i < f.skip ? length - i : f.skip;
            f.skip = static_cast<WORD>(f.skip - n);
            i += n;
            continue;
        }
        if (f.length_bytes < 2) {
            f.length = static_cast<WORD>((f.length << 8) | data[i++]);
            if (++f.length_bytes < 2)
                continue;
            if (f.length == 0) {
                rx_reset(f);
            } else if (f.length > MAX_QEM16_MESSAGE_LENGTH) {
                // Longer than any buffer: passed over whole, so the next message is read from
                // its own length bytes.
                WORD skip = f.length;
                rx_reset(f);
                f.skip = skip;
                panel->rx_dropped++;
                report_error(ERR_WARNING, "QEM16 message too long, dropped");
            }
            f.have = 0;
            continue;
        }
        DWORD n = length - i < static_cast<DWORD>(f.length - f.have)
                      ? length - i
                      : static_cast<DWORD>(f.length - f.have);
        memcpy(f.message + f.have, data + i, n);
        f.have = static_cast<WORD>(f.have + n);
        i += n;
        if (f.have < f.length)
            continue;
        EnterCriticalSection(&panel->cs_rx);
        BOOL room = panel->rx_count < MAX_RX_BUFFER;
        if (room) {
            panel->rx_put = static_cast<WORD>((panel->rx_put + 1) % MAX_RX_BUFFER);
            QEM16_RX_BUFFER &b = panel->rx_buffer[panel->rx_put];
            memcpy(b.buffer, f.message, f.length);
            b.length = f.length;
            panel->rx_count++;
            stored++;
        } else {
            panel->rx_dropped++;
        }
        LeaveCriticalSection(&panel->cs_rx);
        if (!room)
            report_error(ERR_WARNING, "QEM16 receive buffers full, message dropped");
        rx_reset(f);
    }
    return stored;
}

void qem16com_rx_process(WORD pnlid) {
    QEM16_PANEL *p = qem16com_panel_of(pnlid);
    if (!p)
        return;
    for (;;) {
        QEM16_RX_BUFFER message;
        EnterCriticalSection(&p->cs_rx);
        BOOL any = p->rx_count > 0;
        if (any) {
            p->rx_get = static_cast<WORD>((p->rx_get + 1) % MAX_RX_BUFFER);
            message = p->rx_buffer[p->rx_get];
            p->rx_count--;
        }
        LeaveCriticalSection(&p->cs_rx);
        if (!any)
            return;
        if (qem16com_receive_hook)
            qem16com_receive_hook(pnlid, message.buffer, message.length);
    }
}

namespace {

// A receive that only found nothing within its time-out: the message being read goes on.
BOOL receive_timed_out(COMERR err) {
    COMERR code = err & COMERR_CODEMASK;
    return (err & COMERR_TIMEOUT) || code == COMERR_RCVTIMEOUT || code == COMERR_PRCVTIMEOUT;
}

DWORD qem16com_rx_task(USER_PTR argument) {
    WORD pnlid = static_cast<WORD>(argument & 0xFFFF);
    TASKHDL self = static_cast<TASKHDL>((argument >> 16) & 0xFFFF);
    if (pnlid >= MAX_PANEL_PER_PORT) {
        report_error(ERR_FATAL, "qem16com_rx_task");
        return 0;
    }
    QEM16_PANEL *p;
    WORD port;
    {
        module_hold hold;
        port = pnlid_panel[pnlid].port;
        p = &panel_at(pnlid_panel[pnlid]);
    }
    BYTE data[QEM16_RX_SIZE];
    for (;;) {
        exec_task_return(self);
        if (!p->running) {
            Sleep(QEM16_RX_TIMEOUT);
            continue;
        }
        EnterCriticalSection(&p->cs_link);
        WORD socket = p->socket;
        LeaveCriticalSection(&p->cs_link);
        if (socket == QEM16_NO_SOCKET) {
            Sleep(QEM16_RX_TIMEOUT);
            continue;
        }
        // The wait for bytes is made without the link's lock: this task takes the lock again
        // at once after each wait, so a lock held through the wait would keep the transmit
        // task's close (standby, removal) and the sends out for as long as a loaded machine
        // lets this task win the lock. Only the read, which does not wait, holds it, and only
        // while the link is still the one waited on.
        COMERR err = TCPReceiveWait(socket, QEM16_RX_TIMEOUT);
        WORD n = sizeof data;
        if (err == COMERR_OK) {
            EnterCriticalSection(&p->cs_link);
            if (p->socket == socket)
                err = TCPIPReceiveBuffer(socket, data, &n, 0);
            else
                err = COMERR_CONNCLOSED; // closed meanwhile: the next pass sees the new link
            LeaveCriticalSection(&p->cs_link);
        } else if (!receive_timed_out(err)) {
            // No link to wait on: waited out here, as a receive would have, not spun on.
            Sleep(QEM16_RX_TIMEOUT);
        }
        if (err != COMERR_OK) {
            // A broken link loses the message it was in the middle of: the next one starts
            // with its own length bytes.
            if (!receive_timed_out(err))
                rx_reset(p->frame);
            continue;
        }
        WORD stored = qem16com_rx_frame(p, data, n);
        TASKHDL tx;
        {
            module_hold hold;
            tx = qem16com_ctrl[port].tx_task_no;
        }
        for (WORD k = 0; k < stored && tx != NULL_TASK; k++)
            exec_message_send_dword(tx, QEM16_MSG_RECEIVED, pnlid);
    }
}

// The port's messages: the first waited for up to wait ms, then those already queued (a
// bounded number, so that the links' states still move on), as a removal of many panels queues
// one message for each.
void tx_message(TASKHDL self, int32_t wait) {
    for (int handled = 0; handled < MAX_PANEL_PER_PORT; handled++) {
        WORD type = 0;
        DWORD body = 0;
        RET_CODE rc =
            exec_message_pend(self, &type, &body, sizeof body, handled ? -1 : wait, nullptr);
        if (rc == EXEC_RET_TIMEOUT || rc == EXEC_RET_MAILBOX_FLAGGED ||
            rc == EXEC_RET_MAILBOX_EMPTY)
            return;
        if (rc != EXEC_RET_MAILBOX_FULL) {
            report_error(ERR_SOFTWARE, "QEM16 transmit task wait failed");
            return;
        }
        switch (type) {
        case QEM16_MSG_RECEIVED:
            qem16com_rx_process(static_cast<WORD>(body));
            break;
        case QEM16_MSG_REMOVE:
            qem16com_pnl_remove_execute(body);
            break;
        case QEM16_MSG_EVALUATE:
            if (debug_on())
                dbg_printf("\nqem16com_tx_task: evaluate sdv=%x ", body);
            break;
        default:
            report_error(ERR_SOFTWARE, "QEM16 transmit task: unknown message");
            break;
        }
    }
}

DWORD qem16com_tx_task(USER_PTR argument) {
    WORD port = static_cast<WORD>(argument & 0xFFFF);
    TASKHDL self = static_cast<TASKHDL>((argument >> 16) & 0xFFFF);
    if (port >= MAX_QEM16_PORT) {
        report_error(ERR_FATAL, "qem16com_tx_task");
        return 0;
    }
    QEM16_PORT &pr = qem16com_ctrl[port];
    for (;;) {
        exec_task_return(self);
        // The panels in creation order, taken under the module lock; a panel set up meanwhile
        // is visited on the next pass.
        WORD visit[MAX_PANEL_PER_PORT][2];
        WORD count = 0;
        {
            module_hold hold;
            if (object_count(pr.obt_pnl_group) == 0) {
                qem16_port_remove(port);
                SDVQ_USER_REMOVE(pr.sdv_queue_user);
                pr.tx_task_no = NULL_TASK;
                break;
            }
            OBJIDX g = NULL_OBJIDX;
            WORD unused;
            while (object_next3(pr.obt_pnl_group, &g, &unused, nullptr, 0)) {
                if (g >= MAX_GROUP_PER_PORT)
                    continue;
                OBJIDX k = NULL_OBJIDX;
                QEM16_PNL_INFO info;
                while (object_next3(pr.group[g].obt_pnl_name, &k, &info, nullptr, 0))
                    if (k < MAX_PANEL_PER_GROUP && pr.group[g].panel[k].in_use &&
                        count < MAX_PANEL_PER_PORT) {
                        visit[count][0] = g;
                        visit[count][1] = k;
                        count++;
                    }
            }
        }
        BOOL active = xover_local_active(XOVER_NODE);
        BOOL waited = FALSE;
        for (WORD v = 0; v < count; v++) {
            QEM16_PANEL &p = pr.group[visit[v][0]].panel[visit[v][1]];
            {
                module_hold hold;
                if (!p.in_use)
                    continue; // removed by a message of this pass
            }
            if (!active && p.state != TXS_INACTIVE) {
                link_close(p);
                p.state = TXS_INACTIVE;
                continue;
            }
            switch (p.state) {
            case TXS_STARTUP:
                if (link_start(p))
                    p.state = TXS_RESTART;
                break;
            case TXS_INACTIVE:
                if (active)
                    p.state = TXS_STARTUP;
                break;
            case TXS_RESTART:
                p.state = TXS_NORMAL;
                break;
            case TXS_NORMAL:
            default:
                tx_message(self, QEM16_TX_WAIT);
                waited = TRUE;
                break;
            }
        }
        // Messages are handled also while no panel's link is up, so that a panel whose link
        // never starts can still be removed, and a failed start is not retried at once.
        if (!waited)
            tx_message(self, QEM16_TX_WAIT);
    }
    exec_message_queue_clear(self);
    exec_task_terminate(self);
}

} // namespace
