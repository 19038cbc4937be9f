// A fake Grass Valley Encore router control system for tests, on a serial line (a pty whose
// slave is linked at a path the test gives) or on a TCP listener at port 12345 of a loopback
// address the test gives (the reader always connects to 12345). It keeps a map of destination
// -> source and level bitmap, by full names ("AREA:NAME" or ":NAME"), and speaks from the
// protocol's frame layout, written out here on its own: SOH, "R", session, counter, "0000",
// "FFFF", text, the two's complement of the byte sum after SOH as two upper-case digits, EOT.
// On the serial line every good frame is answered ACK (06). "RC" is answered "RA" with session
// 2a, "BK" and "SB" with "ER 00", "RD" with "ER 00 RD", "QD <dest>" (or "QD" alone: every
// destination) with "DQ", a take "TA" changes the map and is reported with "NY DS".
//
//   zeb_fake_encore pty LINK [DEST=SRC[/BITMAP],...]
//   zeb_fake_encore tcp ADDRESS [DEST=SRC[/BITMAP],...]
//
// The first line on standard output is "pty PATH" or "port 12345". Every message text received
// is printed as "rx" and its bytes in hex, every text sent as "tx". Lines on standard input:
// "set DEST SRC [BITMAP]" changes the map and sends "NY\tDS" for it; "raw HEX..." writes the
// bytes as they are.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "peers/fake_peer.h"

namespace {

struct Source {
    std::string name;
    std::string bitmap = "00000001";
};
std::map<std::string, Source> sources;
int line_fd = -1;
bool serial = true;
unsigned counter = 0;

// A connection the other end has reset takes the write as an error, not as a signal that would
// end the fake: the next connection must find it listening.
void write_raw(const std::string &bytes) {
    size_t off = 0;
    while (line_fd >= 0 && off < bytes.size()) {
        ssize_t n = serial ? write(line_fd, bytes.data() + off, bytes.size() - off)
                           : send(line_fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        off += static_cast<size_t>(n);
    }
}

void send_text(const std::string &text, bool more = false) {
    char header[20];
    snprintf(header, sizeof header, "R2a%04x%04xFFFF", counter++ & 0xFFFF, more ? 1 : 0);
    std::string body = header + text;
    unsigned sum = 0;
    for (unsigned char c : body)
        sum += c;
    char cs[3];
    snprintf(cs, sizeof cs, "%02X", (256 - (sum & 0xFF)) & 0xFF);
    zeb_peer::print_bytes("tx", reinterpret_cast<const unsigned char *>(text.data()), text.size());
    write_raw("\x01" + body + cs + "\x04");
}

std::string status(const std::string &dest) {
    auto at = sources.find(dest);
    if (at == sources.end())
        return dest + "\t0\t";
    return dest + "\t1\t0\t0\t" + at->second.name + "\t" + at->second.bitmap + "\t0\t0";
}

// The field after the first n TABs, up to the next TAB.
std::string field(const std::string &text, int n) {
    size_t at = 0;
    for (int i = 0; i < n; i++) {
        at = text.find('\t', at);
        if (at == std::string::npos)
            return "";
        at++;
    }
    size_t end = text.find('\t', at);
    return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

void message(const std::string &text) {
    zeb_peer::print_bytes("rx", reinterpret_cast<const unsigned char *>(text.data()), text.size());
    std::string cmd = text.substr(0, 2);
    if (cmd == "RC") {
        send_text("RA\t");
    } else if (cmd == "RD" || cmd == "BK" || cmd == "SB") {
        send_text("ER\t00\t" + cmd + "\t");
    } else if (cmd == "QD") {
        std::string dest = field(text, 1);
        if (!dest.empty()) {
            send_text("DQ\t" + status(dest));
        } else {
            size_t left = sources.size();
            for (auto &[d, s] : sources)
                send_text("DQ\t" + status(d), --left > 0);
        }
    } else if (cmd == "TA") {
        std::string dest = field(text, 2), src = field(text, 4), bitmap = field(text, 5);
        sources[dest] = {src, bitmap.empty() ? "00000001" : bitmap};
        send_text("NY\tDS\t" + status(dest));
    }
}

void add(const std::string &dest, const std::string &src, const std::string &bitmap) {
    sources[dest] = {src, bitmap.empty() ? "00000001" : bitmap};
}

void command(const std::string &line) {
    char dest[64] = "", src[64] = "", bitmap[16] = "";
    int n = sscanf(line.c_str(), "set %63s %63s %15s", dest, src, bitmap);
    if (n >= 2) {
        add(dest, src, n == 3 ? bitmap : "");
        send_text("NY\tDS\t" + status(dest));
    } else if (line.compare(0, 4, "raw ") == 0) {
        std::vector<unsigned char> b = zeb_peer::parse_hex(line.c_str() + 4);
        write_raw(std::string(b.begin(), b.end()));
    }
}

// Frames from the line; answers every good one on the serial line.
void received(std::string &rx, const char *bytes, ssize_t n) {
    for (ssize_t i = 0; i < n; i++) {
        char c = bytes[i];
        if (c == '\x01') {
            rx = "\x01";
        } else if (!rx.empty()) {
            rx += c;
            if (c != '\x04')
                continue;
            // SOH, 15 header characters, text, 2 checksum characters, EOT.
            if (rx.size() >= 19) {
                unsigned sum = 0;
                for (size_t k = 1; k < rx.size() - 3; k++)
                    sum += static_cast<unsigned char>(rx[k]);
                char cs[3];
                snprintf(cs, sizeof cs, "%02X", (256 - (sum & 0xFF)) & 0xFF);
                bool good = rx.compare(rx.size() - 3, 2, cs) == 0;
                if (serial)
                    write_raw(good ? "\x06"
                                   : "\x15"
                                     "75\x04");
                if (good)
                    message(rx.substr(16, rx.size() - 19));
            }
            rx.clear();
        }
    }
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 3 || (strcmp(argv[1], "pty") != 0 && strcmp(argv[1], "tcp") != 0)) {
        fprintf(stderr, "usage: %s pty LINK | tcp ADDRESS [DEST=SRC[/BITMAP],...]\n", argv[0]);
        return 2;
    }
    if (argc > 3) {
        std::string list = argv[3];
        size_t at = 0;
        while (at < list.size()) {
            size_t end = list.find(',', at);
            std::string item = list.substr(at, end == std::string::npos ? end : end - at);
            size_t eq = item.find('='), slash = item.find('/');
            if (eq != std::string::npos)
                add(item.substr(0, eq),
                    item.substr(eq + 1, slash == std::string::npos ? slash : slash - eq - 1),
                    slash == std::string::npos ? "" : item.substr(slash + 1));
            if (end == std::string::npos)
                break;
            at = end + 1;
        }
    }
    int listener = -1;
    if (strcmp(argv[1], "pty") == 0) {
        int slave = -1;
        char name[128] = "";
        if (openpty(&line_fd, &slave, name, nullptr, nullptr) != 0) {
            perror("openpty");
            return 1;
        }
        termios t = {};
        tcgetattr(slave, &t);
        cfmakeraw(&t);
        tcsetattr(slave, TCSANOW, &t);
        std::string path = argv[2];
        for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
            mkdir(path.substr(0, at).c_str(), 0755);
        unlink(argv[2]);
        if (symlink(name, argv[2]) != 0) {
            perror("symlink");
            return 1;
        }
        printf("pty %s\n", name);
    } else {
        serial = false;
        listener = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(12345);
        if (inet_pton(AF_INET, argv[2], &a.sin_addr) != 1 ||
            (ntohl(a.sin_addr.s_addr) >> 24) != 127) {
            fprintf(stderr, "a loopback address, please\n");
            return 2;
        }
        if (bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
            listen(listener, 4) != 0) {
            perror("listen");
            return 1;
        }
        printf("port %d\n", 12345);
    }
    fflush(stdout);
    std::string line, rx;
    for (;;) {
        pollfd p[3] = {{0, POLLIN, 0}, {line_fd, POLLIN, 0}, {listener, POLLIN, 0}};
        if (poll(p, listener >= 0 ? 3 : 2, -1) < 0)
            return 1;
        if (listener >= 0 && (p[2].revents & POLLIN)) {
            int c = accept(listener, nullptr, nullptr);
            if (c >= 0) {
                if (line_fd >= 0)
                    close(line_fd);
                line_fd = c;
                rx.clear();
            }
        }
        if (p[0].revents & (POLLIN | POLLHUP)) {
            if (!zeb_peer::read_commands(line, command))
                return 0;
        }
        if (line_fd >= 0 && (p[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            char buf[1024];
            ssize_t n = read(line_fd, buf, sizeof buf);
            if (n <= 0) {
                if (listener >= 0) {
                    close(line_fd);
                    line_fd = -1;
                }
                continue;
            }
            received(rx, buf, n);
        }
    }
}
