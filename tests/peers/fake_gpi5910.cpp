// A fake 5910 GPI board chain for tests, on a serial line: a pty whose slave is linked at a path
// the test gives (the unit's device path for a logical port under its ZEB_ROOT). It reads the
// unit's poll messages, written out here from the board's published layout on its own:
//   F0, n, then per group record three bytes (bits 0-5 the group, bit 6 output 0; outputs 1-7 in
//   bits 0-6; 0), the checksum S & 0x7F and (S >> 7) & 0x7F of the 16-bit sum S of n and the
//   record bytes, F1.
// As a board it answers each poll with 2 bytes per polled group (bits 0-5 the group, bit 6
// input 0; inputs 1-7 in bits 0-6), no frame. As a virtual peer it answers with a framed message
// of the poll's layout whose records carry its input states (the checksum over n and the record
// bytes but the last record's third).
//
//   zeb_fake_gpi5910 pty LINK [board|peer] [G=STATE,...]      (group and state in hex)
//
// The first line on standard output is "pty PATH" (the slave). Each poll received is printed as
// "rx" and its bytes in hex, then as "poll" with " G=OO" per record (the group and its output
// states, hex); each answer as "tx" and its bytes. The first answer that carries a changed input
// state is printed as "change G=SS at NS", NS the monotonic clock in ns just before it was written.
// Lines on standard input: "set G SS" sets the input states of group G (hex) from the next
// answer on; "silent on|off" stops and starts the answers; "raw HEX..." writes the bytes as they
// are.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "peers/fake_peer.h"

namespace {

using Bytes = std::vector<unsigned char>;

int line_fd = -1;
bool peer_mode = false, silent = false;
unsigned char inputs[64] = {};
bool changed[64] = {}; // set by "set", cleared once an answer carried the new state

long long monotonic_ns() {
    timespec t = {};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

void write_all(const Bytes &b) {
    size_t off = 0;
    while (off < b.size()) {
        ssize_t n = write(line_fd, b.data() + off, b.size() - off);
        if (n <= 0)
            return;
        off += static_cast<size_t>(n);
    }
}

// The answer to a poll of groups: the board's 2-byte records or the peer's framed message.
Bytes answer(const std::vector<int> &groups) {
    Bytes out;
    if (peer_mode) {
        out.push_back(0xF0);
        out.push_back(static_cast<unsigned char>(groups.size()));
    }
    for (int g : groups) {
        unsigned char s = inputs[g];
        out.push_back(static_cast<unsigned char>((s & 1) << 6 | g));
        out.push_back(static_cast<unsigned char>(s >> 1));
        if (peer_mode)
            out.push_back(0);
    }
    if (peer_mode) {
        unsigned sum = 0;
        for (size_t i = 1; i < out.size(); i++)
            sum += out[i];
        out.push_back(static_cast<unsigned char>(sum & 0x7F));
        out.push_back(static_cast<unsigned char>((sum >> 7) & 0x7F));
        out.push_back(0xF1);
    }
    return out;
}

void poll_message(const Bytes &m) {
    zeb_peer::print_bytes("rx", m.data(), m.size());
    size_t n = m[1];
    std::string line = "poll";
    std::vector<int> groups;
    for (size_t k = 0; k < n; k++) {
        const unsigned char *r = &m[2 + 3 * k];
        int g = r[0] & 0x3F;
        unsigned out = ((r[0] >> 6) & 1) | (r[1] & 0x7F) << 1;
        char item[16];
        snprintf(item, sizeof item, " %X=%02X", g, out);
        line += item;
        groups.push_back(g);
    }
    printf("%s\n", line.c_str());
    fflush(stdout);
    if (silent)
        return;
    Bytes a = answer(groups);
    std::string changes;
    for (int g : groups)
        if (changed[g]) {
            changed[g] = false;
            char item[16];
            snprintf(item, sizeof item, " %X=%02X", g, inputs[g]);
            changes += item;
        }
    long long at = monotonic_ns();
    write_all(a);
    zeb_peer::print_bytes("tx", a.data(), a.size());
    if (!changes.empty()) {
        printf("change%s at %lld\n", changes.c_str(), at);
        fflush(stdout);
    }
}

// Frames the unit's polls out of the line's bytes: from F0 the count, 3n record bytes, two
// checksum bytes and F1; a poll with a bad checksum or end is printed as "bad" and dropped.
void line_bytes(Bytes &rx) {
    for (;;) {
        size_t start = 0;
        while (start < rx.size() && rx[start] != 0xF0)
            start++;
        rx.erase(rx.begin(), rx.begin() + static_cast<long>(start));
        if (rx.size() < 2)
            return;
        size_t n = rx[1];
        if (n > 64) {
            rx.erase(rx.begin());
            continue;
        }
        size_t total = 5 + 3 * n;
        if (rx.size() < total)
            return;
        Bytes m(rx.begin(), rx.begin() + static_cast<long>(total));
        rx.erase(rx.begin(), rx.begin() + static_cast<long>(total));
        unsigned sum = static_cast<unsigned>(n);
        for (size_t i = 0; i < 3 * n; i++)
            sum += m[2 + i];
        sum &= 0xFFFF;
        if (m[2 + 3 * n] != (sum & 0x7F) || m[3 + 3 * n] != ((sum >> 7) & 0x7F) ||
            m[4 + 3 * n] != 0xF1) {
            zeb_peer::print_bytes("bad", m.data(), m.size());
            continue;
        }
        poll_message(m);
    }
}

void command(const std::string &line) {
    unsigned g = 0, s = 0;
    char word[8] = "";
    if (sscanf(line.c_str(), "set %x %x", &g, &s) == 2 && g < 64) {
        inputs[g] = static_cast<unsigned char>(s);
        changed[g] = true;
    } else if (sscanf(line.c_str(), "silent %7s", word) == 1) {
        silent = strcmp(word, "on") == 0;
    } else if (line.compare(0, 4, "raw ") == 0) {
        Bytes b = zeb_peer::parse_hex(line.c_str() + 4);
        write_all(b);
        zeb_peer::print_bytes("tx", b.data(), b.size());
    }
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 3 || strcmp(argv[1], "pty") != 0) {
        fprintf(stderr, "usage: %s pty LINK [board|peer] [G=STATE,...]\n", argv[0]);
        return 2;
    }
    int arg = 3;
    if (argc > arg && (strcmp(argv[arg], "board") == 0 || strcmp(argv[arg], "peer") == 0))
        peer_mode = strcmp(argv[arg++], "peer") == 0;
    if (argc > arg)
        for (const char *p = argv[arg]; *p;) {
            unsigned g = 0, s = 0;
            int n = 0;
            if (sscanf(p, "%x=%x%n", &g, &s, &n) != 2 || g >= 64)
                break;
            inputs[g] = static_cast<unsigned char>(s);
            p += n;
            if (*p == ',')
                p++;
        }
    int slave = -1;
    char name[128] = "";
    if (openpty(&line_fd, &slave, name, nullptr, nullptr) != 0) {
        perror("openpty");
        return 1;
    }
    // The slave stays open here, raw, so the line never hangs up between the unit's opens.
    termios t = {};
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    // The unit's device folder may not exist yet under its root.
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
    std::string line;
    Bytes rx;
    for (;;) {
        pollfd p[2] = {{0, POLLIN, 0}, {line_fd, POLLIN, 0}};
        if (poll(p, 2, -1) < 0)
            return 1;
        if (p[0].revents & (POLLIN | POLLHUP)) {
            if (!zeb_peer::read_commands(line, command))
                return 0; // the test closed our input: end
        }
        if (p[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            unsigned char buf[512];
            ssize_t n = read(line_fd, buf, sizeof buf);
            if (n > 0)
                rx.insert(rx.end(), buf, buf + n);
            else
                usleep(10000); // no opener on the slave side yet
            line_bytes(rx);
        }
    }
}
