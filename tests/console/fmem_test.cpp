// The memory file store: the sorted name index and the creation-order walks of the object layer,
// record bounds, the byte image, shared handles, copies between kinds, path sets and the
// configuration-load check. Bounds are checked with guard bytes around the caller's buffers.
#include "console/fmem.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exec/rws.h"
#include "memory/object.h"
#include "memory/pgmmem.h"
#include "support/runtime.h"

using namespace zeb_test;

namespace {

class FileStore : public ::testing::Test {
protected:
    void SetUp() override {
        rws_module_init();
        start_runtime();
        ASSERT_TRUE(pgm_memory_init());
        object_init();
        fmem_init();
        fmpath_init();
    }
    static std::vector<std::string> name_order(WORD t) {
        std::vector<std::string> names;
        const MEM_VOBJECT &type = vobject_control[t];
        for (WORD k = 0; k < type.used; k++)
            names.emplace_back(type.name_space + size_t(type.index_lookup[k]) * type.name_size);
        return names;
    }
    static std::vector<std::string> creation_order(WORD t) {
        std::vector<std::string> names;
        WORD cursor = VOBJ_NONE;
        while (vobject_next2(t, &cursor)) {
            char name[64];
            vobject_name_get(t, cursor, name, sizeof name);
            names.emplace_back(name);
        }
        EXPECT_EQ(cursor, VOBJ_NONE);
        return names;
    }
    static DWORD content_size(WORD kind, WORD h) {
        return vobject_control[file_vobject_type[kind]].object_size[gcf_fm_ctrl[kind][h].vohdl];
    }
};

using Names = std::vector<std::string>;

TEST_F(FileStore, NameIndexIsSortedAndTheWalksKeepCreationOrder) {
    WORD t = vobject_type_create(2, 16, TRUE);
    WORD gamma = vobject_create(t, "gamma", 8, 0);
    vobject_create(t, "alpha", 8, 0);
    vobject_create(t, "beta", 8, 0);
    EXPECT_EQ(vobject_create(t, "gamma", 99, 0), gamma) << "an existing name is found, not made";
    EXPECT_EQ(name_order(t), (Names{"alpha", "beta", "gamma"}));
    EXPECT_EQ(creation_order(t), (Names{"gamma", "alpha", "beta"}));

    WORD cursor = VOBJ_NONE;
    Names round;
    for (int k = 0; k < 4; k++) {
        ASSERT_TRUE(vobject_next1(t, &cursor));
        char name[16];
        vobject_name_get(t, cursor, name, sizeof name);
        round.emplace_back(name);
    }
    EXPECT_EQ(round, (Names{"gamma", "alpha", "beta", "gamma"})) << "next1 wraps to the first";

    vobject_delete_by_name(t, "beta");
    EXPECT_EQ(name_order(t), (Names{"alpha", "gamma"}));
    EXPECT_EQ(creation_order(t), (Names{"gamma", "alpha"}));
    EXPECT_EQ(vobject_find(t, "beta"), VOBJ_NONE);

    char longname[40];
    memset(longname, 'x', sizeof longname - 1);
    longname[sizeof longname - 1] = 0;
    EXPECT_EQ(vobject_create_ext(t, longname, 8, 0), VOBJ_NONE) << "never cut into another name";
}

// Many names in shuffled order, some deleted and re-made: the index stays sorted and every name
// is found by the binary search (odd and even counts alike).
TEST_F(FileStore, EveryNameIsFoundAfterCreationsAndDeletions) {
    WORD t = vobject_type_create(3, 12, TRUE);
    std::vector<std::string> names;
    for (int k = 0; k < 157; k++)
        names.push_back("n" + std::to_string((k * 7919) % 1000));
    std::mt19937 rng(7);
    std::shuffle(names.begin(), names.end(), rng);
    for (const auto &n : names)
        ASSERT_NE(vobject_create(t, n.c_str(), 4, 0), VOBJ_NONE);
    for (size_t k = 0; k < names.size(); k += 3)
        vobject_delete_by_name(t, names[k].c_str());
    for (size_t k = 0; k < names.size(); k += 6)
        vobject_create(t, names[k].c_str(), 4, 0);
    Names order = name_order(t);
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    for (size_t k = 0; k < names.size(); k++) {
        bool present = k % 3 != 0 || k % 6 == 0;
        EXPECT_EQ(vobject_find(t, names[k].c_str()) != VOBJ_NONE, present) << names[k];
    }
    EXPECT_EQ(vobject_find(t, "n"), VOBJ_NONE);
    EXPECT_EQ(vobject_find(t, "zzz"), VOBJ_NONE);

    // Byte keys compare over their fixed length, zero bytes included.
    WORD b = vobject_type_create(2, 3, FALSE);
    WORD k1 = vobject_create(b, "a\0b", 1, 0);
    WORD k2 = vobject_create(b, "a\0c", 1, 0);
    EXPECT_NE(k1, k2);
    EXPECT_EQ(vobject_find(b, "a\0c"), k2);
}

TEST_F(FileStore, RecordsEndWithTheContent) {
    gcf_set_min_gcf_size(100);
    WORD h = fmem_create_file(FMT_FORMAT, "disp", 1, 10, 3);
    ASSERT_NE(h, FM_NO_HANDLE);
    EXPECT_EQ(content_size(FMT_FORMAT, h), 100u);
    BYTE in[10], out[10];
    memset(in, 0x5A, sizeof in);
    EXPECT_TRUE(fmem_record_write(FMT_FORMAT, h, 9, in, sizeof in));
    EXPECT_TRUE(fmem_record_read(FMT_FORMAT, h, 9, out, sizeof out));
    EXPECT_EQ(memcmp(in, out, sizeof in), 0);
    std::string log = output_of([&] {
        EXPECT_FALSE(fmem_record_read(FMT_FORMAT, h, 10, out, sizeof out));
        EXPECT_FALSE(fmem_record_write(FMT_FORMAT, h, 10, in, sizeof in));
    });
    EXPECT_NE(log.find("out of file boundary"), std::string::npos) << log;
    EXPECT_EQ(std::count(out, out + sizeof out, 0), 10) << "a refused read gives zeros";

    // The object layer copies what the buffer holds.
    BYTE guard[8];
    memset(guard, 0xEE, sizeof guard);
    WORD i = gcf_fm_ctrl[FMT_FORMAT][h].vohdl;
    EXPECT_TRUE(vobject_record_read(file_vobject_type[FMT_FORMAT], i, 9, guard, 4));
    EXPECT_EQ(memcmp(guard, in, 4), 0);
    EXPECT_EQ(guard[4], 0xEE);
}

// With a minimum of 95 bytes the tenth record of 10 bytes starts at 90 and has 5 bytes.
TEST_F(FileStore, LastRecordIsCutAtTheBlock) {
    gcf_set_min_gcf_size(95);
    WORD h = fmem_create_file(FMT_RAW, "cut", 0, 10, 3);
    BYTE in[10], out[10];
    memset(in, 0x33, sizeof in);
    EXPECT_TRUE(fmem_record_write(FMT_RAW, h, 9, in, sizeof in));
    memset(out, 0xFF, sizeof out);
    EXPECT_TRUE(fmem_record_read(FMT_RAW, h, 9, out, sizeof out));
    const BYTE expected[10] = {0x33, 0x33, 0x33, 0x33, 0x33, 0, 0, 0, 0, 0};
    EXPECT_EQ(memcmp(out, expected, sizeof out), 0);
}

TEST_F(FileStore, WholeFileCopiesStayInTheCallersBuffer) {
    WORD h = fmem_create_file(FMT_RAW, "cfg", 0, 10, 2);
    GCF_FM_HEADER_TAG header{};
    header.vobject_type = FMT_RAW;
    header.record_size = 10;
    header.record_count = 2;
    header.section_count = 1;
    BYTE small[16];
    memset(small, 0x77, sizeof small);
    memcpy(small, "abcd", 4);
    std::string log = output_of([&] { EXPECT_TRUE(fmem_write(h, &header, small, 4)); });
    EXPECT_NE(log.find("buffer size error"), std::string::npos) << log;
    BYTE record[10];
    fmem_record_read(FMT_RAW, h, 0, record, sizeof record);
    const BYTE expected[10] = {'a', 'b', 'c', 'd', 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(memcmp(record, expected, sizeof record), 0) << "only the 4 bytes given are used";

    BYTE guard[16];
    memset(guard, 0x55, sizeof guard);
    GCF_FM_HEADER_TAG back{};
    log = output_of([&] { EXPECT_TRUE(fmem_read("cfg", &back, guard, 4)); });
    EXPECT_NE(log.find("buffer size error"), std::string::npos) << log;
    EXPECT_EQ(memcmp(guard, "abcd", 4), 0);
    EXPECT_EQ(std::count(guard + 4, guard + 16, 0x55), 12) << "nothing past the 4 bytes";
    EXPECT_EQ(back.vohdl, gcf_fm_ctrl[FMT_RAW][h].vohdl);
    EXPECT_EQ(back.section_count, 1);
}

// Two handles share one file; deleting it through one frees both, so neither reads the next
// file that takes the freed object.
TEST_F(FileStore, DeletingAFileFreesEveryHandleOfIt) {
    WORD h1 = fmem_create_file(FMT_TEMP, "shared", 2, 8, 1);
    WORD h2 = fmem_create_file(FMT_TEMP, "shared", 2, 8, 1);
    ASSERT_NE(h1, h2);
    EXPECT_EQ(gcf_fm_ctrl[FMT_TEMP][h1].vohdl, gcf_fm_ctrl[FMT_TEMP][h2].vohdl);
    BYTE data[8] = {1, 2, 3, 4, 5, 6, 7, 8}, out[8];
    fmem_record_write(FMT_TEMP, h1, 0, data, sizeof data);
    fmem_record_read(FMT_TEMP, h2, 0, out, sizeof out);
    EXPECT_EQ(memcmp(out, data, sizeof out), 0);

    EXPECT_EQ(fmem_delete_file(FMT_TEMP, "shared", 2), h2) << "the handle the lookup holds";
    fmem_delete_file1(FMT_TEMP, h1); // already free: nothing is given back twice
    WORD other = fmem_create_file(FMT_TEMP, "other", 0, 8, 1);
    EXPECT_EQ(other, h1) << "both handles are free again, the lowest first";
    BYTE secret[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    fmem_record_write(FMT_TEMP, other, 0, secret, sizeof secret);
    GCF_FM_HEADER_TAG header;
    EXPECT_FALSE(fmem_read_header1(FMT_TEMP, h2, &header));
    memset(out, 0, sizeof out);
    output_of([&] { EXPECT_FALSE(fmem_record_read(FMT_TEMP, h2, 0, out, sizeof out)); });
    EXPECT_EQ(std::count(out, out + 8, 0), 8) << "the second handle reads another file";
    EXPECT_EQ(fmem_create_file(FMT_TEMP, "third", 0, 8, 1), h2);
    EXPECT_EQ(fmem_create_file(FMT_TEMP, "fourth", 0, 8, 1), 2);
}

TEST_F(FileStore, InsertCopiesAFileIntoAnotherKind) {
    EXPECT_EQ(fmem_insert_file(FMT_RAW, FMT_FORMAT, "absent", 0), 0);
    WORD cursor;
    EXPECT_EQ(fmem_find_first(FMT_FORMAT, &cursor), FM_NO_HANDLE) << "nothing is created";

    GCF_FM_HEADER_TAG header{};
    header.vobject_type = FMT_RAW;
    strcpy(header.v_name, "rooms");
    header.section_no = 3;
    header.section_count = 5;
    header.record_size = 6;
    header.record_count = 2;
    WORD h = fmem_create_file1(&header);
    ASSERT_NE(h, FM_NO_HANDLE);
    ASSERT_TRUE(fmem_write_header(h, &header));
    fmem_record_write(FMT_RAW, h, 1, "ROOM1", 6);

    EXPECT_EQ(fmem_insert_file(FMT_RAW, FMT_FORMAT, "rooms", 3), 5);
    WORD copy = fmem_open(FMT_FORMAT, "rooms:0003");
    ASSERT_NE(copy, FM_NO_HANDLE);
    char record[6];
    fmem_record_read(FMT_FORMAT, copy, 1, record, sizeof record);
    EXPECT_STREQ(record, "ROOM1");
    GCF_FM_HEADER_TAG back;
    ASSERT_TRUE(fmem_read_header(FMT_FORMAT, "rooms", 3, &back));
    EXPECT_EQ(back.vobject_type, FMT_FORMAT);
    EXPECT_EQ(back.vohdl, gcf_fm_ctrl[FMT_FORMAT][copy].vohdl);
    EXPECT_EQ(fmem_find_first(FMT_FORMAT, &cursor), copy);
    EXPECT_EQ(fmem_find_next(FMT_FORMAT, &cursor), FM_NO_HANDLE);
}

// The byte image follows the header's counts, but a header written with larger counts never
// lets a copy leave the block.
TEST_F(FileStore, ByteImageIsBoundByTheBlock) {
    WORD h = fmem_create_file(FMT_RAW, "img", 0, 10, 3);
    GCF_FM_HEADER_TAG header{};
    header.vobject_type = FMT_RAW;
    header.record_size = 10;
    header.record_count = 3;
    fmem_write_header(h, &header);
    std::vector<BYTE> image(20000, 0xCC);
    EXPECT_EQ(fmem_block_read(FMT_RAW, h, 0, 20000, image.data()), FM_HEADER_SIZE + 30);
    EXPECT_EQ(image[FM_HEADER_SIZE + 30], 0) << "the read zeroes the buffer first";
    EXPECT_EQ(fmem_block_read(FMT_RAW, h, 470, 100, image.data()), 8u);
    EXPECT_EQ(fmem_block_read(FMT_RAW, h, 478, 100, image.data()), 0u);

    const DWORD huge = 1000;
    EXPECT_EQ(fmem_block_write(FMT_RAW, h, offsetof(GCF_FM_HEADER_TAG, record_count), 4, &huge),
              4u);
    std::string log = output_of([&] {
        EXPECT_EQ(fmem_block_read(FMT_RAW, h, 0, 20000, image.data()), FM_HEADER_SIZE + 30);
        EXPECT_EQ(fmem_block_write(FMT_RAW, h, 470, 5000, image.data()), 8u);
    });
    EXPECT_NE(log.find("out of file boundary"), std::string::npos) << log;
    GCF_FM_HEADER_TAG back;
    ASSERT_TRUE(fmem_read_header1(FMT_RAW, h, &back));
    EXPECT_EQ(back.record_count, huge);
}

TEST_F(FileStore, PathSetsHoldTenPaths) {
    for (int k = 1; k <= 11; k++)
        fmpath_create(("/cfg/p" + std::to_string(k)).c_str(), 1);
    fmpath_create("/other", 2);
    char path[PATH_NAME_SIZE];
    WORD set = fmpath_find_first_path("pathset0001", path, sizeof path);
    ASSERT_NE(set, 0xFFFF);
    EXPECT_STREQ(path, "/cfg/p1");
    Names got{path};
    for (WORD pos = 1; pos < MAX_PATH_ONE_SECTION;) {
        pos = fmpath_find_next_path(set, pos, path, sizeof path);
        got.emplace_back(path);
    }
    EXPECT_EQ(got.size(), 10u);
    EXPECT_EQ(got.back(), "/cfg/p10") << "the 11th is ignored";
    EXPECT_EQ(fmpath_find_next_path(set, 10, path, sizeof path), 10);
    EXPECT_STREQ(path, "");
    EXPECT_EQ(fmpath_find_first_path("pathset0009", path, sizeof path), 0xFFFF);

    char name[MAX_PATH_SET_NAME];
    WORD cursor;
    EXPECT_EQ(fmpath_find_first_set(name, sizeof name, &cursor), 1);
    EXPECT_STREQ(name, "pathset0001");
    EXPECT_NE(fmpath_find_next_set(name, sizeof name, &cursor), MAX_PATH_SET);
    EXPECT_STREQ(name, "pathset0002");
    EXPECT_EQ(fmpath_find_next_set(name, sizeof name, &cursor), MAX_PATH_SET);
}

TEST_F(FileStore, EveryRecordMayBeApplied) {
    const char record[] = "SIG1";
    for (WORD type = 0; type < 300; type++)
        EXPECT_TRUE(gcfload_message_check(type, record, sizeof record, 2, 128)) << type;
}

} // namespace
