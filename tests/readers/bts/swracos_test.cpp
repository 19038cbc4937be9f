// The Kayak names receiver: its set-up with the ACOS port on a second pty, the name requests a new
// input queues (read off that line as ACOS frames: SOM, count, body, 0x100 - sum), crosspoint
// requests for named and numbered outputs, the answers applied to the router, the walk through
// the inputs, the refusals, the fifth receiver, and an answer whose output is destroyed while it
// makes its input.
#include "readers/bts/mpk_env.h"
#include "readers/create_seam.h"
#include "writers/names/koq_acos.h"

using namespace zeb_test;
using namespace std::string_literals;

namespace {

constexpr LPORT ACOS = 4;

// An ACOS frame of a body.
Bytes acos_frame(const Bytes &body) {
    Bytes f = {0x02, static_cast<BYTE>(body.size())};
    BYTE sum = 0;
    for (BYTE b : body) {
        f.push_back(b);
        sum = static_cast<BYTE>(sum + b);
    }
    f.push_back(static_cast<BYTE>(0x100 - sum));
    return f;
}

class NamesReceiver : public MpkEnv {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(MpkEnv::SetUp());
        swr_acos_bind();
        ASSERT_TRUE(koq_acos_init());
        char path[256] = "";
        ASSERT_TRUE(comasync_port_path(ACOS, path, sizeof path));
        ASSERT_TRUE(acos_pty_.open_at("", path));
        kayak_ = make_router("KAYAK", RM_SWR_ACOS);
        ASSERT_TRUE(setup(RM_SWR_ACOS, kayak_, ACOS));
        // The link's start-up hold-off is the ACOS side's own; the test does not wait it out.
        KOQ_ACOS_PORT *p = koq_acos_port_of(ACOS);
        ASSERT_NE(p, nullptr);
        EnterCriticalSection(&p->_cs_acos);
        p->_koq_startup_time = 0;
        LeaveCriticalSection(&p->_cs_acos);
    }
    // Reads the ACOS line until frame has come (each frame seen is acknowledged); whether it did.
    bool acos_sees(const Bytes &frame, int ms = 10000) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < until) {
            std::string s = acos_pty_.read(64, 50);
            acos_seen_.insert(acos_seen_.end(), s.begin(), s.end());
            auto at = std::search(acos_seen_.begin(), acos_seen_.end(), frame.begin(), frame.end());
            if (!s.empty())
                acos_pty_.write(std::string(1, '\x06'));
            if (at != acos_seen_.end()) {
                acos_seen_.erase(acos_seen_.begin(), at + static_cast<long>(frame.size()));
                return true;
            }
        }
        std::string seen;
        for (BYTE b : acos_seen_) {
            char hex[4];
            snprintf(hex, sizeof hex, "%02x ", b);
            seen += hex;
        }
        fprintf(stderr, "the ACOS line carried: %s\n", seen.c_str());
        ADD_FAILURE() << "the ACOS line carried: " << seen;
        return false;
    }
    std::pair<int, int> pending_output() {
        KOQ_ACOS_PORT *p = koq_acos_port_of(ACOS);
        if (!p)
            return {-9, -9};
        EnterCriticalSection(&p->_cs_acos);
        std::pair<int, int> r = {p->_level_no, p->_output_no};
        LeaveCriticalSection(&p->_cs_acos);
        return r;
    }
    std::string carries(const char *output) { return carries_sorted(kayak_, output); }
    MEMIDX kayak_ = NULL_MEMIDX;
    PtyPair acos_pty_;
    Bytes acos_seen_;
};

TEST_F(NamesReceiver, ANumberedInputAsksForItsLongThenItsShortName) {
    create_router_input(kayak_, "12", NT_PRIMARY, CM_CREATE_NEW, NULL_MEMIDX);
    ASSERT_TRUE(acos_sees(acos_frame({0x02, 0x01, 0x0C, 0x01, 0x01})));
    // The Kayak's answer: long names (flag 1), one entry of input number and 8 characters. The
    // link asks for the next name once the answer is in.
    Bytes answer =
        acos_frame({0x02, 0x02, 0x01, 0x01, 0x0C, 'C', 'A', 'M', 'E', 'R', 'A', ' ', 'X'});
    acos_pty_.write(std::string(answer.begin(), answer.end()));
    EXPECT_TRUE(acos_sees(acos_frame({0x02, 0x01, 0x0C, 0x01, 0x00})));
    EXPECT_TRUE(wait_until([&] { return long_name(kayak_, "12") == "CAMERA X"; }))
        << long_name(kayak_, "12");
    forget_output();
    create_router_input(kayak_, "96", NT_PRIMARY, CM_CREATE_NEW, NULL_MEMIDX);
    EXPECT_NE(out().find("input 96"), std::string::npos);
    create_router_input(kayak_, "CAM", NT_PRIMARY, CM_CREATE_NEW, NULL_MEMIDX);
    acos_seen_.clear();
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
    while (std::chrono::steady_clock::now() < until) {
        std::string got = acos_pty_.read(64, 50);
        acos_seen_.insert(acos_seen_.end(), got.begin(), got.end());
    }
    const BYTE NINETY_SIX[] = {0x02, 0x01, 0x60};
    EXPECT_EQ(std::search(acos_seen_.begin(), acos_seen_.end(), std::begin(NINETY_SIX),
                          std::end(NINETY_SIX)),
              acos_seen_.end());
}

TEST_F(NamesReceiver, OutputsQueueCrosspointRequestsOrBecomeBuses) {
    bus_output(kayak_, "ME2K1V");
    EXPECT_EQ(pending_output(), std::make_pair(2, 2));
    bus_output(kayak_, "007[3]");
    EXPECT_EQ(pending_output(), std::make_pair(3, 7));
    bus_output(kayak_, "A100");
    ASSERT_TRUE(wait_until([] { return device_count() == 3; }));
    EXPECT_EQ(pending_output(), std::make_pair(3, 7));
}

// An output a display looked up by its primary name before the output's record came has no
// number in that name; once the record gives it one, its crosspoint is asked for.
TEST_F(NamesReceiver, AnOutputGivenItsNumberAfterALookUpIsAskedFor) {
    bus_output(kayak_, "MON1");
    ASSERT_TRUE(run(router_output_create, "KAYAK\0MON1\0"s + "007[3]\0"s + "10"));
    EXPECT_EQ(pending_output(), std::make_pair(3, 7));
}

TEST_F(NamesReceiver, ReportsSetNumberedAndNamedOutputs) {
    bus_output(kayak_, "000[1]");
    bus_output(kayak_, "ME1PGM");
    swr_acos_crosspoint_status_update(ACOS, 1, 0, 12);
    EXPECT_EQ(carries("000[1]"), "012[1]");
    EXPECT_EQ(carries("ME1PGM"), "12");
    swr_acos_crosspoint_status_update(ACOS, 1, 0, 13);
    EXPECT_EQ(carries("000[1]"), "013[1]");
    EXPECT_EQ(carries("ME1PGM"), "13");
    swr_acos_crosspoint_status_update(ACOS, 9, 70, 1); // neither exists: nothing
    swr_acos_crosspoint_status_update(5, 1, 0, 14);    // not an ACOS port of a receiver
    EXPECT_EQ(carries("ME1PGM"), "13");
}

TEST_F(NamesReceiver, NamesReceivedBecomeTheInputsNames) {
    create_router_input(kayak_, "5", NT_SECONDARY, CM_CREATE_NEW, NULL_MEMIDX);
    swr_acos_input_name_update(ACOS, 1, 5, reinterpret_cast<const BYTE *>("CAMERA 1"));
    swr_acos_input_name_update(ACOS, 0, 5, reinterpret_cast<const BYTE *>("CAM "));
    EXPECT_EQ(long_name(kayak_, "5"), "CAMERA 1");
    EXPECT_EQ(short_name(kayak_, "5"), "CAM");
    swr_acos_input_name_update(ACOS, 1, 6, reinterpret_cast<const BYTE *>("NOBODY  "));
    EXPECT_EQ(get_router_input_index(kayak_, "6", NT_SECONDARY), NULL_MEMIDX);
}

TEST_F(NamesReceiver, NextInputRequestsWalkLongAndShortNames) {
    for (const char *n : {"1", "2", "3"})
        create_router_input(kayak_, n, NT_PRIMARY, CM_CREATE_NEW, NULL_MEMIDX);
    std::vector<std::pair<int, bool>> got;
    for (int i = 0; i < 6; i++) {
        BOOL longname = FALSE;
        WORD input = 0;
        swr_acos_get_next_input(ACOS, TRUE, &longname, &input);
        got.push_back({input, longname != FALSE});
    }
    std::vector<std::pair<int, bool>> want = {{1, true},  {2, false}, {2, true},
                                              {3, false}, {3, true},  {1, false}};
    EXPECT_EQ(got, want);
    int16_t level = -5, output = -5;
    WORD at = 0;
    swr_acos_get_next_output(ACOS, &level, &output, &at);
    EXPECT_EQ(level, -5); // no named output present
    bus_output(kayak_, "AUX7");
    swr_acos_get_next_output(ACOS, &level, &output, &at);
    EXPECT_EQ(std::make_pair(int{level}, int{output}), std::make_pair(16, 7));
}

TEST_F(NamesReceiver, ARemovalWithAPortGoneBadLeavesNoLookupBehind) {
    create_router_input(kayak_, "1", NT_PRIMARY, CM_CREATE_NEW, NULL_MEMIDX);
    swr_acos_ctrl[0].acos_logical_port = 13; // the stored ACOS port is no longer valid
    forget_output();
    EXPECT_TRUE(swr_acos_remove(PORT, kayak_, TRUE));
    EXPECT_NE(out().find("invalid port"), std::string::npos);
    BOOL longname = FALSE;
    WORD input = 77;
    swr_acos_get_next_input(ACOS, TRUE, &longname, &input);
    EXPECT_EQ(input, 77); // the ACOS port names no receiver any more
    EXPECT_EQ(mpkDD35_port_of(PORT), nullptr);
    // Its record is free again: a new receiver on the same ports gets it.
    ASSERT_TRUE(setup(RM_SWR_ACOS, kayak_, ACOS));
    swr_acos_get_next_input(ACOS, TRUE, &longname, &input);
    EXPECT_EQ(input, 1);
}

TEST_F(MpkEnv, ABadAcosPortFailsTheSetUpAndAFifthReceiverHasItsMpkSideOnly) {
    MEMIDX k = make_router("K0", RM_SWR_ACOS);
    for (DWORD bad : {0xFFFFFFFFu, 0u, DWORD{PORT}})
        EXPECT_FALSE(swr_acos_setup(PORT, bad, 0, 0, 0, "", RM_SWR_ACOS, k, TRUE)) << bad;
    ASSERT_TRUE(koq_acos_init());
    // Four receivers on ports 5-8 with ACOS links on 9-12, then a fifth on PORT.
    for (LPORT i = 0; i < 4; i++) {
        std::string name = "K" + std::to_string(i + 1);
        MEMIDX r = make_router(name.c_str(), RM_SWR_ACOS, static_cast<LPORT>(5 + i));
        ASSERT_TRUE(setup(RM_SWR_ACOS, r, static_cast<DWORD>(9 + i), static_cast<LPORT>(5 + i)));
    }
    forget_output();
    ASSERT_TRUE(setup(RM_SWR_ACOS, k, 4));
    EXPECT_NE(out().find("no names receiver free"), std::string::npos);
    EXPECT_NE(mpkDD35_port_of(PORT), nullptr);
    bus_output(k, "A100");
    ASSERT_TRUE(wait_until([] { return device_count() == 3; }));
}

// The crosspoint answers in the kept-update matrix's scenario: the answer looks its output up and
// then makes the input it names, which raises the router's input-create event. At that make the
// output is destroyed and "TAKER" made at its index: the answer leaves TAKER alone. One row for the
// numbered output ("000[1]" <- "012[1]") and one for the named output of the same crosspoint
// ("ME1PGM" <- "12").
struct Answer {
    const char *output;
    const char *input;
};
const Answer answers[] = {{"000[1]", "012[1]"}, {"ME1PGM", "12"}};

void PrintTo(const Answer &answer, std::ostream *os) {
    *os << answer.output;
}

class AcosKeptUpdateRows : public NamesReceiver, public ::testing::WithParamInterface<Answer> {};

TEST_P(AcosKeptUpdateRows,
       AnOutputDestroyedWhileTheAnsweredInputIsMadeLeavesTheOneAtItsIndexAlone) {
    const Answer &row = GetParam();
    bus_output(kayak_, "000[1]");
    bus_output(kayak_, "ME1PGM");
    const MEMIDX output = get_router_output_index(kayak_, row.output, NT_SECONDARY);
    ASSERT_NE(output, NULL_MEMIDX);
    create_seam_arm(kayak_, row.input, output, NULL_MEMIDX);
    swr_acos_crosspoint_status_update(ACOS, 1, 0, 12);
    create_seam_disarm(kayak_);
    ASSERT_FALSE(create_seam.armed) << "the answer made input " << row.input;
    ASSERT_EQ(create_seam.taker, output) << "the freed place is given out first";
    EXPECT_EQ(carries_sorted(kayak_, "TAKER"), "");
    EXPECT_EQ(reports_holding("not the record kept"), 1u) << "the write refused, once";
}

INSTANTIATE_TEST_SUITE_P(Readers, AcosKeptUpdateRows, ::testing::ValuesIn(answers),
                         [](const ::testing::TestParamInfo<Answer> &info) {
                             return std::string(info.param.output[0] == '0' ? "Numbered" : "Named");
                         });

// The source names in the kept-label matrix's scenario: a name is written to the input found by
// its number and the input's names then told to the peer units. At the name's own change event
// the input is destroyed and "TAKER" made at its index: TAKER carries no name and is not told to
// the peers, and the tell is refused with one warning.
class AcosKeptLabel : public NamesReceiver {
protected:
    void SetUp() override {
        ASSERT_TRUE(zebnet_queues_record_size_register());
        ASSERT_NO_FATAL_FAILURE(NamesReceiver::SetUp());
        ASSERT_TRUE(peer_.start());
    }
    PeerUnit peer_;
};

// The short (5-byte) and the long (9-byte) name of source 12.
class AcosKeptLabelRows : public AcosKeptLabel, public ::testing::WithParamInterface<WORD> {};

TEST_P(AcosKeptLabelRows, AnInputDestroyedByItsNamesEventIsNeitherNamedNorToldToThePeers) {
    const WORD longname = GetParam();
    input(kayak_, "12");
    name_seam_arm(kayak_, "12", false);
    const BYTE name[] = "VT 12    ";
    swr_acos_input_name_update(ACOS, longname, 12, name);
    name_seam_disarm(kayak_);
    ASSERT_FALSE(name_seam.armed) << "the name was written to input 12";
    ASSERT_EQ(name_seam.taker, name_seam.destroyed) << "the freed place is given out first";
    {
        router_lock lock;
        const ROUTER_INPUT *taker = router_input_record(name_seam.taker);
        ASSERT_NE(taker, nullptr);
        EXPECT_STREQ(taker->short_name, "");
        EXPECT_STREQ(taker->long_name, "");
    }
    for (const std::string &t : peer_.told())
        EXPECT_EQ(t.find("TAKER"), std::string::npos) << t;
    EXPECT_EQ(reports_holding("not the record kept"), 1u) << "the tell refused, once";
}

INSTANTIATE_TEST_SUITE_P(Readers, AcosKeptLabelRows, ::testing::Values(WORD{0}, WORD{1}),
                         [](const ::testing::TestParamInfo<WORD> &info) {
                             return std::string(info.param ? "Long" : "Short");
                         });

} // namespace
