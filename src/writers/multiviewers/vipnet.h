// The multiviewers' UMD windows over TCP (rows 124 and 128, types 29 and 33): a port groups
// windows, one client connection per multiviewer endpoint, and the multiviewers never answer.
// Owns the 128 port records, their socket tables, the refresh manager and the windows'
// bindings in their info words 0 to 3.
#pragma once

#include <atomic>

#include "comm/devmodel.h"
#include "port/wintypes.h"
#include "statdev/statdev.h"
#include "tally/exp.h"
#include "writers/koqnet_param.h"

constexpr WORD MAX_VIPNET = 128;
constexpr WORD VIPNET_TCPIP_PORT = 9800;
constexpr WORD VIPNET_NO_PORT = 128;

extern WORD vipnet_port_count; // port tasks running, under the driver lock

// ---- Messages (pure) ----

// The display message of a window: %{id}D%{intensity}I (the id divided by 10 on a sectioned
// port), %1S on a plain port, the text with LIN(), AC(), AF() and AJ() as sequences, then the
// port's end of message: %0S%Z on a plain port, %Z on a sectioned one (a space first when no
// text character was written), and on a multi-lined port every line closed by %Z of its own.
// Nothing for an id above 8192. The length written (at most size - 1).
WORD vipnet_message_build(WORD id, WORD intensity, BOOL sections, BOOL multilined, const char *text,
                          char *out, WORD size);
// The null messages: the reset one "%0D%7S %24S %Z", the refresh one "%0D%7S %Z", both the
// expanded null-message format on a sectioned or multi-lined port.
WORD vipnet_null_message(BOOL reset, BOOL sections, BOOL multilined, char *out, WORD size);

// ---- Port options ----

// "VipSections_<port>" and "Multilined_<port>" set to "on" (any case); each publishes its
// read-back variable when its variable exists. A name too long for the variable falls back to
// the cut name's variable.
BOOL vipnet_sections(const char *port_name);
BOOL vipnet_multilined(const char *port_name);

// ---- The driver's entries ----

BOOL vipnet_init();
BOOL vipnet_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, WORD ipport1,
                  WORD ipport2, const char *format, WORD device_model, DEVIDX status_device_index,
                  BOOL first_device);
BOOL vipnet_remove(LPORT logical_port, DEVIDX status_device_index, BOOL last_device);
void vipnet_change_post(SDVIDX statdev_index);
BOOL vipnet_evaluation_request(UNIT_TYPE display_type, SDTYPE sd_type, WORD vipnet_port,
                               SDVIDX statdev_index);
void vipnet_change_fnc(LPORT logical_port, UNIT_TYPE type, MEMIDX index);
WORD vipnet_get_pport(SDVIDX statdev_index);
WORD vipnet_get_local_port(SDVIDX statdev_index);
void vipnet_socket_dump();
extern const UNIT_SDV vipnet_unit;

// Fills both rows' handler slots, the types' entries and the hooks; before comm_hdlr_init.
void vipnet_bind();

// ---- For tests and the debug pages ----

WORD vipnet_port_find(const char *port_name);
int32_t vipnet_task_state(WORD port); // 0 inactive, 1 restart, 2 reset, 3 normal
WORD vipnet_task_no(WORD port);
WORD vipnet_socket_count(WORD port);
// The usage of the port's socket of that name, -1 when there is none.
int32_t vipnet_socket_usage(WORD port, const char *socket_name);
// A socket of the port's table under the port lock: offline mark and handle. FALSE for none.
BOOL vipnet_socket_state(WORD port, WORD index, BOOL *offline, WORD *handle);
// The port tasks running, read under the driver lock.
WORD vipnet_running_ports();
