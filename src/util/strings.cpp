// Text and number routines over the caller's fixed-size buffers: bounded copies, change
// detecting copies, measures, comparisons, keyword tables and number readers. They run on
// every frame and record, so each is one pass with no allocation and no system call.
#include "util/strings.h"

#include <strings.h>

#include <cctype>
#include <cstdarg>
#include <cstring>

#include "exec/report.h"
#include "log/logger.h"

namespace {

const char zero_length_text[] = "\nstrncopy: zero-length destination buffer";
const char null_dst_text[] = "\nstrncopy: null destination buffer";

// The guard shared by the 32-bit length copies: console line only, no report.
bool copy_refused(const void *dst, LONG length) {
    if (length < 0) {
        plain_printf("%s", zero_length_text);
        return true;
    }
    if (dst == nullptr) {
        plain_printf("%s", null_dst_text);
        return true;
    }
    return false;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

const char faux_hex_digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZghijklmnopqrstuvwxyz";

// Value of a base-56 digit, or -1; lower-case a-f read as in hexadecimal.
int faux_hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'g' && c <= 'z')
        return c - 'g' + 36;
    return -1;
}

int fold(char c) {
    return tolower(static_cast<unsigned char>(c));
}

} // namespace

int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// ---- Copies into fixed buffers ----

WORD strncopy(char *dst, const char *src, WORD len) {
    auto count = static_cast<int16_t>(len);
    if (count <= 0) {
        report_error(ERR_WARNING, zero_length_text);
        return 0;
    }
    if (dst == nullptr) {
        plain_printf("%s", null_dst_text);
        return 0;
    }
    WORD n = 0;
    while (n < count && src[n]) {
        dst[n] = src[n];
        n++;
    }
    dst[n] = 0;
    return n;
}

LONG strncopy2(char *dst, const char *src, LONG length) {
    if (copy_refused(dst, length))
        return 0;
    LONG n = 0;
    while (n < length && src[n]) {
        dst[n] = src[n];
        n++;
    }
    dst[n] = 0;
    return n;
}

WORD strncopy_d(char *dst, const char *src, LONG length, BYTE delimiter, size_t src_size) {
    if (copy_refused(dst, length))
        return 0;
    size_t limit = static_cast<size_t>(length) < src_size ? static_cast<size_t>(length) : src_size;
    size_t n = 0;
    while (n < limit && static_cast<BYTE>(src[n]) != delimiter) {
        dst[n] = src[n];
        n++;
    }
    dst[n] = static_cast<char>(delimiter);
    return static_cast<WORD>(n);
}

WORD strncopy_d2(char *dst, const char *src, LONG length, BYTE delimiter) {
    if (copy_refused(dst, length))
        return 0;
    LONG n = 0;
    while (n < length && src[n] && static_cast<BYTE>(src[n]) != delimiter) {
        dst[n] = src[n];
        n++;
    }
    dst[n] = 0;
    return static_cast<WORD>(n);
}

WORD strn_checksum_copy(char *dst, const char *src, WORD dst_length, WORD *checksum) {
    if (dst_length == 0)
        return 0;
    WORD n = 0;
    WORD sum = *checksum;
    while (n < dst_length && src[n]) {
        dst[n] = src[n];
        sum = static_cast<WORD>(sum + static_cast<int8_t>(src[n]));
        n++;
    }
    dst[n] = 0;
    *checksum = sum;
    return n;
}

WORD memcopy_z(void *dst, const void *src, WORD length) {
    memcpy(dst, src, length);
    static_cast<char *>(dst)[length] = 0;
    return length;
}

WORD strcpy_fill(char *dst, const char *src, WORD length) {
    if (length == 0)
        return 0;
    WORD n = 0;
    while (n < length - 1 && src[n]) {
        dst[n] = src[n];
        n++;
    }
    memset(dst + n, ' ', length - 1 - n);
    dst[length - 1] = 0;
    return n;
}

WORD strn_copy_pad(char *dst, const char *src, int16_t length) {
    if (dst == nullptr) {
        plain_printf("%s", null_dst_text);
        return 0;
    }
    if (length <= 0) {
        plain_printf("%s", zero_length_text);
        return 0;
    }
    int16_t n = 0;
    while (n < length - 1 && src[n]) {
        dst[n] = src[n];
        n++;
    }
    memset(dst + n, 0, static_cast<size_t>(length - n));
    return static_cast<WORD>(n);
}

// Walks length source characters and writes (when dst is given) all but the trailing spaces:
// a run of spaces is written only once a character follows it.
static WORD copy_strip(char *dst, const char *src, int16_t length) {
    if (length <= 0)
        return 0;
    WORD written = 0;
    WORD spaces = 0;
    for (int16_t i = 0; i < length && src[i]; i++) {
        if (src[i] == ' ') {
            spaces++;
            continue;
        }
        if (dst)
            memset(dst + written, ' ', spaces);
        written = static_cast<WORD>(written + spaces);
        spaces = 0;
        if (dst)
            dst[written] = src[i];
        written++;
    }
    if (dst)
        dst[written] = 0;
    return written;
}

WORD strncopy_strip(char *dst, const char *src, int16_t length) {
    return copy_strip(dst, src, length);
}

WORD strncount_strip(const char *src, int16_t length) {
    return copy_strip(nullptr, src, length);
}

WORD strncopy_strip2(char *dst, const char *src, int16_t length) {
    if (length <= 0)
        return 0;
    int16_t n = 0;
    int16_t run_start = -1; // start of the current run of spaces
    while (n < length && src[n]) {
        dst[n] = src[n];
        if (src[n] != ' ')
            run_start = -1;
        else if (run_start < 0)
            run_start = n;
        n++;
    }
    if (run_start >= 0)
        dst[run_start] = 0;
    else
        dst[n == length ? length - 1 : n] = 0;
    return static_cast<WORD>(n);
}

LONG memcopy_escaped(BYTE *dst, const BYTE *src, LONG length, BYTE escape, LONG dst_size) {
    if (copy_refused(dst, length))
        return 0;
    // Count first, so a frame that cannot fit leaves the destination untouched.
    LONG needed = length;
    for (LONG i = 0; i < length; i++)
        if (src[i] == escape)
            needed++;
    if (needed > dst_size) {
        report_error(ERR_WARNING, "memcopy_escaped: destination too short");
        return 0;
    }
    LONG n = 0;
    for (LONG i = 0; i < length; i++) {
        dst[n++] = src[i];
        if (src[i] == escape)
            dst[n++] = escape;
    }
    return n;
}

// ---- Copies that tell whether the destination changed ----

WORD strncmpcpy(char *dst, const char *src, int16_t length, WORD *change) {
    *change = 0;
    if (length <= 0)
        return 0;
    int16_t n = 0;
    while (n < length && src[n]) {
        if (!*change && dst[n] != src[n])
            *change = 0xFFFF;
        dst[n] = src[n];
        n++;
    }
    if (!*change && !src[n] && dst[n])
        *change = 0xFFFF; // the old text was longer
    dst[n] = 0;
    return static_cast<WORD>(n);
}

// Copies as strncopy with the count *length and gives back the characters copied.
static BOOL compare_copy(char *dst, const char *src, WORD *length) {
    WORD limit = *length;
    BOOL changed = FALSE;
    WORD n = 0;
    if (limit == 0)
        return FALSE;
    while (n < limit && src[n]) {
        if (dst[n] != src[n])
            changed = TRUE;
        dst[n] = src[n];
        n++;
    }
    if (dst[n] != src[n])
        changed = TRUE;
    dst[n] = 0;
    *length = n;
    return changed;
}

BOOL strn_cmp_copy(char *dst, const char *src, WORD length) {
    return compare_copy(dst, src, &length);
}

BOOL strn_cmp_copy2(char *dst, const char *src, WORD *length) {
    return compare_copy(dst, src, length);
}

BOOL mem_cmp_copy(void *dst, const void *src, WORD length) {
    BOOL changed = memcmp(dst, src, length) != 0;
    memcpy(dst, src, length);
    return changed;
}

// ---- Measures, comparisons and checks ----

WORD _strnlen(const char *str, WORD len) {
    WORD n = 0;
    while (n < len && str[n])
        n++;
    return n;
}

WORD strlen_d(const char *str, BYTE delimiter, size_t size) {
    size_t n = 0;
    while (n < size && static_cast<BYTE>(str[n]) != delimiter)
        n++;
    return static_cast<WORD>(n);
}

int strcmp_d(const char *str1, const char *str2, BYTE delimiter, size_t size1, size_t size2) {
    for (size_t i = 0;; i++) {
        bool end1 = i >= size1 || static_cast<BYTE>(str1[i]) == delimiter;
        bool end2 = i >= size2 || static_cast<BYTE>(str2[i]) == delimiter;
        if (end1 || end2)
            return end1 && end2 ? 0 : (end1 ? -1 : 1);
        auto c1 = static_cast<BYTE>(str1[i]);
        auto c2 = static_cast<BYTE>(str2[i]);
        if (c1 != c2)
            return c1 - c2;
    }
}

bool equal_constant_time(const char *given, const char *secret) {
    size_t ng = strlen(given), ns = strlen(secret);
    BYTE diff = ng != ns;
    for (size_t i = 0; i < ng; i++)
        diff = static_cast<BYTE>(diff | (given[i] ^ secret[i % (ns ? ns : 1)]));
    return diff == 0;
}

WORD str_match(const char *s1, const char *s2) {
    WORD n = 0;
    while (s1[n] && s2[n] && fold(s1[n]) == fold(s2[n]))
        n++;
    return n;
}

int strni_wild_compare(const char *str, const char *pattern, UINT length) {
    for (UINT i = 0; i < length; i++) {
        char p = pattern[i];
        char c = str[i];
        if (p == 0 || p == '*')
            return 0;
        if (c == 0) // the name is shorter than what the pattern still asks for
            return -static_cast<int>(static_cast<BYTE>(p));
        if (p == '?')
            continue;
        if (p == '#') {
            if (!is_digit(c))
                return -1;
            continue;
        }
        if (fold(c) != fold(p))
            return static_cast<BYTE>(c) - static_cast<BYTE>(p);
    }
    return 0;
}

BOOL strnstr(const char *list, const char *key, UINT key_length) {
    for (UINT i = 0; i < key_length && key[i]; i++)
        if (strchr(list, key[i]) == nullptr)
            return FALSE;
    return TRUE;
}

BOOL strn_printable(const char *str, WORD len) {
    for (WORD i = 0; i < len && str[i]; i++)
        if (str[i] < 0x20 || str[i] > 0x7E)
            return FALSE;
    return TRUE;
}

BOOL str_numeric(const char *str) {
    if (!*str)
        return FALSE;
    for (; *str; str++)
        if (!is_digit(*str))
            return FALSE;
    return TRUE;
}

BOOL str_hex(const char *str) {
    return strn_hex(str, 0xFFFF);
}

BOOL strn_hex(const char *str, WORD length) {
    if (!*str)
        return FALSE;
    for (WORD i = 0; i < length && str[i]; i++)
        if (hex_value(str[i]) < 0)
            return FALSE;
    return TRUE;
}

WORD strip_quotes(char *buffer, WORD string_length) {
    if (string_length < 2 || buffer[0] != '"' || buffer[string_length - 1] != '"')
        return string_length;
    memmove(buffer, buffer + 1, string_length - 2u);
    buffer[string_length - 2] = 0;
    return static_cast<WORD>(string_length - 2);
}

LONG str_center_justify(char *dst, const char *src, LONG dstlen) {
    if (dstlen <= 0)
        return 0;
    LONG width = dstlen - 1;
    LONG len = static_cast<LONG>(strlen(src));
    LONG pad = dstlen - len > 0 ? (dstlen - len) / 2 : 0;
    if (pad > width)
        pad = width;
    LONG n = 0;
    while (n < pad)
        dst[n++] = ' ';
    for (LONG i = 0; i < len && n < width; i++)
        dst[n++] = src[i];
    while (n < width)
        dst[n++] = ' ';
    dst[width] = 0;
    return width;
}

// ---- Keyword tables and small utilities ----

WORD n_find_str(const char *str, WORD length, const ENUM_STR *table) {
    for (; table->str; table++)
        if (strncasecmp(table->str, str, length) == 0)
            return static_cast<WORD>(table->value);
    return 0xFFFF;
}

const char *find_cmd(WORD value, const ENUM_STR *table) {
    for (; table->str; table++)
        if (static_cast<WORD>(table->value) == value)
            return table->str;
    return nullptr;
}

BOOL isoneof(WORD value, int n, ...) {
    va_list ap;
    va_start(ap, n);
    BOOL found = FALSE;
    for (int i = 0; i < n; i++)
        if (va_arg(ap, int) == value)
            found = TRUE;
    va_end(ap);
    return found;
}

DWORD binary_roundup(DWORD in) {
    if (in > 0x80000000u)
        return 0;
    DWORD power = 1;
    while (power < in)
        power <<= 1;
    return power;
}

void do_nothing() {}

// ---- Numbers written in text ----

WORD n_atoi(const char *str, LONG length) {
    return static_cast<WORD>(n_atol(str, length));
}

DWORD n_atol(const char *str, LONG length) {
    DWORD value = 0;
    for (LONG i = 0; i < length && is_digit(str[i]); i++)
        value = value * 10 + static_cast<DWORD>(str[i] - '0');
    return value;
}

LONG ascii_hex_to_long(const char *str, LONG length) {
    DWORD value = 0;
    ascii_hex_to_long2(str, length, &value);
    return static_cast<LONG>(value);
}

BOOL ascii_hex_to_long2(const char *str, LONG length, DWORD *value) {
    *value = 0;
    for (LONG i = 0; i < length && str[i]; i++) {
        int digit = hex_value(str[i]);
        if (digit < 0)
            return FALSE;
        *value = (*value << 4) | static_cast<DWORD>(digit);
    }
    return TRUE;
}

WORD ascii_hex_to_int(const char *str, WORD length) {
    return static_cast<WORD>(ascii_hex_to_long(str, length));
}

WORD ascii_faux_hex_to_int(const char *str, WORD length) {
    WORD value = 0;
    for (WORD i = 0; i < length; i++) {
        int digit = faux_hex_value(str[i]);
        if (digit < 0)
            break;
        value = static_cast<WORD>(value * 56 + digit);
    }
    return value;
}

BOOL is_faux_hex_digit(char c) {
    return faux_hex_value(c) >= 0;
}

char get_faux_hex_char(WORD value) {
    return value < 56 ? faux_hex_digits[value] : 0;
}

char int_to_hexchar(WORD n) {
    return "0123456789ABCDEF"[n & 0xF];
}

BOOL strn_boolean(const char *str, WORD length, WORD n_bits) {
    if (n_bits > 32)
        return FALSE;
    WORD number = n_atoi(str, length);
    WORD mask = n_bits >= 16 ? 0xFFFF : static_cast<WORD>((1u << n_bits) - 1);
    return (number & mask) != 0;
}

const char *strip_lzero(const char *str, UINT maxlen) {
    UINT skipped = 0;
    while (skipped + 1 < maxlen && str[0] == '0' && str[1] != 0) {
        str++;
        skipped++;
    }
    return str;
}
