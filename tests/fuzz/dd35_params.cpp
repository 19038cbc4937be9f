// The DD35 port's parameter texts ("DD35PI", "DD35DD", "DD35PT", "DD35"), each line of the input
// one text, applied to a port record of no line; then a define-poll for every stored
// parallel-input address, as the main would send it, so the stored bytes are used.
#include <cstring>
#include <string>

#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"
#include "readers/bts/mpkdd35.h"

int fuzz_dd35_params(const uint8_t *data, size_t size) {
    zeb_fuzz::start_runtime();
    static bool made = false;
    if (!made) {
        mpkDD35_init();
        made = true;
    }
    // The handler finds its port through the lookup; logical port 3 carries record 0.
    MPKDD35_PORT *p = &mpkDD35_port[0];
    p->logical_port = 3;
    p->poll_timeout = MPK_POLL_TIMEOUT;
    p->pi_count = 0;
    memset(p->parallel_in_bytes, 0, sizeof p->parallel_in_bytes);
    mpkDD35_port_lookup[3].port_idx = 0;
    mpkDD35_port_lookup[3].swtr_idx = 0;
    zeb_fuzz::input_begin();
    std::string text(reinterpret_cast<const char *>(data), size);
    size_t at = 0;
    while (at <= text.size()) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos)
            nl = text.size();
        std::string line = text.substr(at, nl - at);
        mpkdd35_paramset_fnc(3, line.c_str());
        at = nl + 1;
    }
    for (WORD i = 0; i < p->pi_count && i < MPK_PIBYTES; i++)
        mpkdd35_assign_device_poll(0, p->parallel_in_bytes[i].mpk_address,
                                   static_cast<BYTE>(i + 1));
    mpkDD35_device_delete_check(0, TRUE);
    mpkDD35_port_lookup[3].port_idx = MPK_MAX_PORT;
    mpkDD35_port_lookup[3].swtr_idx = MPK_MAX_SWTR;
    zeb_fuzz::input_end();
    return 0;
}
