// The record store's load at start (files made on empty folders, the load order and the
// dispatch of every record, damaged files repaired or kept aside), reads by slot, the replay
// of a web folder, and the web folders themselves; files checked with cfgtool.py.
#include "cfg/cfgstore.h"

#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>

#include "cfg/cfg_env.h"
#include "cfg/cfgbuf.h"
#include "cfg/cfgmaint.h"
#include "cfg/vocab.h"
#include "cfg/webfolders.h"
#include "exec/message.h"
#include "exec/rws.h"
#include "hashtbl/hobject.h"
#include "log/debugflags.h"
#include "memory/object.h"
#include "memory/pgmmem.h"
#include "support/fake_tick.h"

using namespace zeb_test;
namespace fs = std::filesystem;

namespace {

void start_store() {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    use_moving_clock(); // the load's pauses pass at once
    rws_module_init();
    start_cfg();
    start_store_modules();
    cfgbuf_init();
    key_records_by_first_field();
}

// The codes of the stand-in handler lines, in order.
std::string handler_codes(const std::string &out) {
    std::string codes;
    std::regex line("\nstand-in [a-z_0-9A-Z]+ ([A-Z]+) len=");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator();
         ++it)
        codes += (codes.empty() ? "" : " ") + (*it)[1].str();
    return codes;
}

size_t count_of(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

std::string header_line(const char *file, const char *code) {
    std::string dump = cfg_dump(file, code);
    return dump.substr(0, dump.find('\n'));
}

TEST(CfgLoad, EmptyFoldersGetEveryFileWithFreeSlotsAndTheLoadIsAnnounced) {
    start_store();
    capture();
    cfgbuf_task_startup();
    std::string out = captured();
    EXPECT_EQ(header_line("DR.CFG", "DR"),
              "header name=QRDR version=3 used=0 unused=2 crc=ok size=176 expected=176");
    EXPECT_EQ(header_line("DN.CFG", "DN"),
              "header name=QRDN version=5 used=0 unused=8 crc=ok size=2328 expected=2328");
    EXPECT_TRUE(fs::exists(cfg_path("PI.CFG")));
    EXPECT_TRUE(fs::exists(cfg_path("NP.ID")));
    EXPECT_NE(out.find("\nConfiguration file load done"), std::string::npos) << out;
    EXPECT_EQ(WaitForSingleObject(cfg_setup_wait_ctrl[1], 0), WAIT_OBJECT_0);
    EXPECT_FALSE(cfg_file_startup.load());
}

TEST(CfgLoad, RecordsRunInTheFixedOrderAndKeylessCodesAreOnlyKeyed) {
    start_store();
    const char *codes[] = {"PD", "NP",  "WO",  "GN", "TA", "PI",  "VS",  "SA",  "SC",  "SD", "CS",
                           "DS", "RCO", "RCI", "RO", "RI", "PRO", "PRI", "LSN", "LDN", "SN", "DN",
                           "OC", "PRR", "DR",  "DG", "DT", "DP",  "VC",  "DI",  "AI"};
    for (const char *code : codes) {
        std::string file = code == std::string("AI")   ? "ZEB.ID"
                           : code == std::string("DI") ? "IP.ID"
                           : code == std::string("NP") ? "NP.ID"
                                                       : std::string(code) + ".CFG";
        cfg_write(file.c_str(), code, "u:K1");
    }
    capture();
    cfg_setup();
    std::string out = captured();
    EXPECT_EQ(handler_codes(out), "AI DI VC DP DT DG DR PRR RI RO OC DN SN LDN LSN PRI PRO DS CS "
                                  "SD SC SA VS PI TA GN WO NP PD VC");
    EXPECT_NE(out.find("Message type not supported"), std::string::npos);
    char text[MAX_CFGBUF_LENGTH];
    std::string key("K1\0\4", 4);
    for (WORD m : {MSGTYPE_RCI, MSGTYPE_RCO, MSGTYPE_DR}) {
        SCOPED_TRACE(m);
        EXPECT_TRUE(cfg_read(m, key.data(), text, sizeof text));
        EXPECT_STREQ(text, "K1");
    }
    EXPECT_NE(header_line("DR.CFG", "DR").find(" used=1 unused=0 "), std::string::npos);
}

TEST(CfgLoad, DamagedFilesAreRepairedOrKeptAside) {
    start_store();
    capture();
    cfg_setup();
    captured();
    struct {
        const char *what;
        const char *tool;
        const char *header; // the outside reader's header line afterwards
        const char *report; // a text of the log, or ""
        const char *absent; // a text the log must not hold
        int executed;       // DR records handed to the handler
    } cases[] = {
        {"bad text CRC", "u:R1 t:R2 f:77",
         "header name=QRDR version=3 used=1 unused=2 crc=ok size=256 expected=256",
         "\ncrc error in DR.CFG", "used/unused error", 1},
        {"counts off by one", "u:R1 u:R2 u:R3 u:R4 u:R5 f:55 f:55 f:55 f:77 --counts 6,3",
         "header name=QRDR version=3 used=5 unused=4 crc=ok size=736 expected=736", "",
         "used/unused error", 5},
        {"size disagrees", "u:R1 f:77 --extra 1",
         "header name=QRDR version=3 used=0 unused=2 crc=ok size=176 expected=176", "kept as",
         "stand-in", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(cfg_path("DR.CFG") + ".bad");
        cfg_write("DR.CFG", "DR", c.tool);
        std::string before = get_file(cfg_path("DR.CFG"));
        capture();
        EXPECT_TRUE(cfg_setup_one_file(MSGTYPE_DR, TRUE, CFG_MAIN_FOLDER, CFG_MAIN_FOLDER, nullptr,
                                       0xFFFF));
        std::string out = captured();
        EXPECT_EQ(header_line("DR.CFG", "DR"), c.header);
        EXPECT_NE(out.find(c.report), std::string::npos) << out;
        size_t n = 0;
        for (size_t at = out.find(" DR len="); at != std::string::npos;
             at = out.find(" DR len=", at + 1))
            n++;
        EXPECT_EQ(n, static_cast<size_t>(c.executed)) << out;
        if (c.executed == 0) {
            EXPECT_EQ(get_file(cfg_path("DR.CFG") + ".bad"), before);
        }
    }
}

TEST(CfgLoad, CrcErrorSlotIsRewrittenFreeWith99) {
    start_store();
    cfg_write("DR.CFG", "DR", "u:R1 t:R2");
    capture();
    cfg_setup();
    std::string out = captured();
    EXPECT_TRUE(has_line(out, "SYSTEM", "file record crc error")) << out;
    std::string dump = cfg_dump("DR.CFG", "DR");
    EXPECT_NE(dump.find("slot 1 free length=60 record_no=0 info=0000,0000,0 fill=99 crc=ok"),
              std::string::npos)
        << dump;
}

// Records that a store appended after the header was last written (the process ended before
// the files were closed) are counted and loaded; one warning, nothing set aside.
TEST(CfgLoad, SlotsBeyondTheHeaderCountsAreRecountedAndLoaded) {
    start_store();
    const struct {
        const char *file, *code, *tool;
        const char *header; // the outside reader's header line afterwards (its start)
        const char *recount;
        size_t executed;
    } cases[] = {
        {"DR.CFG", "DR", "u:R1 u:R2 u:R3 --counts 2,0",
         "header name=QRDR version=3 used=3 unused=0 crc=ok size=256 expected=256",
         "DR.CFG: size 256 disagrees with its header (used 2, unused 0): recounted used 3, "
         "unused 0",
         3},
        {"NP.ID", "NP", "u:U1 f:55 t:U3 --counts 1,0",
         "header name=QRNP version=4 used=1 unused=2 crc=ok size=340 expected=340",
         "NP.ID: size 340 disagrees with its header (used 1, unused 0): recounted used 1, "
         "unused 2",
         1},
    };
    for (const auto &c : cases)
        cfg_write(c.file, c.code, c.tool);
    capture();
    cfg_setup();
    std::string out = captured();
    EXPECT_EQ(count_of(out, "recounted"), 2u) << out;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(header_line(c.file, c.code), c.header);
        EXPECT_TRUE(has_line(out, "WARNING", c.recount)) << out;
        EXPECT_EQ(count_of(out, std::string(" ") + c.code + " len="), c.executed) << out;
        EXPECT_FALSE(fs::exists(cfg_path(c.file) + ".bad"));
    }
}

// A file the load cannot keep is set aside exactly as it was found: its damaged slots are
// repaired only in a file that stays.
TEST(CfgLoad, AFileSetAsideIsKeptAsItWasFound) {
    start_store();
    const struct { const char *file, *code; } cases[] = {{"DR.CFG", "DR"}, {"NP.ID", "NP"}};
    std::string before[2];
    for (int i = 0; i < 2; i++) {
        cfg_write(cases[i].file, cases[i].code, "u:A t:B u:C --bad-header-crc");
        before[i] = get_file(cfg_path(cases[i].file));
    }
    capture();
    cfg_setup();
    captured();
    for (int i = 0; i < 2; i++) {
        SCOPED_TRACE(cases[i].file);
        EXPECT_EQ(get_file(cfg_path(cases[i].file) + ".bad"), before[i]);
        std::string header = header_line(cases[i].file, cases[i].code);
        EXPECT_NE(header.find(" used=0 "), std::string::npos) << header;
    }
}

// Sound CRCs over a length no record can have: reported, and the slot is damaged, not loaded.
TEST(CfgLoad, ARecordLongerThanItsSlotIsReportedAndFreed) {
    start_store();
    cfg_write("DR.CFG", "DR", "u:A L:B");
    capture();
    cfg_setup();
    std::string out = captured();
    EXPECT_TRUE(
        has_line(out, "WARNING", "DR.CFG slot 1: record length 65535 beyond its slot of 60"))
        << out;
    EXPECT_EQ(count_of(out, " DR len="), 1u) << out;
    std::string dump = cfg_dump("DR.CFG", "DR");
    EXPECT_NE(dump.find("slot 1 free length=60 record_no=0 info=0000,0000,0 fill=99 crc=ok"),
              std::string::npos)
        << dump;
}

TEST(CfgRead, BySlotGivesCodeAndTextOfUsedAndFreeSlots) {
    start_store();
    cfg_write("DR.CFG", "DR", "'u:R1\\0X' f:55");
    capture();
    cfg_setup();
    captured();
    char buffer[CFG_MESSAGE_BUFFER] = {};
    WORD length = 0;
    ASSERT_TRUE(cfg_read2(MSGTYPE_DR, 0, buffer, sizeof buffer, &length));
    EXPECT_EQ(std::string(buffer, length), std::string("DRR1\0X", 6));
    ASSERT_TRUE(cfg_read2(MSGTYPE_DR, 1, buffer, sizeof buffer, &length));
    EXPECT_EQ(std::string(buffer, 4), "DR\x55\x55");
    EXPECT_EQ(length, 62);
}

TEST(CfgReplay, AWebFolderFileIsQueuedForTheRunningConfiguration) {
    start_store();
    capture();
    cfg_setup();
    captured();
    ASSERT_TRUE(check_make_dir("cfg_3"));
    cfg_write("cfg_3/DR.CFG", "DR", "u:W1 f:55 u:W2");
    WORD total = 0;
    rws_lockw(&cfg_rws);
    EXPECT_TRUE(cfg_setup_one_file(MSGTYPE_DR, FALSE, 3, CFG_MAIN_FOLDER, &total, 0xFFFF));
    rws_unlockw(&cfg_rws);
    EXPECT_EQ(total, 2);
    EXPECT_TRUE(cfgbuf_activity()); // the execute queue holds them
    capture();
    while (cfgbuf_message_unqueue_1()) {
    }
    std::string out = captured();
    EXPECT_EQ(handler_codes(out), "DR DR");
    EXPECT_NE(out.find("src=7 "), std::string::npos);
    // Known by key, without a slot until the handler's store is carried out.
    char text[MAX_CFGBUF_LENGTH];
    EXPECT_FALSE(cfg_read(MSGTYPE_DR, std::string("W1\0\4", 4).data(), text, sizeof text));
    // A type without the 20-byte headers takes no part.
    total = 0;
    EXPECT_TRUE(cfg_setup_one_file(MSGTYPE_AI, FALSE, 3, CFG_MAIN_FOLDER, &total, 0xFFFF));
    EXPECT_EQ(total, 0);
}

// A web folder's file that a store left uneven, copied into the running configuration: slots
// past its header's counts are queued like the others, a torn last slot is kept beside the
// file and the whole ones are queued.
TEST(CfgReplay, AWebFolderFileAStoreLeftUnevenIsQueuedWhole) {
    start_store();
    capture();
    cfg_setup();
    captured();
    ASSERT_TRUE(check_make_dir("cfg_3"));
    const struct {
        const char *tool;
        WORD total;
        bool tail;
    } cases[] = {
        {"u:W1 f:55 u:W2 --counts 1,1", 2, false},
        {"u:W1 u:W2 u:W3 --extra -5", 2, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.tool);
        const std::string bad = cfg_path("cfg_3/DR.CFG") + ".bad";
        fs::remove(bad);
        cfg_write("cfg_3/DR.CFG", "DR", c.tool);
        WORD total = 0;
        capture();
        rws_lockw(&cfg_rws);
        EXPECT_TRUE(cfg_setup_one_file(MSGTYPE_DR, FALSE, 3, CFG_MAIN_FOLDER, &total, 0xFFFF));
        rws_unlockw(&cfg_rws);
        std::string out = captured();
        EXPECT_EQ(total, c.total) << out;
        EXPECT_EQ(out.find("File read/write error"), std::string::npos) << out;
        EXPECT_EQ(fs::exists(bad), c.tail) << bad;
        capture();
        while (cfgbuf_message_unqueue_1()) {
        }
        EXPECT_EQ(handler_codes(captured()), c.total == 2 ? "DR DR" : "DR");
    }
}

TEST(WebFolders, FolderMadeOnceWithMode0755AndNewFileGetsAnEmptyHeader) {
    start_store();
    char cwd[1024];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    std::string dir = cfg_path("DR.CFG");
    dir = dir.substr(0, dir.rfind('/')) + "/cfg_2";
    EXPECT_TRUE(check_make_dir("cfg_2"));
    EXPECT_TRUE(fs::is_directory(dir));
    EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all,
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                  fs::perms::others_read | fs::perms::others_exec);
    EXPECT_TRUE(check_make_dir("cfg_2"));
    char now[1024];
    ASSERT_NE(getcwd(now, sizeof now), nullptr);
    EXPECT_STREQ(now, cwd);
    put_file(dir + "/DR.CFG", "");
    web_sub_empty_file(0, MSGTYPE_DR, "cfg_2/DR.CFG");
    EXPECT_EQ(header_line("cfg_2/DR.CFG", "DR"),
              "header name=QRDR version=3 used=0 unused=0 crc=ok size=16 expected=16");
    // A folder that cannot be made: its parent is a file.
    put_file(dir + "/x", "");
    capture();
    EXPECT_FALSE(check_make_dir("cfg_2/x/y"));
    EXPECT_NE(captured().find("Sub dir. create"), std::string::npos);
}

} // namespace
