// A fake Blackmagic Videohub for tests: a TCP listener on a loopback address speaking the
// Videohub's text protocol as it is published, written out here on its own: blocks of lines,
// each opened by a header line ("NAME:") and closed by an empty line, lines ended by LF.
//
//   zeb_fake_videohub PORT [ADDRESS [OUT=IN,...]]
//
// PORT 0 picks a free one; ADDRESS is 127.0.0.1 unless given. It has 16 inputs and 16 outputs,
// port numbers from 0, labelled "Input n" and "Output n" (n from 1); the routing starts with
// every output from input 0 unless the list says otherwise. On connection it sends the protocol
// preamble, its device block and its input label, output label and routing blocks. A block
// header with no lines is answered "ACK" and that block whole; a routing block with lines
// changes the routing and is answered "ACK" and a routing block of the lines that changed.
//
// The first line on standard output is "port N"; every block received is printed as "rx" and
// its bytes in hex, everything sent as "tx". Lines on standard input: "set OUT IN" routes and
// sends the change unasked; "label OUT TEXT" sets an output label and sends it; "silent" stops
// every answer; "raw HEX..." writes the bytes as they are.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "peers/fake_peer.h"

namespace {

constexpr int PORTS = 16;
std::map<int, int> routing;
std::map<int, std::string> input_labels, output_labels;
int client = -1;
bool silent = false;

void write_all(const std::string &text) {
    if (client < 0)
        return;
    zeb_peer::print_bytes("tx", reinterpret_cast<const unsigned char *>(text.data()), text.size());
    size_t off = 0;
    while (off < text.size()) {
        ssize_t n = send(client, text.data() + off, text.size() - off, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        off += static_cast<size_t>(n);
    }
}

std::string labels_block(const char *header, std::map<int, std::string> &labels) {
    std::string b = std::string(header) + "\n";
    for (int n = 0; n < PORTS; n++)
        b += std::to_string(n) + " " + labels[n] + "\n";
    return b + "\n";
}

std::string routing_block() {
    std::string b = "VIDEO OUTPUT ROUTING:\n";
    for (int n = 0; n < PORTS; n++)
        b += std::to_string(n) + " " + std::to_string(routing[n]) + "\n";
    return b + "\n";
}

void greeting() {
    write_all("PROTOCOL PREAMBLE:\nVersion: 2.8\n\n"
              "VIDEOHUB DEVICE:\nDevice present: true\nModel name: Fake Videohub\n"
              "Video inputs: 16\nVideo processing units: 0\nVideo outputs: 16\n"
              "Video monitoring outputs: 0\nSerial ports: 0\n\n" +
              labels_block("INPUT LABELS:", input_labels) +
              labels_block("OUTPUT LABELS:", output_labels) + routing_block());
}

// One whole block: its header line, its lines, the empty line left off.
void block(const std::vector<std::string> &lines) {
    std::string text;
    for (const std::string &l : lines)
        text += l + "\n";
    text += "\n";
    zeb_peer::print_bytes("rx", reinterpret_cast<const unsigned char *>(text.data()), text.size());
    if (silent || lines.empty())
        return;
    const std::string &header = lines[0];
    if (lines.size() == 1) {
        if (header == "VIDEO OUTPUT ROUTING:")
            write_all("ACK\n\n" + routing_block());
        else if (header == "INPUT LABELS:")
            write_all("ACK\n\n" + labels_block("INPUT LABELS:", input_labels));
        else if (header == "OUTPUT LABELS:")
            write_all("ACK\n\n" + labels_block("OUTPUT LABELS:", output_labels));
        else
            write_all("NAK\n\n");
        return;
    }
    if (header != "VIDEO OUTPUT ROUTING:") {
        write_all("NAK\n\n");
        return;
    }
    std::string changed;
    for (size_t i = 1; i < lines.size(); i++) {
        int o = -1, in = -1;
        if (sscanf(lines[i].c_str(), "%d %d", &o, &in) != 2 || o < 0 || o >= PORTS || in < 0 ||
            in >= PORTS) {
            write_all("NAK\n\n");
            return;
        }
        routing[o] = in;
        changed += std::to_string(o) + " " + std::to_string(in) + "\n";
    }
    write_all("ACK\n\n");
    write_all("VIDEO OUTPUT ROUTING:\n" + changed + "\n");
}

void command(const std::string &line) {
    int o = 0, in = 0, n = 0;
    if (sscanf(line.c_str(), "set %d %d", &o, &in) == 2) {
        routing[o] = in;
        write_all("VIDEO OUTPUT ROUTING:\n" + std::to_string(o) + " " + std::to_string(in) +
                  "\n\n");
    } else if (sscanf(line.c_str(), "label %d %n", &o, &n) == 1 && n > 0) {
        output_labels[o] = line.substr(static_cast<size_t>(n));
        write_all("OUTPUT LABELS:\n" + std::to_string(o) + " " + output_labels[o] + "\n\n");
    } else if (line == "silent") {
        silent = true;
    } else if (line.compare(0, 4, "raw ") == 0) {
        std::vector<unsigned char> b = zeb_peer::parse_hex(line.c_str() + 4);
        write_all(std::string(b.begin(), b.end()));
    }
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s PORT [ADDRESS [OUT=IN,...]]\n", argv[0]);
        return 2;
    }
    for (int n = 0; n < PORTS; n++) {
        routing[n] = 0;
        input_labels[n] = "Input " + std::to_string(n + 1);
        output_labels[n] = "Output " + std::to_string(n + 1);
    }
    if (argc > 3)
        for (const char *p = argv[3]; *p;) {
            int o = 0, in = 0, n = 0;
            if (sscanf(p, "%d=%d%n", &o, &in, &n) != 2)
                break;
            routing[o] = in;
            p += n;
            if (*p == ',')
                p++;
        }
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(atoi(argv[1])));
    inet_pton(AF_INET, argc > 2 ? argv[2] : "127.0.0.1", &a.sin_addr);
    if (bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        listen(listener, 4) != 0) {
        perror("listen");
        return 1;
    }
    socklen_t len = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len);
    printf("port %d\n", ntohs(a.sin_port));
    fflush(stdout);
    std::string line, rx;
    std::vector<std::string> lines;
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
                lines.clear();
                if (!silent)
                    greeting();
            }
        }
        if (p[0].revents & (POLLIN | POLLHUP)) {
            if (!zeb_peer::read_commands(line, command))
                return 0; // the test closed our input: end
        }
        if (client >= 0 && (p[2].revents & (POLLIN | POLLHUP | POLLERR))) {
            char buf[4096];
            ssize_t n = recv(client, buf, sizeof buf, 0);
            if (n <= 0) {
                close(client);
                client = -1;
                continue;
            }
            for (ssize_t i = 0; i < n; i++) {
                if (buf[i] != '\n') {
                    rx += buf[i];
                    continue;
                }
                if (rx.empty()) {
                    if (!lines.empty())
                        block(lines);
                    lines.clear();
                } else {
                    lines.push_back(rx);
                }
                rx.clear();
            }
        }
    }
}
