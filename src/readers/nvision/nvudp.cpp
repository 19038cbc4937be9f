// The NVISION compact router reader over UDP and its ATEM switcher copy: one port task per
// record (its own socket, the address take-over, hearing timers, create events filed as status
// queries, the transmit check), the broadcast task of each row on local UDP 5194, the message
// processing, set-up, removal and the takes.
#include "readers/nvision/nvudp.h"

#include <cstring>

#include "cfg/cfgstore.h"
#include "comm/ip/tcpip.h"
#include "comm/ip/udp2.h"
#include "comm/ports.h"
#include "exec/mailbox.h"
#include "exec/report.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "net/changeover/xover.h"
#include "readers/handlers.h"
#include "readers/readtake.h"
#include "router/forms.h"
#include "router/lists.h"
#include "router/names.h"
#include "router/routerio.h"
#include "router/take.h"
#include "router/xpt.h"
#include "tally/exp.h"
#include "util/freelist.h"
#include "util/snprintf.h"

namespace {

constexpr WORD XOVER_THIS_UNIT = 56;
constexpr WORD NULL_HANDLE = 0xFFFF;
constexpr WORD RUN_REQUEST = 1, RUN_PORT_TASK = 2, RUN_BROADCAST = 4;
constexpr WORD TAKE_TIMEOUT_MS = 500;
constexpr WORD RX_BUFFER = 8192;
constexpr int DBG_SIMULATE_NETWORK = 47;
const char level_list[] = "VABCDEFG";

} // namespace

struct NVUDP_KIND {
    const char *label; // "NVUDP", "SWR_ATEM"
    const char *lower; // "nvudp", "swr_atem"
    WORD model;
    BOOL ignore_messages; // the ATEM row: no crosspoints, no takes
    ROC_TAKE_EVENT_PARAM take;
};

namespace {

void swr_atem_take_event(WORD event, WORD, MEMIDX router, MEMIDX output, WORD count,
                         const MEMIDX *inputs, const char *, int);

const NVUDP_KIND nvudp_kind = {"NVUDP", "nvudp", RM_NVUDP, FALSE, nvudp_take_event};
const NVUDP_KIND swr_atem_kind = {"SWR_ATEM", "swr_atem", RM_SWR_ATEM, TRUE, swr_atem_take_event};

BOOL debug() {
    return debug_flag[NVUDP_DEBUG_FLAG];
}

// A local port 5194 is the router's: only one row's broadcast task may hold it.
CRITICAL_SECTION cs_broadcast_owner;
const NVUDP_READER *broadcast_owner = nullptr;
BOOL owner_made = FALSE;

BOOL queue_put(NVUDP_QUEUE &q, MEMIDX v) {
    if (q.count >= NVUDP_QUEUE_SIZE)
        return FALSE;
    q.entry[(q.get + q.count++) % NVUDP_QUEUE_SIZE] = v;
    return TRUE;
}
BOOL queue_get(NVUDP_QUEUE &q, MEMIDX *v) {
    if (q.count == 0)
        return FALSE;
    *v = q.entry[q.get];
    q.get = static_cast<WORD>((q.get + 1) % NVUDP_QUEUE_SIZE);
    q.count--;
    return TRUE;
}

void init_port_struct(NVUDP_PORT *p) {
    p->run = 0;
    __atomic_store_n(&p->task_no, NULL_TASK, __ATOMIC_RELEASE);
    p->sock_current = NULL_HANDLE;
    p->comled_handle = NULL_COMLED_HANDLE;
    p->router_index = NULL_MEMIDX;
    p->iplist_handle = p->oplist_handle = p->ctrl_oplist_handle = 8;
    p->ip_addr1 = p->ip_addr2 = 0;
    p->new_ip[0] = p->new_ip[1] = 0;
    p->new_bus_queue.get = p->new_bus_queue.count = 0;
    p->new_inp_queue.get = p->new_inp_queue.count = 0;
    p->init_fnc_get = p->init_fnc_count = 0;
    __atomic_store_n(&p->take_event, FALSE, __ATOMIC_RELEASE);
    p->rx_timer1 = p->rx_timer2 = 0;
}

void reader_init(NVUDP_READER *r, const NVUDP_KIND *kind, BOOL *made) {
    r->kind = kind;
    if (!*made) {
        InitializeCriticalSection(&r->cs, 0);
        for (NVUDP_PORT &p : r->port_ctrl) {
            InitializeCriticalSection(&p.cs_port, 0);
            InitializeCriticalSection(&p.cs_new_bus, 0);
        }
        *made = TRUE;
    }
    if (!owner_made) {
        InitializeCriticalSection(&cs_broadcast_owner, 0);
        owner_made = TRUE;
    }
    UDP2Init();
    __atomic_store_n(&r->broadcast_socket, NULL_HANDLE, __ATOMIC_RELEASE);
    r->broadcast_socket_usage = 0;
    __atomic_store_n(&r->broadcast_task_no, NULL_TASK, __ATOMIC_RELEASE);
    __atomic_store_n(&r->broadcast_task_run, FALSE, __ATOMIC_RELEASE);
    free_list_reset(r->freelist, r->top);
    for (WORD i = 0; i < MAX_NVUDP_PORT; i++) {
        init_port_struct(&r->port_ctrl[i]);
        r->port_ctrl[i].port = i;
        r->port_ctrl[i].tx_sequence_no = 0;
    }
    EnterCriticalSection(&cs_broadcast_owner);
    if (broadcast_owner == r)
        broadcast_owner = nullptr;
    LeaveCriticalSection(&cs_broadcast_owner);
}

NVUDP_READER *reader_of_kind(const NVUDP_KIND *k) {
    return k == &nvudp_kind ? &nvudp_reader : &swr_atem_reader;
}

void print_message(const NVUDP_READER *r, const NVUDP_PORT *p, const char *label, const BYTE *bytes,
                   WORD length) {
    if (!debug())
        return;
    dbg_printf("\n%s[%02d]%s:", r->kind->label, p->port, label);
    for (WORD i = 0; i + 4 <= length; i += 4)
        dbg_printf("%08lx ", static_cast<unsigned long>(static_cast<DWORD>(bytes[i]) << 24 |
                                                        static_cast<DWORD>(bytes[i + 1]) << 16 |
                                                        static_cast<DWORD>(bytes[i + 2]) << 8 |
                                                        bytes[i + 3]));
}

void uip_report(WORD event, WORD socket, DWORD address) {
    DWORD values[4] = {2, socket, address, NVUDP_UDP_PORT};
    tcpip_uip_event(event, __LINE__, 4, values);
}

BOOL address_set(DWORD a) {
    return a != 0 && a != 0xFFFFFFFF;
}

COMERR message_send(NVUDP_READER *r, NVUDP_PORT *p, const DWORD *words, WORD count) {
    BYTE bytes[64];
    WORD n = static_cast<WORD>(count * 4);
    for (WORD i = 0; i < count && 4u * i + 4 <= sizeof bytes; i++) {
        bytes[4 * i] = static_cast<BYTE>(words[i] >> 24);
        bytes[4 * i + 1] = static_cast<BYTE>(words[i] >> 16);
        bytes[4 * i + 2] = static_cast<BYTE>(words[i] >> 8);
        bytes[4 * i + 3] = static_cast<BYTE>(words[i]);
    }
    if (debug_flag[DBG_SIMULATE_NETWORK]) {
        print_message(r, p, "TX", bytes, n);
        return COMERR_OK;
    }
    if (!TCPIP_installed)
        return COMERR_OK;
    DWORD address = nvudp_get_ip_address(p);
    if (address == 0) {
        if (debug())
            dbg_printf("\n%se_message_send: NO IP ADDR!", r->kind->label);
        return COMERR_OK;
    }
    print_message(r, p, "TX", bytes, n);
    COMERR rc = UDP2SendBuffer(p->sock_current, address, NVUDP_UDP_PORT, bytes, n, 1000, FALSE);
    if (rc == COMERR_OK)
        comudp2_uip_report(p->sock_current, UIPDEVT_UDPTX, 2, address, NVUDP_UDP_PORT, __LINE__);
    else if (debug())
        dbg_printf("\n%se_message_send: TXERR:%x ", r->kind->label, static_cast<unsigned>(rc));
    return rc;
}

DWORD next_seq(NVUDP_PORT *p) {
    return __atomic_fetch_add(&p->tx_sequence_no, 1, __ATOMIC_ACQ_REL);
}

void send_take(NVUDP_READER *r, NVUDP_PORT *p, WORD level, WORD source, WORD destination) {
    DWORD m[9] = {NVUDP_PROTOCOL_ID, next_seq(p), 9,          NVUDPCMD_TAKE_REQ, 1, level,
                  NVUDP_LPRID,       source,      destination};
    message_send(r, p, m, 9);
}

void send_status_request(NVUDP_READER *r, NVUDP_PORT *p, WORD level, WORD destination) {
    if (r->kind->ignore_messages) {
        message_send(r, p, nullptr, 0);
        return;
    }
    DWORD m[7] = {NVUDP_PROTOCOL_ID, next_seq(p), 7, NVUDPCMD_DEST_REQ, level, destination, 1};
    message_send(r, p, m, 7);
}

// One reported crosspoint: the output "%03ld[%d]" when it exists, through output control.
void status_reported(NVUDP_READER *r, NVUDP_PORT *p, DWORD level, DWORD destination, DWORD source) {
    if (level > MAX_NVU_LEVEL_NO || destination > 99999999 || source > 99999999)
        return;
    char oname[32], iname[32];
    MySnprintf(oname, sizeof oname, "%03ld[%d]", static_cast<long>(destination),
               static_cast<int>(level));
    MySnprintf(iname, sizeof iname, "%03ld[%d]", static_cast<long>(source),
               static_cast<int>(level));
    ROUTER_KEPT output = reader_output_kept(p->router_index, oname, NT_SECONDARY);
    if (output.index == NULL_MEMIDX)
        return;
    router_control_output_update(p->port, p->router_index, output, 1, iname, ROCC_NORMAL,
                                 TAKE_TIMEOUT_MS, r->kind->take);
}

// Files the create events: each new output gets its status query in turn. The router model
// tells of new outputs while it holds its lock, so that lock is never taken under cs_new_bus.
void file_create_events(NVUDP_PORT *p) {
    NVUDP_EVENT events[NVUDP_QUEUE_SIZE];
    WORD n = 0;
    {
        CsHold lock(&p->cs_new_bus);
        while (p->init_fnc_count > 0) {
            events[n++] = p->init_fnc_queue[p->init_fnc_get];
            p->init_fnc_get = static_cast<WORD>((p->init_fnc_get + 1) % NVUDP_QUEUE_SIZE);
            p->init_fnc_count--;
        }
    }
    for (WORD i = 0; i < n; i++) {
        const NVUDP_EVENT &e = events[i];
        if (e.router != p->router_index)
            continue;
        if (e.event == OUTEVT_CREATE) {
            // The output may be gone by now: its info words are set only while it exists.
            router_lock rl;
            if (!router_output_valid(e.router, e.index) ||
                router_output_info_get(e.index, 4, nullptr))
                continue;
            BOOL queued;
            {
                CsHold lock(&p->cs_new_bus);
                queued = queue_put(p->new_bus_queue, e.index);
            }
            if (queued)
                router_output_info_set(e.index, 4, 1);
        } else {
            // Nothing reads new inputs: the queue only keeps the latest ones.
            CsHold lock(&p->cs_new_bus);
            MEMIDX dropped;
            if (!queue_put(p->new_inp_queue, e.index) && queue_get(p->new_inp_queue, &dropped))
                queue_put(p->new_inp_queue, e.index);
        }
    }
}

void tx_request_check(NVUDP_READER *r, NVUDP_PORT *p) {
    if (!xover_local_active(XOVER_THIS_UNIT))
        return;
    if (p->ctrl_oplist_handle < 8) {
        for (ROUTER_KEPT o = reader_ctrl_output_next(p->ctrl_oplist_handle, p->router_index, TRUE);
             o.index != NULL_MEMIDX;
             o = reader_ctrl_output_next(p->ctrl_oplist_handle, p->router_index, FALSE))
            router_control_output_update(p->port, p->router_index, o, 0, nullptr, ROCC_NORMAL,
                                         TAKE_TIMEOUT_MS, r->kind->take);
        if (__atomic_exchange_n(&p->take_event, FALSE, __ATOMIC_ACQ_REL))
            return;
    }
    MEMIDX output = NULL_MEMIDX;
    {
        CsHold lock(&p->cs_new_bus);
        if (!queue_get(p->new_bus_queue, &output))
            return;
    }
    WORD destination = 0xFFFF, level = 0xFFFF;
    {
        // The output may be gone by now: its info words are read and set only while it exists.
        router_lock rl;
        if (!router_output_valid(p->router_index, output))
            return;
        router_output_info_set(output, 4, 0);
        if (router_output_info_get(output, 0, nullptr)) {
            destination = router_output_info_get(output, 1, nullptr);
            level = router_output_info_get(output, 2, nullptr);
        } else {
            char level_name[16] = "";
            if (!get_router_numeric_output_and_levelname(p->router_index, output, NT_SECONDARY,
                                                         &destination, level_name,
                                                         sizeof level_name) ||
                destination == 0xFFFF || !level_name[0]) {
                char text[64];
                MySnprintf(text, sizeof text, "%s bus non-numeric or missing level",
                           r->kind->lower);
                report_error(ERR_WARNING, text);
                return;
            }
            level = static_cast<WORD>(strtoul(level_name, nullptr, 10));
            router_output_info_set(output, 0, 1);
            router_output_info_set(output, 1, destination);
            router_output_info_set(output, 2, level);
        }
    }
    if (level > MAX_NVU_LEVEL_NO) {
        char text[64];
        MySnprintf(text, sizeof text, "%s bus invalid level", r->kind->lower);
        report_error(ERR_WARNING, text);
        return;
    }
    send_status_request(r, p, level, destination);
    if (debug())
        dbg_printf("\n%s: query new bus %03d[%c] ", r->kind->label, destination,
                   level < 8 ? level_list[level] : '?');
}

void heard(NVUDP_PORT *p, DWORD address) {
    CsHold lock(&p->cs_port);
    if (address == p->ip_addr1) {
        p->rx_timer1 = NVUDP_HEARD_MS;
        exec_elapsed_time(&p->rx_timer1_gtick);
    } else {
        p->rx_timer2 = NVUDP_HEARD_MS;
        exec_elapsed_time(&p->rx_timer2_gtick);
    }
}

void port_setup(NVUDP_READER *r, NVUDP_PORT *p) {
    if (p->sock_current == NULL_HANDLE) {
        WORD h = NULL_HANDLE;
        COMERR rc = UDP2Install2(0, 0, NVUDP_UDP_PORT, 0, TRUE, &h);
        // A failed attempt leaves no handle: the next pass tries again.
        p->sock_current = rc == COMERR_OK ? h : NULL_HANDLE;
        if (debug())
            dbg_printf(rc == COMERR_OK ? "\n%se: port installed at port %d "
                                       : "\n%se: port NOT installed at port %d ",
                       r->kind->label, NVUDP_UDP_PORT);
        if (rc == COMERR_OK)
            for (DWORD a : {p->ip_addr1, p->ip_addr2})
                if (address_set(a))
                    uip_report(UIPDEVT_NEW_SOCKET, h, a);
    }
    if (p->comled_handle == NULL_COMLED_HANDLE)
        p->comled_handle =
            comled_register4(r->kind->model, 0, 6000, p->ip_addr1, p->ip_addr2, p->router_index);
    if (p->ctrl_oplist_handle >= 8)
        p->ctrl_oplist_handle = router_ctrl_output_list_register(p->router_index);
    if (p->oplist_handle >= 8)
        p->oplist_handle = router_output_list_register(p->router_index);
    if (p->iplist_handle >= 8)
        p->iplist_handle = router_input_list_register(p->router_index);
}

void new_socket_check(NVUDP_PORT *p) {
    CsHold lock(&p->cs_port);
    if (!p->new_ip[0] && !p->new_ip[1])
        return;
    if (p->new_ip[0])
        p->ip_addr1 = p->new_ip[0];
    if (p->new_ip[1])
        p->ip_addr2 = p->new_ip[1];
    p->new_ip[0] = p->new_ip[1] = 0;
    p->rx_timer1 = p->rx_timer2 = 0;
    exec_elapsed_time(&p->rx_timer1_gtick);
    exec_elapsed_time(&p->rx_timer2_gtick);
}

void rx_check(NVUDP_PORT *p) {
    CsHold lock(&p->cs_port);
    if (p->rx_timer1 > 0 && (p->rx_timer1 -= exec_elapsed_time(&p->rx_timer1_gtick)) < 0)
        p->rx_timer1 = 0;
    if (p->rx_timer2 > 0 && (p->rx_timer2 -= exec_elapsed_time(&p->rx_timer2_gtick)) < 0)
        p->rx_timer2 = 0;
}

void port_remove(NVUDP_READER *r, NVUDP_PORT *p) {
    {
        CsHold lock(&r->cs);
        if (r->broadcast_socket_usage > 0 && --r->broadcast_socket_usage == 0)
            __atomic_store_n(&r->broadcast_task_run, FALSE, __ATOMIC_RELEASE);
    }
    if (p->comled_handle != NULL_COMLED_HANDLE)
        comled_unregister(p->comled_handle);
    p->comled_handle = NULL_COMLED_HANDLE;
    if (p->sock_current != NULL_HANDLE) {
        for (DWORD a : {p->ip_addr1, p->ip_addr2})
            if (address_set(a))
                uip_report(UIPDEVT_DEL_SOCKET, p->sock_current, a);
        UDP2Uninstall(p->sock_current);
    }
    MEMIDX router = p->router_index;
    if (p->ctrl_oplist_handle < 8)
        router_ctrl_output_list_unregister(p->ctrl_oplist_handle, router);
    if (p->oplist_handle < 8)
        router_output_list_unregister(p->oplist_handle, router);
    if (p->iplist_handle < 8)
        router_input_list_unregister(p->iplist_handle, router);
    CsHold lock(&r->cs);
    TASKHDL task = __atomic_load_n(&p->task_no, __ATOMIC_ACQUIRE);
    {
        // The broadcast task reads the record under its lock.
        CsHold pl(&p->cs_port);
        init_port_struct(p);
    }
    router_info_set(router, NVUDP_RINFO_PORT, 0);
    if (r->top < MAX_NVUDP_PORT)
        r->freelist[r->top++] = p->port;
    if (task != NULL_TASK)
        exec_task_unassign(task);
}

template <const NVUDP_KIND *K> DWORD port_task(USER_PTR arg) {
    NVUDP_READER *r = reader_of_kind(K);
    if (arg < 0 || arg >= MAX_NVUDP_PORT)
        return 0;
    NVUDP_PORT *p = &r->port_ctrl[arg];
    for (HANDLE h : cfg_setup_wait_ctrl)
        while (WaitForSingleObject(h, 50) != WAIT_OBJECT_0) {
            CsHold lock(&p->cs_port);
            if (!(p->run & RUN_REQUEST))
                break;
        }
    BYTE buffer[RX_BUFFER];
    for (;;) {
        // A stop is handled on either unit: the standby unit only sends nothing.
        WORD run;
        {
            CsHold lock(&p->cs_port);
            if (!(p->run & RUN_REQUEST))
                p->run &= static_cast<WORD>(~RUN_PORT_TASK);
            run = p->run;
        }
        if (run == 0) {
            TASKHDL task = __atomic_load_n(&p->task_no, __ATOMIC_ACQUIRE);
            port_remove(r, p);
            exec_task_terminate(task);
        }
        if (!(run & RUN_REQUEST)) {
            Sleep(250);
            continue;
        }
        if (!xover_local_active(XOVER_THIS_UNIT)) {
            Sleep(250);
            continue;
        }
        port_setup(r, p);
        new_socket_check(p);
        rx_check(p);
        file_create_events(p);
        if (p->sock_current == NULL_HANDLE) {
            Sleep(100);
        } else {
            DWORD address = 0;
            WORD from_port = 0, length = RX_BUFFER;
            COMERR rc =
                UDP2ReceiveBuffer(p->sock_current, &address, &from_port, buffer, &length, 100);
            if (rc == COMERR_OK) {
                if (from_port == NVUDP_UDP_PORT && address != 0 &&
                    (address == p->ip_addr1 || address == p->ip_addr2)) {
                    heard(p, address);
                    comudp2_uip_report(p->sock_current, UIPDEVT_UDPRX, 2, address, from_port,
                                       __LINE__);
                    comled_update(p->comled_handle, 8000);
                    print_message(r, p, "RX-CURRENT", buffer, length);
                    nvudp_message_process(r, p, buffer, length);
                } else {
                    dbg_printf("\n%s: message received from unknown device ", r->kind->label);
                }
            } else if (rc == COMERR_RCVTIMEOUT) {
                tx_request_check(r, p);
            }
        }
        exec_task_return(__atomic_load_n(&p->task_no, __ATOMIC_ACQUIRE));
    }
}

template <const NVUDP_KIND *K> DWORD broadcast_task(USER_PTR) {
    NVUDP_READER *r = reader_of_kind(K);
    // While the unit waits (a standby unit may wait long), stopped records are let go.
    for (HANDLE h : cfg_setup_wait_ctrl)
        while (__atomic_load_n(&r->broadcast_task_run, __ATOMIC_ACQUIRE) &&
               WaitForSingleObject(h, 50) != WAIT_OBJECT_0)
            for (NVUDP_PORT &p : r->port_ctrl) {
                CsHold lock(&p.cs_port);
                if (!(p.run & RUN_REQUEST))
                    p.run &= static_cast<WORD>(~RUN_BROADCAST);
            }
    WORD h = NULL_HANDLE;
    if (UDP2Install2(0, 0, NVUDP_UDP_PORT, NVUDP_UDP_PORT, TRUE, &h) != COMERR_OK)
        h = NULL_HANDLE;
    __atomic_store_n(&r->broadcast_socket, h, __ATOMIC_RELEASE);
    BYTE buffer[RX_BUFFER];
    for (;;) {
        if (!__atomic_load_n(&r->broadcast_task_run, __ATOMIC_ACQUIRE)) {
            if (h != NULL_HANDLE)
                UDP2Uninstall(h);
            __atomic_store_n(&r->broadcast_socket, NULL_HANDLE, __ATOMIC_RELEASE);
            EnterCriticalSection(&cs_broadcast_owner);
            if (broadcast_owner == r)
                broadcast_owner = nullptr;
            LeaveCriticalSection(&cs_broadcast_owner);
            TASKHDL task = __atomic_load_n(&r->broadcast_task_no, __ATOMIC_ACQUIRE);
            __atomic_store_n(&r->broadcast_task_no, NULL_TASK, __ATOMIC_RELEASE);
            exec_task_terminate(task);
        }
        DWORD address = 0;
        WORD from_port = 0, length = RX_BUFFER;
        COMERR rc = h == NULL_HANDLE
                        ? COMERR_RCVTIMEOUT
                        : UDP2ReceiveBuffer(h, &address, &from_port, buffer, &length, 100);
        if (h == NULL_HANDLE)
            Sleep(100);
        for (NVUDP_PORT &p : r->port_ctrl) {
            BOOL serve = FALSE;
            {
                CsHold lock(&p.cs_port);
                if (!(p.run & RUN_REQUEST))
                    p.run &= static_cast<WORD>(~RUN_BROADCAST);
                serve = rc == COMERR_OK && p.run == 7 && address != 0 &&
                        (address == p.ip_addr1 || address == p.ip_addr2) && !p.new_ip[0] &&
                        !p.new_ip[1];
            }
            if (!serve)
                continue;
            heard(&p, address);
            comled_update(p.comled_handle, 8000);
            if (p.sock_current != NULL_HANDLE)
                comudp2_uip_report(p.sock_current, UIPDEVT_UDPRX, 2, address, from_port, __LINE__);
            print_message(r, &p, "RX-BROADCAST", buffer, length);
            nvudp_message_process(r, &p, buffer, length);
            break;
        }
        exec_task_return(__atomic_load_n(&r->broadcast_task_no, __ATOMIC_ACQUIRE));
    }
}

BOOL reader_setup(NVUDP_READER *r, DWORD address1, DWORD address2, DEVIDX device_index,
                  TASK_FUNCTION port_fn, TASK_FUNCTION broadcast_fn) {
    MEMIDX router = static_cast<MEMIDX>(device_index);
    char name[21] = "", text[96];
    get_router_name(name, sizeof name, router);
    CsHold lock(&r->cs);
    if (debug())
        dbg_printf("\n%s setup ", r->kind->label);
    // The other row's broadcast task holds local 5194: this row is refused.
    EnterCriticalSection(&cs_broadcast_owner);
    BOOL taken = broadcast_owner && broadcast_owner != r;
    if (!taken)
        broadcast_owner = r;
    LeaveCriticalSection(&cs_broadcast_owner);
    if (taken) {
        MySnprintf(text, sizeof text,
                   "%s: local UDP port %d is held by another row: router %s is not read",
                   r->kind->label, NVUDP_UDP_PORT, name);
        report_error(ERR_WARNING, text);
        return TRUE;
    }
    NVUDP_PORT *p = nvudp_port_of(r, router);
    BOOL fresh = p == nullptr;
    if (fresh) {
        if (r->top == 0) {
            MySnprintf(text, sizeof text, "%s: no port record free for router %s", r->kind->label,
                       name);
            report_error(ERR_WARNING, text);
            if (r->broadcast_socket_usage == 0) {
                EnterCriticalSection(&cs_broadcast_owner);
                if (broadcast_owner == r &&
                    __atomic_load_n(&r->broadcast_task_no, __ATOMIC_ACQUIRE) == NULL_TASK)
                    broadcast_owner = nullptr;
                LeaveCriticalSection(&cs_broadcast_owner);
            }
            return TRUE;
        }
        p = &r->port_ctrl[r->freelist[--r->top]];
        init_port_struct(p);
        p->router_index = router;
        router_info_set(router, NVUDP_RINFO_PORT, static_cast<WORD>(p->port + 1));
    }
    {
        CsHold pl(&p->cs_port);
        p->ip_addr1 = p->new_ip[0] = address1;
        p->ip_addr2 = p->new_ip[1] = address2;
    }
    for (int step = 0; step < 40; step++) {
        CsHold pl(&p->cs_port);
        if ((p->run & RUN_REQUEST) || !(p->run & (RUN_PORT_TASK | RUN_BROADCAST)))
            break;
        LeaveCriticalSection(&p->cs_port);
        Sleep(250);
        EnterCriticalSection(&p->cs_port);
    }
    {
        CsHold pl(&p->cs_port);
        BOOL was_running = p->run & RUN_REQUEST;
        p->run = 7;
        if (was_running) {
            // A repeated set-up counts once.
            return TRUE;
        }
    }
    DWORD stack = static_cast<DWORD>(expression_handler_stack) * expression_complexity + 10000;
    if (__atomic_load_n(&p->task_no, __ATOMIC_ACQUIRE) == NULL_TASK) {
        TASKHDL task = exec_task_assign();
        if (task != NULL_TASK) {
            __atomic_store_n(&p->task_no, task, __ATOMIC_RELEASE);
            if (exec_task_create_ex(task, port_fn, stack, 1, 0, 0, p->port, p->port) != RET_OK) {
                exec_task_unassign(task);
                __atomic_store_n(&p->task_no, NULL_TASK, __ATOMIC_RELEASE);
            }
        }
    }
    if (__atomic_load_n(&r->broadcast_task_no, __ATOMIC_ACQUIRE) == NULL_TASK) {
        TASKHDL task = exec_task_assign();
        if (task != NULL_TASK) {
            __atomic_store_n(&r->broadcast_task_no, task, __ATOMIC_RELEASE);
            __atomic_store_n(&r->broadcast_task_run, TRUE, __ATOMIC_RELEASE);
            if (exec_task_create_ex(task, broadcast_fn, stack, 1, 0, 0, 0, 0) != RET_OK) {
                exec_task_unassign(task);
                __atomic_store_n(&r->broadcast_task_no, NULL_TASK, __ATOMIC_RELEASE);
            }
        }
    }
    r->broadcast_socket_usage++;
    return TRUE;
}

BOOL reader_remove(NVUDP_READER *r, DEVIDX device_index) {
    NVUDP_PORT *p = nullptr;
    {
        CsHold lock(&r->cs);
        p = nvudp_port_of(r, static_cast<MEMIDX>(device_index));
        if (!p)
            return TRUE;
        CsHold pl(&p->cs_port);
        p->run &= static_cast<WORD>(~RUN_REQUEST);
    }
    for (int step = 0; step < 60; step++) {
        {
            CsHold lock(&r->cs);
            // The last record's removal also waits for the broadcast task to let local 5194
            // go, so that the other row can be set up at once.
            if (__atomic_load_n(&p->task_no, __ATOMIC_ACQUIRE) == NULL_TASK &&
                p->router_index == NULL_MEMIDX &&
                (__atomic_load_n(&r->broadcast_task_run, __ATOMIC_ACQUIRE) ||
                 __atomic_load_n(&r->broadcast_task_no, __ATOMIC_ACQUIRE) == NULL_TASK))
                return TRUE;
        }
        Sleep(250);
    }
    char text[48];
    MySnprintf(text, sizeof text, "%s port remove timeout", r->kind->label);
    report_error(ERR_SOFTWARE, text);
    return TRUE;
}

BOOL reader_init_fnc(NVUDP_READER *r, MEMIDX router, MEMIDX index, WORD event) {
    if (event != OUTEVT_CREATE && event != INPEVT_CREATE)
        return FALSE;
    NVUDP_PORT *p = nvudp_port_of(r, router);
    if (!p) {
        report_error(ERR_SOFTWARE, "");
        return TRUE;
    }
    // A name that gives no destination and level is not taken: an output a display looked up
    // before its record came has the record's primary name until the record names it, and the
    // router model offers it again then. Queued, it would be dropped when the task reads it.
    if (event == OUTEVT_CREATE && !router_output_info_get(index, 0, nullptr)) {
        WORD destination = 0xFFFF;
        char level_name[16] = "";
        if (!get_router_numeric_output_and_levelname(router, index, NT_SECONDARY, &destination,
                                                     level_name, sizeof level_name) ||
            destination == 0xFFFF || !level_name[0])
            return FALSE;
    }
    CsHold lock(&p->cs_new_bus);
    if (p->init_fnc_count >= NVUDP_QUEUE_SIZE) {
        // Not taken either, so that the output is offered again.
        report_error(ERR_WARNING, "NVUDP: create events queue full, event dropped");
        return FALSE;
    }
    p->init_fnc_queue[(p->init_fnc_get + p->init_fnc_count++) % NVUDP_QUEUE_SIZE] = {router, index,
                                                                                     event};
    return TRUE;
}

void take(NVUDP_READER *r, const char *label, WORD event, MEMIDX router, MEMIDX output, WORD count,
          const MEMIDX *inputs) {
    dbg_printf("\n%s take evt=%d opidx=%d ipidx=%d", label, event, output,
               count && inputs ? inputs[0] : NULL_MEMIDX);
    NVUDP_PORT *p = nvudp_port_of(r, router);
    if (!p) {
        report_error(ERR_SOFTWARE, "");
        return;
    }
    if (r->kind->ignore_messages || count == 0 || !inputs)
        return;
    WORD destination = 0xFFFF, level = 0xFFFF, source = 0xFFFF, source_level = 0xFFFF;
    if (!get_router_numeric_output_and_level(router, output, NT_SECONDARY, &destination, &level) ||
        destination == 0xFFFF || level == 0xFFFF ||
        !get_router_numeric_input_and_level(router, inputs[0], NT_SECONDARY, &source,
                                            &source_level) ||
        source == 0xFFFF)
        return;
    send_take(r, p, level, source, destination);
    __atomic_store_n(&p->take_event, TRUE, __ATOMIC_RELEASE);
}

void swr_atem_take_event(WORD event, WORD, MEMIDX router, MEMIDX output, WORD count,
                         const MEMIDX *inputs, const char *, int) {
    take(&swr_atem_reader, "SWR_ATEM", event, router, output, count, inputs);
}

} // namespace

NVUDP_READER nvudp_reader, swr_atem_reader;

NVUDP_PORT *nvudp_port_of(NVUDP_READER *r, MEMIDX router) {
    if (router == NULL_MEMIDX)
        return nullptr;
    WORD info = router_info_get(router, NVUDP_RINFO_PORT, nullptr);
    if (info == 0 || info > MAX_NVUDP_PORT || r->port_ctrl[info - 1].router_index != router)
        return nullptr;
    return &r->port_ctrl[info - 1];
}

DWORD nvudp_get_ip_address(NVUDP_PORT *p) {
    CsHold lock(&p->cs_port);
    if (address_set(p->ip_addr1) && p->rx_timer1 > 0)
        return p->ip_addr1;
    if (address_set(p->ip_addr2) && p->rx_timer2 > 0)
        return p->ip_addr2;
    if (address_set(p->ip_addr1))
        return p->ip_addr1;
    return address_set(p->ip_addr2) ? p->ip_addr2 : 0;
}

void nvudp_message_process(NVUDP_READER *r, NVUDP_PORT *p, const BYTE *bytes, WORD length) {
    if (r->kind->ignore_messages)
        return;
    WORD words = static_cast<WORD>(length / 4);
    auto w = [&](WORD i) {
        const BYTE *b = bytes + 4 * i;
        return static_cast<DWORD>(b[0]) << 24 | static_cast<DWORD>(b[1]) << 16 |
               static_cast<DWORD>(b[2]) << 8 | b[3];
    };
    if (words < 4 || w(NVUDP_MSG_PRID) != NVUDP_PROTOCOL_ID)
        return;
    switch (w(NVUDP_MSG_DATA)) {
    case NVUDPCMD_DEST_STS: {
        if (words < 8)
            return;
        DWORD level = w(5), first = w(6), n = w(7);
        // Entries are read as far as the datagram reaches, at most 16.
        for (DWORD i = 0; i < n && i < MAX_NVUDP_DSTSTS && 8 + 2 * i + 1 < words; i++)
            status_reported(r, p, level, first + i, w(static_cast<WORD>(8 + 2 * i + 1)));
        return;
    }
    case NVUDPCMD_GET_STS: {
        if (words < 9)
            return;
        DWORD stride = w(5), level = w(6), first = w(7), n = w(8);
        if (stride != 1 && stride != 2)
            return;
        for (DWORD i = 0; i < n && i < MAX_NVUDP_DSTSTS && 9 + 2 * stride * i + 1 < words; i++)
            status_reported(r, p, level, first + i, w(static_cast<WORD>(9 + 2 * stride * i + 1)));
        return;
    }
    case NVUDPCMD_TAKE_RSP: {
        if (words < 6)
            return;
        DWORD n = w(5);
        for (DWORD i = 0; i < n && i < MAX_NVUDP_TAKES && 6 + i < words; i++)
            if ((w(static_cast<WORD>(6 + i)) & 0xFFFF) && debug())
                dbg_printf("\nNVUDP take error %d ", static_cast<int>(w(static_cast<WORD>(6 + i))));
        return;
    }
    default:
        return;
    }
}

void nvudp_take_event(WORD event, WORD, MEMIDX router, MEMIDX output, WORD count,
                      const MEMIDX *inputs, const char *, int) {
    take(&nvudp_reader, "NVUDP", event, router, output, count, inputs);
}

namespace {
BOOL nvudp_made = FALSE, swr_atem_made = FALSE;
}

BOOL nvudp_init() {
    reader_init(&nvudp_reader, &nvudp_kind, &nvudp_made);
    return TRUE;
}
BOOL swr_atem_init() {
    reader_init(&swr_atem_reader, &swr_atem_kind, &swr_atem_made);
    return TRUE;
}

BOOL nvudp_setup(LPORT, DWORD device_address1, DWORD device_address2, WORD, WORD, const char *,
                 WORD, DEVIDX device_index, BOOL) {
    return reader_setup(&nvudp_reader, device_address1, device_address2, device_index,
                        port_task<&nvudp_kind>, broadcast_task<&nvudp_kind>);
}
BOOL swr_atem_setup(LPORT, DWORD device_address1, DWORD device_address2, WORD, WORD, const char *,
                    WORD, DEVIDX device_index, BOOL) {
    return reader_setup(&swr_atem_reader, device_address1, device_address2, device_index,
                        port_task<&swr_atem_kind>, broadcast_task<&swr_atem_kind>);
}
BOOL nvudp_remove(LPORT, DEVIDX device_index, BOOL) {
    return reader_remove(&nvudp_reader, device_index);
}
BOOL swr_atem_remove(LPORT, DEVIDX device_index, BOOL) {
    return reader_remove(&swr_atem_reader, device_index);
}
BOOL nvudp_init_fnc(PPORT, MEMIDX router_index, MEMIDX io_index, WORD io_event) {
    return reader_init_fnc(&nvudp_reader, router_index, io_index, io_event);
}
BOOL swr_atem_init_fnc(PPORT, MEMIDX router_index, MEMIDX io_index, WORD io_event) {
    return reader_init_fnc(&swr_atem_reader, router_index, io_index, io_event);
}

namespace {
BOOL register_row(WORD model, COMM_INIT_HDLR init, COMM_SETUP_HDLR setup, COMM_REMOVE_HDLR remove,
                  COMM_INIT_FNC init_fnc) {
    COMM_HANDLERS h = reader_handlers(init, setup, remove, init_fnc);
    return comm_model_driver_register(model, h);
}
} // namespace

BOOL nvudp_register() {
    return register_row(RM_NVUDP, nvudp_init, nvudp_setup, nvudp_remove, nvudp_init_fnc);
}
BOOL swr_atem_register() {
    return register_row(RM_SWR_ATEM, swr_atem_init, swr_atem_setup, swr_atem_remove,
                        swr_atem_init_fnc);
}
