// The Kalypso switcher's fixed catalogues (182 buses, 305 inputs, the mix selections and the
// three name sets) and what the tables become in the router model: outputs, re-entry inputs
// with their off-air signals, crosspoints, key flags, on-air aux outputs, DVE loops and names.
// Owns the table images of the eight port records.
#include <strings.h>

#include <cctype>
#include <cstring>

#include "cfg/cfgbuf.h"
#include "exec/report.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "net/queues.h"
#include "readers/gv/gvswitcher.h"
#include "readers/gv/kalypso/kalypso.h"
#include "readers/offair.h"
#include "router/lists.h"
#include "router/names.h"
#include "router/routerio.h"
#include "router/xpt.h"
#include "tally/signal.h"
#include "util/snprintf.h"
#include "var/named.h"
#include "var/varhooks.h"

namespace {

enum KBT : BYTE { KBT_MIX = 0, KBT_SEL = 1, KBT_DST = 2, KBT_NUL = 3 };
enum KBM : BYTE { KBM_NA = 0, KBM_VID = 1, KBM_KEY = 2 };
enum BT : BYTE {
    BT_PGMOUT = 0,
    BT_PSTOUT = 1,
    BT_OUTSEL = 2,
    BT_EXTMODE = 3,
    BT_EXTLOOP = 4,
    BT_EXTMIX = 5,
    BT_EXTSEL = 6,
    BT_OUTPUT = 7,
    BT_SSRECD = 8,
    BT_SSMODE = 9,
    BT_ONAIR = 10
};
constexpr BYTE NO_BIT = 8; // a TABLE_LOC with no such location
constexpr WORD NONE = 0xFFFF;
constexpr WORD ONAIR_BUS = 133;
constexpr WORD MODE_ROW = 12;
constexpr WORD INPUT_LIMIT = 128;
constexpr DWORD DEFEAT_EXDVE_FLAG = 42; // "A - Defeat Kalypso ExDve"

struct TABLE_LOC {
    BYTE table_no;
    BYTE table_byte;
    BYTE table_bit;
};

struct BUS_INFO {
    KBT xtype;
    KBM mode;
    BT ktype;
    WORD input_selection;
    BOOL create_bus;
    WORD input_limit[2];
    WORD reentry_input;
    TABLE_LOC xpt_status;
    TABLE_LOC vkm_status;
    TABLE_LOC use_status;
    WORD cobus;
};

struct TABLE_INFO {
    WORD instance;
    WORD size;
    BOOL name;
    BOOL (*fnc)(KALYPSO_PORT *, WORD, WORD, BOOL, BOOL *);
    const char *debug_name;
};

const TABLE_INFO kalypso_table_info[NUM_KALYPSO_TABLE] = {
    {0, 23, FALSE, kalypso_tblproc_me, "ME0"},
    {1, 23, FALSE, kalypso_tblproc_me, "ME1"},
    {2, 23, FALSE, kalypso_tblproc_me, "ME2"},
    {3, 23, FALSE, kalypso_tblproc_me, "ME3"},
    {0, 21, FALSE, kalypso_tblproc_ex, "EX0"},
    {1, 21, FALSE, kalypso_tblproc_ex, "EX1"},
    {0, 3, FALSE, kalypso_tblproc_ss, "SS0"},
    {0, 10, FALSE, kalypso_tblproc_op, "OP0"},
    {1, 10, FALSE, kalypso_tblproc_op, "OP1"},
    {2, 10, FALSE, kalypso_tblproc_op, "OP2"},
    {3, 10, FALSE, kalypso_tblproc_op, "OP3"},
    {4, 10, FALSE, kalypso_tblproc_op, "OP4"},
    {5, 10, FALSE, kalypso_tblproc_op, "OP5"},
    {0, 19, TRUE, nullptr, "SN0"},
    {1, 19, TRUE, nullptr, "SN1"},
};

// Three slots per table, instance and record; name tables use slot 0 only.
BYTE kalypso_table_me[KALYPSO_MAX_PORT][4][3][23];
BYTE kalypso_table_ex[KALYPSO_MAX_PORT][2][3][21];
BYTE kalypso_table_ss[KALYPSO_MAX_PORT][1][3][3];
BYTE kalypso_table_op[KALYPSO_MAX_PORT][6][3][10];
BYTE kalypso_table_sn[KALYPSO_MAX_PORT][2][3][19];

// ---- The bus catalogue, kalypso_bus_info ----
const char *const BANK[4] = {"ME1", "ME2", "ME3", "OUT"};
const char *const PGM_SUFFIX[6] = {"PGMA", "PGMB", "PGMC", "PGMD", "PVWA", "PVW2"};
constexpr BYTE PGM_BYTE[6] = {3, 5, 7, 9, 19, 21};
const char *const PST_SUFFIX[4] = {"PSTA", "PSTB", "PSTC", "PSTD"};
constexpr BYTE PST_BYTE[4] = {11, 13, 15, 17};
const char *const KEYER_SUFFIX[12] = {"K1V", "K1K", "K2V", "K2K", "K3V", "K3K",
                                      "K4V", "K4K", "BGA", "BGB", "UT1", "UT2"};
const char *const SRC_SUFFIX[8] = {"SRC1A", "SRC1B", "SRC2A", "SRC2B",
                                   "SRC3A", "SRC3B", "SRC4A", "SRC4B"};
constexpr BYTE OP_XPT_BYTE[8] = {0, 2, 4, 5, 6, 7, 8, 9};

constexpr TABLE_LOC loc(int table, int byte, int bit) {
    return {static_cast<BYTE>(table), static_cast<BYTE>(byte), static_cast<BYTE>(bit)};
}
constexpr BUS_INFO row(KBT x, KBM m, BT k, int selection, BOOL create, int reentry, TABLE_LOC xpt,
                       TABLE_LOC vkm, TABLE_LOC use, int cobus) {
    return {x,
            m,
            k,
            static_cast<WORD>(selection),
            create,
            {INPUT_LIMIT, INPUT_LIMIT},
            static_cast<WORD>(reentry),
            xpt,
            vkm,
            use,
            static_cast<WORD>(cobus)};
}

struct Catalogue {
    BUS_INFO bus[KALYPSO_NUM_BUS];
    WORD input_selection[13][8][2];
    WORD input_bus[KALYPSO_NUM_INPUT]; // kalypso_input_info: bus_no
};

constexpr Catalogue make_catalogue() {
    Catalogue c{};
    constexpr TABLE_LOC none = loc(0, 0, NO_BIT);
    constexpr TABLE_LOC zero = loc(0, 0, 0);
    for (int b = 0; b < 4; b++) {
        for (int j = 0; j < 6; j++) {
            int bus = 6 * b + j;
            c.bus[bus] = row(KBT_MIX, KBM_NA, BT_PGMOUT, b, TRUE, 93 + bus, loc(b, PGM_BYTE[j], 0),
                             zero, loc(b, 1, 0), 0);
        }
        for (int j = 0; j < 4; j++)
            c.bus[24 + 4 * b + j] = row(KBT_MIX, KBM_NA, BT_PSTOUT, b, TRUE, 0,
                                        loc(b, PST_BYTE[j], 0), zero, loc(b, 1, 0), 0);
        for (int j = 0; j < 12; j++)
            c.bus[40 + 12 * b + j] =
                row(KBT_SEL, j % 2 ? KBM_KEY : KBM_VID, BT_OUTSEL, 0, TRUE, 193 + 12 * b + j,
                    loc(b, 2 * j, 0), zero, j < 8 ? loc(b, 1, j) : none, 0);
    }
    for (int d = 0; d < 2; d++) {
        int table = 4 + d;
        int base = d == 0 ? 90 : 110;
        c.bus[88 + d] = row(KBT_MIX, KBM_NA, BT_EXTMODE, MODE_ROW, TRUE, 0, loc(table, 12, 0),
                            loc(0, 0, NO_BIT), none, 0);
        for (int j = 0; j < 6; j++) {
            c.bus[base + j] = row(KBT_DST, KBM_NA, BT_EXTLOOP, 0, FALSE, 0,
                                  loc(table, 2 * j + 1, 0), zero, none, 0);
            c.bus[base + 6 + j] = row(KBT_MIX, KBM_NA, BT_EXTMIX, 4 + d, TRUE, 0,
                                      loc(table, 2 * j, 0), zero, loc(table, 2 * j + 1, 0), 0);
        }
        for (int j = 0; j < 8; j++) {
            int bus = base + 12 + j;
            c.bus[bus] =
                row(KBT_SEL, j % 2 ? KBM_KEY : KBM_VID, BT_EXTSEL, 0, TRUE, 241 + 8 * d + j,
                    loc(table, 13 + j, 0), loc(table, 12, j / 2), none, bus ^ 1);
        }
    }
    c.bus[130] =
        row(KBT_SEL, KBM_VID, BT_SSRECD, 0, TRUE, 0, loc(6, 0, 0), loc(6, 2, 2), loc(6, 2, 0), 0);
    c.bus[131] =
        row(KBT_SEL, KBM_KEY, BT_SSRECD, 0, TRUE, 0, loc(6, 1, 0), loc(6, 2, 2), loc(6, 2, 1), 0);
    c.bus[132] = row(KBT_MIX, KBM_NA, BT_SSMODE, MODE_ROW, TRUE, 0, loc(6, 2, 0), loc(0, 0, NO_BIT),
                     none, 0);
    c.bus[ONAIR_BUS] = row(KBT_NUL, KBM_NA, BT_ONAIR, 0, TRUE, 0, zero, zero, none, 0);
    for (int g = 0; g < 6; g++)
        for (int k = 0; k < 8; k++) {
            int bus = 134 + 8 * g + k;
            c.bus[bus] = row(KBT_SEL, k % 2 ? KBM_KEY : KBM_VID, BT_OUTPUT, 6 + g, TRUE,
                             257 + 8 * g + k, loc(7 + g, OP_XPT_BYTE[k], 0), loc(7 + g, 1, k / 2),
                             loc(7 + g, 3, k), 134 + 8 * g + (k ^ 1));
        }
    for (auto &r : c.input_selection)
        for (auto &s : r)
            s[0] = s[1] = NONE;
    for (int r = 0; r < 4; r++) {
        int n = 193 + 12 * r;
        for (int s = 0; s < 4; s++) {
            c.input_selection[r][s][0] = static_cast<WORD>(n + 8 + s);
            c.input_selection[r][4 + s][0] = static_cast<WORD>(n + 2 * s);
            c.input_selection[r][4 + s][1] = static_cast<WORD>(n + 2 * s + 1);
        }
    }
    for (int r = 4; r < 6; r++) {
        int m = r == 4 ? 241 : 249;
        for (int s = 0; s < 4; s++) {
            c.input_selection[r][s][0] = static_cast<WORD>(m + 2 * s);
            c.input_selection[r][s][1] = static_cast<WORD>(m + 2 * s + 1);
            c.input_selection[r][4 + s][0] = c.input_selection[r][4 + s][1] = 0;
        }
    }
    for (int r = 6; r < 12; r++)
        for (int s = 0; s < 8; s++)
            c.input_selection[r][s][0] = static_cast<WORD>(257 + 8 * (r - 6) + s);
    for (int s = 0; s < 7; s++)
        c.input_selection[MODE_ROW][s][0] = static_cast<WORD>(1 + s);
    for (WORD &b : c.input_bus)
        b = NONE;
    for (int i = 193; i <= 240; i++)
        c.input_bus[i] = static_cast<WORD>(40 + i - 193);
    return c;
}

constexpr Catalogue catalogue = make_catalogue();
const BUS_INFO *const kalypso_bus_info = catalogue.bus;

// Decoding order of each kind's buses.
struct BusLists {
    WORD me[4][22];
    WORD ex[2][15];
    WORD ss[3];
    WORD op[6][8];
};
constexpr BusLists make_bus_lists() {
    BusLists l{};
    for (int b = 0; b < 4; b++) {
        int n = 0;
        for (int j = 0; j < 4; j++)
            l.me[b][n++] = static_cast<WORD>(6 * b + j);
        for (int j = 0; j < 4; j++)
            l.me[b][n++] = static_cast<WORD>(24 + 4 * b + j);
        l.me[b][n++] = static_cast<WORD>(6 * b + 4);
        l.me[b][n++] = static_cast<WORD>(6 * b + 5);
        for (int j = 0; j < 12; j++)
            l.me[b][n++] = static_cast<WORD>(40 + 12 * b + j);
    }
    for (int d = 0; d < 2; d++) {
        int base = d == 0 ? 90 : 110;
        for (int j = 0; j < 6; j++)
            l.ex[d][j] = static_cast<WORD>(base + 6 + j);
        for (int j = 0; j < 8; j++)
            l.ex[d][6 + j] = static_cast<WORD>(base + 12 + j);
        l.ex[d][14] = static_cast<WORD>(88 + d);
    }
    l.ss[0] = 130;
    l.ss[1] = 131;
    l.ss[2] = 132;
    for (int g = 0; g < 6; g++)
        for (int k = 0; k < 8; k++)
            l.op[g][k] = static_cast<WORD>(134 + 8 * g + k);
    return l;
}
constexpr BusLists bus_lists = make_bus_lists();

// ---- The name sets ----
// Storage for the generated names: 182 bus names and 305 input names per set, each short.
struct NameSet {
    char bus_text[KALYPSO_NUM_BUS][12];
    char input_text[KALYPSO_NUM_INPUT][12];
    const char *bus[KALYPSO_NUM_BUS];
    const char *input[KALYPSO_NUM_INPUT];
};
NameSet name_sets[3]; // Kalypso, Zodiak, Ross
BOOL names_made = FALSE;

void aux_name(int set, int k, char *text, size_t size) {
    if (set == 1) {
        if (k < 5)
            MySnprintf(text, size, "AUX%d", k + 1);
        else if (k == 5)
            MySnprintf(text, size, "SWPVW");
        else if (k >= 40)
            MySnprintf(text, size, "AUX%d", k - 40 + 6);
        else
            MySnprintf(text, size, "OP%d", k + 1);
        return;
    }
    if (set == 2) {
        static const char *const first[11] = {"AUX1:1", "AUX1:2",  "AUX1:3", "AUX1:4",
                                              "FINAL",  "MTX-PVW", "CLEAN",  "AUX1:5",
                                              "AUX1:6", "AUX1:7",  "AUX1:8"};
        if (k < 11)
            MySnprintf(text, size, "%s", first[k]);
        else
            MySnprintf(text, size, "AUX%d:%d", (k - 11) / 8 + 2, (k - 11) % 8 + 1);
        return;
    }
    MySnprintf(text, size, "OP%d", k + 1);
}

void names_make() {
    if (names_made)
        return;
    for (int set = 0; set < 3; set++) {
        NameSet &s = name_sets[set];
        for (int b = 0; b < 4; b++) {
            for (int j = 0; j < 6; j++)
                MySnprintf(s.bus_text[6 * b + j], 12, "%s%s", BANK[b], PGM_SUFFIX[j]);
            for (int j = 0; j < 4; j++)
                MySnprintf(s.bus_text[24 + 4 * b + j], 12, "%s%s", BANK[b], PST_SUFFIX[j]);
            for (int j = 0; j < 12; j++)
                MySnprintf(s.bus_text[40 + 12 * b + j], 12, "%s%s", BANK[b], KEYER_SUFFIX[j]);
        }
        for (int d = 0; d < 2; d++) {
            char bank = d == 0 ? 'A' : 'B';
            int base = d == 0 ? 90 : 110;
            MySnprintf(s.bus_text[88 + d], 12, "EX%cMODE", bank);
            for (int j = 0; j < 6; j++) {
                MySnprintf(s.bus_text[base + j], 12, "EX%cLOOP%d", bank, j + 1);
                MySnprintf(s.bus_text[base + 6 + j], 12, "EX%cMIX%d", bank, j + 1);
            }
            for (int j = 0; j < 8; j++)
                MySnprintf(s.bus_text[base + 12 + j], 12, "EX%c%s", bank, SRC_SUFFIX[j]);
        }
        MySnprintf(s.bus_text[130], 12, "SSREC1");
        MySnprintf(s.bus_text[131], 12, "SSREC2");
        MySnprintf(s.bus_text[132], 12, "SSMODE");
        MySnprintf(s.bus_text[ONAIR_BUS], 12, "ONAIR");
        for (int k = 0; k < 48; k++)
            aux_name(set, k, s.bus_text[134 + k], 12);

        MySnprintf(s.input_text[0], 12, "<NOXPT>");
        for (int i = 1; i <= 92; i++)
            MySnprintf(s.input_text[i], 12, "%d", i);
        for (int i = 93; i <= 116; i++)
            MySnprintf(s.input_text[i], 12, "%s", s.bus_text[i - 93]);
        MySnprintf(s.input_text[117], 12, "TEST");
        MySnprintf(s.input_text[118], 12, "BLACK");
        MySnprintf(s.input_text[119], 12, "BGND1");
        MySnprintf(s.input_text[120], 12, "BGND2");
        for (int i = 121; i <= 128; i++)
            MySnprintf(s.input_text[i], 12, "SSPLAY%d", i - 120);
        for (int i = 129; i <= 192; i++)
            MySnprintf(s.input_text[i], 12, "RSVD%d", i - 128);
        for (int i = 193; i <= 240; i++)
            MySnprintf(s.input_text[i], 12, "%s", s.bus_text[40 + i - 193]);
        for (int i = 241; i <= 248; i++)
            MySnprintf(s.input_text[i], 12, "%s", s.bus_text[102 + i - 241]);
        for (int i = 249; i <= 256; i++)
            MySnprintf(s.input_text[i], 12, "%s", s.bus_text[122 + i - 249]);
        for (int i = 257; i <= 304; i++)
            MySnprintf(s.input_text[i], 12, "%s", s.bus_text[134 + i - 257]);
        for (int i = 0; i < KALYPSO_NUM_BUS; i++)
            s.bus[i] = s.bus_text[i];
        for (int i = 0; i < KALYPSO_NUM_INPUT; i++)
            s.input[i] = s.input_text[i];
    }
    names_made = TRUE;
}

int name_set(WORD row, KST subtype) {
    if (subtype == KST_ROSS)
        return 2;
    return row == RM_GVKALYPSO ? 0 : 1;
}

void illegal_input(KALYPSO_PORT *p, WORD table, WORD byte, WORD value, BOOL *error, BOOL warn) {
    (void)p;
    dbg_printf("\nKLPS illegal i/p tbl %s instance %d byte %d value %d ", kalypso_table_name(table),
               kalypso_table_instance(table), byte, value);
    if (warn)
        report_error(ERR_WARNING, "Illegal input in Kalypso table");
    *error = TRUE;
}

ROUTER_KEPT bus_output(KALYPSO_PORT *p, WORD bus) {
    return gvsw_output_kept(p, &p->bus[bus].output_index, p->bus_names[bus]);
}

void switch_write(KALYPSO_PORT *p, WORD bus, WORD input_number) {
    gvsw_switch_write(p, bus_output(p, bus), input_number);
}

void mixer_write(KALYPSO_PORT *p, WORD bus, WORD input_number, BOOL on) {
    gvsw_mixer_write(p, bus_output(p, bus), input_number, on);
}

BOOL bit_of(const BYTE *image, const TABLE_LOC &l) {
    return l.table_bit >= NO_BIT ? TRUE : (image[l.table_byte] >> l.table_bit) & 1;
}

GVSW_IMAGES images(KALYPSO_PORT *p, WORD table) {
    return gvsw_images(p, kalypso_record_of(p), table, kalypso_table_image, kalypso_table_size);
}

BOOL decoder_starts(KALYPSO_PORT *p, WORD table, BOOL startup) {
    return gvsw_decoder_starts(p->table_ctrl[table], startup);
}

// The DVE loop signal of a bus: the router's name followed by the bus's.
void loop_signal_name(const KALYPSO_PORT *p, WORD bus, char *name, size_t size) {
    MySnprintf(name, size, "%s%s", p->router_name, p->bus_names[bus]);
}

void kalypso_signal_disconnect(KALYPSO_PORT *p, WORD bus, WORD input_number) {
    char name[64];
    loop_signal_name(p, bus, name, sizeof name);
    MEMIDX input = kalypso_input_index(p, input_number);
    if (input != NULL_MEMIDX)
        signal_disconnect_by_index(name, input);
}

void kalypso_remote_signal_connect(KALYPSO_PORT *p, WORD bus, WORD input_number) {
    char name[64];
    loop_signal_name(p, bus, name, sizeof name);
    char destinations[80];
    size_t router_length = strlen(p->router_name);
    const char *input_name = p->input_names[input_number];
    size_t input_length = strlen(input_name);
    if (router_length + input_length + 2 > sizeof destinations)
        return;
    memcpy(destinations, p->router_name, router_length + 1);
    memcpy(destinations + router_length + 1, input_name, input_length + 1);
    zebnet_signal_connect(name, TRUE, p->router_name, p->bus_names[bus], 1, destinations);
    signal_flag_update(name, 1, 1);
}

void kalypso_signal_connect(KALYPSO_PORT *p, WORD bus, WORD input_number) {
    char name[64];
    loop_signal_name(p, bus, name, sizeof name);
    MEMIDX input = kalypso_input_index(p, input_number);
    MEMIDX output = bus_output(p, bus).index;
    if (input == NULL_MEMIDX || output == NULL_MEMIDX)
        return;
    signal_connect_by_index(name, p->router_index, output, input);
    kalypso_remote_signal_connect(p, bus, input_number);
}

} // namespace

BYTE *kalypso_table_image(WORD record, WORD table, WORD slot) {
    if (record >= KALYPSO_MAX_PORT || table >= NUM_KALYPSO_TABLE || slot > 2)
        return nullptr;
    WORD instance = kalypso_table_info[table].instance;
    if (table < KLPTBL_EX0)
        return kalypso_table_me[record][instance][slot];
    if (table < KLPTBL_SS0)
        return kalypso_table_ex[record][instance][slot];
    if (table < KLPTBL_OP0)
        return kalypso_table_ss[record][instance][slot];
    if (table < KLPTBL_SN0)
        return kalypso_table_op[record][instance][slot];
    return kalypso_table_sn[record][instance][slot];
}

WORD kalypso_table_size(WORD table) {
    return table < NUM_KALYPSO_TABLE ? kalypso_table_info[table].size : 0;
}
const char *kalypso_table_name(WORD table) {
    return table < NUM_KALYPSO_TABLE ? kalypso_table_info[table].debug_name : "?";
}
WORD kalypso_table_instance(WORD table) {
    return table < NUM_KALYPSO_TABLE ? kalypso_table_info[table].instance : 0;
}

BOOL kalypso_router_update(KALYPSO_PORT *p, BOOL startup) {
    auto decode = [](KALYPSO_PORT *port, WORD table, BOOL set_startup, BOOL *error) {
        return kalypso_table_info[table].fnc(port, kalypso_table_info[table].instance, table,
                                             set_startup, error);
    };
    return gvsw_tables_decode(p, NUM_KALYPSO_STATUS_TABLE, startup, decode, _invalidate_tables,
                              __LINE__);
}

void kalypso_port_entries_clear(KALYPSO_PORT *p) {
    for (BUS_CTRL &b : p->bus) {
        b.output_index = NULL_MEMIDX;
        b.input_limit = INPUT_LIMIT;
    }
    gvsw_inputs_clear(p);
}

const char *const *kalypso_bus_name_table(WORD row, KST subtype) {
    names_make();
    return name_sets[name_set(row, subtype)].bus;
}
const char *const *kalypso_input_name_table(WORD row, KST subtype) {
    names_make();
    return name_sets[name_set(row, subtype)].input;
}

MEMIDX kalypso_input_index(KALYPSO_PORT *p, WORD input_number) {
    return gvsw_input_index(p, input_number);
}

void kalypso_router_setup(WORD row, MEMIDX router, KALYPSO_PORT *p) {
    char router_name[21] = "";
    if (!get_router_name(router_name, sizeof router_name, router))
        return;
    KST subtype = p ? p->subtype : KST_GVK;
    if (!p) {
        char variable[48], value[16] = "";
        MySnprintf(variable, sizeof variable, "SubType_%s", router_name);
        if (get_variable(0, VARTYPE_PUBLIC, variable, value, sizeof value) & 0xFFFF)
            subtype = strcasecmp(value, "Ross") == 0 ? KST_ROSS : KST_GVK;
    }
    const char *const *bus_names = kalypso_bus_name_table(row, subtype);
    const char *const *input_names = kalypso_input_name_table(row, subtype);
    int column = (subtype == KST_ROSS || row == RM_GVKALYPSO) ? 0 : 1;
    for (WORD bus = 0; bus < KALYPSO_NUM_BUS; bus++) {
        const BUS_INFO &info = kalypso_bus_info[bus];
        if (!info.create_bus)
            continue;
        router_lock lock;
        MEMIDX output = create_router_output(router, bus_names[bus], NT_SECONDARY, OPT_SWITCH,
                                             CT_PREDEFINED, CM_CREATE_NEW, NULL_MEMIDX);
        if (output == NULL_MEMIDX)
            continue;
        if (p) {
            p->bus[bus].output_index = output;
            p->bus[bus].input_limit = info.input_limit[column];
        }
        if (info.reentry_input == 0)
            continue;
        const char *input_name = input_names[info.reentry_input];
        MEMIDX input =
            create_router_input(router, input_name, NT_SECONDARY, CM_CREATE_NEW, NULL_MEMIDX);
        if (input == NULL_MEMIDX)
            continue;
        if (p) {
            p->input[info.reentry_input].input_index = input;
            router_input_info_set(input, 0, info.reentry_input);
            router_input_info_set(input, 1, 1);
        }
        // The off-air signal that ties the bus to its re-entry input.
        if (!reader_offair_signal(router_name, router_name, input_name, input_name))
            break;
    }
}

BOOL kalypso_tblproc_me(KALYPSO_PORT *p, WORD instance, WORD table, BOOL startup, BOOL *error) {
    if (!decoder_starts(p, table, startup))
        return FALSE;
    GVSW_IMAGES im = images(p, table);
    for (WORD bus : bus_lists.me[instance]) {
        const BUS_INFO &info = kalypso_bus_info[bus];
        BYTE value = im.fresh[info.xpt_status.table_byte];
        if (info.xtype != KBT_MIX) {
            if (value > p->bus[bus].input_limit)
                illegal_input(p, table, info.xpt_status.table_byte, value, error, FALSE);
            else
                switch_write(p, bus, value);
            continue;
        }
        for (WORD i = 0; i < 8; i++)
            for (WORD input_number : catalogue.input_selection[info.input_selection][i]) {
                if (input_number == NONE)
                    continue;
                WORD from = catalogue.input_bus[input_number];
                BOOL in_use = from == NONE || bit_of(im.fresh, kalypso_bus_info[from].use_status);
                mixer_write(p, bus, input_number, ((value >> i) & 1) && in_use);
            }
    }
    memcpy(im.old, im.fresh, im.size);
    return TRUE;
}

BOOL kalypso_tblproc_ex(KALYPSO_PORT *p, WORD instance, WORD table, BOOL startup, BOOL *error) {
    if (!decoder_starts(p, table, startup))
        return FALSE;
    GVSW_IMAGES im = images(p, table);
    if (debug_flag[DEFEAT_EXDVE_FLAG]) {
        memcpy(im.old, im.fresh, im.size);
        return FALSE;
    }
    BOOL changed = FALSE;
    for (WORD bus : bus_lists.ex[instance]) {
        const BUS_INFO &info = kalypso_bus_info[bus];
        BYTE xb = info.xpt_status.table_byte;
        switch (info.ktype) {
        case BT_EXTMIX: {
            BYTE vb = info.vkm_status.table_byte;
            if (startup || im.fresh[xb] != im.old[xb] || im.fresh[vb] != im.old[vb]) {
                for (WORD k = 0; k < 4; k++) {
                    BYTE mask = static_cast<BYTE>(3u << (2 * k));
                    if (!startup && !((im.fresh[xb] ^ im.old[xb]) & mask) &&
                        im.fresh[vb] == im.old[vb])
                        continue;
                    const WORD *pair = catalogue.input_selection[info.input_selection][k];
                    if (kalypso_input_index(p, pair[0]) == NULL_MEMIDX ||
                        kalypso_input_index(p, pair[1]) == NULL_MEMIDX)
                        continue;
                    mixer_write(p, bus, pair[0], (im.fresh[xb] >> (2 * k)) & 1);
                    mixer_write(p, bus, pair[1], (im.fresh[xb] >> (2 * k + 1)) & 1);
                    gvsw_key_flag(p, pair[1], bit_of(im.fresh, info.vkm_status));
                    changed = TRUE;
                }
                im.old[vb] = im.fresh[vb];
                im.old[xb] = im.fresh[xb];
            }
            BYTE lb = info.use_status.table_byte;
            BYTE was = im.old[lb], now = im.fresh[lb];
            if (startup || was != now) {
                if (was != 0 && was <= p->bus[bus].input_limit)
                    kalypso_signal_disconnect(p, bus, was);
                if (now > p->bus[bus].input_limit)
                    illegal_input(p, table, lb, now, error, FALSE);
                else if (now != 0)
                    kalypso_signal_connect(p, bus, now);
                im.old[lb] = now;
                changed = TRUE;
            }
            break;
        }
        case BT_EXTSEL:
            if (startup || im.fresh[xb] != im.old[xb]) {
                BYTE value = im.fresh[xb];
                if (value > p->bus[bus].input_limit) {
                    illegal_input(p, table, xb, value, error, TRUE);
                } else {
                    switch_write(p, bus, value);
                    gvsw_key_flag(p, value, info.mode == KBM_KEY);
                }
                im.old[xb] = value;
                changed = TRUE;
            }
            break;
        case BT_EXTMODE:
            for (WORD k = 0; k < 4; k++) {
                BYTE bit = static_cast<BYTE>(1u << k);
                if (!startup && !((im.fresh[xb] ^ im.old[xb]) & bit))
                    continue;
                mixer_write(p, bus, catalogue.input_selection[MODE_ROW][k][0], im.fresh[xb] & bit);
                changed = TRUE;
            }
            im.old[xb] = im.fresh[xb];
            break;
        default:
            break;
        }
    }
    return changed;
}

BOOL kalypso_tblproc_ss(KALYPSO_PORT *p, WORD, WORD table, BOOL startup, BOOL *error) {
    if (!decoder_starts(p, table, startup))
        return FALSE;
    GVSW_IMAGES im = images(p, table);
    BOOL changed = FALSE;
    for (WORD bus : bus_lists.ss) {
        const BUS_INFO &info = kalypso_bus_info[bus];
        BYTE xb = info.xpt_status.table_byte;
        if (info.xtype == KBT_SEL) {
            BOOL vkm_changed = bit_of(im.fresh, info.vkm_status) != bit_of(im.old, info.vkm_status);
            if (!startup && im.fresh[xb] == im.old[xb] && !vkm_changed)
                continue;
            BYTE value = im.fresh[xb];
            changed = TRUE;
            if (value > p->bus[bus].input_limit) {
                illegal_input(p, table, xb, value, error, TRUE);
                continue;
            }
            switch_write(p, bus, value);
            if (info.mode == KBM_KEY)
                gvsw_key_flag(p, value, bit_of(im.fresh, info.vkm_status));
            continue;
        }
        for (WORD k = 0; k < 7; k++) {
            BYTE bit = static_cast<BYTE>(1u << k);
            if (!startup && !((im.fresh[xb] ^ im.old[xb]) & bit))
                continue;
            mixer_write(p, bus, catalogue.input_selection[MODE_ROW][k][0], im.fresh[xb] & bit);
            changed = TRUE;
        }
    }
    memcpy(im.old, im.fresh, im.size);
    return changed;
}

BOOL kalypso_tblproc_op(KALYPSO_PORT *p, WORD instance, WORD table, BOOL startup, BOOL *error) {
    if (!decoder_starts(p, table, startup))
        return FALSE;
    GVSW_IMAGES im = images(p, table);
    BOOL changed = FALSE;
    for (WORD k = 0; k < 8; k++) {
        WORD bus = bus_lists.op[instance][k];
        const BUS_INFO &info = kalypso_bus_info[bus];
        BYTE xb = info.xpt_status.table_byte;
        const TABLE_LOC &vkm = info.vkm_status;
        BOOL key_now = bit_of(im.fresh, vkm), key_was = bit_of(im.old, vkm);
        if (startup || im.fresh[xb] != im.old[xb] || key_now != key_was) {
            BYTE value = im.fresh[xb];
            if (value > p->bus[bus].input_limit) {
                illegal_input(p, table, xb, value, error, TRUE);
            } else {
                switch_write(p, bus, value);
                if (k % 2)
                    gvsw_key_flag(p, value, key_now);
            }
            im.old[xb] = value;
            BYTE mask = static_cast<BYTE>(1u << vkm.table_bit);
            im.old[vkm.table_byte] = static_cast<BYTE>((im.old[vkm.table_byte] & ~mask) |
                                                       (im.fresh[vkm.table_byte] & mask));
            changed = TRUE;
        }
        const TABLE_LOC &use = info.use_status;
        BOOL on = bit_of(im.fresh, use);
        if (startup || on != bit_of(im.old, use)) {
            mixer_write(p, ONAIR_BUS, catalogue.input_selection[info.input_selection][k][0], on);
            BYTE mask = static_cast<BYTE>(1u << use.table_bit);
            im.old[use.table_byte] = static_cast<BYTE>((im.old[use.table_byte] & ~mask) |
                                                       (im.fresh[use.table_byte] & mask));
            changed = TRUE;
        }
    }
    return changed;
}

void kalypso_tblproc_sn(KALYPSO_PORT *p, WORD, const BYTE *image, BOOL *error) {
    char long_name[13] = "", short_name[7] = "";
    if (!gv_name_field(image + 1, 12, long_name) || !gv_name_field(image + 13, 6, short_name)) {
        report_error(ERR_WARNING, "Kalypso SN table bad characters");
        *error = TRUE;
        return;
    }
    WORD number = image[0];
    if (number == 0)
        return;
    if (number > INPUT_LIMIT) {
        report_error(ERR_WARNING, "Illegal input in Kalypso SN table");
        *error = TRUE;
        return;
    }
    if (!gvsw_input_names_take(p, number, long_name, short_name))
        return;
    KALYPSO_INPUT &entry = p->input[number];
    router_tally_calc_post(TEO_STATUS_CHANGE);
    entry.startup = FALSE;
}

void kalypso_input_name_check(KALYPSO_PORT *p) {
    gvsw_input_name_check(p, 6, 12);
}
