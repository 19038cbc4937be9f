// The TM port on the binary: TM status devices of client 5, made by records through the console
// port or through the TM port itself, are set up and answer the client's status query with
// their text, whether the client registered before the records, after them, or after a restart
// that loaded them, and the unit keeps running with no fault.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <utility>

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

// Used records of code in the unit's file of it.
size_t stored(const Unit &unit, const std::string &code) {
    return count(cfgtool("dump '" + unit.record_path(code + ".CFG") + "' " + code),
                 " used length=");
}

// One order of client and records: the client registers first, or the records come first
// (with or without a restart between them and the registration).
struct Order {
    const char *name;
    bool records_first;
    bool restart;
};

void PrintTo(const Order &order, std::ostream *os) {
    *os << order.name;
}

class TmPortOrderE2e : public testing::TestWithParam<Order> {};

// The device made through the console port and the one made through the TM port, behind the
// option prefix that stores it, answer their client's query whatever came first; when the
// records were there before the client, its first query of each is answered.
TEST_P(TmPortOrderE2e, ReportsOfTmDevicesMadeByRecordsReachTheirClient) {
    const Order order = GetParam();
    Unit unit;
    unit.start({"console1_enable=off"});
    ASSERT_TRUE(unit.wait_for(EXTPORT_STARTED, 1, UNIT_STATE_MS)) << unit.output();
    // The records' client on the TM port: client 5 itself, or another one before 5 registers.
    auto registered = [&](const std::string &number) {
        auto c = std::make_unique<TmClient>();
        EXPECT_GE(c->fd, 0);
        EXPECT_TRUE(c->send("ZZREG1" + number + ETX));
        // The slot's task answers once the registration is done.
        EXPECT_TRUE(c->send("ZPING1" + ETX));
        EXPECT_TRUE(c->wait_for("ZPING" + ETX, 10000)) << unit.output();
        return c;
    };
    std::unique_ptr<TmClient> client;
    if (!order.records_first)
        client = registered("5");
    auto feeder = order.records_first ? registered("9") : nullptr;
    TmClient &tm_door = feeder ? *feeder : *client;

    // The device's key is the unit's digit, 0 and its address.
    ConsoleClient console;
    ASSERT_TRUE(console.ok());
    ASSERT_TRUE(console.send(tm_device("5CAM", "TM::CAM", "HELLO")));
    std::string through_tm;
    for (const std::string &r : tm_device("5MIC", "TM::MIC", "OPEN"))
        through_tm += "ZMSG0001" + r + ETX;
    ASSERT_TRUE(tm_door.send(through_tm));

    if (order.records_first) {
        // Stored once run: then they are there before the client.
        ASSERT_TRUE(
            poll_until([&] { return stored(unit, "SD") == 2 && stored(unit, "SC") == 2; }, 15000))
            << unit.output();
        feeder.reset();
        if (order.restart) {
            kill(unit.pid, SIGKILL);
            unit.wait_exit(UNIT_STATE_MS);
            EXPECT_EQ(faults(unit.output()), 0u) << unit.output();
            unit.start({"console1_enable=off"});
            ASSERT_TRUE(unit.wait_for(LOAD_DONE, 1, UNIT_STATE_MS)) << unit.output();
            ASSERT_TRUE(unit.wait_for(EXTPORT_STARTED, 1, UNIT_STATE_MS)) << unit.output();
        }
        client = registered("5");
        for (const auto &[key, text] :
             {std::pair{"105CAM", "HELLO"}, std::pair{"105MIC", "OPEN"}}) {
            ASSERT_TRUE(client->send("SQ"s + key + ETX));
            EXPECT_TRUE(client->wait_for("SR"s + key + '\0' + text + '\0' + ETX, 10000))
                << key << client->seen << unit.output();
        }
    } else {
        // The records may still be on their way.
        EXPECT_TRUE(client->query_until("105CAM", "HELLO", 15000)) << client->seen << unit.output();
        EXPECT_TRUE(client->query_until("105MIC", "OPEN", 15000)) << client->seen << unit.output();
    }

    EXPECT_TRUE(unit.running()) << unit.output();
    EXPECT_EQ(faults(unit.output()), 0u) << unit.output();
}

INSTANTIATE_TEST_SUITE_P(Orders, TmPortOrderE2e,
                         testing::Values(Order{"ClientFirst", false, false},
                                         Order{"RecordsFirst", true, false},
                                         Order{"RecordsThenRestart", true, true}),
                         [](const testing::TestParamInfo<Order> &info) { return info.param.name; });

} // namespace
