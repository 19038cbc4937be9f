// The named-object store: type numbers, slot order and reuse, find-or-create, limits, name
// kinds compared whole, the three walks, data access under the instance semaphore, and the
// fatal misuses.
#include "memory/object.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "memory/mem_env.h"
#include "memory/objfile.h"

using namespace zeb_test;
using namespace std::string_literals;

namespace {

class Objects : public MemEnv {
protected:
    void SetUp() override {
        MemEnv::SetUp();
        object_init();
    }
    // A text-named type of 8-byte data.
    OBTHDL text_type(WORD block = 4, WORD max = 0xFFFF, WORD name_size = 16) {
        return object_type_create_ext(block, 8, max, name_size, TRUE);
    }
    std::vector<OBJIDX> creation_order(OBTHDL h, bool forward = true) {
        std::vector<OBJIDX> got;
        OBJIDX i = NULL_OBJIDX;
        while (forward ? object_next2(h, &i, nullptr) : object_prev2(h, &i, nullptr))
            got.push_back(i);
        EXPECT_EQ(i, NULL_OBJIDX);
        return got;
    }
};

using slots = std::vector<OBJIDX>;

TEST_F(Objects, TypeNumbersComeAfterTheRegistryAndAreReused) {
    EXPECT_EQ(file_database_handle, 0x2000);
    EXPECT_EQ(file_name_lookup_handle, 0x2001);
    OBTHDL a = text_type();
    EXPECT_EQ(a, 0x2002);
    OBTHDL b = text_type();
    EXPECT_EQ(b, 0x2003);
    object_type_delete(a);
    EXPECT_EQ(text_type(), 0x2002);
    // 4 types in use; the 17th in use makes the table grow and gets number 16.
    for (int i = 4; i < 16; i++)
        text_type();
    EXPECT_EQ(text_type(), 0x2010);
}

TEST_F(Objects, SlotsFindOrCreateAndReuse) {
    OBTHDL h = text_type(4);
    WORD isnew = 9;
    EXPECT_EQ(object_create_ext(h, "A", &isnew), 0);
    EXPECT_EQ(isnew, 1);
    for (const char *name : {"B", "C", "D", "E"})
        object_create(h, name);
    EXPECT_EQ(object_find(h, "E"), 4); // the fifth object grew the type

    // An existing name: its slot, newobj 0, data untouched and copied out with write 0.
    BYTE data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    object_create2(h, "D", data);
    BYTE out[8] = {};
    EXPECT_EQ(object_create4(h, "D", out, FALSE, &isnew), 3);
    EXPECT_EQ(isnew, 0);
    EXPECT_EQ(memcmp(out, data, 8), 0);
    EXPECT_EQ(object_count(h), 5);

    // A freed slot comes back, zeroed, under its new name.
    object_delete_by_index(h, 3);
    EXPECT_FALSE(object_valid(h, 3));
    EXPECT_EQ(object_find(h, "D"), NULL_OBJIDX);
    EXPECT_EQ(object_create(h, "F"), 3);
    BYTE zero[8] = {};
    EXPECT_EQ(object_find2(h, "F", out), 3);
    EXPECT_EQ(memcmp(out, zero, 8), 0);
    char name[16];
    EXPECT_EQ(object_name_get(h, 3, name, sizeof name), 1);
    EXPECT_STREQ(name, "F");
    // Last freed, first reused.
    object_delete_by_index(h, 1);
    object_delete_by_index(h, 4);
    EXPECT_EQ(object_create(h, "G"), 4);
    EXPECT_EQ(object_create(h, "H"), 1);
    EXPECT_FALSE(object_valid(h, NULL_OBJIDX));
}

TEST_F(Objects, FullTypeRefusesEveryCreation) {
    OBTHDL h = text_type(4, 8);
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(object_create(h, std::to_string(i).c_str()), i);
    capture();
    BYTE data[8] = {7};
    WORD isnew = 5;
    EXPECT_EQ(object_create_ext(h, "x", &isnew), NULL_OBJIDX);
    EXPECT_EQ(isnew, 0);
    EXPECT_EQ(object_create2(h, "y", data), NULL_OBJIDX);
    EXPECT_EQ(object_create5(h, "z", "v", nullptr), NULL_OBJIDX);
    std::string out = captured();
    EXPECT_NE(out.find("too many objects defined for object type"), std::string::npos) << out;
    EXPECT_EQ(object_count(h), 8);
    // A name that exists is still found.
    EXPECT_EQ(object_create(h, "3"), 3);
}

TEST_F(Objects, TextDataKeepsItsBoundsAndNeighbours) {
    OBTHDL h = object_type_create_ext2(4, 41, 0xFFFF, 16, ONT_STRINGZ | OOPT_STRING_OBJECT);
    std::string sixty(60, 'x');
    object_create2(h, "a", "left");
    OBJIDX b = object_create2(h, "b", sixty.c_str());
    object_create2(h, "c", "right");
    char out[41];
    memset(out, 0x55, sizeof out);
    object_find2(h, "b", out);
    EXPECT_EQ(std::string(out), std::string(40, 'x'));
    EXPECT_EQ(out[40], 0);
    object_find2(h, "a", out);
    EXPECT_STREQ(out, "left");
    EXPECT_EQ(out[40], 0); // padded with zeros to the object size
    object_find2(h, "c", out);
    EXPECT_STREQ(out, "right");
    // create5 stores its value as text on an existing object too.
    object_create5(h, "b", "short", nullptr);
    object_find2(h, "b", out);
    EXPECT_STREQ(out, "short");
    EXPECT_EQ(object_find(h, "b"), b);
}

// Names compare whole: an over-long name is refused instead of cut into another name.
TEST_F(Objects, NamesCompareWholeAndOverLongNamesAreRefused) {
    struct {
        const char *what;
        OBJ_OPTION kind;
        std::string stored, probe;
        bool found;
    } cases[] = {
        {"text: same", ONT_STRINGZ, "CAM1", "CAM1", true},
        {"text: beginning", ONT_STRINGZ, "CAM10", "CAM1", false},
        {"text: longer", ONT_STRINGZ, "CAM1", "CAM10", false},
        {"text: case", ONT_STRINGZ, "cam1", "CAM1", false},
        {"delimited: same", ONT_STRINGD, "K\0a\4"s, "K\0a\4"s, true},
        {"delimited: beginning", ONT_STRINGD, "K\0ab\4"s, "K\0a\4"s, false},
        {"delimited: after zero", ONT_STRINGD, "K\0a\4"s, "K\0b\4"s, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        OBTHDL h = object_type_create_ext2(4, 2, 0xFFFF, 8, c.kind);
        ASSERT_EQ(object_create(h, c.stored.c_str()), 0);
        EXPECT_EQ(object_find(h, c.probe.c_str()) != NULL_OBJIDX, c.found);
        object_type_delete2(h);
    }

    OBTHDL h = object_type_create_ext2(4, 2, 0xFFFF, 8, ONT_STRINGZ);
    capture();
    EXPECT_EQ(object_create(h, "1234567"), 0); // 7 characters fit a name size of 8
    EXPECT_EQ(object_create(h, "12345678"), NULL_OBJIDX);
    EXPECT_EQ(object_create(h, "12345678"), NULL_OBJIDX);
    EXPECT_FALSE(object_rename(h, 0, "abcdefghij"));
    std::string out = captured();
    EXPECT_NE(out.find("Object name too long"), std::string::npos) << out;
    EXPECT_EQ(object_count(h), 1);
    EXPECT_EQ(object_find(h, "1234567"), 0);
    EXPECT_EQ(object_find(h, "12345678"), NULL_OBJIDX);

    OBTHDL d = object_type_create_ext2(4, 2, 0xFFFF, 4, ONT_STRINGD);
    EXPECT_EQ(object_create(d, "abc\4"), 0);
    EXPECT_EQ(object_create(d, "abcd\4"), NULL_OBJIDX);
}

TEST_F(Objects, BinaryKeysFindByPrefixAndCopyWholeKeys) {
    OBTHDL h = object_type_create(4, 2, 2, FALSE);
    const BYTE k12[] = {1, 2}, k13[] = {1, 3}, k2[] = {2, 0};
    EXPECT_EQ(object_create(h, reinterpret_cast<const char *>(k12)), 0);
    EXPECT_EQ(object_create(h, reinterpret_cast<const char *>(k13)), 1);
    OBJIDX one = object_find3(h, k2, 1, nullptr);
    EXPECT_EQ(one, NULL_OBJIDX);
    const BYTE k1[] = {1};
    one = object_find3(h, k1, 1, nullptr);
    EXPECT_TRUE(one == 0 || one == 1);
    EXPECT_EQ(object_find3(h, k13, 2, nullptr), 1);

    OBTHDL four = object_type_create(4, 2, 4, FALSE);
    const BYTE key[] = {0xDE, 0xAD, 0xBE, 0xEF};
    OBJIDX s = object_create(four, reinterpret_cast<const char *>(key));
    BYTE out[4] = {};
    EXPECT_EQ(object_name_get(four, s, out, 4), 4);
    EXPECT_EQ(memcmp(out, key, 4), 0);
}

TEST_F(Objects, NameRetrieval) {
    OBTHDL h = text_type(4, 0xFFFF, 16);
    capture();
    object_create(h, "");
    object_create(h, "LONGNAME");
    std::string out = captured();
    EXPECT_NE(out.find("Object namestring is null"), std::string::npos);
    char name[16];
    EXPECT_EQ(object_name_get(h, 0, name, sizeof name), 0);
    capture();
    char small[5];
    EXPECT_EQ(object_name_get(h, 1, small, sizeof small), 4);
    EXPECT_STREQ(small, "LONG");
    out = captured();
    EXPECT_NE(out.find("Name buffer too short"), std::string::npos);
    char *p = nullptr;
    EXPECT_STREQ(object_name_get2(h, 1, &p), "LONGNAME");
    EXPECT_EQ(p, object_name_get2(h, 1, nullptr));
    EXPECT_EQ(object_name_get2(h, 2, &p), nullptr); // allocated, not in use
}

TEST_F(Objects, ClearAndDeleteByName) {
    OBTHDL h = text_type();
    for (const char *n : {"P", "Q", "R"})
        object_create(h, n);
    EXPECT_TRUE(object_delete_by_name(h, "Q"));
    EXPECT_FALSE(object_delete_by_name(h, "Q"));
    object_type_clear(h);
    EXPECT_EQ(object_count(h), 0);
    EXPECT_EQ(object_find(h, "P"), NULL_OBJIDX);
    EXPECT_EQ(creation_order(h), slots{});
}

// The sorted index stays in name order through creations, renames and deletions.
TEST_F(Objects, NameOrderSurvivesChurn) {
    OBTHDL h = text_type(16, 0xFFFF, 12);
    std::mt19937 rng(7);
    std::vector<std::string> live;
    for (int step = 0; step < 3000; step++) {
        std::string name = "n" + std::to_string(rng() % 400);
        int action = static_cast<int>(rng() % 4);
        if (action < 2) {
            object_create(h, name.c_str());
            if (std::find(live.begin(), live.end(), name) == live.end())
                live.push_back(name);
        } else if (action == 2) {
            bool had = std::find(live.begin(), live.end(), name) != live.end();
            ASSERT_EQ(object_delete_by_name(h, name.c_str()), had ? TRUE : FALSE);
            std::erase(live, name);
        } else if (!live.empty()) {
            std::string old = live[rng() % live.size()];
            std::string fresh = "r" + std::to_string(step);
            ASSERT_TRUE(object_rename(h, object_find(h, old.c_str()), fresh.c_str()));
            std::replace(live.begin(), live.end(), old, fresh);
        }
    }
    std::sort(live.begin(), live.end());
    ASSERT_EQ(object_count(h), live.size());
    OBJIDX slot;
    for (WORD pos = 0; pos < live.size(); pos++) {
        ASSERT_TRUE(object_sorted_next(h, pos, &slot));
        char name[12];
        object_name_get(h, slot, name, sizeof name);
        EXPECT_EQ(live[pos], name);
        EXPECT_EQ(object_find(h, live[pos].c_str()), slot);
    }
    EXPECT_FALSE(object_sorted_next(h, static_cast<WORD>(live.size()), &slot));
    EXPECT_EQ(slot, NULL_OBJIDX);
}

TEST_F(Objects, CreationOrderWalks) {
    OBTHDL h = text_type();
    OBJIDX p = object_create(h, "P"), q = object_create(h, "Q"), r = object_create(h, "R");
    object_delete_by_index(h, q);
    EXPECT_EQ(creation_order(h), (slots{p, r}));
    EXPECT_EQ(creation_order(h, false), (slots{r, p}));

    // Name and data come with each step.
    OBJIDX i = NULL_OBJIDX;
    char name[4] = {};
    EXPECT_TRUE(object_next3(h, &i, nullptr, name, sizeof name));
    EXPECT_STREQ(name, "P");

    // The current object deleted: the walk ends at the next step.
    object_delete_by_index(h, p);
    EXPECT_FALSE(object_next2(h, &i, nullptr));
    EXPECT_EQ(i, NULL_OBJIDX);

    // An empty type leaves the index alone.
    OBTHDL e = text_type();
    i = 3;
    EXPECT_FALSE(object_next2(e, &i, nullptr));
    EXPECT_EQ(i, 3);
}

TEST_F(Objects, RoundRobin) {
    OBTHDL h = text_type();
    OBJIDX i = 7;
    EXPECT_FALSE(object_next1(h, &i, nullptr));
    EXPECT_EQ(i, 7);
    OBJIDX p = object_create(h, "P"), q = object_create(h, "Q");
    object_create(h, "R");
    object_delete_by_name(h, "R");
    i = NULL_OBJIDX;
    slots got;
    for (int n = 0; n < 4; n++) {
        EXPECT_TRUE(object_next1(h, &i, nullptr));
        got.push_back(i);
    }
    EXPECT_EQ(got, (slots{p, q, p, q}));
    object_delete_by_index(h, q);
    object_create(h, "S");
    i = q;
    EXPECT_TRUE(object_next1(h, &i, nullptr)); // q was deleted: back to the first
    EXPECT_EQ(i, p);
}

TEST_F(Objects, SlotOrderWalks) {
    OBTHDL h = text_type();
    for (const char *n : {"a", "b", "c", "d"})
        object_create(h, n);
    object_delete_by_index(h, 1);
    object_delete_by_index(h, 2);
    slots got;
    OBJIDX i = 0;
    while (object_scan3(h, &i))
        got.push_back(i++);
    EXPECT_EQ(got, (slots{0, 3}));
    EXPECT_EQ(i, NULL_OBJIDX);

    // Deleting each found object and passing the same index again.
    got.clear();
    i = 0;
    char name[4];
    BYTE data[8];
    while (object_scan4(h, &i, data, name, sizeof name)) {
        got.push_back(i);
        object_delete_by_index(h, i);
    }
    EXPECT_EQ(got, (slots{0, 3}));
    i = 0;
    EXPECT_FALSE(object_scan4(h, &i, nullptr, nullptr, 0));
    EXPECT_EQ(i, NULL_OBJIDX);
}

TEST_F(Objects, ReadModifyWriteExcludesOtherReaders) {
    OBTHDL h = object_type_create(4, sizeof(int), 8, TRUE);
    OBJIDX s = object_create(h, "counter");
    int v = 0;
    object_read(h, s, &v, 0, TRUE);
    std::atomic<bool> done{false};
    int seen = -1;
    std::thread other([&] {
        int w = 0;
        object_read(h, s, &w, 0, FALSE);
        seen = w;
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(done.load());
    v = 42;
    object_write(h, s, &v, sizeof v, TRUE);
    other.join();
    EXPECT_EQ(seen, 42);
}

TEST_F(Objects, LockGivesTheDataArray) {
    OBTHDL h = object_type_create(4, 4, 8, TRUE);
    for (const char *n : {"a\0\0", "b\0\0", "c\0\0"}) // 4 bytes each
        object_create2(h, n, n);
    auto *base = static_cast<BYTE *>(object_lock(h, NULL_OBJIDX));
    EXPECT_EQ(base[2 * 4], 'c');
    EXPECT_EQ(object_lock(h, 1), base + 4); // recursive for its holder
    object_unlock(h);
    object_unlock(h);
    EXPECT_EQ(object_memory_ptr(h, 2), base + 8);
}

TEST_F(Objects, MemoryReport) {
    text_type();
    capture();
    object_memory_dump(TRUE);
    std::string out = captured();
    EXPECT_NE(out.find("ObjType=02 used=0000 alloc=0004 objsz=0008 namesz=0016 total=00129"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Object total use="), std::string::npos);
}

TEST_F(Objects, MisuseStops) {
    OBTHDL h = text_type();
    OBJIDX s = object_create(h, "a");
    struct {
        const char *what;
        std::function<void()> call;
        const char *report;
    } cases[] = {
        {"handle of another store", [] { object_count(0x4002); }, "FATAL"},
        {"type beyond the table", [] { object_find(0x2100, "a"); }, "_object_find"},
        {"read longer than the object", [&] { object_read(h, s, nullptr, 9, FALSE); },
         "object_read"},
        {"write to a free slot", [&] { object_write(h, 3, nullptr, 0, FALSE); }, "object_write"},
        {"lock of a free slot", [&] { object_lock(h, 2); }, "object_lock"},
        {"name of a nameless type",
         [] {
             char n[4];
             object_name_get(object_type_create_ext2(4, 2, 0xFFFF, 0, ONT_NONE), 0, n, 4);
         },
         "object_name_get"},
        {"find into a short buffer",
         [&] {
             BYTE b[4];
             object_find5(h, "a", b, sizeof b);
         },
         "_object_find4"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EXIT(
            {
                stdout_to_stderr();
                c.call();
            },
            testing::ExitedWithCode(2), c.report);
    }
}

TEST_F(Objects, BeyondTheTableFindsReportAndGoOn) {
    capture();
    EXPECT_EQ(object_find2(0x2100, "a", nullptr), NULL_OBJIDX);
    EXPECT_EQ(object_find3(0x2100, "a", 1, nullptr), NULL_OBJIDX);
    char n[4];
    EXPECT_EQ(object_name_get(0x2100, 0, n, 4), 0);
    std::string out = captured();
    EXPECT_NE(out.find("Null object type (2)"), std::string::npos) << out;
    EXPECT_NE(out.find("Null object type (1)"), std::string::npos) << out;
    EXPECT_NE(out.find("Null object type (3)"), std::string::npos) << out;
}

// A second instance of the template beside the named objects, as the name indexes are.
struct second_config : object_store_config_base {
    static constexpr WORD klass = 2;
    static constexpr const char *prefix = "hobject";
    static CRITICAL_SECTION *cs() { return &cs_object; }
};
object_store_t<second_config> second_store;

TEST_F(Objects, AnotherInstanceKeepsItsOwnHandles) {
    OBTHDL mine = text_type();
    OBTHDL other = second_store.type_create(16, 2, 0xFFFF, 81, ONT_STRINGZ, 0);
    EXPECT_EQ(other, 0x4000);
    EXPECT_EQ(second_store.create_ext(other, "IN1", nullptr), 0);
    EXPECT_EQ(second_store.find(other, "IN1", 0xFFFF, nullptr, 0xFFFF, object_find_kind::fatal,
                                __FILE__, __LINE__),
              0);
    EXPECT_EQ(object_count(mine), 0);
    EXPECT_EXIT(
        {
            stdout_to_stderr();
            second_store.count(mine);
        },
        testing::ExitedWithCode(2), "FATAL");
    EXPECT_EXIT(
        {
            stdout_to_stderr();
            object_count(other);
        },
        testing::ExitedWithCode(2), "FATAL");
    // Its reports carry its own prefix.
    EXPECT_EXIT(
        {
            stdout_to_stderr();
            OBTHDL empty = second_store.type_create(16, 2, 0xFFFF, 81, ONT_STRINGZ, 0);
            second_store.delete_by_index(empty, 0);
        },
        testing::ExitedWithCode(2), "hobject_delete_by_index");
}

// Deleting a type while none is in use stops, appending to the debug file.
TEST_F(Objects, DeleteWithNoTypeInUseKeepsTheDebugFile) {
    std::string debug_txt = std::string(getenv("ZEB_ROOT")) + "/home/ZEBLOG/debug.txt";
    std::ofstream(debug_txt) << "earlier lines";
    EXPECT_EXIT(
        {
            stdout_to_stderr();
            object_type_delete(file_database_handle);
            object_type_delete(file_name_lookup_handle);
            object_type_delete(0x2000);
        },
        testing::ExitedWithCode(2), "object_type_delete3");
    std::stringstream text;
    text << std::ifstream(debug_txt).rdbuf();
    EXPECT_EQ(text.str().rfind("earlier lines", 0), 0u) << text.str();
    EXPECT_NE(text.str().find("object_type_delete with no type in use"), std::string::npos);
}

} // namespace
