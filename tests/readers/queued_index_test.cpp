// Readers that queue a new output or input for its first query and mark it in its driver word 4
// while it waits: the record may be destroyed while it waits, and the model gives its index to the
// next record made, of any router. Each row's reader is set up with its task held at the unit's
// start, and its own queue steps are run here: the record that took the index (whose word 4 its
// own reader set) is never cleared or queried as the queued one, and the record made again is
// queued and taken as a fresh one.
#include <array>
#include <functional>
#include <string>

#include "comm/devsetup.h"
#include "comm/serial/async.h"
#include "readers/harris/hlrce.h"
#include "readers/pesa/pesaa.h"
#include "readers/pesa/pesae.h"
#include "readers/pesa/pesaelink.h"
#include "readers/pesa/pesaser.h"
#include "readers/reader_env.h"
#include "readers/utah/utahe.h"
#include "router/forms.h"
#include "router/routerio.h"
#include "router/xpt.h"
#include "support/pty.h"

namespace zeb_test {
namespace {

constexpr WORD QUEUED = 4; // the "queued" driver word of every row's reader
constexpr LPORT SERIAL_PORT = 3;
constexpr WORD SIMULATE_FLAG = 47; // the TCP readers' "send nothing" debug flag

class QueuedIndex : public ReaderEnv {
public:
    // Each reader: set up on router r with its task held; its queue's new entries moved in
    // (settle); one turn of its first-query step, giving the output it took where the step says.
    MEMIDX reader_router(const char *name, WORD model, COMM_INIT_FNC init_fnc, PPORT port = 0) {
        MEMIDX r = router(name);
        {
            router_lock lock;
            ROUTER *rec = router_record(r);
            rec->model = model;
            rec->flags = (rec->flags & ~RF_IMPLICIT) | RF_EXPLICIT;
        }
        router_register(port, r, TRUE, init_fnc);
        return r;
    }

    void hlrce_start() {
        r_ = reader_router("LR", RM_HLRCE, hlrce_init_fnc);
        ASSERT_TRUE(hlrce_setup(0, 0x7F000001u, 0, 0, 0, ":1", RM_HLRCE, r_, TRUE));
        remove_ = [this] { hlrce_remove(0, r_, TRUE); };
    }
    HLRC_PORT *hlrce_record() {
        return &hlrce_port_ctrl[router_info_get(r_, HLRCE_RINFO_PORT, nullptr) - 1];
    }
    void hlrce_settle() {
        for (int i = 0; i < 8; i++)
            hlrce_init_fnc_check(hlrce_record());
    }
    MEMIDX hlrce_turn() {
        hlrce_tx_request_check(hlrce_record());
        return NULL_MEMIDX;
    }

    void utahe_start() {
        r_ = reader_router("UE", RM_UTAHE, utahe_init_fnc);
        ASSERT_TRUE(utahe_setup(0, 0x7F000001u, 0, 0, 0, ":1", RM_UTAHE, r_, TRUE));
        remove_ = [this] { utahe_remove(0, r_, TRUE); };
    }
    UTAHE_PORT *utahe_record() {
        return &utahe_port_ctrl[router_info_get(r_, UTAHE_RINFO_PORT, nullptr) - 1];
    }
    void utahe_settle() {
        for (int i = 0; i < 8; i++)
            utahe_init_fnc_check(utahe_record());
    }
    MEMIDX utahe_turn() {
        utahe_record()->response_timer = 0; // a query's answer is not waited for here
        utahe_request_check(utahe_record());
        return NULL_MEMIDX;
    }

    void pesa_start() {
        char path[256] = "";
        ASSERT_TRUE(comasync_port_path(SERIAL_PORT, path, sizeof path));
        ASSERT_TRUE(pty_.open_at("", path));
        r_ = reader_router("PS", RM_PESALYNXA, comm_models[RM_PESALYNXA].hdlr.init_fnc,
                           get_physical_port(RM_PESALYNXA, SERIAL_PORT));
        ASSERT_TRUE(comm_models[RM_PESALYNXA].hdlr.setup(SERIAL_PORT, 0, 0, 0, 0, "", RM_PESALYNXA,
                                                         r_, TRUE));
        remove_ = [this] { comm_models[RM_PESALYNXA].hdlr.remove(SERIAL_PORT, r_, TRUE); };
    }
    PESA_PORT *pesa_record() { return pesaser_port_of(&pesaa_family, SERIAL_PORT); }
    void pesa_settle() { pesaser_init_fnc_check(pesa_record()); }
    MEMIDX pesa_turn() { return pesaser_new_bus_take(pesa_record()); }

    void pesae_start() { pesaelink_start(&pesae_dialect, "PE", pesae_init_fnc); }
    void pesane_start() { pesaelink_start(&pesane_dialect, "PN", pesane_init_fnc); }
    void pesaelink_start(const PESAE_DIALECT *d, const char *name, COMM_INIT_FNC init_fnc) {
        dialect_ = d;
        r_ = reader_router(name, d->model, init_fnc);
        ASSERT_TRUE(pesaelink_setup(d, 0x7F000001u, 0, r_));
        remove_ = [this] { pesaelink_remove(dialect_, r_); };
    }
    void pesaelink_settle() {}
    MEMIDX pesaelink_turn() { return pesaelink_new_bus_take(pesaelink_port_of(dialect_, r_)); }

    // The router's next reader set up through the device set-up, and what it must do then.
    void hlrce_take_over_by_set_up(WORD from);
    void pesa_take_over_by_set_up(WORD from);
    void hlrce_queries_both(MEMIDX first, MEMIDX second);
    void pesa_queries_both_by_name(MEMIDX first, MEMIDX second);

    static WORD output_mark(MEMIDX o) { return reader_output_word(o, QUEUED); }
    static WORD input_mark(MEMIDX i) { return reader_input_word(i, QUEUED); }

protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_output_control(true));
        ASSERT_TRUE(hlrce_register());
        ASSERT_TRUE(hlrce_init());
        ASSERT_TRUE(utahe_register());
        ASSERT_TRUE(utahe_init());
        ASSERT_TRUE(pesaa_register());
        ASSERT_TRUE(pesalynxa_init());
        ASSERT_TRUE(pesae_register());
        ASSERT_TRUE(pesane_register());
        ASSERT_TRUE(pesae_init());
        ASSERT_TRUE(pesane_init());
        pesaser_startup_wait_ms = 0;
        debug_flag[SIMULATE_FLAG] = 1;
        // The tasks wait for the unit's start while the test runs their steps.
        ResetEvent(cfg_setup_wait_ctrl[1]);
        forget_output();
    }
    void TearDown() override {
        if (remove_)
            remove_();
        SetEvent(cfg_setup_wait_ctrl[1]);
        debug_flag[SIMULATE_FLAG] = 0;
        RouterEnv::TearDown();
    }

    MEMIDX r_ = NULL_MEMIDX;
    const PESAE_DIALECT *dialect_ = nullptr;
    std::function<void()> remove_;
    PtyPair pty_;
};

// A reader's first-query queue of outputs or of inputs.
struct Row {
    const char *reader;
    BOOL output;
    void (QueuedIndex::*start)();
    void (QueuedIndex::*settle)();
    MEMIDX (QueuedIndex::*turn)(); // the output the turn took, when the step gives it back
    bool turn_tells;
};

void PrintTo(const Row &row, std::ostream *os) {
    *os << row.reader << (row.output ? " output" : " input");
}

const Row rows[] = {
    {"Hlrce", TRUE, &QueuedIndex::hlrce_start, &QueuedIndex::hlrce_settle, &QueuedIndex::hlrce_turn,
     false},
    {"Hlrce", FALSE, &QueuedIndex::hlrce_start, &QueuedIndex::hlrce_settle,
     &QueuedIndex::hlrce_turn, false},
    {"Utahe", TRUE, &QueuedIndex::utahe_start, &QueuedIndex::utahe_settle, &QueuedIndex::utahe_turn,
     false},
    {"Utahe", FALSE, &QueuedIndex::utahe_start, &QueuedIndex::utahe_settle,
     &QueuedIndex::utahe_turn, false},
    {"PesaSerial", TRUE, &QueuedIndex::pesa_start, &QueuedIndex::pesa_settle,
     &QueuedIndex::pesa_turn, true},
    {"PesaE", TRUE, &QueuedIndex::pesae_start, &QueuedIndex::pesaelink_settle,
     &QueuedIndex::pesaelink_turn, true},
    {"PesaNE", TRUE, &QueuedIndex::pesane_start, &QueuedIndex::pesaelink_settle,
     &QueuedIndex::pesaelink_turn, true},
};

class QueuedIndexRows : public QueuedIndex, public ::testing::WithParamInterface<Row> {
protected:
    MEMIDX make(MEMIDX router, const char *name, BOOL output) {
        return output ? create_router_output(router, name, NT_SECONDARY, OPT_SWITCH, CT_PREDEFINED,
                                             CM_CREATE_NEW, NULL_MEMIDX)
                      : create_router_input(router, name, NT_SECONDARY, CM_CREATE_NEW, NULL_MEMIDX);
    }
    WORD mark(MEMIDX index, BOOL output) { return output ? output_mark(index) : input_mark(index); }
    // The record made again under its name after the other record took its index: queued and
    // taken as a new record, the other record's mark left as it was.
    void made_again_is_queued_and_taken(const Row &row, MEMIDX taker) {
        const MEMIDX again = make(r_, "005[1]", row.output);
        ASSERT_NE(again, NULL_MEMIDX);
        (this->*row.settle)();
        EXPECT_EQ(mark(again, row.output), 1);
        MEMIDX took = (this->*row.turn)();
        if (row.turn_tells) {
            EXPECT_EQ(took, again);
        }
        EXPECT_EQ(mark(again, row.output), 0);
        EXPECT_EQ(mark(taker, row.output), 1);
    }
};

// The queued record destroyed, a record of another router made at its index and marked there by
// its own reader, the queue's turn run: the other record keeps its mark and is not taken; the
// record made again is queued and taken.
TEST_P(QueuedIndexRows, AQueuedRecordDestroyedLeavesTheRecordAtItsIndexAlone) {
    const Row &row = GetParam();
    ASSERT_NO_FATAL_FAILURE((this->*row.start)());
    const MEMIDX queued = make(r_, "005[1]", row.output);
    ASSERT_NE(queued, NULL_MEMIDX);
    (this->*row.settle)();
    ASSERT_EQ(mark(queued, row.output), 1);
    if (row.output)
        router_output_destroy(r_, queued);
    else
        router_input_destroy(r_, queued);
    const MEMIDX other = router("OTHER");
    const MEMIDX taker = make(other, "TAKER", row.output);
    ASSERT_EQ(taker, queued) << "the freed place is given out first";
    if (row.output)
        router_output_info_set(taker, QUEUED, 1);
    else
        router_input_info_set(taker, QUEUED, 1);
    for (int turn = 0; turn < 2; turn++) {
        MEMIDX took = (this->*row.turn)();
        if (row.turn_tells) {
            EXPECT_EQ(took, NULL_MEMIDX) << "turn " << turn;
        }
    }
    EXPECT_EQ(mark(taker, row.output), 1) << "the other record's own mark";
    made_again_is_queued_and_taken(row, taker);
    // A query of the other router's record through this router reports a broken index.
    EXPECT_FALSE(said("rtridx mismatch"));
}

std::string row_name(const ::testing::TestParamInfo<Row> &info) {
    return std::string(info.param.reader) + (info.param.output ? "Output" : "Input");
}

INSTANTIATE_TEST_SUITE_P(Readers, QueuedIndexRows, ::testing::ValuesIn(rows), row_name);

// The readers whose router event is worked off later by reading the record it names. Left out:
// Utahe's and PesaSerial's events and Hlrce's input event only queue the record, and their move
// into the queue already keeps only a record of the reader's router; a record of that router made
// at the index has an event of its own and is rightly queued as itself. PesaE and PesaNE queue in
// the event's own call.
const Row event_rows[] = {
    {"Hlrce", TRUE, &QueuedIndex::hlrce_start, &QueuedIndex::hlrce_settle, &QueuedIndex::hlrce_turn,
     false},
};

class QueuedEventRows : public QueuedIndexRows {};

// The record destroyed while its creation event waits for the task, a record of another router
// made at its index and marked there by its own reader, then the event worked off: the other
// record is neither read through this router nor queued; the record made again is queued and
// taken.
TEST_P(QueuedEventRows, AnEventWaitingForARecordDestroyedLeavesTheRecordAtItsIndexAlone) {
    const Row &row = GetParam();
    ASSERT_NO_FATAL_FAILURE((this->*row.start)());
    const MEMIDX made = make(r_, "005[1]", row.output);
    ASSERT_NE(made, NULL_MEMIDX);
    if (row.output)
        router_output_destroy(r_, made);
    else
        router_input_destroy(r_, made);
    const MEMIDX taker = make(router("OTHER"), "TAKER", row.output);
    ASSERT_EQ(taker, made) << "the freed place is given out first";
    if (row.output)
        router_output_info_set(taker, QUEUED, 1);
    else
        router_input_info_set(taker, QUEUED, 1);
    (this->*row.settle)();
    for (int turn = 0; turn < 2; turn++) {
        MEMIDX took = (this->*row.turn)();
        if (row.turn_tells) {
            EXPECT_EQ(took, NULL_MEMIDX) << "turn " << turn;
        }
    }
    EXPECT_EQ(mark(taker, row.output), 1) << "the other record's own mark";
    EXPECT_FALSE(said("rtridx mismatch"));
    made_again_is_queued_and_taken(row, taker);
    EXPECT_FALSE(said("rtridx mismatch"));
}

INSTANTIATE_TEST_SUITE_P(Readers, QueuedEventRows, ::testing::ValuesIn(event_rows), row_name);

// Every reader's queue of outputs: each is removed with outputs waiting, and the router then set
// up for the Harris LRC reader, the reader that passes over an output it finds marked as waiting
// when it is offered it (for the Hlrce row, the same reader set up again).
const Row set_up_again_rows[] = {
    {"Hlrce", TRUE, &QueuedIndex::hlrce_start, &QueuedIndex::hlrce_settle, &QueuedIndex::hlrce_turn,
     false},
    {"Utahe", TRUE, &QueuedIndex::utahe_start, &QueuedIndex::utahe_settle, &QueuedIndex::utahe_turn,
     false},
    {"PesaSerial", TRUE, &QueuedIndex::pesa_start, &QueuedIndex::pesa_settle,
     &QueuedIndex::pesa_turn, true},
    {"PesaE", TRUE, &QueuedIndex::pesae_start, &QueuedIndex::pesaelink_settle,
     &QueuedIndex::pesaelink_turn, true},
    {"PesaNE", TRUE, &QueuedIndex::pesane_start, &QueuedIndex::pesaelink_settle,
     &QueuedIndex::pesaelink_turn, true},
};

class SetUpAgainRows : public QueuedIndexRows {
protected:
    // The Harris LRC reader set up for the row's router, which the device set-up then offers
    // every output of the router.
    void hlrce_take_over() {
        {
            router_lock lock;
            router_record(r_)->model = RM_HLRCE;
        }
        router_register(0, r_, TRUE, hlrce_init_fnc);
        ASSERT_TRUE(hlrce_setup(0, 0x7F000001u, 0, 0, 0, ":1", RM_HLRCE, r_, TRUE));
        remove_ = [this] { hlrce_remove(0, r_, TRUE); };
        router_outputs_init(r_);
    }
};

// The reader removed while outputs wait for their first query, then a reader set up for the
// router and offered its outputs: they are queued and taken at once, not left for the periodic
// poll.
TEST_P(SetUpAgainRows, OutputsWaitingAtRemovalAreQueuedAtOnceByTheReaderSetUpNext) {
    const Row &row = GetParam();
    ASSERT_NO_FATAL_FAILURE((this->*row.start)());
    const MEMIDX first = make(r_, "005[1]", TRUE);
    const MEMIDX second = make(r_, "006[1]", TRUE);
    ASSERT_NE(first, NULL_MEMIDX);
    ASSERT_NE(second, NULL_MEMIDX);
    (this->*row.settle)();
    ASSERT_EQ(output_mark(first), 1);
    ASSERT_EQ(output_mark(second), 1);
    remove_();
    remove_ = nullptr;
    ASSERT_NO_FATAL_FAILURE(hlrce_take_over());
    hlrce_settle();
    for (MEMIDX waiting : {first, second}) {
        EXPECT_EQ(output_mark(waiting), 1) << waiting;
        hlrce_turn();
        EXPECT_EQ(output_mark(waiting), 0) << "queried at once: " << waiting;
    }
}

INSTANTIATE_TEST_SUITE_P(Readers, SetUpAgainRows, ::testing::ValuesIn(set_up_again_rows), row_name);

// A router's model changed, or its device moved to another address, while its outputs carry the
// driver words the reader before set on them (rows taken from the device-model table: models
// whose readers keep words in outputs). The reader next is set up through the device set-up, as
// a changed router record sets it up, and must take every output as a fresh one: none passed
// over for another reader's "waiting" mark, no other reader's word read as its own number.
// Left out as the earlier reader: readers whose removal gives their words back (the GV
// switchers, EOS2000's queue places) and those whose words no reader here reads as its own.
struct WordsLeft {
    WORD word, value;
};
struct ModelChangeRow {
    const char *name;
    WORD from; // the model whose reader left the words
    WORD to;   // the model of the reader set up next
    std::array<WordsLeft, 4> words;
    void (QueuedIndex::*take_over)(WORD from);
    void (QueuedIndex::*check)(MEMIDX first, MEMIDX second);
};

void PrintTo(const ModelChangeRow &row, std::ostream *os) {
    *os << row.name;
}

class ModelChangeRows : public QueuedIndex, public ::testing::WithParamInterface<ModelChangeRow> {};

void QueuedIndex::hlrce_take_over_by_set_up(WORD from) {
    ASSERT_TRUE(comm_device_setup(my_interface_no, 0, 0x7F000002u, 0, 0, 0, RM_HLRCE, from, ":1",
                                  r_, FALSE));
    remove_ = [this] { comm_device_remove(NULL_SDVIDX, r_, 0, RM_HLRCE); };
}

void QueuedIndex::pesa_take_over_by_set_up(WORD from) {
    char path[256] = "";
    ASSERT_TRUE(comasync_port_path(SERIAL_PORT, path, sizeof path));
    ASSERT_TRUE(pty_.open_at("", path));
    PPORT port = get_physical_port(RM_PESALYNXA, SERIAL_PORT);
    ASSERT_TRUE(
        comm_device_setup(my_interface_no, port, 0, 0, 0, 0, RM_PESALYNXA, from, "", r_, FALSE));
    remove_ = [this, port] { comm_device_remove(NULL_SDVIDX, r_, port, RM_PESALYNXA); };
}

// Both outputs queued for their first query when offered, and queried at the first two turns.
void QueuedIndex::hlrce_queries_both(MEMIDX first, MEMIDX second) {
    hlrce_settle();
    for (MEMIDX waiting : {first, second}) {
        EXPECT_EQ(output_mark(waiting), 1) << "queued when offered: " << waiting;
        hlrce_turn();
        EXPECT_EQ(output_mark(waiting), 0) << "queried at once: " << waiting;
    }
}

// Both outputs taken in turn, each queried by the number and level its own name gives.
void QueuedIndex::pesa_queries_both_by_name(MEMIDX first, MEMIDX second) {
    pesa_settle();
    for (MEMIDX waiting : {first, second}) {
        EXPECT_EQ(pesa_turn(), waiting);
        WORD by_name = 0, level_by_name = 0;
        ASSERT_TRUE(get_router_numeric_output_and_level(r_, waiting, NT_SECONDARY, &by_name,
                                                        &level_by_name));
        WORD number = 0, level = 0, levels = 0;
        ASSERT_TRUE(pesaser_output_number(pesa_record(), waiting, &number, &level, &levels));
        EXPECT_EQ(number, by_name) << waiting;
        EXPECT_EQ(level, level_by_name) << waiting;
    }
}

const ModelChangeRow model_change_rows[] = {
    // A line-21 decoder line: word 0 "attached", word 1 its decoder's slot.
    {"Qrl21ToPesaSerial",
     RM_QRL21,
     RM_PESALYNXA,
     {{{0, 1}, {1, 2}}},
     &QueuedIndex::pesa_take_over_by_set_up,
     &QueuedIndex::pesa_queries_both_by_name},
    // The NV UDP reader: words 0-2 its cached destination and level, word 4 "queued".
    {"NvudpToHlrce",
     RM_NVUDP,
     RM_HLRCE,
     {{{0, 1}, {1, 40}, {2, 3}, {4, 1}}},
     &QueuedIndex::hlrce_take_over_by_set_up,
     &QueuedIndex::hlrce_queries_both},
    {"NvudpToPesaSerial",
     RM_NVUDP,
     RM_PESALYNXA,
     {{{0, 1}, {1, 40}, {2, 3}, {4, 1}}},
     &QueuedIndex::pesa_take_over_by_set_up,
     &QueuedIndex::pesa_queries_both_by_name},
    // The same model moved to another address: its earlier device's "queued" marks.
    {"HlrceMoved",
     RM_HLRCE,
     RM_HLRCE,
     {{{4, 1}}},
     &QueuedIndex::hlrce_take_over_by_set_up,
     &QueuedIndex::hlrce_queries_both},
};

// The outputs made under the earlier reader, its words on them as it sets them, the record's
// model changed and the next reader set up on the router: it takes both outputs afresh.
TEST_P(ModelChangeRows, TheReaderSetUpNextTakesEveryOutputAsAFreshOne) {
    const ModelChangeRow &row = GetParam();
    r_ = reader_router("CHANGED", row.from, nullptr);
    const MEMIDX first = create_router_output(r_, "005[1]", NT_SECONDARY, OPT_SWITCH, CT_PREDEFINED,
                                              CM_CREATE_NEW, NULL_MEMIDX);
    const MEMIDX second = create_router_output(r_, "006[2]", NT_SECONDARY, OPT_SWITCH,
                                               CT_PREDEFINED, CM_CREATE_NEW, NULL_MEMIDX);
    ASSERT_NE(first, NULL_MEMIDX);
    ASSERT_NE(second, NULL_MEMIDX);
    for (MEMIDX o : {first, second})
        for (const WordsLeft &w : row.words)
            if (w.value)
                router_output_info_set(o, w.word, w.value);
    router_register(0, r_, FALSE, nullptr);
    {
        router_lock lock;
        router_record(r_)->model = row.to;
    }
    ASSERT_NO_FATAL_FAILURE((this->*row.take_over)(row.from));
    (this->*row.check)(first, second);
    EXPECT_FALSE(said("rtridx mismatch"));
}

std::string model_change_row_name(const ::testing::TestParamInfo<ModelChangeRow> &info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Readers, ModelChangeRows, ::testing::ValuesIn(model_change_rows),
                         model_change_row_name);

} // namespace
} // namespace zeb_test
