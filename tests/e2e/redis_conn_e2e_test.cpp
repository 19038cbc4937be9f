// The unit with its two Redis servers, on the real binary: Redis use off sends nothing; a live
// server missing at start turns Redis use off and the records go to their files; both servers
// up clear the live state at start and receive every status-device change.
#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/console_client.h"
#include "e2e/unit.h"
#include "redis/redis_server.h"

using namespace zeb_test;
using namespace std::string_literals;

namespace {

const std::string STARTUP_DONE = "cfgbuf_startup done";
const std::string RECORDING = "/recording.txt";

void arguments(const Unit &unit, const std::string &jb2, int cfg_port, int live_port) {
    std::ofstream(unit.root + "/root/ZEBSYS/ZEBARG.TXT")
        << "jb2_read=" << jb2 << "\nredis_ipport=" << cfg_port
        << "\nredis_live_ipport=" << live_port << "\n";
}

void start(Unit &unit) {
    unit.start();
    ASSERT_TRUE(unit.wait_for(STARTUP_DONE, 1, UNIT_STATE_MS)) << unit.output();
}

void stop(Unit &unit) {
    kill(unit.pid, SIGTERM);
    int status = unit.wait_exit(UNIT_STATE_MS);
    EXPECT_TRUE(WIFEXITED(status)) << status;
}

// Log lines that carry the given Redis mark right after their newline.
size_t marked_lines(const std::string &out, const std::string &mark) {
    return count(out, "\n" + mark);
}

} // namespace

TEST(RedisUnit, RedisUseOffSendsNothingAndMarksNoLine) {
    RedisServer cfg(true), live;
    ASSERT_TRUE(cfg.start());
    ASSERT_TRUE(live.start());
    Monitor cfg_seen(cfg), live_seen(live);
    ASSERT_TRUE(cfg_seen.ok() && live_seen.ok());
    Unit unit;
    arguments(unit, "off", cfg.port(), live.port());
    start(unit);
    std::string out = unit.output();
    EXPECT_EQ(cfg_seen.commands(), std::vector<std::string>{});
    EXPECT_EQ(live_seen.commands(), std::vector<std::string>{});
    EXPECT_EQ(count(out, "Checking Redis Servers"), 0u) << out;
    EXPECT_EQ(marked_lines(out, "R "), 0u) << out;
    EXPECT_EQ(marked_lines(out, "r "), 0u) << out;
    stop(unit);
}

TEST(RedisUnit, AMissingLiveServerTurnsRedisOffAndRecordsGoToFiles) {
    RedisServer cfg(true);
    ASSERT_TRUE(cfg.start());
    Unit unit;
    arguments(unit, "on", cfg.port(), free_tcp_port());
    unit.start();
    ASSERT_TRUE(unit.wait_for(LOAD_DONE, 1, UNIT_STATE_MS)) << unit.output();
    ASSERT_TRUE(unit.wait_for(EXTPORT_STARTED, 1, UNIT_STATE_MS)) << unit.output();
    ASSERT_FALSE(unit.wait_for("during bind()", 1, 500)) << "another process holds 10014";
    std::string out = unit.output();
    EXPECT_EQ(count(out, "REDIS: Servers (Down)"), 1u) << out;
    EXPECT_EQ(count(out, "REDIS: found connections error, forcing jb2_read Disabled!"), 1u) << out;
    // "r " while Redis use is configured but not yet checked, "R " from the check on.
    size_t check = out.find("Checking Redis Servers");
    ASSERT_NE(check, std::string::npos) << out;
    EXPECT_GT(marked_lines(out.substr(0, check), "r "), 0u) << out;
    EXPECT_EQ(marked_lines(out.substr(check), "r "), 0u) << out;
    EXPECT_GT(marked_lines(out.substr(check), "R "), 0u) << out;

    ConsoleClient console;
    ASSERT_TRUE(console.ok());
    ASSERT_TRUE(console.send({swp08_router_record("RFILE", 1)}));
    EXPECT_TRUE(poll_until(
        [&] { return count(cfgtool("dump '" + unit.record_path("DR.CFG") + "' DR"), "RFILE"); },
        UNIT_STATE_MS))
        << unit.output();
    EXPECT_EQ(cfg.cmd({"DBSIZE"}).integer, 0);
    stop(unit);
}

// A display whose text follows a variable: the live state holds its last report, and the list
// every change in order, also those made while the live server was away; junk left in the live
// keys is gone at start.
TEST(RedisUnit, BothServersUpClearTheLiveStateAndReceiveEveryChange) {
    RedisServer cfg(true), live;
    ASSERT_TRUE(cfg.start());
    ASSERT_TRUE(live.start());
    live.cmd({"HSET", "live::SR", "junk", "x"});
    live.cmd({"HSET", "live::GR", "junk", "x"});
    live.cmd({"RPUSH", "liveq", "junk"});
    live.cmd({"RPUSH", "termq", "junk"});
    Unit unit;
    unit.binary = ZEB_RECORDING_BINARY;
    arguments(unit, "on", cfg.port(), live.port());
    unit.start({"console1_enable=off"}); // the display on port 1: no serial console there
    ASSERT_TRUE(unit.wait_for(EXTPORT_STARTED, 1, UNIT_STATE_MS)) << unit.output();
    ASSERT_FALSE(unit.wait_for("during bind()", 1, 500)) << "another process holds 10014";
    std::string out = unit.output();
    EXPECT_EQ(count(out, "REDIS: Servers (Ready)"), 1u) << out;
    EXPECT_GT(marked_lines(out, "R "), 0u) << out;
    EXPECT_EQ(live.cmd({"EXISTS", "termq"}).integer, 0);
    EXPECT_EQ(live.cmd({"HEXISTS", "live::SR", "junk"}).integer, 0);
    EXPECT_EQ(live.cmd({"HEXISTS", "live::GR", "junk"}).integer, 0);

    // The display comes through the console port: with Redis in use the record files of its
    // types are not where the configuration lives.
    ConsoleClient console;
    ASSERT_TRUE(console.ok());
    ASSERT_TRUE(console.send({"SD110051\0L0010SHOW\0"s + "00", "SC110051\0V(LIVETXT)\0FFFFFFFF"s}));
    const std::vector<std::string> texts = {"FIRST", "SECOND", "THIRD"};
    for (const std::string &t : texts) {
        ASSERT_TRUE(console.send({"VCLIVETXT\0"s + t + "\0"s}));
        ASSERT_TRUE(RedisServer::wait_for(
            [&] {
                std::vector<std::string> q = live.cmd({"LRANGE", "liveq", "0", "-1"}).elements;
                return !q.empty() && q.back().find(t) != std::string::npos;
            },
            UNIT_STATE_MS))
            << t << unit.output();
    }
    std::vector<std::string> q = live.cmd({"LRANGE", "liveq", "0", "-1"}).elements;
    ASSERT_GE(q.size(), 3u);
    for (size_t i = 0; i < 3; i++) {
        const std::string &v = q[q.size() - 3 + i];
        EXPECT_EQ(v.rfind("SR", 0), 0u) << v;
        EXPECT_NE(v.find(texts[i]), std::string::npos) << v;
        EXPECT_EQ(v.substr(v.size() - 2), "\x03\x03") << v;
    }
    // One device, one field: its return address, holding the last report.
    std::vector<std::string> fields = live.cmd({"HKEYS", "live::SR"}).elements;
    ASSERT_EQ(fields.size(), 1u);
    EXPECT_EQ(q.back().substr(2, fields[0].size() + 1), fields[0] + "\0"s);
    EXPECT_EQ(live.cmd({"HGET", "live::SR", fields[0]}).str, q.back());

    // The live server stopped for three changes and started again empty: it gets the current
    // report of every device written since start (one that last changed before the outage
    // too) and the outage's changes in order.
    ASSERT_TRUE(console.send({"SD110052\0L0010KEPT\0"s + "00", "SC110052\0V(LIVEKEPT)\0FFFFFFFF"s,
                              "VCLIVEKEPT\0BEFORE\0"s}));
    ASSERT_TRUE(RedisServer::wait_for(
        [&] {
            return live.cmd({"HLEN", "live::SR"}).integer == 2;
        },
        UNIT_STATE_MS));
    ASSERT_TRUE(RedisServer::wait_for(
        [&] {
            return live.cmd({"LRANGE", "liveq", "-1", "-1"}).elements.at(0).find("BEFORE") !=
                   std::string::npos;
        },
        UNIT_STATE_MS));
    live.stop();
    std::vector<std::string> outage;
    for (int i = 1; i <= 3; i++) {
        outage.push_back("OUT" + std::to_string(100 + i));
        ASSERT_TRUE(console.send({"VCLIVETXT\0"s + outage.back() + "\0"s}));
        // One change at a time: each is evaluated and posted before the next comes (the unit
        // takes each record on its own after a few seconds' quiet, so a few changes are enough).
        ASSERT_TRUE(unit.wait_for(outage.back(), 1, UNIT_STATE_MS, RECORDING))
            << unit.output(RECORDING);
    }
    ASSERT_TRUE(live.start(true));
    ASSERT_TRUE(RedisServer::wait_for(
        [&] {
            return live.cmd({"LLEN", "liveq"}).integer == 3;
        },
        UNIT_STATE_MS));
    q = live.cmd({"LRANGE", "liveq", "0", "-1"}).elements;
    for (size_t i = 0; i < 3; i++)
        EXPECT_NE(q[i].find(outage[i]), std::string::npos) << i << ": " << q[i];
    EXPECT_EQ(live.cmd({"HGET", "live::SR", fields[0]}).str, q.back());
    std::vector<std::string> values = live.cmd({"HVALS", "live::SR"}).elements;
    ASSERT_EQ(values.size(), 2u);
    EXPECT_NE((values[0] + values[1]).find("BEFORE"), std::string::npos);
    EXPECT_EQ(faults(unit.output()), 0u) << unit.output();
    stop(unit);
}
