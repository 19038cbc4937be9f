// A fake NVISION serial router for tests, on a serial line (a pty whose slave is linked at a
// path the test gives, the unit's device path for a logical port under its ZEB_ROOT), speaking
// the router side of its published frame layout, written out here on its own: every frame is
// 0xFF, DDID, DDAD, SSID, SSAD, a count, the data and the low 8 bits of the sum of the bytes
// from DDID on. It answers as one or more routers told apart by their device ids (frames sent to
// another id are not answered; 0xFE, the global id, is answered by the first). It keeps a map of
// (level, destination) -> source: a destination status request 0x51 is answered 0xD0, a status
// change request 0x5A with 0xDA and the changes since the last request on that level (sequence
// 0), a take 0x50 changes the map and is acknowledged 0x04.
//
//   zeb_fake_nvision pty LINK IDS [LEVEL:DEST=SRC,...]        (IDS: device ids, "12,28")
//
// The first line on standard output is "pty PATH". Every frame received is printed as "rx" and
// its bytes in hex, every frame sent as "tx". Lines on standard input: "set LEVEL DEST SRC"
// changes the map (reported in the next change answer of that level); "raw HEX..." writes the
// bytes as they are; "mute" stops the answers, "unmute" starts them again.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "peers/fake_peer.h"

namespace {

std::map<std::pair<int, int>, int> sources; // (level, destination) -> source
std::set<std::pair<int, int>> changed;      // reported in the next change answer
std::vector<int> ids;
int line_fd = -1;
bool muted = false;

void send_frame(int id, int level, const std::vector<int> &data) {
    std::vector<unsigned char> f = {0xFF,
                                    0xF0,
                                    1,
                                    static_cast<unsigned char>(id),
                                    static_cast<unsigned char>(level),
                                    static_cast<unsigned char>(data.size())};
    for (int d : data)
        f.push_back(static_cast<unsigned char>(d));
    unsigned sum = 0;
    for (size_t i = 1; i < f.size(); i++)
        sum += f[i];
    f.push_back(static_cast<unsigned char>(sum));
    zeb_peer::print_bytes("tx", f.data(), f.size());
    if (write(line_fd, f.data(), f.size()) != static_cast<ssize_t>(f.size()))
        perror("write");
}

void frame(const std::vector<unsigned char> &f) {
    zeb_peer::print_bytes("rx", f.data(), f.size());
    if (muted || f.size() < 8)
        return;
    int ddid = f[1], level = f[2], n = f[5];
    int id = -1;
    for (int i : ids)
        if (i == ddid || (ddid == 0xFE && id < 0))
            id = i;
    if (id < 0 || n < 1)
        return;
    const unsigned char *d = &f[6];
    if (d[0] == 0x51 && n >= 3) {
        int dest = d[1] << 8 | d[2], src = sources[{level, dest}];
        send_frame(id, level, {0xD0, src >> 8, src & 0xFF, dest >> 8, dest & 0xFF});
    } else if (d[0] == 0x5A) {
        std::vector<int> data = {0xDA, 0, 0};
        for (auto at = changed.begin(); at != changed.end();) {
            if (at->first != level || data.size() > 3 + 4 * 30) {
                ++at;
                continue;
            }
            int src = sources[*at], dest = at->second;
            data.insert(data.end(), {src >> 8, src & 0xFF, dest >> 8, dest & 0xFF});
            data[2]++;
            at = changed.erase(at);
        }
        send_frame(id, level, data);
    } else if (d[0] == 0x50 && n >= 5) {
        int src = d[1] << 8 | d[2], dest = d[3] << 8 | d[4];
        sources[{level, dest}] = src;
        changed.insert({level, dest});
        send_frame(id, level, {0x04});
    }
}

void command(const std::string &line) {
    int level = 0, dest = 0, src = 0;
    if (sscanf(line.c_str(), "set %d %d %d", &level, &dest, &src) == 3) {
        sources[{level, dest}] = src;
        changed.insert({level, dest});
    } else if (line.compare(0, 4, "raw ") == 0) {
        std::vector<unsigned char> b = zeb_peer::parse_hex(line.c_str() + 4);
        if (write(line_fd, b.data(), b.size()) != static_cast<ssize_t>(b.size()))
            perror("write");
    } else if (line == "mute") {
        muted = true;
    } else if (line == "unmute") {
        muted = false;
    }
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 4 || strcmp(argv[1], "pty") != 0) {
        fprintf(stderr, "usage: %s pty LINK IDS [LEVEL:DEST=SRC,...]\n", argv[0]);
        return 2;
    }
    for (const char *p = argv[3]; *p;) {
        char *end = nullptr;
        long v = strtol(p, &end, 10);
        if (end == p)
            break;
        ids.push_back(static_cast<int>(v));
        p = *end == ',' ? end + 1 : end;
    }
    if (argc > 4)
        for (const char *p = argv[4]; *p;) {
            int l = 0, d = 0, s = 0, n = 0;
            if (sscanf(p, "%d:%d=%d%n", &l, &d, &s, &n) != 3)
                break;
            sources[{l, d}] = s;
            p += n;
            if (*p == ',')
                p++;
        }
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
    fflush(stdout);
    std::string line;
    std::vector<unsigned char> rx;
    for (;;) {
        pollfd p[2] = {{0, POLLIN, 0}, {line_fd, POLLIN, 0}};
        if (poll(p, 2, -1) < 0)
            return 1;
        if (p[0].revents & (POLLIN | POLLHUP)) {
            if (!zeb_peer::read_commands(line, command))
                return 0; // the test closed our input: end
        }
        if (p[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            unsigned char buf[512];
            ssize_t n = read(line_fd, buf, sizeof buf);
            if (n <= 0) {
                usleep(10000);
                continue;
            }
            rx.insert(rx.end(), buf, buf + n);
            // Whole frames by their counts; bytes before a start byte are dropped.
            for (;;) {
                while (!rx.empty() && rx[0] != 0xFF)
                    rx.erase(rx.begin());
                if (rx.size() < 7 || rx.size() < 7u + rx[5])
                    break;
                size_t length = 7u + rx[5];
                frame(std::vector<unsigned char>(rx.begin(), rx.begin() + length));
                rx.erase(rx.begin(), rx.begin() + length);
            }
        }
    }
}
