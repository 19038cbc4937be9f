// Kaleido XML in the real binary: the road's SW-P-08 router through the console port, an Alto
// module "Studio" at 127.0.0.11 with the UMD "Studio::Cam 1", and a KMX node of two screens
// "KMX1-1" and "KMX1-2" at 127.0.0.11 and 127.0.0.12 with the UMD "KMX1::CAM3", each on a fake
// multiviewer (tests/peers/fake_kaleido_xml.py). Each connection is opened with its id, the
// UMD's text and status follow the router, and a crosspoint change arrives within a second.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/reader_road.h"

using namespace zeb_test;

namespace {

// extended: the two digits after the name, the type's number for the "/" types.
std::string device_record(const std::string &address, const std::string &type,
                          const std::string &name, const std::string &extended = "00") {
    return "SD10" + address + '\0' + type + "0010" + name + '\0' + extended;
}

std::string text_record(const std::string &address, const std::string &expression) {
    return "SC10" + address + '\0' + expression + '\0' + "FFFFFFFF";
}

std::string vc(const std::string &name, const std::string &value) {
    return "VC" + name + '\0' + value + '\0';
}

FakePeer kaleido(Unit &unit, const char *address, const char *log) {
    return FakePeer(ZEB_PYTHON, {ZEB_TEST_SOURCE_DIR "/peers/fake_kaleido_xml.py", address},
                    unit.root + "/" + log);
}

TEST(KldXmlE2e, AltoUmdFollowsTheRouter) {
    Unit unit;
    FakePeer router(ZEB_FAKE_SWP08, {"0", "5=7"}, unit.root + "/router.txt");
    ASSERT_TRUE(router.ready()) << router.seen;
    FakePeer alto = kaleido(unit, "127.0.0.11", "alto.txt");
    ASSERT_TRUE(alto.ready()) << alto.seen;
    unit.start();
    ASSERT_TRUE(unit.wait_for(EXTPORT_STARTED, 1, UNIT_STATE_MS)) << unit.output();
    ASSERT_TRUE(ConsoleClient().send({
        vc("_SYSVAR_KALEIDO_PARAMETER", "DeviceWaitTime=1000;"),
        swp08_router_record("VID", router.port),
        input_record("VID", "CAM7", "007[0]"),
        input_record("VID", "CAM9", "009[0]"),
        output_record("VID", "MON1", "005[0]", "10"),
        device_record("00011", "J", "7F00000BStudio"),
        device_record("00071", "K", "Studio::Cam 1"),
        text_record("00071", "XPT(VID::MON1)AC(2)"),
    }));
    ASSERT_TRUE(alto.wait_for("rx <openID>127.0.0.11_0_4_0_0</openID>\n", 1, 20000))
        << alto.seen << unit.output();
    const std::string status =
        "rx <setKStatusMessage>set id=\"1\" status=\"OK\" message=\"\"</setKStatusMessage>\n";
    // Once the node runs, its UMD's text and status follow the <ack/> at once (the refused
    // evaluations asked again), never an empty text first.
    const std::string cam7 =
        "rx <setKDynamicText>set address=\"1\" text=\"VID::CAM7\"</setKDynamicText>\n";
    EXPECT_TRUE(alto.wait_for(cam7, 1, 4000)) << alto.seen << unit.output();
    EXPECT_TRUE(alto.wait_for(status, 1, 1000)) << alto.seen;
    EXPECT_EQ(alto.count("text=\"\""), 0u) << alto.seen;
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    size_t mark = alto.mark();
    router.say("set 5 9");
    EXPECT_TRUE(alto.wait_for(
        "rx <setKDynamicText>set address=\"1\" text=\"VID::CAM9\"</setKDynamicText>\n", 1, 1000,
        mark))
        << alto.seen << unit.output();
    EXPECT_TRUE(alto.wait_for(status, 1, 1000, mark)) << alto.seen;
    EXPECT_EQ(alto.count("bad "), 0u) << alto.seen;

    // A UMD whose name has no node part is refused with a warning that says so.
    ASSERT_TRUE(ConsoleClient().send({device_record("00081", "K", "STUDIO1:CAM 1")}));
    EXPECT_TRUE(unit.wait_for("STUDIO1:CAM 1", 1, 5000)) << unit.output();
    EXPECT_TRUE(unit.wait_for("name not DEVICE::NAME", 1, 1000)) << unit.output();
    EXPECT_EQ(faults(unit.output()), 0u) << unit.output();
}

TEST(KldXmlE2e, KmxUmdReachesBothScreens) {
    Unit unit;
    FakePeer router(ZEB_FAKE_SWP08, {"0", "5=7"}, unit.root + "/router.txt");
    ASSERT_TRUE(router.ready()) << router.seen;
    FakePeer one = kaleido(unit, "127.0.0.11", "kmx1.txt");
    FakePeer two = kaleido(unit, "127.0.0.12", "kmx2.txt");
    ASSERT_TRUE(one.ready()) << one.seen;
    ASSERT_TRUE(two.ready()) << two.seen;
    unit.start();
    ASSERT_TRUE(unit.wait_for(EXTPORT_STARTED, 1, UNIT_STATE_MS)) << unit.output();
    ASSERT_TRUE(ConsoleClient().send({
        swp08_router_record("VID", router.port),
        input_record("VID", "CAM7", "007[0]"),
        input_record("VID", "CAM9", "009[0]"),
        output_record("VID", "MON1", "005[0]", "10"),
        device_record("00011", "/", "7F00000BKMX1-1", "36"),
        device_record("00021", "/", "7F00000CKMX1-2", "36"),
        device_record("00071", "/", "KMX1::CAM3", "37"),
        text_record("00071", "XPT(VID::MON1)"),
    }));
    ASSERT_TRUE(one.wait_for("rx <openID>127.0.0.11_0_4_0_0</openID>\n", 1, 20000))
        << one.seen << unit.output();
    ASSERT_TRUE(two.wait_for("rx <openID>127.0.0.12_0_4_0_0</openID>\n", 1, 20000))
        << two.seen << unit.output();
    // The node runs before the configuration's load has ended, which holds the evaluations:
    // both screens get the UMD's text then, never an empty text first.
    const std::string cam7 =
        "rx <setKDynamicText>set address=\"3\" text=\"VID::CAM7\"</setKDynamicText>\n";
    EXPECT_TRUE(one.wait_for(cam7, 1, 15000)) << one.seen << unit.output();
    EXPECT_TRUE(two.wait_for(cam7, 1, 3000)) << two.seen;
    EXPECT_EQ(one.count("text=\"\""), 0u) << one.seen;
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    size_t marks[2] = {one.mark(), two.mark()};
    router.say("set 5 9");
    const std::string text =
        "rx <setKDynamicText>set address=\"3\" text=\"VID::CAM9\"</setKDynamicText>\n";
    EXPECT_TRUE(one.wait_for(text, 1, 1000, marks[0])) << one.seen << unit.output();
    EXPECT_TRUE(two.wait_for(text, 1, 1000, marks[1])) << two.seen;
    EXPECT_EQ(faults(unit.output()), 0u) << unit.output();
}

// A KMX screen's UMD text follows its <ack/>, as an Alto module's does, also when the text did
// not change meanwhile: the heartbeat is 60 s away, and the node starts over after 4 s without
// an answer, so each proof stands for a screen that comes back. The records in either order.
TEST(KldXmlE2e, KmxScreensGetTheTextOnceProven) {
    for (bool umd_first : {false, true}) {
        SCOPED_TRACE(umd_first ? "the UMD's records first" : "the screens' records first");
        Unit unit;
        FakePeer router(ZEB_FAKE_SWP08, {"0", "5=7"}, unit.root + "/router.txt");
        ASSERT_TRUE(router.ready()) << router.seen;
        FakePeer one = kaleido(unit, "127.0.0.13", "kmx1.txt");
        FakePeer two = kaleido(unit, "127.0.0.14", "kmx2.txt");
        ASSERT_TRUE(one.ready()) << one.seen;
        ASSERT_TRUE(two.ready()) << two.seen;
        unit.start();
        ASSERT_TRUE(unit.wait_for(EXTPORT_STARTED, 1, UNIT_STATE_MS)) << unit.output();
        std::vector<std::string> screens = {device_record("00011", "/", "7F00000DKMX1-1", "36"),
                                            device_record("00021", "/", "7F00000EKMX1-2", "36")};
        std::vector<std::string> umd = {device_record("00071", "/", "KMX1::CAM3", "37"),
                                        text_record("00071", "XPT(VID::MON1)")};
        std::vector<std::string> records = {
            vc("_SYSVAR_KALEIDO_PARAMETER", "TxTime=60000;RxTime=4000;"),
            swp08_router_record("VID", router.port),
            input_record("VID", "CAM7", "007[0]"),
            input_record("VID", "CAM9", "009[0]"),
            output_record("VID", "MON1", "005[0]", "10"),
        };
        for (const auto *part :
             umd_first ? std::vector{&umd, &screens} : std::vector{&screens, &umd})
            records.insert(records.end(), part->begin(), part->end());
        ASSERT_TRUE(ConsoleClient().send(records));
        const std::string cam7 =
            "rx <setKDynamicText>set address=\"3\" text=\"VID::CAM7\"</setKDynamicText>\n";
        for (FakePeer *screen : {&one, &two}) {
            EXPECT_TRUE(screen->wait_for(cam7, 1, 20000)) << screen->seen << unit.output();
            // Proven again after a silence: the same text at once, not a minute later.
            size_t mark = screen->mark();
            ASSERT_TRUE(screen->wait_for("rx <openID>", 1, 20000, mark)) << screen->seen;
            mark = screen->seen.find("rx <openID>", mark);
            EXPECT_TRUE(screen->wait_for(cam7, 1, 10000, mark)) << screen->seen.substr(mark);
            EXPECT_EQ(screen->count("text=\"\""), 0u) << screen->seen;
        }
        EXPECT_EQ(faults(unit.output()), 0u) << unit.output();
    }
}

} // namespace
