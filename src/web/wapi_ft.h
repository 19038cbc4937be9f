// Text file transfer ("FT"): blocks of a file read, an upload copy written and put in place,
// sizes, lists and deletes, from a page or from a peer unit.
#pragma once

#include "port/wintypes.h"

// The dispatcher's handler of "FT".
void wapi_ft_request(WORD slot, const char *user, const BYTE *request, WORD length);
