// Ports of the device framework: port families and their maps, port locks and port-list
// locks, port records and the port ids that name them, and the names, LEDs and network details
// of a device's port.
#include "comm/ports.h"

#include <algorithm>
#include <cstring>

#include "comm/devsetup.h"
#include "exec/report.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "port/win32.h"
#include "queue/queuevalue.h"
#include "util/hooktable.h"
#include "util/snprintf.h"
#include "util/strings.h"

COMCTRL comm_ctrl[MAX_COMPORT_ID];

namespace {

constexpr WORD N = 0xFFFF;
constexpr WORD FAMILY_TABLE = 21; // every table is read through this bound (vcomm's size)

// One port family: its tables by logical port (entries past a family's own size are N / 0).
struct PORT_FAMILY {
    LPORT (*logical)(PPORT);
    WORD size; // entries of the tables
    WORD physical[FAMILY_TABLE];
    DWORD high_baud[FAMILY_TABLE];
    WORD led[FAMILY_TABLE];
};

constexpr DWORD B1 = 115200, B2 = 76800;

LPORT no_logical_port(PPORT) {
    return NULL_LPORT;
}

const PORT_FAMILY families[PORTMAP_NUM] = {
    // PORTMAP_NONE
    {no_logical_port,
     0,
     {N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N},
     {},
     {N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N}},
    // PORTMAP_ASYNC
    {async_logical_port,
     14,
     {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, N, N, N, N, N, N, N},
     {B1, B1, B1, B1, B1, B1, B1, B1, B1, B1, B2, B2, B1, 0},
     {0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, N, N, N, N, N, N, N, N, N}},
    // PORTMAP_ASYNC_CONSOLE
    {async_logical_port,
     14,
     {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, N, N, N, N, N, N, N},
     {B1, B1, B1, B1, B1, B1, B1, B1, B1, B1, B2, B2, B1, 0},
     {15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, N, N, N, N, N, N, N, N}},
    // PORTMAP_TCPIP
    {TCPIP_logical_port,
     14,
     {0, 1, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N},
     {},
     {11, 11, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N}},
    // PORTMAP_SONY
    {sony_logical_port,
     14,
     {N, 11, N, N, N, N, N, N, N, N, N, N, N, 1, N, N, N, N, N, N, N},
     {},
     {N, 7, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N}},
    // PORTMAP_COAX
    {coax_logical_port,
     14,
     {N, N, N, N, N, N, N, N, N, 9, N, N, N, N, N, N, N, N, N, N, N},
     {},
     {0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, N, N, N, N, N, N, N, N, N}},
    // PORTMAP_VCOMM
    {vcomm_logical_port,
     21,
     {21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 13, 14, 15, 16, 17, 18, 19, 20},
     {},
     {N, N, N, N, N, N, N, N, N, N, N, N, N, 11, 11, 11, 11, 11, 11, 11, 11}},
    // PORTMAP_VIRTUAL
    {virtual_logical_port,
     14,
     {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, N, N, N, N, N, N, N, N},
     {},
     {N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N}},
    // PORTMAP_SYNC
    {sync_logical_port,
     14,
     {9, 11, N, N, N, N, N, N, N, N, N, N, N, 1, N, N, N, N, N, N, N},
     {B1, B1, B1, B1, B1, B1, B1, B1, B1, B1, B2, B2, B2, 0},
     {3, 7, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N}},
    // PORTMAP_TCR
    {TCR_logical_port,
     14,
     {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, N, N, N, N, N, N, N, N},
     {},
     {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, N, N, N, N, N, N, N, N}},
};

const PORT_FAMILY &family_of(WORD model) {
    WORD f = comm_models[model].port_maps;
    return families[f < PORTMAP_NUM ? f : PORTMAP_NONE];
}

// A mapping function met a port past its family: the program's own fault.
LPORT map_fault() {
    report_error(ERR_FATAL, "");
    return NULL_LPORT;
}

// ---- Port-id store: names of up to 28 characters, ids handed out 0 first and kept ----
char port_names[MAX_COMPORT_ID][COMM_PORT_NAME_SIZE];
WORD port_name_count; // ids 0 .. count-1 carry names, in creation order
WORD comport_id_serial_lookup[MAX_COMM_PORT];
WORD comport_id_5911;

WORD port_name_find(const char *name) {
    for (WORD i = 0; i < port_name_count; i++)
        if (strcmp(port_names[i], name) == 0)
            return i;
    return MAX_COMPORT_ID;
}

// The ids in name order.
WORD sorted_ids(WORD *ids) {
    for (WORD i = 0; i < port_name_count; i++)
        ids[i] = i;
    std::sort(ids, ids + port_name_count,
              [](WORD a, WORD b) { return strcmp(port_names[a], port_names[b]) < 0; });
    return port_name_count;
}

RW_SEMAPHORE rws_comm_port[HDW_NUM_TYPE][NUM_PORT_LOCKS];
RW_SEMAPHORE rws_comm_port_list[NUM_COMM_PORT_LIST];
WORD port_list_free[NUM_COMM_PORT_LIST]; // stack: port_list_free[port_list_top-1] is next
WORD port_list_top;

BOOL default_statdev_default_port_name(SDVIDX, char *, WORD) {
    return FALSE;
}
BOOL default_statdev_name_extract(SDVIDX, char *, WORD, char *, WORD) {
    return FALSE;
}
BOOL default_statdev_get_netinfo(SDVIDX, DWORD *, WORD *) {
    return FALSE;
}
WORD default_name(MEMIDX, char *, WORD) {
    return 0;
}
WORD default_statdev_name(SDVIDX, char *, WORD) {
    return 0;
}
BOOL default_router_address(MEMIDX, DWORD *, DWORD *) {
    return FALSE;
}
void default_webcomm(const char *, const char *, WORD, DEVIDX, PPORT, DWORD, WORD, WORD, WORD,
                     const char *) {}
void default_led_write(WORD, WORD, WORD) {}
PPORT default_assign_virtual(const char *) {
    return 0xFFFF;
}

constexpr COMM_PORT_HOOKS default_hooks = {default_statdev_default_port_name,
                                           default_statdev_name_extract,
                                           default_statdev_get_netinfo,
                                           default_statdev_name,
                                           default_name,
                                           default_router_address,
                                           default_webcomm,
                                           default_led_write,
                                           default_assign_virtual};
COMM_PORT_HOOKS hooks = default_hooks;

void webcomm(const char *port_name, const char *socket_name, WORD model, DEVIDX device_index,
             PPORT pport, DWORD address1, WORD port_id) {
    hooks.webcomm_status_channel_setup(port_name, socket_name, model, device_index, pport, address1,
                                       0, port_id, 0xFFFF, nullptr);
}

} // namespace

WORD comm_router_name(MEMIDX router_index, char *name, WORD size) {
    if (size == 0)
        return 0;
    name[0] = 0;
    WORD n = hooks.get_router_name(router_index, name, size);
    if (n == 0)
        name[0] = 0;
    return n;
}

void comm_port_hooks_register(const COMM_PORT_HOOKS *h) {
    // Several owners fill one table: each sets its own slots and keeps the others'.
    if (!h) {
        hooks = default_hooks;
        return;
    }
    hook_table_take(hooks, *h);
}

// ---- Port families ----

LPORT async_logical_port(PPORT p) {
    return p <= 13 ? p : map_fault();
}
LPORT TCPIP_logical_port(PPORT p) {
    return p > 13 ? map_fault() : (p == 0 ? 0 : NULL_LPORT);
}
LPORT sony_logical_port(PPORT p) {
    return p <= 13 ? 1 : map_fault();
}
LPORT coax_logical_port(PPORT p) {
    return p > 13 ? map_fault() : (p <= 12 ? 9 : NULL_LPORT);
}
LPORT vcomm_logical_port(PPORT p) {
    return p > 20 ? map_fault() : (p <= 12 ? 21 : p);
}
LPORT virtual_logical_port(PPORT p) {
    return p <= 13 ? p : map_fault();
}
LPORT sync_logical_port(PPORT p) {
    return p <= 13 ? NULL_LPORT : map_fault();
}
LPORT TCR_logical_port(PPORT p) {
    return p <= 13 ? 0 : map_fault();
}

PPORT comm_row_physical_port(WORD model, LPORT lport) {
    if (model >= max_device_model || lport >= FAMILY_TABLE)
        return 0xFFFF;
    return family_of(model).physical[lport];
}

WORD comm_row_led_no(WORD model, LPORT lport) {
    if (model >= max_device_model || lport >= FAMILY_TABLE)
        return 0xFFFF;
    return family_of(model).led[lport];
}

// ---- Port maps ----

LPORT _get_logical_port(WORD model, PPORT pport, BOOL fatal_check) {
    if (model == RM_USERDEF) {
        report_error(ERR_SOFTWARE, "GetLogPort on user-defined device type");
        return NULL_LPORT;
    }
    if (model >= max_device_model) {
        dbg_printf(" bad model %d ", model);
        report_error(ERR_SOFTWARE, "");
        return NULL_LPORT;
    }
    LPORT lport = family_of(model).logical(pport);
    if (lport < comm_models[model].max_logical)
        return lport;
    if (fatal_check)
        report_error(ERR_FATAL, "");
    return NULL_LPORT;
}

PPORT get_physical_port(WORD model, LPORT lport) {
    if (model == RM_USERDEF || model == RM_DEFAULT || model >= max_device_model) {
        report_error(ERR_FATAL, "");
        return 0xFFFF;
    }
    PPORT p = comm_row_physical_port(model, lport);
    WORD limit = comm_hardware_vcomm(model) ? 21 : MAX_COMM_PORT;
    if (p >= limit)
        report_error(ERR_FATAL, "");
    return p;
}

DWORD get_logical_port_high_baud_rate(WORD model, LPORT lport) {
    if (model == RM_USERDEF) {
        report_error(ERR_SOFTWARE, "GetLogPort on user-defined device type");
        return 0xFFFF;
    }
    if (model >= max_device_model || lport > 13) {
        dbg_printf(" bad model %d or port %d ", model, lport);
        report_error(ERR_SOFTWARE, "");
        return 0xFFFF;
    }
    return family_of(model).high_baud[lport];
}

BOOL valid_physical_port(WORD model, PPORT pport) {
    if (model >= max_device_model || pport >= MAX_COMM_PORT)
        return FALSE;
    return family_of(model).logical(pport) < comm_models[model].max_logical;
}

BOOL physical_port_valid(PPORT physical_port, WORD model) {
    if (model >= max_device_model) {
        report_error(ERR_WARNING, "Bad model");
        return FALSE;
    }
    if (comm_hardware_vcomm(model))
        return physical_port <= 20;
    if (comm_network_router2(model))
        return physical_port == 0;
    return physical_port < MAX_COMM_PORT;
}

PPORT comm_device_port_translate(PPORT physical_port, WORD model, const char *name) {
    if (model >= max_device_model) {
        report_error(ERR_WARNING, "Bad model");
        return 0;
    }
    if (comm_hardware_vcomm(model))
        return hooks.AsyncAssignVirtual(name ? name : "");
    if (comm_network_router2(model))
        return 0;
    if (physical_port < MAX_COMM_PORT)
        return physical_port;
    report_error(ERR_WARNING, "Bad physical port");
    return 0;
}

// ---- Port records and ids ----

void comm_port_id_init() {
    port_name_count = 0;
    for (WORD &id : comport_id_serial_lookup)
        id = MAX_COMPORT_ID;
    comport_id_5911 = MAX_COMPORT_ID;
}

void comm_ports_setup() {
    for (COMCTRL &c : comm_ctrl) {
        c.num_device = 0;
        c.device_list.start = 0xFFFF;
        c.device_list.end = 0xFFFF;
    }
    for (WORD h = 0; h < HDW_NUM_TYPE; h++)
        for (WORD p = 0; p < NUM_PORT_LOCKS; p++)
            rws_init2(&rws_comm_port[h][p], "CommPort", p, 0x19);
}

WORD comm_port_id_setup(const char *port_name, WORD model, WORD hardware) {
    WORD id = port_name_find(port_name);
    if (id == MAX_COMPORT_ID) {
        if (strlen(port_name) >= COMM_PORT_NAME_SIZE) {
            report_error(ERR_WARNING, "Port name too long");
            return MAX_COMPORT_ID;
        }
        if (port_name_count < MAX_COMPORT_ID) {
            id = port_name_count++;
            MySnprintf(port_names[id], COMM_PORT_NAME_SIZE, "%s", port_name);
        }
    }
    if (id >= MAX_COMPORT_ID) {
        report_error(ERR_SOFTWARE, "No port id left");
        return id;
    }
    comm_ctrl[id].model = model;
    comm_ctrl[id].hardware = hardware;
    return id;
}

BOOL comm_gpio_networked(WORD model) {
    return model == RM_DEV5911T || model == RM_DEV5911E || model == RM_DIO5911T ||
           model == RM_DIO5911E || model == RM_VGPIDEV || model == RM_VGPIOUT;
}

BOOL comm_port_id_model_supported(WORD model) {
    if (model >= max_device_model)
        return FALSE;
    if (model == RM_SONYDVSS || comm_hardware_serial(model))
        return TRUE;
    if (!comm_hardware_tcpip(model) && !comm_hardware_vcomm(model) && !comm_subscreen_device(model))
        return TRUE; // such models simply have no port id
    return comm_gpio_networked(model) || comm_device_type_statdev(model) ||
           comm_device_type_router(model);
}

WORD comm_port_id_retrieve(WORD model, DEVIDX device_index, PPORT serial_pport) {
    WORD id = MAX_COMPORT_ID;
    char name[COMM_PORT_NAME_SIZE] = "";
    char socket_name[COMM_PORT_NAME_SIZE] = "";
    if (model >= max_device_model) {
        report_error(ERR_FATAL, "");
        return id;
    }
    if (model == RM_SONYDVSS) {
        if (device_index & 0xF7FF0000)
            report_error(ERR_FATAL, "");
        if (hooks.get_router_name(device_index & 0xFFFF, name, sizeof name) > 0) {
            id = comm_port_id_setup(name, model, HDW_SBUS);
            webcomm(name, "", model, device_index, serial_pport, 0xFFFFFFFF, id);
        }
        if (id < MAX_COMPORT_ID)
            comm_ctrl[id].pport = serial_pport;
        else
            report_error(ERR_SOFTWARE, "");
    } else if (comm_hardware_serial(model)) {
        char buffer[8];
        comm_serial_pport_name(buffer, sizeof buffer, serial_pport);
        id = port_name_find(buffer);
        if (id == MAX_COMPORT_ID && serial_pport < MAX_COMM_PORT) {
            id = comm_port_id_setup(buffer, model, HDW_SERIAL);
            webcomm(buffer, "", model, device_index, serial_pport, serial_pport, id);
        }
        if (id < MAX_COMPORT_ID && serial_pport < MAX_COMM_PORT) {
            comm_ctrl[id].hardware = HDW_SERIAL;
            comm_ctrl[id].model = model;
            comm_ctrl[id].pport = serial_pport;
            comport_id_serial_lookup[serial_pport] = id;
        } else {
            id = MAX_COMPORT_ID;
            report_error(ERR_SOFTWARE, "");
        }
    } else if (comm_hardware_tcpip(model) || comm_hardware_vcomm(model) ||
               comm_subscreen_device(model)) {
        const COMM_HANDLERS &h = comm_models[model].hdlr;
        if (comm_gpio_networked(model)) {
            if (comport_id_5911 == MAX_COMPORT_ID) {
                const char *shared =
                    (model == RM_VGPIDEV || model == RM_VGPIOUT) ? "VIONET~" : "WUKNET~";
                comport_id_5911 = comm_port_id_setup(shared, model, HDW_TCPIP0);
            }
            id = comport_id_5911;
            if ((model == RM_DEV5911T || model == RM_DEV5911E || model == RM_VGPIDEV) &&
                h.portname &&
                h.portname(device_index, socket_name, sizeof socket_name, name, sizeof name, ""))
                webcomm(name, socket_name, model, device_index, serial_pport, 0xFFFFFFFF, id);
        } else if (comm_device_type_statdev(model)) {
            char default_name[COMM_PORT_NAME_SIZE] = "";
            if (hooks.statdev_default_port_name(device_index, default_name, sizeof default_name)) {
                if (hooks.statdev_name_extract(device_index, socket_name, sizeof socket_name, name,
                                               sizeof name)) {
                    id = comm_port_id_setup(name, model, HDW_TCPIP0);
                    webcomm(name, socket_name, model, device_index, serial_pport, 0xFFFFFFFF, id);
                } else {
                    dbg_printf("\nstatdev_name_extract failed: devidx=%x sockname=%s "
                               "port_name=%s defpname=<%s> ",
                               device_index, socket_name, name, default_name);
                    webcomm("", socket_name, model, device_index, serial_pport, 0xFFFFFFFF,
                            MAX_COMPORT_ID);
                }
            } else if (!h.portname) {
                // A row without a port-name rule gets no port: the record that asked for the
                // device is refused, and the unit goes on.
                if (comm_model_has_driver(model)) {
                    char text[64];
                    MySnprintf(text, sizeof text,
                               "Model %s has no port name rule: device not set up",
                               comm_models[model].name);
                    report_error(ERR_WARNING, text);
                }
            } else {
                h.portname(device_index, socket_name, sizeof socket_name, name, sizeof name, "");
                name[sizeof name - 1] = '\0';
                if (name[0]) {
                    id = comm_port_id_setup(name, model, HDW_TCPIP0);
                    webcomm(name, socket_name, model, device_index, serial_pport, 0xFFFFFFFF, id);
                }
            }
        } else if (comm_device_type_router(model)) {
            if (hooks.get_router_name(device_index & 0xFFFF, name, sizeof name) > 0) {
                id = comm_port_id_setup(name, model, comm_models[model].hardware);
                webcomm(name, "", model, device_index, serial_pport, 0xFFFFFFFF, id);
            }
        } else {
            report_error(ERR_FATAL, "");
        }
    }
    if (id >= MAX_COMPORT_ID && debug_flag[0x77])
        dbg_printf("\ncomm device %s-%X process failed %d ", comm_models[model].name, device_index,
                   __LINE__);
    return id;
}

COMCTRL *get_physical_port_info(WORD model, PPORT pport, DEVIDX device_index) {
    if (model >= max_device_model)
        return nullptr;
    comm_device_index_is_valid(device_index, model, TRUE);
    if (comm_device_index_is_null(device_index, model, FALSE))
        return nullptr;
    if (!physical_port_valid(pport, model))
        return nullptr;
    WORD id = comm_port_id_retrieve(model, device_index, pport);
    return id < MAX_COMPORT_ID ? &comm_ctrl[id] : nullptr;
}

WORD comm_port_serial_lport(WORD model, LPORT lport) {
    if (!comm_hardware_serial(model) || lport >= comm_models[model].max_logical)
        return MAX_COMPORT_ID;
    PPORT p = comm_row_physical_port(model, lport);
    return p < MAX_COMM_PORT ? comport_id_serial_lookup[p] : MAX_COMPORT_ID;
}

COMCTRL *get_logical_port_info(WORD model, LPORT lport) {
    WORD id = comm_port_serial_lport(model, lport);
    return id < MAX_COMPORT_ID ? &comm_ctrl[id] : nullptr;
}

BOOL comm_port_serial_lookup(PPORT pport, WORD *model) {
    if (pport >= MAX_COMM_PORT || comport_id_serial_lookup[pport] >= MAX_COMPORT_ID)
        return FALSE;
    if (model)
        *model = comm_ctrl[comport_id_serial_lookup[pport]].model;
    return TRUE;
}

BOOL comm_port_hardware_next(WORD *index, WORD hardware, WORD *model, PPORT *pport,
                             WORD *num_device, char *name, WORD name_length) {
    WORD ids[MAX_COMPORT_ID];
    WORD n = sorted_ids(ids);
    while (*index < n) {
        WORD id = ids[(*index)++];
        if (comm_ctrl[id].hardware != hardware)
            continue;
        if (model)
            *model = comm_ctrl[id].model;
        if (pport)
            *pport = comm_ctrl[id].pport;
        if (num_device)
            *num_device = comm_ctrl[id].num_device;
        if (name && name_length)
            MySnprintf(name, name_length, "%s", port_names[id]);
        return TRUE;
    }
    return FALSE;
}

BOOL comm_port_id_next(WORD *object_index, WORD *port_id) {
    if (*object_index >= port_name_count)
        return FALSE;
    *port_id = (*object_index)++;
    return TRUE;
}

BOOL comm_port_info_next(WORD *object_index, WORD *port_id, WORD *model, WORD *hardware) {
    if (!comm_port_id_next(object_index, port_id))
        return FALSE;
    *model = comm_ctrl[*port_id].model;
    *hardware = comm_ctrl[*port_id].hardware;
    return TRUE;
}

void comm_port_lock_by_id(WORD) {}

// ---- Port locks ----

RW_SEMAPHORE *comm_hardware_port_rws(WORD hardware, PPORT pport) {
    if (hardware >= HDW_NUM_TYPE || pport >= NUM_PORT_LOCKS)
        return nullptr;
    return &rws_comm_port[hardware][pport];
}

namespace {
RW_SEMAPHORE *port_rws_or_fault(WORD hardware, PPORT pport) {
    RW_SEMAPHORE *r = comm_hardware_port_rws(hardware, pport);
    if (!r)
        report_error(ERR_FATAL, "");
    return r;
}
} // namespace

void _lockw_hardware_port(WORD hardware, PPORT pport, const char *cfile, int line) {
    if (RW_SEMAPHORE *r = port_rws_or_fault(hardware, pport))
        _rws_lockw(r, cfile, line);
}
void _unlockw_hardware_port(WORD hardware, PPORT pport, const char *cfile, int line) {
    if (RW_SEMAPHORE *r = port_rws_or_fault(hardware, pport))
        _rws_unlockw(r, cfile, line);
}
void _lock_hardware_port(WORD hardware, PPORT pport, const char *cfile, int line) {
    if (RW_SEMAPHORE *r = port_rws_or_fault(hardware, pport))
        _rws_lock(r, cfile, line);
}
void _unlock_hardware_port(WORD hardware, PPORT pport, const char *cfile, int line) {
    if (RW_SEMAPHORE *r = port_rws_or_fault(hardware, pport))
        _rws_unlock(r, cfile, line);
}

void physical_port_lock_check(WORD model, PPORT pport, int value) {
    if (RW_SEMAPHORE *r = comm_hardware_port_rws(comm_hardware(model), pport))
        rws_check(r, value);
}
void hardware_port_lock_check(WORD hardware, PPORT pport, int value) {
    if (RW_SEMAPHORE *r = comm_hardware_port_rws(hardware, pport))
        rws_check(r, value);
}

namespace {
// The lock of a logical port when its index lies inside the table, else null after the report.
RW_SEMAPHORE *logical_port_rws(WORD model, LPORT lport, const char *cfile, int line) {
    bool in_table = model < max_device_model;
    bool lport_ok = in_table && lport < comm_models[model].max_logical;
    WORD hardware = in_table ? comm_models[model].hardware : 0xFFFF;
    PPORT pport = lport_ok ? comm_row_physical_port(model, lport) : 0xFFFF;
    if (in_table && lport_ok && hardware < HDW_NUM_TYPE && pport <= 20)
        return &rws_comm_port[hardware][pport];
    comm_debug_logical_port_lock_error(model, lport, cfile, line);
    return nullptr;
}

RW_SEMAPHORE *logical_port_rws_unchecked(WORD model, LPORT lport) {
    PPORT pport = comm_row_physical_port(model, lport);
    if (pport > 13 || comm_models[model].hardware >= HDW_NUM_TYPE) {
        report_error(ERR_FATAL, "");
        return nullptr;
    }
    return &rws_comm_port[comm_models[model].hardware][pport];
}
} // namespace

void _lockw_logical_port_checked(WORD model, LPORT lport, const char *cfile, int line) {
    _debug_tp_lportlock(TRUE, model, lport, cfile, line);
    if (RW_SEMAPHORE *r = logical_port_rws(model, lport, cfile, line))
        _rws_lockw(r, cfile, line);
}
void _unlockw_logical_port_checked(WORD model, LPORT lport, const char *cfile, int line) {
    _debug_tp_lportlock(FALSE, model, lport, cfile, line);
    if (RW_SEMAPHORE *r = logical_port_rws(model, lport, cfile, line))
        _rws_unlockw(r, cfile, line);
}
void _lock_logical_port_checked(WORD model, LPORT lport, const char *cfile, int line) {
    _debug_tp_lportlock(TRUE, model, lport, cfile, line);
    if (RW_SEMAPHORE *r = logical_port_rws(model, lport, cfile, line))
        _rws_lock(r, cfile, line);
}
void _unlock_logical_port_checked(WORD model, LPORT lport, const char *cfile, int line) {
    _debug_tp_lportlock(FALSE, model, lport, cfile, line);
    if (RW_SEMAPHORE *r = logical_port_rws(model, lport, cfile, line))
        _rws_unlock(r, cfile, line);
}

void _lockw_logical_port(WORD model, LPORT lport) {
    if (RW_SEMAPHORE *r = logical_port_rws_unchecked(model, lport))
        rws_lockw(r);
}
void _unlockw_logical_port(WORD model, LPORT lport) {
    if (RW_SEMAPHORE *r = logical_port_rws_unchecked(model, lport))
        rws_unlockw(r);
}
void _lock_logical_port(WORD model, LPORT lport) {
    if (RW_SEMAPHORE *r = logical_port_rws_unchecked(model, lport))
        rws_lock(r);
}
void _unlock_logical_port(WORD model, LPORT lport) {
    if (RW_SEMAPHORE *r = logical_port_rws_unchecked(model, lport))
        rws_unlock(r);
}

HANDLE logical_port_mutex(WORD model, LPORT lport) {
    bool ok = model < max_device_model && lport < comm_models[model].max_logical;
    PPORT pport = ok ? comm_row_physical_port(model, lport) : 0xFFFF;
    if (!ok || comm_models[model].hardware >= HDW_NUM_TYPE || pport >= NUM_PORT_LOCKS) {
        report_error(ERR_FATAL, "");
        return 0;
    }
    return rws_comm_port[comm_models[model].hardware][pport].semaphore;
}

void comm_debug_logical_port_lock_error(WORD model, LPORT lport, const char *filename, int line) {
    bool in_table = model < max_device_model;
    bool lport_ok = in_table && lport < comm_models[model].max_logical;
    WORD hardware = in_table ? comm_models[model].hardware : 0xFFFF;
    PPORT pport = in_table ? comm_row_physical_port(model, lport) : 0xFFFF;
    dbg_printf("\nlockoverflow:%s-%d:%d,%d,%d,%d;%d,%d,%d,%d", filename, line, model, lport,
               hardware, pport, in_table, lport_ok, hardware < HDW_NUM_TYPE, pport <= 20);
    _report_error(ERR_SOFTWARE, "Logical port lock index out of range", filename, line, FALSE,
                  FALSE);
}

void _debug_tp_lportlock(BOOL, WORD, LPORT, const char *, int) {}

// ---- Port-list locks ----

void comm_port_list_init() {
    port_list_top = 0;
    for (int h = NUM_COMM_PORT_LIST - 1; h >= 0; h--)
        port_list_free[port_list_top++] = static_cast<WORD>(h);
}

WORD comm_port_list_register() {
    if (port_list_top == 0) {
        report_error(ERR_FATAL, "");
        return NUM_COMM_PORT_LIST;
    }
    WORD h = port_list_free[--port_list_top];
    rws_init2(&rws_comm_port_list[h], "CommPortList", h, 0x10);
    return h;
}

void comm_port_list_unregister(WORD handle) {
    if (handle >= NUM_COMM_PORT_LIST) {
        report_error(ERR_FATAL, "");
        return;
    }
    rws_uninit(&rws_comm_port_list[handle]);
    port_list_free[port_list_top++] = handle;
}

namespace {
RW_SEMAPHORE *port_list_rws(WORD handle) {
    if (handle >= NUM_COMM_PORT_LIST) {
        report_error(ERR_FATAL, "");
        return nullptr;
    }
    return &rws_comm_port_list[handle];
}
} // namespace

void lockw_comm_port_list(WORD handle) {
    if (RW_SEMAPHORE *r = port_list_rws(handle))
        rws_lockw(r);
}
void unlockw_comm_port_list(WORD handle) {
    if (RW_SEMAPHORE *r = port_list_rws(handle))
        rws_unlockw(r);
}
void lock_comm_port_list(WORD handle) {
    if (RW_SEMAPHORE *r = port_list_rws(handle))
        rws_lock(r);
}
void unlock_comm_port_list(WORD handle) {
    if (RW_SEMAPHORE *r = port_list_rws(handle))
        rws_unlock(r);
}
BOOL locked_comm_port_list(WORD handle) {
    RW_SEMAPHORE *r = port_list_rws(handle);
    return r ? rws_locked(r) : FALSE;
}

// ---- LEDs and names ----

void comm_led_set(WORD model, LPORT lport, WORD colourmask, WORD colourvalue) {
    if (model >= max_device_model || comm_row_physical_port(model, lport) > 13)
        return;
    WORD led = comm_row_led_no(model, lport);
    if (led != 0xFFFF)
        hooks.led_write(led, colourmask, colourvalue);
}

WORD comm_led_no(WORD model, LPORT lport) {
    if (model >= max_device_model || comm_row_physical_port(model, lport) > 20)
        return 0xFFFF;
    return comm_row_led_no(model, lport);
}

namespace {
const char *const serial_names[MAX_COMM_PORT] = {"COM02", "COM01", "COM03", "COM04", "COM05",
                                                 "COM06", "COM07", "COM08", "COM09", "COM10",
                                                 "COM11", "COM12", "COM13", "DEBUG~"};
}

const char *get_comm_port_name(LPORT logical_port) {
    return logical_port < NULL_COMM_PORT ? serial_names[logical_port] : "";
}

const char *comm_serial_pport_name(char *buffer, WORD buffer_length, PPORT physical_port) {
    const char *name = physical_port < MAX_COMM_PORT ? serial_names[physical_port] : "?";
    if (buffer && buffer_length)
        MySnprintf(buffer, buffer_length, "%s", name);
    return name;
}

const char *get_my_interface_str() {
    static thread_local char text[2];
    text[0] = get_faux_hex_char(my_interface_no);
    text[1] = '\0';
    return text;
}

// ---- Network details and names of a device ----

WORD comm_get_device_ipport2(WORD model, DEVIDX device_index, WORD device_specific_default_ipport) {
    if (!comm_hardware_tcpip(model))
        return 0;
    if (comm_device_type_statdev(model)) {
        DWORD address = 0;
        WORD ipport = 0;
        if (hooks.statdev_get_netinfo(device_index, &address, &ipport) && ipport != 0)
            return ipport;
        return device_specific_default_ipport ? device_specific_default_ipport
                                              : comm_models[model].ipport;
    }
    if (comm_device_type_router(model))
        return comm_models[model].ipport;
    report_error(ERR_FATAL, "");
    return 0;
}

WORD comm_get_device_ipport(WORD model, DEVIDX device_index) {
    return comm_get_device_ipport2(model, device_index, 0);
}

BOOL comm_get_device_ipinfo(WORD model, DEVIDX device_index, DWORD *ipaddress1, DWORD *ipaddress2,
                            WORD *ipport) {
    *ipport = 0;
    *ipaddress1 = 0xFFFFFFFF;
    *ipaddress2 = 0xFFFFFFFF;
    if (!comm_hardware_tcpip(model))
        return FALSE;
    if (comm_device_type_statdev(model)) {
        hooks.statdev_get_netinfo(device_index, ipaddress1, ipport);
        if (*ipport == 0)
            *ipport = comm_models[model].ipport;
        return TRUE;
    }
    if (comm_device_type_router(model)) {
        if (device_index & 0xF7FF0000)
            report_error(ERR_FATAL, "");
        hooks.router_get_device_address(device_index & 0xFFFF, ipaddress1, ipaddress2);
        *ipport = comm_models[model].ipport;
        return TRUE;
    }
    return FALSE;
}

WORD comm_get_device_name(WORD model, DEVIDX device_index, char *name, WORD portname_length) {
    if (!name || portname_length == 0)
        return 0;
    name[0] = '\0';
    char full[128] = "";
    WORD n = 0;
    if (comm_device_type_statdev(model))
        n = hooks.statdev_get_name(device_index, full, sizeof full);
    else if (comm_device_type_router(model))
        n = hooks.get_router_name(device_index & 0xFFFF, full, sizeof full);
    if (n == 0)
        return 0;
    full[sizeof full - 1] = '\0';
    char *cut = strchr(full, ':');
    if (!cut)
        cut = strchr(full, '/');
    if (cut)
        *cut = '\0';
    MySnprintf(name, portname_length, "%s", full);
    return static_cast<WORD>(strlen(name));
}

BOOL comm_device_portname(WORD model, DEVIDX device_index, char *name, WORD portname_length,
                          const char *default_portname) {
    if (model >= max_device_model || !comm_models[model].hdlr.portname)
        return FALSE;
    char socket_name[COMM_PORT_NAME_SIZE] = "";
    comm_models[model].hdlr.portname(device_index, socket_name, sizeof socket_name, name,
                                     portname_length, default_portname);
    return TRUE;
}

// ---- Debug ----

void comm_ctrl_device_list_check(const COMCTRL *cptr) {
    WORD seen[64];
    int count = 0;
    uint64_t entry = 0;
    for (WORD at = cptr->device_list.start; at != 0xFFFF;) {
        at = queueDD_forward(&entry, at);
        WORD router = static_cast<WORD>(entry & 0xFFFF);
        bool twice = false;
        for (int i = 0; i < count; i++)
            twice = twice || seen[i] == router;
        if (twice)
            dbg_printf("\ncomctrl duplicate device %d prt=%d hdw=%d mod=%02d,%s numdev=%d ", router,
                       cptr->pport, cptr->hardware, cptr->model,
                       cptr->model < max_device_model ? comm_models[cptr->model].name : "?",
                       cptr->num_device);
        else if (count < 64)
            seen[count++] = router;
    }
}

void comm_ctrl_device_list_dump() {
    for (WORD p = 0; p < MAX_COMM_PORT; p++) {
        WORD id = comport_id_serial_lookup[p];
        if (id >= MAX_COMPORT_ID)
            continue;
        const COMCTRL &c = comm_ctrl[id];
        if (c.num_device == 0 || c.model == RM_DEBUGPORT || c.model == RM_ZEBCONA)
            continue;
        dbg_printf("\ncomctrl(%02d) prt=%d hdw=%d mod=%02d,%s numdev=%d dev: ", id, c.pport,
                   c.hardware, c.model,
                   c.model < max_device_model ? comm_models[c.model].name : "?", c.num_device);
        uint64_t entry = 0;
        for (WORD at = c.device_list.start; at != 0xFFFF;) {
            at = queueDD_forward(&entry, at);
            dbg_printf("%d,%d ", static_cast<int>((entry >> 32) & 0xFFFF),
                       static_cast<int>(entry & 0xFFFFFFFF));
        }
        comm_ctrl_device_list_check(&c);
    }
}
