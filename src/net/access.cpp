// Who may talk to the unit: loopback and console-client tests of an address, and the refusal
// warning with its once-a-minute table per address.
#include "net/access.h"

#include <cstring>
#include <mutex>

#include "comm/ip/tcpip.h"
#include "core/settings.h"
#include "exec/report.h"
#include "exec/tick.h"
#include "util/snprintf.h"

namespace {

constexpr DWORD REFUSAL_REPEAT_MS = 60000;
// Addresses (with a key) written within the minute; one past them is counted, not written.
constexpr int REFUSALS = 256;
// The addresses counted past the table, told apart so that the summary can say how many.
constexpr int OVERFLOW_SEEN = 1024;
struct refusal {
    WORD key;
    DWORD ip;
    DWORD tick;    // when its line was written
    DWORD repeats; // refusals since, counted into its next line
    bool used;
};

std::mutex refusals_lock;
refusal refusals[REFUSALS];
DWORD overflow_since;
DWORD overflow_connections;
DWORD overflow_addresses;
DWORD overflow_seen[OVERFLOW_SEEN]; // ip + 1, 0 for none

// Counts ip into the minute's summary of refusals past the table.
void overflow_count(DWORD now, DWORD ip) {
    if (overflow_connections == 0)
        overflow_since = now;
    overflow_connections++;
    DWORD mark = ip + 1;
    for (DWORD i = 0, at = (ip * 2654435761u) % OVERFLOW_SEEN; i < OVERFLOW_SEEN;
         i++, at = (at + 1) % OVERFLOW_SEEN) {
        if (overflow_seen[at] == mark)
            return;
        if (overflow_seen[at] == 0) {
            overflow_seen[at] = mark;
            break;
        }
    }
    overflow_addresses++; // a full set counts each as new: "at least"
}

// The summary of the refusals past the table, once their minute is over: its text into text
// (empty when none is due), and the count starts again.
void overflow_summary(DWORD now, char *text, size_t size) {
    text[0] = 0;
    if (overflow_connections == 0 || now - overflow_since < REFUSAL_REPEAT_MS)
        return;
    MySnprintf(text, size, "%lu connections from %lu addresses refused in the last minute",
               static_cast<unsigned long>(overflow_connections),
               static_cast<unsigned long>(overflow_addresses));
    overflow_connections = overflow_addresses = 0;
    memset(overflow_seen, 0, sizeof overflow_seen);
}

// Whether the refusal of ip under key is to be written now, and how many were held back since
// its last line; the table is updated. An entry is forgotten only once its minute is over, so
// that a flood from more addresses than the table holds is counted, never written line by line.
bool refusal_due(WORD key, DWORD ip, DWORD *repeats, char *summary, size_t summary_size) {
    std::lock_guard<std::mutex> hold(refusals_lock);
    DWORD now = read_timer_tick();
    overflow_summary(now, summary, summary_size);
    int free_at = -1;
    for (int i = 0; i < REFUSALS; i++) {
        refusal &r = refusals[i];
        if (r.used && r.key == key && r.ip == ip) {
            if (now - r.tick < REFUSAL_REPEAT_MS) {
                r.repeats++;
                return false;
            }
            *repeats = r.repeats;
            r.tick = now;
            r.repeats = 0;
            return true;
        }
        if (free_at < 0 && (!r.used || now - r.tick >= REFUSAL_REPEAT_MS))
            free_at = i;
    }
    if (free_at < 0) {
        overflow_count(now, ip);
        return false;
    }
    refusals[free_at] = {key, ip, now, 0, true};
    *repeats = 0;
    return true;
}

// Writes text, with the count of the refusals held back since the address's last line, and
// the summary that fell due.
void refusal_write(const char *text, DWORD repeats, const char *summary, const char *file,
                   int line) {
    if (summary[0])
        _report_error(ERR_WARNING, summary, file, line, FALSE, FALSE);
    if (!text)
        return;
    if (repeats == 0) {
        _report_error(ERR_WARNING, text, file, line, FALSE, FALSE);
        return;
    }
    char counted[260];
    MySnprintf(counted, sizeof counted, "%.200s (%lu more in the last minute)", text,
               static_cast<unsigned long>(repeats));
    _report_error(ERR_WARNING, counted, file, line, FALSE, FALSE);
}

} // namespace

BOOL access_loopback(DWORD ip) {
    return (ip >> 24) == 127;
}

BOOL access_console_client(DWORD ip) {
    return access_loopback(ip) || setup_tools_match(console_clients, ip, nullptr);
}

void _access_warning(WORD key, DWORD ip, const char *text, const char *file, int line) {
    DWORD repeats = 0;
    char summary[96];
    bool due = refusal_due(key, ip, &repeats, summary, sizeof summary);
    refusal_write(due ? text : nullptr, repeats, summary, file, line);
}

BOOL access_warning_due(WORD key, DWORD ip, DWORD *repeats) {
    DWORD held = 0;
    char summary[96];
    bool due = refusal_due(key, ip, &held, summary, sizeof summary);
    refusal_write(nullptr, 0, summary, __FILE__, __LINE__);
    if (repeats)
        *repeats = held;
    return due;
}

void _access_refusal_report(WORD port, const char *what, DWORD ip, const char *why,
                            const char *file, int line) {
    DWORD repeats = 0;
    char summary[96];
    (void)port; // the line names the port; the entry is the address's over all ports
    if (!refusal_due(ACCESS_ANY_PORT, ip, &repeats, summary, sizeof summary)) {
        refusal_write(nullptr, 0, summary, file, line);
        return;
    }
    char text[200];
    MySnprintf(text, sizeof text, "%s: connection from %lu.%lu.%lu.%lu refused: %s", what,
               static_cast<unsigned long>(ip >> 24), static_cast<unsigned long>((ip >> 16) & 255),
               static_cast<unsigned long>((ip >> 8) & 255), static_cast<unsigned long>(ip & 255),
               why);
    refusal_write(text, repeats, summary, file, line);
}

BOOL _access_console_accept(WORD port, const char *what, WORD handle, const char *file, int line) {
    DWORD ip = TCPIPgetIPaddr(handle);
    if (ip != 0 && ip != 0xFFFFFFFF && access_console_client(ip))
        return TRUE;
    _access_refusal_report(port, what, ip, "not a console client (console_clients= names them)",
                           file, line);
    return FALSE;
}
