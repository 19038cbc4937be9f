// Object files: what a store writes, checked by an independent Python reader; read-back of
// files built here byte by byte (good, torn, short, foreign sizes); the refusals of storing
// switched off, unwritable folders and file names that are not plain names.
#include "memory/objfile.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "log/debugflags.h"
#include "memory/mem_env.h"

using namespace zeb_test;

namespace {

constexpr WORD NAME = 85, DATA = 82; // a router's crosspoint file

std::string path_of(const std::string &name) {
    return std::string(getenv("ZEB_ROOT")) + "/root/ZEBSYS/" + name;
}

std::string file_bytes(const std::string &name) {
    std::ifstream in(path_of(name), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The file as the Python reader sees it.
std::string python_read(const std::string &name) {
    std::string cmd =
        ZEB_PYTHON " " ZEB_TEST_SOURCE_DIR "/memory/objfile_reader.py " + path_of(name);
    FILE *p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[512];
    while (p && fgets(buf, sizeof buf, p))
        out += buf;
    EXPECT_EQ(p ? pclose(p) : -1, 0) << out;
    return out;
}

WORD crc16(const std::string &bytes, WORD crc = 0) {
    for (unsigned char c : bytes) {
        crc ^= c;
        for (int i = 0; i < 8; i++)
            crc = (crc & 1) ? static_cast<WORD>((crc >> 1) ^ 0xA001) : static_cast<WORD>(crc >> 1);
    }
    return crc;
}

std::string le16(WORD v) {
    return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}

// An object file written here from its description, to read back.
struct built_file {
    WORD block = 16, object = DATA, name = NAME, used = 0;
    std::vector<std::pair<std::string, std::string>> records; // name, data
    bool bad_header = false;
    int bad_record = -1;

    std::string bytes() const {
        std::string h = std::string("OBJECT\0\0", 8) + le16(1) + le16(block) + le16(object) +
                        le16(name) + le16(1) + le16(0) + le16(used);
        h += le16(static_cast<WORD>(crc16(h) ^ (bad_header ? 1 : 0)));
        for (size_t i = 0; i < records.size(); i++) {
            std::string n = records[i].first, d = records[i].second;
            n.resize(name, '\0');
            d.resize(object, '\0');
            WORD c = crc16(d, crc16(n));
            h += n + d + le16(static_cast<WORD>(c ^ (static_cast<int>(i) == bad_record)));
        }
        return h;
    }
    void write(const std::string &file) const {
        std::ofstream(path_of(file), std::ios::binary) << bytes();
    }
};

class ObjectFiles : public MemEnv {
protected:
    void SetUp() override {
        MemEnv::SetUp();
        object_init();
    }
    OBTHDL registered(const char *file) {
        OBTHDL h = NULL_OBTHDL;
        EXPECT_TRUE(object_type_file_register(&h, file, 16, DATA, NAME));
        return h;
    }
    static std::string data(const char *text) {
        std::string d(text);
        d.resize(DATA, '\0');
        return d;
    }
    BOOL store(OBTHDL h, const char *record, const char *text, BOOL create = TRUE,
               OBJIDX index = NULL_OBJIDX) {
        std::string d = data(text);
        return object_store(&h, index, nullptr, record, NAME, d.data(), DATA, create);
    }
    // Reads every record back into the type registered for file; the slots restored.
    std::vector<OBJIDX> read_back(OBTHDL h, int *calls = nullptr) {
        FILE *fp = nullptr;
        OBJIDX index = NULL_OBJIDX;
        char name[NAME];
        char object[DATA];
        int n = 0;
        while (object_type_retrieve(&h, nullptr, &fp, &index, name, sizeof name, object,
                                    sizeof object) &&
               n < 100)
            n++;
        EXPECT_EQ(fp, nullptr);
        if (calls)
            *calls = n;
        std::vector<OBJIDX> got;
        OBJIDX i = 0;
        while (object_scan3(h, &i))
            got.push_back(i++);
        return got;
    }
    std::string object_name(OBTHDL h, OBJIDX i) {
        char name[NAME];
        object_name_get(h, i, name, sizeof name);
        return name;
    }
};

using slots = std::vector<OBJIDX>;

TEST_F(ObjectFiles, FirstStoreWritesHeaderAndRecordInPlaceAfter) {
    OBTHDL h = registered("R1.XPT");
    ASSERT_TRUE(store(h, "OUT1", "IN7"));
    std::string seen = python_read("R1.XPT");
    EXPECT_NE(seen.find("header 4f424a45435400000100100052005500010000000100e482 crc=ok"),
              std::string::npos)
        << seen;
    EXPECT_NE(seen.find("record 0 crc=ok name=OUT1 data=494e3700"), std::string::npos) << seen;
    EXPECT_NE(seen.find("size 193"), std::string::npos) << seen; // 24 + 85 + 82 + 2

    // Storing again rewrites the record in place; used stays 1.
    ASSERT_TRUE(store(h, "OUT1", "IN8"));
    seen = python_read("R1.XPT");
    EXPECT_NE(seen.find("used=1"), std::string::npos) << seen;
    EXPECT_NE(seen.find("record 0 crc=ok name=OUT1 data=494e3800"), std::string::npos) << seen;
    EXPECT_NE(seen.find("size 193"), std::string::npos) << seen;

    // A record name that does not exist, create 0: FALSE, nothing written.
    std::string before = file_bytes("R1.XPT");
    EXPECT_FALSE(store(h, "NOPE", "IN1", FALSE));
    EXPECT_EQ(object_find(h, "NOPE"), NULL_OBJIDX);
    EXPECT_EQ(file_bytes("R1.XPT"), before);

    // The file name or the handle alone will do.
    OBTHDL none = NULL_OBTHDL;
    std::string d = data("IN9");
    EXPECT_TRUE(object_store(&none, NULL_OBJIDX, "R1.XPT", "OUT2", NAME, d.data(), DATA, TRUE));
    EXPECT_EQ(none, h);
    char file[OBJECT_FILENAME_SIZE];
    EXPECT_TRUE(object_file_get_name(h, file, sizeof file));
    EXPECT_STREQ(file, "R1.XPT");
    EXPECT_NE(python_read("R1.XPT").find("record 1 crc=ok name=OUT2"), std::string::npos);
}

// A reused slot keeps `used` at the highest record; read-back puts every record in its slot.
TEST_F(ObjectFiles, ReusedSlotsAndReadBackIntoTheSameSlots) {
    OBTHDL h = registered("R2.XPT");
    for (const char *n : {"A", "B", "C"})
        ASSERT_TRUE(store(h, n, n));
    object_delete_by_name(h, "B");
    ASSERT_TRUE(store(h, "D", "d"));
    std::string seen = python_read("R2.XPT");
    EXPECT_NE(seen.find("used=3"), std::string::npos) << seen;
    EXPECT_NE(seen.find("record 1 crc=ok name=D"), std::string::npos) << seen;

    std::filesystem::copy_file(path_of("R2.XPT"), path_of("R2COPY.XPT"));
    OBTHDL copy = registered("R2COPY.XPT");
    int calls = 0;
    EXPECT_EQ(read_back(copy, &calls), (slots{0, 1, 2}));
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(object_name(copy, 0), "A");
    EXPECT_EQ(object_name(copy, 1), "D");
    EXPECT_EQ(object_name(copy, 2), "C");
    char out[DATA];
    object_find2(copy, "C", out);
    EXPECT_STREQ(out, "C");
}

TEST_F(ObjectFiles, ReadBackOfBuiltFiles) {
    struct {
        const char *what;
        built_file file;
        slots restored;
        int calls;
        const char *report;
    } cases[] = {
        {"three good records",
         {.used = 3, .records = {{"X", "1"}, {"Y", "2"}, {"Z", "3"}}},
         {0, 1, 2},
         3,
         nullptr},
        {"bad header CRC",
         {.used = 2, .records = {{"X", "1"}, {"Y", "2"}}, .bad_header = true},
         {},
         0,
         nullptr},
        {"torn record skipped, the next in its own slot",
         {.used = 3, .records = {{"X", "1"}, {"Y", "2"}, {"Z", "3"}}, .bad_record = 1},
         {0, 2},
         3,
         "crc error in object file RB.XPT "},
        {"file shorter than its count",
         {.used = 3, .records = {{"X", "1"}, {"Y", "2"}}},
         {0, 1},
         2,
         nullptr},
        {"a never-stored slot between records",
         {.used = 3, .records = {{"X", "1"}, {"", ""}, {"Z", "3"}}},
         {0, 2},
         3,
         nullptr},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        c.file.write("RB.XPT");
        OBTHDL h = registered("RB.XPT");
        capture();
        int calls = 0;
        EXPECT_EQ(read_back(h, &calls), c.restored);
        std::string out = captured();
        EXPECT_EQ(calls, c.calls);
        if (c.report) {
            EXPECT_NE(out.find(c.report), std::string::npos) << out;
        }
        EXPECT_EQ(out.find("namestring is null"), std::string::npos) << out;
        object_type_clear(h);
    }
    // A name buffer smaller than the file's name field: reported, every record skipped.
    built_file{.used = 1, .records = {{"X", "1"}}}.write("RB.XPT");
    OBTHDL h = registered("RB.XPT");
    FILE *fp = nullptr;
    OBJIDX index = NULL_OBJIDX;
    char name[10], object[DATA];
    capture();
    EXPECT_TRUE(
        object_type_retrieve(&h, nullptr, &fp, &index, name, sizeof name, object, sizeof object));
    EXPECT_FALSE(
        object_type_retrieve(&h, nullptr, &fp, &index, name, sizeof name, object, sizeof object));
    std::string out = captured();
    EXPECT_NE(out.find("object name size mismatch: object file RB.XPT "), std::string::npos);
    EXPECT_EQ(object_count(h), 0);
    EXPECT_EQ(fp, nullptr);
}

// Names beyond 12 characters, up to a 20-character router name and ".XPT", each keep a file
// and a type of their own; a name that differs only after the twelfth character is another.
TEST_F(ObjectFiles, LongNamesKeepFilesOfTheirOwn) {
    const char *names[] = {"ABCDEFGHIJKL1.XPT", "ABCDEFGHIJKL2.XPT", "ABCDEFGHIJKLMNOPQRST.XPT"};
    OBTHDL h[3];
    for (int i = 0; i < 3; i++) {
        h[i] = registered(names[i]);
        ASSERT_TRUE(store(h[i], "O1:0", names[i]));
    }
    EXPECT_NE(h[0], h[1]);
    EXPECT_NE(h[1], h[2]);
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(names[i]);
        char file[OBJECT_FILENAME_SIZE];
        ASSERT_TRUE(object_file_get_name(h[i], file, sizeof file));
        EXPECT_STREQ(file, names[i]);
        std::string seen = python_read(names[i]);
        EXPECT_NE(seen.find("record 0 crc=ok name=O1:0"), std::string::npos) << seen;
        OBTHDL again = NULL_OBTHDL;
        EXPECT_TRUE(object_type_file_register(&again, names[i], 16, DATA, NAME));
        EXPECT_EQ(again, h[i]);
    }
}

// What the caller's buffers hold after each position: the record restored, or nothing at all
// for a damaged or mis-sized one, never the record read before it.
TEST_F(ObjectFiles, DamagedRecordsLeaveTheBuffersEmpty) {
    built_file{
        .used = 3, .records = {{"GOOD1", "I1"}, {"TORN", "I2"}, {"GOOD2", "I3"}}, .bad_record = 1}
        .write("RE.XPT");
    OBTHDL h = registered("RE.XPT");
    FILE *fp = nullptr;
    OBJIDX index = NULL_OBJIDX;
    char name[NAME], object[DATA];
    std::vector<std::pair<std::string, std::string>> seen;
    capture();
    while (
        object_type_retrieve(&h, nullptr, &fp, &index, name, sizeof name, object, sizeof object) &&
        seen.size() < 10)
        seen.emplace_back(name, object);
    std::string out = captured();
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{
                        {"GOOD1", "I1"}, {"", ""}, {"GOOD2", "I3"}}));
    EXPECT_NE(out.find("crc error in object file RE.XPT "), std::string::npos) << out;

    // A name buffer too small for the file's names: the earlier record does not show through.
    built_file{.used = 1, .records = {{"X", "1"}}}.write("RF.XPT");
    OBTHDL f = registered("RF.XPT");
    fp = nullptr;
    index = NULL_OBJIDX;
    char small[10];
    memcpy(small, "STALE", 6);
    memcpy(object, "STALE", 6);
    capture();
    EXPECT_TRUE(
        object_type_retrieve(&f, nullptr, &fp, &index, small, sizeof small, object, sizeof object));
    captured();
    EXPECT_EQ(small[0], 0);
    EXPECT_EQ(object[0], 0);
    EXPECT_EQ(fp, nullptr);
}

TEST_F(ObjectFiles, RegisterFromDisk) {
    built_file{.block = 8, .object = 4, .name = 21, .used = 1, .records = {{"Q", "abc"}}}.write(
        "DISK.OBJ");
    OBTHDL h = NULL_OBTHDL;
    ASSERT_TRUE(object_types_register(&h, "DISK.OBJ"));
    EXPECT_TRUE(object_type_valid(h, 8, 4, 21, ONT_STRINGZ));
    EXPECT_EQ(read_back(h), (slots{0}));
    built_file{.used = 1, .records = {{"Q", "abc"}}, .bad_header = true}.write("BAD.OBJ");
    OBTHDL kept = 0x1234;
    EXPECT_FALSE(object_types_register(&kept, "BAD.OBJ"));
    EXPECT_FALSE(object_types_register(&kept, "NONE.OBJ"));
    EXPECT_EQ(kept, 0x1234);

    // The files on disk by pattern.
    std::vector<std::string> found;
    char file[OBJECT_FILENAME_SIZE];
    long listing = -1;
    while (object_file_find("*.OBJ", file, sizeof file, &listing))
        found.push_back(file);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"BAD.OBJ", "DISK.OBJ"}));
}

// A header whose sizes are not the type's: the whole file is written again from the type.
TEST_F(ObjectFiles, ForeignHeaderRebuildsTheWholeFile) {
    built_file{.object = 40, .used = 2, .records = {{"OLD1", "x"}, {"OLD2", "y"}}}.write("RC.XPT");
    OBTHDL h = registered("RC.XPT");
    object_create2(h, "KEPT", data("k").data());
    ASSERT_TRUE(store(h, "NEW", "n"));
    std::string seen = python_read("RC.XPT");
    EXPECT_NE(seen.find("sizes block=16 object=82 name=85 option=1 used=2"), std::string::npos)
        << seen;
    EXPECT_NE(seen.find("record 0 crc=ok name=KEPT data=6b00"), std::string::npos) << seen;
    EXPECT_NE(seen.find("record 1 crc=ok name=NEW data=6e00"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("OLD"), std::string::npos) << seen;
    EXPECT_FALSE(std::filesystem::exists(path_of("RC.XPT.tmp")));
}

TEST_F(ObjectFiles, TracesWhileDebugging) {
    debug_flag[137] = TRUE;
    debug_output_verbosity = 3;
    OBTHDL h = registered("RT.XPT");
    capture();
    ASSERT_TRUE(store(h, "A", "1"));
    ASSERT_TRUE(store(h, "B", "2"));
    OBTHDL again = NULL_OBTHDL;
    EXPECT_TRUE(object_types_register(&again, "RT.XPT"));
    std::string out = captured();
    EXPECT_EQ(again, h);
    EXPECT_NE(out.find("non-volatile object RT.XPT <A> stored to index 0"), std::string::npos)
        << out;
    EXPECT_NE(out.find("new object 1,B added to file RT.XPT cnt=2"), std::string::npos) << out;
    EXPECT_NE(out.find("object_types_register fn=RT.XPT"), std::string::npos) << out;
}

TEST_F(ObjectFiles, RefusedStores) {
    OBTHDL h = registered("RD.XPT");
    ASSERT_TRUE(store(h, "A", "1"));
    std::string before = file_bytes("RD.XPT");

    debug_flag[136] = TRUE; // storing switched off
    EXPECT_FALSE(store(h, "A", "2"));
    debug_flag[136] = FALSE;
    EXPECT_EQ(file_bytes("RD.XPT"), before);

    // The system folder made unusable: the store is refused and reported.
    std::string sys = std::string(getenv("ZEB_ROOT")) + "/root/ZEBSYS";
    std::filesystem::rename(sys, sys + ".off");
    std::ofstream(sys) << "not a folder";
    capture();
    BOOL result = store(h, "B", "3");
    std::string out = captured();
    std::filesystem::remove(sys);
    std::filesystem::rename(sys + ".off", sys);
    EXPECT_FALSE(result);
    EXPECT_NE(out.find("object file not written"), std::string::npos) << out;

    // Names that would leave the folder or are not plain names.
    capture();
    for (const char *bad :
         {"../ESCAPE", "SUB/FILE", "BELL\a.XPT", "ABCDEFGHIJKLMNOPQRSTU.XPT", ""}) {
        SCOPED_TRACE(bad);
        OBTHDL t = NULL_OBTHDL;
        EXPECT_FALSE(object_type_file_register(&t, bad, 16, DATA, NAME));
        std::string d = data("x");
        EXPECT_FALSE(object_store(&t, NULL_OBJIDX, bad, "A", NAME, d.data(), DATA, TRUE));
    }
    out = captured();
    EXPECT_NE(out.find("object file name refused"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(std::string(getenv("ZEB_ROOT")) + "/root/ESCAPE"));
}

} // namespace
