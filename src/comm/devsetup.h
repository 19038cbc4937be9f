// Device set-up and removal: where a configured device meets its driver through its model's
// row. Decides whether this unit runs the device, takes the model lock, the driver's prelock,
// the status-device prelock and the port lock, calls the row's handlers and keeps the port's
// device list. Also the framework's start-up, device-index rules, the status-report relay of
// expressions and the change of the unit's own IP address.
#pragma once

#include "comm/devmodel.h"
#include "exec/rws.h"
#include "port/win32.h"
#include "port/wintypes.h"

// This unit's interface number; 56 until assigned. The identity record and the start-up set it
// while other tasks read it: it is stored atomically, and read so outside the network task.
extern WORD my_interface_no;
extern BOOL comm_remote_address_files_ready;
extern CRITICAL_SECTION cs_address_files;
extern RW_SEMAPHORE comm_model_rws;  // "comm_model" 0x06
extern RW_SEMAPHORE comm_remove_rws; // "comm_remove" 0x08

BOOL comm_init();  // start-up, first stage
BOOL comm_setup(); // start-up, second stage
void comm_post_cfg_init();
// The transports' own start-up (UDP layers, event waits) until their driver callers exist;
// runs once however often it is called.
void comm_transports_init();
// The arguments-file keyword that names a model to disable ("device_disable="): start-up
// passes &zebarg_commands.
struct zebarg_command_hooks;
void comm_arguments_register(zebarg_command_hooks *commands);
// The network devices named by "NC-ZEBNET=", "NC-GBLNET=", "NC-NDFHDL=" and "NC-WEB=" (at
// most 9 characters each; null leaves one as it is), handed over after the arguments files.
void comm_network_device_names_set(const char *zebnet, const char *gblnet, const char *ndfhdl,
                                   const char *web);

// FALSE means a configuration error that was reported; TRUE also when by its rules nothing is
// set up (disabled, virtual, peer unit's router, standby, another interface, no driver yet).
BOOL comm_device_setup(WORD interface_no, PPORT physical_port, DWORD address1, DWORD address2,
                       WORD ipport1, WORD ipport2, WORD new_model, WORD old_model,
                       const char *format, DEVIDX device_index, BOOL xover_request);
BOOL comm_device_update(WORD interface_no, PPORT physical_port, DWORD address1, DWORD address2,
                        WORD ipport1, WORD ipport2, WORD new_model, WORD old_model,
                        const char *format, DEVIDX device_index, BOOL xover_request);
BOOL comm_device_restart(WORD interface_no, PPORT physical_port, DWORD address1, DWORD address2,
                         WORD ipport1, WORD ipport2, WORD new_model, WORD old_model,
                         const char *format, DEVIDX device_index, BOOL xover_request);
BOOL comm_device_shutdown(DEVIDX device_index, PPORT physical_port, WORD model);
// Removes the device given by either index (both given is fatal); FALSE with neither.
BOOL __comm_device_remove(SDVIDX statdev_index, DEVIDX device_index, PPORT physical_port,
                          WORD model, const char *filename, int line);
#define comm_device_remove(s, d, p, m) __comm_device_remove(s, d, p, m, __FILE__, __LINE__)
BOOL _comm_device_remove(DEVIDX device_index, PPORT physical_port, WORD model, const char *filename,
                         int line);

BOOL comm_device_index_is_valid(DEVIDX device_index, WORD model, BOOL fatal);
BOOL comm_device_index_not_valid(DEVIDX device_index, WORD model, BOOL fatal);
BOOL comm_device_index_is_null(DEVIDX device_index, WORD model, BOOL fatal);
BOOL comm_device_index_not_null(DEVIDX device_index, WORD model, BOOL fatal);

void comm_remove_lock();
void comm_remove_unlock();
void comm_model_lock();
void comm_model_unlock();

void comm_new_device(MEMIDX router_index, MEMIDX IO_index, BOOL output);
BOOL comm_device_conflict(WORD hardware, WORD model, LPORT lport);
// Relays an expression's status request ("router::id") to the router's driver.
BOOL comm_device_status_report(const char *device_name, char *dst, WORD dst_length, const char *src,
                               const char *srclen, const char *fmt);

void comm_change_IP_address_request(DWORD ip_address);
// Writes "MYIP.ID", stops file writes, waits 200 ms and restarts the program.
void comm_change_IP_address_execute(DWORD ip_address);

// What set-up asks of later layers, registered at start-up. Defaults: no router is remote or
// has IP ports; the unit is active with no partner; no serial console; no status-device prelock;
// display drivers are not told of new devices; events go nowhere; no driver words to clear.
struct COMM_SETUP_HOOKS {
    BOOL (*router_get_ipport)(MEMIDX router_index, WORD *ipport1, WORD *ipport2);
    BOOL (*router_is_remote)(MEMIDX router_index);
    void (*router_outputs_init)(MEMIDX router_index);
    void (*router_io_words_clear)(MEMIDX router_index); // its outputs' and inputs' to 0
    MEMIDX (*get_router_index)(const char *name);       // 0xFFFF when none
    WORD (*router_model)(MEMIDX router_index);
    PPORT (*router_port)(MEMIDX router_index);
    BOOL (*zebnet_partner)(WORD node);
    BOOL (*xover_local_active)();
    void (*statdev_port_prelock)(BOOL lock);
    void (*zebnet_local_node_setup)();
    void (*comm_setup_remote_address_files)(WORD node);
    void (*new_device_notice)(); // the display drivers' new-device notices, in order
    void (*device_supervisor_ip_change)(DWORD ip_address); // hand-over to the supervisor task
    BOOL (*console1_enabled)(); // the serial configuration console owns physical port 1
};
// Installs the table's non-null slots (the others keep what is installed, so that several
// owners can fill it); null restores every default.
void comm_setup_hooks_register(const COMM_SETUP_HOOKS *hooks);
