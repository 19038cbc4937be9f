// Builders and parsers of the 5911 wire formats: control messages, the UDP packet header and
// the TCP frame with its reassembly. Every read is bounded by the length received.
#include "gpi/boards/dio5911msg.h"

#include <cstring>

#include "util/uipcrc.h"

namespace {

WORD get16(const BYTE *p) {
    return static_cast<WORD>(p[0] | p[1] << 8);
}

void put16(BYTE *p, WORD v) {
    p[0] = static_cast<BYTE>(v);
    p[1] = static_cast<BYTE>(v >> 8);
}

void write_ctrlheader(BYTE *dst, BYTE function_code, BYTE message_class, WORD data_length) {
    dst[0] = function_code;
    dst[1] = message_class;
    dst[2] = 1;
    put16(dst + 3, data_length);
}

// Collects the entries of one 8-input group and hands the run over when the group changes.
struct GroupRun {
    DIO5911_GROUP_STATUS apply;
    void *context;
    WORD group = 0;
    BYTE status = 0;
    BYTE reported = 0;
    bool open = false;

    void add(DWORD channel, bool on) {
        WORD g = static_cast<WORD>(channel / 8);
        if (open && g != group) {
            apply(context, group, status, reported);
            status = reported = 0;
        }
        open = true;
        group = g;
        BYTE bit = static_cast<BYTE>(1u << (channel % 8));
        reported |= bit;
        if (on)
            status |= bit;
    }
    void finish() {
        if (open && reported)
            apply(context, group, status, reported);
    }
};

} // namespace

const char *dio5911com_function_code_name(BYTE function_code) {
    static const char *const names[] = {"NUL", "IPC", "OPC", "IPS", "OPS",
                                        "DEV", "CRT", "CRP", "VOC"};
    return function_code < sizeof names / sizeof names[0] ? names[function_code] : "??";
}

const char *dio5911com_message_class_name(BYTE message_class) {
    static const char *const names[] = {"NUL", "CMD", "TRO", "TRC", "QRY", "QRP", "NTF"};
    return message_class < sizeof names / sizeof names[0] ? names[message_class] : "??";
}

DIO5911_ACTION dio5911msg_classify(BYTE function_code, BYTE message_class, WORD *format_offset) {
    *format_offset = 5;
    if (function_code == CC_IPC) {
        switch (message_class) {
        case MC_CMD:
        case MC_QRP:
        case MC_NTF:
            return DIO5911_ACTION::input_status;
        case MC_TRO:
            return DIO5911_ACTION::answer_trc;
        case MC_QRY:
            return DIO5911_ACTION::answer_qrp_active;
        default:
            return DIO5911_ACTION::ignore;
        }
    }
    if (function_code == CC_VOC) {
        switch (message_class) {
        case MC_CMD:
            // A virtual board's output change: its outputs are this unit's inputs.
            *format_offset = 9;
            return DIO5911_ACTION::input_status;
        case MC_QRP:
        case MC_NTF:
            return DIO5911_ACTION::input_status;
        case MC_QRY:
            return DIO5911_ACTION::answer_qrp;
        default:
            return DIO5911_ACTION::ignore;
        }
    }
    return DIO5911_ACTION::ignore;
}

WORD dio5911msg_input_query(BYTE *dst, WORD size) {
    if (size < 8)
        return 0;
    write_ctrlheader(dst, CC_IPC, MC_QRY, 3);
    dst[5] = DF_IO_ADDRESS_LIST;
    put16(dst + 6, 0);
    return 8;
}

BOOL dio5911msg_output_open(DIO5911_OUTPUT_WRITER *w, BYTE *dst, WORD size, BOOL virtual_board) {
    w->dst = dst;
    w->size = size;
    w->length = 0;
    w->count = 0;
    if (size < 12)
        return FALSE;
    write_ctrlheader(dst, virtual_board ? CC_VOC : CC_OPC, MC_CMD, 7);
    put16(dst + 5, 0); // StartTime
    put16(dst + 7, GPI_NULL_DURATION);
    dst[9] = DF_IO_COMMAND;
    put16(dst + 10, 0);
    w->length = 12;
    return TRUE;
}

BOOL dio5911msg_output_add(DIO5911_OUTPUT_WRITER *w, WORD address, BOOL state) {
    // The batch takes a word only while more than 2 bytes remain, as the boards expect.
    if (w->length < 12 || w->size - w->length <= 2)
        return FALSE;
    put16(w->dst + w->length,
          static_cast<WORD>((address & DIO5911_IO_ADDRESS) | (state ? DIO5911_IO_STATE : 0)));
    w->length = static_cast<WORD>(w->length + 2);
    w->count++;
    put16(w->dst + 3, static_cast<WORD>(w->length - DIO5911_CTRLHEADER_SIZE));
    put16(w->dst + 10, w->count);
    return TRUE;
}

WORD dio5911msg_answer_request(const BYTE *msg, WORD length, WORD format_offset, BYTE reply_class,
                               WORD first, DIO5911_STATE_LOOKUP lookup, void *context, BYTE *dst,
                               WORD size, BOOL *overrun) {
    *overrun = FALSE;
    if (length < format_offset + 3u || msg[format_offset] != DF_IO_ADDRESS_LIST || size < 8)
        return 0;
    WORD entries = get16(msg + format_offset + 1);
    write_ctrlheader(dst, CC_IPC, reply_class, 3);
    dst[5] = DF_IO_STATUS;
    WORD count = 0;
    WORD out = 8;
    size_t in = format_offset + 3u;
    for (WORD e = 0; e < entries && !*overrun; e++) {
        if (in + 2 > length)
            break;
        WORD w = get16(msg + in);
        in += 2;
        DWORD start = w & DIO5911_IO_ADDRESS;
        DWORD n = 1;
        if (w & DIO5911_IO_RANGE) {
            if (in + 2 > length)
                break;
            n = get16(msg + in);
            in += 2;
        }
        for (DWORD a = start; a < start + n; a++) {
            if (out + 2u > size) {
                *overrun = TRUE;
                break;
            }
            BOOL on = lookup(context, first + a);
            put16(dst + out,
                  static_cast<WORD>((a & DIO5911_IO_ADDRESS) | (on ? DIO5911_IO_STATE : 0)));
            out = static_cast<WORD>(out + 2);
            count++;
        }
    }
    put16(dst + 3, static_cast<WORD>(out - DIO5911_CTRLHEADER_SIZE));
    put16(dst + 6, count);
    return out;
}

BOOL dio5911msg_input_status(const BYTE *msg, WORD length, WORD format_offset, WORD first,
                             DIO5911_GROUP_STATUS apply, void *context) {
    if (length < format_offset + 3u)
        return FALSE;
    BYTE format = msg[format_offset];
    WORD count = get16(msg + format_offset + 1);
    size_t in = format_offset + 3u;
    GroupRun run{apply, context};
    if (format == DF_IO_COMMAND || format == DF_IO_STATUS) {
        for (WORD i = 0; i < count && in + 2 <= length; i++, in += 2) {
            WORD w = get16(msg + in);
            run.add(first + DWORD(w & DIO5911_IO_ADDRESS), w & DIO5911_IO_STATE);
        }
    } else if (format == DF_IO_BITMAP) {
        // Only the first block is taken; its bitmap is indexed by the address itself.
        if (count == 0 || in + 4 > length)
            return TRUE;
        WORD s = get16(msg + in) & DIO5911_IO_ADDRESS;
        WORD e = get16(msg + in + 2) & DIO5911_IO_ADDRESS;
        const BYTE *bitmap = msg + in + 4;
        size_t bytes = length - (in + 4);
        for (WORD a = s; a < e; a++) {
            if (a / 8u >= bytes)
                break;
            run.add(first + DWORD(a), bitmap[a / 8] & (1u << (a % 8)));
        }
    } else {
        return FALSE;
    }
    run.finish();
    return TRUE;
}

WORD dio5911udp_header_write(BYTE *dst, BYTE cmd, WORD mseq, WORD aseq, WORD didx, WORD sidx,
                             WORD length) {
    memcpy(dst, UDPPACKETID, 8);
    dst[8] = cmd;
    put16(dst + 9, mseq);
    put16(dst + 11, aseq);
    put16(dst + 13, didx);
    put16(dst + 15, sidx);
    put16(dst + 17, length);
    return DIO5911UDP_HEADER_SIZE;
}

DIO5911UDP_CHECK dio5911udp_header_check(const BYTE *datagram, size_t received,
                                         DIO5911UDP_HEADER *header) {
    if (received < 8 || memcmp(datagram, UDPPACKETID, 8) != 0)
        return DIO5911UDP_CHECK::bad_id;
    if (received < DIO5911UDP_HEADER_SIZE)
        return DIO5911UDP_CHECK::short_header;
    memcpy(header->packetid, datagram, 8);
    header->cmd = datagram[8];
    header->mseq = get16(datagram + 9);
    header->aseq = get16(datagram + 11);
    header->didx = get16(datagram + 13);
    header->sidx = get16(datagram + 15);
    header->length = get16(datagram + 17);
    if (header->length > DIO5911UDP_BUFLEN || header->length > received - DIO5911UDP_HEADER_SIZE)
        return DIO5911UDP_CHECK::bad_length;
    return DIO5911UDP_CHECK::ok;
}

WORD dio5911tcp_frame_write(BYTE *dst, WORD size, BYTE command, const BYTE *data, WORD length) {
    if (length > DIO5911TCP_DATA_MAX || size < DIO5911_TCPHEADER_SIZE + length)
        return 0;
    memcpy(dst, "QRRQ", 4);
    dst[4] = command;
    put16(dst + 5, length);
    put16(dst + 7, UIP_CalculateCRC(dst, 7, 0));
    if (length)
        memmove(dst + DIO5911_TCPHEADER_SIZE, data, length);
    put16(dst + 9, UIP_CalculateCRC(dst + DIO5911_TCPHEADER_SIZE, length, 0));
    return static_cast<WORD>(DIO5911_TCPHEADER_SIZE + length);
}

BOOL dio5911tcp_msg_valid(const BYTE *frame, WORD length) {
    if (length < DIO5911_TCPHEADER_SIZE || memcmp(frame, "QRRQ", 4) != 0)
        return 0;
    WORD data_length = get16(frame + 5);
    if (length < DIO5911_TCPHEADER_SIZE + data_length)
        return 0;
    if (UIP_CalculateCRC(frame, 7, 0) != get16(frame + 7))
        return 0;
    if (UIP_CalculateCRC(frame + DIO5911_TCPHEADER_SIZE, data_length, 0) != get16(frame + 9))
        return 0;
    return 1;
}

COMERR dio5911tcp_reassemble(DIO5911TCP_RX *rx, const BYTE *bytes, size_t count,
                             DIO5911TCP_DELIVER deliver, void *context) {
    while (count > 0) {
        size_t room = sizeof rx->data - rx->used;
        size_t take = count < room ? count : room;
        memcpy(rx->data + rx->used, bytes, take);
        rx->used = static_cast<WORD>(rx->used + take);
        bytes += take;
        count -= take;
        WORD at = 0;
        while (rx->used - at >= DIO5911_TCPHEADER_SIZE) {
            const BYTE *frame = rx->data + at;
            WORD data_length = get16(frame + 5);
            if (data_length > DIO5911TCP_DATA_MAX) {
                // No frame this long can be held: the stream cannot be trusted past here.
                rx->used = 0;
                return COMERR_BUFFER;
            }
            WORD frame_length = static_cast<WORD>(DIO5911_TCPHEADER_SIZE + data_length);
            if (rx->used - at < frame_length)
                break;
            if (!dio5911tcp_msg_valid(frame, frame_length)) {
                rx->used = 0;
                deliver(context, DIO5911TCP_FRAME::invalid, nullptr, 0);
                return COMERR_RXERR;
            }
            if (frame[4] == TCP_RESET)
                deliver(context, DIO5911TCP_FRAME::reset, nullptr, 0);
            else
                deliver(context, DIO5911TCP_FRAME::data, frame + DIO5911_TCPHEADER_SIZE,
                        data_length);
            at = static_cast<WORD>(at + frame_length);
        }
        memmove(rx->data, rx->data + at, rx->used - at);
        rx->used = static_cast<WORD>(rx->used - at);
    }
    return COMERR_OK;
}
