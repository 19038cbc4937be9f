// Console reports: the texts of the status-device ("SR"), GPI ("GR"), device-type ("RT") and IP
// ("DI") reports (time "TR" and date "YR" are console/reports.h), the text renderers by
// status-device type, and the senders that keep at most one unsent copy of each report in the
// serial console's transmit queue.
#pragma once

#include "port/wintypes.h"

// ---- Builders: each writes into buffer (buffersize bytes) and returns the length, 0 when
// nothing is built. They take no lock of the link. ----
// "SR", return address, NUL, text, NUL; an empty text is " " when never_null is set.
WORD build_status_device_report(DWORD statdev_index, char *buffer, WORD buffersize,
                                BOOL never_null);
// As above with the device's name (up to its '.', or less its last character with the section
// flag) and a NUL after the address; 0 when the device has no name.
WORD build_status_device_report2(DWORD statdev_index, char *buffer, WORD buffersize,
                                 BOOL never_null);
WORD _build_status_device_report(DWORD statdev_index, const char *name, char *buffer,
                                 WORD buffersize, BOOL never_null);
// "GR", the input as seen from interface_no, NUL, as seen from this unit, NUL, the state, NUL.
WORD build_gpi_report(WORD interface_no, WORD port, WORD gpi_address, WORD state, char *buffer,
                      WORD buffersize);
// "RT", the model in hex, short name, NUL, long name, NUL; 0 when either name is empty.
WORD build_RDT_report(WORD model, char *buffer, WORD buffersize);
// "DI", the unit's faux-hex character, the address and eight '0' (19 bytes, no NUL).
WORD build_IPR_report(WORD zeb_id, DWORD ip_address, char *buffer, WORD buffersize);

// ---- Text renderers by status-device type ----
// Renders text (the device's evaluated text) into out: at most room characters, and out has
// one byte more for a terminator the renderer may write. The characters written. port is the
// device's physical port.
typedef WORD (*CONRPT_TEXT_COPY)(WORD port, char *out, WORD room, const char *text,
                                 DWORD statdev_index);
// Fills the renderer of one status-device type; the drivers call it from their bind.
void conrpt_text_copy_register(WORD sdtype, CONRPT_TEXT_COPY copy);

// ---- Senders over the serial link (each returns 1; nothing goes out while the link is not
// set up or the console is offline) ----
int send_status_device_report(DWORD statdev_index);
int send_time_report();
int send_date_report();
int send_RDT_report();
int send_ipr_report(WORD zebnode);
// Sends an already built report unchanged (relayed from peer units).
void send_console_message(const char *buffer, WORD length);

// ---- Device-type download ----
extern BOOL zebcona_rdt_enable;
// The arguments-file keyword resource_type_tx and the system variables' "enable"/"disable".
BOOL zebcona_rdt_enable_set(const char *value);

// ---- The link's calls into the reports (console/links/zebcona.cpp) ----
// Rebuilds and queues the report buffer handle of the given type names; FALSE when it can no
// longer be built (the buffer is then the caller's to release and free).
BOOL conrpt_resend(WORD port, WORD handle, WORD type);
// Clear the slot that names handle, once it is acknowledged or given up.
void release_console_sdr(WORD port, WORD handle, BOOL delete_reference);
void release_console_tmr(WORD port, WORD handle);
void release_console_dtr(WORD port, WORD handle);
void release_console_rdt(WORD port, WORD handle);
void release_console_ipr(WORD port, WORD handle);
// The device-type download starts again at row 0.
void conrpt_rdt_restart();
// Every slot empty (start-up).
void conrpt_reset();
void conrpt_sdr_delete(DWORD statdev_index);
