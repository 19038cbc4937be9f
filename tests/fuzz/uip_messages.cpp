// Messages of the front panel (first byte even) and of the changeover unit (odd) through their
// handlers on fresh state: fields acted on at once and deferred actions, with restarts kept
// from ending the process; nothing may stop the unit.
#include <string>

#include "comm/ip/netset.h"
#include "core/restart.h"
#include "core/settings.h"
#include "exec/taskcheck.h"
#include "frontpanel/uipmsg.h"
#include "frontpanel/uiptask.h"
#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"
#include "fuzz/env/unit_env.h"

int fuzz_uip_messages(const uint8_t *data, size_t size) {
    zeb_fuzz::start_runtime();
    zeb_fuzz::start_unit(); // the unit list's queues and the network tables
    ZEB8800_exit_enabled = FALSE;
    lttng_report_enable = FALSE;
    zeb_fuzz::cursor in{data, size};
    uint8_t mode = in.byte();
    std::string message(reinterpret_cast<const char *>(in.data), in.size > 320 ? 320 : in.size);
    comtcpip_number_network_devices = 1;
    const DWORD card[5] = {0xC0A8010A, 0xFFFFFF00, 0xC0A80101, 0, 0};
    memcpy(comtcpip_local_network_info[0], card, sizeof card);
    zeb_fuzz::input_begin();
    BYTE *bytes = reinterpret_cast<BYTE *>(message.data());
    WORD length = static_cast<WORD>(message.size());
    if (mode & 1)
        aco_main_rx_process(UIP_ACO_PORT, RXE_READY, bytes, length);
    else
        uip_main_rx_process(UIP_STD_PORT, RXE_READY, bytes, length);
    zeb_fuzz::input_end();
    return 0;
}
