// The name transmitters in the real binary, records through the console port: an ADAM intercom
// router on logical port 3 (tests/peers/fake_adam.py on the pty there) with sources KP12 and
// KP13, an ACOS status device (input 12, short name) on logical port 4 (fake_kayak.py), and a
// name-server device (gv_name_client.py on 9800), both showing KP12's short label. The intercom
// is queried and written, the Kayak gets the name set and the switcher the NQ frame, and a label
// changed through a record reaches all three; after a stop and a start on the same root, with
// nothing sent, all three get the stored label again.
#include <signal.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/reader_road.h"

using namespace zeb_test;
using namespace std::string_literals;

namespace {

// The "SN" record of a source's short label (priority 10, styles 3 and A, no long label, name
// priorities 00).
std::string label_record(const std::string &input, const std::string &label) {
    return "SN"s + "ADAM" + '\0' + input + '\0' + "10" + "3" + "A" + label + '\0' + '\0' + "00" +
           "00";
}

std::vector<std::string> names_records(const std::string &kp12_label) {
    const std::string label = "S(ADAM::KP12,2)";
    return {
        // Router ADAM of row 31 on serial logical port 3, 16 inputs and outputs.
        "DR13"
        "00000001"
        "00000000"
        "1F"
        "010"
        "010"
        "ADAM\0"
        "9600/8/n/1\0"s,
        // The label records make the sources, named by their intercom identifiers.
        label_record("KP12", kp12_label),
        label_record("KP13", "CAM2"),
        // ACOS device on logical port 4: input 12, section 1 (the short name).
        "SD14"s + "121" + '\0' + "V" + "00" + "10" + "ACOS12" + '\0' + "00",
        "SC14"s + "121" + '\0' + label + '\0' + "FFFFFFFF",
        // Name-server device (type 46, extended code 2C), id 1, on the server port 9800.
        "SD10"s + "127.0.0.1:9800,00011" + '\0' + "/0010" + "7F000001:2648GSW::N1" + '\0' + "2C",
        "SC10"s + "127.0.0.1:9800,00011" + '\0' + label + '\0' + "FFFFFFFF",
    };
}

// The ACOS name set of a short name for input 12, as the fake prints the frame: SOM, count 9,
// command 02 04, kind 00, count 01, the input, four name bytes, the checksum.
std::string acos_name_set(const std::string &name) {
    std::vector<unsigned char> body = {0x02, 0x04, 0x00, 0x01, 0x0C};
    std::string padded = (name + "    ").substr(0, 4);
    body.insert(body.end(), padded.begin(), padded.end());
    unsigned sum = 0;
    for (unsigned char b : body)
        sum += b;
    std::string out = "rx 02 09";
    char hex[4];
    for (unsigned char b : body) {
        snprintf(hex, sizeof hex, " %02X", b);
        out += hex;
    }
    snprintf(hex, sizeof hex, " %02X", (0x100 - (sum & 0xFF)) & 0xFF);
    return out + hex + "\n";
}

// The three peers of a unit: the intercom and the Kayak linked at its logical ports 3 and 4, and
// the switcher, which connects to 9800 again whenever the unit's server goes.
struct NamePeers {
    explicit NamePeers(const Unit &unit)
        : adam(ZEB_PYTHON,
               {ZEB_TEST_SOURCE_DIR "/peers/fake_adam.py", "pty", unit.root + "/dev/ttyXR8",
                "KP12=CAM1,KP13=OLD"},
               unit.root + "/adam.txt"),
          kayak(ZEB_PYTHON,
                {ZEB_TEST_SOURCE_DIR "/peers/fake_kayak.py", "pty", unit.root + "/dev/ttyXR7"},
                unit.root + "/kayak.txt"),
          gv(ZEB_PYTHON, {ZEB_TEST_SOURCE_DIR "/peers/gv_name_client.py", "127.0.0.1", "9800"},
             unit.root + "/gv.txt") {}
    bool ready() const { return adam.ready() && kayak.ready() && gv.ready(); }
    FakePeer adam, kayak, gv;
};

TEST(NamesE2e, IntercomKayakAndSwitcherGetTheLabelAndItsChange) {
    Unit unit;
    NamePeers peers(unit);
    ASSERT_TRUE(peers.ready()) << peers.adam.seen << peers.kayak.seen << peers.gv.seen;
    FakePeer &adam = peers.adam, &kayak = peers.kayak, &gv = peers.gv;
    unit.start();
    ASSERT_TRUE(unit.wait_for(EXTPORT_STARTED, 1, UNIT_STATE_MS)) << unit.output();
    ASSERT_TRUE(ConsoleClient().send(names_records("CAM1")));

    // The intercom is polled; KP13 shows another text and is written its label.
    EXPECT_TRUE(adam.wait_for("rx NAKP?12\n", 1, 10000)) << adam.seen << unit.output();
    EXPECT_TRUE(adam.wait_for("rx KP13NACAM2\n", 1, 10000)) << adam.seen;
    // After the 10 s start-up: the name set, and the NQ frame at the switcher.
    EXPECT_TRUE(kayak.wait_for(acos_name_set("CAM1"), 1, 20000)) << kayak.seen << unit.output();
    EXPECT_TRUE(gv.wait_for("name 00000001 CAM1\n", 1, 20000)) << gv.seen << unit.output();

    // A label changed through a record reaches all three.
    size_t at_adam = adam.mark(), at_kayak = kayak.mark(), at_gv = gv.mark();
    ASSERT_TRUE(ConsoleClient().send({label_record("KP12", "CAM5")}));
    EXPECT_TRUE(adam.wait_for("rx KP12NACAM5\n", 1, 10000, at_adam)) << adam.seen;
    EXPECT_TRUE(kayak.wait_for(acos_name_set("CAM5"), 1, 10000, at_kayak)) << kayak.seen;
    EXPECT_TRUE(gv.wait_for("name 00000001 CAM5\n", 1, 10000, at_gv)) << gv.seen;
    kill(unit.pid, SIGTERM);
    unit.wait_exit(UNIT_STATE_MS);
    EXPECT_EQ(faults(unit.output()), 0u) << unit.output();
}

// Stopped once the records are stored and started again on the same root with nothing sent:
// the stored records bring the transmitters and the label back to all three peers.
TEST(NamesE2e, AStartOnTheStoredRecordsSendsTheLabelAgain) {
    Unit unit;
    NamePeers peers(unit);
    ASSERT_TRUE(peers.ready()) << peers.adam.seen << peers.kayak.seen << peers.gv.seen;
    FakePeer &adam = peers.adam, &kayak = peers.kayak, &gv = peers.gv;
    unit.start();
    ASSERT_TRUE(unit.wait_for(EXTPORT_STARTED, 1, UNIT_STATE_MS)) << unit.output();
    ASSERT_TRUE(ConsoleClient().send(names_records("CAM5")));
    ASSERT_TRUE(poll_until([&] { return records_stored(unit, {"DR", "SN", "SD", "SC"}); }, 10000));
    kill(unit.pid, SIGTERM);
    unit.wait_exit(UNIT_STATE_MS);
    EXPECT_EQ(faults(unit.output()), 0u) << unit.output();

    size_t at_adam = adam.mark(), at_kayak = kayak.mark(), at_gv = gv.mark();
    unit.start();
    EXPECT_TRUE(adam.wait_for("rx KP12NACAM5\n", 1, UNIT_STATE_MS, at_adam))
        << adam.seen << unit.output();
    EXPECT_TRUE(kayak.wait_for(acos_name_set("CAM5"), 1, UNIT_STATE_MS, at_kayak))
        << kayak.seen << unit.output();
    EXPECT_TRUE(gv.wait_for("name 00000001 CAM5\n", 1, UNIT_STATE_MS, at_gv)) << gv.seen;
    kill(unit.pid, SIGTERM);
    unit.wait_exit(UNIT_STATE_MS);
    EXPECT_EQ(faults(unit.output()), 0u) << unit.output();
}

} // namespace
