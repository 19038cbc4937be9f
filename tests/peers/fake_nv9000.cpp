// A fake NV9000 router control system for tests: a TCP listener on a loopback address and port
// the test gives, speaking the system's side of its word protocol, written out here on its own.
// Every message is big-endian 32-bit words: protocol id 14, sequence, length in bytes, command,
// data. It keeps a map of (level, destination) -> source (level 0 for the device commands) and
// of names, and answers the level commands (query 0x3007, subscribe 0x3005, get name 0x3015,
// take 0x3001) and the device commands (subscribe 0x3004, query 0x3017, names 0x3012 and 0x3023,
// take 0x3016); a take changes the map and is followed by the notification.
//
//   zeb_fake_nv9000 ADDRESS [PORT [LEVEL:DEST=SRC,...]]     (PORT 9193 unless given; 0 any)
//
// The first line on standard output is "port N". Every message received is printed as "rx" and
// its bytes in hex, every message sent as "tx". Lines on standard input: "set LEVEL DEST SRC"
// changes the map and sends a notification (0x300C), "dset DEST SRC" the same with a device
// notification (0x300B), "name NUMBER TEXT" names a source or destination, "err CODE" sends an
// error report, "raw HEX..." writes the bytes as they are, "mute" stops the answers, "unmute"
// starts them again.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "peers/fake_peer.h"

namespace {

std::map<std::pair<uint32_t, uint32_t>, uint32_t> sources; // (level, destination) -> source
std::map<uint32_t, std::string> names;                     // number -> name
int client = -1;
bool muted = false;
uint32_t notify_seq = 0;

void write_bytes(const std::vector<unsigned char> &b) {
    if (client < 0)
        return;
    zeb_peer::print_bytes("tx", b.data(), b.size());
    size_t off = 0;
    while (off < b.size()) {
        ssize_t n = write(client, b.data() + off, b.size() - off);
        if (n <= 0)
            return;
        off += static_cast<size_t>(n);
    }
}

void put(std::vector<unsigned char> &b, uint32_t w) {
    for (int s = 24; s >= 0; s -= 8)
        b.push_back(static_cast<unsigned char>(w >> s));
}

// A message of the header and data; text, when given, follows the words as raw bytes.
void send_message(uint32_t seq, uint32_t cmd, const std::vector<uint32_t> &data,
                  const std::string &text = "") {
    std::vector<unsigned char> b;
    put(b, 14);
    put(b, seq);
    put(b, static_cast<uint32_t>(16 + 4 * data.size() + text.size()));
    put(b, cmd);
    for (uint32_t w : data)
        put(b, w);
    b.insert(b.end(), text.begin(), text.end());
    write_bytes(b);
}

uint32_t source_of(uint32_t level, uint32_t dest) {
    auto at = sources.find({level, dest});
    return at == sources.end() ? 0 : at->second;
}

std::string name8(uint32_t number) {
    std::string n = names.count(number) ? names[number] : "SRC " + std::to_string(number);
    n.resize(8, ' ');
    return n;
}

void put_text(std::vector<uint32_t> &data, const std::string &t8) {
    for (int w = 0; w < 2; w++) {
        uint32_t v = 0;
        for (int i = 0; i < 4; i++)
            v = v << 8 | static_cast<unsigned char>(t8[4 * w + i]);
        data.push_back(v);
    }
}

void notify(uint32_t level, uint32_t dest) {
    send_message(++notify_seq, 0x300C, {1, 0, level, dest, source_of(level, dest), 0, 0});
}
void device_notify(uint32_t dest) {
    send_message(++notify_seq, 0x300B, {1, 0, dest, 1, source_of(0, dest), 1, 0, 0});
}

void message(const std::vector<unsigned char> &m) {
    zeb_peer::print_bytes("rx", m.data(), m.size());
    std::vector<uint32_t> w;
    for (size_t i = 0; i + 4 <= m.size(); i += 4)
        w.push_back(static_cast<uint32_t>(m[i]) << 24 | static_cast<uint32_t>(m[i + 1]) << 16 |
                    static_cast<uint32_t>(m[i + 2]) << 8 | m[i + 3]);
    if (muted || w.size() < 4)
        return;
    uint32_t seq = w[1], cmd = w[3];
    auto d = [&](size_t i) { return 4 + i < w.size() ? w[4 + i] : 0u; };
    switch (cmd) {
    case 0x3007: // count, level, destination
        send_message(
            0, 0x80003007,
            {seq, 1, d(1), d(2), source_of(d(1), d(2)), sources.count({d(1), d(2)}) ? 0u : 4u});
        break;
    case 0x3005:
    case 0x3004:
        send_message(0, cmd | 0x80000000u, {seq, 1, 0});
        break;
    case 0x3015: { // 0, count, level, number, type
        std::vector<uint32_t> data = {seq, 1, d(2), d(3), d(4), 0};
        put_text(data, name8(d(3)));
        send_message(0, 0x80003015, data);
        break;
    }
    case 0x3001: // user, count, source, level, destination, 0xFF00FFFF
        sources[{d(3), d(4)}] = d(2);
        send_message(0, 0x80003001, {seq, 1, 0});
        notify(d(3), d(4));
        break;
    case 0x3017: // count, destination, level
        send_message(
            0, 0x80003006,
            {seq, 1, d(1), d(2), source_of(0, d(1)), 1, sources.count({0, d(1)}) ? 0u : 4u});
        break;
    case 0x3012: { // type, 0, count, number
        std::vector<uint32_t> data = {seq, 1, d(0), d(3)};
        put_text(data, name8(d(3)));
        send_message(0, 0x80003012, data);
        break;
    }
    case 0x3023: { // type, count, number
        std::string n = names.count(d(2)) ? names[d(2)] : "SRC " + std::to_string(d(2));
        std::vector<unsigned char> raw;
        put(raw, d(2));
        put(raw, static_cast<uint32_t>(n.size()));
        raw.insert(raw.end(), n.begin(), n.end());
        send_message(0, 0x80003022, {seq, d(0), 1}, std::string(raw.begin(), raw.end()));
        break;
    }
    case 0x3016: // user, mode, count, source, destination
        sources[{0, d(4)}] = d(3);
        send_message(0, 0x80003016, {seq, 1, 0});
        device_notify(d(4));
        break;
    default:
        break;
    }
}

void command(const std::string &line) {
    unsigned level = 0, dest = 0, src = 0, code = 0;
    char text[200] = "";
    if (sscanf(line.c_str(), "set %u %u %u", &level, &dest, &src) == 3) {
        sources[{level, dest}] = src;
        notify(level, dest);
    } else if (sscanf(line.c_str(), "dset %u %u", &dest, &src) == 2) {
        sources[{0, dest}] = src;
        device_notify(dest);
    } else if (sscanf(line.c_str(), "name %u %199[^\n]", &dest, text) == 2) {
        names[dest] = text;
    } else if (sscanf(line.c_str(), "err %u", &code) == 1) {
        send_message(0, 0x80000000u, {0, code});
    } else if (line.compare(0, 4, "raw ") == 0) {
        write_bytes(zeb_peer::parse_hex(line.c_str() + 4));
    } else if (line == "mute") {
        muted = true;
    } else if (line == "unmute") {
        muted = false;
    }
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s ADDRESS [PORT [LEVEL:DEST=SRC,...]]\n", argv[0]);
        return 2;
    }
    int port = argc > 2 ? atoi(argv[2]) : 9193;
    if (argc > 3)
        for (const char *p = argv[3]; *p;) {
            unsigned l = 0, d = 0, s = 0;
            int n = 0;
            if (sscanf(p, "%u:%u=%u%n", &l, &d, &s, &n) != 3)
                break;
            sources[{l, d}] = s;
            p += n;
            if (*p == ',')
                p++;
        }
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, argv[1], &a.sin_addr) != 1 || (ntohl(a.sin_addr.s_addr) >> 24) != 127) {
        fprintf(stderr, "a loopback address, please\n");
        return 2;
    }
    if (bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        listen(listener, 4) != 0) {
        perror("listen");
        return 1;
    }
    socklen_t len = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len);
    printf("port %d\n", ntohs(a.sin_port));
    fflush(stdout);
    std::string line;
    std::vector<unsigned char> rx;
    for (;;) {
        pollfd p[3] = {{0, POLLIN, 0}, {listener, POLLIN, 0}, {client, POLLIN, 0}};
        if (poll(p, client >= 0 ? 3 : 2, -1) < 0)
            return 1;
        if (p[1].revents & POLLIN) {
            int c = accept(listener, nullptr, nullptr);
            if (c >= 0) {
                if (client >= 0)
                    close(client);
                client = c;
                rx.clear();
                printf("accepted\n");
                fflush(stdout);
            }
            continue;
        }
        if (p[0].revents & (POLLIN | POLLHUP)) {
            if (!zeb_peer::read_commands(line, command))
                return 0; // the test closed our input: end
        }
        if (client >= 0 && (p[2].revents & (POLLIN | POLLHUP | POLLERR))) {
            unsigned char buf[512];
            ssize_t n = read(client, buf, sizeof buf);
            if (n <= 0) {
                close(client);
                client = -1;
                printf("closed\n");
                fflush(stdout);
                continue;
            }
            rx.insert(rx.end(), buf, buf + n);
            // Whole messages by their length words; a length under 16 ends the connection.
            while (rx.size() >= 12) {
                uint32_t length = static_cast<uint32_t>(rx[8]) << 24 |
                                  static_cast<uint32_t>(rx[9]) << 16 |
                                  static_cast<uint32_t>(rx[10]) << 8 | rx[11];
                if (length < 16 || length > 8192) {
                    close(client);
                    client = -1;
                    rx.clear();
                    break;
                }
                if (rx.size() < length)
                    break;
                message(std::vector<unsigned char>(rx.begin(), rx.begin() + length));
                rx.erase(rx.begin(), rx.begin() + length);
            }
        }
    }
}
