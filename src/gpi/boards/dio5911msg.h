// The wire formats of the networked 5911 GPI boards: the 5-byte control message and its
// bodies, the 19-byte UDP packet header with the "QRUDP001" id, and the 11-byte TCP frame with
// its two CRC-16 values and the reassembly of frames from a byte stream. Builders and parsers
// only: no link state, no sockets.
#pragma once

#include <cstddef>
#include <cstdint>

#include "comm/comerr.h"
#include "comm/ip/udp.h" // UDPPACKETID, the id every 5911 datagram starts with
#include "port/wintypes.h"

// ---- Control messages ----
constexpr BYTE CC_NUL = 0, CC_IPC = 1, CC_OPC = 2, CC_IPS = 3, CC_OPS = 4, CC_DEV = 5, CC_CRT = 6,
               CC_CRP = 7, CC_VOC = 8;
constexpr BYTE MC_NUL = 0, MC_CMD = 1, MC_TRO = 2, MC_TRC = 3, MC_QRY = 4, MC_QRP = 5, MC_NTF = 6;
constexpr BYTE DF_NOT_DEFINED = 0, DF_IO_ADDRESS = 1, DF_IO_ADDRESS_LIST = 2, DF_IO_COMMAND = 3,
               DF_IO_STATUS = 4, DF_IO_BITMAP = 5, DF_IO_CHANGE_BITMAP = 6;
constexpr WORD GPI_NULL_DURATION = 0;
constexpr WORD DIO5911_CTRLHEADER_SIZE = 5;
constexpr WORD DIO5911_MESSAGE_MAX = 256; // a control message as the transports carry it
constexpr WORD DIO5911_IO_STATE = 0x4000; // the state bit of an I/O word
constexpr WORD DIO5911_IO_RANGE = 0x8000; // an address-list word that starts a range
constexpr WORD DIO5911_IO_ADDRESS = 0x3FFF;

#pragma pack(push, 1)
struct DIO5911_CTRLHEADER {
    BYTE FunctionCode;
    BYTE MessageClass;
    BYTE Flags;
    WORD DataLength;
};
#pragma pack(pop)
static_assert(sizeof(DIO5911_CTRLHEADER) == DIO5911_CTRLHEADER_SIZE);

const char *dio5911com_function_code_name(BYTE function_code); // "??" when unknown
const char *dio5911com_message_class_name(BYTE message_class);

// What the unit does with a received control message.
enum class DIO5911_ACTION {
    ignore,
    input_status,      // states of the board's inputs
    answer_trc,        // a request answered with MC_TRC
    answer_qrp,        // a query answered with MC_QRP whatever the redundancy state
    answer_qrp_active, // a query answered with MC_QRP only on the active unit
};
// The action and the offset of the body's DataFormat for one function code and class.
DIO5911_ACTION dio5911msg_classify(BYTE function_code, BYTE message_class, WORD *format_offset);

// The 8-byte input query for all inputs; returns its length, 0 when size is below 8.
WORD dio5911msg_input_query(BYTE *dst, WORD size);

// An output-change message being filled: the header and body head written, entries appended.
struct DIO5911_OUTPUT_WRITER {
    BYTE *dst;
    WORD size;
    WORD length; // bytes written so far (the message length on the wire)
    WORD count;
};
// Opens an output change (CC_VOC for a virtual board, else CC_OPC); FALSE when size < 12.
BOOL dio5911msg_output_open(DIO5911_OUTPUT_WRITER *w, BYTE *dst, WORD size, BOOL virtual_board);
// Appends one command word; FALSE when it would not leave more than 2 bytes after it.
BOOL dio5911msg_output_add(DIO5911_OUTPUT_WRITER *w, WORD address, BOOL state);

// Reads the input state of a channel (port base + board address + address within the board).
typedef BOOL (*DIO5911_STATE_LOOKUP)(void *context, DWORD channel);
// Answers a request (an address list) with a DF_IO_STATUS message of the reply class; first
// is the channel of the board's address 0. Returns the reply length, 0 when the request is
// not an address list or the body is cut; *overrun is set when entries did not fit.
WORD dio5911msg_answer_request(const BYTE *msg, WORD length, WORD format_offset, BYTE reply_class,
                               WORD first, DIO5911_STATE_LOOKUP lookup, void *context, BYTE *dst,
                               WORD size, BOOL *overrun);

// Receives one group run of an input status: the absolute group (channel div 8), the states
// and the mask of the inputs reported.
typedef void (*DIO5911_GROUP_STATUS)(void *context, WORD group, BYTE status, BYTE reported);
// Walks the entries of an input status in message order, handing over each group run; first
// is the channel of the board's address 0. Nothing past length is read. FALSE when the format
// is not one the unit takes (the runs already handed over stay).
BOOL dio5911msg_input_status(const BYTE *msg, WORD length, WORD format_offset, WORD first,
                             DIO5911_GROUP_STATUS apply, void *context);

// ---- UDP packet header ----
constexpr WORD STD_5911_UDP_PORT = 10016;
constexpr WORD DIO5911UDP_HEADER_SIZE = 19;
constexpr WORD DIO5911UDP_BUFLEN = 256;
constexpr BYTE CB_DATA = 0x01, CB_DATA_ACK = 0x02, CB_RESET = 0x04, CB_RESET_ACK = 0x08,
               CB_BROADCAST = 0x40, CB_SIMPLE = 0x80, CB_VALID = 0x4F;
constexpr BYTE CB_ILLEGAL = 0x80 | 0x20 | 0x10;
constexpr WORD DIO5911_SEQ_MAX = 0x7FFF;
constexpr WORD NEXT_SEQNO(WORD n) {
    return n >= DIO5911_SEQ_MAX ? 1 : static_cast<WORD>(n + 1);
}

#pragma pack(push, 1)
struct DIO5911UDP_HEADER {
    char packetid[8];
    BYTE cmd;
    WORD mseq;
    WORD aseq;
    WORD didx;
    WORD sidx;
    WORD length;
};
struct DIO5911UDP_MESSAGE {
    DIO5911UDP_HEADER header;
    BYTE data[DIO5911UDP_BUFLEN];
};
#pragma pack(pop)
static_assert(sizeof(DIO5911UDP_HEADER) == DIO5911UDP_HEADER_SIZE);

// Writes a header (the packet id and the fields); returns 19.
WORD dio5911udp_header_write(BYTE *dst, BYTE cmd, WORD mseq, WORD aseq, WORD didx, WORD sidx,
                             WORD length);
enum class DIO5911UDP_CHECK { ok, bad_id, short_header, bad_length };
// Checks a received datagram of received bytes: the id, a whole header, and a length that the
// datagram carries and that fits the data area. The header is copied out when one is there.
DIO5911UDP_CHECK dio5911udp_header_check(const BYTE *datagram, size_t received,
                                         DIO5911UDP_HEADER *header);

// ---- TCP frames ----
constexpr WORD STD_5911_TCP_PORT = 10023;
constexpr WORD DIO5911_TCPHEADER_SIZE = 11;
constexpr BYTE TCP_DATA = 0x00, TCP_RESET = 0x01;
constexpr WORD DIO5911TCP_BUFLEN = 256;
constexpr WORD DIO5911TCP_FRAME_MAX =
    DIO5911_TCPHEADER_SIZE + DIO5911_CTRLHEADER_SIZE + DIO5911TCP_BUFLEN;           // 272
constexpr WORD DIO5911TCP_DATA_MAX = DIO5911TCP_FRAME_MAX - DIO5911_TCPHEADER_SIZE; // 261
constexpr WORD DIO5911TCP_RXBUF = 512;

#pragma pack(push, 1)
struct DIO5911_TCPHEADER {
    char MagicNumber[4];
    BYTE Command;
    WORD TCPDataLength;
    WORD HeaderCRC;
    WORD DataCRC;
};
#pragma pack(pop)
static_assert(sizeof(DIO5911_TCPHEADER) == DIO5911_TCPHEADER_SIZE);

// Writes a frame of command around data (a control message, or none for a reset) with both
// CRCs; returns the frame length, 0 when it does not fit size or the data is too long.
WORD dio5911tcp_frame_write(BYTE *dst, WORD size, BYTE command, const BYTE *data, WORD length);
// 1 when the magic, the header CRC and the data CRC of a whole frame are right, else 0.
BOOL dio5911tcp_msg_valid(const BYTE *frame, WORD length);

// The reassembly of frames from what a connection delivers.
struct DIO5911TCP_RX {
    BYTE data[DIO5911TCP_RXBUF];
    WORD used;
};
enum class DIO5911TCP_FRAME { data, reset, invalid };
// Receives each whole frame in order: its kind and, for data, the control message it carries.
typedef void (*DIO5911TCP_DELIVER)(void *context, DIO5911TCP_FRAME kind, const BYTE *message,
                                   WORD length);
// Appends bytes and hands over every whole frame. COMERR_OK when only a partial frame (or
// nothing) is left; COMERR_RXERR after an invalid frame (the rest of the buffer is dropped);
// COMERR_BUFFER when a frame's length is above what a frame can hold (the connection must be
// reset; the buffer is emptied and nothing is read past it).
COMERR dio5911tcp_reassemble(DIO5911TCP_RX *rx, const BYTE *bytes, size_t count,
                             DIO5911TCP_DELIVER deliver, void *context);
