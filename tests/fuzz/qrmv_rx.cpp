// The XUN-16 side: the answers' ETX framer over the input, and the same bytes as a frame's
// evaluated text, command variable and chassis names through the message builders and the
// console copy, each message checked against its buffer.
#include <cstring>

#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"
#include "fuzz/env/unit_env.h"
#include "writers/multiviewers/xun16.h"

namespace {

void qrmv_fuzz_sent(const BYTE *m, WORD n, void *) {
    if (n == 0 || n > QRMV_MESSAGE_SIZE || m[n - 1] != QRMV_ETX)
        abort();
    for (WORD i = 0; i + 1 < n; i++)
        if (m[i] == QRMV_ETX)
            abort();
}

} // namespace

int fuzz_qrmv_rx(const uint8_t *data, size_t size) {
    zeb_fuzz::start_runtime();
    zeb_fuzz::start_unit();
    zeb_fuzz::input_begin();
    BOOL overrun = FALSE;
    WORD messages = qrmv_rx_frame(data, size, &overrun);
    if (messages > size)
        abort();

    char text[1200];
    size_t t = size < sizeof text - 1 ? size : sizeof text - 1;
    memcpy(text, data, t);
    text[t] = 0;
    QRMV_PARM_NAMES names;
    qrmv_parameter_names_parse(text, &names);
    BYTE out[QRMV_MESSAGE_SIZE];
    WORD n = qrmv_frame_message_build(7, "binding.Tally07", &names, text, 299, out, sizeof out);
    if (n > 0)
        qrmv_fuzz_sent(out, n, nullptr);
    qrmv_cmdvar_messages(7, "frame.X", text, qrmv_fuzz_sent, nullptr);
    n = qrmv_chassis_message_build("MV1", text, out, QRMV_SHORT_SIZE);
    if (n > QRMV_SHORT_SIZE)
        abort();
    char copy[64];
    qrmvfrm_text_copy(0, copy, text, sizeof copy);
    if (strnlen(copy, sizeof copy) == sizeof copy)
        abort();
    zeb_fuzz::input_end();
    return 0;
}
