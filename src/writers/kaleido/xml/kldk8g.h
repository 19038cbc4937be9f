// The Kaleido K2/Alto XML driver: its settings and the system variables that change them, the
// UMD id services it gives the status-device framework, and its console text copy.
#pragma once

#include <cstdint>

#include "comm/devmodel.h"
#include "memory/sdvalloc.h"
#include "port/wintypes.h"
#include "writers/kaleido/xml/kldxml.h"

// The driver's settings. The receive time, the open-id wait, the keep-alive time and the id
// mode live in core/settings (the arguments file sets them too); this reads them all at once.
KLDXML_OPTIONS kldk2_options_read();

// The handler of "_SYSVAR_KALEIDO_PARAMETER" (option list), "_SYSVAR_ALTO_VERSION" (id mode)
// and the retired list variables "_SYSVAR_KALEIDO_LIST", "_SYSVAR_ALTO_LIST" and
// "_SYSVAR_GATEWAY_LIST", which warn once each and change nothing.
void kldk2_variable_hdlr(int32_t type, const char *info);

// TRUE while UMD ids come from serial numbers.
BOOL kldk2_alto_mode2();
// The address an Alto UMD's name gives (its length, 0 for none): its whole ending number.
WORD kldk2_alto_address(const char *name, char *text, WORD size);

// The driver's registrations in writers_bind().
void kldk2_bind();

// ---- Records, set-up and removal, the node tasks ----

constexpr WORD MAX_SERVICENODE = 256; // also "no node" in a frame
constexpr WORD MAX_K2FRAME = 4096;
constexpr WORD MAX_GATEWAY = 8;

// The states of a node's task.
enum RUV_TASK_STATE : int32_t {
    TSKS_STARTUP = 0,
    TSKS_GETSERVICENODES = 1,
    TSKS_RUNNING = 2,
    TSKS_STOP = 3,
    TSKS_INACTIVE = 4,
};

// Builds the tables once; the init slot of rows 112, 113 and 117.
BOOL kldk2_init();
// Row 112: records a gateway address (8 at most); no node, no connection.
BOOL kldk2net_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, WORD ipport1,
                    WORD ipport2, const char *format, WORD model, DEVIDX status_device_index,
                    BOOL first_device);
// Row 117: an Alto module becomes a service node with its own task; refused at 0.0.0.0.
BOOL ruvAltoNet_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2,
                      WORD ipport1, WORD ipport2, const char *format, WORD model,
                      DEVIDX status_device_index, BOOL first_device);
// Rows 113 and 118: "node::umd" becomes a frame of the node; the first frame restarts the task.
BOOL kldk2frm_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, WORD ipport1,
                    WORD ipport2, const char *format, WORD model, DEVIDX status_device_index,
                    BOOL first_device);
BOOL kldk2frm_remove(LPORT logical_port, DEVIDX status_device_index, BOOL last_device);
// Removes what the device owns: a gateway its entry, an Alto module its own node only.
BOOL kldk2net_remove(LPORT logical_port, DEVIDX status_device_index, BOOL last_device);
// Posts a single evaluation to the running task of the device's node; FALSE when ignored.
BOOL kldk2_evaluation_request(UNIT_TYPE display_type, WORD port_idx, SDVIDX statdev_index);
// The change callback: a general evaluation for the node numbered logical_port.
void kldk2_change_fnc(LPORT logical_port, UNIT_TYPE type, MEMIDX index);
// A router changed: a start-up wait nearly over is stretched to 4000 ms.
void kldk2_new_device();
// Stops every running node task.
void kldk2_stop();
// The rows and status-device entries of types 16, 17, 21 and 22 (called by kldk2_bind).
void kldk2_driver_bind();

// For tests and debug pages: the node of a name (MAX_SERVICENODE for none), its task state,
// whether it has a task, and the number of gateways.
WORD kldk2_node_number(const char *name);
int32_t kldk2_task_state(WORD srvnode);
BOOL kldk2_node_has_task(WORD srvnode);
WORD kldk2_gateways();
