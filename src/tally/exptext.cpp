// Expression keywords that compute with their arguments' texts and touch nothing outside the
// evaluation: string functions, decimal and hexadecimal arithmetic, comparisons and logic,
// selection (EQ IF ON), bounded repetition (DO), and the two controls over the evaluation
// itself (XPD, OPT). Owns their handlers and registers them in the keyword table.
#include "tally/exptext.h"

#include <cctype>
#include <cstring>

#include "port/dos.h"
#include "tally/exp.h"
#include "util/parse.h"
#include "util/strings.h"

namespace {

// ---- number readings -------------------------------------------------------------------------

// Decimal-strict: the leading digits (at most 22), no sign or spaces, modulo 2^64; 0 when none.
uint64_t read_strict(const char *text) {
    return atoi2(text);
}

// Decimal-lenient, 64 bits: leading spaces, an optional sign, digits; no digits give 0.
int64_t read_lenient(const char *text) {
    return exp_atoll(text);
}

// Scanned: as decimal-lenient, but FALSE when no digit follows the spaces and the sign.
bool read_scanned(const char *text, int64_t *value) {
    const char *p = text;
    while (isspace(static_cast<unsigned char>(*p)))
        p++;
    bool negative = false;
    if (*p == '-' || *p == '+')
        negative = *p++ == '-';
    if (*p < '0' || *p > '9')
        return false;
    uint64_t v = 0;
    while (*p >= '0' && *p <= '9')
        v = v * 10 + static_cast<uint64_t>(*p++ - '0');
    *value = static_cast<int64_t>(negative ? 0 - v : v);
    return true;
}

void append_u64(EXP_LEVEL *lv, uint64_t value) {
    char digits[24];
    exp_append(lv, itoa2(value, digits));
}

// A third (or later) argument frame from the workspace pool. Null when the pool is empty: the
// keyword then drops its arguments and yields nothing (the pool's warning is given there).
EXP *take_frame(EXP_LEVEL *lv) {
    EXP *frame = exp_wksp_take(lv);
    if (!frame)
        exp_skip_args(lv);
    return frame;
}

// ---- text ------------------------------------------------------------------------------------

void kw_val(EXP_LEVEL *lv) {
    exp_arg(lv, &lv->Exp1);
    exp_printf(lv, "%u", static_cast<unsigned>(static_cast<BYTE>(lv->Exp1.szResult[0])));
}

void kw_chr(EXP_LEVEL *lv) {
    exp_arg(lv, &lv->Exp1);
    WORD number = static_cast<WORD>(read_strict(lv->Exp1.szResult));
    char c[2] = {static_cast<char>(number & 0xFF), 0};
    exp_append(lv, c);
}

void kw_len(EXP_LEVEL *lv) {
    int n = exp_arg(lv, &lv->Exp1);
    exp_printf(lv, "%ld", static_cast<long>(n));
}

// Position (1-based) of the pattern in the text from the start position; see the keyword's
// contract in exptext.h. Returns 0 when not found, -1 for no value at all.
long pos_value(const char *pattern, const char *text, int16_t start) {
    if (start == 0)
        return -1;
    bool inverted = start < 0;
    long s = inverted ? -static_cast<long>(start) : start;
    long m = static_cast<long>(strlen(pattern));
    long n = static_cast<long>(strlen(text));
    long p = s - 1;
    if (p > n)
        p = n;
    for (long i = p; i < n; i++) {
        long j = 0;
        while (j < m && i + j < n) {
            bool equal = pattern[j] == text[i + j];
            if (inverted ? equal : !equal)
                break;
            j++;
        }
        if (j == m)
            return i + 1;
    }
    return 0;
}

void kw_pos(EXP_LEVEL *lv) {
    EXP *start = take_frame(lv);
    if (!start)
        return;
    exp_arg(lv, &lv->Exp1);
    exp_arg(lv, &lv->Exp2);
    exp_arg(lv, start);
    long found = pos_value(lv->Exp1.szResult, lv->Exp2.szResult,
                           static_cast<int16_t>(read_lenient(start->szResult)));
    exp_wksp_free(start);
    if (found >= 0)
        exp_printf(lv, "%u", static_cast<unsigned>(found));
}

void kw_ss(EXP_LEVEL *lv) {
    EXP *count_frame = take_frame(lv);
    if (!count_frame)
        return;
    int n = exp_arg(lv, &lv->Exp1);
    exp_arg(lv, &lv->Exp2);
    exp_arg(lv, count_frame);
    int64_t start = read_lenient(lv->Exp2.szResult);
    int64_t count = read_lenient(count_frame->szResult);
    exp_wksp_free(count_frame);
    if (start < 1)
        start = 1;
    if (count < 0)
        count = 0;
    if (start > n)
        return;
    int64_t left = n - (start - 1);
    exp_append_n(lv, lv->Exp1.szResult + (start - 1),
                 static_cast<int>(count < left ? count : left));
}

void kw_tr(EXP_LEVEL *lv) {
    int n = exp_arg(lv, &lv->Exp1);
    while (n > 0 && lv->Exp1.szResult[n - 1] == ' ')
        n--;
    exp_append_n(lv, lv->Exp1.szResult, n);
}

void kw_tl(EXP_LEVEL *lv) {
    exp_arg(lv, &lv->Exp1);
    const char *p = lv->Exp1.szResult;
    while (*p == ' ')
        p++;
    exp_append(lv, p);
}

void kw_uc(EXP_LEVEL *lv) {
    exp_arg(lv, &lv->Exp1);
    for (char *p = lv->Exp1.szResult; *p; p++)
        if (*p >= 'a' && *p <= 'z')
            *p = static_cast<char>(*p - 'a' + 'A');
    exp_append_frame(lv, &lv->Exp1);
}

void kw_lc(EXP_LEVEL *lv) {
    exp_arg(lv, &lv->Exp1);
    for (char *p = lv->Exp1.szResult; *p; p++)
        if (*p >= 'A' && *p <= 'Z')
            *p = static_cast<char>(*p - 'A' + 'a');
    exp_append_frame(lv, &lv->Exp1);
}

// ---- numbers and logic -----------------------------------------------------------------------

// Two decimal-strict operands, one unsigned 64-bit result.
uint64_t arithmetic(WORD code, uint64_t a, uint64_t b) {
    switch (code) {
    case EC_ADD:
        return a + b;
    case EC_SUB:
        return a - b;
    case EC_MUL:
        return a * b;
    case EC_DIV:
        return b ? a / b : 0;
    case EC_MOD:
        return b ? a % b : a;
    case EC_AND:
        return a && b;
    case EC_OR:
        return a || b;
    case EC_XOR:
        return (a != 0) != (b != 0);
    case EC_BA:
        return a & b;
    case EC_BO:
        return a | b;
    case EC_BX:
        return a ^ b;
    default:
        return 0;
    }
}

void kw_binary(EXP_LEVEL *lv) {
    exp_arg(lv, &lv->Exp1);
    exp_arg(lv, &lv->Exp2);
    append_u64(
        lv, arithmetic(lv->code, read_strict(lv->Exp1.szResult), read_strict(lv->Exp2.szResult)));
}

void kw_not(EXP_LEVEL *lv) {
    exp_arg(lv, &lv->Exp1);
    append_u64(lv, read_strict(lv->Exp1.szResult) == 0);
}

void kw_bn(EXP_LEVEL *lv) {
    exp_arg(lv, &lv->Exp1);
    append_u64(lv, ~read_strict(lv->Exp1.szResult));
}

// Numbers compare as numbers when both are all digits, anything else byte by byte.
void kw_compare(EXP_LEVEL *lv) {
    exp_arg(lv, &lv->Exp1);
    exp_arg(lv, &lv->Exp2);
    const char *a = lv->Exp1.szResult;
    const char *b = lv->Exp2.szResult;
    int order;
    if (str_numeric(a) && str_numeric(b)) {
        uint64_t x = read_strict(a), y = read_strict(b);
        order = x < y ? -1 : x > y ? 1 : 0;
    } else {
        order = strcmp(a, b);
    }
    bool result = false;
    switch (lv->code) {
    case EC_LT:
        result = order < 0;
        break;
    case EC_LE:
        result = order <= 0;
        break;
    case EC_GT:
        result = order > 0;
        break;
    case EC_GE:
        result = order >= 0;
        break;
    default:
        break;
    }
    append_u64(lv, result);
}

// HEX and H2D: hexadecimal digits written in decimal; any other character makes the value 0.
void kw_hex(EXP_LEVEL *lv) {
    exp_arg(lv, &lv->Exp1);
    uint64_t value = 0;
    for (const char *p = lv->Exp1.szResult; *p; p++) {
        int digit = hex_value(*p);
        if (digit < 0) {
            value = 0;
            break;
        }
        value = (value << 4) | static_cast<uint64_t>(digit);
    }
    append_u64(lv, value);
}

void kw_d2h(EXP_LEVEL *lv) {
    exp_arg(lv, &lv->Exp1);
    exp_printf(
        lv, "%llx",
        static_cast<unsigned long long>(static_cast<uint64_t>(read_lenient(lv->Exp1.szResult))));
}

// The offset argument of B2N and N2B: an empty one is "0".
const char *offset_text(const EXP *frame) {
    return frame->szResult[0] ? frame->szResult : "0";
}

void kw_b2n(EXP_LEVEL *lv) {
    exp_arg(lv, &lv->Exp1);
    exp_arg(lv, &lv->Exp2);
    const char *offset = offset_text(&lv->Exp2);
    if (!str_numeric(lv->Exp1.szResult) || !str_numeric(offset))
        return;
    char list[EXP_TEXT_SIZE];
    bitmap_to_list(list, sizeof list, read_strict(lv->Exp1.szResult),
                   static_cast<DWORD>(read_strict(offset)));
    exp_append(lv, list);
}

void kw_n2b(EXP_LEVEL *lv) {
    exp_arg(lv, &lv->Exp1);
    exp_arg(lv, &lv->Exp2);
    const char *offset = offset_text(&lv->Exp2);
    if (!str_numeric(offset))
        return;
    append_u64(lv, list_to_bitmap(lv->Exp1.szResult, static_cast<DWORD>(read_strict(offset))));
}

// ---- selection, repetition, control ----------------------------------------------------------

// Evaluates the arguments behind the first one up to the call's ')', which it consumes; `each`
// sees every value with its number (from 0). An argument that consumes nothing (refused for
// depth at the very end of a level) still moves the loop on.
template <typename F> void each_further_arg(EXP_LEVEL *lv, F each) {
    for (unsigned number = 0; exp_more_args(lv); number++) {
        int16_t before = lv->nsrc;
        exp_arg(lv, &lv->Exp2);
        each(number, &lv->Exp2);
        if (lv->nsrc == before)
            lv->nsrc++;
    }
    exp_close(lv);
}

void kw_eq(EXP_LEVEL *lv) {
    exp_arg(lv, &lv->Exp1);
    int64_t x = 0;
    bool numeric = read_scanned(lv->Exp1.szResult, &x);
    unsigned match = 0;
    each_further_arg(lv, [&](unsigned number, const EXP *y) {
        if (match)
            return; // every argument is still evaluated
        bool equal;
        if (numeric) {
            int64_t v = 0;
            equal = read_scanned(y->szResult, &v) && v == x;
        } else {
            equal = strcmp(y->szResult, lv->Exp1.szResult) == 0;
        }
        if (equal)
            match = number + 1;
    });
    exp_printf(lv, "%u", match);
}

void kw_if(EXP_LEVEL *lv) {
    EXP *otherwise = take_frame(lv);
    if (!otherwise)
        return;
    exp_arg(lv, &lv->Exp1);
    bool condition = read_lenient(lv->Exp1.szResult) != 0;
    exp_arg(lv, &lv->Exp2); // both branches are evaluated: their lookups record dependencies
    exp_arg(lv, otherwise);
    exp_append_frame(lv, condition ? &lv->Exp2 : otherwise);
    exp_wksp_free(otherwise);
}

void kw_on(EXP_LEVEL *lv) {
    exp_arg(lv, &lv->Exp1);
    int64_t n = -1;
    if (!read_scanned(lv->Exp1.szResult, &n))
        n = -1;
    each_further_arg(lv, [&](unsigned number, const EXP *x) {
        if (n >= 0 && static_cast<uint64_t>(n) == number)
            exp_append_frame(lv, x);
    });
}

constexpr int DO_MAX_ROUNDS = 100;

// Every round reads the condition and the body again from the same place, so a body that
// changes a variable can end the loop; the body of the last round is evaluated too.
void kw_do(EXP_LEVEL *lv) {
    int16_t first = lv->nsrc;
    for (int round = 0; round < DO_MAX_ROUNDS; round++) {
        lv->nsrc = first;
        exp_arg(lv, &lv->Exp1);
        bool condition = read_lenient(lv->Exp1.szResult) != 0;
        exp_arg(lv, &lv->Exp2);
        if (!condition)
            break;
        exp_append_frame(lv, &lv->Exp2);
    }
}

// Discards what this level produced before it.
void kw_xpd(EXP_LEVEL *lv) {
    lv->nres = 0;
    lv->result[0] = 0;
}

void kw_opt(EXP_LEVEL *lv) {
    exp_arg(lv, &lv->Exp1);
    exp_arg(lv, &lv->Exp2);
    const char *name = lv->Exp1.szResult;
    const char *value = lv->Exp2.szResult;
    DWORD bit = strcmp(name, "MTLY") == 0   ? EXPOP_MTLY
                : strcmp(name, "RENT") == 0 ? EXPOP_RENT
                : strcmp(name, "NSPD") == 0 ? EXPOP_NSPD
                                            : EXPOP_NONE;
    if (bit == EXPOP_NONE)
        return;
    DWORD option = lv->calling_exp->option;
    if (strcmp(value, "on") == 0 || strcmp(value, "1") == 0)
        option |= bit;
    else if (strcmp(value, "off") == 0 || strcmp(value, "0") == 0)
        option &= ~bit;
    else
        return;
    // The rest of this level and every argument evaluated from it see the change.
    lv->calling_exp->option = option;
    lv->Exp1.option = option;
    lv->Exp2.option = option;
}

} // namespace

void exp_text_keywords_register() {
    exp_keyword_register(EC_VAL, kw_val);
    exp_keyword_register(EC_CHR, kw_chr);
    exp_keyword_register(EC_LEN, kw_len);
    exp_keyword_register(EC_POS, kw_pos);
    exp_keyword_register(EC_SS, kw_ss);
    exp_keyword_register(EC_TR, kw_tr);
    exp_keyword_register(EC_TL, kw_tl);
    exp_keyword_register(EC_UC, kw_uc);
    exp_keyword_register(EC_LC, kw_lc);
    for (WORD code :
         {EC_ADD, EC_SUB, EC_MUL, EC_DIV, EC_MOD, EC_AND, EC_OR, EC_XOR, EC_BA, EC_BO, EC_BX})
        exp_keyword_register(code, kw_binary);
    exp_keyword_register(EC_NOT, kw_not);
    exp_keyword_register(EC_BN, kw_bn);
    for (WORD code : {EC_LT, EC_LE, EC_GT, EC_GE})
        exp_keyword_register(code, kw_compare);
    exp_keyword_register(EC_HEX, kw_hex);
    exp_keyword_register(EC_H2D, kw_hex);
    exp_keyword_register(EC_D2H, kw_d2h);
    exp_keyword_register(EC_B2N, kw_b2n);
    exp_keyword_register(EC_N2B, kw_n2b);
    exp_keyword_register(EC_EQ, kw_eq);
    exp_keyword_register(EC_IF, kw_if);
    exp_keyword_register(EC_ON, kw_on);
    exp_keyword_register(EC_DO, kw_do);
    exp_keyword_register(EC_XPD, kw_xpd);
    exp_keyword_register(EC_OPT, kw_opt);
}
