// The TCP console link's report queues: status devices and GPI inputs whose reports a connected
// console should get. Each server of the link has its own queues (and, for status devices, its
// own membership bits), so that Vexo and a peer unit each get every report. Entries are queued
// only while a console is active on that server; its receive task takes them one at a time.
#pragma once

#include "comm/comerr.h"
#include "port/wintypes.h"

constexpr int WAQNET_SERVERS = 2;           // server 0 (peer units), server 1 (Vexo)
constexpr WORD WAQNET_REPORT_MAX = 1000;    // the longest report sent; escaped it may triple
constexpr WORD WAQNET_REPORT_BUFFER = 2048; // a report is built into this much
constexpr DWORD WAQNET_GPI_HOLDOFF_MS = 3000;

// Clears the queues and their membership bits; makes the lock. Once at start.
void waqnet_sdr_init();
// Queues a status device of this unit for every server whose console is active (and only on
// the active unit of a pair); a device already queued for a server stays where it is.
void waqnet_sdr_update_request(DWORD statdev_index);
// Queues the status device a text request names: interface character, port character, address.
// A text of 3 characters or fewer, or one that names no device, is warned about.
void waqnet_sdr_update_request2(const char *message);
// Queues every status device for server user; only server 1 (Vexo) is refreshed this way.
void waqnet_sdr_update_refresh(int user);
// Builds and sends one queued report of server user on socket (the named form for server 1);
// *code gets the send's result. Whether entries remain.
BOOL _waqnet_sdr_update_transmit(WORD txtcp_user, WORD socket, int user, COMERR *code);
// The oldest device queued for server user into *statdev_index; FALSE when there is none.
BOOL waqnet_sdr_take(int user, DWORD *statdev_index);
DWORD waqnet_sdr_queue_length(int user);
// The same for server 1, the one Vexo uses.
BOOL waqnet_sdr_take(DWORD *statdev_index);
DWORD waqnet_sdr_queue_length();
void waqnet_sdr_clear_queue(int user);

// GPI reports: (port, +0x80 when on) << 24 | address per entry; the same input may be queued
// more than once. Nothing while waqnet_gpi_update_enable is off.
void waqnet_gpi_update_request(WORD port, WORD address, WORD state);
// Starts (again) the hold-off after which every defined GPI input is queued.
void waqnet_gpi_update_event();
// Runs the hold-off down; at its end every defined input is queued.
void waqnet_gpi_update_check();
void waqnet_gpi_update_refresh();
BOOL waqnet_gpi_update_transmit(WORD txtcp_user, WORD socket, int user, COMERR *code);
DWORD waqnet_gpi_queue_length(int user);
void waqnet_gpi_clear_queue(int user);

// Sends one report with bytes of 0x80 and above and '\' escaped as '\' and two upper-case hex
// digits. A report of length 0 is not sent (COMERR_OK); one longer than WAQNET_REPORT_MAX is
// refused with a warning (COMERR_BUFFER). Socket 0xFFFF: nothing, COMERR_OK.
COMERR waqnet_send(WORD socket, const BYTE *message, WORD length, WORD timeout);
// "ZCLOSE" and ETX.
COMERR waqnet_close(WORD socket, WORD timeout);
// Sends the bytes as they are (IP reports, control messages).
COMERR waqnet_ipr_send(WORD socket, const BYTE *message, WORD length, WORD timeout);

// Whether a console is active on one of the link's servers, and on server user. The link
// registers its answers at start; until then none is (the second follows the first).
extern BOOL (*waqnet_console_active)();
extern BOOL (*waqnet_server_active)(int user);
