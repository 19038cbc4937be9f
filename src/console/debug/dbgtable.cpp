// Table-driven debug pages: display_page_data draws any table of DATA_DISPLAY rows (labels once
// per redraw, the values behind them on every pass); the tables themselves follow the drawing.
#include "console/debug/dbgtable.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "cfg/cfgbuf.h"
#include "cfg/cfgmaint.h"
#include "cfg/vocab.h"
#include "comm/devsetup.h"
#include "comm/ip/netset.h"
#include "console/debug/dbgpage.h"
#include "console/debug/dbgport.h"
#include "console/links/zebcona.h"
#include "core/folders.h"
#include "core/settings.h"
#include "core/version.h"
#include "exec/report.h"
#include "exec/taskcheck.h"
#include "log/dbgcounters.h"
#include "log/logger.h"
#include "log/screen.h"
#include "net/global/gblnodes.h"
#include "port/dos.h"
#include "util/snprintf.h"

std::atomic<const DATA_DISPLAY *> current_screen_item{nullptr};
void (*dbgtable_local_time)(SYSTEMTIME *st) = GetLocalTime;

namespace {

constexpr int MAX_LABELS = 200;
constexpr int ITEM_TEXT_MAX = 255;

// Where item k of a row is, and how many bytes each item has; nullptr when the row's counter
// is not registered (or the registered array is too short): the item then shows 0.
const BYTE *item_address(const DATA_DISPLAY &row, size_t item_size, int k) {
    size_t offset = row.counter_offset + item_size * static_cast<size_t>(k);
    if (row.ptr)
        return static_cast<const BYTE *>(row.ptr) + item_size * static_cast<size_t>(k);
    if (!row.counter)
        return nullptr;
    size_t size = 0;
    const BYTE *base = static_cast<const BYTE *>(debug_counters_find(row.counter, &size));
    if (!base || offset + item_size > size)
        return nullptr;
    return base + offset;
}

DWORD read_item(const DATA_DISPLAY &row, size_t item_size, int k) {
    const BYTE *p = item_address(row, item_size, k);
    if (!p)
        return 0;
    switch (item_size) {
    case 1:
        return debug_counter_read8(p);
    case 2:
        return debug_counter_read16(p);
    default:
        return debug_counter_read32(p);
    }
}

size_t item_size_of(DATATYPE type) {
    switch (type) {
    case DT_WORD:
    case DT_WORD2:
    case DT_WORDHEX:
    case DT_ARRAY_WORD:
    case DT_ARRAY_WORD_NOHEX:
        return 2;
    case DT_DWORD:
    case DT_DWORDHEX:
    case DT_ARRAY_LOGWORD:
    case DT_ARRAY_DWORD:
    case DT_ARRAY_DWORD2:
    case DT_ARRAY_INT:
    case DT_IPADDRESS:
    case DT_ENABLE:
        return 4;
    case DT_PTR:
        return 8;
    case DT_MACADDRESS:
        return 6;
    default:
        return 1;
    }
}

void put(int line, int column, const char *text) {
    if (line >= 1 && line <= 24 && column >= 1 && column <= 79)
        scr_puts(line, column, text);
}

// A single value, plain or (rows the address editor may select) in brackets or blanks.
void draw_single(const DATA_DISPLAY &row, int k, int L) {
    char text[ITEM_TEXT_MAX + 1];
    bool tab = row.allow_tabbing;
    bool selected = tab && current_screen_item.load() == &row;
    const char *open = selected ? "[" : " ";
    int column = row.column + (row.str ? L : 0) - (tab ? 1 : 0);
    DWORD v = 0;
    if (row.type != DT_PTR && row.type != DT_PTRVAL)
        v = read_item(row, item_size_of(row.type), k);
    // Selected: "[value]"; not selected: " value " and, for some types, a second blank.
    auto fmt = [&](const char *value, const char *unselected_tail) {
        if (!tab)
            MySnprintf(text, sizeof text, "%s", value);
        else
            MySnprintf(text, sizeof text, "%s%s%s", open, value, selected ? "]" : unselected_tail);
    };
    char value[64];
    switch (row.type) {
    case DT_BYTE:
        MySnprintf(value, sizeof value, "%03d", static_cast<int>(v));
        fmt(value, " ");
        break;
    case DT_BYTEHEX:
        MySnprintf(value, sizeof value, "%02x", static_cast<unsigned>(v));
        fmt(value, " ");
        break;
    case DT_WORD:
        MySnprintf(value, sizeof value, "%03d", static_cast<int>(v));
        fmt(value, "  ");
        break;
    case DT_WORD2:
        MySnprintf(value, sizeof value, "%-5d", static_cast<int>(v));
        fmt(value, "  ");
        break;
    case DT_WORDHEX:
        MySnprintf(value, sizeof value, "%04x", static_cast<unsigned>(v));
        fmt(value, " ");
        break;
    case DT_DWORD:
        MySnprintf(value, sizeof value, "%05d", static_cast<int>(v));
        fmt(value, " ");
        break;
    case DT_DWORDHEX:
        MySnprintf(value, sizeof value, "%08x", static_cast<unsigned>(v));
        fmt(value, " ");
        break;
    case DT_PTR:
    case DT_PTRVAL: {
        uint64_t p = 0;
        if (row.type == DT_PTRVAL) {
            p = reinterpret_cast<uintptr_t>(row.ptr);
        } else if (const BYTE *a = item_address(row, 8, k)) {
            memcpy(&p, a, sizeof p);
            if (p == 0)
                return; // nothing for a null pointer
        } else {
            return;
        }
        MySnprintf(value, sizeof value, "%08" PRIx64, p);
        fmt(value, "  ");
        break;
    }
    case DT_IPADDRESS:
        MySnprintf(value, sizeof value, "%03u.%03u.%03u.%03u", (v >> 24) & 0xFF, (v >> 16) & 0xFF,
                   (v >> 8) & 0xFF, v & 0xFF);
        fmt(value, " ");
        break;
    default: // DT_BIT0 to DT_BIT7
        MySnprintf(value, sizeof value, "%d", static_cast<int>((v >> (row.type - DT_BIT0)) & 1));
        fmt(value, "  ");
        break;
    }
    put(row.line, column, text);
}

void draw_array_item(const DATA_DISPLAY &row, int k) {
    char text[ITEM_TEXT_MAX + 1];
    int A = row.str ? static_cast<int>(strlen(row.str)) + 1 : 0;
    int B = row.column + A;
    int line = row.line, column = 0;
    size_t size = item_size_of(row.type);
    DWORD v = read_item(row, size, k);
    switch (row.type) {
    case DT_ARRAY_BYTE:
    case DT_ARRAY_LOGWORD:
    case DT_ARRAY_BYTE_F1:
        if (k >= 320)
            return;
        line += k / 16;
        column = B + 4 * (k % 16) + 4;
        if (k % 16 == 0 && row.type != DT_ARRAY_BYTE_F1) {
            MySnprintf(text, sizeof text, "%02x:", k);
            put(line, B, text);
        }
        MySnprintf(text, sizeof text, k % 16 == 7 ? "%02x--" : "%02x  ", v & 0xFF);
        break;
    case DT_ARRAY_BYTE_F2:
        if (k >= 320)
            return;
        line += k / 16;
        column = row.column + (3 * k) % 64;
        MySnprintf(text, sizeof text, k % 16 == 7 ? "%02x--" : "%02x  ", v & 0xFF);
        break;
    case DT_ARRAY_BYTE_F3:
        if (k >= 320)
            return;
        line += k / 16;
        column = B + (3 * k) % 64;
        MySnprintf(text, sizeof text, "%02x ", v & 0xFF);
        break;
    case DT_ARRAY_BYTE_F4:
        if (k >= 320)
            return;
        column = B + 3 * k + 2;
        MySnprintf(text, sizeof text, "%02x ", v & 0xFF);
        break;
    case DT_ARRAY_WORD:
    case DT_ARRAY_WORD_NOHEX:
        if (k >= 160)
            return;
        line += k / 8;
        column = B + (row.type == DT_ARRAY_WORD ? 5 : 6) * (k % 8);
        MySnprintf(text, sizeof text, row.type == DT_ARRAY_WORD ? "%04x " : "%05d",
                   static_cast<unsigned>(v & 0xFFFF));
        break;
    case DT_ARRAY_DWORD:
    case DT_ARRAY_INT:
        line += k / 4;
        column = B + 10 * (k % 4);
        MySnprintf(text, sizeof text, "%08lx", static_cast<unsigned long>(v));
        break;
    case DT_ARRAY_DWORD2:
        line += k / 6;
        column = B + 10 * (k % 6);
        MySnprintf(text, sizeof text, "%06lx", static_cast<unsigned long>(v));
        break;
    default: // DT_ARRAY_AVENUE
        if (k >= 500)
            return;
        line += (k / 25) % 20 + 1;
        column = row.column + 3 * (k % 25) + 3;
        if (k % 25 == 0) {
            MySnprintf(text, sizeof text, "%x:", k / 50);
            put(line, row.column, text);
        }
        MySnprintf(text, sizeof text, k % 5 == 4 ? "%02x " : "%02x-", v & 0xFF);
        break;
    }
    put(line, column, text);
}

void draw_item(const DATA_DISPLAY &row, int k, int L) {
    char text[ITEM_TEXT_MAX + 1];
    switch (row.type) {
    case DT_BYTE:
    case DT_BYTEHEX:
    case DT_WORD:
    case DT_WORD2:
    case DT_WORDHEX:
    case DT_DWORD:
    case DT_DWORDHEX:
    case DT_PTR:
    case DT_PTRVAL:
    case DT_BIT0:
    case DT_BIT1:
    case DT_BIT2:
    case DT_BIT3:
    case DT_BIT4:
    case DT_BIT5:
    case DT_BIT6:
    case DT_BIT7:
    case DT_IPADDRESS:
        draw_single(row, k, L);
        return;
    case DT_STRING: {
        const char *s = static_cast<const char *>(row.ptr);
        if (!s || !*s)
            return;
        MySnprintf(text, sizeof text, "%s ", s);
        put(row.line, row.column + (row.str ? L : 0), text);
        return;
    }
    case DT_MACADDRESS: {
        const BYTE *m = item_address(row, 6, k);
        BYTE mac[6] = {};
        if (m)
            for (int i = 0; i < 6; i++)
                mac[i] = debug_counter_read8(m + i);
        MySnprintf(text, sizeof text, "%02x.%02x.%02x.%02x.%02x.%02x", mac[0], mac[1], mac[2],
                   mac[3], mac[4], mac[5]);
        put(row.line, row.column + (row.str ? L : 0), text);
        return;
    }
    case DT_ENABLE:
        MySnprintf(text, sizeof text, "%s ", read_item(row, 4, k) ? "ON" : "off");
        put(row.line, row.column + (row.str ? L : 0), text);
        return;
    case DT_TIME:
    case DT_DATE: {
        SYSTEMTIME st{};
        dbgtable_local_time(&st);
        if (row.type == DT_TIME)
            MySnprintf(text, sizeof text, "%02u:%02u:%02u:%02u", st.wHour, st.wMinute, st.wSecond,
                       st.wMilliseconds);
        else
            MySnprintf(text, sizeof text, "%02u-%02u-%02u", st.wYear, st.wMonth, st.wDay);
        put(row.line, row.column, text);
        return;
    }
    case DT_USER:
    case DT_TERM:
        break;
    default:
        draw_array_item(row, k);
        return;
    }
    report_error(ERR_FATAL, "debug page table: a row that cannot be drawn");
}

// Labels of the page; returns L, the longest label plus 2.
int draw_labels(const DATA_DISPLAY *table, WORD page) {
    int longest = 0, labels = 0;
    for (const DATA_DISPLAY *row = table; row->type != DT_TERM; row++) {
        if (row->page != page || !row->str)
            continue;
        if (++labels > MAX_LABELS)
            report_error(ERR_FATAL, "debug page table: more than 200 labels on a page");
        put(row->line, row->column, row->str);
        longest = std::max(longest, static_cast<int>(strlen(row->str)));
    }
    return longest + 2;
}

} // namespace

int display_page_data_pass(const DATA_DISPLAY *table, WORD page, BOOL init, int L) {
    if (init)
        L = draw_labels(table, page);
    for (const DATA_DISPLAY *row = table; row->type != DT_TERM; row++) {
        if (row->page != page)
            continue;
        for (int k = 0; k < row->data_size; k++) {
            // Under the page lock: the keys change several of the values shown (flags,
            // selectors, entries) and take the same lock.
            EnterCriticalSection(&cs_page_change);
            draw_item(*row, k, L);
            LeaveCriticalSection(&cs_page_change);
            debug_page_priority_step();
        }
    }
    return L;
}

int display_page_data(int) {
    int L = 0;
    for (;;) {
        EnterCriticalSection(&cs_page_change);
        WORD page = static_cast<WORD>(page_no);
        BOOL init = page_init;
        PAGETYPE type = page_type;
        page_init = FALSE;
        LeaveCriticalSection(&cs_page_change);
        const DATA_DISPLAY *table = dbg_page_type_valid(type) ? page_types[type] : null_page_type;
        if (init)
            new_screen(type);
        L = display_page_data_pass(table, page, init, L);
        debug_page_print();
        debug_page_priority_step();
        if (check_page_type())
            return 0;
        debug_page_pass_pause();
    }
}

// ---- The tables ----

namespace {

constexpr DATA_DISPLAY row(const char *str, WORD page, WORD line, WORD column, DATATYPE type,
                           const void *ptr, WORD size = 1, BOOL tab = FALSE, BOOL flag = FALSE) {
    return DATA_DISPLAY{str, page, line, column, type, ptr, size, -1, tab, flag};
}
// A counter array of a module above this one, found in the registry by name.
constexpr DATA_DISPLAY counter(const char *str, WORD page, WORD line, WORD column, DATATYPE type,
                               const char *name, WORD size, DWORD offset = 0) {
    return DATA_DISPLAY{str,  page, line,  column, type, nullptr,
                        size, -1,   FALSE, FALSE,  name, offset};
}
// A fixed text or a text variable, written as a value: it takes no part in the label width.
constexpr DATA_DISPLAY text(WORD page, WORD line, WORD column, const char *str) {
    return DATA_DISPLAY{nullptr, page, line, column, DT_STRING, str, 1, -1, FALSE, FALSE};
}
constexpr DATA_DISPLAY label(WORD page, WORD line, WORD column, const char *str) {
    return text(page, line, column, str);
}
constexpr DATA_DISPLAY END = {nullptr, 0, 0, 0, DT_TERM, nullptr, 0, -1, FALSE, FALSE};

// Build limits of the router model shown on the help page.
constexpr DWORD limit_total_outputs = 8192, limit_total_inputs = 16384, limit_outputs = 4096,
                limit_inputs = 16384, limit_name = 80;

#if defined(__VERSION__)
constexpr const char compiler_text[] = "g++ " __VERSION__;
#else
constexpr const char compiler_text[] = "c++";
#endif
constexpr const char inline_text[] = "C++20 inline variables";

} // namespace

const DATA_DISPLAY display_help[] = {
    text(0, 3, 1, ZEB_2200_version),
    text(0, 3, 40, zeb8800_operating_system),
    row(nullptr, 0, 3, 60, DT_TIME, nullptr),
    row(nullptr, 0, 4, 60, DT_DATE, nullptr),
    label(0, 5, 58, "Redis:"),
    row(nullptr, 0, 5, 65, DT_ENABLE, &jb2read),
    counter(nullptr, 0, 6, 58, DT_STRING, "redis_status_text", 1),
    label(0, 4, 1, "Compiled"),
    text(0, 4, 10, ZEB_2200_compile_date),
    text(0, 4, 22, ZEB_2200_compile_time),
    label(0, 5, 1, "SerialNo"),
    row(nullptr, 0, 5, 16, DT_DWORD, &pswd_serial_no),
    label(0, 6, 1, "Cfg path"),
    text(0, 6, 10, config_path),
    label(0, 8, 1, "ALT-F1        Toggle ACO to Auto"),
    label(0, 9, 1, "ALT-F2        Set local active"),
    label(0, 10, 1, "ALT-F3        Set remote active"),
    label(0, 11, 1, "F9            Dump memory size"),
    label(0, 12, 1, "CTL-F9        Dump memory usage"),
    label(0, 13, 1, "F10           Dump log file"),
    label(0, 14, 1, "CTL-F10       Activate log file"),
    label(0, 15, 1, "ALT_F10       Dump devices & sockets"),
    label(0, 17, 1, "CTL PG UP/DN  debug screen "),
    label(0, 18, 1, "PG UP/DN      debug page"),
    label(0, 19, 1, "DEL           Clear counters"),
    label(0, 8, 40, "S or s - Disable screen"),
    label(0, 9, 40, "Z or z - Disable std msgs"),
    label(0, 10, 40, "T or t + <number> - jump to screen"),
    label(0, 11, 40, "P or p + <number> - jump to page"),
    label(0, 12, 40, "CTL-A,CTRL-E  Exit to command prompt"),
    label(0, 13, 40, "CTL-A,CTRL-D  Delete config"),
    label(0, 14, 40, "CTL-A,CTRL-R  Reboot"),
    label(1, 3, 1, "Q.R.ZEB V2.0.2.130.45"),
    row("Compiled by", 2, 3, 1, DT_STRING, compiler_text),
    row("Compiler inline", 2, 4, 1, DT_STRING, inline_text),
    row("Max Total Rtr Op", 2, 12, 1, DT_DWORD, &limit_total_outputs),
    row("Max Total Rtr Ip", 2, 13, 1, DT_DWORD, &limit_total_inputs),
    row("Max Op per Rtr", 2, 14, 1, DT_DWORD, &limit_outputs),
    row("Max Ip per Rtr", 2, 15, 1, DT_DWORD, &limit_inputs),
    row("I/O Name size", 2, 16, 1, DT_DWORD, &limit_name),
    row("Short Name size", 2, 17, 1, DT_DWORD, &limit_name),
    row("Long Name size", 2, 18, 1, DT_DWORD, &limit_name),
    row("Local Name size", 2, 19, 1, DT_DWORD, &limit_name),
    END,
};

const DATA_DISPLAY display_debug_flags[] = {
    row("Debug channel (arrow keys,home)", 0, 3, 1, DT_WORD, &debug_channel),
    row(nullptr, 0, 3, 60, DT_TIME, nullptr),
    row("Debug index   (F2,Enter)", 0, 4, 1, DT_DWORDHEX, &debug_index),
    row("0 - Timer variable debug", 0, 6, 1, DT_WORD, &debug_flag[0], 1, FALSE, TRUE),
    row("1 - message process", 0, 7, 1, DT_WORD, &debug_flag[1], 1, FALSE, TRUE),
    row("2 - 7000 request disable", 0, 8, 1, DT_WORD, &debug_flag[2], 1, FALSE, TRUE),
    row("3 - ComTCPIP debug", 0, 9, 1, DT_WORD, &debug_flag[3], 1, FALSE, TRUE),
    row("4 - srdbg enabled (COM10)", 0, 10, 1, DT_WORD, &debug_flag[4], 1, FALSE, TRUE),
    row("5 - ", 0, 11, 1, DT_WORD, &debug_flag[5], 1, FALSE, TRUE),
    row("6 - PESA ignore CTS ", 0, 12, 1, DT_WORD, &debug_flag[6], 1, FALSE, TRUE),
    row("7 - ", 0, 13, 1, DT_WORD, &debug_flag[7], 1, FALSE, TRUE),
    row("8 - show cfg store & read", 0, 14, 1, DT_WORD, &debug_flag[8], 1, FALSE, TRUE),
    row("9 - disable qralm refresh", 0, 15, 1, DT_WORD, &debug_flag[9], 1, FALSE, TRUE),
    row("A - Inter-ZEB (tx only)", 0, 16, 1, DT_WORD, &debug_flag[10], 1, FALSE, TRUE),
    row("B - Inter-ZEB traffic", 0, 17, 1, DT_WORD, &debug_flag[11], 1, FALSE, TRUE),
    row("C - 7000 Enet traffic", 0, 18, 1, DT_WORD, &debug_flag[12], 1, FALSE, TRUE),
    row("D - ZEBNET debug", 0, 19, 1, DT_WORD, &debug_flag[13], 1, FALSE, TRUE),
    row("E - debug xover", 0, 20, 1, DT_WORD, &debug_flag[14], 1, FALSE, TRUE),
    row("F - ROC debug", 0, 21, 1, DT_WORD, &debug_flag[15], 1, FALSE, TRUE),
    row("Verbosity", 0, 22, 1, DT_WORDHEX, &debug_output_verbosity),
    row("Debug channel (arrow keys,home)", 1, 3, 1, DT_WORD, &debug_channel),
    row(nullptr, 1, 3, 60, DT_TIME, nullptr),
    row("0 - Show change events ", 1, 6, 1, DT_WORD, &debug_flag[16], 1, FALSE, TRUE),
    row("1 - No Kalypso inp check", 1, 7, 1, DT_WORD, &debug_flag[17], 1, FALSE, TRUE),
    row("2 - Sony debug", 1, 8, 1, DT_WORD, &debug_flag[18], 1, FALSE, TRUE),
    row("3 - XuN/Ruv/Davu/Koqnet", 1, 9, 1, DT_WORD, &debug_flag[19], 1, FALSE, TRUE),
    row("4 - Clock debug", 1, 10, 1, DT_WORD, &debug_flag[20], 1, FALSE, TRUE),
    row("5 - MVS bgd holdoff", 1, 11, 1, DT_WORD, &debug_flag[21], 1, FALSE, TRUE),
    row("6 - Debug infinite loop", 1, 12, 1, DT_WORD, &debug_flag[22], 1, FALSE, TRUE),
    row("7 - Disable Barco Layout switches", 1, 13, 1, DT_WORD, &debug_flag[23], 1, FALSE, TRUE),
    row("8 - Disable Barco", 1, 14, 1, DT_WORD, &debug_flag[24], 1, FALSE, TRUE),
    row("9 - Test Tcr dump", 1, 15, 1, DT_WORD, &debug_flag[25], 1, FALSE, TRUE),
    row("A - Enable fatal on no TCR hdw", 1, 16, 1, DT_WORD, &debug_flag[26], 1, FALSE, TRUE),
    row("B - COMLED debug", 1, 17, 1, DT_WORD, &debug_flag[27], 1, FALSE, TRUE),
    row("C - SonyNames debug", 1, 18, 1, DT_WORD, &debug_flag[28], 1, FALSE, TRUE),
    row("D - SBUS null names off", 1, 19, 1, DT_WORD, &debug_flag[29], 1, FALSE, TRUE),
    row("E - QRM60 TX on", 1, 20, 1, DT_WORD, &debug_flag[30], 1, FALSE, TRUE),
    row("F - GPIPORT debug", 1, 21, 1, DT_WORD, &debug_flag[31], 1, FALSE, TRUE),
    row("Verbosity", 1, 22, 1, DT_WORDHEX, &debug_output_verbosity),
    row("Debug channel (arrow keys,home)", 2, 3, 1, DT_WORD, &debug_channel),
    row(nullptr, 2, 3, 60, DT_TIME, nullptr),
    row("0 - ExtPort debug", 2, 6, 1, DT_WORD, &debug_flag[32], 1, FALSE, TRUE),
    row("1 - WaqNet debug", 2, 7, 1, DT_WORD, &debug_flag[33], 1, FALSE, TRUE),
    row("2 - GBLNET debug", 2, 8, 1, DT_WORD, &debug_flag[34], 1, FALSE, TRUE),
    row("3 - FTP Client debug", 2, 9, 1, DT_WORD, &debug_flag[35], 1, FALSE, TRUE),
    row("4 - Autoreboot disable", 2, 10, 1, DT_WORD, &debug_flag[36], 1, FALSE, TRUE),
    row("5 - Trace Changes", 2, 11, 1, DT_WORD, &debug_flag[37], 1, FALSE, TRUE),
    row("6 - Test Rsc Lock", 2, 12, 1, DT_WORD, &debug_flag[38], 1, FALSE, TRUE),
    row("7 - Enable debug_index", 2, 13, 1, DT_WORD, &debug_flag[39], 1, FALSE, TRUE),
    row("8 - Diagnostic event print", 2, 14, 1, DT_WORD, &debug_flag[40], 1, FALSE, TRUE),
    row("9 - File Version debug", 2, 15, 1, DT_WORD, &debug_flag[41], 1, FALSE, TRUE),
    row("A - Defeat Kalypso ExDve", 2, 16, 1, DT_WORD, &debug_flag[42], 1, FALSE, TRUE),
    row("B - Debug Auxvar", 2, 17, 1, DT_WORD, &debug_flag[43], 1, FALSE, TRUE),
    row("C - Enable Task Checking", 2, 18, 1, DT_WORD, &debug_flag[44], 1, FALSE, TRUE),
    row("D - Task Check debug", 2, 19, 1, DT_WORD, &debug_flag[45], 1, FALSE, TRUE),
    row("E - Stop on fatal error", 2, 20, 1, DT_WORD, &debug_flag[46], 1, FALSE, TRUE),
    row("F - Simulate network", 2, 21, 1, DT_WORD, &debug_flag[47], 1, FALSE, TRUE),
    row(nullptr, 2, 22, 1, DT_WORDHEX, &debug_output_verbosity),
    row("Debug channel (arrow keys,home)", 3, 3, 1, DT_WORD, &debug_channel),
    row(nullptr, 3, 3, 60, DT_TIME, nullptr),
    row("0 - queue monitor", 3, 6, 1, DT_WORD, &debug_flag[48], 1, FALSE, TRUE),
    row("1 - temp gblnet flag", 3, 7, 1, DT_WORD, &debug_flag[49], 1, FALSE, TRUE),
    row("2 - memory alloc debug", 3, 8, 1, DT_WORD, &debug_flag[50], 1, FALSE, TRUE),
    row("3 - enable RKB50", 3, 9, 1, DT_WORD, &debug_flag[51], 1, FALSE, TRUE),
    row("4 - CommDevSetup off", 3, 10, 1, DT_WORD, &debug_flag[52], 1, FALSE, TRUE),
    row("5 - XoMaster debug", 3, 11, 1, DT_WORD, &debug_flag[53], 1, FALSE, TRUE),
    row("6 - IGS debug", 3, 12, 1, DT_WORD, &debug_flag[54], 1, FALSE, TRUE),
    row("7 - Bad Addr Msgs", 3, 13, 1, DT_WORD, &debug_flag[55], 1, FALSE, TRUE),
    row("8 - Debug 5911", 3, 14, 1, DT_WORD, &debug_flag[56], 1, FALSE, TRUE),
    row("9 - Show ComUdp", 3, 15, 1, DT_WORD, &debug_flag[57], 1, FALSE, TRUE),
    row("A - No periodic evaluate", 3, 16, 1, DT_WORD, &debug_flag[58], 1, FALSE, TRUE),
    row("B - Debug N-migrate", 3, 17, 1, DT_WORD, &debug_flag[59], 1, FALSE, TRUE),
    row("C - Debug remote log", 3, 18, 1, DT_WORD, &debug_flag[60], 1, FALSE, TRUE),
    row("D - Debug SetupZEB", 3, 19, 1, DT_WORD, &debug_flag[61], 1, FALSE, TRUE),
    row("E - Debug ConBkp", 3, 20, 1, DT_WORD, &debug_flag[62], 1, FALSE, TRUE),
    row("F - Ignore Checksums", 3, 21, 1, DT_WORD, &debug_flag[63], 1, FALSE, TRUE),
    row(nullptr, 3, 22, 1, DT_WORDHEX, &debug_output_verbosity),
    row("Debug channel (arrow keys,home)", 4, 3, 1, DT_WORD, &debug_channel),
    row(nullptr, 4, 3, 60, DT_TIME, nullptr),
    row("0 - UIP Debug", 4, 6, 1, DT_WORD, &debug_flag[64], 1, FALSE, TRUE),
    row("1 - VIP Debug", 4, 7, 1, DT_WORD, &debug_flag[65], 1, FALSE, TRUE),
    row("2 - MVP Debug", 4, 8, 1, DT_WORD, &debug_flag[66], 1, FALSE, TRUE),
    row("3 - KX Debug", 4, 9, 1, DT_WORD, &debug_flag[67], 1, FALSE, TRUE),
    row("4 - FTP Debug", 4, 10, 1, DT_WORD, &debug_flag[68], 1, FALSE, TRUE),
    row("5 - NV Debug", 4, 11, 1, DT_WORD, &debug_flag[69], 1, FALSE, TRUE),
    row("6 - Expression Trace", 4, 12, 1, DT_WORD, &debug_flag[70], 1, FALSE, TRUE),
    row("7 - TlyQ Debug", 4, 13, 1, DT_WORD, &debug_flag[71], 1, FALSE, TRUE),
    row("8 - TlyQ Bgnd off", 4, 14, 1, DT_WORD, &debug_flag[72], 1, FALSE, TRUE),
    row("9 - TlyQ ReComm off", 4, 15, 1, DT_WORD, &debug_flag[73], 1, FALSE, TRUE),
    row("A - TlyQ Debug 2", 4, 16, 1, DT_WORD, &debug_flag[74], 1, FALSE, TRUE),
    row("B - HarrisRtr", 4, 17, 1, DT_WORD, &debug_flag[75], 1, FALSE, TRUE),
    row("C - EQXRtr", 4, 18, 1, DT_WORD, &debug_flag[76], 1, FALSE, TRUE),
    row("D - ACOS test Task", 4, 19, 1, DT_WORD, &debug_flag[77], 1, FALSE, TRUE),
    row("E - EncoreRtr", 4, 20, 1, DT_WORD, &debug_flag[78], 1, FALSE, TRUE),
    row("F - Pesa Debug", 4, 21, 1, DT_WORD, &debug_flag[79], 1, FALSE, TRUE),
    row(nullptr, 4, 22, 1, DT_WORDHEX, &debug_output_verbosity),
    row("Debug channel (arrow keys,home)", 5, 3, 1, DT_WORD, &debug_channel),
    row(nullptr, 5, 3, 60, DT_TIME, nullptr),
    row("0 - No cfg save ", 5, 6, 1, DT_WORD, &debug_flag[80], 1, FALSE, FALSE),
    row("1 - Debug comm_change", 5, 7, 1, DT_WORD, &debug_flag[81], 1, FALSE, TRUE),
    row("2 - LRC Take Debug ROC", 5, 8, 1, DT_WORD, &debug_flag[82], 1, FALSE, TRUE),
    row("3 - LRC Take Debug TLY", 5, 9, 1, DT_WORD, &debug_flag[83], 1, FALSE, TRUE),
    row("4 - Debug variables", 5, 10, 1, DT_WORD, &debug_flag[84], 1, FALSE, TRUE),
    row("5 - Enable queue walk", 5, 11, 1, DT_WORD, &debug_flag[85], 1, FALSE, TRUE),
    row("6 - disable queue limit", 5, 12, 1, DT_WORD, &debug_flag[86], 1, FALSE, TRUE),
    row("7 - track rop create", 5, 13, 1, DT_WORD, &debug_flag[87], 1, FALSE, TRUE),
    row("8 - fatal mem dump", 5, 14, 1, DT_WORD, &debug_flag[88], 1, FALSE, TRUE),
    row("9 - Debug WAPI", 5, 15, 1, DT_WORD, &debug_flag[89], 1, FALSE, TRUE),
    row("A - Debug WPrm", 5, 16, 1, DT_WORD, &debug_flag[90], 1, FALSE, TRUE),
    row("B - Disable Web SR", 5, 17, 1, DT_WORD, &debug_flag[91], 1, FALSE, TRUE),
    row("C - Debug K-Frame", 5, 18, 1, DT_WORD, &debug_flag[92], 1, FALSE, FALSE),
    row("D - ", 5, 19, 1, DT_WORD, &debug_flag[93], 1, FALSE, FALSE),
    row("E - TSLSWR Debug", 5, 20, 1, DT_WORD, &debug_flag[94], 1, FALSE, FALSE),
    row("F - temp debug", 5, 21, 1, DT_WORD, &debug_flag[95], 1, FALSE, FALSE),
    row(nullptr, 5, 22, 1, DT_WORDHEX, &debug_output_verbosity),
    row("Debug channel (arrow keys,home)", 6, 3, 1, DT_WORD, &debug_channel),
    row(nullptr, 6, 3, 60, DT_TIME, nullptr),
    row("0 - No 5911 UDP", 6, 6, 1, DT_WORD, &debug_flag[96], 1, FALSE, FALSE),
    row("1 - No Stp&Qry UDP", 6, 7, 1, DT_WORD, &debug_flag[97], 1, FALSE, FALSE),
    row("2 - Debug ZEBNET ID", 6, 8, 1, DT_WORD, &debug_flag[98], 1, FALSE, FALSE),
    row("3 - Win32-Linux Debug", 6, 9, 1, DT_WORD, &debug_flag[99], 1, FALSE, FALSE),
    row("4 - koq84 debug", 6, 10, 1, DT_WORD, &debug_flag[100], 1, FALSE, FALSE),
    row("5 - koq84 IntNonAtomic", 6, 11, 1, DT_WORD, &debug_flag[101], 1, FALSE, FALSE),
    row("6 - Disable UIP Events", 6, 12, 1, DT_WORD, &debug_flag[102], 1, FALSE, FALSE),
    row("7 - Debug Win32Wait", 6, 13, 1, DT_WORD, &debug_flag[103], 1, FALSE, FALSE),
    row("8 - Disable 5910 delay", 6, 14, 1, DT_WORD, &debug_flag[104], 1, FALSE, FALSE),
    row("9 - Debug cfgFolders", 6, 15, 1, DT_WORD, &debug_flag[105], 1, FALSE, FALSE),
    row("A - Debug Win32", 6, 16, 1, DT_WORD, &debug_flag[106], 1, FALSE, FALSE),
    row("B - Debug exec.c", 6, 17, 1, DT_WORD, &debug_flag[107], 1, FALSE, FALSE),
    row("C - GPOs per message  ", 6, 18, 1, DT_WORD, &debug_flag[108], 1, FALSE, FALSE),
    row("D - CON2 no proc", 6, 19, 1, DT_WORD, &debug_flag[109], 1, FALSE, FALSE),
    row("E - SdvPortCreate dbg", 6, 20, 1, DT_WORD, &debug_flag[110], 1, FALSE, FALSE),
    row("F - Tally Queue Checks", 6, 21, 1, DT_WORD, &debug_flag[111], 1, FALSE, FALSE),
    row(nullptr, 6, 22, 1, DT_WORDHEX, &debug_output_verbosity),
    row("Debug channel (arrow keys,home)", 7, 3, 1, DT_WORD, &debug_channel),
    row(nullptr, 7, 3, 60, DT_TIME, nullptr),
    row("0 - Show TlyQue start", 7, 6, 1, DT_WORD, &debug_flag[112], 1, FALSE, FALSE),
    row("1 - No TlyQue search", 7, 7, 1, DT_WORD, &debug_flag[113], 1, FALSE, FALSE),
    row("2 - Debug Tq Startup", 7, 8, 1, DT_WORD, &debug_flag[114], 1, FALSE, FALSE),
    row("3 - Show normal tly-eval", 7, 9, 1, DT_WORD, &debug_flag[115], 1, FALSE, FALSE),
    row("4 - cfgstore debug", 7, 10, 1, DT_WORD, &debug_flag[116], 1, FALSE, FALSE),
    row("5 - VGPI debug", 7, 11, 1, DT_WORD, &debug_flag[117], 1, FALSE, FALSE),
    row("6 - enable calling con'ct ermsg", 7, 12, 1, DT_WORD, &debug_flag[118], 1, FALSE, FALSE),
    row("7 - SdvCfgProcErrs", 7, 13, 1, DT_WORD, &debug_flag[119], 1, FALSE, FALSE),
    row("8 - SdvReq Debug", 7, 14, 1, DT_WORD, &debug_flag[120], 1, FALSE, FALSE),
    row("9 - TSL-Debug", 7, 15, 1, DT_WORD, &debug_flag[121], 1, FALSE, FALSE),
    row("A - nvudp-debug", 7, 16, 1, DT_WORD, &debug_flag[122], 1, FALSE, FALSE),
    row("B - ACOS debug", 7, 17, 1, DT_WORD, &debug_flag[123], 1, FALSE, TRUE),
    row("C - 'Long queue' monitor", 7, 18, 1, DT_WORD, &debug_flag[124], 1, FALSE, FALSE),
    row("D - Log rtr i/p creates ", 7, 19, 1, DT_WORD, &debug_flag[125], 1, FALSE, FALSE),
    row("E - WEBC req debug", 7, 20, 1, DT_WORD, &debug_flag[126], 1, FALSE, FALSE),
    row("F - Show cfg load", 7, 21, 1, DT_WORD, &debug_flag[127], 1, FALSE, FALSE),
    row(nullptr, 7, 22, 1, DT_WORDHEX, &debug_output_verbosity),
    row("Debug channel (arrow keys,home)", 8, 3, 1, DT_WORD, &debug_channel),
    row(nullptr, 8, 3, 60, DT_TIME, nullptr),
    row("0 - Show variable changes", 8, 6, 1, DT_WORD, &debug_flag[128], 1, FALSE, FALSE),
    row("1 - Show evaluation fails", 8, 7, 1, DT_WORD, &debug_flag[129], 1, FALSE, FALSE),
    row("2 - NV9000 test", 8, 8, 1, DT_WORD, &debug_flag[130], 1, FALSE, FALSE),
    row("3 - Fatal extra report", 8, 9, 1, DT_WORD, &debug_flag[131], 1, FALSE, FALSE),
    row("4 - Fatal tests", 8, 10, 1, DT_WORD, &debug_flag[132], 1, FALSE, FALSE),
    row("5 - Non-fatal tests", 8, 11, 1, DT_WORD, &debug_flag[133], 1, FALSE, FALSE),
    row("6 - Enable screen colour", 8, 12, 1, DT_WORD, &debug_flag[134], 1, FALSE, FALSE),
    row("7 - Trace overflow msgs", 8, 13, 1, DT_WORD, &debug_flag[135], 1, FALSE, FALSE),
    row("8 - xpt store disable", 8, 14, 1, DT_WORD, &debug_flag[136], 1, FALSE, FALSE),
    row("9 - non-volatile xpt debug", 8, 15, 1, DT_WORD, &debug_flag[137], 1, FALSE, FALSE),
    row("A - expired msg warning", 8, 16, 1, DT_WORD, &debug_flag[138], 1, FALSE, FALSE),
    row("B - swp08 debug", 8, 17, 1, DT_WORD, &debug_flag[139], 1, FALSE, TRUE),
    row("C - REDIS debug", 8, 18, 1, DT_WORD, &debug_flag[140], 1, FALSE, FALSE),
    row("D - calrec debug", 8, 19, 1, DT_WORD, &debug_flag[141], 1, FALSE, FALSE),
    row("E - ", 8, 20, 1, DT_WORD, &debug_flag[142], 1, FALSE, FALSE),
    row("F - QEM", 8, 21, 1, DT_WORD, &debug_flag[143], 1, FALSE, FALSE),
    row(nullptr, 8, 22, 1, DT_WORDHEX, &debug_output_verbosity),
    row("Debug channel (arrow keys,home)", 9, 3, 1, DT_WORD, &debug_channel),
    row(nullptr, 9, 3, 60, DT_TIME, nullptr),
    row("0 - disable vpt->state", 9, 6, 1, DT_WORD, &debug_flag[144], 1, FALSE, FALSE),
    row("1 - tslswr debug", 9, 7, 1, DT_WORD, &debug_flag[145], 1, FALSE, FALSE),
    row("2 - koq_tsla debug", 9, 8, 1, DT_WORD, &debug_flag[146], 1, FALSE, FALSE),
    row("3 - koq_tslc debug", 9, 9, 1, DT_WORD, &debug_flag[147], 1, FALSE, FALSE),
    row("4 - koq_tsls debug", 9, 10, 1, DT_WORD, &debug_flag[148], 1, FALSE, FALSE),
    row("5 - koq_tslu debug", 9, 11, 1, DT_WORD, &debug_flag[149], 1, FALSE, FALSE),
    row("6 - kalypso overun sim", 9, 12, 1, DT_WORD, &debug_flag[150], 1, FALSE, FALSE),
    row("7 - kalypso overun fatal", 9, 13, 1, DT_WORD, &debug_flag[151], 1, FALSE, FALSE),
    row("8 - autoreboot debug", 9, 14, 1, DT_WORD, &debug_flag[152], 1, FALSE, FALSE),
    row("9 - input names debug", 9, 15, 1, DT_WORD, &debug_flag[153], 1, FALSE, FALSE),
    row("A - file scan debug", 9, 16, 1, DT_WORD, &debug_flag[154], 1, FALSE, FALSE),
    row("B - EVS-Score messages", 9, 17, 1, DT_WORD, &debug_flag[155], 1, FALSE, FALSE),
    row("C - EVS-Score debug", 9, 18, 1, DT_WORD, &debug_flag[156], 1, FALSE, FALSE),
    row("D - Bpix Debug", 9, 19, 1, DT_WORD, &debug_flag[157], 1, FALSE, FALSE),
    row("E - StsrRdClnt Debug", 9, 20, 1, DT_WORD, &debug_flag[158], 1, FALSE, FALSE),
    row("F - Reserved", 9, 21, 1, DT_WORD, &debug_flag[159], 1, FALSE, FALSE),
    row(nullptr, 9, 22, 1, DT_WORDHEX, &debug_output_verbosity),
    row("Debug channel (arrow keys,home)", 10, 3, 1, DT_WORD, &debug_channel),
    row(nullptr, 10, 3, 60, DT_TIME, nullptr),
    row("0 - Clocktimer debug", 10, 6, 1, DT_WORD, &debug_flag[160], 1, FALSE, FALSE),
    row("1 - Bpix bkgnd off", 10, 7, 1, DT_WORD, &debug_flag[161], 1, FALSE, FALSE),
    row("2 - Show Wuk Errs", 10, 8, 1, DT_WORD, &debug_flag[162], 1, FALSE, FALSE),
    row("3 - cfg convert off", 10, 9, 1, DT_WORD, &debug_flag[163], 1, FALSE, FALSE),
    row("4 - Debug GPI refresh ", 10, 10, 1, DT_WORD, &debug_flag[164], 1, FALSE, FALSE),
    row("5 - ", 10, 11, 1, DT_WORD, &debug_flag[165], 1, FALSE, FALSE),
    row("6 - ", 10, 12, 1, DT_WORD, &debug_flag[166], 1, FALSE, FALSE),
    row("7 - DYVI debug", 10, 13, 1, DT_WORD, &debug_flag[167], 1, FALSE, FALSE),
    row("8 - ", 10, 14, 1, DT_WORD, &debug_flag[168], 1, FALSE, FALSE),
    row("9 - ", 10, 15, 1, DT_WORD, &debug_flag[169], 1, FALSE, FALSE),
    row("A - ", 10, 16, 1, DT_WORD, &debug_flag[170], 1, FALSE, FALSE),
    row("B - ", 10, 17, 1, DT_WORD, &debug_flag[171], 1, FALSE, FALSE),
    row("C - ", 10, 18, 1, DT_WORD, &debug_flag[172], 1, FALSE, FALSE),
    row("D - ", 10, 19, 1, DT_WORD, &debug_flag[173], 1, FALSE, FALSE),
    row("E - ", 10, 20, 1, DT_WORD, &debug_flag[174], 1, FALSE, FALSE),
    row("F - ", 10, 21, 1, DT_WORD, &debug_flag[175], 1, FALSE, FALSE),
    END,
};

const DATA_DISPLAY display_system_event[] = {
    counter("Wtchdog on ", 0, 3, 1, DT_WORD, "watchdog_enable", 1),
    row("Interface# ", 0, 3, 26, DT_WORD, &my_interface_no, 1, TRUE),
    row("FastSave   ", 0, 3, 51, DT_WORD, &cfg_file_fast_save),
    row("Shared CPU ", 0, 4, 1, DT_WORD, &sharedCpuno),
    row("Sr blocking", 0, 4, 26, DT_WORD, &serial_blocking_enable),
    counter("Tq CHgList", 0, 4, 51, DT_DWORD, "tally_change_list_count", 1),
    counter("TskChk Ctr ", 0, 5, 1, DT_WORD, "task_check_counter", 1),
    counter("Sys Eval   ", 0, 5, 26, DT_BYTE, "tally_calculations_pending", 1),
    counter("SysErrCnt  ", 0, 5, 51, DT_WORD, "system_error_count", 1),
    row("TskChk On  ", 0, 6, 1, DT_WORD, &exec_task_check_enable),
    row("TskChk Err ", 0, 6, 26, DT_WORD, &exec_task_report_error),
    counter("Trace max", 0, 6, 51, DT_WORD, "trace_max", 1),
    counter("Gbln str tmr", 0, 7, 1, DT_DWORD, "gblnet_start_timer", 1),
    counter("Gbln err tmr", 0, 7, 26, DT_DWORD, "gblnet_error_timer", 1),
    counter("Gbln str sts", 0, 7, 51, DT_DWORD, "gblnet_start_state", 1),
    label(0, 9, 1, "Net Info:IPA,SNM,GTW,MAC Tab:Select F3:Execute F4:Discard"),
    text(0, 10, 1, "eth0"),
    row(nullptr, 0, 10, 9, DT_IPADDRESS, &comtcpip_local_network_info[0][0], 1, TRUE),
    row(nullptr, 0, 10, 26, DT_IPADDRESS, &comtcpip_local_network_info[0][1], 1, TRUE),
    row(nullptr, 0, 10, 43, DT_IPADDRESS, &comtcpip_local_network_info[0][2], 1, TRUE),
    row(nullptr, 0, 10, 60, DT_MACADDRESS, comtcpip_local_network_macaddress[0]),
    text(0, 11, 1, "eth1"),
    row(nullptr, 0, 11, 9, DT_IPADDRESS, &comtcpip_local_network_info[1][0], 1, TRUE),
    row(nullptr, 0, 11, 26, DT_IPADDRESS, &comtcpip_local_network_info[1][1], 1, TRUE),
    row(nullptr, 0, 11, 43, DT_IPADDRESS, &comtcpip_local_network_info[1][2], 1, TRUE),
    row(nullptr, 0, 11, 60, DT_MACADDRESS, comtcpip_local_network_macaddress[1]),
    text(0, 12, 1, "eth2"),
    row(nullptr, 0, 12, 9, DT_IPADDRESS, &comtcpip_local_network_info[2][0], 1, TRUE),
    row(nullptr, 0, 12, 26, DT_IPADDRESS, &comtcpip_local_network_info[2][1], 1, TRUE),
    row(nullptr, 0, 12, 43, DT_IPADDRESS, &comtcpip_local_network_info[2][2], 1, TRUE),
    row(nullptr, 0, 12, 60, DT_MACADDRESS, comtcpip_local_network_macaddress[2]),
    text(0, 13, 1, "eth3"),
    row(nullptr, 0, 13, 9, DT_IPADDRESS, &comtcpip_local_network_info[3][0], 1, TRUE),
    row(nullptr, 0, 13, 26, DT_IPADDRESS, &comtcpip_local_network_info[3][1], 1, TRUE),
    row(nullptr, 0, 13, 43, DT_IPADDRESS, &comtcpip_local_network_info[3][2], 1, TRUE),
    row(nullptr, 0, 13, 60, DT_MACADDRESS, comtcpip_local_network_macaddress[3]),
    text(0, 15, 1, "eth0"),
    row(nullptr, 0, 15, 9, DT_IPADDRESS, &comtcpip_local_network_info[0][3], 1, TRUE),
    row(nullptr, 0, 15, 26, DT_IPADDRESS, &comtcpip_local_network_info[0][4], 1, TRUE),
    text(0, 16, 1, "eth1"),
    row(nullptr, 0, 16, 9, DT_IPADDRESS, &comtcpip_local_network_info[1][3], 1, TRUE),
    row(nullptr, 0, 16, 26, DT_IPADDRESS, &comtcpip_local_network_info[1][4], 1, TRUE),
    text(0, 17, 1, "eth2"),
    row(nullptr, 0, 17, 9, DT_IPADDRESS, &comtcpip_local_network_info[2][3], 1, TRUE),
    row(nullptr, 0, 17, 26, DT_IPADDRESS, &comtcpip_local_network_info[2][4], 1, TRUE),
    text(0, 18, 1, "eth3"),
    row(nullptr, 0, 18, 9, DT_IPADDRESS, &comtcpip_local_network_info[3][3], 1, TRUE),
    row(nullptr, 0, 18, 26, DT_IPADDRESS, &comtcpip_local_network_info[3][4], 1, TRUE),
    label(0, 20, 1, "TAB,type,ENTER,F3 to save and reboot>"),
    row(nullptr, 0, 20, 38, DT_STRING, edit_buffer),
    row("DbgIPAddress", 0, 21, 1, DT_IPADDRESS, &debug_ipaddress_edit),
    row(nullptr, 0, 21, 20, DT_IPADDRESS, &debug_ipaddress),
    label(0, 21, 40, "F1:(Insert,n.n.n.n,Enter)"),
    row("DbgThreadID", 0, 22, 1, DT_DWORD, &exec_current_thread),
    label(0, 22, 40, "F2:(Insert,n,Enter)"),
    counter("Switchover  ", 1, 3, 1, DT_BYTEHEX, "xover_port_status", 1, 0),
    counter(nullptr, 1, 3, 6, DT_BYTEHEX, "xover_port_status", 1, 1),
    counter("xover status", 1, 3, 40, DT_WORD, "xover_status", 1),
    counter("xover defmode", 1, 3, 60, DT_WORD, "xover_defmode", 1),
    row("Task Monitor", 1, 4, 1, DT_BYTE, &debug_flag[44]),
    counter(nullptr, 1, 4, 11, DT_DWORD, "task_check_timeout", 1),
    counter("XoverToggle", 1, 4, 40, DT_BYTE, "xover_toggle", 1),
    counter("xover master", 1, 4, 60, DT_WORD, "xover_master", 1),
    counter("Local ready", 1, 6, 1, DT_BIT4, "xover_port_status", 1, 0),
    counter("Remote ready", 1, 7, 1, DT_BIT5, "xover_port_status", 1, 0),
    counter("On", 1, 8, 1, DT_BIT6, "xover_port_status", 1, 0),
    counter("Error", 1, 9, 1, DT_BIT7, "xover_port_status", 1, 0),
    counter("Local B", 1, 6, 40, DT_BIT4, "xover_port_status", 1, 1),
    counter("Local active", 1, 7, 40, DT_BIT5, "xover_port_status", 1, 1),
    counter("Off", 1, 8, 40, DT_BIT6, "xover_port_status", 1, 1),
    counter("Manual", 1, 9, 40, DT_BIT7, "xover_port_status", 1, 1),
    label(1, 11, 1, "SrErr:"),
    label(1, 11, 7, "Rx,Tx,Rxerr,TxEr1,TxEr2"),
    counter(nullptr, 1, 12, 1, DT_ARRAY_BYTE_F2, "comasync_error", 5, 0),
    counter(nullptr, 1, 12, 17, DT_ARRAY_BYTE_F2, "comasync_error", 5, 16),
    counter(nullptr, 1, 12, 33, DT_ARRAY_BYTE_F2, "comasync_error", 5, 32),
    counter(nullptr, 1, 12, 49, DT_ARRAY_BYTE_F2, "comasync_error", 5, 48),
    counter(nullptr, 1, 13, 1, DT_ARRAY_BYTE_F2, "comasync_error", 5, 64),
    counter(nullptr, 1, 13, 17, DT_ARRAY_BYTE_F2, "comasync_error", 5, 80),
    counter(nullptr, 1, 13, 33, DT_ARRAY_BYTE_F2, "comasync_error", 5, 96),
    counter(nullptr, 1, 13, 49, DT_ARRAY_BYTE_F2, "comasync_error", 5, 112),
    counter(nullptr, 1, 14, 1, DT_ARRAY_BYTE_F2, "comasync_error", 5, 128),
    counter(nullptr, 1, 14, 17, DT_ARRAY_BYTE_F2, "comasync_error", 5, 144),
    counter(nullptr, 1, 14, 33, DT_ARRAY_BYTE_F2, "comasync_error", 5, 160),
    counter(nullptr, 1, 14, 49, DT_ARRAY_BYTE_F2, "comasync_error", 5, 176),
    counter(nullptr, 1, 15, 1, DT_ARRAY_BYTE_F2, "comasync_error", 5, 192),
    label(1, 17, 1, "SrErr:"),
    label(1, 17, 7, "NoData,Ovrn,Par,Frm,Brk"),
    counter(nullptr, 1, 18, 1, DT_ARRAY_BYTE_F2, "comasync_error", 5, 5),
    counter(nullptr, 1, 18, 17, DT_ARRAY_BYTE_F2, "comasync_error", 5, 21),
    counter(nullptr, 1, 18, 33, DT_ARRAY_BYTE_F2, "comasync_error", 5, 37),
    counter(nullptr, 1, 18, 49, DT_ARRAY_BYTE_F2, "comasync_error", 5, 53),
    counter(nullptr, 1, 19, 1, DT_ARRAY_BYTE_F2, "comasync_error", 5, 69),
    counter(nullptr, 1, 19, 17, DT_ARRAY_BYTE_F2, "comasync_error", 5, 85),
    counter(nullptr, 1, 19, 33, DT_ARRAY_BYTE_F2, "comasync_error", 5, 101),
    counter(nullptr, 1, 19, 49, DT_ARRAY_BYTE_F2, "comasync_error", 5, 117),
    counter(nullptr, 1, 20, 1, DT_ARRAY_BYTE_F2, "comasync_error", 5, 133),
    counter(nullptr, 1, 20, 17, DT_ARRAY_BYTE_F2, "comasync_error", 5, 149),
    counter(nullptr, 1, 20, 33, DT_ARRAY_BYTE_F2, "comasync_error", 5, 165),
    counter(nullptr, 1, 20, 49, DT_ARRAY_BYTE_F2, "comasync_error", 5, 181),
    counter("Trace max", 2, 3, 1, DT_WORD, "trace_max", 1),
    counter("Trace overflow", 2, 4, 1, DT_WORD, "trace_overflow", 1),
    counter("Trace Ovrf ", 2, 5, 1, DT_ARRAY_BYTE_F3, "trace_level_overflow", 16),
    label(2, 7, 1, "5911 pend"),
    label(2, 7, 11, "<10mS"),
    label(2, 7, 21, ">10mS"),
    label(2, 7, 31, ">100mS"),
    label(2, 7, 41, ">1S"),
    label(2, 7, 51, ">10S"),
    counter("5911 proc", 2, 8, 1, DT_ARRAY_DWORD2, "dio5911_proc_time", 5),
    counter("5911 wait", 2, 9, 1, DT_ARRAY_DWORD2, "dio5911_wait_time", 5),
    counter("Tq Limit", 2, 11, 1, DT_DWORD, "tally_queue_limit", 1),
    counter("QueLen Test", 2, 11, 40, DT_DWORD, "queue_length_test", 1),
    counter("Tq Count", 2, 12, 1, DT_DWORD, "tally_queue_count", 1),
    counter("Win32 errs", 2, 12, 40, DT_DWORD, "win32_errors", 1),
    counter("Expired exmsgs", 2, 13, 1, DT_DWORD, "expired_exmsgs", 1),
    label(2, 15, 1, "XoverEvents task,check,cfgmsg,refmsg,maxtim"),
    counter(nullptr, 2, 15, 45, DT_BYTE, "xover_event", 1, 0),
    counter(nullptr, 2, 15, 49, DT_BYTE, "xover_event", 1, 1),
    counter(nullptr, 2, 15, 53, DT_BYTE, "xover_event", 1, 2),
    counter(nullptr, 2, 15, 57, DT_BYTE, "xover_event", 1, 3),
    counter(nullptr, 2, 15, 61, DT_DWORD, "watchdog_longest", 1),
    counter("Wd Tick ", 2, 16, 1, DT_ARRAY_INT, "watchdog_tick", 16),
    counter("ClockTimer", 3, 3, 1, DT_ARRAY_BYTE, "clocktime_debug_event", 128, 0),
    counter("stsRdClnt", 4, 3, 1, DT_ARRAY_BYTE, "stsread_client_event", 128, 0),
    counter("BpixSwr", 5, 3, 1, DT_ARRAY_BYTE, "bpix_swr_event", 128, 0),
    counter("EVS SCore", 6, 3, 1, DT_ARRAY_BYTE, "evs_score_event", 256, 0),
    counter("swp08", 7, 3, 1, DT_ARRAY_BYTE, "swp08e_event", 256, 0),
    counter("Calrec", 8, 3, 1, DT_ARRAY_BYTE, "calrece_event", 256, 0),
    counter("OES", 9, 3, 1, DT_ARRAY_BYTE, "oesinp_event", 256, 0),
    counter("Comasync  ", 10, 3, 1, DT_ARRAY_BYTE, "comasync_event", 128, 0),
    counter("Daktronics", 10, 12, 1, DT_ARRAY_BYTE, "dakinp_event", 128, 0),
    counter("koqtsl5u   ", 11, 3, 1, DT_ARRAY_BYTE, "koqtslu_event", 128, 0),
    counter("koqtslu   ", 14, 3, 1, DT_ARRAY_BYTE, "koqtslu_event", 128, 0),
    counter("koqtslc   ", 12, 3, 1, DT_ARRAY_BYTE, "koqtslc_event", 128, 0),
    counter("koqtsls   ", 13, 3, 1, DT_ARRAY_BYTE, "koqtsls_event", 128, 0),
    counter("tslswr   ", 15, 3, 1, DT_ARRAY_BYTE, "tslswr_event", 128, 0),
    counter("tslswrc   ", 16, 3, 1, DT_ARRAY_BYTE, "tslswrc_event", 128, 0),
    counter("tslswrs   ", 17, 3, 1, DT_ARRAY_BYTE, "tslswrs_event", 64, 0),
    counter("Tsl5SwrC", 18, 3, 1, DT_ARRAY_BYTE, "tsl5swrc_event", 128, 0),
    counter("ACOS      ", 20, 3, 1, DT_ARRAY_BYTE, "koq_acos_port_event", 256, 0),
    counter("ACOS-test ", 21, 3, 1, DT_ARRAY_BYTE, "koq_acos_port_event", 256, 256),
    counter("Datatek   ", 22, 3, 1, DT_ARRAY_BYTE, "datateka_event", 128, 0),
    counter("Tally Task", 22, 12, 1, DT_ARRAY_BYTE, "tally_event", 96, 0),
    counter("00:Tally", 23, 3, 1, DT_BYTE, "tally_event", 1, 0),
    counter("01:T-FAST", 23, 3, 21, DT_BYTE, "tally_event", 1, 1),
    counter("02:T-EvAll", 23, 3, 41, DT_BYTE, "tally_event", 1, 2),
    counter("03:T-EvAll", 23, 3, 61, DT_BYTE, "tally_event", 1, 3),
    counter("04:T-Dft", 23, 4, 1, DT_BYTE, "tally_event", 1, 4),
    counter("05:Hld-Cnt", 23, 4, 21, DT_BYTE, "tally_event", 1, 5),
    counter("06:Hld-Tmo", 23, 4, 41, DT_BYTE, "tally_event", 1, 6),
    counter("07:Hld-On", 23, 4, 61, DT_BYTE, "tally_event", 1, 7),
    counter("08:TMig", 23, 5, 1, DT_BYTE, "tally_event", 1, 8),
    counter("09:Migrate", 23, 5, 21, DT_BYTE, "tally_event", 1, 9),
    counter("0a:TGenTmr", 23, 5, 41, DT_BYTE, "tally_event", 1, 10),
    counter("0b:TGenTmo", 23, 5, 61, DT_BYTE, "tally_event", 1, 11),
    counter("0c:TGenExc", 23, 6, 1, DT_BYTE, "tally_event", 1, 12),
    counter("0d:TPndTmr", 23, 6, 21, DT_BYTE, "tally_event", 1, 13),
    counter("0e:TPndTmo", 23, 6, 41, DT_BYTE, "tally_event", 1, 14),
    counter("0f:SngTmr", 23, 6, 61, DT_BYTE, "tally_event", 1, 15),
    counter("10:SngTmo", 23, 7, 1, DT_BYTE, "tally_event", 1, 16),
    counter("11:EvtTmo", 23, 7, 21, DT_BYTE, "tally_event", 1, 17),
    counter("12:EvAlTmr", 23, 7, 41, DT_BYTE, "tally_event", 1, 18),
    counter("13:EvAlTmo", 23, 7, 61, DT_BYTE, "tally_event", 1, 19),
    counter("14:EvAlTmS", 23, 8, 1, DT_BYTE, "tally_event", 1, 20),
    counter("15:EvAlRpt", 23, 8, 21, DT_BYTE, "tally_event", 1, 21),
    counter("16:EvAlFin", 23, 8, 41, DT_BYTE, "tally_event", 1, 22),
    counter("17:LclTmo", 23, 8, 61, DT_BYTE, "tally_event", 1, 23),
    counter("18:LclTmRd", 23, 9, 1, DT_BYTE, "tally_event", 1, 24),
    counter("19:BgUpdP*", 23, 9, 21, DT_BYTE, "tally_event", 1, 25),
    counter("1a:BgUpdF*", 23, 9, 41, DT_BYTE, "tally_event", 1, 26),
    counter("1b:RfuRq*", 23, 9, 61, DT_BYTE, "tally_event", 1, 27),
    counter("1c:RfuRqFn", 23, 10, 1, DT_BYTE, "tally_event", 1, 28),
    counter("1d:RfuRqRn", 23, 10, 21, DT_BYTE, "tally_event", 1, 29),
    counter("1e:RfuRn*", 23, 10, 41, DT_BYTE, "tally_event", 1, 30),
    counter("1f:RfuRnFn", 23, 10, 61, DT_BYTE, "tally_event", 1, 31),
    counter("20:RfeRq*", 23, 11, 1, DT_BYTE, "tally_event", 1, 32),
    counter("21:RfeRqFn", 23, 11, 21, DT_BYTE, "tally_event", 1, 33),
    counter("22:RfeRqRn", 23, 11, 41, DT_BYTE, "tally_event", 1, 34),
    counter("23:RfeRn*", 23, 11, 61, DT_BYTE, "tally_event", 1, 35),
    counter("24:RfeFn", 23, 12, 1, DT_BYTE, "tally_event", 1, 36),
    counter("25:EvtlNs", 23, 12, 21, DT_BYTE, "tally_event", 1, 37),
    counter("26:EvtMsg", 23, 12, 41, DT_BYTE, "tally_event", 1, 38),
    counter("27:EvtMs|Fg", 23, 12, 61, DT_BYTE, "tally_event", 1, 39),
    counter("28:EvSng", 23, 13, 1, DT_BYTE, "tally_event", 1, 40),
    counter("29:TlySng*", 23, 13, 21, DT_BYTE, "tally_event", 1, 41),
    counter("2a:TlyRoc*", 23, 13, 41, DT_BYTE, "tally_event", 1, 42),
    counter("2b:Tl?", 23, 13, 61, DT_BYTE, "tally_event", 1, 43),
    counter("2c:TstUpd", 23, 14, 1, DT_BYTE, "tally_event", 1, 44),
    counter("2d:TstEvl", 23, 14, 21, DT_BYTE, "tally_event", 1, 45),
    counter("2e:EvtEvalUp", 23, 14, 41, DT_BYTE, "tally_event", 1, 46),
    counter("2f:EvtUpReq", 23, 14, 61, DT_BYTE, "tally_event", 1, 47),
    counter("30:EvtUpTlS*", 23, 15, 1, DT_BYTE, "tally_event", 1, 48),
    counter("31:EvtEvalAl", 23, 15, 21, DT_BYTE, "tally_event", 1, 49),
    counter("32:EvtEvalRq", 23, 15, 41, DT_BYTE, "tally_event", 1, 50),
    counter("33:EvtTlySng*", 23, 15, 61, DT_BYTE, "tally_event", 1, 51),
    counter("34:EvtOaTrc", 23, 16, 1, DT_BYTE, "tally_event", 1, 52),
    counter("35:EvtEvlAl   ", 23, 16, 21, DT_BYTE, "tally_event", 1, 53),
    counter("36:EvtAl|Ns", 23, 16, 41, DT_BYTE, "tally_event", 1, 54),
    counter("37:ChgLstXAl", 23, 16, 61, DT_BYTE, "tally_event", 1, 55),
    counter("38:ChgLstXNs", 23, 17, 1, DT_BYTE, "tally_event", 1, 56),
    counter("39:PendTmo", 23, 17, 21, DT_BYTE, "tally_event", 1, 57),
    counter("3a:", 23, 17, 41, DT_BYTE, "tally_event", 1, 58),
    counter("3b:Pend", 23, 17, 61, DT_BYTE, "tally_event", 1, 59),
    counter("3c:Unpend", 23, 18, 1, DT_BYTE, "tally_event", 1, 60),
    counter("3d:EvtMs|Fg", 23, 18, 21, DT_BYTE, "tally_event", 1, 61),
    counter("3e:", 23, 18, 41, DT_BYTE, "tally_event", 1, 62),
    counter("3f:EvlAlRq", 23, 18, 61, DT_BYTE, "tally_event", 1, 63),
    counter("TlyQueEvt", 24, 3, 1, DT_ARRAY_BYTE, "debug_tally_queue_event", 256, 0),
    counter("CfgSave", 25, 3, 1, DT_ARRAY_BYTE, "cfg_save_event", 256, 0),
    counter("CfgBuf", 26, 3, 1, DT_ARRAY_BYTE, "cfgbuf_event", 128, 0),
    counter("Logger", 26, 12, 1, DT_ARRAY_BYTE, "koq_logger_event", 128, 0),
    counter("Encore", 27, 3, 1, DT_ARRAY_BYTE, "encorea_event", 256, 0),
    counter("ZEBTM", 28, 3, 1, DT_ARRAY_BYTE, "TmPortDebugEvent", 128, 0),
    counter("SNWLX", 28, 12, 1, DT_ARRAY_BYTE, "snellwilcox_event", 64, 0),
    counter("NVUDP  ", 29, 3, 1, DT_ARRAY_LOGWORD, "nvudp_event", 128, 0),
    counter("HLRCE  ", 30, 3, 1, DT_ARRAY_LOGWORD, "hlrce_event", 256, 0),
    counter("UIP1   ", 31, 3, 1, DT_ARRAY_LOGWORD, "uip_port_event", 256, 0),
    counter("UIPBTL1", 32, 3, 1, DT_ARRAY_LOGWORD, "uipbtl_event", 256, 0),
    counter("UIP2   ", 33, 3, 1, DT_ARRAY_LOGWORD, "uip_port_event", 256, 1024),
    counter("UIPBTL2", 34, 3, 1, DT_ARRAY_LOGWORD, "uipbtl_event", 256, 1024),
    counter("UIPDEV ", 35, 3, 1, DT_ARRAY_LOGWORD, "uip_device_update_event", 128, 0),
    counter("TSLS   ", 36, 3, 1, DT_ARRAY_BYTE, "koqtsls_event", 128, 0),
    counter("TSLU   ", 36, 10, 1, DT_ARRAY_BYTE, "koqtslu_event", 128, 0),
    counter("TSLC   ", 36, 17, 1, DT_ARRAY_BYTE, "koqtslc_event", 128, 0),
    counter("TSLA   ", 37, 3, 1, DT_ARRAY_BYTE, "koqtsla_msg_event", 128, 0),
    counter("SDRWT  ", 38, 3, 1, DT_ARRAY_BYTE, "SDRwaitEvent", 32, 0),
    counter("SBE    ", 38, 6, 1, DT_ARRAY_BYTE, "SBEa_event", 128, 0),
    counter("NEXUS  ", 38, 15, 1, DT_ARRAY_BYTE, "nexus_event", 128, 0),
    counter("4000   ", 39, 3, 1, DT_ARRAY_BYTE, "gvg4000a_event", 64, 0),
    counter("KOQ    ", 39, 8, 1, DT_ARRAY_BYTE, "koq_msg_event", 128, 0),
    counter("9050   ", 40, 3, 1, DT_ARRAY_BYTE, "koq9050_event", 64, 0),
    counter("AVTK   ", 40, 8, 1, DT_ARRAY_BYTE, "avtk_msg_event", 96, 0),
    counter("HARRISe", 40, 15, 1, DT_ARRAY_BYTE, "harrise_event", 128, 0),
    counter("GPIPORT", 41, 3, 1, DT_ARRAY_BYTE, "gpiport_debug_event", 256, 0),
    counter("Evaluate", 28, 17, 1, DT_DWORD, "evaluation_count", 1),
    counter("TLYST", 28, 21, 1, DT_DWORD, "tally_start_time", 1),
    counter("FUDTM", 28, 21, 40, DT_DWORD, "roc_forced_update_timer", 1),
    counter("QRRPP0", 42, 3, 1, DT_ARRAY_BYTE, "qrrpp_event", 128, 0),
    counter("QRRPP1", 42, 12, 1, DT_ARRAY_BYTE, "qrrpp_event", 128, 128),
    counter("QRRPP2", 43, 3, 1, DT_ARRAY_BYTE, "qrrpp_event", 128, 256),
    counter("QRRPP3", 43, 12, 1, DT_ARRAY_BYTE, "qrrpp_event", 128, 384),
    counter("QRRPP4", 44, 3, 1, DT_ARRAY_BYTE, "qrrpp_event", 128, 512),
    counter("QRRPP5", 44, 12, 1, DT_ARRAY_BYTE, "qrrpp_event", 128, 640),
    counter("QRRPP6", 45, 3, 1, DT_ARRAY_BYTE, "qrrpp_event", 128, 768),
    counter("QRRPP7", 45, 12, 1, DT_ARRAY_BYTE, "qrrpp_event", 128, 896),
    counter("RPP0", 46, 3, 1, DT_ARRAY_BYTE, "rpp_event", 128, 0),
    counter("RPP1", 46, 12, 1, DT_ARRAY_BYTE, "rpp_event", 128, 128),
    counter("RPP2", 47, 3, 1, DT_ARRAY_BYTE, "rpp_event", 128, 256),
    counter("RPP3", 47, 12, 1, DT_ARRAY_BYTE, "rpp_event", 128, 384),
    counter("RPP4", 48, 3, 1, DT_ARRAY_BYTE, "rpp_event", 128, 512),
    counter("RPP5", 48, 12, 1, DT_ARRAY_BYTE, "rpp_event", 128, 640),
    counter("RPP6", 49, 3, 1, DT_ARRAY_BYTE, "rpp_event", 128, 768),
    counter("RPP7", 49, 12, 1, DT_ARRAY_BYTE, "rpp_event", 128, 896),
    counter("RPPINP", 50, 3, 1, DT_ARRAY_BYTE_F3, "rpp_input", 8, 0),
    counter("RPPINP", 50, 4, 1, DT_ARRAY_BYTE_F3, "rpp_input", 8, 8),
    counter("RPPINP", 50, 5, 1, DT_ARRAY_BYTE_F3, "rpp_input", 8, 16),
    counter("RPPINP", 50, 6, 1, DT_ARRAY_BYTE_F3, "rpp_input", 8, 24),
    counter("QRKB50", 50, 8, 1, DT_ARRAY_BYTE, "qrkb50_event", 128),
    counter("m2100 ", 50, 17, 1, DT_ARRAY_BYTE, "m2100a_event", 96),
    counter("5910   ", 51, 3, 1, DT_ARRAY_BYTE, "dio5910_event", 64),
    counter("5911   ", 51, 8, 1, DT_ARRAY_BYTE, "dio5911_event", 192),
    counter("Leitch ", 52, 3, 1, DT_ARRAY_BYTE, "leitcha_event", 64),
    counter("MPK3040", 52, 8, 1, DT_ARRAY_BYTE, "mpk3040a_event", 96),
    counter("MPKDD35", 52, 15, 1, DT_ARRAY_BYTE, "mpkDD35a_event", 96),
    counter("BTS    ", 53, 3, 1, DT_ARRAY_BYTE, "bcs_event", 128),
    counter("KLDO   ", 53, 12, 1, DT_ARRAY_BYTE, "kldo_event", 128),
    counter("MVS8000", 54, 3, 1, DT_ARRAY_BYTE, "mvs8000_event", 128),
    counter("Pesa   ", 54, 12, 1, DT_ARRAY_BYTE, "pesaa_event", 144),
    counter("evsswrc", 55, 3, 1, DT_ARRAY_BYTE, "evsswrc_event", 128),
    counter("horz   ", 56, 3, 1, DT_ARRAY_BYTE, "horizona_event", 64),
    counter("QuartzE", 56, 8, 1, DT_ARRAY_BYTE, "quartze_event", 256),
    counter("BKDS   ", 57, 3, 1, DT_ARRAY_BYTE, "bkds7700_event", 256),
    counter("ZNDR   ", 59, 3, 1, DT_ARRAY_BYTE, "zandar_event", 96),
    counter("UtahE  ", 59, 10, 1, DT_ARRAY_BYTE, "utahe_event", 128),
    counter("M21PNL", 60, 3, 1, DT_ARRAY_BYTE, "m21pnla_event", 64),
    counter("QRALM  ", 60, 8, 1, DT_ARRAY_BYTE, "qralma_event", 256),
    counter("ADAM   ", 61, 3, 1, DT_ARRAY_BYTE, "adam_event", 128),
    counter("QRK7R  ", 61, 12, 1, DT_ARRAY_BYTE, "qrk7ra_event", 80),
    counter("NVISION", 62, 3, 1, DT_ARRAY_BYTE, "nvision_event", 160),
    counter("AVENUE", 62, 14, 1, DT_ARRAY_BYTE, "avenue_event", 128),
    counter("QRM60 ", 65, 10, 1, DT_ARRAY_BYTE, "qrm60_event", 96),
    counter("sbus   ", 58, 3, 1, DT_ARRAY_WORD, "comsync_error", 64),
    counter("tblst  ", 58, 12, 1, DT_WORD, "sony_table_status", 1, 0),
    counter("tblcrc1", 58, 12, 17, DT_WORD, "sony_table_status", 1, 2),
    counter("tblcrc2", 58, 12, 33, DT_WORD, "sony_table_status", 1, 4),
    counter("exptbl ", 58, 12, 49, DT_WORD, "sony_table_status", 1, 6),
    counter("exttbl ", 58, 12, 65, DT_WORD, "sony_table_status", 1, 8),
    counter("SnyPrfCnt", 58, 13, 1, DT_WORD, "sony_profile_count", 1),
    counter("SnyPrfNmes", 58, 13, 20, DT_ARRAY_WORD, "sony_profile_names", 4),
    counter("DstNameCnt", 58, 14, 1, DT_WORD, "sony_dest_name_count", 1),
    counter("SrcNameCnt", 58, 14, 26, DT_WORD, "sony_source_name_count", 1),
    counter("AVNU 0-9  ", 63, 3, 1, DT_ARRAY_AVENUE, "avenue_device_status", 500, 0),
    counter("AVNU 10-19", 64, 3, 1, DT_ARRAY_AVENUE, "avenue_device_status", 500, 500),
    counter(" 0x0:idle  ", 66, 4, 1, DT_ARRAY_BYTE_F4, "kalypso_event", 16, 0),
    counter("0x10:CC2   ", 66, 5, 1, DT_ARRAY_BYTE_F4, "kalypso_event", 8, 16),
    counter("0x18:gettbl", 66, 6, 1, DT_ARRAY_BYTE_F4, "kalypso_event", 8, 24),
    counter("0x20:updcmd", 66, 7, 1, DT_ARRAY_BYTE_F4, "kalypso_event", 16, 32),
    counter("0x40:debug ", 66, 8, 1, DT_ARRAY_BYTE_F4, "kalypso_event", 16, 64),
    counter("0x50:errs  ", 66, 9, 1, DT_ARRAY_BYTE_F4, "kalypso_event", 16, 80),
    label(66, 3, 1, "KALYPSO    "),
    counter("KAHUNA", 66, 11, 1, DT_ARRAY_BYTE, "kalypso_event", 128),
    counter("KAYENNE", 66, 20, 1, DT_ARRAY_BYTE_F4, "kalypso_table_debug", 15, 0),
    counter("KAYENNE", 66, 21, 1, DT_ARRAY_BYTE_F4, "kalypso_table_debug", 15, 15),
    label(67, 3, 1, "KAYENNE    "),
    counter("ME1    ", 67, 4, 1, DT_ARRAY_BYTE_F4, "kayenne_tables", 16, 0),
    counter("ME1    ", 67, 5, 1, DT_ARRAY_BYTE_F4, "kayenne_tables", 23, 16),
    counter("ME2    ", 67, 6, 1, DT_ARRAY_BYTE_F4, "kayenne_tables", 16, 39),
    counter("ME2    ", 67, 7, 1, DT_ARRAY_BYTE_F4, "kayenne_tables", 23, 55),
    counter("ME3    ", 67, 8, 1, DT_ARRAY_BYTE_F4, "kayenne_tables", 16, 78),
    counter("ME3    ", 67, 9, 1, DT_ARRAY_BYTE_F4, "kayenne_tables", 23, 94),
    counter("ME4    ", 67, 10, 1, DT_ARRAY_BYTE_F4, "kayenne_tables", 16, 117),
    counter("ME4    ", 67, 11, 1, DT_ARRAY_BYTE_F4, "kayenne_tables", 23, 133),
    counter("ME5    ", 67, 12, 1, DT_ARRAY_BYTE_F4, "kayenne_tables", 16, 156),
    counter("ME5    ", 67, 13, 1, DT_ARRAY_BYTE_F4, "kayenne_tables", 23, 172),
    counter("EX     ", 67, 14, 1, DT_ARRAY_BYTE_F4, "kayenne_tables", 12, 195),
    counter("SS     ", 67, 15, 1, DT_ARRAY_BYTE_F4, "kayenne_tables", 8, 207),
    counter("OP-GRP1", 67, 16, 1, DT_ARRAY_BYTE_F4, "kayenne_tables", 10, 215),
    counter("OP-GRP2", 67, 17, 1, DT_ARRAY_BYTE_F4, "kayenne_tables", 10, 225),
    counter("OP-GRP3", 67, 18, 1, DT_ARRAY_BYTE_F4, "kayenne_tables", 10, 235),
    counter("OP-GRP4", 67, 19, 1, DT_ARRAY_BYTE_F4, "kayenne_tables", 10, 245),
    counter("OP-GRP5", 67, 20, 1, DT_ARRAY_BYTE_F4, "kayenne_tables", 10, 255),
    counter("OP-GRP6", 67, 21, 1, DT_ARRAY_BYTE_F4, "kayenne_tables", 10, 265),
    counter("KAYENNE", 68, 3, 1, DT_ARRAY_BYTE, "kalypso_event", 128),
    counter("K-Frame ", 69, 3, 1, DT_ARRAY_BYTE, "kframe_event", 256),
    label(70, 3, 1, "K-Frame Info"),
    label(71, 3, 1, "K-Frame I/O Names"),
    label(72, 3, 1, "EOS2000"),
    counter("00h Main timeout             ", 72, 4, 1, DT_BYTE, "eos2000a_event", 1, 0),
    counter("03h Main posted              ", 72, 5, 1, DT_BYTE, "eos2000a_event", 1, 3),
    counter("08h Tables present           ", 72, 6, 1, DT_BYTE, "eos2000a_event", 1, 8),
    counter("02h Periodic table request   ", 72, 7, 1, DT_BYTE, "eos2000a_event", 1, 2),
    counter("06h Tables pending           ", 72, 8, 1, DT_BYTE, "eos2000a_event", 1, 6),
    counter("07h TX Table req             ", 72, 9, 1, DT_BYTE, "eos2000a_event", 1, 7),
    counter("09h New table                ", 72, 10, 1, DT_BYTE, "eos2000a_event", 1, 9),
    counter("0ah Process table            ", 72, 11, 1, DT_BYTE, "eos2000a_event", 1, 10),
    counter("0ch No requests in progress  ", 72, 12, 1, DT_BYTE, "eos2000a_event", 1, 12),
    counter("0dh TX dest request          ", 72, 13, 1, DT_BYTE, "eos2000a_event", 1, 13),
    counter("0bh Process XPT message      ", 72, 14, 1, DT_BYTE, "eos2000a_event", 1, 11),
    counter("41h RX crc OK                ", 72, 15, 1, DT_BYTE, "eos2000a_event", 1, 65),
    counter("01h RX !idle                 ", 72, 16, 1, DT_BYTE, "eos2000a_event", 1, 1),
    counter("04h Main wait for TX         ", 72, 17, 1, DT_BYTE, "eos2000a_event", 1, 4),
    counter("05h TX table response        ", 72, 18, 1, DT_BYTE, "eos2000a_event", 1, 5),
    counter("10h-16h TX intpt             ", 72, 20, 1, DT_ARRAY_BYTE_F4, "eos2000a_event", 7, 16),
    counter("20h-29h RX intpt,flow intpt  ", 72, 21, 1, DT_ARRAY_BYTE_F4, "eos2000a_event", 10, 32),
    counter("30h-39h RX header            ", 72, 22, 1, DT_ARRAY_BYTE_F4, "eos2000a_event", 10, 48),
    counter("42h-45H RXtbl:mne,lbl,mxp,xpt", 72, 23, 1, DT_ARRAY_BYTE_F4, "eos2000a_event", 4, 66),
    counter("50h Receiver stuck           ", 72, 4, 40, DT_BYTE, "eos2000a_event", 1, 80),
    counter("51h Bad header               ", 72, 5, 40, DT_BYTE, "eos2000a_event", 1, 81),
    counter("52h Wrong ID                 ", 72, 6, 40, DT_BYTE, "eos2000a_event", 1, 82),
    counter("53h RX buffer overrun        ", 72, 7, 40, DT_BYTE, "eos2000a_event", 1, 83),
    counter("59h Message too big          ", 72, 8, 40, DT_BYTE, "eos2000a_event", 1, 89),
    counter("54h Bad CRC                  ", 72, 9, 40, DT_BYTE, "eos2000a_event", 1, 84),
    counter("55h Bad CRC                  ", 72, 10, 40, DT_BYTE, "eos2000a_event", 1, 85),
    counter("56h RX error                 ", 72, 11, 40, DT_BYTE, "eos2000a_event", 1, 86),
    counter("5fh RX overrun               ", 72, 12, 40, DT_BYTE, "eos2000a_event", 1, 95),
    counter("57h TX buffer overrun        ", 72, 13, 40, DT_BYTE, "eos2000a_event", 1, 87),
    counter("58h Null message             ", 72, 14, 40, DT_BYTE, "eos2000a_event", 1, 88),
    counter("5ch Table request timeout    ", 72, 15, 40, DT_BYTE, "eos2000a_event", 1, 92),
    counter("5dh Dest request timeout     ", 72, 16, 40, DT_BYTE, "eos2000a_event", 1, 93),
    counter("5eh Bad table received       ", 72, 17, 40, DT_BYTE, "eos2000a_event", 1, 94),
    counter("5ah CTS timeout              ", 72, 18, 40, DT_BYTE, "eos2000a_event", 1, 90),
    counter("EOS     ", 73, 3, 1, DT_ARRAY_BYTE, "eos2000a_event", 96),
    label(73, 10, 8, "EOS port"),
    counter(nullptr, 73, 10, 17, DT_BYTEHEX, "eos_port_state", 1, 0),
    counter(nullptr, 73, 10, 20, DT_BYTEHEX, "eos_port_state", 1, 8),
    counter(nullptr, 73, 10, 23, DT_BYTEHEX, "eos_port_state", 1, 16),
    counter(nullptr, 73, 10, 26, DT_BYTEHEX, "eos_port_state", 1, 24),
    label(73, 11, 8, "EOS hdsk"),
    counter(nullptr, 73, 11, 17, DT_BYTEHEX, "eos_port_state", 1, 1),
    counter(nullptr, 73, 11, 20, DT_BYTEHEX, "eos_port_state", 1, 9),
    counter(nullptr, 73, 11, 23, DT_BYTEHEX, "eos_port_state", 1, 17),
    counter(nullptr, 73, 11, 26, DT_BYTEHEX, "eos_port_state", 1, 25),
    label(73, 12, 8, "EOS ctlr"),
    counter(nullptr, 73, 12, 17, DT_BYTEHEX, "eos_port_state", 1, 2),
    counter(nullptr, 73, 12, 20, DT_BYTEHEX, "eos_port_state", 1, 10),
    counter(nullptr, 73, 12, 23, DT_BYTEHEX, "eos_port_state", 1, 18),
    counter(nullptr, 73, 12, 26, DT_BYTEHEX, "eos_port_state", 1, 26),
    label(73, 13, 8, "EOS slav"),
    counter(nullptr, 73, 13, 17, DT_BYTEHEX, "eos_port_state", 1, 3),
    counter(nullptr, 73, 13, 20, DT_BYTEHEX, "eos_port_state", 1, 11),
    counter(nullptr, 73, 13, 23, DT_BYTEHEX, "eos_port_state", 1, 19),
    counter(nullptr, 73, 13, 26, DT_BYTEHEX, "eos_port_state", 1, 27),
    label(73, 10, 40, "EOS treq"),
    counter(nullptr, 73, 10, 50, DT_BYTEHEX, "eos_port_state", 1, 4),
    counter(nullptr, 73, 10, 53, DT_BYTEHEX, "eos_port_state", 1, 12),
    counter(nullptr, 73, 10, 56, DT_BYTEHEX, "eos_port_state", 1, 20),
    counter(nullptr, 73, 10, 59, DT_BYTEHEX, "eos_port_state", 1, 28),
    label(73, 11, 40, "EOS twrt"),
    counter(nullptr, 73, 11, 50, DT_BYTEHEX, "eos_port_state", 1, 5),
    counter(nullptr, 73, 11, 53, DT_BYTEHEX, "eos_port_state", 1, 13),
    counter(nullptr, 73, 11, 56, DT_BYTEHEX, "eos_port_state", 1, 21),
    counter(nullptr, 73, 11, 59, DT_BYTEHEX, "eos_port_state", 1, 29),
    label(73, 12, 40, "EOS tprs"),
    counter(nullptr, 73, 12, 50, DT_BYTEHEX, "eos_port_state", 1, 6),
    counter(nullptr, 73, 12, 53, DT_BYTEHEX, "eos_port_state", 1, 14),
    counter(nullptr, 73, 12, 56, DT_BYTEHEX, "eos_port_state", 1, 22),
    counter(nullptr, 73, 12, 59, DT_BYTEHEX, "eos_port_state", 1, 30),
    label(74, 3, 1, "PROBELGSP/GRP"),
    counter("main", 74, 4, 1, DT_ARRAY_BYTE_F4, "probel_event", 8, 63),
    counter("Timed service", 74, 5, 1, DT_ARRAY_BYTE_F4, "probel_event", 9, 80),
    counter("70:rx msg", 74, 6, 1, DT_ARRAY_BYTE_F4, "probel_event", 1, 70),
    counter("71:rx cmd_tally", 74, 7, 1, DT_ARRAY_BYTE_F4, "probel_event", 1, 71),
    counter("72:rx cmd_cnnctd", 74, 8, 1, DT_ARRAY_BYTE_F4, "probel_event", 1, 72),
    counter("73,74:cmd other", 74, 9, 1, DT_ARRAY_BYTE_F4, "probel_event", 2, 73),
    counter("3 / 9:rx som", 74, 10, 1, DT_ARRAY_BYTE_F4, "probel_event", 1, 9),
    counter("10/11:rx eom OK", 74, 11, 1, DT_ARRAY_BYTE_F4, "probel_event", 1, 11),
    counter("   13:rx ack", 74, 12, 1, DT_ARRAY_BYTE_F4, "probel_event", 1, 13),
    counter("   15:rx nak", 74, 13, 1, DT_ARRAY_BYTE_F4, "probel_event", 1, 15),
    counter("75/75:tx request", 74, 14, 1, DT_ARRAY_BYTE_F4, "probel_event", 1, 75),
    counter("52:rx part msg", 74, 15, 1, DT_ARRAY_BYTE_F4, "probel_event", 1, 52),
    counter("53:rx bad data", 74, 16, 1, DT_ARRAY_BYTE_F4, "probel_event", 6, 53),
    counter("intpt", 74, 17, 1, DT_ARRAY_BYTE_F4, "probel_event", 1, 0),
    counter("err intpt", 74, 18, 1, DT_ARRAY_BYTE_F4, "probel_event", 1, 36),
    counter("rx buffer", 74, 19, 1, DT_ARRAY_BYTE_F4, "probel_event", 1, 32),
    counter("38-53:rx error", 74, 20, 1, DT_ARRAY_BYTE_F4, "probel_event", 8, 38),
    counter(nullptr, 74, 21, 1, DT_ARRAY_BYTE_F4, "probel_event", 8, 46),
    counter(" 1-14:rx intpt", 74, 22, 1, DT_ARRAY_BYTE_F4, "probel_event", 7, 1),
    counter(nullptr, 74, 23, 1, DT_ARRAY_BYTE_F4, "probel_event", 7, 8),
    counter("18:tx:snd,dne,buferr", 74, 24, 1, DT_ARRAY_BYTE_F4, "probel_event", 2, 18),
    label(75, 3, 1, "40001  "),
    counter("Bus    ", 75, 4, 1, DT_ARRAY_BYTE_F4, "gvg4000_table1", 34, 0),
    counter("Auxbus ", 75, 5, 1, DT_ARRAY_BYTE_F4, "gvg4000_table1", 14, 34),
    counter("Mixers ", 75, 6, 1, DT_ARRAY_BYTE_F4, "gvg4000_table1", 5, 48),
    counter("DVE    ", 75, 7, 1, DT_ARRAY_BYTE_F4, "gvg4000_table1", 45, 53),
    counter("ESXpt  ", 75, 8, 1, DT_ARRAY_BYTE_F4, "gvg4000_table1", 4, 98),
    counter("PST    ", 75, 9, 1, DT_ARRAY_BYTE_F4, "gvg4000_table1", 1, 102),
    counter("AuxTly ", 75, 10, 1, DT_ARRAY_BYTE_F4, "gvg4000_table1", 2, 103),
    counter("Annex  ", 75, 11, 1, DT_ARRAY_BYTE_F4, "gvg4000_table1", 4, 105),
    counter("Chksum ", 75, 12, 1, DT_ARRAY_BYTE_F4, "gvg4000_table1", 1, 109),
    label(75, 14, 1, "AUX1"),
    counter("Hi-t", 75, 14, 10, DT_BIT0, "gvg4000_table1", 1, 110),
    counter("Visi", 75, 14, 30, DT_BIT1, "gvg4000_table1", 1, 110),
    counter("NoLp", 75, 14, 50, DT_BIT2, "gvg4000_table1", 1, 110),
    label(75, 15, 1, "AUX2"),
    counter("Hi-t", 75, 15, 10, DT_BIT0, "gvg4000_table1", 1, 111),
    counter("Visi", 75, 15, 30, DT_BIT1, "gvg4000_table1", 1, 111),
    counter("NoLp", 75, 15, 50, DT_BIT2, "gvg4000_table1", 1, 111),
    label(75, 16, 1, "AUX3"),
    counter("Hi-t", 75, 16, 10, DT_BIT0, "gvg4000_table1", 1, 112),
    counter("Visi", 75, 16, 30, DT_BIT1, "gvg4000_table1", 1, 112),
    counter("NoLp", 75, 16, 50, DT_BIT2, "gvg4000_table1", 1, 112),
    label(75, 17, 1, "AUX4"),
    counter("Hi-t", 75, 17, 10, DT_BIT0, "gvg4000_table1", 1, 113),
    counter("Visi", 75, 17, 30, DT_BIT1, "gvg4000_table1", 1, 113),
    counter("NoLp", 75, 17, 50, DT_BIT2, "gvg4000_table1", 1, 113),
    label(76, 3, 1, "40002  "),
    counter("Bus    ", 76, 4, 1, DT_ARRAY_BYTE_F4, "gvg4000_table2", 34, 0),
    counter("Auxbus ", 76, 5, 1, DT_ARRAY_BYTE_F4, "gvg4000_table2", 14, 34),
    counter("Mixers ", 76, 6, 1, DT_ARRAY_BYTE_F4, "gvg4000_table2", 5, 48),
    counter("DVE    ", 76, 7, 1, DT_ARRAY_BYTE_F4, "gvg4000_table2", 45, 53),
    counter("ESXpt  ", 76, 8, 1, DT_ARRAY_BYTE_F4, "gvg4000_table2", 4, 98),
    counter("PST    ", 76, 9, 1, DT_ARRAY_BYTE_F4, "gvg4000_table2", 1, 102),
    counter("AuxTly ", 76, 10, 1, DT_ARRAY_BYTE_F4, "gvg4000_table2", 2, 103),
    counter("Annex  ", 76, 11, 1, DT_ARRAY_BYTE_F4, "gvg4000_table2", 4, 105),
    counter("Chksum ", 76, 12, 1, DT_ARRAY_BYTE_F4, "gvg4000_table2", 1, 109),
    label(76, 14, 1, "AUX1"),
    counter("Hi-t", 76, 14, 10, DT_BIT0, "gvg4000_table2", 1, 110),
    counter("Visi", 76, 14, 30, DT_BIT1, "gvg4000_table2", 1, 110),
    counter("NoLp", 76, 14, 50, DT_BIT2, "gvg4000_table2", 1, 110),
    label(76, 15, 1, "AUX2"),
    counter("Hi-t", 76, 15, 10, DT_BIT0, "gvg4000_table2", 1, 111),
    counter("Visi", 76, 15, 30, DT_BIT1, "gvg4000_table2", 1, 111),
    counter("NoLp", 76, 15, 50, DT_BIT2, "gvg4000_table2", 1, 111),
    label(76, 16, 1, "AUX3"),
    counter("Hi-t", 76, 16, 10, DT_BIT0, "gvg4000_table2", 1, 112),
    counter("Visi", 76, 16, 30, DT_BIT1, "gvg4000_table2", 1, 112),
    counter("NoLp", 76, 16, 50, DT_BIT2, "gvg4000_table2", 1, 112),
    label(76, 17, 1, "AUX4"),
    counter("Hi-t", 76, 17, 10, DT_BIT0, "gvg4000_table2", 1, 113),
    counter("Visi", 76, 17, 30, DT_BIT1, "gvg4000_table2", 1, 113),
    counter("NoLp", 76, 17, 50, DT_BIT2, "gvg4000_table2", 1, 113),
    counter("7000", 77, 3, 1, DT_ARRAY_BYTE, "sms7000a_event", 256),
    counter("curr", 77, 20, 1, DT_WORD, "sms7000a_event_handles", 1, 0),
    counter("main", 77, 21, 1, DT_WORD, "sms7000a_event_handles", 1, 2),
    counter("bckp", 77, 22, 1, DT_WORD, "sms7000a_event_handles", 1, 4),
    counter("7ndx", 78, 3, 1, DT_ARRAY_BYTE, "sms7ndxa_event", 256),
    counter("curr", 78, 20, 1, DT_WORD, "sms7ndxa_event_handles", 1, 0),
    counter("main", 78, 21, 1, DT_WORD, "sms7ndxa_event_handles", 1, 2),
    counter("bckp", 78, 22, 1, DT_WORD, "sms7ndxa_event_handles", 1, 4),
    counter("RuvK2-00", 79, 3, 1, DT_ARRAY_BYTE, "kldk2_event", 128, 0),
    counter("RuvK2-01", 79, 12, 1, DT_ARRAY_BYTE, "kldk2_event", 128, 128),
    counter("RuvK2-02", 80, 3, 1, DT_ARRAY_BYTE, "kldk2_event", 128, 256),
    counter("RuvK2-03", 80, 12, 1, DT_ARRAY_BYTE, "kldk2_event", 128, 384),
    counter("RuvK2-04", 81, 3, 1, DT_ARRAY_BYTE, "kldk2_event", 128, 512),
    counter("RuvK2-05", 81, 12, 1, DT_ARRAY_BYTE, "kldk2_event", 128, 640),
    counter("RuvK2-06", 82, 3, 1, DT_ARRAY_BYTE, "kldk2_event", 128, 768),
    counter("RuvK2-07", 82, 12, 1, DT_ARRAY_BYTE, "kldk2_event", 128, 896),
    counter("NV9000", 91, 3, 1, DT_ARRAY_BYTE, "nv9000_event", 256),
    counter("KOQNET00 ", 92, 3, 1, DT_ARRAY_BYTE, "koq3590e_msg_event", 128, 0),
    counter("KOQNET01 ", 92, 12, 1, DT_ARRAY_BYTE, "koq3590e_msg_event", 128, 128),
    counter("KOQNET02 ", 93, 3, 1, DT_ARRAY_BYTE, "koq3590e_msg_event", 128, 256),
    counter("KOQNET03 ", 93, 12, 1, DT_ARRAY_BYTE, "koq3590e_msg_event", 128, 384),
    counter("KOQNET04 ", 94, 3, 1, DT_ARRAY_BYTE, "koq3590e_msg_event", 128, 512),
    counter("KOQNET05 ", 94, 12, 1, DT_ARRAY_BYTE, "koq3590e_msg_event", 128, 640),
    counter("KOQNET06 ", 95, 3, 1, DT_ARRAY_BYTE, "koq3590e_msg_event", 128, 768),
    counter("KOQNET07 ", 95, 12, 1, DT_ARRAY_BYTE, "koq3590e_msg_event", 128, 896),
    counter("KOQNET08 ", 96, 3, 1, DT_ARRAY_BYTE, "koq3590e_msg_event", 128, 1024),
    counter("KOQNET09 ", 96, 12, 1, DT_ARRAY_BYTE, "koq3590e_msg_event", 128, 1152),
    counter("KOQNET10 ", 97, 3, 1, DT_ARRAY_BYTE, "koq3590e_msg_event", 128, 1280),
    counter("KOQNET11 ", 97, 12, 1, DT_ARRAY_BYTE, "koq3590e_msg_event", 128, 1408),
    counter("KOQNET12 ", 98, 3, 1, DT_ARRAY_BYTE, "koq3590e_msg_event", 128, 1536),
    counter("KOQNET13 ", 98, 12, 1, DT_ARRAY_BYTE, "koq3590e_msg_event", 128, 1664),
    counter("KOQNET14 ", 99, 3, 1, DT_ARRAY_BYTE, "koq3590e_msg_event", 128, 1792),
    counter("KOQNET15 ", 99, 12, 1, DT_ARRAY_BYTE, "koq3590e_msg_event", 128, 1920),
    counter("KOQNET16 ", 100, 3, 1, DT_ARRAY_BYTE, "koq3590e_msg_event", 128, 2048),
    counter("KOQNET17 ", 100, 12, 1, DT_ARRAY_BYTE, "koq3590e_msg_event", 128, 2176),
    counter("KOQNET18 ", 101, 3, 1, DT_ARRAY_BYTE, "koq3590e_msg_event", 128, 2304),
    counter("KOQNET19 ", 101, 12, 1, DT_ARRAY_BYTE, "koq3590e_msg_event", 128, 2432),
    counter("VIPNET00 ", 102, 3, 1, DT_ARRAY_BYTE, "vipnet_event", 128, 0),
    counter("VIPNET01 ", 102, 12, 1, DT_ARRAY_BYTE, "vipnet_event", 128, 128),
    counter("VIPNET02 ", 103, 3, 1, DT_ARRAY_BYTE, "vipnet_event", 128, 256),
    counter("VIPNET03 ", 103, 12, 1, DT_ARRAY_BYTE, "vipnet_event", 128, 384),
    counter("VIPNET04 ", 104, 3, 1, DT_ARRAY_BYTE, "vipnet_event", 128, 512),
    counter("VIPNET05 ", 104, 12, 1, DT_ARRAY_BYTE, "vipnet_event", 128, 640),
    counter("VIPNET06 ", 105, 3, 1, DT_ARRAY_BYTE, "vipnet_event", 128, 768),
    counter("VIPNET07 ", 105, 12, 1, DT_ARRAY_BYTE, "vipnet_event", 128, 896),
    counter("VIPNET08 ", 106, 3, 1, DT_ARRAY_BYTE, "vipnet_event", 128, 1024),
    counter("VIPNET09 ", 106, 12, 1, DT_ARRAY_BYTE, "vipnet_event", 128, 1152),
    counter("VIPNET10 ", 107, 3, 1, DT_ARRAY_BYTE, "vipnet_event", 128, 1280),
    counter("VIPNET11 ", 107, 12, 1, DT_ARRAY_BYTE, "vipnet_event", 128, 1408),
    counter("VIPNET12 ", 108, 3, 1, DT_ARRAY_BYTE, "vipnet_event", 128, 1536),
    counter("VIPNET13 ", 108, 12, 1, DT_ARRAY_BYTE, "vipnet_event", 128, 1664),
    counter("VIPNET14 ", 109, 3, 1, DT_ARRAY_BYTE, "vipnet_event", 128, 1792),
    counter("VIPNET15 ", 109, 12, 1, DT_ARRAY_BYTE, "vipnet_event", 128, 1920),
    counter("VIPNET16 ", 110, 3, 1, DT_ARRAY_BYTE, "vipnet_event", 128, 2048),
    counter("VIPNET17 ", 110, 12, 1, DT_ARRAY_BYTE, "vipnet_event", 128, 2176),
    counter("VIPNET18 ", 111, 3, 1, DT_ARRAY_BYTE, "vipnet_event", 128, 2304),
    counter("VIPNET19 ", 111, 12, 1, DT_ARRAY_BYTE, "vipnet_event", 128, 2432),
    counter("COMLED", 112, 3, 1, DT_ARRAY_BYTE_F4, "comled_debug_event", 16, 0),
    counter("COMLED", 112, 4, 1, DT_ARRAY_BYTE_F4, "comled_debug_event", 16, 16),
    counter("COMLED", 112, 5, 1, DT_ARRAY_BYTE_F4, "comled_debug_event", 16, 32),
    counter("COMLED", 112, 6, 1, DT_ARRAY_BYTE_F4, "comled_debug_event", 16, 48),
    counter("COMLED", 112, 7, 1, DT_ARRAY_BYTE_F4, "comled_debug_event", 16, 64),
    counter("COMLED", 112, 8, 1, DT_ARRAY_BYTE_F4, "comled_debug_event", 16, 80),
    counter("COMLED", 112, 9, 1, DT_ARRAY_BYTE_F4, "comled_debug_event", 16, 96),
    counter("COMLED", 112, 10, 1, DT_ARRAY_BYTE_F4, "comled_debug_event", 16, 112),
    counter("COMLED", 112, 11, 1, DT_ARRAY_BYTE_F4, "comled_debug_event", 16, 128),
    counter("COMLED", 112, 12, 1, DT_ARRAY_BYTE_F4, "comled_debug_event", 16, 144),
    counter("COMLED", 112, 13, 1, DT_ARRAY_BYTE_F4, "comled_debug_event", 16, 160),
    counter("COMLED", 112, 14, 1, DT_ARRAY_BYTE_F4, "comled_debug_event", 16, 176),
    counter("COMLED", 112, 15, 1, DT_ARRAY_BYTE_F4, "comled_debug_event", 16, 192),
    counter("COMLED", 112, 16, 1, DT_ARRAY_BYTE_F4, "comled_debug_event", 16, 208),
    counter("COMLED", 112, 17, 1, DT_ARRAY_BYTE_F4, "comled_debug_event", 16, 224),
    counter("COMLED", 112, 18, 1, DT_ARRAY_BYTE_F4, "comled_debug_event", 16, 240),
    counter("COMLED", 113, 3, 1, DT_ARRAY_BYTE_F4, "comled_debug_event", 16, 256),
    counter("COMLED", 113, 4, 1, DT_ARRAY_BYTE_F4, "comled_debug_event", 16, 272),
    counter("COMLED", 113, 5, 1, DT_ARRAY_BYTE_F4, "comled_debug_event", 16, 288),
    counter("COMLED", 113, 6, 1, DT_ARRAY_BYTE_F4, "comled_debug_event", 16, 304),
    counter("COMLED", 113, 7, 1, DT_ARRAY_BYTE_F4, "comled_debug_event", 16, 320),
    counter("COMLED", 113, 8, 1, DT_ARRAY_BYTE_F4, "comled_debug_event", 16, 336),
    counter("COMLED", 113, 9, 1, DT_ARRAY_BYTE_F4, "comled_debug_event", 16, 352),
    counter("COMLED", 113, 10, 1, DT_ARRAY_BYTE_F4, "comled_debug_event", 16, 368),
    counter("COMLED", 113, 11, 1, DT_ARRAY_BYTE_F4, "comled_debug_event", 16, 384),
    counter("COMLED", 113, 12, 1, DT_ARRAY_BYTE_F4, "comled_debug_event", 16, 400),
    counter("COMLED", 113, 13, 1, DT_ARRAY_BYTE_F4, "comled_debug_event", 16, 416),
    counter("COMLED", 113, 14, 1, DT_ARRAY_BYTE_F4, "comled_debug_event", 16, 432),
    counter("COMLED", 113, 15, 1, DT_ARRAY_BYTE_F4, "comled_debug_event", 16, 448),
    counter("COMLED", 113, 16, 1, DT_ARRAY_BYTE_F4, "comled_debug_event", 16, 464),
    counter("COMLED", 113, 17, 1, DT_ARRAY_BYTE_F4, "comled_debug_event", 16, 480),
    counter("COMLED", 113, 18, 1, DT_ARRAY_BYTE_F4, "comled_debug_event", 16, 496),
    counter("COMLED", 114, 3, 1, DT_ARRAY_BYTE_F4, "comled_debug_event", 16, 512),
    counter("COMLED", 114, 4, 1, DT_ARRAY_BYTE_F4, "comled_debug_event", 16, 528),
    counter("COMLED", 114, 5, 1, DT_ARRAY_BYTE_F4, "comled_debug_event", 16, 544),
    counter("COMLED", 114, 6, 1, DT_ARRAY_BYTE_F4, "comled_debug_event", 16, 560),
    counter("COMLED", 114, 7, 1, DT_ARRAY_BYTE_F4, "comled_debug_event", 16, 576),
    counter("COMLED", 114, 8, 1, DT_ARRAY_BYTE_F4, "comled_debug_event", 16, 592),
    counter("COMLED", 114, 9, 1, DT_ARRAY_BYTE_F4, "comled_debug_event", 16, 608),
    counter("COMLED", 114, 10, 1, DT_ARRAY_BYTE_F4, "comled_debug_event", 16, 624),
    counter("COMLED", 114, 11, 1, DT_ARRAY_BYTE_F4, "comled_debug_event", 16, 640),
    counter("COMLED", 114, 12, 1, DT_ARRAY_BYTE_F4, "comled_debug_event", 16, 656),
    counter("COMLED", 114, 13, 1, DT_ARRAY_BYTE_F4, "comled_debug_event", 16, 672),
    counter("COMLED", 114, 14, 1, DT_ARRAY_BYTE_F4, "comled_debug_event", 16, 688),
    counter("COMLED", 114, 15, 1, DT_ARRAY_BYTE_F4, "comled_debug_event", 16, 704),
    counter("COMLED", 114, 16, 1, DT_ARRAY_BYTE_F4, "comled_debug_event", 16, 720),
    counter("COMLED", 114, 17, 1, DT_ARRAY_BYTE_F4, "comled_debug_event", 16, 736),
    counter("COMLED", 114, 18, 1, DT_ARRAY_BYTE_F4, "comled_debug_event", 16, 752),
    counter("COMLED", 115, 3, 1, DT_ARRAY_BYTE_F4, "comled_debug_event", 16, 768),
    counter("COMLED", 115, 4, 1, DT_ARRAY_BYTE_F4, "comled_debug_event", 16, 784),
    counter("COMLED", 115, 5, 1, DT_ARRAY_BYTE_F4, "comled_debug_event", 16, 800),
    counter("COMLED", 115, 6, 1, DT_ARRAY_BYTE_F4, "comled_debug_event", 16, 816),
    counter("COMLED", 115, 7, 1, DT_ARRAY_BYTE_F4, "comled_debug_event", 16, 832),
    counter("COMLED", 115, 8, 1, DT_ARRAY_BYTE_F4, "comled_debug_event", 16, 848),
    counter("COMLED", 115, 9, 1, DT_ARRAY_BYTE_F4, "comled_debug_event", 16, 864),
    counter("COMLED", 115, 10, 1, DT_ARRAY_BYTE_F4, "comled_debug_event", 16, 880),
    counter("COMLED", 115, 11, 1, DT_ARRAY_BYTE_F4, "comled_debug_event", 16, 896),
    counter("COMLED", 115, 12, 1, DT_ARRAY_BYTE_F4, "comled_debug_event", 16, 912),
    counter("COMLED", 115, 13, 1, DT_ARRAY_BYTE_F4, "comled_debug_event", 16, 928),
    counter("COMLED", 115, 14, 1, DT_ARRAY_BYTE_F4, "comled_debug_event", 16, 944),
    counter("COMLED", 115, 15, 1, DT_ARRAY_BYTE_F4, "comled_debug_event", 16, 960),
    counter("COMLED", 115, 16, 1, DT_ARRAY_BYTE_F4, "comled_debug_event", 16, 976),
    counter("COMLED", 115, 17, 1, DT_ARRAY_BYTE_F4, "comled_debug_event", 16, 992),
    counter("COMLED", 115, 18, 1, DT_ARRAY_BYTE_F4, "comled_debug_event", 16, 1008),
    END,
};

const DATA_DISPLAY display_console_event[] = {
    row("Zero tx count", 0, 3, 1, DT_BYTE, &ZEBcona_event[48]),
    row("No data", 0, 4, 1, DT_BYTE, &ZEBcona_event[49]),
    row("Overrun", 0, 5, 1, DT_BYTE, &ZEBcona_event[50]),
    row("RX error", 0, 6, 1, DT_BYTE, &ZEBcona_event[51]),
    row("RX Bad SOM", 0, 7, 1, DT_BYTE, &ZEBcona_event[52]),
    row("RX Bad char", 0, 8, 1, DT_BYTE, &ZEBcona_event[53]),
    row("RX Bad length", 0, 9, 1, DT_BYTE, &ZEBcona_event[54]),
    row("RX Bad CRC", 0, 10, 1, DT_BYTE, &ZEBcona_event[55]),
    row("RX buffer", 0, 11, 1, DT_BYTE, &ZEBcona_event[71]),
    row("No ack: rxbuf", 0, 12, 1, DT_BYTE, &ZEBcona_event[84]),
    row("TX seq error", 0, 13, 1, DT_BYTE, &ZEBcona_event[57]),
    row("TX bad crc", 0, 14, 1, DT_BYTE, &ZEBcona_event[57]),
    row("TX buffer", 0, 15, 1, DT_BYTE, &ZEBcona_event[72]),
    row("Msg unknown", 0, 16, 1, DT_BYTE, &ZEBcona_event[58]),
    row("Bytecount err", 0, 17, 1, DT_BYTE, &ZEBcona_event[59]),
    row("Tx Task", 0, 18, 1, DT_ARRAY_BYTE_F3, &ZEBcona_event[85], 8),
    counter("RX interval", 0, 19, 1, DT_DWORD, "zebcona_rx_interval", 1),
    counter("RX logcount", 0, 20, 1, DT_DWORD, "zebcona_rx_logcount", 1),
    counter("TxAckDelay", 0, 21, 1, DT_WORD, "cfgbuf_wait_count", 1),
    row("Cfgbufque", 0, 22, 1, DT_DWORD, &cfgbuf_qlength),
    row(nullptr, 0, 22, 25, DT_ARRAY_BYTE_F3, &ZEBcona_event[93], 5),
    row("Cfgbufunq", 0, 23, 1, DT_DWORD, &cfgbuf_task_time),
    row("RX intpt", 0, 3, 50, DT_BYTE, &ZEBcona_event[69]),
    row("RX task", 0, 4, 50, DT_BYTE, &ZEBcona_event[64]),
    row("RX SOM", 0, 5, 50, DT_BYTE, &ZEBcona_event[75]),
    row("RX SOM (idle)", 0, 6, 50, DT_BYTE, &ZEBcona_event[75]),
    row("RX CRLF (idle)", 0, 7, 50, DT_BYTE, &ZEBcona_event[76]),
    row("RX msg", 0, 8, 50, DT_BYTE, &ZEBcona_event[66]),
    row("RX ack", 0, 9, 50, DT_BYTE, &ZEBcona_event[65]),
    row("TX intpt", 0, 10, 50, DT_BYTE, &ZEBcona_event[68]),
    row("TX next", 0, 11, 50, DT_BYTE, &ZEBcona_event[73]),
    row("TX done", 0, 12, 50, DT_BYTE, &ZEBcona_event[74]),
    row("TX crc OK", 0, 13, 50, DT_BYTE, &ZEBcona_event[60]),
    row("TX retry", 0, 14, 50, DT_BYTE, &ZEBcona_event[70]),
    row("TX timeout", 0, 15, 50, DT_BYTE, &ZEBcona_event[67]),
    row("tx wait", 0, 16, 50, DT_WORD, &ZEBcona_event[85]),
    counter("rxtimer", 0, 19, 50, DT_WORD, "zebcona_rx_timer", 1),
    row("RX idle", 0, 20, 50, DT_BYTE, &ZEBcona_event[80]),
    row("RX length", 0, 21, 50, DT_BYTE, &ZEBcona_event[81]),
    row("RX body", 0, 22, 50, DT_BYTE, &ZEBcona_event[82]),
    row("RX crc", 0, 23, 50, DT_BYTE, &ZEBcona_event[83]),
    END,
};

const DATA_DISPLAY display_message_types[] = {
    row("00 DR", 0, 3, 1, DT_WORD, &message_type_count1[0]),
    row("", 0, 3, 6, DT_WORD, &message_type_count2[0]),
    row("", 0, 3, 11, DT_WORD, &message_type_count3[0]),
    row("", 0, 3, 16, DT_DWORD, &ZEBMStrings_disable[0]),
    row("01 DP", 0, 4, 1, DT_WORD, &message_type_count1[1]),
    row("", 0, 4, 6, DT_WORD, &message_type_count2[1]),
    row("", 0, 4, 11, DT_WORD, &message_type_count3[1]),
    row("", 0, 4, 16, DT_DWORD, &ZEBMStrings_disable[1]),
    row("02 DN", 0, 5, 1, DT_WORD, &message_type_count1[2]),
    row("", 0, 5, 6, DT_WORD, &message_type_count2[2]),
    row("", 0, 5, 11, DT_WORD, &message_type_count3[2]),
    row("", 0, 5, 16, DT_DWORD, &ZEBMStrings_disable[2]),
    row("03 SN", 0, 6, 1, DT_WORD, &message_type_count1[3]),
    row("", 0, 6, 6, DT_WORD, &message_type_count2[3]),
    row("", 0, 6, 11, DT_WORD, &message_type_count3[3]),
    row("", 0, 6, 16, DT_DWORD, &ZEBMStrings_disable[3]),
    row("04 RI", 0, 7, 1, DT_WORD, &message_type_count1[4]),
    row("", 0, 7, 6, DT_WORD, &message_type_count2[4]),
    row("", 0, 7, 11, DT_WORD, &message_type_count3[4]),
    row("", 0, 7, 16, DT_DWORD, &ZEBMStrings_disable[4]),
    row("05 RO", 0, 8, 1, DT_WORD, &message_type_count1[5]),
    row("", 0, 8, 6, DT_WORD, &message_type_count2[5]),
    row("", 0, 8, 11, DT_WORD, &message_type_count3[5]),
    row("", 0, 8, 16, DT_DWORD, &ZEBMStrings_disable[5]),
    row("06 RCI", 0, 9, 1, DT_WORD, &message_type_count1[6]),
    row("", 0, 9, 6, DT_WORD, &message_type_count2[6]),
    row("", 0, 9, 11, DT_WORD, &message_type_count3[6]),
    row("", 0, 9, 16, DT_DWORD, &ZEBMStrings_disable[6]),
    row("07 RCO", 0, 10, 1, DT_WORD, &message_type_count1[7]),
    row("", 0, 10, 6, DT_WORD, &message_type_count2[7]),
    row("", 0, 10, 11, DT_WORD, &message_type_count3[7]),
    row("", 0, 10, 16, DT_DWORD, &ZEBMStrings_disable[7]),
    row("08 AI", 0, 11, 1, DT_WORD, &message_type_count1[8]),
    row("", 0, 11, 6, DT_WORD, &message_type_count2[8]),
    row("", 0, 11, 11, DT_WORD, &message_type_count3[8]),
    row("", 0, 11, 16, DT_DWORD, &ZEBMStrings_disable[8]),
    row("09 DS", 0, 12, 1, DT_WORD, &message_type_count1[9]),
    row("", 0, 12, 6, DT_WORD, &message_type_count2[9]),
    row("", 0, 12, 11, DT_WORD, &message_type_count3[9]),
    row("", 0, 12, 16, DT_DWORD, &ZEBMStrings_disable[9]),
    row("10 SD", 0, 13, 1, DT_WORD, &message_type_count1[10]),
    row("", 0, 13, 6, DT_WORD, &message_type_count2[10]),
    row("", 0, 13, 11, DT_WORD, &message_type_count3[10]),
    row("", 0, 13, 16, DT_DWORD, &ZEBMStrings_disable[10]),
    row("11 SC", 0, 14, 1, DT_WORD, &message_type_count1[11]),
    row("", 0, 14, 6, DT_WORD, &message_type_count2[11]),
    row("", 0, 14, 11, DT_WORD, &message_type_count3[11]),
    row("", 0, 14, 16, DT_DWORD, &ZEBMStrings_disable[11]),
    row("12 SA", 0, 15, 1, DT_WORD, &message_type_count1[12]),
    row("", 0, 15, 6, DT_WORD, &message_type_count2[12]),
    row("", 0, 15, 11, DT_WORD, &message_type_count3[12]),
    row("", 0, 15, 16, DT_DWORD, &ZEBMStrings_disable[12]),
    row("13 VC", 0, 16, 1, DT_WORD, &message_type_count1[13]),
    row("", 0, 16, 6, DT_WORD, &message_type_count2[13]),
    row("", 0, 16, 11, DT_WORD, &message_type_count3[13]),
    row("", 0, 16, 16, DT_DWORD, &ZEBMStrings_disable[13]),
    row("14 OC", 0, 17, 1, DT_WORD, &message_type_count1[14]),
    row("", 0, 17, 6, DT_WORD, &message_type_count2[14]),
    row("", 0, 17, 11, DT_WORD, &message_type_count3[14]),
    row("", 0, 17, 16, DT_DWORD, &ZEBMStrings_disable[14]),
    row("15 DI", 0, 18, 1, DT_WORD, &message_type_count1[15]),
    row("", 0, 18, 6, DT_WORD, &message_type_count2[15]),
    row("", 0, 18, 11, DT_WORD, &message_type_count3[15]),
    row("", 0, 18, 16, DT_DWORD, &ZEBMStrings_disable[15]),
    row("16 DO", 0, 19, 1, DT_WORD, &message_type_count1[16]),
    row("", 0, 19, 6, DT_WORD, &message_type_count2[16]),
    row("", 0, 19, 11, DT_WORD, &message_type_count3[16]),
    row("", 0, 19, 16, DT_DWORD, &ZEBMStrings_disable[16]),
    row("17 LR", 0, 20, 1, DT_WORD, &message_type_count1[17]),
    row("", 0, 20, 6, DT_WORD, &message_type_count2[17]),
    row("", 0, 20, 11, DT_WORD, &message_type_count3[17]),
    row("", 0, 20, 16, DT_DWORD, &ZEBMStrings_disable[17]),
    row("36 DG", 0, 3, 40, DT_WORD, &message_type_count1[36]),
    row("", 0, 3, 45, DT_WORD, &message_type_count2[36]),
    row("", 0, 3, 50, DT_WORD, &message_type_count3[36]),
    row("", 0, 3, 55, DT_DWORD, &ZEBMStrings_disable[36]),
    row("37 NP", 0, 4, 40, DT_WORD, &message_type_count1[37]),
    row("", 0, 4, 45, DT_WORD, &message_type_count2[37]),
    row("", 0, 4, 50, DT_WORD, &message_type_count3[37]),
    row("", 0, 4, 55, DT_DWORD, &ZEBMStrings_disable[37]),
    row("38 PI", 0, 5, 40, DT_WORD, &message_type_count1[38]),
    row("", 0, 5, 45, DT_WORD, &message_type_count2[38]),
    row("", 0, 5, 50, DT_WORD, &message_type_count3[38]),
    row("", 0, 5, 55, DT_DWORD, &ZEBMStrings_disable[38]),
    row("39 VS", 0, 6, 40, DT_WORD, &message_type_count1[39]),
    row("", 0, 6, 45, DT_WORD, &message_type_count2[39]),
    row("", 0, 6, 50, DT_WORD, &message_type_count3[39]),
    row("", 0, 6, 55, DT_DWORD, &ZEBMStrings_disable[39]),
    row("40 TA", 0, 7, 40, DT_WORD, &message_type_count1[40]),
    row("", 0, 7, 45, DT_WORD, &message_type_count2[40]),
    row("", 0, 7, 50, DT_WORD, &message_type_count3[40]),
    row("", 0, 7, 55, DT_DWORD, &ZEBMStrings_disable[40]),
    row("41 PRR", 0, 8, 40, DT_WORD, &message_type_count1[41]),
    row("", 0, 8, 45, DT_WORD, &message_type_count2[41]),
    row("", 0, 8, 50, DT_WORD, &message_type_count3[41]),
    row("", 0, 8, 55, DT_DWORD, &ZEBMStrings_disable[41]),
    row("42 PRI", 0, 9, 40, DT_WORD, &message_type_count1[42]),
    row("", 0, 9, 45, DT_WORD, &message_type_count2[42]),
    row("", 0, 9, 50, DT_WORD, &message_type_count3[42]),
    row("", 0, 9, 55, DT_DWORD, &ZEBMStrings_disable[42]),
    row("43 PRO", 0, 10, 40, DT_WORD, &message_type_count1[43]),
    row("", 0, 10, 45, DT_WORD, &message_type_count2[43]),
    row("", 0, 10, 50, DT_WORD, &message_type_count3[43]),
    row("", 0, 10, 55, DT_DWORD, &ZEBMStrings_disable[43]),
    row("44 DT", 0, 11, 40, DT_WORD, &message_type_count1[44]),
    row("", 0, 11, 45, DT_WORD, &message_type_count2[44]),
    row("", 0, 11, 50, DT_WORD, &message_type_count3[44]),
    row("", 0, 11, 55, DT_DWORD, &ZEBMStrings_disable[44]),
    END,
};

const DATA_DISPLAY display_5911_device[] = {
    counter("Device0", 0, 3, 1, DT_IPADDRESS, "dio5911_device_address", 1, 0),
    counter(nullptr, 0, 4, 1, DT_ARRAY_BYTE, "dio5911_device_event", 256, 0),
    counter("QueOpchg  ", 0, 21, 1, DT_BYTE, "dio5911_device_event", 1, 176),
    counter("SndOpChg  ", 0, 22, 1, DT_BYTE, "dio5911_device_event", 1, 177),
    counter("Err Qovf1 ", 0, 23, 1, DT_BYTE, "dio5911_device_event", 1, 145),
    counter("Err Qovf2 ", 0, 24, 1, DT_BYTE, "dio5911_device_event", 1, 146),
    counter("Tx'd Msg  ", 0, 21, 25, DT_BYTE, "dio5911_device_event", 1, 181),
    counter("Rx'd Ack  ", 0, 22, 25, DT_BYTE, "dio5911_device_event", 1, 180),
    counter("Tx retry  ", 0, 23, 25, DT_BYTE, "dio5911_device_event", 1, 125),
    counter("Exit retry", 0, 24, 25, DT_BYTE, "dio5911_device_event", 1, 126),
    counter("Rx'd Pckt ", 0, 21, 50, DT_BYTE, "dio5911_device_event", 1, 179),
    counter("Rx'd Msg ", 0, 22, 50, DT_BYTE, "dio5911_device_event", 1, 182),
    counter("Tx Ack    ", 0, 23, 50, DT_BYTE, "dio5911_device_event", 1, 178),
    counter("Resets    ", 0, 24, 50, DT_BYTE, "dio5911_device_event", 1, 159),
    counter("Device1", 1, 3, 1, DT_IPADDRESS, "dio5911_device_address", 1, 4),
    counter(nullptr, 1, 4, 1, DT_ARRAY_BYTE, "dio5911_device_event", 256, 256),
    counter("QueOpchg  ", 1, 21, 1, DT_BYTE, "dio5911_device_event", 1, 432),
    counter("SndOpChg  ", 1, 22, 1, DT_BYTE, "dio5911_device_event", 1, 433),
    counter("Err Qovf1 ", 1, 23, 1, DT_BYTE, "dio5911_device_event", 1, 401),
    counter("Err Qovf2 ", 1, 24, 1, DT_BYTE, "dio5911_device_event", 1, 402),
    counter("Tx'd Msg  ", 1, 21, 25, DT_BYTE, "dio5911_device_event", 1, 437),
    counter("Rx'd Ack  ", 1, 22, 25, DT_BYTE, "dio5911_device_event", 1, 436),
    counter("Tx retry  ", 1, 23, 25, DT_BYTE, "dio5911_device_event", 1, 381),
    counter("Exit retry", 1, 24, 25, DT_BYTE, "dio5911_device_event", 1, 382),
    counter("Rx'd Pckt ", 1, 21, 50, DT_BYTE, "dio5911_device_event", 1, 435),
    counter("Rx'd Msg ", 1, 22, 50, DT_BYTE, "dio5911_device_event", 1, 438),
    counter("Tx Ack    ", 1, 23, 50, DT_BYTE, "dio5911_device_event", 1, 434),
    counter("Resets    ", 1, 24, 50, DT_BYTE, "dio5911_device_event", 1, 415),
    counter("Device2", 2, 3, 1, DT_IPADDRESS, "dio5911_device_address", 1, 8),
    counter(nullptr, 2, 4, 1, DT_ARRAY_BYTE, "dio5911_device_event", 256, 512),
    counter("QueOpchg  ", 2, 21, 1, DT_BYTE, "dio5911_device_event", 1, 688),
    counter("SndOpChg  ", 2, 22, 1, DT_BYTE, "dio5911_device_event", 1, 689),
    counter("Err Qovf1 ", 2, 23, 1, DT_BYTE, "dio5911_device_event", 1, 657),
    counter("Err Qovf2 ", 2, 24, 1, DT_BYTE, "dio5911_device_event", 1, 658),
    counter("Tx'd Msg  ", 2, 21, 25, DT_BYTE, "dio5911_device_event", 1, 693),
    counter("Rx'd Ack  ", 2, 22, 25, DT_BYTE, "dio5911_device_event", 1, 692),
    counter("Tx retry  ", 2, 23, 25, DT_BYTE, "dio5911_device_event", 1, 637),
    counter("Exit retry", 2, 24, 25, DT_BYTE, "dio5911_device_event", 1, 638),
    counter("Rx'd Pckt ", 2, 21, 50, DT_BYTE, "dio5911_device_event", 1, 691),
    counter("Rx'd Msg ", 2, 22, 50, DT_BYTE, "dio5911_device_event", 1, 694),
    counter("Tx Ack    ", 2, 23, 50, DT_BYTE, "dio5911_device_event", 1, 690),
    counter("Resets    ", 2, 24, 50, DT_BYTE, "dio5911_device_event", 1, 671),
    counter("Device3", 3, 3, 1, DT_IPADDRESS, "dio5911_device_address", 1, 12),
    counter(nullptr, 3, 4, 1, DT_ARRAY_BYTE, "dio5911_device_event", 256, 768),
    counter("QueOpchg  ", 3, 21, 1, DT_BYTE, "dio5911_device_event", 1, 944),
    counter("SndOpChg  ", 3, 22, 1, DT_BYTE, "dio5911_device_event", 1, 945),
    counter("Err Qovf1 ", 3, 23, 1, DT_BYTE, "dio5911_device_event", 1, 913),
    counter("Err Qovf2 ", 3, 24, 1, DT_BYTE, "dio5911_device_event", 1, 914),
    counter("Tx'd Msg  ", 3, 21, 25, DT_BYTE, "dio5911_device_event", 1, 949),
    counter("Rx'd Ack  ", 3, 22, 25, DT_BYTE, "dio5911_device_event", 1, 948),
    counter("Tx retry  ", 3, 23, 25, DT_BYTE, "dio5911_device_event", 1, 893),
    counter("Exit retry", 3, 24, 25, DT_BYTE, "dio5911_device_event", 1, 894),
    counter("Rx'd Pckt ", 3, 21, 50, DT_BYTE, "dio5911_device_event", 1, 947),
    counter("Rx'd Msg ", 3, 22, 50, DT_BYTE, "dio5911_device_event", 1, 950),
    counter("Tx Ack    ", 3, 23, 50, DT_BYTE, "dio5911_device_event", 1, 946),
    counter("Resets    ", 3, 24, 50, DT_BYTE, "dio5911_device_event", 1, 927),
    counter("Device4", 4, 3, 1, DT_IPADDRESS, "dio5911_device_address", 1, 16),
    counter(nullptr, 4, 4, 1, DT_ARRAY_BYTE, "dio5911_device_event", 256, 1024),
    counter("QueOpchg  ", 4, 21, 1, DT_BYTE, "dio5911_device_event", 1, 1200),
    counter("SndOpChg  ", 4, 22, 1, DT_BYTE, "dio5911_device_event", 1, 1201),
    counter("Err Qovf1 ", 4, 23, 1, DT_BYTE, "dio5911_device_event", 1, 1169),
    counter("Err Qovf2 ", 4, 24, 1, DT_BYTE, "dio5911_device_event", 1, 1170),
    counter("Tx'd Msg  ", 4, 21, 25, DT_BYTE, "dio5911_device_event", 1, 1205),
    counter("Rx'd Ack  ", 4, 22, 25, DT_BYTE, "dio5911_device_event", 1, 1204),
    counter("Tx retry  ", 4, 23, 25, DT_BYTE, "dio5911_device_event", 1, 1149),
    counter("Exit retry", 4, 24, 25, DT_BYTE, "dio5911_device_event", 1, 1150),
    counter("Rx'd Pckt ", 4, 21, 50, DT_BYTE, "dio5911_device_event", 1, 1203),
    counter("Rx'd Msg ", 4, 22, 50, DT_BYTE, "dio5911_device_event", 1, 1206),
    counter("Tx Ack    ", 4, 23, 50, DT_BYTE, "dio5911_device_event", 1, 1202),
    counter("Resets    ", 4, 24, 50, DT_BYTE, "dio5911_device_event", 1, 1183),
    counter("Device5", 5, 3, 1, DT_IPADDRESS, "dio5911_device_address", 1, 20),
    counter(nullptr, 5, 4, 1, DT_ARRAY_BYTE, "dio5911_device_event", 256, 1280),
    counter("QueOpchg  ", 5, 21, 1, DT_BYTE, "dio5911_device_event", 1, 1456),
    counter("SndOpChg  ", 5, 22, 1, DT_BYTE, "dio5911_device_event", 1, 1457),
    counter("Err Qovf1 ", 5, 23, 1, DT_BYTE, "dio5911_device_event", 1, 1425),
    counter("Err Qovf2 ", 5, 24, 1, DT_BYTE, "dio5911_device_event", 1, 1426),
    counter("Tx'd Msg  ", 5, 21, 25, DT_BYTE, "dio5911_device_event", 1, 1461),
    counter("Rx'd Ack  ", 5, 22, 25, DT_BYTE, "dio5911_device_event", 1, 1460),
    counter("Tx retry  ", 5, 23, 25, DT_BYTE, "dio5911_device_event", 1, 1405),
    counter("Exit retry", 5, 24, 25, DT_BYTE, "dio5911_device_event", 1, 1406),
    counter("Rx'd Pckt ", 5, 21, 50, DT_BYTE, "dio5911_device_event", 1, 1459),
    counter("Rx'd Msg ", 5, 22, 50, DT_BYTE, "dio5911_device_event", 1, 1462),
    counter("Tx Ack    ", 5, 23, 50, DT_BYTE, "dio5911_device_event", 1, 1458),
    counter("Resets    ", 5, 24, 50, DT_BYTE, "dio5911_device_event", 1, 1439),
    counter("Device6", 6, 3, 1, DT_IPADDRESS, "dio5911_device_address", 1, 24),
    counter(nullptr, 6, 4, 1, DT_ARRAY_BYTE, "dio5911_device_event", 256, 1536),
    counter("QueOpchg  ", 6, 21, 1, DT_BYTE, "dio5911_device_event", 1, 1712),
    counter("SndOpChg  ", 6, 22, 1, DT_BYTE, "dio5911_device_event", 1, 1713),
    counter("Err Qovf1 ", 6, 23, 1, DT_BYTE, "dio5911_device_event", 1, 1681),
    counter("Err Qovf2 ", 6, 24, 1, DT_BYTE, "dio5911_device_event", 1, 1682),
    counter("Tx'd Msg  ", 6, 21, 25, DT_BYTE, "dio5911_device_event", 1, 1717),
    counter("Rx'd Ack  ", 6, 22, 25, DT_BYTE, "dio5911_device_event", 1, 1716),
    counter("Tx retry  ", 6, 23, 25, DT_BYTE, "dio5911_device_event", 1, 1661),
    counter("Exit retry", 6, 24, 25, DT_BYTE, "dio5911_device_event", 1, 1662),
    counter("Rx'd Pckt ", 6, 21, 50, DT_BYTE, "dio5911_device_event", 1, 1715),
    counter("Rx'd Msg ", 6, 22, 50, DT_BYTE, "dio5911_device_event", 1, 1718),
    counter("Tx Ack    ", 6, 23, 50, DT_BYTE, "dio5911_device_event", 1, 1714),
    counter("Resets    ", 6, 24, 50, DT_BYTE, "dio5911_device_event", 1, 1695),
    counter("Device7", 7, 3, 1, DT_IPADDRESS, "dio5911_device_address", 1, 28),
    counter(nullptr, 7, 4, 1, DT_ARRAY_BYTE, "dio5911_device_event", 256, 1792),
    counter("QueOpchg  ", 7, 21, 1, DT_BYTE, "dio5911_device_event", 1, 1968),
    counter("SndOpChg  ", 7, 22, 1, DT_BYTE, "dio5911_device_event", 1, 1969),
    counter("Err Qovf1 ", 7, 23, 1, DT_BYTE, "dio5911_device_event", 1, 1937),
    counter("Err Qovf2 ", 7, 24, 1, DT_BYTE, "dio5911_device_event", 1, 1938),
    counter("Tx'd Msg  ", 7, 21, 25, DT_BYTE, "dio5911_device_event", 1, 1973),
    counter("Rx'd Ack  ", 7, 22, 25, DT_BYTE, "dio5911_device_event", 1, 1972),
    counter("Tx retry  ", 7, 23, 25, DT_BYTE, "dio5911_device_event", 1, 1917),
    counter("Exit retry", 7, 24, 25, DT_BYTE, "dio5911_device_event", 1, 1918),
    counter("Rx'd Pckt ", 7, 21, 50, DT_BYTE, "dio5911_device_event", 1, 1971),
    counter("Rx'd Msg ", 7, 22, 50, DT_BYTE, "dio5911_device_event", 1, 1974),
    counter("Tx Ack    ", 7, 23, 50, DT_BYTE, "dio5911_device_event", 1, 1970),
    counter("Resets    ", 7, 24, 50, DT_BYTE, "dio5911_device_event", 1, 1951),
    counter("Device8", 8, 3, 1, DT_IPADDRESS, "dio5911_device_address", 1, 32),
    counter(nullptr, 8, 4, 1, DT_ARRAY_BYTE, "dio5911_device_event", 256, 2048),
    counter("QueOpchg  ", 8, 21, 1, DT_BYTE, "dio5911_device_event", 1, 2224),
    counter("SndOpChg  ", 8, 22, 1, DT_BYTE, "dio5911_device_event", 1, 2225),
    counter("Err Qovf1 ", 8, 23, 1, DT_BYTE, "dio5911_device_event", 1, 2193),
    counter("Err Qovf2 ", 8, 24, 1, DT_BYTE, "dio5911_device_event", 1, 2194),
    counter("Tx'd Msg  ", 8, 21, 25, DT_BYTE, "dio5911_device_event", 1, 2229),
    counter("Rx'd Ack  ", 8, 22, 25, DT_BYTE, "dio5911_device_event", 1, 2228),
    counter("Tx retry  ", 8, 23, 25, DT_BYTE, "dio5911_device_event", 1, 2173),
    counter("Exit retry", 8, 24, 25, DT_BYTE, "dio5911_device_event", 1, 2174),
    counter("Rx'd Pckt ", 8, 21, 50, DT_BYTE, "dio5911_device_event", 1, 2227),
    counter("Rx'd Msg ", 8, 22, 50, DT_BYTE, "dio5911_device_event", 1, 2230),
    counter("Tx Ack    ", 8, 23, 50, DT_BYTE, "dio5911_device_event", 1, 2226),
    counter("Resets    ", 8, 24, 50, DT_BYTE, "dio5911_device_event", 1, 2207),
    counter("Device9", 9, 3, 1, DT_IPADDRESS, "dio5911_device_address", 1, 36),
    counter(nullptr, 9, 4, 1, DT_ARRAY_BYTE, "dio5911_device_event", 256, 2304),
    counter("QueOpchg  ", 9, 21, 1, DT_BYTE, "dio5911_device_event", 1, 2480),
    counter("SndOpChg  ", 9, 22, 1, DT_BYTE, "dio5911_device_event", 1, 2481),
    counter("Err Qovf1 ", 9, 23, 1, DT_BYTE, "dio5911_device_event", 1, 2449),
    counter("Err Qovf2 ", 9, 24, 1, DT_BYTE, "dio5911_device_event", 1, 2450),
    counter("Tx'd Msg  ", 9, 21, 25, DT_BYTE, "dio5911_device_event", 1, 2485),
    counter("Rx'd Ack  ", 9, 22, 25, DT_BYTE, "dio5911_device_event", 1, 2484),
    counter("Tx retry  ", 9, 23, 25, DT_BYTE, "dio5911_device_event", 1, 2429),
    counter("Exit retry", 9, 24, 25, DT_BYTE, "dio5911_device_event", 1, 2430),
    counter("Rx'd Pckt ", 9, 21, 50, DT_BYTE, "dio5911_device_event", 1, 2483),
    counter("Rx'd Msg ", 9, 22, 50, DT_BYTE, "dio5911_device_event", 1, 2486),
    counter("Tx Ack    ", 9, 23, 50, DT_BYTE, "dio5911_device_event", 1, 2482),
    counter("Resets    ", 9, 24, 50, DT_BYTE, "dio5911_device_event", 1, 2463),
    counter("Device10", 10, 3, 1, DT_IPADDRESS, "dio5911_device_address", 1, 40),
    counter(nullptr, 10, 4, 1, DT_ARRAY_BYTE, "dio5911_device_event", 256, 2560),
    counter("QueOpchg  ", 10, 21, 1, DT_BYTE, "dio5911_device_event", 1, 2736),
    counter("SndOpChg  ", 10, 22, 1, DT_BYTE, "dio5911_device_event", 1, 2737),
    counter("Err Qovf1 ", 10, 23, 1, DT_BYTE, "dio5911_device_event", 1, 2705),
    counter("Err Qovf2 ", 10, 24, 1, DT_BYTE, "dio5911_device_event", 1, 2706),
    counter("Tx'd Msg  ", 10, 21, 25, DT_BYTE, "dio5911_device_event", 1, 2741),
    counter("Rx'd Ack  ", 10, 22, 25, DT_BYTE, "dio5911_device_event", 1, 2740),
    counter("Tx retry  ", 10, 23, 25, DT_BYTE, "dio5911_device_event", 1, 2685),
    counter("Exit retry", 10, 24, 25, DT_BYTE, "dio5911_device_event", 1, 2686),
    counter("Rx'd Pckt ", 10, 21, 50, DT_BYTE, "dio5911_device_event", 1, 2739),
    counter("Rx'd Msg ", 10, 22, 50, DT_BYTE, "dio5911_device_event", 1, 2742),
    counter("Tx Ack    ", 10, 23, 50, DT_BYTE, "dio5911_device_event", 1, 2738),
    counter("Resets    ", 10, 24, 50, DT_BYTE, "dio5911_device_event", 1, 2719),
    counter("Device11", 11, 3, 1, DT_IPADDRESS, "dio5911_device_address", 1, 44),
    counter(nullptr, 11, 4, 1, DT_ARRAY_BYTE, "dio5911_device_event", 256, 2816),
    counter("QueOpchg  ", 11, 21, 1, DT_BYTE, "dio5911_device_event", 1, 2992),
    counter("SndOpChg  ", 11, 22, 1, DT_BYTE, "dio5911_device_event", 1, 2993),
    counter("Err Qovf1 ", 11, 23, 1, DT_BYTE, "dio5911_device_event", 1, 2961),
    counter("Err Qovf2 ", 11, 24, 1, DT_BYTE, "dio5911_device_event", 1, 2962),
    counter("Tx'd Msg  ", 11, 21, 25, DT_BYTE, "dio5911_device_event", 1, 2997),
    counter("Rx'd Ack  ", 11, 22, 25, DT_BYTE, "dio5911_device_event", 1, 2996),
    counter("Tx retry  ", 11, 23, 25, DT_BYTE, "dio5911_device_event", 1, 2941),
    counter("Exit retry", 11, 24, 25, DT_BYTE, "dio5911_device_event", 1, 2942),
    counter("Rx'd Pckt ", 11, 21, 50, DT_BYTE, "dio5911_device_event", 1, 2995),
    counter("Rx'd Msg ", 11, 22, 50, DT_BYTE, "dio5911_device_event", 1, 2998),
    counter("Tx Ack    ", 11, 23, 50, DT_BYTE, "dio5911_device_event", 1, 2994),
    counter("Resets    ", 11, 24, 50, DT_BYTE, "dio5911_device_event", 1, 2975),
    counter("Device12", 12, 3, 1, DT_IPADDRESS, "dio5911_device_address", 1, 48),
    counter(nullptr, 12, 4, 1, DT_ARRAY_BYTE, "dio5911_device_event", 256, 3072),
    counter("QueOpchg  ", 12, 21, 1, DT_BYTE, "dio5911_device_event", 1, 3248),
    counter("SndOpChg  ", 12, 22, 1, DT_BYTE, "dio5911_device_event", 1, 3249),
    counter("Err Qovf1 ", 12, 23, 1, DT_BYTE, "dio5911_device_event", 1, 3217),
    counter("Err Qovf2 ", 12, 24, 1, DT_BYTE, "dio5911_device_event", 1, 3218),
    counter("Tx'd Msg  ", 12, 21, 25, DT_BYTE, "dio5911_device_event", 1, 3253),
    counter("Rx'd Ack  ", 12, 22, 25, DT_BYTE, "dio5911_device_event", 1, 3252),
    counter("Tx retry  ", 12, 23, 25, DT_BYTE, "dio5911_device_event", 1, 3197),
    counter("Exit retry", 12, 24, 25, DT_BYTE, "dio5911_device_event", 1, 3198),
    counter("Rx'd Pckt ", 12, 21, 50, DT_BYTE, "dio5911_device_event", 1, 3251),
    counter("Rx'd Msg ", 12, 22, 50, DT_BYTE, "dio5911_device_event", 1, 3254),
    counter("Tx Ack    ", 12, 23, 50, DT_BYTE, "dio5911_device_event", 1, 3250),
    counter("Resets    ", 12, 24, 50, DT_BYTE, "dio5911_device_event", 1, 3231),
    counter("Device13", 13, 3, 1, DT_IPADDRESS, "dio5911_device_address", 1, 52),
    counter(nullptr, 13, 4, 1, DT_ARRAY_BYTE, "dio5911_device_event", 256, 3328),
    counter("QueOpchg  ", 13, 21, 1, DT_BYTE, "dio5911_device_event", 1, 3504),
    counter("SndOpChg  ", 13, 22, 1, DT_BYTE, "dio5911_device_event", 1, 3505),
    counter("Err Qovf1 ", 13, 23, 1, DT_BYTE, "dio5911_device_event", 1, 3473),
    counter("Err Qovf2 ", 13, 24, 1, DT_BYTE, "dio5911_device_event", 1, 3474),
    counter("Tx'd Msg  ", 13, 21, 25, DT_BYTE, "dio5911_device_event", 1, 3509),
    counter("Rx'd Ack  ", 13, 22, 25, DT_BYTE, "dio5911_device_event", 1, 3508),
    counter("Tx retry  ", 13, 23, 25, DT_BYTE, "dio5911_device_event", 1, 3453),
    counter("Exit retry", 13, 24, 25, DT_BYTE, "dio5911_device_event", 1, 3454),
    counter("Rx'd Pckt ", 13, 21, 50, DT_BYTE, "dio5911_device_event", 1, 3507),
    counter("Rx'd Msg ", 13, 22, 50, DT_BYTE, "dio5911_device_event", 1, 3510),
    counter("Tx Ack    ", 13, 23, 50, DT_BYTE, "dio5911_device_event", 1, 3506),
    counter("Resets    ", 13, 24, 50, DT_BYTE, "dio5911_device_event", 1, 3487),
    counter("Device14", 14, 3, 1, DT_IPADDRESS, "dio5911_device_address", 1, 56),
    counter(nullptr, 14, 4, 1, DT_ARRAY_BYTE, "dio5911_device_event", 256, 3584),
    counter("QueOpchg  ", 14, 21, 1, DT_BYTE, "dio5911_device_event", 1, 3760),
    counter("SndOpChg  ", 14, 22, 1, DT_BYTE, "dio5911_device_event", 1, 3761),
    counter("Err Qovf1 ", 14, 23, 1, DT_BYTE, "dio5911_device_event", 1, 3729),
    counter("Err Qovf2 ", 14, 24, 1, DT_BYTE, "dio5911_device_event", 1, 3730),
    counter("Tx'd Msg  ", 14, 21, 25, DT_BYTE, "dio5911_device_event", 1, 3765),
    counter("Rx'd Ack  ", 14, 22, 25, DT_BYTE, "dio5911_device_event", 1, 3764),
    counter("Tx retry  ", 14, 23, 25, DT_BYTE, "dio5911_device_event", 1, 3709),
    counter("Exit retry", 14, 24, 25, DT_BYTE, "dio5911_device_event", 1, 3710),
    counter("Rx'd Pckt ", 14, 21, 50, DT_BYTE, "dio5911_device_event", 1, 3763),
    counter("Rx'd Msg ", 14, 22, 50, DT_BYTE, "dio5911_device_event", 1, 3766),
    counter("Tx Ack    ", 14, 23, 50, DT_BYTE, "dio5911_device_event", 1, 3762),
    counter("Resets    ", 14, 24, 50, DT_BYTE, "dio5911_device_event", 1, 3743),
    counter("Device15", 15, 3, 1, DT_IPADDRESS, "dio5911_device_address", 1, 60),
    counter(nullptr, 15, 4, 1, DT_ARRAY_BYTE, "dio5911_device_event", 256, 3840),
    counter("QueOpchg  ", 15, 21, 1, DT_BYTE, "dio5911_device_event", 1, 4016),
    counter("SndOpChg  ", 15, 22, 1, DT_BYTE, "dio5911_device_event", 1, 4017),
    counter("Err Qovf1 ", 15, 23, 1, DT_BYTE, "dio5911_device_event", 1, 3985),
    counter("Err Qovf2 ", 15, 24, 1, DT_BYTE, "dio5911_device_event", 1, 3986),
    counter("Tx'd Msg  ", 15, 21, 25, DT_BYTE, "dio5911_device_event", 1, 4021),
    counter("Rx'd Ack  ", 15, 22, 25, DT_BYTE, "dio5911_device_event", 1, 4020),
    counter("Tx retry  ", 15, 23, 25, DT_BYTE, "dio5911_device_event", 1, 3965),
    counter("Exit retry", 15, 24, 25, DT_BYTE, "dio5911_device_event", 1, 3966),
    counter("Rx'd Pckt ", 15, 21, 50, DT_BYTE, "dio5911_device_event", 1, 4019),
    counter("Rx'd Msg ", 15, 22, 50, DT_BYTE, "dio5911_device_event", 1, 4022),
    counter("Tx Ack    ", 15, 23, 50, DT_BYTE, "dio5911_device_event", 1, 4018),
    counter("Resets    ", 15, 24, 50, DT_BYTE, "dio5911_device_event", 1, 3999),
    END,
};

const DATA_DISPLAY display_gblnet_data[] = {
    counter("Mgr", 0, 3, 1, DT_ARRAY_BYTE, "gblnet_debug_mgr_event", 80),
    counter("0  ", 0, 9, 1, DT_ARRAY_BYTE, "gblnet_debug_event", 80, 0),
    counter("1  ", 0, 15, 1, DT_ARRAY_BYTE, "gblnet_debug_event", 80, 80),
    counter("2  ", 1, 3, 1, DT_ARRAY_BYTE, "gblnet_debug_event", 80, 160),
    counter("3  ", 1, 9, 1, DT_ARRAY_BYTE, "gblnet_debug_event", 80, 240),
    counter("4  ", 1, 15, 1, DT_ARRAY_BYTE, "gblnet_debug_event", 80, 320),
    counter("5  ", 2, 3, 1, DT_ARRAY_BYTE, "gblnet_debug_event", 80, 400),
    counter("6  ", 2, 9, 1, DT_ARRAY_BYTE, "gblnet_debug_event", 80, 480),
    counter("7  ", 2, 15, 1, DT_ARRAY_BYTE, "gblnet_debug_event", 80, 560),
    counter("8  ", 3, 3, 1, DT_ARRAY_BYTE, "gblnet_debug_event", 80, 640),
    counter("9  ", 3, 9, 1, DT_ARRAY_BYTE, "gblnet_debug_event", 80, 720),
    counter("10 ", 3, 15, 1, DT_ARRAY_BYTE, "gblnet_debug_event", 80, 800),
    counter("11 ", 4, 3, 1, DT_ARRAY_BYTE, "gblnet_debug_event", 80, 880),
    counter("12 ", 4, 9, 1, DT_ARRAY_BYTE, "gblnet_debug_event", 80, 960),
    counter("13 ", 4, 15, 1, DT_ARRAY_BYTE, "gblnet_debug_event", 80, 1040),
    counter("14 ", 5, 3, 1, DT_ARRAY_BYTE, "gblnet_debug_event", 80, 1120),
    counter("15 ", 5, 9, 1, DT_ARRAY_BYTE, "gblnet_debug_event", 80, 1200),
    counter("16 ", 5, 15, 1, DT_ARRAY_BYTE, "gblnet_debug_event", 80, 1280),
    counter("17 ", 6, 3, 1, DT_ARRAY_BYTE, "gblnet_debug_event", 80, 1360),
    counter("18 ", 6, 9, 1, DT_ARRAY_BYTE, "gblnet_debug_event", 80, 1440),
    counter("19 ", 6, 15, 1, DT_ARRAY_BYTE, "gblnet_debug_event", 80, 1520),
    counter("20 ", 7, 3, 1, DT_ARRAY_BYTE, "gblnet_debug_event", 80, 1600),
    counter("21 ", 7, 9, 1, DT_ARRAY_BYTE, "gblnet_debug_event", 80, 1680),
    counter("22 ", 7, 15, 1, DT_ARRAY_BYTE, "gblnet_debug_event", 80, 1760),
    counter("23 ", 8, 3, 1, DT_ARRAY_BYTE, "gblnet_debug_event", 80, 1840),
    counter("24 ", 8, 9, 1, DT_ARRAY_BYTE, "gblnet_debug_event", 80, 1920),
    counter("25 ", 8, 15, 1, DT_ARRAY_BYTE, "gblnet_debug_event", 80, 2000),
    counter("26 ", 9, 3, 1, DT_ARRAY_BYTE, "gblnet_debug_event", 80, 2080),
    counter("27 ", 9, 9, 1, DT_ARRAY_BYTE, "gblnet_debug_event", 80, 2160),
    counter("28 ", 9, 15, 1, DT_ARRAY_BYTE, "gblnet_debug_event", 80, 2240),
    counter("29 ", 10, 3, 1, DT_ARRAY_BYTE, "gblnet_debug_event", 80, 2320),
    counter("30 ", 10, 9, 1, DT_ARRAY_BYTE, "gblnet_debug_event", 80, 2400),
    counter("31 ", 10, 15, 1, DT_ARRAY_BYTE, "gblnet_debug_event", 80, 2480),
    counter("32 ", 11, 3, 1, DT_ARRAY_BYTE, "gblnet_debug_event", 80, 2560),
    counter("33 ", 11, 9, 1, DT_ARRAY_BYTE, "gblnet_debug_event", 80, 2640),
    counter("34 ", 11, 15, 1, DT_ARRAY_BYTE, "gblnet_debug_event", 80, 2720),
    counter("35 ", 12, 3, 1, DT_ARRAY_BYTE, "gblnet_debug_event", 80, 2800),
    counter("36 ", 12, 9, 1, DT_ARRAY_BYTE, "gblnet_debug_event", 80, 2880),
    counter("37 ", 12, 15, 1, DT_ARRAY_BYTE, "gblnet_debug_event", 80, 2960),
    counter("38 ", 13, 3, 1, DT_ARRAY_BYTE, "gblnet_debug_event", 80, 3040),
    counter("39 ", 13, 9, 1, DT_ARRAY_BYTE, "gblnet_debug_event", 80, 3120),
    counter("40 ", 13, 15, 1, DT_ARRAY_BYTE, "gblnet_debug_event", 80, 3200),
    END,
};

const DATA_DISPLAY null_page_type[] = {END, END};
