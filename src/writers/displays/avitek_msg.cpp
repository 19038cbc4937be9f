// The Avitek commands of one display: the evaluated text read into display parameters (RGB
// colours, AC tallies, AF font size) and content, the change-driven commands and the slow
// background cycle, the blanking of a removed display, and the console rendering of its text.
// What the last change-driven output built is remembered in the device's info words.
#include <cstdint>
#include <cstring>

#include "statdev/dispatch.h"
#include "statdev/info.h"
#include "util/snprintf.h"
#include "util/strings.h"
#include "writers/displays/avitek.h"

namespace {

// The remembered values (32-bit info words); the background counter rides in bits 16 to 23 of
// the last of them, which the change-driven output keeps.
constexpr WORD KOQMSGINFO_AVTK_BKGD_BORDER = 2;
constexpr WORD KOQMSGINFO_AVTK_BKGD_CLOCK = 3;
constexpr WORD KOQMSGINFO_AVTK_TEXT_COLOR = 4;
constexpr WORD KOQMSGINFO_AVTK_BKGD_LABEL = 5;
constexpr WORD KOQMSGINFO_AVTK_TALLY_ENABLE = 6;
constexpr WORD KOQMSGINFO_AVTK_MISC = 7;

constexpr char CR = '\r';

bool is_clock(DWORD serial_no) {
    return serial_no % 100 == 99;
}

// The content as it goes between the command's double quotes: a double quote or a control
// character would end the command early and the rest would reach the line as a command of its
// own, so each goes as "?".
void content_safe(const char *content, char *out, size_t size) {
    size_t n = 0;
    for (; content[n] != '\0' && n + 1 < size; n++) {
        unsigned char c = static_cast<unsigned char>(content[n]);
        out[n] = c == '"' || c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c);
    }
    out[n] = '\0';
}

// Appends one command; nothing when it does not fit whole.
struct Out {
    char *buffer;
    WORD size;
    WORD used = 0;
    template <class... A> void put(const char *format, A... args) {
        if (used >= size)
            return;
        int n = MySnprintf(buffer + used, size - used, format, args...);
        if (n > 0 && used + n < size)
            used = static_cast<WORD>(used + n);
        else
            buffer[used] = '\0';
    }
};

void label_colour(Out &o, const KOQ_DISPLAY_CTRL_TAG *d) {
    o.put("ZC %06lu label %s%c", static_cast<unsigned long>(d->serial_no), d->bkgd_label, CR);
}
void border_colour(Out &o, const KOQ_DISPLAY_CTRL_TAG *d) {
    o.put("ZC %06lu border %s%c", static_cast<unsigned long>(d->serial_no), d->bkgd_border, CR);
}
void clock_colour(Out &o, const KOQ_DISPLAY_CTRL_TAG *d) {
    o.put("ZC %06lu clk %s%c", static_cast<unsigned long>(d->serial_no), d->bkgd_clock, CR);
}
void tally(Out &o, const KOQ_DISPLAY_CTRL_TAG *d, int n) {
    o.put("ZT %06lu %01d %01d%c", static_cast<unsigned long>(d->serial_no), n + 1,
          d->tally_enable[n] ? 1 : 0, CR);
}
void text(Out &o, const KOQ_DISPLAY_CTRL_TAG *d, const char *safe) {
    o.put("ZX %06lu \"%s\" %01d%c", static_cast<unsigned long>(d->serial_no), safe, d->font_size,
          CR);
}
void label(Out &o, const KOQ_DISPLAY_CTRL_TAG *d, const char *safe) {
    o.put("ZL %06lu %d %s %s \"%s\"%c", static_cast<unsigned long>(d->serial_no), d->text_trans,
          d->text_color, d->bkgd_label, safe, CR);
}

// The number of a well-formed numeric token (its low 32 bits); its length through ")".
DWORD token_value(const char *at, size_t keyword_length, size_t *length) {
    const char *p = at + keyword_length + 1;
    uint64_t v = 0;
    while (*p >= '0' && *p <= '9')
        v = v * 10 + static_cast<uint64_t>(*p++ - '0');
    *length = static_cast<size_t>(p + 1 - at);
    return static_cast<DWORD>(v);
}

// check_function_text with at least one digit: "AC()" is no token.
bool numeric_token(const char *at, const char *keyword) {
    size_t k = strlen(keyword);
    return check_function_text(at, keyword, TRUE) && at[k + 1] >= '0' && at[k + 1] <= '9';
}

void colour_text(char *out, DWORD v) {
    MySnprintf(out, AVTK_COLOUR_SIZE, "%03u%03u%03u", (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
}

} // namespace

DWORD rgb_encode(const char *colour) {
    DWORD code = 0;
    for (int part = 0; part < 3; part++) {
        DWORD v = 0;
        for (int i = 0; i < 3; i++) {
            char c = colour[part * 3 + i];
            if (c < '0' || c > '9')
                break;
            v = v * 10 + static_cast<DWORD>(c - '0');
        }
        code |= (v & 0xFF) << (24 - 8 * part);
    }
    return code;
}

void avtk_display_parameter_read(DWORD serial_no, BYTE transparency, const char *src,
                                 KOQ_DISPLAY_CTRL_TAG *d, char *content, WORD size) {
    *d = {};
    d->serial_no = serial_no;
    strncopy2(d->text_color, "255255255", AVTK_COLOUR_SIZE);
    strncopy2(d->bkgd_label, "000000000", AVTK_COLOUR_SIZE);
    strncopy2(d->bkgd_border, "190190190", AVTK_COLOUR_SIZE);
    strncopy2(d->bkgd_clock, "255255255", AVTK_COLOUR_SIZE);
    d->text_trans = transparency;
    d->font_size = 3;
    WORD n = 0;
    const WORD limit = size > AVTK_CONTENT_SIZE ? AVTK_CONTENT_SIZE : size;
    const char *at = src ? src : "";
    while (*at != '\0') {
        size_t length = 0;
        if (numeric_token(at, "RGB")) {
            DWORD v = token_value(at, 3, &length);
            char *target[] = {d->text_color, d->bkgd_label, d->bkgd_border, d->bkgd_clock};
            if ((v >> 24) <= 3)
                colour_text(target[v >> 24], v);
        } else if (numeric_token(at, "AC")) {
            DWORD v = token_value(at, 2, &length);
            int which = (v & 3) > 2 ? 2 : static_cast<int>(v & 3);
            d->tally_enable[which] = (v & 4) ? 1 : 0;
        } else if (numeric_token(at, "AF")) {
            d->font_size = static_cast<BYTE>(token_value(at, 2, &length));
        } else {
            if (n + 1 < limit)
                content[n++] = *at;
            length = 1;
        }
        at += length;
    }
    if (n == 0 && limit > 1)
        content[n++] = ' ';
    if (limit > 0)
        content[n] = '\0';
}

WORD avtk_build_display_parameter(BOOL background, SDVIDX statdev_index,
                                  const KOQ_DISPLAY_CTRL_TAG *d, const char *content,
                                  const char *evaluated, char *last, char *buffer, WORD buf_length,
                                  BOOL init, BOOL *next) {
    if (buf_length == 0)
        return 0;
    buffer[0] = '\0';
    Out o{buffer, buf_length};
    char safe[AVTK_CONTENT_SIZE];
    content_safe(content, safe, sizeof safe);
    const bool clock = is_clock(d->serial_no);

    if (background) {
        DWORD misc = 0;
        statdev_info_dw_get(statdev_index, KOQMSGINFO_AVTK_MISC, &misc);
        WORD counter = static_cast<WORD>((misc >> 16) & 0xFF);
        WORD after;
        switch (counter) {
        case 0:
            if (clock)
                clock_colour(o, d);
            else
                label_colour(o, d);
            after = clock ? 2 : 1;
            break;
        case 1:
            border_colour(o, d);
            after = 2;
            break;
        case 2:
        case 3:
        case 4:
            tally(o, d, counter - 2);
            after = counter == 4 ? (clock ? 6 : 5) : counter + 1;
            break;
        case 5:
            text(o, d, safe);
            after = 6;
            break;
        case 6:
            label(o, d, safe);
            after = 0;
            break;
        default: // a word nobody else writes; start the cycle again
            after = 0;
            break;
        }
        statdev_info_dw_set(statdev_index, KOQMSGINFO_AVTK_MISC,
                            (misc & 0xFF00FFFF) | (static_cast<DWORD>(after) << 16));
        if (next)
            *next = counter == 6 ? TRUE : FALSE;
        return o.used;
    }

    const DWORD border = rgb_encode(d->bkgd_border), clk = rgb_encode(d->bkgd_clock),
                colour = rgb_encode(d->text_color), lbl = rgb_encode(d->bkgd_label);
    const DWORD tallies = d->tally_enable[0] | (d->tally_enable[1] << 8) |
                          (static_cast<DWORD>(d->tally_enable[2]) << 16);
    const DWORD misc_now = d->text_trans | (static_cast<DWORD>(d->font_size) << 8);
    DWORD was_border = 0, was_clock = 0, was_colour = 0, was_label = 0, was_tallies = 0,
          was_misc = 0;
    statdev_info_dw_get(statdev_index, KOQMSGINFO_AVTK_BKGD_BORDER, &was_border);
    statdev_info_dw_get(statdev_index, KOQMSGINFO_AVTK_BKGD_CLOCK, &was_clock);
    statdev_info_dw_get(statdev_index, KOQMSGINFO_AVTK_TEXT_COLOR, &was_colour);
    statdev_info_dw_get(statdev_index, KOQMSGINFO_AVTK_BKGD_LABEL, &was_label);
    statdev_info_dw_get(statdev_index, KOQMSGINFO_AVTK_TALLY_ENABLE, &was_tallies);
    statdev_info_dw_get(statdev_index, KOQMSGINFO_AVTK_MISC, &was_misc);

    const bool border_changed = init || border != was_border;
    const bool clock_changed = init || clk != was_clock;
    const bool colour_changed = init || colour != was_colour;
    const bool label_changed = init || lbl != was_label;
    const bool font_changed = init || ((was_misc >> 8) & 0xFF) != d->font_size;
    const bool trans_changed = init || (was_misc & 0xFF) != d->text_trans;
    // The engine stores each new evaluated text as the device's text before the output, so the
    // content is compared with the text the last output was built from, kept by the driver.
    bool content_changed;
    if (last) {
        content_changed = strncmp(last, evaluated ? evaluated : "", AVTK_CONTENT_SIZE) != 0;
        strncopy2(last, evaluated ? evaluated : "", AVTK_CONTENT_SIZE);
    } else {
        content_changed = statdev_device_text_compare(statdev_index, content);
    }

    if (clock) {
        if (clock_changed)
            clock_colour(o, d);
    } else {
        if (label_changed)
            label_colour(o, d);
        if (border_changed)
            border_colour(o, d);
    }
    for (int n = 0; n < 3; n++)
        if (init || ((was_tallies >> (8 * n)) & 0xFF) != d->tally_enable[n])
            tally(o, d, n);
    if (!clock && (content_changed || font_changed))
        text(o, d, safe);
    if (colour_changed || label_changed || content_changed || trans_changed)
        label(o, d, safe);

    statdev_info_dw_set(statdev_index, KOQMSGINFO_AVTK_BKGD_BORDER, border);
    statdev_info_dw_set(statdev_index, KOQMSGINFO_AVTK_BKGD_CLOCK, clk);
    statdev_info_dw_set(statdev_index, KOQMSGINFO_AVTK_TEXT_COLOR, colour);
    statdev_info_dw_set(statdev_index, KOQMSGINFO_AVTK_BKGD_LABEL, lbl);
    statdev_info_dw_set(statdev_index, KOQMSGINFO_AVTK_TALLY_ENABLE, tallies);
    statdev_info_dw_set(statdev_index, KOQMSGINFO_AVTK_MISC, (was_misc & 0xFFFF0000) | misc_now);
    if (next)
        *next = FALSE;
    return o.used;
}

WORD avtk_clear_command(DWORD serial_no, char *buffer, WORD buf_length) {
    Out o{buffer, buf_length};
    o.put("ZL %06lu 0 255000000 000000255 \" \"%c", static_cast<unsigned long>(serial_no), CR);
    return o.used;
}

// The console rendering: AC and AF tokens vanish, an RGB token of the text colour becomes the
// console's colour token of its dominant component. Characters go straight to dst.
WORD avtk_text_copy(PPORT, char *dst, const char *src, WORD dst_length) {
    if (dst_length == 0)
        return 0;
    enum { IDLE, FINDLP, FINDPARAM, GETPARAM, FINDRP } state = IDLE;
    enum { KW_NONE, KW_RGB, KW_SKIP } keyword = KW_NONE;
    WORD w = 0;
    const char *token = nullptr;
    DWORD value = 0;
    auto room = [&] { return static_cast<size_t>(dst_length - w); };
    auto append = [&](const char *s, size_t n) {
        if (n > room())
            return false;
        memcpy(dst + w, s, n);
        w = static_cast<WORD>(w + n);
        return true;
    };
    auto flush = [&](const char *upto) {
        size_t n = static_cast<size_t>(upto - token);
        state = IDLE;
        keyword = KW_NONE;
        return append(token, n);
    };
    auto rgb_done = [&](bool mapped) {
        if ((value >> 24) != 0)
            return true;
        int c;
        if (mapped) {
            static const int colour_map[4] = {2, 1, 2, 3};
            c = colour_map[value & 3];
        } else {
            int r = (value >> 16) & 0xFF, g = (value >> 8) & 0xFF, b = value & 0xFF;
            c = 2 * r > g + b ? 1 : 2 * g > r + b ? 3 : 2 * b > r + g ? 1 : 2;
        }
        char t[8];
        int n = MySnprintf(t, sizeof t, "AC(%d)", c);
        return append(t, static_cast<size_t>(n));
    };
    const char *s = src ? src : "";
    bool error = false;
    while (*s != '\0' && w < dst_length && !error) {
        char c = *s;
        auto is = [&](const char *kw) {
            for (size_t i = 0; kw[i]; i++)
                if ((s[i] & ~0x20) != kw[i])
                    return false;
            return true;
        };
        switch (state) {
        case IDLE:
            if (is("AC") || is("AF")) {
                token = s;
                keyword = KW_SKIP;
                s += 2;
                state = FINDLP;
            } else if (is("RGB")) {
                token = s;
                keyword = KW_RGB;
                s += 3;
                state = FINDLP;
            } else {
                append(&c, 1);
                s++;
            }
            break;
        case FINDLP:
            if (c == '(') {
                state = FINDPARAM;
                s++;
            } else if (c == ' ') {
                s++;
            } else {
                error = !flush(s);
            }
            break;
        case FINDPARAM:
            if (c >= '0' && c <= '9') {
                value = static_cast<DWORD>(c - '0');
                state = GETPARAM;
                s++;
            } else if (c == ' ') {
                s++;
            } else {
                error = !flush(s);
            }
            break;
        case GETPARAM:
            if (c >= '0' && c <= '9') {
                value = value * 10 + static_cast<DWORD>(c - '0');
                s++;
            } else if (c == ')') {
                s++;
                if (keyword == KW_RGB)
                    error = !rgb_done(false);
                state = IDLE;
                keyword = KW_NONE;
            } else if (c == ' ') {
                state = FINDRP;
                s++;
            } else {
                error = !flush(s);
            }
            break;
        case FINDRP:
            if (c == ')') {
                s++;
                if (keyword == KW_RGB)
                    error = !rgb_done(true);
                state = IDLE;
                keyword = KW_NONE;
            } else if (c == ' ') {
                s++;
            } else {
                error = !flush(s);
            }
            break;
        }
    }
    // A token still open at the end goes as written when it fits.
    if (!error && state != IDLE && token)
        flush(s);
    if (w >= dst_length)
        w = static_cast<WORD>(dst_length - 1);
    dst[w] = '\0';
    return w;
}
