// The transfer walk over record files made by the outside writer (cfgtool.py): the records of
// the transferable types in load order, free and damaged slots passed over, the ends of a walk.
#include "cfg/cfgxfer.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "cfg/cfg_env.h"
#include "exec/rws.h"

using namespace zeb_test;
using namespace std::string_literals;

namespace {

void start_walk() {
    rws_module_init();
    start_cfg();
    start_store_modules(); // sets the working versions back to 0
    for (WORD m = 0; m < NUM_MSGTYPE; m++)
        cfg_file_ctrl[m].version = cfg_message_type[m].version;
}

struct Walk {
    std::vector<std::string> records; // code and text of each record, in order
    std::vector<BOOL> results;        // of each call
    std::vector<WORD> lengths;        // of each call
    int free_slots = 0;               // hook calls
    bool finished = false;
};

void count_free(void *hook) {
    auto *h = static_cast<CFGTFR_HOOK *>(hook);
    h->elapsed++;
}

// Calls the walk from the start until it answers 0 (at most 200 calls: a walk that never ends
// is the fault some of these cases look for).
Walk walk_all(WORD capacity = 2048) {
    Walk w;
    CFGTFR_HOOK hook{count_free, 0, 0, 3};
    WORD mt = CFG_TRANSFER_START, rno = 0;
    char buffer[2048];
    for (int call = 0; call < 200 && !w.finished; call++) {
        WORD length = capacity;
        BOOL more = cfg_file_transfer(buffer, &length, &mt, &rno, &hook);
        w.results.push_back(more);
        w.lengths.push_back(length);
        if (length)
            w.records.emplace_back(buffer, length);
        w.finished = !more;
    }
    w.free_slots = hook.elapsed;
    return w;
}

size_t count_of(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

std::string joined(const std::vector<std::string> &records) {
    std::string all;
    for (const auto &r : records)
        all += (all.empty() ? "" : "|") + r;
    return all;
}

// AI, DI, VC, DR, GN, WO and PD files (the rest missing); pd gives PD's slots.
void write_files(const char *pd) {
    cfg_write("ZEB.ID", "AI", "u:7");
    cfg_write("IP.ID", "DI", "u:70a4d0007000000 f:55");
    cfg_write("VC.CFG", "VC", "f:77 u:Speed");
    cfg_write("DR.CFG", "DR", "u:" + std::string(40, 'R'));
    cfg_write("GN.CFG", "GN", "u:G1 f:55");
    cfg_write("WO.CFG", "WO", "u:W1 u:W2");
    cfg_write("PD.CFG", "PD", pd);
}

TEST(CfgTransfer, RecordsComeInLoadOrderWithoutAiOrWoAndTheLastOneEndsTheWalk) {
    start_walk();
    capture();
    write_files("f:55 u:P1");
    Walk w = walk_all();
    std::string out = captured();
    ASSERT_TRUE(w.finished) << "the walk never ended";
    EXPECT_EQ(joined(w.records),
              "DI70a4d0007000000|VCSpeed|DR" + std::string(40, 'R') + "|GNG1|PDP1");
    // A DR record of 40 bytes is its code and text; the call with the last record says 0.
    EXPECT_EQ(w.lengths[2], 42);
    EXPECT_EQ(w.results.back(), 0);
    EXPECT_EQ(w.lengths.back(), 4);
    EXPECT_EQ(std::count(w.results.begin(), w.results.end(), 0), 1);
    EXPECT_EQ(w.free_slots, 4); // DI, VC, GN and PD one each
    // A missing file is passed over once, not waited for.
    EXPECT_EQ(count_of(out, "Transfer passes over missing DP.CFG"), 1u) << out;

    // Free slots after the last record: that record comes with 1, then an empty 0.
    write_files("u:P1 f:55");
    w = walk_all();
    ASSERT_TRUE(w.finished);
    EXPECT_EQ(w.records.back(), "PDP1");
    ASSERT_GE(w.results.size(), 2u);
    EXPECT_EQ(w.results[w.results.size() - 2], 1);
    EXPECT_EQ(w.lengths.back(), 0);
    EXPECT_EQ(w.free_slots, 4);
}

// The partner gets records, not slots: one that fills its slot comes whole, a shorter one
// without the slot's padding.
TEST(CfgTransfer, ARecordThatFillsItsSlotComesWhole) {
    start_walk();
    write_files("u:P1");
    const std::string full(cfg_message_type[MSGTYPE_SD].message_length[SD_FILE_VERSION], 'S');
    ASSERT_EQ(full.size(), 63u);
    cfg_write("SD.CFG", "SD", "u:" + full + " u:S2");
    Walk w = walk_all();
    ASSERT_TRUE(w.finished);
    EXPECT_EQ(joined(w.records), "DI70a4d0007000000|VCSpeed|DR" + std::string(40, 'R') + "|SD" +
                                     full + "|SDS2|GNG1|PDP1");
}

TEST(CfgTransfer, DamagedSlotsAreReportedAndPassedOver) {
    start_walk();
    write_files("u:P1");
    cfg_write("DR.CFG", "DR", "u:R1 t:R2 h:R3 L:R4 u:R5");
    capture();
    Walk w = walk_all();
    std::string out = captured();
    ASSERT_TRUE(w.finished);
    EXPECT_EQ(joined(w.records), "DI70a4d0007000000|VCSpeed|DRR1|DRR5|GNG1|PDP1");
    EXPECT_EQ(count_of(out, "\nmsg_crc 0x"), 3u) << out;
    EXPECT_NE(out.find("\nrecord_header_crc 0x"), std::string::npos);
    EXPECT_NE(out.find("(len=18)"), std::string::npos);
    EXPECT_NE(out.find("\nDRR2"), std::string::npos) << out;
    EXPECT_NE(out.find("recheader_len=20 mtype=0 "), std::string::npos);
}

TEST(CfgTransfer, AnUnsoundFileIsPassedOverAndTheLaterTypesStillGo) {
    // Unsound at the start of a call (DI, the first type) and within one (DR after VC): either
    // way the partner must still get every later type before the walk says it is done.
    start_walk();
    for (const char *unsound : {"IP.ID", "DR.CFG"}) {
        SCOPED_TRACE(unsound);
        write_files("u:P1");
        if (std::string(unsound) == "IP.ID")
            cfg_write("IP.ID", "DI", "--bad-header-crc u:70a4d0007000000");
        else
            cfg_write("DR.CFG", "DR", "--bad-header-crc u:R1");
        capture();
        Walk w = walk_all();
        std::string out = captured();
        ASSERT_TRUE(w.finished);
        std::string expected = std::string(unsound) == "IP.ID"
                                   ? "VCSpeed|DR" + std::string(40, 'R') + "|GNG1|PDP1"
                                   : "DI70a4d0007000000|VCSpeed|GNG1|PDP1";
        EXPECT_EQ(joined(w.records), expected);
        EXPECT_EQ(count_of(out, std::string("Transfer passes over unsound ") + unsound), 1u) << out;
    }
}

TEST(CfgTransfer, NoPasswordRecordBytesInTheDamagedSlotPicture) {
    start_walk();
    cfg_write("NP.ID", "NP", "t:secret");
    capture();
    Walk w = walk_all();
    std::string out = captured();
    ASSERT_TRUE(w.finished);
    EXPECT_TRUE(w.records.empty());
    EXPECT_NE(out.find("\nmsg_crc 0x"), std::string::npos) << out;
    EXPECT_EQ(out.find("secret"), std::string::npos) << out;
}

// ---- The dump ----

std::string dump_of(WORD mtype, WORD verbosity) {
    debug_output_verbosity = verbosity;
    capture();
    cfg_file_dump(mtype);
    std::string out = captured();
    debug_output_verbosity = 0;
    return out;
}

// A transferred record goes on a link of printable text ended by ETX: every byte value,
// alone and among others, comes back exactly, the form holding only printable bytes (and the
// NULs that end fields; never an ETX); a printable record goes as it is. A cut or bad escape
// gives nothing, as does a form that does not fit.
TEST(CfgTransfer, EveryByteValueCrossesThePrintableFormAndComesBackExactly) {
    std::vector<std::string> records = {"NPuser_0\0admin\0\x03"s + std::string(18, '\xFF') +
                                            std::string(2, '\x06'),
                                        "SDplain\0text\0"s, "%", "ZXFERQ%41"};
    std::string every;
    for (int b = 0; b < 256; b++) {
        records.push_back("NP" + std::string(1, static_cast<char>(b)) + "x");
        every += static_cast<char>(b);
    }
    records.push_back(every);
    for (const std::string &record : records) {
        char form[2048], back[2048];
        WORD n =
            cfg_transfer_form(record.data(), static_cast<WORD>(record.size()), form, sizeof form);
        ASSERT_GT(n, 0u) << record;
        std::string formed(form, n);
        for (char c : formed)
            EXPECT_TRUE(c == 0 || (static_cast<unsigned char>(c) >= 0x20 && c < 0x7F)) << formed;
        std::string got = formed;
        if (formed.compare(0, CFG_TRANSFER_FORM_LENGTH, CFG_TRANSFER_FORM) == 0) {
            WORD m = cfg_transfer_unform(form + CFG_TRANSFER_FORM_LENGTH,
                                         static_cast<WORD>(n - CFG_TRANSFER_FORM_LENGTH), back,
                                         sizeof back);
            got.assign(back, m);
        }
        EXPECT_EQ(got, record);
    }
    char out[16];
    EXPECT_EQ(cfg_transfer_form("SDplain\0text\0", 13, out, sizeof out), 13u);
    EXPECT_EQ(std::string(out, 13), "SDplain\0text\0"s);
    for (const char *bad : {"%4", "%G1", "ab%", "%4g"})
        EXPECT_EQ(cfg_transfer_unform(bad, static_cast<WORD>(strlen(bad)), out, sizeof out), 0u)
            << bad;
    EXPECT_EQ(cfg_transfer_form("NP\xFF\xFF", 4, out, 8), 0u) << "does not fit";
}

TEST(CfgDump, WritesEachSoundRecordAndReportsDamagedSlots) {
    start_walk();
    key_records_by_first_field();
    cfg_write("GN.CFG", "GN", "f:55 f:99");
    EXPECT_EQ(dump_of(MSGTYPE_GN, 3), "\ndumping cfg_file GN.CFG");

    cfg_write("GN.CFG", "GN", "'u:G1\\0a' f:55 t:G2 'u:G\\x01' h:G4");
    struct Case {
        WORD verbosity;
        const char *expected; // after the first line, damaged slots left out
    } cases[] = {
        {0, "\nG1<00>a\nG<01>"},
        {2, "\nG1<00><04> G1<00>a\nG<01><00><04> G<01>"}, // keys as built, end mark too
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.verbosity);
        std::string out = dump_of(MSGTYPE_GN, c.verbosity);
        ASSERT_EQ(out.rfind("\ndumping cfg_file GN.CFG", 0), 0u) << out;
        std::string records;
        size_t at = out.find("\nG");
        for (; at != std::string::npos; at = out.find("\nG", at + 1)) {
            size_t end = out.find('\n', at + 1);
            records += out.substr(at, end == std::string::npos ? end : end - at);
        }
        EXPECT_EQ(records, c.expected) << out;
        EXPECT_EQ(count_of(out, "\nmsg_crc "), 2u) << out;
        EXPECT_EQ(count_of(out, "\nrecord_header_crc "), 2u) << out;
        EXPECT_EQ(out.find("G2"), std::string::npos) << "a damaged record was dumped: " << out;
    }
    std::string out = dump_of(MSGTYPE_GN, 1);
    EXPECT_NE(out.find("\ncrc="), std::string::npos) << out;
}

TEST(CfgDump, ARecordWithoutAKeyIsReportedAndTheDumpGoesOn) {
    start_walk();
    key_records_by_first_field(); // an empty first field gives no key
    cfg_write("GN.CFG", "GN", "'u:\\0X' u:G2");
    std::string out = dump_of(MSGTYPE_GN, 2);
    EXPECT_NE(out.find("Dump: record 0 of GN.CFG has no key"), std::string::npos) << out;
    EXPECT_NE(out.find("\nG2<00><04> G2"), std::string::npos) << out;
}

TEST(CfgDump, AnUnsoundFileIsReportedAndNoPasswordIsWritten) {
    start_walk();
    cfg_write("GN.CFG", "GN", "--bad-header-crc u:G1");
    std::string out = dump_of(MSGTYPE_GN, 0);
    EXPECT_EQ(out.find("G1"), std::string::npos) << out;
    EXPECT_NE(out.find("GN.CFG", out.find("dumping cfg_file GN.CFG") + 10), std::string::npos)
        << out;
    cfg_write("NP.ID", "NP", "'u:user_0\\0alice\\0secret'");
    out = dump_of(MSGTYPE_NP, 0);
    EXPECT_NE(out.find("\ndumping cfg_file NP.ID\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("secret"), std::string::npos) << out;
}

} // namespace
