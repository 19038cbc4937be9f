// The framed serial link to the front-panel controller (link port 0) and the changeover unit
// (link port 1): the per-port record, the byte-level receive and transmit state machines that
// run in the serial port's byte handler, the transmit queue the record builders fill, and the
// hand-over of the port to the firmware loader. Frames: 0xF1, two 7-bit length bytes, the
// message with 0xF0-0xFF escaped as 0xF0 and the byte less 0xF0, two 7-bit checksum bytes,
// 0xF2; answered by 0xF3 (ACK) or 0xF4 (NAK).
#pragma once

#include <cstdint>

#include "comm/devmodel.h"
#include "port/wintypes.h"

constexpr WORD MAX_UIP_PORT = 2;
constexpr WORD UIP_STD_PORT = 0; // the front panel, "UIP"
constexpr WORD UIP_ACO_PORT = 1; // the changeover unit, "ACO"
constexpr WORD UIP_NO_PORT = 2;  // in uip_port_lookup: no link on that serial port
constexpr LPORT UIP_LPORT_OFF = 13;

constexpr int MAX_TX_BYTE = 256;
constexpr int MAX_RX_BYTE = 320;
constexpr int MAX_TX_BUFFER = 64;
constexpr int MAX_RX_BUFFER = 64;

// Link bytes.
constexpr BYTE UIP_SOM = 0xF1;
constexpr BYTE UIP_EOM = 0xF2;
constexpr BYTE UIP_ACK = 0xF3;
constexpr BYTE UIP_NAK = 0xF4;
constexpr BYTE UIP_ESC = 0xF0;
constexpr BYTE UIP_MENU = 0xF7;
constexpr BYTE UIP_BTL_START = 0xF8;

// The pause of transmission after the panel's menu byte (ms).
constexpr int32_t UIP_REMOTE_MENU_PAUSE = 20000;

enum UIPCOM_EVENT : WORD {
    TXE_IDLE = 0,
    TXE_ACK,
    TXE_BUSY,
    TXE_TIMEOUT,
    TXE_NOCOMM,
    TXE_NEWCOMM,
    TXE_BTLONLINE,
    RXE_IDLE,
    RXE_TIMEOUT,
    RXE_READY,
};

enum UIP_RX_STATE : WORD {
    RXS_IDLE = 0,
    RXS_BCH,
    RXS_BCL,
    RXS_DATA1,
    RXS_DATA2,
    RXS_CSH,
    RXS_CSL,
    RXS_EOM,
    RXS_ERR,
    RXS_BTL,
};

enum UIP_TX_STATE : WORD {
    TXS_IDLE = 0,
    TXS_BCH,
    TXS_BCL,
    TXS_DATA,
    TXS_DATA2,
    TXS_CSH,
    TXS_CSL,
    TXS_EOM,
    TXS_BTL,
};

enum UIP_TX_ACKNAK : WORD {
    TAK_IDLE = 0,
    TAK_ACK,      // an ACK to send
    TAK_NAK,      // a NAK to send
    TAK_ACK_BUSY, // the ACK is on its way out
    TAK_NAK_BUSY,
};

// Results of the transmit queue operations.
constexpr WORD UIPTX_NULL = 0;
constexpr WORD UIPTX_IDLE = 1;
constexpr WORD UIPTX_SENT = 2;
constexpr WORD UIPTX_BUSY = 3;
constexpr WORD UIPTX_BUFFER = 4;
constexpr WORD UIPTX_ABORT = 5;

struct UIP_TXBUFFER {
    WORD bytecount;
    BYTE buffer[MAX_TX_BYTE];
};
struct UIP_RXBUFFER {
    WORD bytecount;
    BYTE buffer[MAX_RX_BYTE];
};

// The link state of one port. The rings and states are guarded by the link lock
// (uip_link_lock); the timers are plain words the link task keeps.
struct UIP_PORT {
    WORD port_no;
    UIP_RX_STATE _rx_state;
    UIP_TX_STATE _tx_state;
    UIP_TX_ACKNAK _tx_acknak;
    UIP_RXBUFFER _rx_buffer[MAX_RX_BUFFER];
    int32_t _rx_upcount;
    int32_t _rx_dncount;
    WORD _rx_put1; // slot being filled
    WORD _rx_put2; // last slot completed
    WORD _rx_put3; // _rx_put1 before the current frame
    WORD _rx_get1; // last slot handed to the message handler
    WORD _rx_get2;
    WORD _rx_checksum;
    UIP_TXBUFFER _tx_buffer[MAX_TX_BUFFER];
    int32_t _tx_upcount;
    int32_t _tx_dncount; // -1 while no frame is in progress
    WORD _tx_get1;       // slot of the frame being sent (or last sent)
    WORD _tx_get2;       // last slot acknowledged
    WORD _tx_put1;       // last slot queued
    WORD _tx_put2;
    WORD _tx_checksum;
    WORD _tx_retry;
    // Answer flag: 50 when a frame was started, -1 after an ACK, 1 after a NAK, 0 when the
    // task cleared it; not 0 blocks the start of another frame.
    int32_t _tx_timer;
    DWORD _tx_timer_gtick;
    // The pause after the panel's menu byte.
    int32_t _remote_menu_timer;
    DWORD _remote_menu_timer_gtick;
};

extern UIP_PORT uip_control[MAX_UIP_PORT];
extern const char *const uip_port_name[MAX_UIP_PORT];
// The logical serial port of each link port (13: off); "uipcom=" sets them.
extern LPORT uip_com1_port;
extern LPORT uip_com2_port;
LPORT uip_logical_port(WORD port_no);
// The link port of each logical serial port 0-12 (UIP_NO_PORT when none).
extern WORD uip_port_lookup[13];

// The process-wide link lock (recursive): the byte handler holds it for a whole event.
void uip_link_lock();
void uip_link_unlock();

// Both state machines idle, the rings emptied, nothing owed.
void uip_link_clear(WORD port_no);

// What the byte handler tells the port's link task.
enum class UIP_LINK_NOTICE { tx_ack, tx_nak, rx_msg };
void uip_link_notify_register(void (*notify)(WORD port_no, UIP_LINK_NOTICE notice));

// The message handler of a port: called by uip_rx_take for every completed frame.
typedef void (*UIP_RX_PROCESS)(WORD port_no, UIPCOM_EVENT event, BYTE *buffer, WORD length);
void uip_rx_process_register(WORD port_no, UIP_RX_PROCESS process);

// The firmware loader's side of the byte handler: its receive step (FALSE: the byte ends the
// loader's frame or is refused), its transmit step and its byte sender. Until a loader is
// installed every byte is refused.
struct UIP_LINK_LOADER {
    BOOL (*rx)(WORD port_no, BYTE byte);
    void (*tx)(WORD port_no);
    void (*send)(WORD port_no, BYTE byte);
};
void uip_link_loader_register(const UIP_LINK_LOADER *loader);

// The byte handler installed on the logical port (types 0 status, 1 transmitter ready,
// 2 byte received, 3 receiver event).
void uip_interrupt(WORD logical_port, WORD interrupt_type, void *user_data);
// Opens the port's serial line ("38400/8/n/1") with uip_interrupt, the receiver on and the
// transmitter off; records it in uip_port_lookup. FALSE when the line cannot be opened.
BOOL uip_link_install(WORD port_no);

// Queues one message of bytecount bytes (UIPTX_* result).
WORD uip_tx_write(WORD port_no, const BYTE *wpt, WORD bytecount, int line);
// After an acknowledgement: starts the next queued frame when nothing blocks.
WORD uip_tx_start(WORD port_no, int line);
// Repeats or abandons the oldest unacknowledged frame.
WORD uip_tx_retry(WORD port_no, BOOL timeout, int line);
void uip_tx_timer_clear(WORD port_no);
// Owes an ACK: sent at once when nothing else is going out; TRUE when it was.
BOOL uip_tx_ack(WORD port_no, int line);
// Hands the transmitter to the firmware loader and sends its first byte.
BOOL uip_tx_btlmsg(WORD port_no, BYTE chr);
void uip_AsyncSendChar(WORD port_no, BYTE chr);

// Hands every completed frame to the port's message handler, in order; how many.
int uip_rx_take(WORD port_no);

// Frames waiting in the transmit ring (sent or not, not yet acknowledged or abandoned).
int uip_tx_queued(WORD port_no);
