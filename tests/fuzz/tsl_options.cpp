// TSL option values: the per-port option variables ("TslVer_", "TslPairing_", "TslWrapper_"
// and the port name) set to the input's values and read by the TSL drivers' option check, and
// the driver-wide version switch's handler. The input is the port name, then the three values
// and the switch's text, each ended by NUL. The variables are destroyed afterwards and the
// version switch put back.
#include <string>
#include <vector>

#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"
#include "fuzz/env/unit_env.h"
#include "var/named.h"
#include "var/sysvar.h"
#include "writers/tsl/tslfmt.h"

namespace {

std::vector<std::string> fields(const uint8_t *data, size_t size, size_t count) {
    std::vector<std::string> out(count);
    size_t at = 0;
    for (size_t i = 0; i < count && at <= size; i++) {
        size_t end = at;
        while (end < size && data[end] != 0)
            end++;
        out[i].assign(reinterpret_cast<const char *>(data) + at, end - at);
        at = end + 1;
    }
    return out;
}

} // namespace

int fuzz_tsl_options(const uint8_t *data, size_t size) {
    zeb_fuzz::start_unit();
    std::vector<std::string> f = fields(data, size, 5);
    const char *keywords[] = {"TslVer_", "TslPairing_", "TslWrapper_"};
    WORD saved_version = koqtslu_vers;
    zeb_fuzz::input_begin();
    std::vector<std::string> names;
    for (int k = 0; k < 3; k++) {
        names.push_back(keywords[k] + f[0]);
        set_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, names.back().c_str(), f[k + 1].c_str());
    }
    WORD version = TSLV_4_0, option = 0;
    BOOL pairing = FALSE;
    tsl_option_check(&version, &pairing, &option, f[0].c_str());
    koqtslu_variable_hdlr(SV_KOQTSL_VERSION, f[4].c_str());
    for (const std::string &name : names)
        destroy_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, name.c_str(), nullptr);
    koqtslu_vers = saved_version;
    zeb_fuzz::input_end();
    return 0;
}
