// The serial ports' LED state words and the register-level library beneath the serial driver.
// The hardware this library once programmed is not driven here: what remains is the LED state
// kept in memory, the channel tables, and the fixed answers the drivers rely on.
#pragma once

#include "comm/devmodel.h"
#include "port/wintypes.h"

// --- LED state words ---

constexpr WORD LED_STATUS_WORDS = 4;
extern WORD led_status[LED_STATUS_WORDS];

// Sets (value bit set) or clears the green (mask bit 0) and red (mask bit 1) bit of LED led_no
// in its state word; LED numbers above 15 are ignored. Registered as core's led_write_hook and
// as the ports' LED writer.
void comasync_led_state_write(WORD led_no, WORD colourmask, WORD colourvalue);
// The state-word write for the LED of a channel of the channel table; channels above 22 and
// channels without an LED are ignored.
void led_ctrl(WORD channel, WORD colourmask, WORD colourvalue);
void set_led(WORD channel);   // green on
void reset_led(WORD channel); // green off

// Start-up: clears the LED words and lights the CPU LED green; also resets the channel
// table's routines and marks and the S-Bus table.
void sr_init();
// Shutdown: removes every installed channel routine.
void sr_trm();

// --- Register-level library ---

constexpr WORD SR_CHANNELS = 23;
constexpr WORD PP_ASYNC = 0;
constexpr WORD PP_SYNC = 1;
constexpr WORD NO_CHANNEL = 0xFFFF;

typedef void (*SR_ROUTINE)(WORD channel, void *user_data);

// Selects the channel of (protocol, style, logical port) and records the port on it; 0xFFFF for
// a protocol above 1, a style above 4, a port above 13, or a port without a channel.
WORD sr_open(WORD protocol, WORD style, WORD lport);
// The UART channel of an asynchronous logical port, without recording anything.
WORD comasync_port_channel(LPORT lport);
// Installs (routine given) or removes a channel's routine: recorded in the table only.
void sr_sti(WORD channel, WORD mask, SR_ROUTINE routine, void *user_data);
BOOL sr_ins(WORD channel);  // whether a routine is installed
WORD sr_gtm(WORD channel);  // the channel's DTR mask byte (0 for SCC channels)
WORD sr_port(WORD channel); // the channel's I/O address, 0 for none
// Line and status reads of hardware that is not there: all 0.
WORD sr_lsr(WORD channel);
WORD sr_mdm(WORD channel);

// Driver-facing answers (also declared with the serial calls in async.h).
void AsyncSetPortStatus(LPORT lport, WORD mask, WORD values); // no modem outputs to drive
WORD AsyncSerialEventFlags(LPORT lport);                      // always 0: nothing sets them
BOOL AsyncPortTypeSCC(LPORT lport);                           // always FALSE
// FIFO and interrupt enables of a channel with an installed routine: none has one here.
void AsyncFifo(LPORT lport, BOOL on, WORD trigger, WORD int_bits, WORD int_values);

// --- Synchronous (S-Bus) channel: table-keeping only, nothing is received or sent ---

typedef void (*SYNC_HANDLER)(WORD lport, WORD type, void *user_data);
constexpr WORD NUM_SYNC_PORT = 2;
constexpr WORD SYNC_TX_BUFFER_SIZE = 1024;

BOOL SyncInstall(WORD lport, WORD style, WORD slave, SYNC_HANDLER handler, BYTE *rx_buffer,
                 WORD rx_size, void *user_data);
BOOL SyncUninstall(WORD lport);
// The last frame's position and length: 1 (no data) when the length is 0, plus 4 on a frame
// error.
int SyncReceiveBuffer(WORD lport, BYTE **location, WORD *size);
void SyncGetOutputBuffer(WORD lport, BYTE **buffer, WORD *size);
void SyncSendBuffer(WORD lport, const BYTE *buffer, WORD size);
void SyncSendLocalBuffer(WORD lport, const BYTE *buffer, WORD size, DWORD buffer_handle);
