// The pieces the message builders of the maker's networked display units and multiviewers
// share: reading a "KEY(digits)" token of a text, and a bounded writer of the message.
#pragma once

#include <cctype>
#include <cstdint>
#include <cstring>

#include "port/wintypes.h"
#include "util/snprintf.h"

// TRUE when buffer starts with the token name str (1-3 characters) and "(", and a ")" follows
// within the next 30 characters; with numeric, only decimal digits stand between them
// (tsleng.cpp).
BOOL check_function_text(const char *buffer, const char *str, BOOL numeric);

namespace msgtoken {

// The length of "KEY(digits)" at text (1 to 29 digits), 0 when there is none; its value,
// saturated, in *value.
inline int numeric(const char *text, const char *key, int32_t *value) {
    size_t k = strlen(key);
    if (strncmp(text, key, k) != 0 || text[k] != '(')
        return 0;
    int64_t v = 0;
    size_t i = k + 1;
    for (; i < k + 30 && isdigit(static_cast<unsigned char>(text[i])); i++) {
        v = v * 10 + (text[i] - '0');
        if (v > INT32_MAX)
            v = INT32_MAX;
    }
    if (i == k + 1 || text[i] != ')')
        return 0;
    *value = static_cast<int32_t>(v);
    return static_cast<int>(i + 1);
}

// A bounded writer that drops a piece that does not fit, whole.
struct Out {
    char *out;
    WORD size;
    WORD at = 0;
    void put(const char *piece, size_t n) {
        if (at + n + 1 > size)
            return;
        memcpy(out + at, piece, n);
        at = static_cast<WORD>(at + n);
        out[at] = 0;
    }
    void put(const char *piece) { put(piece, strlen(piece)); }
    // "%" n letter: one escape sequence of the message.
    void seq(unsigned n, char letter) {
        char b[16];
        int len = MySnprintf(b, sizeof b, "%%%u%c", n, letter);
        put(b, static_cast<size_t>(len));
    }
};

} // namespace msgtoken
