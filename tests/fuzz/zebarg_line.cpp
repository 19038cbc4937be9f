// Argument lines: one line through zebarg_process (the first input byte chooses whether it
// comes as a command-line word or as a line of a file), then every setting an argument line
// may move is put back.
#include <unistd.h>

#include <cstring>
#include <string>

#include "core/zebarg.h"
#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"
#include "fuzz/env/zebarg_env.h"

int fuzz_zebarg_line(const uint8_t *data, size_t size) {
    zeb_fuzz::zebarg_start();
    // A line holds no NUL; the text ends at the first one, as a C string would.
    std::string line(reinterpret_cast<const char *>(data), size);
    line.resize(strnlen(line.c_str(), line.size()));
    zeb_fuzz::input_begin();
    zebarg_process(line.c_str());
    zeb_fuzz::input_end();
    zeb_fuzz::zebarg_reset();
    return 0;
}
