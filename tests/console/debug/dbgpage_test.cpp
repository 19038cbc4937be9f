// The debug console's page framework and table-driven pages, in process: keys go through the
// keyboard task's own key entry, the debug page task draws, and the screen image is read back
// with video_read. Time moves only through the placed tick clock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cfg/cfg_env.h"
#include "cfg/vocab.h"
#include "comm/ip/netset.h"
#include "console/debug/dbgpage.h"
#include "console/debug/dbgtable.h"
#include "console/links/zebcona.h"
#include "core/keyboard.h"
#include "core/zebarg.h"
#include "exec/rws.h"
#include "exec/task.h"
#include "log/dbgcounters.h"
#include "log/debugfile.h"
#include "log/screen.h"
#include "memory/pgmmem.h"
#include "support/fake_tick.h"
#include "support/runtime.h"

using namespace zeb_test;

namespace {

constexpr int K = 1000;
constexpr int ENTER = 13, F2 = K + 60, LEFT = K + 75, RIGHT = K + 77, PGUP = K + 73, PGDN = K + 81,
              CTRL_PGDN = K + 118, CTRL_PGUP = K + 132, CTRL_F6 = K + 99;

std::string screen_line(int line) {
    char text[VIDEO_COLS + 1] = {};
    remterm.lock(); // the lock every screen write holds
    video_read(text, nullptr, line - 1, 0, VIDEO_COLS);
    remterm.unlock();
    return std::string(text, VIDEO_COLS);
}

// A golden line: '?' masks a character (time, date, version fields).
bool line_matches(const std::string &got, const std::string &golden) {
    for (size_t i = 0; i < golden.size(); i++)
        if (golden[i] != '?' && (i >= got.size() || got[i] != golden[i]))
            return false;
    for (size_t i = golden.size(); i < got.size(); i++)
        if (got[i] != ' ' && got[i] != '\0')
            return false;
    return true;
}

template <class F> bool within(int ms, F cond) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (cond())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return cond();
}

// The log lines written while fn runs.
std::string logged(const std::function<void()> &fn) {
    return output_of([&] {
        vga_output = TRUE;
        fn();
        vga_output = FALSE;
    });
}

// Places the page as a key would, under the page lock the page task reads it with. Like every
// page key it wakes the page task (home_page posts its mailbox): a task that had just seen the
// type change and gone back to its wait would otherwise sleep through the new page.
void show(PAGETYPE type, int page) {
    EnterCriticalSection(&cs_page_change);
    page_type = type;
    LeaveCriticalSection(&cs_page_change);
    home_page();
    EnterCriticalSection(&cs_page_change);
    page_no = static_cast<int16_t>(page);
    page_init = TRUE;
    LeaveCriticalSection(&cs_page_change);
}

void keys(std::initializer_list<int> list) {
    for (int key : list)
        pc_kbd_key(key, KBD_LOCAL);
}

class DebugPages : public ::testing::Test {
protected:
    void SetUp() override {
        rws_module_init();
        start_runtime();
        exec_init1();
        exec_init2();
        // The model's memory and its locks are made before any task runs, as at start-up:
        // pages over the routers and the tally queues take the model's lock.
        ASSERT_TRUE(pgm_memory_init());
        set_tick(1000);
        use_fake_clock();
        vga_output = FALSE; // the image is read back; only log checks write standard output
        scr_init(13);
        exec_task_thread_execute();
        dbgpage_bind();
        // The wall clock of the time and date rows: 5 March 2021, 07:08:09.010.
        dbgtable_local_time = [](SYSTEMTIME *st) {
            *st = {};
            st->wYear = 2021;
            st->wMonth = 3;
            st->wDay = 5;
            st->wHour = 7;
            st->wMinute = 8;
            st->wSecond = 9;
            st->wMilliseconds = 10;
        };
    }
    // The page task is deleted before the test ends, as any task is: it must not draw while
    // the process exits.
    void TearDown() override { end_page_task(); }
    // The deleter registers first; the page's wake then brings the task out of its wait to its
    // loop check (a wake posted before would be spent by the time the deleter asks). Returns
    // once the task has gone, its page pass finished.
    static void end_page_task() {
        TASKHDL task = dbg_data_task_no;
        if (task == NULL_TASK)
            return;
        std::atomic<bool> gone{false};
        std::thread deleter([&] {
            exec_task_delete(task);
            gone = true;
        });
        EXPECT_TRUE(within(20000, [&] { return exec_task_end_asked(task) || gone; }));
        MAILBOX_DATA wake{};
        wake.dword = 1;
        exec_mailbox_post(&wake, &page_type_rdy);
        deleter.join();
        dbg_data_task_no = NULL_TASK;
    }
    void start_pages() { ASSERT_TRUE(display_page_init()); }
    // Waits until the screen shows every golden line (bounded), then compares them.
    void expect_screen(const std::vector<std::pair<int, std::string>> &golden) {
        within(5000, [&] {
            for (const auto &[line, text] : golden)
                if (!line_matches(screen_line(line), text))
                    return false;
            return true;
        });
        for (const auto &[line, text] : golden)
            EXPECT_PRED2(line_matches, screen_line(line), text) << "line " << line;
    }
};

// ---- Page framework ----

struct KeyCase {
    const char *what;
    PAGETYPE type;
    int page;
    std::vector<int> keys;
    PAGETYPE want_type;
    int want_page;
};

TEST_F(DebugPages, KeysChangePagesAndTypes) {
    start_pages();
    const KeyCase cases[] = {
        {"forward from the last type wraps to home", 42, 0, {CTRL_PGDN}, 0, 0},
        {"PgUp on page 0 of 16 pages", 11, 0, {PGUP}, 11, 15},
        {"PgDn on the last of 16 pages", 11, 15, {PGDN}, 11, 0},
        {"page keys on the home page", 0, 0, {PGUP, PGDN, PGDN}, 0, 0},
        {"P 1 2 Enter", 3, 0, {'P', '1', '2', ENTER}, 3, 11},
        {"P 0 Enter", 3, 4, {'P', '0', ENTER}, 3, 4},
        {"T 4 3 Enter", 0, 0, {'T', '4', '3', ENTER}, 0, 0},
        {"T 1 2 Enter: the memory type", 0, 0, {'T', '1', '2', ENTER}, 12, 0},
        {"an open entry swallows PgDn", 3, 2, {'p', PGDN, PGDN, ENTER}, 3, 2},
    };
    for (const KeyCase &c : cases) {
        show(c.type, c.page);
        for (int key : c.keys)
            pc_kbd_key(key, KBD_LOCAL);
        EXPECT_EQ(page_type, c.want_type) << c.what;
        EXPECT_EQ(page_no, c.want_page) << c.what;
    }
    // The memory type has no page function: the screen stays as it was.
    EXPECT_EQ(debug_tasks[DBG_SCREEN_DUMP_MEMORY], nullptr);
}

TEST_F(DebugPages, PageKeysOfFlagsAndStatusDevices) {
    start_pages();
    show(DBG_SCREEN_DISPLAY_DEBUG_FLAGS, 2);
    BOOL before = debug_flag[44];
    keys({'c'});
    EXPECT_NE(debug_flag[44], before) << "flag 2 * 16 + 12";

    // The page task writes the text offset under the page lock: so does the test. The page
    // starts at offset 0, so the keys wait until the page task has started it.
    show(DBG_SCREEN_DUMP_STATUS_DEVICES, 0);
    ASSERT_TRUE(within(5000, [] { return screen_line(1).rfind("13:Status devices", 0) == 0; }))
        << screen_line(1);
    auto offset = [](int set) {
        EnterCriticalSection(&cs_page_change);
        WORD was = display_text_offset;
        if (set >= 0)
            display_text_offset = static_cast<WORD>(set);
        LeaveCriticalSection(&cs_page_change);
        return was;
    };
    offset(0);
    keys({LEFT});
    EXPECT_EQ(offset(275), 5);
    keys({RIGHT});
    EXPECT_EQ(offset(-1), 0);
}

// An entry opened on one page type is closed by a change of type: the next type's keys are
// its own again.
TEST_F(DebugPages, TypeChangeClosesAnOpenEntry) {
    start_pages();
    show(DBG_SCREEN_DISPLAY_DEBUG_FLAGS, 0);
    keys({F2}); // the debug-index entry
    ASSERT_NE(entry_mode, 0);
    keys({CTRL_PGDN, CTRL_PGUP});
    ASSERT_EQ(page_type, DBG_SCREEN_DISPLAY_DEBUG_FLAGS);
    EXPECT_EQ(entry_mode, 0);
    BOOL before = debug_flag[12];
    keys({'c'});
    EXPECT_NE(debug_flag[12], before);
}

TEST_F(DebugPages, HighPriorityWindowEndsAfterTheLastKey) {
    start_pages();
    std::string on = logged([] { keys({CTRL_F6}); });
    EXPECT_NE(on.find("High priority debug "), std::string::npos) << on;
    ASSERT_NE(high_priority_debug.load(), 0u);
    set_tick(1000 + 149000);
    std::string early = logged([] { debug_page_priority_step(); });
    EXPECT_EQ(early.find("Low priority debug"), std::string::npos);
    set_tick(1000 + 151000);
    std::string late = logged([] { debug_page_priority_step(); });
    EXPECT_NE(late.find("Low priority debug (normal operation)"), std::string::npos) << late;
    EXPECT_EQ(high_priority_debug.load(), 0u);
}

// "debug_page=" is read without a range test; a type past the table starts the home page.
TEST_F(DebugPages, StartPageOutsideTheTableIsRefused) {
    ASSERT_TRUE(zebarg_process("debug_page=50,0"));
    std::string out = logged([this] { start_pages(); });
    EXPECT_EQ(page_type, DBG_SCREEN_NULL);
    EXPECT_NE(out.find("debug_page=50 refused"), std::string::npos) << out;
    keys({CTRL_PGDN});
    EXPECT_EQ(page_type, DBG_SCREEN_DISPLAY_HELP);
}

// ---- Header ----

// Drawn directly, with no page task drawing beside it.
TEST_F(DebugPages, HeaderOfTheDebugFlagsPage) {
    show(DBG_SCREEN_DISPLAY_DEBUG_FLAGS, 0);
    screen_header(DBG_SCREEN_DISPLAY_DEBUG_FLAGS);
    std::string line = screen_line(1);
    EXPECT_EQ(line.substr(0, 14), "02:Debug flags");
    EXPECT_EQ(line.substr(58, 21), "page 1   of 11       ");
}

// ---- Table pages ----

TEST_F(DebugPages, HelpPage) {
    start_pages();
    keys({CTRL_PGDN});
    ASSERT_EQ(page_type, DBG_SCREEN_DISPLAY_HELP);
    expect_screen({
        {1, "01:Help" + std::string(51, ' ') + "page 1   of 3"},
        {4, "Compiled?????????????????????????????????????????????????? 2021-03-05"},
        {8, "ALT-F1        Toggle ACO to Auto       S or s - Disable screen"},
        {9, "ALT-F2        Set local active         Z or z - Disable std msgs"},
        {14, "CTL-F10       Activate log file        CTL-A,CTRL-R  Reboot"},
        {15, "ALT_F10       Dump devices & sockets"},
        {17, "CTL PG UP/DN  debug screen"},
        {19, "DEL           Clear counters"},
    });
    EXPECT_EQ(screen_line(3).substr(59, 11), "07:08:09:10");
    keys({PGDN});
    expect_screen({{3, "Q.R.ZEB V2.0.2.130.45"}});
}

TEST_F(DebugPages, DebugFlagsPageAndItsKeys) {
    start_pages();
    keys({CTRL_PGDN, CTRL_PGDN});
    ASSERT_EQ(page_type, DBG_SCREEN_DISPLAY_DEBUG_FLAGS);
    // The longest label, "Debug channel (arrow keys,home)", puts every value 33 columns right.
    auto at34 = [](std::string label, std::string value) {
        label.resize(33, ' ');
        return label + value;
    };
    expect_screen({
        {1, "02:Debug flags" + std::string(44, ' ') + "page 1   of 11"},
        {3, at34("Debug channel (arrow keys,home)", "255") + std::string(23, ' ') + "07:08:09:10"},
        {4, at34("Debug index   (F2,Enter)", "ffffffff")},
        {6, at34("0 - Timer variable debug", "000")},
        {7, at34("1 - message process", "001")},
        {11, at34("5 - ", "000")},
        {21, at34("F - ROC debug", "000")},
        {22, at34("Verbosity", "0000")},
    });
    keys({'1'});
    EXPECT_FALSE(debug_flag[1]);
    expect_screen({{7, at34("1 - message process", "000")}});
}

TEST_F(DebugPages, ConsoleDebugShowsTheLinkCounters) {
    ZEBcona_event[48] = 7;   // zero tx count
    ZEBcona_event[69] = 200; // receive interrupts
    start_pages();
    show(DBG_SCREEN_DISPLAY_CONSOLE_EVENT, 0);
    keys({PGDN}); // one page: stays on it, and the page task is woken
    // "RX CRLF (idle)" is the longest label: values stand 16 columns right of their labels.
    expect_screen({
        {3, "Zero tx count   007" + std::string(30, ' ') + "RX intpt        200"},
        {4, "No data         000" + std::string(30, ' ') + "RX task         000"},
    });
}

TEST_F(DebugPages, MessageTypesCountTheirRecords) {
    start_store_modules();
    for (int i = 0; i < 3; i++) {
        ZEBM_CREATE fn = nullptr;
        WORD type = 0xFFFF;
        ZEBM_lookup3("DR", 2, &fn, &type);
    }
    start_pages();
    show(DBG_SCREEN_DISPLAY_MESSAGE_TYPES, 0);
    keys({PGDN});
    // Read, stored, received, blocked: L is 8 on this page.
    expect_screen(
        {{3, "00 DR   000  000  003  00000 ???????????????????????????????????????????"}});
}

TEST_F(DebugPages, CounterArrayRowAndEditableAddress) {
    static BYTE swp08[256];
    for (int i = 0; i < 256; i++)
        swp08[i] = static_cast<BYTE>(i);
    ASSERT_TRUE(debug_counters_register("swp08e_event", swp08, sizeof swp08));
    comtcpip_local_network_info[0][NETINFO_GATEWAY] = 0x0A000001;
    start_pages();
    show(DBG_SCREEN_DISPLAY_SYSTEM_EVENT, 7);
    keys({'P', '8', ENTER});
    ASSERT_EQ(page_no, 7);
    // Label at column 1, indexes at 7, the first counter at 11, "--" after the eighth.
    expect_screen({
        {3, "swp08 00: 00  01  02  03  04  05  06  07--08  09  0a  0b  0c  0d  0e  0f"},
        {4, "      10: 10  11  12  13  14  15  16  17--18  19  1a  1b  1c  1d  1e  1f"},
    });
    // The address editor's item between blanks, then selected in brackets, one column left of
    // its value column 43.
    keys({'P', '1', ENTER});
    within(5000, [] { return screen_line(10).substr(41, 17) == " 010.000.000.001 "; });
    EXPECT_EQ(screen_line(10).substr(41, 17), " 010.000.000.001 ");
    for (const DATA_DISPLAY *row = display_system_event; row->type != DT_TERM; row++)
        if (row->ptr == &comtcpip_local_network_info[0][NETINFO_GATEWAY])
            current_screen_item = row;
    ASSERT_NE(current_screen_item.load(), nullptr);
    within(5000, [] { return screen_line(10).substr(41, 17) == "[010.000.000.001]"; });
    EXPECT_EQ(screen_line(10).substr(41, 17), "[010.000.000.001]");
}

// Only the first 320 items of a byte array fit its 20 lines: items 320 to 511 are not drawn.
TEST_F(DebugPages, ArrayRowOf512ItemsShowsTheFirst320) {
    static BYTE big[512];
    for (int i = 0; i < 512; i++)
        big[i] = static_cast<BYTE>(i < 320 ? 0x11 : 0xEE);
    ASSERT_TRUE(debug_counters_register("big_event", big, sizeof big));
    const DATA_DISPLAY table[] = {
        {"big", 0, 3, 1, DT_ARRAY_BYTE, nullptr, 512, -1, FALSE, FALSE, "big_event", 0},
        {nullptr, 0, 0, 0, DT_TERM, nullptr, 0, -1, FALSE, FALSE},
    };
    InitializeCriticalSection(&cs_page_change, 0);
    scr_clear_screen();
    display_page_data_pass(table, 0, TRUE, 0);
    expect_screen({
        {3, "big 00: 11  11  11  11  11  11  11  11--11  11  11  11  11  11  11  11"},
        {22, "    130:11  11  11  11  11  11  11  11--11  11  11  11  11  11  11  11"},
        {23, ""},
        {24, ""},
    });
    for (int line = 1; line <= VIDEO_ROWS; line++)
        EXPECT_EQ(screen_line(line).find("ee"), std::string::npos) << "line " << line;
}

// Ctrl+P turns page printing on: the header shows "(P)" and the page shown is copied into the
// debug file once; Ctrl+P again turns it off.
TEST_F(DebugPages, CtrlPCopiesThePageShownIntoTheDebugFile) {
    const std::string path = start_runtime() + "/home/ZEBLOG/debug.txt";
    remove(path.c_str());
    start_pages();
    keys({CTRL_PGDN, CTRL_PGDN});
    ASSERT_EQ(page_type, DBG_SCREEN_DISPLAY_DEBUG_FLAGS);
    expect_screen({{1, "02:Debug flags" + std::string(44, ' ') + "page 1   of 11"}});
    constexpr int CTRL_P = 16;
    keys({CTRL_P});
    EXPECT_TRUE(debug_page_print_active);
    expect_screen({{1, "02:Debug flags" + std::string(44, ' ') + "page 1   of 11    (P)"}});
    auto copies = [&] {
        debug_file_lock();
        if (FILE *f = debug_file_writeable())
            fflush(f);
        debug_file_unlock();
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        std::string text = ss.str();
        size_t n = 0;
        for (size_t at = 0; (at = text.find("1 - message process", at)) != std::string::npos; at++)
            n++;
        return n;
    };
    EXPECT_TRUE(within(5000, [&] { return copies() == 1; })) << copies();
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // many passes
    EXPECT_EQ(copies(), 1u);
    keys({CTRL_P});
    EXPECT_FALSE(debug_page_print_active);
    expect_screen({{1, "02:Debug flags" + std::string(44, ' ') + "page 1   of 11"}});
}

TEST_F(DebugPages, ClearCountersZeroesTheRegisteredArrays) {
    static BYTE counters[32];
    memset(counters, 9, sizeof counters);
    ASSERT_TRUE(debug_counters_register("test_event", counters, sizeof counters));
    EXPECT_FALSE(debug_counters_register(std::string(40, 'x').c_str(), counters, 1));
    std::string out = logged([] { clear_counters(); });
    EXPECT_NE(out.find("Counters cleared"), std::string::npos);
    for (BYTE c : counters)
        EXPECT_EQ(c, 0);
    size_t size = 0;
    EXPECT_EQ(debug_counters_find("test_even", &size), nullptr) << "names compare whole";
    EXPECT_EQ(size, 0u);
}

} // namespace
