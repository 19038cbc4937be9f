// The records the unit sends to the front panel and the changeover unit: fields of text, each
// ended by a NUL ("<|A.a.%s", ".b.1", ...), built in a 512-byte buffer and handed to the link
// whole; and the builders the link task calls for each request.
#pragma once

#include <cstddef>

#include "comm/devmodel.h"

#include "port/wintypes.h"
#include "util/snprintf.h"

constexpr int UIP_RECORD_SIZE = 512;

// Colour bytes inside texts.
constexpr BYTE UIP_TEXT_RED = 8;
constexpr BYTE UIP_SEG7_YELLOW = 9;
constexpr BYTE UIP_TEXT_WHITE = 10;
constexpr BYTE UIP_TEXT_YELLOW = 11;
constexpr BYTE UIP_TEXT_ORANGE = 12;
constexpr BYTE UIP_TEXT_SAGE = 13;
constexpr BYTE UIP_TEXT_GREEN = 14;
constexpr BYTE UIP_TEXT_GRAY = 15;

// Device classes of the device list.
enum DEVCLS : WORD {
    DEVCLS_RTR = 0,
    DEVCLS_SWR,
    DEVCLS_GPI,
    DEVCLS_UMD,
    DEVCLS_ZEB,
    DEVCLS_ACO,
    DEVCLS_CP,
};

extern const char ZEB_DEVICE_NAME[];   // "\xFFZEB"
extern const char ZEBMB_DEVICE_NAME[]; // "\xFFMB"
extern const char ZEBGN_DEVICE_NAME[]; // "\xFFGN"

// One record being built. A field is printed at the fill position (cut at the buffer's end)
// and ended by a NUL; part prints without the NUL, for a field printed in pieces.
struct uip_record {
    char buffer[UIP_RECORD_SIZE];
    int fill = 0;

    void field(const char *format, ...) ZEB_PRINTF(2, 3);
    void part(const char *format, ...) ZEB_PRINTF(2, 3);
    void end_field();
    // Hands the record to the port's link; TRUE when it was queued or sent. A record longer
    // than a link message is refused with a warning.
    BOOL send(WORD port_no, int line);
};

// Builders (each sends at most one record; TRUE when it did).
BOOL uip_zeb_update(WORD port_no);
// The ready bit the unit record tells the changeover unit: the changeover's own, and not ready
// while the unit, gone backup on that link's silence, has not heard it again (it must not stay
// selected when it does not drive).
BOOL uip_aco_ready();
// The ready bit differs from the one the last unit record to the changeover unit carried.
BOOL uip_aco_ready_changed();
BOOL uip_nic_update(WORD port_no);
// The unit network's node list, its first UIP_NET_ENTRIES entries: from entry *from on, as
// many whole entries as one link message holds; *from becomes the first entry left for the
// next record, 0 when the list is done (untouched when nothing was sent; FALSE and 0 when no
// entry is left for a later record, the list having got shorter meanwhile).
constexpr WORD UIP_NET_ENTRIES = 16;
BOOL uip_net_update(WORD port_no, WORD *from);
BOOL uip_deviceonline_update(WORD port_no);
BOOL uip_deviceonlinecount_update(WORD port_no, int count, int nic);
BOOL uip_panel_override_update(WORD port_no, WORD mode, DWORD timeout, DWORD watchdog,
                               const char *message);
BOOL uip_panel_reset_update(WORD port_no, BOOL screen_capture, BOOL startup);
BOOL uip_zeb_ps_update(WORD port_no);
BOOL uip_panel_remote_button_update(WORD port_no, WORD bits);
BOOL uip_zeb_mfr_update(WORD port_no, WORD rows);
BOOL uip_zeb_cpu_update(WORD port_no);
BOOL uip_version_request_update(WORD port_no);
// The device list: one record per call, the first marked entry (or the one named); TRUE when
// a record was sent.
BOOL uip_device_update(WORD port_no, int sdevice, int ndevice, int cdevice);
// One device detail item of the device the panel asked for; TRUE when one was sent.
BOOL uip_device_detail_update(WORD port_no, const char *name, WORD *page, WORD *item,
                              WORD *location, WORD request);
// The device status record: the panel shows none, so nothing is sent (FALSE).
BOOL uip_device_status_update(WORD port_no, int sdevice, int ndevice);

// The unit record's status (field g) of the front-panel port.
WORD uip_zeb_status(WORD port_no);
void uip_watchdog_toggle();
extern BOOL uip_watchdog_disable;

// Upper-case copy of at most size - 1 characters, NUL-ended.
void str2upper(char *destination, size_t size, const char *source);

// The device list's class (DEVCLS_*) of a device-model row, or -1 for a model the list does not
// show. ip: the row of an IP port (row 105 there is a unit; row 32 on a serial port is a GPI).
int uip_device_class(WORD model, BOOL ip);
// The model's description the panel shows, or nullptr (none, or a row past the table).
const char *uip_model_description(WORD model);
// The date a manufacturing row starts with ("YYYYMMDD", years 2014 to 9999): TRUE with its
// parts; FALSE for any other row (then the parts may be changed).
BOOL uip_row_date(const char *row, int *year, int *month, int *day);

// The remote panel bus devices the device list shows on a bus port (model 32): device slot
// (port 0-7, slot 0-63) -> TRUE with its logical serial port, serial number, base address and
// whether its bus reports it active. The bus layer installs it; until then there are none.
struct UIP_RPP_DEVICE {
    LPORT lport;
    DWORD serial;
    WORD base;
    BOOL active;
};
extern BOOL (*uip_rpp_device)(int port, int slot, UIP_RPP_DEVICE *device);

// The unit network's nodes that the device list and the detail pages show, walked as the global
// network walks them: the client node (client TRUE) or server node at index (0xFFFF: the first)
// with its address, flags (bit 0 in use, 1 connected, 2 server, 3 item count valid) and item
// count, and the index of the node after it, 0xFFFF after the last. An empty list gives flags 0.
// The global network's walks by default; tests put their own.
typedef WORD (*UIP_GBLNET_NODE)(BOOL client, WORD index, DWORD *ip, WORD *flags, WORD *count);
extern UIP_GBLNET_NODE uip_gblnet_node;
