// The Sierra Ponderosa serial reader against the far end of a pty: its request slots, the frame
// receiver and the "X", "V" and "Y" replies, takes and their spacing, options, and the Sigma
// row that is never set up.
#include <chrono>
#include <string>
#include <vector>

#include "readers/pesa/pesa_env.h"
#include "var/named.h"

using namespace zeb_test;

namespace {

class Sierra : public PesaEnv {
protected:
    WORD model() const override { return RM_SIERRAA; }
};

// With no new output waiting, slots 0, 5, 10 ... send "U4", the others the next output.
TEST_F(Sierra, RequestSlotsTakeTurns) {
    out("005[1]");
    out("006[1]");
    setup_with({}, "SIERRA:TXTIME=50;");
    std::vector<std::string> sent = converse([](const std::string &) { return std::string(); },
                                             [](const auto &m) { return m.size() >= 6; });
    std::vector<std::string> want = {"** U4 !!", "** O5 !!", "** O6 !!",
                                     "** O5 !!", "** O6 !!", "** U4 !!"};
    EXPECT_EQ(sent, want);
}

// Each frame with what it sets (output=input), "" for nothing; the last line of each group
// shows the earlier frames were read.
TEST_F(Sierra, RepliesIntoTheRouterModel) {
    setup_with({"005[0]", "005[1]", "005[2]", "006[1]", "006[2]", "007[1]"});
    struct Case {
        const char *frame, *output, *input;
    } cases[] = {
        {"** X5,12,2 !!", "005[2]", "012[2]"},
        {"** V6,12,13 !!", "006[2]", "013[2]"},
        {"** X5,12,3!!", nullptr, nullptr},    // no blank ends the level
        {"** Y7,14 !!", nullptr, nullptr},     // keeps the link alive only
        {"** X5,1!2,2 !!", nullptr, nullptr},  // a single "!" inside
        {"*** X5,15,2 !!", nullptr, nullptr},  // three "*" in the header
        {"** X5,16,2 !!", "005[2]", "016[2]"}, // the next good frame
        {"** X5,17,2\r\n!!", "005[2]", "017[2]"},
        {"** ? X5,18,2 !!", "005[2]", "018[2]"}, // a byte that starts no reply is passed over
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(say(c.frame));
        if (c.output) {
            ASSERT_TRUE(wait_until([&] { return carries(c.output) == c.input; })) << c.frame;
        }
    }
    EXPECT_EQ(carries("006[1]"), "012[1]");
    EXPECT_EQ(carries("007[1]"), "");
    // A level ended by CR and LF is reported once: nothing at level 0.
    EXPECT_EQ(carries("005[0]"), "");
    for (const char *never : {"012[3]", "014[1]", "015[2]", "002[2]"})
        EXPECT_EQ(get_router_input_index(r_, never, NT_SECONDARY), NULL_MEMIDX) << never;
}

// A take goes out as "X" with output, input and the output's level.
TEST_F(Sierra, TakeIsSentAsAnXCommand) {
    setup_with({"005[2]"}, "SIERRA:TXTIME=5000;");
    in("012[2]");
    // Output control first agrees with the router's 9, then wants 12; the router reports 9.
    ASSERT_TRUE(router_control_setup("PS", "005[2]", "sv(*RE,ROC_TAKE)009[2]"));
    ASSERT_TRUE(say("** X5,9,2 !!"));
    ASSERT_TRUE(wait_until([&] { return carries("005[2]") == "009[2]"; }));
    ASSERT_TRUE(router_control_setup("PS", "005[2]", "sv(*RE,ROC_TAKE)012[2]"));
    ASSERT_TRUE(say("** X5,9,2 !!"));
    std::string m;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(6);
    while (m.rfind("** X", 0) != 0 && std::chrono::steady_clock::now() < until)
        m = next_message(200);
    EXPECT_EQ(m, "** X5,12,2 !!");
}

TEST_F(Sierra, OptionsNeedTheirPrefix) {
    ASSERT_TRUE(setup(r_));
    sierraa_paramset_fnc(PORT, "SIERRA:TXTIME=500");
    EXPECT_EQ(sierraa_settings.tx_time, 500);
    sierraa_paramset_fnc(PORT, "sierra:TXTIME=700");
    sierraa_paramset_fnc(PORT, "SIERRA:OUTPUTS-CREATE=all");
    EXPECT_EQ(sierraa_settings.tx_time, 500);
    EXPECT_FALSE(sierraa_settings.create_all_outputs);
    char value[40] = "";
    get_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, "SIERRA-TXTIME", value, sizeof value);
    EXPECT_STREQ(value, "500 mS");
}

TEST_F(Sierra, SigmaRowIsNeverSetUp) {
    EXPECT_FALSE(comm_models[RM_SIGMAA].hdlr.setup(PORT, 0, 0, 0, 0, "", RM_SIGMAA, r_, TRUE));
    EXPECT_FALSE(comm_models[RM_SIGMAA].hdlr.remove(PORT, r_, TRUE));
    EXPECT_EQ(pesaser_port_of(&sierraa_family, PORT), nullptr);
    EXPECT_EQ(pesaser_port_of(&pesaa_family, PORT), nullptr);
}

} // namespace
