// The record permission database: widening a bitmap, counts and scans, saves applied by the
// websocket task's call and written by the configuration buffer task's jobs (read back with
// the outside reader), and the fixed pool at its limit: written bitmaps evicted, loads and
// saves refused with a report when none can be, nothing stopping.
#include "web/api/wapi_rpdb.h"

#include <algorithm>
#include <filesystem>
#include <string>

#include "console/extport.h"
#include "memory/atoms.h"
#include "web/api/wapi_rp_env.h"

using namespace zeb_test;
namespace fs = std::filesystem;

namespace {

class WapiRpdb : public ::testing::Test {
protected:
    void SetUp() override {
        rp_start(12);
        rp_user("op1", 2, "User");
        rp_user("op2", 3, "User");
        rp_sent().clear();
    }
    // The record's state: 'p' permitted, 'd' denied, '-' undefined.
    static char state(WORD user, const char *name, WORD record, BOOL admin = TRUE) {
        BYTE permission = 9;
        if (!wapi_record_permission_database_status(user, name, MSGTYPE_DS, record, admin,
                                                    &permission))
            return permission == 0 ? '-' : '?';
        return permission ? 'p' : 'd';
    }
};

TEST_F(WapiRpdb, WideningDownKeepsTheBitsAndLeavesTheNewRecordsUndefined) {
    // 100 to 199, every third record permitted and every fifth denied.
    ASSERT_TRUE(wapi_record_permssion_database_write_record(2, "R", MSGTYPE_DS, 100, TRUE, TRUE));
    ASSERT_TRUE(wapi_record_permssion_database_write_record(2, "R", MSGTYPE_DS, 199, TRUE, FALSE));
    for (WORD r = 101; r < 199; r++)
        if (r % 3 == 0 || r % 5 == 0)
            wapi_record_permssion_database_write_record(2, "R", MSGTYPE_DS, r, TRUE, r % 3 == 0);
    ASSERT_TRUE(wapi_record_permssion_database_write_record(2, "R", MSGTYPE_DS, 40, TRUE, TRUE));
    WORD start = 0, count = 0;
    BYTE buffer[64];
    EXPECT_EQ(wapi_record_permssion_database_read(2, "R", MSGTYPE_DS, TRUE, &start, &count, buffer,
                                                  sizeof buffer),
              20);
    EXPECT_EQ(start, 40);
    EXPECT_EQ(count, 160);
    EXPECT_EQ(state(2, "R", 40), 'p');
    for (WORD r = 41; r < 100; r++)
        ASSERT_EQ(state(2, "R", r), '-') << r;
    EXPECT_EQ(state(2, "R", 100), 'p');
    EXPECT_EQ(state(2, "R", 199), 'd');
    for (WORD r = 101; r < 199; r++) {
        char want = r % 3 == 0 ? 'p' : r % 5 == 0 ? 'd' : '-';
        ASSERT_EQ(state(2, "R", r), want) << r;
    }
    EXPECT_EQ(state(2, "R", 200), '-');
    EXPECT_EQ(state(2, "R", 39), '-');
    // And up again past the end: the same bits stay.
    ASSERT_TRUE(wapi_record_permssion_database_write_record(2, "R", MSGTYPE_DS, 700, TRUE, FALSE));
    EXPECT_EQ(state(2, "R", 40), 'p');
    EXPECT_EQ(state(2, "R", 150), 'p');
    EXPECT_EQ(state(2, "R", 155), 'd');
    EXPECT_EQ(state(2, "R", 699), '-');
    EXPECT_EQ(state(2, "R", 700), 'd');
    // A buffer too short for both halves gets nothing.
    EXPECT_EQ(wapi_record_permssion_database_read(2, "R", MSGTYPE_DS, TRUE, &start, &count, buffer,
                                                  sizeof buffer),
              0);
    // The other kind and another name are other bitmaps.
    EXPECT_EQ(state(2, "R", 40, FALSE), '-');
    EXPECT_EQ(state(2, "Rx", 40), '-');
}

TEST_F(WapiRpdb, CountsAndScans) {
    // 0 to 9: 0-2 permitted, 3-4 denied, 5-9 undefined.
    for (WORD r = 0; r < 5; r++)
        wapi_record_permssion_database_write_record(2, "R", MSGTYPE_DS, r, TRUE, r < 3);
    WORD db = wapi_record_permission_database_handle(2, "R", MSGTYPE_DS, TRUE);
    ASSERT_NE(db, WAPI_RP_NONE);
    ASSERT_TRUE(wapi_record_permission_database_bitmap_allocate(db, 0, 10));
    EXPECT_EQ(wapi_record_permission_database_permission_count2(db, TRUE, TRUE), 8);
    EXPECT_EQ(wapi_record_permission_database_permission_count2(db, TRUE, FALSE), 3);
    EXPECT_EQ(wapi_record_permission_database_permission_count2(db, FALSE, FALSE), 2);
    EXPECT_EQ(wapi_record_permission_database_usage(db), 5);

    // A scan of a bitmap with records 12 and 30 defined gives their keys with the separator.
    wapi_record_permssion_database_write_record(3, "S", MSGTYPE_DS, 30, TRUE, FALSE);
    wapi_record_permssion_database_write_record(3, "S", MSGTYPE_DS, ds_index(7), TRUE, TRUE);
    WORD scan_db = wapi_record_permission_database_handle(3, "S", MSGTYPE_DS, TRUE);
    WORD at = WAPI_RP_NONE;
    BYTE permission = 0;
    char name[64];
    std::vector<WORD> found;
    while (wapi_record_permission_database_scan(scan_db, MSGTYPE_DS, &at, name, sizeof name,
                                                &permission)) {
        found.push_back(at);
        if (at == ds_index(7)) {
            EXPECT_EQ(std::string(name), "SIG7\4");
            EXPECT_EQ(permission, 1);
        } else {
            EXPECT_EQ(permission, 0);
        }
        ASSERT_LT(found.size(), 3u);
    }
    std::vector<WORD> want = {ds_index(7), 30};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(found, want);

    // The external interface port asks by name index through its slot.
    names_init();
    name_type_create(0, 32);
    WORD atom = name_create(0, "S");
    ASSERT_NE(atom, 0xFFFF);
    permission = 9;
    EXPECT_TRUE(extport_web_hooks.wapi_record_permission_database_status2(
        3, atom, MSGTYPE_DS, ds_index(7), TRUE, &permission));
    EXPECT_EQ(permission, 1);
    EXPECT_FALSE(extport_web_hooks.wapi_record_permission_database_status2(3, atom, MSGTYPE_DS, 31,
                                                                           TRUE, &permission));
    EXPECT_EQ(permission, 0);
    EXPECT_EQ(
        wapi_record_permission_database_permission_count(3, atom, MSGTYPE_DS, TRUE, FALSE, TRUE),
        1);
}

// Saves are queued, applied in one call with the connection told, and written by the buffer
// task: a bitmap not in memory is loaded first, so its file's other records stay; one group
// for two users writes both files.
TEST_F(WapiRpdb, SavesKeepTheFilesOtherRecordsAndWriteEveryChangedFile) {
    rp_record_sends();
    // op1's file, written from outside this process's database: 0 and 1 permitted.
    std::string op1 = rp_path(2, "R", "DS", true);
    fs::create_directories(fs::path(op1).parent_path());
    WORD r0 = ds_index(0), r1 = ds_index(1);
    ASSERT_EQ(r1, r0 + 1);
    BYTE bits[2] = {0x03, 0x03};
    ASSERT_TRUE(wapi_record_permission_file_write_execute2(op1.c_str(), r0, 2, bits));

    ASSERT_TRUE(wapi_record_permission_save_request(4, "op1", "R", "DS", "SIG5", 4, TRUE, FALSE));
    ASSERT_TRUE(wapi_record_permission_save_request(5, "op2", "R", "DS", "SIG6", 4, TRUE, TRUE));
    EXPECT_EQ(wapi_record_permission_database_handle(2, "R", MSGTYPE_DS, TRUE), WAPI_RP_NONE);
    EXPECT_TRUE(wapi_record_permission_save_execute());
    EXPECT_FALSE(wapi_record_permission_save_execute()); // drained
    EXPECT_EQ(state(2, "R", r0), 'p');
    EXPECT_EQ(state(2, "R", ds_index(5)), 'd');
    // Each connection was told of its own save.
    ASSERT_EQ(rp_sent().size(), 2u);
    EXPECT_EQ(rp_sent()[0].slot, 4);
    EXPECT_EQ(rp_sent()[0].bytes, std::string("WE\0"
                                              "00\0"
                                              "PRop1\0"
                                              "op1\0"
                                              "R\0"
                                              "DS\0"
                                              "02001SIG5\4\3",
                                              32));
    EXPECT_EQ(rp_sent()[1].slot, 5);
    EXPECT_EQ(rp_sent()[1].bytes.substr(21), std::string("01001SIG6\4\3"));

    // The files are written by the buffer task, not before.
    std::string op2 = rp_path(3, "R", "DS", true);
    EXPECT_FALSE(fs::exists(op2));
    EXPECT_EQ(run_jobs(), 2);
    int status = -1;
    std::string out = rpf_reader(op1, &status);
    EXPECT_EQ(status, 0) << out;
    char want[128];
    snprintf(want, sizeof want, "\n%d permitted\n%d permitted\n%d denied\n", r0, r1, ds_index(5));
    EXPECT_NE(out.find(want), std::string::npos) << out;
    out = rpf_reader(op2, &status);
    EXPECT_EQ(status, 0) << out;
    snprintf(want, sizeof want, "start=%d count=1 ", ds_index(6));
    EXPECT_NE(out.find(want), std::string::npos) << out;

    // Unknown user, record code or record: nothing queued.
    std::string log = output_of([] {
        EXPECT_FALSE(
            wapi_record_permission_save_request(0, "nobody", "R", "DS", "SIG5", 4, TRUE, TRUE));
        EXPECT_FALSE(
            wapi_record_permission_save_request(0, "admin", "R", "DS", "SIG5", 4, TRUE, TRUE));
        EXPECT_FALSE(
            wapi_record_permission_save_request(0, "op1", "R", "XX", "SIG5", 4, TRUE, TRUE));
        EXPECT_FALSE(
            wapi_record_permission_save_request(0, "op1", "R", "DS", "SIG99", 5, TRUE, TRUE));
    });
    EXPECT_FALSE(wapi_record_permission_save_execute());
}

// A permission names a record as the store keys it: a tally area by the fixed places of its
// key (unit, area, type), with no field end in it.
TEST_F(WapiRpdb, ARecordKeyedByFixedPlacesIsPermittedByItsKey) {
    ASSERT_TRUE(wapi_record_permission_save_request(0, "op1", "R", "TA", "10A01", 5, TRUE, TRUE));
    EXPECT_TRUE(wapi_record_permission_save_execute());
    EXPECT_TRUE(wapi_record_permission_type_granted(2, MSGTYPE_TA));
    std::string log = output_of([] {
        EXPECT_FALSE(
            wapi_record_permission_save_request(0, "op1", "R", "TA", "10B01", 5, TRUE, TRUE));
    });
    EXPECT_NE(log.find("no TA record 10B01"), std::string::npos) << log;
}

// A type is open to a user when an administrator permitted it at least one record of the type,
// under any record type name, whether the bitmap is in memory or only in its file; records
// denied, the user's own choices and other types open nothing.
TEST_F(WapiRpdb, ATypeIsGrantedByAnyAdministratorPermittedRecordOfIt) {
    auto file = [](WORD user, const char *name, bool admin, BYTE value) {
        std::string path = rp_path(user, name, "DS", admin);
        fs::create_directories(fs::path(path).parent_path());
        BYTE bits[2] = {value, 0x03};
        ASSERT_TRUE(wapi_record_permission_file_write_execute2(path.c_str(), ds_index(0), 2, bits));
    };
    file(2, "Denied", true, 0x00); // both records defined, neither permitted
    file(2, "Own", false, 0x03);   // the user's own choice
    EXPECT_FALSE(wapi_record_permission_type_granted(2, MSGTYPE_DS));
    file(2, "Given", true, 0x02); // the second record permitted
    EXPECT_EQ(wapi_record_permission_database_handle(2, "Given", MSGTYPE_DS, TRUE), WAPI_RP_NONE);
    EXPECT_TRUE(wapi_record_permission_type_granted(2, MSGTYPE_DS));
    EXPECT_FALSE(wapi_record_permission_type_granted(2, MSGTYPE_DR));
    EXPECT_FALSE(wapi_record_permission_type_granted(3, MSGTYPE_DS));
    EXPECT_FALSE(wapi_record_permission_type_granted(0, MSGTYPE_DS));
    // In memory only, a save not yet in its file.
    ASSERT_TRUE(wapi_record_permission_save_request(0, "op2", "R", "DS", "SIG3", 4, TRUE, TRUE));
    EXPECT_TRUE(wapi_record_permission_save_execute());
    EXPECT_TRUE(wapi_record_permission_type_granted(3, MSGTYPE_DS));
}

// Bitmaps hold at most the pool less a file write's work areas. Loading one bitmap after another
// evicts those whose files hold them; with every held bitmap waiting for its file, the next
// save or load is refused with a report and all else goes on; once the files are written, it
// is taken.
TEST_F(WapiRpdb, AtThePoolsLimitWrittenBitmapsAreEvictedAndTheRestRefused) {
    // Forty files of one record each, under forty record type names.
    for (int i = 0; i < 40; i++) {
        std::string name = "N" + std::to_string(i);
        char path[WAPI_RPF_PATH_MAX];
        ASSERT_GT(wapi_record_permission_file_path_and_name(path, sizeof path, 2, name.c_str(),
                                                            MSGTYPE_DS, TRUE, TRUE, FALSE),
                  0);
        BYTE bits[2] = {static_cast<BYTE>(i & 1), 1};
        ASSERT_TRUE(
            wapi_record_permission_file_write_execute2(path, static_cast<WORD>(i), 1, bits));
    }
    for (int i = 0; i < 40; i++) {
        std::string name = "N" + std::to_string(i);
        ASSERT_TRUE(wapi_record_permission_database_load_from_file("op1", name.c_str(), TRUE)) << i;
        ASSERT_EQ(state(2, name.c_str(), static_cast<WORD>(i)), i & 1 ? 'p' : 'd') << i;
        ASSERT_LE(wapi_record_permission_database_count(), WAPI_RPF_BITMAP_BLOCKS);
    }
    EXPECT_EQ(wapi_rpf_wksp_available(), WAPI_RPF_WORK_BLOCKS);
    // The external interface port's question about a bitmap given back reads its file again.
    EXPECT_EQ(wapi_record_permission_database_handle(2, "N1", MSGTYPE_DS, TRUE), WAPI_RP_NONE);
    EXPECT_EQ(state(2, "N1", 1), 'p');

    // Saves under new names while the buffer task is held: none of them can be evicted.
    for (int i = 0; i < WAPI_RPF_BITMAP_BLOCKS; i++) {
        std::string name = "M" + std::to_string(i);
        ASSERT_TRUE(wapi_record_permission_save_request(0, "op1", name.c_str(), "DS", "SIG1", 4,
                                                        TRUE, TRUE));
    }
    wapi_record_permission_save_execute();
    std::string out = output_of([] {
        EXPECT_TRUE(
            wapi_record_permission_save_request(0, "op1", "Late", "DS", "SIG2", 4, TRUE, TRUE));
        EXPECT_TRUE(wapi_record_permission_save_execute());
        EXPECT_FALSE(wapi_record_permission_database_load_from_file("op1", "N0", TRUE));
        // A question the database cannot read the file for is answered "not permitted".
        EXPECT_EQ(state(2, "N3", 3), 'd');
    });
    EXPECT_NE(out.find("Permission database full"), std::string::npos) << out;
    EXPECT_EQ(state(2, "Late", ds_index(2)), '-');
    EXPECT_EQ(state(2, "M0", ds_index(1)), 'p'); // the held ones are all there
    // The held files are written and every work area came back; now it fits.
    EXPECT_EQ(run_jobs(), WAPI_RPF_BITMAP_BLOCKS);
    EXPECT_EQ(wapi_rpf_wksp_available(), WAPI_RPF_WORK_BLOCKS);
    int status = -1;
    rpf_reader(rp_path(2, "M28", "DS", true), &status);
    EXPECT_EQ(status, 0);
    ASSERT_TRUE(wapi_record_permission_save_request(0, "op1", "Late", "DS", "SIG2", 4, TRUE, TRUE));
    EXPECT_TRUE(wapi_record_permission_save_execute());
    EXPECT_EQ(state(2, "Late", ds_index(2)), 'p');
    EXPECT_TRUE(wapi_record_permission_database_load_from_file("op1", "N0", TRUE));
    EXPECT_EQ(state(2, "N0", 0), 'd');
    // A bitmap wider than a file's work areas is refused, not written half.
    std::string wide = output_of([] {
        EXPECT_FALSE(wapi_record_permssion_database_write_record(
            2, "Late", MSGTYPE_DS, static_cast<WORD>(ds_index(2) + wapi_rpf_index_count_max()),
            TRUE, TRUE));
    });
    EXPECT_NE(wide.find("too large"), std::string::npos) << wide;
    EXPECT_EQ(state(2, "Late", ds_index(2)), 'p');
}

} // namespace
