// The SD record's device name through the configuration layer's naming rules.
#include "statdev/record_name.h"

#include "cfg/recname.h"

WORD statdev_record_device_name(char *name, WORD buffer_length, char interface_digit,
                                char port_digit, const char *address, char type_char,
                                const char *extended, const char *record_name, DWORD type,
                                WORD model) {
    return statdev_assemble_status_device_name2(name, buffer_length, interface_digit, port_digit,
                                                address, type_char, extended, record_name, type,
                                                model);
}
