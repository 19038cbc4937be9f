// The 5911 handler: the one port of 4096 channels, its groups of 8 owned by boards or virtual
// boards, the channel map, the GPI output status devices and their outputs, the states boards
// report, the input reads and the port's task, which runs the links, the output changes and
// the evaluations of the port's output devices.
#include "gpi/boards/dio5911.h"
#include "gpi/boards/dio5911tcp.h"
#include "gpi/boards/dio59dump.h"
#include "gpi/boards/dio59result.h"

#include <cstdio>
#include <cstring>

#include "cfg/recrun.h"
#include "comm/devmodel.h"
#include "comm/ip/sockwait.h"
#include "console/debug/dbgpage.h"
#include "exec/report.h"
#include "exec/task.h"
#include "gpi/gpiport.h"
#include "gpi/gpiport_private.h"
#include "log/dbgcounters.h"
#include "log/logger.h"
#include "net/changeover/xover.h"
#include "statdev/dispatch.h"
#include "statdev/info.h"
#include "statdev/names.h"
#include "statdev/statdev.h"
#include "statdev/types.h"
#include "tally/sdvtally.h"
#include "tally/tally.h"
#include "var/named.h"
#include "var/sysvar.h"

DIO5911PORT dio5911_port_ctrl;
DIO5911INPUT dio5911_input_ctrl[10240];
DIO5911DEVICE dio5911_device[MAX_5911_DEVICE_PER_PORT];

namespace {

std::recursive_mutex tally_info_lock;
std::mutex changebits_lock;
std::recursive_mutex task_lock; // the task number and its event-wait user

// Task message types and the events they become.
constexpr WORD MSG_EVALUATE = 1, MSG_EVALUATE_SINGLE = 2, MSG_REMOVE = 21, MSG_OPCHG = 22,
               MSG_RXMSG = 25, MSG_TXMSG = 26, MSG_RESET = 53, MSG_RESETDONE = 54, MSG_FAIL = 55;
constexpr DWORD NORMAL_MAIN_TASK_TIMEOUT = 1000;

struct DEVICE_INDEX {
    DWORD index;
    DWORD type;
};

void port_clear() {
    DIO5911PORT &p = dio5911_port_ctrl;
    p.main_task_no = 512;
    p.input_start_group = 0xFFFF;
    p.ioaddress = DIO5911_DEFAULT_BASE_ADDRESS;
    p.iolength = 0;
    p.virtual_ioaddress = MAX_5911_IO_PER_PORT;
    for (WORD &v : p.virtual_devices)
        v = NULL_5911_DEVICE;
    for (DIO5911GROUP &g : p.group) {
        g = {};
        g.device_no = NULL_5911_DEVICE;
        g.addr_in_device = MAX_5911_IO_PER_PORT;
    }
    for (SDVIDX &s : p.gpiout)
        s = 0xFFFFFFFF;
    p.gpiout_count = 0;
}

void task_message_send(WORD type, DWORD index, DWORD device_type) {
    std::lock_guard<std::recursive_mutex> hold(task_lock);
    const DIO5911PORT &p = dio5911_port_ctrl;
    if (p.main_task_no >= 512 || p.com_event_user >= MAX_EVENTWAIT_USER)
        return;
    DEVICE_INDEX m{index, device_type};
    comEventWaitSetEvent(p.com_event_user, type, &m, sizeof m);
}

bool active_unit() {
    return xover_local_active(0) != FALSE;
}

// Queues one output of a group to its board, or to every virtual board.
void queue_output(const DIO5911GROUP &g, WORD a, bool on) {
    DWORD address = g.addr_in_device + a % 8u;
    if (g.virtual_device) {
        for (WORD v : dio5911_port_ctrl.virtual_devices)
            if (v < MAX_5911_DEVICE_PER_PORT)
                dio5911com_output_change_queue(0, v, address, on, GPI_NULL_DURATION);
    } else {
        dio5911com_output_change_queue(0, g.device_no, address, on, GPI_NULL_DURATION);
    }
}

struct device_window {
    WORD base = 0, size = 0, model = 0;
};

device_window window_of(SDVIDX device) {
    device_window w;
    statdev_get_info(device, SDINFO_BASE, &w.base);
    statdev_get_info(device, SDINFO_SIZE, &w.size);
    statdev_get_info(device, SDINFO_MODEL, &w.model);
    return w;
}

void mark_defined(WORD base, WORD size, bool set, uint64_t kept = 0) {
    std::lock_guard<std::recursive_mutex> hold(tally_info_lock);
    for (DWORD o = base; o < DWORD(base) + size && o < MAX_5911_IO_PER_PORT; o++) {
        if (o - base < 64 && (kept >> (o - base) & 1))
            continue;
        BYTE &b = dio5911_port_ctrl.group[o / 8].output_defined_bitmap;
        b = static_cast<BYTE>(set ? b | (1u << (o % 8)) : b & ~(1u << (o % 8)));
    }
}

// The outputs of a window (bit k: output base + k) that another output device of the port
// drives as well: the one made again under the same address while this one still waited for
// its removal. Its removal leaves them to that device.
uint64_t window_held_by_others(SDVIDX device, const device_window &w) {
    SDVIDX others[MAX_5911_IO_PER_PORT];
    WORD n = 0;
    {
        std::lock_guard<std::recursive_mutex> hold(tally_info_lock);
        for (SDVIDX s : dio5911_port_ctrl.gpiout)
            if (s != 0xFFFFFFFF && s != device)
                others[n++] = s;
    }
    uint64_t held = 0;
    for (WORD i = 0; i < n; i++) {
        device_window o = window_of(others[i]);
        for (WORD k = 0; k < w.size && k < 64; k++) {
            DWORD a = DWORD(w.base) + k;
            if (a >= o.base && a < DWORD(o.base) + o.size)
                held |= uint64_t(1) << k;
        }
    }
    return held;
}

// The port's board places: one per board status device from the time its record is taken,
// with its board once the configuration pass has set it up (16 until then). The port holds 16
// boards, 8 of them over TCP: a board record past that is refused when it comes, so that no
// stored board waits for a place that never comes. The lock ranks above the link's and the
// groups' locks.
struct board_place {
    SDVIDX device = NULL_SDVIDX;
    WORD board = NULL_5911_DEVICE;
    bool tcp = false;
};
std::recursive_mutex places_lock;
board_place places[MAX_5911_DEVICE_PER_PORT];

bool is_board_model(WORD model) {
    return model == RM_DEV5911E || model == RM_VGPIDEV || model == RM_DEV5911T;
}

board_place *place_of(SDVIDX device) {
    for (board_place &p : places)
        if (p.device == device)
            return &p;
    return nullptr;
}

// A board no longer owns groups nor stands among the virtual boards. Under the groups' lock.
void groups_forget(WORD board) {
    DIO5911PORT &p = dio5911_port_ctrl;
    for (DIO5911GROUP &g : p.group)
        if (g.device_no == board) {
            g.device_no = NULL_5911_DEVICE;
            g.addr_in_device = MAX_5911_IO_PER_PORT;
        }
    for (WORD &v : p.virtual_devices)
        if (v == board)
            v = NULL_5911_DEVICE;
}

// The board a board device was set up as, or 16.
WORD board_of(SDVIDX device) {
    WORD valid = 0, board = NULL_5911_DEVICE;
    statdev_info_get(device, DIO5911INFO_VALID, &valid);
    statdev_info_get(device, DIO5911INFO_BOARD, &board);
    return valid == DIO5911INFO_VALID_MARK && board < MAX_5911_DEVICE_PER_PORT ? board
                                                                               : NULL_5911_DEVICE;
}

// Takes a board off the port, so that nothing is sent to it any more, unless a board device
// other than device holds it (one made again under the same name). Under places_lock.
void board_drop(WORD board, SDVIDX device) {
    if (board >= MAX_5911_DEVICE_PER_PORT)
        return;
    for (const board_place &p : places)
        if (p.device != NULL_SDVIDX && p.device != device && p.board == board)
            return;
    dio5911tcp_device_remove(board);
    dio5911udp_device_free(0, board);
    dio5911com_device_remove(0, board);
    std::lock_guard<std::recursive_mutex> groups(tally_info_lock);
    groups_forget(board);
    dio5911_device[board] = {};
    dbg_printf("\n5911 board %d removed ", board);
}

// A deleted board device goes, and its board with it. Run by the port's task (or at once
// without one).
void board_remove_execute(SDVIDX device) {
    {
        std::lock_guard<std::recursive_mutex> hold(places_lock);
        board_drop(board_of(device), device);
    }
    statdev_info_set(device, DIO5911INFO_VALID, 0);
    statdev_destroy(device);
}

void transmit_pass() {
    dio5911com_transmit(0);
}

void evaluate(SDVIDX device) {
    __tally_single(device, nullptr, __FILE__, __LINE__);
}

void event_act(WORD event, const DEVICE_INDEX &m) {
    WORD board = static_cast<WORD>(m.index);
    dio5911_count(event);
    switch (event) {
    case DIO5911EVT_GENERAL:
    case DIO5911EVT_TIMEOUT:
        transmit_pass();
        break;
    case DIO5911EVT_EVALUATE_SINGLE:
        evaluate(m.index);
        transmit_pass();
        break;
    case DIO5911EVT_TXMSG:
        transmit_pass();
        break;
    case DIO5911EVT_OPCHG:
        if (dio5911com_output_change_execute(0))
            task_message_send(MSG_OPCHG, 0, DEVT_SDV);
        transmit_pass();
        break;
    case DIO5911EVT_REMOVE:
        dio5911_output_remove_execute(m.index);
        break;
    case DIO5911EVT_RESET:
        dio5911com_output_change_reset(0, board);
        transmit_pass();
        dio5911com_refresh_output_set(0, board, TRUE);
        break;
    case DIO5911EVT_RESETDONE:
        dio5911com_output_change_reset(0, board);
        dio5911_output_refresh(0);
        transmit_pass();
        dio5911com_refresh_output_set(0, board, FALSE);
        break;
    default:
        break;
    }
}

WORD event_of(WORD type) {
    switch (type) {
    case MSG_EVALUATE:
        return DIO5911EVT_EVALUATE;
    case MSG_EVALUATE_SINGLE:
        return DIO5911EVT_EVALUATE_SINGLE;
    case MSG_REMOVE:
        return DIO5911EVT_REMOVE;
    case MSG_OPCHG:
        return DIO5911EVT_OPCHG;
    case MSG_RXMSG:
        return DIO5911EVT_RXMSG;
    case MSG_TXMSG:
        return DIO5911EVT_TXMSG;
    case MSG_RESET:
        return DIO5911EVT_RESET;
    case MSG_RESETDONE:
        return DIO5911EVT_RESETDONE;
    case MSG_FAIL:
        return DIO5911EVT_FAIL;
    default:
        return DIO5911EVT_GENERAL;
    }
}

// The argument is the task's own number: a task that begins running only after the port was
// removed finds none in the port record, yet must still see that it is to end.
DWORD dio5911_main_task(USER_PTR arg) {
    TASKHDL self = static_cast<TASKHDL>(arg);
    if (self >= NUM_TASKS)
        return 0;
    WORD user;
    {
        std::lock_guard<std::recursive_mutex> hold(task_lock);
        user = dio5911_port_ctrl.com_event_user;
    }
    while (!gpiport_setup_wait_until(100))
        exec_task_return(self);
    dio5911_count(DIO5911EV_TASK_START);
    int32_t stamp = 0;
    dio5911_pend_log(-1, &stamp);
    for (;;) {
        exec_task_return(self);
        dio5911_port_ctrl.active = active_unit();
        WORD bitmap = 0, type = 0;
        BOOL tcp = FALSE;
        DEVICE_INDEX m{};
        dio5911tcp_register_pending();
        dio5911_pend_log(0, &stamp);
        WORD r = comEventWaitGetEvent(user, NORMAL_MAIN_TASK_TIMEOUT, &bitmap, &tcp, &type, &m,
                                      sizeof m);
        dio5911_pend_log(1, &stamp);
        WORD event = DIO5911EVT_GENERAL;
        if (r == COMERR_RCVTIMEOUT || r == COMERR_SELECT)
            event = DIO5911EVT_TIMEOUT;
        else if (r == COMERR_INTERTASK)
            event = event_of(type);
        else if (r == COMERR_OK)
            event = DIO5911EVT_RXUDP;
        event_act(event, m);
        if (event == DIO5911EVT_RXUDP)
            transmit_pass();
    }
}

// The group and bit of a channel of the 5911 port, or false with the read's report.
bool locate(WORD channel, WORD *group, BYTE *bit, BYTE *bitno) {
    if (channel >= 10240) {
        report_error(ERR_WARNING, "");
        return false;
    }
    const DIO5911INPUT &in = dio5911_input_ctrl[channel];
    if (in.port_idx != 0) {
        report_error(ERR_SOFTWARE, "DIO5911 IV(): no port found");
        return false;
    }
    *group = static_cast<WORD>(in.group - dio5911_port_ctrl.input_start_group);
    if (*group >= MAX_5911_GROUP)
        return false;
    *bit = in.bit;
    *bitno = in.bitno;
    return true;
}

void record_use(WORD channel, WORD group, BYTE bit) {
    DIO5911GROUP &g = dio5911_port_ctrl.group[group];
    g.input_defined_bitmap |= bit;
    gpiport_input_defined(INDEX_5911_PORT,
                          static_cast<WORD>(dio5911_port_ctrl.input_start_group * 8), channel,
                          g.model, g.virtual_device);
}

int append(char *dst, WORD dst_length, int written, const char *text) {
    if (written >= dst_length)
        return written;
    int n = snprintf(dst + written, dst_length - written, "%s%s", written ? "," : "", text);
    if (n < 0)
        return written;
    return written + n < dst_length ? written + n : dst_length - 1;
}

} // namespace

std::recursive_mutex &dio5911_tally_info() {
    return tally_info_lock;
}

WORD dio5911_port_base() {
    std::lock_guard<std::recursive_mutex> hold(tally_info_lock);
    return dio5911_port_ctrl.ioaddress;
}

BOOL dio5911_init() {
    dio5911_port_remove();
    dio5911_elapsed_init();
    dio5911_pend_log_init();
    dio5911com_init();
    {
        std::lock_guard<std::recursive_mutex> places_hold(places_lock);
        for (board_place &p : places)
            p = {};
    }
    std::lock_guard<std::recursive_mutex> hold(tally_info_lock);
    dio5911_port_ctrl.com_event_user = MAX_EVENTWAIT_USER;
    port_clear();
    for (DIO5911INPUT &in : dio5911_input_ctrl)
        in = {1, MAX_5911_GROUP, 0, 0};
    for (DIO5911DEVICE &d : dio5911_device)
        d = {};
    return TRUE;
}

void dio5911_port_remove() {
    TASKHDL task;
    WORD user;
    {
        std::lock_guard<std::recursive_mutex> hold(task_lock);
        task = dio5911_port_ctrl.main_task_no;
        user = dio5911_port_ctrl.com_event_user;
        dio5911_port_ctrl.main_task_no = 512;
    }
    if (task < 512) {
        if (user < MAX_EVENTWAIT_USER)
            comEventWaitSetEvent(user, 0, nullptr, 0);
        exec_task_delete(task);
    }
    dio5911udp_port_remove(0);
    dio5911tcp_remove_all();
    if (user < MAX_EVENTWAIT_USER) {
        comEventWait_unregister(user);
        dio5911_port_ctrl.com_event_user = MAX_EVENTWAIT_USER;
    }
}

BOOL dio5911_port_setup(WORD base, BOOL tcp) {
    if (comm_device_disabled(RM_DEV5911E) || comm_device_disabled(RM_VGPIDEV))
        return TRUE;
    DIO5911PORT &p = dio5911_port_ctrl;
    // The port's task decodes the boards' reports against the base meanwhile: it is set under
    // the group lock here and under the link lock by the message layer, neither inside the
    // task lock, which the link's notices take under the link lock.
    {
        std::lock_guard<std::recursive_mutex> hold(tally_info_lock);
        p.ioaddress = base;
        p.iolength = MAX_5911_GROUP;
    }
    bool linked = dio5911com_port_setup(0, base, MAX_5911_IO_PER_PORT, !tcp) && !tcp;
    std::lock_guard<std::recursive_mutex> hold(task_lock);
    if (p.com_event_user >= MAX_EVENTWAIT_USER)
        p.com_event_user = comEventWait_user_register();
    if (linked) {
        WORD socket = dio5911udp_port[0].socket;
        if (socket < DIO5911UDP_NO_SOCKET)
            UDPEventRegister(0, socket, p.com_event_user, dio5911com_receive);
    }
    if (p.main_task_no >= 512) {
        TASKHDL task = exec_task_assign();
        if (task >= 512) {
            report_error(ERR_WARNING, "5911: no task for the port");
            return TRUE;
        }
        p.main_task_no = task;
        if (exec_task_create_ex(task, dio5911_main_task, EXPRESSION_TASK_STACK, 1, 0, 0, task, 0) !=
            RET_OK) {
            report_error(ERR_WARNING, "5911: the port's task did not start");
            exec_task_unassign(task);
            p.main_task_no = 512;
        }
    }
    return TRUE;
}

BOOL dio5911_inputs_setup(WORD count, DWORD *entries) {
    if (count == 0)
        return TRUE;
    if (count > 1) {
        report_error(ERR_WARNING, "DG message bad port count ");
        return TRUE;
    }
    std::lock_guard<std::recursive_mutex> hold(tally_info_lock);
    for (DIO5911INPUT &in : dio5911_input_ctrl)
        in = {1, MAX_5911_GROUP, 0, 0};
    WORD port = static_cast<WORD>(entries[0] >> 16);
    WORD base = static_cast<WORD>(entries[0] & 0xFFFF);
    if (port != INDEX_5911_PORT) {
        report_error(ERR_WARNING, "DG message bad port value ");
        return TRUE;
    }
    DIO5911PORT &p = dio5911_port_ctrl;
    p.ioaddress = base;
    p.input_start_group = base / 8;
    for (DWORD c = base; c < DWORD(base) + MAX_5911_IO_PER_PORT && c < 10240; c++)
        dio5911_input_ctrl[c] = {0, static_cast<WORD>((c / 8) % MAX_5911_GROUP),
                                 static_cast<BYTE>(1u << (c % 8)), static_cast<BYTE>(c % 8)};
    return TRUE;
}

void dio5911_port_register() {}

WORD dio5911_is_virtual(WORD, WORD board) {
    for (WORD v = 0; v < MAX_VIRTUAL_DEVICES; v++)
        if (dio5911_port_ctrl.virtual_devices[v] == board)
            return v;
    return MAX_VIRTUAL_DEVICES;
}

namespace {

// The board's set-up; the board's number, or none.
WORD board_setup(SDVIDX device, BOOL tcp) {
    WORD model = 0, base = 0, size = 0;
    DWORD ipaddress = 0;
    statdev_get_info(device, SDINFO_MODEL, &model);
    statdev_get_info(device, SDINFO_BASE, &base);
    statdev_get_info(device, SDINFO_SIZE, &size);
    statdev_get_info(device, SDINFO_IPADDRESS, &ipaddress);
    if (model != RM_DEV5911E && model != RM_VGPIDEV && model != RM_DEV5911T) {
        report_error(ERR_WARNING, "5911 device setup: wrong model");
        return NULL_5911_DEVICE;
    }
    DIO5911PORT &p = dio5911_port_ctrl;
    if (dio5911_port_base() == DIO5911_DEFAULT_BASE_ADDRESS)
        report_error(ERR_WARNING, "Device setup using default 5911 port offset");
    char name[64] = "";
    statdev_get_name(name, sizeof name, device);
    // A deleted board's removal, run by the task, must see whether this device took its board.
    std::lock_guard<std::recursive_mutex> places_hold(places_lock);
    WORD before = board_of(device);
    WORD stale = NULL_5911_DEVICE;
    WORD board = dio5911com_device_setup(model, 0, name, ipaddress, base, size, &stale);
    if (board >= MAX_5911_DEVICE_PER_PORT) {
        dio5911_count(DIO5911EV_BOARD_REFUSED);
        return NULL_5911_DEVICE;
    }
    if (tcp && !dio5911tcp_device_setup(board, ipaddress, p.com_event_user, model, name)) {
        dio5911com_device_remove(0, board);
        dio5911_count(DIO5911EV_BOARD_REFUSED);
        return NULL_5911_DEVICE;
    }
    dio5911_count(DIO5911EV_BOARD_SETUP);
    // Defined again under another name and address, the device is another board: the one it
    // was set up as before stops.
    if (before != board)
        board_drop(before, device);
    statdev_info_set(device, DIO5911INFO_VALID, DIO5911INFO_VALID_MARK);
    statdev_info_set(device, DIO5911INFO_BOARD, board);
    if (board_place *place = place_of(device))
        place->board = board;
    for (board_place &other : places)
        if (stale < MAX_5911_DEVICE_PER_PORT && other.board == stale)
            other.board = NULL_5911_DEVICE;
    std::lock_guard<std::recursive_mutex> hold(tally_info_lock);
    if (stale < MAX_5911_DEVICE_PER_PORT)
        groups_forget(stale);
    bool virtual_at_start = p.virtual_ioaddress == p.ioaddress;
    if (model != RM_VGPIDEV) {
        for (WORD i = 0; i < size / 8 && base / 8 + i < MAX_5911_GROUP; i++) {
            DIO5911GROUP &g = p.group[base / 8 + i];
            g.device_no = board;
            g.addr_in_device = static_cast<WORD>(8 * i);
            g.model = model;
            if (!virtual_at_start)
                g.virtual_device = FALSE;
        }
    } else {
        gpiport_input_block_defined(INDEX_5911_PORT, p.ioaddress,
                                    static_cast<WORD>(p.ioaddress + base), size, model, TRUE);
        if (dio5911_is_virtual(0, board) == MAX_VIRTUAL_DEVICES)
            for (WORD &v : p.virtual_devices)
                if (v == NULL_5911_DEVICE) {
                    v = board;
                    break;
                }
        WORD at = static_cast<WORD>(p.ioaddress + base);
        if (p.virtual_ioaddress == MAX_5911_IO_PER_PORT || at < p.virtual_ioaddress)
            p.virtual_ioaddress = at;
        virtual_at_start = p.virtual_ioaddress == p.ioaddress;
        bool stop = false;
        for (WORD g = base / 8, k = 0; g < MAX_5911_GROUP; g++, k++) {
            DIO5911GROUP &gr = p.group[g];
            if (virtual_at_start && !stop && gr.device_no < MAX_5911_DEVICE_PER_PORT &&
                gr.device_no != board)
                stop = true;
            if (stop) {
                gr.virtual_device = FALSE;
                continue;
            }
            gr.device_no = board;
            gr.addr_in_device = static_cast<WORD>(8 * k);
            gr.virtual_device = TRUE;
            gr.model = RM_VGPIDEV;
        }
    }
    dio5911_device[board] = {ipaddress, tcp, model};
    dio5911_device_address[board] = ipaddress;
    return board;
}

} // namespace

BOOL dio5911_device_setup(SDVIDX device, BOOL tcp) {
    WORD board = board_setup(device, tcp);
    if (board >= MAX_5911_DEVICE_PER_PORT)
        return FALSE;
    // Outputs on its groups may have been set up and evaluated before it came: they are sent
    // to it again, as after a reset of its link.
    task_message_send(MSG_RESETDONE, board, tcp ? DEVT_TCP : DEVT_UDP);
    return TRUE;
}

BOOL dio5911_output_setup(SDVIDX device) {
    device_window w = window_of(device);
    if (w.model != RM_DIO5911E && w.model != RM_VGPIOUT && w.model != RM_DIO5911T) {
        report_error(ERR_WARNING, "5911 output setup: wrong model");
        dio5911_count(DIO5911EV_OUTPUT_REFUSED);
        return FALSE;
    }
    if (comm_device_disabled(w.model))
        return TRUE;
    if (device == 0xFFFFFFFF || (device & 0xFFF) == 0xFFF) {
        report_error(ERR_SOFTWARE, "Null statdev found - GPI O/P not created ");
        return FALSE;
    }
    // The port's last output is 4095: a device may end there.
    if (DWORD(w.base) + w.size > MAX_5911_IO_PER_PORT) {
        report_error(ERR_WARNING, "Statdev base/size too large - GPI O/P not created ");
        dio5911_count(DIO5911EV_OUTPUT_REFUSED);
        return FALSE;
    }
    {
        std::lock_guard<std::recursive_mutex> hold(tally_info_lock);
        DIO5911PORT &p = dio5911_port_ctrl;
        bool queued = false;
        for (SDVIDX s : p.gpiout)
            queued |= s == device;
        if (!queued) {
            WORD slot = 0;
            while (slot < MAX_5911_IO_PER_PORT && p.gpiout[slot] != 0xFFFFFFFF)
                slot++;
            if (slot < MAX_5911_IO_PER_PORT) {
                p.gpiout[slot] = device;
                p.gpiout_count++;
                statdev_info_set(device, DIO5911INFO_VALID, DIO5911INFO_VALID_MARK);
                statdev_info_set(device, DIO5911INFO_GPIOUT, slot);
            }
        }
    }
    mark_defined(w.base, w.size, true);
    dio5911_count(DIO5911EV_OUTPUT_SETUP);
    return TRUE;
}

BOOL dio5911_output_update(SDVIDX device) {
    device_window w = window_of(device);
    if (DWORD(w.base) + w.size > MAX_5911_IO_PER_PORT) {
        report_error(ERR_WARNING, "Statdev base/size too large - GPI O/P not updated ");
        return FALSE;
    }
    mark_defined(w.base, w.size, true);
    return TRUE;
}

BOOL dio5911_board_place_take(SDVIDX device, WORD model) {
    std::lock_guard<std::recursive_mutex> hold(places_lock);
    if (place_of(device))
        return TRUE; // the same board defined again
    WORD tcp = 0;
    board_place *free = nullptr;
    for (board_place &p : places) {
        tcp = static_cast<WORD>(tcp + (p.device != NULL_SDVIDX && p.tcp ? 1 : 0));
        if (!free && p.device == NULL_SDVIDX)
            free = &p;
    }
    if (!free)
        return cfg_record_refuse("all 16 places of the 5911 port are taken");
    if (model == RM_DEV5911T && tcp >= MAX_TCP_5911_DEVICE_PER_PORT)
        return cfg_record_refuse("all 8 TCP places of the 5911 port are taken");
    *free = {device, NULL_5911_DEVICE, model == RM_DEV5911T};
    return TRUE;
}

void dio5911_output_remove(SDVIDX device) {
    WORD model = 0;
    statdev_get_info(device, SDINFO_MODEL, &model);
    if (is_board_model(model)) {
        std::lock_guard<std::recursive_mutex> hold(places_lock);
        if (board_place *place = place_of(device))
            *place = {};
    }
    // Until the record goes a record defining the device again must not find this one by its
    // address or name, or the removal would take the new device with it.
    gpiport_output_leaving(device);
    if (dio5911_port_ctrl.main_task_no < 512)
        task_message_send(MSG_REMOVE, device, DEVT_SDV);
    else
        dio5911_output_remove_execute(device);
}

void dio5911_output_remove_execute(SDVIDX device) {
    WORD model = 0;
    statdev_get_info(device, SDINFO_MODEL, &model);
    if (is_board_model(model)) {
        board_remove_execute(device);
        return;
    }
    WORD valid = 0, slot = MAX_5911_IO_PER_PORT;
    statdev_info_get(device, DIO5911INFO_VALID, &valid);
    statdev_info_get(device, DIO5911INFO_GPIOUT, &slot);
    if (valid != DIO5911INFO_VALID_MARK || slot >= MAX_5911_IO_PER_PORT) {
        // Never set up on the port: nothing of it to take off, only its record to go.
        statdev_destroy(device);
        return;
    }
    device_window w = window_of(device);
    uint64_t held = window_held_by_others(device, w);
    dio5911_output_change(0, w.base, w.size, 0, ~held, FALSE);
    {
        std::lock_guard<std::recursive_mutex> hold(tally_info_lock);
        DIO5911PORT &p = dio5911_port_ctrl;
        if (p.gpiout[slot] == device) {
            p.gpiout[slot] = 0xFFFFFFFF;
            p.gpiout_count--;
        }
        dbg_printf("\nGPO %x successfully removed ", static_cast<unsigned>(device));
    }
    dio5911_count(DIO5911EV_OUTPUT_REMOVED);
    mark_defined(w.base, w.size, false, held);
    statdev_info_set(device, DIO5911INFO_VALID, 0);
    statdev_info_set(device, DIO5911INFO_GPIOUT, MAX_5911_IO_PER_PORT);
    statdev_destroy(device);
}

BOOL dio5911_output_status_update(SDVIDX device, BOOL force) {
    if (!sdvalloc_device_in_use(device))
        return FALSE;
    uint64_t value, mask;
    WORD base, size;
    {
        statdev_lockr rec(device);
        if (!rec)
            return FALSE;
        dio59_result_parse(rec->text[1], &value, &mask);
        base = rec->base;
        size = rec->size;
    }
    // A window past the port's last output was refused at set-up: it drives nothing.
    if (DWORD(base) + size > MAX_5911_IO_PER_PORT)
        return FALSE;
    dio5911_output_change(0, base, size, value, mask, force);
    return TRUE;
}

void dio5911_output_clear(SDVIDX device) {
    device_window w = window_of(device);
    dio5911_output_change(0, w.base, w.size, 0, ~uint64_t(0), FALSE);
}

void dio5911_output_change(WORD port, WORD first, WORD count, uint64_t value, uint64_t mask,
                           BOOL force) {
    if (port != 0)
        return;
    bool active = active_unit();
    bool queued = false;
    {
        std::lock_guard<std::recursive_mutex> hold(tally_info_lock);
        DIO5911PORT &p = dio5911_port_ctrl;
        for (WORD k = 0; k < count && k < 64; k++) {
            DWORD a = DWORD(first) + k;
            if (a >= MAX_5911_IO_PER_PORT) {
                report_error(ERR_WARNING, "5911 output beyond the port's last output");
                break;
            }
            if (!(mask >> k & 1))
                continue;
            DIO5911GROUP &g = p.group[a / 8];
            BYTE bit = static_cast<BYTE>(1u << (a % 8));
            bool on = value >> k & 1;
            bool changed = ((g.output_status & bit) != 0) != on;
            g.output_status =
                static_cast<BYTE>(on ? g.output_status | bit : g.output_status & ~bit);
            if (g.device_no >= MAX_5911_DEVICE_PER_PORT ||
                g.addr_in_device >= MAX_5911_IO_PER_PORT) {
                char text[96];
                snprintf(text, sizeof text,
                         "5911 group has no device assigned base=%d size=%d out=%u grp=%u ", first,
                         count, static_cast<unsigned>(a), static_cast<unsigned>(a / 8));
                report_error(ERR_WARNING, text);
                continue;
            }
            if ((changed || force || dio5911com_refresh_output_get(0, g.device_no)) && active) {
                queue_output(g, static_cast<WORD>(a), on);
                queued = true;
            }
        }
    }
    if (queued)
        task_message_send(MSG_OPCHG, 0, DEVT_SDV);
}

void dio5911_output_refresh(WORD port) {
    if (port != 0 || !active_unit())
        return;
    SDVIDX list[MAX_5911_IO_PER_PORT];
    WORD n = 0;
    {
        std::lock_guard<std::recursive_mutex> hold(tally_info_lock);
        for (SDVIDX s : dio5911_port_ctrl.gpiout)
            if (s != 0xFFFFFFFF)
                list[n++] = s;
    }
    for (WORD i = 0; i < n; i++) {
        evaluate(list[i]);
        dio5911_output_status_update(list[i], TRUE);
    }
    task_message_send(MSG_OPCHG, 0, DEVT_SDV);
}

void dio5911_evaluation_request(WORD display_type, WORD sd_type, PPORT, SDVIDX device) {
    if (display_type != 1)
        return;
    WORD model = statdev_model(static_cast<SDTYPE>(sd_type));
    if (model == RM_DIO5911E || model == RM_VGPIOUT || model == RM_DIO5911T)
        task_message_send(MSG_EVALUATE_SINGLE, device, DEVT_SDV);
}

void dio5911_event_notify(WORD, WORD board, WORD device_type, WORD event, int) {
    switch (event) {
    case DIO5911EVT_RXMSG:
        task_message_send(MSG_RXMSG, board, device_type);
        break;
    case DIO5911EVT_TXMSG:
        task_message_send(MSG_TXMSG, board, device_type);
        break;
    case DIO5911EVT_RESET:
        dio5911_device_count(board, DIO5911DEV_EVT_RESET);
        dbg_printf("\nDIO5911EVT_RESET : %d ", board);
        task_message_send(MSG_RESET, board, device_type);
        break;
    case DIO5911EVT_RESETDONE:
        dio5911_device_count(board, DIO5911DEV_EVT_RESETDONE);
        dbg_printf("\nDIO5911EVT_RESETDONE: %d ", board);
        task_message_send(MSG_RESETDONE, board, device_type);
        break;
    case DIO5911EVT_FAIL:
        dio5911_device_count(board, DIO5911DEV_EVT_FAIL);
        dbg_printf("\nDIO5911EVT_DEVFAIL: %d ", board);
        task_message_send(MSG_FAIL, board, device_type);
        break;
    default:
        break;
    }
}

BYTE dio5911_process_status_message(WORD, WORD group, BYTE s, BYTE r) {
    DIO5911PORT &p = dio5911_port_ctrl;
    WORD base, g;
    BYTE on, off, changes;
    {
        std::lock_guard<std::recursive_mutex> hold(tally_info_lock);
        base = p.ioaddress;
        WORD first = base / 8;
        if (group < first || group - first >= MAX_5911_GROUP) {
            dbg_printf("\n5911: group %d,%d out of range for this port ", group, first);
            return 0;
        }
        g = static_cast<WORD>(group - first);
        DIO5911GROUP &gr = p.group[g];
        if (gr.device_no >= MAX_5911_DEVICE_PER_PORT) {
            dbg_printf("\n5911: no WUK assigned to GPI group %d (wrong WUK size cfg'd?) ", g);
            return 0;
        }
        BYTE old = gr.input_status[0];
        dio5911_count(DIO5911EV_STATUS);
        changes = static_cast<BYTE>(s ^ old);
        on = static_cast<BYTE>(r & changes & s);
        off = static_cast<BYTE>(r & old & ~s);
        for (int b = 0; b < 8; b++)
            if ((on | off) & (1 << b))
                gr.input_trncnt[(on & (1 << b)) ? 0 : 1][b]++;
        gr.input_status[0] = static_cast<BYTE>(old ^ (r & changes));
        if (s != old) {
            std::lock_guard<std::mutex> bits(changebits_lock);
            for (int u = 0; u < 8; u++) {
                gr.input_change_bits[0][u] |= on;
                gr.input_change_bits[1][u] |= off;
            }
        }
    }
    if (on | off)
        dio5911_count(DIO5911EV_INPUT_CHANGE);
    // The tally engine and the port model take their own locks: posted after ours is free,
    // so that an evaluation reading inputs (which takes ours) never waits on us in turn.
    for (int b = 0; b < 8; b++)
        if ((on | off) & (1 << b))
            tally_queue_change_list_update(static_cast<WORD>(base + 8 * g + b), TIOBJ_GPI);
    for (int b = 0; b < 8; b++)
        if ((on | off) & (1 << b))
            gpiport_gpi_update_request(INDEX_5911_PORT, static_cast<WORD>(8 * g + b),
                                       (on & (1 << b)) != 0);
    return changes;
}

BOOL dio5911_status_lookup(WORD, WORD group, BYTE mask) {
    if (group >= MAX_5911_GROUP)
        return FALSE;
    std::lock_guard<std::recursive_mutex> hold(tally_info_lock);
    return (dio5911_port_ctrl.group[group].input_status[0] & mask) != 0;
}

void dio5911_variable_hdlr(int32_t type, const char *text) {
    if (type != SV_DIO5911_PARAM_TYPE || !text)
        return;
    const char *c = text;
    while (*c) {
        char name[40], value[80];
        const char *eq = strchr(c, '=');
        if (!eq || eq - c >= static_cast<ptrdiff_t>(sizeof name))
            break;
        snprintf(name, sizeof name, "%.*s", static_cast<int>(eq - c), c);
        const char *end = strchr(eq + 1, ';');
        size_t vlen = end ? static_cast<size_t>(end - eq - 1) : strlen(eq + 1);
        if (vlen >= sizeof value)
            break;
        snprintf(value, sizeof value, "%.*s", static_cast<int>(vlen), eq + 1);
        DWORD v = static_cast<DWORD>(strtoul(value, nullptr, 10));
        if (!strcmp(name, "TxRetryTime") || !strcmp(name, "tx_retry_time"))
            glbvar_printf("5911_TxRetryTime", "%u", unsigned(dio5911udp_parameter_set(1, v)));
        else if (!strcmp(name, "TxVirtualRetryTime") || !strcmp(name, "tx_virtual_retry_time"))
            glbvar_printf("5911_TxVirtRetryTime", "%u", unsigned(dio5911udp_parameter_set(2, v)));
        if (!end)
            break;
        c = end + 1;
        while (*c == ' ')
            c++;
    }
}

// ---- Reads ----

BOOL dio5911_input_read(WORD channel) {
    std::lock_guard<std::recursive_mutex> hold(tally_info_lock);
    WORD g;
    BYTE bit, bitno;
    if (!locate(channel, &g, &bit, &bitno))
        return FALSE;
    BOOL on = (dio5911_port_ctrl.group[g].input_status[0] & bit) != 0;
    record_use(channel, g, bit);
    return on;
}

WORD dio5911_input_toggle_read(WORD channel, WORD direction, WORD modulus) {
    std::lock_guard<std::recursive_mutex> hold(tally_info_lock);
    WORD g;
    BYTE bit, bitno;
    if (!locate(channel, &g, &bit, &bitno))
        return 0;
    const DIO5911GROUP &gr = dio5911_port_ctrl.group[g];
    WORD r = gr.input_trncnt[0][bitno], f = gr.input_trncnt[1][bitno];
    WORD result = 0;
    if (modulus) {
        if ((direction & 3) == 3)
            result = static_cast<WORD>((r + f) % modulus);
        else if (direction & 1)
            result = static_cast<WORD>(r % modulus);
        else if (direction & 2)
            result = static_cast<WORD>(f % modulus);
    }
    record_use(channel, g, bit);
    return result;
}

BOOL dio5911_input_change_flag_read(WORD channel, WORD direction, WORD user_bit) {
    if (user_bit > 7)
        return FALSE;
    std::lock_guard<std::recursive_mutex> hold(tally_info_lock);
    WORD g;
    BYTE bit, bitno;
    if (!locate(channel, &g, &bit, &bitno))
        return FALSE;
    DIO5911GROUP &gr = dio5911_port_ctrl.group[g];
    bool seen = false;
    {
        std::lock_guard<std::mutex> bits(changebits_lock);
        for (int row = 0; row < 2; row++) {
            BYTE &flags = gr.input_change_bits[row][user_bit];
            if ((direction & (1 << row)) || !(direction & 3)) {
                if (direction & (1 << row))
                    seen |= (flags & bit) != 0;
                flags = static_cast<BYTE>(flags & ~bit);
            }
        }
    }
    record_use(channel, g, bit);
    return seen;
}

WORD dio5911_input_mixer_group_read(char *dst, WORD dst_length, WORD channel, WORD count,
                                    WORD direction, WORD offset, const char *cascade) {
    if (!dst || !dst_length)
        return 0;
    dst[0] = 0;
    int written = 0;
    std::lock_guard<std::recursive_mutex> hold(tally_info_lock);
    if (channel >= 10240)
        report_error(ERR_WARNING, "");
    for (DWORD c = channel; channel < 10240 && c < DWORD(channel) + count && c < 10240; c++) {
        WORD g;
        BYTE bit, bitno;
        if (!locate(static_cast<WORD>(c), &g, &bit, &bitno))
            continue;
        const DIO5911GROUP &gr = dio5911_port_ctrl.group[g];
        char number[16];
        snprintf(number, sizeof number, "%u", static_cast<unsigned>(c - channel + offset));
        if (written + 1 >= dst_length) {
            report_error(ERR_SOFTWARE, "Buffer overflow");
        } else {
            if ((direction & 1) && (gr.input_trncnt[0][bitno] & 1))
                written = append(dst, dst_length, written, number);
            if ((direction & 2) && (gr.input_trncnt[1][bitno] & 1))
                written = append(dst, dst_length, written, number);
        }
        record_use(static_cast<WORD>(c), g, bit);
    }
    if (cascade && *cascade)
        written = append(dst, dst_length, written, cascade);
    return static_cast<WORD>(written);
}

WORD dio5911_input_select_group_read(char *dst, WORD dst_length, WORD channel, WORD count,
                                     WORD direction, WORD offset, WORD user_bit,
                                     const char *cascade) {
    if (!dst || !dst_length)
        return 0;
    dst[0] = 0;
    if (user_bit > 7)
        return 0;
    int written = 0;
    std::lock_guard<std::recursive_mutex> hold(tally_info_lock);
    if (channel >= 10240)
        report_error(ERR_WARNING, "");
    for (DWORD c = channel; channel < 10240 && c < DWORD(channel) + count && c < 10240; c++) {
        WORD g;
        BYTE bit, bitno;
        if (!locate(static_cast<WORD>(c), &g, &bit, &bitno))
            continue;
        DIO5911GROUP &gr = dio5911_port_ctrl.group[g];
        {
            std::lock_guard<std::mutex> bits(changebits_lock);
            for (int row = 0; row < 2; row++) {
                if (!(direction & (1 << row)))
                    continue;
                BYTE &flags = gr.input_change_bits[row][user_bit];
                if ((flags & bit) && written == 0) {
                    char number[16];
                    snprintf(number, sizeof number, "%u",
                             static_cast<unsigned>(c - channel + offset));
                    written = append(dst, dst_length, 0, number);
                }
                flags = static_cast<BYTE>(flags & ~bit);
            }
        }
        record_use(static_cast<WORD>(c), g, bit);
    }
    if (cascade && *cascade && written == 0)
        written = append(dst, dst_length, 0, cascade);
    return static_cast<WORD>(written);
}

void dio5911_input_status_reset(WORD channel, WORD count) {
    if (channel >= 10240)
        return;
    std::lock_guard<std::recursive_mutex> hold(tally_info_lock);
    WORD n = count < MAX_5911_IO_PER_PORT ? count : MAX_5911_IO_PER_PORT;
    for (DWORD c = channel; c < DWORD(channel) + n && c < 10240; c++) {
        const DIO5911INPUT &in = dio5911_input_ctrl[c];
        if (in.port_idx != 0)
            continue;
        WORD g = static_cast<WORD>(in.group - dio5911_port_ctrl.input_start_group);
        if (g >= MAX_5911_GROUP)
            continue;
        DIO5911GROUP &gr = dio5911_port_ctrl.group[g];
        std::lock_guard<std::mutex> bits(changebits_lock);
        for (int u = 0; u < 8; u++) {
            gr.input_change_bits[0][u] = static_cast<BYTE>(gr.input_change_bits[0][u] & ~in.bit);
            gr.input_change_bits[1][u] = static_cast<BYTE>(gr.input_change_bits[1][u] & ~in.bit);
        }
        gr.input_trncnt[0][in.bitno] = 0;
    }
}

// ---- Test keys ----

int16_t dio5911_test_base = 0;
WORD dio5911_test_size = 1;
uint64_t dio5911_test_mask = 1;
int16_t dio5911_test_entry = -1;
BOOL dio5911_test_auto = TRUE;
BOOL dio5911_test_gpi_on = TRUE;
BOOL dio5911_test_outputs = TRUE;

void dio5911_output_toggle(WORD port, WORD first, WORD count, uint64_t mask) {
    if (port != 0)
        return;
    bool queued = false;
    {
        std::lock_guard<std::recursive_mutex> hold(tally_info_lock);
        for (WORD k = 0; k < count && k < 64; k++) {
            DWORD a = DWORD(first) + k;
            if (a >= MAX_5911_IO_PER_PORT || !(mask >> k & 1))
                continue;
            DIO5911GROUP &g = dio5911_port_ctrl.group[a / 8];
            g.output_status = static_cast<BYTE>(g.output_status ^ (1u << (a % 8)));
            if (g.device_no < MAX_5911_DEVICE_PER_PORT) {
                dio5911com_output_change_queue(0, g.device_no, g.addr_in_device + a % 8u,
                                               (g.output_status >> (a % 8)) & 1, GPI_NULL_DURATION);
                queued = true;
            }
        }
    }
    if (queued)
        task_message_send(MSG_OPCHG, 0, DEVT_SDV);
}

namespace {

// Switches the block at the test base on or off: outputs, or simulated inputs.
void test_block(bool on) {
    WORD base = static_cast<WORD>(dio5911_test_base);
    WORD size = dio5911_test_size;
    if (size > MAX_5911_IO_PER_PORT - base)
        size = static_cast<WORD>(MAX_5911_IO_PER_PORT - base);
    if (dio5911_test_outputs) {
        dio5911_output_change(0, base, size, on ? dio5911_test_mask : ~dio5911_test_mask,
                              dio5911_test_mask, TRUE);
    } else {
        BYTE m = static_cast<BYTE>(dio5911_test_mask);
        dio5911_process_status_message(0, static_cast<WORD>(dio5911_port_base() / 8 + base / 8),
                                       static_cast<BYTE>(on ? m : ~m), m);
    }
}

} // namespace

void dio5911_test(WORD, int key) {
    if (dio5911_port_ctrl.main_task_no >= 512)
        return;
    switch (key) {
    case 13:
    case 'B':
    case 'b':
        if (dio5911_test_entry >= 0)
            dio5911_test_base = static_cast<int16_t>(dio5911_test_entry % MAX_5911_IO_PER_PORT);
        dio5911_test_entry = -1;
        break;
    case 'A':
    case 'a':
        dio5911_test_auto = !dio5911_test_auto;
        break;
    case 'D':
    case 'd':
        dio5911_test_gpi_on = !dio5911_test_gpi_on;
        break;
    case 'I':
    case 'i':
        dio5911_test_outputs = !dio5911_test_outputs;
        break;
    case 'S':
    case 's':
        if (dio5911_test_entry > 0) {
            dio5911_test_size =
                static_cast<WORD>(dio5911_test_entry < 64 ? dio5911_test_entry : 64);
            dio5911_test_mask =
                dio5911_test_size >= 64 ? ~uint64_t(0) : (uint64_t(1) << dio5911_test_size) - 1;
        }
        dio5911_test_entry = -1;
        break;
    case 'T':
    case 't': {
        WORD base = static_cast<WORD>(dio5911_test_base);
        WORD size = dio5911_test_size;
        if (size > MAX_5911_IO_PER_PORT - base)
            size = static_cast<WORD>(MAX_5911_IO_PER_PORT - base);
        dio5911_output_toggle(0, base, size, dio5911_test_mask);
        break;
    }
    case 1072:
    case 1077:
    case 1075:
    case 1080: {
        if (dio5911_test_auto && dio5911_test_gpi_on)
            test_block(false);
        bool next = key == 1072 || key == 1077;
        if (next)
            dio5911_test_base =
                static_cast<int16_t>((dio5911_test_base + 1) % MAX_5911_IO_PER_PORT);
        else if (dio5911_test_base > 0)
            dio5911_test_base--;
        if (dio5911_test_auto)
            test_block(dio5911_test_gpi_on);
        break;
    }
    default:
        if (key >= '0' && key <= '9') {
            int v = (dio5911_test_entry < 0 ? 0 : dio5911_test_entry) * 10 + (key - '0');
            dio5911_test_entry = static_cast<int16_t>(v > 9999 ? 9999 : v);
        }
        break;
    }
}

// ---- Binding ----

void dio5911_bind() {
    GPI_BOARD_HOOKS &h = gpi_board_hooks;
    h.dio5911_inputs_setup = dio5911_inputs_setup;
    h.dio5911_port_setup = dio5911_port_setup;
    h.dio5911_device_setup = dio5911_device_setup;
    h.dio5911_output_setup = dio5911_output_setup;
    h.dio5911_port_register = dio5911_port_register;
    h.dio5911_output_update = dio5911_output_update;
    h.dio5911_output_status_update = dio5911_output_status_update;
    h.dio5911_evaluation_request = dio5911_evaluation_request;
    h.input_read[0] = dio5911_input_read;
    h.input_change_flag_read[0] = dio5911_input_change_flag_read;
    h.input_toggle_read[0] = dio5911_input_toggle_read;
    h.input_mixer_group_read[0] = dio5911_input_mixer_group_read;
    h.input_select_group_read[0] = dio5911_input_select_group_read;
    h.input_status_reset[0] = dio5911_input_status_reset;
    statdev_dispatch_hooks.dio5911_output_remove = dio5911_output_remove;
    dbg_key_hooks.dio5911_test = dio5911_test;
    sysvar_handler_register(SV_DIO5911_PARAM, dio5911_variable_hdlr, nullptr);
    // The GPI boards' debug pages, the 5910 page with them.
    dio59dump_bind();
    debug_counters_register("dio5911_event", dio5911_event, sizeof dio5911_event);
    debug_counters_register("dio5911_device_event", dio5911_device_event,
                            sizeof dio5911_device_event);
    debug_counters_register("dio5911_device_address", dio5911_device_address,
                            sizeof dio5911_device_address);
    debug_counters_register("dio5911_proc_time", dio5911_pend_time_log[0],
                            sizeof dio5911_pend_time_log[0]);
    debug_counters_register("dio5911_wait_time", dio5911_pend_time_log[1],
                            sizeof dio5911_pend_time_log[1]);
    // Boards are set up by the GPI configuration pass: their rows' handlers only succeed.
    COMM_HANDLERS boards = {};
    boards.init = [] { return TRUE; };
    // A board's record takes its place on the port when it comes; the board itself is made by
    // the configuration pass.
    boards.setup = [](LPORT, DWORD, DWORD, WORD, WORD, const char *, WORD model, DEVIDX device,
                      BOOL) -> BOOL { return dio5911_board_place_take(device, model); };
    boards.remove = [](LPORT, DEVIDX, BOOL) { return TRUE; };
    boards.update = boards.setup;
    for (WORD model : {RM_DEV5911E, RM_VGPIDEV, RM_DEV5911T})
        comm_model_driver_register(model, boards);
    COMM_HANDLERS outputs = {};
    outputs.init = dio5911_init;
    outputs.setup = gpiport_output_setup;
    outputs.remove = gpiport_output_remove;
    outputs.update = boards.setup;
    comm_model_driver_register(RM_DIO5911E, outputs);
    comm_model_driver_register(RM_DIO5911T, outputs);
    outputs.init = [] { return TRUE; };
    outputs.change = [](LPORT, UNIT_TYPE type, MEMIDX) {
        if (type == EXP_NULL)
            task_message_send(MSG_EVALUATE, 0, DEVT_SDV);
    };
    comm_model_driver_register(RM_VGPIOUT, outputs);
}

// ---- Debug-page lines ----

BOOL dio5911_input_dump(WORD index, WORD count, char *buffer, WORD length) {
    if (index >= count || index >= 10240) {
        snprintf(buffer, length, "index=%d,%d ", index, count);
        return TRUE;
    }
    const DIO5911INPUT &in = dio5911_input_ctrl[index];
    if (in.port_idx != 0) {
        snprintf(buffer, length, "port=%d,%d ", index, in.port_idx);
        return FALSE;
    }
    if (in.group >= MAX_5911_GROUP) {
        snprintf(buffer, length, "grp=%d,%d ", index, in.group);
        return FALSE;
    }
    snprintf(buffer, length, "inp %02d: port=%d grp=%d bit=%d bitno=%d", index, in.port_idx,
             in.group, in.bit, in.bitno);
    return TRUE;
}

BOOL dio5911_group_dump(WORD index, WORD count, char *buffer, WORD length, WORD mode) {
    const DIO5911PORT &p = dio5911_port_ctrl;
    if (index >= count || index >= MAX_5911_GROUP) {
        snprintf(buffer, length, "index=%d,%d ", index, count);
        return TRUE;
    }
    std::lock_guard<std::recursive_mutex> hold(tally_info_lock);
    const DIO5911GROUP &g = p.group[index];
    if (g.device_no >= MAX_5911_DEVICE_PER_PORT) {
        snprintf(buffer, length, "dev=%d,%d ", index, g.device_no);
        return FALSE;
    }
    if (g.addr_in_device >= MAX_5911_IO_PER_PORT) {
        snprintf(buffer, length, "addr=%d,%d ", index, g.addr_in_device);
        return FALSE;
    }
    if (mode == 1)
        snprintf(buffer, length,
                 "grp %02d: dev=%02d adrInDev=%d isVirt=%d port: startG=%d addr=%d len=%d "
                 "vOpAdr=%d ",
                 index, g.device_no, g.addr_in_device, g.virtual_device, p.input_start_group,
                 p.ioaddress, p.iolength, p.virtual_ioaddress);
    else
        snprintf(buffer, length, "startG=%d addr=%d len=%d vOpAdr=%d ", p.input_start_group,
                 p.ioaddress, p.iolength, p.virtual_ioaddress);
    return TRUE;
}

BOOL dio5911_device_address_dump(WORD index, WORD count, char *buffer, WORD length) {
    if (index >= count || index >= MAX_5911_DEVICE_PER_PORT) {
        snprintf(buffer, length, "index=%d,%d ", index, count);
        return TRUE;
    }
    std::lock_guard<std::recursive_mutex> hold(dio5911udp_lock());
    const DIO5911COM_PORT &p = dio5911com_port[0];
    const DIO5911COM_DEVICE &d = p.device_ctrl[index];
    if (d.ioaddress >= MAX_5911_IO_PER_PORT)
        return FALSE;
    snprintf(buffer, length, "dev %02d: port addr=%d len=%d ioaddr=%d len=%d", index, p.ioaddress,
             p.iolength, d.ioaddress.load(), d.iolength);
    return TRUE;
}

DWORD dio5911_device_dump(WORD board) {
    if (board >= MAX_5911_DEVICE_PER_PORT)
        return 0;
    std::lock_guard<std::recursive_mutex> hold(tally_info_lock);
    return dio5911_device[board].ipaddress;
}
