// Record names: the key of each record type (the fields that say which object a record
// configures, ended by the byte 4 and zero-padded), the status-device names that SD keys and
// the status-device framework share. Every rule reads at most CFG_MESSAGE_BUFFER bytes of
// the body: callers hand it a zero-padded record buffer (the store's key building does).
#pragma once

#include "cfg/cfgfile.h"
#include "util/strings.h" // STREOT

// Puts every type's key functions into the record-type table (once; later calls do nothing).
void recname_init();

// The key functions (MSG_NAME_PARAM): name gets the key of record body message, name_buffer_length
// bytes at most; the result is its length with the end mark, 0 for a type without a key.
WORD msg_name_DR(char *name, WORD name_buffer_length, const char *message, WORD message_source);
WORD msg_name_DP(char *name, WORD name_buffer_length, const char *message, WORD message_source);
WORD msg_name_DN(char *name, WORD name_buffer_length, const char *message, WORD message_source);
WORD msg_name_SN(char *name, WORD name_buffer_length, const char *message, WORD message_source);
WORD msg_name_RI_pri(char *name, WORD name_buffer_length, const char *message, WORD message_source);
WORD msg_name_RI_sec(char *name, WORD name_buffer_length, const char *message, WORD message_source);
WORD msg_name_RO_pri(char *name, WORD name_buffer_length, const char *message, WORD message_source);
WORD msg_name_RCI(char *name, WORD name_buffer_length, const char *message, WORD message_source);
WORD msg_name_RCO(char *name, WORD name_buffer_length, const char *message, WORD message_source);
WORD msg_name_AI(char *name, WORD name_buffer_length, const char *message, WORD message_source);
WORD msg_name_DS(char *name, WORD name_buffer_length, const char *message, WORD message_source);
WORD msg_name_SD(char *name, WORD name_buffer_length, const char *message, WORD message_source);
WORD msg_name_SC(char *name, WORD name_buffer_length, const char *message, WORD message_source);
WORD msg_name_SA(char *name, WORD name_buffer_length, const char *message, WORD message_source);
WORD msg_name_VC(char *name, WORD name_buffer_length, const char *message, WORD message_source);
WORD msg_name_OC(char *name, WORD name_buffer_length, const char *message, WORD message_source);
WORD msg_name_DI(char *name, WORD name_buffer_length, const char *message, WORD message_source);
WORD msg_name_none(char *name, WORD name_buffer_length, const char *message,
                   WORD message_source); // the codes that are never stored
WORD msg_name_CS(char *name, WORD name_buffer_length, const char *message, WORD message_source);
WORD msg_name_IP(char *name, WORD name_buffer_length, const char *message, WORD message_source);
WORD msg_name_DG(char *name, WORD name_buffer_length, const char *message, WORD message_source);
WORD msg_name_NP(char *name, WORD name_buffer_length, const char *message, WORD message_source);
WORD msg_name_PI(char *name, WORD name_buffer_length, const char *message, WORD message_source);
WORD msg_name_VS(char *name, WORD name_buffer_length, const char *message, WORD message_source);
WORD msg_name_TA(char *name, WORD name_buffer_length, const char *message, WORD message_source);
WORD msg_name_PRR(char *name, WORD name_buffer_length, const char *message, WORD message_source);
WORD msg_name_PRI(char *name, WORD name_buffer_length, const char *message, WORD message_source);
WORD msg_name_PRO(char *name, WORD name_buffer_length, const char *message, WORD message_source);
WORD msg_name_DT(char *name, WORD name_buffer_length, const char *message, WORD message_source);
WORD msg_name_LDN(char *name, WORD name_buffer_length, const char *message, WORD message_source);
WORD msg_name_LSN(char *name, WORD name_buffer_length, const char *message, WORD message_source);
WORD msg_name_GN(char *name, WORD name_buffer_length, const char *message, WORD message_source);
WORD msg_name_WO(char *name, WORD name_buffer_length, const char *message, WORD message_source);
WORD msg_name_PD(char *name, WORD name_buffer_length, const char *message, WORD message_source);

// ---- Status-device names ----

// The answer of a type look-up that finds none.
constexpr DWORD SD_NO_TYPE = 0xFFFF;

// What naming asks of the status-device framework and the device-model table, which live in
// later tiers. Until they register, the type tables built in here and the device-model
// stand-in answer.
struct RECNAME_STATDEV_HOOKS {
    // The type of a record's type character and its two extended-type characters; 0xFFFF none.
    DWORD (*get_status_device_type)(char type, const char *type2);
    WORD (*statdev_model)(DWORD statdev_type); // device model; 0xFFFF none (reported)
    BOOL (*comm_screen_device)(WORD model);
    BOOL (*comm_network_device)(WORD model);
};
// Installs the hooks (copied; a null slot keeps the built-in answer); null restores them all.
void recname_statdev_hooks_register(const RECNAME_STATDEV_HOOKS *hooks);

// The built-in answers: the record's type characters (a letter in either case, or "/" and two
// hexadecimal digits 24 to 39) and each type's device model.
DWORD recname_status_device_type(char type, const char *type2);
WORD recname_statdev_model(DWORD statdev_type);

// Writes the name of a status device (its characters and a NUL, never past the buffer) and
// returns the bytes written, NUL included; 0 for an unknown type, a type without device model
// or a name the type's rule gives none.
WORD statdev_assemble_status_device_name(char *name, WORD name_buffer_length, char interface_no,
                                         char port_no, const char *address, char type,
                                         const char *type2, const char *devname);
WORD statdev_assemble_status_device_name2(char *name, WORD name_buffer_length, char interface_no,
                                          char port_no, const char *original_address, char type,
                                          const char *type2, const char *devname,
                                          DWORD statdev_type, WORD model);
// Splits address into saddress (all but its last character) and section (that character);
// an empty address gives both empty. Each buffer gets at most its length less one characters.
void statdev_assemble_address(char *saddress, WORD addrlen, char *section, WORD seclen,
                              const char *address);
// The name of a display on a network or screen port: devname less a leading network address
// (8 hexadecimal digits, or 8, ":" and 4, followed by more), then "." and the section when
// there is one, and a NUL. Lowers *name_buffer_length_ptr by the bytes written and returns them.
WORD msg_name_umd_name_extract(char *name, WORD *name_buffer_length_ptr, char interface_no,
                               char port_no, const char *address, const char *devname,
                               const char *section);
