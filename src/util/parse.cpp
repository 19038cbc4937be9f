// Parsers of the system's compound texts: resource and I/O names, file names, IP addresses
// and ports, bit lists, fields, tokens, date and time texts, the bounded scanner and the checked
// number reader. They work only on the caller's buffers and signal bad text through their
// results.
#include "util/parse.h"
#include "util/snprintf.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "exec/report.h"

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_blank(char c) {
    return isspace(static_cast<unsigned char>(c)) != 0;
}

// Copies [begin, end) into a buffer of size bytes, cut to fit; returns the characters copied.
size_t copy_span(char *dst, size_t size, const char *begin, const char *end) {
    if (size == 0)
        return 0;
    size_t n = static_cast<size_t>(end - begin);
    if (n > size - 1)
        n = size - 1;
    memcpy(dst, begin, n);
    dst[n] = 0;
    return n;
}

// As copy_span after dropping the spaces that end the span.
size_t copy_span_trimmed(char *dst, size_t size, const char *begin, const char *end) {
    while (end > begin && end[-1] == ' ')
        end--;
    return copy_span(dst, size, begin, end);
}

// Position of the first "::" in src, or -1.
int find_pair_of_colons(const char *src) {
    for (int i = 0; src[i]; i++)
        if (src[i] == ':' && src[i + 1] == ':')
            return i;
    return -1;
}

} // namespace

// ---- Resource names ----

WORD _extract_resource_device(char *dst, const char *src, int16_t dst_buffer_length) {
    if (dst_buffer_length <= 0)
        return 0;
    int pair = find_pair_of_colons(src);
    const char *end = pair < 0 ? src + strlen(src) : src + pair;
    copy_span(dst, static_cast<size_t>(dst_buffer_length), src, end);
    if (pair < 0 || pair > dst_buffer_length - 1)
        return 0;
    return static_cast<WORD>(pair + 1);
}

BOOL extract_resource_device(char *dst, const char *src, int16_t dst_buffer_length) {
    return _extract_resource_device(dst, src, dst_buffer_length) != 0;
}

WORD extract_resource_IO(char *dst, const char *src, int16_t dst_buffer_length) {
    if (dst_buffer_length <= 0)
        return 0;
    int pair = find_pair_of_colons(src);
    if (pair < 0) {
        dst[0] = 0;
        return 0;
    }
    const char *item = src + pair + 2;
    size_t len = strlen(item);
    size_t n = copy_span(dst, static_cast<size_t>(dst_buffer_length), item, item + len);
    return static_cast<WORD>(n < len ? static_cast<size_t>(dst_buffer_length) : n);
}

WORD extract_resource_names(char *dev, int16_t devlen, char *ion, int16_t iolen, const char *src) {
    if (devlen <= 0 || iolen <= 0)
        return 0;
    WORD second_colon = _extract_resource_device(dev, src, devlen);
    if (second_colon == 0)
        return 0;
    const char *item = src + second_colon + 1;
    size_t len = strlen(item);
    size_t n = copy_span(ion, static_cast<size_t>(iolen), item, item + len);
    return static_cast<WORD>(second_colon + 1 + n + 1);
}

// ---- I/O names with a level ----

WORD strip_levelname(char *str, int16_t string_length) {
    if (string_length <= 0)
        return 0;
    int end = string_length - 1;
    while (end >= 0 && is_blank(str[end]))
        end--;
    if (end < 0 || str[end] != ']')
        return static_cast<WORD>(string_length);
    int open = end - 1;
    bool level_seen = false;
    while (open >= 0 && str[open] != '[') {
        if (!is_blank(str[open]))
            level_seen = true;
        open--;
    }
    if (open < 0 || !level_seen)
        return static_cast<WORD>(string_length);
    str[open] = 0;
    return static_cast<WORD>(open);
}

WORD extract_ioname(char *dst, WORD dstlen, const char *src) {
    const char *end = strchr(src, '[');
    if (end == nullptr)
        end = src + strlen(src);
    return static_cast<WORD>(copy_span(dst, dstlen, src, end));
}

BOOL extract_levelname(char *ioname, WORD iolen, char *levelname, WORD levlen, const char *str) {
    const char *open = strchr(str, '[');
    if (ioname) {
        const char *begin = str;
        while (*begin == ' ')
            begin++;
        copy_span_trimmed(ioname, iolen, begin, open ? open : begin + strlen(begin));
    }
    if (levelname == nullptr)
        return FALSE;
    if (open) {
        const char *begin = open + 1;
        while (*begin == ' ')
            begin++;
        const char *close = strchr(begin, ']');
        const char *end = close;
        while (end && end > begin && end[-1] == ' ')
            end--;
        if (close && end > begin) {
            copy_span(levelname, levlen, begin, end);
            return TRUE;
        }
    }
    // No usable level: the whole text, trimmed, is the I/O name.
    if (ioname) {
        const char *begin = str;
        while (*begin == ' ')
            begin++;
        copy_span_trimmed(ioname, iolen, begin, begin + strlen(begin));
    }
    if (levlen > 0)
        levelname[0] = 0;
    return FALSE;
}

// ---- File names and paths ----

// Position of the last '/', '\\' or ':' after the first character, or 0 when there is none.
static size_t last_separator(const char *text) {
    size_t last = 0;
    for (size_t i = 1; text[0] && text[i]; i++)
        if (text[i] == '/' || text[i] == '\\' || text[i] == ':')
            last = i;
    return last;
}

const char *extract_filename(const char *filename) {
    if (filename == nullptr)
        return "";
    size_t last = last_separator(filename);
    return last ? filename + last + 1 : filename;
}

char *extract_filename2(char *dst, UINT dstlen, const char *filename) {
    if (dstlen == 0)
        return dst;
    const char *base = strrchr(filename, '/');
    base = base ? base + 1 : filename;
    while (*base == '.')
        base++;
    const char *end = strchr(base, '.');
    copy_span(dst, dstlen, base, end ? end : base + strlen(base));
    return dst;
}

char *extract_path(char *dst, UINT dstlen, const char *src) {
    if (dstlen == 0)
        return dst;
    size_t last = last_separator(src);
    copy_span(dst, dstlen, src, last ? src + last + 1 : src);
    return dst;
}

// ---- IP addresses and ports ----

DWORD get_dword_ip_address(const char *text) {
    DWORD address = 0;
    DWORD number = 0;
    int byte = 0;
    for (const char *p = text;; p++) {
        if (is_digit(*p)) {
            number = number * 10 + static_cast<DWORD>(*p - '0');
            if (number > 255)
                return 0xFFFFFFFF;
        } else if (*p == '.' || *p == 0) {
            address |= number << (24 - 8 * byte);
            number = 0;
            if (*p == 0 || ++byte == 4)
                return address;
        } else {
            return 0xFFFFFFFF;
        }
    }
}

char *show_ip_address(char *buffer, UINT buffersize, DWORD address) {
    show_ip_address2(buffer, buffersize, address);
    return buffer;
}

WORD show_ip_address2(char *buffer, UINT buffersize, DWORD address) {
    return static_cast<WORD>(MySnprintf(buffer, buffersize, "%u.%u.%u.%u", address >> 24,
                                        (address >> 16) & 0xFF, (address >> 8) & 0xFF,
                                        address & 0xFF));
}

WORD extract_ip_port(const char *text, DWORD *port1, DWORD *port2) {
    // Long enough for two ports and their colons; the rest of a set-up field is not ours.
    constexpr int max_characters = 22;
    if (text == nullptr || text[0] != ':')
        return 0;
    WORD read = 0;
    int colons = 1;
    bool in_number = false;
    for (int i = 1; i <= max_characters && text[i]; i++) {
        char c = text[i];
        if (c == ':') {
            colons++;
            in_number = false;
            continue;
        }
        if (!is_digit(c))
            return 0;
        DWORD *port = colons == 1 ? port1 : port2;
        if (port == nullptr)
            continue;
        if (!in_number) {
            *port = 0;
            in_number = true;
            read |= static_cast<WORD>(colons == 1 ? 1 : (colons == 2 ? 2 : 4));
        }
        *port = *port * 10 + static_cast<DWORD>(c - '0');
    }
    return read;
}

// ---- Bit lists ----

WORD bitmap_to_list(char *str, DWORD length, DDWORD num, DWORD offset) {
    if (length == 0)
        return 0;
    str[0] = 0;
    DWORD pos = 0;
    for (unsigned bit = 0; bit < 64; bit++) {
        if (!((num >> bit) & 1))
            continue;
        pos += static_cast<DWORD>(MySnprintf(str + pos, length - pos, pos ? ",%llu" : "%llu",
                                             static_cast<unsigned long long>(offset) + bit));
        if (pos + 1 >= length)
            break;
    }
    return static_cast<WORD>(pos);
}

DDWORD list_to_bitmap(const char *str, DWORD offset) {
    DDWORD bits = 0;
    const char *p = str;
    while (*p) {
        if (!is_digit(*p)) {
            p++;
            continue;
        }
        uint64_t number = 0;
        bool huge = false;
        for (; is_digit(*p); p++) {
            if (number > (UINT64_MAX - 9) / 10)
                huge = true;
            else
                number = number * 10 + static_cast<uint64_t>(*p - '0');
        }
        if (!huge && number >= offset && number - offset < 64)
            bits |= DDWORD{1} << (number - offset);
        else
            report_error(ERR_WARNING, "list_to_bitmap: bit number out of range skipped");
    }
    return bits;
}

// ---- Fields and tokens ----

char *splitstr(const char *src, char *dst, WORD dstlen, char delimiter, WORD n) {
    if (dstlen == 0)
        return dst;
    dst[0] = 0;
    const char *field = src;
    for (WORD i = 0; i < n; i++) {
        while (*field && *field != delimiter)
            field++;
        if (*field == 0)
            return dst; // fewer fields than n + 1
        field++;
    }
    const char *end = field;
    while (*end && *end != delimiter)
        end++;
    copy_span(dst, dstlen, field, end);
    return dst;
}

WORD strok_parse(char *dst, LGBUFSZ dstlen, const char *src, const char *lsep, const char *tsep) {
    if (dst && dstlen == 0) {
        report_error(ERR_FATAL, "");
        return 0;
    }
    size_t i = 0;
    while (src[i] && strchr(lsep, src[i]))
        i++;
    if (src[i] == '\r' || src[i] == '\n')
        return static_cast<WORD>(i);
    size_t n = 0;
    while (src[i] && src[i] != '\r' && src[i] != '\n' && !strchr(tsep, src[i])) {
        if (dst) {
            if (n == dstlen - 1) {
                // A cut token still gives up one more character, so the next call does not
                // start in the middle of a field that was already taken.
                i++;
                break;
            }
            dst[n++] = src[i];
        }
        i++;
    }
    if (dst)
        dst[n] = 0;
    return static_cast<WORD>(i);
}

// ---- Dates and times ----

static bool is_leap_year(long year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

BOOL parse_date(const char *text, time_t *result, WORD *fields) {
    static const char separators[] = ":/ ";
    static const int days_before_month[12] = {0,   31,  59,  90,  120, 151,
                                              181, 212, 243, 273, 304, 334};
    *fields = 0;
    *result = 0;
    size_t length = strnlen(text, 30);
    if (length == 0 || length >= 30)
        return FALSE;

    char token[10];
    int count = 0;
    for (size_t pos = 0;;) {
        token[0] = 0;
        pos += strok_parse(token, sizeof token, text + pos, separators, separators);
        if (!token[0])
            break;
        count++;
    }
    WORD bit;
    if (count == 6)
        bit = DATE_FIELD_YEAR;
    else if (count >= 1 && count <= 3)
        bit = DATE_FIELD_HOUR;
    else
        return FALSE;

    int64_t seconds = 0;
    WORD given = 0;
    long year = -1;
    size_t pos = 0;
    for (int t = 0; t < count; t++, bit = static_cast<WORD>(bit >> 1)) {
        pos += strok_parse(token, sizeof token, text + pos, separators, separators);
        if (token[0] == '*')
            continue;
        if (!str_numeric(token))
            return FALSE;
        int64_t value = 0;
        for (const char *p = token; *p; p++)
            value = value * 10 + (*p - '0');
        switch (bit) {
        case DATE_FIELD_YEAR:
            if (strlen(token) != 4 || value < 1970)
                return FALSE;
            year = static_cast<long>(value);
            for (long y = 1970; y < year; y++)
                seconds += (is_leap_year(y) ? 366 : 365) * 86400LL;
            break;
        case DATE_FIELD_MONTH:
            if (value < 1 || value > 12)
                return FALSE;
            seconds += days_before_month[value - 1] * 86400LL;
            if (value > 2 && year >= 0 && is_leap_year(year))
                seconds += 86400;
            break;
        case DATE_FIELD_DAY:
            seconds += (value - 1) * 86400;
            break;
        case DATE_FIELD_HOUR:
            seconds += value * 3600;
            break;
        case DATE_FIELD_MINUTE:
            seconds += value * 60;
            break;
        default:
            seconds += value;
            break;
        }
        given |= bit;
    }
    *result = static_cast<time_t>(seconds);
    *fields = given;
    return TRUE;
}

// ---- Bounded scanning ----

UINT my_sscanf(const char *src, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    UINT count = 0;
    const char *s = src;
    const char *f = fmt;
    while (*f) {
        while (*s == ' ')
            s++;
        if (*f != '%') {
            if (*s != *f)
                break;
            s++;
            f++;
            continue;
        }
        f++;
        LONG length = -1; // none given
        if (*f == '*') {
            length = va_arg(ap, int);
            if (length < 0)
                length = 0;
            f++;
        } else if (is_digit(*f)) {
            length = 0;
            for (; is_digit(*f); f++)
                if (length < 1000000)
                    length = length * 10 + (*f - '0');
        }
        char letter = *f;
        if (letter != 'd' && letter != 'x' && letter != 'c' && letter != 's' && letter != 'n')
            continue; // not a conversion: the letter is matched as an ordinary character
        f++;
        // Every conversion takes its argument, even one passed over at the end of the source,
        // so a later %n never writes through the pointer meant for another conversion.
        void *target = va_arg(ap, void *);
        if (letter == 'n') {
            *static_cast<DWORD *>(target) = static_cast<DWORD>(s - src);
            count++;
            continue;
        }
        if (letter == 's' && length < 0) {
            report_error(ERR_SOFTWARE, "my_sscanf: %s missing length");
            length = 0;
        }
        if (*s == 0)
            continue;
        if (letter == 'c') {
            if (target)
                *static_cast<char *>(target) = *s;
            s++;
            count++;
            continue;
        }
        if (letter == 's') {
            count++;
            if (target == nullptr)
                continue;
            if (length == 0) {
                report_error(ERR_SOFTWARE, "my_sscanf: string buffer too short");
                continue;
            }
            char stop = *f;
            char *dst = static_cast<char *>(target);
            LONG n = 0;
            while (*s && *s != '\r' && *s != '\n' && (stop == 0 || *s != stop) && n < length - 1)
                dst[n++] = *s++;
            dst[n] = 0;
            continue;
        }
        // %d and %x: unsigned digits, at most length of them.
        const int base = letter == 'd' ? 10 : 16;
        const LONG max_digits = length < 0 ? 1000 : length;
        DWORD value = 0;
        LONG digits = 0;
        for (; digits < max_digits; digits++, s++) {
            int d = base == 16 ? hex_value(*s) : is_digit(*s) ? *s - '0' : -1;
            if (d < 0)
                break;
            value = value * static_cast<DWORD>(base) + static_cast<DWORD>(d);
        }
        if (digits == 0)
            break;
        if (target)
            *static_cast<DWORD *>(target) = value;
        count++;
    }
    va_end(ap);
    return count;
}

// ---- Checked numbers ----

namespace {

bool is_space_or_tab(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The whole text as a number in [min, max]; false for anything else.
bool read_number(const char *text, int base, int64_t min, int64_t max, int64_t *value) {
    if (!text || (base != 10 && base != 16) || min > max)
        return false;
    const char *p = text;
    while (is_space_or_tab(*p))
        p++;
    bool negative = false;
    if (base == 10 && (*p == '-' || *p == '+'))
        negative = *p++ == '-';
    else if (base == 16 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X'))
        p += 2;
    // The magnitude is gathered unsigned, so that INT64_MIN is readable and overflow is seen.
    uint64_t magnitude = 0;
    const char *digits = p;
    for (;; p++) {
        int d = base == 16 ? hex_value(*p) : is_digit(*p) ? *p - '0' : -1;
        if (d < 0)
            break;
        if (magnitude > (UINT64_MAX - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base))
            return false;
        magnitude = magnitude * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    }
    if (p == digits)
        return false;
    while (is_space_or_tab(*p))
        p++;
    if (*p)
        return false;
    int64_t n;
    if (negative) {
        if (magnitude > static_cast<uint64_t>(INT64_MAX) + 1)
            return false;
        n = magnitude == static_cast<uint64_t>(INT64_MAX) + 1 ? INT64_MIN
                                                              : -static_cast<int64_t>(magnitude);
    } else {
        if (magnitude > static_cast<uint64_t>(INT64_MAX))
            return false;
        n = static_cast<int64_t>(magnitude);
    }
    if (n < min || n > max)
        return false;
    *value = n;
    return true;
}

} // namespace

BOOL parse_number(const char *text, int base, int64_t min, int64_t max, int64_t *value,
                  const char *what) {
    if (read_number(text, base, min, max, value))
        return TRUE;
    if (what) {
        char report[160];
        MySnprintf(report, sizeof report, "%s: number refused \"%.40s\" (%lld to %lld)", what,
                   text ? text : "", static_cast<long long>(min), static_cast<long long>(max));
        report_error(ERR_WARNING, report);
    }
    return FALSE;
}
