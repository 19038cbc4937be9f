// The GPI boards' debug pages as text lines for the debug pages' line slots: what each 5910
// port record and the 5911 port hold (assignment, the four group bytes, the output test's
// state) and the 5911 tables of inputs, groups and boards. Reads under the owners' locks.
#include "gpi/boards/dio59dump.h"

#include <cstring>
#include <mutex>

#include "console/debug/dbgport.h"
#include "gpi/boards/dio5910.h"
#include "gpi/boards/dio5911.h"
#include "gpi/boards/dio5911tcp.h"
#include "gpi/gpikeys.h"
#include "util/snprintf.h"

namespace {

constexpr WORD GROUPS_A_PAGE = 64;
constexpr WORD BYTE_KINDS = 4; // input states, inputs read, output states, outputs driven
constexpr WORD GROUP_LINE_FIRST = 2, GROUP_ROWS = 4, GROUPS_A_ROW = 16;
constexpr WORD HELP_LINE_FIRST = 13;
constexpr WORD ADDRESS_LINES_A_PAGE = 20;
const char *const datatype_names[BYTE_KINDS] = {"inpsts", "inpdef", "outsts", "outdef"};
const char *const help[][2] = {{"<number>b", "base address"},
                               {"<number>s", "size"},
                               {"arrow keys", "select next/prev O/P"},
                               {"a", "auto mode on/off (toggle on arrow)"},
                               {"t", "toggle current O/P"},
                               {"d", "O/P direction (on/off) in auto mode"}};

// The four bytes of a page's 64 groups: kind k fills lines 2 + 4k to 5 + 4k, 16 groups a line.
BOOL group_bytes_line(WORD line, const BYTE bytes[BYTE_KINDS][GROUPS_A_PAGE], char *buffer,
                      WORD size) {
    if (line < GROUP_LINE_FIRST || line >= GROUP_LINE_FIRST + BYTE_KINDS * GROUP_ROWS)
        return FALSE;
    WORD kind = static_cast<WORD>((line - GROUP_LINE_FIRST) / GROUP_ROWS);
    WORD row = static_cast<WORD>((line - GROUP_LINE_FIRST) % GROUP_ROWS);
    int n = MySnprintf(buffer, size, "%-9s", row == 0 ? datatype_names[kind] : "");
    for (WORD g = 0; g < GROUPS_A_ROW; g++)
        n += MySnprintf(buffer + n, size - n, "%02x ", bytes[kind][row * GROUPS_A_ROW + g]);
    return TRUE;
}

// The help of the output test under the assignment of page 0.
BOOL help_line(WORD line, char *buffer, WORD size) {
    if (line == HELP_LINE_FIRST) {
        MySnprintf(buffer, size, "%9sGPI output test on following port pages: ", "");
        return TRUE;
    }
    WORD k = static_cast<WORD>(line - HELP_LINE_FIRST - 1);
    if (line <= HELP_LINE_FIRST || k >= sizeof help / sizeof help[0])
        return FALSE;
    MySnprintf(buffer, size, "%9s%15s : %s ", "", help[k][0], help[k][1]);
    return TRUE;
}

const char *on_off(BOOL b) {
    return b ? "on" : "off";
}

// The output test's state: what is being typed, or the keys. The cursor marks are printable
// characters, not the control codes of the console's character set.
void test_line(char *buffer, WORD size, int n, WORD base, WORD test_size, BOOL automatic, BOOL on,
               short entry) {
    if (entry < 0)
        MySnprintf(buffer + n, size - n,
                   "base=%d sz=%d auto=%s o/p=%s %c%c a:auto d:direction (on/off) t:toggle     ",
                   base, test_size, on_off(automatic), on_off(on), '>', '<');
    else
        MySnprintf(buffer + n, size - n,
                   "base=%d sz=%d auto=%s o/p=%s >%d (b or s when done)                        ",
                   base, test_size, on_off(automatic), on_off(on), entry);
}

// The k-th line (from 0) that dump gives over a table of count entries, written to buffer.
template <typename F> BOOL nth_line(WORD count, WORD k, F dump) {
    WORD found = 0;
    for (WORD index = 0; index < count; index++)
        if (dump(index) && found++ == k)
            return TRUE;
    return FALSE;
}

// The lines of a board dump (joined by newlines): line k of them.
BOOL board_line(WORD (*dump)(WORD, char *, WORD), WORD page, WORD line, char *buffer, WORD size) {
    char all[MAX_5911_DEVICE_PER_PORT * 64];
    if (dump(page, all, sizeof all) == 0)
        return FALSE;
    const char *at = all;
    for (WORD k = 0; k < line; k++) {
        at = strchr(at, '\n');
        if (!at)
            return FALSE;
        at++;
    }
    const char *end = strchr(at, '\n');
    MySnprintf(buffer, size, "%.*s", static_cast<int>(end ? end - at : strlen(at)), at);
    return TRUE;
}

} // namespace

BOOL dio5910c_dump(WORD page, WORD input_index, WORD line, char *buffer, WORD size) {
    if (!buffer || size == 0 || input_index >= 3)
        return FALSE;
    buffer[0] = 0;
    if (page == 0) {
        if (line >= MAX_5910_PORT)
            return help_line(line, buffer, size);
        WORD first = 0;
        WORD count = dio5910_inputs_mapped(line, &first);
        const DIO5910PORT &p = dio5910_port_ctrl[line];
        MySnprintf(buffer, size, "%-9sport %d lport %02d defd start %03d start %03d length %03d",
                   line == 0 ? "inpasn" : "", line, p.logical_port, p.input_start_group, first,
                   count);
        return TRUE;
    }
    if (page > MAX_5910_PORT)
        return FALSE;
    WORD idx = static_cast<WORD>(page - 1);
    const DIO5910PORT &p = dio5910_port_ctrl[idx];
    if (line == 0) {
        LPORT lport = dio5910_get_logical_port(idx);
        int n = MySnprintf(buffer, size, "lport: %d ", lport);
        if (lport == 0xFFFF)
            MySnprintf(buffer + n, size - n, " ");
        else
            test_line(buffer, size, n, static_cast<WORD>(dio5910_test_base.load()),
                      dio5910_test_size, dio5910_test_auto, dio5910_test_gpi_on,
                      dio5910_test_entry);
        return TRUE;
    }
    BYTE bytes[BYTE_KINDS][GROUPS_A_PAGE];
    {
        std::lock_guard<std::recursive_mutex> hold(dio5910_tally_info(idx));
        for (WORD g = 0; g < GROUPS_A_PAGE; g++) {
            const DIO5910GROUP &gr = p.group[g];
            bytes[0][g] = gr.input_status[input_index];
            bytes[1][g] = gr.input_defined_bitmap;
            bytes[2][g] = gr.output_status;
            bytes[3][g] = gr.output_defined_bitmap;
        }
    }
    return group_bytes_line(line, bytes, buffer, size);
}

BOOL dio5911c_dump(WORD page, WORD input_index, WORD line, char *buffer, WORD size) {
    if (!buffer || size == 0 || input_index >= 3)
        return FALSE;
    buffer[0] = 0;
    const DIO5911PORT &p = dio5911_port_ctrl;
    if (page == 0) {
        if (line != 0)
            return help_line(line, buffer, size);
        WORD first = 0, count = 0, base, start_group;
        {
            std::lock_guard<std::recursive_mutex> hold(dio5911_tally_info());
            for (WORD c = 0; c < 10240; c++)
                if (dio5911_input_ctrl[c].port_idx == 0 && count++ == 0)
                    first = c;
            base = p.ioaddress;
            start_group = p.input_start_group;
        }
        MySnprintf(buffer, size, "%-9sport %d base=%04d defd start %03d start %03d length %03d",
                   "inpasn", 0, base, start_group, first, count);
        return TRUE;
    }
    if (page > MAX_5911_GROUP / GROUPS_A_PAGE)
        return FALSE;
    WORD from = static_cast<WORD>(GROUPS_A_PAGE * (page - 1));
    if (line == 0) {
        int n = MySnprintf(buffer, size, "group=%d addr=%03d ", from, from * 8);
        test_line(buffer, size, n, static_cast<WORD>(dio5911_test_base), dio5911_test_size,
                  dio5911_test_auto, dio5911_test_gpi_on, dio5911_test_entry);
        return TRUE;
    }
    BYTE bytes[BYTE_KINDS][GROUPS_A_PAGE];
    {
        std::lock_guard<std::recursive_mutex> hold(dio5911_tally_info());
        for (WORD g = 0; g < GROUPS_A_PAGE; g++) {
            const DIO5911GROUP &gr = p.group[from + g];
            bytes[0][g] = gr.input_status[input_index];
            bytes[1][g] = gr.input_defined_bitmap;
            bytes[2][g] = gr.output_status;
            bytes[3][g] = gr.output_defined_bitmap;
        }
    }
    return group_bytes_line(line, bytes, buffer, size);
}

BOOL dio5911_address_page_line(WORD mode, WORD page, WORD line, char *buffer, WORD size) {
    if (!buffer || size == 0 || line >= ADDRESS_LINES_A_PAGE)
        return FALSE;
    buffer[0] = 0;
    DWORD k = DWORD(page) * ADDRESS_LINES_A_PAGE + line;
    if (k > 0xFFFF)
        return FALSE;
    WORD base = dio5911_port_base();
    switch (mode) {
    case 0: // the port's channels
        return nth_line(MAX_5911_IO_PER_PORT, static_cast<WORD>(k), [&](WORD i) {
            DWORD c = DWORD(base) + i;
            return c < 10240 && dio5911_input_dump(static_cast<WORD>(c), 10240, buffer, size);
        });
    case 1:
    case 3:
        return nth_line(MAX_5911_GROUP, static_cast<WORD>(k), [&](WORD i) {
            return dio5911_group_dump(i, MAX_5911_GROUP, buffer, size, mode);
        });
    case 2:
        return nth_line(MAX_5911_DEVICE_PER_PORT, static_cast<WORD>(k), [&](WORD i) {
            return dio5911_device_address_dump(i, MAX_5911_DEVICE_PER_PORT, buffer, size);
        });
    default:
        return FALSE;
    }
}

void dio59dump_bind() {
    dbg_page_line_dump[DBG_SCREEN_DUMP_5910C_INFO] = [](WORD, WORD page, WORD line, char *buffer,
                                                        WORD size) {
        return dio5910c_dump(page, 0, line, buffer, size);
    };
    // The 5911 page by display mode: the port and its groups, the UDP boards, the TCP boards.
    dbg_page_line_dump[DBG_SCREEN_DUMP_5911C_INFO] = [](WORD mode, WORD page, WORD line,
                                                        char *buffer, WORD size) {
        if (mode == 1)
            return board_line(dio5911com_device_dump, page, line, buffer, size);
        if (mode == 2)
            return board_line(dio5911tcp_device_dump, page, line, buffer, size);
        return dio5911c_dump(page, 0, line, buffer, size);
    };
    dbg_page_line_dump[DBG_SCREEN_DUMP_5911_ADDRESS] = dio5911_address_page_line;
}
