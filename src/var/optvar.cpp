// Options kept in global variables named by a keyword and the port or router they apply to: the
// look-up of the full name and of the cut one.
#include "var/optvar.h"

#include <cstring>

#include "util/snprintf.h"
#include "var/named.h"

namespace {

bool variable_exists(const char *name) {
    return find_variable_index(NULL_HASH_HDL, VARTYPE_PUBLIC, name, nullptr) == RETVAL_FOUND;
}

} // namespace

BOOL optvar_get(const char *keyword, const char *owner_name, WORD cut_length, char *value,
                WORD value_size, char *name_out, WORD name_size) {
    char name[VAR_NAME_MAX + 1] = "";
    size_t keyword_length = strnlen(keyword, VAR_NAME_MAX + 1);
    size_t owner_length = strnlen(owner_name, VAR_NAME_MAX + 1);
    // A full name too long for a variable cannot exist: only the cut form can.
    bool found = false;
    if (keyword_length + owner_length <= VAR_NAME_MAX) {
        MySnprintf(name, sizeof name, "%s%s", keyword, owner_name);
        found = variable_exists(name);
    }
    if (!found && owner_length > cut_length && keyword_length + cut_length <= VAR_NAME_MAX) {
        MySnprintf(name, sizeof name, "%s%.*s", keyword, static_cast<int>(cut_length), owner_name);
        found = variable_exists(name);
    }
    if (!found)
        return FALSE;
    get_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, name, value, value_size);
    if (name_out)
        MySnprintf(name_out, name_size, "%s", name);
    return TRUE;
}
