// Options kept in global variables whose name is an option keyword followed by the name of the
// port or router they apply to ("TslVer_<port>", "SubType_<port>"), as readers and writers
// read them, and the shorter names older configurations give such variables.
#pragma once

#include "port/wintypes.h"

// Reads the global variable keyword + owner_name. When no variable of the full name exists, the
// name with owner_name cut to cut_length characters is tried, so configurations written against
// the short form keep working. TRUE when a variable was found; value holds its text and
// name_out, when given, the name that was found.
BOOL optvar_get(const char *keyword, const char *owner_name, WORD cut_length, char *value,
                WORD value_size, char *name_out = nullptr, WORD name_size = 0);
