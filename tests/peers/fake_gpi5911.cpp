// A fake 5911 GPI board for tests, written from the boards' byte layout on its own. Over UDP it
// is a board on port 10016 of its address: every datagram has the 19-byte header
//   "QRUDP001", cmd (01 data, 02 ack, 04 reset, 08 reset ack), mseq, aseq, didx, sidx, length
// (16-bit little-endian) and then one control message: function code, class, flags, data length
// (16-bit) and the body. It acknowledges the unit's data, answers a reset with a reset ack and
// the unit's input query (01 04) with its input states (01 05, format 4: one word per input,
// bit 14 the state), and sends its own link reset when it starts, as a board that powers up.
// Over TCP it listens on port 10023 and prints the control messages of the unit's frames
// ("QRRQ", command, length, header CRC, data CRC, then the message).
//
//   zeb_fake_gpi5911 UNIT_ADDRESS [INPUTS [OWN_ADDRESS]]
// INPUTS: how many inputs it reports (64); OWN_ADDRESS: the one address it answers on (all).
//
// The first line on standard output is "port 10016". Then "rx" and "tx" with the bytes of each
// datagram, "opc A=S ..." for each output change it takes (address and state), "query" for an
// input query, "reset" for the unit's link reset, "tcp accepted" and "tcprx" with the bytes of
// each control message a frame brought. "change A=S at NS" is printed when an input change
// goes out, NS the monotonic clock in ns just before it was sent.
// Lines on standard input: "set A S" changes input A to S (0 or 1) and reports it at once;
// "reset" sends a link reset; "silent on|off" stops and starts its answers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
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

int udp = -1, tcp_listener = -1, tcp = -1;
struct sockaddr_in unit = {};
bool silent = false;
unsigned inputs_reported = 64;
unsigned char inputs[4096] = {};
uint16_t seq = 1;        // the next data sequence number of ours
uint16_t unit_index = 0; // the unit's index of the link, sent back as sidx
Bytes tcp_rx;

long long monotonic_ns() {
    timespec t = {};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

void put16(Bytes &b, unsigned v) {
    b.push_back(static_cast<unsigned char>(v & 0xFF));
    b.push_back(static_cast<unsigned char>((v >> 8) & 0xFF));
}

unsigned get16(const unsigned char *p) {
    return static_cast<unsigned>(p[0] | p[1] << 8);
}

void send_datagram(unsigned char cmd, unsigned mseq, unsigned aseq, const Bytes &data) {
    Bytes b = {'Q', 'R', 'U', 'D', 'P', '0', '0', '1', cmd};
    put16(b, mseq);
    put16(b, aseq);
    put16(b, 7); // our own index of the link
    put16(b, unit_index);
    put16(b, static_cast<unsigned>(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    sendto(udp, b.data(), b.size(), 0, reinterpret_cast<sockaddr *>(&unit), sizeof unit);
    zeb_peer::print_bytes("tx", b.data(), b.size());
}

// One control message of ours as the next data packet.
void send_message(const Bytes &message) {
    send_datagram(0x01, seq, 0, message);
    seq = seq >= 0x7FFF ? 1 : static_cast<uint16_t>(seq + 1);
}

Bytes control(unsigned char fc, unsigned char mc, const Bytes &body) {
    Bytes m = {fc, mc, 1};
    put16(m, static_cast<unsigned>(body.size()));
    m.insert(m.end(), body.begin(), body.end());
    return m;
}

// Format 4 words: the address, bit 14 the state.
Bytes status_body(unsigned first, unsigned count) {
    Bytes body = {4};
    put16(body, count);
    for (unsigned a = first; a < first + count; a++)
        put16(body, a | (inputs[a] ? 0x4000 : 0));
    return body;
}

// A control message of the unit's.
void take_message(const unsigned char *m, size_t n) {
    if (n < 5)
        return;
    unsigned char fc = m[0], mc = m[1];
    if (fc == 0x02 && n >= 12) { // an output change: start, duration, format 3, count, words
        unsigned count = get16(m + 10);
        std::string line = "opc";
        for (unsigned i = 0; i < count && 12 + 2 * i + 1 < n; i++) {
            unsigned w = get16(m + 12 + 2 * i);
            line += " " + std::to_string(w & 0x3FFF) + "=" + ((w & 0x4000) ? "1" : "0");
        }
        printf("%s\n", line.c_str());
        fflush(stdout);
    } else if (fc == 0x01 && mc == 0x04) { // a query for the inputs
        printf("query\n");
        fflush(stdout);
        if (!silent)
            send_message(control(0x01, 0x05, status_body(0, inputs_reported)));
    }
}

void take_datagram(const unsigned char *b, size_t n) {
    if (n < 19 || memcmp(b, "QRUDP001", 8) != 0)
        return;
    zeb_peer::print_bytes("rx", b, n);
    unsigned char cmd = b[8];
    unsigned mseq = get16(b + 9), didx = get16(b + 13), length = get16(b + 17);
    if (!(cmd & 0xB0))
        unit_index = static_cast<uint16_t>(didx);
    if (silent)
        return;
    if (cmd & 0x04) {
        printf("reset\n");
        fflush(stdout);
        seq = 1;
        send_datagram(0x08, 0, 0, {});
        return;
    }
    if (cmd & 0x08) {
        seq = 1;
        return;
    }
    if (cmd & 0x01) {
        send_datagram(0x02, 0, mseq, {});
        if (19 + length <= n)
            take_message(b + 19, length);
    }
}

void take_tcp() {
    unsigned char buf[1024];
    ssize_t n = read(tcp, buf, sizeof buf);
    if (n <= 0) {
        close(tcp);
        tcp = -1;
        tcp_rx.clear();
        return;
    }
    tcp_rx.insert(tcp_rx.end(), buf, buf + n);
    while (tcp_rx.size() >= 11) {
        size_t frame = 11 + get16(tcp_rx.data() + 5);
        if (tcp_rx.size() < frame)
            break;
        zeb_peer::print_bytes("tcprx", tcp_rx.data() + 11, frame - 11);
        tcp_rx.erase(tcp_rx.begin(), tcp_rx.begin() + static_cast<long>(frame));
    }
}

void command(const char *line) {
    unsigned a = 0, s = 0;
    if (sscanf(line, "set %u %u", &a, &s) == 2 && a < 4096) {
        inputs[a] = s ? 1 : 0;
        printf("change %u=%u at %lld\n", a, s ? 1 : 0, monotonic_ns());
        fflush(stdout);
        Bytes body = {4};
        put16(body, 1);
        put16(body, a | (s ? 0x4000 : 0));
        send_message(control(0x01, 0x06, body));
    } else if (strncmp(line, "reset", 5) == 0) {
        seq = 1;
        send_datagram(0x04, 0, 0, {});
    } else if (strncmp(line, "silent on", 9) == 0) {
        silent = true;
    } else if (strncmp(line, "silent off", 10) == 0) {
        silent = false;
    }
}

struct in_addr own = {htonl(INADDR_ANY)};

int bound_socket(int type, unsigned short port) {
    int s = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr = own;
    if (s < 0 || bind(s, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0)
        return -1;
    return s;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s UNIT_ADDRESS [INPUTS [OWN_ADDRESS]]\n", argv[0]);
        return 2;
    }
    unit.sin_family = AF_INET;
    unit.sin_port = htons(10016);
    if (inet_pton(AF_INET, argv[1], &unit.sin_addr) != 1)
        return 2;
    if (argc > 2)
        inputs_reported = static_cast<unsigned>(atoi(argv[2])) % 4097;
    if (argc > 3 && inet_pton(AF_INET, argv[3], &own) != 1)
        return 2;
    udp = bound_socket(SOCK_DGRAM, 10016);
    tcp_listener = bound_socket(SOCK_STREAM, 10023);
    if (udp < 0 || tcp_listener < 0 || listen(tcp_listener, 4) != 0)
        return 1;
    printf("port 10016\n");
    fflush(stdout);
    send_datagram(0x04, 0, 0, {}); // a board starting resets its link
    std::string pending;
    for (;;) {
        struct pollfd p[4] = {
            {0, POLLIN, 0}, {udp, POLLIN, 0}, {tcp_listener, POLLIN, 0}, {tcp, POLLIN, 0}};
        if (poll(p, tcp >= 0 ? 4 : 3, 1000) < 0)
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
            unsigned char buf[2048];
            ssize_t n = recv(udp, buf, sizeof buf, 0);
            if (n > 0)
                take_datagram(buf, static_cast<size_t>(n));
        }
        if (p[2].revents & POLLIN) {
            int s = accept4(tcp_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (s >= 0) {
                if (tcp >= 0)
                    close(tcp);
                tcp = s;
                tcp_rx.clear();
                printf("tcp accepted\n");
                fflush(stdout);
            }
        }
        if (tcp >= 0 && (p[3].revents & (POLLIN | POLLHUP)))
            take_tcp();
    }
}
