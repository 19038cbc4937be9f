// The line-21 decoder's memory image: the message table built from the memory map, storing a
// completed message, reading single bytes by address and the request text for tally
// expressions.
#include "gpi/line21/ln21.h"

#include <array>
#include <cstring>

namespace {

constexpr std::array<START_LOC_MESSAGE_TAG, TOTAL_MESSAGE_NUM> make_table() {
    std::array<START_LOC_MESSAGE_TAG, TOTAL_MESSAGE_NUM> t = {};
    constexpr START_LOC_MESSAGE_TAG fixed[LN21_FIXED_MESSAGES] = {
        {0x00, 32}, {0x20, 2}, {0x22, 2},  {0x24, 2}, {0x26, 2}, {0x2C, 1}, {0x2D, 1},
        {0x37, 1},  {0x38, 8}, {0x80, 16}, {0x94, 2}, {0xA0, 4}, {0xA4, 4}, {0xA8, 4}};
    for (WORD i = 0; i < LN21_FIXED_MESSAGES; i++)
        t[i] = fixed[i];
    WORD n = XDS_START_MSG_NO;
    for (DWORD ch = 0; ch < 4; ch++)
        for (DWORD c = 0; c < 5; c++)
            for (DWORD type = 0; type < 8; type++)
                t[n++] = {LVA_VS1_DATA * (ch + 1) + 0x100 * c + 0x20 * type, XDSLENGTH};
    return t;
}

constexpr auto table = make_table();

// The image field of fixed message m and its size.
BYTE *fixed_field(LN21_DEVICE_CTRL *d, WORD m, WORD *size) {
    static constexpr WORD sizes[LN21_FIXED_MESSAGES] = {32, 2, 2, 2, 2, 1, 1, 1, 8, 16, 2, 4, 4, 4};
    *size = sizes[m];
    switch (m) {
    case 0:
        return d->read_only_memory;
    case 1:
    case 2:
    case 3:
    case 4:
        return d->read_only_memory + 32 + 2 * (m - 1);
    case 5:
        return &d->number_input;
    case 6:
        return &d->device_error;
    case 7:
        return &d->input_report_en;
    case 8:
        return d->group_report_en;
    case 9:
        return d->device_name;
    case 10:
        return d->video_channel_status + 2;
    case 11:
        return d->video_control_reg;
    case 12:
        return d->video_filter_reg;
    default:
        return d->video_cctt_status;
    }
}

// The fixed message holding address, or LN21_FIXED_MESSAGES.
WORD fixed_message_of(DWORD address) {
    for (WORD m = 0; m < LN21_FIXED_MESSAGES; m++)
        if (address >= table[m].start && address < table[m].start + table[m].length)
            return m;
    return LN21_FIXED_MESSAGES;
}

} // namespace

const START_LOC_MESSAGE_TAG *const start_message_location = table.data();

BOOL get_xds_parameter(DWORD address, WORD *channel, WORD *xds_class, WORD *type, WORD *index) {
    if (address < LVA_VS1_DATA || address >= 5 * LVA_VS1_DATA ||
        (address % LVA_VS1_DATA) >= LVA_VS_DATA_RANGE)
        return FALSE;
    *channel = static_cast<WORD>(address / LVA_VS1_DATA - 1);
    *xds_class = static_cast<WORD>((address >> 8) & 0x0F);
    *type = static_cast<WORD>((address >> 5) & 0x07);
    *index = static_cast<WORD>(address & 0x1F);
    return TRUE;
}

BYTE *get_xds_class_data_pointer(LN21_DEVICE_CTRL *image, WORD channel, WORD xds_class, WORD type) {
    if (!image || channel > 3 || xds_class > 4 || type > 7)
        return nullptr;
    return image->xds_data[channel].packet[xds_class][type];
}

BOOL ln21_store_message(LN21_DEVICE_CTRL *image, DWORD address, WORD length, BOOL nvm,
                        const BYTE *data) {
    if (!image || nvm || !data)
        return FALSE;
    for (WORD m = 0; m < LN21_FIXED_MESSAGES; m++) {
        if (address != table[m].start)
            continue;
        WORD size = 0;
        BYTE *field = fixed_field(image, m, &size);
        WORD n = length < size ? length : size; // never past the field
        image->rx_msg_flag[m] = 1;
        if (memcmp(field, data, n) == 0)
            return FALSE;
        memcpy(field, data, n);
        return TRUE;
    }
    WORD ch, c, type, index;
    // A packet is its length byte and at least that: a message of no bytes is no packet.
    if (length == 0 || length > XDSLENGTH || !get_xds_parameter(address, &ch, &c, &type, &index) ||
        c > 4 || type > 7)
        return FALSE;
    if (c == 0 && type == 4 && length != 1 && length != 3)
        return FALSE;
    BYTE *record = get_xds_class_data_pointer(image, ch, c, type);
    image->rx_xds_msg_flag[ch][c][type] = 1;
    WORD n = static_cast<WORD>(length - 1);
    if (record[0] == n && memcmp(record + 1, data + 1, n) == 0)
        return FALSE;
    record[0] = static_cast<BYTE>(n);
    memset(record + 1, 0, XDSLENGTH);
    memcpy(record + 1, data + 1, n);
    return TRUE;
}

BYTE get_one_byte_data(BYTE *received, const LN21_DEVICE_CTRL *d, DWORD address) {
    WORD m = fixed_message_of(address);
    if (m < LN21_FIXED_MESSAGES) {
        *received = d->rx_msg_flag[m];
        DWORD at = address - table[m].start;
        WORD size = 0;
        const BYTE *field = fixed_field(const_cast<LN21_DEVICE_CTRL *>(d), m, &size);
        return field[at];
    }
    WORD ch, c, type, index;
    if (get_xds_parameter(address, &ch, &c, &type, &index) && c <= 4) {
        *received = d->rx_xds_msg_flag[ch][c][type];
        return d->xds_data[ch].packet[c][type][index + 1];
    }
    return 0;
}

void ln21rdr_get_request_data(const LN21_DEVICE_CTRL *image, char *buffer, WORD buffer_length,
                              DWORD location, WORD length, WORD format) {
    if (!buffer || !buffer_length)
        return;
    buffer[0] = 0;
    if (!image || format > 2)
        return;
    static constexpr char hex[] = "0123456789ABCDEF";
    BYTE received = 0;
    WORD n = 0;
    for (DWORD a = location; a < location + length; a++) {
        BYTE b = get_one_byte_data(&received, image, a);
        if (format == 1) {
            if (n + 2 + 1 > buffer_length)
                continue;
            buffer[n++] = hex[b >> 4];
            buffer[n++] = hex[b & 0x0F];
        } else if (format == 0) {
            if (n + 3 + 1 > buffer_length)
                continue;
            buffer[n++] = static_cast<char>('0' + b / 100);
            buffer[n++] = static_cast<char>('0' + b / 10 % 10);
            buffer[n++] = static_cast<char>('0' + b % 10);
        } else {
            if (n + 1 > buffer_length - 1)
                continue;
            buffer[n++] = b >= 0x20 && b < 0x7F ? static_cast<char>(b) : '.';
        }
    }
    buffer[n] = 0;
    if (!received)
        buffer[0] = 0;
}

void set_msg_no(DWORD location, int32_t *start, int32_t *end) {
    for (int32_t i = 0; i < TOTAL_MESSAGE_NUM; i++) {
        if (location < table[i].start) {
            *start = i;
            *end = i - 1;
            return;
        }
        if (location < table[i].start + table[i].length) {
            *start = *end = i;
            return;
        }
    }
    *start = TOTAL_MESSAGE_NUM;
    *end = TOTAL_MESSAGE_NUM - 1;
}
