// The changeover's saved state: the bodies of "~DUZURED" private records (record name, NUL,
// information) read back as the record handler passes them on, in a changeover mode the first
// byte picks. The saved status stays one the decisions know, whatever the record says.
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/settings.h"
#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"
#include "net/changeover/changeover.h"

int fuzz_xover_state(const uint8_t *data, size_t size) {
    zeb_fuzz::start_runtime();
    xover_pd_store = [](const char *, WORD) -> BOOL { return TRUE; };
    zeb_fuzz::cursor in{data, size};
    xover_mode = in.byte() & 3;
    xover_default_active_status = XAS_UNKNOWN;
    std::string body(reinterpret_cast<const char *>(in.data), in.size);
    size_t nul = body.find('\0');
    std::string record = body.substr(0, nul);
    // The information block is 64 bytes, NUL-ended by the handler.
    std::string info = nul == std::string::npos ? "" : body.substr(nul + 1, 64);
    info = info.c_str();
    zeb_fuzz::input_begin();
    xover_saved_status_read("~DUZURED", record.c_str(), info.c_str());
    zeb_fuzz::input_end();
    if (xover_default_active_status > XAS_ACTIVE)
        abort();
    return 0;
}
