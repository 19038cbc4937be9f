// The free lists of record tables: a stack of free entry numbers and its top.
#pragma once

#include <cstddef>

#include "port/wintypes.h"

// The first count entries of a free list free; entry 0 is handed out first.
inline void free_list_reset(WORD *list, WORD count, WORD &top) {
    top = 0;
    for (WORD i = count; i > 0; i--)
        list[top++] = static_cast<WORD>(i - 1);
}

// Every entry of a free list free.
template <size_t N> void free_list_reset(WORD (&list)[N], WORD &top) {
    free_list_reset(list, static_cast<WORD>(N), top);
}
