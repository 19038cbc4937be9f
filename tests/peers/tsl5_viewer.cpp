// A small TSL 5.0 display viewer on loopback, for the demo: it takes the UDP packets sent to a
// port of 127.0.0.1 and prints one line per display message whose tallies or text changed. It
// decodes from the published TSL 5.0 layout (all 16-bit fields little-endian): PBC, VER, FLAGS,
// SCREEN, then display messages of INDEX, CONTROL, LENGTH and the text (UTF-16LE when FLAGS
// bit 0 is set). CONTROL bits 0-1 are the right-hand tally, 2-3 the text tally, 4-5 the
// left-hand tally, 6-7 the brightness; a tally is 0 off, 1 red, 2 green, 3 amber.
//
//   zeb_tsl5_viewer PORT
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>

namespace {

const char *const COLOUR[] = {"off", "RED", "GREEN", "AMBER"};

unsigned le16(const unsigned char *p) {
    return p[0] | (p[1] << 8);
}

// The text as printable ASCII: UTF-16 characters outside it become '?'.
std::string text_of(const unsigned char *p, unsigned length, bool utf16) {
    std::string s;
    for (unsigned i = 0; i < length; i += utf16 ? 2 : 1) {
        unsigned c = utf16 ? (i + 1 < length ? le16(p + i) : '?') : p[i];
        s += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
    }
    return s;
}

std::map<unsigned, std::string> shown; // screen << 16 | index -> the last line printed for it

void packet(const unsigned char *b, size_t n) {
    if (n < 6) {
        printf("short packet (%zu bytes)\n", n);
        return;
    }
    size_t end = 2 + le16(b); // PBC counts the bytes after itself
    if (end > n)
        end = n;
    bool utf16 = b[3] & 1;
    unsigned screen = le16(b + 4);
    for (size_t at = 6; at + 6 <= end;) {
        unsigned index = le16(b + at), control = le16(b + at + 2), length = le16(b + at + 4);
        at += 6;
        if (at + length > end)
            length = static_cast<unsigned>(end - at);
        std::string text = text_of(b + at, length, utf16);
        at += length;
        char line[256];
        snprintf(line, sizeof line, "screen %u  index %3u  LH %-5s  text %-5s  RH %-5s  \"%s\"",
                 screen, index, COLOUR[(control >> 4) & 3], COLOUR[(control >> 2) & 3],
                 COLOUR[control & 3], text.c_str());
        std::string &last = shown[screen << 16 | index];
        if (last == line)
            continue;
        last = line;
        time_t now = time(nullptr);
        char stamp[16];
        strftime(stamp, sizeof stamp, "%H:%M:%S", localtime(&now));
        printf("%s  %s\n", stamp, line);
    }
    fflush(stdout);
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s PORT\n", argv[0]);
        return 2;
    }
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(atoi(argv[1])));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        perror("bind");
        return 1;
    }
    printf("TSL 5.0 viewer on 127.0.0.1:%s\n", argv[1]);
    fflush(stdout);
    for (;;) {
        unsigned char buf[2048];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n < 0)
            return 1;
        packet(buf, static_cast<size_t>(n));
    }
}
