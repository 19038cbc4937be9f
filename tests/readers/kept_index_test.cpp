// Readers that keep a router output's or input's index from one hold of the router model to the
// next: another writer may delete that record while the reader runs, and the model gives its index
// to the next record made. Each row's reader is driven by its switcher's own bytes; the record
// that took the index must never be written as the reader's, and the reader's record, made again,
// takes the switcher's state.
#include "readers/gv/kahuna_env.h"
#include "readers/gv/kayenne/kayenne.h"

namespace zeb_test {
namespace {

// A Kayenne set: the thirteen status tables and the marker.
std::string kayenne_set(const std::vector<BYTE> &op2) {
    std::string s;
    for (int i = 0; i < 5; i++)
        s += kayenne_frame(0, i, std::vector<BYTE>(39));
    s += kayenne_frame(1, 0, std::vector<BYTE>(12));
    s += kayenne_frame(2, 0, std::vector<BYTE>(8));
    for (int i = 0; i < 6; i++)
        s += kayenne_frame(3, i, i == 2 ? op2 : std::vector<BYTE>(10));
    return s + "\xFD\xF2";
}

class KeptIndex : public KahunaEnv {
public:
    // Each reader of the table: set up on the fixture's port, and a set of its switcher whose
    // select bus takes input number source.
    void kalypso_start() { switcher(); }
    void kalypso_select(BYTE source) {
        KalypsoSet set;
        set.op[0][0] = source;
        KalypsoEnv::feed(kalypso_port_of(PORT), set.bytes());
    }
    void kahuna_start() { kahuna(); }
    void kahuna_select(BYTE source) {
        KahunaSet set;
        set.op(3)[0] = source;
        if (learned() != 0x7FF)
            learn(kahuna_port_of(PORT), set);
        else
            feed_after(kahuna_port_of(PORT), 100, set.bytes());
    }
    void kayenne_start() {
        sw_ = router("KY1");
        {
            router_lock lock;
            ROUTER *rec = router_record(sw_);
            rec->model = RM_GVKAYENNE;
            rec->flags = (rec->flags & ~RF_IMPLICIT) | RF_EXPLICIT;
        }
        router_register(get_physical_port(RM_GVKAYENNE, PORT), sw_, TRUE, kayenne_init_fnc);
        EXPECT_TRUE(kayenne_setup(PORT, 0, 0, 0, 0, "", RM_GVKAYENNE, sw_, TRUE));
    }
    void kayenne_select(BYTE source) {
        std::vector<BYTE> op2(10);
        op2[2] = source;
        const std::string bytes = kayenne_set(op2);
        kayenne_rx_chunk(kayenne_port_of(PORT), reinterpret_cast<const BYTE *>(bytes.data()),
                         static_cast<WORD>(bytes.size()));
    }

protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(KahunaEnv::SetUp());
        ASSERT_TRUE(kayenne_register());
        ASSERT_TRUE(kayenne_init());
    }
    void TearDown() override {
        if (kayenne_port_of(PORT) && kayenne_port_of(PORT)->router_index == sw_)
            kayenne_remove(PORT, sw_, TRUE);
        KahunaEnv::TearDown();
    }
};

// A reader that keeps its buses' outputs and its inputs for the whole connection; bus names the
// select bus its select writes.
struct Row {
    const char *reader;
    const char *bus;
    void (KeptIndex::*start)();
    void (KeptIndex::*select)(BYTE source);
};

void PrintTo(const Row &row, std::ostream *os) {
    *os << row.reader;
}

const Row rows[] = {
    {"Kalypso", "OP1", &KeptIndex::kalypso_start, &KeptIndex::kalypso_select},
    {"Kahuna", "OP25", &KeptIndex::kahuna_start, &KeptIndex::kahuna_select},
    {"Kayenne", "OP17", &KeptIndex::kayenne_start, &KeptIndex::kayenne_select},
};

class KeptIndexRows : public KeptIndex, public ::testing::WithParamInterface<Row> {};

// The bus's output deleted while the reader runs, a record of another name made in its place
// (taking its index) and the bus's output made again: the switcher's next set selects on the
// output of the bus's name, never on the record that took the index.
TEST_P(KeptIndexRows, ABusOutputMadeAgainIsFoundAgainAndItsOldIndexLeftAlone) {
    const Row &row = GetParam();
    (this->*row.start)();
    (this->*row.select)(12);
    ASSERT_EQ(carries(row.bus), "12");
    const MEMIDX old = get_router_output_index(sw_, row.bus, NT_SECONDARY);
    router_output_destroy(sw_, old);
    const MEMIDX taker = create_router_output(sw_, "TAKER", NT_SECONDARY, OPT_SWITCH, CT_PREDEFINED,
                                              CM_CREATE_NEW, NULL_MEMIDX);
    ASSERT_EQ(taker, old) << "the freed place is given out first";
    ASSERT_NE(create_router_output(sw_, row.bus, NT_SECONDARY, OPT_SWITCH, CT_PREDEFINED,
                                   CM_CREATE_NEW, NULL_MEMIDX),
              NULL_MEMIDX);
    (this->*row.select)(13);
    EXPECT_EQ(carries("TAKER"), "");
    EXPECT_EQ(carries(row.bus), "13");
}

// An input the reader made deleted, and a record of another name made in its place: the input's
// number, selected again, selects the input of its name (made again), never the other record.
TEST_P(KeptIndexRows, AnInputDeletedIsMadeAgainAndItsOldIndexLeftAlone) {
    const Row &row = GetParam();
    (this->*row.start)();
    (this->*row.select)(12);
    ASSERT_EQ(carries(row.bus), "12");
    const MEMIDX old = input_of("12");
    router_input_destroy(sw_, old);
    const MEMIDX taker =
        create_router_input(sw_, "TAKER", NT_SECONDARY, CM_CREATE_NEW, NULL_MEMIDX);
    ASSERT_EQ(taker, old) << "the freed place is given out first";
    (this->*row.select)(13);
    (this->*row.select)(12);
    EXPECT_EQ(carries(row.bus), "12");
    EXPECT_NE(input_of("12"), taker);
}

// The reader's router's event callback, passed through, that once destroys the bus's output
// and makes another output of the same router at its index when the reader makes a new input:
// the reader checks the bus output and then makes the input a select needs before it writes the
// crosspoint, so this is a destroy that falls between the check and the write.
struct Interruption {
    COMM_INIT_FNC reader = nullptr;
    MEMIDX router = NULL_MEMIDX;
    MEMIDX bus = NULL_MEMIDX;
    MEMIDX taker = NULL_MEMIDX;
    bool armed = false;
};
Interruption interruption;

BOOL interrupting_init(PPORT port, MEMIDX router, MEMIDX index, WORD event) {
    BOOL result = interruption.reader(port, router, index, event);
    if (event == INPEVT_CREATE && interruption.armed) {
        interruption.armed = false;
        router_output_destroy(interruption.router, interruption.bus);
        interruption.taker =
            create_router_output(interruption.router, "TAKER", NT_SECONDARY, OPT_SWITCH,
                                 CT_PREDEFINED, CM_CREATE_NEW, NULL_MEMIDX);
    }
    return result;
}

// The bus's output destroyed between the reader's check of it and its write, and a record of
// the same router made at its index: the write leaves that record alone, and the bus's output
// made again takes the next select.
TEST_P(KeptIndexRows, ABusOutputDestroyedAfterItsCheckLeavesTheRecordMadeAtItsIndexAlone) {
    const Row &row = GetParam();
    (this->*row.start)();
    (this->*row.select)(12);
    ASSERT_EQ(carries(row.bus), "12");
    ASSERT_EQ(input_of("13"), NULL_MEMIDX) << "the next select makes its input";
    interruption = {};
    interruption.router = sw_;
    interruption.bus = get_router_output_index(sw_, row.bus, NT_SECONDARY);
    {
        router_lock lock;
        ROUTER *rec = router_record(sw_);
        interruption.reader = rec->init_fnc;
        rec->init_fnc = interrupting_init;
    }
    interruption.armed = true;
    (this->*row.select)(13);
    {
        router_lock lock;
        router_record(sw_)->init_fnc = interruption.reader;
    }
    ASSERT_FALSE(interruption.armed) << "the select made input 13";
    ASSERT_EQ(interruption.taker, interruption.bus) << "the freed place is given out first";
    EXPECT_EQ(carries("TAKER"), "");
    ASSERT_NE(create_router_output(sw_, row.bus, NT_SECONDARY, OPT_SWITCH, CT_PREDEFINED,
                                   CM_CREATE_NEW, NULL_MEMIDX),
              NULL_MEMIDX);
    (this->*row.select)(14);
    EXPECT_EQ(carries("TAKER"), "");
    EXPECT_EQ(carries(row.bus), "14");
}

INSTANTIATE_TEST_SUITE_P(Readers, KeptIndexRows, ::testing::ValuesIn(rows),
                         [](const ::testing::TestParamInfo<Row> &info) {
                             return std::string(info.param.reader);
                         });

} // namespace
} // namespace zeb_test
