// Stand-ins for the consoles, service ports and debug pages: each logs "stand-in" and its name and
// answers "done".
#include "console/standins.h"

#include "comm/tcpip.h"
#include "console/waqsdr.h"
#include "log/logger.h"

static void standin(const char *name) {
    dbg_printf("\nstand-in %s ", name);
}

BOOL display_page_init() {
    standin("display_page_init");
    return TRUE;
}

void RemTermPortInit() {
    standin("RemTermPortInit");
}

// The FTP server's start is where the TCP/IP layer is set up; the server itself is a stand-in.
void FTPserv_init() {
    comm_tcpip_setup();
    standin("FTPserv_init (FTP server)");
}

BOOL FTPserv_setup() {
    standin("FTPserv_setup");
    return TRUE;
}

void RemTermPortStart() {
    standin("RemTermPortStart");
}

void gcfload_init() {
    standin("gcfload_init");
}

// Of the TCP console link only its status-device report queue is built.
void waqnet_init() {
    waqnet_sdr_init();
    standin("waqnet_init");
}

void waqnet_server_setup2(int) {
    standin("waqnet_server_setup2");
}

void TmPortInit() {
    standin("TmPortInit");
}

// Called on every main page: it logs nothing.
BOOL debug_flag_name(int, char *, size_t) {
    return FALSE;
}

BYTE debug_tally_status[DEBUG_TALLY_STATUS_SIZE];
