// Readers that look an output up by its name (or make an input) and then make an input a report
// names before they write the crosspoint: making the input raises the router's input-create
// event, and a record destroyed meanwhile gives its index to the next record made, of any router.
// Each row is a reader's decoder fed the bytes of its protocol; at the make of the input named in
// the row the event destroys the output (or an input the report made before) and makes "TAKER"
// of the same router at its index, which must never get what the reader meant for the record.
#include <memory>

#include "readers/calrec/calrec_console.h"
#include "readers/create_seam.h"
#include "readers/switchers/bpixswr.h"
#include "readers/switchers/foraswrs.h"
#include "readers/tsl/tsl5swr.h"
#include "readers/tsl/tslswr_env.h"
#include "readers/zeb/qrkb50.h"
#include "readers/zeb/qrm60.h"
#include "readers/zeb/qrswr.h"

namespace zeb_test {
namespace {

class KeptUpdate : public TslSwrEnv {
public:
    // Each reader of the table: its decoder bound to router KU with the row's outputs, what
    // comes before the report, and the report.
    void tsl31_start() {
        tsl31_ = std::make_unique<TSL31_STATE>();
        tsl31_state_init(tsl31_.get(), TSL31_TCP_RING, FALSE);
        tsl31_->router = ku_;
        tsl31_->prefix = "TSLSWRC";
    }
    void tsl31_feed(const Bytes &bytes) {
        for (BYTE b : bytes)
            tsl31_frame_byte(tsl31_.get(), b, TRUE);
        tsl31_process(tsl31_.get());
    }
    void tsl31_tally() { tsl31_feed(frame31(5, 0x01, "CAM 5")); }
    // Display 7 shows the bus display's label; its input is gone, so the bus makes it again.
    void tsl31_bus_before() {
        tsl31_feed(frame31(7, 0x00, "CAM X"));
        router_input_destroy(ku_, get_router_input_index(ku_, "7", NT_SECONDARY));
    }
    void tsl31_bus() { tsl31_feed(frame31(100, 0x00, "CAM X")); }

    void tsl5_start() {
        tsl5_ = std::make_unique<TSL5SWR_DECODER>();
        tsl5swr_decoder_clear(tsl5_.get(), &tsl5swru_row, 0);
        tsl5_->router_index = ku_;
        strcpy(tsl5_->router_name, "KU");
    }
    void tsl5_feed(const Bytes &bytes) {
        tsl5swr_receive_block(tsl5_.get(), bytes.data(), static_cast<WORD>(bytes.size()), TRUE);
    }
    void tsl5_tally() { tsl5_feed(tsl5_message(5, 0x0001, "CAM 5")); }
    // The bus follows the label display 40 had before: display 3's, whose input is gone.
    void tsl5_bus_before() {
        tsl5_feed(tsl5_message(3, 0x0000, "C3"));
        tsl5_feed(tsl5_message(40, 0x0000, "C3"));
        router_input_destroy(ku_, get_router_input_index(ku_, "3", NT_SECONDARY));
    }
    void tsl5_bus() { tsl5_feed(tsl5_message(40, 0x0000, "C3")); }

    void qrswr_start() {
        qrswr_ = std::make_unique<QRSWR_STATE>();
        qrswr_state_init(qrswr_.get());
        qrswr_->router = ku_;
        qrswr_->prefix = "QRSWRS";
    }
    void qrswr_feed(const std::string &text) {
        for (unsigned char c : text)
            qrswr_frame_byte(qrswr_.get(), c);
        qrswr_process(qrswr_.get());
    }
    // Address 7 shows the label the bus display of address 12 shows next.
    void qrswr_bus_before() { qrswr_feed("%7D%1SCAM 1%Z"); }
    void qrswr_bus() { qrswr_feed("%12D%1SCAM 1%Z"); }

    void qrkb50_start() {
        qrkb50_ = std::make_unique<QRKB50_PORT>();
        qrkb50_port_clear(qrkb50_.get());
        qrkb50_->router_index = ku_;
    }
    void qrkb50_report() {
        for (unsigned char c : std::string("%12D%CCAM 1%Z"))
            qrkb50_rx_byte(qrkb50_.get(), c);
        qrkb50_rx_message_process(qrkb50_.get());
    }

    void fora_start() {
        ASSERT_TRUE(foraswrs_register());
        ASSERT_TRUE(foraswrs_init());
        fora_ = std::make_unique<FORASWRS_PORT>();
        foraswrs_port_clear(fora_.get());
        fora_->logical_port = 3;
        fora_->router_index = ku_;
    }
    // Sources 1 and 2 on "PGM".
    void fora_report() {
        for (BYTE b : {0xFF, 0x07, 0x01, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00})
            foraswrs_rx_byte(fora_.get(), b);
        foraswrs_rx_message_process(fora_.get());
    }

    void bpix_start() {
        ASSERT_TRUE(bpix_swr_register());
        ASSERT_TRUE(bpix_swr_init());
        bpix_ = &bpix_swr_port_ctrl[0];
        bpix_->router_index = ku_;
        router_info_set(ku_, BPIX_SWR_RINFO_PORT, 1);
    }
    // Sources 2 and 3 on "PGM".
    void bpix_report() {
        std::string reply = "<Switcher><Tally PGM=\"0110\"/></Switcher>\r\n";
        bpix_swr_process_set(bpix_, reinterpret_cast<BYTE *>(reply.data()),
                             static_cast<DWORD>(reply.size()));
    }

    void qrm60_start() {
        qrm60_ = std::make_unique<QRM60_PORT>();
        qrm60_->device_index = ku_;
    }
    // A status item: bus 5 carries input 11 on channel 1.
    void qrm60_report() {
        const BYTE item[] = {0xB6, 0x01, 0x00, 0x05, 0x41, 0x00, 0x0B};
        qrm60_message_decode(qrm60_.get(), item, sizeof item);
    }

    void calrec_start() {
        ASSERT_TRUE(calrece_register());
        ASSERT_TRUE(calrece_init());
        calrec_ = &calrece_port_ctrl[0];
        calrec_->link.router_index = ku_;
        router_info_set(ku_, CALRECE_RINFO_PORT, 1);
    }
    // Aux 1 routes faders 1 and 10: code 0x12, the aux, a byte, the 24-byte map.
    void calrec_report() {
        BYTE frame[] = {0xF1, 28, 0, 0, 0x12, 0x00, 0x00, 0x01, 0x02};
        BYTE sum = 0;
        for (size_t i = 3; i < sizeof frame; i++)
            sum = static_cast<BYTE>(sum + frame[i]);
        for (BYTE b : frame)
            calrece_framing_process(calrec_, b);
        for (int i = 0; i < 22; i++)
            calrece_framing_process(calrec_, 0);
        calrece_framing_process(calrec_, static_cast<BYTE>(-sum));
    }

    void nothing() {}

protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(TslSwrEnv::SetUp());
        ku_ = router("KU");
    }
    void TearDown() override {
        if (bpix_) {
            bpix_->router_index = NULL_MEMIDX;
            router_info_set(ku_, BPIX_SWR_RINFO_PORT, 0);
        }
        if (calrec_) {
            calrec_->link.router_index = NULL_MEMIDX;
            router_info_set(ku_, CALRECE_RINFO_PORT, 0);
        }
        TslSwrEnv::TearDown();
    }

    MEMIDX ku_ = NULL_MEMIDX;
    std::unique_ptr<TSL31_STATE> tsl31_;
    std::unique_ptr<TSL5SWR_DECODER> tsl5_;
    std::unique_ptr<QRSWR_STATE> qrswr_;
    std::unique_ptr<QRKB50_PORT> qrkb50_;
    std::unique_ptr<FORASWRS_PORT> fora_;
    BPIX_SWR *bpix_ = nullptr;
    std::unique_ptr<QRM60_PORT> qrm60_;
    CALRECE_PORT *calrec_ = nullptr;
};

// A reader's path from a look-up to its write: outputs the router has, the output the report
// writes, the input whose make falls between its look-up and its write, and the input the report
// made before it that is destroyed there (nullptr: the output is).
struct Row {
    const char *path;
    std::vector<const char *> outputs;
    const char *output;
    const char *input;
    const char *victim;
    void (KeptUpdate::*start)();
    void (KeptUpdate::*before)();
    void (KeptUpdate::*report)();
};

void PrintTo(const Row &row, std::ostream *os) {
    *os << row.path;
}

using K = KeptUpdate;
const Row rows[] = {
    {"Tsl31Tally",
     {"1", "2", "3", "4"},
     "1",
     "5",
     nullptr,
     &K::tsl31_start,
     &K::nothing,
     &K::tsl31_tally},
    {"Tsl31Bus",
     {"OP100"},
     "OP100",
     "7",
     nullptr,
     &K::tsl31_start,
     &K::tsl31_bus_before,
     &K::tsl31_bus},
    {"Tsl5Tally",
     {"PGM01", "RPGM"},
     "PGM01",
     "5",
     nullptr,
     &K::tsl5_start,
     &K::nothing,
     &K::tsl5_tally},
    {"Tsl5Bus", {"OP40"}, "OP40", "3", nullptr, &K::tsl5_start, &K::tsl5_bus_before, &K::tsl5_bus},
    {"QrSwrBus",
     {"OP12.1"},
     "OP12.1",
     "1.1",
     nullptr,
     &K::qrswr_start,
     &K::qrswr_bus_before,
     &K::qrswr_bus},
    {"QrKb50",
     {"012[1]"},
     "012[1]",
     "CAM 1[1]",
     nullptr,
     &K::qrkb50_start,
     &K::nothing,
     &K::qrkb50_report},
    {"ForABus", {"PGM"}, "PGM", "2", nullptr, &K::fora_start, &K::nothing, &K::fora_report},
    {"ForASource", {"PGM"}, "PGM", "2", "1", &K::fora_start, &K::nothing, &K::fora_report},
    {"BpixBus", {"PGM"}, "PGM", "3", nullptr, &K::bpix_start, &K::nothing, &K::bpix_report},
    {"BpixSource", {"PGM"}, "PGM", "3", "2", &K::bpix_start, &K::nothing, &K::bpix_report},
    {"Qrm60",
     {"006[1]"},
     "006[1]",
     "012[1]",
     nullptr,
     &K::qrm60_start,
     &K::nothing,
     &K::qrm60_report},
    {"CalrecRoute",
     {"AuxRoute:1"},
     "AuxRoute:1",
     "FCH10",
     nullptr,
     &K::calrec_start,
     &K::nothing,
     &K::calrec_report},
    {"CalrecRouteSource",
     {"AuxRoute:1"},
     "AuxRoute:1",
     "FCH10",
     "FCH1",
     &K::calrec_start,
     &K::nothing,
     &K::calrec_report},
};
// Where no input is made between the look-up and the write there is nothing a test can put a
// destroy into: the TSL 5.0 rows of a standing input, the label-protocol colour outputs (the
// address's input is made by its label first), the DYVI and Model 4000 readers (inputs made or
// found before the outputs are looked up) and the M-2100 clear. The Pro-Bel, Horizon and Kayak
// name readers take the path of the rows (look-up, make, write) but reach it only from their
// link tasks over a line, and are not rows here.

class KeptUpdateRows : public KeptUpdate, public ::testing::WithParamInterface<Row> {};

// The record destroyed while the report's input is made, and another made at its index: the
// report's write leaves that record alone (an output taker carries nothing, an input taker is on
// no output) and is refused with one warning, and the input is made.
TEST_P(KeptUpdateRows, ARecordDestroyedWhileTheReportedInputIsMadeLeavesTheOneAtItsIndexAlone) {
    const Row &row = GetParam();
    for (const char *o : row.outputs)
        out(ku_, o);
    ASSERT_NO_FATAL_FAILURE((this->*row.start)());
    (this->*row.before)();
    ASSERT_EQ(get_router_input_index(ku_, row.input, NT_SECONDARY), NULL_MEMIDX)
        << "the report makes its input";
    const MEMIDX output = output_of(ku_, row.output);
    ASSERT_NE(output, NULL_MEMIDX);
    // An input the report itself takes before the seam, made here so that the seam finds it and
    // the report finds it standing.
    const MEMIDX victim = row.victim ? in(ku_, row.victim) : NULL_MEMIDX;
    create_seam_arm(ku_, row.input, output, victim);
    (this->*row.report)();
    create_seam_disarm(ku_);
    ASSERT_FALSE(create_seam.armed) << "the report made input " << row.input;
    ASSERT_EQ(create_seam.taker, create_seam.destroyed) << "the freed place is given out first";
    if (row.victim)
        EXPECT_EQ((" " + carries(ku_, row.output) + " ").find(" TAKER "), std::string::npos)
            << carries(ku_, row.output);
    else
        EXPECT_EQ(carries(ku_, "TAKER"), "");
    EXPECT_NE(get_router_input_index(ku_, row.input, NT_SECONDARY), NULL_MEMIDX);
    EXPECT_EQ(reports_holding("not the record kept"), 1u) << "the write refused, once";
}

INSTANTIATE_TEST_SUITE_P(Readers, KeptUpdateRows, ::testing::ValuesIn(rows),
                         [](const ::testing::TestParamInfo<Row> &info) {
                             return std::string(info.param.path);
                         });

} // namespace
} // namespace zeb_test
