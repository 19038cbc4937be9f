// The networked display drivers whose port tasks follow the changeover themselves, on a unit
// whose first decision was backup: each port counts its start-up down while the unit is standby
// and sends nothing, so that a takeover sends at once instead of counting down first. (The TSL
// TCP client, whose names clash with these drivers', has its own file; the loggers' steps are
// made in takeover_hold_loggers.cpp.)
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <functional>
#include <string>
#include <vector>

#include "cfg/cfgstore.h"
#include "comm/devmodel.h"
#include "comm/ports.h"
#include "comm/serial/async.h"
#include "comm/tcp_peer.h"
#include "core/comled.h"
#include "net/net.h"
#include "statdev/info.h"
#include "statdev/record.h"
#include "statdev/statdev_env.h"
#include "support/fake_tick.h"
#include "support/xover_env.h"
#include "tally/exp.h"
#include "tally/exptext.h"
#include "tally/sdvtally.h"
#include "var/named.h"
#include "writers/displays/fora_output.h"
#include "writers/displays/fora_output_port.h"
#include "writers/multiviewers/vipnet.h"
#include "writers/multiviewers/vipnet_port.h"
#include "writers/startup_env.h"
#include "writers/takeover_hold.h"
#include "writers/units/koq_net2.h"
#include "writers/units/koq_net2_port.h"

namespace zeb_test {
namespace {

const std::string NUL(1, '\0');

// The record name of a device at 127.0.0.1 and a TCP port.
std::string at(uint16_t port, const std::string &name) {
    char prefix[16];
    snprintf(prefix, sizeof prefix, "7F000001:%04X", port);
    return prefix + name;
}

using Advance = std::function<void(uint64_t)>;

struct StandbyRow {
    const char *name;
    // The SD records of a port whose display listens on the TCP port.
    std::vector<std::string> (*records)(uint16_t port);
    // Runs the port's start-up down on the placed clock; TRUE once it is over.
    bool (*runs_down)(const Advance &advance);
    // The first bytes the port sends a display.
    std::string first;
    // The port is a server: the display calls it on that TCP port.
    bool serves = false;
    // A port whose task idles on the clock: the step the clock moves on by every 50 ms while
    // the display waits, up to 5 s in all after the takeover, half its start-up.
    uint64_t idle_step = 0;
};

const StandbyRow standby_rows[] = {
    {"Koq3590Net",
     [](uint16_t port) -> std::vector<std::string> {
         return {"0000011" + NUL + "N0010" + at(port, "ST-1") + NUL,
                 "0000071" + NUL + "O0010ST::PGM0007" + NUL};
     },
     [](const Advance &advance) {
         WORD p = koq3590e_port_find("ST");
         return p < MAX_KOQ3590E &&
                startup_runs_down(koqnet_ctrl[p], &KOQNET_CTRL::koq_startup_time, advance);
     },
     "%0D%7S %24S %Z"},
    {"ForA",
     [](uint16_t port) -> std::vector<std::string> {
         return {"000011" + NUL + "/0010" + at(port, "CAM1") + NUL + "24"};
     },
     [](const Advance &advance) {
         return startup_runs_down(koqfourae_ctrl[0], &KOQFOURAE_CTRL::startup_time, advance);
     },
     "\xFF\x30" + std::string(64, ' ') + "\x51\x02" + std::string(2, '\0')},
    {"Vipnet",
     [](uint16_t port) -> std::vector<std::string> {
         return {"0000011" + NUL + "Q0010" + at(port, "MV1::UMD1") + NUL};
     },
     [](const Advance &advance) {
         WORD p = vipnet_port_find("MV1");
         return p < MAX_VIPNET &&
                startup_runs_down(vipnet_ctrl[p], &VIPNET_CTRL::vip_startup_time, advance);
     },
     "%0D%7S %24S %Z"},
    {"KoqLogger", [](uint16_t port) { return logger_hold_records(port, false); },
     logger_hold_runs_down, std::string(logger_greeting), false, 50},
    {"KoqLogServer", [](uint16_t port) { return logsrv_hold_records(port, false); },
     logsrv_hold_runs_down, std::string(logsrv_greeting), true, 50},
};

// Rows print as their names.
void PrintTo(const StandbyRow &row, std::ostream *os) {
    *os << row.name;
}

class NetStandbyStart : public SdvEnv, public ::testing::WithParamInterface<StandbyRow> {
protected:
    void SetUp() override {
        ASSERT_TRUE(pgm_mem_record_size_register("exp", sizeof(EXP)));
        start_runtime();
        ASSERT_TRUE(cfg_init());
        SdvEnv::SetUp();
        cfg_setup_wait_end(1); // the configuration is loaded; the unit has not gone active
        networked_writer_runtime();
        if (HasFatalFailure())
            return;
        koq3590e_bind();
        koqfourae_bind();
        vipnet_bind();
        ASSERT_TRUE(koq3590e_msg_init());
        ASSERT_TRUE(koqfourae_init());
        ASSERT_TRUE(vipnet_init());
        ASSERT_TRUE(loggers_hold_init());
        set_tick(tick);
    }
    void advance(uint64_t ms) {
        tick += ms;
        set_tick(tick);
    }
    uint64_t tick = 1000;
};

TEST_P(NetStandbyStart, APortMadeOnAStandbyUnitCountsDownAndSendsAtTheTakeover) {
    const StandbyRow &row = GetParam();
    xover_make(FALSE); // the unit's first decision: backup
    Listener l;
    ASSERT_TRUE(l.ok());
    const uint16_t port = row.serves ? free_port() : l.port();
    // The connection the display has: the port's own, or for a server the display's call.
    auto connection = [&](int ms) { return row.serves ? connect_to(port) : l.accept_one(ms); };
    for (const std::string &record : row.records(port))
        ASSERT_TRUE(run(statdev_create, record)) << record;
    ASSERT_TRUE(row.runs_down([this](uint64_t ms) { advance(ms); })) << out();
    // A standby opens no connection to a display and takes no call from one: only the active
    // unit drives.
    int early = connection(1000);
    EXPECT_LT(early, 0) << "the standby's port " << (row.serves ? "took a call" : "connected");
    if (early >= 0)
        close(early);

    // The takeover sends at once: the clock stays where it is (or moves on by a port's idle
    // steps, 5 s at most), so a start-up counted from the takeover would never end.
    xover_make(TRUE);
    uint64_t moved = 0;
    int64_t last = now_ms();
    auto idle = [&] {
        if (row.idle_step != 0 && moved + row.idle_step <= 5000 && now_ms() - last >= 50) {
            advance(row.idle_step);
            moved += row.idle_step;
            last = now_ms();
        }
    };
    std::string got;
    for (int k = 0; k < 4 && got.empty(); k++) {
        int fd = -1;
        ASSERT_TRUE(wait_until(
            [&] {
                idle();
                return (fd = connection(50)) >= 0;
            },
            8000));
        // Read while the clock moves on by the port's idle steps; a closed connection ends it.
        wait_until(
            [&] {
                idle();
                std::string more = read_n(fd, row.first.size() - got.size(), 50);
                got += more;
                char c;
                return got.size() >= row.first.size() ||
                       (more.empty() && recv(fd, &c, 1, MSG_DONTWAIT | MSG_PEEK) == 0);
            },
            8000);
        close(fd);
    }
    EXPECT_EQ(got, row.first);
}

INSTANTIATE_TEST_SUITE_P(Drivers, NetStandbyStart, ::testing::ValuesIn(standby_rows),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace zeb_test
