// Expression keywords of the router family: crosspoints and styled names, traced sources and
// display strings, on-air and tally-area tests, input numbers from GPI inputs, and the two that
// change the model from inside an evaluation (SETX sets crosspoints of virtual routers, SETI
// connects signals). Each parses its arguments and hands them to the service that computes
// the text; every lookup subscribes and records the evaluated object as dependant.
#include "tally/kwrouter.h"

#include <cstdlib>
#include <cstring>

#include "core/settings.h"
#include "router/xpt.h"
#include "tally/exp.h"
#include "tally/expframes.h"
#include "tally/signal.h"
#include "tally/tarea.h"
#include "tally/tnames.h"
#include "tally/trace.h"
#include "util/snprintf.h"
#include "util/strings.h"

namespace {

constexpr WORD XPT_SNAPSHOT_SIZE = 2048;

// Evaluates the next of a variable number of arguments; false at the call's ')'.
bool next_arg(EXP_LEVEL *lv, EXP *frame) {
    while (*exp_pos(lv) == ' ')
        lv->nsrc++;
    if (!exp_more_args(lv))
        return false;
    int16_t before = lv->nsrc;
    exp_arg(lv, frame);
    if (lv->nsrc == before)
        lv->nsrc++; // always move on
    return true;
}

constexpr BOOL subscribe_all = TRUE;

DWORD option_of(const EXP_LEVEL *lv) {
    return lv->calling_exp->option;
}
BYTE tootype_of(const EXP_LEVEL *lv) {
    return static_cast<BYTE>(lv->tootype);
}
bool inside_styled_name(const EXP_LEVEL *lv) {
    return (lv->calling_exp->option & EXPOP_NAME) != 0;
}
WORD decimal16(const char *text) {
    return static_cast<WORD>(exp_atoll(text));
}

// The markers of the tally-area forms when the legacy trace does not run: area 1, type 1 the
// program marker, type 2 the preset marker.
struct legacy_markers {
    const char *tly[8];
    legacy_markers(const char *pgm, const char *pst) : tly{pgm, pst, "", "", "", "", "", ""} {}
};

// ---- crosspoints and names -------------------------------------------------------------------

void kw_xpt(EXP_LEVEL *lv) {
    exp_arg(lv, &lv->Exp1);
    char text[EXP_TEXT_SIZE];
    get_router_status(lv->Exp1.szResult, text, sizeof text, lv->create, subscribe_all,
                      exp_unit_type(lv->calling_exp), lv->tooindex, tootype_of(lv));
    exp_append(lv, text);
}

void kw_s(EXP_LEVEL *lv) {
    arg_frames<3> a(lv);
    if (!a.ok())
        return;
    a.read();
    const char *flag = a[2][0] ? a[2] : "0";
    char name[EXP_TEXT_SIZE];
    str_style(a[0], a[1], name, sizeof name, decimal16(flag), lv->tooindex, lv->tootype);
    // The name is shown as an expression (display tokens in names work), but it comes from
    // readers and peers: inside it nothing may change state, and no lookup records a dependant.
    EXP *shown = &lv->Exp1;
    exp_frame_init(lv, shown);
    shown->option |= EXPOP_NSPD | EXPOP_NAME;
    _EvaluateExpression(lv->nLevel + 1, shown, lv->original, name, lv->parse_all, lv->create,
                        lv->avh_index, 0, TOOBJ_NULL, lv->tluser, lv->cfile, lv->line);
    exp_append_frame(lv, shown);
}

void kw_od(EXP_LEVEL *lv) {
    exp_arg(lv, &lv->Exp1);
    char text[EXP_TEXT_SIZE];
    str_trace_destination(lv->Exp1.szResult, text, sizeof text, lv->create, subscribe_all,
                          lv->tooindex, lv->tootype);
    exp_append(lv, text);
}

void kw_src(EXP_LEVEL *lv) {
    exp_arg(lv, &lv->Exp1);
    exp_arg(lv, &lv->Exp2);
    char text[EXP_TEXT_SIZE];
    str_trace_device_output(lv->Exp1.szResult, lv->Exp2.szResult, text, sizeof text, lv->create,
                            subscribe_all, option_of(lv), lv->tooindex, lv->tootype);
    exp_append(lv, text);
}

void kw_sid(EXP_LEVEL *lv) {
    exp_arg(lv, &lv->Exp1);
    unsigned position = 0, found = 0;
    while (next_arg(lv, &lv->Exp2)) {
        position++;
        if (!found && str_src_on_output(lv->Exp2.szResult, lv->Exp1.szResult, lv->create,
                                        subscribe_all, option_of(lv), lv->tooindex, lv->tootype))
            found = position;
    }
    exp_close(lv);
    exp_printf(lv, "%u", found);
}

void kw_pgd_psd(EXP_LEVEL *lv) {
    exp_arg(lv, &lv->Exp1);
    exp_arg(lv, &lv->Exp2);
    char text[EXP_TEXT_SIZE];
    if (lv->code == EC_PGD)
        trace_program_destination(lv->Exp1.szResult, lv->Exp2.szResult, text, sizeof text,
                                  lv->create, subscribe_all, lv->tooindex, lv->tootype);
    else
        trace_preset_destination(lv->Exp1.szResult, lv->Exp2.szResult, text, sizeof text,
                                 lv->create, subscribe_all, lv->tooindex, lv->tootype);
    exp_append(lv, text);
}

void kw_i2n(EXP_LEVEL *lv) {
    arg_frames<3> a(lv);
    if (!a.ok())
        return;
    a.read();
    char text[EXP_TEXT_SIZE];
    str_set_virtual_mixer(text, sizeof text, a[0], a[1], a[2], lv->create, lv->tooindex,
                          lv->tootype);
    exp_append(lv, text);
}

// ---- on-air and tally areas ------------------------------------------------------------------

void kw_pgm_pst(EXP_LEVEL *lv) {
    exp_arg(lv, &lv->Exp1);
    const char *input = lv->Exp1.szResult;
    bool program = lv->code == EC_PGM;
    BOOL on;
    if (trace_onair_enable)
        on = program
                 ? check_program_input(input, lv->create, subscribe_all, lv->tooindex, lv->tootype)
                 : check_preset_input(input, lv->create, subscribe_all, lv->tooindex, lv->tootype);
    else
        on = check_tally_input(input, 1, program ? 1 : 2, lv->create, subscribe_all, option_of(lv),
                               lv->tooindex, tootype_of(lv));
    exp_append(lv, on ? "1" : "0");
}

void kw_tlya(EXP_LEVEL *lv) {
    arg_frames<3> a(lv);
    if (!a.ok())
        return;
    a.read();
    int64_t area = exp_atoll(a[1]);
    int64_t type = exp_atoll(a[2]);
    BOOL on = FALSE;
    if (area >= 1 && area <= NUM_TALLY_AREA && type >= 1 && type <= 8)
        on = check_tally_input(a[0], static_cast<int>(area), static_cast<int>(type), lv->create,
                               subscribe_all, option_of(lv), lv->tooindex, tootype_of(lv));
    exp_append(lv, on ? "1" : "0");
}

void kw_sl(EXP_LEVEL *lv) {
    arg_frames<7> a(lv);
    if (!a.ok())
        return;
    for (int i = 0; i < 6; i++)
        exp_arg(lv, a.frame[i]);
    // A seventh argument that consumed nothing passes no separator: the unit type's default.
    int16_t before = lv->nsrc;
    exp_arg(lv, a.frame[6]);
    const char *sep = lv->nsrc != before ? a[6] : nullptr;
    char text[EXP_TEXT_SIZE];
    UNIT_TYPE type = exp_unit_type(lv->calling_exp);
    if (trace_onair_enable) {
        str_get_source_list(text, sizeof text, a[0], a[1], a[2], a[3], a[4], a[5], sep, lv->create,
                            subscribe_all, option_of(lv), type, lv->tooindex, lv->tootype);
    } else {
        legacy_markers m(a[3], a[4]);
        stra_get_source_list(text, sizeof text, a[0], a[1], a[2], "1", a[5], m.tly, sep, lv->create,
                             subscribe_all, option_of(lv), type, lv->tooindex, tootype_of(lv));
    }
    exp_append(lv, text);
}

void kw_tsd_tss_tsx(EXP_LEVEL *lv) {
    arg_frames<5> a(lv);
    if (!a.ok())
        return;
    a.read();
    char text[EXP_TEXT_SIZE];
    const char *kind = lv->code == EC_TSD ? "DST" : lv->code == EC_TSS ? "SRC" : "STS";
    if (trace_onair_enable) {
        str_display(text, sizeof text, kind, a[0], a[1], a[2], a[3], a[4], lv->create,
                    subscribe_all, option_of(lv), lv->tooindex, lv->tootype);
    } else {
        legacy_markers m(a[2], a[3]);
        auto fn = lv->code == EC_TSD   ? stra_dst_display
                  : lv->code == EC_TSS ? stra_src_display
                                       : stra_status_display;
        fn(text, sizeof text, a[0], a[1], "1", a[4], m.tly, lv->create, subscribe_all,
           option_of(lv), lv->tooindex, tootype_of(lv));
    }
    exp_append(lv, text);
}

void kw_sla(EXP_LEVEL *lv) {
    arg_frames<14> a(lv);
    if (!a.ok())
        return;
    a.read();
    const char *tly[8];
    for (int i = 0; i < 8; i++)
        tly[i] = a[5 + i];
    char text[EXP_TEXT_SIZE];
    stra_get_source_list(text, sizeof text, a[0], a[1], a[2], a[3], a[4], tly, a[13], lv->create,
                         subscribe_all, option_of(lv), exp_unit_type(lv->calling_exp), lv->tooindex,
                         tootype_of(lv));
    exp_append(lv, text);
}

void kw_tsda_tssa_tsxa(EXP_LEVEL *lv) {
    arg_frames<12> a(lv);
    if (!a.ok())
        return;
    a.read();
    const char *tly[8];
    for (int i = 0; i < 8; i++)
        tly[i] = a[4 + i];
    char text[EXP_TEXT_SIZE];
    auto fn = lv->code == EC_TSDA   ? stra_dst_display
              : lv->code == EC_TSSA ? stra_src_display
                                    : stra_status_display;
    fn(text, sizeof text, a[0], a[1], a[2], a[3], tly, lv->create, subscribe_all, option_of(lv),
       lv->tooindex, tootype_of(lv));
    exp_append(lv, text);
}

// ---- changes -------------------------------------------------------------------------------

void kw_setx(EXP_LEVEL *lv) {
    arg_frames<6> a(lv);
    if (!a.ok())
        return;
    a.read();
    bool act = !inside_styled_name(lv);
    WORD trigger = decimal16(a[3]);
    lv->create = decimal16(a[1]) != 0 ? TRUE : FALSE;
    BOOL clear = decimal16(a[2]) != 0 ? TRUE : FALSE;
    WORD action = decimal16(a[4]);
    BOOL set = action != 0 ? TRUE : FALSE;
    BOOL toggle = action == 2 ? TRUE : FALSE;
    BOOL process = decimal16(a[5]) != 0 ? TRUE : FALSE;
    char output[EXP_TEXT_SIZE];
    exp_copyz(output, a[0], sizeof output);
    BYTE snapshot[XPT_SNAPSHOT_SIZE];
    MEMIDX router = NULL_MEMIDX, output_index = NULL_MEMIDX;
    bool first = true, done_any = false;
    while (next_arg(lv, &lv->Exp1)) {
        if (!act || trigger == 0)
            continue;
        // An input may be named with its router, which must be the output's own.
        const char *text = lv->Exp1.szResult;
        const char *separator = strstr(text, "::");
        bool own = true;
        if (separator) {
            size_t n = static_cast<size_t>(separator - text);
            size_t m = strcspn(output, ":");
            own = n == m && strncmp(text, output, n) == 0 && output[m] == ':';
            text = separator + 2;
        }
        char input[IO_NAME_SIZE];
        exp_copyz(input, text, sizeof input);
        if (!own || !router_update9(first ? output : nullptr, input, lv->create, clear, set, toggle,
                                    FALSE, &router, &output_index, snapshot, sizeof snapshot)) {
            exp_skip_args(lv); // the rest are surplus
            break;
        }
        first = false;
        done_any = true;
    }
    exp_close(lv);
    if (act && trigger != 0 && done_any)
        router_update9(nullptr, nullptr, lv->create, FALSE, set, FALSE, process, &router,
                       &output_index, snapshot, sizeof snapshot);
}

void kw_seti(EXP_LEVEL *lv) {
    arg_frames<4> a(lv);
    if (!a.ok())
        return;
    a.read();
    bool act = !inside_styled_name(lv);
    lv->create = decimal16(a[2]) != 0 ? TRUE : FALSE;
    WORD trigger = decimal16(a[3]);
    char signal_name[EXP_TEXT_SIZE];
    exp_copyz(signal_name, a[0], sizeof signal_name);
    char srouter[ROUTER_NAME_SIZE], soutput[IO_NAME_SIZE];
    bool source_ok =
        router_resource_split(a[1], srouter, sizeof srouter, soutput, sizeof soutput) != FALSE;
    // The first call names the signal and its source; the later ones add inputs to it.
    bool called = false;
    MEMIDX signal = NULL_MEMIDX, router = NULL_MEMIDX, output = NULL_MEMIDX;
    while (next_arg(lv, &lv->Exp1)) {
        if (!act || trigger == 0 || !source_ok)
            continue;
        char drouter[ROUTER_NAME_SIZE], dinput[IO_NAME_SIZE];
        if (!router_resource_split(lv->Exp1.szResult, drouter, sizeof drouter, dinput,
                                   sizeof dinput))
            continue;
        signal_connect2(called ? nullptr : signal_name, srouter, soutput, drouter, dinput,
                        lv->create, &signal, &router, &output);
        called = true;
    }
    exp_close(lv);
    if (act && !called && source_ok)
        signal_connect2(signal_name, srouter, soutput, "", "", lv->create, &signal, &router,
                        &output);
}

} // namespace

void exp_router_keywords_register() {
    exp_keyword_register(EC_XPT, kw_xpt);
    exp_keyword_register(EC_S, kw_s);
    exp_keyword_register(EC_OD, kw_od);
    exp_keyword_register(EC_SRC, kw_src);
    exp_keyword_register(EC_SID, kw_sid);
    exp_keyword_register(EC_PGD, kw_pgd_psd);
    exp_keyword_register(EC_PSD, kw_pgd_psd);
    exp_keyword_register(EC_I2N, kw_i2n);
    exp_keyword_register(EC_PGM, kw_pgm_pst);
    exp_keyword_register(EC_PST, kw_pgm_pst);
    exp_keyword_register(EC_TLYA, kw_tlya);
    exp_keyword_register(EC_SL, kw_sl);
    exp_keyword_register(EC_TSD, kw_tsd_tss_tsx);
    exp_keyword_register(EC_TSS, kw_tsd_tss_tsx);
    exp_keyword_register(EC_TSX, kw_tsd_tss_tsx);
    exp_keyword_register(EC_SLA, kw_sla);
    exp_keyword_register(EC_TSDA, kw_tsda_tssa_tsxa);
    exp_keyword_register(EC_TSSA, kw_tsda_tssa_tsxa);
    exp_keyword_register(EC_TSXA, kw_tsda_tssa_tsxa);
    exp_keyword_register(EC_SETX, kw_setx);
    exp_keyword_register(EC_SETI, kw_seti);
}
