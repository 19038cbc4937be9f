// Stored crosspoints: the bytes a store leaves in "<router>.XPT" (checked against the layout
// byte by byte and by the independent reader), and the read-back of files written here, as a
// fresh process would meet them: exact selections, damaged records, records spread over the
// file, routers that keep nothing, and router names as file names.
#include "router/xptstore.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/folders.h"
#include "port/files.h"
#include "router/names.h"
#include "router/router_env.h"
#include "router/xpt.h"

using namespace zeb_test;
namespace fs = std::filesystem;

namespace {

constexpr size_t NAME = 85, DATA = 82, RECORD = NAME + DATA + 2;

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
std::string hex(const std::string &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        if (!out.empty())
            out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// A crosspoint file from its records (record name, input name), one of them torn on request.
std::string xpt_file(const std::vector<std::pair<std::string, std::string>> &records,
                     int torn = -1) {
    std::string h = std::string("OBJECT\0\0", 8) + le16(1) + le16(16) + le16(DATA) + le16(NAME) +
                    le16(1) + le16(0) + le16(static_cast<WORD>(records.size()));
    h += le16(crc16(h));
    for (size_t i = 0; i < records.size(); i++) {
        std::string n = records[i].first, d = records[i].second;
        n.resize(NAME, '\0');
        d.resize(DATA, '\0');
        h += n + d + le16(static_cast<WORD>(crc16(d, crc16(n)) ^ (static_cast<int>(i) == torn)));
    }
    return h;
}

class XptStore : public RouterEnv {
protected:
    MEMIDX r = NULL_MEMIDX;

    void SetUp() override {
        RouterEnv::SetUp();
        // The unit's own folders: files ending ".XPT" go to the configuration folder.
        fileuser_folders_init();
        fileuser_cfg_path_setup(TRUE);
    }
    static std::string path_of(const std::string &file) {
        char path[4096];
        fileuser_path_translate(path, sizeof path, file.c_str());
        return path;
    }
    static std::string bytes(const std::string &file) {
        std::ifstream in(path_of(file), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static void write(const std::string &file, const std::string &content) {
        std::ofstream(path_of(file), std::ios::binary) << content;
    }
    static std::string python_read(const std::string &file) {
        std::string cmd =
            ZEB_PYTHON " " ZEB_TEST_SOURCE_DIR "/memory/objfile_reader.py " + path_of(file);
        FILE *p = popen(cmd.c_str(), "r");
        std::string out;
        char buf[512];
        while (p && fgets(buf, sizeof buf, p))
            out += buf;
        EXPECT_EQ(p ? pclose(p) : -1, 0) << out;
        return out;
    }
    // A router kept non-volatile, as a "PRR" record would leave it.
    MEMIDX nonvolatile(const char *name) {
        MEMIDX x = router(name);
        {
            router_lock lock;
            router_record(x)->flags |= RF_STORE_XPT;
        }
        router_xpt_store_setup(x);
        return x;
    }
    void select(MEMIDX router_index, MEMIDX out, std::vector<MEMIDX> inputs) {
        router_xpt_clear(out, nullptr, 0);
        for (MEMIDX in : inputs)
            router_xpt_update(router_index, out, in, SX_MIXER, SX_ON, FALSE);
    }
    // The inputs selected on an output, by name, in selection order.
    std::vector<std::string> selected(MEMIDX out) {
        MEMIDX inputs[16];
        WORD n = get_router_status5(out, inputs, 16);
        std::vector<std::string> names;
        for (WORD i = 0; i < n; i++) {
            char name[81];
            router_input_ident_name(inputs[i], name, sizeof name);
            names.push_back(name);
        }
        return names;
    }
    using names = std::vector<std::string>;
};

TEST_F(XptStore, SelectionIsWrittenRecordByRecord) {
    r = nonvolatile("R");
    MEMIDX o1 = output(r, "O1");
    MEMIDX i1 = input(r, "I1"), i2 = input(r, "I2"), i3 = input(r, "I3");
    select(r, o1, {i1, i2});
    router_xpt_store_execute(o1);

    EXPECT_EQ(path_of("R.XPT"), std::string(getenv("ZEB_ROOT")) + "/home/ZEBROOT/R.XPT");
    std::string f = bytes("R.XPT");
    ASSERT_EQ(f.size(), 362u);
    EXPECT_EQ(hex(f.substr(0, 24)),
              "4f 42 4a 45 43 54 00 00 01 00 10 00 52 00 55 00 01 00 00 00 02 00 e4 72");
    EXPECT_EQ(f.substr(24, 5), std::string("O1:0\0", 5));
    EXPECT_EQ(f.substr(24 + NAME, 3), std::string("I1\0", 3));
    EXPECT_EQ(hex(f.substr(24 + RECORD - 2, 2)), "43 f1");
    EXPECT_EQ(f.substr(193, 5), std::string("O1:1\0", 5));
    EXPECT_EQ(f.substr(193 + NAME, 3), std::string("I2\0", 3));
    EXPECT_EQ(hex(f.substr(193 + RECORD - 2, 2)), "c2 41");
    std::string seen = python_read("R.XPT");
    EXPECT_NE(seen.find("record 0 crc=ok name=O1:0 data=4931"), std::string::npos) << seen;
    EXPECT_NE(seen.find("record 1 crc=ok name=O1:1 data=4932"), std::string::npos) << seen;

    // I3 alone: record 0 rewritten in place, record 1 emptied, nothing appended.
    router_xpt_update(r, o1, i3, SX_SWITCH, SX_ON, FALSE);
    router_xpt_store_execute(o1);
    f = bytes("R.XPT");
    ASSERT_EQ(f.size(), 362u);
    EXPECT_EQ(f.substr(24 + NAME, 3), std::string("I3\0", 3));
    EXPECT_EQ(hex(f.substr(24 + RECORD - 2, 2)), "ca 61");
    EXPECT_EQ(f.substr(193, 5), std::string("O1:1\0", 5));
    EXPECT_EQ(f.substr(193 + NAME, DATA), std::string(DATA, '\0'));
    EXPECT_EQ(hex(f.substr(193 + RECORD - 2, 2)), "fa fd");

    // Nothing selected: every record of the output stays, with an empty name.
    router_xpt_clear(o1, nullptr, 0);
    router_xpt_store_execute(o1);
    seen = python_read("R.XPT");
    EXPECT_NE(seen.find("record 0 crc=ok name=O1:0 data=0000"), std::string::npos) << seen;
    EXPECT_NE(seen.find("used=2"), std::string::npos) << seen;

    // Storing switched off: nothing written.
    std::string before = bytes("R.XPT");
    select(r, o1, {i1});
    debug_flag[136] = TRUE;
    router_xpt_store_execute(o1);
    debug_flag[136] = FALSE;
    EXPECT_EQ(bytes("R.XPT"), before);
}

// A fresh process with the file of the test above: O1 ends with exactly I3, and nobody is told.
TEST_F(XptStore, FreshProcessRestoresExactlyTheStoredSelection) {
    std::string file = xpt_file({{"O1:0", "I3"}, {"O1:1", ""}});
    EXPECT_EQ(hex(file.substr(24 + RECORD - 2, 2)), "ca 61");
    EXPECT_EQ(hex(file.substr(193 + RECORD - 2, 2)), "fa fd");
    write("R.XPT", file);
    r = nonvolatile("R");
    router_calls.clear();
    forget_output();
    router_xpt_refresh();
    MEMIDX o1 = find_router_output(r, "O1", FALSE, FALSE);
    ASSERT_NE(o1, NULL_MEMIDX);
    EXPECT_EQ(selected(o1), names{"I3"});
    // Nobody hears of the crosspoints set; only the output's creation is announced.
    EXPECT_EQ(router_calls, std::vector<std::string>{"zebnet_output " + std::to_string(o1)});
    EXPECT_TRUE(said("reading in non-volatile crosspoints ..."));
    EXPECT_TRUE(said("non-volatile crosspoint read done "));
    EXPECT_LT(out().find("reading in non-volatile"), out().find("crosspoint read done"));

    // Read back again (a "DR" change) over another selection: exactly I3 again, told to no
    // one, without complaints of objects read twice.
    select(r, o1, {input(r, "I1"), input(r, "I2")});
    router_calls.clear();
    forget_output();
    router_xpt_retrieve(r);
    EXPECT_EQ(selected(o1), names{"I3"});
    EXPECT_EQ(router_calls, std::vector<std::string>{});
    EXPECT_FALSE(said("already exists"));
    // And a later store keeps every record in its place.
    router_xpt_update(r, o1, input(r, "I4"), SX_SWITCH, SX_ON, FALSE);
    router_xpt_store_execute(o1);
    EXPECT_EQ(bytes("R.XPT"), xpt_file({{"O1:0", "I4"}, {"O1:1", ""}}));
}

TEST_F(XptStore, DamagedAndScatteredRecords) {
    write("R.XPT", xpt_file({{"O1:0", "I1"},
                             {"O2:0", "I5"},
                             {"O1:1", "I2"},
                             {"A:B:0", "I6"},
                             {"O1:2", "I4"},
                             {"O3:0", "I7"},
                             {"NONUMBER", "I8"}},
                            5));
    r = nonvolatile("R");
    // O1 carries something before: the read-back replaces it.
    MEMIDX o1 = output(r, "O1");
    select(r, o1, {input(r, "I9")});
    forget_output();
    router_xpt_retrieve(r);
    EXPECT_EQ(selected(o1), (names{"I1", "I2", "I4"}));
    EXPECT_EQ(selected(find_router_output(r, "O2", FALSE, FALSE)), names{"I5"});
    // An output name holding ':' keeps it.
    MEMIDX ab = find_router_output(r, "A:B", FALSE, FALSE);
    ASSERT_NE(ab, NULL_MEMIDX);
    EXPECT_EQ(selected(ab), names{"I6"});
    // The torn record is reported and not applied; a record without a number is passed over.
    EXPECT_TRUE(said("crc error in object file R.XPT"));
    EXPECT_EQ(find_router_output(r, "O3", FALSE, FALSE), NULL_MEMIDX);
    EXPECT_EQ(find_router_input(r, "I7", FALSE, FALSE), NULL_MEMIDX);
    EXPECT_EQ(find_router_output(r, "NONUMBER", FALSE, FALSE), NULL_MEMIDX);
    EXPECT_EQ(find_router_output(r, "A", FALSE, FALSE), NULL_MEMIDX);
}

// Until the file is read back, a store appends after what the file holds instead of writing
// over another output's record.
TEST_F(XptStore, StoreBeforeReadBackKeepsTheOtherRecords) {
    write("R.XPT", xpt_file({{"O2:0", "I5"}}));
    r = nonvolatile("R");
    MEMIDX o1 = output(r, "O1");
    select(r, o1, {input(r, "I1")});
    router_xpt_store_execute(o1);
    EXPECT_EQ(bytes("R.XPT"), xpt_file({{"O2:0", "I5"}, {"O1:0", "I1"}}));
}

TEST_F(XptStore, RoutersThatAreNotNonVolatileKeepNothing) {
    std::string file = xpt_file({{"O1:0", "I1"}});
    write("R.XPT", file);
    r = router("R");
    router_xpt_store_setup(r);
    EXPECT_EQ(router_xpt_storage_handle(r, NULL_OBTHDL, FALSE), NULL_OBTHDL);
    router_xpt_refresh();
    EXPECT_EQ(find_router_output(r, "O1", FALSE, FALSE), NULL_MEMIDX);
    MEMIDX o1 = output(r, "O1");
    select(r, o1, {input(r, "I2")});
    router_xpt_store_execute(o1);
    EXPECT_EQ(bytes("R.XPT"), file);

    // Non-volatile without a store (set up refused or not yet done): nothing either.
    {
        router_lock lock;
        router_record(r)->flags |= RF_STORE_XPT;
    }
    router_xpt_retrieve(r);
    router_xpt_store_execute(o1);
    EXPECT_EQ(selected(o1), names{"I2"});
    EXPECT_EQ(bytes("R.XPT"), file);
}

// The router name becomes the file name: whole, and only when it is a plain file name.
TEST_F(XptStore, RouterNamesAsFileNames) {
    forget_output();
    MEMIDX slash = nonvolatile("a/b");
    EXPECT_TRUE(said("WARNING"));
    EXPECT_EQ(router_xpt_storage_handle(slash, NULL_OBTHDL, FALSE), NULL_OBTHDL);
    MEMIDX so = output(slash, "O1");
    select(slash, so, {input(slash, "I1")});
    auto files = [] {
        std::vector<std::string> found;
        for (auto &e : fs::recursive_directory_iterator(getenv("ZEB_ROOT")))
            if (e.path().extension() == ".XPT")
                found.push_back(e.path().filename());
        std::sort(found.begin(), found.end());
        return found;
    };
    router_xpt_store_execute(so);
    EXPECT_EQ(files(), std::vector<std::string>{});

    const char *names_kept[] = {"ABCDEFGHIJKL1", "ABCDEFGHIJKL2", "ABCDEFGHIJKLMNOPQRST"};
    for (const char *name : names_kept) {
        MEMIDX x = nonvolatile(name);
        MEMIDX o = output(x, "O1");
        select(x, o, {input(x, name)});
        router_xpt_store_execute(o);
    }
    EXPECT_EQ(files(), (std::vector<std::string>{"ABCDEFGHIJKL1.XPT", "ABCDEFGHIJKL2.XPT",
                                                 "ABCDEFGHIJKLMNOPQRST.XPT"}));
    for (const char *name : names_kept) {
        SCOPED_TRACE(name);
        std::string f = bytes(std::string(name) + ".XPT");
        ASSERT_EQ(f.size(), 24 + RECORD);
        EXPECT_EQ(f.substr(24 + NAME, strlen(name) + 1), std::string(name, strlen(name) + 1));
    }

    char filename[32];
    EXPECT_STREQ(router_xpt_filename("R1", filename, sizeof filename), "R1.XPT");
}

} // namespace
