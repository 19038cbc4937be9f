// The far end of the front-panel link, written from the link's byte layout: frames built and
// read the way the panel controller and the changeover unit do (0xF1, two 7-bit length bytes,
// the message with 0xF0-0xFF escaped, two 7-bit checksum bytes over the length bytes and the
// unescaped message, 0xF2), and the single answer bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fake_frontpanel {

constexpr unsigned char SOM = 0xF1, EOM = 0xF2, ACK = 0xF3, NAK = 0xF4, ESC = 0xF0, MENU = 0xF7;

// A frame of message; length_override (when not negative) goes in the length bytes instead
// of the message's length, checksum_delta is added to the checksum (a bad frame).
inline std::string frame(const std::string &message, int length_override = -1,
                         int checksum_delta = 0) {
    unsigned length = length_override >= 0 ? static_cast<unsigned>(length_override)
                                           : static_cast<unsigned>(message.size());
    std::string out(1, static_cast<char>(SOM));
    unsigned char lh = (length >> 7) & 0x7F, ll = length & 0x7F;
    out += static_cast<char>(lh);
    out += static_cast<char>(ll);
    unsigned sum = lh + ll;
    for (char c : message) {
        unsigned char b = static_cast<unsigned char>(c);
        sum += b;
        if (b >= 0xF0) {
            out += static_cast<char>(ESC);
            out += static_cast<char>(b - 0xF0);
        } else {
            out += c;
        }
    }
    sum = (sum + static_cast<unsigned>(checksum_delta)) & 0xFFFF;
    out += static_cast<char>((sum >> 7) & 0x7F);
    out += static_cast<char>(sum & 0x7F);
    out += static_cast<char>(EOM);
    return out;
}

// What came from the unit, split into frames (their messages, unescaped) and single bytes
// outside frames (answers, menu bytes). A frame whose checksum does not hold is kept with
// good = false.
struct item {
    bool is_frame;
    std::string message;  // the frame's message
    unsigned char single; // the byte outside a frame
    bool good = true;     // checksum and end byte held
    std::string inside;   // single bytes met inside this frame (answers slipped in)
};

inline std::vector<item> parse(const std::string &bytes) {
    std::vector<item> out;
    size_t i = 0;
    auto at = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
    while (i < bytes.size()) {
        unsigned char b = at(i);
        if (b != SOM) {
            out.push_back({false, "", b, true, ""});
            i++;
            continue;
        }
        item f{true, "", 0, true, ""};
        std::string raw; // the frame's bytes without answers slipped in
        size_t k = i + 1;
        for (; k < bytes.size(); k++) {
            unsigned char c = at(k);
            if (c == ACK || c == NAK) {
                f.inside += static_cast<char>(c);
                continue;
            }
            raw += static_cast<char>(c);
            if (c == EOM)
                break;
        }
        i = k + 1;
        if (raw.size() < 5 || static_cast<unsigned char>(raw.back()) != EOM) {
            f.good = false;
            out.push_back(f);
            continue;
        }
        unsigned length =
            (static_cast<unsigned char>(raw[0]) << 7) | static_cast<unsigned char>(raw[1]);
        unsigned sum = static_cast<unsigned char>(raw[0]) + static_cast<unsigned char>(raw[1]);
        size_t p = 2;
        while (p < raw.size() - 3) {
            unsigned char c = static_cast<unsigned char>(raw[p++]);
            if (c == ESC)
                c = static_cast<unsigned char>(static_cast<unsigned char>(raw[p++]) + 0xF0);
            f.message += static_cast<char>(c);
            sum += c;
        }
        unsigned got = (static_cast<unsigned char>(raw[raw.size() - 3]) << 7) |
                       static_cast<unsigned char>(raw[raw.size() - 2]);
        f.good = f.message.size() == length && got == (sum & 0x3FFF);
        out.push_back(f);
    }
    return out;
}

} // namespace fake_frontpanel
