// The websocket wire format: SHA-1 and base64 for the handshake key, the handshake's headers,
// client frame decoding with its limits, server frame encoding, and the web API control fields.
#include "web/websocket_frame.h"

#include <cstring>

#include "util/snprintf.h"

namespace {

constexpr char B64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char WS_GUID[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

uint32_t rol(uint32_t v, int n) {
    return (v << n) | (v >> (32 - n));
}

void sha1_block(uint32_t h[5], const BYTE *p) {
    uint32_t w[80];
    for (int i = 0; i < 16; i++)
        w[i] = static_cast<uint32_t>(p[4 * i]) << 24 | static_cast<uint32_t>(p[4 * i + 1]) << 16 |
               static_cast<uint32_t>(p[4 * i + 2]) << 8 | p[4 * i + 3];
    for (int i = 16; i < 80; i++)
        w[i] = rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int i = 0; i < 80; i++) {
        uint32_t f, k;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDC;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6;
        }
        uint32_t t = rol(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = rol(b, 30);
        b = a;
        a = t;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
}

int b64_value(char c) {
    const char *at = c ? strchr(B64, c) : nullptr;
    return at ? static_cast<int>(at - B64) : -1;
}

bool is_hex(BYTE c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int hex_digit(BYTE c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    return (c | 0x20) - 'a' + 10;
}

// Length of a well-formed UTF-8 sequence of two to four bytes at s (n bytes there), 0 if none.
size_t utf8_sequence(const BYTE *s, size_t n) {
    BYTE c = s[0];
    size_t need;
    if (c >= 0xC2 && c <= 0xDF)
        need = 2;
    else if (c >= 0xE0 && c <= 0xEF)
        need = 3;
    else if (c >= 0xF0 && c <= 0xF4)
        need = 4;
    else
        return 0;
    if (n < need)
        return 0;
    for (size_t i = 1; i < need; i++)
        if ((s[i] & 0xC0) != 0x80)
            return 0;
    // No overlong forms, no surrogates, nothing above U+10FFFF.
    if ((c == 0xE0 && s[1] < 0xA0) || (c == 0xED && s[1] > 0x9F) || (c == 0xF0 && s[1] < 0x90) ||
        (c == 0xF4 && s[1] > 0x8F))
        return 0;
    return need;
}

WORD frame_header(BYTE *frame, WORD size, BYTE opcode, int length) {
    if (length < 0 || length > WEBSOCKET_PAYLOAD_MAX)
        return 0;
    WORD head = length < 126 ? 2 : 4;
    if (static_cast<int>(head) + length > size)
        return 0;
    frame[0] = static_cast<BYTE>(0x80 | opcode);
    if (length < 126) {
        frame[1] = static_cast<BYTE>(length);
    } else {
        frame[1] = 126;
        frame[2] = static_cast<BYTE>(length >> 8);
        frame[3] = static_cast<BYTE>(length);
    }
    return head;
}

bool writable_opcode(BYTE opcode) {
    return opcode == OP_TEXT || opcode == OP_BINARY || opcode == OP_CLOSE || opcode == OP_PONG;
}

} // namespace

void base64_encode(const BYTE *source, size_t length, char *destination) {
    size_t o = 0;
    for (size_t i = 0; i < length; i += 3) {
        uint32_t v = static_cast<uint32_t>(source[i]) << 16;
        if (i + 1 < length)
            v |= static_cast<uint32_t>(source[i + 1]) << 8;
        if (i + 2 < length)
            v |= source[i + 2];
        destination[o++] = B64[(v >> 18) & 63];
        destination[o++] = B64[(v >> 12) & 63];
        destination[o++] = i + 1 < length ? B64[(v >> 6) & 63] : '=';
        destination[o++] = i + 2 < length ? B64[v & 63] : '=';
    }
    destination[o] = '\0';
}

size_t base64_decode(const char *source, size_t length, BYTE *destination) {
    if (length == 0 || length % 4 != 0)
        return 0;
    size_t o = 0;
    for (size_t i = 0; i < length; i += 4) {
        int v[4];
        int pad = 0;
        for (int j = 0; j < 4; j++) {
            char c = source[i + j];
            if (c == '=' && i + 4 == length && j >= 2) {
                v[j] = 0;
                pad++;
            } else if (pad || (v[j] = b64_value(c)) < 0) {
                return 0;
            }
        }
        uint32_t w = static_cast<uint32_t>(v[0] << 18 | v[1] << 12 | v[2] << 6 | v[3]);
        destination[o++] = static_cast<BYTE>(w >> 16);
        if (pad < 2)
            destination[o++] = static_cast<BYTE>(w >> 8);
        if (pad < 1)
            destination[o++] = static_cast<BYTE>(w);
    }
    return o;
}

void websocket_sha1(const BYTE *data, size_t length, BYTE digest[20]) {
    uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    size_t whole = length - length % 64;
    for (size_t i = 0; i < whole; i += 64)
        sha1_block(h, data + i);
    BYTE tail[128] = {};
    size_t rest = length - whole;
    if (rest)
        memcpy(tail, data + whole, rest);
    tail[rest] = 0x80;
    size_t tail_length = rest + 9 <= 64 ? 64 : 128;
    uint64_t bits = static_cast<uint64_t>(length) * 8;
    for (int i = 0; i < 8; i++)
        tail[tail_length - 1 - i] = static_cast<BYTE>(bits >> (8 * i));
    for (size_t i = 0; i < tail_length; i += 64)
        sha1_block(h, tail + i);
    for (int i = 0; i < 5; i++)
        for (int j = 0; j < 4; j++)
            digest[4 * i + j] = static_cast<BYTE>(h[i] >> (24 - 8 * j));
}

BOOL webkey_calc(char *result, const char *key, size_t key_length) {
    char work[128];
    size_t kept = key_length < sizeof work - sizeof WS_GUID ? key_length : 0;
    memcpy(work, key, kept);
    memcpy(work + kept, WS_GUID, sizeof WS_GUID - 1);
    BYTE digest[20];
    websocket_sha1(reinterpret_cast<const BYTE *>(work), kept + sizeof WS_GUID - 1, digest);
    base64_encode(digest, sizeof digest, result);
    return key_length < 28 && kept == key_length;
}

void asciimemcpy(BYTE *destination, const BYTE *source, size_t length) {
    for (size_t i = 0; i < length;) {
        BYTE c = source[i];
        if (c < 0x80) {
            destination[i++] = c;
            continue;
        }
        size_t n = utf8_sequence(source + i, length - i);
        if (n == 0) {
            destination[i++] = '.';
            continue;
        }
        memcpy(destination + i, source + i, n);
        i += n;
    }
}

WORD enframe(BYTE *frame, WORD size, BYTE opcode, const BYTE *payload, int length) {
    if (!writable_opcode(opcode))
        return 0;
    WORD head = frame_header(frame, size, opcode, length);
    if (head == 0)
        return 0;
    if (length > 0) {
        if (opcode == OP_TEXT)
            asciimemcpy(frame + head, payload, static_cast<size_t>(length));
        else
            memcpy(frame + head, payload, static_cast<size_t>(length));
    }
    return static_cast<WORD>(head + length);
}

WORD rb_enframe(BYTE *frame, WORD size, BYTE opcode, const BYTE *ring, int length, int *position,
                int ring_size) {
    if (length <= 0 || ring_size <= 0 || !writable_opcode(opcode))
        return 0;
    BYTE payload[WEBSOCKET_BUFFER_SIZE];
    if (length > WEBSOCKET_PAYLOAD_MAX) {
        // Too long for one frame: skipped whole, never sent in part.
        *position = static_cast<int>((*position + length) % ring_size);
        return 0;
    }
    for (int i = 0; i < length; i++) {
        payload[i] = ring[*position];
        *position = (*position + 1) % ring_size;
    }
    return enframe(frame, size, opcode, payload, length);
}

WS_DEFRAME deframe(BYTE *message, WORD size, const BYTE *bytes, WORD length, WS_FRAME *frame) {
    *frame = {};
    if (length < 2)
        return WS_DEFRAME::incomplete;
    frame->fin = (bytes[0] & 0x80) != 0;
    frame->opcode = bytes[0] & 0x0F;
    BOOL masked = (bytes[1] & 0x80) != 0;
    DWORD payload = bytes[1] & 0x7F;
    WORD at = 2;
    if (!masked) {
        frame->close_code = WS_CLOSE_PROTOCOL;
        return WS_DEFRAME::refused;
    }
    if (payload == 127) {
        frame->close_code = WS_CLOSE_TOO_BIG;
        return WS_DEFRAME::refused;
    }
    if (payload == 126) {
        if (length < 4)
            return WS_DEFRAME::incomplete;
        payload = static_cast<DWORD>(bytes[2]) << 8 | bytes[3];
        at = 4;
    }
    if (payload + 1 > size) {
        frame->close_code = WS_CLOSE_TOO_BIG;
        return WS_DEFRAME::refused;
    }
    if (static_cast<DWORD>(at) + 4 + payload > length)
        return WS_DEFRAME::incomplete;
    const BYTE *mask = bytes + at;
    at = static_cast<WORD>(at + 4);
    for (DWORD i = 0; i < payload; i++)
        message[i] = bytes[at + i] ^ mask[i % 4];
    message[payload] = 0;
    frame->payload_length = static_cast<WORD>(payload);
    frame->used = static_cast<WORD>(at + payload);
    return WS_DEFRAME::frame;
}

void alltrim(char *text) {
    size_t n = strlen(text);
    while (n && text[n - 1] == ' ')
        text[--n] = '\0';
    size_t lead = 0;
    while (text[lead] == ' ')
        lead++;
    if (lead)
        memmove(text, text + lead, n - lead + 1);
}

BOOL readheader(const char *text, const char *header, char token, char *value, size_t size) {
    const char *at = strstr(text, header);
    if (!at)
        return FALSE;
    at = strchr(at, token);
    if (!at)
        return FALSE;
    at++;
    size_t n = strcspn(at, "\r\n");
    while (n && *at == ' ') {
        at++;
        n--;
    }
    while (n && at[n - 1] == ' ')
        n--;
    if (n >= size)
        return FALSE;
    memcpy(value, at, n);
    value[n] = '\0';
    return TRUE;
}

size_t websocket_request_length(const char *text, size_t length) {
    for (size_t i = 0; i + 3 < length; i++)
        if (text[i] == '\r' && text[i + 1] == '\n' && text[i + 2] == '\r' && text[i + 3] == '\n')
            return i + 4;
    return 0;
}

BOOL websocket_handshake_parse(const char *text, WS_HANDSHAKE *hs) {
    *hs = {};
    static const struct {
        const char *header;
        char token;
    } headers[8] = {{"GET", ' '},
                    {"Host:", ':'},
                    {"Upgrade:", ':'},
                    {"Connection:", ':'},
                    {"Sec-WebSocket-Key:", ':'},
                    {"Sec-WebSocket-Protocol:", ':'},
                    {"Sec-WebSocket-Version:", ':'},
                    {"Origin:", ':'}};
    for (int bit = 0; bit < 8; bit++) {
        char value[WEBSOCKET_HEADER_VALUE];
        // The header must start a line: a name inside another header's value is not it.
        const char *at = text;
        const char *line = nullptr;
        size_t name = strlen(headers[bit].header);
        while ((at = strstr(at, headers[bit].header)) != nullptr) {
            if (at == text || at[-1] == '\n') {
                line = at;
                break;
            }
            at += name;
        }
        if (!line)
            continue;
        if (!readheader(line, headers[bit].header, headers[bit].token, value, sizeof value)) {
            hs->bad = TRUE;
            continue;
        }
        hs->found = static_cast<BYTE>(hs->found | (1 << bit));
        if (bit == 0) {
            // "<path> HTTP/1.1": both parts bounded, nothing after them.
            const char *blank = strchr(value, ' ');
            if (!blank || strcmp(blank + 1, "HTTP/1.1") != 0 ||
                static_cast<size_t>(blank - value) >= sizeof hs->path) {
                hs->found &= static_cast<BYTE>(~WS_HDR_GET);
                continue;
            }
            memcpy(hs->path, value, static_cast<size_t>(blank - value));
            hs->path[blank - value] = '\0';
        } else if (bit == 4) {
            if (!webkey_calc(hs->accept, value, strlen(value)))
                hs->bad = TRUE;
        } else if (bit == 5) {
            if (strncmp(value, "qr.zeb.", 7) == 0) {
                size_t n = strcspn(value + 7, " ");
                memcpy(hs->protocol, value + 7, n);
                hs->protocol[n] = '\0';
            }
        }
    }
    return (hs->found & WS_HDR_NEEDED) == WS_HDR_NEEDED && !hs->bad;
}

WORD websocket_handshake_accept(char *reply, WORD size, const WS_HANDSHAKE *hs) {
    int n = MySnprintf(reply, size,
                       "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: "
                       "Upgrade\r\nSec-WebSocket-Accept: %s\r\nSec-WebSocket-Protocol: "
                       "qr.zeb.%s\r\n\r\n",
                       hs->accept, hs->protocol);
    return static_cast<WORD>(n > 0 ? n : 0);
}

WORD websocket_handshake_refuse(char *reply, WORD size, const char *protocol) {
    int n = MySnprintf(reply, size,
                       "HTTP/1.1 400 Bad Request\r\nSec-WebSocket-Version: "
                       "13\r\nSec-WebSocket-Protocol: qr.zeb.%s\r\n\r\n",
                       protocol);
    return static_cast<WORD>(n > 0 ? n : 0);
}

WORD websocket_control_fields(const BYTE *text, WORD length) {
    WORD at = 0;
    int extra = 0; // parameters still to come after a field of value 4
    while (at < length) {
        int sum = 0;
        while (at < length && is_hex(text[at]))
            sum += hex_digit(text[at++]);
        if (at < length)
            at++; // the field's end byte
        if (extra > 0) {
            if (--extra == 0 && sum == 0)
                break;
            continue;
        }
        if (sum == 0)
            break;
        if (sum == 4)
            extra = 2;
    }
    return at;
}
