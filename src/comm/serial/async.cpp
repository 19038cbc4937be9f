// The serial driver's port table, line settings, install and removal: every port starts idle,
// the devices of the physical ports are opened at start (a missing one is reported and left
// closed, so a unit without the boards still runs), and each install parses the port's
// "baud/bits/parity/stop" text and applies the whole terminal setting in one step.
#include "comm/serial/async.h"
#include "comm/serial/asyncvirt.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cstring>

#include "core/folders.h"
#include "core/settings.h"
#include "exec/report.h"
#include "log/logger.h"
#include "util/snprintf.h"
#include "util/strings.h"

PORT_CTRL async_port_ctrl[MAX_COMASYNC_PORT];
std::atomic<int> port_fd[MAX_COMASYNC_PORT];
std::atomic<int> serial_tx_efd[MAX_COMASYNC_PORT];
BYTE tx_flag[MAX_COMASYNC_PORT];
std::atomic<BOOL> tx_sig[MAX_COMASYNC_PORT];
port_read_buf port_read[MAX_COMASYNC_PORT];
BYTE comm_async_port_error[MAX_COMASYNC_PORT];
char comm_async_format[COMM_ASYNC_FORMAT_SLOTS][COMM_ASYNC_FORMAT_SIZE];
WKSPC_ASYNC async_workspace[MAX_COMASYNC_PORT];
LPORT com_uip_logical_port = MAX_COMASYNC_PORT;
LPORT com_aco_logical_port = MAX_COMASYNC_PORT;
BYTE serial_fatal_error;

const char *const port_name[MAX_COMASYNC_PORT] = {
    "/dev/ttyXR14", "/dev/ttyXR10", "/dev/ttyXR9", "/dev/ttyXR8", "/dev/ttyXR7", "/dev/ttyXR6",
    "/dev/ttyXR5",  "/dev/ttyXR4",  "/dev/ttyXR3", "/dev/ttyXR2", "/dev/ttyXR1", "/dev/ttyXR0",
    "/dev/ttyXR15", "/dev/ttyv0",   "/dev/ttyv1",  "/dev/ttyv2",  "/dev/ttyv3",  "/dev/ttyv4",
    "/dev/ttyv5",   "/dev/ttyv6",   "/dev/ttyv7"};

// The last format applied to each port, so that a device opened again (after a hang-up or
// once it appears) gets its line back. Under the port's port_rcs.
static char line_format[MAX_COMASYNC_PORT][COMM_ASYNC_FORMAT_SIZE];
static BOOL line_format_set[MAX_COMASYNC_PORT];
static std::atomic<BOOL> async_initialised;
// Shared around each read or write of a port's device, exclusive to close it, so a descriptor
// number is never used after the port task has closed it (and the number was reused).
static pthread_rwlock_t fd_rwlock[MAX_COMASYNC_PORT];
// Opens of each port's device so far, changed with its descriptor under the exclusive lock: a
// close and an open may give the port its old number again, so the number alone does not say
// that a descriptor seen earlier is still the port's.
static DWORD port_open_count[MAX_COMASYNC_PORT];

void comasync_task_start(LPORT logical_port); // asynctask.cpp
bool comasync_delivering_here();              // asynctask.cpp: this thread is in a handler call
static void comasync_line_set(LPORT logical_port, DWORD baud, WORD databits, WORD parity,
                              WORD stopbits);

BOOL comasync_port_path(LPORT logical_port, char *path, size_t size) {
    if (logical_port >= MAX_COMASYNC_PORT || size == 0)
        return FALSE;
    return fileuser_root_path(path, size, port_name[logical_port]);
}

// The driver's error-log form: text, file, line and the system's error text.
static void async_syslog(const char *text, int line, int err) {
    dbg_printf("\n%s %s-%d [perror: %s] ", text, "async.cpp", line, strerror(err));
}

void comm_async_init() {
    if (async_initialised.exchange(TRUE))
        return;
    memset(comm_async_format, 0, sizeof(comm_async_format));
    memset(comm_async_port_error, 0, sizeof(comm_async_port_error));
    AsyncTXEInit();
    comasync_virtual_init();
    comasync_bridges_kill();
    for (LPORT p = 0; p < MAX_COMASYNC_PORT; p++) {
        PORT_CTRL &pc = async_port_ctrl[p];
        port_fd[p] = -1;
        serial_tx_efd[p] = -1;
        tx_flag[p] = 0;
        tx_sig[p] = FALSE;
        port_read[p] = {};
        pc.installed = FALSE;
        pc.intpt_hdlr = nullptr;
        pc.serial_callback_task_no = ASYNC_NO_TASK;
        pc.serial_callback_running = 0;
        pc.allow_break_char = FALSE;
        pc.tx_cond_state = 1;
        pc.vcomm_tx_buffer_length = 0;
        pc.vcomm_tx_buffer_put = 0;
        pc.vcomm_object = 0xFFFF;
        pc.vcomm_ipaddress = 0xFFFFFFFF;
        pc.vcomm_ipport = 0;
        pc.vcomm_event_flag = 0;
        pc.uip_tx_report_gtick = 0;
        pc.uip_rx_report_gtick = 0;
        pc.rxptr = &pc.cache;
        pthread_rwlock_init(&fd_rwlock[p], nullptr);
        InitializeRawCriticalSection(&pc.lock, 0, FALSE);
        InitializeRawCriticalSection(&pc.port_rcs, 0, TRUE);
        InitializeCriticalSection(&pc.cs_vcomm_event, 0);
        pthread_mutex_init(&pc.tx_mutex, nullptr);
        pthread_cond_init(&pc.tx_cond, nullptr);
        async_workspace[p]._watchdog_handle = 0xFFFF;
        async_workspace[p]._comled_handle = 0xFFFF;
    }
    // "serial_enable=off": the unit runs without touching its serial devices.
    if (!serial_enable)
        return;
    for (LPORT p = 0; p < MAX_ASYNC_PORT; p++)
        serial_port_open(p);
}

// Opens the port's device when it is not open; report: a device that cannot be opened is
// warned of (an install warns of its own, through the set-up that knows what the port is for).
static int port_open(LPORT logical_port, BOOL report) {
    if (logical_port >= MAX_COMASYNC_PORT || !serial_enable)
        return -1;
    PORT_CTRL &pc = async_port_ctrl[logical_port];
    EnterRawCriticalSection(&pc.port_rcs);
    int fd = port_fd[logical_port];
    if (fd < 0) {
        char path[FOLDER_MAX];
        if (!comasync_port_path(logical_port, path, sizeof(path))) {
            LeaveRawCriticalSection(&pc.port_rcs);
            report_error(ERR_WARNING, "Serial port path too long ");
            return -1;
        }
        // The transmit-ready counter is made before the device is looked for: a driver that
        // starts sending while its device is missing posts transmit-ready into it, and the port
        // task hands that on once the device appears.
        if (serial_tx_efd[logical_port] < 0)
            serial_tx_efd[logical_port] = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        // Non-blocking underneath: every wait is a bounded poll, so a device that stops
        // taking output cannot hold a writer for ever.
        if (serial_tx_efd[logical_port] >= 0)
            fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            int err = errno;
            LeaveRawCriticalSection(&pc.port_rcs);
            if (!report)
                return -1;
            char text[FOLDER_MAX + 40];
            MySnprintf(text, sizeof(text), "Can not open serial port %s (%s) ", path,
                       strerror(err));
            report_error(ERR_WARNING, text);
            return -1;
        }
        pthread_rwlock_wrlock(&fd_rwlock[logical_port]);
        port_fd[logical_port] = fd;
        port_open_count[logical_port]++;
        pthread_rwlock_unlock(&fd_rwlock[logical_port]);
        comasync_line_break(logical_port);
        // A device opened again gets the line its port had.
        if (line_format_set[logical_port]) {
            char format[COMM_ASYNC_FORMAT_SIZE];
            strncopy_d2(format, line_format[logical_port], sizeof(format) - 1, 0);
            DWORD baud;
            WORD data, parity, stop;
            get_comm_format_defaults(format, &baud, &data, &parity, &stop);
            comasync_line_set(logical_port, baud, data, parity, stop);
        }
    }
    LeaveRawCriticalSection(&pc.port_rcs);
    return fd;
}

int serial_port_open(LPORT logical_port) {
    return port_open(logical_port, TRUE);
}

int serial_port_open_quiet(LPORT logical_port) {
    return port_open(logical_port, FALSE);
}

// Closes the port's device if it is open and, unless any is TRUE, still the open numbered
// open_no.
static BOOL port_close(LPORT logical_port, BOOL any, DWORD open_no) {
    if (logical_port >= MAX_COMASYNC_PORT)
        return FALSE;
    PORT_CTRL &pc = async_port_ctrl[logical_port];
    EnterRawCriticalSection(&pc.port_rcs);
    pthread_rwlock_wrlock(&fd_rwlock[logical_port]);
    int fd = -1;
    if (any || port_open_count[logical_port] == open_no)
        fd = port_fd[logical_port].exchange(-1);
    if (fd >= 0)
        close(fd);
    pthread_rwlock_unlock(&fd_rwlock[logical_port]);
    LeaveRawCriticalSection(&pc.port_rcs);
    return fd >= 0;
}

void serial_port_close(LPORT logical_port) {
    port_close(logical_port, TRUE, 0);
}

BOOL serial_port_close_open(LPORT logical_port, DWORD open_no) {
    return port_close(logical_port, FALSE, open_no);
}

int comasync_fd_open_no(LPORT logical_port, DWORD *open_no) {
    if (logical_port >= MAX_COMASYNC_PORT)
        return -1;
    pthread_rwlock_rdlock(&fd_rwlock[logical_port]);
    int fd = port_fd[logical_port];
    *open_no = port_open_count[logical_port];
    pthread_rwlock_unlock(&fd_rwlock[logical_port]);
    return fd;
}

int comasync_fd_acquire(LPORT logical_port) {
    if (logical_port >= MAX_COMASYNC_PORT)
        return -1;
    pthread_rwlock_rdlock(&fd_rwlock[logical_port]);
    int fd = port_fd[logical_port];
    if (fd < 0)
        pthread_rwlock_unlock(&fd_rwlock[logical_port]);
    return fd;
}

void comasync_fd_release(LPORT logical_port, int fd) {
    if (logical_port < MAX_COMASYNC_PORT && fd >= 0)
        pthread_rwlock_unlock(&fd_rwlock[logical_port]);
}

// --- Format text ---

int get_comm_format(const char *format, DWORD *baud, WORD *databits, WORD *parity, WORD *stopbits) {
    DWORD b = 0;
    WORD d = 0, s = 1, par = parity ? *parity : 0;
    int count = 0;
    const char *p = format ? format : "";
    auto skip_to_digit = [&] {
        while (*p && !isdigit(static_cast<unsigned char>(*p)))
            p++;
    };
    auto skip_separators = [&] {
        while (*p && (*p == '/' || isspace(static_cast<unsigned char>(*p))))
            p++;
    };
    do {
        skip_to_digit();
        if (!*p)
            break;
        count = 1;
        // Saturate rather than wrap: an absurd rate must stay absurd, never become valid.
        while (isdigit(static_cast<unsigned char>(*p))) {
            b = b > 0x0FFFFFFF ? 0xFFFFFFFF : b * 10 + static_cast<DWORD>(*p - '0');
            p++;
        }
        if (!*p)
            break;
        p++;
        skip_to_digit();
        if (!*p)
            break;
        count = 2;
        while (isdigit(static_cast<unsigned char>(*p))) {
            d = d > 999 ? 9999 : static_cast<WORD>(d * 10 + (*p - '0'));
            p++;
        }
        if (!*p)
            break;
        p++;
        skip_separators();
        char c = static_cast<char>(tolower(static_cast<unsigned char>(*p)));
        const char *word = c == 'e' ? "even" : c == 'n' ? "none" : c == 'o' ? "odd" : nullptr;
        if (!word)
            break;
        par = static_cast<WORD>(c);
        count = 3;
        p++;
        word++;
        while (*p && *word && tolower(static_cast<unsigned char>(*p)) == *word) {
            p++;
            word++;
        }
        if (!*p)
            break;
        if (*p != '/' && !isspace(static_cast<unsigned char>(*p)))
            break;
        p++;
        skip_separators();
        if (isdigit(static_cast<unsigned char>(*p))) {
            s = static_cast<WORD>(*p - '0');
            count = 4;
        }
    } while (false);
    if (baud)
        *baud = b;
    if (databits)
        *databits = d;
    if (parity)
        *parity = par;
    if (stopbits)
        *stopbits = s;
    return count;
}

int get_comm_format_defaults(const char *format, DWORD *baud, WORD *databits, WORD *parity,
                             WORD *stopbits) {
    DWORD b;
    WORD d, par = 0, s;
    int count = get_comm_format(format, &b, &d, &par, &s);
    if (count < 1)
        b = 9600;
    if (count < 2)
        d = 7;
    if (count < 3)
        par = 'e';
    if (count < 4)
        s = 2;
    if (baud)
        *baud = b;
    if (databits)
        *databits = d;
    if (parity)
        *parity = par;
    if (stopbits)
        *stopbits = s;
    return count;
}

// --- Line settings ---

// The kernel's termios2, for rates without a speed code; declared here because its header
// cannot be included beside <termios.h>.
struct async_termios2 {
    tcflag_t c_iflag, c_oflag, c_cflag, c_lflag;
    cc_t c_line;
    cc_t c_cc[19];
    speed_t c_ispeed, c_ospeed;
};
#ifndef BOTHER
#define BOTHER 0010000
#endif
static const unsigned long ASYNC_TCGETS2 = _IOR('T', 0x2A, async_termios2);
static const unsigned long ASYNC_TCSETS2 = _IOW('T', 0x2B, async_termios2);

static speed_t async_speed_code(DWORD baud) {
    switch (baud) {
    case 300:
        return B300;
    case 1200:
        return B1200;
    case 2400:
        return B2400;
    case 4800:
        return B4800;
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    case 230400:
        return B230400;
    default:
        return 0;
    }
}

// Sets a rate without a speed code on a device already at 38400: termios2 with BOTHER, or,
// on a device that refuses that but takes serial information, a custom divisor.
static BOOL async_custom_rate(int fd, DWORD baud) {
    async_termios2 t2;
    if (ioctl(fd, ASYNC_TCGETS2, &t2) == 0) {
        t2.c_cflag = (t2.c_cflag & ~static_cast<tcflag_t>(CBAUD)) | BOTHER;
        t2.c_ispeed = baud;
        t2.c_ospeed = baud;
        if (ioctl(fd, ASYNC_TCSETS2, &t2) == 0)
            return TRUE;
    }
    struct serial_struct info;
    if (ioctl(fd, TIOCGSERIAL, &info) != 0) {
        async_syslog("Fail to set non standarded baud rate ", __LINE__, errno);
        return FALSE;
    }
    int divisor = info.baud_base > 0 ? static_cast<int>(info.baud_base / baud) : 0;
    info.custom_divisor = divisor < 1 ? 1 : divisor;
    info.flags = (info.flags & ~ASYNC_SPD_MASK) | ASYNC_SPD_CUST;
    if (ioctl(fd, TIOCSSERIAL, &info) != 0) {
        async_syslog("Fail to set non standarded baud rate ", __LINE__, errno);
        return FALSE;
    }
    tcflush(fd, TCIOFLUSH);
    return TRUE;
}

// The terminal setting for a line: raw, receiver on, the given framing; a refused data size,
// parity or stop count keeps the value of old (logged). The speed is set by the caller.
void comasync_line_build(const struct termios *old, WORD databits, WORD parity, WORD stopbits,
                         BOOL break_detect, struct termios *line) {
    struct termios t = {};
    t.c_cflag = CLOCAL | CREAD | (old->c_cflag & (CSIZE | PARENB | PARODD | CSTOPB));
    if (databits == 7 || databits == 8)
        t.c_cflag = (t.c_cflag & ~CSIZE) | (databits == 7 ? CS7 : CS8);
    else
        dbg_printf("\nUnsupported data size ");
    switch (tolower(parity)) {
    case 'e':
        t.c_cflag = (t.c_cflag | PARENB) & ~PARODD;
        break;
    case 'n':
        t.c_cflag &= ~(PARENB | PARODD);
        break;
    case 'o':
        t.c_cflag |= PARENB | PARODD;
        break;
    default:
        dbg_printf("\nDo not support parity ");
        break;
    }
    if (stopbits == 1)
        t.c_cflag &= ~CSTOPB;
    else if (stopbits == 2)
        t.c_cflag |= CSTOPB;
    else
        dbg_printf("\nDo not support stopbit ");
    if ((t.c_cflag & PARENB) && !break_detect)
        t.c_iflag |= INPCK;
    // Errored bytes dropped, a break as FF 00 00 and a data FF as FF FF.
    if (break_detect)
        t.c_iflag |= IGNPAR | PARMRK;
    t.c_cc[VTIME] = 0;
    t.c_cc[VMIN] = 1;
    *line = t;
}

// Ports whose device was told once that it keeps a framing of its own.
static BOOL line_framing_reported[MAX_COMASYNC_PORT];

// Whether the device holds the rate of want, after a setting; a framing (data size, parity,
// stop bits) the device did not take is reported once per port with its cause. A device that
// keeps a framing of its own (a pseudo-terminal keeps 8 data bits without parity) makes the
// C library call the setting failed when nothing else changed, although the line runs at the
// rate asked: that is no rate fault.
static BOOL comasync_line_kept(LPORT logical_port, int fd, const struct termios &want) {
    struct termios now;
    if (tcgetattr(fd, &now) != 0)
        return FALSE;
    if (cfgetospeed(&now) != cfgetospeed(&want) || cfgetispeed(&now) != cfgetispeed(&want))
        return FALSE;
    constexpr tcflag_t FRAMING = CSIZE | PARENB | PARODD | CSTOPB;
    if ((now.c_cflag & FRAMING) != (want.c_cflag & FRAMING) &&
        !line_framing_reported[logical_port]) {
        line_framing_reported[logical_port] = TRUE;
        char text[120];
        MySnprintf(text, sizeof text,
                   "Serial port %u: the device keeps its own data size or parity, not the "
                   "format's",
                   static_cast<unsigned>(logical_port));
        report_error(ERR_WARNING, text);
    }
    return TRUE;
}

// Applies the whole setting (speed and framing) to the port's open device in one step. A
// refused data size, parity or stop count keeps its previous value; a rate that cannot be
// set (0 would hang the line up) leaves the previous settings in place. Under port_rcs.
static void comasync_line_set(LPORT logical_port, DWORD baud, WORD databits, WORD parity,
                              WORD stopbits) {
    int fd = port_fd[logical_port];
    if (fd < 0)
        return;
    BOOL brk = async_port_ctrl[logical_port].allow_break_char;
    struct termios old;
    BOOL baud_ok = FALSE;
    if (tcgetattr(fd, &old) != 0) {
        async_syslog("Fail to set baud rate ", __LINE__, errno);
    } else if (baud == 0) {
        async_syslog("Fail to set baud rate ", __LINE__, EINVAL);
    } else {
        struct termios t;
        comasync_line_build(&old, databits, parity, stopbits, brk, &t);
        speed_t code = async_speed_code(baud);
        cfsetispeed(&t, code ? code : B38400);
        cfsetospeed(&t, code ? code : B38400);
        tcflush(fd, TCIOFLUSH);
        BOOL set = tcsetattr(fd, TCSANOW, &t) == 0;
        int err = errno;
        if (!comasync_line_kept(logical_port, fd, t) && !set) {
            async_syslog(code ? "Fail to set baud rate " : "Fail to set 38400 baud rate ", __LINE__,
                         err);
        } else if (code) {
            baud_ok = TRUE;
        } else {
            baud_ok = async_custom_rate(fd, baud);
        }
        if (!baud_ok)
            tcsetattr(fd, TCSANOW, &old);
    }
    if (baud_ok) {
        __atomic_fetch_and(&comm_async_port_error[logical_port], static_cast<BYTE>(~LPORTERR_BAUD),
                           __ATOMIC_RELAXED);
    } else {
        __atomic_fetch_or(&comm_async_port_error[logical_port], LPORTERR_BAUD, __ATOMIC_RELAXED);
        report_error(ERR_WARNING, "BAUD RATE INVALID FOR PORT !");
    }
}

// Keeps the format text (slot and reopen copy), parses it with defaults and applies it.
static void async_format_apply(LPORT logical_port, const char *format, const char *log_name) {
    const char *text = format ? format : "";
    if (logical_port < COMM_ASYNC_FORMAT_SLOTS)
        strncopy_d2(comm_async_format[logical_port], text, COMM_ASYNC_FORMAT_SIZE - 1, 0);
    DWORD baud;
    WORD data, parity, stop;
    get_comm_format_defaults(text, &baud, &data, &parity, &stop);
    if (log_name)
        dbg_printf("\n%s lport %u baud %u data %d par %c stop %d ", log_name, logical_port, baud,
                   data, parity, stop);
    PORT_CTRL &pc = async_port_ctrl[logical_port];
    EnterRawCriticalSection(&pc.port_rcs);
    strncopy_d2(line_format[logical_port], text, COMM_ASYNC_FORMAT_SIZE - 1, 0);
    line_format_set[logical_port] = TRUE;
    comasync_line_set(logical_port, baud, data, parity, stop);
    LeaveRawCriticalSection(&pc.port_rcs);
}

// --- Install and remove ---

// The checks every install makes; FALSE with the report when the port cannot be installed.
static BOOL async_install_check(LPORT logical_port, BOOL uip_allowed, BOOL log_port) {
    if (logical_port >= MAX_COMASYNC_PORT) {
        if (log_port)
            dbg_printf("\nlport=%d ", logical_port);
        report_error(ERR_SOFTWARE, "Port out of range - hardware not set up");
        return FALSE;
    }
    if (logical_port == COM_UIP && !uip_allowed) {
        report_error(ERR_WARNING, "Attempt to overrwrite UIP port");
        return FALSE;
    }
    if (logical_port == COM_ACO && !uip_allowed) {
        report_error(ERR_WARNING, "Attempt to overrwrite ACO port");
        return FALSE;
    }
    return TRUE;
}

// The port's device opened for an install. Waiting: a device missing now (an adapter not
// plugged in yet) is no failure, and says nothing here: the port is installed with its line
// kept, and its task opens the device when it appears, as after a hang-up. The device set-up,
// which knows what the port is for, warns of it. Otherwise the missing device is reported and
// the install fails.
static BOOL install_device_open(LPORT logical_port, BOOL waiting) {
    if (port_open(logical_port, !waiting) >= 0)
        return TRUE;
    if (waiting)
        dbg_printf("\nAsync_install: lport %u installed without its device ", logical_port);
    return waiting;
}

static void async_handler_install(LPORT logical_port, SERIAL_INTPT_HDLR handler) {
    PORT_CTRL &pc = async_port_ctrl[logical_port];
    pc.intpt_hdlr = handler;
    if (pc.serial_callback_task_no == ASYNC_NO_TASK)
        comasync_task_start(logical_port);
    pc.serial_callback_running = 1;
    pc.installed = TRUE;
}

BOOL AsyncInstallEx2(LPORT logical_port, WORD, const char *format, SERIAL_INTPT_HDLR handler,
                     void *, WORD option) {
    BOOL uip = (option & ASYNC_INSTALL_OPTION_UIP) != 0;
    if (!async_install_check(logical_port, uip, TRUE))
        return FALSE;
    if (logical_port == COM_UIP && com_uip_logical_port != MAX_COMASYNC_PORT) {
        report_error(ERR_WARNING, "Attempt to re-open UIP port");
        return FALSE;
    }
    if (logical_port == COM_ACO && com_aco_logical_port != MAX_COMASYNC_PORT) {
        report_error(ERR_WARNING, "Attempt to re-open ACO port");
        return FALSE;
    }
    if (!serial_enable)
        return FALSE;
    // A device that was missing at start may be there now.
    if (!install_device_open(logical_port, (option & ASYNC_INSTALL_OPTION_WAIT) != 0))
        return FALSE;
    if (logical_port == COM_UIP)
        com_uip_logical_port = COM_UIP;
    if (logical_port == COM_ACO)
        com_aco_logical_port = COM_ACO;
    PORT_CTRL &pc = async_port_ctrl[logical_port];
    pc.allow_break_char = (option & ASYNC_INSTALL_OPTION_BRK) != 0;
    EnterRawCriticalSection(&pc.lock);
    port_read[logical_port] = {};
    LeaveRawCriticalSection(&pc.lock);
    async_format_apply(logical_port, format, "Async_install:");
    async_handler_install(logical_port, handler);
    return TRUE;
}

BOOL AsyncInstall(LPORT logical_port, WORD style, const char *format, SERIAL_INTPT_HDLR handler,
                  void *user_data) {
    return AsyncInstallEx2(logical_port, style, format, handler, user_data, 0);
}

BOOL AsyncInstallWaiting(LPORT logical_port, WORD style, const char *format,
                         SERIAL_INTPT_HDLR handler, void *user_data) {
    return AsyncInstallEx2(logical_port, style, format, handler, user_data,
                           ASYNC_INSTALL_OPTION_WAIT);
}

BOOL AsyncInstallUIP(LPORT logical_port, WORD style, const char *format, SERIAL_INTPT_HDLR handler,
                     void *user_data) {
    return AsyncInstallEx2(logical_port, style, format, handler, user_data,
                           ASYNC_INSTALL_OPTION_UIP);
}

// The block-mode install; waiting as for install_device_open.
static BOOL install_ex(LPORT logical_port, WORD style, const char *format,
                       SERIAL_INTPT_HDLR handler, BOOL waiting) {
    if (!async_install_check(logical_port, FALSE, FALSE))
        return FALSE;
    if (!serial_enable)
        return FALSE;
    if (!install_device_open(logical_port, waiting))
        return FALSE;
    async_format_apply(logical_port, format, nullptr);
    return AsyncCommSetup(logical_port, style, handler);
}

BOOL AsyncInstallEx(LPORT logical_port, WORD style, const char *format, SERIAL_INTPT_HDLR handler) {
    return install_ex(logical_port, style, format, handler, FALSE);
}

BOOL AsyncInstallExWaiting(LPORT logical_port, WORD style, const char *format,
                           SERIAL_INTPT_HDLR handler) {
    return install_ex(logical_port, style, format, handler, TRUE);
}

BOOL AsyncCommSetup(LPORT logical_port, WORD, SERIAL_INTPT_HDLR handler) {
    if (!async_install_check(logical_port, FALSE, FALSE))
        return FALSE;
    if (!serial_enable)
        return FALSE;
    PORT_CTRL &pc = async_port_ctrl[logical_port];
    EnterRawCriticalSection(&pc.port_rcs);
    pc.user = {};
    pc.cache = {};
    pc.cache.buffer = pc.RXcache;
    pc.cache.length = RXCACHE_SIZE;
    pc.rxptr = &pc.cache;
    if (pc.RXwait == 0)
        pc.RXwait = _CreateSemaphore(nullptr, 0, 1, nullptr, __FILE__, __LINE__);
    if (pc.TXwait == 0)
        pc.TXwait = _CreateSemaphore(nullptr, 0, 1, nullptr, __FILE__, __LINE__);
    BOOL made = pc.RXwait != 0 && pc.TXwait != 0;
    LeaveRawCriticalSection(&pc.port_rcs);
    if (!made) {
        report_error(ERR_SYSTEM, "Serial port semaphores not available ");
        return FALSE;
    }
    async_handler_install(logical_port, handler);
    return TRUE;
}

void AsyncInstallInterruptHandlerOnly(LPORT logical_port, SERIAL_INTPT_HDLR handler) {
    if (logical_port < MAX_COMASYNC_PORT)
        async_port_ctrl[logical_port].intpt_hdlr = handler;
}

BOOL AsyncUninstall(LPORT logical_port) {
    if (logical_port >= MAX_COMASYNC_PORT)
        return FALSE;
    if (logical_port == COM_UIP) {
        if (com_uip_logical_port == MAX_COMASYNC_PORT) {
            report_error(ERR_WARNING, "Attempt to re-close UIP port");
            return FALSE;
        }
        com_uip_logical_port = MAX_COMASYNC_PORT;
    }
    if (logical_port == COM_ACO) {
        if (com_aco_logical_port == MAX_COMASYNC_PORT) {
            report_error(ERR_WARNING, "Attempt to re-close ACO port");
            return FALSE;
        }
        com_aco_logical_port = MAX_COMASYNC_PORT;
    }
    PORT_CTRL &pc = async_port_ctrl[logical_port];
    if (pc.serial_callback_task_no != ASYNC_NO_TASK) {
        AsyncEnableInterrupt(logical_port, 3, 0);
        pc.serial_callback_running = 0;
        // A handler call already under way ends before the driver frees what it uses (unless
        // the handler itself closes the port). A handler that never returns is reported.
        if (!comasync_delivering_here()) {
            int waited = 0;
            while (pc.delivering.load() > 0 && waited < 2000) {
                usleep(1000);
                waited++;
            }
            if (pc.delivering.load() > 0)
                report_error(ERR_WARNING, "Serial port handler still running at its close");
        }
    }
    EnterRawCriticalSection(&pc.port_rcs);
    if (pc.RXwait)
        CloseHandle(pc.RXwait);
    if (pc.TXwait)
        CloseHandle(pc.TXwait);
    pc.RXwait = 0;
    pc.TXwait = 0;
    LeaveRawCriticalSection(&pc.port_rcs);
    pc.installed = FALSE;
    __atomic_store_n(&comm_async_port_error[logical_port], 0, __ATOMIC_RELAXED);
    comasync_virtual_uninstall(logical_port);
    return TRUE;
}

void AsyncPortFormat(LPORT logical_port, const char *format) {
    if (logical_port >= MAX_COMASYNC_PORT)
        return;
    const char *text = format ? format : "";
    if (logical_port < COMM_ASYNC_FORMAT_SLOTS)
        strncopy_d2(comm_async_format[logical_port], text, COMM_ASYNC_FORMAT_SIZE - 1, 0);
    DWORD baud;
    WORD data, parity, stop;
    get_comm_format_defaults(text, &baud, &data, &parity, &stop);
    dbg_printf("\nAsyncPortFormat lport %u baud %u data %d par %c stop %d ", logical_port, baud,
               data, parity, stop);
    if (port_fd[logical_port] < 0) {
        report_error(ERR_INFO, "Port not yet installed: not reformatted ");
        return;
    }
    async_format_apply(logical_port, text, "Async_installEx");
}
