// The serial transport of the two TSL serial drivers: a display is bound to the logical serial
// port its record names, the port task installs the port at its start and releases it after
// its last display, and each frame goes out one byte per transmitter-ready event from the serial
// layer's callback thread. Every port has its own transmit buffer (the record's txbuffer), so all
// thirteen ports of a driver can send at once.
#include "writers/tsl/tslser.h"

#include <cstring>
#include <mutex>

#include "comm/commvar.h"
#include "comm/devsetup.h"
#include "comm/ports.h"
#include "comm/serial/async.h"
#include "core/comled.h"
#include "core/folders.h"
#include "core/settings.h"
#include "exec/mailbox.h"
#include "exec/report.h"
#include "log/logger.h"
#include "statdev/info.h"
#include "statdev/names.h"
#include "statdev/portreg.h"
#include "statdev/sdvqueue.h"
#include "statdev/statdev.h"
#include "tally/tally.h"
#include "util/bytetrace.h"
#include "util/snprintf.h"
#include "var/named.h"
#include "writers/serintpt.h"
#include "writers/tsl/tslfmt.h"

namespace {

// The transmit fields of a port are shared between the buffer writer (the port task) and the
// serial callback (the serial layer's task). This lock makes each side's steps whole; the
// callback also writes its byte under it, so that a byte taken from a frame that is being
// replaced can never reach the line after the new frame's first byte.
std::mutex tx_lock[2][MAX_KOQ_SERIAL_PORT];

std::mutex &port_tx_lock(const TSL_DRIVER &drv, WORD logical_port) {
    return tx_lock[drv.kind == tsl_kind::serial31 ? 0 : 1][logical_port];
}

// The writer's side of a port's transmitter. tx_stalled: a wait for the line ran out and was
// reported; the outage lasts until a frame leaves whole again. tx_sent: the bytes the callback
// has sent, ever; a wait that ran out while it grew was on a line that takes output. tx_breaks:
// the line's break count when the frame in flight began. All but tx_stalled under the port's
// transmit lock.
struct TX_SIDE {
    std::atomic<BOOL> tx_stalled{FALSE};
    DWORD tx_sent = 0;
    DWORD tx_breaks = 0;
};
TX_SIDE tx_side[2][MAX_KOQ_SERIAL_PORT];

TX_SIDE &port_tx_side(const TSL_DRIVER &drv, WORD logical_port) {
    return tx_side[drv.kind == tsl_kind::serial31 ? 0 : 1][logical_port];
}

// The driver's own status-device type gets the line format of the protocol.
void format_copy(char *dst, const char *src) {
    size_t n = strnlen(src, TSL_SERIAL_FORMAT_SIZE - 1);
    memcpy(dst, src, n);
    dst[n] = '\0';
}

BOOL display_bound(const TSL_DRIVER &drv, SDVIDX statdev_index, WORD *element, WORD *port) {
    if (statdev_info_get(statdev_index, TSLINFO_VALID, nullptr) != drv.signature)
        return FALSE;
    // Serial layout: word 1 the device-list element, word 2 the logical port.
    *element = statdev_info_get(statdev_index, 1, nullptr);
    *port = statdev_info_get(statdev_index, 2, nullptr);
    return TRUE;
}

BOOL store_port_none(SDVIDX store_port) {
    return SDVALLOC_GET_PORT(store_port) == NULL_SDVIDX_PORT;
}

void warn(const char *text) {
    report_error(ERR_WARNING, text);
}

} // namespace

WORD tslser_logical_port(const TSL_DRIVER &drv, PPORT physical_port) {
    LPORT lport = _get_logical_port(drv.model, physical_port, FALSE);
    return lport < drv.port_count ? lport : drv.port_count;
}

void tslser_port_lock(const TSL_DRIVER &drv, WORD logical_port) {
    lockw_logical_port(drv.model, logical_port);
}

void tslser_port_unlock(const TSL_DRIVER &drv, WORD logical_port) {
    unlockw_logical_port(drv.model, logical_port);
}

BOOL tslser_setup(const TSL_DRIVER &drv, LPORT logical_port, const char *format,
                  DEVIDX device_index, BOOL first_device) {
    SDVIDX sdv = device_index;
    if (!format || !format[0])
        format = TSL_SERIAL_DEFAULT_FORMAT;
    // A display whose physical port has no logical port on this row could never be found by
    // the driver's look-ups again: refuse it here.
    if (logical_port >= drv.port_count) {
        warn("TSL:Invalid logical port");
        return FALSE;
    }
    if (comm_device_conflict(HDW_SERIAL, drv.model, logical_port)) {
        warn("TSL:Port conflict");
        return FALSE;
    }
    SDTYPE type;
    PPORT pport;
    WORD id;
    {
        statdev_lockr rec(sdv);
        if (!rec) {
            warn("TSL:Invalid status device");
            return FALSE;
        }
        type = static_cast<SDTYPE>(rec->type);
        pport = rec->physical_port;
        id = rec->id;
    }
    if (tslser_logical_port(drv, pport) != logical_port) {
        warn("TSL:Invalid physical port");
        return FALSE;
    }

    TSL_PORT &p = drv.ports[logical_port];
    tslser_port_lock(drv, logical_port);
    // Every display of a port lives in one store port; one from elsewhere is refused.
    if (!store_port_none(p.sdvalloc_port) &&
        SDVALLOC_GET_PORT(p.sdvalloc_port) != SDVALLOC_GET_PORT(sdv)) {
        tslser_port_unlock(drv, logical_port);
        warn("Invalid sdvalloc port");
        return FALSE;
    }
    if (drv.kind == tsl_kind::serial)
        MySnprintf(p.port_name, sizeof p.port_name, "%s", get_comm_port_name(logical_port));
    drv.state->changed_port.fetch_and(~(uint64_t{1} << logical_port));

    // A display set up again is first taken off the list it stands on.
    WORD old_element, old_port;
    if (display_bound(drv, sdv, &old_element, &old_port)) {
        statdev_info_set(sdv, TSLINFO_VALID, 0);
        if (old_port < drv.port_count) {
            TSL_PORT &old = drv.ports[old_port];
            WORD user = old.sdv_queue_user[SDVQ_USER_DEVL];
            if (user != TSL_NO_QUEUE_USER)
                unqueueSDV(user, nullptr, old_element, &old.device_list);
        }
    }
    // The port's queue users exist while it has displays: a port without them takes new ones
    // whatever the device layer thinks, and one that has them keeps them.
    if (p.sdv_queue_user[SDVQ_USER_DEVL] == TSL_NO_QUEUE_USER)
        tsl_queue_users_alloc(drv, logical_port);

    WORD user = p.sdv_queue_user[SDVQ_USER_DEVL];
    if (!queueSDV_after(user, sdv, p.device_list.end, &p.device_list)) {
        tslser_port_unlock(drv, logical_port);
        warn("TSL:Display not queued");
        return FALSE;
    }
    if (drv.kind == tsl_kind::serial)
        statdev_info_dw_set(sdv, TSLINFO_DW_BUDDY, 0xFFFFFFFF);
    statdev_info_set(sdv, 1, p.device_list.end);
    statdev_info_set(sdv, 2, logical_port);
    statdev_info_set(sdv, TSLINFO_VALID, drv.signature);
    if (drv.kind == tsl_kind::serial && p.buddy_logic_enable) {
        // The first other display of the port with the same address becomes the partner.
        SDVIDX other = 0;
        for (MEMIDX e = p.device_list.start; e != 0xFFFF;) {
            MEMIDX next = queueSDV_forward(user, &other, e);
            if (other != sdv && statdev_get_id(other) == id) {
                statdev_info_dw_set(sdv, TSLINFO_DW_BUDDY, other);
                statdev_info_dw_set(other, TSLINFO_DW_BUDDY, sdv);
                break;
            }
            if (next == e)
                break;
            e = next;
        }
    }
    if (store_port_none(p.sdvalloc_port))
        p.sdvalloc_port = sdv;
    statdev_port_idx_register(sdv, logical_port);

    // The line format: the port's own setting wins, else the protocol's for the driver's type.
    char line[TSL_SERIAL_FORMAT_SIZE];
    const char *port_setting = comm_logical_port_format(logical_port);
    if (port_setting && port_setting[0]) {
        format_copy(line, port_setting);
        char name[32];
        MySnprintf(name, sizeof name, "_READVAR_COMM%d_FORMAT", logical_port);
        set_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, name, port_setting);
    } else {
        format_copy(line, type == drv.sdtype ? TSL_SERIAL_DEFAULT_FORMAT : format);
    }
    if (!p.port_format[0]) {
        format_copy(p.port_format, line);
    } else if (strcmp(p.port_format, line) != 0) {
        char text[96];
        MySnprintf(text, sizeof text, "TSL:KOQ port format conflict: (%s,%s) on port %d ",
                   p.port_format, line, logical_port);
        warn(text);
    }

    EnterCriticalSection(&p.cs_startup);
    p.startup_time = KOQ_INITIAL_STARTUP_TIME;
    LeaveCriticalSection(&p.cs_startup);

    // A port without a task gets one (its mailboxes emptied first); a running one keeps it.
    if (p.task_no == NULL_TASK && !tsl_task_start(drv, logical_port))
        warn("TSL:No task for the port");
    // The 3.1/4.0 driver sends its later displays with the port's next refresh.
    if (drv.kind == tsl_kind::serial31 || first_device)
        tsl_new_post(drv, sdv);
    tslser_port_unlock(drv, logical_port);
    return TRUE;
}

BOOL tslser_port_setup(const TSL_DRIVER &drv, WORD logical_port, SERIAL_INTPT_HDLR callback) {
    if (logical_port >= drv.port_count) {
        report_error(ERR_SOFTWARE, "");
        return FALSE;
    }
    TSL_PORT &p = drv.ports[logical_port];
    if (drv.kind == tsl_kind::serial31)
        comasync_tx_signal_enable(logical_port, 1);
    statdev_port_prelock(TRUE);
    tslser_port_lock(drv, logical_port);
    BOOL installed = AsyncInstall(logical_port, PS_STD, p.port_format, callback, nullptr) == 1;
    if (!installed) {
        warn("TSL:Serial port not installed");
    } else {
        if (p.comled_handle == NULL_COMLED_HANDLE)
            p.comled_handle = comled_register3(drv.model, logical_port, TSL_SERIAL_COMLED_TIMEOUT,
                                               0, 0, "TSLUMD");
        statdev_port_register(get_physical_port(drv.model, logical_port), HDW_SERIAL);
        {
            std::lock_guard<std::mutex> hold(port_tx_lock(drv, logical_port));
            p.txbuf_index = logical_port; // the port's own buffer
            p._tx_put = 0;
            p._tx_get = 0;
            p._tx_state = TSL_TX_IDLE;
            p._tx_bytecount = 0;
            p._tx_count = 0;
        }
        port_tx_side(drv, logical_port).tx_stalled = FALSE;
        // Received bytes are read and thrown away.
        if (drv.kind == tsl_kind::serial31)
            AsyncEnableInterrupt(logical_port, ASYNC_ENABLE_RX, ASYNC_ENABLE_RX);
    }
    tslser_port_unlock(drv, logical_port);
    statdev_port_prelock(FALSE);
    return installed;
}

BOOL tslser_port_remove(const TSL_DRIVER &drv, WORD logical_port) {
    if (logical_port >= drv.port_count) {
        report_error(ERR_SOFTWARE, "");
        return FALSE;
    }
    TSL_PORT &p = drv.ports[logical_port];
    // The status-device ports' lock comes before the port's, as at set-up.
    statdev_port_prelock(TRUE);
    tslser_port_lock(drv, logical_port);
    tsl_port_queues_drop(drv, logical_port);
    // Only what port setup did is undone: a port that never installed registered nothing.
    BOOL installed = p.txbuf_index != TSL_SERIAL_NO_TXBUF;
    if (installed)
        statdev_port_unregister(get_physical_port(drv.model, logical_port), HDW_SERIAL);
    if (p.comled_handle != NULL_COMLED_HANDLE) {
        comled_unregister(p.comled_handle);
        p.comled_handle = NULL_COMLED_HANDLE;
    }
    if (drv.kind == tsl_kind::serial31)
        comasync_tx_signal_enable(logical_port, 0);
    if (installed)
        AsyncUninstall(logical_port);
    {
        std::lock_guard<std::mutex> hold(port_tx_lock(drv, logical_port));
        p.txbuf_index = TSL_SERIAL_NO_TXBUF;
        p._tx_put = 0;
        p._tx_get = 0;
        p._tx_bytecount = 0;
        p._tx_state = TSL_TX_IDLE;
    }
    p.port_format[0] = '\0';
    SDVALLOC_SET_NULL(p.sdvalloc_port);
    tslser_port_unlock(drv, logical_port);
    statdev_port_prelock(FALSE);
    return TRUE;
}

void tslser_intpt(const TSL_DRIVER &drv, WORD logical_port, WORD interrupt_type) {
    if (logical_port >= drv.port_count)
        return;
    TSL_PORT &p = drv.ports[logical_port];
    switch (interrupt_type) {
    case ASYNC_INT_MODEM:
        AsyncGetPortStatus(logical_port, PSR_FLOW);
        break;
    case ASYNC_INT_TX: {
        BOOL done = FALSE;
        {
            std::lock_guard<std::mutex> hold(port_tx_lock(drv, logical_port));
            // The line broke since the frame began (its device reopened after a hang-up, or
            // bytes of it were dropped): the rest would arrive headless, so it starts again.
            TX_SIDE &side = port_tx_side(drv, logical_port);
            DWORD breaks = comasync_line_breaks(logical_port);
            if (p._tx_state.load(std::memory_order_acquire) == TSL_TX_SENDING &&
                breaks != side.tx_breaks) {
                side.tx_breaks = breaks;
                p._tx_get.store(0, std::memory_order_relaxed);
                p._tx_bytecount.store(p._tx_put, std::memory_order_release);
                p._tx_count = 0;
            }
            int left = p._tx_bytecount.load(std::memory_order_acquire);
            int get = p._tx_get.load(std::memory_order_relaxed);
            if (left <= 0 || get < 0 || get >= TSL_TXBUFFER_SIZE) {
                // A frame that left whole ends an outage; one given up (done already) does not.
                if (p._tx_state.load(std::memory_order_relaxed) == TSL_TX_SENDING && left <= 0)
                    side.tx_stalled = FALSE;
                p._tx_state.store(TSL_TX_DONE, std::memory_order_release);
                // Turning transmit off raises the port's transmit-done signal; done under the
                // lock so that a frame the writer starts next is never switched off.
                AsyncEnableInterrupt(logical_port, ASYNC_ENABLE_TX, 0);
                done = TRUE;
            } else {
                BYTE byte = p.txbuffer[get];
                p._tx_get.store(get + 1, std::memory_order_relaxed);
                p._tx_bytecount.store(left - 1, std::memory_order_release);
                p._tx_count++;
                side.tx_sent++;
                AsyncSendChar(logical_port, byte);
            }
        }
        if (done && drv.kind == tsl_kind::serial) {
            MAILBOX_DATA none = {};
            exec_mailbox_post(&none, &p.koq_tx_rdy);
        }
        break;
    }
    default:
        serintpt_discard(logical_port, interrupt_type);
        break;
    }
}

BOOL tslser_tx_wait(const TSL_DRIVER &drv, WORD logical_port) {
    if (logical_port >= drv.port_count)
        return FALSE;
    TSL_PORT &p = drv.ports[logical_port];
    TX_SIDE &side = port_tx_side(drv, logical_port);
    std::mutex &lock = port_tx_lock(drv, logical_port);
    auto in_flight = [&] {
        return p.txbuf_index != TSL_SERIAL_NO_TXBUF &&
               p._tx_state.load(std::memory_order_acquire) == TSL_TX_SENDING;
    };
    // A frame is at most a buffer long; a ready signal left by a frame given up costs one more.
    for (int waits = 0; waits <= TSL_TXBUFFER_SIZE + 1; waits++) {
        DWORD sent;
        {
            std::lock_guard<std::mutex> hold(lock);
            if (!in_flight())
                return TRUE;
            sent = side.tx_sent;
        }
        BOOL signalled;
        if (drv.kind == tsl_kind::serial31) {
            signalled = comasync_tx_wait(logical_port, TSL_SERIAL_TX_TIMEOUT) == 0;
        } else {
            MAILBOX_DATA datum;
            signalled = exec_mailbox_pend(&datum, &p.koq_tx_rdy, TSL_SERIAL_TX_TIMEOUT) == RET_OK;
        }
        std::lock_guard<std::mutex> hold(lock);
        if (!in_flight())
            return TRUE;
        if (signalled || side.tx_sent != sent)
            continue;
        break;
    }
    {
        // Given up under the lock: no byte of it follows the next frame's first.
        std::lock_guard<std::mutex> hold(lock);
        p._tx_bytecount.store(0, std::memory_order_relaxed);
        p._tx_state.store(TSL_TX_DONE, std::memory_order_release);
    }
    if (!side.tx_stalled.exchange(TRUE)) {
        // A line that takes nothing is the device's or the cable's doing: a warning naming the
        // port and its path, said once until a frame leaves whole.
        char path[FOLDER_MAX];
        if (!comasync_port_path(logical_port, path, sizeof path))
            path[0] = '\0';
        char text[200];
        MySnprintf(text, sizeof text, "TSL:KOQ transmit timeout on COM%d%s%.120s", logical_port + 1,
                   path[0] ? " " : "", path);
        report_error(ERR_WARNING, text);
    }
    return FALSE;
}

BOOL tslser_tx_stalled(const TSL_DRIVER &drv, WORD logical_port) {
    return logical_port < drv.port_count && port_tx_side(drv, logical_port).tx_stalled.load();
}

WORD tslser_buffer_write(const TSL_DRIVER &drv, WORD logical_port, const char *buffer,
                         WORD length) {
    if (!buffer || length == 0)
        return 0;
    if (logical_port >= drv.port_count)
        return 0;
    TSL_PORT &p = drv.ports[logical_port];
    if (p.txbuf_index == TSL_SERIAL_NO_TXBUF)
        return 0;
    if (length > TSL_TXBUFFER_SIZE)
        length = TSL_TXBUFFER_SIZE;

    // The previous frame has left, or is given up (reported): a wait only when the engine did
    // not make the line ready just before.
    tslser_tx_wait(drv, logical_port);
    TX_SIDE &side = port_tx_side(drv, logical_port);

    BOOL echo = debug_channel_now() == logical_port;
    if (echo)
        bytes_trace(buffer, length, [](WORD i, BYTE b) { return i < 2 || b <= 0x20 || b >= 0x7F; });

    std::lock_guard<std::mutex> hold(port_tx_lock(drv, logical_port));
    if (p.txbuf_index == TSL_SERIAL_NO_TXBUF)
        return 0; // released while we waited
    // A frame still going out after the wait is cut here: the callback takes and writes its
    // bytes under this lock, so the rest of it never follows the new frame's first byte.
    memcpy(p.txbuffer, buffer, length);
    p._tx_put = length;
    p._tx_count = 1;
    p._tx_get.store(1, std::memory_order_relaxed);
    p._tx_bytecount.store(length - 1, std::memory_order_relaxed);
    side.tx_breaks = comasync_line_breaks(logical_port);
    p._tx_state.store(TSL_TX_SENDING, std::memory_order_release);
    AsyncSendChar(logical_port, p.txbuffer[0]);
    AsyncEnableInterrupt(logical_port, ASYNC_ENABLE_TX, ASYNC_ENABLE_TX);
    return length;
}

void tslser_bind() {
    comm_model_driver_register(RM_TSLHDLR, tsl_msg_handlers());
    comm_model_driver_register(RM_KOQ_TSLA, koqtsla_handlers());
    tsl_statdev_entries_register(SD_KOQ_TSL, koqtsl_evaluation_request, tsl_msg_change_post,
                                 tsl_direct_text_setup);
    tsl_statdev_entries_register(SD_KOQ_TSLA, koqtsla_evaluation_request, koqtsla_change_post,
                                 koqtsla_direct_text_setup);
    tsl_output_bind(koq_tsl_driver, tsl_msg_buffer_write, nullptr);
    tsl_output_bind(koqtsla_driver, koqtsla_buffer_write, nullptr);
    // One slot at a time: other owners fill the rest of the engine's table.
    tally_hooks.tsl_msg_busy = tsl_msg_busy;
    tally_hooks.tsl_msg_intensity_update = tsl_msg_intensity_update;
}
