// The status-device record's life: the SD record and its handler, set-up, destruction, start-up,
// the SC, SA and XD records, the front-panel reports and the web console's records.
#pragma once

#include "statdev/statdev.h"

extern WORD koq_global_intensity;

// The GPI port model's event for a GPI status device created (TRUE) or removed (FALSE); values
// physical port, base, status-device index, type.
constexpr WORD GPIPEVT_SD = 4;

// Calls out of the record handlers to later tiers. Every slot does nothing until registered.
struct STATDEV_RECORD_HOOKS {
    // The front panel's event queue (UIPDEVT_NEW_IPPORT with the port name and six values).
    void (*uip_data_event)(WORD port, WORD type, int line, const char *text1, const char *text2,
                           WORD count, const DWORD *values);
    // The GPI port model's configuration events (GPIPEVT_SD).
    void (*gpiport_event)(WORD event, BOOL create, DWORD v1, DWORD v2, DWORD v3, DWORD v4);
    // One information reply to a web client: the device's name and address, the field count
    // (3 per input) and that many NUL-terminated fields one after the other.
    void (*wapi_information_reply)(WORD client, const char *name, const char *address, WORD count,
                                   const char *fields);
};
extern STATDEV_RECORD_HOOKS statdev_record_hooks;
// Installs the non-null slots; null restores every default.
void statdev_record_hooks_register(const STATDEV_RECORD_HOOKS *hooks);

// Record handlers (bodies after the two-letter code). 1 handled, 0 refused.
BOOL statdev_create(char *record, WORD *length, WORD content_length, WORD source, WORD priority);
// 1; 0 (device untouched, refused) when no variable name space could be made, or 0 with the
// warning of the id assignment when the address gives the device no id (its caller refuses the
// record for it and takes the device away).
BOOL statdev_setup(SDVIDX statdev_index, WORD interface_no, PPORT physical_port, DWORD ipaddress,
                   WORD ipport, WORD section, WORD base, WORD size, WORD type, BOOL is_new);
// Removes the device's index entries and its record; 1 when every removal succeeded.
BOOL statdev_destroy(SDVIDX statdev_index);
// The initial values of a newly created record.
void statdev_clear(SDVIDX statdev_index);
BOOL statdev_init();
// The highest intensity of all devices becomes the global one; after the record files load.
void statdev_intensity_init();
void statdev_uip_report(SDVIDX statdev_index, const char *port_name);
void statdev_set_uip_property(const char *name, SDVIDX statdev_index, SDTYPE type, DWORD ipaddress);

BOOL sdvtext_create(char *record, WORD *length, WORD content_length, WORD source, WORD priority);
BOOL sdvattr_create(char *record, WORD *length, WORD content_length, WORD source, WORD priority);
BOOL sdvtext_output(char *record, WORD *length, WORD content_length, WORD source, WORD priority);

// The web console's SD and SC records rebuilt from a device; the length written.
WORD build_status_device_definition(SDVIDX statdev_index, char *buffer, WORD size);
WORD build_status_device_control_message(SDVIDX statdev_index, char *buffer, WORD size);
// Adds a tally input to the device's query list unless it is there; the list keeps the inputs
// one reply can carry, dropping the oldest.
void statdev_query_tallyque_update(SDVIDX statdev_index, WORD input_index, BYTE input_type);
// The inputs one reply can carry at most (each takes 6 bytes or more of the 120).
constexpr WORD STATDEV_QUERY_LIST_MAX = 20;
// Sends the device's information reply to a web client; NULL_SDVIDX sends the empty reply that
// ends a scan.
void statdev_query_reply_send(WORD client, SDVIDX statdev_index);
