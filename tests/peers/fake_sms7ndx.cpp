// A fake Grass Valley router speaking Indexed Native on a serial line for tests (a pty whose
// slave is linked at a path the test gives). It keeps a map of destination index -> source
// index and level bitmap (four hexadecimal digits each on the wire) and speaks from the frame
// layout, written out here on its own: SOH, "N0", text, the two's complement of the byte sum
// from "N" on as two upper-case digits, EOT; every good frame is answered ACK (06), a bad one
// NAK "75". "BK" is answered "ER 00 BK"; "QJ" alone with a "JQ" per destination and "ER 00 QJ";
// "QJ <dest>" with its "JQ"; "QA" with "ER 00 QA"; "QN ID"/"QN IS" with empty name lists; a
// take "TJ" changes the map and is answered "ER 00 TJ".
//
//   zeb_fake_sms7ndx pty LINK [DEST=SRC[/BITMAP],...]
//
// The first line on standard output is "pty PATH". Every message text received is printed as
// "rx" and its bytes in hex, every text sent as "tx". Lines on standard input: "set DEST SRC
// [BITMAP]" changes the map (the next query shows it); "raw HEX..." writes the bytes as they are.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "peers/fake_peer.h"

namespace {

struct Source {
    std::string index;
    std::string bitmap = "00000000";
};
std::map<std::string, Source> sources; // by destination index
int line_fd = -1;

void write_raw(const std::string &bytes) {
    size_t off = 0;
    while (line_fd >= 0 && off < bytes.size()) {
        ssize_t n = write(line_fd, bytes.data() + off, bytes.size() - off);
        if (n <= 0)
            return;
        off += static_cast<size_t>(n);
    }
}

std::string checksum(const std::string &body) {
    unsigned sum = 0;
    for (unsigned char c : body)
        sum += c;
    char cs[3];
    snprintf(cs, sizeof cs, "%02X", (256 - (sum & 0xFF)) & 0xFF);
    return cs;
}

void send_text(const std::string &text, char sequence = '0') {
    std::string body = std::string("N") + sequence + text;
    zeb_peer::print_bytes("tx", reinterpret_cast<const unsigned char *>(text.data()), text.size());
    write_raw("\x01" + body + checksum(body) + "\x04");
}

void status(const std::string &dest) {
    auto at = sources.find(dest);
    if (at == sources.end())
        send_text("JQ\t" + dest + "\t0\t");
    else
        send_text("JQ\t" + dest + "\t1\t0\t0\t" + at->second.index + "\t" + at->second.bitmap +
                  "\t0\t0");
}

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
    if (cmd == "BK") {
        send_text("ER\t00\tBK\t");
    } else if (cmd == "QJ") {
        std::string dest = field(text, 1);
        if (!dest.empty()) {
            status(dest);
        } else {
            for (auto &[d, s] : sources)
                status(d);
            send_text("ER\t00\tQJ\t");
        }
    } else if (cmd == "QA") {
        send_text("ER\t00\tQA\t");
    } else if (text.compare(0, 6, "QN\tID\t") == 0) {
        send_text("NQ\tD\t0\t");
    } else if (text.compare(0, 6, "QN\tIS\t") == 0) {
        send_text("NQ\tS\t0\t");
    } else if (cmd == "TJ") {
        sources[field(text, 1)] = {field(text, 3), field(text, 4)};
        send_text("ER\t00\tTJ\t");
    }
}

void add(const std::string &dest, const std::string &src, const std::string &bitmap) {
    sources[dest] = {src, bitmap.empty() ? "00000000" : bitmap};
}

void command(const std::string &line) {
    char dest[16] = "", src[16] = "", bitmap[16] = "";
    int n = sscanf(line.c_str(), "set %15s %15s %15s", dest, src, bitmap);
    if (n >= 2) {
        add(dest, src, n == 3 ? bitmap : "");
    } else if (line.compare(0, 4, "raw ") == 0) {
        std::vector<unsigned char> b = zeb_peer::parse_hex(line.c_str() + 4);
        write_raw(std::string(b.begin(), b.end()));
    }
}

void received(std::string &rx, const char *bytes, ssize_t n) {
    for (ssize_t i = 0; i < n; i++) {
        char c = bytes[i];
        if (c == '\x01') {
            rx = "\x01";
        } else if (!rx.empty()) {
            rx += c;
            if (c != '\x04')
                continue;
            // SOH, "N", sequence, text, 2 checksum characters, EOT.
            if (rx.size() >= 6) {
                std::string body = rx.substr(1, rx.size() - 4);
                bool good = rx.compare(rx.size() - 3, 2, checksum(body)) == 0;
                write_raw(good ? "\x06"
                               : "\x15"
                                 "75\x04");
                if (good)
                    message(body.substr(2));
            }
            rx.clear();
        }
    }
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 3 || strcmp(argv[1], "pty") != 0) {
        fprintf(stderr, "usage: %s pty LINK [DEST=SRC[/BITMAP],...]\n", argv[0]);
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
    fflush(stdout);
    std::string line, rx;
    for (;;) {
        pollfd p[2] = {{0, POLLIN, 0}, {line_fd, POLLIN, 0}};
        if (poll(p, 2, -1) < 0)
            return 1;
        if (p[0].revents & (POLLIN | POLLHUP)) {
            if (!zeb_peer::read_commands(line, command))
                return 0;
        }
        if (p[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            char buf[1024];
            ssize_t n = read(line_fd, buf, sizeof buf);
            if (n <= 0)
                continue;
            received(rx, buf, n);
        }
    }
}
