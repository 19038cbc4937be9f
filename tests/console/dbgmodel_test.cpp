// The debug pages of the live model drawn into the screen image: router outputs by pool
// index and mode, signals and their references, the memory page over addresses that cannot
// be read, and the name dump of router outputs into the debug file.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "console/dbgmodel.h"
#include "console/dbgpage.h"
#include "log/debugfile.h"
#include "log/screen.h"
#include "router/names.h"
#include "router/router_env.h"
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
        char name[8];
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
        char name[8];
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

} // namespace
