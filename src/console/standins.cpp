// Stand-ins for the consoles, service ports and debug pages: each logs "stand-in" and its name and
// answers "done".
#include "console/standins.h"

#include "comm/devsetup.h"
#include "comm/tcpip.h"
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

// Called on every main page: it logs nothing.
BOOL debug_flag_name(int, char *, size_t) {
    return FALSE;
}

BYTE debug_tally_status[DEBUG_TALLY_STATUS_SIZE];

// ---- Reports of the console link, as the unit network sends them ----

BOOL ZEBcona_tx_available() {
    return TRUE;
}

std::atomic<BOOL> ZEBcona_standin_configuring{FALSE};

BOOL ZEBcona_configuring() {
    return ZEBcona_standin_configuring.load(std::memory_order_relaxed);
}

void send_console_message(const char *, WORD) {
    static std::atomic<BOOL> said{FALSE};
    if (!said.exchange(TRUE))
        standin("send_console_message");
}

namespace {

// Appends text and its NUL at *at when both fit size; false (nothing written) otherwise.
bool put_field(char *buffer, WORD size, WORD *at, const char *text) {
    size_t n = strlen(text);
    if (*at + n + 1 > size)
        return false;
    memcpy(buffer + *at, text, n + 1);
    *at = static_cast<WORD>(*at + n + 1);
    return true;
}

WORD status_device_report(DWORD statdev_index, char *buffer, WORD size, BOOL never_empty,
                          BOOL named) {
    if (!buffer || size == 0)
        return 0;
    buffer[0] = 0;
    char address[STATDEV_ADDR_SIZE + 2] = "";
    char name[STATDEV_NAME_SIZE + 2] = "";
    char text[STATDEV_TEXT_SIZE] = "";
    if (!sdvalloc_device_in_use(statdev_index) ||
        statdev_get_return_address(address, sizeof address, statdev_index) == 0) {
        report_error(ERR_WARNING, "Console SDR: statdev not found");
        return 0;
    }
    if (named)
        statdev_get_name(name, sizeof name, statdev_index);
    statdev_get_text(1, text, sizeof text, statdev_index);
    if (!text[0] && never_empty)
        memcpy(text, " ", 2);
    WORD at = 2;
    if (size < 2 || !put_field(buffer, size, &at, address) ||
        (named && !put_field(buffer, size, &at, name)) || !put_field(buffer, size, &at, text)) {
        buffer[0] = 0;
        return 0;
    }
    buffer[0] = 'S';
    buffer[1] = 'R';
    return at;
}

} // namespace

WORD build_status_device_report(DWORD statdev_index, char *buffer, WORD size, BOOL never_empty) {
    return status_device_report(statdev_index, buffer, size, never_empty, FALSE);
}

WORD build_status_device_report2(DWORD statdev_index, char *buffer, WORD size, BOOL never_empty) {
    return status_device_report(statdev_index, buffer, size, never_empty, TRUE);
}

WORD build_gpi_report(WORD interface_number, WORD port, WORD address, WORD state, char *buffer,
                      WORD size) {
    if (!buffer || size == 0)
        return 0;
    buffer[0] = 0;
    char own = get_faux_hex_char(my_interface_no);
    char given = get_faux_hex_char(interface_number);
    if (!own || !given)
        return 0;
    char report[48];
    int n = MySnprintf(report, sizeof report, "GR%c%X%04X%d%c%c%X%04X%d%c%d%c", given, port,
                       address, 1, 0, own, port, address, 1, 0, static_cast<int>(state), 0);
    if (n <= 0 || n >= static_cast<int>(sizeof report) || n > size)
        return 0;
    memcpy(buffer, report, static_cast<size_t>(n));
    return static_cast<WORD>(n);
}
