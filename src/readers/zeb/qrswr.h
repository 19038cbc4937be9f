// The label-protocol switcher readers: a switcher that announces its sources in the display-unit
// escape protocol ("%12D%1SCAM 1%3C%Z") sets the labels of inputs "address.section", switches
// the inputs lit in each colour on outputs "colour+1.section" and follows bus displays on
// outputs "OP<input>". Row 87 is the unit as TCP client, row 86 as TCP server, both on the
// switcher reader framework; the framer, the decoder and the router updates are shared.
#pragma once

#include "readers/tsl/tslswr.h"

constexpr WORD MAX_QRSWRC_PORT = 4, MAX_QRSWRS_PORT = 4;
constexpr WORD QRSWRC_TCPIP_PORT = 9800, QRSWRS_TCPIP_PORT = 9800;
constexpr WORD QRSWR_MAX_ADDRESS = 512; // usable addresses 1 to 511
constexpr WORD QRSWR_MAX_SECTION = 4;   // sections 1 to 3 and the unsectioned fourth text
constexpr WORD QRSWR_MAX_TEXT = 64;     // a stored label: 63 characters and the NUL
constexpr WORD QRSWR_MAX_DATA = 256;    // one frame with its closing NUL
constexpr WORD QRSWR_TEXTBUFF = 256;    // one decoded section text
constexpr WORD QRSWR_RING = 256;        // frame slots per port
constexpr WORD QRSWR_BUS_LIMIT = 32;    // inputs a bus display may switch on
constexpr WORD MAX_QRSWRC_EVENT = 64, MAX_QRSWRS_EVENT = 64;

// One frame slot: only data is used, one NUL-terminated frame.
struct QRSWR_RXBUFFER {
    BYTE data[QRSWR_MAX_DATA];
};

// Framing state, ring and label table of one port; used by the port's task alone (set-up asks
// the task to clear the labels).
struct QRSWR_STATE {
    DWORD _rx_get, _rx_put1, _rx_put2, _rx_put_old, _rx_count;
    BOOL percent_found, character_d_found, number_found;
    // The byte just framed left the sender in a command (after '%', its digits, or "%%"), as
    // the decoder reads it: only there does a Z or z end the frame.
    BOOL in_command;
    QRSWR_RXBUFFER _rx_buf[QRSWR_RING];
    char umd_name[QRSWR_MAX_ADDRESS * QRSWR_MAX_SECTION][QRSWR_MAX_TEXT];
    DWORD frames, dropped; // completed and abandoned frames (atomic access: counters)
    MEMIDX router;
    const char *prefix;
    WORD number;
    void (*taken)(void *owner); // after each slot taken off the ring (link monitor); may be null
    void *owner;
};

// What framing one byte did.
enum class QRSWR_FRAMED { NOTHING, FRAME, RING_FULL };

// A state as new, labels and ring empty.
void qrswr_state_init(QRSWR_STATE *st);
// Frames one byte into the ring.
QRSWR_FRAMED qrswr_frame_byte(QRSWR_STATE *st, BYTE b);
// Empties the ring and forgets a frame part way through.
void qrswr_reset_port(QRSWR_STATE *st);
// Applies every completed frame of the ring to st->router.
void qrswr_process(QRSWR_STATE *st);
// Clears the label table (a set-up of the port's router).
void qrswr_names_clear(QRSWR_STATE *st);

// Decodes one frame (length bytes, NUL or not): the four section texts (NUL-terminated), the
// four colour words (bit n = colour code n) and the address. FALSE when the frame reached its
// end command; otherwise TRUE when it carried text.
BOOL QRProtocolParse(const BYTE *data, WORD length, char text[QRSWR_MAX_SECTION][QRSWR_TEXTBUFF],
                     WORD put[QRSWR_MAX_SECTION], DWORD colour[QRSWR_MAX_SECTION], WORD *address);

// Row 87, TCP client.
BOOL qrswrc_init();
BOOL qrswrc_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, WORD ipport1,
                  WORD ipport2, const char *format, WORD device_model, DEVIDX device_index,
                  BOOL first_device);
BOOL qrswrc_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
BOOL qrswrc_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event);
// Row 86, TCP server.
BOOL qrswrs_init();
BOOL qrswrs_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, WORD ipport1,
                  WORD ipport2, const char *format, WORD device_model, DEVIDX device_index,
                  BOOL first_device);
BOOL qrswrs_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
BOOL qrswrs_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event);
void qrswrs_Callback(WORD socket, WORD event_code);

extern TSLSWR_READER qrswrc_reader, qrswrs_reader;
extern BYTE qrswrc_event[MAX_QRSWRC_EVENT], qrswrs_event[MAX_QRSWRS_EVENT];
QRSWR_STATE *qrswrc_state(WORD slot);
QRSWR_STATE *qrswrs_state(WORD slot);

// Fills rows 86 and 87; before comm_hdlr_init.
BOOL qrswr_register();
