// The expression interpreter: the keyword trie, the one-pass recursive evaluation of a level,
// the helpers keyword handlers read their arguments and write their values with, the handler
// table, the level log and the trace logs.
#include "tally/exp.h"

#include <atomic>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/settings.h"
#include "exec/report.h"
#include "log/debugfile.h"
#include "log/debugflags.h"
#include "port/win32.h"
#include "tally/expeval.h"
#include "util/snprintf.h"

WORD expression_complexity = MAXLEVEL;
WORD expression_handler_stack = 6144;
int NumGraphicGroup = 1;

static void default_pause(DWORD ms) {
    Sleep(ms);
}
void (*exp_pause_hook)(DWORD ms) = default_pause;

// ---- keyword table and trie -----------------------------------------------------------------

const char *const pszCodes[NUM_EXP_CODES + 1] = {
    "LIN",  "DUR",  "AC",  "AJ",   "AF",   "AG",   "CH",   "GC",   "VAL",  "ADD",  "SUB",  "MUL",
    "DIV",  "MOD",  "NOT", "AND",  "OR",   "XOR",  "BN",   "BA",   "BO",   "BX",   "EQ",   "LT",
    "LE",   "GT",   "GE",  "LEN",  "POS",  "SS",   "TR",   "TL",   "UC",   "LC",   "IF",   "ON",
    "DO",   "V",    "SV",  "NAME", "ID",   "US",   "TICK", "TIME", "DATE", "FN",   "SPM",  "GPV",
    "GPM",  "AT",   "SP",  "S",    "SRC",  "SL",   "TSD",  "TSS",  "TSX",  "SLA",  "TSDA", "TSSA",
    "TSXA", "TLYA", "I2N", "SID",  "OD",   "SINP", "SOUT", "XPT",  "XPD",  "INUM", "ONUM", "PGM",
    "PST",  "IV",   "IVT", "IVC",  "IVR",  "IGS",  "IGM",  "IC",   "PGD",  "PSD",  "ALX",  "ALN",
    "ALC",  "HST",  "CF",  "CHR",  "B2N",  "N2B",  "RGB",  "HSB",  "OPT",  "HEX",  "H2D",  "D2H",
    "SETX", "SETI", "SEC", "TMR",  nullptr};

EXPHDL expc_cfg = {'0', 'Z', NUMCHAR};
CODETREE code_tree[NUMCHAR];

constexpr int CODETREE_DEPTH = 9; // names are shorter than this

int get_codetree_index(const EXPHDL *expc, BYTE chr) {
    return chr - expc->start;
}

int make_codetree(EXPHDL *expc, CODETREE *tree, const char *const *nametable, const char *prefix,
                  int level) {
    if (level >= CODETREE_DEPTH)
        return 0;
    char buffer[10] = {};
    for (int i = 0; i < level && prefix[i]; i++)
        buffer[i] = prefix[i];
    for (int n = 0; n < expc->numchar; n++) {
        tree[n].index = 255;
        tree[n].next = nullptr;
    }
    int count = 0;
    for (int c = expc->start; c <= expc->end; c++) {
        buffer[level] = static_cast<char>(c);
        buffer[level + 1] = 0;
        int slot = get_codetree_index(expc, static_cast<BYTE>(c));
        for (int pos = 0; nametable[pos]; pos++) {
            const char *name = nametable[pos];
            if (strncmp(name, buffer, level + 1) != 0)
                continue;
            count++;
            if (name[level + 1]) {
                if (!tree[slot].next) {
                    // Taken once at start-up and kept for the life of the process.
                    auto *child = new (std::nothrow) CODETREE[expc->numchar];
                    if (!child)
                        return 0;
                    tree[slot].next = child;
                    if (make_codetree(expc, child, nametable, buffer, level + 1) == 0)
                        return 0;
                }
            } else {
                tree[slot].index = static_cast<BYTE>(pos);
            }
        }
    }
    return count;
}

static bool ends_name(char c) {
    return c == 0 || c == ' ' || c == '"' || c == '\'' || c == '(' || c == ')';
}

WORD find_code(const EXPHDL *expc, const CODETREE *tree, const char *name, int *count, int level) {
    for (;;) {
        BYTE c = static_cast<BYTE>(toupper(static_cast<unsigned char>(name[0])));
        if (level >= CODETREE_DEPTH)
            return EC_NONE;
        if (expc->end - expc->start > NUMCHAR - 1) {
            report_error(ERR_FATAL, "");
            return EC_NONE;
        }
        if (c < expc->start || c > expc->end)
            return EC_NONE;
        const CODETREE &node = tree[get_codetree_index(expc, c)];
        if (ends_name(name[1])) {
            int k = 1;
            while (name[k] == ' ')
                k++;
            if (name[k] != '(' || node.index == 255)
                return EC_NONE;
            *count += k + 1;
            return node.index;
        }
        if (!node.next)
            return EC_NONE;
        (*count)++;
        tree = node.next;
        name++;
        level++;
    }
}

int GetCode(const char *text, WORD *code) {
    int count = 0;
    *code = find_code(&expc_cfg, code_tree, text, &count, 0);
    return *code == EC_NONE ? 0 : count;
}

// ---- handler table ---------------------------------------------------------------------------

static EXP_KEYWORD_HANDLER keyword_handler[NUM_EXP_CODES];

void exp_keyword_default(EXP_LEVEL *) {
    // The level's loop evaluates and drops the arguments: no value.
}

BOOL exp_keyword_register(WORD code, EXP_KEYWORD_HANDLER handler) {
    if (code >= NUM_EXP_CODES)
        return FALSE;
    keyword_handler[code] = handler;
    return TRUE;
}

// ---- frames and results ----------------------------------------------------------------------

static void frame_setup(const EXP *from, EXP *frame) {
    frame->unit_sdv = from->unit_sdv;
    frame->unit_roc = from->unit_roc;
    frame->unit_btn = from->unit_btn;
    frame->index = from->index;
    frame->option = from->option;
    frame->eval = from->eval;
    frame->igs_level = 0;
    frame->length = 0;
    frame->szResult[0] = 0;
}

void exp_frame_init(EXP_LEVEL *lv, EXP *frame) {
    frame_setup(lv->calling_exp, frame);
}

int WriteResult(EXP *pExp1, const EXP *pExp2, int nResult) {
    int i = 0;
    while (nResult < MAXRESULT && pExp2->szResult[i] && i < MAXRESULT)
        pExp1->szResult[nResult++] = pExp2->szResult[i++];
    if (nResult < MAXRESULT)
        pExp1->szResult[nResult] = 0;
    return nResult;
}

int exp_append_n(EXP_LEVEL *lv, const char *text, int n) {
    int r = lv->nres;
    for (int i = 0; i < n && text[i] && r < MAXRESULT; i++)
        lv->result[r++] = text[i];
    lv->result[r] = 0;
    lv->nres = static_cast<int16_t>(r);
    return r;
}

int exp_append(EXP_LEVEL *lv, const char *text) {
    return exp_append_n(lv, text, MAXRESULT);
}

int exp_append_frame(EXP_LEVEL *lv, const EXP *frame) {
    return exp_append_n(lv, frame->szResult, MAXRESULT);
}

int exp_printf(EXP_LEVEL *lv, const char *format, ...) {
    char buffer[EXP_TEXT_SIZE];
    va_list ap;
    va_start(ap, format);
    vsnprintf(buffer, sizeof buffer, format, ap);
    va_end(ap);
    return exp_append(lv, buffer);
}

int64_t exp_atoll(const char *text) {
    while (*text == ' ')
        text++;
    bool negative = false;
    if (*text == '-' || *text == '+')
        negative = *text++ == '-';
    uint64_t v = 0;
    while (*text >= '0' && *text <= '9')
        v = v * 10 + static_cast<uint64_t>(*text++ - '0');
    return static_cast<int64_t>(negative ? 0 - v : v);
}

void exp_warn_once(EXP_LEVEL *lv, const char *text) {
    EXP_EVAL *eval = lv->calling_exp->eval;
    if (eval) {
        if (eval->warned)
            return;
        eval->warned = TRUE;
    }
    report_error(ERR_WARNING, text);
}

// ---- unit tables -----------------------------------------------------------------------------

UNIT_TYPE exp_unit_type(const EXP *exp) {
    if (exp->unit_sdv)
        return exp->unit_sdv->type;
    if (exp->unit_roc)
        return exp->unit_roc->type;
    if (exp->unit_btn)
        return exp->unit_btn->type;
    return EXP_NULL;
}

// Calls member m of whichever table the frame carries, with the index of that table's kind.
#define UNIT_CALL(exp, m, fallback, ...)                                                           \
    ((exp)->unit_sdv ? (exp)->unit_sdv->m(__VA_ARGS__ __VA_OPT__(, )(exp)->index)                  \
     : (exp)->unit_roc                                                                             \
         ? (exp)->unit_roc->m(__VA_ARGS__ __VA_OPT__(, ) static_cast<MEMIDX>((exp)->index))        \
     : (exp)->unit_btn                                                                             \
         ? (exp)->unit_btn->m(__VA_ARGS__ __VA_OPT__(, ) static_cast<MEMIDX>((exp)->index))        \
         : (fallback))

WORD exp_unit_get_name(const EXP *exp, char *name, WORD size) {
    if (size)
        name[0] = 0;
    return UNIT_CALL(exp, get_name, static_cast<WORD>(0), name, size);
}

WORD exp_unit_get_id(const EXP *exp) {
    return UNIT_CALL(exp, get_id, static_cast<WORD>(0));
}

WORD exp_unit_get_size(const EXP *exp) {
    return UNIT_CALL(exp, get_size, static_cast<WORD>(0));
}

SDTYPE exp_unit_get_model(const EXP *exp) {
    return UNIT_CALL(exp, get_model, static_cast<SDTYPE>(0));
}

WORD exp_unit_get_section(const EXP *exp) {
    return exp->unit_sdv ? exp->unit_sdv->get_section(exp->index) : 0;
}

HASH_HDL exp_unit_variable_handle(const EXP *exp) {
    return UNIT_CALL(exp, get_variable_handle, NULL_HASH_HDL);
}

void exp_unit_cmdvar_event(const EXP *exp, WORD event) {
    if (exp->unit_sdv)
        exp->unit_sdv->cmdvar_event(exp->index, event);
    else if (exp->unit_roc)
        exp->unit_roc->cmdvar_event(static_cast<MEMIDX>(exp->index), event);
    else if (exp->unit_btn)
        exp->unit_btn->cmdvar_event(static_cast<MEMIDX>(exp->index), event);
}

void exp_unit_clocktimer_event(const EXP *exp, WORD event) {
    if (exp->unit_sdv)
        exp->unit_sdv->clocktimer_event(exp->index, event);
    else if (exp->unit_roc)
        exp->unit_roc->clocktimer_event(static_cast<MEMIDX>(exp->index), event);
    else if (exp->unit_btn)
        exp->unit_btn->clocktimer_event(static_cast<MEMIDX>(exp->index), event);
}

BOOL exp_unit_has_port(const EXP *exp) {
    if (exp->unit_sdv)
        return exp->unit_sdv->get_pport && exp->unit_sdv->get_port_idx;
    if (exp->unit_roc)
        return exp->unit_roc->get_pport && exp->unit_roc->get_port_idx;
    if (exp->unit_btn)
        return exp->unit_btn->get_pport && exp->unit_btn->get_port_idx;
    return FALSE;
}

WORD exp_unit_get_pport(const EXP *exp) {
    if (!exp_unit_has_port(exp))
        return 0xFFFF;
    return UNIT_CALL(exp, get_pport, static_cast<WORD>(0xFFFF));
}

WORD exp_unit_get_port_idx(const EXP *exp) {
    if (!exp_unit_has_port(exp))
        return 0xFFFF;
    return UNIT_CALL(exp, get_port_idx, static_cast<WORD>(0xFFFF));
}

// ---- level log and trace logs ----------------------------------------------------------------

static std::mutex cs_exp_debug;
static char expression_log[MAXLEVEL + 1][EXP_LOG_ROW];
static WORD expression_level;

void expression_log_print() {
    std::lock_guard<std::mutex> lock(cs_exp_debug);
    for (int i = 0; i < expression_level && i <= MAXLEVEL; i++)
        dbg_printf("\nexp_level %d: %s", i, expression_log[i]);
}

static void expression_log_write(int level, const EXP *exp, const char *source) {
    if (level > MAXLEVEL)
        return;
    std::lock_guard<std::mutex> lock(cs_exp_debug);
    int n = MySnprintf(expression_log[level], EXP_LOG_ROW, "type=%d:idx=%d:", exp_unit_type(exp),
                       static_cast<int>(exp->index));
    if (n < 0 || n >= EXP_LOG_ROW)
        n = EXP_LOG_ROW - 1;
    MySnprintf(expression_log[level] + n, EXP_LOG_ROW - n, "%.1023s", source);
    expression_level = static_cast<WORD>(level);
}

struct EXP_TRACE_LOG {
    char *log; // allocated on first use: the idle unit does not carry 8 MiB
    DWORD put;
    BOOL displayed;
};
static EXP_TRACE_LOG exp_trace[MAX_TRACELOG_USER];
static std::mutex cs_exp_trace;

BOOL trace_log_active(const EXP *pExp) {
    if (!debug_flag[0x46] || !(debug_output_verbosity & (0x10 | 0x40)))
        return FALSE;
    BOOL selected_thread =
        (debug_output_verbosity & 2) || static_cast<int32_t>(FindCurrentThreadId()) == debug_index;
    if (!selected_thread)
        return FALSE;
    if (debug_output_verbosity & 4)
        return TRUE;
    return exp_unit_type(pExp) == EXP_STATDEV && static_cast<int32_t>(pExp->index) == debug_index;
}

void trace_log_reset(int tluser, const EXP *exp) {
    if (tluser < 0 || tluser >= MAX_TRACELOG_USER)
        return;
    exp_trace[tluser].put = 0;
    if (trace_log_active(exp) && debug_flag[0x46] && (debug_output_verbosity & 8))
        dbg_printf("\ntraceLog %d reset", tluser);
}

static void trace_log_line(int tluser, const char *format, ...) ZEB_PRINTF(2, 3);
static void trace_log_line(int tluser, const char *format, ...) {
    if (tluser < 0 || tluser >= MAX_TRACELOG_USER)
        return;
    EXP_TRACE_LOG &t = exp_trace[tluser];
    if (!t.log) {
        std::lock_guard<std::mutex> lock(cs_exp_trace);
        if (!t.log)
            t.log = new (std::nothrow) char[EXP_TRACE_LOG_SIZE];
        if (!t.log)
            return;
    }
    if (t.put >= EXP_TRACE_LOG_SIZE) {
        if (!t.displayed) {
            dbg_printf("\nExp trace log full (%d ,%d ; 0x%x, 0x%x) ", static_cast<int>(t.put),
                       static_cast<int>(EXP_TRACE_LOG_SIZE), static_cast<unsigned>(t.put),
                       static_cast<unsigned>(EXP_TRACE_LOG_SIZE));
            t.displayed = TRUE;
        }
        return;
    }
    va_list ap;
    va_start(ap, format);
    DWORD left = EXP_TRACE_LOG_SIZE - t.put;
    int n = vsnprintf(t.log + t.put, left, format, ap);
    va_end(ap);
    if (n < 0)
        return;
    t.put += static_cast<DWORD>(n) < left ? static_cast<DWORD>(n) : left;
}

void trace_log_clear() {
    for (EXP_TRACE_LOG &t : exp_trace) {
        t.put = 0;
        t.displayed = FALSE;
    }
}

void dump_expression_trace() {
    for (int i = 0; i < MAX_TRACELOG_USER; i++) {
        EXP_TRACE_LOG &t = exp_trace[i];
        if (!t.log || t.put == 0) {
            dbg_printf("\nexpression trace log %d empty ", i);
            continue;
        }
        DWORD put = t.put < EXP_TRACE_LOG_SIZE ? t.put : EXP_TRACE_LOG_SIZE;
        dbg_printf("\ndumping expression trace log %d to debug file (%d characters) ", i,
                   static_cast<int>(put));
        FILE *f = debug_file_open("a");
        if (f) {
            fprintf(f, "\n\nLOG%d\n", i);
            fwrite(t.log, 1, put, f);
            debug_file_close();
        }
    }
}

// The free stack of trace-log numbers: log 0 is taken first.
static std::mutex cs_tracelog;
static WORD tracelogfreelist[MAX_TRACELOG_USER];
static WORD tracelogtop;

int exp_tracelog_take() {
    std::lock_guard<std::mutex> lock(cs_tracelog);
    if (tracelogtop == 0)
        return MAX_TRACELOG_USER;
    return tracelogfreelist[--tracelogtop];
}

void exp_tracelog_give(int tluser) {
    std::lock_guard<std::mutex> lock(cs_tracelog);
    if (tluser >= 0 && tluser < MAX_TRACELOG_USER && tracelogtop < MAX_TRACELOG_USER)
        tracelogfreelist[tracelogtop++] = static_cast<WORD>(tluser);
}

// ---- the recursive evaluation ----------------------------------------------------------------

// A call refused for depth takes the rest of its level as consumed: up to the ',' that ends
// it (consumed) or the ')' that closes its caller (not consumed), quotes and nested
// parentheses skipped whole. The loops above it then always move on.
static int16_t skip_level(const char *text) {
    int i = 0, depth = 0;
    char quote = 0;
    while (text[i] && i < INT16_MAX) {
        char c = text[i];
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '(') {
            depth++;
        } else if (c == ')') {
            if (depth == 0)
                break;
            depth--;
        } else if (c == ',' && depth == 0) {
            i++;
            break;
        }
        i++;
    }
    return static_cast<int16_t>(i);
}

static int eval_arg(EXP_LEVEL *lv, EXP *frame, SDVIDX tooindex, TALLY_OBJECT_TYPE tootype) {
    frame_setup(lv->calling_exp, frame);
    int16_t n = _EvaluateExpression(lv->nLevel + 1, frame, lv->original, exp_pos(lv), lv->parse_all,
                                    lv->create, lv->avh_index, tooindex, tootype, lv->tluser,
                                    lv->cfile, lv->line);
    lv->nsrc = static_cast<int16_t>(lv->nsrc + n);
    return frame->length;
}

int exp_arg(EXP_LEVEL *lv, EXP *frame) {
    return exp_arg2(lv, frame, lv->tooindex, lv->tootype);
}

int exp_arg2(EXP_LEVEL *lv, EXP *frame, SDVIDX tooindex, TALLY_OBJECT_TYPE tootype) {
    if (!exp_more_args(lv)) {
        // A missing argument is the empty text.
        frame_setup(lv->calling_exp, frame);
        return 0;
    }
    return eval_arg(lv, frame, tooindex, tootype);
}

BOOL exp_more_args(const EXP_LEVEL *lv) {
    char c = *exp_pos(lv);
    return c != 0 && c != ')';
}

void exp_close(EXP_LEVEL *lv) {
    if (*exp_pos(lv) == ')')
        lv->nsrc++;
    lv->incode = FALSE;
}

void exp_skip_args(EXP_LEVEL *lv) {
    for (;;) {
        char c = *exp_pos(lv);
        if (c == 0 || c == ')')
            break;
        if (c == ' ') {
            lv->nsrc++;
            continue;
        }
        int16_t before = lv->nsrc;
        eval_arg(lv, &lv->Exp1, lv->tooindex, lv->tootype);
        if (lv->nsrc == before)
            lv->nsrc++; // always move on
    }
    exp_close(lv);
}

static void append_char(EXP_LEVEL *lv, char c) {
    if (lv->nres < MAXRESULT)
        lv->result[lv->nres++] = c;
}

static void refuse_depth(EXP *calling_exp) {
    EXP_EVAL *eval = calling_exp->eval;
    if (eval && eval->paused)
        return;
    dbg_printf("\nEvaluateExp - too complex");
    if (eval)
        eval->paused = TRUE;
    exp_pause_hook(50);
}

int16_t _EvaluateExpression(int nLevel, EXP *calling_exp, const char *pszOriginalTextSource,
                            const char *pszTextSource, BOOL parse_all, BOOL create, DWORD avh_index,
                            SDVIDX tooindex, TALLY_OBJECT_TYPE tootype, int tluser,
                            const char *cfile, int line) {
    calling_exp->szResult[0] = 0;
    calling_exp->length = 0;
    if (nLevel > expression_complexity) {
        refuse_depth(calling_exp);
        return skip_level(pszTextSource);
    }
    bool tracing = tluser < MAX_TRACELOG_USER && trace_log_active(calling_exp);
    if (tracing && nLevel == 0)
        trace_log_line(tluser, "Exp0(%03d,%02d,%02d,%08x):%s\r\n",
                       static_cast<int>(FindCurrentThreadId()), nLevel, tootype,
                       static_cast<unsigned>(tooindex), pszOriginalTextSource);
    if (debug_flag[4])
        expression_log_write(nLevel, calling_exp, pszTextSource);

    EXP_LEVEL lv;
    lv.nLevel = nLevel;
    lv.calling_exp = calling_exp;
    lv.original = pszOriginalTextSource;
    lv.src = pszTextSource;
    lv.nsrc = 0;
    lv.nres = 0;
    lv.result = calling_exp->szResult;
    lv.incode = FALSE;
    lv.code = EC_NONE;
    lv.parse_all = parse_all;
    lv.create = create;
    lv.avh_index = avh_index;
    lv.tooindex = tooindex;
    lv.tootype = tootype;
    lv.tluser = tluser;
    lv.cfile = cfile;
    lv.line = line;
    frame_setup(calling_exp, &lv.Exp1);
    frame_setup(calling_exp, &lv.Exp2);

    bool inquote1 = false, inquote2 = false, done = false;
    while (!done) {
        char c = lv.src[lv.nsrc];
        if (c == 0)
            break;
        if (inquote1 || inquote2) {
            if ((inquote1 && c == '\'') || (inquote2 && c == '"'))
                inquote1 = inquote2 = false;
            else
                append_char(&lv, c);
            lv.nsrc++;
        } else if (c == '"') {
            inquote2 = true;
            lv.nsrc++;
        } else if (c == '\'') {
            inquote1 = true;
            lv.nsrc++;
        } else if (lv.incode && c != ')') {
            // Surplus arguments of the open call, a group or an empty one among them:
            // evaluated for their side effects and dropped, with the call's ')'.
            exp_skip_args(&lv);
        } else if (c == '(') {
            // A group: its items' values joined, its parentheses and commas dropped.
            lv.nsrc++;
            while (lv.src[lv.nsrc]) {
                int16_t before = lv.nsrc;
                eval_arg(&lv, &lv.Exp1, lv.tooindex, lv.tootype);
                lv.nres = static_cast<int16_t>(WriteResult(calling_exp, &lv.Exp1, lv.nres));
                while (lv.src[lv.nsrc] == ' ')
                    lv.nsrc++;
                if (lv.src[lv.nsrc] == ')') {
                    lv.nsrc++;
                    break;
                }
                if (lv.nsrc == before)
                    lv.nsrc++; // always move on
            }
        } else if (c == ')') {
            if (lv.incode) {
                lv.incode = FALSE;
                lv.nsrc++;
            } else {
                done = true;
            }
        } else if (c == ',') {
            lv.nsrc++;
            done = true;
        } else {
            WORD code = EC_NONE;
            int head = GetCode(lv.src + lv.nsrc, &code);
            if (head == 0) {
                append_char(&lv, c);
                lv.nsrc++;
            } else {
                lv.nsrc = static_cast<int16_t>(lv.nsrc + head);
                lv.incode = TRUE;
                lv.code = code;
                EXP_KEYWORD_HANDLER handler = keyword_handler[code];
                if (handler)
                    handler(&lv);
            }
        }
        if (done)
            break;
        if (nLevel > 0 && !lv.incode && !inquote1 && !inquote2 && lv.src[lv.nsrc] == ' ' &&
            !(calling_exp->option & EXPOP_NSPD))
            break;
    }
    if (lv.nres > MAXRESULT)
        lv.nres = MAXRESULT;
    calling_exp->szResult[lv.nres] = 0;
    calling_exp->length = lv.nres;

    if (tracing) {
        if (debug_output_verbosity & 0x80) {
            dbg_printf("\nExpTraceLog ");
            dbg_printf("%d type=%d idx=%x,%x ", __LINE__, exp_unit_type(calling_exp),
                       static_cast<unsigned>(calling_exp->index),
                       static_cast<unsigned>(debug_index));
        }
        int thread = static_cast<int>(FindCurrentThreadId());
        trace_log_line(tluser, "Exp1(%03d,%02d,%02d,%08x):%s\r\n", thread, nLevel, tootype,
                       static_cast<unsigned>(tooindex), pszTextSource);
        trace_log_line(tluser, "Exp1(%03d,%02d,%02d,%08x):%s\r\n", thread, nLevel, tootype,
                       static_cast<unsigned>(tooindex), calling_exp->szResult);
    }
    return lv.nsrc;
}

long NormalizeTime(long lTime) {
    if (lTime <= 0)
        return lTime / 5 * 5; // rounded up: towards zero
    if (lTime < 5)
        return 5;
    if (lTime >= 1276)
        return 1275;
    return (lTime + 4) / 5 * 5;
}

// ---- start-up --------------------------------------------------------------------------------

RW_SEMAPHORE expcode_rws;

void ExpInit() {
    static bool done = false;
    rws_init(&expcode_rws, "expcode_rws", 48);
    exp_wksp_init();
    if (!done) {
        // The trie is built once and kept; a second start-up in one process reuses it.
        make_codetree(&expc_cfg, code_tree, pszCodes, "", 0);
        done = true;
    }
    exp_auto_variable_init();
    {
        std::lock_guard<std::mutex> lock(cs_tracelog);
        for (int i = 0; i < MAX_TRACELOG_USER; i++)
            tracelogfreelist[i] = static_cast<WORD>(MAX_TRACELOG_USER - 1 - i);
        tracelogtop = MAX_TRACELOG_USER;
    }
    trace_log_clear();
    exp_display_keywords_register();
}
