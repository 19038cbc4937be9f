// The XUN-16 client's records and chassis tasks. Only a chassis's own task builds and sends its
// messages; set-ups and removals change the tables under the driver lock and hand the rest to
// the task. A frame whose send fails, that a chassis reading nothing is not written, or that
// changes while the chassis is silent goes on the refresh queue, so it goes out again, with its
// latest text, once the chassis answers. A serial chassis holds its port and tasks but exchanges
// nothing, so it never comes online.
#include <cctype>
#include <cstring>

#include "comm/comerr.h"
#include "comm/ip/tcpip.h"
#include "comm/serial/async.h"
#include "core/comled.h"
#include "exec/mailbox.h"
#include "exec/message.h"
#include "exec/report.h"
#include "exec/task.h"
#include "exec/tick.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "port/win32.h"
#include "statdev/dispatch.h"
#include "statdev/info.h"
#include "statdev/names.h"
#include "tally/sdvtally.h"
#include "util/snprintf.h"
#include "writers/multiviewers/mvbind.h"
#include "writers/multiviewers/xun16_client.h"
#include "writers/porttask.h"
#include "writers/rowhandlers.h"
#include "writers/serintpt.h"
#include "writers/ticklap.h"

namespace {

constexpr WORD QRMV_NO_SOCKET = 0xFFFF;
constexpr LPORT QRMV_NO_PORT = 0xFFFF;
constexpr DWORD QRMV_RECEIVE_TASK_WAIT = 1000;
constexpr COMLEDH QRMV_NO_COMLED = 0xFFFF;
constexpr WORD QRMV_SEND_TIMEOUT = 250;
constexpr LONG QRMV_HEARTBEAT_TIME = 2000;
constexpr LONG QRMV_ONLINE_TIME = 5000;
constexpr LONG QRMV_COMLED_TIME = 4000;
constexpr int32_t QRMV_TASK_TIMEOUT = 250;
// Bytes a chassis may leave unread before the task stops writing to it: less than one message
// per frame, so a chassis that reads nothing is not written a queue of old texts.
constexpr DWORD QRMV_TX_BACKLOG = 2048;

enum : WORD {
    QRMVMSG_GENERAL = 1,
    QRMVMSG_SINGLE = 2,
    QRMVMSG_PORT_REMOVE = 15,
};

struct QRMVFRAME {
    char frame_id[QRMV_FRAME_IDSIZE];
    SDVIDX device_index;
    BOOL refresh; // in the refresh queue
};

struct QRMVCHASSIS {
    char name[QRMV_CHASSIS_NAMESIZE];
    SDVIDX device_index;
    QRMVFRAME frame[QRMV_MAX_FRAME];
    BYTE order[QRMV_MAX_FRAME]; // bound frames in order of binding
    WORD bound;
    BYTE refresh_order[QRMV_MAX_FRAME];
    WORD refresh_count;
    DWORD ipaddress;
    LPORT port; // the logical port of a serial chassis; QRMV_NO_PORT for a TCP one
    WORD socket;
    TASKHDL main_task_no;
    TASKHDL receive_task_no; // a serial chassis's second task
    BOOL closing;            // a serial removal is ending the tasks: nothing more is sent to them
    BOOL leaving;            // removed, its task not ended yet: no set-up finds it by its name
    QRMV_PARM_NAMES parameter_info;
    BOOL cmdvar_present;
    COMLEDH comled_handle;
    BOOL online; // read by tests
};

QRMVCHASSIS qrmv_chassis[QRMV_MAX_CHASSIS];
CRITICAL_SECTION qrmv_lock; // the tables; never held across a send
bool qrmv_ready = false;

struct QrmvMessage {
    DWORD display_type;
    DWORD index;
};

void chassis_clear(WORD c) {
    QRMVCHASSIS &ch = qrmv_chassis[c];
    memset(&ch, 0, sizeof ch);
    ch.device_index = NULL_SDVIDX;
    ch.port = QRMV_NO_PORT;
    ch.socket = QRMV_NO_SOCKET;
    ch.main_task_no = NULL_TASK;
    ch.receive_task_no = NULL_TASK;
    ch.comled_handle = QRMV_NO_COMLED;
    for (QRMVFRAME &f : ch.frame) {
        f.device_index = NULL_SDVIDX;
    }
}

WORD chassis_find(const char *name) {
    for (WORD c = 0; c < QRMV_MAX_CHASSIS; ++c) {
        if (qrmv_chassis[c].name[0] != '\0' && !qrmv_chassis[c].leaving &&
            strcmp(qrmv_chassis[c].name, name) == 0) {
            return c;
        }
    }
    return QRMV_MAX_CHASSIS;
}

void unbind(SDVIDX device) {
    statdev_info_set(device, QRMVINFO_CHASSIS, QRMV_MAX_CHASSIS);
    statdev_info_set(device, QRMVINFO_FRAME, QRMV_MAX_FRAME);
}

// Under qrmv_lock.
void refresh_add(QRMVCHASSIS &ch, WORD frame_no) {
    if (ch.frame[frame_no].device_index == NULL_SDVIDX || ch.frame[frame_no].refresh) {
        return;
    }
    ch.frame[frame_no].refresh = TRUE;
    ch.refresh_order[ch.refresh_count++] = static_cast<BYTE>(frame_no);
}

void refresh_remove(QRMVCHASSIS &ch, WORD frame_no) {
    if (!ch.frame[frame_no].refresh) {
        return;
    }
    ch.frame[frame_no].refresh = FALSE;
    for (WORD i = 0; i < ch.refresh_count; ++i) {
        if (ch.refresh_order[i] == frame_no) {
            memmove(&ch.refresh_order[i], &ch.refresh_order[i + 1], ch.refresh_count - i - 1u);
            --ch.refresh_count;
            return;
        }
    }
}

void frame_refresh_all(WORD c) {
    CsHold hold(&qrmv_lock);
    QRMVCHASSIS &ch = qrmv_chassis[c];
    for (WORD i = 0; i < ch.bound; ++i) {
        refresh_add(ch, ch.order[i]);
    }
}

// Sent under the table lock, so a removal that ends the task never has a message land on a
// task number given back meanwhile.
void message_send_task(WORD c, WORD type, DWORD display_type, DWORD index) {
    CsHold hold(&qrmv_lock);
    TASKHDL task = qrmv_chassis[c].main_task_no;
    if (task == NULL_TASK || qrmv_chassis[c].closing) {
        return;
    }
    QrmvMessage m = {display_type, index};
    exec_message_send(task, type, &m, sizeof m);
}

void print_message(WORD socket, const char *str, const BYTE *message, WORD length) {
    if (!debug_flag[19]) {
        return;
    }
    dbg_printf("\n%s (%d): ", str, socket);
    for (WORD i = 0; i < length; ++i) {
        BYTE c = message[i];
        if ((c >= 0x20 && c < 0x7F) || c == QRMV_ETX) {
            dbg_printf("%c", c);
        } else {
            dbg_printf("<%02x>", c);
        }
    }
}

COMERR send_message(WORD c, const BYTE *message, WORD length) {
    WORD socket;
    {
        CsHold hold(&qrmv_lock);
        // What a serial chassis should be sent is not known: its line stays silent.
        if (qrmv_chassis[c].port != QRMV_NO_PORT) {
            return COMERR_OK;
        }
        socket = qrmv_chassis[c].socket;
    }
    if (socket == QRMV_NO_SOCKET) {
        report_error(ERR_SOFTWARE, "tx with null socket");
        return COMERR_GENERAL;
    }
    print_message(socket, "QRMV TX", message, length);
    if (!TCPIP_installed) {
        return COMERR_OK;
    }
    // A message not written is a frame kept on the refresh queue: it goes out with its latest
    // text once the chassis has read what waits.
    if (porttask_unsent(socket) >= QRMV_TX_BACKLOG) {
        return COMERR_SNDTIMEOUT;
    }
    WORD sent = 0;
    while (sent < length) {
        WORD n = static_cast<WORD>(length - sent);
        COMERR e = TCPIPSendBuffer(socket, message + sent, &n, QRMV_SEND_TIMEOUT);
        if (e != COMERR_OK) {
            if (debug_flag[19]) {
                dbg_printf("\nQRMV: txerr %x ", static_cast<unsigned>(e));
            }
            return e;
        }
        if (n == 0) {
            return COMERR_TIMEOUT;
        }
        sent = static_cast<WORD>(sent + n);
    }
    return COMERR_OK;
}

struct CmdvarSend {
    WORD chassis;
    bool failed;
};

void cmdvar_send(const BYTE *message, WORD length, void *context) {
    auto *s = static_cast<CmdvarSend *>(context);
    if (send_message(s->chassis, message, length) != COMERR_OK) {
        s->failed = true;
    }
}

// Builds and sends one frame's messages; TRUE when a type 02 message went out. A failed send
// puts the frame back on the refresh queue.
BOOL frame_message_output(WORD c, SDVIDX device) {
    WORD frame_no = statdev_info_get(device, QRMVINFO_FRAME, nullptr);
    WORD chassis_no = statdev_info_get(device, QRMVINFO_CHASSIS, nullptr);
    if (chassis_no != c || frame_no >= QRMV_MAX_FRAME) {
        return FALSE;
    }
    char frame_id[QRMV_FRAME_IDSIZE];
    QRMV_PARM_NAMES names;
    {
        CsHold hold(&qrmv_lock);
        QRMVCHASSIS &ch = qrmv_chassis[c];
        if (ch.frame[frame_no].device_index != device) {
            return FALSE;
        }
        memcpy(frame_id, ch.frame[frame_no].frame_id, sizeof frame_id);
        names = ch.parameter_info;
        refresh_remove(ch, frame_no);
    }
    char text[STATDEV_TEXT_SIZE] = "";
    statdev_get_text(1, text, sizeof text, device);
    WORD size = statdev_get_size(device);
    CmdvarSend s = {c, false};
    if (statdev_cmdvar_status(device) & CMV_WRITE) {
        char cmdvar[1000] = "";
        statdev_cmdvar_copy(device, cmdvar, sizeof cmdvar);
        qrmv_cmdvar_messages(frame_no, frame_id, cmdvar, cmdvar_send, &s);
    }
    BYTE message[QRMV_MESSAGE_SIZE];
    WORD n =
        qrmv_frame_message_build(frame_no, frame_id, &names, text, size, message, sizeof message);
    BOOL sent = FALSE;
    if (n > 0) {
        if (send_message(c, message, n) == COMERR_OK) {
            sent = TRUE;
        } else {
            s.failed = true;
        }
    }
    if (s.failed) {
        CsHold hold(&qrmv_lock);
        refresh_add(qrmv_chassis[c], frame_no);
    }
    return sent;
}

BOOL chassis_message_output(WORD c, SDVIDX device, DWORD chgcode) {
    if (statdev_cmdvar_status(device) & CMV_WRITE) {
        BOOL fill;
        {
            CsHold hold(&qrmv_lock);
            fill = (chgcode & 0x10) != 0 || !qrmv_chassis[c].cmdvar_present;
        }
        if (fill) {
            char cmdvar[120] = "";
            statdev_cmdvar_copy(device, cmdvar, sizeof cmdvar);
            QRMV_PARM_NAMES names;
            qrmv_parameter_names_parse(cmdvar, &names);
            {
                CsHold hold(&qrmv_lock);
                qrmv_chassis[c].parameter_info = names;
            }
            frame_refresh_all(c);
        }
        CsHold hold(&qrmv_lock);
        qrmv_chassis[c].cmdvar_present = TRUE;
    } else {
        CsHold hold(&qrmv_lock);
        memset(&qrmv_chassis[c].parameter_info, 0, sizeof qrmv_chassis[c].parameter_info);
        qrmv_chassis[c].cmdvar_present = FALSE;
    }
    if ((chgcode & 0x05) == 0) {
        return FALSE;
    }
    char name[QRMV_CHASSIS_NAMESIZE];
    {
        CsHold hold(&qrmv_lock);
        memcpy(name, qrmv_chassis[c].name, sizeof name);
    }
    char text[STATDEV_TEXT_SIZE] = "";
    statdev_get_text(1, text, sizeof text, device);
    BYTE message[QRMV_SHORT_SIZE];
    WORD n = qrmv_chassis_message_build(name, text, message, sizeof message);
    return n > 0 && send_message(c, message, n) == COMERR_OK;
}

// Reads what the chassis sent; TRUE when a whole message arrived.
BOOL receiver(WORD c) {
    WORD socket;
    {
        CsHold hold(&qrmv_lock);
        socket = qrmv_chassis[c].socket;
    }
    if (socket == QRMV_NO_SOCKET || !TCPIP_installed) {
        return FALSE;
    }
    BOOL any = FALSE;
    for (int reads = 0; reads < 64; ++reads) {
        BYTE buffer[4000];
        WORD n = sizeof buffer;
        if (TCPIPReceiveBuffer(socket, buffer, &n, 20) != COMERR_OK || n == 0) {
            break;
        }
        print_message(socket, "QRMV RX", buffer, n);
        BOOL overrun = FALSE;
        if (qrmv_rx_frame(buffer, n, &overrun) > 0) {
            any = TRUE;
        }
        if (overrun && debug_flag[19]) {
            report_error(ERR_SOFTWARE, "tcpip buffer overrun");
        }
    }
    return any;
}

// Only while the slot still holds the device: a slot given back and taken again is the new
// frame's.
void frame_remove_execute(WORD c, WORD frame_no, SDVIDX device) {
    CsHold hold(&qrmv_lock);
    QRMVCHASSIS &ch = qrmv_chassis[c];
    if (frame_no >= QRMV_MAX_FRAME || device == NULL_SDVIDX ||
        ch.frame[frame_no].device_index != device) {
        return;
    }
    refresh_remove(ch, frame_no);
    for (WORD i = 0; i < ch.bound; ++i) {
        if (ch.order[i] == frame_no) {
            memmove(&ch.order[i], &ch.order[i + 1], ch.bound - i - 1u);
            --ch.bound;
            break;
        }
    }
    ch.frame[frame_no].device_index = NULL_SDVIDX;
}

void chassis_remove_execute(WORD c) {
    WORD socket;
    COMLEDH comled;
    {
        CsHold hold(&qrmv_lock);
        QRMVCHASSIS &ch = qrmv_chassis[c];
        for (QRMVFRAME &f : ch.frame) {
            if (f.device_index != NULL_SDVIDX) {
                unbind(f.device_index);
            }
        }
        if (ch.device_index != NULL_SDVIDX) {
            unbind(ch.device_index);
        }
        socket = ch.socket;
        comled = ch.comled_handle;
        chassis_clear(c);
    }
    if (socket != QRMV_NO_SOCKET) {
        TCPIPUninstall(socket);
    }
    if (comled != QRMV_NO_COMLED) {
        comled_unregister(comled);
    }
}

// A serial removal is ending the chassis's tasks.
bool closing(WORD c) {
    CsHold hold(&qrmv_lock);
    return qrmv_chassis[c].closing;
}

// Whether a chassis task goes on with another pass. While a serial removal closes the chassis
// the task idles: only the delete ends it, so that its number is given back once it is gone.
bool task_goes_on(TASKHDL self, WORD c) {
    for (;;) {
        if (exec_task_return(self)) {
            return false;
        }
        if (!closing(c)) {
            return true;
        }
        exec_task_delay(0, 5);
    }
}

// A serial chassis never comes online: there is nothing to keep its frames ready for.
BOOL serial_chassis(WORD c) {
    CsHold hold(&qrmv_lock);
    return qrmv_chassis[c].port != QRMV_NO_PORT;
}

DWORD qrmv_main_task(USER_PTR ptr) {
    WORD c = static_cast<WORD>(ptr);
    TASKHDL self;
    SDVIDX chassis_device;
    {
        CsHold hold(&qrmv_lock);
        self = qrmv_chassis[c].main_task_no;
        chassis_device = qrmv_chassis[c].device_index;
    }
    dbg_printf("\nqrmv_main_task starting for chassis %d ", c);
    DWORD heartbeat_tick = read_timer_tick(), online_tick = heartbeat_tick;
    LONG heartbeat = 0, online = 0;
    while (task_goes_on(self, c)) {
        WORD type = 0;
        QrmvMessage m = {};
        RET_CODE r = exec_message_pend(self, &type, &m, sizeof m, QRMV_TASK_TIMEOUT, nullptr);
        bool housekeeping = true;
        if (r == EXEC_RET_MAILBOX_FULL) {
            switch (type) {
            case QRMVMSG_SINGLE:
                housekeeping = false;
                if (online <= 0 && m.index != chassis_device && !serial_chassis(c)) {
                    // A silent chassis is sent nothing, but its frames follow their changes:
                    // each goes out with its latest text when the chassis answers again.
                    SDVIDX device = m.index;
                    WORD cursor = 0;
                    statdev_get_info(device, SDINFO_CURSOR, &cursor);
                    WORD frame_no = statdev_info_get(device, QRMVINFO_FRAME, nullptr);
                    if (cursor == 0xFFFF && frame_no < QRMV_MAX_FRAME &&
                        (__tally_single(device, nullptr, __FILE__, __LINE__) & 0x17)) {
                        CsHold hold(&qrmv_lock);
                        if (qrmv_chassis[c].frame[frame_no].device_index == device) {
                            refresh_add(qrmv_chassis[c], frame_no);
                        }
                    }
                } else if (online > 0) {
                    SDVIDX device = m.index;
                    WORD cursor = 0;
                    statdev_get_info(device, SDINFO_CURSOR, &cursor);
                    if (cursor == 0xFFFF) {
                        DWORD change = __tally_single(device, nullptr, __FILE__, __LINE__);
                        BOOL sent = FALSE;
                        if (device == chassis_device) {
                            sent = chassis_message_output(c, device, change);
                        } else if (change & 0x17) {
                            sent = frame_message_output(c, device);
                        }
                        if (sent) {
                            heartbeat = 0;
                            heartbeat_tick = read_timer_tick();
                        }
                    }
                }
                break;
            case QRMVMSG_PORT_REMOVE:
                chassis_remove_execute(c);
                exec_message_setup_ex(self, FALSE, TRUE);
                exec_task_terminate(self);
            default:
                break;
            }
        }
        if (housekeeping) {
            heartbeat += tick_lap(&heartbeat_tick);
            if (heartbeat >= QRMV_HEARTBEAT_TIME) {
                BYTE hb[QRMV_SHORT_SIZE];
                WORD n = qrmv_heartbeat_build(hb, sizeof hb);
                send_message(c, hb, n);
                heartbeat = 0;
            }
            if (debug_flag[2 * 16 + 15] || receiver(c)) {
                online = QRMV_ONLINE_TIME;
                online_tick = read_timer_tick();
                COMLEDH h;
                {
                    CsHold hold(&qrmv_lock);
                    h = qrmv_chassis[c].comled_handle;
                    qrmv_chassis[c].online = TRUE;
                }
                if (h != QRMV_NO_COMLED) {
                    comled_update(h, QRMV_COMLED_TIME);
                }
            }
        }
        if (online > 0) {
            online -= tick_lap(&online_tick);
            if (online <= 0) {
                online = 0;
                {
                    CsHold hold(&qrmv_lock);
                    qrmv_chassis[c].online = FALSE;
                }
                frame_refresh_all(c);
                if (debug_flag[19]) {
                    dbg_printf("\nchassis %d offline ", c);
                }
            }
        }
        // Frames waiting for a resend go out while the chassis answers.
        while (online > 0) {
            SDVIDX device = NULL_SDVIDX;
            {
                CsHold hold(&qrmv_lock);
                QRMVCHASSIS &ch = qrmv_chassis[c];
                if (ch.refresh_count == 0) {
                    break;
                }
                WORD frame_no = ch.refresh_order[0];
                device = ch.frame[frame_no].device_index;
                refresh_remove(ch, frame_no);
            }
            if (!frame_message_output(c, device)) {
                CsHold hold(&qrmv_lock);
                if (qrmv_chassis[c].refresh_count > 0) {
                    break; // it failed and was queued again: wait for the next pass
                }
            }
        }
    }
    exec_message_setup_ex(self, FALSE, TRUE);
    exec_task_terminate(self);
}

// A serial chassis reads nothing from its line: bytes are taken off and dropped.
void qrmvcom_intpt(WORD logical_port, WORD type, void *) {
    switch (type) {
    case ASYNC_INT_TX:
        AsyncEnableInterrupt(logical_port, ASYNC_ENABLE_TX, 0);
        break;
    case ASYNC_INT_MODEM:
        AsyncGetPortStatus(logical_port, PSR_FLOW);
        break;
    default:
        serintpt_discard(logical_port, type);
        break;
    }
}

// The serial chassis's second task has nothing to receive; it waits until its removal.
DWORD qrmvcom_receive_task(USER_PTR ptr) {
    WORD c = static_cast<WORD>(ptr);
    TASKHDL self;
    {
        CsHold hold(&qrmv_lock);
        self = qrmv_chassis[c].receive_task_no;
    }
    while (task_goes_on(self, c)) {
        WORD type = 0;
        exec_message_pend(self, &type, nullptr, 0, QRMV_RECEIVE_TASK_WAIT, nullptr);
    }
    exec_message_setup_ex(self, FALSE, TRUE);
    exec_task_terminate(self);
}

// The chassis of that name, or a free record bound to it (name and device recorded, the device
// told its chassis). *existing is set when the name was already bound. 16 when none was free.
WORD chassis_take(const char *name, DEVIDX device, BOOL *existing) {
    CsHold hold(&qrmv_lock);
    WORD c = chassis_find(name);
    *existing = c < QRMV_MAX_CHASSIS;
    if (!*existing) {
        for (c = 0; c < QRMV_MAX_CHASSIS && qrmv_chassis[c].name[0] != '\0'; ++c) {
        }
        if (c == QRMV_MAX_CHASSIS) {
            report_error(ERR_WARNING, "Too many multiviewers defined");
            return c;
        }
        chassis_clear(c);
        MySnprintf(qrmv_chassis[c].name, sizeof qrmv_chassis[c].name, "%s", name);
    }
    qrmv_chassis[c].device_index = device;
    statdev_info_set(device, QRMVINFO_CHASSIS, c);
    return c;
}

// The chassis device's name, refused when missing or longer than a chassis name holds.
BOOL chassis_name(DEVIDX device, char *name, WORD size) {
    if (statdev_get_name(name, size, device) == 0) {
        report_error(ERR_WARNING, "Frame not found");
        return FALSE;
    }
    if (strlen(name) >= QRMV_CHASSIS_NAMESIZE) {
        report_error(ERR_WARNING, "Chassis name too long - setup ignored");
        return FALSE;
    }
    return TRUE;
}

// A task of the chassis with its own message queue; NULL_TASK when none could be started.
TASKHDL task_start(TASK_FUNCTION function, WORD c, DWORD stack, TASKHDL QRMVCHASSIS::*slot) {
    TASKHDL task = exec_task_assign();
    if (task == NULL_TASK) {
        report_error(ERR_WARNING, "");
        return NULL_TASK;
    }
    // No expiry: a removal waiting behind a slow exchange must never be dropped.
    exec_message_setup_ex2(task, TRUE, TRUE, 0);
    {
        CsHold hold(&qrmv_lock);
        qrmv_chassis[c].*slot = task;
    }
    if (exec_task_create_ex(task, function, stack, 1, 0, 0, c, 0) != RET_OK) {
        CsHold hold(&qrmv_lock);
        qrmv_chassis[c].*slot = NULL_TASK;
        exec_message_setup(task, FALSE);
        exec_task_unassign(task);
        return NULL_TASK;
    }
    return task;
}

// Ends a serial chassis's tasks, gives its port back and frees the record. The port is free
// when this returns, so the line can be set up again at once.
void serial_chassis_release(WORD c) {
    TASKHDL tasks[2];
    LPORT port;
    {
        CsHold hold(&qrmv_lock);
        QRMVCHASSIS &ch = qrmv_chassis[c];
        ch.closing = TRUE;
        tasks[0] = ch.main_task_no;
        tasks[1] = ch.receive_task_no;
        port = ch.port;
    }
    // Woken, each task sees the flag and waits at its loop check, where the delete ends it.
    for (TASKHDL t : tasks) {
        if (t != NULL_TASK) {
            exec_message_wake(t);
        }
    }
    for (TASKHDL t : tasks) {
        if (t != NULL_TASK) {
            exec_task_delete(t);
        }
    }
    if (port != QRMV_NO_PORT) {
        AsyncUninstall(port);
    }
    chassis_remove_execute(c);
}

} // namespace

BOOL qrmvnet_init() {
    if (!qrmv_ready) {
        InitializeCriticalSection(&qrmv_lock, 0);
        qrmv_ready = true;
        CsHold hold(&qrmv_lock);
        for (WORD c = 0; c < QRMV_MAX_CHASSIS; ++c) {
            chassis_clear(c);
        }
    }
    return TRUE;
}

namespace {

// The first steps of a chassis set-up, on the network or on a line: the device unbound (a
// device whose set-up fails must not write chassis 0, frame 0), then its chassis name read.
BOOL chassis_setup_begin(DEVIDX device, char (&name)[41]) {
    qrmvnet_init();
    unbind(device);
    if (!TCPIP_installed) {
        return FALSE;
    }
    return chassis_name(device, name, sizeof name);
}

} // namespace

BOOL qrmvnet_setup(LPORT, DWORD device_address1, DWORD, WORD, WORD, const char *, WORD,
                   DEVIDX status_device_index, BOOL) {
    char name[41];
    if (!chassis_setup_begin(status_device_index, name)) {
        return FALSE;
    }
    if (device_address1 == 0) {
        report_error(ERR_WARNING, "Invalid IP address - setup ignored");
        return FALSE;
    }
    BOOL existing;
    WORD c = chassis_take(name, status_device_index, &existing);
    if (c == QRMV_MAX_CHASSIS) {
        return FALSE;
    }
    {
        CsHold hold(&qrmv_lock);
        qrmv_chassis[c].ipaddress = device_address1;
    }
    if (existing) {
        return TRUE;
    }
    char address[32];
    MySnprintf(address, sizeof address, "%u.%u.%u.%u:%u", (device_address1 >> 24) & 0xFF,
               (device_address1 >> 16) & 0xFF, (device_address1 >> 8) & 0xFF,
               device_address1 & 0xFF, QRMV_TCPIP_PORT);
    WORD socket = QRMV_NO_SOCKET;
    if (TCPIPInstall(0, address, nullptr, 0, 0, &socket) != COMERR_OK) {
        report_error(ERR_WARNING, "QRMV TCPIP setup fail");
        return FALSE;
    }
    COMLEDH comled =
        comled_register4(RM_QRMVNET, 0, QRMV_COMLED_TIME, device_address1, 0, status_device_index);
    if (comled != QRMV_NO_COMLED) {
        comled_update(comled, QRMV_COMLED_TIME);
    }
    {
        CsHold hold(&qrmv_lock);
        qrmv_chassis[c].socket = socket;
        qrmv_chassis[c].comled_handle = comled;
    }
    return task_start(qrmv_main_task, c, EXPRESSION_TASK_STACK + 4000,
                      &QRMVCHASSIS::main_task_no) != NULL_TASK;
}

BOOL qrmvcom_setup(LPORT logical_port, DWORD, DWORD, WORD, WORD, const char *format, WORD,
                   DEVIDX status_device_index, BOOL) {
    char name[41];
    if (!chassis_setup_begin(status_device_index, name)) {
        return FALSE;
    }
    BOOL existing;
    WORD c = chassis_take(name, status_device_index, &existing);
    if (c == QRMV_MAX_CHASSIS) {
        return FALSE;
    }
    if (existing) {
        return TRUE; // the chassis stays on the line it was first set up on
    }
    {
        CsHold hold(&qrmv_lock);
        qrmv_chassis[c].port = logical_port;
    }
    // No removal follows a refused set-up, so a refusal gives back all it took.
    if (!AsyncInstall(logical_port, PS_STD, format, qrmvcom_intpt, nullptr)) {
        report_error(ERR_WARNING, "QRMV serial setup fail");
        chassis_remove_execute(c);
        return FALSE;
    }
    AsyncEnableInterrupt(logical_port, ASYNC_ENABLE_RX, ASYNC_ENABLE_RX);
    if (task_start(qrmv_main_task, c, EXPRESSION_TASK_STACK, &QRMVCHASSIS::main_task_no) ==
            NULL_TASK ||
        task_start(qrmvcom_receive_task, c, EXPRESSION_TASK_STACK, &QRMVCHASSIS::receive_task_no) ==
            NULL_TASK) {
        serial_chassis_release(c);
        return FALSE;
    }
    return TRUE;
}

namespace {

// The chassis name (size 81) and frame id of a frame device; the reason when its name gives
// none.
const char *frame_of(SDVIDX device, char *chassis, char *frame_id) {
    if (statdev_get_name(chassis, 81, device) == 0) {
        return "frame not found";
    }
    char *colons = strstr(chassis, "::");
    if (colons == nullptr || colons == chassis || colons[2] == '\0') {
        return "frame name not CHASSIS::FRAME";
    }
    *colons = '\0';
    char *frame_name = colons + 2;
    // The framework names the frame's device after its record with the section added (".1"):
    // the frame is the record's, so "MV1::7" is frame 7 in the numbered form.
    size_t n = strlen(frame_name);
    if (n > 2 && frame_name[n - 2] == '.' &&
        isdigit(static_cast<unsigned char>(frame_name[n - 1]))) {
        frame_name[n - 2] = '\0';
    }
    if (!qrmv_frame_id(frame_name, frame_id, QRMV_FRAME_IDSIZE)) {
        return "frame name too long for a chassis frame";
    }
    return nullptr;
}

// A chassis's free frame slot, QRMV_MAX_FRAME when it holds all it can; under qrmv_lock.
WORD free_frame(const QRMVCHASSIS &ch) {
    WORD f = 0;
    while (f < QRMV_MAX_FRAME && ch.frame[f].device_index != NULL_SDVIDX) {
        ++f;
    }
    return f;
}

// A frame is set up now when its chassis is there with a free slot, waits while its chassis
// is not there, and is refused when its name is no frame's or its chassis is full.
STATDEV_ADMIT qrmvfrm_admit(SDVIDX device, char *reason, WORD size) {
    char chassis[81], frame_id[QRMV_FRAME_IDSIZE];
    if (const char *bad = frame_of(device, chassis, frame_id)) {
        MySnprintf(reason, size, "%s", bad);
        return STATDEV_ADMIT::refused;
    }
    CsHold hold(&qrmv_lock);
    WORD c = chassis_find(chassis);
    if (c == QRMV_MAX_CHASSIS) {
        return STATDEV_ADMIT::no_owner;
    }
    const QRMVCHASSIS &ch = qrmv_chassis[c];
    for (const QRMVFRAME &f : ch.frame) {
        if (f.device_index == device) {
            return STATDEV_ADMIT::now;
        }
    }
    if (free_frame(ch) == QRMV_MAX_FRAME) {
        MySnprintf(reason, size, "the chassis %.16s holds %u frames, all it takes", chassis,
                   static_cast<unsigned>(QRMV_MAX_FRAME));
        return STATDEV_ADMIT::refused;
    }
    return STATDEV_ADMIT::now;
}

} // namespace

BOOL qrmvfrm_setup(LPORT, DWORD, DWORD, WORD, WORD, const char *, WORD, DEVIDX status_device_index,
                   BOOL) {
    qrmvnet_init();
    unbind(status_device_index);
    char name[81], frame_id[QRMV_FRAME_IDSIZE];
    if (const char *bad = frame_of(status_device_index, name, frame_id)) {
        report_error(ERR_WARNING, bad);
        return FALSE;
    }
    {
        CsHold hold(&qrmv_lock);
        WORD c = chassis_find(name);
        if (c == QRMV_MAX_CHASSIS) {
            report_error(ERR_WARNING, "Chassis not found for frame");
            return FALSE;
        }
        QRMVCHASSIS &ch = qrmv_chassis[c];
        WORD f = free_frame(ch);
        if (f == QRMV_MAX_FRAME) {
            report_error(ERR_WARNING, "Chassis holds all the frames it takes");
            return FALSE;
        }
        ch.frame[f].device_index = status_device_index;
        memcpy(ch.frame[f].frame_id, frame_id, sizeof frame_id);
        ch.order[ch.bound++] = static_cast<BYTE>(f);
        refresh_add(ch, f);
        statdev_info_set(status_device_index, QRMVINFO_CHASSIS, c);
        statdev_info_set(status_device_index, QRMVINFO_FRAME, f);
    }
    for (WORD c = 0; c < QRMV_MAX_CHASSIS; ++c) {
        message_send_task(c, QRMVMSG_GENERAL, 0, 0);
    }
    return TRUE;
}

BOOL qrmvnet_remove(LPORT, DEVIDX status_device_index, BOOL) {
    WORD c = statdev_info_get(status_device_index, QRMVINFO_CHASSIS, nullptr);
    if (c >= QRMV_MAX_CHASSIS) {
        report_error(ERR_WARNING, "XUN chassis removed that was never bound");
        return TRUE;
    }
    TASKHDL task;
    {
        CsHold hold(&qrmv_lock);
        QRMVCHASSIS &ch = qrmv_chassis[c];
        if (ch.device_index != status_device_index || ch.leaving) {
            return TRUE; // stale words: the chassis is another device's now, or going
        }
        task = ch.main_task_no;
        if (task != NULL_TASK) {
            // The chassis lets go of its name and its devices now, not when its task ends: a
            // chassis of the same name set up meanwhile (records deleted and made again in a
            // burst) is a chassis of its own, and the devices' indexes may be new devices'.
            for (QRMVFRAME &f : ch.frame) {
                if (f.device_index != NULL_SDVIDX) {
                    unbind(f.device_index);
                }
                f.device_index = NULL_SDVIDX;
                f.refresh = FALSE;
            }
            ch.bound = 0;
            ch.refresh_count = 0;
            unbind(ch.device_index);
            ch.device_index = NULL_SDVIDX;
            ch.leaving = TRUE;
        }
    }
    if (task == NULL_TASK) {
        chassis_remove_execute(c);
    } else {
        message_send_task(c, QRMVMSG_PORT_REMOVE, 0, 0);
    }
    return TRUE;
}

BOOL qrmvcom_remove(LPORT logical_port, DEVIDX status_device_index, BOOL last_device) {
    WORD c = statdev_info_get(status_device_index, QRMVINFO_CHASSIS, nullptr);
    if (c >= QRMV_MAX_CHASSIS) {
        report_error(ERR_WARNING, "XUN chassis removed that was never bound");
        return TRUE;
    }
    // A device that never went through a set-up still reads chassis 0: only the chassis of its
    // own name is removed.
    char name[41] = "";
    statdev_get_name(name, sizeof name, status_device_index);
    BOOL serial;
    {
        CsHold hold(&qrmv_lock);
        if (strcmp(qrmv_chassis[c].name, name) != 0) {
            report_error(ERR_WARNING, "XUN chassis removed that was never bound");
            return TRUE;
        }
        serial = qrmv_chassis[c].port != QRMV_NO_PORT;
    }
    if (!serial) {
        // It named a chassis first set up over TCP.
        return qrmvnet_remove(logical_port, status_device_index, last_device);
    }
    serial_chassis_release(c);
    return TRUE;
}

BOOL qrmvfrm_remove(LPORT, DEVIDX status_device_index, BOOL) {
    WORD c = statdev_info_get(status_device_index, QRMVINFO_CHASSIS, nullptr);
    WORD f = statdev_info_get(status_device_index, QRMVINFO_FRAME, nullptr);
    if (c >= QRMV_MAX_CHASSIS || f >= QRMV_MAX_FRAME) {
        // Its chassis let go of it already (the chassis is going or gone): nothing to give
        // back.
        return TRUE;
    }
    unbind(status_device_index);
    // The slot is given back at once, not when the chassis task gets round to it: records
    // deleted and made again in a burst would otherwise find every slot still held by frames
    // already gone, and a busy task would see each new frame refused.
    frame_remove_execute(c, f, status_device_index);
    return TRUE;
}

BOOL qrmv_evaluation_request(SDVIDX statdev_index) {
    WORD c = statdev_info_get(statdev_index, QRMVINFO_CHASSIS, nullptr);
    if (c < QRMV_MAX_CHASSIS) {
        message_send_task(c, QRMVMSG_SINGLE, 0, statdev_index);
    }
    return TRUE;
}

BOOL qrmv_chassis_online(WORD chassis_no) {
    CsHold hold(&qrmv_lock);
    return chassis_no < QRMV_MAX_CHASSIS && qrmv_chassis[chassis_no].online;
}

WORD qrmv_chassis_find(const char *name) {
    CsHold hold(&qrmv_lock);
    return chassis_find(name);
}

WORD qrmv_frames_bound(WORD chassis_no) {
    CsHold hold(&qrmv_lock);
    return chassis_no < QRMV_MAX_CHASSIS ? qrmv_chassis[chassis_no].bound : 0;
}

void qrmv_bind() {
    // A chassis's port is named by the whole device name.
    COMM_HANDLERS net =
        net_row_handlers(qrmvnet_init, qrmvnet_setup, qrmvnet_remove, whole_name_port);
    comm_model_driver_register(RM_QRMVNET, net);
    COMM_HANDLERS frame = net;
    frame.setup = qrmvfrm_setup;
    frame.remove = qrmvfrm_remove;
    frame.portname = statdev_name_extract;
    comm_model_driver_register(RM_QRMVFRM, frame);
    COMM_HANDLERS serial = net;
    serial.setup = qrmvcom_setup;
    serial.remove = qrmvcom_remove;
    serial.portname = nullptr;
    comm_model_driver_register(RM_QRMVCOM, serial);
    mv_task_entries_register<qrmv_evaluation_request>({SD_KOQ_QRMVNET, SD_KOQ_QRMVFRM});
    STATDEV_TYPE_ENTRIES frames = statdev_type_entries(SD_KOQ_QRMVFRM);
    frames.admit = qrmvfrm_admit;
    frames.owner_places = QRMV_MAX_FRAME;
    statdev_type_entries_register(SD_KOQ_QRMVFRM, &frames);
}
