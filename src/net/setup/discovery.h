// The discovery query service on UDP 10020: a tool's query gets the unit's serial number, the
// address, mask and gateway of the interface holding the default route, and the unit ID. Also
// the header shared with the set-up service and the check of the addresses no reply may go to.
#pragma once

#include <cstddef>

#include "port/wintypes.h"

constexpr WORD QUERYZEB_PORT = 10020;
constexpr WORD SETUPZEB_HEADER_SIZE = 24;
constexpr WORD SETUPZEB_RX_MAX = 512;

// The 24-byte header of discovery and set-up messages (16-bit words little-endian).
#pragma pack(push, 1)
struct SETUPZEB_HEADER {
    char packetid[8];
    BYTE cmd;
    BYTE mseq[2], aseq[2], didx[2], sidx[2];
    BYTE length[2];
    BYTE FunctionCode;
    BYTE MessageClass;
    BYTE Flags;
    BYTE DataLength[2];
};
#pragma pack(pop)
static_assert(sizeof(SETUPZEB_HEADER) == SETUPZEB_HEADER_SIZE);

// Fills a header of this unit (packet id left for the UDP layer or written for TCP): cmd,
// length data_length + 5, function code, class, Flags 1 and DataLength.
void setupzeb_header_fill(BYTE *out, BYTE cmd, BYTE function_code, BYTE message_class,
                          WORD data_length);
WORD setupzeb_word(const BYTE *two); // a little-endian word

// TRUE for a sender address that no reply may go to: 0, the limited broadcast, a multicast
// address or a broadcast address of a local subnet. Such a datagram is never answered.
BOOL setupzeb_source_unanswerable(DWORD ip);

void QueryZEB_init();
// Opens UDP 10020 and starts the service task; without a task number a warning and no service.
void QueryZEB_setup();

// The reply to one received datagram (whole, packet id included) from ip:port, built into
// reply (at least 24 + 256 bytes); its length, 0 when the datagram gets no reply.
WORD QueryZEB_reply(DWORD ip, WORD port, const BYTE *message, size_t length, BYTE *reply,
                    size_t reply_size);
