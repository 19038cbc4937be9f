// The memory image of a line-21 decoder: the decoder's memory map as the controller reads it
// (fixed messages of identity and registers, then the XDS packets of four video channels by
// class and type), the message table, storing a completed message into the image, and reading
// the image back as text for tally expressions.
#pragma once

#include <cstdint>

#include "port/wintypes.h"

constexpr WORD TOTAL_MESSAGE_NUM = 174;
constexpr WORD XDS_START_MSG_NO = 14;
constexpr WORD XDSLENGTH = 32;
constexpr WORD LN21_FIXED_MESSAGES = 14;
constexpr DWORD LVA_VS1_DATA = 0x1000;
constexpr DWORD LVA_VS_DATA_RANGE = 0x500;

struct START_LOC_MESSAGE_TAG {
    DWORD start;
    WORD length;
};
// The messages in address order: the 14 fixed ones, then channel x class x type of XDS packets.
extern const START_LOC_MESSAGE_TAG *const start_message_location; // TOTAL_MESSAGE_NUM entries

// One video channel's packets: per class (current, future, channel, miscellaneous, public
// service) 8 types of a length byte and 32 data bytes.
struct XDS_DATA_TYPE {
    BYTE packet[5][8][XDSLENGTH + 1];
};

struct LN21_DEVICE_CTRL {
    BYTE device_type;
    BYTE input_state[8];
    BYTE input_change[8];
    WORD device_status;
    BYTE read_only_memory[40];
    BYTE number_input;
    BYTE device_error;
    BYTE input_report_en;
    BYTE group_report_en[8];
    BYTE device_name[16];
    BYTE video_channel_status[4];
    BYTE video_control_reg[4];
    BYTE video_filter_reg[4];
    BYTE video_cctt_status[4];
    XDS_DATA_TYPE xds_data[4];
    BYTE rx_msg_flag[LN21_FIXED_MESSAGES];
    BYTE rx_xds_msg_flag[4][5][8];
};

// Channel, class, type and byte index of an XDS address; FALSE outside the packets' ranges.
BOOL get_xds_parameter(DWORD address, WORD *channel, WORD *xds_class, WORD *type, WORD *index);
// The 33-byte record of a packet, null for a channel above 3, a class above 4 or a type above 7.
BYTE *get_xds_class_data_pointer(LN21_DEVICE_CTRL *image, WORD channel, WORD xds_class, WORD type);
// Stores a completed message read from address (length bytes of data, a packet's with its length
// byte first); TRUE when the image changed. A message from non-volatile memory, of a bad length
// or at no message's address changes nothing.
BOOL ln21_store_message(LN21_DEVICE_CTRL *image, DWORD address, WORD length, BOOL nvm,
                        const BYTE *data);
// One byte of the image by device address; *received gets the data-present flag of the message
// that holds it (left as it is for an address of no message).
BYTE get_one_byte_data(BYTE *received, const LN21_DEVICE_CTRL *image, DWORD address);
// The text of length bytes from location: format 0 decimal triples, 1 hexadecimal pairs, 2 the
// characters; empty while the last byte's message has not been read.
void ln21rdr_get_request_data(const LN21_DEVICE_CTRL *image, char *buffer, WORD buffer_length,
                              DWORD location, WORD length, WORD format);
// The message window of a location: inside message i both are i; before message i the start is
// i and the end i - 1.
void set_msg_no(DWORD location, int32_t *start, int32_t *end);
