// A fake 5911 GPI board on TCP for tests, written from the boards' byte layout on its own. It
// listens on port 10023 of its address and takes the unit's connection; every frame is the
// 11-byte header "QRRQ", command (0 data, 1 reset), length (16-bit little-endian, the bytes after
// the header), the CRC-16 of bytes 0-6 and the CRC-16 of the bytes after the header, and then
// one control message: function code, class, flags, data length (16-bit) and the body. A board
// that took a connection reports its input states (01 06, format 4: one word per input, bit 14
// the state) and answers each input query (01 04) with them (01 05), so the unit reads from it
// and counts it as online.
//
//   zeb_fake_gpi5911_tcp [INPUTS [OWN_ADDRESS]]
// INPUTS: how many inputs it reports (64); OWN_ADDRESS: the one address it listens on (all).
//
// The first line on standard output is "port 10023". Then "tcp accepted" for each connection,
// "tcprx" with the bytes of each control message of a whole frame whose CRCs are right, "tcprx
// bad" for a frame whose CRCs are wrong, "reset" for a reset frame, "query" for an input query,
// "opc A=S ..." for each output change it takes (address and state) and "tcptx" with the bytes of
// each control message it sends. Lines on standard input: "set A S" changes input A to S (0 or
// 1) and reports it at once.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "peers/fake_gpi5911.h"
#include "peers/fake_peer.h"

namespace {

using zeb_test::fake_crc16;
using zeb_test::fake_ctrl;
using zeb_test::fake_get16;
using zeb_test::fake_put16;
using zeb_test::FakeBytes;
using zeb_test::FakeGpi5911;

int listener = -1, tcp = -1;
unsigned inputs_reported = 64;
unsigned char inputs[4096] = {};
FakeBytes rx;

void send_message(const FakeBytes &message) {
    if (tcp < 0)
        return;
    FakeBytes f = FakeGpi5911::frame(0, message);
    if (write(tcp, f.data(), f.size()) != static_cast<ssize_t>(f.size()))
        return;
    zeb_peer::print_bytes("tcptx", message.data(), message.size());
}

// Format 4 words: the address, bit 14 the state.
FakeBytes status(unsigned char mc, unsigned first, unsigned count) {
    FakeBytes body = {4};
    fake_put16(body, static_cast<uint16_t>(count));
    for (unsigned a = first; a < first + count; a++)
        fake_put16(body, static_cast<uint16_t>(a | (inputs[a] ? 0x4000 : 0)));
    return fake_ctrl(1, mc, body);
}

// A control message of the unit's.
void take_message(const unsigned char *m, size_t n) {
    if (n < 5)
        return;
    unsigned char fc = m[0], mc = m[1];
    // An output change, to a board (02) or a virtual board (08): start, duration, format,
    // count, words.
    if ((fc == 0x02 || fc == 0x08) && mc == 0x01 && n >= 12) {
        unsigned count = fake_get16(m + 10);
        std::string line = "opc";
        for (unsigned i = 0; i < count && 12 + 2 * i + 1 < n; i++) {
            unsigned w = fake_get16(m + 12 + 2 * i);
            line += " " + std::to_string(w & 0x3FFF) + "=" + ((w & 0x4000) ? "1" : "0");
        }
        printf("%s\n", line.c_str());
        fflush(stdout);
    } else if (fc == 0x01 && mc == 0x04) {
        printf("query\n");
        fflush(stdout);
        send_message(status(0x05, 0, inputs_reported));
    }
}

void drop_connection() {
    close(tcp);
    tcp = -1;
    rx.clear();
}

void take_tcp() {
    unsigned char buf[1024];
    ssize_t n = read(tcp, buf, sizeof buf);
    if (n <= 0) {
        drop_connection();
        return;
    }
    rx.insert(rx.end(), buf, buf + n);
    while (rx.size() >= 11) {
        size_t length = fake_get16(rx.data() + 5), frame = 11 + length;
        if (rx.size() < frame)
            break;
        const unsigned char *f = rx.data();
        if (memcmp(f, "QRRQ", 4) != 0) {
            printf("tcprx bad\n");
            fflush(stdout);
            drop_connection();
            return;
        }
        if (f[4] == 1) {
            printf("reset\n");
            fflush(stdout);
        } else if (fake_get16(f + 7) != fake_crc16(f, 7) ||
                   fake_get16(f + 9) != fake_crc16(f + 11, length)) {
            printf("tcprx bad\n");
            fflush(stdout);
        } else {
            zeb_peer::print_bytes("tcprx", f + 11, length);
            take_message(f + 11, length);
        }
        rx.erase(rx.begin(), rx.begin() + static_cast<long>(frame));
    }
}

void command(const char *line) {
    unsigned a = 0, s = 0;
    if (sscanf(line, "set %u %u", &a, &s) == 2 && a < 4096) {
        inputs[a] = s ? 1 : 0;
        FakeBytes body = {4};
        fake_put16(body, 1);
        fake_put16(body, static_cast<uint16_t>(a | (s ? 0x4000 : 0)));
        send_message(fake_ctrl(0x01, 0x06, body));
    }
}

} // namespace

int main(int argc, char **argv) {
    struct in_addr own = {htonl(INADDR_ANY)};
    if (argc > 1)
        inputs_reported = static_cast<unsigned>(atoi(argv[1])) % 4097;
    if (argc > 2 && inet_pton(AF_INET, argv[2], &own) != 1) {
        fprintf(stderr, "usage: %s [INPUTS [OWN_ADDRESS]]\n", argv[0]);
        return 2;
    }
    listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(10023);
    sa.sin_addr = own;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 ||
        listen(listener, 4) != 0)
        return 1;
    printf("port 10023\n");
    fflush(stdout);
    std::string pending;
    for (;;) {
        struct pollfd p[3] = {{0, POLLIN, 0}, {listener, POLLIN, 0}, {tcp, POLLIN, 0}};
        if (poll(p, tcp >= 0 ? 3 : 2, 1000) < 0)
            continue;
        if (p[0].revents & (POLLIN | POLLHUP)) {
            char buf[256];
            ssize_t n = read(0, buf, sizeof buf);
            if (n <= 0)
                return 0;
            pending.append(buf, static_cast<size_t>(n));
            for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
                command(pending.substr(0, end).c_str());
                pending.erase(0, end + 1);
            }
        }
        if (p[1].revents & POLLIN) {
            int s = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (s >= 0) {
                if (tcp >= 0)
                    drop_connection();
                tcp = s;
                printf("tcp accepted\n");
                fflush(stdout);
                send_message(status(0x06, 0, inputs_reported));
            }
        }
        if (tcp >= 0 && (p[2].revents & (POLLIN | POLLHUP)))
            take_tcp();
    }
}
