// The debug pages of ports and system and their services: page types by name, the debug-flag
// and debug-channel variables, debug-flag labels, the network address editor of the system
// page, page printing into the debug file, and the global-variable, tally-queue, ping and
// display-speed pages drawn into the screen image.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "comm/devsetup.h"
#include "comm/ip/netset.h"
#include "comm/ip/tcpip.h"
#include "console/debug/dbgpage.h"
#include "console/debug/dbgport.h"
#include "console/debug/dbgtable.h"
#include "core/settings.h"
#include "core/zebarg.h"
#include "log/debugfile.h"
#include "log/keys.h"
#include "log/screen.h"
#include "var/sysvar.h"
#include "var/var_env.h"

using namespace zeb_test;

namespace {

class DbgPort : public VarEnv {
protected:
    void SetUp() override {
        VarEnv::SetUp();
        InitializeCriticalSection(&cs_page_change, 0);
        InitializeCriticalSection(&cs_memory_ptr, 0);
        InitializeCriticalSection(&cs_umd_speed, 0);
        scr_init(13);
        vga_output = FALSE;
        screen_enable = TRUE;
        page_type = DBG_SCREEN_DUMP_GLOBAL_VARIABLE;
        old_page_type = page_type;
    }
    static std::string debug_text() {
        std::ifstream in(start_runtime() + "/home/ZEBLOG/debug.txt", std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    static std::string row(int line) {
        std::string r(videobuf + (line - 1) * VIDEO_COLS, VIDEO_COLS);
        r.erase(r.find_last_not_of(" \0", std::string::npos, 2) + 1);
        return r;
    }
    static void press(std::initializer_list<int> keys) {
        for (int k : keys)
            setup_ip_address(k);
    }
    static void type(const char *text) {
        for (const char *p = text; *p; p++)
            setup_ip_address(*p);
    }
};

TEST_F(DbgPort, PageTypesByName) {
    // The arguments file reaches the pages through its slot.
    dbgpage_bind();
    ASSERT_NE(zebarg_commands.page_type_enable, nullptr);
    enable_page_type[32] = enable_page_type[33] = FALSE;
    EXPECT_TRUE(zebarg_process("debug_page_type=GBLNET,on"));
    EXPECT_TRUE(enable_page_type[32]); // the first title with that prefix
    EXPECT_FALSE(enable_page_type[33]);
    EXPECT_TRUE(zebarg_process("debug_page_type=GBLNET,off"));
    EXPECT_FALSE(enable_page_type[32]);

    EXPECT_TRUE(dbg_page_type_setup("QEM Info", 50));
    EXPECT_EQ(max_pages[DBG_SCREEN_DUMP_QEM], 50);
    EXPECT_TRUE(enable_page_type[DBG_SCREEN_DUMP_QEM]);
    WORD before[DBG_SCREEN_MAX];
    memcpy(before, max_pages.data(), sizeof before);
    for (const char *name : {"mvs8000 devices", "gblnet", "", "Clocktimer info and more"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(_dbg_page_type_enable(name, TRUE));
        EXPECT_EQ(dbg_page_type_find(name), -1);
    }
    EXPECT_EQ(memcmp(before, max_pages.data(), sizeof before), 0);
    EXPECT_EQ(dbg_page_type_find("Clocktimer"), DBG_SCREEN_DUMP_CLOCKTIMER_INFO);
    EXPECT_FALSE(dbg_page_type_enable_by_index(43, TRUE));
    EXPECT_TRUE(dbg_page_type_enable_by_index(40, TRUE));
    EXPECT_TRUE(enable_page_type[40]);
}

TEST_F(DbgPort, DebugFlagAndChannelVariables) {
    dbgport_bind();
    struct {
        const char *name, *text;
        std::vector<int> set;   // flags on afterwards, of those looked at
        std::vector<int> clear; // flags off afterwards
        int channel;            // channel afterwards
    } cases[] = {
        {"_SYSVAR_DEBUG_FLAG", "1,1 40,1", {1, 40}, {2, 41}, 9},
        {"_SYSVAR_DEBUG_FLAG", "200,1", {}, {2, 3}, 9},
        {"_SYSVAR_DEBUG_FLAG", "3,1x5,1", {3, 5}, {4}, 9},
        {"_SYSVAR_DEBUG_FLAG", "175,1,176,1", {175}, {}, 9},
        {"_SYSVAR_DEBUG_FLAG", "  2,1", {2}, {1}, 9},
        {"_SYSVAR_DEBUG_FLAG", "-1,1 x", {}, {1}, 9},
        {"_SYSVAR_DEBUG_FLAG", "7,1 8", {7}, {8}, 9},
        {"_SYSVAR_DEBUG_CHANNEL", "disable", {}, {}, 255},
        {"_SYSVAR_DEBUG_CHANNEL", "DISABLE", {}, {}, 255},
        {"_SYSVAR_DEBUG_CHANNEL", "", {}, {}, 255},
        {"_SYSVAR_DEBUG_CHANNEL", "16", {}, {}, 9},
        {"_SYSVAR_DEBUG_CHANNEL", "7", {}, {}, 7},
        {"_SYSVAR_DEBUG_CHANNEL", "7x", {}, {}, 9}, // refused with a warning
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.text);
        for (BOOL &f : debug_flag)
            f = FALSE;
        debug_channel = 9;
        system_variable_execute(c.name, c.text);
        for (int f : c.set)
            EXPECT_TRUE(debug_flag[f]) << f;
        for (int f : c.clear)
            EXPECT_FALSE(debug_flag[f]) << f;
        EXPECT_EQ(debug_channel, c.channel);
    }
    debug_flag[1] = TRUE;
}

TEST_F(DbgPort, DebugFlagLabels) {
    char name[80];
    ASSERT_TRUE(debug_flag_name(0, name, sizeof name));
    EXPECT_STREQ(name, "0 - Timer variable debug");
    int marked = 0;
    while (debug_flag_name(marked, name, sizeof name))
        marked++;
    EXPECT_GE(marked, 80);
    EXPECT_FALSE(debug_flag_name(marked, name, sizeof name));
    EXPECT_FALSE(debug_flag_name(-1, name, sizeof name));

    // A label that fills the buffer is cut one short and terminated.
    char small[6];
    memset(small, 'X', sizeof small);
    ASSERT_TRUE(debug_flag_name(0, small, 5));
    EXPECT_STREQ(small, "0 - ");
    EXPECT_EQ(small[5], 'X');
    EXPECT_FALSE(debug_flag_name(0, small, 0));
}

TEST_F(DbgPort, NetworkAddressEditor) {
    TCPIP_installed = TRUE;
    comtcpip_number_network_devices = 2;
    DWORD table[2][5] = {{0x0A000005, 0xFFFFFF00, 0, 0, 0}, {0xC0A80105, 0xFFFFFF00, 0, 0, 0}};
    memcpy(comtcpip_local_network_info, table, sizeof table);
    my_interface_no = 5;
    current_screen_item.store(nullptr);
    page_type = 0; // log lines reach standard output on the home page
    vga_output = TRUE;

    press({9});
    ASSERT_NE(current_screen_item.load(), nullptr);
    EXPECT_EQ(current_screen_item.load()->ptr, &my_interface_no);
    press({9});
    EXPECT_EQ(current_screen_item.load()->ptr, &comtcpip_local_network_info[0][0]);
    EXPECT_STREQ(edit_buffer, "_                            ");
    // On to device 1's gateway.
    for (int i = 0; i < 40 && current_screen_item.load()->ptr !=
                                  &comtcpip_local_network_info[0][NETINFO_GATEWAY];
         i++)
        press({9});
    ASSERT_EQ(current_screen_item.load()->ptr, &comtcpip_local_network_info[0][NETINFO_GATEWAY]);

    type("10.0.0.1");
    EXPECT_STREQ(edit_buffer, "10.0.0.1_");
    press({13});
    EXPECT_EQ(comtcpip_local_network_info[0][NETINFO_GATEWAY], 0x0A000001u);
    // A gateway on no device's subnet: validation clears it and says so.
    capture();
    type("172.16.0.1");
    press({13});
    EXPECT_NE(captured().find("gateway is invalid"), std::string::npos);
    EXPECT_EQ(comtcpip_local_network_info[0][NETINFO_GATEWAY], 0u);

    // Malformed texts are refused with a warning and the value kept.
    comtcpip_local_network_info[0][NETINFO_GATEWAY] = 0x0A000001;
    for (const char *bad : {"300.1.1.1", "10.0.0", "10..0.1", "1.2.3.4.5", "", "0001.2.3.4"}) {
        SCOPED_TRACE(bad);
        capture();
        type(bad);
        press({13});
        std::string out = captured();
        EXPECT_NE(out.find("not a dotted address"), std::string::npos);
        EXPECT_EQ(comtcpip_local_network_info[0][NETINFO_GATEWAY], 0x0A000001u);
    }
    // Backspace steps back over a typed character.
    type("10.0.0.99");
    press({8});
    press({13});
    EXPECT_EQ(comtcpip_local_network_info[0][NETINFO_GATEWAY], 0x0A000009u);

    // The interface number: above 55 refused, else kept once for F4.
    while (current_screen_item.load()->ptr != &my_interface_no)
        press({9});
    capture();
    type("56");
    press({13});
    EXPECT_NE(captured().find("0 to 55"), std::string::npos);
    EXPECT_EQ(my_interface_no, 5);
    type("12");
    press({13});
    EXPECT_EQ(my_interface_no, 12);
    type("13");
    press({13});
    EXPECT_EQ(my_interface_no, 13);
    EXPECT_EQ(dbg_kept_interface_no, 5);
    capture();
    press({1061}); // F3 asks for the save
    EXPECT_NE(captured().find("network config change requested"), std::string::npos);
    press({1062}); // F4 reads back and restores the kept number
    EXPECT_EQ(my_interface_no, 5);
    EXPECT_EQ(dbg_kept_interface_no, 56);
    TCPIP_installed = FALSE;
}

TEST_F(DbgPort, PagePrintingCopiesEachPageOnce) {
    ASSERT_NE(debug_file_open("w"), nullptr);
    debug_page_print_active = TRUE;
    page_type = DBG_SCREEN_DUMP_GLOBAL_VARIABLE;
    page_no = 0;
    scr_puts(3, 1, "first page line");
    debug_page_print();
    debug_page_print();
    page_no = 1;
    debug_page_print();
    page_type = 0;
    debug_page_print();
    debug_page_print();
    debug_page_print_active = FALSE;
    debug_page_print();
    debug_page_print_active = TRUE;
    page_type = DBG_SCREEN_DUMP_GLOBAL_VARIABLE;
    debug_page_print(); // printing was off in between: shown anew
    debug_file_close();
    std::string text = debug_text();
    size_t copies = 0;
    for (size_t at = 0; (at = text.find("first page line", at)) != std::string::npos; at++)
        copies++;
    EXPECT_EQ(copies, 5u); // page 0, page 1, home twice, page 0 again
    EXPECT_NE(text.find("\n" + std::string(80, ' ')), std::string::npos);
}

TEST_F(DbgPort, GlobalVariablesBlankTheOldTail) {
    ASSERT_EQ(set_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, "$alpha", "a long value text"), 17);
    ASSERT_GT(set_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, "$beta", "b"), 0);
    dbg_rows rows;
    rows.reset(80);
    for (int line = 1; line <= 24; line++)
        scr_puts(line, 1, std::string(79, '#').c_str());
    dump_global_variable_pass(rows, 0, 0);
    std::string first = row(3), second = row(4);
    EXPECT_NE(first.find(":a long value text"), std::string::npos) << first;
    EXPECT_EQ(first.find('#'), std::string::npos) << first;
    char expect[80];
    snprintf(expect, sizeof expect, "%30.30s:", "$alpha");
    EXPECT_NE(first.find(expect), std::string::npos) << first;

    ASSERT_GT(set_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, "$alpha", "short"), 0);
    dump_global_variable_pass(rows, 0, 0);
    first = row(3);
    EXPECT_NE(first.find(":short"), std::string::npos);
    EXPECT_EQ(first.find("value"), std::string::npos) << first;
    EXPECT_EQ(row(4), second);
    // From an offset past a value's end: the name alone.
    dump_global_variable_pass(rows, 0, 10);
    EXPECT_EQ(row(3).back(), ':');
}

// A GPI input's tally queue of `gpi_entries` entries, numbered from 0.
WORD gpi_entries = 25;
std::vector<WORD> gpi_asked;
WORD fake_gpi_dump(WORD input, WORD position, char *buffer, WORD size) {
    gpi_asked.push_back(input);
    WORD at = position == 0xFFFF ? 0 : position;
    if (at >= gpi_entries) {
        buffer[0] = 0;
        return 0xFFFF;
    }
    snprintf(buffer, size, "entry %02d", at);
    return at + 1 < gpi_entries ? static_cast<WORD>(at + 1) : 0xFFFF;
}

TEST_F(DbgPort, TallyQueueRowsOffsetAndBlanking) {
    dbgport_gpi_dumps.tally_iterate_dump = fake_gpi_dump;
    tally_queue_view view;
    dump_tally_queues_pass(view, 4, 2, 0, 0);
    for (int r = 3; r <= 20; r++)
        EXPECT_EQ(row(r), "entry " + std::string(r - 3 < 10 ? "0" : "") + std::to_string(r - 3));
    EXPECT_EQ(row(21), "");
    dump_tally_queues_pass(view, 4, 2, 0, 7);
    EXPECT_EQ(row(3), "entry 07");
    EXPECT_EQ(row(20), "entry 24");
    gpi_entries = 5;
    dump_tally_queues_pass(view, 4, 2, 0, 0);
    EXPECT_EQ(row(7), "entry 04");
    for (int r = 8; r <= 20; r++)
        EXPECT_EQ(row(r), "") << r;
    // An offset past the end of the queue leaves the page without entries.
    dump_tally_queues_pass(view, 4, 2, 0, 9);
    EXPECT_EQ(row(3), "");

    // GPI inputs end at 10239: a larger page number draws nothing and asks nothing.
    gpi_asked.clear();
    dump_tally_queues_pass(view, 10239, 2, 0, 0);
    EXPECT_FALSE(gpi_asked.empty());
    gpi_asked.clear();
    dump_tally_queues_pass(view, 10240, 2, 0, 0);
    EXPECT_TRUE(gpi_asked.empty());
    EXPECT_EQ(row(3), "");
}

TEST_F(DbgPort, PingPageWithoutConnections) {
    ping_view view;
    debug_device = 0xFFFF;
    debug_ipaddress = 0;
    debug_interval = 0;
    entry_mode = 0;
    ping_network_enter(view);
    EXPECT_EQ(view.socks, 0);
    EXPECT_STREQ(debug_hostname, "0.0.0.0");
    debug_device = 3; // a socket entry that does not exist
    ping_network_pass(view);
    ping_network_pass(view);
    EXPECT_STREQ(debug_hostname, "0.0.0.0");
    EXPECT_EQ(view.pings, 0u);
    EXPECT_EQ(debug_device, 0xFFFF);
    EXPECT_EQ(row(3).rfind("intvl:0 tmo:2000 0.0.0.0 ping:000 success:000", 0), 0u) << row(3);
    EXPECT_EQ(row(5), "");

    // A typed address becomes the target: every interval one ping is counted.
    debug_ipaddress = 0x7F000001;
    ping_network_pass(view);
    EXPECT_STREQ(debug_hostname, "127.0.0.1");
    DWORD before = view.pings;
    for (int i = 0; i < 3; i++) {
        view.timer -= 10;
        ping_network_pass(view);
    }
    EXPECT_EQ(view.pings, before + 3);
}

TEST_F(DbgPort, DebugFileViewerScreensAndEnd) {
    page_type = 0;
    vga_output = TRUE;
    ASSERT_NE(debug_file_open("w"), nullptr);
    debug_file_close();
    capture();
    dump_debug_file();
    EXPECT_NE(captured().find("debug file empty"), std::string::npos);

    ASSERT_NE(debug_file_open("w"), nullptr);
    debug_file_lock();
    FILE *f = debug_file_writeable();
    ASSERT_NE(f, nullptr);
    for (int i = 0; i < 50; i++)
        fprintf(f, "line %02d\n", i);
    debug_file_unlock();
    // A key for the first screen, then END (an extended key: 224 and its code) on the second.
    ASSERT_TRUE(localkbd_putch(' '));
    ASSERT_TRUE(localkbd_putch(224));
    ASSERT_TRUE(localkbd_putch(79));
    capture();
    dump_debug_file();
    std::string out = captured();
    EXPECT_NE(out.find("====== Press DOWN(1 line),ANYKEY(page),HOME(top),END(stop) ===="),
              std::string::npos);
    // 23 lines a screen: the second screen ends with line 45 and END stops there.
    EXPECT_NE(out.find("line 00"), std::string::npos);
    EXPECT_NE(out.find("line 45"), std::string::npos) << out;
    EXPECT_EQ(out.find("line 46"), std::string::npos) << out;
    EXPECT_NE(out.find("Dump stopped, debug file closed"), std::string::npos);
    EXPECT_EQ(localkbd_kbhit(), FALSE);
    EXPECT_TRUE(debug_file_idle());
}

} // namespace
