// The K-Frame tally derivation: the switcher tables turned into outputs, inputs, crosspoints and
// signals of the port's router, so that the tally engine traces any switcher output or engine
// bus back to its sources: switcher outputs "op.N", engine buses "s.E.O" and "S.E.O", re-entries
// "R.O" mixing the engine's input buses "R.T", re-entered sources "s.V.U". Runs in the port task
// under the router lock; posts no tally calculation (the change list carries the changes).
#include <cstdio>
#include <cstring>

#include "exec/report.h"
#include "log/logger.h"
#include "net/queues.h"
#include "readers/gv/kframe/kframe.h"
#include "readers/readtake.h"
#include "router/lists.h"
#include "router/names.h"
#include "router/routerio.h"
#include "router/xpt.h"
#include "tally/signal.h"
#include "util/snprintf.h"

namespace {

constexpr WORD KF_NAME_MAX = 200; // three names of 63 characters and their dots

const char *const engine_outputs[] = {"PgmA", "PgmB", "PgmC", "PgmD", "PvwA",
                                      "PvwC", "LAPA", "LAPB", "LAPC", "LAPD"};

enum class RESOLVE { OK, BAD_INDIRECTION, BAD_ENGSRC, NO_NAME, FAILED };

const char *text(const KFRM_PORT *p, WORD offset) {
    return kframe_pool_text(p, offset);
}

BOOL create_allowed(const KFRM_PORT *p) {
    int32_t own = __atomic_load_n(&p->no_create, __ATOMIC_ACQUIRE);
    if (own > 0)
        return FALSE;
    if (own < 0 && __atomic_load_n(&all_no_create, __ATOMIC_ACQUIRE) != 0)
        return FALSE;
    return TRUE;
}

MEMIDX find_output(MEMIDX router, const char *name) {
    return get_router_output_index(router, name, NT_SECONDARY);
}

MEMIDX make_output(MEMIDX router, const char *name, BOOL *created = nullptr) {
    MEMIDX o = find_output(router, name);
    if (created)
        *created = FALSE;
    if (o != NULL_MEMIDX)
        return o;
    o = create_router_output(router, name, NT_SECONDARY, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW,
                             NULL_MEMIDX);
    if (o == NULL_MEMIDX)
        report_error(ERR_SOFTWARE, "");
    else if (created)
        *created = TRUE;
    return o;
}

MEMIDX make_input(MEMIDX router, const char *name) {
    MEMIDX i = get_router_input_index(router, name, NT_SECONDARY);
    if (i != NULL_MEMIDX)
        return i;
    return create_router_input(router, name, NT_SECONDARY, CM_CREATE_NEW, NULL_MEMIDX);
}

// Ties output and input of one name by the signal "router.name", connected only when the
// signal is new, so that one that exists keeps its connection.
void tie(KFRM_PORT *p, MEMIDX output, MEMIDX input, const char *name) {
    char signal[80];
    MySnprintf(signal, sizeof signal, "%s.%s", p->router_name, name);
    if (strlen(signal) > SIGNAL_NAME_MAX)
        return;
    MEMIDX index = NULL_MEMIDX;
    if (get_signal_index(signal, &index) == RETVAL_CREATED)
        signal_connect_by_index(signal, p->link.router_index, output, input);
}

void select_one(MEMIDX router, MEMIDX output, MEMIDX input) {
    router_update3(router, output, SX_ON, SX_SWITCH, 1, &input);
}

void clear(MEMIDX output) {
    router_xpt_clear(output, nullptr, 0);
}

BOOL ends_cut(const char *name) {
    size_t n = strlen(name);
    return n > 4 && strcmp(name + n - 4, "-cut") == 0;
}

// The input that shows logical source L of suite s; cut: the engine input is a key cut.
RESOLVE resolve(KFRM_PORT *p, int s, int L, BOOL cut, MEMIDX *input) {
    MEMIDX router = p->link.router_index;
    const WORD *ls = p->LogSrc[s][L - 1];
    if (cut && ls[ILS_PKeySType]) {
        L = ls[ILS_PKey];
    } else if (ls[ILS_VSrcSType]) {
        L = ls[ILS_VSrc];
    }
    if (L < 1 || L > KF_MAXLOGSRC)
        return RESOLVE::BAD_INDIRECTION;
    ls = p->LogSrc[s][L - 1];
    char name[KF_NAME_MAX];
    if (ls[ILS_VPE_ID] && ls[ILS_OUT_ID]) {
        // A re-entered engine output: derived as an engine output bus of its own.
        MySnprintf(name, sizeof name, "%d.%s.%s", s + 1, text(p, ls[ILS_VPE_ID]),
                   text(p, ls[ILS_OUT_ID]));
        BOOL created = FALSE;
        MEMIDX o = make_output(router, name, &created);
        MEMIDX i = make_input(router, name);
        if (o == NULL_MEMIDX || i == NULL_MEMIDX)
            return RESOLVE::FAILED;
        tie(p, o, i, name);
        kframe_queue_object(p, p->new_bus_queue, o, TRUE);
        *input = i;
        return RESOLVE::OK;
    }
    int E = cut && ls[ILS_PKeySType] ? ls[ILS_PKey] : ls[ILS_VSrc];
    if (E < 1 || E > KF_MAXENGSRC)
        return RESOLVE::BAD_ENGSRC;
    const WORD *es = p->EngSrc[E - 1];
    const char *long_name = ls[ILS_Name] ? text(p, ls[ILS_Name]) : text(p, es[IES_Name]);
    const char *short_name = text(p, ls[ILS_Panel]);
    WORD bnc = cut && es[IES_BNC_K] ? es[IES_BNC_K] : es[IES_BNC_V];
    MEMIDX i;
    if (bnc) {
        MySnprintf(name, sizeof name, "%d", bnc);
        // Kept as made (or found): the labels go to no record made at its index meanwhile.
        const ROUTER_KEPT kept = reader_input_made(router, name, NT_SECONDARY);
        i = kept.index;
        if (i == NULL_MEMIDX)
            return RESOLVE::FAILED;
        WORD sl = static_cast<WORD>(strlen(short_name)), ll = static_cast<WORD>(strlen(long_name));
        reader_input_label(router, kept, short_name, sl, long_name, ll, reader_tell::written);
        if (debug_channel_now() == p->link.port)
            dbg_printf("\n%sset (s/l name) for %s - %s/%s", p->dbg_prefix, name, short_name,
                       long_name);
    } else {
        if (!long_name[0])
            return RESOLVE::NO_NAME;
        i = make_input(router, long_name);
        if (i == NULL_MEMIDX)
            return RESOLVE::FAILED;
    }
    *input = i;
    return RESOLVE::OK;
}

// The source of a switcher output (or an engine input bus that must show it): cleared when it
// cannot be resolved.
void show_source(KFRM_PORT *p, MEMIDX output, int s, int L, BOOL cut) {
    MEMIDX input = NULL_MEMIDX;
    if (resolve(p, s, L, cut, &input) == RESOLVE::OK)
        select_one(p->link.router_index, output, input);
    else
        clear(output);
}

// The engine type's input list and its count.
void engine_inputs(const KFRM_PORT *p, int s, int e, const WORD **types, int *count) {
    BOOL me = p->SuiteConfigVPE[s][e][ISC_Type] != 0;
    *types = me ? p->ConfigTypesMEInput : p->ConfigTypeseDPMInput;
    int32_t c = me ? p->MaxMEInput : p->MaxeDPMInput;
    *count = c < 0 ? 0 : c > KF_MAXTYPEINPUT ? KF_MAXTYPEINPUT : c;
}

// The input buses R.T that engine output o of engine e mixes, each created with its output and
// signal when missing. FALSE when the router is full. *changes gets the input contribution bit
// of the suite for each new input bus output.
BOOL collect_mix(KFRM_PORT *p, int s, int e, int o, const char *R, MEMIDX *list, WORD *n,
                 DWORD *changes) {
    MEMIDX router = p->link.router_index;
    const WORD *types;
    int count;
    engine_inputs(p, s, e, &types, &count);
    const WORD *slot = p->VPEOutputContributionOutput[s][e][o];
    *n = 0;
    for (int i = 0; i < count; i++) {
        WORD k = slot[IVO_Input + i];
        if (k < 1 || k > KF_MAXTYPEINPUT || !types[k - 1])
            continue;
        char name[KF_NAME_MAX];
        MySnprintf(name, sizeof name, "%s.%s", R, text(p, types[k - 1]));
        MEMIDX in = make_input(router, name);
        if (in == NULL_MEMIDX)
            return FALSE;
        list[(*n)++] = in;
        BOOL created = FALSE;
        MEMIDX out = make_output(router, name, &created);
        if (out == NULL_MEMIDX)
            return FALSE;
        if (created) {
            kframe_queue_object(p, p->new_bus_queue, out, TRUE);
            DWORD bit = TC_VPEInputContribution(s);
            if (p->tc_vpeinputcontributionall & bit)
                *changes |= bit;
        }
        tie(p, out, in, name);
    }
    return TRUE;
}

BOOL is_engine_output(const char *name) {
    for (const char *o : engine_outputs)
        if (strcmp(o, name) == 0)
            return TRUE;
    return FALSE;
}

// Pass 2: the engine output buses and their re-entries. FALSE when the router is full.
BOOL pass_outputs(KFRM_PORT *p, WORD active, DWORD *changes) {
    MEMIDX router = p->link.router_index;
    BOOL create = create_allowed(p);
    for (int s = 0; s < KF_MAXSUITE; s++) {
        if (!(active & (1u << s)))
            continue;
        const char *S = text(p, p->SuiteConfigName[s]);
        for (int e = 0; e < p->MaxSuiteConfigVPE[s] && e < KF_MAXVPE; e++) {
            const char *E = text(p, p->SuiteConfigVPE[s][e][ISC_Name]);
            const char *R = text(p, p->SuiteConfigVPE[s][e][ISC_RName]);
            const WORD *contribution = p->VPEOutputContribution[s][e];
            if (!E[0] || strcmp(text(p, contribution[IVC_Name]), E) != 0 ||
                !contribution[IVC_Acquired] || !R[0])
                continue;
            for (int o = 0; o < KF_MAXVPEOUTPUT; o++) {
                WORD *slot = p->VPEOutputContributionOutput[s][e][o];
                const char *O = text(p, slot[IVO_Name]);
                if (!O[0] || !slot[IVO_Change])
                    continue;
                slot[IVO_Change] = 0;
                if (!is_engine_output(O)) {
                    if (kframe_debug_on(p))
                        dbg_printf("\n%sunusual output - VPE %d, %d %s", p->dbg_prefix, e, o, O);
                    continue;
                }
                char bus[KF_NAME_MAX], named[KF_NAME_MAX], reentry[KF_NAME_MAX];
                MySnprintf(bus, sizeof bus, "%d.%s.%s", s + 1, E, O);
                MEMIDX b1 = create ? make_output(router, bus) : find_output(router, bus);
                MEMIDX b2 = NULL_MEMIDX;
                if (S[0]) {
                    MySnprintf(named, sizeof named, "%s.%s.%s", S, E, O);
                    b2 = create ? make_output(router, named) : find_output(router, named);
                }
                if (create && (b1 == NULL_MEMIDX || (S[0] && b2 == NULL_MEMIDX)))
                    return FALSE;
                MySnprintf(reentry, sizeof reentry, "%s.%s", R, O);
                MEMIDX ro = NULL_MEMIDX;
                if (b1 != NULL_MEMIDX || b2 != NULL_MEMIDX) {
                    MEMIDX ri = make_input(router, reentry);
                    if (ri == NULL_MEMIDX)
                        return FALSE;
                    if (b1 != NULL_MEMIDX)
                        select_one(router, b1, ri);
                    if (b2 != NULL_MEMIDX)
                        select_one(router, b2, ri);
                    ro = make_output(router, reentry);
                    if (ro == NULL_MEMIDX)
                        return FALSE;
                    tie(p, ro, ri, reentry);
                } else {
                    ro = find_output(router, reentry);
                    if (ro == NULL_MEMIDX)
                        continue;
                }
                MEMIDX list[KF_MAXVPEINPUT];
                WORD n = 0;
                if (!collect_mix(p, s, e, o, R, list, &n, changes))
                    return FALSE;
                router_updateA(router, ro, n, list);
            }
        }
    }
    return TRUE;
}

// Pass 3: the engine input buses show the sources on the engine's inputs.
BOOL pass_inputs(KFRM_PORT *p, WORD active) {
    MEMIDX router = p->link.router_index;
    BOOL create = create_allowed(p);
    for (int s = 0; s < KF_MAXSUITE; s++) {
        if (!(active & (1u << s)))
            continue;
        for (int e = 0; e < p->MaxSuiteConfigVPE[s] && e < KF_MAXVPE; e++) {
            const char *E = text(p, p->SuiteConfigVPE[s][e][ISC_Name]);
            const char *R = text(p, p->SuiteConfigVPE[s][e][ISC_RName]);
            const WORD *contribution = p->VPEInputContribution[s][e];
            if (!E[0] || !R[0] || !contribution[IVC_Acquired] ||
                strcmp(text(p, contribution[IVC_Name]), E) != 0)
                continue;
            const WORD *types;
            int count;
            engine_inputs(p, s, e, &types, &count);
            for (int i = 0; i < count; i++) {
                const WORD *slot = p->VPEInputContributionInput[s][e][i];
                const char *T = text(p, slot[IVI_Name]);
                if (!T[0])
                    continue;
                char name[KF_NAME_MAX];
                MySnprintf(name, sizeof name, "%s.%s", R, T);
                MEMIDX out = create ? make_output(router, name) : find_output(router, name);
                if (out == NULL_MEMIDX) {
                    if (create)
                        return FALSE;
                    continue;
                }
                int L = slot[IVI_LogSrc];
                if (L < 1 || L > KF_MAXLOGSRC)
                    continue;
                MEMIDX input = NULL_MEMIDX;
                switch (resolve(p, s, L, ends_cut(T), &input)) {
                case RESOLVE::OK:
                    select_one(router, out, input);
                    break;
                case RESOLVE::BAD_ENGSRC:
                    clear(out);
                    break;
                case RESOLVE::FAILED:
                    return FALSE;
                default:
                    break; // left as it is
                }
            }
        }
    }
    return TRUE;
}

// An active suite's engine whose re-entry name is R.
BOOL engine_of_reentry(const KFRM_PORT *p, WORD active, const char *R, int *suite, int *engine) {
    for (int s = 0; s < KF_MAXSUITE; s++) {
        if (!(active & (1u << s)))
            continue;
        for (int e = 0; e < KF_MAXVPE; e++) {
            WORD r = p->SuiteConfigVPE[s][e][ISC_RName];
            if (r && strcmp(text(p, r), R) == 0) {
                *suite = s;
                *engine = e;
                return TRUE;
            }
        }
    }
    return FALSE;
}

} // namespace

WORD kframe_suite_active(const KFRM_PORT *p) {
    int32_t own = __atomic_load_n(&p->suite_force, __ATOMIC_ACQUIRE);
    WORD available = __atomic_load_n(&p->suite_available, __ATOMIC_ACQUIRE);
    if (own >= 1)
        return static_cast<WORD>(own);
    if (own < 0) {
        int32_t global = __atomic_load_n(&all_suite_force, __ATOMIC_ACQUIRE);
        return global ? static_cast<WORD>(global) : available;
    }
    return available;
}

BOOL kframe_queue_object(KFRM_PORT *p, KFRAME_WQUEUE &q, MEMIDX index, BOOL output) {
    WORD mark = output ? router_output_info_get(index, KFRAME_IOINFO_QUEUED, nullptr)
                       : router_input_info_get(index, KFRAME_IOINFO_QUEUED, nullptr);
    if (mark)
        return TRUE;
    EnterCriticalSection(&p->cs_new_bus);
    BOOL room = q.count < KFRAME_QUEUE_SIZE;
    if (room) {
        WORD at = static_cast<WORD>((q.head + q.count) % KFRAME_QUEUE_SIZE);
        q.item[at] = index;
        q.event[at] = 0;
        q.count++;
    }
    LeaveCriticalSection(&p->cs_new_bus);
    if (!room) {
        report_error(ERR_WARNING, "K-Frame derivation queue full");
        return FALSE;
    }
    if (output)
        router_output_info_set(index, KFRAME_IOINFO_QUEUED, 1);
    else
        router_input_info_set(index, KFRAME_IOINFO_QUEUED, 1);
    return TRUE;
}

void kframe_tally_process(KFRM_PORT *p, DWORD changes) {
    if (p->tally_changes_inprogress)
        return;
    p->tally_changes_inprogress = TRUE;
    WORD active = kframe_suite_active(p);
    DWORD subscribed_out = p->tc_vpeoutputcontributionall;
    DWORD subscribed_in = p->tc_vpeinputcontributionall | p->tc_logsrcall;
    MEMIDX router = p->link.router_index;
    if (router == NULL_MEMIDX) {
        p->tally_changes_inprogress = FALSE;
        return;
    }
    if (changes & (TC_OutputTally | TC_SuiteConfigName)) {
        kframe_count(176);
        for (int N = 1; N <= KF_MAXOUTPUT; N++) {
            WORD *row = p->OutputTally[N - 1];
            if (!row[IOT_Change])
                continue;
            row[IOT_Change] = 0;
            char name[16];
            MySnprintf(name, sizeof name, "op.%d", N);
            MEMIDX out = find_output(router, name);
            if (out == NULL_MEMIDX)
                continue;
            int s = row[IOT_Suite];
            int L = row[IOT_LogSrc];
            if (s < 1 || s > KF_MAXSUITE || !(active & (1u << (s - 1))) || L < 1 ||
                L > KF_MAXLOGSRC) {
                clear(out);
                continue;
            }
            show_source(p, out, s - 1, L, FALSE);
        }
    }
    BOOL ok = TRUE;
    if (changes & (0x35 | subscribed_out)) {
        kframe_count(177);
        ok = pass_outputs(p, active, &changes);
    }
    if (ok && (changes & (0x75 | subscribed_in))) {
        kframe_count(178);
        ok = pass_inputs(p, active);
    }
    if (!ok)
        kframe_count(179);
    p->tally_changes_inprogress = FALSE;
}

void kframe_tally_process_output(KFRM_PORT *p, MEMIDX output) {
    MEMIDX router = p->link.router_index;
    if (router == NULL_MEMIDX)
        return;
    char name[IO_NAME_SIZE] = "";
    if (!get_router_output_name(router, name, sizeof name, NT_SECONDARY, output))
        return;
    WORD active = kframe_suite_active(p);
    char a[IO_NAME_SIZE] = "", b[IO_NAME_SIZE] = "", c[IO_NAME_SIZE] = "";
    int N = 0, s = -1;
    char tail = 0;
    if (strncmp(name, "op.", 3) == 0) {
        if (sscanf(name + 3, "%d%c", &N, &tail) != 1)
            return;
        if (N < 1 || N > KF_MAXOUTPUT)
            return;
        WORD *row = p->OutputTally[N - 1];
        row[IOT_Change] = 0;
        int su = row[IOT_Suite], L = row[IOT_LogSrc];
        if (su < 1 || su > KF_MAXSUITE || !(active & (1u << (su - 1))) || L < 1 ||
            L > KF_MAXLOGSRC) {
            clear(output);
            return;
        }
        show_source(p, output, su - 1, L, FALSE);
        return;
    }
    int dots = 0;
    for (const char *q = name; *q; q++)
        dots += *q == '.';
    int e = -1;
    BOOL bus_form = FALSE;
    const char *X = nullptr;
    if (dots >= 2) {
        // s.E.X or S.E.X: an engine output bus candidate.
        const char *d1 = strchr(name, '.');
        const char *d2 = strchr(d1 + 1, '.');
        MySnprintf(a, sizeof a, "%.*s", static_cast<int>(d1 - name), name);
        MySnprintf(b, sizeof b, "%.*s", static_cast<int>(d2 - d1 - 1), d1 + 1);
        MySnprintf(c, sizeof c, "%s", d2 + 1);
        char *end = nullptr;
        long v = strtol(a, &end, 10);
        if (a[0] && end && !*end) {
            s = v >= 1 && v <= KF_MAXSUITE ? static_cast<int>(v - 1) : -1;
        } else {
            for (int i = 0; i < KF_MAXSUITE && s < 0; i++)
                if (p->SuiteConfigName[i] && strcmp(text(p, p->SuiteConfigName[i]), a) == 0)
                    s = i;
        }
        if (s < 0 || !(active & (1u << s))) {
            clear(output);
            return;
        }
        for (int i = 0; i < KF_MAXVPE && e < 0; i++) {
            WORD n = p->SuiteConfigVPE[s][i][ISC_Name];
            if (n && strcmp(text(p, n), b) == 0)
                e = i;
        }
        bus_form = TRUE;
        X = c;
    } else if (dots == 1) {
        const char *d1 = strchr(name, '.');
        MySnprintf(a, sizeof a, "%.*s", static_cast<int>(d1 - name), name);
        MySnprintf(c, sizeof c, "%s", d1 + 1);
        if (!engine_of_reentry(p, active, a, &s, &e) || !p->SuiteConfigVPE[s][e][ISC_Name]) {
            clear(output);
            return;
        }
        X = c;
    } else {
        clear(output);
        return;
    }
    if (e < 0) {
        clear(output);
        return;
    }
    const char *E = text(p, p->SuiteConfigVPE[s][e][ISC_Name]);
    const char *R = text(p, p->SuiteConfigVPE[s][e][ISC_RName]);
    const WORD *contribution = p->VPEOutputContribution[s][e];
    if (strcmp(text(p, contribution[IVC_Name]), E) != 0 || !contribution[IVC_Acquired] || !R[0]) {
        clear(output);
        return;
    }
    int o = -1;
    for (int i = 0; i < KF_MAXVPEOUTPUT && o < 0; i++) {
        WORD n = p->VPEOutputContributionOutput[s][e][i][IVO_Name];
        if (n && strcmp(text(p, n), X) == 0)
            o = i;
    }
    char reentry[KF_NAME_MAX];
    if (o >= 0) {
        p->VPEOutputContributionOutput[s][e][o][IVO_Change] = 0;
        MySnprintf(reentry, sizeof reentry, "%s.%s", R, X);
        if (bus_form) {
            MEMIDX ri = make_input(router, reentry);
            if (ri == NULL_MEMIDX)
                return;
            select_one(router, output, ri);
            MEMIDX ro = make_output(router, reentry);
            if (ro == NULL_MEMIDX)
                return;
            tie(p, ro, ri, reentry);
            kframe_queue_object(p, p->new_bus_queue, ro, TRUE);
            return;
        }
        MEMIDX list[KF_MAXVPEINPUT];
        WORD n = 0;
        DWORD changes = 0;
        if (!collect_mix(p, s, e, o, R, list, &n, &changes))
            return;
        router_updateA(router, output, n, list);
        return;
    }
    // An engine input bus.
    const WORD *inputs = p->VPEInputContribution[s][e];
    if (!inputs[IVC_Acquired] || strcmp(text(p, inputs[IVC_Name]), E) != 0) {
        clear(output);
        return;
    }
    const WORD *types;
    int count;
    engine_inputs(p, s, e, &types, &count);
    for (int i = 0; i < count; i++) {
        const WORD *slot = p->VPEInputContributionInput[s][e][i];
        if (!slot[IVI_Name] || strcmp(text(p, slot[IVI_Name]), X) != 0)
            continue;
        int L = slot[IVI_LogSrc];
        if (L < 1)
            return;
        if (L > KF_MAXLOGSRC) {
            clear(output);
            return;
        }
        show_source(p, output, s, L, ends_cut(X));
        return;
    }
    clear(output);
}

void kframe_tally_process_input(KFRM_PORT *p, MEMIDX input) {
    char name[IO_NAME_SIZE] = "";
    if (!get_router_input_name(p->link.router_index, name, sizeof name, NT_SECONDARY, input))
        return;
    if (debug_channel_now() == p->link.port && name[0] >= '0' && name[0] <= '9')
        dbg_printf("\n%supdate input %d: %s", p->dbg_prefix, input, name);
}

void kframe_init_fnc_check(KFRM_PORT *p) {
    int taken = 0;
    for (; taken < 100; taken++) {
        MEMIDX index = NULL_MEMIDX;
        WORD event = 0;
        EnterCriticalSection(&p->cs_new_bus);
        KFRAME_WQUEUE &q = p->init_fnc_queue;
        BOOL got = q.count > 0;
        if (got) {
            index = q.item[q.head];
            event = q.event[q.head];
            q.head = static_cast<WORD>((q.head + 1) % KFRAME_QUEUE_SIZE);
            q.count--;
        }
        LeaveCriticalSection(&p->cs_new_bus);
        if (!got)
            break;
        router_lock lock;
        if (event == OUTEVT_CREATE) {
            if (router_output_valid(p->link.router_index, index))
                kframe_queue_object(p, p->new_bus_queue, index, TRUE);
        } else if (router_input_valid(p->link.router_index, index)) {
            kframe_queue_object(p, p->new_inp_queue, index, FALSE);
        }
    }
    if (taken >= 100)
        dbg_printf("\n%s: > 100 output initializations pending ", "kframe_init_fnc_check");
}

void kframe_derive_pass(KFRM_PORT *p) {
    kframe_init_fnc_check(p);
    MEMIDX router = p->link.router_index;
    router_lock lock;
    for (KFRAME_WQUEUE *q : {&p->new_bus_queue, &p->new_inp_queue}) {
        BOOL output = q == &p->new_bus_queue;
        // What the derivation queues meanwhile waits for the next pass.
        WORD n = q->count;
        for (WORD k = 0; k < n; k++) {
            EnterCriticalSection(&p->cs_new_bus);
            BOOL got = q->count > 0;
            MEMIDX index = got ? q->item[q->head] : NULL_MEMIDX;
            if (got) {
                q->head = static_cast<WORD>((q->head + 1) % KFRAME_QUEUE_SIZE);
                q->count--;
            }
            LeaveCriticalSection(&p->cs_new_bus);
            if (!got)
                break;
            if (output) {
                if (!router_output_valid(router, index))
                    continue;
                router_output_info_set(index, KFRAME_IOINFO_QUEUED, 0);
                kframe_tally_process_output(p, index);
            } else {
                if (!router_input_valid(router, index))
                    continue;
                router_input_info_set(index, KFRAME_IOINFO_QUEUED, 0);
                kframe_tally_process_input(p, index);
            }
        }
    }
    if (p->oplist_handle != 8) {
        MEMIDX next = router_output_next(p->oplist_handle, router);
        if (next != NULL_MEMIDX && router_output_valid(router, next))
            kframe_tally_process_output(p, next);
    }
}
