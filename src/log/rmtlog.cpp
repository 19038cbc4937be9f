// The remote logger: the ring of records that any writer fills, the task that hands them to the
// one client, the formats of its modes, and the listener's hand-over of a new client.
#include "log/rmtlog.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "exec/report.h"
#include "exec/task.h"
#include "exec/tick.h"
#include "log/debugfile.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "port/win32.h"
#include "util/timedate.h"

std::atomic<WORD> rmtlog_enable = 0;
BOOL rmtlog_include_realtime = FALSE;
char rmtlog_listen_port[32] = "0.0.0.0:10022";
std::atomic<WORD> rmtlog_task_no = NULL_TASK;
void (*rmtlog_data_hook)(const void *data, WORD count);

namespace {

constexpr WORD NO_SOCKET_HANDLE = 0xFFFF;
constexpr int MAXRMTLOG = 0x400;
constexpr int RMTLOG_TXBUFSIZE = 1024;
constexpr int FLAG_REMOTE_LOG = 0x3C;

int no_install(const char *, void (*)(WORD, WORD), WORD *) {
    return 1;
}
int no_send(WORD, const BYTE *, WORD *, WORD) {
    return 1;
}
void no_uninstall(WORD) {}
WORD no_port(WORD) {
    return 0;
}
DWORD no_address(WORD) {
    return 0;
}

struct tag_rmt_log {
    DWORD threadID;
    dostime_t dostime;
    DWORD time;
    WORD event;
    WORD line;
    WORD length;
    BYTE size;
    BYTE buffer[RMTLOG_TXBUFSIZE];
};

tag_rmt_log rmt_log[MAXRMTLOG];
// The writers own the put position, the task the get position; each reads the other's.
std::atomic<WORD> rmt_log_put{0};
std::atomic<WORD> rmt_log_get{0};
std::atomic<WORD> rmt_log_length{0};
std::atomic<BOOL> rmtlog_overrun{FALSE};
std::atomic<BOOL> rmtlog_client_online{FALSE};
HANDLE rmtlog_wait = 0;
WORD rmtlog_listen_socket = NO_SOCKET_HANDLE;
WORD rmtlog_client_socket = NO_SOCKET_HANDLE; // handed over by the callback
std::atomic<DWORD> rmtlog_client_address{0};  // of the client handed over last
// The line about newcomers turned away, at most once a minute, with how many.
constexpr DWORD REFUSED_LINE_MS = 60000;
DWORD refused_written, refused_count;
bool refused_said = false;
CRITICAL_SECTION cs_ExtPort;
bool initialised = false;
// Set while a writer is inside rmtlog_data: a report from there logs a line, which must not
// be queued about the queue.
thread_local bool queueing = false;

bool traced() {
    return debug_flag[FLAG_REMOTE_LOG];
}

void listener_open() {
    WORD socket = NO_SOCKET_HANDLE;
    int code = rmtlog_tcp_hooks.install(rmtlog_listen_port, rmtlog_conect_callback, &socket);
    if (code != 0) {
        rmtlog_listen_socket = NO_SOCKET_HANDLE;
        dbg_printf("\nRmtLogger setup error %d ", code);
        return;
    }
    rmtlog_listen_socket = socket;
    dbg_printf("\nRmtLogger listening on port %d ", rmtlog_tcp_hooks.local_port(socket));
}

void send_text(WORD socket, const char *text) {
    rmtlog_send_message(socket, reinterpret_cast<const BYTE *>(text),
                        static_cast<WORD>(strlen(text)), 100);
}

// Formats one record for the client into out (size bytes); returns the byte count.
size_t format_record(const tag_rmt_log &r, char *out, size_t size) {
    size_t bytes = std::min<size_t>(static_cast<size_t>(r.length) * r.size, RMTLOG_TXBUFSIZE);
    size_t n = 0;
    auto put = [&](const char *format, auto... args) {
        if (n + 1 >= size)
            return;
        int k = snprintf(out + n, size - n, format, args...);
        if (k > 0)
            n = std::min(n + static_cast<size_t>(k), size - 1);
    };
    auto prefix = [&] {
        put("\r\n%-10d ", static_cast<int>(r.time));
        if (rmtlog_include_realtime)
            put("%02d:%02d:%02d:%02d ", r.dostime.hour, r.dostime.minute, r.dostime.second,
                r.dostime.hsecond);
    };
    switch (rmtlog_enable) {
    case 5:
        n = std::min(bytes, size - 1);
        memcpy(out, r.buffer, n);
        break;
    case 3:
    case 4:
        if (bytes > 0 && r.buffer[0] == '\n') {
            prefix();
            put("%03d ", static_cast<int>(r.threadID));
        }
        for (size_t i = 0; i < bytes && n + 1 < size; i++)
            if (r.buffer[i] != '\n')
                out[n++] = static_cast<char>(r.buffer[i]);
        break;
    default:
        prefix();
        put("%03d 0x%04x %04d: ", static_cast<int>(r.threadID), r.event, r.line);
        for (size_t i = 0; i < bytes; i++)
            put("%02x ", r.buffer[i]);
        if (rmtlog_enable == 2)
            for (size_t i = 0; i < bytes; i++)
                put("%c", isprint(r.buffer[i]) ? r.buffer[i] : '.');
        break;
    }
    return n;
}

// Whether the task has been asked to end, without ending it yet: a deleter holds the block's
// single count (or the task is aborted).
bool asked_to_end(TASKHDL self) {
    WIN32_TCB &t = tcb[self];
    if (t.abort)
        return true;
    if (__WaitForSingleObject(t.wait, 0, __FILE__, __LINE__) == WAIT_OBJECT_0) {
        ReleaseSemaphore(t.wait, 1, nullptr);
        return false;
    }
    return true;
}

DWORD rmtlog_task(USER_PTR) {
    TASKHDL self = rmtlog_task_no;
    rmtlog_client_online = FALSE;
    listener_open();
    WORD client = NO_SOCKET_HANDLE;
    bool header_sent = false;
    static char text[4096];

    while (rmtlog_enable != 0) {
        DWORD r = WaitForSingleObject(rmtlog_wait, 1000);
        if (r != WAIT_OBJECT_0 && r != WAIT_TIMEOUT)
            report_error(ERR_SOFTWARE, "");
        if (traced() && (debug_output_verbosity & 1))
            dbg_printf(r == WAIT_OBJECT_0 ? "\nrmtlog: event signalled "
                                          : "\nrmtlog: event timed out ");

        EnterCriticalSection(&cs_ExtPort);
        WORD fresh = rmtlog_client_socket;
        rmtlog_client_socket = NO_SOCKET_HANDLE;
        LeaveCriticalSection(&cs_ExtPort);
        if (fresh != NO_SOCKET_HANDLE) {
            if (client != NO_SOCKET_HANDLE)
                rmtlog_tcp_hooks.uninstall(client);
            client = fresh;
            rmtlog_client_online = TRUE;
            header_sent = false;
        }

        if (client != NO_SOCKET_HANDLE) {
            WORD end = rmt_log_put.load(std::memory_order_acquire);
            rmt_log_length = 0;
            if (rmtlog_overrun.exchange(FALSE)) {
                dbg_printf("\nrmtlog: overrun ");
                send_text(client, "\r\nRMTLOG buffer overrun !!\r\n");
            }
            if (!header_sent) {
                dostime_t now;
                get_time(&now);
                char header[64];
                snprintf(header, sizeof header, "\r\nRMTLOG started at %d:%d:%d\r\n", now.hour,
                         now.minute, now.second);
                send_text(client, header);
                header_sent = true;
            }
            WORD get = rmt_log_get.load();
            if (get == end && traced())
                dbg_printf("\nrmtlog: wait for event - remote logger %s ",
                           rmtlog_client_online ? "online " : "offline ");
            while (get != end) {
                tag_rmt_log &rec = rmt_log[get];
                size_t n = format_record(rec, text, sizeof text);
                if (rmtlog_send_message(client, reinterpret_cast<BYTE *>(text),
                                        static_cast<WORD>(n), 100) != 0) {
                    rmtlog_tcp_hooks.uninstall(client);
                    client = NO_SOCKET_HANDLE;
                    rmtlog_client_online = FALSE;
                    rmt_log_put = 0;
                    rmt_log_get = 0;
                    break;
                }
                rec.threadID = 0;
                rec.dostime = {};
                get = static_cast<WORD>((get + 1) % MAXRMTLOG);
                rmt_log_get.store(get, std::memory_order_release);
                rmtlog_client_online = TRUE;
            }
        } else if (traced()) {
            dbg_printf("\nrmtlog: wait for connect on port %d ",
                       rmtlog_tcp_hooks.local_port(rmtlog_listen_socket));
        }

        if (asked_to_end(self)) {
            // Everything is closed and nothing reopened: a listener left behind would belong
            // to no task and keep the port from the next set-up.
            std_printf("\nremote logger shutdown (1) ");
            rmtlog_client_online = FALSE;
            if (client != NO_SOCKET_HANDLE) {
                send_text(client, "\r\nRemote logger Shutdown ");
                rmtlog_tcp_hooks.uninstall(client);
            }
            if (rmtlog_listen_socket != NO_SOCKET_HANDLE) {
                std_printf("\nremote logger shutdown (2) ");
                rmtlog_tcp_hooks.uninstall(rmtlog_listen_socket);
                rmtlog_listen_socket = NO_SOCKET_HANDLE;
            }
            rmtlog_task_no = NULL_TASK;
            exec_task_return(self); // ends the thread; the deleter gives the number back
        }
    }

    rmtlog_client_online = FALSE;
    if (client != NO_SOCKET_HANDLE) {
        std_printf("\nremote logger shutdown (3) ");
        send_text(client, "\r\nRemote logger Shutdown ");
        rmtlog_tcp_hooks.uninstall(client);
    }
    if (rmtlog_listen_socket != NO_SOCKET_HANDLE) {
        std_printf("\nremote logger shutdown (4) ");
        rmtlog_tcp_hooks.uninstall(rmtlog_listen_socket);
        rmtlog_listen_socket = NO_SOCKET_HANDLE;
    }
    std_printf("\nremote logger shutdown (5) ");
    rmtlog_task_no = NULL_TASK;
    exec_task_terminate(self); // gives the number back
}

} // namespace

rmtlog_tcp_hooks_t rmtlog_tcp_hooks = {no_install, no_send,    no_uninstall,
                                       no_port,    no_address, nullptr};

void rmtlog_init() {
    rmtlog_overrun = FALSE;
    rmtlog_listen_socket = NO_SOCKET_HANDLE;
    rmtlog_client_socket = NO_SOCKET_HANDLE;
    rmtlog_client_online = FALSE;
    rmtlog_task_no = NULL_TASK;
    if (!initialised) {
        rmtlog_wait = CreateEvent(nullptr, FALSE, FALSE, "RmtLogWait");
        InitializeCriticalSection(&cs_ExtPort, 0);
        initialised = true;
    }
    memset(rmt_log, 0, sizeof rmt_log);
    rmt_log_put = 0;
    rmt_log_get = 0;
    rmt_log_length = 0;
}

void rmtlog_setup() {
    if (rmtlog_enable == 0 || rmtlog_task_no != NULL_TASK || !initialised)
        return;
    TASKHDL n = exec_task_assign();
    if (n == NULL_TASK)
        return;
    rmtlog_task_no = n;
    exec_task_create(n, rmtlog_task, 12096, 2, 0, 0);
    dbg_printf("\nrmtlog_setup (task created) ");
}

void rmtlog_data(WORD event, WORD line, WORD size, WORD count, const void *data) {
    if (rmtlog_enable != 0 && rmtlog_data_hook != nullptr && size == 1)
        rmtlog_data_hook(data, count);
    if (rmtlog_enable == 0 || !rmtlog_client_online || queueing)
        return;
    queueing = true;
    debug_file_lock(); // one writer at a time
    WORD put = rmt_log_put.load();
    if (put >= MAXRMTLOG) {
        report_error(ERR_SOFTWARE, "");
    } else if ((put + 1) % MAXRMTLOG == rmt_log_get.load(std::memory_order_acquire)) {
        rmtlog_overrun = TRUE;
    } else {
        tag_rmt_log &r = rmt_log[put];
        r.event = event;
        r.line = line;
        if (rmtlog_include_realtime)
            get_time(&r.dostime);
        r.time = read_timer_tick() & 0x7FFFFFFF;
        r.threadID = GetCurrentThreadId_raw();
        size_t total = static_cast<size_t>(size) * count;
        size_t kept = std::min<size_t>(total, RMTLOG_TXBUFSIZE);
        if (data != nullptr)
            memcpy(r.buffer, data, kept);
        if (kept < total)
            report_error(ERR_SOFTWARE, "");
        r.length = count;
        r.size = static_cast<BYTE>(size);
        rmt_log_length += count;
        rmt_log_put.store(static_cast<WORD>((put + 1) % MAXRMTLOG), std::memory_order_release);
        if (rmt_log_length > 100)
            SetEvent(rmtlog_wait);
    }
    debug_file_unlock();
    queueing = false;
}

void rmtlog_printf2(const char *format, ...) {
    if (rmtlog_enable == 0 || !rmtlog_client_online)
        return;
    char buffer[1000];
    size_t n = 0;
    debug_file_lock();
    const char *body = format;
    if (dbg_printf_timestamp && format[0] == '\n') {
        int k;
        if (dbg_printf_realtime) {
            char now[16];
            k = snprintf(buffer, sizeof buffer, "\n%s %03d ", debug_real_timestamp(now, sizeof now),
                         static_cast<int>(GetCurrentThreadId_raw()));
        } else {
            k = snprintf(buffer, sizeof buffer, "\n%d %03d ",
                         static_cast<int>(read_timer_tick() & 0x7FFFFFFF),
                         static_cast<int>(GetCurrentThreadId_raw()));
        }
        n = k > 0 ? std::min(static_cast<size_t>(k), sizeof buffer - 1) : 0;
        body = format + 1;
    }
    va_list ap;
    va_start(ap, format);
    char text[sizeof buffer];
    int k = vsnprintf(text, sizeof text - n, body, ap);
    va_end(ap);
    // The line carries text, never terminal control.
    if (k > 0)
        n += log_text_escape(buffer + n, sizeof buffer - n, text,
                             std::min(static_cast<size_t>(k), sizeof text - 1), TRUE);
    rmtlog_data(0, 0, 1, static_cast<WORD>(n), buffer);
    debug_file_unlock();
}

void rmtlog_conect_callback(WORD socket, WORD event_code) {
    // Traced only: any host can connect as often as it likes.
    if (traced())
        dbg_printf("\nrmtlog: connect callback ");
    if (event_code != 0)
        return;
    // Logged before the hand-over, so that the line does not reach the new client half-way.
    if (traced())
        dbg_printf("(cnnctreq) ");
    // The log names addresses, users and files: only the hosts that may use the console ports
    // watch it.
    DWORD address = rmtlog_tcp_hooks.address(socket);
    if (rmtlog_tcp_hooks.admit ? !rmtlog_tcp_hooks.admit(socket) : (address >> 24) != 127) {
        rmtlog_tcp_hooks.uninstall(socket);
        return;
    }
    // One client at a time, and the stream stays with it: a newcomer from its address (the
    // viewer connecting again) takes over, and one from loopback (the engineer at the unit)
    // takes over from another host; any other is turned away.
    DWORD served = rmtlog_client_address.load();
    bool local_over_remote = (address >> 24) == 127 && (served >> 24) != 127;
    if (rmtlog_client_online && address != served && !local_over_remote) {
        rmtlog_tcp_hooks.uninstall(socket);
        EnterCriticalSection(&cs_ExtPort);
        refused_count++;
        DWORD now = read_timer_tick();
        bool write = !refused_said || now - refused_written >= REFUSED_LINE_MS;
        DWORD count = refused_count;
        if (write) {
            refused_said = true;
            refused_written = now;
            refused_count = 0;
        }
        LeaveCriticalSection(&cs_ExtPort);
        if (write) {
            char text[160];
            snprintf(text, sizeof text,
                     "Remote logger: connection from %lu.%lu.%lu.%lu refused, another client is "
                     "served (%lu turned away since the last line)",
                     static_cast<unsigned long>(address >> 24),
                     static_cast<unsigned long>((address >> 16) & 255),
                     static_cast<unsigned long>((address >> 8) & 255),
                     static_cast<unsigned long>(address & 255), static_cast<unsigned long>(count));
            report_error(ERR_WARNING, text);
        }
        return;
    }
    rmtlog_client_address = address;
    EnterCriticalSection(&cs_ExtPort);
    WORD pending = rmtlog_client_socket;
    rmtlog_client_socket = socket;
    LeaveCriticalSection(&cs_ExtPort);
    // A client the task never took would stay open for nobody.
    if (pending != NO_SOCKET_HANDLE)
        rmtlog_tcp_hooks.uninstall(pending);
    SetEvent(rmtlog_wait);
}

int rmtlog_send_message(WORD socket, const BYTE *message, WORD length, WORD timeout) {
    if (socket == NO_SOCKET_HANDLE)
        return 0;
    WORD done = 0;
    while (done < length) {
        WORD n = static_cast<WORD>(length - done);
        int code = rmtlog_tcp_hooks.send(socket, message + done, &n, timeout);
        if (code != 0)
            return code;
        if (n == 0)
            return 1;
        done = static_cast<WORD>(done + n);
    }
    return 0;
}
