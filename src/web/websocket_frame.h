// The websocket wire format as this server speaks it (RFC 6455, text frames): the opening
// handshake's parse and answer key, frame decoding and encoding, and the web API message's
// control fields. Pure functions over caller buffers; no state, no locks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "port/wintypes.h"

constexpr WORD WEBSOCKET_BUFFER_SIZE = 1024;
constexpr WORD WEBSOCKET_PAYLOAD_MAX = 1019; // a 1024-byte frame with a 4-byte header and a spare
constexpr WORD WEBSOCKET_HEADER_VALUE = 64;  // header values of at most 63 characters

enum OPCODE : BYTE {
    OP_CONT = 0,
    OP_TEXT = 1,
    OP_BINARY = 2,
    OP_CLOSE = 8,
    OP_PING = 9,
    OP_PONG = 10,
};

// Close status codes the server sends.
constexpr WORD WS_CLOSE_NORMAL = 1000;
constexpr WORD WS_CLOSE_PROTOCOL = 1002;
constexpr WORD WS_CLOSE_TOO_BIG = 1009;

// Standard base64 with "=" padding and a terminator (destination: 4 * ceil(length / 3) + 1).
void base64_encode(const BYTE *source, size_t length, char *destination);
// Decodes a length that is a non-zero multiple of 4; the bytes written (0 for any other length
// or a character outside the alphabet).
size_t base64_decode(const char *source, size_t length, BYTE *destination);
// SHA-1 of the bytes (20-byte digest).
void websocket_sha1(const BYTE *data, size_t length, BYTE digest[20]);
// The Sec-WebSocket-Accept value of a key into result (at least 29 bytes); FALSE when the key is
// 28 characters or longer (the result is written either way).
BOOL webkey_calc(char *result, const char *key, size_t key_length);

// Copies length bytes, keeping printable 7-bit text and whole, well-formed UTF-8 sequences;
// any other byte with bit 7 set becomes '.'.
void asciimemcpy(BYTE *destination, const BYTE *source, size_t length);

// One frame written into frame (size bytes) for OP_TEXT, OP_BINARY, OP_CLOSE or OP_PONG,
// unmasked with FIN set; its length, 0 for another opcode or a payload that does not fit
// (payloads of at most WEBSOCKET_PAYLOAD_MAX bytes). Text payloads pass through asciimemcpy.
WORD enframe(BYTE *frame, WORD size, BYTE opcode, const BYTE *payload, int length);
// The same with the payload read out of a ring of ring_size bytes from *position (advanced,
// wrapping); 0 for a length of 0 or less.
WORD rb_enframe(BYTE *frame, WORD size, BYTE opcode, const BYTE *ring, int length, int *position,
                int ring_size);

// What deframe found at the start of the bytes.
enum class WS_DEFRAME {
    frame,      // one whole frame decoded
    incomplete, // the bytes end inside a frame: wait for more
    refused,    // a frame the server will not take; *close_code says why
};
struct WS_FRAME {
    BYTE opcode;
    BOOL fin;
    WORD payload_length;
    WORD used;       // header, mask and payload
    WORD close_code; // for refused: WS_CLOSE_PROTOCOL or WS_CLOSE_TOO_BIG
};
// Decodes one client frame from bytes into message (size bytes, payload unmasked and NUL-ended).
// Client frames must be masked (1002); the 64-bit length form and payloads that do not fit the
// message with its terminator are refused (1009).
WS_DEFRAME deframe(BYTE *message, WORD size, const BYTE *bytes, WORD length, WS_FRAME *frame);

// The value of the first header line holding header (case counts), after the first token from
// there, up to CR, LF or the end, into value (size bytes), trimmed of blanks. FALSE when the
// header is absent or its value does not fit (a value too long is refused, never cut).
BOOL readheader(const char *text, const char *header, char token, char *value, size_t size);
// Removes leading and trailing blanks in place.
void alltrim(char *text);

// The opening handshake as read from a request.
struct WS_HANDSHAKE {
    BYTE found;                            // bit n: header n of the table was found
    char path[WEBSOCKET_HEADER_VALUE];     // of the GET line
    char accept[32];                       // Sec-WebSocket-Accept value
    char protocol[WEBSOCKET_HEADER_VALUE]; // sub-protocol after "qr.zeb.", "" when none
    BOOL bad;                              // a value too long, or a malformed GET line
};
constexpr BYTE WS_HDR_GET = 0x01;
constexpr BYTE WS_HDR_HOST = 0x02;
constexpr BYTE WS_HDR_UPGRADE = 0x04;
constexpr BYTE WS_HDR_KEY = 0x10;
constexpr BYTE WS_HDR_PROTOCOL = 0x20;
constexpr BYTE WS_HDR_NEEDED = WS_HDR_GET | WS_HDR_HOST | WS_HDR_UPGRADE | WS_HDR_KEY;

// The length of a whole request (through its blank line) at the start of text, 0 while the
// blank line has not arrived.
size_t websocket_request_length(const char *text, size_t length);
// Reads the request text (NUL-ended, one whole request) into *hs; TRUE when the handshake has
// every header it needs (a GET line of HTTP/1.1, Host, Upgrade and a key) and nothing bad.
BOOL websocket_handshake_parse(const char *text, WS_HANDSHAKE *hs);
// The answers: 101 with the accept value and the protocol, or 400 with the protocol as read.
WORD websocket_handshake_accept(char *reply, WORD size, const WS_HANDSHAKE *hs);
WORD websocket_handshake_refuse(char *reply, WORD size, const char *protocol);

// Skips the control fields of a web API message at text: runs of hex digits each ended by one
// byte, read while the digit sum of the field just read is not 0 (a sum of 4 brings two more
// fields). The bytes skipped, never more than length.
WORD websocket_control_fields(const BYTE *text, WORD length);
