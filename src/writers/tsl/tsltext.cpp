// Console text of TSL 3.1 serial displays for the status device report: colour tokens become
// the console's colour codes, the layout tokens (AJ, AF, AG, AT, GC, SP, LIN) are removed, and
// everything else is copied. One pass, bounded by the destination, no state between calls.
#include <cctype>

#include "comm/devmodel.h"
#include "comm/ports.h"
#include "core/settings.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "writers/tsl/tslfmt.h"

namespace {

constexpr int TSL_TEXT_TRACE_FLAG = 16;
constexpr BYTE colour_map[4] = {2, 1, 3, 2};

enum CopyKeyword { CPYKS_IDLE = 0, CPYKS_FINDCL = 1, CPYKS_SKIPKW = 3 };
enum CopyState {
    CPYS_IDLE = 0,
    CPYS_FINDLP = 1,
    CPYS_FINDPARAM = 2,
    CPYS_GETPARAM = 3,
    CPYS_FINDRP = 4,
};

bool name_at(const char *p, const char *name) {
    for (; *name; p++, name++)
        if (std::tolower(static_cast<unsigned char>(*p)) != *name)
            return false;
    return true;
}

// The token name at p: its length and kind, or 0 when p starts no token.
WORD token_name(const char *p, CopyKeyword *kind) {
    *kind = CPYKS_SKIPKW;
    if (name_at(p, "ac")) {
        *kind = CPYKS_FINDCL;
        return 2;
    }
    if (name_at(p, "lin"))
        return 3;
    if (name_at(p, "aj") || name_at(p, "ag") || name_at(p, "af") || name_at(p, "at") ||
        name_at(p, "gc") || name_at(p, "sp"))
        return 2;
    *kind = CPYKS_IDLE;
    return 0;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Replays an unfinished token (name_length characters of name, then what followed) and calls
// put for each character the scan consumed without writing it out; the characters the scan
// already wrote are left out, so nothing appears twice.
template <typename Put>
void unwritten_token_chars(const char *token, const char *end, WORD name_length, CopyKeyword kind,
                           Put put) {
    const char *p = token;
    for (WORD i = 0; i < name_length && p < end; i++)
        put(*p++);
    CopyState state = CPYS_FINDLP;
    for (; p < end; p++) {
        char c = *p;
        switch (state) {
        case CPYS_FINDLP:
            put(c);
            if (c == '(')
                state = CPYS_FINDPARAM;
            break;
        case CPYS_FINDPARAM:
            if (kind == CPYKS_SKIPKW || is_digit(c)) {
                put(c);
                if (kind == CPYKS_FINDCL)
                    state = CPYS_GETPARAM;
            }
            break;
        case CPYS_GETPARAM:
            if (is_digit(c) || c == ' ')
                put(c);
            if (c == ' ')
                state = CPYS_FINDRP;
            break;
        default: // CPYS_FINDRP: only written spaces follow
            break;
        }
    }
}

bool tsl_text_trace_on(PPORT port) {
    if (debug_flag[TSL_TEXT_TRACE_FLAG])
        return true;
    if ((debug_output_verbosity & 1) == 0)
        return false;
    LPORT logical_port = _get_logical_port(RM_TSLHDLR, port, FALSE);
    return logical_port != 0xFFFF && logical_port == debug_channel_now();
}

} // namespace

WORD tsl_text_copy(PPORT port, char *dst, const char *src, WORD dst_length) {
    if (dst_length == 0)
        return 0;
    WORD wr = 0;
    const char *rd = src;
    const char *token = src;
    WORD name_length = 0;
    CopyKeyword kind = CPYKS_IDLE;
    CopyState state = CPYS_IDLE;
    WORD colour = 0;
    bool parse_error = false;

    auto room = [&]() { return static_cast<WORD>(dst_length - wr); };
    auto token_length = [&]() { return static_cast<WORD>(rd - token); };
    // Writes the token text unchanged and resumes at the current character.
    auto literal_copy = [&]() {
        WORD n = token_length();
        if (room() < n) {
            parse_error = true;
            return;
        }
        for (WORD i = 0; i < n; i++)
            dst[wr++] = token[i];
        state = CPYS_IDLE;
    };
    auto complete_colour = [&]() {
        if (room() < token_length()) {
            parse_error = true;
            return;
        }
        if (colour <= 255) {
            char code[8] = {'A', 'C', '(', static_cast<char>('0' + colour_map[colour & 3]), ')'};
            for (int i = 0; i < 5 && wr < dst_length; i++)
                dst[wr++] = code[i];
        }
        rd++;
        state = CPYS_IDLE;
    };
    // Inside a token's brackets a space goes into the text; anything else unlooked-for makes
    // the token plain text.
    auto space_or_literal = [&](char c) {
        if (c == ' ') {
            dst[wr++] = c;
            rd++;
        } else {
            literal_copy();
        }
    };

    while (*rd != '\0' && wr < dst_length && !parse_error) {
        char c = *rd;
        switch (state) {
        case CPYS_IDLE:
            name_length = token_name(rd, &kind);
            if (name_length == 0) {
                dst[wr++] = c;
                rd++;
                break;
            }
            token = rd;
            rd += name_length;
            colour = 0;
            state = CPYS_FINDLP;
            break;
        case CPYS_FINDLP:
            if (c == '(') {
                state = CPYS_FINDPARAM;
                rd++;
            } else if (c == ' ') {
                rd++;
            } else {
                literal_copy();
            }
            break;
        case CPYS_FINDPARAM:
            if (kind == CPYKS_SKIPKW) {
                rd++;
                if (c == ')')
                    state = CPYS_IDLE;
            } else if (is_digit(c)) {
                colour = static_cast<WORD>(c - '0');
                state = CPYS_GETPARAM;
                rd++;
            } else {
                space_or_literal(c);
            }
            break;
        case CPYS_GETPARAM:
            if (is_digit(c)) {
                colour = static_cast<WORD>(colour * 10 + (c - '0'));
                rd++;
            } else if (c == ' ') {
                state = CPYS_FINDRP;
                rd++;
            } else if (c == ')') {
                complete_colour();
            } else {
                dst[wr++] = c;
                rd++;
            }
            break;
        case CPYS_FINDRP:
            if (c == ')') {
                complete_colour();
            } else {
                space_or_literal(c);
            }
            break;
        }
    }

    if (state != CPYS_IDLE && !parse_error) {
        WORD n = 0;
        unwritten_token_chars(token, rd, name_length, kind, [&](char) { n++; });
        if (room() >= n)
            unwritten_token_chars(token, rd, name_length, kind, [&](char ch) { dst[wr++] = ch; });
    }
    if (wr >= dst_length)
        wr = static_cast<WORD>(dst_length - 1);
    dst[wr] = '\0';

    if (tsl_text_trace_on(port))
        dbg_printf("\nTSL:SDR text <%s>", dst);
    return wr;
}
