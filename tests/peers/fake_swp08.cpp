// A fake Pro-Bel SW-P-08 router on loopback, for tests: it listens on 127.0.0.1, answers every
// good frame with DLE ACK, answers interrogates (0x01, 0x81) with tallies (0x03, 0x83) from its
// source map and connects (0x02, 0x82) with connected messages (0x04, 0x84) after taking them
// into the map. It speaks from the published frame layout, written out here on its own.
//
//   zeb_fake_swp08 PORT [DEST=SRC,...] [--demo=SECONDS] [--bind=ADDRESS]
//
// PORT 0 picks a free port; --bind listens on ADDRESS instead of 127.0.0.1 (a host address in a
// network namespace the test made). The first line on standard output is "port N". Every frame
// received is printed as "rx" and its message bytes in hex, every frame sent as "tx", a DLE ACK or
// DLE NAK received between frames as "ack" or "nak". Lines on standard input: "set DEST SRC"
// changes the map and reports the change as a tally; "hold DEST SRC" changes the map, sends
// nothing and prints the line (the state after a burst the test writes to the line itself);
// "raw HEX..." writes the bytes as they are;
// "dump" sends the tally dump and "names" the source name list unasked. A tally dump request
// (0x15) is answered with a tally dump of the destinations from the map's first on (0x16, one
// byte a source; 0x17, two, when a number is above 255); an all source names request (0x64)
// with the names of sources 1 on, 4 characters each (0x6A; "name SRC TEXT" sets one, the
// others are "S" and the number).
// Per client address, "stall ADDRESS on|off" ACKs that client's frames but answers nothing
// (no tally either), "refuse ADDRESS on|off" closes its connections at once, "late ADDRESS MS"
// answers it MS milliseconds late (0: at once); each change is printed with the monotonic time
// in ms ("stall 10.0.0.1 on at 1234"), each accepted client as "client ADDRESS at MS" and each
// refused one as "refused ADDRESS at MS".
// With --demo every SECONDS destinations 1-4 (the monitors) move on to the next of sources 1-4
// (the cameras), each change reported as a tally and printed as "demo DEST SRC"; the end of
// standard input then does not end the program.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "peers/fake_peer.h"

namespace {

std::map<int, int> sources; // destination -> source, matrix 0 level 0
int client = -1;
std::string client_address;                   // the connected client's address
std::map<std::string, bool> stalled, refused; // per client address
std::map<std::string, long> late_ms;          // per client address
// Messages the client is answered late: when, and the message.
std::vector<std::pair<long, std::vector<unsigned char>>> pending;

long now_ms() {
    timespec t = {};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000L + t.tv_nsec / 1000000;
}

void write_all(const std::vector<unsigned char> &bytes) {
    if (client < 0)
        return;
    size_t off = 0;
    while (off < bytes.size()) {
        ssize_t n = send(client, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        off += static_cast<size_t>(n);
    }
}

// DLE STX, data, count, checksum (all with 0x10 doubled), DLE ETX.
void send_frame(const std::vector<unsigned char> &data) {
    if (client >= 0)
        zeb_peer::print_bytes("tx", data.data(), data.size());
    std::vector<unsigned char> out = {0x10, 0x02};
    unsigned sum = 0;
    auto add = [&](unsigned char b) {
        out.push_back(b);
        if (b == 0x10)
            out.push_back(0x10);
    };
    for (unsigned char b : data) {
        add(b);
        sum += b;
    }
    add(static_cast<unsigned char>(data.size()));
    sum += static_cast<unsigned>(data.size());
    add(static_cast<unsigned char>((0x100 - (sum & 0xFF)) & 0xFF));
    out.push_back(0x10);
    out.push_back(0x03);
    write_all(out);
}

void tally(bool extended, bool connected, int dest) {
    if (stalled[client_address])
        return;
    int src = sources.count(dest) ? sources[dest] : 0;
    if (extended)
        send_frame({static_cast<unsigned char>(connected ? 0x84 : 0x83), 0, 0,
                    static_cast<unsigned char>(dest >> 8), static_cast<unsigned char>(dest),
                    static_cast<unsigned char>(src >> 8), static_cast<unsigned char>(src), 0});
    else
        send_frame({static_cast<unsigned char>(connected ? 0x04 : 0x03), 0,
                    static_cast<unsigned char>((((dest >> 7) & 7) << 4) | ((src >> 7) & 7)),
                    static_cast<unsigned char>(dest & 0x7F),
                    static_cast<unsigned char>(src & 0x7F)});
}

std::map<int, std::string> names; // source -> name, 4 characters

// The destinations from the map's first on while they follow one another, at most 64.
void tally_dump(unsigned char level_matrix) {
    if (sources.empty())
        return;
    int first = sources.begin()->first;
    std::vector<int> run;
    for (int d = first; sources.count(d) && run.size() < 64; d++)
        run.push_back(sources[d]);
    bool words = first > 255;
    for (int src : run)
        words = words || src > 255;
    std::vector<unsigned char> m = {static_cast<unsigned char>(words ? 0x17 : 0x16), level_matrix,
                                    static_cast<unsigned char>(run.size())};
    if (words) {
        m.push_back(static_cast<unsigned char>(first >> 8));
        m.push_back(static_cast<unsigned char>(first));
    } else {
        m.push_back(static_cast<unsigned char>(first));
    }
    for (int src : run) {
        if (words)
            m.push_back(static_cast<unsigned char>(src >> 8));
        m.push_back(static_cast<unsigned char>(src));
    }
    send_frame(m);
}

// Sources 1-8 with 4-character names.
void name_list(unsigned char level_matrix) {
    std::vector<unsigned char> m = {0x6A, level_matrix, 0, 0, 1, 8};
    for (int src = 1; src <= 8; src++) {
        std::string n = names.count(src) ? names[src] : "S" + std::to_string(src);
        n.resize(4, ' ');
        m.insert(m.end(), n.begin(), n.end());
    }
    send_frame(m);
}

void message(const std::vector<unsigned char> &m) {
    zeb_peer::print_bytes("rx", m.data(), m.size());
    if (m.empty())
        return;
    if (m[0] == 0x01 && m.size() >= 4)
        tally(false, false, ((m[2] >> 4) & 7) * 128 + m[3]);
    else if (m[0] == 0x81 && m.size() >= 5)
        tally(true, false, m[3] * 256 + m[4]);
    else if (m[0] == 0x02 && m.size() >= 5) {
        int dest = ((m[2] >> 4) & 7) * 128 + m[3];
        sources[dest] = (m[2] & 7) * 128 + m[4];
        tally(false, true, dest);
    } else if (m[0] == 0x82 && m.size() >= 7) {
        int dest = m[3] * 256 + m[4];
        sources[dest] = m[5] * 256 + m[6];
        tally(true, true, dest);
    } else if (m[0] == 0x15 && m.size() >= 2) {
        tally_dump(m[1]);
    } else if (m[0] == 0x64 && m.size() >= 2) {
        name_list(m[1]);
    }
}

// Receive framer: collects the bytes between DLE STX and DLE ETX, undoubling DLE.
struct Framer {
    bool in_frame = false, dle = false;
    std::vector<unsigned char> data;
    void byte(unsigned char b) {
        if (dle) {
            dle = false;
            if (b == 0x10 && in_frame) {
                data.push_back(b);
            } else if (b == 0x02) {
                in_frame = true;
                data.clear();
            } else if ((b == 0x06 || b == 0x15) && !in_frame) {
                printf(b == 0x06 ? "ack\n" : "nak\n");
                fflush(stdout);
            } else if (b == 0x03 && in_frame) {
                in_frame = false;
                unsigned sum = 0;
                for (unsigned char c : data)
                    sum += c;
                bool good = data.size() >= 2 && data[data.size() - 2] == data.size() - 2 &&
                            (sum & 0xFF) == 0;
                write_all({0x10, static_cast<unsigned char>(good ? 0x06 : 0x15)});
                std::vector<unsigned char> m(data.begin(), data.end() - (good ? 2 : 0));
                if (!good || stalled[client_address]) {
                    if (good)
                        zeb_peer::print_bytes("rx", m.data(), m.size());
                } else if (late_ms[client_address] > 0) {
                    pending.push_back({now_ms() + late_ms[client_address], m});
                } else {
                    message(m);
                }
            } else {
                in_frame = false;
            }
            return;
        }
        if (b == 0x10)
            dle = true;
        else if (in_frame)
            data.push_back(b);
    }
};

void command(const std::string &line) {
    int dest = 0, src = 0;
    if (sscanf(line.c_str(), "set %d %d", &dest, &src) == 2) {
        sources[dest] = src;
        tally(false, false, dest);
    } else if (sscanf(line.c_str(), "hold %d %d", &dest, &src) == 2) {
        sources[dest] = src;
        printf("hold %d %d\n", dest, src);
        fflush(stdout);
    } else if (line.compare(0, 4, "raw ") == 0) {
        write_all(zeb_peer::parse_hex(line.c_str() + 4));
    } else if (line.compare(0, 6, "stall ") == 0 || line.compare(0, 7, "refuse ") == 0 ||
               line.compare(0, 5, "late ") == 0) {
        char verb[16] = "", address[64] = "", value[16] = "";
        if (sscanf(line.c_str(), "%15s %63s %15s", verb, address, value) == 3) {
            if (verb[0] == 'l')
                late_ms[address] = atol(value);
            else
                (verb[0] == 's' ? stalled : refused)[address] = strcmp(value, "on") == 0;
            printf("%s %s %s at %ld\n", verb, address, value, now_ms());
            fflush(stdout);
            if (verb[0] == 'r' && refused[address] && client >= 0 && client_address == address) {
                close(client);
                client = -1;
            }
        }
    } else if (line == "dump") {
        tally_dump(0);
    } else if (line == "names") {
        name_list(0);
    } else if (sscanf(line.c_str(), "name %d", &src) == 1 && line.size() > 5) {
        size_t at = line.find(' ', 5);
        if (at != std::string::npos)
            names[src] = line.substr(at + 1);
    }
}

// One demo step: monitor d (1-4) shows camera ((d - 1 + step) mod 4) + 1.
void demo_step(int step) {
    for (int d = 1; d <= 4; d++) {
        int s = (d - 1 + step) % 4 + 1;
        sources[d] = s;
        tally(false, false, d);
        printf("demo %d %d\n", d, s);
    }
    fflush(stdout);
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s PORT [DEST=SRC,...] [--demo=SECONDS]\n", argv[0]);
        return 2;
    }
    int demo_ms = 0;
    in_addr_t listen_on = htonl(INADDR_LOOPBACK);
    for (int i = 2; i < argc; i++) {
        if (strncmp(argv[i], "--demo=", 7) == 0)
            demo_ms = atoi(argv[i] + 7) * 1000;
        if (strncmp(argv[i], "--bind=", 7) == 0)
            listen_on = inet_addr(argv[i] + 7);
    }
    if (demo_ms < 0)
        demo_ms = 0;
    if (argc > 2 && strncmp(argv[2], "--", 2) != 0)
        for (const char *p = argv[2]; *p;) {
            int d = 0, s = 0, n = 0;
            if (sscanf(p, "%d=%d%n", &d, &s, &n) != 2)
                break;
            sources[d] = s;
            p += n;
            if (*p == ',')
                p++;
        }
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(atoi(argv[1])));
    a.sin_addr.s_addr = listen_on;
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 4) != 0) {
        perror("listen");
        return 1;
    }
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    printf("port %d\n", ntohs(a.sin_port));
    fflush(stdout);
    if (demo_ms)
        demo_step(0);
    Framer framer;
    std::string line;
    int input = 0; // standard input; -1 once it ended in demo mode (poll skips it)
    int step = 0;
    timespec next = {};
    clock_gettime(CLOCK_MONOTONIC, &next);
    auto ms_to_next = [&]() {
        timespec now = {};
        clock_gettime(CLOCK_MONOTONIC, &now);
        long ms = (next.tv_sec - now.tv_sec) * 1000 + (next.tv_nsec - now.tv_nsec) / 1000000;
        return ms < 0 ? 0 : static_cast<int>(ms);
    };
    next.tv_sec += demo_ms / 1000;
    for (;;) {
        pollfd p[3] = {{fd, POLLIN, 0}, {input, POLLIN, 0}, {client, POLLIN, 0}};
        int wait = demo_ms ? ms_to_next() : -1;
        for (const auto &late : pending) {
            long due = late.first - now_ms();
            int ms = due < 0 ? 0 : static_cast<int>(due);
            wait = wait < 0 || ms < wait ? ms : wait;
        }
        int ready = poll(p, client >= 0 ? 3 : 2, wait);
        if (ready < 0)
            return 1;
        while (!pending.empty() && pending.front().first <= now_ms()) {
            std::vector<unsigned char> m = pending.front().second;
            pending.erase(pending.begin());
            message(m);
        }
        if (demo_ms && ms_to_next() == 0) {
            demo_step(++step);
            next.tv_sec += demo_ms / 1000;
        }
        if (p[0].revents & POLLIN) {
            sockaddr_in peer = {};
            socklen_t peer_length = sizeof peer;
            int c = accept(fd, reinterpret_cast<sockaddr *>(&peer), &peer_length);
            std::string address = c >= 0 ? inet_ntoa(peer.sin_addr) : "";
            if (c >= 0 && refused[address]) {
                close(c);
                printf("refused %s at %ld\n", address.c_str(), now_ms());
                fflush(stdout);
            } else if (c >= 0) {
                if (client >= 0)
                    close(client);
                client = c;
                client_address = address;
                pending.clear();
                framer = Framer();
                printf("client %s at %ld\n", address.c_str(), now_ms());
                fflush(stdout);
            }
        }
        if (p[1].revents & (POLLIN | POLLHUP)) {
            char buf[512];
            ssize_t n = read(0, buf, sizeof buf);
            if (n <= 0 && demo_ms) {
                input = -1;
                continue;
            }
            if (n <= 0)
                return 0; // the test closed our input: end
            for (ssize_t i = 0; i < n; i++) {
                if (buf[i] == '\n') {
                    command(line);
                    line.clear();
                } else {
                    line += buf[i];
                }
            }
        }
        if (client >= 0 && (p[2].revents & (POLLIN | POLLHUP | POLLERR))) {
            unsigned char buf[512];
            ssize_t n = recv(client, buf, sizeof buf, 0);
            if (n <= 0) {
                close(client);
                client = -1;
                continue;
            }
            for (ssize_t i = 0; i < n; i++)
                framer.byte(buf[i]);
        }
    }
}
