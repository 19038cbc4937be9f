// TSL UMD displays on serial lines: the TSL 3.1 driver (row 120, koq_tsl.cpp) and the TSL 3.1/4.0
// driver (row 134, koq_tsla.cpp). Both run the shared port engine of tsl.h; this header declares
// their port tables, driver tables, entry names and the serial transport they share
// (tslser.cpp): binding a display to its logical serial port, installing and releasing the
// port, and the byte-paced transmitter driven from the serial layer's callback.
#pragma once

#include "comm/devmodel.h"
#include "comm/serial/async.h"
#include "writers/tsl/tsl.h"

constexpr const char *TSL_SERIAL_DEFAULT_FORMAT = "38400/8/e/1";
constexpr WORD TSL_SERIAL_FORMAT_SIZE = 20;   // at most 19 characters are kept
constexpr WORD TSL_SERIAL_NO_TXBUF = 0xFFFF;  // txbuf_index while the port is not installed
constexpr DWORD TSL_SERIAL_TX_TIMEOUT = 1000; // wait for the previous frame (ms)
constexpr int32_t TSL_SERIAL_COMLED_TIMEOUT = 4000;
// States of the paced transmitter (_tx_state).
constexpr int TSL_TX_IDLE = 0;
constexpr int TSL_TX_SENDING = 3;
constexpr int TSL_TX_DONE = 4;

// ---- The ports and driver tables ----
extern TSL_PORT koq_tsl_ctrl[MAX_KOQ_SERIAL_PORT];
extern TSL_PORT koqtsla_ctrl[MAX_KOQ_SERIAL_PORT];
extern const TSL_DRIVER koq_tsl_driver;
extern const TSL_DRIVER koqtsla_driver;

// ---- TSL 3.1 serial (row 120) ----
BOOL tsl_init();
BOOL tsl_msg_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, WORD ipport1,
                   WORD ipport2, const char *format, WORD device_model, DEVIDX device_index,
                   BOOL first_device);
BOOL tsl_msg_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
void tsl_msg_register(PPORT physical_port, WORD device_index, BOOL reg, COMM_INIT_FNC init_fnc);
void tsl_msg_prelock(BOOL lock);
void tsl_msg_change_fnc(LPORT logical_port, UNIT_TYPE type, MEMIDX index);
void tsl_msg_change_post(SDVIDX statdev_index);
void tsl_msg_new_post(SDVIDX statdev_index);
BOOL koqtsl_evaluation_request(UNIT_TYPE display_type, WORD sd_type, WORD pport,
                               SDVIDX statdev_index);
// TRUE while a port of the driver has changed displays it has not sent yet.
BOOL tsl_msg_busy();
void tsl_msg_new_device();
// Keeps a private copy of the system's display intensity; frames do not use it.
void tsl_msg_intensity_update();
void tsl_direct_text_setup(SDVIDX statdev_index, WORD port, const char *text);
void tsl_direct_text_init();
BOOL tsl_port_setup(WORD logical_port);
BOOL tsl_port_remove(WORD logical_port);
void tsl_msg_intpt(WORD logical_port, WORD interrupt_type, void *user_data);
// Starts the paced transmission of one frame; the frame length, 0 for an empty frame.
WORD tsl_msg_buffer_write(WORD logical_port, const char *buffer, WORD length);
COMM_HANDLERS tsl_msg_handlers();

// ---- TSL 3.1/4.0 serial (row 134) ----
BOOL koqtsla_init();
BOOL koqtsla_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, WORD ipport1,
                   WORD ipport2, const char *format, WORD device_model, DEVIDX device_index,
                   BOOL first_device);
BOOL koqtsla_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
void koqtsla_register(PPORT physical_port, WORD device_index, BOOL reg, COMM_INIT_FNC init_fnc);
void koqtsla_prelock(BOOL lock);
void koqtsla_change_fnc(LPORT logical_port, UNIT_TYPE type, MEMIDX index);
void koqtsla_change_post(SDVIDX statdev_index);
void koqtsla_new_post(SDVIDX statdev_index);
BOOL koqtsla_evaluation_request(UNIT_TYPE display_type, WORD sd_type, WORD pport,
                                SDVIDX statdev_index);
void koqtsla_direct_text_setup(SDVIDX statdev_index, WORD port, const char *text);
void koqtsla_direct_text_init();
// The logical port a display is bound to, 13 when it is not bound to this driver.
LPORT koqtsla_get_port(SDVIDX statdev_index);
BOOL koqtsla_port_setup(WORD logical_port);
BOOL koqtsla_port_remove(WORD logical_port);
void koqtsla_intpt(WORD logical_port, WORD interrupt_type, void *user_data);
WORD koqtsla_buffer_write(WORD logical_port, const char *buffer, WORD length);
COMM_HANDLERS koqtsla_handlers();

// ---- The transport both drivers share (tslser.cpp) ----
// The logical port of a display's physical port through the driver's own row; port_count when
// the row has none for it.
WORD tslser_logical_port(const TSL_DRIVER &drv, PPORT physical_port);
// The logical port's write lock of the driver's row (re-entrant for its holder).
void tslser_port_lock(const TSL_DRIVER &drv, WORD logical_port);
void tslser_port_unlock(const TSL_DRIVER &drv, WORD logical_port);
// Binds a display to the logical port (the row's setup slot); FALSE, reported, when refused.
BOOL tslser_setup(const TSL_DRIVER &drv, LPORT logical_port, const char *format,
                  DEVIDX device_index, BOOL first_device);
// Installs the serial port with the port's format, registers its link monitor and status-device
// port and gives it its transmit buffer; FALSE (reported) when the port cannot be installed.
BOOL tslser_port_setup(const TSL_DRIVER &drv, WORD logical_port, SERIAL_INTPT_HDLR callback);
// Drops the port's queues and undoes what tslser_port_setup did (only what it did).
BOOL tslser_port_remove(const TSL_DRIVER &drv, WORD logical_port);
// The serial layer's callback: one byte per transmitter-ready event, received bytes thrown away.
void tslser_intpt(const TSL_DRIVER &drv, WORD logical_port, WORD interrupt_type);
// Waits, at most TSL_SERIAL_TX_TIMEOUT, until the line has taken the port's frame in flight; a
// line that takes nothing is reported once per outage (a frame that goes out again ends it).
// Called holding no lock (the engine does, before an output under its locks); the buffer write
// then hands its frame over at once. TRUE when the frame left, FALSE when the wait ran out.
BOOL tslser_tx_wait(const TSL_DRIVER &drv, WORD logical_port);
// TRUE while the port's line is in an outage: a wait for it ran out (and was reported) and no
// frame has gone out since.
BOOL tslser_tx_stalled(const TSL_DRIVER &drv, WORD logical_port);
// Hands a frame to the paced transmitter: the first byte is sent here, the serial callback
// sends the rest, and a break of the line meanwhile (a reopened device, dropped bytes) sends
// it again from its first byte. Waits for the line first unless tslser_tx_wait just did.
WORD tslser_buffer_write(const TSL_DRIVER &drv, WORD logical_port, const char *buffer, WORD length);

// Binds both serial drivers: their rows, their status-device entries (direct text included),
// their message outputs and option reader, and the tally engine's busy and intensity slots.
// Called by writers_bind (and by tests).
void tslser_bind();
