// The panel ports: the table of port records, the panel task that turns the configuration text
// into running ports and invites offline panels, one port task per running port, the port
// locks, and the services other subsystems call to reach a port.
#include <pwd.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "cfg/cfgstore.h"
#include "comm/ip/tcpip.h"
#include "comm/ip/udp.h"
#include "exec/mailbox.h"
#include "exec/report.h"
#include "exec/task.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "net/changeover/xover.h"
#include "panels/qem.h"
#include "panels/qemimage.h"
#include "panels/qemusers.h"
#include "port/win32.h"
#include "tally/exp.h"
#include "util/snprintf.h"

QEM_PORT qem_port_ctrl[MAX_QEM_PORT];
WORD qem_task_no = QEM_NO_TASK;
MEMIDX qem_resource_device[MAX_RD];
MEMIDX qem_resource_device_report[MAX_RD];

char qem_debug_data_text_button[MAX_QEM_PORT][PANELS_PER_PORT][BUTTONS_PER_PANEL][4][19];
DWORD qem_debug_data_color[MAX_QEM_PORT][PANELS_PER_PORT][BUTTONS_PER_PANEL];
char qem_debug_data_text_panel[MAX_QEM_PORT][PANELS_PER_PORT][51];
int qem_debug_data_status_panel[MAX_QEM_PORT][PANELS_PER_PORT];
WORD qem_debug_data_text_report[MAX_QEM_PORT][PANELS_PER_PORT][BUTTONS_PER_PANEL];
char qem_debug_data_text_mem[40];
std::atomic<WORD> qem_debug_change{0xFFFF};

namespace {

WORD qemPortfreelist[MAX_QEM_PORT];
WORD qemPorttop = 0;
CRITICAL_SECTION cs_qem;
HANDLE hWaitQEM = 0, hRebuildQEM = 0, hIONameUpdateQEM = 0;
WORD udp_handle = 0xFFFF;

const char *port_name(const QEM_PORT *lp) {
    return lp->panel_root_node ? lp->panel_root_node->name : "";
}

BOOL unit_active() {
    return qem_hooks.unit_active ? qem_hooks.unit_active() : xover_local_active(56);
}

DWORD task_stack() {
    return static_cast<DWORD>(expression_handler_stack) * expression_complexity + 10000;
}

void freelist_reset() {
    qemPorttop = 0;
    for (int n = MAX_QEM_PORT - 1; n >= 0; n--)
        qemPortfreelist[qemPorttop++] = static_cast<WORD>(n);
}

void freelist_push(WORD port) {
    qem_lock(MAX_QEM_PORT);
    if (qemPorttop < MAX_QEM_PORT)
        qemPortfreelist[qemPorttop++] = port;
    qem_unlock(MAX_QEM_PORT);
}

int freelist_pop() {
    qem_lock(MAX_QEM_PORT);
    int port = qemPorttop > 0 ? qemPortfreelist[--qemPorttop] : -1;
    qem_unlock(MAX_QEM_PORT);
    return port;
}

void debug_mirror_reset() {
    memset(qem_debug_data_text_button, ' ', sizeof qem_debug_data_text_button);
    memset(qem_debug_data_color, 0, sizeof qem_debug_data_color);
    memset(qem_debug_data_text_panel, 0, sizeof qem_debug_data_text_panel);
    memset(qem_debug_data_status_panel, 0, sizeof qem_debug_data_status_panel);
    for (auto &port : qem_debug_data_text_report)
        for (auto &panel : port)
            for (WORD &b : panel)
                b = 1;
    qem_debug_data_text_mem[0] = 0;
    qem_debug_mem_used = qem_debug_mem_total = 0;
    qem_debug_change = 0xFFFF;
}

void wake(QEM_PORT *lp) {
    if (lp->hUpdateQEM >= 0) {
        uint64_t one = 1;
        if (write(lp->hUpdateQEM, &one, sizeof one) < 0 && qem_debug())
            dbg_printf("\nQEM[%d]: wake-up not written", lp->port);
    }
}

// Applies the port node's settings (step 3 of the port start).
void apply_settings(QEM_PORT *lp, const OPTION &o) {
    if (o.port)
        lp->ip_port = static_cast<WORD>(o.port - 1);
    lp->dim_period = o.dim_period == 0 ? DIM_PERIOD : o.dim_period == 1 ? -1 : o.dim_period * 1000;
    lp->off_period = o.off_period <= 1 ? OFF_PERIOD : o.off_period * 1000;
    lp->norm_level = o.norm_level ? o.norm_level : 100;
    lp->dim_level = o.dim_level ? o.dim_level : 10;
    memset(lp->button_ballistic, 0, sizeof lp->button_ballistic);
    if (o.ballistic) {
        for (int i = 0; i < 16; i++) {
            float v =
                (expf(static_cast<float>(i) / 4.0f) - 1.0f) * static_cast<float>(o.ballistic - 1);
            lp->button_ballistic[16 + i] = lp->button_ballistic[15 - i] = static_cast<WORD>(v);
        }
    }
    if (o.fade_medium || o.fade_slow) {
        lp->fade_medium = static_cast<WORD>(o.fade_medium - 1);
        lp->fade_slow = static_cast<WORD>(o.fade_slow - 1);
    } else {
        lp->fade_medium = 100;
        lp->fade_slow = 300;
    }
    if (o.text_flash_on || o.text_flash_period) {
        lp->text_flash_on = static_cast<WORD>(o.text_flash_on - 1);
        lp->text_flash_period = static_cast<WORD>(o.text_flash_period - 1);
    } else {
        lp->text_flash_on = 400;
        lp->text_flash_period = 1600;
    }
}

void reset_operating_state(QEM_PORT *lp) {
    for (WORD &t : lp->txlength)
        t = QEM_TX_HEADER;
    lp->button_down = lp->focus_pos = -1;
    memset(lp->button_image, 0xFF, sizeof lp->button_image);
    memset(lp->button_color, 0xFF, sizeof lp->button_color);
    lp->setcolor_select = lp->setcolor_select_change = -1;
    lp->setcolor_sort = 0;
    lp->setcolor_command = -1;
    static const int items[4] = {1, 2, 0, 0};
    static const int ranges[10] = {3, 10, 31, 137, 359, 100, 100, 255, 255, 255};
    memset(lp->setcolor_item, 0, sizeof lp->setcolor_item);
    memcpy(lp->setcolor_item, items, sizeof items);
    memset(lp->setcolor_item_range, 0, sizeof lp->setcolor_item_range);
    memcpy(lp->setcolor_item_range, ranges, sizeof ranges);
    lp->profile_pos = lp->assigned_pos = lp->cd_pos = lp->assigned_edit_pos = 0;
    lp->rc.index_level = 0;
    lp->rc.list_pos = 0;
    lp->rc.search[0].pos = 0;
    lp->dst_root_node = lp->src_root_node = nullptr;
    lp->takeconfirm_pos = lp->takepending_pos = -1;
    lp->panel_state = PS_PF;
    lp->option_state = OS_OFF;
    lp->option_group = OG_all;
    lp->login_state = LS_OFF;
    memset(lp->username, 0, sizeof lp->username);
    lp->userid = -1;
    lp->setup_period = 45;
    lp->offline_period = 0;
    lp->idle_period = 0;
    memset(lp->button_delegate, 0, sizeof lp->button_delegate);
    memset(lp->button_available, 0, sizeof lp->button_available);
    memset(lp->bm_button_filter, 0, sizeof lp->bm_button_filter);
    memset(lp->bm_rotary_filter, 0, sizeof lp->bm_rotary_filter);
    memset(lp->button_color_depth, 0, sizeof lp->button_color_depth);
    memset(lp->qem_detail, 0, sizeof lp->qem_detail);
    lp->detail_panel = lp->detail_select = lp->detail_cycle = 0;
}

// Profile selection and the check of the state against the profile (steps 9 to 11).
void select_profile(QEM_PORT *lp) {
    ITEM_TREE_NODE *port_node = lp->panel_root_node;
    const char *current = reinterpret_cast<const char *>(lp->profile_current);
    ITEM_TREE_NODE *profile = findTreeItemByName(port_node->child, current);
    if (!profile) {
        ITEM_TREE_NODE *first = port_node->child;
        snprintf(reinterpret_cast<char *>(lp->profile_current), sizeof lp->profile_current, "%s",
                 first ? first->name : "");
        profile = first;
    }
    int profiles = countTreeItem(port_node->child);
    if (profiles == 1) {
        // The only profile opens at once, unless it is locked to users the panel's is not one
        // of: then the profile page stays, where choosing it offers the login, so a lock on a
        // port's only profile holds as it does on any other.
        OPTION access{};
        propagate_option(&access, nullptr);
        propagate_option(&access, port_node);
        propagate_option(&access, profile);
        if (lp->panel_state == PS_PF && accessGranted(lp->userid, &access))
            lp->panel_state = PS_RC_DST;
        OPTION *o = profile->option;
        if ((!o || o->operation < OO_CD) && !profile->child) {
            if (!o)
                o = profile->option = newOption();
            if (o) {
                o->enable |= OF_EDIT;
                o->enable_mask |= OF_EDIT;
            }
            if (lp->panel_state == PS_RC_DST)
                lp->option_state = OS_none;
        }
    } else if (profiles == 0) {
        ITEM_TREE_NODE *node = newTreeNode();
        if (node) {
            snprintf(node->name, sizeof node->name, "AUTO");
            node->option = newOption();
            if (node->option) {
                node->option->enable = node->option->enable_mask = OF_EDIT;
                node->option->operation = OO_RC;
            }
            port_node->child = appendTree(port_node->child, node);
            snprintf(reinterpret_cast<char *>(lp->profile_current), sizeof lp->profile_current,
                     "AUTO");
            profile = node;
        }
        lp->panel_state = PS_RC_DST;
        lp->option_state = OS_none;
    }
    if (!profile)
        return;
    OPTION option{};
    propagate_option(&option, nullptr);
    propagate_option(&option, port_node);
    propagate_option(&option, profile);
    ITEM_TREE_NODE *item =
        findTreeItemByName(profile->child, reinterpret_cast<const char *>(lp->assigned_current));
    if (!item)
        item = profile->child;
    snprintf(reinterpret_cast<char *>(lp->assigned_current), sizeof lp->assigned_current, "%s",
             item ? item->name : "");
    if (countTreeItem(profile->child) == 1 && lp->panel_state == PS_RC_DST && item &&
        !item->child && !(option.enable & OF_EDIT))
        lp->panel_state = PS_RC_SRCLIST;
    bool has_option = profile->option != nullptr;
    BYTE operation = option.operation;
    switch (lp->panel_state) {
    case PS_RC_DSTLIST:
    case PS_RC_DSTSEARCH:
    case PS_RC_DSTENTRY:
    case PS_RC_SRCLIST:
    case PS_RC_SRCSEARCH:
    case PS_RC_SRCENTRY: {
        if (has_option && operation >= OO_CD) {
            lp->panel_state = PS_PF;
            break;
        }
        if (!item) {
            lp->panel_state = PS_PF;
            break;
        }
        bool dst = lp->panel_state <= PS_RC_DSTENTRY;
        if (dst && qem_hooks.rebuild_destinations)
            qem_hooks.rebuild_destinations(lp, item);
        if (!dst && qem_hooks.rebuild_sources)
            qem_hooks.rebuild_sources(lp, item);
        lp->rc.search_level = 1;
        lp->rc.search[0].node = dst ? lp->dst_root_node : lp->src_root_node;
        lp->rc.search[0].pos = 0;
        break;
    }
    case PS_VC_VALLIST:
        if (has_option && operation != OO_VAR)
            lp->panel_state = PS_PF;
        break;
    case PS_CD_SENSE:
    case PS_CD_ALL:
    case PS_CD_SPEC:
    case PS_CD_VALLIST:
        if (has_option && operation != OO_CD)
            lp->panel_state = PS_PF;
        break;
    case PS_SYS_LIST:
        lp->rc.search_level = 1;
        lp->rc.search[0].node = profile->child;
        lp->rc.search[0].pos = 0;
        break;
    default:
        if (operation > OO_RC)
            lp->panel_state = PS_PF;
        break;
    }
}

void start_timers(QEM_PORT *lp) {
    QEM_TIMER *timers[] = {&lp->takeconfirm_timer,
                           &lp->group_timer,
                           &lp->cancel_timer,
                           &lp->detail_timer,
                           &lp->monitor_timer,
                           &lp->setcolor_timer,
                           &lp->setcolorconfirm_timer,
                           &lp->page_timer,
                           &lp->announce_timer,
                           &lp->more_timer,
                           &lp->save_timer,
                           &lp->text_flash_timer,
                           &lp->backhide_timer,
                           &lp->qem_update_timer,
                           &lp->entry_timer,
                           &lp->logout_timer,
                           &lp->offer_timer};
    for (QEM_TIMER *t : timers) {
        t->ms = 0;
        exec_elapsed_time(&t->gtick);
    }
    lp->sync_timer = 0;
    exec_elapsed_time(&lp->sync_timer_gtick);
    lp->reset_timer = 0;
    exec_elapsed_time(&lp->reset_timer_gtick);
    lp->request_timer = 0;
    exec_elapsed_time(&lp->request_timer_gtick);
    qem_timer_start(lp, lp->dim_timer, lp->dim_period);
    qem_timer_start(lp, lp->off_timer, lp->off_period);
    lp->more_range = lp->voffset = lp->page_total = 0;
    lp->text_flash_active = FALSE;
    if (qem_hooks.init_announce)
        qem_hooks.init_announce(lp, TRUE);
}

[[noreturn]] void port_task_end(QEM_PORT *lp, TASKHDL me) {
    qem_port_remove(lp);
    freelist_push(lp->port);
    exec_task_terminate(me);
}

// The port task's part before its passes; FALSE when the port has no panels.
bool port_start(QEM_PORT *lp) {
    qem_lock(lp->port);
    ITEM_TREE_NODE *node = lp->panel_root_node;
    OPTION own = node && node->option ? *node->option : OPTION{};
    lp->panels_per_port = own.panels;
    lp->port_closing = 0;
    memset(qem_debug_data_status_panel[lp->port], 0, sizeof qem_debug_data_status_panel[0]);
    lp->debug_button = lp->debug_rotary = lp->debug_command = -1;
    lp->hUpdateQEM = -1;
    lp->ip_port = QEM_TCPIP_PORT;
    apply_settings(lp, own);
    for (int p = 0; p < PANELS_PER_PORT; p++) {
        lp->panel_timer[p].ms = 0;
        exec_elapsed_time(&lp->panel_timer[p].gtick);
        if (p >= lp->panels_per_port)
            continue;
        DWORD ip = own.ip[p];
        lp->new_ip[p] = ip;
        MySnprintf(qem_debug_data_text_panel[lp->port][p], sizeof qem_debug_data_text_panel[0][0],
                   "%.20s %d/%d - %u.%u.%u.%u %u", port_name(lp), p + 1, lp->panels_per_port,
                   ip >> 24, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF, ip & 0xFF, lp->ip_port);
        lp->panel_change[p] = 1;
    }
    qem_debug_change |= 0x01;
    qem_unlock(lp->port);
    if (qem_hooks.device_update)
        qem_hooks.device_update();
    if (lp->panels_per_port == 0) {
        if (qem_debug())
            dbg_printf("\nQEM[%d] task closing, no panels specified", lp->port);
        return false;
    }

    qem_lock(lp->port);
    reset_operating_state(lp);
    propagate_option(&lp->option, nullptr);
    propagate_option(&lp->option, node);
    if (qem_hooks.restore_state)
        qem_hooks.restore_state(lp);
    select_profile(lp);
    start_timers(lp);
    if (lp->userid >= 0) {
        struct passwd *pw =
            qem_hooks.user_name ? nullptr : getpwuid(static_cast<uid_t>(lp->userid));
        const char *name =
            qem_hooks.user_name ? qem_hooks.user_name(lp->userid) : (pw ? pw->pw_name : "");
        snprintf(lp->username[0], sizeof lp->username[0], "%s", name ? name : "");
        if (qem_debug())
            dbg_printf("\nQEM[%d] %s - user %s previously logged in", lp->port, port_name(lp),
                       lp->username[0]);
        // A restored login times out like a fresh one.
        qem_timer_start(lp, lp->logout_timer, LOGOUT_PERIOD);
    }
    lp->hUpdateQEM = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (lp->hUpdateQEM < 0)
        report_error(ERR_FATAL, "QEM: port wake-up descriptor not created");
    memset(lp->buttons_on_panel, 0, sizeof lp->buttons_on_panel);
    if (qem_hooks.reserve_buttons) {
        qem_hooks.reserve_buttons(lp);
    } else {
        int n = lp->panels_per_port * BUTTONS_PER_PANEL;
        memset(lp->buttons_on_panel, 1, static_cast<size_t>(n));
        lp->buttons_per_port = n;
    }
    if (qem_debug())
        dbg_printf("\nQEM[%d] %s - port task starting... ", lp->port, port_name(lp));
    lp->shortest_timer = QEM_TICK;
    qem_unlock(lp->port);
    return true;
}

DWORD port_task_body(USER_PTR arg) {
    int port = static_cast<int>(arg);
    if (port < 0 || port >= MAX_QEM_PORT)
        report_error(ERR_FATAL, "QEM: port task of no port");
    QEM_PORT *lp = &qem_port_ctrl[port];
    qem_lock(lp->port);
    TASKHDL me = lp->task_no;
    qem_unlock(lp->port);
    if (!port_start(lp))
        port_task_end(lp, me);
    for (;;) {
        qem_lock(lp->port);
        BOOL run = lp->run;
        qem_unlock(lp->port);
        if (!run || !unit_active()) {
            if (qem_debug())
                dbg_printf("\nQEM[%d] %s - port task stopping... ", lp->port, port_name(lp));
            port_task_end(lp, me);
        }
        qem_new_socket_check(lp);
        // Offline panels are connected outside the port lock: a refused connect pauses, and
        // the other subsystems must not wait for it. (Only this task changes the handles.)
        for (int p = 0; p < lp->panels_per_port; p++) {
            qem_lock(lp->port);
            WORD h = lp->sock[p];
            bool offline = lp->panel_timer[p].ms == 0;
            qem_unlock(lp->port);
            if (h != QEM_NO_SOCKET && offline && !(TCPIPgetState(h) & 1)) {
                SOCKET s;
                COMERR rc = COMERR_OK;
                TCPIPConnected(h, &s, &rc, 0);
            }
        }
        WORD socks[PANELS_PER_PORT];
        WORD n = 0;
        qem_lock(lp->port);
        lp->reset_timer += exec_elapsed_time(&lp->reset_timer_gtick);
        bool reset = lp->reset_timer > RESET_PERIOD;
        if (reset)
            lp->reset_timer = 0;
        for (int p = 0; p < lp->panels_per_port; p++) {
            if (lp->sock[p] == QEM_NO_SOCKET)
                continue;
            if (lp->panel_timer[p].ms != 0)
                socks[n++] = lp->sock[p];
            else if (reset)
                TCPIPReset(lp->sock[p]);
        }
        int wait = lp->debug_button >= 0 ? 20 : lp->shortest_timer;
        int fd = lp->hUpdateQEM;
        qem_unlock(lp->port);
        if (qem_debug(0x10))
            dbg_printf("\nQEM[%d] idle %s", lp->port, port_name(lp));
        TCPReceiveWaitMultiple(socks, n, &fd, 1, static_cast<DWORD>(wait > 0 ? wait : QEM_TICK));
        if (qem_hooks.before_pass)
            qem_hooks.before_pass(lp);
        qem_lock(lp->port);
        int before = lp->shortest_timer;
        lp->shortest_timer = -1;
        qem_operate(lp);
        if (qem_hooks.update)
            qem_hooks.update(lp);
        else
            qem_update_basic(lp);
        if (lp->shortest_timer != before && qem_debug(0x20))
            dbg_printf("\nQEM[%d] next tick %d", lp->port, lp->shortest_timer);
        if (lp->shortest_timer < 0)
            lp->shortest_timer = QEM_TICK;
        qem_unlock(lp->port);
        exec_task_return(me);
    }
}

DWORD panel_task_body(USER_PTR) {
    qem_task(0);
    return 0;
}

// Stops every port task and waits until all have ended.
void stop_ports() {
    for (QEM_PORT &p : qem_port_ctrl) {
        qem_lock(p.port);
        if (p.task_no != QEM_NO_TASK) {
            p.run = FALSE;
            wake(&p);
        }
        qem_unlock(p.port);
    }
    for (;;) {
        bool running = false;
        for (QEM_PORT &p : qem_port_ctrl) {
            qem_lock(p.port);
            running = running || p.task_no != QEM_NO_TASK;
            qem_unlock(p.port);
        }
        if (!running)
            return;
        if (qem_debug())
            dbg_printf("\nQEM: closing ports");
        exec_task_delay(0, 300);
    }
}

// Draws the invitation image of one panel: the port name (and panel number) and its address.
void invitation_image(const QEM_PORT *lp, int panel, BYTE *image) {
    memset(image, 0, QEM_IMAGE_BYTES);
    char title[48];
    if (lp->panels_per_port > 1)
        snprintf(title, sizeof title, "%s-%d", port_name(lp), panel + 1);
    else
        snprintf(title, sizeof title, "%s", port_name(lp));
    DWORD ip = lp->ip[panel] ? lp->ip[panel] : lp->new_ip[panel];
    char address[20];
    snprintf(address, sizeof address, "%u.%u.%u.%u", ip >> 24, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF,
             ip & 0xFF);
    qem_draw_text(image, title, 0, 24, 0);
    qem_draw_text(image, address, 24, 32, 1);
}

} // namespace

BOOL qem_debug(DWORD verbosity_bits) {
    if (!debug_flag[QEM_DEBUG_FLAG])
        return FALSE;
    return verbosity_bits == 0 || (debug_output_verbosity & verbosity_bits) != 0;
}

void qem_lock(WORD port) {
    EnterCriticalSection(port < MAX_QEM_PORT ? &qem_port_ctrl[port].cs_port : &cs_qem);
}

void qem_unlock(WORD port) {
    LeaveCriticalSection(port < MAX_QEM_PORT ? &qem_port_ctrl[port].cs_port : &cs_qem);
}

void qem_wake(QEM_PORT *lp) {
    wake(lp);
}

void qem_debug_mem_update() {
    DWORD nodes = (qem_debug_mem_used - static_cast<DWORD>(qem_option_count) * sizeof(OPTION)) /
                  sizeof(ITEM_TREE_NODE);
    snprintf(qem_debug_data_text_mem, sizeof qem_debug_data_text_mem, "mem=%u-%u(%u,%u)/%u",
             QEM_VERSION, qem_debug_mem_used, nodes, qem_option_count, qem_debug_mem_total);
    qem_debug_change |= 0x02;
}

BOOL qem_init() {
    freelist_reset();
    for (int i = 0; i < MAX_QEM_PORT; i++) {
        QEM_PORT &p = qem_port_ctrl[i];
        memset(&p, 0, sizeof p);
        p.task_no = QEM_NO_TASK;
        p.port = static_cast<WORD>(i);
        p.ip_port = QEM_TCPIP_PORT;
        p.hUpdateQEM = -1;
        InitializeCriticalSection(&p.cs_port, 0);
        for (int k = 0; k < PANELS_PER_PORT; k++)
            p.sock[k] = QEM_NO_SOCKET;
    }
    InitializeCriticalSection(&cs_qem, 0);
    for (MEMIDX &m : qem_resource_device_report)
        m = 0xFFFF;
    debug_mirror_reset();
    hWaitQEM = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    hRebuildQEM = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    hIONameUpdateQEM = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    if (!hWaitQEM || !hRebuildQEM || !hIONameUpdateQEM)
        report_error(ERR_FATAL, "QEM: events not created");
    TASKHDL task = exec_task_assign();
    if (task == NULL_TASK) {
        qem_task_no = QEM_NO_TASK;
        return TRUE;
    }
    qem_task_no = task;
    if (exec_task_create_ex(task, panel_task_body, task_stack(), 1, 0, 0, 0, 0) != RET_OK) {
        exec_task_unassign(task);
        qem_task_no = QEM_NO_TASK;
    }
    return TRUE;
}

void qem_port_remove(QEM_PORT *lp) {
    qem_lock(lp->port);
    if (lp->task_no != QEM_NO_TASK) {
        for (int p = 0; p < PANELS_PER_PORT; p++) {
            if (lp->sock[p] != QEM_NO_SOCKET)
                TCPIPUninstall(lp->sock[p]);
            lp->sock[p] = QEM_NO_SOCKET;
            lp->ip[p] = 0;
            lp->new_ip[p] = 0;
            lp->panel_timer[p].ms = 0;
        }
        lp->task_no = QEM_NO_TASK;
    }
    if (lp->hUpdateQEM >= 0) {
        close(lp->hUpdateQEM);
        lp->hUpdateQEM = -1;
    }
    freeTree(lp->dst_root_node);
    freeTree(lp->src_root_node);
    lp->dst_root_node = lp->src_root_node = nullptr;
    qem_unlock(lp->port);
}

BOOL qem_new_socket_check(QEM_PORT *lp) {
    qem_lock(lp->port);
    for (int p = 0; p < PANELS_PER_PORT; p++) {
        if (lp->new_ip[p] == 0)
            continue;
        if (lp->sock[p] != QEM_NO_SOCKET) {
            TCPIPUninstall(lp->sock[p]);
            lp->sock[p] = QEM_NO_SOCKET;
        }
        lp->ip[p] = lp->new_ip[p];
        lp->new_ip[p] = 0;
        DWORD ip = lp->ip[p];
        char address[40];
        snprintf(address, sizeof address, "%u.%u.%u.%u:%u", ip >> 24, (ip >> 16) & 0xFF,
                 (ip >> 8) & 0xFF, ip & 0xFF, lp->ip_port);
        WORD handle = QEM_NO_SOCKET;
        if (TCPIPInstall4(0, address, nullptr, 0, CLIENT_MODE, &handle, 0) != COMERR_OK) {
            lp->sock[p] = QEM_NO_SOCKET;
            if (qem_debug())
                dbg_printf("\nQEM[%d]: can't create SOCKET for %s ", lp->port, address);
        } else {
            lp->sock[p] = handle;
            if (qem_debug(0x01))
                dbg_printf("\nQEM[%d]: port installed at %s ", lp->port, address);
        }
    }
    qem_unlock(lp->port);
    return TRUE;
}

void cleanup_qem_ports() {
    int slowest = -1;
    for (QEM_PORT &p : qem_port_ctrl) {
        qem_lock(p.port);
        if (p.task_no != QEM_NO_TASK && p.panels_per_port) {
            p.qem_update |= static_cast<WORD>((1u << p.panels_per_port) - 1);
            p.port_closing = 2;
            if (p.fade_slow > slowest)
                slowest = p.fade_slow;
            wake(&p);
        }
        qem_unlock(p.port);
    }
    if (slowest >= 0)
        exec_task_delay(0, static_cast<DWORD>(slowest + 100));
}

int qem_invite_offline() {
    int counter = 0;
    BYTE datagram[1000];
    for (QEM_PORT &p : qem_port_ctrl) {
        if (counter >= BUTTONS_PER_PANEL)
            break;
        qem_lock(p.port);
        for (int k = 0; p.task_no != QEM_NO_TASK && k < p.panels_per_port; k++) {
            if (counter >= BUTTONS_PER_PANEL)
                break;
            if (p.panel_timer[k].ms != 0)
                continue;
            BYTE image[QEM_IMAGE_BYTES];
            invitation_image(&p, k, image);
            DWORD ip = p.ip[k] ? p.ip[k] : p.new_ip[k];
            size_t n = qem_build_invitation(datagram, sizeof datagram, counter, ip, image);
            if (udp_handle == 0xFFFF) {
                WORD h = 0xFFFF;
                if (UDPInstall(0, QEM_UDP_PORT, FALSE, &h, nullptr) == COMERR_OK)
                    udp_handle = h;
            }
            if (udp_handle == 0xFFFF ||
                UDPSendBufferRX(udp_handle, 0xFFFFFFFFu, QEM_UDP_PORT, datagram,
                                static_cast<WORD>(n), 100) != COMERR_OK) {
                if (qem_debug())
                    dbg_printf("\nQEM UDP TX error - not sent=%u", static_cast<unsigned>(n));
            }
            counter++;
        }
        qem_unlock(p.port);
    }
    if (counter && qem_debug(0x01))
        dbg_printf("\nQEM: %d offline panel(s) invited", counter);
    return counter;
}

int qem_build_and_start(const char *text, BOOL active) {
    for (MEMIDX &m : qem_resource_device)
        m = 0xFFFF;
    newnode_flags = NF_NEW;
    qem_root_node = newTreeNode();
    if (qem_root_node)
        buildTreeLevel(qem_root_node, nullptr, text, 0);
    newnode_flags = NF_NEW | NF_EDIT;
    if (qem_hooks.load_edits)
        qem_hooks.load_edits();
    qem_debug_mem_update();
    memcpy(qem_resource_device_report, qem_resource_device, sizeof qem_resource_device);
    if (qem_hooks.access_groups)
        qem_hooks.access_groups();
    int count = 0;
    for (ITEM_TREE_NODE *c = qem_root_node ? qem_root_node->child : nullptr;
         c && count < MAX_QEM_PORT; c = c->sibling) {
        if (!c->option || !c->option->panels)
            continue;
        count++;
        if (!active)
            continue;
        int port = freelist_pop();
        if (port < 0)
            break;
        QEM_PORT *lp = &qem_port_ctrl[port];
        TASKHDL task = exec_task_assign();
        qem_lock(lp->port);
        lp->panel_root_node = c;
        memset(lp->profile_next_name, 0, sizeof lp->profile_next_name);
        lp->rc.dst_assign_next = nullptr;
        lp->task_no = task == NULL_TASK ? QEM_NO_TASK : task;
        // Set before the task runs, so that a stop asked for meanwhile is never undone.
        lp->run = TRUE;
        qem_unlock(lp->port);
        if (task == NULL_TASK)
            continue;
        if (exec_task_create_ex(task, port_task_body, task_stack(), 1, 0, 0, port, 0) != RET_OK) {
            exec_task_unassign(task);
            qem_lock(lp->port);
            lp->task_no = QEM_NO_TASK;
            qem_unlock(lp->port);
        }
    }
    if (active) {
        if (qem_debug())
            dbg_printf("\nQEM: configuration complete, %d port(s), %s", count,
                       qem_debug_data_text_mem);
    } else {
        dbg_printf("\nQEM: BACKUP configuration complete, %d port(s) suppressed, %s", count,
                   qem_debug_data_text_mem);
    }
    return count;
}

void qem_stop_and_release() {
    stop_ports();
    qem_lock(MAX_QEM_PORT);
    freelist_reset();
    qem_unlock(MAX_QEM_PORT);
    qem_tree_release();
}

DWORD qem_task(int) {
    if (qem_hooks.setup_wait)
        qem_hooks.setup_wait();
    else
        cfg_setup_wait();
    WaitForSingleObject(hWaitQEM, 30000);
    qem_sort_colors();
    if (qem_hooks.init_colors)
        qem_hooks.init_colors();
    BOOL cleanup = FALSE;
    static char text[MAX_QEM_SPEC];
    for (;;) {
        exec_task_return(qem_task_no);
        BOOL active = unit_active();
        int found = qem_spec_assemble(text, sizeof text);
        if (active && cleanup)
            cleanup_qem_ports();
        qem_stop_and_release();
        if (!found) {
            WaitForSingleObject(hRebuildQEM, 8000);
            continue;
        }
        if (text[0])
            qem_build_and_start(text, active);
        cleanup = TRUE;
        int io_state = 0;
        for (;;) {
            exec_task_return(qem_task_no);
            if (WaitForSingleObject(hRebuildQEM, 10000) == WAIT_OBJECT_0)
                break;
            if (io_state == 1)
                io_state = 2;
            if (WaitForSingleObject(hIONameUpdateQEM, 10) == WAIT_OBJECT_0)
                io_state = 1;
            if (io_state == 2) {
                cleanup = FALSE;
                break;
            }
            BOOL now = unit_active();
            if (now != active) {
                if (!now) {
                    dbg_printf("\nQEM: BACKUP - all ports closed");
                    debug_mirror_reset();
                } else {
                    dbg_printf("\nQEM: ACTIVE - ports to be re-opened");
                }
                break;
            }
            if (active)
                qem_invite_offline();
        }
    }
}

// ---- Services -------------------------------------------------------------------------------

void qem_proceed() {
    if (qem_task_no == QEM_NO_TASK)
        return;
    SetEvent(hWaitQEM);
    if (qem_debug())
        dbg_printf("\nQEM: starting to process configuration");
}

void qem_port_update(MEMIDX index) {
    if (index < MAX_QEM_PORT) {
        QEM_PORT *lp = &qem_port_ctrl[index];
        qem_lock(lp->port);
        lp->qem_update |= static_cast<WORD>((1u << lp->panels_per_port) - 1);
        wake(lp);
        qem_unlock(lp->port);
        if (qem_debug(0x01))
            dbg_printf("\nQEM[%d]: port %d dependent change report", index, index);
        return;
    }
    if (qem_task_no == QEM_NO_TASK)
        return;
    SetEvent(hRebuildQEM);
    if (qem_debug())
        dbg_printf("\nQEM: configuration change pending");
}

void qem_rd_update(MEMIDX router, WORD event) {
    if ((event != 27 && event != 28) || qem_task_no == QEM_NO_TASK)
        return;
    for (MEMIDX m : qem_resource_device_report)
        if (m == router) {
            SetEvent(hIONameUpdateQEM);
            if (qem_debug())
                dbg_printf("\nQEM: resource device change pending");
            return;
        }
}

WORD qem_ports_get_name(char *name, WORD size, MEMIDX port) {
    if (port >= MAX_QEM_PORT)
        return 0;
    QEM_PORT *lp = &qem_port_ctrl[port];
    qem_lock(lp->port);
    WORD length = 0;
    if (lp->task_no != QEM_NO_TASK && lp->panel_root_node) {
        length = static_cast<WORD>(strlen(lp->panel_root_node->name));
        if (length + 1 < size)
            memcpy(name, lp->panel_root_node->name, length + 1u);
    }
    qem_unlock(lp->port);
    return length;
}

int qem_ports_device_change(int device, int changes) {
    if (device > 0)
        return 0;
    int count = 0;
    for (QEM_PORT &p : qem_port_ctrl) {
        qem_lock(p.port);
        for (int k = 0; p.task_no != QEM_NO_TASK && k < p.panels_per_port; k++) {
            if (changes) {
                p.panel_change[k] = 1;
                count++;
            } else if (p.panel_change[k]) {
                p.panel_change[k] = 0;
                count++;
            }
        }
        qem_unlock(p.port);
    }
    return count;
}

int qem_ports_max_device() {
    return MAX_QEM_PORT * PANELS_PER_PORT;
}

int qem_ports_next_device(int sock, int offline) {
    bool found = sock < 0;
    for (int pass = 0; pass < 2; pass++) {
        for (QEM_PORT &p : qem_port_ctrl) {
            qem_lock(p.port);
            for (int k = 0; p.task_no != QEM_NO_TASK && k < p.panels_per_port; k++) {
                int t = p.panel_timer[k].ms;
                bool in_pass = pass == 0 ? t <= offline : t > offline;
                if (!in_pass)
                    continue;
                int handle = p.sock[k];
                if (found && handle != sock) {
                    qem_unlock(p.port);
                    return handle;
                }
                if (handle == sock)
                    found = true;
            }
            qem_unlock(p.port);
        }
    }
    return -1;
}

int qem_ports_device_status(int sock, BYTE *buffer) {
    for (QEM_PORT &p : qem_port_ctrl) {
        qem_lock(p.port);
        for (int k = 0; p.task_no != QEM_NO_TASK && k < p.panels_per_port; k++) {
            if (p.sock[k] != sock)
                continue;
            buffer[0] = static_cast<BYTE>(p.panel_timer[k].ms / 1000);
            DWORD ip = p.ip[k];
            buffer[1] = static_cast<BYTE>(ip);
            buffer[2] = static_cast<BYTE>(ip >> 8);
            buffer[3] = static_cast<BYTE>(ip >> 16);
            buffer[4] = static_cast<BYTE>(ip >> 24);
            buffer[5] = static_cast<BYTE>(p.ip_port);
            buffer[6] = static_cast<BYTE>(p.ip_port >> 8);
            buffer[7] = static_cast<BYTE>(p.port);
            buffer[8] = static_cast<BYTE>(k);
            buffer[9] = p.panels_per_port;
            buffer[10] = BUTTONS_PER_PANEL;
            qem_unlock(p.port);
            return 11;
        }
        qem_unlock(p.port);
    }
    return 0;
}

void qem_button_change(WORD portpanel, int button, int rotary) {
    int port = portpanel / PANELS_PER_PORT, panel = portpanel % PANELS_PER_PORT;
    if (port >= MAX_QEM_PORT)
        return;
    QEM_PORT *lp = &qem_port_ctrl[port];
    qem_lock(lp->port);
    if (button >= 0 && button < BUTTONS_PER_PANEL) {
        int b = panel * BUTTONS_PER_PANEL + button;
        if (b == lp->debug_button) {
            lp->debug_button_timer.ms = DB_HOLDOFF_PERIOD;
        } else {
            lp->debug_button = b;
            lp->debug_button_timer.ms = DB_INITIAL_PERIOD;
        }
        exec_elapsed_time(&lp->debug_button_timer.gtick);
        wake(lp);
    }
    if (rotary >= 0) {
        lp->debug_rotary = panel * 4 + rotary;
        wake(lp);
    }
    qem_unlock(lp->port);
}

void qem_send_command(WORD portpanel, int command) {
    int port = portpanel / PANELS_PER_PORT, panel = portpanel % PANELS_PER_PORT;
    if (port >= MAX_QEM_PORT || command < 0)
        return;
    QEM_PORT *lp = &qem_port_ctrl[port];
    qem_lock(lp->port);
    lp->debug_command = panel * BUTTONS_PER_PANEL + command;
    wake(lp);
    qem_unlock(lp->port);
}

// ---- The display pass's least form ----------------------------------------------------------

void qem_update_basic(QEM_PORT *lp) {
    if (lp->port_closing == 1)
        return;
    WORD update = lp->qem_update;
    lp->qem_update = 0;
    for (int p = 0; p < lp->panels_per_port; p++) {
        if (update & QEM_UPDATE_HEARTBEAT) {
            WORD mask = 0;
            for (int b = 0; b < BUTTONS_PER_PANEL; b++)
                if (lp->buttons_on_panel[p * BUTTONS_PER_PANEL + b])
                    mask = static_cast<WORD>(mask | (1u << b));
            int reg = lp->setcolor_item[SCI_REG];
            DWORD dim = reg >= 0 && reg < QEM_COLOR_REGISTERS ? colors[reg][0] : 0;
            qem_msg_filter(lp, p, mask, 0);
            qem_msg_settings(lp, p, dim);
        }
        if (lp->panel_timer[p].ms != 0) {
            bool empty = true;
            for (auto &line : lp->qem_detail[p])
                if (line[0])
                    empty = false;
            if (empty) {
                qem_msg_request_details(lp, p);
                if (qem_debug())
                    dbg_printf("\nQEM[%d] request details to %s %d/%d", lp->port, port_name(lp),
                               p + 1, lp->panels_per_port);
            }
        }
        qem_send(lp, p, TRUE);
    }
    if (lp->port_closing == 2)
        lp->port_closing = 1;
}
