// Device set-up, update, restart and removal on ports, the framework's start-up, the
// device-index rules, the status-report relay and the unit's IP address change.
#include "comm/devsetup.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "cfg/identity.h"
#include "cfg/recrun.h"
#include "comm/commvar.h"
#include "comm/ip/netset.h"
#include "comm/ip/sockwait.h"
#include "comm/ip/txchan.h"
#include "comm/ip/udp.h"
#include "comm/ip/udp2.h"
#include "comm/ports.h"
#include "comm/serial/async.h"
#include "core/fileuser.h"
#include "core/folders.h"
#include "core/restart.h"
#include "core/settings.h"
#include "core/zebarg.h"
#include "exec/report.h"
#include "exec/watchdog.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "queue/queuevalue.h"
#include "util/hooktable.h"
#include "util/parse.h"
#include "util/snprintf.h"

WORD my_interface_no = 56;
BOOL comm_remote_address_files_ready;
CRITICAL_SECTION cs_address_files;
RW_SEMAPHORE comm_model_rws;
RW_SEMAPHORE comm_remove_rws;

namespace {

constexpr int FLAG_SETUP_OFF = 0x34; // "CommDevSetup off"
constexpr PPORT COAX_PORT = 9;

BOOL no_ipport(MEMIDX, WORD *, WORD *) {
    return FALSE;
}
BOOL not_remote(MEMIDX) {
    return FALSE;
}
void no_outputs_init(MEMIDX) {}
void no_words_clear(MEMIDX) {}
MEMIDX no_router_index(const char *) {
    return 0xFFFF;
}
WORD no_router_model(MEMIDX) {
    return 0xFFFF;
}
PPORT no_router_port(MEMIDX) {
    return 0xFFFF;
}
BOOL no_partner(WORD) {
    return FALSE;
}
BOOL active() {
    return TRUE;
}
void no_prelock(BOOL) {}
void nothing() {}
void no_address_files(WORD) {}
void no_ip_change(DWORD address) {
    comm_change_IP_address_execute(address);
}
BOOL no_console() {
    return FALSE;
}

constexpr COMM_SETUP_HOOKS default_hooks = {
    no_ipport,       not_remote,       no_outputs_init, no_words_clear, no_router_index,
    no_router_model, no_router_port,   no_partner,      active,         no_prelock,
    nothing,         no_address_files, nothing,         no_ip_change,   no_console};
COMM_SETUP_HOOKS hooks = default_hooks;

void warn(const char *format, WORD a, WORD b = 0) {
    char text[81];
    MySnprintf(text, sizeof text, format, a, b);
    report_error(ERR_WARNING, text);
}

// A removal names a device its port holds no set-up of. What is set up follows from records
// the record path has already decided, so this is no fault of the program's own.
void not_set_up_here(WORD model, PPORT physical_port, DEVIDX device_index) {
    dbg_printf("\ncomm_device_remove: model %d port %d dev=0x%x not set up there ", model,
               physical_port, device_index);
}

// A set-up the driver refused: its warning, unless the driver already said why.
void setup_fail(PPORT physical_port, WORD model, DWORD warnings) {
    if (report_error_count_thread() == warnings && !cfg_record_refused())
        warn("Setup fail: pport %d model %d", physical_port, model);
}

// A device index of the other form, or a network model the port-id look-up has no rule for,
// comes from a record: refuse it rather than stop the unit.
BOOL device_fits_model(WORD model, DEVIDX device_index) {
    if (!comm_device_index_is_valid(device_index, model, FALSE)) {
        warn("Device index does not fit model %d", model);
        return FALSE;
    }
    if (!comm_port_id_model_supported(model)) {
        warn("Model %d cannot be set up on a port", model);
        return FALSE;
    }
    return TRUE;
}

// Coax-bus routers live on one bus port whatever port the record names.
PPORT device_port(WORD model, PPORT pport) {
    return (comm_models[model].attrib & CATT_COAX) ? COAX_PORT : pport;
}

// A serial device on a port kept for a link (the front panel's COM1, the changeover unit's
// COM13) is checked on the set-up's own thread: its driver's task would find the port taken
// or its device missing only after the record was stored, and the device would never run.
// Only a driver that gives such a port back may have it, and only while its device opens.
BOOL serial_port_usable(WORD model, LPORT lport) {
    const COM_MODEL &row = comm_models[model];
    // A server's or a network device's port is a number of its own, not a serial port.
    if (row.hardware != HDW_SERIAL || row.port_maps != PORTMAP_ASYNC ||
        (row.attrib & (CATT_SERVER | CATT_NETWORK | CATT_TCPIP | CATT_UDP)) ||
        (lport != COM_UIP && lport != COM_ACO))
        return TRUE;
    const char *port = lport == COM_UIP ? "COM1" : "COM13";
    const char *link = lport == COM_UIP ? "the front panel's" : "the changeover unit's";
    char reason[96];
    if (!row.hdlr.kept_ports) {
        MySnprintf(reason, sizeof reason, "serial port %s is kept for %s link", port, link);
        return cfg_record_refuse(reason);
    }
    if (!serial_enable || serial_port_open(lport) >= 0)
        return TRUE;
    MySnprintf(reason, sizeof reason, "serial port %s (kept for %s link) cannot be opened", port,
               link);
    return cfg_record_refuse(reason);
}

// A serial or virtual COM port set up while its device is missing (an adapter not plugged in,
// a bridge not up yet) may be installed all the same, to be opened by its port task once the
// device appears: one warning says so, naming what the port is for and the device it waits for.
// A driver whose install failed says so itself.
void serial_device_missing_report(WORD model, LPORT lport, DEVIDX device_index) {
    const COM_MODEL &row = comm_models[model];
    if ((row.port_maps != PORTMAP_ASYNC && row.port_maps != PORTMAP_VCOMM) || !serial_enable ||
        lport >= MAX_COMASYNC_PORT)
        return;
    DWORD open_no;
    if (!async_port_ctrl[lport].installed || comasync_fd_open_no(lport, &open_no) >= 0)
        return;
    char path[FOLDER_MAX];
    if (!comasync_port_path(lport, path, sizeof path))
        return;
    char name[32] = "";
    if (row.attrib & CATT_ROUTER)
        comm_router_name(static_cast<MEMIDX>(device_index & 0xFFFF), name, sizeof name);
    char text[FOLDER_MAX + 96];
    MySnprintf(text, sizeof text, "%s %s: serial device %s missing; it is opened when it appears",
               name[0] ? "Router" : "Model", name[0] ? name : row.name, path);
    report_error(ERR_WARNING, text);
}

bool network_router(WORD model) {
    return (comm_models[model].attrib & CATT_ROUTER) && comm_network_router2(model);
}

bool prelocked(WORD model) {
    return !(comm_models[model].attrib & CATT_NO_PRELOCK);
}

void take_prelocks(WORD model, PPORT pport) {
    if (!prelocked(model))
        return;
    comm_models[model].hdlr.lock(TRUE);
    hooks.statdev_port_prelock(TRUE);
    lockw_hardware_port(comm_models[model].hardware, pport);
}

void release_prelocks(WORD model, PPORT pport) {
    if (!prelocked(model))
        return;
    unlockw_hardware_port(comm_models[model].hardware, pport);
    hooks.statdev_port_prelock(FALSE);
    comm_models[model].hdlr.lock(FALSE);
}

// Standby unit or another unit's interface: TRUE when this unit leaves the device alone.
bool not_this_units(WORD interface_no, WORD model, DEVIDX device_index, BOOL xover_request) {
    if (hooks.zebnet_partner(56) && !hooks.xover_local_active() && !xover_request &&
        model != RM_ZEBTM && comm_models[model].false_if_always_setup)
        return true;
    return interface_no != my_interface_no &&
           !comm_network_connected_router(model, nullptr, device_index & 0xFFFF, TRUE, FALSE);
}

// Whether the device already stands in its port's device list; under the model lock.
bool device_listed(const COMCTRL *cptr, WORD model, DEVIDX device_index) {
    bool found = false;
    for (WORD at = cptr->device_list.start; at != 0xFFFF && !found;) {
        uint64_t entry = 0;
        WORD next = queueDD_forward(&entry, at);
        found = static_cast<DEVIDX>(entry & 0xFFFFFFFF) == device_index &&
                static_cast<WORD>(entry >> 32) == model;
        if (next == at)
            break;
        at = next;
    }
    return found;
}

bool device_on_port(const COMCTRL *cptr, WORD model, DEVIDX device_index) {
    if (!cptr)
        return false;
    comm_model_lock();
    bool found = device_listed(cptr, model, device_index);
    comm_model_unlock();
    return found;
}

bool transports_started;

} // namespace

void comm_setup_hooks_register(const COMM_SETUP_HOOKS *h) {
    // Several owners fill one table: each sets its own slots and keeps the others'.
    if (!h) {
        hooks = default_hooks;
        return;
    }
    hook_table_take(hooks, *h);
}

// ---- Start-up ----

BOOL comm_init() {
    if (max_device_model != NUM_DEVICE_MODEL)
        report_error(ERR_FATAL, "");
    commvar_init();
    comm_port_id_init();
    comm_net_register();
    return TRUE;
}

BOOL comm_setup() {
    comm_change_init();
    tcptx_init();
    comm_port_list_init();
    InitializeCriticalSection(&cs_address_files, 0);
    comm_paramset_init();
    rws_init(&comm_model_rws, "comm_model", 0x06);
    rws_init(&comm_remove_rws, "comm_remove", 0x08);
    comm_remote_address_files_ready = FALSE;
    comm_ports_setup();
    comm_async_init();
    hooks.zebnet_local_node_setup();
    return TRUE;
}

void comm_transports_init() {
    if (transports_started)
        return;
    transports_started = true;
    UDPInit();
    UDP2Init();
    UDP3Init();
    comEventWait_init();
}

void comm_arguments_register(zebarg_command_hooks *commands) {
    commands->device_disable = comm_device_disable;
}

void comm_network_device_names_set(const char *zebnet, const char *gblnet, const char *ndfhdl,
                                   const char *web) {
    const struct {
        const char *from;
        char *to;
    } names[] = {{zebnet, comtcpip_str_zebnet_network_device},
                 {gblnet, comtcpip_str_gblnet_network_device},
                 {ndfhdl, comtcpip_str_ndfhdl_network_device},
                 {web, comtcpip_str_web_network_device}};
    for (const auto &n : names)
        if (n.from)
            MySnprintf(n.to, sizeof comtcpip_str_zebnet_network_device, "%.9s", n.from);
}

void comm_post_cfg_init() {
    hooks.comm_setup_remote_address_files(56);
}

// ---- Locks ----

void comm_model_lock() {
    rws_lockw(&comm_model_rws);
}
void comm_model_unlock() {
    rws_unlockw(&comm_model_rws);
}
void comm_remove_lock() {
    rws_lockw(&comm_model_rws);
    rws_lockw(&comm_remove_rws);
}
void comm_remove_unlock() {
    rws_unlockw(&comm_remove_rws);
    rws_unlockw(&comm_model_rws);
}

// ---- Set-up ----

BOOL comm_device_setup(WORD interface_no, PPORT physical_port, DWORD address1, DWORD address2,
                       WORD ipport1, WORD ipport2, WORD new_model, WORD old_model,
                       const char *format, DEVIDX device_index, BOOL xover_request) {
    if (new_model >= max_device_model) {
        dbg_printf("\ncommdevsetup model %d >= %d", new_model, max_device_model);
        report_error(ERR_WARNING, "");
        return FALSE;
    }
    if (!device_fits_model(new_model, device_index))
        return FALSE;
    const COM_MODEL &row = comm_models[new_model];
    if (row.attrib & CATT_DISABLE)
        return TRUE;
    if (new_model == RM_USERDEF || new_model == RM_DEFAULT)
        return TRUE;
    if (!physical_port_valid(physical_port, new_model)) {
        report_error(ERR_WARNING, "");
        return FALSE;
    }
    if (hooks.console1_enabled() && physical_port == CONSOLE_COMPORT &&
        row.hardware == HDW_SERIAL && new_model != RM_ZEBCONA) {
        report_error(ERR_WARNING, "Attempt to overwrite console port");
        return FALSE;
    }
    if (hooks.console1_enabled() && debug_flag[FLAG_SETUP_OFF] &&
        physical_port != CONSOLE_COMPORT && new_model != RM_DEBUGPORT)
        return TRUE;
    if (row.attrib & CATT_VIRTUAL)
        return TRUE;
    MEMIDX router_index = device_index & 0xFFFF;
    char ipformat[16];
    if ((row.attrib & CATT_ROUTER) && (row.attrib & CATT_NETWORK)) {
        WORD p1 = 0, p2 = 0;
        if (hooks.router_get_ipport(router_index, &p1, &p2)) {
            MySnprintf(ipformat, sizeof ipformat, ":%d:%d", p1, p2);
            format = ipformat;
        }
        if (hooks.router_is_remote(router_index))
            return TRUE;
    } else if (row.attrib & CATT_ROUTER) {
        if (hooks.router_is_remote(router_index)) {
            if (row.hdlr.remote_setup)
                row.hdlr.remote_setup(router_index);
            return TRUE;
        }
    }
    physical_port = device_port(new_model, physical_port);
    comm_model_lock();
    if (not_this_units(interface_no, new_model, device_index, xover_request)) {
        comm_model_unlock();
        return TRUE;
    }
    if (!comm_model_has_driver(new_model)) {
        char text[48];
        MySnprintf(text, sizeof text, "Model %s has no driver yet", row.name);
        report_error(ERR_WARNING, text);
        comm_model_unlock();
        return TRUE;
    }
    take_prelocks(new_model, physical_port);
    if (old_model != 0xFFFF && old_model != new_model && old_model != 0) {
        report_error(ERR_WARNING, "Replacing port");
        dbg_printf("\nreplacing port %d model %d with model %d", physical_port, old_model,
                   new_model);
    }
    BOOL result = FALSE;
    COMCTRL *cptr = get_physical_port_info(new_model, physical_port, device_index);
    if (!cptr) {
        dbg_printf("\ncomm_device_setup: port %d info is NULL so port not set up ", physical_port);
    } else {
        BOOL first = cptr->num_device == 0;
        LPORT lport = _get_logical_port(new_model, physical_port, FALSE);
        if (first)
            comm_change_register(new_model, lport);
        if (lport <= 12) {
            if (const char *override = comm_logical_port_format(lport))
                format = override;
        }
        DWORD warnings = report_error_count_thread();
        BOOL usable = !first || serial_port_usable(new_model, lport);
        // A router's records still carry the driver words its earlier device gave them (another
        // model's, or an earlier device of this one's); that device's removal has run by now. The
        // new driver's set-up, and the outputs offered after it, start from none. A device that
        // already stands here keeps its own.
        if (usable && (row.attrib & CATT_ROUTER) && !device_listed(cptr, new_model, device_index))
            hooks.router_io_words_clear(router_index);
        BOOL answer = usable ? row.hdlr.setup(lport, address1, address2, ipport1, ipport2,
                                              format ? format : "", new_model, device_index, first)
                             : FALSE;
        if (answer == 1) {
            uint64_t entry = device_index | (static_cast<uint64_t>(new_model) << 32);
            if (queueDD_after(entry, cptr->device_list.end, &cptr->device_list.start,
                              &cptr->device_list.end)) {
                cptr->num_device++;
                if (row.hdlr.register_port)
                    row.hdlr.register_port(physical_port, router_index, TRUE, row.hdlr.init_fnc);
                if (row.attrib & CATT_ROUTER)
                    hooks.router_outputs_init(router_index);
                if (first)
                    serial_device_missing_report(new_model, lport, device_index);
                result = TRUE;
            }
        } else {
            setup_fail(physical_port, new_model, warnings);
        }
        // A port left without devices keeps no change handler, or the next first device
        // would register a second one that removal never drops.
        if (first && !result)
            comm_change_unregister(new_model, lport);
    }
    release_prelocks(new_model, physical_port);
    comm_model_unlock();
    return result;
}

BOOL comm_device_update(WORD interface_no, PPORT physical_port, DWORD address1, DWORD address2,
                        WORD ipport1, WORD ipport2, WORD new_model, WORD old_model,
                        const char *format, DEVIDX device_index, BOOL xover_request) {
    if (debug_flag[FLAG_SETUP_OFF])
        return TRUE;
    if (new_model >= max_device_model) {
        dbg_printf("\nmodel %d >= %d ", new_model, max_device_model);
        report_error(ERR_WARNING, "Model number out of range ");
        return FALSE;
    }
    if (!device_fits_model(new_model, device_index))
        return FALSE;
    if (comm_device_disabled(new_model) ||
        (old_model < max_device_model && comm_device_disabled(old_model)))
        return TRUE;
    if (new_model == RM_USERDEF || new_model == RM_DEFAULT || !comm_model_has_driver(new_model))
        return TRUE;
    const COM_MODEL &row = comm_models[new_model];
    if (physical_port >= MAX_COMM_PORT) {
        dbg_printf("\npport %d out of range ", physical_port);
        report_error(ERR_WARNING, "");
        return FALSE;
    }
    if (network_router(new_model) && physical_port != 0) {
        report_error(ERR_WARNING, "Netwkd router port corrected on device update ");
        physical_port = 0;
    }
    if (hooks.console1_enabled() && physical_port == CONSOLE_COMPORT &&
        row.hardware == HDW_SERIAL && new_model != RM_ZEBCONA) {
        report_error(ERR_WARNING, "Attempt to overwrite console port");
        return FALSE;
    }
    physical_port = device_port(new_model, physical_port);
    COMCTRL *cptr = get_physical_port_info(new_model, physical_port, device_index);
    if (!cptr) {
        report_error(ERR_WARNING, "Device update aborted (no comctrlptr)");
        return FALSE;
    }
    if (row.attrib & CATT_VIRTUAL)
        return TRUE;
    MEMIDX router_index = device_index & 0xFFFF;
    if ((row.attrib & CATT_ROUTER) && (row.attrib & CATT_NETWORK)) {
        if (hooks.router_is_remote(router_index))
            return TRUE;
    } else if (row.attrib & CATT_ROUTER) {
        if (hooks.router_is_remote(router_index)) {
            if (row.hdlr.remote_setup)
                row.hdlr.remote_setup(router_index);
            return TRUE;
        }
    }
    comm_model_lock();
    if (not_this_units(interface_no, new_model, device_index, xover_request)) {
        comm_model_unlock();
        return TRUE;
    }
    take_prelocks(new_model, physical_port);
    if (old_model != 0xFFFF && old_model != new_model && old_model != 0)
        report_error(ERR_WARNING, "Replacing port");
    LPORT lport = _get_logical_port(new_model, physical_port, FALSE);
    DWORD warnings = report_error_count_thread();
    BOOL first = cptr->num_device == 0;
    BOOL answer = first && !serial_port_usable(new_model, lport)
                      ? FALSE
                      : row.hdlr.update(lport, address1, address2, ipport1, ipport2,
                                        format ? format : "", new_model, device_index, first);
    BOOL result = TRUE;
    if (answer == 0) {
        setup_fail(physical_port, new_model, warnings);
        result = FALSE;
    }
    release_prelocks(new_model, physical_port);
    comm_model_unlock();
    return result;
}

BOOL comm_device_restart(WORD interface_no, PPORT physical_port, DWORD address1, DWORD address2,
                         WORD ipport1, WORD ipport2, WORD new_model, WORD old_model,
                         const char *format, DEVIDX device_index, BOOL xover_request) {
    if (debug_flag[FLAG_SETUP_OFF])
        return TRUE;
    if (new_model >= max_device_model) {
        report_error(ERR_WARNING, "Model number out of range ");
        return FALSE;
    }
    if (!device_fits_model(new_model, device_index))
        return FALSE;
    if (comm_device_disabled(new_model) ||
        (old_model < max_device_model && comm_device_disabled(old_model)))
        return TRUE;
    // A device that never stops needs no restart, except one that a standby unit does not set
    // up: when its record came while this unit was standby it has never run, and is set up now.
    const COM_MODEL &row = comm_models[new_model];
    bool never_stops = row.attrib & CATT_NOSTOP;
    if ((never_stops && !row.false_if_always_setup) || !comm_model_has_driver(new_model))
        return TRUE;
    if (network_router(new_model) && physical_port != 0) {
        report_error(ERR_WARNING, "Netwkd router port corrected on restart ");
        physical_port = 0;
    }
    physical_port = device_port(new_model, physical_port);
    if (physical_port >= NUM_PORT_LOCKS) {
        report_error(ERR_SOFTWARE, "Invalid port found: device restart failed");
        return TRUE;
    }
    WORD hardware = row.hardware;
    bool valid = valid_physical_port(new_model, physical_port);
    COMCTRL *cptr = nullptr;
    lockw_hardware_port(hardware, physical_port);
    if (valid)
        cptr = get_physical_port_info(new_model, physical_port, device_index);
    else
        report_error(ERR_SOFTWARE, "Invalid port found: device restart failed");
    unlockw_hardware_port(hardware, physical_port);
    if (!valid)
        return TRUE;
    if (never_stops && device_on_port(cptr, new_model, device_index))
        return TRUE;
    return comm_device_setup(interface_no, physical_port, address1, address2, ipport1, ipport2,
                             new_model, old_model, format, device_index, xover_request);
}

BOOL comm_device_shutdown(DEVIDX device_index, PPORT physical_port, WORD model) {
    if (model >= max_device_model) {
        report_error(ERR_FATAL, "");
        return FALSE;
    }
    if (!device_fits_model(model, device_index))
        return FALSE;
    if ((comm_models[model].attrib & CATT_NOSTOP) || debug_flag[FLAG_SETUP_OFF])
        return TRUE;
    // A unit that started as standby never set up its own routers: there is nothing to take
    // away, and no fault to report.
    PPORT port = network_router(model) ? 0 : physical_port;
    port = device_port(model, port);
    if (port < MAX_COMM_PORT && valid_physical_port(model, port) && comm_model_has_driver(model) &&
        !(comm_models[model].attrib & CATT_VIRTUAL)) {
        WORD hardware = comm_models[model].hardware;
        lockw_hardware_port(hardware, port);
        COMCTRL *cptr = get_physical_port_info(model, port, device_index);
        unlockw_hardware_port(hardware, port);
        if (!device_on_port(cptr, model, device_index))
            return TRUE;
    }
    return comm_device_remove(NULL_SDVIDX, device_index, physical_port, model);
}

BOOL __comm_device_remove(SDVIDX statdev_index, DEVIDX device_index, PPORT physical_port,
                          WORD model, const char *filename, int line) {
    bool sdv = statdev_index != NULL_SDVIDX;
    bool dev = device_index != 0xFFFF && device_index != NULL_DEVIDX;
    if (sdv && dev) {
        report_error(ERR_FATAL, "");
        return FALSE;
    }
    if (sdv)
        return _comm_device_remove(statdev_index, physical_port, model, filename, line);
    if (dev)
        return _comm_device_remove(device_index, physical_port, model, filename, line);
    return FALSE;
}

BOOL _comm_device_remove(DEVIDX device_index, PPORT physical_port, WORD model, const char *, int) {
    if (model >= max_device_model) {
        report_error(ERR_WARNING, "Remove aborted (model#)");
        return FALSE;
    }
    if (!device_fits_model(model, device_index))
        return FALSE;
    if (comm_device_disabled(model) || debug_flag[FLAG_SETUP_OFF] || !comm_model_has_driver(model))
        return TRUE;
    // The ports a set-up takes: a virtual COM port's numbers run on past the serial ports'.
    // A router whose set-up was refused, or that was only named, keeps no port: its record's
    // deletion finds none to free, which follows from the records, not from a fault here.
    if (comm_hardware_vcomm(model) ? !physical_port_valid(physical_port, model)
                                   : physical_port >= MAX_COMM_PORT) {
        report_error(ERR_WARNING, "Remove aborted (port#)");
        return FALSE;
    }
    if (network_router(model) && physical_port != 0) {
        report_error(ERR_WARNING, "Netwkd router port corrected on device remove ");
        physical_port = 0;
    }
    physical_port = device_port(model, physical_port);
    COMCTRL *cptr = get_physical_port_info(model, physical_port, device_index);
    if (!cptr) {
        report_error(ERR_WARNING, "Remove aborted (no comctrlptr)");
        return FALSE;
    }
    const COM_MODEL &row = comm_models[model];
    if (row.attrib & CATT_VIRTUAL)
        return TRUE;
    BOOL result = FALSE;
    comm_model_lock();
    if (cptr->device_list.start != 0xFFFF) {
        take_prelocks(model, physical_port);
        LPORT lport = _get_logical_port(model, physical_port, FALSE);
        bool matched = false;
        WORD at = cptr->device_list.start;
        while (at != 0xFFFF) {
            uint64_t entry = 0;
            WORD next = queueDD_forward(&entry, at);
            if (next == at) {
                report_error(ERR_FATAL, "");
                break;
            }
            if (static_cast<DEVIDX>(entry & 0xFFFFFFFF) == device_index) {
                matched = true;
                if (cptr->num_device == 0)
                    report_error(ERR_FATAL, "");
                cptr->num_device--;
                if (row.hdlr.remove) {
                    BOOL last = cptr->device_list.start == cptr->device_list.end;
                    release_prelocks(model, physical_port);
                    comm_remove_lock();
                    result = row.hdlr.remove(lport, device_index, last);
                    comm_remove_unlock();
                    take_prelocks(model, physical_port);
                }
                uint64_t gone = 0;
                unqueueDD(&gone, at, &cptr->device_list.start, &cptr->device_list.end);
                if (row.hdlr.register_port)
                    row.hdlr.register_port(physical_port, static_cast<WORD>(entry & 0xFFFF), FALSE,
                                           nullptr);
                if (cptr->device_list.start == 0xFFFF)
                    comm_change_unregister(model, lport);
            }
            at = next;
        }
        if (!matched)
            not_set_up_here(model, physical_port, device_index);
        release_prelocks(model, physical_port);
    } else {
        not_set_up_here(model, physical_port, device_index);
    }
    comm_model_unlock();
    return result;
}

// ---- Device indexes ----

BOOL comm_device_index_is_valid(DEVIDX device_index, WORD model, BOOL fatal) {
    if (model >= max_device_model) {
        report_error(ERR_FATAL, "");
        return FALSE;
    }
    if (device_index == NULL_DEVIDX)
        return TRUE;
    bool statdev = comm_models[model].attrib & CATT_DISPLAY;
    bool valid = statdev ? (device_index & SDVALLOC_MARKER) && !(device_index & 0x800F000)
                         : !(device_index & 0xF7FF0000);
    if (!valid && fatal) {
        const char *name = comm_short_device_name(model);
        dbg_printf(statdev ? "\ninvalid devidx(1): devidx=%d model=%s "
                           : "\ninvalid devidx(2): devidx=%d model=%s ",
                   static_cast<int>(device_index), name ? name : "");
        report_error(ERR_FATAL, "");
    }
    return valid;
}

BOOL comm_device_index_not_valid(DEVIDX device_index, WORD model, BOOL fatal) {
    return !comm_device_index_is_valid(device_index, model, fatal);
}

BOOL comm_device_index_is_null(DEVIDX device_index, WORD model, BOOL fatal) {
    bool null_index = device_index == NULL_DEVIDX;
    if (!null_index && model < max_device_model && (comm_models[model].attrib & CATT_DISPLAY))
        null_index = SDVALLOC_GET_PORT(device_index) == NULL_SDVIDX_PORT ||
                     SDVALLOC_GET_DEVICE(device_index) == NULL_SDVIDX_DEVICE;
    if (!null_index && fatal)
        report_error(ERR_FATAL, "");
    return null_index;
}

BOOL comm_device_index_not_null(DEVIDX device_index, WORD model, BOOL fatal) {
    return !comm_device_index_is_null(device_index, model, fatal);
}

// ---- Others ----

void comm_new_device(MEMIDX, MEMIDX, BOOL) {
    hooks.new_device_notice();
}

BOOL comm_device_conflict(WORD, WORD model, LPORT lport) {
    BOOL conflict = FALSE;
    lock_logical_port(model, lport);
    if (COMCTRL *cptr = get_logical_port_info(model, lport); cptr && cptr->num_device) {
        uint64_t entry = 0;
        queueDD_forward(&entry, cptr->device_list.start);
        WORD first_model = static_cast<WORD>((entry >> 32) & 0xFFFF);
        if (first_model != model) {
            const char *a = comm_short_device_name(first_model);
            const char *b = comm_short_device_name(model);
            dbg_printf("\nPort conflict on port %d model %s, %s", lport, a ? a : "", b ? b : "");
            conflict = TRUE;
        }
    }
    unlock_logical_port(model, lport);
    return conflict;
}

namespace {
// Hexadecimal after "0x", else decimal; FALSE, with a warning, for any other text.
bool number_of(const char *text, DWORD *value) {
    bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    return parse_number_as<DWORD>(text, hex ? 16 : 10, 0, UINT32_MAX, value, "status request");
}
} // namespace

BOOL comm_device_status_report(const char *device_name, char *dst, WORD dst_length, const char *src,
                               const char *srclen, const char *fmt) {
    if (!device_name || !src || !srclen || !src[0] || !srclen[0])
        return FALSE;
    const char *sep = strstr(device_name, "::");
    if (!sep)
        return FALSE;
    size_t device_length = static_cast<size_t>(sep - device_name);
    const char *io = sep + 2;
    if (device_length == 0 || device_length > 20 || !io[0] || strlen(io) > 80)
        return FALSE;
    char device[21];
    memcpy(device, device_name, device_length);
    device[device_length] = '\0';
    MEMIDX router = hooks.get_router_index(device);
    if (router == 0xFFFF)
        return TRUE;
    WORD model = hooks.router_model(router);
    PPORT pport = hooks.router_port(router);
    if (model >= max_device_model || !valid_physical_port(model, pport) ||
        !comm_models[model].hdlr.report)
        return TRUE;
    bool has_location = isdigit(static_cast<unsigned char>(src[0]));
    DWORD location = 0, length, device_id;
    if ((has_location && !number_of(src, &location)) || !number_of(srclen, &length) ||
        !number_of(io, &device_id))
        return TRUE;
    int format = -1;
    switch (fmt ? fmt[0] : 0) {
    case 'D':
    case 'd':
        format = 0;
        break;
    case 'H':
    case 'X':
    case 'h':
    case 'x':
        format = 1;
        break;
    case 'S':
    case 's':
        format = 2;
        break;
    }
    if (device_id != 0 && format >= 0 && has_location)
        comm_models[model].hdlr.report(pport, device_id, dst, dst_length, location, length,
                                       static_cast<WORD>(format));
    return TRUE;
}

void comm_change_IP_address_request(DWORD ip_address) {
    hooks.device_supervisor_ip_change(ip_address);
}

void comm_change_IP_address_execute(DWORD ip_address) {
    // In the system folder, where the network settings delete it, and whole or not at all
    // (a failure is reported by the replacement itself).
    cfg_file_replace("MYIP.ID", &ip_address, sizeof ip_address);
    fileuser_open_w();
    Sleep(200);
    watchdog_reboot();
}
