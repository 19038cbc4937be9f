// Sorted name indexes: a present name keeps its entry, lookups compare whole names, walks run
// in creation order, freed entries come back, over-long names are refused, the record-code
// index finds codes by prefix, and a handle of another store stops the program.
#include "hashtbl/hashtbl.h"

#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "hashtbl/hash_env.h"

using namespace zeb_test;
using namespace std::string_literals;

namespace {

class NameIndex : public HashEnv {
protected:
    // (name, user index) in walk order.
    std::vector<std::pair<std::string, WORD>> walk(HASH_HDL h) {
        std::vector<std::pair<std::string, WORD>> got;
        HASHSCAN_WKSPC w;
        char name[IO_NAME_SIZE];
        WORD user = 0;
        for (HASH_HDL start = h; hash_iname_scan2(start, &w, name, IO_NAME_SIZE - 1, &user);
             start = NULL_HASH_HDL)
            got.emplace_back(name, user);
        return got;
    }
};

using walked = std::vector<std::pair<std::string, WORD>>;

TEST_F(NameIndex, IndexesShareTheStoresTypeNumbers) {
    HASH_HDL a = hash_iname_setup();
    EXPECT_EQ(a, 0x4000);
    EXPECT_EQ(hash_cfg_setup(TRUE), 0x4001);
    EXPECT_EQ(hash_ZEBM_setup(), 0x4002);
    hash_iname_remove(a);
    EXPECT_EQ(hash_sname_setup(), 0x4000); // a removed index's number comes back
}

TEST_F(NameIndex, PresentNameKeepsItsEntryAndTakesTheNewUserIndex) {
    HASH_HDL h = hash_iname_setup();
    NAME_LOC loc[3];
    ASSERT_TRUE(hash_iname_insert(h, "CAM2", 10, &loc[0]));
    ASSERT_TRUE(hash_iname_insert(h, "CAM1", 11, &loc[1]));
    ASSERT_TRUE(hash_iname_insert(h, "VTR", 12, &loc[2]));
    EXPECT_EQ(loc[0], 0);
    EXPECT_EQ(loc[1], 1);
    EXPECT_EQ(loc[2], 2);

    NAME_LOC again = 0x5555;
    ASSERT_TRUE(hash_iname_insert(h, "CAM2", 99, &again));
    EXPECT_EQ(again, loc[0]);
    WORD user = 0;
    ASSERT_TRUE(hash_iname_get_index(h, "CAM2", &user));
    EXPECT_EQ(user, 99);
    EXPECT_EQ(walk(h), (walked{{"CAM2", 99}, {"CAM1", 11}, {"VTR", 12}}));

    // A null user pointer asks for presence only.
    EXPECT_TRUE(hash_iname_get_index(h, "VTR", nullptr));
}

TEST_F(NameIndex, LookupsCompareWholeNamesAndCase) {
    HASH_HDL h = hash_oname_setup();
    hash_oname_insert(h, "Mon 1", 1, nullptr);
    hash_oname_insert(h, "Mon 12", 12, nullptr);
    hash_oname_insert(h, "PGM", 3, nullptr);
    struct {
        const char *name;
        bool found;
        WORD user;
    } cases[] = {
        {"Mon 1", true, 1}, {"Mon 12", true, 12},  {"PGM", true, 3},    {"pgm", false, 0},
        {"Mon", false, 0},  {"Mon 123", false, 0}, {"MON 1", false, 0}, {"", false, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        WORD user = 0xABCD;
        EXPECT_EQ(hash_oname_get_index(h, c.name, &user), c.found);
        EXPECT_EQ(user, c.found ? c.user : 0xABCD); // untouched when absent
    }
}

TEST_F(NameIndex, WalkRunsInCreationOrder) {
    HASH_HDL h = hash_iname_setup();
    HASHSCAN_WKSPC w;
    WORD user = 7;
    EXPECT_FALSE(hash_iname_scan2(h, &w, nullptr, 0, &user)); // empty: FALSE at once
    EXPECT_EQ(user, 7);

    NAME_LOC zulu, alpha;
    hash_iname_insert(h, "ZULU", 1, &zulu);
    hash_iname_insert(h, "ALPHA", 2, &alpha);
    hash_iname_insert(h, "MIKE", 3, nullptr);
    EXPECT_EQ(walk(h), (walked{{"ZULU", 1}, {"ALPHA", 2}, {"MIKE", 3}}));

    // A renamed entry keeps its entry index, user index and place in the walk.
    EXPECT_TRUE(hash_iname_rename(h, "BRAVO", 55, &alpha));
    EXPECT_EQ(walk(h), (walked{{"ZULU", 1}, {"BRAVO", 2}, {"MIKE", 3}}));
    EXPECT_FALSE(hash_iname_get_index(h, "ALPHA", nullptr));
    EXPECT_TRUE(hash_iname_get_index(h, "BRAVO", nullptr));

    // The name copied is the first name_length + 1 bytes of the slot.
    char name[8];
    memset(name, 'x', sizeof name);
    ASSERT_TRUE(hash_iname_scan2(h, &w, name, 2, nullptr));
    EXPECT_EQ(std::string(name, 4), "ZULx");

    // Removing the current entry ends the walk at the next step.
    hash_iname_delete_by_index(h, &zulu);
    EXPECT_FALSE(hash_iname_scan2(NULL_HASH_HDL, &w, nullptr, 0, nullptr));
}

TEST_F(NameIndex, FreedEntriesAreReused) {
    HASH_HDL h = hash_iname_setup();
    NAME_LOC a, b, c;
    hash_iname_insert(h, "A", 1, &a);
    hash_iname_insert(h, "B", 2, &b);
    hash_iname_insert(h, "C", 3, &c);
    ASSERT_TRUE(hash_iname_valid(h, b));

    EXPECT_TRUE(hash_iname_delete_by_index(h, &b));
    EXPECT_EQ(b, 0xFFFF);
    EXPECT_FALSE(hash_iname_valid(h, b));
    EXPECT_FALSE(hash_iname_valid(h, 1));
    EXPECT_FALSE(hash_iname_get_index(h, "B", nullptr));
    WORD user = 0;
    EXPECT_TRUE(hash_iname_get_index(h, "C", &user)); // the others are still found
    EXPECT_EQ(user, 3);

    NAME_LOC d;
    hash_iname_insert(h, "D", 4, &d);
    EXPECT_EQ(d, 1);
    char name[IO_NAME_SIZE];
    EXPECT_EQ(hash_iname_get_name(h, name, IO_NAME_SIZE - 1, d), 1);
    EXPECT_STREQ(name, "D");

    // By name: TRUE only when present.
    EXPECT_TRUE(hash_iname_delete(h, "A"));
    EXPECT_FALSE(hash_iname_delete(h, "A"));
    EXPECT_EQ(hash_iname_get_name(h, name, IO_NAME_SIZE - 1, a), 0); // a free entry: no name
    EXPECT_EQ(walk(h), (walked{{"C", 3}, {"D", 4}}));
}

TEST_F(NameIndex, OverLongNamesAreRefusedNeverCut) {
    HASH_HDL h = hash_iname_setup();
    std::string fits(80, 'n'), too_long(81, 'n');
    NAME_LOC loc = 0;
    ASSERT_TRUE(hash_iname_insert(h, fits.c_str(), 1, &loc));

    capture();
    NAME_LOC refused = 0;
    EXPECT_FALSE(hash_iname_insert(h, too_long.c_str(), 2, &refused));
    EXPECT_EQ(refused, 0xFFFF);
    EXPECT_FALSE(hash_iname_insert(h, (too_long + "x").c_str(), 3, nullptr));
    EXPECT_FALSE(hash_iname_rename(h, too_long.c_str(), 0, &loc));
    std::string out = captured();
    EXPECT_NE(out.find("Object name too long"), std::string::npos) << out;

    // The 80-character entry is untouched and alone.
    WORD user = 0;
    EXPECT_TRUE(hash_iname_get_index(h, fits.c_str(), &user));
    EXPECT_EQ(user, 1);
    EXPECT_FALSE(hash_iname_get_index(h, too_long.c_str(), nullptr));
    EXPECT_EQ(walk(h).size(), 1u);

    // A buffer shorter than the slot is reported and cut to fit.
    char name[11];
    capture();
    EXPECT_EQ(hash_iname_get_name(h, name, 10, loc), 10);
    out = captured();
    EXPECT_NE(out.find("Name buffer too short"), std::string::npos) << out;
    EXPECT_EQ(std::string(name), std::string(10, 'n'));
}

TEST_F(NameIndex, FullIndexRefusesNewNames) {
    HASH_HDL h = hash_signal_setup();
    char name[SIGNAL_NAME_SIZE];
    for (int i = 0; i < 65520; i++) {
        snprintf(name, sizeof name, "SIG%05d", i);
        ASSERT_TRUE(hash_signal_insert(h, name, static_cast<WORD>(i), nullptr)) << i;
    }
    capture();
    NAME_LOC loc = 0;
    EXPECT_FALSE(hash_signal_insert(h, "ONE MORE", 1, &loc));
    std::string out = captured();
    EXPECT_NE(out.find("too many objects defined for object type"), std::string::npos) << out;
    EXPECT_EQ(loc, 0xFFFF);
    EXPECT_FALSE(hash_signal_get_index(h, "ONE MORE", nullptr));
    // A present name still takes a new user index.
    EXPECT_TRUE(hash_signal_insert(h, "SIG00007", 70, &loc));
    EXPECT_EQ(loc, 7);
    WORD user = 0;
    EXPECT_TRUE(hash_signal_get_index(h, "SIG65519", &user));
    EXPECT_EQ(user, 65519);
}

TEST_F(NameIndex, StatusDeviceIndexesKeepWideUserIndexes) {
    HASH_HDL h = hash_saddr_setup();
    ASSERT_TRUE(hash_saddr_insert(h, "10.0.0.1:5727", 0x90010002, nullptr));
    DWORD user = 0;
    ASSERT_TRUE(hash_saddr_get_index(h, "10.0.0.1:5727", &user));
    EXPECT_EQ(user, 0x90010002u);
    // The longest address is 28 characters.
    EXPECT_TRUE(hash_saddr_insert(h, std::string(28, 'a').c_str(), 1, nullptr));
    capture();
    EXPECT_FALSE(hash_saddr_insert(h, std::string(29, 'a').c_str(), 1, nullptr));
    captured();
}

// The 50 record codes in row order.
const char *const record_codes[50] = {
    "DR", "DP", "DN",  "SN",  "RI",  "RO", "RCI", "RCO", "AI", "DS", "SD",  "SC", "SA",
    "VC", "OC", "DI",  "DO",  "LR",  "QC", "QD",  "QDN", "QO", "QR", "QSN", "QT", "QV",
    "RT", "SR", "TR",  "TS",  "XD",  "YS", "YR",  "QY",  "CS", "IP", "DG",  "NP", "PI",
    "VS", "TA", "PRR", "PRI", "PRO", "DT", "LDN", "LSN", "GN", "WO", "PD"};

TEST_F(NameIndex, RecordCodesAreFoundByTheirFirstBytes) {
    HASH_HDL h = hash_ZEBM_setup();
    for (WORD row = 0; row < 50; row++) {
        NAME_LOC loc = 0;
        ASSERT_TRUE(hash_ZEBM_insert(h, record_codes[row],
                                     static_cast<WORD>(strlen(record_codes[row])), row, &loc));
        EXPECT_EQ(loc, row);
    }
    struct {
        std::string key;
        int row; // -1: not found
    } cases[] = {
        {"DR", 0},
        {"DR\0"s, 0},
        {"QDN", 20},
        {"QD\0"s, 19},
        {"LDN", 45},
        {"PD", 49},
        {"DRX", -1},
        {"dr", -1},
        {"ZZ", -1},
        // Two bytes meet "QDN" before "QD": the caller checks the code's length.
        {"QD", 20},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        ZEBM_USER_INDEX row = 0xEEEE;
        EXPECT_EQ(hash_ZEBM_get_index(h, c.key.data(), static_cast<WORD>(c.key.size()), &row),
                  c.row >= 0);
        EXPECT_EQ(row, c.row >= 0 ? c.row : 0xEEEE);
    }

    // Stored keys are the code padded with zero bytes.
    char key[5];
    EXPECT_EQ(hash_ZEBM_get_name(h, key, 4, 6), 4);
    EXPECT_EQ(std::string(key, 4), "RCI\0"s);

    // A code that would not fit 4 bytes is refused; insert compares all 4 bytes.
    capture();
    NAME_LOC loc = 0;
    EXPECT_FALSE(hash_ZEBM_insert(h, "ABCDE", 5, 1, &loc));
    EXPECT_EQ(loc, 0xFFFF);
    captured();
    EXPECT_TRUE(hash_ZEBM_insert(h, "QDNX", 4, 77, &loc));
    EXPECT_EQ(loc, 50);
    EXPECT_TRUE(hash_ZEBM_delete(h, "QDNX", 4));
    ZEBM_USER_INDEX row = 0;
    EXPECT_TRUE(hash_ZEBM_get_index(h, "QDN", 3, &row));
    EXPECT_EQ(row, 20);
}

TEST_F(NameIndex, LookupOfATypeBeyondTheTableIsReported) {
    hash_iname_setup();
    capture();
    EXPECT_FALSE(hash_iname_get_index(0x4100, "A", nullptr));
    EXPECT_FALSE(hash_ZEBM_get_index(0x4100, "DR", 2, nullptr));
    char name[4];
    EXPECT_EQ(hash_iname_get_name(0x4100, name, 3, 0), 0);
    std::string out = captured();
    EXPECT_NE(out.find("Null object type (2)"), std::string::npos) << out;
    EXPECT_NE(out.find("Null object type (1)"), std::string::npos) << out;
    EXPECT_NE(out.find("Null object type (3)"), std::string::npos) << out;
}

TEST_F(NameIndex, HandleOfAnotherStoreStops) {
    OBTHDL named = object_type_create(16, 2, 81, TRUE);
    ASSERT_EQ(named & 0xE000, 0x2000);
    HASHSCAN_WKSPC w;
    WORD loc = 0;
    struct {
        const char *what;
        std::function<void()> call;
    } cases[] = {
        {"insert", [&] { hash_iname_insert(named, "A", 1, nullptr); }},
        {"get_index", [&] { hash_iname_get_index(named, "A", nullptr); }},
        {"valid", [&] { hash_iname_valid(named, 0xFFFF); }},
        {"scan2", [&] { hash_iname_scan2(named, &w, nullptr, 0, nullptr); }},
        {"delete_by_index", [&] { hash_oname_delete_by_index(named, &loc); }},
        {"record code", [&] { hash_ZEBM_get_index(named, "DR", 2, nullptr); }},
        {"key index", [&] { hash_cfg_find(named, "A\4", 0xFFFF, nullptr); }},
        {"null handle", [&] { hash_vas_get_index(NULL_HASH_HDL, "A", nullptr); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EXIT(
            {
                stdout_to_stderr();
                c.call();
            },
            testing::ExitedWithCode(2), "FATAL");
    }
}

TEST_F(NameIndex, NameOfAnUnallocatedEntryStops) {
    HASH_HDL h = hash_iname_setup();
    char name[IO_NAME_SIZE];
    EXPECT_EXIT(
        {
            stdout_to_stderr();
            hash_iname_get_name(h, name, IO_NAME_SIZE - 1, 16);
        },
        testing::ExitedWithCode(2), "hobject_name_get");
}

} // namespace
