// The debug pages of the live model drawn into the screen image: router outputs by pool
// index and mode, signals and their references, the memory page over addresses that cannot
// be read, and the name dump of router outputs into the debug file.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "comm/devmodel.h"
#include "comm/ports.h"
#include "console/debug/dbgmodel.h"
#include "console/debug/dbgpage.h"
#include "console/debug/dbgport.h"
#include "log/debugfile.h"
#include "log/screen.h"
#include "router/names.h"
#include "router/router_env.h"
#include "router/tallyq.h"
#include "statdev/clock_env.h"
#include "statdev/sdvqueue.h"
#include "statdev/statdev_env.h"
#include "tally/signal.h"

using namespace zeb_test;

namespace {

class DbgModel : public RouterEnv {
protected:
    void SetUp() override {
        // The signal record's size goes to the memory table before the pools are made.
        ASSERT_TRUE(pgm_mem_record_size_register("signal", sizeof(SIGNAL)));
        RouterEnv::SetUp();
        InitializeCriticalSection(&cs_page_change, 0);
        InitializeCriticalSection(&cs_memory_ptr, 0);
        scr_init(13);
        vga_output = FALSE;
        screen_enable = TRUE;
        page_type = DBG_SCREEN_DUMP_ROUTER_OUTP;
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
};

TEST_F(DbgModel, RouterOutputsByPoolIndexAndMode) {
    MEMIDX r = router("R1");
    MEMIDX at37 = NULL_MEMIDX;
    for (int i = 0; i < 45 && at37 == NULL_MEMIDX; i++) {
        char name[16];
        snprintf(name, sizeof name, "O%02d", i);
        MEMIDX o = output(r, name);
        if (o == 37)
            at37 = o;
    }
    ASSERT_EQ(at37, 37);
    char name37[IO_NAME_SIZE];
    ASSERT_GT(router_output_ident_name(37, name37, sizeof name37), 0);
    dbg_rows rows;
    rows.reset(80);
    ASSERT_TRUE(dump_router_outp_pass(rows, 1, 0, 0, 0));
    EXPECT_EQ(row(20), "037: R1 PRI:<?> SEC:" + std::string(name37) + " <status ?>");

    // A long line followed by a shorter one in another mode: the old tail is blanked.
    ASSERT_TRUE(dump_router_outp_pass(rows, 1, 3, 0, 0));
    std::string overrides = row(20);
    EXPECT_NE(overrides.find("styl=3,4 LON:<> SHO:<>  zebupd=00000000000000"), std::string::npos)
        << overrides;
    ASSERT_TRUE(dump_router_outp_pass(rows, 1, 8, 0, 0));
    EXPECT_EQ(row(20), "037: R1 PRI:<?> SEC:" + std::string(name37) + " Qloc=ffff,ffff,ffff,ffff");
    // Pool indexes not in use leave their lines blank.
    ASSERT_TRUE(dump_router_outp_pass(rows, 50, 6, 0, 0));
    EXPECT_EQ(row(20), "");
}

TEST_F(DbgModel, OutputNamesIntoTheDebugFile) {
    MEMIDX r = router("RTR");
    MEMIDX o = output(r, "CAM1");
    ASSERT_NE(debug_file_open("w"), nullptr);
    dump_router_output_names();
    debug_file_close();
    std::string text = debug_text();
    char line[64];
    snprintf(line, sizeof line, "\nx%04x,%03d RTR::CAM1 ", o, o);
    EXPECT_NE(text.find("\n\nROUTER OUTPUT NAMES: "), std::string::npos);
    EXPECT_NE(text.find(line), std::string::npos) << text;
}

TEST_F(DbgModel, SignalWithManyReferencesLowersSignalsAPage) {
    ASSERT_TRUE(signal_init());
    MEMIDX r = router("DST");
    MEMIDX busy = NULL_MEMIDX, next = NULL_MEMIDX;
    ASSERT_NE(get_signal_index("BUSY", &busy), RETVAL_FAIL);
    ASSERT_NE(get_signal_index("NEXT", &next), RETVAL_FAIL);
    for (int i = 0; i < 20; i++) {
        char name[16];
        snprintf(name, sizeof name, "I%02d", i);
        MEMIDX in = input(r, name);
        router_lock lock;
        ASSERT_TRUE(signal_reference_insert(busy, in, REF_ROUTER_INPUT));
    }
    signal_page state;
    ASSERT_TRUE(dump_signal_array_pass(state, 0));
    EXPECT_EQ(state.per_page, 1);
    EXPECT_EQ(row(3).rfind("001: ", 0), 0u) << row(3);
    EXPECT_NE(row(3).find("BUSY type"), std::string::npos);
    EXPECT_EQ(row(4), "   input  DST::SEC I00");
    EXPECT_EQ(row(23), "   input  DST::SEC I19");
    // The next page shows the next signal alone.
    ASSERT_TRUE(dump_signal_array_pass(state, 1));
    EXPECT_NE(row(3).find("NEXT type"), std::string::npos) << row(3);
    EXPECT_EQ(row(4), "   No sig references");
    EXPECT_EQ(row(5), "");
}

TEST_F(DbgModel, MemoryPageShowsUnreadableBytesAsQuestionMarks) {
    static BYTE known[32];
    for (int i = 0; i < 32; i++)
        known[i] = static_cast<BYTE>(0xA0 + i);
    memory_columns = 16;
    memory_ptr = reinterpret_cast<uintptr_t>(known);
    dump_memory_pass(0);
    EXPECT_NE(row(3).find(":00000000: a0 a1 a2"), std::string::npos) << row(3);
    EXPECT_NE(row(4).find("b0 b1 b2"), std::string::npos) << row(4);

    // A page that is not mapped: every byte "??", and the program goes on.
    long size = sysconf(_SC_PAGESIZE);
    void *gone = mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(gone, MAP_FAILED);
    ASSERT_EQ(munmap(gone, static_cast<size_t>(size)), 0);
    memory_ptr = reinterpret_cast<uintptr_t>(gone);
    dump_memory_pass(0);
    std::string line = row(3);
    EXPECT_NE(line.find(": ?? ?? ??"), std::string::npos) << line;
    EXPECT_EQ(line.substr(line.size() - 3), " ??");

    // A line that runs from readable into unreadable bytes shows both.
    void *two = mmap(nullptr, 2 * static_cast<size_t>(size), PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(two, MAP_FAILED);
    ASSERT_EQ(munmap(static_cast<char *>(two) + size, static_cast<size_t>(size)), 0);
    memset(static_cast<char *>(two) + size - 8, 0x5A, 8);
    memory_ptr = reinterpret_cast<uintptr_t>(two) + static_cast<uintptr_t>(size) - 8;
    dump_memory_pass(0);
    line = row(3);
    EXPECT_NE(line.find("5a 5a 5a 5a 5a 5a 5a 5a ?? ??"), std::string::npos) << line;
    munmap(two, static_cast<size_t>(size));
}

TEST_F(DbgModel, ThreadActivitySixteenTasksAPage) {
    ASSERT_TRUE(dump_thread_activity_pass(1, 0));
    EXPECT_EQ(row(3).rfind("16: ", 0), 0u) << row(3);
    EXPECT_EQ(row(18).rfind("31: ", 0), 0u) << row(18);
    EXPECT_EQ(row(19), "");
    scr_clear_screen();
    ASSERT_TRUE(dump_thread_activity_pass(31, 1));
    EXPECT_EQ(row(18).rfind("511: ", 0), 0u) << row(18);
    scr_clear_screen();
    ASSERT_TRUE(dump_thread_activity_pass(32, 0)); // past the last task: nothing
    EXPECT_EQ(row(3), "");
}

// The page task draws the outputs page while routers with outputs are made and destroyed:
// the page reads each record under the model's lock, so a record going away while the page
// runs is a blank line, never a read of a freed one.
class DbgModelTask : public RouterEnv {
protected:
    void SetUp() override {
        RouterEnv::SetUp();
        scr_init(13);
        vga_output = FALSE;
        screen_enable = TRUE;
    }
    static PAGETYPE shown_type() {
        EnterCriticalSection(&cs_page_change);
        PAGETYPE t = old_page_type;
        LeaveCriticalSection(&cs_page_change);
        return t;
    }
    static bool within(int ms, const std::function<bool()> &done) {
        for (int waited = 0; waited < ms; waited += 5) {
            if (done())
                return true;
            usleep(5000);
        }
        return done();
    }
};

TEST_F(DbgModelTask, OutputsPageWhileRoutersComeAndGo) {
    ASSERT_TRUE(display_page_init());
    for (int key : {int{'T'}, int{'1'}, int{'5'}, 13})
        debug_key_handler(key, TRUE);
    ASSERT_TRUE(within(5000, [] { return shown_type() == DBG_SCREEN_DUMP_ROUTER_OUTP; }));
    for (int round = 0; round < 30; round++) {
        char name[16];
        snprintf(name, sizeof name, "S%02d", round);
        MEMIDX r = router(name);
        for (int o = 0; o < 8; o++) {
            char out_name[16];
            snprintf(out_name, sizeof out_name, "O%d", o);
            output(r, out_name);
        }
        if (round % 2 == 0)
            router_destroy(r);
        usleep(1000);
    }
    // The routers of odd rounds stay: their outputs show on the page (the image is read
    // under the lock its writers hold).
    EXPECT_TRUE(within(5000, [] {
        remterm.lock();
        std::string image(videobuf, 24 * VIDEO_COLS);
        remterm.unlock();
        for (int line = 3; line <= 22; line++) {
            std::string r = image.substr((line - 1) * VIDEO_COLS, VIDEO_COLS);
            if (r.find(": S") != std::string::npos && r.find(" SEC:O") != std::string::npos)
                return true;
        }
        return false;
    }));
    // Back to the home page: the page function sees the change and returns.
    EnterCriticalSection(&cs_page_change);
    page_type = DBG_SCREEN_NULL;
    LeaveCriticalSection(&cs_page_change);
    EXPECT_TRUE(within(5000, [] { return shown_type() == DBG_SCREEN_NULL; }));
}

class DbgStatusDevices : public SdvEnv {
protected:
    void SetUp() override {
        SdvEnv::SetUp();
        InitializeCriticalSection(&cs_page_change, 0);
        scr_init(13);
        vga_output = FALSE;
        screen_enable = TRUE;
        page_type = DBG_SCREEN_DUMP_STATUS_DEVICES;
        old_page_type = page_type;
    }
    static std::string row(int line) {
        std::string r(videobuf + (line - 1) * VIDEO_COLS, VIDEO_COLS);
        r.erase(r.find_last_not_of(" \0", std::string::npos, 2) + 1);
        return r;
    }
};

TEST_F(DbgStatusDevices, TextModesAndDevicesWithoutName) {
    SDVIDX cam = make_device("CAM5.1", "010051", SD_KOQ_TSL, 1);
    ASSERT_NE(cam, NULL_SDVIDX);
    {
        statdev_lockw sdv(cam);
        snprintf(sdv->text[0], sizeof sdv->text[0], "%s", "$RTR::OUT1 ? \"ON AIR\"");
        sdv->id = 7;
        sdv->refresh_count = 3;
        sdv->flags = 0x21;
    }
    // A second device whose name and address have gone from the indexes.
    SDVIDX nameless = make_device("CAM5.2", "010052", SD_KOQ_TSL, 1);
    ASSERT_NE(nameless, NULL_SDVIDX);
    ASSERT_EQ(nameless >> 16, cam >> 16);
    sname_delete_by_index(nameless);
    saddr_delete_by_index(nameless);
    WORD port = static_cast<WORD>(cam >> 16 & 0x7FF);
    WORD number = static_cast<WORD>(cam & 0xFFF);
    char address[STATDEV_ADDR_SIZE];
    ASSERT_GT(statdev_get_address(address, sizeof address, cam), 0);
    char head[64];
    snprintf(head, sizeof head, "%03d:%10s:%-10s ", number, address, "CAM5.1");

    ASSERT_TRUE(dump_status_devices_pass(0, port, 0, 0));
    EXPECT_EQ(row(3 + number % 20), std::string(head) + "$RTR::OUT1 ? \"ON AIR\"");
    EXPECT_EQ(row(3 + (nameless & 0xFFF) % 20), "DELETED ?");
    ASSERT_TRUE(dump_status_devices_pass(0, port, 0, 5)); // from text offset 5
    EXPECT_EQ(row(3 + number % 20), std::string(head) + ":OUT1 ? \"ON AIR\"");
    ASSERT_TRUE(dump_status_devices_pass(0, port, 0, 100)); // past the text: the head alone
    std::string bare = head;
    bare.erase(bare.find_last_not_of(' ') + 1);
    EXPECT_EQ(row(3 + number % 20), bare);

    ASSERT_TRUE(dump_status_devices_pass(0, port, 2, 0));
    char idx[64];
    snprintf(idx, sizeof idx, "idx %08x id 007 ref 003 flg 0x21", static_cast<unsigned>(cam));
    EXPECT_EQ(row(3 + number % 20), std::string(head) + idx);
    // Another port shows nothing of this one.
    ASSERT_TRUE(dump_status_devices_pass(0, static_cast<WORD>(port + 1), 0, 0));
}

// The port and system pages over the same model: comm ports by kind, tally areas, the
// display-speed page.
TEST_F(DbgStatusDevices, CommPortsTallyAreasAndDisplaySpeed) {
    ASSERT_LT(comm_port_id_setup("ZPORT9", RM_ENCOREA, 0), MAX_COMPORT_ID);
    ASSERT_LT(comm_port_id_setup("ZNET1", RM_ENCOREA, 1), MAX_COMPORT_ID);
    dump_comm_ports_pass(0);
    std::vector<std::string> rows;
    for (int line = 3; line <= 22; line++)
        rows.push_back(row(line));
    auto line_of = [&](const std::string &head) {
        for (size_t i = 0; i < rows.size(); i++)
            if (rows[i].rfind(head, 0) == 0)
                return static_cast<int>(i);
        return -1;
    };
    int serial = line_of("ZPORT9     " + std::string(comm_device_name(RM_ENCOREA)));
    int tcp = line_of("ZNET1      " + std::string(comm_device_name(RM_ENCOREA)));
    ASSERT_GE(serial, 0);
    ASSERT_GE(tcp, 0);
    EXPECT_LT(serial, tcp); // serial ports before the TCP/IP ones

    MEMIDX out = output(router("TA"), "MON1");
    ASSERT_TRUE(router_output_tally_area_set(out, 3, 1));
    scr_clear_screen();
    dump_tally_areas_pass(3, 0);
    EXPECT_EQ(row(4).rfind("area=03 type=01 op=", 0), 0u) << row(4);
    EXPECT_NE(row(4).find("MON1"), std::string::npos) << row(4);
    dump_tally_areas_pass(3, 1);
    EXPECT_EQ(row(3).rfind("area=03 tlytyp=0", 0), 0u) << row(3);
    dump_tally_areas_pass(48, 0); // past the last area: nothing
    EXPECT_EQ(row(3).rfind("area=03", 0), 0u);

    // The display-speed log is filled by nothing: the page shows no rows.
    SDVIDX device = make_device("UMD1", "030001", SD_KOQ_TSL, 1);
    scr_clear_screen();
    debug_umd_speed_log_clear();
    dump_umd_speed_pass(0);
    for (int line = 3; line <= 22; line++)
        EXPECT_EQ(row(line), "") << line;
    debug_umd_speed_log[device & 0xFFF].elapsed = 40; // as a filled log would show it
    dump_umd_speed_pass(0);
    EXPECT_NE(row(3 + 0).find("UMD1"), std::string::npos) << row(3);
    EXPECT_NE(row(3).find("  40"), std::string::npos) << row(3);
}

class DbgClocks : public ClockEnv {
protected:
    void SetUp() override {
        ClockEnv::SetUp();
        queueSDV_init();
        InitializeCriticalSection(&cs_page_change, 0);
        scr_init(13);
        vga_output = FALSE;
        screen_enable = TRUE;
        page_type = DBG_SCREEN_DUMP_CLOCKS;
        old_page_type = page_type;
    }
    static std::string row(int line) {
        std::string r(videobuf + (line - 1) * VIDEO_COLS, VIDEO_COLS);
        r.erase(r.find_last_not_of(" \0", std::string::npos, 2) + 1);
        return r;
    }
};

TEST_F(DbgClocks, ClockAndTheClockTypesOfItsDisplays) {
    ASSERT_TRUE(clock24("STUDIO", 2));
    MEMIDX clock = clock_index("STUDIO");
    SDVIDX display = make_device("KOQ1", "020001", SD_KOQ_TSL, 1);
    ASSERT_NE(display, NULL_SDVIDX);
    {
        statdev_lockw sdv(display);
        sdv->clk.local_clock_count = 1;
        sdv->clk.variable_list[0] = 0;
        sdv->clk.sp_list[0].count = 3;
        sdv->clk.char_list[0][0] = 1;
        sdv->clk.char_list[0][1] = 2;
        sdv->clk.char_list[0][2] = 3;
        sdv->clk.clock_old.count = 1;
        sdv->clk.clock_old.list[0] = clock;
    }
    {
        clock_pool_lock lock;
        KOQ_CLOCK *k = lock.clock(clock);
        ASSERT_NE(k, nullptr);
        ASSERT_TRUE(queueSDV_append(MAX_SDV_QUEUE, display, &k->statdev_list[2]));
    }
    clock_page state;
    ASSERT_TRUE(dump_clocks_pass(state, 0, 1));
    char head[40];
    snprintf(head, sizeof head, "%02d STUDIO     +02:00:00", clock);
    EXPECT_EQ(row(3), head);
    EXPECT_EQ(row(4), "   KOQ1: #clock types 1 var0:1,2,3");
    ASSERT_TRUE(dump_clocks_pass(state, 0, 2));
    char old_new[80];
    snprintf(old_new, sizeof old_new, "   KOQ1       old (1): %02d 65535 65535 65535 new (0): ",
             clock); // unused entries hold 0xFFFF
    EXPECT_EQ(row(4).rfind(old_new, 0), 0u) << row(4);
    ASSERT_TRUE(dump_clocks_pass(state, 0, 0));
    EXPECT_EQ(row(4).rfind("   KOQ1       port 2 statdev ", 0), 0u) << row(4);
    EXPECT_EQ(row(5), "");
}

} // namespace
