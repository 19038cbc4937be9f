// The status-read TCP client: the slot table and its free list, set-up and removal, the slot's
// task (idle, reset and run states; the start-up phase with fast request turns, then slow ones;
// the changeover rule) and the send and debug helpers its users call.
#include "readers/stsread.h"

#include <cstring>

#include "cfg/cfgstore.h"
#include "comm/ip/tcpip.h"
#include "core/comled.h"
#include "exec/mailbox.h"
#include "exec/report.h"
#include "exec/tick.h"
#include "frontpanel/uipevent.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "net/changeover/xover.h"
#include "readers/readtask.h"
#include "router/lists.h"
#include "router/names.h"
#include "tally/exp.h"
#include "util/freelist.h"
#include "util/parse.h"
#include "util/snprintf.h"

STSREAD_CLIENT stsread_client_port_ctrl[MAX_STSREAD_CLIENT_PORT];
BYTE stsread_client_event[128];

namespace {

constexpr WORD XOVER_THIS_UNIT = 56;
constexpr int STSREAD_DEBUG_FLAG = 9 * 16 + 0x0E; // "E - StsrRdClnt Debug" on channel 9

CRITICAL_SECTION cs_stsread_client;
WORD stsread_clientPortfreelist[MAX_STSREAD_CLIENT_PORT];
WORD stsread_clientPorttop;
BOOL locks_made;

BOOL running(STSREAD_CLIENT *c) {
    return __atomic_load_n(&c->run, __ATOMIC_ACQUIRE);
}

// Counted from every slot's task: a lost count is no harm, a torn one is not allowed.
void count_event(int n) {
    BYTE seen = __atomic_load_n(&stsread_client_event[n], __ATOMIC_RELAXED);
    if (seen < 0xFF)
        __atomic_store_n(&stsread_client_event[n], static_cast<BYTE>(seen + 1), __ATOMIC_RELAXED);
}

void port_clear(STSREAD_CLIENT *c, WORD slot) {
    tcplink_clear(&c->link, "stsread_client", c->ring, sizeof c->ring, 0);
    c->link.install_label = "stsread_client:";
    c->link.port = slot;
    memset(c->router_name, 0, sizeof c->router_name);
    c->device_model = 0;
    c->startup_timer = c->startup_timer_gtick = c->startup_timer_interval = 0;
    c->request_timer = c->request_timer_gtick = 0;
    c->request_timer_fast_interval = 40;
    c->request_timer_slow_interval = 250;
    c->comled_timeout = 0;
    c->rx_timeout = 250;
    c->client_port_idx = slot;
    __atomic_store_n(&c->task_no, NULL_TASK, __ATOMIC_RELEASE);
    __atomic_store_n(&c->run, FALSE, __ATOMIC_RELEASE);
    c->remove_requested = FALSE;
    c->connected = FALSE;
    c->client_event_handler = nullptr;
    c->device_port_idx = 0;
}

// Run by the task as it ends (or by removal when there never was a task).
void port_remove(STSREAD_CLIENT *c) {
    if (c->link.comled_handle != TCPLINK_NULL)
        comled_unregister(c->link.comled_handle);
    tcplink_release(&c->link);
    WORD slot = c->client_port_idx;
    EnterCriticalSection(&cs_stsread_client);
    port_clear(c, slot);
    if (stsread_clientPorttop < MAX_STSREAD_CLIENT_PORT)
        stsread_clientPortfreelist[stsread_clientPorttop++] = slot;
    LeaveCriticalSection(&cs_stsread_client);
}

void handler(STSREAD_CLIENT *c, WORD event) {
    count_event(event);
    if (c->client_event_handler)
        c->client_event_handler(c->device_port_idx, event);
}

void start_task(STSREAD_CLIENT *c) {
    TASKHDL task = exec_task_assign();
    if (task == NULL_TASK)
        return;
    __atomic_store_n(&c->task_no, task, __ATOMIC_RELEASE);
    __atomic_store_n(&c->run, TRUE, __ATOMIC_RELEASE);
    DWORD stack = static_cast<DWORD>(expression_handler_stack) * expression_complexity + 10000;
    if (exec_task_create_ex(task, stsread_client_task, stack, 1, 0, 0, c->client_port_idx, 0) !=
        RET_OK) {
        exec_task_unassign(task);
        __atomic_store_n(&c->task_no, NULL_TASK, __ATOMIC_RELEASE);
        __atomic_store_n(&c->run, FALSE, __ATOMIC_RELEASE);
    }
}

void startup_begin(STSREAD_CLIENT *c) {
    c->startup_timer = c->startup_timer_interval;
    exec_elapsed_time(&c->startup_timer_gtick);
    c->request_timer = c->request_timer_fast_interval;
    exec_elapsed_time(&c->request_timer_gtick);
}

// One pass of the run state: a wait for data or the take event of at most the receive time-out
// (or the time left to the next request turn), then the handler's turn and the link check.
void run_pass(STSREAD_CLIENT *c) {
    if (c->startup_timer > 0) {
        c->startup_timer -= exec_elapsed_time(&c->startup_timer_gtick);
        if (c->startup_timer < 0)
            c->startup_timer = 0;
    }
    if (c->request_timer > 0)
        c->request_timer -= exec_elapsed_time(&c->request_timer_gtick);
    if (c->request_timer <= 0) {
        c->request_timer =
            c->startup_timer > 0 ? c->request_timer_fast_interval : c->request_timer_slow_interval;
        exec_elapsed_time(&c->request_timer_gtick);
    }
    DWORD wait = c->rx_timeout;
    if (c->request_timer > 0 && static_cast<DWORD>(c->request_timer) < wait)
        wait = static_cast<DWORD>(c->request_timer);
    WORD socket = c->link.sock_current;
    COMERR waited = COMERR_NOHANDLE;
    if (socket == TCPLINK_NULL) {
        Sleep(wait);
    } else if (!(TCPIPgetState(socket) & 1)) {
        // Not connected: the single wait connects first.
        waited = TCPReceiveWait(socket, wait);
    } else {
        int events[1] = {c->link.take_event};
        waited = TCPReceiveWaitMultiple(&socket, 1, events, c->link.take_event >= 0 ? 1 : 0, wait);
    }
    if (!running(c))
        return;
    if (waited == COMERR_OK) {
        handler(c, STSRC_RECEIVE);
        comled_update(c->link.comled_handle, 2u * c->rx_timeout);
    } else {
        handler(c, STSRC_MAINLOOP);
    }
    socket = c->link.sock_current;
    if (socket == TCPLINK_NULL)
        return;
    if (comtcpip_socket_connected(socket)) {
        if (!c->connected)
            handler(c, STSRC_PORT_CONNECTED);
        c->connected = TRUE;
        comled_update(c->link.comled_handle, c->comled_timeout);
        uip_tcpip_tx_event(socket, c->comled_timeout);
    } else {
        if (c->connected)
            handler(c, STSRC_PORT_DISCONNECTED);
        c->connected = FALSE;
    }
}

STSREAD_CLIENT *client_of(WORD port_idx) {
    return port_idx < MAX_STSREAD_CLIENT_PORT ? &stsread_client_port_ctrl[port_idx] : nullptr;
}

} // namespace

BOOL stsread_client_init() {
    if (!locks_made) {
        InitializeCriticalSection(&cs_stsread_client, 0);
        for (STSREAD_CLIENT &c : stsread_client_port_ctrl)
            tcplink_init(&c.link);
        locks_made = TRUE;
    }
    free_list_reset(stsread_clientPortfreelist, stsread_clientPorttop);
    for (WORD i = 0; i < MAX_STSREAD_CLIENT_PORT; i++)
        port_clear(&stsread_client_port_ctrl[i], i);
    return TRUE;
}

BOOL stsread_client_setup(LPORT, DWORD device_address1, DWORD device_address2, WORD ipport1,
                          WORD ipport2, const char *format, WORD device_model, DEVIDX device_index,
                          BOOL, WORD *port_idx_ptr, WORD device_port_idx,
                          CLIENT_EVENT_HANDLER client_event_handler, WORD rx_timeout,
                          DWORD slow_request_interval, DWORD startup_interval,
                          DWORD fast_request_interval, DWORD comled_timeout) {
    MEMIDX router = static_cast<MEMIDX>(device_index);
    EnterCriticalSection(&cs_stsread_client);
    STSREAD_CLIENT *c = nullptr;
    for (STSREAD_CLIENT &slot : stsread_client_port_ctrl)
        if (slot.link.router_index == router && !slot.remove_requested)
            c = &slot;
    if (!c) {
        if (stsread_clientPorttop == 0) {
            reader_refusal_report_here("stsread_client", "no slot free", router);
            if (port_idx_ptr)
                *port_idx_ptr = STSREAD_NULL;
            LeaveCriticalSection(&cs_stsread_client);
            return TRUE;
        }
        WORD slot = stsread_clientPortfreelist[--stsread_clientPorttop];
        c = &stsread_client_port_ctrl[slot];
        c->link.router_index = router;
        c->client_port_idx = slot;
        c->device_port_idx = device_port_idx;
        c->client_event_handler = client_event_handler;
        c->rx_timeout = rx_timeout;
        c->startup_timer_interval = static_cast<int32_t>(startup_interval);
        c->request_timer_fast_interval = static_cast<int32_t>(fast_request_interval);
        c->request_timer_slow_interval = static_cast<int32_t>(slow_request_interval);
        c->comled_timeout = comled_timeout;
        c->device_model = device_model;
        if (!get_router_name(c->router_name, sizeof c->router_name, router))
            dbg_printf("\nstsread_client router name not found ");
    }
    // Ports: the format's, else the set-up's (which the device set-up worked out from the
    // record, the variables and the row's default): never none.
    c->link.ip_port[0] = ipport1;
    c->link.ip_port[1] = ipport2 ? ipport2 : ipport1;
    BOOL digits = FALSE;
    for (const char *f = format ? format : ""; *f; f++)
        digits |= *f >= '0' && *f <= '9';
    if (digits)
        tcplink_format_ports(&c->link, format);
    if (port_idx_ptr)
        *port_idx_ptr = c->client_port_idx;
    tcplink_hand_over(&c->link, device_address1, device_address2);
    if (c->task_no == NULL_TASK)
        start_task(c);
    LeaveCriticalSection(&cs_stsread_client);
    return TRUE;
}

BOOL stsread_client_remove(LPORT, DEVIDX, BOOL, WORD port_idx) {
    STSREAD_CLIENT *c = client_of(port_idx);
    if (!c)
        return TRUE;
    EnterCriticalSection(&cs_stsread_client);
    if (c->link.router_index == NULL_MEMIDX) {
        LeaveCriticalSection(&cs_stsread_client);
        return TRUE;
    }
    c->remove_requested = TRUE;
    __atomic_store_n(&c->run, FALSE, __ATOMIC_RELEASE);
    BOOL no_task = __atomic_load_n(&c->task_no, __ATOMIC_ACQUIRE) == NULL_TASK;
    LeaveCriticalSection(&cs_stsread_client);
    if (no_task) {
        port_remove(c);
        return TRUE;
    }
    while (__atomic_load_n(&c->task_no, __ATOMIC_ACQUIRE) != NULL_TASK)
        Sleep(20);
    return TRUE;
}

WORD stsread_client_socket(WORD port_idx) {
    STSREAD_CLIENT *c = client_of(port_idx);
    return c ? c->link.sock_current : STSREAD_NULL;
}

BOOL stsread_client_running(WORD port_idx) {
    STSREAD_CLIENT *c = client_of(port_idx);
    return c && running(c);
}

void stsread_client_request_interval_set(WORD port_idx, DWORD interval) {
    STSREAD_CLIENT *c = client_of(port_idx);
    if (c)
        c->request_timer_slow_interval = static_cast<int32_t>(interval);
}

COMERR stsread_message_send(WORD port_idx, const BYTE *buffer, WORD length) {
    STSREAD_CLIENT *c = client_of(port_idx);
    stsread_print_message(port_idx, "TX", buffer, length);
    WORD socket = c ? c->link.sock_current : STSREAD_NULL;
    if (socket == STSREAD_NULL) {
        report_error(ERR_SOFTWARE, "tx with null socket");
        return COMERR_NOHANDLE;
    }
    if (!TCPIP_installed)
        return COMERR_NOTCPIP;
    return tcplink_send(&c->link, socket, buffer, length);
}

void stsread_print_message(WORD port_idx, const char *str, const BYTE *message, WORD length) {
    if (!debug_flag[STSREAD_DEBUG_FLAG])
        return;
    dbg_printf("\nstsRxClient[%d] len=%d %s:", port_idx, length, str);
    for (WORD i = 0; i < length; i++)
        if (message[i] >= 0x20 && message[i] < 0x7F)
            dbg_printf("%c", message[i]);
        else
            dbg_printf("[%02x]", message[i]);
}

DWORD stsread_client_task(USER_PTR arg) {
    if (arg < 0 || arg >= MAX_STSREAD_CLIENT_PORT) {
        report_error(ERR_FATAL, "stsread_client task: slot out of range");
        return 0;
    }
    STSREAD_CLIENT *c = &stsread_client_port_ctrl[arg];
    // The unit active and the configuration loaded, or the removal: whichever comes first.
    for (HANDLE h : cfg_setup_wait_ctrl)
        while (running(c) && WaitForSingleObject(h, 50) != WAIT_OBJECT_0) {
        }
    c->link.task_state = TSKS_IDLE;
    startup_begin(c);
    c->link.take_event = router_take_event(c->link.router_index, FALSE);
    c->connected = FALSE;
    while (running(c)) {
        if (c->link.task_state != TSKS_NORMAL)
            Sleep(250);
        if (!running(c))
            break;
        if (c->link.comled_handle == TCPLINK_NULL)
            c->link.comled_handle =
                comled_register4(c->device_model, 0, c->comled_timeout, c->link.ip_addr1,
                                 c->link.ip_addr2, c->link.router_index);
        if (!tcplink_new_socket_check(&c->link))
            c->link.task_state = TSKS_IDLE;
        if (!xover_local_active(XOVER_THIS_UNIT))
            c->link.task_state = TSKS_INACTIVE;
        switch (c->link.task_state) {
        case TSKS_INACTIVE:
            // A standby unit makes no connection and calls no handler.
            if (!xover_local_active(XOVER_THIS_UNIT)) {
                Sleep(TCPLINK_IDLE_SLEEP_MS);
                break;
            }
            startup_begin(c);
            c->connected = FALSE;
            c->link.task_state = TSKS_IDLE;
            [[fallthrough]];
        case TSKS_IDLE:
            handler(c, STSRC_PORT_RESET);
            tcplink_idle_step(&c->link);
            break;
        case TSKS_RESET:
            if (tcplink_reset_step(&c->link))
                c->link.task_state = TSKS_NORMAL;
            break;
        default:
            run_pass(c);
            break;
        }
        exec_task_return(c->task_no);
    }
    TASKHDL task = c->task_no;
    dbg_printf("\nstsread_client task exiting %s-%d ", c->router_name, c->client_port_idx);
    port_remove(c);
    exec_task_terminate(task);
}
