// The in-process receive seam: the bytes a terminal with break marking would deliver (a break
// as 0xFF 0x00 0x00, a data 0xFF doubled) go through the port's break filter to its handler.
#include "comm/serial/asyncseam.h"

BOOL comasync_receive_inject(LPORT logical_port, BYTE byte, BOOL brk) {
    if (logical_port >= MAX_COMASYNC_PORT)
        return FALSE;
    PORT_CTRL &pc = async_port_ctrl[logical_port];
    // Counted as the port task counts its calls, so an uninstall waits for this one too.
    pc.delivering.fetch_add(1);
    BOOL done = FALSE;
    SERIAL_INTPT_HDLR handler = pc.intpt_hdlr;
    if (pc.installed && pc.serial_callback_running.load() && handler && pc.allow_break_char &&
        (comasync_enable_bits(logical_port) & ASYNC_ENABLE_RX)) {
        BYTE marked[3] = {0xFF, 0x00, 0x00};
        WORD n = 3;
        if (!brk) {
            marked[0] = marked[1] = byte;
            n = byte == 0xFF ? 2 : 1;
        }
        for (WORD i = 0; i < n; i++)
            if (WORD type = comasync_break_filter(logical_port, marked[i]))
                handler(logical_port, type, nullptr);
        done = TRUE;
    }
    pc.delivering.fetch_sub(1);
    return done;
}
