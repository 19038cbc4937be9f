// The XUN-16 parameter protocol: the token scanner shared by the frame messages and the
// console copy, the messages of types 01, 02, 03 and 05, and the ETX framer of answers. Every
// field is written through one bounded field writer, which sends control bytes as '?' so no
// value can end a field or the message early.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "exec/report.h"
#include "util/snprintf.h"
#include "writers/multiviewers/xun16.h"
#include "writers/mvtoken.h"

namespace {

enum class Kind { none, tally, rgb, hsb, justify, font };

struct Keyword {
    const char *text;
    Kind kind;
};
constexpr Keyword keywords[] = {{"AC", Kind::tally},
                                {"RGB", Kind::rgb},
                                {"HSB", Kind::hsb},
                                {"AJ", Kind::justify},
                                {"AF", Kind::font}};

bool keyword_at(const char *p, const Keyword &k) {
    for (size_t i = 0; k.text[i] != '\0'; ++i) {
        if (toupper(static_cast<unsigned char>(p[i])) != k.text[i]) {
            return false;
        }
    }
    return true;
}

// Walks the text, copying plain characters to out (up to limit characters) and handing every
// completed token to commit(kind, value, out, &used), which may write its own replacement and
// answers false to stop the scan. A malformed token stays in the output as it was written.
// FALSE when the scan stopped because something did not fit.
template <typename Commit>
bool scan(const char *src, char *out, size_t limit, size_t *used, Commit commit) {
    size_t o = 0;
    Kind kind = Kind::none;
    mvtoken::Step step = mvtoken::Step::findlp;
    const char *token = nullptr;
    size_t token_out = 0;
    DWORD value = 0;
    bool ok = true;
    const char *p = src != nullptr ? src : "";

    auto keep_raw = [&](const char *upto) {
        size_t raw = static_cast<size_t>(upto - token);
        kind = Kind::none;
        if (token_out + raw > limit) {
            o = token_out;
            return false;
        }
        memcpy(out + token_out, token, raw);
        o = token_out + raw;
        return true;
    };
    auto copy = [&](char c) {
        if (o < limit) {
            out[o++] = c;
        }
    };

    while (*p != '\0' && o < limit && ok) {
        char c = *p;
        if (kind == Kind::none) {
            const Keyword *match = nullptr;
            for (const Keyword &k : keywords) {
                if (keyword_at(p, k)) {
                    match = &k;
                    break;
                }
            }
            if (match == nullptr) {
                copy(c);
                ++p;
                continue;
            }
            kind = match->kind;
            token = p;
            token_out = o;
            step = mvtoken::Step::findlp;
            value = 0;
            p += strlen(match->text);
            continue;
        }
        // 8-bit values wrap.
        DWORD mask = kind == Kind::tally || kind == Kind::font ? 0xFFu : 0xFFFFFFFFu;
        mvtoken::Event event = mvtoken::param_step(step, c, kind == Kind::justify, mask, &value);
        if (event == mvtoken::Event::copy) {
            copy(c);
        }
        if (event == mvtoken::Event::malformed) {
            ok = keep_raw(p); // the current character is read again outside a token
            continue;
        }
        if (event == mvtoken::Event::complete) {
            Kind done = kind;
            kind = Kind::none;
            ok = commit(done, value, out, &o);
        }
        ++p;
    }
    if (ok && kind != Kind::none) {
        keep_raw(p); // a token cut off by the end of the text stays as text when it fits
    }
    *used = o;
    return ok;
}

// A message under construction: fields each followed by NUL, never past the buffer.
struct Fields {
    BYTE *dst;
    WORD size;
    WORD used = 0;
    bool failed = false;

    // Appends the concatenation of the texts as one field, whole or not at all; one byte stays
    // free for the ETX. Control bytes go out as '?'.
    bool field(std::initializer_list<const char *> parts) {
        size_t need = 1;
        for (const char *s : parts) {
            need += strlen(s);
        }
        if (used + need + 1 > size) {
            failed = true;
            return false;
        }
        for (const char *s : parts) {
            for (; *s != '\0'; ++s) {
                BYTE ch = static_cast<BYTE>(*s);
                dst[used++] = ch < 0x20 ? '?' : ch;
            }
        }
        dst[used++] = 0;
        return true;
    }
    WORD end() {
        dst[used++] = QRMV_ETX;
        return used;
    }
};

// A parameter name from configuration: a "P:" or "T:" prefix (either case) is removed; the
// perm flag is 1 only for a capital "P:".
const char *parm_name(const char *configured, const char *fallback, char *perm) {
    *perm = '0';
    if (configured == nullptr || configured[0] == '\0') {
        return fallback;
    }
    if (configured[1] == ':' && strchr("PpTt", configured[0]) != nullptr) {
        if (configured[0] == 'P') {
            *perm = '1';
        }
        return configured + 2;
    }
    return configured;
}

// One parameter block, "parameter.<name>" and "perm=<flag> value=<value>", whole or not at all.
bool block(Fields &f, const char *name, char perm, const char *value) {
    WORD before = f.used;
    char flag[2] = {perm, 0};
    if (f.field({"parameter.", name}) && f.field({"perm=", flag, " value=", value})) {
        return true;
    }
    f.used = before;
    return false;
}

constexpr const char *colour_keywords[5] = {"txcolor", "bxcolor", "tallycolor0", "tallycolor1",
                                            "tallycolor2"};
constexpr const char *justify_keywords[4] = {"left", "center", "right", "none"};
constexpr const char *font_keywords[2] = {"bold", "italic"};

} // namespace

BOOL qrmv_text_scan(const char *text, WORD size, QRMV_FRAME_VALUES *v) {
    memset(v, 0, sizeof *v);
    size_t used = 0;
    const size_t limit = QRMV_TEXT_SIZE - 1;
    bool ok = scan(text, v->text, limit, &used, [v](Kind kind, DWORD value, char *, size_t *) {
        WORD slot = static_cast<WORD>((value >> 24) % 5);
        switch (kind) {
        case Kind::tally:
            v->tally = static_cast<BYTE>(value);
            v->tally_present = TRUE;
            break;
        case Kind::rgb:
            v->rgb[slot] = value & 0xFFFFFF;
            v->rgb_set[slot] = TRUE;
            break;
        case Kind::hsb:
            v->hsb[slot] = value & 0xFFFFFF;
            v->hsb_set[slot] = TRUE;
            break;
        case Kind::justify:
            v->justify = static_cast<BYTE>(value);
            v->justify_present = TRUE;
            break;
        case Kind::font:
            v->font = static_cast<BYTE>(value);
            v->font_present = TRUE;
            break;
        case Kind::none:
            break;
        }
        return true;
    });
    v->text[used] = '\0';
    BOOL result = TRUE;
    if (!ok || used >= limit) {
        report_error(ERR_WARNING, "Parse error");
        result = FALSE;
    }
    if (used > size) {
        v->text[size] = '\0';
    }
    return result;
}

BOOL qrmv_frame_id(const char *frame_name, char *dst, WORD size) {
    size_t n = strlen(frame_name);
    bool digits = n > 0 && strspn(frame_name, "0123456789") == n;
    int written;
    if (digits && n < 10) {
        written = snprintf(dst, size, "binding.Tally%02lu", strtoul(frame_name, nullptr, 10));
    } else if (digits) {
        written = snprintf(dst, size, "binding.Tally%s", frame_name); // too big to convert
    } else {
        written = snprintf(dst, size, "frame.%s", frame_name);
    }
    if (written < 0 || written >= size) {
        dst[0] = '\0';
        return FALSE;
    }
    return TRUE;
}

WORD qrmv_frame_message_build(WORD frame_no, const char *frame_id, const QRMV_PARM_NAMES *names,
                              const char *text, WORD size, BYTE *dst, WORD dst_size) {
    QRMV_FRAME_VALUES v;
    qrmv_text_scan(text, size, &v);
    if (v.text[0] == '\0') {
        return 0;
    }
    auto entry = [names](WORD i) -> const char * { return names != nullptr ? names->name[i] : ""; };
    // The header goes first; the blocks are gathered apart, as the count field between them
    // says how many fit.
    char frame[8];
    snprintf(frame, sizeof frame, "%04u", static_cast<unsigned>(frame_no % 10000));
    Fields m{dst, dst_size};
    if (!(m.field({"02"}) && m.field({frame}) && m.field({"SP"}) && m.field({frame_id})) ||
        m.used + 3 >= dst_size) {
        report_error(ERR_WARNING, "XUN frame message does not fit");
        return 0;
    }
    BYTE blocks[QRMV_MESSAGE_SIZE];
    WORD room = static_cast<WORD>(dst_size - m.used - 3); // the count field, at most 2 digits
    Fields b{blocks, static_cast<WORD>(room < sizeof blocks ? room : sizeof blocks)};
    int count = 0;
    bool cut = false;
    auto add = [&](const char *name, char perm, const char *value) {
        if (cut) {
            return;
        }
        if (block(b, name, perm, value)) {
            ++count;
        } else {
            cut = true;
        }
    };
    char perm;
    const char *name = parm_name(entry(PARMINFO_TEXT), "message", &perm);
    add(name, perm, v.text);
    char value[48];
    if (v.tally_present) {
        const char *configured = entry(PARMINFO_COLOUR);
        if (configured[0] != '\0') {
            name = parm_name(configured, "", &perm);
            snprintf(value, sizeof value, "%u", static_cast<unsigned>(v.tally));
            add(name, perm, value);
        } else if (v.tally <= 3) {
            add("tallystate0", '0', (v.tally & 1) ? "0" : "1");
            add("tallystate1", '0', (v.tally & 2) ? "0" : "1");
        } else {
            snprintf(value, sizeof value, "%u", static_cast<unsigned>(v.tally));
            add("tally", '0', value);
        }
    }
    for (int slot = 0; slot < 5; ++slot) {
        for (int hsb = 0; hsb < 2; ++hsb) {
            BOOL set = hsb ? v.hsb_set[slot] : v.rgb_set[slot];
            DWORD c = hsb ? v.hsb[slot] : v.rgb[slot];
            if (!set) {
                continue;
            }
            snprintf(value, sizeof value, "%s %u %u %u", hsb ? "HSB" : "RGB",
                     static_cast<unsigned>((c >> 16) & 0xFF),
                     static_cast<unsigned>((c >> 8) & 0xFF), static_cast<unsigned>(c & 0xFF));
            add(colour_keywords[slot], '0', value);
        }
    }
    if (v.justify_present) {
        name = parm_name(entry(PARMINFO_JUSTIFY), "justify", &perm);
        add(name, perm, justify_keywords[v.justify & 3]);
    }
    if (v.font_present) {
        name = parm_name(entry(PARMINFO_FONT), "font", &perm);
        add(name, perm, font_keywords[v.font & 1]);
    }
    if (cut) {
        report_error(ERR_WARNING, "XUN frame message full: parameters left off");
    }
    if (count == 0) {
        return 0;
    }
    char counted[8];
    snprintf(counted, sizeof counted, "%d", count);
    m.field({counted});
    memcpy(dst + m.used, blocks, b.used);
    m.used = static_cast<WORD>(m.used + b.used);
    return m.end();
}

WORD qrmv_cmdvar_messages(WORD frame_no, const char *frame_id, const char *cmdvar,
                          void (*send)(const BYTE *message, WORD length, void *context),
                          void *context) {
    constexpr int max_tokens = 40;
    constexpr size_t token_size = 80;
    char tokens[max_tokens][token_size];
    int n = 0;
    size_t length = 0;
    const char *p = cmdvar != nullptr ? cmdvar : "";
    // Split at every ';' and '=' and at the end; characters past 79 are dropped.
    for (size_t i = 0; n < max_tokens && i < 999; ++i) {
        char c = p[i];
        if (c == ';' || c == '=' || c == '\0') {
            tokens[n][length] = '\0';
            ++n;
            length = 0;
            if (c == '\0') {
                break;
            }
            continue;
        }
        if (length < token_size - 1) {
            tokens[n][length++] = c;
        }
    }
    if (n < 2) {
        return 0;
    }
    char frame[8];
    snprintf(frame, sizeof frame, "%04u", static_cast<unsigned>(frame_no % 10000));
    BYTE message[QRMV_MESSAGE_SIZE];
    WORD sent = 0;
    Fields m{message, sizeof message};
    WORD count_at = 0;
    int blocks = 0;
    auto open = [&] {
        m = Fields{message, sizeof message};
        m.field({"01"});
        m.field({frame});
        m.field({"SP"});
        m.field({frame_id});
        count_at = m.used;
        m.field({"00"}); // filled in when the message is finished
        blocks = 0;
    };
    auto finish = [&] {
        char digits[4];
        snprintf(digits, sizeof digits, "%02d", blocks % 100);
        message[count_at] = static_cast<BYTE>(digits[0]);
        message[count_at + 1] = static_cast<BYTE>(digits[1]);
        WORD len = m.end();
        send(message, len, context);
        ++sent;
    };
    open();
    for (int i = 0; i + 1 < n; i += 2) {
        char perm;
        const char *name = parm_name(tokens[i], "", &perm);
        if (!block(m, name, perm, tokens[i + 1])) {
            report_error(ERR_WARNING, "XUN parameter block does not fit");
            continue;
        }
        ++blocks;
        if (m.used > 900) {
            finish();
            open();
        }
    }
    if (blocks > 0) {
        finish();
    }
    return sent;
}

void qrmv_parameter_names_parse(const char *cmdvar, QRMV_PARM_NAMES *names) {
    memset(names, 0, sizeof *names);
    const char *p = cmdvar != nullptr ? cmdvar : "";
    WORD entry = 0;
    size_t length = 0;
    for (size_t i = 0; i < 119 && entry < QRMV_PARM_COUNT; ++i) {
        char c = p[i];
        if (c == ';' || c == '\0') {
            ++entry;
            length = 0;
            if (c == '\0') {
                break;
            }
            continue;
        }
        if (length < QRMV_PARM_NAMESIZE - 1) {
            names->name[entry][length++] = c;
        }
    }
}

WORD qrmv_chassis_message_build(const char *chassis_name, const char *text, BYTE *dst,
                                WORD dst_size) {
    Fields m{dst, dst_size};
    m.field({"03"});
    m.field({"0000"});
    m.field({"SP"});
    m.field({"device.", chassis_name});
    m.field({"1"});
    m.field({"currentframe"});
    m.field({text != nullptr ? text : ""});
    if (m.failed) {
        report_error(ERR_WARNING, "XUN chassis message does not fit");
        return 0;
    }
    return m.end();
}

WORD qrmv_heartbeat_build(BYTE *dst, WORD dst_size) {
    Fields m{dst, dst_size};
    m.field({"05"});
    m.field({"HBREQ"});
    return m.failed ? 0 : m.end();
}

WORD qrmv_rx_frame(const BYTE *data, size_t length, BOOL *overrun) {
    *overrun = FALSE;
    WORD messages = 0;
    WORD held = 0; // bytes of the message being gathered
    for (size_t i = 0; i < length; ++i) {
        if (held >= QRMV_RX_MESSAGE_SIZE) {
            *overrun = TRUE; // the partial message and the rest of the read are dropped
            break;
        }
        ++held;
        if (data[i] == QRMV_ETX) {
            ++messages;
            held = 0;
        }
    }
    return messages;
}

WORD qrmvfrm_text_copy(WORD, char *dst, const char *src, WORD dst_length) {
    if (dst == nullptr || dst_length == 0) {
        return 0;
    }
    size_t used = 0;
    const size_t limit = dst_length;
    bool ok = scan(src, dst, limit, &used, [limit](Kind kind, DWORD value, char *out, size_t *o) {
        int tone = 0; // 1 red, 2 green, 3 blue
        if (kind == Kind::tally) {
            tone = (value & 1) ? 1 : (value & 2) ? 3 : 2;
        } else if ((kind == Kind::rgb || kind == Kind::hsb) && (value >> 24) == 0) {
            DWORD r = (value >> 16) & 0xFF, g = (value >> 8) & 0xFF, b = value & 0xFF;
            if (kind == Kind::rgb) {
                tone = r > g + b ? 1 : b > g + r ? 3 : 2;
            } else {
                DWORD h = r % 240;
                tone = (h < 41 || h > 199) ? 1 : h < 120 ? 2 : 3;
            }
        }
        if (tone == 0) {
            return true; // justification, font, other colour slots: nothing
        }
        if (*o + 5 > limit) {
            return false;
        }
        char token[8];
        snprintf(token, sizeof token, "AC(%d)", tone);
        memcpy(out + *o, token, 5);
        *o += 5;
        return true;
    });
    if (!ok) {
        report_error(ERR_WARNING, "Parse error");
    }
    if (used < dst_length) {
        dst[used] = '\0';
        return static_cast<WORD>(used);
    }
    dst[dst_length - 1] = '\0';
    return 0;
}
