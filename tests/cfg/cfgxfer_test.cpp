// The transfer walk over record files made by the outside writer (cfgtool.py): the records of
// the transferable types in load order, free and damaged slots passed over, the ends of a walk.
#include "cfg/cfgxfer.h"

#include <algorithm>
#include <string>
#include <vector>

#include "cfg/cfg_env.h"
#include "exec/rws.h"

using namespace zeb_test;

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

TEST(CfgTransfer, AnUnsoundFileEndsTheTransferThere) {
    start_walk();
    write_files("u:P1");
    cfg_write("DR.CFG", "DR", "--bad-header-crc u:R1");
    capture();
    Walk w = walk_all();
    std::string out = captured();
    ASSERT_TRUE(w.finished);
    EXPECT_EQ(joined(w.records), "DI70a4d0007000000|VCSpeed");
    EXPECT_EQ(w.lengths.back(), 0);
    EXPECT_NE(out.find("Transfer ends at unsound DR.CFG"), std::string::npos) << out;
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

} // namespace
