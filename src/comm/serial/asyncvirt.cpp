// Virtual serial ports: the names bound to logical ports 13 to 20, their installs on TCP and
// UDP bridges, the addresses the front panel asks for and the activity reports it shows. The
// bridges are outside processes started from scripts on PATH with argument arrays; their ids
// are recorded in the program folder so a restart ends only the bridges this program made.
#include "comm/serial/asyncvirt.h"

#include "comm/ip/tcpip.h"
#include "comm/serial/async.h"
#include "exec/tick.h"
#include "memory/object.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <glob.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/folders.h"
#include "exec/report.h"
#include "log/logger.h"
#include "port/spawn.h"
#include "util/snprintf.h"

namespace {

constexpr WORD BRIDGE_PORTS = 21;

struct BRIDGE {
    pid_t pid; // 0: none started by this program
    DWORD ipaddress;
    DWORD ipport;
    const char *script; // null: no bridge to keep (never started, or stopped on purpose)
    char device[FOLDER_MAX];
    bool restart_warned; // the ended bridge was reported; cleared once one runs again
};
BRIDGE bridges[BRIDGE_PORTS];
std::mutex bridge_mutex; // leaf: guards the table; processes are waited for outside it

// Runs argv[0] found on PATH; 0 when it could not be started. The bridge outlives installs and
// may outlive the unit, so it must not hold the unit's devices and sockets open.
pid_t bridge_spawn(const char *const argv[]) {
    return port_spawn(argv, TRUE, SPAWN_FILES::standard_only);
}

// Waits for a child to end for at most limit_ms; TRUE when it was reaped.
BOOL bridge_reap(pid_t pid, int limit_ms) {
    for (int waited = 0;; waited += 10) {
        int status;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno == ECHILD))
            return TRUE;
        if (waited >= limit_ms)
            return FALSE;
        usleep(10000);
    }
}

BOOL path_exists(const char *path) {
    struct stat st;
    return lstat(path, &st) == 0;
}

// The device's own folder must exist for the bridge to link its terminal there.
void device_folder_make(const char *device) {
    char folder[FOLDER_MAX];
    MySnprintf(folder, sizeof folder, "%s", device);
    char *slash = strrchr(folder, '/');
    if (slash && slash != folder) {
        *slash = 0;
        if (!path_exists(folder))
            fileuser_folder_make(folder);
    }
}

void record_write(WORD lport, pid_t pid) {
    char path[FOLDER_MAX], temp[FOLDER_MAX + 8];
    if (!comasync_bridge_record_path(lport, path, sizeof path))
        return;
    MySnprintf(temp, sizeof temp, "%s.tmp", path);
    FILE *f = fopen(temp, "w");
    if (!f) {
        report_error(ERR_WARNING, "Can not record the bridge process id");
        return;
    }
    fprintf(f, "%ld\n", static_cast<long>(pid));
    BOOL ok = fclose(f) == 0;
    if (!ok || rename(temp, path) != 0) {
        unlink(temp);
        report_error(ERR_WARNING, "Can not record the bridge process id");
    }
}

void record_remove(WORD lport) {
    char path[FOLDER_MAX];
    if (comasync_bridge_record_path(lport, path, sizeof path))
        unlink(path);
}

void bridge_stop(WORD lport, bool forget);

// Ends a bridge process: politely first, then for certain.
void bridge_end(pid_t pid) {
    kill(pid, SIGTERM);
    if (!bridge_reap(pid, 1000)) {
        kill(pid, SIGKILL);
        bridge_reap(pid, 1000);
    }
}

} // namespace

BOOL comasync_bridge_record_path(WORD lport, char *dst, size_t dstlen) {
    char folder[FOLDER_MAX];
    if (!fileuser_root_path(folder, sizeof folder, fileuser_run_path))
        return FALSE;
    return MySnprintf(dst, dstlen, "%s/zebvcomm%u.pid", folder, lport) < static_cast<int>(dstlen);
}

BOOL comasync_bridge_kill_recorded() {
    char folder[FOLDER_MAX];
    if (!fileuser_root_path(folder, sizeof folder, fileuser_run_path))
        return FALSE;
    // No record, no bridge of an earlier run: the script has nothing to end.
    char pattern[FOLDER_MAX + 16];
    MySnprintf(pattern, sizeof pattern, "%s/zebvcomm*.pid", folder);
    glob_t found = {};
    int matched = glob(pattern, GLOB_NOSORT, nullptr, &found);
    globfree(&found);
    if (matched != 0)
        return TRUE;
    const char *argv[] = {VCOMM_SCRIPT_KILL, folder, nullptr};
    pid_t pid = bridge_spawn(argv);
    if (pid == 0) {
        dbg_printf("Can not kill socat or no socat to kill ");
        return FALSE;
    }
    if (!bridge_reap(pid, 5000)) {
        kill(pid, SIGKILL);
        bridge_reap(pid, 1000);
    }
    return TRUE;
}

BOOL comasync_bridge_start(WORD lport, const char *script, const char *device, DWORD ipaddress,
                           DWORD ipport) {
    if (lport >= BRIDGE_PORTS)
        return FALSE;
    char device1[FOLDER_MAX + 2], address[INET_ADDRSTRLEN], port[12];
    MySnprintf(device1, sizeof device1, "%s1", device);
    MySnprintf(address, sizeof address, "%u.%u.%u.%u", (ipaddress >> 24) & 0xFF,
               (ipaddress >> 16) & 0xFF, (ipaddress >> 8) & 0xFF, ipaddress & 0xFF);
    MySnprintf(port, sizeof port, "%u", ipport);
    device_folder_make(device);
    // The bridge is kept before it is started: one that cannot start now is tried again by the
    // port task.
    {
        std::lock_guard<std::mutex> guard(bridge_mutex);
        BRIDGE &b = bridges[lport];
        b.ipaddress = ipaddress;
        b.ipport = ipport;
        b.script = script;
        MySnprintf(b.device, sizeof b.device, "%s", device);
    }
    const char *argv[] = {script, device, device1, address, port, nullptr};
    pid_t pid = bridge_spawn(argv);
    if (pid == 0)
        return FALSE;
    record_write(lport, pid);
    {
        std::lock_guard<std::mutex> guard(bridge_mutex);
        BRIDGE &b = bridges[lport];
        b.pid = pid;
        b.restart_warned = false;
    }
    // The bridge's start-up time varies: poll for its device rather than trust a fixed pause.
    for (int waited = 0; waited < 2000; waited += 10) {
        if (path_exists(device))
            return TRUE;
        int status;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            std::lock_guard<std::mutex> guard(bridge_mutex);
            bridges[lport].pid = 0;
            record_remove(lport);
            return FALSE;
        }
        usleep(10000);
    }
    bridge_stop(lport, false); // kept for the port task's next try
    return FALSE;
}

namespace {

// Ends lport's bridge process; forget: also the bridge itself, so that nothing starts it again
// (a stop on purpose, not a bridge that ended).
void bridge_stop(WORD lport, bool forget) {
    if (lport >= BRIDGE_PORTS)
        return;
    pid_t pid;
    char device[FOLDER_MAX];
    {
        std::lock_guard<std::mutex> guard(bridge_mutex);
        pid = bridges[lport].pid;
        MySnprintf(device, sizeof device, "%s", bridges[lport].device);
        bridges[lport].pid = 0;
        if (forget)
            bridges[lport].script = nullptr;
    }
    if (pid == 0)
        return;
    bridge_end(pid);
    record_remove(lport);
    // The bridge removes its link as it ends; one left by a killed bridge is only a link.
    struct stat st;
    if (device[0] && lstat(device, &st) == 0 && S_ISLNK(st.st_mode))
        unlink(device);
}

// A bridge that did not come up at its install: the install's warning stands for the port
// task's tries to start it again.
void bridge_retry_quiet(WORD lport) {
    std::lock_guard<std::mutex> guard(bridge_mutex);
    bridges[lport].restart_warned = true;
}

} // namespace

void comasync_bridge_stop(WORD lport) {
    bridge_stop(lport, true);
}

BOOL comasync_bridge_restart(WORD lport) {
    if (lport >= BRIDGE_PORTS)
        return FALSE;
    DWORD address, port;
    const char *script;
    char device[FOLDER_MAX];
    bool warn;
    {
        std::lock_guard<std::mutex> guard(bridge_mutex);
        BRIDGE &b = bridges[lport];
        if (!b.script)
            return FALSE;
        int status;
        if (b.pid != 0 && waitpid(b.pid, &status, WNOHANG) != b.pid)
            return TRUE;
        if (b.pid != 0) {
            b.pid = 0;
            record_remove(lport);
        }
        address = b.ipaddress;
        port = b.ipport;
        script = b.script;
        MySnprintf(device, sizeof device, "%s", b.device);
        warn = !b.restart_warned;
        b.restart_warned = true;
    }
    if (warn) {
        char text[80];
        MySnprintf(text, sizeof text, "Virtual serial port %u bridge ended: starting it again",
                   lport);
        report_error(ERR_WARNING, text);
    }
    // A link left by the bridge that ended names a pseudo-terminal that went with it: that number
    // may already be another one's, and the port would read that one's bytes. The new bridge
    // makes its own.
    struct stat st;
    if (lstat(device, &st) == 0 && S_ISLNK(st.st_mode))
        unlink(device);
    if (!comasync_bridge_start(lport, script, device, address, port)) {
        // The port task tries again in a second; the warning stands for all the tries.
        std::lock_guard<std::mutex> guard(bridge_mutex);
        bridges[lport].restart_warned = true;
        return FALSE;
    }
    return TRUE;
}

void comasync_virtual_uninstall(WORD lport) {
    if (lport < VCOMM_FIRST_PORT || lport >= BRIDGE_PORTS)
        return;
    comasync_bridge_stop(lport);
    serial_port_close(lport);
}

BOOL comasync_bridge_running(WORD lport, DWORD *ipaddress, DWORD *ipport, const char **script) {
    if (lport >= BRIDGE_PORTS)
        return FALSE;
    std::lock_guard<std::mutex> guard(bridge_mutex);
    const BRIDGE &b = bridges[lport];
    if (b.pid == 0)
        return FALSE;
    int status;
    if (waitpid(b.pid, &status, WNOHANG) == b.pid) {
        bridges[lport].pid = 0;
        record_remove(lport);
        return FALSE;
    }
    if (ipaddress)
        *ipaddress = b.ipaddress;
    if (ipport)
        *ipport = b.ipport;
    if (script)
        *script = b.script;
    return TRUE;
}

// --- Virtual ports ---

WORD vcomm_device_name_object_type = NULL_OBTHDL;

namespace {

constexpr WORD VCOMM_NAME_SIZE = 40;
constexpr DWORD CONNTYPE_VCOMM = 6; // the front panel's connection type of a virtual port
constexpr DWORD UIP_REPORT_INTERVAL = 1000;

RAW_CRITICAL_SECTION cs_vcomm;

BOOL is_virtual(LPORT p) {
    return p >= VCOMM_FIRST_PORT && p < MAX_COMASYNC_PORT;
}

struct vcomm_hold {
    vcomm_hold() { EnterRawCriticalSection(&cs_vcomm); }
    ~vcomm_hold() { LeaveRawCriticalSection(&cs_vcomm); }
    vcomm_hold(const vcomm_hold &) = delete;
    vcomm_hold &operator=(const vcomm_hold &) = delete;
};

void progress(const char *what, int line, LPORT p) {
    dbg_printf("\n%s-%d port=%d ", what, line, p);
}

void error_log(const char *text, int line) {
    dbg_printf("\n%s %s-%d [perror: %s] ", text, "asyncvirt.cpp", line, strerror(errno));
}

// Binds the port to a bridge of the given script toward address:port and opens its device,
// starting a new bridge when there is none or the running one goes elsewhere.
BOOL virtual_bridge(LPORT p, const char *script, DWORD ipaddress, WORD ipport, BOOL trace) {
    char device[FOLDER_MAX];
    if (!comasync_port_path(p, device, sizeof device))
        return FALSE;
    DWORD old_address = 0, old_port = 0;
    const char *old_script = nullptr;
    if (comasync_bridge_running(p, &old_address, &old_port, &old_script) &&
        (old_address != ipaddress || old_port != ipport || old_script != script)) {
        // A reinstall toward another address must not go on talking to the old one.
        comasync_bridge_stop(p);
        serial_port_close(p);
    }
    struct stat st;
    if (stat(device, &st) != 0) {
        // A link left by a bridge that died points nowhere: clear it for the new bridge.
        if (lstat(device, &st) == 0 && S_ISLNK(st.st_mode))
            unlink(device);
        if (trace)
            progress("AsyncInstallVirtual2", __LINE__, p);
        // The old device, if still open, belonged to a bridge that is gone.
        serial_port_close(p);
        if (!comasync_bridge_start(p, script, device, ipaddress, ipport)) {
            // The port is installed all the same: its task starts the bridge again every second
            // until its device is there. The device set-up warns of the missing device once,
            // so the task's retries stay quiet.
            if (trace)
                progress("AsyncInstallVirtual2", __LINE__, p);
            error_log("bridge not started", __LINE__);
            bridge_retry_quiet(p);
            return TRUE;
        }
    }
    // A device that cannot be opened now is opened by the port task once it can.
    if (serial_port_open_quiet(p) < 0) {
        if (trace)
            progress("AsyncInstallVirtual2", __LINE__, p);
        error_log("serial port open problem", __LINE__);
    }
    return TRUE;
}

BOOL virtual_install(LPORT p, DWORD ipaddress, WORD ipport, WORD tx_buffer_size,
                     SERIAL_INTPT_HDLR handler, const char *script, BOOL trace) {
    if (trace)
        progress("AsyncInstallVirtual2", __LINE__, p);
    if (!is_virtual(p)) {
        report_error(ERR_WARNING, "Virtual install on a port that is not virtual");
        return FALSE;
    }
    if (tx_buffer_size > VCOMM_TXBUFFER_SIZE) {
        report_error(ERR_WARNING, "Virtual port transmit buffer too large");
        return FALSE;
    }
    PORT_CTRL &pc = async_port_ctrl[p];
    pc.vcomm_ipaddress = ipaddress;
    pc.vcomm_ipport = ipport;
    if (tx_buffer_size) {
        EnterRawCriticalSection(&pc.port_rcs);
        pc.vcomm_tx_buffer_length = tx_buffer_size;
        pc.vcomm_tx_buffer_put = 0;
        LeaveRawCriticalSection(&pc.port_rcs);
    }
    if (!virtual_bridge(p, script, ipaddress, ipport, trace))
        return FALSE;
    DWORD values[4] = {CONNTYPE_VCOMM, p, ipaddress, ipport};
    tcpip_uip_event(UIPDEVT_NEW_SOCKET, __LINE__, 4, values);
    if (trace)
        progress("AsyncInstallVirtual2", __LINE__, p);
    return AsyncCommSetup(p, PS_VIRTUAL, handler);
}

} // namespace

void comasync_virtual_init() {
    InitializeRawCriticalSection(&cs_vcomm, 0, TRUE);
    vcomm_device_name_object_type =
        object_type_create_ext(4, 0, MAX_VCOMM_PORT, VCOMM_NAME_SIZE, TRUE);
}

void comasync_bridges_kill() {
    comasync_bridge_kill_recorded();
}

LPORT AsyncAssignVirtual(const char *device_name) {
    if (!device_name || !device_name[0] ||
        strlen_d(device_name, 0, VCOMM_NAME_SIZE + 1) >= VCOMM_NAME_SIZE) {
        report_error(ERR_WARNING, "AsyncAssignVirtual: device name empty or too long");
        return 0xFFFF;
    }
    vcomm_hold hold;
    WORD newobj = 0;
    OBJIDX idx = object_create_ext(vcomm_device_name_object_type, device_name, &newobj);
    if (idx == NULL_OBJIDX || idx >= MAX_VCOMM_PORT)
        return 0xFFFF; // the store has reported it
    LPORT p = static_cast<LPORT>(VCOMM_FIRST_PORT + idx);
    PORT_CTRL &pc = async_port_ctrl[p];
    if (newobj) {
        if (pc.vcomm_object != NULL_OBJIDX)
            report_error(ERR_SOFTWARE, "AsyncAssignVirtual: port was still bound");
        pc.vcomm_object = idx;
        pc.uip_tx_report_gtick = 0;
        pc.uip_rx_report_gtick = 0;
    }
    return p;
}

void AsyncDeassignVirtual(LPORT p) {
    if (!is_virtual(p))
        return;
    vcomm_hold hold;
    PORT_CTRL &pc = async_port_ctrl[p];
    if (pc.vcomm_object == NULL_OBJIDX) {
        report_error(ERR_WARNING, "AsyncDeassignVirtual: port has no name");
        return;
    }
    object_delete_by_index(vcomm_device_name_object_type, pc.vcomm_object);
    pc.vcomm_object = NULL_OBJIDX;
}

BOOL AsyncInstallVirtual2(LPORT p, DWORD ip_address1, DWORD, WORD ip_port1, WORD, BOOL, BOOL,
                          WORD tx_buffer_size, SERIAL_INTPT_HDLR handler) {
    return virtual_install(p, ip_address1, ip_port1, tx_buffer_size, handler, VCOMM_SCRIPT_TCP,
                           TRUE);
}

BOOL AsyncInstallVirtual(LPORT p, DWORD ip_address1, DWORD ip_address2, WORD ip_port1,
                         WORD ip_port2, BOOL receive, BOOL transmit, SERIAL_INTPT_HDLR handler) {
    return AsyncInstallVirtual2(p, ip_address1, ip_address2, ip_port1, ip_port2, receive, transmit,
                                0, handler);
}

BOOL AsyncInstallVirtualUDP(LPORT p, DWORD ip_address1, DWORD, WORD ip_port1, WORD, BOOL receive,
                            BOOL transmit, WORD tx_buffer_size, SERIAL_INTPT_HDLR handler) {
    if (transmit && !receive) {
        errno = EINVAL;
        error_log("NOT UDP RECEIVE", __LINE__);
        return FALSE;
    }
    return virtual_install(p, ip_address1, ip_port1, tx_buffer_size, handler, VCOMM_SCRIPT_UDP,
                           FALSE);
}

BOOL AsyncVirtualGetAddress(LPORT p, DWORD *ip_address, WORD *ip_port) {
    if (p >= MAX_COMASYNC_PORT)
        return FALSE;
    if (ip_address)
        *ip_address = async_port_ctrl[p].vcomm_ipaddress;
    if (ip_port)
        *ip_port = static_cast<WORD>(async_port_ctrl[p].vcomm_ipport);
    return TRUE;
}

WORD AsyncVirtualEvent(LPORT p, WORD event_bits, BOOL set) {
    if (p >= MAX_COMASYNC_PORT)
        return 0;
    PORT_CTRL &pc = async_port_ctrl[p];
    EnterCriticalSection(&pc.cs_vcomm_event);
    WORD previous = static_cast<WORD>(pc.vcomm_event_flag & event_bits);
    if (set)
        pc.vcomm_event_flag |= event_bits;
    else
        pc.vcomm_event_flag &= ~static_cast<DWORD>(event_bits);
    LeaveCriticalSection(&pc.cs_vcomm_event);
    return previous;
}

void AsyncVirtualUip_report(LPORT p, BOOL transmit) {
    if (p >= MAX_COMASYNC_PORT)
        return;
    PORT_CTRL &pc = async_port_ctrl[p];
    if (pc.vcomm_object == NULL_OBJIDX)
        return;
    DWORD &tick = transmit ? pc.uip_tx_report_gtick : pc.uip_rx_report_gtick;
    DWORD now = read_timer_tick();
    // Port task and driver tasks report alike: the tick is checked and restarted in one step.
    EnterCriticalSection(&pc.cs_vcomm_event);
    BOOL due = tick == 0 || now - tick > UIP_REPORT_INTERVAL;
    if (due)
        tick = now ? now : 1;
    LeaveCriticalSection(&pc.cs_vcomm_event);
    if (!due)
        return;
    DWORD values[3] = {CONNTYPE_VCOMM, p, 0};
    tcpip_uip_event(transmit ? UIPDEVT_IPTX : UIPDEVT_IPRX, __LINE__, 3, values);
    AsyncVirtualEvent(p, static_cast<WORD>(NETEVENT_CONND | (transmit ? NETEVENT_TX : NETEVENT_RX)),
                      TRUE);
}
