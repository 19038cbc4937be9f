// A fake line of the maker's display units: a pseudo-terminal linked at the unit's device path
// (argv: "pty", the link), read as the units read the escape protocol: text with %{n}X
// sequences, %% a percent sign, ten ESC bytes leaving direct-text mode. It keeps per unit id
// its lines, its intensity and the serial number and section its identity gave it, and prints:
//   "pty PATH" once; "rx msg ID L1|L2|L3|L4|L5" for each message closed by %Z (sequences of a
//   line shown as {nX}); "rx intensity all N" for %D%nI; "rx id SERIAL SECTION ID" for an
//   identity (id 0: removed); "rx glyphs HEX" for a glyph download; "rx direct ID TEXT" when
//   direct-text mode ends; "rx marker XX" for a byte 0xFE or 0xFD, which never belongs on a line.
// The units never answer: nothing is written back. Its input is not read but for its end.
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

namespace {

struct Unit {
    std::string line[5];
};

std::map<int, Unit> units;
std::set<int> addressed; // the ids the sequences go to; empty with all_units
bool all_units = false;
int selected = 1; // line mask
std::string serial;
int pending_id = -1;
bool direct = false;
int direct_id = 0;
std::string direct_text;
int escapes = 0;
std::string glyphs;
int hex_left = 0;
int serial_left = 0;

// The sequence being read after '%'.
enum class Seq { none, start, number } seq = Seq::none;
bool minus = false;
long number = 0;
bool has_number = false;

void text_to_lines(const std::string &piece) {
    for (int id : addressed)
        for (int i = 0; i < 5; i++)
            if (selected & (1 << i))
                units[id].line[i] += piece;
}

void close_message() {
    for (int id : addressed) {
        Unit &u = units[id];
        printf("rx msg %d %s|%s|%s|%s|%s\n", id, u.line[0].c_str(), u.line[1].c_str(),
               u.line[2].c_str(), u.line[3].c_str(), u.line[4].c_str());
        u = Unit{};
    }
    fflush(stdout);
}

void sequence(char letter) {
    long n = has_number ? (minus ? -number : number) : -1;
    switch (letter) {
    case 'D':
        serial.clear();
        if (!has_number) {
            all_units = true;
            addressed.clear();
        } else if (minus) {
            addressed.insert(static_cast<int>(number));
        } else {
            all_units = false;
            addressed = {static_cast<int>(number)};
        }
        selected = 1;
        break;
    case 'I':
        if (all_units)
            printf("rx intensity all %ld\n", n);
        fflush(stdout);
        break;
    case 'S':
        selected = static_cast<int>(n < 0 ? 0 : n);
        break;
    case 'Z':
        close_message();
        break;
    case 'U':
        serial.clear();
        serial_left = static_cast<int>(n < 0 ? 0 : n);
        break;
    case 'N':
        if (!minus)
            pending_id = static_cast<int>(number);
        break;
    case 'W':
        if (!minus && pending_id >= 0) {
            printf("rx id %s %ld %d\n", serial.c_str(), number - 110, pending_id);
            fflush(stdout);
        }
        break;
    case 'Y':
        glyphs.clear();
        break;
    case 'L':
        hex_left = static_cast<int>(n < 0 ? 0 : n);
        if (hex_left == 0) {
            printf("rx glyphs\n");
            fflush(stdout);
        }
        break;
    case 'X':
        if (n == 2 && !addressed.empty()) {
            direct = true;
            direct_id = *addressed.begin();
            direct_text.clear();
        }
        break;
    default: {
        // Colour, font, justification, line mode, extended characters, clocks: kept in the
        // line as they came.
        char piece[32];
        snprintf(piece, sizeof piece, "{%s%ld%c}", minus ? "-" : "", number, letter);
        text_to_lines(piece);
        break;
    }
    }
}

void line_byte(unsigned char b) {
    if (b == 0xFE || b == 0xFD) {
        printf("rx marker %02X\n", b);
        fflush(stdout);
        return;
    }
    if (b == 0x1B) {
        if (++escapes == 10) {
            escapes = 0;
            if (direct) {
                printf("rx direct %d %s\n", direct_id, direct_text.c_str());
                fflush(stdout);
            }
            direct = false;
        }
        return;
    }
    escapes = 0;
    if (direct) {
        direct_text += static_cast<char>(b);
        return;
    }
    if (serial_left > 0) {
        serial += static_cast<char>(b);
        serial_left--;
        return;
    }
    if (hex_left > 0) {
        glyphs += static_cast<char>(b);
        if (--hex_left == 0) {
            printf("rx glyphs %s\n", glyphs.c_str());
            fflush(stdout);
        }
        return;
    }
    switch (seq) {
    case Seq::none:
        if (b == '%') {
            seq = Seq::start;
            minus = has_number = false;
            number = 0;
        } else {
            char piece[8];
            if (b < 0x20 || b >= 0x7F)
                snprintf(piece, sizeof piece, "{x%02X}", b);
            else
                snprintf(piece, sizeof piece, "%c", b);
            text_to_lines(piece);
        }
        return;
    case Seq::start:
        if (b == '%') {
            text_to_lines("%");
            seq = Seq::none;
            return;
        }
        if (b == '-') {
            minus = true;
            seq = Seq::number;
            return;
        }
        [[fallthrough]];
    case Seq::number:
        if (b >= '0' && b <= '9') {
            number = number * 10 + (b - '0');
            if (number > 100000)
                number = 100000;
            has_number = true;
            seq = Seq::number;
            return;
        }
        seq = Seq::none;
        sequence(static_cast<char>(b));
        return;
    }
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 3 || strcmp(argv[1], "pty") != 0) {
        fprintf(stderr, "usage: %s pty LINK\n", argv[0]);
        return 2;
    }
    int line_fd = -1, slave = -1;
    char name[128] = "";
    if (openpty(&line_fd, &slave, name, nullptr, nullptr) != 0) {
        perror("openpty");
        return 1;
    }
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
    for (;;) {
        pollfd p[2] = {{0, POLLIN, 0}, {line_fd, POLLIN, 0}};
        if (poll(p, 2, -1) < 0)
            return 1;
        if (p[0].revents & (POLLIN | POLLHUP)) {
            char buf[256];
            if (read(0, buf, sizeof buf) <= 0)
                return 0;
        }
        if (p[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            unsigned char buf[512];
            ssize_t n = read(line_fd, buf, sizeof buf);
            if (n > 0)
                for (ssize_t i = 0; i < n; i++)
                    line_byte(buf[i]);
            else
                usleep(10000);
        }
    }
}
