// The real binary's serial configuration console: logical port 1's device under ZEB_ROOT linked
// to a pseudo-terminal, the console's side written from the frame layout. A poll is answered
// with its acknowledgement and the time and date, a router record is acknowledged and stored,
// and a unit started again on the same folders answers and keeps the router.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <string>

#include "e2e/console_client.h"
#include "e2e/unit.h"
#include "peers/console_client.h"
#include "support/pty.h"

using namespace zeb_test;
namespace cc = zeb_test::console;

namespace {

bool stored(const Unit &unit, const std::string &name) {
    std::string dump = cfgtool("dump '" + unit.record_path("DR.CFG") + "' DR");
    return dump.find("used length=") != std::string::npos &&
           dump.find("010010" + name + "\\0") != std::string::npos;
}

// The frames the unit sends within ms, until one whose payload begins with want has come.
std::vector<cc::Frame> frames_until(const PtyPair &pty, std::string &stream,
                                    const std::string &want, int ms) {
    std::vector<cc::Frame> out;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        stream += pty.read(1, 50);
        for (auto &f : cc::take_frames(stream)) {
            out.push_back(f);
            if (f.payload.rfind(want, 0) == 0)
                return out;
        }
    }
    return out;
}

bool has_payload(const std::vector<cc::Frame> &frames, const std::string &prefix) {
    for (auto &f : frames)
        if (f.payload.rfind(prefix, 0) == 0)
            return true;
    return false;
}

} // namespace

TEST(ConsoleE2e, PollRecordAndRestartOverTheSerialConsole) {
    Unit unit;
    PtyPair pty;
    ASSERT_TRUE(pty.open_at(unit.root, "/dev/ttyXR10")); // logical port 1
    for (int run = 0; run < 2; run++) {
        SCOPED_TRACE(run);
        unit.start();
        ASSERT_TRUE(unit.wait_for(LOAD_DONE, 1, UNIT_STATE_MS)) << unit.output();
        // The console's line as the driver set it (a pty keeps no data size or parity).
        ASSERT_TRUE(
            unit.wait_for("Async_install: lport 1 baud 38400 data 7 par e stop 1", 1, 10000))
            << unit.output();

        // Polls until the configuration buffer is idle: then the time and date follow.
        std::string stream;
        std::vector<cc::Frame> got;
        for (int poll = 0; poll < 30 && !(has_payload(got, "TR") && has_payload(got, "YR"));
             poll++) {
            pty.write(cc::frame(""));
            auto more = frames_until(pty, stream, "YR", 1000);
            got.insert(got.end(), more.begin(), more.end());
        }
        ASSERT_FALSE(got.empty()) << unit.output();
        EXPECT_EQ(got[0].raw, "$005@1b14188c;\r\n");
        EXPECT_TRUE(has_payload(got, "TR"));
        EXPECT_TRUE(has_payload(got, "YR"));
        for (auto &f : got)
            if (f.payload[0] != '@')
                pty.write(cc::ack(f.crc));

        if (run == 0) {
            std::string record = cc::frame(local_router_record("RSERIAL"));
            pty.write(record);
            char ack[8];
            snprintf(ack, sizeof ack, "@%04x", cc::frame_crc(record));
            got = frames_until(pty, stream, ack, 10000);
            ASSERT_FALSE(got.empty());
            EXPECT_EQ(got.back().payload, ack);
            EXPECT_TRUE(poll_until([&] { return stored(unit, "RSERIAL"); }, 10000));
            kill(unit.pid, SIGTERM);
            if (unit.wait_exit(UNIT_STATE_MS) < 0) {
                kill(unit.pid, SIGKILL);
                unit.wait_exit(UNIT_STATE_MS);
            }
        } else {
            // Loaded from the record file written by the first run.
            EXPECT_TRUE(stored(unit, "RSERIAL"));
            EXPECT_TRUE(unit.wait_for("RSERIAL", 1, 10000)) << unit.output();
        }
        EXPECT_EQ(faults(unit.output()), 0u) << unit.output();
    }
}
