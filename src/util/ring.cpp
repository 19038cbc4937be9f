// Ring-buffer copies and comparison: every access steps the position as (pos + 1) modulo the
// ring's size, so a record written in pieces may wrap at any byte.
#include "util/ring.h"

#include <cstdint>

#include "log/logger.h"

namespace {

bool rb_pos_valid(int pos, int ringbufsize) {
    return pos >= 0 && pos < ringbufsize;
}

int rb_step(int pos, int ringbufsize) {
    return ++pos == ringbufsize ? 0 : pos;
}

} // namespace

int rb_src_memcpy(void *dst, int length, const void *ringbuf, int *pos, int ringbufsize,
                  BOOL checkcontent) {
    if (!rb_pos_valid(*pos, ringbufsize)) {
        plain_printf("\nrb_memcpy: ring buffer memory area - out of ring buffer!");
        return -1;
    }
    if (length <= 0)
        return 0;
    auto *out = static_cast<BYTE *>(dst);
    auto *ring = static_cast<const BYTE *>(ringbuf);
    int at = *pos;
    for (int i = 0; i < length; i++) {
        BYTE byte = ring[at];
        out[i] = (checkcontent && byte >= 0x80) ? '.' : byte;
        at = rb_step(at, ringbufsize);
    }
    *pos = at;
    return length;
}

int rb_dst_memcpy(const void *src, int length, void *ringbuf, int *pos, int ringbufsize) {
    if (!rb_pos_valid(*pos, ringbufsize)) {
        plain_printf("\nrb_memcpy: ring buffer memory area - out of ring buffer!");
        return -1;
    }
    if (length <= 0)
        return 0;
    auto *in = static_cast<const BYTE *>(src);
    auto *ring = static_cast<BYTE *>(ringbuf);
    int at = *pos;
    for (int i = 0; i < length; i++) {
        ring[at] = in[i];
        at = rb_step(at, ringbufsize);
    }
    *pos = at;
    return length;
}

int rb_src_strncopy(char *dst, int length, const void *ringbuf, int *pos, int ringbufsize) {
    if (length <= 0) {
        plain_printf("\nrb_strncopy: zero-length destination buffer");
        return 0;
    }
    if (!dst) {
        plain_printf("\nrb_strncopy: null destination buffer");
        return 0;
    }
    // A stale or corrupt read position would read outside the ring.
    if (!rb_pos_valid(*pos, ringbufsize)) {
        plain_printf("\nrb_strncopy: ring buffer memory area - out of ring buffer!");
        return 0;
    }
    auto *ring = static_cast<const BYTE *>(ringbuf);
    int at = *pos;
    int count = 0;
    while (count < length && ring[at] != 0) {
        dst[count++] = static_cast<char>(ring[at]);
        at = rb_step(at, ringbufsize);
    }
    *pos = rb_step(at, ringbufsize);
    dst[count] = 0;
    return count;
}

int rb_memcmp(const void *rbMemArea, const void *regMemArea, int length, const void *ringbuf,
              int ringbufsize) {
    // Offsets as integers: the area may be any pointer, not necessarily one into the ring.
    auto offset = static_cast<intptr_t>(reinterpret_cast<uintptr_t>(rbMemArea) -
                                        reinterpret_cast<uintptr_t>(ringbuf));
    if (offset < 0 || offset >= ringbufsize) {
        plain_printf("\nrb_memcmp: ring buffer memory area - out of ring buffer!");
        return -1;
    }
    if (length < 1) {
        plain_printf("\nrb_memcmp: 0 length!");
        return 0;
    }
    auto *ring = static_cast<const BYTE *>(ringbuf);
    auto *reg = static_cast<const BYTE *>(regMemArea);
    int at = static_cast<int>(offset);
    for (int i = 0; i < length; i++) {
        if (ring[at] != reg[i])
            return static_cast<int8_t>(ring[at]) - static_cast<int8_t>(reg[i]);
        at = rb_step(at, ringbufsize);
    }
    return 0;
}
