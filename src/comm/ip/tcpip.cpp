// The TCP layer's handle table: set-up, allocation, install from an address text, the accept
// task of each server handle, reset, release and the accessors. The accept task alone opens
// and closes its listening socket; release and reset ask it through the record's wake
// descriptor, so no other thread ever touches a descriptor the task may be closing.
#include "comm/ip/tcpip.h"

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "comm/ip/commtrace.h"
#include "exec/ets.h"
#include "exec/report.h"
#include "exec/task.h"
#include "exec/taskcheck.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "port/dos.h"
#include "util/parse.h"
#include "util/snprintf.h"
#include "util/strings.h"

SOCKET_CTRL sock[NUM_SOCKETS];
BOOL TCPIP_installed = FALSE;
WORD comtcpip_used_socket = 0;
CRITICAL_SECTION cs_socket_search = 0;
CRITICAL_SECTION cs_event_flag = 0;
std::atomic<long> TCPIPevent[16];
comtcpip_net_hooks_t comtcpip_net_hooks = {nullptr, nullptr};
BOOL (*tcpip_uip_event_hook)(WORD event, int line, int count, const DWORD *values) = nullptr;
void (*tcpip_uip_data_event_hook)(WORD port, WORD type, int line, const char *text1,
                                  const char *text2, WORD count, const DWORD *values) = nullptr;

namespace {

using comm_trace::trace;
using comm_trace::trace_connect;

// Sleeps up to ms on the record's wake descriptor; a wake (drained) ends it early.
void server_pause(SOCKET_CTRL *rec, int ms) {
    struct pollfd p = {rec->wake_fd, POLLIN, 0};
    if (poll(&p, 1, ms) > 0 && (p.revents & POLLIN)) {
        eventfd_t value;
        eventfd_read(rec->wake_fd, &value);
    }
}

void server_wake(SOCKET_CTRL *rec) {
    if (rec->wake_fd >= 0)
        eventfd_write(rec->wake_fd, 1);
}

void record_release(SOCKET_CTRL *rec) {
    EnterCriticalSection(&cs_socket_search);
    TCPIPSocketCount(TRUE, FALSE, __LINE__);
    rec->inuse = FALSE;
    rec->cfile = nullptr;
    rec->line = 0;
    tcpip_report_ticks_clear(rec);
    LeaveCriticalSection(&cs_socket_search);
}

void listener_close(SOCKET_CTRL *rec, SOCKET *listen_fd) {
    if (*listen_fd >= 0) {
        rec->hSock = NO_SOCKET;
        _closesocket(*listen_fd, __FILE__, __LINE__);
        *listen_fd = NO_SOCKET;
    }
    rec->state = TCPIP_NOSOCKET;
}

void server_open(SOCKET_CTRL *rec, SOCKET *listen_fd) {
    rec->server_state = SERVER_RUNNING;
    SOCKET s = _socket(AF_INET, SOCK_STREAM, IPPROTO_TCP, __FILE__, __LINE__);
    if (s < 0) {
        int err = errno;
        if (trace_connect())
            dbg_printf("\n%s:%d: TCP/IP server failed, can't create listening socket errno=%d ",
                       rec->hostname, rec->ServerPort, err);
        rec->open_errno = err;
        rec->server_state = SERVER_START_DELAY;
        return;
    }
    int one = 1;
    if (setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 && trace_connect())
        dbg_printf("\n%s:%d: TCP/IP server: SO_REUSEADDR refused, error %d", rec->hostname,
                   rec->ServerPort, errno);
    ioctlsocket(s, FIONBIO, nullptr);
    // Servers listen on every local address whatever host the text names, except a loopback
    // address, which keeps the service to this machine.
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = rec->port;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    if (rec->remote_address != INADDR_NONE && (ntohl(rec->remote_address) >> 24) == 127)
        addr.sin_addr.s_addr = rec->remote_address;
    if (bind(s, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) != 0) {
        int err = errno;
        _closesocket(s, __FILE__, __LINE__);
        dbg_printf("\n%s:%d: TCP/IP server failed, error %d during bind()", rec->hostname,
                   rec->ServerPort, err);
        rec->open_errno = err;
        rec->server_state = SERVER_START_DELAY;
        return;
    }
    // The system's longest queue of connections waiting for accept: a burst from others, even
    // a flood, then does not drop a client's connection request to its one-second retry.
    if (listen(s, SOMAXCONN) != 0) {
        int err = errno;
        _closesocket(s, __FILE__, __LINE__);
        dbg_printf("\n%s:%d: TCP/IP server failed, error %d listening on port", rec->hostname,
                   rec->ServerPort, err);
        rec->open_errno = err;
        rec->server_state = SERVER_START_DELAY;
        return;
    }
    *listen_fd = s;
    rec->hSock = s;
    if (rec->server_state != SERVER_RUNNING && rec->CallBackFunction)
        rec->CallBackFunction(rec->index, SERVER_STARTUP_ERR);
    rec->state = TCPIP_LISTENING;
    rec->open_errno = 0;
}

// Turns one incoming connection into a handle of its own and hands it to the owner.
void server_accept(SOCKET_CTRL *rec, SOCKET *listen_fd) {
    struct pollfd p[2] = {{*listen_fd, POLLIN, 0}, {rec->wake_fd, POLLIN, 0}};
    if (poll(p, 2, 1000) <= 0)
        return;
    if (p[1].revents & POLLIN) {
        eventfd_t value;
        eventfd_read(rec->wake_fd, &value);
    }
    // A reset or a release asked for this wake: the loop acts on it.
    if (rec->shutDown || rec->server_state != SERVER_RUNNING || !(p[0].revents & POLLIN))
        return;
    struct sockaddr_in peer = {};
    socklen_t len = sizeof peer;
    SOCKET s = accept4(*listen_fd, reinterpret_cast<struct sockaddr *>(&peer), &len, SOCK_NONBLOCK);
    if (s < 0) {
        int err = errno;
        if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR || err == EINPROGRESS) {
            // A client that went before it was taken: nothing to wait for. A pause here would
            // leave every other client waiting for as long as such clients keep coming.
        } else if (err == ECONNRESET || err == ECONNABORTED) {
            if (trace_connect())
                dbg_printf("\n%s:%d: TCP/IP peer reset error %d during accept()", rec->hostname,
                           rec->ServerPort, err);
        } else {
            TCPIPevent[2]++;
            TCPIPevent[3] = err;
            if (trace_connect())
                dbg_printf("\n%s:%d: TCP/IP server error %d during accept()", rec->hostname,
                           rec->ServerPort, err);
            listener_close(rec, listen_fd);
            rec->server_state = SERVER_START_DELAY;
        }
        return;
    }
    WORD handle = getLocalHandle("ServerConnect");
    if (handle >= NUM_SOCKETS) {
        if (trace_connect())
            dbg_printf("\n%s:%d: TCP/IP server failed, no local handles available", rec->hostname,
                       rec->ServerPort);
        if (rec->CallBackFunction)
            rec->CallBackFunction(rec->index, SERVER_RUNNING_ERR);
        close(s);
        return;
    }
    SOCKET_CTRL *acc = &sock[handle];
    char text[INET_ADDRSTRLEN];
    if (inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text) == nullptr) {
        dbg_printf("\n%s:%d: TCP/IP server failed, unable to convert remote IP address",
                   rec->hostname, rec->ServerPort);
        if (rec->CallBackFunction)
            rec->CallBackFunction(rec->index, SERVER_RUNNING_ERR);
        close(s);
        record_release(acc);
        return;
    }
    EnterCriticalSection(&acc->active);
    strncopy(acc->hostname, text, sizeof acc->hostname - 1);
    // The getters read the ports of a record the accept fills while its old user may still ask.
    __atomic_store_n(&acc->port, peer.sin_port, __ATOMIC_RELAXED);
    acc->inetaddr = peer.sin_addr;
    acc->hSock = s;
    acc->acceptedConnection = TRUE;
    acc->remote_address = peer.sin_addr.s_addr;
    __atomic_store_n(&acc->ServerPort, rec->ServerPort, __ATOMIC_RELAXED);
    acc->CallBackFunction = rec->CallBackFunction;
    acc->server_state = NOT_SERVER;
    acc->shutDown = FALSE;
    acc->abort = 0;
    acc->timeout = 0;
    acc->ConnectDelay = 0;
    tcpip_report_ticks_clear(acc);
    acc->rxBuf = acc->rxBufCheck = nullptr;
    acc->rxBufsize = acc->rxBuflen = 0;
    acc->txBuf = nullptr;
    acc->txBufsize = acc->txBuflen = 0;
    acc->cfile = __FILE__;
    acc->line = __LINE__;
    EnterCriticalSection(&cs_event_flag);
    acc->event_flag = 0;
    LeaveCriticalSection(&cs_event_flag);
    acc->state = TCPIP_CONNECTED;
    LeaveCriticalSection(&acc->active);
    if (rec->CallBackFunction)
        rec->CallBackFunction(handle, SERVER_CONNECT_REQ);
}

unsigned serverConnectAccept(void *arg) {
    WORD handle = static_cast<WORD>(reinterpret_cast<uintptr_t>(arg));
    if (handle >= NUM_SOCKETS) {
        tcpip_invalid_handle(handle, __FILE__, __LINE__);
        _endthread();
    }
    SOCKET_CTRL *rec = &sock[handle];
    THREAD_HANDLE self = GetCurrentThreadId_raw();
    rec->hsrvtask = self;
    sigset_t all, saved;
    sigfillset(&all);
    int err = pthread_sigmask(SIG_BLOCK, &all, &saved);
    if (err != 0)
        dbg_printf("\n%s %s-%d [perror: %s] ", "pthread_sigmask error", __FILE__, __LINE__,
                   strerror(err));
    TCPIPevent[1]++;
    if (debug_flag[0x03] && trace_connect())
        dbg_printf("\nCommAccept task starting ");

    SOCKET listen_fd = NO_SOCKET;
    bool running = true;
    while (running && !rec->shutDown) {
        exec_task_report();
        switch (rec->server_state) {
        case SERVER_START_DELAY:
            rec->server_state = SERVER_STARTING;
            server_pause(rec, 1000);
            break;
        case SERVER_STARTING:
            // A reset leaves the old listening socket for this task to close.
            listener_close(rec, &listen_fd);
            server_open(rec, &listen_fd);
            break;
        case SERVER_RUNNING_DELAY:
            rec->server_state = SERVER_RUNNING;
            server_pause(rec, 1000);
            break;
        case SERVER_RUNNING:
            if (listen_fd < 0)
                rec->server_state = SERVER_STARTING;
            else
                server_accept(rec, &listen_fd);
            break;
        case SERVER_STOPPING:
            if (trace_connect())
                dbg_printf("\n%s:%d: TCP/IP server shutdown", rec->hostname, rec->ServerPort);
            running = false;
            break;
        default:
            running = false;
            break;
        }
    }
    listener_close(rec, &listen_fd);
    if (trace_connect())
        dbg_printf("\nCommAccept task exiting ");
    exec_task_unregister(self);
    rec->hsrvtask = 0;
    err = pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    if (err != 0)
        dbg_printf("\n%s %s-%d [perror: %s] ", "pthread_sigmask error", __FILE__, __LINE__,
                   strerror(err));
    // The last write to the record: its release may hand it out again at once.
    rec->server_state = SERVER_STOPPED;
    _endthread();
}

// Asks a server record's accept task to end and waits for it. The task never takes the
// record's lock, so the caller may hold it.
void server_stop(SOCKET_CTRL *rec, const char *cfile, int line) {
    rec->shutDown = TRUE;
    server_wake(rec);
    if (rec->server_state != SERVER_STOPPED && trace(0x03, 0x40))
        dbg_printf("\nwaiting for server stop %s-%d ", extract_filename(cfile), line);
    // The woken task ends at once: a reader that removes its 256 listeners in a row waits
    // for each only that long.
    while (rec->server_state != SERVER_STOPPED)
        Sleep(2);
}

bool is_server(const SOCKET_CTRL *rec) {
    return rec->server_state != NOT_SERVER && !rec->acceptedConnection;
}

} // namespace

COMERR tcpip_invalid_handle(WORD handle, const char *cfile, int line) {
    _report_error(ERR_SOFTWARE, "Invalid handle ", cfile, line, FALSE, FALSE);
    dbg_printf("%d ", handle);
    return COMERR_SOFTWARE;
}

void tcpip_uip_event(WORD event, int line, int count, const DWORD *values) {
    if (tcpip_uip_event_hook)
        tcpip_uip_event_hook(event, line, count, values);
}

const char *comtcpip_state_name(int32_t state) {
    static const char *const names[] = {"NOSOCK", "CONNECTING", "CONNECTED", "LISTENING",
                                        "UNCONNECTABLE"};
    return state >= 0 && state <= 4 ? names[state] : "";
}

SOCKET _socket(int af, int type, int protocol, const char *cfile, int line) {
    SOCKET s = socket(af, type, protocol);
    if (trace(0x03, 0x80)) {
        char name[81] = {};
        EtsGetDebugName_ex(GetCurrentThreadId_raw(), name, sizeof name);
        dbg_printf("\nOpenSock: sock=%d %-11s:%d %s ", s, extract_filename(cfile), line, name);
    }
    return s;
}

int _closesocket(SOCKET s, const char *cfile, int line) {
    if (trace(0x03, 0x80)) {
        char name[81] = {};
        EtsGetDebugName_ex(GetCurrentThreadId_raw(), name, sizeof name);
        dbg_printf("\nClosSock: sock=%d %-11s:%d %s ", s, extract_filename(cfile), line, name);
    }
    return closesocket(s);
}

int get_last_error(WORD, int) {
    return errno;
}

void comm_tcpip_init() {
    if (comtcpip_net_hooks.init)
        comtcpip_net_hooks.init();
    for (SOCKET_CTRL &rec : sock)
        rec.task_no = NUM_TASKS;
}

BOOL comm_tcpip_setup() {
    if (TCPIP_installed)
        return TRUE;
    if (trace(0x03, 0x10))
        dbg_printf("\nZEB8800 comtcpip_init starting...\n");
    // Machines without eth0-eth3 (and test namespaces) still need loopback.
    if (!comtcpip_net_hooks.find_devices || !comtcpip_net_hooks.find_devices())
        report_error(ERR_WARNING, "No network device found: TCP/IP installed without one");
    for (WORD i = 0; i < NUM_SOCKETS; i++) {
        SOCKET_CTRL &rec = sock[i];
        rec.index = i;
        rec.event_flag = 0;
        rec.timeout = 0;
        rec.cfile = nullptr;
        rec.line = 0;
        rec.inuse = FALSE;
        rec.shutDown = FALSE;
        rec.hSock = 0;
        rec.ConnectDelay = 0;
        rec.hsrvtask = 0;
        rec.hostname[0] = 0;
        rec.state = TCPIP_NOSOCKET;
        rec.server_state = NOT_SERVER;
        rec.wake_fd = -1;
        rec.task_no = NUM_TASKS;
        InitializeCriticalSection(&rec.active, 0);
        exec_set_cs_debug_name(&rec.active, __FILE__, __LINE__);
    }
    _CS_INITIALIZE(cs_socket_search, 0);
    _CS_INITIALIZE(cs_event_flag, 0);
    comtcpip_used_socket = 0;
    if (getLocalHandle("reserved") != 0)
        report_error(ERR_FATAL, "");
    TCPIP_installed = TRUE;
    dbg_printf("\ncomtcpip_init done");
    return TRUE;
}

BOOL comtcpip_connect_delay_set(const char *value) {
    if (value == nullptr)
        return report_error(ERR_WARNING, "connect_delay: no value");
    if (strcasecmp(value, "on") == 0) {
        TCPIP_connect_delay = TRUE;
        return TRUE;
    }
    if (strcasecmp(value, "off") == 0) {
        TCPIP_connect_delay = FALSE;
        return TRUE;
    }
    int64_t ms;
    if (!parse_number(value, 10, 1, 1799, &ms, nullptr))
        return report_error(ERR_WARNING, "connect_delay: \"on\", \"off\" or 1 to 1799 ms");
    TCPIP_connect_delay = TRUE;
    TCPIP_connect_delay_time = static_cast<WORD>(ms);
    return TRUE;
}

WORD getLocalHandle(const char *label) {
    if (trace(0x03, 0x04))
        dbg_printf("\nTCP/IP: getLocalHandle (%s) ", label);
    EnterCriticalSection(&cs_socket_search);
    for (WORD i = 0; i < NUM_SOCKETS; i++) {
        if (!sock[i].inuse) {
            sock[i].inuse = TRUE;
            sock[i].CallBackFunction = nullptr;
            TCPIPSocketCount(TRUE, TRUE, __LINE__);
            LeaveCriticalSection(&cs_socket_search);
            return i;
        }
    }
    LeaveCriticalSection(&cs_socket_search);
    // Anyone who connects to a listening port can use up the table: refuse, keep running.
    report_error(ERR_WARNING, "TCP/IP: no free handle record");
    return NUM_SOCKETS;
}

void TCPIPSocketCount(BOOL change, BOOL inc, int line) {
    if (!change)
        return;
    if (inc) {
        comtcpip_used_socket++;
        if (trace(0x03, 0x04))
            dbg_printf("\nTCP/IP SockCount line=%d alloc count=%d ", line, comtcpip_used_socket);
    } else if (comtcpip_used_socket == 0) {
        dbg_printf("\nTCP/IP SockCount Line=%d HANDLE COUNT WRONG !", line);
        report_error(ERR_SOFTWARE, "TCPIPSock close before open (1)");
    } else {
        comtcpip_used_socket--;
        if (trace(0x03, 0x04))
            dbg_printf("\nTCP/IP SockCount line=%d freed count=%d ", line, comtcpip_used_socket);
    }
}

COMERR _TCPIPInstall(WORD hardware_port, const char *IPaddress, TCPIP_CALLBACK callback, WORD,
                     WORD connect_mode, WORD *handle, WORD connect_delay, BOOL uipset,
                     const char *cfile, int line) {
    if (!TCPIP_installed) {
        dbg_printf("\nTCP/IP install failed, no TCP/IP support");
        return COMERR_NOTCPIP;
    }
    WORD h = getLocalHandle("TCPIPintstall");
    if (h >= NUM_SOCKETS) {
        dbg_printf("\nTCP/IP install failed, no local handles available");
        return COMERR_NOHANDLE;
    }
    SOCKET_CTRL *rec = &sock[h];
    *handle = h;
    rec->ConnectDelay = connect_delay;
    if (trace(0x03, 0x20))
        dbg_printf("\nTCP/IP install handle=%d ", h);
    if (hardware_port != 0) {
        dbg_printf("\nTCP/IP install failed, hardware port must 0");
        record_release(rec);
        return COMERR_BADCONN;
    }

    // "host:port": the port is the digits at the end, the host what stands before the colon.
    char text[51] = {};
    if (IPaddress)
        memcpy(text, IPaddress, strnlen(IPaddress, 50));
    int n = static_cast<int>(strlen(text));
    while (n > 0 && isblank(static_cast<unsigned char>(text[n - 1])))
        n--;
    int digits_end = n;
    while (n > 0 && isdigit(static_cast<unsigned char>(text[n - 1])))
        n--;
    // A port beyond 16 bits would wrap into another port.
    WORD port = 0;
    char digits[sizeof text] = {};
    memcpy(digits, text + n, static_cast<size_t>(digits_end - n));
    bool port_ok =
        !digits[0] || parse_number_as<WORD>(digits, 10, 0, UINT16_MAX, &port, "TCP/IP port");
    while (n > 0 && isblank(static_cast<unsigned char>(text[n - 1])))
        n--;
    if (!port_ok || n < 1 || text[n - 1] != ':') {
        dbg_printf("\nTCP/IP install failed, bad port number");
        record_release(rec);
        return COMERR_BADPORT;
    }
    n--;
    text[n] = 0;
    while (n > 0 && isblank(static_cast<unsigned char>(text[n - 1])))
        text[--n] = 0;
    const char *host = text;
    while (isblank(static_cast<unsigned char>(*host)))
        host++;
    if (*host == 0) {
        dbg_printf("\nTCP/IP install failed, bad host name/number");
        record_release(rec);
        return COMERR_BADNAME;
    }

    EnterCriticalSection(&rec->active);
    __atomic_store_n(&rec->port, htons(port), __ATOMIC_RELAXED);
    __atomic_store_n(&rec->ServerPort, port, __ATOMIC_RELAXED);
    strncopy(rec->hostname, host, sizeof rec->hostname - 1);
    struct in_addr addr;
    rec->remote_address = inet_pton(AF_INET, rec->hostname, &addr) == 1 ? addr.s_addr : INADDR_NONE;
    rec->state = TCPIP_NOSOCKET;
    rec->hSock = 0;
    tcpip_report_ticks_clear(rec);
    rec->acceptedConnection = FALSE;
    rec->abort = 0;
    rec->timeout = 0;
    rec->error_message_done = TCPERRMSG_NONE;
    rec->rxBuf = rec->rxBufCheck = nullptr;
    rec->rxBufsize = rec->rxBuflen = 0;
    rec->txBuf = nullptr;
    rec->txBufsize = rec->txBuflen = 0;
    rec->server_state = NOT_SERVER;
    rec->hsrvtask = 0;
    rec->cfile = cfile;
    rec->line = line;
    LeaveCriticalSection(&rec->active);
    EnterCriticalSection(&cs_event_flag);
    rec->event_flag = 0;
    LeaveCriticalSection(&cs_event_flag);

    if (connect_mode == SERVER_MODE) {
        TCPIPevent[0]++;
        if (rec->wake_fd < 0)
            rec->wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (rec->wake_fd < 0) {
            report_error(ERR_WARNING, "TCP/IP server: no wake descriptor");
            record_release(rec);
            return COMERR_INSTALLERR;
        }
        eventfd_t stale;
        eventfd_read(rec->wake_fd, &stale);
        rec->shutDown = FALSE;
        rec->open_errno = -1;
        rec->server_state = SERVER_STARTING;
        rec->CallBackFunction = callback;
        // The task notes its own thread handle in hsrvtask and clears it as it ends. It carries
        // the installer's place, so that a thread that cannot start is said once under the name
        // of the server that wanted it; the installer decides whether to try again.
        THREAD_HANDLE t =
            __beginthread(serverConnectAccept, 16384,
                          reinterpret_cast<void *>(static_cast<uintptr_t>(h)), cfile, line);
        if (t == 0) {
            // No thread handle left: the port layer has warned.
            rec->server_state = NOT_SERVER;
            record_release(rec);
            return COMERR_NOTHREAD;
        }
    } else if (uipset) {
        if (trace(0x03, 0x20))
            dbg_printf("(inform UIP) ");
        DWORD values[4] = {0, h, ntohl(rec->remote_address), static_cast<DWORD>(port & 0xFFFF)};
        tcpip_uip_event(UIPDEVT_NEW_SOCKET, line, 4, values);
    }
    if (trace(0x03, 0x20))
        dbg_printf("(install OK) ");
    return COMERR_OK;
}

void _setToNoSocket(SOCKET_CTRL *rec, const char *cfile, int line) {
    SOCKET s = rec->hSock;
    if (trace(0x03, 0x01) && trace_connect())
        dbg_printf("\n%s:%d: setToNoSocket comtcpip-%d sckt=%d ", rec->hostname, ntohs(rec->port),
                   line, s);
    if (s > 0)
        _closesocket(s, cfile, line);
    rec->hSock = NO_SOCKET;
    rec->state = rec->acceptedConnection ? TCPIP_UNCONNECTABLE : TCPIP_NOSOCKET;
    if (trace(0x03, 0x01) && trace_connect())
        dbg_printf(rec->acceptedConnection ? "unconn'ble " : "nosocket ");
    tcpip_report_ticks_clear(rec);
}

void TCPIPReset(WORD handle) {
    if (handle >= NUM_SOCKETS) {
        tcpip_invalid_handle(handle, __FILE__, __LINE__);
        return;
    }
    SOCKET_CTRL *rec = &sock[handle];
    if (!rec->inuse)
        return;
    EnterCriticalSection(&rec->active);
    switch (rec->state) {
    case TCPIP_CONNECTING:
    case TCPIP_CONNECTED:
        _setToNoSocket(rec, __FILE__, __LINE__);
        break;
    case TCPIP_LISTENING:
        if (trace_connect())
            dbg_printf("\n%s:%d: TCPIPReset during listening: restarting CommAccept task !!",
                       rec->hostname, rec->ServerPort);
        rec->server_state = SERVER_STARTING;
        server_wake(rec);
        break;
    case TCPIP_NOSOCKET:
        if (debug_flag[0x03] && trace_connect())
            dbg_printf("\n%s:%d: TCPIPReset %d: NOSOCKET (no reset)", rec->hostname,
                       ntohs(rec->port), handle);
        break;
    case TCPIP_UNCONNECTABLE:
        if (debug_flag[0x03] && trace_connect())
            dbg_printf("\n%s:%d: TCPIPReset %d: UNCONNECTABLE (no reset)", rec->hostname,
                       ntohs(rec->port), handle);
        break;
    default:
        dbg_printf("\n%s:%d: TCPIPReset: Unknown socket state !", rec->hostname, ntohs(rec->port));
        break;
    }
    tcpip_report_ticks_clear(rec);
    LeaveCriticalSection(&rec->active);
}

void TCPIPUninstall_ex(WORD handle, const char *cfile, int line, WORD event) {
    if (handle >= NUM_SOCKETS) {
        tcpip_invalid_handle(handle, cfile, line);
        return;
    }
    SOCKET_CTRL *rec = &sock[handle];
    if (event != UIPDEVT_DEL_SRVPORT) {
        DWORD values[4] = {0, handle, ntohl(rec->remote_address), ntohs(rec->port)};
        tcpip_uip_event(event, line, 4, values);
    }
    if (!rec->inuse) {
        if (trace(0x03, 0x40))
            dbg_printf("\nCOMTCPIP: uninstall of \"out of use\" socket ignored ");
        return;
    }
    if (trace(0x03, 0x40))
        dbg_printf("\nTCP/IP UNinstall handle=%d %s-%d", handle, extract_filename(cfile), line);
    EnterCriticalSection(&rec->active);
    // A server's task ends whatever its socket's state: one that cannot bind has none.
    if (is_server(rec)) {
        server_stop(rec, cfile, line);
        if (trace(0x03, 0x40))
            dbg_printf("\nCOMTCPIP: socket closed (was listening) ");
    } else {
        switch (rec->state) {
        case TCPIP_CONNECTING:
        case TCPIP_CONNECTED:
            _setToNoSocket(rec, cfile, line);
            if (trace(0x03, 0x40))
                dbg_printf("\nCOMTCPIP: socket closed (was conn'd or conn'ing) ");
            break;
        case TCPIP_NOSOCKET:
        case TCPIP_UNCONNECTABLE:
        case TCPIP_LISTENING:
            if (trace(0x03, 0x40))
                dbg_printf("\nCOMTCPIP: socket not closed (was nosock or unconnectable) ");
            break;
        default:
            report_error(ERR_FATAL, "");
        }
    }
    LeaveCriticalSection(&rec->active);
    record_release(rec);
}

void _TCPIPUninstall(WORD handle, const char *cfile, int line) {
    TCPIPUninstall_ex(handle, cfile, line, UIPDEVT_DEL_SOCKET);
}

void _TCPIPUninstall2(WORD handle, const char *cfile, int line) {
    TCPIPUninstall_ex(handle, cfile, line, UIPDEVT_DEL_SRVPORT);
}

void TCPIPAbort(WORD handle) {
    if (handle >= NUM_SOCKETS) {
        tcpip_invalid_handle(handle, __FILE__, __LINE__);
        return;
    }
    SOCKET_CTRL *rec = &sock[handle];
    if (!rec->inuse)
        return;
    EnterCriticalSection(&rec->active);
    if (is_server(rec)) {
        server_stop(rec, __FILE__, __LINE__);
    } else if (rec->state == TCPIP_CONNECTING || rec->state == TCPIP_CONNECTED) {
        struct linger off = {0, 0};
        setsockopt(rec->hSock, SOL_SOCKET, SO_LINGER, &off, sizeof off);
        _setToNoSocket(rec, __FILE__, __LINE__);
    }
    LeaveCriticalSection(&rec->active);
    EnterCriticalSection(&cs_socket_search);
    TCPIPSocketCount(TRUE, FALSE, __LINE__);
    rec->inuse = FALSE;
    tcpip_report_ticks_clear(rec);
    LeaveCriticalSection(&cs_socket_search);
}

SOCKET_CTRL *TCPIPgetHandle(WORD handle) {
    return handle < NUM_SOCKETS ? &sock[handle] : nullptr;
}

const char *TCPIPgetHostname(WORD handle) {
    return handle < NUM_SOCKETS && sock[handle].inuse ? sock[handle].hostname : nullptr;
}

WORD TCPIPgetIPport(WORD handle) {
    return handle < NUM_SOCKETS && sock[handle].inuse
               ? ntohs(__atomic_load_n(&sock[handle].port, __ATOMIC_RELAXED))
               : 0;
}

WORD TCPIPgetHostPort(WORD handle) {
    return handle < NUM_SOCKETS && sock[handle].inuse
               ? __atomic_load_n(&sock[handle].ServerPort, __ATOMIC_RELAXED)
               : WORD{0xFFFF};
}

// The getters are asked from other tasks (the front panel's reports) while the owner releases
// or installs the record: the fields they read are atomic, and the address is read once.
DWORD TCPIPgetIPaddr(WORD handle) {
    if (handle >= NUM_SOCKETS || !sock[handle].inuse)
        return 0xFFFFFFFF;
    return ntohl(sock[handle].remote_address.load());
}

DWORD TCPIPgetSocket(WORD handle) {
    return handle < NUM_SOCKETS && sock[handle].inuse ? static_cast<DWORD>(sock[handle].hSock)
                                                      : 0xFFFFFFFF;
}

WORD TCPIPgetState(WORD handle) {
    if (handle >= NUM_SOCKETS || !sock[handle].inuse)
        return 0;
    WORD bits = sock[handle].state == TCPIP_CONNECTED ? 1 : 0;
    return bits | (sock[handle].acceptedConnection ? 2 : 0);
}

COMERR TCPIPServerOpened(WORD handle, DWORD ms, int *err) {
    *err = 0;
    if (handle >= NUM_SOCKETS || !sock[handle].inuse || !is_server(&sock[handle]))
        return COMERR_NOTINSTALLED;
    // Real time: the wait is for a thread to run, not a protocol timer a test may drive.
    const SOCKET_CTRL &rec = sock[handle];
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    int32_t result;
    while ((result = rec.open_errno.load()) < 0 && std::chrono::steady_clock::now() < end)
        Sleep(1);
    if (result < 0)
        return COMERR_CONNTIMEOUT;
    *err = result;
    return result == 0 ? COMERR_OK : COMERR_SOCKETBIND;
}

DWORD TCPIPgetConnections(WORD handle) {
    return handle < NUM_SOCKETS && sock[handle].inuse ? sock[handle].connections.load() : 0;
}

DWORD TCPIPgetTimeout(WORD handle) {
    return handle < NUM_SOCKETS && sock[handle].inuse ? sock[handle].timeout.load() : 0;
}

void comtcpip_dump() {
    BOOL saved = dbg_printf_timestamp;
    dbg_printf_timestamp = FALSE;
    int used = 0, unused = 0, never = 0;
    for (const SOCKET_CTRL &rec : sock) {
        SOCKET s = rec.hSock;
        if (s == 0) {
            never++;
            continue;
        }
        rec.inuse ? used++ : unused++;
        int32_t state = rec.state;
        if (state > 4)
            dbg_printf("\n%02d: %s:%d srvport=%d hsock=%02d used=%d state=%d ", rec.index,
                       rec.hostname, ntohs(rec.port), rec.ServerPort, s, rec.inuse.load(), state);
        else
            dbg_printf("\n%02d: %s:%d srvport=%d hsock=%02d used=%d state=%d:%s ", rec.index,
                       rec.hostname, ntohs(rec.port), rec.ServerPort, s, rec.inuse.load(), state,
                       comtcpip_state_name(state));
        if (rec.cfile)
            dbg_printf("%s-%d ", extract_filename(rec.cfile), rec.line);
    }
    dbg_printf("\nsockets: used=%d  currently unused=%d  never used=%d ", used, unused, never);
    dbg_printf("\nServerSetupCalls: %ld", TCPIPevent[0].load());
    dbg_printf("\nServerTaskStarts: %ld", TCPIPevent[1].load());
    dbg_printf("\nServerRunError:\t %ld", TCPIPevent[2].load());
    dbg_printf("\nServerRunLastErr: %ld", TCPIPevent[3].load());
    dbg_printf_timestamp = saved;
}

void TCPIPSocketEventRegister(WORD com_event_user, WORD port_idx, WORD device_no, WORD handle,
                              COMEVENT_RXFNC rxfnc) {
    if (handle >= NUM_SOCKETS)
        return;
    comEventWait_socket_register(com_event_user, port_idx, device_no, handle, TRUE, rxfnc);
}
