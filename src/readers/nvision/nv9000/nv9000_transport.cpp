// The NV9000 transport: the four device slots both NV9000 readers share, a device's TCP client
// connections and their supervision, the receiver that cuts the stream into length-delimited
// messages in four buffers per device, the byte order of the words, direct and buffered sending
// under one lock per device, and the command and error names of the log lines.
#include <cstring>

#include "comm/ip/tcpip.h"
#include "comm/ip/txchan.h"
#include "core/comled.h"
#include "exec/report.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "net/changeover/watchdog.h"
#include "readers/nvision/nv9000/nv9000.h"
#include "util/freelist.h"
#include "util/snprintf.h"

using enum RX_STATE;

NV9000_CHAN_INFO nv9000_tran_info[MAX_NV9000];
BYTE nv9000_event[MAX_NV9000_EVENT];

namespace {

struct NV_RX_MSG_BUF {
    BYTE data[MAX_MSG_LEN];
};

NV_RX_MSG_BUF nv9000_rx_msg_buf[MAX_NV9000][MAX_RX_MSG];
WORD nv9000_devicefreelist[MAX_NV9000];
WORD nv9000_devicetop = 0;
CRITICAL_SECTION nv9000_device_cs;
CRITICAL_SECTION nv9000_send_cs[MAX_NV9000];
DWORD nv9000_req_seq_no[MAX_NV9000];
BOOL nv9000_transport_made = FALSE;

constexpr int DBG_SIMULATE_NETWORK = 0x2F;
constexpr int DBG_NV = 0x45;
constexpr int DBG_ENET = 0x0C;

const char *const error_description[] = {"", "Protocol id error", "Message data error"};

const char *const error_names[] = {"Success",
                                   "Invalid data",
                                   "Unknown error",
                                   "Invalid Source",
                                   "Invalid Destination",
                                   "Invalid Level",
                                   "Too busy to process command",
                                   "Byte count error",
                                   "Command not supported",
                                   "Invalid command for this device",
                                   "Unknown command",
                                   "Device not configured or initialized",
                                   "Destination Locked",
                                   "Destination Protected",
                                   "Source Locked",
                                   "Source Protected",
                                   "Machine controlled device:point to point",
                                   "Machine controlled device:Broadcast",
                                   "Machine controlling device:point to point",
                                   "Machine control port tristated",
                                   "Not Active",
                                   "No tieline is available",
                                   "Tieline in use",
                                   "Unknown source",
                                   "Machine controlling device:Broadcast",
                                   "Breakaway",
                                   "Chop",
                                   "Machine controlling device:Broadcast-no receive",
                                   "Machine controlling device:receive only",
                                   "Machine controlled device:Broadcast-no receive",
                                   "Machine controlled device:receive only"};

struct CMD_NAME {
    DWORD cmd;
    const char *name;
};
constexpr CMD_NAME cmd_names[] = {
    {CMD_NONE, "CMD_NL"},    {CMD_TA, "CMD_TA"},      {DCMD_SB, "DCM_SB"},
    {CMD_SB, "CMD_SB"},      {CMD_QD, "CMD_QD"},      {DCMD_NY, "DCM_NY"},
    {CMD_NY, "CMD_NY"},      {DCMD_GM, "DCM_GM"},     {CMD_GN, "CMD_GN"},
    {DCMD_TA, "DCM_TA"},     {DCMD_QD, "DCM_QD"},     {DCMD_EM, "DCM_EM"},
    {CMD_ERR_RES, "RES_ER"}, {CMD_TA_RES, "RES_TA"},  {DCMD_SB_RES, "DRE_SB"},
    {CMD_SB_RES, "RES_SB"},  {DCMD_QD_RES, "DRE_QD"}, {CMD_QD_RES, "RES_QD"},
    {DCMD_GM_RES, "DRE_GM"}, {CMD_GN_RES, "RES_GN"},  {DCMD_TA_RES, "DRE_TA"},
    {DCMD_EM_RES, "DRE_EM"},
};

// The counters are shared by every device's task: counted atomically.
void count(BYTE event) {
    __atomic_fetch_add(&nv9000_event[event], 1, __ATOMIC_RELAXED);
}

BOOL simulate() {
    return debug_flag[DBG_SIMULATE_NETWORK];
}

WORD next_buffer(WORD n) {
    return static_cast<WORD>((n + 1) % MAX_RX_MSG);
}

// The supervision time-out of a device's watchdog and link monitor.
WORD supervision_ms() {
    DWORD poll = __atomic_load_n(&nv9000_polltime, __ATOMIC_ACQUIRE);
    DWORD t = poll <= 3000 ? 6000 : 2 * poll;
    return static_cast<WORD>(t > 0xFFFF ? 0xFFFF : t);
}

void print_words(const char *caption, const BYTE *message, WORD length) {
    dbg_printf("%s", caption);
    for (WORD i = 0; i + 4 <= length; i += 4)
        dbg_printf("%08lx ", static_cast<unsigned long>(get_network_dword(message + i)));
}

} // namespace

BOOL nv9000_debug_on() {
    return debug_flag[DBG_NV] || debug_flag[DBG_ENET];
}

DWORD get_dword(const BYTE *p) {
    DWORD v;
    memcpy(&v, p, 4);
    return v;
}
DWORD get_network_dword(const BYTE *p) {
    return static_cast<DWORD>(p[0]) << 24 | static_cast<DWORD>(p[1]) << 16 |
           static_cast<DWORD>(p[2]) << 8 | p[3];
}
void set_network_dword(DWORD value, BYTE *p) {
    p[0] = static_cast<BYTE>(value >> 24);
    p[1] = static_cast<BYTE>(value >> 16);
    p[2] = static_cast<BYTE>(value >> 8);
    p[3] = static_cast<BYTE>(value);
}

const char *nv9000_cmd_name(DWORD cmd) {
    for (const CMD_NAME &c : cmd_names)
        if (c.cmd == cmd)
            return c.name;
    report_error(ERR_SOFTWARE, "Unknown command");
    return "";
}

const char *nv9000_error_name(DWORD code) {
    return code <= 30 ? error_names[code] : "?";
}

BOOL nv9000_error(DWORD code) {
    if (code > 30) {
        report_error(ERR_SOFTWARE, "Unknown error");
        return FALSE;
    }
    return code >= 1 && code <= 10;
}

BOOL nv9000_transport_init() {
    if (!nv9000_transport_made) {
        InitializeCriticalSection(&nv9000_device_cs, 0);
        for (CRITICAL_SECTION &cs : nv9000_send_cs)
            InitializeCriticalSection(&cs, 0);
        nv9000_transport_made = TRUE;
        // The second reader's init finds the slots as the first left them.
        EnterCriticalSection(&nv9000_device_cs);
        free_list_reset(nv9000_devicefreelist, nv9000_devicetop);
        LeaveCriticalSection(&nv9000_device_cs);
        for (WORD d = 0; d < MAX_NV9000; d++) {
            NV9000_CHAN_INFO &c = nv9000_tran_info[d];
            c.watchdog_handle = 0xFFFF;
            c.comled_handle = 0xFFFF;
            c.tcptx_user = MAX_TCPTX_USER;
            nv9000_req_seq_no[d] = 0;
            nv9000_transport_reset(d);
        }
    }
    return TRUE;
}

WORD nv9000_device_allocate() {
    EnterCriticalSection(&nv9000_device_cs);
    WORD d = nv9000_devicetop > 0 ? nv9000_devicefreelist[--nv9000_devicetop] : MAX_NV9000;
    LeaveCriticalSection(&nv9000_device_cs);
    if (d < MAX_NV9000 && nv9000_debug_on())
        dbg_printf("\nNV9000L allocate device %d ", d);
    return d;
}

void nv9000_device_release(WORD device_no) {
    if (device_no >= MAX_NV9000)
        return;
    if (nv9000_debug_on())
        dbg_printf("\nNV9000L deallocate device %d ", device_no);
    EnterCriticalSection(&nv9000_device_cs);
    BOOL held = FALSE;
    for (WORD i = 0; i < nv9000_devicetop; i++)
        held |= nv9000_devicefreelist[i] == device_no;
    if (!held && nv9000_devicetop < MAX_NV9000)
        nv9000_devicefreelist[nv9000_devicetop++] = device_no;
    LeaveCriticalSection(&nv9000_device_cs);
}

BOOL nv9000_transport_reset(WORD device_no) {
    if (device_no >= MAX_NV9000)
        return FALSE;
    NV9000_CHAN_INFO &c = nv9000_tran_info[device_no];
    c.rxstate = RX_IDLE;
    c.rxerr = 0;
    c.rxcnt = 0;
    c.count = 0;
    c.rx_msg_get = c.rx_msg_put1 = c.rx_msg_put2 = 0;
    c.rxptr = nv9000_rx_msg_buf[device_no][0].data;
    c.carry_at = c.carry_count = 0;
    c.bad_length = FALSE;
    return TRUE;
}

void nv9000_transport_drop(WORD device_no) {
    if (device_no >= MAX_NV9000)
        return;
    NV9000_CHAN_INFO &c = nv9000_tran_info[device_no];
    c.rx_msg_get = __atomic_load_n(&c.rx_msg_put2, __ATOMIC_ACQUIRE);
}

void nv9000_send_lock(WORD device_no) {
    EnterCriticalSection(&nv9000_send_cs[device_no]);
}
void nv9000_send_unlock(WORD device_no) {
    LeaveCriticalSection(&nv9000_send_cs[device_no]);
}
DWORD nv9000_next_seq(WORD device_no) {
    return ++nv9000_req_seq_no[device_no];
}
void nv9000_seq_reset(WORD device_no) {
    nv9000_send_lock(device_no);
    nv9000_req_seq_no[device_no] = 0;
    nv9000_send_unlock(device_no);
}

BOOL nv9000_install(WORD model, WORD logical_port, WORD device_no, MEMIDX router_index,
                    DWORD ip_port, WORD *handle, DWORD address, WORD connect_delay) {
    if (simulate())
        return TRUE;
    if (device_no >= MAX_NV9000)
        return FALSE;
    NV9000_CHAN_INFO &c = nv9000_tran_info[device_no];
    if (c.watchdog_handle == 0xFFFF)
        c.watchdog_handle = xover_watchdog_register("NV9000");
    if (c.comled_handle == 0xFFFF)
        c.comled_handle = comled_register4(model, logical_port, 4000, 0, 0, router_index);
    if (c.tcptx_user >= MAX_TCPTX_USER) {
        c.tcptx_user = tcptx_register(nv9000_print_message, const_cast<char *>(""));
        if (c.tcptx_user >= MAX_TCPTX_USER) {
            // Without a channel the device can still send directly; buffered mode falls back.
            report_error(ERR_WARNING, "NV9000: no transmit channel free");
        }
    }
    char text[32];
    MySnprintf(text, sizeof text, "%d.%d.%d.%d:%d", (address >> 24) & 0xFF, (address >> 16) & 0xFF,
               (address >> 8) & 0xFF, address & 0xFF, static_cast<int>(ip_port));
    WORD h = NULL_SOCKET;
    COMERR rc = _TCPIPInstall(0, text, nullptr, 0, 0, &h, connect_delay, TRUE, __FILE__, __LINE__);
    *handle = rc == COMERR_OK ? h : NULL_SOCKET;
    return rc == COMERR_OK;
}

BOOL nv9000_uninstall(WORD device_no, WORD handle) {
    if (handle != NULL_SOCKET && handle != 0xFFFF)
        TCPIPUninstall(handle);
    if (device_no >= MAX_NV9000)
        return TRUE;
    NV9000_CHAN_INFO &c = nv9000_tran_info[device_no];
    if (c.watchdog_handle != 0xFFFF) {
        xover_watchdog_unregister(c.watchdog_handle);
        c.watchdog_handle = 0xFFFF;
    }
    if (c.comled_handle != 0xFFFF) {
        comled_unregister(c.comled_handle);
        c.comled_handle = 0xFFFF;
    }
    if (c.tcptx_user < MAX_TCPTX_USER) {
        tcptx_unregister(c.tcptx_user);
        c.tcptx_user = MAX_TCPTX_USER;
    }
    nv9000_transport_reset(device_no);
    return TRUE;
}

int NV9000ServiceReceiver(WORD device_no, BYTE ch) {
    NV9000_CHAN_INFO &c = nv9000_tran_info[device_no];
    switch (c.rxstate) {
    case RX_IDLE: {
        WORD next = next_buffer(c.rx_msg_put1);
        // The buffer the reader holds stays whole: the byte waits until one frees.
        if (next == c.rx_msg_get)
            return -1;
        count(80);
        c.rx_msg_put1 = next;
        c.rxptr = nv9000_rx_msg_buf[device_no][next].data;
        memset(c.rxptr, 0, MAX_MSG_LEN);
        c.rxstate = RX_HEADER;
        c.rxcnt = 0;
        c.rxerr = 0;
        c.count = 16;
        c.rxptr[c.rxcnt++] = ch;
        c.count--;
        return 0;
    }
    case RX_HEADER:
        c.rxptr[c.rxcnt++] = ch;
        if (--c.count > 0)
            return 0;
        {
            DWORD length = get_network_dword(c.rxptr + 8);
            // A length the buffer cannot hold would misframe the stream or overrun the buffer.
            if (length < NV9000_MIN_MSG_LEN || length > MAX_MSG_LEN) {
                c.rxstate = RX_IDLE;
                c.rx_msg_put1 = c.rx_msg_put2;
                c.bad_length = TRUE;
                char text[80];
                MySnprintf(text, sizeof text, "NV9000T: bad message length %lu: connection reset",
                           static_cast<unsigned long>(length));
                report_error(ERR_WARNING, text);
                return -2;
            }
            c.rxstate = RX_MSG;
            c.count = static_cast<int16_t>(length - 16);
        }
        return 0;
    case RX_MSG:
        c.rxptr[c.rxcnt++] = ch;
        if (--c.count > 0)
            return 0;
        c.rxstate = RX_IDLE;
        __atomic_store_n(&c.rx_msg_put2, c.rx_msg_put1, __ATOMIC_RELEASE);
        if (c.watchdog_handle != 0xFFFF)
            xover_watchdog_update(c.watchdog_handle, supervision_ms());
        if (c.comled_handle != 0xFFFF)
            comled_update(c.comled_handle, supervision_ms());
        return 1;
    default:
        c.rxstate = RX_IDLE;
        return 0;
    }
}

COMERR nv9000_get_message(WORD device_no, WORD socket, WORD timeout) {
    NV9000_CHAN_INFO &c = nv9000_tran_info[device_no];
    count(144);
    BOOL done = FALSE;
    for (;;) {
        // Bytes already read go first; while no buffer is free nothing more is read.
        while (c.carry_at < c.carry_count) {
            int r = NV9000ServiceReceiver(device_no, c.carry[c.carry_at]);
            if (r == -1)
                return done ? COMERR_OK : COMERR_TIMEOUT;
            c.carry_at++;
            if (r == -2) {
                c.carry_at = c.carry_count = 0;
                return COMERR_RXERR;
            }
            if (r == 1)
                done = TRUE;
        }
        if (done)
            return COMERR_OK;
        if (next_buffer(c.rx_msg_put1) == c.rx_msg_get && c.rxstate == RX_IDLE)
            return COMERR_TIMEOUT;
        WORD size = sizeof c.carry;
        // A read holds the connection's lock while it waits: the wait is made without it, so
        // takes sent from other tasks and the removal's close are not held off by the reader.
        COMERR rc = TCPReceiveWait(socket, timeout);
        if (rc == COMERR_OK)
            rc = _TCPIPReceiveBuffer(socket, c.carry, &size, 0, FALSE, __FILE__, __LINE__);
        if (rc != COMERR_OK) {
            count(rc == COMERR_RCVTIMEOUT ? 152 : 153);
            c.carry_at = c.carry_count = 0;
            return rc == COMERR_RCVTIMEOUT ? COMERR_TIMEOUT : COMERR_RXERR;
        }
        count(145);
        count(154);
        c.carry_at = 0;
        c.carry_count = size > sizeof c.carry ? static_cast<WORD>(sizeof c.carry) : size;
        if (c.carry_count == 0)
            return COMERR_TIMEOUT;
    }
}

COMERR _nv9000_receive_message(WORD device_no, WORD socket, RX_MSG_INFO *info, WORD timeout) {
    memset(info, 0, sizeof *info);
    if (device_no >= MAX_NV9000)
        return COMERR_NODATA;
    if (simulate()) {
        Sleep(10);
        return COMERR_NODATA;
    }
    count(176);
    NV9000_CHAN_INFO &c = nv9000_tran_info[device_no];
    if (c.rx_msg_get == c.rx_msg_put2) {
        count(177);
        COMERR rc = nv9000_get_message(device_no, socket, timeout);
        if (c.bad_length) {
            c.bad_length = FALSE;
            return COMERR_RXERR;
        }
        (void)rc;
    }
    if (c.rx_msg_get == c.rx_msg_put2) {
        count(179);
        return COMERR_NODATA;
    }
    count(178);
    c.rx_msg_get = next_buffer(c.rx_msg_get);
    BYTE *m = nv9000_rx_msg_buf[device_no][c.rx_msg_get].data;
    info->lock_handle = c.rx_msg_get;
    info->protocol_id = get_network_dword(m);
    info->seq_no = get_network_dword(m + 4);
    info->rx_count = get_network_dword(m + 8);
    info->cmd = get_network_dword(m + 12);
    if (info->protocol_id != NV9000_PROTOCOL_ID) {
        info->error_code = ERR_PROTOCOL_ID;
        MySnprintf(info->error_desc, sizeof info->error_desc, "%s", error_description[1]);
    }
    info->data_ptr = m + 16;
    if (nv9000_debug_on()) {
        if (debug_output_verbosity & 1)
            nv9000_print_message2("NV9000T: rx :", m, static_cast<WORD>(info->rx_count));
        else
            print_words("\nNV9000T: rx :", m, static_cast<WORD>(info->rx_count));
    }
    // Names travel as bytes: the name replies stay as received, the rest becomes host order.
    if (info->cmd != DCMD_GM_RES && info->cmd != DCMD_EM_RES) {
        DWORD words = info->rx_count / 4 - 4;
        if (info->cmd == CMD_GN_RES)
            words = words >= 2 ? words - 2 : 0;
        for (DWORD i = 0; i < words; i++) {
            DWORD v = get_network_dword(info->data_ptr + 4 * i);
            memcpy(info->data_ptr + 4 * i, &v, 4);
        }
    }
    return COMERR_OK;
}

BOOL nv9000_release_message(WORD, RX_MSG_INFO *) {
    return TRUE;
}

COMERR _nv9000_send_message(WORD device_no, WORD socket, DWORD *message, WORD length, WORD timeout,
                            BOOL flush, int) {
    if (length == 0)
        return COMERR_OK;
    if (device_no >= MAX_NV9000)
        return COMERR_SOFTWARE;
    BOOL buffered = __atomic_load_n(&nv9000_tx_compact, __ATOMIC_ACQUIRE) &&
                    nv9000_tran_info[device_no].tcptx_user < MAX_TCPTX_USER;
    BYTE *bytes = reinterpret_cast<BYTE *>(message);
    for (WORD i = 0; i + 4 <= length; i += 4)
        set_network_dword(message[i / 4], bytes + i);
    if (!buffered && nv9000_debug_on()) {
        if (debug_output_verbosity & 1)
            nv9000_print_message2("NV9000T: tx1:", bytes, length);
        else
            print_words("\nNV9000T: tx1:", bytes, length);
    }
    if (timeout == 0)
        timeout = 250;
    if (buffered)
        return tcptx_send_message(nv9000_tran_info[device_no].tcptx_user, socket, bytes, length,
                                  timeout, flush);
    if (simulate())
        return COMERR_OK;
    count(162);
    WORD sent = length;
    COMERR rc = _TCPIPSendBuffer(socket, bytes, &sent, timeout, FALSE, __FILE__, __LINE__);
    WORD total = sent;
    while (rc == COMERR_OK && total < length) {
        sent = static_cast<WORD>(length - total);
        rc = _TCPIPSendBuffer(socket, nullptr, &sent, timeout, FALSE, __FILE__, __LINE__);
        if (sent == 0 && rc == COMERR_OK)
            break;
        total = static_cast<WORD>(total + sent);
    }
    if (rc != COMERR_OK)
        count(163);
    return rc;
}

COMERR nv9000_flush(WORD device_no, WORD socket, WORD timeout) {
    if (device_no >= MAX_NV9000 || !__atomic_load_n(&nv9000_tx_compact, __ATOMIC_ACQUIRE) ||
        nv9000_tran_info[device_no].tcptx_user >= MAX_TCPTX_USER)
        return COMERR_OK;
    nv9000_send_lock(device_no);
    COMERR rc = tcptx_send_message(nv9000_tran_info[device_no].tcptx_user, socket, nullptr, 0,
                                   timeout ? timeout : 250, TRUE);
    nv9000_send_unlock(device_no);
    return rc;
}

void nv9000_print_message(char *, BYTE *message, WORD length) {
    if (!nv9000_debug_on())
        return;
    if (debug_output_verbosity & 1)
        nv9000_print_message2("NV9000 tx2:", message, length);
    else
        print_words("\nNV9000 tx2:", message, length);
}

void nv9000_print_message2(const char *caption, const BYTE *message, WORD length) {
    dbg_printf("\n%s ", caption);
    if (length < 16)
        return;
    DWORD cmd = get_network_dword(message + 12);
    dbg_printf("%x %08x %04x ", static_cast<unsigned>(get_network_dword(message)),
               static_cast<unsigned>(get_network_dword(message + 4)),
               static_cast<unsigned>(get_network_dword(message + 8)));
    if (debug_output_verbosity & 2)
        dbg_printf("%08x:%s ", static_cast<unsigned>(cmd), nv9000_cmd_name(cmd));
    else
        dbg_printf("%08x ", static_cast<unsigned>(cmd));
    for (WORD i = 16; i + 4 <= length; i += 4)
        dbg_printf("%08lx ", static_cast<unsigned long>(get_network_dword(message + i)));
}
