// Stand-ins for the consoles, service ports and debug pages: each logs "stand-in" and its name and
// answers "done".
#include "console/standins.h"

#include "comm/devsetup.h"
#include "comm/tcpip.h"
#include "console/waqnet.h"
#include "console/waqsdr.h"
#include "core/settings.h"
#include "exec/report.h"
#include "log/logger.h"
#include "memory/sdvalloc.h"
#include "statdev/names.h"
#include "statdev/statdev.h"
#include "util/snprintf.h"
#include "util/strings.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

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

namespace {
std::mutex waqnet_calls_lock;
// Never destroyed: a supervisor re-read may still record while the process exits.
std::vector<std::string> &waqnet_calls = *new std::vector<std::string>;

void waqnet_call_record(const char *format, unsigned a, unsigned long b) {
    char line[48];
    snprintf(line, sizeof line, format, a, b);
    std::lock_guard<std::mutex> hold(waqnet_calls_lock);
    if (waqnet_calls.size() >= 64)
        waqnet_calls.erase(waqnet_calls.begin());
    waqnet_calls.emplace_back(line);
}
} // namespace

void waqnet_client_define(WORD line, char *, char *, DWORD p1, DWORD, DWORD) {
    waqnet_call_record("client %u %08lx", line, p1);
}

void waqnet_autosetup_fnc(WORD code, char *, char *, DWORD p1, DWORD, DWORD) {
    if (code == 10)
        waqnet_autosetup = p1 ? TRUE : FALSE;
    waqnet_call_record("autosetup %u %lu", code, p1);
}

std::vector<std::string> waqnet_standin_calls(BOOL clear) {
    std::lock_guard<std::mutex> hold(waqnet_calls_lock);
    std::vector<std::string> v = waqnet_calls;
    if (clear)
        waqnet_calls.clear();
    return v;
}

void TmPortInit() {
    standin("TmPortInit");
}

// Called on every main page: it logs nothing.
BOOL debug_flag_name(int, char *, size_t) {
    return FALSE;
}

BYTE debug_tally_status[DEBUG_TALLY_STATUS_SIZE];

// ---- The TCP console link's side of the serial console, until that link is built ----

std::atomic<BOOL> waqnet_enabled{FALSE};
std::atomic<BOOL> ZEBcona_local_console_ignore{FALSE};

void waqnet_message_output(const char *, WORD) {
    static std::atomic<BOOL> said{FALSE};
    if (!said.exchange(TRUE))
        standin("waqnet_message_output");
}
