// The Encore link layer, one source for the serial and the TCP row: frames the reader's texts
// with the device's session and message counter, runs every received byte through the
// receiver, answers each frame, waits for the router's acknowledgement on the serial line and
// hands stored messages to the application split into header and kind. The two rows' names
// are bound at the end of the file to the two constant build tables.
#include <cstdio>
#include <cstring>

#include "comm/ip/tcpip.h"
#include "comm/serial/async.h"
#include "core/settings.h"
#include "exec/report.h"
#include "exec/tick.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "net/changeover/watchdog.h"
#include "readers/gv/encore/encore.h"
#include "util/snprintf.h"

const ENCORE_BUILD encorea_build = {RM_ENCOREA, FALSE, ENCORE_SERIAL_LPORTS, "encorea"};
const ENCORE_BUILD encoree_build = {RM_ENCOREE, TRUE, ENCORE_TCP_LPORTS, "encoree"};

BYTE encorea_event[256];

namespace {

constexpr WORD FRAME_SIZE = 1027;
constexpr DWORD RX_SLICE_MS = 100; // the receive task looks at its run flag this often
constexpr DWORD ACK_PAUSE_MS = 11;
constexpr int32_t LINK_MS = 6000;
constexpr WORD MIN_COUNT = ENCORE_HEADER_LEN + 2;

BOOL valid(WORD device) {
    if (device < MAX_ENCOREA)
        return TRUE;
    report_error(ERR_WARNING, "ENCORE: device number out of range");
    return FALSE;
}

BOOL tracing(const ENCORE_BUILD &b, WORD device) {
    return debug_flag[0x0C] || debug_flag[0x4E] ||
           (!b.tcp && debug_channel_now() == encore_device[device].pc.logical_port);
}

void trace_bytes(const char *what, const BYTE *bytes, WORD n) {
    dbg_printf("\nENCORE %s: [", what);
    for (WORD i = 0; i < n; i++) {
        BYTE c = bytes[i];
        if (c == '\t')
            dbg_printf(",");
        else if (c >= 0x20 && c < 0x7F)
            dbg_printf("%c", c);
        else
            dbg_printf("<%02x>", c);
    }
    dbg_printf("]");
}

COMERR write_bytes(const ENCORE_BUILD &b, WORD device, const BYTE *bytes, WORD n, DWORD timeout) {
    ENCORE_HARDWARE_PORT &hw = encore_device[device].hw;
    encore_hardware_lock(device, 1);
    WORD port = hw.current;
    COMERR r = COMERR_OK;
    if (port == ENCORE_NONE) {
        r = COMERR_NOTINSTALLED;
    } else if (b.tcp) {
        WORD size = n;
        r = TCPIPSendBuffer(port, bytes, &size, static_cast<WORD>(timeout));
    } else if (!AsyncSendChar2(static_cast<LPORT>(port), bytes, n)) {
        r = COMERR_TIMEOUT;
    }
    encore_hardware_unlock(device, 1);
    return r;
}

void send_acknowledge(WORD device, WORD code) {
    if (code == GVRX_NO_ACK)
        return;
    Sleep(ACK_PAUSE_MS);
    BYTE answer[4];
    WORD n = gvrx_ack_bytes(code, answer);
    write_bytes(encorea_build, device, answer, n, 100);
}

void post(MAILBOX *box, DWORD value) {
    MAILBOX_DATA d = {};
    d.dword = value;
    exec_mailbox_post(&d, box);
}

// One byte through the receiver under the ring's byte lock; the answers are the caller's.
GVRX_RESULT receive_byte(WORD device, BYTE ch, BOOL rxerror) {
    ENCORE_CHAN_INFO &c = encore_device[device].chan;
    EnterCriticalSection(&c.rx_cs);
    c.rx.ignore_checksum = debug_flag[0x3F] || debug_flag[0x2F];
    GVRX_RESULT r = gvrx_byte(&c.rx, ch, rxerror);
    LeaveCriticalSection(&c.rx_cs);
    if (r.buffered) {
        // A good frame keeps the link monitor and the changeover watchdog alive.
        int32_t timeout = encore_polltime > 3000 ? 2 * encore_polltime : LINK_MS;
        if (c.watchdog_handle != ENCORE_NONE)
            xover_watchdog_update(c.watchdog_handle, static_cast<WORD>(timeout));
        comled_update(c.comled_handle, timeout);
    }
    return r;
}

DWORD rx_service_task(USER_PTR arg) {
    WORD device = static_cast<WORD>(arg);
    ENCORE_DEVICE &d = encore_device[device];
    BYTE buffer[GVRX_SLOT_SIZE];
    while (__atomic_load_n(&d.chan.rx_run, __ATOMIC_ACQUIRE)) {
        // The locks are held around the port choice and the bytes' handling, not the wait for
        // bytes: a lock held across every wait would starve the set-up, the removal and the
        // port switch, which take them all.
        encore_hardware_lock(device, 0);
        WORD port = d.hw.current;
        encore_hardware_unlock(device, 0);
        WORD length = sizeof buffer;
        COMERR result = port == ENCORE_NONE
                            ? COMERR_NODATA
                            : AsyncReceiveBuffer(port, buffer, &length, RX_SLICE_MS, nullptr);
        if (port == ENCORE_NONE)
            length = 0;
        encore_port_lock(device, 1);
        // Every byte read goes through the receiver, a full read too.
        for (WORD i = 0; i < length; i++) {
            GVRX_RESULT r = receive_byte(device, buffer[i], (result & COMERR_RXERR) != 0);
            send_acknowledge(device, r.ack);
            if (r.received != NO_ACK_RCVD)
                post(&d.chan.rx_ack_wait, r.received);
            if (r.buffered)
                post(&d.chan.message_rx_wait, 1);
        }
        if (length && tracing(encorea_build, device))
            trace_bytes("rx", buffer, length);
        encore_port_unlock(device, 1);
        if (length == 0 && (result & COMERR_NOTINSTALLED))
            Sleep(RX_SLICE_MS);
        if (exec_task_return(__atomic_load_n(&d.chan.rx_task, __ATOMIC_ACQUIRE)))
            break;
    }
    TASKHDL task = __atomic_load_n(&d.chan.rx_task, __ATOMIC_ACQUIRE);
    // The uninstall waits for this; nothing of the device is touched afterwards.
    __atomic_store_n(&d.chan.rx_task, NULL_TASK, __ATOMIC_RELEASE);
    exec_task_terminate(task);
}

// TCP: reads what the connection has within the time-out into the receiver. The wait runs
// without the connection's lock, which a read holds for as long as it waits: a take sent from
// another task meanwhile goes out at once.
COMERR get_message(WORD device, DWORD timeout) {
    ENCORE_DEVICE &d = encore_device[device];
    BYTE buffer[GVRX_SLOT_SIZE];
    WORD handle = d.hw.current;
    if (handle == ENCORE_NONE)
        return COMERR_NOTINSTALLED;
    WORD length = sizeof buffer;
    COMERR r = TCPReceiveWait(handle, timeout);
    if (r == COMERR_OK)
        r = TCPIPReceiveBuffer(handle, buffer, &length, 0);
    else
        length = 0;
    if (r == COMERR_OK && length) {
        for (WORD i = 0; i < length; i++)
            receive_byte(device, buffer[i], FALSE);
        if (tracing(encoree_build, device))
            trace_bytes("rx", buffer, length);
    }
    if (r == COMERR_RCVTIMEOUT || (r & COMERR_TIMEOUT))
        return COMERR_TIMEOUT;
    return r ? COMERR_RXERR : COMERR_OK;
}

WORD hex_field(const char *text, int digits) {
    WORD v = 0;
    for (int i = 0; i < digits; i++) {
        char c = text[i];
        int n = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
        if (n < 0)
            return v;
        v = static_cast<WORD>(v * 16 + n);
    }
    return v;
}

} // namespace

void encore_hardware_lock(WORD device, WORD user) {
    if (device >= MAX_ENCOREA || user > 3) {
        report_error(ERR_FATAL, "ENCORE: hardware lock user out of range");
        return;
    }
    EnterCriticalSection(&encore_device[device].hw.cs[user]);
}

void encore_hardware_unlock(WORD device, WORD user) {
    if (device >= MAX_ENCOREA || user > 3) {
        report_error(ERR_FATAL, "ENCORE: hardware lock user out of range");
        return;
    }
    LeaveCriticalSection(&encore_device[device].hw.cs[user]);
}

void encore_hardware_lockw(WORD device) {
    for (WORD u = 0; u < 4; u++)
        encore_hardware_lock(device, u);
}

void encore_hardware_unlockw(WORD device) {
    for (WORD u = 4; u-- > 0;)
        encore_hardware_unlock(device, u);
}

BOOL encore_transport_init(const ENCORE_BUILD &b) {
    if (b.tcp)
        return TRUE; // the serial row's init prepares the shared tables
    for (WORD i = 0; i < MAX_ENCOREA; i++) {
        ENCORE_CHAN_INFO &c = encore_device[i].chan;
        __atomic_store_n(&c.rx_task, NULL_TASK, __ATOMIC_RELEASE);
        c.watchdog_handle = ENCORE_NONE;
        c.comled_handle = NULL_COMLED_HANDLE;
        gvrx_reset(&c.rx, MIN_COUNT);
    }
    return TRUE;
}

BOOL encore_transport_reset(WORD device) {
    if (!valid(device))
        return FALSE;
    ENCORE_CHAN_INFO &c = encore_device[device].chan;
    EnterCriticalSection(&c.rx_cs);
    gvrx_reset(&c.rx, MIN_COUNT);
    LeaveCriticalSection(&c.rx_cs);
    return TRUE;
}

BOOL encore_install(const ENCORE_BUILD &b, WORD device, MEMIDX router, WORD *handle,
                    DWORD ip_address, const char *format, WORD connect_delay) {
    if (!valid(device))
        return FALSE;
    ENCORE_DEVICE &d = encore_device[device];
    ENCORE_CHAN_INFO &c = d.chan;
    if (c.watchdog_handle == ENCORE_NONE)
        c.watchdog_handle = xover_watchdog_register("ENCORE");
    if (c.comled_handle == NULL_COMLED_HANDLE)
        c.comled_handle =
            b.tcp ? comled_register4(b.row, d.pc.logical_port, 4000, ip_address, ip_address, router)
                  : comled_register4(b.row, d.pc.logical_port, 4000, 0, 0, router);
    if (!b.tcp) {
        *handle = d.pc.logical_port;
        if (!AsyncInstallExWaiting(d.pc.logical_port, PS_STD, format, nullptr)) {
            *handle = ENCORE_NONE;
            return FALSE;
        }
        if (__atomic_load_n(&c.rx_task, __ATOMIC_ACQUIRE) == NULL_TASK) {
            TASKHDL task = exec_task_assign();
            if (task != NULL_TASK) {
                __atomic_store_n(&c.rx_task, task, __ATOMIC_RELEASE);
                __atomic_store_n(&c.rx_run, TRUE, __ATOMIC_RELEASE);
                if (exec_task_create_ex(task, rx_service_task, 16384, 1, 0, 0, device, device) !=
                    RET_OK) {
                    exec_task_unassign(task);
                    __atomic_store_n(&c.rx_task, NULL_TASK, __ATOMIC_RELEASE);
                    __atomic_store_n(&c.rx_run, FALSE, __ATOMIC_RELEASE);
                }
            }
        }
        return TRUE;
    }
    if (format && strlen(format) > 72)
        return FALSE;
    char text[40];
    MySnprintf(text, sizeof text, "%u.%u.%u.%u:%s", (ip_address >> 24) & 0xFF,
               (ip_address >> 16) & 0xFF, (ip_address >> 8) & 0xFF, ip_address & 0xFF, "12345");
    *handle = ENCORE_NONE;
    COMERR r = _TCPIPInstall(0, text, nullptr, 0, CLIENT_MODE, handle, connect_delay, TRUE,
                             __FILE__, __LINE__);
    if (r != COMERR_OK) {
        *handle = ENCORE_NONE;
        return FALSE;
    }
    return TRUE;
}

BOOL encore_uninstall(const ENCORE_BUILD &b, WORD device, WORD handle) {
    if (!valid(device))
        return FALSE;
    ENCORE_CHAN_INFO &c = encore_device[device].chan;
    BOOL ok = TRUE;
    if (!b.tcp) {
        if (__atomic_load_n(&c.rx_task, __ATOMIC_ACQUIRE) != NULL_TASK) {
            __atomic_store_n(&c.rx_run, FALSE, __ATOMIC_RELEASE);
            while (__atomic_load_n(&c.rx_task, __ATOMIC_ACQUIRE) != NULL_TASK)
                Sleep(10);
        }
        if (handle != ENCORE_NONE) {
            AsyncEnableInterrupt(handle, ASYNC_ENABLE_RX | ASYNC_ENABLE_TX, 0);
            ok = AsyncUninstall(handle);
        }
    } else if (handle != ENCORE_NONE) {
        TCPIPUninstall(handle);
    }
    if (c.watchdog_handle != ENCORE_NONE) {
        xover_watchdog_unregister(c.watchdog_handle);
        c.watchdog_handle = ENCORE_NONE;
    }
    if (c.comled_handle != NULL_COMLED_HANDLE) {
        comled_unregister(c.comled_handle);
        c.comled_handle = NULL_COMLED_HANDLE;
    }
    encore_transport_reset(device);
    return ok;
}

WORD encore_frame_build(WORD device, const char *text, BYTE *frame, WORD size) {
    ENCORE_PORT_CTRL &pc = encore_device[device].pc;
    size_t n = strlen(text);
    if (n > ENCORE_MAX_TEXT || static_cast<size_t>(size) < n + 19)
        return 0;
    frame[0] = GVRX_SOH;
    char header[17];
    MySnprintf(header, sizeof header, "R%02x%04x0000FFFF", pc.session_id, pc.message_id);
    pc.message_id = static_cast<WORD>(pc.message_id + 1);
    memcpy(frame + 1, header, 15);
    memcpy(frame + 16, text, n);
    BYTE cs = gvrx_checksum(frame + 1, 15 + n);
    const char hex[] = "0123456789ABCDEF";
    frame[16 + n] = static_cast<BYTE>(hex[cs >> 4]);
    frame[17 + n] = static_cast<BYTE>(hex[cs & 0x0F]);
    frame[18 + n] = GVRX_EOT;
    return static_cast<WORD>(n + 19);
}

COMERR encore_send_message(const ENCORE_BUILD &b, WORD device, const char *text, DWORD timeout) {
    if (!valid(device))
        return COMERR_GENERAL;
    BYTE frame[FRAME_SIZE];
    WORD n = encore_frame_build(device, text, frame, sizeof frame);
    if (n == 0) {
        report_error(ERR_WARNING, "ENCORE: message too long");
        return COMERR_GENERAL;
    }
    if (timeout == 0)
        timeout = 250;
    if (b.tcp) {
        if (tracing(b, device))
            trace_bytes("tx", frame, n);
        return write_bytes(b, device, frame, n, timeout);
    }
    ENCORE_CHAN_INFO &c = encore_device[device].chan;
    // A notification's error answer is not acknowledged by the router.
    BOOL unanswered =
        strncmp(text, "ER", 2) == 0 && strlen(text) >= 8 && text[6] == 'N' && text[7] == 'Y';
    COMERR result = COMERR_OK;
    for (WORD tries = 0; tries < ENCORE_NUM_RETRY;) {
        if (tracing(b, device))
            trace_bytes("tx", frame, n);
        // Empties the one-slot mailbox (a pend of 0 would wait for ever).
        MAILBOX_DATA d = {};
        post(&c.rx_ack_wait, NO_ACK_RCVD);
        exec_mailbox_pend(&d, &c.rx_ack_wait, 1);
        result = write_bytes(b, device, frame, n, timeout);
        if (result & ~COMERR_DONE)
            return result;
        if (unanswered)
            return result;
        tries++;
        // A device being removed does not wait out its retries.
        if (!__atomic_load_n(&encore_device[device].run, __ATOMIC_ACQUIRE) && tries > 1)
            break;
        if (exec_mailbox_pend(&d, &c.rx_ack_wait, ENCORE_RCV_ACK_TIME) != RET_OK)
            continue; // no answer counts one transmission
        switch (static_cast<GVRX_ACK_RCVD>(d.dword)) {
        case MSG_OKAY:
            return result;
        case RESEND_IMMED:
            Sleep(ENCORE_RETRY_IMMED_TIME);
            break;
        case RESEND_DELAY:
            Sleep(ENCORE_RETRY_DELAY_TIME);
            break;
        case RESEND_ABORT:
            return result;
        case RESEND_DELAY_FOREVER:
            Sleep(ENCORE_RETRY_DELAY_TIME);
            tries = 1;
            break;
        default:
            break;
        }
    }
    return result | COMERR_TIMEOUT;
}

void encore_message_parse(const char *stored, ENCORE_RX_MSG_INFO *info) {
    size_t n = strnlen(stored, GVRX_SLOT_SIZE);
    if (n < ENCORE_HEADER_LEN) {
        info->type = MSG_OTHER;
        info->data_ptr = stored;
        return;
    }
    info->session_id = static_cast<BYTE>(hex_field(stored + 1, 2));
    info->message_id = hex_field(stored + 3, 4);
    info->seq_flag = hex_field(stored + 7, 4);
    const char *text = stored + ENCORE_HEADER_LEN;
    struct KIND {
        const char *prefix;
        ENCORE_MSG type;
    };
    static const KIND kinds[] = {{"RA\t", MSG_RA},       {"KB\tE\tON\t", MSG_KB_E_ON},
                                 {"DQ\t", MSG_DQ},       {"NY\tDS\t", MSG_NY},
                                 {"ER\t", MSG_ER_XX_YY}, {"RN\t", MSG_RN}};
    for (const KIND &k : kinds) {
        size_t len = strlen(k.prefix);
        if (strncmp(text, k.prefix, len) != 0)
            continue;
        info->type = k.type;
        info->data_ptr = text + len;
        if (k.type == MSG_ER_XX_YY) {
            size_t tn = strlen(text);
            info->error_code = tn >= 5 ? static_cast<BYTE>(hex_field(text + 3, 2)) : 0;
            if (tn >= 8) {
                info->cmd[0] = text[6];
                info->cmd[1] = text[7];
            }
            info->cmd[2] = 0;
            size_t i = 0;
            if (tn > 9)
                for (const char *c = text + 9; *c && *c != '\t' && i < sizeof info->error_desc - 1;
                     c++)
                    info->error_desc[i++] = *c;
            info->error_desc[i] = 0;
            info->data_ptr = nullptr;
        }
        return;
    }
    info->type = MSG_OTHER;
    info->data_ptr = stored;
    dbg_printf("\n encore: unknown message [%s]", text);
}

COMERR encore_receive_message(const ENCORE_BUILD &b, WORD device, ENCORE_RX_MSG_INFO *info,
                              DWORD timeout) {
    memset(info, 0, sizeof *info);
    info->type = MSG_NONE;
    if (!valid(device))
        return COMERR_NODATA;
    ENCORE_CHAN_INFO &c = encore_device[device].chan;
    if (!gvrx_waiting(&c.rx)) {
        if (b.tcp) {
            COMERR r = get_message(device, timeout);
            if (!gvrx_waiting(&c.rx))
                return r == COMERR_OK || r == COMERR_RXERR ? COMERR_RXERR
                       : r == COMERR_TIMEOUT               ? COMERR_NODATA
                                                           : r;
        } else {
            MAILBOX_DATA d = {};
            DWORD until = read_timer_tick() + timeout;
            while (!gvrx_waiting(&c.rx)) {
                int32_t left = static_cast<int32_t>(until - read_timer_tick());
                if (left <= 0 ||
                    exec_mailbox_pend(&d, &c.message_rx_wait, static_cast<DWORD>(left)) != RET_OK)
                    break;
            }
            if (!gvrx_waiting(&c.rx))
                return COMERR_NODATA;
        }
    }
    WORD slot = 0;
    const char *stored = gvrx_take(&c.rx, &slot);
    if (!stored)
        return COMERR_NODATA;
    info->lock_handle = slot;
    encore_message_parse(stored, info);
    return COMERR_OK;
}

BOOL encore_release_message(WORD, ENCORE_RX_MSG_INFO *info) {
    // The slot stays held until the next message is taken: the receiver never starts it.
    info->data_ptr = nullptr;
    return TRUE;
}

BOOL encore_receive_bytes(WORD device, const BYTE *bytes, WORD count, BOOL rxerror) {
    if (!valid(device))
        return FALSE;
    BOOL stored = FALSE;
    for (WORD i = 0; i < count; i++)
        stored |= receive_byte(device, bytes[i], rxerror).buffered;
    return stored;
}

BOOL encorea_transport_init() {
    return encore_transport_init(encorea_build);
}
BOOL encoree_transport_init() {
    return encore_transport_init(encoree_build);
}
COMERR encorea_send_message(WORD device, const char *text, WORD, DWORD timeout) {
    return encore_send_message(encorea_build, device, text, timeout);
}
COMERR encoree_send_message(WORD device, const char *text, WORD, DWORD timeout) {
    return encore_send_message(encoree_build, device, text, timeout);
}
COMERR encorea_receive_message(WORD device, ENCORE_RX_MSG_INFO *info, DWORD timeout) {
    return encore_receive_message(encorea_build, device, info, timeout);
}
COMERR encoree_receive_message(WORD device, ENCORE_RX_MSG_INFO *info, DWORD timeout) {
    return encore_receive_message(encoree_build, device, info, timeout);
}
