// The receiving half of the Harris LRC reader: the byte handler that gathers one message up to
// its backslash terminator (the link keeps a message split over several reads until its end
// arrives), the parser of "~KEYWORD op fields\" messages, and what crosspoint reports and name
// replies do to the router model.
#include <cctype>
#include <cstring>

#include "core/comled.h"
#include "exec/mailbox.h"
#include "exec/report.h"
#include "exec/tick.h"
#include "log/logger.h"
#include "net/queues.h"
#include "readers/harris/hlrce.h"
#include "readers/readtake.h"
#include "router/names.h"
#include "router/routerio.h"
#include "router/xpt.h"
#include "util/snprintf.h"

namespace {

constexpr WORD NAME_CHARS = 80;
constexpr WORD LEVEL_CHARS = 31;
constexpr DWORD NO_ID = 0xFFFFFFFF;
constexpr DWORD BAD_ID = 0x10000; // beyond 16 bits: names nothing

enum HLRC_CMD : int32_t {
    HLRCC_LOCK = 0,
    HLRCC_SRC,
    HLRCC_XPOINT,
    HLRCC_CHANNELS,
    HLRCC_CONNECTION,
    HLRCC_DBCHANGE,
    HLRCC_DEST,
    HLRCC_PROTECT,
    HLRCC_PROTOCOL,
    NUM_HLRCE_CMD
};

struct KEYWORD {
    const char *name;
    WORD prefix;
    BOOL handled;
};
// In row order: keywords with a common beginning follow each other, so that a mismatch moves to
// the next row from the position reached.
constexpr KEYWORD hlrce_message_name[NUM_HLRCE_CMD] = {
    {"LOCK", 1, FALSE},     {"SRC", 1, TRUE},         {"XPOINT", 1, TRUE},
    {"CHANNELS", 2, FALSE}, {"CONNECTION", 2, FALSE}, {"DBCHANGE", 2, FALSE},
    {"DEST", 2, TRUE},      {"PROTECT", 5, FALSE},    {"PROTOCOL", 5, FALSE},
};

enum RX_PARSE : int32_t {
    RXP_IDLE = 0,
    RXP_KWF,
    RXP_CMDTF,
    RXP_FIDF,
    RXP_FIDG,
    RXP_DATAF,
    RXP_DATAG,
    RXP_LVLG,
    RXP_TERM,
};
enum FIELD : int32_t { FT_NULL = 0, FT_SRCID, FT_DSTID, FT_SNAME, FT_DNAME };
enum DATA : int32_t { DT_NULL = 0, DT_NUMERIC, DT_ASCII, DT_UNICODE };

struct PARSED {
    DWORD srcid = NO_ID, dstid = NO_ID;
    char srcname[NAME_CHARS + 1] = "", dstname[NAME_CHARS + 1] = "";
    BOOL srcname_given = FALSE, dstname_given = FALSE;
    char srclvlname[LEVEL_CHARS + 1] = "", dstlvlname[LEVEL_CHARS + 1] = "";
};

BOOL source_field(FIELD f) {
    return f == FT_SRCID || f == FT_SNAME;
}

// The level L of a report or reply: the first given, through the level text used.
const char *level_of(char *buffer, WORD size, const char *first, const char *second) {
    const char *l = first[0] ? first : second;
    return l[0] ? hlrce_adjust_levelname(buffer, size, l) : "";
}

void label_input(HLRC_PORT *p, const char *key, const char *name) {
    MEMIDX router = p->link.router_index;
    const ROUTER_KEPT input = reader_input_kept(router, key, NT_SECONDARY);
    if (input.index == NULL_MEMIDX) {
        if (debug_output_verbosity & 1)
            dbg_printf("\nHLRCE[%d] updIPName:iname %s not found ", p->link.port, key);
        return;
    }
    WORD n = static_cast<WORD>(strlen(name));
    reader_input_label(router, input, name, n, name, n, reader_tell::written);
}

void label_output(HLRC_PORT *p, const char *key, const char *name) {
    MEMIDX router = p->link.router_index;
    const ROUTER_KEPT output = reader_output_kept(router, key, NT_SECONDARY);
    if (output.index == NULL_MEMIDX)
        return;
    WORD n = static_cast<WORD>(strlen(name));
    reader_output_label(router, output, name, n, name, n, reader_tell::written);
}

// A name reply for number n: the inputs (or outputs) n and 00n, with the level when there is
// one, and the received name on each pool level.
void update_name(HLRC_PORT *p, BOOL output, DWORD n, const char *name, const char *lvlname) {
    if (n > 0xFFFF)
        return;
    char adjusted[32];
    const char *l = level_of(adjusted, sizeof adjusted, lvlname, p->queried_level);
    for (int pass = 0; pass < 2; pass++) {
        char key[NAME_CHARS + 1];
        if (l[0])
            MySnprintf(key, sizeof key, pass ? "%03u[%s]" : "%u[%s]", static_cast<unsigned>(n), l);
        else
            MySnprintf(key, sizeof key, pass ? "%03u" : "%u", static_cast<unsigned>(n));
        if (output)
            label_output(p, key, name);
        else
            label_input(p, key, name);
    }
    p->queried_level[0] = 0;
    for (WORD i = 0; i < p->level_put; i++) {
        char key[NAME_CHARS + 1];
        MySnprintf(key, sizeof key, "%s[%s]", name, p->level_pool[i]);
        if (output)
            label_output(p, key, name);
        else
            label_input(p, key, name);
    }
}

void enter(HLRC_PORT *p, const char *output_name, const char *input_name) {
    ROUTER_KEPT output = reader_output_kept(p->link.router_index, output_name, NT_SECONDARY);
    if (output.index != NULL_MEMIDX)
        hlrce_router_update(p, output, input_name);
}

// A crosspoint report by numbers.
void status_process2(HLRC_PORT *p, const PARSED &m) {
    if (m.dstid > 0xFFFF)
        return;
    if (m.dstid == 0)
        dbg_printf("\nHLRCE: illegal or null src or dst index received dst=%u ",
                   static_cast<unsigned>(m.dstid));
    char source[24];
    if (m.srcid == NO_ID)
        MySnprintf(source, sizeof source, "<NOXPT>");
    else if (m.srcid > 0xFFFF)
        return;
    else
        MySnprintf(source, sizeof source, "%03u", static_cast<unsigned>(m.srcid));
    char adjusted[32];
    const char *l = level_of(adjusted, sizeof adjusted, m.dstlvlname, m.srclvlname);
    if (__atomic_load_n(&hlrc_options.io_name_uses_level, __ATOMIC_ACQUIRE) == IONLVL_EXCLUDE)
        l = "";
    BOOL no_level = !m.dstlvlname[0] && !m.srclvlname[0];
    unsigned d = static_cast<unsigned>(m.dstid);
    for (int pass = 0; pass < 2; pass++) {
        char output[NAME_CHARS + 1], input[NAME_CHARS + 1];
        if (l[0]) {
            MySnprintf(output, sizeof output, pass ? "%u[%s]" : "%03u[%s]", d, l);
            MySnprintf(input, sizeof input, "%s[%s]", source, l);
        } else {
            MySnprintf(output, sizeof output, pass ? "%u" : "%03u", d);
            MySnprintf(input, sizeof input, "%s", source);
        }
        enter(p, output, input);
        if (!no_level)
            continue;
        for (WORD i = 0; i < p->level_put; i++) {
            MySnprintf(output, sizeof output, pass ? "%u[%s]" : "%03u[%s]", d, p->level_pool[i]);
            MySnprintf(input, sizeof input, "%s[%s]", source, p->level_pool[i]);
            enter(p, output, input);
        }
    }
}

// A crosspoint report by names.
void status_process1(HLRC_PORT *p, PARSED m) {
    if (!m.srcname_given) {
        MySnprintf(m.srcname, sizeof m.srcname, "<NOXPT>");
        MySnprintf(m.srclvlname, sizeof m.srclvlname, "%s", m.dstlvlname);
    }
    char adjusted[32];
    const char *l = level_of(adjusted, sizeof adjusted, m.dstlvlname, m.srclvlname);
    if (__atomic_load_n(&hlrc_options.io_name_uses_level, __ATOMIC_ACQUIRE) == IONLVL_EXCLUDE)
        l = "";
    char output[2 * NAME_CHARS], input[2 * NAME_CHARS];
    if (l[0]) {
        MySnprintf(output, sizeof output, "%s[%s]", m.dstname, l);
        MySnprintf(input, sizeof input, "%s[%s]", m.srcname, l);
    } else {
        MySnprintf(output, sizeof output, "%s", m.dstname);
        MySnprintf(input, sizeof input, "%s", m.srcname);
    }
    enter(p, output, input);
    if (m.dstlvlname[0] || m.srclvlname[0])
        return;
    for (WORD i = 0; i < p->level_put; i++) {
        MySnprintf(output, sizeof output, "%s[%s]", m.dstname, p->level_pool[i]);
        MySnprintf(input, sizeof input, "%s[%s]", m.srcname, p->level_pool[i]);
        enter(p, output, input);
    }
}

DWORD apply(HLRC_PORT *p, HLRC_CMD cmd, char op, const PARSED &m) {
    switch (cmd) {
    case HLRCC_SRC:
        if (m.srcid != NO_ID)
            update_name(p, FALSE, m.srcid, m.srcname, m.srclvlname);
        return HLRC_RXR_SNAME;
    case HLRCC_DEST:
        if (m.dstid != NO_ID)
            update_name(p, TRUE, m.dstid, m.dstname, m.dstlvlname);
        return HLRC_RXR_DNAME;
    case HLRCC_XPOINT:
        if (op != '!' && op != '%')
            return 0;
        if (m.dstname_given)
            status_process1(p, m);
        else if (m.dstid != NO_ID)
            status_process2(p, m);
        return HLRC_RXR_STS;
    default:
        return 0;
    }
}

} // namespace

const char *hlrce_adjust_levelname(char *buffer, WORD size, const char *level) {
    if (!__atomic_load_n(&hlrc_options.apply_level_offset, __ATOMIC_ACQUIRE) || !level[0])
        return level;
    DWORD v = 0;
    for (const char *c = level; *c; c++) {
        if (!isdigit(static_cast<unsigned char>(*c)))
            return level;
        v = (v * 10 + static_cast<DWORD>(*c - '0')) & 0xFFFF;
    }
    if (v == 0)
        return level;
    MySnprintf(buffer, size, "%u", static_cast<unsigned>(v + 1));
    return buffer;
}

DWORD hlrce_rx_message_process(HLRC_PORT *p, const BYTE *message, WORD length) {
    DWORD bits = 0;
    RX_PARSE state = RXP_IDLE;
    HLRC_CMD cmd = NUM_HLRCE_CMD;
    WORD kwsel = 0, kwparse = 0, name_idx = 0;
    char op = 0;
    FIELD field = FT_NULL;
    DATA data = DT_NULL;
    PARSED m;
    char *level_target = nullptr;
    for (WORD i = 0; i < length; i++) {
        BYTE c = message[i];
        BOOL letter = isalpha(c) != 0;
        switch (state) {
        case RXP_IDLE:
            if (c == '~') {
                bits |= HLRC_RXR_SOM;
                kwsel = kwparse = 0;
                op = 0;
                cmd = NUM_HLRCE_CMD;
                field = FT_NULL;
                data = DT_NULL;
                level_target = nullptr;
                m = PARSED();
                state = RXP_KWF;
            }
            break;
        case RXP_KWF:
            // On a mismatch the next rows are tried with the same byte at the same position.
            while (kwsel < NUM_HLRCE_CMD &&
                   (kwparse >= strlen(hlrce_message_name[kwsel].name) ||
                    hlrce_message_name[kwsel].name[kwparse] != static_cast<char>(c)))
                kwsel++;
            if (kwsel >= NUM_HLRCE_CMD) {
                state = RXP_IDLE;
                break;
            }
            if (++kwparse >= hlrce_message_name[kwsel].prefix) {
                cmd = static_cast<HLRC_CMD>(kwsel);
                state = hlrce_message_name[kwsel].handled ? RXP_CMDTF : RXP_IDLE;
            }
            break;
        case RXP_CMDTF:
            if (c == ':' || c == '!' || c == '?' || c == '%') {
                op = static_cast<char>(c);
                field = FT_NULL;
                data = DT_NULL;
                state = RXP_FIDF;
            }
            break;
        case RXP_FIDF:
            if (c == 'D') {
                field = FT_DSTID;
            } else if (c == 'S') {
                field = FT_SRCID;
            } else if (c == 'I') {
                field = cmd == HLRCC_SRC ? FT_SRCID : FT_DSTID;
            } else if (c == 'N') {
                field = cmd == HLRCC_SRC ? FT_SNAME : FT_DNAME;
            } else {
                if (!letter)
                    state = RXP_IDLE;
                break;
            }
            level_target = source_field(field) ? m.srclvlname : m.dstlvlname;
            state = RXP_FIDG;
            break;
        case RXP_FIDG:
            if (c == '$') {
                data = DT_ASCII;
                if (source_field(field)) {
                    m.srcname[0] = 0;
                    m.srcname_given = TRUE;
                } else {
                    m.dstname[0] = 0;
                    m.dstname_given = TRUE;
                }
                name_idx = 0;
                state = RXP_DATAF;
            } else if (c == '#') {
                data = DT_NUMERIC;
                state = RXP_DATAF;
            } else if (c == '&') {
                data = DT_UNICODE;
                state = RXP_DATAF;
            } else if (!letter) {
                state = RXP_IDLE;
            }
            break;
        case RXP_DATAF:
            if (c == '{')
                state = RXP_DATAG;
            break;
        case RXP_DATAG:
            if (c == '}' || c == '.') {
                name_idx = 0;
                if (c == '.')
                    level_target[0] = 0;
                state = c == '}' ? RXP_TERM : RXP_LVLG;
            } else if (data == DT_ASCII) {
                char *text = source_field(field) ? m.srcname : m.dstname;
                if (name_idx < NAME_CHARS) {
                    text[name_idx++] = static_cast<char>(c);
                    text[name_idx] = 0;
                }
            } else if (data == DT_NUMERIC && (field == FT_SRCID || field == FT_DSTID)) {
                DWORD *id = field == FT_SRCID ? &m.srcid : &m.dstid;
                DWORD v = *id == NO_ID ? 0 : *id;
                if (!isdigit(c) || v >= BAD_ID)
                    v = BAD_ID;
                else
                    v = v * 10 + static_cast<DWORD>(c - '0');
                *id = v > 0xFFFF ? BAD_ID : v;
            }
            break;
        case RXP_LVLG:
            if (c == '}') {
                name_idx = 0;
                state = RXP_TERM;
            } else if (name_idx < LEVEL_CHARS) {
                level_target[name_idx++] = static_cast<char>(c);
                level_target[name_idx] = 0;
            }
            break;
        case RXP_TERM:
            if (c == ';') {
                field = FT_NULL;
                data = DT_NULL;
                name_idx = 0;
                state = RXP_FIDF;
            } else if (c == HLRC_TERMINATOR) {
                bits |= HLRC_RXR_EOM;
                bits |= apply(p, cmd, op, m);
                state = RXP_IDLE;
            } else {
                state = RXP_IDLE;
            }
            break;
        }
    }
    return bits;
}

BOOL hlrce_rx_byte(HLRC_PORT *p, BYTE ch) {
    p->message[p->message_length++] = ch;
    if (ch != HLRC_TERMINATOR) {
        if (p->message_length < HLRCE_RXBUFLEN)
            return FALSE;
        // Nothing unread is overwritten: what was held goes, and the next message starts afresh.
        report_error(ERR_WARNING, "hlrce: 4096 bytes without a terminator discarded");
        p->message_length = 0;
        return TRUE;
    }
    WORD length = p->message_length;
    p->message_length = 0;
    p->rx_bits |= HLRC_RXR_EOM | hlrce_rx_message_process(p, p->message, length);
    // Whatever it says, a complete message is the awaited reply.
    p->response_timer = 0;
    p->unanswered = FALSE;
    exec_elapsed_time(&p->silence_gtick);
    comled_update(p->link.comled_handle, 6000);
    return TRUE;
}
