// The TM port on the binary: TM status devices of client 5, made by records through the console
// port or through the TM port itself, are set up and answer the client's status query with
// their text, and the unit keeps running with no fault.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "e2e/console_client.h"
#include "e2e/unit.h"

using namespace zeb_test;
using namespace std::string_literals;

namespace {

constexpr int TM_PORT = 10013;

// A TM client's connection: what the unit sent it so far is kept in seen.
struct TmClient {
    int fd = -1;
    std::string seen;
    TmClient() {
        for (int attempt = 0; attempt < 200 && fd < 0; attempt++) {
            fd = loopback_connect(TM_PORT);
            if (fd < 0)
                usleep(50 * 1000);
        }
    }
    ~TmClient() {
        if (fd >= 0)
            close(fd);
    }
    bool send(const std::string &bytes) const {
        return fd >= 0 && ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
                              static_cast<ssize_t>(bytes.size());
    }
    // Reads until seen holds what, for at most ms.
    bool wait_for(const std::string &what, int ms) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (seen.find(what) == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            until - std::chrono::steady_clock::now())
                            .count();
            if (left <= 0)
                return false;
            pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left)) <= 0)
                continue;
            char buf[512];
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                return false;
            seen.append(buf, static_cast<size_t>(n));
        }
        return true;
    }
    // Asks for the device of key every half second (its records may still be on their way)
    // until its report holds text; at most ms.
    bool query_until(const std::string &key, const std::string &text, int ms) {
        const std::string report = "SR" + key + '\0' + text + '\0' + ETX;
        for (auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
             std::chrono::steady_clock::now() < until;) {
            if (!send("SQ" + key + ETX))
                return false;
            if (wait_for(report, 500))
                return true;
        }
        return false;
    }
};

// A TM status device of client 5 (its address "5" and a name) and the text it shows.
std::vector<std::string> tm_device(const std::string &key, const std::string &name,
                                   const std::string &text) {
    return {"SD10" + key + '\0' + "Z0028" + name + '\0' + "00",
            "SC10" + key + '\0' + '"' + text + '"' + '\0' + "FFFFFFFF"};
}

TEST(TmPortE2e, ReportsOfTmDevicesMadeByRecordsReachTheirClient) {
    Unit unit;
    unit.start({"console1_enable=off"});
    ASSERT_TRUE(unit.wait_for(EXTPORT_STARTED, 1, UNIT_STATE_MS)) << unit.output();
    TmClient client;
    ASSERT_GE(client.fd, 0);
    ASSERT_TRUE(client.send("ZZREG15" + ETX));
    // The slot's task answers once the registration is done.
    ASSERT_TRUE(client.send("ZPING1" + ETX));
    ASSERT_TRUE(client.wait_for("ZPING" + ETX, 10000)) << unit.output();

    // A device made through the console port.
    ConsoleClient console;
    ASSERT_TRUE(console.ok());
    ASSERT_TRUE(console.send(tm_device("5CAM", "TM::CAM", "HELLO")));
    // The device's key is the unit's digit, 0 and its address.
    EXPECT_TRUE(client.query_until("105CAM", "HELLO", 15000)) << client.seen << unit.output();

    // A device made through the TM port itself, behind the option prefix.
    std::string through_tm;
    for (const std::string &r : tm_device("5MIC", "TM::MIC", "OPEN"))
        through_tm += "ZMSG0000" + r + ETX;
    ASSERT_TRUE(client.send(through_tm));
    EXPECT_TRUE(client.query_until("105MIC", "OPEN", 15000)) << client.seen << unit.output();

    EXPECT_TRUE(unit.running()) << unit.output();
    EXPECT_EQ(faults(unit.output()), 0u) << unit.output();
}

} // namespace
