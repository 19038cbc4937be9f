// The Kayak names receiver's crosspoint answers, in the kept-update matrix's scenario: the answer
// looks its output up and then makes the input it names, which raises the router's input-create
// event. At that make the output is destroyed and "TAKER" made at its index: the answer leaves
// TAKER alone. One row for the numbered output ("000[1]" <- "012[1]") and one for the named
// output of the same crosspoint ("ME1PGM" <- "12").
#include "readers/bts/mpk_env.h"
#include "readers/create_seam.h"
#include "writers/names/koq_acos.h"

namespace zeb_test {
namespace {

constexpr LPORT ACOS = 4;

class AcosKeptUpdate : public MpkEnv {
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
    }
    MEMIDX kayak_ = NULL_MEMIDX;
    PtyPair acos_pty_;
};

struct Answer {
    const char *output;
    const char *input;
};
const Answer answers[] = {{"000[1]", "012[1]"}, {"ME1PGM", "12"}};

void PrintTo(const Answer &answer, std::ostream *os) {
    *os << answer.output;
}

class AcosKeptUpdateRows : public AcosKeptUpdate, public ::testing::WithParamInterface<Answer> {};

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
    size_t refusals = 0;
    for (const std::string &r : reports())
        refusals += r.find("not the record kept") != std::string::npos;
    EXPECT_EQ(refusals, 1u) << "the write refused, once";
}

INSTANTIATE_TEST_SUITE_P(Readers, AcosKeptUpdateRows, ::testing::ValuesIn(answers),
                         [](const ::testing::TestParamInfo<Answer> &info) {
                             return std::string(info.param.output[0] == '0' ? "Numbered" : "Named");
                         });

} // namespace
} // namespace zeb_test
