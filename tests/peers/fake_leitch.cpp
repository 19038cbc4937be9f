// A fake Leitch terminal router for tests, on a serial line (a pty whose slave is linked at a
// path the test gives, the unit's device path for a logical port under its ZEB_ROOT) or on a TCP
// listener on 127.0.0.1 with the Telnet terminal's login. It keeps a map of (level, destination)
// -> source and speaks from the protocol's published layout, written out here on its own: a poll
// "@ X?<L><dest>" or "@ X^<L><dest>" (hexadecimal, level - 1 in one digit) is answered with the
// status line "S:<L><dest>,<src>" and the prompt; a take "@ X:<L>/<dest>,<src>" changes the map
// and is answered with the new status; every other command gets the prompt ">".
//
//   zeb_fake_leitch pty LINK [LEVEL:DEST=SRC,...]
//   zeb_fake_leitch tcp PORT [LEVEL:DEST=SRC,...]
//
// Levels, destinations and sources are decimal on the command line, levels from 1. On TCP each
// connection is greeted with "Welcome to LEITCH Telnet", two line feeds and "login: "; the login
// name "gjlgve" is asked the password ("quoxbernyft", or $ZEB_FAKE_PASSWORD), which is echoed as
// eleven asterisks before the prompt. The first line on standard output is "pty PATH" or "port
// N"; every command received is printed as "rx" and its bytes in hex, everything sent as "tx".
// Lines on standard input: "set LEVEL DEST SRC" changes the map (the next poll shows it); "raw
// HEX..." writes the bytes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "peers/fake_peer.h"

namespace {

std::map<std::pair<int, int>, int> sources; // (level from 1, destination) -> source
int line_fd = -1;
enum class Login { name, password, done } login = Login::done;
std::string password = "quoxbernyft";

void write_all(const std::string &text) {
    if (line_fd < 0)
        return;
    zeb_peer::print_bytes("tx", reinterpret_cast<const unsigned char *>(text.data()), text.size());
    size_t off = 0;
    while (off < text.size()) {
        ssize_t n = write(line_fd, text.data() + off, text.size() - off);
        if (n <= 0)
            return;
        off += static_cast<size_t>(n);
    }
}

std::string status(int level, int dest) {
    auto at = sources.find({level, dest});
    char text[40];
    if (at == sources.end())
        snprintf(text, sizeof text, "S:%X%X,X\r\n>", level - 1, dest);
    else
        snprintf(text, sizeof text, "S:%X%X,%X\r\n>", level - 1, dest, at->second);
    return text;
}

void command_line(const std::string &c) {
    zeb_peer::print_bytes("rx", reinterpret_cast<const unsigned char *>(c.data()), c.size());
    std::string body = c.substr(0, c.size() - 1); // without the CR
    if (login == Login::name) {
        login = body == "gjlgve" ? Login::password : Login::name;
        write_all(login == Login::password ? "password: " : "login: ");
        return;
    }
    if (login == Login::password) {
        login = body == password ? Login::done : Login::name;
        write_all(login == Login::done ? "***********\r\n>" : "login: ");
        return;
    }
    unsigned l = 0, d = 0, s = 0;
    if ((body.rfind("@ X?", 0) == 0 || body.rfind("@ X^", 0) == 0) && body.size() > 5 &&
        sscanf(body.c_str() + 4, "%1x%x", &l, &d) == 2) {
        write_all(status(static_cast<int>(l) + 1, static_cast<int>(d)));
    } else if (sscanf(body.c_str(), "@ X:%x/%x,%x", &l, &d, &s) == 3) {
        sources[{static_cast<int>(l) + 1, static_cast<int>(d)}] = static_cast<int>(s);
        write_all(status(static_cast<int>(l) + 1, static_cast<int>(d)));
    } else {
        write_all(">");
    }
}

void command(const std::string &line) {
    int level = 0, dest = 0, src = 0;
    if (sscanf(line.c_str(), "set %d %d %d", &level, &dest, &src) == 3) {
        sources[{level, dest}] = src;
    } else if (line.compare(0, 4, "raw ") == 0) {
        std::vector<unsigned char> b = zeb_peer::parse_hex(line.c_str() + 4);
        write_all(std::string(b.begin(), b.end()));
    }
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 3 || (strcmp(argv[1], "pty") != 0 && strcmp(argv[1], "tcp") != 0)) {
        fprintf(stderr, "usage: %s pty LINK | tcp PORT [LEVEL:DEST=SRC,...]\n", argv[0]);
        return 2;
    }
    if (const char *p = getenv("ZEB_FAKE_PASSWORD"))
        password = p;
    if (argc > 3)
        for (const char *p = argv[3]; *p;) {
            int l = 0, d = 0, s = 0, n = 0;
            if (sscanf(p, "%d:%d=%d%n", &l, &d, &s, &n) != 3)
                break;
            sources[{l, d}] = s;
            p += n;
            if (*p == ',')
                p++;
        }
    int listener = -1;
    if (strcmp(argv[1], "pty") == 0) {
        int slave = -1;
        char name[128] = "";
        if (openpty(&line_fd, &slave, name, nullptr, nullptr) != 0) {
            perror("openpty");
            return 1;
        }
        // The slave stays open here, raw, so the line never hangs up between the unit's opens.
        termios t = {};
        tcgetattr(slave, &t);
        cfmakeraw(&t);
        tcsetattr(slave, TCSANOW, &t);
        std::string path = argv[2];
        for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
            mkdir(path.substr(0, at).c_str(), 0755);
        unlink(argv[2]);
        if (symlink(name, argv[2]) != 0) {
            perror("symlink");
            return 1;
        }
        printf("pty %s\n", name);
    } else {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(atoi(argv[2])));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
            listen(listener, 4) != 0) {
            perror("listen");
            return 1;
        }
        socklen_t len = sizeof a;
        getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len);
        printf("port %d\n", ntohs(a.sin_port));
    }
    fflush(stdout);
    std::string line, rx;
    for (;;) {
        pollfd p[3] = {{0, POLLIN, 0}, {line_fd, POLLIN, 0}, {listener, POLLIN, 0}};
        if (poll(p, listener >= 0 ? 3 : 2, -1) < 0)
            return 1;
        if (listener >= 0 && (p[2].revents & POLLIN)) {
            int c = accept(listener, nullptr, nullptr);
            if (c >= 0) {
                if (line_fd >= 0)
                    close(line_fd);
                line_fd = c;
                rx.clear();
                login = Login::name;
                write_all("Welcome to LEITCH Telnet\n\nlogin: ");
            }
        }
        if (p[0].revents & (POLLIN | POLLHUP)) {
            if (!zeb_peer::read_commands(line, command))
                return 0; // the test closed our input: end
        }
        if (line_fd >= 0 && (p[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            char buf[512];
            ssize_t n = read(line_fd, buf, sizeof buf);
            if (n <= 0) {
                if (listener >= 0) {
                    close(line_fd);
                    line_fd = -1;
                }
                continue;
            }
            for (ssize_t i = 0; i < n; i++) {
                rx += buf[i];
                if (buf[i] == '\r') {
                    command_line(rx);
                    rx.clear();
                }
            }
        }
    }
}
