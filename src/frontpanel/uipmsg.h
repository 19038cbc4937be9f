// The messages of the front-panel controller (link port 0) and of the changeover unit (link
// port 1): their fields, what acts at once and what only after the whole message was read, and
// the manufacturing rows both controllers are sent.
#pragma once

#include <cstdint>
#include <cstring>

#include "frontpanel/uiplink.h"
#include "port/wintypes.h"

constexpr int UIP_MFR_ROW = 14;
// Rows 1-3 hold the front panel's manufacturing information (13 characters each).
extern char uip_mfr_info[4][UIP_MFR_ROW];
// Rows 0-2: the changeover unit's.
extern char aco_mfr_info[3][UIP_MFR_ROW];
// The three manufacturing rows of a file in the unit's folder (each cut to 12 characters);
// FALSE when the file is missing or has fewer rows. remove_after deletes it once read.
BOOL uip_mfr_file_read(const char *name, char rows[3][UIP_MFR_ROW], BOOL remove_after);
// Loads a controller's manufacturing file (uip_mfr_file_read) into its three rows at rows under
// the table lock, prints them (as "<who> MFR info n: ...") when the front-panel debug flag is
// set, and asks the port to send the rows of send_mask. Nothing changes when the file cannot
// be read.
void uip_mfr_info_load(const char *name, BOOL remove_after, char (*rows)[UIP_MFR_ROW],
                       const char *who, WORD port_no, WORD send_mask);
// Guards both tables (the message handlers fill them, the record builders send them; both in
// link tasks, the rows read by the unit record too).
void uip_mfr_lock();
void uip_mfr_unlock();

// The message handlers of the two ports.
void uip_main_rx_process(WORD port_no, UIPCOM_EVENT event, BYTE *buffer, WORD length);
void aco_main_rx_process(WORD port_no, UIPCOM_EVENT event, BYTE *buffer, WORD length);

// Reads "UIPMFRINFO.TXT" (three lines into rows 1-3, then deleted, rows requested).
void get_uip_mfr_info();
// Reads "ACOMFRINFO.TXT" (three lines into rows 0-2; the file stays).
void get_aco_mfr_info();
void aco_version_override_enable();

// The remote screen lines the panel sends (shown on a debug page).
constexpr int UIP_REMOTE_LINES = 21;
extern char remote_screen_line_text[UIP_REMOTE_LINES][81];

// The screen capture buffer: 320 x 240 pixels, RGB 5-6-5.
constexpr int UIP_SCREEN_PIXELS = 320 * 240;
// The longest field value a message handler reads (the rest of a longer one is dropped).
constexpr int UIP_RX_VALUE_MAX = 320;

// Walks the fields of a message from its third byte on. A field is "X.s.value" (".s.value"
// keeps the letter before it), its value running to a NUL or the message's end and cut to
// UIP_RX_VALUE_MAX; field(letter, sub, value) reads it. FALSE at a malformed field or at the
// first one field refuses; the fields after it are not read.
template <typename FIELD> BOOL uip_message_fields(const BYTE *buffer, WORD length, FIELD field) {
    char letter = 0;
    WORD at = 2;
    while (at < length) {
        const char *f = reinterpret_cast<const char *>(buffer) + at;
        WORD left = static_cast<WORD>(length - at);
        WORD i = 0;
        if (f[0] != '.') {
            letter = f[0];
            i = 1;
        }
        if (i + 3 > left || f[i] != '.' || f[i + 2] != '.' || letter == 0)
            return FALSE;
        char sub = f[i + 1];
        // The value runs to the separator (or the message's end).
        WORD start = static_cast<WORD>(i + 3);
        WORD end = start;
        while (end < left && f[end] != 0)
            end++;
        char value[UIP_RX_VALUE_MAX + 1];
        WORD n = static_cast<WORD>(end - start);
        if (n > UIP_RX_VALUE_MAX)
            n = UIP_RX_VALUE_MAX;
        memcpy(value, f + start, n);
        value[n] = 0;
        if (!field(letter, sub, static_cast<const char *>(value)))
            return FALSE;
        at = static_cast<WORD>(at + end + 1);
    }
    return TRUE;
}

// Online-device search and set-up requests the panel makes; the set-up service takes them.
void uip_find_online_devices();
BOOL uip_find_online_devices_now();
void uip_setup_online_device(BOOL wuk, uint64_t mac, DWORD ip, DWORD subnet, DWORD gateway,
                             WORD nic);
BOOL uip_setup_online_device_now(BOOL *wuk, uint64_t *mac, DWORD *ip, DWORD *subnet, DWORD *gateway,
                                 WORD *nic);
// The link task offers a pending set-up again at every answer tick while it holds an address.
void uip_setup_online_device_reoffer();

// Sets the address (iptype 0) or the mask (iptype 1) of the network interface "eth<netnumber>"
// directly through the system's interface control; FALSE, printed, when the system refused.
// The panel's save path does not use it (the save rewrites the interfaces file instead).
BOOL set_ip(DWORD ip, int netnumber, int iptype);
