// The real binary's external interface port on loopback: its fixed ports listen (none with
// "extport_enable=off"), router records sent to a direct port are applied and not stored,
// those of a client registered on the console port (or of any port with "ExtPortCfgSave=on") are
// stored where the outside reader finds them, a silent client is closed after 30 s and
// silent connections never keep a registering client out.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/console_client.h"
#include "e2e/unit.h"

using namespace zeb_test;

namespace {

const int PORTS[] = {10002, 10003, 10006, 10007, 10008, 10009, 10010, 10011, 10012, 10014};

int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int listening_count() {
    std::ifstream tcp("/proc/net/tcp");
    std::string text((std::istreambuf_iterator<char>(tcp)), std::istreambuf_iterator<char>());
    int n = 0;
    for (int port : PORTS) {
        char entry[32];
        snprintf(entry, sizeof entry, ":%04X 00000000:0000 0A", port);
        n += text.find(entry) != std::string::npos;
    }
    return n;
}

// Whether the unit closed the connection within ms.
bool closed_within(int fd, int ms) {
    for (int64_t end = now_ms() + ms; now_ms() < end;) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(end - now_ms())) <= 0)
            return false;
        char buf[64];
        if (recv(fd, buf, sizeof buf, 0) <= 0)
            return true;
    }
    return false;
}

// The outside reader's lines of the router records' file.
std::string dr_dump(const Unit &unit) {
    return cfgtool("dump '" + unit.record_path("DR.CFG") + "' DR");
}

// Whether the file holds a used slot of the router name.
bool stored(const Unit &unit, const std::string &name) {
    std::string dump = dr_dump(unit);
    return dump.find("used length=") != std::string::npos &&
           dump.find("010010" + name + "\\0") != std::string::npos;
}

// Starts the unit and waits until its configuration has loaded and the port has started.
void start(Unit &unit, std::vector<std::string> args = {}) {
    unit.start(std::move(args));
    ASSERT_TRUE(unit.wait_for(LOAD_DONE, 1, UNIT_STATE_MS)) << unit.output();
}

} // namespace

TEST(ExtPortE2e, ConsoleRecordsAreStoredDirectOnesAppliedAndSilentClientsClosed) {
    Unit unit;
    start(unit);
    ASSERT_TRUE(unit.wait_for(EXTPORT_STARTED, 1, UNIT_STATE_MS)) << unit.output();
    ASSERT_TRUE(poll_until([] { return listening_count() == 10; }, 10000));
    int idle = loopback_connect(10003);
    ASSERT_GE(idle, 0);
    int64_t idle_since = now_ms();

    int direct = loopback_connect(10002);
    ASSERT_GE(direct, 0);
    send_whole(direct, local_router_record("RDIRECT") + ETX);
    // Applied: the record is offered to the peer units (and kept local by the default settings).
    ASSERT_TRUE(poll_until([&] { return count(unit.output(), "zebnet cfg update") == 1; }, 10000))
        << unit.output();

    int console = loopback_connect(10014);
    ASSERT_GE(console, 0);
    send_whole(console, "ZZREG17" + ETX + local_router_record("RCONSOLE") + ETX);
    EXPECT_TRUE(poll_until([&] { return stored(unit, "RCONSOLE"); }, 10000)) << dr_dump(unit);
    EXPECT_FALSE(stored(unit, "RDIRECT")) << dr_dump(unit);

    // The silent client: closed after 30 s, not before (with room for a loaded machine).
    EXPECT_FALSE(closed_within(idle, static_cast<int>(25000 - (now_ms() - idle_since))));
    EXPECT_TRUE(closed_within(idle, 20000));
    close(idle);
    close(direct);
    close(console);
    EXPECT_EQ(count(unit.output(), "FATAL"), 0u) << unit.output();
}

// Sixteen connections to the console port that never register: the next client still
// registers and its records are stored.
TEST(ExtPortE2e, AClientRegistersPastSixteenSilentConnections) {
    Unit unit;
    start(unit);
    ASSERT_TRUE(poll_until([] { return listening_count() == 10; }, 10000));
    std::vector<int> silent;
    for (int i = 0; i < 16; i++) {
        silent.push_back(loopback_connect(10014));
        ASSERT_GE(silent.back(), 0) << i;
    }
    int console = loopback_connect(10014);
    ASSERT_GE(console, 0);
    send_whole(console, "ZZREG17" + ETX + local_router_record("RLATE") + ETX);
    EXPECT_TRUE(poll_until([&] { return stored(unit, "RLATE"); }, 10000)) << dr_dump(unit);
    EXPECT_TRUE(closed_within(silent.front(), 5000));
    for (int fd : silent)
        close(fd);
    close(console);
    EXPECT_EQ(count(unit.output(), "FATAL"), 0u) << unit.output();
}

TEST(ExtPortE2e, SavingFromEveryPortAndAPortSwitchedOff) {
    Unit unit;
    start(unit, {"ExtPortCfgSave=on"});
    ASSERT_TRUE(poll_until([] { return listening_count() == 10; }, 10000));
    int direct = loopback_connect(10002);
    ASSERT_GE(direct, 0);
    send_whole(direct, local_router_record("RSAVED") + ETX);
    EXPECT_TRUE(poll_until([&] { return stored(unit, "RSAVED"); }, 10000)) << dr_dump(unit);
    close(direct);
    kill(unit.pid, SIGKILL);
    unit.wait_exit(UNIT_STATE_MS);

    start(unit, {"extport_enable=off"});
    ASSERT_TRUE(unit.wait_for("cfgbuf_startup done", 1, UNIT_STATE_MS)) << unit.output();
    EXPECT_EQ(listening_count(), 0);
    EXPECT_EQ(count(unit.output(), EXTPORT_STARTED), 0u);
}
