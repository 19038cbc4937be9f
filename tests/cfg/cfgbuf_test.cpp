// The configuration buffer task driven pass by pass on a test clock: the activity period and
// the tally refreshes at its end, the console hold, the ring buffer's wrap and refusal, the
// record dump that never shows a web password, and the restart after new network settings.
#include "cfg/cfgbuf.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "cfg/bind.h"
#include "cfg/cfg_env.h"
#include "cfg/cfgsave.h"
#include "cfg/cfgstore.h"
#include "cfg/vocab.h"
#include "core/restart.h"
#include "core/settings.h"
#include "core/startup.h"
#include "exec/message.h"
#include "exec/rws.h"
#include "hashtbl/hobject.h"
#include "log/debugflags.h"
#include "memory/object.h"
#include "memory/pgmmem.h"
#include "var/named.h"

using namespace zeb_test;
using namespace std::string_literals;
namespace fs = std::filesystem;

namespace {

// The test clock: moves step ms at every reading while step is not 0, else stands still. The
// task reads it while the test places it.
std::atomic<uint64_t> clock_ms = 1000000;
std::atomic<uint64_t> clock_step = 100;
void test_clock(struct timespec *now) {
    uint64_t ms = clock_ms += clock_step.load();
    now->tv_sec = static_cast<time_t>(ms / 1000);
    now->tv_nsec = static_cast<long>(ms % 1000) * 1000000;
}

// What the tally engine and the restart were asked, with the clock's time.
std::vector<std::string> calls;
void record_calc(int reason) {
    calls.push_back("calc " + std::to_string(reason) + " @" + std::to_string(clock_ms));
}
void record_eval(int exp, int device, BOOL force) {
    calls.push_back("eval " + std::to_string(exp) + "," + std::to_string(device) + "," +
                    std::to_string(force) + " @" + std::to_string(clock_ms));
}
void record_restart() {
    calls.push_back("restart");
}

// The task started in this thread on empty folders (with the variables started and a "VC.CFG"
// written by the outside writer from vc_records when given): the load done, the clock then
// stopped. The load's output.
std::string start_task(const char *vc_records = nullptr) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    tick_clock_hook = test_clock;
    rws_module_init();
    start_cfg();
    exec_init1();
    exec_init2();
    if (vc_records) {
        EXPECT_TRUE(variable_record_size_register());
    }
    EXPECT_TRUE(pgm_memory_init());
    object_init();
    hobject_init();
    cfg_init();
    EXPECT_TRUE(cfg_record_index_build());
    cfgbuf_init();
    key_records_by_first_field();
    cfgbuf_hooks.tally_calc_post2 = record_calc;
    cfgbuf_hooks.tally_evaluate_request = record_eval;
    cfgbuf_hooks.restart = record_restart;
    if (vc_records) {
        EXPECT_TRUE(variable_init());
        EXPECT_TRUE(variable_setup());
        cfg_write("VC.CFG", "VC", vc_records);
    }
    capture();
    cfgbuf_task_startup();
    std::string out = captured();
    clock_step = 0;
    return out;
}

// One quiet pass at now + ms.
void quiet_pass_at(uint64_t ms) {
    clock_ms = ms;
    cfgbuf_task_pass(0, "", TRUE);
}

void execute(const std::string &record, WORD source = MSRC_CONSOLE) {
    cfgbuf_message_execute(record.data(), static_cast<WORD>(record.size()), source, 128);
}

TEST(CfgBufTask, ActivityPeriodEndRefreshesTallyOnceAfterADsRecord) {
    start_task();
    uint64_t t = clock_ms;
    capture();
    quiet_pass_at(t + 5000); // the start-up's own period ends
    calls.clear();
    t += 10000;
    clock_ms = t;
    execute("DSK1\0expr"s);
    for (uint64_t s = 1; s <= 8; s++)
        quiet_pass_at(t + s * 1000);
    std::string out = captured();
    // The store at the first quiet second starts the period anew; it ends 5 s later.
    std::string at = " @" + std::to_string(t + 6000);
    EXPECT_EQ(calls, (std::vector<std::string>{"calc 2" + at, "eval 0,-1,1" + at}));
    EXPECT_EQ(cfgbuf_state, CFGS_DONE);
    char text[MAX_CFGBUF_LENGTH];
    EXPECT_TRUE(cfg_read(MSGTYPE_DS, "K1\0\4"s.data(), text, sizeof text));
    auto count = [&](const std::string &what) {
        size_t n = 0;
        for (size_t p = out.find(what); p != std::string::npos; p = out.find(what, p + 1))
            n++;
        return n;
    };
    EXPECT_EQ(count("Full Upload Started!"), 1u) << out;
    EXPECT_EQ(count("Full Upload Done!"), 1u) << out;
    // A record kept for the variables does not open a period.
    cfgbuf_activity_elapsed = 0;
    _cfgbuf_message_store(CFG_MAIN_FOLDER, MSGTYPE_DS, "K1\0x", 4, MSRC_VC_PERM, CFGMSG_STORE, "",
                          0);
    EXPECT_EQ(cfgbuf_activity_elapsed.load(), 0);
    while (cfgbuf_storage_execute()) {
    }
    EXPECT_EQ(cfgbuf_activity_elapsed.load(), 0);
}

TEST(CfgBufTask, FastSaveFilesCloseTenSecondsAfterTheLastStore) {
    start_task();
    cfg_file_fast_save = TRUE;
    auto header = [] {
        std::string dump = cfg_dump("DR.CFG", "DR");
        return dump.substr(0, dump.find('\n'));
    };
    std::string empty = header();
    uint64_t t = clock_ms;
    for (const char *key : {"A1", "A2", "A3"})
        ASSERT_TRUE(cfg_store(MSGTYPE_DR, (std::string(key) + "\0x"s).data(), 4, MSRC_CONSOLE));
    capture();
    quiet_pass_at(t + 1000); // written, the file left open
    quiet_pass_at(t + 10000);
    EXPECT_EQ(header().substr(0, 50), empty.substr(0, 50)); // counts as before, file longer
    EXPECT_TRUE(cfgbuf_busy());
    quiet_pass_at(t + 11000);
    captured();
    EXPECT_FALSE(cfgbuf_busy());
    EXPECT_EQ(cfg_file_ctrl[MSGTYPE_DR].fd, nullptr);
    EXPECT_EQ(header(), "header name=QRDR version=3 used=3 unused=0 crc=ok size=256 expected=256");
}

// Records every 500 ms never leave a quiet second: each is written on a pass that a later
// record's post brings, at most 2 s after it came; a lone record still waits for its quiet
// second.
TEST(CfgBufTask, SteadyTrafficIsWrittenWithinTwoSecondsOfEachRecord) {
    start_task();
    uint64_t t = clock_ms;
    char text[MAX_CFGBUF_LENGTH];
    auto written = [&](int i) {
        return cfg_read(MSGTYPE_DR, ("S" + std::to_string(i) + "\0\4"s).data(), text,
                        sizeof text) != FALSE;
    };
    constexpr int RECORDS = 40;
    std::vector<uint64_t> delay(RECORDS, 0);
    for (int i = 0; i < RECORDS + 4; i++) {
        clock_ms = t + static_cast<uint64_t>(i) * 500;
        execute("DRS" + std::to_string(i) + "\0x"s);
        cfgbuf_task_pass(CFGBUF_MSG_POST, "", FALSE);
        for (int j = 0; j <= i && j < RECORDS; j++)
            if (delay[j] == 0 && written(j))
                delay[j] = clock_ms - (t + static_cast<uint64_t>(j) * 500) + 1;
    }
    for (int j = 0; j < RECORDS; j++) {
        EXPECT_GT(delay[j], 0u) << j;
        EXPECT_LE(delay[j], 2001u) << j;
    }
    // A lone record is written by its quiet second, not by the pass of its own post.
    clock_ms += 5000;
    execute("DRL1\0x"s);
    cfgbuf_task_pass(CFGBUF_MSG_POST, "", FALSE);
    EXPECT_FALSE(cfg_read(MSGTYPE_DR, "L1\0\4"s.data(), text, sizeof text));
    quiet_pass_at(clock_ms + 1000);
    EXPECT_TRUE(cfg_read(MSGTYPE_DR, "L1\0\4"s.data(), text, sizeof text));
}

// Every pass sends the web users waiting for the partner units; a quiet second also tells the
// changeover whether the configuration console is online (3) or not (0).
int user_sends = 0;
BOOL console_up = FALSE;
std::vector<int> master_events;
TEST(CfgBufTask, EveryPassSendsWaitingWebUsersAndEveryQuietSecondTellsTheConsoleState) {
    start_task();
    cfgbuf_hooks.zebnet_wapi_user_refresh_execute = [] { user_sends++; };
    cfgbuf_hooks.console_online = [] { return console_up; };
    cfgbuf_hooks.xover_master_event = [](int event) {
        master_events.push_back(event);
        return FALSE;
    };
    capture();
    cfgbuf_task_pass(CFGBUF_MSG_POST, "", FALSE);
    EXPECT_TRUE(master_events.empty());
    quiet_pass_at(clock_ms + 1000);
    console_up = TRUE;
    quiet_pass_at(clock_ms + 1000);
    captured();
    EXPECT_EQ(user_sends, 3);
    EXPECT_EQ(master_events, (std::vector<int>{0, 3}));
}

// The "#" values of the files are applied once the quiet seconds have counted 10 s after the
// last record; a later change is kept in the file and is what the next load applies.
TEST(CfgBufTask, NonVolatileValuesAreReadBackAndChangesKeptForTheNextLoad) {
    start_task("'u:#NVA\\0kept\\0'");
    std::string value(8, 0);
    auto current = [&] {
        get_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, "#NVA", value.data(), 8);
        return std::string(value.c_str());
    };
    uint64_t t = clock_ms;
    capture();
    for (uint64_t s = 1; s <= 9; s++)
        quiet_pass_at(t + s * 1000);
    EXPECT_EQ(current(), "");
    quiet_pass_at(t + 10000);
    std::string out = captured();
    EXPECT_NE(out.find("reading in non-volatile variables ..."), std::string::npos) << out;
    EXPECT_EQ(current(), "kept");

    set_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, "#NVA", "changed");
    capture();
    quiet_pass_at(t + 11000); // stored
    quiet_pass_at(t + 22000); // files closed
    // The next start: the variable gone, the files loaded again, the quiet seconds counted.
    destroy_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, "#NVA", nullptr);
    variable_refresh_init();
    clock_step = 100; // the load's pauses pass
    cfg_setup();
    clock_step = 0;
    t = clock_ms + 30000;
    for (uint64_t s = 1; s <= 10; s++)
        quiet_pass_at(t + s * 1000);
    out = captured();
    EXPECT_EQ(current(), "changed") << out;
}

TEST(CfgBufTask, ConsoleHoldFromFiveHundredOneQueuedUntilBelowFourHundred) {
    start_task();
    EXPECT_FALSE(cfgbuf_hold_console(0)); // hold off
    cfgbuf_wait_enable = TRUE;
    capture();
    for (int i = 0; i < 500; i++)
        _cfgbuf_message_store(CFG_MAIN_FOLDER, MSGTYPE_DR, "X", 1, MSRC_CONSOLE, CFGMSG_DELIDX, "",
                              0);
    EXPECT_FALSE(cfgbuf_wait);
    _cfgbuf_message_store(CFG_MAIN_FOLDER, MSGTYPE_DR, "X", 1, MSRC_CONSOLE, CFGMSG_DELIDX, "", 0);
    std::string out = captured();
    EXPECT_TRUE(cfgbuf_wait);
    EXPECT_NE(out.find("\nConsole wait on cfgbuf enforced "), std::string::npos);
    // One release per window of cfgbuf_wait_time.
    EXPECT_TRUE(cfgbuf_hold_console(0));
    clock_ms += cfgbuf_wait_time;
    EXPECT_FALSE(cfgbuf_hold_console(0));
    capture();
    for (int i = 0; i < 101; i++)
        cfgbuf_storage_execute();
    EXPECT_TRUE(cfgbuf_wait); // 400 left
    cfgbuf_storage_execute();
    out = captured();
    EXPECT_FALSE(cfgbuf_wait);
    EXPECT_EQ(cfgbuf_qlength, 399u);
    EXPECT_NE(out.find("\nConsole wait on cfgbuf released "), std::string::npos);
}

std::string ring_seen;
void ring_reader(const BYTE *ring, DWORD pos, DWORD length) {
    WORD n = static_cast<WORD>(ring[pos % length] | ring[(pos + 1) % length] << 8);
    ring_seen.clear();
    for (DWORD i = 0; i < n; i++)
        ring_seen += static_cast<char>(ring[(pos + 2 + i) % length]);
}

std::string ring_data(WORD n, char fill) {
    std::string data(2, '\0');
    data[0] = static_cast<char>(n & 0xFF);
    data[1] = static_cast<char>(n >> 8);
    for (WORD i = 0; i < n; i++)
        data += static_cast<char>(fill + i % 20);
    return data;
}

TEST(CfgBufTask, RingBufferEntriesWrapWholeAndOneThatDoesNotFitIsRefused) {
    start_task();
    WORD reader = cfgbuf_ringbuffer_handler_register(ring_reader);
    ASSERT_NE(reader, 0xFFFF);
    cfgbuf_ringbuffer_data_get(); // empty: nothing
    EXPECT_EQ(ring_seen, "");
    std::string big = ring_data(60000, 'a');
    ASSERT_TRUE(cfgbuf_ringbuffer_entry_put(reader, big.data(), static_cast<WORD>(big.size())));
    cfgbuf_ringbuffer_data_get();
    EXPECT_EQ(ring_seen, big.substr(2));
    // Put is now at 60020: this entry runs past 65536.
    std::string wrap = ring_data(9000, 'A');
    ASSERT_TRUE(cfgbuf_ringbuffer_entry_put(reader, wrap.data(), static_cast<WORD>(wrap.size())));
    cfgbuf_ringbuffer_data_get();
    EXPECT_EQ(ring_seen, wrap.substr(2));
    // Two unread entries leave too little room for a third; nothing of it is written.
    ASSERT_TRUE(cfgbuf_ringbuffer_entry_put(reader, big.data(), static_cast<WORD>(big.size())));
    DWORD free_before = cfgbuf_ringbuffer_free();
    capture();
    EXPECT_FALSE(cfgbuf_ringbuffer_entry_put(reader, wrap.data(), static_cast<WORD>(wrap.size())));
    EXPECT_FALSE(cfgbuf_ringbuffer_entry_put(7, "x", 1)); // no handler there
    EXPECT_NE(captured().find("ring buffer"), std::string::npos);
    EXPECT_EQ(cfgbuf_ringbuffer_free(), free_before);
    cfgbuf_ringbuffer_data_get();
    EXPECT_EQ(ring_seen, big.substr(2));
    EXPECT_EQ(cfgbuf_ringbuffer_free(), CFGBUF_RB_LENGTH - 1);
}

TEST(CfgBufTask, RecordDumpShowsNullRunsAndNeverAWebPassword) {
    start_task();
    debug_flag[9] = TRUE; // "Show cfg load"
    capture();
    execute("DRR1\0\0\0X\3tail"s);
    execute("NPalice\0secret-pass"s);
    std::string out = captured();
    EXPECT_NE(out.find("\nCfgLoad DR: DRR1<0>(2 nulls)X<EOM>"), std::string::npos) << out;
    EXPECT_EQ(out.find("tail"), std::string::npos);
    EXPECT_NE(out.find("\nCfgLoad NP: len=19"), std::string::npos) << out;
    EXPECT_EQ(out.find("secret"), std::string::npos) << out;
    EXPECT_EQ(out.find("alice"), std::string::npos) << out;
}

// New network settings: the restart is reported, suppressed while restarts are off, and the
// address files deleted only after an address change.
TEST(CfgBufTask, NetworkSettingsRestartIsReportedAndSuppressedWhenExitIsOff) {
    start_task();
    for (BOOL exit_enabled : {FALSE, TRUE}) {
        SCOPED_TRACE(exit_enabled);
        ZEB8800_exit_enabled = exit_enabled;
        cfgbuf_hooks.network_info_save = [] { return TRUE; };
        calls.clear();
        cfgbuf_activity_elapsed = 0;
        clock_step = 1000; // the 30 s wait passes at once
        capture();
        cfgbuf_task_pass(0, "", TRUE);
        std::string out = captured();
        clock_step = 0;
        EXPECT_NE(out.find("rebooting ZEB2200 in 30 seconds..."), std::string::npos);
        EXPECT_EQ(calls.size(), exit_enabled ? 1u : 0u);
        if (!exit_enabled) {
            EXPECT_NE(out.find("suppressed"), std::string::npos) << out;
        }
    }
    // The unit's address files go only when an interface's address changed.
    for (BOOL ip_changed : {FALSE, TRUE}) {
        SCOPED_TRACE(ip_changed);
        static BOOL changed;
        changed = ip_changed;
        cfgbuf_hooks.network_info_save = [] { return FALSE; };
        cfgbuf_hooks.network_info_save2 = [](BOOL *ip) {
            *ip = changed;
            return TRUE;
        };
        cfgbuf_activity_elapsed = 0;
        clock_step = 1000;
        capture();
        cfgbuf_task_pass(0, "", TRUE);
        std::string out = captured();
        clock_step = 0;
        EXPECT_NE(out.find("rebooting ZEB2200 in 30 seconds..."), std::string::npos);
        EXPECT_EQ(out.find("stand-in cfg_ipid_files_delete") != std::string::npos,
                  ip_changed == TRUE)
            << out;
    }
    cfgbuf_hooks.network_info_save2 = [](BOOL *) { return FALSE; };
    // The task goes on storing records.
    cfgbuf_hooks.network_info_save = [] { return FALSE; };
    ASSERT_TRUE(cfg_store(MSGTYPE_DR, "A1\0x", 4, MSRC_CONSOLE));
    quiet_pass_at(clock_ms + 1000);
    char text[MAX_CFGBUF_LENGTH];
    EXPECT_TRUE(cfg_read(MSGTYPE_DR, "A1\0\4"s.data(), text, sizeof text));
}

} // namespace

namespace {

TEST(CfgBufThread, TheTaskWritesARecordAQuietSecondAfterItAndNotBefore) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    tick_clock_hook = test_clock; // moving: the load's pauses pass at once
    rws_module_init();
    start_cfg();
    start_store_modules();
    ASSERT_TRUE(cfgbuf_init());
    key_records_by_first_field();
    capture();
    cfgbuf_setup();
    exec_task_thread_execute();
    ASSERT_EQ(WaitForSingleObject(cfg_setup_wait_ctrl[1], 30000), WAIT_OBJECT_0);
    execute("DRQ1\0x"s);
    Sleep(400);
    char text[MAX_CFGBUF_LENGTH];
    EXPECT_FALSE(cfg_read(MSGTYPE_DR, "Q1\0\4"s.data(), text, sizeof text));
    Sleep(2100);
    EXPECT_TRUE(cfg_read(MSGTYPE_DR, "Q1\0\4"s.data(), text, sizeof text));
    std::string out = captured();
    EXPECT_NE(out.find("\nConfiguration file load done"), std::string::npos);
}

} // namespace

namespace {

// In a child process: the task started as the program starts it (stop signals taken, the
// configuration's slots bound), three DR records stored in fast save (the third appends a slot
// the header does not count yet), then the process ended by end: once the task has written
// them, or at once, with the three still queued.
void store_three_then(void (*end)(), bool still_queued) {
    char name[] = "test_cfg";
    char *argv[] = {name, nullptr};
    startup_prepare(1, argv);
    tick_clock_hook = test_clock; // moving: the load's pauses pass at once
    clock_step = 100;
    exec_init1();
    exec_init2();
    pgm_memory_init();
    object_init();
    hobject_init();
    cfg_init();
    cfg_record_index_build();
    cfgbuf_init();
    key_records_by_first_field();
    cfg_bind();
    cfgbuf_setup();
    exec_task_thread_execute();
    if (WaitForSingleObject(cfg_setup_wait_ctrl[1], 30000) != WAIT_OBJECT_0)
        _exit(90);
    clock_step = 0; // the files are not closed by the task's own count-down
    for (const char *key : {"Q1", "Q2", "Q3"})
        execute(std::string("DR") + key + "\0x"s);
    if (still_queued)
        end();
    std::error_code ec;
    for (int waited = 0; fs::file_size(cfg_path("DR.CFG"), ec) != 256; waited += 50) {
        if (waited > 20000)
            _exit(91);
        Sleep(50);
    }
    end();
    _exit(92);
}

// Every end of the process (stop signal, restart, fatal stop) writes what is still queued, then
// the headers of the files fast save left open.
TEST(CfgBufThread, FilesLeftOpenByFastSaveReachTheDiskOnEveryEnd) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    rws_module_init();
    start_cfg(); // the children work in this root
    const struct {
        const char *how;
        void (*end)();
        int status;
    } cases[] = {
        {"stop signal",
         [] {
             kill(getpid(), SIGTERM);
             for (;;)
                 Sleep(100);
         },
         0},
        {"restart", [] { watchdog_reboot(); }, 0},
        {"fatal stop", [] { report_error(ERR_FATAL, "test stop"); }, 2},
    };
    for (bool still_queued : {false, true})
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.how) + (still_queued ? ", records still queued" : ""));
            fs::remove(cfg_path("DR.CFG"));
            EXPECT_EXIT(store_three_then(c.end, still_queued), ::testing::ExitedWithCode(c.status),
                        "");
            std::string dump = cfg_dump("DR.CFG", "DR");
            EXPECT_EQ(dump.substr(0, dump.find('\n')),
                      "header name=QRDR version=3 used=3 unused=0 crc=ok size=256 expected=256");
        }
    // The next start loads all three.
    start_store_modules();
    key_records_by_first_field();
    capture();
    cfg_setup();
    std::string out = captured();
    char text[MAX_CFGBUF_LENGTH];
    for (const char *key : {"Q1", "Q2", "Q3"})
        EXPECT_TRUE(cfg_read(MSGTYPE_DR, (key + "\0\4"s).data(), text, sizeof text)) << key;
    EXPECT_EQ(out.find("recounted"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(cfg_path("DR.CFG") + ".bad"));
}

} // namespace
