// RS-485 transmit-enable bookkeeping, break, the terminal's line counters and the UART register
// read. The transmit-enable line itself reaches no hardware on this platform, so the table is
// what is kept; the Exar requests go only to devices of the Exar driver.
#include "comm/serial/async485.h"

#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <mutex>

#include "comm/serial/asyncled.h"
#include "log/logger.h"
#include "util/snprintf.h"

ASYNC_TXE_TIMER async_TXE_timer[ASYNC_TXE_SLOTS];
WORD async_TXE_register[MAX_COMASYNC_PORT];
WORD async_TXE_count;
WORD async_TXE_active;

namespace {

constexpr unsigned long EXAR_READ_REG = 0x5461;
constexpr unsigned long EXAR_ZEB_TCSBRK = 0x5465;

struct xrioctl_rw_reg {
    uint32_t reg;
    uint32_t regvalue;
};

WORD AsyncTXEfreelist[ASYNC_TXE_SLOTS];
WORD AsyncTXEtop;
// The slots, their free list and the count of running countdowns belong to every port: each
// port's calls hold the port's own lock and then this one, the tick's countdown this one alone.
std::mutex txe_lock;

struct rcs_hold {
    explicit rcs_hold(LPORT p) : rcs(&async_port_ctrl[p].port_rcs) { EnterRawCriticalSection(rcs); }
    ~rcs_hold() { LeaveRawCriticalSection(rcs); }
    rcs_hold(const rcs_hold &) = delete;
    rcs_hold &operator=(const rcs_hold &) = delete;
    RAW_CRITICAL_SECTION *rcs;
};

WORD txe_slot(LPORT p) {
    return p < MAX_COMASYNC_PORT ? async_TXE_register[p] : ASYNC_TXE_NONE;
}

// The transmit-enable line goes through the modem-control register, which reaches nothing here.
void txe_line(WORD, BOOL) {}

BYTE RegRead(int fd, WORD reg) {
    xrioctl_rw_reg rw = {reg, 0};
    int result = ioctl(fd, EXAR_READ_REG, &rw);
    return static_cast<BYTE>(result < 0 ? result : rw.regvalue);
}

} // namespace

int32_t comasync_txe_delay(DWORD baud) {
    // Slower lines take longer to clear their last byte; rates outside the known four take
    // the delay of their nearest neighbour.
    if (baud <= 4800)
        return 2500;
    if (baud <= 9600)
        return 1500;
    return 1000;
}

BOOL comasync_is_exar(int fd) {
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode))
        return FALSE;
    char link[96], target[256];
    MySnprintf(link, sizeof link, "/sys/dev/char/%u:%u/device/driver", major(st.st_rdev),
               minor(st.st_rdev));
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0)
        return FALSE;
    target[n] = 0;
    const char *name = strrchr(target, '/');
    name = name ? name + 1 : target;
    char lower[64];
    size_t i = 0;
    for (; name[i] && i < sizeof lower - 1; i++)
        lower[i] = static_cast<char>(tolower(static_cast<unsigned char>(name[i])));
    lower[i] = 0;
    return (strncmp(lower, "xr", 2) == 0 || strstr(lower, "exar")) ? TRUE : FALSE;
}

void AsyncTXEInit() {
    std::lock_guard<std::mutex> table(txe_lock);
    for (WORD i = 0; i < ASYNC_TXE_SLOTS; i++) {
        AsyncTXEfreelist[i] = static_cast<WORD>(ASYNC_TXE_SLOTS - 1 - i); // slot 0 on top
        async_TXE_timer[i] = {0, 0, MAX_COMASYNC_PORT, -1};
    }
    AsyncTXEtop = ASYNC_TXE_SLOTS;
    for (WORD &slot : async_TXE_register)
        slot = ASYNC_TXE_NONE;
    async_TXE_count = 0;
    async_TXE_active = 0;
}

void AsyncTXERegister(LPORT p, const char *format) {
    if (p >= MAX_COMASYNC_PORT)
        return;
    DWORD baud = 0;
    get_comm_format(format ? format : "", &baud, nullptr, nullptr, nullptr);
    rcs_hold hold(p);
    std::lock_guard<std::mutex> table(txe_lock);
    WORD slot = async_TXE_register[p];
    if (slot == ASYNC_TXE_NONE) {
        // 21 slots serve 21 ports, so a free one is always there for a port without one.
        if (AsyncTXEtop == 0) {
            report_error(ERR_WARNING, "AsyncTXERegister: no free slot");
            return;
        }
        slot = AsyncTXEfreelist[--AsyncTXEtop];
        async_TXE_register[p] = slot;
    } else if (async_TXE_timer[slot].timer > 0 && async_TXE_active > 0) {
        async_TXE_active--; // a second registration keeps the slot and stops its countdown
    }
    async_TXE_timer[slot] = {0, comasync_txe_delay(baud), p, port_fd[p].load()};
    async_TXE_count = static_cast<WORD>(ASYNC_TXE_SLOTS - AsyncTXEtop);
}

void AsyncTXEUnregister(LPORT p) {
    if (p >= MAX_COMASYNC_PORT)
        return;
    rcs_hold hold(p);
    std::lock_guard<std::mutex> table(txe_lock);
    WORD slot = async_TXE_register[p];
    if (slot == ASYNC_TXE_NONE || AsyncTXEtop >= ASYNC_TXE_SLOTS)
        return;
    if (async_TXE_timer[slot].timer > 0 && async_TXE_active > 0)
        async_TXE_active--;
    async_TXE_timer[slot] = {0, 0, MAX_COMASYNC_PORT, -1};
    AsyncTXEfreelist[AsyncTXEtop++] = slot;
    async_TXE_register[p] = ASYNC_TXE_NONE;
    async_TXE_count = static_cast<WORD>(ASYNC_TXE_SLOTS - AsyncTXEtop);
}

void AsyncTXECtrl(LPORT p, BOOL on) {
    WORD slot = txe_slot(p);
    if (slot == ASYNC_TXE_NONE)
        return;
    rcs_hold hold(p);
    std::lock_guard<std::mutex> table(txe_lock);
    // Only a countdown that runs counts as active, so the count never drifts.
    if (async_TXE_timer[slot].timer > 0) {
        async_TXE_timer[slot].timer = 0;
        if (async_TXE_active > 0)
            async_TXE_active--;
    }
    txe_line(slot, on);
}

void AsyncTXEOff(LPORT p) {
    WORD slot = txe_slot(p);
    if (slot == ASYNC_TXE_NONE)
        return;
    rcs_hold hold(p);
    std::lock_guard<std::mutex> table(txe_lock);
    if (async_TXE_timer[slot].timer <= 0)
        async_TXE_active++;
    async_TXE_timer[slot].timer = async_TXE_timer[slot].timeout;
}

void AsyncTXETimer() {
    std::lock_guard<std::mutex> table(txe_lock);
    if (async_TXE_active == 0)
        return;
    // Slots are handed out last-freed first, so a slot in use may lie above the count: scan all.
    for (WORD slot = 0; slot < ASYNC_TXE_SLOTS; slot++) {
        ASYNC_TXE_TIMER &t = async_TXE_timer[slot];
        if (t.timer <= 0)
            continue;
        t.timer -= ASYNC_TXE_TICK;
        if (t.timer <= 0) {
            txe_line(slot, FALSE);
            if (async_TXE_active > 0)
                async_TXE_active--;
        }
    }
}

void AsyncBreak(LPORT p, BOOL on) {
    if (p >= MAX_COMASYNC_PORT)
        return;
    int fd = comasync_fd_acquire(p);
    if (fd < 0)
        return;
    if (comasync_is_exar(fd)) {
        int flag = on ? 1 : 0;
        ioctl(fd, EXAR_ZEB_TCSBRK, &flag);
    } else {
        ioctl(fd, on ? TIOCSBRK : TIOCCBRK);
    }
    comasync_fd_release(p, fd);
}

int Async_error_counter(LPORT p, COMASYNC_COUNTER *counter) {
    if (p >= MAX_COMASYNC_PORT || !counter)
        return -1;
    serial_icounter_struct icount;
    static_assert(sizeof icount == sizeof(COMASYNC_COUNTER));
    int fd = comasync_fd_acquire(p);
    int r = fd >= 0 ? ioctl(fd, TIOCGICOUNT, &icount) : -1;
    comasync_fd_release(p, fd);
    if (r < 0)
        return -1;
    memcpy(counter, &icount, sizeof *counter);
    return 0;
}

BYTE AyncPortRead(LPORT p, WORD reg) {
    if (p >= MAX_COMASYNC_PORT)
        return 0xFF;
    int fd = comasync_fd_acquire(p);
    // Elsewhere the request number means something else entirely: no changeover unit there.
    BYTE value = comasync_is_exar(fd) ? RegRead(fd, reg) : 0xFF;
    comasync_fd_release(p, fd);
    return value;
}

void AsyncLEDctrl(LPORT p, WORD colourmask, WORD colourvalue) {
    // The LED belongs to the port's UART channel (a descriptor number says nothing of it).
    WORD channel = comasync_port_channel(p);
    if (channel != NO_CHANNEL)
        led_ctrl(channel, colourmask, colourvalue);
}
