// Ports of the device framework: the physical and logical numberings with the port families'
// maps, the port locks ("CommPort%d") and port-list locks, the 1024 port records with the
// devices set up on each, the port ids that name those records, and the port names, LEDs and
// network details drivers ask for. Owns comm_ctrl, the port-id store and the port locks.
#pragma once

#include "comm/devmodel.h"
#include "exec/rws.h"
#include "exec/task.h"
#include "port/wintypes.h"

constexpr WORD MAX_COMM_PORT = 14;       // serial COM ports 0 to 13
constexpr WORD NULL_COMM_PORT = 13;      // the debug port
constexpr WORD CONSOLE_COMPORT = 1;      // the serial configuration console
constexpr WORD MAX_TCPIP_PORT = 2;       // TCP/IP ports 0 and 1
constexpr WORD MAX_VCOMM_PORT = 8;       // virtual COM ports 13 to 20
constexpr WORD NUM_PORT_LOCKS = 21;      // port locks per hardware kind: physical ports 0 to 20
constexpr WORD MAX_COMPORT_ID = 1024;    // port ids 0 to 1023; 1024 is no port
constexpr WORD NUM_COMM_PORT_LIST = 128; // port-list locks; 128 is no handle
constexpr WORD NULL_LPORT = 0xFFFF;
constexpr WORD COMM_PORT_NAME_SIZE = 29; // port names of up to 28 characters

// The record of one port: the devices set up on it (64-bit entries of queueDD: low 32 bits the
// device index, bits 32 to 47 the model) and who last claimed it.
struct COMCTRL {
    WORD num_device;
    QUEUE_START device_list;
    WORD model;
    WORD hardware;
    PPORT pport;
};
extern COMCTRL comm_ctrl[MAX_COMPORT_ID];

// ---- Port families ----
LPORT async_logical_port(PPORT physical_port);
LPORT TCPIP_logical_port(PPORT physical_port);
LPORT sony_logical_port(PPORT physical_port);
LPORT coax_logical_port(PPORT physical_port);
LPORT vcomm_logical_port(PPORT physical_port);
LPORT virtual_logical_port(PPORT physical_port);
LPORT sync_logical_port(PPORT physical_port);
LPORT TCR_logical_port(PPORT physical_port);
// The row's physical port of lport (0xFFFF when the family has none or lport is past its table).
PPORT comm_row_physical_port(WORD model, LPORT lport);
// The row's LED of lport, 0xFFFF for none.
WORD comm_row_led_no(WORD model, LPORT lport);

// ---- Port maps ----
// The row's logical port of pport, 0xFFFF when it has none below max_logical (fatal when
// fatal_check); model 0 and models outside the table are ERR_SOFTWARE and 0xFFFF.
LPORT _get_logical_port(WORD model, PPORT pport, BOOL fatal_check);
#define get_logical_port(model, pport) _get_logical_port(model, pport, TRUE)
// The row's physical port of lport; models 0 and 99 and a port past the family are fatal.
PPORT get_physical_port(WORD model, LPORT lport);
// 0xFFFF, reported, for model 0, a model outside the table or lport above 13.
DWORD get_logical_port_high_baud_rate(WORD model, LPORT lport);
BOOL valid_physical_port(WORD model, PPORT pport);
// Whether a device of model may be configured on physical_port (warning "Bad model" outside
// the table): vcomm 0 to 20, network models only 0, others 0 to 13.
BOOL physical_port_valid(PPORT physical_port, WORD model);
// The port a router record's port field stands for.
PPORT comm_device_port_translate(PPORT physical_port, WORD model, const char *name);

// ---- Port records and ids ----
// The record of the device's port, creating its port id when needed; null when the device
// index is null, the model or port is not valid, or no id is left.
COMCTRL *get_physical_port_info(WORD model, PPORT pport, DEVIDX device_index);
// Serial models only: the record of the logical port's physical port, null when none.
COMCTRL *get_logical_port_info(WORD model, LPORT lport);
WORD comm_port_id_setup(const char *port_name, WORD model, WORD hardware);
WORD comm_port_id_retrieve(WORD model, DEVIDX device_index, PPORT serial_pport);
// The models of the networked GPI boards and their outputs (5911 over UDP or TCP, the virtual
// boards), which share one port: the one list of networked GPI kinds.
BOOL comm_gpio_networked(WORD model);
BOOL comm_port_hardware_next(WORD *index, WORD hardware, WORD *model, PPORT *pport,
                             WORD *num_device, char *name, WORD name_length);
BOOL comm_port_id_next(WORD *object_index, WORD *port_id);
BOOL comm_port_info_next(WORD *object_index, WORD *port_id, WORD *model, WORD *hardware);
WORD comm_port_serial_lport(WORD model, LPORT lport);
BOOL comm_port_serial_lookup(PPORT pport, WORD *model);
void comm_port_lock_by_id(WORD port_id);
// Start-up: the id free list, the port-name store and the lookups (from comm_init).
void comm_port_id_init();
// Start-up: empty port records and the 6 x 21 port locks (from comm_setup).
void comm_ports_setup();

// ---- Port locks ----
RW_SEMAPHORE *comm_hardware_port_rws(WORD hardware, PPORT pport); // null outside the table
void _lockw_hardware_port(WORD hardware, PPORT pport, const char *cfile, int line);
void _unlockw_hardware_port(WORD hardware, PPORT pport, const char *cfile, int line);
void _lock_hardware_port(WORD hardware, PPORT pport, const char *cfile, int line);
void _unlock_hardware_port(WORD hardware, PPORT pport, const char *cfile, int line);
#define lockw_hardware_port(h, p) _lockw_hardware_port(h, p, __FILE__, __LINE__)
#define unlockw_hardware_port(h, p) _unlockw_hardware_port(h, p, __FILE__, __LINE__)
#define lock_hardware_port(h, p) _lock_hardware_port(h, p, __FILE__, __LINE__)
#define unlock_hardware_port(h, p) _unlock_hardware_port(h, p, __FILE__, __LINE__)
#define lockw_physical_port(m, p) _lockw_hardware_port(comm_hardware(m), p, __FILE__, __LINE__)
#define unlockw_physical_port(m, p) _unlockw_hardware_port(comm_hardware(m), p, __FILE__, __LINE__)
#define lock_physical_port(m, p) _lock_hardware_port(comm_hardware(m), p, __FILE__, __LINE__)
#define unlock_physical_port(m, p) _unlock_hardware_port(comm_hardware(m), p, __FILE__, __LINE__)
void physical_port_lock_check(WORD model, PPORT pport, int value);
void hardware_port_lock_check(WORD hardware, PPORT pport, int value);

// Logical-port locks: taken only when the index lies inside the lock table, otherwise
// reported through comm_debug_logical_port_lock_error and nothing is locked.
void _lockw_logical_port_checked(WORD model, LPORT lport, const char *cfile, int line);
void _unlockw_logical_port_checked(WORD model, LPORT lport, const char *cfile, int line);
void _lock_logical_port_checked(WORD model, LPORT lport, const char *cfile, int line);
void _unlock_logical_port_checked(WORD model, LPORT lport, const char *cfile, int line);
#define lockw_logical_port(m, l) _lockw_logical_port_checked(m, l, __FILE__, __LINE__)
#define unlockw_logical_port(m, l) _unlockw_logical_port_checked(m, l, __FILE__, __LINE__)
#define lock_logical_port(m, l) _lock_logical_port_checked(m, l, __FILE__, __LINE__)
#define unlock_logical_port(m, l) _unlock_logical_port_checked(m, l, __FILE__, __LINE__)
// The unchecked forms; a physical port above 13 is fatal.
void _lockw_logical_port(WORD model, LPORT lport);
void _unlockw_logical_port(WORD model, LPORT lport);
void _lock_logical_port(WORD model, LPORT lport);
void _unlock_logical_port(WORD model, LPORT lport);
HANDLE logical_port_mutex(WORD model, LPORT lport);
void comm_debug_logical_port_lock_error(WORD model, LPORT lport, const char *filename, int line);
void _debug_tp_lportlock(BOOL enter, WORD model, LPORT lport, const char *cfile, int line);

// Port-list locks ("CommPortList%d", level 0x10) of drivers that guard all their ports at once.
WORD comm_port_list_register();
void comm_port_list_unregister(WORD handle);
void lockw_comm_port_list(WORD handle);
void unlockw_comm_port_list(WORD handle);
void lock_comm_port_list(WORD handle);
void unlock_comm_port_list(WORD handle);
BOOL locked_comm_port_list(WORD handle);
// Start-up: the free list of port-list handles, 0 first (from comm_setup).
void comm_port_list_init();

// ---- LEDs and names ----
void comm_led_set(WORD model, LPORT lport, WORD colourmask, WORD colourvalue);
WORD comm_led_no(WORD model, LPORT lport);
const char *get_comm_port_name(LPORT logical_port);
const char *comm_serial_pport_name(char *buffer, WORD buffer_length, PPORT physical_port);
const char *get_my_interface_str();

// ---- Network details and names of a device ----
WORD comm_get_device_ipport2(WORD model, DEVIDX device_index, WORD device_specific_default_ipport);
WORD comm_get_device_ipport(WORD model, DEVIDX device_index);
BOOL comm_get_device_ipinfo(WORD model, DEVIDX device_index, DWORD *ipaddress1, DWORD *ipaddress2,
                            WORD *ipport);
WORD comm_get_device_name(WORD model, DEVIDX device_index, char *name, WORD portname_length);
BOOL comm_device_portname(WORD model, DEVIDX device_index, char *name, WORD portname_length,
                          const char *default_portname);

void comm_ctrl_device_list_dump();
void comm_ctrl_device_list_check(const COMCTRL *cptr);

// What ports ask of later layers (status devices, routers, the web status channel), registered
// at start-up. Defaults: no status device or router has a name, port name, address or IP port;
// the web channel is not told; LEDs are not written.
struct COMM_PORT_HOOKS {
    // The status device's default port name into port_name; FALSE when it has none.
    BOOL (*statdev_default_port_name)(SDVIDX sdv, char *port_name, WORD size);
    // The device's port and socket names taken from its name; FALSE when that fails.
    BOOL(*statdev_name_extract)
    (SDVIDX sdv, char *socket_name, WORD socket_size, char *port_name, WORD port_size);
    BOOL (*statdev_get_netinfo)(SDVIDX sdv, DWORD *ipaddress, WORD *ipport);
    WORD (*statdev_get_name)(SDVIDX sdv, char *name, WORD size);         // length, 0 for none
    WORD (*get_router_name)(MEMIDX router_index, char *name, WORD size); // length, 0 for none
    BOOL (*router_get_device_address)(MEMIDX router_index, DWORD *address1, DWORD *address2);
    void (*webcomm_status_channel_setup)(const char *port_name, const char *socket_name, WORD model,
                                         DEVIDX device_index, PPORT pport, DWORD address1,
                                         WORD ipport, WORD port_id, WORD handle,
                                         const char *format);
    void (*led_write)(WORD led_no, WORD colourmask, WORD colourvalue);
    // The virtual COM port the serial layer assigns to a named network device (0xFFFF: none).
    PPORT (*AsyncAssignVirtual)(const char *name);
};
// Installs the table's non-null slots (the others keep what is installed, so that several
// owners can fill it); null restores every default.
void comm_port_hooks_register(const COMM_PORT_HOOKS *hooks);
// The router's name through the hook; its length, 0 (name empty) when it has none.
WORD comm_router_name(MEMIDX router_index, char *name, WORD size);
// Whether the port-id look-up knows the model's kind (a network model that is none of status
// device, router and GPI board has no port-name rule).
BOOL comm_port_id_model_supported(WORD model);
