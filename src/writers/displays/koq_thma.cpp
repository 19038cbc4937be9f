// Thomson under-monitor displays on serial lines: the family's table for the serial
// status-write engine (no pacing, one display re-sent per idle cycle), its ZD/ZT update, its
// text rules and the console's report text. Its entries (row 138, type 45) are koq_thma::*.
#include "writers/displays/koq_thma.h"

#include <cctype>
#include <cstring>

#include "exec/report.h"
#include "statdev/dispatch.h"
#include "statdev/names.h"
#include "util/snprintf.h"

SERSTW_STATE koq_thma_ctrl;

const SERSTW_DRIVER koq_thma_driver = {
    RM_KOQ_THMA,
    SD_KOQ_THMA,
    THMA_SIGNATURE,
    "THMA:",
    "THMA:",
    "38400/8/e/1",
    "THMAUMD",
    0,
    FALSE,
    FALSE,
    TRUE,
    koq_thma::task,
    koq_thma::intpt,
    koq_thma_parse,
    koq_thma_form_cmd,
};

void koq_thma_parse(const char *text, SERSTW_UPDATE *update) {
    update->length = 0;
    update->tally = 0;
    for (const char *at = text; *at;) {
        int32_t number;
        WORD taken;
        if (serstw_token(at, "AC", &number, &taken)) {
            update->tally = static_cast<WORD>(number & 3);
            at += taken;
        } else if (serstw_token(at, "AF", &number, &taken) ||
                   serstw_token(at, "AJ", &number, &taken)) {
            at += taken;
        } else {
            if (update->length < sizeof update->text - 1)
                update->text[update->length++] = *at;
            at++;
        }
    }
    update->text[update->length] = '\0';
}

WORD koq_thma_form_cmd(SDVIDX statdev_index, const char *text, WORD tally, BYTE *out, WORD size) {
    if (size <= 22) {
        report_error(ERR_FATAL, "");
        return 0;
    }
    WORD id, section, count;
    {
        statdev_lockr sdv(statdev_index);
        if (!sdv)
            return 0;
        id = sdv->id;
        section = sdv->section;
        count = sdv->section_count;
    }
    if (id > 256)
        return 0;
    if (count < 1 || count > 3 || section < 1 || section > count) {
        char name[STATDEV_NAME_SIZE + 1] = "";
        statdev_get_name(name, sizeof name, statdev_index);
        char warning[80];
        MySnprintf(warning, sizeof warning, "THMA:section %d of %d out of range on %s ", section,
                   count, name);
        report_error(ERR_WARNING, warning);
        return 0;
    }
    WORD wire = static_cast<WORD>(count - section + 1);
    char head[8];
    int n = MySnprintf(head, sizeof head, "ZD%02x%d", id, wire);
    memcpy(out, head, n);
    // The text centred in 8 positions, of which the last is not sent.
    size_t length = strlen(text);
    size_t lead = length >= THMA_FIELD_SIZE ? 0 : (THMA_FIELD_SIZE + 1 - length) / 2;
    for (WORD i = 0; i < THMA_FIELD_SIZE; i++) {
        size_t from = i - lead;
        out[n + i] = (i >= lead && from < length) ? serstw_text_byte(text[from]) : ' ';
    }
    n += THMA_FIELD_SIZE;
    out[n++] = '\r';
    char lamps[12];
    int m =
        MySnprintf(lamps, sizeof lamps, "ZT%02x%d%d%d\r", id, wire, (tally >> 1) & 1, tally & 1);
    memcpy(out + n, lamps, m);
    return static_cast<WORD>(n + m);
}

WORD koq_thma_text_copy(PPORT, char *dst, const char *text, WORD size) {
    if (!dst || size == 0)
        return 0;
    if (!text) {
        dst[0] = '\0';
        return 0;
    }
    enum class St { plain, after_keyword, skip_body, colour_open, colour_digits, colour_close };
    St st = St::plain;
    BOOL colour = FALSE, full = FALSE;
    WORD out = 0;
    size_t kw = 0; // where the keyword under way began
    int32_t number = 0;
    // Characters of the keyword under way already written, by their distance from its start.
    BOOL written[STATDEV_TEXT_SIZE] = {};
    auto put = [&](char c) {
        if (out + 1 < size)
            dst[out++] = static_cast<char>(serstw_text_byte(c));
        else
            full = TRUE;
    };
    auto lower = [&](size_t i) { return static_cast<char>(tolower(static_cast<BYTE>(text[i]))); };
    // The keyword turns into plain text: what it read and did not write yet goes out.
    auto to_plain = [&](size_t end) {
        for (size_t k = kw; k < end; k++)
            if (!written[k - kw])
                put(text[k]);
        st = St::plain;
    };
    auto emit = [&]() {
        static constexpr int console_colour[4] = {2, 1, 3, 2};
        if (number <= 255) {
            char token[12];
            int n = MySnprintf(token, sizeof token, "AC(%d)", console_colour[number & 3]);
            for (int k = 0; k < n; k++)
                put(token[k]);
        }
        st = St::plain;
    };
    size_t n = strlen(text);
    size_t i = 0;
    while (i < n && !full) {
        char c = text[i];
        if (st == St::plain) {
            size_t kwlen = 0;
            colour = FALSE;
            char c1 = i + 1 < n ? lower(i + 1) : '\0';
            char c2 = i + 2 < n ? lower(i + 2) : '\0';
            char c0 = lower(i);
            if (c0 == 'a' && c1 == 'c') {
                kwlen = 2;
                colour = TRUE;
            } else if (c0 == 'l' && c1 == 'i' && c2 == 'n') {
                kwlen = 3;
            } else if (c0 == 'a' && c1 && strchr("jgft", c1)) {
                kwlen = 2;
            } else if ((c0 == 'g' && c1 == 'c') || (c0 == 's' && c1 == 'p')) {
                kwlen = 2;
            }
            if (kwlen) {
                kw = i;
                memset(written, 0, sizeof written);
                i += kwlen;
                st = St::after_keyword;
            } else {
                put(c);
                i++;
            }
            continue;
        }
        if (i - kw >= STATDEV_TEXT_SIZE) {
            to_plain(i);
            continue;
        }
        // A keyword that could no longer be written whole ends the text here.
        if (static_cast<size_t>(size - 1 - out) < i - kw) {
            full = TRUE;
            break;
        }
        BOOL digit = c >= '0' && c <= '9';
        switch (st) {
        case St::after_keyword:
            if (c == ' ') {
                i++;
            } else if (c == '(') {
                i++;
                st = colour ? St::colour_open : St::skip_body;
            } else {
                to_plain(i);
            }
            break;
        case St::skip_body:
            i++;
            if (c == ')')
                st = St::plain;
            break;
        case St::colour_open:
            if (c == ' ') {
                put(c);
                written[i - kw] = TRUE;
                i++;
            } else if (digit) {
                number = c - '0';
                i++;
                st = St::colour_digits;
            } else {
                to_plain(i);
            }
            break;
        case St::colour_digits:
            if (digit) {
                number = number * 10 + (c - '0');
                if (number > 100000)
                    number = 100000;
                i++;
            } else if (c == ')') {
                i++;
                emit();
            } else {
                put(c);
                written[i - kw] = TRUE;
                i++;
                if (c == ' ')
                    st = St::colour_close;
            }
            break;
        case St::colour_close:
            if (c == ' ') {
                put(c);
                written[i - kw] = TRUE;
                i++;
            } else if (c == ')') {
                i++;
                emit();
            } else {
                to_plain(i);
            }
            break;
        case St::plain:
            break;
        }
    }
    if (!full && st != St::plain) {
        // An unfinished keyword at the end is plain text, when it fits whole.
        size_t missing = 0;
        for (size_t k = kw; k < n; k++)
            missing += written[k - kw] ? 0 : 1;
        if (out + missing < size)
            to_plain(n);
    }
    dst[out] = '\0';
    return out;
}
