// A fake remote panel bus for tests: up to 16 GPI panels on one pty whose slave is linked at the
// path the test gives. Written from the bus's published byte layout on its own:
//   command bytes F0-FF; a byte of F0 or more inside a frame travels as F0, byte & 7F;
//   F2 a: poll of address a, answered with one byte, the bitmap of input groups that changed;
//   F3 b: group read, answered with one byte per set bit of b, lowest group first (0-4 inputs,
//     5 status, 6 memory data, 7 hardware type 41);
//   neither is answered when the master has already polled or read again behind it (this
//     process came to it late, after the master's answer window);
//   F4 a: selects address a for what follows: FA b v... sets output groups (v for each set bit of
//     b, rising); F6 p m d...: a standard output frame, preset p, group mask m, a data byte per
//     set bit of m.
// Memory writes by groups: 0-2 the address (low byte first), 3 a data byte, 4 the flags (01 the
// address advances), 6 the function (0C write): the function's frame stores its data byte at the
// address, each later FA 08 d frame the next one. Panels without an address listen at 7F; when
// location 90 is written there, the panel whose serial number (decimal text at 80) was written
// takes the byte as its address.
//
//   zeb_fake_rpp_bus pty LINK SERIAL[,SERIAL...]
//   zeb_fake_rpp_bus pty LINK ln21 ID=NAME[,ID=NAME...]
//
// In line-21 mode the devices are decoders (hardware type 82) at their id, with NAME at memory
// location 80: a frame of groups 0-2 and 4 with function 0B starts a memory read at the address,
// after which every poll answer has bit 6 set and each group-6 byte read is the next byte.
//
// The first line on standard output is "pty PATH". Printed: "assign SERIAL N" when a panel takes
// an address, "polled N" at the first poll of a panel at its address, and "frame HEX..." for
// every frame that starts with F4 (its bytes as received, escapes kept) once the next command
// byte shows its end. Lines on standard input: "press SERIAL INPUT 0|1" sets an input of the
// panel of that serial number; "silent SERIAL on|off" stops and starts its answers; "reset
// SERIAL" makes it report the reset status at its next group read.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "peers/fake_peer.h"

namespace {

using Bytes = std::vector<unsigned char>;

struct Panel {
    unsigned long serial = 0;
    int address = 127;
    bool silent = false, polled = false, reset = false;
    unsigned char inputs[5] = {};
    unsigned char changed = 0; // groups with changes not read yet
    unsigned char memory[256] = {};
    unsigned mem_address = 0, flags = 0;
    bool decoder = false, read_running = false;
    unsigned read_at = 0;
};

int line_fd = -1;
std::vector<Panel> panels;

// The master's stream, unescaped: the command being read and its bytes.
int selected = -1;     // address of the last F4
int last_polled = -1;  // address of the last F2
unsigned char cmd = 0; // current command byte
Bytes args;            // its unescaped bytes so far
Bytes raw_frame;       // the raw bytes since an F4
bool escape = false;

// What the master sent that is read but not yet taken byte by byte.
Bytes unread;
size_t unread_at = 0;

// Whether the master has asked again (a poll or group read is waiting behind this one): it gave
// up waiting for the answer being made, as it does a few milliseconds after its request. A real
// panel answers well inside that window; an answer this late would be read as the answer to the
// next request, so it is not sent, as if lost on the line.
bool asked_again() {
    unsigned char buf[512];
    for (;;) {
        pollfd p = {line_fd, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN))
            break;
        ssize_t n = read(line_fd, buf, sizeof buf);
        if (n <= 0)
            break;
        unread.insert(unread.end(), buf, buf + n);
    }
    for (size_t i = unread_at; i < unread.size(); i++)
        if (unread[i] == 0xF2 || unread[i] == 0xF3)
            return true;
    return false;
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

Panel *at_address(int a) {
    for (Panel &p : panels)
        if (p.address == a)
            return &p;
    return nullptr;
}

Panel *by_serial(unsigned long s) {
    for (Panel &p : panels)
        if (p.serial == s)
            return &p;
    return nullptr;
}

unsigned char group_value(Panel &p, int g) {
    if (g < 5)
        return p.inputs[g];
    if (g == 5)
        return p.reset ? 0x01 : 0x00;
    if (g == 6) {
        if (!p.read_running)
            return 0;
        unsigned at = p.read_at++;
        return at < sizeof p.memory ? p.memory[at] : 0;
    }
    return p.decoder ? 0x82 : 0x41;
}

// A memory write by a set-output frame (groups in rising order, values in args after b).
void set_groups(Panel &p, const Bytes &a) {
    if (a.empty())
        return;
    unsigned char b = a[0];
    size_t k = 1;
    int data = -1, function = -1;
    for (int g = 0; g < 8 && k < a.size(); g++) {
        if (!(b & (1 << g)))
            continue;
        unsigned char v = a[k++];
        if (g == 0)
            p.mem_address = (p.mem_address & ~0xFFu) | v;
        else if (g == 1)
            p.mem_address = (p.mem_address & ~0xFF00u) | (v << 8);
        else if (g == 2)
            p.mem_address = (p.mem_address & ~0xFF0000u) | (v << 16);
        else if (g == 3)
            data = v;
        else if (g == 4)
            p.flags = v;
        else if (g == 6)
            function = v;
    }
    if (function == 11) { // a memory read from the address
        p.read_running = true;
        p.read_at = p.mem_address;
        return;
    }
    if (data < 0)
        return;
    if (function >= 0 && function != 12)
        return;
    unsigned at = p.mem_address;
    if (at < sizeof p.memory)
        p.memory[at] = static_cast<unsigned char>(data);
    if (p.flags & 0x01)
        p.mem_address++;
    if (at == 0x90 && p.address == 127) {
        char text[17] = {};
        memcpy(text, p.memory + 0x80, 16);
        if (strtoul(text, nullptr, 10) == p.serial && text[0]) {
            p.address = data;
            p.polled = false;
            printf("assign %lu %d\n", p.serial, data);
            fflush(stdout);
        }
    }
}

// A command whose bytes are complete.
void command_done() {
    if (cmd == 0xFA && selected >= 0) {
        for (Panel &p : panels)
            if (p.address == selected)
                set_groups(p, args);
    }
}

// The bytes a command needs before it is answered or complete; 0 for open-ended ones.
size_t wanted(unsigned char c, const Bytes &a) {
    switch (c) {
    case 0xF2:
    case 0xF3:
    case 0xF4:
        return 1;
    case 0xFA: {
        if (a.empty())
            return 1;
        size_t n = 1;
        for (int g = 0; g < 8; g++)
            n += (a[0] >> g) & 1;
        return n;
    }
    case 0xF6: {
        if (a.size() < 2)
            return 2;
        size_t n = 2;
        for (int g = 0; g < 5; g++)
            n += (a[1] >> g) & 1;
        return n;
    }
    default:
        return 0;
    }
}

void print_frame() {
    if (!raw_frame.empty())
        zeb_peer::print_bytes("frame", raw_frame.data(), raw_frame.size());
    raw_frame.clear();
}

void complete() {
    if (cmd == 0xF2) {
        Panel *p = at_address(args[0]);
        if (p && !p->silent && !asked_again()) {
            if (!p->polled && p->address != 127) {
                p->polled = true;
                printf("polled %d\n", p->address);
                fflush(stdout);
            }
            unsigned char b = p->changed;
            if (p->reset)
                b |= 0x20;
            if (p->read_running)
                b |= 0x40;
            write_all({b});
        }
        last_polled = args[0];
    } else if (cmd == 0xF3) {
        Panel *p = at_address(last_polled);
        if (p && !p->silent && !asked_again()) {
            Bytes out;
            for (int g = 0; g < 8; g++)
                if (args[0] & (1 << g)) {
                    out.push_back(group_value(*p, g));
                    if (g < 5)
                        p->changed &= static_cast<unsigned char>(~(1 << g));
                    if (g == 5)
                        p->reset = false;
                }
            write_all(out);
        }
    } else if (cmd == 0xF4) {
        selected = args[0];
    } else {
        command_done();
    }
    cmd = 0;
}

void line_byte(unsigned char raw) {
    bool is_command = raw >= 0xF0 && raw != 0xF0 && !escape;
    if (raw == 0xF0 && !escape) {
        escape = true;
        if (!raw_frame.empty())
            raw_frame.push_back(raw);
        return;
    }
    if (is_command) {
        if (raw == 0xF2 || raw == 0xF3 || raw == 0xF4)
            print_frame();
        if (raw == 0xF4)
            raw_frame.push_back(raw);
        else if (!raw_frame.empty())
            raw_frame.push_back(raw);
        cmd = raw;
        args.clear();
        return;
    }
    unsigned char b = escape ? static_cast<unsigned char>(raw | 0x80) : raw;
    escape = false;
    if (!raw_frame.empty())
        raw_frame.push_back(raw);
    if (cmd == 0)
        return; // a byte outside any command (the transmitter's start byte)
    args.push_back(b);
    size_t need = wanted(cmd, args);
    if (need && args.size() >= need)
        complete();
}

void command(const std::string &line) {
    unsigned long s = 0;
    unsigned input = 0, state = 0;
    char word[8] = "";
    if (sscanf(line.c_str(), "press %lu %u %u", &s, &input, &state) == 3 && input < 40) {
        Panel *p = by_serial(s);
        if (!p)
            return;
        unsigned char bit = static_cast<unsigned char>(1 << (input % 8));
        unsigned char &g = p->inputs[input / 8];
        g = state ? (g | bit) : (g & ~bit);
        p->changed |= static_cast<unsigned char>(1 << (input / 8));
    } else if (sscanf(line.c_str(), "silent %lu %7s", &s, word) == 2) {
        if (Panel *p = by_serial(s)) {
            p->silent = strcmp(word, "on") == 0;
            if (p->silent) {
                p->address = 127; // a panel that lost power forgets its address
                memset(p->memory, 0, sizeof p->memory);
            }
        }
    } else if (sscanf(line.c_str(), "reset %lu", &s) == 1) {
        if (Panel *p = by_serial(s))
            p->reset = true;
    }
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 4 || strcmp(argv[1], "pty") != 0) {
        fprintf(stderr, "usage: %s pty LINK SERIAL[,SERIAL...]\n", argv[0]);
        return 2;
    }
    bool ln21 = strcmp(argv[3], "ln21") == 0;
    if (ln21 && argc > 4) {
        for (const char *p = argv[4]; *p && panels.size() < 16;) {
            char *end = nullptr;
            long id = strtol(p, &end, 10);
            if (end == p || *end != '=')
                break;
            Panel panel;
            panel.decoder = true;
            panel.address = static_cast<int>(id);
            const char *name = end + 1;
            size_t n = strcspn(name, ",");
            memcpy(panel.memory + 0x80, name, n > 16 ? 16 : n);
            panels.push_back(panel);
            p = name[n] == ',' ? name + n + 1 : name + n;
        }
    }
    for (const char *p = argv[3]; !ln21 && *p && panels.size() < 16;) {
        char *end = nullptr;
        unsigned long s = strtoul(p, &end, 10);
        if (end == p)
            break;
        Panel panel;
        panel.serial = s;
        panels.push_back(panel);
        p = *end == ',' ? end + 1 : end;
    }
    int slave = -1;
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
    std::string line;
    for (;;) {
        pollfd p[2] = {{0, POLLIN, 0}, {line_fd, POLLIN, 0}};
        if (poll(p, 2, -1) < 0)
            return 1;
        if (p[0].revents & (POLLIN | POLLHUP)) {
            char buf[512];
            ssize_t n = read(0, buf, sizeof buf);
            if (n <= 0)
                return 0;
            for (ssize_t i = 0; i < n; i++) {
                if (buf[i] == '\n') {
                    command(line);
                    line.clear();
                } else {
                    line += buf[i];
                }
            }
        }
        if (p[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            unsigned char buf[512];
            ssize_t n = read(line_fd, buf, sizeof buf);
            if (n > 0) {
                unread.assign(buf, buf + n);
                for (unread_at = 0; unread_at < unread.size();)
                    line_byte(unread[unread_at++]);
                unread.clear();
                unread_at = 0;
            } else {
                usleep(10000);
            }
        }
    }
}
