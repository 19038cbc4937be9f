// A fake production switcher that sends TSL UMD tallies, for tests: it speaks the switcher's
// side of TSL 3.1, 4.0 and 5.0 over a TCP connection (as server or as client), UDP datagrams or
// a serial line (a pty), building every frame from the published layouts written out here on
// their own.
//
//   zeb_fake_tsl_switcher tcp-server [ADDRESS:]PORT   listen (127.0.0.1; PORT 0 picks a free one)
//   zeb_fake_tsl_switcher tcp-client ADDRESS:PORT     connect to a reader that listens
//   zeb_fake_tsl_switcher udp ADDRESS:PORT            send datagrams there
//   zeb_fake_tsl_switcher pty PATH                    a pty whose slave is linked at PATH
//
// The first line on standard output is "port N" (the port listened on, or sent or connected
// to) or "pty SLAVE". Then "connected" and "closed" as a TCP connection comes and goes, "tx" and
// the bytes of every write, "rx" and the bytes of anything received, "dropped N" when N bytes
// of a write found no room within 2 s. Lines on standard input:
//   tsl31 ADDRESS CONTROL TEXT          a 3.1 frame: 0x80 + address, the control byte, 16 text
//                                       bytes (padded with spaces, cut at 16)
//   tsl40 ADDRESS CONTROL XDATA TEXT    a 4.0 frame: the 3.1 frame with the checksum, the byte
//                                       count and the extra bytes XDATA ("3F00", or "-": none)
//   tsl5 INDEX CONTROL TEXT             a 5.0 packet for display INDEX with the control word
//   raw HEX...                          the bytes as given
//   hold / send                         frames from "hold" on go out together, in one write or
//                                       datagram, at "send"
//   every MS                            the last "send" write again every MS ms, as a switcher
//                                       repeats its whole state (0: no more)
//   wrap on|off                         5.0 packets in the DLE/STX wrapper (0xFE 0x02, a 0xFE
//                                       of the packet doubled), as 5.0 over TCP may send them
//   close / connect                     close the TCP connection / connect (client) again
// ADDRESS and INDEX are decimal, CONTROL and XDATA hex. TEXT is the rest of the line, or a text
// in double quotes (to keep its spaces), where \xNN stands for the byte NN.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "peers/fake_peer.h"

namespace {

using Bytes = std::vector<unsigned char>;

enum class Mode { tcp_server, tcp_client, udp, pty };

Mode mode = Mode::tcp_server;
sockaddr_in where = {};       // listened on, connected or sent to
int listener = -1;            // tcp-server
int link_fd = -1;             // the connection, the UDP socket or the pty master
bool want_connection = false; // tcp-client: try to connect until it succeeds
bool holding = false, wrapped = false;
Bytes held;
Bytes repeated; // the last "send" write, sent again every every_ms (0: not)
int every_ms = 0;
std::chrono::steady_clock::time_point next_repeat;

bool parse_address(const char *text, sockaddr_in *a) {
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const char *colon = strrchr(text, ':');
    if (colon) {
        std::string host(text, static_cast<size_t>(colon - text));
        if (inet_pton(AF_INET, host.c_str(), &a->sin_addr) != 1)
            return false;
        text = colon + 1;
    }
    char *end = nullptr;
    long port = strtol(text, &end, 10);
    if (end == text || *end || port < 0 || port > 65535)
        return false;
    a->sin_port = htons(static_cast<uint16_t>(port));
    return true;
}

void write_now(const Bytes &bytes) {
    if (link_fd < 0 || bytes.empty())
        return;
    zeb_peer::print_bytes("tx", bytes.data(), bytes.size());
    if (mode == Mode::udp) {
        sendto(link_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr *>(&where),
               sizeof where);
        return;
    }
    // A line nobody reads fills up: the rest is dropped after 2 s, never waited for without end.
    size_t off = 0;
    for (int waits = 0; off < bytes.size() && waits < 20;) {
        ssize_t n = mode == Mode::pty
                        ? write(link_fd, bytes.data() + off, bytes.size() - off)
                        : send(link_fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n < 0 && errno == EAGAIN) {
            pollfd p = {link_fd, POLLOUT, 0};
            poll(&p, 1, 100);
            waits++;
            continue;
        }
        if (n <= 0)
            break;
        off += static_cast<size_t>(n);
    }
    if (off < bytes.size()) {
        printf("dropped %zu\n", bytes.size() - off);
        fflush(stdout);
    }
}

void out(const Bytes &bytes) {
    if (holding)
        held.insert(held.end(), bytes.begin(), bytes.end());
    else
        write_now(bytes);
}

// The text of a command line: the rest of it, or the part in double quotes with \xNN escapes.
Bytes text_of(const char *p) {
    while (*p == ' ')
        p++;
    Bytes text;
    if (*p != '"') {
        text.assign(p, p + strlen(p));
        return text;
    }
    for (p++; *p && *p != '"'; p++) {
        if (p[0] == '\\' && p[1] == 'x' && isxdigit(p[2]) && isxdigit(p[3])) {
            char hex[3] = {p[2], p[3], 0};
            text.push_back(static_cast<unsigned char>(strtoul(hex, nullptr, 16)));
            p += 3;
        } else {
            text.push_back(static_cast<unsigned char>(*p));
        }
    }
    return text;
}

// TSL 3.1: header 0x80 + address, control, 16 text bytes. 4.0 adds the checksum (the 7-bit two's
// complement of the 8-bit sum of the 18 bytes before it), the byte count and the extra bytes.
Bytes tsl31(int address, int control, Bytes text) {
    text.resize(16, ' ');
    Bytes f(2 + text.size());
    f[0] = static_cast<unsigned char>(0x80 | (address & 0x7F));
    f[1] = static_cast<unsigned char>(control);
    std::copy(text.begin(), text.end(), f.begin() + 2);
    return f;
}

Bytes tsl40(int address, int control, const Bytes &xdata, const Bytes &text) {
    Bytes f = tsl31(address, control, text);
    unsigned sum = 0;
    for (unsigned char b : f)
        sum += b;
    f.push_back(static_cast<unsigned char>((0x100 - (sum & 0xFF)) & 0x7F));
    f.push_back(static_cast<unsigned char>(xdata.size()));
    f.insert(f.end(), xdata.begin(), xdata.end());
    return f;
}

// TSL 5.0, every 16-bit field low byte first: PBC (the bytes after it), VER 0, FLAGS 0,
// SCREEN 0, INDEX, CONTROL, LENGTH, the text.
Bytes tsl5(int index, int control, const Bytes &text) {
    auto le = [](Bytes &b, size_t v) {
        b.push_back(static_cast<unsigned char>(v & 0xFF));
        b.push_back(static_cast<unsigned char>((v >> 8) & 0xFF));
    };
    Bytes p;
    le(p, text.size() + 10);
    p.push_back(0); // VER
    p.push_back(0); // FLAGS
    le(p, 0);       // SCREEN
    le(p, static_cast<size_t>(index));
    le(p, static_cast<size_t>(control));
    le(p, text.size());
    p.insert(p.end(), text.begin(), text.end());
    if (!wrapped)
        return p;
    Bytes w = {0xFE, 0x02};
    for (unsigned char b : p) {
        w.push_back(b);
        if (b == 0xFE)
            w.push_back(0xFE);
    }
    return w;
}

void try_connect() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(fd, reinterpret_cast<sockaddr *>(&where), sizeof where) != 0) {
        close(fd);
        return;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    link_fd = fd;
    want_connection = false;
    printf("connected\n");
    fflush(stdout);
}

void drop_connection() {
    if (link_fd >= 0)
        close(link_fd);
    link_fd = -1;
    printf("closed\n");
    fflush(stdout);
}

void command(const std::string &line) {
    const char *l = line.c_str();
    int a = 0, n = 0;
    unsigned c = 0;
    char xdata[64] = {};
    if (sscanf(l, "tsl31 %d %x%n", &a, &c, &n) == 2) {
        out(tsl31(a, static_cast<int>(c), text_of(l + n)));
    } else if (sscanf(l, "tsl40 %d %x %63s%n", &a, &c, xdata, &n) == 3) {
        Bytes x;
        for (size_t i = 0; xdata[0] != '-' && xdata[i] && xdata[i + 1]; i += 2) {
            char hex[3] = {xdata[i], xdata[i + 1], 0};
            x.push_back(static_cast<unsigned char>(strtoul(hex, nullptr, 16)));
        }
        out(tsl40(a, static_cast<int>(c), x, text_of(l + n)));
    } else if (sscanf(l, "tsl5 %d %x%n", &a, &c, &n) == 2) {
        out(tsl5(a, static_cast<int>(c), text_of(l + n)));
    } else if (line.compare(0, 4, "raw ") == 0) {
        out(zeb_peer::parse_hex(l + 4));
    } else if (line == "hold") {
        holding = true;
    } else if (line == "send") {
        holding = false;
        write_now(held);
        repeated.swap(held);
        held.clear();
    } else if (sscanf(l, "every %d", &a) == 1) {
        every_ms = std::max(a, 0);
        next_repeat = std::chrono::steady_clock::now() + std::chrono::milliseconds(every_ms);
    } else if (line == "wrap on" || line == "wrap off") {
        wrapped = line == "wrap on";
    } else if (line == "close" && (mode == Mode::tcp_server || mode == Mode::tcp_client)) {
        if (link_fd >= 0)
            drop_connection();
    } else if (line == "connect" && mode == Mode::tcp_client && link_fd < 0) {
        want_connection = true;
        try_connect();
    } else if (!line.empty()) {
        fprintf(stderr, "fake TSL switcher: unknown command: %s\n", l);
    }
}

// Opens what the mode names; false with a message when it cannot.
bool open_link(const char *arg) {
    if (mode == Mode::pty) {
        int slave = -1;
        char name[128] = {};
        if (openpty(&link_fd, &slave, name, nullptr, nullptr) != 0) {
            perror("openpty");
            return false;
        }
        fcntl(link_fd, F_SETFL, fcntl(link_fd, F_GETFL) | O_NONBLOCK);
        // Raw: the reader's bytes pass as they are, none taken as line editing.
        termios t = {};
        tcgetattr(slave, &t);
        cfmakeraw(&t);
        tcsetattr(slave, TCSANOW, &t);
        // The slave stays open here too, so the master never hangs up while no reader has it
        // open; the reader opens it by its path, and its line settings are the line's.
        unlink(arg);
        if (symlink(name, arg) != 0) {
            perror("symlink");
            return false;
        }
        printf("pty %s\n", name);
        return true;
    }
    if (!parse_address(arg, &where)) {
        fprintf(stderr, "bad address: %s\n", arg);
        return false;
    }
    if (mode == Mode::udp) {
        link_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    } else if (mode == Mode::tcp_client) {
        want_connection = true;
    } else {
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        socklen_t len = sizeof where;
        if (bind(listener, reinterpret_cast<sockaddr *>(&where), sizeof where) != 0 ||
            listen(listener, 4) != 0 ||
            getsockname(listener, reinterpret_cast<sockaddr *>(&where), &len) != 0) {
            perror("listen");
            return false;
        }
    }
    printf("port %d\n", ntohs(where.sin_port));
    return true;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s tcp-server|tcp-client|udp|pty ADDRESS:PORT|PATH\n", argv[0]);
        return 2;
    }
    std::string m = argv[1];
    if (m == "tcp-server")
        mode = Mode::tcp_server;
    else if (m == "tcp-client")
        mode = Mode::tcp_client;
    else if (m == "udp")
        mode = Mode::udp;
    else if (m == "pty")
        mode = Mode::pty;
    else {
        fprintf(stderr, "unknown mode %s\n", argv[1]);
        return 2;
    }
    if (!open_link(argv[2]))
        return 1;
    fflush(stdout);
    if (want_connection)
        try_connect();
    std::string line;
    for (;;) {
        // Slot 0 standard input, 1 the listener, 2 the connection (or pty, or UDP socket).
        pollfd p[3] = {{0, POLLIN, 0}, {listener, POLLIN, 0}, {link_fd, POLLIN, 0}};
        int wait = want_connection ? 100 : -1;
        if (every_ms > 0) {
            auto now = std::chrono::steady_clock::now();
            if (now >= next_repeat) {
                write_now(repeated);
                next_repeat = now + std::chrono::milliseconds(every_ms);
            }
            int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(next_repeat - now).count());
            wait = wait < 0 ? left : std::min(wait, left);
        }
        if (poll(p, 3, wait) < 0 && errno != EINTR)
            return 1;
        if (want_connection && link_fd < 0)
            try_connect();
        if (p[1].revents & POLLIN) {
            int c = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0) {
                if (link_fd >= 0)
                    drop_connection();
                int one = 1;
                setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                link_fd = c;
                printf("connected\n");
                fflush(stdout);
            }
        }
        if (p[2].revents & (POLLIN | POLLHUP | POLLERR)) {
            unsigned char buf[4096];
            ssize_t n = read(link_fd, buf, sizeof buf);
            if (n > 0)
                zeb_peer::print_bytes("rx", buf, static_cast<size_t>(n));
            else if (mode == Mode::tcp_server || mode == Mode::tcp_client)
                drop_connection();
        }
        if (p[0].revents & (POLLIN | POLLHUP)) {
            char buf[4096];
            ssize_t n = read(0, buf, sizeof buf);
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
    }
}
