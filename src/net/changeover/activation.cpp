// Changeover activation and backup: the two transitions, their device sequences and the virtual
// addresses. They run in the changeover check task only, so they never overlap; the activation
// watch covers each sequence.
#include "net/changeover/activation.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "cfg/cfgstore.h"
#include "comm/devsetup.h"
#include "comm/ip/netset.h"
#include "core/comled.h"
#include "core/readback.h"
#include "exec/report.h"
#include "exec/task.h"
#include "exec/tick.h"
#include "frontpanel/frontpanel.h"
#include "gpi/gpi.h"
#include "log/logger.h"
#include "memory/pgmmem.h"
#include "net/changeover/changeover.h"
#include "net/changeover/watchdog.h"
#include "net/links.h"
#include "net/nodes.h"
#include "net/queues.h"
#include "port/spawn.h"
#include "queue/queue.h"
#include "router/router.h"
#include "router/routerio.h"
#include "router/take.h"
#include "statdev/dispatch.h"
#include "statdev/redundancy.h"
#include "tally/tally.h"
#include "util/snprintf.h"
#include "util/strings.h"

XOVER_DEVICE_CALLS xover_device_calls = {
    comm_device_restart,
    comm_device_shutdown,
    statdev_restart,
    statdev_shutdown,
    router_control_task_restart,
    router_control_task_shutdown,
    dio5910_restart,
    dio5910_shutdown,
    qrrpp_restart,
    comled_cancel,
    set_grace_period,
    [] { tally_calc_post(); },
    zebnet_wapi_user_refresh_request,
    [](DWORD ms) { exec_task_delay(0, ms); },
    zebnet_partner_heard,
    xover_display_release,
};

void xover_display_release(BYTE tootype, DWORD device) {
    // Through the display's own driver, as a router's change reaches it: a driver that sends
    // only what its own evaluation changed (the multiviewer windows) would otherwise show the
    // answer only when its slow refresh comes round to the display.
    tally_queue_output_object_request_evaluate(device, tootype);
    // The router's answer was evaluated while the display was still held and its send dropped,
    // so this evaluation may find nothing changed: the display goes out as it stands now.
    statdev_change_post(device, TRUE);
}

const char *xover_arping_tool = "arping";
std::atomic<BOOL> xover_backup_done{FALSE};
std::atomic<BOOL> xover_displays_apart{FALSE};

namespace {

// The routers this unit drives on its ports: its own interface number in the address, or a
// network router. Their address fields, read under the model's lock.
struct router_row {
    MEMIDX index;
    PPORT port;
    DWORD address1, address2;
    WORD ipport1, ipport2, model;
    BOOL local_real; // local and not virtual: its crosspoints go with the device
    char format[ROUTER_FORMAT_SIZE];
};

// Whether r is a router this unit drives on its ports, with its row; under the model's lock.
bool unit_router(MEMIDX r, router_row *row) {
    router_lock lock;
    if (!router_in_use(r))
        return false;
    char address[ROUTER_ADDR_SIZE + 1] = {};
    get_router_address(address, sizeof address, r);
    get_router_comm_format(r, row->format, sizeof row->format);
    if (!address[0] || !address[1])
        return false;
    // Interface digit, port digit, then the two addresses the record also keeps.
    WORD unit = ascii_faux_hex_to_int(address, 1);
    if (unit != my_interface_no && !comm_network_router3(r, FALSE))
        return false;
    const ROUTER *rec = router_record(r);
    if (!rec)
        return false;
    row->index = r;
    row->port = ascii_hex_to_int(address + 1, 1);
    row->address1 = rec->address1;
    row->address2 = rec->address2;
    row->ipport1 = rec->ipport1;
    row->ipport2 = rec->ipport2;
    row->model = rec->model;
    row->local_real = router_is_local(r) && !router_is_virtual(r);
    return true;
}

template <typename F> void for_each_unit_router(F f) {
    for (MEMIDX r = 0; r < MAX_ROUTER; r++) {
        router_row row{};
        if (unit_router(r, &row))
            f(row);
    }
}

// A reader that the device-model row never stops runs on the standby too.
bool runs_while_standby(WORD model) {
    return model < max_device_model && (comm_models[model].attrib & CATT_NOSTOP);
}

// How long an activation waits for the readers of the routers it reads, how long a router's
// count of reads must stay still before it counts as read, the step of the wait, and how
// recently the partner's link must have been heard from for its crosspoints to be trusted (one
// keep-alive of the unit network).
constexpr DWORD READ_WAIT_MS = 3000, READ_QUIET_MS = 300, READ_STEP_MS = 50;
constexpr DWORD PARTNER_HEARD_MS = 4000;

// Outputs of each router read by its own reader, from the router model's status notices: an
// output counts once an activation, at its first read since the activation began (a reader that
// keeps polling moves the count no more), so the count stands still once every output it reads
// has been read. Indexes are 16 bits.
std::atomic<uint32_t> router_reads[0x10000];
std::atomic<uint16_t> output_read_round[0x10000];
std::atomic<uint16_t> read_round{1};

// One router an activation waits for: its reads when the activation began, whether its reader
// ran while standby, the count last seen with the tick it last moved, and, once its displays
// are held, its bit in the hold.
struct read_watch {
    MEMIDX router;
    uint32_t base;
    bool ran;
    uint32_t last;
    DWORD moved;
    uint32_t bit = 0;
};

// The routers whose displays are held after an activation until they answer, the outputs
// marked for them, and the tick of that activation; touched by the changeover check task only.
std::vector<read_watch> held;
std::vector<MEMIDX> held_outputs;
DWORD activation_tick = 0;

// The displays held: each held router has a bit (the last one shared by any beyond 32), set on
// its outputs; an evaluation of a display that reads such an output marks the display with it,
// and the display is held while one of its bits is. The bits are the check task's; the marks
// are made by the evaluating tasks and read by the senders.
std::atomic<uint32_t> output_hold_bits[0x10000];
std::atomic<uint32_t> hold_mask{0};
struct display_mark {
    uint32_t bits;
    BYTE type;
};
std::mutex display_lock;
std::unordered_map<SDVIDX, display_mark> display_marks;

uint32_t reads_of(MEMIDX r) {
    return router_reads[r].load(std::memory_order_relaxed);
}

// Read by its own reader: one that ran while standby has read since the start and kept it; one
// set up again has read since the activation, and its count has stayed still for a moment.
bool read_now(read_watch &w, DWORD now) {
    uint32_t n = reads_of(w.router);
    if (n != w.last) {
        w.last = n;
        w.moved = now;
    }
    if (w.ran)
        return n != 0;
    return n != w.base && now - w.moved >= READ_QUIET_MS;
}

// Calls f with each output of the router and its record, under the model's lock, until f
// answers true; whether one did.
template <typename F> bool any_output(MEMIDX r, F f) {
    router_lock lock;
    const ROUTER *rec = router_record(r);
    if (!rec)
        return false;
    WORD pos = rec->output_list.start;
    for (WORD guard = 0; pos != NULL_QINDEX && guard < MAX_OUTPUT_INDEX; guard++) {
        WORD output = NULL_QINDEX;
        WORD next = queue_forward(&output, pos);
        const ROUTER_OUTPUT *o = router_output_record(output);
        if (o && f(static_cast<MEMIDX>(output), *o))
            return true;
        if (next == pos)
            break;
        pos = next;
    }
    return false;
}

// Whether any output of the router has a selection in the model.
bool has_selection(MEMIDX r) {
    return any_output(r,
                      [](MEMIDX, const ROUTER_OUTPUT &o) { return o.status.start != NULL_QINDEX; });
}

// The held routers' bits on their outputs, then in the mask: from here an evaluation that reads
// one of those outputs marks its display.
void displays_hold() {
    uint32_t mask = 0;
    for (size_t i = 0; i < held.size(); i++) {
        uint32_t bit = 1u << std::min<size_t>(i, 31);
        held[i].bit = bit;
        mask |= bit;
        any_output(held[i].router, [bit](MEMIDX output, const ROUTER_OUTPUT &) {
            output_hold_bits[output].fetch_or(bit, std::memory_order_relaxed);
            held_outputs.push_back(output);
            return false;
        });
    }
    hold_mask.store(mask, std::memory_order_release);
}

// No display held any more, none marked.
void displays_release() {
    hold_mask.store(0, std::memory_order_release);
    for (MEMIDX output : held_outputs)
        output_hold_bits[output].store(0, std::memory_order_relaxed);
    held_outputs.clear();
    std::lock_guard<std::mutex> hold(display_lock);
    display_marks.clear();
}

// A held router's bit is free once no router still held shares it: its displays are evaluated
// again (a display that reads another router still held marks itself again).
void display_bit_release(uint32_t bit) {
    for (const read_watch &w : held)
        if (w.bit == bit)
            return;
    hold_mask.fetch_and(~bit, std::memory_order_acq_rel);
    std::vector<std::pair<SDVIDX, BYTE>> again;
    {
        std::lock_guard<std::mutex> hold(display_lock);
        for (const auto &[device, mark] : display_marks)
            if (mark.bits & bit)
                again.emplace_back(device, mark.type);
    }
    for (const auto &[device, type] : again)
        xover_device_calls.display_evaluation_request(type, device);
}

// Whether the changeover unit, where there is one, still selects this unit.
bool still_selected() {
    BYTE test = XoverPortData2test.load(std::memory_order_relaxed);
    if (test & XVR2_LOCAL_ACTIVE_TEST)
        return test & XVR2_LOCAL_ACTIVE;
    return !xover_present() || (XoverPortData2.load(std::memory_order_relaxed) & XVR2_LOCAL_ACTIVE);
}

std::string router_name_of(MEMIDX r) {
    char name[ROUTER_NAME_SIZE] = "";
    if (!get_router_name(name, sizeof name, r))
        MySnprintf(name, sizeof name, "%u", static_cast<unsigned>(r));
    return name;
}

// The displays are driven once every router this unit reads has been read by its own reader, or
// the time limit has passed. A router not read by then is driven from the crosspoints the
// partner sent while this unit was standby when the partner's link ran until the partner failed
// (a frozen or cut-off partner may have sent an old state); otherwise the displays wait until it
// answers, and the failed unit's last display state stands. Never an empty model.
void routers_read_wait(std::vector<read_watch> watch) {
    DWORD start = read_timer_tick();
    size_t read = 0;
    // Bounded by its steps too, so that a clock that stands still cannot hold it.
    for (DWORD step = 0;; step++) {
        DWORD now = read_timer_tick();
        read = 0;
        for (read_watch &w : watch)
            read += read_now(w, now);
        if (read == watch.size() || now - start >= READ_WAIT_MS ||
            step >= READ_WAIT_MS / READ_STEP_MS)
            break;
        xover_device_calls.read_wait_step(READ_STEP_MS);
    }
    DWORD waited = read_timer_tick() - start;
    dbg_printf("\nxover: %u of %u routers read %u ms after the activation began ",
               static_cast<unsigned>(read), static_cast<unsigned>(watch.size()),
               static_cast<unsigned>(waited));
    bool partner_ran = xover_device_calls.partner_heard(activation_tick, PARTNER_HEARD_MS);
    for (read_watch &w : watch) {
        if (read_now(w, read_timer_tick()))
            continue;
        char text[160];
        bool kept = partner_ran && has_selection(w.router);
        MySnprintf(text, sizeof text,
                   kept ? "Router %s not read %u ms after the takeover: driven from the partner's "
                          "crosspoints"
                        : "Router %s not read %u ms after the takeover: its displays wait for it",
                   router_name_of(w.router).c_str(), static_cast<unsigned>(waited));
        report_error(ERR_WARNING, text);
        if (!kept)
            held.push_back(w);
    }
}

void web_user_refresh_when_active() {
    if (xover_local_active(MAX_ZEB_NODE))
        xover_device_calls.zebnet_wapi_user_refresh_request();
}

// Runs the announcement with a fixed argument list; its exit status, -1 when it did not run.
int announce(const char *ifname, const char *address) {
    char command[96];
    MySnprintf(command, sizeof command, "%s -A -c 1 -I %s %s", xover_arping_tool, ifname, address);
    dbg_printf("\nCommand: %s\n", command);
    char *argv[] = {const_cast<char *>(xover_arping_tool),
                    const_cast<char *>("-A"),
                    const_cast<char *>("-c"),
                    const_cast<char *>("1"),
                    const_cast<char *>("-I"),
                    const_cast<char *>(ifname),
                    const_cast<char *>(address),
                    nullptr};
    pid_t pid = port_spawn(argv, TRUE, SPAWN_FILES::inherit);
    int status = 0;
    if (pid == 0 || !port_spawn_wait(pid, &status))
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void set_address(struct ifreq *req, DWORD host_order) {
    struct sockaddr_in sin {};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(host_order);
    memcpy(&req->ifr_addr, &sin, sizeof sin);
}

} // namespace

int set_virtual_ip(WORD netmap, BOOL active) {
    dbg_printf("\nset_virtual_ip(netmap=%x, active=%d)", netmap, active ? 1 : 0);
    int result = 0;
    for (int i = 0; i < MAX_NETWORK_DEVICES; i++) {
        if (!(netmap & (1u << i)))
            continue;
        char ifname[IFNAMSIZ] = {};
        if (comm_tcpip_get_ethname(i + 1, ifname, sizeof ifname) < 0 || !ifname[0])
            continue;
        char alias[IFNAMSIZ];
        if (MySnprintf(alias, sizeof alias, "%s:1", ifname) >= static_cast<int>(sizeof alias))
            continue;
        int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            report_error(ERR_WARNING, "Could not get virtual IP socket.");
            result = -1;
            continue;
        }
        struct ifreq req {};
        MySnprintf(req.ifr_name, sizeof req.ifr_name, "%s", alias);
        if (ioctl(fd, SIOCGIFFLAGS, &req) < 0) {
            report_error(ERR_WARNING, "Cannot read Virtual IP state ");
            close(fd);
            result = -1;
            continue;
        }
        unsigned flags = static_cast<unsigned short>(req.ifr_flags);
        struct ifreq mask_req {};
        MySnprintf(mask_req.ifr_name, sizeof mask_req.ifr_name, "%s", alias);
        bool up = ioctl(fd, SIOCGIFNETMASK, &mask_req) == 0;
        if (!up)
            report_error(ERR_WARNING, " Virtual IP does not exist ");
        dbg_printf(up ? "\nVirtual IP %s: UP,  Flags = %u" : "\nVirtual IP %s: down,  Flags = %u",
                   alias, flags);
        DWORD vaddr = comtcpip_local_network_info_read(static_cast<WORD>(i), NETINFO_VIPADDRESS);
        DWORD vmask = comtcpip_local_network_info_read(static_cast<WORD>(i), NETINFO_VMASK);
        if (vaddr && active) {
            if (!up)
                dbg_printf("\nVirtual IP %s: down, setting up. Flags = %u", alias, flags);
            dbg_printf("\nVirtual IP %s: setting address and mask. Flags = %u", alias, flags);
            struct ifreq set {};
            MySnprintf(set.ifr_name, sizeof set.ifr_name, "%s", alias);
            set_address(&set, vaddr);
            if (ioctl(fd, SIOCSIFADDR, &set) < 0) {
                report_error(ERR_WARNING, "Cannot set virtual IP address.");
                result = -1;
            } else {
                set_address(&set, vmask);
                if (ioctl(fd, SIOCSIFNETMASK, &set) < 0) {
                    report_error(ERR_WARNING, "Cannot set virtual IP subnet mask.");
                    result = -1;
                }
                char dotted[INET_ADDRSTRLEN];
                struct in_addr in {
                    htonl(vaddr)
                };
                inet_ntop(AF_INET, &in, dotted, sizeof dotted);
                if (announce(ifname, dotted) != 0)
                    report_error(ERR_WARNING, "Arping command returned non-zero.");
            }
        } else if (up) {
            dbg_printf("\nVirtual IP %s: up, setting down. Flags = %x", alias, flags);
            struct ifreq down {};
            MySnprintf(down.ifr_name, sizeof down.ifr_name, "%s", alias);
            down.ifr_flags = static_cast<short>(flags & ~static_cast<unsigned>(IFF_UP));
            if (ioctl(fd, SIOCSIFFLAGS, &down) < 0) {
                report_error(ERR_WARNING, "Cannot set virtual IP down ");
                dbg_printf("%s", strerror(errno));
                result = -1;
            }
        }
        close(fd);
    }
    return result;
}

void xover_active_execute() {
    report_error(ERR_WARNING, "ACO has brought ZEB-8800 online");
    xover_watch_start();
    xover_displays_apart = FALSE;
    held.clear();
    displays_release();
    // A new round: every output counts again at its next read.
    uint16_t round = static_cast<uint16_t>(read_round.load(std::memory_order_relaxed) + 1);
    read_round.store(round ? round : 1, std::memory_order_relaxed);
    std::vector<read_watch> watch;
    for_each_unit_router([&watch](const router_row &r) {
        if (r.local_real) {
            uint32_t n = reads_of(r.index);
            watch.push_back({r.index, n, runs_while_standby(r.model), n, read_timer_tick()});
        }
        router_outputs_reset(r.index);
        xover_device_calls.comm_device_restart(my_interface_no, r.port, r.address1, r.address2,
                                               r.ipport1, r.ipport2, r.model, r.model, r.format,
                                               r.index, TRUE);
    });
    // Only a takeover from backup waits for the readers. They wait for start-up event 0 like
    // every device task: it is set before their reads are awaited.
    if (xover_activating) {
        cfg_setup_wait_end(0);
        routers_read_wait(std::move(watch));
    }
    // A selection that moved on during the wait drives nothing: the next pass decides again.
    // A router still silent holds only the displays that read it from the drivers that ask per
    // display; the others wait for every router.
    bool selected = still_selected();
    if (!held.empty() && selected) {
        displays_hold();
        xover_displays_apart = TRUE;
    }
    xover_activating = !held.empty() || !selected;
    xover_device_calls.dio5910_restart();
    xover_device_calls.qrrpp_restart();
    xover_device_calls.statdev_restart();
    xover_device_calls.router_control_task_restart();
    xover_device_calls.tally_calc_post_request();
    web_user_refresh_when_active();
    xover_watchdog_start();
    xover_watch_stop();
}

void xover_read_hold_check() {
    if (!xover_activating)
        return;
    // A router has answered once its count has moved and stood still for a moment, as in the
    // activation's wait: every output it reads has been read, not only the first.
    DWORD now = read_timer_tick();
    for (size_t i = 0; i < held.size();) {
        read_watch &w = held[i];
        uint32_t n = reads_of(w.router);
        if (n != w.last) {
            w.last = n;
            w.moved = now;
        }
        if (n != w.base && now - w.moved >= READ_QUIET_MS) {
            dbg_printf("\nxover: router %s answered ", router_name_of(w.router).c_str());
            uint32_t bit = w.bit;
            held.erase(held.begin() + static_cast<std::ptrdiff_t>(i));
            if (bit)
                display_bit_release(bit);
        } else {
            i++;
        }
    }
    if (held.empty() && still_selected()) {
        xover_activating = FALSE;
        xover_displays_apart = FALSE;
        displays_release();
        xover_device_calls.tally_calc_post_request();
    }
}

void xover_router_output_read(MEMIDX output, DWORD device, BYTE type) {
    uint32_t mask = hold_mask.load(std::memory_order_acquire);
    if (!mask || (type != TOOBJ_UMD && type != TOOBJ_GPO))
        return;
    uint32_t bits = output_hold_bits[output].load(std::memory_order_relaxed) & mask;
    if (!bits)
        return;
    std::lock_guard<std::mutex> hold(display_lock);
    display_mark &mark = display_marks[device];
    mark.bits |= bits;
    mark.type = type;
}

BOOL xover_display_held(SDVIDX device) {
    uint32_t mask = hold_mask.load(std::memory_order_acquire);
    if (!mask)
        return FALSE;
    std::lock_guard<std::mutex> hold(display_lock);
    auto found = display_marks.find(device);
    return found != display_marks.end() && (found->second.bits & mask);
}

void xover_router_read(MEMIDX router, MEMIDX output) {
    uint16_t round = read_round.load(std::memory_order_relaxed);
    if (output_read_round[output].exchange(round, std::memory_order_relaxed) != round)
        router_reads[router].fetch_add(1, std::memory_order_relaxed);
}

BOOL xover_router_kept(MEMIDX router) {
    if (xover_active_status.load(std::memory_order_relaxed) != XAS_INACTIVE)
        return FALSE;
    router_row row{};
    return unit_router(router, &row) && row.local_real && !runs_while_standby(row.model);
}

void xover_backup_execute() {
    report_error(ERR_WARNING, "ACO has taken ZEB-8800 offline");
    xover_watch_start();
    xover_device_calls.router_control_task_shutdown();
    // The routers' crosspoints stay: a reader that runs on the standby keeps what it reads, and
    // the others keep what the partner sends while their devices are removed.
    for_each_unit_router([](const router_row &r) {
        xover_device_calls.comm_device_shutdown(r.index, r.port, r.model);
    });
    xover_device_calls.statdev_shutdown();
    xover_device_calls.dio5910_shutdown();
    xover_device_calls.comled_cancel();
    xover_watch_stop();
    web_user_refresh_when_active();
}

void _xover_active(int line) {
    debug_aco_report(TRUE, line);
    xover_backup_done = FALSE;
    xover_toggle_enable(XOVER_TF_CONFIG | XOVER_TF_WATCHDOG, TRUE);
    if (xover_active_status == XAS_UNKNOWN) {
        xover_active_status = XAS_ACTIVE;
        dbg_printf("\nxover_active(): switchover not required on startup ");
        return;
    }
    // From backup, the unit counts as standby until its readers have read the routers again.
    activation_tick = read_timer_tick();
    xover_activating = xover_active_status == XAS_INACTIVE;
    xover_active_status = XAS_ACTIVE;
    xover_state_save();
    dbg_printf("\nXOVER: activate virtual ips");
    set_virtual_ip(0xFFFF, TRUE);
    xover_active_execute();
    cfg_setup_wait_end(0);
    xover_device_calls.set_grace_period(0, 2);
}

void _xover_backup(int line) {
    debug_aco_report(FALSE, line);
    // Only a backup that has already run makes this one a no-op: a status written from the
    // bytes alone left the devices and the virtual addresses up.
    if (xover_active_status == XAS_INACTIVE && xover_backup_done) {
        xover_device_calls.comled_cancel();
        return;
    }
    xover_active_status = XAS_INACTIVE;
    xover_activating = FALSE;
    xover_displays_apart = FALSE;
    held.clear();
    displays_release();
    xover_state_save();
    xover_watchdog_stop();
    set_virtual_ip(0xFFFF, FALSE);
    xover_backup_execute();
    xover_backup_done = TRUE;
    cfg_setup_wait_start(0);
    xover_device_calls.set_grace_period(0, 0);
    web_user_refresh_when_active();
}
