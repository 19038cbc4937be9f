// Routines that take texts apart: resource names ("device::item"), I/O names with a level in
// brackets, file names and paths, dotted IP addresses and port suffixes, bit lists, fields and
// tokens, date and time texts, my_sscanf, the bounded scanner used instead of sscanf, and
// parse_number, the checked reader of every number that comes from outside.
// Unless a routine says otherwise, lengths are buffer sizes (terminator included) and a result
// that does not fit is cut and terminated. Nothing here keeps state or locks.
#pragma once

#include <cstdint>
#include <ctime>

#include "util/strings.h"

typedef DWORD LGBUFSZ;

// ---- Resource names ----

// Copies the device part (before the first "::") into dst. Returns the position of the second
// colon (device length + 1), or 0 when there is no "::" or the device part does not fit.
WORD _extract_resource_device(char *dst, const char *src, int16_t dst_buffer_length);
BOOL extract_resource_device(char *dst, const char *src, int16_t dst_buffer_length);
// Copies the part after the first "::" into dst; returns the characters taken (the buffer size
// when cut); an empty text and 0 when src has no "::".
WORD extract_resource_IO(char *dst, const char *src, int16_t dst_buffer_length);
// Both parts at once; 0 when either length is 0 or there is no device part, else the length
// of src + 1 (when the item part was cut: the position where copying stopped + 1).
WORD extract_resource_names(char *dev, int16_t devlen, char *ion, int16_t iolen, const char *src);

// ---- I/O names with a level ----

// Cuts a trailing "[level]" (with a non-blank level) off in place; returns the new length, or
// string_length when there is none.
WORD strip_levelname(char *str, int16_t string_length);
// Copies src up to its first '['; returns the characters copied.
WORD extract_ioname(char *dst, WORD dstlen, const char *src);
// Splits "  name [ level ]" into the trimmed name and level; TRUE when a closed, non-empty
// level was found. Without one, ioname gets the whole trimmed text and levelname is empty.
// Either output may be null.
BOOL extract_levelname(char *ioname, WORD iolen, char *levelname, WORD levlen, const char *str);

// ---- File names and paths ----

// The part after the last '/', '\\' or ':' (a separator in the first position does not count);
// "" for a null pointer. Every source file name in a log line or a thread name goes through it,
// Windows-style names included.
const char *extract_filename(const char *filename);
inline char *extract_filename(char *filename) {
    return const_cast<char *>(extract_filename(static_cast<const char *>(filename)));
}
// The base name without folder, leading dots or extension.
char *extract_filename2(char *dst, UINT dstlen, const char *filename);
// The folder with its trailing separator (as extract_filename finds it); empty when there is
// none after the first character.
char *extract_path(char *dst, UINT dstlen, const char *src);

// ---- IP addresses and ports ----

// Dotted decimal, first number in the top byte; 0xFFFFFFFF for a number above 255 or a
// character other than a digit or a dot. Missing lower numbers read as 0.
DWORD get_dword_ip_address(const char *text);
char *show_ip_address(char *buffer, UINT buffersize, DWORD address);
WORD show_ip_address2(char *buffer, UINT buffersize, DWORD address);
// Reads ":port1[:port2]". A port given replaces the caller's value; bit 0 of the result is set
// when port1 was read, bit 1 (bit 2 after a third colon) when port2 was. 0 when text does
// not begin with a colon or holds another character. A null pointer leaves that port alone.
WORD extract_ip_port(const char *text, DWORD *port1, DWORD *port2);

// ---- Bit lists ----

// Writes "n,n,n" with offset + i for each set bit i of num; returns the length written.
WORD bitmap_to_list(char *str, DWORD length, DDWORD num, DWORD offset);
// Reads numbers separated by any non-digits; each n from offset to offset + 63 sets bit
// n - offset. Other numbers are skipped with a warning.
DDWORD list_to_bitmap(const char *str, DWORD offset);

// ---- Fields and tokens ----

// Field n (from 0) of src split at delimiter; empty when missing.
char *splitstr(const char *src, char *dst, WORD dstlen, char delimiter, WORD n);
// Takes one token: skips characters of lsep, then copies until a character of tsep, the end,
// a carriage return or a line feed. Returns the source characters consumed. A null dst skips
// the token; a longer token is cut and parsing resumes after its first dstlen characters.
WORD strok_parse(char *dst, LGBUFSZ dstlen, const char *src, const char *lsep, const char *tsep);

// ---- Dates and times ----

// Fields bits of parse_date.
constexpr WORD DATE_FIELD_YEAR = 0x20;
constexpr WORD DATE_FIELD_MONTH = 0x10;
constexpr WORD DATE_FIELD_DAY = 0x08;
constexpr WORD DATE_FIELD_HOUR = 0x04;
constexpr WORD DATE_FIELD_MINUTE = 0x02;
constexpr WORD DATE_FIELD_SECOND = 0x01;

// "Y/M/D h:m:s" (six fields) or "h[:m[:s]]", any field may be "*". Gives the seconds since
// 1970-01-01 of that wall-clock time, or since midnight, with no time zone applied, and the
// mask of the fields given. FALSE (fields 0) on any other text.
BOOL parse_date(const char *text, time_t *result, WORD *fields);

// ---- Bounded scanning ----

// Scans src under fmt; returns the number of conversions. Spaces of src are skipped before
// every step. %d and %x read unsigned 32-bit numbers (an optional width limits the digits),
// %c one character, %Ns copies up to the next format character into a buffer of N bytes
// (%*s takes N from an int argument), %n stores the characters consumed.
UINT my_sscanf(const char *src, const char *fmt, ...);

// ---- Checked numbers ----

// Reads text as one whole number of base 10 or 16 (base 16 takes an optional "0x" or "0X")
// between min and max. Blanks may lead and trail; base 10 takes one leading '+' or '-'. An empty
// text, any other character, a value outside [min, max] or beyond 64 bits leaves *value as it
// was and returns FALSE, with an ERR_WARNING that names `what` and the text (none when `what` is
// null, for a caller that tries another reading next).
BOOL parse_number(const char *text, int base, int64_t min, int64_t max, int64_t *value,
                  const char *what);

// The same into a narrower integer type; min and max must lie within T.
template <typename T>
BOOL parse_number_as(const char *text, int base, T min, T max, T *value, const char *what) {
    int64_t n;
    if (!parse_number(text, base, min, max, &n, what))
        return FALSE;
    *value = static_cast<T>(n);
    return TRUE;
}
