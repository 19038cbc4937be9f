// The serial configuration console link on logical port 1: the frame ("$", 3 hex digits of
// length, a "/"-escaped payload, CRC-16/ARC, ";\r\n"), the byte handler, the receive and
// transmit buffer pools and queues, and the console task that executes and relays records,
// acknowledges frames and retransmits reports. Owns the link's online, configuring and flow
// state and the IP report request ring.
#pragma once

#include <atomic>
#include <cstdint>

#include "comm/devmodel.h"
#include "comm/ports.h" // CONSOLE_COMPORT, the console's logical serial port
#include "port/wintypes.h"

constexpr WORD MAX_CONSOLE_MSG_SIZE = 320; // payload characters of a frame, as transmitted
constexpr WORD MAX_CONSOLE_PLAIN = 310;    // bytes a message may hold before framing
// The largest frame the receiver accepts: "$", 3 digits, 320 characters, 4 CRC digits, ";\r\n".
constexpr WORD CONSOLE_FRAME_SIZE = 1 + 3 + MAX_CONSOLE_MSG_SIZE + 4 + 3;
constexpr WORD ZEBCONA_RXBUFS = 16;
constexpr WORD ZEBCONA_TXBUFS = 1024;
constexpr WORD ZEBCONA_PORTS = 13;
constexpr WORD ZEBCONA_NO_BUFFER = 0xFFFF;
constexpr WORD ZEBCONA_MAX_RETRY = 3;
constexpr int ZEBCONA_TX_TIMEOUT = 2000; // ms of idle before a sent message is overdue
constexpr WORD ZEBCONA_ONLINE_MS = 5000; // silence before the console counts as offline
constexpr WORD MAX_ZEBCONA_EVENT = 100;
constexpr WORD ZEBCONA_IPR_NODES = 56; // inter-unit nodes that have an IP report

constexpr DWORD ZEBCONA_NO_DEVICE = 0xFFFFFFFF; // what a plain message reports

// Transmit buffer states.
enum : WORD {
    TXB_IDLE = 0,   // free
    TXB_MSG = 1,    // a message queued, not yet fully sent
    TXB_ACK = 2,    // an acknowledgement queued
    TXB_DONE = 3,   // a message sent, waiting for its acknowledgement
    TXB_DELETE = 4, // an acknowledgement sent, to be freed
};

enum TXTYPE : WORD {
    TXTYPE_STD = 0,
    TXTYPE_SDR = 1,
    TXTYPE_TMR = 2,
    TXTYPE_RDT = 3,
    TXTYPE_IPR = 4,
    TXTYPE_DTR = 5,
};

// The console's serial format, used when a set-up passes none.
extern const char *ZEBcona_format;

// ---- Start-up and the device-model row ----
// Start-up: pools, queues, locks, the IP request ring and the record-code index. FALSE when the
// index cannot be built (the start stops).
BOOL ZEBcona_init();
BOOL ZEBcona_uninit();
// The row's handlers. Only port 1 carries the console; another port is refused with a warning.
BOOL ZEBcona_setup(LPORT port, DWORD device_address1, DWORD device_address2, WORD ipport1,
                   WORD ipport2, const char *format, WORD device_model, DEVIDX device_index,
                   BOOL first_device);
BOOL ZEBcona_remove(LPORT port, DEVIDX device_index, BOOL last_device);
void ZEBcona_register(PPORT physical_port, WORD device_index, BOOL reg, COMM_INIT_FNC init_fnc);
void ZEBcona_prelock(BOOL lock);
// The link is set up (on port 1).
BOOL ZEBcona_is_setup();
// The driver row RM_ZEBCONA's handlers into the device-model table.
void ZEBcona_bind();
// With console1_enable on, sets the console model up on port 1 (once the device ports exist);
// FALSE when it cannot be set up.
BOOL ZEBcona_port_setup();

// ---- Wire layer ----
// The byte handler of the serial port task: type 1 transmit-ready, 2 a received byte.
void ZEBcona_interrupt(WORD port, WORD event, void *user_data);
// One received byte through the frame reader: what the byte handler does once it has read it.
void ZEBcona_receive_byte(WORD port, BYTE byte);
// Takes a transmit buffer and frames length bytes into it as a message; its index, or 0xFFFF
// when the message is over 310 bytes, its escaped form over 320 characters (warned), or no
// buffer is free. The caller queues it with ZEBcona_tx_start.
WORD ZEBcona_send_message(WORD port, const BYTE *buffer, WORD length);
// Frames a message into transmit buffer handle; FALSE (buffer untouched) when it does not fit.
BOOL ZEBcona_build_message(WORD port, WORD handle, const BYTE *buffer, WORD length);
// Queues an acknowledgement of the frame whose CRC is crc; starts an idle transmitter only when
// start is nonzero.
int ZEBcona_send_ack(WORD port, WORD crc, int start);
// Appends a transmit buffer to the port's queue and starts an idle transmitter.
void ZEBcona_tx_start(WORD port, WORD handle);
void ZEBcona_tx_start2(WORD port, WORD handle, int start);
// CRC-16/ARC of length bytes.
WORD ZEBcona_crc(const BYTE *bytes, size_t length);

// ---- For the report senders (console/conrpt.cpp) ----
// Reframes the queued, not yet sent buffer handle with message, when it still reports (type,
// device, generation), and moves it to the tail with a new timer. FALSE otherwise (sent
// already, or it reports something else now): the caller takes a new buffer.
BOOL zebcona_tx_replace(WORD handle, WORD type, DWORD device, DWORD generation, const BYTE *message,
                        WORD length);
// Marks what a buffer reports; reads it back.
void zebcona_tx_mark(WORD handle, WORD type, DWORD device, DWORD generation);
void zebcona_tx_what(WORD handle, WORD *type, DWORD *device, DWORD *generation);
// A retransmission: frames message into the unqueued buffer handle and queues it. FALSE (not
// queued) when it does not fit.
BOOL zebcona_tx_rebuild(WORD port, WORD handle, const BYTE *message, WORD length);
// Drops a pending report buffer: freed when still queued unsent, else left to end as a plain
// message.
void zebcona_tx_drop(WORD handle);
// One pass of the console task (receive, IP requests, transmit with elapsed ms): for the tests.
void zebcona_task_pass(DWORD elapsed);
// IP report requests pending.
WORD zebcona_ipr_pending();

// ---- Records ----
// Executes one console record (length bytes, no ETX or frame) with the given message source and
// the default console priority, when its code is known; FALSE (warned "unknown message")
// otherwise. Used by the serial console task and by the TCP console link.
BOOL ZEBcona_record_execute(const char *record, WORD length, WORD source);

// ---- State other tasks ask for ----
// A '$' or carriage return came within the last 5000 ms.
BOOL ZEBcona_online();
// A configuration download runs: more than 30 record intervals counted, their mean under 250 ms.
BOOL ZEBcona_configuring();
// Fewer than 512 of the 1024 transmit buffers are free.
BOOL ZEBcona_tx_busy();
// Flow control for relayed reports: FALSE from 491 free buffers down until 533 are free again.
BOOL ZEBcona_tx_available();
// Asks the console task to send the IP report of node (0-55); each node is pending at most once.
void ZEBcona_ipr_request(WORD zebnode);
// Drops the pending status-device report of one device.
void ZEBcona_sdr_delete(DWORD statdev_index);
// Free transmit buffers (for the tests and the debug page).
WORD ZEBcona_tx_free_count();

// Free receive buffers.
WORD ZEBcona_rx_free_count();
// Tests' seam: while set, an idle transmitter is not started, so frames wait in the queue as
// they would behind a slow line; clearing it with zebcona_tx_release starts the queue's head.
extern std::atomic<BOOL> zebcona_tx_hold;
void zebcona_tx_release();

// Tests' seams (no code path of the binary sets them): force ZEBcona_online or
// ZEBcona_configuring to answer TRUE.
extern std::atomic<BOOL> ZEBcona_standin_online;
extern std::atomic<BOOL> ZEBcona_standin_configuring;

// A test switch of the console debug page's key N: the next acknowledgement received is dropped.
extern std::atomic<BOOL> zeb_console_stopack;

// Event counters of the link (wrapping), shown on the console debug page.
extern std::atomic<BYTE> ZEBcona_event[MAX_ZEBCONA_EVENT];
