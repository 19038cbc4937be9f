// The Kayenne switcher's fixed catalogues (300 buses, 312 inputs, the selection tables) and
// what its ME, EX, SS and OP tables become in the router model: outputs with their re-entry
// inputs and off-air signals, the DPM signals, crosspoints, the on-air bus and the suite
// assignments. Owns the table images of the four port records.
#include <cstring>

#include "cfg/cfgbuf.h"
#include "exec/report.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "readers/gv/gvswitcher.h"
#include "readers/gv/kayenne/kayenne.h"
#include "readers/offair.h"
#include "router/lists.h"
#include "router/routerio.h"
#include "router/xpt.h"
#include "tally/signal.h"
#include "util/snprintf.h"
#include "var/varhooks.h"

namespace {

constexpr WORD NO_REENTRY = KAYENNE_NUM_INPUT;
constexpr WORD NULLTB = 255;
constexpr WORD ONAIR_BUS = 151;
constexpr WORD SIZES[NUM_KAYENNE_TABLE] = {39, 39, 39, 39, 39, 12, 8, 10,
                                           10, 10, 10, 10, 10, 19, 19};
const char *const DEBUG_NAMES[NUM_KAYENNE_TABLE] = {"ME0", "ME1", "ME2", "ME3", "ME4",
                                                    "EX0", "SS0", "OP0", "OP1", "OP2",
                                                    "OP3", "OP4", "OP5", "SN0", "SN1"};
constexpr WORD INSTANCES[NUM_KAYENNE_TABLE] = {0, 1, 2, 3, 4, 0, 0, 0, 1, 2, 3, 4, 5, 0, 1};

BYTE kayenne_table_me[KAYENNE_MAX_PORT][5][3][39];
BYTE kayenne_table_ex[KAYENNE_MAX_PORT][1][3][12];
BYTE kayenne_table_ss[KAYENNE_MAX_PORT][1][3][8];
BYTE kayenne_table_op[KAYENNE_MAX_PORT][6][3][10];
BYTE kayenne_table_sn[KAYENNE_MAX_PORT][2][3][19];

struct LOC {
    WORD table_byte;
    BYTE table_bit; // a mask
};
// INPUT_SELECTION: on when every location has its bit set.
struct SELECTION {
    WORD input_no;
    WORD count;
    LOC loc[2];
};

constexpr BYTE LAYER_BYTE[16] = {10, 13, 16, 19, 22, 25, 28, 31, 34, 35, 36, 37, 0, 2, 4, 7};
const char *const LAYER_SUFFIX[16] = {"K1V", "K1K", "K2V", "K2K", "K3V", "K3K", "K4V", "K4K",
                                      "K5V", "K5K", "K6V", "K6K", "BGA", "BGB", "UT1", "UT2"};
const char *const PGM_SUFFIX[6] = {"PGMA", "PGMB", "PGMC", "PGMD", "PVWA", "PVW2"};
const char *const PST_SUFFIX[4] = {"PSTA", "PSTB", "PSTC", "PSTD"};
const char *const SUITE_ITEM[10] = {"PGMA", "PGMB", "PGMC", "PGMD", "PVWA",
                                    "PVW2", "PSTA", "PSTB", "PSTC", "PSTD"};

// Input numbers of the re-entries.
constexpr WORD pgm_input(int m, int j) {
    return static_cast<WORD>(97 + 6 * m + j);
}
constexpr WORD pst_input(int m, int j) {
    return static_cast<WORD>(292 + 4 * m + j);
}
constexpr WORD layer_input(int m, int j) {
    return static_cast<WORD>(147 + 16 * m + j);
}

struct Catalogue {
    // Per bus: selector (source byte) or mix (a selection row), the table, the re-entry.
    BOOL mix[KAYENNE_NUM_BUS];
    WORD table_no[KAYENNE_NUM_BUS];
    WORD table_byte[KAYENNE_NUM_BUS];
    WORD reentry[KAYENNE_NUM_BUS];
    SELECTION me[10][16]; // for ME m add 16 * m to the layer inputs
    SELECTION ss[3][3];
    SELECTION dpm[4][8];
    SELECTION onair[6][8];
    WORD lookup_me[5][26];
    WORD lookup_ex[12];
    WORD lookup_ss[9];
};

constexpr Catalogue make_catalogue() {
    Catalogue c{};
    for (int b = 0; b < KAYENNE_NUM_BUS; b++) {
        c.table_byte[b] = NULLTB;
        c.reentry[b] = NO_REENTRY;
    }
    for (int m = 0; m < 5; m++) {
        int n = 0;
        for (int j = 0; j < 4; j++)
            c.lookup_me[m][n++] = static_cast<WORD>(6 * m + j);
        for (int j = 0; j < 4; j++)
            c.lookup_me[m][n++] = static_cast<WORD>(30 + 4 * m + j);
        c.lookup_me[m][n++] = static_cast<WORD>(6 * m + 4);
        c.lookup_me[m][n++] = static_cast<WORD>(6 * m + 5);
        for (int j = 0; j < 16; j++)
            c.lookup_me[m][n++] = static_cast<WORD>(50 + 16 * m + j);
        for (int j = 0; j < 6; j++) {
            int b = 6 * m + j;
            c.mix[b] = TRUE;
            c.table_no[b] = static_cast<WORD>(m);
            c.reentry[b] = pgm_input(m, j);
        }
        for (int j = 0; j < 4; j++) {
            int b = 30 + 4 * m + j;
            c.mix[b] = TRUE;
            c.table_no[b] = static_cast<WORD>(m);
            c.reentry[b] = pst_input(m, j);
        }
        for (int j = 0; j < 16; j++) {
            int b = 50 + 16 * m + j;
            c.table_no[b] = static_cast<WORD>(m);
            c.table_byte[b] = LAYER_BYTE[j];
            c.reentry[b] = layer_input(m, j);
        }
    }
    // The selection rows of ME1; another ME's inputs are 16 further on per ME.
    for (int r = 0; r < 10; r++) {
        for (int j = 0; j < 4; j++)
            c.me[r][j] = {layer_input(0, 12 + j),
                          1,
                          {{static_cast<WORD>(6 + 3 * r), static_cast<BYTE>(1u << j)}, {0, 0}}};
        for (int k = 1; k <= 6; k++) {
            BYTE bit = static_cast<BYTE>(1u << (k - 1));
            WORD mixb = static_cast<WORD>(5 + 3 * r);
            c.me[r][2 + 2 * k] = {layer_input(0, 2 * (k - 1)), 2, {{mixb, bit}, {1, bit}}};
            c.me[r][3 + 2 * k] = {layer_input(0, 2 * (k - 1) + 1), 2, {{mixb, bit}, {3, bit}}};
        }
    }
    // Still store: SSREC1A, 1B, SSFLG1, ... on bytes 0-5 and rows 0-2.
    for (int n = 0; n < 3; n++) {
        int b = 130 + 3 * n;
        c.table_no[b] = c.table_no[b + 1] = c.table_no[b + 2] = 6;
        c.table_byte[b] = static_cast<WORD>(2 * n);
        c.table_byte[b + 1] = static_cast<WORD>(2 * n + 1);
        c.mix[b + 2] = TRUE;
        c.lookup_ss[3 * n] = static_cast<WORD>(b);
        c.lookup_ss[3 * n + 1] = static_cast<WORD>(b + 1);
        c.lookup_ss[3 * n + 2] = static_cast<WORD>(b + 2);
        c.ss[n][0] = {static_cast<WORD>(283 + n), 1, {{6, static_cast<BYTE>(0x10u << n)}, {0, 0}}};
        c.ss[n][1] = {static_cast<WORD>(286 + n), 1, {{6, static_cast<BYTE>(0x01u << n)}, {0, 0}}};
        c.ss[n][2] = {static_cast<WORD>(289 + n), 1, {{7, static_cast<BYTE>(0x01u << n)}, {0, 0}}};
    }
    // DPM channels: DPMOUT<n>V mix on byte 3(n-1)+2, DPMIN<n>V and K on bytes 3(n-1), +1.
    for (int n = 0; n < 4; n++) {
        int out = 139 + n, in_v = 143 + 2 * n, in_k = 144 + 2 * n;
        c.mix[out] = TRUE;
        c.table_no[out] = c.table_no[in_v] = c.table_no[in_k] = 5;
        c.table_byte[in_v] = static_cast<WORD>(3 * n);
        c.table_byte[in_k] = static_cast<WORD>(3 * n + 1);
        c.reentry[in_v] = static_cast<WORD>(227 + 2 * n);
        c.reentry[in_k] = static_cast<WORD>(228 + 2 * n);
        c.lookup_ex[3 * n] = static_cast<WORD>(out);
        c.lookup_ex[3 * n + 1] = static_cast<WORD>(in_v);
        c.lookup_ex[3 * n + 2] = static_cast<WORD>(in_k);
        for (int k = 0; k < 4; k++) {
            WORD byte = static_cast<WORD>(3 * n + 2);
            c.dpm[n][k] = {
                static_cast<WORD>(227 + 2 * k), 1, {{byte, static_cast<BYTE>(1u << k)}, {0, 0}}};
            c.dpm[n][4 + k] = {static_cast<WORD>(228 + 2 * k),
                               1,
                               {{byte, static_cast<BYTE>(1u << (4 + k))}, {0, 0}}};
        }
    }
    c.mix[ONAIR_BUS] = TRUE;
    for (int i = 0; i < 6; i++)
        for (int k = 0; k < 8; k++) {
            int b = 152 + 8 * i + k;
            c.table_no[b] = static_cast<WORD>(7 + i);
            c.table_byte[b] = static_cast<WORD>(2 + k);
            c.reentry[b] = static_cast<WORD>(235 + 8 * i + k);
            c.onair[i][k] = {
                static_cast<WORD>(235 + 8 * i + k),
                1,
                {{static_cast<WORD>(k / 4), static_cast<BYTE>(1u << (k % 4))}, {0, 0}}};
        }
    for (int b = 200; b < KAYENNE_NUM_BUS; b++)
        c.mix[b] = TRUE;
    return c;
}

constexpr Catalogue catalogue = make_catalogue();

// ---- Names ----
char bus_text[KAYENNE_NUM_BUS][12];
char input_text[KAYENNE_NUM_INPUT][12];
const char *bus_names[KAYENNE_NUM_BUS];
const char *input_names[KAYENNE_NUM_INPUT];
BOOL names_made = FALSE;

void names_make() {
    if (names_made)
        return;
    for (int m = 0; m < 5; m++) {
        for (int j = 0; j < 6; j++)
            MySnprintf(bus_text[6 * m + j], 12, "ME%d%s", m + 1, PGM_SUFFIX[j]);
        for (int j = 0; j < 4; j++)
            MySnprintf(bus_text[30 + 4 * m + j], 12, "ME%d%s", m + 1, PST_SUFFIX[j]);
        for (int j = 0; j < 16; j++)
            MySnprintf(bus_text[50 + 16 * m + j], 12, "ME%d%s", m + 1, LAYER_SUFFIX[j]);
    }
    for (int n = 0; n < 3; n++) {
        MySnprintf(bus_text[130 + 3 * n], 12, "SSREC%dA", n + 1);
        MySnprintf(bus_text[131 + 3 * n], 12, "SSREC%dB", n + 1);
        MySnprintf(bus_text[132 + 3 * n], 12, "SSFLG%d", n + 1);
    }
    for (int n = 0; n < 4; n++) {
        MySnprintf(bus_text[139 + n], 12, "DPMOUT%dV", n + 1);
        MySnprintf(bus_text[143 + 2 * n], 12, "DPMIN%dV", n + 1);
        MySnprintf(bus_text[144 + 2 * n], 12, "DPMIN%dK", n + 1);
    }
    MySnprintf(bus_text[ONAIR_BUS], 12, "ONAIR");
    for (int n = 0; n < 48; n++)
        MySnprintf(bus_text[152 + n], 12, "OP%d", n + 1);
    for (int s = 0; s < 2; s++)
        for (int p = 0; p < 5; p++)
            for (int j = 0; j < 10; j++) {
                char *name = bus_text[200 + 50 * s + 10 * p + j];
                if (p == 0)
                    MySnprintf(name, 12, "S%dPP%s", s + 1, SUITE_ITEM[j]);
                else
                    MySnprintf(name, 12, "S%dME%d%s", s + 1, p, SUITE_ITEM[j]);
            }

    static const char *const INTERNAL[20] = {"DPM1V",   "DPM1K",   "DPM2V",   "DPM2K",   "DPM3V",
                                             "DPM3K",   "DPM4V",   "DPM4K",   "TEST",    "BLACK",
                                             "WHITE",   "BGND1",   "BGND2",   "UNUSED1", "SSPLAY1",
                                             "SSPLAY2", "SSPLAY3", "SSPLAY4", "SSPLAY5", "SSPLAY6"};
    static const char *const STILLS[9] = {"SSREC1", "SSREC2", "SSREC3", "SSIMD1", "SSIMD2",
                                          "SSIMD3", "SSOMD1", "SSOMD2", "SS0MD3"};
    MySnprintf(input_text[0], 12, "<NOXPT>");
    for (int i = 1; i <= 96; i++)
        MySnprintf(input_text[i], 12, "%d", i);
    for (int i = 0; i < 30; i++)
        MySnprintf(input_text[97 + i], 12, "%s", bus_text[i]);
    for (int i = 0; i < 20; i++)
        MySnprintf(input_text[127 + i], 12, "%s", INTERNAL[i]);
    for (int i = 0; i < 80; i++)
        MySnprintf(input_text[147 + i], 12, "%s", bus_text[50 + i]);
    for (int i = 0; i < 8; i++)
        MySnprintf(input_text[227 + i], 12, "%s", bus_text[143 + i]);
    for (int i = 0; i < 48; i++)
        MySnprintf(input_text[235 + i], 12, "%s", bus_text[152 + i]);
    for (int i = 0; i < 9; i++)
        MySnprintf(input_text[283 + i], 12, "%s", STILLS[i]);
    for (int i = 0; i < 20; i++)
        MySnprintf(input_text[292 + i], 12, "%s", bus_text[30 + i]);
    for (int i = 0; i < KAYENNE_NUM_BUS; i++)
        bus_names[i] = bus_text[i];
    for (int i = 0; i < KAYENNE_NUM_INPUT; i++)
        input_names[i] = input_text[i];
    names_made = TRUE;
}

BOOL selection_on(const BYTE *image, const SELECTION &s) {
    for (WORD i = 0; i < s.count; i++)
        if (!(image[s.loc[i].table_byte] & s.loc[i].table_bit))
            return FALSE;
    return TRUE;
}

ROUTER_KEPT bus_output(KAYENNE_PORT *p, WORD bus) {
    return gvsw_output_kept(p, &p->bus[bus], p->bus_names[bus]);
}

void mixer_write(KAYENNE_PORT *p, WORD bus, WORD input_number, BOOL on) {
    gvsw_mixer_write(p, bus_output(p, bus), input_number, on);
}

// A select bus: its source byte's input alone, or the error flag above the highest source.
void select_write(KAYENNE_PORT *p, WORD bus, const BYTE *image, WORD table, BOOL *error) {
    WORD byte = catalogue.table_byte[bus];
    BYTE value = image[byte];
    if (value > KAYENNE_MAX_INPUT) {
        dbg_printf("\nKLPS illegal i/p tbl %s instance %d byte %d value %d", DEBUG_NAMES[table],
                   INSTANCES[table], byte, value);
        *error = TRUE;
        return;
    }
    ROUTER_KEPT input = gvsw_input_kept(p, value);
    ROUTER_KEPT output = bus_output(p, bus);
    if (input.index == NULL_MEMIDX || output.index == NULL_MEMIDX)
        return;
    router_update3(p->router_index, output, SX_ON, SX_SWITCH, 1, &input);
}

void mix_write(KAYENNE_PORT *p, WORD bus, const BYTE *image, const SELECTION *row, WORD count,
               WORD input_offset) {
    for (WORD i = 0; i < count; i++) {
        WORD input = static_cast<WORD>(row[i].input_no + input_offset);
        mixer_write(p, bus, input, selection_on(image, row[i]));
    }
}

struct Images {
    BYTE *fresh;
    BYTE *old;
};
// Whether the decoder works: the table changed or the set is a start-up one.
BOOL decoder_starts(KAYENNE_PORT *p, WORD table, BOOL startup, Images *im) {
    GVSW_TABLE &t = p->table_ctrl[table];
    if (!gvsw_decoder_starts(t, startup))
        return FALSE;
    WORD record = kayenne_record_of(p);
    im->fresh = kayenne_table_image(record, table, t.new_slot);
    im->old = kayenne_table_image(record, table, t.old_slot);
    return TRUE;
}

} // namespace

const char *const *kayenne_bus_name_table() {
    names_make();
    return bus_names;
}
const char *const *kayenne_input_name_table() {
    names_make();
    return input_names;
}

BYTE *kayenne_table_image(WORD record, WORD table, WORD slot) {
    if (record >= KAYENNE_MAX_PORT || table >= NUM_KAYENNE_TABLE || slot > 2)
        return nullptr;
    WORD instance = INSTANCES[table];
    if (table < 5)
        return kayenne_table_me[record][instance][slot];
    if (table == 5)
        return kayenne_table_ex[record][0][slot];
    if (table == 6)
        return kayenne_table_ss[record][0][slot];
    if (table < 13)
        return kayenne_table_op[record][instance][slot];
    return kayenne_table_sn[record][instance][slot];
}

WORD kayenne_table_size(WORD table) {
    return table < NUM_KAYENNE_TABLE ? SIZES[table] : 0;
}

void kayenne_port_entries_clear(KAYENNE_PORT *p) {
    for (MEMIDX &b : p->bus)
        b = NULL_MEMIDX;
    gvsw_inputs_clear(p);
}

MEMIDX kayenne_input_index(KAYENNE_PORT *p, WORD input_number) {
    return gvsw_input_index(p, input_number);
}

void kayenne_router_setup(MEMIDX router, KAYENNE_PORT *p) {
    char router_name[21] = "";
    if (!get_router_name(router_name, sizeof router_name, router))
        return;
    const char *const *buses = kayenne_bus_name_table();
    const char *const *inputs = kayenne_input_name_table();
    for (WORD bus = 0; bus < KAYENNE_NUM_BUS; bus++) {
        router_lock lock;
        MEMIDX output = create_router_output(router, buses[bus], NT_SECONDARY, OPT_SWITCH,
                                             CT_PREDEFINED, CM_CREATE_NEW, NULL_MEMIDX);
        if (output == NULL_MEMIDX) {
            report_error(ERR_SOFTWARE, "Kayenne: output not made");
            return;
        }
        if (p)
            p->bus[bus] = output;
        WORD reentry = catalogue.reentry[bus];
        if (reentry == NO_REENTRY)
            continue;
        MEMIDX input =
            create_router_input(router, inputs[reentry], NT_SECONDARY, CM_CREATE_NEW, NULL_MEMIDX);
        if (input == NULL_MEMIDX)
            return;
        if (p) {
            p->input[reentry].input_index = input;
            router_input_info_set(input, 0, reentry);
            router_input_info_set(input, 1, 1);
        }
        if (!reader_offair_signal(router_name, router_name, buses[bus], inputs[reentry]))
            return;
    }
    // Each DPM output feeds its channel's fill and key inputs.
    for (int n = 1; n <= 4; n++) {
        char signal_name[48], output[12], fill[12], key[12];
        MySnprintf(output, sizeof output, "DPMOUT%dV", n);
        MySnprintf(fill, sizeof fill, "DPM%dV", n);
        MySnprintf(key, sizeof key, "DPM%dK", n);
        MySnprintf(signal_name, sizeof signal_name, "%s%s", router_name, output);
        MEMIDX signal = NULL_MEMIDX, srouter = NULL_MEMIDX, soutput = NULL_MEMIDX;
        signal_connect2(signal_name, router_name, output, router_name, fill, TRUE, &signal,
                        &srouter, &soutput);
        // Without a name the same signal gains a destination and keeps the first.
        signal_connect2(nullptr, router_name, output, router_name, key, TRUE, &signal, &srouter,
                        &soutput);
    }
}

BOOL kayenne_router_update(KAYENNE_PORT *p, BOOL startup) {
    static BOOL (*const decoders[NUM_KAYENNE_STATUS_TABLE])(KAYENNE_PORT *, WORD, WORD, BOOL,
                                                            BOOL *) = {
        kayenne_tblproc_me, kayenne_tblproc_me, kayenne_tblproc_me, kayenne_tblproc_me,
        kayenne_tblproc_me, kayenne_tblproc_ex, kayenne_tblproc_ss, kayenne_tblproc_op,
        kayenne_tblproc_op, kayenne_tblproc_op, kayenne_tblproc_op, kayenne_tblproc_op,
        kayenne_tblproc_op};
    auto decode = [](KAYENNE_PORT *port, WORD table, BOOL set_startup, BOOL *error) {
        return decoders[table](port, INSTANCES[table], table, set_startup, error);
    };
    return gvsw_tables_decode(p, NUM_KAYENNE_STATUS_TABLE, startup, decode,
                              _kayenne_invalidate_tables, __LINE__);
}

BOOL kayenne_tblproc_me(KAYENNE_PORT *p, WORD instance, WORD table, BOOL startup, BOOL *error) {
    Images im{};
    if (!decoder_starts(p, table, startup, &im))
        return FALSE;
    for (WORD bus : catalogue.lookup_me[instance]) {
        if (!catalogue.mix[bus]) {
            select_write(p, bus, im.fresh, table, error);
            continue;
        }
        // The mix row of the bus: PGM A-D 0-3, PST A-D 4-7, PVW A 8, PVW 2 9.
        WORD row = bus < 30 ? static_cast<WORD>(bus % 6 < 4 ? bus % 6 : bus % 6 + 4)
                            : static_cast<WORD>(4 + (bus - 30) % 4);
        mix_write(p, bus, im.fresh, catalogue.me[row], 16, static_cast<WORD>(16 * instance));
    }
    // Suite assignment: the ME's re-entries go on the suite position it is assigned to.
    BYTE assignment = im.fresh[38];
    for (WORD item = 0; item < 10; item++) {
        WORD reentry = item < 6 ? pgm_input(instance, item) : pst_input(instance, item - 6);
        if (kayenne_input_index(p, reentry) == NULL_MEMIDX)
            continue;
        for (WORD s = 1; s <= 2; s++)
            for (WORD position = 0; position < 5; position++) {
                WORD bus = static_cast<WORD>(200 + 50 * (s - 1) + 10 * position + item);
                mixer_write(p, bus, reentry,
                            (assignment >> 4) == s && (assignment & 0x0F) == position);
            }
    }
    memcpy(im.old, im.fresh, kayenne_table_size(table));
    return TRUE;
}

BOOL kayenne_tblproc_ex(KAYENNE_PORT *p, WORD, WORD table, BOOL startup, BOOL *error) {
    Images im{};
    if (!decoder_starts(p, table, startup, &im))
        return FALSE;
    for (WORD i = 0; i < 12; i++) {
        WORD bus = catalogue.lookup_ex[i];
        if (catalogue.mix[bus])
            mix_write(p, bus, im.fresh, catalogue.dpm[bus - 139], 8, 0);
        else
            select_write(p, bus, im.fresh, table, error);
    }
    memcpy(im.old, im.fresh, kayenne_table_size(table));
    return TRUE;
}

BOOL kayenne_tblproc_ss(KAYENNE_PORT *p, WORD, WORD table, BOOL startup, BOOL *error) {
    Images im{};
    if (!decoder_starts(p, table, startup, &im))
        return FALSE;
    for (WORD i = 0; i < 9; i++) {
        WORD bus = catalogue.lookup_ss[i];
        if (catalogue.mix[bus])
            mix_write(p, bus, im.fresh, catalogue.ss[(bus - 130) / 3], 3, 0);
        else
            select_write(p, bus, im.fresh, table, error);
    }
    memcpy(im.old, im.fresh, kayenne_table_size(table));
    return TRUE;
}

BOOL kayenne_tblproc_op(KAYENNE_PORT *p, WORD instance, WORD table, BOOL startup, BOOL *error) {
    Images im{};
    if (!decoder_starts(p, table, startup, &im))
        return FALSE;
    for (WORD k = 0; k < 8; k++) {
        WORD bus = static_cast<WORD>(152 + 8 * instance + k);
        select_write(p, bus, im.fresh, table, error);
        const SELECTION &onair = catalogue.onair[instance][k];
        mixer_write(p, ONAIR_BUS, onair.input_no, selection_on(im.fresh, onair));
    }
    memcpy(im.old, im.fresh, kayenne_table_size(table));
    return TRUE;
}
