// Surroundings shared by the fuzz targets: the runtime started once per process on a temporary
// ZEB_ROOT, reports kept off the screen while fuzzing, and the per-input guard that turns a
// fatal stop or an exit into a crash the fuzzer (or the replay test) sees.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zeb_fuzz {

// Starts the port layer, logger and file layer once; the folders exist afterwards. Returns
// the temporary root.
const std::string &start_runtime();

// Makes the configuration folder (the default one) and sets every record file type to its
// current version, as the record store's tests do; after start_runtime.
void start_cfg();

// Reports and screen lines go to /dev/null (the libFuzzer programs call it; the replay test
// keeps them, so a failure shows what was reported).
void quiet();

// Full path of a file under the temporary root ("root/ZEBSYS/X").
std::string root_path(std::string_view relative);
// Full path of a program file name, in the folder the unit keeps it in ("X.XPT" in the
// configuration folder, "ZEBARG.TXT" in the system folder).
std::string unit_path(const char *name);
// Writes bytes as the whole file at path (made or replaced).
void write_file(const std::string &path, const uint8_t *data, size_t size);

// Brackets one input: before, the fatal switch off (a fatal report returns, so that it is
// seen here); after, a fatal report during the input aborts with the report's text.
void input_begin();
void input_end();

// Reads a little-endian value from a cursor over the input; zero once it runs out.
struct cursor {
    const uint8_t *data;
    size_t size;
    uint8_t byte() {
        if (!size)
            return 0;
        size--;
        return *data++;
    }
    uint16_t word() { return static_cast<uint16_t>(byte() | byte() << 8); }
};

} // namespace zeb_fuzz
