// The information, firmware and debug log pages ("HT"), the terminal page, the debug history
// that the screen fills, and the web keyboard ("DBC"/"DBQ").
#pragma once

#include <cstddef>
#include <cstdint>

#include "log/screen.h"
#include "port/wintypes.h"

constexpr DWORD DBGH_BUFFER_SIZE = 65536; // the debug history ring
constexpr int TERM_BUFFER_SIZE = 4096;    // the terminal page since its last clear
constexpr int TERM2_BUFFER_SIZE = 4096;   // the terminal page's overflow ring
constexpr int WEBTERM_KBD_SIZE = 255;     // the web keyboard ring (254 keys wait at most)

// Empties the history and the keyboard ring and starts recording; once, at start.
void wapi_dbgh_init();
// The dispatcher's handlers of "HT" and "DBC"/"DBQ".
void wapi_ht_request(WORD slot, const char *user, const BYTE *request, WORD length);
void wapi_dbc_request(WORD slot, const char *user, const BYTE *request, WORD length);
// Idle work of the websocket task for a connection showing a debug page.
BOOL wapi_zebdbgh_send(WORD slot);
BOOL wapi_term_send(WORD slot);
BOOL wapi_term2_send(WORD slot);

// The three pages to one connection; FALSE when no transmit function is installed.
BOOL wapi_zeredur_return(WORD slot, const char *code, const char *user, const char *page,
                         BOOL immediate);
BOOL wapi_zebfirm_return(WORD slot, const char *code, const char *user, const char *page,
                         BOOL immediate);
BOOL wapi_zebdbgh_return(WORD slot, const char *code, const char *user, const char *page,
                         BOOL immediate);
// One page message: NUL and the end mark are added to a message of non-zero length.
void wapi_send_htmlmsg(WORD slot, const BYTE *message, WORD length, BOOL immediate);
// A resource size as the information page shows it ("001,234 Bytes (1 KB)"); its length.
int wapi_data_resource_print(char *buffer, size_t size, uint64_t value);

// The screen's copy of one character (installed in the screen's wapi_debug_buffer_put slot):
// page 0 (the log view) feeds the history, any other page the terminal page.
void wapi_dbgh_buffer_put(int ch, PAGETYPE page);

// "DBC"/"DBQ": runs Code with Param (param_length bytes) for the connection; TRUE when the
// "DBS" reply is to be sent. Keystrokes ("04") and switching the debug log on ("05") take an
// administrator, as user.
BOOL wapi_debug_usercontrol_execute(WORD slot, const char *user, const char *code,
                                    const BYTE *param, WORD param_length);
// The "DBS" reply to the connection; TRUE when it was sent.
BOOL wapi_debug_usercontrol_return(WORD slot, const char *code, const BYTE *param,
                                   WORD param_length);

// The web keyboard ring: one writer (the websocket task), one reader (the keyboard reader).
void webterm_init();
BOOL webterm_kbhit();
int webterm_getch(); // 0 when no key waits
