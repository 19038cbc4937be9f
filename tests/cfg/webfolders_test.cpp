// Web configuration folders: the copy requests a web user queues, their run by the buffer task
// into a folder's files (read back with cfgtool.py), and the deletion of a folder's records.
#include "cfg/webfolders.h"

#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cfg/cfg_env.h"
#include "cfg/cfgbuf.h"
#include "cfg/cfgsave.h"
#include "cfg/cfgstore.h"
#include "exec/rws.h"
#include "support/fake_tick.h"

using namespace zeb_test;
namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

// The store on an empty folder, loaded in this thread (which thus is the buffer task's).
void start_loaded() {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    use_moving_clock();
    rws_module_init();
    start_cfg();
    start_store_modules();
    cfgbuf_init();
    key_records_by_first_field();
    cfg_file_fast_save = FALSE;
    capture();
    cfg_setup();
    captured();
}

void drain() {
    while (cfgbuf_storage_execute()) {
    }
}

// The used records of a dump as "text|text...".
std::string records_of(const std::string &dump) {
    std::string all;
    for (size_t at = dump.find(" text="); at != std::string::npos; at = dump.find(" text=", at + 1))
        all += (all.empty() ? "" : "|") + dump.substr(at + 6, dump.find(" pad=", at) - at - 6);
    return all;
}

TEST(WebFolderCopies, OnlyCopiesBetweenAFolderAndTheRunningConfigurationAreQueued) {
    struct Case {
        BYTE from, to;
        BOOL queued;
    } cases[] = {{8, 3, TRUE},  {3, 8, TRUE},  {3, 4, FALSE},
                 {8, 8, FALSE}, {9, 8, FALSE}, {8, 9, FALSE}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.from) << " -> " << int(c.to));
        EXPECT_EQ(web_sub_dir_write(c.from, c.to, 1), c.queued);
        DWORD request = 0;
        EXPECT_EQ(web_sub_dir_queue_take(&request), c.queued);
        if (c.queued) {
            EXPECT_EQ(request, 1u << 16 | DWORD(c.to) << 8 | c.from);
        }
    }
    ASSERT_TRUE(web_sub_dir_write(8, 5, 2));
    ASSERT_TRUE(web_sub_dir_write(5, 8, 3));
    DWORD request = 0;
    ASSERT_TRUE(web_sub_dir_queue_take(&request));
    EXPECT_EQ(request, 2u * 65536 + 5 * 256 + 8);
    ASSERT_TRUE(web_sub_dir_queue_take(&request));
    EXPECT_EQ(request, 3u * 65536 + 8 * 256 + 5) << "oldest first";

    // A full queue refuses the next request with a warning and keeps the ones it holds.
    for (int n = 0; n < WEB_SUB_DIR_QUEUE_SIZE; n++)
        ASSERT_TRUE(web_sub_dir_write(8, 1, static_cast<WORD>(n)));
    capture();
    EXPECT_FALSE(web_sub_dir_write(8, 1, 99));
    EXPECT_TRUE(has_line(captured(), "WARNING:", "web folder copy queue full"));
    int held = 0;
    while (web_sub_dir_queue_take(&request))
        EXPECT_EQ(request >> 16, DWORD(held++));
    EXPECT_EQ(held, WEB_SUB_DIR_QUEUE_SIZE);
}

TEST(WebFolderCopies, AQueuedCopyFillsTheFolderWithTheRunningRecordsAndDeletionEmptiesIt) {
    start_loaded();
    for (const std::string &text : {"A1\0one"s, "A2\0two"s})
        ASSERT_TRUE(cfg_store(MSGTYPE_DR, text.data(), WORD(text.size()), MSRC_CONSOLE));
    drain();
    ASSERT_TRUE(web_sub_dir_write(8, 3, 0));
    ASSERT_TRUE(web_sub_dir_write(8, 3, 16)); // no such web user: passed over
    cfgbuf_task_pass(CFGBUF_MSG_POST, "", FALSE);
    drain();
    EXPECT_EQ(records_of(cfg_dump("cfg_3/DR.CFG", "DR")), "A1\\0one|A2\\0two");
    EXPECT_EQ(records_of(cfg_dump("cfg_3/DR.CFG", "DR")), records_of(cfg_dump("DR.CFG", "DR")));
    DWORD request;
    EXPECT_FALSE(web_sub_dir_queue_take(&request));

    EXPECT_FALSE(web_sub_dir_delete(8));
    EXPECT_TRUE(web_sub_dir_delete(0));
    EXPECT_FALSE(cfgbuf_storage_execute()) << "a folder without files: nothing queued";
    EXPECT_TRUE(web_sub_dir_delete(3));
    drain();
    EXPECT_FALSE(fs::exists(cfg_path("cfg_3/DR.CFG")));
    EXPECT_EQ(records_of(cfg_dump("DR.CFG", "DR")), "A1\\0one|A2\\0two");
}

TEST(WebFolderCopies, FolderNamesAreSetWholeOrNotAtAll) {
    static std::string named[8];
    web_folder_hooks.sub_dir_name_set = [](BYTE index, const char *name) { named[index] = name; };
    struct Case {
        BYTE index;
        std::string name;
        BOOL set;
    } cases[] = {
        {0, "studio", TRUE},
        {7, std::string(20, 'n'), TRUE},
        {3, std::string(21, 'n'), FALSE}, // cut, it could become another folder's name
        {8, "main", FALSE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        capture();
        EXPECT_EQ(web_sub_dir_rename(c.index, c.name.c_str()), c.set);
        std::string out = captured();
        if (c.index < 8) {
            EXPECT_EQ(named[c.index], c.set ? c.name : "");
        }
        EXPECT_EQ(has_line(out, "WARNING:", "web folder name too long"), c.index < 8 && !c.set);
    }
}

TEST(WebFolderCopies, RequestsFromManyThreadsAreEachTakenOnce) {
    // Web users queue from their own threads while the buffer task takes: the queue's capacity
    // in all, so none is refused, and every request comes out exactly once.
    constexpr int THREADS = 4, EACH = WEB_SUB_DIR_QUEUE_SIZE / THREADS;
    std::vector<std::thread> users;
    for (int t = 0; t < THREADS; t++)
        users.emplace_back([t] {
            for (int n = 0; n < EACH; n++)
                EXPECT_TRUE(web_sub_dir_write(8, static_cast<BYTE>(t), static_cast<WORD>(n)));
        });
    std::set<DWORD> taken;
    DWORD request;
    for (int spins = 0; spins < 1000000 && taken.size() < THREADS * EACH; spins++) {
        if (web_sub_dir_queue_take(&request)) {
            EXPECT_TRUE(taken.insert(request).second) << request;
        }
    }
    for (std::thread &u : users)
        u.join();
    while (web_sub_dir_queue_take(&request))
        EXPECT_TRUE(taken.insert(request).second) << request;
    EXPECT_EQ(taken.size(), size_t(THREADS * EACH));
}

} // namespace
