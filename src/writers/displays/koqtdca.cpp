// TDC under-monitor displays on serial lines: the family's table for the serial status-write
// engine (a 900-ms pause after every frame, changes sent inside a 1000-ms window, no periodic
// refresh), its frame and its text rules. Its entries (row 135, type 40) are koqtdca::*.
#include "writers/displays/koqtdca.h"

#include <cstring>

#include "comm/serial/async.h"
#include "exec/report.h"
#include "log/logger.h"
#include "statdev/dispatch.h"
#include "statdev/names.h"
#include "util/snprintf.h"

SERSTW_STATE koqtdca_ctrl;

const SERSTW_DRIVER koqtdca_driver = {
    RM_KOQ_TDCA,    SD_KOQ_TDCA,   TDCA_SIGNATURE,
    "TDC:",         "TDCA:",       "9600/8/n/1",
    "TDCUMD",       900,           TRUE,
    TRUE,           FALSE,         koqtdca::task,
    koqtdca::intpt, koqtdca_parse, koqtdca_form_cmd,
};

void koqtdca_parse(const char *text, SERSTW_UPDATE *update) {
    update->length = 0;
    update->tally = 0;
    BOOL tally_found = FALSE;
    for (const char *at = text; *at;) {
        int32_t number;
        WORD taken;
        if (serstw_token(at, "AC", &number, &taken)) {
            if (!tally_found)
                update->tally = static_cast<WORD>(number & 3);
            tally_found = TRUE;
            at += taken;
        } else if (serstw_token(at, "AF", &number, &taken) ||
                   serstw_token(at, "AJ", &number, &taken)) {
            at += taken;
        } else {
            if (update->length < TDC_TEXT_SIZE)
                update->text[update->length++] = *at;
            at++;
        }
    }
    update->text[update->length] = '\0';
}

// A text byte as it may stand between a frame's header and its end: "<" and ">" enclose the
// headers, so a text holding them could address another display or set its colour.
static BYTE tdc_text_byte(char c) {
    return c == '<' || c == '>' ? '?' : serstw_text_byte(c);
}

WORD koqtdca_form_cmd(SDVIDX statdev_index, const char *text, WORD tally, BYTE *out, WORD size) {
    WORD id = statdev_get_id(statdev_index);
    if (id > 8192) {
        dbg_printf("\nTDCU: ID %d out of range ", id);
        return 0;
    }
    char head[16];
    int n = MySnprintf(head, sizeof head, "<ID%02X><H%c>", id,
                       (tally & 1) ? ((tally & 2) ? 'Y' : 'R') : 'G');
    size_t length = strnlen(text, TDC_TEXT_SIZE);
    if (static_cast<size_t>(n) + length + 2 > size) {
        report_error(ERR_SOFTWARE, "");
        return 0;
    }
    memcpy(out, head, n);
    for (size_t i = 0; i < length; i++)
        out[n + i] = tdc_text_byte(text[i]);
    out[n + length] = '\r';
    out[n + length + 1] = '\n';
    return static_cast<WORD>(n + length + 2);
}
