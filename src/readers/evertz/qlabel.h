// The label of a Quartz source or destination name reply, as the serial and the TCP readers
// both take it from the reply's text.
#pragma once

#include <cstddef>
#include <cstring>

#include "port/wintypes.h"

// The label in text[start, length) (start at most length): cut to N - 1 characters and its
// trailing spaces dropped, copied into name with its end. Its length; 0 when nothing is left.
template <size_t N>
WORD quartz_label(const char *text, size_t start, size_t length, char (&name)[N]) {
    size_t end = length;
    if (end - start > N - 1)
        end = start + (N - 1);
    while (end > start && text[end - 1] == ' ')
        end--;
    WORD name_length = static_cast<WORD>(end - start);
    memcpy(name, text + start, name_length);
    name[name_length] = 0;
    return name_length;
}
