// The GV switcher name server: port records found by port name, their listening sockets, the
// admission of connecting switchers into places kept by address, the NQ name frame and its
// envelope, the sending of a frame to every client without waiting on any, the device queues and
// the port task that evaluates the devices and rotates their names, one a second. Owns the eight
// port records and the removal count.
#include "writers/names/gv_name_server.h"

#include <cstring>

#include "cfg/cfgstore.h"
#include "comm/commvar.h"
#include "comm/devsetup.h"
#include "comm/ip/srvplaces.h"
#include "comm/ip/tcpip.h"
#include "comm/ports.h"
#include "exec/ets.h"
#include "exec/report.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "memory/sdvalloc.h"
#include "net/access.h"
#include "net/changeover/xover.h"
#include "statdev/dispatch.h"
#include "statdev/info.h"
#include "statdev/names.h"
#include "statdev/sdvqueue.h"
#include "statdev/types.h"
#include "tally/exp.h"
#include "tally/sdvtally.h"
#include "tally/task.h"
#include "util/bytetrace.h"
#include "util/freelist.h"
#include "util/snprintf.h"
#include "util/strings.h"
#include "writers/devlist.h"
#include "writers/evalreq.h"
#include "writers/names/namesq.h"
#include "writers/rowhandlers.h"
#include "writers/serwalk.h"

KOQ_GSWR_PORT koq_gswr_ctrl[MAX_KOQ_GSWR_PORT];

namespace {

constexpr int DEBUG_DISPLAY = 0x13;
constexpr int DEBUG_SIMULATE_NETWORK = 0x2F;
constexpr const char DEFAULT_PORT_NAME[] = "KOQ_GSWR~";

CRITICAL_SECTION cs_setup;       // finding or taking a port
CRITICAL_SECTION cs_removed_koq; // the removal count
WORD koq_gswr_portfreelist[MAX_KOQ_GSWR_PORT];
WORD koq_gswr_porttop = 0;
WORD removed_total = 0;
BOOL made = FALSE;

BOOL debug_on() {
    return debug_flag[DEBUG_DISPLAY];
}

struct PortHold {
    explicit PortHold(KOQ_GSWR_PORT *p) : p_(p) { EnterCriticalSection(&p_->cs_port); }
    ~PortHold() { LeaveCriticalSection(&p_->cs_port); }
    KOQ_GSWR_PORT *p_;
};

BOOL users_taken(const KOQ_GSWR_PORT *p) {
    return p->sdv_queue_user[0] != MAX_SDV_QUEUE;
}

void srvport_event(WORD event, WORD port, SDVIDX device, DWORD address, WORD ip_port, WORD socket) {
    if (!tcpip_uip_data_event_hook)
        return;
    const DWORD values[6] = {RM_KOQ_GSWR, device, address, ip_port, 0, socket};
    tcpip_uip_data_event_hook(0, event, __LINE__, koq_gswr_ctrl[port].port_name, nullptr, 6,
                              values);
}

void print_frame(WORD port, const char *what, const BYTE *bytes, int n) {
    if (!debug_on())
        return;
    dbg_printf("\nKOQ_GSWR[%d] %s:", port, what);
    bytes_trace(bytes, n, [](int i, BYTE) { return i < 2 || i > 17; });
}

void uninstall(WORD *socket) {
    if (*socket != NULL_SOCKET && !debug_flag[DEBUG_SIMULATE_NETWORK])
        TCPIPUninstall2(*socket);
    *socket = NULL_SOCKET;
}

void name_table_clear(KOQ_GSWR_PORT *p) {
    p->_tx_name_index = MAX_KOQ_GSWR_NAME;
    p->_tx_name_max = MAX_KOQ_GSWR_NAME;
    p->_tx_name_count = 0;
    memset(p->_tx_name_bitmap, 0, sizeof p->_tx_name_bitmap);
    for (SDVIDX &d : p->_tx_name_device)
        d = NULL_SDVIDX;
}

void port_record_clear(KOQ_GSWR_PORT *p) {
    __atomic_store_n(&p->task_no, NULL_TASK, __ATOMIC_RELEASE);
    p->changed_koq = p->new_koq = p->device_list = p->evaluation_list = {NULL_QINDEX, NULL_QINDEX};
    p->socket_list = p->new_client = {NULL_QINDEX, NULL_QINDEX};
    p->removed_count = 0;
    p->comled_handle = NULL_COMLED_HANDLE;
    p->koq_gswr_holdoff_time = 0;
    p->koq_gswr_startup_time = KOQ_GSWR_INITIAL_STARTUP_TIME;
    p->_tx_put = 0;
    p->evaluation_request = FALSE;
    p->in_use = FALSE;
    p->accepting = FALSE;
    p->port_name[0] = '\0';
    p->server_handle = NULL_SOCKET;
    p->ip_port = 0;
    p->rx_socket = NULL_SOCKET;
    p->clients_no = 0;
    p->koq_gswr_socket_timeout = 0;
    p->gtick = 0;
    p->last_device = NULL_SDVIDX;
    for (WORD &u : p->sdv_queue_user)
        u = MAX_SDV_QUEUE;
    name_table_clear(p);
}

// Closes every client and the listening socket; the device list stays.
void server_close(WORD port) {
    KOQ_GSWR_PORT *p = &koq_gswr_ctrl[port];
    PortHold hold(p);
    EnterCriticalSection(&p->cs_socket);
    p->accepting = FALSE;
    while (p->new_client.start != NULL_QINDEX) {
        WORD h = NULL_SOCKET;
        unqueue(&h, p->new_client.start, &p->new_client.start, &p->new_client.end);
        uninstall(&h);
    }
    LeaveCriticalSection(&p->cs_socket);
    EnterCriticalSection(&p->cs_socket_list);
    while (p->socket_list.start != NULL_QINDEX) {
        WORD h = NULL_SOCKET;
        unqueue(&h, p->socket_list.start, &p->socket_list.start, &p->socket_list.end);
        srvport_event(UIPDEVT_DEL_SRVPORT, port, p->last_device, TCPIPgetIPaddr(h), p->ip_port, h);
        uninstall(&h);
    }
    LeaveCriticalSection(&p->cs_socket_list);
    p->rx_socket = NULL_SOCKET;
    p->clients_no = 0;
    if (p->server_handle != NULL_SOCKET) {
        WORD listener = p->server_handle;
        uninstall(&p->server_handle);
        if (debug_on())
            dbg_printf("\nkoq_gswr: Server[%d] uninstalled. socket=%d", port, listener);
        srvport_event(UIPDEVT_DEL_SRVPORT, port, p->last_device, 0xFFFFFFFF, 0, listener);
    }
    comm_change_unregister2(RM_KOQ_GSWR, port, koq_gswr_change_fnc);
    if (p->comled_handle != NULL_COMLED_HANDLE) {
        comled_unregister(p->comled_handle);
        p->comled_handle = NULL_COMLED_HANDLE;
    }
}

// Server removal on standby: the port's pending work goes with its clients.
void remove_server_port(WORD port) {
    KOQ_GSWR_PORT *p = &koq_gswr_ctrl[port];
    PortHold hold(p);
    if (users_taken(p)) {
        CsHold evaluate(&p->cs_evaluate);
        WORD user = p->sdv_queue_user[SDVQ_USER_EVAL_KOQ];
        queueSDV_lockw(user);
        serwalk_queue_empty(user, &p->evaluation_list);
        queueSDV_unlockw(user);
        CsHold direct(&p->cs_direct_text);
        CsHold changed(&p->cs_changed_koq);
        serwalk_queue_empty(p->sdv_queue_user[SDVQ_USER_CHGD_KOQ], &p->changed_koq);
        CsHold fresh(&p->cs_new_koq);
        serwalk_queue_empty(p->sdv_queue_user[SDVQ_USER_NEW_KOQ], &p->new_koq);
    }
    {
        CsHold hold2(&cs_removed_koq);
        removed_total = static_cast<WORD>(removed_total - p->removed_count);
        p->removed_count = 0;
    }
    server_close(port);
}

BOOL port_setup(WORD port) {
    KOQ_GSWR_PORT *p = &koq_gswr_ctrl[port];
    PortHold hold(p);
    if (!p->in_use) {
        report_error(ERR_WARNING, "KOQ_GSWR port without a port name");
        return FALSE;
    }
    WORD ip_port = p->ip_port == 0 || p->ip_port == 0xFFFF ? KOQ_GSWR_TCPIP_PORT : p->ip_port;
    WORD handle = NULL_SOCKET;
    COMERR result = COMERR_OK;
    if (debug_flag[DEBUG_SIMULATE_NETWORK]) {
        handle = 2;
    } else {
        char address[32];
        MySnprintf(address, sizeof address, "0.0.0.0:%d", ip_port);
        result = _TCPIPInstall(0, address, koq_gswr_PortCallback, 0, SERVER_MODE, &handle, 0, TRUE,
                               __FILE__, __LINE__);
    }
    if (result != COMERR_OK) {
        if (debug_on())
            dbg_printf("Server setup error %d", static_cast<int>(result));
        char text[96];
        MySnprintf(text, sizeof text, "KOQ_GSWR server %s on TCP port %d not installed (0x%x)",
                   p->port_name, ip_port, static_cast<unsigned>(result));
        report_error(ERR_WARNING, text);
        return FALSE;
    }
    if (debug_on())
        dbg_printf("\nkoq_gswr: Server[%d] Installed. socket=%d ipport=%d", port, handle,
                   p->ip_port);
    if (p->comled_handle == NULL_COMLED_HANDLE)
        p->comled_handle = comled_register3(RM_KOQ_GSWR, 0, 30000, 0, 0, p->port_name);
    else
        report_error(ERR_SOFTWARE, "KOQ_GSWR link LED registered twice");
    comm_change_register2(RM_KOQ_GSWR, port, koq_gswr_change_fnc);
    p->server_handle = handle;
    EnterCriticalSection(&p->cs_socket);
    p->accepting = TRUE;
    LeaveCriticalSection(&p->cs_socket);
    srvport_event(UIPDEVT_NEW_SRVPORT, port, 0, 0xFFFFFFFF, 0, handle);
    return TRUE;
}

// The port's last device is gone: everything it holds is given back and the name freed, so a
// later port of that name starts afresh on whichever record it gets.
void port_remove(WORD port) {
    KOQ_GSWR_PORT *p = &koq_gswr_ctrl[port];
    CsHold setup(&cs_setup);
    PortHold hold(p);
    remove_server_port(port);
    if (users_taken(p)) {
        serwalk_queue_empty(p->sdv_queue_user[SDVQ_USER_DEVL], &p->device_list);
        SDVQ_USER_REMOVE(p->sdv_queue_user);
    }
    name_table_clear(p);
    p->in_use = FALSE;
    p->port_name[0] = '\0';
    p->ip_port = 0;
    if (koq_gswr_porttop < MAX_KOQ_GSWR_PORT)
        koq_gswr_portfreelist[koq_gswr_porttop++] = port;
}

// A place for the switcher from address among the port's clients, under the port lock: TRUE
// when it has one (a client it pushed out is closed), FALSE when it was refused, reported and
// closed. A switcher only reads names, so the places are kept by address.
BOOL place_take(WORD port, WORD *handle, DWORD address) {
    KOQ_GSWR_PORT *p = &koq_gswr_ctrl[port];
    SERVER_PLACE_TAKEN taken = server_place_take(&p->socket_list, &p->cs_socket_list, address);
    if (taken.refused) {
        access_refusal_report(ACCESS_ANY_PORT, "GV name server", address,
                              "every client place is held");
        uninstall(handle);
        return FALSE;
    }
    if (taken.pushed != NULL_SOCKET) {
        if (taken.pushed_address != address) {
            char text[120];
            server_place_pushed_text(text, sizeof text, "GV name server", taken.pushed_address);
            access_warning(ACCESS_ANY_PORT, taken.pushed_address, text);
        }
        srvport_event(UIPDEVT_DEL_SRVPORT, port, NULL_SDVIDX, taken.pushed_address, p->ip_port,
                      taken.pushed);
        if (p->rx_socket == taken.pushed)
            p->rx_socket = NULL_SOCKET;
        uninstall(&taken.pushed);
    }
    return TRUE;
}

void admit_clients(WORD port, BOOL *admitted) {
    KOQ_GSWR_PORT *p = &koq_gswr_ctrl[port];
    PortHold hold(p);
    for (;;) {
        WORD h = NULL_SOCKET;
        EnterCriticalSection(&p->cs_socket);
        if (p->new_client.start != NULL_QINDEX)
            unqueue(&h, p->new_client.start, &p->new_client.start, &p->new_client.end);
        LeaveCriticalSection(&p->cs_socket);
        if (h == NULL_SOCKET)
            return;
        DWORD address = TCPIPgetIPaddr(h);
        if ((address == 0 || address == 0xFFFFFFFF) && debug_on())
            dbg_printf("\nError!");
        if (!place_take(port, &h, address))
            continue;
        server_place_admit(h);
        if (debug_on())
            dbg_printf("\nkoq_gswr[%d]:ADDED Client IP= %X, Portname = %s socket = %d ", port,
                       address, p->port_name, h);
        srvport_event(UIPDEVT_NEW_SRVPORT, port, p->last_device, address, p->ip_port, h);
        EnterCriticalSection(&p->cs_socket_list);
        queue_after(h, p->socket_list.end, &p->socket_list.start, &p->socket_list.end);
        LeaveCriticalSection(&p->cs_socket_list);
        if (debug_on())
            dbg_printf("\nkoq_gswr_PortCallback: Added socket %d to the Port:%d", h, port);
        exec_elapsed_time(&p->gtick);
        p->koq_gswr_socket_timeout = 8000;
        p->rx_socket = h;
        *admitted = TRUE;
    }
}

COMERR send1(WORD port, WORD socket) {
    KOQ_GSWR_PORT *p = &koq_gswr_ctrl[port];
    CsHold hold(&p->cs_tx);
    if (p->_tx_put <= 0)
        return COMERR_OK;
    if (debug_flag[DEBUG_SIMULATE_NETWORK]) {
        print_frame(port, "TX!", p->_tx_buffer, p->_tx_put);
        p->_tx_put = 0;
        return COMERR_OK;
    }
    if (socket == NULL_SOCKET) {
        p->_tx_put = 0;
        return COMERR_OK;
    }
    print_frame(port, "TX1", p->_tx_buffer, p->_tx_put);
    // A switcher whose socket does not take the whole frame at once is closed by the caller
    // rather than waited for: the other switchers are sent to meanwhile.
    COMERR result = server_send_whole(socket, p->_tx_buffer, static_cast<WORD>(p->_tx_put));
    if (result != COMERR_OK) {
        if (debug_on())
            dbg_printf("\nKOQ_GSWR(%d,%d): ipa=0x%08lx TxErr=0x%02x ", port, socket,
                       static_cast<unsigned long>(TCPIPgetIPaddr(socket)),
                       static_cast<unsigned>(result));
        return result;
    }
    p->_tx_put = 0;
    return COMERR_OK;
}

COMERR send(WORD port) {
    KOQ_GSWR_PORT *p = &koq_gswr_ctrl[port];
    PortHold hold(p);
    int32_t pending;
    {
        CsHold tx(&p->cs_tx);
        pending = p->_tx_put;
    }
    if (pending <= 0)
        return COMERR_OK;
    p->clients_no = 0;
    EnterCriticalSection(&p->cs_socket_list);
    MEMIDX element = p->socket_list.start;
    LeaveCriticalSection(&p->cs_socket_list);
    if (element == NULL_QINDEX) {
        CsHold tx(&p->cs_tx);
        p->_tx_put = 0;
        return COMERR_OK;
    }
    BOOL delivered = FALSE;
    COMERR last = COMERR_OK;
    while (element != NULL_QINDEX) {
        WORD socket = NULL_SOCKET;
        EnterCriticalSection(&p->cs_socket_list);
        MEMIDX next = queue_forward(&socket, element);
        LeaveCriticalSection(&p->cs_socket_list);
        if (next == element) {
            report_error(ERR_FATAL, "");
            break;
        }
        p->clients_no++;
        {
            CsHold tx(&p->cs_tx);
            p->_tx_put = pending;
        }
        COMERR result = send1(port, socket);
        if (result == COMERR_OK) {
            delivered = TRUE;
        } else {
            last = result;
            DWORD address = TCPIPgetIPaddr(socket);
            if (debug_on())
                dbg_printf("\nkoq_gswr_task[%d]: Removing socket:%d", port, socket);
            srvport_event(UIPDEVT_DEL_SRVPORT, port, NULL_SDVIDX, address, p->ip_port, socket);
            EnterCriticalSection(&p->cs_socket_list);
            unqueue(nullptr, element, &p->socket_list.start, &p->socket_list.end);
            LeaveCriticalSection(&p->cs_socket_list);
            if (p->rx_socket == socket)
                p->rx_socket = NULL_SOCKET;
            uninstall(&socket);
            p->clients_no--;
        }
        element = next;
    }
    if (!delivered)
        return last;
    if (p->comled_handle != NULL_COMLED_HANDLE)
        comled_update(p->comled_handle, KOQ_GSWR_COMLED_TIMEOUT);
    CsHold tx(&p->cs_tx);
    p->_tx_put = 0;
    return COMERR_OK;
}

// One read pass on the latest client: whatever it sends is read and left unanswered.
void receiver(WORD port, DWORD timeout) {
    KOQ_GSWR_PORT *p = &koq_gswr_ctrl[port];
    WORD socket = p->rx_socket;
    if (socket == NULL_SOCKET || debug_flag[DEBUG_SIMULATE_NETWORK]) {
        exec_task_delay(0, timeout);
        return;
    }
    BYTE buffer[KOQ_GSWR_RXBUFFER];
    WORD total = 0;
    if (TCPReceiveWait(socket, timeout) != COMERR_OK) {
        exec_task_delay(0, timeout);
        return;
    }
    while (total < sizeof buffer) {
        WORD n = static_cast<WORD>(sizeof buffer - total);
        if (TCPIPReceiveBuffer(socket, buffer + total, &n, 0) != COMERR_OK || n == 0)
            break;
        total = static_cast<WORD>(total + n);
    }
    koq_gswr_rx_parse(buffer, total);
    if (total == 0)
        exec_task_delay(0, timeout); // a closed client: the next send finds it gone
}

void task_pend(WORD port, DWORD period) {
    KOQ_GSWR_PORT *p = &koq_gswr_ctrl[port];
    receiver(port, period / 2);
    MAILBOX_DATA datum;
    exec_mailbox_pend(&datum, &p->rdy, period / 2 > 0 ? period / 2 : 1);
}

void new_post(SDVIDX statdev_index) {
    WORD port = koq_gswr_get_port(statdev_index);
    if (port == NULL_KOQ_GSWR_PORT)
        return;
    KOQ_GSWR_PORT *p = &koq_gswr_ctrl[port];
    {
        CsHold hold(&p->cs_new_koq);
        if (users_taken(p))
            serwalk_queue_append(p->sdv_queue_user[SDVQ_USER_NEW_KOQ], statdev_index, &p->new_koq);
    }
    serwalk_mailbox_post(&p->rdy);
}

void evaluate(WORD port) {
    KOQ_GSWR_PORT *p = &koq_gswr_ctrl[port];
    {
        CsHold hold(&p->cs_evaluate);
        if (!p->evaluation_request)
            return;
        p->evaluation_request = FALSE;
    }
    PortHold hold(p);
    if (!users_taken(p))
        return;
    WORD user = p->sdv_queue_user[SDVQ_USER_EVAL_KOQ];
    for (;;) {
        SDVIDX dev;
        if (!names_evaluation_take(user, &p->evaluation_list, &dev))
            return;
        if (!sdvalloc_device_in_use(dev) || koq_gswr_get_port(dev) != port)
            continue;
        if (__tally_single(dev, nullptr, __FILE__, __LINE__) & 0xFFFF) {
            koq_gswr_change_post(dev);
            tally_sdr_update_request(dev);
        }
    }
}

BOOL remove_execute(WORD port) {
    KOQ_GSWR_PORT *p = &koq_gswr_ctrl[port];
    PortHold hold(p);
    CsHold removed(&cs_removed_koq);
    if (p->removed_count == 0)
        return FALSE;
    p->removed_count--;
    removed_total--;
    return TRUE;
}

// One rotation step: the head device's name to every client, the device to the tail.
void rotate(WORD port) {
    KOQ_GSWR_PORT *p = &koq_gswr_ctrl[port];
    PortHold hold(p);
    if (!users_taken(p) || p->device_list.start == NULL_QINDEX)
        return;
    SDVIDX dev = devlist_rotate(p->sdv_queue_user[SDVQ_USER_DEVL], p->device_list);
    char text[STATDEV_TEXT_SIZE] = "";
    {
        statdev_lockr sdv(dev);
        if (!sdv)
            return;
        memcpy(text, sdv->text[1], sizeof text);
    }
    text[sizeof text - 1] = '\0';
    p->last_device = dev;
    CsHold list(&p->cs_socket_list);
    {
        CsHold tx(&p->cs_tx);
        int32_t room = KOQ_GSWR_TXBUFFER - p->_tx_put;
        if (room > 0)
            p->_tx_put +=
                gswr_name_frame(text, p->_tx_buffer + p->_tx_put, static_cast<WORD>(room));
    }
    send(port);
}

DWORD koq_gswr_task(USER_PTR arg) {
    if (arg < 0 || arg >= MAX_KOQ_GSWR_PORT) {
        report_error(ERR_FATAL, "");
        return 0;
    }
    WORD port = static_cast<WORD>(arg);
    KOQ_GSWR_PORT *p = &koq_gswr_ctrl[port];
    TASKHDL me = __atomic_load_n(&p->task_no, __ATOMIC_ACQUIRE);
    int32_t client_timer = KOQ_GSWR_CLIENT_FIRST_TIME;
    port_setup(port);
    if (p->comled_handle != NULL_COMLED_HANDLE)
        comled_update(p->comled_handle, 10000);
    BOOL active = TRUE;
    for (HANDLE h : cfg_setup_wait_ctrl)
        while (WaitForSingleObject(h, 50) != WAIT_OBJECT_0)
            if (exec_task_return(me))
                return 0;
    comm_wait(-1);
    for (;;) {
        if (exec_task_return(me))
            return 0;
        exec_mailbox_pend(nullptr, &p->startup, 500);
        if (p->comled_handle != NULL_COMLED_HANDLE)
            comled_update(p->comled_handle, KOQ_GSWR_COMLED_TIMEOUT);
        CsHold hold(&p->cs_startup);
        if (p->koq_gswr_startup_time < 1)
            break;
        p->koq_gswr_startup_time = static_cast<int16_t>(p->koq_gswr_startup_time - 500);
        if (p->koq_gswr_startup_time < 1)
            break;
    }
    std_printf("\nkoq_gswr_ startup done, sending IDs... ");
    int32_t rotation = 0, pass_tick = 0, client_tick = 0;
    exec_elapsed_time(&pass_tick);
    exec_elapsed_time(&client_tick);
    DWORD period = KOQ_GSWR_REFRESH_TIME;
    BOOL admitted = FALSE, announce = FALSE;
    for (;;) {
        if (exec_task_return(me))
            return 0;
        task_pend(port, period);
        BOOL now_active = xover_local_active2(56, TRUE);
        if (now_active != active) {
            active = now_active;
            if (!active) {
                remove_server_port(port);
            } else {
                if (!port_setup(port))
                    report_error(ERR_WARNING, "KOQ_GSWR server not set up again");
                evalreq_raise(*p);
            }
        }
        if (active) {
            {
                CsHold direct(&p->cs_direct_text);
                CsHold changed(&p->cs_changed_koq);
                if (p->koq_gswr_holdoff_time > 0) {
                    p->koq_gswr_holdoff_time =
                        static_cast<int16_t>(p->koq_gswr_holdoff_time - static_cast<int>(period));
                    if (p->koq_gswr_holdoff_time <= 0) {
                        p->koq_gswr_holdoff_time = 0;
                        // The changes are held off no longer: an idle port waits its period
                        // again instead of waking after every pass.
                        if (users_taken(p))
                            serwalk_queue_empty(p->sdv_queue_user[SDVQ_USER_CHGD_KOQ],
                                                &p->changed_koq);
                    }
                }
            }
            evaluate(port);
            rotation += exec_elapsed_time(&pass_tick);
            SDRwait_release();
            SDVIDX fresh = NULL_SDVIDX;
            {
                PortHold hold(p);
                CsHold lock(&p->cs_new_koq);
                if (users_taken(p) &&
                    !serwalk_queue_take(p->sdv_queue_user[SDVQ_USER_NEW_KOQ], &p->new_koq, &fresh))
                    fresh = NULL_SDVIDX;
            }
            if (fresh != NULL_SDVIDX) {
                if (debug_on() && (debug_output_verbosity & 1))
                    dbg_printf("\nfound new KOQ \nsetting new KOQ id");
                if (sdvalloc_device_in_use(fresh) && koq_gswr_get_port(fresh) == port &&
                    (__tally_single(fresh, nullptr, __FILE__, __LINE__) & 0xFFFF)) {
                    koq_gswr_change_post(fresh);
                    tally_sdr_update_request(fresh);
                }
                period = KOQ_GSWR_FAST_TIME;
            } else if (!remove_execute(port)) {
                period = KOQ_GSWR_REFRESH_TIME;
                admit_clients(port, &admitted);
                BOOL held;
                {
                    CsHold changed(&p->cs_changed_koq);
                    held = p->koq_gswr_holdoff_time > 0;
                }
                if (!held && rotation > KOQ_GSWR_ROTATION_TIME) {
                    rotate(port);
                    rotation = 0;
                }
                if (client_timer > 0) {
                    client_timer -= exec_elapsed_time(&client_tick);
                    if (client_timer <= 0) {
                        client_timer = KOQ_GSWR_CLIENT_TIME;
                        if (admitted) {
                            admitted = FALSE;
                            announce = TRUE;
                            if (debug_on())
                                dbg_printf("\nKOQ_GSWR[%d]: clients_no=%d ", port, p->clients_no);
                        }
                    }
                }
                if (announce) {
                    announce = FALSE;
                    PortHold hold(p);
                    if (users_taken(p)) {
                        devlist_walk(p->sdv_queue_user[SDVQ_USER_DEVL], p->device_list,
                                     [](SDVIDX dev) {
                                         koq_gswr_change_post(dev);
                                         return TRUE;
                                     });
                    }
                }
                BOOL pending;
                {
                    CsHold changed(&p->cs_changed_koq);
                    pending = p->changed_koq.start != NULL_QINDEX;
                }
                if (pending)
                    serwalk_mailbox_post(&p->rdy);
            }
        }
        // Set-up finds a port under cs_setup: it sees either a device that keeps the task or a
        // port already given back.
        CsHold setup(&cs_setup);
        PortHold hold(p);
        if (p->device_list.start == NULL_QINDEX && p->removed_count == 0) {
            port_remove(port);
            __atomic_store_n(&p->task_no, NULL_TASK, __ATOMIC_RELEASE);
            break;
        }
    }
    exec_task_terminate(me);
}

} // namespace

WORD gswr_frame(const char *command, const BYTE *args, WORD length, BOOL last, BYTE *out,
                WORD size) {
    if (size < 9 || length > size - 9)
        return 0;
    out[0] = 0x01;
    out[1] = 'N';
    out[2] = last ? '0' : '1';
    out[3] = static_cast<BYTE>(command[0]);
    out[4] = static_cast<BYTE>(command[1]);
    out[5] = '\t';
    memcpy(out + 6, args, length);
    BYTE sum = 0;
    for (WORD i = 1; i < 6 + length; i++)
        sum = static_cast<BYTE>(sum + out[i]);
    BYTE check = static_cast<BYTE>(0x100 - sum);
    static constexpr char hex[] = "0123456789ABCDEF";
    out[6 + length] = static_cast<BYTE>(hex[check >> 4]);
    out[7 + length] = static_cast<BYTE>(hex[check & 15]);
    out[8 + length] = 0x02;
    return static_cast<WORD>(length + 9);
}

WORD gswr_name_frame(const char *text, BYTE *out, WORD room) {
    BYTE args[KOQ_GSWR_FRAME_MAX];
    WORD n = 0;
    auto put = [&](const char *s) {
        while (*s)
            args[n++] = static_cast<BYTE>(*s++);
    };
    put("S\t1\t");
    for (WORD i = 0; text[i] && i < STATDEV_TEXT_SIZE - 1; i++) {
        BYTE b = static_cast<BYTE>(text[i]);
        // A TAB would add an argument and SOH or 0x02 would break the switcher's framing.
        args[n++] = b < 0x20 || b == 0x7F ? ' ' : b;
    }
    put("\tN\t00000001\t");
    return gswr_frame("NQ", args, n, TRUE, out, room);
}

WORD koq_gswr_rx_parse(const BYTE *bytes, WORD length) {
    // Nothing a switcher sends is acted on: the parser only follows the frame start.
    WORD taken = 0;
    if (taken < length && bytes[taken] == 0x01)
        taken++;
    else
        return 0;
    if (taken < length && bytes[taken] == 'N')
        taken++;
    else
        return taken;
    if (taken < length)
        taken++;
    return taken;
}

WORD koq_gswr_get_port(SDVIDX statdev_index) {
    WORD valid = 0, port = NULL_KOQ_GSWR_PORT;
    statdev_info_get(statdev_index, KOQGSWRINFO_VALID, &valid);
    if (valid != KOQ_GSWR_SIGNATURE)
        return NULL_KOQ_GSWR_PORT;
    statdev_info_get(statdev_index, KOQGSWRINFO_PORT, &port);
    return port < MAX_KOQ_GSWR_PORT ? port : NULL_KOQ_GSWR_PORT;
}

BOOL koq_gswr_init() {
    if (!made) {
        InitializeCriticalSection(&cs_setup, 0);
        InitializeCriticalSection(&cs_removed_koq, 0);
        for (KOQ_GSWR_PORT &p : koq_gswr_ctrl) {
            for (CRITICAL_SECTION *cs :
                 {&p.cs_port, &p.cs_new_koq, &p.cs_changed_koq, &p.cs_startup, &p.cs_direct_text,
                  &p.cs_tx, &p.cs_evaluate, &p.cs_socket_list, &p.cs_socket}) {
                InitializeCriticalSection(cs, 0);
                exec_set_cs_debug_name(cs, __FILE__, __LINE__);
            }
            exec_mailbox_setup(&p.rdy);
            exec_mailbox_setup(&p.startup);
        }
        made = TRUE;
    }
    free_list_reset(koq_gswr_portfreelist, koq_gswr_porttop);
    for (WORD i = 0; i < MAX_KOQ_GSWR_PORT; i++)
        port_record_clear(&koq_gswr_ctrl[i]);
    removed_total = 0;
    return TRUE;
}

BOOL koq_gswr_setup(LPORT, DWORD device_address1, DWORD, WORD, WORD, const char *,
                    WORD device_model, DEVIDX device_index, BOOL) {
    SDVIDX sdv = device_index;
    if (device_address1 == 0xFFFFFFFF) {
        report_error(ERR_WARNING, "Invalid IP address - setup ignored");
        return FALSE;
    }
    char socket_name[KOQ_GSWR_PORT_NAME_SIZE + 1] = "";
    char port_name[KOQ_GSWR_PORT_NAME_SIZE] = "";
    if (!statdev_name_extract(sdv, socket_name, sizeof socket_name, port_name, sizeof port_name,
                              DEFAULT_PORT_NAME))
        return FALSE;
    WORD ip_port = comm_get_device_ipport(device_model, sdv);
    if (ip_port == 0 || ip_port == 0xFFFF)
        ip_port = KOQ_GSWR_TCPIP_PORT;
    char text[120];
    WORD id = statdev_get_id(sdv);
    CsHold setup(&cs_setup);
    WORD port = NULL_KOQ_GSWR_PORT;
    for (WORD i = 0; i < MAX_KOQ_GSWR_PORT; i++)
        if (koq_gswr_ctrl[i].in_use && strcmp(koq_gswr_ctrl[i].port_name, port_name) == 0)
            port = i;
    if (port == NULL_KOQ_GSWR_PORT) {
        // Every port of the row listens on the same TCP port: a second one would never get a
        // client, so it is refused instead of retrying to listen for ever.
        for (WORD i = 0; i < MAX_KOQ_GSWR_PORT; i++) {
            if (koq_gswr_ctrl[i].in_use && koq_gswr_ctrl[i].ip_port == ip_port) {
                MySnprintf(text, sizeof text,
                           "KOQ_GSWR port %s refused: TCP port %d is served by port %s", port_name,
                           ip_port, koq_gswr_ctrl[i].port_name);
                report_error(ERR_WARNING, text);
                return FALSE;
            }
        }
        if (koq_gswr_porttop == 0) {
            report_error(ERR_WARNING, "Too many KOQ_GSWR ports Installed ");
            return FALSE;
        }
        if (id >= MAX_KOQ_GSWR_NAME) {
            report_error(ERR_WARNING, "Name index out of range");
            return FALSE;
        }
        port = koq_gswr_portfreelist[--koq_gswr_porttop];
        KOQ_GSWR_PORT *p = &koq_gswr_ctrl[port];
        PortHold hold(p);
        p->in_use = TRUE;
        strncopy2(p->port_name, port_name, sizeof p->port_name);
        p->ip_port = ip_port;
        p->clients_no = 0;
        SDVQ_USER_SETUP(p->sdv_queue_user);
        srvport_event(UIPDEVT_NEW_SRVPORT, port, sdv, 0xFFFFFFFF, 0, 512);
    }
    KOQ_GSWR_PORT *p = &koq_gswr_ctrl[port];
    PortHold hold(p);
    if (id >= MAX_KOQ_GSWR_NAME) {
        report_error(ERR_WARNING, "Name index out of range");
        return FALSE;
    }
    if (p->_tx_name_device[id] == NULL_SDVIDX) {
        p->_tx_name_device[id] = sdv;
        p->_tx_name_bitmap[id / 8] =
            static_cast<WORD>(p->_tx_name_bitmap[id / 8] | (1u << (id % 8)));
        p->_tx_name_count++;
        if (p->_tx_name_max == MAX_KOQ_GSWR_NAME || id > p->_tx_name_max)
            p->_tx_name_max = id;
    }
    WORD user = p->sdv_queue_user[SDVQ_USER_DEVL];
    if (koq_gswr_get_port(sdv) != NULL_KOQ_GSWR_PORT)
        serwalk_queue_purge(user, &p->device_list, sdv);
    serwalk_queue_append(user, sdv, &p->device_list);
    statdev_info_set(sdv, KOQGSWRINFO_VALID, KOQ_GSWR_SIGNATURE);
    statdev_info_set(sdv, KOQGSWRINFO_PORT, port);
    statdev_info_set(sdv, KOQGSWRINFO_DQLOC, p->device_list.end);
    statdev_info_set(sdv, KOQGSWRINFO_IPPORT, ip_port);
    {
        CsHold startup(&p->cs_startup);
        p->koq_gswr_startup_time = KOQ_GSWR_INITIAL_STARTUP_TIME;
    }
    if (__atomic_load_n(&p->task_no, __ATOMIC_ACQUIRE) == NULL_TASK) {
        serwalk_mailbox_drain(&p->rdy);
        serwalk_mailbox_drain(&p->startup);
        TASKHDL task = exec_task_assign();
        if (task != NULL_TASK) {
            __atomic_store_n(&p->task_no, task, __ATOMIC_RELEASE);
            DWORD stack = static_cast<DWORD>(expression_handler_stack) * expression_complexity;
            if (exec_task_create_ex(task, koq_gswr_task, stack, 1, 0, 0, port, port) != RET_OK) {
                exec_task_unassign(task);
                __atomic_store_n(&p->task_no, NULL_TASK, __ATOMIC_RELEASE);
            }
        }
    }
    new_post(sdv);
    return TRUE;
}

BOOL koq_gswr_remove(LPORT, DEVIDX device_index, BOOL) {
    SDVIDX sdv = device_index;
    WORD port = koq_gswr_get_port(sdv);
    if (port == NULL_KOQ_GSWR_PORT)
        return FALSE;
    KOQ_GSWR_PORT *p = &koq_gswr_ctrl[port];
    {
        PortHold hold(p);
        statdev_info_set(sdv, KOQGSWRINFO_VALID, 0);
        if (users_taken(p)) {
            serwalk_queue_purge(p->sdv_queue_user[SDVQ_USER_DEVL], &p->device_list, sdv);
            {
                CsHold direct(&p->cs_direct_text);
                CsHold changed(&p->cs_changed_koq);
                serwalk_queue_purge(p->sdv_queue_user[SDVQ_USER_CHGD_KOQ], &p->changed_koq, sdv);
            }
            {
                CsHold fresh(&p->cs_new_koq);
                serwalk_queue_purge(p->sdv_queue_user[SDVQ_USER_NEW_KOQ], &p->new_koq, sdv);
            }
            WORD user = p->sdv_queue_user[SDVQ_USER_EVAL_KOQ];
            queueSDV_lockw(user);
            serwalk_queue_purge(user, &p->evaluation_list, sdv);
            queueSDV_unlockw(user);
        }
        WORD id = statdev_get_id(sdv);
        if (id < MAX_KOQ_GSWR_NAME && p->_tx_name_device[id] == sdv) {
            if (p->_tx_name_count > 0)
                p->_tx_name_count--;
            p->_tx_name_device[id] = NULL_SDVIDX;
            p->_tx_name_bitmap[id / 8] =
                static_cast<WORD>(p->_tx_name_bitmap[id / 8] & ~(1u << (id % 8)));
            p->_tx_name_max = MAX_KOQ_GSWR_NAME;
            for (WORD i = MAX_KOQ_GSWR_NAME; i-- > 0;)
                if (p->_tx_name_device[i] != NULL_SDVIDX) {
                    p->_tx_name_max = i;
                    break;
                }
        }
    }
    {
        CsHold removed(&cs_removed_koq);
        if (removed_total >= KOQ_GSWR_REMOVE_SLOTS) {
            report_error(ERR_WARNING, "Too many KOQs removed");
            return FALSE;
        }
        removed_total++;
        p->removed_count++;
    }
    serwalk_mailbox_post(&p->rdy);
    return TRUE;
}

void koq_gswr_change_post(SDVIDX statdev_index) {
    WORD port = koq_gswr_get_port(statdev_index);
    if (port == NULL_KOQ_GSWR_PORT)
        return;
    KOQ_GSWR_PORT *p = &koq_gswr_ctrl[port];
    {
        CsHold direct(&p->cs_direct_text);
        CsHold changed(&p->cs_changed_koq);
        if (users_taken(p))
            serwalk_queue_append(p->sdv_queue_user[SDVQ_USER_CHGD_KOQ], statdev_index,
                                 &p->changed_koq);
        p->koq_gswr_holdoff_time = KOQ_GSWR_HOLDOFF_TIME;
    }
    serwalk_mailbox_post(&p->rdy);
}

BOOL koq_gswr_evaluation_request(UNIT_TYPE display_type, SDTYPE type, PPORT, SDVIDX statdev_index) {
    if (display_type != EXP_STATDEV || statdev_model(type) != RM_KOQ_GSWR)
        return TRUE;
    WORD port = koq_gswr_get_port(statdev_index);
    if (port == NULL_KOQ_GSWR_PORT)
        return TRUE;
    KOQ_GSWR_PORT *p = &koq_gswr_ctrl[port];
    if (__atomic_load_n(&p->task_no, __ATOMIC_ACQUIRE) == NULL_TASK || !users_taken(p))
        return TRUE;
    WORD user = p->sdv_queue_user[SDVQ_USER_EVAL_KOQ];
    queueSDV_lockw(user);
    serwalk_queue_append(user, statdev_index, &p->evaluation_list);
    queueSDV_unlockw(user);
    evalreq_raise(*p);
    return TRUE;
}

void koq_gswr_change_fnc(LPORT, UNIT_TYPE, MEMIDX) {
    for (KOQ_GSWR_PORT &p : koq_gswr_ctrl) {
        if (__atomic_load_n(&p.task_no, __ATOMIC_ACQUIRE) == NULL_TASK)
            continue;
        evalreq_raise(p);
    }
}

void koq_gswr_PortCallback(WORD handle, WORD event) {
    if (event != SERVER_CONNECT_REQ) {
        if (debug_on())
            dbg_printf("\nkoq_gswr_PortCallback code %d ", event);
        return;
    }
    WORD host_port = TCPIPgetHostPort(handle);
    for (WORD port = 0; port < MAX_KOQ_GSWR_PORT; port++) {
        KOQ_GSWR_PORT *p = &koq_gswr_ctrl[port];
        // The accept thread takes only the queue's own section: a port's removal waits for it.
        EnterCriticalSection(&p->cs_socket);
        BOOL match = p->accepting && p->ip_port == host_port;
        if (match)
            queue_after(handle, p->new_client.end, &p->new_client.start, &p->new_client.end);
        LeaveCriticalSection(&p->cs_socket);
        if (match) {
            if (debug_on())
                dbg_printf("\nkoq_gswr_PortCallback: Request from Client %X:%d socket=%d on "
                           "port=%d",
                           TCPIPgetIPaddr(handle), host_port, handle, port);
            serwalk_mailbox_post(&p->rdy);
            return;
        }
    }
}

void koq_gswr_bind() {
    name_row_bind<koq_gswr_evaluation_request, koq_gswr_change_post>(
        RM_KOQ_GSWR, SD_KOQ_GSWR, koq_gswr_init, koq_gswr_setup, koq_gswr_remove,
        koq_gswr_change_fnc);
}
