// The status-device record's life: the SD record and its handler, set-up, destruction, start-up,
// the SC, SA and XD records, the front-panel reports and the web console's records.
#pragma once

#include "statdev/statdev.h"

extern WORD koq_global_intensity;

BOOL statdev_create(char *record, WORD *length, WORD content_length, WORD source,
                    WORD priority);
BOOL statdev_setup(SDVIDX statdev_index, WORD interface_no, PPORT physical_port, DWORD ipaddress,
                   WORD ipport, WORD section, WORD base, WORD size, WORD type, BOOL is_new);
BOOL statdev_destroy(SDVIDX statdev_index);
void statdev_clear(SDVIDX statdev_index);
BOOL statdev_init();
void statdev_intensity_init();
void statdev_uip_report(SDVIDX statdev_index, const char *port_name);
void statdev_set_uip_property(const char *name, SDVIDX statdev_index, SDTYPE type,
                              DWORD ipaddress);

BOOL sdvtext_create(char *record, WORD *length, WORD content_length, WORD source,
                    WORD priority);
BOOL sdvattr_create(char *record, WORD *length, WORD content_length, WORD source,
                    WORD priority);
BOOL sdvtext_output(char *record, WORD *length, WORD content_length, WORD source,
                    WORD priority);

WORD build_status_device_definition(SDVIDX statdev_index, char *buffer, WORD size);
WORD build_status_device_control_message(SDVIDX statdev_index, char *buffer, WORD size);
void statdev_query_tallyque_update(SDVIDX statdev_index, WORD input_index, BYTE input_type);
void statdev_query_reply_send(WORD client, SDVIDX statdev_index);
