// The walk over a reader's option text: "NAME=VALUE;NAME=VALUE;..." as the port's parameter
// text or a public variable carries it.
#pragma once

#include <cstdlib>
#include <cstring>

#include "port/wintypes.h"
#include "util/parse.h"

// Hands fn(name, value) each pair from text on (each word at most 100 characters), until a pair
// does not read or the text has no more after it.
template <typename FN> void reader_options_walk(const char *text, FN fn) {
    const char *c = text;
    for (;;) {
        char name[101] = "", value[101] = "";
        UINT used = 0;
        if (my_sscanf(c, "%100s=%100s;%n", name, value, &used) < 2)
            break;
        fn(static_cast<const char *>(name), static_cast<const char *>(value));
        if (used == 0 || used > strlen(c))
            break;
        c += used;
    }
}

// An option's value as a number: TRUE with it when the whole value is a decimal number within
// low to high.
inline BOOL reader_option_number(const char *value, long low, long high, long *number) {
    char *end = nullptr;
    long v = strtol(value, &end, 10);
    if (end == value || *end || v < low || v > high)
        return FALSE;
    *number = v;
    return TRUE;
}
