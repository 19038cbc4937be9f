// Stand-ins for the consoles, service ports and debug pages, until they are built:
// each logs its name (once for those polled every few seconds) and answers "done".
#pragma once

#include "port/wintypes.h"

BOOL display_page_init();
void RemTermPortInit();
void FTPserv_init();
BOOL FTPserv_setup();
void RemTermPortStart();
void gcfload_init();
void waqnet_init();
void waqnet_server_setup2(int user);
void TmPortInit();
