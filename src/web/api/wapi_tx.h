// The web API's transmit rings: messages for every browser (ring 0) or for the browsers with
// live updates on (ring 2) are put here by any task and taken off, one element at a time, by
// the websocket task. Four rings of 64 KiB under one recursive lock; no allocation.
#pragma once

#include "port/wintypes.h"

constexpr DWORD WAPI_RB_LENGTH = 0x10000;
constexpr DWORD WAPI_RB_MAX_HOLD = WAPI_RB_LENGTH - 1; // a ring holds at most 65535 bytes
constexpr WORD WAPI_RB_COUNT = 4;
constexpr WORD WAPI_RBUSER_TX = 0; // messages for all connected clients (type 0)
constexpr WORD WAPI_RBUSER_RX = 1; // reserved; nothing writes it
constexpr WORD WAPI_RBUSER_LV = 2; // live-update messages (type 1)
// Connections whose broadcasts a ring counts (the websocket's slots).
constexpr WORD WAPI_RB_SENDERS = 8;
// While a ring is past half full, one connection may hold at most this much of it: a page that
// floods cannot take the room the others' messages need.
constexpr DWORD WAPI_RB_SENDER_SHARE = WAPI_RB_LENGTH / 16;

struct WAPI_RB {
    BYTE buffer[WAPI_RB_LENGTH];
    DWORD put;
    DWORD get;
    int32_t count;
    BYTE type;
    DWORD sender_bytes[WAPI_RB_SENDERS];  // bytes each connection's elements hold in the ring
    BOOL sender_refused[WAPI_RB_SENDERS]; // its warning is out; again once the ring has room
};

// Takes one element's payload out of the ring: ring index, the ring's storage, payload length,
// read position (at the payload's first byte; the function advances it as it copies), ring
// size and the immediate flag. Called with the ring lock held.
typedef BOOL (*WAPI_RBGET_FNC)(WORD rbuser, const BYTE *ring, int length, int *pos, int size,
                               BOOL immediate);

extern WAPI_RB wapi_ringbuffer_ctrl[WAPI_RB_COUNT];

// Creates the lock (once; later calls do nothing).
void wapi_ringbuffer_init();
// Puts one message as an element of type 0 / of the given type; a message that does not fit
// is dropped with "WAPI_TX overrun (1) " and the ring is kept as it was.
void wapi_ringbuffer_buffer_put(WORD rbuser, const void *message, DWORD length);
void wapi_ringbuffer_buffer_put2(BYTE type, WORD rbuser, const void *message, DWORD length);
// A message of type 0 that a connection's request caused (its slot, 0 to 7): refused, with one
// warning until the ring drops to half full again, while the ring is past half full and the
// connection holds WAPI_RB_SENDER_SHARE of it. FALSE when it was not put.
BOOL wapi_ringbuffer_sender_put(WORD slot, WORD rbuser, const void *message, DWORD length);
// Appends raw bytes without an element header; the length written, 0 when refused.
DWORD wapi_ringbuffer_data_put(WORD rbuser, const void *data, DWORD length);
// Takes one element off and hands it to fnc; TRUE when an element was taken.
BOOL wapi_ringbuffer_data_get(WORD rbuser, WAPI_RBGET_FNC fnc, BOOL immediate);
// Takes every pending byte into buffer (bytes with bit 7 set become '.'); the length taken,
// also through length_out when given.
DWORD wapi_ringbuffer_data_get2(WORD rbuser, void *buffer, DWORD buffer_size, DWORD *length_out);
BYTE wapi_ringbuffer_get_type(WORD rbuser);
// Empties the ring; "ringbuffer reset " with the caller's line when it held anything.
void _wapi_ringbuffer_clear(WORD rbuser, const char *cfile, int line);
#define wapi_ringbuffer_clear(rbuser) _wapi_ringbuffer_clear(rbuser, __FILE__, __LINE__)
