// The steps of the Kaleido and Zandar drivers that are no templates: the layout router's
// definition and a window's text taken out of its evaluated text.
#include "writers/mv_layout.h"

#include <cctype>
#include <cstring>

#include "comm/devsetup.h"
#include "router/rdef.h"
#include "router/router.h"
#include "util/snprintf.h"
#include "util/strings.h"

MEMIDX mv_layout_router_create(const char *family, WORD outputs) {
    char unit = get_faux_hex_char(my_interface_no);
    char c = get_faux_hex_char(static_cast<WORD>(my_interface_no + 1));
    char record_text[80];
    int n = MySnprintf(record_text, sizeof record_text,
                       "%c0"
                       "0000000000000000"
                       "00"
                       "100"
                       "%03X"
                       "%s%c%c",
                       unit ? unit : '0', outputs, family, c, 0);
    WORD length = 0;
    router_create(record_text, &length, static_cast<WORD>(n + 1), 2, 255);
    char name[16];
    MySnprintf(name, sizeof name, "%s%c", family, c);
    MEMIDX router = NULL_MEMIDX;
    return find_router_index(name, &router) ? router : 0xFFFF;
}

int mv_window_scan(const char *evaluated, char (&text)[MV_WINDOW_TEXT],
                   void (*colour)(void *context, WORD value, bool spaced), void *context) {
    constexpr WORD BUF = MV_WINDOW_TEXT;
    WORD w = 0;
    enum { FINDKW, COLOUR, JUSTIFY } kw = FINDKW;
    enum { FINDLP, FINDPARAM1, GETPARAM1, FINDRP } state = FINDLP;
    const char *s = evaluated ? evaluated : "";
    const char *token = nullptr;
    WORD value = 0;
    bool error = false;
    auto copy = [&](char c) { text[w++] = c; };
    // A keyword that turns out to be none goes into the text as it stood.
    auto flush = [&]() {
        WORD n = static_cast<WORD>(s - token);
        if (BUF - w < n) {
            error = true;
            return;
        }
        memcpy(text + w, token, n);
        w = static_cast<WORD>(w + n);
        kw = FINDKW;
    };
    // Inside a keyword's brackets a space goes into the text; anything else unlooked-for ends
    // the keyword.
    auto space_or_flush = [&](char c) {
        if (c == ' ') {
            copy(c);
            s++;
        } else {
            flush();
        }
    };
    while (*s && w < BUF - 1 && !error) {
        char c = *s;
        bool digit = c >= '0' && c <= '9';
        if (kw == FINDKW) {
            char u1 = static_cast<char>(toupper(static_cast<unsigned char>(s[1])));
            if ((c == 'A' || c == 'a') && (u1 == 'C' || u1 == 'J')) {
                token = s;
                kw = u1 == 'C' ? COLOUR : JUSTIFY;
                state = FINDLP;
                s += 2;
            } else {
                copy(c);
                s++;
            }
            continue;
        }
        switch (state) {
        case FINDLP:
            if (c == '(') {
                state = FINDPARAM1;
                s++;
            } else if (c == ' ') {
                s++;
            } else {
                flush();
            }
            break;
        case FINDPARAM1:
            if (digit) {
                value = static_cast<WORD>(c - '0');
                state = kw == COLOUR ? GETPARAM1 : FINDRP;
                s++;
            } else {
                space_or_flush(c);
            }
            break;
        case GETPARAM1:
            if (digit) {
                value = static_cast<WORD>(value * 10 + (c - '0'));
                s++;
            } else if (c == ')') {
                colour(context, value, false);
                kw = FINDKW;
                s++;
            } else if (c == ' ') {
                state = FINDRP;
                s++;
            } else {
                copy(c);
                s++;
            }
            break;
        case FINDRP:
            if (c == ')') {
                if (kw == COLOUR)
                    colour(context, value, true);
                kw = FINDKW;
                s++;
            } else {
                space_or_flush(c);
            }
            break;
        }
    }
    if (kw != FINDKW && !error && !*s)
        flush();
    text[w < BUF ? w : BUF - 1] = '\0';
    return error || w >= BUF - 1 ? -1 : w;
}

int mv_window_text(const char *evaluated, WORD size, char (&text)[MV_WINDOW_TEXT],
                   void (*colour)(void *, WORD), void *context) {
    struct Plain {
        void (*colour)(void *, WORD);
        void *context;
    } plain{colour, context};
    int w = mv_window_scan(
        evaluated, text,
        [](void *c, WORD value, bool) {
            Plain *p = static_cast<Plain *>(c);
            p->colour(p->context, value);
        },
        &plain);
    if (w < 0) {
        report_error(ERR_WARNING, "Parse error");
        return -1;
    }
    if (size > 0 && w > size) {
        w = size;
        text[w] = '\0';
    }
    return w;
}
