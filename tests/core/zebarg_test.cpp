// Arguments: single lines and their effects, the order of command line and files, the folder
// in which the automatic file is read, its rewriting, and the run-time refusals.
#include "core/zebarg.h"
#include "exec/message.h"

#include <filesystem>
#include <functional>

#include "core/core_env.h"
#include "core/settings.h"
#include "exec/report.h"
#include "exec/tick.h"
#include "log/debugflags.h"
#include "log/screen.h"
#include "memory/tally_pools.h"

using namespace zeb_test;
namespace fs = std::filesystem;

namespace {

std::string sysvar_seen;

TEST(Arguments, Lines) {
    start_core();
    zebarg_commands.system_variable_execute = [](const char *name, const char *cmd) {
        sysvar_seen = std::string(name) + "|" + cmd;
    };
    std::string long_line = "argfile_path=" + std::string(226, 'x') + "tally_hold=1234" +
                            std::string(300 - 13 - 226 - 15, 'y');
    ASSERT_EQ(long_line.size(), 300u);
    struct {
        std::string line;
        BOOL result;
        const char *output; // expected in the output; "" for no output at all
        std::function<bool()> effect;
    } cases[] = {
        {";comment", TRUE, "", [] { return true; }},
        {"", TRUE, "", [] { return true; }},
        {"autoreboot=on", TRUE, "\nStartup argument: autoreboot=on ",
         [] { return autoreboot_enable == TRUE; }},
        {"AUTOREBOOT=off", FALSE, "\nZEBARG: unrecognized argument AUTOREBOOT ",
         [] { return autoreboot_enable == TRUE; }},
        {"autoreboot = off", FALSE, "unrecognized argument autoreboot  ",
         [] { return autoreboot_enable == TRUE; }},
        {"FATAL_ERROR=OFF", TRUE, "\nZEBARG: fatal_error=off", [] { return error_fatal == 0; }},
        {"fatal_error=maybe", TRUE, "Startup argument", [] { return error_fatal == 0; }},
        {"Dbg_Realtime=enable\r\n", TRUE, "\nStartup argument: Dbg_Realtime=enable \n",
         [] { return dbg_printf_realtime == TRUE; }},
        {"watchdog_start_time=0:0", TRUE, "", [] { return watchdog_schedule_time == 120000; }},
        {"watchdog_start_time=0:30", TRUE, "watchdog start time: 0:30=30000  milliseconds",
         [] { return watchdog_schedule_time == 30000; }},
        {"watchdog_start_time=99999999999999999999:0", TRUE, "",
         [] { return watchdog_schedule_time == 30000; }},
        {"task_check=on", TRUE, "task_check flags",
         [] { return exec_task_check_enable && watchdog_schedule_time == 120000; }},
        {"debug_flag=0x10,on", TRUE, "", [] { return debug_flag[16] == TRUE; }},
        {"debug_flag=16,off", TRUE, "", [] { return debug_flag[16] == FALSE; }},
        {"debug_flag=16,on", TRUE, "", [] { return debug_flag[16] == TRUE; }},
        {"debug_flag=176,on", TRUE, "", [] { return true; }},
        {"tally_hold=2500", TRUE, "\nZEBARG: new \"tally_holdoff_time\" ignored (using 500) ",
         [] { return tally_holdoff_time == 500; }},
        {"tally_hold=1900", TRUE, "", [] { return tally_holdoff_time == 1900; }},
        {long_line, FALSE, "line too long", [] { return tally_holdoff_time == 1900; }},
        {"cfg_transfer=40", TRUE, "\ninvalid cfg transfer enable state 0x28 ",
         [] { return cfg_transfer_enable == 40; }},
        {"cfg_transfer=bogus", TRUE, "\ncfg transfer enable state 0 ",
         [] { return cfg_transfer_enable == 0; }},
        {"exec_message_expiry=5000", TRUE, "\nexec_message_expiry_time:30000=>5000 ",
         [] { return exec_message_expiry_time == 5000; }},
        {"cpu_no=7", TRUE, "Bad CPU Core assignment: cpuCoreno value remains at -1",
         [] { return !usingSingleCore; }},
        {"SYSVAR=_SYSVAR_DEBUG_CHANNEL,3", TRUE, "",
         [] { return sysvar_seen == "_SYSVAR_DEBUG_CHANNEL|3"; }},
        {"NC-WEB=eth0123456789", TRUE, "",
         [] { return std::string(web_network_device) == "eth012345"; }},
        {"resource_type_tx=sometimes", TRUE, "", [] { return zebcona_rdt_enable == FALSE; }},
    };
    for (const auto &c : cases) {
        capture();
        BOOL result = zebarg_process(c.line.c_str());
        std::string out = captured();
        EXPECT_EQ(result, c.result) << c.line;
        if (c.output[0]) {
            EXPECT_NE(out.find(c.output), std::string::npos) << c.line << "\n" << out;
        }
        if (c.line.empty() || c.line[0] == ';') {
            EXPECT_EQ(out, "") << c.line;
        }
        if (c.result) {
            EXPECT_EQ(out.find("unrecognized"), std::string::npos) << c.line;
        }
        EXPECT_TRUE(c.effect()) << c.line;
    }
}

TEST(Arguments, CommandLineThenArgumentFileThenAutomaticFile) {
    std::string T = start_core();
    put_file(T + "/root/ZEBSYS/ZEBARG.TXT", "; operators' file\ntally_hold=200\r\n");
    put_file(T + "/root/ZEBSYS/ZEBAUTOCFG.TXT", "tally_hold=300\n");
    char program[] = "ZEB88V1", word[] = "tally_hold=100";
    char *argv[] = {program, word};
    capture();
    zebarg_command_line(2, argv);
    zebarg_read();
    std::string out = captured();
    EXPECT_EQ(tally_holdoff_time, 300);
    size_t first = out.find("tally_hold=100"), second = out.find("tally_hold=200"),
           third = out.find("tally_hold=300");
    ASSERT_NE(third, std::string::npos) << out;
    EXPECT_LT(first, second);
    EXPECT_LT(second, third);
    EXPECT_EQ(out.find("Startup argument: ZEB88V1"), std::string::npos);
}

TEST(Arguments, LongFileLineIsDroppedWhole) {
    std::string T = start_core();
    std::string tail = "tally_hold=1234";
    put_file(T + "/root/ZEBSYS/ZEBARG.TXT",
             "argfile_path=" + std::string(226, 'x') + tail + "\nencore_polltime=700\n");
    capture();
    zebarg_read();
    std::string out = captured();
    EXPECT_EQ(tally_holdoff_time, 500);
    EXPECT_EQ(encore_polltime, 700);
    EXPECT_NE(out.find("line too long"), std::string::npos);
}

TEST(Arguments, SystemPathMovesTheAutomaticFile) {
    std::string T = start_core();
    put_file(T + "/root/ZEBSYS/ZEBARG.TXT", "system_path=/other\n");
    put_file(T + "/root/ZEBSYS/ZEBAUTOCFG.TXT", "tally_hold=600\n");
    put_file(T + "/other/ZEBAUTOCFG.TXT", "tally_hold=700\n");
    zebarg_read();
    EXPECT_EQ(tally_holdoff_time, 700);
}

TEST(Arguments, AutomaticFileIsRewrittenWhole) {
    std::string T = start_core();
    const std::string header = "; ==========================\n"
                               "; Do not manually edit this file\n"
                               "; This file overrides ZEBARG.TXT\n"
                               "; ==========================\n";
    std::string path = T + "/root/ZEBSYS/ZEBAUTOCFG.TXT";
    EXPECT_TRUE(zebarg_auto_configure("cfgsave", "secure", TRUE)); // no file yet: a new one
    EXPECT_EQ(get_file(path), header + "cfgsave=secure\n");
    EXPECT_TRUE(zebarg_auto_configure("tally_hold", "900", TRUE));
    EXPECT_EQ(get_file(path), header + "cfgsave=secure\ntally_hold=900\n");
    EXPECT_TRUE(zebarg_auto_configure("jb2_read", "on", FALSE));
    EXPECT_EQ(get_file(path), header + "jb2_read=on\n");
    for (const auto &entry : fs::directory_iterator(T + "/root/ZEBSYS"))
        EXPECT_EQ(entry.path().filename().string().find("ZEBAUTOCFG.TXT."), std::string::npos);
}

TEST(Arguments, AutomaticFileWriteFailureKeepsTheOldFile) {
    std::string T = start_core();
    std::string path = T + "/root/ZEBSYS/ZEBAUTOCFG.TXT";
    put_file(path, "cfgsave=fast\n");
    // A folder where the temporary file must go makes the write fail.
    fs::create_directories(T + "/root/ZEBSYS/ZEBAUTOCFG.TXT.new");
    capture();
    EXPECT_FALSE(zebarg_auto_configure("jb2_read", "on", FALSE));
    EXPECT_NE(captured().find("ZEBAUTOCFG.TXT"), std::string::npos);
    EXPECT_EQ(get_file(path), "cfgsave=fast\n");
}

TEST(Arguments, RunTimeLinesMayNotMoveFolders) {
    std::string T = start_core();
    std::string cfg = fileuser_cfg_path, sys = fileuser_system_path;
    const char *refused[] = {"root_file=/x", "root_file_override=/y", "system_path=/z",
                             "USE_MULTI_PARTITION=on"};
    for (const char *line : refused) {
        capture();
        zebarg_check(62, "", line);
        std::string out = captured();
        EXPECT_NE(out.find("WARNING"), std::string::npos) << line;
        EXPECT_EQ(out.find("Startup argument"), std::string::npos) << line;
    }
    EXPECT_EQ(fileuser_cfg_path, cfg);
    EXPECT_EQ(fileuser_system_path, sys);
    EXPECT_EQ(fileuser_cfg_path_state, RPS_IDLE);
    EXPECT_FALSE(use_multi_partition);

    capture();
    zebarg_check(66, "", "tally_hold=900");
    EXPECT_NE(captured().find("\nzebarg_check type=66 sfx= txt=tally_hold=900"), std::string::npos);
    EXPECT_EQ(tally_holdoff_time, 900);
    zebarg_check(1, "", "tally_hold=100");
    EXPECT_EQ(tally_holdoff_time, 900);
}

TEST(Arguments, BooleanNames) {
    EXPECT_TRUE(zebarg_check_booleans("zeb8800_EXIT"));
    EXPECT_TRUE(zebarg_check_booleans("serial_tx_wait"));
    EXPECT_FALSE(zebarg_check_booleans("autoreboot"));
    EXPECT_FALSE(zebarg_check_booleans("serial_tx_wai"));
}

// A number from an arguments line is read whole: a sign, junk after it or a value that does not
// fit is refused with a warning that names the keyword, and the setting keeps its value.
TEST(Arguments, NumbersAreCheckedWhole) {
    start_core();
    error_repeat_interval = 1000; // the test runtime writes every report
    static int32_t reboot_ms;
    reboot_ms = 0;
    zebarg_commands.watchdog_reboot_set = [](int32_t ms) { reboot_ms = ms; };
    struct {
        const char *line;
        bool refused;
        std::function<bool()> effect;
    } cases[] = {
        {"reboot_time=-1", true, [] { return reboot_ms == 0; }},
        {"reboot_time=4294967296", true, [] { return reboot_ms == 0; }},
        {"reboot_time=2147483648", true, [] { return reboot_ms == 0; }},
        {"reboot_time=60000x", true, [] { return reboot_ms == 0; }},
        {"reboot_time=0", false, [] { return reboot_ms == 0; }},
        {"reboot_time=60000", false, [] { return reboot_ms == 60000; }},
        {"tally_hold=1900abc", true, [] { return tally_holdoff_time == 500; }},
        {"tally_hold=99999999999", true, [] { return tally_holdoff_time == 500; }},
        {"name_tally_area_count=9", true, [] { return name_tally_area_count == 4; }},
        {"debug_channel=3x", true, [] { return debug_channel == 255; }},
        {"zeb-id=70000", true, [] { return my_interface_no_update == 56; }},
        {"cfgbufwait=12x", true, [] { return !cfgbuf_wait_enable; }},
        {"ThreadPriorityCeiling=99999999999", true, [] { return ThreadPriorityCeiling == 50; }},
        {"cfg_transfer=99999999999", true, [] { return cfg_transfer_enable == 0; }},
        {"srclist_queue_limit=-5", true, [] { return source_list_queue_limit == 400; }},
        {"kldk2_params=2000,x,3000", true, [] { return kldk2_rxtimeout == 15000; }},
        {"xpt_trace_max=65536", true, [] { return trace_level_maximum == 40; }},
        {"watchdog_start_time=-1:0", true, [] { return watchdog_schedule_time == 120000; }},
        {"debug_flag=0x10x,on", true, [] { return debug_flag[16] == FALSE; }},
        {"debug_flag=-1,on", true, [] { return debug_flag[16] == FALSE; }},
        {"debug_flag=0x10,on", false, [] { return debug_flag[16] == TRUE; }},
        {"debug_page=3,5", false, [] { return page_type == 3 && page_no == 5; }},
        {"redis_ipport=0", true, [] { return redis_ipport_setting == 6379; }},
        {"redis_ipport=65536", true, [] { return redis_ipport_setting == 6379; }},
        {"redis_ipport=6390x", true, [] { return redis_ipport_setting == 6379; }},
        {"redis_ipport=6390", false, [] { return redis_ipport_setting == 6390; }},
        {"redis_live_ipport=-1", true, [] { return redis_live_ipport_setting == 6380; }},
        {"redis_live_ipport=6391", false, [] { return redis_live_ipport_setting == 6391; }},
        {"task_check_timeout=12abc", true, [] { return exec_task_check_timeout == 120000; }},
        {"task_check_timeout=-5", true, [] { return exec_task_check_timeout == 120000; }},
        {"task_check_timeout=3000", false, [] { return exec_task_check_timeout == 3000; }},
        {"error_repeat_interval=5s", true, [] { return error_repeat_interval == 1000; }},
        {"error_repeat_interval=-1", true, [] { return error_repeat_interval == 1000; }},
        {"error_repeat_interval=0", false, [] { return error_repeat_interval == 0; }},
        {"error_repeat_interval=250", false, [] { return error_repeat_interval == 250; }},
    };
    for (const auto &c : cases) {
        std::string keyword(c.line, strchr(c.line, '=') - c.line);
        capture();
        BOOL result = zebarg_process(c.line);
        std::string out = captured();
        EXPECT_EQ(result, TRUE) << c.line;
        EXPECT_EQ(out.find(keyword + ": number refused") != std::string::npos, c.refused)
            << c.line << "\n"
            << out;
        EXPECT_TRUE(c.effect()) << c.line;
    }
}

} // namespace
