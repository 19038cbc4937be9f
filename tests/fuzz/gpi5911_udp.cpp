// One datagram as a 5911 board sends it: the header checked against what arrived, then the
// control message it carries classified and taken as the unit takes it (input states by group,
// or the answer to a request). Nothing is read past the datagram.
#include <cstdlib>

#include "fuzz/env/targets.h"
#include "gpi/dio5911msg.h"

int fuzz_gpi5911_udp(const uint8_t *data, size_t size) {
    DIO5911UDP_HEADER h;
    if (dio5911udp_header_check(data, size, &h) != DIO5911UDP_CHECK::ok)
        return 0;
    if (h.length > DIO5911UDP_BUFLEN || DIO5911UDP_HEADER_SIZE + size_t(h.length) > size)
        abort();
    const BYTE *msg = data + DIO5911UDP_HEADER_SIZE;
    if (h.length < DIO5911_CTRLHEADER_SIZE)
        return 0;
    WORD offset = 0;
    DIO5911_ACTION action = dio5911msg_classify(msg[0], msg[1], &offset);
    if (action == DIO5911_ACTION::input_status) {
        dio5911msg_input_status(
            msg, h.length, offset, 6144,
            [](void *, WORD group, BYTE status, BYTE reported) {
                if (status & ~reported || group >= 10240 / 8 + 4096 / 8 * 4)
                    abort();
            },
            nullptr);
    } else if (action != DIO5911_ACTION::ignore) {
        BYTE reply[DIO5911UDP_BUFLEN];
        BOOL overrun = FALSE;
        WORD n = dio5911msg_answer_request(
            msg, h.length, offset, MC_QRP, 6144, [](void *, DWORD c) -> BOOL { return c & 1; },
            nullptr, reply, sizeof reply, &overrun);
        if (n > sizeof reply || (n && (reply[3] | reply[4] << 8) + 5 != n))
            abort();
    }
    return 0;
}
