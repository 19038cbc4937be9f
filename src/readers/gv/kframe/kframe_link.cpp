// The K-Frame link: row 69's slots, the four port records with their free list, set-up and
// removal, the port task with its idle, reset and normal states on the shared TCP client link,
// and the request cycle (authentication, the six map requests, heartbeats) with its response
// and heartbeat timers.
#include <cstdlib>
#include <cstring>

#include "cfg/cfgstore.h"
#include "core/comled.h"
#include "core/settings.h"
#include "core/version.h"
#include "exec/mailbox.h"
#include "exec/report.h"
#include "log/logger.h"
#include "net/global/gblholdoff.h"
#include "readers/gv/kframe/kframe.h"
#include "readers/handlers.h"
#include "readers/tcpslot.h"
#include "router/lists.h"
#include "router/names.h"
#include "tally/exp.h"
#include "util/freelist.h"
#include "util/snprintf.h"
#include "var/named.h"

KFRM_PORT kframe_port_ctrl[MAX_KFRM_PORT];
BYTE kframe_event[MAX_KFRAME_EVENT];
char kframe_info[MAX_KFRAME_INFO][KFRAME_INFO_LENGTH];

namespace {

constexpr WORD NULL_USER = 8;

CRITICAL_SECTION cs_kframe;
WORD kframe_port_free[MAX_KFRM_PORT];
WORD kframe_port_top = 0;
BOOL locks_made = FALSE;

BOOL running(KFRM_PORT *p) {
    return __atomic_load_n(&p->run, __ATOMIC_ACQUIRE);
}

BOOL byte_handler(void *, BYTE) {
    return FALSE; // the receive call reads the socket itself
}

const TCPSLOT_TABLE<KFRM_PORT> slots = {
    .ctrl = kframe_port_ctrl,
    .count = MAX_KFRM_PORT,
    .freelist = kframe_port_free,
    .top = &kframe_port_top,
    .cs = &cs_kframe,
    .rinfo_port = KFRAME_RINFO_PORT,
    .clear = kframe_port_clear,
};

TCPSLOT_LISTS lists_of(KFRM_PORT *p) {
    return {NULL_USER, &p->ctrl_oplist_handle, &p->oplist_handle, &p->iplist_handle, nullptr};
}

void port_setup(KFRM_PORT *p) {
    tcpslot_register(&p->link, RM_KFRAME, lists_of(p));
}

// Run by the task as it ends (or by removal when there never was a task).
void port_remove(KFRM_PORT *p) {
    tcpslot_unregister(&p->link, lists_of(p));
    tcpslot_free(slots, p);
}

void start_task(KFRM_PORT *p) {
    TASKHDL task = exec_task_assign();
    if (task == NULL_TASK) {
        report_error(ERR_WARNING, "K-Frame: no task free for the port");
        return;
    }
    __atomic_store_n(&p->task_no, task, __ATOMIC_RELEASE);
    __atomic_store_n(&p->run, TRUE, __ATOMIC_RELEASE);
    DWORD stack = static_cast<DWORD>(expression_handler_stack) * expression_complexity + 10000;
    if (exec_task_create_ex(task, kframe_task, stack, 1, 0, 0, p->link.port, 0) != RET_OK) {
        exec_task_unassign(task);
        __atomic_store_n(&p->task_no, NULL_TASK, __ATOMIC_RELEASE);
        __atomic_store_n(&p->run, FALSE, __ATOMIC_RELEASE);
    }
}

void ports_of(KFRM_PORT *p, const char *format) {
    p->link.ip_port[0] = p->link.ip_port[1] = KFRAME_TCPIP_PORT;
    tcplink_format_ports(&p->link, format);
    const char *names[2] = {"_KFRMP1:%s", "_KFRMP2:%s"};
    for (int i = 0; i < 2; i++) {
        char name[48], value[16] = "";
        MySnprintf(name, sizeof name, names[i], p->router_name);
        if (!(get_variable(0, VARTYPE_PUBLIC, name, value, sizeof value) & 0xFFFF))
            continue;
        char *end = nullptr;
        long port = strtol(value, &end, 10);
        if (end != value && port >= 1 && port <= 0xFFFF)
            p->link.ip_port[i] = static_cast<DWORD>(port);
    }
}

void send_request(KFRM_PORT *p, const char *tag) {
    char text[96];
    MySnprintf(text, sizeof text, "<%s>\n<%s/>\n</%s>\n", "ETP", tag, "ETP");
    kframe_message_send(p, p->link.sock_current, text, static_cast<WORD>(strlen(text)));
}

// Starts the wait for the switcher's answer. A request still unanswered keeps its deadline:
// the requests that follow every second must not push it back, or a switcher that went silent
// would never be left for the other address. The long quiet time a received message set is no
// such deadline.
void response_start(KFRM_PORT *p) {
    int32_t timeout = __atomic_load_n(&kframe_rx_timeout, __ATOMIC_ACQUIRE);
    if (p->response_timer > 0 && p->response_timer <= timeout)
        return;
    exec_elapsed_time(&p->response_timer_gtick);
    p->response_timer = timeout;
}

void send_authentication(KFRM_PORT *p) {
    WORD active = kframe_suite_active(p);
    unsigned version = active & 0x0C ? 3 : 2;
    char text[400];
    MySnprintf(
        text, sizeof text,
        "<%s>\n<%s>\n<%s>%s</%s>\n<%s>%u.0</%s>\n<%s>%s</%s>\n<%s>%s</%s>\n<%s>%s</%s>\n</%s>"
        "\n</%s>\n",
        "ETP", "Authentication-Request", "Protocol", "GV Ethernet Tally", "Protocol",
        "ProtocolVersion", version, "ProtocolVersion", "AppName", ZEB_2200_model, "AppName",
        "AppVersion", ZEB_short_version, "AppVersion", "Suite", "All", "Suite",
        "Authentication-Request", "ETP");
    WORD socket = p->link.sock_current;
    if (kframe_message_send(p, socket, text, static_cast<WORD>(strlen(text))) == COMERR_OK) {
        p->logged_in = TRUE;
        p->login_connection = TCPIPgetConnections(socket);
    }
}

void reset_step(KFRM_PORT *p) {
    __atomic_store_n(&p->suite_available, 0, __ATOMIC_RELEASE);
    p->tx_cycle = 2;
    p->logged_in = p->login_lost = FALSE;
    p->tally_complete = 0;
    DWORD all = kframe_tc_all(p);
    MySnprintf(kframe_info[2], KFRAME_INFO_LENGTH, "Complete/incomplete tables: %06x/%06x", 0u,
               static_cast<unsigned>(all));
    kframe_count(1);
    if (!tcplink_reset_step(&p->link))
        return;
    // What the switcher still sends is worked off first; but one that never pauses must not
    // hold the task here for good.
    for (int passes = 0; passes < 64 && running(p); passes++)
        if (!(kframe_message_receive(p, 50, __LINE__) & (KF_RXR_ETP | KF_RXR_HBEAT)))
            break;
    p->response_timer = 0;
    p->heartbeat_timer = 0;
    p->link.task_state = TSKS_NORMAL;
}

void normal_pass(KFRM_PORT *p) {
    if (p->login_lost) {
        if (kframe_debug_on(p))
            dbg_printf("\n%stask reset %d (connection lost) ", p->dbg_prefix, __LINE__);
        p->link.task_state = TSKS_RESET;
        return;
    }
    if (kframe_tables_complete(p))
        kframe_derive_pass(p);
    if (kframe_tx_request_check(p) == 1)
        return;
    if (p->link.task_state != TSKS_NORMAL)
        return;
    kframe_message_receive(p, 500, __LINE__);
}

} // namespace

void kframe_count(WORD event) {
    if (event < MAX_KFRAME_EVENT)
        __atomic_add_fetch(&kframe_event[event], 1, __ATOMIC_RELAXED);
}

void kframe_port_clear(KFRM_PORT *p, WORD index) {
    tcplink_clear(&p->link, "KFRM", p->rx_ctrl, 0, KFRAME_TCPIP_PORT);
    p->link.install_label = "KFRM:";
    p->link.byte_fnc = byte_handler;
    p->link.context = p;
    p->link.port = index;
    kframe_tables_clear(p);
    p->tally_changes_inprogress = FALSE;
    memset(p->router_name, 0, sizeof p->router_name);
    p->iplist_handle = p->oplist_handle = p->ctrl_oplist_handle = NULL_USER;
    for (KFRAME_WQUEUE *q : {&p->new_bus_queue, &p->new_inp_queue, &p->init_fnc_queue})
        q->head = q->count = 0;
    __atomic_store_n(&p->run, FALSE, __ATOMIC_RELEASE);
    __atomic_store_n(&p->task_no, NULL_TASK, __ATOMIC_RELEASE);
    p->remove_requested = FALSE;
    p->response_timer = p->response_timer_gtick = 0;
    p->heartbeat_timer = p->heartbeat_timer_gtick = 0;
    p->tx_cycle = 0;
    p->logged_in = p->login_lost = FALSE;
    p->login_connection = 0;
    p->source_name_push_attempt = p->source_name_push_first = p->source_name_push_last = 0;
    p->source_name_push_style = 6;
    __atomic_store_n(&p->suite_force, -1, __ATOMIC_RELEASE);
    __atomic_store_n(&p->no_create, -1, __ATOMIC_RELEASE);
    MySnprintf(p->dbg_prefix, sizeof p->dbg_prefix, "KFRM[%u]: ", index);
}

BOOL kframe_debug_on(const KFRM_PORT *p) {
    return debug_channel_now() == p->link.port;
}

KFRM_PORT *kframe_port_of_router(MEMIDX router) {
    if (router == NULL_MEMIDX)
        return nullptr;
    WORD word = router_info_get(router, KFRAME_RINFO_PORT, nullptr);
    if (word == 0 || word > MAX_KFRM_PORT)
        return nullptr;
    return &kframe_port_ctrl[word - 1];
}

BOOL kframe_init() {
    if (!locks_made) {
        InitializeCriticalSection(&cs_kframe, 0);
        for (KFRM_PORT &p : kframe_port_ctrl) {
            tcplink_init(&p.link);
            InitializeCriticalSection(&p.cs_source_name_push, 0);
            InitializeCriticalSection(&p.cs_new_bus, 0);
        }
        locks_made = TRUE;
    }
    free_list_reset(kframe_port_free, kframe_port_top);
    for (WORD i = 0; i < MAX_KFRM_PORT; i++)
        kframe_port_clear(&kframe_port_ctrl[i], i);
    memset(kframe_info, 0, sizeof kframe_info);
    kframe_options_clear();
    return TRUE;
}

BOOL kframe_setup(LPORT, DWORD address1, DWORD address2, WORD, WORD, const char *format, WORD,
                  DEVIDX router_index, BOOL) {
    MEMIDX router = static_cast<MEMIDX>(router_index);
    char name[21] = "";
    if (!get_router_name(name, sizeof name, router)) {
        report_error(ERR_SOFTWARE, "Kframe port setup failed (2)");
        return TRUE;
    }
    EnterCriticalSection(&cs_kframe);
    KFRM_PORT *p = nullptr;
    for (KFRM_PORT &k : kframe_port_ctrl)
        if (k.link.router_index == router && !k.remove_requested)
            p = &k;
    if (!p) {
        if (kframe_port_top == 0) {
            // Refused, not deleted: the stored record stays and the switchers bound go on.
            char text[80];
            MySnprintf(text, sizeof text, "KFRM: no port record free for router %s", name);
            report_error(ERR_WARNING, text);
            LeaveCriticalSection(&cs_kframe);
            return TRUE;
        }
        WORD index = kframe_port_free[--kframe_port_top];
        p = &kframe_port_ctrl[index];
        p->link.router_index = router;
        p->link.port = index;
        memcpy(p->router_name, name, sizeof p->router_name);
        router_port_idx_register(router, index);
        router_info_set(router, KFRAME_RINFO_PORT, static_cast<WORD>(index + 1));
    }
    // The task reads the ports as it installs the sockets.
    EnterCriticalSection(&p->link.cs_port);
    ports_of(p, format);
    LeaveCriticalSection(&p->link.cs_port);
    tcplink_hand_over(&p->link, address1, address2);
    gblnet_startup_event(GLBEV_DRS, RM_KFRAME, p->link.port);
    if (p->task_no == NULL_TASK)
        start_task(p);
    LeaveCriticalSection(&cs_kframe);
    return TRUE;
}

BOOL kframe_remove(LPORT, DEVIDX router_index, BOOL) {
    EnterCriticalSection(&cs_kframe);
    KFRM_PORT *p = kframe_port_of_router(static_cast<MEMIDX>(router_index));
    if (!p) {
        // A switcher refused at set-up owns nothing.
        LeaveCriticalSection(&cs_kframe);
        return TRUE;
    }
    tcpslot_remove_slot(p, &cs_kframe, port_remove);
    return TRUE;
}

BOOL kframe_init_fnc(PPORT, MEMIDX router, MEMIDX index, WORD event) {
    if (event != OUTEVT_CREATE && event != INPEVT_CREATE)
        return FALSE;
    KFRM_PORT *p = kframe_port_of_router(router);
    if (!p) {
        // A router event for a router the reader has no port for: outside input, not a fault
        // of the program.
        report_error(ERR_WARNING, "K-frame I/O referenced before port set up ");
        return FALSE;
    }
    EnterCriticalSection(&p->cs_new_bus);
    KFRAME_WQUEUE &q = p->init_fnc_queue;
    BOOL room = q.count < KFRAME_QUEUE_SIZE;
    if (room) {
        WORD at = static_cast<WORD>((q.head + q.count) % KFRAME_QUEUE_SIZE);
        q.item[at] = index;
        q.event[at] = event;
        q.count++;
    }
    LeaveCriticalSection(&p->cs_new_bus);
    if (!room)
        report_error(ERR_WARNING, "K-Frame router event queue full");
    return room;
}

COMERR kframe_message_send(KFRM_PORT *p, WORD socket, const char *buffer, WORD length) {
    // Nothing but the log-in goes on a connection made since the log-in: the send would
    // connect again and hand the switcher a request before it knows this unit.
    if (p->logged_in) {
        kframe_connection_check(p, socket);
        if (!p->logged_in)
            return COMERR_CONNCLOSED;
    }
    if (debug_channel_now() == p->link.port && (debug_output_verbosity & 4))
        dbg_printf("\n%sTX: %.*s", p->dbg_prefix, static_cast<int>(length), buffer);
    COMERR r = tcplink_send(&p->link, socket, reinterpret_cast<const BYTE *>(buffer), length);
    if (r != COMERR_OK || (p->logged_in && TCPIPgetConnections(socket) != p->login_connection))
        kframe_connection_lost(p);
    return r;
}

void kframe_connection_lost(KFRM_PORT *p) {
    if (p->logged_in)
        p->login_lost = TRUE;
    p->logged_in = FALSE;
}

void kframe_connection_check(KFRM_PORT *p, WORD socket) {
    if (!(TCPIPgetState(socket) & 1) ||
        (p->logged_in && TCPIPgetConnections(socket) != p->login_connection))
        kframe_connection_lost(p);
}

int kframe_tx_request_check(KFRM_PORT *p) {
    if (p->response_timer > 0) {
        p->response_timer -= exec_elapsed_time(&p->response_timer_gtick);
        if (p->response_timer <= 0) {
            p->response_timer = 0;
            p->link.task_state = TSKS_RESET;
            kframe_count(128);
            if (kframe_debug_on(p))
                dbg_printf("\n%stask reset %d (response timer expired) ", p->dbg_prefix, __LINE__);
            return 0;
        }
    }
    BOOL step = FALSE;
    if (p->heartbeat_timer <= 0) {
        step = TRUE;
    } else {
        p->heartbeat_timer -= exec_elapsed_time(&p->heartbeat_timer_gtick);
        step = p->heartbeat_timer <= 0;
    }
    BOOL full_push = FALSE;
    if (step) {
        if (!kframe_tables_complete(p) && p->tx_cycle > 2)
            p->tx_cycle = 8;
        // Nothing goes to a switcher before the log-in on its connection.
        if (!p->logged_in)
            p->tx_cycle = 2;
        switch (p->tx_cycle) {
        case 0:
            break;
        case 2:
            send_authentication(p);
            response_start(p);
            kframe_count(32);
            break;
        case 4:
            full_push = TRUE;
            break;
        case 8: {
            static const char *const maps[] = {
                "Configuration-Request", "EngineeringSourceMap-Request", "LogicalSourceMap-Request",
                "VPEOutputMap-Request",  "VPEInputMap-Request",          "OutputTallyMap-Request"};
            for (const char *m : maps) {
                send_request(p, m);
                Sleep(50);
            }
            kframe_count(33);
            break;
        }
        default:
            send_request(p, "Heartbeat-Request");
            response_start(p);
            kframe_count(36);
            break;
        }
        p->tx_cycle = static_cast<WORD>((p->tx_cycle + 1) & 7);
        p->heartbeat_timer = KFRAME_HBTIME;
        exec_elapsed_time(&p->heartbeat_timer_gtick);
    }
    // Source names: the full push of step 4, else a range the change callback left.
    WORD first = 0, last = 0;
    if (full_push) {
        first = 1;
        last = 512;
        kframe_count(37);
    } else if (p->source_name_push_attempt == 0) {
        EnterCriticalSection(&p->cs_source_name_push);
        first = p->source_name_push_first;
        last = p->source_name_push_last;
        p->source_name_push_first = p->source_name_push_last = 0;
        LeaveCriticalSection(&p->cs_source_name_push);
    }
    if (!first)
        return 0;
    int sent = 0;
    char buffer[KFTX_BUFFER_LENGTH];
    memset(buffer, 0x55, sizeof buffer);
    for (int guard = 0; guard < 1024 && first && first <= last; guard++) {
        WORD length = kframe_send_source_names(p, &first, last, buffer, 256);
        if (length == 0)
            break;
        kframe_message_send(p, p->link.sock_current, buffer, length);
        sent = 1;
    }
    // The range is worked off: the next one may be taken.
    p->source_name_push_attempt = 0;
    for (WORD i = 256; i < KFTX_BUFFER_LENGTH; i++)
        if (static_cast<BYTE>(buffer[i]) != 0x55)
            report_error(ERR_FATAL, "K-Frame source name writer ran past its limit");
    return sent;
}

DWORD kframe_task(USER_PTR arg) {
    KFRM_PORT *p = tcpslot_task_slot(kframe_port_ctrl, MAX_KFRM_PORT, arg, ERR_FATAL,
                                     "kframe task: port index out of range");
    if (!p)
        return 0;
    cfg_setup_wait();
    p->link.task_state = TSKS_IDLE;
    p->tx_cycle = 0;
    while (running(p)) {
        port_setup(p);
        tcplink_new_socket_check(&p->link);
        switch (p->link.task_state) {
        case TSKS_IDLE:
            __atomic_store_n(&p->suite_available, 0, __ATOMIC_RELEASE);
            kframe_count(0);
            tcplink_idle_step(&p->link);
            break;
        case TSKS_RESET:
            reset_step(p);
            break;
        default:
            kframe_count(3);
            normal_pass(p);
            break;
        }
        exec_task_return(p->task_no);
    }
    TASKHDL task = p->task_no;
    dbg_printf("\nkframe task exiting %s-%d ", p->router_name, p->link.port);
    port_remove(p);
    exec_task_terminate(task);
}

BOOL kframe_register() {
    COMM_HANDLERS h = reader_handlers(kframe_init, kframe_setup, kframe_remove, kframe_init_fnc);
    h.change = kframe_change_fnc;
    return comm_model_driver_register(RM_KFRAME, h);
}
