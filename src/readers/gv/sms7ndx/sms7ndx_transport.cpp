// The least Indexed Native transport on a serial line: frames a text as SOH, "N0", the text,
// the two's complement of the byte sum from "N" on and EOT; runs every received byte through
// the shared SOH/EOT receiver and answers each frame; waits up to 500 ms for the router's
// acknowledgement, three tries; types each stored message by its prefix.
#include <cstring>

#include "comm/serial/async.h"
#include "exec/report.h"
#include "exec/tick.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "net/changeover/watchdog.h"
#include "readers/gv/sms7ndx/sms7ndx.h"
#include "util/snprintf.h"

BYTE sms7ndxa_event[256];

namespace {

constexpr WORD MIN_COUNT = 4; // "N0" and the checksum
constexpr DWORD ACK_TIME = 500;
constexpr DWORD RETRY_DELAY = 500;
constexpr WORD NUM_RETRY = 3;
constexpr DWORD RX_SLICE_MS = 100;
constexpr int32_t LINK_MS = 4000;

BOOL valid(WORD device) {
    if (device < MAX_SMS7NDXA)
        return TRUE;
    report_error(ERR_WARNING, "SMS7NDX: device number out of range");
    return FALSE;
}

void post(MAILBOX *box, DWORD value) {
    MAILBOX_DATA d = {};
    d.dword = value;
    exec_mailbox_post(&d, box);
}

COMERR write_bytes(WORD device, const BYTE *bytes, WORD n) {
    SMS7NDX_DEVICE &d = sms7ndx_device[device];
    sms7ndx_hardware_lock(device, 1);
    WORD port = d.hw.current;
    COMERR r = port == SMS7NDX_NONE                                 ? COMERR_NOTINSTALLED
               : AsyncSendChar2(static_cast<LPORT>(port), bytes, n) ? COMERR_OK
                                                                    : COMERR_TIMEOUT;
    sms7ndx_hardware_unlock(device, 1);
    return r;
}

GVRX_RESULT receive_byte(WORD device, BYTE ch, BOOL rxerror) {
    SMS7NDX_DEVICE &d = sms7ndx_device[device];
    EnterCriticalSection(&d.rx_cs);
    d.rx.ignore_checksum = debug_flag[0x3F];
    GVRX_RESULT r = gvrx_byte(&d.rx, ch, rxerror);
    LeaveCriticalSection(&d.rx_cs);
    if (r.buffered) {
        if (d.watchdog_handle != SMS7NDX_NONE)
            xover_watchdog_update(d.watchdog_handle, LINK_MS);
        comled_update(d.comled_handle, LINK_MS);
    }
    return r;
}

DWORD rx_task(USER_PTR arg) {
    WORD device = static_cast<WORD>(arg);
    SMS7NDX_DEVICE &d = sms7ndx_device[device];
    BYTE buffer[GVRX_SLOT_SIZE];
    while (__atomic_load_n(&d.rx_run, __ATOMIC_ACQUIRE)) {
        // The locks are held around the port choice and the bytes' handling, not the wait for
        // bytes: a lock held across every wait would starve the set-up, the removal and the
        // port task's reset, which take them all.
        sms7ndx_hardware_lock(device, 0);
        WORD port = d.hw.current;
        sms7ndx_hardware_unlock(device, 0);
        WORD length = sizeof buffer;
        COMERR result = port == SMS7NDX_NONE
                            ? COMERR_NODATA
                            : AsyncReceiveBuffer(port, buffer, &length, RX_SLICE_MS, nullptr);
        if (port == SMS7NDX_NONE)
            length = 0;
        sms7ndx_port_lock(device, 1);
        for (WORD i = 0; i < length; i++) {
            GVRX_RESULT r = receive_byte(device, buffer[i], (result & COMERR_RXERR) != 0);
            if (r.ack != GVRX_NO_ACK) {
                BYTE answer[4];
                write_bytes(device, answer, gvrx_ack_bytes(r.ack, answer));
            }
            if (r.received != NO_ACK_RCVD)
                post(&d.rx_ack_wait, r.received);
            if (r.buffered)
                post(&d.message_rx_wait, 1);
        }
        sms7ndx_port_unlock(device, 1);
        if (length == 0 && (result & COMERR_NOTINSTALLED))
            Sleep(RX_SLICE_MS);
        if (exec_task_return(__atomic_load_n(&d.rx_task, __ATOMIC_ACQUIRE)))
            break;
    }
    TASKHDL task = __atomic_load_n(&d.rx_task, __ATOMIC_ACQUIRE);
    __atomic_store_n(&d.rx_task, NULL_TASK, __ATOMIC_RELEASE);
    exec_task_terminate(task);
}

} // namespace

BOOL sms7ndxa_transport_init() {
    for (SMS7NDX_DEVICE &d : sms7ndx_device) {
        __atomic_store_n(&d.rx_task, NULL_TASK, __ATOMIC_RELEASE);
        d.watchdog_handle = SMS7NDX_NONE;
        d.comled_handle = NULL_COMLED_HANDLE;
        gvrx_reset(&d.rx, MIN_COUNT);
    }
    return TRUE;
}

BOOL sms7ndxa_transport_reset(WORD device) {
    if (!valid(device))
        return FALSE;
    SMS7NDX_DEVICE &d = sms7ndx_device[device];
    EnterCriticalSection(&d.rx_cs);
    gvrx_reset(&d.rx, MIN_COUNT);
    LeaveCriticalSection(&d.rx_cs);
    return TRUE;
}

BOOL sms7ndxa_install(WORD device, MEMIDX router, SMS7NDX_HARDWARE_PORT *handle, DWORD,
                      const char *format) {
    if (!valid(device))
        return FALSE;
    SMS7NDX_DEVICE &d = sms7ndx_device[device];
    if (d.watchdog_handle == SMS7NDX_NONE)
        d.watchdog_handle = xover_watchdog_register("SMS7NDX");
    if (d.comled_handle == NULL_COMLED_HANDLE)
        d.comled_handle = comled_register4(RM_SMS7NDXA, d.logical_port, 4000, 0, 0, router);
    handle->main = d.logical_port;
    if (!AsyncInstallExWaiting(d.logical_port, PS_STD, format, nullptr)) {
        handle->main = SMS7NDX_NONE;
        return FALSE;
    }
    if (__atomic_load_n(&d.rx_task, __ATOMIC_ACQUIRE) == NULL_TASK) {
        TASKHDL task = exec_task_assign();
        if (task != NULL_TASK) {
            __atomic_store_n(&d.rx_task, task, __ATOMIC_RELEASE);
            __atomic_store_n(&d.rx_run, TRUE, __ATOMIC_RELEASE);
            if (exec_task_create_ex(task, rx_task, 16384, 1, 0, 0, device, device) != RET_OK) {
                exec_task_unassign(task);
                __atomic_store_n(&d.rx_task, NULL_TASK, __ATOMIC_RELEASE);
                __atomic_store_n(&d.rx_run, FALSE, __ATOMIC_RELEASE);
            }
        }
    }
    return TRUE;
}

BOOL sms7ndxa_uninstall(WORD device, LPORT logical_port) {
    if (!valid(device))
        return FALSE;
    SMS7NDX_DEVICE &d = sms7ndx_device[device];
    if (__atomic_load_n(&d.rx_task, __ATOMIC_ACQUIRE) != NULL_TASK) {
        __atomic_store_n(&d.rx_run, FALSE, __ATOMIC_RELEASE);
        while (__atomic_load_n(&d.rx_task, __ATOMIC_ACQUIRE) != NULL_TASK)
            Sleep(10);
    }
    BOOL ok = TRUE;
    if (logical_port != SMS7NDX_NONE) {
        AsyncEnableInterrupt(logical_port, ASYNC_ENABLE_RX | ASYNC_ENABLE_TX, 0);
        ok = AsyncUninstall(logical_port);
    }
    if (d.watchdog_handle != SMS7NDX_NONE) {
        xover_watchdog_unregister(d.watchdog_handle);
        d.watchdog_handle = SMS7NDX_NONE;
    }
    if (d.comled_handle != NULL_COMLED_HANDLE) {
        comled_unregister(d.comled_handle);
        d.comled_handle = NULL_COMLED_HANDLE;
    }
    sms7ndxa_transport_reset(device);
    return ok;
}

WORD sms7ndx_frame_build(const char *text, BYTE *frame, WORD size) {
    size_t n = strlen(text);
    if (static_cast<size_t>(size) < n + 6 || n > GVRX_MAX_COUNT - 4)
        return 0;
    frame[0] = GVRX_SOH;
    frame[1] = 'N';
    frame[2] = '0';
    memcpy(frame + 3, text, n);
    BYTE cs = gvrx_checksum(frame + 1, n + 2);
    const char hex[] = "0123456789ABCDEF";
    frame[3 + n] = static_cast<BYTE>(hex[cs >> 4]);
    frame[4 + n] = static_cast<BYTE>(hex[cs & 0x0F]);
    frame[5 + n] = GVRX_EOT;
    return static_cast<WORD>(n + 6);
}

COMERR sms7ndxa_send_message(WORD device, const char *text, WORD, DWORD timeout) {
    if (!valid(device))
        return COMERR_GENERAL;
    BYTE frame[GVRX_SLOT_SIZE];
    WORD n = sms7ndx_frame_build(text, frame, sizeof frame);
    if (n == 0) {
        report_error(ERR_WARNING, "SMS7NDX: message too long");
        return COMERR_GENERAL;
    }
    (void)timeout;
    SMS7NDX_DEVICE &d = sms7ndx_device[device];
    COMERR result = COMERR_OK;
    for (WORD tries = 0; tries < NUM_RETRY;) {
        MAILBOX_DATA m = {};
        post(&d.rx_ack_wait, NO_ACK_RCVD);
        exec_mailbox_pend(&m, &d.rx_ack_wait, 1);
        result = write_bytes(device, frame, n);
        if (result & ~COMERR_DONE)
            return result;
        tries++;
        // A device being removed does not wait out its retries.
        if (!__atomic_load_n(&d.run, __ATOMIC_ACQUIRE) && tries > 1)
            break;
        if (exec_mailbox_pend(&m, &d.rx_ack_wait, ACK_TIME) != RET_OK)
            continue;
        switch (static_cast<GVRX_ACK_RCVD>(m.dword)) {
        case MSG_OKAY:
            return result;
        case RESEND_IMMED:
            break;
        case RESEND_DELAY:
            Sleep(RETRY_DELAY);
            break;
        case RESEND_ABORT:
            return result;
        case RESEND_DELAY_FOREVER:
            Sleep(RETRY_DELAY);
            tries = 1;
            break;
        default:
            break;
        }
    }
    return result | COMERR_TIMEOUT;
}

void sms7ndx_message_parse(const char *stored, SMS7_RX_MSG_INFO *info) {
    info->seq_flag = stored[0] && stored[1] ? stored[1] : '0';
    const char *text = stored[0] && stored[1] ? stored + 2 : "";
    struct KIND {
        const char *prefix;
        SMS7_MSG type;
    };
    static const KIND kinds[] = {{"JQ\t", MSG7_DQ},
                                 {"AQ\t", MSG7_AQ},
                                 {"NQ\tD\t", MSG7_NQID},
                                 {"NQ\tS\t", MSG7_NQIS},
                                 {"ER\t00\tQA\t", MSG7_ER_00_QA},
                                 {"ER\t00\tQJ\t", MSG7_ER_00_QD},
                                 {"ER\t00\tTA\t", MSG7_ER_00_TA},
                                 {"ER\t43\tTA\t", MSG7_ER_43_TA},
                                 {"ER\t00\tTJ\t", MSG7_ER_00_TD},
                                 {"ER\t93\tTJ\t", MSG7_ER_43_TD},
                                 {"ER\t01\tMC\t", MSG7_ER_01_MC},
                                 {"ER\t92\tQJ\t", MSG7_ER_42},
                                 {"ER\t92\tTJ\t", MSG7_ER_42_TA},
                                 {"ER\t80\tQA\t", MSG7_ER_80_QA},
                                 {"ER\t05\tBK\t", MSG7_ER_05_BK},
                                 {"ER\tB1\tTJ\t", MSG7_ER_B1_TA},
                                 {"ER\t00\tBK\t", MSG7_ER_00_BK},
                                 {"KB\tE\tON\t", MSG7_KB_E_ON},
                                 {"KB\tI\t", MSG7_KB_I_xx},
                                 {"KB\tF\t", MSG7_KB_F_xxxx}};
    for (const KIND &k : kinds) {
        size_t len = strlen(k.prefix);
        if (strncmp(text, k.prefix, len) == 0) {
            info->type = k.type;
            info->data_ptr = text + len;
            return;
        }
    }
    info->type = MSG7_OTHER;
    info->data_ptr = text;
    dbg_printf("\nsms7ndx: unknown message [%s]", text);
}

DWORD sms7ndxa_receive_message(WORD device, SMS7_RX_MSG_INFO *info, DWORD timeout) {
    memset(info, 0, sizeof *info);
    info->type = MSG7_NONE;
    if (!valid(device))
        return 4096;
    SMS7NDX_DEVICE &d = sms7ndx_device[device];
    DWORD until = read_timer_tick() + timeout;
    while (!gvrx_waiting(&d.rx)) {
        int32_t left = static_cast<int32_t>(until - read_timer_tick());
        MAILBOX_DATA m = {};
        if (left <= 0 ||
            exec_mailbox_pend(&m, &d.message_rx_wait, static_cast<DWORD>(left)) != RET_OK)
            break;
    }
    WORD slot = 0;
    const char *stored = gvrx_take(&d.rx, &slot);
    if (!stored)
        return 4096;
    info->lock_handle = slot;
    sms7ndx_message_parse(stored, info);
    return 0;
}

BOOL sms7ndxa_release_message(WORD, SMS7_RX_MSG_INFO *info) {
    info->data_ptr = nullptr;
    return TRUE;
}

BOOL sms7ndx_receive_bytes(WORD device, const BYTE *bytes, WORD count) {
    if (!valid(device))
        return FALSE;
    BOOL stored = FALSE;
    for (WORD i = 0; i < count; i++)
        stored |= receive_byte(device, bytes[i], FALSE).buffered;
    return stored;
}
