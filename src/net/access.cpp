// Who may talk to the unit: loopback and console-client tests of an address, and the refusal
// warning with its once-a-minute table per port and address.
#include "net/access.h"

#include <mutex>

#include "comm/ip/tcpip.h"
#include "core/settings.h"
#include "exec/report.h"
#include "exec/tick.h"
#include "util/snprintf.h"

namespace {

constexpr DWORD REFUSAL_REPEAT_MS = 60000;
constexpr int REFUSALS = 64;

struct refusal {
    WORD port;
    DWORD ip;
    DWORD tick;
    bool used;
};

std::mutex refusals_lock;
refusal refusals[REFUSALS];

// Whether the refusal of ip on port is to be written now; the table is updated.
bool refusal_due(WORD port, DWORD ip) {
    std::lock_guard<std::mutex> hold(refusals_lock);
    DWORD now = read_timer_tick();
    int oldest = 0;
    for (int i = 0; i < REFUSALS; i++) {
        refusal &r = refusals[i];
        if (r.used && r.port == port && r.ip == ip) {
            if (now - r.tick < REFUSAL_REPEAT_MS)
                return false;
            r.tick = now;
            return true;
        }
        if (!r.used) {
            oldest = i;
            break;
        }
        if (now - r.tick > now - refusals[oldest].tick)
            oldest = i;
    }
    refusals[oldest] = {port, ip, now, true};
    return true;
}

} // namespace

BOOL access_loopback(DWORD ip) {
    return (ip >> 24) == 127;
}

BOOL access_console_client(DWORD ip) {
    return access_loopback(ip) || setup_tools_match(console_clients, ip, nullptr);
}

void _access_warning(WORD key, DWORD ip, const char *text, const char *file, int line) {
    if (refusal_due(key, ip))
        _report_error(ERR_WARNING, text, file, line, FALSE, FALSE);
}

void _access_refusal_report(WORD port, const char *what, DWORD ip, const char *why,
                            const char *file, int line) {
    if (!refusal_due(port, ip))
        return;
    char text[200];
    MySnprintf(text, sizeof text, "%s: connection from %lu.%lu.%lu.%lu refused: %s", what,
               static_cast<unsigned long>(ip >> 24), static_cast<unsigned long>((ip >> 16) & 255),
               static_cast<unsigned long>((ip >> 8) & 255), static_cast<unsigned long>(ip & 255),
               why);
    _report_error(ERR_WARNING, text, file, line, FALSE, FALSE);
}

BOOL _access_console_accept(WORD port, const char *what, WORD handle, const char *file, int line) {
    DWORD ip = TCPIPgetIPaddr(handle);
    if (ip != 0 && ip != 0xFFFFFFFF && access_console_client(ip))
        return TRUE;
    _access_refusal_report(port, what, ip, "not a console client (console_clients= names them)",
                           file, line);
    return FALSE;
}
