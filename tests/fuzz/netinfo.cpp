// The network settings file: the input as "NETINFO.BIN" read back as start-up reads it (CRC,
// addresses, host name). When the first input byte is odd the rest is written with its CRC in
// front, so that the fields behind the check are reached; otherwise the rest is the file as it
// is. The unit's settings are put back after each input.
#include <vector>

#include "comm/ip/netset.h"
#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"
#include "fuzz/env/unit_env.h"
#include "util/crc.h"

int fuzz_netinfo(const uint8_t *data, size_t size) {
    zeb_fuzz::start_unit();
    static const std::string file = zeb_fuzz::unit_path("NETINFO.BIN");
    zeb_fuzz::cursor in{data, size};
    bool with_crc = in.byte() & 1;
    std::vector<uint8_t> bytes;
    if (with_crc) {
        WORD crc = calculate_array_CRC(in.data, static_cast<int32_t>(in.size));
        bytes = {static_cast<uint8_t>(crc & 0xFF), static_cast<uint8_t>(crc >> 8)};
    }
    bytes.insert(bytes.end(), in.data, in.data + in.size);
    zeb_fuzz::write_file(file, bytes.data(), bytes.size());
    ZEBNETINFO saved = zeb_netinfo;
    zeb_fuzz::input_begin();
    DWORD address = 0, mask = 0, gateway = 0, dns = 0;
    char hostname[sizeof zeb_netinfo.hostname] = {};
    comtcpip_network_info_retrieve(&address, &mask, &gateway, &dns, hostname);
    zeb_fuzz::input_end();
    zeb_netinfo = saved;
    return 0;
}
