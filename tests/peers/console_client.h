// The configuration console's side of the serial console link, written from the frame layout:
// "$", three hex digits of the payload's length as sent, the payload with bytes of 0x80 and
// above and '$', ';', '/' sent as '/' and two upper-case hex digits, the CRC-16/ARC of length
// and payload as hex, ";\r\n". Frames what the console sends and takes apart what it receives.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace zeb_test::console {

// CRC-16/ARC: reflected polynomial 0xA001, start 0, no final inversion.
inline uint16_t crc_arc(const std::string &bytes) {
    uint16_t crc = 0;
    for (unsigned char b : bytes) {
        crc ^= b;
        for (int i = 0; i < 8; i++)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001)
                            : static_cast<uint16_t>(crc >> 1);
    }
    return crc;
}

inline std::string escape(const std::string &payload) {
    std::string out;
    for (unsigned char c : payload) {
        if (c >= 0x80 || c == '$' || c == ';' || c == '/') {
            char e[4];
            snprintf(e, sizeof e, "/%02X", c);
            out += e;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// A frame around payload characters already in their sent form (escaped or deliberately not).
inline std::string frame_sent(const std::string &sent, const char *length_format = "%03x",
                              const char *crc_format = "%x") {
    char length[8];
    snprintf(length, sizeof length, length_format, static_cast<unsigned>(sent.size()));
    std::string covered = std::string(length) + sent;
    char crc[8];
    snprintf(crc, sizeof crc, crc_format, crc_arc(covered));
    return "$" + covered + crc + ";\r\n";
}

inline std::string frame(const std::string &payload) {
    return frame_sent(escape(payload));
}

// The CRC a frame carries (what its acknowledgement names).
inline uint16_t frame_crc(const std::string &frame_bytes) {
    size_t end = frame_bytes.find(";\r\n", 4);
    size_t length = std::stoul(frame_bytes.substr(1, 3), nullptr, 16);
    return static_cast<uint16_t>(
        std::stoul(frame_bytes.substr(4 + length, end - 4 - length), nullptr, 16));
}

inline std::string ack(uint16_t crc) {
    char payload[8];
    snprintf(payload, sizeof payload, "@%04x", crc);
    return frame(payload);
}

// The value of hex digits; -1 when text is empty or holds anything else.
inline long hex_value(const std::string &text) {
    if (text.empty())
        return -1;
    long v = 0;
    for (char c : text) {
        int d = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
        if (d < 0)
            return -1;
        v = v * 16 + d;
    }
    return v;
}

struct Frame {
    std::string raw;     // as received
    std::string payload; // unescaped
    uint16_t crc = 0;
    bool crc_ok = false;
};

// Takes the complete frames off the front of stream (bytes before a '$' are dropped); what is
// left is the start of a frame still coming.
inline std::vector<Frame> take_frames(std::string &stream) {
    std::vector<Frame> frames;
    for (;;) {
        size_t start = stream.find('$');
        if (start == std::string::npos) {
            stream.clear();
            return frames;
        }
        stream.erase(0, start);
        if (stream.size() < 4)
            return frames;
        long announced = hex_value(stream.substr(1, 3));
        if (announced < 0) { // not a frame start: skipped
            stream.erase(0, 1);
            continue;
        }
        size_t length = static_cast<size_t>(announced);
        size_t end = stream.find(";\r\n", 4 + length);
        if (end == std::string::npos)
            return frames;
        Frame f;
        f.raw = stream.substr(0, end + 3);
        std::string sent = stream.substr(4, length);
        for (size_t i = 0; i < sent.size(); i++) {
            long e = sent[i] == '/' ? hex_value(sent.substr(i + 1, 2)) : -1;
            if (e >= 0) {
                f.payload += static_cast<char>(e);
                i += 2;
            } else {
                f.payload += sent[i];
            }
        }
        long crc = hex_value(stream.substr(4 + length, end - 4 - length));
        f.crc = static_cast<uint16_t>(crc < 0 ? 0 : crc);
        f.crc_ok = crc >= 0 && f.crc == crc_arc(stream.substr(1, 3 + length));
        frames.push_back(f);
        stream.erase(0, end + 3);
    }
}

} // namespace zeb_test::console
