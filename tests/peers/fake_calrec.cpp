// A fake Calrec console for tests, speaking the console protocol as its frames are laid out:
// 0xF1, the byte count N (command high and low byte and data), a device byte, the command, the
// data (words high byte first) and a checksum that makes the command, data and checksum bytes
// sum to 0. Every good frame is answered with ACK 0x04; a read is then answered with a frame
// of the state asked for, a write changes the state and is echoed as a frame; a bad checksum
// or an unknown command gets NAK 0x05 and an error code (1 checksum, 2 command).
//
//   zeb_fake_calrec tcp ADDRESS PORT
//
// State: fader levels (0x00), cuts (0x01), pre-fade listens (0x05), main levels (0x02) and aux
// levels (0x13) by channel, fader labels (0x0B) and the console name (0x07). The first line on
// standard output is "port N"; a connection is printed as "connected", what arrives as "rx",
// what is sent as "tx". Lines on standard input: "set CODE CHANNEL VALUE" changes a state and
// sends its frame unasked; "keep CODE CHANNEL VALUE" changes it, sends nothing (a console
// that changed while nobody was connected) and prints the line; "silent" stops every answer;
// "raw HEX..." writes the bytes as they are.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "peers/fake_peer.h"

namespace {

int line_fd = -1;
bool silent = false;
std::map<std::pair<int, int>, int> state; // (command, channel) -> value
std::vector<unsigned char> pending;       // bytes of a frame part way through

void write_all(const std::vector<unsigned char> &bytes) {
    if (line_fd < 0 || silent)
        return;
    zeb_peer::print_bytes("tx", bytes.data(), bytes.size());
    size_t off = 0;
    while (off < bytes.size()) {
        ssize_t n = send(line_fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        off += static_cast<size_t>(n);
    }
}

std::vector<unsigned char> frame(int code, const std::vector<unsigned char> &data) {
    std::vector<unsigned char> f = {0xF1, static_cast<unsigned char>(data.size() + 2), 0x00, 0x00,
                                    static_cast<unsigned char>(code)};
    f.insert(f.end(), data.begin(), data.end());
    unsigned char sum = 0;
    for (size_t i = 3; i < f.size(); i++)
        sum = static_cast<unsigned char>(sum + f[i]);
    f.push_back(static_cast<unsigned char>(-sum));
    return f;
}

bool word_valued(int code) {
    return code == 0x00 || code == 0x02 || code == 0x13;
}

std::vector<unsigned char> state_frame(int code, int channel) {
    int value = state[{code, channel}];
    std::vector<unsigned char> data = {static_cast<unsigned char>(channel >> 8),
                                       static_cast<unsigned char>(channel)};
    if (code == 0x0B) {
        std::string label = "Fader " + std::to_string(channel + 1);
        data.insert(data.end(), label.begin(), label.end());
    } else if (word_valued(code)) {
        data.push_back(static_cast<unsigned char>(value >> 8));
        data.push_back(static_cast<unsigned char>(value));
    } else {
        data.push_back(static_cast<unsigned char>(value));
    }
    return frame(code, data);
}

void answer(const std::vector<unsigned char> &f) {
    int n = f[1];
    unsigned char sum = 0;
    for (int i = 3; i < n + 4; i++)
        sum = static_cast<unsigned char>(sum + f[i]);
    if (sum != 0) {
        write_all({0x05, 0x01});
        return;
    }
    bool write = f[3] & 0x80;
    int code = f[4];
    std::vector<unsigned char> data(f.begin() + 5, f.begin() + 3 + n);
    if (code == 0x07) {
        write_all({0x04});
        const std::string name = "FAKE DESK";
        write_all(frame(0x07, std::vector<unsigned char>(name.begin(), name.end())));
        return;
    }
    if (code != 0x00 && code != 0x01 && code != 0x02 && code != 0x05 && code != 0x0B &&
        code != 0x13) {
        write_all({0x05, 0x02});
        return;
    }
    int channel = data.size() >= 2 ? data[0] << 8 | data[1] : 0;
    if (write && data.size() >= 3)
        state[{code, channel}] =
            word_valued(code) && data.size() >= 4 ? data[2] << 8 | data[3] : data[2];
    write_all({0x04});
    write_all(state_frame(code, channel));
}

void received(const unsigned char *bytes, size_t n) {
    zeb_peer::print_bytes("rx", bytes, n);
    for (size_t i = 0; i < n; i++) {
        if (pending.empty() && bytes[i] != 0xF1)
            continue;
        pending.push_back(bytes[i]);
        if (pending.size() >= 2 && (pending[1] == 0 || pending[1] > 50)) {
            pending.clear();
            continue;
        }
        if (pending.size() >= 2 && pending.size() == static_cast<size_t>(pending[1]) + 4) {
            answer(pending);
            pending.clear();
        }
    }
}

void command(const std::string &text) {
    int code = 0, channel = 0, value = 0;
    if (sscanf(text.c_str(), "set %i %d %d", &code, &channel, &value) == 3) {
        state[{code, channel}] = value;
        write_all(state_frame(code, channel));
    } else if (sscanf(text.c_str(), "keep %i %d %d", &code, &channel, &value) == 3) {
        state[{code, channel}] = value;
        printf("%s\n", text.c_str());
        fflush(stdout);
    } else if (text == "silent") {
        silent = true;
    } else if (text.compare(0, 4, "raw ") == 0) {
        write_all(zeb_peer::parse_hex(text.c_str() + 4));
    }
}

} // namespace

int main(int argc, char **argv) {
    if (zeb_peer::line_args(argc, argv, "") < 0)
        return 2;
    return zeb_peer::serve_line(
        argc, argv, line_fd, received,
        [] {
            pending.clear();
            printf("connected\n");
            fflush(stdout);
        },
        command);
}
