// The record permissions under the tasks that share them: one thread saves as the websocket
// task does, one runs the file jobs as the configuration buffer task does, one asks whether
// records are permitted as the external interface port does. The locks are taken in their order
// (the checked levels stop the program otherwise), and every file ends up holding its bitmap.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "web/api/wapi_rp_env.h"

using namespace zeb_test;

TEST(WapiRpdbStress, SavesFileWritesAndLookupsAtOnceLeaveEveryFileAsItsBitmap) {
    rp_start(12);
    rp_user("op1", 2, "User");
    rp_user("op2", 3, "User");
    const char *names[] = {"R0", "R1", "R2", "R3"};
    constexpr int ROUNDS = 300;
    std::atomic<bool> saving{true};
    std::thread websocket([&] {
        for (int r = 0; r < ROUNDS; r++) {
            std::string record = "SIG" + std::to_string(r % 12);
            wapi_record_permission_save_request(0, r % 3 ? "op1" : "op2", names[r % 4], "DS",
                                                record.c_str(), static_cast<WORD>(record.size()),
                                                r % 5 != 0, r % 2 == 0);
            if (r % 4 == 3)
                wapi_record_permission_save_execute();
        }
        wapi_record_permission_save_execute();
        saving = false;
    });
    std::thread buffer([&] {
        while (saving || cfgbuf_ringbuffer_free() != CFGBUF_RB_LENGTH - 1)
            cfgbuf_ringbuffer_data_get();
    });
    std::thread port([&] {
        BYTE permission = 0;
        for (int r = 0; saving && r < 100000; r++)
            wapi_record_permission_database_status(static_cast<WORD>(2 + r % 2), names[r % 4],
                                                   MSGTYPE_DS, ds_index(r % 12), r % 3 == 0,
                                                   &permission);
    });
    websocket.join();
    buffer.join();
    port.join();
    run_jobs();

    // Every bitmap's file expands to the bitmap as it is in memory.
    int files = 0;
    for (WORD user : {2, 3})
        for (const char *name : names)
            for (BOOL admin : {TRUE, FALSE}) {
                BYTE memory[512], file[512];
                WORD start = 0, count = 0, file_start = 0, file_count = 0;
                WORD half = wapi_record_permssion_database_read(
                    user, name, MSGTYPE_DS, admin, &start, &count, memory, sizeof memory);
                if (!half)
                    continue;
                std::string path = rp_path(user, name, "DS", admin);
                ASSERT_EQ(wapi_record_permission_file_read(path.c_str(), &file_start, &file_count,
                                                           file, sizeof file),
                          2u * half)
                    << path;
                EXPECT_EQ(file_start, start) << path;
                EXPECT_EQ(file_count, count) << path;
                EXPECT_EQ(memcmp(file, memory, 2 * half), 0) << path;
                files++;
            }
    EXPECT_EQ(files, 16);
    EXPECT_EQ(wapi_rpf_wksp_available(), WAPI_RPF_BLOCKS - 16);
}
