// A fake PESA PERC2000 controller for tests on a TCP listener of a loopback address, speaking
// from the protocol's published layout, written out here on its own: a frame is SOH, "P1N",
// field 1 ("0": no more messages follow), "R", the command, the data field, the checksum of the
// bytes after SOH up to the last comma as two hexadecimal digits, and 0x04. It answers the named
// dialect (destinations OUT<n>, sources IN<n>: URD, UDN, UDO, IS) and the Numeric one (URD, UD1,
// UD2, IS1, KQSRC, KCM) by the commands it receives: "URD" with "(G)", a change poll with the
// status of the outputs changed since the last one (no data field when none), a status request
// with the output's status, a take with "(G)" after changing the map, "KQSRC" with a "SRC"
// group per named source, "KCM" with "(Active)" or "(Standby)".
//
//   zeb_fake_perc2000 tcp ADDRESS PORT [LEVEL:DEST=SRC,...]
//
// The first line on standard output is "port N"; frames received and sent are printed as "rx"
// and "tx" with their bytes in hex. Lines on standard input: "set LEVEL DEST SRC" changes the
// map (reported at the next poll), "name SRC TEXT" names a source, "mode active|standby",
// "levels N" (1), "raw HEX..." writes bytes as they are.
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "peers/fake_peer.h"

namespace {

std::map<std::pair<int, int>, int> sources; // (level, destination) -> source
std::map<int, std::string> names;           // source -> name
int line_fd = -1;                           // the pty master, or the TCP client

void write_all(const std::string &text) {
    if (line_fd < 0)
        return;
    zeb_peer::print_bytes("tx", reinterpret_cast<const unsigned char *>(text.data()), text.size());
    size_t off = 0;
    while (off < text.size()) {
        ssize_t n = write(line_fd, text.data() + off, text.size() - off);
        if (n <= 0)
            return;
        off += static_cast<size_t>(n);
    }
}

int source_of(int level, int dest) {
    auto at = sources.find({level, dest});
    return at == sources.end() ? 0 : at->second;
}
int levels = 1;
bool standby = false;
std::string rx;
std::vector<int> changed;

void reply(const std::string &command, const std::string &data) {
    std::string text = "P1N,0,R," + command + "," + (data.empty() ? "" : data + ",");
    unsigned sum = 0;
    for (unsigned char c : text)
        sum += c;
    char cs[4];
    snprintf(cs, sizeof cs, "%02x", sum & 0xFF);
    write_all("\x01" + text + cs + "\x04");
}

std::string group(int dest, bool numeric) {
    std::string d = std::to_string(dest);
    std::string g = numeric ? "(" + d + "," : "(OUT" + d + ",Out " + d + ",";
    for (int l = 1; l <= levels; l++) {
        std::string s = std::to_string(source_of(l, dest));
        g += numeric ? "," + s + ","
                     : ",IN" + s + "," +
                           (names.count(source_of(l, dest)) ? names[source_of(l, dest)]
                                                            : "Source " + s) +
                           ",";
    }
    return g + ")";
}

// The number in a body "(OUT5)", "(5)" or "(OUT5,,IN7)" at a field; -1 without digits.
int number_in(const std::string &field) {
    size_t at = field.find_first_of("0123456789");
    return at == std::string::npos ? -1 : atoi(field.c_str() + at);
}

void message(const std::string &m) {
    // SOH P1N,0,C,<command>,<body>,<cs> EOT
    std::vector<std::string> fields;
    size_t start = 1;
    for (size_t at; (at = m.find(',', start)) != std::string::npos; start = at + 1)
        fields.push_back(m.substr(start, at - start));
    if (fields.size() < 4)
        return;
    std::string command = fields[3];
    std::string body = m.size() > 4 ? m.substr(0, m.size() - 4) : "";
    size_t open = body.find('('), close = body.rfind(')');
    std::string inner = open != std::string::npos && close != std::string::npos && close > open
                            ? body.substr(open + 1, close - open - 1)
                            : "";
    bool numeric = command == "UD1" || command == "UD2" || command == "IS1";
    if (command == "URD") {
        reply("URD", "(G)");
    } else if (command == "UDN" || command == "UD1") {
        std::string data;
        for (int dest : changed)
            data += group(dest, numeric);
        changed.clear();
        reply(command, data);
    } else if (command == "UDO" || command == "UD2") {
        reply(command, group(number_in(inner), numeric));
    } else if (command == "IS" || command == "IS1") {
        size_t first = inner.find(','), last = inner.rfind(',');
        if (first != std::string::npos) {
            int level = static_cast<int>(last - first) + 1;
            int dest = number_in(inner.substr(0, first));
            int src = number_in(inner.substr(last + 1));
            sources[{level, dest}] = src;
            changed.push_back(dest);
        }
        reply(command, "(G)");
    } else if (command == "KQSRC") {
        std::string data;
        for (auto &[src, name] : names)
            data += "(SRC," + name + "," + name + "," + std::to_string(src) + ",x)";
        reply(command, data);
    } else if (command == "KCM") {
        reply(command, standby ? "(Standby)" : "(Active)");
    }
}

void received_restart() {
    rx.clear();
}

void received(const unsigned char *bytes, size_t n) {
    for (size_t i = 0; i < n; i++) {
        rx += static_cast<char>(bytes[i]);
        if (bytes[i] != 0x04)
            continue;
        zeb_peer::print_bytes("rx", reinterpret_cast<const unsigned char *>(rx.data()), rx.size());
        message(rx);
        rx.clear();
    }
}

void command(const std::string &line) {
    int level = 0, dest = 0, src = 0, n = 0;
    char mode[16] = "";
    if (sscanf(line.c_str(), "set %d %d %d", &level, &dest, &src) == 3) {
        sources[{level, dest}] = src;
        changed.push_back(dest);
    } else if (sscanf(line.c_str(), "name %d %n", &src, &n) == 1 && n > 0) {
        names[src] = line.substr(static_cast<size_t>(n));
    } else if (sscanf(line.c_str(), "mode %15s", mode) == 1) {
        standby = strcmp(mode, "standby") == 0;
    } else if (sscanf(line.c_str(), "levels %d", &level) == 1) {
        levels = level;
    } else if (line.compare(0, 4, "raw ") == 0) {
        std::vector<unsigned char> b = zeb_peer::parse_hex(line.c_str() + 4);
        write_all(std::string(b.begin(), b.end()));
    }
}

} // namespace

int main(int argc, char **argv) {
    int more = zeb_peer::line_args(argc, argv, "[LEVEL:DEST=SRC,...]");
    if (more < 0)
        return 2;
    if (argc > more)
        zeb_peer::parse_crosspoints(argv[more], sources);
    return zeb_peer::serve_line(argc, argv, line_fd, received, received_restart, command);
}
