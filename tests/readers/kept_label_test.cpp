// Readers that look an input (or output) up, or make it, and then write its label and tell the
// peer units: the label write raises the router's name-change event, and a record destroyed
// meanwhile gives its index to the next record made, of any router. Each row is a reader fed the
// bytes of its protocol; at the label's event the seam destroys the labelled record and makes
// "TAKER" of the same router at its index, which must neither carry the label nor be told to a
// peer under it.
#include <memory>

#include "readers/create_seam.h"
#include "readers/nvision/nv9000/nv9000.h"
#include "readers/readtake.h"
#include "readers/tsl/tsl5swr.h"
#include "readers/tsl/tslswr_env.h"
#include "readers/zeb/qrswr.h"

namespace zeb_test {
namespace {

// The names the TSL 5.0 decoder's peer hook was given, as the record at the index is named then.
std::vector<std::string> tsl5_told;
void tsl5_names_told(MEMIDX router, MEMIDX input, const char *, WORD, const char *, WORD) {
    char name[IO_NAME_SIZE] = "";
    get_router_input_name(router, name, sizeof name, NT_SECONDARY, input);
    tsl5_told.emplace_back(name);
}

class KeptLabel : public TslSwrEnv {
public:
    void tsl5_start() {
        tsl5_ = std::make_unique<TSL5SWR_DECODER>();
        tsl5swr_decoder_clear(tsl5_.get(), &tsl5swru_row, 0);
        tsl5_->router_index = ku_;
        strcpy(tsl5_->router_name, "KU");
        tsl5_->names_to_peers = tsl5_names_told;
    }
    void tsl5_report() {
        Bytes b = tsl5_message(5, 0x0000, "CAM 5");
        tsl5swr_receive_block(tsl5_.get(), b.data(), static_cast<WORD>(b.size()), TRUE);
    }

    void tsl31_start() {
        tsl31_ = std::make_unique<TSL31_STATE>();
        tsl31_state_init(tsl31_.get(), TSL31_TCP_RING, FALSE);
        tsl31_->router = ku_;
        tsl31_->prefix = "TSLSWRC";
    }
    void tsl31_report() {
        for (BYTE b : frame31(5, 0x00, "CAM 5"))
            tsl31_frame_byte(tsl31_.get(), b, TRUE);
        tsl31_process(tsl31_.get());
    }

    void qrswr_start() {
        qrswr_ = std::make_unique<QRSWR_STATE>();
        qrswr_state_init(qrswr_.get());
        qrswr_->router = ku_;
        qrswr_->prefix = "QRSWRS";
    }
    void qrswr_report() {
        for (unsigned char c : std::string("%7D%1SCAM 7%Z"))
            qrswr_frame_byte(qrswr_.get(), c);
        qrswr_process(qrswr_.get());
    }

    // A name reply for number 12, which labels output 012 and input 012 (made when missing).
    void nv9000_start() { nv9000l_reader.port_ctrl[0].router_index = ku_; }
    void nv9000_report() { nv9000l_io_short_long_name(0, 12, "VT 12"); }

    void nothing() {}

protected:
    void SetUp() override {
        ASSERT_TRUE(zebnet_queues_record_size_register());
        ASSERT_NO_FATAL_FAILURE(TslSwrEnv::SetUp());
        ku_ = router("KU");
        ASSERT_TRUE(peer_.start());
        tsl5_told.clear();
    }
    void TearDown() override {
        nv9000l_reader.port_ctrl[0].router_index = NULL_MEMIDX;
        TslSwrEnv::TearDown();
    }

    // The name records ("IN", "ON") queued for the peer, and the TSL 5.0 hook's names.
    std::vector<std::string> told() {
        std::vector<std::string> out = tsl5_told;
        for (std::string &m : peer_.told())
            out.push_back(m);
        return out;
    }
    // Both labels of a record, "short/long".
    static std::string labels(MEMIDX index, bool output) {
        router_lock lock;
        if (output) {
            const ROUTER_OUTPUT *o = router_output_record(index);
            return o ? std::string(o->short_name) + "/" + o->long_name : "?";
        }
        const ROUTER_INPUT *i = router_input_record(index);
        return i ? std::string(i->short_name) + "/" + i->long_name : "?";
    }

    MEMIDX ku_ = NULL_MEMIDX;
    PeerUnit peer_;
    std::unique_ptr<TSL5SWR_DECODER> tsl5_;
    std::unique_ptr<TSL31_STATE> tsl31_;
    std::unique_ptr<QRSWR_STATE> qrswr_;
};

// A reader's path from its look-up to the label and the tell: the record labelled (an input, or
// an output), whether the report makes it or finds it standing, and the reader.
struct Row {
    const char *path;
    const char *name;
    bool output;
    bool standing;
    void (KeptLabel::*start)();
    void (KeptLabel::*report)();
};

void PrintTo(const Row &row, std::ostream *os) {
    *os << row.path;
}

using K = KeptLabel;
const Row rows[] = {
    {"Tsl5Name", "5", false, false, &K::tsl5_start, &K::tsl5_report},
    {"Tsl31Name", "5", false, false, &K::tsl31_start, &K::tsl31_report},
    {"QrSwrName", "7.1", false, false, &K::qrswr_start, &K::qrswr_report},
    {"Nv9000Output", "012", true, true, &K::nv9000_start, &K::nv9000_report},
    {"Nv9000Input", "012", false, true, &K::nv9000_start, &K::nv9000_report},
};
// Readers that write a label and tell no peer have nothing between their look-up and their write
// that a test can put a destroy into (the write's event is the first the reader raises): the
// Calrec, Pro-Bel, Blackmagic switcher, S-Core, DD35 and scoreboard-reset labels. The Quartz,
// Videohub, Harris, Utah, PESA, GV, SMS7000, Daktronics and OES readers tell the peers through
// the same helper as the rows, but reach it only through their links' receive paths, and are not
// rows here; the Kayak names receiver has rows of its own (bts/swracos_label_test.cpp).

class KeptLabelRows : public KeptLabel, public ::testing::WithParamInterface<Row> {};

// The labelled record destroyed by its own label's event, and another made at its index: the
// peers hear nothing of that other record, which carries no label, and the tell is refused with
// one warning.
TEST_P(KeptLabelRows, ARecordDestroyedByItsLabelsEventIsNeitherLabelledNorToldToThePeers) {
    const Row &row = GetParam();
    ASSERT_NO_FATAL_FAILURE((this->*row.start)());
    if (row.standing)
        row.output ? out(ku_, row.name) : in(ku_, row.name);
    if (row.output)
        in(ku_, row.name); // the reply labels both, the input after the output
    name_seam_arm(ku_, row.name, row.output);
    (this->*row.report)();
    name_seam_disarm(ku_);
    ASSERT_FALSE(name_seam.armed) << "the report labelled " << row.name;
    ASSERT_EQ(name_seam.taker, name_seam.destroyed) << "the freed place is given out first";
    EXPECT_EQ(labels(name_seam.taker, row.output), "/");
    for (const std::string &t : told())
        EXPECT_EQ(t.find("TAKER"), std::string::npos) << t;
    EXPECT_EQ(reports_holding("not the record kept"), 1u) << "the tell refused, once";
}

INSTANTIATE_TEST_SUITE_P(Readers, KeptLabelRows, ::testing::ValuesIn(rows),
                         [](const ::testing::TestParamInfo<Row> &info) {
                             return std::string(info.param.path);
                         });

// A kept record's labels and name, written after it was destroyed and another made at its index,
// are refused with one warning each, and the other record keeps none of them.
TEST_F(KeptLabel, KeptSettersLeaveTheRecordMadeAtADestroyedOnesIndexAlone) {
    const ROUTER_KEPT input = router_input_kept(in(ku_, "A"));
    const ROUTER_KEPT output = router_output_kept(out(ku_, "OA"));
    router_input_destroy(ku_, input.index);
    router_output_destroy(ku_, output.index);
    const MEMIDX other = router("KV");
    ASSERT_EQ(in(other, "B"), input.index);
    ASSERT_EQ(out(other, "OB"), output.index);
    EXPECT_FALSE(set_router_input_label_kept(input, "CAM", 3, "CAMERA", 6));
    EXPECT_FALSE(set_router_input_name_kept(input, "CAM", "CAMERA"));
    EXPECT_FALSE(set_router_output_label_kept(output, "MON", 3, "MONITOR", 7));
    EXPECT_FALSE(reader_input_label(other, input, "CAM", 3, "CAMERA", 6, reader_tell::written));
    EXPECT_EQ(labels(input.index, false), "/");
    EXPECT_EQ(labels(output.index, true), "/");
    EXPECT_TRUE(told().empty());
    EXPECT_EQ(reports_holding("not the record kept"), 4u);
    // Still the record kept: written.
    const ROUTER_KEPT b = router_input_kept(input.index);
    EXPECT_TRUE(set_router_input_label_kept(b, "CAM", 3, "CAMERA", 6));
    EXPECT_EQ(labels(b.index, false), "CAM/CAMERA");
}

} // namespace
} // namespace zeb_test
