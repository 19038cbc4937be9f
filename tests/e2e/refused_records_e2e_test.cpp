// Records the real unit refuses or undoes, sent by a client registered on the console port, and
// what is left of them after a stop and a start on the same root: a signal record whose last
// destination cannot be made leaves neither a running signal nor a stored record; router
// records whose fixed part ends early, or whose name is empty or holds a control byte, are
// refused with a warning and never stored; a router deleted by its record stays deleted.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/console_client.h"
#include "e2e/unit.h"

using namespace zeb_test;
using namespace std::string_literals;

namespace {

const std::string RECORDING = "/recording.txt";

// The texts of the used slots of a record file, as the outside reader shows them.
std::vector<std::string> stored_texts(const Unit &unit, const std::string &code) {
    std::string dump = cfgtool("dump '" + unit.record_path(code + ".CFG") + "' " + code);
    std::vector<std::string> texts;
    for (size_t at = dump.find(" used "); at != std::string::npos;
         at = dump.find(" used ", at + 1)) {
        size_t text = dump.find("text=", at) + 5;
        texts.push_back(dump.substr(text, dump.find(" pad=", text) - text));
    }
    return texts;
}

// The texts the display DSP was posted with, in order.
std::vector<std::string> posts(const Unit &unit) {
    std::string recorded = unit.output(RECORDING);
    std::vector<std::string> texts;
    const std::string head = "post DSP";
    for (size_t at = recorded.find(head); at != std::string::npos;
         at = recorded.find(head, at + 1)) {
        size_t end = recorded.find('\n', at);
        // "post <name> <id> <text>"
        std::string line = recorded.substr(at, end - at);
        size_t id = line.find(' ', head.size());
        size_t text = id == std::string::npos ? id : line.find(' ', id + 1);
        texts.push_back(text == std::string::npos ? "" : line.substr(text + 1));
    }
    return texts;
}

void stop(Unit &unit) {
    kill(unit.pid, SIGTERM);
    int status = unit.wait_exit(UNIT_STATE_MS);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace

// Signal CAM1 from the files feeds MV::I1 and MV::I2 from R1::O1; a display shows the source of
// MV::I2. An update whose last destination names no router fails: the signal goes, and so does
// its stored record, so the next start shows what ran before the stop, not the old signal.
TEST(RefusedRecords, AFailedSignalUpdateLeavesNoSignalRunningOrStored) {
    Unit unit;
    unit.binary = ZEB_RECORDING_BINARY;
    cfgtool("write '" + unit.record_path("DS.CFG") +
            "' DS 'u:CAM1\\x000002R1\\x00O1\\x00MV\\x00I1\\x00MV\\x00I2\\x00'");
    cfgtool("write '" + unit.record_path("SD.CFG") + "' SD 'u:110051\\x00L0010DSP\\x0000'");
    cfgtool("write '" + unit.record_path("SC.CFG") +
            "' SC 'u:110051\\x00[OD(MV::I2)]\\x00FFFFFFFF'");
    unit.start({"console1_enable=off"}); // the display on port 1: no serial console there
    ASSERT_TRUE(unit.wait_for(EXTPORT_STARTED, 1, UNIT_STATE_MS)) << unit.output();
    ASSERT_FALSE(unit.wait_for("during bind()", 1, 1000)) << "another process holds 10002-10014";
    ASSERT_TRUE(poll_until([&] { return !posts(unit).empty() && posts(unit).back() == "[R1::O1]"; },
                           UNIT_STATE_MS))
        << unit.output(RECORDING) << unit.output();

    ConsoleClient client;
    ASSERT_TRUE(client.ok());
    ASSERT_TRUE(client.send({"DSCAM1\0"s
                                     "0"
                                     "002"
                                     "R1\0O1\0"s
                                     "MV\0I1\0\0I2\0"s}));
    EXPECT_TRUE(poll_until([&] { return posts(unit).back() == "[]"; }, UNIT_STATE_MS))
        << unit.output(RECORDING) << unit.output();
    EXPECT_TRUE(poll_until([&] { return stored_texts(unit, "DS").empty(); }, UNIT_STATE_MS))
        << cfgtool("dump '" + unit.record_path("DS.CFG") + "' DS");
    stop(unit);

    std::filesystem::remove(unit.root + RECORDING);
    unit.start({"console1_enable=off"}); // the display on port 1: no serial console there
    ASSERT_TRUE(poll_until([&] { return !posts(unit).empty(); }, UNIT_STATE_MS))
        << unit.output(RECORDING) << unit.output();
    EXPECT_EQ(posts(unit).front(), "[]") << unit.output(RECORDING);
    EXPECT_EQ(count(unit.output(), "FATAL"), 0u) << unit.output();
    stop(unit);
}

// Router records whose name would be read from the wrong place or would not be text are
// refused with a warning; of two sound ones the one deleted again is forgotten by the store, and
// only the other comes back at the next start.
TEST(RefusedRecords, MalformedRouterRecordsAreRefusedAndADeletedRouterStaysDeleted) {
    Unit unit;
    unit.start({"console1_enable=off"}); // the display on port 1: no serial console there
    ASSERT_TRUE(unit.wait_for(EXTPORT_STARTED, 1, UNIT_STATE_MS)) << unit.output();
    ASSERT_FALSE(unit.wait_for("during bind()", 1, 1000)) << "another process holds 10002-10014";
    // Unit 1, port 0, no addresses, model 0, 16 inputs and outputs; no inputs or outputs.
    const std::string fixed = "10" + std::string(16, '0') + "00010010";
    const std::string none = "10" + std::string(16, '0') + "00000000";
    std::string ended_early = fixed;
    ended_early[25] = '\0';
    ConsoleClient client;
    ASSERT_TRUE(client.ok());
    ASSERT_TRUE(client.send({
        "DR" + ended_early + "RX\0\0"s,
        "DR" + fixed + "\0\0"s,
        "DR" + fixed + "R\x1bX\0\0"s,
        "DR" + fixed + "GONE\0\0"s,
        "DR" + none + "GONE\0\0"s,
        "DR" + fixed + "KEPT\0\0"s,
    }));
    ASSERT_TRUE(unit.wait_for("Router create " + fixed + "KEPT", 1, UNIT_STATE_MS))
        << unit.output();
    const std::vector<std::string> kept = {fixed + "KEPT\\0\\0"};
    EXPECT_TRUE(poll_until([&] { return stored_texts(unit, "DR") == kept; }, UNIT_STATE_MS))
        << cfgtool("dump '" + unit.record_path("DR.CFG") + "' DR");
    std::string out = unit.output();
    EXPECT_EQ(count(out, "Router record: fixed part shorter than 26 characters"), 1u) << out;
    EXPECT_EQ(count(out, "Router record: no name after the 26-character fixed part"), 1u) << out;
    EXPECT_EQ(count(out, "Router record: name holds a control byte"), 1u) << out;
    EXPECT_EQ(count(out, "router remove3 GONE"), 1u) << out;
    stop(unit);

    unit.start({"console1_enable=off"}); // the display on port 1: no serial console there
    ASSERT_TRUE(unit.wait_for(LOAD_DONE, 1, UNIT_STATE_MS)) << unit.output();
    out = unit.output();
    EXPECT_EQ(count(out, "Router create " + fixed), 1u) << out;
    EXPECT_EQ(count(out, "Router create " + fixed + "KEPT"), 1u) << out;
    EXPECT_EQ(count(out, "FATAL"), 0u) << out;
    stop(unit);
}
