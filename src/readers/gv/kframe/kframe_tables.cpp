// The K-Frame switcher tables: which element fills which field, how full updates replace a
// table, when the tables count as complete, and the value pool every text is interned in (a
// configuration and a tally region, each filled upwards and reset by full updates).
#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "log/logger.h"
#include "net/global/gblholdoff.h"
#include "readers/gv/kframe/kframe.h"
#include "util/snprintf.h"

namespace {

int attr(const WORD *index, int count, WORD wanted) {
    for (int i = 0; i < count; i++)
        if (index[i] == wanted)
            return i;
    return -1;
}

// A whole decimal number, or -1 when the text is not one.
long number_of(const char *text) {
    if (!text || !*text)
        return -1;
    char *end = nullptr;
    long v = strtol(text, &end, 10);
    if (end == text || *end || v < 0)
        return -1;
    return v;
}

BOOL word_is(const char *text, const char *word) {
    return strcasecmp(text, word) == 0;
}

// Interns a text into a cell of one region: the cell's new offset. TRUE in *changed when a new
// string was stored or the cell cleared.
WORD intern(KFRM_PORT *p, WORD cell, WORD *fill, WORD region_end, const char *value, BOOL *changed,
            const char *what) {
    if (!value[0]) {
        if (cell)
            *changed = TRUE;
        return 0;
    }
    if (cell && strcmp(kframe_pool_text(p, cell), value) == 0)
        return cell;
    size_t n = strlen(value);
    if (*fill + n + 1 > static_cast<size_t>(region_end - 65) || *fill >= region_end - 65) {
        if (kframe_debug_on(p))
            dbg_printf("\n%sXML %s value pool overflow - %s", p->dbg_prefix, what, value);
        kframe_count(140);
        return cell;
    }
    WORD at = *fill;
    memcpy(p->xml_pool + at, value, n + 1);
    *fill = static_cast<WORD>(at + n + 1);
    *changed = TRUE;
    return at;
}

void config_text(KFRM_PORT *p, KFRAME_SCAN *s, WORD *cell, const char *value, DWORD bit) {
    BOOL changed = FALSE;
    *cell = intern(p, *cell, &p->xml_pool_index_config, KF_POOL_SIZE_CONFIG, value, &changed,
                   "configuration");
    if (changed)
        s->changes |= bit;
}

DWORD suite_bit_if_subscribed(const KFRM_PORT *p, DWORD bit) {
    return bit & (p->tc_vpeoutputcontributionall | p->tc_vpeinputcontributionall | p->tc_logsrcall);
}

void tally_text(KFRM_PORT *p, KFRAME_SCAN *s, WORD *cell, const char *value, DWORD bit) {
    BOOL changed = FALSE;
    *cell =
        intern(p, *cell, &p->xml_pool_index_tally, KF_POOL_SIZE_TALLY, value, &changed, "tally");
    if (changed)
        s->changes |= bit;
}

void tally_number(KFRAME_SCAN *s, WORD *cell, WORD value, DWORD bit) {
    if (*cell != value) {
        *cell = value;
        s->changes |= bit;
    }
}

constexpr DWORD TALLY_SIDE = TC_EngSrc | TC_OutputTally;
DWORD tally_side(const KFRM_PORT *p) {
    return TALLY_SIDE | p->tc_vpeoutputcontributionall | p->tc_vpeinputcontributionall |
           p->tc_logsrcall;
}

// A full update of a tally table: the table cleared, its bit in the change and full sets; the
// first of the call resets the tally region.
void tally_full(KFRM_PORT *p, KFRAME_SCAN *s, DWORD bit) {
    DWORD side = tally_side(p);
    if (!(s->changes & side)) {
        if (kframe_debug_on(p))
            dbg_printf("\n%sreset tally value pool at line %d", p->dbg_prefix, __LINE__);
        p->xml_pool_index_tally = KF_POOL_MIN_TALLY;
        p->xml_pool_index_tally_base = KF_POOL_MIN_TALLY;
        p->tally_complete &= ~side;
        s->last_name = s->last_name_offset = 0;
        // Every pooled tally cell loses its text with the region.
        memset(p->EngSrc, 0, sizeof p->EngSrc);
        memset(p->LogSrc, 0, sizeof p->LogSrc);
        memset(p->VPEOutputContribution, 0, sizeof p->VPEOutputContribution);
        memset(p->VPEOutputContributionOutput, 0, sizeof p->VPEOutputContributionOutput);
        memset(p->VPEInputContribution, 0, sizeof p->VPEInputContribution);
        memset(p->VPEInputContributionInput, 0, sizeof p->VPEInputContributionInput);
        for (auto &row : p->OutputTally)
            row[IOT_Name] = 0;
    }
    s->changes |= bit;
    s->full |= bit;
}

void config_full(KFRM_PORT *p, KFRAME_SCAN *s) {
    memset(p->ConfigTypesMEInput, 0, sizeof p->ConfigTypesMEInput);
    memset(p->ConfigTypesMEOutput, 0, sizeof p->ConfigTypesMEOutput);
    memset(p->ConfigTypeseDPMInput, 0, sizeof p->ConfigTypeseDPMInput);
    memset(p->ConfigTypeseDPMOutput, 0, sizeof p->ConfigTypeseDPMOutput);
    memset(p->SuiteConfigName, 0, sizeof p->SuiteConfigName);
    memset(p->SuiteConfigVPE, 0, sizeof p->SuiteConfigVPE);
    p->MaxMEInput = p->MaxeDPMInput = p->MaxMEOutput = p->MaxeDPMOutput = 0;
    for (auto &m : p->MaxSuiteConfigVPE)
        m = KF_MAXVPE;
    p->xml_pool_index_config = KF_POOL_MIN_CONFIG;
    p->tally_complete &= ~TC_Config;
    s->changes |= TC_Config;
    s->full |= TC_Config;
    if (kframe_debug_on(p))
        dbg_printf("\n%sreset configuration value pool at line %d", p->dbg_prefix, __LINE__);
}

// The element's ID attribute as an index from 0 (IDs 1 to max); -1 when it is missing or out of
// range.
int id_index(const WORD *ai, char (*av)[64], int n, long max) {
    int a = attr(ai, n, TA_ID);
    long id = a < 0 ? -1 : number_of(av[a]);
    return id < 1 || id > max ? -1 : static_cast<int>(id - 1);
}

// The suite of a map or SuiteConfig: missing means 1; FALSE for a bad number.
BOOL suite_of(const WORD *ai, char (*av)[64], int n, int *suite) {
    int a = attr(ai, n, TA_Suite);
    if (a < 0) {
        *suite = 0;
        return TRUE;
    }
    long v = number_of(av[a]);
    if (v < 1 || v > KF_MAXSUITE)
        return FALSE;
    *suite = static_cast<int>(v - 1);
    return TRUE;
}

// The configured engine of a suite that bears a name, or -1.
int engine_named(const KFRM_PORT *p, int suite, const char *name) {
    for (int e = 0; e < KF_MAXVPE; e++) {
        WORD n = p->SuiteConfigVPE[suite][e][ISC_Name];
        if (n && strcmp(kframe_pool_text(p, n), name) == 0)
            return e;
    }
    return -1;
}

BOOL level1(KFRM_PORT *p, KFRAME_SCAN *s, WORD tag, const WORD *ai, char (*av)[64], int n) {
    s->full = 0;
    s->engine = -1;
    switch (tag) {
    case TN_Authentication:
    case TN_Configuration:
    case TN_EngineeringSourceMap:
    case TN_OutputTally:
        return TRUE;
    case TN_TallySubscription:
        p->tc_vpeoutputcontributionall = p->tc_vpeinputcontributionall = p->tc_logsrcall = 0;
        return TRUE;
    case TN_LogicalSourceMap:
    case TN_VPEInputContribution:
    case TN_VPEOutputContribution:
        return suite_of(ai, av, n, &s->suite);
    case TN_SetComplete:
        if (kframe_tables_complete(p)) {
            gblnet_startup_event(GLBEV_DRSDONE, RM_KFRAME, p->link.port);
            if (p->xml_pool_index_tally_base == KF_POOL_MIN_TALLY)
                p->xml_pool_index_tally_base = p->xml_pool_index_tally;
            if (p->tx_cycle == 8)
                p->tx_cycle = 2;
            s->set_complete = TRUE;
            kframe_count(34);
        } else {
            kframe_count(35);
        }
        return TRUE;
    case TN_Heartbeat:
        s->result |= KF_RXR_HBEAT;
        return TRUE;
    default:
        return FALSE;
    }
}

BOOL level2(KFRM_PORT *p, KFRAME_SCAN *s, WORD tag, const WORD *ai, char (*av)[64], int n,
            const char *value) {
    WORD parent = s->tag[1];
    int a;
    if (tag == TN_Type && (parent == TN_Configuration || parent == TN_EngineeringSourceMap ||
                           parent == TN_LogicalSourceMap || parent == TN_VPEInputContribution ||
                           parent == TN_VPEOutputContribution || parent == TN_OutputTally)) {
        if (!word_is(value, "Full"))
            return TRUE;
        int suite = s->suite;
        switch (parent) {
        case TN_Configuration:
            config_full(p, s);
            break;
        case TN_EngineeringSourceMap:
            tally_full(p, s, TC_EngSrc);
            memset(p->EngSrc, 0, sizeof p->EngSrc);
            break;
        case TN_OutputTally:
            tally_full(p, s, TC_OutputTally);
            for (auto &row : p->OutputTally) {
                if (row[IOT_Suite] || row[IOT_LogSrc] || row[IOT_Name])
                    row[IOT_Change] = 1;
                row[IOT_Name] = row[IOT_Suite] = row[IOT_LogSrc] = 0;
            }
            break;
        case TN_LogicalSourceMap:
            tally_full(p, s, suite_bit_if_subscribed(p, TC_LogSrc(suite)));
            memset(p->LogSrc[suite], 0, sizeof p->LogSrc[suite]);
            break;
        case TN_VPEInputContribution:
            tally_full(p, s, suite_bit_if_subscribed(p, TC_VPEInputContribution(suite)));
            memset(p->VPEInputContribution[suite], 0, sizeof p->VPEInputContribution[suite]);
            memset(p->VPEInputContributionInput[suite], 0,
                   sizeof p->VPEInputContributionInput[suite]);
            break;
        default:
            tally_full(p, s, suite_bit_if_subscribed(p, TC_VPEOutputContribution(suite)));
            memset(p->VPEOutputContribution[suite], 0, sizeof p->VPEOutputContribution[suite]);
            memset(p->VPEOutputContributionOutput[suite], 0,
                   sizeof p->VPEOutputContributionOutput[suite]);
            break;
        }
        return TRUE;
    }
    switch (parent) {
    case TN_Authentication: {
        static const WORD lines[] = {TN_Protocol, TN_Version, TN_Manufacturer, TN_Model,
                                     TN_SystemVersion};
        for (int i = 0; i < 5; i++)
            if (tag == lines[i]) {
                MySnprintf(kframe_info[3 + i], KFRAME_INFO_LENGTH, "%s: %s", kframe_tag_names[tag],
                           value);
                return TRUE;
            }
        return FALSE;
    }
    case TN_TallySubscription: {
        if (tag != TN_Suite)
            return FALSE;
        int su = id_index(ai, av, n, KF_MAXSUITE);
        if (su < 0)
            return FALSE;
        __atomic_or_fetch(&p->suite_available, static_cast<WORD>(1u << su), __ATOMIC_ACQ_REL);
        if (word_is(value, "Subscribed")) {
            p->tc_vpeoutputcontributionall |= TC_VPEOutputContribution(su);
            p->tc_vpeinputcontributionall |= TC_VPEInputContribution(su);
            p->tc_logsrcall |= TC_LogSrc(su);
            if (kframe_debug_on(p))
                dbg_printf("\n%sSuite %d subscribed", p->dbg_prefix, su + 1);
        } else {
            p->tc_vpeoutputcontributionall &= ~TC_VPEOutputContribution(su);
            p->tc_vpeinputcontributionall &= ~TC_VPEInputContribution(su);
            p->tc_logsrcall &= ~TC_LogSrc(su);
            if (kframe_debug_on(p))
                dbg_printf("\n%sSuite %d not subscribed", p->dbg_prefix, su + 1);
        }
        return TRUE;
    }
    case TN_Configuration:
        if (tag == TN_ConfigTypes)
            return TRUE;
        if (tag == TN_SuiteConfig) {
            if (!suite_of(ai, av, n, &s->suite))
                return FALSE;
            a = attr(ai, n, TA_NumVPE);
            long count = a < 0 ? -1 : number_of(av[a]);
            if (count < 1 || count > KF_MAXVPE) {
                if (kframe_debug_on(p))
                    dbg_printf("\n%s%d VPEs not supported, limiting to %d VPEs on suite %d",
                               p->dbg_prefix, static_cast<int>(count), KF_MAXVPE, s->suite + 1);
                count = KF_MAXVPE;
            }
            if (p->MaxSuiteConfigVPE[s->suite] != count) {
                p->MaxSuiteConfigVPE[s->suite] = static_cast<int32_t>(count);
                s->changes |= TC_SuiteConfigVPE;
            }
            a = attr(ai, n, TA_Name);
            config_text(p, s, &p->SuiteConfigName[s->suite], a < 0 ? "" : av[a],
                        TC_SuiteConfigName);
            return TRUE;
        }
        return FALSE;
    case TN_EngineeringSourceMap: {
        if (tag != TN_EngSrc)
            return FALSE;
        int item = id_index(ai, av, n, KF_MAXENGSRC);
        if (item < 0)
            return FALSE;
        s->item = item;
        s->seen = (1u << IES_Type) | (1u << IES_Name);
        WORD *row = p->EngSrc[s->item];
        a = attr(ai, n, TA_Type);
        tally_number(s, &row[IES_Type], a >= 0 && word_is(av[a], "Def"), TC_EngSrc);
        a = attr(ai, n, TA_Name);
        tally_text(p, s, &row[IES_Name], a < 0 ? "" : av[a], TC_EngSrc);
        return TRUE;
    }
    case TN_LogicalSourceMap: {
        if (tag != TN_LogSrc)
            return FALSE;
        int item = id_index(ai, av, n, KF_MAXLOGSRC);
        if (item < 0)
            return FALSE;
        s->item = item;
        s->seen = 1u << ILS_Type;
        a = attr(ai, n, TA_Type);
        tally_number(s, &p->LogSrc[s->suite][s->item][ILS_Type], a >= 0 && word_is(av[a], "Def"),
                     suite_bit_if_subscribed(p, TC_LogSrc(s->suite)));
        return TRUE;
    }
    case TN_VPEInputContribution:
    case TN_VPEOutputContribution: {
        if (tag != TN_VPE)
            return FALSE;
        a = attr(ai, n, TA_Name);
        if (a < 0 || !av[a][0])
            return FALSE;
        int e = engine_named(p, s->suite, av[a]);
        if (e < 0)
            return FALSE;
        BOOL out = parent == TN_VPEOutputContribution;
        WORD *slot =
            out ? p->VPEOutputContribution[s->suite][e] : p->VPEInputContribution[s->suite][e];
        DWORD bit = suite_bit_if_subscribed(p, out ? TC_VPEOutputContribution(s->suite)
                                                   : TC_VPEInputContribution(s->suite));
        tally_text(p, s, &slot[IVC_Name], av[a], bit);
        int acq = attr(ai, n, TA_Acquired);
        if (acq >= 0)
            tally_number(s, &slot[IVC_Acquired], word_is(av[acq], "True"), bit);
        s->engine = e;
        s->sub = 0;
        return TRUE;
    }
    case TN_OutputTally: {
        if (tag != TN_Output)
            return FALSE;
        a = attr(ai, n, TA_OutNum);
        if (a < 0)
            return TRUE; // stores nothing
        long num = number_of(av[a]);
        if (num < 1 || num > KF_MAXOUTPUT)
            return FALSE;
        WORD *row = p->OutputTally[num - 1];
        DWORD before = s->changes;
        s->changes &= ~TC_OutputTally;
        a = attr(ai, n, TA_Suite);
        long su = a < 0 ? 0 : number_of(av[a]);
        tally_number(s, &row[IOT_Suite], su >= 1 && su <= KF_MAXSUITE ? static_cast<WORD>(su) : 0,
                     TC_OutputTally);
        a = attr(ai, n, TA_LogSrc);
        long ls = a < 0 ? 0 : number_of(av[a]);
        tally_number(s, &row[IOT_LogSrc], ls >= 1 && ls <= KF_MAXLOGSRC ? static_cast<WORD>(ls) : 0,
                     TC_OutputTally);
        a = attr(ai, n, TA_Name);
        tally_text(p, s, &row[IOT_Name], a < 0 ? "" : av[a], TC_OutputTally);
        if (s->changes & TC_OutputTally)
            row[IOT_Change] = 1;
        s->changes |= before & TC_OutputTally;
        return TRUE;
    }
    default:
        return FALSE;
    }
}

BOOL level3(KFRM_PORT *p, KFRAME_SCAN *s, WORD tag, const WORD *ai, char (*av)[64], int n,
            const char *value) {
    WORD parent = s->tag[2];
    int a;
    switch (s->tag[1]) {
    case TN_Configuration:
        if (parent == TN_ConfigTypes && (tag == TN_ME || tag == TN_eDPM)) {
            int32_t *inputs = tag == TN_ME ? &p->MaxMEInput : &p->MaxeDPMInput;
            int32_t *outputs = tag == TN_ME ? &p->MaxMEOutput : &p->MaxeDPMOutput;
            DWORD ibit = tag == TN_ME ? TC_ConfigTypesMEInput : TC_ConfigTypeseDPMInput;
            DWORD obit = tag == TN_ME ? TC_ConfigTypesMEOutput : TC_ConfigTypeseDPMOutput;
            if ((a = attr(ai, n, TA_NumInputs)) >= 0) {
                long v = number_of(av[a]);
                int32_t c = v >= 1 && v <= KF_MAXTYPEINPUT ? static_cast<int32_t>(v) : 32;
                if (*inputs != c) {
                    *inputs = c;
                    s->changes |= ibit;
                }
            }
            if ((a = attr(ai, n, TA_NumOutputs)) >= 0) {
                long v = number_of(av[a]);
                int32_t c = v >= 1 && v <= KF_MAXTYPEOUTPUT ? static_cast<int32_t>(v) : 8;
                if (*outputs != c) {
                    *outputs = c;
                    s->changes |= obit;
                }
            }
            return TRUE;
        }
        if (parent == TN_SuiteConfig && tag == TN_VPE) {
            a = attr(ai, n, TA_Num);
            long num = a < 0 ? 1 : number_of(av[a]);
            if (num < 1 || num > p->MaxSuiteConfigVPE[s->suite])
                return FALSE;
            s->engine = static_cast<int>(num - 1);
            a = attr(ai, n, TA_Type);
            WORD &type = p->SuiteConfigVPE[s->suite][s->engine][ISC_Type];
            WORD me = a >= 0 && word_is(av[a], "ME");
            if (type != me) {
                type = me;
                s->changes |= TC_SuiteConfigVPE;
            }
            return TRUE;
        }
        return FALSE;
    case TN_LogicalSourceMap: {
        if (parent != TN_LogSrc)
            return FALSE;
        WORD *row = p->LogSrc[s->suite][s->item];
        DWORD bit = suite_bit_if_subscribed(p, TC_LogSrc(s->suite));
        if (tag == TN_VSrc || tag == TN_PKey) {
            WORD f = tag == TN_VSrc ? ILS_VSrc : ILS_PKey;
            long v = number_of(value);
            tally_number(s, &row[f], v >= 0 && v <= 0xFFFF ? static_cast<WORD>(v) : 0, bit);
            a = attr(ai, n, TA_SType);
            tally_number(s, &row[f + 1], a >= 0 && word_is(av[a], "Log"), bit);
            s->seen |= (1u << f) | (1u << (f + 1));
            return TRUE;
        }
        static const struct {
            WORD tag, field;
        } texts[] = {{TN_Name, ILS_Name}, {TN_Panel, ILS_Panel},   {TN_OLED, ILS_OLED},
                     {TN_Menu, ILS_Menu}, {TN_VPE_ID, ILS_VPE_ID}, {TN_OUT_ID, ILS_OUT_ID}};
        for (const auto &t : texts) {
            if (t.tag != tag)
                continue;
            // Consecutive equal names share one stored string.
            if (t.field == ILS_Name && value[0] && s->last_name_offset &&
                strcmp(kframe_pool_text(p, s->last_name_offset), value) == 0) {
                tally_number(s, &row[ILS_Name], s->last_name_offset, bit);
            } else {
                tally_text(p, s, &row[t.field], value, bit);
                if (t.field == ILS_Name)
                    s->last_name_offset = row[ILS_Name];
            }
            s->seen |= 1u << t.field;
            return TRUE;
        }
        return FALSE;
    }
    case TN_EngineeringSourceMap: {
        if (parent != TN_EngSrc)
            return FALSE;
        WORD *row = p->EngSrc[s->item];
        if (tag == TN_BNC_V || tag == TN_BNC_K) {
            WORD f = tag == TN_BNC_V ? IES_BNC_V : IES_BNC_K;
            long v = number_of(value);
            tally_number(s, &row[f], v >= 0 && v <= 0xFFFF ? static_cast<WORD>(v) : 0, TC_EngSrc);
            s->seen |= 1u << f;
            return TRUE;
        }
        if (tag == TN_KType) {
            tally_number(s, &row[IES_KType], word_is(value, "Linear"), TC_EngSrc);
            s->seen |= 1u << IES_KType;
            return TRUE;
        }
        return FALSE;
    }
    case TN_VPEInputContribution: {
        if (parent != TN_VPE || tag != TN_Input || s->engine < 0)
            return FALSE;
        if (s->sub >= KF_MAXVPEINPUT)
            return FALSE;
        WORD *slot = p->VPEInputContributionInput[s->suite][s->engine][s->sub++];
        DWORD bit = suite_bit_if_subscribed(p, TC_VPEInputContribution(s->suite));
        a = attr(ai, n, TA_Name);
        tally_text(p, s, &slot[IVI_Name], a < 0 ? "" : av[a], bit);
        long v = number_of(value);
        tally_number(s, &slot[IVI_LogSrc], v >= 0 && v <= 0xFFFF ? static_cast<WORD>(v) : 0, bit);
        return TRUE;
    }
    case TN_VPEOutputContribution: {
        if (parent != TN_VPE || tag != TN_Output || s->engine < 0)
            return FALSE;
        if (s->sub >= KF_MAXVPEOUTPUT)
            return FALSE;
        WORD *slot = p->VPEOutputContributionOutput[s->suite][s->engine][s->sub++];
        DWORD bit = suite_bit_if_subscribed(p, TC_VPEOutputContribution(s->suite));
        a = attr(ai, n, TA_Name);
        tally_text(p, s, &slot[IVO_Name], a < 0 ? "" : av[a], bit);
        for (int i = 0; i < KF_MAXVPEINPUT; i++)
            tally_number(s, &slot[IVO_Input + i], 0, bit);
        slot[IVO_Change] = 1;
        s->sub2 = 0;
        return TRUE;
    }
    default:
        return FALSE;
    }
}

BOOL level4(KFRM_PORT *p, KFRAME_SCAN *s, WORD tag, const WORD *ai, char (*av)[64], int n,
            const char *value) {
    int a;
    if (s->tag[1] == TN_Configuration && s->tag[2] == TN_ConfigTypes &&
        (s->tag[3] == TN_ME || s->tag[3] == TN_eDPM)) {
        BOOL me = s->tag[3] == TN_ME;
        a = attr(ai, n, TA_Num);
        if (a < 0)
            return TRUE; // stores nothing
        long num = number_of(av[a]);
        if (tag == TN_Input) {
            int32_t count = me ? p->MaxMEInput : p->MaxeDPMInput;
            if (num < 1 || num > count || num > KF_MAXTYPEINPUT)
                return FALSE;
            WORD *cell = me ? &p->ConfigTypesMEInput[num - 1] : &p->ConfigTypeseDPMInput[num - 1];
            config_text(p, s, cell, value, me ? TC_ConfigTypesMEInput : TC_ConfigTypeseDPMInput);
            return TRUE;
        }
        if (tag == TN_Output) {
            if (num < 1 || num > KF_MAXTYPEOUTPUT)
                return FALSE;
            WORD *cell = me ? &p->ConfigTypesMEOutput[num - 1] : &p->ConfigTypeseDPMOutput[num - 1];
            config_text(p, s, cell, value, me ? TC_ConfigTypesMEOutput : TC_ConfigTypeseDPMOutput);
            return TRUE;
        }
        return FALSE;
    }
    if (s->tag[1] == TN_Configuration && s->tag[2] == TN_SuiteConfig && s->tag[3] == TN_VPE &&
        s->engine >= 0 && (tag == TN_Name || tag == TN_RName)) {
        WORD *cell = &p->SuiteConfigVPE[s->suite][s->engine][tag == TN_Name ? ISC_Name : ISC_RName];
        config_text(p, s, cell, value, TC_SuiteConfigVPE);
        return TRUE;
    }
    if (s->tag[1] == TN_VPEOutputContribution && s->tag[2] == TN_VPE && s->tag[3] == TN_Output &&
        tag == TN_Input && s->engine >= 0 && s->sub > 0) {
        BOOL me = p->SuiteConfigVPE[s->suite][s->engine][ISC_Type] != 0;
        const WORD *types = me ? p->ConfigTypesMEInput : p->ConfigTypeseDPMInput;
        int32_t count = me ? p->MaxMEInput : p->MaxeDPMInput;
        if (count > KF_MAXTYPEINPUT)
            count = KF_MAXTYPEINPUT;
        if (s->sub2 >= count || s->sub2 >= KF_MAXVPEINPUT)
            return TRUE;
        WORD found = 0;
        for (int i = 0; i < count && !found; i++)
            if (types[i] && strcasecmp(kframe_pool_text(p, types[i]), value) == 0)
                found = static_cast<WORD>(i + 1);
        WORD *slot = p->VPEOutputContributionOutput[s->suite][s->engine][s->sub - 1];
        tally_number(s, &slot[IVO_Input + s->sub2++], found,
                     suite_bit_if_subscribed(p, TC_VPEOutputContribution(s->suite)));
        return TRUE;
    }
    return FALSE;
}

} // namespace

const char *kframe_pool_text(const KFRM_PORT *p, WORD offset) {
    if (offset == 0 || offset >= KF_POOL_SIZE)
        return "";
    return p->xml_pool + offset;
}

DWORD kframe_tc_all(const KFRM_PORT *p) {
    return 0xFF | p->tc_vpeoutputcontributionall | p->tc_vpeinputcontributionall | p->tc_logsrcall;
}

BOOL kframe_tables_complete(const KFRM_PORT *p) {
    DWORD all = kframe_tc_all(p);
    return (p->tally_complete & all) == all;
}

void kframe_tables_clear(KFRM_PORT *p) {
    memset(p->ConfigTypesMEInput, 0, sizeof p->ConfigTypesMEInput);
    memset(p->ConfigTypesMEOutput, 0, sizeof p->ConfigTypesMEOutput);
    memset(p->ConfigTypeseDPMInput, 0, sizeof p->ConfigTypeseDPMInput);
    memset(p->ConfigTypeseDPMOutput, 0, sizeof p->ConfigTypeseDPMOutput);
    memset(p->SuiteConfigName, 0, sizeof p->SuiteConfigName);
    memset(p->SuiteConfigVPE, 0, sizeof p->SuiteConfigVPE);
    memset(p->EngSrc, 0, sizeof p->EngSrc);
    memset(p->LogSrc, 0, sizeof p->LogSrc);
    memset(p->VPEOutputContribution, 0, sizeof p->VPEOutputContribution);
    memset(p->VPEOutputContributionOutput, 0, sizeof p->VPEOutputContributionOutput);
    memset(p->VPEInputContribution, 0, sizeof p->VPEInputContribution);
    memset(p->VPEInputContributionInput, 0, sizeof p->VPEInputContributionInput);
    memset(p->OutputTally, 0, sizeof p->OutputTally);
    p->MaxMEInput = p->MaxeDPMInput = p->MaxMEOutput = p->MaxeDPMOutput = 0;
    for (auto &m : p->MaxSuiteConfigVPE)
        m = KF_MAXVPE;
    p->xml_pool_index_config = KF_POOL_MIN_CONFIG;
    p->xml_pool_index_tally = KF_POOL_MIN_TALLY;
    p->xml_pool_index_tally_base = KF_POOL_MIN_TALLY;
    memset(p->xml_pool, 0, sizeof p->xml_pool);
    p->tally_complete = 0;
    p->tc_vpeoutputcontributionall = p->tc_vpeinputcontributionall = p->tc_logsrcall = 0;
    __atomic_store_n(&p->suite_available, 0, __ATOMIC_RELEASE);
}

BOOL kframe_element(KFRM_PORT *p, KFRAME_SCAN *s, const WORD *ai, char (*av)[64], int n,
                    const char *value) {
    WORD tag = s->tag[s->level];
    switch (s->level) {
    case 0:
        return tag == TN_ETP;
    case 1:
        return level1(p, s, tag, ai, av, n);
    case 2:
        return level2(p, s, tag, ai, av, n, value);
    case 3:
        return level3(p, s, tag, ai, av, n, value);
    case 4:
        return level4(p, s, tag, ai, av, n, value);
    default:
        return FALSE;
    }
}

void kframe_element_close(KFRM_PORT *p, KFRAME_SCAN *s, WORD tag) {
    if (s->level == 2 && tag == TN_LogSrc && s->tag[1] == TN_LogicalSourceMap) {
        // A field the element did not name is cleared: the switcher sends whole sources.
        WORD *row = p->LogSrc[s->suite][s->item];
        DWORD bit = suite_bit_if_subscribed(p, TC_LogSrc(s->suite));
        for (WORD f = 0; f < ILS_COUNT; f++)
            if (!(s->seen & (1u << f)))
                tally_number(s, &row[f], 0, bit);
        return;
    }
    if (s->level == 2 && tag == TN_EngSrc && s->tag[1] == TN_EngineeringSourceMap) {
        WORD *row = p->EngSrc[s->item];
        for (WORD f = 0; f < IES_COUNT; f++)
            if (!(s->seen & (1u << f)))
                tally_number(s, &row[f], 0, TC_EngSrc);
        return;
    }
    if (s->level == 1) {
        s->last_level1 = tag;
        return;
    }
    if (s->level != 0 || tag != TN_ETP)
        return;
    if (s->error)
        return;
    s->result |= KF_RXR_ETP;
    if (s->skipped > 1)
        if (kframe_debug_on(p))
            dbg_printf("\n%sskipped %d unrecognized tags", p->dbg_prefix, s->skipped);
    s->skipped = 0;
    DWORD done = 0;
    switch (s->last_level1) {
    case TN_Configuration:
        done = TC_Config;
        break;
    case TN_EngineeringSourceMap:
        done = TC_EngSrc;
        break;
    case TN_OutputTally:
        done = TC_OutputTally;
        break;
    case TN_LogicalSourceMap:
        done = TC_LogSrc(s->suite);
        break;
    case TN_VPEInputContribution:
        done = TC_VPEInputContribution(s->suite);
        break;
    case TN_VPEOutputContribution:
        done = TC_VPEOutputContribution(s->suite);
        break;
    default:
        break;
    }
    if (done && (s->full & done) == done) {
        p->tally_complete |= done;
        if (kframe_debug_on(p))
            dbg_printf("\n%sfull update completed - %s", p->dbg_prefix,
                       kframe_tag_names[s->last_level1]);
    }
    DWORD all = kframe_tc_all(p);
    MySnprintf(kframe_info[2], KFRAME_INFO_LENGTH, "Complete/incomplete tables: %06x/%06x",
               static_cast<unsigned>(p->tally_complete),
               static_cast<unsigned>(all & ~p->tally_complete));
}
