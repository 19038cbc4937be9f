// The maker's networked display units and frames over TCP (rows 121, 122, 141 and 142, types
// 24, 25, 48 and 49): a port is a named group of units, each unit one client connection, each
// frame a window whose messages go to every unit of the port. Owns the 256 port records, their
// socket tables, the driver settings of "_SYSVAR_KOQNET_PARAMETER" and the devices' bindings
// in their info words 0 to 2.
#pragma once

#include "comm/devmodel.h"
#include "port/wintypes.h"
#include "statdev/statdev.h"
#include "tally/exp.h"
#include "writers/koqnet_param.h"

constexpr WORD MAX_KOQ3590E = 256;
constexpr WORD MAX_KOQ3590E_ID = 4096;
constexpr WORD KOQ3590E_TCPIP_PORT = 9800;
constexpr WORD KOQ3590E_NO_PORT = 256; // koq3590e_get_pport of a device that is not bound

// ---- Driver settings ("_SYSVAR_KOQNET_PARAMETER") ----

extern WORD koq_background_refresh;      // ms, 1000
extern int32_t koq_offline_timeout;      // ms, 15000
extern int32_t koq_rx_timeout;           // ms, 10000
extern BOOL koq3590e_allow_default_line; // %1S before the text
extern BOOL koq_startup_refresh;         // every frame goes out after a reset
extern BOOL koq_startup_refresh_delay_enable;
extern WORD koq_startup_refresh_delay; // ms between frames of a burst
extern WORD koq_startup_refresh_delay_threshold;

// The handler of "_SYSVAR_KOQNET_PARAMETER": name=value pairs, each ended by ";".
void koq3590e_variable_hdlr(int32_t type, const char *text);

// ---- Messages (pure) ----

// The display message of a frame: %{id}D%{intensity}I, %1S when default_line, the text with
// LIN(), AC(), AF() and AJ() as line, colour, font and justification sequences, %0S%Z (a space
// first when no text character was written), and %D%Z when sync. The length written (at most
// size - 1 bytes; a piece that does not fit is dropped whole), 0 for a size of 0.
WORD koq3590e_message_build(WORD id, WORD intensity, BOOL default_line, const char *text, BOOL sync,
                            char *out, WORD size);
// The null message "%0D%7S %24S %Z" into out; its length.
WORD koq3590e_null_message(char *out, WORD size);

// ---- Port names ----

// The port part of a networked display's name: the name less its trailing digits when a
// punctuation character precedes them, else the whole name (cut to port_name_size - 1). Its
// length; 0 with "KOQNET name %s invalid ! " for a name of digits only or an empty one.
// socket_name_size 0 means the name's own length.
WORD koq3590net_port_name_extract(char *port_name, WORD port_name_size, const char *socket_name,
                                  WORD socket_name_size);
// The portname slot of rows 121 and 141: the socket name is the device name, the port name
// its port part. FALSE with "KOQNET name not found !" for a device without a name.
BOOL koq3590net_name_extract(SDVIDX statdev_index, char *socket_name, WORD socket_name_size,
                             char *port_name, WORD port_name_size, const char *default_port_name);

// ---- The driver's entries ----

BOOL koq3590e_msg_init();
BOOL koq3590net_msg_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2,
                          WORD ipport1, WORD ipport2, const char *format, WORD device_model,
                          DEVIDX status_device_index, BOOL first_device);
BOOL koq3590frm_msg_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2,
                          WORD ipport1, WORD ipport2, const char *format, WORD device_model,
                          DEVIDX status_device_index, BOOL first_device);
// Removal requests; the port task executes them. FALSE for a device that is not bound.
BOOL koq3590net_remove(LPORT logical_port, DEVIDX status_device_index, BOOL last_device);
BOOL koq3590frm_remove(LPORT logical_port, DEVIDX status_device_index, BOOL last_device);
void koq3590e_msg_change_post(SDVIDX statdev_index);
void koq3590e_msg_new_post(SDVIDX statdev_index);
// TRUE while any port has changed frames it has not sent.
BOOL koq3590e_msg_busy();
void koq3590e_direct_text_setup(SDVIDX statdev_index, WORD port, const char *text);
BOOL _koq3590e_evaluation_request(UNIT_TYPE display_type, SDTYPE sd_type, WORD port,
                                  SDVIDX statdev_index, const char *file, int line);
#define koq3590e_evaluation_request(d, t, p, i)                                                    \
    _koq3590e_evaluation_request(d, t, p, i, __FILE__, __LINE__)
void koq3590e_msg_change_fnc(LPORT logical_port, UNIT_TYPE type, MEMIDX index);
void koq3590e_msg_intensity_update();
// A router reported a new device: a start-up wait with under 2 s left becomes 4 s.
void koq3590e_msg_new_device();
// The interface number of the port of that name, 56 when there is none.
WORD koq3590e_frame_interface_no(const char *net_name);
WORD koq3590e_get_pport(SDVIDX statdev_index);
extern const UNIT_SDV koq3590e_unit;

// Fills the four rows' handler slots, the types' entries and the hooks; before comm_hdlr_init.
void koq3590e_bind();

// ---- For tests and the debug pages ----

// The port of that name, MAX_KOQ3590E when none.
WORD koq3590e_port_find(const char *port_name);
// The port's task state (0 restart, 1 reset, 2 normal, 3 inactive) and task number.
int32_t koq3590e_task_state(WORD port);
WORD koq3590e_task_no(WORD port);
// The number of sockets in the port's table.
WORD koq3590e_socket_count(WORD port);
// A socket of the port's table, read under the port lock: whether it is offline, its handle
// (0xFFFF when not open) and its receive watchdog. FALSE for no socket at that index.
BOOL koq3590e_socket_state(WORD port, WORD index, BOOL *offline, WORD *handle, int32_t *watchdog);
