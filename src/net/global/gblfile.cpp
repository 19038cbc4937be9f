// The global network definition file "GNDF.TXT": read at start-up and again whenever the
// supervisor sees it change. Sections begin at lines starting "--"; each line of a section is
// matched against that section's forms and handed to its handlers. A line that fits none is
// reported and skipped, so one typing error never stops the start-up or the supervisor.
#include "net/global/gblfile.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "cfg/cfgbuf.h"
#include "console/console.h"
#include "core/fileuser.h"
#include "exec/report.h"
#include "log/logger.h"
#include "net/global/gblnodes.h"
#include "util/parse.h"
#include "util/snprintf.h"

NETWORK_DEF network_info;
WORD gcf_message_default_priority = 128;

ndfinfo ndfhdl_info[NDF_SECTIONS] = {
    {{nullptr, nullptr, nullptr}},
    {{gblnet_clnt_define, waqnet_client_define, nullptr}},
    {{waqnet_autosetup_fnc, nullptr, nullptr}},
    {{nullptr, nullptr, nullptr}},
    {{nullptr, nullptr, nullptr}},
};

ndfhdl_direct_calls ndfhdl_direct = {gblnet_setup, gblnet_partner_define, gblnet_clnt_define};

namespace {

constexpr size_t LINE_SIZE = 1000; // lines of at most 999 characters

// The unit addresses the last read of the file named in its section 1: the units the global
// network takes connections from.
std::mutex units_lock;
std::vector<DWORD> named_units;
constexpr size_t SERVER_NAME_SIZE = 16;

struct file_server {
    char name[SERVER_NAME_SIZE];
    DWORD address;
};

// One read of the file: the section, its running line number and the servers of section 0.
struct reader {
    int section = -1;
    WORD line = 0;
    WORD priority = 128;
    const char *as_read = ""; // the line being read, as it stands in the file
    std::vector<file_server> servers;
    std::vector<DWORD> units; // the addresses section 1 names

    // Every slot of the section's handlers, each with the next running number.
    void call_all(int sect, char *str1, DWORD p1, DWORD p2 = 0, DWORD p3 = 0) {
        for (NDF_FNC f : ndfhdl_info[sect < NDF_SECTIONS ? sect : NDF_SECTIONS - 1].fnc)
            if (f)
                f(line++, str1, nullptr, p1, p2, p3);
    }
    // One section-1 slot: 0 holds the global network's handler, 1 the console link's.
    void call_one(int slot, DWORD p1) {
        if (NDF_FNC f = ndfhdl_info[1].fnc[slot])
            f(line++, nullptr, nullptr, p1, 0, 0);
    }
    const file_server *server(const char *name) const {
        for (const file_server &s : servers)
            if (strcmp(s.name, name) == 0)
                return &s;
        return nullptr;
    }
};

DWORD address_of(const DWORD n[4]) {
    return (n[0] << 24) | (n[1] << 16) | (n[2] << 8) | n[3];
}

// Four numbers of at most three digits each, none above 255: an address that cannot wrap.
bool octets_ok(const DWORD n[4]) {
    return n[0] <= 255 && n[1] <= 255 && n[2] <= 255 && n[3] <= 255;
}

void syntax_error(const char *line, int section) {
    dbg_printf("\nNetDefFile error: %s: syntax error in section %d ", line, section);
    char text[160];
    MySnprintf(text, sizeof text, "GNDF.TXT: line skipped in section %d", section);
    report_error(ERR_WARNING, text);
}

bool section0(reader &r, const char *text) {
    char name[200];
    DWORD n[4];
    if (my_sscanf(text, "%*s=%3d.%3d.%3d.%3d", static_cast<int>(sizeof name), name, &n[0], &n[1],
                  &n[2], &n[3]) != 5 ||
        !octets_ok(n))
        return false;
    // The server table keeps 15 characters: a longer name is refused, never cut into another.
    if (strlen(name) >= SERVER_NAME_SIZE) {
        report_error(ERR_WARNING, "GNDF.TXT: file server name longer than 15 characters");
        return true;
    }
    file_server s = {};
    MySnprintf(s.name, sizeof s.name, "%s", name);
    s.address = address_of(n);
    r.servers.push_back(s);
    r.call_all(0, name, s.address);
    return true;
}

bool section1(reader &r, const char *text) {
    if (strncasecmp(text, "server only", 11) == 0) {
        if (ndfhdl_direct.setup)
            ndfhdl_direct.setup();
        return true;
    }
    char a1[32], a2[32], word[32];
    if (my_sscanf(text, "%32s,%32s,%*s", a1, a2, static_cast<int>(sizeof word), word) == 3) {
        DWORD ip1 = get_dword_ip_address(a1), ip2 = get_dword_ip_address(a2);
        if (ip1 == 0 || ip2 == 0 || ip1 == 0xFFFFFFFF || ip2 == 0xFFFFFFFF)
            return true; // ignored
        r.units.push_back(ip1);
        r.units.push_back(ip2);
        if (strcmp(word, "SERVERS") == 0) {
            if (ndfhdl_direct.partner_define)
                ndfhdl_direct.partner_define(r.line++, nullptr, nullptr, ip1, ip2, 0);
        } else if (strcmp(word, "CLIENTS") == 0) {
            if (ndfhdl_direct.clnt_define)
                ndfhdl_direct.clnt_define(r.line++, nullptr, nullptr, ip1, ip2, 0);
        } else {
            syntax_error(r.as_read, r.section);
        }
        return true;
    }
    DWORD n[4];
    char letter = 0;
    UINT got = my_sscanf(text, "%3d.%3d.%3d.%3d;%c", &n[0], &n[1], &n[2], &n[3], &letter);
    if (got == 5 && octets_ok(n)) {
        if (letter == 'G' || letter == 'g' || letter == 'T' || letter == 't')
            r.units.push_back(address_of(n));
        if (letter == 'G' || letter == 'g')
            r.call_one(0, address_of(n));
        else if (letter == 'T' || letter == 't')
            r.call_one(1, address_of(n));
        return true;
    }
    if (my_sscanf(text, "%3d.%3d.%3d.%3d", &n[0], &n[1], &n[2], &n[3]) == 4 && octets_ok(n)) {
        r.units.push_back(address_of(n));
        r.call_all(1, nullptr, address_of(n));
        return true;
    }
    return false;
}

// The value of a number setting, with its "0 means" rule.
DWORD number_or(DWORD value, DWORD zero) {
    return value ? value : zero;
}

bool on(const char *value) {
    return strcasecmp(value, "on") == 0;
}

bool section2(reader &r, const char *text) {
    char value[200];
    DWORD n = 0;
    const int vs = static_cast<int>(sizeof value);
    NETWORK_DEF &d = network_info;
    if (my_sscanf(text, "ZebName=%*s", vs, value) == 1) {
        MySnprintf(d.ZebName, sizeof d.ZebName, "%s", value);
        r.call_all(2, value, 0);
        return true;
    }
    // The settings' handlers get the code where the others get the running number.
    auto call = [&](NDEF_CODE code, char *str1, DWORD p1) {
        for (NDF_FNC f : ndfhdl_info[2].fnc)
            if (f)
                f(code, str1, nullptr, p1, 0, 0);
    };
    if (my_sscanf(text, "Diagnostic=%*s", vs, value) == 1) {
        d.DiagnosticEnable = on(value);
        call(NDEF_DIAGNOSTIC, nullptr, d.DiagnosticEnable ? 1 : 0);
    } else if (my_sscanf(text, "WaqnetAutoSetup=%*s", vs, value) == 1) {
        d.WaqnetAutoSetup = on(value);
        call(NDEF_WAQNETAUTO, nullptr, d.WaqnetAutoSetup ? 1 : 0);
    } else if (my_sscanf(text, "FileFile=%*s", vs, value) == 1) {
        MySnprintf(d.FileFileName, sizeof d.FileFileName, "%s", value);
        call(NDEF_FILEFILE, value, 0);
    } else if (my_sscanf(text, "LogFileDuration=%d", &n) == 1) {
        d.LogFileDuration = number_or(n, 10);
        call(NDEF_LOGDURATION, nullptr, d.LogFileDuration);
    } else if (my_sscanf(text, "LogFileSize=%d", &n) == 1) {
        d.LogFileSize = number_or(n, 1000);
        call(NDEF_LOGSIZE, nullptr, d.LogFileSize);
    } else if (my_sscanf(text, "MinGCFSize=%d", &n) == 1) {
        d.MinGCFSize = number_or(n, 250000);
        call(NDEF_MINGCFSIZE, nullptr, d.MinGCFSize);
    } else if (my_sscanf(text, "LogCheckTime=%d", &n) == 1) {
        d.LogCheckTime = number_or(n, 15);
        call(NDEF_LOGCHECKTIME, nullptr, d.LogCheckTime);
    } else if (my_sscanf(text, "WaqDefaultPriority=%d", &n) == 1) {
        d.WaqCfgPriority = number_or(n, 128);
        waq_message_default_priority = static_cast<WORD>(d.WaqCfgPriority);
        call(NDEF_WAQDEFAULTPRI, nullptr, d.WaqCfgPriority);
    } else if (my_sscanf(text, "GcfDefaultPriority=%d", &n) == 1) {
        d.WaqCfgPriority = number_or(n, 128);
        gcf_message_default_priority = static_cast<WORD>(d.WaqCfgPriority);
        r.priority = gcf_message_default_priority;
        call(NDEF_GCFDEFAULTPRI, nullptr, d.WaqCfgPriority);
    } else if (strncmp(text, "LogFileRenameChar=", 18) == 0) {
        unsigned char c = static_cast<unsigned char>(text[18]);
        if (c == 0 || !isprint(c) || iscntrl(c))
            return false;
        d.LogFileRenChar = c;
        call(NDEF_LOGFILERENCHAR, nullptr, c);
    } else {
        return false;
    }
    return true;
}

bool section3(reader &r, const char *text) {
    char name[200], path[200];
    if (my_sscanf(text, "//%*s/%*s", static_cast<int>(sizeof name), name,
                  static_cast<int>(sizeof path), path) != 2)
        return false;
    if (const file_server *s = r.server(name))
        r.call_all(3, path, s->address);
    return true;
}

bool section4(reader &r, const char *text) {
    char name[200], path[200];
    DWORD priority = 0;
    UINT got = my_sscanf(text, "//%*s/%*s,%d", static_cast<int>(sizeof name), name,
                         static_cast<int>(sizeof path), path, &priority);
    if (got < 2)
        return false;
    if (got == 2)
        priority = r.priority;
    if (const file_server *s = r.server(name))
        r.call_all(4, path, s->address, static_cast<DWORD>(r.section - 4), priority);
    return true;
}

void read_line(reader &r, char *line) {
    if (line[0] == '-' && line[1] == '-') {
        r.section++;
        r.line = 0;
        return;
    }
    if (r.section < 0 || line[0] == ';')
        return;
    r.as_read = line;
    const char *text = line;
    while (*text == ' ' || *text == '\t')
        text++;
    if (*text == 0)
        return;
    bool ok = r.section == 0   ? section0(r, text)
              : r.section == 1 ? section1(r, text)
              : r.section == 2 ? section2(r, text)
              : r.section == 3 ? section3(r, text)
                               : section4(r, text);
    if (!ok)
        syntax_error(line, r.section);
}

} // namespace

void ndfhdl_init() {}

BOOL ndfhdl_execute() {
    FILE *fp = file_open(0, "GNDF.TXT", "r");
    if (!fp) {
        dbg_printf("\nGNDF not found ");
        std::lock_guard<std::mutex> hold(units_lock);
        named_units.clear();
        return TRUE;
    }
    dbg_printf("\nGNDF found ");
    reader r;
    r.priority = gcf_message_default_priority;
    char line[LINE_SIZE];
    while (fgets(line, sizeof line, fp)) {
        size_t len = strlen(line);
        while (len && (line[len - 1] == '\n' || line[len - 1] == '\r'))
            line[--len] = 0;
        read_line(r, line);
    }
    file_close(0, fp);
    std::lock_guard<std::mutex> hold(units_lock);
    named_units = std::move(r.units);
    return TRUE;
}

BOOL ndfhdl_unit_named(DWORD ip) {
    std::lock_guard<std::mutex> hold(units_lock);
    for (DWORD u : named_units)
        if (u == ip)
            return TRUE;
    return FALSE;
}
