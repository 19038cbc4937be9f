// The discovery query service: one task reads queries on UDP 10020 and answers the two request
// forms with a fixed, short reply to the sender.
#include "net/setup/discovery.h"

#include <cstring>

#include "comm/devsetup.h"
#include "comm/ip/netset.h"
#include "comm/ip/udp.h"
#include "core/version.h"
#include "exec/mailbox.h"
#include "exec/report.h"
#include "exec/task.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "util/snprintf.h"

namespace {

constexpr BYTE QUERY_CMD = 0x80;
constexpr BYTE FC_QUERY = 0x10;
constexpr BYTE FC_HEADER_ONLY = 0x12;
constexpr BYTE MC_QUERY = 4;
constexpr BYTE MC_REPLY = 5;
constexpr BYTE MC_COMMAND = 1;
constexpr WORD DATA_AREA = 256;
constexpr DWORD RECEIVE_WAIT_MS = 5000;
constexpr WORD NO_HANDLE = MAX_UDP_PORT;

WORD query_handle = NO_HANDLE;

// Appends "<tag>:<text>" and its NUL when it fits; the bytes added.
WORD append_field(BYTE *data, WORD used, WORD room, const char *text) {
    size_t n = strlen(text) + 1;
    if (used + n > room)
        return 0;
    memcpy(data + used, text, n);
    return static_cast<WORD>(n);
}

void dotted_field(char *out, size_t size, const char *tag, DWORD a) {
    MySnprintf(out, size, "%s:%u.%u.%u.%u", tag, (a >> 24) & 255, (a >> 16) & 255, (a >> 8) & 255,
               a & 255);
}

DWORD QueryZEB_task(USER_PTR task) {
    TASKHDL me = static_cast<TASKHDL>(task);
    BYTE message[SETUPZEB_RX_MAX + 1];
    BYTE reply[SETUPZEB_HEADER_SIZE + DATA_AREA];
    while (!exec_task_return(me)) {
        DWORD ip = 0;
        WORD port = 0;
        WORD length = sizeof message;
        COMERR r = UDPReceiveBuffer2(query_handle, &ip, &port, message, &length, RECEIVE_WAIT_MS);
        if (r == COMERR_RCVTIMEOUT || r == COMERR_IDNOTFOUND)
            continue;
        if (r != COMERR_OK) {
            if (debug_flag[DEBUG_FLAG_COMUDP])
                dbg_printf("\nQueryZEB: RX error code=0x%x", r);
            exec_task_delay(0, 100); // a broken socket must not spin the task
            continue;
        }
        WORD n = QueryZEB_reply(ip, port, message, length, reply, sizeof reply);
        if (n)
            _UDPSendBuffer2(query_handle, ip, port, reply, n, 1000, FALSE, TRUE, FALSE);
    }
    return 0;
}

} // namespace

WORD setupzeb_word(const BYTE *two) {
    return static_cast<WORD>(two[0] | (two[1] << 8));
}

void setupzeb_header_fill(BYTE *out, BYTE cmd, BYTE function_code, BYTE message_class,
                          WORD data_length) {
    SETUPZEB_HEADER h = {};
    memcpy(h.packetid, UDPPACKETID, sizeof h.packetid);
    h.cmd = cmd;
    WORD total = static_cast<WORD>(data_length + 5);
    h.length[0] = static_cast<BYTE>(total & 255);
    h.length[1] = static_cast<BYTE>(total >> 8);
    h.FunctionCode = function_code;
    h.MessageClass = message_class;
    h.Flags = 1;
    h.DataLength[0] = static_cast<BYTE>(data_length & 255);
    h.DataLength[1] = static_cast<BYTE>(data_length >> 8);
    memcpy(out, &h, sizeof h);
}

BOOL setupzeb_source_unanswerable(DWORD ip) {
    if (ip == 0 || ip == 0xFFFFFFFF || (ip >> 28) == 0xE)
        return TRUE;
    for (int i = 0; i < comtcpip_number_network_devices && i < MAX_NETWORK_DEVICES; i++) {
        DWORD row[5];
        comtcpip_local_network_info_row(static_cast<WORD>(i), row);
        DWORD own = row[NETINFO_IPADDRESS], mask = row[NETINFO_SUBNETMASK];
        if (own && mask && mask != 0xFFFFFFFF && ((ip ^ own) & mask) == 0 && (ip & ~mask) == ~mask)
            return TRUE;
    }
    return FALSE;
}

WORD QueryZEB_reply(DWORD ip, WORD port, const BYTE *message, size_t length, BYTE *reply,
                    size_t reply_size) {
    if (!message || length < SETUPZEB_HEADER_SIZE || reply_size < SETUPZEB_HEADER_SIZE + DATA_AREA)
        return 0;
    SETUPZEB_HEADER h;
    memcpy(&h, message, sizeof h);
    BOOL query = h.cmd == QUERY_CMD && h.FunctionCode == FC_QUERY && h.MessageClass == MC_QUERY &&
                 h.Flags == 1;
    BOOL header_only = h.cmd == QUERY_CMD && h.FunctionCode == FC_HEADER_ONLY &&
                       h.MessageClass == MC_COMMAND && h.Flags == 1;
    if (port != QUERYZEB_PORT || (!query && !header_only)) {
        if (debug_flag[DEBUG_FLAG_COMUDP])
            dbg_printf("\nQueryZEB: RX message format error prt=0x%x cmd=0x%x fnc=0x%x mcl=0x%x "
                       "flg=0x%x",
                       port, h.cmd, h.FunctionCode, h.MessageClass, h.Flags == 1 ? 1 : 0);
        return 0;
    }
    // A reply to a broadcast or unset sender would go to every host of the segment.
    if (setupzeb_source_unanswerable(ip))
        return 0;
    if (header_only) {
        setupzeb_header_fill(reply, QUERY_CMD, FC_QUERY, MC_REPLY, 0);
        reply[17] = reply[18] = 0; // this reply's length is 0 as well
        return SETUPZEB_HEADER_SIZE;
    }
    DWORD address = 0, mask = 0, gateway = 0;
    comtcpip_local_network_info_get(nullptr, &address, &mask, &gateway, nullptr, nullptr, nullptr);
    BYTE *data = reply + SETUPZEB_HEADER_SIZE;
    WORD used = 0;
    char text[40];
    MySnprintf(text, sizeof text, "05:%u", static_cast<unsigned>(pswd_get_serial_no()));
    used += append_field(data, used, DATA_AREA, text);
    dotted_field(text, sizeof text, "07", address);
    used += append_field(data, used, DATA_AREA, text);
    dotted_field(text, sizeof text, "08", mask);
    used += append_field(data, used, DATA_AREA, text);
    dotted_field(text, sizeof text, "09", gateway);
    used += append_field(data, used, DATA_AREA, text);
    // The ID a record may be setting meanwhile, read whole.
    MySnprintf(text, sizeof text, "0E:%d", __atomic_load_n(&my_interface_no, __ATOMIC_RELAXED));
    used += append_field(data, used, DATA_AREA, text);
    setupzeb_header_fill(reply, QUERY_CMD, FC_QUERY, MC_REPLY, used);
    return static_cast<WORD>(SETUPZEB_HEADER_SIZE + used);
}

void QueryZEB_init() {}

void QueryZEB_setup() {
    TASKHDL task = exec_task_assign();
    if (task == NULL_TASK) {
        report_error(ERR_WARNING, "QueryZEB: no task number left, no discovery service");
        return;
    }
    if (UDPInstall(0, QUERYZEB_PORT, TRUE, &query_handle, UDPPACKETID) != COMERR_OK) {
        report_error(ERR_WARNING, "QueryZEB: UDP port 10020 could not be opened");
        query_handle = NO_HANDLE;
        exec_task_unassign(task);
        return;
    }
    comudp_set_tx_network_adapter(0);
    if (exec_task_create_ex(task, QueryZEB_task, 4000, 1, 0, 0, task, 0) != RET_OK) {
        report_error(ERR_WARNING, "QueryZEB: task not started");
        exec_task_unassign(task);
    }
}
