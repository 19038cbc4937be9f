// Rendering of an evaluated display text into TSL fields: the AC (colour), AF (ignored) and AJ
// (justification) tokens, the two half-display slots of paired displays, and the text columns
// each layout sends. Pure: the message outputs feed it the device texts they read.
#include <cstring>
#include <utility>

#include "writers/tsl/tslfmt.h"

namespace {

struct TSL_TOKEN {
    char name;    // 'C', 'F' or 'J' for AC, AF and AJ; 0 for display text
    WORD length;  // characters consumed
    DWORD number; // the argument; its low bits are exact even when it wraps
    bool huge;    // the argument did not fit 32 bits
};

// Reads one token or one display character at p (not at the terminator).
TSL_TOKEN tsl_token_read(const char *p) {
    static constexpr const char *names[] = {"AC", "AF", "AJ"};
    for (const char *name : names) {
        if (!check_function_text(p, name, TRUE))
            continue;
        TSL_TOKEN token{name[1], 3, 0, false};
        const char *q = p + 3;
        if (*q == ')')
            break; // an empty argument converts no number: display text
        while (*q >= '0' && *q <= '9') {
            DWORD next = token.number * 10 + static_cast<DWORD>(*q - '0');
            if (next / 10 != token.number)
                token.huge = true;
            token.number = next;
            q++;
        }
        token.length = static_cast<WORD>(q + 1 - p);
        return token;
    }
    return TSL_TOKEN{0, 1, 0, false};
}

WORD tsl_justify_of(const TSL_TOKEN &token) {
    return token.huge ? 0 : static_cast<WORD>(token.number + 1);
}

struct TSL_SLOT {
    const char *text; // null: the slot is empty
    WORD section;
    WORD start;
    WORD length;
    BYTE owner; // 0 the device, 1 the partner
};

} // namespace

void tsl_render(TslLayout layout, const char *text, WORD section, const char *partner_text,
                WORD partner_section, TSL_RENDER *out) {
    std::memset(out, 0, sizeof *out);
    if (layout == TslLayout::serial31) {
        // The device alone: every display character in order, the last AC number is the nibble.
        WORD n = 0;
        for (const char *p = text; *p != '\0';) {
            TSL_TOKEN token = tsl_token_read(p);
            if (token.name == 'C')
                out->tally_bits = static_cast<BYTE>(token.number);
            else if (token.name == 'J')
                out->justify = tsl_justify_of(token);
            else if (token.name == 0 && n < TSL_RENDER_TEXT_SIZE - 1)
                out->text[n++] = *p;
            p += token.length;
        }
        out->slot_used = 1;
        return;
    }

    const bool tsl5 = layout == TslLayout::tsl5_udp || layout == TslLayout::tsl5_tcp;
    const WORD width = layout == TslLayout::tsl5_tcp ? TSL5_TEXT_SIZE : TSL_TEXT_SIZE;
    TSL_SLOT slots[2] = {{text, section, 0, width, 0}, {nullptr, 0, 0, 0, 1}};
    if (partner_text) {
        slots[1] = {partner_text, partner_section, static_cast<WORD>(width - width / 2),
                    static_cast<WORD>(width / 2), 1};
        slots[0].length = static_cast<WORD>(width - width / 2);
        if (partner_section < section) {
            std::swap(slots[0].text, slots[1].text);
            std::swap(slots[0].section, slots[1].section);
            std::swap(slots[0].owner, slots[1].owner);
        }
    } else if (section != 1 && !tsl5) {
        // A lone second half fills the display from column 0 but keeps its own colour byte.
        // The 5.0 packets carry only slot 0's colour, so there a lone device stays in slot 0.
        slots[1] = slots[0];
        slots[0] = {nullptr, 0, 0, 0, 1};
    }
    if (layout == TslLayout::tsl5_tcp)
        slots[1].length = 0;

    if (layout == TslLayout::tsl34)
        std::memset(out->text, ' ', TSL_TEXT_SIZE);
    WORD slot0_count = 0;
    for (int s = 0; s < 2; s++) {
        const TSL_SLOT &slot = slots[s];
        if (!slot.text || slot.length == 0)
            continue;
        out->slot_used |= static_cast<BYTE>(1 << s);
        out->slot_owner[s] = slot.owner;
        if (layout != TslLayout::tsl5_udp)
            std::memset(out->text + slot.start, ' ', slot.length);
        BYTE colour = 0;
        WORD text_count = 0;
        int colour_count = 0;
        for (const char *p = slot.text; *p != '\0';) {
            TSL_TOKEN token = tsl_token_read(p);
            if (token.name == 'C') {
                BYTE n = static_cast<BYTE>(token.number & 3);
                switch (++colour_count) {
                case 1:
                    colour = static_cast<BYTE>(n << 2);
                    break;
                case 2:
                    colour = static_cast<BYTE>(colour | n | (n << 4));
                    break;
                case 3:
                    colour = static_cast<BYTE>((colour & 0xFC) | n);
                    break;
                case 4:
                    out->tally_bits = static_cast<BYTE>(token.number & 0x0F);
                    break;
                default:
                    break;
                }
            } else if (token.name == 'J') {
                out->justify = tsl_justify_of(token);
            } else if (token.name == 0 && text_count < slot.length) {
                out->text[slot.start + text_count++] = *p;
            }
            p += token.length;
        }
        out->colour[s] = colour;
        if (s == 0)
            slot0_count = text_count;
    }
    if (layout == TslLayout::tsl5_tcp)
        out->text[slot0_count] = '\0';
    else if (layout == TslLayout::tsl34)
        out->text[TSL_TEXT_SIZE] = '\0';
}
