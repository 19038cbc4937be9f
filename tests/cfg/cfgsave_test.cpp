// Storing and deleting records while the unit runs: the key entry at request time, the slot
// written by the buffer task (fast and secure mode, in place, appended to a web folder),
// deletes, the request orders that cancel each other, the sources that are not stored, and
// failed writes that fail the store and leave the task running. Files checked with cfgtool.py.
#include "cfg/cfgsave.h"

#include <filesystem>
#include <string>
#include <thread>

#include "cfg/cfg_env.h"
#include "cfg/cfgbuf.h"
#include "cfg/cfgstore.h"
#include "cfg/rectype.h"
#include "cfg/vocab.h"
#include "core/settings.h"
#include "exec/message.h"
#include "exec/rws.h"
#include "hashtbl/hobject.h"
#include "memory/object.h"
#include "memory/pgmmem.h"
#include "support/fake_tick.h"

using namespace zeb_test;
namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

// The store on empty folders, loaded in this thread (which thus is the buffer task's).
void start_loaded(BOOL fast = TRUE) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    use_moving_clock(); // the load's pauses pass at once
    rws_module_init();
    start_cfg();
    start_store_modules();
    cfgbuf_init();
    key_records_by_first_field();
    cfg_file_fast_save = fast;
    capture();
    cfg_setup();
    captured();
}

void drain() {
    while (cfgbuf_storage_execute()) {
    }
}

BOOL store(const std::string &text, WORD source = MSRC_CONSOLE) {
    return cfg_store(MSGTYPE_DR, text.data(), static_cast<WORD>(text.size()), source);
}

std::string line_of(const std::string &dump, int n) { // n 0: the header
    size_t at = 0;
    for (int i = 0; i < n && at != std::string::npos; i++)
        at = dump.find('\n', at) + 1;
    return dump.substr(at, dump.find('\n', at) - at);
}

std::string dr(int n) {
    return line_of(cfg_dump("DR.CFG", "DR"), n);
}

TEST(CfgStore, FastModeAppendsAtTheEndAndWritesTheHeaderWhenFilesClose) {
    start_loaded(TRUE);
    ASSERT_TRUE(store("A1\0one"s));
    ASSERT_TRUE(store("A2\0two"s));
    ASSERT_TRUE(store("A3\0three"s));
    drain();
    EXPECT_EQ(dr(0), "header name=QRDR version=3 used=0 unused=2 crc=ok size=256 expected=176");
    EXPECT_EQ(dr(3).substr(0, 43), "slot 2 used length=8 record_no=2 info=0000,");
    // Two free slots taken and one appended: all three count as used.
    EXPECT_EQ(cfg_file_ctrl[MSGTYPE_DR].used, 3);
    EXPECT_EQ(cfg_file_ctrl[MSGTYPE_DR].unused, 0);
    // Another task reads what the open file holds, and leaves that file open; it is told the
    // count the header will get (a web series numbers its records by it).
    WORD found = FALSE, counted = 0;
    char text[MAX_CFGBUF_LENGTH] = {};
    std::thread reader([&] {
        found = cfg_read(MSGTYPE_DR, "A3\0\4"s.data(), text, sizeof text);
        counted = cfg_get_record_number(MSGTYPE_DR);
    });
    reader.join();
    EXPECT_TRUE(found);
    EXPECT_EQ(counted, 3);
    EXPECT_EQ(std::string(text, 8), "A3\0three"s);
    EXPECT_NE(cfg_file_ctrl[MSGTYPE_DR].fd, nullptr);
    EXPECT_TRUE(cfg_files_close());
    EXPECT_EQ(dr(0), "header name=QRDR version=3 used=3 unused=0 crc=ok size=256 expected=256");
    EXPECT_EQ(cfg_get_record_number(MSGTYPE_DR), 3);
    EXPECT_FALSE(cfg_files_close());
}

TEST(CfgStore, SecureModeGrowsTheFileByABlockFirst) {
    start_loaded(FALSE);
    for (const char *key : {"A1", "A2", "A3"})
        ASSERT_TRUE(store(std::string(key) + "\0x"s));
    drain();
    EXPECT_EQ(dr(0), "header name=QRDR version=3 used=3 unused=1 crc=ok size=336 expected=336");
    EXPECT_EQ(dr(3).substr(0, 20), "slot 2 used length=4");
    EXPECT_EQ(dr(4).substr(0, 11), "slot 3 free");
}

TEST(CfgStore, InPlaceRewriteLengthLimitAndTheStandInHandler) {
    start_loaded(FALSE);
    ASSERT_TRUE(store("A1\0x"s));
    drain();
    long size = static_cast<long>(fs::file_size(cfg_path("DR.CFG")));
    ASSERT_TRUE(store("A1\0yy"s));
    drain();
    EXPECT_NE(dr(1).find("slot 0 used length=5 record_no=0 info=0000,0000,0 text=A1\\0yy"),
              std::string::npos);
    EXPECT_EQ(static_cast<long>(fs::file_size(cfg_path("DR.CFG"))), size);
    // One byte over the slot: refused before any key entry, nothing queued.
    capture();
    EXPECT_FALSE(store("B1" + std::string(59, '\0')));
    EXPECT_NE(captured().find("Message too long"), std::string::npos);
    char text[MAX_CFGBUF_LENGTH];
    drain();
    EXPECT_FALSE(cfg_read(MSGTYPE_DR, "B1\0\4"s.data(), text, sizeof text));
    EXPECT_TRUE(store("B1\0"s + std::string(57, 'b')));
    drain();
    EXPECT_TRUE(cfg_read(MSGTYPE_DR, "B1\0\4"s.data(), text, sizeof text));
    // A record from the console: the stand-in handler keeps it; written on the quiet pass.
    std::string record = "DRC1\0console"s;
    capture();
    cfgbuf_message_execute(record.data(), static_cast<WORD>(record.size()), MSRC_CONSOLE, 128);
    EXPECT_NE(captured().find("\nstand-in router_create DR len="), std::string::npos);
    cfgbuf_task_pass(CFGBUF_MSG_POST, "", FALSE);
    EXPECT_FALSE(cfg_read(MSGTYPE_DR, "C1\0\4"s.data(), text, sizeof text));
    cfgbuf_task_pass(0, "", TRUE);
    EXPECT_TRUE(cfg_read(MSGTYPE_DR, "C1\0\4"s.data(), text, sizeof text));
}

TEST(CfgStore, DeletesFreeTheSlotAndRequestsInBothOrders) {
    start_loaded(FALSE);
    ASSERT_TRUE(store("A1\0x"s));
    ASSERT_TRUE(store("A2\0x"s));
    drain();
    char text[CFG_MESSAGE_BUFFER];
    // Marked: unreadable by key, its slot still readable.
    ASSERT_TRUE(cfg_delete(MSGTYPE_DR, "A1\0x", 4));
    EXPECT_FALSE(cfg_read(MSGTYPE_DR, "A1\0\4"s.data(), text, sizeof text));
    EXPECT_TRUE(cfg_read2(MSGTYPE_DR, 0, text, sizeof text, nullptr));
    drain();
    EXPECT_EQ(dr(0), "header name=QRDR version=3 used=1 unused=1 crc=ok size=176 expected=176");
    EXPECT_EQ(dr(1), "slot 0 free length=60 record_no=0 info=0000,0000,0 fill=55 crc=ok");
    // The freed slot is handed out first.
    ASSERT_TRUE(store("A3\0x"s));
    drain();
    EXPECT_EQ(dr(1).substr(0, 20), "slot 0 used length=4");
    // Store then delete before the task runs: nothing is written.
    std::string before = get_file(cfg_path("DR.CFG"));
    ASSERT_TRUE(store("B1\0x"s));
    ASSERT_TRUE(cfg_delete(MSGTYPE_DR, "B1\0x", 4));
    drain();
    EXPECT_EQ(get_file(cfg_path("DR.CFG")), before);
    // Delete then store: the record keeps its slot with the new text.
    ASSERT_TRUE(cfg_delete(MSGTYPE_DR, "A2\0x", 4));
    ASSERT_TRUE(store("A2\0new"s));
    drain();
    EXPECT_EQ(dr(2).substr(0, 20), "slot 1 used length=6");
    EXPECT_TRUE(cfg_read(MSGTYPE_DR, "A2\0\4"s.data(), text, sizeof text));
}

TEST(CfgStore, SourcesThatAreNotStoredAndDroppedWebDeletes) {
    start_loaded(FALSE);
    ASSERT_TRUE(cfg_store(MSGTYPE_AI, "1", 1, MSRC_CONSOLE));
    drain();
    auto ai = [] { return line_of(cfg_dump("ZEB.ID", "AI"), 1).substr(0, 11); };
    ASSERT_EQ(ai(), "slot 0 used");
    struct {
        WORD source, action;
        const char *after;
    } cases[] = {
        {MSRC_WEBSOCK, CFGMSG_DELMSG, "slot 0 used"},
        {MSRC_FILE, CFGMSG_DELMSG, "slot 0 free"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.source);
        _cfgbuf_message_store(CFG_MAIN_FOLDER, MSGTYPE_AI, "1", 1, c.source, c.action, "", 0);
        drain();
        EXPECT_EQ(ai(), c.after);
    }
    // A store from the files is never queued.
    std::string before = get_file(cfg_path("DR.CFG"));
    ASSERT_TRUE(store("F1\0x"s, MSRC_FILE));
    drain();
    EXPECT_EQ(get_file(cfg_path("DR.CFG")), before);
}

TEST(CfgStore, WebFolderFilesGetRecordsAppendedAndAreRemovedWhole) {
    start_loaded(FALSE);
    ASSERT_TRUE(store("A1\0x"s));
    drain();
    ASSERT_TRUE(cfg_store_execute(3, MSGTYPE_DR, "A1\0x", 4, MSRC_HTTP));
    ASSERT_TRUE(cfg_store_execute(3, MSGTYPE_DR, "A1\0x", 4, MSRC_HTTP));
    std::string dump = cfg_dump("cfg_3/DR.CFG", "DR");
    EXPECT_EQ(line_of(dump, 0),
              "header name=QRDR version=3 used=2 unused=0 crc=ok size=176 expected=176");
    EXPECT_EQ(line_of(dump, 2).substr(0, 20), "slot 1 used length=4");
    // A record the main files do not hold is not written there.
    EXPECT_TRUE(cfg_store_execute(3, MSGTYPE_DR, "Z9\0x", 4, MSRC_HTTP));
    EXPECT_EQ(cfg_dump("cfg_3/DR.CFG", "DR"), dump);
    EXPECT_TRUE(cfg_delete_execute(3, MSGTYPE_DR, "ffffffff", 8));
    EXPECT_FALSE(fs::exists(cfg_path("cfg_3/DR.CFG")));
    EXPECT_TRUE(fs::exists(cfg_path("DR.CFG")));
}

TEST(CfgStore, FailedWritesFailTheStoreAndTheTaskRunsOn) {
    start_loaded(FALSE);
    ASSERT_TRUE(store("A1\0x"s));
    drain();
    ASSERT_EQ(cfgbuf_state, CFGS_INPROGRESS);
    // Cut the file after slot 0: the next new record has no room.
    fs::resize_file(cfg_path("DR.CFG"), 16 + 80);
    BOOL stored = store("A2\0x"s);
    capture();
    drain();
    std::string out = captured();
    EXPECT_TRUE(stored);
    EXPECT_EQ(cfgbuf_state, CFGS_ERROR);
    EXPECT_NE(out.find("shorter than slot 1"), std::string::npos) << out;
    EXPECT_EQ(fs::file_size(cfg_path("DR.CFG")), 96u);
    // A header whose counts cannot move: refused, nothing written.
    cfg_write("DR.CFG", "DR", "u:A1 f:77 --counts 2,0");
    std::string before = get_file(cfg_path("DR.CFG"));
    ASSERT_TRUE(store("A4\0x"s)); // its key entry, without a slot yet
    capture();
    EXPECT_FALSE(cfg_store_execute(CFG_MAIN_FOLDER, MSGTYPE_DR, "A4\0x", 4, MSRC_CONSOLE));
    captured();
    EXPECT_EQ(get_file(cfg_path("DR.CFG")), before);
    // In-place stores go on working.
    EXPECT_TRUE(cfg_store_execute(CFG_MAIN_FOLDER, MSGTYPE_DR, "A1\0y", 4, MSRC_CONSOLE));
}

} // namespace
