// Block-mode transfer of the serial driver: the handler of ports installed without a byte
// handler, which moves bytes between the device and a 16 KiB receive cache or the caller's
// buffer, the calls that post those buffers, and the transmit-done signal with which a writer
// waits until its previous message has left.
#include <pthread.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "comm/serial/async.h"
#include "core/settings.h"
#include "exec/report.h"
#include "exec/taskcheck.h"
#include "exec/tick.h"
#include "log/debugflags.h"
#include "log/logger.h"

namespace {

constexpr int DBF_OVERRUN_SIM = 0x96;   // every reception takes the overrun path
constexpr int DBF_OVERRUN_FATAL = 0x97; // repeated overruns are reported as a port failure
constexpr int OVERRUN_LIMIT = 3;        // more than this many ...
constexpr DWORD OVERRUN_WINDOW = 60000; // ... within this many ms

struct rcs_hold {
    explicit rcs_hold(LPORT p) : rcs(&async_port_ctrl[p].port_rcs) { EnterRawCriticalSection(rcs); }
    ~rcs_hold() { LeaveRawCriticalSection(rcs); }
    rcs_hold(const rcs_hold &) = delete;
    rcs_hold &operator=(const rcs_hold &) = delete;
    RAW_CRITICAL_SECTION *rcs;
};

// Overrun count of each port toward the timed port failure; touched by its port task only.
struct overrun_count {
    int count;
    DWORD first_tick;
};
overrun_count overruns[MAX_COMASYNC_PORT];

DWORD global_timer_tick() {
    return read_timer_tick() * 2;
}

void cache_empty(PORT_CTRL &pc) {
    pc.cache.err = 0;
    pc.cache.put = 0;
    pc.cache.block = 0;
    pc.cache.length = RXCACHE_SIZE;
    pc.cache.buffer = pc.RXcache;
    pc.rxptr = &pc.cache;
}

// A block call on a port that is not (or no longer) installed: a driver racing its own
// removal must not stop the unit.
// A port installed with a byte handler has no block-mode semaphores: refused the same way.
BOOL block_port_ready(LPORT p, const char *what) {
    if (p < MAX_COMASYNC_PORT && async_port_ctrl[p].installed.load() && async_port_ctrl[p].RXwait &&
        async_port_ctrl[p].TXwait)
        return TRUE;
    char text[80];
    snprintf(text, sizeof text, "%s: port %u not installed", what, p);
    report_error(ERR_WARNING, text);
    return FALSE;
}

void rx_overrun(LPORT p, PORT_CTRL &pc) {
    cache_empty(pc);
    dbfile_printf("\nAsyncInterruptHandler port=%d (overrun) put=%d RXcache=%d len=%d blk=%d ", p,
                  pc.cache.put, RXCACHE_SIZE, pc.cache.length, pc.cache.block);
    dbg_printf("AsyncInterruptHandler RXBufOverrun(1): ");
    int fd = comasync_fd_acquire(p);
    if (fd >= 0)
        tcflush(fd, TCIFLUSH);
    comasync_fd_release(p, fd);
    dbg_printf("AsyncInterruptHandler RXBufOverrun(2): ");
    serial_port_close(p);
    serial_port_open(p);
    dbg_printf("AsyncInterruptHandler RXBufOverrun(3): ");
    if (!debug_flag[DBF_OVERRUN_FATAL])
        return;
    overrun_count &oc = overruns[p];
    DWORD now = read_timer_tick();
    if (oc.count == 0 || now - oc.first_tick > OVERRUN_WINDOW) {
        oc.count = 0;
        oc.first_tick = now;
    }
    // The data came from the device, so this is the port's failure, not the program's: report
    // it, and run on with the reopened port.
    if (++oc.count > OVERRUN_LIMIT) {
        report_error(ERR_SYSTEM, "Timed fatal error");
        oc.count = 0;
    }
}

void rx_data(LPORT p) {
    PORT_CTRL &pc = async_port_ctrl[p];
    rcs_hold hold(p);
    if (pc.rxptr == &pc.user && pc.user.length == 0)
        pc.rxptr = &pc.cache; // the caller's buffer is full: the rest waits in the cache
    RXBUFFER *rx = pc.rxptr;
    if (debug_flag[DBF_OVERRUN_SIM] || (rx == &pc.cache && rx->put >= RXCACHE_SIZE)) {
        rx_overrun(p, pc);
        return;
    }
    int fd = comasync_fd_acquire(p);
    ssize_t n = fd >= 0 ? read(fd, rx->buffer + rx->put, rx->length) : -1;
    comasync_fd_release(p, fd);
    if (n <= 0)
        return;
    overruns[p].count = 0;
    rx->err = 0;
    AsyncVirtualUip_report(p, FALSE);
    rx->put = static_cast<WORD>(rx->put + n);
    rx->block = static_cast<WORD>(rx->block + n);
    rx->length = static_cast<WORD>(rx->length - n);
    rx->timestamp = global_timer_tick();
    if (pc.RXwait)
        ReleaseSemaphore(pc.RXwait, 1, nullptr); // at its maximum already: stays at 1
}

void tx_ready(LPORT p) {
    PORT_CTRL &pc = async_port_ctrl[p];
    rcs_hold hold(p);
    if (pc.TXget < pc.TXlength) {
        int fd = comasync_fd_acquire(p);
        ssize_t n = fd >= 0 ? write(fd, pc.TXbuffer + pc.TXget, pc.TXlength - pc.TXget) : -1;
        comasync_fd_release(p, fd);
        if (n > 0)
            pc.TXget = static_cast<WORD>(pc.TXget + n);
        if (pc.TXget < pc.TXlength)
            return; // the next transmit-ready call writes on
    }
    AsyncEnableInterrupt(p, ASYNC_ENABLE_TX, 0);
    if (pc.TXwait)
        ReleaseSemaphore(pc.TXwait, 1, nullptr);
}

} // namespace

void AsyncInterruptHandler(WORD logical_port, WORD type, void *) {
    if (logical_port >= MAX_COMASYNC_PORT)
        return;
    if (type == ASYNC_INT_RX)
        rx_data(logical_port);
    else if (type == ASYNC_INT_TX)
        tx_ready(logical_port);
}

COMERR AsyncReceiveBuffer(LPORT p, BYTE *buffer, WORD *length, WORD timeout, DWORD *timestamp) {
    exec_task_report();
    if (!block_port_ready(p, "AsyncReceiveBuffer"))
        return COMERR_NOTINSTALLED;
    PORT_CTRL &pc = async_port_ctrl[p];
    WORD size = (buffer && length) ? *length : 0;
    WORD n;
    {
        rcs_hold hold(p);
        n = std::min<WORD>(size, pc.cache.put);
        if (n)
            memcpy(buffer, pc.cache.buffer, n);
        // Bytes beyond the caller's size stay in the cache, in order, for the next call.
        WORD rest = static_cast<WORD>(pc.cache.put - n);
        if (rest)
            memmove(pc.cache.buffer, pc.cache.buffer + n, rest);
        pc.cache.put = rest;
        pc.cache.block = rest;
        pc.cache.length = static_cast<WORD>(RXCACHE_SIZE - rest);
        if (timestamp)
            *timestamp = pc.cache.timestamp;
        pc.user = {0, n, 0, static_cast<WORD>(size - n), buffer, pc.cache.timestamp};
        if (pc.user.length)
            pc.rxptr = &pc.user;
    }
    // Cached bytes are an answer already: take a pending release, but do not wait for more.
    DWORD waited = WaitForSingleObject(pc.RXwait, n ? 0 : timeout);
    COMERR result;
    {
        rcs_hold hold(p);
        result = pc.user.err;
        WORD got = pc.user.block;
        if (waited != WAIT_OBJECT_0 && n == 0)
            result |= COMERR_TIMEOUT;
        if (got == 0 && n == 0)
            result |= COMERR_NODATA;
        if (length)
            *length = static_cast<WORD>(n + got);
        pc.user = {};
        pc.rxptr = &pc.cache;
    }
    return result;
}

COMERR AsyncSendBuffer(LPORT p, const BYTE *buffer, WORD *length, WORD timeout) {
    exec_task_report();
    if (!block_port_ready(p, "AsyncSendBuffer"))
        return COMERR_NOTINSTALLED;
    PORT_CTRL &pc = async_port_ctrl[p];
    {
        rcs_hold hold(p);
        // A confirmation left by a block that timed out must not end this one early.
        WaitForSingleObject(pc.TXwait, 0);
        pc.TXbuffer = buffer;
        pc.TXlength = (buffer && length) ? *length : 0;
        pc.TXget = 0;
        if (pc.TXget >= pc.TXlength) {
            if (length)
                *length = 0;
            return COMERR_DONE;
        }
        // The shared writer waits a bounded time for the device and reports a stuck one once.
        if (!AsyncSendChar2(p, pc.TXbuffer, static_cast<WORD>(pc.TXlength))) {
            pc.TXlength = 0;
            if (length)
                *length = 0;
            return COMERR_TIMEOUT;
        }
        pc.TXget = static_cast<WORD>(pc.TXlength);
        AsyncEnableInterrupt(p, ASYNC_ENABLE_TX, ASYNC_ENABLE_TX);
    }
    DWORD waited = WaitForSingleObject(pc.TXwait, timeout);
    rcs_hold hold(p);
    *length = pc.TXget;
    if (waited != WAIT_OBJECT_0) {
        // The caller's buffer is not ours after we return: stop writing from it.
        pc.TXlength = pc.TXget;
        return COMERR_TIMEOUT;
    }
    return 0;
}

void comasync_tx_signal_enable(LPORT p, int value) {
    if (p >= MAX_COMASYNC_PORT)
        return;
    rcs_hold hold(p);
    tx_sig[p] = value ? TRUE : FALSE;
}

int comasync_tx_signal(LPORT p) {
    if (p >= MAX_COMASYNC_PORT)
        return EINVAL;
    PORT_CTRL &pc = async_port_ctrl[p];
    pthread_mutex_lock(&pc.tx_mutex);
    int r = pthread_cond_signal(&pc.tx_cond);
    if (r == 0)
        pc.tx_cond_state = 1;
    pthread_mutex_unlock(&pc.tx_mutex);
    return r;
}

int comasync_tx_wait(LPORT p, DWORD timeout) {
    if (p >= MAX_COMASYNC_PORT || !serial_enable)
        return 0;
    PORT_CTRL &pc = async_port_ctrl[p];
    pthread_mutex_lock(&pc.tx_mutex);
    struct timespec deadline = {};
    if (pc.tx_cond_state == 0 && timeout != INFINITE) {
        clock_gettime(CLOCK_REALTIME, &deadline); // the condition's default clock
        deadline.tv_sec += timeout / 1000;
        deadline.tv_nsec += static_cast<long>(timeout % 1000) * 1000000;
        if (deadline.tv_nsec >= 1000000000) {
            deadline.tv_sec++;
            deadline.tv_nsec -= 1000000000;
        }
    }
    int r = 0;
    while (pc.tx_cond_state == 0 && r == 0)
        r = timeout == INFINITE ? pthread_cond_wait(&pc.tx_cond, &pc.tx_mutex)
                                : pthread_cond_timedwait(&pc.tx_cond, &pc.tx_mutex, &deadline);
    if (r == 0)
        pc.tx_cond_state = 0;
    pthread_mutex_unlock(&pc.tx_mutex);
    return r;
}
