// TDC under-monitor displays on serial lines: the family's table for the serial status-write
// engine (a 900-ms pause after every frame, changes sent inside a 1000-ms window, no periodic
// refresh), its frame and its text rules, and the thin entries of row 135 and type 40.
#include "writers/koqtdca.h"

#include <cstring>

#include "comm/async.h"
#include "exec/report.h"
#include "log/logger.h"
#include "statdev/dispatch.h"
#include "statdev/names.h"
#include "util/snprintf.h"

SERSTW_STATE koqtdca_ctrl;

namespace {

DWORD task(USER_PTR lport) {
    return serstw_task(&koqtdca_ctrl, static_cast<LPORT>(lport));
}

void intpt(WORD lport, WORD type, void *) {
    serstw_intpt(&koqtdca_ctrl, lport, type);
}

} // namespace

const SERSTW_DRIVER koqtdca_driver = {
    RM_KOQ_TDCA, SD_KOQ_TDCA, TDCA_SIGNATURE, "TDC:", "TDCA:", "9600/8/n/1",  "TDCUMD",         900,
    TRUE,        TRUE,        FALSE,          task,   intpt,   koqtdca_parse, koqtdca_form_cmd,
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

BOOL koqtdca_init() {
    return serstw_init(&koqtdca_ctrl, &koqtdca_driver);
}

BOOL koqtdca_setup(LPORT lport, DWORD, DWORD, WORD, WORD, const char *, WORD, DEVIDX statdev_index,
                   BOOL) {
    return serstw_setup(&koqtdca_ctrl, lport, statdev_index);
}

BOOL koqtdca_remove(LPORT lport, DEVIDX statdev_index, BOOL) {
    return serstw_remove(&koqtdca_ctrl, lport, statdev_index);
}

void koqtdca_register(PPORT, WORD, BOOL, COMM_INIT_FNC) {}

void koqtdca_prelock(BOOL) {}

void koqtdca_change_fnc(LPORT lport, UNIT_TYPE, MEMIDX) {
    serstw_change_fnc(&koqtdca_ctrl, lport);
}

void koqtdca_change_post(SDVIDX statdev_index) {
    serstw_change_post(&koqtdca_ctrl, statdev_index);
}

void koqtdca_new_post(SDVIDX statdev_index) {
    serstw_new_post(&koqtdca_ctrl, statdev_index);
}

BOOL koqtdca_evaluation_request(UNIT_TYPE unit_type, SDTYPE type, PPORT pport,
                                SDVIDX statdev_index) {
    return serstw_evaluation_request(&koqtdca_ctrl, unit_type, type, pport, statdev_index);
}

void koqtdca_direct_text_setup(SDVIDX statdev_index, LPORT lport, const char *text) {
    serstw_direct_text_setup(&koqtdca_ctrl, statdev_index, lport, text);
}

void koqtdca_bind() {
    COMM_HANDLERS row = {};
    row.init = koqtdca_init;
    row.setup = koqtdca_setup;
    row.remove = koqtdca_remove;
    row.register_port = koqtdca_register;
    row.lock = koqtdca_prelock;
    row.change = koqtdca_change_fnc;
    comm_model_driver_register(RM_KOQ_TDCA, row);
    STATDEV_TYPE_ENTRIES entries = {};
    entries.evaluation_request = [](UNIT_TYPE unit_type, SDTYPE type, PPORT pport, WORD,
                                    SDVIDX statdev_index, const char *, int) -> BOOL {
        return koqtdca_evaluation_request(unit_type, type, pport, statdev_index);
    };
    entries.change_post = [](SDVIDX statdev_index, WORD, const char *, int) {
        koqtdca_change_post(statdev_index);
    };
    entries.direct_text = koqtdca_direct_text_setup;
    statdev_type_entries_register(SD_KOQ_TDCA, &entries);
}
