// The Kayak names receiver's source names, in the kept-label matrix's scenario: a name is written
// to the input found by its number and the input's names then told to the peer units. At the
// name's own change event the input is destroyed and "TAKER" made at its index: TAKER carries no
// name and is not told to the peers, and the tell is refused with one warning.
#include "readers/bts/mpk_env.h"
#include "readers/create_seam.h"
#include "writers/names/koq_acos.h"

namespace zeb_test {
namespace {

constexpr LPORT ACOS = 4;

class AcosKeptLabel : public MpkEnv {
protected:
    void SetUp() override {
        ASSERT_TRUE(zebnet_queues_record_size_register());
        ASSERT_NO_FATAL_FAILURE(MpkEnv::SetUp());
        swr_acos_bind();
        ASSERT_TRUE(koq_acos_init());
        char path[256] = "";
        ASSERT_TRUE(comasync_port_path(ACOS, path, sizeof path));
        ASSERT_TRUE(acos_pty_.open_at("", path));
        kayak_ = make_router("KAYAK", RM_SWR_ACOS);
        ASSERT_TRUE(setup(RM_SWR_ACOS, kayak_, ACOS));
        ASSERT_TRUE(peer_.start());
    }
    MEMIDX kayak_ = NULL_MEMIDX;
    PtyPair acos_pty_;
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
    size_t refusals = 0;
    for (const std::string &r : reports())
        refusals += r.find("not the record kept") != std::string::npos;
    EXPECT_EQ(refusals, 1u) << "the tell refused, once";
}

INSTANTIATE_TEST_SUITE_P(Readers, AcosKeptLabelRows, ::testing::Values(WORD{0}, WORD{1}),
                         [](const ::testing::TestParamInfo<WORD> &info) {
                             return std::string(info.param ? "Long" : "Short");
                         });

} // namespace
} // namespace zeb_test
