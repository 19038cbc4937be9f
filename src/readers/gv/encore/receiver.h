// The receiver of the Grass Valley SOH/EOT links (Encore and Indexed Native): one byte at a
// time into a ring of 256 received-message slots, the checksum and length checks, the
// acknowledgement each frame is due and the acknowledgements the router sends back.
#pragma once

#include "port/win32.h"
#include "port/wintypes.h"

constexpr BYTE GVRX_SOH = 0x01;
constexpr BYTE GVRX_EOT = 0x04;
constexpr BYTE GVRX_ACK = 0x06;
constexpr BYTE GVRX_NAK = 0x15;
constexpr WORD GVRX_SLOTS = 256;      // receive slots per device
constexpr WORD GVRX_SLOT_SIZE = 1026; // bytes of one slot
constexpr WORD GVRX_MAX_COUNT = 1024; // most bytes between SOH and EOT
constexpr WORD GVRX_NO_ACK = 0xFFFF;  // nothing to answer

// Negative acknowledgement codes this receiver sends.
constexpr BYTE GVRX_NAK_LONG = 0x71;     // more than 1024 bytes
constexpr BYTE GVRX_NAK_FULL = 0x72;     // no free slot: checked and dropped
constexpr BYTE GVRX_NAK_RXERR = 0x74;    // the port reported a receive error
constexpr BYTE GVRX_NAK_CHECKSUM = 0x75; // checksum wrong or frame too short
constexpr BYTE GVRX_NAK_NOSOH = 0x77;    // EOT without SOH
constexpr BYTE GVRX_NAK_SOH = 0x78;      // SOH inside a message

enum GVRX_STATE : DWORD { RX_IDLE = 0, RX_MSG = 1, RX_DISCARD = 2, RX_NAK = 3 };
enum GVRX_ACK_RCVD : DWORD {
    NO_ACK_RCVD = 0,
    MSG_OKAY = 1,
    RESEND_IMMED = 2,
    RESEND_DELAY = 3,
    RESEND_ABORT = 4,
    RESEND_DELAY_FOREVER = 5
};

// One device's receiver and ring. The byte side (put1, the state) belongs to whoever feeds
// bytes; rx_msg_get and rx_msg_put2 are the hand-over points and are accessed atomically. The
// slot rx_msg_get names is the one the application holds: the receiver never starts it.
struct GVRX {
    WORD min_count; // fewest bytes between SOH and EOT of a good frame (header and checksum)
    GVRX_STATE rxstate;
    BOOL any_chr_rcvd;
    WORD rxptr; // next write offset in the slot being filled
    BYTE rxerr;
    WORD rxcnt;
    WORD rxcs;
    BYTE last_rxchr1, last_rxchr2;
    WORD rx_msg_get, rx_msg_put1, rx_msg_put2;
    BOOL ignore_checksum; // the debug switch, read per frame
    BYTE data[GVRX_SLOTS][GVRX_SLOT_SIZE];
};

// What one byte did.
struct GVRX_RESULT {
    BOOL buffered;          // a good message was stored
    WORD ack;               // GVRX_NO_ACK, 0 for ACK, else the NAK code to send
    GVRX_ACK_RCVD received; // an acknowledgement the router sent; NO_ACK_RCVD none
};

// Empties the ring and makes the receiver idle.
void gvrx_reset(GVRX *rx, WORD min_count);
// One received byte; rxerror when the port reported an error with it.
GVRX_RESULT gvrx_byte(GVRX *rx, BYTE ch, BOOL rxerror);
// The next stored message: its slot becomes the held one (the previous is given back). Null
// when none is waiting.
const char *gvrx_take(GVRX *rx, WORD *slot);
// Whether a stored message is waiting.
BOOL gvrx_waiting(const GVRX *rx);
// The frame trailer of a text: the two's complement of the byte sum, as two upper-case digits.
BYTE gvrx_checksum(const BYTE *bytes, size_t length);
// Writes the NAK answer (NAK, two lower-case digits, EOT) or the single ACK into out (4 bytes);
// returns its length.
WORD gvrx_ack_bytes(WORD code, BYTE *out);
