// Status-device addresses: the address forms of every type turned into the address key, the SD
// record's address step, a device found again from interface digit, port digit and address,
// the count of sections that share an address, and the small address questions of drivers.
#pragma once

#include "statdev/statdev.h"

// The key forms write the key (at most 28 characters and the terminator; the forms without a
// buffer length need STATDEV_ADDR_SIZE bytes) and return its length, 0 when the form does not
// accept the address (the buffer's contents are then unspecified).
WORD statdev_address_string(char *key, char interface_digit, char port_digit, const char *address);
WORD statdev_5910_address_string(char *key, char interface_digit, char port_digit,
                                 const char *address);
WORD statdev_5911_address_string(char *key, char interface_digit, char port_digit,
                                 const char *address, char unused);
WORD statdev_9050_address_string(char *key, char interface_digit, char port_digit,
                                 const char *address);
WORD statdev_xun4_address_string(char *key, WORD key_length, char interface_digit, char port_digit,
                                 const char *address);
WORD statdev_zebtm_address_string(char *key, char interface_digit, const char *address);
// Frame forms: the frame hangs under its owner, named before "::" in the record name.
WORD statdev_qrmvfrm_address_string1(char *key, WORD key_length, const char *address,
                                     const char *record_name);
WORD statdev_kldk2frm_address_string1(char *key, WORD key_length, const char *address,
                                      const char *record_name);
WORD statdev_barcosrc_address_string1(char *key, WORD key_length, const char *address,
                                      const char *record_name);
WORD statdev_koq3590frm_address_string1(char *key, WORD key_length, const char *address,
                                        const char *record_name);
// This unit's frame key (its interface digit, "0", the address), and the TM client's key.
WORD statdev_qrmvfrm_address_string2(char *key, WORD key_length, const char *address);
WORD statdev_kldk2frm_address_string2(char *key, WORD key_length, const char *address);
WORD statdev_zebtm_address_string2(char *key, WORD key_length, char interface_digit,
                                   const char *address);

// Reads an IP address with optional port and id from text (its last character, the section
// digit, is dropped first). FALSE, the outputs untouched, when no form matches, an octet is
// above 255 or the port above 65535. Any output may be null; the id keeps its low 16 bits.
BOOL statdev_tsl5_address_string(const char *text, WORD *ipport, DWORD *id, DWORD *ipaddress);
// TRUE when the part of the record name before "::" names an existing status device (the
// chassis); copies its interface number, physical port and IP address (outputs may be null).
BOOL statdev_qrmvfrm_port(WORD *interface_no, PPORT *physical_port, DWORD *ipaddress,
                          const char *record_name);
// The device an interface digit, port digit and address give, trying every key form in turn;
// NULL_SDVIDX when none. key (key_length bytes) holds the last key tried.
SDVIDX statdev_find(char *key, WORD key_length, char interface_digit, char port_digit,
                    const char *address);
// Counts the devices of the device's address group and writes the count into each of them.
WORD statdev_section_enumerate(SDVIDX statdev_index);
BOOL statdev_vipnet_section_allowed(SDVIDX statdev_index);
BOOL statdev_zebtm_get_index(const char *key, SDVIDX *statdev_index);
// The device of that name; 0xFFFF when none.
SDVIDX statdev_find_index_by_name(const char *name);
// 0 for an index that names no device.
DWORD statdev_ipaddress_by_index(SDVIDX statdev_index);
WORD statdev_ipport_by_index(SDVIDX statdev_index);

// The SD record's address step: from the record's fields and the device's type, the address key
// (at most 28 characters) and the section, IP address, IP port, base, interface number and
// physical port the device gets. interface_no, physical_port and base are the record's values
// (physical port already 0 for network models); out gets them unless the type's address
// changes them. FALSE refuses the record; every report is made here.
struct STATDEV_ADDRESS {
    char key[STATDEV_ADDR_SIZE + 8];
    WORD section;
    DWORD ipaddress;
    WORD ipport; // 0: the model's default, which the caller applies
    WORD base;
    WORD interface_no;
    PPORT physical_port;
};
BOOL statdev_address_step(SDTYPE type, char interface_digit, char port_digit, const char *address,
                          const char *record_name, WORD interface_no, PPORT physical_port,
                          WORD base, WORD size, STATDEV_ADDRESS *out);

// What the address forms ask of the display drivers, a later tier. Until a driver registers,
// every answer is "none": no service node or networked display port has an interface number
// (56), no Barco name splits, Alto 2 mode is off, no port has sections or several lines, and no
// TSL 5.0 UDP port has an IP port of its own.
struct STATDEV_ADDRESS_HOOKS {
    WORD (*kldk2_frame_interface_no)(const char *service_node_name);
    BOOL (*barco_name_split)(const char *name, char *wall, char *module, char *source, WORD length);
    WORD (*koq3590e_frame_interface_no)(const char *port_name);
    BOOL (*kldk2_use_alto2)();
    BOOL (*vipnet_sections)(const char *port_name);
    BOOL (*vipnet_multilined)(const char *port_name);
    WORD (*koqtsl5u_get_ipport)(const char *port_name);
};
extern STATDEV_ADDRESS_HOOKS statdev_address_hooks;
// Installs the non-null slots of hooks; null puts every default back.
void statdev_address_hooks_register(const STATDEV_ADDRESS_HOOKS *hooks);
