// A fake Evertz Symphony router for tests: TCP port 23 on a main and a backup loopback address,
// speaking its control messages as written out here on their own: the unit's requests are
// "DI() { dst = "X" }" and "RT() { dst = "X" src = "Y" }" (no line end); the router's messages
// are a type ("OK", "NT", "ERR"), a part in parentheses, a part in braces with quoted strings,
// and the byte 0x03. Destinations and sources are names.
//
//   zeb_fake_symphony [MAIN [BACKUP [DST=SRC,...]]]
//
// MAIN and BACKUP are 127.0.0.54 and 127.0.0.55 unless given (binding port 23 needs root). DI is
// answered OK with the destination's source from the map; RT changes the map and is answered
// "OK() {}" and then the notification NT of the new source.
//
// The first line on standard output is "port 23"; every request received is printed as "rx" and
// its bytes in hex, everything sent as "tx". Lines on standard input: "set DST SRC" changes the
// map and sends the NT unasked; "silent" stops every answer; "raw HEX..." writes the bytes as
// they are.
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

const char ETX = 0x03;
std::map<std::string, std::string> sources;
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

std::string notification(const std::string &dst) {
    return "NT() { dst = \"" + dst + "\" src = \"" + sources[dst] + "\" }" + ETX;
}

// The quoted strings of a request, in order.
std::vector<std::string> strings(const std::string &m) {
    std::vector<std::string> found;
    for (size_t at = m.find('"'); at != std::string::npos; at = m.find('"', at + 1)) {
        size_t end = m.find('"', at + 1);
        if (end == std::string::npos)
            break;
        found.push_back(m.substr(at + 1, end - at - 1));
        at = end;
    }
    return found;
}

void request(const std::string &m) {
    zeb_peer::print_bytes("rx", reinterpret_cast<const unsigned char *>(m.data()), m.size());
    if (silent)
        return;
    std::vector<std::string> s = strings(m);
    if (m.compare(0, 3, "DI(") == 0 && s.size() == 1) {
        write_all("OK() { dst = \"" + s[0] + "\" src = \"" + sources[s[0]] + "\" }" + ETX);
    } else if (m.compare(0, 3, "RT(") == 0 && s.size() == 2) {
        sources[s[0]] = s[1];
        write_all(std::string("OK() {}") + ETX + notification(s[0]));
    } else {
        write_all(std::string("ERR(1) {}") + ETX);
    }
}

void command(const std::string &line) {
    char dst[128] = "", src[128] = "";
    if (sscanf(line.c_str(), "set %127s %127[^\n]", dst, src) == 2) {
        sources[dst] = src;
        write_all(notification(dst));
    } else if (line == "silent") {
        silent = true;
    } else if (line.compare(0, 4, "raw ") == 0) {
        std::vector<unsigned char> b = zeb_peer::parse_hex(line.c_str() + 4);
        write_all(std::string(b.begin(), b.end()));
    }
}

int listen_at(const char *address) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(23);
    inet_pton(AF_INET, address, &a.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 4) != 0) {
        perror(address);
        exit(1);
    }
    return fd;
}

} // namespace

int main(int argc, char **argv) {
    int main_fd = listen_at(argc > 1 ? argv[1] : "127.0.0.54");
    int backup_fd = listen_at(argc > 2 ? argv[2] : "127.0.0.55");
    if (argc > 3)
        for (const char *p = argv[3]; *p;) {
            const char *eq = strchr(p, '=');
            if (!eq)
                break;
            const char *end = strchr(eq, ',');
            std::string dst(p, eq), src = end ? std::string(eq + 1, end) : std::string(eq + 1);
            sources[dst] = src;
            if (!end)
                break;
            p = end + 1;
        }
    printf("port 23\n");
    fflush(stdout);
    std::string line, rx;
    for (;;) {
        pollfd p[4] = {
            {0, POLLIN, 0}, {main_fd, POLLIN, 0}, {backup_fd, POLLIN, 0}, {client, POLLIN, 0}};
        if (poll(p, client >= 0 ? 4 : 3, -1) < 0)
            return 1;
        for (int l = 1; l <= 2; l++)
            if (p[l].revents & POLLIN) {
                int c = accept(p[l].fd, nullptr, nullptr);
                if (c >= 0) {
                    if (client >= 0)
                        close(client);
                    client = c;
                    rx.clear();
                }
            }
        if (p[0].revents & (POLLIN | POLLHUP)) {
            if (!zeb_peer::read_commands(line, command))
                return 0; // the test closed our input: end
        }
        if (client >= 0 && (p[3].revents & (POLLIN | POLLHUP | POLLERR))) {
            char buf[1024];
            ssize_t n = recv(client, buf, sizeof buf, 0);
            if (n <= 0) {
                close(client);
                client = -1;
                continue;
            }
            // A request ends with its closing brace.
            for (ssize_t i = 0; i < n; i++) {
                rx += buf[i];
                if (buf[i] == '}') {
                    request(rx);
                    rx.clear();
                }
            }
        }
    }
}
