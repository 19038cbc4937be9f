// The Kahuna switcher's fixed catalogues (182 buses, 233 inputs, the mix selections and the
// names) and what its tables become in the router model: outputs, re-entry inputs with their
// off-air signals, crosspoints, key flags, the key-store lookups that set a keyer's key bus
// from its fill's still-store player, on-air aux outputs and source names. Owns the table
// images of the four port records.
#include <cctype>
#include <cstring>

#include "cfg/cfgbuf.h"
#include "exec/report.h"
#include "log/logger.h"
#include "net/queues.h"
#include "readers/gv/gvswitcher.h"
#include "readers/gv/kahuna/kahuna.h"
#include "readers/offair.h"
#include "router/lists.h"
#include "router/names.h"
#include "router/routerio.h"
#include "router/xpt.h"
#include "tally/signal.h"
#include "util/snprintf.h"

namespace {

enum KBT : BYTE { KBT_MIX = 0, KBT_SEL = 1, KBT_DST = 2, KBT_NUL = 3 };
enum KBM : BYTE { KBM_NA = 0, KBM_VID = 1, KBM_KEY = 2 };
enum BT : BYTE {
    BT_PGMO = 0,
    BT_PSTO = 1,
    BT_OSEL = 2,
    BT_EXTMODE = 3,
    BT_EXTLOOP = 4,
    BT_EXTMIX = 5,
    BT_EXTSEL = 6,
    BT_OP = 7,
    BT_SSRECD = 8,
    BT_SSMODE = 9,
    BT_CKS = 10,
    BT_ONAIR = 11
};
constexpr BYTE NO_BIT = 8; // a TABLE_LOC with no such location
constexpr WORD NONE = 0xFFFF;
constexpr WORD ONAIR_BUS = 149;
constexpr WORD MODE_ROW = 10;
constexpr WORD INPUT_LIMIT = 128;
constexpr WORD CKS_LIMIT = 16;
constexpr WORD SELECTIONS = 10;

struct TABLE_LOC {
    BYTE table_no;
    BYTE table_byte;
    BYTE table_bit;
};

struct BUS_INFO {
    KBT xtype;
    KBM mode;
    BT ktype;
    WORD inp_selection;
    BOOL create_bus;
    WORD inp_limit[2];
    WORD reentry_inp;
    TABLE_LOC xpt_status;
    TABLE_LOC vkm_status;
    TABLE_LOC use_status;
    WORD cobus;
};

struct TABLE_INFO {
    WORD instance;
    WORD size;
    BOOL name;
    BOOL (*fnc)(KAHUNA_PORT *, WORD, WORD, BOOL, BOOL *);
    const char *debug_name;
};

const TABLE_INFO kahuna_table_info[NUM_KAHUNA_TABLE] = {
    {0, 27, FALSE, kahuna_tblproc_me, "ME0"},
    {1, 27, FALSE, kahuna_tblproc_me, "ME1"},
    {2, 27, FALSE, kahuna_tblproc_me, "ME2"},
    {3, 27, FALSE, kahuna_tblproc_me, "ME3"},
    {0, 21, FALSE, kahuna_tblproc_ex, "EX0"},
    {1, 21, FALSE, kahuna_tblproc_ex, "EX1"},
    {0, 19, FALSE, kahuna_tblproc_ss, "SS0"},
    {0, 10, FALSE, kahuna_tblproc_op, "OP0"},
    {1, 10, FALSE, kahuna_tblproc_op, "OP1"},
    {2, 10, FALSE, kahuna_tblproc_op, "OP2"},
    {3, 10, FALSE, kahuna_tblproc_op, "OP3"},
    {4, 10, FALSE, kahuna_tblproc_op, "OP4"},
    {5, 10, FALSE, kahuna_tblproc_op, "OP5"},
    {0, 19, TRUE, nullptr, "SN0"},
    {1, 19, TRUE, nullptr, "SN1"},
};

// Three slots per table, instance and record; the name table uses slot 0 only. OP4, OP5 and
// SN1 are received and skipped, never stored.
BYTE kahuna_table_me[KAHUNA_MAX_PORT][4][3][27];
BYTE kahuna_table_ex[KAHUNA_MAX_PORT][2][3][21];
BYTE kahuna_table_ss[KAHUNA_MAX_PORT][1][3][19];
BYTE kahuna_table_op[KAHUNA_MAX_PORT][6][3][10];
BYTE kahuna_table_sn[KAHUNA_MAX_PORT][1][3][19];

// ---- The bus catalogue, kahuna_bus_info ----
const char *const BANK[4] = {"ME1", "ME2", "ME3", "OUT"};
const char *const PGM_SUFFIX[6] = {"PGMA", "PGMB", "PGMC", "PGMD", "PVWA", "PVW2"};
const char *const PST_SUFFIX[4] = {"PSTA", "PSTB", "PSTC", "PSTD"};
const char *const KEYER_SUFFIX[14] = {"K1V", "K1K", "K2V", "K2K", "K3V", "K3K", "K4V",
                                      "K4K", "BGA", "BGB", "UT1", "UT2", "UT3", "UT4"};
const char *const SRC_SUFFIX[8] = {"SRC1A", "SRC1B", "SRC2A", "SRC2B",
                                   "SRC3A", "SRC3B", "SRC4A", "SRC4B"};
constexpr BYTE OP_XPT_BYTE[8] = {0, 2, 4, 5, 6, 7, 8, 9};
constexpr WORD EX_MODE_BUS[2] = {96, 97};
constexpr WORD EX_LOOP_BUS[2] = {98, 114};
constexpr WORD EX_MIX_BUS[2] = {100, 116};
constexpr WORD EX_SRC_BUS[2] = {106, 122};

constexpr TABLE_LOC loc(int table, int byte, int bit) {
    return {static_cast<BYTE>(table), static_cast<BYTE>(byte), static_cast<BYTE>(bit)};
}
constexpr BUS_INFO row(KBT x, KBM m, BT k, int selection, BOOL create, int reentry, TABLE_LOC xpt,
                       TABLE_LOC vkm, TABLE_LOC use, int cobus, WORD limit = INPUT_LIMIT) {
    return {x,
            m,
            k,
            static_cast<WORD>(selection),
            create,
            {limit, limit},
            static_cast<WORD>(reentry),
            xpt,
            vkm,
            use,
            static_cast<WORD>(cobus)};
}

struct Catalogue {
    BUS_INFO bus[KAHUNA_NUM_BUS];
    WORD inp_selection[11][SELECTIONS][2];
    WORD inp_bus[KAHUNA_NUM_INPUT]; // kahuna_inp_info: bus_no
};

constexpr Catalogue make_catalogue() {
    Catalogue c{};
    constexpr TABLE_LOC none = loc(0, 0, NO_BIT);
    constexpr TABLE_LOC zero = loc(0, 0, 0);
    for (int b = 0; b < 4; b++) {
        for (int j = 0; j < 4; j++) {
            int bus = 6 * b + j;
            c.bus[bus] = row(KBT_MIX, KBM_NA, BT_PGMO, b, TRUE, 93 + bus, loc(b, 3 + 2 * j, 0),
                             loc(0, 23, 2 * j), loc(b, 1, 0), 0);
        }
        for (int j = 4; j < 6; j++) {
            int bus = 6 * b + j;
            c.bus[bus] = row(KBT_MIX, KBM_NA, BT_PGMO, b, TRUE, 93 + bus,
                             loc(b, j == 4 ? 19 : 21, 0), none, loc(b, 1, 0), 0);
        }
        for (int j = 0; j < 4; j++)
            c.bus[24 + 4 * b + j] = row(KBT_MIX, KBM_NA, BT_PSTO, b, TRUE, 0, loc(b, 11 + 2 * j, 0),
                                        loc(0, 25, 2 * j), loc(b, 1, 0), 0);
        for (int j = 0; j < 14; j++) {
            int bus = 40 + 14 * b + j;
            c.bus[bus] = row(KBT_SEL, j % 2 ? KBM_KEY : KBM_VID, BT_OSEL, 0, TRUE, 129 + 14 * b + j,
                             loc(b, 2 * j, 0), zero, j < 8 ? loc(b, 1, j) : none,
                             j < 8 ? 40 + 14 * b + (j ^ 1) : 0);
        }
    }
    for (int d = 0; d < 2; d++) {
        int table = 4 + d;
        c.bus[EX_MODE_BUS[d]] =
            row(KBT_MIX, KBM_NA, BT_EXTMODE, MODE_ROW, TRUE, 0, loc(table, 12, 0), none, none, 0);
        for (int j = 0; j < 2; j++)
            c.bus[EX_LOOP_BUS[d] + j] = row(KBT_DST, KBM_NA, BT_EXTLOOP, 0, FALSE, 0,
                                            loc(table, 9 + 2 * j, 0), zero, none, 0);
        for (int j = 0; j < 6; j++)
            c.bus[EX_MIX_BUS[d] + j] =
                row(KBT_MIX, KBM_NA, BT_EXTMIX, 4 + d, TRUE, j < 4 ? (d == 0 ? 89 : 117) + j : 0,
                    loc(table, 2 * j, 0), loc(table, 12, 0), loc(table, 2 * j + 1, 0), 0);
        for (int j = 0; j < 8; j++) {
            int bus = EX_SRC_BUS[d] + j;
            c.bus[bus] = row(KBT_SEL, j % 2 ? KBM_KEY : KBM_VID, BT_EXTSEL, 0, TRUE,
                             (d == 0 ? 185 : 193) + j, loc(table, 13 + j, 0), loc(table, 12, j / 2),
                             none, bus ^ 1);
        }
    }
    c.bus[130] =
        row(KBT_SEL, KBM_VID, BT_SSRECD, 0, TRUE, 0, loc(6, 0, 0), loc(6, 2, 2), loc(6, 2, 0), 131);
    c.bus[131] =
        row(KBT_SEL, KBM_KEY, BT_SSRECD, 0, TRUE, 0, loc(6, 1, 0), loc(6, 2, 2), loc(6, 2, 1), 130);
    c.bus[132] = row(KBT_MIX, KBM_NA, BT_SSMODE, MODE_ROW, TRUE, 0, loc(6, 2, 0), none, none, 0);
    for (int i = 0; i < 16; i++)
        c.bus[133 + i] =
            row(KBT_SEL, KBM_NA, BT_CKS, 0, TRUE, 0, loc(6, 3 + i, 0), zero, none, 0, CKS_LIMIT);
    c.bus[ONAIR_BUS] = row(KBT_NUL, KBM_NA, BT_ONAIR, 0, TRUE, 0, zero, zero, none, 0);
    for (int g = 0; g < 4; g++)
        for (int k = 0; k < 8; k++) {
            int bus = 150 + 8 * g + k;
            c.bus[bus] = row(KBT_SEL, k % 2 ? KBM_KEY : KBM_VID, BT_OP, 6 + g, TRUE,
                             201 + 8 * g + k, loc(7 + g, OP_XPT_BYTE[k], 0), loc(7 + g, 1, k / 2),
                             loc(7 + g, 3, k), 150 + 8 * g + (k ^ 1));
        }

    for (auto &r : c.inp_selection)
        for (auto &s : r)
            s[0] = s[1] = NONE;
    for (int r = 0; r < 4; r++) {
        int n = 129 + 14 * r;
        for (int s = 0; s < 4; s++) {
            c.inp_selection[r][s][0] = static_cast<WORD>(n + 8 + s);
            c.inp_selection[r][4 + s][0] = static_cast<WORD>(n + 2 * s);
            c.inp_selection[r][4 + s][1] = static_cast<WORD>(n + 2 * s + 1);
        }
        c.inp_selection[r][8][0] = static_cast<WORD>(n + 12);
        c.inp_selection[r][9][0] = static_cast<WORD>(n + 13);
    }
    for (int r = 4; r < 6; r++) {
        int m = r == 4 ? 185 : 193;
        for (int s = 0; s < 4; s++) {
            c.inp_selection[r][s][0] = static_cast<WORD>(m + 2 * s);
            c.inp_selection[r][s][1] = static_cast<WORD>(m + 2 * s + 1);
        }
        for (int s = 4; s < SELECTIONS; s++)
            c.inp_selection[r][s][0] = c.inp_selection[r][s][1] = 0;
    }
    for (int r = 6; r < 10; r++) {
        for (int s = 0; s < 8; s++)
            c.inp_selection[r][s][0] = static_cast<WORD>(201 + 8 * (r - 6) + s);
        c.inp_selection[r][8][0] = c.inp_selection[r][9][0] = 0;
    }
    for (int s = 0; s < 7; s++)
        c.inp_selection[MODE_ROW][s][0] = static_cast<WORD>(1 + s);
    c.inp_selection[MODE_ROW][8][0] = c.inp_selection[MODE_ROW][9][0] = 0;
    for (WORD &b : c.inp_bus)
        b = NONE;
    for (int i = 129; i <= 184; i++)
        c.inp_bus[i] = static_cast<WORD>(40 + i - 129);
    return c;
}

constexpr Catalogue catalogue = make_catalogue();
const BUS_INFO *const kahuna_bus_info = catalogue.bus;

// Decoding order of each kind's buses: keyers, DVE sources and aux pairs key first, so that a
// fill decoded after its key can set the key through the key-store lookup.
struct BusLists {
    WORD me[4][24];
    WORD ex[2][15];
    WORD ss[19];
    WORD op[4][8];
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
        for (int j = 0; j < 8; j++)
            l.me[b][n++] = static_cast<WORD>(40 + 14 * b + (j ^ 1));
        for (int j = 8; j < 14; j++)
            l.me[b][n++] = static_cast<WORD>(40 + 14 * b + j);
    }
    for (int d = 0; d < 2; d++) {
        for (int j = 0; j < 6; j++)
            l.ex[d][j] = static_cast<WORD>(EX_MIX_BUS[d] + j);
        for (int j = 0; j < 8; j++)
            l.ex[d][6 + j] = static_cast<WORD>(EX_SRC_BUS[d] + (j ^ 1));
        l.ex[d][14] = EX_MODE_BUS[d];
    }
    l.ss[0] = 131;
    l.ss[1] = 130;
    l.ss[2] = 132;
    for (int i = 0; i < 16; i++)
        l.ss[3 + i] = static_cast<WORD>(133 + i);
    for (int g = 0; g < 4; g++)
        for (int k = 0; k < 8; k++)
            l.op[g][k] = static_cast<WORD>(150 + 8 * g + (k ^ 1));
    return l;
}
constexpr BusLists bus_lists = make_bus_lists();

// ---- The names ----
struct NameSet {
    char bus_text[KAHUNA_NUM_BUS][12];
    char inp_text[KAHUNA_NUM_INPUT][12];
    const char *bus[KAHUNA_NUM_BUS];
    const char *inp[KAHUNA_NUM_INPUT];
};
NameSet names;
BOOL names_made = FALSE;

void names_make() {
    if (names_made)
        return;
    NameSet &s = names;
    for (int b = 0; b < 4; b++) {
        for (int j = 0; j < 6; j++)
            MySnprintf(s.bus_text[6 * b + j], 12, "%s%s", BANK[b], PGM_SUFFIX[j]);
        for (int j = 0; j < 4; j++)
            MySnprintf(s.bus_text[24 + 4 * b + j], 12, "%s%s", BANK[b], PST_SUFFIX[j]);
        for (int j = 0; j < 14; j++)
            MySnprintf(s.bus_text[40 + 14 * b + j], 12, "%s%s", BANK[b], KEYER_SUFFIX[j]);
    }
    for (int d = 0; d < 2; d++) {
        char bank = d == 0 ? 'A' : 'B';
        MySnprintf(s.bus_text[EX_MODE_BUS[d]], 12, "EX%cMODE", bank);
        for (int j = 0; j < 2; j++)
            MySnprintf(s.bus_text[EX_LOOP_BUS[d] + j], 12, "EX%cLOOP%d", bank, j + 5);
        for (int j = 0; j < 6; j++)
            MySnprintf(s.bus_text[EX_MIX_BUS[d] + j], 12, "EX%cMIX%d", bank, j + 1);
        for (int j = 0; j < 8; j++)
            MySnprintf(s.bus_text[EX_SRC_BUS[d] + j], 12, "EX%c%s", bank, SRC_SUFFIX[j]);
    }
    MySnprintf(s.bus_text[130], 12, "SSREC1");
    MySnprintf(s.bus_text[131], 12, "SSREC2");
    MySnprintf(s.bus_text[132], 12, "SSMODE");
    for (int i = 0; i < 16; i++)
        MySnprintf(s.bus_text[133 + i], 12, "CKS%d", i + 1);
    MySnprintf(s.bus_text[ONAIR_BUS], 12, "ONAIR");
    for (int k = 0; k < 32; k++)
        MySnprintf(s.bus_text[150 + k], 12, "OP%d", k + 1);

    MySnprintf(s.inp_text[0], 12, "<NOXPT>");
    for (int i = 1; i <= 80; i++)
        MySnprintf(s.inp_text[i], 12, "%d", i);
    for (int i = 81; i <= 88; i++)
        MySnprintf(s.inp_text[i], 12, "SSPLAY%d", i - 72);
    for (int i = 89; i <= 92; i++)
        MySnprintf(s.inp_text[i], 12, "%s", s.bus_text[EX_MIX_BUS[0] + i - 89]);
    for (int i = 93; i <= 116; i++)
        MySnprintf(s.inp_text[i], 12, "%s", s.bus_text[i - 93]);
    for (int i = 117; i <= 120; i++)
        MySnprintf(s.inp_text[i], 12, "%s", s.bus_text[EX_MIX_BUS[1] + i - 117]);
    for (int i = 121; i <= 128; i++)
        MySnprintf(s.inp_text[i], 12, "SSPLAY%d", i - 120);
    for (int i = 129; i <= 184; i++)
        MySnprintf(s.inp_text[i], 12, "%s", s.bus_text[40 + i - 129]);
    for (int i = 185; i <= 192; i++)
        MySnprintf(s.inp_text[i], 12, "%s", s.bus_text[EX_SRC_BUS[0] + i - 185]);
    for (int i = 193; i <= 200; i++)
        MySnprintf(s.inp_text[i], 12, "%s", s.bus_text[EX_SRC_BUS[1] + i - 193]);
    for (int i = 201; i <= 232; i++)
        MySnprintf(s.inp_text[i], 12, "%s", s.bus_text[150 + i - 201]);
    for (int i = 0; i < KAHUNA_NUM_BUS; i++)
        s.bus[i] = s.bus_text[i];
    for (int i = 0; i < KAHUNA_NUM_INPUT; i++)
        s.inp[i] = s.inp_text[i];
    names_made = TRUE;
}

void illegal_input(WORD table, WORD byte, WORD value, BOOL *error) {
    dbg_printf("\nKAHN illegal i/p tbl %s instance %d byte %d value %d ",
               kahuna_table_info[table].debug_name, kahuna_table_info[table].instance, byte, value);
    report_error(ERR_WARNING, "Illegal inp in Kahuna table");
    *error = TRUE;
}

ROUTER_KEPT bus_output(KAHUNA_PORT *p, WORD bus) {
    return gvsw_output_kept(p, &p->bus[bus].output_index, p->bus_names[bus]);
}

void switch_write(KAHUNA_PORT *p, WORD bus, WORD input_number) {
    gvsw_switch_write(p, bus_output(p, bus), input_number);
}

void mixer_write(KAHUNA_PORT *p, WORD bus, WORD input_number, BOOL on) {
    gvsw_mixer_write(p, bus_output(p, bus), input_number, on);
}

BOOL bit_of(const BYTE *image, const TABLE_LOC &l) {
    return l.table_bit >= NO_BIT ? TRUE : (image[l.table_byte] >> l.table_bit) & 1;
}

GVSW_IMAGES images(KAHUNA_PORT *p, WORD table) {
    return gvsw_images(p, kahuna_record_of(p), table, kahuna_table_image, kahuna_table_size);
}

BOOL decoder_starts(KAHUNA_PORT *p, WORD table, BOOL startup) {
    return gvsw_decoder_starts(p->table_ctrl[table], startup);
}

// A still-store player's input: players 1-8 are inputs 121-128, players 9-16 inputs 81-88.
WORD player_input(WORD player) {
    return player <= 8 ? static_cast<WORD>(120 + player) : static_cast<WORD>(72 + player);
}

// Key-store lookup, check_cks_input: a fill bus that selects a still-store player whose key
// store names another player puts that player on the fill's key bus, as a key source.
void check_cks_input(KAHUNA_PORT *p, WORD bus, WORD input_number) {
    WORD player;
    if (input_number >= 81 && input_number <= 88)
        player = static_cast<WORD>(input_number - 72);
    else if (input_number >= 121 && input_number <= 128)
        player = static_cast<WORD>(input_number - 120);
    else
        return;
    const BYTE *ss = kahuna_table_image(kahuna_record_of(p), KAHUNA_SS_TABLE,
                                        p->table_ctrl[KAHUNA_SS_TABLE].new_slot);
    BYTE key = ss[2 + player];
    if (key == 0 || key > CKS_LIMIT) {
        report_error(ERR_WARNING, "Illegal inp in Kahuna SS table");
        return;
    }
    const BUS_INFO &info = kahuna_bus_info[bus];
    if (key == player || info.xtype != KBT_SEL || info.cobus == 0)
        return;
    WORD key_input = player_input(key);
    switch_write(p, info.cobus, key_input);
    gvsw_key_flag(p, key_input, TRUE);
}

// A selector bus from its table byte; FALSE when the byte was above the bus's limit.
BOOL select_bus(KAHUNA_PORT *p, WORD table, WORD bus, const BYTE *image, BOOL *error) {
    const BUS_INFO &info = kahuna_bus_info[bus];
    BYTE value = image[info.xpt_status.table_byte];
    if (value > p->bus[bus].inp_limit) {
        illegal_input(table, info.xpt_status.table_byte, value, error);
        return FALSE;
    }
    switch_write(p, bus, value);
    return TRUE;
}

// The key state of a selector that has one: a key bus flags its input, a fill bus with a
// partner looks the key store up when the state is set.
void key_state(KAHUNA_PORT *p, WORD bus, const BYTE *image) {
    const BUS_INFO &info = kahuna_bus_info[bus];
    BYTE value = image[info.xpt_status.table_byte];
    BOOL state = bit_of(image, info.vkm_status);
    if (info.mode == KBM_KEY)
        gvsw_key_flag(p, value, state);
    else if (info.mode == KBM_VID && info.cobus != 0 && state)
        check_cks_input(p, bus, value);
}

} // namespace

BYTE *kahuna_table_image(WORD record, WORD table, WORD slot) {
    if (record >= KAHUNA_MAX_PORT || table >= NUM_KAHUNA_TABLE || slot > 2)
        return nullptr;
    WORD instance = kahuna_table_info[table].instance;
    if (table < KLPTBL_EX0)
        return kahuna_table_me[record][instance][slot];
    if (table < KLPTBL_SS0)
        return kahuna_table_ex[record][instance][slot];
    if (table < KLPTBL_OP0)
        return kahuna_table_ss[record][instance][slot];
    if (table < KLPTBL_SN0)
        return kahuna_table_op[record][instance][slot];
    return instance == 0 ? kahuna_table_sn[record][0][slot] : nullptr;
}

WORD kahuna_table_size(WORD table) {
    return table < NUM_KAHUNA_TABLE ? kahuna_table_info[table].size : 0;
}

const char *const *kahuna_bus_name_table() {
    names_make();
    return names.bus;
}
const char *const *kahuna_inp_name_table() {
    names_make();
    return names.inp;
}

void kahuna_port_entries_clear(KAHUNA_PORT *p) {
    for (WORD bus = 0; bus < KAHUNA_NUM_BUS; bus++)
        p->bus[bus] = {NULL_MEMIDX, kahuna_bus_info[bus].inp_limit[0]};
    gvsw_inputs_clear(p);
}

MEMIDX kahuna_inp_index(KAHUNA_PORT *p, WORD input_number) {
    return gvsw_input_index(p, input_number);
}

void kahuna_router_setup(WORD row, MEMIDX router, KAHUNA_PORT *p) {
    char router_name[21] = "";
    if (!get_router_name(router_name, sizeof router_name, router))
        return;
    const char *const *bus_names = kahuna_bus_name_table();
    const char *const *inp_names = kahuna_inp_name_table();
    int column = row == RM_GVKAHUNA ? 0 : 1;
    for (WORD bus = 0; bus < KAHUNA_NUM_BUS; bus++) {
        const BUS_INFO &info = kahuna_bus_info[bus];
        if (!info.create_bus)
            continue;
        router_lock lock;
        MEMIDX output = create_router_output(router, bus_names[bus], NT_SECONDARY, OPT_SWITCH,
                                             CT_PREDEFINED, CM_CREATE_NEW, NULL_MEMIDX);
        if (output == NULL_MEMIDX)
            return;
        if (p)
            p->bus[bus] = {output, info.inp_limit[column]};
        if (info.reentry_inp == 0)
            continue;
        const char *inp_name = inp_names[info.reentry_inp];
        MEMIDX input =
            create_router_input(router, inp_name, NT_SECONDARY, CM_CREATE_NEW, NULL_MEMIDX);
        if (input == NULL_MEMIDX)
            return;
        if (p) {
            p->input[info.reentry_inp].input_index = input;
            router_input_info_set(input, 0, info.reentry_inp);
            router_input_info_set(input, 1, 1);
        }
        // The off-air signal that ties the bus to its re-entry input.
        if (!reader_offair_signal(router_name, router_name, inp_name, inp_name))
            return;
    }
}

BOOL kahuna_tblproc_me(KAHUNA_PORT *p, WORD instance, WORD table, BOOL startup, BOOL *error) {
    if (!decoder_starts(p, table, startup))
        return FALSE;
    GVSW_IMAGES im = images(p, table);
    for (WORD bus : bus_lists.me[instance]) {
        const BUS_INFO &info = kahuna_bus_info[bus];
        if (info.xtype != KBT_MIX) {
            if (select_bus(p, table, bus, im.fresh, error) && info.mode == KBM_VID &&
                info.cobus != 0)
                check_cks_input(p, bus, im.fresh[info.xpt_status.table_byte]);
            continue;
        }
        // The mix word: the mix byte, and UT3 and UT4 from the bus's two vkm bits.
        WORD word = im.fresh[info.xpt_status.table_byte];
        const TABLE_LOC &vkm = info.vkm_status;
        if (vkm.table_bit < NO_BIT)
            word = static_cast<WORD>(word | ((im.fresh[vkm.table_byte] >> vkm.table_bit) & 3) << 8);
        for (WORD i = 0; i < SELECTIONS; i++)
            for (WORD input_number : catalogue.inp_selection[info.inp_selection][i]) {
                if (input_number == NONE)
                    continue;
                WORD from = catalogue.inp_bus[input_number];
                BOOL in_use = from == NONE || bit_of(im.fresh, kahuna_bus_info[from].use_status);
                mixer_write(p, bus, input_number, ((word >> i) & 1) && in_use);
            }
    }
    memcpy(im.old, im.fresh, im.size);
    return TRUE;
}

BOOL kahuna_tblproc_ex(KAHUNA_PORT *p, WORD instance, WORD table, BOOL startup, BOOL *error) {
    if (!decoder_starts(p, table, startup))
        return FALSE;
    GVSW_IMAGES im = images(p, table);
    for (WORD bus : bus_lists.ex[instance]) {
        const BUS_INFO &info = kahuna_bus_info[bus];
        BYTE xb = info.xpt_status.table_byte;
        switch (info.ktype) {
        case BT_EXTMIX: {
            BYTE vb = info.vkm_status.table_byte;
            if (!startup && im.fresh[xb] == im.old[xb] && im.fresh[vb] == im.old[vb])
                break;
            for (WORD k = 0; k < 4; k++) {
                BYTE mask = static_cast<BYTE>(3u << (2 * k));
                if (!startup && !((im.fresh[xb] ^ im.old[xb]) & mask))
                    continue;
                const WORD *pair = catalogue.inp_selection[info.inp_selection][k];
                if (kahuna_inp_index(p, pair[0]) == NULL_MEMIDX ||
                    kahuna_inp_index(p, pair[1]) == NULL_MEMIDX)
                    continue;
                mixer_write(p, bus, pair[0], (im.fresh[xb] >> (2 * k)) & 1);
                mixer_write(p, bus, pair[1], (im.fresh[xb] >> (2 * k + 1)) & 1);
                gvsw_key_flag(p, pair[1], (im.fresh[vb] >> k) & 1);
            }
            break;
        }
        case BT_EXTSEL:
            if (select_bus(p, table, bus, im.fresh, error))
                key_state(p, bus, im.fresh);
            break;
        case BT_EXTMODE:
            for (WORD k = 0; k < 4; k++) {
                BYTE bit = static_cast<BYTE>(1u << k);
                if (!startup && !((im.fresh[xb] ^ im.old[xb]) & bit))
                    continue;
                mixer_write(p, bus, catalogue.inp_selection[MODE_ROW][k][0], im.fresh[xb] & bit);
            }
            break;
        default:
            break;
        }
    }
    memcpy(im.old, im.fresh, im.size);
    return TRUE;
}

BOOL kahuna_tblproc_ss(KAHUNA_PORT *p, WORD, WORD table, BOOL startup, BOOL *error) {
    if (!decoder_starts(p, table, startup))
        return FALSE;
    GVSW_IMAGES im = images(p, table);
    for (WORD bus : bus_lists.ss) {
        const BUS_INFO &info = kahuna_bus_info[bus];
        BYTE xb = info.xpt_status.table_byte;
        switch (info.ktype) {
        case BT_SSMODE:
            for (WORD k = 0; k < 7; k++) {
                BYTE bit = static_cast<BYTE>(1u << k);
                if (!startup && !((im.fresh[xb] ^ im.old[xb]) & bit))
                    continue;
                mixer_write(p, bus, catalogue.inp_selection[MODE_ROW][k][0], im.fresh[xb] & bit);
            }
            break;
        case BT_SSRECD:
            if (select_bus(p, table, bus, im.fresh, error))
                key_state(p, bus, im.fresh);
            break;
        case BT_CKS: {
            BYTE player = im.fresh[xb];
            if (player == 0 || player > p->bus[bus].inp_limit) {
                illegal_input(table, xb, player, error);
                break;
            }
            if (player != im.old[xb])
                switch_write(p, bus, player_input(player));
            break;
        }
        default:
            break;
        }
    }
    memcpy(im.old, im.fresh, im.size);
    return TRUE;
}

BOOL kahuna_tblproc_op(KAHUNA_PORT *p, WORD instance, WORD table, BOOL startup, BOOL *error) {
    if (!decoder_starts(p, table, startup))
        return FALSE;
    GVSW_IMAGES im = images(p, table);
    for (WORD k = 0; k < 8; k++) {
        WORD bus = bus_lists.op[instance][k];
        if (select_bus(p, table, bus, im.fresh, error))
            key_state(p, bus, im.fresh);
        // Bit k of the "use" byte puts aux output k of the group on air.
        const TABLE_LOC use = {0, 3, static_cast<BYTE>(k)};
        BOOL on = bit_of(im.fresh, use);
        if (startup || on != bit_of(im.old, use))
            mixer_write(p, ONAIR_BUS, catalogue.inp_selection[6 + instance][k][0], on);
    }
    memcpy(im.old, im.fresh, im.size);
    return TRUE;
}

void kahuna_tblproc_sn(KAHUNA_PORT *p, const BYTE *image, BOOL *error) {
    // The short name (bytes 13-17) is checked, not used.
    char name[12] = "", short_name[6] = "";
    if (!gv_name_field(image + 1, 11, name) || !gv_name_field(image + 13, 5, short_name)) {
        report_error(ERR_WARNING, "Kahuna SN table bad characters");
        *error = TRUE;
        return;
    }
    WORD number = image[0];
    if (number == 0)
        return;
    if (number > INPUT_LIMIT) {
        report_error(ERR_WARNING, "Illegal inp in Kahuna SN table");
        *error = TRUE;
        return;
    }
    KAHUNA_INP &entry = p->input[number];
    BOOL differs = strncmp(entry.long_name, name, 11) != 0;
    if (differs || entry.startup) {
        // A name that differs from the one kept is told to the peers too.
        const ROUTER_KEPT input = gvsw_input_kept(p, number);
        if (input.index != NULL_MEMIDX && differs)
            reader_input_label(p->router_index, input, "", 0, name, 11, reader_tell::written);
        else if (input.index != NULL_MEMIDX)
            set_router_input_label_kept(input, "", 0, name, 11);
        if (entry.long_name[0])
            entry.startup = FALSE;
    }
    if (!differs)
        return;
    memcpy(entry.long_name, name, sizeof entry.long_name);
    router_tally_calc_post(TEO_STATUS_CHANGE);
}

void kahuna_inp_name_check(KAHUNA_PORT *p) {
    gvsw_input_name_check(p, 0, 11);
}

BOOL kahuna_router_update(KAHUNA_PORT *p, BOOL startup) {
    // A new key store can change what every keyer's key bus carries: the whole set is decoded.
    GVSW_TABLE &ss = p->table_ctrl[KAHUNA_SS_TABLE];
    BOOL ss_rotated = FALSE;
    if (ss.table_changed && (p->expected_table & (1u << KAHUNA_SS_TABLE))) {
        gvsw_table_rotate(ss);
        ss_rotated = TRUE;
        startup = TRUE;
    }
    BOOL changed = FALSE;
    for (WORD table = 0; table < NUM_KAHUNA_STATUS_TABLE; table++) {
        if (!(p->expected_table & (1u << table)))
            continue;
        GVSW_TABLE &t = p->table_ctrl[table];
        if (t.table_changed && !(table == KAHUNA_SS_TABLE && ss_rotated))
            gvsw_table_rotate(t);
        BOOL error = FALSE;
        if (kahuna_table_info[table].fnc(p, kahuna_table_info[table].instance, table, startup,
                                         &error))
            changed = TRUE;
        if (error) {
            _kahuna_invalidate_tables(p, __LINE__);
            break;
        }
    }
    if (changed)
        router_tally_calc_post(TEO_STATUS_CHANGE);
    return changed;
}
