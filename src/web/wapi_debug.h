// The information, firmware and debug log pages ("HT"), the terminal page, the debug history
// that the screen fills, and the web keyboard ("DBC"/"DBQ").
#pragma once

#include "port/wintypes.h"

// Empties the history and the keyboard ring and starts recording; once, at start.
void wapi_dbgh_init();
// The dispatcher's handlers of "HT" and "DBC"/"DBQ".
void wapi_ht_request(WORD slot, const char *user, const BYTE *request, WORD length);
void wapi_dbc_request(WORD slot, const char *user, const BYTE *request, WORD length);
// Idle work of the websocket task for a connection showing a debug page.
BOOL wapi_zebdbgh_send(WORD slot);
BOOL wapi_term_send(WORD slot);
BOOL wapi_term2_send(WORD slot);
