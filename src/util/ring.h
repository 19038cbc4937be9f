// Copies and compares in circular byte buffers without unwrapping them. The caller owns the
// ring, keeps its read and write positions (0 to ringbufsize - 1) and its fill count, and
// serialises access; these routines keep no state and take no lock.
#pragma once

#include "port/wintypes.h"

// Copies length bytes out of the ring from *pos into dst, advancing *pos with wrap. With
// checkcontent each byte of 0x80 or above is written as '.'. Returns the bytes copied, 0 for
// a length below 1, -1 (with a printed line) when *pos lies outside the ring.
int rb_src_memcpy(void *dst, int length, const void *ringbuf, int *pos, int ringbufsize,
                  BOOL checkcontent);
// Copies length bytes from src into the ring at *pos, advancing *pos with wrap. Results as
// rb_src_memcpy.
int rb_dst_memcpy(const void *src, int length, void *ringbuf, int *pos, int ringbufsize);
// Copies a text out of the ring at *pos: up to length characters or to its zero byte, then
// steps *pos once more (past the terminator) and terminates dst, which holds length + 1
// bytes. Returns the characters copied; 0 with *pos unmoved for a null dst, a length below 1
// or a position outside the ring.
int rb_src_strncopy(char *dst, int length, const void *ringbuf, int *pos, int ringbufsize);
// Compares length bytes of the ring from rbMemArea (a pointer into the ring), wrapping, with
// regMemArea. 0 when equal, else ring byte minus array byte at the first difference, both as
// signed 8-bit values; -1 when rbMemArea lies outside the ring, 0 for a length below 1.
int rb_memcmp(const void *rbMemArea, const void *regMemArea, int length, const void *ringbuf,
              int ringbufsize);
