// Text and number routines over the caller's fixed-size buffers: bounded copies, copies that
// report a change, measures and comparisons, keyword tables and the readers of decimal,
// hexadecimal and base-56 numbers. Nothing here allocates, keeps state or locks.
//
// Two length conventions: a *count* copies at most that many characters and then writes the
// end byte after them (the array holds count + 1 bytes; pass the array size less one); a
// *buffer size* includes the end byte, so at most size - 1 characters land in the array.
#pragma once

#include <cstddef>
#include <cstdint>

#include "port/wintypes.h"

typedef unsigned int UINT;
typedef uint64_t DDWORD;

// End-of-text byte of delimiter-terminated name fields.
constexpr BYTE STREOT = 4;

// One row of a keyword table; a table ends with a row whose str is null.
struct ENUM_STR {
    const char *str;
    LONG value;
};

// ---- Copies into fixed buffers ----

// Count convention; len is read as signed 16-bit: 0 or negative writes nothing and warns.
WORD strncopy(char *dst, const char *src, WORD len);
// Count convention; a length of 0 writes an empty text.
LONG strncopy2(char *dst, const char *src, LONG length);
// Copies until the delimiter, length characters or src_size source bytes (a zero byte is an
// ordinary byte) and writes the delimiter after the copy. Returns the characters copied.
WORD strncopy_d(char *dst, const char *src, LONG length, BYTE delimiter, size_t src_size);
// Copies until the delimiter, the terminator or length characters; writes a terminator.
WORD strncopy_d2(char *dst, const char *src, LONG length, BYTE delimiter);
// Count convention; adds every copied byte, as a signed 8-bit value, to *checksum.
WORD strn_checksum_copy(char *dst, const char *src, WORD dst_length, WORD *checksum);
// Copies exactly length bytes and writes a zero byte at dst[length]; returns length.
WORD memcopy_z(void *dst, const void *src, WORD length);
// Buffer size: the text, spaces up to dst[length - 2], the terminator at dst[length - 1].
WORD strcpy_fill(char *dst, const char *src, WORD length);
// Fills a field of length bytes: the text (at most length - 1 characters), then zero bytes.
WORD strn_copy_pad(char *dst, const char *src, int16_t length);
// Count convention; trailing spaces are dropped. Returns the characters written.
WORD strncopy_strip(char *dst, const char *src, int16_t length);
// What strncopy_strip would write for the same source and length.
WORD strncount_strip(const char *src, int16_t length);
// Buffer size; the terminator goes at the start of the trailing spaces. Returns the characters
// copied, trailing spaces included.
WORD strncopy_strip2(char *dst, const char *src, int16_t length);
// Writes length source bytes, every byte equal to escape twice, into dst of dst_size bytes.
// Returns the bytes written, or 0 (nothing written, reported) when they would not fit.
LONG memcopy_escaped(BYTE *dst, const BYTE *src, LONG length, BYTE escape, LONG dst_size);

// ---- Copies that tell whether the destination changed ----

// Count convention. *change is 0xFFFF when the destination's text changed, else 0.
WORD strncmpcpy(char *dst, const char *src, int16_t length, WORD *change);
// Count convention; TRUE when the destination's text changed.
BOOL strn_cmp_copy(char *dst, const char *src, WORD length);
// As strn_cmp_copy with the count at *length; *length receives the characters copied.
BOOL strn_cmp_copy2(char *dst, const char *src, WORD *length);
// Copies exactly length bytes; TRUE when any byte changed.
BOOL mem_cmp_copy(void *dst, const void *src, WORD length);

// ---- Measures, comparisons and checks ----

WORD _strnlen(const char *str, WORD len); // characters before the terminator, at most len
// Bytes before the first delimiter (a zero byte is ordinary), at most size.
WORD strlen_d(const char *str, BYTE delimiter, size_t size);
// Compares two delimiter-terminated names of at most size1 and size2 bytes (a name that fills
// its buffer ends there). Equal (0) only when both end together; a name that is the beginning
// of the other sorts first; otherwise the unsigned byte difference at the first difference.
int strcmp_d(const char *str1, const char *str2, BYTE delimiter, size_t size1, size_t size2);
// Equal texts, in a time that depends on the length of the first only, so the time taken tells
// nothing of the second: pass what arrived first and the secret it is checked against second.
bool equal_constant_time(const char *given, const char *secret);
WORD str_match(const char *s1, const char *s2); // leading characters equal ignoring case
// 0 when name matches pattern in its first length characters: '?' any character, '#' a digit
// (else -1), '*' matches the rest; other characters ignore case and give name minus pattern.
// A name that ends before the pattern matches only when the rest of the pattern is empty or
// begins with '*'.
int strni_wild_compare(const char *str, const char *pattern, UINT length);
// TRUE when each of the first key_length characters of key occurs somewhere in list.
BOOL strnstr(const char *list, const char *key, UINT key_length);
BOOL strn_printable(const char *str, WORD len); // TRUE when empty or printable up to len
BOOL str_numeric(const char *str);              // non-empty, decimal digits only
BOOL str_hex(const char *str);                  // non-empty, hexadecimal digits only
BOOL strn_hex(const char *str, WORD length);    // non-empty, hex digits up to length
// Removes a pair of enclosing double quotes in place; returns the new length.
WORD strip_quotes(char *buffer, WORD string_length);
// Centres src in dstlen bytes with spaces; the result always has dstlen - 1 characters.
LONG str_center_justify(char *dst, const char *src, LONG dstlen);

// ---- Keyword tables and small utilities ----

// Value of the first row whose keyword equals str in its first length characters, ignoring
// case; 0xFFFF when none.
WORD n_find_str(const char *str, WORD length, const ENUM_STR *table);
// Keyword of the first row whose value has the low 16 bits of value; null when none.
const char *find_cmd(WORD value, const ENUM_STR *table);
// TRUE when value equals one of the n following int arguments (n is an int: a WORD may not
// stand before the variable arguments).
BOOL isoneof(WORD value, int n, ...);
// Smallest power of two at least in (1 for 0); 0 when in exceeds 2^31.
DWORD binary_roundup(DWORD in);
void do_nothing();

// ---- Numbers written in text ----
// The readers stop at the first character that does not belong to the number.

WORD n_atoi(const char *str, LONG length);  // decimal, wraps at 16 bits
DWORD n_atol(const char *str, LONG length); // decimal, wraps at 32 bits
LONG ascii_hex_to_long(const char *str, LONG length);
// FALSE at the first character that is not a hexadecimal digit; *value holds the digits read.
BOOL ascii_hex_to_long2(const char *str, LONG length, DWORD *value);
WORD ascii_hex_to_int(const char *str, WORD length);
// Base 56, digits "0-9 A-Z g-z" (a-f read as 10-15 too); wraps at 16 bits.
WORD ascii_faux_hex_to_int(const char *str, WORD length);
// Whether c is a base-56 digit: a record's unit character must be one, or the record names no
// unit (it is not another unit's either).
BOOL is_faux_hex_digit(char c);
char get_faux_hex_char(WORD value); // base-56 digit of 0 to 55; 0 for a larger value
char int_to_hexchar(WORD n);        // upper-case hex digit of the low 4 bits
// TRUE when the decimal number at str has any of its lowest n_bits bits set.
BOOL strn_boolean(const char *str, WORD length, WORD n_bits);
// Past the leading '0' characters (at most maxlen - 1 of them); a text of zeros gives "0".
const char *strip_lzero(const char *str, UINT maxlen);

// Value of a hexadecimal digit (either case), or -1.
int hex_value(char c);
