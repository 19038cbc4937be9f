// Status-device addresses: the address forms of every type turned into the address key, and a
// device found again from interface digit, port digit and address.
#pragma once

#include "statdev/statdev.h"

WORD statdev_address_string(char *key, char interface_digit, char port_digit, const char *address);
WORD statdev_5910_address_string(char *key, char interface_digit, char port_digit,
                                 const char *address);
WORD statdev_5911_address_string(char *key, char interface_digit, char port_digit,
                                 const char *address, char unused);
WORD statdev_9050_address_string(char *key, char interface_digit, char port_digit,
                                 const char *address);
WORD statdev_xun4_address_string(char *key, WORD key_length, char interface_digit,
                                 char port_digit, const char *address);
WORD statdev_zebtm_address_string(char *key, char interface_digit, const char *address);
BOOL statdev_tsl5_address_string(const char *text, WORD *ipport, DWORD *id, DWORD *ipaddress);
BOOL statdev_qrmvfrm_port(WORD *interface_no, PPORT *physical_port, DWORD *ipaddress,
                          const char *record_name);
SDVIDX statdev_find(char *key, WORD key_length, char interface_digit, char port_digit,
                    const char *address);
WORD statdev_section_enumerate(SDVIDX statdev_index);
BOOL statdev_vipnet_section_allowed(SDVIDX statdev_index);
BOOL statdev_zebtm_get_index(const char *key, SDVIDX *statdev_index);
SDVIDX statdev_find_index_by_name(const char *name);
DWORD statdev_ipaddress_by_index(SDVIDX statdev_index);
WORD statdev_ipport_by_index(SDVIDX statdev_index);

// The SD record's address step: from the record's fields and the device's type, the address key
// (at most 28 characters) and the section, IP address, IP port and, for some types, base,
// interface number and physical port. FALSE refuses the record (reported here).
struct STATDEV_ADDRESS {
    char key[STATDEV_ADDR_SIZE + 8];
    WORD section;
    DWORD ipaddress;
    WORD ipport;
    WORD base;
    WORD interface_no;
    PPORT physical_port;
};
BOOL statdev_address_step(SDTYPE type, char interface_digit, char port_digit, const char *address,
                          const char *record_name, WORD size, STATDEV_ADDRESS *out);
