// A fake 5911 GPI board for the tests, written from the boards' byte layout: over UDP it
// takes and sends datagrams of the 19-byte "QRUDP001" header on its own socket (port 10016 of
// its address, in the test's peer namespace); over TCP it listens on port 10023 and takes and
// sends "QRRQ" frames with their two CRC-16 values. The test scripts what it answers.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zeb_test {

using FakeBytes = std::vector<uint8_t>;

inline void fake_put16(FakeBytes &b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v & 0xFF));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
inline uint16_t fake_get16(const uint8_t *p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// The boards' CRC-16: table of polynomial 0xC0C1 built top bit first, bytes taken low first.
inline uint16_t fake_crc16(const uint8_t *p, size_t n, uint16_t crc = 0) {
    static uint16_t table[256];
    static bool made = false;
    if (!made) {
        for (int d = 0; d < 256; d++) {
            uint16_t r = static_cast<uint16_t>(d << 8);
            for (int i = 0; i < 8; i++)
                r = static_cast<uint16_t>(r & 0x8000 ? (r << 1) ^ 0xC0C1 : r << 1);
            table[d] = r;
        }
        made = true;
    }
    for (size_t i = 0; i < n; i++)
        crc = static_cast<uint16_t>((crc >> 8) ^ table[(p[i] ^ crc) & 0xFF]);
    return crc;
}

// One received UDP datagram, its fields read from the bytes.
struct FakePacket {
    bool ok = false;
    std::string id;
    uint8_t cmd = 0;
    uint16_t mseq = 0, aseq = 0, didx = 0, sidx = 0, length = 0;
    FakeBytes data;
    uint16_t source_port = 0;
};

class FakeGpi5911 {
public:
    // fd: a UDP socket bound to port 10016 (TestNet::peer_socket); unit: the unit's address.
    FakeGpi5911(int fd, const std::string &unit) : fd_(fd), unit_(unit) {}
    ~FakeGpi5911() {
        if (fd_ >= 0)
            close(fd_);
    }
    FakeGpi5911(const FakeGpi5911 &) = delete;
    FakeGpi5911 &operator=(const FakeGpi5911 &) = delete;

    // The next datagram within timeout ms (ok false when none came).
    FakePacket receive(int timeout_ms = 2000) {
        FakePacket p;
        struct pollfd w = {fd_, POLLIN, 0};
        if (poll(&w, 1, timeout_ms) != 1)
            return p;
        uint8_t buf[2048];
        struct sockaddr_in from = {};
        socklen_t len = sizeof from;
        ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &len);
        if (n < 19)
            return p;
        p.ok = true;
        p.id.assign(reinterpret_cast<char *>(buf), 8);
        p.cmd = buf[8];
        p.mseq = fake_get16(buf + 9);
        p.aseq = fake_get16(buf + 11);
        p.didx = fake_get16(buf + 13);
        p.sidx = fake_get16(buf + 15);
        p.length = fake_get16(buf + 17);
        p.data.assign(buf + 19, buf + n);
        p.source_port = ntohs(from.sin_port);
        return p;
    }
    // Datagrams until one carrying any bit of cmd_bits comes (or none within timeout ms).
    FakePacket receive_with(uint8_t cmd_bits, int timeout_ms = 2000) {
        for (int i = 0; i < 64; i++) {
            FakePacket p = receive(timeout_ms);
            if (!p.ok || (p.cmd & cmd_bits))
                return p;
        }
        return FakePacket{};
    }
    // Drops whatever waits.
    void drain() {
        while (receive(0).ok) {
        }
    }

    // A datagram with the header fields given; length is the data's unless told.
    static FakeBytes datagram(uint8_t cmd, uint16_t mseq, uint16_t aseq, uint16_t didx,
                              uint16_t sidx, const FakeBytes &data, int length = -1) {
        FakeBytes b = {'Q', 'R', 'U', 'D', 'P', '0', '0', '1', cmd};
        fake_put16(b, mseq);
        fake_put16(b, aseq);
        fake_put16(b, didx);
        fake_put16(b, sidx);
        fake_put16(b, static_cast<uint16_t>(length < 0 ? data.size() : length));
        b.insert(b.end(), data.begin(), data.end());
        return b;
    }
    bool send(const FakeBytes &bytes) {
        struct sockaddr_in to = {};
        to.sin_family = AF_INET;
        to.sin_port = htons(10016);
        inet_pton(AF_INET, unit_.c_str(), &to.sin_addr);
        return sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr *>(&to),
                      sizeof to) == static_cast<ssize_t>(bytes.size());
    }
    bool send(uint8_t cmd, uint16_t mseq, uint16_t aseq, const FakeBytes &data = {}) {
        return send(datagram(cmd, mseq, aseq, didx, sidx, data));
    }
    uint16_t didx = 7; // the board's own index of the link
    uint16_t sidx = 0; // the unit's index as the board learned it

    // A TCP frame around a control message (or a reset frame with none).
    static FakeBytes frame(uint8_t command, const FakeBytes &message) {
        FakeBytes f = {'Q', 'R', 'R', 'Q', command};
        fake_put16(f, static_cast<uint16_t>(message.size()));
        fake_put16(f, fake_crc16(f.data(), 7));
        fake_put16(f, fake_crc16(message.data(), message.size()));
        f.insert(f.end(), message.begin(), message.end());
        return f;
    }

private:
    int fd_;
    std::string unit_;
};

// Control messages as a board sends them.
inline FakeBytes fake_ctrl(uint8_t fc, uint8_t mc, const FakeBytes &body) {
    FakeBytes m = {fc, mc, 1};
    fake_put16(m, static_cast<uint16_t>(body.size()));
    m.insert(m.end(), body.begin(), body.end());
    return m;
}
// An input status of DF_IO_STATUS words: (address, state) pairs.
inline FakeBytes fake_input_status(const std::vector<std::pair<uint16_t, bool>> &states,
                                   uint8_t mc = 6) {
    FakeBytes body = {4};
    fake_put16(body, static_cast<uint16_t>(states.size()));
    for (auto [a, on] : states)
        fake_put16(body, static_cast<uint16_t>(a | (on ? 0x4000 : 0)));
    return fake_ctrl(1, mc, body);
}

} // namespace zeb_test
