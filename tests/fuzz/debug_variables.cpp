// The debug-flag and debug-channel system variables: the first byte chooses the variable, the
// rest is its text (cut at the first zero byte). Flags and channel are restored after each
// input; whatever the text, only flags 0-175 and channels 0-15 or none may result.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console/debug/dbgport.h"
#include "core/settings.h"
#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"
#include "log/debugflags.h"
#include "var/sysvar.h"

int fuzz_debug_variables(const uint8_t *data, size_t size) {
    zeb_fuzz::start_runtime();
    if (size == 0)
        return 0;
    int32_t type = data[0] & 1 ? SV_DEBUG_CHANNEL : SV_DEBUG_FLAG;
    std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    text.resize(strnlen(text.c_str(), text.size()));
    BOOL flags[NUM_DEBUG_FLAG];
    std::copy(std::begin(debug_flag), std::end(debug_flag), flags);
    WORD channel = debug_channel;
    zeb_fuzz::input_begin();
    debug_variable_hdlr(type, text.c_str());
    zeb_fuzz::input_end();
    if (debug_channel != 255 && debug_channel > 15)
        abort();
    std::copy(std::begin(flags), std::end(flags), debug_flag);
    debug_channel = channel;
    return 0;
}
