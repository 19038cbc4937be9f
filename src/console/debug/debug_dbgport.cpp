// Debug pages of ports, networks, tally areas and queues, threads and variables, and the
// services around the pages: page types enabled by name, the debug-flag and debug-channel
// variables, debug-flag labels, page printing into the debug file, the network address editor
// of the system page and the debug file viewer. Owns the ping page's target and socket list,
// the display-speed log, the page-print memory and the editor's kept interface number.
#include "console/debug/dbgport.h"

#include "console/debug/dbgmodel.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "comm/devmodel.h"
#include "comm/devsetup.h"
#include "comm/ip/netset.h"
#include "comm/ip/tcpip.h"
#include "comm/ports.h"
#include "comm/serial/async.h"
#include "console/console.h"
#include "console/debug/dbgtable.h"
#include "core/comled.h"
#include "exec/report.h"
#include "exec/taskcheck.h"
#include "exec/tick.h"
#include "log/debugfile.h"
#include "log/keys.h"
#include "log/logger.h"
#include "log/screen.h"
#include "memory/array.h"
#include "memory/pgmmem.h"
#include "memory/sdvalloc.h"
#include "memory/sdvlock.h"
#include "net/global/gblnodes.h"
#include "port/win32.h"
#include "router/router.h"
#include "router/tallyq.h"
#include "statdev/names.h"
#include "statdev/statdev.h"
#include "tally/tally.h"
#include "tally/tarea.h"
#include "var/named.h"
#include "var/sysvar.h"
#include "var/varhooks.h"

// ---- State ----

WORD debug_device = 0xFFFF;
LONG debug_interval = 1000;
LONG debug_timeout = 2000;
DWORD cpu_slack_test_interation;
char debug_hostname[DEBUG_HOSTNAME_SIZE] = "0.0.0.0";

UMD_SPEED debug_umd_speed_log[UMD_SPEED_LOG_SIZE];
LONG usl_in_progress_timer;
LONG usl_in_progress_gtick;
BOOL usl_newpage;

DBG_LINE_DUMP dbg_page_line_dump[DBG_SCREEN_MAX];
DBGPORT_GPI_DUMPS dbgport_gpi_dumps;

WORD dbg_kept_interface_no = 56;
BYTE debug_tally_status[DEBUG_TALLY_STATUS_SIZE];

namespace {

constexpr WORD NONE16 = 0xFFFF;
constexpr int FIRST_ROW = 3;
constexpr int LAST_LIST_ROW = 22;
constexpr int ROWS_A_PAGE = 20;

const char spaces[81] =
    "                                                                                ";

// Page lines are cut at the screen's edge by design, so they are formatted without the cut
// report of the bounded print helper; the buffer still bounds every line.
void line_printf(char *buffer, size_t size, const char *format, ...) ZEB_PRINTF(3, 4);
void line_printf(char *buffer, size_t size, const char *format, ...) {
    if (size == 0)
        return;
    va_list args;
    va_start(args, format);
    int n = vsnprintf(buffer, size, format, args);
    va_end(args);
    if (n < 0)
        buffer[0] = 0;
}
#define OUT(...) line_printf(output_buffer, sizeof output_buffer, __VA_ARGS__)

template <class Pass> int page_loop(Pass pass) {
    for (;;) {
        dbg_pass s = dbg_pass_begin();
        if (!pass(s))
            return 0;
        if (dbg_pass_end())
            return 0;
    }
}
using pass_state = dbg_pass;

WORD snapshot_mode() {
    EnterCriticalSection(&cs_page_change);
    WORD m = display_mode;
    LeaveCriticalSection(&cs_page_change);
    return m;
}
void set_mode_on_entry() {
    EnterCriticalSection(&cs_page_change);
    display_mode = 0;
    display_offset = 0;
    LeaveCriticalSection(&cs_page_change);
}

} // namespace

dbg_pass dbg_pass_begin() {
    dbg_pass s;
    s.page = get_page_no();
    EnterCriticalSection(&cs_page_change);
    s.type = page_type;
    s.init = page_init;
    page_init = FALSE;
    LeaveCriticalSection(&cs_page_change);
    if (s.init)
        new_screen(s.type);
    return s;
}

BOOL dbg_pass_end() {
    debug_page_priority_step();
    return check_page_type();
}

void dbg_item_step() {
    Sleep(0);
    debug_page_priority_step();
}

BOOL dbg_page_type_changed() {
    return check_page_type();
}

void dbg_rows::put(int line, const char *text) {
    if (line < 1 || line > 24)
        return;
    scr_puts(line, 1, text);
    size_t len = strlen(text);
    if (len > 79)
        len = 79;
    WORD now = static_cast<WORD>(len);
    if (now < end[line]) {
        size_t blank = end[line] - now;
        if (blank > 80)
            blank = 80;
        char pad[81];
        memcpy(pad, spaces, blank);
        pad[blank] = 0;
        scr_puts(line, 1 + now, pad);
    }
    end[line] = now;
}

// ---- Page types by name ----

int dbg_page_type_find(const char *name) {
    if (!name || !*name)
        return -1;
    size_t n = strlen(name);
    for (int t = 0; t < DBG_SCREEN_MAX; t++)
        if (page_type_name[t] && strncmp(page_type_name[t], name, n) == 0)
            return t;
    return -1;
}

BOOL dbg_page_type_enable_pages(const char *name, BOOL set, int pages) {
    int type = dbg_page_type_find(name);
    if (type < 0)
        return FALSE;
    if (pages > 0xFFFF) {
        report_error(ERR_WARNING, "debug page count too large");
        return FALSE;
    }
    enable_page_type[type] = set ? TRUE : FALSE;
    if (pages >= 0)
        max_pages[type] = static_cast<WORD>(pages);
    return TRUE;
}

BOOL _dbg_page_type_enable(const char *name, BOOL set) {
    return dbg_page_type_enable_pages(name, set, -1);
}

BOOL dbg_page_type_setup(const char *name, int pages) {
    return dbg_page_type_enable_pages(name, TRUE, pages);
}

BOOL dbg_page_type_enable_by_index(int index, BOOL set) {
    if (!dbg_page_type_valid(index))
        return FALSE;
    enable_page_type[index] = set ? TRUE : FALSE;
    return TRUE;
}

void dbgport_bind() {
    sysvar_handler_register(SV_DEBUG_FLAG, debug_variable_hdlr, nullptr);
    sysvar_handler_register(SV_DEBUG_CHANNEL, debug_variable_hdlr, nullptr);
}

// ---- The debug-flag and debug-channel variables ----

namespace {

// "%hd" as scanf reads it: leading blanks, a sign, digits; the value as a 16-bit number.
// Returns the character after the number, or nullptr when there is no number.
const char *read_short(const char *p, int16_t *value) {
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v')
        p++;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    if (!isdigit(static_cast<unsigned char>(*p)))
        return nullptr;
    unsigned long v = 0;
    while (isdigit(static_cast<unsigned char>(*p))) {
        if (v < 0x100000)
            v = v * 10 + static_cast<unsigned long>(*p - '0');
        p++;
    }
    if (negative)
        v = 0x100000000UL - v;
    *value = static_cast<int16_t>(static_cast<uint16_t>(v & 0xFFFF));
    return p;
}

void debug_flag_variable(const char *text) {
    const char *p = text;
    while (*p) {
        int16_t flag = 0, value = 0;
        const char *q = read_short(p, &flag);
        if (!q || *q != ',')
            return;
        q = read_short(q + 1, &value);
        if (!q)
            return;
        WORD number = static_cast<WORD>(flag);
        if (number < NUM_DEBUG_FLAG)
            __atomic_store_n(&debug_flag[number], static_cast<BOOL>(static_cast<WORD>(value)),
                             __ATOMIC_RELAXED);
        while (*q && !isdigit(static_cast<unsigned char>(*q)))
            q++;
        p = q;
    }
}

void debug_channel_variable(const char *text) {
    const char *p = text;
    while (*p == ' ' || *p == '\t')
        p++;
    if (!*p || strcasecmp(p, "disable") == 0) {
        __atomic_store_n(&debug_channel, WORD{255}, __ATOMIC_RELAXED);
        return;
    }
    unsigned long n = 0;
    const char *q = p;
    while (isdigit(static_cast<unsigned char>(*q))) {
        if (n < 0x100000)
            n = n * 10 + static_cast<unsigned long>(*q - '0');
        q++;
    }
    while (*q == ' ' || *q == '\t' || *q == '\r' || *q == '\n')
        q++;
    if (q == p || *q) {
        report_error(ERR_WARNING, "_SYSVAR_DEBUG_CHANNEL is not a number");
        return;
    }
    WORD channel = static_cast<WORD>(n & 0xFFFF);
    if (channel <= 15)
        __atomic_store_n(&debug_channel, channel, __ATOMIC_RELAXED);
}

} // namespace

void debug_variable_hdlr(int32_t type, const char *text) {
    if (!text)
        return;
    if (type == SV_DEBUG_FLAG)
        debug_flag_variable(text);
    else if (type == SV_DEBUG_CHANNEL)
        debug_channel_variable(text);
}

BOOL debug_flag_name(int index, char *name, size_t size) {
    if (index < 0 || !name || size == 0)
        return FALSE;
    int n = 0;
    for (const DATA_DISPLAY *row = display_debug_flags; row->type != DT_TERM; row++) {
        if (!row->is_flag)
            continue;
        if (n++ != index)
            continue;
        const char *label = row->str ? row->str : "";
        size_t len = strnlen(label, size - 1);
        memcpy(name, label, len);
        name[len] = 0;
        return TRUE;
    }
    return FALSE;
}

// ---- Page printing ----

namespace {
struct print_memory {
    WORD page_no = NONE16;
    PAGETYPE page_type = -1;
    WORD display_mode = NONE16;
    WORD status_device_text_display = NONE16;
    BOOL memory_info_display = FALSE;
    BOOL active = FALSE;
};
print_memory dbgprn;
} // namespace

void debug_page_print() {
    EnterCriticalSection(&cs_page_change);
    PAGETYPE shown = page_type;
    BOOL active = debug_page_print_active;
    LeaveCriticalSection(&cs_page_change);
    if (shown != 0 && active != dbgprn.active) {
        screen_header(shown);
        dbgprn.active = active;
    }
    if (!active) {
        dbgprn.page_no = NONE16;
        dbgprn.page_type = -1;
        dbgprn.display_mode = NONE16;
        return;
    }
    EnterCriticalSection(&cs_page_change);
    shown = page_type;
    WORD page = static_cast<WORD>(page_no);
    BOOL same = page == dbgprn.page_no && shown == dbgprn.page_type;
    dbgprn.page_no = page;
    dbgprn.page_type = shown;
    dbgprn.display_mode = display_mode;
    dbgprn.status_device_text_display = status_device_text_display;
    dbgprn.memory_info_display = memory_info_display;
    LeaveCriticalSection(&cs_page_change);
    if (same && shown != 0)
        return;
    debug_file_lock();
    if (FILE *f = debug_file_writeable()) {
        int rows = video_max_row();
        int cols = video_max_col();
        if (rows > VIDEO_ROWS)
            rows = VIDEO_ROWS;
        if (cols > VIDEO_COLS || cols <= 0)
            cols = VIDEO_COLS;
        for (int row = 0; row < rows; row++) {
            char line[100] = {};
            video_read(line, nullptr, row, 0, cols);
            line[cols] = 0;
            fprintf(f, "\n%*.*s", cols, cols, line);
        }
        fputs("\n", f);
        fflush(f);
    }
    debug_file_unlock();
}

void debug_page_print_page0() {
    EnterCriticalSection(&cs_page_change);
    PAGETYPE shown = page_type;
    LeaveCriticalSection(&cs_page_change);
    if (shown == 0)
        debug_page_print();
}

// ---- The network address editor of the system page ----

namespace {

// The data of an editable item: one of the 20 addresses, or the interface number.
int ip_item_address_number(const DATA_DISPLAY *row) {
    const DWORD *first = &comtcpip_local_network_info[0][0];
    const DWORD *p = static_cast<const DWORD *>(row->ptr);
    if (p >= first && p < first + MAX_NETWORK_DEVICES * 5)
        return static_cast<int>(p - first);
    return -1;
}
bool ip_item_is_interface(const DATA_DISPLAY *row) {
    return row->ptr == &my_interface_no;
}
bool ip_item(const DATA_DISPLAY *row) {
    return row && row->type != DT_TERM &&
           (ip_item_address_number(row) >= 0 || ip_item_is_interface(row));
}

void edit_clear() {
    memset(edit_buffer, ' ', DBG_EDIT_BUFFER_SIZE - 1);
    edit_buffer[DBG_EDIT_BUFFER_SIZE - 1] = 0;
    edit_buffer[0] = '_';
    edit_buffer_put = 0;
}

// Four dotted decimal numbers of 0 to 255, nothing else.
bool dotted_address(const char *text, DWORD *address) {
    DWORD value = 0;
    const char *p = text;
    for (int part = 0; part < 4; part++) {
        if (part && *p++ != '.')
            return false;
        int digits = 0;
        DWORD n = 0;
        while (isdigit(static_cast<unsigned char>(*p)) && digits < 4) {
            n = n * 10 + static_cast<DWORD>(*p++ - '0');
            digits++;
        }
        if (digits == 0 || digits > 3 || n > 255)
            return false;
        value = value << 8 | n;
    }
    if (*p)
        return false;
    *address = value;
    return true;
}

void edit_enter(const DATA_DISPLAY *item) {
    edit_buffer[edit_buffer_put < DBG_EDIT_BUFFER_SIZE ? edit_buffer_put
                                                       : DBG_EDIT_BUFFER_SIZE - 1] = 0;
    int number = ip_item_address_number(item);
    if (number >= 0) {
        DWORD address = 0;
        if (!dotted_address(edit_buffer, &address)) {
            report_error(ERR_WARNING, "network address not stored: not a dotted address");
            return;
        }
        int chosen;
        {
            std::lock_guard<std::mutex> guard(cs_netinfo);
            comtcpip_local_network_info[number / 5][number % 5] = address;
            chosen = commtcpip_local_network_gateway_validate(static_cast<WORD>(number / 5));
        }
        if (chosen < 0)
            dbg_printf("\ngateway is invalid");
        return;
    }
    if (ip_item_is_interface(item)) {
        const char *p = edit_buffer;
        DWORD n = 0;
        int digits = 0;
        while (isdigit(static_cast<unsigned char>(*p)) && digits < 6) {
            n = n * 10 + static_cast<DWORD>(*p++ - '0');
            digits++;
        }
        if (digits == 0 || *p || n > 55) {
            report_error(ERR_WARNING, "interface number not stored: 0 to 55 only");
            return;
        }
        if (dbg_kept_interface_no == 56)
            dbg_kept_interface_no = my_interface_no;
        __atomic_store_n(&my_interface_no, static_cast<WORD>(n), __ATOMIC_RELAXED);
    }
}

} // namespace

const DATA_DISPLAY *find_first_ip_address_screen_item() {
    for (const DATA_DISPLAY *row = display_system_event; row->type != DT_TERM; row++)
        if (row->ptr == &comtcpip_local_network_info[0][0] || ip_item_is_interface(row))
            return row;
    return nullptr;
}

const DATA_DISPLAY *find_next_ip_address_screen_item() {
    const DATA_DISPLAY *current = current_screen_item.load();
    if (!current)
        return find_first_ip_address_screen_item();
    const DATA_DISPLAY *row = current + 1;
    for (int pass = 0; pass < 2; pass++) {
        for (; row->type != DT_TERM; row++)
            if (ip_item(row))
                return row;
        row = display_system_event;
    }
    return current;
}

void setup_ip_address(int key) {
    const DATA_DISPLAY *item = current_screen_item.load();
    if (key == '.' || (key >= '0' && key <= '9')) {
        if (!item) {
            current_screen_item.store(find_first_ip_address_screen_item());
            edit_clear();
        }
        if (edit_buffer_put < DBG_EDIT_BUFFER_SIZE - 1) {
            edit_buffer[edit_buffer_put++] = static_cast<char>(key);
            if (edit_buffer_put < DBG_EDIT_BUFFER_SIZE - 1) {
                edit_buffer[edit_buffer_put] = '_';
                edit_buffer[edit_buffer_put + 1] = 0;
            } else {
                edit_buffer[edit_buffer_put] = 0;
            }
        }
        return;
    }
    switch (key) {
    case 8:
        if (edit_buffer_put > 0 && edit_buffer_put < DBG_EDIT_BUFFER_SIZE) {
            edit_buffer[edit_buffer_put] = ' ';
            edit_buffer_put--;
            edit_buffer[edit_buffer_put] = '_';
        }
        break;
    case 9:
        current_screen_item.store(item ? find_next_ip_address_screen_item()
                                       : find_first_ip_address_screen_item());
        edit_clear();
        break;
    case 13:
        if (item) {
            edit_enter(item);
            edit_clear();
        }
        break;
    case 1061: // F3
        comtcpip_local_network_info_save2_queue();
        break;
    case 1062: // F4
        comtcpip_local_network_info_dump();
        if (dbg_kept_interface_no <= 55)
            __atomic_store_n(&my_interface_no, dbg_kept_interface_no, __ATOMIC_RELAXED);
        dbg_kept_interface_no = 56;
        break;
    default:
        break;
    }
}

// ---- "Comm port assignments" ----

void dump_comm_ports_pass(WORD page) {
    static const WORD hardware_order[] = {0, 1, 2, 3, 4, 5};
    WORD k = 0;
    for (WORD hardware : hardware_order) {
        WORD index = 0;
        WORD model = 0, num_device = 0;
        PPORT pport = 0;
        char name[29];
        while (comm_port_hardware_next(&index, hardware, &model, &pport, &num_device, name,
                                       sizeof name)) {
            if (k / ROWS_A_PAGE == page) {
                const char *model_name = model < NUM_DEVICE_MODEL ? comm_device_name(model) : "?";
                if (hardware == 0) {
                    const char *format =
                        pport < COMM_ASYNC_FORMAT_SLOTS ? comm_async_format[pport] : "";
                    OUT("%-10s %-8s %-4d %-4d %-15s ", name, model_name, num_device, pport, format);
                } else {
                    OUT("%-10s %-8s %-4d %-4s %-15s ", name, model_name, num_device, "", "");
                }
                int column = k / ROWS_A_PAGE;
                scr_puts(FIRST_ROW + k % ROWS_A_PAGE, column < 1 ? 1 : column, output_buffer);
            }
            k++;
        }
    }
}

int dump_comm_ports(int) {
    return page_loop([](const pass_state &s) {
        dump_comm_ports_pass(s.page);
        return TRUE;
    });
}

// ---- "Tally Areas " ----

void dump_tally_areas_pass(WORD page, WORD mode) {
    if (page >= NUM_TALLY_AREA)
        return;
    for (WORD type = 0; type < NUM_TALLY_TYPE_PER_AREA; type++) {
        output_buffer[0] = 0;
        if (mode == 0)
            tally_area_dump(output_buffer, sizeof output_buffer, page, type);
        else
            tally_status_dump(output_buffer, sizeof output_buffer, page, type);
        scr_clear_line(FIRST_ROW + type, 1);
        scr_puts(FIRST_ROW + type, 1, output_buffer);
    }
}

int dump_tally_areas(int) {
    return page_loop([](const pass_state &s) {
        dump_tally_areas_pass(s.page, snapshot_mode());
        return TRUE;
    });
}

// ---- "COMLED info" and "GBLNET info" ----

int dump_comled(int) {
    return page_loop([](const pass_state &s) {
        WORD mode = snapshot_mode();
        for (WORD row = 0; row < 16; row++) {
            WORD index = static_cast<WORD>(16 * s.page + row);
            output_buffer[0] = 0;
            comled_dump(mode, index, output_buffer, sizeof output_buffer);
            scr_puts(FIRST_ROW + index % 16, 1, output_buffer);
        }
        return TRUE;
    });
}

int dump_gblnet(int) {
    return page_loop([](const pass_state &s) {
        WORD mode = snapshot_mode();
        for (WORD row = 0; row < 16; row++) {
            WORD index = static_cast<WORD>(16 * s.page + row);
            output_buffer[0] = 0;
            gblnet_dump_node(debug_dump_port, index, output_buffer, sizeof output_buffer, mode);
            scr_puts(FIRST_ROW + index % 16, 1, output_buffer);
        }
        return TRUE;
    });
}

// ---- "Global variables" ----

void dump_global_variable_pass(dbg_rows &rows, WORD page, WORD offset) {
    // The name index keeps a pointer to the scan's workspace between calls: it must outlive
    // this pass.
    static HASHSCAN_WKSPC wkspc;
    wkspc = {};
    char name[27];
    WORD user_index = 0;
    WORD k = 0;
    static char value[512];
    for (WORD found = variable_global_dump(&wkspc, name, sizeof name, &user_index); found;
         found = variable_global_dump(nullptr, name, sizeof name, &user_index), k++) {
        if (k / ROWS_A_PAGE != page) {
            if (k / ROWS_A_PAGE > page)
                break;
            continue;
        }
        BYTE event = 0;
        WORD length =
            get_variable2(NULL_HASH_HDL, VARTYPE_PUBLIC, name, value, sizeof value, &event);
        if (length) {
            if (offset < length)
                OUT("%04d %30.30s:%.*s", user_index, name, 224, value + offset);
            else
                OUT("%04d %30.30s:", user_index, name);
        } else {
            OUT("[%02x] %30.30s:<name too long/deleted ?>", event, name);
        }
        rows.put(FIRST_ROW + k % ROWS_A_PAGE, output_buffer);
    }
}

int dump_global_variable(int) {
    set_mode_on_entry();
    dbg_rows rows;
    rows.reset(80);
    return page_loop([&rows](const pass_state &s) {
        dump_global_variable_pass(rows, s.page, display_offset);
        return TRUE;
    });
}

// ---- "Thread activity" ----

BOOL dump_thread_activity_pass(WORD page, WORD mode) {
    static BOOL (*const line[4])(char *, int, WORD) = {
        dump_thread_activity1, dump_thread_activity2, dump_thread_activity3, dump_thread_activity4};
    for (WORD row = 0; row < 16; row++) {
        WORD task = static_cast<WORD>(16 * page + row);
        output_buffer[0] = 0;
        if (line[mode % 4](output_buffer, sizeof output_buffer, task))
            break;
        scr_puts(FIRST_ROW + row, 1, output_buffer);
    }
    return TRUE;
}

int dump_thread_activity(int) {
    return page_loop(
        [](const pass_state &s) { return dump_thread_activity_pass(s.page, snapshot_mode()); });
}

// ---- "Generic tally status" ----

void dump_tally_status_pass(WORD page) {
    for (int row = 0; row < 16; row++) {
        DWORD first = 256u * page + 16u * row;
        if (first + 16 > DEBUG_TALLY_STATUS_SIZE)
            break;
        OUT("%04d: ", static_cast<int>(first));
        scr_puts(FIRST_ROW + row, 1, output_buffer);
        char bytes[16 * 3 + 1];
        for (int i = 0; i < 16; i++)
            line_printf(bytes + 3 * i, 4, "%02x ",
                        __atomic_load_n(&debug_tally_status[first + i], __ATOMIC_RELAXED));
        scr_puts(FIRST_ROW + row, 7, bytes);
    }
}

int dump_tally_status(int) {
    return page_loop([](const pass_state &s) {
        dump_tally_status_pass(s.page);
        return TRUE;
    });
}

// ---- "Test CPU Slack" ----

int test_cpu_slack(int) {
    DWORD start = read_timer_tick() * 2;
    DWORD n = 0, passes = 0;
    DWORD slot[20] = {};
    return page_loop([&](const pass_state &) {
        if (entry_value) {
            OUT("\rinterations: %d                         ", static_cast<int>(entry_value));
            scr_puts(FIRST_ROW, 1, output_buffer);
            passes = 0;
            return TRUE;
        }
        if (++passes > cpu_slack_test_interation) {
            DWORD now = read_timer_tick() * 2;
            slot[n % 20] = now - start;
            start = now;
            passes = 0;
            DWORD sum = 0;
            for (DWORD v : slot)
                sum += v;
            OUT("\r%d,%d ticks over %d interations         ", static_cast<int>(slot[n % 20]),
                static_cast<int>(sum / 20), static_cast<int>(cpu_slack_test_interation));
            scr_puts(FIRST_ROW, 1, output_buffer);
            n++;
        }
        return TRUE;
    });
}

// ---- "UMD Speed" ----

void debug_umd_speed_log_clear() {
    memset(debug_umd_speed_log, 0, sizeof debug_umd_speed_log);
}

void dump_umd_speed_pass(WORD page) {
    if (!statdev_store_ready())
        return;
    SDVIDX index = 0;
    OBJIDX port = NULL_OBJIDX;
    WORD k = 0;
    while (sdvalloc_scan_all(&index, &port)) {
        debug_page_read_gate();
        DWORD elapsed = 0;
        {
            statdev_lockr device(index);
            if (device) {
                EnterCriticalSection(&cs_umd_speed);
                elapsed = debug_umd_speed_log[index & 0xFFF].elapsed;
                LeaveCriticalSection(&cs_umd_speed);
                char address[29] = "", name[28] = "";
                if (elapsed && statdev_get_address(address, sizeof address, index) &&
                    statdev_get_name(name, sizeof name, index)) {
                    if (k / ROWS_A_PAGE == page) {
                        OUT("%03d:%10s:%-10s %4d ", static_cast<int>(index), address, name,
                            static_cast<int>(elapsed));
                        scr_puts(FIRST_ROW + k % ROWS_A_PAGE, 1, output_buffer);
                    }
                    k++;
                }
            }
        }
        Sleep(0);
        if (dbg_page_type_changed())
            return;
    }
}

int dump_umd_speed(int) {
    return page_loop([](const pass_state &s) {
        EnterCriticalSection(&cs_umd_speed);
        BOOL redraw = usl_newpage;
        usl_newpage = FALSE;
        LeaveCriticalSection(&cs_umd_speed);
        if (redraw)
            new_screen(s.type);
        dump_umd_speed_pass(s.page);
        return TRUE;
    });
}

void debug_usl_event(US_EVENT, DWORD) {}

void debug_usl_tick() {
    EnterCriticalSection(&cs_umd_speed);
    if (usl_in_progress_timer > 0) {
        LONG now = static_cast<LONG>(read_timer_tick());
        usl_in_progress_timer -= now - usl_in_progress_gtick;
        usl_in_progress_gtick = now;
    }
    LeaveCriticalSection(&cs_umd_speed);
}

int usl_tallymsg() {
    return 0;
}
void check_sony_tables() {}
BOOL check_sony_tables2() {
    return TRUE;
}

// ---- The network test page ----

void ping_network_enter(ping_view &view) {
    view = ping_view{};
    line_printf(debug_hostname, sizeof debug_hostname, "0.0.0.0");
    WORD socket = 0;
    char *hostname = nullptr;
    for (BOOL first = TRUE; view.socks < 32 && comtcpip_socket_scan(&socket, &hostname, first);
         first = FALSE) {
        line_printf(view.sock[view.socks].hostname, sizeof view.sock[0].hostname, "%.15s",
                    hostname ? hostname : "");
        view.socks++;
    }
    view.timer = read_timer_tick();
    view.last_entry_mode = entry_mode;
}

void ping_network_pass(ping_view &view) {
    int mode = entry_mode;
    if (mode != view.last_entry_mode && view.last_entry_mode == 0) {
        OUT("%-80s", "");
        scr_puts(FIRST_ROW, 1, output_buffer);
    }
    view.last_entry_mode = mode;
    switch (mode) {
    case 1060:
        OUT("%d.%d.%d.%d %d    ", static_cast<int>(debug_ipaddress_edit >> 24 & 0xFF),
            static_cast<int>(debug_ipaddress_edit >> 16 & 0xFF),
            static_cast<int>(debug_ipaddress_edit >> 8 & 0xFF),
            static_cast<int>(debug_ipaddress_edit & 0xFF), static_cast<int>(debug_ipaddress_octet));
        break;
    case 1061:
        OUT("%03d %d   ", debug_device, static_cast<int>(entry_value));
        break;
    case 1062:
        OUT("%03d %d   ", static_cast<int>(debug_interval), static_cast<int>(entry_value));
        break;
    case 1063:
        OUT("%03d %d   ", static_cast<int>(debug_timeout), static_cast<int>(entry_value));
        break;
    case 0:
        OUT("intvl:%d tmo:%d %s ping:%03d success:%03d   ", static_cast<int>(debug_interval),
            static_cast<int>(debug_timeout), debug_hostname, static_cast<int>(view.pings),
            static_cast<int>(view.successes));
        break;
    default:
        OUT("??? ");
        break;
    }
    scr_puts(FIRST_ROW, 1, output_buffer);
    for (WORD i = 0; i < view.socks; i++) {
        OUT("%02d:%-15s", i, view.sock[i].hostname);
        scr_puts(5 + i / 4, 1 + 20 * (i % 4), output_buffer);
    }
    if (debug_device == NONE16 && debug_ipaddress != 0) {
        DWORD a = debug_ipaddress;
        line_printf(debug_hostname, sizeof debug_hostname, "%d.%d.%d.%d",
                    static_cast<int>(a >> 24 & 0xFF), static_cast<int>(a >> 16 & 0xFF),
                    static_cast<int>(a >> 8 & 0xFF), static_cast<int>(a & 0xFF));
        debug_ipaddress = 0;
        view.pings = view.successes = 0;
    } else if (debug_device != NONE16) {
        line_printf(debug_hostname, sizeof debug_hostname, "%s",
                    debug_device < view.socks ? view.sock[debug_device].hostname : "0.0.0.0");
        debug_device = NONE16;
        view.pings = view.successes = 0;
    }
    DWORD now = read_timer_tick();
    if (mode != 0) {
        view.timer = now;
        return;
    }
    LONG interval = debug_interval > 0 ? debug_interval : 0;
    if (static_cast<LONG>(now - view.timer) > interval) {
        view.timer = now;
        Sleep(static_cast<DWORD>(interval));
        if (debug_hostname[0] && strcmp(debug_hostname, "0.0.0.0") != 0) {
            view.pings++;
            if (Ping(debug_hostname, 1, FALSE, static_cast<int>(debug_timeout)) > 0)
                view.successes++;
        }
    }
}

int ping_network(int) {
    ping_view view;
    ping_network_enter(view);
    return page_loop([&view](const pass_state &) {
        ping_network_pass(view);
        return TRUE;
    });
}

// ---- "Tally Queues" ----

namespace {

const char *const dump_tally_queue_type[2] = {"ITERATE", "UPDATE "};
struct tally_queue_view_state {
    WORD mode = 0;
    WORD submode = 0;
};
tally_queue_view_state tq_header;

// One queue entry of the kind and queue; the position of the next, 0xFFFF at the end.
WORD tally_queue_entry(WORD mode, WORD submode, WORD object, WORD position, char *buffer,
                       WORD size) {
    buffer[0] = 0;
    // An input or output not in use (or a pool not yet made) has no queue to walk.
    WORD at = object;
    if (mode < 2 &&
        !(next_used<router_lock>(mode == 0 ? atp_router_input : atp_router_output, &at) &&
          at == object))
        return NONE16;
    switch (mode) {
    case 0:
        return submode ? router_input_tally_update_dump(object, position, buffer, size)
                       : router_input_tally_iterate_dump(object, position, buffer, size);
    case 1:
        return submode ? router_output_tally_update_dump(object, position, buffer, size)
                       : router_output_tally_iterate_dump(object, position, buffer, size);
    case 2: {
        // GPI inputs are numbered 0 to 10239: a larger page has no queue to show.
        if (object >= DBG_GPI_INPUTS)
            return NONE16;
        auto dump =
            submode ? dbgport_gpi_dumps.tally_update_dump : dbgport_gpi_dumps.tally_iterate_dump;
        return dump ? dump(object, position, buffer, size) : NONE16;
    }
    case 3:
        return submode ? variable_tally_update_dump(object, position, buffer, size)
                       : variable_tally_iterate_dump(object, position, buffer, size);
    default:
        return NONE16;
    }
}

} // namespace

void dump_tally_queue_screen_header(PAGETYPE type) {
    if (!dbg_page_type_valid(type) || max_pages[type] == 0)
        return;
    WORD mode = tq_header.mode, submode = tq_header.submode;
    const char *mode_name = mode < DBG_PAGE_MODE_NAMES ? page_mode_name[type][mode] : nullptr;
    if (mode_name && *mode_name)
        OUT("%s - %s", mode_name, submode < 2 ? dump_tally_queue_type[submode] : "?");
    else
        OUT("%s%s%s", log_marks.xover_zeb_a_or_b_text ? log_marks.xover_zeb_a_or_b_text() : "",
            log_marks.xover_zeb_active_text ? log_marks.xover_zeb_active_text() : "",
            page_type_name[type]);
    scr_puts(1, 1, output_buffer);
    WORD page = get_page_no();
    char name[64] = "";
    static const BYTE kinds[4] = {TIOBJ_RIN, TIOBJ_ROP, TIOBJ_GPI, TIOBJ_VAR};
    bool named = mode < 4 && (mode == 2 ? page < DBG_GPI_INPUTS : true);
    if (named) {
        _tally_input_object_name(page, kinds[mode], name, sizeof name, __FILE__, __LINE__);
        if (!name[0])
            line_printf(name, sizeof name, "%-10s", "");
    } else {
        line_printf(name, sizeof name, "%-10s", "");
    }
    scr_puts(1, 22, name);
    if (debug_page_print_active || page_speed == 1)
        OUT("index %-3d of %-3d %5s", page, max_pages[type], debug_page_print_active ? "(P)" : "");
    else
        OUT("index %-3d of %-3d x%-4d", page, max_pages[type], page_speed);
    scr_puts(1, 59, output_buffer);
}

void dump_tally_queue_new_screen(PAGETYPE type) {
    scr_clear_screen();
    dump_tally_queue_screen_header(type);
}

void dump_tally_queues_pass(tally_queue_view &view, WORD page, WORD mode, WORD submode,
                            WORD line_offset) {
    tq_header.mode = mode;
    tq_header.submode = submode;
    debug_page_read_gate();
    char scratch[200];
    WORD position = NONE16;
    bool empty = false;
    // Skip line_offset entries; mode 3 skips nothing and an offset leaves it without entries.
    if (mode == 3) {
        empty = line_offset > 0;
    } else {
        for (WORD i = 0; i < line_offset; i++) {
            WORD next = tally_queue_entry(mode, submode, page, position, scratch, sizeof scratch);
            if (next == NONE16) {
                empty = true;
                break;
            }
            if (next == position && position != NONE16) {
                report_error(ERR_FATAL, "");
                return;
            }
            position = next;
        }
    }
    WORD row = FIRST_ROW;
    if (!empty) {
        for (; row <= 20; row++) {
            WORD next = tally_queue_entry(mode, submode, page, position, output_buffer,
                                          static_cast<WORD>(sizeof output_buffer));
            if (!output_buffer[0] && next == NONE16 && position == NONE16)
                break;
            scr_puts(row, 1, output_buffer);
            if (next == NONE16) {
                row++;
                break;
            }
            position = next;
        }
    }
    for (WORD r = row; r < view.rows_used; r++)
        scr_puts(r, 1, "                             ");
    view.rows_used = row;
}

int dump_tally_queues(int) {
    EnterCriticalSection(&cs_page_change);
    display_mode = 0;
    LeaveCriticalSection(&cs_page_change);
    tally_queue_view view;
    for (;;) {
        WORD page = get_page_no();
        EnterCriticalSection(&cs_page_change);
        PAGETYPE type = page_type;
        WORD mode = display_mode, submode = display_submode, offset = display_line_offset;
        BOOL redraw = page_init || mode != view.last_mode || submode != view.last_submode;
        page_init = FALSE;
        LeaveCriticalSection(&cs_page_change);
        tq_header.mode = mode;
        tq_header.submode = submode;
        if (redraw) {
            dump_tally_queue_new_screen(type);
            view.rows_used = FIRST_ROW;
        }
        view.last_mode = mode;
        view.last_submode = submode;
        dump_tally_queues_pass(view, page, mode, submode, offset);
        Sleep(0);
        if (dbg_pass_end())
            return 0;
    }
}

// ---- Pages over subsystems that fill a line slot ----

// Rows 3 to 22 from the slot of the page type; a missing line is blanked.
int dbg_line_slot_page(int) {
    return page_loop([](const pass_state &s) {
        if (!dbg_page_type_valid(s.type))
            return FALSE;
        DBG_LINE_DUMP dump = dbg_page_line_dump[s.type];
        if (!dump)
            return TRUE;
        WORD mode = snapshot_mode();
        for (WORD line = 0; line + FIRST_ROW <= LAST_LIST_ROW; line++) {
            output_buffer[0] = 0;
            if (dump(mode, s.page, line, output_buffer, sizeof output_buffer))
                scr_puts(FIRST_ROW + line, 1, output_buffer);
            else
                scr_clear_line(FIRST_ROW + line, 1);
            dbg_item_step();
        }
        return TRUE;
    });
}

int dump_zebnet_info(int a) {
    return dbg_line_slot_page(a);
}
int dump_5910c_info(int a) {
    return dbg_line_slot_page(a);
}
int dump_5911c_info(int a) {
    return dbg_line_slot_page(a);
}
int dump_5911_info(int a) {
    return dbg_line_slot_page(a);
}
int dump_kldk2_devices(int a) {
    set_mode_on_entry();
    return dbg_line_slot_page(a);
}
int dump_qrm60(int a) {
    return dbg_line_slot_page(a);
}
int dump_sonynames(int a) {
    return dbg_line_slot_page(a);
}
int dump_rpp_info(int a) {
    return dbg_line_slot_page(a);
}
int dump_qrrpp(int a) {
    return dbg_line_slot_page(a);
}
int dump_uip_pport(int a) {
    return dbg_line_slot_page(a);
}
int dump_qem(int a) {
    return dbg_line_slot_page(a);
}
int dump_clock_timer_info(int a) {
    return dbg_line_slot_page(a);
}

// ---- Timed debug events ----

void dbg_print_timed_event(int event) {
    if (!debug_flag[40])
        return;
    static const struct {
        int code;
        const char *name;
    } names[] = {{16, "KLPS0"},  {17, "KLPS1"},   {18, "KLPS2"},   {19, "KLPS3"},
                 {32, "GBLXPT"}, {33, "REMXPT"},  {40, "GBLTMO1"}, {41, "GBLTMO2"},
                 {64, "DIOUP0"}, {65, "DIOUP1"},  {66, "DIOTX"},   {80, "KOQCQ1"},
                 {81, "KOQCQ2"}, {82, "KOQCTX1"}, {83, "KOQCTX2"}};
    int code = event & 0xFF;
    for (const auto &n : names)
        if (n.code == code) {
            dbg_printf("\nDBGEVT=%s", n.name);
            return;
        }
    dbg_printf("\nDBGEVT=%d", code);
}

// ---- The debug file viewer ----

namespace {
// A key as the viewer reads it: an extended key (224 and its code) as 1000 plus the code.
int viewer_key() {
    int key = lr_getch();
    if (key == 0 || key == 224)
        key = 1000 + lr_getch();
    return key;
}
} // namespace

void dump_debug_file() {
    if (debug_file_state != DFS_IDLE)
        debug_file_close();
    for (;;) {
        if (!debug_file_open("r")) {
            zeb_printf("\ncould not open debug file");
            return;
        }
        int lines = 0, screen_lines = 0;
        bool one_at_a_time = false, restart = false;
        char line[120];
        while (debug_file_fgets(line, sizeof line)) {
            if (screen_lines == 0 && !one_at_a_time)
                zeb_printf("\n====== Press DOWN(1 line),ANYKEY(page),HOME(top),END(stop) ====\n");
            if (page_type == 0)
                zeb_printf("%s", line);
            lines++;
            screen_lines += 1 + static_cast<int>(strlen(line)) / 80;
            if (screen_lines < 23 && !one_at_a_time)
                continue;
            int key = viewer_key();
            if (key == 1080) {
                one_at_a_time = true;
            } else if (key == 1071) {
                restart = true;
                break;
            } else if (key == 1079) {
                debug_file_close();
                zeb_printf("\nDump stopped, debug file closed ");
                return;
            } else {
                one_at_a_time = false;
            }
            screen_lines = 0;
        }
        debug_file_close();
        if (restart)
            continue;
        if (lines == 0)
            zeb_printf("\ndebug file empty");
        return;
    }
}
