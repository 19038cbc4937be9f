// The UDP link of the networked 5911 GPI boards: up to 16 board slots on UDP port 10016, each
// with sequence numbers both ways, acknowledgements, a ring of 32 transmit buffers, retries,
// link resets and the mapping of a received datagram to its slot. Delivers in-sequence data
// to the message layer and tells the handler, through its notify callback, when to transmit
// and when a link was reset or re-established. Also the elapsed-time stamps of the 5911 layers.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "comm/comerr.h"
#include "gpi/boards/dio5911msg.h"
#include "port/wintypes.h"

constexpr WORD MAX_5911_PORT = 1;
constexpr WORD MAX_5911_DEVICE_PER_PORT = 16;
constexpr WORD NULL_5911_DEVICE = 16;
constexpr WORD TXBUFFER_COUNT = 32;
constexpr int32_t TXRETRY_PERIOD = 50;          // physical boards, ms
constexpr int32_t TXRETRY_VIRTUAL_PERIOD = 250; // virtual boards, ms
constexpr int32_t TXRESET_PERIOD = 2000;
constexpr int32_t TRANSMITTER_RESET_TIMEOUT = 5000;
constexpr DWORD TXRESET_ABANDON = 20;
constexpr WORD DIO5911UDP_NO_SOCKET = 64;

// Device types and events the transports report to the handler.
enum DIO5911_DEVICE_TYPE : WORD { DEVT_SDV = 0, DEVT_UDP = 1, DEVT_TCP = 2 };
enum DIO5911_COMEVENT : WORD {
    DIO5911EVT_IDLE = 0,
    DIO5911EVT_GENERAL = 1,
    DIO5911EVT_TIMEOUT = 2,
    DIO5911EVT_EVALUATE = 3,
    DIO5911EVT_EVALUATE_SINGLE = 4,
    DIO5911EVT_RXMSG = 5,
    DIO5911EVT_RXUDP = 6,
    DIO5911EVT_RXTCP = 7,
    DIO5911EVT_TXMSG = 8,
    DIO5911EVT_OPCHG = 9,
    DIO5911EVT_REMOVE = 10,
    DIO5911EVT_EXIT = 11,
    DIO5911EVT_RESET = 12,
    DIO5911EVT_RESETDONE = 13,
    DIO5911EVT_FAIL = 14
};
typedef void (*DIO5911_NOTIFY)(WORD port, WORD slot, WORD device_type, WORD event, int line);

// ---- Elapsed time: signed 32-bit millisecond stamps of the tick; differences modulo 2^32 ----
void dio5911_elapsed_init();
// Milliseconds since *stamp; *stamp becomes now.
int32_t dio5911_elapsed_time(int32_t *stamp);
// Milliseconds since stamp; nothing is updated.
int32_t dio5911_elapsed_check(int32_t stamp);
int32_t dio5911_elapsed_timer_print(); // now

// ---- Debug counters (8-bit, wrapping), shown on the debug pages by name ----
// dio5911_event: 0-14 the port task's events by DIO5911_COMEVENT, then the handler's own.
constexpr WORD DIO5911_EVENTS = 192;
enum : WORD {
    DIO5911EV_BOARD_SETUP = 16,    // a board set up
    DIO5911EV_BOARD_REFUSED = 17,  // a board refused (no number, no TCP slot)
    DIO5911EV_OUTPUT_SETUP = 18,   // a GPI output device set up
    DIO5911EV_OUTPUT_REFUSED = 19, // a GPI output device refused
    DIO5911EV_OUTPUT_REMOVED = 20, // a GPI output device removed
    DIO5911EV_STATUS = 21,         // a group's reported states processed
    DIO5911EV_INPUT_CHANGE = 22,   // a group's inputs changed
    DIO5911EV_TASK_START = 23,     // the port's task began its loop
};
// dio5911_device_event, per board: 0-71 the messages received by function code * 8 + class
// (72 any other), then the link's and the queue's events.
constexpr WORD DIO5911_DEVICE_EVENTS = 256;
enum : WORD {
    DIO5911DEV_RX_OTHER = 72,       // a message of a code or class beyond the table
    DIO5911DEV_TX_RETRY = 125,      // a head buffer sent again
    DIO5911DEV_RETRY_EXIT = 126,    // retries given up: the link reset
    DIO5911DEV_QUEUE_LIMIT = 145,   // a queued change dropped by the length limit
    DIO5911DEV_QUEUE_AGE = 146,     // a queued change dropped by the age limit
    DIO5911DEV_LINK_RESET = 159,    // a reset sent
    DIO5911DEV_EVT_RESET = 160,     // DIO5911EVT_RESET told to the handler
    DIO5911DEV_EVT_RESETDONE = 161, // DIO5911EVT_RESETDONE told to the handler
    DIO5911DEV_EVT_FAIL = 162,      // DIO5911EVT_FAIL told to the handler
    DIO5911DEV_QUEUE = 176,         // an output change queued
    DIO5911DEV_SEND_OUTPUTS = 177,  // an output-change message sent
    DIO5911DEV_TX_ACK = 178,        // an acknowledgement sent
    DIO5911DEV_RX_PACKET = 179,     // a datagram or frame taken
    DIO5911DEV_RX_ACK = 180,        // an acknowledgement taken
    DIO5911DEV_TX_MESSAGE = 181,    // a data message sent
    DIO5911DEV_RX_MESSAGE = 182,    // a data message delivered
};
extern BYTE dio5911_event[DIO5911_EVENTS];
extern BYTE dio5911_device_event[MAX_5911_DEVICE_PER_PORT][DIO5911_DEVICE_EVENTS];
void dio5911_count(WORD which);
// Not kept for a board number above 15.
void dio5911_device_count(WORD board, WORD which);
// The address of each board (as the pages show addresses), by board number.
extern DWORD dio5911_device_address[MAX_5911_DEVICE_PER_PORT];

// The pend log of the port's task: row 0 its working periods, row 1 its waits, counted by
// duration below 10, 100, 1000 and 10000 ms and above.
extern DWORD dio5911_pend_time_log[2][5];
void dio5911_pend_log_init();
// event -1 only starts the stamp; 0 counts a working period, 1 a wait, ending now.
void dio5911_pend_log(int event, int32_t *stamp);

struct DIO5911UDP_BUFCTRL {
    DIO5911UDP_MESSAGE message;
    DWORD ipaddress;
    WORD port;
    int32_t timestamp;
};

struct DIO5911UDP_DEVICE {
    int32_t tx_timer, tx_timer_gtick;
    int32_t tx_reset_timer, tx_reset_timer_gtick;
    DWORD tx_reset_counter;
    int32_t tx_offline_timer, tx_offline_gtick;
    WORD tx_retry;
    int32_t tx_retry_timeout;
    BOOL in_use; // the slot holds an address
    WORD remote_device_index;
    DWORD ipaddress;
    WORD sequence_in_expected, sequence_in_received, sequence_in_acknowledged;
    WORD sequence_out;
    BOOL sequence_out_acknowledged;
    DIO5911UDP_BUFCTRL tx_buffer[TXBUFFER_COUNT];
    WORD tx_put, tx_get;
    int32_t tx_timestamp;
    char device_name[28];
    DWORD event_flag; // 0x08 received, 0x10 sent; read and cleared by comudpWUK_event_flag
    BOOL is_virtual;
    WORD model;
    WORD comled_handle; // the link monitor's entry, 0xFFFF = none
    // When the front panel was last told of traffic each way (0 = never).
    int32_t uip_tx_report_gtick, uip_rx_report_gtick;
};

struct DIO5911UDP_PORT {
    DIO5911UDP_DEVICE device_ctrl[MAX_5911_DEVICE_PER_PORT];
    WORD socket; // 64 = not installed
    // Set by each set-up of the port, read by its transmit and receive paths.
    std::atomic<DIO5911_NOTIFY> notify;
};

extern DIO5911UDP_PORT dio5911udp_port[MAX_5911_PORT];

// Guards the slots and the message layer's boards: taken before the handler's group lock.
std::recursive_mutex &dio5911udp_lock();

// Every slot to its initial link state, no socket, no addresses.
void dio5911udp_init();
// Installs UDP port 10016 once and keeps the notify callback.
BOOL dio5911udp_port_setup(WORD port, DIO5911_NOTIFY notify);
void dio5911udp_port_remove(WORD port);
// Gives the slot the address (a board of model RM_VGPIDEV is virtual); returns the slot that
// held the address before, 16 when none did.
WORD dio5911udp_device_setup(WORD model, WORD port, WORD slot, const char *name, DWORD ipaddress);
// Moves the slot to another address.
void dio5911udp_device_update(WORD port, WORD slot, DWORD ipaddress);
// The slot that holds an address, 16 when none.
WORD dio5911udp_device_find(WORD port, DWORD ipaddress);
BOOL dio5911udp_device_is_virtual(WORD port, WORD slot);

// Receives the control message a datagram delivers to the message layer.
typedef void (*DIO5911UDP_DELIVER)(void *context, WORD slot, const BYTE *message, WORD length);
// Takes one datagram as it arrived from source address and port: the header checked (a
// datagram that claims more data than it carries, or more than 256 bytes, is dropped with a
// warning before any link state changes), the slot found, the link processed, in-sequence
// data handed to deliver, then the sequence bookkeeping. Returns the slot, or 16.
WORD dio5911udp_datagram_process(WORD port, const BYTE *datagram, size_t received, DWORD source,
                                 WORD source_port, DIO5911UDP_DELIVER deliver, void *context);
// Reads every datagram waiting on the socket (at most timeout ms for the first) and processes
// each; the number read.
int dio5911udp_receive_all(WORD port, DWORD timeout, DIO5911UDP_DELIVER deliver, void *context);

// The data area (256 bytes) of the next free buffer of the slot's ring: COMERR_OK, or
// COMERR_BUSY while a link reset is in progress, COMERR_BUFFER when the ring is full.
COMERR dio5911udp_send_open(WORD port, WORD slot, BYTE **data, WORD *length);
// Queues the opened buffer with length data bytes.
void dio5911udp_send_close(WORD port, WORD slot, WORD length);
// At most one transmission for the slot (data, acknowledgement or reset); TRUE when sent.
BOOL dio5911udp_transmit(WORD port, WORD slot);
BOOL dio5911dp_device_ready(WORD port, WORD slot);
// Retry time of boards set up afterwards: type 1 physical, 2 virtual; 0xFFFF for another type.
DWORD dio5911udp_parameter_set(WORD type, DWORD value);
// The board's link monitor entry and front-panel socket entry go (remove), also forgetting
// when traffic was last reported (shutdown); or come back (restart). The link state is kept.
void dio5911udp_device_remove(WORD port, WORD slot);
// A deleted board's slot is free again: nothing is sent to it nor taken from its address.
void dio5911udp_device_free(WORD port, WORD slot);
void dio5911udp_device_shutdown(WORD port, WORD slot);
void dio5911udp_device_restart(WORD port, WORD slot);
// The front panel's name of a board: port * 80 + slot.
constexpr WORD dio5911_device_handle(WORD port, WORD slot) {
    return static_cast<WORD>(port * 80 + slot);
}
// The slot's activity bits (handle = port * 80 + slot), cleared.
UINT comudpWUK_event_flag(WORD handle);
