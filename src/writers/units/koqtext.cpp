// Console renderings of the maker's display texts. The evaluated text is parsed by one state
// machine into a bounded buffer (colour tokens kept and translated for the console, attribute
// tokens dropped, the flags of a line-16 section read out), then assembled with tally lamps or
// tally blocks on either side.
#include "writers/units/koqtext.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "console/conrpt.h"
#include "console/links/zebcona.h"
#include "statdev/info.h"
#include "statdev/statdev.h"

namespace {

enum CPY_STATE {
    CPYS_IDLE,
    CPYS_FINDLP,
    CPYS_FINDPARAM,
    CPYS_GETPARAM,
    CPYS_FINDRP,
    CPYS_FINDVGPI,
    CPYS_GETVGPI,
    CPYS_GETFLG,
};

enum CPY_KEYWORD { CPYKS_IDLE, CPYKS_FINDCL, CPYKS_FINDLN, CPYKS_SKIPKW, CPYKS_FINDJS };

constexpr BYTE colour_map[4] = {2, 1, 2, 3};
constexpr BYTE colour_map1[4] = {2, 1, 2, 3}; // while the serial console link is online
constexpr BYTE colour_map2[4] = {0, 1, 2, 3};
constexpr BYTE NO_TALLY = 0xFF;

constexpr WORD KOQMSGINFO_VALID = 0;
constexpr WORD KOQMSGINFO_PORT = 2;
constexpr WORD KOQNET_SIGNATURE = 0xAAAA;
constexpr WORD VIPNETINFO_VALID = 0;
constexpr WORD VIPNETINFO_PORT = 1;
constexpr WORD VIPNET_SIGNATURE = 0xABCD;

// How one member parses.
struct FORM {
    bool two_colour;
    const BYTE *map;  // colour map of the lamp form
    bool two_digits;  // "AC(%02d)"
    WORD buffer_size; // the last position is the terminator's
};

bool starts(const char *p, const char *word) {
    for (; *word; p++, word++)
        if (toupper(static_cast<unsigned char>(*p)) != *word)
            return false;
    return true;
}

bool digit(char c) {
    return c >= '0' && c <= '9';
}

// A two-colour tally token "AC(###)" of 256 or more: its value, or -1.
int tally_token(const char *p) {
    if (!starts(p, "AC(") || !digit(p[3]) || !digit(p[4]) || !digit(p[5]) || p[6] != ')')
        return -1;
    int v = (p[3] - '0') * 100 + (p[4] - '0') * 10 + (p[5] - '0');
    return v >= 256 ? v : -1;
}

struct PARSED {
    char text[256];
    WORD length = 0;
    bool flags[8] = {};
    int flag_count = 0;
    BYTE left = NO_TALLY, right = NO_TALLY;
};

class PARSER {
public:
    PARSER(const FORM &form, PARSED *out) : form_(form), out_(out) {}

    void run(const char *src) {
        src_ = src;
        pos_ = 0;
        while (src_[pos_] != '\0' && out_->length < capacity() && !error_)
            step();
        if (state_ != CPYS_IDLE && !error_)
            append(src_ + token_, static_cast<WORD>(strlen(src_ + token_)), false);
        out_->text[out_->length] = '\0';
    }

private:
    WORD capacity() const { return static_cast<WORD>(form_.buffer_size - 1); }
    WORD room() const { return static_cast<WORD>(capacity() - out_->length); }

    // Appends n characters; with cut, as many as fit; otherwise all or none.
    bool append(const char *s, WORD n, bool cut) {
        if (n > room()) {
            if (!cut)
                return false;
            n = room();
        }
        memcpy(out_->text + out_->length, s, n);
        out_->length = static_cast<WORD>(out_->length + n);
        return true;
    }
    void copy() {
        append(src_ + pos_, 1, false);
        pos_++;
    }
    // The pending token's characters as plain text, the current character read again.
    void flush() {
        if (!append(src_ + token_, static_cast<WORD>(pos_ - token_), false)) {
            error_ = true;
            return;
        }
        state_ = CPYS_IDLE;
    }
    void keyword(CPY_KEYWORD k, size_t length) {
        token_ = pos_;
        keyword_ = k;
        pos_ += length;
        state_ = CPYS_FINDLP;
    }
    void complete() {
        if (room() < pos_ + 1 - token_) {
            error_ = true;
            return;
        }
        pos_++;
        char piece[16] = "";
        switch (keyword_) {
        case CPYKS_FINDCL:
            if (colour_ <= 255) {
                if (form_.two_colour)
                    snprintf(piece, sizeof piece, "AC(%d)", colour_);
                else
                    snprintf(piece, sizeof piece, form_.two_digits ? "AC(%02d)" : "AC(%d)",
                             form_.map[colour_ & 3]);
            }
            append(piece, static_cast<WORD>(strlen(piece)), true);
            state_ = CPYS_IDLE;
            break;
        case CPYKS_FINDJS:
            snprintf(piece, sizeof piece, "AJ(%d)", value_);
            append(piece, static_cast<WORD>(strlen(piece)), true);
            state_ = CPYS_IDLE;
            break;
        default:
            state_ = line_ == 16 ? CPYS_FINDVGPI : CPYS_IDLE;
            break;
        }
    }
    // The parameter's variable: colour and line take effect as their digits are read.
    WORD &value() { return keyword_ == CPYKS_FINDCL ? colour_ : keyword_ == CPYKS_FINDLN ? line_ : value_; }

    void idle() {
        const char *p = src_ + pos_;
        int tally = form_.two_colour ? tally_token(p) : -1;
        if (tally >= 0) {
            if (tally <= 259)
                out_->left = static_cast<BYTE>(tally & 3);
            else
                out_->right = static_cast<BYTE>(tally & 3);
            pos_ += 7;
        } else if (starts(p, "AC")) {
            keyword(CPYKS_FINDCL, 2);
        } else if (!form_.two_colour && starts(p, "LIN")) {
            keyword(CPYKS_FINDLN, 3);
        } else if (form_.two_colour && (starts(p, "LIN") || starts(p, "DUR"))) {
            keyword(CPYKS_SKIPKW, 3);
        } else if (form_.two_colour && starts(p, "AJ")) {
            keyword(CPYKS_FINDJS, 2);
        } else if (starts(p, "AJ") || starts(p, "AG") || starts(p, "AF") || starts(p, "AT") ||
                   starts(p, "GC") || starts(p, "SP")) {
            keyword(CPYKS_SKIPKW, 2);
        } else if (line_ != 16) {
            copy();
        } else if (digit(*p)) {
            // A flag item belongs to the line-16 token only.
            if (keyword_ != CPYKS_FINDLN)
                error_ = true;
            else
                state_ = CPYS_FINDVGPI;
        } else {
            pos_++;
        }
    }

    void step() {
        char c = src_[pos_];
        switch (state_) {
        case CPYS_IDLE:
            idle();
            break;
        case CPYS_FINDLP:
            if (c == '(') {
                pos_++;
                state_ = CPYS_FINDPARAM;
            } else if (c == ' ') {
                pos_++;
            } else {
                flush();
            }
            break;
        case CPYS_FINDPARAM:
            if (keyword_ == CPYKS_SKIPKW) {
                if (c == ')') {
                    keyword_ = CPYKS_IDLE;
                    state_ = CPYS_IDLE;
                }
                pos_++;
            } else if (digit(c)) {
                value() = static_cast<WORD>(c - '0');
                pos_++;
                state_ = CPYS_GETPARAM;
            } else if (c == ' ') {
                copy();
            } else {
                flush();
            }
            break;
        case CPYS_GETPARAM:
            if (digit(c)) {
                value() = static_cast<WORD>(value() * 10 + (c - '0'));
                pos_++;
            } else if (c == ')') {
                complete();
            } else if (c == ' ') {
                pos_++;
                state_ = CPYS_FINDRP;
            } else {
                copy();
            }
            break;
        case CPYS_FINDRP:
            if (c == ')')
                complete();
            else if (c == ' ')
                copy();
            else
                flush();
            break;
        case CPYS_FINDVGPI:
            pos_++;
            if (digit(c))
                state_ = CPYS_GETVGPI;
            break;
        case CPYS_GETVGPI:
            pos_++;
            if (c == '=')
                state_ = CPYS_GETFLG;
            break;
        case CPYS_GETFLG:
            pos_++;
            if (digit(c)) {
                if (out_->flag_count < 8)
                    out_->flags[out_->flag_count++] = c != '0';
                state_ = CPYS_IDLE;
            }
            break;
        }
    }

    const FORM &form_;
    PARSED *out_;
    const char *src_ = "";
    size_t pos_ = 0, token_ = 0;
    CPY_STATE state_ = CPYS_IDLE;
    CPY_KEYWORD keyword_ = CPYKS_IDLE;
    WORD colour_ = 0, line_ = 1, value_ = 0;
    bool error_ = false;
};

// The report text built piece by piece; a piece that does not fit empties it.
class ASSEMBLY {
public:
    ASSEMBLY(char *dst, WORD length) : dst_(dst), length_(length) {}
    void add(const std::string &piece) {
        if (failed_)
            return;
        if (total_ + piece.size() > length_) {
            failed_ = true;
            return;
        }
        memcpy(dst_ + total_, piece.data(), piece.size());
        total_ += piece.size();
    }
    WORD finish() {
        if (failed_)
            total_ = 0;
        dst_[total_] = '\0';
        return static_cast<WORD>(total_);
    }

private:
    char *dst_;
    size_t length_;
    size_t total_ = 0;
    bool failed_ = false;
};

void lamps(ASSEMBLY *a, const PARSED &p, int first) {
    for (int i = first; i < 8; i += 2) {
        if (i >= p.flag_count)
            break;
        a->add(p.flags[i] ? "AF(16)AC(1)CHR(219)" : "AF(16)AC(0)CHR(219)");
        if (i + 2 < p.flag_count)
            a->add("AF(0) ");
    }
}

WORD lamp_copy(const FORM &form, char *dst, const char *src, WORD dst_length) {
    if (dst == nullptr)
        return 0;
    PARSED parsed;
    PARSER(form, &parsed).run(src ? src : "");
    ASSEMBLY a(dst, dst_length);
    a.add("AJ(0)");
    lamps(&a, parsed, 0);
    a.add("AC(2)AJ(1)");
    a.add(parsed.text);
    a.add("AJ(2)");
    lamps(&a, parsed, 1);
    return a.finish();
}

WORD empty(char *dst) {
    if (dst)
        dst[0] = '\0';
    return 0;
}

// Whether a networked device is bound by its driver (signature word) to a port in range.
bool bound(SDVIDX statdev_index, WORD valid_word, WORD signature, WORD port_word, WORD max_port) {
    WORD mark = 0, port = 0;
    statdev_info_get(statdev_index, valid_word, &mark);
    statdev_info_get(statdev_index, port_word, &port);
    return mark == signature && port <= max_port;
}

const BYTE *console_map() {
    return ZEBcona_online() ? colour_map1 : colour_map2;
}

} // namespace

WORD evertz_text_copy(PPORT, char *dst, const char *src, WORD dst_length) {
    const FORM form{false, colour_map, false, 256};
    return lamp_copy(form, dst, src, dst_length);
}

WORD koq3590e_text_copy(PPORT, char *dst, const char *src, WORD dst_length, SDVIDX statdev_index) {
    if (!bound(statdev_index, KOQMSGINFO_VALID, KOQNET_SIGNATURE, KOQMSGINFO_PORT, 255))
        return empty(dst);
    const FORM form{false, console_map(), false, 256};
    return lamp_copy(form, dst, src, dst_length);
}

WORD _vipnet_text_copy(PPORT, char *dst, const char *src, WORD dst_length, SDVIDX statdev_index) {
    if (!bound(statdev_index, VIPNETINFO_VALID, VIPNET_SIGNATURE, VIPNETINFO_PORT, 127))
        return empty(dst);
    const FORM form{false, console_map(), true, 256};
    return lamp_copy(form, dst, src, dst_length);
}

WORD vipnet_text_copy(PPORT port, char *dst, const char *src, WORD dst_length,
                      SDVIDX statdev_index) {
    statdev_lockr hold(statdev_index);
    return _vipnet_text_copy(port, dst, src, dst_length, statdev_index);
}

WORD koq8378_text_copy(PPORT, char *dst, const char *src, WORD dst_length, BOOL dual, WORD section) {
    if (dst == nullptr)
        return 0;
    const FORM form{true, nullptr, false, 128};
    PARSED parsed;
    PARSER(form, &parsed).run(src ? src : "");
    ASSEMBLY a(dst, dst_length);
    if (parsed.left == NO_TALLY && parsed.right == NO_TALLY) {
        a.add(parsed.text);
        return a.finish();
    }
    char block[48];
    if (parsed.left != NO_TALLY && (!dual || section == 1)) {
        snprintf(block, sizeof block, "AJ(0)AC(%d)AF(16) AC(2)AF(0)", parsed.left);
        a.add(block);
    }
    a.add(parsed.text);
    if (parsed.right != NO_TALLY && (!dual || section == 2)) {
        snprintf(block, sizeof block, "AJ(2)AC(%d)AF(16) AC(2)AF(0)", parsed.right);
        a.add(block);
    }
    return a.finish();
}

WORD koq8378_single_text_copy(PPORT port, char *dst, const char *src, WORD dst_length, BOOL,
                              WORD section) {
    return koq8378_text_copy(port, dst, src, dst_length, FALSE, section);
}

WORD koq8378_dual_text_copy(PPORT port, char *dst, const char *src, WORD dst_length, BOOL,
                            WORD section) {
    return koq8378_text_copy(port, dst, src, dst_length, TRUE, section);
}

// The console report's renderers of these types.
namespace {

WORD report_evertz(WORD port, char *out, WORD room, const char *text, DWORD) {
    return evertz_text_copy(port, out, text, room);
}

WORD report_koq3590e(WORD port, char *out, WORD room, const char *text, DWORD statdev_index) {
    return koq3590e_text_copy(port, out, text, room, statdev_index);
}

WORD report_vipnet(WORD port, char *out, WORD room, const char *text, DWORD statdev_index) {
    return vipnet_text_copy(port, out, text, room, statdev_index);
}

WORD report_koq8378(WORD port, char *out, WORD room, const char *text, DWORD statdev_index) {
    WORD section_count = 1, section = 1;
    {
        statdev_lockr sd(statdev_index);
        if (sd) {
            section_count = sd->section_count;
            section = sd->section;
        }
    }
    return koq8378_text_copy(port, out, text, room, section_count > 1, section);
}

} // namespace

void koqtext_bind() {
    conrpt_text_copy_register(SD_KOQ_3590, report_evertz);
    conrpt_text_copy_register(SD_KOQ_3590NET, report_koq3590e);
    conrpt_text_copy_register(SD_KOQ_3590FRM, report_koq3590e);
    conrpt_text_copy_register(SD_KOQ_VIPNET, report_vipnet);
    conrpt_text_copy_register(SD_KOQ_XUN4HD, report_vipnet);
    conrpt_text_copy_register(SD_KOQ_2COLOUR, report_koq8378);
}
