// A fake front-panel controller, changeover unit or controller boot loader on a serial line,
// written from the link's byte layout: it makes a pseudo-terminal, links its far end at the
// path given (where the unit opens its logical port) and prints "pty PATH". Then:
//   panel:  answers every frame (0xF3, or 0xF4 for a bad one), prints "rec TEXT" for each
//           record (fields joined by '|', other bytes as '.') and sends a sign of life every 5 s;
//   aco:    the same, and every second its status report "P.c" with the status set by
//           "status FLAGS,A,B" on standard input (default 0,0,0 until set);
//   loader: a boot loader that has no program: it answers the version request with 0xFFFF,
//           takes an upload start, every record write ("write ADDRESS LENGTH") and the end;
//           after an upload it reports the version and CRC given as "--loads V,C" (hex);
//           "--write-result N" reports every record write with result N (0 good).
// Standard input: "send F1|F2" sends a message of those fields, "raw HEX..." sends bytes;
// "silent on" stops every byte to the unit (answers and reports; what comes is still printed),
// "silent off" ends it.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "peers/fake_frontpanel.h"
#include "peers/fake_peer.h"

namespace {

namespace fp = fake_frontpanel;
using Clock = std::chrono::steady_clock;

int line_fd = -1;
bool silent = false;

void put(const std::string &bytes) {
    if (silent)
        return;
    if (write(line_fd, bytes.data(), bytes.size()) < 0)
        perror("fake front panel write");
    zeb_peer::print_bytes("tx", reinterpret_cast<const unsigned char *>(bytes.data()),
                          bytes.size());
}

void send_fields(const std::string &spec) {
    std::string message = ">|";
    size_t at = 0;
    for (;;) {
        size_t bar = spec.find('|', at);
        message += spec.substr(at, bar - at);
        message += '\0';
        if (bar == std::string::npos)
            break;
        at = bar + 1;
    }
    put(fp::frame(message));
}

void print_record(const std::string &m) {
    std::string text;
    for (unsigned char c : m)
        text += c == 0 ? '|' : (c >= 32 && c < 127) ? static_cast<char>(c) : '.';
    printf("rec %s\n", text.c_str());
    fflush(stdout);
}

using fp::crc16;

// The panel side's receiver of link frames.
struct link_receiver {
    enum { IDLE, LEN1, LEN2, DATA, ESC, CS1, CS2, END } state = IDLE;
    unsigned length = 0, sum = 0, cs = 0;
    std::string message;

    void byte(unsigned char b) {
        if (b == fp::ACK || b == fp::NAK || b == fp::MENU)
            return;
        if (b == fp::SOM) {
            state = LEN1;
            sum = 0;
            message.clear();
            return;
        }
        switch (state) {
        case IDLE:
            break;
        case LEN1:
            length = (b & 0x7F) << 7;
            sum += b;
            state = LEN2;
            break;
        case LEN2:
            length |= b & 0x7F;
            sum += b;
            state = length ? DATA : CS1;
            break;
        case DATA:
            if (b == fp::ESC) {
                state = ESC;
                break;
            }
            [[fallthrough]];
        case ESC: {
            unsigned char v = state == ESC ? static_cast<unsigned char>(b + 0xF0) : b;
            message += static_cast<char>(v);
            sum += v;
            state = message.size() >= length ? CS1 : DATA;
            break;
        }
        case CS1:
            cs = (b & 0x7F) << 7;
            state = CS2;
            break;
        case CS2:
            cs |= b & 0x7F;
            state = END;
            break;
        case END:
            state = IDLE;
            if (b == fp::EOM && cs == (sum & 0x3FFF)) {
                put(std::string(1, static_cast<char>(fp::ACK)));
                zeb_peer::print_bytes("rx", reinterpret_cast<const unsigned char *>(message.data()),
                                      message.size());
                print_record(message);
            } else {
                put(std::string(1, static_cast<char>(fp::NAK)));
            }
            break;
        }
    }
};

// The boot loader side.
struct loader_receiver {
    enum { IDLE, C1, C2, DATA, K1, K2 } state = IDLE;
    // What it reports after an upload (before one: no program).
    unsigned version = 0xFFFF, crc = 0xFFFF, loaded_version = 0xFFFF, loaded_crc = 0xFFFF;
    unsigned char write_result = 0;
    bool dle = false;
    unsigned count = 0;
    std::string raw, message;

    void reply(const std::string &m) { put(fp::loader_frame(m, crc16)); }

    void byte(unsigned char b) {
        if (!dle && b == 0xF9) {
            dle = true;
            return;
        }
        bool data = dle;
        dle = false;
        if (!data && (b == 0xFA || b == 0xFB))
            return; // the unit's answers to our frames
        if (!data && b == 0xF8) {
            state = C1;
            raw.clear();
            return;
        }
        switch (state) {
        case IDLE:
            return;
        case C1:
            raw += static_cast<char>(b);
            state = C2;
            return;
        case C2:
            raw += static_cast<char>(b);
            count = static_cast<unsigned char>(raw[0]) | static_cast<unsigned char>(raw[1]) << 8;
            state = count ? DATA : K1;
            return;
        case DATA:
            raw += static_cast<char>(b);
            if (raw.size() == count + 2)
                state = K1;
            return;
        case K1:
            raw += static_cast<char>(b);
            state = K2;
            return;
        case K2: {
            raw += static_cast<char>(b);
            state = IDLE;
            unsigned got = static_cast<unsigned char>(raw[raw.size() - 2]) |
                           static_cast<unsigned char>(raw[raw.size() - 1]) << 8;
            std::string body = raw.substr(0, raw.size() - 2);
            if (got != crc16(body)) {
                put("\xFB");
                return;
            }
            put("\xFA");
            act(body.substr(2));
            return;
        }
        }
    }
    void act(const std::string &m) {
        if (m.empty())
            return;
        switch (m[0]) {
        case 'b':
            printf("loader version request\n");
            reply(std::string{'c', static_cast<char>(version & 0xFF),
                              static_cast<char>(version >> 8), static_cast<char>(crc & 0xFF),
                              static_cast<char>(crc >> 8)});
            break;
        case 'd':
            printf("loader upload start records %u\n",
                   static_cast<unsigned char>(m[1]) | static_cast<unsigned char>(m[2]) << 8);
            reply(m.substr(0, 4));
            break;
        case 'e': {
            unsigned long address = 0;
            for (int i = 0; i < 4; i++)
                address |= static_cast<unsigned long>(static_cast<unsigned char>(m[1 + i]))
                           << (8 * i);
            unsigned length = static_cast<unsigned char>(m[5]) | static_cast<unsigned char>(m[6])
                                                                     << 8;
            printf("loader write %lx %u %s\n", address, length,
                   m.size() == 8 + length ? "whole" : "short");
            reply(std::string{'g', static_cast<char>(write_result)});
            break;
        }
        case 'h':
            printf("loader upload end %u\n", static_cast<unsigned char>(m[1]));
            if (m[1] == 0) {
                version = loaded_version;
                crc = loaded_crc;
            }
            reply(m.substr(0, 2));
            break;
        default:
            printf("loader command %02X\n", static_cast<unsigned char>(m[0]));
        }
        fflush(stdout);
    }
};

} // namespace

int main(int argc, char **argv) {
    std::string mode = "panel", link, loads, write_result = "0";
    for (int i = 1; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "--mode") == 0)
            mode = argv[i + 1];
        else if (strcmp(argv[i], "--link") == 0)
            link = argv[i + 1];
        else if (strcmp(argv[i], "--loads") == 0)
            loads = argv[i + 1];
        else if (strcmp(argv[i], "--write-result") == 0)
            write_result = argv[i + 1];
    }
    int slave = -1;
    char name[128] = {};
    if (link.empty() || openpty(&line_fd, &slave, name, nullptr, nullptr) != 0) {
        fprintf(stderr, "usage: %s --link PATH [--mode panel|aco|loader]\n", argv[0]);
        return 2;
    }
    struct termios t;
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    unlink(link.c_str());
    if (symlink(name, link.c_str()) != 0) {
        perror("fake front panel link");
        return 2;
    }
    printf("pty %s\n", link.c_str());
    fflush(stdout);
    link_receiver panel;
    loader_receiver loader;
    if (!loads.empty())
        sscanf(loads.c_str(), "%x,%x", &loader.loaded_version, &loader.loaded_crc);
    loader.write_result = static_cast<unsigned char>(atoi(write_result.c_str()));
    std::string status = "0,0,0";
    unsigned sequence = 0;
    auto next_life = Clock::now(), next_status = Clock::now();
    std::string input;
    for (;;) {
        struct pollfd p[2] = {{line_fd, POLLIN, 0}, {0, POLLIN, 0}};
        poll(p, 2, 100);
        if (p[0].revents & POLLIN) {
            unsigned char buffer[512];
            ssize_t n = read(line_fd, buffer, sizeof buffer);
            for (ssize_t i = 0; i < n; i++) {
                if (mode == "loader")
                    loader.byte(buffer[i]);
                else
                    panel.byte(buffer[i]);
            }
        }
        if (p[1].revents & (POLLIN | POLLHUP)) {
            char buffer[256];
            ssize_t n = read(0, buffer, sizeof buffer);
            if (n <= 0)
                break;
            input.append(buffer, static_cast<size_t>(n));
            size_t nl;
            while ((nl = input.find('\n')) != std::string::npos) {
                std::string line = input.substr(0, nl);
                input.erase(0, nl + 1);
                if (line.rfind("status ", 0) == 0)
                    status = line.substr(7);
                else if (line == "silent on" || line == "silent off")
                    silent = line == "silent on";
                else if (line.rfind("send ", 0) == 0)
                    send_fields(line.substr(5));
                else if (line.rfind("raw ", 0) == 0) {
                    auto bytes = zeb_peer::parse_hex(line.c_str() + 4);
                    put(std::string(bytes.begin(), bytes.end()));
                }
            }
        }
        auto now = Clock::now();
        if (mode == "panel" && now >= next_life) {
            send_fields("Z.b.1.0.0");
            next_life = now + std::chrono::seconds(5);
        }
        if (mode == "aco" && now >= next_status) {
            send_fields("P.c." + std::to_string(sequence++) + "," + status);
            next_status = now + std::chrono::seconds(1);
        }
    }
    close(slave);
    unlink(link.c_str());
    return 0;
}
