// The SC, SA and XD records on devices found by their address: what each changes, stores and
// asks of the tally engine and the drivers, and what each refuses.
#include <gtest/gtest.h>

#include <string>

#include "cfg/cfgfile.h"
#include "statdev/dispatch.h"
#include "statdev/options.h"
#include "statdev/record.h"
#include "statdev/statdev_env.h"
#include "statdev/types.h"

namespace zeb_test {

inline const std::string NUL(1, '\0');

inline std::string sc(char unit, const std::string &address, const std::string &text,
                      const std::string &anchor = "FFFF", const std::string &cursor = "FFFF") {
    return std::string{unit, '1'} + address + NUL + text + NUL + anchor + cursor;
}
inline std::string sa(const std::string &address, const std::string &intensity,
                      const std::string &attributes) {
    return "01" + address + NUL + intensity + attributes + NUL;
}
inline std::string xd(char port, const std::string &address, const std::string &text) {
    return std::string{'0', port} + address + NUL + text + NUL;
}

// A TDC display CAM5.1 at "0051" on port 1 with recording entries for its type (evaluation
// requests "eval index", direct texts "xd index lport text").
class TextEnv : public SdvEnv {
protected:
    void SetUp() override {
        SdvEnv::SetUp();
        cam = make_device("CAM5.1", "010051", SD_KOQ_TDCA, 1);
        STATDEV_TYPE_ENTRIES entries = {};
        entries.evaluation_request = [](UNIT_TYPE, SDTYPE, PPORT, WORD, SDVIDX index, const char *,
                                        int) -> BOOL {
            note("eval", {static_cast<long>(index)});
            return TRUE;
        };
        entries.direct_text = [](SDVIDX index, WORD lport, const char *text) {
            note_line("xd " + std::to_string(index) + " " + std::to_string(lport) + " " + text);
        };
        for (SDTYPE t : {SD_KOQ_TDCA, SD_KOQ_TSL, SD_KOQ_TSLC, SD_KOQ_KALEIDO})
            statdev_type_entries_register(t, &entries);
        router_calls.clear();
        forget_output();
    }
    SDVIDX cam = NULL_SDVIDX;
};

TEST_F(TextEnv, ScTextUpTo299CharactersStoredAndEvaluated) {
    const std::string text(299, 'T');
    WORD length = 0;
    const std::string body = sc('0', "0051", text);
    ASSERT_TRUE(record(sdvtext_create, body, MSRC_CONSOLE, &length));
    EXPECT_EQ(length, body.size());
    EXPECT_EQ(std::string(device(cam).text[0]), text);
    ASSERT_EQ(stored_count(MSGTYPE_SC), 1u);
    EXPECT_EQ(stored()[0].body, body);
    EXPECT_EQ(calls("eval"), std::vector<std::string>{"eval " + std::to_string(cam)});
    EXPECT_EQ(calls("post"), std::vector<std::string>{"post 2"});

    // One more would be cut where it runs and lost: refused when it comes, with the reason.
    router_calls.clear();
    forget_output();
    EXPECT_FALSE(run(sdvtext_create, sc('0', "0051", std::string(300, 'U'))));
    EXPECT_EQ(reports(), std::vector<std::string>{
                             "WARNING Record: refused, expression longer than 299 characters"});
    EXPECT_EQ(std::string(device(cam).text[0]), text);
    EXPECT_EQ(stored_count(MSGTYPE_SC), 1u);
    EXPECT_TRUE(router_calls.empty());
}

TEST_F(TextEnv, ScAnchorAndCursor) {
    ASSERT_TRUE(run(sdvtext_create, sc('0', "0051", "CAM")));
    router_calls.clear();
    // The same text with anchor and cursor FFFF: no change at all.
    ASSERT_TRUE(run(sdvtext_create, sc('0', "0051", "CAM")));
    EXPECT_EQ(stored_count(MSGTYPE_SC), 1u);
    EXPECT_TRUE(router_calls.empty());
    EXPECT_FALSE(device(cam).flags & SDF_CONSOLE_CURCHG);
    // 0000 is a change each time, and marks the cursor changed.
    for (int i = 0; i < 2; i++)
        ASSERT_TRUE(run(sdvtext_create, sc('0', "0051", "CAM", "0000", "0000")));
    EXPECT_EQ(stored_count(MSGTYPE_SC), 3u);
    EXPECT_EQ(calls("eval").size(), 2u);
    STATUS_DEVICE d = device(cam);
    EXPECT_TRUE(d.flags & SDF_CONSOLE_CURCHG);
    EXPECT_EQ(d.anchor[0], 0xFFFF);
    EXPECT_EQ(d.cursor[0], 0xFFFF);
    // An empty text replaces the expression.
    ASSERT_TRUE(run(sdvtext_create, sc('0', "0051", "")));
    EXPECT_STREQ(device(cam).text[0], "");
    EXPECT_EQ(calls("eval").size(), 3u);
}

TEST_F(TextEnv, ScForAnotherUnitOrUnknownDevice) {
    EXPECT_FALSE(run(sdvtext_create, sc('1', "0051", "X")));
    EXPECT_FALSE(run(sdvtext_create, sc('0', "0099", "X")));
    EXPECT_FALSE(run(sdvtext_create, "01" + std::string("0051") + NUL + "X" + NUL + "FF"));
    EXPECT_STREQ(device(cam).text[0], "");
    EXPECT_TRUE(stored().empty());
    // With the console addressing the multiviewer frames of any unit, the digit is not a bar.
    SDVIDX frame = make_device("FRM.1", "01F1", SD_KOQ_3590FRM, 1);
    EXPECT_FALSE(run(sdvtext_create, sc('1', "F1", "X")));
    Console1MvpAddress = TRUE;
    EXPECT_TRUE(run(sdvtext_create, sc('1', "F1", "X")));
    EXPECT_STREQ(device(frame).text[0], "X");
}

TEST_F(TextEnv, ScForSwitchedOffTypeAcceptedUnchanged) {
    statdev_type_disable("TDCA");
    EXPECT_TRUE(run(sdvtext_create, sc('0', "0051", "X")));
    EXPECT_STREQ(device(cam).text[0], "");
    EXPECT_TRUE(stored().empty());
}

TEST_F(TextEnv, SaIntensityAndLocation) {
    // Unreadable attributes: the global intensity is still set; a new intensity is stored.
    ASSERT_TRUE(run(sdvattr_create, sa("0051", "40", "junk")));
    EXPECT_EQ(koq_global_intensity, 0x40);
    EXPECT_EQ(device(cam).intensity, 0x40);
    EXPECT_EQ(device(cam).location.rack, 0xFFFF);
    EXPECT_EQ(stored_count(MSGTYPE_SA), 1u);
    EXPECT_EQ(calls("post").size(), 1u);

    // Only the room changes: stored, no tally post.
    router_calls.clear();
    ASSERT_TRUE(run(sdvattr_create, sa("0051", "40", "1 2 3 0 Studio A")));
    RACK_LOC loc = device(cam).location;
    EXPECT_EQ(loc.rack, 1);
    EXPECT_EQ(loc.rack_unit, 2);
    EXPECT_EQ(loc.monitor_type, 3);
    EXPECT_EQ(loc.under, 0);
    EXPECT_STREQ(loc.room_name, "Studio A");
    EXPECT_EQ(stored_count(MSGTYPE_SA), 2u);
    EXPECT_TRUE(calls("post").empty());

    // Nothing different: not stored again.
    ASSERT_TRUE(run(sdvattr_create, sa("0051", "40", "1 2 3 0 Studio A")));
    EXPECT_EQ(stored_count(MSGTYPE_SA), 2u);
    // A number that is not one whole, or out of range, leaves the location as it was.
    for (const char *bad : {"1 -2 3 0 Studio B", "1 2x 3 0 Studio B", "1 70000 3 0 Studio B"})
        ASSERT_TRUE(run(sdvattr_create, sa("0051", "40", bad))) << bad;
    EXPECT_STREQ(device(cam).location.room_name, "Studio A");

    // Too long an attribute text, an unknown device: refused, global intensity kept.
    EXPECT_FALSE(run(sdvattr_create, sa("0051", "10", "1 2 3 0 " + std::string(43, 'R'))));
    EXPECT_FALSE(run(sdvattr_create, sa("0099", "10", "1 2 3 0 R")));
    EXPECT_EQ(koq_global_intensity, 0x40);
}

TEST_F(TextEnv, XdReachesTheDriverOfItsType) {
    const std::string text49(49, 'D');
    WORD length = 0;
    ASSERT_TRUE(record(sdvtext_output, xd('1', "0051", text49), MSRC_CONSOLE, &length));
    EXPECT_EQ(length, xd('1', "0051", text49).size());
    ASSERT_EQ(calls("xd").size(), 1u);
    EXPECT_EQ(calls("xd")[0].rfind("xd " + std::to_string(cam) + " ", 0), 0u);
    EXPECT_NE(calls("xd")[0].find(" " + text49), std::string::npos);
    EXPECT_FALSE(run(sdvtext_output, xd('1', "0051", std::string(50, 'D'))));
    EXPECT_EQ(calls("xd").size(), 1u);
    EXPECT_TRUE(stored().empty()); // never stored

    // A type with no direct-text path accepts and sends nothing; one outside the list refuses.
    make_device("MV.1", "00MV1", SD_KOQ_TSLC, 0, 1, 0x0A000001);
    make_device("KAL.1", "01K1", SD_KOQ_KALEIDO, 1);
    router_calls.clear();
    EXPECT_TRUE(run(sdvtext_output, xd('0', "MV1", "HELLO")));
    EXPECT_FALSE(run(sdvtext_output, xd('1', "K1", "HELLO")));
    EXPECT_TRUE(calls("xd").empty());
    // No device at that address.
    EXPECT_FALSE(run(sdvtext_output, xd('1', "0099", "HELLO")));
}

// With "message process" off every one of the three records answers 1 and changes nothing.
TEST_F(TextEnv, MessageProcessOff) {
    debug_flag[1] = FALSE;
    EXPECT_TRUE(run(sdvtext_create, sc('0', "0051", "X")));
    EXPECT_TRUE(run(sdvattr_create, sa("0051", "40", "1 2 3 0 R")));
    EXPECT_TRUE(run(sdvtext_output, xd('1', "0051", "X")));
    EXPECT_STREQ(device(cam).text[0], "");
    EXPECT_EQ(device(cam).intensity, 0);
    EXPECT_TRUE(stored().empty());
    EXPECT_TRUE(router_calls.empty());
}

} // namespace zeb_test
