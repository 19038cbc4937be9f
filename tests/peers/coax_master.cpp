// A fake master of the maker's coax bus for tests, on a pty linked at the unit's device path of
// logical port 9. It speaks from the bus's published byte layout, written out here on its own.
//
//   zeb_coax_master pty LINK m60   the M60 master: a poll list (F8) every 500 ms; frames are
//                                  SOM, BCT, SLV, message (every byte above 7F but the first
//                                  behind the escape CF), the 14-bit sum of BCT, SLV and the
//                                  message bytes as sent less the escapes (high seven bits
//                                  first), EOM
//   zeb_coax_master pty LINK k7r   the 36 Series router: fixed-length messages ending FE
//
// Standard output: the first line "pty PATH", then "rx HEX..." for what arrived and "tx HEX..."
// for what was sent, and what the bytes from the unit were: M60 "ack", "nts", "poll-me N"
// (D0+N), "frame SLV HEX..." (its message, escapes undone) or "bad-frame"; K7R "idle" (FE) and
// "take OUT IN IN IN IN" (C1). Commands on standard input:
//   m60: "frame SLV HEX..." a frame; "poll N" the poll of slave N; "list on|off" the poll list;
//        "keep BUS IN" the input of a bus (numbers from 0, level 1) taken into the master's
//        state and sent nothing: from then on the master polls a slave that asks to be polled,
//        and answers a slave's power-up message with a status of every bus it holds
//   k7r: "status OUT I1 I2 I3 I4" (C9), "monitor OUT I1 I2 I3 I4" (D0), "poll N" (A0+N)
//   both: "raw HEX..." the bytes as they are
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "peers/fake_peer.h"

namespace {

using Bytes = std::vector<unsigned char>;

int line_fd = -1;
std::mutex line_mutex;
std::atomic<bool> poll_list{true};
bool m60 = true;
// The M60 master's state, once kept: the input of each bus it holds (level 1).
std::map<int, int> held;

// Writes the bytes to the line; the poll list goes unprinted (quiet), or it would fill the log.
void send(const Bytes &b, bool quiet = false) {
    std::lock_guard hold(line_mutex);
    if (line_fd < 0)
        return;
    if (!quiet)
        zeb_peer::print_bytes("tx", b.data(), b.size());
    size_t off = 0;
    while (off < b.size()) {
        ssize_t n = write(line_fd, b.data() + off, b.size() - off);
        if (n <= 0)
            return;
        off += static_cast<size_t>(n);
    }
}

Bytes m60_frame(unsigned char slave, const Bytes &message) {
    Bytes body;
    unsigned sum = 0;
    for (size_t i = 0; i < message.size(); i++) {
        unsigned char b = message[i];
        if (i > 0 && (b & 0x80)) {
            body.push_back(0xCF);
            b &= 0x7F;
        }
        body.push_back(b);
        sum += b;
    }
    unsigned char bct = static_cast<unsigned char>(body.size() + 1);
    sum += bct + slave;
    Bytes f = {0xFA, bct, slave};
    f.insert(f.end(), body.begin(), body.end());
    f.push_back(static_cast<unsigned char>((sum >> 7) & 0x7F));
    f.push_back(static_cast<unsigned char>(sum & 0x7F));
    f.push_back(0xFE);
    return f;
}

// What the unit sends on the M60 bus, cut into its pieces as the bytes come.
struct M60Reader {
    Bytes frame;
    bool in_frame = false;
    void byte(unsigned char b) {
        if (!in_frame) {
            if (b == 0xFB)
                printf("ack\n");
            else if (b == 0xFD)
                printf("nts\n");
            else if (b >= 0xD0 && b <= 0xEF) {
                printf("poll-me %d\n", b - 0xD0);
                if (!held.empty())
                    send({b});
            } else if (b == 0xFA) {
                in_frame = true;
                frame.clear();
            }
            return;
        }
        frame.push_back(b);
        // BCT counts SLV and the message as sent; then two checksum bytes and EOM.
        if (frame.size() < 1 || frame.size() < static_cast<size_t>(frame[0]) + 4)
            return;
        in_frame = false;
        size_t count = frame[0];
        unsigned sum = frame[0] + frame[1];
        Bytes message;
        bool escape = false;
        for (size_t i = 2; i < count + 1; i++) {
            if (frame[i] == 0xCF) {
                escape = true;
                continue;
            }
            sum += frame[i];
            message.push_back(static_cast<unsigned char>(frame[i] | (escape ? 0x80 : 0)));
            escape = false;
        }
        unsigned got = ((frame[count + 1] & 0x7F) << 7) | (frame[count + 2] & 0x7F);
        if (got != (sum & 0x3FFF) || frame[count + 3] != 0xFE) {
            printf("bad-frame\n");
            return;
        }
        printf("frame %d", frame[1]);
        for (unsigned char m : message)
            printf(" %02X", m);
        printf("\n");
        if (!message.empty() && message[0] == 0xB4)
            send_held(frame[1]);
    }
    // A status of every bus held, to the slave that announced itself: channel 0, the entry's
    // channel bits 0x41 (channel 0, the last entry), 14-bit numbers high part first.
    static void send_held(unsigned char slave) {
        for (auto [bus, input] : held)
            send(m60_frame(slave, {0xB6, 0x01, static_cast<unsigned char>((bus >> 7) & 0x7F),
                                   static_cast<unsigned char>(bus & 0x7F), 0x41,
                                   static_cast<unsigned char>((input >> 7) & 0x7F),
                                   static_cast<unsigned char>(input & 0x7F)}));
    }
};

struct K7rReader {
    Bytes message;
    void byte(unsigned char b) {
        if (message.empty() && b == 0xFE) {
            printf("idle\n");
            return;
        }
        if (message.empty() && b != 0xC1)
            return;
        message.push_back(b);
        if (message.size() < 7)
            return;
        if (message[6] == 0xFE)
            printf("take %d %d %d %d %d\n", message[1], message[2], message[3], message[4],
                   message[5]);
        message.clear();
    }
};

M60Reader m60_reader;
K7rReader k7r_reader;

Bytes numbers(const char *text) {
    Bytes b;
    for (const char *p = text; *p;) {
        char *end = nullptr;
        long v = strtol(p, &end, 10);
        if (end == p)
            break;
        b.push_back(static_cast<unsigned char>(v & 0xFF));
        p = end;
    }
    return b;
}

void command(const std::string &line) {
    if (line.rfind("raw ", 0) == 0) {
        send(zeb_peer::parse_hex(line.c_str() + 4));
    } else if (m60 && line.rfind("frame ", 0) == 0) {
        char *end = nullptr;
        long slave = strtol(line.c_str() + 6, &end, 10);
        send(m60_frame(static_cast<unsigned char>(slave), zeb_peer::parse_hex(end)));
    } else if (line.rfind("poll ", 0) == 0) {
        int n = atoi(line.c_str() + 5);
        send({static_cast<unsigned char>((m60 ? 0xD0 : 0xA0) + (n & 0x1F))});
    } else if (m60 && line.rfind("keep ", 0) == 0) {
        int bus = 0, input = 0;
        if (sscanf(line.c_str() + 5, "%d %d", &bus, &input) == 2)
            held[bus] = input;
    } else if (m60 && line == "list on") {
        poll_list = true;
    } else if (m60 && line == "list off") {
        poll_list = false;
    } else if (!m60 && (line.rfind("status ", 0) == 0 || line.rfind("monitor ", 0) == 0)) {
        bool status = line[0] == 's';
        Bytes n = numbers(line.c_str() + (status ? 7 : 8));
        if (n.size() != 5)
            return;
        Bytes m = {static_cast<unsigned char>(status ? 0xC9 : 0xD0)};
        m.insert(m.end(), n.begin(), n.end());
        m.push_back(0);
        m.push_back(0xFE);
        send(m);
    }
}

} // namespace

int main(int argc, char **argv) {
    int rest = zeb_peer::line_args(argc, argv, "m60|k7r");
    if (rest < 0 || rest >= argc || (strcmp(argv[rest], "m60") != 0 && strcmp(argv[rest], "k7r")))
        return 2;
    m60 = strcmp(argv[rest], "m60") == 0;
    std::atomic<bool> done{false};
    std::thread lister([&] {
        while (!done) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            if (m60 && poll_list)
                send({0xF8}, true);
        }
    });
    int status = zeb_peer::serve_line(
        argc, argv, line_fd,
        [](const unsigned char *bytes, size_t n) {
            zeb_peer::print_bytes("rx", bytes, n);
            for (size_t i = 0; i < n; i++)
                m60 ? m60_reader.byte(bytes[i]) : k7r_reader.byte(bytes[i]);
            fflush(stdout);
        },
        [] {}, command);
    done = true;
    lister.join();
    return status;
}
