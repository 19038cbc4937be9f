// Configuration key indexes: delimited keys that compare whole (zero bytes inside are ordinary
// bytes), record data kept per key, the limits of both variants, key texts handed back, data
// written by entry index, and the misuses that stop the program.
#include "hashtbl/hashcfg.h"

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "hashtbl/hash_env.h"

using namespace zeb_test;
using namespace std::string_literals;

namespace {

class KeyIndex : public HashEnv {};

// A record key: its fields, each ended by a zero byte, then the end mark.
std::string key_of(std::vector<std::string> fields) {
    std::string k;
    for (const auto &f : fields)
        k += f + '\0';
    return k + '\4';
}

struct info {
    WORD record_no, manage, user, display;
};

TEST_F(KeyIndex, KeysCompareWholeUpToTheirEndMark) {
    HASH_HDL h = hash_cfg_setup(TRUE);
    std::string stored = key_of({"R1", "IN"});
    info i{5, 1, 2, 3};
    ASSERT_TRUE(hash_cfg_insert(h, stored.data(), 0, &i, nullptr));
    struct {
        const char *what;
        std::string key;
        bool found;
    } cases[] = {
        {"same", key_of({"R1", "IN"}), true},
        {"first field only", key_of({"R1"}), false},
        {"beginning of a field", "R1\0I\4"s, false},
        {"longer", key_of({"R1", "IN", "X"}), false},
        {"other byte after a zero", key_of({"R1", "IO"}), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        info got{};
        EXPECT_EQ(hash_cfg_find(h, c.key.data(), 0xFFFF, &got), c.found);
        EXPECT_EQ(hash_cfg_get(h, c.key.data(), CFG_NAME_SIZE, nullptr),
                  c.found ? 0 : NULL_NAME_LOC);
        if (c.found) {
            EXPECT_EQ(got.record_no, 5);
        }
    }

    // Keys that agree up to an inner zero byte and differ after it are two keys.
    NAME_LOC a, b;
    info ia{10, 0, 0, 0}, ib{11, 0, 0, 0};
    ASSERT_TRUE(hash_cfg_insert(h, "A\0B\4"s.data(), 0, &ia, &a));
    ASSERT_TRUE(hash_cfg_insert(h, "A\0C\4"s.data(), 0, &ib, &b));
    EXPECT_NE(a, b);
    info got{};
    ASSERT_TRUE(hash_cfg_find(h, "A\0C\4"s.data(), 0xFFFF, &got));
    EXPECT_EQ(got.record_no, 11);
    ASSERT_TRUE(hash_cfg_find(h, "A\0B\4"s.data(), 0xFFFF, &got));
    EXPECT_EQ(got.record_no, 10);

    // Deleting one leaves the other.
    EXPECT_TRUE(hash_cfg_delete(h, "A\0B\4"s.data(), 0));
    EXPECT_FALSE(hash_cfg_delete(h, "A\0B\4"s.data(), 0));
    EXPECT_TRUE(hash_cfg_find(h, "A\0C\4"s.data(), 0xFFFF, nullptr));
}

TEST_F(KeyIndex, PresentKeyKeepsItsEntryAndTakesTheNewData) {
    HASH_HDL h = hash_cfg_setup(TRUE);
    std::string k = key_of({"CAM1"});
    NAME_LOC first, again;
    info i{1, 2, 3, 4};
    hash_cfg_insert(h, key_of({"X"}).data(), 0, &i, nullptr);
    ASSERT_TRUE(hash_cfg_insert(h, k.data(), 0, &i, &first));
    info j{9, 9, 9, 9};
    ASSERT_TRUE(hash_cfg_insert(h, k.data(), 0, &j, &again));
    EXPECT_EQ(again, first);
    info got{};
    EXPECT_EQ(hash_cfg_get(h, k.data(), 0xFFFF, &got), first);
    EXPECT_EQ(got.record_no, 9);
    // Null data zeroes a present key's data.
    ASSERT_TRUE(hash_cfg_insert(h, k.data(), 0, nullptr, &again));
    EXPECT_EQ(again, first);
    hash_cfg_find(h, k.data(), 0xFFFF, &got);
    EXPECT_EQ(got.record_no, 0);
    EXPECT_EQ(got.display, 0);
}

TEST_F(KeyIndex, OverLongKeysAreRefusedNeverCut) {
    HASH_HDL h = hash_cfg_setup(TRUE);
    std::string longest = std::string(127, 'k') + '\4';
    ASSERT_TRUE(hash_cfg_insert(h, longest.data(), 0, nullptr, nullptr));

    // Two keys of 130 bytes that differ only after their 127th byte, both beginning with the
    // stored key: each is refused and neither reaches the stored entry.
    std::string k1 = std::string(127, 'k') + "AAA\4", k2 = std::string(127, 'k') + "AAB\4";
    info i{7, 0, 0, 0};
    capture();
    NAME_LOC loc = 0;
    EXPECT_FALSE(hash_cfg_insert(h, k1.data(), 0, &i, &loc));
    EXPECT_EQ(loc, 0xFFFF);
    EXPECT_FALSE(hash_cfg_insert(h, k2.data(), 0, &i, nullptr));
    std::string out = captured();
    EXPECT_NE(out.find("Object name too long"), std::string::npos) << out;
    EXPECT_FALSE(hash_cfg_find(h, k1.data(), 0xFFFF, nullptr));
    info got{};
    ASSERT_TRUE(hash_cfg_find(h, longest.data(), 0xFFFF, &got));
    EXPECT_EQ(got.record_no, 0); // untouched by the refused inserts
    HASHSCAN_WKSPC w;
    int count = 0;
    for (HASH_HDL s = h; hash_cfg_scan2(s, &w, nullptr, 0, &got); s = NULL_HASH_HDL)
        count++;
    EXPECT_EQ(count, 1);
}

TEST_F(KeyIndex, IdentityIndexHoldsAtMost128Keys) {
    HASH_HDL h = hash_cfg_setup(FALSE);
    for (WORD n = 0; n < 128; n++) {
        WORD record = static_cast<WORD>(n + 1000);
        ASSERT_TRUE(hash_cfg_insert(h, key_of({std::to_string(n)}).data(), 0, &record, nullptr))
            << n;
    }
    capture();
    WORD record = 1;
    NAME_LOC loc = 0;
    EXPECT_FALSE(hash_cfg_insert(h, key_of({"128"}).data(), 0, &record, &loc));
    std::string out = captured();
    EXPECT_NE(out.find("too many objects defined for object type"), std::string::npos) << out;
    EXPECT_EQ(loc, 0xFFFF);
    EXPECT_FALSE(hash_cfg_find(h, key_of({"128"}).data(), 0xFFFF, nullptr));
    // A present key is still updated.
    WORD got = 0;
    EXPECT_TRUE(hash_cfg_insert(h, key_of({"5"}).data(), 0, &record, nullptr));
    ASSERT_TRUE(hash_cfg_find(h, key_of({"5"}).data(), 0xFFFF, &got));
    EXPECT_EQ(got, 1);

    // Identity keys are not held to the record-file slot: long keys and lengths are fine.
    HASH_HDL id = hash_cfg_setup(FALSE);
    std::string long_key = key_of({std::string(200, 'a'), "b"});
    ASSERT_TRUE(hash_cfg_insert(id, long_key.data(), 0, &record, nullptr));
    EXPECT_TRUE(hash_cfg_find(id, long_key.data(), 400, &got));
}

TEST_F(KeyIndex, KeyTextsComeBackEndedByTheMark) {
    HASH_HDL h = hash_cfg_setup(TRUE);
    std::string k = key_of({std::string(125, 'z')}); // 126 bytes before the mark
    NAME_LOC loc;
    ASSERT_TRUE(hash_cfg_insert(h, k.data(), 0, nullptr, &loc));

    char name[CFG_NAME_SIZE + 1];
    EXPECT_EQ(hash_cfg_get_name(h, name, CFG_NAME_SIZE, loc), 126);
    EXPECT_EQ(std::string(name, 127), k);

    memset(name, 0x55, sizeof name);
    capture();
    EXPECT_EQ(hash_cfg_get_name(h, name, 120, loc), 120);
    std::string out = captured();
    EXPECT_NE(out.find("Name buffer too short"), std::string::npos) << out;
    EXPECT_EQ(std::string(name, 120), std::string(120, 'z'));
    EXPECT_EQ(name[120], '\4');
    EXPECT_EQ(static_cast<BYTE>(name[121]), 0x55); // nothing past the buffer

    // The walk gives the key slot's bytes and the data.
    HASHSCAN_WKSPC w;
    info got{};
    memset(name, 0, sizeof name);
    ASSERT_TRUE(hash_cfg_scan2(h, &w, name, CFG_NAME_SIZE, &got));
    EXPECT_EQ(std::string(name, 127), k);
    EXPECT_FALSE(hash_cfg_scan2(NULL_HASH_HDL, &w, nullptr, 0, &got));
}

// A key of a given length whose buffer holds no end mark is read only within its buffer of
// name_length + 1 bytes, even where a longer stored key begins with those bytes.
TEST_F(KeyIndex, KeyWithoutItsEndMarkIsReadOnlyWithinItsBuffer) {
    constexpr WORD LENGTH = 20;
    for (BOOL record_file : {TRUE, FALSE}) {
        SCOPED_TRACE(record_file);
        HASH_HDL h = hash_cfg_setup(record_file);
        std::string stored = std::string(2 * LENGTH, 'k') + '\4';
        info data{3, 0, 0, 0}; // room for either variant's record data
        ASSERT_TRUE(hash_cfg_insert(h, stored.data(), 0, &data, nullptr));
        std::vector<char> key(LENGTH + 1, 'k'); // no end mark anywhere in the buffer
        EXPECT_FALSE(hash_cfg_find(h, key.data(), LENGTH, nullptr));
        EXPECT_EQ(hash_cfg_get(h, key.data(), LENGTH, nullptr), NULL_NAME_LOC);
        EXPECT_TRUE(hash_cfg_find(h, stored.data(), 2 * LENGTH, nullptr));
        hash_cfg_remove(h);
    }
}

TEST_F(KeyIndex, DataIsWrittenByEntryIndex) {
    HASH_HDL h = hash_cfg_setup(TRUE);
    NAME_LOC loc;
    ASSERT_TRUE(hash_cfg_insert(h, key_of({"R"}).data(), 0, nullptr, &loc));
    info i{3, 0xF0F0, 0x0F0F, 0xFFFF};
    hash_cfg_write(h, loc, &i, sizeof i, FALSE);
    info got{};
    ASSERT_TRUE(hash_cfg_find(h, key_of({"R"}).data(), 0xFFFF, &got));
    EXPECT_EQ(got.manage, 0xF0F0);
    EXPECT_EQ(got.display, 0xFFFF);
}

TEST_F(KeyIndex, MisusesStop) {
    HASH_HDL h = hash_cfg_setup(TRUE);
    NAME_LOC loc;
    hash_cfg_insert(h, key_of({"R"}).data(), 0, nullptr, &loc);
    info i{};
    std::string debug_txt = std::string(getenv("ZEB_ROOT")) + "/home/ZEBLOG/debug.txt";
    struct {
        const char *what;
        std::function<void()> call;
        const char *debug_line; // expected in the debug file, or null
    } cases[] = {
        {"find length above the slot",
         [&] { hash_cfg_find(h, key_of({"R"}).data(), CFG_NAME_SIZE + 1, nullptr); }, nullptr},
        {"write longer than the data", [&] { hash_cfg_write(h, loc, &i, 9, FALSE); }, "length=9,8"},
        {"write to an entry not in use", [&] { hash_cfg_write(h, 5, &i, 8, FALSE); }, "objidx=5 "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EXIT(
            {
                stdout_to_stderr();
                c.call();
            },
            testing::ExitedWithCode(2), "FATAL");
        if (c.debug_line) {
            std::stringstream text;
            text << std::ifstream(debug_txt).rdbuf();
            EXPECT_NE(text.str().find(c.debug_line), std::string::npos) << text.str();
        }
    }
}

} // namespace
