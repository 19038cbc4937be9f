// The TSL 5.0 switcher tally readers: rows 79 "TSL5SWRC" (TCP client), 80 "TSL5SWRS" (TCP
// server) and 98 "TSL5SWRU" (UDP). One decoder serves the three, driven by a constant row table:
// the packet parser with its ring of message slots, the fifteen tally-state outputs, labels, the
// UDP bus outputs, the options and the Ross Acuity re-entry subtype. The TCP rows plug the
// decoder into the switcher reader framework (readers/tsl/tslswr.h); the UDP reader's slots,
// sockets and task live here.
#pragma once

#include "comm/devmodel.h"
#include "exec/task.h"
#include "readers/tcplink.h" // TASK_STATE
#include "readers/tsl/tslswr.h"
#include "router/router.h"
#include "router/xpt.h"

constexpr WORD MAX_TSL5SWRC_PORT = 4;
constexpr WORD MAX_TSL5SWRS_PORT = 4;
constexpr WORD MAX_TSL5SWRU_PORT = 4;
constexpr WORD TSL5SWRC_TCPIP_PORT = 60531;
constexpr WORD TSL5SWRS_TCPIP_PORT = 60531;
// The UDP reader's ports until a record or variable gives them: the row's default, since a
// socket bound to port 0 gets a port of the system's choosing that no switcher sends to.
constexpr WORD TSL5SWRU_SOURCE_PORT = 60531;
constexpr WORD TSL5SWR_RINFO_PORT = 0; // router word: slot number + 1, 0 none
constexpr WORD TSL5SWR_NULL = 0xFFFF;  // socket, link monitor: none

constexpr WORD TSL5SWR_RING_SIZE = 128;  // message slots; at most 127 completed ones wait
constexpr WORD TSL5SWR_TEXT_MAX = 4096;  // longest text of one packet
constexpr WORD TSL5SWR_RXBUF = 4096;     // one read
constexpr WORD TSL5SWRU_BATCH = 128;     // datagrams one receive pass takes at most
constexpr WORD TSL5SWR_MAX_INDEX = 8192; // display indexes 0-8191
constexpr WORD TSL5SWR_NAME_SIZE = 17;   // a short label and its NUL
constexpr WORD TSL5SWR_LABEL_MAX = 19;   // text bytes a label is taken from
constexpr WORD TSL5SWR_OUTPUTS = 15;
constexpr int TSL5SWR_DEBUG_FLAG = 9 * 16 + 1; // "1 - tslswr debug"
constexpr BYTE TSL5SWR_DLE = 0xFE;             // the TCP wrapper: DLE STX before a packet,
constexpr BYTE TSL5SWR_STX = 0x02;             // every DLE inside it doubled

namespace tsl5swr {
// Parser states.
enum RX_STATE : int32_t {
    RXS_PBC1 = 2,
    RXS_PBC2 = 3,
    RXS_VER = 4,
    RXS_FLAGS = 5,
    RXS_SCREEN1 = 6,
    RXS_SCREEN2 = 7,
    RXS_UMDIDX1 = 8,
    RXS_UMDIDX2 = 9,
    RXS_CONTROL1 = 10,
    RXS_CONTROL2 = 11,
    RXS_LENGTH1 = 12,
    RXS_LENGTH2 = 13,
    RXS_DATA = 14,
    RXS_SKIP = 15, // the rest of a packet the ring had no place for
};
// How a stream is framed: decided by its first bytes (DLE STX: wrapped).
// WRAP_PROBE: the stream began with DLE STX, which a raw packet's PBC can also be; the bytes
// that follow are held until its header shows which it is.
enum WRAP_MODE : int32_t { WRAP_UNKNOWN = 0, WRAP_RAW = 1, WRAP_WRAPPED = 2, WRAP_PROBE = 3 };
} // namespace tsl5swr

// One display message.
struct TSL5SWR_RXBUFFER {
    WORD pbc;
    BYTE version;
    BYTE flags;
    WORD screen;
    WORD addr;
    WORD ctrl;
    WORD length;
    char data[TSL5SWR_TEXT_MAX + 1];
};

// One tally-state output: on for a display when (control AND mask) equals value.
struct TSL5SWR_OUTPUT {
    const char *name;
    BYTE mask;
    BYTE value;
};
extern const TSL5SWR_OUTPUT tsl5swr_output_info[TSL5SWR_OUTPUTS];

// What tells the three rows apart.
struct TSL5SWR_ROW {
    const char *label;      // "TSL5SWRC": log lines
    WORD model;             // device-model row
    WORD input_offset;      // display index + this names the display's router input
    BOOL named_default;     // use_named_xpt at start
    BOOL bus_outputs;       // "OP%d" outputs follow the labels
    BOOL restart_per_block; // each read is whole packets (UDP); else a stream (TCP)
    BOOL diagnostics;       // prints the parser's drops on the debug output
    WORD default_port;      // main and backup port of a fresh slot
};
extern const TSL5SWR_ROW tsl5swrc_row, tsl5swrs_row, tsl5swru_row;

// The decoding state of one slot: everything the protocol keeps between reads.
struct TSL5SWR_DECODER {
    const TSL5SWR_ROW *row;
    MEMIDX router_index;
    WORD port; // the slot number, for log lines
    char router_name[21];
    BOOL use_named_xpt, subtype_RossAcuity;
    int32_t poll_timer, poll_timer_gtick;
    BYTE reentry_filter_A[97], reentry_filter_B[27], aux_bus_filter[96];
    // receive state
    int32_t _rx_get, _rx_put1, _rx_put2, _rx_put_old, _rx_count;
    // Bytes of the packet being read still to come by its PBC: a packet carries display
    // messages until its count is spent.
    int32_t _rx_left;
    tsl5swr::RX_STATE _rx_state;
    tsl5swr::WRAP_MODE wrap_mode;
    BOOL wrap_escape;    // a DLE was read, its partner not yet
    BOOL wrap_in_packet; // the wrapped packet's DLE STX was read and the packet is not done
    BYTE wrap_probe[24]; // WRAP_PROBE: the bytes after the first DLE STX, as they came
    WORD wrap_probe_count;
    // A TCP stream whose packet header was refused (a LENGTH over 4096) has no mark to find its
    // next packet by: the rest of the connection is not read, and the reader closes it so that
    // the switcher connects and sends again.
    BOOL stream_lost;
    DWORD packets, dropped; // completed packets, and packets or bytes refused
    WORD stream_socket;     // the connection the stream state belongs to; TSL5SWR_NULL none
    // Restarts the slot's link monitor after each message; may be null.
    void (*link_feed)(void *owner);
    void *owner;
    // Tells the peer units of a changed input label; may be null.
    void (*names_to_peers)(MEMIDX router, MEMIDX input, const char *short_name, WORD short_length,
                           const char *long_name, WORD long_length);
    TSL5SWR_RXBUFFER _rx_buf[TSL5SWR_RING_SIZE];
    // The last short label of each display index. Cleared by the slot's own task after each
    // set-up (never by the configuration thread, which would race the task's reads).
    char umd_name[TSL5SWR_MAX_INDEX][TSL5SWR_NAME_SIZE];
    // The router input each display index last named, so that a message finds it without a
    // search; checked against the model (in use, of the router, of that name) before each use
    // and searched again when it no longer is. NULL_MEMIDX: none yet.
    MEMIDX input_index[TSL5SWR_MAX_INDEX];
};

// The UDP reader's own part of a slot; its sockets are second-layer UDP handles kept in the
// framework slot's link (sock_main, sock_backup, sock_current), bound to the local addresses
// ip_addr1 and ip_addr2 at the ports ip_port.
struct TSL5SWRU_PORT {
    BYTE rx_ctrl[TSL5SWR_RXBUF + 1];
    TSL5SWR_DECODER dec;
};
extern TSL5SWRU_PORT tsl5swru_port_ctrl[MAX_TSL5SWRU_PORT];

// ---- The decoder, shared by the three rows ----

// A fresh decoder of row for slot port: defaults, empty ring and labels.
void tsl5swr_decoder_clear(TSL5SWR_DECODER *d, const TSL5SWR_ROW *row, WORD port);
// A new stream begins (a new connection, another socket): the packet in progress is dropped
// and the stream's framing is decided anew by its first bytes.
void tsl5swr_stream_restart(TSL5SWR_DECODER *d);
// Empties the ring; the packet in progress is dropped (a wrapped stream resynchronises at its
// next DLE STX).
void tsl5swr_reset_port(TSL5SWR_DECODER *d);
// One received block: every byte to the parser. With apply the ring is processed whenever it
// fills and at the end, so no message of the block is lost; without, completed messages wait
// in the ring (a full ring drops what follows). A per-block row drops an unfinished packet at
// the block's end; a stream row keeps it for the next block.
void tsl5swr_receive_block(TSL5SWR_DECODER *d, const BYTE *bytes, WORD count, BOOL apply);
// Processes every completed message slot in ring order.
void tsl5swr_rx_message_process(TSL5SWR_DECODER *d);
// Tally row output (0-14) of display input to active; TRUE when the selection changed.
BOOL tsl5swr_status_update(TSL5SWR_DECODER *d, WORD output, WORD input, BOOL active);
// Selects (or deselects) the input named iname on output, making the input if needed; output is
// written only while it is still the record kept.
BOOL tsl5swr_status_assign(TSL5SWR_DECODER *d, ROUTER_KEPT output, const char *iname, BOOL active);
// The labels of display input's router input; TRUE when they changed.
BOOL tsl5swr_update_input_name(TSL5SWR_DECODER *d, WORD input, const char *sname, WORD slength,
                               const char *lname, WORD llength);
// The bus output "OP<n>" of display n: the first display 0-127 showing n's label; TRUE on a
// change.
BOOL tsl5swr_bus_status_update(TSL5SWR_DECODER *d, WORD output);
// The option poll, at most once a second.
void tsl5swr_option_check(TSL5SWR_DECODER *d);
// Reads one ignore-list variable (full name) into filter.
void tsl5swr_option_filter_process(const char *varname, BYTE *filter, WORD offset, WORD size);

// ---- Row 98, the UDP reader ----
extern TSLSWR_READER tsl5swru_reader;
BOOL tsl5swru_init();
BOOL tsl5swru_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, WORD ipport1,
                    WORD ipport2, const char *format, WORD device_model, DEVIDX device_index,
                    BOOL first_device);
BOOL tsl5swru_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
BOOL tsl5swru_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event);
// One receive pass on the slot's current socket: a wait of at most timeout ms for a datagram,
// then the ones already waiting behind it, up to TSL5SWRU_BATCH, each applied in turn and the
// tally task woken once at the end. 0x1 when a datagram was read, else 0x100.
DWORD tsl5swru_message_receive(TSLSWR_SLOT *slot, WORD timeout);

// ---- Rows 79 and 80, the TCP readers on the switcher reader framework ----
extern TSLSWR_READER tsl5swrc_reader, tsl5swrs_reader;
// The decoder of a TCP row's slot (null beyond the table).
TSL5SWR_DECODER *tsl5swrc_decoder(WORD slot);
TSL5SWR_DECODER *tsl5swrs_decoder(WORD slot);
BOOL tsl5swrc_init();
BOOL tsl5swrc_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, WORD ipport1,
                    WORD ipport2, const char *format, WORD device_model, DEVIDX device_index,
                    BOOL first_device);
BOOL tsl5swrc_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
BOOL tsl5swrc_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event);
BOOL tsl5swrs_init();
BOOL tsl5swrs_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, WORD ipport1,
                    WORD ipport2, const char *format, WORD device_model, DEVIDX device_index,
                    BOOL first_device);
BOOL tsl5swrs_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
BOOL tsl5swrs_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event);
void tsl5swrs_Callback(WORD socket, WORD event_code);

// Fills the rows' handler slots; from readers_bind().
BOOL tsl5swr_register();
