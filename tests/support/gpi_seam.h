// Sets GPI channels for tests of the tally keywords through the real GPI model: channels 0-511
// belong to a 5910 port on logical port 6 (made in-process, without its serial line), and a
// channel's state changes through the board's input update, as a poll reply would change it.
#pragma once

#include "core/settings.h"
#include "exec/report.h"
#include "gpi/boards/dio5910.h"
#include "gpi/gpiport.h"

namespace zeb_test {

inline BOOL gpi_channel_state_set(WORD channel, BOOL state) {
    if (channel >= MAX_5910_IO_PER_PORT) {
        report_error(ERR_WARNING, "Value out of range");
        return FALSE;
    }
    static bool made = false;
    if (!made) {
        made = true;
        gpi_board_hooks_fill();
        gpiport_ctrl[6] = {GPIPORTTYPE_5910, 0, 6, 0};
        for (WORD p = 0; p < MAX_GPI_PORT; p++)
            if (p != 6)
                gpiport_ctrl[p] = {GPIPORTTYPE_UNKNOWN, 0, GPI_NO_LPORT,
                                   static_cast<int16_t>(MAX_GPI_IO)};
        gpiport_input_map();
        // Without a serial line: the unit's serial devices off, so the port keeps its record
        // with no tasks or traffic (a line whose device is only missing would be installed).
        serial_enable = FALSE;
        dio5910_init();
        DWORD list = 6u << 16;
        dio5910_inputs_setup(1, &list);
    }
    WORD idx = dio5910_port_of(6);
    if (idx >= MAX_5910_PORT)
        return FALSE;
    WORD group = static_cast<WORD>(channel / 8);
    BYTE bit = static_cast<BYTE>(1 << (channel % 8));
    BYTE now;
    {
        std::lock_guard<std::recursive_mutex> hold(dio5910_tally_info(idx));
        now = dio5910_port_ctrl[idx].group[group].input_status[0];
    }
    dio5910_input_state_update(idx, group, static_cast<BYTE>(state ? now | bit : now & ~bit));
    return TRUE;
}

} // namespace zeb_test
