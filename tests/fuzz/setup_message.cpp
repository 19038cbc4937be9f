// Set-up messages as a tool sends them: the first byte picks the transport (UDP or a TCP
// connection) and whether the sender is an allowed tool; the rest is the message, header and
// data, through the dispatcher on fresh service state. Folder commands run under the temporary
// root; nothing may stop the unit.
#include <cstring>
#include <string>

#include "comm/ip/udp.h"
#include "core/settings.h"
#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"
#include "net/setup/setupzeb.h"

int fuzz_setup_message(const uint8_t *data, size_t size) {
    zeb_fuzz::start_runtime();
    zeb_fuzz::start_cfg();
    zeb_fuzz::cursor in{data, size};
    uint8_t mode = in.byte();
    snprintf(setup_tools, sizeof setup_tools, "%s", (mode & 2) ? "any" : "");
    SetupZEB_init();
    std::string message(reinterpret_cast<const char *>(in.data), in.size > 512 ? 512 : in.size);
    zeb_fuzz::input_begin();
    SetupZEB_rx_process((mode & 1) ? TRUE : FALSE, (mode & 1) ? MAX_UDP_PORT : 0xFFFF, 0x0A4D0402,
                        (mode & 1) ? SETUPZEB_UDP_PORT : SETUPZEB_TCP_PORT, message.data(),
                        static_cast<WORD>(message.size()));
    zeb_fuzz::input_end();
    return 0;
}
