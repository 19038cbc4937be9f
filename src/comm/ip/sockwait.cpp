// Socket event waits: user slots with their eventfds, socket lists and message queues, the
// single wait over all of a user's sockets and its eventfd, posting and taking messages. The
// wait uses poll, so sockets of any descriptor number take part.
#include "comm/ip/sockwait.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "comm/ip/tcpip.h"
#include "exec/report.h"
#include "exec/taskcheck.h"
#include "exec/tick.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "port/dos.h"
#include "port/win32.h"
#include "queue/queuemsg.h"

namespace {

struct EVENTWAIT_CTRL {
    int eh = -1;
    SOCKET_LIST socket_list[MAX_COM_SOCKET];
    WORD socket_list_put = 0;
    WORD queue_start = 0xFFFF;
    WORD queue_end = 0xFFFF;
    bool registered = false;
};

EVENTWAIT_CTRL comEventWait_ctrl[MAX_EVENTWAIT_USER];
WORD comEventWaitUserfreelist[MAX_EVENTWAIT_USER];
WORD comEventWaitUsertop;
CRITICAL_SECTION comEventWait_lock;
bool comEventWait_lock_made;

// A user holds at most this many entries; the last slot of the list stays unused.
constexpr WORD MAX_ENTRIES = MAX_COM_SOCKET - 1;
constexpr int DEBUG_FLAG_5911 = 0x38;

void count(int index) {
    comEventWait_counter[index]++;
}

void trace_failure(int line) {
    if (debug_flag[DEBUG_FLAG_5911])
        dbg_printf("\n%s line=%d", strerror(errno), line);
}

} // namespace

BYTE comEventWait_counter[128];

void comEventWait_init() {
    if (!comEventWait_lock_made) {
        InitializeCriticalSection(&comEventWait_lock, RLL_COMUDPWAIT);
        comEventWait_lock_made = true;
    }
    for (WORD u = 0; u < MAX_EVENTWAIT_USER; u++) {
        EVENTWAIT_CTRL &c = comEventWait_ctrl[u];
        for (SOCKET_LIST &e : c.socket_list)
            e = SOCKET_LIST{0, NULL_COMWAIT_DEVICE, 0xFFFF, FALSE, nullptr};
        c.socket_list_put = 0;
        c.queue_start = c.queue_end = 0xFFFF;
        c.registered = false;
        comEventWaitUserfreelist[u] = static_cast<WORD>(MAX_EVENTWAIT_USER - 1 - u);
    }
    comEventWaitUsertop = MAX_EVENTWAIT_USER;
}

WORD comEventWait_user_register() {
    EnterCriticalSection(&comEventWait_lock);
    if (comEventWaitUsertop == 0) {
        LeaveCriticalSection(&comEventWait_lock);
        report_error(ERR_FATAL, "");
        return MAX_EVENTWAIT_USER;
    }
    WORD user = comEventWaitUserfreelist[--comEventWaitUsertop];
    EVENTWAIT_CTRL &c = comEventWait_ctrl[user];
    if (c.eh < 0)
        c.eh = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    c.registered = true;
    int eh = c.eh;
    LeaveCriticalSection(&comEventWait_lock);
    if (eh < 0)
        report_error(ERR_FATAL, "");
    return user;
}

WORD comEventWait_socket_register(WORD user, WORD port_idx, WORD device_no, int sockidx, BOOL isTcp,
                                  COMEVENT_RXFNC rxfnc) {
    if (user >= MAX_EVENTWAIT_USER) {
        report_error(ERR_WARNING, "socket wait: no such user");
        return MAX_COM_SOCKET;
    }
    EnterCriticalSection(&comEventWait_lock);
    EVENTWAIT_CTRL &c = comEventWait_ctrl[user];
    WORD index = MAX_COM_SOCKET;
    // A device that is set up again registers the same socket again: it keeps its entry.
    for (WORD i = 0; i < c.socket_list_put && index == MAX_COM_SOCKET; i++)
        if (c.socket_list[i].sockidx == sockidx && !c.socket_list[i].tcp == !isTcp)
            index = i;
    if (index == MAX_COM_SOCKET && c.socket_list_put < MAX_ENTRIES)
        index = c.socket_list_put;
    if (index != MAX_COM_SOCKET) {
        c.socket_list[index] = SOCKET_LIST{port_idx, device_no, sockidx, isTcp, rxfnc};
        if (index == c.socket_list_put)
            c.socket_list_put++;
    }
    LeaveCriticalSection(&comEventWait_lock);
    if (index == MAX_COM_SOCKET)
        report_error(ERR_WARNING, "socket wait: socket list full, socket refused");
    return index;
}

void comEventWait_socket_unregister(WORD user, int sockidx, BOOL isTcp) {
    if (user >= MAX_EVENTWAIT_USER)
        return;
    EnterCriticalSection(&comEventWait_lock);
    EVENTWAIT_CTRL &c = comEventWait_ctrl[user];
    for (WORD i = 0; i < c.socket_list_put; i++)
        if (c.socket_list[i].sockidx == sockidx && !c.socket_list[i].tcp == !isTcp) {
            // The last entry fills the gap: the order of the waits does not matter.
            c.socket_list[i] = c.socket_list[--c.socket_list_put];
            break;
        }
    LeaveCriticalSection(&comEventWait_lock);
}

void comEventWait_unregister(WORD user) {
    if (user >= MAX_EVENTWAIT_USER) {
        report_error(ERR_FATAL, "");
        return;
    }
    EnterCriticalSection(&comEventWait_lock);
    EVENTWAIT_CTRL &c = comEventWait_ctrl[user];
    if (c.registered && comEventWaitUsertop < MAX_EVENTWAIT_USER) {
        c.registered = false;
        comEventWaitUserfreelist[comEventWaitUsertop++] = user;
    }
    LeaveCriticalSection(&comEventWait_lock);
}

int comEventWait_eventfd(WORD user) {
    return user < MAX_EVENTWAIT_USER ? comEventWait_ctrl[user].eh : -1;
}

DWORD getElapsed(DWORD EntryTime) {
    return GetTickCount() - EntryTime;
}

COMERR comEventMultipleWait(WORD user, WORD *result_bitmap, BOOL *tcp, DWORD timeout) {
    if (user >= MAX_EVENTWAIT_USER)
        return COMERR_SELECT;
    EVENTWAIT_CTRL &c = comEventWait_ctrl[user];
    count(96);
    exec_task_report();
    exec_task_wait_mark idle(timeout);
    DWORD entry = read_timer_tick();
    // Other tasks register sockets with this user while it waits: the wait works on a copy of
    // the list taken under the lock, so an entry being written is never read half-made.
    std::vector<SOCKET_LIST> list;
    EnterCriticalSection(&comEventWait_lock);
    list.assign(c.socket_list, c.socket_list + c.socket_list_put);
    LeaveCriticalSection(&comEventWait_lock);
    WORD entries = static_cast<WORD>(list.size());
    // Every connect check gets the whole time-out: nothing has been spent yet.
    WORD connect_time = static_cast<WORD>(timeout > 0xFFFF ? 0xFFFF : timeout);

    // One poll entry per watched socket, the eventfd last; watched[i] names the list entry.
    std::vector<struct pollfd> fds;
    std::vector<WORD> watched;
    fds.reserve(entries + 1u);
    for (WORD i = 0; i < entries; i++) {
        const SOCKET_LIST &e = list[i];
        SOCKET s = -1;
        if (e.tcp) {
            COMERR reason = COMERR_OK;
            if (e.sockidx < 0 || e.sockidx >= NUM_SOCKETS ||
                !TCPIPConnected(static_cast<WORD>(e.sockidx), &s, &reason, connect_time)) {
                count(99);
                continue;
            }
            count(97);
        } else {
            s = e.sockidx;
            count(101);
        }
        fds.push_back({s, POLLIN | POLLPRI, 0});
        watched.push_back(i);
    }
    fds.push_back({c.eh, POLLIN | POLLPRI, 0});

    int n;
    for (;;) {
        DWORD spent = read_timer_tick() - entry;
        DWORD left = spent >= timeout ? 0 : timeout - spent;
        n = poll(fds.data(), fds.size(), left > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(left));
        if (n >= 0 || errno != EINTR)
            break;
    }
    if (n < 0) {
        count(103);
        trace_failure(316);
        return COMERR_SELECT;
    }
    if (n == 0) {
        count(104);
        return COMERR_RCVTIMEOUT;
    }
    count(105);
    *result_bitmap = COMEVW_NULL;
    const struct pollfd &ev = fds.back();
    if (ev.revents & (POLLPRI | POLLNVAL)) {
        count(106);
        *result_bitmap |= COMEVW_EVENT_ERR;
        trace_failure(341);
        return COMERR_EXCEPTION;
    }
    for (size_t k = 0; k < watched.size(); k++) {
        count(107);
        const SOCKET_LIST &e = list[watched[k]];
        SOCKET current = e.tcp
                             ? static_cast<SOCKET>(TCPIPSocketHandle(static_cast<WORD>(e.sockidx)))
                             : e.sockidx;
        if (current == 0) {
            report_error(ERR_SOFTWARE, "");
            continue;
        }
        short re = fds[k].revents;
        if (re & (POLLPRI | POLLNVAL)) {
            count(108);
            *result_bitmap |= COMEVW_MSG_ERR;
            trace_failure(367);
            return COMERR_EXCEPTION;
        }
        if (re & (POLLIN | POLLERR | POLLHUP)) {
            count(109);
            *result_bitmap |= COMEVW_MSG;
            if (tcp)
                *tcp = e.tcp;
            if (e.rxfnc)
                e.rxfnc(e.port_idx, e.device_no, timeout);
            return COMERR_OK;
        }
    }
    if (ev.revents & POLLIN) {
        count(110);
        *result_bitmap |= COMEVW_EVENT;
        return COMERR_INTERTASK;
    }
    count(111);
    return COMERR_RCVTIMEOUT;
}

void comEventWaitSetEvent(WORD user, WORD msgType, const void *message, WORD message_length) {
    if (user >= MAX_EVENTWAIT_USER)
        return;
    EnterCriticalSection(&comEventWait_lock);
    EVENTWAIT_CTRL &c = comEventWait_ctrl[user];
    queueMSG_after(msgType, message, message_length, c.queue_end, &c.queue_start, &c.queue_end);
    uint64_t one = 1;
    bool written = c.eh >= 0 && write(c.eh, &one, sizeof one) == sizeof one;
    LeaveCriticalSection(&comEventWait_lock);
    if (!written)
        report_error(ERR_FATAL, "");
}

void comEventMultipleWaitUserEventClear(WORD, int event_handle) {
    uint64_t value;
    if (read(event_handle, &value, sizeof value) < 0) {
        // Already clear: nothing to reset.
    }
}

void comEventWaitClear(int fd) {
    comEventMultipleWaitUserEventClear(0, fd);
    count(102);
}

WORD comEventWaitGetEvent(WORD user, WORD timeout, WORD *result_bitmap, BOOL *tcp, WORD *msgType,
                          void *message_buffer, WORD message_buffer_length) {
    count(112);
    COMERR r = comEventMultipleWait(user, result_bitmap, tcp, timeout);
    switch (r) {
    case COMERR_OK:
        count(114);
        break;
    case COMERR_RCVTIMEOUT:
        count(113);
        break;
    case COMERR_SELECT:
    case COMERR_EXCEPTION:
        count(118);
        report_error(ERR_WARNING, "error waiting for event");
        break;
    case COMERR_INTERTASK: {
        count(115);
        EnterCriticalSection(&comEventWait_lock);
        EVENTWAIT_CTRL &c = comEventWait_ctrl[user];
        if (c.queue_start == 0xFFFF) {
            count(116);
            r = COMERR_RCVTIMEOUT;
        } else {
            WORD length = message_buffer_length < MAX_MESSAGE_LENGTH ? message_buffer_length
                                                                     : MAX_MESSAGE_LENGTH;
            unqueueMSG(msgType, message_buffer, length, c.queue_start, &c.queue_start,
                       &c.queue_end);
        }
        if (c.queue_start == 0xFFFF) {
            count(117);
            comEventMultipleWaitUserEventClear(user, c.eh);
        }
        LeaveCriticalSection(&comEventWait_lock);
        break;
    }
    default:
        count(119);
        report_error(ERR_FATAL, "unexpected return");
        break;
    }
    count(120);
    return static_cast<WORD>(r);
}
