// The display-attribute keywords: their value is a token the output drivers read (LIN(2),
// AC(1), ...), not text for the viewer. AT and SP are tokens the drivers read from quoted
// text; as calls they yield nothing.
#include <cstring>

#include "statdev/dispatch.h"
#include "statdev/names.h"
#include "tally/exp.h"

namespace {

// One argument, a checked number, one token; a failed check writes nothing.
void display_attribute(EXP_LEVEL *lv) {
    WORD code = lv->code;
    exp_arg(lv, &lv->Exp1);
    const char *value = lv->Exp1.szResult;
    const char *p = value;
    while (*p == ' ')
        p++;
    bool negative = *p == '-';
    int64_t number;
    bool letter = (*value >= 'A' && *value <= 'Z') || (*value >= 'a' && *value <= 'z');
    if (code == EC_AC && letter) {
        // A colour letter means something only to a status device's type.
        number = exp_unit_type(lv->calling_exp) == EXP_STATDEV
                     ? set_stdcolour(static_cast<DWORD>(lv->calling_exp->index), value)
                     : 0;
    } else {
        number = exp_atoll(value);
    }
    int64_t v = number;
    char percent = 0;
    switch (code) {
    case EC_LIN:
        if (v > 31)
            return;
        percent = 'S';
        break;
    case EC_DUR:
        v = NormalizeTime(static_cast<long>(number)) / 5;
        if (v > 255)
            return;
        percent = 'F';
        break;
    case EC_AC:
        percent = 'C';
        break;
    case EC_AJ:
        if (v > 10)
            return;
        percent = 'J';
        break;
    case EC_AF:
        if (v > 255)
            return;
        percent = 'A';
        break;
    case EC_AG:
        if (v < 1 || v > NumGraphicGroup)
            return;
        break;
    case EC_CH:
        if (v < 1 || v > 69)
            return;
        break;
    case EC_GC:
        v = static_cast<int64_t>(static_cast<uint64_t>(number) - 1); // wraps like the token
        break;
    default:
        return;
    }
    if (lv->parse_all && percent) {
        exp_printf(lv, "%%%d%c", static_cast<int>(v), percent);
        return;
    }
    const char *name = pszCodes[code];
    if (code == EC_AF && negative)
        exp_printf(lv, "%s(-%u)", name, static_cast<unsigned>(0 - static_cast<uint64_t>(v)));
    else
        exp_printf(lv, "%s(%u)", name, static_cast<unsigned>(v));
}

// Four numbers packed into one colour: a<<16 | b<<8 | c | d<<24, parts not masked.
void colour_value(EXP_LEVEL *lv) {
    int64_t part[4] = {};
    for (int64_t &x : part) {
        exp_arg(lv, &lv->Exp1);
        x = exp_atoll(lv->Exp1.szResult);
    }
    if (lv->parse_all)
        return;
    int64_t v = (part[0] << 16) | (part[1] << 8) | part[2] | (part[3] << 24);
    exp_printf(lv, "%s(%lld)", pszCodes[lv->code], static_cast<long long>(v));
}

} // namespace

void exp_display_keywords_register() {
    for (WORD code : {EC_LIN, EC_DUR, EC_AC, EC_AJ, EC_AF, EC_AG, EC_CH, EC_GC})
        exp_keyword_register(code, display_attribute);
    exp_keyword_register(EC_RGB, colour_value);
    exp_keyword_register(EC_HSB, colour_value);
    // AT and SP keep the default handler: arguments evaluated and dropped, no token.
    exp_keyword_register(EC_AT, nullptr);
    exp_keyword_register(EC_SP, nullptr);
}
