// Variable values: a name and a value (the input split at its first NUL) set as a public
// variable, read back and destroyed; a system variable's name ("_SYSVAR_...") runs its owner's
// handler on the value, as a "VC" record or the console would.
#include <string>

#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"
#include "fuzz/env/unit_env.h"
#include "var/named.h"

int fuzz_variables(const uint8_t *data, size_t size) {
    zeb_fuzz::start_unit();
    std::string text(reinterpret_cast<const char *>(data), size);
    size_t split = text.find('\0');
    std::string name = text.substr(0, split);
    std::string value = split == std::string::npos ? "" : text.substr(split + 1);
    value.resize(strnlen(value.c_str(), value.size()));
    zeb_fuzz::input_begin();
    set_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, name.c_str(), value.c_str());
    char back[1024];
    get_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, name.c_str(), back, sizeof back);
    destroy_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, name.c_str(), nullptr);
    zeb_fuzz::input_end();
    return 0;
}
