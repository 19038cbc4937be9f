// The record permission files: the run-length compression, files written by the unit as the
// outside reader decodes them, files the unit refuses, the folders (made by full path, the
// working folder never moving), record type names on every path, clearing, and the work-block
// pool.
#include "web/api/wapi_rpf.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cfg/identity.h"
#include "util/crc.h"
#include "web/api/wapi_rp_env.h"

using namespace zeb_test;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<BYTE>;

struct Compressed {
    Bytes control, literal;
    BOOL ok;
};

Compressed compress(const Bytes &source) {
    static BUCKET buckets[4096];
    Compressed c;
    c.control.resize(4 * source.size() + 4);
    c.literal.resize(source.size() + 1);
    DWORD cl = static_cast<DWORD>(c.control.size()), ll = static_cast<DWORD>(c.literal.size());
    c.ok = wapi_rpf_compress(buckets, c.control.data(), &cl, c.literal.data(), &ll, source.data(),
                             static_cast<DWORD>(source.size()));
    c.control.resize(cl);
    c.literal.resize(ll);
    return c;
}

void write_bytes(const std::string &path, const Bytes &bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), bytes.size());
}

// A permission file made here: header fields as given, both CRCs sound unless spoilt.
Bytes rpf_file(WORD version, WORD start, WORD count, const Bytes &control, const Bytes &literal,
               WORD control_length_field = 0xFFFF) {
    Bytes f = {'Q', 'R', 'R', 'E', 'C', 'P', 'M', 0};
    auto put = [&f](WORD v) {
        f.push_back(static_cast<BYTE>(v & 0xFF));
        f.push_back(static_cast<BYTE>(v >> 8));
    };
    put(version);
    put(control_length_field == 0xFFFF ? static_cast<WORD>(control.size()) : control_length_field);
    put(static_cast<WORD>(literal.size()));
    put(start);
    put(count);
    put(calculate_array_CRC(f.data(), 18));
    WORD crc = calculate_array_CRC(control.data(), static_cast<int32_t>(control.size()));
    put(calculate_array_CRC2(literal.data(), static_cast<int32_t>(literal.size()), crc));
    f.insert(f.end(), control.begin(), control.end());
    f.insert(f.end(), literal.begin(), literal.end());
    return f;
}

TEST(WapiRpfCompression, RunsLiteralsAndMergesAsTheFormatSays) {
    struct {
        Bytes source, control, literal;
    } cases[] = {
        {Bytes(250, 0), {0xAA, 0xFA, 0x00, 0x00}, {}},
        {Bytes(300, 0), {0xAA, 0x2C, 0x01, 0x00}, {}},
        {{1, 2, 3, 3, 3, 3, 3, 4},
         {0xA5, 0x02, 0x00, 0xAA, 0x05, 0x00, 0x03, 0xA5, 0x01, 0x00},
         {1, 2, 4}},
        {{1, 1, 2}, {0xA5, 0x03, 0x00}, {1, 1, 2}},
        {{7}, {0xA5, 0x01, 0x00}, {7}},
        {{}, {}, {}},
    };
    for (const auto &c : cases) {
        Compressed out = compress(c.source);
        EXPECT_TRUE(out.ok);
        EXPECT_EQ(out.control, c.control) << c.source.size();
        EXPECT_EQ(out.literal, c.literal) << c.source.size();
        Bytes back(c.source.size() + 8);
        EXPECT_EQ(wapi_rpf_expand(back.data(), static_cast<DWORD>(back.size()), out.control.data(),
                                  static_cast<DWORD>(out.control.size()), out.literal.data(),
                                  static_cast<DWORD>(out.literal.size())),
                  c.source.size());
        back.resize(c.source.size());
        EXPECT_EQ(back, c.source);
    }
    // A mixed bitmap goes there and back.
    Bytes mixed;
    for (int i = 0; i < 1000; i++)
        mixed.push_back(static_cast<BYTE>(i % 97 < 40 ? 0 : i % 7 == 0 ? i : 0xFF));
    Compressed out = compress(mixed);
    Bytes back(mixed.size());
    EXPECT_EQ(wapi_rpf_expand(back.data(), static_cast<DWORD>(back.size()), out.control.data(),
                              static_cast<DWORD>(out.control.size()), out.literal.data(),
                              static_cast<DWORD>(out.literal.size())),
              mixed.size());
    EXPECT_EQ(back, mixed);
}

TEST(WapiRpfCompression, ExpansionRefusesWhatDoesNotFit) {
    BYTE out[16] = {};
    const BYTE literal[] = {1, 2};
    struct {
        Bytes control;
        DWORD capacity;
    } cases[] = {
        {{0x55, 0x01, 0x00}, 16},       // stray control byte
        {{0xAA, 0x11, 0x00, 0x00}, 16}, // run past the capacity
        {{0xA5, 0x03, 0x00}, 16},       // more literals than there are
        {{0xAA, 0x01}, 16},             // item cut short
        {{0xA5, 0x02, 0x00}, 1},        // literals past the capacity
    };
    for (const auto &c : cases)
        EXPECT_EQ(wapi_rpf_expand(out, c.capacity, c.control.data(),
                                  static_cast<DWORD>(c.control.size()), literal, sizeof literal),
                  0u);
}

class WapiRpf : public ::testing::Test {
protected:
    void SetUp() override { rp_start(0); }
};

// A file the unit writes is what the outside reader decodes; a file the reader would refuse,
// the unit refuses too, leaving the bitmap it was given untouched.
TEST_F(WapiRpf, FilesWrittenAndReadAgainstTheOutsideReader) {
    char path[WAPI_RPF_PATH_MAX];
    ASSERT_GT(wapi_record_permission_file_path_and_name(path, sizeof path, 2, "Routers", MSGTYPE_DS,
                                                        TRUE, TRUE, FALSE),
              0);
    EXPECT_EQ(std::string(path), rp_path(2, "Routers", "DS", true));
    EXPECT_TRUE(fs::is_directory(fs::path(path).parent_path()));
    // 20 records from 100: 101 permitted, 105 denied, 119 permitted.
    Bytes bitmap(6, 0);
    bitmap[0] = 0x02;                   // value: 101
    bitmap[2] = 0x08;                   // value: 119
    bitmap[3] = 0x22, bitmap[5] = 0x08; // mask: 101, 105, 119
    ASSERT_TRUE(wapi_record_permission_file_write_execute2(path, 100, 20, bitmap.data()));
    int status = -1;
    std::string out = rpf_reader(path, &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("start=100 count=20"), std::string::npos) << out;
    EXPECT_NE(out.find("\n101 permitted\n105 denied\n119 permitted\n"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(std::string(path) + ".new"));

    WORD start = 0, count = 0;
    BYTE back[64] = {};
    EXPECT_TRUE(wapi_record_permission_file_header_read(path, &start, &count));
    EXPECT_EQ(wapi_record_permission_file_read(path, &start, &count, back, sizeof back), 6u);
    EXPECT_EQ(start, 100);
    EXPECT_EQ(count, 20);
    EXPECT_EQ(Bytes(back, back + 6), bitmap);

    // Refused: version 2, a wrong file CRC, streams larger than a work block (the header and its
    // CRC sound), streams that expand to another size than the header's count.
    Compressed c = compress(bitmap);
    Bytes bad_crc = rpf_file(1, 100, 20, c.control, c.literal);
    bad_crc.back() ^= 1;
    Bytes huge_control = rpf_file(1, 0, 8, Bytes(20000, 0xA5), {});
    Bytes huge_literal = rpf_file(1, 0, 8, {0xA5, 0x02, 0x00}, Bytes(20000, 0x01));
    Bytes short_bitmap = rpf_file(1, 0, 8, {0xAA, 0x04, 0x00, 0x00}, {}); // 4 bytes, not 2
    struct {
        const char *name;
        Bytes file;
        bool header_good;
    } refused[] = {
        {"version 2", rpf_file(2, 100, 20, c.control, c.literal), false},
        {"file CRC", bad_crc, true},
        {"huge control stream", huge_control, true},
        {"huge literal stream", huge_literal, true},
        {"other bitmap size", short_bitmap, true},
        {"short header", Bytes(10, 'Q'), false},
    };
    // The read's two work blocks are the pool's last ones, so a stream read past its block
    // would leave the pool's memory.
    std::vector<BYTE *> held;
    for (int i = 0; i < WAPI_RPF_BLOCKS - 2; i++)
        held.push_back(wapi_rpf_wksp_alloc(WAPI_RPF_BLOCK_SIZE));
    for (const auto &r : refused) {
        std::string bad = std::string(fileuser_permissions_path) + "/bad.BIN";
        write_bytes(bad, r.file);
        BYTE untouched[64];
        memset(untouched, 0x5A, sizeof untouched);
        start = count = 7;
        EXPECT_EQ(wapi_record_permission_file_header_read(bad.c_str(), &start, &count),
                  r.header_good)
            << r.name;
        start = count = 7;
        EXPECT_EQ(wapi_record_permission_file_read(bad.c_str(), &start, &count, untouched, 16), 0u)
            << r.name;
        EXPECT_EQ(start, 7) << r.name;
        EXPECT_EQ(untouched[16], 0x5A) << r.name;
        rpf_reader(bad, &status);
        EXPECT_EQ(status, 2) << r.name;
    }
    EXPECT_EQ(wapi_rpf_wksp_available(), 2); // the read's work blocks came back
    for (BYTE *b : held)
        wapi_rpf_wksp_free(b);
}

// A record type name becomes a folder: only letters, digits, "_" and "-", 1 to 15 of them, on
// the file, load and save paths alike; folders are made by full path, and the process's
// working folder never moves.
TEST_F(WapiRpf, RecordTypeNamesAreCheckedOnEveryPathAndTheWorkingFolderStays) {
    rp_user("op1", 2, "User");
    std::string cwd = working_folder();
    const char *refused[] = {"../x", "..", "a/b", "ABCDEFGHIJKLMNOP", "", "a b", "x\x01"};
    for (const char *name : refused) {
        char path[WAPI_RPF_PATH_MAX] = "unchanged";
        EXPECT_FALSE(wapi_record_type_name_valid(name)) << name;
        EXPECT_EQ(wapi_record_permission_file_path_and_name(path, sizeof path, 2, name, MSGTYPE_DS,
                                                            TRUE, TRUE, FALSE),
                  0)
            << name;
        std::string out = output_of([&] {
            EXPECT_FALSE(
                wapi_record_permission_save_request(0, "op1", name, "DS", "SIG0", 4, TRUE, TRUE))
                << name;
            EXPECT_FALSE(wapi_record_permission_database_load_from_file("op1", name, TRUE)) << name;
        });
        EXPECT_NE(out.find("bad record type name"), std::string::npos) << out;
    }
    EXPECT_FALSE(wapi_record_permission_save_execute()); // nothing was queued
    // Nothing was made outside the permission folder.
    EXPECT_FALSE(fs::exists(std::string(fileuser_permissions_path) + "/User02/x"));
    EXPECT_FALSE(fs::exists(std::string(fileuser_permissions_path) + "/x"));

    const char *good[] = {"ABCDEFGHIJKLMNO", "Studio_1-b", "z"};
    for (const char *name : good) {
        char path[WAPI_RPF_PATH_MAX];
        EXPECT_TRUE(wapi_record_type_name_valid(name)) << name;
        EXPECT_GT(wapi_record_permission_file_path_and_name(path, sizeof path, 2, name, MSGTYPE_SN,
                                                            FALSE, TRUE, FALSE),
                  0)
            << name;
        EXPECT_EQ(std::string(path), rp_path(2, name, "SN", false));
        EXPECT_TRUE(fs::is_directory(fs::path(path).parent_path())) << name;
    }
    // Two long names that share their first 8 characters keep files apart.
    char a[WAPI_RPF_PATH_MAX], b[WAPI_RPF_PATH_MAX];
    wapi_record_permission_file_path_and_name(a, sizeof a, 2, "Routers_A1", MSGTYPE_DS, TRUE, FALSE,
                                              FALSE);
    wapi_record_permission_file_path_and_name(b, sizeof b, 2, "Routers_A2", MSGTYPE_DS, TRUE, FALSE,
                                              FALSE);
    EXPECT_STRNE(a, b);
    EXPECT_EQ(working_folder(), cwd);

    // A file where a folder belongs is reported, and nothing else happens.
    std::string blocker = std::string(fileuser_permissions_path) + "/User03";
    write_bytes(blocker, {1});
    char path[WAPI_RPF_PATH_MAX];
    std::string out = output_of([&] {
        EXPECT_EQ(wapi_record_permission_file_path_and_name(path, sizeof path, 3, "R", MSGTYPE_DS,
                                                            TRUE, TRUE, FALSE),
                  0);
    });
    EXPECT_NE(out.find("Directory error"), std::string::npos) << out;
    EXPECT_EQ(working_folder(), cwd);
}

TEST_F(WapiRpf, ClearingRemovesEveryFileKeepsTheFoldersAndSkipsATreeTooDeep) {
    std::string root = fileuser_permissions_path;
    write_bytes(root + "/User02/Routers/ADMN/DS.BIN", {1});
    write_bytes(root + "/User02/Routers/USER/SN.BIN", {2});
    write_bytes(root + "/User03/Pages/ADMN/WO.BIN", {3});
    write_bytes(root + "/stray.BIN", {4});
    std::string deep = root + "/a/b/c/d/e/f/g";
    write_bytes(deep + "/DS.BIN", {5});
    std::string out = output_of([] { wapi_rpf_clear(); });
    for (const char *f : {"/User02/Routers/ADMN/DS.BIN", "/User02/Routers/USER/SN.BIN",
                          "/User03/Pages/ADMN/WO.BIN", "/stray.BIN"})
        EXPECT_FALSE(fs::exists(root + f)) << f;
    for (const char *d : {"/User02/Routers/ADMN", "/User02/Routers/USER", "/User03/Pages/ADMN"})
        EXPECT_TRUE(fs::is_directory(root + d)) << d;
    EXPECT_NE(out.find("Removing permission file"), std::string::npos);
    // Seven levels below the permission folder: not ours, left alone, reported; no stop.
    EXPECT_TRUE(fs::exists(deep + "/DS.BIN"));
    EXPECT_NE(out.find("too deep"), std::string::npos) << out;
    // The configuration's deletion clears them through its slot.
    write_bytes(root + "/User02/Routers/ADMN/DS.BIN", {1});
    ASSERT_NE(identity_services.rpf_clear, nullptr);
    output_of([] { identity_services.rpf_clear(); });
    EXPECT_FALSE(fs::exists(root + "/User02/Routers/ADMN/DS.BIN"));
}

TEST_F(WapiRpf, WorkBlocksComeZeroedFromAFixedPoolOfThirtyTwo) {
    std::vector<BYTE *> taken;
    while (BYTE *b = wapi_rpf_wksp_alloc(WAPI_RPF_BLOCK_SIZE)) {
        memset(b, 0xEE, WAPI_RPF_BLOCK_SIZE);
        taken.push_back(b);
    }
    EXPECT_EQ(taken.size(), WAPI_RPF_BLOCKS);
    EXPECT_EQ(wapi_rpf_wksp_available(), 0);
    wapi_rpf_wksp_free(taken.back());
    taken.pop_back();
    BYTE *again = wapi_rpf_wksp_alloc(100);
    ASSERT_NE(again, nullptr);
    for (DWORD i = 0; i < WAPI_RPF_BLOCK_SIZE; i++)
        ASSERT_EQ(again[i], 0) << i;
    taken.push_back(again);
    for (BYTE *b : taken)
        wapi_rpf_wksp_free(b);
    EXPECT_EQ(wapi_rpf_wksp_available(), WAPI_RPF_BLOCKS);
}

} // namespace
