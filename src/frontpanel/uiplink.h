// The framed serial link to the front-panel controller (link port 0) and the changeover unit
// (link port 1): the per-port record, the byte-level receive and transmit state machines that
// run in the serial port's byte handler, the transmit queue the record builders fill, and the
// hand-over of the port to the firmware loader. Frames: 0xF1, two 7-bit length bytes, the
// message with 0xF0-0xFF escaped as 0xF0 and the byte less 0xF0, two 7-bit checksum bytes,
// 0xF2; answered by 0xF3 (ACK) or 0xF4 (NAK).
#pragma once

#include <atomic>
#include <cstdint>

#include "comm/devmodel.h"
#include "core/zebarg.h"
#include "port/wintypes.h"

constexpr WORD MAX_UIP_PORT = 2;
constexpr WORD UIP_STD_PORT = 0; // the front panel, "UIP"
constexpr WORD UIP_ACO_PORT = 1; // the changeover unit, "ACO"
constexpr WORD UIP_NO_PORT = 2;  // in uip_port_lookup: no link on that serial port
constexpr LPORT UIP_LPORT_OFF = UIP_COM_OFF;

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
    // The pause after the panel's menu byte (written by the byte handler and the link task,
    // both under the link lock).
    int32_t _remote_menu_timer;
    DWORD _remote_menu_timer_gtick;

    // The link task's state (uiptask.h). Words that setters in other threads write are atomic;
    // the rest belong to the task.
    WORD _task_state;
    int32_t _rx_timer; // loss of contact: 10000 at start, 30000 after every valid message
    DWORD _rx_timer_gtick;
    std::atomic<BOOL> _comm_status;
    int32_t _device_timer;
    DWORD _device_timer_gtick;
    int32_t _version_timer;
    DWORD _version_timer_gtick;
    std::atomic<int32_t> _grace_period;
    std::atomic<int32_t> _grace_devices;
    std::atomic<int32_t> _grace_faults;
    char _detail_device_name[32];
    WORD _detail_page, _detail_item, _detail_location, _detail_request;
    std::atomic<WORD> _gpio_lport, _gpio_dport, _gpio_output_status, _gpio_input_status;
    // The display override; _panel_override_message under uip_override_lock.
    std::atomic<WORD> _panel_override_status;
    std::atomic<DWORD> _panel_override_timeout;
    std::atomic<DWORD> _panel_override_watchdog;
    char _panel_override_message[141];
    WORD _firmware_version, _firmware_crc, _firmware_platform;
    char _firmware_version_text[64];
    char _bl_firmware_version_text[64];
    WORD _task_no;
    int32_t _task_timer;
    DWORD _task_timer_gtick;
    std::atomic<DWORD> _tx_request_bitmap;
    std::atomic<BOOL> _panel_reset;
    std::atomic<WORD> _panel_remote_button;
    std::atomic<WORD> _zeb_mfr_send;
    int32_t _cpureading_timer;
    DWORD _cpureading_timer_gtick;
    int32_t _cpufc_timer;
    DWORD _cpufc_timer_gtick;
    BOOL _zeb_startup;
    std::atomic<int> _dol_count;
    std::atomic<int> _dol_nic;
    WORD _net_from;    // the node list's next entry while it goes in several records
    BOOL _btl_pending; // a loader run is due at the next answer tick
    std::atomic<BOOL> _device_cycle_restart; // a device cycle starts at the next beat
};

extern UIP_PORT uip_control[MAX_UIP_PORT];
extern const char *const uip_port_name[MAX_UIP_PORT];
// The logical serial port of each link port (uip_com1_port and uip_com2_port of the start-up
// settings, 13: off).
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
// loader's frame or is refused), its transmit step, its byte sender, and whether a loader
// exchange is under way on the port. A loader start byte counts as one only while it is: at
// any other time it is line noise, counted and dropped, and a loader frame begun while the
// exchange ran ends with it. Until a loader is installed every byte is refused and no
// exchange is under way.
struct UIP_LINK_LOADER {
    BOOL (*rx)(WORD port_no, BYTE byte);
    void (*tx)(WORD port_no);
    void (*send)(WORD port_no, BYTE byte);
    BOOL (*expected)(WORD port_no);
};
void uip_link_loader_register(const UIP_LINK_LOADER *loader);

// The byte handler installed on the logical port (types 0 status, 1 transmitter ready,
// 2 byte received, 3 receiver event).
void uip_interrupt(WORD logical_port, WORD interrupt_type, void *user_data);
// One received byte (error: the port reported a receive error) through the receive side of
// the byte handler, under the link lock.
void uip_link_rx_byte(WORD port_no, BYTE byte, BOOL error);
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

// Debug dump of a message (label "RX1", "RX2", "T1 " ...) while the front panel's debug flag and
// verbosity bit 1 are on: printable bytes as they are, others as "[%02x]"; with verbosity bit
// 0x80 every byte in hexadecimal instead (uip_print_message2).
void uip_print_message(WORD port_no, const char *str, const BYTE *buffer, WORD bytecount, int line);
void uip_print_message2(WORD port_no, const char *str, const BYTE *buffer, WORD bytecount,
                        int line);

// The diagnostic counters of each link port, one per point of interest of the link, its task
// and its data event queue; the debug pages show them ("uip_port_event").
constexpr int UIP_PORT_EVENTS = 256;
enum UIP_PORT_EVENT_POINT : unsigned {
    UPE_RX_BYTE = 0x00,
    UPE_RX_LINE_ERROR = 0x01,
    UPE_RX_ACK = 0x02,
    UPE_RX_NAK = 0x03,
    UPE_RX_NAK_IGNORED = 0x04, // nothing was outstanding
    UPE_RX_MENU = 0x05,
    UPE_RX_ABANDONED = 0x06, // 0xF1 or 0xF2 out of place
    UPE_RX_FRAME = 0x07,     // a frame completed
    UPE_RX_REFUSED = 0x08,   // a frame NAKed
    UPE_RX_RING_FULL = 0x09,
    UPE_RX_LOADER = 0x0A,
    UPE_RX_TAKEN = 0x0B, // handed to the message handler
    UPE_RX_STRAY = 0x0C, // a loader start byte with no loader exchange under way
    UPE_TX_READY = 0x10,
    UPE_TX_WRITE = 0x11,
    UPE_TX_BUFFER_FULL = 0x12,
    UPE_TX_TOO_LONG = 0x13,
    UPE_TX_FRAME = 0x14, // a new frame started
    UPE_TX_REPEAT = 0x15,
    UPE_TX_ABORT = 0x16,
    UPE_TX_ACK_SENT = 0x17,
    UPE_TX_NAK_SENT = 0x18,
    UPE_RX_STATE = 0x20,   // + the receive state a byte met
    UPE_TX_STATE = 0x30,   // + the transmit state a transmitter-ready event met
    UPE_TASK_EVENT = 0x40, // + the bit number of the link task's event
    UPE_CONTACT_LOST = 0x48,
    UPE_LOADER_RUN = 0x49,
    UPE_TASK_TIMEOUT = 0x4A,
    UPE_TASK_NAK = 0x4B,
    UPE_REQUEST = 0x50, // + the bit number of a request a setter raised
    UPE_EVENT_QUEUED = 0x60,
    UPE_EVENT_DROP_LENGTH = 0x61,
    UPE_EVENT_DROP_AGE = 0x62,
    UPE_EVENT_RETRIEVED = 0x63,
    UPE_EVENT_REFUSED = 0x64,
    UPE_EVENT_KIND = 0x80, // + the kind of a queued data event
};
extern DWORD uip_port_event[MAX_UIP_PORT][UIP_PORT_EVENTS];
// Counts one occurrence (relaxed: the pages read without a lock); out-of-range ports and
// points are not counted.
void uip_port_event_count(WORD port_no, unsigned point);
