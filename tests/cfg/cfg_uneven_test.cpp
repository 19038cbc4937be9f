// Files a store left uneven, for every record type with a file the start-up examines: a unit
// killed after it appended slots but before it wrote the header, or while it wrote the last
// slot. The start-up's own steps in their order (the format check, then the store's set-up)
// must keep every whole slot and leave a header that counts the file's slots.
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cfg/cfg_env.h"
#include "cfg/cfgbuf.h"
#include "cfg/cfgconvert.h"
#include "cfg/identity.h"
#include "exec/rws.h"
#include "support/fake_tick.h"

using namespace zeb_test;
namespace fs = std::filesystem;

namespace {

// Types of the table that are no row, and why. Every other type has a file the start-up
// examines; a type added to the table is a row, or is listed here.
struct not_a_row {
    WORD mtype;
    bool has_file;
    const char *why;
};
constexpr const char *CODE_ONLY = "a code of the vocabulary, never stored: no file";
constexpr not_a_row not_rows[] = {
    {MSGTYPE_DO, false, CODE_ONLY},
    {MSGTYPE_LR, false, CODE_ONLY},
    {MSGTYPE_QC, false, CODE_ONLY},
    {MSGTYPE_QD, false, CODE_ONLY},
    {MSGTYPE_QDN, false, CODE_ONLY},
    {MSGTYPE_QO, false, CODE_ONLY},
    {MSGTYPE_QR, false, CODE_ONLY},
    {MSGTYPE_QSN, false, CODE_ONLY},
    {MSGTYPE_QT, false, CODE_ONLY},
    {MSGTYPE_QV, false, CODE_ONLY},
    {MSGTYPE_RT, false, CODE_ONLY},
    {MSGTYPE_SR, false, CODE_ONLY},
    {MSGTYPE_TR, false, CODE_ONLY},
    {MSGTYPE_TS, false, CODE_ONLY},
    {MSGTYPE_XD, false, CODE_ONLY},
    {MSGTYPE_YS, false, CODE_ONLY},
    {MSGTYPE_YR, false, CODE_ONLY},
    {MSGTYPE_QY, false, CODE_ONLY},
    // "XX.ID" has no key and is on neither walk: no step of the start-up opens it, and its
    // file is left byte for byte (checked below).
    {MSGTYPE_IP, true, "no key, on no walk: the start-up never opens it"},
};
// The web folders' files ("cfg_<n>/") are read at start only to convert them along with a main
// file of another version (a current one is first read when a user copies the folder): their
// rows are the types' other versions of 20-byte record headers, below.

const not_a_row *listed(WORD mtype) {
    for (const not_a_row &n : not_rows)
        if (n.mtype == mtype)
            return &n;
    return nullptr;
}

// The type's code as the outside tool names it ("QRDR" -> "DR").
std::string code_of(WORD mtype) {
    return cfg_message_type[mtype].name + 2;
}

// One uneven shape: the tool's slots and options, then the texts of the whole slots that must
// stay and the counts the header must come to.
struct shape {
    const char *tool;
    const char *texts[3];
    int used, unused;
};

class CfgUneven : public CfgFileSteps {
protected:
    // The outside reader's view of every row's file: a header that counts the file's slots
    // (their used ones as the shape says) and every whole slot's text where it was.
    static void expect_every_file_counted(const shape &s, const std::string &out) {
        for (WORD m = 0; m < NUM_MSGTYPE; m++) {
            if (listed(m))
                continue;
            const char *file = cfg_message_type[m].filename;
            SCOPED_TRACE(file);
            ASSERT_TRUE(fs::exists(cfg_path(file))) << out;
            std::string dump = cfg_dump(file, code_of(m).c_str());
            int used = -1, unused = -1;
            long size = -1, expected = -2;
            EXPECT_EQ(sscanf(dump.c_str(),
                             "header name=%*s version=%*d used=%d unused=%d crc=ok size=%ld "
                             "expected=%ld",
                             &used, &unused, &size, &expected),
                      4)
                << dump;
            EXPECT_EQ(size, expected) << dump;
            EXPECT_EQ(used, s.used) << dump;
            EXPECT_EQ(unused, s.unused) << dump;
            EXPECT_EQ(dump.find("tail="), std::string::npos) << dump;
            EXPECT_EQ(dump.find("-bad"), std::string::npos) << dump;
            for (int n = 0; n < 3; n++) {
                if (s.texts[n]) {
                    EXPECT_TRUE(has_line(dump, "slot " + std::to_string(n) + " used",
                                         std::string(" text=") + s.texts[n] + " pad=ok"))
                        << dump;
                }
            }
        }
    }

    // Every row's file in the shape, then the start-up's steps: the format check, after which
    // the files are read before the load (the unit's own ID among them, by the unit network's
    // set-up), then the store's set-up.
    static void start_with_every_file(const shape &s) {
        // The files of listed types the start never opens are written too, and must stay as
        // they were.
        std::map<WORD, std::string> never_read;
        for (WORD m = 0; m < NUM_MSGTYPE; m++) {
            const char *file = cfg_message_type[m].filename;
            const not_a_row *n = listed(m);
            if (n) {
                EXPECT_EQ(file[0] != 0, n->has_file) << code_of(m) << ": " << n->why;
                if (!n->has_file)
                    continue;
            } else {
                ASSERT_NE(file[0], 0) << "type " << m << " has no file: list it with the reason";
            }
            cfg_write(file, code_of(m).c_str(), s.tool);
            if (n)
                never_read[m] = get_file(cfg_path(file));
        }

        capture();
        cfg_file_format_check();
        std::string out = captured();
        EXPECT_EQ(web_get_web_server_status(), 1) << out;
        {
            SCOPED_TRACE("after the format check");
            expect_every_file_counted(s, out);
        }
        char id[8] = "";
        cfg_read_local_id(id, sizeof id);
        EXPECT_STREQ(id, s.texts[0]) << "the unit's ID is the one its file holds";

        capture();
        start_store_modules();
        cfgbuf_init();
        key_records_by_first_field();
        cfg_setup();
        out = captured();
        {
            SCOPED_TRACE("after the store's set-up");
            expect_every_file_counted(s, out);
        }
        for (const auto &[m, before] : never_read)
            EXPECT_EQ(get_file(cfg_path(cfg_message_type[m].filename)), before)
                << code_of(m) << ": " << listed(m)->why;
    }
};

const shape past_counts = {"u:r0 f:77 u:r2 --counts 1,1", {"r0", nullptr, "r2"}, 2, 1};
const shape last_cut = {"u:r0 u:r1 u:r2 --extra -5", {"r0", "r1", nullptr}, 2, 0};

// Slots past the header's counts: the header was last written when the file held two slots.
TEST_F(CfgUneven, SlotsPastTheHeadersCountsAreKeptAndCounted) {
    start_with_every_file(past_counts);
}

// A last slot cut short: the whole slots before it stay, the header counts them.
TEST_F(CfgUneven, ALastSlotCutShortLeavesTheWholeSlotsCounted) {
    start_with_every_file(last_cut);
}

// A web folder's file of another version, in either shape, beside a main file of that version:
// the set-up converts both, and the folder's file keeps every whole slot's record.
TEST_F(CfgUneven, AWebFoldersFileOfAnotherVersionKeepsEveryWholeRecordWhenConverted) {
    struct row {
        WORD mtype, version;
    };
    std::vector<row> rows;
    const shape *shapes[] = {&past_counts, &last_cut}; // in "cfg_0" and "cfg_1"
    for (const char *folder : {"cfg_0/DR.CFG", "cfg_1/DR.CFG"})
        fs::create_directories(fs::path(cfg_path(folder)).parent_path());
    for (WORD m = 0; m < NUM_MSGTYPE; m++) {
        const MESSAGE_TYPE &t = cfg_message_type[m];
        for (WORD v = 1; v < NUM_FILE_VERSION && !listed(m); v++) {
            if (v == t.version || t.message_length[v] <= 0 ||
                cfgsave_record_header_size_lookup[v] != sizeof(CFG_RECORD1))
                continue;
            rows.push_back({m, v});
            std::string version = "--version " + std::to_string(v) + " ";
            cfg_write(t.filename, code_of(m).c_str(), version + "u:m0");
            for (int f = 0; f < 2; f++)
                cfg_write(("cfg_" + std::to_string(f) + "/" + t.filename).c_str(),
                          code_of(m).c_str(), version + shapes[f]->tool);
        }
    }
    ASSERT_FALSE(rows.empty());

    capture();
    cfg_file_format_check();
    start_store_modules();
    cfgbuf_init();
    key_records_by_first_field();
    cfg_setup();
    std::string out = captured();
    for (const row &r : rows) {
        const MESSAGE_TYPE &t = cfg_message_type[r.mtype];
        for (int f = 0; f < 2; f++) {
            std::string file = "cfg_" + std::to_string(f) + "/" + t.filename;
            SCOPED_TRACE(file + " of version " + std::to_string(r.version));
            std::string dump = cfg_dump(file.c_str(), code_of(r.mtype).c_str());
            // The conversion keeps the used records, one after the other.
            int kept = 0;
            for (const char *text : shapes[f]->texts) {
                if (text) {
                    EXPECT_TRUE(has_line(dump, "slot " + std::to_string(kept++) + " used",
                                         std::string(" text=") + text + " pad=ok crc=ok"))
                        << dump;
                }
            }
            int version = -1, used = -1, unused = -1;
            long size = -1, expected = -2;
            EXPECT_EQ(sscanf(dump.c_str(),
                             "header name=%*s version=%d used=%d unused=%d crc=ok size=%ld "
                             "expected=%ld",
                             &version, &used, &unused, &size, &expected),
                      5)
                << dump << out;
            EXPECT_EQ(version, t.version) << dump;
            EXPECT_EQ(used, kept) << dump;
            EXPECT_EQ(unused, 0) << dump;
            EXPECT_EQ(size, expected) << dump;
        }
    }
}

} // namespace
