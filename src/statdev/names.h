// Status-device names, indexes and field access: the name and address indexes, public, port and
// socket names, type questions, field readers, single updates and index validation.
#pragma once

#include "statdev/statdev.h"

extern HASH_HDL ht_sname, ht_saddr;
enum : WORD { SNFMT_USE_IPPORT = 0, SNFMT_USE_NO_IPPORT = 1 };
extern WORD statdev_socket_name_format;
extern const UNIT_SDV statdev_unit;

// Makes the name and address indexes; once at start, before the first device.
void statdev_names_init();
// Registers the types', names', port registry's and options' answers in the layers below.
void statdev_names_bind();

BOOL sname_insert(const char *name, SDVIDX statdev_index);
BOOL saddr_insert(const char *address, SDVIDX statdev_index);
BOOL sname_delete_by_index(SDVIDX statdev_index);
// Removes the name entry at loc, of a device whose record is gone already.
BOOL sname_delete_at(WORD loc);
// Removes every address entry that leads to the device (the last one inserted first).
BOOL saddr_delete_by_index(SDVIDX statdev_index);
// The address keys that lead to the device, at most max of them, into keys; their number.
WORD saddr_keys_of(SDVIDX statdev_index, char (*keys)[STATDEV_ADDR_SIZE], WORD max);
BOOL sname_get_index(const char *name, SDVIDX *statdev_index);
BOOL saddr_get_index(const char *address, SDVIDX *statdev_index);

WORD statdev_get_address(char *buffer, WORD size, SDVIDX statdev_index);
WORD statdev_get_return_address(char *buffer, WORD size, SDVIDX statdev_index);
WORD statdev_get_name(char *buffer, WORD size, SDVIDX statdev_index);
WORD statdev_get_name3(char *buffer, WORD size, SDVIDX statdev_index);
BOOL statdev_get_section(SDVIDX statdev_index, WORD *section);
WORD statdev_get_section2(SDVIDX statdev_index);
WORD statdev_get_text(WORD kind, char *buffer, WORD size, SDVIDX statdev_index);
WORD statdev_get_id(SDVIDX statdev_index);
SDTYPE statdev_get_type(SDVIDX statdev_index);
WORD statdev_get_size(SDVIDX statdev_index);
HASH_HDL statdev_get_variable_handle(SDVIDX statdev_index);
WORD statdev_get_model(SDVIDX statdev_index);
void statdev_get_info(SDVIDX statdev_index, STATDEV_INFO code, void *value);
void statdev_get_netinfo(SDVIDX statdev_index, DWORD *ipaddress, WORD *ipport);
BOOL _statdev_name_extract(SDVIDX statdev_index, char *socket_name, WORD socket_size,
                           char *port_name, WORD port_size, const char *default_port_name,
                           BOOL force_segmented);
BOOL statdev_name_extract(SDVIDX statdev_index, char *socket_name, WORD socket_size,
                          char *port_name, WORD port_size, const char *default_port_name);
BOOL statdev_port_name(SDVIDX statdev_index, char *socket_name, WORD socket_size, char *port_name,
                       WORD port_size);
const char *statdev_get_default_port_name(SDVIDX statdev_index);
BOOL status_device_is_GPI(SDVIDX statdev_index);
BOOL status_device_is_GPI2(SDTYPE type);
BOOL status_device_is_GPIDEV(SDVIDX statdev_index);
BOOL status_device_is_UMD(SDVIDX statdev_index);
WORD statdev_get_fieldname(SDVIDX statdev_index, char *buffer, WORD size);
void statdev_single_update(SDVIDX statdev_index);
void statdev_tally_all_update();
void statdev_tally_all_evaluate();
void statdev_set_timestamp(SDVIDX statdev_index);
BOOL statdev_index_is_valid(int unit_type, DWORD statdev_index, BOOL fatal);
