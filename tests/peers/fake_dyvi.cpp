// A fake EVS DYVI switcher for tests: a TCP listener on a loopback address that sends tally
// lines as the switcher's protocol lays them out (a command letter, ";", entries "name:value"
// separated by ";", the line ended by a carriage return) and records the take lines it gets.
//
//   zeb_fake_dyvi tcp ADDRESS PORT
//
// The first line on standard output is "port N"; a connection is printed as "connected", what
// arrives as "rx" and its bytes in hex, what is sent as "tx". Lines on standard input: "line TEXT"
// sends TEXT and a carriage return; "raw HEX..." writes the bytes as they are.
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "peers/fake_peer.h"

namespace {

int line_fd = -1;

void write_all(const std::string &bytes) {
    if (line_fd < 0)
        return;
    zeb_peer::print_bytes("tx", reinterpret_cast<const unsigned char *>(bytes.data()),
                          bytes.size());
    size_t off = 0;
    while (off < bytes.size()) {
        ssize_t n = send(line_fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        off += static_cast<size_t>(n);
    }
}

void command(const std::string &text) {
    if (text.compare(0, 5, "line ") == 0) {
        write_all(text.substr(5) + "\r");
    } else if (text.compare(0, 4, "raw ") == 0) {
        std::vector<unsigned char> b = zeb_peer::parse_hex(text.c_str() + 4);
        write_all(std::string(b.begin(), b.end()));
    }
}

} // namespace

int main(int argc, char **argv) {
    if (zeb_peer::line_args(argc, argv, "") < 0)
        return 2;
    return zeb_peer::serve_line(
        argc, argv, line_fd,
        [](const unsigned char *bytes, size_t n) {
            zeb_peer::print_bytes("rx", bytes, n);
            fflush(stdout);
        },
        [] {
            printf("connected\n");
            fflush(stdout);
        },
        command);
}
