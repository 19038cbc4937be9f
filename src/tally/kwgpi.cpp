// Expression keywords that read the GPI input channels, the alarm controllers and the unit's
// own state (serial links, device reports, changeover), and the reserved names that only
// evaluate their arguments. The GPI and alarm reads go through the engine's slot tables, so
// the boards and readers of the next tier answer them.
#include "tally/kwgpi.h"

#include <strings.h>

#include <cstring>

#include "comm/devsetup.h"
#include "core/comled.h"
#include "tally/exp.h"
#include "tally/expframes.h"
#include "tally/tally.h"
#include "util/snprintf.h"
#include "util/strings.h"

namespace {

constexpr WORD ZEBNODE_UNIT_NETWORK = 56;
constexpr WORD MAX_CHANGE_FLAGS = 64; // the width of the change-flag mask

// A numeric argument as a channel, length or flag: values beyond 16 bits stay out of range
// instead of wrapping onto a real channel.
WORD number16(const char *text) {
    uint64_t v = 0;
    for (const char *p = text; *p >= '0' && *p <= '9'; p++) {
        v = v * 10 + static_cast<uint64_t>(*p - '0');
        if (v > 0xFFFF)
            return 0xFFFF;
    }
    return static_cast<WORD>(v);
}

bool inside_styled_name(const EXP_LEVEL *lv) {
    return (lv->calling_exp->option & EXPOP_NAME) != 0;
}

// ---- GPI -------------------------------------------------------------------------------------

void host_status_keyword(EXP_LEVEL *lv, bool selector_read);

void kw_iv(EXP_LEVEL *lv) {
    exp_arg(lv, &lv->Exp1);
    if (str_numeric(lv->Exp1.szResult)) {
        BOOL on = tally_gpi_hooks.input_read(number16(lv->Exp1.szResult), lv->tooindex,
                                             static_cast<BYTE>(lv->tootype));
        exp_append(lv, on ? "1" : "0");
        return;
    }
    // Not a channel: the value names a host state. It is not evaluated again, so what the
    // argument does (a variable set, a counter) happens once.
    host_status_keyword(lv, true);
}

void kw_ivt(EXP_LEVEL *lv) {
    arg_frames<3> a(lv);
    if (!a.ok())
        return;
    static const char *const defaults[3] = {nullptr, "1", "2"};
    a.read(defaults);
    if (!str_numeric(a[0]) || !str_numeric(a[1]) || !str_numeric(a[2]))
        return;
    WORD count = tally_gpi_hooks.input_toggle_read(number16(a[0]), number16(a[1]), number16(a[2]),
                                                   lv->tooindex, static_cast<BYTE>(lv->tootype));
    exp_printf(lv, "%d", static_cast<int>(count));
}

void kw_ivc(EXP_LEVEL *lv) {
    arg_frames<5> a(lv);
    if (!a.ok())
        return;
    static const char *const defaults[5] = {nullptr, "1", "1", "0", nullptr};
    a.read(defaults);
    for (int i = 0; i < 4; i++)
        if (!str_numeric(a[i]))
            return;
    // The mask holds 64 channels: a longer run would shift past it.
    WORD length = number16(a[1]);
    if (length > MAX_CHANGE_FLAGS)
        length = MAX_CHANGE_FLAGS;
    uint64_t mask = tally_gpi_hooks.input_change_flag_read(
        number16(a[0]), length, number16(a[2]), static_cast<WORD>(number16(a[3]) & 7), lv->tooindex,
        static_cast<BYTE>(lv->tootype));
    const char *format = a[4];
    if (format[0] && format[0] != '0')
        exp_printf(lv, "%llu", static_cast<unsigned long long>(mask));
    else
        exp_append(lv, mask ? "1" : "0");
}

void kw_ivr(EXP_LEVEL *lv) {
    exp_arg(lv, &lv->Exp1);
    exp_arg(lv, &lv->Exp2);
    if (inside_styled_name(lv))
        return;
    DWORD channel = 0, length = 0xFFFF;
    if (lv->Exp1.szResult[0]) {
        const char *len = lv->Exp2.szResult[0] ? lv->Exp2.szResult : "1";
        if (!str_numeric(lv->Exp1.szResult) || !str_numeric(len))
            return;
        channel = number16(lv->Exp1.szResult);
        length = number16(len);
    }
    // Only channels that exist are reset.
    if (channel >= NUM_GPI_INPUT || length == 0)
        return;
    if (length > NUM_GPI_INPUT - channel)
        length = NUM_GPI_INPUT - channel;
    tally_gpi_hooks.input_status_reset(static_cast<WORD>(channel), static_cast<WORD>(length),
                                       lv->tooindex, static_cast<BYTE>(lv->tootype));
}

void kw_igs(EXP_LEVEL *lv) {
    arg_frames<7> a(lv);
    if (!a.ok())
        return;
    // channel, length, offset, hi_to_low, cascade, user bit, variable
    static const char *const defaults[7] = {nullptr, "1", "0", "1", nullptr, "0", nullptr};
    a.read(defaults);
    const char *name = a[6];
    if (!name[0] || name[0] == '!')
        return;
    for (int i : {0, 1, 2, 3, 5})
        if (!str_numeric(a[i]))
            return;
    HASH_HDL space = exp_unit_variable_handle(lv->calling_exp);
    BYTE tootype = static_cast<BYTE>(lv->tootype);
    BOOL changed = SetIntVar(space, name, a[4], lv->tooindex, lv->tootype);
    char selection[EXP_TEXT_SIZE] = "";
    WORD n = tally_gpi_hooks.input_select_group_read(
        selection, sizeof selection, number16(a[0]), number16(a[1]), number16(a[3]), number16(a[2]),
        number16(a[5]), changed ? a[4] : nullptr, lv->tooindex, tootype);
    if (n > 0)
        SetVar(space, name, selection, lv->tooindex, lv->tootype);
    char value[EXP_TEXT_SIZE] = "";
    GetVar(space, name, value, sizeof value, lv->tooindex, lv->tootype);
    exp_append(lv, value);
}

void kw_igm(EXP_LEVEL *lv) {
    arg_frames<5> a(lv);
    if (!a.ok())
        return;
    // channel, length, offset, hi_to_low, cascade
    static const char *const defaults[5] = {nullptr, "1", "0", "1", nullptr};
    a.read(defaults);
    for (int i = 0; i < 4; i++)
        if (!str_numeric(a[i]))
            return;
    char text[EXP_TEXT_SIZE] = "";
    tally_gpi_hooks.input_mixer_group_read(text, sizeof text, number16(a[0]), number16(a[1]),
                                           number16(a[3]), number16(a[2]), a[4], lv->tooindex,
                                           static_cast<BYTE>(lv->tootype));
    exp_append(lv, text);
}

// ---- alarms ----------------------------------------------------------------------------------

void kw_alx(EXP_LEVEL *lv) {
    arg_frames<9> a(lv);
    if (!a.ok())
        return;
    static const char *const defaults[9] = {};
    a.read(defaults);
    char text[EXP_TEXT_SIZE] = "";
    tally_hooks.qralma_get_alarm_status(text, sizeof text, a[0], a[1], a[2], a[3], a[4], a[5], a[6],
                                        a[7], a[8], lv->create, exp_unit_type(lv->calling_exp));
    exp_append(lv, text);
}

void kw_aln(EXP_LEVEL *lv) {
    arg_frames<5> a(lv);
    if (!a.ok())
        return;
    static const char *const defaults[5] = {};
    a.read(defaults);
    char text[EXP_TEXT_SIZE] = "";
    tally_hooks.qralma_get_alarm_name(text, sizeof text, a[0], a[1], a[2], a[3], a[4], lv->create,
                                      exp_unit_type(lv->calling_exp));
    exp_append(lv, text);
}

// ---- host status -----------------------------------------------------------------------------

// The logical port whose link state "P:COMn" reports, for n from 1 to 13.
constexpr WORD com_port_table[14] = {0, 1, 0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0};

bool starts_with_nocase(const char *text, const char *prefix) {
    return strncasecmp(text, prefix, strlen(prefix)) == 0;
}

bool equals_nocase(const char *a, const char *b) {
    return strcasecmp(a, b) == 0;
}

// The value of one host-status selector into text; false when no form applies.
bool host_status(const char *selector, const char *a2, const char *a3, const char *a4, char *text,
                 WORD size) {
    if (starts_with_nocase(selector, "P:COM")) {
        const char *digits = selector + 5;
        if (!str_numeric(digits))
            return false;
        WORD n = number16(digits);
        if (n < 1 || n > 13)
            return false;
        MySnprintf(text, size, "%u", static_cast<unsigned>(comled_port_status(com_port_table[n])));
        return true;
    }
    if (starts_with_nocase(selector, "D:")) {
        comm_device_status_report(selector + 2, text, size, a2, a3, a4);
        return text[0] != 0;
    }
    if (starts_with_nocase(selector, "S:")) {
        const char *name = selector + 2;
        BOOL value;
        if (equals_nocase(name, "ACO") || equals_nocase(name, "ACO_ACTIVE"))
            value = tally_hooks.xover_local_active(ZEBNODE_UNIT_NETWORK);
        else if (equals_nocase(name, "ACO_A"))
            value = !tally_hooks.xover_local_B();
        else if (equals_nocase(name, "ACO_B"))
            value = tally_hooks.xover_local_B();
        else {
            exp_copyz(text, name, size);
            return true;
        }
        exp_copyz(text, value ? "1" : "0", size);
        return true;
    }
    return false;
}

// HST on its four arguments; with selector_read the selector is already in the level's first
// frame and only the three after it are evaluated.
void host_status_keyword(EXP_LEVEL *lv, bool selector_read) {
    comled_using_HST = TRUE;
    arg_frames<4> a(lv);
    if (!a.ok())
        return;
    for (int i = selector_read ? 1 : 0; i < 4; i++)
        exp_arg(lv, a.frame[i]);
    char text[EXP_TEXT_SIZE] = "";
    if (host_status(a[0], a[1], a[2], a[3], text, sizeof text))
        exp_append(lv, text);
    else
        exp_append(lv, a[0]);
}

void kw_hst(EXP_LEVEL *lv) {
    host_status_keyword(lv, false);
}

} // namespace

void exp_gpi_keywords_register() {
    exp_keyword_register(EC_IV, kw_iv);
    exp_keyword_register(EC_IVT, kw_ivt);
    exp_keyword_register(EC_IVC, kw_ivc);
    exp_keyword_register(EC_IVR, kw_ivr);
    exp_keyword_register(EC_IGS, kw_igs);
    exp_keyword_register(EC_IGM, kw_igm);
    exp_keyword_register(EC_ALX, kw_alx);
    exp_keyword_register(EC_ALN, kw_aln);
    exp_keyword_register(EC_HST, kw_hst);
    // Reserved names: their arguments are evaluated (side effects happen) and dropped.
    for (WORD code :
         {EC_SPM, EC_GPV, EC_GPM, EC_SINP, EC_SOUT, EC_INUM, EC_ONUM, EC_IC, EC_CF, EC_ALC})
        exp_keyword_register(code, exp_keyword_default);
}
