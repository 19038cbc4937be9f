// The name an SD record gives its device, from the record's fields and the type's device model
// (the naming rules of the configuration records). Kept apart from the record's own header,
// whose type constants the configuration layer spells differently.
#pragma once

#include "port/wintypes.h"

// Writes the device name (at most buffer_length - 1 characters and a NUL); the bytes written,
// NUL included, or 0 when the type's rule gives no name.
WORD statdev_record_device_name(char *name, WORD buffer_length, char interface_digit,
                                char port_digit, const char *address, char type_char,
                                const char *extended, const char *record_name, DWORD type,
                                WORD model);
