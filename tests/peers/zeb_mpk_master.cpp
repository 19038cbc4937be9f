// A fake MPK bus master (the main of a DD35, Kayak or Saturn switcher) for tests, on a serial line:
// a pty whose slave is linked at the path the test gives. It runs steps, one per line on standard
// input (and, first, from an optional script file), each sending one thing on the bus and
// checking the answer, from the bus layout written out here on its own: every message starts
// with a break, then the poll number, the count N (0xFF: a poll), N - 1 message bytes and the
// checksum that makes poll number, count, message and checksum sum to 0; a device answers a poll
// with ACK (04) or its reply STX (02), poll, N, N - 1 bytes, checksum (STX not summed), and a
// message with ACK, or NAK (05) on a bad checksum.
//
//   zeb_mpk_master pty LINK [SCRIPT]
//
// A pty carries no break, so the line is marked the way a terminal with break marking delivers
// it: a break as FF 00 00, a data byte FF as FF FF; the fake keeps break marking off on its
// side of the line so those bytes pass as they are written.
//
// Steps: "define LPOLL SPOLL" (broadcast), "claim LPOLL SPOLL" (the define-poll, then a poll of
// SPOLL whose answer is checked), "poll SPOLL", "lamp SPOLL BYTE VALUE", "lamps SPOLL
// FIRST V1 V2 ...", "display SPOLL POSITION TEXT...", "reset SPOLL", "pin SPOLL BYTE", "bad
// SPOLL" (a lamp message with a wrong checksum), "raw HEX..." (a break, then the bytes), all
// numbers in hex; each may end in "expect none|ack|nak|mib|pin BYTE VALUE" and "repeat N" (sent
// again every 200 ms until the answer is the one expected, at most N times). The first line on
// standard output is "pty PATH"; then "tx HEX" for what it sent, "rx HEX" for an answer, and
// "ok STEP" or "fail STEP: got HEX" per step. Between steps the poll numbers of successful claims
// are polled every 100 ms, as a main keeps polling its panels.
//
// A main keeps its panels' lamps: "main LPOLL SPOLL" makes a panel the fake serves as a main
// does, and "keep SPOLL BYTE VALUE" sets one of its lamp bytes, sent at once while the panel
// answers. Every 100 ms each panel is polled; three polls without an answer lose it ("lost
// SPOLL"), and a lost panel gets its define-poll and a poll every 100 ms until it answers. A panel
// that announces itself with MainIsBack ("back SPOLL") is sent every lamp byte kept; one that
// answers without announcing itself holds what it had, so it is sent nothing more until it does.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "peers/fake_peer.h"

namespace {

using Bytes = std::vector<unsigned char>;

int line_fd = -1;
int slave_fd = -1;
// Poll numbers claimed by the steps: a main polls its panels all the time, so between steps
// each is polled every 100 ms (quietly), or the unit would give them up.
std::vector<unsigned char> claimed;

// A panel served as a main serves it: its addresses, the lamp bytes kept for it, and whether it
// answers its polls.
struct Panel {
    unsigned lpoll = 0;
    unsigned char spoll = 0;
    std::map<unsigned char, unsigned char> lamps;
    bool up = false;
    int misses = 0;
};
std::vector<Panel> panels;

// The unit sets the line up with break marking; the marks are written here, so the line's own
// marking (which would double every FF written) stays off.
void unmark() {
    termios t = {};
    if (tcgetattr(slave_fd, &t) == 0 && (t.c_iflag & PARMRK)) {
        t.c_iflag &= ~static_cast<tcflag_t>(PARMRK);
        tcsetattr(slave_fd, TCSANOW, &t);
    }
}

void write_all(const Bytes &b) {
    size_t off = 0;
    while (off < b.size()) {
        ssize_t n = write(line_fd, b.data() + off, b.size() - off);
        if (n <= 0)
            return;
        off += static_cast<size_t>(n);
    }
}

// A break and the frame, marked for the line.
void send_frame(const Bytes &frame, bool quiet = false) {
    unmark();
    tcflush(line_fd, TCIFLUSH); // what the unit sent before belongs to no step
    if (!quiet)
        zeb_peer::print_bytes("tx", frame.data(), frame.size());
    Bytes marked = {0xFF, 0x00, 0x00};
    for (unsigned char c : frame) {
        marked.push_back(c);
        if (c == 0xFF)
            marked.push_back(0xFF);
    }
    write_all(marked);
}

Bytes message(unsigned char poll, const Bytes &body, int bad = 0) {
    Bytes f = {poll, static_cast<unsigned char>(body.size() + 1)};
    f.insert(f.end(), body.begin(), body.end());
    unsigned sum = 0;
    for (unsigned char c : f)
        sum += c;
    f.push_back(static_cast<unsigned char>(-static_cast<int>(sum) + bad));
    return f;
}

// What the unit sends within ms: a single ACK or NAK, or a whole reply frame.
Bytes answer(int ms, bool quiet = false) {
    Bytes got;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    size_t want = 1;
    while (got.size() < want) {
        int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        until - std::chrono::steady_clock::now())
                                        .count());
        if (left <= 0)
            break;
        pollfd p = {line_fd, POLLIN, 0};
        if (poll(&p, 1, left) <= 0)
            break;
        unsigned char c;
        if (read(line_fd, &c, 1) != 1)
            break;
        got.push_back(c);
        if (got[0] == 0x02 && got.size() == 1)
            want = 3; // STX, poll and N first
        else if (got[0] == 0x02 && got.size() == 3)
            want = 3 + got[2]; // then N - 1 bytes and the checksum
    }
    if (!got.empty() && !quiet)
        zeb_peer::print_bytes("rx", got.data(), got.size());
    return got;
}

// Whether a reply frame's checksum holds (poll, count, bytes, checksum sum to 0).
bool reply_sound(const Bytes &r) {
    if (r.size() < 4 || r[0] != 0x02 || r.size() != 3u + r[2])
        return false;
    unsigned sum = 0;
    for (size_t i = 1; i < r.size(); i++)
        sum += r[i];
    return (sum & 0xFF) == 0;
}

// Whether an answer is a panel's MainIsBack.
bool main_is_back(const Bytes &r) {
    return reply_sound(r) && r.size() == 5 && r[3] == 0x05;
}

Bytes define_poll(unsigned lpoll, unsigned char spoll) {
    return message(0xFF,
                   {0x00, static_cast<unsigned char>(lpoll >> 24),
                    static_cast<unsigned char>(lpoll >> 16), static_cast<unsigned char>(lpoll >> 8),
                    static_cast<unsigned char>(lpoll), spoll});
}

// Sends a panel one lamp byte; false when the panel does not acknowledge it.
bool send_lamp(Panel &p, unsigned char byte, unsigned char value) {
    send_frame(message(p.spoll, {0x43, byte, value}));
    return answer(300) == Bytes{0x04};
}

// Sends a panel every lamp byte kept for it; a panel that does not take them is lost again.
void send_lamps(Panel &p) {
    for (auto [byte, value] : p.lamps)
        if (!send_lamp(p, byte, value)) {
            p.up = false;
            return;
        }
}

// One round of the main's polls of its panels.
void serve_panels() {
    for (Panel &p : panels) {
        if (!p.up) {
            send_frame(define_poll(p.lpoll, p.spoll), true);
            answer(20, true);
        }
        send_frame({p.spoll, 0xFF}, true);
        Bytes got = answer(50, true);
        if (got.empty()) {
            if (p.up && ++p.misses >= 3) {
                p.up = false;
                printf("lost %02X\n", p.spoll);
                fflush(stdout);
            }
            continue;
        }
        p.misses = 0;
        if (main_is_back(got)) {
            printf("back %02X\n", p.spoll);
            fflush(stdout);
            p.up = true;
            send_lamps(p);
        } else if (!p.up && got == Bytes{0x04}) {
            p.up = true; // answers, holding what it had: nothing is sent until it announces
        }
    }
}

unsigned hex(const std::string &w) {
    return static_cast<unsigned>(strtoul(w.c_str(), nullptr, 16));
}

void step(const std::string &line) {
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string s; in >> s;)
        w.push_back(s);
    if (w.empty())
        return;
    // The expectation and the repeat count come off the end.
    std::string expect = "any";
    Bytes expect_pin;
    int repeat = 1;
    for (size_t i = 0; i < w.size(); i++) {
        if (w[i] == "repeat" && i + 1 < w.size()) {
            repeat = atoi(w[i + 1].c_str());
            w.erase(w.begin() + static_cast<long>(i), w.begin() + static_cast<long>(i) + 2);
            i--;
        } else if (w[i] == "expect" && i + 1 < w.size()) {
            expect = w[i + 1];
            size_t n = 2;
            if (expect == "pin" && i + 3 < w.size()) {
                expect_pin = {static_cast<unsigned char>(hex(w[i + 2])),
                              static_cast<unsigned char>(hex(w[i + 3]))};
                n = 4;
            }
            w.erase(w.begin() + static_cast<long>(i), w.begin() + static_cast<long>(i + n));
            i--;
        }
    }
    const std::string &a = w[0];
    auto num = [&](size_t i) { return static_cast<unsigned char>(i < w.size() ? hex(w[i]) : 0); };
    Bytes frame, before; // before: a define-poll sent ahead of the poll of a claim
    if ((a == "define" || a == "claim") && w.size() >= 3) {
        unsigned lpoll = hex(w[1]);
        frame = message(0xFF, {0x00, static_cast<unsigned char>(lpoll >> 24),
                               static_cast<unsigned char>(lpoll >> 16),
                               static_cast<unsigned char>(lpoll >> 8),
                               static_cast<unsigned char>(lpoll), num(2)});
        if (a == "claim") {
            before = frame;
            frame = {num(2), 0xFF};
        }
    } else if (a == "poll") {
        frame = {num(1), 0xFF};
    } else if (a == "lamp") {
        frame = message(num(1), {0x43, num(2), num(3)});
    } else if (a == "lamps") {
        Bytes body = {0x44, num(2), static_cast<unsigned char>(w.size() > 3 ? w.size() - 3 : 0)};
        for (size_t i = 3; i < w.size(); i++)
            body.push_back(num(i));
        frame = message(num(1), body);
    } else if (a == "display" && w.size() >= 3) {
        size_t at = line.find(w[2], line.find(w[1]) + w[1].size()) + w[2].size() + 1;
        std::string text = at < line.size() ? line.substr(at) : "";
        size_t cut = text.find(" expect ");
        if (cut != std::string::npos)
            text.erase(cut);
        Bytes body = {0x32, num(2), 0, 0, static_cast<unsigned char>(text.size())};
        body.insert(body.end(), text.begin(), text.end());
        frame = message(num(1), body);
    } else if (a == "reset") {
        frame = message(num(1), {0x01});
    } else if (a == "pin") {
        frame = message(num(1), {0x42, num(2)});
    } else if (a == "bad") {
        frame = message(num(1), {0x43, 0, 0}, 1);
    } else if (a == "main" && w.size() >= 3) {
        // Said again for a panel it has, it changes nothing.
        if (std::none_of(panels.begin(), panels.end(),
                         [&](const Panel &p) { return p.spoll == num(2); })) {
            Panel p;
            p.lpoll = hex(w[1]);
            p.spoll = num(2);
            panels.push_back(p);
        }
        printf("ok %s\n", line.c_str());
        fflush(stdout);
        return;
    } else if (a == "keep" && w.size() >= 4) {
        for (Panel &p : panels)
            if (p.spoll == num(1)) {
                p.lamps[num(2)] = num(3);
                if (p.up && !send_lamp(p, num(2), num(3)))
                    p.up = false;
            }
        printf("ok %s\n", line.c_str());
        fflush(stdout);
        return;
    } else if (a == "raw") {
        for (size_t i = 1; i < w.size(); i++)
            frame.push_back(num(i));
    } else {
        printf("fail %s: unknown step\n", line.c_str());
        fflush(stdout);
        return;
    }
    Bytes got;
    for (int attempt = 0; attempt < repeat; attempt++) {
        if (!before.empty()) {
            send_frame(before);
            answer(100);
        }
        send_frame(frame);
        got = answer(expect == "none" ? 300 : 1000);
        bool good = false;
        if (expect == "any")
            good = true;
        else if (expect == "none")
            good = got.empty();
        else if (expect == "ack")
            good = got == Bytes{0x04};
        else if (expect == "nak")
            good = got == Bytes{0x05};
        else if (expect == "mib")
            good = reply_sound(got) && got.size() == 5 && got[1] == frame[0] && got[3] == 0x05;
        else if (expect == "pin")
            good = reply_sound(got) && got.size() == 7 && got[3] == 0x42 &&
                   got[4] == expect_pin[0] && got[5] == expect_pin[1];
        if (good) {
            if (a == "claim" && std::find(claimed.begin(), claimed.end(), num(2)) == claimed.end())
                claimed.push_back(num(2));
            printf("ok %s\n", line.c_str());
            fflush(stdout);
            return;
        }
        usleep(200000);
    }
    std::string text;
    for (unsigned char c : got) {
        char b[4];
        snprintf(b, sizeof b, "%02X ", c);
        text += b;
    }
    printf("fail %s: got %s\n", line.c_str(), text.c_str());
    fflush(stdout);
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 3 || strcmp(argv[1], "pty") != 0) {
        fprintf(stderr, "usage: %s pty LINK [SCRIPT]\n", argv[0]);
        return 2;
    }
    char name[128] = "";
    if (openpty(&line_fd, &slave_fd, name, nullptr, nullptr) != 0) {
        perror("openpty");
        return 1;
    }
    // The slave stays open here, raw, so the line never hangs up between the unit's opens.
    termios t = {};
    tcgetattr(slave_fd, &t);
    cfmakeraw(&t);
    tcsetattr(slave_fd, TCSANOW, &t);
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
    if (argc > 3) {
        std::ifstream script(argv[3]);
        for (std::string line; std::getline(script, line);)
            step(line);
    }
    std::string pending;
    char buf[512];
    for (;;) {
        pollfd in = {0, POLLIN, 0};
        if (poll(&in, 1, 100) == 0) {
            for (unsigned char spoll : claimed) {
                send_frame({spoll, 0xFF}, true);
                answer(50, true);
            }
            serve_panels();
            continue;
        }
        ssize_t n = read(0, buf, sizeof buf);
        if (n <= 0)
            return 0; // the test closed our input: end
        pending.append(buf, static_cast<size_t>(n));
        for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
            std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            step(line);
        }
    }
}
