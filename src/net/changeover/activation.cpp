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

#include <cerrno>
#include <cstring>
#include <vector>

#include "cfg/cfgstore.h"
#include "comm/devsetup.h"
#include "comm/ip/netset.h"
#include "core/comled.h"
#include "core/readback.h"
#include "exec/report.h"
#include "exec/task.h"
#include "exec/tick.h"
#include "frontpanel/standins.h"
#include "gpi/standins.h"
#include "log/logger.h"
#include "memory/pgmmem.h"
#include "net/changeover/changeover.h"
#include "net/changeover/watchdog.h"
#include "net/nodes.h"
#include "net/queues.h"
#include "port/spawn.h"
#include "queue/queue.h"
#include "router/router.h"
#include "router/routerio.h"
#include "router/take.h"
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
};

const char *xover_arping_tool = "arping";
std::atomic<BOOL> xover_backup_done{FALSE};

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

template <typename F> void for_each_unit_router(F f) {
    for (MEMIDX r = 0; r < MAX_ROUTER; r++) {
        router_row row{};
        {
            router_lock lock;
            if (!router_in_use(r))
                continue;
            char address[ROUTER_ADDR_SIZE + 1] = {};
            get_router_address(address, sizeof address, r);
            get_router_comm_format(r, row.format, sizeof row.format);
            if (!address[0] || !address[1])
                continue;
            // Interface digit, port digit, then the two addresses the record also keeps.
            WORD unit = ascii_faux_hex_to_int(address, 1);
            if (unit != my_interface_no && !comm_network_router3(r, FALSE))
                continue;
            const ROUTER *rec = router_record(r);
            if (!rec)
                continue;
            row.index = r;
            row.port = ascii_hex_to_int(address + 1, 1);
            row.address1 = rec->address1;
            row.address2 = rec->address2;
            row.ipport1 = rec->ipport1;
            row.ipport2 = rec->ipport2;
            row.model = rec->model;
            row.local_real = router_is_local(r) && !router_is_virtual(r);
        }
        f(row);
    }
}

// How long an activation waits for the readers of the routers it set up again, and how long
// their count of read outputs must stay still before the displays are driven.
constexpr int READ_WAIT_MS = 3000, READ_QUIET_MS = 300, READ_STEP_MS = 50;

// Outputs of these routers that have a selection in the model.
size_t outputs_selected(const std::vector<MEMIDX> &routers) {
    size_t n = 0;
    router_lock lock;
    for (MEMIDX r : routers) {
        const ROUTER *rec = router_record(r);
        if (!rec)
            continue;
        WORD pos = rec->output_list.start;
        for (WORD guard = 0; pos != NULL_QINDEX && guard < MAX_OUTPUT_INDEX; guard++) {
            WORD output = NULL_QINDEX;
            WORD next = queue_forward(&output, pos);
            const ROUTER_OUTPUT *o = router_output_record(output);
            if (o && o->status.start != NULL_QINDEX)
                n++;
            if (next == pos)
                break;
            pos = next;
        }
    }
    return n;
}

// A standby unit cleared its routers' crosspoints; driven at once after it becomes active, its
// displays would show an empty model (no source, tallies off) until the readers have read the
// routers again. Waits until some output of them has a selection and the count has stayed
// still for a moment, or the time limit has passed.
void routers_read_wait(const std::vector<MEMIDX> &routers) {
    if (routers.empty())
        return;
    DWORD start = read_timer_tick();
    size_t last = outputs_selected(routers);
    int still = 0; // steps since the count last moved
    for (int step = 0; step < READ_WAIT_MS / READ_STEP_MS; step++) {
        exec_task_delay(0, READ_STEP_MS);
        size_t now = outputs_selected(routers);
        still = now == last ? still + 1 : 0;
        last = now;
        if (now > 0 && still * READ_STEP_MS >= READ_QUIET_MS)
            break;
    }
    dbg_printf("\nxover: %u outputs read %u ms after the activation began ",
               static_cast<unsigned>(last), static_cast<unsigned>(read_timer_tick() - start));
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
        DWORD vaddr = comtcpip_local_network_info[i][NETINFO_VIPADDRESS];
        DWORD vmask = comtcpip_local_network_info[i][NETINFO_VMASK];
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
    std::vector<MEMIDX> cleared;
    for_each_unit_router([&cleared](const router_row &r) {
        router_outputs_reset(r.index);
        xover_device_calls.comm_device_restart(my_interface_no, r.port, r.address1, r.address2,
                                               r.ipport1, r.ipport2, r.model, r.model, r.format,
                                               r.index, TRUE);
        if (r.local_real)
            cleared.push_back(r.index);
    });
    // Only after a backup did the model lose what the readers had read. The readers wait for
    // start-up event 0 like every device task: it is set before their reads are awaited.
    if (xover_activating) {
        cfg_setup_wait_end(0);
        routers_read_wait(cleared);
    }
    xover_activating = FALSE;
    xover_device_calls.dio5910_restart();
    xover_device_calls.qrrpp_restart();
    xover_device_calls.statdev_restart();
    xover_device_calls.router_control_task_restart();
    xover_device_calls.tally_calc_post_request();
    web_user_refresh_when_active();
    xover_watchdog_start();
    xover_watch_stop();
}

void xover_backup_execute() {
    report_error(ERR_WARNING, "ACO has taken ZEB-8800 offline");
    xover_watch_start();
    xover_device_calls.router_control_task_shutdown();
    for_each_unit_router([](const router_row &r) {
        xover_device_calls.comm_device_shutdown(r.index, r.port, r.model);
        if (r.local_real)
            router_outputs_clear(r.index);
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
    xover_state_save();
    xover_watchdog_stop();
    set_virtual_ip(0xFFFF, FALSE);
    xover_backup_execute();
    xover_backup_done = TRUE;
    cfg_setup_wait_start(0);
    xover_device_calls.set_grace_period(0, 0);
    web_user_refresh_when_active();
}
