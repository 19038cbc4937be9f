// The debug console's page framework: the page table, the page state, the debug page task that
// runs the page function of the current type, page and type changes, the header, the
// high-priority window, the page-read gate and the keys of every page type.
#include "console/debug/dbgpage.h"

#include <pthread.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "cfg/cfgmaint.h"
#include "cfg/vocab.h"
#include "console/debug/dbgmodel.h"
#include "console/debug/dbgport.h"
#include "console/debug/dbgtable.h"
#include "console/links/zebcona.h"
#include "core/kbdcmd.h"
#include "core/zebarg.h"
#include "exec/report.h"
#include "exec/rws.h"
#include "exec/task.h"
#include "exec/taskcheck.h"
#include "exec/tick.h"
#include "log/dbgcounters.h"
#include "log/logger.h"
#include "log/rmtlog.h"
#include "net/changeover/xover.h"
#include "net/txbuffer.h"
#include "tally/task.h"
#include "util/snprintf.h"

// ---- The page table ----

const std::array<DBG_PAGE_FUNCTION, DBG_SCREEN_MAX> debug_tasks = std::to_array<DBG_PAGE_FUNCTION>({
    nullptr,               // 0 the scrolling log
    display_page_data,     // 1
    display_page_data,     // 2
    display_page_data,     // 3
    display_page_data,     // 4
    display_page_data,     // 5
    dump_zebnet_info,      // 6
    dump_5910c_info,       // 7
    dump_5911c_info,       // 8
    display_page_data,     // 9
    dump_5911_info,        // 10
    dump_comm_ports,       // 11
    nullptr,               // 12 the memory page is bound to no type
    dump_status_devices,   // 13
    dump_routers,          // 14
    dump_router_outp,      // 15
    dump_router_inp,       // 16
    dump_signal_array,     // 17
    dump_tally_areas,      // 18
    dump_comled,           // 19
    dump_global_variable,  // 20
    dump_mpk3040_devices,  // 21
    dump_mpkDD35_devices,  // 22
    dump_kalypso_devices,  // 23
    dump_kldk2_devices,    // 24
    dump_clocks,           // 25
    dump_clock_list,       // 26
    dump_qralm_devices,    // 27
    dump_qrm60,            // 28
    dump_sonynames,        // 29
    dump_rpp_info,         // 30
    dump_qrrpp,            // 31
    dump_gblnet,           // 32
    display_page_data,     // 33
    test_cpu_slack,        // 34
    dump_umd_speed,        // 35
    ping_network,          // 36
    dump_uip_pport,        // 37
    dump_qem,              // 38
    dump_tally_status,     // 39
    dump_clock_timer_info, // 40
    dump_thread_activity,  // 41
    dump_tally_queues,     // 42
});

const std::array<const DATA_DISPLAY *, DBG_SCREEN_MAX> page_types =
    std::to_array<const DATA_DISPLAY *>({
        null_page_type,        // 0
        display_help,          // 1
        display_debug_flags,   // 2
        display_system_event,  // 3
        display_console_event, // 4
        display_message_types, // 5
        null_page_type,        // 6
        null_page_type,        // 7
        null_page_type,        // 8
        display_5911_device,   // 9
        null_page_type,        // 10
        null_page_type,        // 11
        null_page_type,        // 12
        null_page_type,        // 13
        null_page_type,        // 14
        null_page_type,        // 15
        null_page_type,        // 16
        null_page_type,        // 17
        null_page_type,        // 18
        null_page_type,        // 19
        null_page_type,        // 20
        null_page_type,        // 21
        null_page_type,        // 22
        null_page_type,        // 23
        null_page_type,        // 24
        null_page_type,        // 25
        null_page_type,        // 26
        null_page_type,        // 27
        null_page_type,        // 28
        null_page_type,        // 29
        null_page_type,        // 30
        null_page_type,        // 31
        null_page_type,        // 32
        display_gblnet_data,   // 33
        null_page_type,        // 34
        null_page_type,        // 35
        null_page_type,        // 36
        null_page_type,        // 37
        null_page_type,        // 38
        null_page_type,        // 39
        null_page_type,        // 40
        null_page_type,        // 41
        null_page_type,        // 42
    });

const std::array<const char *, DBG_SCREEN_MAX> page_type_name = std::to_array<const char *>({
    "",
    "Help",
    "Debug flags",
    "Comm debug",
    "Console debug ",
    "Console message types (read,stored,rx'd,blocked)",
    "ZEBnet events",
    "5910 data",
    "5911 data",
    "5911 Devices",
    "5911 Addresses",
    "Comm port assignments (name,type,devcnt,port,fmt)",
    "Memory dump",
    "Status devices\t(sp,<>,hm,+,-)",
    "Routers",
    "Router outputs",
    "Router inputs ",
    "Signals",
    "Tally Areas ",
    "COMLED info",
    "Global variables",
    "MPK3040 devices",
    "MPKDD35 devices",
    "Kalypso devices",
    "Kaleido devices",
    "Clocks and assigned status devices",
    "Clocks for each KOQ port",
    "Qralm devices",
    "QRM60 presets",
    "Sony Names",
    "RPP info",
    "QRRPP info",
    "GBLNET info",
    "GBLNET info",
    "Test CPU Slack",
    "UMD Speed",
    "Ping F2:IPA F3:Device F4:Interval F5:Timeout",
    "UIP Info",
    "QEM Info",
    "Generic tally status",
    "Clocktimer info",
    "Thread activity (type line# to toggle enable)",
    "Tally Queues",
});

const std::array<const char *, DBG_SCREEN_MAX> page_type_number = std::to_array<const char *>({
    "00:", "01:", "02:", "03:", "04:", "05:", "06:", "07:", "08:", "09:", "10:",
    "11:", "12:", "13:", "14:", "15:", "16:", "17:", "18:", "19:", "20:", "21:",
    "22:", "23:", "24:", "25:", "26:", "27:", "28:", "29:", "30:", "31:", "32:",
    "33:", "34:", "35:", "36:", "37:", "38:", "39:", "40:", "41:", "42:",
});

const std::array<DBG_PAGE_MODE_ROW, DBG_SCREEN_MAX> page_mode_name =
    std::to_array<DBG_PAGE_MODE_ROW>({
        {},
        {},
        {},
        {},
        {},
        {},
        {},
        {}, // 0-7
        {"Status", "UDP Devs", "TCP DEVS"},
        {},
        {"Inputs", "Groups", "Devices", "Ports"},
        {},
        {},
        {},
        {}, // 11-14
        {"Status", "Ctrl text", "Old Text", "Overrides", "Vrouter1", "Vrouter2", "Flags", "Gblnet1",
         "Gblnet2", "Gblnet3"},
        {"Overrides", "InputStatus", "Info", "GCFInfo", "Tly1", "Tly2", "Tly3", "Tly4"},
        {},
        {"Dests", "Input Tally Flags"},
        {},
        {},
        {},
        {},
        {},
        {},
        {},
        {},
        {},
        {}, // 19-28
        {"I/O Names", "InputQueue", "OutputQueue", "SonyInputs", "SonyOutputs"},
        {"Input State", "Trncnt 0->1", "Trncnt 1->0", "ChgFlg 0->1", "ChgFlg 1->0"},
        {"QRRPP Inputs", "QRRPP Output (space,+/-)", "QRRPP Devices (space,+/-)"},
        {},
        {},
        {},
        {},
        {}, // 32-36
        {"IP Ports", "Sockets", "Remote Control"},
        {},
        {},
        {},
        {}, // 38-41
        {"RTR-IN  ", "RTR-OUT ", "GPI-IN  ", "VARIABLE"},
    });

std::array<WORD, DBG_SCREEN_MAX> max_pages =
    std::to_array<WORD>({0,   3,   11,   116, 1,  1,   3, 9,  9,  16, 2048, 16, 100, 200, 10,
                         400, 800, 1000, 48,  16, 80,  1, 10, 1,  8,  10,   1,  100, 30,  30,
                         32,  200, 4,    14,  1,  200, 1, 16, 32, 16, 40,   64, 2000});

// Each array above is built from exactly its rows (std::to_array): a row more or less is a
// build error, not a stop at start-up.

// ---- Page state ----

CRITICAL_SECTION cs_page_change;
CRITICAL_SECTION cs_memory_ptr;
CRITICAL_SECTION cs_umd_speed;
MAILBOX page_type_rdy;

PAGETYPE old_page_type;
BOOL page_init;
WORD page_speed = 1;
WORD page_no_edit = DBG_ENTRY_CLOSED;
WORD page_type_edit = DBG_ENTRY_CLOSED;
WORD display_mode, display_submode, display_offset, display_text_offset;
WORD display_sub_index, display_sub_index1, display_sub_index2, display_line_offset;
WORD status_device_text_display;
int entry_mode;
DWORD entry_value;
DWORD debug_ipaddress_edit, debug_ipaddress_octet;
WORD debug_dump_port;
uintptr_t memory_ptr = 0x100000;
BOOL memory_info_display;
WORD qem_debug_display_mode, qem_debug_display_button;
std::atomic<DWORD> high_priority_debug;
DWORD high_priority_delay_count;
WORD dbg_data_task_no = NULL_TASK;
char output_buffer[DBG_OUTPUT_BUFFER_SIZE];
char edit_buffer[DBG_EDIT_BUFFER_SIZE];
WORD edit_buffer_put;
BOOL debug_flag_copy[NUM_DEBUG_FLAG];
DBG_KEY_HOOKS dbg_key_hooks;

namespace {

// Key codes: characters are themselves, extended keys 1000 plus the scan code.
constexpr int KEY_ENTER = 13;
constexpr int KEY_F1 = 1059, KEY_F2 = 1060, KEY_F3 = 1061, KEY_F4 = 1062;
constexpr int KEY_HOME = 1071, KEY_UP = 1072, KEY_LEFT = 1075, KEY_RIGHT = 1077;
constexpr int KEY_END = 1079, KEY_DOWN = 1080, KEY_INSERT = 1082;
constexpr int KEY_ALT_Y = 1021, KEY_ALT_M = 1050, KEY_CTRL_F3 = 1096, KEY_CTRL_F6 = 1099,
              KEY_ALT_F4 = 1107;

// The window runs 150 s (in half-millisecond ticks) past the last key.
constexpr DWORD HIGH_PRIORITY_WINDOW = 300000;
// Router inputs show one mode per tally area after their four fixed ones.
constexpr WORD DBG_TALLY_AREA_MODES = 4;
constexpr DWORD DBG_TASK_STACK = 8000;
constexpr DWORD DBG_TASK_WAIT_MS = 30000;
constexpr uintptr_t MEMORY_PAGE_LOWEST = 0xFFFFF;

bool initialised;

// A call into another subsystem that a key asks for: made by the key handler once it has left
// the page lock, so that no other subsystem's lock is ever taken under it.
enum class key_call_kind { none, barco, dio5910, dio5911, uip_button, qem_button, qem_command };
struct key_call {
    key_call_kind kind = key_call_kind::none;
    WORD port = 0;
    int a = 0, b = 0;
};
thread_local key_call pending_call; // the key handler's, while it holds the page lock

void ask(key_call_kind kind, WORD port, int a, int b = 0) {
    pending_call = key_call{kind, port, a, b};
}

void run_key_call(const key_call &c) {
    const DBG_KEY_HOOKS &h = dbg_key_hooks;
    switch (c.kind) {
    case key_call_kind::barco:
        if (h.barco_test_event)
            h.barco_test_event(c.a);
        break;
    case key_call_kind::dio5910:
        if (h.dio5910_page_test)
            h.dio5910_page_test(c.port, c.a);
        break;
    case key_call_kind::dio5911:
        if (h.dio5911_test)
            h.dio5911_test(c.port, c.a);
        break;
    case key_call_kind::uip_button:
        if (h.uip_button_change)
            h.uip_button_change(c.a, c.b);
        break;
    case key_call_kind::qem_button:
        if (h.qem_button_change)
            h.qem_button_change(c.port, c.a, c.b);
        break;
    case key_call_kind::qem_command:
        if (h.qem_send_command)
            h.qem_send_command(c.port, c.a);
        break;
    case key_call_kind::none:
        break;
    }
}

// The test command asked for with Alt-M: 0 none, -1 asked, 1-9 answered.
int debug_test_command;

DWORD half_ms_now() {
    return read_timer_tick() * 2;
}

void post_page_change() {
    if (!initialised)
        return;
    MAILBOX_DATA data{};
    data.dword = 1;
    exec_mailbox_post(&data, &page_type_rdy);
}

void lock_page() {
    if (initialised)
        EnterCriticalSection(&cs_page_change);
}
void unlock_page() {
    if (initialised)
        LeaveCriticalSection(&cs_page_change);
}

// An entry belongs to the page type it was opened on: a type change closes it, so that the
// next type never receives the keys of a half-typed number.
// A page change turns the screen output back on; written only when off, since every thread
// that writes to the screen reads the two switches.
void screen_output_on() {
    if (!debug_output_enable)
        debug_output_enable = TRUE;
    if (!screen_enable)
        screen_enable = TRUE;
}

void close_entries_locked() {
    entry_mode = 0;
    entry_value = 0;
    page_no_edit = DBG_ENTRY_CLOSED;
}

void set_task_priority(int priority) {
    if (dbg_data_task_no == NULL_TASK)
        return;
    HANDLE thread = tcb[dbg_data_task_no].handle.load();
    if (thread)
        SetThreadPriority(thread, priority);
}

bool is_digit(int key) {
    return key >= '0' && key <= '9';
}

int hex_value(int key) {
    if (is_digit(key))
        return key - '0';
    if (key >= 'a' && key <= 'f')
        return key - 'a' + 10;
    if (key >= 'A' && key <= 'F')
        return key - 'A' + 10;
    return -1;
}

// The current type, refused (home page) when outside the table.
PAGETYPE current_type() {
    PAGETYPE type = page_type;
    if (dbg_page_type_valid(type))
        return type;
    report_error(ERR_WARNING, "debug page type out of range: home page shown");
    page_type = DBG_SCREEN_NULL;
    return DBG_SCREEN_NULL;
}

void toggle_high_priority() {
    if (high_priority_debug) {
        high_priority_debug = 0;
        set_task_priority(THREAD_PRIORITY_LOWEST);
        dbg_printf("\n%s priority debug ", "Low");
    } else {
        high_priority_debug = half_ms_now() + HIGH_PRIORITY_WINDOW;
        if (!high_priority_debug)
            high_priority_debug = 1;
        high_priority_delay_count = 0;
        set_task_priority(THREAD_PRIORITY_NORMAL);
        dbg_printf("\n%s priority debug ", "High");
    }
}

void debug_output_toggle() {
    if (debug_output_enable) {
        if (rmtlog_enable.load() == 4)
            dbg_printf("\ndebug output redirected to RMTLOG");
        else
            dbg_printf("\ndebug output disabled");
        debug_output_enable = FALSE;
        screen_enable = FALSE;
    } else {
        debug_output_enable = TRUE;
        screen_enable = TRUE;
        dbg_printf("\ndebug output enabled");
    }
}

void home_page_keys(int key) {
    static const struct {
        int key;
        WORD bits;
    } verbosity_keys[] = {{'!', 0x0200}, {'#', 0x0800}, {'$', 0x1000}, {'%', 0x2000},
                          {'@', 0x0400}, {'^', 0x4000}, {'&', 0x8000}};
    for (const auto &v : verbosity_keys) {
        if (key == v.key) {
            set_verbosity(v.bits);
            return;
        }
    }
    if (key >= '1' && key <= '9') {
        if (debug_test_command == -1)
            debug_test_command = key - '0'; // the answer to "Enter command 1-9: "
        else if (debug_test_command == 0)
            set_verbosity(static_cast<WORD>(1u << (key - '1')));
        return;
    }
    switch (key) {
    case ' ':
        dbg_printf("\n------------------------------------------------------------------");
        break;
    case '*':
        if (debug_test_command == 0)
            set_verbosity(0);
        break;
    case '0':
        debug_output_verbosity = 0;
        dbg_printf("\ndebug verbosity=%04x ", debug_output_verbosity);
        break;
    case 'S':
    case 's':
        debug_output_toggle();
        break;
    case 'Z':
    case 'z':
        if (standard_output_enable) {
            dbg_printf("\nstandard output disabled");
            standard_output_enable = FALSE;
        } else {
            standard_output_enable = TRUE;
            dbg_printf("\nstandard output enabled");
        }
        break;
    case 'q':
    case 'w':
    case 'e':
    case 'r':
    case KEY_ALT_Y: {
        // The Barco driver's test events 1 to 4 and 6.
        int event = key == 'q' ? 1 : key == 'w' ? 2 : key == 'e' ? 3 : key == 'r' ? 4 : 6;
        ask(key_call_kind::barco, 0, event);
        break;
    }
    case KEY_ALT_M:
        debug_test_command = -1;
        dbg_printf("\nEnter command 1-9: ");
        break;
    case KEY_F4:
        tally_update_queue_refresh_test_request();
        break;
    case KEY_CTRL_F3:
        dump_threads();
        break;
    case KEY_CTRL_F6:
        toggle_high_priority();
        break;
    case KEY_ALT_F4:
        exec_thread_dump();
        break;
    default:
        break;
    }
}

void debug_flags_page_keys(int key) {
    if (entry_mode == KEY_F2) {
        if (is_digit(key)) {
            entry_value = entry_value * 10 + static_cast<DWORD>(key - '0');
        } else if (key == KEY_ENTER) {
            debug_index = static_cast<int32_t>(entry_value);
            entry_value = 0;
            entry_mode = 0;
        }
        return;
    }
    if (entry_mode != 0)
        return;
    switch (key) {
    case KEY_F2:
        entry_mode = KEY_F2;
        entry_value = 0;
        debug_index = static_cast<int32_t>(0xFFFFFFFF);
        return;
    // The tasks read the channel meanwhile.
    case KEY_HOME:
        __atomic_store_n(&debug_channel, WORD{255}, __ATOMIC_RELAXED);
        return;
    case KEY_UP:
    case KEY_RIGHT:
        __atomic_store_n(&debug_channel, static_cast<WORD>((debug_channel + 1) % 32),
                         __ATOMIC_RELAXED);
        return;
    case KEY_LEFT:
    case KEY_DOWN:
        __atomic_store_n(&debug_channel, static_cast<WORD>((debug_channel + 31) % 32),
                         __ATOMIC_RELAXED);
        return;
    default:
        set_debug_flag(key);
    }
}

void system_page_keys(int key) {
    if (entry_mode == KEY_F1) {
        set_debug_ipaddress(key);
        return;
    }
    if (entry_mode == KEY_F2) {
        set_debug_thread(key);
        return;
    }
    if (entry_mode != 0)
        return;
    if (key == KEY_F1 || key == KEY_F2) {
        entry_mode = key;
        return;
    }
    setup_ip_address(key);
}

void message_types_keys(int key) {
    if (is_digit(key)) {
        entry_value = entry_value * 10 + static_cast<DWORD>(key - '0');
    } else if (key == KEY_ENTER) {
        if (entry_value < NUM_MSGTYPE)
            ZEBMStrings_disable[entry_value] = !ZEBMStrings_disable[entry_value];
        entry_value = 0;
    } else if (key == 'A' || key == 'a' || key == 'N' || key == 'n') {
        BOOL block = key == 'A' || key == 'a';
        for (auto &d : ZEBMStrings_disable)
            d = block;
    }
}

void zebnet_page_keys(int key) {
    if (page_no != 1)
        return;
    if (key == KEY_HOME) {
        zebnet_debug_channel = 255;
    } else if (key == KEY_UP || key == KEY_RIGHT) {
        zebnet_debug_channel = static_cast<WORD>((zebnet_debug_channel + 1) % 32);
        debug_flag[11] = TRUE;
    } else if (key == KEY_LEFT || key == KEY_DOWN) {
        zebnet_debug_channel = static_cast<WORD>((zebnet_debug_channel + 31) % 32);
        debug_flag[11] = TRUE;
    }
}

void memory_page_keys(int key) {
    EnterCriticalSection(&cs_memory_ptr);
    int hex = hex_value(key);
    bool redraw = false;
    if (hex >= 0) {
        entry_value = (entry_value << 4) | static_cast<DWORD>(hex);
    } else if (key == 'M' || key == 'm') {
        if (entry_value > MEMORY_PAGE_LOWEST)
            memory_ptr = entry_value;
        entry_value = 0;
        LeaveCriticalSection(&cs_memory_ptr);
        home_page();
        return;
    } else if (key == 'N' || key == 'n') {
        if (entry_value >= 1 && entry_value <= 16)
            memory_columns = static_cast<WORD>(entry_value);
        entry_value = 0;
        redraw = true;
    } else if (key == KEY_UP) {
        if (memory_ptr - memory_columns > MEMORY_PAGE_LOWEST)
            memory_ptr -= memory_columns;
        redraw = true;
    } else if (key == KEY_DOWN) {
        memory_ptr += memory_columns;
        redraw = true;
    } else if (key == KEY_LEFT) {
        if (memory_ptr - 1 > MEMORY_PAGE_LOWEST)
            memory_ptr -= 1;
        redraw = true;
    } else if (key == KEY_RIGHT) {
        memory_ptr += 1;
        redraw = true;
    } else if (key == KEY_END) {
        lock_page();
        memory_info_display = !memory_info_display;
        unlock_page();
    }
    LeaveCriticalSection(&cs_memory_ptr);
    if (redraw) {
        change_page(TRUE);
        change_page(FALSE);
    }
}

void text_offset_keys(int key) {
    if (key == KEY_HOME)
        display_text_offset = 0;
    else if (key == KEY_LEFT)
        display_text_offset = static_cast<WORD>(abs(display_text_offset - 5) % 280);
    else if (key == KEY_RIGHT)
        display_text_offset = static_cast<WORD>((display_text_offset + 5) % 280);
}

void status_device_keys(int key) {
    if (key == ' ') {
        status_device_text_display = static_cast<WORD>((status_device_text_display + 1) % 7);
        display_text_offset = 0;
    } else if (key == '+' || key == '-') {
        lock_page();
        if (key == '+')
            display_sub_index++;
        else if (display_sub_index > 0)
            display_sub_index--;
        page_init = TRUE;
        unlock_page();
    }
    text_offset_keys(key);
}

void ping_page_keys(int key) {
    if (entry_mode == 0) {
        if (key == KEY_F2 || key == KEY_F3 || key == KEY_F4) {
            entry_mode = key;
            debug_device = 0xFFFF;
        }
        return;
    }
    if (entry_mode == KEY_F2) {
        if (set_debug_ipaddress(key)) {
            entry_mode = 0;
            debug_device = 0xFFFF;
        }
        return;
    }
    if (entry_mode != KEY_F3 && entry_mode != KEY_F4) {
        entry_mode = 0; // an entry of another page closes with the next key
        return;
    }
    if (is_digit(key)) {
        entry_value = entry_value * 10 + static_cast<DWORD>(key - '0');
    } else if (key == KEY_ENTER) {
        if (entry_mode == KEY_F3)
            debug_device = static_cast<WORD>(entry_value);
        else if (entry_value != 0)
            debug_interval = static_cast<LONG>(entry_value);
        debug_ipaddress = 0;
        entry_value = 0;
        entry_mode = 0;
    }
}

void thread_activity_keys(int key) {
    set_display_mode(key, 4, 1);
    if (is_digit(key)) {
        DWORD base = exec_current_thread == 0xFFFFFFFF ? 0 : exec_current_thread;
        exec_current_thread = base * 10 + static_cast<DWORD>(key - '0');
    } else if (key == KEY_ENTER) {
        if (exec_current_thread < NUM_TASKS)
            exec_thread_enable_toggle(static_cast<WORD>(exec_current_thread));
        exec_current_thread = 0xFFFFFFFF;
    }
}

void tally_queue_keys(int key) {
    set_display_mode(key, 4, 2);
    if (is_digit(key)) {
        entry_value = entry_value * 10 + static_cast<DWORD>(key - '0');
    } else if (key == KEY_ENTER) {
        lock_page();
        page_no = static_cast<int16_t>(entry_value);
        entry_value = 0;
        page_init = TRUE;
        unlock_page();
        post_page_change();
    } else if (key == KEY_HOME) {
        display_line_offset = 0;
    } else if (key == KEY_UP) {
        if (display_line_offset > 0)
            display_line_offset--;
    } else if (key == KEY_DOWN) {
        display_line_offset++;
    }
}

// The control panel page: the page number is the panel (port * 5 + panel).
void qem_page_keys(int key) {
    WORD panel = static_cast<WORD>(page_no);
    if (key == ' ') {
        lock_page();
        qem_debug_display_mode = static_cast<WORD>((qem_debug_display_mode + 1) % 3);
        page_init = TRUE;
        unlock_page();
    } else if (qem_debug_display_mode == 2 && key == KEY_LEFT) {
        if (qem_debug_display_button > 0)
            qem_debug_display_button--;
    } else if (qem_debug_display_mode == 2 && key == KEY_RIGHT) {
        if (qem_debug_display_button <= 15)
            qem_debug_display_button++;
    } else if (key == '0') {
        ask(key_call_kind::qem_button, panel, -1, 2); // the knob pressed
    } else if (key >= '1' && key <= '9') {
        ask(key_call_kind::qem_button, panel, key - '1', -1);
    } else if ((key >= 'A' && key <= 'G') || (key >= 'a' && key <= 'g')) {
        ask(key_call_kind::qem_button, panel, (key | 0x20) - 'a' + 9, -1);
    } else if (key == KEY_UP || key == KEY_DOWN) {
        ask(key_call_kind::qem_button, panel, -1, key == KEY_UP ? 0 : 1);
    } else {
        // Make the button capture file, set up, exit, reset.
        static const struct {
            int key, command;
        } commands[] = {{'m', 15}, {'s', 3}, {'x', 4}, {'z', 8}};
        for (const auto &c : commands)
            if ((key | 0x20) == c.key)
                ask(key_call_kind::qem_command, panel, c.command);
    }
}

// The front-panel page: in its "Remote Control" mode the keys play the panel's buttons and knob.
void uip_page_keys(int key) {
    set_display_mode(key, 3, 1);
    if (display_mode != 2)
        return;
    static const struct {
        int key, button, rotary;
    } buttons[] = {{KEY_ENTER, 5, 0}, {'A', 2, 0},      {'a', 2, 0},     {'B', 1, 0},
                   {'b', 1, 0},       {KEY_HOME, 1, 0}, {'M', 3, 0},     {'m', 3, 0},
                   {'W', 4, 0},       {'w', 4, 0},      {KEY_UP, 0, -1}, {KEY_LEFT, 0, -1},
                   {KEY_RIGHT, 0, 1}, {KEY_DOWN, 0, 1}};
    for (const auto &b : buttons)
        if (key == b.key)
            ask(key_call_kind::uip_button, 0, b.button, b.rotary);
}

void entry_number_keys(int key, DWORD *target) {
    if (is_digit(key)) {
        entry_value = entry_value * 10 + static_cast<DWORD>(key - '0');
    } else if (key == KEY_ENTER) {
        if (target)
            *target = entry_value;
        entry_value = 0;
    }
}

void second_pass(PAGETYPE type, int key) {
    switch (type) {
    case DBG_SCREEN_NULL:
        home_page_keys(key);
        break;
    case DBG_SCREEN_DISPLAY_DEBUG_FLAGS:
        debug_flags_page_keys(key);
        break;
    case DBG_SCREEN_DISPLAY_SYSTEM_EVENT:
        system_page_keys(key);
        break;
    case DBG_SCREEN_DISPLAY_CONSOLE_EVENT:
        if (key == 'N' || key == 'n') {
            zeb_console_stopack = TRUE;
            report_error(ERR_DEBUG, "Stopack request");
        }
        break;
    case DBG_SCREEN_DISPLAY_MESSAGE_TYPES:
        message_types_keys(key);
        break;
    case DBG_SCREEN_DUMP_ZEBNET_INFO:
        zebnet_page_keys(key);
        break;
    case DBG_SCREEN_DUMP_5910C_INFO:
        // Page 1 on is the page of 5910 port record page - 1.
        if (page_no != 0)
            ask(key_call_kind::dio5910, static_cast<WORD>(page_no - 1), key);
        break;
    case DBG_SCREEN_DUMP_5911C_INFO:
        set_display_mode(key, 3, 1);
        if (page_no != 0)
            ask(key_call_kind::dio5911, static_cast<WORD>(page_no - 1), key);
        break;
    case DBG_SCREEN_DUMP_5911_ADDRESS:
    case DBG_SCREEN_DUMP_ROUTERS:
    case DBG_SCREEN_DUMP_CLOCKS:
        set_display_mode(key, 3, 1);
        break;
    case DBG_SCREEN_DUMP_COMM_PORTS:
    case DBG_SCREEN_DUMP_TALLY_AREAS:
    case DBG_SCREEN_DUMP_COMLED:
    case DBG_SCREEN_DUMP_GLOBAL_VARIABLE:
    case DBG_SCREEN_DUMP_KALYPSO_DEVICES:
    case DBG_SCREEN_DUMP_KLDK2_DEVICES:
    case DBG_SCREEN_DUMP_GBLNET:
    case DBG_SCREEN_DUMP_CLOCKTIMER_INFO:
        set_display_mode(key, 2, 1);
        break;
    case DBG_SCREEN_DUMP_MEMORY:
        memory_page_keys(key);
        break;
    case DBG_SCREEN_DUMP_STATUS_DEVICES:
        status_device_keys(key);
        break;
    case DBG_SCREEN_DUMP_ROUTER_OUTP:
        text_offset_keys(key);
        set_display_mode(key, 10, 1);
        break;
    case DBG_SCREEN_DUMP_ROUTER_INP:
        set_display_mode(key, DBG_TALLY_AREA_MODES + 4, 1);
        break;
    case DBG_SCREEN_DUMP_QRM60:
        if (key == 'G' || key == 'g')
            set_sub_index2(key, 16);
        else
            set_display_mode(key, 3, 1);
        break;
    case DBG_SCREEN_DUMP_SONYNAMES:
    case DBG_SCREEN_DUMP_RPP_INFO:
        set_display_mode(key, 5, 1);
        break;
    case DBG_SCREEN_DUMP_QRRPP:
        if (key == '+')
            debug_dump_port++;
        else if (key == '-')
            debug_dump_port--;
        else
            set_display_mode(key, 3, 1);
        break;
    case DBG_SCREEN_TEST_CPU_SLACK:
        entry_number_keys(key, &cpu_slack_test_interation);
        break;
    case DBG_SCREEN_DUMP_UMD_SPEED:
        entry_number_keys(key, nullptr);
        break;
    case DBG_SCREEN_PING_NETWORK:
        ping_page_keys(key);
        break;
    case DBG_SCREEN_DUMP_UIP_PPORT:
        uip_page_keys(key);
        break;
    case DBG_SCREEN_DUMP_QEM:
        qem_page_keys(key);
        break;
    case DBG_SCREEN_DUMP_THREAD_ACTIVITY:
        thread_activity_keys(key);
        break;
    case DBG_SCREEN_DUMP_TALLY_QUEUES:
        tally_queue_keys(key);
        break;
    default:
        break;
    }
}

DWORD dbg_data_task(USER_PTR) {
    for (;;) {
        // Asked to end: the deleter registers before it takes the count that lets the loop
        // check end the thread, so the task waits here for it instead of drawing again.
        while (exec_task_end_asked(dbg_data_task_no))
            if (!exec_task_return(dbg_data_task_no))
                Sleep(10);
        if (exec_task_return(dbg_data_task_no))
            break;
        exec_mailbox_pend(nullptr, &page_type_rdy, DBG_TASK_WAIT_MS);
        if (exec_task_end_asked(dbg_data_task_no))
            continue;
        EnterCriticalSection(&cs_page_change);
        PAGETYPE type = current_type();
        LeaveCriticalSection(&cs_page_change);
        DBG_PAGE_FUNCTION fn = debug_tasks[type];
        if (!fn)
            continue;
        // A page function draws its page afresh on entry, whatever the one before it did with
        // the redraw request.
        EnterCriticalSection(&cs_page_change);
        old_page_type = type;
        page_init = TRUE;
        LeaveCriticalSection(&cs_page_change);
        fn(0);
        debug_page_print();
        if (page_type == DBG_SCREEN_NULL)
            scr_clear_screen();
    }
    return 0;
}

} // namespace

// ---- Wiring ----

void dbgpage_bind() {
    kbd_commands.debug_key_handler = debug_key_handler;
    kbd_commands.dbg_data_priority_debug = dbg_data_priority_debug;
    kbd_commands.change_page_type = change_page_type;
    kbd_commands.change_page = change_page;
    kbd_commands.home_page_type = home_page_type;
    kbd_commands.dump_signal_array2 = dump_signal_array2;
    kbd_commands.clear_counters = clear_counters;
    kbd_commands.debug_page_print_page0 = debug_page_print_page0;
    kbd_commands.dump_debug_file = dump_debug_file;
    kbd_commands.debug_flags_off = debug_flags_off;
    kbd_commands.debug_flags_restore = debug_flags_restore;
    taskcheck_hooks.debug_page_type_thread_activity = debug_page_type_thread_activity;
    zebarg_commands.page_type_enable = _dbg_page_type_enable;
}

// ---- Start-up ----

BOOL display_page_init() {
    if (initialised)
        return TRUE;
    // "debug_page=" is read without a range test: a type outside the table would make the
    // page task read past it.
    if (!dbg_page_type_valid(page_type)) {
        char text[80];
        MySnprintf(text, sizeof text, "debug_page=%d refused: home page shown",
                   static_cast<int>(page_type));
        report_error(ERR_WARNING, text);
        page_type = DBG_SCREEN_NULL;
        page_no = 0;
    }
    memset(edit_buffer, ' ', DBG_EDIT_BUFFER_SIZE - 1);
    edit_buffer[DBG_EDIT_BUFFER_SIZE - 1] = '\0';
    InitializeCriticalSection(&cs_page_change, 0);
    InitializeCriticalSection(&cs_memory_ptr, 0);
    InitializeCriticalSection(&cs_umd_speed, 0);
    page_init = TRUE;
    old_page_type = page_type;
    exec_mailbox_setup(&page_type_rdy);
    exec_mailbox_set_name(&page_type_rdy, "page_type_rdy");
    initialised = true;
    TASKHDL task = exec_task_assign();
    if (task != NULL_TASK) {
        dbg_data_task_no = task;
        if (exec_task_create_ex(task, dbg_data_task, DBG_TASK_STACK, 2, 0, 0, 0, 0) != RET_OK) {
            report_error(ERR_WARNING, "debug page task could not be started");
            exec_task_unassign(task);
            dbg_data_task_no = NULL_TASK;
        } else {
            exec_task_report_except2(task);
        }
    }
    post_page_change();
    return TRUE;
}

// ---- Page changes ----

void change_page_type(BOOL next) {
    lock_page();
    screen_output_on();
    PAGETYPE type = dbg_page_type_valid(page_type) ? page_type.load() : DBG_SCREEN_NULL;
    for (int tries = 0; tries < DBG_SCREEN_MAX; tries++) {
        type = next ? (type + 1) % DBG_SCREEN_MAX : (type + DBG_SCREEN_MAX - 1) % DBG_SCREEN_MAX;
        if (type == DBG_SCREEN_NULL || enable_page_type[type])
            break;
    }
    page_type = type;
    page_no = 0;
    page_speed = 1;
    page_init = TRUE;
    close_entries_locked();
    unlock_page();
    post_page_change();
}

void home_page_type() {
    lock_page();
    screen_output_on();
    page_type = DBG_SCREEN_NULL;
    page_no = 0;
    page_init = TRUE;
    close_entries_locked();
    unlock_page();
    post_page_change();
}

void change_page(BOOL next) {
    lock_page();
    PAGETYPE type = dbg_page_type_valid(page_type) ? page_type.load() : DBG_SCREEN_NULL;
    int pages = max_pages[type];
    if (pages > 0) {
        int page = static_cast<WORD>(page_no);
        int step = page_speed;
        if (next) {
            page = (page + step) % pages;
        } else {
            if (page < step)
                page += pages;
            page = (page - step) % pages;
        }
        page_no = static_cast<int16_t>(page);
        page_init = TRUE;
    }
    unlock_page();
    post_page_change();
}

void home_page() {
    lock_page();
    PAGETYPE type = dbg_page_type_valid(page_type) ? page_type.load() : DBG_SCREEN_NULL;
    if (max_pages[type] > 0) {
        page_no = 0;
        page_init = TRUE;
    }
    unlock_page();
    post_page_change();
}

void change_page_speed() {
    lock_page();
    PAGETYPE type = dbg_page_type_valid(page_type) ? page_type.load() : DBG_SCREEN_NULL;
    page_speed = static_cast<WORD>(page_speed * 10);
    if (page_speed >= 1000 || page_speed * 10 > max_pages[type])
        page_speed = 1;
    page_init = TRUE;
    unlock_page();
}

BOOL is_home_page() {
    return page_type == DBG_SCREEN_NULL && page_no == 0;
}

WORD get_page_no() {
    lock_page();
    WORD page = static_cast<WORD>(page_no);
    unlock_page();
    return page;
}

// ---- Inside page functions ----

BOOL check_page_type() {
    lock_page();
    BOOL changed = page_type != old_page_type;
    old_page_type = page_type;
    unlock_page();
    exec_task_report();
    debug_page_print();
    // A page function loops until this answers TRUE: a deletion ends it as a change would,
    // back at the task's loop check, never inside the page where it may hold a lock.
    return changed || exec_task_end_asked(dbg_data_task_no);
}

void screen_header(PAGETYPE type) {
    if (!dbg_page_type_valid(type) || max_pages[type] == 0)
        return;
    lock_page();
    WORD mode = display_mode, speed = page_speed, page = static_cast<WORD>(page_no);
    BOOL printing = debug_page_print_active;
    unlock_page();
    char text[DBG_OUTPUT_BUFFER_SIZE];
    const char *name = mode < DBG_PAGE_MODE_NAMES ? page_mode_name[type][mode] : nullptr;
    MySnprintf(text, sizeof text, "%s%s%s%s%s%s", xover_zeb_a_or_b_text(), xover_zeb_active_text(),
               page_type_number[type], page_type_name[type], name && *name ? " - " : "",
               name && *name ? name : "");
    scr_puts(1, 1, text);
    if (!printing && speed != 1)
        MySnprintf(text, sizeof text, "page %-3d of %-3d x%-4d", page + 1, max_pages[type], speed);
    else
        MySnprintf(text, sizeof text, "page %-3d of %-3d %5s", page + 1, max_pages[type],
                   printing ? "(P)" : "");
    scr_puts(1, 59, text);
}

void new_screen(PAGETYPE type) {
    scr_clear_screen();
    screen_header(type);
}

void debug_page_priority_step() {
    DWORD end = high_priority_debug;
    if (!end)
        return;
    if (static_cast<int32_t>(end - half_ms_now()) > 0) {
        if (++high_priority_delay_count % 100 == 0)
            exec_task_delay(0, 10);
        return;
    }
    high_priority_debug = 0;
    set_task_priority(THREAD_PRIORITY_LOWEST);
    report_error(ERR_WARNING, "Low priority debug (normal operation)");
}

void debug_page_read_gate() {
    if (wlock_debug_page) {
        struct timespec until;
        clock_gettime(CLOCK_REALTIME, &until);
        until.tv_sec += 1;
        if (pthread_rwlock_timedwrlock(&dbgpage_rwlock, &until) == 0)
            pthread_rwlock_unlock(&dbgpage_rwlock);
    }
    wlock_debug_page = high_priority_debug == 0;
}

void debug_page_pass_pause() {
    constexpr DWORD PASS_PAUSE_MS = 20;
    exec_task_delay(0, PASS_PAUSE_MS);
}

BOOL debug_page_type_thread_activity() {
    PAGETYPE type = page_type;
    return dbg_page_type_valid(type) && debug_tasks[type] == dump_thread_activity;
}

// ---- Keys ----

BOOL set_page_no(int key) {
    if (is_digit(key)) {
        page_no_edit = static_cast<WORD>(page_no_edit * 10 + (key - '0'));
        return FALSE;
    }
    if (key != KEY_ENTER)
        return FALSE;
    lock_page();
    PAGETYPE type = dbg_page_type_valid(page_type) ? page_type.load() : DBG_SCREEN_NULL;
    WORD n = page_no_edit;
    page_no_edit = DBG_ENTRY_CLOSED;
    if (n != 0 && n - 1 < max_pages[type])
        page_no = static_cast<int16_t>(n - 1);
    page_init = TRUE;
    unlock_page();
    post_page_change();
    return TRUE;
}

BOOL set_page_type(int key) {
    if (is_digit(key)) {
        page_type_edit = static_cast<WORD>(page_type_edit * 10 + (key - '0'));
        return FALSE;
    }
    if (key != KEY_ENTER)
        return FALSE;
    lock_page();
    WORD n = page_type_edit;
    page_type_edit = DBG_ENTRY_CLOSED;
    bool changed = n >= 1 && n < DBG_SCREEN_MAX;
    if (changed) {
        page_type = n;
        close_entries_locked();
    }
    page_init = TRUE;
    unlock_page();
    if (changed)
        dbg_printf("\nnew page type=%d", n);
    post_page_change();
    return TRUE;
}

void set_debug_flag(int key) {
    int digit = hex_value(key);
    if (digit < 0)
        return;
    int flag = static_cast<WORD>(page_no) * 16 + digit;
    // Other threads read some flags on every wait: an atomic store.
    if (flag < NUM_DEBUG_FLAG)
        __atomic_store_n(&debug_flag[flag], !debug_flag[flag], __ATOMIC_RELAXED);
}

BOOL set_debug_ipaddress(int key) {
    if (is_digit(key)) {
        debug_ipaddress_octet = debug_ipaddress_octet * 10 + static_cast<DWORD>(key - '0');
    } else if (key == '.' || key == KEY_ENTER) {
        debug_ipaddress_edit = (debug_ipaddress_edit << 8) + debug_ipaddress_octet;
        debug_ipaddress_octet = 0;
        if (key == KEY_ENTER) {
            debug_ipaddress = debug_ipaddress_edit;
            entry_mode = 0;
            return TRUE;
        }
    } else if (key == KEY_INSERT) {
        debug_ipaddress = 0;
        debug_ipaddress_octet = 0;
    }
    return FALSE;
}

BOOL set_debug_thread(int key) {
    if (is_digit(key)) {
        exec_current_thread = exec_current_thread * 10 + static_cast<DWORD>(key - '0');
    } else if (key == KEY_INSERT) {
        exec_current_thread = 0;
    } else if (key == KEY_ENTER) {
        entry_mode = 0;
        return TRUE;
    }
    return FALSE;
}

void set_display_mode(int key, WORD modes, WORD submodes) {
    if (key == ' ') {
        lock_page();
        display_mode = static_cast<WORD>((display_mode + 1) % (modes ? modes : 1));
        display_offset = 0;
        page_init = TRUE;
        unlock_page();
    } else if (key == KEY_HOME) {
        display_offset = 0;
    } else if (key == KEY_LEFT) {
        display_offset = static_cast<WORD>((display_offset + 256 - 5) % 256);
    } else if (key == KEY_RIGHT) {
        display_offset = static_cast<WORD>((display_offset + 5) % 256);
    } else if (key == KEY_END) {
        display_submode = static_cast<WORD>((display_submode + 1) % (submodes ? submodes : 1));
        page_init = TRUE;
    }
}

void set_sub_index1(int, WORD limit) {
    display_sub_index1 = static_cast<WORD>((display_sub_index1 + 1) % (limit ? limit : 1));
}

void set_sub_index2(int, WORD limit) {
    display_sub_index2 = static_cast<WORD>((display_sub_index2 + 1) % (limit ? limit : 1));
}

void set_verbosity(WORD mask) {
    debug_output_verbosity = static_cast<WORD>(debug_output_verbosity ^ mask);
    dbg_printf("\ndebug verbosity=%04x ", debug_output_verbosity);
}

BOOL debug_key_handler(int key, BOOL first_pass) {
    // The whole key under the page lock (recursive): the page task sees a key's changes
    // together, never half of them.
    lock_page();
    PAGETYPE type = current_type();
    BOOL taken = TRUE;
    if (first_pass) {
        if (page_no_edit != DBG_ENTRY_CLOSED)
            set_page_no(key);
        else if (page_type_edit != DBG_ENTRY_CLOSED)
            set_page_type(key);
        else if (type != DBG_SCREEN_NULL && (key == 'P' || key == 'p'))
            page_no_edit = 0;
        else if (type == DBG_SCREEN_NULL && (key == 'T' || key == 't'))
            page_type_edit = 0;
        else
            taken = FALSE;
    } else {
        pending_call = key_call{};
        second_pass(type, key);
    }
    key_call call = pending_call;
    pending_call = key_call{};
    unlock_page();
    if (!first_pass) {
        run_key_call(call);
        post_page_change();
    }
    return taken;
}

// ---- Debug flags and counters ----

void debug_flags_off() {
    memcpy(debug_flag_copy, debug_flag, sizeof debug_flag_copy);
    for (int i = 0; i < NUM_DEBUG_FLAG; i++)
        debug_flag[i] = i == 1;
}

void debug_flags_restore() {
    memcpy(debug_flag, debug_flag_copy, sizeof debug_flag);
}

void dbg_data_priority_debug() {
    if (high_priority_debug) {
        high_priority_debug = half_ms_now() + HIGH_PRIORITY_WINDOW;
        if (!high_priority_debug)
            high_priority_debug = 1;
    }
}

void clear_counters() {
    dbl_clear();
    time_test_reset();
    clear_message_type_counts();
    debug_counters_clear();
    dbg_printf("\nCounters cleared");
}
