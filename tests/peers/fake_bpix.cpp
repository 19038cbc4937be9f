// A fake Broadcast Pix switcher for tests: a TCP listener on a loopback address that sends its
// replies as the switcher lays them out (one XML document per line, each line ended by a
// carriage return and a line feed) and records the requests it gets ("Tally_Notify(True)"). It
// keeps the last document it sent or was told to keep as its state and answers every request
// with it, as the switcher answers a request with its tallies.
//
//   zeb_fake_bpix tcp ADDRESS PORT
//
// The first line on standard output is "port N"; what arrives is printed as "rx" and its bytes
// in hex, what is sent as "tx". Lines on standard input: "xml TEXT" sends TEXT, a carriage return
// and a line feed, and keeps it; "keep TEXT" keeps it and sends nothing (printed back);
// "raw HEX..." writes the bytes as they are.
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "peers/fake_peer.h"

namespace {

int line_fd = -1;
std::string state;    // the document a request is answered with; empty: none yet
std::string received; // bytes of a request not yet whole
const std::string REQUEST = "Tally_Notify(True)";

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
    if (text.compare(0, 4, "xml ") == 0) {
        state = text.substr(4);
        write_all(state + "\r\n");
    } else if (text.compare(0, 5, "keep ") == 0) {
        state = text.substr(5);
        printf("%s\n", text.c_str());
        fflush(stdout);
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
            received.append(reinterpret_cast<const char *>(bytes), n);
            for (size_t at; (at = received.find(REQUEST)) != std::string::npos;) {
                received.erase(0, at + REQUEST.size());
                if (!state.empty())
                    write_all(state + "\r\n");
            }
            // Only the request's length is kept: the rest can never start one.
            if (received.size() > REQUEST.size())
                received.erase(0, received.size() - REQUEST.size());
        },
        [] { received.clear(); }, command);
}
