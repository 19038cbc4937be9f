// A fake 16-button network panel: a TCP server the unit connects to, written from the panel
// link's frame layouts. Arguments: the address to listen on (default 127.0.0.1) and the port
// (default 5271; 0 for a free one). First line "port N"; then for every frame received
// "rx HEX..." and one decoded line per message:
//   "image B HEX" (the 256 image bytes), "color B R G B D" (duration), "filter BM KM",
//   "settings OFF IDLE R G B", "details", "command C P", "net B IP MASK GW", "other CODE".
// Commands on standard input: "press B", "release B", "knob N", "push", "detail TAG:VALUE",
// "status S", "raw HEX...", "close" (drop the connection and stop listening), "open" (listen
// again), "connected?" (prints "connected 0/1").
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "peers/fake_peer.h"

namespace {

int listener = -1;
int conn = -1;
std::string address = "127.0.0.1";
int port = 5271;

bool open_listener() {
    listener = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    if (bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(listener, 4))
        return false;
    socklen_t len = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len);
    port = ntohs(a.sin_port);
    return true;
}

void close_all() {
    if (conn >= 0)
        close(conn);
    if (listener >= 0)
        close(listener);
    conn = listener = -1;
}

void send_bytes(const std::vector<unsigned char> &b) {
    if (conn < 0 || b.empty())
        return;
    if (send(conn, b.data(), b.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(b.size()))
        zeb_peer::print_bytes("tx", b.data(), b.size());
}

void send_switches(unsigned state, unsigned change) {
    send_bytes({6, 0, 0x92, static_cast<unsigned char>(state),
                static_cast<unsigned char>(state >> 8), static_cast<unsigned char>(change),
                static_cast<unsigned char>(change >> 8),
                static_cast<unsigned char>(((state >> 16) & 1) | (((change >> 16) & 1) << 1))});
}

// Decodes the runs of an image message; false when they are malformed.
bool decode_image(const unsigned char *p, size_t n, size_t *used, unsigned char image[256]) {
    memset(image, 0, 256);
    if (n < 1 || p[0] < 0x80)
        return false;
    int runs = p[0] - 0x80;
    size_t i = 1;
    for (int r = 0; r < runs; r++) {
        if (i >= n)
            return false;
        int at = p[i++];
        for (;;) {
            if (i >= n)
                return false;
            int len = p[i++];
            if (len == 0)
                break;
            if (len > 15 || i + len > n || at + len > 256)
                return false;
            memcpy(image + at, p + i, len);
            i += len;
            at += len;
        }
    }
    *used = i;
    return true;
}

void decode_messages(const unsigned char *p, size_t n) {
    size_t i = 0;
    while (i < n) {
        unsigned char code = p[i];
        if (code == 0x82 && i + 5 <= n) {
            unsigned char image[256];
            size_t used = 0;
            if (!decode_image(p + i + 5, n - i - 5, &used, image)) {
                printf("bad image\n");
                return;
            }
            printf("image %d ", p[i + 1]);
            for (unsigned char b : image)
                printf("%02X", b);
            printf("\n");
            i += 5 + used;
        } else if (code == 0x83 && i + 10 <= n) {
            printf("color %d %d %d %d %d\n", p[i + 1], p[i + 7], p[i + 8], p[i + 9],
                   p[i + 5] | (p[i + 6] << 8));
            i += 10;
        } else if (code == 0x93 && i + 4 <= n) {
            printf("filter %04X %02X\n", p[i + 1] | (p[i + 2] << 8), p[i + 3]);
            i += 4;
        } else if (code == 0xB1 && i + 8 <= n) {
            printf("settings %d %d %d %d %d\n", p[i + 1] | (p[i + 2] << 8),
                   p[i + 3] | (p[i + 4] << 8), p[i + 5], p[i + 6], p[i + 7]);
            i += 8;
        } else if (code == 0xA4 && i + 2 <= n) {
            printf("details\n");
            i += 2;
        } else if (code == 0xB2 && i + 4 <= n) {
            printf("command %d %d\n", p[i + 1], p[i + 2] | (p[i + 3] << 8));
            i += 4;
        } else {
            printf("other %02X\n", code);
            return;
        }
    }
}

// Frames: two length bytes, 0x81, the clock, messages.
void receive(std::vector<unsigned char> &pending) {
    for (;;) {
        if (pending.size() < 2)
            return;
        size_t len = pending[0] | (pending[1] << 8);
        if (pending.size() < len + 2)
            return;
        zeb_peer::print_bytes("rx", pending.data(), len + 2);
        if (len >= 3 && pending[2] == 0x81)
            decode_messages(pending.data() + 5, len - 3);
        else
            printf("unframed\n");
        fflush(stdout);
        pending.erase(pending.begin(), pending.begin() + static_cast<long>(len + 2));
    }
}

void command(const std::string &line) {
    const char *l = line.c_str();
    if (!strncmp(l, "press ", 6)) {
        unsigned b = 1u << atoi(l + 6);
        send_switches(b, b);
    } else if (!strncmp(l, "release ", 8)) {
        send_switches(0, 1u << atoi(l + 8));
    } else if (!strncmp(l, "knob ", 5)) {
        send_bytes({2, 0, 0x91, static_cast<unsigned char>(atoi(l + 5))});
    } else if (!strcmp(l, "push")) {
        send_switches(1u << 16, 1u << 16);
    } else if (!strncmp(l, "detail ", 7)) {
        std::string text = l + 7;
        std::vector<unsigned char> b = {0, 0, 0xA3, 1};
        b.insert(b.end(), text.begin(), text.end());
        b.push_back(0);
        b[0] = static_cast<unsigned char>(b.size() - 2);
        send_bytes(b);
    } else if (!strncmp(l, "status ", 7)) {
        send_bytes({4, 0, 0xB3, static_cast<unsigned char>(atoi(l + 7)), 45, 0});
    } else if (!strncmp(l, "raw ", 4)) {
        send_bytes(zeb_peer::parse_hex(l + 4));
    } else if (!strcmp(l, "close")) {
        close_all();
        printf("closed\n");
    } else if (!strcmp(l, "open")) {
        printf(open_listener() ? "listening\n" : "listen failed\n");
    } else if (!strcmp(l, "connected?")) {
        printf("connected %d\n", conn >= 0);
    }
    fflush(stdout);
}

} // namespace

int main(int argc, char **argv) {
    if (argc > 1)
        address = argv[1];
    if (argc > 2)
        port = atoi(argv[2]);
    if (!open_listener()) {
        printf("listen failed\n");
        return 1;
    }
    printf("port %d\n", port);
    fflush(stdout);
    std::vector<unsigned char> pending;
    std::string line;
    for (;;) {
        pollfd fds[3];
        int n = 0;
        fds[n++] = {0, POLLIN, 0};
        int li = -1, ci = -1;
        if (listener >= 0) {
            li = n;
            fds[n++] = {listener, POLLIN, 0};
        }
        if (conn >= 0) {
            ci = n;
            fds[n++] = {conn, POLLIN, 0};
        }
        if (poll(fds, static_cast<nfds_t>(n), 1000) < 0)
            continue;
        if (fds[0].revents & (POLLIN | POLLHUP)) {
            char c;
            ssize_t r = read(0, &c, 1);
            if (r <= 0)
                break;
            if (c == '\n') {
                command(line);
                line.clear();
            } else {
                line += c;
            }
        }
        if (li >= 0 && (fds[li].revents & POLLIN)) {
            int c = accept(listener, nullptr, nullptr);
            if (c >= 0) {
                if (conn >= 0)
                    close(conn);
                conn = c;
                pending.clear();
                printf("accepted\n");
                fflush(stdout);
            }
        }
        if (ci >= 0 && conn >= 0 && (fds[ci].revents & (POLLIN | POLLHUP))) {
            unsigned char buf[4096];
            ssize_t r = recv(conn, buf, sizeof buf, 0);
            if (r <= 0) {
                close(conn);
                conn = -1;
                printf("disconnected\n");
                fflush(stdout);
            } else {
                pending.insert(pending.end(), buf, buf + r);
                receive(pending);
            }
        }
    }
    close_all();
    return 0;
}
