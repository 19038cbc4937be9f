// The serial port task and byte transfer: one task per installed port waits on the device and
// the port's transmit-ready counter and calls the driver's byte handler as a UART interrupt
// would; the handler moves single bytes with AsyncReceiveChar and AsyncSendChar. Owns the
// break filter, the enable bits, the bounded writer and the hang-up recovery.
#include <errno.h>
#include <poll.h>
#include <sched.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

#include "comm/ip/udp.h"
#include "comm/serial/async.h"
#include "comm/serial/asyncvirt.h"
#include "core/folders.h"
#include "core/settings.h"
#include "exec/report.h"
#include "exec/tick.h"
#include "log/logger.h"
#include "util/snprintf.h"
#include "util/strings.h"

DWORD comasync_write_limit_ms = 2000;

static std::atomic<WORD> port_task_count;
// Set once a write failure or a hang-up has been reported, cleared when the port works again,
// so a dead device is reported once and not once per byte.
static std::atomic<BOOL> write_failure_reported[MAX_COMASYNC_PORT];
static std::atomic<BOOL> hangup_reported[MAX_COMASYNC_PORT];
static std::atomic<DWORD> line_breaks[MAX_COMASYNC_PORT];

WORD comasync_port_task_count() {
    return port_task_count;
}

DWORD comasync_line_breaks(LPORT logical_port) {
    return logical_port < MAX_COMASYNC_PORT ? line_breaks[logical_port].load() : 0;
}

void comasync_line_break(LPORT logical_port) {
    if (logical_port < MAX_COMASYNC_PORT)
        line_breaks[logical_port]++;
}

BYTE comasync_enable_bits(LPORT logical_port) {
    if (logical_port >= MAX_COMASYNC_PORT)
        return 0;
    PORT_CTRL &pc = async_port_ctrl[logical_port];
    EnterRawCriticalSection(&pc.lock);
    BYTE bits = tx_flag[logical_port];
    LeaveRawCriticalSection(&pc.lock);
    return bits;
}

static void report_port(LPORT logical_port, const char *what) {
    char path[FOLDER_MAX];
    if (!comasync_port_path(logical_port, path, sizeof(path)))
        path[0] = 0;
    char text[sizeof(path) + 64];
    MySnprintf(text, sizeof(text), "%s %s ", what, path);
    report_error(ERR_WARNING, text);
}

// --- Transmit-ready counter ---

void comasync_tx_ready_post(LPORT logical_port) {
    PORT_CTRL &pc = async_port_ctrl[logical_port];
    EnterRawCriticalSection(&pc.port_rcs);
    int efd = serial_tx_efd[logical_port];
    if (efd >= 0) {
        uint64_t one = 1;
        (void)!write(efd, &one, sizeof(one));
    }
    LeaveRawCriticalSection(&pc.port_rcs);
}

void comasync_tx_ready_reset(LPORT logical_port) {
    PORT_CTRL &pc = async_port_ctrl[logical_port];
    EnterRawCriticalSection(&pc.port_rcs);
    int efd = serial_tx_efd[logical_port];
    if (efd >= 0) {
        uint64_t count;
        (void)!read(efd, &count, sizeof(count)); // non-blocking: a zero counter returns at once
    }
    LeaveRawCriticalSection(&pc.port_rcs);
}

// --- Break filter ---

WORD comasync_break_filter(LPORT logical_port, BYTE byte) {
    if (logical_port >= MAX_COMASYNC_PORT)
        return 0;
    port_read_buf &r = port_read[logical_port];
    switch (r.char_buf_put) {
    case 1:
        if (byte == 0x00) {
            r.char_buf[1] = byte;
            r.char_buf_put = 2;
            return 0;
        }
        if (byte == 0xFF) { // an escaped data byte 0xFF
            r.char_buf[1] = byte;
            r.char_buf_get = 1;
            r.char_buf_put = 0;
            return 2;
        }
        break; // cannot arrive with errored bytes ignored; taken as plain data below
    case 2:
        r.char_buf_put = 0;
        if (byte == 0x00) {
            PORT_CTRL &pc = async_port_ctrl[logical_port];
            EnterRawCriticalSection(&pc.lock);
            r.break_found = TRUE;
            LeaveRawCriticalSection(&pc.lock);
            r.char_buf[2] = byte;
            r.char_buf_get = 2;
            AsyncVirtualUip_report(logical_port, FALSE);
            return 3;
        }
        break;
    default:
        break;
    }
    if (byte == 0xFF) {
        r.char_buf[0] = byte;
        r.char_buf_put = 1;
        return 0;
    }
    r.char_buf[0] = byte;
    r.char_buf_get = 0;
    r.char_buf_put = 0;
    return 2;
}

// --- Byte transfer ---

int AsyncReceiveChar(LPORT logical_port, BYTE *byte) {
    if (logical_port >= MAX_COMASYNC_PORT)
        return 0;
    PORT_CTRL &pc = async_port_ctrl[logical_port];
    if (pc.allow_break_char && pc.intpt_hdlr.load()) {
        // The port task has read the byte; hand it over and return the filter to its start.
        port_read_buf &r = port_read[logical_port];
        *byte = r.char_buf[r.char_buf_get % 3];
        r.char_buf_put = 0;
        r.char_buf_get = 0;
        return 0;
    }
    int fd = comasync_fd_acquire(logical_port);
    ssize_t n = fd < 0 ? -1 : read(fd, byte, 1);
    comasync_fd_release(logical_port, fd);
    if (n != 1)
        return RXCODE_ERROR;
    if (logical_port >= VCOMM_FIRST_PORT)
        AsyncVirtualUip_report(logical_port, FALSE);
    return 0;
}

// Writes everything or gives up after comasync_write_limit_ms, reporting once.
static BOOL async_write(LPORT logical_port, const BYTE *bytes, WORD length, BOOL *first_ok) {
    DWORD limit = comasync_write_limit_ms;
    DWORD start = read_timer_tick();
    WORD done = 0;
    BOOL first = TRUE;
    *first_ok = FALSE;
    while (done < length) {
        int fd = comasync_fd_acquire(logical_port);
        ssize_t n = fd < 0 ? -1 : write(fd, bytes + done, length - done);
        int err = fd < 0 ? EBADF : errno;
        comasync_fd_release(logical_port, fd);
        if (n > 0) {
            if (first)
                *first_ok = TRUE;
            first = FALSE;
            done = static_cast<WORD>(done + n);
            continue;
        }
        first = FALSE;
        DWORD spent = read_timer_tick() - start;
        if (n < 0 && (err == EAGAIN || err == EINTR) && spent < limit) {
            dbg_printf("\nSingle char send error2:\n");
            if (comudp_socket_wait(fd, TRUE, limit - spent) != 0)
                continue;
            err = ETIMEDOUT;
        }
        comasync_line_break(logical_port);
        // Once a failure run: a port without its device fails every send, every second.
        if (!write_failure_reported[logical_port].exchange(TRUE)) {
            dbg_printf("\n%s %s-%d [perror: %s] ", "Single char send error1 ", "asynctask.cpp",
                       __LINE__, strerror(err));
            report_port(logical_port, "Serial port write failed, message dropped:");
        }
        return FALSE;
    }
    write_failure_reported[logical_port] = FALSE;
    return TRUE;
}

BOOL AsyncSendChar2(LPORT logical_port, const BYTE *bytes, WORD length) {
    if (logical_port >= MAX_COMASYNC_PORT || length == 0)
        return logical_port < MAX_COMASYNC_PORT;
    BOOL first_ok;
    BOOL ok = async_write(logical_port, bytes, length, &first_ok);
    if (first_ok && logical_port >= VCOMM_FIRST_PORT)
        AsyncVirtualUip_report(logical_port, TRUE);
    return ok;
}

void AsyncSendSingleChar(LPORT logical_port, BYTE byte) {
    if (logical_port >= MAX_COMASYNC_PORT)
        return;
    BOOL first_ok;
    if (!async_write(logical_port, &byte, 1, &first_ok))
        dbg_printf("\nAsyncSnedSingleChar Error:\n");
}

void AsyncSendChar(LPORT logical_port, BYTE byte) {
    if (logical_port >= MAX_COMASYNC_PORT)
        return;
    PORT_CTRL &pc = async_port_ctrl[logical_port];
    EnterRawCriticalSection(&pc.port_rcs);
    WORD size = pc.vcomm_tx_buffer_length;
    if (size == 0) {
        LeaveRawCriticalSection(&pc.port_rcs);
        AsyncSendChar2(logical_port, &byte, 1);
        return;
    }
    // A full buffer goes out as one block and collecting goes on: nothing is dropped.
    if (pc.vcomm_tx_buffer_put >= size) {
        AsyncSendChar2(logical_port, pc.vcomm_tx_buffer, pc.vcomm_tx_buffer_put);
        pc.vcomm_tx_buffer_put = 0;
    }
    pc.vcomm_tx_buffer[pc.vcomm_tx_buffer_put++] = byte;
    LeaveRawCriticalSection(&pc.port_rcs);
}

void _AsyncEnableInterrupt(LPORT logical_port, WORD mask, WORD values, int) {
    if (logical_port >= MAX_COMASYNC_PORT)
        return;
    PORT_CTRL &pc = async_port_ctrl[logical_port];
    BOOL tx_off = (mask & ASYNC_ENABLE_TX) && !(values & ASYNC_ENABLE_TX);
    if (tx_off) {
        EnterRawCriticalSection(&pc.port_rcs);
        if (pc.vcomm_tx_buffer_length && pc.vcomm_tx_buffer_put) {
            AsyncSendChar2(logical_port, pc.vcomm_tx_buffer, pc.vcomm_tx_buffer_put);
            pc.vcomm_tx_buffer_put = 0;
        }
        LeaveRawCriticalSection(&pc.port_rcs);
    }
    EnterRawCriticalSection(&pc.lock);
    BYTE old = tx_flag[logical_port];
    BYTE m = static_cast<BYTE>(mask);
    tx_flag[logical_port] = static_cast<BYTE>((old & ~m) | (values & m));
    BYTE now = tx_flag[logical_port];
    LeaveRawCriticalSection(&pc.lock);
    if ((old & ASYNC_ENABLE_TX) && !(now & ASYNC_ENABLE_TX)) {
        comasync_tx_ready_reset(logical_port);
        if (tx_sig[logical_port])
            comasync_tx_signal(logical_port);
    }
    if ((mask & ASYNC_ENABLE_TX) && (values & ASYNC_ENABLE_TX))
        comasync_tx_ready_post(logical_port);
}

WORD AsyncGetPortStatus(LPORT logical_port, WORD request) {
    if (logical_port >= MAX_COMASYNC_PORT || request == 0)
        return 0;
    PORT_CTRL &pc = async_port_ctrl[logical_port];
    WORD status = 0;
    if ((request & PSR_ERROR) && pc.allow_break_char) {
        EnterRawCriticalSection(&pc.lock);
        if (port_read[logical_port].break_found)
            status |= PSB_BREAK;
        port_read[logical_port].break_found = FALSE;
        LeaveRawCriticalSection(&pc.lock);
    }
    return status;
}

// --- The port task ---

// Calls the handler (or the block-mode handler) for one interrupt type; received bytes of a
// port with break detection go through the filter first.
static void async_deliver_call(LPORT logical_port, WORD type) {
    PORT_CTRL &pc = async_port_ctrl[logical_port];
    SERIAL_INTPT_HDLR handler = pc.intpt_hdlr;
    if (!handler) {
        AsyncInterruptHandler(logical_port, type, nullptr);
        return;
    }
    if (type == ASYNC_INT_RX && pc.allow_break_char) {
        BYTE byte;
        int fd = comasync_fd_acquire(logical_port);
        ssize_t n = fd < 0 ? -1 : read(fd, &byte, 1);
        comasync_fd_release(logical_port, fd);
        if (n != 1) {
            dbg_printf("\nRead single char error ");
            return;
        }
        WORD result = comasync_break_filter(logical_port, byte);
        if (result == 0)
            return;
        type = result;
    }
    handler(logical_port, type, nullptr);
}

static thread_local bool delivering_here;

bool comasync_delivering_here() {
    return delivering_here;
}

// Counted before the port is looked at: an uninstall that then finds no call under way knows
// that every later one sees the port closed, so the driver can free what its handler uses.
static void async_deliver(LPORT logical_port, WORD type) {
    PORT_CTRL &pc = async_port_ctrl[logical_port];
    pc.delivering.fetch_add(1);
    if (pc.serial_callback_running.load()) {
        delivering_here = true;
        async_deliver_call(logical_port, type);
        delivering_here = false;
    }
    pc.delivering.fetch_sub(1);
}

// The device waited on hung up (its far end closed): close it, report once, and try to open it
// again about once a second; the port goes on once it is back. A port closed meanwhile, and
// perhaps opened again under the same number, did not hang up: what failed was the descriptor
// it had, and the one it has now is left alone.
static void async_hangup(LPORT logical_port, DWORD open_no) {
    if (!serial_port_close_open(logical_port, open_no))
        return;
    if (!hangup_reported[logical_port].exchange(TRUE))
        report_port(logical_port, "Serial port hung up, reopening:");
}

static unsigned async_port_task(void *arg) {
    LPORT logical_port = static_cast<LPORT>(reinterpret_cast<uintptr_t>(arg));
    for (;;) {
        DWORD open_no;
        int fd = comasync_fd_open_no(logical_port, &open_no);
        int efd = serial_tx_efd[logical_port];
        if (fd < 0) {
            poll(nullptr, 0, 1000);
            if (serial_enable && async_port_ctrl[logical_port].installed) {
                // A virtual port's device went with its bridge: nothing else starts it again.
                if (logical_port >= VCOMM_FIRST_PORT)
                    comasync_bridge_restart(logical_port);
                // Quiet retries: the hang-up was reported once already.
                char path[FOLDER_MAX];
                if (comasync_port_path(logical_port, path, sizeof(path)) &&
                    access(path, R_OK | W_OK) == 0 && serial_port_open(logical_port) >= 0)
                    hangup_reported[logical_port] = FALSE;
            }
            continue;
        }
        struct pollfd w[2] = {{fd, POLLIN, 0}, {efd, POLLIN, 0}};
        int n = poll(w, efd >= 0 ? 2 : 1, 1000);
        if (n <= 0)
            continue;
        if (w[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
            async_hangup(logical_port, open_no);
            continue;
        }
        BYTE bits = comasync_enable_bits(logical_port);
        if (w[0].revents & POLLIN) {
            if (bits & ASYNC_ENABLE_RX) {
                async_deliver(logical_port, ASYNC_INT_RX);
            } else {
                // The port's device now: the one waited on may be closed, its number reused.
                int held = comasync_fd_acquire(logical_port);
                if (held >= 0)
                    tcflush(held, TCIFLUSH);
                comasync_fd_release(logical_port, held);
                if (async_port_ctrl[logical_port].intpt_hdlr.load())
                    async_deliver(logical_port, ASYNC_INT_RXERROR);
                if (!(bits & ASYNC_ENABLE_TX))
                    sched_yield();
            }
        }
        if (efd >= 0 && (w[1].revents & POLLIN)) {
            if (!(comasync_enable_bits(logical_port) & ASYNC_ENABLE_TX)) {
                comasync_tx_ready_reset(logical_port);
                continue;
            }
            if (serial_tx_delay > 0)
                usleep(static_cast<useconds_t>(serial_tx_delay));
            // The device must take output first; a device that never does is a hang-up
            // that the next wait sees.
            if (comudp_socket_wait(fd, TRUE, 1000) != 1)
                continue;
            if (comasync_enable_bits(logical_port) & ASYNC_ENABLE_TX)
                async_deliver(logical_port, ASYNC_INT_TX);
        }
    }
    return 0;
}

void comasync_task_start(LPORT logical_port) {
    PORT_CTRL &pc = async_port_ctrl[logical_port];
    THREAD_HANDLE t = __beginthread(async_port_task, 32768,
                                    reinterpret_cast<void *>(static_cast<uintptr_t>(logical_port)),
                                    __FILE__, __LINE__);
    if (t == 0)
        return; // the port layer has warned; the next install tries again
    pc.serial_callback_task_no = static_cast<WORD>(port_task_count++);
}
