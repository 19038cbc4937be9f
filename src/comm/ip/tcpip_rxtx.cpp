// Moving bytes through a TCP handle: the connect check every call runs first (a client opens,
// connects or reconnects here), receive, read and send with their per-pass locking, the single
// and multiple waits, the activity bits and the front-panel activity reports. Time is counted
// in milliseconds of read_timer_tick; every descriptor wait is a poll.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>

#include "comm/ip/commtrace.h"
#include "comm/ip/tcpip.h"
#include "exec/ets.h"
#include "exec/report.h"
#include "exec/taskcheck.h"
#include "exec/tick.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "port/dos.h"
#include "util/parse.h"
#include "util/snprintf.h"

BOOL NoDNSavailable = TRUE;

namespace {

constexpr int MAX_WAIT_ENTRIES = 1024;

// A receive buffer that is full: one report that carries the sizes, so that a peer that keeps
// sending is summed up by the report layer instead of writing a line per receive.
void report_buffer_exhausted(const SOCKET_CTRL *rec) {
    char text[64];
    MySnprintf(text, sizeof text, "buffer exhausted sz=%u len=%u ", rec->rxBufsize, rec->rxBuflen);
    report_error(ERR_WARNING, text);
}

using comm_trace::trace;
using comm_trace::trace_connect;

// Milliseconds left of timeout since start, never below 0.
DWORD time_left(DWORD start, DWORD timeout) {
    DWORD spent = read_timer_tick() - start;
    return spent >= timeout ? 0 : timeout - spent;
}

int poll_ms(DWORD ms) {
    return ms > static_cast<DWORD>(INT_MAX) ? INT_MAX : static_cast<int>(ms);
}

void event_set(SOCKET_CTRL *rec, DWORD bits) {
    EnterCriticalSection(&cs_event_flag);
    rec->event_flag |= bits;
    LeaveCriticalSection(&cs_event_flag);
}

void retry_pause(DWORD left) {
    if (left > 10)
        Sleep(10);
}

void thread_name(char *name, DWORD size) {
    name[0] = 0;
    EtsGetDebugName_ex(GetCurrentThreadId_raw(), name, size);
}

// The pause after a failed connect: the handle's own, else the global one when on. Every
// failure pauses, also one that fails at once, so that a receive or send retrying inside its
// time-out never spins at real-time priority.
void connect_pause(SOCKET_CTRL *rec) {
    WORD ms = rec->ConnectDelay;
    if (ms == 0 && TCPIP_connect_delay)
        ms = TCPIP_connect_delay_time;
    if (ms == 0)
        return;
    if (trace(0x03, 0x08))
        dbg_printf("\n%s:%d: TCP/IP ConnectDelay %d mS (%d) ", rec->hostname, ntohs(rec->port), ms,
                   rec->ConnectDelay);
    Sleep(ms);
}

bool would_block(int err) {
    return err == EAGAIN || err == EWOULDBLOCK || err == EINTR || err == EINPROGRESS;
}

bool connection_lost(int err) {
    return err == ECONNRESET || err == EPIPE;
}

} // namespace

// The connect check of a wait or a query: under the handle's lock, as a send's or a receive's,
// since another thread may send on the handle meanwhile; the wait itself then runs without it.
// The descriptor to wait on, or NO_SOCKET when the handle is not connected.
static SOCKET connected_socket(SOCKET_CTRL *rec, COMERR *retcode, WORD timeout, const char *cfile,
                               int line) {
    EnterCriticalSection(&rec->active);
    SOCKET s = rec->inuse && _connected(rec, retcode, timeout, cfile, line) ? rec->hSock.load()
                                                                            : NO_SOCKET;
    LeaveCriticalSection(&rec->active);
    return s;
}

// ---- Connect check ----

WAITCONN_RET wait_connected(SOCKET_CTRL *rec, COMERR *retcode, WORD timeout) {
    DWORD start = read_timer_tick();
    for (;;) {
        DWORD left = time_left(start, timeout);
        struct pollfd p = {rec->hSock, POLLOUT, 0};
        int r = poll(&p, 1, poll_ms(left));
        if (r == 0) {
            *retcode = COMERR_CONNTIMEOUT;
            return WAITCONN_TIMEOUT;
        }
        if (r < 0) {
            int err = errno;
            if (err == EINTR || err == EINPROGRESS) {
                retry_pause(left);
            } else {
                if (trace_connect())
                    dbg_printf("\nWARNING: %s:%d: TCP/IP wait_connected, error %d during select() "
                               "line=%d ",
                               rec->hostname, ntohs(rec->port), err, __LINE__);
                _setToNoSocket(rec, __FILE__, __LINE__);
                *retcode = COMERR_NOTCPIP;
                return WAITCONN_OTHER;
            }
        } else if (p.revents & POLLNVAL) {
            event_set(rec, TCPIP_EVT_NOTSOCK);
            rec->error_message_done = TCPERRMSG_WAITCONNOTSOCK;
            if (trace_connect())
                dbg_printf("\n%s:%d: TCP/IP wait_connected, error %d during select() line=%d ",
                           rec->hostname, ntohs(rec->port), ENOTSOCK, __LINE__);
            char name[81];
            thread_name(name, sizeof name);
            dbg_printf("\n%s:%d: Server hardware present but server not listening on port %d ?",
                       rec->hostname, ntohs(rec->port), rec->ServerPort);
            dbg_printf("\n%s:%d: Thread=%s", rec->hostname, ntohs(rec->port), name);
            _setToNoSocket(rec, __FILE__, __LINE__);
            *retcode = COMERR_NOTCPIP;
            return WAITCONN_OTHER;
        } else {
            int err = 0;
            socklen_t len = sizeof err;
            getsockopt(rec->hSock, SOL_SOCKET, SO_ERROR, &err, &len);
            if (err != 0 || (p.revents & (POLLERR | POLLHUP))) {
                if (debug_flag[0x03] && trace_connect())
                    dbg_printf("\nTCP/IP:%s:%d: waitConn, select() returned exception error %d "
                               "FDset ",
                               rec->hostname, ntohs(rec->port), err);
                _setToNoSocket(rec, __FILE__, __LINE__);
                *retcode = COMERR_NOTCPIP;
                return WAITCONN_FAILED;
            }
            if (!(p.revents & POLLOUT) && trace_connect())
                dbg_printf("\nTCP/IP:%s:%d: waitConn, select() reporting unwriteable socket "
                           "(error ignored) ",
                           rec->hostname, ntohs(rec->port));
            rec->state = TCPIP_CONNECTED;
            *retcode = COMERR_OK;
            return WAITCONN_CONNECTED;
        }
        if (rec->abort & 0x02) {
            rec->abort &= static_cast<WORD>(~0x02);
            *retcode = COMERR_CONNABORT;
            return WAITCONN_TIMEOUT;
        }
        if (time_left(start, timeout) == 0) {
            *retcode = COMERR_CONNTIMEOUT;
            return WAITCONN_TIMEOUT;
        }
    }
}

BOOL _connected(SOCKET_CTRL *rec, COMERR *retcode, WORD timeout, const char *cfile, int line) {
    if (timeout > rec->timeout)
        rec->timeout = timeout;
    const bool was_connected = rec->state == TCPIP_CONNECTED;
    switch (rec->state) {
    case TCPIP_NOSOCKET: {
        if (rec->acceptedConnection) {
            if (trace_connect())
                dbg_printf("\nTCP/IP connect failed, cannot restart an accepted connection");
            *retcode = COMERR_CONNNORESTART;
            return FALSE;
        }
        // Host names are never looked up: only a dotted address connects.
        if (rec->remote_address == INADDR_NONE) {
            if (trace_connect())
                dbg_printf("\nTCP/IP DNS failed, no DNS available");
            *retcode = COMERR_NODNS;
            connect_pause(rec);
            return FALSE;
        }
        SOCKET s = _socket(AF_INET, SOCK_STREAM, IPPROTO_TCP, cfile, line);
        if (s < 0) {
            if (debug_flag[0x03])
                dbg_printf("\nTCP/IP(%02d) connect failed, can't create socket for %s:%d ",
                           rec->index, rec->hostname, ntohs(rec->port));
            *retcode = COMERR_SOCKETCREATE;
            connect_pause(rec);
            return FALSE;
        }
        rec->hSock = s;
        if (debug_flag[0x03])
            dbg_printf("\nTCP/IP(%02d) socket %d for %s:%d created ", rec->index, s, rec->hostname,
                       ntohs(rec->port));
        unsigned long one = 1;
        if (ioctlsocket(s, FIONBIO, &one) != 0) {
            if (trace_connect()) {
                dbg_printf("\nTCP/IP connect failed, can't put socket into non-blocking mode");
                dbg_printf("\n\t\t WSAGetLastError returned %u", errno);
            }
            _setToNoSocket(rec, cfile, line);
            *retcode = COMERR_SOCKETPOLL;
            return FALSE;
        }
        struct sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_port = rec->port;
        addr.sin_addr.s_addr = rec->remote_address;
        rec->inetaddr = addr.sin_addr;
        if (trace_connect())
            dbg_printf("\nTCP/IP:calling connect() on %s:%d %s-%d ", rec->hostname,
                       ntohs(rec->port), extract_filename(cfile), line);
        if (connect(s, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) == 0) {
            rec->state = TCPIP_CONNECTED;
            if (trace_connect())
                dbg_printf("(connect OK) ");
        } else if (errno != EINPROGRESS && errno != EAGAIN && errno != EWOULDBLOCK) {
            int err = errno;
            if (trace_connect()) {
                dbg_printf("\n%s %s-%d [perror(%d): %s] ", "\nWARNING: TCP/IP:connect() error",
                           extract_filename(cfile), line, err, strerror(err));
                dbg_printf("\nTCP/IP install failed, error connecting to host %s", rec->hostname);
                dbg_printf("\n\t\tWSAGetLastError returned %u", err);
            }
            _setToNoSocket(rec, cfile, line);
            *retcode = COMERR_CONNFAILED;
            connect_pause(rec);
            return FALSE;
        } else {
            event_set(rec, TCPIP_EVT_CONNECTING);
            WAITCONN_RET w = wait_connected(rec, retcode, timeout);
            if (w == WAITCONN_TIMEOUT) {
                rec->state = TCPIP_CONNECTING;
                connect_pause(rec);
            } else if (w != WAITCONN_CONNECTED) {
                connect_pause(rec);
            }
        }
        break;
    }
    case TCPIP_CONNECTING:
        wait_connected(rec, retcode, timeout);
        break;
    case TCPIP_UNCONNECTABLE:
        Sleep(100);
        return FALSE;
    default:
        break;
    }
    if (rec->state != TCPIP_CONNECTED)
        return FALSE;
    if (!was_connected)
        rec->connections++;
    event_set(rec, TCPIP_EVT_CONNECTED);
    return TRUE;
}

// ---- Receive and read ----

namespace {

// A peer that closed: an accepted handle tells its owner (lock released meanwhile) and ends
// the transfer with COMERR_CONNCLOSED; a client is dropped and reconnects on the next pass.
bool peer_closed(SOCKET_CTRL *rec, WORD handle, COMERR *result) {
    // A client of the unit's servers closing is its own business, as often as it likes: told
    // only when traced. A device the unit connects to closing is told.
    if (!rec->acceptedConnection || debug_flag[DEBUG_TCPIP])
        dbg_printf("\nTCP/IP:%d: rcv: hdl=%ld closed gracefully by other end ", ntohs(rec->port),
                   static_cast<long>(handle));
    _setToNoSocket(rec, __FILE__, __LINE__);
    if (!rec->acceptedConnection)
        return false;
    TCPIP_CALLBACK callback = rec->CallBackFunction;
    LeaveCriticalSection(&rec->active);
    if (callback)
        callback(handle, SERVER_CLIENT_CLOSE);
    EnterCriticalSection(&rec->active);
    *result = COMERR_CONNCLOSED;
    return true;
}

// Receives into the free room. TRUE when the transfer is done (result set).
bool receive_once(SOCKET_CTRL *rec, WORD handle, DWORD *size, COMERR *result, DWORD left) {
    // A peer that never sends the terminator a driver gathers for fills the buffer: tell the
    // caller and keep the connection.
    if (rec->rxBuflen >= rec->rxBufsize || rec->rxBuf == nullptr) {
        report_buffer_exhausted(rec);
        *size = rec->rxBuflen;
        *result = COMERR_BUFFER;
        return true;
    }
    ssize_t n = recv(rec->hSock, rec->rxBuf, rec->rxBufsize - rec->rxBuflen, 0);
    if (n > 0) {
        rec->rxBuf += n;
        rec->rxBuflen += static_cast<DWORD>(n);
        *size = rec->rxBuflen;
        *result = COMERR_OK;
        return true;
    }
    if (n == 0)
        return peer_closed(rec, handle, result);
    int err = errno;
    if (would_block(err)) {
        retry_pause(left);
    } else if (connection_lost(err)) {
        _setToNoSocket(rec, __FILE__, __LINE__);
    } else {
        if (trace_connect())
            dbg_printf("\nTCP/IP rcvBuf error %d during recv()", err);
        _setToNoSocket(rec, __FILE__, __LINE__);
        *result = COMERR_NOTCPIP;
        return true;
    }
    return false;
}

void receive_start(SOCKET_CTRL *rec, BYTE *buffer, DWORD size) {
    if (buffer) {
        rec->rxBuf = rec->rxBufCheck = buffer;
        rec->rxBufsize = size;
        rec->rxBuflen = 0;
    }
    rec->error_message_done = TCPERRMSG_NONE;
}

COMERR receive_end(SOCKET_CTRL *rec, WORD handle, COMERR result, BOOL raw) {
    if (rec->state == TCPIP_UNCONNECTABLE)
        return COMERR_CONNCLOSED;
    if (result != COMERR_OK)
        return result;
    if (!raw && rec->server_state == NOT_SERVER)
        comtcpip_uip_report(handle, UIPDEVT_IPRX, __LINE__);
    event_set(rec, TCPIP_EVT_RX);
    return COMERR_OK;
}

} // namespace

COMERR _TCPIPReceiveBuffer2(WORD handle, BYTE *buffer, DWORD *size, WORD timeout, BOOL raw,
                            const char *cfile, int line) {
    exec_task_report();
    exec_task_wait_mark idle(timeout);
    DWORD start = read_timer_tick();
    if (handle >= NUM_SOCKETS)
        return tcpip_invalid_handle(handle, cfile, line);
    SOCKET_CTRL *rec = &sock[handle];
    receive_start(rec, buffer, *size);
    COMERR result = COMERR_OK;
    bool done = false;
    while (!done) {
        // The wait for bytes is made without the connection's lock, so that sends from other
        // tasks (a take), a reset and the removal's close are not held off for the whole
        // window; the lock is taken for the read, once the wait says there is something.
        DWORD left = time_left(start, timeout);
        SOCKET waited_on = connected_socket(rec, &result, static_cast<WORD>(left), cfile, line);
        struct pollfd p = {waited_on, POLLIN | POLLPRI, 0};
        int r = waited_on == NO_SOCKET ? 0 : poll(&p, 1, poll_ms(time_left(start, timeout)));
        int wait_error = r < 0 ? errno : 0;
        EnterCriticalSection(&rec->active);
        left = time_left(start, timeout);
        bool pause = false;
        if (!rec->inuse) {
            // Uninstalled meanwhile (the removal's close): nothing more comes on this handle.
            if (result == COMERR_OK)
                result = COMERR_NOCONNECT;
            done = true;
        } else if (waited_on == NO_SOCKET || rec->hSock != waited_on) {
            // Not connected, or the connection was reset or closed during the wait: go round,
            // with a pause so that a refused connect does not spin.
            pause = waited_on == NO_SOCKET;
        } else {
            if (r < 0)
                errno = wait_error;
            if (r == 0) {
                result = COMERR_RCVTIMEOUT;
                done = true;
            } else if (r < 0) {
                int err = errno;
                if (err == EINTR || err == EINPROGRESS) {
                    retry_pause(left);
                } else {
                    if (trace_connect()) {
                        char name[81];
                        thread_name(name, sizeof name);
                        dbg_printf("\nTCP/IP rcvBuf error %d during select() line=%d thread=%s ",
                                   err, __LINE__, name);
                    }
                    _setToNoSocket(rec, __FILE__, __LINE__);
                    result = COMERR_NOTCPIP;
                    done = true;
                }
            } else if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
                done = receive_once(rec, handle, size, &result, left);
            } else {
                if (trace_connect())
                    dbg_printf("\nTCP/IP:%s:%d: rcvBuf, select() reporting unreadable socket ",
                               rec->hostname, ntohs(rec->port));
                if (p.revents & (POLLPRI | POLLNVAL)) {
                    if (trace_connect())
                        dbg_printf("\nTCP/IP:%s:%d: rcvBuf, select() returned exception error "
                                   "%d ",
                                   rec->hostname, ntohs(rec->port), p.revents);
                    _setToNoSocket(rec, __FILE__, __LINE__);
                }
            }
        }
        if (!done) {
            if (rec->abort & 0x01) {
                rec->abort &= static_cast<WORD>(~0x01);
                result = COMERR_ABORT;
                done = true;
            } else if (time_left(start, timeout) == 0) {
                done = true;
                if (result == COMERR_OK)
                    result = COMERR_RCVTIMEOUT;
            }
        }
        LeaveCriticalSection(&rec->active);
        if (!done && pause)
            retry_pause(time_left(start, timeout));
    }
    return receive_end(rec, handle, result, raw);
}

COMERR _TCPIPReceiveBuffer(WORD handle, BYTE *buffer, WORD *size, WORD timeout, BOOL raw,
                           const char *cfile, int line) {
    DWORD size32 = *size;
    COMERR result = _TCPIPReceiveBuffer2(handle, buffer, &size32, timeout, raw, cfile, line);
    *size = static_cast<WORD>(size32);
    return result;
}

COMERR _TCPIPReadBuffer(WORD handle, BYTE *buffer, WORD *size, WORD timeout, BOOL raw,
                        const char *cfile, int line) {
    exec_task_report();
    if (handle >= NUM_SOCKETS)
        return tcpip_invalid_handle(handle, cfile, line);
    SOCKET_CTRL *rec = &sock[handle];
    receive_start(rec, buffer, *size);
    COMERR result = COMERR_OK;
    EnterCriticalSection(&rec->active);
    if (_connected(rec, &result, timeout, cfile, line)) {
        result = COMERR_OK;
        DWORD size32 = rec->rxBuflen;
        if (rec->rxBuflen >= rec->rxBufsize || rec->rxBuf == nullptr) {
            report_buffer_exhausted(rec);
            result = COMERR_BUFFER;
        } else {
            ssize_t n = recv(rec->hSock, rec->rxBuf, rec->rxBufsize - rec->rxBuflen, 0);
            if (n > 0) {
                rec->rxBuf += n;
                rec->rxBuflen += static_cast<DWORD>(n);
            } else if (n == 0) {
                peer_closed(rec, handle, &result);
            } else if (would_block(errno)) {
                // Nothing waiting: the read returns what it has.
            } else if (connection_lost(errno)) {
                _setToNoSocket(rec, __FILE__, __LINE__);
            } else {
                if (trace_connect())
                    dbg_printf("\nTCP/IP rcvBuf error %d during recv()", errno);
                _setToNoSocket(rec, __FILE__, __LINE__);
                result = COMERR_NOTCPIP;
            }
            size32 = rec->rxBuflen;
        }
        *size = static_cast<WORD>(size32);
    } else if (trace_connect()) {
        dbg_printf("\nTCP/IP:%s:%d: rcvBuf, select() reporting unreadable socket ", rec->hostname,
                   ntohs(rec->port));
    }
    LeaveCriticalSection(&rec->active);
    return receive_end(rec, handle, result, raw);
}

// ---- Send ----

COMERR _TCPIPSendBuffer(WORD handle, const BYTE *buffer, WORD *size, WORD timeout, BOOL raw,
                        const char *cfile, int line) {
    exec_task_report();
    DWORD start = read_timer_tick();
    if (handle >= NUM_SOCKETS)
        return tcpip_invalid_handle(handle, cfile, line);
    SOCKET_CTRL *rec = &sock[handle];
    if (trace(0x03, 0x04))
        dbg_printf("\n%s:%d: TXbuffer ", rec->hostname, ntohs(rec->port));
    if (buffer) {
        rec->txBuf = buffer;
        rec->txBufsize = rec->txBuflen = *size;
    } else if (rec->txBuflen == 0) {
        _report_error(ERR_SOFTWARE, "TCPIP TX - nothing to do ", cfile, line, FALSE, FALSE);
        char name[81];
        thread_name(name, sizeof name);
        dbg_printf("Thread=%s ", name);
        return COMERR_SOFTWARE;
    }
    rec->error_message_done = TCPERRMSG_NONE;
    COMERR result = COMERR_OK;
    bool done = false;
    while (!done) {
        EnterCriticalSection(&rec->active);
        DWORD left = time_left(start, timeout);
        if (!_connected(rec, &result, static_cast<WORD>(left), cfile, line)) {
            if (trace(0x03, 0x04))
                dbg_printf("\n%s:%d: txb not conn'd retcode=%d ", rec->hostname, ntohs(rec->port),
                           result);
        } else {
            struct pollfd p = {rec->hSock, POLLOUT, 0};
            int r = poll(&p, 1, poll_ms(left));
            if (r == 0) {
                result = COMERR_SNDTIMEOUT;
                done = true;
            } else if (r < 0) {
                int err = errno;
                if (err == EINTR || err == EINPROGRESS) {
                    retry_pause(left);
                } else {
                    if (trace_connect())
                        dbg_printf("\n%s:%d: TCP/IP txBuf error %d during select() sock=%d,%d "
                                   "line=%d ",
                                   rec->hostname, ntohs(rec->port), err, handle,
                                   static_cast<int>(rec->hSock), __LINE__);
                    _setToNoSocket(rec, __FILE__, __LINE__);
                    result = COMERR_NOTCPIP;
                    done = true;
                }
            } else {
                bool exception = (p.revents & (POLLERR | POLLNVAL)) != 0;
                if (exception && trace(0x03, 0x01))
                    dbg_printf("\nTCP/IP:%s:%d: txBuf select() ret'd exception error %d ",
                               rec->hostname, ntohs(rec->port), p.revents);
                if (p.revents & POLLOUT) {
                    ssize_t n = send(rec->hSock, rec->txBuf, rec->txBuflen, MSG_NOSIGNAL);
                    if (n >= 0) {
                        rec->txBuf += n;
                        rec->txBuflen = static_cast<WORD>(rec->txBuflen - n);
                        if (rec->txBuflen == 0) {
                            result = COMERR_OK;
                            done = true;
                        }
                    } else if (would_block(errno)) {
                        retry_pause(left);
                    } else if (connection_lost(errno)) {
                        _setToNoSocket(rec, __FILE__, __LINE__);
                    } else {
                        if (trace_connect())
                            dbg_printf("\n%s:%d: TCP/IP sendBuf error %d during send()",
                                       rec->hostname, ntohs(rec->port), errno);
                        _setToNoSocket(rec, __FILE__, __LINE__);
                        result = COMERR_NOTCPIP;
                        done = true;
                    }
                } else if (trace_connect()) {
                    dbg_printf("\nTCP/IP:%s:%d: txBuf, select() reporting unwritable socket ",
                               rec->hostname, ntohs(rec->port));
                }
                if (exception && !done && rec->state == TCPIP_CONNECTED)
                    _setToNoSocket(rec, __FILE__, __LINE__);
            }
        }
        if (!done && time_left(start, timeout) == 0) {
            done = true;
            if (trace(0x03, 0x04))
                dbg_printf("txbuf timed out ");
            if (result == COMERR_OK)
                result = COMERR_SNDTIMEOUT;
        }
        LeaveCriticalSection(&rec->active);
    }
    *size = static_cast<WORD>(rec->txBufsize - rec->txBuflen);
    if (rec->state == TCPIP_UNCONNECTABLE)
        result = COMERR_CONNCLOSED;
    if (trace(0x03, 0x04))
        dbg_printf("txbret=%d ", result);
    if (result == COMERR_OK) {
        if (!raw && rec->server_state == NOT_SERVER)
            comtcpip_uip_report(handle, UIPDEVT_IPTX, __LINE__);
        event_set(rec, TCPIP_EVT_TX);
    }
    return result;
}

COMERR _TCPIPSendBuffer2(WORD handle, const BYTE *buffer, WORD *size, WORD timeout,
                         const char *cfile, int line) {
    if (debug_flag[0x2F])
        return COMERR_OK;
    return _TCPIPSendBuffer(handle, buffer, size, timeout, FALSE, cfile, line);
}

// ---- Waits ----

COMERR _TCPReceiveWait(WORD handle, DWORD timeout, const char *cfile, int line) {
    exec_task_report();
    exec_task_wait_mark idle(timeout);
    DWORD start = read_timer_tick();
    if (handle >= NUM_SOCKETS)
        return tcpip_invalid_handle(handle, cfile, line);
    SOCKET_CTRL *rec = &sock[handle];
    COMERR result = COMERR_OK;
    WORD tmo = timeout > 0xFFFF ? 0xFFFF : static_cast<WORD>(timeout);
    SOCKET s = connected_socket(rec, &result, tmo, cfile, line);
    if (s == NO_SOCKET)
        return COMERR_NOCONNECT;
    struct pollfd p = {s, POLLIN | POLLPRI, 0};
    int r = poll(&p, 1, poll_ms(time_left(start, timeout)));
    if (r == 0)
        return COMERR_RCVTIMEOUT;
    if (r < 0) {
        if (trace_connect()) {
            char name[81];
            thread_name(name, sizeof name);
            dbg_printf("\nTCP/IP rcvBufwait error %d during select() line=%d thread=%s ", errno,
                       line, name);
        }
        result = COMERR_NOTCPIP;
    } else {
        result = (p.revents & (POLLERR | POLLNVAL)) ? COMERR_NOTCPIP : COMERR_OK;
    }
    if (result == COMERR_NOTCPIP) {
        EnterCriticalSection(&rec->active);
        _setToNoSocket(rec, __FILE__, __LINE__);
        LeaveCriticalSection(&rec->active);
    }
    return result;
}

COMERR __TCPReceiveWaitMultiple(const WORD *sock_handle, WORD num_sock_handle,
                                const int *event_handle, WORD num_event_handle, DWORD timeout,
                                DWORD *event_bitmap, DWORD *socket_bitmap, const char *cfile,
                                int line) {
    exec_task_report();
    exec_task_wait_mark idle(timeout);
    DWORD start = read_timer_tick();
    if (event_bitmap)
        *event_bitmap = 0;
    if (socket_bitmap)
        *socket_bitmap = 0;
    int handles = num_sock_handle < MAX_WAIT_ENTRIES ? num_sock_handle : MAX_WAIT_ENTRIES;
    int events = num_event_handle;
    if (handles + events > MAX_WAIT_ENTRIES)
        events = MAX_WAIT_ENTRIES - handles;

    // Small waits stay on the stack; callers' stacks can be as small as 10000 bytes.
    constexpr int LOCAL_ENTRIES = 32;
    struct pollfd local_fds[LOCAL_ENTRIES];
    WORD local_which[LOCAL_ENTRIES];
    std::unique_ptr<struct pollfd[]> heap_fds;
    std::unique_ptr<WORD[]> heap_which;
    struct pollfd *fds = local_fds;
    WORD *which = local_which;
    if (handles + events > LOCAL_ENTRIES) {
        heap_fds.reset(new struct pollfd[handles + events]);
        heap_which.reset(new WORD[handles + events]);
        fds = heap_fds.get();
        which = heap_which.get();
    }

    COMERR result = COMERR_OK;
    int nsock = 0;
    for (int i = 0; i < handles; i++) {
        WORD h = sock_handle[i];
        if (h >= NUM_SOCKETS)
            return tcpip_invalid_handle(h, cfile, line);
        SOCKET_CTRL *rec = &sock[h];
        DWORD left = time_left(start, timeout);
        SOCKET s = connected_socket(rec, &result, static_cast<WORD>(left > 0xFFFF ? 0xFFFF : left),
                                    cfile, line);
        if (s != NO_SOCKET) {
            fds[nsock] = {s, POLLIN | POLLPRI, 0};
            which[nsock] = static_cast<WORD>(i);
            nsock++;
        }
    }
    int nfds = nsock;
    for (int i = 0; i < events; i++) {
        fds[nfds] = {event_handle[i], POLLIN, 0};
        which[nfds] = static_cast<WORD>(i);
        nfds++;
    }

    int r = poll(fds, static_cast<nfds_t>(nfds), poll_ms(time_left(start, timeout)));
    if (r < 0)
        return COMERR_NOTCPIP;
    if (r == 0)
        return COMERR_RCVTIMEOUT;
    for (int k = 0; k < nsock; k++) {
        if (fds[k].revents & (POLLIN | POLLHUP)) {
            result = COMERR_OK;
            if (socket_bitmap && which[k] < 32)
                *socket_bitmap |= 1u << which[k];
            break;
        }
        if (fds[k].revents & (POLLERR | POLLPRI | POLLNVAL)) {
            result = COMERR_NOTCPIP;
        }
    }
    for (int k = nsock; k < nfds; k++) {
        if (fds[k].revents & POLLIN) {
            uint64_t count;
            if (read(fds[k].fd, &count, sizeof count) < 0 && trace_connect())
                dbg_printf("\nTCP/IP wait: event descriptor %d not read, error %d", fds[k].fd,
                           errno);
            result = COMERR_OK;
            if (event_bitmap && which[k] < 32)
                *event_bitmap |= 1u << which[k];
        }
    }
    return result;
}

COMERR _TCPReceiveWaitMultiple(const WORD *sock_handle, WORD num_sock_handle,
                               const int *event_handle, WORD num_event_handle, DWORD timeout,
                               const char *cfile, int line) {
    return __TCPReceiveWaitMultiple(sock_handle, num_sock_handle, event_handle, num_event_handle,
                                    timeout, nullptr, nullptr, cfile, line);
}

// ---- Small queries ----

void TCPIPReceiveAbort(WORD) {}

BOOL TCPIPConnected(WORD handle, SOCKET *hsock, COMERR *retcode, WORD timeout) {
    if (handle >= NUM_SOCKETS) {
        tcpip_invalid_handle(handle, __FILE__, __LINE__);
        return FALSE;
    }
    SOCKET s = connected_socket(&sock[handle], retcode, timeout, __FILE__, __LINE__);
    if (s == NO_SOCKET)
        return FALSE;
    *hsock = s;
    return TRUE;
}

DWORD TCPIPSocketHandle(WORD handle) {
    if (handle >= NUM_SOCKETS)
        return tcpip_invalid_handle(handle, __FILE__, __LINE__);
    return static_cast<DWORD>(sock[handle].hSock);
}

WORD comtcpip_get_raw_socket(WORD handle) {
    if (handle >= NUM_SOCKETS) {
        report_error(ERR_WARNING, "INVALID SOCKET HANDLE!!");
        return 0xFFFF;
    }
    return static_cast<WORD>(sock[handle].hSock);
}

BOOL comtcpip_socket_connected(WORD socket) {
    return socket < NUM_SOCKETS && sock[socket].state == TCPIP_CONNECTED;
}

BOOL comtcpip_socket_scan(WORD *socket, char **hostname, BOOL first) {
    for (DWORD h = first ? 0 : *socket + 1u; h < NUM_SOCKETS; h++) {
        if (sock[h].inuse && sock[h].remote_address != 0) {
            *hostname = sock[h].hostname;
            *socket = static_cast<WORD>(h);
            return TRUE;
        }
    }
    *socket = NUM_SOCKETS;
    return FALSE;
}

DWORD comtcpip_event_flag(WORD handle) {
    if (!TCPIP_installed)
        report_error(ERR_FATAL, "");
    if (handle >= NUM_SOCKETS) {
        tcpip_invalid_handle(handle, __FILE__, __LINE__);
        return 0;
    }
    EnterCriticalSection(&cs_event_flag);
    DWORD bits = sock[handle].event_flag;
    sock[handle].event_flag = 0;
    LeaveCriticalSection(&cs_event_flag);
    return bits;
}

void comtcpip_uip_report(WORD handle, WORD event, int line) {
    if (handle >= NUM_SOCKETS || (event != UIPDEVT_IPTX && event != UIPDEVT_IPRX))
        return;
    SOCKET_CTRL *rec = &sock[handle];
    DWORD *tick = event == UIPDEVT_IPTX ? &rec->uip_tx_report_gtick : &rec->uip_rx_report_gtick;
    DWORD now = read_timer_tick();
    DWORD last = __atomic_load_n(tick, __ATOMIC_RELAXED);
    if (last != 0 && now - last <= 1000)
        return;
    __atomic_store_n(tick, now ? now : 1, __ATOMIC_RELAXED);
    DWORD values[3] = {0, handle, 0};
    tcpip_uip_event(event, line, 3, values);
}
